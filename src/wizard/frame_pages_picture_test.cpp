// The wizard frame's own pages as the screen shows them, inside the frame
// beside its side column: the language page, the preparing page, the error
// page under the column's error banner, the help page with and without
// issues, the issues page, the progress page at the prerequisite stage with
// its hint and the completed page with its rows; in the suite's brand and a
// provider's dark brand, against the references of the run's DPI (one run
// per DPI: the metrics are fixed per process).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dialog_test_util.h"
#include "domain/inspection.h"
#include "german_catalogue_test_util.h"
#include "logic/inspection_issues.h"
#include "logic/options_processor.h"
#include "testsupport/platform_skip.h"
#include "testsupport/picture_compare.h"
#include "testsupport/test_display.h"
#include "widgets/labels.h"
#include "widgets/rich_edit.h"
#include "widgets/static_text_widget.h"
#include "wizard/building_blocks.h"
#include "wizard/installation_wizard_base.h"
#include "wizard/page_completed.h"
#include "wizard/page_error.h"
#include "wizard/page_help.h"
#include "wizard/page_infinite_progress.h"
#include "wizard/page_language.h"
#include "wizard/page_preparing_issues.h"
#include "wizard/page_progress.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"
#include "wizard_base_test_util.h"

namespace {

namespace Style = VexaInstaller::Style;
using frame_test::TestFrame;

[[maybe_unused]] const auto* const kRichEdit = ::testing::AddGlobalTestEnvironment(new dialog_test::RichEditEnvironment);

#ifdef _WIN32
const std::string kFramePictures = std::string(WIZARD_TEST_PICTURES) + "-wine";
#else
const std::string kFramePictures = WIZARD_TEST_PICTURES;
#endif

// A test frame whose pictures hold still: only the script's own timer
// runs, so spinners stay on their first frame.
class StillFrame : public TestFrame {
public:
    using TestFrame::TestFrame;
    void OnTimer(UINT_PTR id) override
    {
        if (id == frame_test::kTick)
            TestFrame::OnTimer(id);
    }
};

// A simulation clock whose first 90 steps pass at once; later it waits as
// the real one does.
class QuickSteps : public VexaInstaller::PageProgress::StepClock {
public:
    bool WaitForStop(Common::Event& stop, uint32_t milliseconds) override
    {
        if (steps_ < VexaInstaller::PageProgress::kSimulatedSteps) {
            ++steps_;
            return stop.Wait(0);
        }
        return stop.Wait(milliseconds);
    }

private:
    int steps_ = 0;  // the simulation thread's alone
};

// Options of two groups and the language list, as the help page lists them.
class SetupOptions : public VexaInstaller::OptionsProvider {
public:
    void GetOptions(std::vector<VexaInstaller::OptionDescription>& options) override
    {
        auto text = [](std::wstring value) { return [value] { return value; }; };
        VexaInstaller::OptionDescription folder;
        folder.name = "target-dir";
        folder.takesValue = 1;
        folder.valueDescription = text(L"<path>");
        folder.description = text(L"The folder the agent is installed into.");
        folder.group = "1";
        folder.groupDescription = text(L"Installation");
        VexaInstaller::OptionDescription quiet;
        quiet.name = "quiet";
        quiet.description = text(L"Installs without showing the wizard.");
        quiet.group = "1";
        quiet.groupDescription = folder.groupDescription;
        VexaInstaller::OptionDescription language;
        language.name = "language";
        language.takesValue = 1;
        language.valueDescription = text(L"<code>");
        language.description = text(L"The language of the wizard:\nen - English\nde - Deutsch");
        language.group = "2";
        language.groupDescription = text(L"User interface");
        VexaInstaller::OptionDescription token;
        token.name = "reg-token";
        token.takesValue = 1;
        token.hidden = true;
        token.group = "2";
        token.groupDescription = language.groupDescription;
        options = {folder, quiet, language, token};
    }
};

using dialog_test::Look;

// The columns [first, last] of the pixels in rows [top, bottom) that differ
// from the background at `left`; {-1, -1} when there are none. What a text
// line inks, found as a user sees it.
std::pair<int, int> InkSpan(const testsupport::Picture& picture, int top, int bottom, int left, int right)
{
    std::pair<int, int> span{-1, -1};
    for (int y = std::max(top, 0); y < std::min(bottom, picture.height); ++y) {
        const uint32_t background = picture.At(left, y);
        for (int x = left; x < std::min(right, picture.width); ++x) {
            if (picture.At(x, y) == background)
                continue;
            span.first = span.first < 0 ? x : std::min(span.first, x);
            span.second = std::max(span.second, x);
        }
    }
    return span;
}

// The rows a widget takes: its top and its bottom.
std::pair<int, int> RowsOf(WTLWidgets::Object* widget)
{
    return {widget->GetY(), widget->GetY() + widget->GetActualHeight()};
}

// The middle of what those rows ink across the page beside the side column.
double InkCentre(const testsupport::Picture& picture, std::pair<int, int> rows)
{
    const auto [first, last] = InkSpan(picture, rows.first, rows.second, Style::SidePanelWidth, Style::WizardWidth);
    return first < 0 ? -1.0 : (first + last) / 2.0;
}

class FramePictures : public ::testing::TestWithParam<Look> {
protected:
    void SetUp() override { ASSERT_EQ(testsupport::ScreenDpiX(), testsupport::RequestedDpi()); }

    // The frame once shown with its pages built, put into the state that
    // `arrange` makes on its loop; the picture is taken once `ready` holds.
    // English and German are offered, so the side column has both buttons.
    testsupport::Picture Shoot(const std::function<void(StillFrame&)>& arrange,
                               const std::function<bool(StillFrame&)>& ready = nullptr)
    {
        german_test::GermanOffered offered(std::string(WIZARD_FRAME_CATALOGUES) + "/de.msg");
        StillFrame frame(frame_test::MakeLogic(L"Agent for Hyper-V Setup", GetParam().brandColor));
        testsupport::Picture picture;
        RECT client{};
        frame.steps = {
            {"shown",
             [] {
                 // The pointer waits in the screen's far corner, over no
                 // window: nothing drawn shows it hovered.
                 dialog_test::SendMouse(0, ::GetSystemMetrics(SM_CXSCREEN) - 1, ::GetSystemMetrics(SM_CYSCREEN) - 1);
             },
             [&] { return ::IsWindowVisible(frame.GetHandle()) != FALSE && frame.GetPagesContainer() != nullptr; }},
            {"arranged", [&] { arrange(frame); }, [&] { return !ready || ready(frame); }},
            {"look",
             [&] {
                 ::GetClientRect(frame.GetHandle(), &client);
                 picture = dialog_test::Shown(frame.GetHandle(), client.right, client.bottom);
             }},
        };
        EXPECT_EQ(frame.Run(), frame_test::kFinished) << frame.failure;
        EXPECT_EQ(client.right, Style::WizardWidth);
        EXPECT_EQ(client.bottom, Style::WizardHeight);
        return picture;
    }

    void ExpectMatches(const testsupport::Picture& picture, const char* state) const
    {
        EXPECT_TRUE(testsupport::MatchesReference(picture, kFramePictures,
                                                  std::string("frame_") + state + "_" + GetParam().name + "_" +
                                                      std::to_string(testsupport::ScreenDpiX())));
    }
};

TEST_P(FramePictures, TheLanguagePageListsEachLanguageUnderItsOwnName)
{
    std::vector<std::wstring> rows;
    const testsupport::Picture picture = Shoot([&](StillFrame& frame) {
        ASSERT_TRUE(frame.HandleCommand(VexaInstaller::Commands::kToggleLanguage, 0));
        for (const char* language : {"en", "de"}) {
            VexaInstaller::LanguageObject* row = frame.GetLanguagePage()->GetRow(language);
            ASSERT_NE(row, nullptr) << language;
            rows.push_back(row->GetText());
        }
    });
    EXPECT_EQ(rows, (std::vector<std::wstring>{L"English", L"Deutsch"}));
    ExpectMatches(picture, "language");
}

TEST_P(FramePictures, ThePreparingPage)
{
    ExpectMatches(Shoot([](StillFrame& frame) { frame.ShowPage(frame.GetPreparingPage()); }), "preparing");
}

// A long error wraps on the error page, the log link below it; the side
// column shows its error banner in place of the welcome.
TEST_P(FramePictures, TheErrorPageUnderTheErrorBanner)
{
    int textBottom = 0;
    int linkTop = 0;
    const testsupport::Picture picture = Shoot(
        [](StillFrame& frame) {
            frame.ShowErrorText(L"Cannot connect to server 'downloads.example.test'. Please check your Internet "
                                L"connection and ensure that the firewall is not blocking the specified address, "
                                L"and then try again.\n\nThe installation files could not be downloaded: the "
                                L"server did not answer within 60 seconds.");
        },
        [&](StillFrame& frame) {
            WTLWidgets::Object* text = frame.GetErrorPage()->GetErrorTextWidget();
            WTLWidgets::Object* link = frame.GetErrorPage()->GetLogLink();
            textBottom = text->GetY() + text->GetActualHeight();
            linkTop = link->GetY();
            return text->IsVisibleFlag();
        });
    EXPECT_EQ(linkTop - textBottom, Style::MediumGap);
    ExpectMatches(picture, "error");
}

// The help text fits: no scroll thumb is drawn beside it, and the text with
// its bar's strip ends at the frame's right edge, the strip white.
TEST_P(FramePictures, TheHelpPage)
{
    VexaInstaller::OptionsProcessor options(L"setup.exe");
    options.Add(std::make_shared<SetupOptions>());
    bool barNeeded = true;
    int textRight = 0;
    int textTop = 0;
    const testsupport::Picture picture = Shoot([&](StillFrame& frame) { frame.ShowHelp(options, {}); },
                                               [&](StillFrame& frame) {
                                                   WTLWidgets::RichEditWidget* text =
                                                       frame.GetHelpPage()->GetRichText();
                                                   if (text == nullptr || text->GetScrollBar() == nullptr)
                                                       return false;
                                                   barNeeded = text->GetScrollBar()->NeedsScrollBar();
                                                   textRight = text->GetX() + text->GetCurrentWidth();
                                                   textTop = text->GetY();
                                                   return true;
                                               });
    EXPECT_EQ(textRight, Style::WizardWidth);
    // Wine's rich edit reports its text taller than it draws, so there the
    // text does not fit and the thumb is rightly drawn.
    if (!testsupport::UnderWine()) {
        EXPECT_FALSE(barNeeded);
        const auto [first, last] =
            InkSpan(picture, textTop, Style::WizardHeight, Style::WizardWidth - Style::MediumGap, Style::WizardWidth);
        EXPECT_EQ(first, -1) << "something drawn in the strip at the right edge, from column " << first << " to "
                             << last;
    }
    EXPECT_EQ(picture.At(Style::WizardWidth - 1, Style::WizardHeight - 1), 0xFFFFFFFFu);
    ExpectMatches(picture, "help");
}

TEST_P(FramePictures, TheHelpPageWithTheCommandLinesIssues)
{
    VexaInstaller::OptionsProcessor options(L"setup.exe");
    options.Add(std::make_shared<SetupOptions>());
    ExpectMatches(Shoot([&](StillFrame& frame) {
                      frame.ShowHelp(options, {L"Unknown option '--frobnicate'.",
                                               L"The option '--target-dir' needs a value."});
                  }),
                  "help_issues");
}

// The launch conditions' issues: a long one wraps; every row stays above
// the footer; each row's icon keeps its own size beside texts of one line
// and of two.
TEST_P(FramePictures, TheIssuesPage)
{
    int lastRowBottom = 0;
    int footerTop = 0;
    std::vector<std::pair<int, int>> iconSizes;
    std::vector<int> rowHeights;
    const testsupport::Picture picture = Shoot(
        [](StillFrame& frame) {
            using EnterpriseInstaller::MessageSeverity;
            auto& issues = *frame.GetLaunchIssuesConsumer();
            issues.Consume({MessageSeverity::Blocking, L"A restart of the machine is pending. Restart the machine "
                                                       L"and run the installer again."});
            issues.Consume({MessageSeverity::Warning, L"Port 7770 is in use."});
            issues.Consume({MessageSeverity::Warning,
                            L"The machine has less than 2 GB of free memory. The agent may run slowly while it "
                            L"backs up large virtual machines, and some operations may fail."});
            frame.ShowLaunchIssues();
        },
        [&](StillFrame& frame) {
            const auto& rows = frame.GetIssuesPage()->GetList()->GetChildren();
            if (rows.empty())
                return false;
            WTLWidgets::Object* last = rows.back();
            lastRowBottom = last->GetY() + last->GetActualHeight();
            footerTop = frame.GetIssuesPage()->GetFooter()->GetY();
            for (WTLWidgets::Object* row : rows) {
                if (row->GetChildren().empty())
                    continue;  // the gap between two rows
                // The icon: the row's first leaf.
                WTLWidgets::Object* icon = row->GetChildren().front();
                while (!icon->GetChildren().empty())
                    icon = icon->GetChildren().front();
                iconSizes.emplace_back(icon->GetCurrentWidth(), icon->GetActualHeight());
                rowHeights.push_back(row->GetActualHeight());
            }
            return true;
        });
    EXPECT_LE(lastRowBottom, footerTop);
    ASSERT_EQ(iconSizes.size(), 3u);
    EXPECT_GT(rowHeights[0], rowHeights[1]) << "the first text takes two lines, the second one";
    for (const auto& size : iconSizes)
        EXPECT_EQ(size, iconSizes[1]) << "as large as beside a single line";
    EXPECT_EQ(iconSizes[1].first, iconSizes[1].second) << "the picture is square";
    ExpectMatches(picture, "issues");
}

// Stage 2 after its 90 simulated steps: the bar holds at 89 %, the stage
// text alone, the hint shown and no Cancel link.
TEST_P(FramePictures, TheProgressPageAtThePrerequisiteStageWithItsHint)
{
    VexaInstaller::PageProgress* page = nullptr;
    bool cancelShown = true;
    const testsupport::Picture picture = Shoot(
        [&](StillFrame& frame) {
            page = new VexaInstaller::PageProgress(frame.GetPagesContainer(), std::make_shared<QuickSteps>());
            frame.ShowPage(page);
            page->SetStage(VexaInstaller::PageProgress::kPrerequisiteStage, L"Installing the runtime libraries",
                           true);
        },
        [&](StillFrame&) {
            cancelShown = page->GetCancelLink()->IsVisibleFlag();
            return page->GetHintLabel()->IsVisibleFlag();
        });
    EXPECT_FALSE(cancelShown);
    ExpectMatches(picture, "progress");
}

// A new installation whose agent was registered: the note, the web
// console's address and its check box.
// Every line is centred on the page, the address line with its link too.
TEST_P(FramePictures, TheCompletedPageOfARegisteredAgent)
{
    std::pair<int, int> resultRows;
    std::pair<int, int> noteRows;
    std::pair<int, int> addressRows;
    const testsupport::Picture picture = Shoot(
        [](StillFrame& frame) {
            VexaInstaller::PageCompleted* page = frame.GetCompletedPage();
            page->SetResult(VexaInstaller::CompletedResult::kInstalled);
            page->SetAgentRegistered(true);
            page->SetWebConsoleAddress(L"https://cloud.example.test/console");
            frame.ShowFinalPage();
        },
        [&](StillFrame& frame) {
            VexaInstaller::PageCompleted* page = frame.GetCompletedPage();
            resultRows = RowsOf(page->GetResultLabel());
            noteRows = RowsOf(page->GetRegistrationNote());
            addressRows = RowsOf(page->GetWebConsoleText());
            return page->GetWebConsoleText()->IsVisibleFlag();
        });
    const double resultCentre = InkCentre(picture, resultRows);
    const double noteCentre = InkCentre(picture, noteRows);
    const double addressCentre = InkCentre(picture, addressRows);
    ASSERT_GT(resultCentre, 0.0);
    EXPECT_NEAR(noteCentre, resultCentre, 2.0);
    EXPECT_NEAR(addressCentre, resultCentre, 2.0);
    ExpectMatches(picture, "completed");
}

// The registration failed and a restart is required: the warning icon, the
// left-aligned texts, the long note on registering by hand, the restart
// text and its check box; nothing runs into the CLOSE button.
TEST_P(FramePictures, TheCompletedPageOfAnUnregisteredAgentBeforeARestart)
{
    int restartRowBottom = 0;
    int closeTop = 0;
    const testsupport::Picture picture = Shoot(
        [](StillFrame& frame) {
            VexaInstaller::PageCompleted* page = frame.GetCompletedPage();
            page->SetResult(VexaInstaller::CompletedResult::kInstalled);
            page->SetAgentRegistered(true);
            page->ShowRegistrationFailed();
            frame.ShowRestartRequired();
        },
        [&](StillFrame& frame) {
            VexaInstaller::PageCompleted* page = frame.GetCompletedPage();
            WTLWidgets::Object* row = page->GetRestartRow();
            restartRowBottom = row->GetY() + row->GetActualHeight();
            closeTop = page->GetCloseButton()->GetY();
            return row->IsVisibleFlag();
        });
    EXPECT_LE(restartRowBottom, closeTop);
    ExpectMatches(picture, "completed_not_registered");
}

INSTANTIATE_TEST_SUITE_P(Brands, FramePictures, ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF1B1F24}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

}  // namespace
