// Buttons that draw their own background: the button with an icon and a text
// on per-state colours, and the colour button (filled, optionally rounded
// and outlined, sized to its text).
#pragma once

#include <windows.h>

#include <gdiplus.h>

#include <string>

#include "widgets/object.h"
#include "widgets/packer.h"
#include "widgets/state_colors.h"

namespace WTLWidgets {

// An icon and a text on a background of the button's state colour. The
// button is as wide as its padding, icon, gap and text need when built, and
// keeps that width: a longer text set later runs past its right edge. A
// missing icon takes no room.
class ButtonWithIcon : public ObjectHorizontalPacker {
public:
    ButtonWithIcon(Object* parent, int height, const StateColors& backgroundColors, const StateColors& textColors,
                   UINT iconId, UINT disabledIconId, int id, const std::wstring& text, float fontSize,
                   const std::wstring& fontFamily, int leftPadding, int gap, int rightPadding);

    void SetEnabled(bool enabled) override;
    void SetHovered(bool hovered) override;
    void Paint(Gdiplus::Graphics& graphics) override;
    void OnMouseMove(int x, int y, UINT keys) override;
    void OnMouseLeave() override;
    void OnFocusIn() override;
    void OnFocusOut() override;

    // Sets the text widget's text; the button keeps its width.
    virtual void SetButtonText(const std::wstring& text);

    Object* GetIcon() const { return icon_; }
    Object* GetTextWidget() const { return text_; }

private:
    StateColors background_;
    StateColors textColors_;
    Object* icon_ = nullptr;
    Object* text_ = nullptr;
};

// A filled button sized to its text: text width + 2 x (border + padding),
// raised to the minimum and then lowered to the maximum width (the maximum
// wins). The border width and corner radius are design sizes, scaled
// vertically; the height is used as given.
class ColorButton : public Object {
public:
    ColorButton(Object* parent, const std::wstring& text, int id, int minimumWidth, int maximumWidth, int height,
                int textPadding, float fontSize, const std::wstring& fontFamily, const StateColors& fillColors,
                const StateColors& borderColors, const StateColors& textColors, int borderWidth, bool borderless,
                int cornerRadius);

    void Paint(Gdiplus::Graphics& graphics) override;
    void SetText(const std::wstring& text) override;

    int GetBorderWidth() const { return borderWidth_; }
    int GetCornerRadius() const { return cornerRadius_; }

private:
    int minimumWidth_;
    int maximumWidth_;
    int textPadding_;
    int borderWidth_;
    bool borderless_;
    int cornerRadius_;
    StateColors fillColors_;
    StateColors borderColors_;
};

}  // namespace WTLWidgets
