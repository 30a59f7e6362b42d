/*
 * Checks the version text, the randomised delay, and the answers about edition, bitness and the
 * Hyper-V role. Everything beyond the first two needs a simulated machine, on which a test sets
 * the Windows version, the process bits and the WMI instances, and can make a chosen call fail.
 * The retry tests pass in their own RetryPause objects, which record the pauses or signal their
 * start, so that ten attempts take no real waiting time.
 */
#include "domain/windows_facts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "domain_test_util.h"
#include "foundation/thread.h"
#include "system/wmi.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#ifndef _WIN32
#include "winsim/machine_registry.h"
#include "winsim/version_control.h"
#include "winsim/wmi_control.h"
#endif

namespace {

using domain_test::ThrownCode;

TEST(InstallerVersion, IsTheBuildsVersion)
{
    // Asked twice to show that the first call leaves nothing behind that changes the second.
    EXPECT_EQ(EnterpriseInstaller::GetInstallerVersion(), "15.0.35887");
    EXPECT_EQ(EnterpriseInstaller::GetInstallerVersion(), "15.0.35887");
}

TEST(RandomizedDelay, StaysInItsRangeAndSpreadsOverIt)
{
    // The extremes start the wrong way round, so the first delay replaces both.
    uint32_t lowest = UINT32_MAX, highest = 0;
    for (int i = 0; i < 2000; ++i) {
        const uint32_t delay = EnterpriseInstaller::RandomizedDelay(5, 2);
        ASSERT_GE(delay, 3750u);
        ASSERT_LE(delay, 6250u);
        lowest = std::min(lowest, delay);
        highest = std::max(highest, delay);
    }
    // The lowest 250 ms are about a tenth of the 2500 ms band. That 2000 even draws all miss them
    // has a chance of about 0.9 to the power of 2000, so a failure here points to the spread and
    // not to bad luck.
    EXPECT_LT(lowest, 4000u);
    EXPECT_GT(highest, 6000u);
    // 1000 / 1000 is 1, and half of that is 0 in whole numbers, so the delay is exact. A zero
    // divisor gives the same result without dividing.
    EXPECT_EQ(EnterpriseInstaller::RandomizedDelay(1, 1000), 1000u);
    EXPECT_EQ(EnterpriseInstaller::RandomizedDelay(3, 0), 3000u);
}

#ifndef _WIN32

using winsim::WmiValue;

constexpr HRESULT kWmiFailed = static_cast<HRESULT>(0x80041001);

class WindowsFacts : public testsupport::MachineTest {
protected:
    void SetUp() override { winsim::ResetComControls(); }
    // Puts the 32-bit process back for the next test. The count of live COM objects makes each
    // test a leak check as well, including those in which a query fails.
    void TearDown() override
    {
        winsim::SetProcessBits(32);
        winsim::ResetComControls();
        EXPECT_EQ(winsim::LiveComObjects(), 0);
    }

    // Shares its name with the namespace Windows. Windows::kWmiSelectFailed still works inside the
    // tests, because name lookup before :: ignores functions.
    static void Windows(DWORD major, DWORD minor, BYTE productType)
    {
        winsim::MachineVersion version;
        version.majorVersion = major;
        version.minorVersion = minor;
        version.productType = productType;
        winsim::WriteMachineVersion(version);
    }
};

TEST_F(WindowsFacts, ServerEditionAndHyperVCapability)
{
    struct Case {
        const char* name;
        int processBits;  // 32: the installer under WOW64 on 64-bit Windows
        DWORD major, minor;
        BYTE productType;
        bool server, capable;
    };
    // Windows7Workstation64 and Server2008 show that the edition decides below 6.2. Server2003 is
    // a server, but 5.2 is too old. Windows10NoWow64 meets the version condition and fails on
    // bitness alone.
    const Case cases[] = {
        {"Windows7Workstation64", 32, 6, 1, VER_NT_WORKSTATION, false, false},
        {"Server2008", 32, 6, 0, VER_NT_SERVER, true, true},
        {"DomainController2008", 32, 6, 0, VER_NT_DOMAIN_CONTROLLER, true, true},
        {"Windows8Workstation64", 32, 6, 2, VER_NT_WORKSTATION, false, true},
        {"Windows10Workstation64", 32, 10, 0, VER_NT_WORKSTATION, false, true},
        {"Server2003", 32, 5, 2, VER_NT_SERVER, true, false},
        {"Windows10NoWow64", 64, 10, 0, VER_NT_SERVER, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::SetProcessBits(c.processBits);
        Windows(c.major, c.minor, c.productType);
        EXPECT_EQ(EnterpriseInstaller::IsServerEdition(), c.server);
        EXPECT_EQ(EnterpriseInstaller::IsHyperVCapableSystem(), c.capable);
    }
}

TEST_F(WindowsFacts, FailedVersionQuestionIsNoServer)
{
    Windows(6, 1, VER_NT_WORKSTATION);
    // This code is not ERROR_OLD_WIN_VERSION, the one failure that counts as an answer, so it has
    // to be thrown.
    winsim::FailNextVersionCheck(ERROR_INVALID_PARAMETER);
    Common::Error thrown;
    try {
        EnterpriseInstaller::IsServerEdition();
        ADD_FAILURE() << "a failed version check was answered";
    } catch (const Common::Error& error) {
        thrown = error;
    }
    EXPECT_EQ(thrown.GetCode(), 0x624E71u);
    EXPECT_EQ(thrown.GetDescription(), L"Cannot get information about the operating system version.");
    // The system's own error is kept as the cause beneath the installer's error.
    EXPECT_EQ(thrown.GetCause().GetCode(), Common::kSystemErrorCode);
    EXPECT_FALSE(EnterpriseInstaller::IsServerEdition());  // one shot: answered again
}

TEST_F(WindowsFacts, BitnessAndNativeSystemInfo)
{
    winsim::SetProcessBits(32);
    EXPECT_EQ(EnterpriseInstaller::GetSystemBitness(), "x64");
    SYSTEM_INFO info{};
    EXPECT_EQ(EnterpriseInstaller::GetNativeSystemInfoHelper(info).wProcessorArchitecture,
              PROCESSOR_ARCHITECTURE_AMD64);
    // The simulated 64-bit process does not run under WOW64, and that is all this build asks
    // about, so the answer is x86.
    winsim::SetProcessBits(64);
    EXPECT_EQ(EnterpriseInstaller::GetSystemBitness(), "x86");
}

TEST_F(WindowsFacts, HyperVRoleByVersion)
{
    struct Case {
        const char* name;
        DWORD major, minor;
        std::vector<winsim::WmiInstance> instances;
        bool installed;
    };
    // Carries the properties that the query uses: Name and InstallState for the condition, and
    // Caption, which is read from the match.
    const winsim::WmiInstance feature{L"Win32_OptionalFeature",
                                      {{L"Name", WmiValue::String(L"Microsoft-Hyper-V")},
                                       {L"InstallState", WmiValue::Uint32(1)},
                                       {L"Caption", WmiValue::String(L"Hyper-V")}}};
    winsim::WmiInstance disabledFeature = feature;
    // Index 1 is InstallState and index 0, used below, is Name; both depend on the order in which
    // feature lists its properties.
    disabledFeature.properties[1].second = WmiValue::Uint32(2);
    winsim::WmiInstance otherFeature = feature;
    // Begins with the wanted name, so a comparison by prefix would wrongly accept it.
    otherFeature.properties[0].second = WmiValue::String(L"Microsoft-Hyper-V-Tools");
    const winsim::WmiInstance role{L"Win32_ServerFeature",
                                   {{L"ID", WmiValue::Uint32(20)}, {L"Name", WmiValue::String(L"Hyper-V")}}};
    const winsim::WmiInstance otherRole{L"Win32_ServerFeature",
                                        {{L"ID", WmiValue::Uint32(2)}, {L"Name", WmiValue::String(L"Web Server")}}};
    // The two NotAsked cases offer only the evidence that belongs to the other version range, so a
    // query for the wrong class would change the answer. Server2008Role lists another role first
    // to check that the ID condition is applied.
    const Case cases[] = {
        {"Windows10Feature", 10, 0, {feature}, true},
        {"Windows10FeatureNotInstalled", 10, 0, {disabledFeature}, false},
        {"Windows10OtherFeature", 10, 0, {otherFeature}, false},
        {"Windows10RoleIsNotAsked", 10, 0, {role}, false},
        {"Server2008Role", 6, 0, {otherRole, role}, true},
        {"Server2008FeatureIsNotAsked", 6, 0, {feature, otherRole}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Windows(c.major, c.minor, VER_NT_SERVER);
        winsim::WriteWmiInstances(c.instances);
        // Starts as the opposite of the expected answer, so an output that is not written fails
        // the case.
        bool installed = !c.installed;
        const Common::Error error = EnterpriseInstaller::IsHyperVRoleInstalled(installed);
        EXPECT_FALSE(error) << Common::ErrorToUtf8(error);
        EXPECT_EQ(installed, c.installed);
    }
}

// Records the pauses it is asked for instead of waiting, and makes the WMI
// query of the next attempt fail while failures are left.
class RecordingPause : public EnterpriseInstaller::RetryPause {
public:
    // The first query runs before any pause, so its failure has to be armed here.
    explicit RecordingPause(int failures) : failuresLeft(failures) { ArmNext(); }
    bool Pause(uint32_t milliseconds) override
    {
        pauses.push_back(milliseconds);
        ArmNext();
        return true;
    }
    void ArmNext()
    {
        // With 2 failures the constructor arms the first attempt and the first pause the second.
        // The second pause arms nothing, so the third attempt succeeds.
        if (failuresLeft-- > 0)
            winsim::FailNextComCall("ExecQuery", kWmiFailed);
    }
    int failuresLeft;
    std::vector<uint32_t> pauses;
};

TEST_F(WindowsFacts, WmiFailuresAreRetriedTenTimesThenReturned)
{
    Windows(10, 0, VER_NT_SERVER);
    // Far more failures than there are attempts, so none of them can succeed.
    RecordingPause pause(1000);
    bool installed = true;
    const Common::Error error = EnterpriseInstaller::IsHyperVRoleInstalled(installed, pause);
    EXPECT_TRUE(error);
    EXPECT_NE(error.GetCode(), EnterpriseInstaller::kCancelledCode);
    EXPECT_TRUE(installed);  // untouched on failure
    // Ten attempts with a pause after each except the last.
    ASSERT_EQ(pause.pauses.size(), 9u);
    for (uint32_t delay : pause.pauses) {
        EXPECT_GE(delay, 3750u);
        EXPECT_LE(delay, 6250u);
    }
}

TEST_F(WindowsFacts, WmiRecoversWithinTheAttempts)
{
    Windows(10, 0, VER_NT_SERVER);
    winsim::WriteWmiInstances({{L"Win32_OptionalFeature",
                                {{L"Name", WmiValue::String(L"Microsoft-Hyper-V")},
                                 {L"InstallState", WmiValue::Uint32(1)},
                                 {L"Caption", WmiValue::String(L"Hyper-V")}}}});
    RecordingPause pause(2);
    bool installed = false;
    const Common::Error error = EnterpriseInstaller::IsHyperVRoleInstalled(installed, pause);
    EXPECT_FALSE(error) << Common::ErrorToUtf8(error);
    EXPECT_TRUE(installed);
    EXPECT_EQ(pause.pauses.size(), 2u);
}

TEST_F(WindowsFacts, ServerFeatureFailureIsNotRetried)
{
    Windows(6, 0, VER_NT_SERVER);
    // Version 6.0 takes the server feature path, which has no retry loop, so the one armed failure
    // is returned without a pause.
    RecordingPause pause(1000);
    bool installed = false;
    EXPECT_TRUE(EnterpriseInstaller::IsHyperVRoleInstalled(installed, pause));
    EXPECT_TRUE(pause.pauses.empty());
}

// Tells when a cancellable pause begins, and how it ended.
class WatchedPause : public EnterpriseInstaller::RetryPause {
public:
    explicit WatchedPause(Common::Event* cancel) : inner_(cancel) {}
    bool Pause(uint32_t milliseconds) override
    {
        requested = milliseconds;
        const auto start = std::chrono::steady_clock::now();
        // Signalled just before the wait, so the cancelling thread acts only after the first
        // attempt has failed. A promise can be set once, so this object serves a single pause; a
        // second would throw std::future_error.
        begun.set_value();
        const bool waited = inner_.Pause(milliseconds);
        took = std::chrono::steady_clock::now() - start;
        return waited;
    }
    std::promise<void> begun;
    uint32_t requested = 0;
    std::chrono::steady_clock::duration took{};

private:
    EnterpriseInstaller::CancellablePause inner_;
};

TEST_F(WindowsFacts, RetriesEndWhenCancelled)
{
    Windows(10, 0, VER_NT_SERVER);
    // The event has to stay set once it is signalled, as the second half of the test relies on it.
    Common::Event cancel(true, false);
    WatchedPause pause(&cancel);
    // Cancelled while it waits after the first failure.
    std::thread canceller([&] {
        pause.begun.get_future().wait();
        cancel.Set();
    });
    // Only one failure is armed. If the pause ran its full time, the second attempt would go
    // through and no error would come back.
    winsim::FailNextComCall("ExecQuery", kWmiFailed);
    bool installed = false;
    const Common::Error error = EnterpriseInstaller::IsHyperVRoleInstalled(installed, pause);
    // The thread uses pause and cancel, so it must have ended before they are destroyed.
    canceller.join();
    EXPECT_EQ(error.GetCode(), EnterpriseInstaller::kCancelledCode);
    EXPECT_EQ(error.GetDescription(), L"Canceled");
    EXPECT_EQ(error.GetCause().GetCode(), Windows::kWmiSelectFailed);  // the failure that was being retried
    EXPECT_GE(pause.requested, 3750u);
    // Ending earlier than requested shows that the event cut the wait short.
    EXPECT_LT(pause.took, std::chrono::milliseconds(pause.requested));

    // Already cancelled: the wait after the failed attempt ends at once.
    EnterpriseInstaller::CancellablePause cancelled(&cancel);
    winsim::FailNextComCall("ExecQuery", kWmiFailed);
    EXPECT_EQ(EnterpriseInstaller::IsHyperVRoleInstalled(installed, cancelled).GetCode(),
              EnterpriseInstaller::kCancelledCode);
}

#endif

}  // namespace
