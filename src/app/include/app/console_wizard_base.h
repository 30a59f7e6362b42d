// The pieces of the unattended (console) mode that the graphical wizard gets
// from its batch machinery: a hidden window through which Windows shutdown is
// held off while the installation runs, a runner that executes operations one
// after another on the calling thread, and the answers to installer prompts
// when nobody is at the screen.
//
// Threads: everything runs on the process's main thread; the window belongs
// to the thread that made the wizard.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "foundation/error.h"
#include "foundation/non_copyable.h"
#include "logic/operation.h"
#include "packages/installation_control.h"

namespace VexaInstaller {

class InstallerLogicBase;
class LogicBase;

inline constexpr wchar_t kConsoleWizardClassName[] = L"ConsoleWizard";

// Owns the hidden window. The constructor hands the window to the logic's
// power management, which from then on sends kRebootStateMessage to it; the
// window procedure makes the window's shutdown-block reason follow the
// reboot-prevention reason.
class ConsoleWizardBase : public Common::NonCopyable {
public:
    // Throws Common::Error 0x624E20 with the Windows error when the window
    // cannot be made.
    explicit ConsoleWizardBase(std::shared_ptr<LogicBase> logic);
    ~ConsoleWizardBase() override;

    virtual std::shared_ptr<InstallerLogicBase> GetLogic() = 0;
    // The exit code of the run.
    virtual int32_t Run() { return 0; }

    HWND GetWindow() const { return window_; }
    // A non-empty reboot-prevention reason becomes the window's shutdown-block
    // reason, an empty one removes it; the two user32 calls are looked up at
    // each use and skipped when the system lacks them.
    void UpdateShutdownBlockReason();

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::shared_ptr<LogicBase> logic_;
    HWND window_ = nullptr;
};

// Executes its operations in the order added, each with one handler that has
// no progress callback, status window or cancel object. The callback is not
// owned and must outlive Run.
class ConsoleOperationRunner {
public:
    explicit ConsoleOperationRunner(OperationCallback* callback) : callback_(callback) {}

    void Add(std::shared_ptr<EnterpriseInstaller::Operation> operation);
    void Add(const std::vector<std::shared_ptr<EnterpriseInstaller::Operation>>& operations);

    // Logs "Operation '<name>' has started." before each operation and its
    // completion, failure or cancellation after it, and tells the callback.
    // A Common::Error stops the run and is thrown again (a cancellation,
    // 0x627539 or 0x1760006 anywhere in its chain, goes to OnCancelled, any
    // other to OnError). Any other exception is logged, reported to OnError
    // as 0x627530 "An internal error." carrying its message, and thrown
    // again, so that the report never claims success for a run that broke.
    void Run();

private:
    OperationCallback* callback_;
    std::vector<std::shared_ptr<EnterpriseInstaller::Operation>> operations_;
};

// Answers every installer prompt without a user: out of disk space fails the
// installation with 0x627585 carrying the installer's text (answer 2,
// Cancel); every other prompt is answered 1 (OK).
class ConsoleMessagesCallback : public EnterpriseInstaller::Msi::MessagesCallback, public Common::NonCopyable {
public:
    int OutOfDiskspace(const std::wstring& text, Common::Error& error) override;
    int ShowMessage(const std::wstring&, uint32_t) override { return 1; }
    int FilesInUse(const std::wstring&) override { return 1; }
    int ShowErrorText(const std::wstring&, uint32_t) override { return 1; }
    int ShowError(const Common::Error&) override { return 1; }
    int RequiredServices(const std::wstring&) override { return 1; }
    int ShowFatalError(const Common::Error&) override { return 1; }
    int NeedInteraction(const std::wstring&, const std::wstring&, uint32_t) override { return 1; }
};

}  // namespace VexaInstaller
