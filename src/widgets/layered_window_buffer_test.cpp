// The layered window buffer: painted with GDI+ and per-pixel alpha, shown
// with UpdateLayeredWindow at the rectangle's place.
#include "widgets/layered_window_buffer.h"

#include <gdiplus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "testsupport/dib_canvas.h"
#include "testsupport/platform_skip.h"

namespace {

// Gives each test its own GDI+ session and a visible layered window of 10 by 10 at the origin. The
// tests in which nothing may be shown check the window against these numbers.
class LayeredWindowBufferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
        static std::atomic<int> counter{0};
        // A new number for each test, because registering a class name twice in one process fails.
        className_ = L"LayeredBufferTest" + std::to_wstring(++counter);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &::DefWindowProcW;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = className_.c_str();
        ASSERT_NE(::RegisterClassExW(&windowClass), 0);
        window_ = ::CreateWindowExW(WS_EX_LAYERED, className_.c_str(), L"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10,
                                    nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that failed halfway, when there may be no window.
        if (window_ != nullptr)
            ::DestroyWindow(window_);
        Gdiplus::GdiplusShutdown(token_);
    }

    HWND window_ = nullptr;

private:
    ULONG_PTR token_ = 0;
    std::wstring className_;
};

using Canvas = testsupport::DibCanvas;

TEST_F(LayeredWindowBufferTest, CommitShowsThePaintedBufferWithItsAlphaAtTheRectangle)
{
    HDC windowDc = ::GetDC(window_);
    // The right and bottom edges are exclusive: 340 - 300 and 230 - 200 make a buffer of 40 by 30.
    const RECT place{300, 200, 340, 230};
    WTLWidgets::LayeredWindowBuffer buffer(windowDc, place, window_);
    EXPECT_EQ(buffer.GetBufferRect().right, 40);
    EXPECT_EQ(buffer.GetBufferRect().bottom, 30);
    ASSERT_NE(buffer.GetDC(), nullptr);
    {
        // The block ends the Graphics before Commit deletes the DC it draws on.
        Gdiplus::Graphics graphics(buffer.GetDC());
        Gdiplus::SolidBrush opaque(Gdiplus::Color(0xFF0078D7));
        Gdiplus::SolidBrush half(Gdiplus::Color(0x80FF0000));
        // The left half becomes opaque and the right half half-transparent, and one pixel of each
        // is read back below.
        EXPECT_EQ(graphics.FillRectangle(&opaque, 0, 0, 20, 30), Gdiplus::Ok);
        EXPECT_EQ(graphics.FillRectangle(&half, 20, 0, 20, 30), Gdiplus::Ok);
    }
    buffer.Commit();
    EXPECT_EQ(buffer.GetDC(), nullptr) << "the buffer is freed by Commit";
    ::ReleaseDC(window_, windowDc);
    // The commit has both moved and resized the window, which was 10 by 10 at the origin.
    RECT rect{};
    ASSERT_TRUE(::GetWindowRect(window_, &rect));
    EXPECT_EQ(rect.left, 300);
    EXPECT_EQ(rect.top, 200);
    EXPECT_EQ(rect.right, 340);
    EXPECT_EQ(rect.bottom, 230);
    SKIP_ON_REAL_WINDOWS("PrintWindow there has the window print itself; the layered picture read back here is the "
                         "headless one");
    Canvas picture(40, 30);
    ASSERT_TRUE(::PrintWindow(window_, picture.dc, 0));
    EXPECT_EQ(picture.At(5, 5), 0xFF0078D7u);
    // Red 255 times the alpha 128 / 255 gives 128, so the colour is stored as 0x80 beside the
    // alpha 0x80.
    EXPECT_EQ(picture.At(30, 5), 0x80800000u) << "half-transparent red, premultiplied";
}

TEST_F(LayeredWindowBufferTest, AnEmptyRectangleMakesNoBufferAndCommitLeavesTheWindowAlone)
{
    HDC windowDc = ::GetDC(window_);
    // No width, no height, and both of them negative (-10 by -10).
    const RECT cases[] = {{50, 60, 50, 90}, {50, 60, 80, 60}, {50, 60, 40, 50}};
    for (const RECT& place : cases) {
        WTLWidgets::LayeredWindowBuffer buffer(windowDc, place, window_);
        EXPECT_EQ(buffer.GetDC(), nullptr);
        // Without a DC there is nothing to show or free, so a second Commit is as harmless as the
        // first.
        buffer.Commit();
        buffer.Commit();
    }
    ::ReleaseDC(window_, windowDc);
    RECT rect{};
    ASSERT_TRUE(::GetWindowRect(window_, &rect));
    EXPECT_EQ(rect.left, 0) << "not moved";
    EXPECT_EQ(rect.right, 10);
}

TEST_F(LayeredWindowBufferTest, ABufferNeverCommittedIsFreedWithoutShowing)
{
    HDC windowDc = ::GetDC(window_);
    {
        // The buffer leaves its block without a Commit, so its destructor frees it and the window
        // keeps its place.
        WTLWidgets::LayeredWindowBuffer buffer(windowDc, RECT{70, 80, 90, 100}, window_);
        ASSERT_NE(buffer.GetDC(), nullptr);
    }
    ::ReleaseDC(window_, windowDc);
    RECT rect{};
    ASSERT_TRUE(::GetWindowRect(window_, &rect));
    EXPECT_EQ(rect.left, 0) << "not moved";
}

}  // namespace
