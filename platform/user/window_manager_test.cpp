// Showing, placing, focus, the dialog manager's keys, capture, input and
// timers. The same tests run against the real user32 in the Windows build;
// the ones that feed input through SendInput need a display there.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/platform_skip.h"
#include "testsupport/window_test_util.h"
#ifndef _WIN32
#include "winsim/thread_control.h"
#endif

namespace {

using testsupport::kLimitMs;

// One recorded message, with the thread its window procedure ran on, so that a test can check
// delivery as well as content.
struct Seen {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD thread;
};

// Held while g_seen is written or copied, because window procedures also run on a worker thread in
// the timer test.
std::mutex g_lock;
std::vector<Seen> g_seen;
// What the windows answer to WM_GETDLGCODE (0: the default procedure's).
std::atomic<LRESULT> g_dialogCode{0};

// The filter in front of the record. A message missing from this list is never stored, so Taken
// returns an empty list for it however often it arrives; a test that looks for a new message has
// to add it here.
bool Watched(UINT message)
{
    switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_SHOWWINDOW:
    case WM_ENABLE:
    case WM_CAPTURECHANGED:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_COMMAND:
    case WM_TIMER:
    case WM_SIZE:
    case WM_MOVE:
        return true;
    default:
        return false;
    }
}

// Records first and then lets the default procedure act, so messages that DefWindowProcW sends in
// turn are listed after the one that caused them. The handle is kept as a plain value and may name
// a window that is destroyed by the time a test reads it.
LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (Watched(message)) {
        // The lock ends with this block. DefWindowProcW below can send further messages to this
        // same procedure on the same thread, and a std::mutex still held then would be locked
        // twice.
        std::lock_guard lock(g_lock);
        g_seen.push_back(Seen{window, message, wParam, lParam, ::GetCurrentThreadId()});
    }
    // The answer is the same for all windows of the class, the dialog as well as its children, and
    // holds until a test stores another or SetUp puts back 0.
    if (message == WM_GETDLGCODE && g_dialogCode.load() != 0)
        return g_dialogCode.load();
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// Returns a copy of the matching entries in order of arrival and leaves the record as it is.
// Callers can therefore compare counts before and after an action, and can keep the result while
// more messages come in.
std::vector<Seen> Taken(UINT message)
{
    std::lock_guard lock(g_lock);
    std::vector<Seen> found;
    for (const Seen& seen : g_seen)
        if (seen.message == message)
            found.push_back(seen);
    return found;
}

// Clears what has been recorded, not what is still queued. A test that must not see earlier posted
// messages calls Pump(0) first, so that they are recorded and then dropped.
void Forget()
{
    std::lock_guard lock(g_lock);
    g_seen.clear();
}

// Gives each test its own window class using RecordingProc, and destroys the test's top-level
// windows afterwards. The message record is global, so it is emptied in SetUp rather than being
// part of the fixture.
class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Forget();
        g_dialogCode = 0;
        // Nothing here unregisters the class, and registering a name twice in one process fails,
        // so a counter that outlives the fixture makes each name new: the third test in process
        // 1234 gets WindowManagerTest1234_3.
        static std::atomic<int> counter{0};
        className_ = L"WindowManagerTest" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                     std::to_wstring(++counter);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &RecordingProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = className_.c_str();
        ASSERT_NE(::RegisterClassExW(&windowClass), 0);
    }

    // Capture goes first, so that no window holds it while being destroyed. The IsWindow check
    // passes over null handles and windows a test has destroyed itself. The last Pump empties this
    // thread's queue, which the next test shares.
    void TearDown() override
    {
        ::ReleaseCapture();
        for (HWND window : made_)
            if (::IsWindow(window))
                ::DestroyWindow(window);
        Pump(0);
    }

    // The default style has no border or caption, so client and window coordinates have the same
    // origin; the coordinate tests add up positions on that basis. The handle is stored for
    // TearDown even when creation failed, and the caller has to check for null.
    HWND TopLevel(int x, int y, int width, int height, DWORD style = WS_POPUP | WS_VISIBLE)
    {
        HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, className_.c_str(), L"top", style, x, y, width, height,
                                        nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        made_.push_back(window);
        return window;
    }

    // For a WS_CHILD window the menu argument of CreateWindowExW carries the child's id, hence the
    // cast. Children are not put in made_, since destroying the parent destroys them too.
    HWND Child(HWND parent, int id, int x, int y, int width, int height, DWORD style = WS_CHILD | WS_VISIBLE)
    {
        return ::CreateWindowExW(0, className_.c_str(), L"", style, x, y, width, height, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr),
                                 nullptr);
    }

    // Dispatches what is queued for up to `milliseconds` (optionally through
    // the dialog manager of `dialog`).
    static void Pump(DWORD milliseconds, HWND dialog = nullptr)
    {
        // The loop body runs before the time is tested, so Pump(0) still empties the queue once
        // and returns without waiting.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        MSG msg;
        do {
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                // A message the dialog manager has handled is finished, and may already have been
                // dispatched by it. Dispatching it again would deliver the key twice.
                if (dialog != nullptr && ::IsDialogMessageW(dialog, &msg))
                    continue;
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            // With no handles to wait for, this sleeps until something arrives or 5 ms pass. It
            // keeps the loop from spinning and still lets the end time be noticed soon.
            if (milliseconds > 0)
                ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        } while (std::chrono::steady_clock::now() < end);
    }

    // Pumps until `done` holds or the limit passes.
    template <class Done>
    static bool PumpUntil(Done done, HWND dialog = nullptr)
    {
        // The condition is tested before each round, so one that already holds returns true
        // without touching the queue. Otherwise it is looked at again about every 10 ms, and false
        // means that kLimitMs ran out.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            Pump(10, dialog);
        }
        return true;
    }

    // Builds one event that moves the pointer to a pixel of the primary screen and applies the
    // given button flags there.
    static INPUT MouseAt(int x, int y, DWORD flags)
    {
        INPUT input{};
        input.type = INPUT_MOUSE;
        const int width = ::GetSystemMetrics(SM_CXSCREEN);
        const int height = ::GetSystemMetrics(SM_CYSCREEN);
        // The middle of the pixel in the 0..65535 scale, so that rounding
        // either way lands on it.
        input.mi.dx = static_cast<LONG>(((2 * x + 1) * 65536LL) / (2 * width));
        // On a screen 1920 wide, x = 315 gives 631 * 65536 / 3840 = 10769, and 10769 * 1920 /
        // 65536 = 315.498, which is inside pixel 315. The LL factor keeps the product from
        // overflowing an int once 2 * x + 1 reaches 32768.
        input.mi.dy = static_cast<LONG>(((2 * y + 1) * 65536LL) / (2 * height));
        // Move and button travel in the same event, so the button acts at the new position and not
        // where the pointer was before.
        input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
        return input;
    }

    // One half of a keystroke. A press needs its matching release in the same test, or the key
    // counts as held for the input that follows.
    static INPUT Key(WORD key, bool up)
    {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        return input;
    }

    static void Send(std::vector<INPUT> inputs)
    {
        // SendInput returns how many events it inserted, and a batch goes in without other input
        // between its events. A failed assertion leaves only this helper; the calling test runs on
        // and then fails where it waits for the messages.
        ASSERT_EQ(::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
    }

    // A click at a screen point; true once the button's release arrived.
    bool Click(int x, int y)
    {
        // Counting the earlier releases first means that an old click in the record cannot satisfy
        // the wait. Because the press is queued ahead of the release, it has been recorded too
        // when this returns true.
        const size_t before = Taken(WM_LBUTTONUP).size();
        Send({MouseAt(x, y, MOUSEEVENTF_LEFTDOWN), MouseAt(x, y, MOUSEEVENTF_LEFTUP)});
        return PumpUntil([&] { return Taken(WM_LBUTTONUP).size() > before; });
    }

    std::wstring className_;
    // Top-level windows for TearDown to destroy, in creation order. Entries can be null or already
    // destroyed.
    std::vector<HWND> made_;
};

TEST_F(WindowManagerTest, RectanglesAndPointsFollowTheParents)
{
    HWND top = TopLevel(100, 50, 400, 300);
    HWND child = Child(top, 1, 10, 20, 200, 100);
    HWND grandChild = Child(child, 2, 5, 6, 50, 40);
    ASSERT_NE(grandChild, nullptr);

    RECT rect{};
    ASSERT_TRUE(::GetClientRect(top, &rect));
    // A WS_POPUP without border: the client area is the whole window.
    EXPECT_EQ(rect.right, 400);
    EXPECT_EQ(rect.bottom, 300);
    // Each level adds its offset: left is 100 + 10 + 5 = 115 and top is 50 + 20 + 6 = 76. The size
    // of 50 by 40 then gives 165 and 116, the right and bottom edges being exclusive.
    ASSERT_TRUE(::GetWindowRect(grandChild, &rect));
    EXPECT_EQ(rect.left, 115);
    EXPECT_EQ(rect.top, 76);
    EXPECT_EQ(rect.right, 165);
    EXPECT_EQ(rect.bottom, 116);

    POINT point{1, 2};
    ASSERT_TRUE(::ClientToScreen(grandChild, &point));
    EXPECT_EQ(point.x, 116);
    EXPECT_EQ(point.y, 78);
    // The point is now (116, 78) on the screen and the child starts at (110, 70), which leaves (6,
    // 8).
    ASSERT_TRUE(::ScreenToClient(child, &point));
    EXPECT_EQ(point.x, 6);
    EXPECT_EQ(point.y, 8);
    POINT points[2] = {{0, 0}, {3, 4}};
    // The return value packs the shift that was added to the points, x in the low word and y in
    // the high word: 10 + 5 = 15 and 20 + 6 = 26. The words are signed, hence the casts to short.
    // The shift turns (3, 4) into (18, 30).
    const int offset = ::MapWindowPoints(grandChild, top, points, 2);
    EXPECT_EQ(static_cast<short>(LOWORD(offset)), 15);
    EXPECT_EQ(static_cast<short>(HIWORD(offset)), 26);
    EXPECT_EQ(points[1].x, 18);
    EXPECT_EQ(points[1].y, 30);

    // Moving the child carries the grandchild along: 100 + 30 + 5 = 135 and 50 + 40 + 6 = 96. Only
    // the child changes size, so the last WM_SIZE is the child's; it is sent during the call, and
    // no pumping is needed before reading it.
    ASSERT_TRUE(::MoveWindow(child, 30, 40, 100, 90, TRUE));
    ASSERT_TRUE(::GetWindowRect(grandChild, &rect));
    EXPECT_EQ(rect.left, 135);
    EXPECT_EQ(rect.top, 96);
    const auto sizes = Taken(WM_SIZE);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back().window, child);
    EXPECT_EQ(LOWORD(sizes.back().lParam), 100);
    EXPECT_EQ(HIWORD(sizes.back().lParam), 90);
}

TEST_F(WindowManagerTest, TheDesktopWindowIsTheScreenAndNoTopLevelWindowsParent)
{
    HWND desktop = ::GetDesktopWindow();
    ASSERT_NE(desktop, nullptr);
    EXPECT_TRUE(::IsWindow(desktop));
    const RECT screen{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    RECT window{};
    RECT client{};
    ASSERT_TRUE(::GetWindowRect(desktop, &window));
    ASSERT_TRUE(::GetClientRect(desktop, &client));
    // The desktop has no frame, so its window and client rectangles must both equal the screen.
    for (const RECT& rect : {window, client}) {
        EXPECT_EQ(rect.left, screen.left);
        EXPECT_EQ(rect.top, screen.top);
        EXPECT_EQ(rect.right, screen.right);
        EXPECT_EQ(rect.bottom, screen.bottom);
    }
    HWND top = TopLevel(10, 10, 50, 40);
    ASSERT_NE(top, nullptr);
    EXPECT_NE(top, desktop);
    // GetParent reports null for a top-level window without an owner, not the desktop's handle.
    EXPECT_EQ(::GetParent(top), nullptr);
}

TEST_F(WindowManagerTest, PointLookupsSkipHiddenAndDisabledWindows)
{
    HWND top = TopLevel(300, 300, 200, 200);
    HWND visible = Child(top, 1, 0, 0, 100, 100);
    HWND hidden = Child(top, 2, 100, 0, 100, 100, WS_CHILD);
    HWND disabled = Child(top, 3, 0, 100, 100, 100, WS_CHILD | WS_VISIBLE | WS_DISABLED);
    HWND inner = Child(visible, 4, 10, 10, 20, 20);

    // The two lookups differ on purpose. WindowFromPoint goes down to the deepest window and
    // passes over hidden and disabled ones, while ChildWindowFromPoint looks at immediate children
    // only and returns hidden and disabled ones as well. A null fromPoint means merely "not top",
    // since other windows may lie there.
    struct Case {
        const char* name;
        POINT screen;
        HWND fromPoint;   // WindowFromPoint
        HWND childOfTop;  // ChildWindowFromPoint(top, client point)
    };
    // The parent starts at (300, 300), so screen point (450, 320) is client point (150, 20),
    // inside the hidden child. The parent covers x from 300 to 499, which puts 500 just outside
    // it.
    const Case cases[] = {
        {"DeepestChild", {315, 315}, inner, visible},
        {"ChildBesideItsChild", {350, 350}, visible, visible},
        {"HiddenChildLeavesTheParent", {350 + 100, 320}, top, hidden},
        {"DisabledChildLeavesTheParent", {320, 450}, top, disabled},
        {"RightEdgeIsOutside", {500, 320}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fromPoint != nullptr)
            EXPECT_EQ(::WindowFromPoint(c.screen), c.fromPoint);
        else
            EXPECT_NE(::WindowFromPoint(c.screen), top);
        POINT client = c.screen;
        ::ScreenToClient(top, &client);
        EXPECT_EQ(::ChildWindowFromPoint(top, client), c.childOfTop);
    }
}

// A layered window shows nothing and takes no mouse until its first picture,
// so the test gives each one an opaque picture of its size.
void GiveOpaquePicture(HWND window, int width, int height)
{
    testsupport::DibCanvas picture(width, height, 0xFF204060);
    HDC screen = ::GetDC(nullptr);
    POINT from{0, 0};
    SIZE size{width, height};
    // A constant alpha of 255 leaves the opacity to the alpha in the picture's own pixels.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // The destination position is null, so the window stays where it was created and takes only
    // the size and the picture.
    EXPECT_TRUE(::UpdateLayeredWindow(window, screen, nullptr, &size, picture.dc, &from, 0, &blend, ULW_ALPHA));
    ::ReleaseDC(nullptr, screen);
}

// A drop shadow lies over the window it shades: layered and transparent, it
// lets the pointer through even while disabled; layered alone, it does not.
TEST_F(WindowManagerTest, LayeredTransparentWindowsAreLookedThrough)
{
    // This window covers 400 to 599 across and 300 to 499 down. The ones laid over it start at
    // (390, 290) and are 220 wide and high, so they stick out by 10 on each side; (395, 295) lies
    // in that margin.
    HWND below = TopLevel(400, 300, 200, 200);
    struct Case {
        const char* name;
        DWORD exStyle;
        DWORD style;
        bool lookedThrough;
    };
    const Case cases[] = {
        {"LayeredTransparent", WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW, WS_POPUP | WS_VISIBLE, true},
        {"DisabledLayeredTransparent", WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW,
         WS_POPUP | WS_VISIBLE | WS_DISABLED, true},
        {"LayeredOnly", WS_EX_LAYERED | WS_EX_TOOLWINDOW, WS_POPUP | WS_VISIBLE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND over = ::CreateWindowExW(c.exStyle, className_.c_str(), L"", c.style, 390, 290, 220, 220, nullptr,
                                      nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(over, nullptr);
        made_.push_back(over);
        GiveOpaquePicture(over, 220, 220);
        // Masked with the requested bits, because the system may add extended styles of its own.
        EXPECT_EQ(::GetWindowLongW(over, GWL_EXSTYLE) & c.exStyle, static_cast<LONG>(c.exStyle));
        // Over both windows, and over the shadow's margin alone.
        EXPECT_EQ(::WindowFromPoint(POINT{500, 400}), c.lookedThrough ? below : over);
        // What lies below the margin is not under the test's control, so only the shadow itself is
        // ruled out.
        if (c.lookedThrough)
            EXPECT_NE(::WindowFromPoint(POINT{395, 295}), over);
        else
            EXPECT_EQ(::WindowFromPoint(POINT{395, 295}), over);
        ::DestroyWindow(over);
    }
    // The active window is the foreground window to its own thread only.
    ::SetForegroundWindow(below);
    EXPECT_EQ(::GetActiveWindow(), below);
    // Starts as a real handle, so a null afterwards shows that the worker's call returned null and
    // not that nothing was written.
    HWND fromWorker = below;
    std::thread([&fromWorker] { fromWorker = ::GetActiveWindow(); }).join();
    EXPECT_EQ(fromWorker, nullptr);
}

TEST_F(WindowManagerTest, ShowAndEnableReportThePreviousStateAndTellTheWindow)
{
    HWND top = TopLevel(0, 0, 100, 100, WS_POPUP);
    HWND child = Child(top, 1, 0, 0, 10, 10);
    EXPECT_FALSE(::IsWindowVisible(child));  // its parent is hidden
    // ShowWindow returns whether the window was visible before the call, not whether it succeeded:
    // false for the first call, true for the repeated one.
    EXPECT_FALSE(::ShowWindow(top, SW_SHOWNA));
    EXPECT_TRUE(::IsWindowVisible(child));
    EXPECT_TRUE(::ShowWindow(top, SW_SHOWNA));
    EXPECT_TRUE(::ShowWindow(child, SW_HIDE));
    EXPECT_FALSE(::IsWindowVisible(child));
    // Created visible under a hidden parent, shown with it, then hidden.
    const auto shows = Taken(WM_SHOWWINDOW);
    // Only a lower bound on the count is required; the first two entries and the last one are what
    // is checked.
    ASSERT_GE(shows.size(), 3u);
    EXPECT_EQ(shows.front().window, child);
    EXPECT_EQ(shows.front().wParam, static_cast<WPARAM>(TRUE));
    EXPECT_EQ(shows[1].window, top);
    EXPECT_EQ(shows[1].wParam, static_cast<WPARAM>(TRUE));
    EXPECT_EQ(shows.back().window, child);
    EXPECT_EQ(shows.back().wParam, static_cast<WPARAM>(FALSE));

    // EnableWindow returns whether the window was disabled before the call, so the three calls
    // give false, true and true.
    EXPECT_FALSE(::EnableWindow(child, FALSE));
    EXPECT_FALSE(::IsWindowEnabled(child));
    EXPECT_TRUE(::EnableWindow(child, FALSE));
    EXPECT_TRUE(::EnableWindow(child, TRUE));
    EXPECT_TRUE(::IsWindowEnabled(child));
    const auto enables = Taken(WM_ENABLE);
    // Three calls but two messages: disabling an already disabled window changes nothing and sends
    // no WM_ENABLE.
    ASSERT_EQ(enables.size(), 2u);
    EXPECT_EQ(enables[0].wParam, static_cast<WPARAM>(FALSE));
    EXPECT_EQ(enables[1].wParam, static_cast<WPARAM>(TRUE));
}

TEST_F(WindowManagerTest, FocusMessagesNameTheOtherWindow)
{
    HWND top = TopLevel(0, 0, 100, 100);
    HWND first = Child(top, 1, 0, 0, 10, 10);
    HWND second = Child(top, 2, 10, 0, 10, 10);
    ::SetFocus(first);
    Forget();
    // The focus messages are sent within this call, so the record is complete without pumping. The
    // loser's wParam names the window that gains the focus, and the gainer's names the one that
    // lost it.
    EXPECT_EQ(::SetFocus(second), first);
    EXPECT_EQ(::GetFocus(), second);
    const auto kills = Taken(WM_KILLFOCUS);
    const auto sets = Taken(WM_SETFOCUS);
    ASSERT_EQ(kills.size(), 1u);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(kills[0].window, first);
    EXPECT_EQ(kills[0].wParam, reinterpret_cast<WPARAM>(second));
    EXPECT_EQ(sets[0].window, second);
    EXPECT_EQ(sets[0].wParam, reinterpret_cast<WPARAM>(first));

    // Hiding the focus window gives the focus to its parent; destroying
    // the focus window leaves none on this window's side.
    ::ShowWindow(second, SW_HIDE);
    EXPECT_EQ(::GetFocus(), top);
    ::SetFocus(first);
    ::DestroyWindow(first);
    EXPECT_NE(::GetFocus(), first);
}

TEST_F(WindowManagerTest, AnotherThreadCannotTakeTheFocusOfOurWindow)
{
    // Created visible, a top-level window is activated and has the focus.
    HWND top = TopLevel(0, 0, 100, 100);
    EXPECT_EQ(::GetFocus(), top);
    ::SetFocus(nullptr);
    // Set to a real handle beforehand, so that null can only come from the failed call. The focus
    // was cleared above for the same reason: had the other thread succeeded in giving it to this
    // window, GetFocus here would no longer be null.
    HWND result = top;
    std::thread([&] { result = ::SetFocus(top); }).join();
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(::GetFocus(), nullptr);
}

// A dialog of six children in creation order: tab stops 1, 3 (hidden), 4
// (disabled), 5 and 6, and a child that is no tab stop (2).
class DialogKeysTest : public WindowManagerTest {
protected:
    void SetUp() override
    {
        // Has to come first: it registers the class that TopLevel and Child create their windows
        // from.
        WindowManagerTest::SetUp();
        dialog_ = TopLevel(0, 0, 300, 100);
        const DWORD stop = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
        items_[1] = Child(dialog_, 11, 0, 0, 10, 10, stop);
        items_[2] = Child(dialog_, 12, 20, 0, 10, 10, WS_CHILD | WS_VISIBLE);
        items_[3] = Child(dialog_, 13, 40, 0, 10, 10, WS_CHILD | WS_TABSTOP);
        items_[4] = Child(dialog_, 14, 60, 0, 10, 10, stop | WS_DISABLED);
        items_[5] = Child(dialog_, 15, 80, 0, 10, 10, stop);
        items_[6] = Child(dialog_, 16, 100, 0, 10, 10, stop);
    }

    // Tab (or Shift+Tab) as the message loop would get it.
    void Tab()
    {
        // The message is built by hand and handed straight to the dialog manager, without passing
        // the queue. Direction is not part of it: the dialog manager reads the state of the Shift
        // key, which is why going backwards is tested with real keyboard input.
        MSG msg{::GetFocus(), WM_KEYDOWN, VK_TAB, 0x000F0001, 0, {0, 0}};
        EXPECT_TRUE(::IsDialogMessageW(dialog_, &msg));
    }

    HWND dialog_ = nullptr;
    // Slot 0 stays empty so that the index matches the child's number; its control id is 10 plus
    // that index.
    HWND items_[7] = {};
};

TEST_F(DialogKeysTest, TabVisitsVisibleEnabledTabStopsInCreationOrderAndWraps)
{
    ::SetFocus(items_[1]);
    std::vector<HWND> visited;
    for (int i = 0; i < 4; ++i) {
        Tab();
        visited.push_back(::GetFocus());
    }
    // From 1 the search passes over 2, 3 and 4 and reaches 5, then 6, then wraps to 1 and reaches
    // 5 again.
    EXPECT_EQ(visited, (std::vector<HWND>{items_[5], items_[6], items_[1], items_[5]}));
    EXPECT_EQ(::GetNextDlgTabItem(dialog_, items_[5], TRUE), items_[1]);
    EXPECT_EQ(::GetNextDlgTabItem(dialog_, items_[1], TRUE), items_[6]);
    // Showing and enabling brings the skipped ones into the order.
    ::ShowWindow(items_[3], SW_SHOWNA);
    ::EnableWindow(items_[4], TRUE);
    EXPECT_EQ(::GetNextDlgTabItem(dialog_, items_[1], FALSE), items_[3]);
    EXPECT_EQ(::GetNextDlgTabItem(dialog_, items_[3], FALSE), items_[4]);
}

TEST_F(DialogKeysTest, EnterBecomesIdOkUnlessTheFocusWindowWantsAllKeys)
{
    ::SetFocus(items_[5]);
    Forget();
    // Wanting characters only: Enter stays the dialog's.
    g_dialogCode = DLGC_WANTCHARS;
    MSG enter{items_[5], WM_KEYDOWN, VK_RETURN, 0x001C0001, 0, {0, 0}};
    EXPECT_TRUE(::IsDialogMessageW(dialog_, &enter));
    auto commands = Taken(WM_COMMAND);
    // No child is a default button, so the command carries IDOK. It is sent to the dialog inside
    // IsDialogMessageW, and the key itself reaches no window procedure.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].window, dialog_);
    EXPECT_EQ(LOWORD(commands[0].wParam), IDOK);
    EXPECT_EQ(HIWORD(commands[0].wParam), BN_CLICKED);
    EXPECT_TRUE(Taken(WM_KEYDOWN).empty());

    // Wanting every key: the key reaches the focus window itself.
    Forget();
    g_dialogCode = DLGC_WANTALLKEYS;
    // Still true although the focus window gets the key, because IsDialogMessageW dispatches the
    // message itself. This is the case in which a loop that ignored the result would deliver the
    // key twice.
    EXPECT_TRUE(::IsDialogMessageW(dialog_, &enter));
    EXPECT_TRUE(Taken(WM_COMMAND).empty());
    const auto keys = Taken(WM_KEYDOWN);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].window, items_[5]);

    // A Tab the window asks for is not a focus move.
    g_dialogCode = DLGC_WANTTAB;
    Tab();
    EXPECT_EQ(::GetFocus(), items_[5]);

    // A message for another window is not the dialog's.
    HWND other = TopLevel(0, 0, 10, 10);
    // This window is neither the dialog nor one of its children, so the result is false and the
    // caller is left to dispatch the message.
    MSG foreign{other, WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
    EXPECT_FALSE(::IsDialogMessageW(dialog_, &foreign));
}

TEST_F(DialogKeysTest, ShiftTabFromTheKeyboardGoesBackwards)
{
    SKIP_WITHOUT_SCREEN();
    ::SetForegroundWindow(dialog_);
    ::SetFocus(items_[5]);
    // Shift goes down before Tab and comes up after it, so it counts as held when the Tab is
    // processed. Going back from 5 passes over 4, 3 and 2 and ends at 1.
    Send({Key(VK_SHIFT, false), Key(VK_TAB, false), Key(VK_TAB, true), Key(VK_SHIFT, true)});
    // The dialog has to be passed here: without it the Tab would merely be dispatched to the child
    // and the focus would stay.
    ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() != items_[5]; }, dialog_));
    EXPECT_EQ(::GetFocus(), items_[1]);
    // The next Tab, Shift released by then, goes forwards again.
    Send({Key(VK_TAB, false), Key(VK_TAB, true)});
    ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() != items_[1]; }, dialog_));
    EXPECT_EQ(::GetFocus(), items_[5]);
}

TEST_F(WindowManagerTest, ClickReachesTheWindowUnderThePointInClientCoordinates)
{
    SKIP_WITHOUT_SCREEN();
    HWND top = TopLevel(200, 100, 300, 200);
    ::SetForegroundWindow(top);
    HWND child = Child(top, 1, 50, 40, 100, 60);
    HWND hidden = Child(top, 2, 200, 40, 50, 50, WS_CHILD);
    ASSERT_NE(hidden, nullptr);

    // The point is (257, 149) on the screen and the child starts at (250, 140), so the click must
    // arrive as (7, 9).
    ASSERT_TRUE(Click(200 + 50 + 7, 100 + 40 + 9));
    auto downs = Taken(WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].window, child);
    EXPECT_EQ(LOWORD(downs[0].lParam), 7);
    EXPECT_EQ(HIWORD(downs[0].lParam), 9);
    EXPECT_EQ(downs[0].wParam & MK_LBUTTON, static_cast<WPARAM>(MK_LBUTTON));
    EXPECT_EQ(Taken(WM_LBUTTONUP).back().window, child);

    // Over the hidden child the parent gets the click.
    Forget();
    // Client point (210, 50) lies inside the hidden child, which covers 200 to 249 across and 40
    // to 89 down.
    ASSERT_TRUE(Click(200 + 210, 100 + 50));
    downs = Taken(WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].window, top);
    EXPECT_EQ(LOWORD(downs[0].lParam), 210);
}

TEST_F(WindowManagerTest, CaptureTakesTheMouseAndHearsWhenItEnds)
{
    SKIP_WITHOUT_SCREEN();
    HWND top = TopLevel(200, 100, 300, 200);
    ::SetForegroundWindow(top);
    HWND holder = Child(top, 1, 0, 0, 50, 50);
    HWND other = Child(top, 2, 100, 0, 50, 50);

    EXPECT_EQ(::SetCapture(holder), nullptr);
    EXPECT_EQ(::GetCapture(), holder);
    // A release over another window still goes to the holder, in its
    // client coordinates.
    ASSERT_TRUE(Click(200 + 120, 100 + 10));
    const auto ups = Taken(WM_LBUTTONUP);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].window, holder);
    // The click at screen x 320 is 120 from the holder's left edge, although the holder is only 50
    // wide. Coordinates under capture can leave the client area on either side, so the word is
    // read as signed.
    EXPECT_EQ(static_cast<short>(LOWORD(ups[0].lParam)), 120);

    // Another window takes it: the holder hears who.
    EXPECT_EQ(::SetCapture(other), holder);
    ASSERT_TRUE(PumpUntil([] { return !Taken(WM_CAPTURECHANGED).empty(); }));
    auto changes = Taken(WM_CAPTURECHANGED);
    EXPECT_EQ(changes[0].window, holder);
    EXPECT_EQ(changes[0].lParam, reinterpret_cast<LPARAM>(other));

    // Released: the new holder hears it with no successor.
    Forget();
    EXPECT_TRUE(::ReleaseCapture());
    EXPECT_EQ(::GetCapture(), nullptr);
    ASSERT_TRUE(PumpUntil([] { return !Taken(WM_CAPTURECHANGED).empty(); }));
    changes = Taken(WM_CAPTURECHANGED);
    EXPECT_EQ(changes[0].window, other);
    EXPECT_EQ(changes[0].lParam, 0);

    // Destroying the holder ends the capture too.
    ::SetCapture(other);
    ::DestroyWindow(other);
    EXPECT_EQ(::GetCapture(), nullptr);
}

TEST_F(WindowManagerTest, WheelGoesUnderThePointerAndKeysToTheFocusWindow)
{
    SKIP_WITHOUT_SCREEN();
    HWND top = TopLevel(200, 100, 300, 200);
    ::SetForegroundWindow(top);
    HWND focus = Child(top, 1, 0, 0, 50, 50);
    HWND under = Child(top, 2, 100, 100, 50, 50);
    ::SetFocus(focus);
    INPUT wheel = MouseAt(320, 220, 0);
    // Replaces the flags but keeps the position MouseAt worked out, so the pointer moves to (320,
    // 220) and the wheel turns there. That is inside the second child, which starts at screen
    // point (300, 200).
    wheel.mi.dwFlags = MOUSEEVENTF_WHEEL | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    // The field is unsigned, so a turn towards the user is stored as its wrapped value;
    // GET_WHEEL_DELTA_WPARAM brings the sign back.
    wheel.mi.mouseData = static_cast<DWORD>(-WHEEL_DELTA);
    INPUT typed{};
    typed.type = INPUT_KEYBOARD;
    // With KEYEVENTF_UNICODE the character travels in the scan code field and the virtual key
    // stays 0. TranslateMessage turns it into a WM_CHAR, the second one after the letter A's.
    typed.ki.wScan = L'\u00e9';
    typed.ki.dwFlags = KEYEVENTF_UNICODE;
    Send({wheel, Key('A', false), Key('A', true), typed});
    ASSERT_TRUE(PumpUntil([] { return Taken(WM_CHAR).size() >= 2 && !Taken(WM_MOUSEWHEEL).empty(); }));
    const auto wheels = Taken(WM_MOUSEWHEEL);
    EXPECT_EQ(wheels[0].window, under);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheels[0].wParam), -WHEEL_DELTA);
    EXPECT_EQ(static_cast<short>(LOWORD(wheels[0].lParam)), 320);  // screen coordinates
    EXPECT_EQ(static_cast<short>(HIWORD(wheels[0].lParam)), 220);
    const auto chars = Taken(WM_CHAR);
    EXPECT_EQ(chars[0].window, focus);
    EXPECT_EQ(chars[0].wParam, static_cast<WPARAM>(L'a'));
    EXPECT_EQ(chars[1].wParam, static_cast<WPARAM>(L'\u00e9'));
}

// Keys sent at once are still typed in order: the character that
// TranslateMessage posts for a key comes before the next key's input.
TEST_F(WindowManagerTest, EachKeysCharacterComesBeforeTheNextKey)
{
    SKIP_WITHOUT_SCREEN();
    HWND top = TopLevel(200, 100, 300, 200);
    ::SetForegroundWindow(top);
    HWND focus = Child(top, 1, 0, 0, 50, 50);
    ::SetFocus(focus);
    Pump(0);
    Forget();
    Send({Key('A', false), Key('A', true), Key('B', false), Key('B', true), Key(VK_END, false),
          Key(VK_END, true)});
    // The third release is the last event sent, so the presses and characters before it have been
    // recorded once it shows up.
    ASSERT_TRUE(PumpUntil([] { return Taken(WM_KEYUP).size() >= 3; }));
    std::vector<std::pair<UINT, WPARAM>> order;
    // Walks the record itself, because Taken returns a single kind of message and the order
    // between two kinds is what matters here.
    for (const Seen& seen : g_seen) {
        if (seen.window == focus && (seen.message == WM_KEYDOWN || seen.message == WM_CHAR))
            order.emplace_back(seen.message, seen.wParam);
    }
    // The characters are lower case because Shift is not held, and End has a key press but no
    // character.
    const std::vector<std::pair<UINT, WPARAM>> expected = {
        {WM_KEYDOWN, 'A'}, {WM_CHAR, L'a'}, {WM_KEYDOWN, 'B'}, {WM_CHAR, L'b'}, {WM_KEYDOWN, VK_END},
    };
    EXPECT_EQ(order, expected);
}

// A key goes to the window that has the focus when the thread takes it,
// not when it was typed: keys typed ahead of a focus change (Tab, then
// Space) follow the focus.
TEST_F(WindowManagerTest, KeysTypedAheadFollowAFocusChange)
{
    SKIP_WITHOUT_SCREEN();
    HWND top = TopLevel(200, 100, 300, 200);
    ::SetForegroundWindow(top);
    HWND first = Child(top, 1, 0, 0, 50, 50);
    HWND second = Child(top, 2, 100, 0, 50, 50);
    ::SetFocus(first);
    Pump(0);
    Forget();
    Send({Key('A', false), Key('A', true), Key('B', false), Key('B', true)});
    // The first key taken alone, then the focus moves before the others are.
    MSG message{};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool taken = false;
    while (!taken && std::chrono::steady_clock::now() < end) {
        // The filter lets through only WM_KEYDOWN, and one call removes one message. The press is
        // not dispatched, so it never enters the record; the remaining three events stay waiting
        // until the focus has moved.
        taken = ::PeekMessageW(&message, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE) != FALSE;
        if (!taken)
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    ASSERT_TRUE(taken);
    EXPECT_EQ(message.hwnd, first);
    EXPECT_EQ(message.wParam, static_cast<WPARAM>('A'));
    ::SetFocus(second);
    ASSERT_TRUE(PumpUntil([] { return Taken(WM_KEYUP).size() >= 2; }));
    const auto downs = Taken(WM_KEYDOWN);
    ASSERT_FALSE(downs.empty());
    EXPECT_EQ(downs.back().window, second);
    EXPECT_EQ(downs.back().wParam, static_cast<WPARAM>('B'));
    // This includes the release of A, whose press went to the first window: each event is placed
    // by the focus at the time it is taken.
    for (const auto& up : Taken(WM_KEYUP))
        EXPECT_EQ(up.window, second);
}

TEST_F(WindowManagerTest, TimersFireOnTheOwnerThreadUntilKilled)
{
    std::atomic<DWORD> owner{0};
    // Starts at -1, so the final check for 0 also fails if an assertion made the worker return
    // early.
    std::atomic<int> afterKill{-1};
    std::thread worker([&] {
        owner = ::GetCurrentThreadId();
        // A window's timer messages go to the thread that created it, so creating, pumping and
        // destroying all happen on the worker. DestroyWindow works only on that thread, and
        // TearDown later finds the handle dead.
        HWND window = TopLevel(0, 0, 10, 10, WS_POPUP);
        ASSERT_EQ(::SetTimer(window, 7, 20, nullptr), 7u);
        ASSERT_TRUE(PumpUntil([] { return Taken(WM_TIMER).size() >= 2; }));
        ASSERT_TRUE(::KillTimer(window, 7));
        const size_t count = Taken(WM_TIMER).size();
        // Five periods of 20 ms, long enough for a timer that was still alive to show itself.
        Pump(100);
        afterKill = static_cast<int>(Taken(WM_TIMER).size() - count);
        EXPECT_FALSE(::KillTimer(window, 7));
        ::DestroyWindow(window);
    });
    worker.join();
    const auto timers = Taken(WM_TIMER);
    ASSERT_GE(timers.size(), 2u);
    for (const Seen& seen : timers) {
        EXPECT_EQ(seen.thread, owner.load());
        EXPECT_EQ(seen.wParam, 7u);
    }
    EXPECT_EQ(afterKill.load(), 0);
}

// A timer procedure is given no pointer to the test's data, so it reports through globals.
std::atomic<int> g_timerCalls{0};
std::atomic<DWORD> g_timerThread{0};

VOID CALLBACK CountingTimer(HWND, UINT, UINT_PTR, DWORD)
{
    ++g_timerCalls;
    g_timerThread = ::GetCurrentThreadId();
}

TEST_F(WindowManagerTest, ThreadTimerCallsItsProcedureFromDispatch)
{
    g_timerCalls = 0;
    // Without a window the id passed in is ignored and the system chooses one; the returned value
    // is the only way to kill the timer. The procedure runs when DispatchMessageW handles the
    // WM_TIMER, so it needs a pumping thread.
    const UINT_PTR id = ::SetTimer(nullptr, 0, 15, &CountingTimer);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(PumpUntil([] { return g_timerCalls.load() >= 1; }));
    EXPECT_EQ(g_timerThread.load(), ::GetCurrentThreadId());
    EXPECT_TRUE(::KillTimer(nullptr, id));
    // Only another window's timer: none of ours.
    EXPECT_FALSE(::SetTimer(reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7FFF0)), 1, 10, nullptr));
}

// Timers keep the tick count's time: with the count driven by hand, each
// timer fires as often as its period says, without the test sleeping.
struct TimerBeat {
    const char* name;
    UINT period;
    ULONGLONG step;  // how far the clock moves between two looks at the queue
    int fires;       // in one second
};
// Each count is the smaller of 1000 / max(period, 10) and 1000 / step. A period of 30 seen every 8
// ms gives 33; restarted from each look it would fire every 32 ms, or 31 times. A period of 10
// seen every 25 ms gives the 40 looks.
const TimerBeat kTimerBeats[] = {
    {"AtTheMinimum", 10, 1, 100},
    {"BelowTheMinimumTakenAsTen", 1, 1, 100},
    {"AnimationBeat", 25, 5, 40},
    // Looked at late every time: the beat is kept, not restarted from the look.
    {"LookedAtOffTheBeat", 30, 8, 33},
    // Several periods between two looks give one message, as on Windows.
    {"PeriodsMissedComeAsOne", 10, 25, 40},
    {"OneSecond", 1000, 100, 1},
};

class TimerOnTheTestClock : public ::testing::TestWithParam<TimerBeat> {
protected:
#ifndef _WIN32
    void SetUp() override { winsim::UseManualTicks(5'000'000); }
    // Puts the real clock back, since other tests in the process wait for timers in real time.
    void TearDown() override { winsim::UseRealTicks(); }
    static void Advance(ULONGLONG milliseconds) { winsim::AdvanceTicks(milliseconds); }
#else
    // A skip in SetUp keeps the test body from running, so the empty Advance is there only to let
    // it compile.
    void SetUp() override { GTEST_SKIP() << "the tick count is driven by hand on the stand-in only"; }
    static void Advance(ULONGLONG) {}
#endif
};

TEST_P(TimerOnTheTestClock, FiresAsOftenAsItsPeriodSays)
{
    const TimerBeat& beat = GetParam();
    // Registered once for all the parameters, because a second registration under the same name
    // would fail. The default procedure is enough: the test counts messages as it takes them from
    // the queue.
    static const ATOM kClass = [] {
        WNDCLASSEXW info{};
        info.cbSize = sizeof(info);
        info.lpfnWndProc = ::DefWindowProcW;
        info.hInstance = ::GetModuleHandleW(nullptr);
        info.lpszClassName = L"TimerOnTheTestClock";
        return ::RegisterClassExW(&info);
    }();
    HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, MAKEINTATOM(kClass), L"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                    nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    constexpr UINT_PTR kId = 1004;
    constexpr UINT_PTR kOther = 1005;
    ASSERT_EQ(::SetTimer(window, kId, beat.period, nullptr), kId);
    // A second timer at twice the period beside it keeps its own beat.
    ASSERT_EQ(::SetTimer(window, kOther, 2 * std::max<UINT>(beat.period, 10), nullptr), kOther);
    int fires = 0;
    int others = 0;
    // The clock moves before each look, so the last look is at 1000 ms exactly. This needs steps
    // that divide 1000, as those in the table do.
    for (ULONGLONG elapsed = 0; elapsed < 1000; elapsed += beat.step) {
        Advance(beat.step);
        MSG message;
        // The clock stands still inside this loop, so no new period can elapse and the loop ends
        // once the due messages are out.
        while (::PeekMessageW(&message, window, WM_TIMER, WM_TIMER, PM_REMOVE)) {
            fires += message.wParam == kId ? 1 : 0;
            others += message.wParam == kOther ? 1 : 0;
        }
    }
    EXPECT_EQ(fires, beat.fires);
    const int otherPeriod = 2 * static_cast<int>(std::max<UINT>(beat.period, 10));
    // The same rule as for the first timer. With period 10 and step 25 it is min(1000 / 20, 1000 /
    // 25) = 40, and with period 1000 it is 0, as 2000 ms never pass.
    EXPECT_EQ(others, std::min(1000 / otherPeriod, 1000 / static_cast<int>(beat.step)));

    // Killed, it fires no more however far the clock goes.
    ASSERT_TRUE(::KillTimer(window, kId));
    Advance(5000);
    MSG message;
    int afterKill = 0;
    // The second timer is still running and can leave messages here, so only those with the killed
    // id are counted.
    while (::PeekMessageW(&message, window, WM_TIMER, WM_TIMER, PM_REMOVE))
        afterKill += message.wParam == kId ? 1 : 0;
    EXPECT_EQ(afterKill, 0);
    ::DestroyWindow(window);
}

// Test names must be unique and made of letters, digits and underscores, which therefore holds for
// the name field of each row.
INSTANTIATE_TEST_SUITE_P(Beats, TimerOnTheTestClock, ::testing::ValuesIn(kTimerBeats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DpiAwareness, SetProcessDpiAwareIsFoundByName)
{
    const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    ASSERT_NE(user32, nullptr);
    using SetAware = BOOL(WINAPI*)();
    // The step through void (*)() gives a function pointer type that GCC accepts in such casts
    // without a warning. The address is null if the name is not exported, so both pointers are
    // checked before they are called.
    const auto set = reinterpret_cast<SetAware>(reinterpret_cast<void (*)()>(::GetProcAddress(user32, "SetProcessDPIAware")));
    const auto query = reinterpret_cast<SetAware>(reinterpret_cast<void (*)()>(::GetProcAddress(user32, "IsProcessDPIAware")));
    ASSERT_NE(set, nullptr);
    ASSERT_NE(query, nullptr);
    // Awareness belongs to the whole process and is not undone here, so tests that run later see
    // it as well.
    EXPECT_TRUE(set());
    EXPECT_TRUE(query());
}

}  // namespace
