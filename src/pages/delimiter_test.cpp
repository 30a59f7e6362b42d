#include <gtest/gtest.h>

#include "blocks_test_util.h"
#include "pages/delimiter.h"
#include "testsupport/widget_host.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;

// A summary row's line is as wide as a page and one line high, in the brand's
// delimiter colour, and goes back to that colour after a highlight painted it.
TEST(Delimiter, TakesTheBrandsColourAndGoesBackToItAfterAHighlight)
{
    struct Case {
        const char* brand;
        VexaInstaller::ColorTable colors;
        uint32_t expected;
    };
    const Case cases[] = {
        {"neutral", {{"DelimiterColor", 0x1A44515Eu}}, 0x1A44515Eu},
        {"dark", {{"DelimiterColor", 0x33FFFFFFu}}, 0x33FFFFFFu},
        {"without the key", {}, 0xFF000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brand);
        blocks_test::PublishedColors colors(c.colors);
        testsupport::WidgetHost host(Style::PageWidth, 40);
        auto* line = new VexaInstaller::Delimiter(&host);
        line->Show();
        host.Pump();
        EXPECT_EQ(line->GetWidth(), Style::PageWidth);
        EXPECT_EQ(line->GetActualHeight(), Style::DelimiterLineHeight);
        EXPECT_EQ(line->GetBackgroundColor(), c.expected);
        line->SetBackgroundColor(0xFF2A7DE1u);
        line->ResetColor();
        EXPECT_EQ(line->GetBackgroundColor(), c.expected);
    }
}

}  // namespace
