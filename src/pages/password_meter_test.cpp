#include "pages/password_complexity_meter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "blocks_test_util.h"
#include "pages/rounded_rectangle_filler.h"
#include "testsupport/widget_host.h"
#include "widgets/packer.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using VexaInstaller::PasswordComplexityMeter;

constexpr uint32_t kTrack = 0x192668C5u;
constexpr uint32_t kWeak = 0xFFD92C33u;
constexpr uint32_t kMedium = 0xFFFFA310u;
constexpr uint32_t kStrong = 0xFF9BC225u;

// A meter in a page-wide column with the page's side margins, as the
// password page holds it.
struct Meter {
    Meter() : host(Style::PageWidth, 40)
    {
        column = new WTLWidgets::ObjectVerticalPacker(&host);
        column->SetWidth(Style::PageWidth);
        column->SetFixedWidth(Style::PageWidth);
        column->SetPadding(Style::PageMargin, Style::PageMargin, Style::MediumGap, 0);
        column->Show();
        meter = new PasswordComplexityMeter(column);
        meter->Show();
        host.Pump();
    }

    // What each segment shows in its middle, painted over white.
    std::vector<uint32_t> Painted()
    {
        auto bitmap = blocks_test::Render(host, Style::PageWidth, 40);
        std::vector<uint32_t> colors;
        for (VexaInstaller::RoundedRectangleFiller* segment : meter->GetSegments()) {
            colors.push_back(blocks_test::PixelAt(*bitmap, segment->GetX() + segment->GetCurrentWidth() / 2,
                                                  segment->GetY() + segment->GetActualHeight() / 2));
        }
        return colors;
    }

    std::vector<uint32_t> Stored() const
    {
        std::vector<uint32_t> colors;
        for (VexaInstaller::RoundedRectangleFiller* segment : meter->GetSegments())
            colors.push_back(segment->GetColor());
        return colors;
    }

    testsupport::WidgetHost host;
    WTLWidgets::ObjectVerticalPacker* column = nullptr;
    PasswordComplexityMeter* meter = nullptr;
};

void ExpectPainted(Meter& meter, const std::vector<uint32_t>& colors)
{
    const std::vector<uint32_t> painted = meter.Painted();
    ASSERT_EQ(painted.size(), colors.size());
    for (size_t i = 0; i < colors.size(); ++i) {
        EXPECT_TRUE(blocks_test::Near(painted[i], blocks_test::OverWhite(colors[i])))
            << i << ": " << std::hex << painted[i] << " for " << colors[i];
    }
}

// Three bars share the column's inner width less two gaps, four pixels
// high at every DPI, a gap after each; a new meter is at level 0.
TEST(PasswordComplexityMeter, ThreeBarsShareTheWidthOfTheirColumn)
{
    Meter meter;
    EXPECT_EQ(meter.meter->GetColors(), (std::vector<uint32_t>{kTrack, kWeak, kMedium, kStrong}));
    const auto& segments = meter.meter->GetSegments();
    ASSERT_EQ(segments.size(), 3u);
    const int width = (Style::PageWidth - 2 * Style::PageMargin - 2 * Style::SmallGap) / 3;
    int x = Style::PageMargin;
    for (VexaInstaller::RoundedRectangleFiller* segment : segments) {
        EXPECT_EQ(segment->GetCurrentWidth(), width);
        EXPECT_EQ(segment->GetActualHeight(), 4);
        EXPECT_EQ(segment->GetCornerSize(), 2);
        EXPECT_EQ(segment->GetX(), x);
        EXPECT_EQ(segment->GetY(), Style::MediumGap);
        x += width + Style::SmallGap;
    }
    EXPECT_EQ(meter.meter->GetLevel(), 0);
    ExpectPainted(meter, {kWeak, kTrack, kTrack});
}

// Each level lights its bars in its colour, from any level before it; a
// level above the strongest counts as the strongest.
TEST(PasswordComplexityMeter, EachLevelLightsItsBarsInItsColour)
{
    struct Case {
        int32_t level;
        int32_t stored;
        std::vector<uint32_t> colors;
    };
    const Case cases[] = {
        {-1, -1, {kTrack, kTrack, kTrack}},   {-7, -7, {kTrack, kTrack, kTrack}},
        {0, 0, {kWeak, kTrack, kTrack}},      {1, 1, {kMedium, kMedium, kTrack}},
        {2, 2, {kStrong, kStrong, kStrong}},  {3, 2, {kStrong, kStrong, kStrong}},
        {1000, 2, {kStrong, kStrong, kStrong}},
    };
    for (const int32_t from : {-1, 0, 1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "from " << from << " to " << c.level);
            Meter meter;
            meter.meter->SetLevel(from);
            meter.meter->SetLevel(c.level);
            meter.host.Pump();
            EXPECT_EQ(meter.meter->GetLevel(), c.stored);
            EXPECT_EQ(meter.Stored(), c.colors);
            ExpectPainted(meter, c.colors);
        }
    }
}

// A new level repaints the meter; the level it already has (also a level
// counted as the strongest while at the strongest) does not.
TEST(PasswordComplexityMeter, OnlyANewLevelRepaints)
{
    Meter meter;
    meter.meter->SetLevel(2);
    meter.host.Pump();
    int paints = meter.host.paints;
    for (const int32_t same : {2, 3, 50}) {
        meter.meter->SetLevel(same);
        meter.host.Pump();
        EXPECT_EQ(meter.host.paints, paints) << same;
    }
    meter.meter->SetLevel(1);
    meter.host.Pump();
    EXPECT_GT(meter.host.paints, paints);
    paints = meter.host.paints;
    meter.meter->SetLevel(1);
    meter.host.Pump();
    EXPECT_EQ(meter.host.paints, paints);
}

// Hidden bars take their colours without asking for a repaint, and show
// them once shown again.
TEST(PasswordComplexityMeter, HiddenBarsKeepTheirColourForLater)
{
    Meter meter;
    for (VexaInstaller::RoundedRectangleFiller* segment : meter.meter->GetSegments())
        segment->Hide();
    meter.host.Pump();
    ExpectPainted(meter, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});
    const int paints = meter.host.paints;
    meter.meter->SetLevel(1);
    meter.host.Pump();
    EXPECT_EQ(meter.host.paints, paints);
    EXPECT_EQ(meter.Stored(), (std::vector<uint32_t>{kMedium, kMedium, kTrack}));
    for (VexaInstaller::RoundedRectangleFiller* segment : meter.meter->GetSegments())
        segment->Show();
    meter.host.Pump();
    ExpectPainted(meter, {kMedium, kMedium, kTrack});
}

}  // namespace
