#include "appdetect/adsi_errors.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "appdetect/core.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"

namespace {

inline constexpr Common::FieldType kCodeTypes[] = {Common::FieldType::Number, Common::FieldType::Number};
inline constexpr Common::FieldSet kAdsiErrorFields{"Code,ExtendedCode,$module", kCodeTypes, 2};

// Credential failures, searched in this order.
constexpr HRESULT kCredentialFailureResults[] = {
    static_cast<HRESULT>(0x80070005), static_cast<HRESULT>(0x80072027), static_cast<HRESULT>(0x80072028),
    static_cast<HRESULT>(0x80072029), static_cast<HRESULT>(0x8007202A), static_cast<HRESULT>(0x8007052E),
    static_cast<HRESULT>(0x800704DC),
};

constexpr DWORD kTextLength = 2048;

bool IsCredentialFailure(HRESULT hr)
{
    return std::find(std::begin(kCredentialFailureResults), std::end(kCredentialFailureResults), hr) !=
           std::end(kCredentialFailureResults);
}

uint64_t SignExtended(HRESULT hr)
{
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(hr)));
}

struct AdsiLibrary {
    HMODULE module = nullptr;
    FARPROC buildVarArrayStr = nullptr;
    FARPROC openObject = nullptr;
    FARPROC getLastError = nullptr;
    DWORD loadError = 0;
};

const AdsiLibrary& Library()
{
    static AdsiLibrary library;
    static std::once_flag once;
    std::call_once(once, [] {
        library.module = ::LoadLibraryA("activeds.dll");
        if (library.module == nullptr) {
            library.loadError = ::GetLastError();
            return;
        }
        library.buildVarArrayStr = ::GetProcAddress(library.module, reinterpret_cast<LPCSTR>(7));
        library.openObject = ::GetProcAddress(library.module, reinterpret_cast<LPCSTR>(9));
        library.getLastError = ::GetProcAddress(library.module, reinterpret_cast<LPCSTR>(13));
        library.loadError = ERROR_PROC_NOT_FOUND;
    });
    return library;
}

HRESULT Missing()
{
    return HRESULT_FROM_WIN32(Library().loadError != 0 ? Library().loadError : ERROR_PROC_NOT_FOUND);
}

}  // namespace

std::wstring AppBackup::HresultText(HRESULT hr)
{
    return std::to_wstring(static_cast<int32_t>(hr));
}

HRESULT AppBackup::AdsOpenObject(LPCWSTR path, LPCWSTR user, LPCWSTR password, DWORD flags, REFIID iid,
                                 void** object)
{
    using Function = HRESULT(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, REFIID, void**);
    if (Library().openObject == nullptr)
        return Missing();
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(Library().openObject))(path, user, password, flags, iid, object);
}

HRESULT AppBackup::AdsGetLastError(LPDWORD error, LPWSTR errorText, DWORD errorTextLength, LPWSTR providerName,
                                   DWORD providerNameLength)
{
    using Function = HRESULT(WINAPI*)(LPDWORD, LPWSTR, DWORD, LPWSTR, DWORD);
    if (Library().getLastError == nullptr)
        return Missing();
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(Library().getLastError))(error, errorText, errorTextLength, providerName,
                                                              providerNameLength);
}

HRESULT AppBackup::AdsBuildVarArrayStr(LPWSTR* texts, DWORD count, VARIANT* array)
{
    using Function = HRESULT(WINAPI*)(LPWSTR*, DWORD, VARIANT*);
    if (Library().buildVarArrayStr == nullptr)
        return Missing();
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(Library().buildVarArrayStr))(texts, count, array);
}

Common::Error AppBackup::MakeAdsiErrorRecord(const Common::Error& error, HRESULT hr, HRESULT& extendedCode)
{
    if (!FAILED(hr))
        Common::AssertionFailed("FAILED(errorCode)", __FILE__, __LINE__);
    std::vector<wchar_t> text(kTextLength + 1, L'\0');
    std::vector<wchar_t> provider(kTextLength + 1, L'\0');
    DWORD reported = 0;
    HRESULT extended = 0;
    if (SUCCEEDED(AdsGetLastError(&reported, text.data(), kTextLength, provider.data(), kTextLength))) {
        extended = static_cast<HRESULT>(reported);
        // A positive Win32 code becomes its HRESULT, as HRESULT_FROM_WIN32 does.
        if (extended > 0)
            extended = static_cast<HRESULT>((static_cast<uint32_t>(extended) & 0xFFFF) | 0x80070000u);
    } else {
        text[0] = L'\0';
        provider[0] = L'\0';
    }
    extendedCode = extended;

    const Common::ErrorRecord* head = error.GetRecord();
    const Common::ErrorLocation location =
        head != nullptr ? Common::ErrorLocation{head->id, head->file, head->function, head->line} : COMMON_LOCATION;
    Common::Error record;
    try {
        const std::wstring message =
            Common::Format(Common::GetMessageText(Msg::kAdsiApiError),
                           {std::wstring(text.data()), HresultText(hr), HresultText(extended),
                            std::wstring(provider.data())});
        record = Common::MakeError(location, kAdsiError, message, kAdsiErrorFields, SignExtended(hr),
                                   SignExtended(extended));
    } catch (const std::bad_alloc&) {
        record = GetSharedOutOfMemoryError();
    }
    const HRESULT systemCode =
        extended == 0 || extended == static_cast<HRESULT>(0x8007000D) ? hr : extended;
    if (record.GetCode() != Common::kOutOfMemoryCode)
        record.AddHResult(systemCode);
    Common::Error annotated = error;
    annotated.SetCause(record);
    return annotated;
}

Common::Error AppBackup::AddAdsiErrorDetails(const Common::Error& error, HRESULT hr)
{
    HRESULT extended = 0;
    Common::Error annotated = MakeAdsiErrorRecord(error, hr, extended);
    if (!IsCredentialFailure(hr) && !IsCredentialFailure(extended))
        return annotated;
    const Common::ErrorRecord* head = error.GetRecord();
    const Common::ErrorLocation location =
        head != nullptr ? Common::ErrorLocation{head->id, head->file, head->function, head->line} : COMMON_LOCATION;
    Common::Error credentials(location, kCredentialsRequired, Common::GetMessageText(Msg::kCredentialsRequired));
    credentials.SetCause(annotated);
    return credentials;
}

void AppBackup::CheckAdsiResult(const Common::ErrorLocation& location, HRESULT hr)
{
    if (!FAILED(hr))
        return;
    throw AddAdsiErrorDetails(Common::Error(location, kComGenericError, Common::GetMessageText(Msg::kComGenericError)),
                              hr);
}

void AppBackup::CheckComResult(const Common::ErrorLocation& location, HRESULT hr)
{
    if (!FAILED(hr))
        return;
    Common::Error error(location, kComGenericError, Common::GetMessageText(Msg::kComGenericError));
    error.AddWindowsError(hr);
    throw error;
}

void AppBackup::CheckSearchResult(const Common::ErrorLocation& location, HRESULT hr, const std::wstring& baseDn,
                                  const std::wstring& filter)
{
    if (!FAILED(hr))
        return;
    const std::wstring message =
        Common::Format(Common::GetMessageText(Msg::kLdapSearchFailed), {HresultText(hr), baseDn, filter});
    throw AddAdsiErrorDetails(Common::Error(location, kLdapSearchFailed, message), hr);
}

void AppBackup::ThrowLdapBindingError(const std::wstring& dn, const Common::ErrorLocation& location, HRESULT hr)
{
    Common::Error error;
    if (hr == kNoSuchDomain) {
        error = Common::Error(location, kLdapDomainNotFound,
                              Common::Format(Common::GetMessageText(Msg::kLdapDomainNotFound), {dn}));
    } else if (hr == kNoSuchObject) {
        error = Common::Error(location, kLdapObjectNotFound,
                              Common::Format(Common::GetMessageText(Msg::kLdapObjectNotFound), {dn}));
    } else {
        error = Common::Error(location, kLdapGenericBindingError,
                              Common::Format(Common::GetMessageText(Msg::kLdapGenericBindingError),
                                             {dn, HresultText(hr)}));
    }
    throw AddAdsiErrorDetails(error, hr);
}
