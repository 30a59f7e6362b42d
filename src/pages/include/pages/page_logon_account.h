// The page on which the user chooses the account the agent's services run
// under: the suite's service user accounts, a new account, or an existing
// account given by name and password, which is accepted only once it has
// been checked (it exists, the password is right and, when the component
// prefers an administrator, it is one or the user agreed to go on). An
// installed component with its own account may only be given its password
// again. In a transform context the account is stored unchecked: the
// machine that will use it is not this one. UI thread only.
#pragma once

#include <memory>
#include <string>

#include "logic/account_management.h"
#include "logic/installer_logic.h"
#include "pages/panel_select_user_account.h"
#include "widgets/checkable.h"
#include "widgets/labels.h"
#include "wizard/wizard_page.h"

namespace VexaInstaller {

class PageLogonAccount : public NavigationWizardPage, public ControlEventsHandler {
public:
    // The page for the account of `component` ("agentCore"); `query` asks
    // whether to go on with an account that is not an administrator.
    PageLogonAccount(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic,
                     std::shared_ptr<AdministratorRequiredCallback> query, std::wstring component);

    // Takes the stored account into the choices and the panel, then shows
    // the page.
    void Show() override;
    // Also hides the error line.
    void Hide() override;
    // The choices (150, 17, 18) are consumed. Done (Commands::kSettingsStored)
    // stores the choice and goes on to the wizard, unless the account's
    // check failed: then it is consumed and the page stays. Others go on.
    bool HandleCommand(int id, int parameter) override;

    void OnPageShowing() override;
    void OnEditFocus(WPARAM wParam) override;
    void OnEditBlur(WPARAM wParam) override;
    void OnEditChanged(WPARAM wParam) override;
    void OnEditColor(int controlId, HDC dc) override;

    PanelSelectUserAccount* GetAccountPanel() const { return panel_; }
    WTLWidgets::RadioButton* GetChoice(int id) const;
    WTLWidgets::Label* GetErrorLine() const { return error_; }
    // The note shown while an existing account is chosen.
    const std::wstring& GetExistingAccountNote() const { return existingNote_; }

private:
    std::shared_ptr<Account> GetAccount() const;
    bool IsComponentInstalled() const;
    void SelectChoice(int id);
    void UpdatePanelVisibility();
    void UpdateDoneButton();
    // True when the account may be stored; false with the error shown (or
    // silently when the user declined a non-administrator).
    bool CheckAccount(const Credentials& credentials);

    std::shared_ptr<InstallerLogicBase> logic_;
    std::shared_ptr<AdministratorRequiredCallback> query_;
    std::wstring component_;
    std::shared_ptr<WTLWidgets::RadioButtonGroup> group_;
    WTLWidgets::RadioButton* serviceAccounts_ = nullptr;
    WTLWidgets::RadioButton* newAccount_ = nullptr;
    WTLWidgets::RadioButton* existingAccount_ = nullptr;
    PanelSelectUserAccount* panel_ = nullptr;
    WTLWidgets::Label* error_ = nullptr;
    std::wstring existingNote_;
};

}  // namespace VexaInstaller
