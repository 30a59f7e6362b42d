// Inspections: named checks of the machine or of the chosen installation
// that report their findings as messages instead of failing, the operation
// that runs a list of them in order, and a keyed registry of inspectors.
//
// Threads: everything runs on the thread of the calling check; nothing is
// locked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "foundation/inst_supp.h"
#include "foundation/non_copyable.h"

namespace EnterpriseInstaller {

// The severities, as the plain numbers the messages carry.
struct MessageSeverity {
    enum : int32_t {
        Warning = 0,
        Blocking = 1,  // stops the installation, or disables the component concerned
        Information = 2,
    };
};

struct Message {
    int32_t severity = MessageSeverity::Warning;
    std::wstring text;  // localized; may hold the wizard's light markup
};

using MessageConsumer = InstSupp::Consumer<const Message&>;

class Inspector {
public:
    virtual ~Inspector() = default;
    // Runs the check and hands each finding to the consumer in the order
    // found. Throws Common::Error only when the check cannot be performed.
    virtual void Examine(MessageConsumer& consumer) = 0;
    // The unqualified class name ("MsiVersionInspector"), for logs.
    virtual std::string GetName() const = 0;
};

using InspectorPtr = std::shared_ptr<Inspector>;

// Told about the progress of an inspection run.
class InspectionHandler {
public:
    virtual ~InspectionHandler() = default;
    virtual void OnStart(const std::string& name) = 0;
    virtual void OnFinish(const std::string& name) = 0;
    virtual void OnError(const std::string& name, const Common::Error& error) = 0;
};

// A list of inspectors, each guarded by a condition, run in the order added.
class InspectionOperation : public Common::NonCopyable {
public:
    // `handler` may be null; the caller keeps it alive while the operation lives.
    InspectionOperation(bool stopOnBlocking, InspectionHandler* handler);
    virtual ~InspectionOperation() = default;

    // Guarded by the shared always-true condition. The same inspector may be
    // added twice and then runs twice; a null one throws 0x624E20 at once
    // rather than failing the run later.
    void AddInspector(std::shared_ptr<Inspector> inspector);
    void AddInspector(std::shared_ptr<InstSupp::Condition> condition, std::shared_ptr<Inspector> inspector);

    // For each entry whose condition holds: OnStart, Examine, OnFinish. A
    // Common::Error from these goes to the handler's OnError and the run goes
    // on. Without a handler the failure is logged (warning level) and reported
    // to the consumer as a warning message naming the check, so a check that
    // could not be made never passes unseen. With `stopOnBlocking`, the run
    // ends after the first entry during or before which a blocking message
    // was reported. Other exceptions pass.
    void Execute(MessageConsumer& consumer);

private:
    bool stopOnBlocking_;
    InspectionHandler* handler_;
    std::vector<std::pair<std::shared_ptr<InstSupp::Condition>, std::shared_ptr<Inspector>>> entries_;
};

class InspectorRepository {
public:
    virtual ~InspectorRepository() = default;
    virtual bool Has(const std::wstring& id) const = 0;
    // Throws Common::Error 0x624E83 "An inspector with ID '{0}' is not found
    // in the repository." for an unknown id.
    virtual InspectorPtr GetById(const std::wstring& id) const = 0;
    // Keeps the inspector registered first under an id (a later one is
    // dropped without error); a null inspector throws 0x624E20.
    virtual void Add(const std::wstring& id, InspectorPtr inspector) = 0;
};

class MemoryInspectorRepository : public InspectorRepository, public Common::NonCopyable {
public:
    bool Has(const std::wstring& id) const override;
    bool Contains(const std::wstring& id) const { return Has(id); }
    InspectorPtr GetById(const std::wstring& id) const override;
    void Add(const std::wstring& id, InspectorPtr inspector) override;

private:
    std::map<std::wstring, InspectorPtr> inspectors_;
};

}  // namespace EnterpriseInstaller
