/*
 * Compares a drawn picture with a reference PNG kept in a folder and reports the result as a
 * googletest assertion. When no reference exists yet, the picture becomes the reference and the
 * check passes. Otherwise sizes must match, and the share of pixels that differ by more than the
 * tolerance must not exceed the given limit. On a mismatch the drawn picture is saved beside the
 * reference for inspection, and the next match removes it.
 */
#include "testsupport/picture_compare.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace {

// Weights a colour channel by its alpha, rounded, so 255 at alpha 128 gives 128. Fully transparent
// pixels thus compare equal whatever colour they carry. Shift 24 selects alpha itself.
uint32_t Premultiplied(uint32_t argb, int shift)
{
    const uint32_t alpha = argb >> 24;
    const uint32_t channel = (argb >> shift) & 0xFF;
    return shift == 24 ? alpha : (channel * alpha + 127) / 255;
}

}  // namespace

::testing::AssertionResult testsupport::MatchesReference(const Picture& actual, const std::string& folder,
                                                         const std::string& name, int tolerance, double maxShare)
{
    const std::string reference = folder + "/" + name + ".png";
    const std::string drawn = folder + "/" + name + ".actual.png";
    std::string error;
    if (!std::filesystem::exists(reference)) {
        std::filesystem::create_directories(folder);
        if (!WritePng(reference, actual, error))
            return ::testing::AssertionFailure() << "cannot write the first reference: " << error;
        std::printf("note: %s had no reference picture; this run's picture became it\n", reference.c_str());
        return ::testing::AssertionSuccess();
    }
    Picture expected;
    if (!ReadPng(reference, expected, error))
        return ::testing::AssertionFailure() << error;
    std::ostringstream why;
    size_t differing = 0;
    int worst = 0;
    if (expected.width != actual.width || expected.height != actual.height) {
        why << name << ": size " << actual.width << "x" << actual.height << ", reference " << expected.width << "x"
            << expected.height;
    } else {
        for (size_t i = 0; i < actual.argb.size(); ++i) {
            int pixelWorst = 0;
            for (int shift : {0, 8, 16, 24}) {
                const int a = static_cast<int>(Premultiplied(actual.argb[i], shift));
                const int e = static_cast<int>(Premultiplied(expected.argb[i], shift));
                // A pixel counts by its worst channel, so it is counted once however many channels
                // differ.
                pixelWorst = std::max(pixelWorst, std::abs(a - e));
            }
            worst = std::max(worst, pixelWorst);
            if (pixelWorst > tolerance)
                ++differing;
        }
        // An empty picture would otherwise divide by zero.
        const double share = actual.argb.empty() ? 0.0 : static_cast<double>(differing) / actual.argb.size();
        if (share <= maxShare) {
            std::filesystem::remove(drawn);
            return ::testing::AssertionSuccess();
        }
        why << name << ": " << differing << " of " << actual.argb.size() << " pixels differ by more than "
            << tolerance << " (worst " << worst << ")";
    }
    // Failing to save the drawn picture only leaves its path out of the message.
    if (WritePng(drawn, actual, error))
        why << "; drawn picture: " << drawn;
    return ::testing::AssertionFailure() << why.str();
}
