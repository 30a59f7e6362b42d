// The program's images, loaded once from its resources: "PNG_IMAGE"
// resources are decoded by GDI+, resources of any other type are read as
// SVG text and rendered at the screen's scale. Images handed out are
// borrowed: the cache owns them until Release (or the end of the process).
// GDI+ must be started before the first image is asked for, and the cache
// released before it is shut down.
#pragma once

#include <windows.h>

#include <gdiplus.h>

#include <map>
#include <memory>

namespace WTLUtils {

// Owns one GDI+ image, or none when loading failed.
template <class ImageType>
class GdiPlusResource {
public:
    virtual ~GdiPlusResource() { delete image_; }
    GdiPlusResource(const GdiPlusResource&) = delete;
    GdiPlusResource& operator=(const GdiPlusResource&) = delete;

    ImageType* GetImage() const { return image_; }

protected:
    GdiPlusResource() = default;
    ImageType* image_ = nullptr;
};

// A PNG resource (`id` as an integer name, `type`) of `module` decoded by
// GDI+ from a stream over a global memory block. GDI+ may read the stream
// after the image is made, so the block lives as long as the holder and is
// freed after the image.
class GdiPlusPNGResourceHolder : public GdiPlusResource<Gdiplus::Image> {
public:
    GdiPlusPNGResourceHolder(HMODULE module, UINT id, LPCWSTR type);
    ~GdiPlusPNGResourceHolder() override;

private:
    HGLOBAL block_ = nullptr;
};

// An SVG resource read as 8-bit text and rendered into a 32-bit ARGB bitmap
// at ScaleX(100) / 100 (1.0 at 96 DPI); a text the renderer cannot read
// gives no image.
class GdiPlusSVGResourceHolder : public GdiPlusResource<Gdiplus::Image> {
public:
    GdiPlusSVGResourceHolder(HMODULE module, UINT id, LPCWSTR type);
};

class ImageCache {
public:
    // The process-wide cache, made on the first call. Not locked: it is used
    // from the UI thread only.
    static ImageCache& Instance();
    // Destroys the cache with every image it handed out; a later Instance
    // starts a new one.
    static void Release();

    // The image of `id`, loaded on the first request: as a PNG when `type`
    // is "PNG_IMAGE", else as SVG. The id alone is the key: a later request
    // gets the same image whatever type it names, and a failed load answers
    // null from then on without being tried again. Resource ids are 16-bit:
    // a larger id names no resource and gives null.
    Gdiplus::Image* Get(UINT id, LPCWSTR type);
    // Get(id, "PNG_IMAGE"): how every image of the interface is asked for.
    Gdiplus::Image* GetPng(UINT id);

    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

private:
    ImageCache() = default;
    ~ImageCache() = default;

    std::map<UINT, std::unique_ptr<GdiPlusResource<Gdiplus::Image>>> images_;
};

}  // namespace WTLUtils
