// The cloud edition's installation wizard: the stage chain of the
// installation wizard with every page of this build, and the decisions of
// the first and the last page from the product's state, the registration
// settings and the options "register-only" and "continue".
//
// Contract:
// - The pages are built (and, after a language change, rebuilt) with the
//   frame's: the settings summary, the Install, Update and Repair start
//   pages, component selection, disk space, registration settings, ESX host,
//   installation path, the two logon-account pages, the transform's output
//   folder, trust verification, device-flow registration, HTTP proxy,
//   anti-tamper password and enhanced security. The summary shows seven
//   rows in this order: components, registration, ESX host, installation
//   path, logon account, logon account on a domain controller, HTTP proxy.
// - First page: the summary in the transform context when the transform's
//   registration mode is "script"; the device-flow page with
//   "register-only"; the issues page when the options re-check left issues;
//   the Install page when this build's main component is not installed
//   (unless "continue"); else the stage chain's choice.
// - Last page: for a new installation on this machine, the device-flow page
//   when the agent is to register by device flow, else the enhanced-security
//   page when the agent core is installed and its tenant demands it; the
//   completed page otherwise. A restart-required ending of a device-flow
//   installation keeps the registration address for after the restart.
// - The language button of the title corner is shown on the first page, the
//   help page and the issues page only.
// - Commands the wizard does not know are swallowed.
// - A unit the installer database lacks ("agentForHyperV", "trayMonitor")
//   shows its error on the error page instead of leaving the window's
//   message handler as an exception.
// UI thread only, like the frame.
#pragma once

#include <memory>
#include <string>

#include "wizard/installation_wizard_base.h"

namespace VexaInstaller {

class AdministratorRequiredQuery;
class InstallerLogic;
class PageAntiTamperProtection;
class PageCheckDiskSpace;
class PageDeviceFlowRegistration;
class PageEnhancedSecurityMode;
class PageEsxHost;
class PageGenerateMstPath;
class PageHttpProxySettings;
class PageInstall;
class PageInstallationPath;
class PageInstallationSettings;
class PageLogonAccount;
class PageLogonAccountDC;
class PageRegistrationSettings;
class PageSelectComponents;
class PageTrustVerificationFailed;
class UlvoManagementImpl;

class VexaWizard : public InstallationWizardBase {
public:
    // No page until the window builds them.
    explicit VexaWizard(std::shared_ptr<InstallerLogic> logic);
    ~VexaWizard() override;

    // "The operation has been canceled by user." in the transform context,
    // "Installation has been canceled by user." otherwise.
    std::wstring GetCancelledText() override;
    void ChooseFirstPage() override;
    void CreatePages() override;
    void ShowFinalPage() override;
    void ShowRestartRequired() override;
    // The frame's, then the language button hidden.
    void ShowPage(WizardPage* page) override;
    // The web console's address and the registration flags, then the
    // Install stage.
    void RunInstall() override;
    void ShowInstallPage() override;
    bool HandleCommand(int id, int parameter) override;

    // --- this wizard's own pages (null before the window built them) ---
    PageInstall* GetInstallPage() const { return installPage_; }
    PageInstallationSettings* GetSummaryPage() const { return summaryPage_; }
    PageDeviceFlowRegistration* GetDeviceFlowPage() const { return deviceFlowPage_; }
    PageEsxHost* GetEsxHostPage() const { return esxHostPage_; }
    PageInstallationPath* GetInstallationPathPage() const { return installationPathPage_; }
    PageLogonAccount* GetLogonAccountPage() const { return logonAccountPage_; }
    PageLogonAccountDC* GetLogonAccountDcPage() const { return logonAccountDcPage_; }
    PageHttpProxySettings* GetHttpProxyPage() const { return httpProxyPage_; }
    PageRegistrationSettings* GetRegistrationSettingsPage() const { return registrationSettingsPage_; }
    PageEnhancedSecurityMode* GetEnhancedSecurityPage() const { return enhancedSecurityPage_; }
    const std::shared_ptr<AdministratorRequiredQuery>& GetAdministratorRequiredQuery() const { return query_; }

private:
    // The current context's registration settings; null when the context
    // has none (not set up yet).
    std::shared_ptr<UlvoManagementImpl> Registration() const;
    bool IsNewInstallation() const;
    // The main component of this build is not installed (its feature is
    // absent); throws the database's error for a missing unit.
    bool IsMainComponentMissing() const;
    // The completed page learns the customer's web console, for a new
    // installation registered by credentials whose tray monitor is not being
    // installed.
    void UpdateWebConsoleAddress();
    // The enhanced-security page after a registration of a new installation
    // whose agent core asks for it, else the completed page.
    void ShowPageAfterRegistration();
    void SetLanguageButtonVisible(bool visible);
    void ShowCompletedPage();

    std::shared_ptr<InstallerLogic> logic_;
    std::shared_ptr<AdministratorRequiredQuery> query_;
    PageInstallationSettings* summaryPage_ = nullptr;
    PageInstall* installPage_ = nullptr;
    PageInstall* updatePage_ = nullptr;
    PageInstall* repairPage_ = nullptr;
    PageSelectComponents* componentsPage_ = nullptr;
    PageCheckDiskSpace* diskSpacePage_ = nullptr;
    PageRegistrationSettings* registrationSettingsPage_ = nullptr;
    PageEsxHost* esxHostPage_ = nullptr;
    PageInstallationPath* installationPathPage_ = nullptr;
    PageLogonAccount* logonAccountPage_ = nullptr;
    PageLogonAccountDC* logonAccountDcPage_ = nullptr;
    PageGenerateMstPath* mstPathPage_ = nullptr;
    PageTrustVerificationFailed* trustPage_ = nullptr;
    PageDeviceFlowRegistration* deviceFlowPage_ = nullptr;
    PageHttpProxySettings* httpProxyPage_ = nullptr;
    PageAntiTamperProtection* antiTamperPage_ = nullptr;
    PageEnhancedSecurityMode* enhancedSecurityPage_ = nullptr;
};

}  // namespace VexaInstaller
