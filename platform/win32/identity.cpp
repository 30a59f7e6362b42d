// Who the caller is for the stand-in's access checks, and the machine's SID.
#include "winsim/machine_security.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "win32/security_model.h"
#include "win32/text.h"
#include "win32/thread_state.h"
#include "winsim/machine.h"
#include "winsim/thread_control.h"

namespace {

// Answers which user, groups and privileges a caller holds, for this process, an impersonating
// thread or another process. Identities set explicitly or by a logon live in one mutex-guarded
// state object; accounts of other processes go through a text file in the machine root. Where
// nothing is recorded, the answer falls back to the machine's administrator. Account SIDs are
// built on the machine SID, which is loaded or created on first need and then cached per machine
// root.
constexpr const char* kMachineSidFile = "machine-sid";
constexpr const char* kProcessAccountsFile = "process-accounts";

struct IdentityState {
    std::mutex lock;
    std::optional<winsim::TokenIdentity> process;
    std::map<std::wstring, winsim::TokenIdentity> impersonated;
    // Users whose identity a logon took from the machine profile.
    std::set<std::wstring> fromLogon;
    // The machine SID of the machine root it was read from.
    std::string sidRoot;
    std::wstring sid;
};

IdentityState& State()
{
    // The object is never deleted, so calls made during static destruction still find valid state.
    static IdentityState* state = new IdentityState;
    return *state;
}

bool IsMachineSid(const std::wstring& text)
{
    auto sid = winsim::sec::ParseSidText(text);
    // The first sub-authority is 21 and three numbers follow, as in S-1-5-21-a-b-c. An account SID
    // has a fifth part, the RID, and is rejected here.
    return sid && sid->authority == winsim::sec::Sid::Make(5, {}).authority && sid->subAuthorities.size() == 4 &&
           sid->subAuthorities[0] == SECURITY_NT_NON_UNIQUE;
}

std::optional<std::wstring> ReadSidFile(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    // A missing, empty or malformed file all read as "no SID", which lets the caller create a new
    // one.
    if (!in || !std::getline(in, line))
        return std::nullopt;
    std::wstring text = winsim::Utf8ToWide(line);
    if (!IsMachineSid(text))
        return std::nullopt;
    return text;
}

// Made once per machine; two processes racing here agree, because only the
// first link into place wins and both read that one back.
std::wstring LoadOrCreateMachineSid()
{
    const std::string path = winsim::MachinePath(kMachineSidFile);
    if (auto existing = ReadSidFile(path))
        return *existing;
    std::random_device random;
    std::uniform_int_distribution<DWORD> number(100000000u, 0xFFFFFFFEu);
    std::ostringstream text;
    text << "S-1-5-21-" << number(random) << '-' << number(random) << '-' << number(random) << '\n';
    // The name differs only by process; threads of one process are kept apart by the lock
    // MachineSid holds around this call.
    const std::string temp = path + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::trunc);
        out << text.str();
    }
    // link() fails if the target exists. If that file holds a valid SID, another process won and
    // its value stands; only an unreadable one is overwritten.
    if (::link(temp.c_str(), path.c_str()) != 0 && ReadSidFile(path) == std::nullopt)
        // A damaged file of an earlier run: replace it.
        std::rename(temp.c_str(), path.c_str());
    ::unlink(temp.c_str());
    if (auto stored = ReadSidFile(path))
        return *stored;
    // Nothing could be stored, so the generated SID is used as it is, without the newline that
    // ends the file's line.
    std::string fresh = text.str();
    fresh.pop_back();
    return winsim::Utf8ToWide(fresh);
}

std::wstring MachineRelative(DWORD rid)
{
    return winsim::MachineSid() + L"-" + std::to_wstring(rid);
}

// Groups every interactive logon carries.
std::vector<std::wstring> LogonGroups()
{
    return {L"S-1-1-0", L"S-1-2-0", L"S-1-5-4", L"S-1-2-1", L"S-1-5-11", L"S-1-5-15"};
}

const std::vector<std::wstring> kAdministratorPrivileges = {
    L"SeBackupPrivilege",       L"SeChangeNotifyPrivilege", L"SeDebugPrivilege",
    L"SeRestorePrivilege",      L"SeSecurityPrivilege",     L"SeShutdownPrivilege",
    L"SeTakeOwnershipPrivilege",
};

}  // namespace

std::wstring winsim::MachineSid()
{
    IdentityState& state = State();
    const std::string& root = MachineRoot();
    // Declared before the guard, so it is destroyed after the mutex has been released.
    NoSuspendScope noSuspend;
    std::lock_guard lock(state.lock);
    // A changed machine root invalidates the cache, since each root has its own SID file.
    if (state.sidRoot != root || state.sid.empty()) {
        state.sid = LoadOrCreateMachineSid();
        state.sidRoot = root;
    }
    return state.sid;
}

winsim::TokenIdentity winsim::MachineAdministrator()
{
    TokenIdentity identity;
    identity.user = MachineRelative(DOMAIN_USER_RID_ADMIN);
    identity.groups = LogonGroups();
    identity.groups.push_back(MachineRelative(DOMAIN_GROUP_RID_USERS));
    identity.groups.push_back(L"S-1-5-32-544");
    identity.groups.push_back(L"S-1-5-32-545");
    // Objects an administrator creates belong to the Administrators group by default, whereas
    // MachineUser names the user itself.
    identity.defaultOwner = L"S-1-5-32-544";
    identity.primaryGroup = MachineRelative(DOMAIN_GROUP_RID_USERS);
    identity.privileges = kAdministratorPrivileges;
    // The other privileges are held but disabled; LocalSystem, by contrast, starts with all of its
    // privileges enabled.
    identity.enabledPrivileges = {L"SeChangeNotifyPrivilege"};
    return identity;
}

winsim::TokenIdentity winsim::MachineUser(DWORD rid)
{
    TokenIdentity identity;
    identity.user = MachineRelative(rid);
    identity.groups = LogonGroups();
    identity.groups.push_back(MachineRelative(DOMAIN_GROUP_RID_USERS));
    identity.groups.push_back(L"S-1-5-32-545");
    identity.defaultOwner = identity.user;
    identity.primaryGroup = MachineRelative(DOMAIN_GROUP_RID_USERS);
    identity.privileges = {L"SeChangeNotifyPrivilege", L"SeShutdownPrivilege"};
    identity.enabledPrivileges = {L"SeChangeNotifyPrivilege"};
    return identity;
}

winsim::TokenIdentity winsim::LocalSystem()
{
    TokenIdentity identity;
    identity.user = L"S-1-5-18";
    identity.groups = {L"S-1-5-32-544", L"S-1-1-0", L"S-1-5-11"};
    identity.defaultOwner = L"S-1-5-32-544";
    identity.primaryGroup = L"S-1-5-18";
    identity.privileges = kAdministratorPrivileges;
    identity.enabledPrivileges = kAdministratorPrivileges;
    return identity;
}

void winsim::SetProcessIdentity(const TokenIdentity& identity)
{
    IdentityState& state = State();
    NoSuspendScope noSuspend;
    std::lock_guard lock(state.lock);
    state.process = identity;
}

void winsim::SetImpersonationIdentity(const std::wstring& userName, const TokenIdentity& identity)
{
    IdentityState& state = State();
    NoSuspendScope noSuspend;
    std::lock_guard lock(state.lock);
    state.impersonated[userName] = identity;
    // Dropping the logon mark makes this identity explicit, so a later SetLogonIdentity for the
    // same user leaves it alone.
    state.fromLogon.erase(userName);
}

void winsim::SetLogonIdentity(const std::wstring& userName, const TokenIdentity& identity)
{
    IdentityState& state = State();
    NoSuspendScope noSuspend;
    std::lock_guard lock(state.lock);
    // An entry without the logon mark was set explicitly and wins. One from an earlier logon is
    // replaced.
    if (state.impersonated.count(userName) != 0 && state.fromLogon.count(userName) == 0)
        return;
    state.impersonated[userName] = identity;
    state.fromLogon.insert(userName);
}

void winsim::ResetIdentities()
{
    IdentityState& state = State();
    NoSuspendScope noSuspend;
    std::lock_guard lock(state.lock);
    // The cached machine SID stays, as it depends on the machine root and not on these identities.
    state.process.reset();
    state.impersonated.clear();
    state.fromLogon.clear();
}

winsim::TokenIdentity winsim::ProcessIdentity()
{
    {
        IdentityState& state = State();
        NoSuspendScope noSuspend;
        std::lock_guard lock(state.lock);
        if (state.process)
            return *state.process;
    }
    // Called after the inner scope has released the lock: MachineAdministrator reaches MachineSid,
    // which takes the same non-recursive mutex and would deadlock.
    return MachineAdministrator();
}

void winsim::SetProcessAccount(DWORD processId, const std::wstring& sid)
{
    // Rewritten whole and renamed into place: a reader never sees half a file.
    const std::string path = MachinePath(kProcessAccountsFile);
    std::string kept;
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            // Drops the process's earlier entry. The space in the prefix keeps process 12 from
            // matching a line that starts with "123 ".
            if (line.rfind(std::to_string(processId) + " ", 0) != 0)
                kept += line + "\n";
        }
    }
    kept += std::to_string(processId) + " " + WideToUtf8(sid) + "\n";
    const std::string temp = path + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::trunc);
        out << kept;
    }
    std::rename(temp.c_str(), path.c_str());
}

winsim::TokenIdentity winsim::IdentityOfProcess(DWORD processId)
{
    // This process answers from memory, so an entry for its own id in the accounts file is not
    // consulted.
    if (processId == static_cast<DWORD>(::getpid()))
        return ProcessIdentity();
    std::ifstream in(MachinePath(kProcessAccountsFile));
    std::wstring sid;
    for (std::string line; std::getline(in, line);) {
        // The SID is everything after the first space; if several lines match, the last one
        // counts.
        if (line.rfind(std::to_string(processId) + " ", 0) == 0)
            sid = Utf8ToWide(line.substr(line.find(' ') + 1));
    }
    if (sid.empty())
        return MachineAdministrator();
    if (sid == L"S-1-5-18")
        return LocalSystem();
    const TokenIdentity administrator = MachineAdministrator();
    if (sid == administrator.user)
        return administrator;
    // The guest RID only serves to get an ordinary user's groups and privileges. It shows up
    // solely in the user and default owner, and both are replaced by the recorded SID.
    TokenIdentity user = MachineUser(DOMAIN_USER_RID_GUEST);
    user.user = sid;
    user.defaultOwner = sid;
    return user;
}

winsim::TokenIdentity winsim::CallerIdentity()
{
    const std::wstring impersonated = ImpersonatedUser();
    {
        IdentityState& state = State();
        NoSuspendScope noSuspend;
        std::lock_guard lock(state.lock);
        // The process identity is considered only when the thread impersonates nobody.
        if (!impersonated.empty()) {
            auto found = state.impersonated.find(impersonated);
            if (found != state.impersonated.end())
                return found->second;
        } else if (state.process) {
            return *state.process;
        }
    }
    // Reached with the lock already released, which MachineSid needs in order to take it again.
    return MachineAdministrator();
}
