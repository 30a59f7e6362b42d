// The cloud edition's wizard over the edition's logic, as the program makes
// it, on the demonstration's simulated server machine with the build's
// release on the loopback download server: the pages it builds, the first
// and last pages it chooses, its commands, the language button, and a
// default installation driven by presses at the centres of the widgets.
// The program itself, started without --quiet, opens it.
#include "app/vexa_wizard.h"

#include <gtest/gtest.h>

#include <msi.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/vexa_application.h"
#include "app_test_util.h"
#include "device_flow_test_util.h"
#include "logic/cloud_installer_logic.h"
#include "logic/installer_options.h"
#include "logic/log_directory.h"
#include "logic/options_processor.h"
#include "logic/preset.h"
#include "pages/device_flow_connection_failed_dialog.h"
#include "pages/page_device_flow_registration.h"
#include "pages/page_enhanced_security_mode.h"
#include "pages/page_esx_host.h"
#include "pages/page_http_proxy_settings.h"
#include "pages/page_install.h"
#include "pages/page_installation_path.h"
#include "pages/page_installation_settings.h"
#include "pages/page_logon_account.h"
#include "pages/page_logon_account_dc.h"
#include "pages/page_registration_settings.h"
#include "program_makers.h"
#include "registration/ulvo_management.h"
#include "scripted_wizard_test_util.h"
#include "testpeers/http_peer.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/test_display.h"
#include "widgets/labels.h"
#include "wizard/page_completed.h"
#include "wizard/page_error.h"
#include "wizard/page_help.h"
#include "wizard/page_infinite_progress.h"
#include "wizard/page_progress.h"
#include "wizard/retry_connection_dialog.h"
#include "wizard/title_corner.h"
#include "wizard/wizard_commands.h"
#ifndef _WIN32
#include <X11/keysym.h>

#include "demo_test_util.h"
#include "local_agent_core_test.h"
#include "testsupport/window_inspection.h"
#include "testsupport/x_input.h"
#include "winsim/msi_control.h"
#endif

namespace {

namespace fs = std::filesystem;
namespace Commands = VexaInstaller::Commands;
using Wizard = installation_wizard_test::ScriptedWizard<VexaInstaller::VexaWizard>;
using Step = Wizard::Step;

const auto* const kGdiplus = ::testing::AddGlobalTestEnvironment(new testsupport::GdiplusEnvironment);

std::shared_ptr<VexaInstaller::InstallerLogic> MakeLogic(const std::wstring& line)
{
    auto logic = std::make_shared<VexaInstaller::InstallerLogic>();
    auto processor = std::make_shared<VexaInstaller::OptionsProcessor>(line);
    processor->Add(std::make_shared<VexaInstaller::InstallerOptionsProvider>());
    logic->SetOptionsProcessor(processor);
    logic->SetPreset(VexaInstaller::CreatePreset());
    return logic;
}

bool LanguageButtonShown(const Wizard& wizard)
{
    const VexaInstaller::TitleCorner* corner = wizard.GetTitleCorner();
    return corner != nullptr && corner->GetLanguageButton() != nullptr &&
           corner->GetLanguageButton()->IsVisibleFlag();
}

// The cancelled text names what was under way; it needs no window.
TEST(VexaWizardText, TheCancelledTextFollowsTheContext)
{
    auto logic = MakeLogic(L"");
    VexaInstaller::VexaWizard wizard(logic);
    EXPECT_EQ(wizard.GetCancelledText(), L"Installation has been canceled by user.");
    logic->EnterMstContext();
    EXPECT_EQ(wizard.GetCancelledText(), L"The operation has been canceled by user.");
    logic->LeaveMstContext();
    EXPECT_EQ(wizard.GetCancelledText(), L"Installation has been canceled by user.");
}

// What the application makes when the run is not quiet: this wizard over a
// new logic with the application's options and the build's preset, a new
// one each time.
class ExposedApplication : public VexaInstaller::VexaApplication {
public:
    explicit ExposedApplication(const std::wstring& line) : VexaApplication(line) {}
    using VexaApplication::CreateWizard;
};

TEST(VexaWizardText, TheApplicationMakesTheCloudWizardOverANewLogic)
{
    ExposedApplication application(L"--register-only");
    const auto first = application.CreateWizard();
    const auto second = application.CreateWizard();
    auto* wizard = dynamic_cast<VexaInstaller::VexaWizard*>(first.get());
    auto* other = dynamic_cast<VexaInstaller::VexaWizard*>(second.get());
    ASSERT_NE(wizard, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(wizard->GetLogic(), other->GetLogic());
    EXPECT_EQ(wizard->GetLogic()->GetOptionsProcessor(), application.GetOptionsProcessor());
    ASSERT_NE(wizard->GetLogic()->GetPreset(), nullptr);
    EXPECT_EQ(wizard->GetLogic()->GetPreset()->GetMainComponent(), L"agentForHyperV");
    EXPECT_NE(std::dynamic_pointer_cast<VexaInstaller::InstallerLogic>(wizard->GetLogic()), nullptr);
}

[[maybe_unused]] constexpr char kPassword[] = "Wizard-test-pass-7";
// Where the agent core answers whether its account is in enhanced security.
[[maybe_unused]] constexpr char kEnhancedSecuritySwitch[] = "/api/mms/tenant_settings/enhanced_security";
// The release's agent package.
constexpr wchar_t kAgentProductCode[] = L"{6F1E2D3C-4B5A-4978-8A6B-5C4D3E2F1A01}";

// The demonstration's machine, the build's release on the download server,
// and the program's tables of makers and archive (the test program carries
// the build's archive as the program does).
class VexaWizardTest : public testpeers::HttpPeerTest<testsupport::MachineTest> {
protected:
    static void SetUpTestSuite()
    {
#ifndef _WIN32
        VexaInstaller::PrepareProgram();
        HttpPeerTest::SetUpTestSuite();
#endif
    }

    void SetUp() override
    {
#ifdef _WIN32
        GTEST_SKIP() << "the demonstration's machine (accounts, services, WMI, the Windows Installer's products) "
                        "is made through the stand-in's controls, Linux only";
#else
        ASSERT_NO_FATAL_FAILURE(HttpPeerTest::SetUp());
        demo_test::ServeRelease(*peer_, RELEASE_SERVED_DIR);
        MakeDemoMachine(machine_);
#endif
    }
    void TearDown() override { VexaInstaller::SetLogDirectoryPath(L""); }

    // The demonstration's machine made of `machine` (the current machine
    // root), its log folder the installer's.
    static void MakeDemoMachine(const testsupport::ScopedMachine& machine)
    {
#ifdef _WIN32
        (void)machine;
#else
        demo_test::MakeDemoMachine(*peer_, kPassword, CODE_SIGNING_ROOT);
        ::CreateDirectoryW(machine.DrivePathW("logs").c_str(), nullptr);
        VexaInstaller::SetLogDirectoryPath(machine.DrivePathW("logs"));
#endif
    }

    // The product as an older run left it: the release's package with every
    // feature but the agent for Hyper-V.
    static void InstallWithoutTheMainComponent()
    {
#ifndef _WIN32
        winsim::InstalledProduct product;
        product.productCode = kAgentProductCode;
        product.upgradeCode = L"{6F1E2D3C-4B5A-4978-8A6B-5C4D3E2F1AFE}";
        product.version = L"15.0.35887";
        product.language = L"1033";
        product.name = L"Quillora Agent";
        for (const wchar_t* feature : {L"Agent", L"AgentCore", L"AgentForWindows", L"TrayMonitor", L"CommandLine"})
            product.features.push_back({feature, L"", INSTALLSTATE_LOCAL});
        product.features.push_back({L"AgentForHyperV", L"", INSTALLSTATE_ABSENT});
        winsim::PutInstalledProduct(product);
#endif
    }

    static bool Installed() { return ::MsiQueryProductStateW(kAgentProductCode) == INSTALLSTATE_DEFAULT; }
    static void RemoveInstalledProducts()
    {
#ifndef _WIN32
        winsim::ClearInstalledProducts();
#endif
    }

    // The first page other than the preparing page.
    static Step WaitForFirstPage(Wizard& wizard)
    {
        return {"the first page", nullptr, [&wizard] {
                    const VexaInstaller::WizardPage* page = wizard.GetCurrentPage();
                    return page != nullptr && page != wizard.GetPreparingPage();
                }};
    }
    static Step WaitFor(Wizard& wizard, const char* what, std::function<VexaInstaller::WizardPage*()> page)
    {
        return {what, nullptr, [&wizard, page] { return page() != nullptr && wizard.GetCurrentPage() == page(); }};
    }
    static Step Command(Wizard& wizard, const char* what, int id)
    {
        return {what, [&wizard, id, what] { EXPECT_TRUE(wizard.HandleCommand(id, 0)) << what; }};
    }
    static Step Press(Wizard& wizard, const char* what, int id, std::function<bool()> done = nullptr)
    {
        return {what, [&wizard, id, what] { EXPECT_TRUE(wizard.Click(id)) << what; }, std::move(done)};
    }
    // Waits for the device-flow page's retry dialog and gives the
    // registration up; done once the dialog has gone.
    static Step SkipRegistration()
    {
        auto dialog = std::make_shared<HWND>(nullptr);
        return {"skip the registration", nullptr, [dialog] {
                    if (*dialog == nullptr) {
                        auto* shown = device_flow_test::RunningDialog<VexaInstaller::RetryConnectionDialog>();
                        if (shown == nullptr)
                            return false;
                        *dialog = shown->GetHandle();
                        ::SetForegroundWindow(*dialog);
                        frame_test::ClickWidget(*dialog, shown->GetCancelButton());
                        return false;
                    }
                    return !::IsWindow(*dialog) || !::IsWindowVisible(*dialog);
                }};
    }
    static Step Finish(Wizard& wizard) { return {"close", [&wizard] { wizard.HideAndEnd(); }}; }
};

// The summary shows the seven rows in order, each leading to its page; the
// start pages are the Install, Update and Repair pages.
TEST_F(VexaWizardTest, TheSummaryShowsTheSevenRowsInOrder)
{
    Wizard wizard(MakeLogic(L""));
    std::vector<VexaInstaller::WizardPage*> rows;
    wizard.steps = {WaitForFirstPage(wizard),
                    {"read the rows",
                     [&] {
                         for (VexaInstaller::SettingsPanel* panel : wizard.GetSummaryPage()->GetPanels())
                             rows.push_back(panel->GetPage());
                     }},
                    Finish(wizard)};
    EXPECT_EQ(wizard.RunScript(), 0) << wizard.failure;
    ASSERT_NE(wizard.GetSummaryPage(), nullptr);
    const std::vector<VexaInstaller::WizardPage*> expected = {
        wizard.GetComponentsPage(),        wizard.GetRegistrationSettingsPage(), wizard.GetEsxHostPage(),
        wizard.GetInstallationPathPage(),  wizard.GetLogonAccountPage(),         wizard.GetLogonAccountDcPage(),
        wizard.GetHttpProxyPage()};
    for (VexaInstaller::WizardPage* page : expected)
        EXPECT_NE(page, nullptr);
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(wizard.GetSettingsPage(), wizard.GetSummaryPage());
    EXPECT_EQ(wizard.GetInstallPage()->GetKind(), VexaInstaller::PageInstall::kInstall);
    EXPECT_EQ(static_cast<VexaInstaller::PageInstall*>(wizard.GetUpdatePage())->GetKind(),
              VexaInstaller::PageInstall::kUpdate);
    EXPECT_EQ(static_cast<VexaInstaller::PageInstall*>(wizard.GetRepairPage())->GetKind(),
              VexaInstaller::PageInstall::kRepair);
    EXPECT_NE(wizard.GetTrustPage(), nullptr);
    EXPECT_NE(wizard.GetAntiTamperPage(), nullptr);
    EXPECT_NE(wizard.GetMstPathPage(), nullptr);
    EXPECT_NE(wizard.GetDiskSpacePage(), nullptr);
}

// The first page: a fresh machine and a product without the main component
// start on the Install page (a product with it would be repaired), the
// registration by script on the summary in the transform context, and
// "register-only" on the device-flow page. The language button is there on
// the Install page.
TEST_F(VexaWizardTest, TheFirstPageFollowsTheProductTheRegistrationAndTheOptions)
{
    struct Case {
        const char* name;
        const wchar_t* line;
        bool withoutMainComponent;
        const char* first;  // "install", "summary", "device flow"
        bool transform;
        bool languageButton;
    };
    const Case cases[] = {
        {"FreshMachine", L"", false, "install", false, true},
        {"MainComponentMissing", L"", true, "install", false, true},
        {"RegistrationByScript", L"--reg-script=C:\\register.cmd", false, "summary", true, false},
        {"RegisterOnly", L"--register-only --reg-address=https://127.0.0.1:1", false, "device flow", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withoutMainComponent)
            InstallWithoutTheMainComponent();
        auto logic = MakeLogic(c.line);
        Wizard wizard(logic);
        VexaInstaller::WizardPage* first = nullptr;
        bool transform = false;
        bool languageButton = false;
        wizard.steps = {WaitForFirstPage(wizard), {"read the first page", [&] {
                                                       first = wizard.GetCurrentPage();
                                                       transform = logic->IsMstContextActive();
                                                       languageButton = LanguageButtonShown(wizard);
                                                   }}};
        if (std::string(c.first) == "device flow")
            wizard.steps.push_back(SkipRegistration());
        wizard.steps.push_back(Finish(wizard));
        EXPECT_EQ(wizard.RunScript(), 0) << wizard.failure;
        const std::string expected = c.first;
        VexaInstaller::WizardPage* page = wizard.GetDeviceFlowPage();
        if (expected == "install")
            page = wizard.GetInstallPage();
        else if (expected == "summary")
            page = wizard.GetSummaryPage();
        EXPECT_NE(page, nullptr);
        EXPECT_EQ(first, page);
        EXPECT_EQ(transform, c.transform);
        EXPECT_FALSE(wizard.WasShown(wizard.GetRepairPage()));
        EXPECT_FALSE(wizard.WasShown(wizard.GetUpdatePage()));
        // The transform's summary and the registration alone open without the
        // language choice.
        EXPECT_EQ(languageButton, c.languageButton);
        RemoveInstalledProducts();
    }
}

// The commands the bases leave: the registration's end (167, 168), the
// register link (169), the enhanced-security page's two buttons (185, 186),
// the transform (7); anything else is swallowed where it stands.
TEST_F(VexaWizardTest, TheCommandsOfTheRegistrationAndTheTransform)
{
    auto logic = MakeLogic(L"--reg-address=https://127.0.0.1:1");
    Wizard wizard(logic);
    struct Seen {
        std::string what;
        VexaInstaller::WizardPage* page;
        std::wstring result;
        bool transform;
    };
    std::vector<Seen> seen;
    const auto note = [&](const char* what) {
        return Step{what, [&wizard, &seen, &logic, what] {
                        const auto* completed = wizard.GetCompletedPage();
                        seen.push_back({what, wizard.GetCurrentPage(), completed->GetResultLabel()->GetText(),
                                        logic->IsMstContextActive()});
                    }};
    };
    wizard.steps = {
        WaitForFirstPage(wizard),
        Command(wizard, "a command nobody knows", 9999),
        note("swallowed"),
        Command(wizard, "transform", Commands::kGenerateMst),
        note("transform"),
        Command(wizard, "customize", Commands::kOpenSettingsSummary),
        note("customize"),
        Command(wizard, "registered", Commands::kRegistrationFinished),
        note("registered"),
        Command(wizard, "confirmed", Commands::kEnhancedSecurityConfirm),
        note("confirmed"),
        Command(wizard, "skipped", Commands::kEnhancedSecuritySkip),
        note("skipped"),
        Command(wizard, "registration failed", Commands::kRegistrationFailed),
        note("registration failed"),
        Command(wizard, "register only", Commands::kRegisterOnly),
        SkipRegistration(),
        note("register only"),
        Finish(wizard),
    };
    EXPECT_EQ(wizard.RunScript(), 0) << wizard.failure;
    auto* completed = wizard.GetCompletedPage();
    const std::vector<std::string> names = {"swallowed",  "transform", "customize",           "registered",
                                            "confirmed",  "skipped",   "registration failed", "register only"};
    ASSERT_EQ(seen.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(seen[i].what, names[i]);
    EXPECT_EQ(seen[0].page, wizard.GetInstallPage());
    EXPECT_EQ(seen[1].page, wizard.GetSummaryPage());
    EXPECT_TRUE(seen[1].transform);
    EXPECT_EQ(seen[2].page, wizard.GetSummaryPage());
    EXPECT_FALSE(seen[2].transform);
    // No agent core is being installed before the installation: no
    // enhanced-security page.
    EXPECT_EQ(seen[3].page, completed);
    EXPECT_EQ(seen[4].page, completed);
    EXPECT_EQ(seen[5].page, completed);
    EXPECT_EQ(seen[6].page, completed);
    EXPECT_EQ(seen[6].result, L"The installation was successful but the agent was not registered.");
    // The register link makes the run a registration of its own: given up,
    // it ends as "not registered".
    EXPECT_TRUE(wizard.WasShown(wizard.GetDeviceFlowPage()));
    EXPECT_EQ(completed->GetResult(), 7);
    EXPECT_EQ(seen[7].page, completed);
    EXPECT_EQ(seen[7].result, L"The agent was not registered.");
    EXPECT_FALSE(wizard.WasShown(wizard.GetEnhancedSecurityPage()));
}

// Install after a device-flow check that could not reach the cloud first
// shows that failure: CANCEL stays on the Install page, ADVANCED SETTINGS
// goes on to the settings. Closing the dialog (Alt+F4) chose nothing: the
// wizard stays on the Install page as with CANCEL. Enter on the Install
// page, as it is shown, installs as its button does.
TEST_F(VexaWizardTest, InstallAfterAFailedDeviceFlowCheckAsksFirst)
{
    enum class Answer { kCancel, kAdvancedSettings, kAltF4 };
    struct Case {
        const char* name;
        bool byEnter;  // Enter on the Install page instead of a click on its button
        Answer answer;
        bool staysOnInstall;
    };
    for (const Case& c : {Case{"cancel", false, Answer::kCancel, true},
                          Case{"advanced settings", false, Answer::kAdvancedSettings, false},
                          Case{"Alt+F4", false, Answer::kAltF4, true},
                          Case{"Enter, then advanced settings", true, Answer::kAdvancedSettings, false}}) {
        SCOPED_TRACE(c.name);
        Wizard wizard(MakeLogic(L"--registration=device-flow --reg-address=https://127.0.0.1:1"));
        auto dialogHandle = std::make_shared<HWND>(nullptr);
        std::wstring description;
        VexaInstaller::WizardPage* after = nullptr;
        const Step install =
            c.byEnter ? Step{"Enter", [] { dialog_test::Press(VK_RETURN); }} : Press(wizard, "install", Commands::kProceed);
        wizard.steps = {
            WaitFor(wizard, "the Install page", [&] { return wizard.GetInstallPage(); }),
            {"in front", [&wizard] { ::SetForegroundWindow(wizard.GetHandle()); },
             [&wizard] { return ::GetForegroundWindow() == wizard.GetHandle(); }},
            install,
            {"answer the dialog", nullptr,
             [&] {
                 if (*dialogHandle == nullptr) {
                     auto* dialog = device_flow_test::RunningDialog<VexaInstaller::DeviceFlowConnectionFailedDialog>();
                     if (dialog == nullptr)
                         return false;
                     *dialogHandle = dialog->GetHandle();
                     description = dialog->GetDescription();
                     ::SetForegroundWindow(*dialogHandle);
                     switch (c.answer) {
                     case Answer::kCancel:
                         frame_test::ClickWidget(*dialogHandle, dialog->GetCancelButton());
                         break;
                     case Answer::kAdvancedSettings:
                         frame_test::ClickWidget(*dialogHandle, dialog->GetAdvancedButton());
                         break;
                     case Answer::kAltF4:
                         if (::GetForegroundWindow() != *dialogHandle) {
                             *dialogHandle = nullptr;  // once it is in front
                             return false;
                         }
                         dialog_test::SendKeys({{VK_MENU, false}, {VK_F4, false}, {VK_F4, true}, {VK_MENU, true}});
                         break;
                     }
                     return false;
                 }
                 return !::IsWindow(*dialogHandle) || !::IsWindowVisible(*dialogHandle);
             }},
            {"read the page", [&] { after = wizard.GetCurrentPage(); }},
            Finish(wizard),
        };
        EXPECT_EQ(wizard.RunScript(), 0) << wizard.failure;
        EXPECT_FALSE(description.empty());
        if (c.staysOnInstall)
            EXPECT_EQ(after, wizard.GetInstallPage());
        else
            EXPECT_NE(after, wizard.GetInstallPage());
    }
}

// The language may be changed on the first page, the help page and the
// issues page only.
TEST_F(VexaWizardTest, TheLanguageButtonIsShownOnTheFirstAndHelpPagesOnly)
{
    {
        Wizard wizard(MakeLogic(L""));
        std::vector<std::pair<std::string, bool>> seen;
        const auto note = [&](const char* what) {
            return Step{what, [&, what] { seen.emplace_back(what, LanguageButtonShown(wizard)); }};
        };
        wizard.steps = {WaitForFirstPage(wizard),
                        note("install page"),
                        Command(wizard, "customize", Commands::kOpenSettingsSummary),
                        note("summary"),
                        Command(wizard, "back", Commands::kBack),
                        note("back on the install page"),
                        Finish(wizard)};
        EXPECT_EQ(wizard.RunScript(), 0) << wizard.failure;
        const std::vector<std::pair<std::string, bool>> expected = {
            {"install page", true}, {"summary", false}, {"back on the install page", false}};
        EXPECT_EQ(seen, expected);
    }
    {
        Wizard wizard(MakeLogic(L"--help"));
        bool shown = false;
        wizard.steps = {WaitFor(wizard, "the help page", [&] { return wizard.GetHelpPage(); }),
                        {"read", [&] { shown = LanguageButtonShown(wizard); }},
                        Finish(wizard)};
        EXPECT_EQ(wizard.RunScript(), 0) << wizard.failure;
        EXPECT_TRUE(shown);
    }
}

// The last page of a new installation: the device-flow page when the agent
// registers by device flow, the completed page otherwise; a restart-required
// ending of a device-flow installation keeps the address for after the
// restart, and one without registration keeps none.
TEST_F(VexaWizardTest, TheLastPageFollowsTheRegistrationMode)
{
    struct Case {
        const char* name;
        const wchar_t* line;
        bool restart;
        bool deviceFlowPage;
        bool pendingAddress;
    };
    const Case cases[] = {
        {"DeviceFlow", L"--registration=device-flow --reg-address=https://127.0.0.1:1", false, true, false},
        {"DeviceFlowRestart", L"--registration=device-flow --reg-address=https://127.0.0.1:1", true, false, true},
        {"Skipped", L"--registration=skip", false, false, false},
        {"SkippedRestart", L"--registration=skip", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto logic = MakeLogic(c.line);
        Wizard wizard(logic);
        VexaInstaller::WizardPage* last = nullptr;
        wizard.steps = {WaitForFirstPage(wizard),
                        {"the installation ends",
                         [&] {
                             auto registration = VexaInstaller::AsUlvoManagementImpl(logic->GetUlvoManagement());
                             registration->UpdateDeviceFlowRequired();
                             registration->UpdateAgentCoreInstalling();
                             if (c.restart)
                                 wizard.ShowRestartRequired();
                             else
                                 wizard.ShowFinalPage();
                         }}};
        if (c.deviceFlowPage)
            wizard.steps.push_back(SkipRegistration());
        std::wstring restartText;
        wizard.steps.push_back({"read the last page", [&] {
                                    last = wizard.GetCurrentPage();
                                    restartText = wizard.GetCompletedPage()->GetRestartText()->GetText();
                                }});
        wizard.steps.push_back(Finish(wizard));
        EXPECT_EQ(wizard.RunScript(), 0) << wizard.failure;
        EXPECT_EQ(wizard.WasShown(wizard.GetDeviceFlowPage()), c.deviceFlowPage);
        // A device flow given up ends on the completed page too.
        EXPECT_EQ(last, wizard.GetCompletedPage());
        EXPECT_EQ(wizard.GetCompletedPage()->GetRestartRow()->IsVisibleFlag(), c.restart);
        if (c.restart) {
            // With the address kept, the restart is also the registration's.
            EXPECT_EQ(restartText, c.pendingAddress ? L"A machine restart is required to register the agent and "
                                                      L"complete the installation."
                                                    : L"A machine restart is required to complete the installation.");
        }
    }
}

// The last page of a new installation that registers its agent core by
// credentials, as the machine's agent core answers: the enhanced-security
// page when the account is in enhanced security, whose Skip then leads to
// the completed page; the completed page when it is not, when the agent
// core is not registered, when its answer cannot be read, and when there is
// no agent core at all.
TEST_F(VexaWizardTest, TheLastPageAsksForTheEnhancedSecurityPasswordWhenTheAgentCoreSaysSo)
{
#ifndef _WIN32
    struct Case {
        const char* name;
        const char* answer;  // the agent core's switch as JSON; null: no agent core
        bool registered;
        bool enhancedSecurityPage;
    };
    const Case cases[] = {
        {"EnhancedSecurity", "true", true, true},
        {"NotEnhanced", "false", true, false},
        {"NotRegistered", "true", false, false},
        {"UnreadableAnswer", "\"yes\"", true, false},
        {"NoAgentCore", nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The agent core's peer serves the pipe of a machine of its own,
        // made the demonstration's (whose computer name its NTLM checks).
        std::unique_ptr<agentcore_test::LocalAgentCore> core;
        if (c.answer != nullptr) {
            core = std::make_unique<agentcore_test::LocalAgentCore>(true, "DEMO-SERVER");
            ASSERT_TRUE(core->Failure().empty()) << core->Failure();
            MakeDemoMachine(core->Machine());
            ASSERT_TRUE(core->Peer().SetEnhancedSecurity(c.answer)) << core->Peer().ControlFailure();
            if (c.registered)
                core->Register();
        }
        auto logic = MakeLogic(L"--reg-address=https://127.0.0.1:1");
        Wizard wizard(logic);
        bool agentCoreRegistration = false;
        VexaInstaller::WizardPage* last = nullptr;
        VexaInstaller::WizardPage* afterSkip = nullptr;
        wizard.steps = {WaitForFirstPage(wizard),
                        {"the installation ends",
                         [&] {
                             auto registration = VexaInstaller::AsUlvoManagementImpl(logic->GetUlvoManagement());
                             registration->UpdateDeviceFlowRequired();
                             agentCoreRegistration = registration->UpdateAgentCoreInstalling();
                             wizard.ShowFinalPage();
                         }},
                        {"read the last page", [&] { last = wizard.GetCurrentPage(); }}};
        if (c.enhancedSecurityPage)
            wizard.steps.insert(wizard.steps.end(),
                                {Press(wizard, "skip", Commands::kEnhancedSecuritySkip,
                                       [&] { return wizard.GetCurrentPage() != wizard.GetEnhancedSecurityPage(); }),
                                 {"read the page after skip", [&] { afterSkip = wizard.GetCurrentPage(); }}});
        wizard.steps.push_back(Finish(wizard));
        EXPECT_EQ(wizard.RunScript(), 0) << wizard.failure;
        // The agent core is installed and registered by credentials.
        EXPECT_TRUE(agentCoreRegistration);
        ASSERT_NE(wizard.GetEnhancedSecurityPage(), nullptr);
        const VexaInstaller::WizardPage* expected = wizard.GetCompletedPage();
        if (c.enhancedSecurityPage)
            expected = wizard.GetEnhancedSecurityPage();
        EXPECT_EQ(last, expected);
        EXPECT_EQ(wizard.WasShown(wizard.GetEnhancedSecurityPage()), c.enhancedSecurityPage);
        if (c.enhancedSecurityPage) {
            EXPECT_EQ(afterSkip, wizard.GetCompletedPage());
        }
        if (core) {
            // A registered agent core was asked; an unregistered one is not.
            EXPECT_EQ(core->Requests(kEnhancedSecuritySwitch).size(), c.registered ? 1u : 0u);
        }
    }
#endif
}

// A default installation through the whole wizard with presses only:
// Install, the pages the summary asks for, the progress page, the completed
// page and CLOSE; the product is on the machine and the wizard ends with 0.
// The registration is skipped on the command line, as the demonstration
// does (a new installation otherwise registers by credentials, with the
// cloud); every other setting of the release's defaults is valid, so no
// settings page is asked for.
TEST_F(VexaWizardTest, ADefaultInstallationRunsThroughTheWholeWizard)
{
    auto logic = MakeLogic(L"--registration=skip");
    Wizard wizard(logic);
    bool progressShown = false;
    std::wstring resultText;
    bool registrationNote = true;
    wizard.steps = {
        WaitFor(wizard, "the Install page", [&] { return wizard.GetInstallPage(); }),
        Press(wizard, "install", Commands::kProceed,
              [&] {
                  progressShown = progressShown || wizard.GetCurrentPage() == wizard.GetProgressPage();
                  const VexaInstaller::WizardPage* current = wizard.GetCurrentPage();
                  return current == wizard.GetCompletedPage() || current == wizard.GetErrorPage();
              }),
        {"read the completed page",
         [&] {
             resultText = wizard.GetCompletedPage()->GetResultLabel()->GetText();
             registrationNote = wizard.GetCompletedPage()->GetRegistrationNote()->IsVisibleFlag();
         }},
        Press(wizard, "close", Commands::kClose, [] { return false; }),
    };
    EXPECT_EQ(wizard.RunScript(), 0) << wizard.failure;
    EXPECT_TRUE(wizard.failure.empty()) << wizard.failure;
    EXPECT_TRUE(progressShown);
    EXPECT_FALSE(wizard.WasShown(wizard.GetSummaryPage()));
    EXPECT_FALSE(wizard.WasShown(wizard.GetRegistrationSettingsPage()));
    EXPECT_FALSE(wizard.WasShown(wizard.GetDeviceFlowPage()));
    EXPECT_FALSE(wizard.WasShown(wizard.GetLogonAccountPage()));
    EXPECT_EQ(wizard.GetCurrentPage(), wizard.GetCompletedPage());
    EXPECT_EQ(resultText, L"The application was successfully installed.");
    // The registration was skipped: the completed page does not promise the
    // workload in the web console.
    EXPECT_FALSE(registrationNote);
    EXPECT_TRUE(Installed());
    EXPECT_FALSE(wizard.IsBusy());
}

// The program itself, started without --quiet on the display, opens the
// wizard's window, found through the stand-in's window snapshots; closing
// it (Alt+F4) ends the run with 0, named in the log.
TEST(WizardProgram, WithoutQuietTheProgramOpensTheWizard)
{
#ifdef _WIN32
    GTEST_SKIP() << "the program's window is found through the stand-in's window snapshots, made by the Linux "
                    "program only";
#else
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        GTEST_SKIP() << "needs an X display (ctest runs this test under xvfb-run)";
    testsupport::ScopedMachine machine;
    testpeers::HttpPeer peer;
    ASSERT_TRUE(peer.Started()) << peer.Failure();
    demo_test::ServeRelease(peer, RELEASE_SERVED_DIR);
    demo_test::MakeDemoMachine(peer, kPassword, CODE_SIGNING_ROOT);
    const std::string snapshots = machine.Path("snapshots");
    fs::create_directories(snapshots);
    testsupport::XInput input;
    ASSERT_TRUE(input.Ok()) << input.Error();
    testsupport::StartedProgram program({VEXA_INSTALLER, "--log-dir=C:\\logs"},
                                        {{"WINSIM_DISPLAY_BACKEND", "x11"}, {"WINSIM_WINDOW_SNAPSHOTS", snapshots}});
    ASSERT_TRUE(program.Started());
    const std::string logPath = machine.Path("drive_c/logs/bootstrapper.log");
    // The frame: the product's name and the setup title.
    std::string error;
    const auto frame = testsupport::WaitForWindow(
        testsupport::SnapshotFolder(snapshots),
        testsupport::WindowQuery().Text("Quillora Agent for Hyper-V Setup").Class("#32770"), std::chrono::seconds(60),
        error);
    ASSERT_TRUE(frame.has_value()) << error << app_test::ReadHostFile(logPath);
    // The first page is chosen once the last check of the settings ended.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app_test::ReadHostFile(logPath).find("Operation 'CheckAntiTamperProtectionOperation' has ") ==
               std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Keys go to the window under the pointer (no window manager runs).
    input.MoveTo(frame->CentreX(), frame->CentreY());
    ASSERT_TRUE(input.Keys({XK_Alt_L, XK_F4}));
    const auto status = program.WaitExit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << app_test::ReadHostFile(logPath);
    EXPECT_EQ(*status, 0);
    const std::string log = app_test::ReadHostFile(logPath);
    EXPECT_NE(log.find("The installer exits with code 0 (0x00000000)."), std::string::npos) << log;
    EXPECT_EQ(log.find("not available"), std::string::npos) << log;
#endif
}

}  // namespace
