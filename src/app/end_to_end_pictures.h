// A page of the program as the screen shows it, compared with a reference
// picture: taken once the window stopped changing, what changes from run to
// run painted over, and taken again while a loaded program still draws.
// Shared by the end-to-end tests on the stand-in and under Wine. Linux only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/picture_compare.h"
#include "testsupport/window_inspection.h"
#include "testsupport/x_input.h"

namespace end_to_end {

// A picture is taken once the screen stayed the same this long.
constexpr std::chrono::milliseconds kSteady{1000};
// What a masked part of a picture shows.
constexpr uint32_t kMaskColour = 0xFFFF00FF;

// The screen's `window` once it stopped changing for kSteady (before `end`).
inline void SteadyPicture(testsupport::XInput& input, const testsupport::InspectedWindow& window,
                          const std::string& name, std::chrono::steady_clock::time_point end,
                          testsupport::Picture& last)
{
    testsupport::Picture now;
    auto steadySince = std::chrono::steady_clock::now();
    ASSERT_TRUE(input.Screenshot(window.left, window.top, window.right - window.left, window.bottom - window.top,
                                 last))
        << input.Error();
    while (std::chrono::steady_clock::now() - steadySince < kSteady) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << name << ": the window never stopped changing";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(input.Screenshot(window.left, window.top, window.right - window.left,
                                     window.bottom - window.top, now))
            << input.Error();
        if (now.argb != last.argb) {
            last = std::move(now);
            steadySince = std::chrono::steady_clock::now();
        }
    }
}

// The top-level `window` as the screen shows it once it stopped changing,
// compared with the reference picture `folder`/`name`.png. The rectangles of
// `masked` (what changes from run to run, such as a text naming the server's
// port) are painted over before the comparison. A loaded program may leave
// a window half drawn for a while: the picture is taken again until it
// matches, within `limit`.
inline void ExpectPicture(testsupport::XInput& input, const testsupport::InspectedWindow& window,
                          const std::string& folder, const std::string& name, std::chrono::milliseconds limit,
                          const std::vector<testsupport::InspectedWindow>& masked = {})
{
    ASSERT_GT(window.right, window.left);
    const bool referenced = std::filesystem::exists(folder + "/" + name + ".png");
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        testsupport::Picture picture;
        ASSERT_NO_FATAL_FAILURE(SteadyPicture(input, window, name, end, picture));
        for (const testsupport::InspectedWindow& mask : masked) {
            ASSERT_GT(mask.right, mask.left) << name << ": nothing to mask";
            for (int y = std::max(mask.top, window.top); y < std::min(mask.bottom, window.bottom); ++y)
                for (int x = std::max(mask.left, window.left); x < std::min(mask.right, window.right); ++x)
                    picture.argb[static_cast<size_t>(y - window.top) * picture.width + (x - window.left)] =
                        kMaskColour;
        }
        const ::testing::AssertionResult matches = testsupport::MatchesReference(picture, folder, name);
        if (matches || !referenced || std::chrono::steady_clock::now() >= end) {
            EXPECT_TRUE(matches);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

}  // namespace end_to_end
