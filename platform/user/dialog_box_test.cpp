// Modal dialog boxes from the program's templates: what the procedure is
// told and when, the owner, loops run from inside another dialog, ending,
// and the keys that close. The same file runs against the real user32.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/platform_skip.h"

namespace {

constexpr WORD kTemplate = 500;  // testdata/resources.rc: 200 x 120 units
// Private messages that drive the tests: start the step, note a posted message, answer a sent one,
// and poll from the inner dialog.
constexpr UINT kStep = WM_APP + 1;
constexpr UINT kPosted = WM_APP + 2;
constexpr UINT kSent = WM_APP + 3;
constexpr UINT kCheck = WM_APP + 4;

// What a dialog's procedure saw; the procedure finds it through DWLP_USER
// from WM_INITDIALOG on, and through `pending` before.
struct DialogSeen {
    std::vector<UINT> early;  // WM_SETFONT and WM_INITDIALOG, in order
    HWND dialog = nullptr;
    LPARAM param = 0;
    // Starts as the opposite of what the test expects, like visibleLater and ownerEnabledDuring,
    // so a value that was not recorded fails the test.
    bool visibleAtInit = true;
    bool visibleLater = false;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::wstring className;
    std::vector<WPARAM> commands;
    // WM_CLOSE messages received. The nested test's inner dialog also counts its polls here.
    int closes = 0;
    // What the test does once the loop runs (the first kStep).
    void (*step)(DialogSeen& seen) = nullptr;
    // Free for each test.
    HWND owner = nullptr;
    HWND children[2] = {};
    std::vector<HWND> focus;
    bool posted = false;
    LRESULT sentAnswer = 0;
    bool ownerEnabledDuring = true;
    INT_PTR innerResult = 0;
    // The result WM_CLOSE ends the dialog with.
    INT_PTR endOnClose = 5;
};

// Per thread, because a dialog's procedure runs on the thread that created it.
thread_local DialogSeen* pending = nullptr;

DialogSeen* Of(HWND dialog)
{
    auto* seen = reinterpret_cast<DialogSeen*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    return seen != nullptr ? seen : pending;
}

INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // At WM_INITDIALOG the record comes as the dialog's parameter, because DWLP_USER is stored
    // only below.
    DialogSeen* seen = message == WM_INITDIALOG ? reinterpret_cast<DialogSeen*>(lParam) : Of(dialog);
    if (seen == nullptr)
        return FALSE;
    switch (message) {
    case WM_SETFONT:
        seen->early.push_back(message);
        return FALSE;
    case WM_INITDIALOG: {
        ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        seen->early.push_back(message);
        seen->dialog = dialog;
        seen->param = lParam;
        // Sampled inside WM_INITDIALOG, where the dialog must still be hidden.
        seen->visibleAtInit = ::IsWindowVisible(dialog) != FALSE;
        seen->style = static_cast<DWORD>(::GetWindowLongW(dialog, GWL_STYLE));
        seen->exStyle = static_cast<DWORD>(::GetWindowLongW(dialog, GWL_EXSTYLE));
        wchar_t name[64] = {};
        ::GetClassNameW(dialog, name, 64);
        seen->className = name;
        ::PostMessageW(dialog, kStep, 0, 0);
        return TRUE;
    }
    case kStep:
        // Windows shows the dialog once its queue is empty: a timer's
        // message comes only then.
        ::SetTimer(dialog, 1, 10, nullptr);
        return TRUE;
    // Killing the timer first makes it fire once. A step may run a nested message loop, in which a
    // live timer would start the step again.
    case WM_TIMER:
        ::KillTimer(dialog, 1);
        seen->visibleLater = ::IsWindowVisible(dialog) != FALSE;
        if (seen->step != nullptr)
            seen->step(*seen);
        return TRUE;
    case kPosted:
        seen->posted = true;
        return TRUE;
    case kSent:
        ::SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 99);
        // TRUE marks the message as handled, so the sender receives the 99 stored above and not
        // this return value.
        return TRUE;
    // Recorded without ending the dialog, so a test can send further input after a cancel.
    case WM_COMMAND:
        seen->commands.push_back(wParam);
        return TRUE;
    case WM_CLOSE:
        ++seen->closes;
        ::EndDialog(dialog, seen->endOnClose);
        return TRUE;
    default:
        return FALSE;
    }
}

// Runs the test template with the shared procedure. The record must be in `pending` before the
// call, because WM_SETFONT arrives before WM_INITDIALOG has delivered it.
INT_PTR RunDialog(DialogSeen& seen, HWND owner = nullptr)
{
    pending = &seen;
    const INT_PTR result =
        ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kTemplate), owner, &Procedure,
                          reinterpret_cast<LPARAM>(&seen));
    pending = nullptr;
    return result;
}

// A plain top-level window to own dialogs.
HWND MakeOwner()
{
    // The class is registered on the first call only, as a second registration of the name would
    // fail.
    static const ATOM atom = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &::DefWindowProcW;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"DialogTestOwner";
        return ::RegisterClassExW(&windowClass);
    }();
    EXPECT_NE(atom, 0);
    // Created without WS_VISIBLE, which is enough for an owner: the tests only look at whether it
    // is enabled.
    return ::CreateWindowExW(0, L"DialogTestOwner", L"owner", WS_OVERLAPPED, 10, 10, 300, 200, nullptr, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

// Injects one key press or release through the system's input, so it goes to whichever window has
// the keyboard focus.
void Key(WORD key, bool up)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    ::SendInput(1, &input, sizeof input);
}

TEST(DialogBox, ATemplateMakesAHiddenDialogShownAfterItsInitWhileItsOwnerIsDisabled)
{
    HWND owner = MakeOwner();
    ASSERT_NE(owner, nullptr);
    DialogSeen seen;
    seen.owner = owner;
    seen.step = [](DialogSeen& s) {
        // Sampled while the modal loop runs, the only time the owner should be disabled.
        s.ownerEnabledDuring = ::IsWindowEnabled(s.owner) != FALSE;
        // The client area is the template's size in its font's units.
        RECT units{0, 0, 200, 120};
        RECT client{};
        EXPECT_TRUE(::MapDialogRect(s.dialog, &units));
        ::GetClientRect(s.dialog, &client);
        // Both rectangles start at 0, so right and bottom are the sizes.
        EXPECT_EQ(client.right, units.right);
        EXPECT_EQ(client.bottom, units.bottom);
        // Shows that units were really converted: 200 units pass 200 pixels once the average
        // letter is wider than 4.
        EXPECT_GT(units.right, 200);
        EXPECT_TRUE(::EndDialog(s.dialog, 42));
    };
    EXPECT_EQ(RunDialog(seen, owner), 42);
    EXPECT_EQ(seen.param, reinterpret_cast<LPARAM>(&seen));
    // The font comes first, so WM_INITDIALOG can already measure with it.
    EXPECT_EQ(seen.early, (std::vector<UINT>{WM_SETFONT, WM_INITDIALOG}));
    EXPECT_EQ(seen.className, L"#32770");
    EXPECT_EQ(seen.style & (WS_POPUP | WS_CLIPCHILDREN), static_cast<DWORD>(WS_POPUP | WS_CLIPCHILDREN));
    EXPECT_NE(seen.exStyle & WS_EX_CONTROLPARENT, 0u);
    EXPECT_FALSE(seen.visibleAtInit);
    EXPECT_TRUE(seen.visibleLater);
    EXPECT_FALSE(seen.ownerEnabledDuring);
    EXPECT_TRUE(::IsWindowEnabled(owner));
    // By the time the call returns, the window is destroyed and the owner enabled again.
    EXPECT_FALSE(::IsWindow(seen.dialog));
    ::DestroyWindow(owner);
}

// Runs a second dialog from within the first one's step. The inner loop has to serve the outer
// dialog's messages, and ending the inner one must leave the outer loop running.
TEST(DialogBox, ADialogRunFromAnotherRunsItsOwnLoopAndTheOuterGoesOnAfterwards)
{
    DialogSeen outer;
    outer.step = [](DialogSeen& s) {
        // Posted and cross-thread sent messages for the outer dialog arrive
        // while the inner one runs.
        ::PostMessageW(s.dialog, kPosted, 0, 0);
        // A separate thread, because its SendMessage waits until this thread takes messages, which
        // happens in the inner loop.
        std::thread sender([&s] { s.sentAnswer = ::SendMessageW(s.dialog, kSent, 0, 0); });
        DialogSeen inner;
        inner.owner = s.dialog;
        inner.step = [](DialogSeen& i) {
            i.ownerEnabledDuring = ::IsWindowEnabled(i.owner) != FALSE;
            ::PostMessageW(i.dialog, kCheck, 0, 0);
        };
        // The inner dialog ends once the outer one had both.
        static DialogSeen* watched = nullptr;
        // Check's static procedure cannot capture `s`, so it reaches the outer record through this
        // static pointer.
        watched = &s;
        struct Check {
            static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
            {
                if (message == kCheck) {
                    DialogSeen* i = Of(dialog);
                    // The poll posts itself again until the outer dialog has had both messages.
                    // After 20000 tries it gives up with -5, so a failure shows as a wrong result
                    // and not as a hang.
                    if (watched->posted && watched->sentAnswer != 0)
                        ::EndDialog(dialog, 7);
                    else if (++i->closes > 20000)
                        ::EndDialog(dialog, -5);
                    else
                        ::PostMessageW(dialog, kCheck, 0, 0);
                    return TRUE;
                }
                // The qualification matters: a plain `Procedure` here would name this function and
                // recurse.
                return ::Procedure(dialog, message, wParam, lParam);
            }
        };
        // Set by hand because RunDialog always passes the shared procedure. The outer dialog no
        // longer needs it, as its record is in DWLP_USER.
        pending = &inner;
        s.innerResult = ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kTemplate), s.dialog,
                                          &Check::Procedure, reinterpret_cast<LPARAM>(&inner));
        sender.join();
        EXPECT_FALSE(inner.ownerEnabledDuring);
        // The inner dialog has returned, so its owner, the outer dialog, is enabled again.
        EXPECT_TRUE(::IsWindowEnabled(s.dialog));
        EXPECT_TRUE(::EndDialog(s.dialog, 1));
    };
    EXPECT_EQ(RunDialog(outer), 1);
    EXPECT_EQ(outer.innerResult, 7);
    EXPECT_TRUE(outer.posted);
    // A handled message answers with DWLP_MSGRESULT.
    EXPECT_EQ(outer.sentAnswer, 99);
}

// Adds two edit boxes at run time, moves the focus both ways WM_NEXTDLGCTL allows, then swaps the
// dialog procedure to see what the default makes of WM_CLOSE.
TEST(DialogBox, AnUnhandledCloseBecomesCancelAndTheNextControlMessageMovesTheFocus)
{
    DialogSeen seen;
    seen.step = [](DialogSeen& s) {
        for (int i = 0; i < 2; ++i)
            s.children[i] = ::CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10 + 30 * i,
                                              100, 24, s.dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(10 + i)),
                                              ::GetModuleHandleW(nullptr), nullptr);
        ::SetFocus(s.children[0]);
        ::SendMessageW(s.dialog, WM_NEXTDLGCTL, 0, FALSE);
        // A direction of 0 moves from the first box to the second.
        s.focus.push_back(::GetFocus());
        ::SendMessageW(s.dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(s.children[0]), TRUE);
        // With lParam TRUE, wParam names the control, so the focus returns to the first box.
        s.focus.push_back(::GetFocus());
        // The dialog procedure below leaves WM_CLOSE to the default.
        struct LeavesClose {
            static INT_PTR CALLBACK Procedure(HWND d, UINT m, WPARAM w, LPARAM l)
            {
                // FALSE hands the message to the default handling, which posts a cancel command.
                if (m == WM_CLOSE)
                    return FALSE;
                if (m == WM_COMMAND && LOWORD(w) == IDCANCEL) {
                    Of(d)->commands.push_back(w);
                    ::EndDialog(d, 300);
                    return TRUE;
                }
                return ::Procedure(d, m, w, l);
            }
        };
        ::SetWindowLongPtrW(s.dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&LeavesClose::Procedure));
        ::SendMessageW(s.dialog, WM_CLOSE, 0, 0);
    };
    EXPECT_EQ(RunDialog(seen), 300);
    // Next tab stop first, then the box named by handle.
    EXPECT_EQ(seen.focus, (std::vector<HWND>{seen.children[1], seen.children[0]}));
    // The boxes' focus notifications aside, one cancel.
    EXPECT_EQ(std::count_if(seen.commands.begin(), seen.commands.end(), [](WPARAM w) { return LOWORD(w) == IDCANCEL; }),
              1);
}

TEST(DialogBox, EscapeCommandsCancelAndAltF4ClosesTheDialog)
{
    if (!testsupport::HaveScreen())
        GTEST_SKIP() << "input needs a display: Wine runs here without one (no DISPLAY)";
    DialogSeen seen;
    seen.step = [](DialogSeen& s) {
        ::SetForegroundWindow(s.dialog);
        // Escape is only recorded as a command, so the dialog is still open for Alt+F4.
        Key(VK_ESCAPE, false);
        Key(VK_ESCAPE, true);
        // Alt is held down around F4, which makes the key arrive as WM_SYSKEYDOWN.
        Key(VK_MENU, false);
        Key(VK_F4, false);
        Key(VK_F4, true);
        Key(VK_MENU, true);
    };
    seen.endOnClose = 5;
    EXPECT_EQ(RunDialog(seen), 5);
    // One close and one command show that Escape did not close the dialog and that Alt+F4 did not
    // go through cancel.
    EXPECT_EQ(seen.closes, 1);
    ASSERT_EQ(seen.commands.size(), 1u);
    EXPECT_EQ(LOWORD(seen.commands[0]), IDCANCEL);
}

TEST(DialogBox, MissingTemplatesAndEndingAWindowThatRunsNoDialogFail)
{
    ::SetLastError(0);
    // No template has the ID 999, so the call fails before the procedure could be used.
    EXPECT_EQ(::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(999), nullptr, &Procedure, 0), -1);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    SKIP_ON_REAL_WINDOWS("a template with controls and EndDialog's answer for a plain window are the stand-in's");
    // A window without a modal loop has no entry for EndDialog to mark.
    HWND plain = MakeOwner();
    EXPECT_FALSE(::EndDialog(plain, 1));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    ::DestroyWindow(plain);
    struct {
        DLGTEMPLATE head;
        // The zero words after the header stand for no menu, the default dialog class and an empty
        // title. The header's count of 1 control is what gets the template refused.
        WORD menu, windowClass, title;
    } withControl{{WS_POPUP, 0, 1, 0, 0, 10, 10}, 0, 0, 0};
    EXPECT_EQ(::DialogBoxIndirectParamW(nullptr, &withControl.head, nullptr, &Procedure, 0), -1);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

}  // namespace
