// The inspectors of the agents for Exchange and Office 365, and what they
// share: the collecting consumer, the error strategies that turn validator
// failures into messages, and the PowerShell environment inspector.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "appdetect/exchange_configuration.h"
#include "appdetect/validation.h"
#include "domain/inspection.h"
#include "foundation/non_copyable.h"

namespace EnterpriseInstaller {

// Collects messages in order and tells whether a blocking one was among
// them; it can replay what it collected to another consumer.
class ErrorTrigger : public MessageConsumer {
public:
    void Consume(const Message& message) override;
    bool IsTriggered() const { return triggered_; }
    const std::vector<Message>& GetMessages() const { return messages_; }
    void Replay(MessageConsumer& consumer) const;

private:
    bool triggered_ = false;
    std::vector<Message> messages_;
};

// PowerShell 2.0 and the .NET Framework 3.5: when either is missing, one
// blocking message with the validation error's own text. An error thrown
// outside the validation passes to the caller.
class Office365Inspector : public Inspector, public Common::NonCopyable {
public:
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "Office365Inspector"; }
};

// The same environment, for the remote backup of Exchange mailboxes.
class TroskDocBackupInspector : public Inspector, public Common::NonCopyable {
public:
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "TroskDocBackupInspector"; }
};

// Examines a new TroskDocBackupInspector into `trigger`; true when nothing
// blocking was reported.
bool CheckExchangeEnvironment(ErrorTrigger& trigger);

// The agent for Exchange. Windows below 5.1 SP2 is refused outright.
// Otherwise a local Exchange server that passes the agent's prerequisites
// reports nothing; without one, the remote backup of mailboxes still works
// when its environment holds (a warning); when neither holds, the blocking
// "Requires a machine running Microsoft Exchange Server 2007 or later."
// followed by what each failed examination collected, the local server's
// first.
class ExchangeInspector : public Inspector, public Common::NonCopyable {
public:
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "ExchangeInspector"; }
};

// The prerequisites of the agent on a found Exchange server: its
// installation (and update), PowerShell with the .NET run time its version
// needs, and, for information, an enabled VSS writer. A check whose failure
// is reported ends the examination.
class TroskPrerequisitesInspector : public Inspector, public Common::NonCopyable {
public:
    explicit TroskPrerequisitesInspector(std::shared_ptr<MsExchangeBackup::ExchangeServerConfiguration> configuration)
        : configuration_(std::move(configuration))
    {
    }
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "TroskPrerequisitesInspector"; }

private:
    std::shared_ptr<MsExchangeBackup::ExchangeServerConfiguration> configuration_;
};

// The local Exchange server's configuration, read from the registry and the
// computer's own domain as the current user. COM is initialised on the
// calling thread while it runs.
class ExchangeInfoImpl {
public:
    virtual ~ExchangeInfoImpl() = default;
    // True when a supported server with its directory record was found.
    // Errors of the registry and the directory pass to the caller.
    virtual bool Query(MsExchangeBackup::ExchangeServerConfiguration& configuration);
};

// True when a local Exchange server was found and its prerequisites raised
// nothing blocking into `trigger`. A Common::Error of the query or of the
// prerequisites is logged as a WARNING and answers false; when the directory
// interfaces failed (0x15D007A in its chain) it also reports "Cannot access
// a domain controller" into `trigger`.
bool ExamineExchange(ErrorTrigger& trigger);

// ExamineExchange with its messages dropped: whether the Exchange agent is
// selected by default. Never throws; false on any error.
bool CheckExchangeReady();

// The strategies of the Exchange agent's prerequisite checks: each marks
// that it was called and reports the failure to its consumer as a message,
// giving the error back unchanged.
class InstallationErrorStrategy : public AppBackup::ErrorHandlingStrategy {
public:
    explicit InstallationErrorStrategy(MessageConsumer& consumer) : consumer_(consumer) {}
    Common::Error OnError(const Common::Error& error) override;
    // Blocking "Microsoft Exchange Server 2013 CU1 is required" when the
    // chain holds 0x5B007C, otherwise the installation-check warning.
    void Report(const Common::Error& error);
    bool WasCalled() const { return called_; }

private:
    bool called_ = false;
    MessageConsumer& consumer_;
};

class PowerShellErrorStrategy : public AppBackup::ErrorHandlingStrategy {
public:
    explicit PowerShellErrorStrategy(MessageConsumer& consumer) : consumer_(consumer) {}
    Common::Error OnError(const Common::Error& error) override;
    // Blocking "Windows PowerShell is missing or corrupted" when the chain
    // holds 0x5B08BD, otherwise the PowerShell-check warning.
    void Report(const Common::Error& error);
    bool WasCalled() const { return called_; }

private:
    bool called_ = false;
    MessageConsumer& consumer_;
};

}  // namespace EnterpriseInstaller
