// The launcher: runs one batch from the user-interface thread and carries its
// end back to that thread through a hidden window of class "QueueHelper".
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <windows.h>

#include "foundation/error.h"
#include "logic/batch_operation.h"
#include "logic/operation.h"

namespace VexaInstaller {

// Messages posted from the worker to the launcher's window.
inline constexpr UINT kBatchCompletedMessage = WM_USER + 1;  // wParam, lParam 0
inline constexpr UINT kBatchCancelledMessage = WM_USER + 2;  // wParam, lParam 0
// wParam: the length of the serialized error; lParam: its block, which the
// window procedure frees (Common::Error::Serialize's allocation).
inline constexpr UINT kBatchFailedMessage = WM_USER + 3;

inline constexpr wchar_t kQueueHelperClass[] = L"QueueHelper";

// Made, filled, started, cancelled, paused, resumed and destroyed on the
// thread that is to receive the callback (it owns the window); that thread
// must dispatch messages for the callback to come. The callback must outlive
// the launcher. Destroying the launcher drops an end notice not yet delivered
// (no callback comes after that), cancels the batch and waits for its worker.
class OperationLauncher : public EnterpriseInstaller::BatchOperationHelper, public EnterpriseInstaller::BatchOperation {
public:
    explicit OperationLauncher(OperationCallback* callback);
    ~OperationLauncher() override;

    // Takes ownership; called before Start.
    void Add(EnterpriseInstaller::Operation* operation);
    void Add(std::shared_ptr<EnterpriseInstaller::Operation> operation);
    // Starts the worker; once per launcher, after the last Add.
    void Start();

    void Cancel() override;
    void Pause() override;
    void Resume() override;

    // As the batch's handler and owner (worker thread).
    void SetStatusText(const wchar_t*) override {}
    EnterpriseInstaller::Cancellable* GetCancelObject() override { return nullptr; }
    EnterpriseInstaller::ProgressCallback* GetProgressCallback() override { return nullptr; }
    bool Confirm(int32_t) override { return false; }
    HWND GetProgressWindow() override { return nullptr; }
    EnterpriseInstaller::OperationList& GetOperations() override { return operations_; }
    void OnOperationStateChanged(std::shared_ptr<EnterpriseInstaller::Operation>,
                                 EnterpriseInstaller::OperationState) override
    {
    }
    // Keeps the error and stops the batch.
    bool OnOperationError(std::shared_ptr<EnterpriseInstaller::Operation> operation,
                          const Common::Error& error) override;
    void OnFailed() override;
    void OnCancelled() override;
    void OnCompleted() override;

    HWND GetWindow() const { return window_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Deliver(UINT message, WPARAM wParam, LPARAM lParam);
    // The serialized errors posted but not yet taken by the window procedure:
    // a notice that DestroyWindow drops still has its block freed.
    void KeepBlock(uint8_t* block);
    bool TakeBlock(uint8_t* block);

    EnterpriseInstaller::OperationList operations_;
    Common::Error error_;
    std::unique_ptr<EnterpriseInstaller::BatchOperationImpl> worker_;
    OperationCallback* callback_;
    HWND window_ = nullptr;
    std::mutex blocksLock_;
    std::vector<uint8_t*> blocks_;
};

}  // namespace VexaInstaller
