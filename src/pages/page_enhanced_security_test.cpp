// The enhanced-security page typed into through SendInput, against the
// agent-core peer's local encryption requests, and without an agent core.
#include "pages/page_enhanced_security_mode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agentcore/zolk_connection.h"
#include "blocks_test_util.h"
#include "brand_test_util.h"
#include "local_agent_core_test.h"
#include "logic/cloud_installer_logic.h"
#include "pages/password_complexity_meter.h"
#include "registration_pages_test_util.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"
#include "widgets/edit_boxes.h"
#include "widgets/labels.h"
#include "widgets/static_text_widget.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
namespace Commands = VexaInstaller::Commands;
using ModePage = VexaInstaller::PageEnhancedSecurityMode;
using registration_pages_test::Reached;
using testsupport::PumpUntil;

// Both paths serve as filters: the first picks the ratings out of the peer's requests, and both
// choose which request a fault hits. A rating sent elsewhere would leave Ratings() empty.
constexpr char kValidatePath[] = "/api/mms/local_encryption/validate_password";
constexpr char kStorePath[] = "/api/mms/local_encryption";
// The prefixes stop at the quote that opens the error text, so they match the page's log line
// whatever error was caught.
constexpr char kValidateFailed[] = "Failed to validate password for enhanced security:\n'";
constexpr char kStoreFailed[] = "Failed to set password for enhanced security:\n'";

// The page of a logic with that brand in a host window.
struct ShownPage {
    explicit ShownPage(uint32_t brandColor = 0x2A6E3F)
    {
        logic = std::make_shared<VexaInstaller::InstallerLogic>();
        logic->SetBranding(brand_test::MakeBranding(brandColor));
        host = std::make_unique<testsupport::WidgetHost>(Style::PageWidth, Style::WizardHeight);
        page = new ModePage(host.get(), logic);
        registration_pages_test::RouteEditNotices(*host, page);
    }
    void Show()
    {
        // The hint is refreshed before Show() records the field's text and focuses it, the step
        // from which later edits are told apart.
        page->OnPageShowing();
        page->Show();
        host->Pump();
    }
    bool Type(const std::wstring& text)
    {
        auto* box = page->GetPasswordField()->GetEditBox();
        return registration_pages_test::TypeInto(*host, box, box->GetControlWindow(), text);
    }
    // Until no rating is under way.
    bool Settle(DWORD limitMs = 20000)
    {
        // rating_ is set in OnEditChanged and cleared in TakeOutcomes, which runs when the relay
        // window gets the worker's message. Messages must therefore be pumped here; sleeping would
        // never see it end. With no change handled yet it returns at once, so the typing has to
        // have arrived first.
        return PumpUntil([&] { return !page->IsRating(); }, limitMs);
    }
    bool DoneEnabled() const { return registration_pages_test::ButtonEnabled(*page, Commands::kEnhancedSecurityConfirm); }
    std::vector<bool> Rules() const
    {
        std::vector<bool> met;
        // The order is that of the page's rule indices: upper case, lower case, digits, special.
        // "abc" gives {false, true, false, false}.
        for (int rule = 0; rule < ModePage::kRuleCount; ++rule)
            met.push_back(page->IsRuleMet(static_cast<ModePage::Rule>(rule)));
        return met;
    }

    // The page is created with the host as its parent and is not deleted here. Members go in
    // reverse order, so the host goes before this reference to the logic does.
    std::shared_ptr<VexaInstaller::InstallerLogic> logic;
    std::unique_ptr<testsupport::WidgetHost> host;
    ModePage* page = nullptr;
};

TEST(EnhancedSecurityPage, TheExplanationLinksTheBrandsHelpArticle)
{
    testsupport::ScopedMachine machine;
    ShownPage custom;
    const std::wstring text = custom.page->GetExplanation()->GetText();
    // With a start position of 0, rfind can match only at the very beginning, so this is a
    // starts-with check.
    EXPECT_EQ(text.rfind(L"The agent is registered to an account in Enhanced security mode", 0), 0u);
    // The address stands inside the link text, which shows that both formatting passes ran: the
    // first inserts the link with its own "{0}", the second fills that in.
    EXPECT_NE(text.find(L"see the <url=\"https://help.example.test/59007\">documentation</url>."), std::wstring::npos);

    ShownPage neutral(0);
    EXPECT_NE(neutral.page->GetExplanation()->GetText().find(
                  L"<url=\"https://docs.varonel.com/u/vexa/help/23.01/user/en-US/index.html#59007\">documentation</url>"),
              std::wstring::npos);
    // This label is put together from two messages, the special characters being the argument. The
    // braces in that list must come through formatting unchanged.
    EXPECT_EQ(custom.page->GetRuleLabel(ModePage::kSpecial)->GetMessageLabel()->GetText(),
              L"Special characters (! @ # $ % ^ & * _ - + = ` | \\ ( ) { } [ ]: ;\" '<>, . ? / ~)");
}

// The agent core of the machine; Linux only (see local_agent_core_test.h).
class EnhancedSecurityWithAgentCore : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef _WIN32
        GTEST_SKIP() << "the agent core's facade signs on as the logged-on user, whose password under Wine the peer "
                        "cannot know";
#else
        if (!testsupport::HaveScreen())
            GTEST_SKIP() << "input needs a display";
        ZirnelClient::SetUnitName("");
        core_ = std::make_unique<agentcore_test::LocalAgentCore>();
        // A fatal failure here keeps the test body from running, but TearDown still does;
        // resetting the pointers not yet filled does nothing.
        ASSERT_TRUE(core_->Failure().empty()) << core_->Failure();
        log_ = std::make_unique<testsupport::LogCapture>(core_->Machine());
        shown_ = std::make_unique<ShownPage>();
        shown_->Show();
#endif
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the page goes first and cancels its worker, then the log
        // capture, which was built on the core's machine, and the core last.
        shown_.reset();
        log_.reset();
        core_.reset();
    }

    std::vector<testpeers::AgentCoreRequest> Ratings() { return core_->Requests(kValidatePath); }

    std::unique_ptr<agentcore_test::LocalAgentCore> core_;
    std::unique_ptr<testsupport::LogCapture> log_;
    std::unique_ptr<ShownPage> shown_;
};

TEST_F(EnhancedSecurityWithAgentCore, TheAgentCoresVerdictOnTheTrimmedPasswordIsShown)
{
    ShownPage& shown = *shown_;
    EXPECT_FALSE(shown.DoneEnabled());
    struct Case {
        const wchar_t* typed;
        const char* sent;  // the body's password
        bool valid;
        int level;
        std::vector<bool> rules;  // upper, lower, digits, special
    };
    // Validity does not follow from the number of rules met: "Abcdefgh1" and "ABC-123" both meet
    // three of four, yet only the first is valid. The page has to show the agent core's answer as
    // it is, not work one out from the rules.
    const Case cases[] = {
        {L"  abc  ", "abc", false, 0, {false, true, false, false}},
        {L"Abcdefgh1", "Abcdefgh1", true, 1, {true, true, true, false}},
        {L" Str0ng!Passw0rd ", "Str0ng!Passw0rd", true, 2, {true, true, true, true}},
        {L"ABC-123", "ABC-123", false, 0, {true, false, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        ASSERT_TRUE(shown.Type(c.typed));
        ASSERT_TRUE(shown.Settle());
        EXPECT_EQ(shown.DoneEnabled(), c.valid);
        EXPECT_EQ(shown.page->GetStrengthLevel(), c.level);
        EXPECT_EQ(shown.page->GetMeter()->GetLevel(), c.level);
        EXPECT_EQ(shown.Rules(), c.rules);
        // Typing may cause several ratings for partial texts, so only the last request is
        // compared.
        const auto ratings = Ratings();
        ASSERT_FALSE(ratings.empty());
        // The quotes on both sides make this a match of the whole value: "  abc  " sent untrimmed
        // would have blanks between quote and letters.
        EXPECT_NE(ratings.back().body.find(std::string("\"") + c.sent + "\""), std::string::npos)
            << ratings.back().body;
    }
    // Blanks are no password: nothing is asked and everything is unmet.
    const size_t asked = Ratings().size();
    ASSERT_TRUE(shown.Type(L"   "));
    ASSERT_TRUE(shown.Settle());
    // The count is steady by now: jobs run in order and the latest text is the last job, so once
    // its verdict is in, no earlier rating is left to arrive.
    EXPECT_EQ(Ratings().size(), asked);
    EXPECT_FALSE(shown.DoneEnabled());
    EXPECT_EQ(shown.page->GetStrengthLevel(), 0);
    EXPECT_EQ(shown.Rules(), std::vector<bool>(4, false));
    // No password reaches the log.
    EXPECT_FALSE(log_->Contains("Str0ng!Passw0rd")) << log_->Text();
    EXPECT_FALSE(log_->Contains("Abcdefgh1"));
}

TEST_F(EnhancedSecurityWithAgentCore, TheLatestTextWins)
{
    ShownPage& shown = *shown_;
    const std::wstring final = L"Latest!Text42";
    auto* box = shown.page->GetPasswordField()->GetEditBox();
    registration_pages_test::Click(*shown.host, box);
    // Typed keys go to whichever window has the focus, so the first ones would be lost if typing
    // began before the field had it.
    ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == box->GetControlWindow(); }));
    // Every key changes the text while earlier ratings may still run.
    registration_pages_test::TypeKeys(final);
    // Waiting for the full text comes before Settle(), which could otherwise return before the
    // first key is handled, while no rating is under way yet.
    ASSERT_TRUE(PumpUntil([&] { return registration_pages_test::ControlText(box->GetControlWindow()) == final; }, 10000));
    ASSERT_TRUE(shown.Settle());
    const auto ratings = Ratings();
    ASSERT_FALSE(ratings.empty());
    // The text has 13 characters, so at most 13 changes are rated. There are fewer when a rating
    // still waiting in the queue is replaced by a newer one.
    EXPECT_LE(ratings.size(), final.size());
    EXPECT_NE(ratings.back().body.find("\"Latest!Text42\""), std::string::npos);
    // Verdicts for earlier texts carry an older generation and are dropped, so Done and the level
    // can come only from the complete text.
    EXPECT_TRUE(shown.DoneEnabled());
    EXPECT_EQ(shown.page->GetStrengthLevel(), 2);
}

TEST_F(EnhancedSecurityWithAgentCore, DoneStoresTheTrimmedPasswordThenGoesOn)
{
    ShownPage& shown = *shown_;
    ASSERT_TRUE(shown.Type(L"   Str0ng!Passw0rd  "));
    // The page ignores Done while a rating is under way, so the click has to wait for the verdict.
    ASSERT_TRUE(shown.Settle());
    ASSERT_TRUE(shown.DoneEnabled());
    registration_pages_test::Click(*shown.host, shown.page->GetButton(Commands::kEnhancedSecurityConfirm));
    // The page keeps the click's command to itself and sends it to its parent only when the store
    // has succeeded. Its arrival at the host therefore also proves that the store is over.
    ASSERT_TRUE(PumpUntil([&] { return Reached(*shown.host, Commands::kEnhancedSecurityConfirm); }, 20000));
    // The page clears the storing state and enables itself before it dispatches the command, so
    // both hold as soon as the host has it.
    EXPECT_FALSE(shown.page->IsStoring());
    EXPECT_TRUE(shown.page->IsEnabled());
    std::string stored;
    ASSERT_TRUE(core_->Peer().StoredEncryptionPassword(stored));
    EXPECT_EQ(stored, "Str0ng!Passw0rd");
    EXPECT_FALSE(log_->Contains("Str0ng!Passw0rd"));
}

TEST_F(EnhancedSecurityWithAgentCore, AFailedStoreKeepsThePageAndSkipStillLeaves)
{
    ShownPage& shown = *shown_;
    ASSERT_TRUE(shown.Type(L"Str0ng!Passw0rd"));
    ASSERT_TRUE(shown.Settle());
    // The fault is set on the store path alone, after the rating has settled, so the verdict that
    // turned Done on stays valid.
    ASSERT_TRUE(core_->Peer().AddFault(kStorePath, 403, R"({"domain": "MMS", "code": "Forbidden"})"));
    registration_pages_test::Click(*shown.host, shown.page->GetButton(Commands::kEnhancedSecurityConfirm));
    // While the password is stored, the page takes nothing.
    EXPECT_TRUE(shown.page->IsStoring() || log_->Contains(kStoreFailed));
    // The storing state ends in the same step that decides whether to go on. Once this wait is
    // over, a command that has not reached the host is not coming.
    ASSERT_TRUE(PumpUntil([&] { return !shown.page->IsStoring(); }, 20000));
    EXPECT_FALSE(Reached(*shown.host, Commands::kEnhancedSecurityConfirm));
    EXPECT_TRUE(shown.page->IsEnabled());
    // A failed store leaves the last verdict in place, so the user can press Done again without
    // retyping.
    EXPECT_TRUE(shown.DoneEnabled());
    EXPECT_TRUE(log_->Contains(kStoreFailed)) << log_->Text();
    std::string stored;
    ASSERT_TRUE(core_->Peer().StoredEncryptionPassword(stored));
    EXPECT_TRUE(stored.empty());

    // Skip goes past the page's Done branch to the base class and needs nothing from the worker,
    // so a refused store cannot hold it up.
    registration_pages_test::Click(*shown.host, shown.page->GetButton(Commands::kEnhancedSecuritySkip));
    EXPECT_TRUE(Reached(*shown.host, Commands::kEnhancedSecuritySkip));
    EXPECT_FALSE(log_->Contains("Str0ng!Passw0rd"));
}

TEST_F(EnhancedSecurityWithAgentCore, ShowingAgainTurnsDoneOff)
{
    ShownPage& shown = *shown_;
    ASSERT_TRUE(shown.Type(L"Str0ng!Passw0rd"));
    ASSERT_TRUE(shown.Settle());
    ASSERT_TRUE(shown.DoneEnabled());
    shown.page->Hide();
    shown.Show();
    // The field still holds a valid password, but Show() starts a new generation and turns Done
    // off; an earlier verdict does not carry over.
    EXPECT_FALSE(shown.DoneEnabled());
    // Focusing the field again is no change: Done stays off.
    testsupport::PumpMessages(300);
    // Focusing rewrites the field's text and is reported as a change. Without the comparison with
    // the text recorded in Show(), that would start a rating, and its valid verdict would turn
    // Done on again.
    EXPECT_FALSE(shown.page->IsRating());
    EXPECT_FALSE(shown.DoneEnabled());
    // The next change rates again.
    ASSERT_TRUE(shown.Type(L"Str0ng!Passw0rd2"));
    // The first differing text ends the comparison until the next Show(), so from then on even a
    // return to the old text is rated.
    ASSERT_TRUE(shown.Settle());
    EXPECT_TRUE(shown.DoneEnabled());
}

// Closing the page while the agent core holds a rating unanswered returns at
// once: the UI thread does not wait for the agent core. When the agent core
// lets go later, the worker's request ends (logged) with the page gone and
// nothing reaches it.
TEST_F(EnhancedSecurityWithAgentCore, ClosingWhileTheAgentCoreSaysNothingReturnsAtOnce)
{
    using namespace std::chrono_literals;
    // The first rating is held; whatever is asked after it is refused.
    ASSERT_TRUE(core_->Peer().AddFault(kValidatePath, 0, "")) << core_->Peer().ControlFailure();
    ASSERT_TRUE(core_->Peer().AddFault(kValidatePath, 403, R"({"domain": "MMS", "code": "Forbidden"})", 10));
    ASSERT_TRUE(shown_->Type(L"Str0ng!Passw0rd"));
    // A request must really be at the agent core before the page closes; with an idle worker, a
    // quick close would prove nothing.
    ASSERT_TRUE(PumpUntil([&] { return !Ratings().empty(); }, 20000));
    ASSERT_TRUE(shown_->page->IsRating());
    // No failure in the log means that the first request is still held, neither refused nor given
    // up.
    EXPECT_FALSE(log_->Contains(kValidateFailed)) << log_->Text();

    // Should closing wait after all, the agent core lets go after 15 s
    // (instead of the client's minutes), so that the test ends and says so.
    std::mutex lock;
    std::condition_variable closedSignal;
    bool closed = false;
    // Between here and the join, use no ASSERT_ macro: it would return from the test, and
    // destroying a thread that is still joinable ends the process.
    std::thread watchdog([&] {
        std::unique_lock held(lock);
        // The predicate covers a close that finishes before this wait begins. The result is false
        // only if 15 seconds pass with the page still open.
        if (!closedSignal.wait_for(held, 15s, [&] { return closed; }))
            core_->Peer().ReleaseHeld();
    });
    const auto started = std::chrono::steady_clock::now();
    // Destroying the page cancels the worker but does not join its detached thread, which keeps
    // the shared state alive until its request ends.
    shown_.reset();
    const auto took = std::chrono::steady_clock::now() - started;
    {
        std::lock_guard held(lock);
        closed = true;
    }
    closedSignal.notify_all();
    watchdog.join();
    // The limit lies well below the watchdog's 15 seconds, so a close that ended only because the
    // watchdog let go fails here.
    EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

    // The agent core lets go: the request fails on the worker, which logs it
    // and ends; its outcome goes nowhere.
    ASSERT_TRUE(core_->Peer().ReleaseHeld()) << core_->Peer().ControlFailure();
    // The worker logs a failure before it checks whether it was cancelled, so the line appears
    // even though the page is gone.
    EXPECT_TRUE(PumpUntil([&] { return log_->Contains(kValidateFailed); }, 60000)) << log_->Text();
    testsupport::PumpMessages(300);
    EXPECT_FALSE(log_->Contains("Str0ng!Passw0rd"));
}

// With no agent core to answer, each rating fails on the worker, and the page shows a failed
// rating as an empty verdict.
TEST(EnhancedSecurityPage, WithoutTheAgentCoreTypingGoesOnAndDoneStaysOff)
{
    if (!testsupport::HaveScreen())
        GTEST_SKIP() << "input needs a display";
    testsupport::ScopedMachine machine;
    testsupport::LogCapture log(machine);
    ShownPage shown;
    shown.Show();
    auto* box = shown.page->GetPasswordField()->GetEditBox();
    const HWND control = box->GetControlWindow();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(shown.Type(L"Tr0ub4dor&3"));
    // Every key was taken while the first rating still waits for the agent
    // core: typing does not wait for it.
    EXPECT_TRUE(shown.page->IsRating());
    EXPECT_FALSE(shown.DoneEnabled());
    registration_pages_test::TypeKeys(L"xy");
    ASSERT_TRUE(PumpUntil([&] { return registration_pages_test::ControlText(control) == L"Tr0ub4dor&3xy"; }, 10000));
    const auto typed = std::chrono::steady_clock::now() - started;
    // The limit is long because ratings run one after the other: the latest text is not tried
    // until the first request has failed.
    ASSERT_TRUE(shown.Settle(120000));
    const auto rated = std::chrono::steady_clock::now() - started;
    // Comparing the two times needs no fixed limit: the whole text stood in the field before the
    // last rating came back.
    EXPECT_LT(typed, rated);
    EXPECT_FALSE(shown.DoneEnabled());
    EXPECT_EQ(shown.page->GetStrengthLevel(), 0);
    EXPECT_EQ(shown.Rules(), std::vector<bool>(4, false));
    // One failure per request made: the first text's and the latest's.
    const auto failures = log.Lines({"Failed to validate password for enhanced security:"});
    EXPECT_GE(failures.size(), 1u) << log.Text();
    // There are 13 characters in all, yet at most two requests: while the first one waits, each
    // new text replaces the one queued before it. A single request is possible if the worker
    // starts only after the last key.
    EXPECT_LE(failures.size(), 2u) << log.Text();
    EXPECT_FALSE(log.Contains("Tr0ub4dor")) << log.Text();
}

}  // namespace
