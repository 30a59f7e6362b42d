#include "appdetect/ad_role.h"

#include <dsgetdc.h>
#include <lm.h>

// mingw-w64 declares this flag only where Winsock is included first.
#ifndef DS_NOTIFY_AFTER_SITE_RECORDS
#define DS_NOTIFY_AFTER_SITE_RECORDS 0x02
#endif

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/unique_handle.h"

namespace {

std::wstring Widen(const char* utf8)
{
    std::wstring wide;
    Common::Utf8ToWide(wide, utf8);
    return wide;
}

[[noreturn]] void ThrowLoadError(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey messageKey,
                                 const char* name, DWORD win32)
{
    Common::Error error(location, code, Common::Format(Common::GetMessageText(messageKey), {Widen(name)}));
    error.AddWindowsError(static_cast<int32_t>(win32));
    throw error;
}

}  // namespace

AppBackup::AD::WinAdsiApi::WinAdsiApi()
{
    static const char kLibrary[] = "NETAPI32.dll";
    module_.Reset(::LoadLibraryA(kLibrary));
    if (!module_)
        ThrowLoadError(COMMON_LOCATION, kLibraryNotLoaded, Msg::kLibraryNotLoaded, kLibrary, ::GetLastError());
    struct Wanted {
        const char* name;
        FARPROC* slot;
    };
    FARPROC open = nullptr;
    FARPROC next = nullptr;
    FARPROC close = nullptr;
    const Wanted wanted[] = {{"DsGetDcOpenW", &open}, {"DsGetDcNextW", &next}, {"DsGetDcCloseW", &close}};
    for (const Wanted& function : wanted) {
        *function.slot = ::GetProcAddress(module_.Get(), function.name);
        if (*function.slot == nullptr) {
            const DWORD error = ::GetLastError();
            module_.Reset();
            ThrowLoadError(COMMON_LOCATION, kFunctionNotLoaded, Msg::kFunctionNotLoaded, function.name, error);
        }
    }
    open_ = reinterpret_cast<OpenFunction>(reinterpret_cast<void (*)()>(open));
    next_ = reinterpret_cast<NextFunction>(reinterpret_cast<void (*)()>(next));
    close_ = reinterpret_cast<CloseFunction>(reinterpret_cast<void (*)()>(close));
}

AppBackup::AD::WinAdsiApi::~WinAdsiApi() = default;

DWORD AppBackup::AD::WinAdsiApi::GetPrimaryDomainInformation(LPCWSTR server, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL level,
                                                             DomainInfoPtr& info)
{
    PBYTE buffer = nullptr;
    const DWORD status = ::DsRoleGetPrimaryDomainInformation(server, level, &buffer);
    info = DomainInfoPtr(reinterpret_cast<PDSROLE_PRIMARY_DOMAIN_INFO_BASIC>(buffer), [](auto* record) {
        if (record != nullptr)
            ::DsRoleFreeMemory(record);
    });
    return status;
}

DWORD AppBackup::AD::WinAdsiApi::EnumerateDomainControllers(const std::wstring& domain,
                                                            std::vector<std::wstring>& names)
{
    HANDLE context = nullptr;
    const DWORD opened = open_(domain.c_str(), DS_NOTIFY_AFTER_SITE_RECORDS, nullptr, nullptr, nullptr, 0, &context);
    if (opened != ERROR_SUCCESS && opened != ERROR_FILEMARK_DETECTED)
        return opened;
    for (;;) {
        LPWSTR host = nullptr;
        const DWORD status = next_(context, nullptr, nullptr, &host);
        if (status == ERROR_SUCCESS) {
            names.emplace_back(host != nullptr ? host : L"");
            ::NetApiBufferFree(host);
            continue;
        }
        if (status == ERROR_FILEMARK_DETECTED)
            continue;
        close_(context);
        // The end of the list is the complete answer, not a failure.
        return status == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : status;
    }
}

AppBackup::AD::DomainInfoPtr AppBackup::AD::GetDomainInfo(AdsiApi& api)
{
    DomainInfoPtr info;
    const DWORD status = api.GetPrimaryDomainInformation(nullptr, DsRolePrimaryDomainInfoBasic, info);
    if (status != ERROR_SUCCESS) {
        Common::Error error(COMMON_LOCATION, kActiveDirectoryApiError,
                            Common::GetMessageText(Msg::kActiveDirectoryApiError));
        error.AddWindowsError(static_cast<int32_t>(status));
        throw error;
    }
    return info;
}

bool AppBackup::AD::HasDomainControllerRole(AdsiApi& api)
{
    const DomainInfoPtr info = GetDomainInfo(api);
    return info != nullptr && (info->MachineRole == DsRole_RoleBackupDomainController ||
                               info->MachineRole == DsRole_RolePrimaryDomainController);
}

bool AppBackup::AD::IsLocalMachineDomainController()
{
    WinAdsiApi api;
    return HasDomainControllerRole(api);
}
