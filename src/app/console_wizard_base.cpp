/*
 * Gives a wizard without pages a window of its own, through which changes of the reboot state
 * reach it, and runs lists of operations one after another. The constructor makes the window and
 * then hands it to the logic's power management; a kRebootStateMessage arriving there finds the
 * wizard through the window's user data and applies the current state. The runner is independent
 * of the window: it tells its callback and the log how each operation ended, and the first
 * exception ends the run and goes on to the caller.
 */
#include "app/console_wizard_base.h"

#include <exception>

#include "foundation/installer_error_codes.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "logic/installer_logic.h"
#include "logic/power_management.h"

namespace {

// A download that its cancel check aborted (the installation-files layer).
constexpr uint32_t kDownloadCancelled = 0x1760006;

void LogOperationLine(const char* pattern, const std::string& name)
{
    // The formatted text is a temporary that lives until the end of this statement, so its c_str()
    // is good only for the duration of the call.
    Common::LogInfoText(nullptr, Common::FormatNarrow1(pattern, name).c_str());
}

// Searches the error together with its causes, so a cancellation wrapped in another error still
// counts. An error 0x627584 caused by a Cancelled error is therefore a cancellation, not a
// failure.
bool IsCancellation(const Common::Error& error)
{
    return !error.FindByCode(VexaInstaller::ErrorCode::Cancelled).IsEmpty() ||
           !error.FindByCode(kDownloadCancelled).IsEmpty();
}

}  // namespace

VexaInstaller::ConsoleWizardBase::ConsoleWizardBase(std::shared_ptr<LogicBase> logic) : logic_(std::move(logic))
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_SAVEBITS | CS_OWNDC;
    // Messages sent while the window is being created get default handling; WindowProcedure takes
    // over only after the user data points to this object.
    windowClass.lpfnWndProc = &::DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // The program's icon; a build without one leaves the class without.
    windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.hIconSm =
        static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_SHARED));
    windowClass.lpszClassName = kConsoleWizardClassName;
    // A second wizard of the process finds the class registered already.
    ::RegisterClassExW(&windowClass);
    // A popup of no size and without WS_VISIBLE: it receives messages but shows nothing.
    window_ = ::CreateWindowExW(0, kConsoleWizardClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance,
                                nullptr);
    if (window_ == nullptr)
        throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::Internal,
                            Common::GetMessageText(Msg::kInternalError))
            .AddWindowsError(static_cast<int32_t>(::GetLastError()));
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProcedure));
    // Comes last, because from here on the window may be notified and must already lead to this
    // object.
    logic_->CreatePowerManagement(window_);
}

// DestroyWindow works only on the thread that created the window, so a wizard has to be destroyed
// on the thread that built it.
VexaInstaller::ConsoleWizardBase::~ConsoleWizardBase()
{
    if (window_ != nullptr) {
        // The power management may outlive the wizard (the logic is shared):
        // it must not notify a window whose object is gone.
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
}

void VexaInstaller::ConsoleWizardBase::UpdateShutdownBlockReason()
{
    // The local shared pointer keeps the power management alive until its state has been applied.
    const std::shared_ptr<PowerManagement> power = logic_->GetPowerManagement();
    if (power != nullptr)
        ApplyRebootState(window_, *power);
}

LRESULT CALLBACK VexaInstaller::ConsoleWizardBase::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                                                   LPARAM lParam)
{
    if (message == kRebootStateMessage) {
        // The user data is zero once the destructor has begun; the message then gets default
        // handling only.
        if (auto* self = reinterpret_cast<ConsoleWizardBase*>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
            self->UpdateShutdownBlockReason();
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void VexaInstaller::ConsoleOperationRunner::Add(std::shared_ptr<EnterpriseInstaller::Operation> operation)
{
    operations_.push_back(std::move(operation));
}

void VexaInstaller::ConsoleOperationRunner::Add(
    const std::vector<std::shared_ptr<EnterpriseInstaller::Operation>>& operations)
{
    for (const auto& operation : operations)
        Add(operation);
}

// Runs the operations in the order they were added. The list is not emptied, so a second call
// would execute them all again.
void VexaInstaller::ConsoleOperationRunner::Run()
{
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    for (const auto& operation : operations_) {
        const std::string name = operation->GetName();
        LogOperationLine("Operation '{0}' has started.", name);
        try {
            operation->Execute(handler);
        } catch (const Common::Error& error) {
            if (IsCancellation(error)) {
                callback_->OnCancelled();
                LogOperationLine("Operation '{0}' cancelled.", name);
            } else {
                callback_->OnError(error);
                LogOperationLine("Operation '{0}' failed.", name);
            }
            // Rethrows the same object, so the caller sees the original code and causes.
            throw;
        } catch (const std::exception& exception) {
            // Without this the result sink would never hear of the failure
            // and a report file would end in success.
            std::wstring what;
            Common::Utf8ToWide(what, exception.what());
            Common::Error error(COMMON_LOCATION, ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));
            // The exception's own text travels as the cause, beneath the general internal-error
            // message.
            error.SetCause(Common::Error(COMMON_LOCATION, ErrorCode::Internal, what));
            Common::LogInfoError(nullptr, error);
            callback_->OnError(error);
            LogOperationLine("Operation '{0}' failed.", name);
            throw;
        }
        // Stands outside the try block: an exception from the callback itself is not reported as a
        // failure of the operation.
        callback_->OnCompleted();
        LogOperationLine("Operation '{0}' has been successfully completed.", name);
    }
}

// Replaces whatever the caller's error held with the disk-space error carrying the given text.
int VexaInstaller::ConsoleMessagesCallback::OutOfDiskspace(const std::wstring& text, Common::Error& error)
{
    error = Common::Error(COMMON_LOCATION, ErrorCode::InsufficientDiskSpace, text);
    return 2;
}
