// The device registration as the user meets it: the page that asks the test
// cloud for a device code and runs the registration, the dialog with the
// registration link and code, and the dialog that checks the connection to
// the registration server again, with or without tinyproxy in between.
// Before anything that brings windows.h: they bring winsock2.h.
#include "net/curl_ssl_options.h"
#include "net/curl_transport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/strings.h"
#include "logic/http_proxy_settings.h"
#include "net/proxy_settings.h"
#include "net/http_request.h"
#include "pages/device_flow_connection_failed_dialog.h"
#include "pages/page_device_flow_registration.h"
#include "pages/registration_info_dialog.h"
#include "device_flow_test_util.h"
#include "registration/device_flow_operations.h"
#include "registration/ulvo_management.h"
#include "system/registry.h"
#include "wizard/interaction_dialog.h"
#include "testpeers/tinyproxy_peer.h"
#include "testsupport/platform_skip.h"
#include "testsupport/test_display.h"
#include "wizard/retry_connection_dialog.h"
#include "wizard/wizard_style.h"

namespace {

using device_flow_test::Click;
using device_flow_test::RunScript;
using device_flow_test::Step;
using device_flow_test::Type;
using device_flow_test::WindowRect;
using VexaInstaller::DeviceFlowConnectionFailedDialog;
using VexaInstaller::RegistrationInfoDialog;
namespace Style = VexaInstaller::Style;

// The constant exists for its initialiser, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the environment, so it is not deleted here.
const auto* const kGdiplus = ::testing::AddGlobalTestEnvironment(new testsupport::GdiplusEnvironment);

// --- the dialog that checks the connection again ---

class ConnectionFailedDialogTest : public device_flow_test::CloudLogicTest {
protected:
    // The logic of `scenario` whose last check failed with `description`.
    std::shared_ptr<VexaInstaller::InstallerLogic> FailedLogic(const std::string& scenario,
                                                               const std::wstring& description)
    {
        // The stored error is what the dialog shows as its description, so it has to be set before
        // the dialog is made. Tests also look at it afterwards to see whether a check has replaced
        // or cleared it.
        auto logic = Logic(scenario);
        Settings(*logic)->SetValidationError(Common::Error(COMMON_LOCATION, 0x627566, description));
        return logic;
    }
    static std::shared_ptr<VexaInstaller::UlvoManagementImpl> Settings(VexaInstaller::InstallerLogic& logic)
    {
        return VexaInstaller::AsUlvoManagementImpl(logic.GetUlvoManagement());
    }

    // Plays the steps while the dialog runs and returns the dialog's own result. A step whose
    // condition is not met in time leaves its name in failure_, which fails the test here with
    // that name.
    INT_PTR Run(DeviceFlowConnectionFailedDialog& dialog, std::vector<Step> steps)
    {
        const INT_PTR result = RunScript(dialog, DeviceFlowConnectionFailedDialog::kTemplateId, std::move(steps),
                                         failure_);
        EXPECT_TRUE(failure_.empty()) << "waited in vain: " << failure_;
        return result;
    }
    // Takes a getter instead of a widget, so the widget is looked up when the step plays and not
    // while the list is being built before the dialog runs. The dialog is captured by reference
    // and must outlive the steps.
    static Step ClickOn(const char* what, DeviceFlowConnectionFailedDialog& dialog,
                        WTLWidgets::Object* (DeviceFlowConnectionFailedDialog::*widget)() const)
    {
        return {what, [&dialog, widget] { Click(dialog, (dialog.*widget)()); }};
    }
    // The step is done only when the dialog reports its proxy section as shown, so the steps after
    // it can use the section's boxes.
    static Step Unfold(DeviceFlowConnectionFailedDialog& dialog)
    {
        return {"unfold", [&dialog] { Click(dialog, dialog.GetLink(), 12); },
                [&dialog] { return dialog.IsProxySectionShown(); }};
    }
    // The press lands in the middle of the mark. One press flips the box, so `checked` has to be
    // the opposite of its present state; asked for the state it already has, the step would wait
    // in vain.
    static Step TickBox(DeviceFlowConnectionFailedDialog& dialog, bool checked)
    {
        return {"the check box",
                [&dialog] {
                    Click(dialog, dialog.GetUseProxyCheckBox(), Style::CheckMarkSize / 2, Style::CheckMarkSize / 2);
                },
                [&dialog, checked] { return dialog.GetUseProxyCheckBox()->IsChecked() == checked; }};
    }

    std::string failure_;
};

TEST_F(ConnectionFailedDialogTest, UnfoldsAboutItsCentreAndFoldsBackToItsPlace)
{
    SKIP_WITHOUT_SCREEN();
    DeviceFlowConnectionFailedDialog dialog(FailedLogic("ok", L"Cannot connect to server 'x' using port '443'."));
    // The rectangles are filled inside the steps, because the window exists only while the script
    // runs. The link's text is kept at the same moment, since folding changes it back.
    RECT folded{};
    RECT unfolded{};
    RECT refolded{};
    std::wstring unfoldedLink;
    const INT_PTR result = Run(
        dialog, {{"folded", [&] { folded = WindowRect(dialog.GetHandle()); }},
                 Unfold(dialog),
                 {"unfolded",
                  [&] {
                      unfolded = WindowRect(dialog.GetHandle());
                      unfoldedLink = dialog.GetLink()->GetText();
                  }},
                 {"fold", [&] { Click(dialog, dialog.GetLink(), 12); }, [&] { return !dialog.IsProxySectionShown(); }},
                 {"folded again", [&] { refolded = WindowRect(dialog.GetHandle()); }},
                 ClickOn("cancel", dialog, &DeviceFlowConnectionFailedDialog::GetCancelButton)});
    EXPECT_EQ(result, VexaInstaller::kConnectionFailedCancel);
    // The size getters belong to the dialog object and still answer after its window has closed.
    EXPECT_EQ(folded.bottom - folded.top, dialog.GetCollapsedHeight());
    EXPECT_EQ(folded.right - folded.left,
              VexaInstaller::ConnectionFailedDialogWidth(L"No connection with the management server"));
    // Centred on the owner's rectangle (300, 200)-(1068, 712).
    EXPECT_NEAR((folded.left + folded.right) / 2, (300 + 1068) / 2, 1);
    EXPECT_EQ(unfolded.bottom - unfolded.top, dialog.GetCollapsedHeight() + dialog.GetProxySectionHeight());
    // Half of the added height goes upwards, so the centre stays: a section 120 high would move
    // the top up by 60 and the bottom down by 60. Folding must undo exactly that, which the last
    // two checks compare with the first rectangle.
    EXPECT_EQ(unfolded.top, folded.top - dialog.GetProxySectionHeight() / 2);
    EXPECT_EQ(unfoldedLink, L"Hide proxy settings");
    EXPECT_EQ(dialog.GetLink()->GetText(), L"Show proxy settings");
    EXPECT_EQ(refolded.top, folded.top);
    EXPECT_EQ(refolded.bottom, folded.bottom);
}

TEST_F(ConnectionFailedDialogTest, AdvancedSettingsGoesOnWithoutACheck)
{
    SKIP_WITHOUT_SCREEN();
    // A registration server that fails every check: 21 cannot come from one.
    auto logic = FailedLogic("missing", L"The check failed.");
    DeviceFlowConnectionFailedDialog dialog(logic);
    EXPECT_EQ(Run(dialog, {ClickOn("advanced", dialog, &DeviceFlowConnectionFailedDialog::GetAdvancedButton)}),
              VexaInstaller::kConnectionFailedGoOn);
    // The stored failure is unchanged, and the log line that a check writes is absent; together
    // they show that the button leaves the dialog without contacting the server.
    EXPECT_EQ(Settings(*logic)->GetValidationError().GetDescription(), L"The check failed.");
    EXPECT_FALSE(log_.Contains("mode: 'device-flow'.")) << log_.Text();
}

// The description holds the address as typed and the server's words: a
// "<url=...>" in it is text, not a link the dialog would follow.
TEST_F(ConnectionFailedDialogTest, ShowsTheStoredFailureAsItStands)
{
    SKIP_WITHOUT_SCREEN();
    const std::wstring description = L"Cannot connect to server '<url=C:\\Windows\\notepad.exe>here</url>'.";
    DeviceFlowConnectionFailedDialog dialog(FailedLogic("ok", description));
    // Stays empty if the text has no static control, so the final comparison fails then instead of
    // passing unnoticed.
    std::wstring shown;
    Run(dialog, {{"read",
                  [&] {
                      if (const auto* control = dialog.GetDescriptionText()->GetStaticControl(); control != nullptr)
                          shown = control->GetPlainText();
                  }},
                 ClickOn("cancel", dialog, &DeviceFlowConnectionFailedDialog::GetCancelButton)});
    EXPECT_EQ(dialog.GetDescription(), description);
    // Read as mark-up, the text would show "here" and hold a link.
    EXPECT_EQ(shown, description);
}

// RETRY with the box cleared switches the installation's proxy off before
// the check, which then goes straight to the server and passes.
TEST_F(ConnectionFailedDialogTest, RetryWithoutTheBoxSwitchesTheProxyOffAndPasses)
{
    SKIP_WITHOUT_SCREEN();
    if (!testpeers::TinyproxyPeer::Available())
        GTEST_SKIP() << "tinyproxy is not installed";
    testpeers::TinyproxyPeer proxy;
    ASSERT_TRUE(proxy.Started()) << proxy.Diagnostics();
    auto logic = FailedLogic("ok", L"Cannot connect.");
    Http::ProxyServer stored;
    stored.host = "127.0.0.1";
    stored.port = proxy.Port();
    // Stored before the dialog is made, because the dialog takes its first state from these
    // settings: the box starts set and the address and port boxes are filled.
    logic->GetHttpProxySettings()->SetProxy(stored);

    DeviceFlowConnectionFailedDialog dialog(logic);
    std::vector<std::wstring> shown;
    bool checkedAtStart = false;
    const INT_PTR result = Run(
        dialog, {Unfold(dialog),
                 {"read",
                  [&] {
                      // Read before the next step clears the box, so these are the values the
                      // dialog opened with.
                      checkedAtStart = dialog.GetUseProxyCheckBox()->IsChecked();
                      for (WORD id : {VexaInstaller::kProxyAddressBoxId, VexaInstaller::kProxyPortBoxId})
                          shown.push_back(dialog.GetBox(id)->GetText());
                  }},
                 TickBox(dialog, false),
                 {"retry", [&] { Click(dialog, dialog.GetRetryButton()); }, [] { return false; }}});
    // The last step's condition can't become true; the script ends because the dialog closes
    // itself once the check has passed, and that is where this result comes from.
    EXPECT_EQ(result, VexaInstaller::kConnectionFailedGoOn) << log_.Text();
    failure_.clear();
    EXPECT_TRUE(checkedAtStart);
    EXPECT_EQ(shown, (std::vector<std::wstring>{L"127.0.0.1", std::to_wstring(proxy.Port())}));
    EXPECT_FALSE(logic->GetHttpProxySettings()->IsEnabled());
    // Switching the proxy off also empties the stored address, not just the enabled state. The
    // empty validation error comes from the passed check, which cleared the failure stored at the
    // start.
    EXPECT_TRUE(logic->GetHttpProxySettings()->GetProxy().host.empty());
    EXPECT_TRUE(Settings(*logic)->GetValidationError().IsEmpty());
}

// With the box set, the typed proxy (credentials included) becomes the
// installation's proxy and carries the check: tinyproxy refuses any
// request without them.
TEST_F(ConnectionFailedDialogTest, RetryWithTheBoxChecksThroughTheTypedProxy)
{
    SKIP_WITHOUT_SCREEN();
    if (!testpeers::TinyproxyPeer::Available())
        GTEST_SKIP() << "tinyproxy is not installed";
    testpeers::TinyproxyPeer proxy({.port = 0, .user = "ann", .password = "s3cret"});
    ASSERT_TRUE(proxy.Started()) << proxy.Diagnostics();
    auto logic = FailedLogic("ok", L"Cannot connect.");
    DeviceFlowConnectionFailedDialog dialog(logic);
    const INT_PTR result = Run(
        dialog, {Unfold(dialog), TickBox(dialog, true),
                 {"fields",
                  [&] {
                      // Typed only after the section is unfolded and the box is set, in the order
                      // a user would follow. The port is the one the started peer reports.
                      Type(dialog.GetHandle(), VexaInstaller::kProxyAddressBoxId, L"127.0.0.1");
                      Type(dialog.GetHandle(), VexaInstaller::kProxyPortBoxId, std::to_wstring(proxy.Port()));
                      Type(dialog.GetHandle(), VexaInstaller::kProxyLoginBoxId, L"ann");
                      Type(dialog.GetHandle(), VexaInstaller::kProxyPasswordBoxId, L"s3cret");
                  }},
                 {"retry", [&] { Click(dialog, dialog.GetRetryButton()); }, [] { return false; }}});
    EXPECT_EQ(result, VexaInstaller::kConnectionFailedGoOn) << log_.Text();
    failure_.clear();
    const Http::ProxyServer stored = logic->GetHttpProxySettings()->GetProxy();
    // The boxes hold wide text and the settings narrow text, so these comparisons also cover the
    // conversion.
    EXPECT_EQ(stored.host, "127.0.0.1");
    EXPECT_EQ(stored.port, proxy.Port());
    EXPECT_EQ(stored.login, "ann");
    EXPECT_EQ(stored.password, "s3cret");
    // The check ran with that proxy configured and passed (the transport
    // sends this machine's own addresses past any proxy, so tinyproxy sees
    // no request of it).
    EXPECT_TRUE(Settings(*logic)->GetValidationError().IsEmpty());
    EXPECT_TRUE(log_.Contains("mode: 'device-flow'.")) << log_.Text();
    // The password must not reach the log, although a check with these credentials has just been
    // logged.
    EXPECT_FALSE(log_.Contains("s3cret")) << log_.Text();
}

// A failed check gives the buttons back and keeps the text shown at the
// start; the new failure is only logged.
TEST_F(ConnectionFailedDialogTest, AFailedCheckKeepsItsTextAndGivesTheButtonsBack)
{
    SKIP_WITHOUT_SCREEN();
    // The "missing" scenario answers the check with a failure, so the dialog has to return from
    // its waiting state instead of closing.
    auto logic = FailedLogic("missing", L"The first failure.");
    DeviceFlowConnectionFailedDialog dialog(logic);
    bool waitingShown = false;
    bool buttonsHidden = false;
    bool retryShown = false;
    std::wstring text;
    const INT_PTR result = Run(
        dialog, {{"retry",
                  [&] {
                      // The command is given directly and not by a press, so the lines below read
                      // the waiting state in the same step, before the dialog's message loop can
                      // go on to the result of the check.
                      dialog.HandleCommand(VexaInstaller::kConnectionFailedRetryCommand, 0);
                      waitingShown = dialog.IsWaiting() && dialog.GetAnimation()->IsVisibleFlag() &&
                                     dialog.GetConnectingLabel()->IsVisibleFlag();
                      // Retry is expected to be both hidden and disabled while the check runs; the
                      // other two are only checked for being hidden.
                      buttonsHidden = !dialog.GetRetryButton()->IsVisibleFlag() &&
                                      !dialog.GetRetryButton()->IsEnabled() &&
                                      !dialog.GetAdvancedButton()->IsVisibleFlag() &&
                                      !dialog.GetCancelButton()->IsVisibleFlag();
                  },
                  [&] { return !dialog.IsWaiting(); }},
                 {"read",
                  [&] {
                      retryShown = dialog.GetRetryButton()->IsVisibleFlag() && dialog.GetRetryButton()->IsEnabled() &&
                                   dialog.GetCancelButton()->IsVisibleFlag() && !dialog.GetAnimation()->IsVisibleFlag();
                      text = dialog.GetDescriptionText()->GetText();
                  }},
                 ClickOn("cancel", dialog, &DeviceFlowConnectionFailedDialog::GetCancelButton)});
    EXPECT_EQ(result, VexaInstaller::kConnectionFailedCancel);
    EXPECT_TRUE(waitingShown);
    EXPECT_TRUE(buttonsHidden);
    EXPECT_TRUE(retryShown);
    EXPECT_EQ(text, L"The first failure.");
    // The check ran and failed on the server's 404.
    EXPECT_TRUE(log_.Contains("mode: 'device-flow'.")) << log_.Text();
    // FailedLogic stored this same code, so the line proves only that a failure is still recorded.
    // That the check really ran is shown by the log line above.
    EXPECT_EQ(Settings(*logic)->GetValidationError().GetCode(), 0x627566u);
}

// A port outside 1-65535 is refused before anything is stored or checked:
// cut to 16 bits it would name another port.
TEST_F(ConnectionFailedDialogTest, APortOutsideTheRangeKeepsTheDialogOpenWithTheBoxMarked)
{
    SKIP_WITHOUT_SCREEN();
    auto logic = FailedLogic("ok", L"Cannot connect.");
    // 65539 is the telling case: cut to 16 bits it becomes 65539 - 65536 = 3, a valid port nobody
    // typed. The others are zero, digits followed by a letter, and an empty box. One logic serves
    // all four, which works because a refusal stores nothing.
    for (const wchar_t* port : {L"65539", L"0", L"80a", L""}) {
        SCOPED_TRACE(device_flow_test::Narrow(port));
        // Each flag starts at the opposite of what is expected, so a step that did not play fails
        // the test.
        bool refused = false;
        bool waiting = true;
        bool clearedByTyping = false;
        failure_.clear();
        DeviceFlowConnectionFailedDialog dialog(logic);
        const INT_PTR result = Run(
            dialog, {Unfold(dialog), TickBox(dialog, true),
                     {"fields",
                      [&] {
                          Type(dialog.GetHandle(), VexaInstaller::kProxyAddressBoxId, L"127.0.0.1");
                          Type(dialog.GetHandle(), VexaInstaller::kProxyPortBoxId, port);
                      }},
                     {"retry", [&] { Click(dialog, dialog.GetRetryButton()); },
                      [&] { return dialog.IsPortRefused(); }},
                     {"read",
                      [&] {
                          refused = dialog.IsPortRefused();
                          waiting = dialog.IsWaiting();
                      }},
                     {"edit", [&] { Type(dialog.GetHandle(), VexaInstaller::kProxyPortBoxId, L"3128"); },
                      [&] { return !dialog.IsPortRefused(); }},
                     {"edited", [&] { clearedByTyping = !dialog.IsPortRefused(); }},
                     ClickOn("cancel", dialog, &DeviceFlowConnectionFailedDialog::GetCancelButton)});
        EXPECT_EQ(result, VexaInstaller::kConnectionFailedCancel);
        EXPECT_TRUE(refused);
        EXPECT_FALSE(waiting);
        EXPECT_TRUE(clearedByTyping);
        // The address typed beside the bad port was valid, yet it is not stored either: the input
        // is taken as a whole or not at all.
        EXPECT_TRUE(logic->GetHttpProxySettings()->GetProxy().host.empty());
        EXPECT_FALSE(log_.Contains("mode: 'device-flow'.")) << log_.Text();
    }
}

TEST_F(ConnectionFailedDialogTest, AWideTitleWidensTheDialog)
{
    // The width is a plain function of the title, so no dialog has to be opened. A short title
    // gets the minimum width.
    const int narrow = VexaInstaller::ConnectionFailedDialogWidth(L"No connection");
    EXPECT_EQ(narrow, Style::DialogMinWidth);
    const std::wstring wide(60, L'W');
    const int widened = VexaInstaller::ConnectionFailedDialogWidth(wide);
    EXPECT_GT(widened, Style::DialogMinWidth);
    // The title keeps the dialog's padding on both sides.
    const int longer = VexaInstaller::ConnectionFailedDialogWidth(wide + L"WWWW");
    // Four more letters still add width, so the first wide title was not already held at an upper
    // limit.
    EXPECT_GT(longer, widened);
}

// The button row gives each button at least what its text needs and keeps
// its width while the texts leave room.
TEST(ConnectionFailedButtonRow, SharesItsWidthByWhatTheTextsNeed)
{
    struct Case {
        const char* name;
        std::vector<int> needs;
        std::vector<int> widths;  // in a room of 300
    };
    // An equal share is 300 / 3 = 100. A need of 130 exceeds it, so 170 is left for two, 85 each.
    // With a need of 150 the others would get 75, but one needs 80, so it gets 80 and the last one
    // 300 - 150 - 80 = 70. Needs of 120, 200 and 110 add up to 430 and are given in full, wider
    // than the room.
    const Case cases[] = {
        {"every text fits a third", {60, 90, 70}, {100, 100, 100}},
        {"one text needs more than a third", {60, 130, 70}, {85, 130, 85}},
        {"then another needs more than its share", {60, 150, 80}, {70, 150, 80}},
        {"the texts need more than the room", {120, 200, 110}, {120, 200, 110}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> widths = VexaInstaller::ShareButtonRow(c.needs, 300);
        EXPECT_EQ(widths, c.widths);
        int sum = 0;
        int needed = 0;
        for (size_t i = 0; i < widths.size(); ++i) {
            EXPECT_GE(widths[i], c.needs[i]) << i;
            sum += widths[i];
            needed += c.needs[i];
        }
        // The row fills the room exactly, rounding included, unless the needs are larger; in the
        // last case the sum is 430.
        EXPECT_EQ(sum, std::max(300, needed));
    }
}

// --- the registration information dialog ---

TEST(CodeLabel, CountsDownInHoursMinutesAndSecondsThenExpires)
{
    struct Case {
        const char* name;
        int32_t expiresIn;
        int64_t elapsed;
        const wchar_t* expected;
    };
    // The remaining time is the lifetime less the elapsed seconds: 3800 - 100 = 3700 is 1 hour, 1
    // minute and 40 seconds. Zero left still counts as valid, and the code expires at one second
    // less. Hours are not wrapped into days, so 360000 seconds read 100:00:00. A negative elapsed
    // time counts as none, so the label does not show more than the full ten minutes.
    const Case cases[] = {
        {"an hour and more", 3800, 100, L"Registration code (expires in 01:01:40):"},
        {"under a minute", 600, 541, L"Registration code (expires in 00:00:59):"},
        {"the last second", 600, 600, L"Registration code (expires in 00:00:00):"},
        {"a second late", 600, 601, L"Registration code (expired):"},
        {"many hours", 360000, 0, L"Registration code (expires in 100:00:00):"},
        {"a clock set back", 600, -30, L"Registration code (expires in 00:10:00):"},
        {"no lifetime", 0, 1, L"Registration code (expired):"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start time is arbitrary; only its distance from the second argument's partner
        // matters to the text.
        EXPECT_EQ(VexaInstaller::CodeLabelText(c.expiresIn, 1'700'000'000, 1'700'000'000 + c.elapsed), c.expected);
    }
}

class RegistrationInfoDialogTest : public testsupport::MachineTest {
protected:
    // Seconds since the epoch, the unit in which the page records its request time.
    static int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

    std::string failure_;
};

TEST_F(RegistrationInfoDialogTest, ShowsTheLinkAndCodeReadOnlyAndCopiesEach)
{
    SKIP_WITHOUT_SCREEN();
    // Emptied first, so that text found later can only have come from the dialog's button.
    device_flow_test::EmptyClipboard();
    RegistrationInfoDialog dialog(device_flow_test::CodeData(600), Now());
    std::wstring link;
    std::wstring code;
    std::wstring label;
    bool readOnly = false;
    std::string copiedLink;
    std::string copiedCode;
    // The second copy is recognised by the clipboard differing from the link: a button that did
    // nothing would leave the link there, and the step would wait in vain.
    const INT_PTR result = RunScript(
        dialog, RegistrationInfoDialog::kTemplateId,
        {{"read",
          [&] {
              link = dialog.GetLinkBox()->GetText();
              code = dialog.GetCodeBox()->GetText();
              label = dialog.GetCodeLabel()->GetText();
              readOnly = dialog.GetLinkBox()->IsReadOnly() && dialog.GetCodeBox()->IsReadOnly();
          }},
         {"copy the link", [&] { Click(dialog, dialog.GetCopyLinkButton()); },
          [&] { return !(copiedLink = device_flow_test::ClipboardText()).empty(); }},
         {"copy the code", [&] { Click(dialog, dialog.GetCopyCodeButton()); },
          [&] { return (copiedCode = device_flow_test::ClipboardText()) != copiedLink; }},
         {"close", [&] { Click(dialog, dialog.GetCloseButton()); }, [] { return false; }}},
        failure_);
    EXPECT_EQ(result, VexaInstaller::kRegistrationInfoClose);
    EXPECT_EQ(link, L"https://localhost/cloud/flow/bc/device");
    EXPECT_EQ(code, L"WDJB-0042");
    EXPECT_TRUE(readOnly);
    // Only the start of the label is compared, because time passes while the script runs: 600
    // seconds read 00:10:00 at first and 00:09:59 a second later, and both begin with "00:".
    EXPECT_TRUE(label.rfind(L"Registration code (expires in 00:", 0) == 0) << device_flow_test::Narrow(label);
    EXPECT_EQ(copiedLink, "https://localhost/cloud/flow/bc/device");
    EXPECT_EQ(copiedCode, "WDJB-0042");
}

// The label is set when the dialog opens and again on each tick of its
// half-second timer: a code at the end of its life reads "expired" after
// the next tick once a second has passed.
TEST_F(RegistrationInfoDialogTest, TheCountdownFollowsItsTimer)
{
    SKIP_WITHOUT_SCREEN();
    // The timers run on the manual tick count here (real time under Windows).
    device_flow_test::FastClock clock;
    // The request is placed one lifetime in the past, so the dialog opens with 30 - 30 = 0 seconds
    // left, the last value that is still valid.
    const int32_t lifetime = 30;
    RegistrationInfoDialog dialog(device_flow_test::CodeData(lifetime), Now() - lifetime);
    std::wstring first;
    std::wstring later;
    int64_t opened = 0;
    const INT_PTR result = RunScript(
        dialog, RegistrationInfoDialog::kTemplateId,
        {{"opened",
          [&] {
              first = dialog.GetCodeLabel()->GetText();
              opened = Now();
          },
          // A second of real time, so that the code's life has passed.
          [&] { return Now() > opened; }},
         {"tick", nullptr, [&] { return (later = dialog.GetCodeLabel()->GetText()) == L"Registration code (expired):"; }},
         {"close", [&] { Click(dialog, dialog.GetCloseButton()); }, [] { return false; }}},
        failure_);
    EXPECT_EQ(result, VexaInstaller::kRegistrationInfoClose) << failure_;
    // Both texts are right: the second may turn between taking Now() for the constructor and the
    // first setting of the label.
    EXPECT_TRUE(first == L"Registration code (expires in 00:00:00):" || first == L"Registration code (expired):")
        << device_flow_test::Narrow(first);
    // The expired text was reached without any input to the dialog, so the label is refreshed by
    // the timer alone.
    EXPECT_EQ(later, L"Registration code (expired):");
}

// --- the page ---

constexpr wchar_t kToolKey[] = L"SOFTWARE\\Varonel\\RegisterAgentTool";
// Written as numbers and not taken from the wizard's command constants, so a change of those
// constants makes these tests fail.
constexpr int kRegistrationFinished = 167;
constexpr int kRegistrationFailed = 168;

// The page in a stand-in for the wizard (a dialog of the page's size, over
// whose window the page's dialogs run), the registration tool's stand-in in
// a folder of the machine, and the test cloud's controls.
class DeviceFlowPageTest : public device_flow_test::CloudLogicTest {
protected:
    void SetUp() override
    {
        device_flow_test::CloudLogicTest::SetUp();
        // A failed ASSERT in the base's SetUp only returns from that function, so without this
        // check the setup would go on with a broken machine.
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(toolFolder_);
        std::filesystem::copy_file(FAKE_REGISTER_AGENT_TOOL, toolFolder_ + "/register_agent_tool.exe");
        // The registration finds its tool through this value, so the path has to lead to the copy
        // made just above. That copy is a fake whose answers come from Script and whose calls are
        // read by ToolRuns.
        ASSERT_TRUE(registry_.SetString(
            kToolKey, L"ExePath", machine_.DrivePathW("Program Files/Varonel/Register Tool/register_agent_tool.exe"),
            REG_SZ));
        std::filesystem::create_directories(machine_.Path("drive_c/Windows"));
    }
    void TearDown() override
    {
        // The key goes before the base fixture is torn down, so no later test finds the fake tool
        // registered. Whether it was there is of no interest.
        bool notFound = false;
        registry_.DeleteKeyRecursive(kToolKey, notFound);
        device_flow_test::CloudLogicTest::TearDown();
    }

    // Lines "<exit code> <output>" for the tool's runs.
    void Script(const std::vector<std::string>& lines) const
    {
        // Each call replaces the whole script, so a test can change the tool's answers between
        // runs.
        std::ofstream out(toolFolder_ + "/script.txt", std::ios::binary | std::ios::trunc);
        for (const std::string& line : lines)
            out << line << "\n";
    }
    // The argument lists of the tool's runs, in order.
    std::vector<std::vector<std::string>> ToolRuns() const
    {
        // Each run is recorded as a line with the number of arguments, followed by one line per
        // argument: "2", "-t", "cloud" is one run with two arguments. If the file is absent the
        // stream yields nothing and the list is empty, which tests read as the tool not having
        // run.
        std::vector<std::vector<std::string>> runs;
        std::ifstream in(toolFolder_ + "/argv.txt", std::ios::binary);
        for (std::string count; std::getline(in, count);) {
            std::vector<std::string> arguments(static_cast<size_t>(std::stoi(count)));
            for (std::string& argument : arguments)
                std::getline(in, argument);
            runs.push_back(arguments);
        }
        return runs;
    }
    static std::string TokenOf(const std::vector<std::string>& run)
    {
        // Stops one short of the end, so a "--token" without a value is not read past; the result
        // is then empty, as it is when there is no token.
        for (size_t i = 0; i + 1 < run.size(); ++i) {
            if (run[i] == "--token")
                return run[i + 1];
        }
        return {};
    }

    // The user approves the code at the registration server.
    static void Approve(const std::string& scenario, const std::string& userCode)
    {
        // Plays the user's part through the test cloud's plain http address, apart from the page's
        // own https client. The ASSERT leaves only this function; the caller's step goes on, and
        // the test then fails on the command that does not come.
        Http::Curl::TransportFactory factory(std::make_shared<Http::Curl::GlobalOptions>());
        auto transport = factory.CreateTransport(Http::Endpoint{peer_->HttpUrl(), 0}, Http::AuthorizationValue{});
        Http::Request request;
        request.path = "/cloud/" + scenario + "/bc/test/decide";
        request.headers[Http::ContentTypeHeaderName] = Http::FormUrlEncodedContentType;
        const std::string form = "user_code=" + userCode + "&verdict=approve&after=0";
        request.body.assign(form.begin(), form.end());
        const Http::TransportResult result = transport->Post(request);
        ASSERT_EQ(result.status, 200) << std::string(result.body.begin(), result.body.end());
    }

    // The page in the wizard stand-in while `steps` play; the commands that
    // reached the wizard are kept in `commands_`.
    void Run(const std::shared_ptr<VexaInstaller::InstallerLogic>& logic, std::vector<Step> steps)
    {
        device_flow_test::HostDialog wizard(Style::PageWidth, Style::WizardHeight);
        wizard.build = [&](device_flow_test::HostDialog& host) {
            page_ = new VexaInstaller::PageDeviceFlowRegistration(&host, logic, &host);
            host_ = &host;
        };
        std::string failure;
        const INT_PTR result = RunScript(wizard, device_flow_test::HostDialog::kTemplateId, std::move(steps), failure,
                                         RECT{200, 100, 200, 100});
        EXPECT_EQ(result, device_flow_test::kScriptFinished) << "waited in vain: " << failure;
        commands_ = wizard.commands;
        page_ = nullptr;
        host_ = nullptr;
    }

    // Waits for a retry dialog, keeps its text, and presses Retry or Skip
    // registration; done once that dialog has gone.
    static Step Answer(const char* what, bool retry, std::wstring* text = nullptr, int seconds = 10)
    {
        // The condition is polled many times and may be copied with its step, so the pressed
        // dialog's handle lives in shared state. While it is null the step looks for a dialog;
        // afterwards it waits for that window to go. Without this wait a following Answer could
        // find the same dialog again and press it twice.
        auto state = std::make_shared<HWND>(nullptr);
        return {what, nullptr,
                [state, retry, text] {
                    if (*state == nullptr) {
                        auto* dialog = device_flow_test::RunningDialog<VexaInstaller::RetryConnectionDialog>();
                        if (dialog == nullptr)
                            return false;
                        // The press is put off until the dialog is in the foreground; this poll
                        // only asks for that, and a later one presses.
                        if (::GetForegroundWindow() != dialog->GetHandle()) {
                            ::SetForegroundWindow(dialog->GetHandle());
                            return false;
                        }
                        *state = dialog->GetHandle();
                        if (text != nullptr)
                            *text = dialog->GetShownMessage();
                        Click(*dialog, retry ? dialog->GetRetryButton() : dialog->GetCancelButton());
                        return false;
                    }
                    return !::IsWindow(*state) || !::IsWindowVisible(*state);
                },
                seconds};
    }
    static Step Until(const char* what, std::function<bool()> condition, int seconds = 10)
    {
        return {what, nullptr, std::move(condition), seconds};
    }
    Step Sent(int command, int seconds = 10)
    {
        return {"a command", nullptr,
                [this, command] {
                    return std::find(host_->commands.begin(), host_->commands.end(), command) != host_->commands.end();
                },
                seconds};
    }

    // Needs machine_ at construction, which holds because base classes are constructed before this
    // member.
    const std::string toolFolder_ = machine_.Path("drive_c/Program Files/Varonel/Register Tool");
    const Windows::Registry registry_{HKEY_LOCAL_MACHINE, 1};
    VexaInstaller::PageDeviceFlowRegistration* page_ = nullptr;
    device_flow_test::HostDialog* host_ = nullptr;
    std::vector<int> commands_;
};

// The page asks for a code, the user approves it, the tool registers the
// agent with the token: 167 goes to the wizard, and the token stays off the
// log.
TEST_F(DeviceFlowPageTest, RegistersOnceTheUserApprovesTheCode)
{
    SKIP_WITHOUT_SCREEN();
    const std::string scenario = "flow-i1-approve";
    // One line is enough: exit code 0, which the page's batch takes as a completed registration.
    Script({"0 registered"});
    auto logic = Logic(scenario);
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    std::string userCode;
    int64_t requestTime = 0;
    Run(logic, {{"show", [&] { page_->Show(); }},
                {"approve",
                 [&] {
                     // Show returns only after the code request has been answered, so the code and
                     // its time can be read in the very next step, while the batch is already
                     // polling for the approval.
                     userCode = page_->GetDeviceData().user_code;
                     requestTime = page_->GetRequestTime();
                     Approve(scenario, userCode);
                 }},
                Sent(kRegistrationFinished)});
    EXPECT_EQ(commands_, std::vector<int>{kRegistrationFinished}) << log_.Text();
    EXPECT_EQ(userCode.rfind("WDJB-", 0), 0u) << userCode;
    EXPECT_GE(requestTime, before);
    EXPECT_LE(requestTime, static_cast<int64_t>(std::time(nullptr)));
    const auto runs = ToolRuns();
    ASSERT_EQ(runs.size(), 1u);
    const std::string token = TokenOf(runs[0]);
    // The token is taken from the run itself, so this comparison fixes its place among the
    // arguments and not its value. That it was issued by the test cloud is checked by its "at-"
    // prefix.
    EXPECT_EQ(runs[0], (std::vector<std::string>{"-t", "cloud", "-o", "register", "-a", Cloud(scenario), "--token",
                                                 token, "--raw"}));
    EXPECT_EQ(token.rfind("at-", 0), 0u) << token;
    EXPECT_FALSE(log_.Contains(token)) << log_.Text();
    // The command line is logged with the token masked, so the run can still be followed in the
    // log.
    EXPECT_TRUE(log_.Contains("--token *****")) << log_.Text();
}

// A reply other than success asks whether to try again, naming what the
// server said (its error_description), or "An internal error" for a 500;
// "Skip registration" gives up with the request time 0.
TEST_F(DeviceFlowPageTest, ARefusedCodeRequestOffersRetryAndSkipGivesUp)
{
    SKIP_WITHOUT_SCREEN();
    struct Case {
        const char* scenario;
        const wchar_t* reason;
        const char* logged;
    };
    const Case cases[] = {
        {"flow-da400", L"The scope is not known here", "Server response: '400\n"},
        // The server's words are text: its mark-up is no link to follow.
        {"flow-da400-dalink", L"See <url='C:\\Windows\\System32\\calc.exe'>the details</url>",
         "Server response: '400\n"},
        {"flow-da500", L"An internal error", "Server response: '500\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        auto logic = Logic(c.scenario);
        std::wstring first;
        std::wstring second;
        // Starts at -1 because 0 is the value expected after giving up; only a Show that has
        // returned can put it there.
        int64_t requestTime = -1;
        std::wstring plain;
        Run(logic, {{"show",
                     [&] {
                         // Show does not return until the user skips, since the request loop asks
                         // from within it. The following steps play meanwhile, inside the dialogs'
                         // message loops, and the request time is read last.
                         page_->Show();
                         requestTime = page_->GetRequestTime();
                     }},
                    Until("the dialog's text",
                          [&] {
                              auto* dialog = device_flow_test::RunningDialog<VexaInstaller::RetryConnectionDialog>();
                              if (dialog == nullptr)
                                  return false;
                              // Read from the dialog's static control, in addition to the message
                              // the dialog holds, so mark-up turned into a link would be noticed.
                              plain = device_flow_test::ShownStaticText(*dialog);
                              return true;
                          }),
                    Answer("retry", true, &first), Answer("skip", false, &second),
                    Until("given up", [&] { return requestTime == 0; })});
        const std::wstring expected = std::wstring(L"Failed to register the agent: '") + c.reason +
                                      L"'.\n\nClick 'Retry' if the issue is resolved.\nClick 'Skip registration' to "
                                      L"continue the installation. You will need to register the agent manually "
                                      L"after the installation completes.";
        EXPECT_EQ(first, expected);
        // The retry sent a second request, which was refused in the same way, so both dialogs say
        // the same.
        EXPECT_EQ(second, expected);
        EXPECT_EQ(plain, expected);
        EXPECT_EQ(commands_, std::vector<int>{kRegistrationFailed});
        EXPECT_TRUE(log_.Contains(std::string("Failed to obtain device authorization data.\n") + c.logged))
            << log_.Text();
        // Without a code no batch is started, so the tool must not have been called.
        EXPECT_TRUE(ToolRuns().empty());
    }
}

// A server that cannot be reached on its port names the port; Retry makes a
// new client, which finds the server now listening.
TEST_F(DeviceFlowPageTest, AnUnreachablePortIsNamedAndRetryTriesAgain)
{
    SKIP_WITHOUT_SCREEN();
    auto logic = Logic("flow-i30-port");
    // Nothing listens on port 1 of the loopback.
    port_.Set(L"1");
    std::wstring shown;
    Run(logic, {{"show", [&] { page_->Show(); }},
                Until("the dialog",
                      [&] {
                          if (device_flow_test::RunningDialog<VexaInstaller::RetryConnectionDialog>() == nullptr)
                              return false;
                          // The port is corrected while the dialog is still open. The retry
                          // succeeds only because the page makes its client from the current
                          // settings in each round; a client kept from the first try would go to
                          // port 1 again.
                          port_.Set(std::to_wstring(peer_->HttpsPort()));
                          return true;
                      }),
                Answer("retry", true, &shown),
                Until("a code", [&] { return !page_->GetDeviceData().user_code.empty(); })});
    EXPECT_EQ(shown, L"Cannot connect to the registration server by using port '1'.\n\nEnsure that Internet "
                     L"connection is established and the firewall is not blocking the specified port, and then click "
                     L"'Retry'.\nClick 'Skip registration' to continue the installation. You will need to register "
                     L"the agent manually after the installation completes.");
    // The script ends while the batch still waits for an approval, so neither outcome has been
    // sent.
    EXPECT_TRUE(commands_.empty());
}

// Only an https address goes to the shell; the stand-in shell records what
// it is given.
TEST_F(DeviceFlowPageTest, OpensOnlyAnHttpsVerificationPage)
{
    SKIP_WITHOUT_SCREEN();
#ifdef _WIN32
    GTEST_SKIP() << "what the shell opens is read from the stand-in shell's record";
#else
    struct Case {
        const char* scenario;
        bool opened;
    };
    const Case cases[] = {{"flow-i30-open", true}, {"flow-i30-vucpath", false}, {"flow-i30-vuchttp", false}};
    const std::string record = machine_.Path("opened-urls.log");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // Removed before each case, so that a record found afterwards belongs to this case.
        std::filesystem::remove(record);
        auto logic = Logic(c.scenario);
        std::string address;
        Run(logic, {{"show", [&] { page_->Show(); }},
                    {"register workload",
                     [&] {
                         // Kept before the press, so that the shell's record and the log can be
                         // compared with the address the server really sent.
                         address = page_->GetDeviceData().verification_uri_complete;
                         Click(*host_, page_->GetActionButton());
                     },
                     [&] {
                         return std::filesystem::exists(record) ||
                                log_.Contains("is not an https address and is not opened");
                     }}});
        // The record can exist before its line is in it, so the opened case polls its content up
        // to 100 times, 20 ms apart, about 2 seconds in all. The exact comparison then also rules
        // out a second opening.
        if (c.opened) {
            // The shell may still be writing its line.
            for (int i = 0; i < 100 && device_flow_test::ReadWholeFile(record).empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(device_flow_test::ReadWholeFile(record), address + "\n");
            EXPECT_EQ(address.rfind("https://localhost:", 0), 0u) << address;
        } else {
            EXPECT_FALSE(std::filesystem::exists(record)) << device_flow_test::ReadWholeFile(record);
            EXPECT_TRUE(log_.Contains("The verification address is not an https address and is not opened: '" +
                                      address + "'."))
                << log_.Text();
        }
        // The command goes on to the wizard either way.
        EXPECT_EQ(commands_, std::vector<int>{VexaInstaller::kRegisterWorkloadCommand});
    }
#endif
}

// The link opens the dialog with the page's code and link.
TEST_F(DeviceFlowPageTest, TheInfoLinkShowsThePagesCode)
{
    SKIP_WITHOUT_SCREEN();
#ifdef _WIN32
    GTEST_SKIP() << "a scripted press on a link after presses elsewhere does not arrive under the real user32 "
                    "within the script's time; the link is pressed on the stand-in";
#endif
    auto logic = Logic("flow-i30-info");
    std::wstring link;
    std::wstring code;
    std::string pageCode;
    Run(logic, {{"show", [&] { page_->Show(); }},
                {"link", [&] { Click(*host_, page_->GetInfoLink()); },
                 [&] { return device_flow_test::RunningDialog<RegistrationInfoDialog>() != nullptr; }},
                {"close",
                 [&] {
                     // The dialog is looked up again because each step is a separate call; the
                     // condition of the step before has made sure that it is running.
                     auto* dialog = device_flow_test::RunningDialog<RegistrationInfoDialog>();
                     pageCode = page_->GetDeviceData().user_code;
                     link = dialog->GetLinkBox()->GetText();
                     code = dialog->GetCodeBox()->GetText();
                     Click(*dialog, dialog->GetCloseButton());
                 },
                 [&] { return device_flow_test::RunningDialog<RegistrationInfoDialog>() == nullptr; }}});
    // The code is compared with the page's own and not with a fixed text, as the test cloud hands
    // out a different one for each request.
    EXPECT_EQ(device_flow_test::Narrow(code), pageCode);
    EXPECT_EQ(code.rfind(L"WDJB-", 0), 0u);
    EXPECT_EQ(link, L"https://localhost:" + std::to_wstring(peer_->HttpsPort()) + L"/cloud/flow-i30-info/bc/device");
    // The page opens the dialog itself, and the command still reaches the wizard because
    // HandleCommand returns false.
    EXPECT_EQ(commands_, std::vector<int>{VexaInstaller::kShowRegistrationInfoCommand});
}

// Each failure of the batch as the page answers it: the dialog's text, and
// what "Skip registration" does (168) or, without a dialog, what follows.
TEST_F(DeviceFlowPageTest, EachFailureOfTheBatchGetsItsAnswer)
{
    SKIP_WITHOUT_SCREEN();
    const std::wstring retryText = L"\n\nClick 'Retry' if the issue is resolved.\nClick 'Skip registration' to "
                                   L"continue the installation. You will need to register the agent manually after "
                                   L"the installation completes.";
    struct Case {
        const char* name;
        Common::Error error;
        std::wstring shown;
    };
    // The first two errors carry a server reply: one has an error_description, which is shown, the
    // other only an error name, which gives way to the internal error's text. The last three show
    // the error's own description without the retry hint. A changed text in the message catalogue
    // has to be followed here.
    const Case cases[] = {
        {"ConfirmationFailed",
         RegistrationRestApi::MakeRegistrationHttpError(COMMON_LOCATION, RegistrationRestApi::kConfirmationFailedCode,
                                                        L"Failed to obtain the registration confirmation.", 400,
                                                        R"({"error":"access_denied","error_description":"Denied by the administrator"})"),
         L"Failed to register the agent: 'Denied by the administrator'." + retryText},
        {"AgentRegistrationFailed",
         RegistrationRestApi::MakeRegistrationHttpError(COMMON_LOCATION,
                                                        RegistrationRestApi::kAgentRegistrationFailedCode,
                                                        L"Failed to register the agent.", 500, R"({"error":"x"})"),
         L"Failed to register the agent: 'An internal error'." + retryText},
        {"ToolCannotConnect", Common::Error(COMMON_LOCATION, RegistrationRestApi::kToolConnectFailedCode, L"tool"),
         L"Connection to the management server has been lost.\n\nCheck that 'Varonel Kelvane Service' is installed "
         L"and started and click 'Retry'.\nClick 'Skip registration' to continue the installation. You will need to "
         L"register the agent manually after the installation completes."},
        {"AccessDenied", Common::Error(COMMON_LOCATION, RegistrationRestApi::kToolAccessDeniedCode, L"denied"),
         L"Failed to register the agent: 'Access is denied'." + retryText},
        {"ServerNotAvailable",
         Common::Error(COMMON_LOCATION, RegistrationRestApi::kServerNotAvailableCode, L"Not available now."),
         L"Not available now."},
        {"ServerConnectFailed",
         Common::Error(COMMON_LOCATION, RegistrationRestApi::kServerConnectFailedCode, L"Cannot reach it."),
         L"Cannot reach it."},
        // A code the registration's rules do not name: shown, never left
        // without a word.
        {"UnknownExitCode",
         Common::Error(COMMON_LOCATION, RegistrationRestApi::kToolUnknownExitCode, L"The tool ended oddly."),
         L"The tool ended oddly."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto logic = Logic("flow-i30-errors");
        std::wstring shown;
        // The error is given to the page directly, with no batch behind it. OnError returns only
        // once its dialog is closed, so the answering step plays while this one is still inside
        // the call.
        Run(logic, {{"fail", [&] { page_->OnError(c.error); }}, Answer("skip", false, &shown),
                    Sent(kRegistrationFailed)});
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(commands_, std::vector<int>{kRegistrationFailed});
        // Skipping must not start the batch again, so the fake tool has recorded no run.
        EXPECT_TRUE(ToolRuns().empty());
    }
}

// Invalid parameters of the tool: an OK dialog with the description, then
// 168.
TEST_F(DeviceFlowPageTest, InvalidToolParametersAreShownAndGiveUp)
{
    SKIP_WITHOUT_SCREEN();
    auto logic = Logic("flow-i30-invalid");
    size_t buttons = 0;
    Run(logic, {{"fail",
                 [&] {
                     // OnError stays inside the message dialog until it is closed, and the next
                     // step does that from the dialog's own message loop.
                     page_->OnError(Common::Error(COMMON_LOCATION, RegistrationRestApi::kToolInvalidParametersCode,
                                                  L"Failed to start the registration tool."));
                 }},
                {"close the message", nullptr,
                 [&] {
                     auto* dialog = device_flow_test::RunningDialog<VexaInstaller::InteractionDialog>();
                     if (dialog == nullptr)
                         return false;
                     // Counted while the dialog is open, since it is gone when the result is
                     // checked.
                     buttons = dialog->GetButtons().size();
                     // Closing a one-button message answers as its button.
                     ::PostMessageW(dialog->GetHandle(), WM_CLOSE, 0, 0);
                     return true;
                 }},
                Sent(kRegistrationFailed)});
    // A single button means that no retry was offered, which sets this failure apart from the
    // others.
    EXPECT_EQ(buttons, 1u);
    EXPECT_EQ(commands_, std::vector<int>{kRegistrationFailed});
}

// An expired code asks for a new one without a word, and the batch starts
// again: the user sees a new code.
TEST_F(DeviceFlowPageTest, AnExpiredCodeIsReplacedWithoutADialog)
{
    SKIP_WITHOUT_SCREEN();
    auto logic = Logic("flow-i30-expired");
    std::string first;
    std::string second;
    Run(logic, {{"show",
                 [&] {
                     page_->Show();
                     first = page_->GetDeviceData().user_code;
                     // All of it fits in one step because the expired code is answered within the
                     // call: OnError restarts, the new code is requested on this thread, and
                     // deviceData_ holds it on return. A dialog would keep the call from
                     // returning.
                     page_->OnError(Common::Error(COMMON_LOCATION, RegistrationRestApi::kCodeExpiredCode, L"expired"));
                     second = page_->GetDeviceData().user_code;
                 }}});
    EXPECT_FALSE(first.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(second.rfind("WDJB-", 0), 0u);
    // The replacement leads to a waiting batch and not to an outcome, so the wizard has heard
    // nothing yet.
    EXPECT_TRUE(commands_.empty());
}

// The tool finds the management server down on each of its 60 runs; Retry
// runs only the tool again, with the token the user's approval gave.
TEST_F(DeviceFlowPageTest, RetryAfterTheToolLostTheServerKeepsTheToken)
{
    SKIP_WITHOUT_SCREEN();
#ifdef _WIN32
    GTEST_SKIP() << "the tool's 60 runs are 2 s apart: only the stand-in's manual clock makes them quick";
#else
    const std::string scenario = "flow-i1-sixty";
    // A script with a single line answers every run, so this one stands for all 60 failures.
    Script({"2 down"});
    auto logic = Logic(scenario);
    std::wstring shown;
    std::string userCode;
    {
        // The clock covers only the run itself and is put back at the end of the block, before the
        // results are checked.
        device_flow_test::FastClock clock;
        Run(logic, {{"show",
                     [&] {
                         page_->Show();
                         userCode = page_->GetDeviceData().user_code;
                         Approve(scenario, userCode);
                     }},
                    {"the server comes back", nullptr,
                     [&] {
                         // The script is changed only once the dialog is up, when the failed batch
                         // has ended and no tool run is under way. Changed earlier, it would let
                         // one of the first 60 runs succeed and the retry would not be tested.
                         if (device_flow_test::RunningDialog<VexaInstaller::RetryConnectionDialog>() == nullptr)
                             return false;
                         Script({"0 registered"});
                         return true;
                     },
                     60},
                    Answer("retry", true, &shown), Sent(kRegistrationFinished, 20)});
    }
    EXPECT_EQ(shown, L"Connection to the management server has been lost.\n\nCheck that 'Varonel Kelvane Service' is "
                     L"installed and started and click 'Retry'.\nClick 'Skip registration' to continue the "
                     L"installation. You will need to register the agent manually after the installation completes.");
    EXPECT_EQ(commands_, std::vector<int>{kRegistrationFinished});
    const auto runs = ToolRuns();
    // 60 runs of the first batch and one after the retry, which succeeds at once.
    ASSERT_EQ(runs.size(), 61u);
    const std::string token = TokenOf(runs.front());
    EXPECT_EQ(token.rfind("at-", 0), 0u);
    // The last run used the first run's token, although the user approved only once: the retry
    // skipped the code and the approval and ran the tool alone.
    EXPECT_EQ(TokenOf(runs.back()), token);
    EXPECT_FALSE(log_.Contains(token));
#endif
}

// The page's client takes the installation's proxy: a stored proxy whose
// port cannot be used stops the request before anything is sent (without
// the proxy the code would come).
TEST_F(DeviceFlowPageTest, TheServerClientTakesTheInstallationsProxy)
{
    SKIP_WITHOUT_SCREEN();
    auto logic = Logic("flow-i30-proxy");
    const auto unit = logic->GetSpecification()->Get(L"httpProxy");
    unit->SetProperty("settings.mode", L"custom");
    // 70000 lies above 65535, the highest port there is, so reading the proxy fails while the
    // client is being made.
    unit->SetProperty("settings.address", L"127.0.0.1:70000");
    std::wstring shown;
    Run(logic, {{"show", [&] { page_->Show(); }}, Answer("skip", false, &shown), Sent(kRegistrationFailed)});
    // The general text without a port number, because this error is not a transfer failure: no
    // connection was tried.
    EXPECT_EQ(shown, L"Cannot connect to the registration server.\n\nEnsure that the Internet connection is "
                     L"established, and then click 'Retry'.\nClick 'Skip registration' to continue the "
                     L"installation. You will need to register the agent manually after the installation completes.");
    EXPECT_EQ(commands_, std::vector<int>{kRegistrationFailed});
    // The code is looked for in both spellings, so the case of the hexadecimal digits in the log
    // does not matter.
    EXPECT_TRUE(log_.Contains("0x6275f0") || log_.Contains("0x6275F0")) << log_.Text();
}

}  // namespace
