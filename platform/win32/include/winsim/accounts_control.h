// Stand-in only: the machine profile of accounts (Windows version, names,
// domain role, local users and groups) and test controls of the Net calls.
// Module code never includes this.
#pragma once

#include <string>
#include <vector>

#include "winsim/types.h"

namespace winsim {

enum class DomainRole { Workgroup, Member, DomainController };

// A local user and the state of the account, which LogonUserW tells once
// the password is right: disabled (ERROR_ACCOUNT_DISABLED), locked out
// (ERROR_ACCOUNT_LOCKED_OUT), its password to be changed first
// (ERROR_PASSWORD_MUST_CHANGE), or denied the network logon right
// (ERROR_LOGON_TYPE_NOT_GRANTED for network logons only).
struct LocalUser {
    std::wstring name;
    DWORD rid = 0;  // the SID is <machine SID>-rid
    bool disabled = false;
    bool lockedOut = false;
    bool passwordMustChange = false;
    bool networkLogonDenied = false;
};

// A local group. Built-in groups ("Administrators", "Users", "Guests") have
// their well-known SIDs S-1-5-32-x; other groups <machine SID>-rid. Members
// are account names ("alice", "DOMAIN\bob") or SID texts of accounts that no
// longer resolve.
struct LocalGroup {
    std::wstring name;
    DWORD rid = 0;
    std::vector<std::wstring> members;
};

// A group of the domain (served by NetGroupGetUsers): user names.
struct GlobalGroup {
    std::wstring name;
    std::vector<std::wstring> users;
};

struct MachineAccounts {
    DWORD majorVersion = 10;
    DWORD minorVersion = 0;
    DWORD buildNumber = 19045;
    BYTE productType = 1;  // VER_NT_WORKSTATION, VER_NT_DOMAIN_CONTROLLER, VER_NT_SERVER
    std::wstring computerName = L"WINSIM-PC";
    DomainRole role = DomainRole::Workgroup;
    bool readOnlyDc = false;                 // DSROLE_PRIMARY_DS_READONLY of a domain controller
    std::wstring domainName = L"WORKGROUP";  // NetBIOS name of the domain or workgroup
    std::wstring dnsDomainName;              // "corp.example"; empty in a workgroup
    std::wstring dcName;                     // the primary controller, without "\\"
    std::vector<LocalUser> users;
    std::vector<LocalGroup> groups;
    std::vector<GlobalGroup> globalGroups;
};

// The built-in accounts: users Administrator (500) and Guest (501); groups
// Administrators (Administrator), Users, Guests (Guest).
MachineAccounts DefaultAccounts();

// Writes the profile into the machine root (replacing the earlier one);
// every process of the machine sees it from then on.
void WriteMachineAccounts(const MachineAccounts& accounts);
// The machine's profile, DefaultAccounts() when none was written. Throws
// std::runtime_error for a damaged profile file.
MachineAccounts ReadMachineAccounts();

// Net listings of this process hand out at most `entries` per call (0: all).
void SetNetPageSize(DWORD entries);
// The listing call after `successfulCalls` good ones fails with `status`
// (one shot, this process).
void FailNetListingAfter(DWORD successfulCalls, DWORD status);
// Drops the page size and an armed failure.
void ResetNetControls();

}  // namespace winsim
