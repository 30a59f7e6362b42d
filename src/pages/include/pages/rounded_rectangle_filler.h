// A plain bar with slightly rounded corners in one solid colour: a segment
// of the password complexity meter. It paints itself only while its own
// visible flag is set; a colour set while it is hidden is kept for when it
// is shown again.
#pragma once

#include <cstdint>

#include "widgets/object.h"

namespace VexaInstaller {

class RoundedRectangleFiller : public WTLWidgets::Object {
public:
    // Corners are cut as an ellipse `cornerSize` wide and high would cut
    // them. Not shown.
    RoundedRectangleFiller(WTLWidgets::Object* parent, int cornerSize, uint32_t color);

    void Paint(Gdiplus::Graphics& graphics) override;
    // Keeps the colour; asks for a repaint only while visible.
    virtual void SetColor(uint32_t color);

    uint32_t GetColor() const { return color_; }
    int GetCornerSize() const { return cornerSize_; }

private:
    int cornerSize_;
    uint32_t color_;
};

}  // namespace VexaInstaller
