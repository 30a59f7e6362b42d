/*
 * Shows the Windows object picker dialog and appends the accounts chosen in it to the caller's
 * vector. SelectUsers brings up COM, creates the picker, tells it where to look and runs it, then
 * reads the choice from the returned data object as one locked block of global memory. A failed
 * COM call ends in ThrowFailed, while a dialog closed without a choice gives false.
 */
#include "domain/select_users.h"

#include <ole2.h>
#include <objsel.h>

#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

namespace {

// The picker's class and interface, spelt here so that no import library
// has to provide them.
constexpr CLSID kObjectPickerClass = {0x17d6ccd8, 0x3b7b, 0x11d2, {0xb9, 0xe0, 0x00, 0xc0, 0x4f, 0xd8, 0xdb, 0xf7}};
constexpr IID kObjectPickerInterface = {0x0c87e64e, 0x3b7a, 0x11d2, {0xb9, 0xe0, 0x00, 0xc0, 0x4f, 0xd8, 0xdb, 0xf7}};

// The text shown is the general internal error, so the HRESULT is attached to keep the actual
// cause.
[[noreturn]] void ThrowFailed(const Common::ErrorLocation& location, HRESULT result)
{
    Common::Error error(location, EnterpriseInstaller::ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));
    error.AddHResult(static_cast<int32_t>(result));
    throw error;
}

template <class Interface>
struct Released {
    // Filled through its address by the COM call and then owns one reference. It stays null when
    // nothing was handed out, hence the check before Release.
    Interface* object = nullptr;
    ~Released()
    {
        if (object != nullptr)
            object->Release();
    }
};

// COM for the duration of the call, on a thread that has none yet.
struct ComScope {
    // S_FALSE, for a thread already initialised this way, counts as success and needs its own
    // CoUninitialize. RPC_E_CHANGED_MODE is a failure and must not be balanced, so the result is
    // kept for the destructor.
    ComScope() : result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope()
    {
        if (SUCCEEDED(result))
            ::CoUninitialize();
    }
    HRESULT result;
};

}  // namespace

bool EnterpriseInstaller::SelectUsers(HWND owner, std::vector<UserAccountRecord>& accounts)
{
    // Declared before the interface holders, so it is destroyed after them: Release must run while
    // COM is still up.
    const ComScope com;
    Released<IDsObjectPicker> picker;
    HRESULT result = ::CoCreateInstance(kObjectPickerClass, nullptr, CLSCTX_INPROC_SERVER, kObjectPickerInterface,
                                        reinterpret_cast<void**>(&picker.object));
    if (FAILED(result))
        ThrowFailed(COMMON_LOCATION, result);

    // This computer's accounts, and those of the domain it belongs to.
    DSOP_SCOPE_INIT_INFO scopes[2] = {};
    scopes[0].cbSize = sizeof(DSOP_SCOPE_INIT_INFO);
    scopes[0].flType = DSOP_SCOPE_TYPE_TARGET_COMPUTER;
    scopes[0].flScope = DSOP_SCOPE_FLAG_STARTING_SCOPE;
    scopes[0].FilterFlags.flDownlevel = DSOP_DOWNLEVEL_FILTER_USERS;
    scopes[1].cbSize = sizeof(DSOP_SCOPE_INIT_INFO);
    // One entry covers both kinds of domain. Each kind reads its own filter field, so both are
    // filled below.
    scopes[1].flType = DSOP_SCOPE_TYPE_UPLEVEL_JOINED_DOMAIN | DSOP_SCOPE_TYPE_DOWNLEVEL_JOINED_DOMAIN;
    scopes[1].FilterFlags.Uplevel.flBothModes = DSOP_FILTER_USERS;
    scopes[1].FilterFlags.flDownlevel = DSOP_DOWNLEVEL_FILTER_USERS;
    DSOP_INIT_INFO info = {};
    info.cbSize = sizeof(DSOP_INIT_INFO);
    info.cDsScopeInfos = 2;
    info.aDsScopeInfos = scopes;
    info.flOptions = DSOP_FLAG_MULTISELECT;
    result = picker.object->Initialize(&info);
    if (FAILED(result))
        ThrowFailed(COMMON_LOCATION, result);

    Released<IDataObject> selection;
    result = picker.object->InvokeDialog(owner, &selection.object);
    if (FAILED(result))
        ThrowFailed(COMMON_LOCATION, result);
    // Cancelling gives S_FALSE, which passes the FAILED test above, so only S_OK goes on. The
    // vector is untouched on this path.
    if (result != S_OK || selection.object == nullptr)
        return false;

    FORMATETC format = {};
    format.cfFormat = static_cast<CLIPFORMAT>(::RegisterClipboardFormatW(CFSTR_DSOP_DS_SELECTION_LIST));
    format.dwAspect = DVASPECT_CONTENT;
    format.lindex = -1;
    format.tymed = TYMED_HGLOBAL;
    STGMEDIUM medium = {};
    // On success the medium belongs to this function, and every way out below has to release it.
    result = selection.object->GetData(&format, &medium);
    if (FAILED(result))
        ThrowFailed(COMMON_LOCATION, result);
    const auto* list = static_cast<const DS_SELECTION_LIST*>(::GlobalLock(medium.hGlobal));
    if (list == nullptr) {
        ::ReleaseStgMedium(&medium);
        ThrowFailed(COMMON_LOCATION, E_UNEXPECTED);
    }
    // Building strings and growing the vector can throw, and no destructor guards the medium.
    // Records appended before the failure stay in the vector.
    try {
        for (ULONG i = 0; i < list->cItems; ++i) {
            const DS_SELECTION& item = list->aDsSelection[i];
            UserAccountRecord record;
            // A std::wstring must not be built from a null pointer, so an absent text becomes an
            // empty one.
            record.name = item.pwzName != nullptr ? item.pwzName : L"";
            record.account = AccountFromObjectPath(item.pwzADsPath != nullptr ? item.pwzADsPath : L"");
            record.upn = item.pwzUPN != nullptr ? item.pwzUPN : L"";
            accounts.push_back(std::move(record));
        }
    } catch (...) {
        ::GlobalUnlock(medium.hGlobal);
        ::ReleaseStgMedium(&medium);
        throw;
    }
    ::GlobalUnlock(medium.hGlobal);
    ::ReleaseStgMedium(&medium);
    return true;
}
