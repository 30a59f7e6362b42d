/*
 * Measures text with GDI+ and builds the widgets that take their size from it: a label, a button
 * on top of it, and a row of an icon and a message. A label measures when its size is first asked
 * for and keeps the result, with -1 standing for not measured; changes of text, font or width drop
 * what they make stale before they pass to the base class. The validation label measures its
 * message before any child exists, because the icon's margins depend on the text height.
 */
#include "widgets/labels.h"

#include <memory>

#include "widgets/dpi_scaler.h"
#include "widgets/image_cache.h"

namespace {

// A layout box measured on a memory DC compatible with the screen.
Gdiplus::RectF Measure(Gdiplus::Font* font, const std::wstring& text, const Gdiplus::RectF& layout,
                       const Gdiplus::StringFormat* format)
{
    Gdiplus::RectF box;
    HDC dc = ::CreateCompatibleDC(nullptr);
    {
        // The inner block ends the Graphics before DeleteDC, as it must not outlive the DC it was
        // made from.
        Gdiplus::Graphics graphics(dc);
        graphics.MeasureString(text.c_str(), -1, font, layout, format, &box);
    }
    ::DeleteDC(dc);
    return box;
}

// size x cell descent / em height of the font's family and style, in the
// font's own unit; 0 without a font.
float Descent(Gdiplus::Font* font)
{
    if (font == nullptr)
        return 0.0f;
    Gdiplus::FontFamily family;
    if (font->GetFamily(&family) != Gdiplus::Ok)
        return 0.0f;
    const INT style = font->GetStyle();
    const UINT16 em = family.GetEmHeight(style);
    // Keeps the division below from running on zero. With a size of 12, a cell descent of 512 and
    // an em height of 2048 the result is 3.
    if (em == 0)
        return 0.0f;
    return font->GetSize() * static_cast<float>(family.GetCellDescent(style)) / static_cast<float>(em);
}

}  // namespace

// An empty layout rectangle sets no limit, so the text is not wrapped. Adding 1 before the cut to
// an integer keeps the result from falling short: 40.2 gives 41, and so does 40.0.
int WTLWidgets::MeasureTextWidth(Gdiplus::Font* font, const std::wstring& text)
{
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentNear);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    const Gdiplus::RectF box = Measure(font, text, Gdiplus::RectF(0, 0, 0, 0), &format);
    return static_cast<int>(box.Width + 1.0f);
}

int WTLWidgets::MeasureTextHeight(Gdiplus::Font* font, const std::wstring& text, int width)
{
    std::unique_ptr<Gdiplus::StringFormat> format;
    // GenericTypographic returns a format shared by the whole process, so a clone is taken that
    // the unique_ptr may delete.
    if (const Gdiplus::StringFormat* generic = Gdiplus::StringFormat::GenericTypographic(); generic != nullptr)
        format.reset(generic->Clone());
    const Gdiplus::RectF box = Measure(font, text, Gdiplus::RectF(0, 0, static_cast<float>(width), 0), format.get());
    // A descent of 3 and a box 30.5 high give 34.
    return static_cast<int>(Descent(font) + box.Height + 1.0f);
}

// --- label ---

WTLWidgets::Label::Label(Object* parent, const std::wstring& text) : Object(parent, 0)
{
    AppendClassName(L"Label");
    SetText(text);
    Show();
}

void WTLWidgets::Label::SetText(const std::wstring& text)
{
    preferredWidth_ = -1;
    preferredHeight_ = -1;
    Object::SetText(text);
}

int WTLWidgets::Label::GetWidth()
{
    // A fixed width is returned as it is, without padding added.
    if (GetFixedWidth() != -1)
        return GetFixedWidth();
    if (preferredWidth_ == -1)
        preferredWidth_ = MeasureTextWidth(GetFont(), GetText()) + GetPaddingLeft() + GetPaddingRight();
    return preferredWidth_;
}

int WTLWidgets::Label::GetHeightForWidth(int width)
{
    if (GetFixedHeight() != -1)
        return GetFixedHeight();
    // The padding comes off the width before the text is wrapped: 100 with 5 on either side leaves
    // 90. The top and bottom padding is then added to the height.
    if (preferredHeight_ == -1)
        preferredHeight_ = MeasureTextHeight(GetFont(), GetText(), width - GetPaddingLeft() - GetPaddingRight()) +
                           GetPaddingTop() + GetPaddingBottom();
    return preferredHeight_;
}

void WTLWidgets::Label::SetWidth(int width)
{
    // The kept height was wrapped to the old width. The preferred width comes from unwrapped text
    // and stays valid.
    preferredHeight_ = -1;
    Object::SetWidth(width);
}

void WTLWidgets::Label::RecreateFont()
{
    preferredWidth_ = -1;
    preferredHeight_ = -1;
    Object::RecreateFont();
}

// --- button ---

WTLWidgets::Button::Button(Object* parent, const std::wstring& text, int id) : Label(parent, text)
{
    AppendClassName(L"Button");
    SetId(id);
    SetFocusMode(kFocusTabStop);
    SetLineAlign(Gdiplus::StringAlignmentCenter);
    SetTextAlign(Gdiplus::StringAlignmentCenter);
    SetClickMode(kClickOnRelease);
}

// --- validation label ---

WTLWidgets::ValidationLabel::ValidationLabel(Object* parent, const std::wstring& text, Gdiplus::ARGB textColor,
                                             const std::wstring& fontFamily, float fontSize, int gap,
                                             UINT firstIconId, UINT secondIconId)
    : ObjectHorizontalPacker(parent)
{
    AppendClassName(L"ValidationLabel");
    WTLUtils::ImageCache& images = WTLUtils::ImageCache::Instance();
    // Both images are kept for SelectIcon, which swaps them later.
    first_ = images.GetPng(firstIconId);
    second_ = images.GetPng(secondIconId);

    // A missing first image gives an icon of no size.
    const WTLUtils::DpiScaler& scaler = WTLUtils::DpiScaler::Instance();
    const int iconWidth = first_ != nullptr ? scaler.ScaleX(static_cast<int>(first_->GetWidth())) : 0;
    const int iconHeight = first_ != nullptr ? scaler.ScaleY(static_cast<int>(first_->GetHeight())) : 0;

    // Read once, so the parent needs its width before this object is built. A parent of 300, an
    // icon of 16 and a gap of 8 leave 276 for the text.
    const int available = (parent != nullptr ? parent->GetCurrentWidth() : 0) - iconWidth - gap;
    int textHeight = 0;
    {
        // A temporary font with the family and size the message gets below, so that the height
        // matches.
        Gdiplus::Font font(fontFamily.c_str(), fontSize, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
        textHeight = MeasureTextHeight(font.GetLastStatus() == Gdiplus::Ok ? &font : nullptr, text, available);
    }

    auto* column = new ObjectHorizontalPacker(this);
    // Centres the icon beside taller text: a text of 50 and an icon of 16 give margins of 17.
    // Shorter text gives 0.
    const int margin = textHeight > iconHeight ? (textHeight - iconHeight) / 2 : 0;
    column->SetPadding(0, 0, margin, margin);
    column->Show();

    icon_ = new Object(column);
    // The second image shows until SelectIcon(true), in a box sized after the first.
    icon_->SetImage(kImageStateNormal, second_);
    icon_->SetFixedSize(iconWidth, iconHeight);
    icon_->Show();

    AddSpacer(gap, 0, 0);

    message_ = new Label(this, text);
    message_->SetTextAlign(Gdiplus::StringAlignmentNear);
    message_->SetTextColor(textColor);
    message_->SetFontFamily(fontFamily);
    message_->SetFontSize(fontSize);
    // The fixed width is what GetWidth reports; SetWidth also hands it to the base class and drops
    // the kept height.
    message_->SetFixedWidth(available);
    message_->SetWidth(available);
    message_->Show();

    Show();
}

void WTLWidgets::ValidationLabel::SelectIcon(bool first)
{
    // Just the image changes; the icon keeps its fixed size, so the text does not move.
    icon_->SetImage(kImageStateNormal, first ? first_ : second_);
    Invalidate();
}
