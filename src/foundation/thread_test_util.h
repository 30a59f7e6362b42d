// Helpers shared by the threading tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/safe_assert.h"

namespace testutil {

// Collects assertion reports (from any thread) through the event action only.
class AssertionCapture {
public:
    AssertionCapture()
    {
        setenv("VARONEL_SAFE_ASSERT", "event", 1);
        Common::Detail::ResetSafeAssertSettings();
        {
            std::lock_guard lock(Lock());
            Reports().clear();
        }
        Common::SetSafeAssertEventCallback(&Record);
    }
    ~AssertionCapture()
    {
        Common::SetSafeAssertEventCallback(nullptr);
        unsetenv("VARONEL_SAFE_ASSERT");
        Common::Detail::ResetSafeAssertSettings();
    }
    AssertionCapture(const AssertionCapture&) = delete;
    AssertionCapture& operator=(const AssertionCapture&) = delete;

    std::vector<std::string> Taken() const
    {
        std::lock_guard lock(Lock());
        return Reports();
    }
    // How many reports name the expression.
    int Count(const std::string& expression) const
    {
        int count = 0;
        for (const std::string& report : Taken())
            if (report.find("Assertion failed: " + expression + ", file") == 0)
                ++count;
        return count;
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Reports()
    {
        static std::vector<std::string> reports;
        return reports;
    }
    static void Record(int, int, int, const char* text)
    {
        std::lock_guard lock(Lock());
        Reports().push_back(text);
    }
};

inline void SpinUntil(const std::atomic<bool>& flag)
{
    while (!flag.load())
        std::this_thread::yield();
}

// Gives other threads plenty of chances to run.
inline void LetOthersRun()
{
    for (int i = 0; i < 2000; ++i)
        std::this_thread::yield();
}

}  // namespace testutil
