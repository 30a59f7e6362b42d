// The service control manager over a state file in the machine root
// ("services.txt", changed under a file lock and renamed into place), so that
// every process of one machine shares the services, their states and the
// loaded filters. Handles are per process, as on Windows.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <windows.h>

#include "win32/security_model.h"
#include "win32/text.h"
#include "win32/text_case.h"
#include "winsim/accounts_control.h"
#include "winsim/machine.h"
#include "winsim/machine_security.h"
#include "winsim/services_control.h"

namespace {

constexpr const char* kStateFile = "services.txt";
// The lock has a file of its own because Commit replaces the state file by rename. A lock on the
// state file would stay with the replaced one and would not hold back a process that opens the new
// one.
constexpr const char* kLockFile = "services.lock";
// The first process id handed out on an empty machine. Later ones count up from it, and the
// counter is saved with the services.
constexpr DWORD kFirstProcessId = 4100;

using winsim::ServiceRecord;

using winsim::Lower;

// Names are compared without regard to case, so "Spooler" and "SPOOLER" are one service. Lookups
// of services, dependencies, open handles and filters all depend on this one rule.
bool SameName(const std::wstring& a, const std::wstring& b)
{
    return Lower(a) == Lower(b);
}

// --- the machine's state and its file ---

struct MachineServices {
    std::vector<ServiceRecord> services;  // in creation order
    // Names of the services that FilterCall has loaded. Starting a driver through StartServiceW
    // does not add it here.
    std::vector<std::wstring> filters;
    // One name for each stop control that was accepted, oldest first. Refused stops leave no
    // entry, and a service stopped twice appears twice.
    std::vector<std::wstring> stopLog;
    // The id the next started non-driver service gets. It is saved as the "nextpid" line, so ids
    // keep rising across processes until ClearServices resets the state.
    DWORD nextProcessId = kFirstProcessId;

    // Returns a pointer into `services`, or null when no name matches. The pointer is good until
    // the vector grows or loses an element, so code that may call RemoveIfDeleted has to look the
    // service up again.
    ServiceRecord* Find(const std::wstring& name)
    {
        for (auto& service : services)
            if (SameName(service.name, name))
                return &service;
        return nullptr;
    }
};

std::wstring Num(DWORD value)
{
    return std::to_wstring(value);
}

// std::stoul throws on text that does not begin with a number. The exception travels out of Parse,
// and the API functions turn it into ERROR_INVALID_DATA.
DWORD ToNum(const std::string& text)
{
    return static_cast<DWORD>(std::stoul(text));
}

// The number of values on a "service" line, not counting the tag in front. Adding a field means
// changing this count, the list in Serialise and the reads in Parse together, and state files with
// the old count are then rejected.
constexpr size_t kServiceFields = 27;

// Writes one line per item, with a tag as its first field. The lists of a service become separate
// lines that repeat its name, which keeps the "service" line at a fixed number of fields.
std::string Serialise(const MachineServices& machine)
{
    std::string text = winsim::FieldLine({L"nextpid", Num(machine.nextProcessId)});
    for (const auto& s : machine.services) {
        // The order of the values is the file format. Parse reads them by position, so a value
        // moved here without moving it there would land in another field.
        text += winsim::FieldLine({L"service", s.name, s.displayName, Num(s.serviceType), Num(s.startType), Num(s.errorControl),
                      s.binaryPath, s.loadOrderGroup, s.account, s.description, Num(s.resetPeriod),
                      s.rebootMessage, s.failureCommand, Num(s.failureActionsOnNonCrashFailures),
                      Num(s.delayedAutoStart), Num(s.launchProtected), Num(s.markedForDelete), Num(s.currentState),
                      Num(s.checkPoint), Num(s.win32ExitCode), Num(s.processId), Num(s.pollsLeft),
                      Num(s.script.startPolls), Num(s.script.stopPolls), Num(s.script.waitHint),
                      Num(s.script.stallCheckPoint), Num(s.script.startFailsWith), Num(s.script.refusesStop)});
        // These lines have to come after their own "service" line, because Parse attaches them to
        // a service it has already read.
        for (const auto& dependency : s.dependencies)
            text += winsim::FieldLine({L"dependency", s.name, dependency});
        for (const auto& [type, delay] : s.failureActions)
            text += winsim::FieldLine({L"action", s.name, Num(type), Num(delay)});
    }
    for (const auto& filter : machine.filters)
        text += winsim::FieldLine({L"filter", filter});
    for (const auto& stopped : machine.stopLog)
        text += winsim::FieldLine({L"stop", stopped});
    return text;
}

// Rebuilds the machine line by line, choosing by the tag and the exact number of fields. An
// unknown tag or a wrong count throws instead of being skipped, since a later Commit would write
// the file back without the lost line.
MachineServices Parse(std::istream& in)
{
    MachineServices machine;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        const auto f = winsim::SplitFields(line);
        if (f[0] == "nextpid" && f.size() == 2) {
            machine.nextProcessId = ToNum(f[1]);
        } else if (f[0] == "service" && f.size() == kServiceFields + 1) {
            ServiceRecord s;
            // Starts at 1 to step over the tag. Each read below moves it on by one, so the
            // statements must stay in the order in which Serialise writes the values.
            size_t i = 1;
            // Texts are stored as escaped UTF-8, so the escapes are undone on the bytes before the
            // conversion to wide characters.
            s.name = winsim::Utf8ToWide(winsim::UnescapeField(f[i++]));
            s.displayName = winsim::Utf8ToWide(winsim::UnescapeField(f[i++]));
            s.serviceType = ToNum(f[i++]);
            s.startType = ToNum(f[i++]);
            s.errorControl = ToNum(f[i++]);
            s.binaryPath = winsim::Utf8ToWide(winsim::UnescapeField(f[i++]));
            s.loadOrderGroup = winsim::Utf8ToWide(winsim::UnescapeField(f[i++]));
            s.account = winsim::Utf8ToWide(winsim::UnescapeField(f[i++]));
            s.description = winsim::Utf8ToWide(winsim::UnescapeField(f[i++]));
            s.resetPeriod = ToNum(f[i++]);
            s.rebootMessage = winsim::Utf8ToWide(winsim::UnescapeField(f[i++]));
            s.failureCommand = winsim::Utf8ToWide(winsim::UnescapeField(f[i++]));
            s.failureActionsOnNonCrashFailures = ToNum(f[i++]) != 0;
            s.delayedAutoStart = ToNum(f[i++]) != 0;
            s.launchProtected = ToNum(f[i++]);
            s.markedForDelete = ToNum(f[i++]) != 0;
            s.currentState = ToNum(f[i++]);
            s.checkPoint = ToNum(f[i++]);
            s.win32ExitCode = ToNum(f[i++]);
            s.processId = ToNum(f[i++]);
            s.pollsLeft = ToNum(f[i++]);
            s.script.startPolls = ToNum(f[i++]);
            s.script.stopPolls = ToNum(f[i++]);
            s.script.waitHint = ToNum(f[i++]);
            s.script.stallCheckPoint = ToNum(f[i++]) != 0;
            s.script.startFailsWith = ToNum(f[i++]);
            s.script.refusesStop = ToNum(f[i++]) != 0;
            machine.services.push_back(std::move(s));
        } else if (f[0] == "dependency" && f.size() == 3) {
            // A dependency whose service has not been read yet is dropped without an error. The
            // same holds for "action" lines.
            if (ServiceRecord* s = machine.Find(winsim::Utf8ToWide(winsim::UnescapeField(f[1]))))
                s->dependencies.push_back(winsim::Utf8ToWide(winsim::UnescapeField(f[2])));
        } else if (f[0] == "action" && f.size() == 4) {
            if (ServiceRecord* s = machine.Find(winsim::Utf8ToWide(winsim::UnescapeField(f[1]))))
                s->failureActions.emplace_back(ToNum(f[2]), ToNum(f[3]));
        } else if (f[0] == "filter" && f.size() == 2) {
            machine.filters.push_back(winsim::Utf8ToWide(winsim::UnescapeField(f[1])));
        } else if (f[0] == "stop" && f.size() == 2) {
            machine.stopLog.push_back(winsim::Utf8ToWide(winsim::UnescapeField(f[1])));
        } else {
            throw std::runtime_error("damaged services file line: " + line);
        }
    }
    return machine;
}

// One read-change-write of the machine's services under the file lock.
class Transaction {
public:
    // `read` false starts from an empty machine (whatever the file holds).
    explicit Transaction(bool read = true)
    {
        // Each Transaction opens the lock file anew, and flock belongs to that open file. Two
        // threads of one process therefore exclude each other as well, and a second Transaction
        // opened while the same thread still holds one would wait forever.
        fd_ = ::open(winsim::MachinePath(kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock the services of the machine");
        try {
            // A state file that does not exist is no error: the stream tests false and the machine
            // stays empty, as on first use.
            std::ifstream in(winsim::MachinePath(kStateFile), std::ios::binary);
            if (read && in)
                machine_ = Parse(in);
        } catch (...) {
            ::close(fd_);  // the destructor does not run for a throwing constructor
            throw;
        }
    }
    ~Transaction()
    {
        if (fd_ >= 0)
            ::close(fd_);  // releases the lock
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Changes made through this reference live in memory. If the Transaction ends without Commit
    // they are dropped, which is how the API functions back out of a half-made change by simply
    // returning an error.
    MachineServices& Machine() { return machine_; }

    // Writes the whole state to a temporary file and renames it over the old one, so the state
    // file is either the old version or the new one and not a partly written mix. Throws when the
    // write or the rename fails.
    void Commit()
    {
        const std::string path = winsim::MachinePath(kStateFile);
        // The process id keeps the names of different processes apart. Threads of one process
        // share the name, but the file lock lets one of them write at a time.
        const std::string temp = path + ".tmp-" + std::to_string(::getpid());
        {
            std::ofstream out(temp, std::ios::trunc | std::ios::binary);
            out << Serialise(machine_);
            // The stream buffers its output, so a full disk may show up only when it is flushed.
            // Without this check a truncated file could be renamed into place.
            if (!out.flush())
                throw std::runtime_error("cannot write " + temp);
        }
        // Must come after the block above has closed the stream, so that the file is complete when
        // it takes the name of the state file.
        if (std::rename(temp.c_str(), path.c_str()) != 0)
            throw std::runtime_error("cannot write " + path);
    }

private:
    int fd_ = -1;
    MachineServices machine_;
};

// --- handles of this process ---

struct HandleRecord {
    // Tells the two kinds of handle apart. For a manager handle `service` is empty, and calls that
    // need a service refuse it.
    bool manager = false;
    std::wstring service;  // the service's name as created
    // The rights settled when the handle was opened. Later calls check this mask and do not look
    // at the caller's identity again, as the handle stands for access already given.
    ACCESS_MASK granted = 0;
};

// Guards the handle table and the counter. It is also taken while a Transaction is open
// (NewHandle, HandlesOpenTo), so the order is file lock first and this one second. Opening a
// Transaction with this mutex held could deadlock.
std::mutex g_handlesLock;
std::map<uintptr_t, HandleRecord> g_handles;
uintptr_t g_nextHandle = 0x5C0004;

// Values go up in steps of four from 0x5C0004, so the second handle is 0x5C0008. A closed value is
// not handed out again, which makes a stale handle fail its lookup instead of reaching another
// service.
SC_HANDLE NewHandle(const HandleRecord& record)
{
    std::lock_guard lock(g_handlesLock);
    const uintptr_t value = g_nextHandle;
    g_nextHandle += 4;
    g_handles[value] = record;
    return reinterpret_cast<SC_HANDLE>(value);
}

// Returns a copy, so the caller can keep using the record after the mutex is released, even if
// another thread closes the handle meanwhile.
std::optional<HandleRecord> LookupHandle(SC_HANDLE handle)
{
    std::lock_guard lock(g_handlesLock);
    const auto found = g_handles.find(reinterpret_cast<uintptr_t>(handle));
    if (found == g_handles.end())
        return std::nullopt;
    return found->second;
}

// Looks through the handles of this process. Manager handles are passed over because they hold no
// service open. The caller must not hold g_handlesLock, which is not recursive.
bool HandlesOpenTo(const std::wstring& service)
{
    std::lock_guard lock(g_handlesLock);
    for (const auto& [value, record] : g_handles)
        if (!record.manager && SameName(record.service, service))
            return true;
    return false;
}

// A service marked for deletion goes once it is stopped and unused.
void RemoveIfDeleted(MachineServices& machine, const std::wstring& name)
{
    ServiceRecord* s = machine.Find(name);
    // All three conditions have to hold: marked, stopped and no open handle. That is why this is
    // tried from two sides, when a service stops and when a handle is closed, as either may be the
    // last condition to come true.
    if (s == nullptr || !s->markedForDelete || s->currentState != SERVICE_STOPPED || HandlesOpenTo(name))
        return;
    // Erasing shifts the records behind it, so every ServiceRecord pointer or reference taken
    // earlier from this machine is unusable afterwards.
    machine.services.erase(std::remove_if(machine.services.begin(), machine.services.end(),
                                          [&](const ServiceRecord& r) { return SameName(r.name, name); }),
                           machine.services.end());
}

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL Fail(DWORD error)
{
    ::SetLastError(error);
    return FALSE;
}

SC_HANDLE FailHandle(DWORD error)
{
    ::SetLastError(error);
    return nullptr;
}

// --- access ---

const GENERIC_MAPPING kManagerMapping = {
    STANDARD_RIGHTS_READ | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS,
    STANDARD_RIGHTS_WRITE | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG,
    STANDARD_RIGHTS_EXECUTE | SC_MANAGER_CONNECT | SC_MANAGER_LOCK, SC_MANAGER_ALL_ACCESS};
// Start and stop come with GENERIC_EXECUTE and not with GENERIC_WRITE, which covers configuration
// changes. The right to delete is reached through GENERIC_ALL or by asking for DELETE itself.
const GENERIC_MAPPING kServiceMapping = {
    STANDARD_RIGHTS_READ | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
        SERVICE_ENUMERATE_DEPENDENTS,
    STANDARD_RIGHTS_WRITE | SERVICE_CHANGE_CONFIG,
    STANDARD_RIGHTS_EXECUTE | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL,
    SERVICE_ALL_ACCESS};
// What a caller outside the Administrators group may have.
constexpr ACCESS_MASK kUserManagerRights =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL;
// Start, stop, change and delete are absent, so a caller who is no administrator can look at a
// service but gets no handle that could alter it.
constexpr ACCESS_MASK kUserServiceRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                           SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                                           SERVICE_USER_DEFINED_CONTROL | READ_CONTROL;

bool CallerIsAdministrator()
{
    return winsim::sec::HoldsSid(winsim::CallerIdentity(), winsim::sec::AdministratorsSid());
}

// The rights granted for `desired`, or none when the caller may not have them.
std::optional<ACCESS_MASK> Grant(ACCESS_MASK desired, const GENERIC_MAPPING& mapping, ACCESS_MASK userRights)
{
    // Generic rights are turned into specific ones first, because the comparison with `userRights`
    // below works on specific bits.
    ACCESS_MASK mapped = winsim::sec::MapGeneric(desired, mapping);
    // MAXIMUM_ALLOWED is replaced by the most this caller may have, and other requested bits stay
    // in the mask. An ordinary user asking for it alone gets exactly `userRights`, but asking for
    // it together with SERVICE_STOP is still refused below.
    if ((mapped & MAXIMUM_ALLOWED) != 0)
        mapped = (mapped & ~static_cast<ACCESS_MASK>(MAXIMUM_ALLOWED)) |
                 (CallerIsAdministrator() ? mapping.GenericAll : userRights);
    // One right too many refuses the whole request; it is not trimmed to what is allowed.
    // GENERIC_READ on a service passes for an ordinary user, while GENERIC_EXECUTE fails because
    // it includes SERVICE_START.
    if (!CallerIsAdministrator() && (mapped & ~userRights) != 0)
        return std::nullopt;
    return mapped;
}

// The service behind a handle that holds `needed`; fails with the Windows
// error otherwise.
std::optional<HandleRecord> ServiceHandle(SC_HANDLE handle, ACCESS_MASK needed)
{
    const auto record = LookupHandle(handle);
    // A manager handle counts as invalid here, not as lacking rights, so the caller gets
    // ERROR_INVALID_HANDLE before any access check.
    if (!record || record->manager) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    // Every bit of `needed` must have been granted, not just one of them.
    if ((record->granted & needed) != needed) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    return record;
}

// --- state changes ---

DWORD ControlsAccepted(const ServiceRecord& s)
{
    // A pending service accepts no controls, and neither does a running one whose script refuses
    // to stop. ControlService tests the same conditions, so the two have to change together.
    return s.currentState == SERVICE_RUNNING && !s.script.refusesStop ? SERVICE_ACCEPT_STOP : 0;
}

bool IsDriver(const ServiceRecord& s)
{
    return (s.serviceType & (SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER)) != 0;
}

// The one way a service reaches the stopped state through a stop or a failed start. The state is
// set before RemoveIfDeleted, which checks it. That call may erase the record, so `s` must not be
// used after this function returns unless it is looked up again.
void EnterStopped(MachineServices& machine, ServiceRecord& s, DWORD exitCode)
{
    s.currentState = SERVICE_STOPPED;
    s.checkPoint = 0;
    s.pollsLeft = 0;
    s.processId = 0;
    s.win32ExitCode = exitCode;
    RemoveIfDeleted(machine, s.name);
}

// One look at a pending service: it uses up a poll, or reaches its next state.
void Advance(MachineServices& machine, ServiceRecord& s)
{
    // A service at rest is left alone, so any number of status queries on a running or stopped
    // service changes nothing.
    if (s.currentState != SERVICE_START_PENDING && s.currentState != SERVICE_STOP_PENDING)
        return;
    // With pollsLeft at 2, the first look leaves 1 and the second leaves 0, both still pending
    // with check points 1 and 2. The third look finds 0 and moves on to the final state.
    if (s.pollsLeft > 0) {
        --s.pollsLeft;
        // A stalled service keeps its check point while polls run out, which a waiting caller sees
        // as a service making no progress.
        if (!s.script.stallCheckPoint)
            ++s.checkPoint;
        return;
    }
    if (s.currentState == SERVICE_STOP_PENDING) {
        EnterStopped(machine, s, 0);
    } else if (s.script.startFailsWith != 0) {
        // A scripted start failure shows up here, as a stopped service with that exit code, and
        // not as an error of StartServiceW.
        EnterStopped(machine, s, s.script.startFailsWith);
    } else {
        s.currentState = SERVICE_RUNNING;
        s.checkPoint = 0;
    }
}

// Reads the record without changing it, so callers that want a pending service to move on have to
// call Advance first.
SERVICE_STATUS StatusOf(const ServiceRecord& s)
{
    SERVICE_STATUS status = {};
    status.dwServiceType = s.serviceType;
    status.dwCurrentState = s.currentState;
    status.dwControlsAccepted = ControlsAccepted(s);
    status.dwWin32ExitCode = s.win32ExitCode;
    status.dwCheckPoint = s.checkPoint;
    const bool pending = s.currentState == SERVICE_START_PENDING || s.currentState == SERVICE_STOP_PENDING;
    // The wait hint tells a caller how long to wait for the next step, so it is zero when nothing
    // is pending.
    status.dwWaitHint = pending ? s.script.waitHint : 0;
    return status;
}

// Every service that depends on `name`, each before the services it depends on.
void CollectDependents(MachineServices& machine, const std::wstring& name, std::vector<ServiceRecord*>& out)
{
    // Works depth first: the dependents of `s` are added before `s` itself. If C depends on B and
    // B on A, asking for A yields C, B, which is an order in which they can be stopped one by one.
    // The pointers go into machine.services, so the vector must not change while they are in use.
    for (auto& s : machine.services) {
        const bool depends = std::any_of(s.dependencies.begin(), s.dependencies.end(),
                                         [&](const std::wstring& d) { return SameName(d, name); });
        // A service reached by two paths is listed once. If B and C both need A, and D needs B and
        // C, D is found through B and skipped when C is visited.
        if (!depends || std::find(out.begin(), out.end(), &s) != out.end())
            continue;
        CollectDependents(machine, s.name, out);
        if (std::find(out.begin(), out.end(), &s) == out.end())
            out.push_back(&s);
    }
}

// Brings the dependencies of a service up first, as the manager does; 0 or
// the error of the start.
DWORD StartDependencies(MachineServices& machine, const ServiceRecord& s, int depth)
{
    // The requested service is at depth 0. In a cycle of stopped services each one waits for the
    // next, so without this limit the recursion would not end.
    if (depth > 32)
        return ERROR_SERVICE_DEPENDENCY_FAIL;  // a dependency cycle
    for (const auto& name : s.dependencies) {
        // An entry beginning with the group mark names a load order group and not a service, so
        // there is no record to look up or start.
        if (!name.empty() && name.front() == SC_GROUP_IDENTIFIERW)
            continue;
        ServiceRecord* dependency = machine.Find(name);
        // This error reaches the caller for a direct dependency. One missing further down is
        // reported as ERROR_SERVICE_DEPENDENCY_FAIL, because the recursive call below turns every
        // error into that.
        if (dependency == nullptr || dependency->markedForDelete)
            return ERROR_SERVICE_DEPENDENCY_DELETED;
        if (dependency->currentState == SERVICE_RUNNING)
            continue;
        // Checked before going deeper, so the dependencies of a service that cannot start are not
        // brought up for nothing.
        if (dependency->startType == SERVICE_DISABLED || dependency->script.startFailsWith != 0)
            return ERROR_SERVICE_DEPENDENCY_FAIL;
        if (StartDependencies(machine, *dependency, depth + 1) != 0)
            return ERROR_SERVICE_DEPENDENCY_FAIL;
        // A dependency goes straight to running without a pending phase, whatever its script says
        // about start polls. Services started before a later entry fails are not rolled back.
        dependency->currentState = SERVICE_RUNNING;
        dependency->win32ExitCode = 0;
        dependency->checkPoint = 0;
        if (!IsDriver(*dependency))
            dependency->processId = machine.nextProcessId++;
    }
    return 0;
}

// --- texts and validation ---

std::vector<std::wstring> SplitMultiString(LPCWSTR text)
{
    std::vector<std::wstring> items;
    if (text == nullptr)
        return items;
    while (*text != L'\0') {
        items.emplace_back(text);
        // The extra one steps over the terminator to the first character of the next text, or to
        // the closing zero.
        text += items.back().size() + 1;
    }
    return items;
}

bool ValidServiceType(DWORD type)
{
    // The interactive flag is taken off, and what remains must equal one known type exactly, so a
    // combination such as kernel and file system driver is refused. With the flag set, only the
    // two Win32 types pass.
    const DWORD base = type & ~static_cast<DWORD>(SERVICE_INTERACTIVE_PROCESS);
    const bool win32 = base == SERVICE_WIN32_OWN_PROCESS || base == SERVICE_WIN32_SHARE_PROCESS;
    const bool driver = base == SERVICE_KERNEL_DRIVER || base == SERVICE_FILE_SYSTEM_DRIVER;
    if ((type & SERVICE_INTERACTIVE_PROCESS) != 0)
        return win32;
    return win32 || driver;
}

bool ValidName(LPCWSTR name)
{
    // At most 256 characters. Slashes and backslashes are refused below.
    if (name == nullptr || name[0] == L'\0' || std::wcslen(name) > 256)
        return false;
    return std::wcschr(name, L'\\') == nullptr && std::wcschr(name, L'/') == nullptr;
}

bool DisplayNameTaken(const MachineServices& machine, const std::wstring& displayName, const std::wstring& owner)
{
    for (const auto& s : machine.services) {
        // The service itself is skipped, so it may keep its display name or use one equal to its
        // own service name.
        if (SameName(s.name, owner))
            continue;
        // A display name may not equal another service's key name either, so that one text cannot
        // stand for two services.
        if (SameName(s.displayName, displayName) || SameName(s.name, displayName))
            return true;
    }
    return false;
}

// --- the variable-length answers ---

// Lays out a fixed record and the texts after it, as the manager's answers do.
class AnswerBuilder {
public:
    // `fixed` is the size of the structure at the front of the caller's buffer. The texts are
    // placed behind it, in the order in which they are reserved.
    explicit AnswerBuilder(size_t fixed) : size_(fixed) {}
    // Returns the offset of the new piece, not a pointer, since the buffer may prove too small or
    // be null. Sizes are rounded up to a multiple of 8: 10 bytes take (10 + 7) & ~7 = 16, and 0
    // bytes take none. This keeps the pieces that follow aligned.
    size_t Reserve(size_t bytes)
    {
        const size_t offset = size_;
        size_ += (bytes + 7) & ~static_cast<size_t>(7);
        return offset;
    }
    // Counts the terminator that PutText writes, so the two must agree.
    static size_t TextBytes(const std::wstring& text) { return (text.size() + 1) * sizeof(WCHAR); }
    size_t Size() const { return size_; }

private:
    size_t size_;
};

// Copies by length and not up to the first zero, so a multi-string with zeros inside arrives
// whole. The caller must have reserved TextBytes(text) at `offset` and passed CheckRoom before.
LPWSTR PutText(BYTE* base, size_t offset, const std::wstring& text)
{
    auto* target = reinterpret_cast<LPWSTR>(base + offset);
    std::copy(text.begin(), text.end(), target);
    target[text.size()] = L'\0';
    return target;
}

bool CheckRoom(DWORD needed, DWORD bufSize, const void* buffer, LPDWORD bytesNeeded, DWORD error)
{
    // The size is reported on success as well as on failure. Callers rely on the usual two steps:
    // ask with a null buffer, allocate what was reported, ask again.
    if (bytesNeeded != nullptr)
        *bytesNeeded = needed;
    // Runs before anything is written to the buffer, so a refused call leaves it untouched.
    if (buffer == nullptr || bufSize < needed) {
        ::SetLastError(error);
        return false;
    }
    return true;
}

template <class Body>
BOOL Guarded(Body body)
{
    try {
        // Exceptions must not cross the Windows API boundary. Any std::exception from taking the
        // lock, parsing or Commit ends here as FALSE with an error code, after the Transaction in
        // `body` has been unwound and has released the lock.
        return body();
    } catch (const std::exception&) {
        return Fail(ERROR_INVALID_DATA);  // a damaged state file
    }
}

// A service without a named account runs as LocalSystem, whereas a driver has no account and keeps
// an empty text. An account given for either is stored as it is.
std::wstring StoredAccount(LPCWSTR account, DWORD serviceType)
{
    if (account != nullptr && account[0] != L'\0')
        return account;
    return (serviceType & (SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER)) != 0 ? L"" : L"LocalSystem";
}

}  // namespace

// --- test controls ---

void winsim::PutService(const ServiceRecord& service)
{
    // Replaces or adds the whole record, run state and script included, without the checks of
    // CreateServiceW. Errors leave as exceptions here, since Guarded is not used.
    Transaction transaction;
    MachineServices& machine = transaction.Machine();
    if (ServiceRecord* existing = machine.Find(service.name))
        *existing = service;
    else
        machine.services.push_back(service);
    transaction.Commit();
}

std::optional<winsim::ServiceRecord> winsim::GetService(const std::wstring& name)
{
    // Returns a copy, because the parsed machine is gone when the Transaction ends. Looking at a
    // service this way does not use up a poll.
    Transaction transaction;
    if (const ServiceRecord* s = transaction.Machine().Find(name))
        return *s;
    return std::nullopt;
}

void winsim::ClearServices()
{
    // The old file is not parsed, so this also works when it is damaged. Services, filters, stop
    // log and process id counter all start afresh.
    Transaction transaction(false);
    transaction.Commit();
}

std::vector<std::wstring> winsim::LoadedFilters()
{
    Transaction transaction;
    return transaction.Machine().filters;
}

std::vector<std::wstring> winsim::StopControlLog()
{
    Transaction transaction;
    return transaction.Machine().stopLog;
}

// --- the manager ---

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess)
{
    if (machineName != nullptr && machineName[0] != L'\0') {
        std::wstring name = machineName;
        // The machine may be written with or without the leading backslashes. Both forms are
        // compared with this computer's own name, and any other machine counts as unavailable.
        if (name.rfind(L"\\\\", 0) == 0)
            name.erase(0, 2);
        if (!SameName(name, winsim::ReadMachineAccounts().computerName))
            return FailHandle(RPC_S_SERVER_UNAVAILABLE);
    }
    // Null selects the active database. A name that is given must match, so an empty text is
    // refused.
    if (databaseName != nullptr && !SameName(databaseName, L"ServicesActive"))
        return FailHandle(ERROR_INVALID_NAME);
    const auto granted = Grant(desiredAccess, kManagerMapping, kUserManagerRights);
    if (!granted)
        return FailHandle(ERROR_ACCESS_DENIED);
    ::SetLastError(ERROR_SUCCESS);
    // The right to connect is added whatever was asked for, so a request for no access at all
    // still yields a usable manager handle.
    return NewHandle({true, L"", *granted | SC_MANAGER_CONNECT});
}

SC_HANDLE WINAPI OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess)
{
    const auto record = LookupHandle(manager);
    if (!record || !record->manager)
        return FailHandle(ERROR_INVALID_HANDLE);
    if (serviceName == nullptr || serviceName[0] == L'\0')
        return FailHandle(ERROR_INVALID_NAME);
    try {
        Transaction transaction;
        // A service marked for deletion can still be opened, since its record exists until
        // RemoveIfDeleted takes it away.
        const ServiceRecord* s = transaction.Machine().Find(serviceName);
        if (s == nullptr)
            return FailHandle(ERROR_SERVICE_DOES_NOT_EXIST);
        const auto granted = Grant(desiredAccess, kServiceMapping, kUserServiceRights);
        if (!granted)
            return FailHandle(ERROR_ACCESS_DENIED);
        ::SetLastError(ERROR_SUCCESS);
        // The handle is entered while the file lock is still held. A thread closing the last other
        // handle therefore cannot remove the service between the lookup and this line. The name
        // stored is the one in the record, not the caller's spelling.
        return NewHandle({false, s->name, *granted});
    } catch (const std::exception&) {
        return FailHandle(ERROR_INVALID_DATA);
    }
}

SC_HANDLE WINAPI CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                                DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                                LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                                LPCWSTR serviceStartName, LPCWSTR /*password*/)
{
    const auto record = LookupHandle(manager);
    if (!record || !record->manager)
        return FailHandle(ERROR_INVALID_HANDLE);
    if ((record->granted & SC_MANAGER_CREATE_SERVICE) == 0)
        return FailHandle(ERROR_ACCESS_DENIED);
    if (!ValidName(serviceName))
        return FailHandle(ERROR_INVALID_NAME);
    // The values are unsigned, so the upper bound is enough to check the range. Load order tags
    // are not supported, so asking for one by a non-null `tagId` is an error.
    if (!ValidServiceType(serviceType) || startType > SERVICE_DISABLED || errorControl > SERVICE_ERROR_CRITICAL ||
        binaryPathName == nullptr || binaryPathName[0] == L'\0' || tagId != nullptr)
        return FailHandle(ERROR_INVALID_PARAMETER);
    // Boot and system start are for drivers only.
    if (startType < SERVICE_AUTO_START && (serviceType & (SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER)) == 0)
        return FailHandle(ERROR_INVALID_PARAMETER);
    // Settled before the service is made, so a refused request leaves nothing behind.
    const auto granted = Grant(desiredAccess, kServiceMapping, kUserServiceRights);
    if (!granted)
        return FailHandle(ERROR_ACCESS_DENIED);
    try {
        Transaction transaction;
        MachineServices& machine = transaction.Machine();
        // A name stays taken while its old service waits for removal, and the separate error tells
        // the caller to wait and not to pick another name.
        if (const ServiceRecord* existing = machine.Find(serviceName))
            return FailHandle(existing->markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
        // Without a display name the service name serves as one, and it then has to pass the same
        // uniqueness check.
        const std::wstring display = displayName != nullptr && displayName[0] != L'\0' ? displayName : serviceName;
        if (DisplayNameTaken(machine, display, serviceName))
            return FailHandle(ERROR_DUPLICATE_SERVICE_NAME);
        ServiceRecord s;
        s.name = serviceName;
        s.displayName = display;
        s.serviceType = serviceType;
        s.startType = startType;
        s.errorControl = errorControl;
        s.binaryPath = binaryPathName;
        s.loadOrderGroup = loadOrderGroup != nullptr ? loadOrderGroup : L"";
        s.dependencies = SplitMultiString(dependencies);
        s.account = StoredAccount(serviceStartName, serviceType);
        machine.services.push_back(s);
        transaction.Commit();
        ::SetLastError(ERROR_SUCCESS);
        // Comes after Commit, so a failed write gives out no handle to a service that was not
        // saved.
        return NewHandle({false, s.name, *granted});
    } catch (const std::exception&) {
        return FailHandle(ERROR_INVALID_DATA);
    }
}

BOOL WINAPI ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                                 LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD tagId,
                                 LPCWSTR dependencies, LPCWSTR serviceStartName, LPCWSTR /*password*/,
                                 LPCWSTR displayName)
{
    const auto handle = ServiceHandle(service, SERVICE_CHANGE_CONFIG);
    if (!handle)
        return FALSE;
    if ((serviceType != SERVICE_NO_CHANGE && !ValidServiceType(serviceType)) ||
        (startType != SERVICE_NO_CHANGE && startType > SERVICE_DISABLED) ||
        (errorControl != SERVICE_NO_CHANGE && errorControl > SERVICE_ERROR_CRITICAL) || tagId != nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    return Guarded([&] {
        Transaction transaction;
        MachineServices& machine = transaction.Machine();
        ServiceRecord* s = machine.Find(handle->service);
        // A service that is gone altogether gives the same error as one that is marked, because a
        // handle proves that it once existed.
        if (s == nullptr || s->markedForDelete)
            return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
        // Checked before the first field is changed. Null and an empty text both mean that the
        // display name stays.
        if (displayName != nullptr && displayName[0] != L'\0' && DisplayNameTaken(machine, displayName, s->name))
            return Fail(ERROR_DUPLICATE_SERVICE_NAME);
        if (serviceType != SERVICE_NO_CHANGE)
            s->serviceType = serviceType;
        if (startType != SERVICE_NO_CHANGE)
            s->startType = startType;
        if (errorControl != SERVICE_NO_CHANGE)
            s->errorControl = errorControl;
        // For the texts, null means unchanged, in the way SERVICE_NO_CHANGE does for the numbers.
        if (binaryPathName != nullptr)
            s->binaryPath = binaryPathName;
        if (loadOrderGroup != nullptr)
            s->loadOrderGroup = loadOrderGroup;
        // An empty list is not the same as null: it removes all dependencies, while null keeps
        // them.
        if (dependencies != nullptr)
            s->dependencies = SplitMultiString(dependencies);
        // Must follow the change of type above, because the default for an empty account depends
        // on the new type. Changing a driver to a Win32 type with an empty account stores
        // LocalSystem.
        if (serviceStartName != nullptr)
            s->account = StoredAccount(serviceStartName, s->serviceType);
        if (displayName != nullptr && displayName[0] != L'\0')
            s->displayName = displayName;
        transaction.Commit();
        ::SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

BOOL WINAPI ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPVOID info)
{
    const auto handle = ServiceHandle(service, SERVICE_CHANGE_CONFIG);
    if (!handle)
        return FALSE;
    if (info == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    return Guarded([&] {
        Transaction transaction;
        MachineServices& machine = transaction.Machine();
        ServiceRecord* s = machine.Find(handle->service);
        if (s == nullptr || s->markedForDelete)
            return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
        // Each level edits the record in memory and shares the Commit at the end. A return from
        // within a case skips it, so a refused request changes nothing in the file.
        switch (infoLevel) {
        case SERVICE_CONFIG_DESCRIPTION: {
            const auto* d = static_cast<const SERVICE_DESCRIPTIONW*>(info);
            // Null keeps the description, and an empty text clears it.
            if (d->lpDescription != nullptr)
                s->description = d->lpDescription;
            break;
        }
        case SERVICE_CONFIG_FAILURE_ACTIONS: {
            const auto* f = static_cast<const SERVICE_FAILURE_ACTIONSW*>(info);
            if (f->cActions > 0 && f->lpsaActions == nullptr)
                return Fail(ERROR_INVALID_PARAMETER);
            // A null list keeps both the actions and the reset period. A non-null list with a
            // count of zero removes the actions and still sets the period.
            if (f->lpsaActions != nullptr) {
                std::vector<std::pair<DWORD, DWORD>> actions;
                for (DWORD i = 0; i < f->cActions; ++i) {
                    const SC_ACTION& a = f->lpsaActions[i];
                    if (a.Type > SC_ACTION_RUN_COMMAND)
                        return Fail(ERROR_INVALID_PARAMETER);
                    // A restart action lets the manager start the service later.
                    if (a.Type == SC_ACTION_RESTART && (handle->granted & SERVICE_START) == 0)
                        return Fail(ERROR_ACCESS_DENIED);
                    actions.emplace_back(static_cast<DWORD>(a.Type), a.Delay);
                }
                s->failureActions = std::move(actions);
                s->resetPeriod = f->dwResetPeriod;
            }
            if (f->lpRebootMsg != nullptr)
                s->rebootMessage = f->lpRebootMsg;
            if (f->lpCommand != nullptr)
                s->failureCommand = f->lpCommand;
            break;
        }
        case SERVICE_CONFIG_FAILURE_ACTIONS_FLAG:
            s->failureActionsOnNonCrashFailures =
                static_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(info)->fFailureActionsOnNonCrashFailures != FALSE;
            break;
        case SERVICE_CONFIG_DELAYED_AUTO_START_INFO:
            s->delayedAutoStart = static_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(info)->fDelayedAutostart != FALSE;
            break;
        case SERVICE_CONFIG_LAUNCH_PROTECTED: {
            const DWORD value = static_cast<const SERVICE_LAUNCH_PROTECTED_INFO*>(info)->dwLaunchProtected;
            if (value > SERVICE_LAUNCH_PROTECTED_ANTIMALWARE_LIGHT)
                return Fail(ERROR_INVALID_PARAMETER);
            s->launchProtected = value;
            break;
        }
        default:
            return Fail(ERROR_INVALID_LEVEL);
        }
        transaction.Commit();
        ::SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

BOOL WINAPI QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW serviceConfig, DWORD bufSize,
                                LPDWORD bytesNeeded)
{
    const auto handle = ServiceHandle(service, SERVICE_QUERY_CONFIG);
    if (!handle)
        return FALSE;
    if (bytesNeeded == nullptr)
        return Fail(ERROR_INVALID_ADDRESS);
    return Guarded([&] {
        Transaction transaction;
        const ServiceRecord* s = transaction.Machine().Find(handle->service);
        // A marked service can still be queried; this fails once the record has been removed.
        if (s == nullptr)
            return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
        std::wstring dependencies;
        // Each name gets its own zero, so A and B become "A\0B\0" and the terminator makes it
        // "A\0B\0\0". With no dependencies the answer is a single zero.
        for (const auto& d : s->dependencies)
            dependencies += d + L'\0';
        // TextBytes adds the terminator that closes the multi-string.
        AnswerBuilder layout(sizeof(QUERY_SERVICE_CONFIGW));
        // All pieces are reserved before CheckRoom, so the size it reports is the full one. The
        // offsets are kept and used again when the texts are written.
        const size_t path = layout.Reserve(AnswerBuilder::TextBytes(s->binaryPath));
        const size_t group = layout.Reserve(AnswerBuilder::TextBytes(s->loadOrderGroup));
        const size_t deps = layout.Reserve(AnswerBuilder::TextBytes(dependencies));
        const size_t account = layout.Reserve(AnswerBuilder::TextBytes(s->account));
        const size_t display = layout.Reserve(AnswerBuilder::TextBytes(s->displayName));
        if (!CheckRoom(static_cast<DWORD>(layout.Size()), bufSize, serviceConfig, bytesNeeded,
                       ERROR_INSUFFICIENT_BUFFER))
            return FALSE;
        auto* base = reinterpret_cast<BYTE*>(serviceConfig);
        serviceConfig->dwServiceType = s->serviceType;
        serviceConfig->dwStartType = s->startType;
        serviceConfig->dwErrorControl = s->errorControl;
        serviceConfig->dwTagId = 0;
        // The pointers lead into the caller's own buffer, so they remain good for as long as the
        // caller keeps it.
        serviceConfig->lpBinaryPathName = PutText(base, path, s->binaryPath);
        serviceConfig->lpLoadOrderGroup = PutText(base, group, s->loadOrderGroup);
        serviceConfig->lpDependencies = PutText(base, deps, dependencies);
        serviceConfig->lpServiceStartName = PutText(base, account, s->account);
        serviceConfig->lpDisplayName = PutText(base, display, s->displayName);
        ::SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

BOOL WINAPI QueryServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPBYTE buffer, DWORD bufSize,
                                 LPDWORD bytesNeeded)
{
    const auto handle = ServiceHandle(service, SERVICE_QUERY_CONFIG);
    if (!handle)
        return FALSE;
    if (bytesNeeded == nullptr)
        return Fail(ERROR_INVALID_ADDRESS);
    return Guarded([&] {
        Transaction transaction;
        const ServiceRecord* s = transaction.Machine().Find(handle->service);
        if (s == nullptr)
            return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
        switch (infoLevel) {
        case SERVICE_CONFIG_DESCRIPTION: {
            AnswerBuilder layout(sizeof(SERVICE_DESCRIPTIONW));
            // An empty description is answered with a null pointer and takes no room behind the
            // structure.
            const bool has = !s->description.empty();
            const size_t text = has ? layout.Reserve(AnswerBuilder::TextBytes(s->description)) : 0;
            if (!CheckRoom(static_cast<DWORD>(layout.Size()), bufSize, buffer, bytesNeeded, ERROR_INSUFFICIENT_BUFFER))
                return FALSE;
            reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer)->lpDescription =
                has ? PutText(buffer, text, s->description) : nullptr;
            break;
        }
        case SERVICE_CONFIG_FAILURE_ACTIONS: {
            AnswerBuilder layout(sizeof(SERVICE_FAILURE_ACTIONSW));
            // The list comes first behind the fixed part. With no actions it takes 0 bytes, and
            // the pointer stays null below.
            const size_t actions = layout.Reserve(sizeof(SC_ACTION) * s->failureActions.size());
            const size_t reboot = layout.Reserve(AnswerBuilder::TextBytes(s->rebootMessage));
            const size_t command = layout.Reserve(AnswerBuilder::TextBytes(s->failureCommand));
            if (!CheckRoom(static_cast<DWORD>(layout.Size()), bufSize, buffer, bytesNeeded, ERROR_INSUFFICIENT_BUFFER))
                return FALSE;
            auto* f = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer);
            f->dwResetPeriod = s->resetPeriod;
            // An empty text is answered as null, although room for its terminator was counted in
            // the size.
            f->lpRebootMsg = s->rebootMessage.empty() ? nullptr : PutText(buffer, reboot, s->rebootMessage);
            f->lpCommand = s->failureCommand.empty() ? nullptr : PutText(buffer, command, s->failureCommand);
            f->cActions = static_cast<DWORD>(s->failureActions.size());
            f->lpsaActions = nullptr;
            if (!s->failureActions.empty()) {
                auto* list = reinterpret_cast<SC_ACTION*>(buffer + actions);
                for (size_t i = 0; i < s->failureActions.size(); ++i)
                    list[i] = SC_ACTION{static_cast<SC_ACTION_TYPE>(s->failureActions[i].first),
                                        s->failureActions[i].second};
                f->lpsaActions = list;
            }
            break;
        }
        case SERVICE_CONFIG_FAILURE_ACTIONS_FLAG:
            // These levels have no texts, so the size of the structure is all the room they need.
            if (!CheckRoom(sizeof(SERVICE_FAILURE_ACTIONS_FLAG), bufSize, buffer, bytesNeeded,
                           ERROR_INSUFFICIENT_BUFFER))
                return FALSE;
            reinterpret_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(buffer)->fFailureActionsOnNonCrashFailures =
                s->failureActionsOnNonCrashFailures ? TRUE : FALSE;
            break;
        case SERVICE_CONFIG_DELAYED_AUTO_START_INFO:
            if (!CheckRoom(sizeof(SERVICE_DELAYED_AUTO_START_INFO), bufSize, buffer, bytesNeeded,
                           ERROR_INSUFFICIENT_BUFFER))
                return FALSE;
            reinterpret_cast<SERVICE_DELAYED_AUTO_START_INFO*>(buffer)->fDelayedAutostart =
                s->delayedAutoStart ? TRUE : FALSE;
            break;
        case SERVICE_CONFIG_LAUNCH_PROTECTED:
            if (!CheckRoom(sizeof(SERVICE_LAUNCH_PROTECTED_INFO), bufSize, buffer, bytesNeeded,
                           ERROR_INSUFFICIENT_BUFFER))
                return FALSE;
            reinterpret_cast<SERVICE_LAUNCH_PROTECTED_INFO*>(buffer)->dwLaunchProtected = s->launchProtected;
            break;
        default:
            return Fail(ERROR_INVALID_LEVEL);
        }
        ::SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

BOOL WINAPI QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, LPBYTE buffer, DWORD bufSize,
                                 LPDWORD bytesNeeded)
{
    const auto handle = ServiceHandle(service, SERVICE_QUERY_STATUS);
    if (!handle)
        return FALSE;
    if (infoLevel != SC_STATUS_PROCESS_INFO)
        return Fail(ERROR_INVALID_LEVEL);
    if (bytesNeeded == nullptr)
        return Fail(ERROR_INVALID_ADDRESS);
    // Done before the state is touched, so a call that just asks for the size does not use up a
    // poll of a pending service.
    if (!CheckRoom(sizeof(SERVICE_STATUS_PROCESS), bufSize, buffer, bytesNeeded, ERROR_INSUFFICIENT_BUFFER))
        return FALSE;
    return Guarded([&] {
        Transaction transaction;
        MachineServices& machine = transaction.Machine();
        ServiceRecord* s = machine.Find(handle->service);
        if (s == nullptr)
            return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
        // Of the API functions, this is the one that moves a pending service forward. The query
        // therefore changes the state and has to commit it, or the service would stay pending for
        // good.
        Advance(machine, *s);
        const SERVICE_STATUS status = StatusOf(*s);
        SERVICE_STATUS_PROCESS answer = {};
        answer.dwServiceType = status.dwServiceType;
        answer.dwCurrentState = status.dwCurrentState;
        answer.dwControlsAccepted = status.dwControlsAccepted;
        answer.dwWin32ExitCode = status.dwWin32ExitCode;
        answer.dwCheckPoint = status.dwCheckPoint;
        answer.dwWaitHint = status.dwWaitHint;
        answer.dwProcessId = s->processId;
        std::memcpy(buffer, &answer, sizeof(answer));
        transaction.Commit();
        ::SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS serviceStatus)
{
    if (serviceStatus == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    // Each control needs its own right. Controls other than stop and interrogate go by the
    // user-defined right, and further down they are refused as invalid for an active service.
    const ACCESS_MASK needed = control == SERVICE_CONTROL_STOP          ? SERVICE_STOP
                               : control == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                                                                        : SERVICE_USER_DEFINED_CONTROL;
    const auto handle = ServiceHandle(service, needed);
    if (!handle)
        return FALSE;
    return Guarded([&] {
        Transaction transaction;
        MachineServices& machine = transaction.Machine();
        ServiceRecord* s = machine.Find(handle->service);
        if (s == nullptr)
            return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
        if (s->currentState == SERVICE_STOPPED)
            return Fail(ERROR_SERVICE_NOT_ACTIVE);
        // Answers for pending services too, and without using up a poll, so nothing needs to be
        // saved.
        if (control == SERVICE_CONTROL_INTERROGATE) {
            *serviceStatus = StatusOf(*s);
            ::SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        if (control != SERVICE_CONTROL_STOP)
            return Fail(ERROR_INVALID_SERVICE_CONTROL);
        // A service on its way up or down cannot be stopped; the caller has to poll until it runs.
        if (s->currentState != SERVICE_RUNNING)
            return Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        if (s->script.refusesStop)
            return Fail(ERROR_INVALID_SERVICE_CONTROL);
        // Dependents are not stopped along with the service. The caller must stop them first, and
        // one that is still pending counts as running here. EnumDependentServicesW lists them in a
        // suitable order.
        std::vector<ServiceRecord*> dependents;
        CollectDependents(machine, s->name, dependents);
        for (const ServiceRecord* d : dependents)
            if (d->currentState != SERVICE_STOPPED)
                return Fail(ERROR_DEPENDENT_SERVICES_RUNNING);
        // The log entry and the copy of the name come first, because EnterStopped may erase the
        // record that `s` points to.
        machine.stopLog.push_back(s->name);
        const std::wstring name = s->name;
        if (s->script.stopPolls == 0) {
            EnterStopped(machine, *s, 0);
            // Looked up again because a service marked for deletion may just have been removed. In
            // that case the answer below is built by hand and says stopped.
            s = machine.Find(name);
        } else {
            s->currentState = SERVICE_STOP_PENDING;
            s->checkPoint = 0;
            // With stopPolls at 2 the next two status queries still report the service as
            // stopping, and the third finds it stopped.
            s->pollsLeft = s->script.stopPolls;
        }
        if (s != nullptr) {
            *serviceStatus = StatusOf(*s);
        } else {
            *serviceStatus = SERVICE_STATUS{};
            serviceStatus->dwCurrentState = SERVICE_STOPPED;
        }
        transaction.Commit();
        ::SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

BOOL WINAPI StartServiceW(SC_HANDLE service, DWORD /*numServiceArgs*/, LPCWSTR* /*serviceArgVectors*/)
{
    const auto handle = ServiceHandle(service, SERVICE_START);
    if (!handle)
        return FALSE;
    return Guarded([&] {
        Transaction transaction;
        MachineServices& machine = transaction.Machine();
        ServiceRecord* s = machine.Find(handle->service);
        if (s == nullptr || s->markedForDelete)
            return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
        if (s->currentState != SERVICE_STOPPED)
            return Fail(ERROR_SERVICE_ALREADY_RUNNING);
        if (s->startType == SERVICE_DISABLED)
            return Fail(ERROR_SERVICE_DISABLED);
        // Runs before the service takes its own process id, so on an empty machine a single Win32
        // dependency gets 4100 and the service itself 4101.
        if (const DWORD error = StartDependencies(machine, *s, 0); error != 0) {
            transaction.Commit();  // the dependencies that did start stay running
            return Fail(error);
        }
        s->win32ExitCode = 0;
        s->checkPoint = 0;
        // Drivers run in no process of their own, so they get id 0 and leave the counter alone.
        s->processId = IsDriver(*s) ? 0 : machine.nextProcessId++;
        // A start that is scripted to fail goes through the pending state even with no polls. This
        // call then succeeds, and the failure appears at the next status query.
        if (s->script.startPolls == 0 && s->script.startFailsWith == 0) {
            s->currentState = SERVICE_RUNNING;
        } else {
            s->currentState = SERVICE_START_PENDING;
            s->pollsLeft = s->script.startPolls;
        }
        transaction.Commit();
        ::SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

BOOL WINAPI DeleteService(SC_HANDLE service)
{
    const auto handle = ServiceHandle(service, DELETE);
    if (!handle)
        return FALSE;
    return Guarded([&] {
        Transaction transaction;
        ServiceRecord* s = transaction.Machine().Find(handle->service);
        if (s == nullptr || s->markedForDelete)
            return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
        // Marks the service and leaves the removal to RemoveIfDeleted, as the caller's own handle
        // is still open. From here on it cannot be started or reconfigured, but it can still be
        // queried and stopped.
        s->markedForDelete = true;
        transaction.Commit();
        ::SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

BOOL WINAPI EnumDependentServicesW(SC_HANDLE service, DWORD serviceState, LPENUM_SERVICE_STATUSW services,
                                   DWORD bufSize, LPDWORD bytesNeeded, LPDWORD servicesReturned)
{
    const auto handle = ServiceHandle(service, SERVICE_ENUMERATE_DEPENDENTS);
    if (!handle)
        return FALSE;
    // The states are bit flags, active 1 and inactive 2, with 3 for both, so the range check
    // admits exactly these three.
    if (serviceState < SERVICE_ACTIVE || serviceState > SERVICE_STATE_ALL || bytesNeeded == nullptr ||
        servicesReturned == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    *servicesReturned = 0;
    return Guarded([&] {
        Transaction transaction;
        MachineServices& machine = transaction.Machine();
        std::vector<ServiceRecord*> all;
        CollectDependents(machine, handle->service, all);
        std::vector<const ServiceRecord*> listed;
        for (const ServiceRecord* d : all) {
            // Anything not fully stopped is active, pending services included.
            const bool active = d->currentState != SERVICE_STOPPED;
            if ((active && (serviceState & SERVICE_ACTIVE) != 0) || (!active && (serviceState & SERVICE_INACTIVE) != 0))
                listed.push_back(d);
        }
        // The entries form an array at the front of the buffer and all texts follow it. `texts`
        // holds the offsets of name and display name in the same order as `listed`.
        AnswerBuilder layout(sizeof(ENUM_SERVICE_STATUSW) * listed.size());
        std::vector<std::pair<size_t, size_t>> texts;
        for (const ServiceRecord* d : listed) {
            const size_t name = layout.Reserve(AnswerBuilder::TextBytes(d->name));
            texts.emplace_back(name, layout.Reserve(AnswerBuilder::TextBytes(d->displayName)));
        }
        // No dependents is a success even with a null buffer, so this has to come before
        // CheckRoom, which would refuse one.
        if (listed.empty()) {
            *bytesNeeded = 0;
            ::SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        // A short buffer gives ERROR_MORE_DATA here, unlike the configuration queries. No partial
        // list is written, and the count stays 0.
        if (!CheckRoom(static_cast<DWORD>(layout.Size()), bufSize, services, bytesNeeded, ERROR_MORE_DATA))
            return FALSE;
        auto* base = reinterpret_cast<BYTE*>(services);
        for (size_t i = 0; i < listed.size(); ++i) {
            services[i].lpServiceName = PutText(base, texts[i].first, listed[i]->name);
            services[i].lpDisplayName = PutText(base, texts[i].second, listed[i]->displayName);
            services[i].ServiceStatus = StatusOf(*listed[i]);
        }
        *servicesReturned = static_cast<DWORD>(listed.size());
        ::SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE handle)
{
    HandleRecord record;
    {
        // The mutex is held for this block alone. Opening the Transaction below while holding it
        // would reverse the order used elsewhere and could deadlock.
        std::lock_guard lock(g_handlesLock);
        const auto found = g_handles.find(reinterpret_cast<uintptr_t>(handle));
        if (found == g_handles.end())
            return Fail(ERROR_INVALID_HANDLE);
        record = found->second;
        // The handle has to leave the table before RemoveIfDeleted runs, or HandlesOpenTo would
        // still count it and the service would not go.
        g_handles.erase(found);
    }
    if (!record.manager) {
        try {
            Transaction transaction;
            const size_t before = transaction.Machine().services.size();
            RemoveIfDeleted(transaction.Machine(), record.service);
            // A change in the number of services shows that one was removed. Most closes change
            // nothing, and the file is then not rewritten.
            if (transaction.Machine().services.size() != before)
                transaction.Commit();
        } catch (const std::exception&) {
            // The handle is closed all the same; the deletion waits for a readable state.
        }
    }
    ::SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// --- the filter manager ---

namespace {

// Does the work for both load and unload. A filter is a service under the same name, and its entry
// in `filters` is changed together with its run state under one lock.
HRESULT FilterCall(LPCWSTR filterName, bool load)
{
    if (filterName == nullptr || filterName[0] == L'\0')
        return E_INVALIDARG;
    if (!winsim::sec::PrivilegeEnabled(winsim::CallerIdentity(), L"SeLoadDriverPrivilege"))
        return HRESULT_FROM_WIN32(ERROR_PRIVILEGE_NOT_HELD);
    try {
        Transaction transaction;
        MachineServices& machine = transaction.Machine();
        ServiceRecord* s = machine.Find(filterName);
        if (s == nullptr)
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        auto& filters = machine.filters;
        // Searched by the record's name, the same text that loading stores.
        const auto loaded = std::find_if(filters.begin(), filters.end(),
                                         [&](const std::wstring& f) { return SameName(f, s->name); });
        if (load) {
            // Whether a filter is loaded is judged by the list and not by the service's state.
            if (loaded != filters.end())
                return HRESULT_FROM_WIN32(ERROR_SERVICE_ALREADY_RUNNING);
            filters.push_back(s->name);
            s->currentState = SERVICE_RUNNING;
        } else {
            // This constant is already an HRESULT, so it is returned without the conversion that
            // the Win32 codes need.
            if (loaded == filters.end())
                return ERROR_FLT_FILTER_NOT_FOUND;
            filters.erase(loaded);
            s->currentState = SERVICE_STOPPED;
        }
        transaction.Commit();
        return S_OK;
    } catch (const std::exception&) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
}

}  // namespace

HRESULT WINAPI FilterLoad(LPCWSTR filterName)
{
    return FilterCall(filterName, true);
}

HRESULT WINAPI FilterUnload(LPCWSTR filterName)
{
    return FilterCall(filterName, false);
}
