// GDI+ images: ARGB bitmaps with their pixels kept straight, locking, PNG
// from a stream, and the colour remap of image attributes.
#include "gdiplus_objects.h"

#include <png.h>

#include "winsim/files.h"
#include "winsim/kernel.h"
#include "winsim/processes.h"
#include "winsim/gdi.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

using namespace Gdiplus;

namespace {

// Decodes PNG data or wraps caller memory into bitmaps, and keeps each bitmap's straight pixels in
// step with the premultiplied Cairo surface used for drawing. Two freshness flags link the two
// sides: a writer of one side marks the other stale, and Straight() or Surface() converts when
// asked. Code that changes existing pixels therefore calls Straight() first, writes, then calls
// StraightChanged(). A lock works on a separate buffer that unlock copies back, and single-pixel
// access is refused while it is held. Image attributes store their colour tables apart from any
// image, and RemappedSurface() applies a table passed to it.
bool HasAlpha(PixelFormat format)
{
    return format == PixelFormat32bppARGB || format == PixelFormat32bppPARGB;
}

// Adding 127 before dividing by 255 rounds to the nearest step. For 0x80FF0000 the red becomes
// (255 * 128 + 127) / 255 = 128, so the result is 0x80800000.
uint32_t Premultiply(uint32_t argb)
{
    const uint32_t a = argb >> 24;
    if (a == 255)
        return argb;
    if (a == 0)
        return 0;
    auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (scale((argb >> 16) & 0xFF) << 16) | (scale((argb >> 8) & 0xFF) << 8) | scale(argb & 0xFF);
}

// The inverse of Premultiply, exact only as far as the alpha leaves steps to tell colours apart.
// For 0x80800000 the red becomes (128 * 255 + 64) / 128 = 255, giving back 0x80FF0000.
uint32_t Unpremultiply(uint32_t pargb)
{
    const uint32_t a = pargb >> 24;
    if (a == 255)
        return pargb;
    // Must come before the scaling, which divides by the alpha.
    if (a == 0)
        return 0;
    // A channel above its alpha is not valid premultiplied colour, yet a lock buffer can hold one:
    // 0x80 at alpha 0x40 works out at 510. The cap keeps it from spilling into the next channel's
    // bits.
    auto scale = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
    return (a << 24) | (scale((pargb >> 16) & 0xFF) << 16) | (scale((pargb >> 8) & 0xFF) << 8) | scale(pargb & 0xFF);
}

bool KnownFormat(PixelFormat format)
{
    return format == PixelFormat32bppARGB || format == PixelFormat32bppPARGB || format == PixelFormat32bppRGB ||
           format == PixelFormat24bppRGB;
}

// Every byte of the stream from its current position.
bool ReadAll(IStream* stream, std::vector<unsigned char>& bytes)
{
    unsigned char chunk[65536];
    for (;;) {
        ULONG read = 0;
        const HRESULT result = stream->Read(chunk, sizeof chunk, &read);
        if (result < 0)
            return false;
        bytes.insert(bytes.end(), chunk, chunk + read);
        // A short read is taken as the end. A stream of exactly 65536 bytes needs a second read,
        // which delivers none.
        if (read < sizeof chunk)
            return true;
        if (bytes.size() > (1u << 30))
            return false;
    }
}

// Runs libpng's simplified reader in its two stages: begin reads the header for the size, finish
// writes the pixels into the new bitmap's own rows. On failure the result stays null; on success
// the caller owns the bitmap.
GpStatus DecodePngBytes(const std::vector<unsigned char>& bytes, GpBitmap** result)
{
    *result = nullptr;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0 ||
        !png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        png_image_free(&image);
        return UnknownImageFormat;
    }
    // Begin has put the file's own format here; replacing it makes finish convert grey, palette
    // and 16-bit pictures to the same four bytes a pixel.
    image.format = PNG_FORMAT_BGRA;  // little-endian 0xAARRGGBB, straight alpha
    if (image.width == 0 || image.height == 0 || image.width > 32767 || image.height > 32767) {
        png_image_free(&image);
        return UnknownImageFormat;
    }
    GpBitmap* bitmap = NewBitmap(static_cast<int>(image.width), static_cast<int>(image.height), PixelFormat32bppARGB);
    if (bitmap == nullptr) {
        png_image_free(&image);
        return OutOfMemory;
    }
    // The row stride counts components, which are single bytes in this format, hence width * 4. No
    // background is needed because the alpha is kept.
    if (!png_image_finish_read(&image, nullptr, bitmap->pixels, static_cast<png_int_32>(image.width * 4), nullptr)) {
        png_image_free(&image);
        delete bitmap;
        return UnknownImageFormat;
    }
    bitmap->StraightChanged();
    *result = bitmap;
    return Ok;
}

GpStatus DecodePng(IStream* stream, GpBitmap** result)
{
    if (stream == nullptr || result == nullptr)
        return InvalidParameter;
    *result = nullptr;
    std::vector<unsigned char> bytes;
    if (!ReadAll(stream, bytes))
        return Win32Error;
    // The whole picture is decoded now: the stream's memory may go right after.
    return DecodePngBytes(bytes, result);
}

// The bytes of the open file.
GpStatus ReadFileBytes(HANDLE file, std::vector<unsigned char>& bytes)
{
    GpStatus status = Ok;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size) || size.QuadPart < 0 || size.QuadPart > (1LL << 30)) {
        status = Win32Error;
    } else {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        if (!bytes.empty() && (!::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                               read != bytes.size()))
            status = Win32Error;
    }
    return status;
}

}  // namespace

// Frees only what the image holds: the pixels pointer is left alone, as it leads into the owned
// vector or the caller's memory.
GpImage::~GpImage()
{
    if (surface_ != nullptr)
        cairo_surface_destroy(surface_);
    if (sourceFile != nullptr)
        ::CloseHandle(sourceFile);
}

// Converts only when drawing has marked these pixels stale, and for a Scan0 bitmap it writes into
// the caller's memory. Rows of the returned block are pixelStride apart, which may exceed the
// width.
uint32_t* GpImage::Straight()
{
    if (!straightFresh_ && surface_ != nullptr) {
        cairo_surface_flush(surface_);
        const unsigned char* data = cairo_image_surface_get_data(surface_);
        const int stride = cairo_image_surface_get_stride(surface_);
        // Drawing can leave partial alpha on a format that has none, so it is forced: 0x80400000
        // is unpremultiplied to 0x80800000 and stored as 0xFF800000.
        const bool alpha = HasAlpha(format);
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
            for (int x = 0; x < width; ++x)
                pixels[static_cast<size_t>(y) * pixelStride + x] =
                    alpha ? Unpremultiply(row[x]) : (Unpremultiply(row[x]) | 0xFF000000u);
        }
        straightFresh_ = true;
        surfaceFresh_ = true;
    }
    return pixels;
}

// Creates the surface on first use and returns null when Cairo cannot. For a Scan0 bitmap each
// call refills the surface from the caller's memory, so earlier drawing has to be brought back
// with Straight() before the next call.
cairo_surface_t* GpImage::Surface()
{
    if (surface_ == nullptr) {
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        // Cairo reports failure through an error surface, not a null pointer.
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface_);
            surface_ = nullptr;
            return nullptr;
        }
        surfaceFresh_ = false;
    }
    // The caller's memory may have changed at any time.
    if (!surfaceFresh_ || owned.empty()) {
        cairo_surface_flush(surface_);
        unsigned char* data = cairo_image_surface_get_data(surface_);
        const int stride = cairo_image_surface_get_stride(surface_);
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
            for (int x = 0; x < width; ++x)
                row[x] = Premultiply(pixels[static_cast<size_t>(y) * pixelStride + x]);
        }
        cairo_surface_mark_dirty(surface_);
        surfaceFresh_ = true;
    }
    return surface_;
}

// Matches the whole straight value, alpha included, so a table entry for 0xFF000000 leaves
// 0x80000000 alone. The search must precede premultiplying, which turns both 0x02FF8040 and
// 0x02FF8080 into 0x02020101. When Cairo fails, the error surface is returned instead of null, so
// the caller checks its status.
cairo_surface_t* GpImage::RemappedSurface(const std::map<ARGB, ARGB>& remap)
{
    const uint32_t* straight = Straight();
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS)
        return copy;
    cairo_surface_flush(copy);
    unsigned char* data = cairo_image_surface_get_data(copy);
    const int stride = cairo_image_surface_get_stride(copy);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            uint32_t argb = straight[static_cast<size_t>(y) * pixelStride + x];
            const auto found = remap.find(argb);
            if (found != remap.end())
                argb = found->second;
            row[x] = Premultiply(argb);
        }
    }
    cairo_surface_mark_dirty(copy);
    return copy;
}

// The caller owns the result and passes sizes above zero. Formats without alpha start as opaque
// black, the others as transparent.
GpBitmap* NewBitmap(int width, int height, PixelFormat format)
{
    auto* bitmap = new (std::nothrow) GpBitmap;
    if (bitmap == nullptr)
        return nullptr;
    try {
        bitmap->owned.assign(static_cast<size_t>(width) * height, HasAlpha(format) ? 0u : 0xFF000000u);
    } catch (const std::bad_alloc&) {
        delete bitmap;
        return nullptr;
    }
    bitmap->width = width;
    bitmap->height = height;
    bitmap->format = format;
    // Points into the vector, so owned must not grow afterwards while pixels still refers to it.
    bitmap->pixels = bitmap->owned.data();
    bitmap->pixelStride = width;
    return bitmap;
}

namespace Gdiplus::DllExports {

GpStatus WINAPI GdipLoadImageFromStream(IStream* stream, GpImage** image)
{
    if (image == nullptr)
        return InvalidParameter;
    GpBitmap* bitmap = nullptr;
    const GpStatus status = DecodePng(stream, &bitmap);
    *image = bitmap;
    return status;
}

GpStatus WINAPI GdipLoadImageFromFile(const WCHAR* filename, GpImage** image)
{
    if (filename == nullptr || image == nullptr)
        return InvalidParameter;
    *image = nullptr;
    // Through the file system's own calls, so that its path rules and sharing
    // apply; the image keeps the file open, as on Windows.
    HANDLE file = ::CreateFileW(filename, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Win32Error;
    std::vector<unsigned char> bytes;
    GpBitmap* bitmap = nullptr;
    GpStatus status = ReadFileBytes(file, bytes);
    if (status == Ok)
        status = DecodePngBytes(bytes, &bitmap);
    if (status != Ok) {
        ::CloseHandle(file);
        return status;
    }
    bitmap->sourceFile = file;
    *image = bitmap;
    return Ok;
}

GpStatus WINAPI GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap)
{
    return DecodePng(stream, bitmap);
}

// With a null scan0 the bitmap gets its own pixels and stride is ignored. Otherwise it works
// directly on the caller's memory, which must outlive it and is not freed with it.
GpStatus WINAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                          GpBitmap** bitmap)
{
    if (bitmap == nullptr)
        return InvalidParameter;
    *bitmap = nullptr;
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767 || !KnownFormat(format))
        return InvalidParameter;
    if (scan0 != nullptr) {
        // The caller's memory is the bitmap's: 32-bit straight ARGB rows only.
        if (format != PixelFormat32bppARGB)
            return NotImplemented;
        // pixelStride counts whole pixels, so the byte stride must divide by 4: width 3 needs at
        // least 12, and 16 gives a pixelStride of 4. Negative strides are refused.
        if (stride < width * 4 || stride % 4 != 0)
            return InvalidParameter;
    }
    GpBitmap* made = NewBitmap(scan0 != nullptr ? 1 : width, scan0 != nullptr ? 1 : height, format);
    if (made == nullptr)
        return OutOfMemory;
    if (scan0 != nullptr) {
        // An empty owned vector is also how Surface() knows that the pixels are the caller's.
        made->owned.clear();
        made->width = width;
        made->height = height;
        made->pixels = reinterpret_cast<uint32_t*>(scan0);
        made->pixelStride = stride / 4;
    }
    // A new bitmap has the display's resolution, as on Windows.
    HDC screen = ::CreateCompatibleDC(nullptr);
    made->dpiX = static_cast<float>(::GetDeviceCaps(screen, LOGPIXELSX));
    made->dpiY = static_cast<float>(::GetDeviceCaps(screen, LOGPIXELSY));
    ::DeleteDC(screen);
    made->StraightChanged();
    *bitmap = made;
    return Ok;
}

// Takes Straight() so that finished drawing is included, and copies row by row because a Scan0
// source may have wider rows. The clone has its own pixels even then, and takes over neither the
// source's open file nor its lock.
GpStatus WINAPI GdipCloneImage(GpImage* image, GpImage** clone)
{
    if (image == nullptr || clone == nullptr)
        return InvalidParameter;
    const uint32_t* straight = image->Straight();
    GpBitmap* copy = NewBitmap(image->width, image->height, image->format);
    if (copy == nullptr)
        return OutOfMemory;
    for (int y = 0; y < image->height; ++y)
        std::memcpy(copy->pixels + static_cast<size_t>(y) * copy->pixelStride,
                    straight + static_cast<size_t>(y) * image->pixelStride, static_cast<size_t>(image->width) * 4);
    copy->dpiX = image->dpiX;
    copy->dpiY = image->dpiY;
    *clone = copy;
    return Ok;
}

GpStatus WINAPI GdipDisposeImage(GpImage* image)
{
    if (image == nullptr)
        return InvalidParameter;
    delete image;
    return Ok;
}

GpStatus WINAPI GdipGetImageWidth(GpImage* image, UINT* width)
{
    if (image == nullptr || width == nullptr)
        return InvalidParameter;
    *width = static_cast<UINT>(image->width);
    return Ok;
}

GpStatus WINAPI GdipGetImageHeight(GpImage* image, UINT* height)
{
    if (image == nullptr || height == nullptr)
        return InvalidParameter;
    *height = static_cast<UINT>(image->height);
    return Ok;
}

GpStatus WINAPI GdipGetImagePixelFormat(GpImage* image, PixelFormat* format)
{
    if (image == nullptr || format == nullptr)
        return InvalidParameter;
    *format = image->format;
    return Ok;
}

GpStatus WINAPI GdipGetImageHorizontalResolution(GpImage* image, REAL* resolution)
{
    if (image == nullptr || resolution == nullptr)
        return InvalidParameter;
    *resolution = image->dpiX;
    return Ok;
}

GpStatus WINAPI GdipGetImageVerticalResolution(GpImage* image, REAL* resolution)
{
    if (image == nullptr || resolution == nullptr)
        return InvalidParameter;
    *resolution = image->dpiY;
    return Ok;
}

GpStatus WINAPI GdipBitmapSetResolution(GpBitmap* bitmap, REAL x, REAL y)
{
    // Written as !(x > 0) so that NaN is refused along with zero and negative values.
    if (bitmap == nullptr || !(x > 0) || !(y > 0))
        return InvalidParameter;
    bitmap->dpiX = x;
    bitmap->dpiY = y;
    return Ok;
}

GpStatus WINAPI GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color)
{
    if (bitmap == nullptr || color == nullptr || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height)
        return InvalidParameter;
    if (bitmap->locked)
        return WrongState;
    *color = bitmap->Straight()[static_cast<size_t>(y) * bitmap->pixelStride + x];
    return Ok;
}

GpStatus WINAPI GdipBitmapSetPixel(GpBitmap* bitmap, INT x, INT y, ARGB color)
{
    if (bitmap == nullptr || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height)
        return InvalidParameter;
    if (bitmap->locked)
        return WrongState;
    // Straight() must run before the write: it fetches pending drawing, which would otherwise
    // overwrite this pixel later. Without alpha, 0x00102030 is stored as 0xFF102030.
    bitmap->Straight()[static_cast<size_t>(y) * bitmap->pixelStride + x] =
        HasAlpha(bitmap->format) ? color : (color | 0xFF000000u);
    bitmap->StraightChanged();
    return Ok;
}

// Hands out a tightly packed copy of the area, so Stride follows the area's width and not the
// image's. Nothing reaches the bitmap until GdipBitmapUnlockBits copies the buffer back.
GpStatus WINAPI GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, UINT flags, PixelFormat format,
                                   BitmapData* data)
{
    if (bitmap == nullptr || data == nullptr)
        return InvalidParameter;
    const Rect area = rect != nullptr ? *rect : Rect(0, 0, bitmap->width, bitmap->height);
    if (area.X < 0 || area.Y < 0 || area.Width <= 0 || area.Height <= 0 || area.X + area.Width > bitmap->width ||
        area.Y + area.Height > bitmap->height)
        return InvalidParameter;
    if ((flags & (ImageLockModeRead | ImageLockModeWrite)) == 0 || (flags & ImageLockModeUserInputBuf) != 0)
        return (flags & ImageLockModeUserInputBuf) != 0 ? NotImplemented : InvalidParameter;
    if (format != PixelFormat32bppARGB && format != PixelFormat32bppPARGB)
        return NotImplemented;
    if (bitmap->locked)
        return WrongState;
    const uint32_t* straight = bitmap->Straight();
    try {
        // A write-only lock keeps these zeros, and unlock copies the whole area, so pixels the
        // caller skips lose their old colour.
        bitmap->lockBuffer.assign(static_cast<size_t>(area.Width) * area.Height, 0);
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    if ((flags & ImageLockModeRead) != 0)
        for (int y = 0; y < area.Height; ++y)
            for (int x = 0; x < area.Width; ++x) {
                const uint32_t argb = straight[static_cast<size_t>(area.Y + y) * bitmap->pixelStride + area.X + x];
                bitmap->lockBuffer[static_cast<size_t>(y) * area.Width + x] =
                    format == PixelFormat32bppPARGB ? Premultiply(argb) : argb;
            }
    // The state is set only once the buffer exists, so a failed allocation leaves the bitmap
    // unlocked.
    bitmap->locked = true;
    bitmap->lockFlags = flags;
    bitmap->lockRect = area;
    bitmap->lockFormat = format;
    data->Width = static_cast<UINT>(area.Width);
    data->Height = static_cast<UINT>(area.Height);
    data->Stride = area.Width * 4;
    data->PixelFormat = format;
    data->Scan0 = bitmap->lockBuffer.data();
    data->Reserved = 0;
    return Ok;
}

// Works from the state saved by the lock; the caller's data is only checked for null, so changes
// to its fields have no effect.
GpStatus WINAPI GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data)
{
    if (bitmap == nullptr || data == nullptr)
        return InvalidParameter;
    if (!bitmap->locked)
        return WrongState;
    if ((bitmap->lockFlags & ImageLockModeWrite) != 0) {
        // Fetches drawing done during the lock, so pixels outside the area keep it.
        uint32_t* straight = bitmap->Straight();
        const Rect& area = bitmap->lockRect;
        const bool alpha = HasAlpha(bitmap->format);
        for (int y = 0; y < area.Height; ++y)
            for (int x = 0; x < area.Width; ++x) {
                uint32_t argb = bitmap->lockBuffer[static_cast<size_t>(y) * area.Width + x];
                // Pixels the caller never touched make this round trip too: at low alpha
                // 0x02FF8040 returns as 0x02FF8080.
                if (bitmap->lockFormat == PixelFormat32bppPARGB)
                    argb = Unpremultiply(argb);
                straight[static_cast<size_t>(area.Y + y) * bitmap->pixelStride + area.X + x] =
                    alpha ? argb : (argb | 0xFF000000u);
            }
        bitmap->StraightChanged();
    }
    bitmap->locked = false;
    bitmap->lockBuffer.clear();
    bitmap->lockBuffer.shrink_to_fit();
    return Ok;
}

GpStatus WINAPI GdipCreateImageAttributes(GpImageAttributes** attributes)
{
    if (attributes == nullptr)
        return InvalidParameter;
    *attributes = new (std::nothrow) GpImageAttributes;
    return *attributes != nullptr ? Ok : OutOfMemory;
}

GpStatus WINAPI GdipCloneImageAttributes(const GpImageAttributes* attributes, GpImageAttributes** clone)
{
    if (attributes == nullptr || clone == nullptr)
        return InvalidParameter;
    *clone = new (std::nothrow) GpImageAttributes(*attributes);
    return *clone != nullptr ? Ok : OutOfMemory;
}

GpStatus WINAPI GdipDisposeImageAttributes(GpImageAttributes* attributes)
{
    if (attributes == nullptr)
        return InvalidParameter;
    delete attributes;
    return Ok;
}

// Each adjust type has its own table, and a new one replaces the old whole instead of adding to
// it. Disabling ignores map and mapSize.
GpStatus WINAPI GdipSetImageAttributesRemapTable(GpImageAttributes* attributes, ColorAdjustType type, BOOL enable,
                                                 UINT mapSize, const ColorMap* map)
{
    if (attributes == nullptr || type < ColorAdjustTypeDefault || type >= ColorAdjustTypeCount)
        return InvalidParameter;
    if (!enable) {
        attributes->remapSet[type] = false;
        attributes->remap[type].clear();
        return Ok;
    }
    if (map == nullptr || mapSize == 0)
        return InvalidParameter;
    std::map<ARGB, ARGB> table;
    // The first pair for a colour wins, as a search through the table would.
    for (UINT i = 0; i < mapSize; ++i)
        table.emplace(map[i].oldColor.GetValue(), map[i].newColor.GetValue());
    attributes->remap[type] = std::move(table);
    attributes->remapSet[type] = true;
    return Ok;
}

}  // namespace Gdiplus::DllExports
