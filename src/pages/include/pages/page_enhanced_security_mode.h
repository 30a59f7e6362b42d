// The local encryption password an enhanced-security tenant demands before
// the agent's first backup: the agent core rates the password while the user
// types (a strength meter and one mark per character category), Done is
// enabled only for a password it accepts, and Done stores it with the agent
// core. Skip leaves without a password.
//
// The agent core may be slow or down (each request then runs its whole retry
// budget), so no request runs on the UI thread and the UI thread never waits
// for one: a worker of the page asks the agent core, one request at a time,
// and is left to end on its own when the page goes. Only the latest text is rated (texts
// typed while a request runs replace each other, and a verdict for an older
// text is dropped); Done stays off until the current text's verdict is in.
// While the password is stored the page is disabled; a stored password sends
// Done on to the wizard, a failed store leaves the page as it was. Failures
// are logged, never shown, and never with the password.
//
// UI thread only (the worker only posts to the page's own message window).
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "registration/enhanced_security.h"
#include "wizard/wizard_page.h"

namespace WTLWidgets {
class EyeHintEditBoxWidget;
class HintEditBoxWidget;
class ObjectCStaticEx;
class ValidationLabel;
}  // namespace WTLWidgets

namespace VexaInstaller {

class LogicBase;
class PasswordComplexityMeter;

class PageEnhancedSecurityMode : public NavigationWizardPage, public ControlEventsHandler {
public:
    static constexpr int kPasswordBox = 503;
    // The help article the explanation links to.
    static constexpr const wchar_t* kHelpArticle = L"59007";

    // The rule marks, in the order shown.
    enum Rule { kUppercase = 0, kLowercase, kDigits, kSpecial, kRuleCount };

    // `parent` is the wizard's page host; the logic gives the branding. The
    // agent-core client is made here and first used on the page's worker.
    PageEnhancedSecurityMode(WTLWidgets::Object* parent, std::shared_ptr<LogicBase> logic);
    // Returns at once: the worker is cancelled, not waited for; a request
    // under way ends on the worker's own time and its outcome is dropped.
    ~PageEnhancedSecurityMode() override;

    // Shows the page with the focus in the password field and Done off; a
    // verdict still under way for the earlier showing is dropped.
    void Show() override;
    // Done (185) hands the password to the worker and keeps the command; once
    // it is stored, 185 goes on to the wizard. Other commands go on as usual.
    bool HandleCommand(int id, int parameter) override;

    void OnPageShowing() override;
    void OnEditFocus(WPARAM wParam) override;
    void OnEditBlur(WPARAM wParam) override;
    // Rates the changed password (see above).
    void OnEditChanged(WPARAM wParam) override;
    void OnEditColor(int controlId, HDC dc) override;

    // What the page shows, for its tests and pictures.
    WTLWidgets::EyeHintEditBoxWidget* GetPasswordField() const { return field_; }
    WTLWidgets::ObjectCStaticEx* GetExplanation() const { return explanation_; }
    WTLWidgets::ValidationLabel* GetRuleLabel(Rule rule) const { return rules_[rule]; }
    PasswordComplexityMeter* GetMeter() const { return meter_; }
    // The strength shown: 0 weak, 1 satisfactory, 2 strong.
    int GetStrengthLevel() const { return level_; }
    // Whether each rule mark shows its category present.
    bool IsRuleMet(Rule rule) const { return met_[rule]; }
    // A rating or a store is under way.
    bool IsRating() const { return rating_; }
    bool IsStoring() const { return storing_; }

private:
    class Worker;

    static LRESULT CALLBACK RelayProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void TakeOutcomes();
    void ShowVerdict(const EnhancedSecurity::PasswordValidation& verdict);
    std::wstring TrimmedPassword() const;

    std::shared_ptr<LogicBase> logic_;
    std::map<int, WTLWidgets::HintEditBoxWidget*> boxes_;
    WTLWidgets::ObjectCStaticEx* explanation_ = nullptr;
    WTLWidgets::EyeHintEditBoxWidget* field_ = nullptr;
    PasswordComplexityMeter* meter_ = nullptr;
    WTLWidgets::ValidationLabel* rules_[kRuleCount] = {};
    bool met_[kRuleCount] = {};
    int level_ = 0;
    // Bumped by every change and showing: only a verdict for the current
    // value is shown.
    uint64_t generation_ = 0;
    bool rating_ = false;
    bool storing_ = false;
    // The field's text when the page was last shown, until it first changes.
    std::wstring shownText_;
    bool unchangedSinceShown_ = false;
    HWND relay_ = nullptr;
    std::unique_ptr<Worker> worker_;
};

}  // namespace VexaInstaller
