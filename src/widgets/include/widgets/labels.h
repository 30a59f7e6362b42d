// Texts that measure themselves: the two text measurements every widget that
// sizes itself to text uses, the wrapping label, the plain button made of a
// label, and the validation label (a status icon beside a wrapped message).
#pragma once

#include <windows.h>

#include <gdiplus.h>

#include <string>

#include "widgets/object.h"
#include "widgets/packer.h"

namespace WTLWidgets {

// The width of `text` on one line, plus 1, truncated to whole pixels.
// Measured on a memory DC compatible with the screen; no font measures
// without one.
int MeasureTextWidth(Gdiplus::Font* font, const std::wstring& text);
// The height of `text` wrapped at `width`, plus the font's descent, plus 1,
// truncated. The descent is taken in the font's own unit (points for the
// widgets' fonts), not in pixels: pages are laid out on these heights.
int MeasureTextHeight(Gdiplus::Font* font, const std::wstring& text, int width);

// A text that wraps at the width its packer gives it. Its preferred width
// and height are cached until its text, font or width changes; the height
// cache is not tied to the width asked for (a second question with another
// width gets the first answer). Sizes are answered even while hidden.
class Label : public Object {
public:
    // Shown.
    Label(Object* parent, const std::wstring& text);

    // Drops both caches, even for the same text.
    void SetText(const std::wstring& text) override;
    int GetWidth() override;
    int GetHeightForWidth(int width) override;
    // Drops the height cache.
    void SetWidth(int width) override;
    // Drops both caches.
    void RecreateFont() override;

private:
    int preferredWidth_ = -1;
    int preferredHeight_ = -1;
};

// A focusable label centred both ways that sends `id` when clicked
// (released); it draws no background or border of its own.
class Button : public Label {
public:
    Button(Object* parent, const std::wstring& text, int id);
};

// A status icon beside a message wrapped at the width its parent has when it
// is built. A missing image gives an icon of no size.
class ValidationLabel : public ObjectHorizontalPacker {
public:
    ValidationLabel(Object* parent, const std::wstring& text, Gdiplus::ARGB textColor, const std::wstring& fontFamily,
                    float fontSize, int gap, UINT firstIconId, UINT secondIconId);

    // The first image when true, the second when false.
    void SelectIcon(bool first);

    Object* GetIcon() const { return icon_; }
    Label* GetMessageLabel() const { return message_; }

private:
    Gdiplus::Image* first_ = nullptr;
    Gdiplus::Image* second_ = nullptr;
    Object* icon_ = nullptr;
    Label* message_ = nullptr;
};

}  // namespace WTLWidgets
