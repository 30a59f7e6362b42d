// Widgets that show the program's images, and the colour remap for them.
// Sizes are DPI-scaled from the image's pixel size (icons excepted). A
// missing image (null, as the image cache answers for one that failed to
// load) gives an empty child of no size, shown.
#pragma once

#include <windows.h>

#include <gdiplus.h>

#include <cstdint>

namespace WTLWidgets {

class Object;

// A plain child of `packer` drawing `image` stretched over itself (normal
// state image), its current and fixed size ScaleX(width) x ScaleY(height);
// shown. Owned by the packer.
Object* AddImage(Object* packer, Gdiplus::Image* image);
// AddImage with the image cache's PNG of `id`.
Object* AddImageFromResource(Object* packer, UINT id);
// A plain child of `parent` drawing `image` as an icon at its natural size,
// its current and fixed size the image's unscaled pixel size; shown.
Object* AddIcon(Object* parent, Gdiplus::Image* image);
// A plain child of `packer` playing the PNGs of ids firstId, firstId + 1,
// ... (`count` of them) in that order, each stretched over the child; it is
// ScaleX(width) wide (current and fixed) and ScaleY(height) high (fixed) by
// the first frame. Frames that fail to load are left out. AdvanceAnimation
// steps the frames.
Object* AddAnimation(Object* packer, UINT firstId, int count);

// Makes the widget's state image draw every pixel of exactly `from`'s colour,
// at any alpha, in `to`'s colour with that pixel's alpha (the alpha bytes of
// `from` and `to` are not used). Other colours are untouched. A failure is
// left in the image attributes' last status.
void RecolorImage(Object* widget, Gdiplus::ARGB from, Gdiplus::ARGB to);

}  // namespace WTLWidgets
