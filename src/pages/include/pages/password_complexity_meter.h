// How strong a password is, as a row of three thin rounded bars: at level 0
// the first bar is red, at level 1 the first two are orange, at level 2 all
// three are green; unlit bars show the faint track colour. The meter does
// not judge the password: its owner passes the level the agent's service
// answered (0 weak, 1 satisfactory, 2 strong). UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "widgets/packer.h"

namespace VexaInstaller {

class RoundedRectangleFiller;

class PasswordComplexityMeter : public WTLWidgets::ObjectHorizontalPacker {
public:
    static constexpr int32_t kStrongest = 2;

    // Under `parent`, which must already have its final width: the bars
    // share it less their gaps and the parent's side padding. Level 0; the
    // owner shows the meter.
    explicit PasswordComplexityMeter(WTLWidgets::Object* parent);
    ~PasswordComplexityMeter() override = default;

    // Recolours the bars for `level`. A level above kStrongest counts as
    // kStrongest; a negative one lights no bar. The level it already has
    // changes nothing.
    void SetLevel(int32_t level);
    int32_t GetLevel() const { return level_; }

    // Unlit, then the colour of levels 0, 1 and 2.
    const std::vector<uint32_t>& GetColors() const { return colors_; }
    // Left to right; owned by the widget tree.
    const std::vector<RoundedRectangleFiller*>& GetSegments() const { return segments_; }

private:
    uint32_t ColorOf(size_t segment) const;

    std::vector<RoundedRectangleFiller*> segments_;
    std::vector<uint32_t> colors_;
    int32_t level_ = 0;
};

}  // namespace VexaInstaller
