// A small tree of packers, texts in three alignments, state looks and
// images, as its host window shows it, compared with the reference picture
// of the screen's DPI (the program runs once per DPI: the metrics are fixed
// per process).
#include "widgets/object.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "testsupport/picture_compare.h"
#include "testsupport/widget_host.h"
#include "widgets/packer.h"
#include "widgets_test_util.h"

namespace {

using WTLWidgets::Object;
using widgets_test::kPictures;

// Builds widgets whose pixel sizes are written for 96 DPI and scaled to the screen's, so one test
// body serves each DPI. Text and Button keep the looks in one place; the test then changes only
// what differs.
class WidgetPictures : public ::testing::Test {
protected:
    // Multiplies before dividing, since 26 / 96 would already be 0. The result is truncated: 26 at
    // 120 DPI is 3120 / 96 = 32.
    int Scale(int value) const { return value * dpi_ / 96; }

    Object* Text(Object* parent, const wchar_t* text, int height, Gdiplus::StringAlignment align,
                 Gdiplus::ARGB background)
    {
        auto* widget = new Object(parent);
        widget->SetText(text);
        // Only the height is fixed, so the width is left to the parent. Pixel sizes go through
        // Scale; the font size is passed as it is.
        widget->SetFixedHeight(Scale(height));
        widget->SetTextAlign(align);
        widget->SetFontSize(10.0f);
        widget->SetTextColor(0xFF2D3138);
        widget->SetPadding(Scale(6), Scale(6), 0, 0);
        widget->SetBackgroundColor(background);
        widget->Show();
        return widget;
    }

    Object* Button(Object* parent, const wchar_t* text)
    {
        auto* button = new Object(parent);
        button->SetText(text);
        // Only the width is fixed: the row hands each button its full inner height.
        button->SetFixedWidth(Scale(92));
        button->SetTextAlign(Gdiplus::StringAlignmentCenter);
        button->SetFontSize(10.0f);
        button->SetFontStyle(Gdiplus::FontStyleBold);
        button->SetTextColor(0xFFFFFFFF);
        // The colours for the disabled and hovered looks are set on each button, so the test
        // switches a look by changing the state alone.
        button->SetDisabledTextColor(0xFF78909C);
        button->SetBackgroundColor(0xFF1565C0);
        button->SetHoverBackgroundColor(0xFF0B3C7A);
        button->Show();
        return button;
    }

    const int dpi_ = widgets_test::ScreenDpi();
};

TEST_F(WidgetPictures, TreeOfPackersTextsAndImages)
{
    // Stops the test before anything is drawn if the screen's DPI is not the expected one, because
    // the reference picture is chosen by DPI.
    ASSERT_EQ(dpi_, widgets_test::ExpectedDpi());
    const int width = Scale(320);
    const int height = Scale(216);
    testsupport::WidgetHost host(width, height, 40, 40);
    host.SetPadding(Scale(8), Scale(8), Scale(8), Scale(8));

    auto* title = new Object(&host);
    title->SetText(L"Widgets at a glance");
    title->SetFontFamily(L"Segoe UI Light");
    title->SetFontSize(16.0f);
    title->SetTextColor(0xFF2D3138);
    title->SetFixedHeight(Scale(40));
    title->Show();

    auto* row = new WTLWidgets::ObjectHorizontalPacker(&host);
    row->SetFixedHeight(Scale(36));
    row->Show();
    Button(row, L"Normal");
    // A height of 0 is enough, as the row replaces it. At 96 DPI the row needs 3 * 92 + 2 * 8 =
    // 292 pixels, and nothing in it expands.
    row->AddSpacer(Scale(8), 0, 0);
    Object* hovered = Button(row, L"Hover");
    row->AddSpacer(Scale(8), 0, 0);
    Object* disabled = Button(row, L"Disabled");
    // Button sets a disabled text colour but no disabled background, so the grey one is given
    // here.
    disabled->SetBackgroundColor(0xFFCFD8DC);
    disabled->SetEnabled(false);
    host.AddSpacer(0, Scale(8), 0);

    Text(&host, L"Near", 26, Gdiplus::StringAlignmentNear, 0xFFECEFF1);
    Text(&host, L"Centre", 26, Gdiplus::StringAlignmentCenter, 0xFFFFFFFF);
    Text(&host, L"Far", 26, Gdiplus::StringAlignmentFar, 0xFFECEFF1);

    // A natural-size picture, a stretched state picture and an icon over it.
    auto dot = widgets_test::SolidImage(Scale(24), Scale(24), 0x00000000);
    {
        // The inner block ends the Graphics before the image is handed to a widget, so the drawing
        // is complete by then.
        Gdiplus::Graphics graphics(dot.get());
        graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        Gdiplus::SolidBrush brush{Gdiplus::Color(0xFFE65100)};
        graphics.FillEllipse(&brush, 0.0f, 0.0f, static_cast<float>(Scale(24)), static_cast<float>(Scale(24)));
    }
    auto band = widgets_test::SolidImage(4, 4, 0xFF2E7D32);
    auto pictures = new WTLWidgets::ObjectHorizontalPacker(&host);
    pictures->SetFixedHeight(Scale(32));
    // Only the top is padded: at 96 DPI the children get 32 - 4 = 28 pixels of height, enough for
    // the 24 pixel dot.
    pictures->SetPadding(0, 0, Scale(4), 0);
    pictures->Show();
    auto* natural = new Object(pictures);
    natural->SetImage(WTLWidgets::kImageNormal, dot.get());
    natural->SetFixedWidth(Scale(32));
    natural->Show();
    auto* stretched = new Object(pictures);
    stretched->SetImage(WTLWidgets::kImageStateNormal, band.get());
    stretched->SetImage(WTLWidgets::kImageIcon, dot.get());
    // With no fixed width beside it, this widget takes all the width the first one leaves over.
    stretched->SetExpand(WTLWidgets::kExpandWidth);
    stretched->Show();

    // Set directly instead of moving the pointer, and before the snapshot, so the hover look does
    // not depend on where the mouse is.
    hovered->SetHovered(true);
    host.Pump();
    // One reference for each DPI, such as "tree_96".
    EXPECT_TRUE(testsupport::MatchesReference(widgets_test::Snapshot(host.Window(), width, height), kPictures,
                                              "tree_" + std::to_string(dpi_)));
}

}  // namespace
