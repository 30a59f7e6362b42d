#include "pages/page_enhanced_security_mode.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/trim.h"
#include "logging/log.h"
#include "logic/branding.h"
#include "logic/installer_logic.h"
#include "pages/password_complexity_meter.h"
#include "widgets/edit_boxes.h"
#include "widgets/labels.h"
#include "widgets/static_text_widget.h"
#include "wizard/branding.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using EnhancedSecurity::PasswordValidation;
using WTLWidgets::Object;

constexpr uint32_t kExplanationBackground = 0xFFF4F7FC;
constexpr uint32_t kExplanationTextColor = 0xFF2D3138;
constexpr float kFieldPoints = 13.0f;
constexpr wchar_t kRelayClass[] = L"EnhancedSecurityRelay";
// The worker posts this (no payload) whenever an outcome waits.
constexpr UINT kOutcomeMessage = WM_APP + 19;

constexpr char kValidateFailed[] = "Failed to validate password for enhanced security:\n'{0}'";
constexpr char kStoreFailed[] = "Failed to set password for enhanced security:\n'{0}'";

}  // namespace

// The one thread that talks to the agent core for the page: jobs in order,
// a rating replaced by a later one while it waits, each outcome posted to
// the page's relay window.
//
// The agent core may hold a request for minutes, and the UI thread never
// waits for it: the thread is detached and owns, with the page, what it
// works on. The page going marks that cancelled; the thread then ends at
// its next step, drops what its request brings back and posts nothing.
class VexaInstaller::PageEnhancedSecurityMode::Worker {
public:
    enum class Kind { Rate, Store };
    struct Job {
        Kind kind;
        std::wstring password;
        uint64_t generation;
    };
    struct Outcome {
        Kind kind;
        uint64_t generation;
        bool failed;
        PasswordValidation verdict;
    };

    Worker(std::unique_ptr<EnhancedSecurity::EnhancedSecurityApi> client, HWND relay)
        : shared_(std::make_shared<Shared>(std::move(client), relay))
    {
        std::thread([shared = shared_] { Run(*shared); }).detach();
    }
    // Cancels without waiting: a request under way ends on its own time.
    ~Worker()
    {
        {
            std::lock_guard lock(shared_->lock);
            shared_->cancelled = true;
            shared_->relay = nullptr;
            for (Job& job : shared_->jobs)
                job.password.assign(job.password.size(), L'\0');
            shared_->jobs.clear();
            shared_->outcomes.clear();
        }
        shared_->wake.notify_all();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Submit(Job job)
    {
        {
            std::lock_guard lock(shared_->lock);
            if (job.kind == Kind::Rate) {
                // Only the latest text counts: a rating not yet started goes.
                for (auto it = shared_->jobs.begin(); it != shared_->jobs.end();) {
                    it = it->kind == Kind::Rate ? shared_->jobs.erase(it) : std::next(it);
                }
            }
            shared_->jobs.push_back(std::move(job));
        }
        shared_->wake.notify_all();
    }

    std::vector<Outcome> TakeOutcomes()
    {
        std::lock_guard lock(shared_->lock);
        return std::exchange(shared_->outcomes, {});
    }

private:
    // What the page and its thread share; the last of them to go frees it
    // (the client then goes on the thread that used it).
    struct Shared {
        Shared(std::unique_ptr<EnhancedSecurity::EnhancedSecurityApi> c, HWND r) : client(std::move(c)), relay(r) {}
        std::unique_ptr<EnhancedSecurity::EnhancedSecurityApi> client;  // the thread's alone
        std::mutex lock;  // guards the members below
        std::condition_variable wake;
        std::deque<Job> jobs;
        std::vector<Outcome> outcomes;
        HWND relay;  // null once cancelled
        bool cancelled = false;
    };

    static void Run(Shared& shared)
    {
        try {
            Serve(shared);
        } catch (const std::exception& error) {
            Common::LogInfoFormat1(nullptr, "The enhanced-security worker stopped:\n'{0}'", error.what());
        } catch (...) {
            Common::LogInfoText(nullptr, "The enhanced-security worker stopped.");
        }
    }

    static void Serve(Shared& shared)
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(shared.lock);
                shared.wake.wait(lock, [&shared] { return shared.cancelled || !shared.jobs.empty(); });
                if (shared.cancelled)
                    return;
                job = std::move(shared.jobs.front());
                shared.jobs.pop_front();
            }
            Outcome outcome{job.kind, job.generation, false, PasswordValidation{}};
            const char* failure = job.kind == Kind::Rate ? kValidateFailed : kStoreFailed;
            try {
                if (job.kind == Kind::Rate)
                    outcome.verdict = shared.client->ValidatePassword(job.password);
                else
                    shared.client->SetPassword(job.password);
            } catch (const Common::Error& error) {
                outcome.failed = true;
                Common::LogInfoFormat1Wide(nullptr, failure, Common::Error::GetFullText(error));
            } catch (const std::exception& error) {
                outcome.failed = true;
                Common::LogInfoFormat1(nullptr, failure, error.what());
            }
            job.password.assign(job.password.size(), L'\0');
            std::lock_guard lock(shared.lock);
            if (shared.cancelled)
                return;  // the page has gone: nobody reads this outcome
            shared.outcomes.push_back(outcome);
            // Under the lock: the page cancels under it before its relay
            // window goes.
            ::PostMessageW(shared.relay, kOutcomeMessage, 0, 0);
        }
    }

    std::shared_ptr<Shared> shared_;
};

VexaInstaller::PageEnhancedSecurityMode::PageEnhancedSecurityMode(Object* parent, std::shared_ptr<LogicBase> logic)
    : NavigationWizardPage(parent), logic_(std::move(logic))
{
    AppendClassName(L"PageEnhancedSecurityMode");
    CreateHeader(Common::GetMessageText(Msg::kEnhancedSecurityTitle));
    auto* content = GetContent();
    content->SetPadding(Style::PageMargin, Style::PageMargin, Style::SmallGap, 0);
    content->Show();
    const int width = Style::PageWidth - 2 * Style::PageMargin;

    // The link's address goes in by a second pass: the first one leaves the
    // "{0}" it inserted as it is.
    std::shared_ptr<Branding> branding = logic_ != nullptr ? logic_->GetBranding() : nullptr;
    if (branding == nullptr)
        branding = std::make_shared<NeutralBranding>();
    const std::wstring withLink = Common::Format(Common::GetMessageText(Msg::kEnhancedSecurityExplanation),
                                                 {Common::GetMessageText(Msg::kEnhancedSecurityDocumentationLink)});
    explanation_ = CreateStaticText(content, width, 0);
    explanation_->SetBackgroundColor(kExplanationBackground);
    explanation_->SetTextColor(kExplanationTextColor);
    explanation_->SetText(Common::Format(withLink, {branding->GetHelpUrl(kHelpArticle)}));
    explanation_->Show();
    content->AddSpacer(0, Style::MediumGap, 0);

    field_ = CreatePasswordEditBox(content, Common::GetMessageText(Msg::kEnhancedSecurityPasswordHint), kPasswordBox,
                                   width, Style::EditBoxHeight, Style::HeadingFontFamily, kFieldPoints);
    boxes_[kPasswordBox] = field_->GetEditBox();
    content->AddSpacer(0, Style::SmallGap, 0);

    meter_ = new PasswordComplexityMeter(content);
    meter_->Show();

    CreateLabel(content, Common::GetMessageText(Msg::kEnhancedSecurityPasswordRules));
    content->AddSpacer(0, Style::SmallGap, 0);
    const std::wstring special = Common::Format(Common::GetMessageText(Msg::kEnhancedSecuritySpecial),
                                                {Common::GetMessageText(Msg::kEnhancedSecuritySpecialList)});
    const std::wstring ruleTexts[kRuleCount] = {Common::GetMessageText(Msg::kEnhancedSecurityUppercase),
                                                Common::GetMessageText(Msg::kEnhancedSecurityLowercase),
                                                Common::GetMessageText(Msg::kEnhancedSecurityNumbers), special};
    for (int rule = 0; rule < kRuleCount; ++rule) {
        rules_[rule] = CreateValidationLabel(content, ruleTexts[rule]);
        content->AddSpacer(0, Style::SmallGap, 0);
    }

    AddButton(Commands::kEnhancedSecuritySkip, Common::GetMessageText(Msg::kEnhancedSecuritySkip),
              FooterButtonStyle::Decline);
    AddButton(Commands::kEnhancedSecurityConfirm, Common::GetMessageText(Msg::kWizardDone), FooterButtonStyle::Confirm);
    CreateButtons();
    ShowVerdict(PasswordValidation{});

    static const ATOM relayClass = [] {
        WNDCLASSEXW info{};
        info.cbSize = sizeof info;
        info.lpfnWndProc = &PageEnhancedSecurityMode::RelayProcedure;
        info.hInstance = ::GetModuleHandleW(nullptr);
        info.lpszClassName = kRelayClass;
        return ::RegisterClassExW(&info);
    }();
    (void)relayClass;
    // Message-only: it only hears the worker.
    relay_ = ::CreateWindowExW(0, kRelayClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr),
                               nullptr);
    if (relay_ != nullptr)
        ::SetWindowLongPtrW(relay_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    worker_ = std::make_unique<Worker>(EnhancedSecurity::CreateEnhancedSecurityApi(), relay_);
}

VexaInstaller::PageEnhancedSecurityMode::~PageEnhancedSecurityMode()
{
    // The worker is cancelled first (it posts nothing from then on, and a
    // request under way is left to end on its own), then its relay goes.
    worker_.reset();
    if (relay_ != nullptr) {
        ::SetWindowLongPtrW(relay_, GWLP_USERDATA, 0);
        ::DestroyWindow(relay_);
    }
    relay_ = nullptr;
}

LRESULT CALLBACK VexaInstaller::PageEnhancedSecurityMode::RelayProcedure(HWND window, UINT message, WPARAM wParam,
                                                                         LPARAM lParam)
{
    if (message == kOutcomeMessage) {
        auto* page = reinterpret_cast<PageEnhancedSecurityMode*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (page != nullptr)
            page->TakeOutcomes();
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

std::wstring VexaInstaller::PageEnhancedSecurityMode::TrimmedPassword() const
{
    return Common::TrimCopyWide(field_->GetEditText());
}

void VexaInstaller::PageEnhancedSecurityMode::ShowVerdict(const PasswordValidation& verdict)
{
    EnableButton(Commands::kEnhancedSecurityConfirm, verdict.isPasswordValid);
    level_ = static_cast<int>(verdict.complexity);
    meter_->SetLevel(level_);
    met_[kUppercase] = !verdict.upperCaseLetterIsAbsent;
    met_[kLowercase] = !verdict.lowerCaseLetterIsAbsent;
    met_[kDigits] = !verdict.base10DigitIsAbsent;
    met_[kSpecial] = !verdict.nonAlphaNumericIsAbsent;
    for (int rule = 0; rule < kRuleCount; ++rule)
        rules_[rule]->SelectIcon(met_[rule]);
    Invalidate();
}

void VexaInstaller::PageEnhancedSecurityMode::Show()
{
    ++generation_;
    rating_ = false;
    // Focusing the field rewrites its text, which the control reports as a
    // change: only a text other than this one counts as one.
    shownText_ = field_->GetEditText();
    unchangedSinceShown_ = true;
    NavigationWizardPage::Show();
    field_->GetEditBox()->SetFocused(true);
    EnableButton(Commands::kEnhancedSecurityConfirm, false);
}

void VexaInstaller::PageEnhancedSecurityMode::OnEditChanged(WPARAM wParam)
{
    if (LOWORD(wParam) != kPasswordBox)
        return;
    if (unchangedSinceShown_) {
        if (field_->GetEditText() == shownText_)
            return;
        unchangedSinceShown_ = false;
    }
    ++generation_;
    const std::wstring password = TrimmedPassword();
    if (password.empty()) {
        // Blanks are no password: nothing to ask.
        rating_ = false;
        ShowVerdict(PasswordValidation{});
        return;
    }
    rating_ = true;
    EnableButton(Commands::kEnhancedSecurityConfirm, false);
    worker_->Submit({Worker::Kind::Rate, password, generation_});
}

void VexaInstaller::PageEnhancedSecurityMode::TakeOutcomes()
{
    for (const Worker::Outcome& outcome : worker_->TakeOutcomes()) {
        if (outcome.kind == Worker::Kind::Store) {
            storing_ = false;
            SetEnabled(true);
            if (!outcome.failed && GetParent() != nullptr)
                GetParent()->DispatchCommand(Commands::kEnhancedSecurityConfirm, 0);
            continue;
        }
        if (outcome.generation != generation_)
            continue;  // a verdict for a text no longer in the field
        rating_ = false;
        ShowVerdict(outcome.failed ? PasswordValidation{} : outcome.verdict);
    }
}

bool VexaInstaller::PageEnhancedSecurityMode::HandleCommand(int id, int parameter)
{
    if (id == Commands::kEnhancedSecurityConfirm) {
        if (!storing_ && !rating_) {
            storing_ = true;
            SetEnabled(false);
            worker_->Submit({Worker::Kind::Store, TrimmedPassword(), generation_});
        }
        return true;
    }
    return NavigationWizardPage::HandleCommand(id, parameter);
}

void VexaInstaller::PageEnhancedSecurityMode::OnPageShowing()
{
    for (auto& [id, box] : boxes_)
        box->UpdateHint();
}

void VexaInstaller::PageEnhancedSecurityMode::OnEditFocus(WPARAM wParam)
{
    if (auto found = boxes_.find(LOWORD(wParam)); found != boxes_.end())
        found->second->OnFocus();
}

void VexaInstaller::PageEnhancedSecurityMode::OnEditBlur(WPARAM wParam)
{
    if (auto found = boxes_.find(LOWORD(wParam)); found != boxes_.end())
        found->second->OnBlur();
}

void VexaInstaller::PageEnhancedSecurityMode::OnEditColor(int controlId, HDC dc)
{
    if (auto found = boxes_.find(controlId); found != boxes_.end())
        found->second->GetTextColor(dc);
}
