// The default name of a snapshot: "Varonel_" and the local time in a fixed
// English form, 32 characters whatever the locale, with no line feed.
#include "vm_operations.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

struct SnapshotNameCase {
    const char* name;
    int year, month, day, weekday, hour, minute, second;
    const char* expected;
};

const SnapshotNameCase kNameCases[] = {
    {"SingleDigitsPadded", 2025, 0, 5, 0, 3, 4, 5, "Varonel_Sun Jan 05 03:04:05 2025"},
    {"LastSecondOfTheYear", 2026, 11, 31, 4, 23, 59, 59, "Varonel_Thu Dec 31 23:59:59 2026"},
    {"Midnight", 2024, 1, 29, 4, 0, 0, 0, "Varonel_Thu Feb 29 00:00:00 2024"},
    {"Saturday", 2027, 6, 17, 6, 12, 30, 9, "Varonel_Sat Jul 17 12:30:09 2027"},
};

TEST(DefaultSnapshotName, FixedEnglishFormOfThirtyTwoCharacters)
{
    for (const SnapshotNameCase& c : kNameCases) {
        SCOPED_TRACE(c.name);
        std::tm now{};
        now.tm_year = c.year - 1900;
        now.tm_mon = c.month;
        now.tm_mday = c.day;
        now.tm_wday = c.weekday;
        now.tm_hour = c.hour;
        now.tm_min = c.minute;
        now.tm_sec = c.second;
        const std::string name = VirtualWareRaw::DefaultSnapshotName(now);
        EXPECT_EQ(name, c.expected);
        EXPECT_EQ(name.size(), 32u);
        EXPECT_EQ(name.find('\n'), std::string::npos);
    }
}

}  // namespace
