/*
 * Decides whether the agent for Exchange can be used on this machine and turns what it finds into
 * messages with a severity. The agent's inspector examines the local server and the PowerShell
 * environment separately, each into its own ErrorTrigger, and passes the collected messages on
 * only when both fail. Examining the server means querying the directory for its configuration and
 * then running the prerequisite steps on it; a Blocking message from them makes the server not
 * ready, a warning does not.
 */
#include "appdetect/exchange_inspectors.h"

#include <exception>
#include <memory>
#include <string>

#include "appdetect/adsi_errors.h"
#include "appdetect/exchange_validators.h"
#include "appdetect/ldap_factory.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logging/log.h"
#include "system/registry.h"
#include "system/windows_version.h"

namespace {

void Push(EnterpriseInstaller::MessageConsumer& consumer, int32_t severity, Common::MessageKey key)
{
    consumer.Consume(EnterpriseInstaller::Message{severity, Common::GetMessageText(key)});
}

// Both inspectors of the PowerShell environment report the same way.
void ExamineEnvironment(EnterpriseInstaller::MessageConsumer& consumer)
{
    const Common::Error error = Exchange::Diagnostics::Impl::CreatePowerShellEnvironmentValidation()->Validate();
    if (error.GetCode() != 0)
        consumer.Consume(
            EnterpriseInstaller::Message{EnterpriseInstaller::MessageSeverity::Blocking, error.GetDescription()});
}

// The oldest Windows the agent for Exchange runs on: 5.1 with Service Pack 2.
constexpr InstSupp::WindowsVersion kExchangeAgentWindows{5, 1, 2, 0};

// The switch that turns the Exchange VSS writer off.
constexpr wchar_t kExchangeWriterKey[] = L"SYSTEM\\CurrentControlSet\\Services\\MSExchangeIS\\ParametersSystem";
constexpr wchar_t kExchangeWriterSwitch[] = L"Disable Exchange Writer";

}  // namespace

void EnterpriseInstaller::ErrorTrigger::Consume(const Message& message)
{
    messages_.push_back(message);
    // Once set, the flag stays set; without the check a Warning after a Blocking message would
    // clear it.
    if (!triggered_)
        triggered_ = message.severity == MessageSeverity::Blocking;
}

// Sends the messages in the order they came and keeps them, so they can be replayed again. The
// consumer must not be this trigger itself, because Consume would grow the vector being walked.
void EnterpriseInstaller::ErrorTrigger::Replay(MessageConsumer& consumer) const
{
    for (const Message& message : messages_)
        consumer.Consume(message);
}

void EnterpriseInstaller::Office365Inspector::Examine(MessageConsumer& consumer)
{
    ExamineEnvironment(consumer);
}

void EnterpriseInstaller::TroskDocBackupInspector::Examine(MessageConsumer& consumer)
{
    ExamineEnvironment(consumer);
}

// The answer comes from the whole state of the trigger, not just from this run: one that already
// holds a Blocking message gives false even when the environment is fine. Pass a new trigger, here
// and to ExamineExchange.
bool EnterpriseInstaller::CheckExchangeEnvironment(ErrorTrigger& trigger)
{
    TroskDocBackupInspector().Examine(trigger);
    return !trigger.IsTriggered();
}

// The error is handed back unchanged. The step is added with EHM_SILENT, so a failure reported
// here does not come out of Validate, and the caller learns of it through WasCalled.
Common::Error EnterpriseInstaller::InstallationErrorStrategy::OnError(const Common::Error& error)
{
    called_ = true;
    Report(error);
    return error;
}

// Only the missing update blocks. Another failure, such as a missing mailbox role, becomes a
// Warning, which leaves an ErrorTrigger unset, so the server still counts as ready.
void EnterpriseInstaller::InstallationErrorStrategy::Report(const Common::Error& error)
{
    if (error.FindByCode(MsExchange::kExchange2013Cu1NotInstalled))
        Push(consumer_, MessageSeverity::Blocking, Msg::kExchange2013Cu1Required);
    else
        Push(consumer_, MessageSeverity::Warning, Msg::kExchangeInstallationCheckFailed);
}

Common::Error EnterpriseInstaller::PowerShellErrorStrategy::OnError(const Common::Error& error)
{
    called_ = true;
    Report(error);
    return error;
}

void EnterpriseInstaller::PowerShellErrorStrategy::Report(const Common::Error& error)
{
    if (error.FindByCode(MsExchange::kPowerShellMissingOrCorrupted))
        Push(consumer_, MessageSeverity::Blocking, Msg::kPowerShellBroken);
    else
        Push(consumer_, MessageSeverity::Warning, Msg::kPowerShellCheckFailed);
}

void EnterpriseInstaller::ExchangeInspector::Examine(MessageConsumer& consumer)
{
    if (InstSupp::WindowsDiscovering::IsVersionBelow(kExchangeAgentWindows)) {
        Push(consumer, MessageSeverity::Blocking, Msg::kExchangeWindowsTooOld);
        return;
    }
    ErrorTrigger local;
    ErrorTrigger environment;
    // Both always run, the local server first.
    const bool serverReady = ExamineExchange(local);
    const bool environmentReady = CheckExchangeEnvironment(environment);
    // A ready server ends the examination without output: warnings collected in local, such as a
    // disabled VSS writer, are dropped.
    if (serverReady)
        return;
    if (environmentReady) {
        Push(consumer, MessageSeverity::Warning, Msg::kExchangeRemoteBackupOnly);
        return;
    }
    Push(consumer, MessageSeverity::Blocking, Msg::kExchangeServerRequired);
    // The server can be not ready without a message, when no Exchange was found; then only the
    // line above and the environment's messages appear. Replaying also passes on warnings
    // collected beside the Blocking message.
    if (local.IsTriggered())
        local.Replay(consumer);
    if (environment.IsTriggered())
        environment.Replay(consumer);
}

void EnterpriseInstaller::TroskPrerequisitesInspector::Examine(MessageConsumer& consumer)
{
    using namespace AppBackup::Diagnostics;
    const MsExchangeBackup::ExchangeServerConfiguration& configuration = *configuration_;

    // A failure reported by a strategy ends the examination; a validator
    // that throws only adds its step's warning.
    auto installationStrategy = std::make_shared<InstallationErrorStrategy>(consumer);
    auto installation = CreateReturnCodeAndValidation();
    installation->Add(Exchange::Diagnostics::Impl::CreateInstallationValidator(configuration), EHM_SILENT,
                      installationStrategy);
    if (installation->Validate().GetCode() != 0)
        Push(consumer, MessageSeverity::Warning, Msg::kExchangeInstallationCheckFailed);
    if (installationStrategy->WasCalled())
        return;

    auto powerShellStrategy = std::make_shared<PowerShellErrorStrategy>(consumer);
    auto powerShell = CreateReturnCodeAndValidation();
    powerShell->Add(Exchange::Diagnostics::Impl::CreatePowerShellValidator(configuration.version), EHM_SILENT,
                    powerShellStrategy);
    if (powerShell->Validate().GetCode() != 0)
        Push(consumer, MessageSeverity::Warning, Msg::kPowerShellCheckFailed);
    if (powerShellStrategy->WasCalled())
        return;

    const Windows::Registry registry(HKEY_LOCAL_MACHINE, 0);
    // A missing value reads as 0 and gives no warning. Only exactly 1 counts as disabled; a 2
    // would pass silently.
    if (registry.GetDword(kExchangeWriterKey, kExchangeWriterSwitch, 0) == 1)
        Push(consumer, MessageSeverity::Warning, Msg::kExchangeVssWriterDisabled);
}

// True needs both a successful call and a server record. The COM holder is declared first and so
// destroyed last, after the factory pointer, but the configuration outlives this function; a
// caller that keeps it needs a holder of its own, as ExamineExchange has.
bool EnterpriseInstaller::ExchangeInfoImpl::Query(MsExchangeBackup::ExchangeServerConfiguration& configuration)
{
    // The directory's interfaces need COM on this thread.
    const InstSupp::COMLibraryHolder com;
    // The computer's own domain, bound as the current user.
    MsExchangeBackup::LdapFactoryPtr factory = AppBackup::CreateDefaultLdapFactory(std::wstring());
    return MsExchangeBackup::GetLocalExchangeServerConfiguration(std::move(factory), configuration) &&
           configuration.serverInfo != nullptr;
}

bool EnterpriseInstaller::ExamineExchange(ErrorTrigger& trigger)
{
    // The record keeps directory objects of the query (the discovered item
    // and its factory); COM stays initialised until they are released.
    const InstSupp::COMLibraryHolder com;
    try {
        auto configuration = std::make_shared<MsExchangeBackup::ExchangeServerConfiguration>();
        if (!ExchangeInfoImpl().Query(*configuration) || !configuration->serverInfo)
            return false;
        TroskPrerequisitesInspector(configuration).Examine(trigger);
        return !trigger.IsTriggered();
    } catch (const Common::Error& error) {
        // Without this record a directory or registry failure would read as
        // "no Exchange here" and leave no trace.
        LOG_WARNING(nullptr, "The local Exchange server could not be examined; it counts as absent:");
        Logging::WriteErrorRecord(nullptr, Logging::LOG_LEVEL_WARNING, &error);
        // Directory failures add a reason that the inspector can replay; other errors are only
        // logged. Either way the answer is false.
        if (error.FindByCode(AppBackup::kAdsiError))
            Push(trigger, MessageSeverity::Blocking, Msg::kExchangeDomainControllerUnavailable);
        return false;
    }
}

// Turns the examination into a plain yes or no and drops its messages. Exceptions of the two types
// below become a logged false; std::exception is handled here because ExamineExchange catches only
// Common::Error.
bool EnterpriseInstaller::CheckExchangeReady()
{
    try {
        ErrorTrigger trigger;
        return ExamineExchange(trigger);
    } catch (const Common::Error& error) {
        Logging::WriteErrorRecord(nullptr, Logging::LOG_LEVEL_WARNING, &error);
    } catch (const std::exception& error) {
        LOG_WARNING(nullptr, "The Exchange readiness check failed: %s", error.what());
    }
    return false;
}
