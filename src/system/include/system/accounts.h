// Users, groups, SIDs, token membership, security descriptors from explicit
// entries, and the domain-controller checks.
//
// Three error styles: the Net API wrappers return a Common::Error (empty on
// success); the token, SID and access-list functions answer through their
// result and the thread's last error; the UsersAndGroups functions throw.
#pragma once

#include <list>
#include <string>

#include <windows.h>

#include "foundation/error.h"
#include "foundation/location.h"

namespace Windows {

// A member of a local group. Owns `sid` (released with FreeBuffer by the
// list helpers; see ReleaseMembers).
struct LocalGroupMember {
    PSID sid = nullptr;
    DWORD kind = 4;  // 0 user, 1 group, 2 well-known group, 3 deleted account, 4 not resolved
    std::wstring name;  // "domain\name"
};

// --- Net API wrappers (a null server means this computer) ---

Common::Error FreeNetApibuffer(LPVOID buffer);
Common::Error GetDCName(std::wstring& name);
Common::Error GlobalGroupGetUsers(LPCWSTR server, LPCWSTR group, std::list<std::wstring>& users);
Common::Error LocalGetGroups(LPCWSTR server, std::list<std::wstring>& groups);
// On failure the list is emptied and the SIDs of its elements released.
Common::Error LocalGroupGetMembers(LPCWSTR server, LPCWSTR group, std::list<LocalGroupMember>& members);
// Direct memberships only.
Common::Error LocalUserGroupList(LPCWSTR server, LPCWSTR user, std::list<std::wstring>& groups);
// Releases the SIDs of the elements and empties the list.
void ReleaseMembers(std::list<LocalGroupMember>& members);
// The error of a Net API status, raised at `location`; empty for 0.
Common::Error MakeNetApiError(const Common::ErrorLocation& location, DWORD status);

// --- tokens, SIDs, access lists (results plus the thread's last error) ---

// The thread token, else the process token; INVALID_HANDLE_VALUE on failure.
HANDLE OpenCurrentToken(DWORD access, BOOL openAsSelf);
// A new buffer (FreeBuffer) with the information; null on failure.
LPVOID QueryTokenInformation(TOKEN_INFORMATION_CLASS informationClass, HANDLE token = nullptr);
bool IsTokenMember(PSID sid);
bool IsBuiltinGroupMember(DWORD rid);
bool IsAdministrator();
// Whether the privilege is listed in the token (enabled or not); `listRead`
// tells whether the list could be read at all.
bool TokenHasPrivilege(LPCWSTR privilege, HANDLE token, bool& listRead);
bool EnablePrivilege(LPCWSTR privilege, HANDLE token, bool enable);
// New buffers released with FreeBuffer; null on failure.
PSID GetSidByAccountName(LPCWSTR account, LPCWSTR system = nullptr);
PSID GetAccountSid(LPCWSTR domain, LPCWSTR name);
// Both buffers hold 257 characters.
bool GetCurrentUserName(LPWSTR domain, LPWSTR name, HANDLE token = nullptr);
std::wstring GetAccountNameBySid(PSID sid);
std::wstring GetAccountNameBySidString(LPCWSTR sidText);
PSID CopySidBuffer(PSID sid);
// Writes "S-1-..." into `buffer`, which must hold 256 characters.
bool SidToString(LPWSTR buffer, PSID sid);
// Released with FreeSid; null with the last error on failure.
PSID SidFromString(LPCWSTR text);
void FreeBuffer(LPVOID buffer);
bool IsDomainController();
// Throws Common::Error when the domain role cannot be read.
bool IsRODC();

// A security descriptor with a DACL of explicit SET_ACCESS entries, built
// from (trustee, access mask, inheritance) triples; the trustee is SID text
// or "!CurUser" (the current token's user). `code` is 0 on success, else the
// Win32 code of the failing step (and there is no descriptor).
class SecurityDescriptorHolder {
public:
    struct Entry {
        LPCWSTR trustee;
        DWORD access;
        DWORD inheritance;
    };
    SecurityDescriptorHolder(std::initializer_list<Entry> entries);
    SecurityDescriptorHolder(LPCWSTR trustee, DWORD access, DWORD inheritance)
        : SecurityDescriptorHolder({Entry{trustee, access, inheritance}})
    {
    }
    ~SecurityDescriptorHolder();
    SecurityDescriptorHolder(const SecurityDescriptorHolder&) = delete;
    SecurityDescriptorHolder& operator=(const SecurityDescriptorHolder&) = delete;

    // Merges the explicit entries of the other holder's DACL into this one.
    DWORD AddEntriesFrom(const SecurityDescriptorHolder& other);

    SECURITY_ATTRIBUTES attributes{};
    DWORD code = 0;
    PACL dacl = nullptr;
    bool ownsDacl = false;

private:
    void Release();
};

}  // namespace Windows

namespace UsersAndGroups {

// Owns one SID; from text (FreeSid) or taken over from an account lookup
// (Windows::FreeBuffer).
class SidHolder {
public:
    explicit SidHolder(const std::wstring& text);  // throws 0x2f60011
    explicit SidHolder(PSID lookedUp);             // a Windows:: buffer
    ~SidHolder();
    SidHolder(const SidHolder&) = delete;
    SidHolder& operator=(const SidHolder&) = delete;
    PSID Get() const { return sid_; }

private:
    PSID sid_ = nullptr;
    bool fromText_ = false;
};

std::wstring GetGroupName(const std::wstring& group);
bool GroupExists(const std::wstring& group);
// The group by its own name, as it was created by hand on the primary domain
// controller: a read-only controller cannot create the machine-named form
// that GroupExists looks for on a domain controller.
bool GroupExistsOnRodc(const std::wstring& group);
SidHolder GetGroupSid(const std::wstring& name);
std::wstring GetSidString(const SidHolder& sid);

}  // namespace UsersAndGroups

namespace InstSupp {

// The low 16 bits of the first system-error cause's code; 0 when none.
DWORD GetWindowsErrorCode(const Common::Error& error);

}  // namespace InstSupp
