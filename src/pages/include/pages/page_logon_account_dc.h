// The logon account page of a domain controller or a node of a Hyper-V
// cluster: there the agent's service must run under an existing domain
// account, so the page asks only for its user name and password, says by
// the machine's role what kind of account is needed, proves the credentials
// on the UI thread and then runs the group check of a read-only domain
// controller as a one-operation batch. Only when both pass are the checked
// credentials written into the component's service-user settings and the
// page reports itself done (command 9).
//
// While the group check runs the boxes, Browse and the footer are disabled
// and a second Done does nothing: what is stored at the end is exactly what
// was checked. UI thread only.
#pragma once

#include <memory>
#include <string>

#include "logic/account_management.h"
#include "logic/installer_logic.h"
#include "logic/operation.h"
#include "logic/operation_launcher.h"
#include "widgets/static_text_widget.h"
#include "wizard/issue_panel.h"
#include "wizard/wizard_page.h"

namespace VexaInstaller {

class PanelSelectUserAccount;

// What kind of account the machine's role calls for; empty when the machine
// is neither a domain controller, a cluster node nor a domain member.
std::wstring GetMachineRoleText(MachineType& machine);

class PageLogonAccountDC : public NavigationWizardPage, public ControlEventsHandler, public OperationCallback {
public:
    // The article on accounts of a read-only domain controller.
    static constexpr wchar_t kReadOnlyControllerArticle[] = L"https://kb.varonel.com/article/63304";

    PageLogonAccountDC(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic,
                       std::shared_ptr<AdministratorRequiredCallback> query, std::wstring componentId);
    // Drops a running group check first: no callback reaches a page that is
    // gone.
    ~PageLogonAccountDC() override;

    // The role text (or, while the component is upgraded, the request for the
    // password only), the stored account and its stored error, then the page.
    void Show() override;
    // Hides the error text too.
    void Hide() override;
    // Done (15) checks the boxes' account and is consumed; while a check runs
    // Done and Back are consumed and do nothing. Other commands go on.
    bool HandleCommand(int id, int parameter) override;

    void OnPageShowing() override;
    void OnEditFocus(WPARAM wParam) override;
    void OnEditBlur(WPARAM wParam) override;
    void OnEditChanged(WPARAM wParam) override;
    void OnEditColor(int controlId, HDC dc) override;

    // The group check's end.
    void OnCompleted() override;
    void OnError(const Common::Error& error) override;
    void OnCancelled() override;

    IssuePanel* GetRolePanel() const { return rolePanel_; }
    PanelSelectUserAccount* GetAccountPanel() const { return panel_; }
    WTLWidgets::ObjectCStaticEx* GetErrorText() const { return errorText_; }
    // From the start of a group check to its end.
    bool IsChecking() const { return checking_; }

private:
    std::shared_ptr<Account> GetAccount() const;
    // Hides the error text, then EnableDone.
    void UpdateDoneButton();
    // Done only with a user name and a password, and not while checking.
    void EnableDone();
    void ShowError(const Common::Error& error);
    void CheckAccount(const Credentials& credentials);
    // Everything the user could change, on or off.
    void EnableInput(bool enable);
    void EndCheck();

    std::shared_ptr<InstallerLogicBase> logic_;
    std::shared_ptr<AdministratorRequiredCallback> query_;
    std::wstring componentId_;
    IssuePanel* rolePanel_ = nullptr;
    PanelSelectUserAccount* panel_ = nullptr;
    WTLWidgets::ObjectCStaticEx* errorText_ = nullptr;
    std::unique_ptr<OperationLauncher> launcher_;
    // The credentials the running group check was started for.
    Credentials checked_;
    bool checking_ = false;
    // Whether Show let the user name be changed (not during an upgrade).
    bool userNameEditable_ = true;
};

}  // namespace VexaInstaller
