/*
 * Tests the start page in two ways. The layout and visibility tests put a page into a WidgetHost,
 * show it and read its widgets directly. The input tests run it in a ScriptedDialog, whose steps
 * send mouse and key input and then wait for commands to be recorded; these are skipped where
 * there is no screen. The table from Kinds gives the expected texts, ids and order to both groups,
 * and StartLogic supplies the logic behind the page, including the registration mode that Show
 * reads.
 */
#include "pages/page_install.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "blocks_test_util.h"
#include "dialog_test_util.h"
#include "foundation/error.h"
#include "start_page_test_util.h"
#include "testsupport/platform_skip.h"
#include "testsupport/widget_host.h"
#include "widgets/buttons.h"
#include "widgets/labels.h"
#include "wizard/building_blocks.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Commands = VexaInstaller::Commands;
namespace Style = VexaInstaller::Style;
using dialog_test::ScriptedDialog;
using start_page_test::StartLogic;
using VexaInstaller::PageInstall;

// Must equal the description of the preset that StartLogic provides, since the Install page shows
// that text unchanged.
const std::wstring kDescription =
    L"Install the agent on the Hyper-V host running the virtual machines that you want to protect";

// The text and command id expected of one link; its place in the list is its place on the page.
struct Link {
    std::wstring text;
    int id;
};

// What one kind of page has to show. The layout test checks every field, while the input tests use
// the kind and, for clicks, the link ids.
struct KindCase {
    // Only names the case in failure messages.
    const char* name;
    int32_t kind;
    std::wstring button;
    // Whether the page has a description at all; without one GetDescription has to return null.
    bool description;
    // With the registration mode device-flow.
    std::vector<Link> links;
};

const std::vector<KindCase>& Kinds()
{
    // Built on the first call and then shared by all tests, so it is const and no test can change
    // it for another.
    static const std::vector<KindCase> kinds{
        {"install", PageInstall::kInstall, L"Install", true,
         {{L"Customize installation settings", Commands::kOpenSettingsSummary},
          {L"Create .mst and .msi files for unattended installation", Commands::kGenerateMst}}},
        {"update", PageInstall::kUpdate, L"Update", false,
         {{L"Modify installed components", Commands::kModify},
          {L"Create .mst and .msi files for unattended installation", Commands::kGenerateMst}}},
        {"repair", PageInstall::kRepair, L"Repair", false,
         {{L"Modify installed components", Commands::kModify},
          {L"Create .mst and .msi files for unattended installation", Commands::kGenerateMst},
          {L"Register workload", Commands::kRegisterOnly}}},
    };
    return kinds;
}

// Each kind's rows from the top: the window buttons, the picture, the
// description only on the Install page, the button, then the links in
// order, each as high as its text and sized to it for clicks.
TEST(PageInstall, EachKindShowsItsRowsInOrder)
{
    StartLogic start;
    for (const KindCase& c : Kinds()) {
        SCOPED_TRACE(c.name);
        // Each kind gets a new host of exactly the page's size, so no widgets of the previous kind
        // remain in it.
        testsupport::WidgetHost host(Style::PageWidth, Style::WizardHeight);
        PageInstall* page = PageInstall::Create(&host, start.logic, c.kind);
        page->Show();
        // Positions and sizes are read only after the page has been shown and the host's messages
        // have been pumped.
        host.Pump();
        EXPECT_EQ(page->GetKind(), c.kind);
        EXPECT_EQ(page->GetCurrentWidth(), Style::PageWidth);
        EXPECT_EQ(page->GetActualHeight(), Style::WizardHeight);
        ASSERT_NE(page->GetWindowButtons(), nullptr);
        EXPECT_TRUE(page->GetWindowButtons()->IsVisibleInTree());

        // The picture is found and centred.
        WTLWidgets::Object* picture = page->GetPicture();
        // Stops here if the picture has no width, since the centring check below would then say
        // nothing about a real picture.
        ASSERT_GT(picture->GetCurrentWidth(), 0);
        // The tolerance of 1 allows for halves being rounded down: a picture 101 wide placed at
        // 249 on a page of 600 has its middle at 299, not 300.
        EXPECT_NEAR(picture->GetX() + picture->GetCurrentWidth() / 2, Style::PageWidth / 2, 1);
        EXPECT_GE(picture->GetY(), page->GetWindowButtons()->GetY() + page->GetWindowButtons()->GetActualHeight() +
                                       Style::PageMargin);

        // From here on, below is the lowest edge reached so far. Each following row has to start
        // at or under it, which proves both the order and that rows do not overlap.
        int below = picture->GetY() + picture->GetActualHeight();
        if (c.description) {
            ASSERT_NE(page->GetDescription(), nullptr);
            EXPECT_EQ(page->GetDescription()->GetText(), kDescription);
            EXPECT_TRUE(page->GetDescription()->IsVisibleInTree());
            EXPECT_EQ(page->GetDescription()->GetX(), Style::WideMargin);
            EXPECT_EQ(page->GetDescription()->GetCurrentWidth(), Style::PageWidth - 2 * Style::WideMargin);
            EXPECT_GT(page->GetDescription()->GetY(), below);
            below = page->GetDescription()->GetY() + page->GetDescription()->GetActualHeight();
        } else {
            EXPECT_EQ(page->GetDescription(), nullptr);
        }

        WTLWidgets::ColorButton* button = page->GetInstallButton();
        EXPECT_EQ(button->GetText(), c.button);
        EXPECT_EQ(button->GetId(), Commands::kProceed);
        // The flag marks the button as the default object, and the host's own search must then
        // find this very button.
        EXPECT_NE(button->GetClickMode() & WTLWidgets::kClickDefaultObject, 0u);
        EXPECT_EQ(host.FindDefaultObject(), button);
        EXPECT_EQ(button->GetActualHeight(), Style::ActionButtonHeight);
        // A lower bound: the page puts a spacer and the packer's top padding above the button,
        // each MediumGap high.
        EXPECT_GE(button->GetY(), below + Style::MediumGap);
        below = button->GetY() + button->GetActualHeight();

        // Fatal, because the loop indexes the page's links by the size of the expected list.
        ASSERT_EQ(page->GetLinks().size(), c.links.size());
        for (size_t i = 0; i < c.links.size(); ++i) {
            WTLWidgets::Button* link = page->GetLinks()[i];
            EXPECT_EQ(link->GetText(), c.links[i].text) << i;
            EXPECT_EQ(link->GetId(), c.links[i].id) << i;
            EXPECT_TRUE(link->IsVisibleInTree()) << i;
            // Compared with the whole mask, so that it also holds if the constant consists of
            // several bits, where a test for non-zero would accept just one of them.
            EXPECT_EQ(link->GetClickMode() & WTLWidgets::kClickOnTextRelease, WTLWidgets::kClickOnTextRelease);
            // Repeats the measurement AddLink makes. The width is written out because
            // kUnlimitedWidth is local to the page's source file.
            EXPECT_EQ(link->GetActualHeight(), WTLWidgets::MeasureTextHeight(link->GetFont(), c.links[i].text,
                                                                             0x7FFFFFFF));
            EXPECT_GE(link->GetY(), below) << i;
            // Includes the spacer AddLink puts after each link. A link at 500 with height 18 and a
            // gap of 6 moves the limit to 524, where the next one may start.
            below = link->GetY() + link->GetActualHeight() + Style::SmallGap;
        }
        // Everything fits on the page.
        EXPECT_LE(below, Style::WizardHeight);
        EXPECT_EQ(page->GetRegisterLink() != nullptr, c.kind == PageInstall::kRepair);
    }
}

// The button grows with its text from its smallest width up to the page
// less both wide margins, and stays centred.
TEST(PageInstall, TheButtonGrowsWithItsTextWithinItsLimitsAndStaysCentred)
{
    StartLogic start;
    // A width of 0 cannot be a real result here, so it is free to mean "strictly between the
    // limits".
    struct Case {
        std::wstring text;
        int width;  // 0: between the limits
    };
    // One text for the lower limit, one for the upper and one in between. The middle case depends
    // on the measured text, so a change of font or limits may call for another text.
    const Case cases[] = {
        {L"Go", Style::ActionButtonMinWidth},
        {L"Install the agent and every component it can protect with on this machine now, please",
         Style::PageWidth - 2 * Style::WideMargin},
        {L"Install and register the agent on this host", 0},
    };
    for (const Case& c : cases) {
        // Narrows character by character, which is enough for these plain ASCII texts.
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        testsupport::WidgetHost host(Style::PageWidth, Style::WizardHeight);
        // Calls the constructor directly, because Create takes the button's text from the message
        // catalogue and leaves no way to choose it.
        auto* page = new PageInstall(&host, start.logic, c.text, false, PageInstall::kUpdatePicture,
                                     PageInstall::kUpdate);
        page->Show();
        host.Pump();
        WTLWidgets::ColorButton* button = page->GetInstallButton();
        const int width = button->GetCurrentWidth();
        if (c.width != 0) {
            EXPECT_EQ(width, c.width);
        } else {
            EXPECT_GT(width, Style::ActionButtonMinWidth);
            EXPECT_LT(width, Style::PageWidth - 2 * Style::WideMargin);
        }
        // An exact comparison works because this is the same rounding division AddInstallButton
        // uses: a button of 201 on a page of 600 starts at 199 in both.
        EXPECT_EQ(button->GetX(), (Style::PageWidth - width) / 2);
    }
}

TEST(PageInstall, OnlyTheThreeKindsAreMade)
{
    StartLogic start;
    testsupport::WidgetHost host(Style::PageWidth, Style::WizardHeight);
    // The values just below and just above the valid kinds, and one far outside.
    for (int32_t kind : {-1, 3, 1000}) {
        // Caught by hand rather than with EXPECT_THROW, since the error's code is checked as well
        // as its type.
        try {
            PageInstall::Create(&host, start.logic, kind);
            ADD_FAILURE() << "made a page of kind " << kind;
        } catch (const Common::Error& error) {
            // The code has to be that of ErrorCode::Internal, with which Create throws.
            EXPECT_EQ(error.GetCode(), 0x624E20u) << kind;
        }
    }
}

// "Register workload" is offered while the registration mode is
// device-flow; any other mode hides it on showing, and once hidden it stays
// hidden even when the mode turns to device-flow later.
TEST(PageInstall, TheRegisterLinkFollowsTheDeviceFlowModeUntilItIsHidden)
{
    // The two lists run in parallel: visible[i] is the state after the showing with modes[i], so
    // they must have the same length.
    struct Case {
        const char* name;
        std::vector<std::wstring> modes;  // set before each showing
        std::vector<bool> visible;        // after each showing
    };
    const Case cases[] = {
        {"device-flow throughout", {L"device-flow", L"device-flow"}, {true, true}},
        {"hidden by a later mode", {L"device-flow", L"by-token"}, {true, false}},
        {"never shown again", {L"skip", L"device-flow", L"device-flow"}, {false, false, false}},
        {"credentials", {L"by-credentials"}, {false}},
        {"script", {L"script"}, {false}},
        {"no mode word", {L""}, {false}},
        {"the word in another case", {L"Device-Flow"}, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New logic and a new page for each case: a hidden link stays hidden, so a reused page
        // would carry one case's result into the next.
        StartLogic start;
        testsupport::WidgetHost host(Style::PageWidth, Style::WizardHeight);
        PageInstall* page = PageInstall::Create(&host, start.logic, PageInstall::kRepair);
        ASSERT_NE(page->GetRegisterLink(), nullptr);
        for (size_t i = 0; i < c.modes.size(); ++i) {
            // The page reads the mode in Show alone, so it must be set before that call to count
            // for this showing.
            start.SetMode(c.modes[i]);
            // Hiding first makes every round a fresh showing, also the first one.
            page->Hide();
            page->Show();
            host.Pump();
            EXPECT_EQ(page->GetRegisterLink()->IsVisibleInTree(), c.visible[i]) << i;
        }
    }
}

// Without a mode to read there is nothing to register alone: no
// registration unit, a unit without its mode (whose getter fails), or no
// context at all.
TEST(PageInstall, WithoutAModeTheRegisterLinkIsHidden)
{
    {
        // No registration unit: the cast in CurrentRegistrationMode gives null and the mode is
        // None.
        StartLogic start(false);
        testsupport::WidgetHost host(Style::PageWidth, Style::WizardHeight);
        PageInstall* page = PageInstall::Create(&host, start.logic, PageInstall::kRepair);
        page->Show();
        // Reads the link's own flag, so no messages need to be pumped and the state of its parents
        // does not matter.
        EXPECT_FALSE(page->GetRegisterLink()->IsVisibleFlag());
    }
    {
        // The unit exists but has no mode, so its getter throws. Show must swallow that error,
        // stay visible itself and hide only the link.
        StartLogic start(true, std::nullopt);
        testsupport::WidgetHost host(Style::PageWidth, Style::WizardHeight);
        PageInstall* page = PageInstall::Create(&host, start.logic, PageInstall::kRepair);
        EXPECT_NO_THROW(page->Show());
        EXPECT_TRUE(page->IsVisibleFlag());
        EXPECT_FALSE(page->GetRegisterLink()->IsVisibleFlag());
    }
    {
        testsupport::ScopedMachine machine;
        // A logic object with nothing loaded into it takes the path where the page finds neither a
        // registration unit nor a preset.
        auto logic = std::make_shared<VexaInstaller::InstallerLogic>();
        testsupport::WidgetHost host(Style::PageWidth, Style::WizardHeight);
        PageInstall* page = PageInstall::Create(&host, logic, PageInstall::kRepair);
        page->Show();
        EXPECT_FALSE(page->GetRegisterLink()->IsVisibleFlag());
        // No preset either: the Install page shows an empty description.
        PageInstall* install = PageInstall::Create(&host, logic, PageInstall::kInstall);
        EXPECT_EQ(install->GetDescription()->GetText(), L"");
    }
}

// The screen point at the middle of `widget` of the dialog.
POINT ScreenMiddle(HWND dialog, WTLWidgets::Object* widget)
{
    // The widget's position is taken as client coordinates of the dialog and then converted in
    // place. A widget at x 40 with width 100 gives 90 before the conversion.
    POINT point{widget->GetX() + widget->GetCurrentWidth() / 2, widget->GetY() + widget->GetActualHeight() / 2};
    ::ClientToScreen(dialog, &point);
    return point;
}

// Clicks on every link and on the button, then Enter: each sends its
// command to the wizard, and Enter presses the main button, which the click
// left focused.
TEST(PageInstall, ClicksAndEnterSendTheCommandsToTheWizard)
{
    if (!testsupport::HaveScreen())
        GTEST_SKIP() << "input needs a display: Wine runs here without one (no DISPLAY)";
    if (testsupport::UnderWine())
        GTEST_SKIP() << "under Wine the scripted press on a link that follows a press elsewhere does not reach "
                        "the link within the script's time; a link's click runs in APressBesideALinksTextSendsNothing";
    StartLogic start;
    for (const KindCase& c : Kinds()) {
        SCOPED_TRACE(c.name);
        ScriptedDialog dialog;
        dialog.place = POINT{40, 30};
        PageInstall* page = nullptr;
        dialog.build = [&](ScriptedDialog& d) { page = start_page_test::BuildStartPage(d, start.logic, c.kind); };
        std::vector<int> expected;
        // Adds one click to the script and its command to the expected list. The widget is passed
        // as a function because the page does not exist while the script is being written; it is
        // looked up when the step runs.
        const auto click = [&](const char* what, std::function<WTLWidgets::Object*()> widget, int id) {
            expected.push_back(id);
            // Copied into the step, as expected goes on growing. The second click thus waits for
            // two commands, not for the final number.
            const size_t count = expected.size();
            dialog.steps.push_back({what,
                                    [&dialog, widget] {
                                        const POINT at = ScreenMiddle(dialog.GetHandle(), widget());
                                        dialog_test::SendMouse(MOUSEEVENTF_LEFTDOWN, at.x, at.y);
                                        dialog_test::SendMouse(MOUSEEVENTF_LEFTUP, at.x, at.y);
                                    },
                                    [&dialog, count] { return dialog.WidgetCommands().size() >= count; }});
        };
        dialog.steps.push_back({"foreground", [&dialog] { ::SetForegroundWindow(dialog.GetHandle()); },
                                [&dialog] { return ::GetForegroundWindow() == dialog.GetHandle(); }});
        // A first press on no widget, which sends nothing the page knows
        // (under Wine the dialog's first press only activates it).
        dialog.steps.push_back({"empty area",
                                [&dialog] {
                                    // A point near the lower left corner, one small gap in from
                                    // both edges, where the page has no widget.
                                    POINT at{Style::SmallGap, Style::WizardHeight - Style::SmallGap};
                                    ::ClientToScreen(dialog.GetHandle(), &at);
                                    dialog_test::SendMouse(MOUSEEVENTF_LEFTDOWN, at.x, at.y);
                                    dialog_test::SendMouse(MOUSEEVENTF_LEFTUP, at.x, at.y);
                                },
                                [&dialog] { return !dialog.commands.empty(); }});
        // The index is captured by value, since the loop variable is gone by the time the step
        // runs; page is captured by reference, since it is still null now.
        for (size_t i = 0; i < c.links.size(); ++i)
            click("link", [&page, i] { return page->GetLinks()[i]; }, c.links[i].id);
        click("button", [&page] { return page->GetInstallButton(); }, Commands::kProceed);
        // Enter sends the same command as the click before it, so the list ends with kProceed
        // twice.
        expected.push_back(Commands::kProceed);
        const size_t all = expected.size();
        dialog.steps.push_back({"enter", [] { dialog_test::Press(VK_RETURN); },
                                [&dialog, all] { return dialog.WidgetCommands().size() >= all; }});
        // Fatal, because an unfinished script leaves a list of commands that is too short to
        // compare.
        ASSERT_EQ(dialog.DoModal(), dialog_test::kFinished) << dialog.failure;
        EXPECT_EQ(dialog.WidgetCommands(), expected);
    }
}

// Enter starts the page's action wherever the focus rests: on the page as
// it is first shown, where no widget has the focus, and after a press on no
// widget, which leaves the focus on the dialog's tab stop. Enter on a
// focused widget stays that widget's (above).
TEST(PageInstall, EnterWithTheFocusOnNoWidgetPressesTheMainButton)
{
    if (!testsupport::HaveScreen())
        GTEST_SKIP() << "input needs a display: Wine runs here without one (no DISPLAY)";
    StartLogic start;
    for (const KindCase& c : Kinds()) {
        SCOPED_TRACE(c.name);
        ScriptedDialog dialog;
        dialog.place = POINT{40, 30};
        dialog.build = [&](ScriptedDialog& d) { start_page_test::BuildStartPage(d, start.logic, c.kind); };
        // Records that the first Enter really started with the focus on the tab stop; otherwise
        // the test could pass without covering that case.
        bool firstOnTabStop = false;
        dialog.steps = {
            dialog_test::Foreground(dialog),
            {"enter as shown",
             [&] {
                 // Read before the key is sent, since handling Enter may move the focus.
                 firstOnTabStop = ::GetFocus() == dialog.GetTabStopWindow();
                 dialog_test::Press(VK_RETURN);
             },
             [&dialog] { return !dialog.WidgetCommands().empty(); }},
            {"empty area",
             [&dialog] {
                 POINT at{Style::SmallGap, Style::WizardHeight - Style::SmallGap};
                 ::ClientToScreen(dialog.GetHandle(), &at);
                 // Twice: under Wine a dialog's first press may only
                 // activate it.
                 for (int press = 0; press < 2; ++press) {
                     dialog_test::SendMouse(MOUSEEVENTF_LEFTDOWN, at.x, at.y);
                     dialog_test::SendMouse(MOUSEEVENTF_LEFTUP, at.x, at.y);
                 }
             },
             [&dialog] { return dialog.commands.size() > dialog.WidgetCommands().size(); }},
            {"enter after it", [] { dialog_test::Press(VK_RETURN); },
             [&dialog] { return dialog.WidgetCommands().size() >= 2; }},
        };
        ASSERT_EQ(dialog.DoModal(), dialog_test::kFinished) << dialog.failure;
        EXPECT_TRUE(firstOnTabStop);
        // Exactly one kProceed for each Enter. An extra entry would mean that the presses on the
        // empty area had reached a widget.
        EXPECT_EQ(dialog.WidgetCommands(), (std::vector<int>{Commands::kProceed, Commands::kProceed}));
    }
}

// A press beside a link's text sends nothing: only the text takes clicks.
TEST(PageInstall, APressBesideALinksTextSendsNothing)
{
    if (!testsupport::HaveScreen())
        GTEST_SKIP() << "input needs a display: Wine runs here without one (no DISPLAY)";
    StartLogic start;
    ScriptedDialog dialog;
    dialog.place = POINT{40, 30};
    PageInstall* page = nullptr;
    dialog.build = [&](ScriptedDialog& d) { page = start_page_test::BuildStartPage(d, start.logic, PageInstall::kInstall); };
    dialog.steps.push_back({"foreground", [&dialog] { ::SetForegroundWindow(dialog.GetHandle()); },
                            [&dialog] { return ::GetForegroundWindow() == dialog.GetHandle(); }});
    dialog.steps.push_back({"beside the link, then on it",
                            [&] {
                                WTLWidgets::Object* link = page->GetLinks()[0];
                                // Inside the link's rectangle, one small gap from its left edge
                                // and halfway down, so a link taking clicks on its whole area
                                // would react here.
                                POINT beside{link->GetX() + Style::SmallGap, link->GetY() + link->GetActualHeight() / 2};
                                ::ClientToScreen(dialog.GetHandle(), &beside);
                                dialog_test::SendMouse(MOUSEEVENTF_LEFTDOWN, beside.x, beside.y);
                                dialog_test::SendMouse(MOUSEEVENTF_LEFTUP, beside.x, beside.y);
                                // Silence cannot be waited for, so a press on the text follows in
                                // the same step and its command ends the wait.
                                const POINT at = ScreenMiddle(dialog.GetHandle(), link);
                                dialog_test::SendMouse(MOUSEEVENTF_LEFTDOWN, at.x, at.y);
                                dialog_test::SendMouse(MOUSEEVENTF_LEFTUP, at.x, at.y);
                            },
                            [&dialog] { return !dialog.WidgetCommands().empty(); }});
    ASSERT_EQ(dialog.DoModal(), dialog_test::kFinished) << dialog.failure;
    // A single entry is expected, although the link's area was pressed twice.
    EXPECT_EQ(dialog.WidgetCommands(), std::vector<int>{Commands::kOpenSettingsSummary});
}

}  // namespace
