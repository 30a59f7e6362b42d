// Accounts of the simulated machine: its profile (a file in the machine root),
// account names and SIDs, the Net listings, the domain role, the version
// record and the token queries that read the caller's identity.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <winerror.h>

#include "adsi/directory_accounts.h"
#include "win32/logon.h"
#include "win32/security_model.h"
#include "win32/text.h"
#include "win32/text_case.h"
#include "winsim/accounts_control.h"
#include "winsim/directory_control.h"
#include "winsim/logon_credentials.h"
#include "winsim/machine.h"
#include "winsim/machine_security.h"
#include "winsim/thread_control.h"

namespace {

using winsim::sec::Sid;

// Read afresh by ReadMachineAccounts for each query and replaced as a whole by
// WriteMachineAccounts. This code caches no account data, so a change to the profile shows in the
// next call.
constexpr const char* kProfileFile = "accounts.profile";
// The user name recorded in the process token's handle: not a real account.
constexpr const wchar_t* kProcessTokenUser = L"<process token>";
// Followed by the process id: the token of another process.
constexpr const wchar_t* kOtherProcessTokenUser = L"<process token of ";

// --- profile file ---

std::vector<std::wstring> SplitTabs(const std::wstring& line)
{
    // Empty fields are kept and the result holds at least one entry, so fields[0] is valid for any
    // line. "domain", tab, tab, tab gives four fields, three of them empty. That is how a machine
    // without a domain still passes the field count in ParseProfile.
    std::vector<std::wstring> fields;
    std::wstring::size_type start = 0;
    for (;;) {
        const auto tab = line.find(L'\t', start);
        fields.push_back(line.substr(start, tab == std::wstring::npos ? std::wstring::npos : tab - start));
        if (tab == std::wstring::npos)
            return fields;
        start = tab + 1;
    }
}

// Accepts a decimal number that fills the whole field. "12a" stops after two of three characters
// and is refused, and stoul itself throws on an empty field. What it throws derives from
// std::logic_error, the type ParseProfile turns into its bad-line message.
DWORD Number(const std::wstring& text)
{
    size_t used = 0;
    const unsigned long value = std::stoul(text, &used, 10);
    if (used != text.size())
        throw std::invalid_argument("number");
    return static_cast<DWORD>(value);
}

// The account state of a user line: one bit per refusal.
constexpr DWORD kUserDisabled = 1;
constexpr DWORD kUserLockedOut = 2;
constexpr DWORD kUserPasswordMustChange = 4;
constexpr DWORD kUserNetworkLogonDenied = 8;

// Packs the four flags into the last field of a user line; ParseProfile unpacks them with the same
// constants. A user both disabled and locked out is written as 1 | 2 = 3. The bit values are part
// of the file format, so changing one changes the meaning of profiles already written.
DWORD UserState(const winsim::LocalUser& user)
{
    return (user.disabled ? kUserDisabled : 0) | (user.lockedOut ? kUserLockedOut : 0) |
           (user.passwordMustChange ? kUserPasswordMustChange : 0) |
           (user.networkLogonDenied ? kUserNetworkLogonDenied : 0);
}

// Each line is a keyword and tab-separated fields, and the field count is checked along with the
// keyword. Lines may come in any order. Fields of a kind that has no line keep the values a fresh
// MachineAccounts starts with.
winsim::MachineAccounts ParseProfile(std::istream& in)
{
    winsim::MachineAccounts accounts;
    // Users and groups come from the file alone; without the clearing, any that a fresh
    // MachineAccounts holds would mix with those read.
    accounts.users.clear();
    accounts.groups.clear();
    std::string raw;
    int lineNumber = 0;
    while (std::getline(in, raw)) {
        // Counted before blank lines are skipped, so the number in the error is the real position
        // in the file.
        ++lineNumber;
        if (raw.empty())
            continue;
        const auto fields = SplitTabs(winsim::Utf8ToWide(raw));
        const std::wstring& kind = fields[0];
        try {
            if (kind == L"version" && fields.size() == 5) {
                accounts.majorVersion = Number(fields[1]);
                accounts.minorVersion = Number(fields[2]);
                accounts.buildNumber = Number(fields[3]);
                accounts.productType = static_cast<BYTE>(Number(fields[4]));
            } else if (kind == L"computer" && fields.size() == 2) {
                accounts.computerName = fields[1];
            } else if (kind == L"role" && fields.size() == 3) {
                const DWORD role = Number(fields[1]);
                // The number is cast straight to DomainRole, so the range check keeps a value
                // without an enumerator out of the switch statements on the role.
                if (role > 2)
                    throw std::invalid_argument("role");
                accounts.role = static_cast<winsim::DomainRole>(role);
                accounts.readOnlyDc = Number(fields[2]) != 0;
            } else if (kind == L"domain" && fields.size() == 4) {
                accounts.domainName = fields[1];
                accounts.dnsDomainName = fields[2];
                accounts.dcName = fields[3];
            } else if (kind == L"user" && (fields.size() == 3 || fields.size() == 4)) {
                // The state field may be absent: a user line with three fields stands for an
                // account with no refusal set. WriteMachineAccounts writes the four-field form.
                const DWORD state = fields.size() == 4 ? Number(fields[3]) : 0;
                accounts.users.push_back({fields[1], Number(fields[2]), (state & kUserDisabled) != 0,
                                          (state & kUserLockedOut) != 0, (state & kUserPasswordMustChange) != 0,
                                          (state & kUserNetworkLogonDenied) != 0});
            } else if (kind == L"group" && fields.size() >= 3) {
                // The members are whatever follows the RID. With exactly three fields the range
                // from begin() + 3 is empty, which gives a group without members.
                accounts.groups.push_back({fields[1], Number(fields[2]), {fields.begin() + 3, fields.end()}});
            } else if (kind == L"global" && fields.size() >= 2) {
                accounts.globalGroups.push_back({fields[1], {fields.begin() + 2, fields.end()}});
            } else {
                // An unknown keyword and a known keyword with the wrong number of fields both end
                // here, so a damaged line stops the load instead of being dropped silently.
                throw std::invalid_argument("line");
            }
        } catch (const std::logic_error&) {
            // std::logic_error covers both the refusals thrown above and the out_of_range of
            // stoul. Callers see one runtime_error that names the line, and no partly filled
            // profile.
            throw std::runtime_error("accounts profile: bad line " + std::to_string(lineNumber));
        }
    }
    return accounts;
}

// The writing side of SplitTabs. A tab goes before a field whenever the line already has text. The
// first head field is a non-empty keyword, so empty fields after it still get their tab and the
// field count survives the round trip. Tab and line break are the separators, so no field may
// contain them.
std::string JoinLine(std::initializer_list<std::wstring> head, const std::vector<std::wstring>& tail = {})
{
    std::wstring line;
    for (const auto& field : head)
        line += (line.empty() ? L"" : L"\t") + field;
    for (const auto& field : tail)
        line += L"\t" + field;
    return winsim::WideToUtf8(line) + "\n";
}

// --- accounts and their SIDs ---

struct Account {
    // Empty for Everyone and for group members that could not be resolved; FullName then returns
    // the bare name without a backslash.
    std::wstring domain;
    std::wstring name;
    Sid sid;
    SID_NAME_USE use;
};

// Used for account, group, computer and domain names alike, so two spellings that differ in case
// are one account here. Passwords do not go through it: CheckLocalLogon compares them exactly.
bool SameText(const std::wstring& a, const std::wstring& b)
{
    return winsim::EqualsNoCase(a, b);
}

struct BuiltinGroup {
    const wchar_t* name;
    DWORD rid;
};
// A profile group with one of these names gets its SID from this table under S-1-5-32, whatever
// RID its profile line carries. The table creates no groups: a name listed here but absent from
// the profile does not resolve.
const BuiltinGroup kBuiltinGroups[] = {
    {L"Administrators", 544},      {L"Users", 545},           {L"Guests", 546},
    {L"Power Users", 547},         {L"Backup Operators", 551}, {L"Remote Desktop Users", 555},
};

// Appends the RID to the machine's own SID, so RID 500 gives the machine SID followed by -500. On
// a domain controller the same base serves the domain's accounts.
Sid MachineRelative(DWORD rid)
{
    Sid sid = *winsim::sec::ParseSidText(winsim::MachineSid());
    sid.subAuthorities.push_back(rid);
    return sid;
}

// The account domain: the domain itself on a domain controller (its local
// accounts are the domain's), else the computer.
std::wstring AccountDomain(const winsim::MachineAccounts& machine)
{
    return machine.role == winsim::DomainRole::DomainController ? machine.domainName : machine.computerName;
}

// Builds the full list of names and SIDs on each call; FindByName and FindBySid return the first
// match in it. The order therefore decides ties: an unqualified "SYSTEM" finds the NT AUTHORITY
// entry before a profile user of that name, and users come before groups.
std::vector<Account> AllAccounts(const winsim::MachineAccounts& machine)
{
    std::vector<Account> accounts = {
        {L"NT AUTHORITY", L"SYSTEM", Sid::Make(5, {18}), SidTypeWellKnownGroup},
        {L"NT AUTHORITY", L"LOCAL SERVICE", Sid::Make(5, {19}), SidTypeWellKnownGroup},
        {L"NT AUTHORITY", L"NETWORK SERVICE", Sid::Make(5, {20}), SidTypeWellKnownGroup},
        {L"NT AUTHORITY", L"Authenticated Users", Sid::Make(5, {11}), SidTypeWellKnownGroup},
        {L"NT AUTHORITY", L"INTERACTIVE", Sid::Make(5, {4}), SidTypeWellKnownGroup},
        {L"", L"Everyone", Sid::Make(1, {0}), SidTypeWellKnownGroup},
    };
    const std::wstring domain = AccountDomain(machine);
    for (const auto& user : machine.users)
        accounts.push_back({domain, user.name, MachineRelative(user.rid), SidTypeUser});
    for (const auto& group : machine.groups) {
        // A name from the built-in table goes under BUILTIN with a fixed SID: Administrators
        // becomes S-1-5-32-544. Other local groups belong to the account domain and use the RID of
        // their profile line. Both count as aliases.
        auto builtin = std::find_if(std::begin(kBuiltinGroups), std::end(kBuiltinGroups),
                                    [&](const BuiltinGroup& b) { return SameText(b.name, group.name); });
        if (builtin != std::end(kBuiltinGroups))
            accounts.push_back({L"BUILTIN", group.name, Sid::Make(5, {32, builtin->rid}), SidTypeAlias});
        else
            accounts.push_back({domain, group.name, MachineRelative(group.rid), SidTypeAlias});
    }
    if (machine.role == winsim::DomainRole::DomainController) {
        // Global groups have no RID in the profile and get one by position: the first is 1100, the
        // second 1101. Inserting, removing or reordering "global" lines thus changes the SIDs of
        // the groups after that place. Outside a domain controller these groups are not resolvable
        // accounts at all.
        DWORD rid = 1100;
        for (const auto& group : machine.globalGroups)
            accounts.push_back({machine.domainName, group.name, MachineRelative(rid++), SidTypeGroup});
    }
    return accounts;
}

// Takes "name" or "DOMAIN\name". Without a backslash the domain is not looked at and the first
// name match wins. With one, both parts must match, so "BUILTIN\Users" finds the built-in group
// while "Users" under the computer's name does not.
std::optional<Account> FindByName(const winsim::MachineAccounts& machine, const std::wstring& text)
{
    const auto slash = text.find(L'\\');
    const std::wstring domain = slash == std::wstring::npos ? std::wstring() : text.substr(0, slash);
    const std::wstring name = slash == std::wstring::npos ? text : text.substr(slash + 1);
    for (auto& account : AllAccounts(machine))
        if (SameText(account.name, name) && (slash == std::wstring::npos || SameText(account.domain, domain)))
            return account;
    return std::nullopt;
}

// A name that a domain controller's profile does not hold, from the
// domain's directory when the machine knows where to ask (its DNS server).
// Empty with `error` left as it is for a name the directory does not hold
// either, or with the error of a directory that cannot be reached.
std::optional<Account> FindInDirectory(const winsim::MachineAccounts& machine, const std::wstring& text,
                                       DWORD& error)
{
    // The directory is asked only by a domain controller that has a DNS domain name and a DNS
    // server set. Otherwise the result is empty and `error` untouched, so the caller reports its
    // own default.
    if (machine.role != winsim::DomainRole::DomainController || machine.dnsDomainName.empty() ||
        winsim::GetDnsServer().empty())
        return std::nullopt;
    const auto slash = text.find(L'\\');
    // A qualified name goes on only if its prefix is this domain, in the NetBIOS or the DNS form.
    // A name from another domain must not be answered with a same-named account of this one.
    if (slash != std::wstring::npos && !SameText(text.substr(0, slash), machine.domainName) &&
        !SameText(text.substr(0, slash), machine.dnsDomainName))
        return std::nullopt;
    const std::wstring name = slash == std::wstring::npos ? text : text.substr(slash + 1);
    winsim::adsi::DirectoryAccount found;
    if (const DWORD failure = winsim::adsi::LookupDirectoryAccount(machine.dnsDomainName, name, found);
        failure != ERROR_SUCCESS) {
        error = failure;
        return std::nullopt;
    }
    // An account that was not found and one whose SID bytes do not parse end the same way: empty,
    // with `error` unchanged, which LookupAccountNameW reports as ERROR_NONE_MAPPED.
    const auto sid = found.found ? winsim::sec::ReadSid(found.sid.data(), found.sid.size()) : std::nullopt;
    if (!sid)
        return std::nullopt;
    // A group is tested before a computer, and a domain-local group is reported as an alias, the
    // same type the profile's local groups have. What is neither group nor computer counts as a
    // user.
    SID_NAME_USE use = SidTypeUser;
    if (found.group)
        use = found.domainLocal ? SidTypeAlias : SidTypeGroup;
    else if (found.computer)
        use = SidTypeComputer;
    // The name is returned as the caller spelled it, without its prefix, and the domain in its
    // NetBIOS form even if the query used the DNS name.
    return Account{machine.domainName, name, *sid, use};
}

std::optional<Account> FindBySid(const winsim::MachineAccounts& machine, const Sid& sid)
{
    for (auto& account : AllAccounts(machine))
        if (account.sid == sid)
            return account;
    return std::nullopt;
}

std::wstring FullName(const Account& account)
{
    return account.domain.empty() ? account.name : account.domain + L"\\" + account.name;
}

// A group member as the Net calls report it.
Account ResolveMember(const winsim::MachineAccounts& machine, const std::wstring& member)
{
    // Three steps, in this order: a name the profile knows, then text that is a SID, then a
    // placeholder. No member is dropped, so the number of records matches the number of entries in
    // the group's profile line.
    if (auto account = FindByName(machine, member))
        return *account;
    // A member may be stored as SID text, which has to start with a capital S. A SID that belongs
    // to a profile account comes back with that account's name and type; a foreign one keeps its
    // text as the name and is marked SidTypeUnknown.
    if (auto sid = winsim::sec::ParseSidText(member); sid && member.size() > 2 && member[0] == L'S') {
        if (auto account = FindBySid(machine, *sid))
            return *account;
        return {L"", member, *sid, SidTypeUnknown};
    }
    // Unresolvable members share the null SID S-1-0-0 and the type SidTypeInvalid, so their SID
    // does not tell them apart; their name does.
    return {L"", member, Sid::Make(0, {0}), SidTypeInvalid};
}

// --- Net buffers ---

// One block: the fixed records first, their strings and SIDs after them.
class NetBlock {
public:
    // Use runs in a fixed order: Reserve for each string and SID, Allocate once, then Text and
    // SidCopy for the same items. Nothing checks the space at write time, so an item written
    // without a matching Reserve would run past the block. The class does not free the block: the
    // pointer passes to the caller, who releases it with one LocalFree.
    explicit NetBlock(size_t fixedBytes) : fixed_(fixedBytes) {}
    // Rounds up to a multiple of eight just as Take does, so the sum of reservations covers the
    // writes. A text of 12 bytes counts as (12 + 7) & ~7 = 16.
    void Reserve(size_t bytes) { extra_ += (bytes + 7) & ~size_t{7}; }
    bool Allocate()
    {
        // LPTR zeroes the block, so record fields that are not filled in read as null or 0. The
        // eight spare bytes also cover rounding when one Reserve stands for two texts: for two of
        // 10 bytes it books 24, while the second starts at 16 and ends at 26.
        block_ = static_cast<BYTE*>(::LocalAlloc(LPTR, fixed_ + extra_ + 8));
        next_ = block_ + fixed_;
        return block_ != nullptr;
    }
    BYTE* Fixed() { return block_; }
    LPWSTR Text(const std::wstring& text)
    {
        auto* target = reinterpret_cast<LPWSTR>(Take((text.size() + 1) * sizeof(wchar_t)));
        std::copy(text.begin(), text.end(), target);
        target[text.size()] = L'\0';
        return target;
    }
    PSID SidCopy(const Sid& sid)
    {
        BYTE* target = Take(sid.BinarySize());
        sid.WriteBinary(target);
        return target;
    }

private:
    // Hands out the next free piece and moves on by the rounded size, which keeps the following
    // SID or string on an eight-byte step from the end of the fixed part.
    BYTE* Take(size_t bytes)
    {
        BYTE* result = next_;
        next_ += (bytes + 7) & ~size_t{7};
        return result;
    }
    size_t fixed_;
    size_t extra_ = 0;
    BYTE* block_ = nullptr;
    BYTE* next_ = nullptr;
};

struct NetControls {
    std::mutex lock;
    // Records per page; 0 means no limit.
    DWORD pageSize = 0;
    bool failArmed = false;
    // Listing calls that still succeed before the armed failure strikes.
    DWORD failAfter = 0;
    DWORD failStatus = 0;
};

NetControls& Controls()
{
    // Created at first use and never deleted, so it stays valid for a call made while static
    // objects are being destroyed at exit.
    static NetControls* controls = new NetControls;
    return *controls;
}

// Whether this listing call is the one armed to fail.
std::optional<DWORD> TakeNetFault()
{
    // Counts down under the lock, so that concurrent listings each use up one step. With failAfter
    // 2, two calls pass, the third returns the status and disarms the fault, and the fourth works
    // again.
    NetControls& controls = Controls();
    std::lock_guard lock(controls.lock);
    if (!controls.failArmed)
        return std::nullopt;
    if (controls.failAfter > 0) {
        --controls.failAfter;
        return std::nullopt;
    }
    controls.failArmed = false;
    return controls.failStatus;
}

DWORD PageSize()
{
    NetControls& controls = Controls();
    std::lock_guard lock(controls.lock);
    return controls.pageSize;
}

// A null or empty server name means the local machine. Otherwise the name may carry two leading
// backslashes, so "\\PC1" and "pc1" both match a computer called PC1. The DNS form of the name
// does not match.
bool IsThisComputer(LPCWSTR server, const winsim::MachineAccounts& machine)
{
    if (server == nullptr || *server == L'\0')
        return true;
    std::wstring name = server;
    if (name.rfind(L"\\\\", 0) == 0)
        name = name.substr(2);
    return SameText(name, machine.computerName);
}

// Hands out the page of `items` that starts at *resume; Fill writes one record.
template <class Record, class Item, class Fill>
NET_API_STATUS ListPage(const std::vector<Item>& items, LPBYTE* buffer, LPDWORD entriesRead, LPDWORD totalEntries,
                        PDWORD_PTR resume, Fill fill)
{
    // Checked before anything is allocated or any count written, so an armed failure leaves the
    // resume handle where it was and the caller can repeat the same page.
    if (auto fault = TakeNetFault())
        return *fault;
    // The resume handle is a plain index into `items`. The list is rebuilt from the profile on
    // each call, so the index fits only while the profile keeps its order between pages.
    const size_t first = resume != nullptr ? static_cast<size_t>(*resume) : 0;
    const DWORD page = PageSize();
    // An index at or past the end gives an empty page instead of wrapping around in the
    // subtraction.
    size_t count = first < items.size() ? items.size() - first : 0;
    // Paging needs a resume handle: a caller that passes none could not ask for the rest, so it
    // gets the whole list whatever the page size. With 5 items and a page size of 2, the calls
    // return 2, 2 and 1 records.
    if (page != 0 && resume != nullptr)
        count = std::min<size_t>(count, page);
    // Space for at least one record, so an empty page also returns a real block that the caller
    // can free.
    NetBlock block(sizeof(Record) * std::max<size_t>(count, 1));
    // Fill runs twice over the same items. With a null record it only reserves space; after
    // Allocate it writes the strings and SIDs and sets the record's pointers. Both passes must
    // cover the same data, or the block comes out too small.
    for (size_t i = first; i < first + count; ++i)
        fill(block, items[i], nullptr);
    if (!block.Allocate())
        return ERROR_NOT_ENOUGH_MEMORY;
    auto* records = reinterpret_cast<Record*>(block.Fixed());
    for (size_t i = 0; i < count; ++i)
        fill(block, items[first + i], &records[i]);
    *buffer = block.Fixed();
    *entriesRead = static_cast<DWORD>(count);
    *totalEntries = static_cast<DWORD>(items.size() - std::min(first, items.size()));
    // Advanced only after the page is complete, to the index of the first item not yet returned.
    // The total set above counts from the start of this page to the end of the list: with 5 items
    // and a resume index of 2 it is 3.
    if (resume != nullptr)
        *resume = first + count;
    return first + count < items.size() ? ERROR_MORE_DATA : NERR_Success;
}

// The result points into `machine`, so it is valid as long as the caller's copy of the profile
// lives. A null name matches nothing and ends as an unknown group.
const winsim::LocalGroup* FindLocalGroup(const winsim::MachineAccounts& machine, LPCWSTR name)
{
    for (const auto& group : machine.groups)
        if (name != nullptr && SameText(group.name, name))
            return &group;
    return nullptr;
}

// --- tokens ---

struct TokenView {
    // True only for the token of the current process; AdjustTokenPrivileges uses it to choose
    // where changed privileges are stored.
    bool process = false;
    std::wstring user;  // the impersonated user's name
    winsim::TokenIdentity identity;
};

// The identity behind a token handle. A token that the thread does not
// impersonate right now is read by impersonating it for a moment.
std::optional<TokenView> ViewToken(HANDLE token)
{
    // Tokens are told apart by the user name recorded for the handle. An empty name means the
    // handle is no token, which the callers report as ERROR_INVALID_HANDLE.
    const std::wstring user = winsim::TokenUserName(token);
    if (user.empty())
        return std::nullopt;
    TokenView view;
    view.user = user;
    if (user == kProcessTokenUser) {
        view.process = true;
        view.identity = winsim::ProcessIdentity();
        return view;
    }
    const std::wstring other = kOtherProcessTokenUser;
    if (user.rfind(other, 0) == 0) {
        // OpenProcessToken appends the process id in decimal to the marker, so a name ending in
        // "of 42" leads to the identity recorded for process 42.
        view.identity = winsim::IdentityOfProcess(static_cast<DWORD>(std::wcstoul(user.c_str() + other.size(), nullptr, 10)));
        return view;
    }
    // The token's user is the one the thread acts as already, so the caller's identity is the
    // answer and no switch is needed.
    if (winsim::ImpersonatedUser() == user) {
        view.identity = winsim::CallerIdentity();
        return view;
    }
    // Reading the identity must leave the thread as it was. The token in force is opened first and
    // put back after the read, or the thread reverts to itself if it had none. The last error is
    // saved because these calls, such as OpenThreadToken on a thread without a token, may change
    // it.
    const DWORD saved = ::GetLastError();
    HANDLE previous = nullptr;
    const BOOL hadToken = ::OpenThreadToken(::GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &previous);
    ::ImpersonateLoggedOnUser(token);
    view.identity = winsim::CallerIdentity();
    if (hadToken) {
        ::ImpersonateLoggedOnUser(previous);
        ::CloseHandle(previous);
    } else {
        ::RevertToSelf();
    }
    ::SetLastError(saved);
    return view;
}

struct PrivilegeName {
    const wchar_t* name;
    DWORD luid;
};
// Fixed pairs of name and LUID low part, used in both directions: names become LUIDs in
// LookupPrivilegeValueW and GetTokenInformation, and LUIDs become names in AdjustTokenPrivileges.
// A privilege missing here cannot be looked up, listed or enabled.
const PrivilegeName kPrivileges[] = {
    {L"SeCreateTokenPrivilege", 2},    {L"SeLockMemoryPrivilege", 4},     {L"SeSecurityPrivilege", 8},
    {L"SeTakeOwnershipPrivilege", 9},  {L"SeLoadDriverPrivilege", 10},    {L"SeBackupPrivilege", 17},
    {L"SeRestorePrivilege", 18},       {L"SeShutdownPrivilege", 19},      {L"SeDebugPrivilege", 20},
    {L"SeChangeNotifyPrivilege", 23},  {L"SeImpersonatePrivilege", 29},
};

const PrivilegeName* FindPrivilege(const std::wstring& name)
{
    for (const auto& privilege : kPrivileges)
        if (SameText(privilege.name, name))
            return &privilege;
    return nullptr;
}

const PrivilegeName* FindPrivilege(const LUID& luid)
{
    // The table holds low parts only, so a LUID with a non-zero high part is never a known
    // privilege.
    for (const auto& privilege : kPrivileges)
        if (luid.HighPart == 0 && privilege.luid == luid.LowPart)
            return &privilege;
    return nullptr;
}

bool Contains(const std::vector<std::wstring>& list, const std::wstring& name)
{
    return std::any_of(list.begin(), list.end(), [&](const std::wstring& item) { return SameText(item, name); });
}

// Sets the last error and yields FALSE, so that a refusing API call can set its reason and return
// in one statement.
BOOL Fail(DWORD error)
{
    ::SetLastError(error);
    return FALSE;
}

// Copies a text into a caller's buffer of `size` characters.
bool PutText(const std::wstring& text, LPWSTR buffer, LPDWORD size)
{
    // The size must be strictly greater than the text length, as the terminator needs a place:
    // "USERS" needs 6. *size is read but not changed; callers set it, because they report
    // different counts for success and failure.
    const bool fits = buffer != nullptr && *size > text.size();
    if (fits) {
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = L'\0';
    }
    return fits;
}

}  // namespace

// --- profile ---

winsim::MachineAccounts winsim::DefaultAccounts()
{
    MachineAccounts accounts;
    // The state flags are left out and keep their defaults. Guest exists with its group, but Users
    // has no members, so neither account is reported as a member of it.
    accounts.users = {{L"Administrator", DOMAIN_USER_RID_ADMIN}, {L"Guest", DOMAIN_USER_RID_GUEST}};
    accounts.groups = {{L"Administrators", 544, {L"Administrator"}},
                       {L"Users", 545, {}},
                       {L"Guests", 546, {L"Guest"}}};
    return accounts;
}

// The keywords and field counts must stay in step with ParseProfile, which refuses a line it does
// not expect. The whole text is built before the file is replaced, and a failed replacement is
// thrown as runtime_error so that a lost change is noticed.
void winsim::WriteMachineAccounts(const MachineAccounts& accounts)
{
    std::string text;
    text += JoinLine({L"version", std::to_wstring(accounts.majorVersion), std::to_wstring(accounts.minorVersion),
                      std::to_wstring(accounts.buildNumber), std::to_wstring(accounts.productType)});
    text += JoinLine({L"computer", accounts.computerName});
    text += JoinLine({L"role", std::to_wstring(static_cast<int>(accounts.role)), accounts.readOnlyDc ? L"1" : L"0"});
    text += JoinLine({L"domain", accounts.domainName, accounts.dnsDomainName, accounts.dcName});
    for (const auto& user : accounts.users)
        text += JoinLine({L"user", user.name, std::to_wstring(user.rid), std::to_wstring(UserState(user))});
    for (const auto& group : accounts.groups)
        text += JoinLine({L"group", group.name, std::to_wstring(group.rid)}, group.members);
    for (const auto& group : accounts.globalGroups)
        text += JoinLine({L"global", group.name}, group.users);
    if (!ReplaceMachineFile(kProfileFile, text))
        throw std::runtime_error("cannot write " + MachinePath(kProfileFile));
}

winsim::MachineAccounts winsim::ReadMachineAccounts()
{
    std::ifstream in(MachinePath(kProfileFile), std::ios::binary);
    // A profile that cannot be opened means a machine with the default accounts. One that exists
    // but has a bad line makes ParseProfile throw instead, so damage is not hidden behind the
    // defaults.
    if (!in)
        return DefaultAccounts();
    return ParseProfile(in);
}

// Takes effect for the listing calls that pass a resume handle; 0 returns to unlimited pages.
void winsim::SetNetPageSize(DWORD entries)
{
    NetControls& controls = Controls();
    std::lock_guard lock(controls.lock);
    controls.pageSize = entries;
}

// Arms a single failure: 0 makes the very next listing fail. A second call replaces a fault still
// waiting, since there is one slot for the process.
void winsim::FailNetListingAfter(DWORD successfulCalls, DWORD status)
{
    NetControls& controls = Controls();
    std::lock_guard lock(controls.lock);
    controls.failArmed = true;
    controls.failAfter = successfulCalls;
    controls.failStatus = status;
}

// The counter and status may keep old values: they are read only while a fault is armed, and
// arming sets both.
void winsim::ResetNetControls()
{
    NetControls& controls = Controls();
    std::lock_guard lock(controls.lock);
    controls.pageSize = 0;
    controls.failArmed = false;
}

// --- tokens ---

BOOL WINAPI OpenProcessToken(HANDLE process, DWORD, PHANDLE tokenHandle)
{
    if (tokenHandle == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    // The pseudo handle of the current process is recognised first and needs no process id. A real
    // handle to the same process is caught below by its id and gets the same marker, so both give
    // the process identity.
    if (process == ::GetCurrentProcess()) {
        *tokenHandle = winsim::CreateTestToken(kProcessTokenUser);
        return TRUE;
    }
    // Another process's handle from OpenProcess (or a child's): its token
    // stands for the account recorded for it.
    const DWORD saved = ::GetLastError();
    const DWORD id = ::GetProcessId(process);
    // GetProcessId returns 0 for a handle it cannot use. Past this test the earlier last error is
    // restored, so a successful open leaves it as the caller had it.
    if (id == 0)
        return Fail(ERROR_INVALID_HANDLE);
    ::SetLastError(saved);
    *tokenHandle = winsim::CreateTestToken(id == ::GetCurrentProcessId() ? std::wstring(kProcessTokenUser)
                                                                          : kOtherProcessTokenUser + std::to_wstring(id));
    return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information,
                                DWORD informationLength, PDWORD returnLength)
{
    // Works in two passes. The first switch collects the SIDs and the size of the fixed record,
    // the second fills the caller's buffer. In between, the needed size is reported, so a caller
    // can ask with a null buffer, allocate and call again.
    if (returnLength == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    const auto view = ViewToken(token);
    if (!view)
        return Fail(ERROR_INVALID_HANDLE);
    const winsim::TokenIdentity& identity = view->identity;
    std::vector<Sid> sids;
    size_t fixed = 0;
    switch (informationClass) {
    case TokenUser:
        // A user SID that does not parse is shown as the null SID S-1-0-0 instead of failing the
        // query.
        sids.push_back(winsim::sec::ParseSidText(identity.user).value_or(Sid::Make(0, {0})));
        fixed = sizeof(TOKEN_USER);
        break;
    case TokenGroups:
        // Groups whose text does not parse are left out before the size is computed, so the size,
        // GroupCount and the SIDs written later agree.
        for (const auto& group : identity.groups)
            if (auto sid = winsim::sec::ParseSidText(group))
                sids.push_back(*sid);
        fixed = offsetof(TOKEN_GROUPS, Groups) + sizeof(SID_AND_ATTRIBUTES) * std::max<size_t>(sids.size(), 1);
        break;
    case TokenPrivileges:
        // Sized by the names the identity holds. The second pass may write fewer, as it skips
        // names missing from kPrivileges, so the entries fit in any case.
        fixed = offsetof(TOKEN_PRIVILEGES, Privileges) +
                sizeof(LUID_AND_ATTRIBUTES) * std::max<size_t>(identity.privileges.size(), 1);
        break;
    case TokenElevation:
        fixed = sizeof(TOKEN_ELEVATION);
        break;
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    size_t needed = (fixed + 7) & ~size_t{7};
    // The SIDs are packed behind the fixed record. For TokenUser with a 16-byte TOKEN_USER and the
    // 12-byte SID S-1-5-18, the needed size is 28.
    for (const auto& sid : sids)
        needed += sid.BinarySize();
    *returnLength = static_cast<DWORD>(needed);
    if (information == nullptr || informationLength < needed)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memset(information, 0, needed);
    BYTE* base = static_cast<BYTE*>(information);
    BYTE* next = base + ((fixed + 7) & ~size_t{7});
    // Writes a SID at the next free position and returns its address for the record. The pointers
    // in the record therefore point into the caller's own buffer and become invalid if that buffer
    // is moved or freed.
    auto place = [&](const Sid& sid) {
        sid.WriteBinary(next);
        PSID placed = next;
        next += sid.BinarySize();
        return placed;
    };
    switch (informationClass) {
    case TokenUser:
        static_cast<PTOKEN_USER>(information)->User.Sid = place(sids[0]);
        break;
    case TokenGroups: {
        auto* groups = static_cast<PTOKEN_GROUPS>(information);
        groups->GroupCount = static_cast<DWORD>(sids.size());
        for (size_t i = 0; i < sids.size(); ++i) {
            groups->Groups[i].Sid = place(sids[i]);
            groups->Groups[i].Attributes = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
        }
        break;
    }
    case TokenPrivileges: {
        auto* privileges = static_cast<PTOKEN_PRIVILEGES>(information);
        DWORD count = 0;
        for (const auto& name : identity.privileges)
            if (const PrivilegeName* known = FindPrivilege(name)) {
                privileges->Privileges[count].Luid = LUID{known->luid, 0};
                privileges->Privileges[count].Attributes =
                    Contains(identity.enabledPrivileges, name) ? SE_PRIVILEGE_ENABLED : 0;
                ++count;
            }
        privileges->PrivilegeCount = count;
        break;
    }
    case TokenElevation:
        // Elevation is not stored anywhere: a token counts as elevated when its identity holds the
        // Administrators SID.
        static_cast<PTOKEN_ELEVATION>(information)->TokenIsElevated =
            winsim::sec::HoldsSid(identity, winsim::sec::AdministratorsSid()) ? 1 : 0;
        break;
    default:
        break;
    }
    return TRUE;
}

BOOL WINAPI CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember)
{
    if (isMember == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    // IsValidSid must come before GetLengthSid, which gives no defined result for an invalid SID.
    const auto wanted = sid != nullptr && ::IsValidSid(sid) ? winsim::sec::ReadSid(sid, ::GetLengthSid(sid))
                                                             : std::nullopt;
    if (!wanted)
        return Fail(ERROR_INVALID_SID);
    winsim::TokenIdentity identity;
    // A null token asks about the caller itself: the thread's current identity is used, without
    // opening or switching a token.
    if (token == nullptr) {
        identity = winsim::CallerIdentity();
    } else {
        const auto view = ViewToken(token);
        if (!view)
            return Fail(ERROR_INVALID_HANDLE);
        identity = view->identity;
    }
    *isMember = winsim::sec::HoldsSid(identity, *wanted) ? TRUE : FALSE;
    return TRUE;
}

BOOL WINAPI LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid)
{
    if (name == nullptr || luid == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    // Any non-empty system name is refused as unreachable, even this computer's own name. The
    // other lookups accept that name through IsThisComputer.
    if (systemName != nullptr && *systemName != L'\0')
        return Fail(RPC_S_SERVER_UNAVAILABLE);
    const PrivilegeName* known = FindPrivilege(name);
    if (known == nullptr)
        return Fail(ERROR_NO_SUCH_PRIVILEGE);
    *luid = LUID{known->luid, 0};
    return TRUE;
}

BOOL WINAPI AdjustTokenPrivileges(HANDLE token, BOOL disableAllPrivileges, PTOKEN_PRIVILEGES newState, DWORD,
                                  PTOKEN_PRIVILEGES previousState, PDWORD)
{
    auto view = ViewToken(token);
    if (!view)
        return Fail(ERROR_INVALID_HANDLE);
    // The previous state is not supported: asking for it fails before anything changes, so a
    // caller does not rely on a record that was never filled.
    if (previousState != nullptr || (!disableAllPrivileges && newState == nullptr))
        return Fail(ERROR_INVALID_PARAMETER);
    winsim::TokenIdentity& identity = view->identity;
    bool allAssigned = true;
    if (disableAllPrivileges) {
        identity.enabledPrivileges.clear();
    } else {
        for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
            const PrivilegeName* known = FindPrivilege(newState->Privileges[i].Luid);
            // An entry can switch only a privilege the token already holds. An unknown or unheld
            // one is skipped and the others are still applied; the call then returns TRUE with
            // ERROR_NOT_ALL_ASSIGNED. Callers therefore have to read the last error as well as the
            // result.
            if (known == nullptr || !Contains(identity.privileges, known->name)) {
                allAssigned = false;
                continue;
            }
            auto& enabled = identity.enabledPrivileges;
            // The name is removed first in either case and added back only if the entry enables
            // it. That keeps it in the list at most once, and an entry without
            // SE_PRIVILEGE_ENABLED simply disables it.
            enabled.erase(std::remove_if(enabled.begin(), enabled.end(),
                                         [&](const std::wstring& item) { return SameText(item, known->name); }),
                          enabled.end());
            if ((newState->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0)
                enabled.push_back(known->name);
        }
    }
    // The changes so far were made to the copy inside `view`. They take effect here, for the whole
    // process or under the name of the token's user.
    if (view->process)
        winsim::SetProcessIdentity(identity);
    else
        winsim::SetImpersonationIdentity(view->user, identity);
    ::SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

// --- account names and SIDs ---

BOOL WINAPI LookupAccountNameW(LPCWSTR systemName, LPCWSTR accountName, PSID sid, LPDWORD sidSize,
                               LPWSTR referencedDomainName, LPDWORD referencedDomainNameSize, PSID_NAME_USE use)
{
    if (accountName == nullptr || sidSize == nullptr || referencedDomainNameSize == nullptr || use == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    const winsim::MachineAccounts machine = winsim::ReadMachineAccounts();
    if (!IsThisComputer(systemName, machine))
        return Fail(RPC_S_SERVER_UNAVAILABLE);
    // The profile is asked before the directory, so a local entry wins over a directory account of
    // the same name and needs no network. `error` starts as ERROR_NONE_MAPPED and changes only if
    // the directory could not be asked.
    auto account = FindByName(machine, accountName);
    if (!account) {
        DWORD error = ERROR_NONE_MAPPED;
        account = FindInDirectory(machine, accountName, error);
        if (!account)
            return Fail(error);
    }
    const DWORD sidBytes = static_cast<DWORD>(account->sid.BinarySize());
    const DWORD domainChars = static_cast<DWORD>(account->domain.size() + 1);
    // Both buffers are checked together and both needed sizes are reported, so one failed call
    // tells the caller all it must allocate. Nothing is written to either buffer before both fit.
    if (sid == nullptr || *sidSize < sidBytes || referencedDomainName == nullptr ||
        *referencedDomainNameSize < domainChars) {
        *sidSize = sidBytes;
        *referencedDomainNameSize = domainChars;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    account->sid.WriteBinary(static_cast<BYTE*>(sid));
    // The result can be ignored, as the size was checked above. On success the domain length is
    // reported without the terminator: BUILTIN needs room for 8 characters and comes back as 7.
    PutText(account->domain, referencedDomainName, referencedDomainNameSize);
    *sidSize = sidBytes;
    *referencedDomainNameSize = domainChars - 1;
    *use = account->use;
    return TRUE;
}

BOOL WINAPI LookupAccountSidW(LPCWSTR systemName, PSID sid, LPWSTR name, LPDWORD nameSize, LPWSTR domainName,
                              LPDWORD domainNameSize, PSID_NAME_USE use)
{
    if (nameSize == nullptr || domainNameSize == nullptr || use == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    const auto wanted = sid != nullptr && ::IsValidSid(sid) ? winsim::sec::ReadSid(sid, ::GetLengthSid(sid))
                                                             : std::nullopt;
    if (!wanted)
        return Fail(ERROR_INVALID_SID);
    const winsim::MachineAccounts machine = winsim::ReadMachineAccounts();
    if (!IsThisComputer(systemName, machine))
        return Fail(RPC_S_SERVER_UNAVAILABLE);
    // Only the profile is searched here. The SID of an account that LookupAccountNameW found
    // through the directory does not map back to its name.
    const auto account = FindBySid(machine, *wanted);
    if (!account)
        return Fail(ERROR_NONE_MAPPED);
    const DWORD nameChars = static_cast<DWORD>(account->name.size() + 1);
    const DWORD domainChars = static_cast<DWORD>(account->domain.size() + 1);
    // The two texts are treated as one request: if either buffer is missing or short, both needed
    // sizes, terminators included, are returned. The lengths reported on success leave the
    // terminator out.
    if (name == nullptr || *nameSize < nameChars || domainName == nullptr || *domainNameSize < domainChars) {
        *nameSize = nameChars;
        *domainNameSize = domainChars;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    PutText(account->name, name, nameSize);
    PutText(account->domain, domainName, domainNameSize);
    *nameSize = nameChars - 1;
    *domainNameSize = domainChars - 1;
    *use = account->use;
    return TRUE;
}

// --- version and computer names ---

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA versionInformation)
{
    if (versionInformation == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    const DWORD size = versionInformation->dwOSVersionInfoSize;
    // The size set by the caller tells which of the two records it passed; any other value is
    // refused before the memory is touched.
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    const winsim::MachineAccounts machine = winsim::ReadMachineAccounts();
    // `size` was copied beforehand because the clearing wipes the field it came from; the next
    // line puts it back.
    std::memset(versionInformation, 0, size);
    versionInformation->dwOSVersionInfoSize = size;
    versionInformation->dwMajorVersion = machine.majorVersion;
    versionInformation->dwMinorVersion = machine.minorVersion;
    versionInformation->dwBuildNumber = machine.buildNumber;
    versionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
    // Only the longer record has room for the product type, so the shorter one must not be written
    // that far.
    if (size == sizeof(OSVERSIONINFOEXA))
        reinterpret_cast<LPOSVERSIONINFOEXA>(versionInformation)->wProductType = machine.productType;
    return TRUE;
}

BOOL WINAPI GetComputerNameExW(COMPUTER_NAME_FORMAT nameType, LPWSTR buffer, LPDWORD size)
{
    if (size == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    const winsim::MachineAccounts machine = winsim::ReadMachineAccounts();
    std::wstring text;
    switch (nameType) {
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS:
        text = machine.computerName;
        // The NetBIOS form is reported in capitals, while the DNS host name keeps the spelling of
        // the profile.
        text = winsim::Upper(text);
        break;
    case ComputerNameDnsHostname:
    case ComputerNamePhysicalDnsHostname:
        text = machine.computerName;
        break;
    case ComputerNameDnsDomain:
    case ComputerNamePhysicalDnsDomain:
        text = machine.dnsDomainName;
        break;
    case ComputerNameDnsFullyQualified:
    case ComputerNamePhysicalDnsFullyQualified:
        // PC1 in the domain lab.test gives "PC1.lab.test"; without a DNS domain name the bare
        // computer name is returned, with no trailing dot.
        text = machine.dnsDomainName.empty() ? machine.computerName
                                             : machine.computerName + L"." + machine.dnsDomainName;
        break;
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // On failure *size receives the length with the terminator, on success without it. The refusal
    // is ERROR_MORE_DATA, not the ERROR_INSUFFICIENT_BUFFER that the account lookups use.
    if (!PutText(text, buffer, size)) {
        *size = static_cast<DWORD>(text.size() + 1);
        return Fail(ERROR_MORE_DATA);
    }
    *size = static_cast<DWORD>(text.size());
    return TRUE;
}

// --- the Net API ---

NET_API_STATUS WINAPI NetApiBufferFree(LPVOID buffer)
{
    ::LocalFree(buffer);
    return NERR_Success;
}

NET_API_STATUS WINAPI NetGetDCName(LPCWSTR serverName, LPCWSTR domainName, LPBYTE* buffer)
{
    if (buffer == nullptr)
        return ERROR_INVALID_PARAMETER;
    const winsim::MachineAccounts machine = winsim::ReadMachineAccounts();
    if (!IsThisComputer(serverName, machine))
        return NERR_InvalidComputer;
    // A null domain name means the machine's own domain. A given name must match it in the NetBIOS
    // or DNS form, since the profile knows a single controller and cannot answer for other
    // domains.
    if (machine.role == winsim::DomainRole::Workgroup || machine.dcName.empty() ||
        (domainName != nullptr && !SameText(domainName, machine.domainName) &&
         !SameText(domainName, machine.dnsDomainName)))
        return NERR_DCNotFound;
    // With no fixed part the text starts the block, so the pointer given to the caller is the one
    // LocalAlloc returned and NetApiBufferFree can release it.
    NetBlock block(0);
    const std::wstring text = L"\\\\" + machine.dcName;
    block.Reserve((text.size() + 1) * sizeof(wchar_t));
    if (!block.Allocate())
        return ERROR_NOT_ENOUGH_MEMORY;
    *buffer = reinterpret_cast<LPBYTE>(block.Text(text));
    return NERR_Success;
}

// The preferred length is ignored; pages are cut by SetNetPageSize alone. The members are returned
// as the profile spells them, without being resolved to accounts.
NET_API_STATUS WINAPI NetGroupGetUsers(LPCWSTR serverName, LPCWSTR groupName, DWORD level, LPBYTE* buffer,
                                       DWORD, LPDWORD entriesRead, LPDWORD totalEntries, PDWORD_PTR resumeHandle)
{
    if (buffer == nullptr || entriesRead == nullptr || totalEntries == nullptr || groupName == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (level != 0)
        return ERROR_INVALID_LEVEL;
    *buffer = nullptr;
    const winsim::MachineAccounts machine = winsim::ReadMachineAccounts();
    // Besides the controller by name, the domain's own NetBIOS name reaches
    // one of its controllers, as Windows resolves it.
    const auto servesDomain = [&] {
        // Keeps what follows the last backslash: "\\DC1" becomes "DC1". Without a backslash rfind
        // returns npos, and npos + 1 wraps to 0, which keeps the whole name.
        const std::wstring server = std::wstring(serverName).substr(std::wstring(serverName).rfind(L'\\') + 1);
        return machine.role != winsim::DomainRole::Workgroup &&
               (SameText(server, machine.dcName) || SameText(server, machine.domainName));
    };
    // The order matters: IsThisComputer accepts a null server name, so servesDomain, which builds
    // a string from it, runs only when it is not null.
    if (!IsThisComputer(serverName, machine) && !servesDomain())
        return NERR_InvalidComputer;
    for (const auto& group : machine.globalGroups)
        if (SameText(group.name, groupName))
            return ListPage<GROUP_USERS_INFO_0>(
                group.users, buffer, entriesRead, totalEntries, resumeHandle,
                [](NetBlock& block, const std::wstring& user, GROUP_USERS_INFO_0* record) {
                    if (record == nullptr)
                        block.Reserve((user.size() + 1) * sizeof(wchar_t));
                    else
                        record->grui0_name = block.Text(user);
                });
    return NERR_GroupNotFound;
}

NET_API_STATUS WINAPI NetLocalGroupEnum(LPCWSTR serverName, DWORD level, LPBYTE* buffer, DWORD,
                                        LPDWORD entriesRead, LPDWORD totalEntries, PDWORD_PTR resumeHandle)
{
    if (buffer == nullptr || entriesRead == nullptr || totalEntries == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (level != 0)
        return ERROR_INVALID_LEVEL;
    *buffer = nullptr;
    const winsim::MachineAccounts machine = winsim::ReadMachineAccounts();
    if (!IsThisComputer(serverName, machine))
        return NERR_InvalidComputer;
    // The names are gathered in profile order first, since the resume handle counts positions in
    // exactly this list.
    std::vector<std::wstring> names;
    for (const auto& group : machine.groups)
        names.push_back(group.name);
    return ListPage<LOCALGROUP_INFO_0>(names, buffer, entriesRead, totalEntries, resumeHandle,
                                       [](NetBlock& block, const std::wstring& name, LOCALGROUP_INFO_0* record) {
                                           if (record == nullptr)
                                               block.Reserve((name.size() + 1) * sizeof(wchar_t));
                                           else
                                               record->lgrpi0_name = block.Text(name);
                                       });
}

NET_API_STATUS WINAPI NetLocalGroupGetMembers(LPCWSTR serverName, LPCWSTR localGroupName, DWORD level,
                                              LPBYTE* buffer, DWORD, LPDWORD entriesRead, LPDWORD totalEntries,
                                              PDWORD_PTR resumeHandle)
{
    if (buffer == nullptr || entriesRead == nullptr || totalEntries == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (level != 2)
        return ERROR_INVALID_LEVEL;
    *buffer = nullptr;
    const winsim::MachineAccounts machine = winsim::ReadMachineAccounts();
    if (!IsThisComputer(serverName, machine))
        return NERR_InvalidComputer;
    // A null or unknown group name yields no group and is answered with ERROR_NO_SUCH_ALIAS.
    const winsim::LocalGroup* group = FindLocalGroup(machine, localGroupName);
    if (group == nullptr)
        return ERROR_NO_SUCH_ALIAS;
    std::vector<Account> members;
    // Resolved before the page is cut, so a page holds one record for each entry, unknown SIDs and
    // unresolvable names included.
    for (const auto& member : group->members)
        members.push_back(ResolveMember(machine, member));
    return ListPage<LOCALGROUP_MEMBERS_INFO_2>(
        members, buffer, entriesRead, totalEntries, resumeHandle,
        [](NetBlock& block, const Account& member, LOCALGROUP_MEMBERS_INFO_2* record) {
            // The full name is built again in each pass from the same account, so the space
            // reserved for it matches the text written. The SID and the text are reserved
            // separately and may then be taken in any order.
            const std::wstring name = FullName(member);
            if (record == nullptr) {
                block.Reserve((name.size() + 1) * sizeof(wchar_t));
                block.Reserve(member.sid.BinarySize());
                return;
            }
            record->lgrmi2_sid = block.SidCopy(member.sid);
            record->lgrmi2_sidusage = member.use;
            record->lgrmi2_domainandname = block.Text(name);
        });
}

NET_API_STATUS WINAPI NetUserGetLocalGroups(LPCWSTR serverName, LPCWSTR userName, DWORD level, DWORD flags,
                                            LPBYTE* buffer, DWORD, LPDWORD entriesRead, LPDWORD totalEntries)
{
    if (buffer == nullptr || entriesRead == nullptr || totalEntries == nullptr || userName == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (level != 0 || flags != 0)
        return ERROR_INVALID_LEVEL;
    *buffer = nullptr;
    const winsim::MachineAccounts machine = winsim::ReadMachineAccounts();
    if (!IsThisComputer(serverName, machine))
        return NERR_InvalidComputer;
    const auto user = FindByName(machine, userName);
    // A name that belongs to a group or a well-known identity is found as an account but is not a
    // user, and so is answered like an unknown name.
    if (!user || user->use != SidTypeUser)
        return NERR_UserNotFound;
    std::vector<std::wstring> names;
    // Membership is decided by SID, so an entry written as "eva", as "PC1\eva" or as SID text
    // counts for the same user. Only direct entries count; groups held through a global group are
    // worked out by GroupsOf for logons.
    for (const auto& group : machine.groups)
        if (std::any_of(group.members.begin(), group.members.end(), [&](const std::wstring& member) {
                return ResolveMember(machine, member).sid == user->sid;
            }))
            names.push_back(group.name);
    // There is no resume handle to pass on, so the page size does not apply and the full list is
    // returned. An armed listing failure still does.
    return ListPage<LOCALGROUP_USERS_INFO_0>(names, buffer, entriesRead, totalEntries, nullptr,
                                             [](NetBlock& block, const std::wstring& name,
                                                LOCALGROUP_USERS_INFO_0* record) {
                                                 if (record == nullptr)
                                                     block.Reserve((name.size() + 1) * sizeof(wchar_t));
                                                 else
                                                     record->lgrui0_name = block.Text(name);
                                             });
}

// --- the domain role ---

DWORD WINAPI DsRoleGetPrimaryDomainInformation(LPCWSTR server, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL infoLevel,
                                               PBYTE* buffer)
{
    if (buffer == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (infoLevel != DsRolePrimaryDomainInfoBasic)
        return ERROR_INVALID_PARAMETER;
    const winsim::MachineAccounts machine = winsim::ReadMachineAccounts();
    if (!IsThisComputer(server, machine))
        return RPC_S_SERVER_UNAVAILABLE;
    // Anything but a workstation counts as a server, which selects between the server and
    // workstation variants of the standalone and member roles below.
    const bool server2 = machine.productType != VER_NT_WORKSTATION;
    DSROLE_MACHINE_ROLE role = DsRole_RoleStandaloneWorkstation;
    ULONG flags = 0;
    switch (machine.role) {
    case winsim::DomainRole::Workgroup:
        role = server2 ? DsRole_RoleStandaloneServer : DsRole_RoleStandaloneWorkstation;
        break;
    case winsim::DomainRole::Member:
        role = server2 ? DsRole_RoleMemberServer : DsRole_RoleMemberWorkstation;
        break;
    case winsim::DomainRole::DomainController:
        // A read-only controller is reported as a backup controller and also carries the read-only
        // flag; a writable one is reported as primary.
        role = machine.readOnlyDc ? DsRole_RoleBackupDomainController : DsRole_RolePrimaryDomainController;
        flags = DSROLE_PRIMARY_DS_RUNNING | (machine.readOnlyDc ? DSROLE_PRIMARY_DS_READONLY : 0);
        break;
    }
    NetBlock block(sizeof(DSROLE_PRIMARY_DOMAIN_INFO_BASIC));
    block.Reserve((machine.domainName.size() + 1) * sizeof(wchar_t));
    // Doubled because the DNS name is written twice, once as the domain and once as the forest
    // name.
    block.Reserve((machine.dnsDomainName.size() + 1) * sizeof(wchar_t) * 2);
    if (!block.Allocate())
        return ERROR_NOT_ENOUGH_MEMORY;
    auto* info = reinterpret_cast<PDSROLE_PRIMARY_DOMAIN_INFO_BASIC>(block.Fixed());
    info->MachineRole = role;
    info->Flags = flags;
    info->DomainNameFlat = block.Text(machine.domainName);
    // Without a DNS name both pointers stay null, as the block starts zeroed. The flat name is set
    // in any case and may be an empty string.
    if (!machine.dnsDomainName.empty()) {
        info->DomainNameDns = block.Text(machine.dnsDomainName);
        info->DomainForestName = block.Text(machine.dnsDomainName);
    }
    *buffer = block.Fixed();
    return ERROR_SUCCESS;
}

// The record and its names lie in one allocation, so this single call releases them all.
void WINAPI DsRoleFreeMemory(PVOID buffer)
{
    ::LocalFree(buffer);
}

// --- logon ---

namespace {

constexpr const char* kLogonPasswords = "logon-passwords";  // "name<TAB>password" lines

// The "name<TAB>password" entries of the machine's logon passwords.
std::vector<std::pair<std::wstring, std::wstring>> ReadPasswords()
{
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    std::ifstream in(winsim::MachinePath(kLogonPasswords));
    std::string line;
    while (std::getline(in, line)) {
        // Split at the first tab, so a password may itself contain tabs. Lines without a tab are
        // skipped, and a missing file simply gives no entries.
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            entries.emplace_back(winsim::Utf8ToWide(line.substr(0, tab)), winsim::Utf8ToWide(line.substr(tab + 1)));
    }
    return entries;
}

// The stored logon password of a local user (matched without case).
std::optional<std::wstring> StoredPassword(const std::wstring& user)
{
    std::optional<std::wstring> found;
    // Runs through all entries without stopping, so the last match wins. An empty password is
    // still a found one; an empty optional means the user has no entry.
    for (const auto& [name, password] : ReadPasswords())
        if (SameText(name, user))
            found = password;
    return found;
}

}  // namespace

void winsim::SetLogonPassword(const std::wstring& userName, const std::wstring& password)
{
    auto entries = ReadPasswords();
    // Older entries for the user are dropped whatever their case, so the name ends up in the list
    // once. The others are kept, since the whole file is written again.
    std::erase_if(entries, [&](const auto& e) { return SameText(e.first, userName); });
    entries.emplace_back(userName, password);
    // Written beside and renamed into place, readable by the owner only.
    const std::string path = MachinePath(kLogonPasswords);
    const int fd = ::open((path + ".tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A file that cannot be created ends the call without an error to the caller, and the stored
    // passwords stay as they were.
    if (fd < 0)
        return;
    std::string text;
    for (const auto& [name, secret] : entries)
        text += WideToUtf8(name) + "\t" + WideToUtf8(secret) + "\n";
    // A short write counts as a failure: the rename is skipped and the old file stays in force, so
    // a cut-off list never takes its place.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (written)
        ::rename((path + ".tmp").c_str(), path.c_str());
}

// Goes from the caller's SID to its profile account and from there to the stored password. The
// three outputs are set together at the end, so on false they still hold what the caller put in.
bool winsim::CallerLogonCredentials(std::wstring& domain, std::wstring& user, std::wstring& password)
{
    const auto sid = sec::ParseSidText(CallerIdentity().user);
    if (!sid)
        return false;
    MachineAccounts machine;
    // A damaged profile makes the read throw; here that means no credentials, not an exception for
    // the caller.
    try {
        machine = ReadMachineAccounts();
    } catch (const std::exception&) {
        return false;
    }
    const auto account = FindBySid(machine, *sid);
    // Well-known identities such as SYSTEM resolve to an account but are not users, so they have
    // no credentials to give.
    if (!account || account->use != SidTypeUser)
        return false;
    const auto stored = StoredPassword(account->name);
    if (!stored)
        return false;
    domain = account->domain;
    user = account->name;
    password = *stored;
    return true;
}

// Checks the name, domain and password only, and returns the account name as the profile spells
// it. Disabled, locked and similar states are not looked at here; LogonUserW applies them through
// LogonRefusal.
std::optional<std::wstring> winsim::CheckLocalLogon(LPCWSTR userName, LPCWSTR domain, LPCWSTR password)
{
    if (userName == nullptr || password == nullptr)
        return std::nullopt;
    winsim::MachineAccounts machine;
    try {
        machine = winsim::ReadMachineAccounts();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The machine by its names, and on a domain controller the domain whose
    // accounts its local accounts are.
    const std::wstring domainName = domain == nullptr ? std::wstring() : std::wstring(domain);
    const bool controller = machine.role == winsim::DomainRole::DomainController;
    // Accepted are no domain, ".", and the computer name, bare or with the DNS domain as in
    // "PC1.lab.test". A controller also takes its domain's names. The tests for an empty DNS name
    // keep "PC1." from passing as a full name.
    const bool here = domainName.empty() || domainName == L"." || SameText(domainName, machine.computerName) ||
                      (!machine.dnsDomainName.empty() &&
                       SameText(domainName, machine.computerName + L"." + machine.dnsDomainName)) ||
                      (controller && (SameText(domainName, machine.domainName) ||
                                      (!machine.dnsDomainName.empty() && SameText(domainName, machine.dnsDomainName))));
    if (!here)
        return std::nullopt;
    const winsim::LocalUser* account = nullptr;
    for (const auto& user : machine.users)
        if (SameText(user.name, userName))
            account = &user;
    if (account == nullptr)
        return std::nullopt;
    const std::optional<std::wstring> stored = StoredPassword(account->name);
    // An account without a stored password cannot log on at all, which differs from one stored
    // with an empty password. The comparison is exact, case included.
    if (!stored || *stored != password)
        return std::nullopt;
    return account->name;
}

namespace {

// Why the machine refuses the logon, once the user is known and the password
// right; 0 when it lets the user on. A user may log on with an empty
// password at the console only (the policy Windows ships with). Credentials
// kept for the network are not a logon here: their account is looked at
// where they are used.
DWORD LogonRefusal(const winsim::LocalUser& user, const std::wstring& password, DWORD logonType)
{
    if (logonType == LOGON32_LOGON_NEW_CREDENTIALS)
        return 0;
    // The tests run in order and the first reason found is the one reported. A disabled account
    // with an empty password gets ERROR_ACCOUNT_RESTRICTION on a network logon but
    // ERROR_ACCOUNT_DISABLED at the console.
    if (password.empty() && logonType != LOGON32_LOGON_INTERACTIVE)
        return ERROR_ACCOUNT_RESTRICTION;
    if (user.disabled)
        return ERROR_ACCOUNT_DISABLED;
    if (user.lockedOut)
        return ERROR_ACCOUNT_LOCKED_OUT;
    if (user.passwordMustChange)
        return ERROR_PASSWORD_MUST_CHANGE;
    // Concerns the two network types only; the same user may still log on interactively, as a
    // batch job or as a service.
    if (user.networkLogonDenied &&
        (logonType == LOGON32_LOGON_NETWORK || logonType == LOGON32_LOGON_NETWORK_CLEARTEXT))
        return ERROR_LOGON_TYPE_NOT_GRANTED;
    return 0;
}

// The SIDs of the local groups that hold the user, directly or through a
// global group of the domain (on a domain controller).
std::vector<std::wstring> GroupsOf(const winsim::MachineAccounts& machine, const Account& user)
{
    std::vector<std::wstring> held;
    // Compares SIDs after a lookup by name, so "eva" and "LAB\eva" stand for the same user.
    auto names = [&](const std::wstring& member) {
        const auto account = FindByName(machine, member);
        return account && account->sid == user.sid;
    };
    for (const auto& group : machine.groups) {
        bool member = false;
        for (const auto& entry : group.members) {
            if (names(entry)) {
                member = true;
                break;
            }
            // The entry may itself be a global group, which counts only on a domain controller. If
            // Administrators of the domain LAB holds the global group Admins and that group lists
            // eva, then eva is a member of Administrators. One level is followed: the names inside
            // a global group are compared as users, not expanded further.
            for (const auto& global : machine.globalGroups) {
                const auto account = FindByName(machine, entry);
                if (machine.role != winsim::DomainRole::DomainController || !account || account->use != SidTypeGroup ||
                    !SameText(account->name, global.name))
                    continue;
                // The domain is put in front so that the name cannot resolve to a well-known
                // account, which an unqualified lookup would find first.
                for (const auto& name : global.users)
                    member = member || names(machine.domainName + L"\\" + name);
            }
            if (member)
                break;
        }
        if (member)
            if (const auto account = FindByName(machine, group.name))
                held.push_back(account->sid.Text());
    }
    return held;
}

// What a token of the user says: the user, the groups of every logon, the
// local groups that hold the user; an administrator's privileges for a
// member of Administrators.
winsim::TokenIdentity ProfileIdentity(const winsim::MachineAccounts& machine, const std::wstring& userName)
{
    const auto user = FindByName(machine, userName);
    if (!user)
        return winsim::MachineUser(DOMAIN_USER_RID_GUEST);
    // The last part of the SID is the RID, from which MachineUser builds the base identity. The
    // user SID and default owner are then set from the account found.
    winsim::TokenIdentity identity = winsim::MachineUser(user->sid.subAuthorities.back());
    identity.user = user->sid.Text();
    identity.defaultOwner = identity.user;
    for (const auto& group : GroupsOf(machine, *user))
        if (!Contains(identity.groups, group))
            identity.groups.push_back(group);
    // Membership in Administrators replaces the privileges of the base identity with the
    // administrator's and makes the group the default owner instead of the user. It has to come
    // after the local groups are added, since one of them may bring this SID.
    if (Contains(identity.groups, L"S-1-5-32-544")) {
        const winsim::TokenIdentity administrator = winsim::MachineAdministrator();
        identity.privileges = administrator.privileges;
        identity.defaultOwner = L"S-1-5-32-544";
    }
    return identity;
}

}  // namespace

BOOL WINAPI LogonUserW(LPCWSTR userName, LPCWSTR domain, LPCWSTR password, DWORD logonType, DWORD logonProvider,
                       PHANDLE token)
{
    // Cleared before any check, so a failed logon does not leave an old handle value in the
    // caller's variable.
    if (token != nullptr)
        *token = nullptr;
    const bool knownType = logonType == LOGON32_LOGON_INTERACTIVE || logonType == LOGON32_LOGON_NETWORK ||
                           logonType == LOGON32_LOGON_BATCH || logonType == LOGON32_LOGON_SERVICE ||
                           logonType == LOGON32_LOGON_NETWORK_CLEARTEXT || logonType == LOGON32_LOGON_NEW_CREDENTIALS;
    const bool knownProvider = logonProvider <= LOGON32_PROVIDER_WINNT50;
    // Storing network credentials is accepted only together with the WINNT50 provider; other
    // combinations are refused as bad parameters before any account is looked at.
    if (userName == nullptr || password == nullptr || token == nullptr || !knownType || !knownProvider ||
        (logonType == LOGON32_LOGON_NEW_CREDENTIALS && logonProvider != LOGON32_PROVIDER_WINNT50))
        return Fail(ERROR_INVALID_PARAMETER);
    // An unknown user, a foreign domain, a wrong password and an unreadable profile come back
    // alike as ERROR_LOGON_FAILURE, so the error does not tell which part was wrong.
    const std::optional<std::wstring> account = winsim::CheckLocalLogon(userName, domain, password);
    if (!account)
        return Fail(ERROR_LOGON_FAILURE);
    // CheckLocalLogon returns just the name, so the profile is read again for the account's state
    // and groups. The user can be gone by this second read, hence the test after the search.
    winsim::MachineAccounts machine;
    try {
        machine = winsim::ReadMachineAccounts();
    } catch (const std::exception&) {
        return Fail(ERROR_LOGON_FAILURE);
    }
    const auto user = std::find_if(machine.users.begin(), machine.users.end(),
                                   [&](const winsim::LocalUser& u) { return SameText(u.name, *account); });
    if (user == machine.users.end())
        return Fail(ERROR_LOGON_FAILURE);
    // Runs after the password check, so the state of an account is revealed only to a caller who
    // gave its password.
    if (const DWORD refusal = LogonRefusal(*user, password, logonType); refusal != 0)
        return Fail(refusal);
    // Kept network credentials leave the caller who it is on this machine.
    if (logonType != LOGON32_LOGON_NEW_CREDENTIALS)
        winsim::SetLogonIdentity(*account, ProfileIdentity(machine, *account));
    *token = winsim::CreateTestToken(*account);
    return TRUE;
}
