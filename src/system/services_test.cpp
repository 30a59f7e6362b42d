/*
 * Google Test cases that drive WindowsService, the account and computer name helpers and the
 * version check, mostly against a simulated machine (winsim). A typical case stores a service
 * record in the simulation, calls WindowsService by name, then compares both what the wrapper
 * returns and what the simulation recorded. Expected failures go through the fixture's Thrown, and
 * are checked twice: the error's own code and the Win32 cause beneath it. Cases that need invented
 * services or users skip on real Windows, where their bodies are also compiled out; the
 * missing-service, account-splitting, computer-name and version cases have something to run there
 * too.
 */
#include "system/services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/error.h"
#include "foundation/strings.h"
#include "system/computer_name.h"
#include "system/version_helpers.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "system_test_util.h"
#ifndef _WIN32
#include "winsim/accounts_control.h"
#include "winsim/machine_security.h"
#include "winsim/services_control.h"
#include "winsim/thread_control.h"
#endif

namespace {

using ServiceSupp::ServiceConfig;
using ServiceSupp::ServiceRecoveryPolicy;
using ServiceSupp::WindowsService;

// Sets the HRESULT failure and Win32 facility bits by OR, so ERROR_ACCESS_DENIED (5) becomes
// 0x80070005. The code must fit in the low 16 bits, or it would mix with the facility bits.
uint32_t Win32Cause(DWORD code)
{
    return 0x80070000u | code;
}

// The value a system cause record holds (Win32 codes in their 0x8007xxxx form).
uint32_t CauseValue(const Common::Error& error)
{
    const Common::Error cause = error.GetCause();
    // Returning 0 for a cause that is not a system error makes the comparison fail, because a
    // Win32Cause value has at least the 0x80070000 bits set.
    if (cause.GetCode() != Common::kSystemErrorCode)
        return 0;
    // The error value travels in the record's size field; it is not a byte count here.
    return cause.GetRecord()->size;
}

// These texts are handed to SKIP_ON_REAL_WINDOWS as the reason for leaving the case out.
constexpr const char* kInventedServices = "services, their states and answers invented by the test";
constexpr const char* kInventedFilter = "a file-system filter driver invented by the test";
using system_test::kMadeUpUser;

class ServicesTest : public testsupport::MachineTest {
protected:
#ifndef _WIN32
    void SetUp() override
    {
        // Starting from the defaults and changing just the name keeps the other account data
        // intact. The account and computer name cases depend on the machine being called MYHOST.
        winsim::MachineAccounts accounts = winsim::DefaultAccounts();
        accounts.computerName = L"MYHOST";
        winsim::WriteMachineAccounts(accounts);
    }
    // Cases that switch the process identity do not switch it back themselves, so without this
    // reset a standard user could leak into the next case.
    void TearDown() override { winsim::ResetIdentities(); }

    // Builds a record but does not register it; the caller adjusts fields and then passes it to
    // PutService. Running(L"Agent") yields the path C:\svc\Agent.exe, which the SetConfig case
    // compares against.
    static winsim::ServiceRecord Running(const std::wstring& name, std::vector<std::wstring> dependencies = {})
    {
        winsim::ServiceRecord s;
        s.name = name;
        s.displayName = name;
        s.binaryPath = L"C:\\svc\\" + name + L".exe";
        s.dependencies = std::move(dependencies);
        s.currentState = SERVICE_RUNNING;
        s.processId = 900;
        return s;
    }
#endif

    // Runs `body` and hands back the error it throws (empty when none).
    template <class Body>
    static Common::Error Thrown(Body body)
    {
        // Just Common::Error is caught. Another exception type leaves this helper and fails the
        // case in the test framework. The error is returned by value because the exception object
        // ends with the handler.
        try {
            body();
        } catch (const Common::Error& error) {
            return error;
        }
        return Common::Error();
    }
};

TEST_F(ServicesTest, CreateNormalisesAccountsOfThisComputer)
{
    SKIP_ON_REAL_WINDOWS(kInventedServices);
#ifndef _WIN32
    struct Case {
        const char* name;
        const wchar_t* account;
        const wchar_t* registered;
    };
    // A domain naming this computer, before a backslash or after an @, is stored as a dot, and so
    // is a bare user. Foreign domains are kept as written, and an empty account becomes
    // LocalSystem.
    const Case cases[] = {
        {"ComputerBackslash", L"MYHOST\\svc", L".\\svc"},
        {"BareUser", L"svc", L".\\svc"},
        {"OtherDomain", L"OTHER\\svc", L"OTHER\\svc"},
        {"AtThisComputerAnyCase", L"svc@myhost", L".\\svc"},
        {"AtOtherDomain", L"svc@corp.example", L"svc@corp.example"},
        {"Empty", L"", L"LocalSystem"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceConfig config;
        // A fresh name per row, Svc0 to Svc5, is needed because Create throws for a name that is
        // already registered.
        config.name = L"Svc" + std::to_wstring(index++);
        config.executablePath = L"C:\\svc.exe";
        config.account = c.account;
        config.password = L"secret";
        WindowsService(config.name).Create(config);
        const auto stored = winsim::GetService(config.name);
        // Stops the case here if nothing was stored, before the optional is dereferenced.
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->account, c.registered);
    }
#endif
}

TEST_F(ServicesTest, CreateFillsDefaultsAndGetConfigReadsThemBack)
{
    SKIP_ON_REAL_WINDOWS(kInventedServices);
#ifndef _WIN32
    ServiceConfig config;
    config.name = L"Agent";
    // The path contains spaces, so it is quoted, and an argument follows it. The whole command
    // line has to come back unchanged.
    config.executablePath = L"\"C:\\Program Files\\Agent\\agent.exe\" --service";
    config.dependencies = {L"Tcpip", L"RpcSs"};
    config.displayName = L"Backup Agent";
    WindowsService service(L"Agent");
    service.Create(config);

    const ServiceConfig read = service.GetConfig();
    EXPECT_EQ(read.name, L"Agent");
    // Service type, start type and error control were not set in the config above, so these three
    // expectations pin the defaults that apply after Create.
    EXPECT_EQ(read.serviceType, static_cast<uint32_t>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(read.startType, static_cast<uint32_t>(SERVICE_AUTO_START));
    EXPECT_EQ(read.errorControl, static_cast<uint32_t>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(read.executablePath, config.executablePath);
    EXPECT_EQ(read.dependencies, config.dependencies);
    EXPECT_EQ(read.displayName, L"Backup Agent");
    EXPECT_TRUE(read.password.empty());

    // A second Create with the same name must fail instead of overwriting the first service.
    const Common::Error again = Thrown([&] { service.Create(config); });
    EXPECT_EQ(again.GetCode(), 0x2be0004u);
    EXPECT_EQ(CauseValue(again), Win32Cause(ERROR_SERVICE_EXISTS));
#endif
}

TEST_F(ServicesTest, SetConfigChangesOnlyWhatIsGiven)
{
    SKIP_ON_REAL_WINDOWS(kInventedServices);
#ifndef _WIN32
    winsim::PutService(Running(L"Agent", {L"RpcSs"}));
    WindowsService service(L"Agent");
    // Fields left unset mean "keep the stored value". The dependency in the record above is there
    // to show that an unset list does not clear the existing one.
    ServiceConfig change;
    change.startType = SERVICE_DISABLED;
    change.displayName = L"Renamed";
    service.SetConfig(change);

    const ServiceConfig read = service.GetConfig();
    EXPECT_EQ(read.startType, static_cast<uint32_t>(SERVICE_DISABLED));
    EXPECT_EQ(read.serviceType, static_cast<uint32_t>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(read.executablePath, L"C:\\svc\\Agent.exe");
    EXPECT_EQ(read.dependencies, std::vector<std::wstring>{L"RpcSs"});
    EXPECT_EQ(read.displayName, L"Renamed");
#endif
}

TEST_F(ServicesTest, DescriptionEmptyTextChangesNothing)
{
    SKIP_ON_REAL_WINDOWS(kInventedServices);
#ifndef _WIN32
    winsim::PutService(Running(L"Agent"));
    WindowsService service(L"Agent");
    EXPECT_EQ(service.GetDescription(), L"");
    service.SetDescription(L"Backs up this computer.");
    // Empty text is ignored, not treated as a request to clear, so the text set one line earlier
    // survives.
    service.SetDescription(L"");
    EXPECT_EQ(service.GetDescription(), L"Backs up this computer.");
#endif
}

TEST_F(ServicesTest, RecoveryPolicyRoundTripAndEmptyPolicyWritesOneNoneAction)
{
    SKIP_ON_REAL_WINDOWS(kInventedServices);
#ifndef _WIN32
    winsim::PutService(Running(L"Agent"));
    WindowsService service(L"Agent");
    // Restart after 60000 ms on the first failure, run the command after 1000 ms on the second,
    // and reset the failure count after 86400 s, which is one day.
    ServiceRecoveryPolicy policy({{SC_ACTION_RESTART, 60000}, {SC_ACTION_RUN_COMMAND, 1000}}, 86400,
                                 L"C:\\fix.cmd", true);
    service.SetRecoveryPolicy(policy);
    auto read = service.GetRecoveryPolicy();
    EXPECT_EQ(read->GetActions(), policy.GetActions());
    EXPECT_EQ(read->GetResetPeriod(), 86400u);
    EXPECT_EQ(read->GetCommand(), L"C:\\fix.cmd");
    EXPECT_TRUE(read->GetFailureActionsOnNonCrashFailures());

    // A default policy has no actions, yet it must replace the two written before. It is stored as
    // a single SC_ACTION_NONE with delay 0, so the count read back is 1 and not 0.
    service.SetRecoveryPolicy(ServiceRecoveryPolicy());
    read = service.GetRecoveryPolicy();
    ASSERT_EQ(read->GetActionCount(), 1u);
    EXPECT_EQ(read->GetActions()[0], (ServiceRecoveryPolicy::Action{SC_ACTION_NONE, 0}));
    EXPECT_EQ(read->GetCommand(), L"");  // an empty command clears the earlier one
    EXPECT_FALSE(read->GetFailureActionsOnNonCrashFailures());
#endif
}

TEST_F(ServicesTest, DelayedStartAndLaunchProtectionFollowTheWindowsVersion)
{
    SKIP_ON_REAL_WINDOWS(kInventedServices);
#ifndef _WIN32
    struct Case {
        const char* name;
        DWORD major;
        DWORD minor;
        bool delayed;
        bool protectedLaunch;
    };
    // Version 5.1 supports neither setting, 6.0 supports delayed start alone, and 6.3 and 10.0
    // support both.
    const Case cases[] = {
        {"XP", 5, 1, false, false},
        {"Vista", 6, 0, true, false},
        {"Windows81", 6, 3, true, true},
        {"Windows10", 10, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read, change and write back, so that the computer name chosen in SetUp is kept while the
        // version changes.
        winsim::MachineAccounts accounts = winsim::ReadMachineAccounts();
        accounts.majorVersion = c.major;
        accounts.minorVersion = c.minor;
        winsim::WriteMachineAccounts(accounts);
        winsim::PutService(Running(L"Agent"));
        WindowsService service(L"Agent");
        // Both setters are called on each version without expecting an error: where a setting is
        // unsupported the call has no effect and the getter reports false.
        service.SetDelayedAutoStart(true);
        service.SetLaunchProtected();
        EXPECT_EQ(service.GetDelayedAutoStart(), c.delayed);
        EXPECT_EQ(service.GetLaunchProtected(), c.protectedLaunch);
        const auto stored = winsim::GetService(L"Agent");
        EXPECT_EQ(stored->delayedAutoStart, c.delayed);
        // The simulation stores a level here, not a flag: 3 after SetLaunchProtected took effect,
        // 0 otherwise.
        EXPECT_EQ(stored->launchProtected, c.protectedLaunch ? 3u : 0u);
    }
#endif
}

TEST_F(ServicesTest, StartWaitsThroughStartPendingAndReportsTheProcess)
{
    SKIP_ON_REAL_WINDOWS(kInventedServices);
#ifndef _WIN32
    winsim::ServiceRecord s = Running(L"Agent");
    s.currentState = SERVICE_STOPPED;
    // Cleared so that the nonzero id checked after Start must come from the start itself and not
    // from the 900 set by Running.
    s.processId = 0;
    // Scripts one poll in the start-pending state, so Start has to wait and ask again before the
    // service is running.
    s.script.startPolls = 1;
    s.script.waitHint = 500;
    winsim::PutService(s);
    WindowsService service(L"Agent");
    EXPECT_TRUE(service.IsStopped());
    service.Start();
    EXPECT_FALSE(service.IsStopped());
    EXPECT_TRUE(service.AcceptsStop());
    EXPECT_NE(service.GetProcessId(), 0u);
    // Already running: returns at once.
    service.Start();
    EXPECT_EQ(winsim::GetService(L"Agent")->currentState, static_cast<DWORD>(SERVICE_RUNNING));
#endif
}

TEST_F(ServicesTest, StartFailures)
{
    SKIP_ON_REAL_WINDOWS(kInventedServices);
#ifndef _WIN32
    struct Case {
        const char* name;
        DWORD startType;
        DWORD failsWith;
        uint32_t code;
        DWORD cause;
    };
    // A disabled service is refused through its start type, with no scripted failure, and gives
    // 0x2be0006. A service that fails while starting gives 0x2be0007 with its own code as the
    // cause: 1066 becomes 0x8007042A.
    const Case cases[] = {
        {"Disabled", SERVICE_DISABLED, 0, 0x2be0006, ERROR_SERVICE_DISABLED},
        {"ExitsWithCode", SERVICE_DEMAND_START, 1066, 0x2be0007, 1066},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::ServiceRecord s = Running(L"Agent");
        s.currentState = SERVICE_STOPPED;
        s.startType = c.startType;
        s.script.startFailsWith = c.failsWith;
        winsim::PutService(s);
        const Common::Error error = Thrown([] { WindowsService(L"Agent").Start(); });
        EXPECT_EQ(error.GetCode(), c.code);
        EXPECT_EQ(CauseValue(error), Win32Cause(c.cause));
    }
#endif
}

TEST_F(ServicesTest, StopOfStoppedServiceSendsNoControl)
{
    SKIP_ON_REAL_WINDOWS(kInventedServices);
#ifndef _WIN32
    winsim::ServiceRecord s = Running(L"Agent");
    s.currentState = SERVICE_STOPPED;
    winsim::PutService(s);
    WindowsService(L"Agent").Stop();
    // Reading the log shows that Stop returned without sending a control, which the final state
    // alone could not tell.
    EXPECT_TRUE(winsim::StopControlLog().empty());
#endif
}

TEST_F(ServicesTest, StopStopsDependantsDeepestFirst)
{
    SKIP_ON_REAL_WINDOWS(kInventedServices);
#ifndef _WIN32
    // Top depends on Middle and Middle on Base. Idle also depends on Base but is stopped, so it
    // must appear neither in the active list nor in the stop log.
    winsim::PutService(Running(L"Base"));
    winsim::PutService(Running(L"Middle", {L"Base"}));
    winsim::PutService(Running(L"Top", {L"Middle"}));
    winsim::ServiceRecord idle = Running(L"Idle", {L"Base"});
    idle.currentState = SERVICE_STOPPED;
    winsim::PutService(idle);
    // Taking the stored record and putting it back changed keeps Middle's dependency on Base. One
    // pending poll makes Stop wait for Middle before Base can go.
    winsim::ServiceRecord slow = winsim::GetService(L"Middle").value();
    slow.script.stopPolls = 1;
    slow.script.waitHint = 100;
    winsim::PutService(slow);

    // The list is transitive and already in stopping order: Top is reached through Middle, yet
    // comes first, since a service can go down only after those depending on it.
    EXPECT_EQ(WindowsService(L"Base").GetDependencies(SERVICE_ACTIVE), (std::vector<std::wstring>{L"Top", L"Middle"}));
    WindowsService(L"Base").Stop();
    EXPECT_EQ(winsim::StopControlLog(), (std::vector<std::wstring>{L"Top", L"Middle", L"Base"}));
    for (const wchar_t* name : {L"Base", L"Middle", L"Top"})
        EXPECT_TRUE(WindowsService(name).IsStopped());
#endif
}

TEST_F(ServicesTest, StopRefusedByTheService)
{
    SKIP_ON_REAL_WINDOWS(kInventedServices);
#ifndef _WIN32
    winsim::ServiceRecord s = Running(L"Agent");
    // The running service takes no stop control, so AcceptsStop is false and Stop throws with
    // ERROR_INVALID_SERVICE_CONTROL (1052, or 0x8007041C) as the cause.
    s.script.refusesStop = true;
    winsim::PutService(s);
    WindowsService service(L"Agent");
    EXPECT_FALSE(service.AcceptsStop());
    const Common::Error error = Thrown([&] { service.Stop(); });
    EXPECT_EQ(error.GetCode(), 0x2be0009u);
    EXPECT_EQ(CauseValue(error), Win32Cause(ERROR_INVALID_SERVICE_CONTROL));
#endif
}

TEST_F(ServicesTest, StalledStartTimesOutAfterTheDefaultThirtySeconds)
{
    SKIP_ON_REAL_WINDOWS(kInventedServices);
#ifndef _WIN32
    winsim::ServiceRecord s = Running(L"Agent");
    s.currentState = SERVICE_STOPPED;
    // A long pending phase, a checkpoint that does not move and a wait hint of 0 leave the default
    // limit of 30 s as what ends the wait.
    s.script.startPolls = 1000;
    s.script.stallCheckPoint = true;
    s.script.waitHint = 0;
    winsim::PutService(s);
    // The tick count runs fast so the 30 s pass during the first poll pause.
    winsim::UseManualTicks(1000);
    std::atomic<bool> done{false};
    // Six advances of 5000 ticks make up the 30 s, so at one advance per 50 ms the timeout is due
    // after about 300 ms of real time. The bound of 200 rounds ends the thread after roughly 10 s
    // even if done is not set.
    std::thread clock([&] {
        for (int i = 0; i < 200 && !done; ++i) {
            winsim::AdvanceTicks(5000);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const Common::Error error = Thrown([] { WindowsService(L"Agent").Start(); });
    // Order matters: setting done first lets join return soon, and joining before the return to
    // real ticks ensures that the thread no longer advances the clock.
    done = true;
    clock.join();
    winsim::UseRealTicks();
    EXPECT_EQ(error.GetCode(), 0x2be0007u);
    EXPECT_EQ(CauseValue(error), Win32Cause(ERROR_SERVICE_REQUEST_TIMEOUT));
#endif
}

TEST_F(ServicesTest, MissingServiceAndOtherMachine)
{
    // Comes before the skip, so this part also runs on real Windows and relies on no service there
    // being called Missing.
    EXPECT_FALSE(WindowsService(L"Missing").Exists());
    const Common::Error missing = Thrown([] { WindowsService(L"Missing").GetConfig(); });
    EXPECT_EQ(missing.GetCode(), 0x2be0002u);
    EXPECT_EQ(CauseValue(missing), Win32Cause(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_NE(missing.GetDescription().find(L"'Missing'"), std::wstring::npos);

    SKIP_ON_REAL_WINDOWS("a service of the simulated machine reached through its own name, another machine that is not there");
#ifndef _WIN32
    winsim::PutService(Running(L"Agent"));
    // The machine's own name is accepted as a target regardless of case: myhost reaches MYHOST.
    EXPECT_TRUE(WindowsService(L"Agent", L"myhost").Exists());
    const Common::Error remote = Thrown([] { WindowsService(L"Agent", L"FARAWAY").IsStopped(); });
    EXPECT_EQ(remote.GetCode(), 0x2be0001u);
    EXPECT_EQ(CauseValue(remote), Win32Cause(RPC_S_SERVER_UNAVAILABLE));
    // Here the message must quote the machine that could not be reached, not the service asked
    // for.
    EXPECT_NE(remote.GetDescription().find(L"'FARAWAY'"), std::wstring::npos);
#endif
}

TEST_F(ServicesTest, DeleteRemovesAStoppedService)
{
    SKIP_ON_REAL_WINDOWS(kInventedServices);
#ifndef _WIN32
    winsim::ServiceRecord s = Running(L"Agent");
    s.currentState = SERVICE_STOPPED;
    winsim::PutService(s);
    WindowsService service(L"Agent");
    service.Delete();
    EXPECT_FALSE(service.Exists());
    // The same object can be used after the deletion; a second Delete reports the missing-service
    // code that GetConfig gives for an unknown name.
    const Common::Error error = Thrown([&] { service.Delete(); });
    EXPECT_EQ(error.GetCode(), 0x2be0002u);
#endif
}

TEST_F(ServicesTest, StandardUserCannotChangeServices)
{
    SKIP_ON_REAL_WINDOWS(kMadeUpUser);
#ifndef _WIN32
    winsim::PutService(Running(L"Agent"));
    // The switch comes after the record is stored, so the restricted user meets a service that is
    // already running.
    winsim::SetProcessIdentity(winsim::MachineUser(1001));
    WindowsService service(L"Agent");
    EXPECT_FALSE(service.IsStopped());  // reading is allowed
    const Common::Error error = Thrown([&] { service.Stop(); });
    // An unreachable machine gives this same code, so the cause is what tells a denied access
    // apart from a failed connection.
    EXPECT_EQ(error.GetCode(), 0x2be0001u);
    EXPECT_EQ(CauseValue(error), Win32Cause(ERROR_ACCESS_DENIED));
#endif
}

TEST_F(ServicesTest, FilterDriverLoadsOnceAndUnloads)
{
    SKIP_ON_REAL_WINDOWS(kInventedFilter);
#ifndef _WIN32
    winsim::ServiceRecord filter = Running(L"AgentFlt");
    filter.serviceType = SERVICE_FILE_SYSTEM_DRIVER;
    filter.currentState = SERVICE_STOPPED;
    winsim::PutService(filter);
    // An elevated administrator holds the privilege, disabled until asked for.
    winsim::TokenIdentity administrator = winsim::MachineAdministrator();
    administrator.privileges.push_back(L"SeLoadDriverPrivilege");
    winsim::SetProcessIdentity(administrator);
    WindowsService service(L"AgentFlt");
    const Common::Error loadError = Thrown([&] { service.StartAsFilterDriver(); });
    // The error text is converted to UTF-8 so that the assertion below can print why the load
    // failed, as its message stream takes narrow text.
    std::string text;
    Common::WideToUtf8(text, Common::Error::FormatText(loadError).c_str());
    ASSERT_FALSE(loadError) << text;
    service.StartAsFilterDriver();  // already loaded counts as success
    EXPECT_EQ(winsim::LoadedFilters(), std::vector<std::wstring>{L"AgentFlt"});
    service.StopAsFilterDriver();
    EXPECT_TRUE(winsim::LoadedFilters().empty());
    // Unloading is not repeatable as loading is: with the filter gone, a second call throws.
    const Common::Error error = Thrown([&] { service.StopAsFilterDriver(); });
    EXPECT_EQ(error.GetCode(), 0x2be0009u);
    // ERROR_FLT_FILTER_NOT_FOUND is already an HRESULT, so it is compared after a plain cast and
    // not through Win32Cause.
    EXPECT_EQ(CauseValue(error), static_cast<uint32_t>(ERROR_FLT_FILTER_NOT_FOUND));
#endif
}

TEST_F(ServicesTest, FilterLoadFailsWithoutTheDriverPrivilege)
{
    SKIP_ON_REAL_WINDOWS(kMadeUpUser);
#ifndef _WIN32
    winsim::PutService(Running(L"AgentFlt"));
    winsim::SetProcessIdentity(winsim::MachineUser(1001));
    const Common::Error error = Thrown([] { WindowsService(L"AgentFlt").StartAsFilterDriver(); });
    EXPECT_EQ(error.GetCode(), 0x2be0006u);
    // The Win32 code 1314 turns into 0x80070522. The outer code is the one a disabled service
    // gives on Start, so the cause carries the distinction.
    EXPECT_EQ(CauseValue(error), static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_PRIVILEGE_NOT_HELD)));
#endif
}

TEST_F(ServicesTest, SplitAccountNameForms)
{
    struct Case {
        const char* name;
        const wchar_t* account;
        const wchar_t* written;
        const wchar_t* domain;
        const wchar_t* user;
    };
    const Case cases[] = {
        {"Backslash", L"DOM\\u@x", L"DOM\\u@x", L"DOM", L"u@x"},
        {"At", L"u@dom.example", L"u@dom.example", L"dom.example", L"u"},
        {"Bare", L"u", L".\\u", L".", L"u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring account = c.account;
        std::wstring domain;
        std::wstring user;
        ServiceSupp::SplitAccountName(account, domain, user);
        EXPECT_EQ(account, c.written);
        EXPECT_EQ(domain, c.domain);
        EXPECT_EQ(user, c.user);
    }
}

TEST_F(ServicesTest, ComputerNames)
{
#ifdef _WIN32
    // Whatever the machine is called, the names are the system's own.
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    // The size is counted in characters and includes the terminator on input, matching the extra
    // element in the buffer.
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(::GetComputerNameW(name, &size));
    wchar_t dnsName[256];
    DWORD dnsSize = 256;
    ASSERT_TRUE(::GetComputerNameExW(ComputerNameDnsFullyQualified, dnsName, &dnsSize));
    std::wstring full;
    Network::GetComputerFullName(full);
    EXPECT_EQ(::lstrcmpiW(full.c_str(), dnsName), 0) << Core::ConvertToUtf8(full);
    // The host label of the DNS name keeps its own case; NetBIOS names are
    // upper case.
    EXPECT_EQ(::lstrcmpiW(ServiceSupp::GetLocalComputerName().c_str(), name), 0);
#else
    winsim::MachineAccounts accounts = winsim::ReadMachineAccounts();
    // With a DNS domain set, the full name becomes host, dot, domain, while the local computer
    // name must stay the bare MYHOST.
    accounts.dnsDomainName = L"corp.example";
    winsim::WriteMachineAccounts(accounts);
    std::wstring full;
    Network::GetComputerFullName(full);
    EXPECT_EQ(full, L"MYHOST.corp.example");
    EXPECT_EQ(ServiceSupp::GetLocalComputerName(), L"MYHOST");
#endif
}

TEST_F(ServicesTest, WindowsVersionOrGreater)
{
#ifdef _WIN32
    // Relative to the version the system reports of itself.
    using RtlGetVersionProc = LONG(WINAPI*)(OSVERSIONINFOW*);
    // The detour through void (*)() avoids compiler warnings about casting between unrelated
    // function types.
    const auto getVersion = reinterpret_cast<RtlGetVersionProc>(
        reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    ASSERT_NE(getVersion, nullptr);
    OSVERSIONINFOW own = {};
    // The structure size must be filled in before the call, since it tells the system which layout
    // was passed.
    own.dwOSVersionInfoSize = sizeof own;
    ASSERT_EQ(getVersion(&own), 0);
    const WORD major = static_cast<WORD>(own.dwMajorVersion);
    const WORD minor = static_cast<WORD>(own.dwMinorVersion);
    EXPECT_TRUE(IsWindowsVersionOrGreater(6, 0, 0, 0));
    EXPECT_TRUE(IsWindowsVersionOrGreater(major, minor, 0, own.dwBuildNumber));
    // One build above the machine's own is the nearest version that must be refused, which pins
    // the comparison at its boundary.
    EXPECT_FALSE(IsWindowsVersionOrGreater(major, minor, 0, own.dwBuildNumber + 1));
    // Arguments count with their low 16 bits only.
    EXPECT_TRUE(IsWindowsVersionOrGreater(major, minor, 0, 0x10000 + own.dwBuildNumber));
    EXPECT_FALSE(IsWindowsVersionOrGreater(static_cast<WORD>(major + 1), 0, 0, 0));
#else
    struct Case {
        const char* name;
        DWORD major;
        DWORD minor;
        DWORD build;
        bool expected;
    };
    // Compared with the 10.0.19045 set below, 6.3 passes although its minor number is higher,
    // because the major number decides first. 0x10000 + 19045 is 84581 and would fail if used
    // whole; cut to 16 bits it is 19045 and passes. Likewise 0x10006 counts as 6.
    const Case cases[] = {
        {"Vista", 6, 0, 0, true},        {"Windows81", 6, 3, 0, true},      {"SameBuild", 10, 0, 19045, true},
        {"LaterBuild", 10, 0, 22000, false}, {"LaterMajor", 11, 0, 0, false},
        // Arguments count with their low 16 bits only.
        {"BuildAbove16Bits", 10, 0, 0x10000 + 19045, true}, {"LaterBuildAbove16Bits", 10, 0, 0x10000 + 22000, false},
        {"MajorAbove16Bits", 0x10006, 0, 0, true},
    };
    winsim::MachineAccounts accounts = winsim::ReadMachineAccounts();
    accounts.majorVersion = 10;
    accounts.minorVersion = 0;
    accounts.buildNumber = 19045;
    winsim::WriteMachineAccounts(accounts);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsWindowsVersionOrGreater(c.major, c.minor, 0, c.build), c.expected);
    }
#endif
}

}  // namespace
