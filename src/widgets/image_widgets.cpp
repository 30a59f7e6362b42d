/*
 * Builds child widgets that show GDI+ images, and recolours such a widget while it is drawn. Each
 * Add function creates the child under the given parent, stores the image under the role that
 * fits, fixes the size and shows it. A null image still yields a visible child, of size zero, so
 * callers always get a widget back. Images named by id come from the shared image cache.
 */
#include "widgets/image_widgets.h"

#include <array>

#include "widgets/dpi_scaler.h"
#include "widgets/image_cache.h"
#include "widgets/object.h"

namespace WTLWidgets {

namespace {

// The image's size in pixels; 0 x 0 for none.
SIZE PixelSize(Gdiplus::Image* image)
{
    if (image == nullptr)
        return SIZE{0, 0};
    return SIZE{static_cast<LONG>(image->GetWidth()), static_cast<LONG>(image->GetHeight())};
}

}  // namespace

Object* AddImage(Object* packer, Gdiplus::Image* image)
{
    const WTLUtils::DpiScaler& scaler = WTLUtils::DpiScaler::Instance();
    const SIZE size = PixelSize(image);
    auto* child = new Object(packer);
    if (image != nullptr)
        child->SetImage(kImageStateNormal, image);
    // The image's pixels count as a design size: 24 x 16 becomes 36 x 24 at 144 DPI.
    child->SetFixedSize(scaler.ScaleX(size.cx), scaler.ScaleY(size.cy));
    child->Show();
    return child;
}

Object* AddImageFromResource(Object* packer, UINT id)
{
    return AddImage(packer, WTLUtils::ImageCache::Instance().GetPng(id));
}

Object* AddIcon(Object* parent, Gdiplus::Image* image)
{
    const SIZE size = PixelSize(image);
    auto* child = new Object(parent);
    if (image != nullptr)
        child->SetImage(kImageIcon, image);
    // Unlike AddImage, the size is taken in pixels as it is, without DPI scaling.
    child->SetFixedSize(size.cx, size.cy);
    child->Show();
    return child;
}

Object* AddAnimation(Object* packer, UINT firstId, int count)
{
    const WTLUtils::DpiScaler& scaler = WTLUtils::DpiScaler::Instance();
    WTLUtils::ImageCache& cache = WTLUtils::ImageCache::Instance();
    auto* child = new Object(packer);
    // The first frame alone decides the size, whatever the later ones measure. With a count of 0
    // the cache is not asked at all.
    const SIZE size = PixelSize(count > 0 ? cache.GetPng(firstId) : nullptr);
    const int width = scaler.ScaleX(size.cx);
    // The current width is set along with the fixed one; of the height only the fixed value is
    // set.
    child->SetWidth(width);
    child->SetFixedWidth(width);
    child->SetFixedHeight(scaler.ScaleY(size.cy));
    // An id without an image is skipped, so the remaining frames follow each other without a gap.
    for (int i = 0; i < count; ++i)
        if (Gdiplus::Image* frame = cache.GetPng(firstId + static_cast<UINT>(i)))
            child->SetImage(kImageFrameStretched, frame);
    child->Show();
    return child;
}

void RecolorImage(Object* widget, Gdiplus::ARGB from, Gdiplus::ARGB to)
{
    // A GDI+ remap entry matches one exact ARGB value, alpha included, so a colour needs an entry
    // for each of the 256 alphas.
    std::array<Gdiplus::ColorMap, 256> map;
    for (uint32_t alpha = 0; alpha < 256; ++alpha) {
        // The shift binds tighter than the |, so alpha lands in the top byte and replaces the one
        // passed in: from 0x12000000 at alpha 128 gives 0x80000000.
        map[alpha].oldColor = Gdiplus::Color((from & 0x00FFFFFFu) | alpha << 24);
        map[alpha].newColor = Gdiplus::Color((to & 0x00FFFFFFu) | alpha << 24);
    }
    widget->GetImageAttributes()->SetRemapTable(static_cast<UINT>(map.size()), map.data(),
                                                Gdiplus::ColorAdjustTypeBitmap);
}

}  // namespace WTLWidgets
