// The list of top-level windows, the switch to one, and the clipboard's two
// text formats.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The window is 100 by 50 and starts hidden. Its class is registered on the first call only, as a
// second registration of the same name would fail.
HWND MakeTopLevel(const wchar_t* title)
{
    static const ATOM kClass = [] {
        WNDCLASSEXW info{};
        info.cbSize = sizeof(info);
        info.lpfnWndProc = ::DefWindowProcW;
        info.hInstance = ::GetModuleHandleW(nullptr);
        info.lpszClassName = L"WindowListTest";
        return ::RegisterClassExW(&info);
    }();
    return ::CreateWindowExW(0, MAKEINTATOM(kClass), title, WS_OVERLAPPED, 0, 0, 100, 50, nullptr, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

// Windows that other tests of the program left are not looked at.
struct Walk {
    std::vector<HWND> ours;
    // Filled by Visit in the order of the walk, so a comparison also checks the z-order.
    std::vector<HWND> seen;
    HWND stopAt = nullptr;
    HWND destroyOnFirst = nullptr;
};

// The window that ends the walk is recorded before FALSE is returned, so it still appears in
// `seen`.
BOOL CALLBACK Visit(HWND window, LPARAM parameter)
{
    auto& walk = *reinterpret_cast<Walk*>(parameter);
    if (std::find(walk.ours.begin(), walk.ours.end(), window) != walk.ours.end())
        walk.seen.push_back(window);
    if (walk.destroyOnFirst != nullptr) {
        ::DestroyWindow(walk.destroyOnFirst);
        // Cleared so that the destruction happens on one visit only.
        walk.destroyOnFirst = nullptr;
    }
    return window == walk.stopAt ? FALSE : TRUE;
}

TEST(EnumWindows, WalksTopLevelWindowsFromTheTopUntilTheCallbackStops)
{
    const HWND bottom = MakeTopLevel(L"bottom");
    const HWND middle = MakeTopLevel(L"middle");
    const HWND top = MakeTopLevel(L"top");
    const HWND child = ::CreateWindowExW(0, L"Edit", L"", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
    const HWND messageOnly = ::CreateWindowExW(0, L"Edit", L"message only", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                                               nullptr, nullptr);
    // A null handle in `ours` would let the check that message-only windows stay out pass without
    // testing anything.
    ASSERT_NE(messageOnly, nullptr);

    const std::vector<HWND> ours{bottom, middle, top, child, messageOnly};
    Walk all;
    all.ours = ours;
    EXPECT_TRUE(::EnumWindows(Visit, reinterpret_cast<LPARAM>(&all)));
    // Each new window goes on top, so the walk is the reverse of creation. The child and the
    // message-only window are in `ours` and would show up here if they were listed.
    EXPECT_EQ(all.seen, (std::vector<HWND>{top, middle, bottom}));

    Walk stopped;
    stopped.ours = ours;
    stopped.stopAt = middle;
    EXPECT_FALSE(::EnumWindows(Visit, reinterpret_cast<LPARAM>(&stopped)));
    EXPECT_EQ(stopped.seen, (std::vector<HWND>{top, middle}));

    Walk destroying;
    destroying.ours = ours;
    destroying.destroyOnFirst = middle;
    EXPECT_TRUE(::EnumWindows(Visit, reinterpret_cast<LPARAM>(&destroying)));
    // `middle` dies while `top` is being visited, after the handles were gathered, and must be
    // passed over without ending the walk.
    EXPECT_EQ(destroying.seen, (std::vector<HWND>{top, bottom}));

    EXPECT_FALSE(::EnumWindows(nullptr, 0));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // `middle` is already gone, and the child goes before its parent, which would take it along.
    for (HWND window : {child, top, bottom, messageOnly})
        ::DestroyWindow(window);
}

TEST(SwitchToThisWindow, BringsTheWindowForwardRestoringItWithAltTab)
{
    const HWND first = MakeTopLevel(L"first");
    const HWND second = MakeTopLevel(L"second");
    ::ShowWindow(first, SW_SHOW);
    ::ShowWindow(second, SW_SHOWMINIMIZED);
    ASSERT_TRUE(::SetForegroundWindow(first));
    ::SwitchToThisWindow(second, TRUE);
    EXPECT_EQ(::GetForegroundWindow(), second);
    EXPECT_FALSE(::IsIconic(second));
    ::SwitchToThisWindow(first, FALSE);
    EXPECT_EQ(::GetForegroundWindow(), first);
    ::DestroyWindow(first);
    ::DestroyWindow(second);
}

// The caller owns the block until SetClipboardData accepts it; from then on it belongs to the
// clipboard.
HGLOBAL Block(const void* bytes, size_t size)
{
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(::GlobalLock(block), bytes, size);
    ::GlobalUnlock(block);
    return block;
}

// Needs the clipboard open. The text is copied up to its terminator while the block is locked, and
// the block is not freed because the clipboard owns it. A missing format reads as an empty string.
template <class T>
std::basic_string<T> Read(UINT format)
{
    std::basic_string<T> text;
    if (HANDLE block = ::GetClipboardData(format); block != nullptr) {
        text = static_cast<const T*>(::GlobalLock(block));
        ::GlobalUnlock(block);
    }
    return text;
}

TEST(Clipboard, EachTextFormatIsGivenOutAsTheOther)
{
    ASSERT_TRUE(::OpenClipboard(nullptr));
    ASSERT_TRUE(::EmptyClipboard());
    // UTF-8 bytes: c3 a9 is U+00E9 and e2 82 ac is U+20AC, so nine bytes become six wide
    // characters.
    const char narrow[] = "caf\xc3\xa9 \xe2\x82\xac";
    ASSERT_NE(::SetClipboardData(CF_TEXT, Block(narrow, sizeof narrow)), nullptr);
    EXPECT_TRUE(::IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_EQ(Read<wchar_t>(CF_UNICODETEXT), L"caf\u00e9 \u20ac");
    EXPECT_EQ(Read<char>(CF_TEXT), narrow);

    const wchar_t wide[] = L"\u00fcber";
    ASSERT_NE(::SetClipboardData(CF_UNICODETEXT, Block(wide, sizeof wide)), nullptr);
    // The literal is split because b and e are hex digits and would otherwise be read as part of
    // the \xbc escape.
    EXPECT_EQ(Read<char>(CF_TEXT), "\xc3\xbc" "ber") << "the older text went with the new one";

    const char bitmap[] = "x";
    HGLOBAL other = Block(bitmap, sizeof bitmap);
    // A refused block stays with the test, which therefore frees it.
    EXPECT_EQ(::SetClipboardData(2 /* CF_BITMAP */, other), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ::GlobalFree(other);

    ASSERT_TRUE(::EmptyClipboard());
    EXPECT_FALSE(::IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_EQ(::GetClipboardData(CF_UNICODETEXT), nullptr);
    ASSERT_TRUE(::CloseClipboard());
}

}  // namespace
