#include "log_scope_pump.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "logging/file_io.h"
#include "logging/log_scope_backend.h"
#include "logging/self_diagnostics.h"

namespace {

constexpr auto kPumpPeriod = std::chrono::milliseconds(100);

struct Pump {
    std::vector<Logging::LogScopeBackend*> backends;
    Logging::LibraryThread* thread = nullptr;
    std::atomic<bool> stop{false};
};

// Never destroyed: back ends may leave the pump while statics go at exit.
struct PumpState {
    std::mutex mutex;
    std::condition_variable wake;
    // Set by WakePump: a wake that comes while the pump is serving is not
    // lost, the next pass starts at once.
    std::atomic<bool> woken{false};
    Pump* pump = nullptr;
};

PumpState& State()
{
    static auto* state = new PumpState;
    return *state;
}

void PumpLoop(void* argument)
{
    auto* pump = static_cast<Pump*>(argument);
    PumpState& state = State();
    auto lastRound = std::chrono::steady_clock::now();
    while (!pump->stop.load()) {
        std::unique_lock guard(state.mutex);
        const bool woken = state.wake.wait_for(guard, kPumpPeriod, [&] {
            return state.woken.exchange(false) || pump->stop.load();
        });
        // Every back end gets its round at least every period, also while
        // another one keeps waking the pump.
        const auto now = std::chrono::steady_clock::now();
        const bool timedOut = !woken || now - lastRound >= kPumpPeriod;
        if (timedOut)
            lastRound = now;
        for (auto it = pump->backends.begin(); it != pump->backends.end();) {
            Logging::LogScopeBackend* backend = *it;
            bool stay = true;
            try {
                stay = backend->Service(timedOut);
            } catch (...) {
                // A back end that fails here stays served; the failure must
                // not end the thread of every other back end.
                Logging::ReportPanic("LogScope pump: a back end failed while it was served");
            }
            if (stay) {
                ++it;
                continue;
            }
            backend->Finish();
            it = pump->backends.erase(it);
        }
    }
}

}  // namespace

bool Logging::RegisterLogScope(LogScopeBackend* backend)
{
    PumpState& state = State();
    std::lock_guard guard(state.mutex);
    if (state.pump == nullptr) {
        auto* pump = new (std::nothrow) Pump;
        if (pump == nullptr)
            return false;
        pump->thread = StartThread(PumpLoop, pump);
        if (pump->thread == nullptr) {
            delete pump;
            ReportPanic("LogScope pump: the pump thread did not start");
            return false;
        }
        state.pump = pump;
    }
    state.pump->backends.push_back(backend);
    return true;
}

void Logging::ReleasePump(LogScopeBackend*)
{
    PumpState& state = State();
    Pump* detached = nullptr;
    {
        std::lock_guard guard(state.mutex);
        if (state.pump != nullptr && state.pump->backends.empty()) {
            detached = state.pump;
            state.pump = nullptr;
        }
    }
    if (detached == nullptr)
        return;
    detached->stop.store(true);
    state.wake.notify_all();
    JoinThread(detached->thread);
    delete detached;
}

void Logging::WakePump()
{
    PumpState& state = State();
    state.woken.store(true);
    state.wake.notify_all();
}

bool Logging::IsPumpRunning()
{
    PumpState& state = State();
    std::lock_guard guard(state.mutex);
    return state.pump != nullptr;
}
