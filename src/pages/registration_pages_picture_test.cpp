// The registration pages and their dialogs as the screen shows them, in the
// suite's brand and a provider's dark brand, compared with the reference
// picture of the screen's DPI (one run per DPI: the metrics are fixed per
// process): the device registration page waiting on a code from the
// loopback test cloud (also as a registration step), the dialog of a
// refused code request, the registration info dialog counting down and
// expired, the connection dialog folded and unfolded with the stored
// proxy, the registration settings page in its modes and after a failed
// check, and the enhanced-security page empty and rated by the agent core.
// Before anything that brings windows.h: they bring winsock2.h.
#include "net/curl_ssl_options.h"

#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "brand_test_util.h"
#include "device_flow_test_util.h"
#include "dialog_test_util.h"
#include "foundation/language_manager.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/resource_archive.h"
#include "logic/http_proxy_settings.h"
#include "net/proxy_settings.h"
#include "page_pictures_test_util.h"
#include "pages/device_flow_connection_failed_dialog.h"
#include "pages/page_device_flow_registration.h"
#include "pages/page_enhanced_security_mode.h"
#include "pages/page_registration_settings.h"
#include "pages/registration_info_dialog.h"
#include "registration_pages_test_util.h"
#include "testsupport/memory_archive.h"
#include "testsupport/test_display.h"
#include "testsupport/widget_host.h"
#include "widgets/image_cache.h"
#include "widgets/labels.h"
#include "wizard/branding.h"
#include "wizard/retry_connection_dialog.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

#ifndef _WIN32
#include "agentcore/zolk_connection.h"
#include "local_agent_core_test.h"
#endif

namespace {

using page_pictures_test::kPictures;
using page_pictures_test::Look;
using device_flow_test::RunScript;
using device_flow_test::Step;
namespace Style = VexaInstaller::Style;
namespace Commands = VexaInstaller::Commands;

// What a window shows in its client area now.
testsupport::Picture ClientPicture(HWND window)
{
    RECT client{};
    ::GetClientRect(window, &client);
    return dialog_test::Shown(window, client.right, client.bottom);
}

std::string Name(const char* state, const Look& look)
{
    return std::string(state) + "_" + look.name + "_" + std::to_string(testsupport::ScreenDpiX());
}

// The pointer is left in the screen's far corner, over no window of the
// pictures, so that nothing drawn after a test shows it hovered.
void MovePointerAway()
{
    registration_pages_test::SendMouse(
        0, POINT{::GetSystemMetrics(SM_CXSCREEN) - 1, ::GetSystemMetrics(SM_CYSCREEN) - 1});
    testsupport::PumpMessages(20);
}

// The brand's colours for the widgets while a test draws.
class BrandedPictures : public device_flow_test::CloudLogicTest, public ::testing::WithParamInterface<Look> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(testsupport::ScreenDpiX(), testsupport::RequestedDpi());
        device_flow_test::CloudLogicTest::SetUp();
        brand_ = brand_test::MakeBranding(GetParam().brandColor);
        VexaInstaller::PublishBrandColors(brand_->GetColors());
    }
    void TearDown() override
    {
        MovePointerAway();
        VexaInstaller::PublishBrandColors({});
        device_flow_test::CloudLogicTest::TearDown();
        WTLUtils::ImageCache::Release();
    }

    void ExpectMatches(const testsupport::Picture& picture, const char* state)
    {
        ASSERT_GT(picture.width, 0) << state << " was never drawn";
        EXPECT_TRUE(testsupport::MatchesReference(picture, kPictures, Name(state, GetParam())));
    }

    std::unique_ptr<VexaInstaller::Branding> brand_;
    std::string failure_;
};

// --- the device registration page and the dialog of a refused request ---

class DeviceFlowPictures : public BrandedPictures {
protected:
    // The page over `logic` in the wizard's stand-in while `steps` play;
    // `prepare` runs on the page before them.
    void Run(const std::shared_ptr<VexaInstaller::InstallerLogic>& logic, std::vector<Step> steps,
             const std::function<void(VexaInstaller::PageDeviceFlowRegistration&)>& prepare = nullptr)
    {
        device_flow_test::HostDialog wizard(Style::PageWidth, Style::WizardHeight);
        wizard.build = [&](device_flow_test::HostDialog& host) {
            page_ = new VexaInstaller::PageDeviceFlowRegistration(&host, logic, &host);
            if (prepare)
                prepare(*page_);
            host_ = &host;
        };
        const INT_PTR result = RunScript(wizard, device_flow_test::HostDialog::kTemplateId, std::move(steps),
                                         failure_, RECT{20, 20, 20, 20});
        EXPECT_EQ(result, device_flow_test::kScriptFinished) << "waited in vain: " << failure_;
        page_ = nullptr;
        host_ = nullptr;
    }

    // Shows the page, which asks the test cloud for its code; the picture
    // once the code is there and the page painted again.
    testsupport::Picture Waiting(const std::function<void(VexaInstaller::PageDeviceFlowRegistration&)>& prepare)
    {
        testsupport::Picture picture;
        std::string code;
        Run(Logic("flow-i30-pictures"),
            {{"show", [&] { page_->Show(); }, [&] { return !page_->GetDeviceData().user_code.empty(); }},
             {"look",
              [&] {
                  code = page_->GetDeviceData().user_code;
                  picture = ClientPicture(host_->GetHandle());
              }}},
            prepare);
        // The code came from the cloud, and the page waits on it.
        EXPECT_EQ(code.rfind("WDJB-", 0), 0u) << code;
        return picture;
    }

    VexaInstaller::PageDeviceFlowRegistration* page_ = nullptr;
    device_flow_test::HostDialog* host_ = nullptr;
};

TEST_P(DeviceFlowPictures, ThePageWaitingOnItsCode)
{
    SKIP_WITHOUT_SCREEN();
    ExpectMatches(Waiting(nullptr), "device_flow_waiting");
}

// As a registration step of the wizard: no title, the step's subtitle.
TEST_P(DeviceFlowPictures, ThePageAsARegistrationStep)
{
    SKIP_WITHOUT_SCREEN();
    std::wstring subtitle;
    const testsupport::Picture picture = Waiting([&](VexaInstaller::PageDeviceFlowRegistration& page) {
        page.SetRegistrationStepTitle();
        subtitle = page.GetSubtitleLabel()->GetText();
    });
    EXPECT_FALSE(subtitle.empty());
    ExpectMatches(picture, "device_flow_step");
}

// The cloud refuses the code request: the page's retry dialog names what the
// server said.
TEST_P(DeviceFlowPictures, TheDialogOfARefusedCodeRequest)
{
    SKIP_WITHOUT_SCREEN();
    testsupport::Picture picture;
    std::wstring message;
    HWND shown = nullptr;
    Run(Logic("flow-da400"),
        {{"show", [&] { page_->Show(); }},
         {"the dialog", nullptr,
          [&] {
              auto* dialog = device_flow_test::RunningDialog<VexaInstaller::RetryConnectionDialog>();
              if (dialog == nullptr)
                  return false;
              shown = dialog->GetHandle();
              return true;
          }},
         {"look",
          [&] {
              auto* dialog = device_flow_test::RunningDialog<VexaInstaller::RetryConnectionDialog>();
              ASSERT_NE(dialog, nullptr);
              message = dialog->GetShownMessage();
              picture = ClientPicture(dialog->GetHandle());
              device_flow_test::Click(*dialog, dialog->GetCancelButton());
          },
          [&] { return !::IsWindow(shown) || !::IsWindowVisible(shown); }}});
    EXPECT_EQ(message.rfind(L"Failed to register the agent: 'The scope is not known here'.", 0), 0u)
        << device_flow_test::Narrow(message);
    ExpectMatches(picture, "device_flow_refused");
}

INSTANTIATE_TEST_SUITE_P(Brands, DeviceFlowPictures, ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF1B1F24}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

// --- the registration info dialog ---

class RegistrationInfoPictures : public BrandedPictures {
protected:
    static int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

    // The dialog's picture taken on the tick at which its code label reads
    // `label` (the countdown moves each second).
    testsupport::Picture Shoot(VexaInstaller::RegistrationInfoDialog& dialog, const std::wstring& label)
    {
        testsupport::Picture picture;
        const INT_PTR result = RunScript(
            dialog, VexaInstaller::RegistrationInfoDialog::kTemplateId,
            {{"the label", nullptr,
              [&] {
                  if (dialog.GetCodeLabel()->GetText() != label)
                      return false;
                  // Drawn before the next tick can change the label.
                  picture = ClientPicture(dialog.GetHandle());
                  return true;
              }}},
            failure_, RECT{20, 20, 788, 532});
        EXPECT_EQ(result, device_flow_test::kScriptFinished) << "waited in vain for the label";
        return picture;
    }
};

TEST_P(RegistrationInfoPictures, TheCodeCountingDownAndExpired)
{
    SKIP_WITHOUT_SCREEN();
    {
        // 102 s from now: the label reads 00:01:40 about two seconds on.
        VexaInstaller::RegistrationInfoDialog dialog(device_flow_test::CodeData(102), Now());
        ExpectMatches(Shoot(dialog, L"Registration code (expires in 00:01:40):"), "registration_info_counting");
    }
    {
        VexaInstaller::RegistrationInfoDialog dialog(device_flow_test::CodeData(30), Now() - 120);
        ExpectMatches(Shoot(dialog, L"Registration code (expired):"), "registration_info_expired");
    }
}

INSTANTIATE_TEST_SUITE_P(Brands, RegistrationInfoPictures,
                         ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF1B1F24}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

// --- the dialog that checks the connection again ---

class ConnectionFailedPictures : public BrandedPictures {};

// Folded, then unfolded: the stored proxy fills the section and ticks its
// box.
TEST_P(ConnectionFailedPictures, FoldedAndUnfoldedWithTheStoredProxy)
{
    SKIP_WITHOUT_SCREEN();
    auto logic = Logic("ok");
    VexaInstaller::AsUlvoManagementImpl(logic->GetUlvoManagement())
        ->SetValidationError(Common::Error(
            COMMON_LOCATION, 0x627566,
            L"Cannot connect to server 'https://dc.example.test/bc' using port '443'. Please check your Internet "
            L"connection and ensure that the firewall is not blocking the specified port, and then try again."));
    Http::ProxyServer stored;
    stored.host = "proxy.example.test";
    stored.port = 3128;
    stored.login = "pelwyth";
    stored.password = "secret";
    logic->GetHttpProxySettings()->SetProxy(stored);

    VexaInstaller::DeviceFlowConnectionFailedDialog dialog(logic);
    testsupport::Picture folded;
    testsupport::Picture unfolded;
    RECT foldedRect{};
    RECT unfoldedRect{};
    const INT_PTR result = RunScript(
        dialog, VexaInstaller::DeviceFlowConnectionFailedDialog::kTemplateId,
        {{"folded",
          [&] {
              folded = ClientPicture(dialog.GetHandle());
              foldedRect = device_flow_test::WindowRect(dialog.GetHandle());
          }},
         {"unfold", [&] { device_flow_test::Click(dialog, dialog.GetLink(), 12); },
          [&] { return dialog.IsProxySectionShown(); }},
         {"painted", nullptr},
         {"unfolded",
          [&] {
              unfolded = ClientPicture(dialog.GetHandle());
              unfoldedRect = device_flow_test::WindowRect(dialog.GetHandle());
          }}},
        failure_, RECT{20, 300, 788, 812});
    EXPECT_EQ(result, device_flow_test::kScriptFinished) << "waited in vain: " << failure_;
    // The pictures are of the whole dialog, folded and grown by its section.
    EXPECT_EQ(folded.height, foldedRect.bottom - foldedRect.top);
    EXPECT_EQ(unfolded.height, folded.height + dialog.GetProxySectionHeight());
    EXPECT_TRUE(dialog.GetUseProxyCheckBox()->IsChecked());
    ExpectMatches(folded, "connection_failed_folded");
    ExpectMatches(unfolded, "connection_failed_unfolded");
}

INSTANTIATE_TEST_SUITE_P(Brands, ConnectionFailedPictures,
                         ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF1B1F24}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

// --- the connection dialog's buttons in each language ---

// The program's German catalogue (built from de.txt) current while it lives;
// the built-in English one again afterwards.
class GermanCatalogue {
public:
    GermanCatalogue()
    {
        std::ifstream in(PAGES_GERMAN_CATALOGUE, std::ios::binary);
        const std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(block.empty()) << PAGES_GERMAN_CATALOGUE;
        auto archive = std::make_shared<testsupport::MemoryArchive>();
        archive->entries["locales"] = "en,de";
        archive->entries[Common::kCatalogueEntryName] = {};
        archive->entries[std::string("de/") + Common::kCatalogueEntryName] = block;
        Common::SetResourceArchive(archive);
        Common::GetLanguageManager().SetLanguage("de");
    }
    ~GermanCatalogue()
    {
        Common::GetLanguageManager().SetLanguage("en");
        Common::SetResourceArchive(nullptr);
        Common::LoadMessageCatalogue();
    }
    GermanCatalogue(const GermanCatalogue&) = delete;
    GermanCatalogue& operator=(const GermanCatalogue&) = delete;
};

// RETRY, ADVANCED SETTINGS and CANCEL each show their whole text at the
// run's DPI, side by side inside the dialog's padding, in English and in
// German.
TEST(ConnectionFailedButtons, EachShowsItsWholeTextInsideTheDialog)
{
    SKIP_WITHOUT_SCREEN();
    for (const bool german : {false, true}) {
        SCOPED_TRACE(german ? "German" : "English");
        std::unique_ptr<GermanCatalogue> catalogue;
        if (german)
            catalogue = std::make_unique<GermanCatalogue>();
        ASSERT_EQ(Common::GetCatalogueLanguage(), german ? "de" : "en");
        VexaInstaller::DeviceFlowConnectionFailedDialog dialog(nullptr);
        std::string failure;
        int clientWidth = 0;
        const INT_PTR result = RunScript(dialog, VexaInstaller::DeviceFlowConnectionFailedDialog::kTemplateId,
                                         {{"shown", [&] {
                                               RECT client{};
                                               ::GetClientRect(dialog.GetHandle(), &client);
                                               clientWidth = client.right;
                                           }}},
                                         failure);
        ASSERT_EQ(result, device_flow_test::kScriptFinished) << "waited in vain: " << failure;
        EXPECT_EQ(clientWidth, dialog.GetDialogWidth());
        EXPECT_GE(dialog.GetDialogWidth(), Style::DialogMinWidth);
        WTLWidgets::Object* const buttons[] = {dialog.GetRetryButton(), dialog.GetAdvancedButton(),
                                               dialog.GetCancelButton()};
        EXPECT_EQ(dialog.GetAdvancedButton()->GetText(),
                  Common::GetMessageText(Msg::kConnectionFailedAdvanced));
        int left = Style::DialogPadding;
        for (WTLWidgets::Object* button : buttons) {
            const std::wstring text = button->GetText();
            SCOPED_TRACE(std::string(text.begin(), text.end()));
            EXPECT_GE(button->GetCurrentWidth(),
                      WTLWidgets::MeasureTextWidth(button->GetFont(), text) + 2 * Style::ButtonTextPadding);
            EXPECT_GE(button->GetX(), left);
            left = button->GetX() + button->GetCurrentWidth() + Style::MediumGap;
        }
        EXPECT_LE(left - Style::MediumGap, clientWidth - Style::DialogPadding);
    }
}

// --- the registration settings page ---

class RegistrationSettingsPictures : public BrandedPictures {
protected:
    struct Stored {
        const wchar_t* mode;
        const wchar_t* dcAddress;
        const wchar_t* login;
        const wchar_t* password;
        const wchar_t* refreshToken;
        const wchar_t* clientId;
    };

    // The page over the settings `stored`, in a host window as the wizard
    // shows it.
    void ShowPage(const Stored& stored)
    {
        logic_ = Logic("missing");
        auto unit = logic_->GetSpecification()->Get(L"registration");
        unit->SetProperty("settings.mode", stored.mode);
        unit->SetProperty("settings.dcAddress", stored.dcAddress);
        unit->SetProperty("settings.login", stored.login);
        unit->SetProperty("settings.password", stored.password);
        unit->SetProperty("settings.refreshToken", stored.refreshToken);
        unit->SetProperty("settings.clientId", stored.clientId);
        host_ = std::make_unique<testsupport::WidgetHost>(Style::PageWidth, Style::WizardHeight, 20, 20);
        page_ = new VexaInstaller::PageRegistrationSettings(host_.get(), logic_);
        registration_pages_test::RouteEditNotices(*host_, page_);
        page_->OnPageShowing();
        page_->Show();
        host_->Pump();
    }
    void TearDown() override
    {
        host_.reset();
        logic_.reset();
        BrandedPictures::TearDown();
    }

    std::shared_ptr<VexaInstaller::InstallerLogic> logic_;
    std::unique_ptr<testsupport::WidgetHost> host_;
    VexaInstaller::PageRegistrationSettings* page_ = nullptr;
};

TEST_P(RegistrationSettingsPictures, EachModeAsStored)
{
    using Page = VexaInstaller::PageRegistrationSettings;
    struct Case {
        const char* state;
        Stored stored;
        int checked;
        bool legacyNote;
    };
    const Case cases[] = {
        {"registration_console", {L"device-flow", L"https://dc.example.test", L"", L"", L"", L""},
         Page::kConsoleCommand, false},
        {"registration_credentials", {L"by-credentials", L"https://dc.example.test", L"pelwyth", L"secret", L"", L""},
         Page::kCredentialsCommand, false},
        {"registration_refresh_token",
         {L"by-refresh-token", L"https://dc.example.test", L"", L"", L"rt-0042", L"client-7"},
         Page::kRefreshTokenCommand, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ShowPage(c.stored);
        EXPECT_TRUE(page_->GetModeButton(c.checked)->IsChecked());
        EXPECT_EQ(page_->GetLegacyClientRow()->IsVisibleFlag(), c.legacyNote);
        EXPECT_EQ(page_->GetNetworkRow()->IsVisibleFlag(), !c.legacyNote);
        ExpectMatches(ClientPicture(host_->Window()), c.state);
        host_.reset();
    }
}

// Done runs the check against a registration server that cannot be
// reached on its port: the page stays with the failure in red under the
// modes.
TEST_P(RegistrationSettingsPictures, AFailedCheck)
{
    SKIP_WITHOUT_SCREEN();
    port_.Set(L"1");
    ShowPage({L"device-flow", L"https://localhost/cloud/missing", L"", L"", L"", L""});
    ASSERT_TRUE(registration_pages_test::ButtonEnabled(*page_, Commands::kDone));
    registration_pages_test::Click(*host_, page_->GetButton(Commands::kDone));
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return page_->GetErrorLabel()->IsVisibleFlag() && page_->IsVisibleFlag(); }, 30000));
    host_->Pump();
    EXPECT_EQ(page_->GetErrorLabel()->GetText().rfind(
                  L"Cannot connect to server 'https://localhost/cloud/missing/bc' using port '1'.", 0),
              0u);
    ExpectMatches(ClientPicture(host_->Window()), "registration_failed_check");
}

INSTANTIATE_TEST_SUITE_P(Brands, RegistrationSettingsPictures,
                         ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF1B1F24}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

// --- the enhanced-security page ---

class EnhancedSecurityPictures : public ::testing::TestWithParam<Look> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(testsupport::ScreenDpiX(), testsupport::RequestedDpi());
        auto brand = brand_test::MakeBranding(GetParam().brandColor);
        VexaInstaller::PublishBrandColors(brand->GetColors());
    }
    void TearDown() override
    {
        host_.reset();
        MovePointerAway();
        VexaInstaller::PublishBrandColors({});
        WTLUtils::ImageCache::Release();
    }

    void ShowPage()
    {
        auto logic = std::make_shared<VexaInstaller::InstallerLogic>();
        logic->SetBranding(brand_test::MakeBranding(GetParam().brandColor));
        host_ = std::make_unique<testsupport::WidgetHost>(Style::PageWidth, Style::WizardHeight, 20, 20);
        page_ = new VexaInstaller::PageEnhancedSecurityMode(host_.get(), logic);
        registration_pages_test::RouteEditNotices(*host_, page_);
        page_->OnPageShowing();
        page_->Show();
        host_->Pump();
    }
    bool Type(const std::wstring& text)
    {
        auto* box = page_->GetPasswordField()->GetEditBox();
        return registration_pages_test::TypeInto(*host_, box, box->GetControlWindow(), text) &&
               testsupport::PumpUntil([&] { return !page_->IsRating(); }, 20000);
    }
    void ExpectMatches(const char* state)
    {
        host_->Pump();
        EXPECT_TRUE(testsupport::MatchesReference(ClientPicture(host_->Window()), kPictures, Name(state, GetParam())));
    }

    std::unique_ptr<testsupport::WidgetHost> host_;
    VexaInstaller::PageEnhancedSecurityMode* page_ = nullptr;
};

TEST_P(EnhancedSecurityPictures, Empty)
{
    testsupport::ScopedMachine machine;
    ShowPage();
    EXPECT_FALSE(registration_pages_test::ButtonEnabled(*page_, Commands::kEnhancedSecurityConfirm));
    ExpectMatches("enhanced_security_empty");
}

TEST_P(EnhancedSecurityPictures, RatedByTheAgentCore)
{
#ifdef _WIN32
    GTEST_SKIP() << "the agent core's facade signs on as the logged-on user, whose password under Wine the peer "
                    "cannot know";
#else
    ZirnelClient::SetUnitName("");
    agentcore_test::LocalAgentCore core;
    ASSERT_TRUE(core.Failure().empty()) << core.Failure();
    ShowPage();
    struct Case {
        const char* state;
        const wchar_t* typed;
        int level;
    };
    const Case cases[] = {
        {"enhanced_security_satisfactory", L"Abcdefgh1", 1},
        {"enhanced_security_strong", L"Str0ng!Passw0rd", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ASSERT_TRUE(Type(c.typed));
        EXPECT_EQ(page_->GetStrengthLevel(), c.level);
        EXPECT_TRUE(registration_pages_test::ButtonEnabled(*page_, Commands::kEnhancedSecurityConfirm));
        ExpectMatches(c.state);
    }
    host_.reset();
#endif
}

INSTANTIATE_TEST_SUITE_P(Brands, EnhancedSecurityPictures,
                         ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF1B1F24}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

}  // namespace
