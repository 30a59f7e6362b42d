/*
 * Checks the panel inside a hidden-logic-free widget host, by comparing panels with each other
 * instead of with fixed pixel heights. One test builds a warning and an information panel from the
 * same text and expects only their pictures to differ. The other changes a panel's text and
 * expects the height of a panel built with that text from the start.
 */
#include "wizard/issue_panel.h"

#include <gtest/gtest.h>

#include <string>

#include "blocks_test_util.h"
#include "testsupport/widget_host.h"
#include "widgets/image_cache.h"
#include "widgets/labels.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using VexaInstaller::IssuePanel;

const std::wstring kShort = L"The host is not reachable.";
const std::wstring kLong =
    L"The host did not answer within the time allowed. Check that its name is spelt correctly, that it is switched "
    L"on and that no firewall between this computer and the host blocks the connection, then try again.";

// The height of `text` as the panel measures it, at the panel's text width.
int Measured(const std::wstring& text, int width)
{
    // Family, size and style must match those in the panel's TextHeight, or the wrapping measured
    // here says nothing about the panel.
    Gdiplus::Font font(Style::HeadingFontFamily, 10.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    return WTLWidgets::MeasureTextHeight(&font, text, width);
}

TEST(IssuePanel, WarningAndInformationDifferOnlyInThePicture)
{
    testsupport::WidgetHost host(600, 400);
    auto& images = WTLUtils::ImageCache::Instance();
    // Without these two checks, a missing picture could let the comparisons below pass as null
    // against null.
    ASSERT_NE(images.GetPng(1948), nullptr);
    ASSERT_NE(images.GetPng(1992), nullptr);
    auto* warning = new IssuePanel(&host, kShort, true, 10, 464);
    auto* information = new IssuePanel(&host, kShort, false, 10, 464);
    EXPECT_EQ(warning->GetPicture()->GetImage(WTLWidgets::kImageStateNormal), images.GetPng(1948));
    EXPECT_EQ(information->GetPicture()->GetImage(WTLWidgets::kImageStateNormal), images.GetPng(1992));
    for (IssuePanel* panel : {warning, information}) {
        EXPECT_EQ(panel->GetFixedWidth(), 464);
        EXPECT_EQ(panel->GetPaddingTop(), Style::SmallGap);
        EXPECT_EQ(panel->GetPaddingBottom(), Style::SmallGap);
        // The expected width is worked out from the picture's actual width, so the test holds for
        // pictures of any size.
        EXPECT_EQ(panel->GetTextWidget()->GetFixedWidth(),
                  464 - 2 * Style::IssuePanelPadding - Style::MediumGap - panel->GetPicture()->GetCurrentWidth());
        EXPECT_EQ(panel->GetTextWidget()->GetText(), kShort);
    }
    EXPECT_EQ(warning->GetTextWidget()->GetFixedHeight(), information->GetTextWidget()->GetFixedHeight());
}

TEST(IssuePanel, ANewTextIsMeasuredAgainAsIfThePanelWereBuiltWithIt)
{
    testsupport::WidgetHost host(600, 600);
    auto* panel = new IssuePanel(&host, kShort, true, 10, 464);
    panel->Show();
    auto* builtLong = new IssuePanel(&host, kLong, true, 10, 464);
    builtLong->Show();
    host.Pump();
    const int width = panel->GetTextWidget()->GetFixedWidth();
    // If both texts took about the same height, the growth expected below would prove nothing,
    // hence the margin of 10.
    ASSERT_GT(Measured(kLong, width), Measured(kShort, width) + 10) << "the long text wraps";
    const int shortHeight = panel->GetHeightForWidth(464);
    const int longHeight = builtLong->GetHeightForWidth(464);
    // The two small gaps are the top and bottom padding; the 10 is a low bound for one line of
    // text.
    EXPECT_GE(shortHeight, 2 * Style::SmallGap + 10);
    ASSERT_GT(longHeight, shortHeight + 10);

    panel->SetText(kLong);
    host.Pump();
    EXPECT_EQ(panel->GetTextWidget()->GetText(), kLong);
    // SetText must leave no trace of the short text's fixed height, or this would differ from the
    // panel built long.
    EXPECT_EQ(panel->GetHeightForWidth(464), longHeight);
    EXPECT_EQ(panel->GetTextWidget()->GetActualHeight(), builtLong->GetTextWidget()->GetActualHeight());
    // And back: a shorter text gives the room back.
    panel->SetText(kShort);
    host.Pump();
    EXPECT_EQ(panel->GetHeightForWidth(464), shortHeight);
}

}  // namespace
