/*
 * Checks conversion between seconds since 1970 and calendar fields, and the arithmetic, ordering
 * and error reporting built on it. Table cases set a time zone through a scoped guard, build a
 * value and compare one text form holding its fields, weekday, day of year and daylight flag.
 * Results are then converted the other way, so that fields and seconds must agree. The tables
 * concentrate on places where the conversion changes its path: 1970, the end of the run time's
 * range, leap days, changes of the clocks and both ends of the supported range. The zone is
 * process-wide state, so a guard must exist before a local value is built and must outlive its
 * use.
 */
#include "foundation/date_time.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/safe_assert.h"
#include "testsupport/assertion_capture.h"
#include "testsupport/platform_skip.h"

namespace {

using Common::DateTime;

// Points the process at a time zone for one scope.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone)
    {
        // The call returns the length without the terminator on success, the needed size when the
        // buffer is too small, and 0 when there is no value. A length above 0 and below the buffer
        // size therefore means that the buffer holds the whole string.
        char old[256];
        const DWORD length = GetEnvironmentVariableA("TZ", old, sizeof(old));
        if (length > 0 && length < sizeof(old))
            previous_ = old;
        // The old value has to be read before this line overwrites it.
        SetEnvironmentVariableA("TZ", zone);
    }
    // Passing a null pointer deletes the variable, so a process that started without TZ ends the
    // scope without it.
    ~ScopedZone() { SetEnvironmentVariableA("TZ", previous_ ? previous_->c_str() : nullptr); }
    // A copy would restore the old zone a second time, possibly in the middle of another scope.
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    // Empty means that there is nothing to put back, and the destructor then removes the variable.
    std::optional<std::string> previous_;
};

using testsupport::AssertionCapture;

// Named zones ("Europe/Berlin") in TZ are read by the stand-in's CRT as on
// Linux; the Windows CRT reads only the "EST5EDT" form there and otherwise
// follows the system's zone, which a test cannot change.
constexpr const char* kNamedZones = "named time zones in TZ";

// Puts the fields into one string, so that a single comparison covers them and a failure shows the
// whole date. The invalid value is handled first, because its fields are merely zeroed and would
// otherwise print as a date.
std::string Describe(const DateTime& value)
{
    if (!value.IsValid())
        return "invalid";
    const std::tm& t = value.BrokenDown();
    char text[128];
    // The width of 4 is a minimum, so the year 29229671 prints in full. Nanoseconds are cut to
    // milliseconds, not rounded: 999999999 prints as .999, and tests that care about the rest
    // compare Nanoseconds() separately.
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d wday %d yday %d dst %d",
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  value.Nanoseconds() / 1000000, t.tm_wday, t.tm_yday, t.tm_isdst);
    return text;
}

constexpr auto kLocal = DateTime::Local;
constexpr auto kUtc = DateTime::Utc;

// --- seconds to fields, and back ---

struct FromSecondsCase {
    const char* name;
    DateTime::Kind kind;
    // Set for UTC cases as well, although their conversion does not depend on it.
    const char* zone;
    int64_t seconds;
    int32_t nanoseconds;
    const char* expected;  // "invalid" for the invalid value
};

// The leap day cases near midnight have a UTC date that differs from the local one. 13574561400 is
// 2400-02-28 23:30 UTC, converted through 28 February 3000, where Berlin already shows 1 March
// 00:30. Only the offset of 3600 seconds is taken from that result; added to the real seconds it
// gives 2400-02-29 00:30. The range limits apply to the UTC seconds, so local fields may show 1600
// or 29229672 while the value is still valid.
const FromSecondsCase kFromSecondsCases[] = {
    {"UtcEpoch", kUtc, "UTC", 0, 0, "1970-01-01 00:00:00.000 wday 4 yday 0 dst 0"},
    {"UtcSecondBeforeEpoch", kUtc, "UTC", -1, 0, "1969-12-31 23:59:59.000 wday 3 yday 364 dst 0"},
    {"UtcRangeStart", kUtc, "UTC", -11644473600LL, 0, "1601-01-01 00:00:00.000 wday 1 yday 0 dst 0"},
    {"UtcRangeEnd", kUtc, "UTC", 922337189107199LL, 999999999, "29229671-12-31 23:59:59.999 wday 4 yday 364 dst 0"},
    {"UtcLeapDay2400", kUtc, "UTC", 13574606400LL, 0, "2400-02-29 12:00:00.000 wday 2 yday 59 dst 0"},
    {"UtcMarchFirst2400", kUtc, "UTC", 13574649600LL, 0, "2400-03-01 00:00:00.000 wday 3 yday 60 dst 0"},
    {"UtcCrtRangeEnd", kUtc, "UTC", 32535244799LL, 0, "3001-01-01 07:59:59.000 wday 4 yday 0 dst 0"},
    {"UtcAfterCrtRange", kUtc, "UTC", 32535244800LL, 0, "3001-01-01 08:00:00.000 wday 4 yday 0 dst 0"},
    {"Utc1900IsCommon", kUtc, "UTC", -2203977600LL, 0, "1900-02-28 00:00:00.000 wday 3 yday 58 dst 0"},
    {"Utc1900MarchFirst", kUtc, "UTC", -2203891200LL, 0, "1900-03-01 00:00:00.000 wday 4 yday 59 dst 0"},
    {"UtcLeapDay1968", kUtc, "UTC", -58039200LL, 0, "1968-02-29 06:00:00.000 wday 4 yday 59 dst 0"},
    {"KeepsNanoseconds", kUtc, "UTC", 0, 123456789, "1970-01-01 00:00:00.123 wday 4 yday 0 dst 0"},
    {"BerlinNewYearBeforeEpoch", kLocal, "Europe/Berlin", -3600, 0, "1970-01-01 00:00:00.000 wday 4 yday 0 dst 0"},
    {"BerlinLeapDayAfterUtcMidnight", kLocal, "Europe/Berlin", 13574561400LL, 0,
     "2400-02-29 00:30:00.000 wday 2 yday 59 dst 0"},
    {"NewYorkLeapDayBeforeUtcMidnight", kLocal, "America/New_York", 13574651400LL, 0,
     "2400-02-29 19:30:00.000 wday 2 yday 59 dst 0"},
    {"NewYorkLastDayOfLeapYear", kLocal, "America/New_York", -283989600LL, 0,
     "1960-12-31 21:00:00.000 wday 6 yday 365 dst 0"},
    {"NewYorkSummer1960", kLocal, "America/New_York", -299851200LL, 0, "1960-07-01 08:00:00.000 wday 5 yday 182 dst 1"},
    {"BerlinSummer3500", kLocal, "Europe/Berlin", 48297816000LL, 0, "3500-07-01 14:00:00.000 wday 0 yday 181 dst 1"},
    {"BerlinRangeEnd", kLocal, "Europe/Berlin", 922337189107199LL, 0,
     "29229672-01-01 00:59:59.000 wday 5 yday 0 dst 0"},
    {"NewYorkRangeStart", kLocal, "America/New_York", -11644473600LL, 0,
     "1600-12-31 19:00:00.000 wday 0 yday 365 dst 0"},
    {"BerlinSummer2024", kLocal, "Europe/Berlin", 1719835200LL, 0, "2024-07-01 14:00:00.000 wday 1 yday 182 dst 1"},
    {"KolkataEpoch", kLocal, "Asia/Kolkata", 0, 0, "1970-01-01 05:30:00.000 wday 4 yday 0 dst 0"},
    {"BeforeRange", kUtc, "UTC", -11644473601LL, 0, "invalid"},
    {"AfterRange", kUtc, "UTC", 922337189107200LL, 0, "invalid"},
    {"InvalidSeconds", kUtc, "UTC", DateTime::kInvalidSeconds, 0, "invalid"},
    {"LargestSeconds", kLocal, "UTC", INT64_MAX, 0, "invalid"},
    {"NegativeNanoseconds", kUtc, "UTC", 0, -1, "invalid"},
    {"WholeSecondOfNanoseconds", kUtc, "UTC", 0, 1000000000, "invalid"},
    {"UnknownKind", static_cast<DateTime::Kind>(3), "UTC", 0, 0, "invalid"},
};

class DateTimeFromSeconds : public ::testing::TestWithParam<FromSecondsCase> {};

// Goes from seconds to fields with the constructor, then feeds those fields to Set and expects the
// same seconds.
TEST_P(DateTimeFromSeconds, DerivesTheCalendarFieldsAndSetGivesTheSecondsBack)
{
    const FromSecondsCase& c = GetParam();
    if (c.kind == kLocal)
        SKIP_ON_REAL_WINDOWS(kNamedZones);
    // Must come before the first value, because the constructor already converts with the current
    // zone.
    ScopedZone zone(c.zone);
    const DateTime value(c.kind, c.seconds, c.nanoseconds);
    EXPECT_EQ(Describe(value), c.expected);
    // The kind is kept even when the value is invalid, including the unknown kind 3, since it is
    // stored before the arguments are checked.
    EXPECT_EQ(value.GetKind(), c.kind);
    if (!value.IsValid()) {
        EXPECT_EQ(value.Seconds(), DateTime::kInvalidSeconds);
        EXPECT_EQ(value.Nanoseconds(), 0);
        return;
    }
    EXPECT_EQ(value.Seconds(), c.seconds);
    const std::tm& t = value.BrokenDown();
    // Starts from the epoch, so that the seconds under test can only come from Set.
    DateTime back(c.kind, 0, 0);
    // The fields count years from 1900 and months from 0, while Set takes the full year and months
    // from 1. The daylight flag goes along because in a repeated hour the other fields fit two
    // instants.
    back.Set(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, c.nanoseconds, t.tm_isdst);
    EXPECT_EQ(back.Seconds(), c.seconds);
    EXPECT_EQ(back.Nanoseconds(), c.nanoseconds);
    EXPECT_EQ(Describe(back), c.expected);
}

// The case names become part of the test names, so they must be unique and contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, DateTimeFromSeconds, ::testing::ValuesIn(kFromSecondsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every day of a leap year, a common year and their neighbours, far from the
// run time's range and inside it, in two zones: fields and seconds agree.
TEST(DateTimeFromSeconds, EveryNoonOfSeveralYearsRoundTrips)
{
    struct Span {
        const char* zone;
        DateTime::Kind kind;
        int64_t firstDay;  // days since 1970
        int days;
    };
    const Span spans[] = {
        {"Europe/Berlin", kLocal, -134774, 800},   // 1601 to 1603
        {"America/New_York", kLocal, -3653, 800},  // 1960 to 1962
        {"Australia/Sydney", kLocal, 19358, 800},  // 2023 to 2025
        {"UTC", kUtc, 157054, 800},                // 2400 to 2402
        {"Europe/Berlin", kLocal, 376200, 800},    // 3000 to 3002
    };
    for (const Span& span : spans) {
        SCOPED_TRACE(span.zone);
        ScopedZone zone(span.zone);
        // Reset for each span, as the first day has no predecessor to compare with.
        int previousYday = -1;
        for (int i = 0; i < span.days; ++i) {
            // Noon UTC falls on the same calendar date in all the zones listed; Sydney, the
            // furthest ahead, shows 22:00 or 23:00. The expected weekday can therefore be computed
            // from the UTC day number alone.
            const int64_t seconds = (span.firstDay + i) * 86400 + 43200;
            const DateTime value(span.kind, seconds, 0);
            // The checks in this loop are fatal, so one broken rule stops the test at the first
            // bad day instead of repeating for hundreds.
            ASSERT_TRUE(value.IsValid()) << seconds;
            const std::tm& t = value.BrokenDown();
            // One day later each time, on the weekday after the previous one.
            if (previousYday >= 0) {
                ASSERT_TRUE(t.tm_yday == previousYday + 1 || t.tm_yday == 0) << Describe(value);
            }
            // Day 0 was a Thursday, hence the 4. Adding 7 makes the remainder positive for days
            // before 1970: -134774 % 7 is -3, and (-3 + 7 + 4) % 7 is 1, a Monday.
            ASSERT_EQ(t.tm_wday, static_cast<int>(((span.firstDay + i) % 7 + 7 + 4) % 7)) << Describe(value);
            previousYday = t.tm_yday;
            DateTime back(span.kind, 0, 0);
            // Reads through the accessors this time, which already give the full year and a month
            // counted from 1, the form that Set expects.
            back.Set(value.Year(), value.Month(), value.Day(), value.Hour(), value.Minute(), value.Second(), 0,
                     t.tm_isdst);
            ASSERT_EQ(back.Seconds(), seconds) << Describe(value);
        }
    }
}

// --- Set ---

struct SetCase {
    const char* name;
    DateTime::Kind kind;
    const char* zone;
    // Passed to Set unchanged; values outside the usual ranges are intended and carry into the
    // next larger field.
    int32_t year, month, day, hour, minute, second;
    int64_t nanoseconds;
    // 1 reads the fields as summer time, 0 as standard time, and -1 leaves the choice to the run
    // time.
    int32_t isdst;
    int64_t expectedSeconds;  // kInvalidSeconds: invalid
    const char* expected;
};

constexpr int64_t kInvalid = DateTime::kInvalidSeconds;

// HugeNanoseconds adds 9223372036 whole seconds to 1704067200 and keeps 854775807 nanoseconds. In
// YearUnderflow the year no longer fits once 1900 is subtracted, while YearOverflow fits and fails
// later on the range of seconds. BerlinGapAsStandardTime names 02:30, which the clocks skip; read
// as standard time it is 01:30 UTC, shown as 03:30 summer time. HonoluluLastEvening3000 is
// 3001-01-01 09:00 UTC, past the run time's last second, so it is converted by way of the day
// before.
const SetCase kSetCases[] = {
    {"Month14IsFebruaryNextYear", kUtc, "UTC", 2023, 14, 29, 12, 0, 0, 0, 0, 1709208000,
     "2024-02-29 12:00:00.000 wday 4 yday 59 dst 0"},
    {"Month0IsDecemberBefore", kUtc, "UTC", 2024, 0, 31, 23, 59, 59, 0, 0, 1704067199,
     "2023-12-31 23:59:59.000 wday 0 yday 364 dst 0"},
    {"Second75", kUtc, "UTC", 2024, 2, 28, 23, 59, 75, 0, 0, 1709164815,
     "2024-02-29 00:00:15.000 wday 4 yday 59 dst 0"},
    {"SecondMinus1BeforeEpoch", kUtc, "UTC", 1970, 1, 1, 0, 0, -1, 0, 0, -1,
     "1969-12-31 23:59:59.000 wday 3 yday 364 dst 0"},
    {"NanosecondsCarry", kUtc, "UTC", 1970, 1, 1, 0, 0, 0, 1500000000, 0, 1,
     "1970-01-01 00:00:01.500 wday 4 yday 0 dst 0"},
    {"NegativeNanosecondsBorrow", kUtc, "UTC", 1970, 1, 1, 0, 0, 0, -1, 0, -1,
     "1969-12-31 23:59:59.999 wday 3 yday 364 dst 0"},
    {"Day0IsLastOfMonthBefore", kUtc, "UTC", 2400, 3, 0, 12, 0, 0, 0, 0, 13574606400LL,
     "2400-02-29 12:00:00.000 wday 2 yday 59 dst 0"},
    {"TwoBillionDays", kUtc, "UTC", 2024, 1, 2000000000, 0, 0, 0, 0, 0, 172801703980800LL,
     "5477838-01-05 00:00:00.000 wday 5 yday 4 dst 0"},
    {"FirstInstant", kUtc, "UTC", 1601, 1, 1, 0, 0, 0, 0, 0, -11644473600LL,
     "1601-01-01 00:00:00.000 wday 1 yday 0 dst 0"},
    {"BeforeFirstInstant", kUtc, "UTC", 1601, 1, 1, 0, 0, 0, -1, 0, kInvalid, "invalid"},
    {"AfterLastSecond", kUtc, "UTC", 29229672, 1, 1, 0, 0, 0, 0, 0, kInvalid, "invalid"},
    {"YearOverflow", kUtc, "UTC", INT32_MAX, 13, 1, 0, 0, 0, 0, 0, kInvalid, "invalid"},
    {"YearUnderflow", kUtc, "UTC", INT32_MIN, 1, 1, 0, 0, 0, 0, 0, kInvalid, "invalid"},
    {"HugeNanoseconds", kUtc, "UTC", 2024, 1, 1, 0, 0, 0, INT64_MAX, 0, 10927439236LL,
     "2316-04-11 23:47:16.854 wday 2 yday 101 dst 0"},
    {"BerlinNewYear1970", kLocal, "Europe/Berlin", 1970, 1, 1, 0, 0, 0, 0, -1, -3600,
     "1970-01-01 00:00:00.000 wday 4 yday 0 dst 0"},
    {"BerlinNewYear1601", kLocal, "Europe/Berlin", 1601, 1, 1, 0, 30, 0, 0, -1, kInvalid, "invalid"},
    {"BerlinGapAsStandardTime", kLocal, "Europe/Berlin", 2024, 3, 31, 2, 30, 0, 0, 0, 1711848600,
     "2024-03-31 03:30:00.000 wday 0 yday 90 dst 1"},
    {"BerlinRepeatedHourFirst", kLocal, "Europe/Berlin", 2024, 10, 27, 2, 30, 0, 0, 1, 1729989000,
     "2024-10-27 02:30:00.000 wday 0 yday 300 dst 1"},
    {"BerlinRepeatedHourSecond", kLocal, "Europe/Berlin", 2024, 10, 27, 2, 30, 0, 0, 0, 1729992600,
     "2024-10-27 02:30:00.000 wday 0 yday 300 dst 0"},
    {"NewYorkSummer1900", kLocal, "America/New_York", 1900, 7, 1, 12, 0, 0, 0, -1, -2193292800LL,
     "1900-07-01 12:00:00.000 wday 0 yday 181 dst 1"},
    {"HonoluluLastEvening3000", kLocal, "Pacific/Honolulu", 3000, 12, 31, 23, 0, 0, 0, -1, 32535248400LL,
     "3000-12-31 23:00:00.000 wday 3 yday 364 dst 0"},
    {"HonoluluLastEvening3001", kLocal, "Pacific/Honolulu", 3001, 12, 31, 23, 0, 0, 0, -1, 32566784400LL,
     "3001-12-31 23:00:00.000 wday 4 yday 364 dst 0"},
    {"BerlinLastEvening3000", kLocal, "Europe/Berlin", 3000, 12, 31, 23, 30, 0, 0, -1, 32535210600LL,
     "3000-12-31 23:30:00.000 wday 3 yday 364 dst 0"},
};

class DateTimeSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(DateTimeSet, CarriesFieldsOutOfRangeAndConverts)
{
    const SetCase& c = GetParam();
    if (c.kind == kLocal)
        SKIP_ON_REAL_WINDOWS(kNamedZones);
    // This case needs the run time to refuse the date, so that the library's own day arithmetic
    // takes over. The comparison goes through a string view because two character pointers would
    // compare addresses, not text.
    if (std::string_view(c.name) == "TwoBillionDays")
        SKIP_UNDER_WINE("_mkgmtime64 answers dates past the year 3000 instead of failing");
    ScopedZone zone(c.zone);
    // Begins with a valid time unlike the expected results, so that seconds or nanoseconds left
    // over from before the call would show.
    DateTime value(c.kind, 12345, 678000000);
    value.Set(c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanoseconds, c.isdst);
    EXPECT_EQ(value.Seconds(), c.expectedSeconds);
    EXPECT_EQ(Describe(value), c.expected);
    EXPECT_EQ(value.GetKind(), c.kind);
    // An invalid value has no seconds from which to rebuild it.
    if (value.IsValid()) {
        // The fields are those that the seconds give.
        EXPECT_EQ(Describe(DateTime(c.kind, value.Seconds(), value.Nanoseconds())), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(All, DateTimeSet, ::testing::ValuesIn(kSetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- AddMilliseconds ---

struct AddCase {
    const char* name;
    DateTime::Kind kind;
    const char* zone;
    int64_t seconds;
    int32_t nanoseconds;
    int64_t amount;
    const char* expected;
};

// BerlinIntoSummerTime starts at 01:59:59.500 standard time. One second moves the fields to
// 02:00:00.500, still read as standard time, which the zone shows as 03:00:00.500 summer time. A
// day of 86400000 milliseconds from noon before that change ends at 13:00, because elapsed time
// counts and not the hour on the clock. KeepsSubMillisecondPart turns 999999999 nanoseconds into a
// carry of one second and a rest of 999999, which still prints as .000.
const AddCase kAddCases[] = {
    {"IntoNewYear", kUtc, "UTC", 1704067199, 999000000, 1, "2024-01-01 00:00:00.000 wday 1 yday 0 dst 0"},
    {"BackIntoOldYear", kUtc, "UTC", 1704067200, 0, -1, "2023-12-31 23:59:59.999 wday 0 yday 364 dst 0"},
    {"KeepsSubMillisecondPart", kUtc, "UTC", 1704067199, 999999999, 1, "2024-01-01 00:00:00.000 wday 1 yday 0 dst 0"},
    {"OntoTheEpoch", kUtc, "UTC", -1, 999000000, 1, "1970-01-01 00:00:00.000 wday 4 yday 0 dst 0"},
    {"IntoLeapDay2400", kUtc, "UTC", 13574520000LL, 0, 86400000, "2400-02-29 12:00:00.000 wday 2 yday 59 dst 0"},
    {"OverLeapDay2400", kUtc, "UTC", 13574520000LL, 0, 2 * 86400000LL,
     "2400-03-01 12:00:00.000 wday 3 yday 60 dst 0"},
    {"OutOfTheCrtRange", kUtc, "UTC", 32535244799LL, 0, 1000, "3001-01-01 08:00:00.000 wday 4 yday 0 dst 0"},
    {"BackIntoTheCrtRange", kUtc, "UTC", 32535244800LL, 0, -1000, "3001-01-01 07:59:59.000 wday 4 yday 0 dst 0"},
    {"ToLastMillisecond", kUtc, "UTC", 922337189107199LL, 0, 999,
     "29229671-12-31 23:59:59.999 wday 4 yday 364 dst 0"},
    {"PastLastSecond", kUtc, "UTC", 922337189107199LL, 0, 1000, "invalid"},
    {"BeforeFirstInstant", kUtc, "UTC", -11644473600LL, 0, -1, "invalid"},
    {"Largest", kUtc, "UTC", 0, 0, INT64_MAX, "invalid"},
    {"Smallest", kUtc, "UTC", 0, 0, INT64_MIN, "invalid"},
    {"FourHundredYears", kUtc, "UTC", 0, 0, 146097 * 86400000LL, "2370-01-01 00:00:00.000 wday 4 yday 0 dst 0"},
    {"BerlinIntoSummerTime", kLocal, "Europe/Berlin", 1711846799, 500000000, 1000,
     "2024-03-31 03:00:00.500 wday 0 yday 90 dst 1"},
    {"BerlinDayAcrossSpringChange", kLocal, "Europe/Berlin", 1711796400, 0, 86400000,
     "2024-03-31 13:00:00.000 wday 0 yday 90 dst 1"},
    {"BerlinIntoRepeatedHour", kLocal, "Europe/Berlin", 1729989000, 0, 3600000,
     "2024-10-27 02:30:00.000 wday 0 yday 300 dst 0"},
    {"BerlinFromBeforeEpoch", kLocal, "Europe/Berlin", -1, 0, 1000, "1970-01-01 01:00:00.000 wday 4 yday 0 dst 0"},
    {"NewYorkBackBefore1970", kLocal, "America/New_York", 0, 0, -366 * 86400000LL,
     "1968-12-30 19:00:00.000 wday 1 yday 364 dst 0"},
};

class DateTimeAdd : public ::testing::TestWithParam<AddCase> {};

// Checks the moved value in three ways: its fields, its distance from the start, and a fresh
// conversion of its seconds.
TEST_P(DateTimeAdd, MovesByElapsedTime)
{
    const AddCase& c = GetParam();
    if (c.kind == kLocal)
        SKIP_ON_REAL_WINDOWS(kNamedZones);
    ScopedZone zone(c.zone);
    const DateTime before(c.kind, c.seconds, c.nanoseconds);
    // AddMilliseconds reports an assertion on an invalid value, so a bad table row must stop here.
    ASSERT_TRUE(before.IsValid());
    DateTime after = before;
    after.AddMilliseconds(c.amount);
    EXPECT_EQ(Describe(after), c.expected);
    if (after.IsValid()) {
        // The exact amount comes back because both values have the same part below a millisecond,
        // so the truncation in the difference loses nothing.
        EXPECT_EQ(after.DiffMilliseconds(before), c.amount);
        EXPECT_EQ(Describe(DateTime(c.kind, after.Seconds(), after.Nanoseconds())), c.expected);
        EXPECT_EQ(after.Nanoseconds() % 1000000, c.nanoseconds % 1000000);
    } else {
        EXPECT_EQ(after.Seconds(), DateTime::kInvalidSeconds);
        // Becoming invalid clears the time but not the kind, so a later Set still converts in the
        // same way.
        EXPECT_EQ(after.GetKind(), c.kind);
    }
}

INSTANTIATE_TEST_SUITE_P(All, DateTimeAdd, ::testing::ValuesIn(kAddCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DateTimeAdd, ZeroChangesNothing)
{
    ScopedZone zone("Europe/Berlin");
    // The last second before Berlin's change to summer time. An amount of 0 returns before any
    // recomputation, and only seconds and nanoseconds are compared, so the check does not depend
    // on how the zone is read.
    DateTime value(kLocal, 1711846799, 123456789);
    value.AddMilliseconds(0);
    EXPECT_EQ(value.Seconds(), 1711846799);
    EXPECT_EQ(value.Nanoseconds(), 123456789);
}

// --- differences and order ---

TEST(DateTimeDiff, SubtractsMillisecondsTruncatingNanoseconds)
{
    struct Case {
        const char* name;
        int64_t seconds;
        int32_t nanoseconds;
        int64_t otherSeconds;
        int32_t otherNanoseconds;
        int64_t expected;
    };
    // Nanoseconds are subtracted and truncated toward zero before the seconds are added.
    // AcrossSecondsTruncatesEachPart has -999800000 nanoseconds, which become -999 milliseconds;
    // with 1000 for the second that makes 1, though only 0.2 milliseconds lie between the values.
    const Case cases[] = {
        {"SameSecond", 36000, 999900000, 36000, 100000, 999},
        {"SameSecondNegative", 36000, 100000, 36000, 999900000, -999},
        {"AcrossSecondsTruncatesEachPart", 36001, 100000, 36000, 999900000, 1},
        {"WholeRange", 922337189107199LL, 999999999, -11644473600LL, 0, 922348833580799999LL},
        {"WholeRangeBack", -11644473600LL, 0, 922337189107199LL, 999999999, -922348833580799999LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DateTime a(kUtc, c.seconds, c.nanoseconds);
        const DateTime b(kUtc, c.otherSeconds, c.otherNanoseconds);
        EXPECT_EQ(a.DiffMilliseconds(b), c.expected);
    }
}

TEST(DateTimeCompare, OrdersBySecondsThenNanosecondsWithInvalidFirst)
{
    const DateTime invalid;
    // Must stay in strictly ascending order, since the loops derive the expected results from the
    // positions. Nanoseconds count forward from the second even before 1970, so -1 with 999999999
    // is one nanosecond before the epoch.
    const std::vector<DateTime> ordered = {
        invalid,
        DateTime::RangeStart(),
        DateTime(kUtc, -1, 999999999),
        DateTime(kLocal, 0, 0),
        DateTime(kUtc, 0, 1),
        DateTime::CrtRangeEnd(),
        DateTime::SystemTimeEnd(),
        DateTime::RangeEnd(),
    };
    // Compares every pair in both directions and each value with itself, so an order that holds
    // only one way round fails.
    for (size_t i = 0; i < ordered.size(); ++i)
        for (size_t j = 0; j < ordered.size(); ++j) {
            SCOPED_TRACE(testing::Message() << i << " vs " << j);
            EXPECT_EQ(ordered[i].Compare(ordered[j]), i < j ? -1 : (i == j ? 0 : 1));
        }

    EXPECT_EQ(DateTime(kLocal, 0, 0).Compare(DateTime::Epoch()), 0);  // the kind takes no part
}

// --- predefined values ---

TEST(DateTimeConstants, HaveTheirUtcFields)
{
    struct Case {
        const char* name;
        // A reference is enough, as the predefined values are static objects that live until the
        // program ends.
        const DateTime& value;
        int64_t seconds;
        const char* expected;
    };
    const Case cases[] = {
        {"RangeStart", DateTime::RangeStart(), -11644473600LL, "1601-01-01 00:00:00.000 wday 1 yday 0 dst 0"},
        {"Epoch", DateTime::Epoch(), 0, "1970-01-01 00:00:00.000 wday 4 yday 0 dst 0"},
        {"CrtRangeEnd", DateTime::CrtRangeEnd(), 32535244799LL, "3001-01-01 07:59:59.000 wday 4 yday 0 dst 0"},
        {"RangeEnd", DateTime::RangeEnd(), 922337189107199LL, "29229671-12-31 23:59:59.000 wday 4 yday 364 dst 0"},
        {"SystemTimeEnd", DateTime::SystemTimeEnd(), 910670515199LL,
         "30827-12-31 23:59:59.999 wday 5 yday 364 dst 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.Seconds(), c.seconds);
        EXPECT_EQ(c.value.GetKind(), kUtc);
        EXPECT_EQ(Describe(c.value), c.expected);
    }
    // The text shows milliseconds only and would look the same for 999000000.
    EXPECT_EQ(DateTime::SystemTimeEnd().Nanoseconds(), 999999999);
}

// --- the clock ---

TEST(DateTimeNow, LocalAndUtcAreTheSameInstant)
{
    SKIP_ON_REAL_WINDOWS(kNamedZones);
    ScopedZone zone("Asia/Kolkata");
    // The two readings of the clock enclose both values. UTC is read before local time, which the
    // later comparisons rely on.
    const __time64_t before = _time64(nullptr);
    const DateTime utc = DateTime::NowUtc();
    const DateTime local = DateTime::NowLocal();
    const __time64_t after = _time64(nullptr);
    ASSERT_TRUE(utc.IsValid());
    ASSERT_TRUE(local.IsValid());
    EXPECT_EQ(utc.GetKind(), kUtc);
    EXPECT_EQ(local.GetKind(), kLocal);
    EXPECT_GE(utc.Seconds(), before);
    EXPECT_LE(local.Seconds(), after);
    EXPECT_EQ(utc.Nanoseconds() % 1000000, 0);  // the clock gives milliseconds
    EXPECT_GE(local.DiffMilliseconds(utc), 0);
    // Kolkata is 5:30 ahead of UTC all year.
    const int utcMinutes = utc.Hour() * 60 + utc.Minute();
    const int localMinutes = local.Hour() * 60 + local.Minute();
    // Wraps differences across midnight. At 20:00 UTC Kolkata shows 01:30, so 90 - 1200 is -1110,
    // and adding 1440 gives 330.
    const int shift = ((localMinutes - utcMinutes) % 1440 + 1440) % 1440;
    EXPECT_TRUE(shift == 330 || shift == 331) << shift;  // a minute may turn between the two reads
}

// --- misuse ---

TEST(DateTimeInvalid, ReadingAddingAndSubtractingReport)
{
    // Has to be in place before the first misuse, since the calls below report failed assertions
    // on purpose.
    AssertionCapture capture;
    // Building an invalid value reports nothing by itself; only its use does.
    DateTime invalid(kUtc, DateTime::kInvalidSeconds, 0);
    const DateTime valid(kUtc, 0, 0);
    EXPECT_EQ(invalid.Year(), 0);
    EXPECT_EQ(invalid.Month(), 0);
    EXPECT_EQ(invalid.Day(), 0);
    EXPECT_EQ(invalid.Hour(), 0);
    EXPECT_EQ(invalid.Minute(), 0);
    EXPECT_EQ(invalid.Second(), 0);
    EXPECT_EQ(invalid.Millisecond(), 0);
    invalid.AddMilliseconds(1000);
    EXPECT_FALSE(invalid.IsValid());
    EXPECT_EQ(invalid.DiffMilliseconds(valid), 0);
    // Either operand being invalid is enough for the report and the result 0.
    EXPECT_EQ(valid.DiffMilliseconds(invalid), 0);
    // Eight single checks come from the seven accessors and AddMilliseconds, the two double ones
    // from the differences. The comparison also fixes their order and shows that each call reports
    // once.
    const std::vector<std::string> expected = {
        "IsValid()", "IsValid()", "IsValid()", "IsValid()", "IsValid()", "IsValid()", "IsValid()", "IsValid()",
        "IsValid() && rhs.IsValid()", "IsValid() && rhs.IsValid()",
    };
    EXPECT_EQ(AssertionCapture::Expressions(), expected);
    EXPECT_EQ(valid.Year(), 1970);
    // Reading the valid year in between must not have added a report.
    EXPECT_EQ(AssertionCapture::Reports().size(), expected.size());
}

// Leaving the range is an ordinary outcome that callers detect with IsValid(), unlike using a
// value that is already invalid.
TEST(DateTimeInvalid, OutOfRangeResultsAreQuiet)
{
    AssertionCapture capture;
    DateTime value(kUtc, 922337189107199LL, 0);
    value.AddMilliseconds(1000);
    EXPECT_FALSE(value.IsValid());
    // Set does not look at the old state, so calling it on the value just made invalid is allowed
    // and reports nothing.
    value.Set(29229672, 1, 1, 0, 0, 0, 0, -1);
    EXPECT_FALSE(value.IsValid());
    const DateTime beyond(kUtc, 922337189107200LL, 0);
    EXPECT_FALSE(beyond.IsValid());
    EXPECT_TRUE(AssertionCapture::Reports().empty());
}

}  // namespace
