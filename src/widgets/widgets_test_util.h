// What the widget tests share: GDI+ started for the whole program, plain
// images of one colour, a tree painted into a bitmap, and what a window
// shows read back.
#pragma once

#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/dib_canvas.h"
#include "testsupport/picture_compare.h"
#include "testsupport/widget_host.h"
#include "widgets/object.h"
#include "widgets/static_text.h"

namespace widgets_test {

class GdiplusEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(token_); }

private:
    ULONG_PTR token_ = 0;
};

// An image of `width` x `height` pixels of one colour.
inline std::unique_ptr<Gdiplus::Bitmap> SolidImage(int width, int height, Gdiplus::ARGB color)
{
    auto image = std::make_unique<Gdiplus::Bitmap>(width, height);
    Gdiplus::Graphics graphics(image.get());
    graphics.Clear(Gdiplus::Color(color));
    return image;
}

// `root` painted over white into a bitmap of that size.
inline std::unique_ptr<Gdiplus::Bitmap> Render(WTLWidgets::Object& root, int width, int height)
{
    auto canvas = SolidImage(width, height, 0xFFFFFFFF);
    Gdiplus::Graphics graphics(canvas.get());
    root.Paint(graphics);
    return canvas;
}

inline Gdiplus::ARGB PixelAt(Gdiplus::Bitmap& bitmap, int x, int y)
{
    Gdiplus::Color color;
    bitmap.GetPixel(x, y, &color);
    return color.GetValue();
}

// What the window shows, read back through PrintWindow: the picture of an
// opaque window, so every pixel is opaque. With `children`, what its client
// area shows its child windows included (Wine's PrintWindow leaves them out),
// read from the window's own DC.
inline testsupport::Picture Snapshot(HWND window, int width, int height, bool children = false)
{
    testsupport::DibCanvas canvas(width, height);
    if (children) {
        ::UpdateWindow(window);
        HDC source = ::GetDC(window);
        EXPECT_NE(::BitBlt(canvas.dc, 0, 0, width, height, source, 0, 0, SRCCOPY), FALSE);
        ::ReleaseDC(window, source);
    } else {
        EXPECT_NE(::PrintWindow(window, canvas.dc, PW_CLIENTONLY), FALSE);
    }
    testsupport::Picture picture;
    picture.width = width;
    picture.height = height;
    ::GdiFlush();
    picture.argb.assign(canvas.pixels, canvas.pixels + static_cast<size_t>(width) * height);
    for (uint32_t& pixel : picture.argb)
        pixel |= 0xFF000000u;
    return picture;
}

// Images of the test program's resources (testdata/resources.rc): check
// and radio marks, unchecked then checked, each four states from the first
// id (normal, hover, pressed, disabled); status icons; a plus sign and its
// disabled form; and an id that names no resource.
inline constexpr UINT kCheckOff = 2200;
inline constexpr UINT kCheckOn = 2204;
inline constexpr UINT kRadioOff = 2210;
inline constexpr UINT kRadioOn = 2214;
inline constexpr UINT kStatusOk = 2220;
inline constexpr UINT kStatusError = 2221;
inline constexpr UINT kPlus = 2222;
inline constexpr UINT kPlusDisabled = 2223;
inline constexpr UINT kMissing = 2299;

// The screen's DPI on one axis (LOGPIXELSX or LOGPIXELSY).
inline int ScreenDpi(int index = LOGPIXELSX)
{
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, index);
    ::ReleaseDC(nullptr, screen);
    return dpi;
}

// The DPI the run asks for (WIDGETS_TEST_DPI), 96 when it asks for none.
inline int ExpectedDpi()
{
    const char* dpi = std::getenv("WIDGETS_TEST_DPI");
    return dpi != nullptr && *dpi != '\0' ? std::atoi(dpi) : 96;
}

// The commands that climbed to the host, without the host's own (0, 0)
// for a click that no widget took.
inline std::vector<std::pair<int, int>> WidgetCommands(const testsupport::WidgetHost& host)
{
    std::vector<std::pair<int, int>> commands;
    for (const auto& command : host.commands) {
        if (command.first != 0)
            commands.push_back(command);
    }
    return commands;
}

// A plain widget that fills the host: the host, a vertical packer, lays out
// its own children, and widgets placed by hand go inside this one.
inline WTLWidgets::Object* Surface(testsupport::WidgetHost& host)
{
    auto* surface = new WTLWidgets::Object(&host);
    surface->SetExpand(WTLWidgets::kExpandHeight);
    surface->Show();
    return surface;
}

// The control's rectangle in the host's client coordinates.
inline RECT PlaceInHost(HWND control, HWND host)
{
    RECT rect{};
    ::GetWindowRect(control, &rect);
    ::MapWindowPoints(nullptr, host, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The control's whole text, line ends as the control gives them.
inline std::wstring ControlText(HWND control)
{
    const int length = ::GetWindowTextLengthW(control);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(control, text.data(), length + 1)));
    return text;
}

// Keeps the targets of the links clicked in a static text.
class RecordingHandler : public WTLWidgets::CStaticEx::LinkHandler {
public:
    void OnLinkClicked(const wchar_t* target) override { targets.emplace_back(target); }
    std::vector<std::wstring> targets;
};

#ifdef WIDGETS_TEST_PICTURES
// The reference pictures of the widgets' tests.
inline const std::string kPictures = WIDGETS_TEST_PICTURES;
#endif

}  // namespace widgets_test
