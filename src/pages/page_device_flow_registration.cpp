/*
 * Asks the registration server for a device code, then runs a batch that waits for the user's
 * approval and registers the agent through a tool. Show leads through Restart to the code request,
 * which runs on the calling thread, and then to the launcher, whose outcome comes back through
 * OnError, OnCompleted or OnCancelled. The batch holds raw pointers to the page's device data and
 * token, so the launcher must end before they do. OnError decides how much is repeated:
 * everything, the wait for the token, or only the tool's run.
 */
#include "pages/page_device_flow_registration.h"

#include <windows.h>

#include <gdiplus.h>

#include <ctime>
#include <string>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/cloud_installer_logic.h"
#include "logic/http_proxy_settings.h"
#include "logic/registration_resolution.h"
#include "net/http_error.h"
#include "net/proxy_settings.h"
#include "pages/registration_info_dialog.h"
#include "registration/device_flow_operations.h"
#include "registration/ulvo_api.h"
#include "registration/ulvo_management.h"
#include "system/computer_name.h"
#include "widgets/dpi_scaler.h"
#include "widgets/packer.h"
#include "wizard/building_blocks.h"
#include "wizard/execute_unelevated.h"
#include "wizard/interaction_dialog.h"
#include "wizard/page_completed.h"
#include "wizard/retry_connection_dialog.h"
#include "wizard/shade_overlay.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

using WTLWidgets::Object;
namespace Style = VexaInstaller::Style;
namespace Rest = RegistrationRestApi;

constexpr float kDeviceFlowTitlePoints = 17.0f;
constexpr float kDeviceFlowButtonPoints = 13.0f;
// Both values are unscaled and pass through ScaleX before use.
constexpr int kActionButtonWidth = 256;
constexpr int kTextPadding = 48;

// The failure text of a server's reply carried by `error`; the internal
// error's text when the reply says nothing usable.
std::wstring ServerReason(const Common::Error& error)
{
    // The reply is rebuilt from the error's fields so that GetServerErrorText judges it like a
    // direct one. A body whose error_description is "Denied by the administrator" gives that text,
    // while {"error":"x"} with status 500 gives the internal error's text.
    Rest::Response response;
    response.status = static_cast<int32_t>(error.GetNumberField("HttpStatus"));
    // Without this check a missing field would assign a null pointer to a std::string, which is
    // undefined; the body then stays empty.
    if (const char* body = error.GetNarrowField("HttpResponse"); body != nullptr)
        response.body = body;
    const std::string reason = Rest::GetServerErrorText(response);
    return reason.empty() ? Common::GetMessageText(Msg::kInstallerInternalError) : Common::FromUtf8String(reason);
}

}  // namespace

// Builds the widgets from top to bottom and sends no request; the first one goes out in Show. The
// wizard pointer is kept beside the parent because the page's dialogs run over it.
VexaInstaller::PageDeviceFlowRegistration::PageDeviceFlowRegistration(Object* parent,
                                                                      std::shared_ptr<InstallerLogic> logic,
                                                                      BaseDialogRoot* wizard)
    : WizardPage(parent), logic_(std::move(logic)), wizard_(wizard)
{
    const auto& scaler = WTLUtils::DpiScaler::Instance();
    (new WindowButtons(this))->Show();
    AddSpacer(0, Style::DeviceFlowPageTopSpacing, 0);
    CreateCenteredPicture(this, kDeviceFlowPicture);
    AddSpacer(0, Style::PageMargin, 0);

    auto* texts = new WTLWidgets::ObjectVerticalPacker(this);
    texts->SetWidth(Style::PageWidth);
    texts->SetFixedWidth(Style::PageWidth);
    texts->SetPadding(scaler.ScaleX(kTextPadding), scaler.ScaleX(kTextPadding), 0, 0);
    texts->Show();
    title_ = CreateLabel(texts, Common::GetMessageText(Msg::kDeviceFlowTitle));
    title_->SetFontSize(kDeviceFlowTitlePoints);
    title_->SetTextAlign(Gdiplus::StringAlignmentCenter);
    subtitle_ = CreateLabel(texts, Common::GetMessageText(Msg::kDeviceFlowSubtitle));
    subtitle_->SetTextAlign(Gdiplus::StringAlignmentCenter);
    texts->AddSpacer(0, Style::PageMargin, 0);

    auto* buttonColumn = new WTLWidgets::ObjectVerticalPacker(this);
    const int buttonWidth = scaler.ScaleX(kActionButtonWidth);
    actionButton_ = CreateInstallButton(buttonColumn, Common::GetMessageText(Msg::kDeviceFlowRegisterButton),
                                        kRegisterWorkloadCommand, buttonWidth, buttonWidth, Style::ButtonHeight,
                                        kDeviceFlowButtonPoints, Style::TextFontFamily);
    actionButton_->Show();
    // The padding centres the button and is worked out from its width after creation, so this must
    // follow CreateInstallButton. A page 800 wide with a button 256 wide would leave (800 - 256) /
    // 2 = 272 on each side.
    const int side = (Style::PageWidth - actionButton_->GetCurrentWidth()) / 2;
    buttonColumn->SetPadding(side, side, 0, 0);
    buttonColumn->Show();
    AddSpacer(0, Style::PageMargin, 0);
    infoLink_ =
        CreateLinkButton(this, Common::GetMessageText(Msg::kDeviceFlowShowInfo), kShowRegistrationInfoCommand, false);
}

VexaInstaller::PageDeviceFlowRegistration::~PageDeviceFlowRegistration()
{
    // The batch's worker ends before the token and device data it writes.
    launcher_.reset();
}

std::wstring VexaInstaller::PageDeviceFlowRegistration::GetCloseConfirmationText() const
{
    return Common::GetMessageText(Msg::kDeviceFlowCloseConfirmation);
}

void VexaInstaller::PageDeviceFlowRegistration::SetRegistrationStepTitle()
{
    title_->Hide();
    subtitle_->SetText(Common::GetMessageText(Msg::kDeviceFlowStepSubtitle));
    Invalidate();
}

// Address and proxy are read from the settings on each call, so a retry takes up what has changed
// since the last try. Reading a stored proxy can throw, and both callers make the client inside a
// try block for Common::Error.
std::unique_ptr<RegistrationRestApi::ServerApi> VexaInstaller::PageDeviceFlowRegistration::CreateServerApi()
{
    const std::shared_ptr<UlvoManagementImpl> settings = AsUlvoManagementImpl(logic_->GetUlvoManagement());
    // Trimmed before "/bc" is added: an address typed with a trailing
    // separator must not become ".../" + "/bc".
    const std::string url = NormalizeServerAddress(settings->GetDcAddress(), true) + "/bc";
    const Http::Endpoint endpoint = Ulvo::MakeEndpoint(url);
    const Rest::RegistrationTransport tls{4, logic_->GetCertificateBundlePath(), {}};
    // The installation's proxy, as every other request of the installation
    // takes it (also the one the connection check was given).
    Http::ProxyServer proxy;
    // Stays null, meaning no proxy, when the settings are absent, switched off, or enabled with an
    // empty host.
    const Http::ProxyServer* proxyPointer = nullptr;
    if (const std::shared_ptr<HttpProxySettings> proxySettings = logic_->GetHttpProxySettings();
        proxySettings != nullptr && proxySettings->IsEnabled()) {
        proxy = proxySettings->GetProxy();
        if (!proxy.host.empty())
            proxyPointer = &proxy;
    }
    return std::make_unique<Rest::ServerApi>(endpoint, proxyPointer, &tls);
}

// Only the dialog's Retry result counts as yes; however else it ends, the registration is skipped.
bool VexaInstaller::PageDeviceFlowRegistration::AskRetry(const std::wstring& title, const std::wstring& text)
{
    auto dialog = std::make_shared<RetryConnectionDialog>(nullptr, title, text,
                                                          Common::GetMessageText(Msg::kDeviceFlowSkipRegistration));
    return ShowDialog(*wizard_, *dialog) == kRetryConnectionRetry;
}

// Loops until the server gives a code or the user declines to retry. True means that deviceData_
// and requestTime_ belong to a fresh code; false leaves requestTime_ at 0, and the caller must not
// start a batch.
bool VexaInstaller::PageDeviceFlowRegistration::RequestDeviceAuthorization()
{
    std::wstring displayName;
    Network::GetComputerFullName(displayName);
    for (;;) {
        std::wstring title;
        std::wstring text;
        try {
            // Made anew in each round and inside the try, so a proxy that cannot be read also ends
            // in the retry question.
            const std::unique_ptr<Rest::ServerApi> server = CreateServerApi();
            const Rest::Response response = server->GetDeviceAuthorizationData(
                Rest::kInstallerClientId, kInstallerScope, displayName, deviceData_);
            if (response.status >= 200 && response.status <= 299) {
                // The information dialog counts the code's lifetime from this second: a code valid
                // for 600 seconds and received at t runs out after t + 600.
                requestTime_ = static_cast<int64_t>(std::time(nullptr));
                return true;
            }
            // The log gets the whole reply, the dialog only the server's own words or the internal
            // error's text.
            Common::LogInfoFormat1(nullptr, "Failed to obtain device authorization data.\nServer response: '{0}'",
                                   Rest::FormatServerResponse(response));
            std::wstring reason = Common::FromUtf8String(Rest::GetServerErrorText(response));
            if (reason.empty())
                reason = Common::GetMessageText(Msg::kInstallerInternalError);
            title = Common::GetMessageText(Msg::kDeviceFlowRegistrationFailed);
            text = Common::Format(Common::GetMessageText(Msg::kDeviceFlowFailedToRegister), {reason});
        } catch (const Common::Error& error) {
            Common::LogInfoError(nullptr, error);
            title = Common::GetMessageText(Msg::kDeviceFlowConnectionLost);
            // Only a transfer failure names a port; other errors, such as an unreadable proxy, get
            // the general text.
            text = error.GetCode() == Http::kTransferErrorCode
                ? Common::Format(Common::GetMessageText(Msg::kDeviceFlowCannotConnectByPort),
                                 {std::to_wstring(error.GetNumberField("port"))})
                : Common::GetMessageText(Msg::kRegistrationServerConnectFailed);
        }
        if (!AskRetry(title, text)) {
            requestTime_ = 0;
            return false;
        }
    }
}

// With obtainToken the batch first polls for the approval and fills token_, then runs the tool.
// Without it only the tool runs, with the token that an earlier batch left in token_.
void VexaInstaller::PageDeviceFlowRegistration::StartRegistration(bool obtainToken)
{
    // Ends the previous batch first, since the new one works on the same deviceData_ and token_.
    launcher_.reset();
    launcher_ = std::make_unique<OperationLauncher>(this);
    try {
        if (obtainToken)
            launcher_->Add(std::make_shared<Rest::ObtainAccessTokenOperation>(CreateServerApi(), &deviceData_, &token_));
        const std::shared_ptr<UlvoManagementImpl> settings = AsUlvoManagementImpl(logic_->GetUlvoManagement());
        // The token goes in as a pointer because it is still unknown when the batch is put
        // together.
        launcher_->Add(std::make_shared<Rest::RegisterAgentOperation>(settings->GetDcAddress(), &token_));
    } catch (const Common::Error& error) {
        // A client that cannot be made (a stored proxy that cannot be read)
        // is answered like a failed batch.
        launcher_.reset();
        // OnError may itself start another batch through Restart, so launcher_ is cleared before
        // the call and nothing follows it.
        OnError(error);
        return;
    }
    launcher_->Start();
}

void VexaInstaller::PageDeviceFlowRegistration::Restart()
{
    if (RequestDeviceAuthorization())
        StartRegistration(true);
    else
        DispatchCommand(Commands::kRegistrationFailed, 0);
}

void VexaInstaller::PageDeviceFlowRegistration::Show()
{
    // The page is shown before the request, because Restart can already open a retry dialog.
    WizardPage::Show();
    Restart();
}

bool VexaInstaller::PageDeviceFlowRegistration::HandleCommand(int id, int)
{
    if (id == kRegisterWorkloadCommand)
        OpenVerificationPage();
    else if (id == kShowRegistrationInfoCommand)
        ShowRegistrationInfo();
    // False for every command, handled or not, so the wizard receives both of the page's commands
    // as well.
    return false;
}

void VexaInstaller::PageDeviceFlowRegistration::OpenVerificationPage()
{
    // The address comes from the server: only a web page over https goes to
    // the shell, never a program, a path or another scheme.
    const std::wstring target = Common::FromUtf8String(deviceData_.verification_uri_complete);
    if (!IsPlainHttpsAddress(target)) {
        Common::LogInfoFormat1(nullptr, "The verification address is not an https address and is not opened: '{0}'.",
                               deviceData_.verification_uri_complete);
        return;
    }
    // A failed start is only logged. The batch goes on polling, and the user can still take the
    // link from the information dialog.
    try {
        ExecuteUnelevated(target);
    } catch (const Common::Error& error) {
        Common::LogInfoError(nullptr, error);
    }
}

void VexaInstaller::PageDeviceFlowRegistration::ShowRegistrationInfo()
{
    auto dialog = std::make_shared<RegistrationInfoDialog>(deviceData_, requestTime_);
    ShowDialog(*wizard_, *dialog);
}

// The answers differ by what is still usable. A spent or refused code needs Restart; a token
// already granted survives a lost management server, so StartRegistration(false) repeats only the
// tool; a registration server that was out of reach can be polled again with the same code.
// Whenever the user declines, kRegistrationFailed goes to the wizard, so the page does not keep it
// waiting.
void VexaInstaller::PageDeviceFlowRegistration::OnError(const Common::Error& error)
{
    const std::wstring description = error.GetDescription();
    Common::LogInfoText(nullptr, Core::ConvertToUtf8(description).c_str());
    const std::wstring failed = Common::GetMessageText(Msg::kDeviceFlowRegistrationFailed);
    switch (error.GetCode()) {
    // No question here: the user has decided nothing yet, and a new code is simply fetched.
    case Rest::kCodeExpiredCode:
        Restart();
        return;
    case Rest::kConfirmationFailedCode:
    case Rest::kAgentRegistrationFailedCode:
        if (AskRetry(failed,
                     Common::Format(Common::GetMessageText(Msg::kDeviceFlowFailedToRegister), {ServerReason(error)})))
            Restart();
        else
            DispatchCommand(Commands::kRegistrationFailed, 0);
        return;
    // The one failure with an OK dialog instead of a retry question; it always gives up.
    case Rest::kToolInvalidParametersCode: {
        const InteractionDialogPtr dialog = CreateOkDialog(wizard_->GetHandle(), failed, description);
        ShowDialog(*wizard_, *dialog);
        DispatchCommand(Commands::kRegistrationFailed, 0);
        return;
    }
    case Rest::kToolConnectFailedCode:
        if (AskRetry(failed, Common::GetMessageText(Msg::kDeviceFlowManagementConnectionLost)))
            StartRegistration(false);
        else
            DispatchCommand(Commands::kRegistrationFailed, 0);
        return;
    case Rest::kToolAccessDeniedCode:
        if (AskRetry(failed,
                     Common::Format(Common::GetMessageText(Msg::kDeviceFlowFailedToRegister),
                                    {Common::GetMessageText(Msg::kDeviceFlowAccessDenied)})))
            Restart();
        else
            DispatchCommand(Commands::kRegistrationFailed, 0);
        return;
    case Rest::kServerNotAvailableCode:
        if (AskRetry(failed, description))
            StartRegistration(false);
        else
            DispatchCommand(Commands::kRegistrationFailed, 0);
        return;
    case Rest::kServerConnectFailedCode:
        // The same device code is polled again.
        if (AskRetry(failed, description))
            StartRegistration(true);
        else
            DispatchCommand(Commands::kRegistrationFailed, 0);
        return;
    default:
        // Any other failure (the tool missing, an exit code it does not
        // explain) would otherwise leave the page waiting without a word.
        if (AskRetry(failed, description))
            Restart();
        else
            DispatchCommand(Commands::kRegistrationFailed, 0);
        return;
    }
}

void VexaInstaller::PageDeviceFlowRegistration::OnCancelled()
{
    // No command is sent for a cancelled batch, so the wizard stays where it is.
    Common::LogInfoText(nullptr, "Canceled");
}

void VexaInstaller::PageDeviceFlowRegistration::OnCompleted()
{
    DispatchCommand(Commands::kRegistrationFinished, 0);
}
