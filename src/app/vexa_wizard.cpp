/*
 * Steers the graphical installer from its first page to its last. CreatePages makes the pages and
 * the summary's panels, and the other methods show those pages, so it has to run before them.
 * Which page comes first or last depends on the registration mode, the command-line options, the
 * components' states and whether the logic is in the transform (MST) context. Button commands
 * arrive in HandleCommand. Several methods step in for a special case and otherwise leave the flow
 * to InstallationWizardBase.
 */
#include "app/vexa_wizard.h"

#include <utility>

#include "domain/component_expert.h"
#include "domain/product_expert.h"
#include "domain/specification.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logging/log.h"
#include "logic/cloud_installer_logic.h"
#include "logic/options_processor.h"
#include "logic/preset.h"
#include "pages/device_flow_connection_failed_dialog.h"
#include "pages/page_check_disk_space.h"
#include "pages/page_device_flow_registration.h"
#include "pages/page_enhanced_security_mode.h"
#include "pages/page_esx_host.h"
#include "pages/page_generate_mst_path.h"
#include "pages/page_http_proxy_settings.h"
#include "pages/page_install.h"
#include "pages/page_installation_path.h"
#include "pages/page_installation_settings.h"
#include "pages/page_logon_account.h"
#include "pages/page_logon_account_dc.h"
#include "pages/page_registration_settings.h"
#include "pages/page_select_components.h"
#include "pages/page_trust_verification_failed.h"
#include "pages/panel_esx.h"
#include "pages/panel_http_proxy_settings.h"
#include "pages/panel_installation_path.h"
#include "pages/panel_selected_components.h"
#include "pages/panel_user_account.h"
#include "registration/ulvo_management.h"
#include "wizard/administrator_required_query.h"
#include "wizard/page_anti_tamper_protection.h"
#include "wizard/page_completed.h"
#include "wizard/title_corner.h"
#include "wizard/wizard_commands.h"

namespace {

// The component whose service account the logon-account pages choose.
constexpr wchar_t kAgentCoreUnit[] = L"agentCore";
// A tray monitor being installed offers the web console itself.
constexpr wchar_t kTrayMonitorUnit[] = L"trayMonitor";
// The completed page's result after a registration of its own.
constexpr int32_t kRegisteredResult = 7;

}  // namespace

// The base is initialised before the members, so it is handed the logic before std::move empties
// the parameter. The query receives a reference to a wizard still under construction; the two
// logon-account pages later share that one query.
VexaInstaller::VexaWizard::VexaWizard(std::shared_ptr<InstallerLogic> logic)
    : InstallationWizardBase(logic),
      logic_(std::move(logic)),
      query_(std::make_shared<AdministratorRequiredQuery>(*this))
{
}

VexaInstaller::VexaWizard::~VexaWizard() = default;

std::wstring VexaInstaller::VexaWizard::GetCancelledText()
{
    // In the transform context no installation is being cancelled, so the more general text is
    // used.
    return Common::GetMessageText(logic_->IsMstContextActive() ? Msg::kOperationCanceledByUser
                                                               : Msg::kInstallationCanceledByUser);
}

std::shared_ptr<VexaInstaller::UlvoManagementImpl> VexaInstaller::VexaWizard::Registration() const
{
    // The cast yields null when the logic has no registration management or one of another type.
    // Callers have to test the result before using it.
    return std::dynamic_pointer_cast<UlvoManagementImpl>(logic_->GetUlvoManagement());
}

bool VexaInstaller::VexaWizard::IsNewInstallation() const
{
    // Without a product expert the answer is false, which also switches off the registration steps
    // that follow a new installation.
    std::shared_ptr<EnterpriseInstaller::ProductExpert> product = logic_->GetProductExpert();
    return product != nullptr && product->IsNewInstallation();
}

bool VexaInstaller::VexaWizard::IsMainComponentMissing() const
{
    // A missing preset and a preset that names no main component are treated alike: nothing can be
    // missing, so the answer is false and no component is looked up. The lookup below may throw
    // Common::Error, which ChooseFirstPage catches.
    std::shared_ptr<Preset> preset = logic_->GetPreset();
    const std::wstring main = preset != nullptr ? preset->GetMainComponent() : std::wstring();
    if (main.empty())
        return false;
    const auto unit = logic_->GetSpecification()->Get(main);
    return logic_->GetComponentExpert()->GetInstalledState(unit) ==
           EnterpriseInstaller::ComponentExpert::InstalledAbsent;
}

void VexaInstaller::VexaWizard::SetLanguageButtonVisible(bool visible)
{
    TitleCorner* corner = GetTitleCorner();
    if (corner == nullptr)
        return;
    if (visible)
        corner->ShowLanguageButton();
    else
        corner->HideLanguageButton();
}

// Showing a page hides the language button as its last step. A caller that wants the button must
// therefore turn it on after the page is shown, as ChooseFirstPage does; doing it before would
// have no effect.
void VexaInstaller::VexaWizard::ShowPage(WizardPage* page)
{
    InstallationWizardBase::ShowPage(page);
    SetLanguageButtonVisible(false);
}

void VexaInstaller::VexaWizard::ShowInstallPage()
{
    ShowPage(installPage_);
}

// Can run again on a wizard that already has pages: each page is deleted and made anew, and the
// one the user was looking at is shown again.
void VexaInstaller::VexaWizard::CreatePages()
{
    // The frame's rebuild empties the history (hiding the current page), so
    // what was shown is read first.
    const WizardPage* current = GetCurrentPage();
    InstallationWizardBase::CreatePages();
    WTLWidgets::ObjectVerticalPacker* container = GetPagesContainer();
    // Leaves before updates are suspended, so this early return has nothing to resume.
    if (container == nullptr)
        return;
    SetUpdatesSuspended(true);

    // Takes the member pointer by reference, so the member itself ends up holding the new page.
    // The comparison with the current page must come before the delete, because afterwards the old
    // address no longer identifies anything. If, say, the components page was showing, its
    // successor is shown as soon as it is made, unless showAgain is false.
    const auto replace = [this, current](auto*& page, auto make, bool showAgain = true) {
        const bool shown = page != nullptr && page == current;
        delete page;
        page = make();
        if (shown && showAgain)
            ShowPage(page);
        return shown;
    };
    // The summary page is not shown again at once: at this point it has no panels and the base
    // does not know it yet. The result is kept, and ShowSettingsPage is called near the end, when
    // both are done.
    const bool summaryShown = replace(
        summaryPage_, [&] { return new PageInstallationSettings(container, logic_, this); }, false);
    // A panel is given the pointer of the page it belongs to, so it must be added after that
    // page's replace call; earlier it would receive the old, deleted page.
    const auto addPanel = [this](std::shared_ptr<SettingsPanelTraits> panel) { summaryPage_->AddPanel(std::move(panel)); };

    // One page class serves three purposes; only the mode passed to Create differs.
    replace(installPage_, [&] { return PageInstall::Create(container, logic_, PageInstall::kInstall); });
    replace(updatePage_, [&] { return PageInstall::Create(container, logic_, PageInstall::kUpdate); });
    replace(repairPage_, [&] { return PageInstall::Create(container, logic_, PageInstall::kRepair); });
    replace(componentsPage_, [&] { return new PageSelectComponents(container, logic_); });
    addPanel(std::make_shared<PanelSelectedComponents>(logic_, componentsPage_, this));
    replace(diskSpacePage_, [&] { return new PageCheckDiskSpace(container, logic_); });
    replace(registrationSettingsPage_, [&] { return new PageRegistrationSettings(container, logic_); });
    addPanel(std::make_shared<PanelRegistrationSettings>(logic_, registrationSettingsPage_));
    replace(esxHostPage_, [&] { return new PageEsxHost(container, logic_); });
    addPanel(std::make_shared<PanelESX>(logic_, esxHostPage_));
    replace(installationPathPage_, [&] { return new PageInstallationPath(container, logic_); });
    addPanel(std::make_shared<PanelInstallationPath>(logic_, installationPathPage_));
    const std::wstring accountTitle = Common::GetMessageText(Msg::kSettingsPanelAgentAccountTitle);
    const std::wstring accountName = Common::GetMessageText(Msg::kSettingsPanelAgentAccountName);
    // Both account pages and their panels work on the same component with the same title and name.
    // The panels are told apart by the flag, false here and true for the second page.
    replace(logonAccountPage_, [&] { return new PageLogonAccount(container, logic_, query_, kAgentCoreUnit); });
    addPanel(std::make_shared<PanelUserAccount>(logic_, logonAccountPage_, false, kAgentCoreUnit, accountTitle,
                                                accountName));
    replace(logonAccountDcPage_, [&] { return new PageLogonAccountDC(container, logic_, query_, kAgentCoreUnit); });
    addPanel(std::make_shared<PanelUserAccount>(logic_, logonAccountDcPage_, true, kAgentCoreUnit, accountTitle,
                                                accountName));
    replace(mstPathPage_, [&] { return new PageGenerateMstPath(container, logic_); });
    replace(trustPage_, [&] { return new PageTrustVerificationFailed(container, logic_); });
    replace(deviceFlowPage_, [&] { return new PageDeviceFlowRegistration(container, logic_, this); });
    replace(httpProxyPage_, [&] { return new PageHttpProxySettings(container, logic_); });
    addPanel(std::make_shared<PanelHttpProxySettings>(logic_, httpProxyPage_));
    replace(antiTamperPage_, [&] { return new PageAntiTamperProtection(container, logic_); });
    replace(enhancedSecurityPage_, [&] { return new PageEnhancedSecurityMode(container, logic_); });

    // The base gets the new pointers here. On a rebuild, leaving one of these calls out would let
    // the base go on using a page deleted above.
    SetSettingsPage(summaryPage_, summaryPage_);
    SetUpdatePage(updatePage_);
    SetRepairPage(repairPage_);
    SetComponentsPage(componentsPage_);
    SetDiskSpacePage(diskSpacePage_);
    SetMstPathPage(mstPathPage_);
    // The callback reads trustPage_ when it is called, not now, so the error reaches whichever
    // page is current by then.
    SetTrustPage(trustPage_, [this](const Common::Error& error) {
        if (trustPage_ != nullptr)
            trustPage_->SetError(error);
    });
    SetAntiTamperPage(antiTamperPage_);
    if (summaryShown)
        ShowSettingsPage();
    // Registered is the starting assumption; RunInstall withdraws it when nothing is going to be
    // registered.
    if (PageCompleted* completed = GetCompletedPage())
        completed->SetAgentRegistered(true);

    // Layout is done once, after the whole set of pages is in place.
    SetUpdatesSuspended(false);
    Arrange();
}

// The checks run in order of precedence: registration by script, the register-only option,
// installation issues, a missing main component, and last the base's own choice.
void VexaInstaller::VexaWizard::ChooseFirstPage()
{
    // A registration by script is written into a transform: the wizard
    // stays in the transform context for generating it.
    logic_->EnterMstContext();
    // The registration is fetched after the transform context has been entered. Only this branch
    // returns with the context still active; the other paths leave it just below.
    if (std::shared_ptr<UlvoManagementImpl> registration = Registration();
        registration != nullptr && registration->GetMode() == RegistrationMode::Script) {
        ShowSettingsPage();
        return;
    }
    logic_->LeaveMstContext();
    std::shared_ptr<OptionsProcessor> options = logic_->GetOptionsProcessor();
    // Register-only goes straight to the registration page, past the issues check and the choice
    // between installing and changing.
    if (options != nullptr && options->HasOption("register-only")) {
        ShowPage(deviceFlowPage_);
        return;
    }
    if (!ShowInstallationIssues()) {
        // With the continue option the component state is not even queried: mainMissing stays
        // false and the base chooses the page.
        const bool proceed = options != nullptr && options->HasOption("continue");
        bool mainMissing = false;
        try {
            mainMissing = !proceed && IsMainComponentMissing();
        } catch (const Common::Error& error) {
            // If the state cannot be determined, the error is shown in place of a first page,
            // rather than guessing that the component is present or absent.
            ShowError(error);
            return;
        }
        if (mainMissing) {
            ShowInstallPage();
            SetLanguageButtonVisible(true);
            return;
        }
        InstallationWizardBase::ChooseFirstPage();
    }
    // Reached when issues are on display as well as after the base's choice, so the language can
    // be changed in both cases.
    SetLanguageButtonVisible(true);
}

// After a new installation, registration by device flow comes before the enhanced security page.
// When both apply, only the first is shown here, and ShowPageAfterRegistration brings up the
// second once registration has finished.
void VexaInstaller::VexaWizard::ShowFinalPage()
{
    if (IsNewInstallation() && !logic_->IsMstContextActive()) {
        if (std::shared_ptr<UlvoManagementImpl> registration = Registration()) {
            if (registration->IsDeviceFlowRequired()) {
                ShowPage(deviceFlowPage_);
                return;
            }
            if (registration->IsAgentCoreInstalling() && registration->IsEnhancedSecurityEnabled()) {
                ShowPage(enhancedSecurityPage_);
                return;
            }
        }
    }
    InstallationWizardBase::ShowFinalPage();
}

void VexaInstaller::VexaWizard::ShowRestartRequired()
{
    // The device flow page is not opened on this path. The completed page is given the address of
    // the outstanding registration instead, before the base shows the restart notice.
    if (IsNewInstallation() && !logic_->IsMstContextActive()) {
        std::shared_ptr<UlvoManagementImpl> registration = Registration();
        PageCompleted* completed = GetCompletedPage();
        if (registration != nullptr && completed != nullptr && registration->IsDeviceFlowRequired())
            completed->SetPendingRegistrationAddress(registration->GetAddress());
    }
    InstallationWizardBase::ShowRestartRequired();
}

void VexaInstaller::VexaWizard::UpdateWebConsoleAddress()
{
    PageCompleted* completed = GetCompletedPage();
    if (completed == nullptr || logic_->IsMstContextActive() || !IsNewInstallation())
        return;
    const auto trayMonitor = logic_->GetSpecification()->Get(kTrayMonitorUnit);
    // This query lies outside the try block below, so its errors reach RunInstall and stop the
    // installation, whereas a failure to obtain the console address is merely logged.
    if (logic_->GetComponentExpert()->GetUpgradeState(trayMonitor) ==
        EnterpriseInstaller::ComponentExpert::UpgradeInstall)
        return;
    std::shared_ptr<UlvoManagementImpl> registration = Registration();
    if (registration == nullptr || registration->GetMode() != RegistrationMode::ByCredentials)
        return;
    try {
        completed->SetWebConsoleAddress(registration->GetBackupConsoleAddress(logic_->GetCertificateBundlePath()));
    } catch (const Common::Error& error) {
        // The completed page then names no console.
        Common::LogInfoError(nullptr, error);
    }
}

// Everything the later pages need is settled here, before the base starts the installation.
void VexaInstaller::VexaWizard::RunInstall()
{
    std::shared_ptr<UlvoManagementImpl> registration = Registration();
    const bool registering = registration != nullptr && registration->IsRegisterableComponentInstalling();
    if (registering) {
        try {
            UpdateWebConsoleAddress();
        } catch (const Common::Error& error) {
            // The installation is not going to start, so the busy state is lifted to let the user
            // act on the error.
            SetBusy(false);
            ShowError(error);
            return;
        }
    }
    // A skipped registration registers nothing either: the completed page
    // must not promise the workload in the web console.
    PageCompleted* completed = GetCompletedPage();
    // The mode is read only when registering is true, which implies that registration is not null.
    if (completed != nullptr && (!registering || registration->GetMode() == RegistrationMode::None))
        completed->SetAgentRegistered(false);
    // ShowFinalPage and ShowPageAfterRegistration rely on these two answers, so they are brought
    // up to date before the installation begins.
    if (registration != nullptr) {
        registration->UpdateDeviceFlowRequired();
        registration->UpdateAgentCoreInstalling();
    }
    InstallationWizardBase::RunInstall();
}

void VexaInstaller::VexaWizard::ShowCompletedPage()
{
    ShowPage(GetCompletedPage());
}

// Does not ask about device flow again, since that step has just ended; asking could lead back to
// the same page.
void VexaInstaller::VexaWizard::ShowPageAfterRegistration()
{
    std::shared_ptr<UlvoManagementImpl> registration = Registration();
    if (IsNewInstallation() && registration != nullptr && registration->IsAgentCoreInstalling() &&
        registration->IsEnhancedSecurityEnabled())
        ShowPage(enhancedSecurityPage_);
    else
        ShowCompletedPage();
}

// A command passes through up to four stages: the connection question, the issues check, the base,
// and the switch below. Returning true early keeps it from the remaining stages.
bool VexaInstaller::VexaWizard::HandleCommand(int id, int parameter)
{
    if (id == Commands::kProceed) {
        // The last registration check could not reach the cloud: the user
        // may mend the connection (or stop) before installing. Only a passed
        // check or ADVANCED SETTINGS goes on; a dialog closed without a
        // choice is no consent to install and stays, as CANCEL does.
        std::shared_ptr<UlvoManagementImpl> registration = Registration();
        // A non-empty validation error means that the last check failed. With an empty one, or in
        // another mode, the command goes on without a question.
        if (registration != nullptr && registration->GetMode() == RegistrationMode::DeviceFlow &&
            !registration->GetValidationError().IsEmpty()) {
            DeviceFlowConnectionFailedDialog dialog(logic_);
            if (ShowDialog(dialog) != kConnectionFailedGoOn)
                return true;
        }
    }
    // These commands lead into an ordinary installation, so a transform context left over from
    // kGenerateMst is closed first. If there are issues to show, they take the place of the
    // requested page.
    if (id == Commands::kOpenSettingsSummary || id == Commands::kProceed || id == Commands::kModify) {
        logic_->LeaveMstContext();
        if (ShowInstallationIssues())
            return true;
    }
    // The base has first call, so the switch sees only the commands it declined.
    if (InstallationWizardBase::HandleCommand(id, parameter))
        return true;
    switch (id) {
    // The context stays active after the summary is shown, which changes the cancel text and skips
    // the registration steps at the end.
    case Commands::kGenerateMst:
        logic_->EnterMstContext();
        ShowSettingsPage();
        break;
    case Commands::kRegistrationFinished:
        ShowPageAfterRegistration();
        break;
    case Commands::kRegistrationFailed:
        ShowRegistrationFailed();
        break;
    // The result is stored on the completed page in advance, as that page is shown only after the
    // registration is over.
    case Commands::kRegisterOnly:
        if (PageCompleted* completed = GetCompletedPage())
            completed->SetResult(kRegisteredResult);
        if (deviceFlowPage_ != nullptr) {
            deviceFlowPage_->SetRegistrationStepTitle();
            ShowPage(deviceFlowPage_);
        }
        break;
    // Both answers lead to the same page; nothing in this branch tells them apart.
    case Commands::kEnhancedSecurityConfirm:
    case Commands::kEnhancedSecuritySkip:
        ShowCompletedPage();
        break;
    default:
        // Every other command ends here.
        break;
    }
    // Unknown commands are reported as handled too, so a caller cannot use the result to detect
    // them.
    return true;
}
