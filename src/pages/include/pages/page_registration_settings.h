// How the agent joins the cloud: the user picks a registration mode (the
// console by device authorization, credentials, a registration token, the
// refresh token of the older file-sync client, or none), fills what it needs,
// and Done writes the choice into the registration settings and has the
// registration check confirm it on a batch before the wizard goes on (at
// once, in the transform context). Back restores the settings as they were
// when the page was shown. The server addresses stay hidden unless the
// access code is typed into both credential boxes.
//
// The row of the settings summary that shows the chosen mode and opens the
// page is PanelRegistrationSettings.
//
// UI thread only; the check's end comes back through OperationCallback on
// the UI thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "logic/account_management.h"
#include "logic/operation.h"
#include "pages/settings_panel_traits.h"
#include "registration/ulvo_management.h"
#include "wizard/wizard_page.h"

namespace WTLWidgets {
class HintEditBoxWidget;
class Label;
class LabelledRadioButton;
class ObjectCStaticEx;
class RadioButtonGroup;
}  // namespace WTLWidgets

namespace VexaInstaller {

class InstallerLogic;
class OperationLauncher;
class PageInfiniteProgress;

// The access code when the installer database sets none: the unit
// "registration" may give its own in "settings.accessCode" (empty: the
// addresses are never revealed).
inline constexpr wchar_t kDefaultRegistrationAccessCode[] = L"pelwyth";

class PageRegistrationSettings : public NavigationWizardPage, public ControlEventsHandler, public OperationCallback {
public:
    // Mode buttons (commands) and edit boxes (control ids).
    static constexpr int kConsoleCommand = 174;
    static constexpr int kCredentialsCommand = 175;
    static constexpr int kTokenCommand = 176;
    static constexpr int kRefreshTokenCommand = 190;
    static constexpr int kSkipCommand = 162;
    static constexpr int kUserNameBox = 502;
    static constexpr int kPasswordBox = 503;
    static constexpr int kTokenBox = 515;
    static constexpr int kConsoleAddressBox = 518;
    static constexpr int kCredentialsAddressBox = 519;
    static constexpr int kTokenAddressBox = 520;
    static constexpr int kRefreshTokenAddressBox = 522;

    // `parent` is the wizard's page host, which also holds the progress page
    // shown while the check runs.
    PageRegistrationSettings(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogic> logic);
    ~PageRegistrationSettings() override;

    // Fills every box and the mode from the registration settings, keeps
    // them to restore on Back, hides the addresses again, then shows.
    void Show() override;
    // Done (15), Back (129) and the five mode buttons.
    bool HandleCommand(int id, int parameter) override;
    // Less the issue line while the page's own error label speaks instead.
    int GetDecorationHeight() override;

    void OnPageShowing() override;
    void OnEditFocus(WPARAM wParam) override;
    void OnEditBlur(WPARAM wParam) override;
    void OnEditChanged(WPARAM wParam) override;
    void OnEditColor(int controlId, HDC dc) override;

    void OnError(const Common::Error& error) override;
    void OnCancelled() override;
    void OnCompleted() override;

    // What the page shows, for its tests and pictures.
    WTLWidgets::HintEditBoxWidget* GetBox(int controlId) const;
    WTLWidgets::LabelledRadioButton* GetModeButton(int command) const;
    WTLWidgets::Object* GetSection(RegistrationMode mode) const;
    WTLWidgets::Label* GetErrorLabel() const { return errorLabel_; }
    WTLWidgets::Object* GetNetworkRow() const { return networkRow_; }
    WTLWidgets::Object* GetLegacyClientRow() const { return legacyRow_; }
    WTLWidgets::Object* GetFiller() const { return filler_; }
    PageInfiniteProgress* GetProgressPage() const { return progress_; }
    bool IsRevealed() const { return revealed_; }
    // Done is enabled for the checked mode's values.
    bool CanApply() const;

private:
    struct SavedSettings {
        RegistrationMode mode = RegistrationMode::None;
        std::string address;
        std::string dcAddress;
        Credentials credentials;
        std::string regToken;
        Common::Error validationError;
    };

    std::shared_ptr<UlvoManagementImpl> Settings() const;
    std::wstring AccessCode() const;
    // Both credential boxes hold the access code (case-sensitive).
    bool IsAccessCodeTyped() const;
    WTLWidgets::HintEditBoxWidget* AddBox(WTLWidgets::Object* section, const std::wstring& hint, int id, int width,
                                          bool password);
    WTLWidgets::Object* AddInformationRow(const std::wstring& text, bool plain);
    void SelectMode(RegistrationMode mode);
    void Focus();
    void UpdateDone();
    void Reveal();
    void ApplyAndCheck();
    void Relayout();
    bool Checked(int command) const;
    std::wstring Text(int controlId) const;
    // Shows the page in the progress page's place, laid out for its rows.
    void ShowLaidOut();

    std::shared_ptr<InstallerLogic> logic_;
    std::unique_ptr<OperationLauncher> launcher_;
    std::map<int, WTLWidgets::HintEditBoxWidget*> boxes_;
    std::map<int, WTLWidgets::LabelledRadioButton*> modeButtons_;
    std::map<RegistrationMode, WTLWidgets::Object*> sections_;
    std::shared_ptr<WTLWidgets::RadioButtonGroup> group_;
    WTLWidgets::Label* description_ = nullptr;
    WTLWidgets::Label* errorLabel_ = nullptr;
    WTLWidgets::Object* filler_ = nullptr;
    WTLWidgets::Object* networkRow_ = nullptr;
    WTLWidgets::Object* legacyRow_ = nullptr;
    PageInfiniteProgress* progress_ = nullptr;
    bool revealed_ = false;
    SavedSettings saved_;
};

// The "Registration settings" row of the settings summary: the chosen mode,
// what is missing or what the check said, and the page above as its link.
// Reads the registration settings at every call; keeps nothing.
class PanelRegistrationSettings : public SettingsPanelTraits {
public:
    PanelRegistrationSettings(std::shared_ptr<InstallerLogic> logic, WizardPage* page);

    std::wstring GetTitle() const override;
    std::wstring GetValue() const override;
    // "Required" until a check failed; then the check's description.
    std::wstring GetWarning() const override;
    bool HasWarning() const override;
    bool IsVisible() const override;
    bool IsEditable() const override { return true; }
    WizardPage* GetPage() const override { return page_; }

private:
    std::shared_ptr<UlvoManagementImpl> Settings() const;

    std::shared_ptr<InstallerLogic> logic_;
    WizardPage* page_;
};

}  // namespace VexaInstaller
