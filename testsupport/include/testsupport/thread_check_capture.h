// Collects failed owner-thread checks, from any thread, while it lives,
// instead of letting them end the process. The failed call stops there (the
// report throws Stopped, which OnOtherThread catches): going on would race
// with the owner thread, which is what the check is there to prevent.
// Header-only: tests that include it link the foundation library.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/thread_check.h"

namespace testsupport {

class ThreadCheckCapture {
public:
    // Thrown by a failed check while a capture lives.
    struct Stopped {};

    ThreadCheckCapture()
    {
        Clear();
        previous_ = Common::SetThreadCheckHandler(&Record);
    }
    ~ThreadCheckCapture() { Common::SetThreadCheckHandler(previous_); }
    ThreadCheckCapture(const ThreadCheckCapture&) = delete;
    ThreadCheckCapture& operator=(const ThreadCheckCapture&) = delete;

    // The failures so far, in order.
    static std::vector<Common::ThreadCheckFailure> Failures()
    {
        std::lock_guard lock(Lock());
        return Store();
    }
    static void Clear()
    {
        std::lock_guard lock(Lock());
        Store().clear();
    }
    // Runs `call` on a thread of its own until it ends or a check stops it;
    // the thread's id.
    static DWORD OnOtherThread(const std::function<void()>& call)
    {
        DWORD id = 0;
        std::thread([&] {
            id = ::GetCurrentThreadId();
            try {
                call();
            } catch (const Stopped&) {
            }
        }).join();
        return id;
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<Common::ThreadCheckFailure>& Store()
    {
        static std::vector<Common::ThreadCheckFailure> failures;
        return failures;
    }
    static void Record(const Common::ThreadCheckFailure& failure)
    {
        {
            std::lock_guard lock(Lock());
            Store().push_back(failure);
        }
        throw Stopped{};
    }

    Common::ThreadCheckHandler previous_ = nullptr;
};

}  // namespace testsupport
