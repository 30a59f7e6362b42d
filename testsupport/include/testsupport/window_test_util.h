// What window tests share on both targets: pumping the calling thread's
// messages with a bound, and (from the headers it brings) whether windows
// can be shown on a screen and a DIB section whose pixels a test reads.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "testsupport/dib_canvas.h"
#include "testsupport/platform_skip.h"

namespace testsupport {

// Every wait of the window tests is bounded: a hang fails the test.
inline constexpr DWORD kLimitMs = 5000;

// Dispatches what is queued for the calling thread, for up to `milliseconds`.
inline void PumpMessages(DWORD milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    MSG msg;
    do {
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (milliseconds > 0)
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    } while (std::chrono::steady_clock::now() < end);
}

// Pumps until `done` holds; false when `limitMs` passed first.
template <class Done>
bool PumpUntil(Done done, DWORD limitMs = kLimitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        PumpMessages(10);
    }
    return true;
}

}  // namespace testsupport
