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
#include "testsupport/assertion_capture.h"

namespace testutil {

using testsupport::AssertionCapture;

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
