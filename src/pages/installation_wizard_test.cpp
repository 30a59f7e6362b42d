// The installation wizard's stage chain end to end: a test wizard of the
// real pages over the edition's logic and its stage executor, on a fresh
// simulated machine whose installation files come from the loopback
// download server, driven only by presses at the centres of the widgets.
#include "wizard/installation_wizard_base.h"

#include <gtest/gtest.h>

#include <msi.h>
#include <sqlite3.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "domain/reboot_utils.h"
#include "domain/selection.h"
#include "foundation/message_catalogue.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "blocks_test_util.h"
#include "german_catalogue_test_util.h"
#include "installation_wizard_test_util.h"
#include "launch_test_util.h"
#include "logic/byte_size.h"
#include "retry_dialog_test_util.h"
#include "logic/error_codes.h"
#include "logic/option_checks.h"
#include "logic/options_processor.h"
#include "logic/preset.h"
#include "msiprops/common_msi_properties_generators_factory.h"
#include "system/registry.h"
#include "system/registry_tools.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/host_path.h"
#include "testsupport/memory_archive.h"
#include "testsupport/platform_skip.h"
#include "widgets/buttons.h"
#include "widgets/labels.h"
#include "wizard/branding.h"
#include "wizard/interaction_dialog.h"
#include "wizard/page_completed.h"
#include "wizard/page_error.h"
#include "wizard/page_help.h"
#include "wizard/page_infinite_progress.h"
#include "wizard/page_language.h"
#include "wizard/page_preparing_issues.h"
#include "wizard/page_progress.h"
#include "wizard/splash_screen.h"
#include "wizard/wizard_style.h"
#ifndef _WIN32
#include "testsupport/msi_transform_replay.h"
#include "winsim/drives_control.h"
#include "winsim/folder_picker_control.h"
#include "winsim/msi_control.h"
#include "winsim/services_control.h"
#include "winsim/shutdown.h"
#include "winsim/thread_control.h"
#include "winsim/version_control.h"
#include "winsim/wmi_control.h"
#endif

namespace {

using german_test::Narrow;
namespace fs = std::filesystem;
using installation_wizard_test::kFinished;
using installation_wizard_test::ScriptedInspector;
using installation_wizard_test::TestInstallationWizard;
using Step = TestInstallationWizard::Step;
namespace Commands = VexaInstaller::Commands;

// The program starts GDI+ before it shows the wizard. Without it no text of
// the wizard has a font, and what is sized by its text is measured one pixel
// high (the start page's links, which a press at their centre then misses).
[[maybe_unused]] const auto* const kGdiplus = ::testing::AddGlobalTestEnvironment(new blocks_test::GdiplusEnvironment);

const std::wstring kAgentCode = L"{6B2F1D4C-AAAA-4F72-8C1B-000000000001}";

bool Installed(const std::wstring& productCode)
{
    return MsiQueryProductStateW(productCode.c_str()) == INSTALLSTATE_DEFAULT;
}

// A web installer of the suite's two components whose main one is the
// agent.
class SuitePreset : public logic_test::TestPreset {
public:
    SuitePreset() : TestPreset(true, {}, L"agent") {}
    std::vector<std::wstring> GetComponents() const override { return {L"agent", L"tools"}; }
};

// The options re-check blocks the installation where Windows lacks SHA-2
// code signing; Wine answers as such a Windows.
[[maybe_unused]] constexpr const char* kWineHasNoSha2Signing =
    "the options re-check reports the missing SHA-2 code signing support (KB4474419) as blocking, as on a "
    "Windows without it";

// Under Wine a scripted press on "Customize installation settings" does not
// bring the summary within a step's time, while the press on the transform
// link below it does (seen in this program's Wine run, not yet explained).
[[maybe_unused]] constexpr const char* kWineMissesTheCustomizePress =
    "a scripted press on the start page's \"Customize installation settings\" does not reach the wizard within "
    "the step's time under Wine (the transform link's press does)";

class InstallationWizard : public testpeers::HttpPeerTest<stage_test::StageTest> {
protected:
    InstallationWizard()
    {
        VexaInstaller::SetLogDirectoryPath(machine_.DrivePathW("logs"));
        ::CreateDirectoryW(machine_.DrivePathW("logs").c_str(), nullptr);
        VexaInstaller::RegisterLogicInspectorMakers();
        VexaInstaller::RegisterBrandingMakers();
#ifndef _WIN32
        // The Windows Installer idles and WMI runs, as on a server.
        const auto service = [](const wchar_t* name, DWORD startType, DWORD state) {
            winsim::ServiceRecord record;
            record.name = name;
            record.displayName = name;
            record.startType = startType;
            record.currentState = state;
            winsim::PutService(record);
        };
        service(L"msiserver", 3, 1);
        service(L"Winmgmt", 2, 4);
#endif
    }
    ~InstallationWizard() override
    {
        for (const char* name : {"MspPortsInspector", "WinXPCertificatesInspector"})
            VexaInstaller::RegisterInspectorMaker(name, nullptr);
        VexaInstaller::RegisterLogicInspectorMakers();
        VexaInstaller::SetBrandingMakers(nullptr, nullptr);
        EnterpriseInstaller::SetMsiPropertiesGeneratorsFactoryMaker(nullptr);
        if (markedReboot_) {
            const Windows::Registry registry(HKEY_LOCAL_MACHINE, 2);
            bool notFound = false;
            registry.DeleteValue(kRebootMarkerKey, L"VaronelRebootNeeded0", notFound);
        }
    }

    // Replaces the first `from` in `xml` by `to`; a failure when there is
    // none.
    static void Replace(std::string& xml, const std::string& from, const std::string& to)
    {
        const size_t at = xml.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            xml.replace(at, from.size(), to);
    }

    // The suite's database with the product's name and the unit that the
    // option "continue" writes, and `extra` records.
    static std::string Database(const std::string& extra = "")
    {
        std::string xml = files_test::kResourceXml;
        const auto replace = [&xml](const std::string& from, const std::string& to) { Replace(xml, from, to); };
        replace(R"(<field name="id" value="product"/>)",
                R"(<field name="id" value="product"/><field name="settings.productName" value="Quillora"/>)");
        replace("</db>", R"(<record><field name="id" value="intermediateSettings"/><field name="continue" value=""/>
<field name="silentMode" value=""/><field name="components.add" value=""/><field name="components.remove" value=""/></record>
<record><field name="id" value="guiTree"/><field name="adjacencyList" value="root : agent, tools;"/>
<field name="groups" value=""/></record>
)" + extra + "</db>");
        return xml;
    }

    // The suite's files (with `xml`, and the agent package built as
    // `agent`) on the download server, the program's archive trusting its
    // CA, and the debug value naming the server.
    void Serve(const std::string& xml = Database(), const std::string& agent = "agent")
    {
        const std::string tag = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string folder = peer_->FilesFolder() + "/" + tag + "/15.0.35887/x64";
        files_test::WriteSuiteFiles(folder, agent);
        for (const char* tables : {"/agent.msi.db", "/tools.msi.db"})
            AddRestrictedProductsTable(folder + tables);
        files_test::WriteBytes(folder + "/resource.xml", xml);
        Common::SetResourceArchive(std::make_shared<testsupport::MemoryArchive>(std::map<std::string, std::string>{
            {EnterpriseInstaller::kFileDigestListEntry, files_test::DigestList(folder)},
            {"resource.xml", xml},
            {"cert_bundle.pem", files_test::ReadBytes(peer_->CaFile())}}));
        SetDebugValue(L"WebInstallationFiles",
                      files_test::Wide(peer_->HttpsUrl() + "/serve/-/" + tag + "/{version}/{bitness}"));
    }

    // A released package carries the suite's table of products it may
    // not be installed beside (here: none).
    void AddRestrictedProductsTable(const std::string& tables)
    {
        // Made on the machine's drive, the only one the code under test
        // writes to.
        const std::string work = machine_.Path("drive_c/tables.db");
        // Copies over nothing: the Windows build's library refuses to
        // overwrite an existing file.
        fs::remove(work);
        fs::copy_file(tables, work);
        fs::permissions(work, fs::perms::owner_write, fs::perm_options::add);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(testsupport::HostPathA(work).c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE RestrictedProducts (UpgradeCode TEXT, VersionMax TEXT, VersionMin TEXT)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        fs::remove(tables);
        fs::copy_file(work, tables);
        fs::remove(work);
    }

    // The edition's logic for the command line; the agent is the main
    // component.
    std::shared_ptr<VexaInstaller::InstallerLogic> Logic(const std::wstring& line = L"")
    {
        auto logic = MakeLogic(line);
        logic->SetPreset(std::make_shared<SuitePreset>());
        return logic;
    }

    // The options re-check reports these messages.
    static void RecheckReports(std::vector<EnterpriseInstaller::Message> messages)
    {
        VexaInstaller::RegisterInspectorMaker("MspPortsInspector", [messages](const auto&) {
            return std::make_unique<ScriptedInspector>(messages);
        });
    }

    // The options re-check reports each list in turn, the last for every
    // later check.
    static void RecheckReportsInTurn(std::vector<std::vector<EnterpriseInstaller::Message>> turns)
    {
        auto calls = std::make_shared<size_t>(0);
        VexaInstaller::RegisterInspectorMaker("MspPortsInspector", [turns, calls](const auto&) {
            const size_t turn = std::min((*calls)++, turns.size() - 1);
            return std::make_unique<ScriptedInspector>(turns[turn]);
        });
    }

    void MarkPendingReboot()
    {
        const Windows::Registry registry(HKEY_LOCAL_MACHINE, 2);
        markedReboot_ = true;
        ASSERT_TRUE(registry.SetString(kRebootMarkerKey, L"VaronelRebootNeeded0", L"1", REG_SZ));
    }

    static Step WaitFor(TestInstallationWizard& wizard, const char* what,
                        std::function<VexaInstaller::WizardPage*()> page)
    {
        return {what, nullptr, [&wizard, page] { return page() != nullptr && wizard.GetCurrentPage() == page(); }};
    }
    static Step Press(TestInstallationWizard& wizard, const char* what, int id,
                      std::function<bool()> done = nullptr)
    {
        return {what, [&wizard, id, what] { EXPECT_TRUE(wizard.Click(id)) << what; }, std::move(done)};
    }

    // The completed page's text and the machine after a successful
    // installation; on Windows the agent is removed again.
    static void ExpectInstalled(const TestInstallationWizard& wizard, const std::wstring& resultText)
    {
        EXPECT_EQ(resultText, L"The application was successfully installed.");
        EXPECT_TRUE(Installed(kAgentCode));
        EXPECT_FALSE(wizard.IsBusy());
#ifdef _WIN32
        if (Installed(kAgentCode)) {
            EXPECT_EQ(MsiConfigureProductW(kAgentCode.c_str(), INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT), 0u);
        }
#endif
    }

    static constexpr const wchar_t* kRebootMarkerKey = L"SOFTWARE\\Varonel\\InstallReboot";
    bool markedReboot_ = false;
};

// ---------------------------------------------------------------------------
// A fresh installation: the Install page, Install (4) with every setting
// valid, the progress page, the completed page; the product is installed
// and closing ends the wizard with 0.

TEST_F(InstallationWizard, AFreshInstallationRunsFromTheInstallPageToTheCompletedPage)
{
    SKIP_WITHOUT_SCREEN();
    Serve();
    TestInstallationWizard wizard(Logic());
    std::wstring resultText;
    int32_t result = -1;
    bool progressShown = false;
    wizard.steps = {
        WaitFor(wizard, "the Install page", [&] { return wizard.GetInstallPage(); }),
        Press(wizard, "install", Commands::kProceed, [&] {
            progressShown = progressShown || wizard.GetCurrentPage() == wizard.GetProgressPage();
            const auto* current = wizard.GetCurrentPage();
            return current == wizard.GetCompletedPage() || current == wizard.GetErrorPage();
        }),
        {"read the final page",
         [&] {
             result = wizard.GetCompletedPage()->GetResult();
             resultText = wizard.GetCompletedPage()->GetResultLabel()->GetText();
         }},
        Press(wizard, "close", Commands::kClose, [] { return false; }),
    };
#ifdef _WIN32
    if (testsupport::UnderWine()) {
        // Under Wine the options re-check finds no SHA-2 code signing
        // support, and its WinVerifyTrust refuses every package.
        wizard.steps.resize(1);
        EXPECT_EQ(wizard.RunScript(), kFinished) << wizard.failure;
        GTEST_SKIP() << "under Wine " << kWineHasNoSha2Signing << "; and " << files_test::kWineTrustsNoPackage;
    }
#endif
    EXPECT_EQ(wizard.RunScript(), 0) << wizard.failure;
    EXPECT_TRUE(wizard.failure.empty()) << wizard.failure;
    EXPECT_TRUE(wizard.WasShown(wizard.GetPreparingPage()));
    EXPECT_TRUE(progressShown);
    EXPECT_FALSE(wizard.WasShown(wizard.GetSummary())) << "every setting was valid";
    EXPECT_FALSE(wizard.WasShown(wizard.GetIssuesPage()));
    EXPECT_EQ(result, VexaInstaller::CompletedResult::kInstalled);
    ExpectInstalled(wizard, resultText);
}

// ---------------------------------------------------------------------------
// The start page's links inside the wizard: each as tall as its text in its
// own font, one below the other within the page; a press at the centre of
// "Customize installation settings" opens the summary.

TEST_F(InstallationWizard, TheStartPagesLinksAreAsTallAsTheirTextAndAPressAtTheirCentreReachesThem)
{
    SKIP_WITHOUT_SCREEN();
    SKIP_UNDER_WINE(kWineMissesTheCustomizePress);
    Serve();
    TestInstallationWizard wizard(Logic());
    struct Box {
        std::string text;
        bool font;
        int top;
        int height;
        int textHeight;
    };
    std::vector<Box> links;
    int pageTop = 0;
    int pageBottom = 0;
    wizard.steps = {
        WaitFor(wizard, "the Install page", [&] { return wizard.GetInstallPage(); }),
        {"measure the links",
         [&] {
             VexaInstaller::PageInstall* page = wizard.GetInstallPage();
             pageTop = page->GetY();
             pageBottom = page->GetY() + page->GetActualHeight();
             for (WTLWidgets::Button* link : page->GetLinks()) {
                 // As the page measures it: on one line, however long.
                 const int textHeight = WTLWidgets::MeasureTextHeight(link->GetFont(), link->GetText(), 0x7FFFFFFF);
                 links.push_back({Narrow(link->GetText()), link->GetFont() != nullptr, link->GetY(),
                                  link->GetActualHeight(), textHeight});
             }
         }},
        Press(wizard, "customize", Commands::kOpenSettingsSummary,
              [&] { return wizard.GetCurrentPage() == wizard.GetSettingsPage(); }),
    };
    EXPECT_EQ(wizard.RunScript(), kFinished) << wizard.failure;
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].text, "Customize installation settings");
    EXPECT_EQ(links[1].text, "Create .mst and .msi files for unattended installation");
    int below = pageTop;
    for (const Box& link : links) {
        SCOPED_TRACE(link.text);
        EXPECT_TRUE(link.font) << "the link's text has its font";
        // Without a font a text measures 1 pixel; with one, at least its
        // line of a 10-point font.
        EXPECT_GE(link.textHeight, 10);
        EXPECT_EQ(link.height, link.textHeight);
        EXPECT_GE(link.top, below) << "below what comes before it";
        below = link.top + link.height;
    }
    EXPECT_LE(below, pageBottom) << "within the page";
}

// ---------------------------------------------------------------------------
// The walk between the settings pages, command by command, on the pages of
// a new installation.

TEST_F(InstallationWizard, TheCommandsWalkTheSettingsPages)
{
    Serve();
    TestInstallationWizard wizard(Logic());
    struct Seen {
        std::string command;
        VexaInstaller::WizardPage* page;
        bool componentsRow;
        bool singlePanel;
    };
    std::vector<Seen> seen;
    const auto command = [&](const char* what, int id) {
        return Step{what, [&wizard, &seen, what, id] {
                        EXPECT_TRUE(wizard.HandleCommand(id, 0)) << what;
                        seen.push_back({what, wizard.GetCurrentPage(), wizard.IsComponentsPanelVisible(),
                                        wizard.IsSinglePanelMode()});
                    }};
    };
    wizard.steps = {
        WaitFor(wizard, "the Install page", [&] { return wizard.GetInstallPage(); }),
        {"proceed with every row", [&] {
             wizard.Proceed(true, true);
             seen.push_back({"proceed all", wizard.GetCurrentPage(), wizard.IsComponentsPanelVisible(),
                             wizard.IsSinglePanelMode()});
         }},
        command("customize", Commands::kOpenSettingsSummary),
        command("components", Commands::kAntiTamperAccepted),
        command("components accepted", Commands::kComponentsAccepted),
        // The disk-space page measures and answers 137 itself: a new
        // installation goes back past the components to where they were
        // opened from.
        {"the measurement", nullptr, [&] {
             if (wizard.GetCurrentPage() == wizard.GetDiskSpacePage())
                 return false;
             seen.push_back({"measured", wizard.GetCurrentPage(), wizard.IsComponentsPanelVisible(),
                             wizard.IsSinglePanelMode()});
             return true;
         }},
        command("stored", Commands::kSettingsStored),
        {"no anti-tamper error", [&] {
             wizard.GetLogic()->GetAntiTamperProtectionManagement()->SetError(Common::Error());
         }},
        command("modify", Commands::kModify),
        {"one page alone", [&] {
             wizard.SetSinglePanelMode(true);
             wizard.GetLogic()->EnterMstContext();
             seen.push_back({"transform", wizard.GetCurrentPage(), wizard.IsComponentsPanelVisible(),
                             wizard.IsSinglePanelMode()});
         }},
        command("install in the transform", Commands::kInstallFromSummary),
        {"unknown", [&] { EXPECT_FALSE(wizard.HandleCommand(4242, 0)); }},
    };
    EXPECT_EQ(wizard.RunScript(), kFinished) << wizard.failure;
    VexaInstaller::WizardPage* summary = wizard.GetSettingsPage();
    VexaInstaller::WizardPage* components = wizard.GetComponentsPage();
    VexaInstaller::WizardPage* path = wizard.GetPathPage();
    const std::vector<std::tuple<std::string, VexaInstaller::WizardPage*, bool, bool>> expected{
        // The components row hides first: the folder's page is the one
        // page left, shown alone.
        {"proceed all", path, false, true},
        {"customize", summary, true, false},             // the summary clears the single-page walk
        {"components", components, true, false},
        {"components accepted", wizard.GetDiskSpacePage(), true, false},
        {"measured", summary, true, false},
        {"stored", path, true, false},                   // back from the summary
        {"modify", components, true, false},             // no anti-tamper error: the components
        {"transform", components, true, true},
        {"install in the transform", wizard.GetMstPathPage(), true, true},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(seen[i].command);
        EXPECT_EQ(seen[i].command, std::get<0>(expected[i]));
        EXPECT_EQ(seen[i].page, std::get<1>(expected[i]));
        EXPECT_EQ(seen[i].componentsRow, std::get<2>(expected[i]));
        EXPECT_EQ(seen[i].singlePanel, std::get<3>(expected[i]));
    }
    EXPECT_EQ(wizard.GetCompletedPage()->GetResult(), VexaInstaller::CompletedResult::kModified);
}

// A message map other than the window's own is reported and left alone;
// the cancel question names the operation in the transform context.
TEST_F(InstallationWizard, OtherMessageMapsAreReportedAndTheCancelQuestionFollowsTheContext)
{
    Serve();
    auto logic = Logic();
    TestInstallationWizard wizard(logic);
    static std::vector<std::string>* sink = nullptr;
    std::vector<std::string> reports;
    sink = &reports;
    ::SetEnvironmentVariableA("VARONEL_SAFE_ASSERT", "event");
    Common::Detail::ResetSafeAssertSettings();
    Common::SetSafeAssertEventCallback([](int, int, int, const char* text) { sink->push_back(text); });
    LRESULT result = 0;
    const bool handled = wizard.ProcessWindowMessage(nullptr, VexaInstaller::kWmiCheckedMessage, 0, 0, result, 1);
    Common::SetSafeAssertEventCallback(nullptr);
    ::SetEnvironmentVariableA("VARONEL_SAFE_ASSERT", nullptr);
    Common::Detail::ResetSafeAssertSettings();
    EXPECT_FALSE(handled);
    EXPECT_EQ(wizard.tunes, 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("Assertion failed: 0, file ", 0), 0u) << reports[0];
    EXPECT_NE(reports[0].find("installation_wizard_base"), std::string::npos) << reports[0];

    EXPECT_EQ(wizard.GetCancelConfirmationText(), L"Are you sure that you want to cancel the installation?");
    logic->EnterMstContext();
    EXPECT_EQ(wizard.GetCancelConfirmationText(), L"Are you sure that you want to cancel the operation?");
    logic->LeaveMstContext();
}

// ---------------------------------------------------------------------------
// The first page follows the product on the machine: an older version is
// updated (Update page, result 3), the same version repaired (Repair page,
// result 2).

TEST_F(InstallationWizard, TheFirstPageFollowsTheInstalledProduct)
{
    SKIP_ON_REAL_WINDOWS("the installed product is recorded in the Windows Installer stand-in's product store");
#ifndef _WIN32
    struct Case {
        const char* installed;
        VexaInstaller::PageInstall::Kind kind;
        int32_t result;
    };
    const Case cases[] = {{"agent_installed.msi", VexaInstaller::PageInstall::kUpdate,
                           VexaInstaller::CompletedResult::kUpdated},
                          {"agent.msi", VexaInstaller::PageInstall::kRepair, VexaInstaller::CompletedResult::kRepaired}};
    Serve();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed);
        const auto product =
            winsim::RegisterProductFromPackage(testsupport::HostPathW(files_test::BuiltPackage(c.installed)));
        TestInstallationWizard wizard(Logic());
        VexaInstaller::WizardPage* first = nullptr;
        wizard.steps = {{"a start page",
                         nullptr,
                         [&] {
                             first = wizard.GetCurrentPage();
                             return dynamic_cast<VexaInstaller::PageInstall*>(first) != nullptr;
                         }}};
        EXPECT_EQ(wizard.RunScript(), kFinished) << wizard.failure;
        auto* page = dynamic_cast<VexaInstaller::PageInstall*>(first);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->GetKind(), c.kind);
        EXPECT_EQ(page, c.kind == VexaInstaller::PageInstall::kUpdate ? wizard.GetUpdatePage() : wizard.GetRepairPage());
        EXPECT_EQ(wizard.GetCompletedPage()->GetResult(), c.result);
        EXPECT_FALSE(wizard.WasShown(wizard.GetInstallPage()));
        winsim::RemoveInstalledProduct(product.productCode);
    }
#endif
}

// ---------------------------------------------------------------------------
// With "continue" and every setting valid no page of the walk is shown: the
// installation starts straight after the preparation.

TEST_F(InstallationWizard, ContinueWithValidSettingsStartsWithoutAnyPage)
{
    SKIP_UNDER_WINE(kWineHasNoSha2Signing);
    Serve();
    TestInstallationWizard wizard(Logic(L"--continue"));
    wizard.steps = {{"the progress page", nullptr, [&] {
                         return wizard.GetCurrentPage() != nullptr &&
                                wizard.GetCurrentPage() != wizard.GetPreparingPage();
                     }}};
    EXPECT_EQ(wizard.RunScript(), kFinished) << wizard.failure;
    EXPECT_EQ(wizard.shown.back(), static_cast<VexaInstaller::WizardPage*>(wizard.GetProgressPage()));
    for (VexaInstaller::WizardPage* page : wizard.shown)
        EXPECT_TRUE(page == wizard.GetPreparingPage() || page == wizard.GetProgressPage());
    EXPECT_EQ(wizard.GetCompletedPage()->GetResult(), VexaInstaller::CompletedResult::kInstalled);
}

// ---------------------------------------------------------------------------
// The stops of the preparation: "help" after the initialisation, a launch
// issue before the WMI check, option issues after the tuning.

TEST_F(InstallationWizard, HelpStopsAfterTheInitialisation)
{
    Serve();
    TestInstallationWizard wizard(Logic(L"--help"));
    wizard.steps = {
        WaitFor(wizard, "the help page", [&] { return wizard.GetHelpPage(); }),
        {"a while", nullptr, [n = 0]() mutable { return ++n >= 30; }},
    };
    EXPECT_EQ(wizard.RunScript(), kFinished) << wizard.failure;
    EXPECT_EQ(wizard.GetCurrentPage(), static_cast<VexaInstaller::WizardPage*>(wizard.GetHelpPage()));
    EXPECT_EQ(wizard.launchChecks, 0) << "no batch after the initialisation";
    EXPECT_EQ(wizard.tunes, 0);
}

// The download of the installation files' description is what the start
// waits for longest: it runs while the pages are built, not after, and the
// start still initializes once and reaches the Install page.
TEST_F(InstallationWizard, TheInitializationBeginsBeforeThePagesAreBuilt)
{
    Serve();
    TestInstallationWizard wizard(Logic());
    wizard.steps = {
        WaitFor(wizard, "the Install page", [&] { return wizard.GetInstallPage(); }),
    };
    EXPECT_EQ(wizard.RunScript(), kFinished) << wizard.failure;
    EXPECT_FALSE(wizard.pagesBuiltAtFirstInitialization);
    EXPECT_EQ(wizard.initializations, 1);
}

TEST_F(InstallationWizard, ALaunchIssueStopsBeforeTheWmiCheckWithoutStart)
{
    Serve();
    MarkPendingReboot();
    TestInstallationWizard wizard(Logic());
    bool startEnabled = true;
    wizard.steps = {
        WaitFor(wizard, "the issues page", [&] { return wizard.GetIssuesPage(); }),
        {"read the page",
         [&] {
             auto* start = frame_test::FindVisible(wizard.GetIssuesPage(), Commands::kStartInstallation);
             startEnabled = start != nullptr && start->IsEnabled();
         }},
        {"a while", nullptr, [n = 0]() mutable { return ++n >= 30; }},
    };
    EXPECT_EQ(wizard.RunScript(), kFinished) << wizard.failure;
    EXPECT_EQ(wizard.launchChecks, 1);
    EXPECT_EQ(wizard.tunes, 0) << "the chain stopped before the WMI check";
    EXPECT_FALSE(startEnabled);
    EXPECT_EQ(wizard.GetCurrentPage(), static_cast<VexaInstaller::WizardPage*>(wizard.GetIssuesPage()));
}

TEST_F(InstallationWizard, OptionIssuesShowTheHelpPageOnceTheTuningEnded)
{
    Serve();
    // A report file is only written by a quiet run.
    TestInstallationWizard wizard(Logic(L"--report-file=C:\\report.txt"));
    std::wstring issues;
    wizard.steps = {
        WaitFor(wizard, "the help page", [&] { return wizard.GetHelpPage(); }),
        {"read the issues shown", [&] {
             for (const auto& issue : wizard.GetCommandLineIssuesConsumer()->GetIssues())
                 issues += issue.text + L"\n";
         }},
    };
    EXPECT_EQ(wizard.RunScript(), kFinished) << wizard.failure;
    EXPECT_EQ(wizard.tunes, 1);
    EXPECT_FALSE(wizard.WasShown(wizard.GetInstallPage()));
    EXPECT_NE(issues.find(L"quiet"), std::wstring::npos) << Narrow(issues);
}

// ---------------------------------------------------------------------------
// The options re-check before the installation: non-blocking issues are
// shown once and START goes on to the preparation; a blocking one leaves
// START disabled.

TEST_F(InstallationWizard, StartOnTheIssuesPageGoesOnWithoutAskingAgain)
{
    SKIP_WITHOUT_SCREEN();
    SKIP_UNDER_WINE(kWineHasNoSha2Signing);
    Serve();
    RecheckReports({{EnterpriseInstaller::MessageSeverity::Warning, L"Port 7770 is in use."}});
    TestInstallationWizard wizard(Logic());
    bool startEnabled = false;
    wizard.steps = {
        WaitFor(wizard, "the Install page", [&] { return wizard.GetInstallPage(); }),
        Press(wizard, "install", Commands::kProceed,
              [&] { return wizard.GetCurrentPage() == wizard.GetIssuesPage(); }),
        {"read the page",
         [&] {
             auto* start = frame_test::FindVisible(wizard.GetIssuesPage(), Commands::kStartInstallation);
             startEnabled = start != nullptr && start->IsEnabled();
         }},
        Press(wizard, "start", Commands::kStartInstallation,
              [&] { return wizard.GetCurrentPage() != wizard.GetIssuesPage(); }),
    };
    EXPECT_EQ(wizard.RunScript(), kFinished) << wizard.failure;
    EXPECT_TRUE(startEnabled);
    EXPECT_EQ(std::count(wizard.shown.begin(), wizard.shown.end(), wizard.GetIssuesPage()), 1);
    EXPECT_EQ(wizard.shown.back(), static_cast<VexaInstaller::WizardPage*>(wizard.GetProgressPage()));
}

TEST_F(InstallationWizard, ABlockingIssueLeavesStartDisabled)
{
    SKIP_WITHOUT_SCREEN();
    Serve();
    RecheckReports({{EnterpriseInstaller::MessageSeverity::Warning, L"Port 7770 is in use."},
                    {EnterpriseInstaller::MessageSeverity::Blocking, L"The agent cannot run here."}});
    TestInstallationWizard wizard(Logic());
    bool startEnabled = true;
    wizard.steps = {
        WaitFor(wizard, "the Install page", [&] { return wizard.GetInstallPage(); }),
        Press(wizard, "install", Commands::kProceed,
              [&] { return wizard.GetCurrentPage() == wizard.GetIssuesPage(); }),
        {"read the page",
         [&] {
             auto* start = frame_test::FindVisible(wizard.GetIssuesPage(), Commands::kStartInstallation);
             startEnabled = start == nullptr || start->IsEnabled();
             if (start != nullptr)
                 wizard.Click(Commands::kStartInstallation);
         }},
        {"a while", nullptr, [n = 0]() mutable { return ++n >= 30; }},
    };
    EXPECT_EQ(wizard.RunScript(), kFinished) << wizard.failure;
    EXPECT_FALSE(startEnabled);
    EXPECT_EQ(wizard.GetCurrentPage(), static_cast<VexaInstaller::WizardPage*>(wizard.GetIssuesPage()));
    EXPECT_FALSE(wizard.WasShown(wizard.GetProgressPage()));
}

// START accepts only what the page showed: a blocking issue that the check
// finds when START is pressed keeps the issues page, with START off.
TEST_F(InstallationWizard, ABlockingIssueFoundWhenStartIsPressedStopsThere)
{
    SKIP_WITHOUT_SCREEN();
    SKIP_UNDER_WINE(kWineHasNoSha2Signing);
    Serve();
    const EnterpriseInstaller::Message warning{EnterpriseInstaller::MessageSeverity::Warning,
                                               L"Port 7770 is in use."};
    RecheckReportsInTurn({{warning},
                          {warning, {EnterpriseInstaller::MessageSeverity::Blocking, L"The disk is full now."}}});
    TestInstallationWizard wizard(Logic());
    bool startEnabled = true;
    wizard.steps = {
        WaitFor(wizard, "the Install page", [&] { return wizard.GetInstallPage(); }),
        Press(wizard, "install", Commands::kProceed,
              [&] { return wizard.GetCurrentPage() == wizard.GetIssuesPage(); }),
        Press(wizard, "start", Commands::kStartInstallation,
              [&] { return std::count(wizard.shown.begin(), wizard.shown.end(), wizard.GetIssuesPage()) >= 2 ||
                           wizard.WasShown(wizard.GetProgressPage()); }),
        {"read the page",
         [&] {
             auto* start = frame_test::FindVisible(wizard.GetIssuesPage(), Commands::kStartInstallation);
             startEnabled = start == nullptr || start->IsEnabled();
         }},
    };
    EXPECT_EQ(wizard.RunScript(), kFinished) << wizard.failure;
    EXPECT_FALSE(wizard.WasShown(wizard.GetProgressPage()));
    EXPECT_EQ(wizard.GetCurrentPage(), static_cast<VexaInstaller::WizardPage*>(wizard.GetIssuesPage()));
    EXPECT_FALSE(startEnabled);
}

// ---------------------------------------------------------------------------
// A transform: the start page's link opens the summary in the transform
// context, "Proceed" asks for the output folder, Generate writes the
// transform of the chosen package beside it, read back through libmsi.

class ServerUrlGenerator : public EnterpriseInstaller::MsiPropertiesGenerator {
public:
    EnterpriseInstaller::MsiProperties Generate(const std::wstring&) override
    {
        return {{L"SERVER_URL", L"https://backup.example/agent", false}};
    }
};

class ServerUrlGenerators : public EnterpriseInstaller::MsiPropertiesGeneratorsFactory {
public:
    EnterpriseInstaller::MsiPropertiesGeneratorPtr Create(const std::string& name) override
    {
        return name == "SETTINGS" ? std::make_shared<ServerUrlGenerator>() : nullptr;
    }
};

TEST_F(InstallationWizard, ATransformIsGeneratedFromTheSummaryThroughTheFolderPage)
{
    SKIP_WITHOUT_SCREEN();
    // The option naming the folder where the transform is written.
    std::string xml = Database(R"(<record><field name="id" value="installationFilesOptions"/>
<field name="options.group" value="#0"/><field name="cache-directory.description" value="Cache folder."/>
<field name="cache-directory.property" value="installationFiles.settings.cacheDirectory"/></record>
)");
    const std::string noGenerators = R"(<field name="generators" value=""/>)";
    xml.replace(xml.find(noGenerators), noGenerators.size(), R"(<field name="generators" value="SETTINGS"/>)");
    Serve(xml);
    EnterpriseInstaller::SetMsiPropertiesGeneratorsFactoryMaker(
        [](int32_t, std::shared_ptr<VexaInstaller::InstallerLogicBase>) { return std::make_shared<ServerUrlGenerators>(); });
    TestInstallationWizard wizard(Logic(L"--cache-directory=" + machine_.DrivePathW("out")));
    std::wstring summaryButton;
    bool mstContextOnSummary = false;
    wizard.steps = {
        WaitFor(wizard, "the Install page", [&] { return wizard.GetInstallPage(); }),
        Press(wizard, "the transform link", Commands::kGenerateMst,
              [&] { return wizard.GetCurrentPage() == wizard.GetSettingsPage(); }),
        {"read the summary",
         [&] {
             mstContextOnSummary = wizard.GetLogic()->IsMstContextActive();
             if (auto* button = frame_test::FindVisible(wizard.GetSummary(), Commands::kInstallFromSummary))
                 summaryButton = button->GetText();
         }},
        Press(wizard, "proceed", Commands::kInstallFromSummary,
              [&] { return wizard.GetCurrentPage() == wizard.GetMstPathPage(); }),
        Press(wizard, "generate", Commands::kDone, [&] {
            const auto* current = wizard.GetCurrentPage();
            return current == wizard.GetCompletedPage() || current == wizard.GetErrorPage();
        }),
    };
#ifdef _WIN32
    if (testsupport::UnderWine()) {
        wizard.steps.resize(4);
        EXPECT_EQ(wizard.RunScript(), kFinished) << wizard.failure;
        EXPECT_TRUE(mstContextOnSummary);
        GTEST_SKIP() << "under Wine " << files_test::kWineTrustsNoPackage;
    }
#endif
    EXPECT_EQ(wizard.RunScript(), kFinished) << wizard.failure;
    EXPECT_TRUE(mstContextOnSummary);
    EXPECT_EQ(summaryButton, L"Proceed");
    ASSERT_EQ(wizard.GetCurrentPage(), static_cast<VexaInstaller::WizardPage*>(wizard.GetCompletedPage()));
    EXPECT_EQ(wizard.GetCompletedPage()->GetResult(), VexaInstaller::CompletedResult::kTransform);
    EXPECT_FALSE(wizard.WasShown(wizard.GetIssuesPage())) << "the transform skips the options re-check";
    EXPECT_FALSE(Installed(kAgentCode));
    const std::string original = machine_.Path("drive_c/out/agent.msi");
    ASSERT_TRUE(fs::exists(original + ".mst"));
#ifdef _WIN32
    GTEST_SKIP() << "the transform is read back through libmsi, which this project builds for Linux only";
#else
    testsupport::TempDir work;
    const auto applied = testsupport::msi::Dump(testsupport::msi::Apply(original, original + ".mst", work.File("a.msi")));
    EXPECT_EQ(applied.at("Property").count("SERVER_URL|https://backup.example/agent|"), 1u);
    EXPECT_EQ(testsupport::msi::Dump(original).at("Property").count("SERVER_URL|https://backup.example/agent|"), 0u);
#endif
}

// ---------------------------------------------------------------------------
// A prerequisite asking for a restart (3010): "Restart is required";
// RESTART stores the settings, registers the continuation and restarts,
// CANCEL ends the wizard with 0 and leaves the machine alone.

TEST_F(InstallationWizard, APrerequisiteAskingForARestartOffersIt)
{
    SKIP_ON_REAL_WINDOWS("the prerequisite is installed by the stand-in's msiexec, and the restart it asks for is "
                         "read back from the stand-in's shutdown recorder");
#ifndef _WIN32
    // The prerequisite asks for a restart when it is first installed.
    const std::string prerequisite = machine_.Path("drive_c/prereq.msi");
    ASSERT_NO_FATAL_FAILURE(stage_test::MakeRestartingPrerequisite(prerequisite));
    fs::create_directories(machine_.Path("drive_c/Windows/System32"));
    fs::copy_file(WINSIM_MSIEXEC, machine_.Path("drive_c/Windows/System32/msiexec.exe"));
    Serve(Database(R"(<record><field name="id" value="prereq"/><field name="selection.state" value="1"/>
<field name="exe.title" value="Prerequisite"/><field name="exe.resultHandler" value="MSI_INSTALL"/>
<field name="exe.files" value="prereq.msi"/>
<field name="exe.commandLine" value="C:\Windows\System32\msiexec.exe /i prereq.msi /qn /norestart"/></record>
)"));
    const std::string tag = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    files_test::Kit().Sign(files_test::Kit().Maker(), prerequisite,
                           peer_->FilesFolder() + "/" + tag + "/15.0.35887/x64/prereq.msi");

    for (const int answer : {VexaInstaller::DialogResult::Cancel, VexaInstaller::DialogResult::Restart}) {
        SCOPED_TRACE(answer);
        winsim::ClearInstalledProducts();
        TestInstallationWizard wizard(Logic());
        VexaInstaller::InteractionDialog* question = nullptr;
        std::wstring title;
        const DWORD thread = ::GetCurrentThreadId();
        wizard.steps = {
            WaitFor(wizard, "the Install page", [&] { return wizard.GetInstallPage(); }),
            Press(wizard, "install", Commands::kProceed,
                  [&] { return (question = frame_test::ShownQuestion(thread, wizard.GetHandle())) != nullptr; }),
            {"answer",
             [&] {
                 title = question->GetTitleRow()->GetText();
                 EXPECT_TRUE(frame_test::ClickAnswer(question, answer));
             },
             [] { return false; }},
        };
        EXPECT_EQ(wizard.RunScript(), 0) << wizard.failure;
        EXPECT_EQ(title, L"Restart is required");
        EXPECT_FALSE(wizard.IsBusy());
        EXPECT_FALSE(Installed(kAgentCode));
        const auto requests = winsim::ReadShutdownRequests();
        std::wstring runOnce;
        const bool registered = !Common::RegistryReadValue(HKEY_CURRENT_USER, EnterpriseInstaller::kRunOnceKey,
                                                           L"Quillora Agent for Hyper-V Setup", runOnce, false);
        if (answer == VexaInstaller::DialogResult::Restart) {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_TRUE(requests[0].reboot);
            EXPECT_TRUE(registered);
            EXPECT_NE(runOnce.find(L"--continue"), std::wstring::npos) << Narrow(runOnce);
        } else {
            EXPECT_TRUE(requests.empty());
            EXPECT_FALSE(registered);
        }
    }
#endif
}

// ---------------------------------------------------------------------------
// The splash screen shows only when the branding batch takes longer than a
// second (the clock is driven by hand here).

TEST_F(InstallationWizard, TheSplashShowsOnlyWhenTheBrandingTakesLongerThanASecond)
{
    SKIP_ON_REAL_WINDOWS("the tick count is driven by hand through the stand-in's clock");
#ifndef _WIN32
    Serve();
    for (const ULONGLONG delay : {900ull, 2000ull}) {
        SCOPED_TRACE(delay);
        std::mutex lock;
        std::condition_variable changed;
        bool released = false;
        VexaInstaller::SetBrandingMakers(
            [&] {
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return released; });
                return std::make_shared<VexaInstaller::NeutralBranding>();
            },
            nullptr);
        winsim::UseManualTicks(10'000'000);
        // The clock walks on in steps of 10 ms until the wizard ended; the
        // branding ends after `delay`.
        std::atomic<bool> stop{false};
        std::thread clock([&] {
            for (ULONGLONG walked = 0; !stop; walked += 10) {
                if (walked == delay) {
                    std::lock_guard guard(lock);
                    released = true;
                    changed.notify_all();
                }
                winsim::AdvanceTicks(10);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        TestInstallationWizard wizard(Logic());
        bool splashSeen = false;
        wizard.steps = {{"the clock walked", nullptr, [&] {
                             HWND splash = wizard.GetSplashScreen().GetHandle();
                             splashSeen = splashSeen || (splash != nullptr && ::IsWindowVisible(splash));
                             return wizard.GetCurrentPage() != nullptr &&
                                    ::GetTickCount64() >= 10'000'000 + delay + 1990;
                         }}};
        EXPECT_EQ(wizard.RunScript(), kFinished) << wizard.failure;
        stop = true;
        clock.join();
        winsim::UseRealTicks();
        {
            std::lock_guard guard(lock);
            released = true;
            changed.notify_all();
        }
        EXPECT_EQ(splashSeen, delay > 1000);
        EXPECT_EQ(wizard.GetSplashScreen().GetHandle(), nullptr) << "hidden once the branding ended";
        VexaInstaller::RegisterBrandingMakers();
    }
#endif
}


// ---------------------------------------------------------------------------
// "Customize installation settings" on a machine without Hyper-V: the
// components page lists the agent for Hyper-V as one that cannot be
// installed, with its reason behind "Show details", while the rows around
// it keep the ids 23 and 24; Done follows the selection and Back puts the
// selection back; Install on the summary then runs to the completed page.

// The suite's components with the agent for Hyper-V between the two.
class HyperVSuitePreset : public SuitePreset {
public:
    std::vector<std::wstring> GetComponents() const override { return {L"agent", L"agentForHyperV", L"tools"}; }
};

class CustomizedInstallation : public InstallationWizard {
protected:
    // The agent for Hyper-V, which needs Hyper-V, in the tree between the
    // agent and the tools.
    static std::string HyperVDatabase()
    {
        std::string xml = Database(R"(<record><field name="id" value="agentForHyperV"/>
<field name="displayName" value="Agent for Hyper-V"/><field name="selection.state" value="0"/>
<field name="selection.disabled.checks" value="HYPERV"/></record>
)");
        const std::string tree = "root : agent, tools;";
        xml.replace(xml.find(tree), tree.size(), "root : agent, agentForHyperV, tools;");
        return xml;
    }

    // A workstation without Hyper-V.
    static void WithoutHyperV()
    {
#ifndef _WIN32
        winsim::MachineVersion version = winsim::ReadMachineVersion();
        version.productType = VER_NT_WORKSTATION;
        winsim::WriteMachineVersion(version);
        winsim::WriteWmiInstances({});
#endif
    }

    static bool Selected(const std::shared_ptr<VexaInstaller::InstallerLogic>& logic, const wchar_t* id)
    {
        const auto specification = logic->GetSpecification();
        return EnterpriseInstaller::CreateSelection(specification)->IsSelected(specification->Get(id));
    }

    // Install on the summary, the final page's result into `resultText`,
    // then Close: the last steps of the walk.
    static void AppendInstallFromSummary(TestInstallationWizard& wizard, std::wstring& resultText)
    {
        const std::vector<Step> last = {
            Press(wizard, "install", Commands::kInstallFromSummary, [&wizard] {
                const auto* current = wizard.GetCurrentPage();
                return current == wizard.GetCompletedPage() || current == wizard.GetErrorPage();
            }),
            {"read the final page",
             [&wizard, &resultText] { resultText = wizard.GetCompletedPage()->GetResultLabel()->GetText(); }},
            Press(wizard, "close", Commands::kClose, [] { return false; }),
        };
        wizard.steps.insert(wizard.steps.end(), last.begin(), last.end());
    }

    // The summary's row whose page is `page`.
    static VexaInstaller::SettingsPanel* RowOf(TestInstallationWizard& wizard, VexaInstaller::WizardPage* page)
    {
        for (VexaInstaller::SettingsPanel* panel : wizard.GetSummary()->GetPanels())
            if (panel->GetPage() == page)
                return panel;
        return nullptr;
    }
};

TEST_F(CustomizedInstallation, TheComponentsAreCustomizedFromTheSummaryAndTheInstallationRuns)
{
    SKIP_WITHOUT_SCREEN();
    SKIP_UNDER_WINE(kWineMissesTheCustomizePress);
    WithoutHyperV();
    Serve(HyperVDatabase());
    auto logic = Logic();
    logic->SetPreset(std::make_shared<HyperVSuitePreset>());
    TestInstallationWizard wizard(logic);
    VexaInstaller::PageSelectComponents* components = nullptr;

    // The components page as it was shown.
    struct Row {
        std::wstring name;
        bool checked;
        bool enabled;
        bool operator==(const Row&) const = default;
    };
    std::map<int, Row> rows;
    std::vector<std::wstring> unavailable;
    std::vector<std::wstring> reasons;
    bool reasonShown = false;
    // Done after unselecting the agent, then after selecting the tools.
    std::vector<bool> doneEnabled;
    std::vector<std::pair<bool, bool>> selections;  // agent, tools
    std::wstring componentsValue;
    std::wstring resultText;

    const auto row = [&](int id) -> WTLWidgets::CheckBox* {
        if (components == nullptr)
            return nullptr;
        const auto found = components->GetRows().find(id);
        return found != components->GetRows().end() ? found->second.checkBox : nullptr;
    };
    const auto readDone = [&] {
        doneEnabled.push_back(components->GetButton(Commands::kComponentsAccepted)->IsEnabled());
        selections.emplace_back(Selected(logic, L"agent"), Selected(logic, L"tools"));
    };
    wizard.steps = {
        WaitFor(wizard, "the Install page", [&] { return wizard.GetInstallPage(); }),
        Press(wizard, "customize", Commands::kOpenSettingsSummary,
              [&] { return wizard.GetCurrentPage() == wizard.GetSettingsPage(); }),
        {"the components row",
         [&] { EXPECT_TRUE(wizard.ClickOn(RowOf(wizard, wizard.GetComponentsPage())->GetLink())); },
         [&] { return wizard.GetCurrentPage() == wizard.GetComponentsPage(); }},
        {"read the components",
         [&] {
             components = dynamic_cast<VexaInstaller::PageSelectComponents*>(wizard.GetComponentsPage());
             for (const auto& [id, shown] : components->GetRows())
                 rows[id] = {shown.name->GetText(), shown.checkBox->IsChecked(), shown.enabled};
             for (WTLWidgets::Object* name : components->GetUnavailableNames())
                 unavailable.push_back(name->GetText());
             for (WTLWidgets::Object* reason : components->GetReasonLines())
                 reasons.push_back(reason->GetText());
         }},
        // The link takes presses on its text, which starts at its left.
        {"show details", [&] { EXPECT_TRUE(wizard.ClickOnText(components->GetDetailsLink())); },
         [&] {
             return !components->GetReasonLines().empty() &&
                    (reasonShown = components->GetReasonLines().front()->IsVisibleInTree());
         }},
        {"unselect the agent", [&] { EXPECT_TRUE(wizard.ClickOn(row(23))); },
         [&] { return row(23) != nullptr && !row(23)->IsChecked(); }},
        {"read Done", readDone},
        // A press on the name toggles the row as well.
        {"select the tools", [&] { EXPECT_TRUE(wizard.ClickOn(components->GetRows().at(24).name)); },
         [&] { return row(24) != nullptr && row(24)->IsChecked(); }},
        {"read Done again", readDone},
        Press(wizard, "back from the components", Commands::kBack,
              [&] { return wizard.GetCurrentPage() == wizard.GetSettingsPage(); }),
        {"read the selection",
         [&] {
             selections.emplace_back(Selected(logic, L"agent"), Selected(logic, L"tools"));
             componentsValue = RowOf(wizard, wizard.GetComponentsPage())->GetValueLabel()->GetText();
         }},
    };
    AppendInstallFromSummary(wizard, resultText);
    EXPECT_EQ(wizard.RunScript(), 0) << wizard.failure;
    EXPECT_TRUE(wizard.failure.empty()) << wizard.failure;

    // The rows around the unavailable agent keep the ids from 23.
    EXPECT_EQ(rows, (std::map<int, Row>{{23, {L"Agent", true, true}}, {24, {L"Tools", false, true}}}));
    EXPECT_EQ(unavailable, std::vector<std::wstring>{L"Agent for Hyper-V"});
    EXPECT_EQ(reasons,
              std::vector<std::wstring>{L"Requires a machine running Hyper-V Server or Windows Server with Hyper-V."});
    EXPECT_TRUE(reasonShown);
    EXPECT_EQ(doneEnabled, (std::vector<bool>{false, true}));
    // Nothing, then the tools alone; Back puts back the agent alone.
    EXPECT_EQ(selections, (std::vector<std::pair<bool, bool>>{{false, false}, {false, true}, {true, false}}));
    EXPECT_EQ(componentsValue, L"Agent");
    ExpectInstalled(wizard, resultText);
    EXPECT_TRUE(Selected(logic, L"agent"));
    EXPECT_FALSE(Selected(logic, L"tools"));
}

// ---------------------------------------------------------------------------
// A package signed under a CA that no store of the machine holds: the
// preparation's signature check fails and the trust page names the file
// and the system's reason. Back leaves the setting as it was, whatever the
// box says; ticking "Disable the certificate verification" and Retry writes
// "1", and the installation goes on to the completed page.

TEST_F(InstallationWizard, ATrustFailureWhilePreparingShowsTheTrustPageAndRetryWithoutTheCheckInstalls)
{
    SKIP_WITHOUT_SCREEN();
    SKIP_UNDER_WINE(kWineHasNoSha2Signing);
    Serve();
    const std::string tag = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string served = peer_->FilesFolder() + "/" + tag + "/15.0.35887/x64/agent.msi";
    fs::remove(served);
    files_test::Kit().Sign(files_test::Kit().UntrustedMaker(), files_test::BuiltPackage("agent.msi"), served);
    auto logic = Logic();
    TestInstallationWizard wizard(logic);
    VexaInstaller::PageTrustVerificationFailed* trust = nullptr;
    const auto setting = [&] {
        return logic->GetSpecification()->Get(L"installationFiles")->GetProperty("settings.skipFileTrustVerification");
    };
    const auto option = [&] { return wizard.GetTrustVerificationPage()->GetOption(); };
    // Per showing of the trust page: its text, the option as shown, the
    // setting then.
    struct Shown {
        std::wstring text;
        bool checked;
        std::wstring setting;
    };
    std::vector<Shown> shown;
    std::wstring settingAfterBack;
    std::wstring resultText;
    const auto readTrustPage = [&] {
        trust = wizard.GetTrustVerificationPage();
        shown.push_back({trust->GetDescription()->GetText(), option()->IsChecked(), setting()});
    };
    const auto onTrustPage = [&] {
        return wizard.GetCurrentPage() == static_cast<VexaInstaller::WizardPage*>(wizard.GetTrustVerificationPage());
    };
    wizard.steps = {
        WaitFor(wizard, "the Install page", [&] { return wizard.GetInstallPage(); }),
        Press(wizard, "install", Commands::kProceed, onTrustPage),
        {"read the trust page", readTrustPage},
        {"tick the option", [&] { EXPECT_TRUE(wizard.ClickOn(option()->GetCheckable())); },
         [&] { return option()->IsChecked(); }},
        Press(wizard, "back", Commands::kBack,
              [&] { return wizard.GetCurrentPage() == wizard.GetInstallPage(); }),
        {"read the setting", [&] { settingAfterBack = setting(); }},
        Press(wizard, "install again", Commands::kProceed, onTrustPage),
        {"read the trust page again", readTrustPage},
        {"tick the option again", [&] { EXPECT_TRUE(wizard.ClickOn(option()->GetCheckable())); },
         [&] { return option()->IsChecked(); }},
        Press(wizard, "retry", Commands::kStartInstallation, [&] {
            const auto* current = wizard.GetCurrentPage();
            return current == wizard.GetCompletedPage() || current == wizard.GetErrorPage();
        }),
        {"read the final page",
         [&] { resultText = wizard.GetCompletedPage()->GetResultLabel()->GetText(); }},
        Press(wizard, "close", Commands::kClose, [] { return false; }),
    };
    EXPECT_EQ(wizard.RunScript(), 0) << wizard.failure;
    EXPECT_TRUE(wizard.failure.empty()) << wizard.failure;
    ASSERT_EQ(shown.size(), 2u);
    for (const Shown& page : shown) {
        // The file that failed, the system's reason for an unknown root.
        EXPECT_NE(page.text.find(L"agent.msi\n"), std::wstring::npos) << Narrow(page.text);
        EXPECT_NE(page.text.find(L"Windows error 0x800B0109: '"), std::wstring::npos) << Narrow(page.text);
        EXPECT_FALSE(page.checked);
        EXPECT_TRUE(page.setting.empty());
    }
    EXPECT_TRUE(settingAfterBack.empty()) << "Back writes nothing";
    EXPECT_EQ(setting(), L"1");
    ExpectInstalled(wizard, resultText);
}


// ---------------------------------------------------------------------------
// The installation folder chosen from the summary on a machine whose target
// drive is too small: the agent's package puts its file straight into the
// folder that the installer names (TARGETDIR), so the estimate charges it
// to that folder's drive. D: lacks room and E: has plenty; the picker is
// answered from the machine's scripted list.

#ifndef _WIN32

class FolderOnDrives : public CustomizedInstallation {
protected:
    static constexpr uint64_t kSmallFree = 16;
    static constexpr uint64_t kLargeFree = 60ull << 20;

    void SetUp() override
    {
        winsim::DriveSetup small;
        small.totalBytes = 1000000;
        small.freeBytes = kSmallFree;
        winsim::DriveSetup large;
        large.totalBytes = 100ull << 20;
        large.freeBytes = kLargeFree;
        ASSERT_TRUE(winsim::SetDrive(L'D', small));
        ASSERT_TRUE(winsim::SetDrive(L'E', large));
        for (const char* folder : {"drive_c/Temp", "drive_e/Quillora"})
            fs::create_directories(machine_.Path(folder));
        // The machine's temporary folder is C:\Temp; the host's stays where
        // it was for the test's own files.
        hostTemporary_ =
            std::make_unique<testsupport::ScopedEnvironment>("TMPDIR", fs::temp_directory_path().string().c_str());
        temporary_ = std::make_unique<testsupport::ScopedEnvironment>("TMP", machine_.DrivePath("Temp").c_str());
        // The installer hands the chosen folder to the package as the
        // program does: through the generators the database names.
        EnterpriseInstaller::RegisterCommonMsiPropertiesGeneratorsFactory();
    }
    void TearDown() override
    {
        temporary_.reset();
        hostTemporary_.reset();
    }

    // The database of the suite with the product's folder on the small
    // drive, whose installations name the target folder.
    static std::string TargetDirDatabase()
    {
        std::string xml = Database();
        Replace(xml, R"(<field name="settings.targetDir" value=""/>)",
                R"(<field name="settings.targetDir" value="D:\Quillora"/>)");
        Replace(xml, R"(<field name="generators" value=""/>)", R"(<field name="generators" value="TARGET_DIR"/>)");
        return xml;
    }

    // What the agent's package installs, in bytes, from its table copy.
    static uint64_t PackageBytes()
    {
        sqlite3* db = nullptr;
        uint64_t bytes = 0;
        const std::string tables = testsupport::HostPathA(files_test::BuiltPackage("agent_rooted.msi.db"));
        if (sqlite3_open_v2(tables.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT SUM(FileSize) FROM File", -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW)
                bytes = static_cast<uint64_t>(sqlite3_column_int64(statement, 0));
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return bytes;
    }

    static std::wstring Size(uint64_t bytes) { return VexaInstaller::FormatByteSize(static_cast<int64_t>(bytes)); }

    std::unique_ptr<testsupport::ScopedEnvironment> hostTemporary_;
    std::unique_ptr<testsupport::ScopedEnvironment> temporary_;
};

// The path page as it was read at one point of the walk.
struct PathPageState {
    std::wstring folder;
    std::vector<std::wstring> lines;  // the visible disk lines, top to bottom
    std::vector<Gdiplus::ARGB> colors;  // their text colours
    bool doneEnabled = false;
};

PathPageState ReadPathPage(VexaInstaller::PageInstallationPath& page)
{
    PathPageState state;
    state.folder = page.GetFolderBox()->GetText();
    for (size_t i = 0; i < VexaInstaller::PageInstallationPath::kDriveLines; ++i)
        for (WTLWidgets::Object* line : {page.GetRequiredLine(i), page.GetAvailableLine(i)})
            if (line->IsVisibleInTree()) {
                state.lines.push_back(line->GetText());
                state.colors.push_back(line->GetStateTextColor());
            }
    state.doneEnabled = page.GetButton(Commands::kDone)->IsEnabled();
    return state;
}

TEST_F(FolderOnDrives, ASmallDriveWarnsBrowseMovesToAnotherDriveAndBackRestoresTheFolder)
{
    SKIP_WITHOUT_SCREEN();
    Serve(TargetDirDatabase(), "agent_rooted");
    auto logic = Logic();
    TestInstallationWizard wizard(logic);
    winsim::ScriptFolderPickerAnswers({L"E:\\Quillora", L"E:\\Quillora"});

    VexaInstaller::PageInstallationPath* path = nullptr;
    const auto pathRow = [&] { return RowOf(wizard, wizard.GetPathPage()); };
    const auto onPath = [&] {
        return wizard.GetCurrentPage() == static_cast<VexaInstaller::WizardPage*>(wizard.GetPathPage()) &&
               !wizard.GetPathPage()->IsRecomputing();
    };
    const auto onSummary = [&] { return wizard.GetCurrentPage() == wizard.GetSettingsPage(); };
    const auto lineShown = [&](const std::wstring& text) {
        const PathPageState state = ReadPathPage(*wizard.GetPathPage());
        return std::find(state.lines.begin(), state.lines.end(), text) != state.lines.end();
    };
    // Per reading of the summary: the folder row's value, its warning shown.
    std::vector<std::pair<std::wstring, bool>> rows;
    const auto readRow = [&] {
        rows.emplace_back(pathRow()->GetValueLabel()->GetText(), pathRow()->GetWarningLabel()->IsVisibleInTree());
    };
    std::vector<PathPageState> pages;
    std::vector<std::wstring> targets;  // the settings' folder at each reading of the page
    const auto readPage = [&] {
        pages.push_back(ReadPathPage(*wizard.GetPathPage()));
        targets.push_back(logic->GetProductSettings()->GetTargetDir());
    };
    std::wstring afterBack;
    std::wstring resultText;
    const uint64_t bytes = PackageBytes();
    ASSERT_GT(bytes, kSmallFree);
    const std::wstring requiredOnD = L"Disk space required on D: " + Size(bytes);
    const std::wstring requiredOnE = L"Disk space required on E: " + Size(bytes);

    wizard.steps = {
        WaitFor(wizard, "the Install page", [&] { return wizard.GetInstallPage(); }),
        Press(wizard, "customize", Commands::kOpenSettingsSummary, onSummary),
        {"read the summary", readRow},
        {"the folder row", [&] { EXPECT_TRUE(wizard.ClickOn(pathRow()->GetLink())); }, onPath},
        {"read the path page", readPage},
        // Done on the small drive measures again (the drive has freed four
        // bytes meanwhile) and the page stays.
        {"done on the small drive",
         [&] {
             path = wizard.GetPathPage();
             EXPECT_TRUE(winsim::SetDriveFreeBytes(L'D', kSmallFree + 4));
             EXPECT_TRUE(wizard.ClickOn(path->GetButton(Commands::kDone)));
         },
         [&] { return onPath() && lineShown(L"Available on D: " + Size(kSmallFree + 4)); }},
        {"read the page after Done", readPage},
        {"browse to E:", [&] { EXPECT_TRUE(wizard.ClickOn(path->GetBrowseButton())); },
         [&] { return onPath() && lineShown(requiredOnE); }},
        {"read the page after Browse", readPage},
        Press(wizard, "back after the recomputation", Commands::kPathPageBack, onSummary),
        {"read the summary after Back",
         [&] {
             afterBack = logic->GetProductSettings()->GetTargetDir();
             readRow();
         }},
        {"the folder row again", [&] { EXPECT_TRUE(wizard.ClickOn(pathRow()->GetLink())); },
         [&] { return onPath() && lineShown(requiredOnD); }},
        {"read the page shown again", readPage},
        {"browse to E: again", [&] { EXPECT_TRUE(wizard.ClickOn(path->GetBrowseButton())); },
         [&] { return onPath() && lineShown(requiredOnE); }},
        Press(wizard, "done on E:", Commands::kDone, onSummary),
        {"read the summary after Done", readRow},
    };
    AppendInstallFromSummary(wizard, resultText);
    EXPECT_EQ(wizard.RunScript(), 0) << wizard.failure;
    EXPECT_TRUE(wizard.failure.empty()) << wizard.failure;

    // The first page on D:, after its Done, after Browse, shown again.
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(targets, (std::vector<std::wstring>{L"D:\\Quillora", L"D:\\Quillora", L"E:\\Quillora",
                                                  L"D:\\Quillora"}));
    const std::vector<std::wstring> onD = {requiredOnD, L"Available on D: " + Size(kSmallFree)};
    const std::vector<std::wstring> onDFreed = {requiredOnD, L"Available on D: " + Size(kSmallFree + 4)};
    const std::vector<std::wstring> onE = {requiredOnE, L"Available on E: " + Size(kLargeFree)};
    const std::vector<std::vector<std::wstring>> targetLines = {onD, onDFreed, onE, onDFreed};
    const Gdiplus::ARGB colors[] = {VexaInstaller::Style::WarningTextColor, VexaInstaller::Style::WarningTextColor,
                                    VexaInstaller::Style::LabelTextColor, VexaInstaller::Style::WarningTextColor};
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        const PathPageState& page = pages[i];
        EXPECT_EQ(page.folder, targets[i]);
        // The installation files wait in the temporary folder on C:, then
        // the drive of the folder.
        ASSERT_EQ(page.lines.size(), 4u);
        EXPECT_EQ(page.lines[0].rfind(L"Disk space required on C: ", 0), 0u) << Narrow(page.lines[0]);
        EXPECT_NE(page.lines[0].find(L" (" + Size(0) + L" after installation)"), std::wstring::npos)
            << Narrow(page.lines[0]);
        EXPECT_EQ(page.lines[1].rfind(L"Available on C: ", 0), 0u) << Narrow(page.lines[1]);
        EXPECT_EQ(std::vector<std::wstring>(page.lines.begin() + 2, page.lines.end()), targetLines[i]);
        EXPECT_EQ(page.colors, std::vector<Gdiplus::ARGB>(4, colors[i]));
        EXPECT_TRUE(page.doneEnabled) << "Done stays enabled on a drive without room";
    }

    // The summary's folder row: D: with its warning, D: again after Back,
    // E: without it after Done.
    EXPECT_EQ(afterBack, L"D:\\Quillora");
    ASSERT_EQ(rows.size(), 3u);
    const std::pair<const wchar_t*, bool> expectedRows[] = {
        {L"D:\\Quillora\n", true}, {L"D:\\Quillora\n", true}, {L"E:\\Quillora\n", false}};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].first.rfind(expectedRows[i].first, 0), 0u) << Narrow(rows[i].first);
        const std::wstring drive = std::wstring(1, expectedRows[i].first[0]);
        EXPECT_NE(rows[i].first.find(Size(bytes) + L" required on " + drive + L":"), std::wstring::npos)
            << Narrow(rows[i].first);
        EXPECT_EQ(rows[i].second, expectedRows[i].second);
    }
    EXPECT_EQ(logic->GetProductSettings()->GetTargetDir(), L"E:\\Quillora");

    // Installed into the chosen folder, nothing on the small drive.
    EXPECT_EQ(resultText, L"The application was successfully installed.");
    EXPECT_TRUE(Installed(L"{6B2F1D4C-AAAA-4F72-8C1B-000000000005}"));
    EXPECT_EQ(files_test::ReadBytes(machine_.Path("drive_e/Quillora/main.txt")).size(), bytes);
    EXPECT_FALSE(fs::exists(machine_.Path("drive_d/Quillora")));
    const auto pickers = winsim::RecordedFolderPickers();
    ASSERT_EQ(pickers.size(), 2u);
    for (const auto& picker : pickers)
        EXPECT_EQ(picker.answer, L"E:\\Quillora");
}

#else

TEST(FolderOnDrives, NeedsTheStandIn)
{
    GTEST_SKIP() << "needs the stand-in: the drives' sizes and free space are set through its drive controls, and "
                    "the folder picker is answered from the machine's scripted list where Windows' own would wait "
                    "for a user (under Wine a scripted press on \"Customize installation settings\" does not reach "
                    "the wizard in time either)";
}

#endif

// ---------------------------------------------------------------------------
// German chosen on the language page with the pointer: the pages are made
// again in German and the initialisation runs once more over the download
// server, which now asks for "de/resource.xml". A server without that file
// is no fault: no retry dialog, the root file's values. A server with it
// gives its German values.

class LanguageSwitch : public InstallationWizard {
protected:
    struct Outcome {
        INT_PTR ended = -1;
        std::string failure;
        std::wstring installBefore;  // the Install button's text before and after
        std::wstring installAfter;
        bool newInstallPage = false;
        int initializations = 0;
        int retryRequests = 0;
        std::string language;
        std::wstring agentName;      // the agent's display name after the switch
    };

    // The database with the agent's display name in German.
    static std::string GermanDatabase()
    {
        std::string xml = Database();
        const std::string english = R"(<field name="displayName" value="Agent"/>)";
        xml.replace(xml.find(english), english.size(), R"x(<field name="displayName" value="Agent (deutsch)"/>)x");
        return xml;
    }

    // Serves the suite, with "de/resource.xml" (vouched for by the
    // program's digest list) when `germanFile`, offers English and German,
    // and switches to German on the language page once the Install page
    // shows.
    Outcome SwitchToGerman(bool germanFile)
    {
        Outcome outcome;
        Serve();
        const auto archive = std::dynamic_pointer_cast<testsupport::MemoryArchive>(Common::GetResourceArchive());
        if (archive == nullptr) {
            ADD_FAILURE() << "the program's archive is not the test's";
            return outcome;
        }
        if (germanFile) {
            const std::string tag = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            const std::string german = GermanDatabase();
            fs::create_directories(peer_->FilesFolder() + "/" + tag + "/15.0.35887/x64/de");
            files_test::WriteBytes(peer_->FilesFolder() + "/" + tag + "/15.0.35887/x64/de/resource.xml", german);
            archive->entries[EnterpriseInstaller::kFileDigestListEntry] +=
                testsupport::Sha256Hex(german) + "  de/resource.xml\n";
        }
        german_test::GermanOffered offered(GERMAN_CATALOGUE, archive);
        auto logic = Logic();
        TestInstallationWizard wizard(logic);
        VexaInstaller::PageInstall* firstInstallPage = nullptr;
        // A retry dialog, should one come, is closed at once: the
        // assertions then name it instead of a step that waited in vain.
        const auto retryShown = [&] {
            if (auto* dialog = retry_test::RunningRetryDialog()) {
                ::PostMessageW(dialog->GetHandle(), WM_CLOSE, 0, 0);
                return true;
            }
            return wizard.retryRequests > 0;
        };
        wizard.steps = {
            WaitFor(wizard, "the Install page", [&] { return wizard.GetInstallPage(); }),
            {"read the Install page",
             [&] {
                 firstInstallPage = wizard.GetInstallPage();
                 outcome.installBefore = firstInstallPage->GetInstallButton()->GetText();
             }},
            Press(wizard, "the language button", Commands::kToggleLanguage,
                  [&] { return wizard.IsLanguagePageVisible(); }),
            {"mark German",
             [&] { EXPECT_TRUE(wizard.ClickOn(wizard.GetLanguagePage()->GetRow("de"))); },
             [&] { return wizard.GetLanguagePage()->GetSelected() == "de"; }},
            {"Done",
             [&] { EXPECT_TRUE(wizard.ClickOn(wizard.GetLanguagePage()->GetButton(Commands::kLanguageDone))); },
             [&] {
                 if (retryShown())
                     return true;
                 return wizard.initializations > 1 && wizard.GetInstallPage() != firstInstallPage &&
                        wizard.GetCurrentPage() == wizard.GetInstallPage();
             }},
            {"read the German Install page",
             [&] {
                 outcome.newInstallPage = wizard.GetInstallPage() != firstInstallPage;
                 outcome.installAfter = wizard.GetInstallPage()->GetInstallButton()->GetText();
                 outcome.language = Common::GetCatalogueLanguage();
                 outcome.agentName = logic->GetSpecification()->Get(L"agent")->GetProperty("displayName");
             }},
        };
        outcome.ended = wizard.RunScript();
        outcome.failure = wizard.failure;
        outcome.initializations = wizard.initializations;
        outcome.retryRequests = wizard.retryRequests;
        return outcome;
    }

    static void ExpectGermanPages(const Outcome& outcome)
    {
        EXPECT_EQ(outcome.ended, kFinished) << outcome.failure;
        EXPECT_EQ(outcome.retryRequests, 0) << "no retry dialog";
        EXPECT_EQ(outcome.initializations, 2) << "once at the start, once after the switch";
        EXPECT_EQ(outcome.language, "de");
        EXPECT_TRUE(outcome.newInstallPage) << "the pages are made again";
        EXPECT_EQ(outcome.installBefore, L"Install");
        EXPECT_EQ(outcome.installAfter, L"Installieren");
    }
};

TEST_F(LanguageSwitch, WithoutTheGermanResourceFileTheRootOneIsReadQuietly)
{
    SKIP_WITHOUT_SCREEN();
    const Outcome outcome = SwitchToGerman(false);
    ExpectGermanPages(outcome);
    EXPECT_EQ(outcome.agentName, L"Agent");
}

TEST_F(LanguageSwitch, TheGermanResourceFileGivesItsValues)
{
    SKIP_WITHOUT_SCREEN();
    const Outcome outcome = SwitchToGerman(true);
    ExpectGermanPages(outcome);
    EXPECT_EQ(outcome.agentName, L"Agent (deutsch)");
}

}  // namespace
