// The rich edit control ("RichEdit20W" of riched20.dll) as the widgets use
// it: RTF streamed in through a callback, ranges of its text, links clicked
// where they are drawn, the wheel and scroll positions, read-only and the
// text limit. The same tests run against the real control of the Windows
// build (under Wine on a display: without one Wine makes no child windows).
#include <windows.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/dib_canvas.h"
#include "testsupport/picture_compare.h"
#include "testsupport/platform_skip.h"

namespace {

using testsupport::HaveScreen;

constexpr int kControlId = 7;

// One EN_LINK notification, copied by value: the ENLINK it comes from belongs to the control and
// may be read only while the notification is being handled.
struct LinkHeard {
    UINT message;
    CHARRANGE range;
};
std::vector<LinkHeard> g_links;
std::vector<WORD> g_commands;
// Wheel events offered to the parent through EN_MSGFILTER, and the answer it gives. Zero lets the
// control handle the event, nonzero makes the control ignore it.
int g_filtered = 0;
LRESULT g_filterAnswer = 0;

// Records what the control tells its parent. Notifications are sent, not posted, so they arrive
// inside the test's own SendMessage call and the globals are filled by the time that call returns.
LRESULT CALLBACK RichParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY) {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->code == EN_LINK) {
            const auto* link = reinterpret_cast<const ENLINK*>(lParam);
            g_links.push_back(LinkHeard{link->msg, link->chrg});
            return 0;
        }
        // The code is tested before the cast, because lParam points to a MSGFILTER only for this
        // notification. NMHDR is the first member of both structures, which is what lets the
        // header be read first.
        if (header->code == EN_MSGFILTER && reinterpret_cast<const MSGFILTER*>(lParam)->msg == WM_MOUSEWHEEL) {
            ++g_filtered;
            return g_filterAnswer;
        }
    }
    // A nonzero lParam means the command came from a control and not from a menu or an
    // accelerator. The high word is then the notification code, such as EN_VSCROLL.
    if (message == WM_COMMAND && lParam != 0)
        g_commands.push_back(HIWORD(wParam));
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// The caller's side of EM_STREAMIN: bytes handed out `chunk` at a time.
struct Source {
    std::string bytes;
    size_t at = 0;
    LONG chunk = 0;
    int calls = 0;
};

// Hands out the smallest of what is left, what the control has room for and the chunk size. With
// 20 bytes and a chunk of 7 the calls give 7, 7, 6 and then 0, and a count of 0 with a return of 0
// is how the control learns that the stream has ended.
DWORD CALLBACK ReadSource(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done)
{
    auto* source = reinterpret_cast<Source*>(cookie);
    ++source->calls;
    const size_t left = source->bytes.size() - source->at;
    const size_t take = std::min<size_t>({left, static_cast<size_t>(size), static_cast<size_t>(source->chunk)});
    std::memcpy(buffer, source->bytes.data() + source->at, take);
    source->at += take;
    *done = static_cast<LONG>(take);
    return 0;
}

// A nonzero return aborts the stream, and the control passes the value on in EDITSTREAM::dwError.
DWORD CALLBACK FailingSource(DWORD_PTR, LPBYTE, LONG, LONG* done)
{
    *done = 0;
    return 42;
}

// What the wizard writes: its header, one run, its trailer.
std::string Wizard(const std::string& body)
{
    // Font 0 has charset 0 and font 1 charset 204 (Cyrillic), so the same escaped byte gives
    // different letters under \f0 and \f1. The lone semicolon that opens the colour table is entry
    // 0, the automatic colour, which makes red entry 1. The raw newlines carry no text.
    return "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}"
           "{\\f1\\fnil\\fcharset204 Calibri;}}\n{\\colortbl ;\\red255\\green0\\blue0;}\n"
           "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \n" +
           body + "\n}";
}

class RichEditTest : public ::testing::Test {
protected:
    // A skip or a fatal failure here keeps the test body from running, but TearDown still runs, so
    // parent_ may be null there.
    void SetUp() override
    {
        if (!HaveScreen())
            GTEST_SKIP() << "Wine makes child windows only with a display (no DISPLAY)";
        // The window procedure writes to globals that outlive a test, so each test starts by
        // emptying them.
        g_links.clear();
        g_commands.clear();
        g_filtered = 0;
        g_filterAnswer = 0;
        // Loading the library registers the "RichEdit20W" class; without it Control() could create
        // no window.
        ASSERT_NE(::LoadLibraryW(L"riched20.dll"), nullptr);
        // The class stays registered when its window is destroyed. From the second test of a
        // process on, registering it again fails and the window is made from the first
        // registration, so the test that counts is whether the window exists.
        className_ = L"RichEditTest" + std::to_wstring(::GetCurrentProcessId());
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &RichParentProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = className_.c_str();
        ::RegisterClassExW(&windowClass);
        parent_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, className_.c_str(), L"parent", WS_POPUP | WS_VISIBLE, 40, 40,
                                    420, 240, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(parent_, nullptr);
    }

    // Destroying the parent destroys its child controls too, so tests need not destroy what
    // Control() returns.
    void TearDown() override
    {
        if (parent_ != nullptr)
            ::DestroyWindow(parent_);
    }

    // For a child window the menu argument carries the control's id. The check is an EXPECT
    // because a fatal ASSERT cannot be used in a function that returns a value.
    HWND Control(int width = 300, int height = 100, DWORD style = WS_VSCROLL | ES_MULTILINE)
    {
        HWND control = ::CreateWindowExW(0, L"RichEdit20W", L"", WS_CHILD | WS_VISIBLE | style, 10, 10, width, height,
                                         parent_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kControlId)),
                                         ::GetModuleHandleW(nullptr), nullptr);
        EXPECT_NE(control, nullptr);
        return control;
    }

    // Returns what the control answers, the number of characters read. The source and the stream
    // can live on the stack because SendMessage comes back only after the last callback. The
    // default chunk is so large that only the control's own buffer limits a call.
    static LRESULT StreamIn(HWND control, const std::string& rtf, LONG chunk = 1 << 30)
    {
        Source source{rtf, 0, chunk, 0};
        EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&source), 0, &ReadSource};
        return ::SendMessageW(control, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
    }

    // Reads the characters from `from` up to but not including `to`. The buffer holds 4096
    // characters with the terminator, so longer ranges must not be asked for. It is filled with
    // '#' and not zeros, so that the terminator has to come from the control.
    static std::wstring Range(HWND control, LONG from, LONG to)
    {
        std::vector<wchar_t> buffer(4096, L'#');
        TEXTRANGEW range{{from, to}, buffer.data()};
        const LRESULT copied = ::SendMessageW(control, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range));
        if (copied == 0)
            return std::wstring();  // Wine's control then writes no terminator either
        std::wstring text(buffer.data());
        EXPECT_EQ(static_cast<size_t>(copied), text.size());
        return text;
    }

    // A range from 0 to -1 stands for the whole text.
    static std::wstring Text(HWND control) { return Range(control, 0, -1); }

    // The control writes the position through the pointer in wParam: the upper left corner of the
    // character, in client coordinates, which the mouse button messages use as well.
    static POINT Where(HWND control, LONG index)
    {
        POINTL point{0, 0};
        ::SendMessageW(control, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&point), index);
        return POINT{point.x, point.y};
    }

    // cbSize and fMask must be set before the call: the first identifies the structure, the second
    // says which members are to be filled.
    static SCROLLINFO VerticalBar(HWND control)
    {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_RANGE | SIF_POS | SIF_PAGE | SIF_TRACKPOS;
        EXPECT_TRUE(::GetScrollInfo(control, SB_VERT, &info));
        return info;
    }

    // Sends the characters straight to the control, so it needs neither the keyboard focus nor a
    // message loop. The 1 is the repeat count.
    static void Type(HWND control, const std::wstring& text)
    {
        for (wchar_t c : text)
            ::SendMessageW(control, WM_CHAR, c, 1);
    }

    std::wstring className_;
    HWND parent_ = nullptr;
};

const std::string kMixed =
    Wizard("\\f0\\fs20 Caf\\'e9 \\uc1\\u8364*\\par\\f1\\b1 \\'c0\\b0{\\i  nested}\\par\\pard\\qc end");
const std::wstring kMixedText = L"Caf\u00e9 \u20ac\r\u0410 nested\rend";

TEST_F(RichEditTest, StreamsRtfInAnySizeOfChunkAndReadsRangesOfItsText)
{
    const std::string& rtf = kMixed;
    const std::wstring& whole = kMixedText;
    // Seven bytes cut control words and escapes apart between callbacks, though the first seven
    // still hold the whole "{\rtf1" header. 4096 is more than the whole document.
    for (LONG chunk : {7, 4096}) {
        HWND control = Control();
        Source source{rtf, 0, chunk, 0};
        EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&source), 0, &ReadSource};
        EXPECT_GT(::SendMessageW(control, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream)), 0) << chunk;
        EXPECT_EQ(stream.dwError, 0u);
        EXPECT_EQ(source.at, rtf.size()) << chunk;
        EXPECT_EQ(Text(control), whole) << chunk;
        // Each \par counts as one character, '\r'. The euro sign is at 5, the break at 6, U+0410
        // at 7 and the last letter of "nested" at 14, so the second range ends at 15.
        EXPECT_EQ(Range(control, 5, 6), L"\u20ac") << chunk;
        EXPECT_EQ(Range(control, 7, 15), L"\u0410 nested") << chunk;
        ::DestroyWindow(control);
    }
}

TEST_F(RichEditTest, StreamsRtfHandedOverOneByteAtATime)
{
    if (testsupport::UnderWine())
        GTEST_SKIP() << "Wine's riched20 looks for the RTF header in the first callback's bytes only";
    HWND control = Control();
    // With a chunk of 1 even the "{\rtf" signature is spread over five callbacks.
    EXPECT_GT(StreamIn(control, kMixed, 1), 0);
    EXPECT_EQ(Text(control), kMixedText);
}

TEST_F(RichEditTest, TextThatIsNotRtfIsRefused)
{
    HWND control = Control();
    Source source{"plain words, no header", 0, 4096, 0};
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&source), 0, &ReadSource};
    EXPECT_EQ(::SendMessageW(control, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream)), 0);
    // The refusal shows in three places: no characters counted, an error in the stream structure,
    // and a control that is still empty.
    EXPECT_NE(stream.dwError, 0u);
    EXPECT_EQ(Text(control), L"");
}

TEST_F(RichEditTest, AFailingCallbackReportsItsError)
{
    HWND control = Control();
    StreamIn(control, Wizard("before"));
    // The cookie is 0 because this callback does not look at it.
    EDITSTREAM stream{0, 0, &FailingSource};
    ::SendMessageW(control, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
    EXPECT_EQ(stream.dwError, 42u);
}

TEST_F(RichEditTest, SettingsAnswerWhatWasSetBefore)
{
    HWND control = Control();
    // Setting the mask answers the mask before it, which is 0 for a new control. A new mask
    // replaces the old one and adds nothing to it, as the third call sets ENM_CHANGE alone.
    EXPECT_EQ(::SendMessageW(control, EM_SETEVENTMASK, 0, ENM_LINK | ENM_SCROLL), 0);
    EXPECT_EQ(::SendMessageW(control, EM_GETEVENTMASK, 0, 0), ENM_LINK | ENM_SCROLL);
    EXPECT_EQ(::SendMessageW(control, EM_SETEVENTMASK, 0, ENM_CHANGE), ENM_LINK | ENM_SCROLL);
    ::SendMessageW(control, EM_SETBKGNDCOLOR, 0, RGB(1, 2, 3));
    // The answer to the first colour is not checked, as it is the control's default; only the
    // second call has a known colour to give back.
    EXPECT_EQ(static_cast<COLORREF>(::SendMessageW(control, EM_SETBKGNDCOLOR, 0, RGB(4, 5, 6))), RGB(1, 2, 3));
    const LRESULT code = ::SendMessageW(control, WM_GETDLGCODE, 0, 0);
    // A dialog uses these flags to decide whether to select the text when focus arrives and
    // whether to leave typed characters to the control.
    EXPECT_NE(code & DLGC_HASSETSEL, 0);
    EXPECT_NE(code & DLGC_WANTCHARS, 0);
}

TEST_F(RichEditTest, ReadOnlyRefusesTypingAndTheLimitStopsIt)
{
    HWND control = Control();
    StreamIn(control, Wizard("abc"));
    ::SendMessageW(control, EM_SETSEL, 3, 3);
    ::SendMessageW(control, EM_SETREADONLY, TRUE, 0);
    Type(control, L"xy");
    EXPECT_EQ(Text(control), L"abc");
    ::SendMessageW(control, EM_SETREADONLY, FALSE, 0);
    ::SendMessageW(control, EM_EXLIMITTEXT, 0, 5);
    // The limit counts the whole text and not just what is typed: "abc" takes three of the five
    // places, so 'd' and 'e' fit and "fgh" is refused.
    Type(control, L"defgh");
    EXPECT_EQ(Text(control), L"abcde");
}

TEST_F(RichEditTest, AClickOnALinkTellsTheParentItsRange)
{
    // Detection and the event mask are both set before the text is streamed in. EN_LINK is sent
    // only while ENM_LINK is in the mask.
    HWND control = Control(360, 100);
    ::SendMessageW(control, EM_AUTOURLDETECT, TRUE, 0);
    ::SendMessageW(control, EM_SETEVENTMASK, 0, ENM_LINK);
    StreamIn(control, Wizard("\\f0\\fs20 Read https://example.com/help now, or www.example.org."));
    const std::wstring text = Text(control);
    // "Read " puts the first link at 5. It is 24 characters long and " now, or " adds 9, so the
    // second link starts at 38.
    const LONG start = static_cast<LONG>(text.find(L"https://"));
    const LONG second = static_cast<LONG>(text.find(L"www."));

    // The middle of the link's fourth character, as drawn.
    const POINT at = Where(control, start + 3);
    const POINT next = Where(control, start + 4);
    ::SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM((at.x + next.x) / 2, at.y + 4));
    ::SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM((at.x + next.x) / 2, at.y + 4));
    // The control may report other mouse messages over a link too, such as the button's release,
    // so only the presses are counted.
    std::vector<LinkHeard> downs;
    for (const auto& heard : g_links)
        if (heard.message == WM_LBUTTONDOWN)
            downs.push_back(heard);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].range.cpMin, start);
    EXPECT_EQ(Range(control, downs[0].range.cpMin, downs[0].range.cpMax), L"https://example.com/help");

    // The sentence's full stop is not part of the second link.
    g_links.clear();
    const POINT other = Where(control, second + 1);
    ::SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(other.x + 2, other.y + 4));
    // This must be fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(g_links.empty());
    EXPECT_EQ(Range(control, g_links.back().range.cpMin, g_links.back().range.cpMax), L"www.example.org");

    // Plain text is no link.
    g_links.clear();
    const POINT plain = Where(control, 1);
    ::SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(plain.x + 2, plain.y + 4));
    EXPECT_TRUE(g_links.empty());
}

TEST_F(RichEditTest, TheWheelAndScrollPositionsMoveTheBarsPosition)
{
    HWND control = Control(300, 100);
    std::string body = "\\f0\\fs20 ";
    for (int i = 0; i < 40; ++i)
        body += "line " + std::to_string(i) + "\\par ";
    StreamIn(control, Wizard(body));
    const SCROLLINFO start = VerticalBar(control);
    EXPECT_EQ(start.nPos, 0);
    RECT client{};
    ::GetClientRect(control, &client);
    EXPECT_GT(start.nMax, client.bottom);
    // Index 7 is the first character of the second line, so the difference in y is the height of
    // one line.
    const LONG lineStep = Where(control, 7).y - Where(control, 0).y;  // "line 0\r" is 7 characters
    ASSERT_GT(lineStep, 0);

    // Wheel messages carry screen coordinates, unlike the button messages, hence the conversion.
    POINT inside{20, 20};
    ::ClientToScreen(control, &inside);
    ::SendMessageW(control, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)),
                   MAKELPARAM(inside.x, inside.y));
    const int down = VerticalBar(control).nPos;
    // One notch scrolls three lines by default; the range of two to four leaves room for rounding.
    EXPECT_GE(down, 2 * lineStep);
    EXPECT_LE(down, 4 * lineStep);
    POINT position{-1, -1};
    ::SendMessageW(control, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&position));
    EXPECT_EQ(position.y, down);
    ::SendMessageW(control, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(inside.x, inside.y));
    EXPECT_EQ(VerticalBar(control).nPos, 0);

    // Scroll positions are in pixels, so 37 must come back as 37 and not be rounded to a line.
    POINT to{0, 37};
    ::SendMessageW(control, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(VerticalBar(control).nPos, 37);
    ::SendMessageW(control, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&position));
    EXPECT_EQ(position.y, 37);
    // A position far past the end must be brought back into the bar's range instead of being
    // stored as given.
    to.y = 1000000;
    ::SendMessageW(control, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&to));
    const SCROLLINFO end = VerticalBar(control);
    EXPECT_GT(end.nPos, 37);
    EXPECT_LE(end.nPos, end.nMax);
}

TEST_F(RichEditTest, AParentThatFiltersTheWheelKeepsThePosition)
{
    if (testsupport::UnderWine())
        GTEST_SKIP() << "Wine's riched20 sends no EN_MSGFILTER for the wheel under ENM_SCROLLEVENTS";
    HWND control = Control(300, 100);
    std::string body = "\\f0\\fs20 ";
    for (int i = 0; i < 40; ++i)
        body += "line\\par ";
    StreamIn(control, Wizard(body));
    ::SendMessageW(control, EM_SETEVENTMASK, 0, ENM_SCROLLEVENTS | ENM_SCROLL);
    // With a nonzero answer the parent takes the wheel event: the control asks once, does not move
    // and sends no EN_VSCROLL. The second notch, answered with 0, scrolls and sends exactly one.
    g_filterAnswer = 1;
    POINT inside{20, 20};
    ::ClientToScreen(control, &inside);
    ::SendMessageW(control, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)),
                   MAKELPARAM(inside.x, inside.y));
    EXPECT_EQ(g_filtered, 1);
    EXPECT_EQ(VerticalBar(control).nPos, 0);
    EXPECT_EQ(std::count(g_commands.begin(), g_commands.end(), EN_VSCROLL), 0);
    g_filterAnswer = 0;
    ::SendMessageW(control, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)),
                   MAKELPARAM(inside.x, inside.y));
    EXPECT_GT(VerticalBar(control).nPos, 0);
    EXPECT_EQ(std::count(g_commands.begin(), g_commands.end(), EN_VSCROLL), 1);
}

TEST_F(RichEditTest, AParagraphOfTheWizardsRtfIsDrawnAsReviewed)
{
    SKIP_ON_REAL_WINDOWS("PrintWindow there has the control print itself, and the fonts are the machine's");
    constexpr int kWidth = 320;
    constexpr int kHeight = 110;
    // The style leaves out WS_VSCROLL, so no scroll bar takes up part of the picture.
    HWND control = Control(kWidth, kHeight, ES_MULTILINE);
    ::SendMessageW(control, EM_AUTOURLDETECT, TRUE, 0);
    ::SendMessageW(control, EM_SETBKGNDCOLOR, 0, RGB(250, 250, 240));
    // The first paragraph is 14 point, with 10 points after it (\sa200) and 1.15 line spacing
    // (276/240). \pard then drops centring and spacing for the second one, which ends in three
    // Cyrillic letters on a line of their own.
    StreamIn(control, Wizard("\\f0\\fs28\\sa200\\sl276\\slmult1\\qc\\b1 Caf\\'e9 \\uc1\\u8364*\\b0\\par\\pard"
                             "\\f0\\fs20 Plain, \\i1 italic\\i0 , \\ul1 underlined\\ul0 , \\strike1 struck\\strike0  "
                             "and \\cf1 red\\cf0  words wrap at the edge; see www.example.com for more."
                             "\\line\\f1\\'c0\\'e1\\'e2"));
    ::UpdateWindow(parent_);
    ::UpdateWindow(control);

    testsupport::DibCanvas canvas(kWidth, kHeight);
    ASSERT_TRUE(::PrintWindow(control, canvas.dc, 0));
    testsupport::Picture picture;
    picture.width = kWidth;
    picture.height = kHeight;
    // Pixels are stored row by row from the top, each with its alpha set to opaque.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            picture.argb.push_back(0xFF000000u | canvas.Rgb(x, y));
    EXPECT_TRUE(testsupport::MatchesReference(picture, RICH_EDIT_TEST_PICTURES, "rtf_paragraph_96dpi"));
}

}  // namespace
