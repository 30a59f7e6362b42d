// Stand-in only: who the caller is, as the security checks of the stand-in
// (registry keys, and later other objects) see it, and the machine's own SID.
// Module code never includes this; tests reach it directly or through
// testsupport.
#pragma once

#include <string>
#include <vector>

#include "winsim/types.h"

namespace winsim {

// The SID of the machine's account domain, "S-1-5-21-a-b-c". Made once per
// machine from random numbers and kept in the machine root ("machine-sid"),
// so every process of the machine agrees on it.
std::wstring MachineSid();

// What a token says about its holder. SIDs are in text form.
struct TokenIdentity {
    std::wstring user;                            // the user's SID
    std::vector<std::wstring> groups;             // the groups that count in access checks
    std::wstring defaultOwner;                    // owner of the objects it creates: the user or one of the groups
    std::wstring primaryGroup;                    // group of the objects it creates
    std::vector<std::wstring> privileges;         // held ("SeTakeOwnershipPrivilege", ...)
    std::vector<std::wstring> enabledPrivileges;  // held and enabled
};

// The machine's built-in administrator (RID 500) in an elevated token:
// Administrators, Users, Everyone, Authenticated Users and the logon groups;
// objects it makes belong to Administrators. Privileges held, none enabled.
TokenIdentity MachineAdministrator();
// A standard user of this machine (S-1-5-21-<machine>-rid): Users, Everyone,
// Authenticated Users and the logon groups; owns what it makes.
TokenIdentity MachineUser(DWORD rid);
// The local system account (S-1-5-18), which also counts as Administrators.
TokenIdentity LocalSystem();

// The identity of the process's own token. Until a test says otherwise the
// process runs as MachineAdministrator().
void SetProcessIdentity(const TokenIdentity& identity);
// What a thread impersonating a token of `userName` is (tokens name their
// user). A user without an identity set here is the machine's administrator.
void SetImpersonationIdentity(const std::wstring& userName, const TokenIdentity& identity);
// What a logon of `userName` found in the machine profile; an identity set
// with SetImpersonationIdentity stays in force over it.
void SetLogonIdentity(const std::wstring& userName, const TokenIdentity& identity);
// Back to the defaults above.
void ResetIdentities();

// The account another process of this machine runs as, which
// OpenProcessToken on its handle reports: kept in the machine root
// ("process-accounts", a "<process id> <SID>" line each) by whoever started
// it (a test, a peer), since a Linux process carries no Windows account.
// "S-1-5-18" is LocalSystem(), the machine's administrator SID is
// MachineAdministrator(), any other SID a standard user with that SID.
void SetProcessAccount(DWORD processId, const std::wstring& sid);
// The identity of the process: ProcessIdentity() for this one, the recorded
// account for another, and MachineAdministrator() for one never recorded.
TokenIdentity IdentityOfProcess(DWORD processId);

// The identity of the process's own token.
TokenIdentity ProcessIdentity();
// The identity in force on the calling thread: its impersonation token's,
// otherwise the process's.
TokenIdentity CallerIdentity();

}  // namespace winsim
