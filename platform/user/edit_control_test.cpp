// The single-line EDIT control driven as a user drives it: keys and typed
// text through SendInput, the clipboard, and what its parent hears. The same
// tests run against the real EDIT of the Windows build (under Wine on a
// display: without one Wine makes no child windows and sends no input).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/platform_skip.h"
#include "testsupport/window_test_util.h"

namespace {

using testsupport::kLimitMs;

// One WM_COMMAND from a control: the notification code and the window that sent it.
struct Heard {
    WORD code;
    HWND from;
};
// Global because ParentProc is a plain callback with no fixture at hand. SetUp clears it, and
// tests clear it again where earlier notifications would spoil a count.
std::vector<Heard> g_heard;
HBRUSH g_editBrush = nullptr;   // what the parent answers to WM_CTLCOLOREDIT
int g_colorQuestions = 0;
// A key nobody handles (F24), sent after a test's input: its release, seen
// by the message loop, says everything before it has been handled.
constexpr WORD kMarker = 0x87;
// Only ever counts up, also across tests; Send compares it with the value it saw before sending.
int g_markers = 0;

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A nonzero lParam marks a notification from a control; menus and accelerators send WM_COMMAND
    // with zero.
    if (message == WM_COMMAND && lParam != 0)
        g_heard.push_back(Heard{HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
    if (message == WM_CTLCOLOREDIT) {
        // Counts WM_CTLCOLOREDIT alone. WM_CTLCOLORSTATIC goes to DefWindowProcW uncounted, and
        // the colour test depends on that difference.
        ++g_colorQuestions;
        if (g_editBrush != nullptr)
            return reinterpret_cast<LRESULT>(g_editBrush);
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

using testsupport::HaveScreen;

class EditControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping leaves SetUp at once but TearDown still runs, which is why the handles start as
        // null and are tested there.
        if (!HaveScreen())
            GTEST_SKIP() << "Wine makes child windows and sends input only with a display (no DISPLAY)";
        g_heard.clear();
        g_editBrush = nullptr;
        g_colorQuestions = 0;
        // The class is not unregistered, so in later tests of the same process registering it
        // again fails, and the window is made from the first registration, which has the same
        // procedure.
        className_ = L"EditControlTest" + std::to_wstring(::GetCurrentProcessId());
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &ParentProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = className_.c_str();
        ::RegisterClassExW(&windowClass);
        parent_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, className_.c_str(), L"parent", WS_POPUP | WS_VISIBLE, 40, 40,
                                    400, 100, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(parent_, nullptr);
        ::SetForegroundWindow(parent_);
        LOGFONTW description{};
        // A negative height asks for a character height of 13 rather than a cell height. The width
        // test measures with this same font.
        description.lfHeight = -13;
        description.lfWeight = FW_NORMAL;
        wcscpy(description.lfFaceName, L"Tahoma");
        font_ = ::CreateFontIndirectW(&description);
    }

    void TearDown() override
    {
        // Destroying the parent destroys the boxes with it, so none still uses the font when it is
        // deleted.
        if (parent_ != nullptr)
            ::DestroyWindow(parent_);
        if (font_ != nullptr)
            ::DeleteObject(font_);
        // Empties the queue so that leftover messages do not reach the next test.
        Pump(0);
    }

    // Creates the box as a child with control id 7 and gives it the fixture's font. Null when
    // creation fails, which callers check. The style has no border, so `width` is also the client
    // width.
    HWND Box(DWORD style, const wchar_t* text = L"", int width = 300)
    {
        HWND box = ::CreateWindowExW(0, L"EDIT", text, WS_CHILD | WS_VISIBLE | style, 10, 10, width, 24, parent_,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(7)), ::GetModuleHandleW(nullptr),
                                     nullptr);
        if (box != nullptr)
            ::SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
        return box;
    }

    // Handles messages for about the given time. The body runs at least once, so Pump(0) empties
    // the queue without waiting.
    static void Pump(DWORD milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        MSG msg;
        do {
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                // Counted as the message leaves the queue, which is after the earlier input
                // messages were dispatched.
                if (msg.message == WM_KEYUP && msg.wParam == kMarker)
                    ++g_markers;
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            // Sleeps until a message arrives, for at most 5 ms, so the loop neither spins nor
            // oversleeps its end by much.
            if (milliseconds > 0)
                ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        } while (std::chrono::steady_clock::now() < end);
    }

    // Checks the condition before pumping, so one that already holds costs no wait. False means
    // kLimitMs ran out.
    template <class Done>
    static bool PumpUntil(Done done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            Pump(10);
        }
        return true;
    }

    static INPUT Key(WORD key, bool up)
    {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        return input;
    }

    // Sends the inputs and the marker, then pumps until the marker's release
    // arrived: input is handled in order, so everything before it was.
    void Send(std::vector<INPUT> inputs)
    {
        inputs.push_back(Key(kMarker, false));
        inputs.push_back(Key(kMarker, true));
        // Read before SendInput, so the marker cannot be missed however soon it arrives.
        const int before = g_markers;
        // SendInput returns how many events it queued; fewer means some were refused. A failed
        // ASSERT leaves Send only, and the test body goes on to its own checks.
        ASSERT_EQ(::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
        ASSERT_TRUE(PumpUntil([&] { return g_markers > before; }));
        Pump(0);  // the characters TranslateMessage posted for the last keys
    }

    // Sends each UTF-16 unit as a Unicode key event, down and up, so the result does not depend on
    // the keyboard layout. TranslateMessage turns them into WM_CHAR.
    void Type(const std::wstring& text)
    {
        std::vector<INPUT> inputs;
        for (wchar_t c : text) {
            for (bool up : {false, true}) {
                INPUT input{};
                input.type = INPUT_KEYBOARD;
                input.ki.wScan = static_cast<WORD>(c);
                input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
                inputs.push_back(input);
            }
        }
        Send(inputs);
    }

    // One key, with Shift or Ctrl held around it.
    void Press(WORD key, WORD modifier = 0)
    {
        std::vector<INPUT> inputs;
        if (modifier != 0)
            inputs.push_back(Key(modifier, false));
        inputs.push_back(Key(key, false));
        inputs.push_back(Key(key, true));
        // The modifier is released within the same batch, before the marker, so it is not held
        // when the next keys are sent. Ctrl+A makes four events: Ctrl down, A down, A up, Ctrl up.
        if (modifier != 0)
            inputs.push_back(Key(modifier, true));
        Send(inputs);
    }

    // Returns at most 255 characters, enough for the texts used here.
    static std::wstring Text(HWND box)
    {
        wchar_t buffer[256] = {};
        ::GetWindowTextW(box, buffer, 256);
        return buffer;
    }

    // Uses the pointer form of EM_GETSEL, whose values are not squeezed into 16 bits each. The
    // first is the lower end, whichever way the selection was made.
    static std::pair<DWORD, DWORD> Selection(HWND box)
    {
        DWORD start = 0, end = 0;
        ::SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        return {start, end};
    }

    static int Count(WORD code)
    {
        int count = 0;
        for (const Heard& heard : g_heard)
            count += heard.code == code ? 1 : 0;
        return count;
    }

    static void SetClipboardText(const std::wstring& text)
    {
        HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
        auto* bytes = static_cast<wchar_t*>(::GlobalLock(block));
        std::copy(text.begin(), text.end(), bytes);
        bytes[text.size()] = 0;
        ::GlobalUnlock(block);
        // After a successful SetClipboardData the block belongs to the clipboard, so it is not
        // freed here.
        ASSERT_TRUE(::OpenClipboard(nullptr));
        ::EmptyClipboard();
        ::SetClipboardData(CF_UNICODETEXT, block);
        ::CloseClipboard();
    }

    static std::wstring ClipboardText()
    {
        std::wstring text;
        if (!::OpenClipboard(nullptr))
            return L"<not opened>";
        if (HANDLE block = ::GetClipboardData(CF_UNICODETEXT); block != nullptr) {
            text = static_cast<const wchar_t*>(::GlobalLock(block));
            ::GlobalUnlock(block);
        }
        ::CloseClipboard();
        return text;
    }

    std::wstring className_;
    HWND parent_ = nullptr;
    HFONT font_ = nullptr;
};

TEST_F(EditControlTest, TypedTextArrivesWithAChangeForEachCharacterAndTheFocusIsTold)
{
    HWND box = Box(ES_AUTOHSCROLL);
    ASSERT_NE(box, nullptr);
    g_heard.clear();
    ::SetFocus(box);
    // SetFocus sends its messages directly, so the notification is already recorded without
    // pumping.
    EXPECT_EQ(Count(EN_SETFOCUS), 1);
    Type(L"Ab1 \x00e9\x4e2d");
    EXPECT_EQ(Text(box), L"Ab1 \x00e9\x4e2d");
    // Six characters, the space and the two non-ASCII ones included, each giving its own
    // EN_CHANGE.
    EXPECT_EQ(Count(EN_CHANGE), 6);
    for (const Heard& heard : g_heard)
        EXPECT_EQ(heard.from, box);
    // Start equals end: nothing is selected and the caret stands behind the sixth character.
    EXPECT_EQ(Selection(box), std::make_pair(DWORD{6}, DWORD{6}));
    ::SetFocus(parent_);
    EXPECT_EQ(Count(EN_KILLFOCUS), 1);
}

TEST_F(EditControlTest, EditingKeysMoveTheCaretSelectAndDelete)
{
    struct Step {
        WORD key;
        WORD modifier;
        const wchar_t* typed;  // typed after the key, or null
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const wchar_t* text;
    };
    // Each case starts from "hello world" with 11 characters. In the collapse case End puts the
    // caret at 11, two Shift+Left bring it to 9, and a plain Left keeps it at 9, so the bar lands
    // between "wor" and "ld".
    const Case cases[] = {
        {"home then type", {{VK_HOME, 0, L"X"}}, L"Xhello world"},
        {"shift selection replaced", {{VK_HOME, 0, nullptr}, {VK_RIGHT, VK_SHIFT, nullptr}, {VK_RIGHT, VK_SHIFT, L"Y"}},
         L"Yllo world"},
        {"backspace at the end", {{VK_END, 0, nullptr}, {VK_BACK, 0, nullptr}}, L"hello worl"},
        {"delete at the start", {{VK_HOME, 0, nullptr}, {VK_DELETE, 0, nullptr}}, L"ello world"},
        {"left collapses a selection to its start",
         {{VK_END, 0, nullptr}, {VK_LEFT, VK_SHIFT, nullptr}, {VK_LEFT, VK_SHIFT, nullptr}, {VK_LEFT, 0, L"|"}},
         L"hello wor|ld"},
        {"select all and type", {{'A', VK_CONTROL, L"z"}}, L"z"},
        {"delete nothing past the end", {{VK_END, 0, nullptr}, {VK_DELETE, 0, nullptr}}, L"hello world"},
    };
    for (const Case& c : cases) {
        // A new box for each case, so no caret or selection carries over from the one before.
        HWND box = Box(ES_AUTOHSCROLL, L"hello world");
        ASSERT_NE(box, nullptr);
        ::SetFocus(box);
        for (const Step& step : c.steps) {
            Press(step.key, step.modifier);
            if (step.typed != nullptr)
                Type(step.typed);
        }
        EXPECT_EQ(Text(box), c.text) << c.name;
        ::DestroyWindow(box);
    }
}

TEST_F(EditControlTest, ThePasswordBoxShowsItsCharacterKeepsTheTextAndNeverCopies)
{
    HWND box = Box(ES_AUTOHSCROLL | ES_PASSWORD);
    ASSERT_NE(box, nullptr);
    // Asks for some mask character, not for a particular one.
    EXPECT_NE(::SendMessageW(box, EM_GETPASSWORDCHAR, 0, 0), 0);
    ::SetFocus(box);
    Type(L"s3cret");
    EXPECT_EQ(Text(box), L"s3cret");
    // A known text on the clipboard makes a refused copy visible: it has to be still there
    // afterwards.
    SetClipboardText(L"before");
    Press('A', VK_CONTROL);
    Press('C', VK_CONTROL);
    EXPECT_EQ(ClipboardText(), L"before");
    // Everything is still selected from the Ctrl+A above, so a cut that did not check the mask
    // would empty the box.
    Press('X', VK_CONTROL);
    EXPECT_EQ(ClipboardText(), L"before");
    EXPECT_EQ(Text(box), L"s3cret") << "a refused cut leaves the text";
    // Shown in clear (the eye of a password box), it copies like any other.
    ::SendMessageW(box, EM_SETPASSWORDCHAR, 0, 0);
    Press('A', VK_CONTROL);
    Press('C', VK_CONTROL);
    EXPECT_EQ(ClipboardText(), L"s3cret");
}

TEST_F(EditControlTest, CutAndPasteGoThroughTheClipboardAndPasteTakesTheFirstLine)
{
    HWND box = Box(ES_AUTOHSCROLL, L"alpha beta");
    ASSERT_NE(box, nullptr);
    ::SetFocus(box);
    ::SendMessageW(box, EM_SETSEL, 0, 5);
    // Positions 0 to 5 cover "alpha"; the space stays, so the remaining text begins with it.
    Press('X', VK_CONTROL);
    EXPECT_EQ(ClipboardText(), L"alpha");
    EXPECT_EQ(Text(box), L" beta");
    // Only "one" may arrive: the paste stops at the carriage return.
    SetClipboardText(L"one\r\ntwo");
    Press(VK_END);
    Press('V', VK_CONTROL);
    EXPECT_EQ(Text(box), L" betaone");
}

TEST_F(EditControlTest, AReadOnlyBoxTakesNoKeysButCopiesAndSelectAllSelectsEverything)
{
    HWND box = Box(ES_AUTOHSCROLL, L"fixed");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(::SendMessageW(box, EM_SETREADONLY, TRUE, 0));
    // The window style has to follow the message too, for code that reads it there.
    EXPECT_NE(::GetWindowLongW(box, GWL_STYLE) & ES_READONLY, 0);
    ::SetFocus(box);
    g_heard.clear();
    Type(L"zz");
    Press(VK_BACK);
    Press(VK_DELETE);
    // Serves twice: this text must not get into the box now, and the copy below must replace it on
    // the clipboard.
    SetClipboardText(L"pasted");
    Press('V', VK_CONTROL);
    EXPECT_EQ(Text(box), L"fixed");
    EXPECT_EQ(Count(EN_CHANGE), 0);
    Press('A', VK_CONTROL);
    // Selecting and copying do not change the text, so they stay available in a read-only box.
    EXPECT_EQ(Selection(box), std::make_pair(DWORD{0}, DWORD{5}));
    Press('C', VK_CONTROL);
    EXPECT_EQ(ClipboardText(), L"fixed");
}

TEST_F(EditControlTest, TheLimitCutsTypingAndTellsTheParentSetTextTellsAChange)
{
    HWND box = Box(ES_AUTOHSCROLL);
    ASSERT_NE(box, nullptr);
    ::SendMessageW(box, EM_SETLIMITTEXT, 3, 0);
    EXPECT_EQ(::SendMessageW(box, EM_GETLIMITTEXT, 0, 0), 3);
    ::SetFocus(box);
    g_heard.clear();
    Type(L"abcde");
    EXPECT_EQ(Text(box), L"abc");
    // With a limit of 3, a, b and c are each a change; d and e find no room and report EN_MAXTEXT
    // instead.
    EXPECT_EQ(Count(EN_CHANGE), 3);
    EXPECT_GE(Count(EN_MAXTEXT), 1);
    g_heard.clear();
    ASSERT_TRUE(::SetWindowTextW(box, L"replaced"));
    // Eight characters despite the limit of 3, which restrains the user's input and not the
    // program's.
    EXPECT_EQ(Text(box), L"replaced");
    EXPECT_EQ(Count(EN_CHANGE), 1);
}

TEST_F(EditControlTest, WithoutAutoScrollTheTextStopsAtTheBoxsWidth)
{
    // No ES_AUTOHSCROLL and only 40 pixels, far too narrow for twenty letters W.
    HWND box = Box(0, L"", 40);
    ASSERT_NE(box, nullptr);
    ::SetFocus(box);
    Type(L"WWWWWWWWWWWWWWWWWWWW");
    const std::wstring text = Text(box);
    EXPECT_FALSE(text.empty());
    EXPECT_LT(text.size(), 20u);
    HDC dc = ::GetDC(box);
    // The same font as in the box, since another one would give a different width.
    HGDIOBJ previous = ::SelectObject(dc, font_);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, previous);
    ::ReleaseDC(box, dc);
    EXPECT_LE(size.cx, 40);
}

TEST_F(EditControlTest, ThePaintAsksTheParentForItsColours)
{
    g_editBrush = ::CreateSolidBrush(RGB(200, 0, 0));
    HWND box = Box(ES_AUTOHSCROLL, L"");
    ASSERT_NE(box, nullptr);
    ::InvalidateRect(box, nullptr, TRUE);
    ::UpdateWindow(box);
    // UpdateWindow has WM_PAINT handled before it returns, so the question is counted without
    // pumping.
    EXPECT_GE(g_colorQuestions, 1);
    const int editable = g_colorQuestions;
    // A read-only box asks as a static text does, not as an edit box.
    ::SendMessageW(box, EM_SETREADONLY, TRUE, 0);
    ::InvalidateRect(box, nullptr, TRUE);
    ::UpdateWindow(box);
    // The count must stand still although the box was painted again: the second paint sends
    // WM_CTLCOLORSTATIC, which ParentProc does not count.
    EXPECT_EQ(g_colorQuestions, editable);
    ::DestroyWindow(box);
    ::DeleteObject(g_editBrush);
    // Cleared after the brush is deleted, so ParentProc cannot hand out a dead handle.
    g_editBrush = nullptr;
}

}  // namespace
