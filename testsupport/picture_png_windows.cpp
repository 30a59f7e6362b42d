// PNG files read and written with the system's GDI+ codecs (the Windows
// build has no libpng); GDI+ must be started by the caller.
#include "testsupport/picture_compare.h"

#include <windows.h>

#include <gdiplus.h>

#include <cstring>
#include <vector>

namespace {

std::wstring Wide(const std::string& path)
{
    // The build's and the temporary folders' paths are ASCII.
    return std::wstring(path.begin(), path.end());
}

// Finds the class ID of the encoder for "image/png", which Bitmap::Save needs to choose the
// format. False means there is no such encoder or the list could not be read.
bool PngEncoder(CLSID& clsid)
{
    UINT count = 0;
    UINT size = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0)
        return false;
    // The size is in bytes and exceeds count times the structure size, because the strings the
    // entries point to are stored in the same block.
    std::vector<BYTE> buffer(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (Gdiplus::GetImageEncoders(count, size, codecs) != Gdiplus::Ok)
        return false;
    for (UINT i = 0; i < count; ++i) {
        if (std::wcscmp(codecs[i].MimeType, L"image/png") == 0) {
            clsid = codecs[i].Clsid;
            return true;
        }
    }
    return false;
}

}  // namespace

// GDI+ converts whatever format the file has to 32-bit ARGB while locking, so each pixel arrives
// as one 0xAARRGGBB value.
bool testsupport::ReadPng(const std::string& path, Picture& picture, std::string& error)
{
    Gdiplus::Bitmap bitmap(Wide(path).c_str());
    if (bitmap.GetLastStatus() != Gdiplus::Ok) {
        error = path + ": not a picture GDI+ reads";
        return false;
    }
    picture.width = static_cast<int>(bitmap.GetWidth());
    picture.height = static_cast<int>(bitmap.GetHeight());
    Gdiplus::BitmapData data{};
    const Gdiplus::Rect all(0, 0, picture.width, picture.height);
    if (bitmap.LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) != Gdiplus::Ok) {
        error = path + ": its pixels cannot be read";
        return false;
    }
    picture.argb.clear();
    for (int y = 0; y < picture.height; ++y) {
        // Rows are found by Stride, which is in bytes and need not equal width times four; only
        // the width's pixels are copied.
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(data.Scan0) + y * data.Stride);
        picture.argb.insert(picture.argb.end(), row, row + picture.width);
    }
    bitmap.UnlockBits(&data);
    return true;
}

bool testsupport::WritePng(const std::string& path, const Picture& picture, std::string& error)
{
    CLSID png{};
    if (!PngEncoder(png)) {
        error = path + ": GDI+ has no PNG encoder";
        return false;
    }
    // The Bitmap does not copy the pixels it is given and wants a writable pointer. This copy is
    // declared before the bitmap, so it outlives it.
    std::vector<uint32_t> pixels = picture.argb;
    Gdiplus::Bitmap bitmap(picture.width, picture.height, picture.width * 4, PixelFormat32bppARGB,
                           reinterpret_cast<BYTE*>(pixels.data()));
    if (bitmap.Save(Wide(path).c_str(), &png, nullptr) != Gdiplus::Ok) {
        error = path + ": cannot be written";
        return false;
    }
    return true;
}
