// Fonts, brushes, text colours, measuring and drawing text. The same file
// runs against the real gdi32 in the Windows build, so it judges what both
// agree on (cell geometry, additivity, where pixels change), not glyph shapes.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cwchar>
#include <vector>

#include "testsupport/dib_canvas.h"
#include "testsupport/platform_skip.h"

namespace {

using Canvas = testsupport::DibCanvas;

LOGFONTW Description(const wchar_t* face, LONG height, LONG weight = FW_NORMAL)
{
    LOGFONTW font{};
    font.lfHeight = height;
    font.lfWeight = weight;
    font.lfCharSet = DEFAULT_CHARSET;
    std::wcsncpy(font.lfFaceName, face, LF_FACESIZE - 1);
    return font;
}

// A font selected into a DC for the scope.
struct Selected {
    HDC dc;
    HFONT font;
    HGDIOBJ previous;
    Selected(HDC d, const LOGFONTW& description) : dc(d), font(::CreateFontIndirectW(&description))
    {
        previous = ::SelectObject(dc, font);
    }
    ~Selected()
    {
        ::SelectObject(dc, previous);
        ::DeleteObject(font);
    }
};

SIZE Extent(HDC dc, const wchar_t* text)
{
    SIZE size{-1, -1};
    EXPECT_TRUE(::GetTextExtentPoint32W(dc, text, static_cast<int>(std::wcslen(text)), &size));
    return size;
}

TEST(GdiText, PointSizesBecomePixelsThroughMulDivRoundedHalfAwayFromZero)
{
    struct Case {
        int number, numerator, denominator, expected;
    };
    const Case cases[] = {
        {96, 100, 720, 13},          // 10 pt at 96 DPI, as fonts are made from tenths of a point
        {144, 100, 720, 20},         // the same at 144 DPI
        {96, 95, 720, 13},           // 9.5 pt: 12.67
        {1, 1, 2, 1},                // a half goes away from zero
        {-1, 1, 2, -1},
        {7, -1, 2, -4},
        {5, 3, 0, -1},               // no denominator
        {INT_MAX, 2, 1, -1},         // does not fit
        {INT_MAX, 2, 2, INT_MAX},    // the product may exceed 32 bits on the way
        {INT_MIN + 1, 1, 1, INT_MIN + 1},
        {INT_MIN, 2, 1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(::MulDiv(c.number, c.numerator, c.denominator), c.expected)
            << c.number << " * " << c.numerator << " / " << c.denominator;
}

TEST(GdiText, MulDivGivesTheMostNegativeIntegerWhenThatIsTheResult)
{
    // Only a result that overflows, or no denominator, gives -1.
    SKIP_UNDER_WINE("MulDiv answers -1 for a result of -2147483648, which fits in 32 bits");
    EXPECT_EQ(::MulDiv(INT_MIN, 2, 2), INT_MIN);
    EXPECT_EQ(::MulDiv(INT_MIN, 1, 1), INT_MIN);
}

TEST(GdiText, ANewDcDrawsBlackOnOpaqueWhiteWithTheSystemFontAndTheStateIsPerDc)
{
    Canvas first(4, 4);
    Canvas second(4, 4);
    EXPECT_EQ(::GetCurrentObject(first.dc, OBJ_FONT), ::GetStockObject(SYSTEM_FONT));
    EXPECT_EQ(::GetCurrentObject(first.dc, OBJ_BRUSH), ::GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(::GetTextColor(first.dc), RGB(0, 0, 0));
    EXPECT_EQ(::GetBkColor(first.dc), RGB(255, 255, 255));
    EXPECT_EQ(::GetBkMode(first.dc), OPAQUE);

    EXPECT_EQ(::SetTextColor(first.dc, RGB(1, 2, 3)), RGB(0, 0, 0));
    EXPECT_EQ(::SetTextColor(first.dc, RGB(4, 5, 6)), RGB(1, 2, 3));
    EXPECT_EQ(::SetBkColor(first.dc, RGB(7, 8, 9)), RGB(255, 255, 255));
    EXPECT_EQ(::SetBkMode(first.dc, TRANSPARENT), OPAQUE);
    EXPECT_EQ(::GetBkMode(first.dc), TRANSPARENT);
    EXPECT_EQ(::GetTextColor(second.dc), RGB(0, 0, 0));
    EXPECT_EQ(::GetBkMode(second.dc), OPAQUE);

    HDC gone = ::CreateCompatibleDC(nullptr);
    ::DeleteDC(gone);
    EXPECT_EQ(::SetTextColor(gone, RGB(1, 1, 1)), CLR_INVALID);
    EXPECT_EQ(::GetBkMode(gone), 0);
}

TEST(GdiText, FontsAreSelectedInTurnAndDescribeThemselves)
{
    Canvas canvas(4, 4);
    LOGFONTW asked = Description(L"Tahoma", -17, FW_BOLD);
    asked.lfUnderline = 1;
    HFONT font = ::CreateFontIndirectW(&asked);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(::CreateFontIndirectW(nullptr), nullptr);

    EXPECT_EQ(::SelectObject(canvas.dc, font), ::GetStockObject(SYSTEM_FONT));
    EXPECT_EQ(::GetCurrentObject(canvas.dc, OBJ_FONT), font);
    EXPECT_EQ(::SelectObject(canvas.dc, ::GetStockObject(SYSTEM_FONT)), font);

    LOGFONTW read{};
    EXPECT_EQ(::GetObjectW(font, 0, nullptr), static_cast<int>(sizeof(LOGFONTW)));
    ASSERT_EQ(::GetObjectW(font, sizeof read, &read), static_cast<int>(sizeof(LOGFONTW)));
    EXPECT_EQ(read.lfHeight, -17);
    EXPECT_EQ(read.lfWeight, FW_BOLD);
    EXPECT_EQ(read.lfUnderline, 1);
    EXPECT_STREQ(read.lfFaceName, L"Tahoma");
    // A copy made from the description, as a widget makes its bold and link fonts.
    read.lfWeight = FW_NORMAL;
    HFONT copy = ::CreateFontIndirectW(&read);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(::DeleteObject(copy));
    EXPECT_TRUE(::DeleteObject(font));
    // Stock objects survive deletion.
    EXPECT_TRUE(::DeleteObject(::GetStockObject(SYSTEM_FONT)));
    EXPECT_EQ(::GetObjectW(::GetStockObject(SYSTEM_FONT), sizeof read, &read), static_cast<int>(sizeof(LOGFONTW)));
}

TEST(GdiText, AnEmHeightOrACellHeightGivesThatGeometry)
{
    Canvas canvas(4, 4);
    for (const wchar_t* face : {L"Tahoma", L"Segoe UI", L"No Such Face At All"}) {
        for (LONG em : {11, 13, 20, 32}) {
            Selected selected(canvas.dc, Description(face, -em));
            TEXTMETRICW metrics{};
            ASSERT_TRUE(::GetTextMetricsW(canvas.dc, &metrics));
            EXPECT_EQ(metrics.tmAscent + metrics.tmDescent, metrics.tmHeight) << face << " " << em;
            EXPECT_NEAR(metrics.tmHeight - metrics.tmInternalLeading, em, 1) << face << " " << em;
            EXPECT_GT(metrics.tmAveCharWidth, 0);
            EXPECT_GE(metrics.tmMaxCharWidth, metrics.tmAveCharWidth);
            // Any text is one cell high.
            EXPECT_EQ(Extent(canvas.dc, L"x").cy, metrics.tmHeight);
            EXPECT_EQ(Extent(canvas.dc, L"Wj ").cy, metrics.tmHeight);
#ifndef _WIN32
            // Windows leaves the height of no text open (Wine answers 0);
            // the stand-in gives a line's height.
            EXPECT_EQ(Extent(canvas.dc, L"").cy, metrics.tmHeight);
#endif
        }
        Selected cell(canvas.dc, Description(face, 24));
        TEXTMETRICW metrics{};
        ASSERT_TRUE(::GetTextMetricsW(canvas.dc, &metrics));
        EXPECT_NEAR(metrics.tmHeight, 24, 1) << face;
    }
    // Heights at the ends of the range still make a font.
    std::vector<LONG> extremes{0, 1, -1};
#ifndef _WIN32
    extremes.push_back(INT_MIN);  // the stand-in's own bound; Windows' mapper is its own
#endif
    for (LONG height : extremes) {
        Selected extreme(canvas.dc, Description(L"Tahoma", height));
        TEXTMETRICW metrics{};
        EXPECT_TRUE(::GetTextMetricsW(canvas.dc, &metrics)) << height;
        EXPECT_GT(metrics.tmHeight, 0) << height;
    }
}

TEST(GdiText, WidthsAddUpWithoutKerningAndFollowTheTextAndTheWeight)
{
    Canvas canvas(4, 4);
    Selected normal(canvas.dc, Description(L"Tahoma", -13));
    EXPECT_EQ(Extent(canvas.dc, L"").cx, 0);
    EXPECT_EQ(Extent(canvas.dc, L"AV").cx, Extent(canvas.dc, L"A").cx + Extent(canvas.dc, L"V").cx);
    EXPECT_EQ(Extent(canvas.dc, L"To be").cx, Extent(canvas.dc, L"To").cx + Extent(canvas.dc, L" be").cx);
    EXPECT_LT(Extent(canvas.dc, L"iiii").cx, Extent(canvas.dc, L"WWWW").cx);
    // Only the counted characters are measured.
    SIZE part{};
    ASSERT_TRUE(::GetTextExtentPoint32W(canvas.dc, L"WWWWiiii", 4, &part));
    EXPECT_EQ(part.cx, Extent(canvas.dc, L"WWWW").cx);
    const LONG regular = Extent(canvas.dc, L"Installation").cx;
    {
        Selected bold(canvas.dc, Description(L"Tahoma", -13, FW_BOLD));
        EXPECT_GT(Extent(canvas.dc, L"Installation").cx, regular);
    }
    {
        Selected larger(canvas.dc, Description(L"Tahoma", -26));
        EXPECT_NEAR(Extent(canvas.dc, L"Installation").cx, 2 * regular, regular / 5);
    }
    SIZE size{};
    EXPECT_FALSE(::GetTextExtentPoint32W(nullptr, L"a", 1, &size));
#ifndef _WIN32
    // Windows does not take a missing size (Wine writes through it); the
    // stand-in refuses it.
    EXPECT_FALSE(::GetTextExtentPoint32W(canvas.dc, L"a", 1, nullptr));
#endif
}

TEST(GdiText, AFontMeasuresAlikeWhateverOtherFontsWereUsedBetween)
{
    // More sizes than a program uses, in one order and then the other.
    Canvas canvas(4, 4);
    std::vector<LONG> widths;
    std::vector<LONG> heights;
    for (LONG em = 6; em <= 90; ++em) {
        Selected selected(canvas.dc, Description(L"Tahoma", -em));
        const SIZE size = Extent(canvas.dc, L"Installation");
        widths.push_back(size.cx);
        heights.push_back(size.cy);
    }
    for (LONG em = 90; em >= 6; --em) {
        Selected selected(canvas.dc, Description(L"Tahoma", -em, em % 2 == 0 ? FW_NORMAL : FW_BOLD));
        Extent(canvas.dc, L"Installation");
    }
    for (LONG em = 90; em >= 6; --em) {
        Selected selected(canvas.dc, Description(L"Tahoma", -em));
        const SIZE size = Extent(canvas.dc, L"Installation");
        const size_t at = static_cast<size_t>(em - 6);
        EXPECT_EQ(size.cx, widths[at]) << em;
        EXPECT_EQ(size.cy, heights[at]) << em;
        if (at > 0) {
            EXPECT_GE(widths[at], widths[at - 1]) << em;
        }
    }
    EXPECT_GT(widths.back(), 4 * widths.front());
}

// Counts the pixels of each kind inside and outside a rectangle: exactly the
// background, mostly blue (text drawn in blue, blended at its edges), other.
struct Census {
    int insideOf[3] = {0, 0, 0};
    int outsideChanged = 0;
};

bool MostlyBlue(uint32_t pixel)
{
    return (pixel & 0xFF) >= 128 && ((pixel >> 8) & 0xFF) < 128 && ((pixel >> 16) & 0xFF) < 128;
}

Census Count(Canvas& canvas, const RECT& box, uint32_t background, uint32_t untouched)
{
    Census census;
    for (int y = 0; y < canvas.height; ++y) {
        for (int x = 0; x < canvas.width; ++x) {
            const uint32_t pixel = canvas.Rgb(x, y);
            const bool inside = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
            if (!inside) {
                census.outsideChanged += pixel != untouched ? 1 : 0;
                continue;
            }
            census.insideOf[pixel == background ? 0 : MostlyBlue(pixel) ? 1 : 2] += 1;
        }
    }
    return census;
}

TEST(GdiText, TextIsDrawnInsideItsCellOverTheBackgroundOnlyWhenOpaque)
{
    const uint32_t white = 0x00FFFFFF;
    for (int mode : {OPAQUE, TRANSPARENT}) {
        Canvas canvas(120, 40, white);
        Selected font(canvas.dc, Description(L"Tahoma", -16));
        ::SetBkMode(canvas.dc, mode);
        ::SetBkColor(canvas.dc, RGB(255, 0, 0));  // 0x0000FF in the section's BGR order: 0x00FF0000
        ::SetTextColor(canvas.dc, RGB(0, 0, 255));
        const SIZE size = Extent(canvas.dc, L"Hello");
        ASSERT_TRUE(::TextOutW(canvas.dc, 7, 9, L"Hello", 5));
        const RECT cell{7, 9, 7 + size.cx, 9 + size.cy};
        const Census census = Count(canvas, cell, mode == OPAQUE ? 0x00FF0000u : white, white);
        EXPECT_EQ(census.outsideChanged, 0) << mode;
        EXPECT_GT(census.insideOf[1], 10) << "pixels mostly of the text colour, mode " << mode;
        EXPECT_GT(census.insideOf[0], census.insideOf[1]) << "the cell is mostly background, mode " << mode;
    }
    Canvas canvas(10, 10);
    EXPECT_TRUE(::TextOutW(canvas.dc, 0, 0, L"", 0));
#ifndef _WIN32
    // Windows does not take missing text (Wine reads through it); the
    // stand-in refuses it.
    EXPECT_FALSE(::TextOutW(canvas.dc, 0, 0, nullptr, 3));
#endif
}

TEST(GdiText, FillRectPaintsItsRectangleWithoutTheRightAndBottomEdges)
{
    Canvas canvas(10, 10, 0x00FFFFFF);
    HBRUSH green = ::CreateSolidBrush(RGB(0, 128, 0));
    ASSERT_NE(green, nullptr);
    const RECT box{2, 3, 6, 8};
    EXPECT_NE(::FillRect(canvas.dc, &box, green), 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 3 && y < 8;
            EXPECT_EQ(canvas.Rgb(x, y), inside ? 0x00008000u : 0x00FFFFFFu) << x << "," << y;
        }
    const RECT all{0, 0, 10, 10};
    EXPECT_NE(::FillRect(canvas.dc, &all, static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH))), 0);
    EXPECT_EQ(canvas.Rgb(0, 0), 0x00FFFFFFu);
    EXPECT_NE(::FillRect(canvas.dc, &all, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH))), 0);
    EXPECT_EQ(canvas.Rgb(9, 9), 0u);
    EXPECT_TRUE(::DeleteObject(green));
}

}  // namespace
