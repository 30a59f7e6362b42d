// Layout containers: packers stack their visible children top to bottom
// (ObjectVerticalPacker) or line them up left to right
// (ObjectHorizontalPacker), caching their preferred sizes until the layout
// is invalidated. Only a child's own visible flag counts: a hidden child
// takes no space and keeps its old rectangle.
#pragma once

#include <cstdint>

#include "widgets/object.h"

namespace WTLWidgets {

class PageObjectPacker : public Object {
public:
    explicit PageObjectPacker(Object* parent);

    // A plain child of that fixed size and those expand flags, shown; it
    // draws nothing. Owned by the packer.
    virtual Object* AddSpacer(int width, int height, uint32_t expand);

    void InvalidateLayout() override;
    bool IsArranged() const { return arranged_; }

protected:
    // 0 when not visible in tree, the fixed size when set, the cache while
    // arranged; otherwise `compute`'s answer, cached.
    int PreferredWidth(int (PageObjectPacker::*compute)());
    int PreferredHeight(int (PageObjectPacker::*compute)());
    std::vector<Object*> VisibleChildren() const;

    bool arranged_ = false;
    int cachedWidth_ = -1;
    int cachedHeight_ = -1;
};

class ObjectVerticalPacker : public PageObjectPacker {
public:
    explicit ObjectVerticalPacker(Object* parent);

    int GetWidth() override;
    // Measures the children for the packer's own inner width; the argument
    // is not used.
    int GetHeightForWidth(int width) override;
    // Children are left-aligned; a child without a width gets the inner
    // width, one with a width keeps it. Expanding children share the spare
    // height (integer division; the rest stays empty at the bottom).
    void Arrange() override;

private:
    int ComputeWidth();
    int ComputeHeight();
};

class ObjectHorizontalPacker : public PageObjectPacker {
public:
    explicit ObjectHorizontalPacker(Object* parent);

    int GetWidth() override;
    int GetHeightForWidth(int width) override;
    // Every child gets the inner height; expanding children share the spare
    // width (integer division).
    void Arrange() override;

private:
    int ComputeWidth();
    int ComputeHeight();
};

}  // namespace WTLWidgets
