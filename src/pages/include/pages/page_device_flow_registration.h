// The page that registers the agent with the cloud by device authorization:
// it asks the registration server for a device code, lets the user open the
// verification page (or read the link and code in a dialog), waits for the
// approval and runs the registration tool in one batch, and answers each
// failure with a dialog that offers to retry or to give up.
//
// Contract:
// - Show asks for a device code at once; a round the user gives up sends
//   168 (registration given up) with the request time 0; a code obtained
//   starts the batch, whose success sends 167 (registered).
// - Only an https verification address is handed to the shell; any other
//   is logged and left alone.
// - The server client goes through the installation's proxy when it is
//   enabled and names a host.
// - Every failure of the batch ends in a dialog: the known ones as the
//   registration's rules say, any other with its description, Retry asking
//   for a new code. The access token never reaches the log.
// - Commands go on up the tree (HandleCommand answers false). UI thread
//   only; the batch runs on the launcher's worker.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "logic/operation.h"
#include "logic/operation_launcher.h"
#include "registration/server_api.h"
#include "widgets/buttons.h"
#include "widgets/labels.h"
#include "wizard/base_dialog.h"
#include "wizard/wizard_page.h"

namespace VexaInstaller {

class InstallerLogic;

// The page's commands and picture.
inline constexpr int kRegisterWorkloadCommand = 165;
inline constexpr int kShowRegistrationInfoCommand = 166;
inline constexpr UINT kDeviceFlowPicture = 2021;

// The scope the installer asks the registration server for: a backup agent
// administrator of the tenant.
inline constexpr char kInstallerScope[] = "urn:varonel:tenant-role:backup-agent-administrator";

class PageDeviceFlowRegistration : public WizardPage, public OperationCallback {
public:
    // `wizard` is the window the page's dialogs run over (it outlives the
    // page).
    PageDeviceFlowRegistration(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogic> logic,
                               BaseDialogRoot* wizard);
    ~PageDeviceFlowRegistration() override;

    // Visible, then a device code and the batch, or 168.
    void Show() override;
    // 165 opens the verification page, 166 the registration info dialog.
    // False for every command.
    bool HandleCommand(int id, int parameter) override;
    bool IsTransient() const override { return false; }
    bool ConfirmOnClose() const override { return true; }
    std::wstring GetCloseConfirmationText() const override;
    void EnableBack(bool) override {}

    // The page shown as a registration step of the wizard's own: no title,
    // the step's subtitle.
    void SetRegistrationStepTitle();

    // The batch's end, on the UI thread.
    void OnError(const Common::Error& error) override;
    void OnCancelled() override;
    void OnCompleted() override;

    // A new client of the registration server of the data-center address.
    std::unique_ptr<RegistrationRestApi::ServerApi> CreateServerApi();
    // Asks for a device code until one comes or the user gives up (false,
    // the request time then 0).
    bool RequestDeviceAuthorization();
    // Starts the batch: the token first when `obtainToken`, then the tool.
    void StartRegistration(bool obtainToken);

    // --- what the page holds and shows ---
    const RegistrationRestApi::DeviceAuthorizationData& GetDeviceData() const { return deviceData_; }
    int64_t GetRequestTime() const { return requestTime_; }
    WTLWidgets::Label* GetTitleLabel() const { return title_; }
    WTLWidgets::Label* GetSubtitleLabel() const { return subtitle_; }
    WTLWidgets::Object* GetActionButton() const { return actionButton_; }
    WTLWidgets::Object* GetInfoLink() const { return infoLink_; }

private:
    // A retry dialog over the wizard; true for Retry.
    bool AskRetry(const std::wstring& title, const std::wstring& text);
    // A new code and the batch, or 168.
    void Restart();
    void OpenVerificationPage();
    void ShowRegistrationInfo();

    std::shared_ptr<InstallerLogic> logic_;
    BaseDialogRoot* wizard_;
    std::unique_ptr<OperationLauncher> launcher_;
    RegistrationRestApi::DeviceAuthorizationData deviceData_;
    std::string token_;
    WTLWidgets::Label* title_ = nullptr;
    WTLWidgets::Label* subtitle_ = nullptr;
    WTLWidgets::Object* actionButton_ = nullptr;
    WTLWidgets::Object* infoLink_ = nullptr;
    int64_t requestTime_ = 0;
};

}  // namespace VexaInstaller
