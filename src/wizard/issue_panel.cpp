/*
 * Lays out a picture beside a wrapped text within a fixed total width. The constructor builds the
 * picture first, because the text gets only the width the picture leaves over. That width is
 * stored, and TextHeight wraps at it both during construction and when SetText replaces the text,
 * so the panel's height follows its content.
 */
#include "wizard/issue_panel.h"

#include "widgets/image_widgets.h"
#include "widgets/labels.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;

constexpr float kTextPoints = 10.0f;
// The picture sits this much lower than the text's top (device pixels).
constexpr int kPictureLowering = 3;

}  // namespace

VexaInstaller::IssuePanel::IssuePanel(WTLWidgets::Object* parent, const std::wstring& text, bool warning,
                                      float /*fontSize*/, int width)
    : ObjectHorizontalPacker(parent)
{
    SetExpand(WTLWidgets::kExpandHeight);
    SetPadding(0, 0, Style::SmallGap, Style::SmallGap);
    SetWidth(width);
    SetFixedWidth(width);

    auto* column = new WTLWidgets::ObjectVerticalPacker(this);
    column->SetPadding(Style::IssuePanelPadding, Style::IssuePanelPadding, kPictureLowering, 0);
    column->Show();
    picture_ = WTLWidgets::AddImageFromResource(column, warning ? kWarningPicture : kInformationPicture);
    auto* below = new WTLWidgets::Object(column);
    below->SetExpand(WTLWidgets::kExpandWidth);
    below->Show();

    // Must be set before the first TextHeight call, which reads it, and after the picture exists,
    // whose width it subtracts.
    textWidth_ = width - 2 * Style::IssuePanelPadding - Style::MediumGap - picture_->GetCurrentWidth();
    const int height = TextHeight(text);
    text_ = CreateStaticText(this, textWidth_, height);
    text_->SetFixedHeight(height);
    text_->SetText(text);
    text_->Show();
}

int VexaInstaller::IssuePanel::TextHeight(const std::wstring& text) const
{
    Gdiplus::Font font(Style::HeadingFontFamily, kTextPoints, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    // A font that GDI+ failed to create is passed as null, never as a broken object.
    return WTLWidgets::MeasureTextHeight(font.GetLastStatus() == Gdiplus::Ok ? &font : nullptr, text, textWidth_);
}

void VexaInstaller::IssuePanel::SetText(const std::wstring& text)
{
    const int height = TextHeight(text);
    // The constructor fixed the height for the old text, so both heights are replaced before the
    // new layout.
    text_->SetHeight(height);
    text_->SetFixedHeight(height);
    text_->SetText(text);
    InvalidateLayout();
    OnLayoutChanged();
}
