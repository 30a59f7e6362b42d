// The retry dialog as the user meets it: asked for by a worker through the
// test wizard, driven with clicks and keys, filled from the proxy settings
// of a fresh machine, and leaving the product's proxy settings behind.
#include "wizard/retry_connection_dialog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dialog_test_util.h"
#include "download_test_util.h"
#include "retry_dialog_test_util.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/strings.h"
#include "net/proxy_settings.h"
#include "packages/installation_files_error_codes.h"
#include "packages/web_installation_files.h"
#include "system/registry_tools.h"
#include "testsupport/environment.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"
#include "testsupport/screen_placement.h"
#include "testsupport/test_display.h"
#include "testpeers/http_peer.h"
#include "testpeers/http_peer_fixture.h"
#include "testpeers/tinyproxy_peer.h"
#include "wizard/dialog_request.h"
#include "wizard/wizard_style.h"

namespace {

using dialog_test::Press;
using dialog_test::ScriptedDialog;
using dialog_test::SendKeys;
using dialog_test::SendMouse;
using dialog_test::TestWizard;
using dialog_test::kFinished;
using VexaInstaller::RetryConnectionDialog;
using retry_test::Click;
using retry_test::ClickCheckBox;
using retry_test::ClickLink;
using retry_test::RunningRetryDialog;
using retry_test::WindowRect;
using testsupport::ScopedEnvironment;
using Step = ScriptedDialog::Step;
namespace Style = VexaInstaller::Style;

const auto* const kGdiplus = ::testing::AddGlobalTestEnvironment(new testsupport::GdiplusEnvironment);

constexpr const wchar_t* kProductKey = L"Software\\Varonel\\Global\\HttpProxy";

// Types `text` into a box as an edit control gets it: focused, then its text
// replaced.
void Type(RetryConnectionDialog& dialog, WORD id, const std::wstring& text)
{
    HWND control = ::GetDlgItem(dialog.GetHandle(), id);
    ::SetFocus(control);
    ::SetWindowTextW(control, text.c_str());
}

std::wstring BoxText(RetryConnectionDialog& dialog, WORD id)
{
    return dialog.GetBox(id)->GetText();
}

// The four boxes' texts: address, port, login, password.
std::vector<std::wstring> FieldTexts(RetryConnectionDialog& dialog)
{
    std::vector<std::wstring> texts;
    for (WORD id : {VexaInstaller::kProxyAddressBoxId, VexaInstaller::kProxyPortBoxId, VexaInstaller::kProxyLoginBoxId,
                    VexaInstaller::kProxyPasswordBoxId})
        texts.push_back(BoxText(dialog, id));
    return texts;
}

bool BoxEnabled(RetryConnectionDialog& dialog, WORD id)
{
    return ::IsWindowEnabled(::GetDlgItem(dialog.GetHandle(), id)) != FALSE;
}

// What the product's proxy key holds; nothing when the key is absent.
struct Stored {
    uint32_t enabled = 0;
    std::wstring host;
    uint32_t port = 0;
    std::wstring login;
    std::wstring password;
    bool operator==(const Stored&) const = default;
};

std::optional<Stored> ReadStored()
{
    bool exists = false;
    if (Common::RegistryKeyExists(HKEY_LOCAL_MACHINE, kProductKey, exists) || !exists)
        return std::nullopt;
    Stored stored;
    Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kProductKey, L"Enabled", stored.enabled, false);
    Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kProductKey, L"Host", stored.host, false);
    Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kProductKey, L"Port", stored.port, false);
    Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kProductKey, L"Login", stored.login, false);
    Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kProductKey, L"Password", stored.password, false);
    return stored;
}

std::ostream& operator<<(std::ostream& out, const Stored& stored)
{
    return out << stored.enabled << " " << Core::ConvertToUtf8(stored.host) << ":" << stored.port << " "
               << Core::ConvertToUtf8(stored.login) << "/" << Core::ConvertToUtf8(stored.password);
}

// A fresh machine and registry without proxy variables, and the test
// wizard standing in for the frame. `Run` asks for the retry dialog from a
// worker, as a download does, and plays `steps` on it.
class RetryDialogTest : public testsupport::MachineTest {
protected:
    // Plays the steps on the running dialog; the dialog's answer (-1 when
    // the worker never got one).
    INT_PTR Run(std::vector<std::function<Step(RetryConnectionDialog&)>> steps,
                const std::wstring& title = L"Installation files are not available")
    {
        INT_PTR answer = -1;
        RunWorker(std::move(steps), [&answer, title](HWND wizard) {
            answer = VexaInstaller::RequestDialog(wizard, VexaInstaller::kRetryDialogRequest, [&] {
                return std::make_shared<RetryConnectionDialog>(nullptr, title, L"The server cannot be reached.",
                                                               L"CANCEL");
            });
        });
        return answer;
    }

    // Runs `work` on a worker while the test wizard plays `steps`, each on
    // the retry dialog running when the step starts (it waits for one).
    void RunWorker(std::vector<std::function<Step(RetryConnectionDialog&)>> steps, std::function<void(HWND)> work)
    {
        TestWizard wizard;
        wizard.place = POINT{200, 150};
        std::atomic<bool> finished{false};
        std::thread worker;
        wizard.steps.push_back({"the worker starts", [&] {
                                    if (wizardOnDesktop_)
                                        PlaceOnTheDesktop(wizard.GetHandle());
                                    wizardRect_ = WindowRect(wizard.GetHandle());
                                    HWND window = wizard.GetHandle();
                                    worker = std::thread([&, window] {
                                        work(window);
                                        finished = true;
                                    });
                                }});
        for (auto& make : steps) {
            auto holder = std::make_shared<std::optional<Step>>();
            auto started = std::make_shared<DWORD>(0);
            // The step is made once a retry dialog runs, and acts then. A step
            // that waits too long ends the retry dialog before the wizard's
            // own time runs out: the wizard cannot end while a dialog runs
            // nested in it.
            wizard.steps.push_back({"a step on the retry dialog", nullptr, [holder, make, started] {
                                        if (*started == 0)
                                            *started = ::GetTickCount();
                                        if (::GetTickCount() - *started > 8000) {
                                            if (RetryConnectionDialog* dialog = RunningRetryDialog())
                                                ::EndDialog(dialog->GetHandle(), -1);
                                            ADD_FAILURE() << "a step on the retry dialog waited in vain: "
                                                          << (*holder ? (*holder)->what : "no dialog");
                                            return true;
                                        }
                                        if (!*holder) {
                                            RetryConnectionDialog* dialog = RunningRetryDialog();
                                            if (dialog == nullptr)
                                                return false;
                                            if (::GetForegroundWindow() != dialog->GetHandle()) {
                                                ::SetForegroundWindow(dialog->GetHandle());
                                                return false;
                                            }
                                            holder->emplace(make(*dialog));
                                            if ((*holder)->act)
                                                (*holder)->act();
                                        }
                                        return !(*holder)->done || (*holder)->done();
                                    }});
        }
        wizard.steps.push_back({"the worker ends", nullptr, [&] { return finished.load(); }});
        const INT_PTR ended = wizard.DoModal();
        if (!finished) {
            // End whatever still runs so that the worker returns.
            while (RetryConnectionDialog* dialog = RunningRetryDialog()) {
                ::EndDialog(dialog->GetHandle(), -1);
                MSG message;
                while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                    ::DispatchMessageW(&message);
            }
        }
        if (worker.joinable())
            worker.join();
        EXPECT_EQ(ended, kFinished) << wizard.failure;
    }

    // A machine and registry of the case's own, for tests of several cases.
    void FreshMachine()
    {
        registry_.reset();
        caseMachine_.reset();
        caseMachine_.emplace();
        registry_.emplace();
    }

    // The wizard frame's place: centred on the desktop at the wizard's size.
    static void PlaceOnTheDesktop(HWND wizard)
    {
        RECT desktop{};
        ::GetWindowRect(::GetDesktopWindow(), &desktop);
        ::SetWindowPos(wizard, nullptr, (desktop.left + desktop.right - Style::WizardWidth) / 2,
                       (desktop.top + desktop.bottom - Style::WizardHeight) / 2, Style::WizardWidth,
                       Style::WizardHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    bool wizardOnDesktop_ = false;
    RECT wizardRect_{};
    std::optional<testsupport::ScopedMachine> caseMachine_;
    std::optional<testsupport::ScopedTestRegistry> registry_{std::in_place};
    ScopedEnvironment https_{"https_proxy", nullptr};
    ScopedEnvironment http_{"http_proxy", nullptr};
};

// A click on a button that ends the dialog; done once its window is gone.
std::function<Step(RetryConnectionDialog&)> Answer(const char* what,
                                                   std::function<WTLWidgets::Object*(RetryConnectionDialog&)> button)
{
    return [what, button](RetryConnectionDialog& dialog) {
        auto window = std::make_shared<HWND>(dialog.GetHandle());
        return Step{what, [&dialog, button] { Click(dialog, button(dialog)); },
                    [window] { return !::IsWindow(*window) || !::IsWindowVisible(*window); }};
    };
}

WTLWidgets::Object* RetryButton(RetryConnectionDialog& dialog)
{
    return dialog.GetRetryButton();
}

WTLWidgets::Object* CancelButton(RetryConnectionDialog& dialog)
{
    return dialog.GetCancelButton();
}

// A step that acts and is done at once.
std::function<Step(RetryConnectionDialog&)> Act(const char* what, std::function<void(RetryConnectionDialog&)> act)
{
    return [what, act](RetryConnectionDialog& dialog) {
        return Step{what, [act, &dialog] { act(dialog); }};
    };
}

// A step that acts and waits for its effect.
std::function<Step(RetryConnectionDialog&)> ActUntil(const char* what, std::function<void(RetryConnectionDialog&)> act,
                                                     std::function<bool(RetryConnectionDialog&)> done)
{
    return [what, act, done](RetryConnectionDialog& dialog) {
        return Step{what, [act, &dialog] { act(dialog); }, [done, &dialog] { return done(dialog); }};
    };
}

// The last step: a click whose effect ends the dialog.
std::function<Step(RetryConnectionDialog&)> Finally(const char* what, std::function<void(RetryConnectionDialog&)> act)
{
    return Act(what, std::move(act));
}

auto UnfoldStep()
{
    return ActUntil("unfold", ClickLink, [](RetryConnectionDialog& d) { return d.IsProxyBlockShown(); });
}

TEST(ProxyPortText, OnlyANumberFromOneTo65535IsAPort)
{
    const struct {
        const wchar_t* text;
        std::optional<uint16_t> port;
    } cases[] = {
        {L"8080", 8080},       {L"1", 1},           {L"65535", 65535},      {L"00080", 80},
        {L"0", std::nullopt},  {L"65536", std::nullopt}, {L"70000", std::nullopt}, {L"123456", std::nullopt},
        {L"80abc", std::nullopt}, {L"abc", std::nullopt}, {L"", std::nullopt},     {L" 80", std::nullopt},
        {L"-80", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Core::ConvertToUtf8(c.text));
        EXPECT_EQ(VexaInstaller::ParseProxyPort(c.text), c.port);
    }
}

TEST_F(RetryDialogTest, TheFieldsShowTheEffectiveProxy)
{
    SKIP_WITHOUT_SCREEN();
    struct Case {
        const char* name;
        const char* registry;
        const char* environment;  // http_proxy
        bool checked;
        const wchar_t* host;
        const wchar_t* port;
        const wchar_t* login;
        const wchar_t* password;
    };
    const Case cases[] = {
        {"no proxy anywhere", "", nullptr, false, L"", L"", L"", L""},
        {"the user's Internet settings",
         "[HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n\"ProxyEnable\"=dword:00000001\n"
         "\"ProxyServer\"=\"http=127.0.0.1:8888;https=127.0.0.1:3128\"\n",
         nullptr, true, L"127.0.0.1", L"3128", L"", L""},
        {"the environment with credentials", "", "http://ann:s3cret@proxy.lan:8080/", true, L"proxy.lan", L"8080",
         L"ann", L"s3cret"},
        {"the product's own settings over the system's",
         "[HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n\"ProxyEnable\"=dword:00000001\n"
         "\"ProxyServer\"=\"127.0.0.1:3128\"\n"
         "[HKLM\\Software\\Varonel\\Global\\HttpProxy]\n\"Enabled\"=dword:00000001\n\"Host\"=\"corp.proxy\"\n"
         "\"Port\"=dword:00000050\n\"Login\"=\"svc\"\n\"Password\"=\"pw\"\n",
         nullptr, true, L"corp.proxy", L"80", L"svc", L"pw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshMachine();
        if (*c.registry != '\0')
            testsupport::AddRegistry(c.registry);
        ScopedEnvironment environment("http_proxy", c.environment);
        bool checked = !c.checked;
        std::vector<std::wstring> texts;
        std::vector<bool> enabled;
        const INT_PTR answer = Run({UnfoldStep(),
                                    Act("look",
                                        [&](RetryConnectionDialog& d) {
                                            checked = d.GetUseProxyCheckBox()->IsChecked();
                                            texts = FieldTexts(d);
                                            for (WORD id : {VexaInstaller::kProxyAddressBoxId,
                                                            VexaInstaller::kProxyPortBoxId,
                                                            VexaInstaller::kProxyLoginBoxId,
                                                            VexaInstaller::kProxyPasswordBoxId})
                                                enabled.push_back(BoxEnabled(d, id));
                                        }),
                                    Finally("cancel", [](RetryConnectionDialog& d) { Click(d, d.GetCancelButton()); })});
        EXPECT_EQ(answer, VexaInstaller::kRetryConnectionCancel);
        EXPECT_EQ(checked, c.checked);
        EXPECT_EQ(texts, (std::vector<std::wstring>{c.host, c.port, c.login, c.password}));
        EXPECT_EQ(enabled, std::vector<bool>(4, c.checked));
        // Cancel leaves the product's settings as they were.
        EXPECT_EQ(ReadStored().has_value(), std::string(c.registry).find("HKLM") != std::string::npos);
    }
}

TEST_F(RetryDialogTest, RetryStoresWhatTheUserChangedOrDeletesAClearedProxy)
{
    SKIP_WITHOUT_SCREEN();
    const char* const kStoredBefore =
        "[HKLM\\Software\\Varonel\\Global\\HttpProxy]\n\"Enabled\"=dword:00000000\n\"Host\"=\"old.proxy\"\n"
        "\"Port\"=dword:00000050\n\"Password\"=\"old\"\n";
    const char* const kSystemProxy = "http://ann:s3cret@127.0.0.1:3128";
    struct Case {
        const char* name;
        const char* registry;
        const char* environment;
        std::vector<std::function<Step(RetryConnectionDialog&)>> actions;
        std::optional<Stored> expected;
    };
    const Case cases[] = {
        // Never unfolded: the cleared box still deletes what was stored.
        {"no proxy, never unfolded", kStoredBefore, nullptr, {}, std::nullopt},
        // Only shown, never changed: the system's proxy and its password
        // stay where they are.
        {"a system proxy only shown", "", kSystemProxy, {UnfoldStep()}, std::nullopt},
        {"a system proxy with another login", "", kSystemProxy,
         {UnfoldStep(), Act("login", [](RetryConnectionDialog& d) { Type(d, VexaInstaller::kProxyLoginBoxId, L"bob"); })},
         Stored{1, L"127.0.0.1", 3128, L"bob", L"s3cret"}},
        {"a proxy entered by the user", kStoredBefore, nullptr,
         {UnfoldStep(),
          ActUntil("check", ClickCheckBox, [](RetryConnectionDialog& d) { return d.GetUseProxyCheckBox()->IsChecked(); }),
          Act("fields",
              [](RetryConnectionDialog& d) {
                  Type(d, VexaInstaller::kProxyAddressBoxId, L"proxy.lan");
                  Type(d, VexaInstaller::kProxyPortBoxId, L"8080");
                  Type(d, VexaInstaller::kProxyPasswordBoxId, L"pw");
              })},
         Stored{1, L"proxy.lan", 8080, L"", L"pw"}},
        {"a shown proxy cleared by the user", kStoredBefore, kSystemProxy,
         {UnfoldStep(),
          ActUntil("clear", ClickCheckBox,
                   [](RetryConnectionDialog& d) { return !d.GetUseProxyCheckBox()->IsChecked(); })},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshMachine();
        if (*c.registry != '\0')
            testsupport::AddRegistry(c.registry);
        ScopedEnvironment environment("http_proxy", c.environment);
        auto steps = c.actions;
        steps.push_back(Finally("retry", [](RetryConnectionDialog& d) { Click(d, d.GetRetryButton()); }));
        EXPECT_EQ(Run(steps), VexaInstaller::kRetryConnectionRetry);
        EXPECT_EQ(ReadStored(), c.expected);
    }
}

TEST_F(RetryDialogTest, APortThatIsNotOneTo65535KeepsTheDialogOpenInTheErrorColour)
{
    SKIP_WITHOUT_SCREEN();
    if (testsupport::kRealWindows)
        GTEST_SKIP() << "under the real user32 the scripted presses of RETRY, one per bad port, do not each reach "
                        "the dialog as a press (the pauses between them leave the script waiting); the port rules "
                        "are checked there by ProxyPortText";
    std::vector<std::function<Step(RetryConnectionDialog&)>> steps = {
        UnfoldStep(),
        ActUntil("check", ClickCheckBox, [](RetryConnectionDialog& d) { return d.GetUseProxyCheckBox()->IsChecked(); }),
        Act("host", [](RetryConnectionDialog& d) { Type(d, VexaInstaller::kProxyAddressBoxId, L"proxy.lan"); })};
    std::vector<std::string> refusedShown;
    std::vector<COLORREF> colours;
    const COLORREF error = RGB((Style::ErrorTextColor >> 16) & 0xFF, (Style::ErrorTextColor >> 8) & 0xFF,
                               Style::ErrorTextColor & 0xFF);
    for (const wchar_t* port : {L"70000", L"65536", L"0", L"80abc", L"abc", L""}) {
        const std::string name = Core::ConvertToUtf8(port);
        // A second click on RETRY within the double-click time (500 ms by
        // default) would be a double click, not a press.
        auto pauseFrom = std::make_shared<DWORD>(0);
        steps.push_back(ActUntil(
            "pause", [pauseFrom](RetryConnectionDialog&) { *pauseFrom = ::GetTickCount(); },
            [pauseFrom](RetryConnectionDialog&) { return ::GetTickCount() - *pauseFrom > 800; }));
        steps.push_back(ActUntil(
            "a bad port",
            [port](RetryConnectionDialog& d) {
                Type(d, VexaInstaller::kProxyPortBoxId, port);
                Click(d, d.GetRetryButton());
            },
            [](RetryConnectionDialog& d) { return d.IsPortRefused(); }));
        steps.push_back(Act("look", [&, name](RetryConnectionDialog& d) {
            if (::IsWindowVisible(d.GetHandle()))
                refusedShown.push_back(name);
            HWND control = ::GetDlgItem(d.GetHandle(), VexaInstaller::kProxyPortBoxId);
            HDC dc = ::GetDC(control);
            ::SendMessageW(d.GetHandle(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                           reinterpret_cast<LPARAM>(control));
            colours.push_back(::GetTextColor(dc));
            ::ReleaseDC(control, dc);
            // Nothing was stored while the dialog stays.
            if (ReadStored())
                refusedShown.push_back("stored");
        }));
    }
    bool refusalTakenBack = false;
    steps.push_back(Act("a good port", [&](RetryConnectionDialog& d) {
        Type(d, VexaInstaller::kProxyPortBoxId, L"3128");
        refusalTakenBack = !d.IsPortRefused();
    }));
    steps.push_back(Finally("retry", [](RetryConnectionDialog& d) { Click(d, d.GetRetryButton()); }));
    EXPECT_EQ(Run(steps), VexaInstaller::kRetryConnectionRetry);
    EXPECT_EQ(refusedShown, (std::vector<std::string>{"70000", "65536", "0", "80abc", "abc", ""}));
    EXPECT_EQ(colours, std::vector<COLORREF>(6, error));
    EXPECT_TRUE(refusalTakenBack);
    EXPECT_EQ(ReadStored(), (Stored{1, L"proxy.lan", 3128, L"", L""}));
}

TEST_F(RetryDialogTest, UnfoldingAndFoldingKeepTheCentreAndGiveBackSizeAndPlace)
{
    SKIP_WITHOUT_SCREEN();
    for (const wchar_t* title : {L"Installation files are not available",
                                 L"A title far too long for the narrowest dialog the wizard shows its users"}) {
        SCOPED_TRACE(Core::ConvertToUtf8(title));
        RECT folded{};
        RECT unfolded{};
        RECT refolded{};
        int blockHeight = 0;
        int collapsed = 0;
        std::wstring hideText;
        std::wstring showText;
        bool boxesShown = false;
        bool boxesHiddenAgain = false;
        const INT_PTR answer = Run(
            {Act("folded",
                 [&](RetryConnectionDialog& d) {
                     folded = WindowRect(d.GetHandle());
                     blockHeight = d.GetProxyBlockHeight();
                     collapsed = d.GetCollapsedHeight();
                 }),
             ActUntil("unfold", ClickLink, [](RetryConnectionDialog& d) { return d.IsProxyBlockShown(); }),
             Act("unfolded",
                 [&](RetryConnectionDialog& d) {
                     unfolded = WindowRect(d.GetHandle());
                     hideText = d.GetLink()->GetText();
                     boxesShown = ::IsWindowVisible(::GetDlgItem(d.GetHandle(), VexaInstaller::kProxyPortBoxId));
                 }),
             ActUntil("fold", ClickLink, [](RetryConnectionDialog& d) { return !d.IsProxyBlockShown(); }),
             Act("refolded",
                 [&](RetryConnectionDialog& d) {
                     refolded = WindowRect(d.GetHandle());
                     showText = d.GetLink()->GetText();
                     boxesHiddenAgain = !::IsWindowVisible(::GetDlgItem(d.GetHandle(), VexaInstaller::kProxyPortBoxId));
                 }),
             Finally("close", [](RetryConnectionDialog& d) { ::PostMessageW(d.GetHandle(), WM_CLOSE, 0, 0); })},
            title);
        EXPECT_EQ(answer, 0);
        const RECT owner = wizardRect_;
        const int width = folded.right - folded.left;
        EXPECT_GE(width, Style::DialogMinWidth);
        if (std::wstring(title).size() > 60) {
            EXPECT_GT(width, Style::DialogMinWidth);
        }
        // Centred on the wizard, folded.
        EXPECT_EQ(folded.left, (owner.left + owner.right - width) / 2);
        EXPECT_EQ(folded.top, (owner.top + owner.bottom - collapsed) / 2);
        EXPECT_EQ(folded.bottom - folded.top, collapsed);
        // Unfolded about the centre by the block's height.
        EXPECT_GT(blockHeight, 4 * Style::EditBoxHeight);
        EXPECT_EQ(unfolded.left, folded.left);
        EXPECT_EQ(unfolded.right, folded.right);
        EXPECT_EQ(unfolded.bottom - unfolded.top, collapsed + blockHeight);
        EXPECT_EQ(unfolded.top, folded.top - blockHeight / 2);
        EXPECT_TRUE(boxesShown);
        EXPECT_EQ(hideText, L"Hide proxy settings");
        // Folded again: exactly where and how large it was.
        EXPECT_EQ(refolded.left, folded.left);
        EXPECT_EQ(refolded.top, folded.top);
        EXPECT_EQ(refolded.right, folded.right);
        EXPECT_EQ(refolded.bottom, folded.bottom);
        EXPECT_TRUE(boxesHiddenAgain);
        EXPECT_EQ(showText, L"Show proxy settings");
    }
}

// Over a wizard centred on the desktop, as the wizard frame centres itself,
// the dialog lies whole on the screen the windows are shown on and centred
// on it, folded and unfolded: ctest runs this on X displays of 1280 x 800
// and 1024 x 768 too.
TEST_F(RetryDialogTest, OverAWizardCentredOnTheDesktopItLiesWholeAndCentredOnTheScreen)
{
    SKIP_WITHOUT_SCREEN();
    const testsupport::ScreenSize screen = testsupport::ShownScreen();
    wizardOnDesktop_ = true;
    RECT folded{};
    RECT unfolded{};
    const INT_PTR answer = Run(
        {Act("folded", [&](RetryConnectionDialog& d) { folded = WindowRect(d.GetHandle()); }), UnfoldStep(),
         Act("unfolded", [&](RetryConnectionDialog& d) { unfolded = WindowRect(d.GetHandle()); }),
         Finally("close", [](RetryConnectionDialog& d) { ::PostMessageW(d.GetHandle(), WM_CLOSE, 0, 0); })});
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(testsupport::WholeAndCentredOn(wizardRect_, screen)) << "the wizard";
    EXPECT_TRUE(testsupport::WholeAndCentredOn(folded, screen)) << "the retry dialog";
    EXPECT_TRUE(testsupport::WholeAndCentredOn(unfolded, screen)) << "the retry dialog unfolded";
    EXPECT_GT(unfolded.bottom - unfolded.top, folded.bottom - folded.top);
}

TEST_F(RetryDialogTest, EnterInAFieldDoesNothingAndAltF4GivesUp)
{
    SKIP_WITHOUT_SCREEN();
    testsupport::AddRegistry("[HKLM\\Software\\Varonel\\Global\\HttpProxy]\n\"Enabled\"=dword:00000000\n");
    bool openAfterEnter = false;
    DWORD enterAt = 0;
    const INT_PTR answer = Run(
        {UnfoldStep(),
         ActUntil("check", ClickCheckBox, [](RetryConnectionDialog& d) { return d.GetUseProxyCheckBox()->IsChecked(); }),
         ActUntil(
             "enter in the address box",
             [&](RetryConnectionDialog& d) {
                 Type(d, VexaInstaller::kProxyAddressBoxId, L"proxy.lan");
                 Press(VK_RETURN);
                 enterAt = ::GetTickCount();
             },
             // The key has had time to reach the dialog and do whatever it does.
             [&](RetryConnectionDialog&) { return ::GetTickCount() - enterAt > 300; }),
         Act("still open", [&](RetryConnectionDialog& d) { openAfterEnter = ::IsWindowVisible(d.GetHandle()) != FALSE; }),
         Finally("alt+f4",
               [](RetryConnectionDialog&) {
                   SendKeys({{VK_MENU, false}, {VK_F4, false}, {VK_F4, true}, {VK_MENU, true}});
               })});
    EXPECT_TRUE(openAfterEnter);
    EXPECT_EQ(answer, 0);
    // Giving up stores and deletes nothing.
    ASSERT_TRUE(ReadStored().has_value());
    EXPECT_EQ(ReadStored()->enabled, 0u);
}

TEST(RetryMessage, NamesTheServerForTransfersAndStatusesAndElseTheInnermostCause)
{
    namespace Code = EnterpriseInstaller::InstallationFilesErrorCode;
    auto chain = [](std::vector<std::pair<uint32_t, const wchar_t*>> records) {
        Common::Error error;
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            Common::Error outer(COMMON_LOCATION, it->first, it->second);
            if (!error.IsEmpty())
                outer.SetCause(error);
            error = outer;
        }
        return error;
    };
    const std::wstring connect =
        L"Cannot connect to server 'https://files.example.test:8443'. Please check your Internet connection and "
        L"ensure that the firewall is not blocking the specified address, and then try again.";
    const struct {
        const char* name;
        std::string url;
        Common::Error error;
        std::wstring message;
    } cases[] = {
        {"a failed transfer below the request", "https://files.example.test:8443/agent/v1/agent.msi?x=1",
         chain({{0x40001, L"outer"}, {Code::RequestFailed, L"Failed to download the file."},
                {Code::TransferFailed, L"Couldn't connect to server"}}),
         connect},
        {"an HTTP status", "http://127.0.0.1:8080/a/b/c.cab",
         chain({{Code::RequestFailed, L"Failed to download the file."},
                {Code::ResponseCode, L"The server has returned response code '404'."}}),
         L"Cannot find the installation files on server 'http://127.0.0.1:8080'."},
        {"an address without a path", "https://files.example.test:8443",
         chain({{Code::TransferFailed, L"Couldn't connect to server"}}), connect},
        {"an address with a user's password", "https://mirror:S3cret@files.example.test:8443/agent/a.msi",
         chain({{Code::TransferFailed, L"Couldn't connect to server"}}),
         L"Cannot connect to server 'https://mirror:*****@files.example.test:8443'. Please check your Internet "
         L"connection and ensure that the firewall is not blocking the specified address, and then try again."},
        {"another cause speaks for itself", "http://127.0.0.1:8080/a",
         chain({{Code::RequestFailed, L"Failed to download the file."}, {0x12345, L"The disk is full."}}),
         L"The disk is full."},
        {"a failed transfer that is not the innermost cause", "http://127.0.0.1:8080/a",
         chain({{Code::TransferFailed, L"transfer"}, {0x12345, L"The certificate store cannot be read."}}),
         L"The certificate store cannot be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VexaInstaller::RetryMessageFor(c.url, c.error), c.message);
    }
}

// The download peer, started once for the policy's cases.
class RetryPolicyTest : public testpeers::HttpPeerTest<RetryDialogTest> {
protected:
    // {HEADs, GETs} the peer received for a path below /serve.
    static std::pair<int, int> Count(const std::string& path) { return packagestest::RequestCounts(*peer_, path); }
};

// A download from a worker with the wizard's policy: the user reads what
// failed, RETRY sends the request again, CANCEL and Alt+F4 give up.
TEST_F(RetryPolicyTest, TheUserReadsWhatFailedAndOnlyRetryTriesAgain)
{
    SKIP_WITHOUT_SCREEN();
    const std::string server = peer_->HttpUrl();
    const std::wstring connect = L"Cannot connect to server '" + Common::FromUtf8String(server) +
                                 L"'. Please check your Internet connection and ensure that the firewall is not "
                                 L"blocking the specified address, and then try again.";
    const std::wstring missing =
        L"Cannot find the installation files on server '" + Common::FromUtf8String(server) + L"'.";
    auto altF4 = [](RetryConnectionDialog& dialog) {
        auto window = std::make_shared<HWND>(dialog.GetHandle());
        return Step{"alt+f4", [] { SendKeys({{VK_MENU, false}, {VK_F4, false}, {VK_F4, true}, {VK_MENU, true}}); },
                    [window] { return !::IsWindow(*window) || !::IsWindowVisible(*window); }};
    };
    struct Case {
        const char* name;
        std::string path;
        uint32_t size;
        std::vector<std::function<Step(RetryConnectionDialog&)>> answers;
        std::vector<std::wstring> messages;
        bool read;
        std::pair<int, int> requests;
    };
    const Case cases[] = {
        {"a missing file deep below the server, retried once", "/serve/nf/deep/path/missing.msi", 100,
         {Answer("retry", RetryButton), Answer("cancel", CancelButton)}, {missing, missing}, false, {2, 0}},
        {"a connection cut in the transfer, retried", "/serve/cut1/pattern-100000", 100000,
         {Answer("retry", RetryButton)}, {connect}, true, {1, 2}},
        {"a connection cut, closed", "/serve/cut1/pattern-30000", 30000, {altF4}, {connect}, false, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::wstring> messages;
        std::vector<std::function<Step(RetryConnectionDialog&)>> steps;
        for (const auto& answer : c.answers) {
            steps.push_back(Act("read", [&](RetryConnectionDialog& d) { messages.push_back(d.GetShownMessage()); }));
            steps.push_back(answer);
        }
        std::string data;
        bool failed = true;
        RunWorker(steps, [&](HWND wizard) {
            auto policy = std::make_shared<VexaInstaller::UserInteractionRetry>(
                wizard, L"Installation files are not available");
            EnterpriseInstaller::WebFile file(server + c.path, "", policy);
            data.assign(c.size, '\0');
            uint32_t got = 0;
            file.Read(data.data(), c.size, &got);
            data.resize(got);
            failed = file.has_error();
        });
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(failed, !c.read);
        if (c.read) {
            ASSERT_EQ(data.size(), c.size);
            for (uint32_t i = 0; i < c.size; i += 997)
                ASSERT_EQ(static_cast<unsigned char>(data[i]), testpeers::HttpPeer::PatternByte(i)) << i;
        }
        EXPECT_EQ(Count(c.path), c.requests);
    }
}

// The user's Internet settings name a proxy that asks for credentials: the
// dialog shows that proxy, the user adds the credentials, RETRY stores them
// as the product's proxy and the next attempt gets through with them.
TEST_F(RetryPolicyTest, CredentialsAddedToTheUsersProxyAreStoredAndCarryTheNextAttempt)
{
    SKIP_WITHOUT_SCREEN();
    if (!testpeers::TinyproxyPeer::Available())
        GTEST_SKIP() << "tinyproxy is not installed";
    testpeers::TinyproxyPeer proxy({.port = 0, .user = "ann", .password = "s3cret"});
    ASSERT_TRUE(proxy.Started()) << proxy.Diagnostics();
    testsupport::AddRegistry("[HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"
                             "\"ProxyEnable\"=dword:00000001\n\"ProxyServer\"=\"" +
                             proxy.Address() + "\"\n");
    const std::string server = peer_->HttpUrl();
    const std::string path = "/serve/plain/pattern-5000";
    bool checked = false;
    std::vector<std::wstring> fields;
    std::wstring message;
    std::string data;
    bool failed = true;
    RunWorker(
        {UnfoldStep(),
         Act("read",
             [&](RetryConnectionDialog& d) {
                 checked = d.GetUseProxyCheckBox()->IsChecked();
                 fields = FieldTexts(d);
                 message = d.GetShownMessage();
             }),
         Act("credentials",
             [](RetryConnectionDialog& d) {
                 Type(d, VexaInstaller::kProxyLoginBoxId, L"ann");
                 Type(d, VexaInstaller::kProxyPasswordBoxId, L"s3cret");
             }),
         Answer("retry", RetryButton)},
        [&](HWND wizard) {
            auto policy =
                std::make_shared<VexaInstaller::UserInteractionRetry>(wizard, L"Installation files are not available");
            EnterpriseInstaller::WebFile file(server + path, "", policy);
            data.assign(5000, '\0');
            uint32_t got = 0;
            file.Read(data.data(), 5000, &got);
            data.resize(got);
            failed = file.has_error();
        });
    EXPECT_TRUE(checked);
    EXPECT_EQ(fields, (std::vector<std::wstring>{L"127.0.0.1", std::to_wstring(proxy.Port()), L"", L""}));
    // The proxy's refusal is an HTTP status like any other.
    EXPECT_EQ(message, L"Cannot find the installation files on server '" + Common::FromUtf8String(server) + L"'.");
    EXPECT_FALSE(failed);
    ASSERT_EQ(data.size(), 5000u);
    for (uint32_t i = 0; i < 5000; i += 97)
        ASSERT_EQ(static_cast<unsigned char>(data[i]), testpeers::HttpPeer::PatternByte(i)) << i;
    EXPECT_EQ(ReadStored(), (Stored{1, L"127.0.0.1", proxy.Port(), L"ann", L"s3cret"}));
}

}  // namespace
