/*
 * Builds the coloured side column of the wizard: an optional logo row, the welcome line, the
 * version, and at the bottom the language and help buttons. The constructor creates everything
 * from top to bottom, so the order of its statements is the order on screen. Which parts exist
 * depends on the branding, the preset and the number of languages, and the members kept for
 * optional parts are tested before use. Afterwards only the texts and the language button's
 * visibility change.
 */
#include "wizard/title_corner.h"

#include <string>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "logic/branding.h"
#include "logic/preset.h"
#include "widgets/image_widgets.h"
#include "widgets/labels.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"
#include "xml/resource_file.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

constexpr float kWelcomePoints = 22.0f;
constexpr float kVersionPoints = 9.0f;
constexpr float kSideButtonPoints = 10.0f;
// Three numbers of the version: a format, not a text of any language.
constexpr wchar_t kVersionPattern[] = L"{0}.{1}.{2}";

// A label across the whole column in the brand's font colour; shown.
WTLWidgets::Label* ColumnLabel(Object* parent, const std::wstring& text, const wchar_t* family, float points,
                               int top)
{
    auto* label = new WTLWidgets::Label(parent, text);
    // Padding goes left, right, top, bottom. Only the top varies between callers, as it depends on
    // what stands above the label.
    label->SetPadding(Style::PageMargin, Style::PageMargin, top, 0);
    label->SetWidth(Style::SidePanelWidth);
    label->SetFixedWidth(Style::SidePanelWidth);
    label->SetFontFamily(family);
    label->SetFontSize(points);
    label->SetTextAlign(Gdiplus::StringAlignmentNear);
    label->SetTextColor(VexaInstaller::GetBrandColor("BrandFontColor"));
    label->Show();
    return label;
}

// A tab stop in the brand colour that sends `id` when released over it: the
// picture recoloured to the brand's font colour, a gap and the text.
Object* SideButton(Object* parent, UINT picture, int id, const std::wstring& text)
{
    auto* button = new WTLWidgets::ObjectHorizontalPacker(parent);
    button->SetPadding(Style::MediumGap, Style::MediumGap, 0, 0);
    // Leaves out the small gap that the enclosing button column pads on its left and right, so the
    // button fills exactly what remains of the panel.
    button->SetWidth(Style::SidePanelWidth - 2 * Style::SmallGap);
    button->SetFixedWidth(Style::SidePanelWidth - 2 * Style::SmallGap);
    button->SetHeight(Style::SideButtonHeight);
    button->SetFixedHeight(Style::SideButtonHeight);
    button->SetBackgroundColor(VexaInstaller::GetBrandColor("MainBrandColor"));
    button->SetHoverBackgroundColor(VexaInstaller::GetBrandColor("HoverMainBrandColor"));
    button->SetClickMode(WTLWidgets::kClickOnRelease);
    button->SetId(id);
    button->SetFocusMode(WTLWidgets::kFocusTabStop);

    auto* holder = new WTLWidgets::ObjectHorizontalPacker(button);
    Object* image = WTLWidgets::AddImageFromResource(holder, picture);
    // The picture's white is swapped for the brand's font colour, so that picture and text match
    // on the brand background.
    WTLWidgets::RecolorImage(image, Style::White, VexaInstaller::GetBrandColor("BrandFontColor"));
    // Centres the picture vertically by equal padding above and below: a button 40 high with a
    // picture 24 high gets 8 on each side.
    const int margin = (Style::SideButtonHeight - image->GetHeightForWidth(image->GetWidth())) / 2;
    holder->SetPadding(0, 0, margin, margin);
    holder->Show();

    button->AddSpacer(Style::SmallGap, 0, 0);

    auto* label = new WTLWidgets::Label(button, text);
    label->SetTextColor(VexaInstaller::GetBrandColor("BrandFontColor"));
    label->SetFontFamily(Style::TextFontFamily);
    label->SetFontSize(kSideButtonPoints);
    label->SetTextAlign(Gdiplus::StringAlignmentNear);
    label->Show();

    button->Show();
    return button;
}

}  // namespace

VexaInstaller::TitleCorner::TitleCorner(Object* parent, const std::shared_ptr<Preset>& preset,
                                        const std::shared_ptr<Branding>& branding, const Common::Version& version)
    : ObjectVerticalPacker(parent), version_(version)
{
    SetExpand(WTLWidgets::kExpandHeight);
    SetBackgroundColor(GetBrandColor("MainBrandColor"));
    SetWidth(Style::SidePanelWidth);
    SetFixedWidth(Style::SidePanelWidth);

    // An override is drawn at its own size, a logo scaled for the screen.
    Gdiplus::Image* override = branding != nullptr ? branding->GetLogoOverride() : nullptr;
    // The logo is asked for only when there is no override, so at most one of the two pointers is
    // set. Without branding both are null and the row is left out.
    Gdiplus::Image* logo = override == nullptr && branding != nullptr ? branding->GetLogo() : nullptr;
    if (override != nullptr || logo != nullptr) {
        auto* row = new WTLWidgets::ObjectHorizontalPacker(this);
        row->SetWidth(Style::SidePanelWidth);
        row->SetFixedWidth(Style::SidePanelWidth);
        row->SetHeight(Style::BarHeight);
        row->SetFixedHeight(Style::BarHeight);
        Object* image = override != nullptr ? WTLWidgets::AddIcon(row, override) : WTLWidgets::AddImage(row, logo);
        // The height is taken for the width the image really got, so the vertical centring in the
        // bar holds for a scaled logo as well as for an override.
        const int imageHeight = image->GetHeightForWidth(image->GetWidth());
        const int vertical = (Style::BarHeight - imageHeight) / 2;
        row->SetPadding(Style::PageMargin, Style::SidePanelWidth - Style::MediumGap - image->GetWidth(), vertical,
                        vertical);
        row->Show();
        // Set only when there is a picture; the welcome label below reads it to choose its top
        // padding, so the row has to be built first.
        logoRow_ = row;
    }

    // A missing branding or preset yields an empty string, so the welcome pattern still gets both
    // its arguments. The trim then removes blanks that an empty value can leave at either end of
    // the line.
    const std::wstring product = branding != nullptr ? branding->GetProductName() : std::wstring();
    const std::wstring title = preset != nullptr ? preset->GetTitle() : std::wstring();
    welcome_ = ColumnLabel(
        this, Common::TrimCopyWideInstSupp(InstSupp::Format(Common::GetMessageText(Msg::kWizardWelcome), product, title)),
        Style::HeadingFontFamily, kWelcomePoints, logoRow_ != nullptr ? 0 : Style::PageMargin);

    AddSpacer(0, Style::MediumGap, 0);

    versionLabel_ = ColumnLabel(this, VersionText(), Style::TextFontFamily, kVersionPoints, 0);

    // No preset counts as a product with side buttons. For the one excluded kind the spacer and
    // both buttons are skipped, and the column ends with the version.
    if (preset == nullptr || preset->GetProductType() != kNoSideButtonsKind) {
        // Pushes the side buttons to the bottom of the column.
        AddSpacer(1, 1, WTLWidgets::kExpandHeight);
        auto* buttons = new WTLWidgets::ObjectVerticalPacker(this);
        buttons->SetPadding(Style::SmallGap, Style::SmallGap, Style::SmallGap, Style::SmallGap);
        buttons->Show();
        // With a single language there is nothing to choose, so only the help button is made.
        if (Common::GetAvailableLanguages().size() > 1)
            languageButton_ = SideButton(buttons, kLanguagePicture, kLanguageCommand,
                                         Common::GetMessageText(Msg::kWizardSetupLanguage));
        helpButton_ = SideButton(buttons, kHelpPicture, kHelpCommand, Common::GetMessageText(Msg::kWizardOpenHelp));
    }
    Show();
}

std::wstring VexaInstaller::TitleCorner::VersionText() const
{
    // Takes three parts of the version and drops any other: major 4, minor 2 and build 1307 give
    // "4.2.1307".
    return InstSupp::Format(kVersionPattern, std::to_wstring(version_.GetMajor()),
                            std::to_wstring(version_.GetMinor()), std::to_wstring(version_.GetBuild()));
}

void VexaInstaller::TitleCorner::ReloadTexts()
{
    // The base class reloads first; the version is not a catalogue text, so it is then built again
    // from version_.
    ObjectVerticalPacker::ReloadTexts();
    versionLabel_->SetText(VersionText());
    InvalidateLayout();
}

void VexaInstaller::TitleCorner::ShowLanguageButton()
{
    // The button is absent when there is one language or the product has no side buttons; the call
    // then leaves the layout alone.
    if (languageButton_ != nullptr) {
        languageButton_->Show();
        OnLayoutChanged();
    }
}

void VexaInstaller::TitleCorner::HideLanguageButton()
{
    // Hiding keeps the object, so ShowLanguageButton can bring it back. The layout is told because
    // the visible content of the column has changed.
    if (languageButton_ != nullptr) {
        languageButton_->Hide();
        OnLayoutChanged();
    }
}
