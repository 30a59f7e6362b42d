/*
 * Checks several wizard pages from the outside. A typical test builds a page under a WidgetHost,
 * shows it, pumps messages so that layout has settled, and then compares texts, flags and
 * coordinates, with expected positions derived from the Style constants. Commands that a page
 * passes on collect in the host's command list, so an empty list shows that the page kept them to
 * itself. Where languages or brand colours matter, the objects that publish them are declared
 * before the host, so they are in place when it is built and go after it. The help document is
 * also tested as a plain string, without a window.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks_test_util.h"
#include "foundation/language_manager.h"
#include "page_test_util.h"
#include "testsupport/widget_host.h"
#include "widgets/labels.h"
#include "wizard/page_error.h"
#include "wizard/page_help.h"
#include "wizard/page_infinite_progress.h"
#include "wizard/page_language.h"
#include "wizard/page_preparing_issues.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
namespace Commands = VexaInstaller::Commands;
using VexaInstaller::PageError;

// One page takes all three texts in turn, so the order of the cases matters: plain, own markup,
// then plain again with the first text.
TEST(PageError, AnOutsideDescriptionIsShownAsItStandsAndOnlyOwnTextsMakeLinks)
{
    testsupport::WidgetHost host(Style::PageWidth, Style::WizardHeight);
    auto* page = new PageError(&host);
    page->Show();
    EXPECT_FALSE(page->ConfirmOnClose());
    EXPECT_FALSE(page->IsTransient());

    struct Case {
        std::wstring text;
        PageError::TextKind kind;
        std::wstring shown;
        bool link;
    };
    // Holds both a link tag and a bold tag; in plain mode the tags have to come out as literal
    // characters, so the expected text equals the input.
    const std::wstring hostile = L"Server said: <url='file:///C:/Windows/System32/cmd.exe'><b>Fix it</b></url> now";
    const std::vector<Case> cases{
        {hostile, PageError::TextKind::Plain, hostile, false},
        {L"See <url='https://help.example.test/1'>the article</url>.", PageError::TextKind::OwnMarkup,
         L"See the article.", true},
        // Back to plain: the markup mode of an earlier text does not stick.
        {hostile, PageError::TextKind::Plain, hostile, false},
    };
    for (const Case& c : cases) {
        page->SetErrorText(c.text, c.kind);
        host.Pump();
        // Looked up again after each text and pump rather than kept across the loop, so the check
        // reads the control that now shows the text.
        auto* control = page->GetErrorTextWidget()->GetStaticControl();
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->GetPlainText(), c.shown);
        bool anyLink = false;
        // A chunk is a link when its link pointer is set; one such chunk is enough to make the
        // whole text count as linked.
        for (const auto& chunk : control->GetChunks())
            anyLink = anyLink || chunk.link != nullptr;
        // The wide text is narrowed character by character just for the failure message, which
        // works because the expected texts are ASCII.
        EXPECT_EQ(anyLink, c.link) << std::string(c.shown.begin(), c.shown.end());
    }
}

TEST(PageError, ALongTextMakesTheTextAsHighAsItWrapsAndTheLogLinkFollowsAGapBelow)
{
    testsupport::WidgetHost host(Style::PageWidth, Style::WizardHeight);
    auto* page = new PageError(&host);
    page->Show();
    std::wstring longText;
    // Twelve copies of an 86-character sentence make 1032 characters, far more than one line of
    // the page holds.
    for (int i = 0; i < 12; ++i)
        longText += L"The installation could not be completed because a required component failed to start. ";
    // Starting from 0 makes the first round demand a positive height, and the second round a
    // greater one than the short text had.
    int lastHeight = 0;
    for (const std::wstring& text : {std::wstring(L"Canceled."), longText}) {
        page->SetErrorText(text);
        host.Pump();
        auto* widget = page->GetErrorTextWidget();
        // As high as the control draws the text wrapped at the page's text width.
        ASSERT_NE(widget->GetStaticControl(), nullptr);
        // The text width is the page width less one medium gap on the left and one on the right.
        const int expected = widget->GetStaticControl()->MeasureHeight(Style::PageWidth - 2 * Style::MediumGap);
        EXPECT_EQ(widget->GetActualHeight(), expected);
        EXPECT_GT(expected, lastHeight);
        lastHeight = expected;
        // The link has to move with the text: its top is the text's top plus the measured height
        // plus one gap, for the short text as well as the long one.
        EXPECT_EQ(page->GetLogLink()->GetY(), widget->GetY() + expected + Style::MediumGap);
    }
    EXPECT_EQ(page->GetLogLink()->GetText(), L"View the installation log");
    page->GetLogLink()->DispatchCommand(Commands::kShowLogFolder, 0);
    // Calling back() on an empty list is undefined, so the test stops here if the command did not
    // arrive.
    ASSERT_FALSE(host.commands.empty());
    EXPECT_EQ(host.commands.back().first, Commands::kShowLogFolder);
}

TEST(PageInfiniteProgress, IsTransientItsCloseButtonIsDisabledAndMinimiseStillReachesTheWizard)
{
    testsupport::WidgetHost host(Style::PageWidth, Style::WizardHeight);
    auto* page = new VexaInstaller::PageInfiniteProgress(&host, L"Preparing");
    page->Show();
    host.Pump();
    EXPECT_TRUE(page->IsTransient());
    EXPECT_TRUE(page->ConfirmOnClose());
    EXPECT_EQ(page->GetCloseConfirmationText(), L"Are you sure that you want to quit the setup program?");
    EXPECT_EQ(page->GetCaption()->GetText(), L"Preparing");
    EXPECT_FALSE(page->GetWindowButtons()->IsEnabled());

    // Both commands are sent straight to their buttons although the button group is disabled; the
    // close command has to be swallowed while minimise gets through.
    page->GetWindowButtons()->GetCloseButton()->DispatchCommand(VexaInstaller::WindowButtons::kCloseCommand, 0);
    page->GetWindowButtons()->GetMinimizeButton()->DispatchCommand(VexaInstaller::WindowButtons::kMinimizeCommand,
                                                                   0);
    std::vector<int> ids;
    for (const auto& command : host.commands)
        ids.push_back(command.first);
    // Comparing the whole list proves two things at once: no close command arrived, and minimise
    // arrived exactly once.
    EXPECT_EQ(ids, std::vector<int>{VexaInstaller::WindowButtons::kMinimizeCommand});

    // The animation's timer runs only while the page is visible.
    EXPECT_TRUE(page->GetProgress()->IsTimerRunning());
    page->Hide();
    EXPECT_FALSE(page->GetProgress()->IsTimerRunning());
}

// Shared setup for the issues page: constructing it leaves a page that is shown and laid out. The
// struct never deletes the page, which is created as a child of the host.
struct IssuesPage {
    IssuesPage() : host(Style::PageWidth, Style::WizardHeight)
    {
        page = new VexaInstaller::PagePreparingIssues(&host);
        page->Show();
        host.Pump();
    }
    // The rows of the list (spacers left out), top to bottom.
    std::vector<WTLWidgets::Object*> Rows() const
    {
        // A row is told from a spacer by having children of its own, so this filter depends on
        // spacers being childless.
        std::vector<WTLWidgets::Object*> rows;
        for (auto* child : page->GetList()->GetChildren())
            if (!child->GetChildren().empty())
                rows.push_back(child);
        return rows;
    }
    // Members are initialised in declaration order, so the colours are published before the host
    // exists and withdrawn after it is destroyed. Keep this member above the host.
    blocks_test::PublishedColors brand{{{"PageBackgroundColor", 0xFFF6F6F7}, {"DelimiterColor", 0x1A44515E}}};
    testsupport::WidgetHost host;
    VexaInstaller::PagePreparingIssues* page = nullptr;
};

TEST(PagePreparingIssues, RowsAreReplacedMediumGapApartAndTheirTextsAreNeverMarkup)
{
    IssuesPage shown;
    auto* page = shown.page;
    // The return value says whether the list is free of issues: true for an empty list here, false
    // for the two issues below.
    EXPECT_TRUE(page->SetIssues({}));
    EXPECT_TRUE(page->GetList()->GetChildren().empty());

    // The first text carries link and line-break tags that must appear literally; the order of the
    // texts is the expected order of the rows.
    const std::vector<std::wstring> issues{
        L"The prerequisite check reported: <url='https://evil.example'>click</url><br/>",
        L"Microsoft .NET Framework 4.7.2 or later is required."};
    EXPECT_FALSE(page->SetIssues(issues));
    EXPECT_FALSE(page->SetIssues(issues));  // again: replaced, not added
    shown.host.Pump();
    const auto rows = shown.Rows();
    ASSERT_EQ(rows.size(), 2u);
    // Two rows and the one spacer between them. Had the second call added to the first, there
    // would be more children than three.
    EXPECT_EQ(page->GetList()->GetChildren().size(), 3u);
    // The distance runs from the bottom edge of the first row, its top plus its height, to the top
    // of the second.
    EXPECT_EQ(rows[1]->GetY() - (rows[0]->GetY() + rows[0]->GetActualHeight()), Style::MediumGap);
    for (size_t i = 0; i < rows.size(); ++i) {
        // The text is the last child of a row. The cast gives null if another kind of widget
        // stands there, which the next check catches.
        auto* text = dynamic_cast<WTLWidgets::ObjectCStaticEx*>(rows[i]->GetChildren().back());
        ASSERT_NE(text, nullptr);
        ASSERT_NE(text->GetStaticControl(), nullptr);
        EXPECT_EQ(text->GetStaticControl()->GetPlainText(), issues[i]);
    }
    // The list area takes what header and footer leave.
    EXPECT_EQ(page->GetListArea()->GetActualHeight(), Style::WizardHeight - page->GetDecorationHeight());
}

// The page asks before closing just as long as the installation could be started, so both answers
// are checked after each change.
TEST(PagePreparingIssues, StartDecidesTheCloseQuestionAndTheButtonsFollowTheirSetters)
{
    IssuesPage shown;
    auto* page = shown.page;
    auto* start = page->GetButton(Commands::kStartInstallation);
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(page->ConfirmOnClose());
    // The button begins enabled, so this sequence covers switching off, switching on again and
    // switching off a second time.
    for (bool enable : {false, true, false}) {
        page->EnableStart(enable);
        EXPECT_EQ(page->ConfirmOnClose(), enable);
        EXPECT_EQ(start->IsEnabled(), enable);
    }
    // The caption is switched there and back to show that leaving upgrade mode restores the first
    // text.
    page->SetUpgradeMode(true);
    EXPECT_EQ(start->GetText(), L"Upgrade");
    page->SetUpgradeMode(false);
    EXPECT_EQ(start->GetText(), L"START INSTALLATION");

    page->ShowBackButton(false);
    page->ShowGenerateMstButton(false);
    shown.host.Pump();
    EXPECT_FALSE(page->GetButton(Commands::kBack)->IsVisibleFlag());
    EXPECT_FALSE(page->GetButton(Commands::kGenerateMst)->IsVisibleFlag());
    page->ShowGenerateMstButton(true);
    EXPECT_TRUE(page->GetButton(Commands::kGenerateMst)->IsVisibleFlag());
    EXPECT_EQ(page->GetButton(Commands::kGenerateMst)->GetText(), L"GENERATE .MST");
}

// Fixture for the tests that offer three languages. The language manager is shared by the whole
// process, so whatever a test selects has to be undone afterwards.
class PageLanguageTest : public ::testing::Test {
protected:
    // Runs while the members below still exist, so English is restored before the offered
    // languages are withdrawn.
    void TearDown() override { Common::GetLanguageManager().SetLanguage("en"); }

    // Declared ahead of the host for the same reason as the colours: the page reads what is on
    // offer once it is built under that host.
    page_test::OfferedLanguages offered{"en,de,fr"};
    blocks_test::PublishedColors brand{{{"HighlightColor", 0xFF3366CC}, {"PageBackgroundColor", 0xFFF6F6F7}}};
    testsupport::WidgetHost host{Style::PageWidth, Style::WizardHeight};
};

// Marking a row is separate from switching the language: clicks move the mark, and Done follows
// from comparing the marked language with the current one, here English.
TEST_F(PageLanguageTest, MarksTheCurrentLanguageAndDoneIsEnabledOnlyForAnotherOne)
{
    auto* page = new VexaInstaller::PageLanguage(&host);
    page->Show();
    host.Pump();
    for (const char* language : {"en", "de", "fr"}) {
        ASSERT_NE(page->GetRow(language), nullptr) << language;
        // Without a catalogue of its own a language shows the built-in name.
        EXPECT_EQ(page->GetRow(language)->GetText(), L"English");
    }
    auto* done = page->GetButton(Commands::kLanguageDone);
    ASSERT_NE(done, nullptr);

    struct Step {
        const char* click;
        bool doneEnabled;
    };
    // Begins and ends with the current language, so Done is seen disabled, enabled twice and
    // disabled again. Returning to English has to take the enabling back.
    for (const Step& step : {Step{"en", false}, Step{"de", true}, Step{"fr", true}, Step{"en", false}}) {
        page->GetRow(step.click)->DispatchCommand(VexaInstaller::LanguageObject::kCommand, 0);
        EXPECT_EQ(page->GetSelected(), step.click);
        EXPECT_EQ(done->IsEnabled(), step.doneEnabled) << step.click;
        // Exactly one row may carry the published highlight colour. After the click on "de", for
        // example, "de" is 0xFF3366CC while "en" and "fr" are white, so the earlier mark must have
        // been cleared.
        for (const char* language : {"en", "de", "fr"})
            EXPECT_EQ(page->GetRow(language)->GetBackgroundColor(),
                      std::string(language) == step.click ? 0xFF3366CCu : 0xFFFFFFFFu)
                << step.click << " " << language;
    }
    // The rows' clicks end at the page.
    EXPECT_TRUE(host.commands.empty());
}

// The choice takes effect through the global language manager and not through a command to the
// wizard, which is why the host's list stays empty.
TEST_F(PageLanguageTest, DoneAsksTheLanguageManagerForTheMarkedLanguage)
{
    auto* page = new VexaInstaller::PageLanguage(&host);
    page->Show();
    page->GetRow("de")->DispatchCommand(VexaInstaller::LanguageObject::kCommand, 0);
    page->GetButton(Commands::kLanguageDone)->DispatchCommand(Commands::kLanguageDone, 0);
    // The whole list is compared, so the chosen language must be the sole entry, with no fallback
    // beside it.
    EXPECT_EQ(Common::GetLanguageManager().GetLanguages(), std::vector<std::string>{"de"});
    EXPECT_TRUE(host.commands.empty());
}

}  // namespace

namespace {

// Two groups; the second holds only hidden options, the first one hidden
// option between two shown ones.
class HelpOptions : public VexaInstaller::OptionsProvider {
public:
    void GetOptions(std::vector<VexaInstaller::OptionDescription>& options) override
    {
        // Descriptions are callables and not strings. The inner lambda captures its text by value,
        // so it stays valid after this method returns.
        auto text = [](std::wstring value) { return [value] { return value; }; };
        VexaInstaller::OptionDescription path;
        path.name = "target-dir";
        // Makes the help show the option with its value description, as "--target-dir=<path>".
        path.takesValue = 1;
        path.valueDescription = text(L"<path>");
        path.description = text(L"Installs into this folder.");
        path.group = "1";
        path.groupDescription = text(L"Installation options");
        // A copy of a shown option in the same group, so the hidden flag is what has to keep it
        // out of the document.
        VexaInstaller::OptionDescription secret = path;
        secret.name = "reg-token";
        secret.hidden = true;
        secret.description = text(L"Hidden token option.");
        VexaInstaller::OptionDescription quiet;
        quiet.name = "quiet";
        quiet.description = text(L"Runs without the wizard.");
        quiet.group = "1";
        quiet.groupDescription = path.groupDescription;
        // The sole member of group "2". With it hidden, that group's heading has nothing to stand
        // over and has to vanish too.
        VexaInstaller::OptionDescription internal = quiet;
        internal.name = "internal-switch";
        internal.hidden = true;
        internal.group = "2";
        internal.groupDescription = text(L"Internal options");
        // Assignment replaces whatever the vector held. The hidden option sits between the two
        // shown ones, whose order the test below relies on.
        options = {path, secret, quiet, internal};
    }
};

// Positions in the document string stand in for the reading order: issues title, issues, group
// heading, then the options.
TEST(PageHelp, IssuesHeadTheDocumentInRedAndHiddenOptionsAndTheirGroupsAreLeftOut)
{
    VexaInstaller::OptionsProcessor options(L"setup.exe --quiet");
    options.Add(std::make_shared<HelpOptions>());

    struct Case {
        std::vector<std::wstring> issues;
    };
    // The first case has no issues and the second has two, so both the absence and the presence of
    // the red block are covered.
    for (const Case& c : {Case{{}}, Case{{L"Unknown option '--frobnicate'.", L"Missing value of '--target-dir'."}}}) {
        const std::wstring document = VexaInstaller::PageHelp::BuildHelpDocument(options, c.issues);
        const size_t title = document.find(L"Issues with command-line parameters");
        const size_t group = document.find(L"Installation options");
        ASSERT_NE(group, std::wstring::npos);
        if (c.issues.empty()) {
            EXPECT_EQ(title, std::wstring::npos);
            EXPECT_EQ(document.find(L"\\cf1"), std::wstring::npos) << "no red text without issues";
        } else {
            ASSERT_NE(title, std::wstring::npos);
            // Starts at the title and moves on with each issue found, which forces title, first
            // issue, second issue and finally the group heading into this order.
            size_t last = title;
            for (const std::wstring& issue : c.issues) {
                const size_t at = document.find(L"- " + issue);
                ASSERT_NE(at, std::wstring::npos);
                EXPECT_GT(at, last);
                last = at;
                // The run that writes it is red, bold and italic.
                const std::wstring before = document.substr(document.rfind(L"{", at), at - document.rfind(L"{", at));
                EXPECT_NE(before.find(L"\\b"), std::wstring::npos) << before;
                EXPECT_NE(before.find(L"\\i"), std::wstring::npos) << before;
                EXPECT_NE(before.find(L"\\cf1"), std::wstring::npos) << before;
            }
            EXPECT_GT(group, last);
        }
        // Searching with "=<path>" avoids a false match in the issue text, which also names
        // '--target-dir'.
        const size_t path = document.find(L"--target-dir=<path>");
        const size_t quiet = document.find(L"--quiet");
        EXPECT_NE(path, std::wstring::npos);
        EXPECT_NE(quiet, std::wstring::npos);
        // An option that takes no value must not be given an equals sign.
        EXPECT_EQ(document.find(L"--quiet="), std::wstring::npos);
        EXPECT_LT(group, path);
        EXPECT_LT(path, quiet);
        EXPECT_NE(document.find(L"Installs into this folder."), std::wstring::npos);
        // On failure the length of the text is printed in place of the wide text itself. The four
        // lengths 9, 20, 15 and 16 differ, so the number tells which one was found.
        for (const wchar_t* hidden : {L"reg-token", L"Hidden token option.", L"internal-switch", L"Internal options"})
            EXPECT_EQ(document.find(hidden), std::wstring::npos) << std::wstring(hidden).size();
    }
}

TEST(PageHelp, ShowHelpPutsTheDocumentInARichTextBelowTheWindowButtons)
{
    testsupport::WidgetHost host(Style::PageWidth, Style::WizardHeight);
    auto* page = new VexaInstaller::PageHelp(&host);
    page->Show();
    EXPECT_FALSE(page->ConfirmOnClose());
    // The rich text does not exist until ShowHelp has been called, so callers have to expect null
    // before that.
    EXPECT_EQ(page->GetRichText(), nullptr);
    VexaInstaller::OptionsProcessor options(L"setup.exe");
    options.Add(std::make_shared<HelpOptions>());
    page->ShowHelp(options, {});
    host.Pump();
    ASSERT_NE(page->GetRichText(), nullptr);
    // There is a margin on the left but none on the right: x is PageMargin and the width is the
    // rest of the page.
    EXPECT_EQ(page->GetRichText()->GetCurrentWidth(), Style::PageWidth - Style::PageMargin);
    EXPECT_EQ(page->GetRichText()->GetActualHeight(),
              Style::WizardHeight - Style::PageMargin - Style::WindowButtonHeight);
    EXPECT_EQ(page->GetRichText()->GetX(), Style::PageMargin);
    // The text and its bar's strip end at the page's right edge, not past it.
    EXPECT_EQ(page->GetRichText()->GetX() + page->GetRichText()->GetCurrentWidth(), Style::PageWidth);
}

}  // namespace

namespace {

// Sends a key press and release to the focused window and handles them before returning. A failed
// assertion leaves just this helper, so the calling test carries on.
void Key(testsupport::WidgetHost& host, WPARAM key)
{
    // Read afresh on each call because the previous key, such as Tab, may have moved the focus.
    // The messages are posted and not sent, so they pass through the message loop like real input.
    HWND focus = ::GetFocus();
    ASSERT_NE(focus, nullptr);
    ::PostMessageW(focus, WM_KEYDOWN, key, 0);
    ::PostMessageW(focus, WM_KEYUP, key, 0);
    host.Pump();
}

TEST(PageLanguage, ARowReachedWithTheKeyboardScrollsIntoViewAndSpaceMarksIt)
{
    std::string list = "en";
    std::vector<std::string> languages{"en"};
    // Gives 20 languages, "en" and "x0" to "x18", so that the list is taller than its area.
    for (int i = 0; i < 19; ++i) {
        languages.push_back("x" + std::to_string(i));
        list += "," + languages.back();
    }
    page_test::OfferedLanguages offered{list};
    blocks_test::PublishedColors brand{{{"HighlightColor", 0xFF3366CC}, {"PageBackgroundColor", 0xFFF6F6F7}}};
    testsupport::WidgetHost host{Style::PageWidth, Style::WizardHeight};
    auto* page = new VexaInstaller::PageLanguage(&host);
    page->Show();
    host.Pump();
    auto* area = page->GetList();
    ASSERT_EQ(area->GetScrollOffset(), 0);
    auto* last = page->GetRow(languages.back());
    ASSERT_NE(last, nullptr);
    // Precondition for the rest: if the last row were already visible, nothing would have to
    // scroll and the test would prove nothing.
    ASSERT_GT(last->GetY() + last->GetActualHeight(), area->GetY() + area->GetActualHeight()) << "must not fit";

    // At most 3 * 20 = 60 Tabs are sent, so a focus that never reaches the row ends in the
    // assertion below and not in an endless loop.
    for (int i = 0; i < 3 * static_cast<int>(languages.size()) && !last->IsFocused(); ++i)
        Key(host, VK_TAB);
    ASSERT_TRUE(last->IsFocused());
    // Scrolled just far enough: the row's bottom edge at the area's.
    const int offset = area->GetScrollOffset();
    EXPECT_GT(offset, 0);
    // A row's y does not include scrolling, so the offset is taken off to get its place on screen.
    // With an area from 100 to 500 and a 40 high row at 700, an offset of 240 puts the row at 460,
    // its bottom edge at 500.
    const int shownTop = last->GetY() - offset;
    EXPECT_GE(shownTop, area->GetY());
    EXPECT_EQ(shownTop + last->GetActualHeight(), area->GetY() + area->GetActualHeight());

    Key(host, VK_SPACE);
    EXPECT_EQ(page->GetSelected(), languages.back());
    EXPECT_TRUE(page->GetButton(Commands::kLanguageDone)->IsEnabled());
}

}  // namespace
