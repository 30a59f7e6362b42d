// Tests whose fixture can only be made on one of the two targets skip
// themselves on the other, with the reason.
//
// The Windows build runs against the real system (under Wine in our runs):
// the stand-in's test controls (fault switches, machine facts written by the
// test) are not there, and some things a test would need cannot be set up on
// a real machine at all.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

#ifdef _WIN32
inline constexpr bool kRealWindows = true;
#else
inline constexpr bool kRealWindows = false;
#endif

// True when the Windows build runs under Wine, whose system texts and a few
// behaviours differ from Windows itself.
inline bool UnderWine()
{
#ifdef _WIN32
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// True where input sent with SendInput reaches windows: always in the
// stand-in, and under Wine only with a display (the Wine test runs use the
// null driver, which has none).
inline bool HaveScreen()
{
    if (!kRealWindows)
        return true;
    const char* display = std::getenv("DISPLAY");
    return !UnderWine() || (display != nullptr && *display != '\0');
}

}  // namespace testsupport

// Skips the rest of the test on real Windows, giving the reason.
#define SKIP_ON_REAL_WINDOWS(reason)                                              \
    do {                                                                          \
        if (::testsupport::kRealWindows)                                          \
            GTEST_SKIP() << "needs the stand-in: " << (reason);                  \
    } while (false)

// Skips the rest of the test where input sent with SendInput reaches no
// window and no window is shown on a screen (HaveScreen).
#define SKIP_WITHOUT_SCREEN()                                                                   \
    do {                                                                                        \
        if (!::testsupport::HaveScreen())                                                       \
            GTEST_SKIP() << "input and windows on a screen need a display: Wine runs here "    \
                            "without one (no DISPLAY)";                                         \
    } while (false)

// Skips the rest of the test under Wine where Wine departs from the
// documented behaviour of Windows, naming the difference.
#define SKIP_UNDER_WINE(difference)                                               \
    do {                                                                          \
        if (::testsupport::UnderWine())                                           \
            GTEST_SKIP() << "Wine differs from Windows: " << (difference);       \
    } while (false)
