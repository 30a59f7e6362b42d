/*
 * Implements two push buttons that differ in how they are drawn. One is a horizontal packer made
 * of an icon, a gap and a text object; these children choose their own picture and colour, so a
 * change of enabled, hover or focus state has to be repeated on them. The other is a single object
 * that paints its own shape, square or rounded, with or without an outline, and then lets the base
 * class draw over it. Both pick their background colour from the current state at paint time and
 * take their width from the measured text.
 */
#include "widgets/buttons.h"

#include <algorithm>

#include "widgets/dpi_scaler.h"
#include "widgets/image_cache.h"
#include "widgets/image_widgets.h"
#include "widgets/labels.h"

namespace {

// Floor of a / 2 (towards minus infinity, for an icon taller than the button).
int HalfDown(int value)
{
    // Integer division truncates towards zero, so -3 / 2 would give -1; the second branch gives
    // -((3 + 1) / 2) = -2. An even value is not shifted: -4 gives -(5 / 2) = -2.
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

// The rectangle (x, y, w, h) with corners of radius r as one closed figure.
void AddRoundedRectangle(Gdiplus::GraphicsPath& path, int x, int y, int w, int h, int r)
{
    // AddArc takes the box around the whole ellipse, so its side is the diameter, not the radius.
    // The straight edges stop a full d before the far corner, and GDI+ joins the rest to the arc
    // with a straight segment: for x = 0, w = 100, r = 4 the top line runs from 4 to 92 and the
    // arc begins at 96.
    const int d = 2 * r;
    path.AddLine(x + r, y, x + w - d, y);
    path.AddArc(x + w - d, y, d, d, 270.0f, 90.0f);
    path.AddLine(x + w, y + r, x + w, y + h - d);
    path.AddArc(x + w - d, y + h - d, d, d, 0.0f, 90.0f);
    path.AddLine(x + w - d, y + h, x + r, y + h);
    path.AddArc(x, y + h - d, d, d, 90.0f, 90.0f);
    path.AddLine(x, y + h - d, x, y + r);
    path.AddArc(x, y, d, d, 180.0f, 90.0f);
    // The last arc ends where the first line began; closing the figure gives a pen a proper join
    // there instead of two line ends.
    path.CloseFigure();
}

}  // namespace

// --- button with icon ---

WTLWidgets::ButtonWithIcon::ButtonWithIcon(Object* parent, int height, const StateColors& backgroundColors,
                                           const StateColors& textColors, UINT iconId, UINT disabledIconId, int id,
                                           const std::wstring& text, float fontSize, const std::wstring& fontFamily,
                                           int leftPadding, int gap, int rightPadding)
    : ObjectHorizontalPacker(parent), background_(backgroundColors), textColors_(textColors)
{
    AppendClassName(L"ButtonWithIcon");
    SetClickMode(kClickOnRelease);
    SetFocusMode(kFocusTabStop);
    SetFontFamily(fontFamily);
    SetFontSize(fontSize);
    // The width below is measured with GetFont(), so the family and size must be in effect before
    // that.
    RecreateFont();
    SetPadding(leftPadding, rightPadding, 0, 0);

    // The icon column centres the icon vertically.
    auto* column = new ObjectHorizontalPacker(this);
    icon_ = AddImageFromResource(column, iconId);
    icon_->SetImage(kImageStateDisabled, WTLUtils::ImageCache::Instance().GetPng(disabledIconId));
    icon_->SetClickMode(kClickOnRelease);
    // A negative height counts as zero, so that it cannot enlarge the margin.
    const int iconHeight = std::max(0, icon_->GetFixedHeight());
    // The same margin goes above and below: height 32 and icon 19 give 6 each, and the odd pixel
    // is left over. An icon taller than the button gets a negative margin and sticks out on both
    // sides: height 16 gives -2.
    const int margin = HalfDown(height - iconHeight);
    column->SetPadding(0, 0, margin, margin);
    column->Show();
    icon_->Show();

    const int iconWidth = std::max(0, icon_->GetFixedWidth());
    // With paddings of 10, a text 60 wide, an icon of 16 and a gap of 8 the button is 10 + 60 + 16
    // + 8 + 10 = 104 wide.
    const int width = leftPadding + MeasureTextWidth(GetFont(), text) + iconWidth + gap + rightPadding;
    SetFixedWidth(width);
    SetWidth(width);
    SetFixedHeight(height);
    SetHeight(height);
    SetId(id);
    SetClickMode(kClickOnRelease);

    // Added between the column and the text, because the packer places its children in the order
    // they are added.
    AddSpacer(gap, 0, 0);

    // The text is drawn in the font its width was measured in.
    text_ = new Object(this);
    text_->SetExpand(kExpandHeight);
    text_->SetFontFamily(fontFamily);
    text_->SetFontSize(fontSize);
    text_->RecreateFont();
    text_->SetText(text);
    text_->SetTextColor(textColors.normal);
    text_->SetHoverTextColor(textColors.hover);
    text_->SetPressedTextColor(textColors.pressed);
    text_->SetDisabledTextColor(textColors.disabled);
    text_->Show();

    Show();
}

// The icon and the text select their look from their own flags, so disabling the packer alone
// would leave them drawn as enabled.
void WTLWidgets::ButtonWithIcon::SetEnabled(bool enabled)
{
    icon_->SetEnabled(enabled);
    text_->SetEnabled(enabled);
    ObjectHorizontalPacker::SetEnabled(enabled);
}

void WTLWidgets::ButtonWithIcon::SetHovered(bool hovered)
{
    icon_->SetHovered(hovered);
    text_->SetHovered(hovered);
    ObjectHorizontalPacker::SetHovered(hovered);
}

void WTLWidgets::ButtonWithIcon::Paint(Gdiplus::Graphics& graphics)
{
    // A hidden button leaves its rectangle alone, background included.
    if (!IsVisibleInTree())
        return;
    // The background goes down before the packer paints its children, otherwise it would cover
    // them.
    Gdiplus::SolidBrush brush{Gdiplus::Color(SelectStateColor(*this, background_))};
    graphics.FillRectangle(&brush, GetX(), GetY(), GetCurrentWidth(), GetActualHeight());
    ObjectHorizontalPacker::Paint(graphics);
}

void WTLWidgets::ButtonWithIcon::OnMouseMove(int x, int y, UINT keys)
{
    Invalidate();
    ObjectHorizontalPacker::OnMouseMove(x, y, keys);
    // Read after the base handler has run, so that the children copy the hover state it settled
    // on.
    icon_->SetHovered(IsHovered());
    text_->SetHovered(IsHovered());
}

void WTLWidgets::ButtonWithIcon::OnMouseLeave()
{
    Invalidate();
    ObjectHorizontalPacker::OnMouseLeave();
    icon_->SetHovered(IsHovered());
    text_->SetHovered(IsHovered());
}

void WTLWidgets::ButtonWithIcon::OnFocusIn()
{
    // Pairs with OnFocusOut: a child's focus flag set here is cleared there, so both lists of
    // children must stay the same.
    icon_->SetFocused(true);
    text_->SetFocused(true);
    ObjectHorizontalPacker::OnFocusIn();
}

void WTLWidgets::ButtonWithIcon::OnFocusOut()
{
    icon_->SetFocused(false);
    text_->SetFocused(false);
    ObjectHorizontalPacker::OnFocusOut();
}

// Replaces the text only. The width fixed by the constructor stays, unlike in
// ColorButton::SetText, which measures again.
void WTLWidgets::ButtonWithIcon::SetButtonText(const std::wstring& text)
{
    text_->SetText(text);
}

// --- colour button ---

WTLWidgets::ColorButton::ColorButton(Object* parent, const std::wstring& text, int id, int minimumWidth,
                                     int maximumWidth, int height, int textPadding, float fontSize,
                                     const std::wstring& fontFamily, const StateColors& fillColors,
                                     const StateColors& borderColors, const StateColors& textColors, int borderWidth,
                                     bool borderless, int cornerRadius)
    : Object(parent, 0),
      minimumWidth_(minimumWidth),
      maximumWidth_(maximumWidth),
      textPadding_(textPadding),
      borderWidth_(WTLUtils::DpiScaler::Instance().ScaleY(borderWidth)),
      borderless_(borderless),
      cornerRadius_(WTLUtils::DpiScaler::Instance().ScaleY(cornerRadius)),
      fillColors_(fillColors),
      borderColors_(borderColors)
{
    // Spelled so: pages and tests find colour buttons by this path.
    AppendClassName(L"ColorButtton");
    SetId(id);
    SetClickMode(kClickOnRelease);
    SetFocusMode(kFocusTabStop);
    SetFixedHeight(height);
    SetHeight(height);
    SetFontFamily(fontFamily);
    SetFontSize(fontSize);
    SetTextColor(textColors.normal);
    SetHoverTextColor(textColors.hover);
    SetPressedTextColor(textColors.pressed);
    SetDisabledTextColor(textColors.disabled);
    SetLineAlign(Gdiplus::StringAlignmentCenter);
    SetTextAlign(Gdiplus::StringAlignmentCenter);
    // Last of the set-up steps that matter for size: this SetText measures the text, so the font
    // has to be chosen first.
    SetText(text);
    Show();
}

// The wanted width is the text plus border and padding on both sides, then clamped: text 50,
// border 1 and padding 12 give 76, which a minimum of 80 raises to 80. The maximum is applied last
// and wins if the two limits conflict. The border width is already scaled for the display; padding
// and limits are used as passed in.
void WTLWidgets::ColorButton::SetText(const std::wstring& text)
{
    Object::SetText(text);
    const int wanted = MeasureTextWidth(GetFont(), text) + 2 * (borderWidth_ + textPadding_);
    const int width = std::min(std::max(wanted, minimumWidth_), maximumWidth_);
    SetFixedWidth(width);
    SetWidth(width);
}

void WTLWidgets::ColorButton::Paint(Gdiplus::Graphics& graphics)
{
    // The flag governs only the shape; the base class paints in either case, and after the shape
    // so that its output lies on top.
    if (IsVisibleFlag()) {
        const Gdiplus::SmoothingMode smoothing = graphics.GetSmoothingMode();
        graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        const int f = borderWidth_;
        const int x = GetX();
        const int y = GetY();
        const int w = GetCurrentWidth();
        const int h = GetActualHeight();
        const int r = cornerRadius_;
        const Gdiplus::Rect outer(x, y, w, h);
        // A GDI+ pen is centred on its path, so the outline is inset by half its width to stay
        // within the widget: with w = 100 and f = 2 the path spans 1 to 99 and the stroke 0 to
        // 100.
        const Gdiplus::Rect inner(x + f / 2, y + f / 2, w - f, h - f);
        Gdiplus::SolidBrush fill{Gdiplus::Color(SelectStateColor(*this, fillColors_))};
        const auto shape = [r](Gdiplus::GraphicsPath& path, const Gdiplus::Rect& rect) {
            AddRoundedRectangle(path, rect.X, rect.Y, rect.Width, rect.Height, r);
        };
        const Gdiplus::Rect& filled = borderless_ ? inner : outer;
        // A zero radius would ask for arcs of no size, so square corners use the plain rectangle
        // calls.
        if (r == 0) {
            graphics.FillRectangle(&fill, filled);
        } else {
            Gdiplus::GraphicsPath path;
            shape(path, filled);
            graphics.FillPath(&fill, &path);
        }
        if (!borderless_) {
            Gdiplus::Pen pen(Gdiplus::Color(SelectStateColor(*this, borderColors_)), static_cast<Gdiplus::REAL>(f));
            if (r == 0) {
                graphics.DrawRectangle(&pen, inner);
            } else {
                Gdiplus::GraphicsPath path;
                shape(path, inner);
                graphics.DrawPath(&pen, &path);
            }
        }
        // The graphics object belongs to the caller, so later drawing must find its smoothing mode
        // unchanged.
        graphics.SetSmoothingMode(smoothing);
    }
    Object::Paint(graphics);
}
