// Where a test's windows land on the screen they are shown on: the screen's
// size as the display itself tells it, and whether a window lies whole on
// that screen and centred on it. Both targets; on Linux the program links
// testsupport_x11.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#ifndef _WIN32
#include "testsupport/x_input.h"
#endif

namespace testsupport {

struct ScreenSize {
    int width = 0;
    int height = 0;
};

// Under the stand-in's X11 back end, the X display's screen, asked of the X
// server itself: the stand-in's own answer is what the tests check. Headless,
// and on Windows (where the real user32 answers for the display), what
// GetSystemMetrics says.
inline ScreenSize ShownScreen()
{
#ifndef _WIN32
    const char* backend = std::getenv("WINSIM_DISPLAY_BACKEND");
    if (backend != nullptr && std::string(backend) == "x11") {
        XInput display;
        if (display.Ok())
            return ScreenSize{display.ScreenWidth(), display.ScreenHeight()};
        ADD_FAILURE() << "the X11 back end is chosen but the test cannot ask the display: " << display.Error();
    }
#endif
    return ScreenSize{::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
}

// Whether `rect` lies whole on `screen` with its centre within `slack`
// pixels of the screen's (an odd difference of sizes halves unevenly).
inline ::testing::AssertionResult WholeAndCentredOn(const RECT& rect, const ScreenSize& screen, int slack = 2)
{
    std::ostringstream where;
    where << "(" << rect.left << ", " << rect.top << ")-(" << rect.right << ", " << rect.bottom << ") on a screen of "
          << screen.width << " x " << screen.height;
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return ::testing::AssertionFailure() << "no area: " << where.str();
    if (rect.left < 0 || rect.top < 0 || rect.right > screen.width || rect.bottom > screen.height)
        return ::testing::AssertionFailure() << "not whole on the screen: " << where.str();
    const int offX = std::abs((rect.left + rect.right) - screen.width);   // twice the centre's offset
    const int offY = std::abs((rect.top + rect.bottom) - screen.height);
    if (offX > 2 * slack || offY > 2 * slack)
        return ::testing::AssertionFailure() << "not centred (" << offX / 2.0 << ", " << offY / 2.0
                                             << " pixels off): " << where.str();
    return ::testing::AssertionSuccess() << where.str();
}

}  // namespace testsupport
