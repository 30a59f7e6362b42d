// The summary row of the account an agent component's services log on with.
// Two rows exist for one component: the ordinary one, and the domain variant
// that alone is shown on a domain controller or a clustered Hyper-V host,
// where the system and new accounts cannot serve and a named account must be
// given.
#pragma once

#include <memory>
#include <string>

#include "pages/panel_base.h"

namespace VexaInstaller {

class Account;

class PanelUserAccount : public PanelBase {
public:
    PanelUserAccount(std::shared_ptr<InstallerLogicBase> logic, WizardPage* page, bool domainVariant,
                     std::wstring componentId, std::wstring title, std::wstring defaultAccountName);

    std::wstring GetTitle() const override { return title_; }
    // The existing account's login; the choice of the system accounts or of
    // a new account in words (nothing in the domain variant, which does not
    // accept them).
    std::wstring GetValue() const override;
    std::wstring GetWarning() const override;
    bool HasWarning() const override;
    // The variant that fits the machine, while the component is installed
    // now, or while it stays installed with an account that lacks its login
    // or a required password.
    bool IsVisible() const override;

private:
    std::shared_ptr<Account> GetAccount() const;

    bool domainVariant_;
    std::wstring componentId_;
    std::wstring title_;
    std::wstring defaultAccountName_;
};

}  // namespace VexaInstaller
