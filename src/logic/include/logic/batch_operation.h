// The batch worker: runs the operations of one batch in order on a thread of
// its own and reports every state, error and the end to its owner.
#pragma once

#include <memory>

#include <windows.h>

#include "foundation/thread.h"
#include "logic/operation.h"

namespace EnterpriseInstaller {

// Made by the owner when the batch starts; the constructor returns once the
// worker thread runs. Between operations the worker takes the owner's cancel
// request (the operation is reported Cancelled without Started and the batch
// ends through OnCancelled) and waits while the batch is paused. A request
// that comes during the last operation still ends the batch as cancelled.
// An operation that throws anything but Common::Error fails as the internal
// error 0x627530 (field "what": the exception's text).
// The destructor cancels (the running operation's Cancel too) and waits for
// the thread; while it waits it serves messages sent to its thread, so a
// worker that waits on a SendMessageW to that thread can finish. The owner
// outlives the worker.
class BatchOperationImpl : public BatchOperation {
public:
    explicit BatchOperationImpl(BatchOperationHelper* owner);
    ~BatchOperationImpl() override;

    void Cancel() override;
    // The worker stops before its next operation (or before its end notice)
    // until Resume; a running operation is not interrupted. A cancel request
    // ends the pause.
    void Pause() override;
    void Resume() override;

private:
    static int32_t WorkingThread(void* argument);
    int32_t Run();
    // The point between two operations: waits while paused; true when a
    // cancel request was pending (and is consumed).
    bool CancelRequestedAtBoundary();
    void CancelCurrent();

    Common::Mutex lock_;  // guards current_
    std::shared_ptr<Operation> current_;
    BatchOperationHelper* owner_;
    Common::Event started_{false, false};
    Common::Event cancel_{false, false};
    // Set while the batch may run; reset by Pause.
    Common::Event running_{true, true};
    std::unique_ptr<Common::Thread> thread_;
    DWORD threadId_ = 0;
};

}  // namespace EnterpriseInstaller
