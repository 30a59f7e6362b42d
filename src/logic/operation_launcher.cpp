/*
 * Runs a batch of operations on a worker and reports its outcome on the thread that created the
 * launcher. The worker's notices are posted to a hidden window, and that thread's message loop
 * brings them through WindowProc to Deliver, which calls the callback; a thread that pumps no
 * messages hears nothing. An error crosses as a serialized block whose address travels in the
 * message. The locked list of blocks settles who frees each one.
 */
#include "logic/operation_launcher.h"

#include <algorithm>
#include <utility>

namespace {

// The class is registered once per process; the first launcher's
// registration serves all later ones, so a failure to register again is fine.
void RegisterQueueHelperClass(WNDPROC procedure)
{
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_SAVEBITS | CS_OWNDC;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = VexaInstaller::kQueueHelperClass;
    windowClass.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_SHARED));
    ::RegisterClassExW(&windowClass);
}

}  // namespace

VexaInstaller::OperationLauncher::OperationLauncher(OperationCallback* callback) : callback_(callback)
{
    RegisterQueueHelperClass(&OperationLauncher::WindowProc);
    // A message-only window: it only receives the worker's notices, needs no
    // display, and no broadcast (such as the end of the session) reaches it.
    window_ = ::CreateWindowExW(0, kQueueHelperClass, L"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
    // The launcher is attached only after the creation, so WindowProc finds no launcher for the
    // messages sent while the window is being made and leaves them to the default procedure.
    if (window_ != nullptr) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OperationLauncher::WindowProc));
    }
}

VexaInstaller::OperationLauncher::~OperationLauncher()
{
    // The window goes first, so that no notice is delivered any more; then the
    // worker is cancelled and joined; blocks of dropped notices are freed last.
    if (window_ != nullptr)
        ::DestroyWindow(window_);
    window_ = nullptr;
    // The worker calls back into the launcher until it is joined, so it must end while the other
    // members still exist. A failure during the join can still add a block, hence the list is
    // emptied afterwards.
    worker_.reset();
    std::lock_guard lock(blocksLock_);
    for (uint8_t* block : blocks_)
        delete[] block;
    blocks_.clear();
}

void VexaInstaller::OperationLauncher::Add(EnterpriseInstaller::Operation* operation)
{
    // Takes ownership before the list grows, so the operation is deleted even if push_back throws.
    std::shared_ptr<EnterpriseInstaller::Operation> owned(operation);
    operations_.push_back(std::move(owned));
}

void VexaInstaller::OperationLauncher::Add(std::shared_ptr<EnterpriseInstaller::Operation> operation)
{
    operations_.push_back(std::move(operation));
}

void VexaInstaller::OperationLauncher::Start()
{
    // Constructing the worker is what starts the batch. After the swap the local pointer holds the
    // previous worker, if any, which is destroyed when the new one is already in place.
    auto worker = std::make_unique<EnterpriseInstaller::BatchOperationImpl>(this);
    std::swap(worker, worker_);
    worker.reset();
}

void VexaInstaller::OperationLauncher::Cancel()
{
    // Before Start there is no worker, and the request is not remembered for a later one. Pause
    // and Resume behave the same way.
    if (worker_ != nullptr)
        worker_->Cancel();
}

void VexaInstaller::OperationLauncher::Pause()
{
    if (worker_ != nullptr)
        worker_->Pause();
}

void VexaInstaller::OperationLauncher::Resume()
{
    if (worker_ != nullptr)
        worker_->Resume();
}

bool VexaInstaller::OperationLauncher::OnOperationError(std::shared_ptr<EnterpriseInstaller::Operation>,
                                                         const Common::Error& error)
{
    // Stored for OnFailed, which gets no argument and serializes it. With false as the answer the
    // remaining operations do not run.
    error_ = error;
    return false;
}

void VexaInstaller::OperationLauncher::OnFailed()
{
    uint32_t length = 0;
    uint8_t* block = Common::Error::Serialize(error_, length);
    // The block is listed before the message is posted, because the other thread may handle the
    // message before PostMessageW returns, and Deliver ignores a block that is not listed.
    KeepBlock(block);
    if (!::PostMessageW(window_, kBatchFailedMessage, length, reinterpret_cast<LPARAM>(block)) && TakeBlock(block))
        delete[] block;
}

void VexaInstaller::OperationLauncher::OnCancelled()
{
    ::PostMessageW(window_, kBatchCancelledMessage, 0, 0);
}

void VexaInstaller::OperationLauncher::OnCompleted()
{
    ::PostMessageW(window_, kBatchCompletedMessage, 0, 0);
}

void VexaInstaller::OperationLauncher::KeepBlock(uint8_t* block)
{
    if (block == nullptr)
        return;
    std::lock_guard lock(blocksLock_);
    blocks_.push_back(block);
}

// Taking a block off the list hands over its ownership: one caller gets true and must free it, any
// other gets false and must leave it alone. The address is only compared here, not read.
bool VexaInstaller::OperationLauncher::TakeBlock(uint8_t* block)
{
    std::lock_guard lock(blocksLock_);
    auto found = std::find(blocks_.begin(), blocks_.end(), block);
    if (found == blocks_.end())
        return false;
    blocks_.erase(found);
    return true;
}

void VexaInstaller::OperationLauncher::Deliver(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case kBatchCompletedMessage:
        // An exception must not leave a window procedure, so an error from OnCompleted is turned
        // into a call of OnError.
        try {
            callback_->OnCompleted();
        } catch (const Common::Error& error) {
            callback_->OnError(error);
        }
        break;
    case kBatchCancelledMessage:
        callback_->OnCancelled();
        break;
    case kBatchFailedMessage: {
        auto* block = reinterpret_cast<uint8_t*>(lParam);
        // Only a block this launcher handed out is read and freed.
        if (!TakeBlock(block))
            break;
        // The error is a separate object by now, so the block is freed before the callback runs
        // and is not lost if the callback throws.
        const Common::Error error = Common::Error::Deserialize(block, static_cast<int64_t>(wParam));
        delete[] block;
        callback_->OnError(error);
        break;
    }
    default:
        break;
    }
}

LRESULT CALLBACK VexaInstaller::OperationLauncher::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* launcher = reinterpret_cast<OperationLauncher*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (launcher != nullptr && launcher->callback_ != nullptr)
        launcher->Deliver(message, wParam, lParam);
    return ::DefWindowProcW(window, message, wParam, lParam);
}
