// Memory device contexts, bitmaps and copies between them. The same file
// runs against the real gdi32 in the Windows build.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testsupport/child_process.h"
#ifndef _WIN32
#include "testsupport/machine_fixture.h"
#include "winsim/display_control.h"
#endif

namespace {

// Asked while the program's static data is set up, as the widget metrics are.
const int g_staticLogPixelsY = [] {
    // A null handle asks for a memory DC matching the screen, so the density can be read before
    // main runs and without any window.
    HDC dc = ::CreateCompatibleDC(nullptr);
    const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
    ::DeleteDC(dc);
    return dpi;
}();
// The size field has to be set before the call, which uses it to tell which structure it was
// given. A failed call yields 0, which the display test's check for at least 5 then catches.
const DWORD g_staticMajorVersion = [] {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    return ::GetVersionExW(&info) ? info.dwMajorVersion : 0;
}();

// A 32-bit bitmap whose pixels a test reads and writes directly. The bitmap owns the pixel memory,
// so the pointer is good only while the section lives.
struct Section {
    HBITMAP bitmap = nullptr;
    uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;

    Section(int w, int h, uint32_t fill) : width(w), height(h)
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        // A negative height makes the rows run from the top down, which the index in At relies on.
        // With a positive height, row 0 would be the bottom one.
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        pixels = static_cast<uint32_t*>(bits);
        // The pointer stays null when the bitmap could not be made, and the fill is then skipped.
        // Rows of 32-bit pixels need no padding, so one run of w * h values covers them all.
        for (int i = 0; pixels != nullptr && i < w * h; ++i)
            pixels[i] = fill;
    }
    ~Section() { ::DeleteObject(bitmap); }
    // Coordinates are not checked: x must be below width and y below height. In a section 10 wide,
    // (4, 5) is element 54.
    uint32_t At(int x, int y) const { return pixels[y * width + x]; }
};

// A memory DC with a bitmap selected, put back and freed at the end.
struct MemoryDc {
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ previous = nullptr;
    // Keeps the bitmap the DC started with, for the destructor to put back. Declare this after the
    // Section it uses: locals are destroyed in reverse, so the bitmap leaves the DC before it is
    // deleted.
    explicit MemoryDc(HBITMAP bitmap) { previous = ::SelectObject(dc, bitmap); }
    ~MemoryDc()
    {
        ::SelectObject(dc, previous);
        ::DeleteDC(dc);
    }
};

TEST(GdiBitmaps, MemoryDcStartsMonochromeSoItsCompatibleBitmapsAreMonochrome)
{
    HDC dc = ::CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    // A new memory DC holds a one-bit bitmap, and a compatible bitmap takes its depth from
    // whatever is selected, not from the screen.
    HBITMAP mono = ::CreateCompatibleBitmap(dc, 20, 10);
    ASSERT_NE(mono, nullptr);
    BITMAP facts{};
    ASSERT_EQ(::GetObjectW(mono, sizeof facts, &facts), static_cast<int>(sizeof facts));
    EXPECT_EQ(facts.bmBitsPixel, 1);
    EXPECT_EQ(facts.bmWidth, 20);
    EXPECT_EQ(facts.bmHeight, 10);

    // With a section selected, the DC makes sections (of 32 bits here).
    Section section(4, 4, 0);
    HGDIOBJ stock = ::SelectObject(dc, section.bitmap);
    ASSERT_NE(stock, nullptr);
    HBITMAP colour = ::CreateCompatibleBitmap(dc, 30, 5);
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(::GetObjectW(colour, sizeof facts, &facts), 0);
    EXPECT_EQ(facts.bmBitsPixel, 32);
    EXPECT_EQ(facts.bmWidth, 30);
    // 30 pixels of 4 bytes each give 120 bytes a row.
    EXPECT_EQ(facts.bmWidthBytes, 120);
    // Only a section reports an address for its bits; a device-dependent bitmap leaves this null.
    EXPECT_NE(facts.bmBits, nullptr);

    // SelectObject returns the bitmap it replaces, so this checks that the section was still the
    // selected one.
    EXPECT_EQ(::SelectObject(dc, stock), section.bitmap);
    EXPECT_TRUE(::DeleteObject(colour));
    EXPECT_TRUE(::DeleteObject(mono));
    EXPECT_TRUE(::DeleteDC(dc));
}

TEST(GdiBitmaps, SectionHandsOutItsZeroedTopDownPixels)
{
    Section section(3, 2, 0);
    ASSERT_NE(section.bitmap, nullptr);
    ASSERT_NE(section.pixels, nullptr);
    BITMAP facts{};
    ASSERT_NE(::GetObjectW(section.bitmap, sizeof facts, &facts), 0);
    // Both ways of asking give the same address, so a write through either is seen through the
    // other.
    EXPECT_EQ(facts.bmBits, section.pixels);
    EXPECT_EQ(facts.bmWidthBytes, 12);
    // The height comes back positive although the header asked for -2.
    EXPECT_EQ(facts.bmHeight, 2);
}

TEST(GdiBitmaps, ABitmapIsSelectedIntoOneDcAtATimeAndNotDeletedThere)
{
    Section section(2, 2, 0);
    HDC first = ::CreateCompatibleDC(nullptr);
    HDC second = ::CreateCompatibleDC(nullptr);
    HGDIOBJ stock = ::SelectObject(first, section.bitmap);
    ASSERT_NE(stock, nullptr);
    // The refusal must also leave the first DC's selection as it was, which the next line checks.
    EXPECT_EQ(::SelectObject(second, section.bitmap), nullptr);
    EXPECT_EQ(::GetCurrentObject(first, OBJ_BITMAP), section.bitmap);
    // Selected again into the same DC: it is its own predecessor.
    EXPECT_EQ(::SelectObject(first, section.bitmap), section.bitmap);
    EXPECT_EQ(::SelectObject(first, stock), section.bitmap);
    // Free again: the second DC may take it.
    EXPECT_NE(::SelectObject(second, section.bitmap), nullptr);
    // The section is still selected here. Deleting its DC releases it before the section's
    // destructor deletes the bitmap.
    EXPECT_TRUE(::DeleteDC(second));
    EXPECT_TRUE(::DeleteDC(first));
}

TEST(GdiBitmaps, DeletingTheDcFreesTheSelectedBitmapForDeletion)
{
    Section section(2, 2, 0);
    HDC dc = ::CreateCompatibleDC(nullptr);
    ASSERT_NE(::SelectObject(dc, section.bitmap), nullptr);
    EXPECT_TRUE(::DeleteDC(dc));
    HDC other = ::CreateCompatibleDC(nullptr);
    // The stock bitmap was never put back into the first DC, so this succeeds only if DeleteDC
    // itself ended the selection.
    EXPECT_NE(::SelectObject(other, section.bitmap), nullptr);
    ::DeleteDC(other);
}

TEST(GdiCopies, BitBltCopiesThroughBothViewportOriginsAndLeavesTheRestAlone)
{
    const uint32_t kGrey = 0xFF808080;
    Section from(8, 8, 0);
    // Each pixel gets its own value, so a copy shifted by even one pixel shows up: (2, 1) holds
    // 0xFF000012.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            from.pixels[y * 8 + x] = 0xFF000000u | static_cast<uint32_t>(y * 16 + x);
    Section to(10, 10, kGrey);
    MemoryDc source(from.bitmap);
    MemoryDc destination(to.bitmap);
    // The origin starts at a value the call should replace, so an output left unwritten does not
    // pass for (0, 0).
    POINT previous{-1, -1};
    ASSERT_TRUE(::SetViewportOrgEx(source.dc, -2, -1, &previous));
    EXPECT_EQ(previous.x, 0);
    EXPECT_EQ(previous.y, 0);
    ASSERT_TRUE(::SetViewportOrgEx(destination.dc, 3, 4, nullptr));
    POINT origin{};
    ASSERT_TRUE(::GetViewportOrgEx(destination.dc, &origin));
    EXPECT_EQ(origin.x, 3);
    EXPECT_EQ(origin.y, 4);

    // Logical (2, 1) of the source is its pixel (0, 0); logical (1, 1) of
    // the destination is its pixel (4, 5).
    ASSERT_TRUE(::BitBlt(destination.dc, 1, 1, 3, 2, source.dc, 2, 1, SRCCOPY));
    ::GdiFlush();
    // GDI may batch drawing, so the pixels are read only after the flush above. All 100 are
    // checked, which also catches writes outside the copied block.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            // The 3 by 2 block covers x from 4 to 6 and y from 5 to 6. Destination (6, 6), for
            // example, must hold source pixel (2, 1).
            const bool inside = x >= 4 && x < 7 && y >= 5 && y < 7;
            const uint32_t expected = inside ? from.At(x - 4, y - 5) : kGrey;
            EXPECT_EQ(to.At(x, y), expected);
        }
}

TEST(GdiCopies, BitBltKeepsTransparentPixelsAndTheirAlpha)
{
    Section from(2, 1, 0);
    from.pixels[0] = 0x80400000;  // half-transparent premultiplied red
    from.pixels[1] = 0;
    // White shows a blend at once: the first pixel would come out opaque and the second would stay
    // white, whereas a plain copy replaces all four channels.
    Section to(2, 1, 0xFFFFFFFF);
    MemoryDc source(from.bitmap);
    MemoryDc destination(to.bitmap);
    ASSERT_TRUE(::BitBlt(destination.dc, 0, 0, 2, 1, source.dc, 0, 0, SRCCOPY));
    ::GdiFlush();
    EXPECT_EQ(to.At(0, 0), 0x80400000u);
    EXPECT_EQ(to.At(1, 0), 0u);
}

TEST(GdiFailures, BadHandlesAndParametersFailWithoutCrashing)
{
    HDC dc = ::CreateCompatibleDC(nullptr);
    Section section(2, 2, 0);
    // Keeps the handle's value past its deletion. The stale check comes before another DC is
    // created, since a new one could be given the same value.
    const HDC stale = dc;
    ::DeleteDC(dc);
    EXPECT_FALSE(::DeleteDC(stale));
    EXPECT_FALSE(::DeleteDC(nullptr));
    EXPECT_EQ(::SelectObject(nullptr, section.bitmap), nullptr);
    EXPECT_FALSE(::DeleteObject(nullptr));
    EXPECT_FALSE(::SetViewportOrgEx(nullptr, 1, 1, nullptr));
    EXPECT_EQ(::GetDeviceCaps(nullptr, LOGPIXELSX), 0);
    HDC live = ::CreateCompatibleDC(nullptr);
    EXPECT_FALSE(::BitBlt(live, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
    ::DeleteDC(live);

    struct DibCase {
        const char* name;
        LONG width;
        LONG height;
        WORD bits;
        DWORD compression;
    };
    // Each case breaks one dimension and keeps the rest valid, so the failure can come only from
    // that one. A height of -4 is itself fine and means top-down.
    const DibCase cases[] = {
        {"ZeroWidth", 0, -4, 32, BI_RGB},
        {"ZeroHeight", 4, 0, 32, BI_RGB},
        {"NegativeWidth", -4, -4, 32, BI_RGB},
    };
    for (const DibCase& c : cases) {
        SCOPED_TRACE(c.name);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = c.width;
        info.bmiHeader.biHeight = c.height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = c.bits;
        info.bmiHeader.biCompression = c.compression;
        // A non-null start value, never dereferenced, so the check below proves that the failing
        // call cleared the pointer.
        void* bits = reinterpret_cast<void*>(1);
        EXPECT_EQ(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
        EXPECT_EQ(bits, nullptr);
    }
    EXPECT_EQ(::CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
}

// The profile tests also run this one by name in a child process, so renaming it means changing
// their strings too. Without the environment variables, the checks for exact values are skipped.
TEST(GdiDisplay, MemoryDcsReportTheDisplaysPixelDensityAndDepth)
{
    HDC dc = ::CreateCompatibleDC(nullptr);
    const int dpiX = ::GetDeviceCaps(dc, LOGPIXELSX);
    const int dpiY = ::GetDeviceCaps(dc, LOGPIXELSY);
    EXPECT_GE(dpiX, 96);
    // The value taken during static setup must match the one read now.
    EXPECT_EQ(dpiY, g_staticLogPixelsY);
    EXPECT_GE(g_staticMajorVersion, 5u) << "the version answers in static initialisers too";
    EXPECT_EQ(::GetDeviceCaps(dc, BITSPIXEL), 32);
    EXPECT_EQ(::GetDeviceCaps(dc, PLANES), 1);
    if (const char* expected = std::getenv("GDI_TEST_EXPECT_DPI")) {
        EXPECT_EQ(dpiX, std::atoi(expected));
        EXPECT_EQ(dpiY, std::atoi(expected));
    }
    // The screen's size, the same from GDI and from the window layer.
    if (const char* expected = std::getenv("GDI_TEST_EXPECT_SCREEN")) {
        int width = 0;
        int height = 0;
        // Both numbers must parse, so a malformed value stops the test instead of comparing
        // against 0.
        ASSERT_EQ(std::sscanf(expected, "%dx%d", &width, &height), 2) << expected;
        EXPECT_EQ(::GetDeviceCaps(dc, HORZRES), width);
        EXPECT_EQ(::GetDeviceCaps(dc, VERTRES), height);
        EXPECT_EQ(::GetSystemMetrics(SM_CXSCREEN), width);
        EXPECT_EQ(::GetSystemMetrics(SM_CYSCREEN), height);
    }
    ::DeleteDC(dc);
}

#ifndef _WIN32
class GdiDisplayProfile : public testsupport::MachineTest {};

// The DPI is the machine's, fixed for a process when it first asks, which
// is while static data is built: a child started after the change sees it.
TEST_F(GdiDisplayProfile, AProcessStartedAfterAChangeReportsTheNewDpiFromItsStaticData)
{
    winsim::MachineDisplay display;
    display.logPixelsX = 144;
    display.logPixelsY = 144;
    winsim::WriteMachineDisplay(display);
    // Checks the stored setting only. This process took its own density during static setup, so
    // the new value is tested in the child.
    EXPECT_EQ(winsim::ReadMachineDisplay().logPixelsY, 144);
    testsupport::ChildProcess child("GdiDisplay.MemoryDcsReportTheDisplaysPixelDensityAndDepth",
                                    {{"GDI_TEST_EXPECT_DPI", "144"}});
    ASSERT_TRUE(child.Started()) << child.StartError();
    // The child's exit code carries the verdict: 0 means its checks passed at 144.
    EXPECT_EQ(child.Wait(), 0);
}

// Headless, the screen is the size the machine fixes, else 1920 x 1080: a
// profile that only sets the DPI (as the drawing tests write it) fixes none.
TEST_F(GdiDisplayProfile, TheHeadlessScreenIsTheFixedSizeOrElseTheDefault)
{
    struct Case {
        const char* name;
        int width;
        int height;
        const char* expected;
    };
    // The expected text is what the child parses. A stored size of 0 by 0 counts as none fixed, so
    // the child must report 1920 by 1080.
    const Case cases[] = {
        {"only the DPI", 0, 0, "1920x1080"},
        {"a fixed size", 1280, 800, "1280x800"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::WriteMachineDisplay(winsim::MachineDisplay{120, 120, c.width, c.height});
        // The stored size comes back as written, 0 included; the default shows only in what the
        // child's screen reports.
        const winsim::MachineDisplay read = winsim::ReadMachineDisplay();
        EXPECT_EQ(read.width, c.width);
        EXPECT_EQ(read.height, c.height);
        testsupport::ChildProcess child(
            "GdiDisplay.MemoryDcsReportTheDisplaysPixelDensityAndDepth",
            {{"GDI_TEST_EXPECT_DPI", "120"}, {"GDI_TEST_EXPECT_SCREEN", c.expected}, {"WINSIM_DISPLAY_BACKEND", ""}});
        ASSERT_TRUE(child.Started()) << child.StartError();
        EXPECT_EQ(child.Wait(), 0);
    }
}

TEST_F(GdiDisplayProfile, ADamagedProfileIsReportedToTheMachinesTools)
{
    std::FILE* file = std::fopen(machine_.Path("display.ini").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("logPixelsX=lots\n", file);
    // Closing writes out the buffered text, so the read below sees the damaged line.
    std::fclose(file);
    // A value that is not a number must raise an error here, not quietly turn into a default
    // density.
    EXPECT_THROW(winsim::ReadMachineDisplay(), std::runtime_error);
}
#endif

}  // namespace
