// Colours per widget state and the brightness test that picks a text colour
// for a background. Colours are 32-bit ARGB (alpha in the top byte).
#pragma once

#include <cstdint>

namespace WTLWidgets {

class Object;

struct StateColors {
    uint32_t normal = 0;
    uint32_t hover = 0;  // also while the widget has the keyboard focus
    uint32_t pressed = 0;
    uint32_t disabled = 0;

    constexpr StateColors(uint32_t normalColor, uint32_t hoverColor, uint32_t pressedColor, uint32_t disabledColor)
        : normal(normalColor), hover(hoverColor), pressed(pressedColor), disabled(disabledColor)
    {
    }
    // {normal, hover, normal, normal}
    static constexpr StateColors FromNormalAndHover(uint32_t normalColor, uint32_t hoverColor)
    {
        return StateColors(normalColor, hoverColor, normalColor, normalColor);
    }
    static constexpr StateColors FromOne(uint32_t color) { return StateColors(color, color, color, color); }
};

// The disabled colour when the widget's own IsEnabled is false; else the
// pressed one when it is pressed; else the hover one when it is hovered or
// focused; else the normal one.
uint32_t SelectStateColor(const Object& widget, const StateColors& colors);

// True when sqrt(0.299 R² + 0.587 G² + 0.114 B²) is below 179 (strictly);
// alpha plays no part.
bool IsDarkColor(uint32_t argb);

}  // namespace WTLWidgets
