/*
 * Runs the checks that come before an installation. Three operations collect inspectors into an
 * InspectionOperation and send the findings to an issues consumer. The WMI operation instead
 * records a lasting problem as a property of the specification, and the anti-tamper operation
 * throws when the password is missing or wrong. The last two reach the specification and the
 * password through the shared logic, so they see the context that is current when they run.
 */
#include "logic/launch_checks.h"

#include <memory>
#include <string>
#include <utility>

#include "domain/anti_tamper_client.h"
#include "domain/specification.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "logic/installation_settings.h"
#include "logic/installer_logic.h"
#include "logic/options_processor.h"
#include "logic/preset.h"
#include "packages/web_installation_files.h"
#include "system/services.h"

namespace {

// These two codes are the only errors for which the anti-tamper check goes on to ask whether the
// service is installed. Any other code is passed on at once.
constexpr uint32_t kHttpTransferErrorCode = 0x2470001;
constexpr uint32_t kAntiTamperServiceErrorCode = 0x2E30001;
constexpr uint32_t kServiceDisabled = 4;  // SERVICE_DISABLED

// Wraps an inspector before it is added. The operations here pass each of their inspectors through
// it, and a new one should be added the same way.
std::shared_ptr<EnterpriseInstaller::Inspector> Guarded(std::shared_ptr<EnterpriseInstaller::Inspector> inspector)
{
    return std::make_shared<EnterpriseInstaller::FailClosedInspector>(std::move(inspector));
}

// Turns a null consumer into an internal error. The callers use it as the argument of run.Execute,
// so the error is thrown before that run starts.
EnterpriseInstaller::MessageConsumer& ConsumerOf(const VexaInstaller::IssuesConsumerPtr& consumer)
{
    if (!consumer)
        throw Common::Error(COMMON_LOCATION, VexaInstaller::ErrorCode::Internal,
                            Common::GetMessageText(Msg::kInternalError));
    return *consumer;
}

}  // namespace

void VexaInstaller::LogInspectionHandler::OnStart(const std::string& name)
{
    Common::LogInfoText(nullptr, Common::FormatNarrow1("inspector: '{0}'.", name).c_str());
}

// The name is not logged again here, because OnStart has already written it.
void VexaInstaller::LogInspectionHandler::OnError(const std::string&, const Common::Error& error)
{
    Common::LogInfoError(nullptr, error);
}

VexaInstaller::CheckLaunchConditionsOperation::CheckLaunchConditionsOperation(
    std::shared_ptr<InstallerLogicBase> logic, IssuesConsumerPtr consumer)
    : logic_(std::move(logic)), consumer_(std::move(consumer))
{
}

void VexaInstaller::CheckLaunchConditionsOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    // Declared before run, which is given its address, so that it is destroyed after run.
    LogInspectionHandler handler;
    EnterpriseInstaller::InspectionOperation run(true, &handler);
    run.AddInspector(Guarded(std::make_shared<EnterpriseInstaller::SystemVersionInspector>()));
    const auto preset = logic_->GetPreset();
    // The bitness check is left out only when a preset says that this is a web installer. Without
    // a preset the check is made.
    if (!preset || !preset->IsWebInstaller())
        run.AddInspector(Guarded(std::make_shared<EnterpriseInstaller::CheckBitnessInspector>()));
    run.AddInspector(Guarded(std::make_shared<EnterpriseInstaller::AdminPermissionsInspector>()));
    run.AddInspector(Guarded(std::make_shared<EnterpriseInstaller::MsiVersionInspector>()));
    const auto options = logic_->GetOptionsProcessor();
    // A quiet run skips the checks for a concurrent installation and a pending reboot. If there is
    // no options processor, the run counts as interactive and both are added.
    if (!options || !options->HasOption("quiet")) {
        run.AddInspector(Guarded(std::make_shared<ConcurrentInstallationInspector>()));
        run.AddInspector(Guarded(std::make_shared<RebootPendingInspector>()));
    }
    run.AddInspector(Guarded(std::make_shared<EnterpriseInstaller::ProgramDataPermissionsInspector>()));
    run.Execute(ConsumerOf(consumer_));
}

VexaInstaller::CheckConcurrentInstallationOperation::CheckConcurrentInstallationOperation(
    std::shared_ptr<InstallerLogicBase> logic, IssuesConsumerPtr consumer)
    : logic_(std::move(logic)), consumer_(std::move(consumer))
{
}

// Makes the concurrent installation check on its own, whether or not the run is quiet. No handler
// is passed, so the inspector's start is not logged through LogInspectionHandler.
void VexaInstaller::CheckConcurrentInstallationOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    EnterpriseInstaller::InspectionOperation run(true, nullptr);
    run.AddInspector(Guarded(std::make_shared<ConcurrentInstallationInspector>()));
    run.Execute(ConsumerOf(consumer_));
}

VexaInstaller::CheckRebootPendingOperation::CheckRebootPendingOperation(IssuesConsumerPtr consumer)
    : consumer_(std::move(consumer))
{
}

void VexaInstaller::CheckRebootPendingOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    EnterpriseInstaller::InspectionOperation run(true, nullptr);
    run.AddInspector(Guarded(std::make_shared<RebootPendingInspector>()));
    run.Execute(ConsumerOf(consumer_));
}

// Reports a problem through the returned error, and an empty error means that none was found. Only
// the existence and the start type are looked at, so a service that is stopped but not disabled
// passes.
Common::Error VexaInstaller::CheckWmiService()
{
    ServiceSupp::WindowsService service(L"Winmgmt");
    // Asked before the configuration is read, since a service that does not exist has no start
    // type.
    if (!service.Exists())
        return Common::Error(COMMON_LOCATION, ErrorCode::WmiServiceNotFound,
                             Common::GetMessageText(Msg::kWmiServiceNotFound));
    if (service.GetConfig().startType == kServiceDisabled)
        return Common::Error(COMMON_LOCATION, ErrorCode::WmiServiceDisabled,
                             Common::GetMessageText(Msg::kWmiServiceDisabled));
    return Common::Error();
}

VexaInstaller::CheckWmiServiceOperation::CheckWmiServiceOperation(
    std::shared_ptr<InstallerLogicBase> logic, std::shared_ptr<EnterpriseInstaller::QueryRetry> retry)
    : logic_(std::move(logic)), retry_(std::move(retry))
{
}

void VexaInstaller::CheckWmiServiceOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    // Each round queries the service anew, so a service enabled while the retry question was open
    // ends the loop without a recorded problem.
    for (;;) {
        const Common::Error problem = CheckWmiService();
        if (problem.IsEmpty())
            return;
        // Without a retry object the first problem is final. Otherwise the loop goes on for as
        // long as RetryOnError returns true.
        if (retry_ && retry_->RetryOnError(std::string(), problem))
            continue;
        const auto specification = logic_->GetSpecification();
        const auto unit = specification ? specification->Find(L"intermediateSettings") : nullptr;
        // The problem is left as text in the specification and the operation returns normally, so
        // whoever needs the result has to read wmiServiceState. The guards allow for a context
        // without a specification or without this unit.
        if (unit)
            unit->SetProperty("wmiServiceState", problem.GetDescription());
        return;
    }
}

VexaInstaller::CheckAntiTamperProtectionOperation::CheckAntiTamperProtectionOperation(
    std::shared_ptr<InstallerLogicBase> logic, bool rethrow)
    : CheckingOperation(rethrow), logic_(std::move(logic))
{
}

// Returns when no password is needed or the protection is not installed, and otherwise demands a
// correct password. Each failure leaves as an exception. The current context must already hold the
// anti-tamper management object, because it is used without a null check.
void VexaInstaller::CheckAntiTamperProtectionOperation::ExecuteUnsafe(EnterpriseInstaller::OperationHandler&)
{
    const std::unique_ptr<AntiTamperProtection::Client> client = AntiTamperProtection::CreateClient();
    // The handler covers only the question whether a password is required. An error from
    // CheckPassword further down is not taken as a sign that the service is absent.
    try {
        if (!client->IsPasswordRequired()) {
            Common::LogInfoText(nullptr, "Anti-tamper password is not required.");
            return;
        }
    } catch (const Common::Error& error) {
        const uint32_t code = error.GetCode();
        if (code != kHttpTransferErrorCode && code != kAntiTamperServiceErrorCode)
            throw;
        Common::LogInfoText(nullptr, "Failed to connect to Sendrith service.");
        Common::LogInfoError(nullptr, error);
        // Only a machine without the protection has nothing to protect; a
        // protection that is there but cannot answer must not let the
        // installation change the product unasked.
        if (ServiceSupp::WindowsService(kAntiTamperServiceName).Exists())
            throw;
        Common::LogInfoText(nullptr, "Anti-tamper protection service is not installed.");
        return;
    }
    const std::wstring password = logic_->GetAntiTamperProtectionManagement()->GetPassword();
    // An empty password gets its own error code and is not sent to the client, so a missing entry
    // can be told from a wrong one.
    if (password.empty())
        throw Common::Error(COMMON_LOCATION, ErrorCode::AntiTamperPasswordEmpty,
                            Common::GetMessageText(Msg::kAntiTamperPasswordEmpty));
    if (!client->CheckPassword(password))
        throw Common::Error(COMMON_LOCATION, ErrorCode::AntiTamperPasswordIncorrect,
                            Common::GetMessageText(Msg::kAntiTamperPasswordIncorrect));
}

// Stores the error in the same management object that supplies the password, where other code can
// read it.
void VexaInstaller::CheckAntiTamperProtectionOperation::ParkError(const Common::Error& error)
{
    logic_->GetAntiTamperProtectionManagement()->SetError(error);
}

void VexaInstaller::CheckAntiTamperProtectionOperation::OnPassed()
{
    // An empty error overwrites one left by an earlier failed attempt, so a passed check does not
    // leave an old problem behind.
    logic_->GetAntiTamperProtectionManagement()->SetError(Common::Error());
}
