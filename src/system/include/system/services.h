// Windows services and file-system filter drivers through the service control
// manager of this or a named computer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

namespace ServiceSupp {

// The configuration that Create, SetConfig and GetConfig exchange. The
// numbers start as "not given" markers: Create puts defaults in their place,
// SetConfig leaves those settings unchanged.
struct ServiceConfig {
    static constexpr uint32_t kTypeNotGiven = 257;
    static constexpr uint32_t kStartTypeNotGiven = 5;
    static constexpr uint32_t kErrorControlNotGiven = 4;

    std::wstring name;
    uint32_t serviceType = kTypeNotGiven;
    uint32_t startType = kStartTypeNotGiven;
    uint32_t errorControl = kErrorControlNotGiven;
    std::wstring executablePath;
    std::wstring loadOrderGroup;
    std::vector<std::wstring> dependencies;
    std::wstring account;   // "domain\user", "user@domain" or "user"; empty: local system
    std::wstring password;  // always empty when read back
    std::wstring displayName;
};

// What the manager does when the service fails.
class ServiceRecoveryPolicy {
public:
    using Action = std::pair<uint32_t, uint32_t>;  // (SC_ACTION type, delay in milliseconds)

    ServiceRecoveryPolicy() = default;
    ServiceRecoveryPolicy(std::vector<Action> actions, uint32_t resetPeriod, std::wstring command,
                          bool failureActionsOnNonCrashFailures = false);
    // A copy of the system's record; the flag starts false.
    explicit ServiceRecoveryPolicy(const SERVICE_FAILURE_ACTIONSW& record);

    std::vector<Action> GetActions() const { return actions_; }
    size_t GetActionCount() const { return actions_.size(); }
    uint32_t GetResetPeriod() const { return resetPeriod_; }  // seconds
    std::wstring GetCommand() const { return command_; }
    bool GetFailureActionsOnNonCrashFailures() const { return failureActionsOnNonCrashFailures_; }
    void SetFailureActionsOnNonCrashFailures(bool value) { failureActionsOnNonCrashFailures_ = value; }

private:
    std::vector<Action> actions_;
    uint32_t resetPeriod_ = 0;
    std::wstring command_;
    bool failureActionsOnNonCrashFailures_ = false;
};

// One service. Every operation throws Common::Error on failure, except Exists.
class Service {
public:
    virtual ~Service() = default;
    virtual void Create(const ServiceConfig& config) = 0;
    virtual void SetConfig(const ServiceConfig& config) = 0;
    virtual ServiceConfig GetConfig() = 0;
    virtual void SetDescription(const std::wstring& description) = 0;
    virtual std::wstring GetDescription() = 0;
    virtual void SetRecoveryPolicy(const ServiceRecoveryPolicy& policy) = 0;
    virtual std::shared_ptr<ServiceRecoveryPolicy> GetRecoveryPolicy() = 0;
    virtual void SetDelayedAutoStart(bool delayed) = 0;
    virtual bool GetDelayedAutoStart() = 0;
    virtual void SetLaunchProtected() = 0;
    virtual bool GetLaunchProtected() = 0;
    virtual void Delete() = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void StartAsFilterDriver() = 0;
    virtual void StopAsFilterDriver() = 0;
    virtual bool Exists() = 0;
    virtual bool IsStopped() = 0;
    virtual bool AcceptsStop() = 0;
    virtual uint32_t GetProcessId() = 0;
};

// A service of the service control manager. Holds no handle between calls:
// each operation opens the manager and the service with the access it needs
// and closes both before it returns, so separate objects may be used from
// separate threads. Start and Stop block while the service is pending (up to
// its wait hint, or 30 s, after its last progress).
class WindowsService : public Service {
public:
    // An empty machine name means this computer.
    explicit WindowsService(std::wstring serviceName, std::wstring machineName = std::wstring());
    WindowsService(const WindowsService&) = delete;
    WindowsService& operator=(const WindowsService&) = delete;

    void Create(const ServiceConfig& config) override;
    void SetConfig(const ServiceConfig& config) override;
    ServiceConfig GetConfig() override;
    void SetDescription(const std::wstring& description) override;
    std::wstring GetDescription() override;
    void SetRecoveryPolicy(const ServiceRecoveryPolicy& policy) override;
    std::shared_ptr<ServiceRecoveryPolicy> GetRecoveryPolicy() override;
    void SetDelayedAutoStart(bool delayed) override;
    bool GetDelayedAutoStart() override;
    void SetLaunchProtected() override;
    bool GetLaunchProtected() override;
    void Delete() override;
    void Start() override;
    void Stop() override;
    void StartAsFilterDriver() override;
    void StopAsFilterDriver() override;
    bool Exists() override;
    bool IsStopped() override;
    bool AcceptsStop() override;
    uint32_t GetProcessId() override;

    // The names of the services that depend on this one, as the manager lists
    // them (each before the services it depends on).
    std::vector<std::wstring> GetDependencies(DWORD stateFilter);

    // 0 once the service is in `target`; otherwise the Windows error that ended
    // the wait (the service's exit code, or ERROR_SERVICE_REQUEST_TIMEOUT).
    static DWORD WaitForStatus(SC_HANDLE service, DWORD pendingState, DWORD targetState);
    // Enables SeLoadDriverPrivilege in the thread's (or else the process's) token.
    static void EnableDriverPrivilege();

private:
    class ScHandle;
    ScHandle OpenServiceManager(DWORD access);
    ScHandle OpenServiceA(SC_HANDLE manager, DWORD access);
    SERVICE_STATUS_PROCESS GetStatus(SC_HANDLE service);
    void GetConfig2(SC_HANDLE service, DWORD level, std::vector<BYTE>& buffer);
    SERVICE_STATUS_PROCESS ReadStatus();

    std::wstring serviceName_;
    std::wstring machineName_;
};

// Splits "domain\user" (at the first backslash), "user@domain" (at the first
// at sign) or a bare "user" (domain "."; the account becomes ".\user").
void SplitAccountName(std::wstring& account, std::wstring& domain, std::wstring& user);
// The first label of this computer's full name; the NetBIOS name's first
// label when that is empty or 16 characters or longer.
std::wstring GetLocalComputerName();
// An account of this computer as ".\user"; any other account as written.
std::wstring NormalizeServiceAccount(const std::wstring& account);

}  // namespace ServiceSupp
