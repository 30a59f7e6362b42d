// The HTTP proxy page driven as a user drives it, against tinyproxy with
// Basic authentication on loopback: the check goes through the proxy to this
// machine, the batch's end comes back through the launcher's window while
// the test dispatches messages.
#include "pages/page_http_proxy_settings.h"

// Before windows.h: the loopback listener needs winsock2.h's declarations.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "domain/connection_check.h"
#include "folder_pages_test_util.h"
#include "proxy_settings_test_util.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/strings.h"
#include "logic/http_proxy_settings.h"
#include "logic/installation_option_checks.h"
#include "packages/debug_setting.h"
#include "testpeers/tinyproxy_peer.h"
#include "testpeers/loopback_listener.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"
#include "testsupport/test_display.h"
#include "widgets/checkable.h"
#include "widgets/edit_boxes.h"
#include "widgets/labels.h"
#include "wizard/page_infinite_progress.h"
#include "wizard/wizard_commands.h"

namespace {

using folder_pages_test::Wide;
namespace Commands = VexaInstaller::Commands;
using folder_pages_test::PageHost;
using proxy_settings_test::ProxyLogic;
using VexaInstaller::PageHttpProxySettings;

// The only credentials the guarded proxy lets through.
constexpr char kProxyUser[] = "proxyuser";
constexpr char kProxyPassword[] = "ProxyPass1";

#define SKIP_WITHOUT_TINYPROXY()                                 \
    do {                                                         \
        if (!testpeers::TinyproxyPeer::Available())              \
            GTEST_SKIP() << "tinyproxy is not installed";        \
    } while (false)

// What the settings hold, as the installation will read them.
struct Kept {
    std::wstring mode;
    std::wstring address;
    std::wstring login;
    std::wstring password;
    std::wstring internal;
    uint32_t error = 0;
    std::wstring errorText;
    bool operator==(const Kept&) const = default;
};

void PrintTo(const Kept& s, std::ostream* out)
{
    *out << "{" << Core::ConvertToUtf8(s.mode) << ", '" << Core::ConvertToUtf8(s.address) << "', '"
         << Core::ConvertToUtf8(s.login) << "', '" << Core::ConvertToUtf8(s.password) << "', "
         << Core::ConvertToUtf8(s.internal) << ", 0x" << std::hex << s.error << std::dec << " '"
         << Core::ConvertToUtf8(s.errorText) << "'}";
}

Kept Read(ProxyLogic& logic)
{
    const auto unit = logic.GetSpecification()->Find(L"httpProxy");
    const Common::Error error = logic.GetHttpProxySettings()->GetError();
    return {unit->GetProperty("settings.mode"),
            unit->GetProperty("settings.address"),
            unit->GetProperty("settings.login"),
            unit->GetProperty("settings.password"),
            unit->GetProperty("settings.useForInternalCommunications"),
            error.GetCode(),
            error.GetCode() != 0 ? error.GetDescription() : std::wstring()};
}

std::wstring AuthenticationText(const std::string& address)
{
    return L"The specified HTTP proxy server '" + Wide(address) +
           L"' requires authentication. Ensure that you have entered the correct credentials.";
}

class ProxyPage : public testsupport::MachineTest {
protected:
    ProxyPage()
    {
        // The cloud's host is this machine, so no test traffic leaves it.
        // The installer runs as a 32-bit process: its view of the key is the
        // redirected one.
        for (const char* key : {"SOFTWARE", "SOFTWARE\\WOW6432Node"})
            testsupport::AddRegistry(std::string("[HKEY_LOCAL_MACHINE\\") + key + "\\Varonel\\Installer\\Debug]\n" +
                                     "\"HttpProxyCheckHost\"=\"127.0.0.1\"\n");
        EXPECT_EQ(EnterpriseInstaller::ReadDebugSetting(VexaInstaller::kHttpProxyCheckHostDebugValue), L"127.0.0.1");
    }

    // The page shown as the wizard shows it.
    PageHttpProxySettings* ShowPage(const std::shared_ptr<ProxyLogic>& logic)
    {
        auto* page = new PageHttpProxySettings(&host_->host, logic);
        host_->handler = page;
        // The hint boxes also hear of focus and colour, as in the wizard.
        host_->host.controlCommands = [page](int code, int id, HWND) {
            const WPARAM wParam = MAKEWPARAM(id, code);
            if (code == EN_CHANGE)
                page->OnEditChanged(wParam);
            else if (code == EN_SETFOCUS)
                page->OnEditFocus(wParam);
            else if (code == EN_KILLFOCUS)
                page->OnEditBlur(wParam);
        };
        host_->host.controlColors = [page](HWND control, HDC dc) -> HBRUSH {
            page->OnEditColor(::GetDlgCtrlID(control), dc);
            return nullptr;
        };
        page->OnPageShowing();
        page->Show();
        host_->host.Pump();
        return page;
    }

    // The page shown again, as after going back to it.
    void ShowAgain(PageHttpProxySettings* page)
    {
        page->Hide();
        page->OnPageShowing();
        page->Show();
        host_->host.Pump();
    }

    bool Type(PageHttpProxySettings* page, int id, const std::wstring& text)
    {
        return host_->Type(page->GetBox(id), text);
    }

    // Done pressed, the check watched while it runs and waited for.
    void PressDoneAndWait(PageHttpProxySettings* page)
    {
        host_->Click(page->GetButton(Commands::kDone));
        ASSERT_TRUE(host_->PumpUntil([&] { return !page->IsChecking(); }));
        host_->host.Pump();
    }

    static bool DoneEnabled(const PageHttpProxySettings& page)
    {
        return page.GetButton(Commands::kDone)->IsEnabled();
    }

    testsupport::ScopedTestRegistry registry_;
    std::unique_ptr<PageHost> host_ = std::make_unique<PageHost>();
};

struct CheckCase {
    const char* name;
    const wchar_t* host;
    std::string port;  // "{port}": the proxy's port
    const wchar_t* login;
    const wchar_t* password;
    bool passes;
};

// What the user types reaches the proxy and the settings: host, port and
// login without the blanks around them, the password exactly as typed. A
// pass moves on with the proxy stored; a refusal brings the page back with
// the proxy's words and Done off until the user changes something, the
// checked proxy still in the settings and no error parked there. The
// password never reaches the log.
TEST_F(ProxyPage, DoneChecksTheTypedProxyAndStoresWhatWasChecked)
{
    SKIP_WITHOUT_SCREEN();
    SKIP_WITHOUT_TINYPROXY();
    testpeers::TinyproxyPeer proxy({.port = 0, .user = kProxyUser, .password = kProxyPassword});
    ASSERT_TRUE(proxy.Started()) << proxy.Diagnostics();
    const std::wstring port = std::to_wstring(proxy.Port());

    const CheckCase cases[] = {
        {"RightCredentials", L"127.0.0.1", "{port}", L"proxyuser", L"ProxyPass1", true},
        {"BlanksAroundHostPortAndLogin", L"  127.0.0.1 ", " {port}  ", L" proxyuser  ", L"ProxyPass1", true},
        {"NoCredentials", L"127.0.0.1", "{port}", L"", L"", false},
        // Trimmed, this password would pass: the proxy must get it as typed.
        {"PasswordWithBlanks", L"127.0.0.1", "{port}", L"proxyuser", L" ProxyPass1 ", false},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log(machine_, testsupport::LogDetail::DebugWithLevels);
        // A window of its own for each page.
        host_ = std::make_unique<PageHost>();
        // A proxy stored earlier, used for the product's own traffic too.
        auto logic = std::make_shared<ProxyLogic>(folder_pages_test::Properties{
            {"settings.mode", L"custom"},
            {"settings.address", L"192.0.2.1:3128"},
            {"settings.login", L"old"},
            {"settings.password", L"old secret"},
            {"settings.useForInternalCommunications", L"1"}});
        PageHttpProxySettings* page = ShowPage(logic);
        EXPECT_EQ(page->GetBox(PageHttpProxySettings::kHostBoxId)->GetText(), L"192.0.2.1");
        EXPECT_EQ(page->GetBox(PageHttpProxySettings::kPortBoxId)->GetText(), L"3128");
        EXPECT_EQ(page->GetBox(PageHttpProxySettings::kPasswordBoxId)->GetText(), L"old secret");

        std::wstring typedPort = Wide(c.port);
        typedPort.replace(typedPort.find(L"{port}"), 6, port);
        ASSERT_TRUE(Type(page, PageHttpProxySettings::kHostBoxId, c.host));
        ASSERT_TRUE(Type(page, PageHttpProxySettings::kPortBoxId, typedPort));
        ASSERT_TRUE(Type(page, PageHttpProxySettings::kLoginBoxId, c.login));
        ASSERT_TRUE(Type(page, PageHttpProxySettings::kPasswordBoxId, c.password));
        ASSERT_TRUE(DoneEnabled(*page));

        host_->Click(page->GetButton(Commands::kDone));
        // Checking: the progress page stands in, the proxy is in the settings.
        if (page->IsChecking()) {
            EXPECT_FALSE(page->IsVisibleFlag());
            EXPECT_TRUE(page->GetProgressPage()->IsVisibleFlag());
        }
        ASSERT_TRUE(host_->PumpUntil([&] { return !page->IsChecking(); }));
        host_->host.Pump();
        EXPECT_FALSE(page->GetProgressPage()->IsVisibleFlag());

        const Kept checked{L"custom", L"127.0.0.1:" + port, c.login[0] == 0 ? L"" : L"proxyuser", c.password, L"1",
                             0, L""};
        EXPECT_EQ(Read(*logic), checked);
        if (c.passes) {
            EXPECT_EQ(host_->Commands(), std::vector<int>{Commands::kSettingsStored});
            EXPECT_FALSE(page->GetErrorLabel()->IsVisibleFlag());
        } else {
            EXPECT_TRUE(host_->Commands().empty());
            EXPECT_TRUE(page->IsVisibleFlag());
            ASSERT_TRUE(page->GetErrorLabel()->IsVisibleFlag());
            EXPECT_EQ(page->GetErrorLabel()->GetText(), AuthenticationText(proxy.Address()));
            EXPECT_FALSE(DoneEnabled(*page));
            // Any change of a box lets the user try again.
            ASSERT_TRUE(Type(page, PageHttpProxySettings::kLoginBoxId, L"proxyuser2"));
            EXPECT_TRUE(DoneEnabled(*page));
        }
        for (const std::wstring& secret : {std::wstring(L"old secret"), std::wstring(c.password)}) {
            if (!secret.empty()) {
                EXPECT_FALSE(log.Contains(Core::ConvertToUtf8(secret))) << log.Text();
            }
        }
    }
}

struct PortCase {
    const wchar_t* typed;
    uint16_t port;  // 0: Done stays off
};

// Done takes only a host that is more than blanks and a port that is a
// decimal number from 1 to 65535 once the blanks around it are gone: a
// port of 65616 is refused rather than stored as 80. A Done that reaches
// the page anyway stores nothing and checks nothing.
TEST_F(ProxyPage, DoneTakesOnlyAHostAndAPortFrom1To65535)
{
    SKIP_WITHOUT_SCREEN();
    const PortCase cases[] = {
        {L"65616", 0}, {L"0", 0},     {L"abc", 0},     {L"", 0},         {L"   ", 0}, {L"8080x", 0},
        {L"-80", 0},   {L"+80", 0},   {L"8 080", 0},   {L" 8080 ", 8080}, {L"1", 1}, {L"65535", 65535},
    };
    auto logic = std::make_shared<ProxyLogic>(folder_pages_test::Properties{{"settings.mode", L"none"}});
    PageHttpProxySettings* page = ShowPage(logic);
    const Kept before = Read(*logic);
    host_->Click(page->GetUseProxyBox());
    ASSERT_TRUE(page->GetUseProxyBox()->IsChecked());
    ASSERT_TRUE(Type(page, PageHttpProxySettings::kHostBoxId, L"proxy.example.test"));
    for (const PortCase& c : cases) {
        SCOPED_TRACE(Core::ConvertToUtf8(c.typed));
        ASSERT_TRUE(Type(page, PageHttpProxySettings::kPortBoxId, c.typed));
        EXPECT_EQ(DoneEnabled(*page), c.port != 0);
        if (c.port != 0) {
            EXPECT_EQ(page->ReadProxyFromControls().port, c.port);
            continue;
        }
        EXPECT_TRUE(page->HandleCommand(Commands::kDone, 0));
        EXPECT_FALSE(page->IsChecking());
        EXPECT_EQ(Read(*logic), before);
    }
    // A host of blanks names no proxy.
    ASSERT_TRUE(Type(page, PageHttpProxySettings::kHostBoxId, L"   "));
    EXPECT_FALSE(DoneEnabled(*page));
    EXPECT_TRUE(host_->Commands().empty());
}

// The check box turns the boxes on and off; with it clear Done is on
// whatever the boxes hold, stores the proxy off and moves on without a
// connection. Shown again while the proxy is off, the page keeps the boxes'
// texts and disables them.
TEST_F(ProxyPage, WithTheProxyOffDoneStoresNoneAndTheBoxesKeepTheirTexts)
{
    SKIP_WITHOUT_SCREEN();
    auto logic = std::make_shared<ProxyLogic>(folder_pages_test::Properties{
        {"settings.mode", L"custom"}, {"settings.address", L"192.0.2.1:3128"}, {"settings.login", L"old"}});
    PageHttpProxySettings* page = ShowPage(logic);
    ASSERT_TRUE(page->GetUseProxyBox()->IsChecked());
    ASSERT_TRUE(Type(page, PageHttpProxySettings::kPortBoxId, L"99999"));
    EXPECT_FALSE(DoneEnabled(*page));

    host_->Click(page->GetUseProxyBox());
    EXPECT_FALSE(page->GetUseProxyBox()->IsChecked());
    for (int id : {PageHttpProxySettings::kHostBoxId, PageHttpProxySettings::kPortBoxId,
                   PageHttpProxySettings::kLoginBoxId, PageHttpProxySettings::kPasswordBoxId})
        EXPECT_FALSE(page->GetBox(id)->IsEnabled()) << id;
    EXPECT_TRUE(DoneEnabled(*page));
    host_->Click(page->GetUseProxyBox());
    EXPECT_TRUE(page->GetBox(PageHttpProxySettings::kHostBoxId)->IsEnabled());
    EXPECT_FALSE(DoneEnabled(*page));
    host_->Click(page->GetUseProxyBox());
    ASSERT_TRUE(DoneEnabled(*page));

    PressDoneAndWait(page);
    EXPECT_EQ(host_->Commands(), std::vector<int>{Commands::kSettingsStored});
    EXPECT_EQ(Read(*logic), (Kept{L"none", L":80", L"", L"", L"0", 0, L""}));

    ShowAgain(page);
    EXPECT_FALSE(page->GetUseProxyBox()->IsChecked());
    EXPECT_EQ(page->GetBox(PageHttpProxySettings::kHostBoxId)->GetText(), L"192.0.2.1");
    EXPECT_EQ(page->GetBox(PageHttpProxySettings::kPortBoxId)->GetText(), L"99999");
    EXPECT_FALSE(page->GetBox(PageHttpProxySettings::kHostBoxId)->IsEnabled());
    EXPECT_TRUE(DoneEnabled(*page));
}

// A failure stored by the unattended check greets the user with Done off.
// A Done that fails writes its proxy and clears that error; Back then puts
// the proxy, the flag and the error back as they were when the page was
// shown, and the wizard goes back.
TEST_F(ProxyPage, BackAfterAFailedCheckPutsTheSettingsAndTheirErrorBack)
{
    SKIP_WITHOUT_SCREEN();
    SKIP_WITHOUT_TINYPROXY();
    testpeers::TinyproxyPeer proxy({.port = 0, .user = kProxyUser, .password = kProxyPassword});
    ASSERT_TRUE(proxy.Started()) << proxy.Diagnostics();

    const std::wstring storedText = L"Failed to connect to HTTP proxy server '192.0.2.1:3128'.";
    auto logic = std::make_shared<ProxyLogic>(folder_pages_test::Properties{
        {"settings.mode", L"custom"},
        {"settings.address", L"192.0.2.1:3128"},
        {"settings.login", L"old"},
        {"settings.password", L" old secret "},
        {"settings.useForInternalCommunications", L"1"}});
    logic->GetHttpProxySettings()->SetError(
        Common::Error(COMMON_LOCATION, EnterpriseInstaller::kProxyConnectionFailed, storedText));
    const Kept shown = Read(*logic);

    PageHttpProxySettings* page = ShowPage(logic);
    ASSERT_TRUE(page->IsVisibleFlag());
    ASSERT_TRUE(page->GetErrorLabel()->IsVisibleFlag());
    EXPECT_EQ(page->GetErrorLabel()->GetText(), storedText);
    EXPECT_FALSE(DoneEnabled(*page));
    EXPECT_EQ(page->GetBox(PageHttpProxySettings::kPasswordBoxId)->GetText(), L" old secret ");

    ASSERT_TRUE(Type(page, PageHttpProxySettings::kHostBoxId, Wide(proxy.Host())));
    ASSERT_TRUE(Type(page, PageHttpProxySettings::kPortBoxId, std::to_wstring(proxy.Port())));
    ASSERT_TRUE(Type(page, PageHttpProxySettings::kLoginBoxId, L""));
    ASSERT_TRUE(DoneEnabled(*page));
    PressDoneAndWait(page);
    EXPECT_EQ(page->GetErrorLabel()->GetText(), AuthenticationText(proxy.Address()));
    EXPECT_EQ(Read(*logic), (Kept{L"custom", Wide(proxy.Address()), L"", L" old secret ", L"1", 0, L""}));

    host_->Click(page->GetButton(Commands::kBack));
    EXPECT_EQ(host_->Commands(), std::vector<int>{Commands::kBack});
    EXPECT_EQ(Read(*logic), shown);

    // Shown again, the page greets the user with the stored error once more.
    ShowAgain(page);
    EXPECT_EQ(page->GetErrorLabel()->GetText(), storedText);
    EXPECT_FALSE(DoneEnabled(*page));
}

// While the check runs the progress page stands in for this page, and a
// Back or a second Done that still reaches the page changes nothing: the
// settings hold the proxy being checked until the check ends. A proxy
// that takes the connection and closes it without a word has answered.
TEST_F(ProxyPage, WhileTheCheckRunsTheProgressPageStandsInAndNothingElseHappens)
{
    SKIP_WITHOUT_SCREEN();
    testpeers::LoopbackListener listener;
    std::atomic<bool> accepted{false};
    SOCKET connection = INVALID_SOCKET;
    std::thread acceptor([&] {
        connection = listener.Accept();
        accepted = true;
    });
    auto logic = std::make_shared<ProxyLogic>(folder_pages_test::Properties{
        {"settings.mode", L"custom"}, {"settings.address", L"192.0.2.1:3128"}, {"settings.password", L"old"}});
    PageHttpProxySettings* page = ShowPage(logic);
    EXPECT_EQ(page->GetProgressPage()->GetCaption()->GetText(), L"Checking HTTP proxy settings.");
    ASSERT_TRUE(Type(page, PageHttpProxySettings::kHostBoxId, L"127.0.0.1"));
    ASSERT_TRUE(Type(page, PageHttpProxySettings::kPortBoxId, std::to_wstring(listener.Port())));
    host_->Click(page->GetButton(Commands::kDone));
    const bool connected = host_->PumpUntil([&] { return accepted.load(); });
    if (!connected)
        listener.Knock();
    acceptor.join();
    ASSERT_TRUE(connected);

    const Kept checked{L"custom", L"127.0.0.1:" + std::to_wstring(listener.Port()), L"", L"old", L"0", 0, L""};
    ASSERT_TRUE(page->IsChecking());
    EXPECT_FALSE(page->IsVisibleFlag());
    EXPECT_TRUE(page->GetProgressPage()->IsVisibleFlag());
    EXPECT_TRUE(page->HandleCommand(Commands::kBack, 0));
    EXPECT_TRUE(page->HandleCommand(Commands::kDone, 0));
    EXPECT_EQ(Read(*logic), checked);

    ::closesocket(connection);
    ASSERT_TRUE(host_->PumpUntil([&] { return !page->IsChecking(); }));
    host_->host.Pump();
    EXPECT_FALSE(page->GetProgressPage()->IsVisibleFlag());
    EXPECT_EQ(host_->Commands(), std::vector<int>{Commands::kSettingsStored});
    EXPECT_EQ(Read(*logic), checked);
}

// An address stored with a port that is no port (from a command line, say)
// is shown as the error it is, not thrown at the wizard; Back without Done
// leaves it as it was.
TEST_F(ProxyPage, AStoredPortThatIsNoPortIsShownAsAnError)
{
    SKIP_WITHOUT_SCREEN();
    auto logic = std::make_shared<ProxyLogic>(folder_pages_test::Properties{
        {"settings.mode", L"custom"}, {"settings.address", L"proxy.example.test:65616"}});
    const Kept before = Read(*logic);
    PageHttpProxySettings* page = ShowPage(logic);
    ASSERT_TRUE(page->GetErrorLabel()->IsVisibleFlag());
    EXPECT_EQ(page->GetErrorLabel()->GetText(), L"The port '65616' of the HTTP proxy is not a number from 1 to 65535.");
    EXPECT_FALSE(DoneEnabled(*page));
    host_->Click(page->GetButton(Commands::kBack));
    EXPECT_EQ(host_->Commands(), std::vector<int>{Commands::kBack});
    EXPECT_EQ(Read(*logic), before);
}

}  // namespace
