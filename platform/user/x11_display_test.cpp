// The X11 back end on a real display (ctest runs this program under
// xvfb-run with WINSIM_DISPLAY_BACKEND=x11): the X window shows the picture
// the headless back end draws, and X's pointer becomes the window's input.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/machine_fixture.h"
#include "winsim/display_control.h"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

constexpr int kLeft = 120;
constexpr int kTop = 90;
constexpr int kWidth = 64;
constexpr int kHeight = 48;

std::vector<MSG> g_clicks;

// Paints a picture with a corner of its own in each quadrant, so that a
// shifted or mirrored copy shows.
LRESULT CALLBACK PictureProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_LBUTTONDOWN)
        g_clicks.push_back(MSG{window, message, wParam, lParam, 0, {0, 0}});
    if (message != WM_PAINT)
        return ::DefWindowProcW(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(window, &paint);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kWidth;
    info.bmiHeader.biHeight = -kHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC memory = ::CreateCompatibleDC(nullptr);
    uint32_t* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    HGDIOBJ previous = ::SelectObject(memory, bitmap);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            bits[y * kWidth + x] = 0xFF000000u | (x < kWidth / 2 ? 0xC00000u : 0x0000C0u) |
                                   (y < kHeight / 2 ? 0x00A000u : 0) | static_cast<uint32_t>(x + y);
    ::BitBlt(dc, 0, 0, kWidth, kHeight, memory, 0, 0, SRCCOPY);
    ::SelectObject(memory, previous);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::EndPaint(window, &paint);
    return 0;
}

class X11DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        const char* backend = std::getenv("WINSIM_DISPLAY_BACKEND");
        if (display == nullptr || *display == '\0' || backend == nullptr || std::string(backend) != "x11")
            GTEST_SKIP() << "needs an X display and WINSIM_DISPLAY_BACKEND=x11 (ctest runs it under xvfb-run)";
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(x_, nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &PictureProc;
        windowClass.lpszClassName = L"X11DisplayTest";
        ::RegisterClassExW(&windowClass);
        window_ = ::CreateWindowExW(0, L"X11DisplayTest", L"", WS_POPUP | WS_VISIBLE, kLeft, kTop, kWidth, kHeight,
                                    nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        Pump(200);
    }
    void TearDown() override
    {
        if (window_ != nullptr)
            ::DestroyWindow(window_);
        if (x_ != nullptr)
            XCloseDisplay(x_);
    }

    static void Pump(int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        MSG msg;
        while (std::chrono::steady_clock::now() < end) {
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                ::DispatchMessageW(&msg);
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }

    Display* x_ = nullptr;
    HWND window_ = nullptr;
};

TEST_F(X11DisplayTest, ScreenShowsTheHeadlessPicture)
{
    // The headless picture.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kWidth;
    info.bmiHeader.biHeight = -kHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC memory = ::CreateCompatibleDC(nullptr);
    uint32_t* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    HGDIOBJ previous = ::SelectObject(memory, bitmap);
    ASSERT_TRUE(::PrintWindow(window_, memory, 0));
    ::GdiFlush();

    // What the X server shows there, read from the root window.
    XImage* screen = XGetImage(x_, DefaultRootWindow(x_), kLeft, kTop, kWidth, kHeight, AllPlanes, ZPixmap);
    ASSERT_NE(screen, nullptr);
    int differing = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if ((XGetPixel(screen, x, y) & 0xFFFFFF) != (bits[y * kWidth + x] & 0xFFFFFF))
                ++differing;
    EXPECT_EQ(differing, 0);
    // Not a blank screen that happens to agree with a blank picture.
    EXPECT_EQ(bits[0] & 0xFFFFFF, 0xC0A000u);
    XDestroyImage(screen);
    ::SelectObject(memory, previous);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
}

// A window that paints again stays where it is in the stack: one shown
// over it later (a dialog over a page whose progress keeps drawing) stays
// on top.
TEST_F(X11DisplayTest, AWindowPaintingAgainStaysUnderOneShownLater)
{
    HWND over = ::CreateWindowExW(0, L"X11DisplayTest", L"", WS_POPUP | WS_VISIBLE, kLeft + kWidth / 2, kTop,
                                  kWidth, kHeight, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(over, nullptr);
    Pump(200);
    ::InvalidateRect(window_, nullptr, TRUE);
    ::UpdateWindow(window_);
    Pump(200);
    // The screen point 2 pixels into the later window: its own top left
    // quadrant's colour, not the earlier window's top right one.
    XImage* screen = XGetImage(x_, DefaultRootWindow(x_), kLeft + kWidth / 2 + 2, kTop + 2, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(XGetPixel(screen, 0, 0) & 0xFFFFFF, 0xC0A000u | 4u);
    XDestroyImage(screen);
    ::DestroyWindow(over);
}

constexpr COLORREF kPanelColour = RGB(0x30, 0x60, 0x90);
constexpr int kBoxLeft = 8;
constexpr int kBoxTop = 10;
constexpr int kBoxWidth = 40;
constexpr int kBoxHeight = 20;
HWND g_box = nullptr;

// A panel as a dialog of the widget library paints one: it places its edit
// box (and has it drawn at once) while it paints, then fills its whole
// client area with its background, as WS_CLIPCHILDREN lets it.
LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_PAINT)
        return ::DefWindowProcW(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(window, &paint);
    if (g_box != nullptr) {
        ::SetWindowPos(g_box, HWND_BOTTOM, kBoxLeft, kBoxTop, kBoxWidth, kBoxHeight, 0);
        ::RedrawWindow(g_box, nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
    }
    RECT client;
    ::GetClientRect(window, &client);
    HBRUSH brush = ::CreateSolidBrush(kPanelColour);
    ::FillRect(dc, &client, brush);
    ::DeleteObject(brush);
    ::EndPaint(window, &paint);
    return 0;
}

// The screen's pixel at a point, as 0xRRGGBB.
uint32_t ScreenPixel(Display* x, int left, int top)
{
    XImage* screen = XGetImage(x, DefaultRootWindow(x), left, top, 1, 1, AllPlanes, ZPixmap);
    if (screen == nullptr)
        return 0xFFFFFFFFu;
    const auto pixel = static_cast<uint32_t>(XGetPixel(screen, 0, 0) & 0xFFFFFF);
    XDestroyImage(screen);
    return pixel;
}

// An edit box stays on the screen when the panel it is on redraws: the
// panel's paint leaves its shown children alone, though it drew one of them
// before filling its background.
TEST_F(X11DisplayTest, AnEditBoxStaysShownWhenThePanelItIsOnRedraws)
{
    WNDCLASSEXW panelClass{};
    panelClass.cbSize = sizeof panelClass;
    panelClass.lpfnWndProc = &PanelProc;
    panelClass.lpszClassName = L"X11DisplayPanel";
    ::RegisterClassExW(&panelClass);
    constexpr int kPanelLeft = 300;
    constexpr int kPanelTop = 200;
    HWND panel = ::CreateWindowExW(0, L"X11DisplayPanel", L"", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, kPanelLeft,
                                   kPanelTop, 100, 60, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(panel, nullptr);
    g_box = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, kBoxLeft, kBoxTop, kBoxWidth, kBoxHeight, panel,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(g_box, nullptr);
    Pump(200);
    const int boxX = kPanelLeft + kBoxLeft + kBoxWidth / 2;
    const int boxY = kPanelTop + kBoxTop + kBoxHeight / 2;
    const uint32_t field = ScreenPixel(x_, boxX, boxY);
    // The box's own field, and the panel round it.
    EXPECT_NE(field, static_cast<uint32_t>(0x306090));
    EXPECT_EQ(ScreenPixel(x_, kPanelLeft + 2, kPanelTop + 2), 0x306090u);

    // Redrawn as the wizard redraws a page: everything invalid, painted at once.
    for (int redraw = 0; redraw < 2; ++redraw) {
        ::InvalidateRect(panel, nullptr, TRUE);
        ::UpdateWindow(panel);
        Pump(100);
        EXPECT_EQ(ScreenPixel(x_, boxX, boxY), field) << "redraw " << redraw;
        EXPECT_EQ(ScreenPixel(x_, kPanelLeft + 2, kPanelTop + 2), 0x306090u) << "redraw " << redraw;
    }
    ::DestroyWindow(panel);
    g_box = nullptr;
}

TEST_F(X11DisplayTest, PointerOnTheScreenClicksTheWindow)
{
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x_, &event, &error, &major, &minor))
        GTEST_SKIP() << "the X server has no XTEST extension";
    g_clicks.clear();
    XTestFakeMotionEvent(x_, -1, kLeft + 10, kTop + 12, CurrentTime);
    XTestFakeButtonEvent(x_, 1, True, CurrentTime);
    XTestFakeButtonEvent(x_, 1, False, CurrentTime);
    XSync(x_, False);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g_clicks.empty() && std::chrono::steady_clock::now() < end)
        Pump(20);
    ASSERT_EQ(g_clicks.size(), 1u);
    EXPECT_EQ(g_clicks[0].hwnd, window_);
    EXPECT_EQ(LOWORD(g_clicks[0].lParam), 10);
    EXPECT_EQ(HIWORD(g_clicks[0].lParam), 12);
}

// The screen the stand-in answers for is the X display's (its root window),
// unless the machine fixes a size (WINDOW_DISPLAY_TEST_SCREEN then names it):
// the desktop's rectangle, the metrics, GDI's resolution and the pointer's
// bounds all agree with it.
TEST(X11Screen, TheScreenIsTheXDisplaysRootWindow)
{
    const char* backend = std::getenv("WINSIM_DISPLAY_BACKEND");
    if (backend == nullptr || std::string(backend) != "x11")
        GTEST_SKIP() << "needs an X display and WINSIM_DISPLAY_BACKEND=x11 (ctest runs it under xvfb-run)";
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    int width = DisplayWidth(x, DefaultScreen(x));
    int height = DisplayHeight(x, DefaultScreen(x));
    XWindowAttributes root{};
    ASSERT_NE(XGetWindowAttributes(x, DefaultRootWindow(x), &root), 0);
    EXPECT_EQ(root.width, width);
    EXPECT_EQ(root.height, height);
    XCloseDisplay(x);
    if (const char* fixed = std::getenv("WINDOW_DISPLAY_TEST_SCREEN"))
        ASSERT_EQ(std::sscanf(fixed, "%dx%d", &width, &height), 2) << fixed;

    EXPECT_EQ(::GetSystemMetrics(SM_CXSCREEN), width);
    EXPECT_EQ(::GetSystemMetrics(SM_CYSCREEN), height);
    RECT desktop{};
    ASSERT_TRUE(::GetWindowRect(::GetDesktopWindow(), &desktop));
    EXPECT_EQ(desktop.left, 0);
    EXPECT_EQ(desktop.top, 0);
    EXPECT_EQ(desktop.right, width);
    EXPECT_EQ(desktop.bottom, height);
    HDC screen = ::GetDC(nullptr);
    EXPECT_EQ(::GetDeviceCaps(screen, HORZRES), width);
    EXPECT_EQ(::GetDeviceCaps(screen, VERTRES), height);
    ::ReleaseDC(nullptr, screen);
    // The pointer stays on the screen: its last pixel is the corner's.
    POINT saved{};
    ::GetCursorPos(&saved);
    ASSERT_TRUE(::SetCursorPos(width + 500, height + 500));
    POINT corner{};
    ::GetCursorPos(&corner);
    EXPECT_EQ(corner.x, width - 1);
    EXPECT_EQ(corner.y, height - 1);
    ::SetCursorPos(saved.x, saved.y);
}

// The profile decides the size only when it fixes one: a machine that sets
// its DPI alone (as the drawing tests do) keeps the display's screen, and a
// fixed size wins over the display. A process takes its screen once, so each
// case runs in a child started after the profile is written.
class X11ScreenProfile : public testsupport::MachineTest {};

TEST_F(X11ScreenProfile, OnlyAFixedSizeWinsOverTheDisplay)
{
    const char* backend = std::getenv("WINSIM_DISPLAY_BACKEND");
    if (backend == nullptr || std::string(backend) != "x11")
        GTEST_SKIP() << "needs an X display and WINSIM_DISPLAY_BACKEND=x11 (ctest runs it under xvfb-run)";
    struct Case {
        const char* name;
        int width;
        int height;
        const char* expected;  // null: the X display's
    };
    const Case cases[] = {
        {"only the DPI", 0, 0, nullptr},
        {"a fixed size", 1000, 700, "1000x700"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::WriteMachineDisplay(winsim::MachineDisplay{120, 120, c.width, c.height});
        testsupport::EnvironmentList environment;
        if (c.expected != nullptr)
            environment.emplace_back("WINDOW_DISPLAY_TEST_SCREEN", c.expected);
        testsupport::ChildProcess child("X11Screen.TheScreenIsTheXDisplaysRootWindow", environment);
        ASSERT_TRUE(child.Started()) << child.StartError();
        EXPECT_EQ(child.Wait(), 0);
    }
}

}  // namespace
