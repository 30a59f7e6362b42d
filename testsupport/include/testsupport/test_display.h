// What a drawing test program sets up once: GDI+ for the whole run, and the
// screen's DPI that the run asks for (WIDGETS_TEST_DPI, 96 when it asks for
// none). On Windows the run's prefix carries the DPI and the program only
// becomes DPI aware; the stand-in's machine is given it before the program's
// static data is built (style metrics read the DPI once, then).
#pragma once

#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <cstdlib>

#ifndef _WIN32
#include "winsim/display_control.h"
#endif

namespace testsupport {

class GdiplusEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(token_); }

private:
    ULONG_PTR token_ = 0;
};

inline int RequestedDpi()
{
    const char* dpi = std::getenv("WIDGETS_TEST_DPI");
    return dpi != nullptr && *dpi != '\0' ? std::atoi(dpi) : 96;
}

// The screen's horizontal DPI as the program sees it.
inline int ScreenDpiX()
{
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
    return dpi;
}

// Call from a static object of the program built before any other
// (init_priority): the stand-in's screen gets the requested DPI; Windows
// stops scaling the program's windows.
inline void TakeRequestedDpi()
{
#ifdef _WIN32
    using SetAware = BOOL(WINAPI*)();
    if (auto aware = reinterpret_cast<SetAware>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SetProcessDPIAware"))))
        aware();
#else
    if (const char* dpi = std::getenv("WIDGETS_TEST_DPI"); dpi != nullptr && *dpi != '\0') {
        winsim::MachineDisplay display = winsim::ReadMachineDisplay();
        display.logPixelsX = display.logPixelsY = std::atoi(dpi);
        winsim::WriteMachineDisplay(display);
    }
#endif
}

}  // namespace testsupport
