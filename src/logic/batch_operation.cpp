/*
 * Runs the owner's operations one after another on a worker thread that the constructor starts,
 * and tells the owner about each change of state and about the end of the batch. Cancel, Pause and
 * Resume act through events which the worker looks at only between operations; a cancel is also
 * passed to the operation in hand, found through current_ under lock_. The owner is called on the
 * worker thread and must outlive this object, whose destructor cancels and waits.
 */
#include "logic/batch_operation.h"

#include <commctrl.h>

#include <exception>
#include <string>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/error_codes.h"

namespace {

constexpr char kStarted[] = "Operation '{0}' has started.";
constexpr char kCompleted[] = "Operation '{0}' has been successfully completed.";
constexpr char kCancelled[] = "Operation '{0}' cancelled.";
constexpr char kOperationFailedPattern[] = "Operation '{0}' failed with error:\n{1}.";

inline constexpr Common::FieldType kWhatTypes[] = {Common::FieldType::Narrow};
inline constexpr Common::FieldSet kWhatFields{"what,$module", kWhatTypes, 1};

// An operation fails only by throwing Common::Error; anything else that
// escapes it becomes the internal error, so the batch still ends with exactly
// one notice instead of taking the process down.
void ExecuteGuarded(EnterpriseInstaller::Operation& operation, EnterpriseInstaller::OperationHandler& handler)
{
    try {
        operation.Execute(handler);
    } catch (const Common::Error&) {
        // Passed on unchanged, so that Run can still recognise a cancellation by its code.
        throw;
    } catch (const std::exception& e) {
        throw Common::MakeError(COMMON_LOCATION, VexaInstaller::ErrorCode::Internal,
                                Common::GetMessageText(Msg::kInstallerInternalError), kWhatFields, e.what());
    } catch (...) {
        throw Common::Error(COMMON_LOCATION, VexaInstaller::ErrorCode::Internal,
                            Common::GetMessageText(Msg::kInstallerInternalError));
    }
}

std::string NameOf(const std::shared_ptr<EnterpriseInstaller::Operation>& operation)
{
    return operation != nullptr ? operation->GetName() : std::string();
}

void SetPosition(HWND progress, WPARAM position)
{
    // Sent also to a null window, where it goes nowhere.
    ::SendMessageW(progress, PBM_SETPOS, position, 0);
}

// Waits for the thread to end while serving the messages sent to the calling
// thread: a worker blocked in SendMessageW to this thread (a power notice, a
// question to the user) can then finish instead of waiting for ever.
void JoinServingSentMessages(Common::Thread& thread)
{
    HANDLE handle = thread.GetHandle();
    MSG msg;
    for (;;) {
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        // The thread handle answers as WAIT_OBJECT_0, an arriving sent message as WAIT_OBJECT_0 +
        // 1; the latter goes round the loop so that PeekMessageW delivers it. Posted messages
        // neither wake this wait nor leave the queue.
        const DWORD result = ::MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_SENDMESSAGE);
        if (result == WAIT_OBJECT_0)
            return;
        if (result != WAIT_OBJECT_0 + 1) {
            thread.Join();
            return;
        }
    }
}

}  // namespace

EnterpriseInstaller::BatchOperationImpl::BatchOperationImpl(BatchOperationHelper* owner) : owner_(owner)
{
    thread_ = std::make_unique<Common::Thread>(&BatchOperationImpl::WorkingThread, this);
    threadId_ = thread_->GetId();
    // Returns once Run is under way. The thread's own handle is in the list so that a thread which
    // ends without setting started_ does not block the constructor for ever.
    const HANDLE handles[] = {started_.GetHandle(), thread_->GetHandle()};
    Common::WaitForAny(handles, 2);
}

EnterpriseInstaller::BatchOperationImpl::~BatchOperationImpl()
{
    cancel_.Set();
    CancelCurrent();
    // The worker may itself destroy this object; waiting for its own end would then never return.
    if (thread_ != nullptr && ::GetCurrentThreadId() != threadId_)
        JoinServingSentMessages(*thread_);
    thread_.reset();
    current_.reset();
}

void EnterpriseInstaller::BatchOperationImpl::Cancel()
{
    // The event comes first, and Run sets current_ before it looks at the event. A request made
    // while the worker moves from A to B is thus either seen at B's boundary or passed to B by
    // CancelCurrent; the other order could let B run untouched.
    cancel_.Set();
    CancelCurrent();
}

void EnterpriseInstaller::BatchOperationImpl::Pause()
{
    // An operation already running goes on; the worker stops at the next boundary, which includes
    // the one after the last operation.
    running_.Reset();
}

void EnterpriseInstaller::BatchOperationImpl::Resume()
{
    running_.Set();
}

void EnterpriseInstaller::BatchOperationImpl::CancelCurrent()
{
    Common::MutexGuard lock(lock_);
    if (current_ != nullptr)
        current_->Cancel();
}

int32_t EnterpriseInstaller::BatchOperationImpl::WorkingThread(void* argument)
{
    return static_cast<BatchOperationImpl*>(argument)->Run();
}

bool EnterpriseInstaller::BatchOperationImpl::CancelRequestedAtBoundary()
{
    // The cancel event is auto-reset: the wait that sees it consumes it.
    const HANDLE handles[] = {cancel_.GetHandle(), running_.GetHandle()};
    // Index 0 is the cancel event. While paused neither event is set, so the worker sleeps here
    // until Resume or Cancel.
    return Common::WaitForAny(handles, 2) == 0;
}

int32_t EnterpriseInstaller::BatchOperationImpl::Run()
{
    // Set before any message goes to the progress window: if the constructing thread owns that
    // window, it can answer only after this event has let it go.
    started_.Set();
    try {
        OperationList& operations = owner_->GetOperations();
        HWND progress = owner_->GetProgressWindow();
        ::SendMessageW(progress, PBM_SETRANGE, 0, MAKELPARAM(0, static_cast<WORD>(operations.size())));
        SetPosition(progress, 0);
        WPARAM position = 0;
        for (const std::shared_ptr<Operation>& operation : operations) {
            {
                Common::MutexGuard lock(lock_);
                current_ = operation;
            }
            try {
                // Checked inside the inner try, so an operation that never started is still
                // reported as cancelled.
                if (CancelRequestedAtBoundary())
                    throw VexaInstaller::MakeCancelledError(COMMON_LOCATION);
                owner_->OnOperationStateChanged(operation, OperationState::Started);
                Common::LogInfoFormat1(nullptr, kStarted, NameOf(operation));
                ExecuteGuarded(*operation, *owner_);
                Common::LogInfoFormat1(nullptr, kCompleted, NameOf(operation));
                owner_->OnOperationStateChanged(operation, OperationState::Completed);
                SetPosition(progress, ++position);
            } catch (const Common::Error& error) {
                if (VexaInstaller::IsCancelled(error)) {
                    Common::LogInfoFormat1(nullptr, kCancelled, NameOf(operation));
                    owner_->OnOperationStateChanged(operation, OperationState::Cancelled);
                    throw;
                }
                const std::string text =
                    Common::FormatNarrow(kOperationFailedPattern, {NameOf(operation), Common::ErrorToUtf8(error)});
                Common::LogInfoText(nullptr, text.c_str());
                owner_->OnOperationStateChanged(operation, OperationState::Failed);
                if (!owner_->OnOperationError(operation, error))
                    throw;
                // A failure the owner accepts moves the bar as well, so it still reaches the full
                // count.
                SetPosition(progress, ++position);
            }
        }
        // A request made during the last operation is not lost: the batch
        // ends as cancelled (that operation stays reported as completed).
        if (CancelRequestedAtBoundary())
            throw VexaInstaller::MakeCancelledError(COMMON_LOCATION);
        owner_->OnCompleted();
        return 0;
    } catch (const Common::Error& error) {
        if (VexaInstaller::IsCancelled(error)) {
            owner_->OnCancelled();
            return 0;
        }
        owner_->OnFailed();
        return 1;
    }
}
