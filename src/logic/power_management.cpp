/*
 * Holds a restart or sleep off while work is under way. The restart side is a flag and a reason
 * under one lock; each change is followed by a synchronous message to the window, whose procedure
 * can call ApplyRebootState to read the reason back and set or drop the shutdown block. The sleep
 * side stores nothing and acts on the calling thread. The guards tie each pair of calls to a
 * scope.
 */
#include "logic/power_management.h"

#include <utility>

#include "logging/log.h"

void VexaInstaller::PowerManagementImpl::PreventReboot(const std::wstring& reason)
{
    {
        // The scope ends before the message goes out: the receiving procedure reads the state
        // through getters that take this same lock, so sending while holding it would deadlock.
        std::lock_guard lock(lock_);
        rebootPrevented_ = true;
        reason_ = reason;
    }
    ::SendMessageW(window_, kRebootStateMessage, 0, 0);
}

void VexaInstaller::PowerManagementImpl::AllowReboot()
{
    {
        std::lock_guard lock(lock_);
        rebootPrevented_ = false;
        reason_.clear();
    }
    ::SendMessageW(window_, kRebootStateMessage, 0, 0);
}

void VexaInstaller::PowerManagementImpl::PreventSleep()
{
    ::SetThreadExecutionState(ES_CONTINUOUS | ES_AWAYMODE_REQUIRED | ES_SYSTEM_REQUIRED);
}

// ES_CONTINUOUS alone drops the calling thread's earlier requirements, so it must run on the
// thread that called PreventSleep.
void VexaInstaller::PowerManagementImpl::AllowSleep()
{
    ::SetThreadExecutionState(ES_CONTINUOUS);
}

bool VexaInstaller::PowerManagementImpl::IsRebootPrevented() const
{
    std::lock_guard lock(lock_);
    return rebootPrevented_;
}

std::wstring VexaInstaller::PowerManagementImpl::GetRebootReason() const
{
    std::lock_guard lock(lock_);
    return reason_;
}

void VexaInstaller::ApplyRebootState(HWND window, const PowerManagement& power)
{
    using CreateReason = BOOL(WINAPI*)(HWND, LPCWSTR);
    using DestroyReason = BOOL(WINAPI*)(HWND);
    HMODULE user32 = ::GetModuleHandleW(L"User32.dll");
    if (user32 == nullptr)
        return;
    const std::wstring reason = power.GetRebootReason();
    // The text decides, not the flag: an empty reason drops the block.
    if (!reason.empty()) {
        if (auto create = reinterpret_cast<CreateReason>(
                reinterpret_cast<void (*)()>(::GetProcAddress(user32, "ShutdownBlockReasonCreate"))))
            create(window, reason.c_str());
    } else if (auto destroy = reinterpret_cast<DestroyReason>(
                   reinterpret_cast<void (*)()>(::GetProcAddress(user32, "ShutdownBlockReasonDestroy")))) {
        destroy(window);
    }
}

VexaInstaller::RebootGuard::RebootGuard(std::shared_ptr<PowerManagement> power, const std::wstring& reason)
    : power_(std::move(power))
{
    power_->PreventReboot(reason);
    Common::LogInfoText(nullptr, "Prevent system reboot...");
}

VexaInstaller::RebootGuard::~RebootGuard()
{
    power_->AllowReboot();
    Common::LogInfoText(nullptr, "Allow system reboot...");
}

VexaInstaller::SleepGuard::SleepGuard(std::shared_ptr<PowerManagement> power) : power_(std::move(power))
{
    power_->PreventSleep();
    Common::LogInfoText(nullptr, "Prevent system sleep...");
}

VexaInstaller::SleepGuard::~SleepGuard()
{
    power_->AllowSleep();
    Common::LogInfoText(nullptr, "Allow system sleep...");
}
