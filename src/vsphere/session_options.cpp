/*
 * A cancel flag kept under a mutex and paired with a condition variable, so a timed Wait returns
 * true as soon as another thread cancels, or false when the time runs out first.
 */
#include "vsphere/session_options.h"

#include <chrono>

void VirtualWareRaw::CancelSignal::Cancel()
{
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

bool VirtualWareRaw::CancelSignal::IsCancelled() const
{
    std::lock_guard guard(lock_);
    return cancelled_;
}

bool VirtualWareRaw::CancelSignal::Wait(uint32_t milliseconds) const
{
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return cancelled_; });
}
