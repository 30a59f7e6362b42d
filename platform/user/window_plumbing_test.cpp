// Subclassing, window regions, z-order and placement flags, redrawing on
// demand, the scroll bar's width and the cursor that follows the mouse. The
// same tests run against the real user32 in the Windows build; the ones
// that need windows on a screen skip under Wine without a display.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/platform_skip.h"
#include "testsupport/window_test_util.h"

namespace {

using testsupport::kLimitMs;
constexpr UINT kAsk = WM_USER + 300;
constexpr UINT kOnlySubclass = WM_USER + 301;

struct PlumbingSeen {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

std::mutex g_plumbingLock;
std::vector<PlumbingSeen> g_plumbingSeen;
// Whether a parent answers WM_SETCURSOR itself (TRUE) instead of the
// default procedure.
std::atomic<bool> g_parentTakesCursor{false};
std::atomic<HWND> g_parent{nullptr};

void NotePlumbing(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard lock(g_plumbingLock);
    g_plumbingSeen.push_back(PlumbingSeen{window, message, wParam, lParam});
}

std::vector<PlumbingSeen> TakenPlumbing(UINT message, HWND window = nullptr)
{
    std::lock_guard lock(g_plumbingLock);
    std::vector<PlumbingSeen> found;
    for (const PlumbingSeen& seen : g_plumbingSeen)
        if (seen.message == message && (window == nullptr || seen.window == window))
            found.push_back(seen);
    return found;
}

void ForgetPlumbing()
{
    std::lock_guard lock(g_plumbingLock);
    g_plumbingSeen.clear();
}

LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case kAsk:
        NotePlumbing(window, message, wParam, lParam);
        return static_cast<LRESULT>(wParam + 1000);
    case WM_PAINT: {
        NotePlumbing(window, message, wParam, lParam);
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(window, &paint);
        // Paints more than the window: only what the window shows may change.
        HBRUSH red = ::CreateSolidBrush(RGB(255, 0, 0));
        const RECT all{-100, -100, 1000, 1000};
        ::FillRect(dc, &all, red);
        ::DeleteObject(red);
        ::EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
    case WM_MOUSEMOVE:
        NotePlumbing(window, message, wParam, lParam);
        break;
    case WM_SETCURSOR:
        NotePlumbing(window, message, wParam, lParam);
        if (window == g_parent.load() && g_parentTakesCursor.load())
            return TRUE;
        break;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// The procedure put in front of PlainProc; it answers kOnlySubclass itself
// and doubles what the old procedure answers to kAsk.
WNDPROC g_previous = nullptr;

LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kOnlySubclass)
        return 7;
    const LRESULT old = ::CallWindowProcW(g_previous, window, message, wParam, lParam);
    return message == kAsk ? old * 2 : old;
}

class PlumbingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ForgetPlumbing();
        g_parentTakesCursor = false;
        g_parent = nullptr;
        static std::atomic<int> counter{0};
        const std::wstring stem = L"PlumbingTest" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                                  std::to_wstring(++counter);
        arrowClass_ = stem + L"_arrow";
        handClass_ = stem + L"_hand";
        Register(arrowClass_, ::LoadCursorW(nullptr, IDC_ARROW));
        Register(handClass_, ::LoadCursorW(nullptr, IDC_HAND));
    }

    void TearDown() override
    {
        ::ReleaseCapture();
        for (HWND window : made_)
            if (::IsWindow(window))
                ::DestroyWindow(window);
        Pump(0);
    }

    static void Register(const std::wstring& name, HCURSOR cursor)
    {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &PlainProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.hCursor = cursor;
        windowClass.lpszClassName = name.c_str();
        ASSERT_NE(::RegisterClassExW(&windowClass), 0);
    }

    HWND TopLevel(int x, int y, int width, int height)
    {
        HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, arrowClass_.c_str(), L"top", WS_POPUP | WS_VISIBLE, x, y,
                                        width, height, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        made_.push_back(window);
        return window;
    }

    HWND MessageOnly()
    {
        HWND window = ::CreateWindowExW(0, arrowClass_.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr);
        made_.push_back(window);
        return window;
    }

    HWND Child(HWND parent, int x, int y, int width, int height, bool hand = false)
    {
        return ::CreateWindowExW(0, (hand ? handClass_ : arrowClass_).c_str(), L"", WS_CHILD | WS_VISIBLE, x, y,
                                 width, height, parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    }

    static void Pump(DWORD milliseconds) { testsupport::PumpMessages(milliseconds); }

    // Moves the pointer to a screen point; true once the window under it
    // took the move.
    bool MoveTo(int x, int y, HWND expected)
    {
        INPUT input{};
        input.type = INPUT_MOUSE;
        const int width = ::GetSystemMetrics(SM_CXSCREEN);
        const int height = ::GetSystemMetrics(SM_CYSCREEN);
        input.mi.dx = static_cast<LONG>(((2 * x + 1) * 65536LL) / (2 * width));
        input.mi.dy = static_cast<LONG>(((2 * y + 1) * 65536LL) / (2 * height));
        input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
        const size_t before = TakenPlumbing(WM_MOUSEMOVE, expected).size();
        if (::SendInput(1, &input, sizeof input) != 1)
            return false;
        return testsupport::PumpUntil([&] { return TakenPlumbing(WM_MOUSEMOVE, expected).size() > before; }, kLimitMs);
    }

    static HWND At(int x, int y) { return ::WindowFromPoint(POINT{x, y}); }

    std::wstring arrowClass_;
    std::wstring handClass_;
    std::vector<HWND> made_;
};

TEST_F(PlumbingTest, SubclassProcedureSeesMessagesFirstAndChainsToTheOldOne)
{
    HWND window = MessageOnly();
    ASSERT_NE(window, nullptr);
    g_previous = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc)));
    ASSERT_EQ(g_previous, &PlainProc);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(window, GWLP_WNDPROC)), &SubclassProc);

    struct Case {
        UINT message;
        WPARAM wParam;
        LRESULT expected;
        size_t reachedOld;  // kAsk notes made by the old procedure so far
    };
    const Case cases[] = {
        {kAsk, 5, 2010, 1},          // through the old procedure, doubled
        {kOnlySubclass, 0, 7, 1},    // answered in front, the old one never sees it
        {kAsk, 0, 2000, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(::SendMessageW(window, c.message, c.wParam, 0), c.expected) << c.message;
        EXPECT_EQ(TakenPlumbing(kAsk, window).size(), c.reachedOld) << c.message;
    }

    // Putting the old procedure back ends the subclass.
    EXPECT_EQ(reinterpret_cast<WNDPROC>(
                  ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_previous))),
              &SubclassProc);
    EXPECT_EQ(::SendMessageW(window, kAsk, 5, 0), 1005);
    EXPECT_EQ(::SendMessageW(window, kOnlySubclass, 0, 0), 0);
    EXPECT_EQ(::CallWindowProcW(&PlainProc, window, kAsk, 1, 0), 1001);
}

TEST_F(PlumbingTest, RegionLimitsHitTestsUntilItIsTakenAway)
{
    SKIP_WITHOUT_SCREEN();
    HWND top = TopLevel(300, 200, 200, 150);
    HWND child = Child(top, 20, 10, 100, 80);
    ASSERT_NE(child, nullptr);
    Pump(0);
    ASSERT_EQ(At(300 + 20 + 50, 200 + 10 + 40), child);

    // Relative to the child's corner: its client (30..70, 20..60).
    ASSERT_NE(::SetWindowRgn(child, ::CreateRectRgn(30, 20, 70, 60), TRUE), 0);
    struct Case {
        int x, y;  // in the child's client area
        bool onChild;
    };
    const Case cases[] = {
        {30, 20, true},  {69, 59, true},  {50, 40, true},   // inside, both corners included
        {29, 40, false}, {70, 40, false}, {50, 19, false},  // just outside each edge
        {50, 60, false}, {5, 5, false},   {95, 75, false},  // in the rectangle, off the shape
    };
    for (const Case& c : cases) {
        const HWND expected = c.onChild ? child : top;
        EXPECT_EQ(At(300 + 20 + c.x, 200 + 10 + c.y), expected) << c.x << "," << c.y;
    }

    HRGN copy = ::CreateRectRgn(0, 0, 0, 0);
    RECT box{};
    EXPECT_EQ(::GetWindowRgn(child, copy), SIMPLEREGION);
    EXPECT_EQ(::GetRgnBox(copy, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 30);
    EXPECT_EQ(box.top, 20);
    EXPECT_EQ(box.right, 70);
    EXPECT_EQ(box.bottom, 60);

    // No region: the whole rectangle again, and nothing to copy.
    ASSERT_NE(::SetWindowRgn(child, nullptr, TRUE), 0);
    EXPECT_EQ(At(300 + 20 + 5, 200 + 10 + 5), child);
    EXPECT_EQ(::GetWindowRgn(child, copy), RGN_ERROR);
    ::DeleteObject(copy);
}

TEST_F(PlumbingTest, RegionClipsPaintingAndIsDeletedWithItsWindow)
{
    SKIP_ON_REAL_WINDOWS("reads back the stand-in's picture of the window; Windows' copy depends on the "
                         "compositor");
    HWND top = TopLevel(0, 0, 100, 100);
    HWND child = Child(top, 10, 10, 60, 60);
    HRGN region = ::CreateRectRgn(20, 20, 40, 30);
    ASSERT_NE(::SetWindowRgn(child, region, FALSE), 0);
    Pump(0);
    // The parent painted itself red all over: whiten its picture, then have
    // only the child paint (red) again.
    ::ValidateRect(top, nullptr);
    HDC dc = ::GetDC(top);
    HBRUSH white = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    const RECT all{0, 0, 100, 100};
    ::FillRect(dc, &all, white);
    ::ReleaseDC(top, dc);
    ::RedrawWindow(child, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);

    testsupport::DibCanvas canvas(100, 100);
    ASSERT_TRUE(::PrintWindow(top, canvas.dc, 0));
    auto red = [&](int x, int y) { return (canvas.At(x, y) & 0x00FFFFFFu) == 0x00FF0000u; };
    // The shape on the top window: (30..50, 30..40).
    const struct {
        int x, y;
        bool painted;
    } cases[] = {{30, 30, true}, {49, 39, true}, {40, 35, true}, {29, 35, false},
                 {50, 35, false}, {40, 29, false}, {40, 40, false}, {15, 15, false}};
    for (const auto& c : cases)
        EXPECT_EQ(red(c.x, c.y), c.painted) << c.x << "," << c.y;

    // The window owns the region: a new one replaces (and frees) it, and the
    // last one goes with the window.
    HRGN second = ::CreateRectRgn(0, 0, 5, 5);
    ASSERT_NE(::SetWindowRgn(child, second, FALSE), 0);
    RECT box{};
    EXPECT_EQ(::GetRgnBox(region, &box), RGN_ERROR);
    EXPECT_EQ(::GetRgnBox(second, &box), SIMPLEREGION);
    ::DestroyWindow(child);
    EXPECT_EQ(::GetRgnBox(second, &box), RGN_ERROR);
    // A region handle that is none is refused, and the window keeps its shape.
    EXPECT_EQ(::SetWindowRgn(top, second, FALSE), 0);
}

TEST_F(PlumbingTest, PlacementFlagsAndTheBottomOfTheZOrder)
{
    SKIP_WITHOUT_SCREEN();
    HWND top = TopLevel(400, 300, 200, 200);
    HWND first = Child(top, 0, 0, 100, 100);
    HWND second = Child(top, 50, 50, 100, 100);
    ASSERT_NE(second, nullptr);
    Pump(0);
    // The first child made lies on top where they overlap.
    ASSERT_EQ(At(400 + 75, 300 + 75), first);

    struct Case {
        const char* what;
        HWND window;
        HWND insertAfter;
        int x, y, width, height;
        UINT flags;
        RECT expected;  // on the screen
        HWND atOverlap;
    };
    const Case cases[] = {
        {"to the bottom, nothing else", first, HWND_BOTTOM, 99, 99, 9, 9,
         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE, {400, 300, 500, 400}, second},
        {"no z-order: moved only", second, HWND_BOTTOM, 60, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER,
         {460, 350, 560, 450}, second},
        {"to the top, sized only", first, HWND_TOP, 0, 0, 120, 110, SWP_NOMOVE, {400, 300, 520, 410}, first},
        {"to the bottom again, moved and sized", first, HWND_BOTTOM, 10, 10, 90, 90, 0, {410, 310, 500, 400},
         second},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(::SetWindowPos(c.window, c.insertAfter, c.x, c.y, c.width, c.height, c.flags)) << c.what;
        RECT rect{};
        ::GetWindowRect(c.window, &rect);
        EXPECT_EQ(rect.left, c.expected.left) << c.what;
        EXPECT_EQ(rect.top, c.expected.top) << c.what;
        EXPECT_EQ(rect.right, c.expected.right) << c.what;
        EXPECT_EQ(rect.bottom, c.expected.bottom) << c.what;
        EXPECT_EQ(At(400 + 470 - 400, 300 + 360 - 300), c.atOverlap) << c.what;
    }

    ASSERT_TRUE(::SetWindowPos(second, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW));
    EXPECT_FALSE(::IsWindowVisible(second));
    ASSERT_TRUE(::SetWindowPos(second, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW));
    EXPECT_TRUE(::IsWindowVisible(second));
}

TEST_F(PlumbingTest, RedrawWindowMarksErasesAndPaintsAtOnce)
{
    SKIP_WITHOUT_SCREEN();
    HWND top = TopLevel(100, 100, 200, 100);
    HWND child = Child(top, 10, 10, 50, 50);
    ASSERT_NE(child, nullptr);
    ::UpdateWindow(top);
    Pump(0);

    struct Case {
        const char* what;
        UINT flags;
        bool pendingAfter;  // the window still waits to be painted
        size_t paintsNow;   // WM_PAINTs of the top window during the call
        size_t childPaintsNow;
        bool erased;
    };
    const Case cases[] = {
        {"mark only", RDW_INVALIDATE, true, 0, 0, false},
        {"mark and paint", RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN, false, 1, 1, false},
        {"mark, erase, paint", RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN, false, 1, 1, true},
    };
    for (const Case& c : cases) {
        RECT pending{};
        ::ValidateRect(top, nullptr);
        ::ValidateRect(child, nullptr);
        ForgetPlumbing();
        ASSERT_TRUE(::RedrawWindow(top, nullptr, nullptr, c.flags)) << c.what;
        EXPECT_EQ(::GetUpdateRect(top, &pending, FALSE) != FALSE, c.pendingAfter) << c.what;
        EXPECT_EQ(TakenPlumbing(WM_PAINT, top).size(), c.paintsNow) << c.what;
        EXPECT_EQ(TakenPlumbing(WM_PAINT, child).size(), c.childPaintsNow) << c.what;
        EXPECT_EQ(!TakenPlumbing(WM_ERASEBKGND, top).empty(), c.erased) << c.what;
    }

    // A rectangle marks that much; validating takes it away again.
    ::ValidateRect(top, nullptr);
    const RECT part{120, 20, 150, 40};
    ASSERT_TRUE(::RedrawWindow(top, &part, nullptr, RDW_INVALIDATE));
    RECT pending{};
    ASSERT_TRUE(::GetUpdateRect(top, &pending, FALSE));
    EXPECT_EQ(pending.left, 120);
    EXPECT_EQ(pending.bottom, 40);
    ASSERT_TRUE(::RedrawWindow(top, nullptr, nullptr, RDW_VALIDATE));
    EXPECT_FALSE(::GetUpdateRect(top, &pending, FALSE));
}

TEST_F(PlumbingTest, ScrollBarWidthAndSystemCursors)
{
    // Not DPI-aware (the test never asks to be): the 96-DPI width.
    EXPECT_EQ(::GetSystemMetrics(SM_CXVSCROLL), 17);

    const HCURSOR arrow = ::LoadCursorW(nullptr, IDC_ARROW);
    const HCURSOR hand = ::LoadCursorW(nullptr, IDC_HAND);
    ASSERT_NE(arrow, nullptr);
    ASSERT_NE(hand, nullptr);
    EXPECT_NE(arrow, hand);
    EXPECT_EQ(::LoadCursorW(nullptr, IDC_HAND), hand);  // shared: the same handle each time

    // Each SetCursor hands back the one before it.
    const HCURSOR before = ::SetCursor(hand);
    const struct {
        HCURSOR set;
        HCURSOR previous;
    } steps[] = {{arrow, hand}, {arrow, arrow}, {hand, arrow}, {before, hand}};
    for (const auto& step : steps) {
        EXPECT_EQ(::SetCursor(step.set), step.previous);
        EXPECT_EQ(::GetCursor(), step.set);
    }
}

TEST_F(PlumbingTest, MouseMovesAskTheParentFirstThenSetTheClassCursor)
{
    SKIP_WITHOUT_SCREEN();
    HWND top = TopLevel(500, 400, 200, 120);
    HWND link = Child(top, 100, 20, 60, 40, true);
    ASSERT_NE(link, nullptr);
    g_parent = top;
    ::SetForegroundWindow(top);
    Pump(0);
    const HCURSOR arrow = ::LoadCursorW(nullptr, IDC_ARROW);
    const HCURSOR hand = ::LoadCursorW(nullptr, IDC_HAND);

    struct Case {
        const char* what;
        int x, y;  // in the top window
        HWND under;
        bool parentTakes;
        HCURSOR shown;
    };
    const Case cases[] = {
        {"over the parent", 10, 10, top, false, arrow},
        {"over the child", 110, 30, link, false, hand},
        {"back over the parent", 20, 100, top, false, arrow},
        {"over the child, the parent answering", 120, 40, link, true, arrow},
    };
    for (const Case& c : cases) {
        g_parentTakesCursor = c.parentTakes;
        ForgetPlumbing();
        ASSERT_TRUE(MoveTo(500 + c.x, 400 + c.y, c.under)) << c.what;
        // WM_SETCURSOR comes before the move it belongs to.
        const auto own = TakenPlumbing(WM_SETCURSOR, c.under);
        ASSERT_FALSE(own.empty()) << c.what;
        EXPECT_EQ(reinterpret_cast<HWND>(own.back().wParam), c.under) << c.what;
        EXPECT_EQ(LOWORD(own.back().lParam), HTCLIENT) << c.what;
        EXPECT_EQ(HIWORD(own.back().lParam), WM_MOUSEMOVE) << c.what;
        if (c.under == link) {
            // The default procedure passed it up, naming the child.
            const auto asked = TakenPlumbing(WM_SETCURSOR, top);
            ASSERT_FALSE(asked.empty()) << c.what;
            EXPECT_EQ(reinterpret_cast<HWND>(asked.back().wParam), link) << c.what;
        }
        EXPECT_EQ(::GetCursor(), c.shown) << c.what;
    }

    // While a window holds the capture nothing asks for a cursor.
    ::SetCapture(top);
    ForgetPlumbing();
    ASSERT_TRUE(MoveTo(500 + 115, 400 + 35, top));
    EXPECT_TRUE(TakenPlumbing(WM_SETCURSOR).empty());
    ::ReleaseCapture();
}

}  // namespace
