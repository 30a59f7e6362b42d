// Pictures for drawing tests: PNG files in and out, and the comparison of a
// drawn picture with a reference PNG that the test's own first run made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Straight (not premultiplied) 0xAARRGGBB pixels, row by row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;

    uint32_t At(int x, int y) const { return argb[static_cast<size_t>(y) * width + x]; }
};

// False with a reason in `error` when the file cannot be read or written.
bool ReadPng(const std::string& path, Picture& picture, std::string& error);
bool WritePng(const std::string& path, const Picture& picture, std::string& error);

// Compares `actual` with the reference PNG `folder`/`name`.png. A pixel
// differs when one of its premultiplied channels is off by more than
// `tolerance`; the pictures match when the sizes agree and at most
// `maxShare` of the pixels differ. Without a reference the picture becomes
// it (the first run; look at it before committing) and the test passes with
// a note. On a mismatch the drawn picture is written beside the reference as
// `name`.actual.png, so the two can be looked at side by side.
::testing::AssertionResult MatchesReference(const Picture& actual, const std::string& folder, const std::string& name,
                                            int tolerance = 8, double maxShare = 0.005);

}  // namespace testsupport
