#include "appdetect/exchange_inspectors.h"

#include <memory>
#include <string>

#include "appdetect/exchange_validators.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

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

}  // namespace

void EnterpriseInstaller::ErrorTrigger::Consume(const Message& message)
{
    messages_.push_back(message);
    if (!triggered_)
        triggered_ = message.severity == MessageSeverity::Blocking;
}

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

bool EnterpriseInstaller::CheckExchangeEnvironment(ErrorTrigger& trigger)
{
    TroskDocBackupInspector().Examine(trigger);
    return !trigger.IsTriggered();
}

Common::Error EnterpriseInstaller::InstallationErrorStrategy::OnError(const Common::Error& error)
{
    called_ = true;
    Report(error);
    return error;
}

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
