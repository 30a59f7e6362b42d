// GDI+ over Cairo and Pango: statuses, fonts and text metrics, bitmaps,
// PNG from a stream, colour remaps, and pictures drawn through the classes
// and the flat functions compared with reference pictures.
#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "testsupport/picture_compare.h"

using namespace Gdiplus;

namespace {

// Checks GDI+ from the caller's side, through the C++ wrapper classes and at the end through the
// flat functions. Tests on the fixture run between a GdiplusStartup and its shutdown; one plain
// test runs without that start. Image tests write known colours and read them back with GetPixel
// or LockBits, text tests relate measured sizes to the font's own metrics, and the last two hand
// PictureOf() copies to MatchesReference() with kPictures.
const std::string kPictures = GDIPLUS_TEST_PICTURES;

// Locals of a test body, and with them its GDI+ objects, are destroyed before TearDown runs, so
// they go while the library is still started.
class GdiplusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GdiplusStartupInput input;
        ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
    }
    void TearDown() override { GdiplusShutdown(token_); }

    ULONG_PTR token_ = 0;
};

// Copies the pixels out under a read lock, in straight ARGB and row by row without gaps, so the
// picture no longer depends on the bitmap.
testsupport::Picture PictureOf(Bitmap& bitmap)
{
    testsupport::Picture picture;
    picture.width = static_cast<int>(bitmap.GetWidth());
    picture.height = static_cast<int>(bitmap.GetHeight());
    BitmapData data{};
    const Rect all(0, 0, picture.width, picture.height);
    EXPECT_EQ(bitmap.LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
    for (int y = 0; y < picture.height; ++y) {
        // Stride counts bytes, so the offset is added before the cast to 32-bit pixels.
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(data.Scan0) + y * data.Stride);
        picture.argb.insert(picture.argb.end(), row, row + picture.width);
    }
    bitmap.UnlockBits(&data);
    return picture;
}

// A PNG file's bytes in a movable global block, as resources are handed to GDI+.
HGLOBAL PngBlock(const testsupport::Picture& picture)
{
    testsupport::TempDir dir;
    std::string error;
    const std::string path = dir.File("picture.png");
    EXPECT_TRUE(testsupport::WritePng(path, picture, error)) << error;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(::GlobalLock(block), bytes.data(), bytes.size());
    ::GlobalUnlock(block);
    return block;
}

// --- statuses ---

TEST(GdiplusStatus, FamiliesNeedAStartedLibrary)
{
    // Uses no fixture, so no start is active: tests on the fixture shut down the start they made.
    EXPECT_EQ(FontFamily(L"Segoe UI").GetLastStatus(), GdiplusNotInitialized);
}

TEST_F(GdiplusTest, OnlyFamiliesTheMachineHasOrMapsAreFound)
{
    struct Case {
        const wchar_t* name;
        Status expected;
    };
    // Lower-case names must match, while Segoe, only the beginning of an accepted name, must not.
    // An empty name is a bad argument rather than a missing family.
    const Case cases[] = {
        {L"Segoe UI", Ok},          {L"segoe ui", Ok},           {L"Segoe UI Light", Ok},
        {L"Tahoma", Ok},            {L"DejaVu Sans", Ok},        {L"Open Sans", Ok},
        {L"Calibri", Ok},           {L"calibri", Ok},            {L"Carlito", Ok},
        {L"No Such Family", FontFamilyNotFound}, {L"Segoe", FontFamilyNotFound}, {L"", InvalidParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)));
        FontFamily family(c.name);
        EXPECT_EQ(family.GetLastStatus(), c.expected);
        EXPECT_EQ(family.IsAvailable() != FALSE, c.expected == Ok);
        Font font(c.name, 12);
        EXPECT_EQ(font.GetLastStatus(), c.expected);
    }
}

TEST_F(GdiplusTest, BadArgumentsGiveInvalidParameterAndTheObjectKeepsIt)
{
    Bitmap bitmap(4, 4);
    Graphics graphics(&bitmap);
    ASSERT_EQ(graphics.GetLastStatus(), Ok);
    EXPECT_EQ(graphics.FillRectangle(nullptr, 0, 0, 1, 1), InvalidParameter);
    EXPECT_EQ(graphics.GetLastStatus(), InvalidParameter);
    EXPECT_EQ(graphics.GetLastStatus(), Ok) << "reading the status clears it";
    const RectF layout(0, 0, 10, 10);
    SolidBrush brush(Color(255, 0, 0, 0));
    // The length of -1 means a null-terminated text, so the missing font is the only wrong
    // argument here.
    EXPECT_EQ(graphics.DrawString(L"x", -1, nullptr, layout, nullptr, &brush), InvalidParameter);
    EXPECT_EQ(Bitmap(0, 5).GetLastStatus(), InvalidParameter);
    // Columns run from 0 to 3, so 4 is the first one outside.
    EXPECT_EQ(bitmap.SetPixel(4, 0, Color(0xFF000000)), InvalidParameter);
    EXPECT_EQ(Font(L"Segoe UI", -3).GetLastStatus(), InvalidParameter);
    StringFormat format;
    EXPECT_EQ(format.SetAlignment(static_cast<StringAlignment>(7)), InvalidParameter);
    // The cast picks the stream constructor; a bare null would also fit the file name.
    EXPECT_EQ(Image(static_cast<IStream*>(nullptr)).GetLastStatus(), InvalidParameter);
}

TEST_F(GdiplusTest, AStreamThatHoldsNoPictureGivesUnknownImageFormat)
{
    // 64 bytes are enough for the signature test, so it is their content that is refused and not
    // their length.
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, 64);
    std::memset(::GlobalLock(block), 'x', 64);
    ::GlobalUnlock(block);
    IStream* stream = nullptr;
    // TRUE hands the block to the stream, whose last Release frees it.
    ASSERT_EQ(::CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
    Image image(stream);
    EXPECT_EQ(image.GetLastStatus(), UnknownImageFormat);
    EXPECT_EQ(image.GetWidth(), 0u);
    stream->Release();
}

// --- images ---

TEST_F(GdiplusTest, PngFromAStreamKeepsStraightColoursAndOutlivesItsBlock)
{
    // Alpha 2 leaves three levels a channel: premultiplied, 0x02FF8040 is 0x02020101, which turns
    // back into 0x02FF8080. Only pixels kept straight from the decoder on pass the comparison
    // below.
    testsupport::Picture picture;
    picture.width = 3;
    picture.height = 2;
    // A colour at alpha 2 must come back as that colour, not as what a
    // premultiplied copy would leave of it.
    picture.argb = {0xFF102030, 0x02FF8040, 0x00000000, 0x80010000, 0xFFFFFFFF, 0x40FF0000};
    HGLOBAL block = PngBlock(picture);
    IStream* stream = nullptr;
    ASSERT_EQ(::CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
    Bitmap* bitmap = Bitmap::FromStream(stream);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->GetLastStatus(), Ok);
    stream->Release();  // frees the block: the picture must not need it
    EXPECT_EQ(bitmap->GetWidth(), 3u);
    EXPECT_EQ(bitmap->GetHeight(), 2u);
    // The index runs along the rows: i = 4 is x = 1, y = 1 and expects 0xFFFFFFFF.
    for (int i = 0; i < 6; ++i) {
        Color color;
        ASSERT_EQ(bitmap->GetPixel(i % 3, i / 3, &color), Ok);
        EXPECT_EQ(color.GetValue(), picture.argb[static_cast<size_t>(i)]) << "pixel " << i;
    }
    delete bitmap;
}

TEST_F(GdiplusTest, PngFromAFileIsLoadedAndTheFileStaysInUseUntilDisposed)
{
    testsupport::ScopedMachine machine;
    std::filesystem::create_directories(machine.Path("drive_c"));
    testsupport::Picture picture;
    picture.width = 2;
    picture.height = 3;
    picture.argb = {0xFF102030, 0x80FF8040, 0x00000000, 0xFFFFFFFF, 0x40FF0000, 0xFF000000};
    std::string error;
    ASSERT_TRUE(testsupport::WritePng(machine.Path("drive_c/logo.png"), picture, error)) << error;
    const std::wstring path = machine.DrivePathW("logo.png");

    auto* image = Image::FromFile(path.c_str());
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->GetLastStatus(), Ok);
    EXPECT_EQ(image->GetWidth(), 2u);
    EXPECT_EQ(image->GetHeight(), 3u);
    Bitmap copy(2, 3);
    {
        Graphics graphics(&copy);
        graphics.Clear(Color(0));
        // The explicit size keeps the two resolutions out of the result, so each source pixel
        // lands on one target pixel.
        ASSERT_EQ(graphics.DrawImage(image, 0, 0, 2, 3), Ok);
    }
    Color color;
    // Both sampled pixels are opaque, so premultiplying leaves them exact. (1, 2) is the last of
    // the six colours.
    ASSERT_EQ(copy.GetPixel(0, 0, &color), Ok);
    EXPECT_EQ(color.GetValue(), 0xFF102030u);
    ASSERT_EQ(copy.GetPixel(1, 2, &color), Ok);
    EXPECT_EQ(color.GetValue(), 0xFF000000u);
    // As on Windows, the loaded file cannot go while the image lives.
    EXPECT_FALSE(::DeleteFileW(path.c_str()));
    delete image;
    EXPECT_TRUE(::DeleteFileW(path.c_str())) << ::GetLastError();
}

TEST_F(GdiplusTest, AFileThatIsNoPngOrMissingGivesNoImage)
{
    testsupport::ScopedMachine machine;
    std::filesystem::create_directories(machine.Path("drive_c"));
    {
        std::ofstream out(machine.Path("drive_c/text.png"), std::ios::binary);
        // A whole PNG signature with nothing valid after it passes the eight-byte test, so the
        // refusal has to come from reading the header.
        out << "\x89PNG\r\n\x1a\n but no chunks";
    }
    struct Case {
        const char* name;
        std::wstring path;
        Status status;
    };
    // A missing file and a folder fail before any byte is decoded, hence Win32Error and not
    // UnknownImageFormat.
    const Case cases[] = {
        {"not a PNG", machine.DrivePathW("text.png"), UnknownImageFormat},
        {"missing", machine.DrivePathW("missing.png"), Win32Error},
        {"a folder", machine.DrivePathW(""), Win32Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image(c.path.c_str());
        EXPECT_EQ(image.GetLastStatus(), c.status);
        EXPECT_EQ(image.GetWidth(), 0u);
    }
    // A failed load keeps no file in use.
    EXPECT_TRUE(::DeleteFileW(machine.DrivePathW("text.png").c_str()));
    EXPECT_EQ(Image(static_cast<const WCHAR*>(nullptr)).GetLastStatus(), InvalidParameter);
}

TEST_F(GdiplusTest, LockBitsHandsOutStraightOrPremultipliedPixelsAndTakesWritesBack)
{
    Bitmap bitmap(2, 1, PixelFormat32bppARGB);
    // Half red: premultiplied, its red is (255 * 128 + 127) / 255 = 128, the 0x80 expected below.
    ASSERT_EQ(bitmap.SetPixel(0, 0, Color(0x80FF0000)), Ok);
    BitmapData data{};
    const Rect all(0, 0, 2, 1);
    ASSERT_EQ(bitmap.LockBits(&all, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppPARGB, &data), Ok);
    auto* pixels = static_cast<uint32_t*>(data.Scan0);
    EXPECT_EQ(pixels[0], 0x80800000u);
    // The refused lock returns before it writes to data, so the pixels pointer and the later
    // unlock still use the first lock.
    EXPECT_EQ(bitmap.LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &data), WrongState);
    // Unlock turns each channel into (32 * 255 + 32) / 64 = 128, which gives the 0x40808080 read
    // back.
    pixels[1] = 0x40202020;
    ASSERT_EQ(bitmap.UnlockBits(&data), Ok);
    Color color;
    ASSERT_EQ(bitmap.GetPixel(1, 0, &color), Ok);
    EXPECT_EQ(color.GetValue(), 0x40808080u);
}

// Every alpha of the source colour is remapped; other colours are not.
TEST_F(GdiplusTest, RemapTableRecoloursTheSourceColourAtAnyAlpha)
{
    const ARGB from = 0x002D3138;
    const ARGB to = 0x00FF8000;
    // Column a holds the colour at alpha a; column 256 holds the neighbour that must stay.
    Bitmap source(257, 1);
    for (int a = 0; a < 256; ++a)
        ASSERT_EQ(source.SetPixel(a, 0, Color((static_cast<ARGB>(a) << 24) | from)), Ok);
    ASSERT_EQ(source.SetPixel(256, 0, Color(0x802D3139)), Ok);  // one blue step away
    // The lookup compares whole ARGB values, so the table needs one pair for each alpha.
    std::vector<ColorMap> table(256);
    for (int a = 0; a < 256; ++a) {
        table[a].oldColor = Color((static_cast<ARGB>(a) << 24) | from);
        table[a].newColor = Color((static_cast<ARGB>(a) << 24) | to);
    }
    ImageAttributes attributes;
    ASSERT_EQ(attributes.SetRemapTable(256, table.data(), ColorAdjustTypeBitmap), Ok);

    Bitmap target(257, 1);
    Graphics graphics(&target);
    ASSERT_EQ(graphics.DrawImage(&source, Rect(0, 0, 257, 1), 0, 0, 257, 1, UnitPixel, &attributes), Ok);
    BitmapData data{};
    const Rect all(0, 0, 257, 1);
    // Compared premultiplied, because straight colours cannot be recovered at low alpha: at alpha
    // 1 the green 0x80 becomes 1, which would read back as 255.
    ASSERT_EQ(target.LockBits(&all, ImageLockModeRead, PixelFormat32bppPARGB, &data), Ok);
    const auto* pixels = static_cast<const uint32_t*>(data.Scan0);
    // The same rounding as the library's: at alpha 128 the green 0x80 becomes (128 * 128 + 127) /
    // 255 = 64.
    auto premultiplied = [](ARGB colour, int a) {
        auto channel = [&](int shift) { return ((((colour >> shift) & 0xFF) * a + 127) / 255) << shift; };
        return (static_cast<ARGB>(a) << 24) | channel(16) | channel(8) | channel(0);
    };
    for (int a = 0; a < 256; ++a) {
        const ARGB got = pixels[a];
        const ARGB want = premultiplied(to, a);
        // One step of difference is allowed for rounding in the drawing itself.
        for (int shift : {0, 8, 16, 24})
            EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), 1)
                << "alpha " << a << " channel " << shift;
    }
    EXPECT_EQ(pixels[256], premultiplied(0x002D3139, 0x80)) << "a neighbouring colour is not remapped";
    target.UnlockBits(&data);
}

TEST_F(GdiplusTest, RemapFromBlackToWhiteLeavesANearlyBlackPixelAlone)
{
    Bitmap source(2, 1);
    source.SetPixel(0, 0, Color(0xFF000000));
    // Premultiplied, the red 1 is still (128 + 127) / 255 = 1, and straightened again it is (255 +
    // 64) / 128 = 2. That is why the check below allows up to 2.
    source.SetPixel(1, 0, Color(0x80010000));
    // Only opaque black is in the table, so neither the other alpha nor the red of 1 may match.
    ColorMap map{Color(0xFF000000), Color(0xFFFFFFFF)};
    ImageAttributes attributes;
    ASSERT_EQ(attributes.SetRemapTable(1, &map, ColorAdjustTypeBitmap), Ok);
    Bitmap target(2, 1);
    Graphics graphics(&target);
    ASSERT_EQ(graphics.DrawImage(&source, Rect(0, 0, 2, 1), 0, 0, 2, 1, UnitPixel, &attributes), Ok);
    Color first, second;
    target.GetPixel(0, 0, &first);
    target.GetPixel(1, 0, &second);
    EXPECT_EQ(first.GetValue(), 0xFFFFFFFFu);
    EXPECT_EQ(second.GetA(), 0x80);
    EXPECT_LE(second.GetR(), 2);
    EXPECT_EQ(second.GetG(), 0);
}

// --- fonts and text ---

TEST_F(GdiplusTest, FamilyMetricsAreTheFontsDesignUnits)
{
    for (const wchar_t* name : {L"Segoe UI", L"Segoe UI Light", L"Tahoma"}) {
        SCOPED_TRACE(std::string(name, name + std::wcslen(name)));
        FontFamily family(name);
        ASSERT_EQ(family.GetLastStatus(), Ok);
        const UINT16 em = family.GetEmHeight(FontStyleRegular);
        const UINT16 ascent = family.GetCellAscent(FontStyleRegular);
        const UINT16 descent = family.GetCellDescent(FontStyleRegular);
        const UINT16 spacing = family.GetLineSpacing(FontStyleRegular);
        EXPECT_EQ(em, 2048) << "both stand-in fonts are designed on 2048 units";
        // With 2048 units the bounds are 1536 for the ascent and 204 for the descent: wide enough
        // for a real font, and missed by values left at zero.
        EXPECT_GT(ascent, em * 3 / 4);
        EXPECT_GT(descent, em / 10);
        EXPECT_GE(spacing, ascent + descent);
        EXPECT_EQ(family.GetLastStatus(), Ok);
    }
}

TEST_F(GdiplusTest, CalibriHasItsOwnMetrics)
{
    // The rich-text and dialog texts are measured in Calibri: its stand-in
    // must take exactly its room (2048 units, ascent 1950, descent 550, line
    // 2500), whatever font would otherwise answer for the family.
    FontFamily family(L"Calibri");
    ASSERT_EQ(family.GetLastStatus(), Ok);
    // 1950 + 550 is exactly 2500, so this family has no gap between cells, and bold and italic
    // must not bring other numbers.
    for (const INT style : {FontStyleRegular, FontStyleBold, FontStyleItalic}) {
        SCOPED_TRACE(style);
        EXPECT_EQ(family.GetEmHeight(style), 2048);
        EXPECT_EQ(family.GetCellAscent(style), 1950);
        EXPECT_EQ(family.GetCellDescent(style), 550);
        EXPECT_EQ(family.GetLineSpacing(style), 2500);
    }
}

TEST_F(GdiplusTest, PointSizesGrowWithTheGraphicsDpi)
{
    Font font(L"Segoe UI", 12);
    ASSERT_EQ(font.GetLastStatus(), Ok);
    FontFamily family(L"Segoe UI");
    // Heights in pixels are the em size in pixels times this ratio of design units.
    const double lineSpacing = family.GetLineSpacing(FontStyleRegular);
    const double em = family.GetEmHeight(FontStyleRegular);
    // 12 points are 16 pixels at 96 DPI and 24 at 144.
    EXPECT_NEAR(font.GetHeight(96.0f), 16.0 * lineSpacing / em, 1e-3);
    EXPECT_NEAR(font.GetHeight(144.0f), 24.0 * lineSpacing / em, 1e-3);

    const wchar_t* text = L"Install the backup agent";
    SizeF size96, size144;
    // The pairs carry pointers, so each measured size outlives its bitmap and can be compared
    // after the loop.
    for (auto [dpi, size] : {std::pair{96.0f, &size96}, std::pair{144.0f, &size144}}) {
        Bitmap bitmap(10, 10);
        // Set before the Graphics is made, which takes its resolution from the bitmap.
        ASSERT_EQ(bitmap.SetResolution(dpi, dpi), Ok);
        Graphics graphics(&bitmap);
        EXPECT_EQ(graphics.GetDpiY(), dpi);
        EXPECT_NEAR(font.GetHeight(&graphics), font.GetHeight(dpi), 1e-4);
        // A layout of size zero sets no limit, so the text stays on one line.
        ASSERT_EQ(graphics.MeasureString(text, -1, &font, SizeF(0, 0), StringFormat::GenericTypographic(), size), Ok);
        EXPECT_NEAR(size->Height, font.GetHeight(dpi), 1e-3) << "one line is one line spacing high";
    }
    // 144 / 96 is 1.5; the tolerance leaves room for glyph widths that do not scale exactly.
    EXPECT_NEAR(size144.Width / size96.Width, 1.5, 0.03);
    EXPECT_GT(size96.Width, 100);
    EXPECT_LT(size96.Width, 220);
}

TEST_F(GdiplusTest, TheDefaultFormatPadsASixthOfAnEmOnEachSide)
{
    Bitmap bitmap(10, 10);
    bitmap.SetResolution(96, 96);
    Graphics graphics(&bitmap);
    // A size in pixels makes the em 9 whatever the resolution: two sides of 9 / 6 add up to the 3
    // expected below.
    Font font(L"Tahoma", 9, FontStyleRegular, UnitPixel);
    RectF typographic, padded;
    ASSERT_EQ(graphics.MeasureString(L"Next", -1, &font, PointF(0, 0), StringFormat::GenericTypographic(), &typographic),
              Ok);
    ASSERT_EQ(graphics.MeasureString(L"Next", -1, &font, PointF(0, 0), StringFormat::GenericDefault(), &padded), Ok);
    EXPECT_NEAR(padded.Width - typographic.Width, 9.0 / 3, 1e-3);
    EXPECT_NEAR(padded.Height, typographic.Height, 1e-4);
}

TEST_F(GdiplusTest, WrappingBreaksAtWordsInsideTheWidthAndLineLimitDropsPartialLines)
{
    Bitmap bitmap(10, 10);
    bitmap.SetResolution(96, 96);
    Graphics graphics(&bitmap);
    Font font(L"Segoe UI", 10);
    const wchar_t* text = L"The agent protects this machine and sends its backups to the cloud";
    // Cloned because the generic format is a shared object and its flags are changed below.
    StringFormat* format = StringFormat::GenericTypographic()->Clone();
    ASSERT_NE(format, nullptr);
    RectF bounds;
    INT fitted = 0, lines = 0;
    // The layout is tall enough for every line, so width alone decides the breaks and all
    // characters fit.
    ASSERT_EQ(graphics.MeasureString(text, -1, &font, RectF(0, 0, 120, 1000), format, &bounds, &fitted, &lines), Ok);
    const REAL line = font.GetHeight(96.0f);
    EXPECT_GE(lines, 3);
    EXPECT_LE(bounds.Width, 120);
    EXPECT_NEAR(bounds.Height, lines * line, 1e-3);
    EXPECT_EQ(fitted, static_cast<INT>(std::wcslen(text)));

    INT limited = 0;
    // Two and a half lines of room: the third would be cut, so it is left out whole.
    ASSERT_EQ(graphics.MeasureString(text, -1, &font, RectF(0, 0, 120, line * 2.5f), format, &bounds, nullptr, &limited),
              Ok);
    EXPECT_EQ(limited, 2) << "the generic typographic format shows whole lines only";
    // Keeps the flags already set; without wrapping the one line runs past the 120 wide layout.
    format->SetFormatFlags(format->GetFormatFlags() | StringFormatFlagsNoWrap);
    ASSERT_EQ(graphics.MeasureString(text, -1, &font, RectF(0, 0, 120, 1000), format, &bounds, nullptr, &lines), Ok);
    EXPECT_EQ(lines, 1);
    EXPECT_GT(bounds.Width, 120);
    delete format;
}

TEST_F(GdiplusTest, AlignmentPlacesTheMeasuredBlockInsideTheLayout)
{
    Bitmap bitmap(10, 10);
    bitmap.SetResolution(96, 96);
    Graphics graphics(&bitmap);
    Font font(L"Segoe UI", 10);
    StringFormat format(StringFormat::GenericTypographic());
    // The centre lies at 10 + 200 / 2 = 110 and 20 + 100 / 2 = 70, the far edges at 210 and 120.
    const RectF layout(10, 20, 200, 100);
    RectF near, centre, far;
    ASSERT_EQ(graphics.MeasureString(L"OK", -1, &font, layout, &format, &near), Ok);
    format.SetAlignment(StringAlignmentCenter);
    format.SetLineAlignment(StringAlignmentCenter);
    ASSERT_EQ(graphics.MeasureString(L"OK", -1, &font, layout, &format, &centre), Ok);
    format.SetAlignment(StringAlignmentFar);
    format.SetLineAlignment(StringAlignmentFar);
    ASSERT_EQ(graphics.MeasureString(L"OK", -1, &font, layout, &format, &far), Ok);
    EXPECT_NEAR(near.X, 10, 1e-3);
    EXPECT_NEAR(near.Y, 20, 1e-3);
    EXPECT_NEAR(centre.X + centre.Width / 2, 110, 0.5);
    EXPECT_NEAR(centre.Y + centre.Height / 2, 70, 0.5);
    EXPECT_NEAR(far.X + far.Width, 210, 0.5);
    EXPECT_NEAR(far.Y + far.Height, 120, 0.5);
}

// --- pictures ---

void DrawScene(Graphics& graphics, Bitmap& icon)
{
    // Shapes are placed in pixels and stay put at either resolution, while fonts in points and the
    // icon at its natural size grow with it.
    SolidBrush background(Color(255, 244, 246, 248));
    graphics.FillRectangle(&background, 0, 0, 200, 120);
    // A rounded button, antialiased.
    graphics.SetSmoothingMode(SmoothingModeAntiAlias);
    GraphicsPath button;
    const REAL r = 8;
    // The corners go clockwise from the top left, each a quarter of a 16 by 16 circle; the path
    // joins them with straight edges, and closing it adds the left one.
    button.AddArc(10.0f, 10.0f, 2 * r, 2 * r, 180, 90);
    button.AddArc(90 - 2 * r, 10.0f, 2 * r, 2 * r, 270, 90);
    button.AddArc(90 - 2 * r, 40 - 2 * r, 2 * r, 2 * r, 0, 90);
    button.AddArc(10.0f, 40 - 2 * r, 2 * r, 2 * r, 90, 90);
    button.CloseFigure();
    SolidBrush brand(Color(255, 0, 120, 215));
    graphics.FillPath(&brand, &button);
    Pen outline(Color(255, 0, 60, 120), 1.5f);
    graphics.DrawPath(&outline, &button);
    graphics.SetSmoothingMode(SmoothingModeNone);
    Pen line(Color(255, 200, 0, 0));
    graphics.DrawLine(&line, 10, 50, 190, 50);
    // Text in the three families, aligned three ways.
    SolidBrush ink(Color(255, 0x2D, 0x31, 0x38));
    SolidBrush white(Color(255, 255, 255, 255));
    StringFormat centred(StringFormat::GenericTypographic());
    centred.SetAlignment(StringAlignmentCenter);
    centred.SetLineAlignment(StringAlignmentCenter);
    Font buttonFont(L"Segoe UI", 9, FontStyleBold);
    graphics.DrawString(L"Install", -1, &buttonFont, RectF(10, 10, 80, 30), &centred, &white);
    Font light(L"Segoe UI Light", 12);
    StringFormat right(StringFormat::GenericTypographic());
    right.SetAlignment(StringAlignmentFar);
    graphics.DrawString(L"Welcome", -1, &light, RectF(90, 4, 105, 45), &right, &ink);
    Font small(L"Tahoma", 8);
    graphics.DrawString(L"Backups of this machine go to the cloud.", -1, &small, RectF(10, 55, 110, 60),
                        StringFormat::GenericDefault(), &ink);
    // An image at its natural size, stretched, and recoloured; a clipped,
    // moved fill.
    graphics.DrawImage(&icon, 130, 60);
    graphics.DrawImage(&icon, RectF(150, 60, 32, 32), 0, 0, 16, 16, UnitPixel);
    // Exact black only, so the ring changes and the half-transparent centre keeps its blue.
    ColorMap map{Color(0xFF000000), Color(0xFF00A000)};
    ImageAttributes attributes;
    attributes.SetRemapTable(1, &map, ColorAdjustTypeBitmap);
    graphics.DrawImage(&icon, RectF(130, 95, 16, 16), 0, 0, 16, 16, UnitPixel, &attributes);
    // Set before the move, so the clip stays at x 160 to 190 and y 100 to 110, while the ellipse
    // is moved to x 150 to 190 and y 95 to 135. Only the overlap shows.
    graphics.SetClip(Rect(160, 100, 30, 10));
    graphics.TranslateTransform(150, 95);
    SolidBrush half(Color(128, 255, 0, 0));
    graphics.FillEllipse(&half, 0.0f, 0.0f, 40.0f, 40.0f);
    graphics.ResetTransform();
    graphics.ResetClip();
}

// A 16x16 icon: a black ring on transparent with a half-transparent centre.
void DrawIcon(Bitmap& icon)
{
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // 7.5 is the middle of 16 pixels, between 7 and 8. In row 7, x = 1 lies 6.52 away and
            // is ring, x = 7 lies 0.71 away and is centre, and x = 0 lies 7.52 away and stays
            // clear.
            const double d = std::hypot(x - 7.5, y - 7.5);
            ARGB argb = 0;
            if (d > 5 && d < 7.5)
                argb = 0xFF000000;
            else if (d <= 3)
                argb = 0x800060FF;
            icon.SetPixel(x, y, Color(argb));
        }
}

TEST_F(GdiplusTest, SceneMatchesItsPictureAt96And144Dpi)
{
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        Bitmap icon(16, 16);
        icon.SetResolution(96, 96);
        DrawIcon(icon);
        Bitmap bitmap(200, 120);
        bitmap.SetResolution(static_cast<REAL>(dpi), static_cast<REAL>(dpi));
        {
            Graphics graphics(&bitmap);
            DrawScene(graphics, icon);
            EXPECT_EQ(graphics.GetLastStatus(), Ok);
        }
        EXPECT_TRUE(testsupport::MatchesReference(PictureOf(bitmap), kPictures, "scene_" + std::to_string(dpi)));
    }
}

// Through the flat functions on a memory DC whose viewport is moved.
TEST_F(GdiplusTest, FlatCallsOnAMemoryDcMatchTheirPicture)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 120;
    // A negative height makes the rows run from the top down, as the bitmap laid over them later
    // expects.
    info.bmiHeader.biHeight = -60;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP section = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(section, nullptr);
    HDC dc = ::CreateCompatibleDC(nullptr);
    // Kept to be selected back at the end, since a bitmap cannot be deleted while a DC holds it.
    HGDIOBJ previous = ::SelectObject(dc, section);
    ::SetViewportOrgEx(dc, 10, 5, nullptr);

    GpGraphics* graphics = nullptr;
    ASSERT_EQ(DllExports::GdipCreateFromHDC(dc, &graphics), Ok);
    GpSolidFill* fill = nullptr;
    ASSERT_EQ(DllExports::GdipCreateSolidFill(0xFFFFFFFF, &fill), Ok);
    // With the viewport at (10, 5), logical (-10, -5) is device (0, 0), so this fill covers all
    // 120 by 60 pixels.
    EXPECT_EQ(DllExports::GdipFillRectangleI(graphics, reinterpret_cast<GpBrush*>(fill), -10, -5, 120, 60), Ok);
    ASSERT_EQ(DllExports::GdipSetSolidFillColor(fill, 0xFF0078D7), Ok);
    EXPECT_EQ(DllExports::GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias), Ok);
    EXPECT_EQ(DllExports::GdipFillEllipse(graphics, reinterpret_cast<GpBrush*>(fill), 0, 0, 40, 40), Ok);
    GpFontFamily* family = nullptr;
    ASSERT_EQ(DllExports::GdipCreateFontFamilyFromName(L"Segoe UI", nullptr, &family), Ok);
    GpFont* font = nullptr;
    ASSERT_EQ(DllExports::GdipCreateFont(family, 11, FontStyleRegular, UnitPixel, &font), Ok);
    GpStringFormat* format = nullptr;
    // The generic format is shared by the library, which is why it is not deleted with the others.
    ASSERT_EQ(DllExports::GdipStringFormatGetGenericTypographic(&format), Ok);
    const RectF layout(45, 0, 60, 40);
    ASSERT_EQ(DllExports::GdipSetSolidFillColor(fill, 0xFF2D3138), Ok);
    EXPECT_EQ(DllExports::GdipDrawString(graphics, L"Vexa setup", -1, font, &layout, format,
                                         reinterpret_cast<GpBrush*>(fill)),
              Ok);
    DllExports::GdipDeleteFont(font);
    DllExports::GdipDeleteFontFamily(family);
    DllExports::GdipDeleteBrush(reinterpret_cast<GpBrush*>(fill));
    DllExports::GdipDeleteGraphics(graphics);
    ::GdiFlush();

    // The DC's pixels are premultiplied: these are opaque, so they read as they are.
    Bitmap copy(120, 60, 120 * 4, PixelFormat32bppARGB, static_cast<BYTE*>(bits));
    // The copy only borrows the section's memory, so it must not be read once the section is
    // deleted.
    ASSERT_EQ(copy.GetLastStatus(), Ok);
    Color corner;
    copy.GetPixel(5, 3, &corner);
    EXPECT_EQ(corner.GetValue(), 0xFFFFFFFFu) << "the viewport moved logical (-10, -5) to the corner";
    EXPECT_TRUE(testsupport::MatchesReference(PictureOf(copy), kPictures, "flat_memory_dc"));

    ::SelectObject(dc, previous);
    ::DeleteDC(dc);
    ::DeleteObject(section);
}

}  // namespace
