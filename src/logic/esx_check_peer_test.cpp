// The ESX credentials check against the loopback vSphere peer: an ESX host
// and a vCenter server, their CA trusted through the machine's ROOT store.
// Before windows.h, which the settings bring: the loopback listener needs the
// socket declarations of winsock2.h.
#include <winsock2.h>

#include "logic/installation_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/strings.h"
#include "logic/error_codes.h"
#include "settings_test_util.h"
#include "testpeers/loopback_listener.h"
#include "testpeers/vsphere_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trace_lines.h"
#include "testsupport/trusted_certificate.h"
#include "vsphere/session_options.h"

namespace {

using Clock = std::chrono::steady_clock;
using logic_test::MakeSpecification;
using logic_test::MakeUnit;
using testsupport::TraceLines;

constexpr uint32_t kConnectFailed = 0x530001;
constexpr uint32_t kLoginFailed = 0x53012B;
// Found inside a kConnectFailed error, not as its outer code, so the tests look for it with
// FindByCode.
constexpr uint32_t kCertificateNotTrusted = 0x530210;

std::wstring Wide(const std::string& text)
{
    return Common::FromUtf8String(text);
}

// Runs each test once per peer model, and the parameter picks the ESX host or the vCenter server
// from one pair that the whole suite shares. Trust in the peer's CA is not part of the set-up: a
// test that needs it calls TrustPeer().
class EsxCheck : public ::testing::TestWithParam<testpeers::VspherePeerModel> {
protected:
    static void SetUpTestSuite()
    {
        testpeers::VspherePeerOptions options;
        options.user = "root";
        options.password = "p\xc3\xa4ss";
        peers_ = new testpeers::VspherePeerPair(options);
    }
    static void TearDownTestSuite()
    {
        delete peers_;
        peers_ = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so a peer that did not start is
        // reported with its own reason and not as a failed check.
        ASSERT_TRUE(Peer().Started()) << Peer().Failure();
        ASSERT_TRUE(Peer().Reset());
    }

    testpeers::VspherePeer& Peer() const { return peers_->Get(GetParam().vcenter); }
    std::wstring Host() const { return Wide(Peer().Host()); }
    // The caller has to keep the returned object for as long as the peer should be trusted, which
    // is why the tests hold it in a variable they do not otherwise use.
    std::unique_ptr<testsupport::ScopedStoreCertificate> TrustPeer() const
    {
        return std::make_unique<testsupport::ScopedStoreCertificate>("ROOT", "vsphere-peer-ca.pem",
                                                                      testsupport::ReadFileText(Peer().CaFile()));
    }

    // New for each test. Objects local to a test body, such as the trusted certificate, are
    // destroyed before this member.
    testsupport::ScopedMachine machine_;
    static testpeers::VspherePeerPair* peers_;
};

testpeers::VspherePeerPair* EsxCheck::peers_ = nullptr;

TEST_P(EsxCheck, PassesWithTheRightCredentialsAndLogsOut)
{
    auto trust = TrustPeer();
    // Taken before the check, so the comparison below counts only the logouts that this check
    // causes.
    const int logouts = Peer().Calls("Logout");
    const Common::Error error = VexaInstaller::CheckEsxCredentials(Host(), L"root", L"p\u00e4ss");
    EXPECT_TRUE(error.IsEmpty()) << Common::ErrorToUtf8(error);
    EXPECT_EQ(Peer().Calls("Logout"), logouts + 1);
}

TEST_P(EsxCheck, AWrongPasswordReadsAsSuch)
{
    auto trust = TrustPeer();
    const auto start = Clock::now();
    const Common::Error error = VexaInstaller::CheckEsxCredentials(Host(), L"root", L"wrong");
    // A refused login has to be reported at once and not after a wait for the connection bounds.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
    EXPECT_EQ(error.GetCode(), kLoginFailed) << Common::ErrorToUtf8(error);
    EXPECT_EQ(error.GetDescription(),
              L"Failed to connect to ESX(i) server '" + Host() + L"'. The user name or password is incorrect.");
}

// TrustPeer() is deliberately not called, so the server's certificate is refused. The thumbprint
// has to appear in the error because the user needs it to confirm the server.
TEST_P(EsxCheck, AnUntrustedServerNamesItsThumbprintAndPassesOnceConfirmed)
{
    const Common::Error error = VexaInstaller::CheckEsxCredentials(Host(), L"root", L"p\u00e4ss");
    EXPECT_EQ(error.GetCode(), kConnectFailed) << Common::ErrorToUtf8(error);
    const Common::Error refused = error.FindByCode(kCertificateNotTrusted);
    ASSERT_FALSE(refused.IsEmpty()) << Common::ErrorToUtf8(error);
    EXPECT_NE(refused.GetDescription().find(Wide(Peer().Thumbprint())), std::wstring::npos);

    // The user confirms it; the settings keep it for the next check.
    auto unit = MakeUnit(L"agentForEsx", {{"settings.esxServer.host", L""},
                                          {"settings.esxServer.user", L""},
                                          {"settings.esxServer.password", L""},
                                          {"settings.esxServer.thumbprint", L""}});
    VexaInstaller::ESXServerSettingsImpl settings(true, MakeSpecification({unit}),
                                                  VexaInstaller::ESXServerSettingsImpl::UpgradeStateQuery());
    // Set before the operation is created, so the operation can take the confirmed thumbprint from
    // the settings; the credentials are the same ones that were refused above.
    settings.SetConfirmedThumbprint(Wide(Peer().Thumbprint()));
    std::unique_ptr<EnterpriseInstaller::Operation> check(
        settings.CreateCheckCredentialsOperation(Host(), L"root", L"p\u00e4ss"));
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    EXPECT_NO_THROW(check->Execute(handler));

    // Another thumbprint does not do.
    std::wstring other = Wide(Peer().Thumbprint());
    // Swaps the first character for one that is sure to differ, `B` if it was `A` and `A`
    // otherwise, and leaves the length as it was.
    other[0] = other[0] == L'A' ? L'B' : L'A';
    EXPECT_EQ(VexaInstaller::CheckEsxCredentials(Host(), L"root", L"p\u00e4ss", other).GetCode(), kConnectFailed);
}

TEST_P(EsxCheck, AUserNameThatIsNoTextIsRefusedUnsent)
{
    auto trust = TrustPeer();
    const int logins = Peer().Calls("Login");
    // A lone surrogate half has no UTF-8 form: narrowing it would send
    // another user name.
    std::wstring user = L"root";
    user += static_cast<wchar_t>(0xD800);
    const Common::Error error = VexaInstaller::CheckEsxCredentials(Host(), user, L"p\u00e4ss");
    EXPECT_NE(error.GetCode(), 0u);
    // An unchanged count shows that the name was refused before any login request went out, and
    // not by the server.
    EXPECT_EQ(Peer().Calls("Login"), logins);
}

// The model's name becomes part of the test name, so it may contain only characters that the
// framework allows there.
INSTANTIATE_TEST_SUITE_P(Models, EsxCheck, ::testing::ValuesIn(testpeers::kVspherePeerModels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EsxCheckBounds, AnUnreachableHostFailsToConnect)
{
    // Opened only to obtain a free port and then closed, so that nothing is listening when the
    // check connects.
    testpeers::LoopbackListener listener;
    const std::wstring host = L"127.0.0.1:" + std::to_wstring(listener.Port());
    listener.Close();
    const Common::Error error = VexaInstaller::CheckEsxCredentials(host, L"root", L"pw");
    EXPECT_EQ(error.GetCode(), kConnectFailed) << Common::ErrorToUtf8(error);
    EXPECT_EQ(error.GetDescription(), L"Failed to connect to ESX(i) server '" + host + L"'.");
}

TEST(EsxCheckBounds, ASilentHostEndsAfterTheBound)
{
    testpeers::LoopbackListener silent;
    const std::wstring host = L"127.0.0.1:" + std::to_wstring(silent.Port());
    const auto start = Clock::now();
    // The last argument lowers the bound to 1 second. The listener stays open but never replies,
    // so the check has to end by itself: not before 0.9 seconds, which allows for timer tolerance,
    // and well under 4.
    const Common::Error error = VexaInstaller::CheckEsxCredentials(host, L"root", L"pw", L"", nullptr, 1);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 4.0);
    EXPECT_EQ(error.GetCode(), kConnectFailed) << Common::ErrorToUtf8(error);
}

// The check the page runs bounds connecting and every wait for a reply at
// 30 s: read from the session's own account of its bounds, so no test waits
// them out.
TEST(EsxCheckBounds, TheChecksOperationWaitsAtMostThirtySeconds)
{
    testpeers::LoopbackListener listener;
    const std::wstring host = L"127.0.0.1:" + std::to_wstring(listener.Port());
    // With the port closed the operation fails quickly, yet the line that states the bounds has
    // been traced by then.
    listener.Close();
    auto unit = MakeUnit(L"agentForEsx", {{"settings.esxServer.host", L""},
                                          {"settings.esxServer.user", L""},
                                          {"settings.esxServer.password", L""}});
    VexaInstaller::ESXServerSettingsImpl settings(true, MakeSpecification({unit}),
                                                  VexaInstaller::ESXServerSettingsImpl::UpgradeStateQuery());
    std::unique_ptr<EnterpriseInstaller::Operation> check(
        settings.CreateCheckCredentialsOperation(host, L"root", L"pw"));
    // Created before Execute, so that the line written at the start of the connection is caught.
    TraceLines traces;
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    EXPECT_THROW(check->Execute(handler), Common::Error);
    std::vector<std::wstring> connecting;
    for (const std::wstring& line : traces.lines) {
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix.
        if (line.rfind(L"Connecting to vSphere server", 0) == 0)
            connecting.push_back(line);
    }
    // Fatal on purpose: the next check reads the first element, which would not exist in an empty
    // list.
    ASSERT_EQ(connecting.size(), 1u);
    EXPECT_EQ(connecting[0], L"Connecting to vSphere server 'https://" + host +
                                 L"/sdk' (bounds: connect 30 s, receive 30 s)");
}

// The batch cancels its running operation from another thread (the page
// closing): the check, blocked on a host that never answers, ends long before
// its 30 s bounds (a wide margin for a loaded machine) and reads as cancelled.
TEST(EsxCheckBounds, CancellingTheOperationEndsABlockedCheck)
{
    testpeers::LoopbackListener silent;
    const std::wstring host = L"127.0.0.1:" + std::to_wstring(silent.Port());
    auto unit = MakeUnit(L"agentForEsx", {{"settings.esxServer.host", L""},
                                          {"settings.esxServer.user", L""},
                                          {"settings.esxServer.password", L""}});
    VexaInstaller::ESXServerSettingsImpl settings(true, MakeSpecification({unit}),
                                                  VexaInstaller::ESXServerSettingsImpl::UpgradeStateQuery());
    std::unique_ptr<EnterpriseInstaller::Operation> check(
        settings.CreateCheckCredentialsOperation(host, L"root", L"pw"));
    // Written by the worker and read here only after join(), which orders the accesses, so neither
    // variable needs a lock.
    Common::Error thrown;
    Clock::time_point ended;
    std::thread worker([&] {
        EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
        // An exception that left the thread's function would end the whole process, so the
        // expected error is caught here and passed out through `thrown`.
        try {
            check->Execute(handler);
        } catch (const Common::Error& error) {
            thrown = error;
        }
        // Taken whether Execute returned or threw, so the time is set in both cases.
        ended = Clock::now();
    });
    // Gives the worker time to connect and block on the silent host, so that the cancel meets a
    // check already under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto cancelled = Clock::now();
    check->Cancel();
    worker.join();
    // Measured from the cancel and not from the start. Ten seconds is far below the bound of 30,
    // so a check that merely ran into its own timeout would fail here.
    EXPECT_LT(std::chrono::duration<double>(ended - cancelled).count(), 10.0);
    EXPECT_TRUE(VexaInstaller::IsCancelled(thrown)) << Common::ErrorToUtf8(thrown);
}

}  // namespace
