// netapi32.dll of the Wine test machine: the local accounts of a stand-alone
// workgroup computer, answered as Windows answers them there.
//
// Wine's own netapi32 lists no member of the local groups, where every
// Windows machine lists at least the user who set it up and the built-in
// Administrator in Administrators. The installer's launch checks read those
// members, so under Wine they could never pass. The Wine test runs load this
// library for the installer alone (Wine's native DLL override, see
// docs/wine-runs.md); the installer's code path stays the one Windows runs.
//
// The machine: the account running the process (its token's user) belongs to
// Administrators and Users, the built-in Administrator to Administrators,
// the built-in Guest to Guests; Users also holds INTERACTIVE and
// Authenticated Users. No domain: no domain controller, no global groups.
// Names come from the system's own account lookup, so they are the names the
// caller's lookups give. Buffers come from NetApiBufferAllocate and are
// released with NetApiBufferFree, strings and SIDs packed after the records.
#include <windows.h>

#include <dsrole.h>
#include <lm.h>

#include <cstring>
#include <cwchar>

namespace {

constexpr DWORD kNoLimit = MAX_PREFERRED_LENGTH;

struct Account {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    wchar_t name[UNLEN + 1];
    wchar_t domain[DNLEN + 1];
    wchar_t domainAndName[DNLEN + UNLEN + 2];
    SID_NAME_USE use;
};

struct Group {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    wchar_t name[GNLEN + 1];
    wchar_t domain[DNLEN + 1];
    const wchar_t* comment;
    Account members[4];
    DWORD memberCount;
};

bool WellKnown(WELL_KNOWN_SID_TYPE type, BYTE* sid)
{
    DWORD size = SECURITY_MAX_SID_SIZE;
    return ::CreateWellKnownSid(type, nullptr, sid, &size) != FALSE;
}

// Fills the names of `account.sid` from the system's lookup; `fallback` names
// the account when the lookup does not know it.
void Name(Account& account, SID_NAME_USE use, const wchar_t* fallback, const wchar_t* fallbackDomain)
{
    DWORD nameSize = UNLEN + 1;
    DWORD domainSize = DNLEN + 1;
    SID_NAME_USE found = use;
    if (!::LookupAccountSidW(nullptr, account.sid, account.name, &nameSize, account.domain, &domainSize, &found)) {
        lstrcpynW(account.name, fallback, UNLEN + 1);
        lstrcpynW(account.domain, fallbackDomain, DNLEN + 1);
    }
    account.use = use;
    if (account.domain[0] != L'\0')
        wsprintfW(account.domainAndName, L"%s\\%s", account.domain, account.name);
    else
        lstrcpynW(account.domainAndName, account.name, UNLEN + 1);
}

// The token user's SID; false when the token cannot be read.
bool TokenUser(BYTE* sid)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    const BOOL read = ::GetTokenInformation(token, ::TokenUser, buffer, sizeof buffer, &size);
    ::CloseHandle(token);
    if (!read)
        return false;
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    return ::CopySid(SECURITY_MAX_SID_SIZE, sid, user) != FALSE;
}

// The machine's account with `rid`: the token user's SID with its last
// sub-authority replaced (the local accounts share the machine's domain).
bool MachineAccount(const BYTE* userSid, DWORD rid, BYTE* sid)
{
    if (!::CopySid(SECURITY_MAX_SID_SIZE, sid, const_cast<BYTE*>(userSid)))
        return false;
    const UCHAR count = *::GetSidSubAuthorityCount(sid);
    if (count == 0)
        return false;
    *::GetSidSubAuthority(sid, count - 1) = rid;
    return true;
}

struct Machine {
    Account user;
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
    Group groups[3];
    DWORD groupCount;
    bool ready;
};

Machine g_machine;
INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;

void AddMember(Group& group, const Account& account)
{
    group.members[group.memberCount++] = account;
}

BOOL CALLBACK Build(PINIT_ONCE, PVOID, PVOID*)
{
    Machine& machine = g_machine;
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(machine.computer, &size))
        lstrcpyW(machine.computer, L"WORKSTATION");
    if (!TokenUser(machine.user.sid))
        return TRUE;
    Name(machine.user, SidTypeUser, L"user", machine.computer);
    Account administrator{};
    Account guest{};
    if (!MachineAccount(machine.user.sid, DOMAIN_USER_RID_ADMIN, administrator.sid) ||
        !MachineAccount(machine.user.sid, DOMAIN_USER_RID_GUEST, guest.sid))
        return TRUE;
    Name(administrator, SidTypeUser, L"Administrator", machine.computer);
    Name(guest, SidTypeUser, L"Guest", machine.computer);
    Account interactive{};
    Account authenticated{};
    if (!WellKnown(WinInteractiveSid, interactive.sid) || !WellKnown(WinAuthenticatedUserSid, authenticated.sid))
        return TRUE;
    Name(interactive, SidTypeWellKnownGroup, L"INTERACTIVE", L"NT AUTHORITY");
    Name(authenticated, SidTypeWellKnownGroup, L"Authenticated Users", L"NT AUTHORITY");

    struct Definition {
        WELL_KNOWN_SID_TYPE type;
        const wchar_t* name;
        const wchar_t* comment;
    };
    static const Definition kGroups[] = {
        {WinBuiltinAdministratorsSid, L"Administrators",
         L"Administrators have complete and unrestricted access to the computer/domain"},
        {WinBuiltinUsersSid, L"Users",
         L"Users are prevented from making accidental or intentional system-wide changes"},
        {WinBuiltinGuestsSid, L"Guests",
         L"Guests have the same access as members of the Users group by default"},
    };
    for (const Definition& definition : kGroups) {
        Group& group = machine.groups[machine.groupCount];
        if (!WellKnown(definition.type, group.sid))
            return TRUE;
        Account named{};
        ::CopySid(SECURITY_MAX_SID_SIZE, named.sid, group.sid);
        Name(named, SidTypeAlias, definition.name, L"BUILTIN");
        lstrcpynW(group.name, named.name, GNLEN + 1);
        lstrcpynW(group.domain, named.domain, DNLEN + 1);
        group.comment = definition.comment;
        ++machine.groupCount;
    }
    AddMember(machine.groups[0], machine.user);
    AddMember(machine.groups[0], administrator);
    AddMember(machine.groups[1], interactive);
    AddMember(machine.groups[1], authenticated);
    AddMember(machine.groups[1], machine.user);
    AddMember(machine.groups[2], guest);
    machine.ready = true;
    return TRUE;
}

const Machine* TheMachine()
{
    ::InitOnceExecuteOnce(&g_once, Build, nullptr, nullptr);
    return g_machine.ready ? &g_machine : nullptr;
}

// Only this computer answers: no name, an empty one, or its own name with or
// without the leading backslashes.
bool IsThisComputer(LPCWSTR server, const Machine& machine)
{
    if (server == nullptr || server[0] == L'\0')
        return true;
    if (server[0] == L'\\' && server[1] == L'\\')
        server += 2;
    return lstrcmpiW(server, machine.computer) == 0;
}

// "name" or "<domain>\name" of an account whose names are `name` and `domain`.
bool NamesAccount(LPCWSTR text, const wchar_t* name, const wchar_t* domain)
{
    if (text == nullptr)
        return false;
    if (const wchar_t* slash = std::wcschr(text, L'\\')) {
        const size_t length = static_cast<size_t>(slash - text);
        if (length != std::wcslen(domain) || CompareStringOrdinal(text, static_cast<int>(length), domain,
                                                                  static_cast<int>(length), TRUE) != CSTR_EQUAL)
            return false;
        text = slash + 1;
    }
    return lstrcmpiW(text, name) == 0;
}

const Group* FindGroup(const Machine& machine, LPCWSTR name)
{
    for (DWORD i = 0; i < machine.groupCount; ++i)
        if (NamesAccount(name, machine.groups[i].name, machine.groups[i].domain))
            return &machine.groups[i];
    return nullptr;
}

DWORD Aligned(DWORD size)
{
    return (size + 7) & ~7u;
}

DWORD TextBytes(const wchar_t* text)
{
    return static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t));
}

// Packs entries [first, first + n) of a listing into one buffer: the fixed
// records first, then what they point to. `Entry` is told the record, the
// place for its variable part (nullptr: only measure) and answers that part's
// size; each entry's part starts on an 8-byte boundary (SIDs are read as
// DWORDs).
template <typename Record, typename Entry>
NET_API_STATUS Pack(DWORD total, DWORD first, DWORD limit, LPBYTE* buffer, LPDWORD read, LPDWORD remaining,
                    PDWORD_PTR resume, Entry entry)
{
    if (buffer == nullptr || read == nullptr || remaining == nullptr)
        return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    *read = 0;
    *remaining = first < total ? total - first : 0;
    if (first >= total) {
        if (resume != nullptr)
            *resume = 0;
        return NERR_Success;
    }
    // As many entries as the caller's preferred size holds, at least one.
    DWORD count = 0;
    DWORD bytes = 0;
    while (first + count < total) {
        const DWORD size = sizeof(Record) + Aligned(entry(first + count, nullptr, nullptr));
        if (limit != kNoLimit && count > 0 && bytes + size > limit)
            break;
        bytes += size;
        ++count;
    }
    LPVOID block = nullptr;
    if (NetApiBufferAllocate(bytes, &block) != NERR_Success)
        return ERROR_NOT_ENOUGH_MEMORY;
    auto* records = static_cast<Record*>(block);
    auto* variable = reinterpret_cast<BYTE*>(records + count);
    for (DWORD i = 0; i < count; ++i)
        variable += Aligned(entry(first + i, &records[i], variable));
    *buffer = static_cast<LPBYTE>(block);
    *read = count;
    const bool more = first + count < total;
    if (resume != nullptr)
        *resume = more ? first + count : 0;
    return more ? ERROR_MORE_DATA : NERR_Success;
}

// Copies `text` to `place` (when given) and answers the bytes it takes.
DWORD PutText(const wchar_t* text, BYTE* place, LPWSTR* field)
{
    const DWORD size = TextBytes(text);
    if (place != nullptr) {
        std::memcpy(place, text, size);
        *field = reinterpret_cast<LPWSTR>(place);
    }
    return size;
}

// SIDs first in the variable part keep them aligned as SIDs need.
DWORD PutSid(const BYTE* sid, BYTE* place, PSID* field)
{
    const DWORD size = ::GetLengthSid(const_cast<BYTE*>(sid));
    if (place != nullptr) {
        std::memcpy(place, sid, size);
        *field = place;
    }
    return Aligned(size);
}

DWORD Resume(PDWORD_PTR resume)
{
    return resume != nullptr ? static_cast<DWORD>(*resume) : 0;
}

}  // namespace

extern "C" {

NET_API_STATUS WINAPI NetApiBufferAllocate(DWORD size, LPVOID* buffer)
{
    if (buffer == nullptr)
        return ERROR_INVALID_PARAMETER;
    *buffer = ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, size == 0 ? 1 : size);
    return *buffer != nullptr ? NERR_Success : ERROR_NOT_ENOUGH_MEMORY;
}

NET_API_STATUS WINAPI NetApiBufferFree(LPVOID buffer)
{
    if (buffer == nullptr)
        return NERR_Success;
    return ::HeapFree(::GetProcessHeap(), 0, buffer) ? NERR_Success : ERROR_INVALID_PARAMETER;
}

NET_API_STATUS WINAPI NetApiBufferSize(LPVOID buffer, LPDWORD size)
{
    if (buffer == nullptr || size == nullptr)
        return ERROR_INVALID_PARAMETER;
    const SIZE_T bytes = ::HeapSize(::GetProcessHeap(), 0, buffer);
    if (bytes == static_cast<SIZE_T>(-1))
        return ERROR_INVALID_PARAMETER;
    *size = static_cast<DWORD>(bytes);
    return NERR_Success;
}

NET_API_STATUS WINAPI NetApiBufferReallocate(LPVOID old, DWORD size, LPVOID* buffer)
{
    if (buffer == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (old == nullptr)
        return NetApiBufferAllocate(size, buffer);
    if (size == 0) {
        *buffer = nullptr;
        return NetApiBufferFree(old);
    }
    LPVOID grown = ::HeapReAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, old, size);
    if (grown == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    *buffer = grown;
    return NERR_Success;
}

NET_API_STATUS WINAPI NetLocalGroupGetMembers(LPCWSTR server, LPCWSTR groupName, DWORD level, LPBYTE* buffer,
                                              DWORD limit, LPDWORD read, LPDWORD total, PDWORD_PTR resume)
{
    const Machine* machine = TheMachine();
    if (machine == nullptr)
        return ERROR_ACCESS_DENIED;
    if (!IsThisComputer(server, *machine))
        return NERR_InvalidComputer;
    if (level > 3)
        return ERROR_INVALID_LEVEL;
    const Group* group = FindGroup(*machine, groupName);
    if (group == nullptr)
        return NERR_GroupNotFound;
    const Account* members = group->members;
    const DWORD count = group->memberCount;
    const DWORD first = Resume(resume);
    switch (level) {
    case 0:
        return Pack<LOCALGROUP_MEMBERS_INFO_0>(count, first, limit, buffer, read, total, resume,
            [&](DWORD i, LOCALGROUP_MEMBERS_INFO_0* record, BYTE* place) {
                return PutSid(members[i].sid, place, record != nullptr ? &record->lgrmi0_sid : nullptr);
            });
    case 1:
        return Pack<LOCALGROUP_MEMBERS_INFO_1>(count, first, limit, buffer, read, total, resume,
            [&](DWORD i, LOCALGROUP_MEMBERS_INFO_1* record, BYTE* place) {
                DWORD size = PutSid(members[i].sid, place, record != nullptr ? &record->lgrmi1_sid : nullptr);
                size += PutText(members[i].name, place != nullptr ? place + size : nullptr,
                                record != nullptr ? &record->lgrmi1_name : nullptr);
                if (record != nullptr)
                    record->lgrmi1_sidusage = members[i].use;
                return size;
            });
    case 2:
        return Pack<LOCALGROUP_MEMBERS_INFO_2>(count, first, limit, buffer, read, total, resume,
            [&](DWORD i, LOCALGROUP_MEMBERS_INFO_2* record, BYTE* place) {
                DWORD size = PutSid(members[i].sid, place, record != nullptr ? &record->lgrmi2_sid : nullptr);
                size += PutText(members[i].domainAndName, place != nullptr ? place + size : nullptr,
                                record != nullptr ? &record->lgrmi2_domainandname : nullptr);
                if (record != nullptr)
                    record->lgrmi2_sidusage = members[i].use;
                return size;
            });
    default:
        return Pack<LOCALGROUP_MEMBERS_INFO_3>(count, first, limit, buffer, read, total, resume,
            [&](DWORD i, LOCALGROUP_MEMBERS_INFO_3* record, BYTE* place) {
                return PutText(members[i].domainAndName, place,
                               record != nullptr ? &record->lgrmi3_domainandname : nullptr);
            });
    }
}

NET_API_STATUS WINAPI NetLocalGroupEnum(LPCWSTR server, DWORD level, LPBYTE* buffer, DWORD limit, LPDWORD read,
                                        LPDWORD total, PDWORD_PTR resume)
{
    const Machine* machine = TheMachine();
    if (machine == nullptr)
        return ERROR_ACCESS_DENIED;
    if (!IsThisComputer(server, *machine))
        return NERR_InvalidComputer;
    const Group* groups = machine->groups;
    const DWORD first = Resume(resume);
    if (level == 0)
        return Pack<LOCALGROUP_INFO_0>(machine->groupCount, first, limit, buffer, read, total, resume,
            [&](DWORD i, LOCALGROUP_INFO_0* record, BYTE* place) {
                return PutText(groups[i].name, place, record != nullptr ? &record->lgrpi0_name : nullptr);
            });
    if (level == 1)
        return Pack<LOCALGROUP_INFO_1>(machine->groupCount, first, limit, buffer, read, total, resume,
            [&](DWORD i, LOCALGROUP_INFO_1* record, BYTE* place) {
                DWORD size = PutText(groups[i].name, place, record != nullptr ? &record->lgrpi1_name : nullptr);
                size += PutText(groups[i].comment, place != nullptr ? place + size : nullptr,
                                record != nullptr ? &record->lgrpi1_comment : nullptr);
                return size;
            });
    return ERROR_INVALID_LEVEL;
}

NET_API_STATUS WINAPI NetUserGetLocalGroups(LPCWSTR server, LPCWSTR user, DWORD level, DWORD, LPBYTE* buffer,
                                            DWORD limit, LPDWORD read, LPDWORD total)
{
    const Machine* machine = TheMachine();
    if (machine == nullptr)
        return ERROR_ACCESS_DENIED;
    if (!IsThisComputer(server, *machine))
        return NERR_InvalidComputer;
    if (level != 0)
        return ERROR_INVALID_LEVEL;
    if (user == nullptr)
        return ERROR_INVALID_PARAMETER;
    // The groups that list the user by name.
    const Group* found[3];
    DWORD count = 0;
    bool known = false;
    for (DWORD g = 0; g < machine->groupCount; ++g) {
        const Group& group = machine->groups[g];
        for (DWORD m = 0; m < group.memberCount; ++m) {
            const Account& member = group.members[m];
            if (member.use != SidTypeUser || !NamesAccount(user, member.name, member.domain))
                continue;
            known = true;
            found[count++] = &group;
            break;
        }
    }
    if (!known)
        return NERR_UserNotFound;
    return Pack<LOCALGROUP_USERS_INFO_0>(count, 0, limit, buffer, read, total, nullptr,
        [&](DWORD i, LOCALGROUP_USERS_INFO_0* record, BYTE* place) {
            return PutText(found[i]->name, place, record != nullptr ? &record->lgrui0_name : nullptr);
        });
}

// A workgroup computer has no global groups to list.
NET_API_STATUS WINAPI NetGroupGetUsers(LPCWSTR server, LPCWSTR, DWORD level, LPBYTE* buffer, DWORD, LPDWORD read,
                                       LPDWORD total, PDWORD_PTR)
{
    if (buffer != nullptr)
        *buffer = nullptr;
    if (read != nullptr)
        *read = 0;
    if (total != nullptr)
        *total = 0;
    const Machine* machine = TheMachine();
    if (machine != nullptr && !IsThisComputer(server, *machine))
        return NERR_InvalidComputer;
    if (level > 1)
        return ERROR_INVALID_LEVEL;
    return NERR_GroupNotFound;
}

// Nor a domain controller.
NET_API_STATUS WINAPI NetGetDCName(LPCWSTR, LPCWSTR, LPBYTE* buffer)
{
    if (buffer != nullptr)
        *buffer = nullptr;
    return NERR_DCNotFound;
}

NET_API_STATUS WINAPI NetGetAnyDCName(LPCWSTR, LPCWSTR, LPBYTE* buffer)
{
    if (buffer != nullptr)
        *buffer = nullptr;
    return ERROR_NO_LOGON_SERVERS;
}

// Nor a domain to find a controller of.
// (The controller's record is never made: its pointer is only cleared.)
DWORD WINAPI DsGetDcNameW(LPCWSTR, LPCWSTR, GUID*, LPCWSTR, ULONG, PVOID* info)
{
    if (info != nullptr)
        *info = nullptr;
    return ERROR_NO_SUCH_DOMAIN;
}

// A computer of the workgroup "WORKGROUP": a stand-alone workstation or
// server, as the system's product type says.
DWORD WINAPI DsRoleGetPrimaryDomainInformation(LPCWSTR server, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL level,
                                               PBYTE* buffer)
{
    if (buffer == nullptr)
        return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    const Machine* machine = TheMachine();
    if (machine != nullptr && !IsThisComputer(server, *machine))
        return RPC_S_SERVER_UNAVAILABLE;
    LPVOID block = nullptr;
    switch (level) {
    case DsRolePrimaryDomainInfoBasic: {
        constexpr wchar_t kWorkgroup[] = L"WORKGROUP";
        if (NetApiBufferAllocate(sizeof(DSROLE_PRIMARY_DOMAIN_INFO_BASIC) + sizeof kWorkgroup, &block) !=
            NERR_Success)
            return ERROR_NOT_ENOUGH_MEMORY;
        auto* basic = static_cast<DSROLE_PRIMARY_DOMAIN_INFO_BASIC*>(block);
        OSVERSIONINFOEXW version{};
        version.dwOSVersionInfoSize = sizeof version;
        const bool server = ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version)) &&
                            version.wProductType != VER_NT_WORKSTATION;
        basic->MachineRole = server ? DsRole_RoleStandaloneServer : DsRole_RoleStandaloneWorkstation;
        basic->DomainNameFlat = reinterpret_cast<LPWSTR>(basic + 1);
        std::memcpy(basic->DomainNameFlat, kWorkgroup, sizeof kWorkgroup);
        break;
    }
    case DsRoleUpgradeStatus:
        if (NetApiBufferAllocate(sizeof(DSROLE_UPGRADE_STATUS_INFO), &block) != NERR_Success)
            return ERROR_NOT_ENOUGH_MEMORY;
        break;
    case DsRoleOperationState:
        if (NetApiBufferAllocate(sizeof(DSROLE_OPERATION_STATE_INFO), &block) != NERR_Success)
            return ERROR_NOT_ENOUGH_MEMORY;
        static_cast<DSROLE_OPERATION_STATE_INFO*>(block)->OperationState = DsRoleOperationIdle;
        break;
    default:
        return ERROR_INVALID_PARAMETER;
    }
    *buffer = static_cast<PBYTE>(block);
    return ERROR_SUCCESS;
}

void WINAPI DsRoleFreeMemory(PVOID buffer)
{
    NetApiBufferFree(buffer);
}

// The logged-on user of this workstation (the system's own logon package
// asks for it).
NET_API_STATUS WINAPI NetWkstaUserGetInfo(LPWSTR, DWORD level, LPBYTE* buffer)
{
    if (buffer == nullptr)
        return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    const Machine* machine = TheMachine();
    if (machine == nullptr)
        return ERROR_ACCESS_DENIED;
    const wchar_t* name = machine->user.name;
    const wchar_t* domain = machine->user.domain;
    const wchar_t* workgroup = L"WORKGROUP";
    DWORD read = 0;
    DWORD total = 0;
    switch (level) {
    case 0:
        return Pack<WKSTA_USER_INFO_0>(1, 0, kNoLimit, buffer, &read, &total, nullptr,
            [&](DWORD, WKSTA_USER_INFO_0* record, BYTE* place) {
                return PutText(name, place, record != nullptr ? &record->wkui0_username : nullptr);
            });
    case 1:
        return Pack<WKSTA_USER_INFO_1>(1, 0, kNoLimit, buffer, &read, &total, nullptr,
            [&](DWORD, WKSTA_USER_INFO_1* record, BYTE* place) {
                DWORD size = PutText(name, place, record != nullptr ? &record->wkui1_username : nullptr);
                size += PutText(domain, place != nullptr ? place + size : nullptr,
                                record != nullptr ? &record->wkui1_logon_domain : nullptr);
                size += PutText(workgroup, place != nullptr ? place + size : nullptr,
                                record != nullptr ? &record->wkui1_oth_domains : nullptr);
                size += PutText(machine->computer, place != nullptr ? place + size : nullptr,
                                record != nullptr ? &record->wkui1_logon_server : nullptr);
                return size;
            });
    case 1101:
        return Pack<WKSTA_USER_INFO_1101>(1, 0, kNoLimit, buffer, &read, &total, nullptr,
            [&](DWORD, WKSTA_USER_INFO_1101* record, BYTE* place) {
                return PutText(workgroup, place, record != nullptr ? &record->wkui1101_oth_domains : nullptr);
            });
    default:
        return ERROR_INVALID_LEVEL;
    }
}

}  // extern "C"
