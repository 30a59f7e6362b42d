// One-shot timers. A Common::Timeout runs its callback once when its period
// has passed, on the shared monitor thread or (asynchronous) on a pool thread
// of its own. Destroying it before then cancels it; destroying it while the
// callback runs waits for the callback (unless that is the callback's own
// thread). All timeouts share one monitor, which lives while any timeout
// does. The monitor's clock is GetTickCount carried across its 32-bit wrap.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/thread.h"

namespace Common {

class TimeoutImpl;

class Timeout {
public:
    // Throws Common::Error when the monitor's thread cannot be started.
    Timeout(ThreadFunction callback, void* argument, uint32_t periodMilliseconds, bool asynchronous = false);
    ~Timeout();
    Timeout(const Timeout&) = delete;
    Timeout& operator=(const Timeout&) = delete;

private:
    std::shared_ptr<TimeoutImpl> impl_;
};

namespace Detail {

// One reading of the monitor clock: `halfPeriods` counts the 2^31 ms halves
// of the tick count seen so far and moves on when the tick's top bit no
// longer matches its parity.
uint64_t AdvanceMonitorClock(uint32_t& halfPeriods, uint32_t tickCount);

// The monitor clock now (milliseconds).
uint64_t MonitorClockNow();

}  // namespace Detail

}  // namespace Common
