// Keeping the machine awake and holding off a restart while packages are
// fetched and installed.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <windows.h>

#include "foundation/non_copyable.h"

namespace VexaInstaller {

// Sent to the front end's window when a restart must be held off or is
// allowed again (wParam, lParam 0): the window reads GetRebootReason and
// creates or destroys its shutdown-block reason.
inline constexpr UINT kRebootStateMessage = WM_USER + 14;

class PowerManagement : public Common::NonCopyable {
public:
    virtual void PreventReboot(const std::wstring& reason) = 0;
    virtual void AllowReboot() = 0;
    // Act on the calling thread.
    virtual void PreventSleep() = 0;
    virtual void AllowSleep() = 0;
    virtual bool IsRebootPrevented() const = 0;
    virtual std::wstring GetRebootReason() const = 0;
};

// The notice is sent synchronously: PreventReboot returns after the window's
// thread has handled it, so the block exists before the guarded work starts.
// That thread must not wait for the caller without serving sent messages
// (the batch worker's join serves them). There is no counter: the last call
// wins. Without a window only the flag and the reason change.
class PowerManagementImpl : public PowerManagement {
public:
    explicit PowerManagementImpl(HWND window) : window_(window) {}

    void PreventReboot(const std::wstring& reason) override;
    void AllowReboot() override;
    void PreventSleep() override;
    void AllowSleep() override;
    bool IsRebootPrevented() const override;
    std::wstring GetRebootReason() const override;

private:
    HWND window_;
    mutable std::mutex lock_;
    bool rebootPrevented_ = false;
    std::wstring reason_;
};

// The front end's side of kRebootStateMessage, on the window's thread: a
// non-empty reason becomes the window's shutdown-block reason, an empty one
// removes it. The two calls are looked up in "User32.dll" at run time (older
// Windows lacks them) and skipped when absent.
void ApplyRebootState(HWND window, const PowerManagement& power);

// The front end's answer to WM_QUERYENDSESSION: the session may end only
// while no restart is held off.
inline LRESULT AnswerQueryEndSession(const PowerManagement& power)
{
    return power.IsRebootPrevented() ? FALSE : TRUE;
}

// Holds off a restart for its scope.
class RebootGuard {
public:
    RebootGuard(std::shared_ptr<PowerManagement> power, const std::wstring& reason);
    ~RebootGuard();
    RebootGuard(const RebootGuard&) = delete;
    RebootGuard& operator=(const RebootGuard&) = delete;

private:
    std::shared_ptr<PowerManagement> power_;
};

// Keeps the machine awake for its scope (the calling thread's requirement).
class SleepGuard {
public:
    explicit SleepGuard(std::shared_ptr<PowerManagement> power);
    ~SleepGuard();
    SleepGuard(const SleepGuard&) = delete;
    SleepGuard& operator=(const SleepGuard&) = delete;

private:
    std::shared_ptr<PowerManagement> power_;
};

}  // namespace VexaInstaller
