// Where the front ends collect the findings of the inspecting operations: the
// console keeps the blocking ones and fails its step when there are any, the
// wizard keeps all of them for its issues page. Both log every message as
// "The issue: (<severity>) <text>". Filled on the batch's thread and read
// after the batch ended; no locks.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/inspection.h"
#include "logic/operation.h"

namespace VexaInstaller {

class LogIssuesConsumer : public EnterpriseInstaller::MessageConsumer {
public:
    void Consume(const EnterpriseInstaller::Message& message) override;
    size_t GetIssueCount() const { return issues_.size(); }
    // "- <text>\n" per blocking text, in arrival order; empty when none.
    std::wstring FormatIssues() const;

private:
    std::vector<std::wstring> issues_;
};

class InspectionIssuesConsumer : public EnterpriseInstaller::MessageConsumer {
public:
    void Consume(const EnterpriseInstaller::Message& message) override;
    bool HasBlockingIssues() const;
    bool HasIssues() const { return !messages_.empty(); }
    std::vector<EnterpriseInstaller::Message> GetMessages() const { return messages_; }
    void Clear() { messages_.clear(); }

private:
    std::vector<EnterpriseInstaller::Message> messages_;
};

// A web installer carries no components of its own: nothing to check.
class CheckEmbeddedComponentsOperation : public EnterpriseInstaller::Operation {
public:
    explicit CheckEmbeddedComponentsOperation(std::shared_ptr<class InstallerLogicBase> logic)
        : logic_(std::move(logic))
    {
    }
    std::string GetName() const override { return "CheckEmbeddedComponentsOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;  // kept, not needed
};

}  // namespace VexaInstaller
