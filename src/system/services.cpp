/*
 * Installs, configures, starts, stops and queries one Windows service, on this computer or a named
 * one, and prepares account names for it. An object holds just the service and machine names; its
 * service manager methods open a manager handle, then a service handle with the access they need,
 * and close both on leaving. Failures are thrown as Common::Error with the service or machine name
 * in the text and the Windows error as cause. Start and Stop wait through WaitForStatus for the
 * final state. Filter drivers go through FltLib instead and ignore the machine name.
 */
#include "system/services.h"

#include <cstring>
#include <cwctype>
#include <utility>

#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "foundation/text_case.h"
#include "foundation/unique_handle.h"
#include "system/computer_name.h"
#include "system/version_helpers.h"

namespace {

// The launch-protection setting of a service as ChangeServiceConfig2W and
// QueryServiceConfig2W take it (one DWORD); not every SDK declares it.
struct LaunchProtectedInfo {
    DWORD dwLaunchProtected;
};

// These codes tell callers which step failed; the cause added to the error tells why.
constexpr uint32_t kManagerOpenFailed = 0x2be0001;
constexpr uint32_t kServiceOpenFailed = 0x2be0002;
constexpr uint32_t kStatusQueryFailed = 0x2be0003;
constexpr uint32_t kCreateFailed = 0x2be0004;
constexpr uint32_t kDeleteFailed = 0x2be0005;
constexpr uint32_t kStartFailed = 0x2be0006;
constexpr uint32_t kWaitFailed = 0x2be0007;
constexpr uint32_t kDependentsFailed = 0x2be0008;
constexpr uint32_t kStopFailed = 0x2be0009;
constexpr uint32_t kConfigQueryFailed = 0x2be000a;
constexpr uint32_t kConfigChangeFailed = 0x2be000b;
constexpr uint32_t kPrivilegeFailed = 0x2be0019;

constexpr DWORD kReadAccess = GENERIC_READ;
constexpr DWORD kWriteAccess = GENERIC_WRITE;
// Reading is included because Start and Stop query the status while they wait, and Stop lists the
// dependants as well.
constexpr DWORD kControlAccess = GENERIC_READ | GENERIC_EXECUTE;
// A recovery action that restarts the service requires the right to start it, which GENERIC_WRITE
// alone does not give.
constexpr DWORD kRecoveryAccess = GENERIC_WRITE | GENERIC_EXECUTE;
// Milliseconds without progress that are allowed when the service gives no wait hint of its own.
constexpr DWORD kDefaultWaitHint = 30000;
// Bounds in milliseconds for the pause between two status queries, whatever hint the service
// gives.
constexpr DWORD kShortestPoll = 1000;
constexpr DWORD kLongestPoll = 10000;
// A NetBIOS computer name has at most 15 characters; the sixteenth place is for the closing NUL.
constexpr DWORD kNetBiosChars = 16;
constexpr wchar_t kDriverPrivilege[] = L"SeLoadDriverPrivilege";

// StartAsFilterDriver accepts this result and the next one as success, since the filter is then
// already in place.
const HRESULT kFilterAlreadyExists = static_cast<HRESULT>(0x800700B7);
const HRESULT kFilterAlreadyRunning = static_cast<HRESULT>(0x80070420);

// The error of a failed step: the catalogue text with the subject filled in,
// and the Windows error as its cause.
Common::Error ServiceError(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key,
                           const std::wstring& subject, DWORD windowsError)
{
    // The caller reads GetLastError while building the arguments, before this body runs, so the
    // catalogue lookup here cannot overwrite the code.
    InstSupp::StringFormat format(Common::GetMessageText(key));
    format.AddArgument(subject);
    Common::Error error(location, code, format.Result());
    error.AddWindowsError(static_cast<int32_t>(windowsError));
    return error;
}

std::wstring FirstLabel(const std::wstring& name)
{
    // "host.example" gives "host". Without a dot find returns npos, and substr then takes the
    // whole name.
    return name.substr(0, name.find(L'.'));
}

const wchar_t* TextOrNull(const std::wstring& text)
{
    // Windows reads null as "this computer" for the machine name and as "leave unchanged" in
    // ChangeServiceConfigW, where an empty string would mean something else. The pointer belongs
    // to text and is good only while text lives unchanged.
    return text.empty() ? nullptr : text.c_str();
}

// Each name followed by a NUL, the list closed by a second NUL.
std::wstring MultiString(const std::vector<std::wstring>& items)
{
    // The items "a" and "b" become a, NUL, b, NUL, NUL. An empty item would look like the end of
    // the list to its reader, so items must not be empty.
    std::wstring joined;
    for (const auto& item : items) {
        joined += item;
        joined += L'\0';
    }
    joined += L'\0';
    return joined;
}

std::vector<std::wstring> SplitMultiString(const wchar_t* text)
{
    std::vector<std::wstring> items;
    if (text == nullptr)
        return items;
    // An empty string marks the end. From a, NUL, b, NUL, NUL the first step moves 2 characters to
    // b, the next 2 more to the closing NUL, and the result is "a" and "b".
    while (*text != L'\0') {
        items.emplace_back(text);
        text += items.back().size() + 1;
    }
    return items;
}

// Serves both FilterLoad and FilterUnload, which take the filter name and return an HRESULT.
// WINAPI must stay: in a 32-bit process a wrong calling convention would corrupt the stack.
typedef HRESULT(WINAPI* FilterFunction)(LPCWSTR);

}  // namespace

// A service manager or service handle, closed when it goes out of scope.
class ServiceSupp::WindowsService::ScHandle : public Common::UniqueServiceHandle {
public:
    using UniqueHandle::UniqueHandle;
};

// --- ServiceRecoveryPolicy ---

ServiceSupp::ServiceRecoveryPolicy::ServiceRecoveryPolicy(std::vector<Action> actions, uint32_t resetPeriod,
                                                          std::wstring command, bool failureActionsOnNonCrashFailures)
    : actions_(std::move(actions)),
      resetPeriod_(resetPeriod),
      command_(std::move(command)),
      failureActionsOnNonCrashFailures_(failureActionsOnNonCrashFailures)
{
}

// Copies the texts and actions out of the record, so the buffer behind it may be reused
// afterwards. The flag for failures without a crash is not part of this record; GetRecoveryPolicy
// sets it from a second query.
ServiceSupp::ServiceRecoveryPolicy::ServiceRecoveryPolicy(const SERVICE_FAILURE_ACTIONSW& record)
    : resetPeriod_(record.dwResetPeriod), command_(record.lpCommand != nullptr ? record.lpCommand : L"")
{
    // A null array means no actions, whatever the count says.
    if (record.lpsaActions != nullptr)
        for (DWORD i = 0; i < record.cActions; ++i)
            actions_.emplace_back(static_cast<uint32_t>(record.lpsaActions[i].Type), record.lpsaActions[i].Delay);
}

// --- WindowsService: handles and status ---

ServiceSupp::WindowsService::WindowsService(std::wstring serviceName, std::wstring machineName)
    : serviceName_(std::move(serviceName)), machineName_(std::move(machineName))
{
}

// An empty machine name selects the local manager. Failure throws, so callers use the handle
// without checking it.
ServiceSupp::WindowsService::ScHandle ServiceSupp::WindowsService::OpenServiceManager(DWORD access)
{
    SC_HANDLE manager = ::OpenSCManagerW(TextOrNull(machineName_), nullptr, access);
    if (manager == nullptr)
        throw ServiceError(COMMON_LOCATION, kManagerOpenFailed, Msg::kServiceManagerOpenFailed, machineName_,
                           ::GetLastError());
    return ScHandle(manager);
}

ServiceSupp::WindowsService::ScHandle ServiceSupp::WindowsService::OpenServiceA(SC_HANDLE manager, DWORD access)
{
    SC_HANDLE service = ::OpenServiceW(manager, serviceName_.c_str(), access);
    if (service == nullptr)
        throw ServiceError(COMMON_LOCATION, kServiceOpenFailed, Msg::kServiceOpenFailed, serviceName_,
                           ::GetLastError());
    return ScHandle(service);
}

SERVICE_STATUS_PROCESS ServiceSupp::WindowsService::GetStatus(SC_HANDLE service)
{
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof(status),
                                &needed))
        throw ServiceError(COMMON_LOCATION, kStatusQueryFailed, Msg::kServiceStatusQueryFailed, serviceName_,
                           ::GetLastError());
    return status;
}

// Opens new handles for every query, so two calls in a row, such as IsStopped and AcceptsStop, see
// two separate moments and may disagree.
SERVICE_STATUS_PROCESS ServiceSupp::WindowsService::ReadStatus()
{
    ScHandle manager = OpenServiceManager(kReadAccess);
    ScHandle service = OpenServiceA(manager.Get(), kReadAccess);
    return GetStatus(service.Get());
}

// Fetches a setting of unknown length in two calls: one to learn the size, one to fill the buffer.
// Pointers inside the returned record lead into this same buffer, so callers must copy the texts
// before they reuse or drop it.
void ServiceSupp::WindowsService::GetConfig2(SC_HANDLE service, DWORD level, std::vector<BYTE>& buffer)
{
    DWORD needed = 0;
    // With no buffer given, the "insufficient buffer" error is the expected answer and brings the
    // size in needed; another error is a real failure.
    if (!::QueryServiceConfig2W(service, level, nullptr, 0, &needed) &&
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        throw ServiceError(COMMON_LOCATION, kConfigQueryFailed, Msg::kServiceConfigQueryFailed, serviceName_,
                           ::GetLastError());
    buffer.assign(needed, 0);
    if (!::QueryServiceConfig2W(service, level, buffer.data(), needed, &needed))
        throw ServiceError(COMMON_LOCATION, kConfigQueryFailed, Msg::kServiceConfigQueryFailed, serviceName_,
                           ::GetLastError());
}

// Waits until the service reaches targetState and returns 0, or else a Windows error code for the
// caller to throw. The time limit applies to standing still, not to the whole wait: a service that
// keeps raising its check point may take as long as it needs.
DWORD ServiceSupp::WindowsService::WaitForStatus(SC_HANDLE service, DWORD pendingState, DWORD targetState)
{
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof(status),
                                &needed))
        return ::GetLastError();
    bool recorded = false;
    DWORD recordedTick = 0;
    DWORD recordedCheckPoint = 0;
    while (status.dwCurrentState != targetState) {
        // The service has left the expected path, for instance by stopping during its start, and
        // says why in its exit code, which becomes the result.
        if (status.dwCurrentState != pendingState && status.dwWin32ExitCode != 0)
            return status.dwWin32ExitCode;
        // Only a check point above the recorded one counts as progress; an equal or lower one lets
        // the clock run on. The first round has nothing recorded and just starts the clock.
        if (recorded && status.dwCheckPoint <= recordedCheckPoint) {
            // With a hint of 20000 the service may stand still for 20 seconds, with no hint for
            // 30.
            const DWORD limit = status.dwWaitHint != 0 ? status.dwWaitHint : kDefaultWaitHint;
            // Unsigned difference: right across the 49-day wrap of the tick count.
            if (::GetTickCount() - recordedTick > limit)
                return ERROR_SERVICE_REQUEST_TIMEOUT;
        } else {
            recorded = true;
            recordedTick = ::GetTickCount();
            recordedCheckPoint = status.dwCheckPoint;
        }
        DWORD pause = status.dwWaitHint;
        // A hint of 0 gives a pause of 1000, 4000 stays 4000, and 60000 is cut to 10000, so that
        // the end of a long step is noticed reasonably soon.
        pause = pause < kShortestPoll ? kShortestPoll : pause > kLongestPoll ? kLongestPoll : pause;
        ::Sleep(pause);
        if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                    sizeof(status), &needed))
            return ::GetLastError();
    }
    return 0;
}

// --- WindowsService: configuration ---

void ServiceSupp::WindowsService::Create(const ServiceConfig& config)
{
    // Creates the service under config.name, while the other methods open serviceName_; the two
    // must agree for this object to reach the service later. Creating needs write access to the
    // manager itself.
    ScHandle manager = OpenServiceManager(GENERIC_WRITE);
    // An empty account is passed on as null, which makes Windows run the service as LocalSystem.
    // It must not be normalized, because that would turn it into a ".\" with no user behind it.
    const std::wstring account = config.account.empty() ? std::wstring() : NormalizeServiceAccount(config.account);
    const std::wstring dependencies = MultiString(config.dependencies);
    // Settings that were not given get defaults here: an own process, automatic start and normal
    // error handling. SetConfig treats the same markers as "no change".
    const DWORD type =
        config.serviceType == ServiceConfig::kTypeNotGiven ? SERVICE_WIN32_OWN_PROCESS : config.serviceType;
    const DWORD start =
        config.startType == ServiceConfig::kStartTypeNotGiven ? SERVICE_AUTO_START : config.startType;
    const DWORD errorControl =
        config.errorControl == ServiceConfig::kErrorControlNotGiven ? SERVICE_ERROR_NORMAL : config.errorControl;
    ScHandle service(::CreateServiceW(manager.Get(), config.name.c_str(), config.displayName.c_str(),
                                      SERVICE_ALL_ACCESS, type, start, errorControl, config.executablePath.c_str(),
                                      config.loadOrderGroup.c_str(), nullptr,
                                      config.dependencies.empty() ? nullptr : dependencies.c_str(),
                                      account.empty() ? nullptr : account.c_str(), config.password.c_str()));
    if (service.Get() == nullptr)
        throw ServiceError(COMMON_LOCATION, kCreateFailed, Msg::kServiceCreateFailed, serviceName_,
                           ::GetLastError());
}

// Changes only what config gives: a marker for "not given" becomes SERVICE_NO_CHANGE, and an empty
// text or list becomes null, which Windows leaves alone. A setting can therefore not be cleared by
// passing it empty.
void ServiceSupp::WindowsService::SetConfig(const ServiceConfig& config)
{
    ScHandle manager = OpenServiceManager(kWriteAccess);
    ScHandle service = OpenServiceA(manager.Get(), kWriteAccess);
    const std::wstring dependencies = MultiString(config.dependencies);
    const DWORD type = config.serviceType == ServiceConfig::kTypeNotGiven ? SERVICE_NO_CHANGE : config.serviceType;
    const DWORD start = config.startType == ServiceConfig::kStartTypeNotGiven ? SERVICE_NO_CHANGE : config.startType;
    const DWORD errorControl =
        config.errorControl == ServiceConfig::kErrorControlNotGiven ? SERVICE_NO_CHANGE : config.errorControl;
    if (!::ChangeServiceConfigW(service.Get(), type, start, errorControl, TextOrNull(config.executablePath),
                                TextOrNull(config.loadOrderGroup), nullptr,
                                config.dependencies.empty() ? nullptr : dependencies.c_str(),
                                TextOrNull(config.account), TextOrNull(config.password),
                                TextOrNull(config.displayName)))
        throw ServiceError(COMMON_LOCATION, kConfigChangeFailed, Msg::kServiceConfigChangeFailed, serviceName_,
                           ::GetLastError());
}

ServiceSupp::ServiceConfig ServiceSupp::WindowsService::GetConfig()
{
    ScHandle manager = OpenServiceManager(kReadAccess);
    ScHandle service = OpenServiceA(manager.Get(), kReadAccess);
    DWORD needed = 0;
    if (!::QueryServiceConfigW(service.Get(), nullptr, 0, &needed) && ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        throw ServiceError(COMMON_LOCATION, kConfigQueryFailed, Msg::kServiceConfigQueryFailed, serviceName_,
                           ::GetLastError());
    // Sized in records so that the pointers inside it are aligned.
    std::vector<QUERY_SERVICE_CONFIGW> buffer(needed / sizeof(QUERY_SERVICE_CONFIGW) + 1);
    if (!::QueryServiceConfigW(service.Get(), buffer.data(),
                               static_cast<DWORD>(buffer.size() * sizeof(QUERY_SERVICE_CONFIGW)), &needed))
        throw ServiceError(COMMON_LOCATION, kConfigQueryFailed, Msg::kServiceConfigQueryFailed, serviceName_,
                           ::GetLastError());
    // The record stands at the front, and its texts lie behind it in the same buffer, so they are
    // copied into config before the buffer goes.
    const QUERY_SERVICE_CONFIGW& raw = buffer.front();
    const auto text = [](const wchar_t* value) { return value != nullptr ? std::wstring(value) : std::wstring(); };
    ServiceConfig config;
    config.name = serviceName_;
    config.serviceType = raw.dwServiceType;
    config.startType = raw.dwStartType;
    config.errorControl = raw.dwErrorControl;
    config.executablePath = text(raw.lpBinaryPathName);
    config.loadOrderGroup = text(raw.lpLoadOrderGroup);
    // Windows returns the dependencies as one double-NUL list, the form that MultiString writes.
    config.dependencies = SplitMultiString(raw.lpDependencies);
    config.account = text(raw.lpServiceStartName);
    config.displayName = text(raw.lpDisplayName);
    return config;
}

void ServiceSupp::WindowsService::SetDescription(const std::wstring& description)
{
    // An empty description is taken as "none given", so one that is already stored stays.
    if (description.empty())
        return;
    ScHandle manager = OpenServiceManager(kWriteAccess);
    ScHandle service = OpenServiceA(manager.Get(), kWriteAccess);
    // The record wants a pointer to writable text, which the const argument cannot provide, hence
    // the copy.
    std::wstring text = description;
    SERVICE_DESCRIPTIONW info = {text.data()};
    if (!::ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, &info))
        throw ServiceError(COMMON_LOCATION, kConfigChangeFailed, Msg::kServiceConfigChangeFailed, serviceName_,
                           ::GetLastError());
}

std::wstring ServiceSupp::WindowsService::GetDescription()
{
    ScHandle manager = OpenServiceManager(kReadAccess);
    ScHandle service = OpenServiceA(manager.Get(), kReadAccess);
    std::vector<BYTE> buffer;
    GetConfig2(service.Get(), SERVICE_CONFIG_DESCRIPTION, buffer);
    // A result too short for the record is read as no description.
    if (buffer.size() < sizeof(SERVICE_DESCRIPTIONW))
        return std::wstring();
    SERVICE_DESCRIPTIONW info = {};
    // Only the fixed part is copied; its pointer still leads into buffer, which has to outlive the
    // return expression.
    std::memcpy(&info, buffer.data(), sizeof(info));
    return info.lpDescription != nullptr ? std::wstring(info.lpDescription) : std::wstring();
}

// Replaces the failure actions, reset period and command in one call, then sets the flag for
// failures without a crash in a second. If the second call throws, the first change already
// stands.
void ServiceSupp::WindowsService::SetRecoveryPolicy(const ServiceRecoveryPolicy& policy)
{
    ScHandle manager = OpenServiceManager(kRecoveryAccess);
    ScHandle service = OpenServiceA(manager.Get(), kRecoveryAccess);
    std::vector<SC_ACTION> actions;
    for (const auto& [type, delay] : policy.GetActions())
        actions.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(type), delay});
    // With a null action array Windows ignores both the count and the reset period. One action
    // that does nothing replaces the old actions and lets the period take effect; reading the
    // policy back then gives that one action and not an empty list.
    if (actions.empty())
        actions.push_back(SC_ACTION{SC_ACTION_NONE, 0});
    std::wstring command = policy.GetCommand();
    SERVICE_FAILURE_ACTIONSW info = {};
    info.dwResetPeriod = policy.GetResetPeriod();
    info.lpRebootMsg = nullptr;
    // Never null, so an empty command removes a stored one; null would keep it. The reboot message
    // above is null and so stays as it was.
    info.lpCommand = command.data();
    info.cActions = static_cast<DWORD>(actions.size());
    info.lpsaActions = actions.data();
    if (!::ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_FAILURE_ACTIONS, &info))
        throw ServiceError(COMMON_LOCATION, kConfigChangeFailed, Msg::kServiceConfigChangeFailed, serviceName_,
                           ::GetLastError());
    // Windows knows the flag from version 6.0 on; earlier systems get the actions without it.
    if (!IsWindowsVersionOrGreater(6, 0, 0, 0))
        return;
    SERVICE_FAILURE_ACTIONS_FLAG flag = {policy.GetFailureActionsOnNonCrashFailures() ? TRUE : FALSE};
    if (!::ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag))
        throw ServiceError(COMMON_LOCATION, kConfigChangeFailed, Msg::kServiceConfigChangeFailed, serviceName_,
                           ::GetLastError());
}

std::shared_ptr<ServiceSupp::ServiceRecoveryPolicy> ServiceSupp::WindowsService::GetRecoveryPolicy()
{
    ScHandle manager = OpenServiceManager(kReadAccess);
    ScHandle service = OpenServiceA(manager.Get(), kReadAccess);
    std::vector<BYTE> buffer;
    GetConfig2(service.Get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer);
    SERVICE_FAILURE_ACTIONSW record = {};
    if (buffer.size() >= sizeof(record))
        std::memcpy(&record, buffer.data(), sizeof(record));
    // The policy must be built before the next query, which refills buffer and would leave the
    // pointers in record dangling.
    auto policy = std::make_shared<ServiceRecoveryPolicy>(record);
    if (IsWindowsVersionOrGreater(6, 0, 0, 0)) {
        GetConfig2(service.Get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, buffer);
        SERVICE_FAILURE_ACTIONS_FLAG flag = {};
        if (buffer.size() >= sizeof(flag))
            std::memcpy(&flag, buffer.data(), sizeof(flag));
        policy->SetFailureActionsOnNonCrashFailures(flag.fFailureActionsOnNonCrashFailures != FALSE);
    }
    return policy;
}

// Does nothing before Windows 6.0, which has no delayed start. Windows accepts the setting only
// for services that start automatically, so the start type has to be set first.
void ServiceSupp::WindowsService::SetDelayedAutoStart(bool delayed)
{
    if (!IsWindowsVersionOrGreater(6, 0, 0, 0))
        return;
    ScHandle manager = OpenServiceManager(kWriteAccess);
    ScHandle service = OpenServiceA(manager.Get(), kWriteAccess);
    SERVICE_DELAYED_AUTO_START_INFO info = {delayed ? TRUE : FALSE};
    if (!::ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info))
        throw ServiceError(COMMON_LOCATION, kConfigChangeFailed, Msg::kServiceConfigChangeFailed, serviceName_,
                           ::GetLastError());
}

bool ServiceSupp::WindowsService::GetDelayedAutoStart()
{
    if (!IsWindowsVersionOrGreater(6, 0, 0, 0))
        return false;
    ScHandle manager = OpenServiceManager(kReadAccess);
    ScHandle service = OpenServiceA(manager.Get(), kReadAccess);
    std::vector<BYTE> buffer;
    GetConfig2(service.Get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, buffer);
    SERVICE_DELAYED_AUTO_START_INFO info = {};
    // A shorter answer leaves the zeroed record as it is, which reads as not delayed.
    if (buffer.size() >= sizeof(info))
        std::memcpy(&info, buffer.data(), sizeof(info));
    return info.fDelayedAutostart != FALSE;
}

// Requests one fixed protection level, and silently does nothing before Windows 6.3, where the
// setting does not exist.
void ServiceSupp::WindowsService::SetLaunchProtected()
{
    if (!IsWindowsVersionOrGreater(6, 3, 0, 0))
        return;
    ScHandle manager = OpenServiceManager(kWriteAccess);
    ScHandle service = OpenServiceA(manager.Get(), kWriteAccess);
    LaunchProtectedInfo info = {SERVICE_LAUNCH_PROTECTED_ANTIMALWARE_LIGHT};
    if (!::ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_LAUNCH_PROTECTED, &info))
        throw ServiceError(COMMON_LOCATION, kConfigChangeFailed, Msg::kServiceConfigChangeFailed, serviceName_,
                           ::GetLastError());
}

bool ServiceSupp::WindowsService::GetLaunchProtected()
{
    if (!IsWindowsVersionOrGreater(6, 3, 0, 0))
        return false;
    ScHandle manager = OpenServiceManager(kReadAccess);
    ScHandle service = OpenServiceA(manager.Get(), kReadAccess);
    std::vector<BYTE> buffer;
    GetConfig2(service.Get(), SERVICE_CONFIG_LAUNCH_PROTECTED, buffer);
    LaunchProtectedInfo info = {};
    if (buffer.size() >= sizeof(info))
        std::memcpy(&info, buffer.data(), sizeof(info));
    // True for exactly the level that SetLaunchProtected sets; a service protected at another
    // level gives false.
    return info.dwLaunchProtected == SERVICE_LAUNCH_PROTECTED_ANTIMALWARE_LIGHT;
}

void ServiceSupp::WindowsService::Delete()
{
    ScHandle manager = OpenServiceManager(GENERIC_ALL);
    ScHandle service = OpenServiceA(manager.Get(), DELETE);
    // This marks the service for deletion. Windows removes it once it has stopped and its open
    // handles are closed, so a running service stays until then; it is not stopped here.
    if (!::DeleteService(service.Get()))
        throw ServiceError(COMMON_LOCATION, kDeleteFailed, Msg::kServiceDeleteFailed, serviceName_,
                           ::GetLastError());
}

// --- WindowsService: running ---

void ServiceSupp::WindowsService::Start()
{
    ScHandle manager = OpenServiceManager(kControlAccess);
    ScHandle service = OpenServiceA(manager.Get(), kControlAccess);
    if (!::StartServiceW(service.Get(), 0, nullptr)) {
        const DWORD error = ::GetLastError();
        // A service that already runs is what the caller wants, so this is no failure.
        if (error == ERROR_SERVICE_ALREADY_RUNNING)
            return;
        throw ServiceError(COMMON_LOCATION, kStartFailed, Msg::kServiceStartFailed, serviceName_, error);
    }
    // StartServiceW returns while the service is still starting. The wait turns a start that dies
    // or stalls into an error whose cause is the exit code or the timeout.
    if (const DWORD result = WaitForStatus(service.Get(), SERVICE_START_PENDING, SERVICE_RUNNING); result != 0)
        throw ServiceError(COMMON_LOCATION, kWaitFailed, Msg::kServiceWaitStatusFailed, serviceName_, result);
}

void ServiceSupp::WindowsService::Stop()
{
    ScHandle manager = OpenServiceManager(kControlAccess);
    ScHandle service = OpenServiceA(manager.Get(), kControlAccess);
    const SERVICE_STATUS_PROCESS status = GetStatus(service.Get());
    // Also ends the call for a dependant that was stopped along the way: if A is needed by B and
    // C, and B is needed by C, stopping B stops C, and the later turn of C ends here.
    if (status.dwCurrentState == SERVICE_STOPPED)
        return;
    if (status.dwCurrentState != SERVICE_STOP_PENDING) {
        // Dependants first; each one stops its own dependants before itself.
        for (const auto& name : GetDependencies(SERVICE_ACTIVE))
            WindowsService(name, machineName_).Stop();
    }
    SERVICE_STATUS stopStatus = {};
    if (!::ControlService(service.Get(), SERVICE_CONTROL_STOP, &stopStatus))
        throw ServiceError(COMMON_LOCATION, kStopFailed, Msg::kServiceStopFailed, serviceName_, ::GetLastError());
    // ControlService only delivers the request, so the service may still be shutting down when it
    // returns.
    if (const DWORD result = WaitForStatus(service.Get(), SERVICE_STOP_PENDING, SERVICE_STOPPED); result != 0)
        throw ServiceError(COMMON_LOCATION, kWaitFailed, Msg::kServiceWaitStatusFailed, serviceName_, result);
}

// Returns the services that depend on this one, not those it depends on. The filter chooses by
// state; Stop asks for the active ones.
std::vector<std::wstring> ServiceSupp::WindowsService::GetDependencies(DWORD stateFilter)
{
    ScHandle manager = OpenServiceManager(kReadAccess);
    ScHandle service = OpenServiceA(manager.Get(), kReadAccess);
    DWORD needed = 0;
    DWORD count = 0;
    std::vector<std::wstring> names;
    // Success without a buffer means that there is nothing to list. Otherwise ERROR_MORE_DATA is
    // expected, and needed then holds the size.
    if (::EnumDependentServicesW(service.Get(), stateFilter, nullptr, 0, &needed, &count))
        return names;
    if (::GetLastError() != ERROR_MORE_DATA)
        throw ServiceError(COMMON_LOCATION, kDependentsFailed, Msg::kServiceDependentsFailed, serviceName_,
                           ::GetLastError());
    // Whole records keep the entries aligned, and the division plus one leaves room for the
    // service names that Windows stores behind them.
    std::vector<ENUM_SERVICE_STATUSW> buffer(needed / sizeof(ENUM_SERVICE_STATUSW) + 1);
    if (!::EnumDependentServicesW(service.Get(), stateFilter, buffer.data(),
                                  static_cast<DWORD>(buffer.size() * sizeof(ENUM_SERVICE_STATUSW)), &needed, &count))
        throw ServiceError(COMMON_LOCATION, kDependentsFailed, Msg::kServiceDependentsFailed, serviceName_,
                           ::GetLastError());
    // The names point into buffer, so they are copied out before it is released.
    for (DWORD i = 0; i < count && i < buffer.size(); ++i)
        names.emplace_back(buffer[i].lpServiceName != nullptr ? buffer[i].lpServiceName : L"");
    return names;
}

void ServiceSupp::WindowsService::StartAsFilterDriver()
{
    // Loading a filter requires this privilege to be enabled in the caller's token, so it has to
    // come before FilterLoad.
    EnableDriverPrivilege();
    // The library stays loaded until the method ends; load must not be called after that.
    const Common::UniqueModule library(::LoadLibraryW(L"FltLib.dll"));
    if (library.Get() == nullptr)
        throw ServiceError(COMMON_LOCATION, kStartFailed, Msg::kServiceStartFailed, serviceName_, ::GetLastError());
    const auto load = reinterpret_cast<FilterFunction>(
        reinterpret_cast<void (*)()>(::GetProcAddress(library.Get(), "FilterLoad")));
    if (load == nullptr)
        throw ServiceError(COMMON_LOCATION, kStartFailed, Msg::kServiceStartFailed, serviceName_, ::GetLastError());
    const HRESULT result = load(serviceName_.c_str());
    if (result == S_OK || result == kFilterAlreadyExists || result == kFilterAlreadyRunning)
        return;
    InstSupp::StringFormat format(Common::GetMessageText(Msg::kServiceStartFailed));
    format.AddArgument(serviceName_);
    Common::Error error(COMMON_LOCATION, kStartFailed, format.Result());
    // FilterLoad returns an HRESULT and not a Windows error code, so the error is built here
    // instead of by ServiceError.
    error.AddHResult(result);
    throw error;
}

void ServiceSupp::WindowsService::StopAsFilterDriver()
{
    EnableDriverPrivilege();
    const Common::UniqueModule library(::LoadLibraryW(L"FltLib.dll"));
    if (library.Get() == nullptr)
        throw ServiceError(COMMON_LOCATION, kStopFailed, Msg::kServiceStopFailed, serviceName_, ::GetLastError());
    const auto unload = reinterpret_cast<FilterFunction>(
        reinterpret_cast<void (*)()>(::GetProcAddress(library.Get(), "FilterUnload")));
    if (unload == nullptr)
        throw ServiceError(COMMON_LOCATION, kStopFailed, Msg::kServiceStopFailed, serviceName_, ::GetLastError());
    const HRESULT result = unload(serviceName_.c_str());
    // Unlike the start, no failure code is accepted here.
    if (SUCCEEDED(result))
        return;
    InstSupp::StringFormat format(Common::GetMessageText(Msg::kServiceStopFailed));
    format.AddArgument(serviceName_);
    Common::Error error(COMMON_LOCATION, kStopFailed, format.Result());
    error.AddHResult(result);
    throw error;
}

// Works on a copy of the token's privilege list: finds the driver privilege, sets its enabled bit
// and writes the list back. The other entries return with the attributes they were read with.
void ServiceSupp::WindowsService::EnableDriverPrivilege()
{
    const auto fail = [](const Common::ErrorLocation& location, DWORD error) {
        return ServiceError(location, kPrivilegeFailed, Msg::kPrivilegeEnableFailed, kDriverPrivilege, error);
    };
    LUID luid = {};
    // The number behind a privilege name is assigned by the running system, so it is looked up
    // each time and not stored as a constant.
    if (!::LookupPrivilegeValueW(nullptr, kDriverPrivilege, &luid))
        throw fail(COMMON_LOCATION, ::GetLastError());
    Common::UniqueKernelHandle token;
    // An impersonating thread is judged by its own token, so that one is tried first. A thread
    // without one falls through to the process token.
    if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TRUE, token.Put()) &&
        !::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put()))
        throw fail(COMMON_LOCATION, ::GetLastError());
    DWORD size = 0;
    if (!::GetTokenInformation(token.Get(), TokenPrivileges, nullptr, 0, &size) &&
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        throw fail(COMMON_LOCATION, ::GetLastError());
    // Sized in records so the list is aligned; zeroed like a fresh heap block.
    std::vector<TOKEN_PRIVILEGES> buffer(size / sizeof(TOKEN_PRIVILEGES) + 1);
    auto* privileges = buffer.data();
    if (!::GetTokenInformation(token.Get(), TokenPrivileges, privileges,
                               static_cast<DWORD>(buffer.size() * sizeof(TOKEN_PRIVILEGES)), &size))
        throw fail(COMMON_LOCATION, ::GetLastError());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
        if (entry.Luid.LowPart == luid.LowPart && entry.Luid.HighPart == luid.HighPart) {
            entry.Attributes |= SE_PRIVILEGE_ENABLED;
            break;
        }
    }
    if (!::AdjustTokenPrivileges(token.Get(), FALSE, privileges, 0, nullptr, nullptr))
        throw fail(COMMON_LOCATION, ::GetLastError());
}

// --- WindowsService: state ---

bool ServiceSupp::WindowsService::Exists()
{
    try {
        ScHandle manager = OpenServiceManager(kReadAccess);
        ScHandle service = OpenServiceA(manager.Get(), kReadAccess);
        return true;
    } catch (const Common::Error&) {
        return false;
    }
}

bool ServiceSupp::WindowsService::IsStopped()
{
    return ReadStatus().dwCurrentState == SERVICE_STOPPED;
}

bool ServiceSupp::WindowsService::AcceptsStop()
{
    return (ReadStatus().dwControlsAccepted & SERVICE_ACCEPT_STOP) != 0;
}

// A service that is not running has no process, and Windows then reports 0.
uint32_t ServiceSupp::WindowsService::GetProcessId()
{
    return ReadStatus().dwProcessId;
}

// --- accounts ---

void ServiceSupp::SplitAccountName(std::wstring& account, std::wstring& domain, std::wstring& user)
{
    const size_t backslash = account.find(L'\\');
    if (backslash != std::wstring::npos) {
        domain = account.substr(0, backslash);
        user = account.substr(backslash + 1);
        return;
    }
    const size_t at = account.find(L'@');
    if (at != std::wstring::npos) {
        user = account.substr(0, at);
        domain = account.substr(at + 1);
        return;
    }
    domain = L".";
    user = account;
    account = L".\\" + user;
}

std::wstring ServiceSupp::GetLocalComputerName()
{
    std::wstring fullName;
    Network::GetComputerFullName(fullName);
    std::wstring name = FirstLabel(fullName);
    // The first label of the full name serves if it fits a NetBIOS name. "appserver-production"
    // has 20 characters, so Windows is asked for the NetBIOS name; an empty name takes the same
    // way. If that query fails too, the name stays as it was.
    if (name.empty() || name.size() >= kNetBiosChars) {
        WCHAR buffer[kNetBiosChars] = {};
        DWORD size = kNetBiosChars;
        if (::GetComputerNameExW(ComputerNameNetBIOS, buffer, &size))
            name = FirstLabel(std::wstring(buffer, size));
    }
    return name;
}

std::wstring ServiceSupp::NormalizeServiceAccount(const std::wstring& account)
{
    // SplitAccountName may rewrite its first argument, so it gets a copy.
    std::wstring written = account;
    std::wstring domain;
    std::wstring user;
    SplitAccountName(written, domain, user);
    // On a computer named PC1, "pc1\svc" becomes ".\svc", since case does not matter. "CORP\svc"
    // has another domain and comes back as written, and a bare "svc" comes back as the ".\svc"
    // that the split made of it.
    if (Common::EqualsNoCase(domain, GetLocalComputerName()))
        return L".\\" + user;
    return written;
}
