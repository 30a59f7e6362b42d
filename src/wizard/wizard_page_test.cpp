/*
 * Checks the geometry, button handling and thread rule of the navigation page by building small
 * pages on a widget host and reading positions back from the widgets. Each page is built in the
 * order header, content, issue panel, buttons, then shown and pumped so that its layout has
 * settled before anything is measured. Expected sizes are mostly relations between parts, such as
 * what the content loses when the header grows, so the tests do not depend on the exact pixel
 * values of the style. Button presses are sent as mouse messages to the host's window and come
 * back as command ids.
 */
#include "wizard/wizard_page.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "blocks_test_util.h"
#include "testsupport/thread_check_capture.h"
#include "testsupport/widget_host.h"
#include "widgets/labels.h"
#include "wizard/building_blocks.h"
#include "wizard/issue_panel.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
namespace Commands = VexaInstaller::Commands;
using VexaInstaller::FooterButtonStyle;
using VexaInstaller::NavigationWizardPage;
using WTLWidgets::Object;

// The short texts stand for the smallest header and issue panel; the long ones have to wrap, and
// the tests check that they really take more height.
const std::wstring kShortTitle = L"Installation settings";
const std::wstring kLongTitle =
    L"Specify the account under which the agent's service will run on this computer and on every host it protects "
    L"from now on";
const std::wstring kShortIssue = L"The host is not reachable.";
const std::wstring kLongIssue =
    L"The host did not answer within the time allowed. Check that its name is spelt correctly, that it is switched "
    L"on and that no firewall between this computer and the host blocks the connection, then try again.";

// What AddButton needs for one button, so that a test can describe a whole footer as data.
struct Button {
    int id;
    std::wstring text;
    FooterButtonStyle style;
};

// A page built as the wizard's pages build theirs: header, something in the
// content, an issue panel when asked, then the buttons.
class TestPage : public NavigationWizardPage {
public:
    // A null issue means a page without an issue panel, and an empty button list gives a footer
    // holding only its filler.
    TestPage(Object* parent, const std::wstring& title, const std::wstring* issue, const std::vector<Button>& buttons)
        : NavigationWizardPage(parent)
    {
        // The header comes first because it also creates the content packer that GetContent
        // returns on the next line.
        CreateHeader(title);
        new WTLWidgets::Label(GetContent(), L"What the page asks.");
        if (issue != nullptr)
            CreateIssuePanel(true, *issue);
        for (const Button& button : buttons)
            AddButton(button.id, button.text, button.style);
        // Comes after the AddButton calls, since it makes widgets only for the buttons recorded so
        // far.
        CreateButtons();
    }
};

// Listed from left to right, so Next is the record at index 1, which the caption test reads by
// that index.
const std::vector<Button> kBackNext{{Commands::kBack, L"Back", FooterButtonStyle::Decline},
                                    {Commands::kDone, L"Next", FooterButtonStyle::Confirm}};

// A page shown on a host of the page's size.
struct Shown {
    Shown(const std::wstring& title, const std::wstring* issue, const std::vector<Button>& buttons)
        : host(Style::PageWidth, Style::WizardHeight)
    {
        // The host is the page's parent, and its size equals the page's, so widget coordinates can
        // be compared directly with PageWidth and WizardHeight.
        page = new TestPage(&host, title, issue, buttons);
        page->Show();
        // Positions are read only after pumping, when the layout that Show asked for has been
        // carried out.
        host.Pump();
    }
    // The actual height after layout, not the height that was asked for.
    int ContentHeight() const { return page->GetContent()->GetActualHeight(); }
    // Where the footer's row ends: the page's bottom edge when nothing
    // overflows.
    int FooterBottom() const { return page->GetFooter()->GetY() + page->GetFooter()->GetActualHeight(); }

    // Members are initialised in the order of declaration, so the colours are in place before the
    // page is built and reads PageBackgroundColor in CreateHeader. Moving this below the host
    // would also let the colours go before the host does.
    blocks_test::PublishedColors brand{{{"PageBackgroundColor", 0xFFF6F6F7}, {"DelimiterColor", 0x1A44515E}}};
    testsupport::WidgetHost host;
    TestPage* page = nullptr;
};

// Compares a one-bar header with a wrapped one: what the header gains the content must lose, and
// the footer must stay at the page's bottom edge in both.
TEST(NavigationWizardPage, AHeaderGrowsWithItsTitleAndTheContentTakesWhatIsLeft)
{
    Shown shortTitle(kShortTitle, nullptr, kBackNext);
    Shown longTitle(kLongTitle, nullptr, kBackNext);
    // The footer is always one bar and a delimiter.
    for (Shown* shown : {&shortTitle, &longTitle}) {
        EXPECT_EQ(shown->page->GetFooterHeight(), Style::BarHeight + Style::DelimiterThickness);
        EXPECT_EQ(shown->FooterBottom(), Style::WizardHeight);
        // The content starts right under the header's delimiter, which GetHeaderHeight includes.
        EXPECT_EQ(shown->page->GetContent()->GetY(), shown->page->GetHeaderHeight());
        EXPECT_EQ(shown->ContentHeight(), Style::WizardHeight - shown->page->GetDecorationHeight());
        // Without an issue panel the decoration is header and footer alone.
        EXPECT_EQ(shown->page->GetDecorationHeight(),
                  shown->page->GetHeaderHeight() + shown->page->GetFooterHeight());
        EXPECT_EQ(shown->page->GetContent()->GetBackgroundColor(), 0xFFF6F6F7u);
        Object* title = shown->page->GetTitle();
        EXPECT_EQ(title->GetFontSize(), 16.0f);
        EXPECT_EQ(title->GetFontFamily(), Style::HeadingFontFamily);
        EXPECT_EQ(title->GetStateTextColor(), Style::TextColor);
        // The window buttons close the title's row at the right.
        Object* close = shown->page->GetWindowButtons()->GetCloseButton();
        // The right edge meets PageWidth only if the title label and the corner packer together
        // fill the row exactly.
        EXPECT_EQ(close->GetX() + close->GetCurrentWidth(), Style::PageWidth);
        EXPECT_EQ(close->GetY(), 0);
    }
    // A short title keeps the smallest bar.
    EXPECT_EQ(shortTitle.page->GetHeaderHeight(), Style::BarHeight + Style::DelimiterThickness);
    // A title of several lines makes the bar taller by what it needs beyond
    // it, and the content shorter by as much.
    Gdiplus::Font font(Style::HeadingFontFamily, 16.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    // Measured with the same font and width as CreateHeader uses, so the expected height follows
    // the fonts installed on the machine.
    const int lines = WTLWidgets::MeasureTextHeight(&font, kLongTitle, Style::PageWidth - 2 * Style::WindowButtonWidth);
    // Guards the checks below: if the long title fitted into the smallest bar, the two pages would
    // be alike and the comparison would prove nothing.
    ASSERT_GT(lines + 2 * Style::SmallGap, Style::BarHeight) << "the long title needs more than the bar";
    EXPECT_EQ(longTitle.page->GetHeaderHeight(), lines + 2 * Style::SmallGap + Style::DelimiterThickness);
    // The title's label is as tall as its row, so the delimiter is left out here although the
    // header height above includes it.
    EXPECT_EQ(longTitle.page->GetTitle()->GetActualHeight(), lines + 2 * Style::SmallGap);
    EXPECT_EQ(shortTitle.ContentHeight() - longTitle.ContentHeight(),
              longTitle.page->GetHeaderHeight() - shortTitle.page->GetHeaderHeight());
}

// Uses two pages that differ only in the issue panel, so that each difference in height can be put
// down to it.
TEST(NavigationWizardPage, TheIssueLineShrinksTheContentAndTheFooterStaysOnThePage)
{
    Shown without(kShortTitle, nullptr, kBackNext);
    Shown with(kShortTitle, &kShortIssue, kBackNext);
    VexaInstaller::IssuePanel* panel = with.page->GetIssuePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(without.page->GetIssuePanel(), nullptr);
    // The issue costs the content two things, the panel itself and the delimiter drawn above it.
    const int line = panel->GetActualHeight() + Style::DelimiterThickness;
    EXPECT_EQ(without.ContentHeight() - with.ContentHeight(), line);
    EXPECT_EQ(with.page->GetDecorationHeight(), without.page->GetDecorationHeight() + line);
    // Checks the order from top to bottom: content, delimiter, panel.
    EXPECT_EQ(panel->GetY(), with.page->GetContent()->GetY() + with.ContentHeight() + Style::DelimiterThickness);
    EXPECT_EQ(with.FooterBottom(), Style::WizardHeight);

    // A longer text makes the panel taller; the content gives up the same.
    const int before = panel->GetActualHeight();
    // Both heights have to be read before the text changes. The panel pointer stays good, because
    // SetIssueText changes the text of the existing panel.
    const int content = with.ContentHeight();
    with.page->SetIssueText(kLongIssue);
    with.host.Pump();
    EXPECT_GT(panel->GetActualHeight(), before);
    EXPECT_EQ(content - with.ContentHeight(), panel->GetActualHeight() - before);
    EXPECT_EQ(with.FooterBottom(), Style::WizardHeight);

    // Without a panel a new issue text changes nothing.
    const int height = without.ContentHeight();
    without.page->SetIssueText(kLongIssue);
    without.host.Pump();
    EXPECT_EQ(without.ContentHeight(), height);
}

// The shown buttons end at the footer's right padding, MediumGap apart,
// and the filler takes the rest of the row.
void ExpectRightAligned(const NavigationWizardPage& page)
{
    // Walks from the last button to the first, carrying the edge where the next one must end. With
    // a page 600 wide and a gap of 10, the last button must end at 590; if it is 100 wide it
    // starts at 490, and the one before it must end at 480.
    int right = Style::PageWidth - Style::MediumGap;
    int used = 0;
    const auto& buttons = page.GetButtons();
    for (auto record = buttons.rbegin(); record != buttons.rend(); ++record) {
        // A hidden button is passed over without moving the expected edge, so its neighbours must
        // have closed up.
        if (!record->button->IsVisibleFlag())
            continue;
        SCOPED_TRACE(testing::Message() << "button " << record->id);
        EXPECT_EQ(record->button->GetX() + record->button->GetCurrentWidth(), right);
        right = record->button->GetX() - Style::MediumGap;
        // The gap is added from the second shown button on, as used is still 0 for the first.
        // Buttons of 100 and 120 with a gap of 10 come to 230.
        used += record->button->GetCurrentWidth() + (used == 0 ? 0 : Style::MediumGap);
    }
    EXPECT_EQ(page.GetFooterFiller()->GetCurrentWidth(), Style::PageWidth - Style::MediumGap - used);
}

// Hides each button of a row in turn and shows it again, then changes a caption, checking after
// each step that the filler takes up the difference.
TEST(NavigationWizardPage, HidingAFooterButtonWidensTheFillerAndKeepsTheRestRightAligned)
{
    // Three buttons give a first, a middle and a last one. Hiding the last is the special case: it
    // has no separator of its own, so the gap of the button before it must go.
    const std::vector<Button> three{{Commands::kBack, L"Back", FooterButtonStyle::Decline},
                                    {Commands::kGenerateMst, L"GENERATE .MST", FooterButtonStyle::Decline},
                                    {Commands::kStartInstallation, L"START INSTALLATION", FooterButtonStyle::Confirm}};
    for (const Button& hidden : three) {
        SCOPED_TRACE(hidden.id);
        // A fresh page for each button, so that one round cannot affect the next.
        Shown shown(kShortTitle, nullptr, three);
        ExpectRightAligned(*shown.page);
        const int filler = shown.page->GetFooterFiller()->GetCurrentWidth();
        const int width = shown.page->GetButton(hidden.id)->GetCurrentWidth();
        shown.page->ShowButton(hidden.id, false);
        shown.host.Pump();
        EXPECT_FALSE(shown.page->GetButton(hidden.id)->IsVisibleFlag());
        // Three shown buttons have two gaps and two have one, so whichever button goes, the filler
        // gains its width and exactly one gap.
        EXPECT_EQ(shown.page->GetFooterFiller()->GetCurrentWidth(), filler + width + Style::MediumGap);
        ExpectRightAligned(*shown.page);
        shown.page->ShowButton(hidden.id, true);
        shown.host.Pump();
        // Showing the button again must bring back the first layout exactly, gaps included.
        EXPECT_EQ(shown.page->GetFooterFiller()->GetCurrentWidth(), filler);
        ExpectRightAligned(*shown.page);
    }

    // A longer caption takes its width from the filler; ids not on the
    // page are ignored.
    Shown shown(kShortTitle, nullptr, kBackNext);
    const int filler = shown.page->GetFooterFiller()->GetCurrentWidth();
    const int width = shown.page->GetButton(Commands::kDone)->GetCurrentWidth();
    shown.page->SetButtonText(Commands::kDone, L"Next and a good deal more");
    // This page has no such button, so this call and the next return at Find; the filler may
    // change only through the longer caption above.
    shown.page->SetButtonText(Commands::kGenerateMst, L"Nowhere");
    shown.page->ShowButton(Commands::kGenerateMst, false);
    shown.host.Pump();
    const int grown = shown.page->GetButton(Commands::kDone)->GetCurrentWidth() - width;
    EXPECT_GT(grown, 0);
    // What the button gained is exactly what the filler lost, so the row keeps its total width.
    EXPECT_EQ(shown.page->GetFooterFiller()->GetCurrentWidth(), filler - grown);
    // The record must follow the widget's caption, not keep the text the page was built with.
    EXPECT_EQ(shown.page->GetButtons()[1].text, L"Next and a good deal more");
    ExpectRightAligned(*shown.page);
}

// Runs the same calls on pages with Back, without it and with no buttons, where an id that is not
// found must be ignored.
TEST(NavigationWizardPage, EnablingBackTouchesOnlyBackAndNothingOnAPageWithoutIt)
{
    struct Case {
        const char* name;
        std::vector<Button> buttons;
    };
    const Case cases[] = {
        {"WithBack", kBackNext},
        {"WithoutBack", {{Commands::kDone, L"Done", FooterButtonStyle::Confirm}}},
        {"NoButtons", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shown shown(kShortTitle, nullptr, c.buttons);
        VexaInstaller::WizardPage& page = *shown.page;  // as the wizard calls it
        // The expected state is written as a comparison with kBack, so the same loop serves each
        // page: on the page without Back, all buttons must stay enabled.
        page.EnableBack(false);
        for (const auto& record : shown.page->GetButtons())
            EXPECT_EQ(record.button->IsEnabled(), record.id != Commands::kBack) << record.id;
        page.EnableBack(true);
        for (const auto& record : shown.page->GetButtons())
            EXPECT_TRUE(record.button->IsEnabled()) << record.id;
        // Switches the whole row off and then one button on, to show that EnableButton touches
        // only the id it is given. With no buttons the loop below has nothing to check, and the
        // calls just have to return.
        shown.page->EnableButtons(false);
        shown.page->EnableButton(Commands::kDone, true);
        shown.page->EnableButton(Commands::kGenerateMst, true);  // not on the page
        for (const auto& record : shown.page->GetButtons())
            EXPECT_EQ(record.button->IsEnabled(), record.id == Commands::kDone) << record.id;
    }
}

// Follows real mouse presses on the footer and window buttons to the command ids that the host
// receives.
TEST(NavigationWizardPage, ButtonsSendTheirIdsUpAndConfirmIsTheDefault)
{
    Shown shown(kShortTitle, nullptr, kBackNext);
    EXPECT_FALSE(shown.page->IsTransient());
    EXPECT_TRUE(shown.page->ConfirmOnClose());
    EXPECT_EQ(shown.page->GetCloseConfirmationText(), L"Are you sure that you want to quit the setup program?");
    const std::wstring& path = shown.page->GetClassPath();
    // Only the end of the path is compared, so what stands before it does not matter.
    const std::wstring tail = L"::WizardPage::NavigationWizardPage";
    ASSERT_GE(path.size(), tail.size());
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
    EXPECT_EQ(shown.page->GetCurrentWidth(), Style::PageWidth);
    EXPECT_EQ(shown.page->GetActualHeight(), Style::WizardHeight);
    // The Confirm button is the default although it was added last.
    EXPECT_EQ(shown.host.FindDefaultObject(), shown.page->GetButton(Commands::kDone));

    // The order matters, as the ids received are compared with a list in this same order.
    std::vector<Object*> pressed{shown.page->GetButton(Commands::kBack), shown.page->GetButton(Commands::kDone),
                                 shown.page->GetWindowButtons()->GetMinimizeButton(),
                                 shown.page->GetWindowButtons()->GetCloseButton()};
    for (Object* widget : pressed) {
        // Pressing at the widget's middle keeps clear of its edges; button down and button up use
        // the same point, so they make one click.
        const int x = widget->GetX() + widget->GetCurrentWidth() / 2;
        const int y = widget->GetY() + widget->GetActualHeight() / 2;
        ::SendMessageW(shown.host.Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        ::SendMessageW(shown.host.Window(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
        // Pumped after each click so that its command has arrived before the next one is made.
        shown.host.Pump();
    }
    std::vector<int> sent;
    // Only the id is kept; the second part of each recorded command is not compared.
    for (const auto& command : shown.host.commands)
        sent.push_back(command.first);
    EXPECT_EQ(sent, (std::vector<int>{Commands::kBack, Commands::kDone, Commands::kMinimize, Commands::kClose}));
}

// A page belongs to the wizard's thread: workers reach it through the
// wizard's window. Checked builds report a page operation from another
// thread, naming the page; on the owner thread the same calls pass.
TEST(NavigationWizardPage, OperationsOffTheOwnerThreadAreReported)
{
    // Without the checks nothing is ever reported, so the expectations below could not be met.
    if (!Common::kThreadChecks)
        GTEST_SKIP() << "this tree is configured without owner-thread checks";
    testsupport::ThreadCheckCapture capture;
    Shown shown(kShortTitle, &kShortIssue, kBackNext);
    // Makes the test's own thread the owner, so the direct calls that follow must pass and the
    // worker's calls must not.
    shown.host.SetOwnerThread(::GetCurrentThreadId());
    shown.page->SetIssueText(kLongIssue);
    shown.page->EnableButton(Commands::kDone, false);
    shown.page->EnableBack(false);
    // Shows that the capture starts empty, so the failures counted below come from the worker.
    EXPECT_TRUE(capture.Failures().empty());

    struct Case {
        const char* operation;
        // The cases call the same page as above, but through a function that can be handed to
        // another thread.
        std::function<void()> call;
    };
    const Case cases[] = {
        {"SetIssueText", [&] { shown.page->SetIssueText(kShortIssue); }},
        {"EnableButton", [&] { shown.page->EnableButton(Commands::kDone, true); }},
        {"EnableBack", [&] { shown.page->EnableBack(true); }},
        {"ShowButton", [&] { shown.page->ShowButton(Commands::kBack, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // Drops what the case before reported, so that a count of one belongs to this call alone.
        testsupport::ThreadCheckCapture::Clear();
        const DWORD worker = testsupport::ThreadCheckCapture::OnOtherThread(c.call);
        const std::vector<Common::ThreadCheckFailure> failures = capture.Failures();
        ASSERT_EQ(failures.size(), 1u);
        // The report must name the call that was made: EnableBack, for example, and not the
        // EnableButton it passes on to.
        EXPECT_STREQ(failures[0].operation, c.operation);
        EXPECT_NE(failures[0].object.find("NavigationWizardPage"), std::string::npos) << failures[0].object;
        EXPECT_EQ(failures[0].ownerThread, ::GetCurrentThreadId());
        // The report must tell the two threads apart, the page's owner and the worker that made
        // the call.
        EXPECT_EQ(failures[0].callingThread, worker);
    }
}

}  // namespace
