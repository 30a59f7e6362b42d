// PNG files read and written with libpng.
#include "testsupport/picture_compare.h"

#include <png.h>

#include <cstring>

// On failure `error` holds the path and libpng's message. Width and height are set only after the
// header has been read.
bool testsupport::ReadPng(const std::string& path, Picture& picture, std::string& error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    // Asks libpng to convert any PNG to bytes in the order B, G, R, A, which a little-endian
    // machine reads as 0xAARRGGBB.
    image.format = PNG_FORMAT_BGRA;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    // Must be sized before the read; libpng writes straight into it. The zero stride below means
    // rows without gaps.
    picture.argb.assign(static_cast<size_t>(image.width) * image.height, 0);
    if (!png_image_finish_read(&image, nullptr, picture.argb.data(), 0, nullptr)) {
        error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

// The pixel array must hold width times height values, since libpng reads that many.
bool testsupport::WritePng(const std::string& path, const Picture& picture, std::string& error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_BGRA;
    if (!png_image_write_to_file(&image, path.c_str(), 0, picture.argb.data(), 0, nullptr)) {
        error = path + ": " + image.message;
        return false;
    }
    return true;
}
