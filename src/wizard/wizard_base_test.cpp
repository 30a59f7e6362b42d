// The wizard frame as the user meets it: opened hidden until branding ends,
// centred at its size, its history of pages, the three ways of closing over
// a real batch, a language switch, the log folder, the shutdown block, the
// dialogs workers ask for and the fatal-error path; and the installation
// wizard's navigation flags.
#include "wizard/wizard_base.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dialog_test_util.h"
#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/language_manager.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/resource_archive.h"
#include "german_catalogue_test_util.h"
#include "logging/channel_config.h"
#include "logging/log.h"
#include "logic/log_directory.h"
#include "logic/power_management.h"
#include "retry_dialog_test_util.h"
#include "testsupport/dib_canvas.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/memory_archive.h"
#include "testsupport/platform_skip.h"
#include "testsupport/screen_placement.h"
#include "testsupport/test_display.h"
#include "widgets/packer.h"
#include "wizard/building_blocks.h"
#include "wizard/dialog_request.h"
#include "wizard/interaction_dialog.h"
#include "wizard/installation_wizard_base.h"
#include "wizard/page_error.h"
#include "wizard/page_infinite_progress.h"
#include "wizard/page_language.h"
#include "wizard/page_preparing_issues.h"
#include "wizard/page_progress.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_page.h"
#include "wizard/wizard_style.h"
#include "wizard_base_test_util.h"

namespace {

using frame_test::kFinished;
using frame_test::TestFrame;
using frame_test::TestPage;
namespace Commands = VexaInstaller::Commands;

// Before the style metrics are built.
struct RunDpi {
    // The work sits in a constructor so that it runs while globals are being initialised, ahead of
    // main and of any test body.
    RunDpi() { testsupport::TakeRequestedDpi(); }
};
#ifdef _WIN32
// Within one source file globals are built in the order they are declared, so this one comes
// before the two environments below. Keep it first.
RunDpi g_runDpi;
#else
// Globals with a smaller priority number are built earlier, and those without a number come last.
// With 200 this constructor therefore runs before ordinary globals of other source files in the
// program too, which the order of declaration alone cannot promise. Numbers up to 100 are reserved
// for the implementation.
__attribute__((init_priority(200))) RunDpi g_runDpi;
#endif
// The registration has to happen before RUN_ALL_TESTS, and initialising a global does that.
// GoogleTest takes ownership of the environment, so nothing here may delete it; the pointer exists
// only to give the call a place and is not read again.
[[maybe_unused]] const auto* const kGdiplus =
    ::testing::AddGlobalTestEnvironment(new testsupport::GdiplusEnvironment);
[[maybe_unused]] const auto* const kRichEdit = ::testing::AddGlobalTestEnvironment(new dialog_test::RichEditEnvironment);

// Turns a length given for 96 dpi into pixels at the run's dpi. MulDiv rounds to the nearest whole
// number and keeps the product in 64 bits: 768 at 120 dpi gives 960, and at 96 dpi the length is
// unchanged.
int Scaled(int pixels, int dpi)
{
    return ::MulDiv(pixels, dpi, 96);
}

// ---------------------------------------------------------------------------
// The history, without a window.

class PagesWalkerTest : public ::testing::Test {
protected:
    // Makes a page under the root and notes it in creation order, apart from the walker's history.
    // That second list is what lets Visible() see pages the walker has already dropped.
    TestPage* Page(const char* name, bool transient)
    {
        auto* page = new TestPage(&root, name, transient);
        pages.push_back(page);
        return page;
    }
    // Goes through the pages made, not through the history, so a dropped page that was left
    // visible would show up as an extra name.
    std::vector<std::string> Visible() const
    {
        std::vector<std::string> names;
        for (TestPage* page : pages) {
            if (page->IsVisibleFlag())
                names.push_back(page->name);
        }
        return names;
    }
    std::vector<std::string> History() const
    {
        std::vector<std::string> names;
        // The downcast holds because the walker is only ever given pages that came from Page(),
        // which are TestPage objects.
        for (VexaInstaller::WizardPage* page : walker.Pages())
            names.push_back(static_cast<TestPage*>(page)->name);
        return names;
    }

    // Members are destroyed in reverse order, so the walker goes first and the root last. The
    // walker's raw pointers are gone before the root that the pages were created under.
    WTLWidgets::ObjectVerticalPacker root{nullptr};
    std::vector<TestPage*> pages;
    VexaInstaller::PagesWalker walker;
};

// Transient pages are never counted as a step back; they go along with the counted ones. With
// start, t1, path, t2, t3 and one step back, t2 and t3 are dropped, path is the page counted, t1
// below it is dropped too, and start is left. Asking for more steps than there are pages empties
// the history.
TEST_F(PagesWalkerTest, BackDropsTheTransientPagesAroundTheOnesItRemoves)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, bool>> shown;  // name, transient
        // The number of non-transient pages to take off. In the "two back" case disk and proxy are
        // counted, and the transient t beneath them goes without being counted.
        size_t back;
        std::vector<std::string> history;
    };
    const Case cases[] = {
        {"plain pages", {{"start", false}, {"path", false}, {"proxy", false}}, 1, {"start", "path"}},
        {"from a transient page", {{"start", false}, {"path", false}, {"progress", true}}, 1, {"start"}},
        {"transient below the current", {{"start", false}, {"preparing", true}, {"path", false}}, 1, {"start"}},
        {"transient above and below",
         {{"start", false}, {"t1", true}, {"path", false}, {"t2", true}, {"t3", true}},
         1,
         {"start"}},
        {"two back", {{"start", false}, {"path", false}, {"t", true}, {"proxy", false}, {"disk", false}}, 2,
         {"start", "path"}},
        {"more than there are", {{"start", false}, {"path", false}}, 5, {}},
        {"only transient pages", {{"t1", true}, {"t2", true}}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The walker has to let go before the pages are deleted, since Clear() still touches the
        // current page to hide it. In the other order it would reach into freed memory.
        walker.Clear();
        for (TestPage* page : pages)
            delete page;
        // Visible() dereferences the pointers in this list, so the deleted pages must leave it
        // before the next case is built.
        pages.clear();
        for (const auto& [name, transient] : c.shown)
            walker.Push(Page(name, transient));
        ASSERT_EQ(Visible(), std::vector<std::string>{c.shown.back().first}) << "only the last pushed is shown";
        walker.Back(c.back);
        EXPECT_EQ(History(), c.history);
        // The page now on top of the history must be the only visible one; with an empty history
        // nothing may be visible, not even the page shown last.
        const std::vector<std::string> shown =
            c.history.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.history.back()};
        EXPECT_EQ(Visible(), shown);
    }
}

// After Clear() the pages still exist in the fixture's list, so an empty Visible() shows that the
// current page was really hidden and not merely forgotten. Going back on an empty history must
// then change nothing.
TEST_F(PagesWalkerTest, ClearHidesTheCurrentPageAndForgetsTheRest)
{
    walker.Push(Page("start", false));
    walker.Push(Page("path", false));
    walker.Clear();
    EXPECT_EQ(walker.Current(), nullptr);
    EXPECT_TRUE(Visible().empty());
    walker.Back(1);  // nothing to go back to
    EXPECT_TRUE(Visible().empty());
}

// ---------------------------------------------------------------------------
// The installation wizard's two navigation flags.

class FlagWizard : public VexaInstaller::InstallationWizardBase {
public:
    // The smallest wizard that can be created: the overrides do nothing, and the test below never
    // runs it, so no window is opened and only the flags and the logic object are exercised.
    FlagWizard() : InstallationWizardBase(frame_test::MakeLogic()) {}
    std::wstring GetCancelledText() override { return {}; }
    std::wstring GetCancelConfirmationText() override { return {}; }
    void Start() override {}
    void BeginInitialization() override {}
    void ChooseFirstPage() override {}
};

TEST(InstallationWizardFlags, AFreshWizardShowsTheComponentsRowAndIsNotInSinglePanelMode)
{
    FlagWizard wizard;
    EXPECT_TRUE(wizard.IsComponentsPanelVisible());
    EXPECT_FALSE(wizard.IsSinglePanelMode());
    // Single-panel mode is switched on and off again while the components row is checked in
    // between, so a setter that wrote to the other flag would be noticed.
    wizard.SetSinglePanelMode(true);
    EXPECT_TRUE(wizard.IsSinglePanelMode());
    EXPECT_TRUE(wizard.IsComponentsPanelVisible()) << "the two flags are apart";
    wizard.SetSinglePanelMode(false);
    EXPECT_FALSE(wizard.IsSinglePanelMode());
    EXPECT_NE(wizard.GetLogic(), nullptr);
}

// ---------------------------------------------------------------------------
// Opening.

TEST(FrameOpening, StaysHiddenUntilBrandingEndsThenShowsCentredAtItsSize)
{
    // The frame's start hook is replaced by an empty one, so branding does not end by itself. The
    // test watches the window stay hidden for a few rounds, posts the branding message itself, and
    // only then measures the window, the root and the pages container.
    const int dpi = testsupport::RequestedDpi();
    TestFrame frame;
    frame.start = [](TestFrame&) {};  // branding has not ended yet
    // These two start at the values that would fail the checks. A step that was never reached can
    // therefore not pass for a good result.
    bool hiddenWhileBranding = false;
    bool pagesBeforeBranding = true;
    RECT window{};
    int rootWidth = 0;
    int rootHeight = 0;
    int containerX = -1;
    int containerWidth = 0;
    int containerHeight = 0;
    // A step is a name, an action that may be null, and a condition to wait for that may be left
    // out. The first step waits by counting: its lambda is mutable so that n survives from one
    // poll to the next, and it turns true at the fifth.
    frame.steps = {
        {"a few rounds of the loop", nullptr,
         [n = 0]() mutable { return ++n >= 5; }},
        {"still hidden",
         [&] {
             hiddenWhileBranding = !::IsWindowVisible(frame.GetHandle());
             // The container must still be null here: the pages are built only once branding has
             // ended. This is why tests that create their own pages do so in a step after the
             // window is shown.
             pagesBeforeBranding = frame.GetPagesContainer() != nullptr;
             ::PostMessageW(frame.GetHandle(), VexaInstaller::kBrandingInitializedMessage, 0, 0);
         },
         [&] { return ::IsWindowVisible(frame.GetHandle()) != FALSE; }},
        {"measure",
         [&] {
             ::GetWindowRect(frame.GetHandle(), &window);
             rootWidth = frame.GetCurrentWidth();
             rootHeight = frame.GetActualHeight();
             containerX = frame.GetPagesContainer()->GetX();
             containerWidth = frame.GetPagesContainer()->GetCurrentWidth();
             containerHeight = frame.GetPagesContainer()->GetActualHeight();
         }},
    };
    EXPECT_EQ(frame.Run(), kFinished) << frame.failure;
    EXPECT_TRUE(hiddenWhileBranding);
    EXPECT_FALSE(pagesBeforeBranding);
    EXPECT_FALSE(frame.visibleBeforeBuild) << "shown only by the end of branding";
    EXPECT_EQ(frame.builds, 1);
    EXPECT_EQ(frame.starts, 1);

    // The design size is 768 x 512 at 96 dpi; at 144 dpi the window is expected to be 1152 x 768.
    const int width = Scaled(768, dpi);
    const int height = Scaled(512, dpi);
    EXPECT_EQ(window.right - window.left, width);
    EXPECT_EQ(window.bottom - window.top, height);
    RECT desktop{};
    ::GetWindowRect(::GetDesktopWindow(), &desktop);
    // Equal margins on both sides: on a desktop 1280 wide with a window 768 wide the left edge is
    // (0 + 1280 - 768) / 2 = 256, and on a height of 800 the top edge is (0 + 800 - 512) / 2 =
    // 144.
    EXPECT_EQ(window.left, (desktop.left + desktop.right - width) / 2);
    EXPECT_EQ(window.top, (desktop.top + desktop.bottom - height) / 2);
    EXPECT_EQ(rootWidth, width);
    EXPECT_EQ(rootHeight, height);
    // The title column keeps the left third; the pages take the rest.
    EXPECT_EQ(containerX, Scaled(768, dpi) - Scaled(512, dpi));
    // At 96 dpi the container starts at x = 256 and is 512 wide, which together make up the
    // window's 768, so it reaches the right edge exactly.
    EXPECT_EQ(containerWidth, Scaled(512, dpi));
    EXPECT_EQ(containerHeight, height);
}

// The two parts are joined by one blank and blanks at the end are cut off. An empty setup title
// therefore leaves no blank behind the product name. Leading blanks of the setup title stay: two
// of them plus the joining one give the three in the last case, while its trailing blank and tab
// are gone.
TEST(FrameOpening, TheWindowTitleJoinsTheProductNameAndTheSetupTitle)
{
    struct Case {
        const char* name;
        const wchar_t* setupTitle;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {"both", L"Agent for Hyper-V Setup", L"Harbour Backup Agent for Hyper-V Setup"},
        {"no setup title", L"", L"Harbour Backup"},
        {"blanks around", L"  Setup \t", L"Harbour Backup   Setup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new frame for each case, because the setup title comes in through the logic object
        // handed to the constructor.
        TestFrame frame(frame_test::MakeLogic(c.setupTitle));
        std::wstring title;
        frame.steps = {{"shown", nullptr, [&] { return ::IsWindowVisible(frame.GetHandle()) != FALSE; }},
                       {"title", [&] { title = frame.WindowText(); }}};
        EXPECT_EQ(frame.Run(), kFinished) << frame.failure;
        EXPECT_EQ(title, c.expected);
    }
}

// ---------------------------------------------------------------------------
// Pages.

TEST(FramePages, ShowPageWalksTheHistoryAndTellsPagesWithEditBoxes)
{
    TestFrame frame;
    TestPage* start = nullptr;
    TestPage* transient = nullptr;
    frame_test::EditEventsPage* settings = nullptr;
    std::vector<std::string> afterBack;
    frame.steps = {
        {"shown", nullptr, [&] { return ::IsWindowVisible(frame.GetHandle()) != FALSE; }},
        {"pages",
         [&] {
             // The pages are created under the frame's container, which does not exist until the
             // frame has been built; the step before this one waits for that.
             start = new TestPage(frame.GetPagesContainer(), "start");
             transient = new TestPage(frame.GetPagesContainer(), "checking", true);
             settings = new frame_test::EditEventsPage(frame.GetPagesContainer(), "settings");
             frame.ShowPage(nullptr);  // nothing happens
             frame.ShowPage(start);
             frame.ShowPage(transient);
             frame.ShowPage(settings);
         }},
        {"back",
         [&] {
             EXPECT_EQ(frame.Current(), settings);
             // The page is told "showing" exactly once, when it becomes the current one. The exact
             // list also proves that it received no edit events without an edit box.
             EXPECT_EQ(settings->events, std::vector<std::string>{"showing"});
             EXPECT_FALSE(start->IsVisibleFlag());
             EXPECT_FALSE(transient->IsVisibleFlag());
             EXPECT_TRUE(settings->IsVisibleFlag());
             // Sends the command straight to the handler instead of clicking a button. One step
             // back from "settings" also passes over the transient "checking", so "start" is
             // expected next.
             frame.HandleCommand(Commands::kBack, 0);
         }},
        {"where", [&] {
             EXPECT_EQ(frame.Current(), start) << "the transient page below goes too";
             EXPECT_TRUE(start->IsVisibleFlag());
             EXPECT_FALSE(settings->IsVisibleFlag());
         }}};
    EXPECT_EQ(frame.Run(), kFinished) << frame.failure;
}

// ---------------------------------------------------------------------------
// Closing.

TestFrame::Step Shown(TestFrame& frame)
{
    // The action asks for the foreground, which scripted clicks need, and the condition waits
    // until the window is visible. Both lambdas keep a reference to the frame, so the step must
    // not outlive it; here it is stored in the frame's own list.
    return {"shown", [&frame] { ::SetForegroundWindow(frame.GetHandle()); },
            [&frame] { return ::IsWindowVisible(frame.GetHandle()) != FALSE; }};
}

// The last step waits for a condition that never turns true, so the list of steps cannot finish by
// itself. Run() can then give 0 only because the wizard ended, as opposed to kFinished when the
// steps run out. The other closing tests use the same device.
TEST(FrameClosing, OnAPageThatAsksNothingTheWizardEndsAtOnce)
{
    SKIP_WITHOUT_SCREEN();
    TestFrame frame;
    frame.steps = {Shown(frame),
                   {"error page", [&] { frame.ShowErrorText(L"The download failed."); }},
                   {"close", [&] { EXPECT_TRUE(frame_test::ClickId(frame, Commands::kClose)); }, [] { return false; }}};
    EXPECT_EQ(frame.Run(), 0) << frame.failure;
    // The frame object is still alive at this point; it is the window behind its handle that must
    // be gone.
    EXPECT_FALSE(::IsWindow(frame.GetHandle()));
}

// The window's own close (Alt+F4) with no batch running ends the wizard
// with 0 as every dialog does, without the page's question.
TEST(FrameClosing, WithNoBatchRunningTheWindowsCloseEndsAtOnceEvenOnAPageThatAsks)
{
    // The same page makes the Close button ask a question in the next test. Here no question is
    // expected, because the message goes to the window and not through the button's command.
    SKIP_WITHOUT_SCREEN();
    TestFrame frame;
    frame.steps = {Shown(frame),
                   {"a page that asks", [&] { frame.ShowPage(new page_test::SettingsPage(frame.GetPagesContainer())); }},
                   {"close", [&] { ::PostMessageW(frame.GetHandle(), WM_CLOSE, 0, 0); }, [] { return false; }}};
    EXPECT_EQ(frame.Run(), 0) << frame.failure;
    EXPECT_FALSE(::IsWindow(frame.GetHandle()));
}

// Closes twice on purpose: the first time the question is cancelled and the wizard must still be
// open, the second time Quit must end it with 0.
TEST(FrameClosing, APageThatAsksOffersQuitAndCancel)
{
    SKIP_WITHOUT_SCREEN();
    TestFrame frame;
    const DWORD thread = ::GetCurrentThreadId();
    // Set by the waiting conditions and used by the step that follows. It points to a dialog the
    // test does not own and is of use only while that dialog is open, so it is looked up again for
    // the second question.
    VexaInstaller::InteractionDialog* question = nullptr;
    std::wstring title;
    std::vector<int> buttons;
    bool openAfterCancel = false;
    frame.steps = {
        Shown(frame),
        {"a page that asks", [&] { frame.ShowPage(new page_test::SettingsPage(frame.GetPagesContainer())); }},
        {"close", [&] { EXPECT_TRUE(frame_test::ClickId(frame, Commands::kClose)); },
         [&] { return (question = frame_test::ShownQuestion(thread, frame.GetHandle())) != nullptr; }},
        {"cancel",
         [&] {
             // The title and the buttons are read before the answer is clicked, since the click
             // closes the dialog they belong to.
             title = question->GetTitleRow()->GetText();
             for (WTLWidgets::Object* button : question->GetButtons())
                 buttons.push_back(button->GetId());
             EXPECT_TRUE(frame_test::ClickAnswer(question, VexaInstaller::DialogResult::Cancel));
         },
         [&] { return frame_test::ShownQuestion(thread, frame.GetHandle()) == nullptr; }},
        {"still open", [&] { openAfterCancel = ::IsWindowVisible(frame.GetHandle()) != FALSE; }},
        {"close again", [&] { EXPECT_TRUE(frame_test::ClickId(frame, Commands::kClose)); },
         [&] { return (question = frame_test::ShownQuestion(thread, frame.GetHandle())) != nullptr; }},
        {"quit", [&] { EXPECT_TRUE(frame_test::ClickAnswer(question, VexaInstaller::DialogResult::Quit)); },
         [] { return false; }},
    };
    EXPECT_EQ(frame.Run(), 0) << frame.failure;
    EXPECT_EQ(title, L"Confirmation required");
    // Comparing the whole list also fixes the order, Quit before Cancel, and rules out further
    // buttons.
    EXPECT_EQ(buttons, (std::vector<int>{VexaInstaller::DialogResult::Quit, VexaInstaller::DialogResult::Cancel}));
    EXPECT_TRUE(openAfterCancel);
}

// Closing while a batch runs: the batch is paused at its next boundary for
// the question; NO lets it go on as it was, YES cancels it and the
// cancelled text follows from the batch's own end. The window's own close
// (Alt+F4) asks the same, and a second one while the question is open asks
// nothing more.
TEST(FrameClosing, WhileBusyTheBatchWaitsForTheAnswer)
{
    // Two operations make the batch. The first is held until the question is open and is then
    // released, so the batch arrives at the boundary between the two while the user has not
    // answered yet. Whether the second one runs, and when, tells if the pause and the answer took
    // effect.
    SKIP_WITHOUT_SCREEN();
    // WM_CLOSE sent to the window, as Alt+F4 and the shade send it.
    constexpr int kWindowClose = -1;
    struct Case {
        const char* name;
        int request;  // the window button's close, the progress page's Cancel link, or kWindowClose
        int answer;
        // The calls the executor records, in order. With YES, "cancel" comes before "resume": the
        // batch is already cancelled when it moves on, so the second operation is not started and
        // the batch ends as cancelled. In the other order the second one could slip in.
        std::vector<std::string> calls;
        bool secondRan;
        std::vector<std::string> ends;
    };
    const Case cases[] = {
        {"NO from the close button", Commands::kClose, VexaInstaller::DialogResult::No, {"pause", "resume"}, true,
         {"completed"}},
        {"NO after WM_CLOSE", kWindowClose, VexaInstaller::DialogResult::No, {"pause", "resume"}, true,
         {"completed"}},
        {"YES after WM_CLOSE", kWindowClose, VexaInstaller::DialogResult::Yes, {"pause", "cancel", "resume"}, false,
         {"cancelled"}},
#ifndef _WIN32
        {"YES from the Cancel link", Commands::kPageClose, VexaInstaller::DialogResult::Yes,
         {"pause", "cancel", "resume"}, false, {"cancelled"}},
#else
        // Under Wine a scripted press on the progress page's link does not
        // reach it (the link's own click is covered on the stand-in): YES
        // comes from the close button there.
        {"YES from the close button", Commands::kClose, VexaInstaller::DialogResult::Yes,
         {"pause", "cancel", "resume"}, false, {"cancelled"}},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFrame frame;
        const DWORD thread = ::GetCurrentThreadId();
        // Shared between the batch and the steps: the executor runs the operation while the steps
        // ask for its state and release it.
        auto held = std::make_shared<frame_test::HeldOperation>();
        auto second = std::make_shared<frame_test::NotingOperation>();
        frame_test::RecordingCallback callback;
        // The end of the batch takes the frame out of its busy state. On cancellation the frame is
        // made idle first and then shows the cancelled text, which the check at the end finds on
        // the error page.
        callback.onCompleted = [&] { frame.SetBusy(false); };
        callback.onCancelled = [&] {
            frame.SetBusy(false);
            frame.ShowCancelled();
        };
        VexaInstaller::InteractionDialog* question = nullptr;
        std::wstring questionTitle;
        // Starts as true, the failing value, so the check on it means something only after the
        // answer step has really read the operation's state.
        bool secondRanWhileAsked = true;
        bool questionLeft = false;
        // Looks the question up anew at each call, so a question that has been closed is reported
        // as null and not as a stale pointer.
        const auto shownQuestion = [&] { return frame_test::ShownQuestion(thread, frame.GetHandle()); };
        frame.steps = {
            Shown(frame),
            {"the batch runs",
             [&] {
                 frame.ShowPage(frame.GetProgressPage());
                 // The frame must count as busy before the batch starts, because the close request
                 // in the next step has to meet a running batch. The step then waits until the
                 // first operation has begun.
                 frame.SetBusy(true);
                 frame.executor.Run(&callback, {held, second});
             },
             [&] { return held->Started(); }},
            {"close",
             [&] {
                 // Posted, not sent: a message sent to a window of the same thread returns only
                 // after its handler is through, so the steps would be stuck for as long as the
                 // handler took.
                 if (c.request == kWindowClose)
                     ::PostMessageW(frame.GetHandle(), WM_CLOSE, 0, 0);
                 else
                     EXPECT_TRUE(frame_test::ClickId(frame, c.request));
             },
             [&] { return (question = shownQuestion()) != nullptr; }},
            {"the first operation ends",
             [&] {
                 questionTitle = question->GetTitleRow()->GetText();
                 // The second close arrives while the question is open. It must not bring up
                 // another question; the last step looks for one that is left over.
                 if (c.request == kWindowClose)
                     ::PostMessageW(frame.GetHandle(), WM_CLOSE, 0, 0);  // once more, while asked
                 // Only now may the first operation end. The next step lets the loop go round
                 // twenty times, so a batch that did not pause would have time to start the second
                 // operation.
                 held->Release();
             },
             [&] { return held->Finished(); }},
            {"the batch waits", nullptr, [n = 0]() mutable { return ++n >= 20; }},
            {"answer",
             [&] {
                 // Read just before the click, because after NO the second operation is supposed
                 // to run and the flag would no longer tell the two moments apart.
                 secondRanWhileAsked = second->ran.load();
                 EXPECT_TRUE(frame_test::ClickAnswer(shownQuestion(), c.answer));
             },
             [&] { return !callback.ends.empty(); }},
            // A question still open would keep the wizard's loop from ending.
            {"no question is left",
             [&] {
                 // A leftover question is noted as a failure and closed at the same time, so that
                 // the test reports it instead of hanging on it.
                 if (VexaInstaller::InteractionDialog* left = shownQuestion()) {
                     questionLeft = true;
                     ::PostMessageW(left->GetHandle(), WM_CLOSE, 0, 0);
                 }
             },
             [&] { return shownQuestion() == nullptr; }},
        };
        EXPECT_EQ(frame.Run(), kFinished) << frame.failure;
        EXPECT_EQ(questionTitle, L"Confirmation required");
        EXPECT_FALSE(questionLeft) << "one question at a time";
        EXPECT_FALSE(secondRanWhileAsked) << "paused while the user decides";
        EXPECT_EQ(frame.executor.calls, c.calls);
        EXPECT_EQ(second->ran.load(), c.secondRan);
        EXPECT_EQ(callback.ends, c.ends);
        // YES leads to the error page with the cancelled text, put there by the callback when the
        // batch ended. NO leaves the user on the progress page.
        if (c.answer == VexaInstaller::DialogResult::Yes) {
            EXPECT_EQ(frame.Current(), frame.GetErrorPage());
            EXPECT_EQ(frame.GetErrorPage()->GetErrorTextWidget()->GetText(), frame_test::kCancelledText);
        } else {
            EXPECT_EQ(frame.Current(), frame.GetProgressPage());
        }
    }
}

// ---------------------------------------------------------------------------
// The language.

TEST(FrameLanguage, GermanRebuildsThePagesKeepsTheShownKindAndInitialisesAgain)
{
    SKIP_WITHOUT_SCREEN();
    // Declared before the frame, so it is destroyed after it and German is on offer for as long as
    // the frame lives. The path comes from a macro that holds a folder name.
    german_test::GermanOffered offered(std::string(WIZARD_FRAME_CATALOGUES) + "/de.msg");
    TestFrame frame;
    bool oldIssuesDeleted = false;
    bool oldPreparingDeleted = false;
    std::wstring captionBefore;
    frame.steps = {
        Shown(frame),
        {"the issues page",
         [&] {
             // Puts a page other than the first on show, so the test can tell whether the rebuilt
             // frame returns to the same kind of page.
             frame.ShowLaunchIssues();
             // The flag given to the sentinel reports that the page it hangs on was deleted.
             // Comparing page pointers before and after would prove nothing, since a new page may
             // be allocated at the address of the old one.
             new frame_test::DeletionSentinel(frame.GetIssuesPage(), oldIssuesDeleted);
             new frame_test::DeletionSentinel(frame.GetPreparingPage(), oldPreparingDeleted);
             captionBefore = frame.GetPreparingPage()->GetCaption()->GetText();
         }},
        {"the language button", [&] { EXPECT_TRUE(frame_test::ClickId(frame, Commands::kToggleLanguage)); },
         [&] { return frame.IsLanguagePageVisible(); }},
        {"mark German",
         [&] {
             // The assertion leaves only this lambda, not the test. The click is then not made,
             // and the step's condition is not met by it.
             VexaInstaller::LanguageObject* row = frame.GetLanguagePage()->GetRow("de");
             ASSERT_NE(row, nullptr);
             frame_test::ClickWidget(frame.GetHandle(), row);
         },
         [&] { return frame.GetLanguagePage()->GetSelected() == "de"; }},
        {"Done",
         [&] {
             frame_test::ClickWidget(frame.GetHandle(),
                                     frame.GetLanguagePage()->GetButton(Commands::kLanguageDone));
         },
         [&] { return frame.initializations > 0; }},
    };
    EXPECT_EQ(frame.Run(), kFinished) << frame.failure;
    EXPECT_EQ(captionBefore, L"Preparing");
    // The step waits for at least one initialisation; this check rules out a second one caused by
    // the same language change.
    EXPECT_EQ(frame.initializations, 1);
    ASSERT_NE(frame.GetIssuesPage(), nullptr);
    EXPECT_TRUE(oldIssuesDeleted) << "a new page";
    EXPECT_TRUE(oldPreparingDeleted) << "a new page";
    // Compares with the issues page that exists now, after the rebuild. The frame showed it at the
    // moment initialisation began, and initialisation then moved on to the preparing page, which
    // is the current one at the end.
    EXPECT_EQ(frame.pageAtInitialization, frame.GetIssuesPage()) << "the kind shown before is shown again";
    EXPECT_EQ(frame.GetPreparingPage()->GetCaption()->GetText(), L"Vorbereitung");
    EXPECT_EQ(frame.Current(), frame.GetPreparingPage());
    EXPECT_FALSE(frame.IsLanguagePageVisible());
}

// ---------------------------------------------------------------------------
// What the frame opens in the shell: the log folder's copy, the help
// article and links. The stand-in's shell records each target.

std::string ReadWindowsFile(const std::wstring& path)
{
    // Shares the file for writing as well, because the log channel may still have installer.log
    // open for writing; without that the open would fail.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // A text of its own, so that a missing file is not mistaken for an empty one in the checks.
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    // Ends at the end of the file, where ReadFile succeeds with 0 bytes, and equally on a read
    // error. The count is passed to append because the buffer is not terminated by a zero.
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    ::CloseHandle(file);
    return text;
}

// The names in a folder (a trailing separator expected), sub-folders with a
// trailing "\\".
std::vector<std::wstring> Listing(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((folder + L"*").c_str(), &found);
    // A folder that cannot be searched gives an empty list, the same as an empty folder.
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        // The search also returns the entries for the folder itself and its parent, which would
        // otherwise count as sub-folders.
        if (name == L"." || name == L"..")
            continue;
        names.push_back((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? name + L"\\" : name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    // The order of a search depends on the file system, so the names are sorted to be compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Replaces an existing file; the folder must already be there. The function returns nothing
// because ASSERT_NE can only be used in a void function.
void WriteWindowsFile(const std::wstring& path, const std::string& text)
{
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
}

// Nothing here names the log file: the lines reach installer.log once SetUp has made the "file"
// channel the default one.
void LogLine(const std::string& text)
{
    log_write_text(nullptr, 2, text.c_str(), static_cast<uint32_t>(text.size()));
}

class FrameShell : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, so it must
        // cope with a channel that was never set up.
        if (testsupport::kRealWindows)
            GTEST_SKIP() << "the frame would start the real shell, which opens windows of its own";
        ASSERT_TRUE(::CreateDirectoryW(machine_.DrivePathW("Windows").c_str(), nullptr));
        // The separator is part of the stored path, so file names can be appended directly. The
        // parent folder is made before "old", because CreateDirectoryW creates only the last part
        // of a path.
        logs_ = machine_.DrivePathW("logs") + L"\\";
        ASSERT_TRUE(::CreateDirectoryW(logs_.c_str(), nullptr));
        ASSERT_TRUE(::CreateDirectoryW((logs_ + L"old").c_str(), nullptr));
        // The file in the sub-folder is there to be left out: the copy is expected to hold the
        // files beside "old" and nothing of "old" itself.
        WriteWindowsFile(logs_ + L"old\\earlier.log", "an earlier run\n");
        WriteWindowsFile(logs_ + L"msi.log", "the packages' log\n");
        logFile_ = Narrow(logs_) + "installer.log";
        Logging::_log_file_channel_config config{};
        config.size = sizeof config;
        config.type = Logging::LOG_BACKEND_FILE;
        config.enabled = true;
        config.level = Logging::LOG_LEVEL_INFORMATION;
        config.append = true;
        config.maxSize = 10u * 1024 * 1024;
        // The configuration holds a bare pointer into logFile_. That string is a member, not a
        // local, so the text stays valid for as long as the fixture does.
        config.file = logFile_.c_str();
        ASSERT_EQ(log_tune_channel("file", &config), 0);
        // The channel is configured first and made the default afterwards, so no line is sent to a
        // channel that has no file yet.
        ASSERT_EQ(log_set_default_channel("file"), 0);
        VexaInstaller::SetLogDirectoryPath(logs_);
    }
    void TearDown() override
    {
        // The channel and the log folder are kept outside the fixture object, so they would carry
        // over into the next test if they were not reset here.
        log_remove_channel(Logging::kNoChannel);
        VexaInstaller::SetLogDirectoryPath(L"");
    }

    // Cuts each wide character down to one char. That is right for ASCII only, which is what the
    // paths compared here consist of.
    static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

    // The targets the shell got, in order.
    std::vector<std::string> Starts() const
    {
        std::vector<std::string> lines;
#ifndef _WIN32
        // Reads the whole file afresh on each call. Before the first target is recorded there may
        // be no file; the stream then fails to open and the list stays empty.
        std::ifstream log(machine_.Path("opened-urls.log"));
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
#endif
        return lines;
    }
    // The target may be recorded a little after the frame asked for it, so this polls every 20 ms
    // for up to 10 seconds. On a timeout it returns what there is, and the caller's comparison
    // shows the difference.
    std::vector<std::string> WaitForStarts(size_t count) const
    {
        const DWORD begun = ::GetTickCount();
        std::vector<std::string> lines = Starts();
        // The unsigned subtraction stays right when the tick count wraps round: begun at
        // 0xFFFFFF00 and read at 0x00000100, it gives 0x200, which is 512 ms.
        while (lines.size() < count && ::GetTickCount() - begun < 10000) {
            ::Sleep(20);
            lines = Starts();
        }
        return lines;
    }

    std::wstring logs_;
    std::string logFile_;
};

// One line is logged before the link is clicked and one after the copy's path is known. The copy
// must hold the first and not the second, and the real log must hold the second as well, which
// shows both that the copy is a snapshot and that logging went on afterwards.
TEST_F(FrameShell, TheLogFolderIsShownAsAFlatCopyTakenWithTheLogFileClosed)
{
    SKIP_WITHOUT_SCREEN();
    TestFrame frame;
    std::wstring copy;
    frame.steps = {
        Shown(frame),
        {"the error page", [&] { frame.ShowErrorText(L"The installation failed."); }},
        {"before", [] { LogLine("written before the copy"); }},
        {"the log link", [&] { frame_test::ClickWidget(frame.GetHandle(), frame.GetErrorPage()->GetLogLink()); },
         [&] { return !(copy = frame.GetLogFolderCopyPath()).empty(); }},
        {"after", [] { LogLine("written after the copy"); }},
    };
    EXPECT_EQ(frame.Run(), kFinished) << frame.failure;
    ASSERT_FALSE(copy.empty());
    // The path is handed out with its separator, which Listing() needs. The shell is given the
    // folder without it, so the last character is cut off before the comparison further down.
    EXPECT_EQ(copy.back(), L'\\');
    EXPECT_NE(copy.find(L"\\Temp\\"), std::wstring::npos) << Narrow(copy);
    // Only the files, not the folder beside them.
    EXPECT_EQ(Listing(copy), (std::vector<std::wstring>{L"installer.log", L"msi.log"}));
    EXPECT_EQ(ReadWindowsFile(copy + L"msi.log"), "the packages' log\n");
    const std::string copied = ReadWindowsFile(copy + L"installer.log");
    EXPECT_NE(copied.find("written before the copy"), std::string::npos) << copied;
    EXPECT_EQ(copied.find("written after the copy"), std::string::npos) << copied;
    // The file channel is back: later lines reach the real log.
    const std::string log = ReadWindowsFile(logs_ + L"installer.log");
    EXPECT_NE(log.find("written after the copy"), std::string::npos) << log;
    std::wstring shown = copy.substr(0, copy.size() - 1);
    EXPECT_EQ(WaitForStarts(1), std::vector<std::string>{Narrow(shown)});
}

TEST_F(FrameShell, AFailedCopyIsLoggedAndTheLogFileStillWritten)
{
    SKIP_WITHOUT_SCREEN();
    // Replaces the path from SetUp by a folder that was never made, so that the copy fails. The
    // log channel keeps writing to logs_, which is where the failure can be read afterwards.
    VexaInstaller::SetLogDirectoryPath(machine_.DrivePathW("missing"));
    TestFrame frame;
    bool clicked = false;
    frame.steps = {
        Shown(frame),
        {"the error page", [&] { frame.ShowErrorText(L"The installation failed."); }},
        {"the log link",
         [&] {
             frame_test::ClickWidget(frame.GetHandle(), frame.GetErrorPage()->GetLogLink());
             // There is no path to wait for when the copy fails, so the step notes the click and
             // then just lets the loop go round twenty times.
             clicked = true;
         },
         [n = 0]() mutable { return ++n >= 20; }},
        {"after", [] { LogLine("written after the failure"); }},
    };
    EXPECT_EQ(frame.Run(), kFinished) << frame.failure;
    EXPECT_TRUE(clicked);
    const std::string log = ReadWindowsFile(logs_ + L"installer.log");
    // The failure itself has to be in the log, so the channel must have been open again by the
    // time it was reported; the second line shows that it stayed open.
    EXPECT_NE(log.find("sourceDir access failed"), std::string::npos) << log;
    EXPECT_NE(log.find("written after the failure"), std::string::npos) << log;
    EXPECT_TRUE(Starts().empty()) << "nothing shown";
}

TEST_F(FrameShell, TheHelpButtonOpensTheBrandsArticleAndLinksOpenTheirTarget)
{
    SKIP_WITHOUT_SCREEN();
    TestFrame frame;
    TestPage* page = nullptr;
    frame.steps = {
        Shown(frame),
        {"a page", [&] { frame.ShowPage(page = new TestPage(frame.GetPagesContainer(), "start")); }},
        {"help", [&] { EXPECT_TRUE(frame_test::ClickId(frame, Commands::kOpenHelp)); },
         [&] { return !Starts().empty(); }},
        {"a link", [&] { page->DispatchLinkClicked(L"https://status.example.test/now"); },
         [&] { return Starts().size() >= 2; }},
    };
    EXPECT_EQ(frame.Run(), kFinished) << frame.failure;
    // The order is certain because the link is clicked only after the help target has been
    // recorded. Had both been triggered at once, either could have come first.
    EXPECT_EQ(Starts(), (std::vector<std::string>{"https://help.example.test/33504", "https://status.example.test/now"}));
}

// ---------------------------------------------------------------------------
// Holding off a shutdown.

using ReasonQuery = BOOL(WINAPI*)(HWND, LPWSTR, DWORD*);

// The window's shutdown-block reason; empty when it has none.
std::wstring BlockReason(HWND window)
{
    // The function is looked up at run time, so the program does not depend on user32 exporting
    // it. The cast goes through a plain function pointer type because compilers warn about a
    // direct cast between unrelated function types.
    auto query = reinterpret_cast<ReasonQuery>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "ShutdownBlockReasonQuery")));
    // Kept apart from the empty result, which means that the function exists but the window has no
    // reason.
    if (query == nullptr)
        return L"<no query>";
    wchar_t text[256] = {};
    // On the way in this is the room in characters, not in bytes, and it matches the size of the
    // array above.
    DWORD size = 256;
    return query(window, text, &size) ? std::wstring(text) : std::wstring();
}

TEST(FrameShutdown, APreventedRestartBlocksTheSessionsEndUntilAllowedAgain)
{
    TestFrame frame;
    std::thread worker;
    // Written on the worker and polled by the wizard's thread, hence atomic.
    std::atomic<bool> done{false};
    // A value that neither check expects, so a step that did not run cannot look like "no reason".
    std::wstring reasonWhileHeld = L"<unread>";
    std::wstring reasonAfter = L"<unread>";
    LRESULT endWhileHeld = -1;
    LRESULT endAfter = -1;
    std::shared_ptr<VexaInstaller::PowerManagement> power;
    // Wraps some work into a step's action: the action starts a thread and returns at once, so the
    // wizard's loop goes on while the worker calls in. The step's condition then waits for done.
    const auto onWorker = [&](std::function<void()> work) {
        return [&, work] {
            // Must come before the new thread starts. Otherwise the second step would see the true
            // left by the first and go on before its own work was done, or would wipe out the new
            // worker's result.
            done = false;
            // Assigning to a std::thread that is still joinable ends the program, so the previous
            // worker is joined before it is replaced.
            if (worker.joinable())
                worker.join();
            worker = std::thread([&, work] {
                work();
                done = true;
            });
        };
    };
    frame.steps = {
        Shown(frame),
        {"held off from a worker",
         onWorker([&] {
             // Kept in a shared pointer outside the step because a later worker uses the same
             // object to allow the restart again. The join between the two workers orders their
             // access to it.
             power = frame.GetLogic()->GetPowerManagement();
             power->PreventReboot(L"The agent is being installed.");
         }),
         [&] { return done.load(); }},
        {"read",
         [&] {
             reasonWhileHeld = BlockReason(frame.GetHandle());
             // FALSE is a window's refusal to let the session end and TRUE its consent. The
             // message is sent, so the answer comes back as the return value; no shutdown is
             // started by it.
             endWhileHeld = ::SendMessageW(frame.GetHandle(), WM_QUERYENDSESSION, 0, 0);
         }},
        {"allowed from a worker", onWorker([&] { power->AllowReboot(); }), [&] { return done.load(); }},
        {"read again",
         [&] {
             reasonAfter = BlockReason(frame.GetHandle());
             endAfter = ::SendMessageW(frame.GetHandle(), WM_QUERYENDSESSION, 0, 0);
         }},
    };
    EXPECT_EQ(frame.Run(), kFinished) << frame.failure;
    // The thread must be joined even if the steps stopped early: destroying a joinable std::thread
    // ends the program, and the worker uses locals of this test.
    if (worker.joinable())
        worker.join();
    EXPECT_EQ(endWhileHeld, FALSE);
    EXPECT_EQ(endAfter, TRUE);
    // Under Wine only the answers to the message are checked, not the text of the reason.
    if (!testsupport::UnderWine()) {
        EXPECT_EQ(reasonWhileHeld, L"The agent is being installed.");
        EXPECT_EQ(reasonAfter, L"");
    }
}

// ---------------------------------------------------------------------------
// Dialogs that workers ask for.

TEST(FrameDialogRequests, AWorkersQuestionIsAnsweredByAClickWhileTheWorkerWaits)
{
    // The worker blocks in its request while the wizard's thread makes the dialog and goes on
    // serving messages, including the scripted click. The click's id must come back as the
    // worker's return value, once for the YES/NO dialog and once for RETRY/CANCEL.
    SKIP_WITHOUT_SCREEN();
    struct Case {
        const char* name;
        UINT message;
        bool retry;  // RETRY/CANCEL, else YES/NO
        int click;
    };
    const Case cases[] = {
        {"interaction 1035", VexaInstaller::kInteractionDialogRequest, false, VexaInstaller::DialogResult::Yes},
        {"retry 1036", VexaInstaller::kRetryDialogRequest, true, VexaInstaller::DialogResult::Retry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFrame frame;
        const DWORD thread = ::GetCurrentThreadId();
        std::thread worker;
        std::atomic<bool> answered{false};
        // An ordinary variable, written by the worker and read here only after the join. The start
        // value of -1 differs from both expected answers.
        INT_PTR answer = -1;
        DWORD makerThread = 0;
        VexaInstaller::InteractionDialog* question = nullptr;
        bool waitingAtClick = false;
        frame.steps = {
            Shown(frame),
            {"the worker asks",
             [&] {
                 // The handle is fetched on the wizard's thread and copied into the worker's
                 // lambda, so the worker does not have to ask the frame for it.
                 HWND window = frame.GetHandle();
                 worker = std::thread([&, window] {
                     answer = VexaInstaller::RequestDialog(window, c.message, [&] {
                         // Noted inside the maker, to show which thread runs it. A window belongs
                         // to the thread that creates it, and the wizard's loop can serve the
                         // dialog only if that is its own thread.
                         makerThread = ::GetCurrentThreadId();
                         return c.retry ? VexaInstaller::CreateRetryCancelDialog(window, L"Download", L"Try again?")
                                        : VexaInstaller::CreateYesNoDialog(window, L"Question", L"Go on?");
                     });
                     // Set after the answer has been stored, so whoever sees true knows that the
                     // request has returned.
                     answered = true;
                 });
             },
             [&] { return (question = frame_test::ShownQuestion(thread, frame.GetHandle())) != nullptr; }},
            {"click",
             [&] {
                 // Read before the click: a request that returned without waiting for the user
                 // would already have set the flag.
                 waitingAtClick = !answered.load();
                 EXPECT_TRUE(frame_test::ClickAnswer(question, c.click));
             },
             [&] { return answered.load(); }},
        };
        EXPECT_EQ(frame.Run(), kFinished) << frame.failure;
        if (worker.joinable())
            worker.join();
        EXPECT_EQ(answer, c.click);
        EXPECT_EQ(makerThread, thread) << "made on the wizard's thread";
        EXPECT_TRUE(waitingAtClick);
    }
}

// ---------------------------------------------------------------------------
// On the screen.

// The wizard on its preparing page, the shade around it, and a retry dialog
// a worker asks for over it (folded, then unfolded) lie whole on the screen
// the windows are shown on and centred on it, whatever its size: ctest runs
// this on X displays of 1280 x 800 and 1024 x 768 too.
TEST(FrameOnTheScreen, TheWizardItsShadeAndTheRetryDialogLieWholeAndCentred)
{
    SKIP_WITHOUT_SCREEN();
    const testsupport::ScreenSize screen = testsupport::ShownScreen();
    TestFrame frame;
    std::thread worker;
    std::atomic<bool> answered{false};
    // Found by polling and not owned by the test. It may be used until the dialog is ended in the
    // last step.
    VexaInstaller::RetryConnectionDialog* retry = nullptr;
    RECT wizard{};
    RECT shade{};
    RECT sheet{};
    RECT folded{};
    RECT unfolded{};
    frame.steps = {
        Shown(frame),
        // The shade is placed when the wizard is first shown (it is shown
        // again when the wizard is activated).
        {"the preparing page with its shade", [&] { frame.BeginInitialization(); },
         [&] {
             // Both conditions are needed: the next step measures the shade as well, and its
             // window must exist by then.
             return frame.Current() == frame.GetPreparingPage() && frame.GetShadowWindow().GetHandle() != nullptr;
         }},
        {"the worker asks for the retry dialog",
         [&] {
             ::GetWindowRect(frame.GetHandle(), &wizard);
             ::GetWindowRect(frame.GetShadowWindow().GetHandle(), &shade);
             HWND window = frame.GetHandle();
             worker = std::thread([&, window] {
                 VexaInstaller::RequestDialog(window, VexaInstaller::kRetryDialogRequest, [] {
                     return std::make_shared<VexaInstaller::RetryConnectionDialog>(
                         nullptr, L"Installation files are not available", L"The server cannot be reached.",
                         L"CANCEL");
                 });
                 answered = true;
             });
         },
         [&] {
             retry = retry_test::RunningRetryDialog();
             // The worker needs a moment to get its dialog up, so null only means to try again at
             // the next poll.
             if (retry == nullptr)
                 return false;
             ::SetForegroundWindow(retry->GetHandle());
             // The foreground is asked for at each poll until it is granted, because the click in
             // the next step is meant for this window.
             return ::GetForegroundWindow() == retry->GetHandle();
         }},
        {"unfold",
         [&] {
             // The folded size must be taken before the link is clicked, as the click changes it.
             folded = retry_test::WindowRect(retry->GetHandle());
             // Without an overlay window the rectangle keeps its zeros, and the check of the sheet
             // below works on those.
             if (HWND overlay = frame.GetOverlayWindow())
                 ::GetWindowRect(overlay, &sheet);
             retry_test::ClickLink(*retry);
         },
         [&] { return retry->IsProxyBlockShown(); }},
        {"give up",
         [&] {
             // Measured while the dialog is still open. Ending it with the cancel result then lets
             // the worker's request return, which the step waits for.
             unfolded = retry_test::WindowRect(retry->GetHandle());
             ::EndDialog(retry->GetHandle(), VexaInstaller::kRetryConnectionCancel);
         },
         [&] { return answered.load(); }},
    };
    EXPECT_EQ(frame.Run(), kFinished) << frame.failure;
    if (worker.joinable())
        worker.join();
    EXPECT_TRUE(testsupport::WholeAndCentredOn(wizard, screen)) << "the wizard";
    EXPECT_TRUE(testsupport::WholeAndCentredOn(shade, screen)) << "its shade";
    // The shade reaches ShadowSize beyond the wizard on the left and below. As both windows are
    // centred on the same screen, the other two sides follow.
    EXPECT_EQ(shade.left, wizard.left - VexaInstaller::Style::ShadowSize);
    EXPECT_EQ(shade.bottom, wizard.bottom + VexaInstaller::Style::ShadowSize);
    EXPECT_TRUE(testsupport::WholeAndCentredOn(sheet, screen)) << "the sheet over the wizard";
    EXPECT_TRUE(testsupport::WholeAndCentredOn(folded, screen)) << "the retry dialog";
    EXPECT_TRUE(testsupport::WholeAndCentredOn(unfolded, screen)) << "the retry dialog unfolded";
    // Shows that the two measurements belong to different states; if the link had done nothing,
    // the two checks above would have looked at the same window twice.
    EXPECT_GT(unfolded.bottom - unfolded.top, folded.bottom - folded.top);
}

// A maker that fails answers 0 to the worker and ends the wizard with its
// error once the send is over; the program then reports it.
TEST(FrameDialogRequests, AFailedMakerEndsTheWizardWithItsErrorAfterTheSend)
{
    struct Case {
        const char* name;
        // Throws in two of the cases, once with the program's own error type and once with a
        // standard exception. The first keeps its code on the way out; the second and the empty
        // function end up as Internal.
        std::function<VexaInstaller::InteractionDialogPtr()> make;  // null: an empty function object
        uint32_t code;
    };
    const Case cases[] = {
        {"system error",
         [] () -> VexaInstaller::InteractionDialogPtr {
             throw Common::Error(COMMON_LOCATION, 0x627601, L"The question could not be made.");
         },
         0x627601},
        {"other exception",
         []() -> VexaInstaller::InteractionDialogPtr { throw std::runtime_error("no memory for the question"); },
         EnterpriseInstaller::ErrorCode::Internal},
        {"empty function object", nullptr, EnterpriseInstaller::ErrorCode::Internal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFrame frame;
        std::thread worker;
        std::atomic<bool> answered{false};
        INT_PTR answer = -1;
        frame.steps = {
            Shown(frame),
            {"the worker asks",
             [&] {
                 HWND window = frame.GetHandle();
                 worker = std::thread([&, window] {
                     // The null case takes its own way: an empty DialogMaker is sent with the
                     // retry message, while the throwing makers go through RequestDialog with the
                     // interaction message. Both ways must give the worker an answer.
                     if (c.make) {
                         answer = VexaInstaller::RequestDialog(window, VexaInstaller::kInteractionDialogRequest, c.make);
                     } else {
                         const VexaInstaller::DialogMaker empty;
                         answer = VexaInstaller::SendDialogRequest(window, VexaInstaller::kRetryDialogRequest, empty);
                     }
                     answered = true;
                 });
             },
             [] { return false; }},
        };
        // Stays 0 if Run() returns without throwing, so a wizard that swallowed the error is told
        // apart from one that reported it.
        uint32_t code = 0;
        try {
            frame.Run();
        } catch (const Common::Error& error) {
            code = error.GetCode();
        }
        // The worker can be joined here because its request is answered before the wizard ends. If
        // the error left the loop during the send, this could wait on a thread that had no answer.
        if (worker.joinable())
            worker.join();
        EXPECT_TRUE(answered.load());
        // The 0 was really returned by the request, since the variable started at -1.
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(code, c.code);
        EXPECT_FALSE(::IsWindow(frame.GetHandle()));
    }
}

// ---------------------------------------------------------------------------
// Opening on an error.

TEST(FrameOpening, WithAPendingErrorOnlyTheFatalErrorDialogIsShown)
{
    // The error is handed over before the frame opens. Only the dialog may then appear, and its OK
    // ends the run with 0; the counters show that neither the start hook nor the building of the
    // pages was reached.
    SKIP_WITHOUT_SCREEN();
    TestFrame frame;
    const DWORD thread = ::GetCurrentThreadId();
    VexaInstaller::InteractionDialog* question = nullptr;
    std::wstring title;
    bool frameVisible = true;
    frame.steps = {
        {"the dialog", nullptr,
         [&] { return (question = frame_test::ShownQuestion(thread, frame.GetHandle())) != nullptr; }},
        {"OK",
         [&] {
             title = question->GetTitleRow()->GetText();
             // Taken while the dialog is up, since after the click the frame is gone and a hidden
             // window could not be told from a closed one.
             frameVisible = ::IsWindowVisible(frame.GetHandle()) != FALSE;
             EXPECT_TRUE(frame_test::ClickAnswer(question, VexaInstaller::DialogResult::Ok));
         },
         [] { return false; }},
    };
    const Common::Error error(COMMON_LOCATION, 0x627602, L"The program's archive is damaged.");
    EXPECT_EQ(frame.RunWithError(error), 0) << frame.failure;
    EXPECT_EQ(title, L"A fatal error has occurred");
    EXPECT_FALSE(frameVisible);
    EXPECT_EQ(frame.starts, 0);
    EXPECT_EQ(frame.builds, 0);
}

// Unlike a pending error, a pending message opens the frame: its pages are built and the error
// page is the current one, but the start hook is not called.
TEST(FrameOpening, WithAPendingMessageTheErrorPageShowsIt)
{
    TestFrame frame;
    bool visible = false;
    std::wstring text;
    frame.steps = {{"shown", nullptr, [&] { return ::IsWindowVisible(frame.GetHandle()) != FALSE; }},
                   {"read", [&] {
                        visible = true;
                        // Copied inside the step, while the frame and its error page are certain
                        // to be there; the comparison follows after the run.
                        text = frame.GetErrorPage()->GetErrorTextWidget()->GetText();
                        EXPECT_EQ(frame.Current(), frame.GetErrorPage());
                    }}};
    EXPECT_EQ(frame.RunWithMessage(L"The operation has been canceled by user."), kFinished) << frame.failure;
    EXPECT_TRUE(visible);
    EXPECT_EQ(text, L"The operation has been canceled by user.");
    EXPECT_EQ(frame.starts, 0);
}

// ---------------------------------------------------------------------------
// What reaches the pages.

TEST(FramePages, TheCancelAbilityOfAWorkerReachesTheProgressPage)
{
    // The worker switches cancelling off while the progress page is on show, and the page's Cancel
    // link must disappear from it.
    TestFrame frame;
    std::thread worker;
    std::atomic<bool> done{false};
    bool cancelLinkBefore = false;
    frame.steps = {
        Shown(frame),
        {"progress",
         [&] {
             frame.ShowPage(frame.GetProgressPage());
             // Looked up before the worker starts. Without this, a link that was never visible
             // would pass as one that was hidden by the call.
             cancelLinkBefore = frame_test::FindVisible(frame.GetProgressPage(), Commands::kPageClose) != nullptr;
             worker = std::thread([&] {
                 frame.EnableCancel(false);
                 done = true;
             });
         },
         [&] {
             // The two are awaited together: the worker's call must have returned, and the change
             // must have become visible on the page, which need not happen at the same moment.
             return done.load() && frame_test::FindVisible(frame.GetProgressPage(), Commands::kPageClose) == nullptr;
         }},
    };
    EXPECT_EQ(frame.Run(), kFinished) << frame.failure;
    if (worker.joinable())
        worker.join();
    EXPECT_TRUE(cancelLinkBefore);
}

// Plays the part of an edit box: a real child control is made under the frame, and the
// notifications it would send to its parent are sent by hand. The frame has to pass them to the
// page on show, with the control's id and in the order sent.
TEST(FramePages, EditNotificationsGoToTheCurrentPage)
{
    TestFrame frame;
    frame_test::EditEventsPage* page = nullptr;
    LRESULT brush = 0;
    uint32_t brushColor = 0;
    frame.steps = {
        Shown(frame),
        {"notify",
         [&] {
             page = new frame_test::EditEventsPage(frame.GetPagesContainer(), "account");
             frame.ShowPage(page);
             // For a child window the menu parameter carries the control's id, here 1207. The
             // control is created without WS_VISIBLE, as only its handle and its id are needed.
             HWND edit = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD, 0, 0, 10, 10, frame.GetHandle(),
                                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(1207)), nullptr, nullptr);
             ASSERT_NE(edit, nullptr);
             // In these notifications the sender's window handle travels in the second parameter,
             // while the first one packs the id into its low word and the code into its high word.
             const LPARAM from = reinterpret_cast<LPARAM>(edit);
             ::SendMessageW(frame.GetHandle(), WM_COMMAND, MAKEWPARAM(1207, EN_SETFOCUS), from);
             ::SendMessageW(frame.GetHandle(), WM_COMMAND, MAKEWPARAM(1207, EN_CHANGE), from);
             ::SendMessageW(frame.GetHandle(), WM_COMMAND, MAKEWPARAM(1207, EN_KILLFOCUS), from);
             HDC dc = ::GetDC(edit);
             // The answer to this message is a brush handle for the control's background, so the
             // result has to be kept and not only the event.
             brush = ::SendMessageW(frame.GetHandle(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), from);
             ::ReleaseDC(edit, dc);
             // A brush handle does not tell its colour. Filling a single pixel with it and reading
             // that pixel back does; the flush makes sure that GDI has drawn before the memory is
             // read.
             testsupport::DibCanvas canvas(1, 1);
             const RECT pixel{0, 0, 1, 1};
             ::FillRect(canvas.dc, &pixel, reinterpret_cast<HBRUSH>(brush));
             ::GdiFlush();
             // Only the lower three bytes hold the colour; the top byte is masked out because it
             // says nothing about it.
             brushColor = canvas.pixels[0] & 0xFFFFFFu;
             ::DestroyWindow(edit);
         }},
    };
    EXPECT_EQ(frame.Run(), kFinished) << frame.failure;
    // The page is created inside a step, so it is still null if the run stopped before that; the
    // check keeps the next line from dereferencing it.
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->events,
              (std::vector<std::string>{"showing", "focus 1207", "changed 1207", "blur 1207", "color 1207"}));
    EXPECT_NE(brush, 0);
    EXPECT_EQ(brushColor, 0xFFFFFFu) << "white";
}

// Goes through the button on the page and then asks the system whether the window is minimised, so
// the whole path from the click to the window state is covered.
TEST(FramePages, TheMinimiseButtonMinimisesTheWizard)
{
    SKIP_WITHOUT_SCREEN();
    TestFrame frame;
    frame.steps = {
        Shown(frame),
        {"error page", [&] { frame.ShowErrorText(L"The installation failed."); }},
        {"minimise", [&] { EXPECT_TRUE(frame_test::ClickId(frame, Commands::kMinimize)); },
         [&] { return ::IsIconic(frame.GetHandle()) != FALSE; }},
    };
    EXPECT_EQ(frame.Run(), kFinished) << frame.failure;
}

}  // namespace
