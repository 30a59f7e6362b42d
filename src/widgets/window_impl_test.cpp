// The window-class template: one generated class per C++ class, the class
// styles, messages reaching the object behind each window, and the object
// letting go of its window when either goes first.
#include "widgets/window_impl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/strings.h"
#include "testsupport/thread_check_capture.h"

namespace {

constexpr UINT kAsk = WM_USER + 40;

// Answers kAsk with its own number plus wParam, and notes what it saw.
class Counter : public WTLWidgets::WindowImpl<Counter> {
public:
    explicit Counter(int number) : number_(number) {}

    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM, LRESULT& result) override
    {
        seen.push_back(message);
        if (message == WM_NCCREATE)
            handleAtCreation = GetHandle() == window;
        if (message != kAsk)
            return false;
        result = number_ + static_cast<LRESULT>(wParam);
        return true;
    }

    void OnFinalMessage(HWND window) override
    {
        finalWindow = window;
        ++finals;
    }

    std::vector<UINT> seen;
    bool handleAtCreation = false;
    HWND finalWindow = nullptr;
    int finals = 0;

private:
    int number_;
};

// A second class, answering kAsk its own way and leaving the rest alone.
class Echo : public WTLWidgets::WindowImpl<Echo, WTLWidgets::WindowTraits<WS_POPUP>> {
public:
    bool ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result) override
    {
        if (message != kAsk)
            return false;
        result = -static_cast<LRESULT>(wParam);
        return true;
    }
};

std::wstring ClassOf(HWND window)
{
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    return name;
}

// Message-only windows need no display (Wine without one makes no other kind).
HWND Make(WTLWidgets::WindowImplBase& object)
{
    if (auto* counter = dynamic_cast<Counter*>(&object))
        return counter->Create(HWND_MESSAGE, RECT{0, 0, 0, 0}, L"counter", WS_POPUP);
    return static_cast<Echo&>(object).Create(HWND_MESSAGE);
}

TEST(WindowImpl, EachClassGetsOneGeneratedClassWithTheTemplateStyles)
{
    Counter first(1);
    Counter second(2);
    Echo echo;
    ASSERT_NE(Make(first), nullptr);
    ASSERT_NE(Make(second), nullptr);
    ASSERT_NE(Make(echo), nullptr);

    EXPECT_EQ(ClassOf(first.GetHandle()), Counter::GetWndClassName());
    EXPECT_EQ(ClassOf(second.GetHandle()), Counter::GetWndClassName());
    EXPECT_EQ(ClassOf(echo.GetHandle()), Echo::GetWndClassName());
    EXPECT_NE(std::wstring(Counter::GetWndClassName()), std::wstring(Echo::GetWndClassName()));

    for (const wchar_t* name : {Counter::GetWndClassName(), Echo::GetWndClassName()}) {
        WNDCLASSEXW info{};
        info.cbSize = sizeof info;
        ASSERT_NE(::GetClassInfoExW(::GetModuleHandleW(nullptr), name, &info), 0);
        EXPECT_EQ(info.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS));
        EXPECT_EQ(info.hCursor, ::LoadCursorW(nullptr, IDC_ARROW));
        EXPECT_EQ(info.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)));
        EXPECT_EQ(info.lpfnWndProc, &WTLWidgets::WindowImplBase::WindowProc);
    }
    // The traits' style when none is given; the caller's when given.
    EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(echo.GetHandle(), GWL_STYLE)) & WS_POPUP, static_cast<DWORD>(WS_POPUP));
    // An object holds one window: a second Create fails.
    EXPECT_EQ(Make(first), nullptr);
}

TEST(WindowImpl, MessagesReachTheObjectBehindEachWindow)
{
    Counter first(100);
    Counter second(200);
    Echo echo;
    ASSERT_NE(Make(first), nullptr);
    ASSERT_NE(Make(second), nullptr);
    ASSERT_NE(Make(echo), nullptr);
    EXPECT_TRUE(first.handleAtCreation);
    ASSERT_FALSE(first.seen.empty());
    EXPECT_EQ(first.seen.front(), static_cast<UINT>(WM_NCCREATE));

    struct Case {
        WTLWidgets::WindowImplBase* object;
        WPARAM wParam;
        LRESULT expected;
    };
    const Case cases[] = {
        {&first, 1, 101}, {&second, 1, 201}, {&echo, 5, -5}, {&first, 7, 107}, {&second, 0, 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(::SendMessageW(c.object->GetHandle(), kAsk, c.wParam, 0), c.expected);

    // What the object leaves alone reaches the default procedure: the title.
    wchar_t title[32] = {};
    ::GetWindowTextW(first.GetHandle(), title, 32);
    EXPECT_STREQ(title, L"counter");
    ASSERT_TRUE(::SetWindowTextW(echo.GetHandle(), L"echoed"));
    ::GetWindowTextW(echo.GetHandle(), title, 32);
    EXPECT_STREQ(title, L"echoed");
}

TEST(WindowImpl, DestructionDetachesTheObjectFromTheWindowEitherWay)
{
    // The window goes first: the object hears its last message and forgets it.
    Counter counter(3);
    HWND window = Make(counter);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(counter.DestroyWindow());
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_EQ(counter.GetHandle(), nullptr);
    EXPECT_EQ(counter.finals, 1);
    EXPECT_EQ(counter.finalWindow, window);
    EXPECT_EQ(counter.seen.back(), static_cast<UINT>(WM_NCDESTROY));
    EXPECT_FALSE(counter.IsWindow());
    // A new window for the same object works again.
    HWND again = Make(counter);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(::SendMessageW(again, kAsk, 1, 0), 4);

    // The object goes first: its window goes with it.
    HWND orphan = nullptr;
    {
        Counter shortLived(9);
        orphan = Make(shortLived);
        ASSERT_NE(orphan, nullptr);
    }
    EXPECT_FALSE(::IsWindow(orphan));
}

// The object belongs to its window's thread: Windows refuses to destroy the
// window from any other, which would leave it behind the object. Checked
// builds report such calls; on the window's thread they pass unreported.
TEST(WindowImpl, CallsOffTheWindowsThreadAreReported)
{
    if (!Common::kThreadChecks)
        GTEST_SKIP() << "this tree is configured without owner-thread checks";
    testsupport::ThreadCheckCapture capture;
    Counter counter(4);
    ASSERT_NE(Make(counter), nullptr);
    EXPECT_EQ(counter.DefWindowProc(WM_GETTEXTLENGTH, 0, 0), 7);
    EXPECT_TRUE(capture.Failures().empty());

    const char* operations[] = {"DefWindowProc", "DestroyWindow"};
    for (const char* operation : operations) {
        SCOPED_TRACE(operation);
        testsupport::ThreadCheckCapture::Clear();
        const DWORD worker = testsupport::ThreadCheckCapture::OnOtherThread([&] {
            if (std::string(operation) == "DestroyWindow")
                counter.DestroyWindow();
            else
                counter.DefWindowProc(WM_GETTEXTLENGTH, 0, 0);
        });
        const std::vector<Common::ThreadCheckFailure> failures = capture.Failures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_STREQ(failures[0].operation, operation);
        EXPECT_EQ(failures[0].object, "window object of class " + Core::ConvertToUtf8(Counter::GetWndClassName()));
        EXPECT_EQ(failures[0].ownerThread, ::GetCurrentThreadId());
        EXPECT_EQ(failures[0].callingThread, worker);
    }
    // The window is still there; its own thread ends it.
    EXPECT_TRUE(counter.IsWindow());
    EXPECT_TRUE(counter.DestroyWindow());
    EXPECT_EQ(capture.Failures().size(), 1u);
}

}  // namespace
