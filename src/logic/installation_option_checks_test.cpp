/*
 * Drives the checks made before an installation against a stated or simulated machine: the option
 * inspectors, the window title for restricted products, the disk usage error, the proxy check and
 * the group check on a read-only domain controller. A test builds a logic from specification
 * units, puts its own services into Local(), hands the logic to an operation and runs it through
 * Execute, which turns a thrown Common::Error into a value. The inspector runs report through a
 * consumer. The proxy and group checks take a flag instead: set, they throw; clear, they leave the
 * error on the settings or account object, where the test reads it back.
 */
#include "logic/installation_option_checks.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "domain/connection_check.h"
#include "domain/machine.h"
#include "domain/product_expert.h"
#include "domain/windows_facts.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "launch_test_util.h"
#include "logic/account_management.h"
#include "logic/branding.h"
#include "logic/error_codes.h"
#include "logic/http_proxy_settings.h"
#include "logic/inspection_issues.h"
#include "logic/installation_settings.h"
#include "packages/debug_setting.h"
#include "packages/package.h"
#include "system/computer_name.h"
#include "testpeers/loopback_listener.h"
#include "testpeers/tinyproxy_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"

#ifndef _WIN32
#include "winsim/accounts_control.h"
#include "winsim/version_control.h"
#include "winsim/wmi_control.h"
#endif

namespace {

using logic_test::StatedDiskUsage;
using logic_test::StatedProductExpert;
#ifndef _WIN32
using logic_test::SetWindows;
#endif

using EnterpriseInstaller::Message;
using EnterpriseInstaller::MessageSeverity;
using logic_test::MakeSpecification;
using logic_test::MakeUnit;

// Reports one warning: stands for an edition's own inspector.
class EditionInspector : public EnterpriseInstaller::Inspector {
public:
    void Examine(EnterpriseInstaller::MessageConsumer& consumer) override
    {
        // The severity matters as much as the text: a warning is dropped by LogIssuesConsumer but
        // kept by InspectionIssuesConsumer, and the tests tell the two apart by looking for
        // exactly this text.
        consumer.Consume(Message{MessageSeverity::Warning, L"edition's own"});
    }
    std::string GetName() const override { return "EditionInspector"; }
};

// A logic whose edition adds one inspector to each run.
class EditionLogic : public logic_test::CheckLogic {
public:
    using CheckLogic::CheckLogic;
    // Appends to the run it is given, so the edition's message comes after those of the inspectors
    // already in it. The order checks below depend on that.
    void AddInstallationOptionsInspectors(std::shared_ptr<EnterpriseInstaller::InspectionOperation> run) override
    {
        run->AddInspector(std::make_shared<EditionInspector>());
    }
    void AddInstallationOptionsAgainInspectors(std::shared_ptr<EnterpriseInstaller::InspectionOperation> run) override
    {
        run->AddInspector(std::make_shared<EditionInspector>());
    }
};

// Gives back the Common::Error an operation throws, or an empty one when it returns normally, so
// tests can check both outcomes the same way. An exception of another type passes through and
// fails the test.
Common::Error Execute(EnterpriseInstaller::Operation& operation)
{
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    try {
        operation.Execute(handler);
    } catch (const Common::Error& error) {
        // Returned by value because the caught object ends with the catch block.
        return error;
    }
    return Common::Error();
}

// What DiskUsageInspector makes of the usage stated in the fixture: a heading, then one line per
// drive with a need. 2ull << 30 is 2147483648 bytes, shown as 2 GB.
const std::wstring kNotEnough = L"There is not enough free space to continue the installation.\n2 GB required on C:";

// Each test gets a logic in which the disk space check is bound to report, so a test for another
// check has to expect that message too or replace the service.
class InstallationOptions : public testsupport::MachineTest {
protected:
    // A Windows 7 SP1 machine without the SHA-2 update (the stand-in's; on
    // Windows the machine itself), an empty machine model and package
    // repository, and an upgrade short of space on C.
    std::shared_ptr<EditionLogic> Logic(std::vector<EnterpriseInstaller::SpecificationUnitPtr> units)
    {
#ifndef _WIN32
        SetWindows(6, 1, 1);
        winsim::WriteWmiInstances({});
#endif
        auto logic = std::make_shared<EditionLogic>(MakeSpecification(units));
        logic->Local().machine = std::make_shared<EnterpriseInstaller::System::EmptyMachine>();
        logic->Local().packageRepository = std::make_shared<EnterpriseInstaller::Msi::PackageRepositoryImpl>();
        // The answer "not enough" and the usage list are stated separately, and the inspector
        // reads the list only after the answer is false. The ull suffix is needed because 2 << 30
        // does not fit a 32-bit int.
        logic->Local().diskUsageManagement = std::make_shared<StatedDiskUsage>(
            false, std::vector<VexaInstaller::DriveUsage>{{L"C", 2ull << 30, 2ull << 30, 0}});
        // Says that this is an upgrade. DiskUsageInspector returns without a message for anything
        // else, so with false here kNotEnough would not appear.
        logic->Local().productExpert = std::make_shared<StatedProductExpert>(true);
        return logic;
    }
};

TEST_F(InstallationOptions, EveryInspectorRunsAndTheConsoleKeepsTheBlockingOnes)
{
    SKIP_ON_REAL_WINDOWS("the machine (Windows 7 SP1 without the SHA-2 update) is written through its controls");
    // There is no agentForHyperV unit, so the mandatory component is missing. The
    // intermediateSettings unit has to be there, since the SHA-2 inspector returns at once without
    // it, and the empty property does not skip the check because only "1" does.
    auto logic = Logic({MakeUnit(L"intermediateSettings", {{"skipSha2KbCheck", L""}})});
    auto consumer = std::make_shared<VexaInstaller::LogIssuesConsumer>();
    VexaInstaller::CheckInstallationOptionsOperation operation(logic, consumer);
    EXPECT_EQ(operation.GetName(), "CheckInstallationOptionsOperation");
    ASSERT_TRUE(Execute(operation).IsEmpty());
    // Main component, SHA-2 and disk space, in the order of the run, although
    // the first one already blocks; the edition's warning is not kept.
    const std::wstring missing = L"The installation package does not contain the component with ID 'agentForHyperV'. "
                                 L"For more information, contact the software vendor.";
    // Can be taken straight from the catalogue because Sha2SupportInspector passes on the
    // description of the error it caught unchanged.
    const std::wstring sha2 = Common::GetMessageText(Msg::kSha2SupportMissingWin7);
    // Four messages were sent; the fourth is the edition's warning, which this consumer leaves out
    // of its count.
    EXPECT_EQ(consumer->GetIssueCount(), 3u);
    // The dash marks an issue, not a line: the second line inside kNotEnough has none.
    EXPECT_EQ(consumer->FormatIssues(), L"- " + missing + L"\n- " + sha2 + L"\n- " + kNotEnough + L"\n");
}

TEST_F(InstallationOptions, TheWizardSeesEveryMessageInOrder)
{
    // Selecting the component satisfies the first inspector, and "1" makes the SHA-2 inspector
    // return early. That leaves two messages: the lack of space and the edition's warning.
    auto logic = Logic({MakeUnit(L"agentForHyperV", {{"selection.state", L"1"}}),
                        MakeUnit(L"intermediateSettings", {{"skipSha2KbCheck", L"1"}})});
    auto consumer = std::make_shared<VexaInstaller::InspectionIssuesConsumer>();
    VexaInstaller::CheckInstallationOptionsOperation operation(logic, consumer);
    ASSERT_TRUE(Execute(operation).IsEmpty());
    const auto messages = consumer->GetMessages();
    // Must be an ASSERT: with fewer than two messages the indexing below would read past the end
    // of the vector.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, kNotEnough);
    EXPECT_EQ(messages[1].severity, MessageSeverity::Warning);
    EXPECT_EQ(messages[1].text, L"edition's own");
}

TEST_F(InstallationOptions, ACheckThatCannotBeMadeBlocks)
{
    // Without an intermediateSettings unit the SHA-2 inspector has nothing to report, so the only
    // issue left can come from the disk space check.
    auto logic = Logic({MakeUnit(L"agentForHyperV", {{"selection.state", L"1"}})});
    // Required throws an internal error on the null pointer. The run has to turn that into an
    // issue of its own instead of breaking off, which is why Execute still returns an empty error.
    logic->Local().diskUsageManagement = nullptr;
    auto consumer = std::make_shared<VexaInstaller::LogIssuesConsumer>();
    VexaInstaller::CheckInstallationOptionsOperation operation(logic, consumer);
    ASSERT_TRUE(Execute(operation).IsEmpty());
    ASSERT_EQ(consumer->GetIssueCount(), 1u);
    // rfind with position 0 matches only at the start, so this is a prefix test. The text of the
    // error that follows the colon is left open.
    EXPECT_EQ(consumer->FormatIssues().rfind(L"- The check 'DiskUsageInspector' could not be performed: ", 0), 0u)
        << consumer->FormatIssues();
}

TEST_F(InstallationOptions, AgainRunsTheEmptyInstallationCheckThenTheEditions)
{
    // No units are needed: the test fixes only where the edition's message stands, not how many
    // others come before it or what they say.
    auto logic = Logic({});
    auto consumer = std::make_shared<VexaInstaller::InspectionIssuesConsumer>();
    VexaInstaller::CheckInstallationOptionsAgainOperation operation(logic, consumer);
    EXPECT_EQ(operation.GetName(), "CheckInstallationOptionsAgainOperation");
    ASSERT_TRUE(Execute(operation).IsEmpty());
    const auto messages = consumer->GetMessages();
    // back() on an empty vector is undefined, so the test has to stop here if nothing was
    // reported.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, L"edition's own");
    // Written as i + 1 < size() so that a single message gives no rounds. Together with the check
    // on back() this shows that the edition's inspector ran once and last.
    for (size_t i = 0; i + 1 < messages.size(); ++i)
        EXPECT_NE(messages[i].text, L"edition's own");
}

TEST_F(InstallationOptions, NoConsumerIsAnError)
{
    auto logic = Logic({});
    // The constructor call is outside Execute's try block, so the null consumer has to be accepted
    // here and refused only when the operation runs.
    VexaInstaller::CheckInstallationOptionsOperation operation(logic, nullptr);
    EXPECT_EQ(Execute(operation).GetCode(), VexaInstaller::ErrorCode::Internal);
}

// A branding of which only the product name matters here; the images are null and the help address
// is empty.
class NamedBranding : public VexaInstaller::Branding {
public:
    explicit NamedBranding(std::wstring name) : name_(std::move(name)) {}
    std::wstring GetProductName() const override { return name_; }
    Gdiplus::Image* GetLogo() const override { return nullptr; }
    Gdiplus::Image* GetLogoOverride() const override { return nullptr; }
    // Returns a reference, so the table has to be a member that lives as long as the branding.
    const VexaInstaller::ColorTable& GetColors() const override { return colors_; }
    std::wstring GetHelpUrl(const std::wstring&) const override { return L""; }

private:
    std::wstring name_;
    VexaInstaller::ColorTable colors_;
};

TEST_F(InstallationOptions, RestrictedProductsTitle)
{
    auto logic = Logic({});
    // No branding has been set yet. The result has to equal the one for an empty name below,
    // without a leading space; only a real name is put in front, followed by one space.
    EXPECT_EQ(VexaInstaller::GetRestrictedProductsTitle(*logic), L"Agent for Hyper-V Setup");
    logic->SetBranding(std::make_shared<NamedBranding>(L""));
    EXPECT_EQ(VexaInstaller::GetRestrictedProductsTitle(*logic), L"Agent for Hyper-V Setup");
    logic->SetBranding(std::make_shared<NamedBranding>(L"Quillora"));
    EXPECT_EQ(VexaInstaller::GetRestrictedProductsTitle(*logic), L"Quillora Agent for Hyper-V Setup");
}

// Checks the error of CheckDiskUsageOperation, which is thrown and words the need differently from
// the inspector's message: drives are joined by commas in one sentence instead of standing on
// lines of their own.
TEST_F(InstallationOptions, DiskUsageNamesEveryDriveWithANeed)
{
    // Computer name and version are read while the test runs, so the expected sentence fits any
    // machine and any build.
    std::wstring computer;
    Network::GetComputerFullName(computer);
    const std::wstring version = Common::FromUtf8String(EnterpriseInstaller::GetInstallerVersion());
    // Puts the part that differs between cases into the fixed sentence. For "2 GB on partition C"
    // the middle reads ". Free up 2 GB on partition C, and then start".
    const auto expected = [&](const std::wstring& needs) {
        return L"The installation of agent version " + version + L" failed due to insufficient disk space on " +
               computer + L". Free up " + needs +
               L", and then start the installation again. To restart a failed update, go to Settings > Agents in "
               L"the Tarnis Protection console.";
    };
    // One row states the answer to IsEnoughSpace and the drives, and what should become of them.
    struct Case {
        const char* name;
        bool enough;
        std::vector<VexaInstaller::DriveUsage> usage;
        std::wstring needs;  // empty: passes
    };
    // 1536 bytes divided by 1024 gives the 1.5 KB of drive E. The drives come out in the order of
    // the list.
    const Case cases[] = {
        {"Enough", true, {{L"C", 2ull << 30, 2ull << 30, 0}}, L""},
        // Drive D needs nothing and is left out; what counts is with the
        // temporary files.
        {"OnlyC", false, {{L"C", 1ull << 30, 2ull << 30, 0}, {L"D", 0, 0, 0}}, L"2 GB on partition C"},
        // A drive that has room is listed too.
        {"CAndE",
         false,
         {{L"C", 2ull << 30, 2ull << 30, 0}, {L"E", 1536, 1536, 1ull << 40}},
         L"2 GB on partition C, 1.5 KB on partition E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto logic = Logic({});
        // Replaces the usage Logic put in; the operation is made afterwards from the same logic.
        logic->Local().diskUsageManagement = std::make_shared<StatedDiskUsage>(c.enough, c.usage);
        VexaInstaller::CheckDiskUsageOperation operation(logic);
        const Common::Error error = Execute(operation);
        // The passing row ends here, because an empty error has neither the code nor the sentence
        // checked below.
        if (c.needs.empty()) {
            EXPECT_TRUE(error.IsEmpty());
            continue;
        }
        EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::InsufficientDiskSpace);
        EXPECT_EQ(error.GetDescription(), expected(c.needs));
    }
}

// --- the proxy check ---

// A proxy of the test's own: takes one connection, reads the request up to
// its empty line, then answers with `reply`; `hangUp` closes at once, else it
// waits until the client closes.
class ScriptedProxy {
public:
    // The script runs on its own thread so that the test thread is free to run the check, which is
    // the client. The listener exists before the body starts, so Port and Address can be used as
    // soon as the object is built.
    ScriptedProxy(std::string reply, bool hangUp)
    {
        // The lambda holds this, so the object has to stay in place until the thread is joined.
        // The reply is moved into the lambda and needs no sharing.
        thread_ = std::thread([this, reply = std::move(reply), hangUp] {
            // Blocks until a client connects or Knock releases it.
            SOCKET s = listener_.Accept();
            // Set before the socket is looked at: once Accept has returned, for whatever reason,
            // no Knock is needed any more.
            accepted_ = true;
            if (s == INVALID_SOCKET)
                return;
            // Reads one byte at a time to stop exactly behind the empty line. If the client closes
            // early or recv fails, the loop ends too and the part received so far is kept.
            std::string request;
            char byte;
            while (request.find("\r\n\r\n") == std::string::npos && ::recv(s, &byte, 1, 0) == 1)
                request += byte;
            // Read by the test thread only after join, which makes the plain string sufficient
            // without a lock.
            request_ = request;
            // With an empty reply nothing is sent: together with hangUp the client sees the
            // connection close, without it the client sees silence.
            if (!reply.empty())
                ::send(s, reply.data(), static_cast<int>(reply.size()), 0);
            if (!hangUp) {
                // Reads and drops whatever comes until recv returns 0 or an error, so the
                // connection stays open for as long as the client wants it.
                char chunk[256];
                while (::recv(s, chunk, sizeof chunk, 0) > 0) {
                }
            }
            ::closesocket(s);
        });
    }
    // Destroying a thread that is still joinable ends the process, so the join is a must. Without
    // a Knock it would wait forever for a proxy no client ever called.
    ~ScriptedProxy()
    {
        if (!accepted_)
            listener_.Knock();
        thread_.join();
    }
    uint16_t Port() const { return listener_.Port(); }
    std::wstring Address() const { return L"127.0.0.1:" + std::to_wstring(listener_.Port()); }
    // Waits until the whole exchange is over, then returns the request. A client that still holds
    // its connection to a proxy made without hangUp keeps this call waiting.
    std::string Request()
    {
        if (!accepted_)
            listener_.Knock();
        thread_.join();
        // An empty thread takes the place of the joined one, so that a second Request and the
        // destructor can join again; joining a finished std::thread object twice throws.
        thread_ = std::thread([] {});
        return request_;
    }

private:
    testpeers::LoopbackListener listener_;
    // Written by the proxy's thread and read by the test's thread while both run, hence atomic.
    std::atomic<bool> accepted_{false};
    std::string request_;
    std::thread thread_;
};

class ProxyCheck : public testsupport::MachineTest {
protected:
    // Members are built before this body runs, so registry_ is already in place when the keys are
    // written, although it is declared further down.
    ProxyCheck()
    {
        // The cloud's host is this machine, so no test traffic leaves it.
        // The installer runs as a 32-bit process: its view of the key is the
        // redirected one.
        for (const char* key : {"SOFTWARE", "SOFTWARE\\WOW6432Node"})
            testsupport::AddRegistry(std::string("[HKEY_LOCAL_MACHINE\\") + key + "\\Varonel\\Installer\\Debug]\n" +
                                     "\"HttpProxyCheckHost\"=\"127.0.0.1\"\n");
        // Shows at once that the setting is seen by the reader the check uses. An ASSERT cannot be
        // used in a constructor, so a failure is recorded but does not stop the test.
        EXPECT_EQ(EnterpriseInstaller::ReadDebugSetting(VexaInstaller::kHttpProxyCheckHostDebugValue), L"127.0.0.1");
    }

    // On Windows the debug key goes into the test's own registry.
    testsupport::ScopedTestRegistry registry_;

    // Describes a proxy the way the wizard's specification would: mode, address and login as
    // properties of the httpProxy unit. The settings object is built from the same specification
    // as the logic, so both work on one set of values.
    std::shared_ptr<logic_test::CheckLogic> Logic(const std::wstring& address, const std::wstring& login = L"",
                                                  const std::wstring& password = L"")
    {
        auto specification = MakeSpecification({MakeUnit(L"httpProxy", {{"settings.mode", L"custom"},
                                                                         {"settings.address", address},
                                                                         {"settings.login", login},
                                                                         {"settings.password", password}})});
        auto logic = std::make_shared<logic_test::CheckLogic>(specification);
        logic->Local().httpProxySettings = std::make_shared<VexaInstaller::HttpProxySettings>(specification);
        return logic;
    }

    // The error of the check run with the rethrow flag set, and the one parked
    // on the settings when it is clear; both must agree.
    static Common::Error Check(const std::function<std::shared_ptr<logic_test::CheckLogic>()>& make)
    {
        // Each run gets a logic of its own, so the second cannot find an error left by the first.
        // make is called twice, first for the throwing run; ScriptedReplies relies on that order
        // to hand out its proxies.
        auto rethrowing = make();
        VexaInstaller::CheckHttpProxyOperation loud(rethrowing, true);
        const Common::Error thrown = Execute(loud);
        auto parking = make();
        VexaInstaller::CheckHttpProxyOperation quiet(parking, false);
        // With the flag clear nothing may be thrown, even when the check fails; the error has to
        // be found on the settings.
        EXPECT_TRUE(Execute(quiet).IsEmpty());
        EXPECT_EQ(parking->GetHttpProxySettings()->GetError().GetCode(), thrown.GetCode());
        return thrown;
    }
};

TEST_F(ProxyCheck, NoProxyIsNotChecked)
{
    // The mode is custom but the address is empty, which has to count as having no proxy.
    const Common::Error error = Check([&] { return Logic(L""); });
    EXPECT_TRUE(error.IsEmpty());
}

TEST_F(ProxyCheck, Tinyproxy)
{
    // Needs the real program, so the test is skipped where it is not installed; the scripted
    // replies below do without it.
    if (!testpeers::TinyproxyPeer::Available())
        GTEST_SKIP() << "tinyproxy is not installed";
    testpeers::TinyproxyPeer open;
    ASSERT_TRUE(open.Started()) << open.Diagnostics();
    const std::wstring openAddress = Common::FromUtf8String(open.Address());
    EXPECT_TRUE(Check([&] { return Logic(openAddress); }).IsEmpty());

    testpeers::TinyproxyPeer guarded({.port = 0, .user = "proxyuser", .password = "ProxyPass1"});
    ASSERT_TRUE(guarded.Started()) << guarded.Diagnostics();
    const std::wstring guardedAddress = Common::FromUtf8String(guarded.Address());
    EXPECT_TRUE(Check([&] { return Logic(guardedAddress, L"proxyuser", L"ProxyPass1"); }).IsEmpty());
    // The same proxy without a login has to be refused, which shows that the pass above really
    // came from the credentials.
    EXPECT_EQ(Check([&] { return Logic(guardedAddress); }).GetCode(),
              EnterpriseInstaller::kProxyAuthenticationRequired);
}

TEST_F(ProxyCheck, ScriptedReplies)
{
    struct Case {
        const char* name;
        std::string reply;
        bool hangUp;
        uint32_t expected;  // 0: passes
    };
    // Apart from the 407 reply every row passes, even a connection closed without a word. Compare
    // SilentProxyTimesOut, where the proxy stays open and sends nothing, and which fails.
    const Case cases[] = {
        {"Tunnel", "HTTP/1.1 200 Connection established\r\n\r\n", false, 0},
        // The proxy answered, if not as hoped: that is all the check asks.
        {"Garbage", "\x01\x02 nonsense\r\n\r\n", false, 0},
        {"Forbidden", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false, 0},
        {"Empty", "", true, 0},
        {"AuthenticationRequired",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
         "Content-Length: 0\r\n\r\n",
         false, EnterpriseInstaller::kProxyAuthenticationRequired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A ScriptedProxy serves a single connection and Check runs the operation twice, so each
        // run needs its own.
        auto first = std::make_shared<ScriptedProxy>(c.reply, c.hangUp);
        auto second = std::make_shared<ScriptedProxy>(c.reply, c.hangUp);
        int made = 0;
        // made is 0 in the first call and 1 in the second, so the throwing run talks to first and
        // the other one to second.
        const Common::Error error = Check([&] { return Logic((made++ == 0 ? first : second)->Address()); });
        EXPECT_EQ(error.GetCode(), c.expected);
        // The tunnel asked for is the cloud's host on port 80.
        EXPECT_EQ(first->Request().rfind("CONNECT 127.0.0.1:80 HTTP/1.1\r\n", 0), 0u) << first->Request();
    }
}

TEST_F(ProxyCheck, ClosedProxyFailsAndAPassClearsTheParkedError)
{
    const std::wstring closed = L"127.0.0.1:" + std::to_wstring(testpeers::ClosedLoopbackPort());
    // One logic serves both operations here, unlike in Check, because the error left by the first
    // has to be there when the second starts.
    auto logic = Logic(closed);
    VexaInstaller::CheckHttpProxyOperation failing(logic, false);
    // The failure is not thrown, as the flag is false; the next check finds it on the settings.
    EXPECT_TRUE(Execute(failing).IsEmpty());
    // No connection to the proxy at all.
    EXPECT_EQ(logic->GetHttpProxySettings()->GetError().GetCode(), EnterpriseInstaller::kConnectionFailed);

    ScriptedProxy proxy("HTTP/1.1 200 Connection established\r\n\r\n", false);
    Http::ProxyServer mended;
    mended.host = "127.0.0.1";
    mended.port = proxy.Port();
    // Changes the proxy on the existing settings object, the one that holds the error.
    logic->GetHttpProxySettings()->SetProxy(mended);
    VexaInstaller::CheckHttpProxyOperation passing(logic, false);
    EXPECT_TRUE(Execute(passing).IsEmpty());
    // A pass has to remove the old error, or the installation would go on carrying a failure that
    // no longer applies.
    EXPECT_TRUE(logic->GetHttpProxySettings()->GetError().IsEmpty());
}

TEST_F(ProxyCheck, SilentProxyTimesOut)
{
    // The connection check reports the cut-off reply as empty; a proxy that
    // never answered must not pass as one that did.
    ScriptedProxy proxy("", false);
    VexaInstaller::CheckHttpProxyOperation check(Logic(proxy.Address()), true);
    // Lasts until the check gives up by itself. Its closing of the connection then ends the
    // proxy's read loop, and the proxy's destructor can join.
    const Common::Error error = Execute(check);
    EXPECT_EQ(error.GetCode(), EnterpriseInstaller::kProxyConnectionTimedOut);
    EXPECT_EQ(error.GetDescription(),
              L"Connection to HTTP proxy server '" + proxy.Address() + L"' has been timed out.");
}

// --- the group check of a read-only domain controller ---

class RodcGroups : public testsupport::MachineTest {
protected:
    // A skip in SetUp keeps the test body from running, so the tests below need no condition of
    // their own.
    void SetUp() override
    {
        SKIP_ON_REAL_WINDOWS("the machine (a read-only domain controller and its groups) is written through its "
                             "controls");
    }

    // Writes the whole account state from the defaults up, so a call replaces the groups of an
    // earlier one. On Windows it does nothing and exists only so that the tests compile.
    static void SetMachine(bool readOnlyController, const std::vector<std::wstring>& groups)
    {
#ifdef _WIN32
        (void)readOnlyController;
        (void)groups;
#else
        winsim::MachineAccounts accounts = winsim::DefaultAccounts();
        if (readOnlyController) {
            accounts.productType = 2;  // domain controller
            accounts.computerName = L"DC1";
            accounts.role = winsim::DomainRole::DomainController;
            accounts.readOnlyDc = true;
            accounts.domainName = L"CORP";
            accounts.dnsDomainName = L"corp.example";
            accounts.dcName = L"DC0";
        }
        // Groups get consecutive numbers: the first 1100, the second 1101.
        DWORD rid = 1100;
        for (const auto& group : groups)
            accounts.groups.push_back({group, rid++, {}});
        winsim::WriteMachineAccounts(accounts);
#endif
    }

    // Stores the group's name as the value's name and a SID as its data. Every group gets the same
    // SID, ending in 1100, and EveryGroupOfTheComponentInOrder still passes with a second group
    // numbered 1101: these tests depend on the value being there, not on its SID.
    static void Register(const std::wstring& group)
    {
        testsupport::AddRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Varonel\\Installer\\CreatedUserGroups]\n\"" +
                               Core::ConvertToUtf8(group) + "\"=\"S-1-5-21-1-2-3-1100\"\n");
    }

    // A pointer rather than a string, because three states are needed: null leaves the agentCore
    // unit out, an empty text adds it unselected and "1" adds it selected. The managementServer
    // unit is there in each case but not selected.
    static std::shared_ptr<logic_test::CheckLogic> Logic(const wchar_t* agentCoreState)
    {
        std::vector<EnterpriseInstaller::SpecificationUnitPtr> units = {
            MakeUnit(L"managementServer", {{"selection.state", L""}, {"settings.serviceUser.account", L"system"}})};
        if (agentCoreState)
            units.push_back(MakeUnit(L"agentCore", {{"selection.state", agentCoreState},
                                                    {"settings.serviceUser.account", L"system"}}));
        auto specification = MakeSpecification(units);
        auto logic = std::make_shared<logic_test::CheckLogic>(specification);
        // Built from the same specification, so the accounts it hands out belong to the units
        // above.
        logic->Local().accountManagement = std::make_shared<VexaInstaller::AccountManagement>(specification);
        return logic;
    }
};

TEST_F(RodcGroups, AgentCoreGroups)
{
    const std::wstring group = L"Tarnis Operators";
    struct Case {
        const char* name;
        bool readOnlyController;
        bool present;
        bool registered;
        const wchar_t* agentCoreState;  // null: no unit
        uint32_t expected;
        std::wstring text;
    };
    const std::wstring notFound =
        L"Group 'Tarnis Operators' is not found. This group cannot be automatically created on a read-only domain "
        L"controller (RODC). Create this group manually on the primary domain controller. For more information, "
        L"refer to <url href=\"https://kb.varonel.com/article/63304\">Groups on a read-only domain controller</url>.";
    const std::wstring notRegistered =
        L"Group 'Tarnis Operators' is not found in the registry. This group cannot be automatically added to the "
        L"registry on a read-only domain controller (RODC). Create this group manually on the primary domain "
        L"controller, and then add its SID to the registry. For more information, refer to <url "
        L"href=\"https://kb.varonel.com/article/63304\">Groups on a read-only domain controller</url>.";
    // The rows change one condition at a time: the kind of controller, the group, its registration
    // and the state of the unit. Existence is tested before registration: Missing is not
    // registered either, yet expects the error for a group not found.
    const Case cases[] = {
        // Whatever the groups are, only a read-only controller is checked.
        {"NotReadOnlyController", false, false, false, L"1", 0, L""},
        {"Missing", true, false, false, L"1", VexaInstaller::ErrorCode::RodcGroupNotFound, notFound},
        {"NotRegistered", true, true, false, L"1", VexaInstaller::ErrorCode::RodcGroupNotRegistered, notRegistered},
        {"PresentAndRegistered", true, true, true, L"1", 0, L""},
        {"NotSelected", true, false, false, L"", 0, L""},
        {"NotInDatabase", true, false, false, nullptr, 0, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one round of the loop and has to be made before SetMachine and Register write
        // to the machine.
        testsupport::ScopedMachine machine;
        SetMachine(c.readOnlyController, c.present ? std::vector<std::wstring>{group} : std::vector<std::wstring>{});
        if (c.registered)
            Register(group);
        auto loud = Logic(c.agentCoreState);
        VexaInstaller::CheckMmsUserGroupsOnRodcOperation rethrowing(loud, true);
        EXPECT_EQ(rethrowing.GetName(), "CheckUserGroupsOnRodcOperation");
        const Common::Error error = Execute(rethrowing);
        EXPECT_EQ(error.GetCode(), c.expected);
        // Passing rows have an empty text, which matches the description of an empty error.
        EXPECT_EQ(error.GetDescription(), c.text);

        // With the flag clear the batch goes on and the account keeps the error.
        auto quiet = Logic(c.agentCoreState);
        VexaInstaller::CheckMmsUserGroupsOnRodcOperation parking(quiet, false);
        EXPECT_TRUE(Execute(parking).IsEmpty());
        // Without the unit there is no account to ask, so for that row it is enough that nothing
        // was thrown.
        if (c.agentCoreState) {
            EXPECT_EQ(quiet->GetAccountManagement()->GetAccountFor(L"agentCore")->GetError().GetCode(), c.expected);
        }
    }
}

TEST_F(RodcGroups, EveryGroupOfTheComponentInOrder)
{
    // Both groups exist but only the first is registered, so an error can come only from going on
    // to the second.
    SetMachine(true, {L"Varonel Centralized Admins", L"Varonel ApiGateway Users"});
    Register(L"Varonel Centralized Admins");
    auto logic = Logic(nullptr);
    // Logic leaves managementServer unselected, and the groups of an unselected component are not
    // checked, as NotSelected shows for agentCore.
    EnterpriseInstaller::CreateSelection(logic->GetSpecification())
        ->Select(logic->GetSpecification()->Get(L"managementServer"));
    VexaInstaller::CheckUserGroupsOnRodcOperation check(logic, true, L"managementServer");
    const Common::Error error = Execute(check);
    EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::RodcGroupNotRegistered);
    // Naming the second group proves that the check did not stop after the first one passed.
    EXPECT_NE(error.GetDescription().find(L"'Varonel ApiGateway Users'"), std::wstring::npos);
    Register(L"Varonel ApiGateway Users");
    // Runs the same operation again: it has to read the registry on each Execute and must not
    // remember its earlier result.
    EXPECT_TRUE(Execute(check).IsEmpty());
    // A component the table does not list has no groups to check.
    VexaInstaller::CheckUserGroupsOnRodcOperation other(logic, true, L"managementServer2");
    EXPECT_TRUE(Execute(other).IsEmpty());
}

}  // namespace
