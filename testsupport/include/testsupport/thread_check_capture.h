// Collects failed owner-thread checks, from any thread, while it lives,
// instead of letting them end the process. Header-only: tests that include
// it link the foundation library.
#pragma once

#include <mutex>
#include <vector>

#include "foundation/thread_check.h"

namespace testsupport {

class ThreadCheckCapture {
public:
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
        std::lock_guard lock(Lock());
        Store().push_back(failure);
    }

    Common::ThreadCheckHandler previous_ = nullptr;
};

}  // namespace testsupport
