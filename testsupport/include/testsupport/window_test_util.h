// What window tests share on both targets: whether windows can be shown on
// a screen, pumping the calling thread's messages with a bound, and a DIB
// section whose pixels a test reads.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "testsupport/platform_skip.h"

namespace testsupport {

// Windows on a screen, and input reaching them: the stand-in's own, or a
// display under Wine (not the null driver of the plain Wine test run).
inline bool HaveScreen()
{
    if (!kRealWindows)
        return true;
    const char* display = std::getenv("DISPLAY");
    return !UnderWine() || (display != nullptr && *display != '\0');
}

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
bool PumpUntil(Done done, DWORD limitMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        PumpMessages(10);
    }
    return true;
}

// A 32-bit top-down DIB section selected into a memory DC, every pixel
// `fill` (0xAARRGGBB, premultiplied) at first.
class DibCanvas {
public:
    DibCanvas(int width, int height, uint32_t fill = 0) : width_(width)
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc_ = ::CreateCompatibleDC(nullptr);
        bitmap_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
        previous_ = ::SelectObject(dc_, bitmap_);
        for (int i = 0; i < width * height; ++i)
            bits_[i] = fill;
    }
    ~DibCanvas()
    {
        ::SelectObject(dc_, previous_);
        ::DeleteObject(bitmap_);
        ::DeleteDC(dc_);
    }
    DibCanvas(const DibCanvas&) = delete;
    DibCanvas& operator=(const DibCanvas&) = delete;

    HDC Dc() const { return dc_; }
    // The pixel as 0xAARRGGBB.
    uint32_t At(int x, int y) const
    {
        ::GdiFlush();
        return bits_[y * width_ + x];
    }

private:
    int width_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    uint32_t* bits_ = nullptr;
};

}  // namespace testsupport

#define SKIP_WITHOUT_SCREEN()                                                                          \
    do {                                                                                               \
        if (!testsupport::HaveScreen())                                                                \
            GTEST_SKIP() << "windows on a screen need a display: Wine runs here without one (no DISPLAY)"; \
    } while (false)
