// The operation model: one step of an installation, the handler it is given,
// the owner of a batch as its worker sees it, the callbacks through which a
// batch reports back, and the cancellable faces of batches and stages.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <windows.h>

#include "foundation/error.h"
#include "foundation/non_copyable.h"
#include "foundation/progress_callback.h"

namespace EnterpriseInstaller {

class Cancellable;
class OperationHandler;

// One step. Execute runs on a worker thread and fails only by throwing
// Common::Error; Cancel may come from another thread at any time (before,
// during or after Execute) and must be quick and harmless. A batch owns its
// operations through shared pointers; an operation is never shared between
// batches.
class Operation {
public:
    virtual ~Operation() = default;
    // The class name without namespace, for log lines.
    virtual std::string GetName() const = 0;
    virtual void Execute(OperationHandler& handler) = 0;
    virtual void Cancel() = 0;
};

using OperationList = std::list<std::shared_ptr<Operation>>;

// What Execute is given. No operation asks it anything today; the answers of
// each implementation are fixed.
class OperationHandler {
public:
    virtual ~OperationHandler() = default;
    virtual void SetStatusText(const wchar_t* text) = 0;
    virtual Cancellable* GetCancelObject() = 0;
    virtual ProgressCallback* GetProgressCallback() = 0;
    virtual bool Confirm(int32_t question) = 0;
};

// Cancel, Pause and Resume: callable from the owner's thread at any time.
class Cancellable : public Common::NonCopyable {
public:
    virtual void Cancel() = 0;
};

class BatchOperation : public Cancellable {
public:
    virtual void Pause() = 0;
    virtual void Resume() = 0;
};

// The handler of operations that run outside a batch. Any value may be null.
class OperationHandlerImpl : public OperationHandler {
public:
    OperationHandlerImpl(ProgressCallback* progress, HWND statusWindow, Cancellable* cancel)
        : progress_(progress), statusWindow_(statusWindow), cancel_(cancel)
    {
    }
    // Shows the text as the status window's text while that window exists.
    void SetStatusText(const wchar_t* text) override;
    Cancellable* GetCancelObject() override { return cancel_; }
    ProgressCallback* GetProgressCallback() override { return progress_; }
    bool Confirm(int32_t) override { return true; }

private:
    ProgressCallback* progress_;
    HWND statusWindow_;
    Cancellable* cancel_;
};

// The state the worker reports for one operation.
enum class OperationState : int32_t { Completed = 0, Failed = 1, Cancelled = 2, Started = 3 };

// The owner of a batch as its worker sees it. The notifications (the last
// five) run on the worker thread; exactly one of OnFailed, OnCancelled and
// OnCompleted ends every batch, as the worker's last call to its owner.
class BatchOperationHelper : public OperationHandler {
public:
    // A progress-bar control that the worker moves (range 0 to the number of
    // operations), or null.
    virtual HWND GetProgressWindow() = 0;
    // Read by the worker in place: the owner leaves it alone while the batch runs.
    virtual OperationList& GetOperations() = 0;
    virtual void OnOperationStateChanged(std::shared_ptr<Operation> operation, OperationState state) = 0;
    // True to go on with the next operation, false to stop the batch.
    virtual bool OnOperationError(std::shared_ptr<Operation> operation, const Common::Error& error) = 0;
    virtual void OnFailed() = 0;
    virtual void OnCancelled() = 0;
    virtual void OnCompleted() = 0;
};

}  // namespace EnterpriseInstaller

namespace VexaInstaller {

// How the initiator of a batch learns its end, on the thread that made the
// batch's launcher. At most one call per batch, except that an error thrown
// out of OnCompleted is passed to OnError of the same callback.
class OperationCallback : public Common::NonCopyable {
public:
    virtual void OnError(const Common::Error& error) = 0;
    virtual void OnCancelled() = 0;
    virtual void OnCompleted() = 0;
};

class NullOperationCallback : public OperationCallback {
public:
    void OnError(const Common::Error&) override {}
    void OnCancelled() override {}
    void OnCompleted() override {}
};

// The stage executor's face toward the wizard: each acts on the batch that
// was started last, and does nothing when there is none.
class CancellableOperationHandler : public Common::NonCopyable {
public:
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void Cancel() = 0;
};

}  // namespace VexaInstaller
