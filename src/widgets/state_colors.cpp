/*
 * Picks a widget's colour from its state and tells dark colours from light ones by perceived
 * brightness.
 */
#include "widgets/state_colors.h"

#include <cmath>

#include "widgets/object.h"

namespace WTLWidgets {

uint32_t SelectStateColor(const Object& widget, const StateColors& colors)
{
    // The order is the priority: a disabled widget under the mouse still gets the disabled colour.
    if (!widget.IsEnabled())
        return colors.disabled;
    if (widget.IsPressed())
        return colors.pressed;
    if (widget.IsHovered() || widget.IsFocused())
        return colors.hover;
    return colors.normal;
}

bool IsDarkColor(uint32_t argb)
{
    const double r = (argb >> 16) & 0xFF;
    const double g = (argb >> 8) & 0xFF;
    const double b = argb & 0xFF;
    // The weights add up to 1, so a grey's brightness is its own channel value: 178 is dark, 180
    // is not.
    return std::sqrt(0.299 * r * r + 0.587 * g * g + 0.114 * b * b) < 179.0;
}

}  // namespace WTLWidgets
