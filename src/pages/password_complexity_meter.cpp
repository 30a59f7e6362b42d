/*
 * Shows a password's strength as a row of bars that light up in a common colour as the level
 * rises. The constructor lays out the bars, and SetLevel recolours them through ColorOf.
 */
#include "pages/password_complexity_meter.h"

#include <algorithm>

#include "pages/rounded_rectangle_filler.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;

constexpr int kCornerSize = 2;
// Device pixels at every DPI.
constexpr int kSegmentHeight = 4;

}  // namespace

VexaInstaller::PasswordComplexityMeter::PasswordComplexityMeter(WTLWidgets::Object* parent)
    : ObjectHorizontalPacker(parent),
      colors_{Style::MeterTrackColor, Style::ErrorTextColor, Style::MediumColor, Style::StrongColor}
{
    AppendClassName(L"PasswordComplexityMeter");
    // The first colour is the unlit track, so four colours make three bars.
    const int count = static_cast<int>(colors_.size()) - 1;
    // The parent needs its width and padding beforehand, as they are read only here. Width 320,
    // padding 20 and gaps of 10 give (320 - 20 - 20) / 3 = 93.
    const int width =
        (parent->GetCurrentWidth() - (count - 1) * Style::SmallGap - parent->GetHorizontalPadding()) / count;
    for (int i = 0; i < count; ++i) {
        auto* segment = new RoundedRectangleFiller(this, kCornerSize, ColorOf(static_cast<size_t>(i)));
        segment->SetWidth(width);
        segment->SetFixedWidth(width);
        segment->SetHeight(kSegmentHeight);
        segment->SetFixedHeight(kSegmentHeight);
        segment->Show();
        AddSpacer(Style::SmallGap, 0, 0);
        segments_.push_back(segment);
    }
}

uint32_t VexaInstaller::PasswordComplexityMeter::ColorOf(size_t segment) const
{
    // Signed comparison lets level -1 leave all bars unlit. Level 1 lights bars 0 and 1 with
    // colors_[2].
    if (static_cast<int64_t>(segment) > level_)
        return colors_[0];
    return colors_[static_cast<size_t>(level_) + 1];
}

void VexaInstaller::PasswordComplexityMeter::SetLevel(int32_t level)
{
    // The service answers three levels; anything stronger is the strongest
    // there is, not a colour past the end of the list.
    level = std::min(level, kStrongest);
    if (level == level_)
        return;
    // Must be stored before the loop, since ColorOf reads it.
    level_ = level;
    for (size_t i = 0; i < segments_.size(); ++i)
        segments_[i]->SetColor(ColorOf(i));
}
