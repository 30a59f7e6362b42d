/*
 * Turns the program's PNG and SVG resources into GDI+ images and keeps one holder per resource id
 * until the cache is released. A request looks up the id; on a miss it picks a holder by the type
 * string, and the holder finds the resource bytes and decodes or renders them in its constructor.
 * A failed load leaves the holder without an image, yet the holder is stored all the same, so that
 * id answers null until Release. The images belong to the cache, so a pointer from Get must not be
 * used after Release.
 */
#include "widgets/image_cache.h"

#include <cstring>
#include <string>

#include "svg_render.h"
#include "widgets/dpi_scaler.h"

namespace WTLUtils {

namespace {

struct ResourceBytes {
    const unsigned char* data = nullptr;
    DWORD size = 0;
};

// The bytes of resource `id` of `type`; none when it is missing, empty or
// cannot be locked. Resource names are 16-bit: a larger id would be taken
// for the address of a name, so it names nothing.
ResourceBytes FindBytes(HMODULE module, UINT id, LPCWSTR type)
{
    if (id > 0xFFFF || type == nullptr)
        return {};
    HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(static_cast<WORD>(id)), type);
    if (resource == nullptr)
        return {};
    const DWORD size = ::SizeofResource(module, resource);
    HGLOBAL loaded = size != 0 ? ::LoadResource(module, resource) : nullptr;
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (data == nullptr)
        return {};
    // The pointer leads into the loaded module itself: nothing has to be freed, but it holds only
    // while the module stays loaded.
    return {static_cast<const unsigned char*>(data), size};
}

bool IsPngType(LPCWSTR type)
{
    // A numeric type is an integer in a pointer's clothes, so IS_INTRESOURCE must rule it out
    // before wcscmp reads through it. The comparison is case-sensitive.
    return type != nullptr && !IS_INTRESOURCE(type) && std::wcscmp(type, L"PNG_IMAGE") == 0;
}

// Straight alpha from premultiplied: each colour channel * 255 / alpha
// (integer division); a fully transparent pixel is transparent black.
uint32_t Straighten(uint32_t premultiplied)
{
    const uint32_t alpha = premultiplied >> 24;
    if (alpha == 0)
        return 0;
    auto channel = [alpha](uint32_t value) {
        // For example, a channel of 64 at alpha 128 gives 64 * 255 / 128 = 127, and a channel
        // equal to its alpha gives 255.
        const uint32_t straight = value * 255 / alpha;
        // A channel above its alpha would pass 255 (200 at alpha 100 gives 510) and spill into the
        // neighbouring channel's bits.
        return straight > 255 ? 255u : straight;
    };
    return (alpha << 24) | (channel((premultiplied >> 16) & 0xFF) << 16) | (channel((premultiplied >> 8) & 0xFF) << 8) |
           channel(premultiplied & 0xFF);
}

}  // namespace

GdiPlusPNGResourceHolder::GdiPlusPNGResourceHolder(HMODULE module, UINT id, LPCWSTR type)
{
    const ResourceBytes bytes = FindBytes(module, id, type);
    if (bytes.data == nullptr)
        return;
    // CreateStreamOnHGlobal needs a movable block of global memory, so the resource bytes are
    // copied into one.
    block_ = ::GlobalAlloc(GMEM_MOVEABLE, bytes.size);
    if (block_ == nullptr)
        return;
    void* copy = ::GlobalLock(block_);
    if (copy == nullptr) {
        ::GlobalFree(block_);
        block_ = nullptr;
        return;
    }
    std::memcpy(copy, bytes.data, bytes.size);
    ::GlobalUnlock(block_);
    IStream* stream = nullptr;
    // FALSE keeps the block ours when the stream goes away; that is why each failure below, and
    // the destructor, frees it.
    if (::CreateStreamOnHGlobal(block_, FALSE, &stream) != S_OK || stream == nullptr) {
        ::GlobalFree(block_);
        block_ = nullptr;
        return;
    }
    auto* image = new Gdiplus::Image(stream);
    // The image holds its own reference to the stream, so only the local one is dropped here.
    stream->Release();
    // GDI+ reports undecodable data through the status, not by an exception. The image is deleted
    // before the block it may read from.
    if (image->GetLastStatus() != Gdiplus::Ok) {
        delete image;
        ::GlobalFree(block_);
        block_ = nullptr;
        return;
    }
    image_ = image;
}

GdiPlusPNGResourceHolder::~GdiPlusPNGResourceHolder()
{
    // The image first: it may still read the block through its stream.
    delete image_;
    image_ = nullptr;
    if (block_ != nullptr)
        ::GlobalFree(block_);
}

GdiPlusSVGResourceHolder::GdiPlusSVGResourceHolder(HMODULE module, UINT id, LPCWSTR type)
{
    using namespace Gdiplus;  // the pixel formats are macros in some GDI+ headers
    const ResourceBytes bytes = FindBytes(module, id, type);
    if (bytes.data == nullptr)
        return;
    // Read as 8-bit text, up to its end or its first 0 byte.
    const std::string text(reinterpret_cast<const char*>(bytes.data), strnlen(reinterpret_cast<const char*>(bytes.data), bytes.size));
    // The scaler works in whole pixels, so scaling 100 yields the factor to two decimals: a result
    // of 150 means 1.5.
    const double scale = DpiScaler::Instance().ScaleX(100) / 100.0;
    const std::optional<RenderedSvg> rendered = RenderSvg(text, scale);
    if (!rendered)
        return;
    // This format holds straight alpha while the renderer delivers premultiplied pixels, hence the
    // conversion in the copy loop.
    auto* bitmap = new Gdiplus::Bitmap(rendered->width, rendered->height, PixelFormat32bppARGB);
    Gdiplus::BitmapData data{};
    const Gdiplus::Rect all(0, 0, rendered->width, rendered->height);
    if (bitmap->GetLastStatus() != Gdiplus::Ok ||
        bitmap->LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, &data) != Gdiplus::Ok) {
        delete bitmap;
        return;
    }
    for (int y = 0; y < rendered->height; ++y) {
        // Stride counts bytes and can be padded or negative, so rows are found by signed byte
        // arithmetic. The source rows are packed, width pixels each.
        auto* row = reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride);
        const uint32_t* from = rendered->pixels.data() + static_cast<size_t>(y) * rendered->width;
        for (int x = 0; x < rendered->width; ++x)
            row[x] = Straighten(from[x]);
    }
    if (bitmap->UnlockBits(&data) != Gdiplus::Ok) {
        delete bitmap;
        return;
    }
    // Assigned only once the pixels are complete, so every earlier return leaves the holder
    // without an image.
    image_ = bitmap;
}

namespace {
ImageCache* g_cache = nullptr;
}  // namespace

ImageCache& ImageCache::Instance()
{
    if (g_cache == nullptr)
        g_cache = new ImageCache;
    return *g_cache;
}

void ImageCache::Release()
{
    // Deleting null does nothing, so Release may come before any use or twice in a row. It has to
    // run before GDI+ is shut down, since it deletes GDI+ images.
    delete g_cache;
    g_cache = nullptr;
}

Gdiplus::Image* ImageCache::Get(UINT id, LPCWSTR type)
{
    // The type is no part of the key: once an id is stored, a later request with another type gets
    // the first result.
    auto found = images_.find(id);
    if (found == images_.end()) {
        // The null name means the executable's own module, so resources that live in a DLL are not
        // found.
        HMODULE self = ::GetModuleHandleW(nullptr);
        std::unique_ptr<GdiPlusResource<Gdiplus::Image>> holder;
        if (IsPngType(type))
            holder = std::make_unique<GdiPlusPNGResourceHolder>(self, id, type);
        else
            holder = std::make_unique<GdiPlusSVGResourceHolder>(self, id, type);
        found = images_.emplace(id, std::move(holder)).first;
    }
    return found->second->GetImage();
}

Gdiplus::Image* ImageCache::GetPng(UINT id)
{
    return Get(id, L"PNG_IMAGE");
}

}  // namespace WTLUtils
