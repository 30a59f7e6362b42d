/*
 * Builds a title corner inside a host window and checks which side buttons it makes, where they
 * land, what their clicks send, and how the logo row, welcome text and version label are stacked.
 * Each test publishes one colour table for all its cases; each case then makes a fresh host and
 * corner. The host is pumped after every change and before positions are read, because coordinates
 * exist only once the layout has run. Expected positions are written in terms of the style
 * constants, so they follow a change of those constants.
 */
#include "wizard/title_corner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "blocks_test_util.h"
#include "page_test_util.h"
#include "foundation/version.h"
#include "testsupport/widget_host.h"
#include "widgets/dpi_scaler.h"
#include "widgets/labels.h"
#include "wizard/branding.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using page_test::KindPreset;
using page_test::OfferedLanguages;
using WTLWidgets::Object;

// The suite's brand with a logo of that size in one colour, or none.
class LogoBranding : public VexaInstaller::NeutralBranding {
public:
    // GDI+ must already be running when a logo is asked for, since the bitmap and the drawing on
    // it are made here.
    LogoBranding(int width, int height)
    {
        // Only the width decides: 0 leaves logo_ empty, GetLogo() then returns null, and that is
        // how a case asks for no logo.
        if (width > 0) {
            logo_ = std::make_unique<Gdiplus::Bitmap>(width, height);
            Gdiplus::Graphics graphics(logo_.get());
            graphics.Clear(Gdiplus::Color(0xFFE0A020));
        }
    }
    // The bitmap stays owned by this object, so the pointer is good only as long as the branding
    // lives.
    Gdiplus::Image* GetLogo() const override { return logo_.get(); }

private:
    std::unique_ptr<Gdiplus::Bitmap> logo_;
};

// Three distinct values, so that a widget reading the wrong key shows up as a wrong colour.
const VexaInstaller::ColorTable kColors{
    {"MainBrandColor", 0xFF336699}, {"HoverMainBrandColor", 0xFF224477}, {"BrandFontColor", 0xFFFFEE00}};

// The text of the first label below `widget`, depth first.
std::wstring LabelText(Object* widget)
{
    for (Object* child : widget->GetChildren()) {
        // A label ends the search at its level even when its text is empty. The caller one level
        // up then sees an empty result and goes on with the next sibling.
        if (dynamic_cast<WTLWidgets::Label*>(child) != nullptr)
            return child->GetText();
        if (std::wstring text = LabelText(child); !text.empty())
            return text;
    }
    return L"";
}

// SendMessageW returns after the window has handled the message, so the press is fully dealt with
// before the release. Both use the same client point.
void Click(testsupport::WidgetHost& host, int x, int y)
{
    ::SendMessageW(host.Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    ::SendMessageW(host.Window(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    host.Pump();
}

TEST(TitleCorner, SideButtonsFollowTheOfferedLanguagesAndThePresetKind)
{
    // A null `languages` means that no OfferedLanguages object is made at all; the two flags say
    // which buttons must exist.
    struct Case {
        const char* name;
        const char* languages;
        int32_t kind;
        bool language;
        bool help;
    };
    // The language button needs at least two languages, but kind 3 drops both buttons even with
    // "en,de" on offer.
    const Case cases[] = {
        {"OneLanguage", "en", 2, false, true},
        {"TwoLanguages", "en,de", 2, true, true},
        {"NoArchive", nullptr, 2, false, true},
        {"KindThree", "en,de", 3, false, false},
    };
    blocks_test::PublishedColors brand(kColors);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the host, so the offered languages are destroyed after the host at the
        // end of the case.
        std::unique_ptr<OfferedLanguages> languages;
        if (c.languages != nullptr)
            languages = std::make_unique<OfferedLanguages>(c.languages);
        testsupport::WidgetHost host(Style::SidePanelWidth, Style::WizardHeight);
        auto* corner = new VexaInstaller::TitleCorner(&host, std::make_shared<KindPreset>(c.kind, L"Agent Setup"),
                                                      std::make_shared<LogoBranding>(0, 0),
                                                      Common::Version(15, 0, 35887, 4));
        host.Pump();
        Object* language = corner->GetLanguageButton();
        Object* help = corner->GetHelpButton();
        // These two stop the test on a mismatch, because the code below reads through `help`
        // wherever `language` exists.
        ASSERT_EQ(language != nullptr, c.language);
        ASSERT_EQ(help != nullptr, c.help);
        // Without side buttons nothing pushes the column's rest down.
        bool expanding = false;
        for (Object* child : corner->GetChildren())
            expanding = expanding || child->GetExpand() == WTLWidgets::kExpandHeight;
        EXPECT_EQ(expanding, c.help);

        if (help != nullptr) {
            EXPECT_EQ(LabelText(help), L"Open help");
            // At the bottom of the column, SmallGap in from its edges.
            EXPECT_EQ(help->GetX(), Style::SmallGap);
            EXPECT_EQ(help->GetCurrentWidth(), Style::SidePanelWidth - 2 * Style::SmallGap);
            // The bottom edge is compared rather than the top, which ties the button to the
            // panel's lower end whatever its height.
            EXPECT_EQ(help->GetY() + help->GetActualHeight(), Style::WizardHeight - Style::SmallGap);
            EXPECT_EQ(help->GetActualHeight(), Style::SideButtonHeight);
            EXPECT_EQ(help->GetBackgroundColor(), 0xFF336699u);
            EXPECT_EQ(help->GetHoverBackgroundColor(), 0xFF224477u);
            EXPECT_EQ(help->GetFocusMode(), static_cast<uint32_t>(WTLWidgets::kFocusTabStop));
        }
        if (language != nullptr) {
            EXPECT_EQ(LabelText(language), L"Setup language");
            // The two buttons touch: the language button's bottom edge is the help button's top
            // edge.
            EXPECT_EQ(language->GetY() + language->GetActualHeight(), help->GetY());
        }
        // A press and release on each button's text (not its picture)
        // sends its command up the tree.
        std::vector<int> expected;
        // Clicks go in this order, so the commands must arrive in it too: 139 then 177 with two
        // languages, 177 alone with one, and none for kind 3.
        for (Object* button : {language, help}) {
            if (button == nullptr)
                continue;
            expected.push_back(button == language ? 139 : 177);
            Click(host, button->GetX() + button->GetCurrentWidth() / 2, button->GetY() + button->GetActualHeight() / 2);
        }
        std::vector<int> sent;
        for (const auto& command : host.commands)
            sent.push_back(command.first);
        EXPECT_EQ(sent, expected);

        // Hiding the language button leaves help where it is; on a corner
        // without one, both calls change nothing.
        const int helpY = help != nullptr ? help->GetY() : -1;
        corner->HideLanguageButton();
        host.Pump();
        if (language != nullptr) {
            EXPECT_FALSE(language->IsVisibleFlag());
        }
        if (help != nullptr) {
            EXPECT_EQ(help->GetY(), helpY);
        }
        corner->ShowLanguageButton();
        host.Pump();
        if (language != nullptr) {
            EXPECT_TRUE(language->IsVisibleFlag());
            // Showing the button again must bring back the same stacking, not just the visible
            // flag.
            EXPECT_EQ(language->GetY() + language->GetActualHeight(), help->GetY());
        }
    }
}

TEST(TitleCorner, TheLogoRowComesFirstAndTheWelcomeTextFollowsIt)
{
    struct Case {
        const char* name;
        int logoWidth;  // 0: no logo
        int logoHeight;
        std::wstring title;
        std::wstring welcome;
    };
    // The title's trailing spaces are dropped but its leading ones stay: "  Setup  " gives three
    // spaces after the product name, one from the joining and two of its own. An empty title
    // leaves no space at the end.
    const Case cases[] = {
        {"NoLogo", 0, 0, L"Agent for Hyper-V Setup", L"Welcome to Quillora Agent for Hyper-V Setup"},
        {"Logo", 120, 40, L"Agent for Hyper-V Setup", L"Welcome to Quillora Agent for Hyper-V Setup"},
        {"OddLogoHeight", 64, 33, L"  Setup  ", L"Welcome to Quillora   Setup"},
        {"NoTitle", 0, 0, L"", L"Welcome to Quillora"},
    };
    blocks_test::PublishedColors brand(kColors);
    const auto& scaler = WTLUtils::DpiScaler::Instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OfferedLanguages languages("en");
        testsupport::WidgetHost host(Style::SidePanelWidth, Style::WizardHeight);
        auto branding = std::make_shared<LogoBranding>(c.logoWidth, c.logoHeight);
        auto* corner = new VexaInstaller::TitleCorner(&host, std::make_shared<KindPreset>(2, c.title), branding,
                                                      Common::Version(15, 0, 35887, 4));
        host.Pump();
        EXPECT_EQ(corner->GetBackgroundColor(), 0xFF336699u);
        EXPECT_EQ(corner->GetCurrentWidth(), Style::SidePanelWidth);

        Object* welcome = corner->GetWelcomeLabel();
        const std::wstring product = branding->GetProductName();
        // The expected welcome texts have this name written into them, so a different one would
        // make every later text check meaningless.
        ASSERT_EQ(product, L"Quillora");
        EXPECT_EQ(welcome->GetText(), c.welcome);
        EXPECT_EQ(welcome->GetFontSize(), 22.0f);
        EXPECT_EQ(welcome->GetFontFamily(), Style::HeadingFontFamily);
        EXPECT_EQ(welcome->GetStateTextColor(), 0xFFFFEE00u);
        EXPECT_EQ(welcome->GetPaddingLeft(), Style::PageMargin);
        EXPECT_EQ(welcome->GetPaddingRight(), Style::PageMargin);

        Object* row = corner->GetLogoRow();
        // With no logo the welcome text starts at the top and brings its own margin; below a logo
        // row that top padding is 0.
        if (c.logoWidth == 0) {
            EXPECT_EQ(row, nullptr);
            EXPECT_EQ(welcome->GetY(), 0);
            EXPECT_EQ(welcome->GetPaddingTop(), Style::PageMargin);
        } else {
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->GetY(), 0);
            EXPECT_EQ(row->GetActualHeight(), Style::BarHeight);
            ASSERT_EQ(row->GetChildren().size(), 1u);
            Object* image = row->GetChildren().front();
            // Drawn at its DPI-scaled size, centred in the row's height.
            const int width = scaler.ScaleX(c.logoWidth);
            const int height = scaler.ScaleY(c.logoHeight);
            EXPECT_EQ(image->GetCurrentWidth(), width);
            EXPECT_EQ(image->GetFixedHeight(), height);
            EXPECT_EQ(image->GetX(), Style::PageMargin);
            // Integer division drops half a pixel when the difference is odd, so the spare pixel
            // ends up below the picture.
            EXPECT_EQ(image->GetY(), (Style::BarHeight - height) / 2);
            // The right padding is what the panel's width leaves after MediumGap and the scaled
            // picture; unscaled, a logo 120 wide gives SidePanelWidth - MediumGap - 120.
            EXPECT_EQ(row->GetPaddingRight(), Style::SidePanelWidth - Style::MediumGap - width);
            EXPECT_EQ(welcome->GetY(), Style::BarHeight);
            EXPECT_EQ(welcome->GetPaddingTop(), 0);
        }

        // The version's first three numbers, MediumGap under the welcome.
        Object* version = corner->GetVersionLabel();
        // Version(15, 0, 35887, 4) loses its fourth number here.
        EXPECT_EQ(version->GetText(), L"15.0.35887");
        EXPECT_EQ(version->GetFontSize(), 9.0f);
        EXPECT_EQ(version->GetFontFamily(), Style::TextFontFamily);
        EXPECT_EQ(version->GetY(), welcome->GetY() + welcome->GetActualHeight() + Style::MediumGap);
        // Reloading must rebuild both texts from their sources and end with the same strings, not
        // add to what is already shown.
        corner->ReloadTexts();
        EXPECT_EQ(version->GetText(), L"15.0.35887");
        EXPECT_EQ(welcome->GetText(), c.welcome);
    }
}

}  // namespace
