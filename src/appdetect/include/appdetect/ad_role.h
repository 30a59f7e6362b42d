// The Active Directory role of this computer and the controllers of a
// domain, through netapi32's directory-service functions. The enumeration
// functions are looked up in "NETAPI32.dll" at run time.
//
// Errors (Common::Error, module 0x22B): 0x22B0001 when the role query fails,
// 0x22B012E when the library cannot be loaded, 0x22B012F when one of its
// functions is missing; each with the Win32 error as its cause.
#pragma once

#include <windows.h>
#include <dsgetdc.h>
#include <dsrole.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/non_copyable.h"
#include "foundation/unique_handle.h"

namespace AppBackup::AD {

inline constexpr uint32_t kActiveDirectoryApiError = 0x22B0001;
inline constexpr uint32_t kLibraryNotLoaded = 0x22B012E;
inline constexpr uint32_t kFunctionNotLoaded = 0x22B012F;

// The role record; freed with DsRoleFreeMemory when the last holder lets go.
using DomainInfoPtr = std::shared_ptr<DSROLE_PRIMARY_DOMAIN_INFO_BASIC>;

class AdsiApi {
public:
    virtual ~AdsiApi() = default;
    // DsRoleGetPrimaryDomainInformation (server null: this computer); the
    // record (possibly null) goes to `info`. Returns the Win32 status.
    virtual DWORD GetPrimaryDomainInformation(LPCWSTR server, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL level,
                                              DomainInfoPtr& info) = 0;
    // Appends the DNS host names of the domain's controllers, the computer's
    // site's first. 0 when the whole list was read; another status (a failure)
    // leaves the names gathered so far.
    virtual DWORD EnumerateDomainControllers(const std::wstring& domain, std::vector<std::wstring>& names) = 0;
};

class WinAdsiApi final : public AdsiApi, public Common::NonCopyable {
public:
    // Loads "NETAPI32.dll" and resolves DsGetDcOpenW, DsGetDcNextW and
    // DsGetDcCloseW; throws 0x22B012E or 0x22B012F (the library freed again).
    WinAdsiApi();
    ~WinAdsiApi() override;

    DWORD GetPrimaryDomainInformation(LPCWSTR server, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL level,
                                      DomainInfoPtr& info) override;
    DWORD EnumerateDomainControllers(const std::wstring& domain, std::vector<std::wstring>& names) override;

private:
    using OpenFunction = DWORD(WINAPI*)(LPCWSTR, ULONG, LPCWSTR, GUID*, LPCWSTR, ULONG, PHANDLE);
    using NextFunction = DWORD(WINAPI*)(HANDLE, PULONG, void**, LPWSTR*);
    using CloseFunction = VOID(WINAPI*)(HANDLE);

    Common::UniqueModule module_;
    OpenFunction open_ = nullptr;
    NextFunction next_ = nullptr;
    CloseFunction close_ = nullptr;
};

// The basic record of this computer; a non-zero status throws 0x22B0001.
DomainInfoPtr GetDomainInfo(AdsiApi& api);
// A backup or primary domain controller (roles 4 and 5).
bool HasDomainControllerRole(AdsiApi& api);
bool IsLocalMachineDomainController();

}  // namespace AppBackup::AD
