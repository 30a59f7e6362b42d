/*
 * Runs the option inspectors against specifications built in memory and checks how many messages
 * each one leaves, with their severity and text. The tables of cases build a fresh inspector per
 * row, pass it through Examine and compare the result with the row. Facts of the machine, such as
 * the Windows version, the updates and the trusted certificates, are set on the simulated machine,
 * so the tests that need them are skipped or compiled out on real Windows. The certificate tests
 * also talk to a local HTTPS peer, and the last test makes its inspectors by name instead of
 * constructing them.
 */
#include "logic/installation_option_inspectors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/component_expert.h"
#include "domain/product_expert.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "launch_test_util.h"
#include "logic/edition_makers.h"
#include "logic/installation_settings.h"
#include "packages/debug_setting.h"
#include "settings_test_util.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#ifndef _WIN32
#include "winsim/cert_store_control.h"
#include "winsim/machine_registry.h"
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
using logic_test::MessageList;

constexpr wchar_t kWin7Sp1Reason[] = L"Requires a machine running Microsoft Windows 7 with Service Pack 1 or later.";

// The list is new for this call, so what comes back belongs to one examination only. An exception
// from the inspector passes through, which the ports test relies on for its case without a
// manager.
std::vector<Message> Examine(EnterpriseInstaller::Inspector& inspector)
{
    MessageList list;
    inspector.Examine(list);
    return list.messages;
}

// The machine's facts are written through the stand-in's controls: the tests
// that need them skip on real Windows before any of these run.
#ifndef _WIN32
void SetUpdates(const std::vector<std::wstring>& ids)
{
    // Each ID becomes one instance of Win32_QuickFixEngineering, the WMI class in which Windows
    // lists its installed updates. HotFixID is the sole property given, so the check can tell
    // updates apart by nothing else.
    std::vector<winsim::WmiInstance> instances;
    for (const std::wstring& id : ids)
        instances.push_back({L"Win32_QuickFixEngineering", {{L"HotFixID", winsim::WmiValue::String(id)}}});
    winsim::WriteWmiInstances(instances);
}
#endif

// Gives the stated number for the result state and 0 for the two other states, whatever the unit.
// An inspector that asked for the installed or upgrade state by mistake would see 0 in each row
// and fail the cases that expect a message.
class StatedComponentExpert : public EnterpriseInstaller::ComponentExpert {
public:
    explicit StatedComponentExpert(int32_t result) : result_(result) {}
    int32_t GetInstalledState(const EnterpriseInstaller::SpecificationUnitPtr&) override { return 0; }
    int32_t GetUpgradeState(const EnterpriseInstaller::SpecificationUnitPtr&) override { return 0; }
    int32_t GetResultState(const EnterpriseInstaller::SpecificationUnitPtr&) override { return result_; }

private:
    int32_t result_;
};

// Plays the registration-settings manager with a fixed list of closed ports. A validation error is
// dropped when set and read back empty, so the port list is all that can influence the inspector.
class PortsUlvo : public VexaInstaller::UlvoManagement {
public:
    explicit PortsUlvo(std::vector<std::string> ports) : ports_(std::move(ports)) {}
    std::vector<std::string> GetUnavailablePorts() const override { return ports_; }
    void SetValidationError(const Common::Error&) override {}
    Common::Error GetValidationError() const override { return {}; }

private:
    std::vector<std::string> ports_;
};

class OptionInspectors : public testsupport::MachineTest {};

TEST_F(OptionInspectors, MandatoryComponent)
{
    // Spelled out with the component ID filled in, so that an unfilled placeholder fails the test
    // as well as a missing message.
    const std::wstring missing = L"The installation package does not contain the component with ID 'agentForHyperV'. "
                                 L"For more information, contact the software vendor.";
    struct Case {
        const char* name;
        std::vector<logic_test::Property> properties;  // of "agentForHyperV"; none: no unit
        // Kept apart from the properties because a unit without properties and a unit that is
        // absent are different inputs.
        bool unit;
        // The ID the inspector is told to demand. In NoId it is empty: nothing is demanded, so
        // nothing may be reported although the unit is absent.
        std::wstring id;
        std::vector<std::wstring> expected;
    };
    const Case cases[] = {
        {"Missing", {}, false, L"agentForHyperV", {missing}},
        {"Selectable", {{"selection.state", L"1"}}, true, L"agentForHyperV", {}},
        {"Unselected", {{"selection.state", L""}}, true, L"agentForHyperV", {}},
        // The reason a component check left is the message, unchanged.
        {"Disabled",
         {{"selection.state", L""}, {"selection.disabled", L"1"}, {"selection.disabled.reason", kWin7Sp1Reason}},
         true,
         L"agentForHyperV",
         {kWin7Sp1Reason}},
        {"NoId", {}, false, L"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // agentCore is there in each row, so the inspector has to look for its own ID and cannot
        // pass by finding some unit.
        std::vector<EnterpriseInstaller::SpecificationUnitPtr> units = {MakeUnit(L"agentCore", {})};
        if (c.unit)
            units.push_back(MakeUnit(L"agentForHyperV", c.properties));
        EnterpriseInstaller::MandatoryComponentInspector inspector(MakeSpecification(units), c.id);
        const auto messages = Examine(inspector);
        // The loop below indexes the expected texts by the number of messages, so a different
        // count has to end the test here.
        ASSERT_EQ(messages.size(), c.expected.size());
        for (size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].severity, MessageSeverity::Blocking);
            EXPECT_EQ(messages[i].text, c.expected[i]);
        }
    }
}

TEST_F(OptionInspectors, Sha2SupportOnlyWhereNeededAndNotSwitchedOff)
{
    SKIP_ON_REAL_WINDOWS("the machine's Windows version and updates are written through its controls");
#ifndef _WIN32
    // Windows 7 SP1 without any SHA-2 update: the check finds it missing.
    SetWindows(6, 1, 1);
    // The listed update is the one for the Universal C Runtime, unrelated to SHA-2. The check
    // therefore has to compare IDs and cannot judge by whether the list is empty.
    SetUpdates({L"KB2999226"});
    const std::wstring missingText = Common::GetMessageText(Msg::kSha2SupportMissingWin7);
    // Only the exact text "1" switches the check off. An empty value, the word "true" and a "1"
    // with a leading blank all leave it on, so the missing update is reported.
    struct Case {
        const char* name;
        bool unit;
        const wchar_t* skip;  // null: no property
        bool reported;
    };
    const Case cases[] = {
        {"NoIntermediateSettings", false, nullptr, false},
        {"NoProperty", true, nullptr, true},
        {"EmptyAsShipped", true, L"", true},
        {"One", true, L"1", false},
        {"WordTrue", true, L"true", true},
        {"BlankOne", true, L" 1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EnterpriseInstaller::SpecificationUnitPtr> units;
        // Without the unit the inspector stays silent even though the update is missing; with the
        // unit but without the property it reports.
        if (c.unit)
            units.push_back(c.skip ? MakeUnit(L"intermediateSettings", {{"skipSha2KbCheck", c.skip}})
                                   : MakeUnit(L"intermediateSettings", {}));
        EnterpriseInstaller::Sha2SupportInspector inspector(MakeSpecification(units));
        const auto messages = Examine(inspector);
        if (!c.reported) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].severity, MessageSeverity::Blocking);
        EXPECT_EQ(messages[0].text, missingText);
    }
    // With the update in place nothing is reported.
    SetUpdates({L"KB4474419"});
    // The property is present and empty, the same input that was reported as EmptyAsShipped. What
    // changed is the list of updates, so the silence comes from KB4474419.
    EnterpriseInstaller::Sha2SupportInspector inspector(
        MakeSpecification({MakeUnit(L"intermediateSettings", {{"skipSha2KbCheck", L""}})}));
    EXPECT_TRUE(Examine(inspector).empty());
#endif
}

TEST_F(OptionInspectors, DiskUsageOnlyForAnUpgradeShortOfSpace)
{
    // Each entry holds the drive, the bytes needed, the bytes needed including temporary files,
    // and the free bytes. C needs 2 GB plus 1024 temporary bytes with 1 GB free, D needs only 4096
    // temporary bytes, and E needs 1536 bytes, shown as 1.5 KB, with none free.
    const std::vector<VexaInstaller::DriveUsage> usage = {
        {L"C", 2ull << 30, (2ull << 30) + 1024, 1ull << 30},
        {L"D", 0, 4096, 1ull << 40},
        {L"E", 1536, 1536, 0},
    };
    struct Case {
        const char* name;
        // Stated separately from the numbers: UpgradeWithRoom uses the same short drives and
        // expects no message, so the inspector has to go by this answer and not by sums of its
        // own.
        bool enough;
        bool upgrade;
        std::vector<VexaInstaller::DriveUsage> usage;
        std::wstring expected;  // empty: nothing reported
    };
    const std::wstring first = L"There is not enough free space to continue the installation.";
    const Case cases[] = {
        {"FreshInstallationShort", false, false, usage, L""},
        {"UpgradeWithRoom", true, true, usage, L""},
        // Drives without a need of their own are left out.
        {"UpgradeShort", false, true, usage, first + L"\n2 GB required on C:\n1.5 KB required on E:"},
        {"UpgradeShortOnOneDrive", false, true, {usage[0]}, first + L"\n2 GB required on C:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnterpriseInstaller::DiskUsageInspector inspector(std::make_shared<StatedDiskUsage>(c.enough, c.usage),
                                                          std::make_shared<StatedProductExpert>(c.upgrade));
        const auto messages = Examine(inspector);
        if (c.expected.empty()) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].severity, MessageSeverity::Blocking);
        EXPECT_EQ(messages[0].text, c.expected);
    }
}

TEST_F(OptionInspectors, MspPortsWhenTheAgentCoreStays)
{
    // One line per entry in the order given. A range such as 7770-7800 is shown as it stands and
    // not split into single ports.
    const std::wstring ports = L"Outgoing connections are not available for the following ports:\n443\n7770-7800";
    struct Case {
        const char* name;
        bool unit;
        // The result state the expert gives for agentCore: with 2 the closed ports are reported,
        // with 1 the same ports are not.
        int32_t result;
        std::vector<std::string> closed;
        std::wstring expected;
    };
    const Case cases[] = {
        {"Present", true, 2, {"443", "7770-7800"}, ports},
        {"NotSelected", true, 1, {"443", "7770-7800"}, L""},
        {"NoUnit", false, 2, {"443"}, L""},
        {"NothingClosed", true, 2, {}, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EnterpriseInstaller::SpecificationUnitPtr> units;
        if (c.unit)
            units.push_back(MakeUnit(L"agentCore", {}));
        VexaInstaller::MspPortsInspector inspector(std::make_shared<PortsUlvo>(c.closed), MakeSpecification(units),
                                                   std::make_shared<StatedComponentExpert>(c.result));
        const auto messages = Examine(inspector);
        if (c.expected.empty()) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        // Closed ports give a warning, where the other inspectors checked in this suite give a
        // blocking message.
        EXPECT_EQ(messages[0].severity, MessageSeverity::Warning);
        EXPECT_EQ(messages[0].text, c.expected);
    }
    // Without a registration-settings manager the check cannot be made.
    VexaInstaller::MspPortsInspector blind(nullptr, MakeSpecification({MakeUnit(L"agentCore", {})}),
                                           std::make_shared<StatedComponentExpert>(2));
    // Unit and result state are those of the Present row, so the missing manager is the cause. The
    // failure has to arrive as an exception, not as a message in the list.
    EXPECT_THROW(Examine(blind), Common::Error);
}

#ifndef _WIN32

// Binary mode passes the bytes of the certificate file on unchanged. A file that cannot be opened
// gives an empty string.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Joins the simulated machine with a live HTTPS peer whose certificate authority the machine does
// not know at first. A test decides on trust by leaving the authority out of the ROOT store or
// adding it.
class CertificatesInspector : public testpeers::HttpPeerTest<testsupport::MachineTest> {
protected:
    // The download address template of the installer, pointed at the peer.
    static void PointDownloadsAt(const std::string& base)
    {
        // The installer runs as a 32-bit process: its view of the key is the
        // redirected one.
        for (const char* key : {"SOFTWARE", "SOFTWARE\\WOW6432Node"})
            winsim::ImportRegistry(std::string("[HKEY_LOCAL_MACHINE\\") + key + "\\Varonel\\Installer\\Debug]\n" +
                                   "\"WebInstallationFiles\"=\"" + base + "/{version}/{bitness}/\"\n");
        // Reads the setting back before an inspector runs: if the template had not arrived, the
        // tests that expect silence could pass for the wrong reason. The placeholders are still
        // unfilled here. A failed ASSERT_EQ leaves only this helper, and the calling test goes on
        // with the failure recorded.
        ASSERT_EQ(EnterpriseInstaller::ReadDebugSetting("WebInstallationFiles"),
                  Common::FromUtf8String(base + "/{version}/{bitness}/"));
    }

    // An empty address leaves the download server as the one to check, a filled one adds the
    // registration server. With both at the same unknown peer there is still a single message.
    static std::vector<Message> Run(const std::wstring& registrationAddress)
    {
        EnterpriseInstaller::WinXPCertificatesInspector inspector(
            MakeSpecification({MakeUnit(L"registration", {{"settings.address", registrationAddress}})}));
        return Examine(inspector);
    }
};

TEST_F(CertificatesInspector, OldWindowsNeedsTrustedServers)
{
    const std::wstring peerAddress = Common::FromUtf8String(peer_->HttpsUrl() + "/echo");
    PointDownloadsAt(peer_->HttpsUrl());
    // 5.1 with Service Pack 3 is Windows XP; 5.2, set near the end of the test, is Windows Server
    // 2003.
    SetWindows(5, 1, 3);
    // The peer's authority is unknown to the machine: the download server fails.
    auto messages = Run(L"");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].severity, MessageSeverity::Blocking);
    EXPECT_EQ(messages[0].text, Common::GetMessageText(Msg::kCertificateMissing));
    // So does the registration server at the same peer.
    EXPECT_EQ(Run(peerAddress).size(), 1u);

    // The runs that failed above are repeated with the authority in the ROOT store as the one
    // change. The order matters, since the failing runs need a store without it.
    ASSERT_TRUE(winsim::AddStoreCertificate("ROOT", "peer-ca", ReadText(peer_->CaFile())));
    EXPECT_TRUE(Run(L"").empty());
    EXPECT_TRUE(Run(peerAddress).empty());
    SetWindows(5, 2, 2);
    EXPECT_TRUE(Run(peerAddress).empty());
}

TEST_F(CertificatesInspector, UnreachableServersPassAndNewWindowsIsNotAsked)
{
    // Nothing listens on port 1: not reaching a server is not a certificate problem.
    PointDownloadsAt("https://127.0.0.1:1");
    // Windows XP again, so that the check is really made and the silence tells how it treats a
    // failed connection.
    SetWindows(5, 1, 3);
    EXPECT_TRUE(Run(L"https://127.0.0.1:1/").empty());

    // Windows 7 and later are not asked about servers that old Windows would
    // distrust.
    PointDownloadsAt(peer_->HttpsUrl());
    // The peer's authority is not added to the store in this test, so a check that did run would
    // report it, as the test above shows for Windows XP.
    SetWindows(6, 1, 1);
    EXPECT_TRUE(Run(Common::FromUtf8String(peer_->HttpsUrl() + "/echo")).empty());
    SetWindows(10, 0, 0);
    EXPECT_TRUE(Run(Common::FromUtf8String(peer_->HttpsUrl() + "/echo")).empty());
}

#else

// Keeps the suite visible as skipped in a real Windows build, where the cases above are compiled
// out.
TEST(CertificatesInspector, NeedsTheStandIn)
{
    GTEST_SKIP() << "needs the stand-in: the cases set the machine's Windows version (XP, Server 2003, 7, 10) "
                    "through its controls";
}

#endif

TEST_F(OptionInspectors, MakersOfTheLogicsInspectors)
{
    // Has to come first: MakeInspector looks the makers up by name.
    VexaInstaller::RegisterLogicInspectorMakers();
    VexaInstaller::InspectorContext context;
    // The specification is the one part of the context that is filled, and it holds no units.
    // Making an inspector has to work with that much, and none of them is asked to examine
    // anything here.
    context.specification = MakeSpecification({});
    for (const char* name : {"WinXPCertificatesInspector", "MspPortsInspector", "WmiServiceInspector",
                             "Windows7Sp1Inspector"}) {
        SCOPED_TRACE(name);
        const auto inspector = VexaInstaller::MakeInspector(name, context);
        ASSERT_TRUE(inspector);
        EXPECT_EQ(inspector->GetName(), name);
        VexaInstaller::RegisterInspectorMaker(name, nullptr);
    }
}

}  // namespace
