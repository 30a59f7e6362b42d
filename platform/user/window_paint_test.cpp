// Painting: WM_PAINT from the queue, the origin and clip of BeginPaint's DC,
// PrintWindow reading the headless picture, layered windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "testsupport/platform_skip.h"
#include "testsupport/window_test_util.h"
#ifndef _WIN32
#include "winsim/screen_picture.h"
#endif

namespace {

using Canvas = testsupport::DibCanvas;

// Written 0xAARRGGBB; the tests compare whole pixels with it, so a red with another alpha byte
// does not count as kRed.
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;

// One entry per WM_PAINT. The rectangle is copied out because the PAINTSTRUCT lives only for that
// one message; it is in the client coordinates of the window beside it.
struct PaintSeen {
    HWND window;
    RECT rcPaint;
};
// Shared by all windows of the fixture's class, in the order they painted. The tests check that
// order, and clear the list to drop the paints that creation causes.
std::vector<PaintSeen> g_paints;
// Borrowed, not owned: the canvas must live through every paint that may use it. While it is null,
// a paint is recorded but draws nothing.
const Canvas* g_brush = nullptr;  // what a WM_PAINT copies into its DC

LRESULT CALLBACK PaintingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        // BeginPaint also empties the update region. Without it the system would offer WM_PAINT
        // again and again, and the loop in Pump would not end.
        HDC dc = ::BeginPaint(window, &paint);
        g_paints.push_back(PaintSeen{window, paint.rcPaint});
        // Far more than the window: only the update rectangle may change.
        if (g_brush != nullptr)
            ::BitBlt(dc, -50, -50, 400, 400, g_brush->dc, 0, 0, SRCCOPY);
        ::EndPaint(window, &paint);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

class PaintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_ON_REAL_WINDOWS("PrintWindow there has the window print itself (WM_PRINT); the picture read back "
                             "here is the headless one");
        g_paints.clear();
        g_brush = nullptr;
        // The fixture never unregisters its class, and registering a name twice fails, so each
        // test takes a fresh one: PaintTest1, then PaintTest2.
        static std::atomic<int> counter{0};
        className_ = L"PaintTest" + std::to_wstring(++counter);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &PaintingProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = className_.c_str();
        // A fatal failure here keeps the test body from running with no class to create windows
        // from.
        ASSERT_NE(::RegisterClassExW(&windowClass), 0);
    }
    void TearDown() override
    {
        // Destroying a parent destroys its children as well. Parents are made first, so a child's
        // handle is often dead by the time the loop reaches it, hence the IsWindow check.
        for (HWND window : made_)
            if (::IsWindow(window))
                ::DestroyWindow(window);
    }

    // Needs the class that SetUp registers. For a child, x and y count from the parent's client
    // area. A failed creation puts a null in the list, which TearDown passes over.
    HWND Make(DWORD exStyle, DWORD style, int x, int y, int width, int height, HWND parent)
    {
        HWND window = ::CreateWindowExW(exStyle, className_.c_str(), L"", style, x, y, width, height, parent, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr);
        made_.push_back(window);
        return window;
    }

    // Runs until the queue is empty. WM_PAINT comes only after other messages are gone, and for as
    // long as an update region is left, so it relies on PaintingProc calling BeginPaint.
    static void Pump()
    {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
    }

    std::wstring className_;
    std::vector<HWND> made_;
};

TEST_F(PaintTest, PaintDcStartsAtTheClientAreaAndKeepsToTheUpdateRectangle)
{
    // A bare popup has no border or caption, so its client area starts at the window's corner and
    // the child's offset (30, 20) holds in the printed picture too.
    HWND top = Make(0, WS_POPUP | WS_VISIBLE, 100, 100, 200, 100, nullptr);
    HWND child = Make(0, WS_CHILD | WS_VISIBLE, 30, 20, 50, 40, top);
    Pump();  // the first paints of both, with nothing to draw
    ASSERT_EQ(g_paints.size(), 2u);
    EXPECT_EQ(g_paints[0].window, top);  // parents first
    EXPECT_EQ(g_paints[1].window, child);

    Canvas red(400, 400, kRed);
    // Set only after the first paints, which drew nothing. Any red found later must therefore come
    // from the invalidation below.
    g_brush = &red;
    g_paints.clear();
    // Right and bottom are exclusive: columns 5 to 14 and rows 6 to 15 of the child, which are
    // columns 35 to 44 and rows 26 to 35 of the top-level window.
    const RECT part{5, 6, 15, 16};
    ASSERT_TRUE(::InvalidateRect(child, &part, FALSE));
    Pump();
    ASSERT_EQ(g_paints.size(), 1u);
    EXPECT_EQ(g_paints[0].window, child);
    EXPECT_EQ(g_paints[0].rcPaint.left, 5);
    EXPECT_EQ(g_paints[0].rcPaint.top, 6);
    EXPECT_EQ(g_paints[0].rcPaint.right, 15);
    EXPECT_EQ(g_paints[0].rcPaint.bottom, 16);
    // The paint has used up the update region, so there is nothing left to report.
    RECT left{};
    EXPECT_FALSE(::GetUpdateRect(child, &left, FALSE));

    Canvas picture(200, 100, 0);
    ASSERT_TRUE(::PrintWindow(top, picture.dc, 0));
    struct Probe {
        const char* name;
        int x, y;  // in the top-level window
        bool red;
    };
    // The probes sit on both sides of the edge: 30 + 14 is the last red column, 30 + 15 the first
    // one left alone.
    const Probe probes[] = {
        {"UpdateTopLeft", 30 + 5, 20 + 6, true},     {"UpdateBottomRight", 30 + 14, 20 + 15, true},
        {"ChildCornerOutsideUpdate", 30, 20, false}, {"JustRightOfUpdate", 30 + 15, 20 + 10, false},
        {"ParentOutsideChild", 10, 10, false},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.name);
        EXPECT_EQ(picture.At(probe.x, probe.y) == kRed, probe.red) << std::hex << picture.At(probe.x, probe.y);
    }

    // The whole child, from its own corner, and PrintWindow of the child
    // alone starts at its corner.
    ASSERT_TRUE(::InvalidateRect(child, nullptr, FALSE));
    // UpdateWindow sends WM_PAINT straight to the procedure, so no Pump is needed before the
    // picture is read.
    ASSERT_TRUE(::UpdateWindow(child));
    Canvas childPicture(50, 40, 0);
    ASSERT_TRUE(::PrintWindow(child, childPicture.dc, 0));
    EXPECT_EQ(childPicture.At(0, 0), kRed);
    EXPECT_EQ(childPicture.At(49, 39), kRed);
    ASSERT_TRUE(::PrintWindow(top, picture.dc, 0));
    // The child covers columns 30 to 79 and rows 20 to 59. (29, 19) and (80, 60) are the parent's
    // pixels diagonally next to its corners.
    EXPECT_EQ(picture.At(29, 19), 0u);
    EXPECT_EQ(picture.At(30 + 49, 20 + 39), kRed);
    EXPECT_NE(picture.At(30 + 50, 20 + 40), kRed);
}

TEST_F(PaintTest, ParentInvalidationReachesTheChildrenItCovers)
{
    HWND top = Make(0, WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr);
    HWND covered = Make(0, WS_CHILD | WS_VISIBLE, 10, 10, 20, 20, top);
    HWND apart = Make(0, WS_CHILD | WS_VISIBLE, 150, 50, 20, 20, top);
    HWND hidden = Make(0, WS_CHILD, 12, 12, 20, 20, top);
    Pump();
    g_paints.clear();
    // Covers the first child whole, misses the one at (150, 50), and overlaps the one without
    // WS_VISIBLE, which must still not paint. Seen from the child at (10, 10) the area runs from
    // -10 to 40, cut to its own 0 to 20.
    const RECT area{0, 0, 50, 50};
    ::InvalidateRect(top, &area, TRUE);
    Pump();
    std::vector<HWND> painted;
    for (const PaintSeen& seen : g_paints)
        painted.push_back(seen.window);
    // Comparing the whole list checks the order and also that no other window painted.
    EXPECT_EQ(painted, (std::vector<HWND>{top, covered}));
    EXPECT_NE(apart, nullptr);
    EXPECT_NE(hidden, nullptr);
    // The child's part in its own coordinates.
    EXPECT_EQ(g_paints[1].rcPaint.right, 20);
}

TEST_F(PaintTest, LayeredWindowShowsTheBufferWithItsAlpha)
{
    // Size and place here are provisional: UpdateLayeredWindow below moves the window to (300,
    // 200) and makes it 40 by 30.
    HWND layered = Make(WS_EX_LAYERED, WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr);
    Canvas buffer(40, 30, 0x80000080);  // half-transparent blue, premultiplied
    HDC screen = ::GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    POINT position{300, 200};
    SIZE size{40, 30};
    POINT from{0, 0};
    // A constant alpha of 255 leaves the buffer's own alpha as the only one in effect.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(::UpdateLayeredWindow(layered, screen, &position, &size, buffer.dc, &from, 0, &blend, ULW_ALPHA));
    ::ReleaseDC(nullptr, screen);
    RECT rect{};
    ::GetWindowRect(layered, &rect);
    EXPECT_EQ(rect.left, 300);
    EXPECT_EQ(rect.bottom, 230);
    // Starts opaque blue to tell copying from blending: blended over it, the pixel would end with
    // alpha 0xFF, not the buffer's 0x80.
    Canvas picture(40, 30, kBlue);
    ASSERT_TRUE(::PrintWindow(layered, picture.dc, 0));
    EXPECT_EQ(picture.At(39, 29), 0x80000080u);
    // Not layered: refused.
    HWND plain = Make(0, WS_POPUP, 0, 0, 10, 10, nullptr);
    EXPECT_FALSE(::UpdateLayeredWindow(plain, nullptr, &position, &size, buffer.dc, &from, 0, &blend, ULW_ALPHA));
}

#ifndef _WIN32
// The screen as composed: a plain window covers what is below whatever alpha
// its pixels carry; a layered one lies over it with its own alpha; a hidden
// one is not there.
TEST_F(PaintTest, TheScreenComposesTheWindowsFromTheBottomUpWithTheirAlpha)
{
    Canvas red(400, 400, 0x00FF0000);  // no alpha at all: a plain window shows it anyway
    g_brush = &red;
    HWND plain = Make(0, WS_POPUP | WS_VISIBLE, 1000, 700, 20, 20, nullptr);
    HWND hidden = Make(0, WS_POPUP, 1000, 700, 20, 20, nullptr);
    HWND layered = Make(WS_EX_LAYERED, WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr);
    Canvas buffer(10, 25, 0x80000080);  // half-transparent blue, premultiplied
    // The layered window takes columns 1010 to 1019 and rows 700 to 724. It lies over the right
    // half of the plain one and reaches five rows below it, so row 710 shows it over red and row
    // 722 over the background.
    POINT position{1010, 700};
    SIZE size{10, 25};
    POINT from{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(::UpdateLayeredWindow(layered, nullptr, &position, &size, buffer.dc, &from, 0, &blend, ULW_ALPHA));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(hidden, nullptr);

    const RECT area{995, 695, 1025, 725};
    const std::vector<uint32_t> screen = winsim::ComposeScreen(area, 0x00FFFFFF);
    ASSERT_EQ(screen.size(), 30u * 30u);
    // Rows run from the top, 30 pixels each: (1005, 710) is 15 * 30 + 10 = 460.
    auto at = [&](int x, int y) { return screen[static_cast<size_t>(y - area.top) * 30 + (x - area.left)]; };
    struct Spot {
        const char* name;
        int x, y;
        uint32_t expected;
    };
    // Over white, red and green keep 255 * (1 - 0x80/255) = 0x7F, and blue gets 0x7F + 0x80 =
    // 0xFF.
    const Spot spots[] = {
        {"Background", 996, 696, 0xFFFFFFFF},
        {"Plain", 1005, 710, 0xFFFF0000},
        // Blue at half alpha over red: red * (1 - 0x80/255) + 0x80 of blue.
        {"LayeredOverPlain", 1015, 710, 0xFF7F0080},
        {"LayeredOverBackground", 1015, 722, 0xFF7F7FFF},
    };
    for (const Spot& spot : spots) {
        SCOPED_TRACE(spot.name);
        const uint32_t pixel = at(spot.x, spot.y);
        // Compared byte by byte, so that a rounding difference of one is allowed in each channel;
        // in the whole number, one step of red would count as 65536.
        for (int shift : {0, 8, 16, 24})
            EXPECT_NEAR(static_cast<int>((pixel >> shift) & 0xFF), static_cast<int>((spot.expected >> shift) & 0xFF), 1);
    }
    // Left equals right, so the area has no pixels although it is four rows high.
    EXPECT_TRUE(winsim::ComposeScreen(RECT{5, 5, 5, 9}, 0).empty());
}
#endif

// Asked while the program's static data is made, as the program's DPI
// scaler does.
const int kDpiAtStart = [] {
    HDC screen = ::GetDC(nullptr);
    // The -1 lets a missing screen DC at this early point show up as a failed check in the test
    // below.
    const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSX) : -1;
    ::ReleaseDC(nullptr, screen);
    return dpi;
}();

// Outside the PaintTest fixture, so its skip does not apply here.
TEST(ScreenDc, AnswersTheMachinesDpi)
{
    EXPECT_GT(kDpiAtStart, 0);
    HDC screen = ::GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_GT(::GetDeviceCaps(screen, LOGPIXELSX), 0);
    EXPECT_EQ(::GetDeviceCaps(screen, LOGPIXELSX), ::GetDeviceCaps(screen, LOGPIXELSY));
    EXPECT_EQ(::GetDeviceCaps(screen, LOGPIXELSX), kDpiAtStart);
    EXPECT_EQ(::ReleaseDC(nullptr, screen), 1);
}

}  // namespace
