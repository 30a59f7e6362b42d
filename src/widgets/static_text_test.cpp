// The static text with links: chunks, mark-up, wrapping, link merging,
// measuring without painting, the hovered link, the cursor and clicks.
// Expected places come from the same GDI fonts the control uses, so the
// tests hold on the stand-in's fonts and on Windows' alike.
#include "widgets/static_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "testsupport/picture_compare.h"
#include "testsupport/platform_skip.h"
#include "testsupport/window_test_util.h"
#include "widgets/object.h"
#include "widgets_test_util.h"

namespace {

using widgets_test::RecordingHandler;
using WTLWidgets::CStaticEx;

// Used both by the control in Show and by Fonts below, so that both measure with the same face.
constexpr wchar_t kFace[] = L"Segoe UI";
constexpr float kPoints = 10.0f;

// Notes the clicks that reach it.
class Owner : public WTLWidgets::Object {
public:
    Owner() : Object(nullptr) {}
    int OnLButtonDown(int x, int y, int flag) override
    {
        clicks.push_back(POINT{x, y});
        flags.push_back(flag);
        return 0;
    }
    // Filled together, one entry in each per click.
    std::vector<POINT> clicks;
    std::vector<int> flags;
};

// The fonts the control makes for kFace at kPoints, for measuring.
class Fonts {
public:
    Fonts()
    {
        HDC screen = ::GetDC(nullptr);
        dpi_ = ::GetDeviceCaps(screen, LOGPIXELSY);
        ::ReleaseDC(nullptr, screen);
        LOGFONTW description{};
        // The same calculation as in CStaticEx::SetFont; if the two differed, the expected widths
        // and heights would belong to another font size.
        description.lfHeight = -::MulDiv(dpi_, static_cast<int>(kPoints * 10), 720);
        std::wstring(kFace).copy(description.lfFaceName, LF_FACESIZE - 1);
        normal_ = ::CreateFontIndirectW(&description);
        description.lfWeight = FW_BOLD;
        bold_ = ::CreateFontIndirectW(&description);
        // Back to the default weight first: the control underlines its normal font for links, not
        // the bold one.
        description.lfWeight = 0;
        description.lfUnderline = TRUE;
        link_ = ::CreateFontIndirectW(&description);
        dc_ = ::CreateCompatibleDC(nullptr);
        // Kept so that the destructor can select it again; a font should not be deleted while a
        // device context still holds it.
        old_ = ::GetCurrentObject(dc_, OBJ_FONT);
    }
    ~Fonts()
    {
        ::SelectObject(dc_, old_);
        ::DeleteDC(dc_);
        ::DeleteObject(normal_);
        ::DeleteObject(bold_);
        ::DeleteObject(link_);
    }
    SIZE Normal(const std::wstring& text) const { return Measure(normal_, text); }
    SIZE Bold(const std::wstring& text) const { return Measure(bold_, text); }
    SIZE Link(const std::wstring& text) const { return Measure(link_, text); }
    int Dpi() const { return dpi_; }

private:
    // Each call leaves its font selected in the shared context, which does no harm because the
    // next call selects its own first.
    SIZE Measure(HFONT font, const std::wstring& text) const
    {
        ::SelectObject(dc_, font);
        SIZE size{};
        ::GetTextExtentPoint32W(dc_, text.c_str(), static_cast<int>(text.size()), &size);
        return size;
    }
    int dpi_ = 96;
    HFONT normal_ = nullptr;
    HFONT bold_ = nullptr;
    HFONT link_ = nullptr;
    HDC dc_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

// The host only lends the control a parent window, so its messages get the default handling.
LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// Gives each test a fresh host window, an owner that notes clicks, and fonts to work out the
// expected places with.
class StaticTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::atomic<int> counter{0};
        // A class name can be registered only once per module in a process, and each test
        // registers one, so the process id and a running number keep the names apart.
        hostClass_ = L"StaticTextHost" + std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &HostProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = hostClass_.c_str();
        ASSERT_NE(::RegisterClassExW(&windowClass), 0);
        host_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, hostClass_.c_str(), L"", WS_POPUP | WS_VISIBLE, 40, 40, 800, 400,
                                  nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(host_, nullptr);
    }

    void TearDown() override
    {
        // The control's destructor destroys its own window, so it goes first, while the parent
        // window still exists.
        control_.reset();
        ::DestroyWindow(host_);
    }

    // A control `width` wide showing `text`, laid out.
    CStaticEx& Show(const std::wstring& text, int width, bool plain = false)
    {
        // Takes the place of an earlier control, so a reference from the previous call is dead
        // after the next one. Loops over cases rely on this to start each row with a new control.
        control_ = std::make_unique<CStaticEx>(&owner_);
        control_->SetPlainMode(plain);
        EXPECT_NE(control_->Create(host_, RECT{0, 0, width, 300}, nullptr, WS_CHILD | WS_VISIBLE), nullptr);
        // Must come before Render, which measures the words with this font.
        control_->SetFont(kPoints, kFace);
        ::SetWindowTextW(control_->GetHandle(), text.c_str());
        control_->Render();
        return *control_;
    }

    // The pointers lead into the control's own chunks. A Render or Paint puts new chunks there, so
    // tests fetch the links after the last of these or copy the points they need beforehand.
    static std::vector<const CStaticEx::TextChunk*> LinkChunks(const CStaticEx& control)
    {
        std::vector<const CStaticEx::TextChunk*> found;
        for (const auto& chunk : control.GetChunks())
            if (chunk.link != nullptr)
                found.push_back(&chunk);
        return found;
    }

    // A point well inside the rectangle, so a click test does not hang on the exact edges.
    static POINT Middle(const CStaticEx::TextChunk& chunk)
    {
        return POINT{chunk.x + chunk.width / 2, chunk.y + chunk.height / 2};
    }

    Fonts fonts_;
    Owner owner_;
    std::wstring hostClass_;
    HWND host_ = nullptr;
    // Holds a pointer to owner_ and is released in TearDown, while owner_ is still alive.
    std::unique_ptr<CStaticEx> control_;
};

TEST(FontCharset, ChosenByTheWholeLocaleIdentifier)
{
    // The rows with a bare "ru", a space at the end or small letters must fall back to the
    // default: nothing is trimmed, shortened or folded before the comparison.
    const struct {
        const char* locale;
        BYTE charset;
    } cases[] = {
        {"cs_CZ", EASTEUROPE_CHARSET}, {"pl_PL", EASTEUROPE_CHARSET}, {"ru_RU", RUSSIAN_CHARSET},
        {"tr_TR", TURKISH_CHARSET},    {"en_US", DEFAULT_CHARSET},    {"ru", DEFAULT_CHARSET},
        {"ru_RU ", DEFAULT_CHARSET},   {"cs_cz", DEFAULT_CHARSET},    {"", DEFAULT_CHARSET},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WTLWidgets::FontCharsetForLocale(c.locale), c.charset) << c.locale;
    // The built-in catalogue is English.
    EXPECT_EQ(WTLWidgets::GetFontCharset(), DEFAULT_CHARSET);
}

TEST_F(StaticTextTest, MarkUpLeavesThePlainText)
{
    const struct {
        const char* what;
        std::wstring text;
        bool plain;
        // What GetPlainText returns: the words without their tags but with their line feeds. A
        // line break tag moves the text down on the screen and leaves no line feed here.
        std::wstring shown;
        // Counted after joining: "user " and "guide " are cut apart and become one chunk again, as
        // they share a link and a line.
        size_t linkChunks;
    } cases[] = {
        {"link in a sentence", L"Read the <url='https://docs.test/guide'>user guide</url> first.", false,
         L"Read the user guide first.", 1},
        {"double quotes", L"See <url=\"t\">this</url> now", false, L"See this now", 1},
        {"text before the tag in its chunk stays", L"see (<url='t'>here</url>) now", false, L"see (here) now", 1},
        {"bold and bold words", L"<b>One</b> <bold>two</bold> three", false, L"One two three", 0},
        {"line break tag", L"first <br/>second", false, L"first second", 0},
        {"two line feeds keep an empty line", L"one\n\ntwo", false, L"one\n\ntwo", 0},
        {"an opening without its close stays", L"see <url='x here", false, L"see <url='x here", 0},
        {"plain mode shows the tags", L"<b>x</b> <url='t'>y</url>", true, L"<b>x</b> <url='t'>y</url>", 0},
    };
    for (const auto& c : cases) {
        // At 700 wide none of these texts is meant to wrap, so a link on one line gives a single
        // chunk.
        CStaticEx& control = Show(c.text, 700, c.plain);
        EXPECT_EQ(control.GetPlainText(), c.shown) << c.what;
        EXPECT_EQ(LinkChunks(control).size(), c.linkChunks) << c.what;
    }
}

TEST_F(StaticTextTest, LinkWordsOnOneLineBecomeOneChunkThatAnswersEitherWord)
{
    CStaticEx& control = Show(L"Read the <url='https://docs.test/guide'>user guide</url> first.", 700);
    const auto links = LinkChunks(control);
    ASSERT_EQ(links.size(), 1u);
    const CStaticEx::TextChunk& link = *links[0];
    // "Read " and "the " are two chunks, measured one by one; their widths have to add up to that
    // of the whole phrase.
    EXPECT_EQ(link.x, fonts_.Normal(L"Read the ").cx);
    // Measured with its last space, which is not drawn.
    EXPECT_EQ(link.width, fonts_.Link(L"user guide ").cx);
    // The start flag comes from "user " and the end flag from "guide "; the joined chunk has to
    // carry both.
    EXPECT_NE(link.flags & CStaticEx::kLinkStart, 0u);
    EXPECT_NE(link.flags & CStaticEx::kLinkEnd, 0u);

    // Either word, and both edges of the rectangle, find the link; the text
    // around it does not.
    const int userWidth = fonts_.Link(L"user ").cx;
    const struct {
        int x;
        bool onLink;
    } points[] = {{link.x + 2, true},
                  {link.x + userWidth + 3, true},
                  {link.x, true},
                  {link.x + link.width, true},
                  {link.x - 2, false},
                  {link.x + link.width + 2, false}};
    for (const auto& p : points) {
        // Halfway down the line, so only x decides whether the link is hit.
        const auto found = control.FindLink(POINT{p.x, link.y + link.height / 2});
        EXPECT_EQ(found.has_value(), p.onLink) << p.x;
        if (found.has_value()) {
            EXPECT_EQ(*found, L"https://docs.test/guide");
        }
    }
}

TEST_F(StaticTextTest, LinkWrappingOverTwoLinesStaysTwoClickableChunks)
{
    const std::wstring before = L"aaaa ";
    // Room for the first two words and 4 pixels more, so "cccc " has to go to the second line.
    const int width = fonts_.Normal(before).cx + fonts_.Link(L"bbbb ").cx + 4;
    CStaticEx& control = Show(before + L"<url='two-lines'>bbbb cccc</url> dddd", width);
    const auto links = LinkChunks(control);
    // Joining stops at the line end. A single chunk would have one rectangle, which could not
    // cover both places.
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0]->y, 0);
    EXPECT_GT(links[1]->y, 0);
    EXPECT_EQ(links[1]->x, 0);
    EXPECT_EQ(links[0]->link, links[1]->link);  // one shared target
    for (const auto* chunk : links)
        EXPECT_EQ(control.FindLink(Middle(*chunk)).value_or(L""), L"two-lines");
    RecordingHandler handler;
    control.SetLinkHandler(&handler);
    for (const auto* chunk : links) {
        const POINT at = Middle(*chunk);
        ::SendMessageW(control.GetHandle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    }
    // Both halves report the same target, and since the handler took the clicks, the owner must
    // not see them as well.
    EXPECT_EQ(handler.targets, (std::vector<std::wstring>{L"two-lines", L"two-lines"}));
    EXPECT_TRUE(owner_.clicks.empty());
}

TEST_F(StaticTextTest, TextWithoutSpacesBreaksOnlyAfterIdeographicPunctuation)
{
    // U+3001 and U+3002 are breaks, U+200B too; the other characters are not.
    const std::wstring text = L"\x65E5\x672C\x8A9E\x306E\x6587\x3001\x6539\x884C\x306F\x3053\x3053\x3002"
                              L"\x6B21\x306E\x6587\x200B\x6700\x5F8C";
    // Two characters wide, so nothing fits behind another chunk and each one starts a new line.
    const int narrow = fonts_.Normal(L"\x65E5\x672C").cx;  // narrower than any chunk
    CStaticEx& control = Show(text, narrow);
    const auto& chunks = control.GetChunks();
    // Cut after the three break characters, the text gives chunks of 6, 6, 4 and 2 characters.
    ASSERT_EQ(chunks.size(), 4u);
    // One chunk per line, each below the one before.
    for (size_t i = 1; i < chunks.size(); ++i)
        EXPECT_GT(chunks[i].y, chunks[i - 1].y) << i;
    // The sixth character is the comma that ends the first chunk; it belongs to the measured
    // width.
    EXPECT_EQ(chunks[0].width, fonts_.Normal(text.substr(0, 6)).cx);
    EXPECT_EQ(chunks[3].width, fonts_.Normal(L"\x6700\x5F8C").cx);
    // Break characters stay in their chunks and no line feed is involved, so the pieces put
    // together give the text back unchanged.
    EXPECT_EQ(control.GetPlainText(), text);
}

TEST_F(StaticTextTest, WrappingBoldRunsAndEmptyLines)
{
    // The height of an empty line: Layout moves down by a space in the current font for a leading
    // line feed.
    const SIZE space = fonts_.Normal(L" ");
    // Where Layout leaves a chunk, in the control's own coordinates.
    struct Expected {
        int x;
        int y;
        int width;
    };
    const struct {
        const char* what;
        std::wstring text;
        int width;
        // One entry per chunk in reading order, empty chunks included. In the first row
        // "verylongword " is wider than 30, so it moves down one line from the top, and "b" then
        // moves down another. In the bold rows the bold font stays selected from the opening tag
        // up to the end of the chunk that carries the closing one.
        std::vector<Expected> chunks;
    } cases[] = {
        {"a word wider than the line leaves the first line empty", L"verylongword b", 30,
         {{0, fonts_.Normal(L"verylongword ").cy, fonts_.Normal(L"verylongword ").cx},
          {0, 2 * fonts_.Normal(L"verylongword ").cy, fonts_.Normal(L"b").cx}}},
        {"bold ends with its own chunk", L"<b>one</b> two", 700,
         {{0, 0, fonts_.Bold(L"one ").cx}, {fonts_.Bold(L"one ").cx, 0, fonts_.Normal(L"two").cx}}},
        {"two words inside one bold pair are both bold", L"<b>one two</b> three", 700,
         {{0, 0, fonts_.Bold(L"one ").cx},
          {fonts_.Bold(L"one ").cx, 0, fonts_.Bold(L"two ").cx},
          {fonts_.Bold(L"one two ").cx, 0, fonts_.Normal(L"three").cx}}},
        {"two line feeds keep an empty line", L"one\n\ntwo", 700,
         {{0, 0, fonts_.Normal(L"one").cx},
          {0, fonts_.Normal(L"one").cy + space.cy, 0},
          {0, fonts_.Normal(L"one").cy + space.cy, fonts_.Normal(L"two").cx}}},
        {"a line break tag starts its chunk on a new line", L"first <br/>second third", 700,
         {{0, 0, fonts_.Normal(L"first ").cx},
          {0, fonts_.Normal(L"second ").cy, fonts_.Normal(L"second ").cx},
          {fonts_.Normal(L"second ").cx, fonts_.Normal(L"second ").cy, fonts_.Normal(L"third").cx}}},
    };
    for (const auto& c : cases) {
        CStaticEx& control = Show(c.text, c.width);
        const auto& chunks = control.GetChunks();
        // Stops the test on a different count, as the loop below reads the expected entries by the
        // chunk's index.
        ASSERT_EQ(chunks.size(), c.chunks.size()) << c.what;
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].x, c.chunks[i].x) << c.what << " #" << i;
            EXPECT_EQ(chunks[i].y, c.chunks[i].y) << c.what << " #" << i;
            EXPECT_EQ(chunks[i].width, c.chunks[i].width) << c.what << " #" << i;
        }
    }
}

TEST_F(StaticTextTest, AtMostTenJoinsPerLayout)
{
    const struct {
        int words;
        // Joining n words takes n - 1 joins. Eleven words use up all ten; with 12 the first chunk
        // holds 11 words and one is left over, and with 15 four are left, which makes 5 chunks.
        size_t linkChunks;
    } cases[] = {{2, 1}, {11, 1}, {12, 2}, {15, 5}};
    for (const auto& c : cases) {
        std::wstring text = L"<url='many'>";
        // No space after the last word, so the closing tag lands in the same chunk as that word
        // and not in one of its own.
        for (int i = 0; i < c.words; ++i)
            text += L"w" + std::to_wstring(i) + (i + 1 < c.words ? L" " : L"");
        text += L"</url>";
        // Wide enough to keep all the words on one line, because words on different lines would
        // not be joined whatever the limit.
        CStaticEx& control = Show(text, 2000);
        EXPECT_EQ(LinkChunks(control).size(), c.linkChunks) << c.words;
        // The words left over stay clickable; the limit changes the number of rectangles, not the
        // target.
        for (const auto* chunk : LinkChunks(control))
            EXPECT_EQ(control.FindLink(Middle(*chunk)).value_or(L""), L"many") << c.words;
    }
}

TEST_F(StaticTextTest, MeasuringPaintsNothingAndKeepsTheLinksWhereTheyAre)
{
    const std::wstring text = L"alpha beta <url='g'>gamma</url>";
    // Taken from the normal font, and expected to hold for the line with the link as well.
    const int lineHeight = fonts_.Normal(L"alpha ").cy;
    CStaticEx& control = Show(text, 700);
    ::UpdateWindow(control.GetHandle());
    const auto links = LinkChunks(control);
    ASSERT_EQ(links.size(), 1u);
    // A copy of the place, taken before measuring, to find out later whether the stored chunks
    // have moved.
    const POINT onGamma = Middle(*links[0]);

    ::InvalidateRect(control.GetHandle(), nullptr, FALSE);
    // One line at the window's width; at a width for one word a line each.
    EXPECT_EQ(control.MeasureHeight(700), lineHeight);
    // "alpha " just fits, with one pixel to spare, so the first line is not left empty; "beta "
    // and "gamma" then take a line each.
    EXPECT_EQ(control.MeasureHeight(fonts_.Normal(L"alpha ").cx + 1), 3 * lineHeight);
    RECT pending{};
    // The window was painted before and then marked invalid, so the update region must still be
    // there; a paint while measuring would have cleared it.
    EXPECT_TRUE(::GetUpdateRect(control.GetHandle(), &pending, FALSE)) << "measuring painted the window";
    // The narrow layout put "gamma" on the third line, but in chunks of its own; the lookup still
    // uses those of the last paint.
    EXPECT_EQ(control.FindLink(onGamma).value_or(L""), L"g");
    EXPECT_EQ(control.GetPlainText(), L"alpha beta gamma");

    // An empty text measures 0.
    ::SetWindowTextW(control.GetHandle(), L"");
    EXPECT_EQ(control.MeasureHeight(700), 0);
    EXPECT_EQ(control.GetPlainText(), L"");
}

TEST_F(StaticTextTest, FontHeightFollowsTheScreen)
{
    // 10 points at the screen's DPI (the 144-DPI run of the program checks
    // the second row).
    const struct {
        int dpi;
        LONG pixels;
    } screens[] = {{96, 13}, {144, 20}};
    // The pixel heights are written out as numbers: 96 * 100 / 720 is 13.3, rounded to 13, and 144
    // * 100 / 720 is 20.
    CStaticEx& control = Show(L"x", 700);
    // Holds at any DPI but shares its formula with the control; the table then checks that formula
    // against fixed heights.
    EXPECT_EQ(control.MeasureHeight(700), fonts_.Normal(L"x").cy);
    bool checked = false;
    for (const auto& screen : screens) {
        if (screen.dpi != fonts_.Dpi())
            continue;
        LOGFONTW expected{};
        expected.lfHeight = -screen.pixels;
        std::wstring(kFace).copy(expected.lfFaceName, LF_FACESIZE - 1);
        HFONT font = ::CreateFontIndirectW(&expected);
        HDC dc = ::CreateCompatibleDC(nullptr);
        HGDIOBJ old = ::SelectObject(dc, font);
        SIZE size{};
        ::GetTextExtentPoint32W(dc, L"x", 1, &size);
        ::SelectObject(dc, old);
        ::DeleteDC(dc);
        ::DeleteObject(font);
        EXPECT_EQ(control.MeasureHeight(700), size.cy) << screen.dpi;
        checked = true;
    }
    // On a screen with another DPI the test counts as skipped, so the missing check stays visible.
    if (!checked)
        GTEST_SKIP() << "no expected font height for a screen of " << fonts_.Dpi() << " DPI";
}

TEST_F(StaticTextTest, HoveredLinkOutlivesTheLayoutAndSetsTheHand)
{
    CStaticEx& control = Show(L"go <url='there'>here</url> now", 700);
    const HWND window = control.GetHandle();
    const auto links = LinkChunks(control);
    ASSERT_EQ(links.size(), 1u);
    // Copied, because the repaints that follow replace the chunks the pointers lead to.
    const POINT onLink = Middle(*links[0]);
    const HCURSOR hand = ::LoadCursorW(nullptr, IDC_HAND);
    const HCURSOR arrow = ::LoadCursorW(nullptr, IDC_ARROW);

    // The last move goes back onto the link, so that a link is hovered when the text is exchanged
    // below.
    const struct {
        POINT at;
        bool hovered;
        HCURSOR cursor;
    } moves[] = {{onLink, true, hand}, {POINT{1, onLink.y}, false, arrow}, {onLink, true, hand}};
    for (const auto& move : moves) {
        ::SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(move.at.x, move.at.y));
        EXPECT_EQ(control.GetHoveredLink().has_value(), move.hovered);
        EXPECT_EQ(::GetCursor(), move.cursor);
    }
    // A new text lays out new chunks; the hovered target is a copy of its own.
    ::SetWindowTextW(window, L"another text without links at all");
    // Render lays out the new text but does not touch the hovered target; that changes with the
    // next mouse move.
    control.Render();
    ::UpdateWindow(window);
    ASSERT_TRUE(control.GetHoveredLink().has_value());
    EXPECT_EQ(*control.GetHoveredLink(), L"there");
    EXPECT_TRUE(LinkChunks(control).empty());
}

TEST_F(StaticTextTest, SetCursorKeepsTheHandOnlyOverALink)
{
    // The control asks the system for the cursor's place on this message, so the real cursor has
    // to be moved.
    SKIP_WITHOUT_SCREEN();
    CStaticEx& control = Show(L"go <url='there'>here</url> now", 700);
    const HWND window = control.GetHandle();
    const auto links = LinkChunks(control);
    ASSERT_EQ(links.size(), 1u);
    const HCURSOR hand = ::LoadCursorW(nullptr, IDC_HAND);
    const HCURSOR arrow = ::LoadCursorW(nullptr, IDC_ARROW);
    // Each row starts with the hand set by the test. Over the link it must stay, and beside it the
    // arrow must replace it, which shows that the control leaves that case to others.
    const struct {
        POINT at;
        HCURSOR after;
    } cases[] = {{Middle(*links[0]), hand}, {POINT{1, Middle(*links[0]).y}, arrow}};
    for (const auto& c : cases) {
        POINT screen = c.at;
        ::ClientToScreen(window, &screen);
        ASSERT_TRUE(::SetCursorPos(screen.x, screen.y));
        ::SetCursor(hand);
        // The last parameter carries a hit-test code and the mouse message, not a position.
        const LRESULT answer = ::SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window),
                                              MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        // Over a link the control answers itself; elsewhere the default
        // procedure's answer is its own business, its cursor is not.
        if (c.after == hand) {
            EXPECT_TRUE(answer);
        }
        EXPECT_EQ(::GetCursor(), c.after);
    }
}

TEST_F(StaticTextTest, ClicksGoToTheHandlerOnLinksAndToTheOwnerElsewhere)
{
    CStaticEx& control = Show(L"go <url='there'>here</url> now", 700);
    const HWND window = control.GetHandle();
    const auto links = LinkChunks(control);
    ASSERT_EQ(links.size(), 1u);
    const POINT onLink = Middle(*links[0]);
    RecordingHandler handler;

    const struct {
        const char* what;
        bool withHandler;
        POINT at;
        // Both counts run on over the rows, as the handler and the owner live through the whole
        // loop: the second row adds an owner click to the handler's first one, and the third adds
        // another.
        size_t handled;
        size_t ownerClicks;
    } cases[] = {
        {"link, handler set", true, onLink, 1, 0},
        {"plain text, handler set", true, POINT{2, onLink.y}, 1, 1},
        {"link, no handler", false, onLink, 1, 2},
    };
    for (const auto& c : cases) {
        control.SetLinkHandler(c.withHandler ? &handler : nullptr);
        ::SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.at.x, c.at.y));
        EXPECT_EQ(handler.targets.size(), c.handled) << c.what;
        ASSERT_EQ(owner_.clicks.size(), c.ownerClicks) << c.what;
        // The first row goes to the handler alone, so there is no owner click to compare yet.
        if (!owner_.clicks.empty()) {
            EXPECT_EQ(owner_.clicks.back().x, c.at.x) << c.what;
            EXPECT_EQ(owner_.clicks.back().y, c.at.y) << c.what;
            EXPECT_EQ(owner_.flags.back(), 0) << c.what;
        }
    }
    // Two of the rows click the link, but only the one with the handler set may have reached it.
    EXPECT_EQ(handler.targets.front(), L"there");
}

TEST_F(StaticTextTest, PaintShowsLinksInTheLinkColourOverTheBackground)
{
    SKIP_ON_REAL_WINDOWS("reads back the stand-in's picture of the window");
    CStaticEx& control = Show(L"plain <url='t'>linked words</url> plain", 700);
    control.SetBackgroundColor(RGB(250, 240, 230));
    control.SetTextColor(RGB(10, 20, 30));
    ::InvalidateRect(control.GetHandle(), nullptr, TRUE);
    ::UpdateWindow(control.GetHandle());
    // Fetched after the repaint, because Paint puts new chunks in place of those from Show.
    const auto links = LinkChunks(control);
    ASSERT_EQ(links.size(), 1u);
    const auto& link = *links[0];

    testsupport::DibCanvas canvas(700, 300);
    ASSERT_TRUE(::PrintWindow(control.GetHandle(), canvas.dc, 0));
    // Glyph edges blend into the background, so pixels are told apart by
    // hue: the link colour is far bluer than red, the text and background
    // colours are not, nor any blend of the two.
    auto count = [&](int left, int right, int top, int bottom, auto test) {
        int found = 0;
        // Right and bottom are exclusive, so the strip up to link.x does not take in the link's
        // first column.
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                const uint32_t pixel = canvas.At(x, y);
                found += test(static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>(pixel & 0xFF),
                              pixel & 0x00FFFFFFu)
                             ? 1
                             : 0;
            }
        }
        return found;
    };
    // The colour set above, with red in the high byte as the canvas gives it; a COLORREF keeps red
    // in the low byte.
    const uint32_t background = 0xFAF0E6;
    // In the text colour blue exceeds red by 20, and in the background it is 20 below red. Both
    // stay clear of the limit of 60, and so does any blend of the two.
    auto bluish = [](int red, int blue, uint32_t) { return blue - red > 60; };
    auto drawn = [&](int, int, uint32_t rgb) { return rgb != background; };
    EXPECT_GT(count(link.x, link.x + link.width, link.y, link.y + link.height, bluish), 10);
    EXPECT_GT(count(0, link.x, 0, link.height, drawn), 10);
    // The words in front of the link are drawn before its colour is selected, so no bluish pixel
    // may show up there.
    EXPECT_EQ(count(0, link.x, 0, link.height, bluish), 0);
    // Below the text only the background.
    EXPECT_EQ(count(0, 700, link.height + 2, 300, drawn), 0);
}

}  // namespace

namespace {

TEST_F(StaticTextTest, PictureMatchesTheReferenceOfTheScreensDpi)
{
    SKIP_ON_REAL_WINDOWS("reads back the stand-in's picture of the window");
    const int dpi = fonts_.Dpi();
    // Sizes are given for 96 DPI and grow with the screen: 320 by 90 becomes 480 by 135 at 144
    // DPI, so the text wraps in about the same places.
    const int width = ::MulDiv(320, dpi, 96);
    const int height = ::MulDiv(90, dpi, 96);
    CStaticEx& control = Show(L"The <b>guide</b> tells how: <url='https://docs.test/guide'>open the guide</url> "
                              L"now, or read the notes below.\nA second paragraph.",
                              width);
    ::MoveWindow(control.GetHandle(), 0, 0, width, height, TRUE);
    control.SetTextColor(RGB(0x2D, 0x31, 0x38));
    control.SetBackgroundColor(RGB(0xF4, 0xF7, 0xFC));
    // Lays out and asks for a repaint with the new colours and size; the UpdateWindow after it
    // then paints at once, before the picture is read.
    control.Render();
    ::UpdateWindow(control.GetHandle());

    testsupport::DibCanvas canvas(width, height);
    ASSERT_TRUE(::PrintWindow(control.GetHandle(), canvas.dc, 0));
    testsupport::Picture picture;
    picture.width = width;
    picture.height = height;
    // Row by row from the top. The alpha byte is forced to opaque, because GDI drawing does not
    // keep it meaningful.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.argb.push_back(canvas.At(x, y) | 0xFF000000u);
    // There is one reference per DPI, as glyphs at different sizes cannot be compared pixel by
    // pixel; at 96 DPI its name is static_text_96.
    EXPECT_TRUE(testsupport::MatchesReference(picture, WIDGETS_TEST_PICTURES, "static_text_" + std::to_string(dpi)));
}

}  // namespace
