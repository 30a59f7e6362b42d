// Colours per state and the brightness test.
#include "widgets/state_colors.h"

#include <gtest/gtest.h>

namespace {

struct DarkCase {
    const char* name;
    uint32_t argb;
    bool dark;
};
// A grey's brightness equals its channel value, so 178 and 180 sit on either side of the limit of
// 179. White and black with zero alpha must give the same answers as their opaque forms.
const DarkCase kDarkCases[] = {
    {"Black", 0xFF000000, true},
    {"White", 0xFFFFFFFF, false},
    {"Grey128", 0xFF808080, true},
    {"Grey178", 0xFFB2B2B2, true},
    {"Grey180", 0xFFB4B4B4, false},
    {"PureBlue", 0xFF0000FF, true},    // about 86.1
    {"PureGreen", 0xFF00FF00, false},  // about 195.4
    {"PureRed", 0xFFFF0000, true},     // about 139.4
    {"TransparentWhite", 0x00FFFFFF, false},
    {"TransparentBlack", 0x00000000, true},
    {"HalfTransparentGrey180", 0x80B4B4B4, false},
    {"BrandBlueOfTheNeutralLook", 0xFF0078D7, true},
};

TEST(IsDarkColor, ComparesThePerceivedBrightnessWith179IgnoringAlpha)
{
    for (const DarkCase& c : kDarkCases) {
        // Names the row in a failure message, since the loop runs the same expectation for each of
        // them.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WTLWidgets::IsDarkColor(c.argb), c.dark);
    }
}

TEST(StateColors, ShortFormsFillTheOtherStatesWithTheNormalColour)
{
    // Being constexpr, the short forms are checked while compiling; a wrong fill stops the build
    // instead of failing a test run.
    constexpr auto two = WTLWidgets::StateColors::FromNormalAndHover(0xFF111111, 0xFF222222);
    static_assert(two.normal == 0xFF111111 && two.hover == 0xFF222222);
    static_assert(two.pressed == 0xFF111111 && two.disabled == 0xFF111111);
    constexpr auto one = WTLWidgets::StateColors::FromOne(0x80ABCDEF);
    static_assert(one.normal == 0x80ABCDEF && one.hover == 0x80ABCDEF && one.pressed == 0x80ABCDEF &&
                  one.disabled == 0x80ABCDEF);
    // Four different values, so two swapped constructor arguments would show.
    constexpr WTLWidgets::StateColors four(1, 2, 3, 4);
    EXPECT_EQ(four.normal, 1u);
    EXPECT_EQ(four.hover, 2u);
    EXPECT_EQ(four.pressed, 3u);
    EXPECT_EQ(four.disabled, 4u);
}

}  // namespace
