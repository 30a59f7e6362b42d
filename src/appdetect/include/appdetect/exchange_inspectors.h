// The inspectors of the agents for Exchange and Office 365, and what they
// share: the collecting consumer, the error strategies that turn validator
// failures into messages, and the PowerShell environment inspector.
#pragma once

#include <memory>
#include <string>
#include <vector>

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
