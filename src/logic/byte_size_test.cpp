#include "logic/byte_size.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#ifndef _WIN32
#include "winsim/nls_control.h"
#endif

namespace {

using VexaInstaller::FormatByteSize;

constexpr int64_t kKb = int64_t{1} << 10;
constexpr int64_t kMb = int64_t{1} << 20;
constexpr int64_t kGb = int64_t{1} << 30;
constexpr int64_t kTb = int64_t{1} << 40;

// The user's locale written by the test: the decimal separator is the user's.
class ByteSize : public testsupport::MachineTest {
protected:
    void UseLocale(const char* name)
    {
#ifndef _WIN32
        winsim::LocaleProfile profile;
        profile.userLocale = name;
        winsim::WriteLocaleProfile(profile);
#else
        (void)name;
#endif
    }
};

TEST_F(ByteSize, UnitsAndCutHundredths)
{
    SKIP_ON_REAL_WINDOWS("the user's locale written by the test");
    UseLocale("en-US");
    struct Case {
        int64_t bytes;
        const wchar_t* text;
    };
    const Case cases[] = {
        {0, L"0 bytes"},
        {1, L"1 bytes"},
        {1023, L"1023 bytes"},
        {kKb, L"1 KB"},
        {1536, L"1.5 KB"},
        {kMb - 1, L"1023.99 KB"},
        {kMb, L"1 MB"},
        {kGb, L"1 GB"},
        // Hundredths are cut, never rounded up into the next whole number.
        {kTb - 1, L"1023.99 GB"},
        {kTb, L"1 TB"},
        {2 * kGb + kGb / 4, L"2.25 GB"},
        // Six significant digits at most, as "%g" writes them.
        {123456 * kTb + kTb / 4, L"123456 TB"},
        {std::numeric_limits<int64_t>::max(), L"8.38861e+06 TB"},
        {-1536, L"-1.5 KB"},
        {-1100, L"-1.07 KB"},
        {-1025, L"-1 KB"},
        // The smallest count has no positive twin in 64 bits; its magnitude is
        // still 2^63.
        {std::numeric_limits<int64_t>::min(), L"-8.38861e+06 TB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(FormatByteSize(c.bytes), c.text);
    }
}

TEST_F(ByteSize, UsersDecimalSeparator)
{
    SKIP_ON_REAL_WINDOWS("the user's locale written by the test");
    UseLocale("de-DE");
    EXPECT_EQ(FormatByteSize(1536), L"1,5 KB");
    EXPECT_EQ(FormatByteSize(-kTb + 1), L"-1023,99 GB");
    EXPECT_EQ(FormatByteSize(kMb), L"1 MB");
    // The process's own C locale stays as it was: formatting did not switch it.
    char text[16];
    std::snprintf(text, sizeof text, "%g", 1.5);
    EXPECT_STREQ(text, "1.5");
}

TEST_F(ByteSize, WorkersFormatWithoutTouchingTheProcesssLocale)
{
    SKIP_ON_REAL_WINDOWS("the user's locale written by the test");
    UseLocale("de-DE");
    const std::string before = std::setlocale(LC_ALL, nullptr);
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            for (int n = 0; n < 200; ++n) {
                if (FormatByteSize(1536) != L"1,5 KB" || FormatByteSize(-kGb - kGb / 2) != L"-1,5 GB")
                    ++wrong;
            }
        });
    }
    // Meanwhile the process's C locale stays what it was, and "%g" keeps
    // its point.
    int changed = 0;
    std::thread watcher([&] {
        char text[16];
        while (!done) {
            std::snprintf(text, sizeof text, "%g", 2.5);
            if (before != std::setlocale(LC_ALL, nullptr) || std::string(text) != "2.5")
                ++changed;
        }
    });
    for (auto& worker : workers)
        worker.join();
    done = true;
    watcher.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

}  // namespace
