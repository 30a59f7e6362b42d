/*
 * Exercises the Win32 and C run time time calls against fixed tables and against the running
 * clock. Table rows hold an input, often a zone, and the expected outcome; a parameterised test
 * sets the zone with ScopedZone, makes the call and compares the result. Calendar fields are
 * mostly compared as one line of text from Describe, so a mismatch shows the whole date. Refusals
 * are checked for their effect on the output as well as for the error. Clock tests compare
 * readings with each other, since no fixed value can be expected. TZ belongs to the whole process,
 * so these tests must not run side by side on threads.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Points the process at a time zone for one scope.
class ScopedZone {
public:
    // Only the environment changes here; tzset is not called, so the calls under test have to
    // notice the new zone themselves.
    explicit ScopedZone(const char* zone)
    {
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // from getenv.
        if (const char* old = std::getenv("TZ"))
            previous_ = old;
        ::setenv("TZ", zone, 1);
    }
    ~ScopedZone()
    {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
    }
    // A copy would restore TZ a second time, possibly in the middle of another scope.
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    // Empty when TZ was not set at all, which differs from TZ being set to an empty string; the
    // destructor unsets it only in the first case.
    std::optional<std::string> previous_;
};

// Takes calendar numbers and does no range check, so rows can pass month 13 or second 75. The
// default isdst of -1 leaves it to mktime to decide whether daylight saving applies.
std::tm Fields(int year, int month, int day, int hour, int minute, int second, int isdst = -1)
{
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = isdst;
    return fields;
}

// Shows the nine standard fields only, so tm_gmtoff and tm_zone play no part in comparisons.
std::string Describe(const std::tm& t)
{
    char text[96];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d wday %d yday %d dst %d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday, t.tm_yday, t.tm_isdst);
    return text;
}

bool AllFieldsAre(const std::tm& t, int value)
{
    return t.tm_sec == value && t.tm_min == value && t.tm_hour == value && t.tm_mday == value &&
           t.tm_mon == value && t.tm_year == value && t.tm_wday == value && t.tm_yday == value &&
           t.tm_isdst == value;
}

// --- seconds to fields ---

struct ToFieldsCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    const char* zone;
    // Chooses _localtime64_s when true and _gmtime64_s when false.
    bool local;
    __time64_t seconds;
    const char* expected;  // null: EINVAL with every field -1
};

// Rows sit on both sides of each limit. Berlin's 1711846799 and 1711846800 are one second apart,
// yet the local clock jumps from 01:59:59 to 03:00:00. New York's 1730611800 and 1730615400 are an
// hour apart and both read 01:30, told apart only by dst. UtcLeapDay runs under Berlin time to
// show that the UTC conversion ignores TZ.
const ToFieldsCase kToFieldsCases[] = {
    {"UtcEpoch", "UTC", false, 0, "1970-01-01 00:00:00 wday 4 yday 0 dst 0"},
    {"UtcBeforeEpoch", "UTC", false, -1, nullptr},
    {"UtcLastSecond", "UTC", false, _MAX__TIME64_T, "3001-01-01 07:59:59 wday 4 yday 0 dst 0"},
    {"UtcPastLast", "UTC", false, _MAX__TIME64_T + 1, nullptr},
    {"UtcLeapDay", "Europe/Berlin", false, 951782400, "2000-02-29 00:00:00 wday 2 yday 59 dst 0"},
    {"BerlinEpoch", "Europe/Berlin", true, 0, "1970-01-01 01:00:00 wday 4 yday 0 dst 0"},
    {"NewYorkEpochIsDayBefore", "America/New_York", true, 0, "1969-12-31 19:00:00 wday 3 yday 364 dst 0"},
    {"BerlinSummer", "Europe/Berlin", true, 1719835200, "2024-07-01 14:00:00 wday 1 yday 182 dst 1"},
    {"BerlinLastStandardSecond", "Europe/Berlin", true, 1711846799, "2024-03-31 01:59:59 wday 0 yday 90 dst 0"},
    {"BerlinFirstSummerSecond", "Europe/Berlin", true, 1711846800, "2024-03-31 03:00:00 wday 0 yday 90 dst 1"},
    {"NewYorkRepeatedHourFirst", "America/New_York", true, 1730611800,
     "2024-11-03 01:30:00 wday 0 yday 307 dst 1"},
    {"NewYorkRepeatedHourSecond", "America/New_York", true, 1730615400,
     "2024-11-03 01:30:00 wday 0 yday 307 dst 0"},
    {"KolkataHalfHour", "Asia/Kolkata", true, 0, "1970-01-01 05:30:00 wday 4 yday 0 dst 0"},
    {"LocalBeforeEpoch", "UTC", true, -86400, nullptr},
    {"LocalLastSecondInHonolulu", "Pacific/Honolulu", true, _MAX__TIME64_T,
     "3000-12-31 21:59:59 wday 3 yday 364 dst 0"},
};

class CrtToFields : public ::testing::TestWithParam<ToFieldsCase> {};

TEST_P(CrtToFields, ConvertsInsideTheRangeAndRefusesOutside)
{
    const ToFieldsCase& c = GetParam();
    ScopedZone zone(c.zone);
    // Starts as zeros, so fields of -1 can only have come from the call.
    std::tm result{};
    // Cleared so that an EINVAL left by an earlier row cannot pass the check below.
    errno = 0;
    const errno_t rc = c.local ? _localtime64_s(&result, &c.seconds) : _gmtime64_s(&result, &c.seconds);
    if (c.expected == nullptr) {
        EXPECT_EQ(rc, EINVAL);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_TRUE(AllFieldsAre(result, -1)) << Describe(result);
    } else {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(Describe(result), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(All, CrtToFields, ::testing::ValuesIn(kToFieldsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CrtToFieldsArguments, NullPointersAreInvalid)
{
    const __time64_t zero = 0;
    std::tm result{};
    EXPECT_EQ(_gmtime64_s(nullptr, &zero), EINVAL);
    EXPECT_EQ(_localtime64_s(nullptr, &zero), EINVAL);
    EXPECT_EQ(_gmtime64_s(&result, nullptr), EINVAL);
    EXPECT_TRUE(AllFieldsAre(result, -1));
    // Reset because the call above has already filled the fields with -1, which would hide a
    // second call that wrote nothing.
    result = std::tm{};
    EXPECT_EQ(_localtime64_s(&result, nullptr), EINVAL);
    EXPECT_TRUE(AllFieldsAre(result, -1));
}

// --- fields to seconds ---

struct ToSecondsCase {
    const char* name;
    const char* zone;
    // Chooses _mktime64 when true and _mkgmtime64 when false.
    bool local;
    std::tm input;
    __time64_t expected;         // -1: refused, fields untouched
    const char* expectedFields;  // after normalisation
};

// In Berlin, 02:30 on 2024-03-31 does not exist; read as standard time it is 01:30 UTC, which
// comes back as 03:30 summer time. On 2024-10-27, 02:30 happens twice, and the hint picks
// 1729989000 or 1729992600, 3600 seconds apart. BerlinMidnightBeforeEpoch is refused because 00:30
// there is second -1800, while 19:00 on 1969-12-31 in New York is second 0 and passes.
const ToSecondsCase kToSecondsCases[] = {
    {"UtcEpoch", "UTC", false, Fields(1970, 1, 1, 0, 0, 0), 0, "1970-01-01 00:00:00 wday 4 yday 0 dst 0"},
    {"UtcBeforeEpoch", "UTC", false, Fields(1969, 12, 31, 23, 59, 59), -1, nullptr},
    {"UtcLastSecond", "UTC", false, Fields(3001, 1, 1, 7, 59, 59), _MAX__TIME64_T,
     "3001-01-01 07:59:59 wday 4 yday 0 dst 0"},
    {"UtcPastLast", "UTC", false, Fields(3001, 1, 1, 8, 0, 0), -1, nullptr},
    {"UtcMonthThirteen", "UTC", false, Fields(2023, 13, 1, 0, 0, 0), 1704067200,
     "2024-01-01 00:00:00 wday 1 yday 0 dst 0"},
    {"UtcSecondSeventyFive", "UTC", false, Fields(2024, 2, 28, 23, 59, 75), 1709164815,
     "2024-02-29 00:00:15 wday 4 yday 59 dst 0"},
    {"UtcIgnoresDaylightHint", "UTC", false, Fields(2024, 7, 1, 12, 0, 0, 1), 1719835200,
     "2024-07-01 12:00:00 wday 1 yday 182 dst 0"},
    {"BerlinMidnightBeforeEpoch", "Europe/Berlin", true, Fields(1970, 1, 1, 0, 30, 0), -1, nullptr},
    {"BerlinOneOClock", "Europe/Berlin", true, Fields(1970, 1, 1, 1, 0, 0), 0,
     "1970-01-01 01:00:00 wday 4 yday 0 dst 0"},
    {"NewYorkEveningBeforeEpoch", "America/New_York", true, Fields(1969, 12, 31, 19, 0, 0), 0,
     "1969-12-31 19:00:00 wday 3 yday 364 dst 0"},
    {"BerlinGapReadAsStandard", "Europe/Berlin", true, Fields(2024, 3, 31, 2, 30, 0, 0), 1711848600,
     "2024-03-31 03:30:00 wday 0 yday 90 dst 1"},
    {"BerlinRepeatedHourAsSummer", "Europe/Berlin", true, Fields(2024, 10, 27, 2, 30, 0, 1), 1729989000,
     "2024-10-27 02:30:00 wday 0 yday 300 dst 1"},
    {"BerlinRepeatedHourAsStandard", "Europe/Berlin", true, Fields(2024, 10, 27, 2, 30, 0, 0), 1729992600,
     "2024-10-27 02:30:00 wday 0 yday 300 dst 0"},
    {"BerlinSummerReadAsStandard", "Europe/Berlin", true, Fields(2024, 7, 1, 14, 0, 0, 0), 1719838800,
     "2024-07-01 15:00:00 wday 1 yday 182 dst 1"},
    {"HonoluluLastSecond", "Pacific/Honolulu", true, Fields(3000, 12, 31, 21, 59, 59), _MAX__TIME64_T,
     "3000-12-31 21:59:59 wday 3 yday 364 dst 0"},
    {"HonoluluPastLast", "Pacific/Honolulu", true, Fields(3000, 12, 31, 22, 0, 0), -1, nullptr},
};

class CrtToSeconds : public ::testing::TestWithParam<ToSecondsCase> {};

TEST_P(CrtToSeconds, NormalisesInsideTheRangeAndRefusesOutside)
{
    const ToSecondsCase& c = GetParam();
    ScopedZone zone(c.zone);
    // The call normalises its argument in place, so it gets a copy and c.input stays as the
    // reference.
    std::tm fields = c.input;
    errno = 0;
    const __time64_t result = c.local ? _mktime64(&fields) : _mkgmtime64(&fields);
    EXPECT_EQ(result, c.expected);
    if (c.expected == -1) {
        EXPECT_EQ(errno, EINVAL);
        // Compares the bytes, so a refused call may not even have normalised the fields.
        EXPECT_EQ(std::memcmp(&fields, &c.input, sizeof(fields)), 0) << Describe(fields);
    } else {
        EXPECT_EQ(Describe(fields), c.expectedFields);
    }
}

INSTANTIATE_TEST_SUITE_P(All, CrtToSeconds, ::testing::ValuesIn(kToSecondsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CrtToSecondsArguments, NullIsInvalid)
{
    errno = 0;
    EXPECT_EQ(_mktime64(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    // Cleared again, since the first call has just set it to EINVAL.
    errno = 0;
    EXPECT_EQ(_mkgmtime64(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(CrtZone, ChangingTzTakesEffectAtOnce)
{
    // 12 * 3600 seconds, noon UTC on 1970-01-01.
    const __time64_t noon = 43200;
    struct Step {
        const char* zone;
        int hour;
        int minute;
    };
    // UTC comes back at the end to show that a return to an earlier zone is noticed too.
    const Step steps[] = {{"UTC", 12, 0}, {"Asia/Kolkata", 17, 30}, {"America/New_York", 7, 0}, {"UTC", 12, 0}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.zone);
        // Destroyed at the end of each pass, so TZ is back to its former value before the next
        // step sets it.
        ScopedZone zone(step.zone);
        std::tm local{};
        ASSERT_EQ(_localtime64_s(&local, &noon), 0);
        EXPECT_EQ(local.tm_hour, step.hour);
        EXPECT_EQ(local.tm_min, step.minute);
        char* text = _ctime64(&noon);
        ASSERT_NE(text, nullptr);
        // The hour starts at offset 11, after "Thu Jan 01 ", and atoi stops at the colon.
        EXPECT_EQ(std::atoi(text + 11), step.hour);
    }
}

struct CtimeCase {
    const char* name;
    const char* zone;
    __time64_t seconds;
    const char* expected;  // null: refused
};

// The first row pins the day's leading zero, "02", where standard ctime would pad with a space.
// 315626635 is 1980-01-02 plus 7435 seconds, or 02:03:55.
const CtimeCase kCtimeCases[] = {
    {"DayWithLeadingZero", "UTC", 315626635, "Wed Jan 02 02:03:55 1980\n"},
    {"LocalTime", "Europe/Berlin", 1719835200, "Mon Jul 01 14:00:00 2024\n"},
    {"LastSecond", "UTC", _MAX__TIME64_T, "Thu Jan 01 07:59:59 3001\n"},
    {"BeforeEpoch", "UTC", -1, nullptr},
    {"PastLast", "UTC", _MAX__TIME64_T + 1, nullptr},
};

class Ctime : public ::testing::TestWithParam<CtimeCase> {};

TEST_P(Ctime, WritesTheFixedFormInLocalTime)
{
    const CtimeCase& c = GetParam();
    ScopedZone zone(c.zone);
    // Points into a buffer that the next call on this thread reuses, so the text is compared
    // before another call is made.
    const char* text = _ctime64(&c.seconds);
    if (c.expected == nullptr)
        EXPECT_EQ(text, nullptr);
    else
        EXPECT_STREQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(All, Ctime, ::testing::ValuesIn(kCtimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CrtClock, FtimeAgreesWithTimeAndTheZone)
{
    struct ZoneCase {
        const char* zone;
        // Minutes west of UTC without daylight saving, so New York stays at 300 and Berlin at -60
        // in summer as well.
        short timezone;
    };
    const ZoneCase zones[] = {{"UTC", 0}, {"Europe/Berlin", -60}, {"America/New_York", 300}, {"Asia/Kolkata", -330}};
    for (const ZoneCase& z : zones) {
        SCOPED_TRACE(z.zone);
        ScopedZone zone(z.zone);
        __timeb64 now{};
        // Together with `after` this brackets the _ftime64_s reading; the order holds unless the
        // system clock is set back in between.
        const __time64_t before = _time64(nullptr);
        ASSERT_EQ(_ftime64_s(&now), 0);
        // Starts at 0, so matching the returned time shows that the call stored it.
        __time64_t after = 0;
        EXPECT_EQ(_time64(&after), after);
        EXPECT_LE(before, now.time);
        EXPECT_LE(now.time, after);
        EXPECT_LT(now.millitm, 1000);
        EXPECT_EQ(now.timezone, z.timezone);
        std::tm local{};
        ASSERT_EQ(_localtime64_s(&local, &now.time), 0);
        // The flag is checked against the local conversion of the same second, so the test passes
        // in any season.
        EXPECT_EQ(now.dstflag != 0, local.tm_isdst > 0);
    }
    EXPECT_EQ(_ftime64_s(nullptr), EINVAL);
}

// --- FILETIME and SYSTEMTIME ---

uint64_t Ticks(const FILETIME& t)
{
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

FILETIME FileTime(uint64_t ticks)
{
    // The first cast drops the upper 32 bits, leaving the low half.
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// SYSTEMTIME places the day of the week between month and day, so `dow` moves from last argument
// to third initialiser.
SYSTEMTIME System(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms, WORD dow = 0)
{
    return {year, month, dow, day, hour, minute, second, ms};
}

struct SystemTimeCase {
    const char* name;
    SYSTEMTIME time;
    uint64_t ticks;
};

// The first and last rows are the ends of the accepted range. LeapDay is 1709210096.789 seconds
// after 1970; adding 11644473600 and multiplying by 10000000 gives its ticks.
const SystemTimeCase kSystemTimeCases[] = {
    {"First", System(1601, 1, 1, 0, 0, 0, 0, 1), 0},
    {"Epoch", System(1970, 1, 1, 0, 0, 0, 0, 4), 116444736000000000ull},
    {"LeapDay", System(2024, 2, 29, 12, 34, 56, 789, 4), 133536836967890000ull},
    {"Last", System(30827, 12, 31, 23, 59, 59, 999, 5), 9223149887999990000ull},
};

class SystemTimeConversion : public ::testing::TestWithParam<SystemTimeCase> {};

TEST_P(SystemTimeConversion, GivesTheTicksSince1601)
{
    const SystemTimeCase& c = GetParam();
    FILETIME file{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &file));
    EXPECT_EQ(Ticks(file), c.ticks);
    // The day of the week plays no part.
    SYSTEMTIME otherDay = c.time;
    // Adding 3 modulo 7 always gives a different weekday that is still valid.
    otherDay.wDayOfWeek = static_cast<WORD>((c.time.wDayOfWeek + 3) % 7);
    ASSERT_TRUE(SystemTimeToFileTime(&otherDay, &file));
    EXPECT_EQ(Ticks(file), c.ticks);
}

INSTANTIATE_TEST_SUITE_P(All, SystemTimeConversion, ::testing::ValuesIn(kSystemTimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SystemTimeConversion, RefusesFieldsOutOfRange)
{
    struct Bad {
        const char* name;
        SYSTEMTIME time;
    };
    // Each row breaks one field and keeps the others valid, so a refusal points to that field's
    // check. February 29 of 2023 needs the leap year rule, and April 31 the length of the month.
    const Bad cases[] = {
        {"Year1600", System(1600, 12, 31, 23, 59, 59, 999)}, {"Year30828", System(30828, 1, 1, 0, 0, 0, 0)},
        {"Month0", System(2024, 0, 1, 0, 0, 0, 0)},          {"Month13", System(2024, 13, 1, 0, 0, 0, 0)},
        {"Day0", System(2024, 1, 0, 0, 0, 0, 0)},            {"February29Of2023", System(2023, 2, 29, 0, 0, 0, 0)},
        {"April31", System(2024, 4, 31, 0, 0, 0, 0)},        {"Hour24", System(2024, 1, 1, 24, 0, 0, 0)},
        {"Minute60", System(2024, 1, 1, 0, 60, 0, 0)},       {"Second60", System(2024, 1, 1, 0, 0, 60, 0)},
        {"Millisecond1000", System(2024, 1, 1, 0, 0, 0, 1000)},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        // Marker values, compared after the call to show that a refusal writes nothing to the
        // output.
        FILETIME file{7, 7};
        // Cleared so that the error code seen below must come from this row's call.
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&c.time, &file));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(Ticks(file), Ticks(FILETIME{7, 7}));
    }
}

TEST(SystemClock, FileTimeAndLocalTimeAgree)
{
    // India keeps one offset all year, so the shift below does not depend on the date of the run.
    ScopedZone zone("Asia/Kolkata");
    FILETIME before{};
    GetSystemTimeAsFileTime(&before);
    SYSTEMTIME local{};
    GetLocalTime(&local);
    FILETIME after{};
    GetSystemTimeAsFileTime(&after);
    FILETIME localTicks{};
    ASSERT_TRUE(SystemTimeToFileTime(&local, &localTicks));
    const uint64_t shift = 19800ull * 10000000ull;  // +05:30
    // SYSTEMTIME keeps milliseconds only.
    EXPECT_LE(Ticks(before) / 10000 * 10000 + shift, Ticks(localTicks));
    // No rounding is needed on this side, because dropping the sub-millisecond part can only lower
    // the local time.
    EXPECT_LE(Ticks(localTicks), Ticks(after) + shift);
    const __time64_t now = _time64(nullptr);
    // The two clocks are read at different moments and in whole seconds, hence the two-second
    // tolerance.
    EXPECT_NEAR(static_cast<double>(Ticks(after) / 10000000ull - 11644473600ull), static_cast<double>(now), 2.0);
}

TEST(LocalFileTime, ShiftsByTheZonesCurrentBias)
{
    struct ZoneCase {
        const char* zone;
        int64_t offsetSeconds;
    };
    // None of these zones observes daylight saving, so the offset in force now is the same on
    // every day of the year.
    const ZoneCase zones[] = {{"UTC", 0}, {"Asia/Kolkata", 19800}, {"Pacific/Honolulu", -36000}};
    const uint64_t samples[] = {116444736000000000ull, 133536836967890000ull};
    for (const ZoneCase& z : zones) {
        SCOPED_TRACE(z.zone);
        ScopedZone zone(z.zone);
        for (uint64_t ticks : samples) {
            const FILETIME utc = FileTime(ticks);
            FILETIME local{};
            ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
            // West of UTC the unsigned difference wraps around, and the cast turns it back into a
            // negative number: -360000000000 for Honolulu.
            EXPECT_EQ(static_cast<int64_t>(Ticks(local) - ticks), z.offsetSeconds * 10000000);
        }
        // The earliest file time has no room to move back, so the conversion must fail for
        // Honolulu and succeed for the other two zones.
        const FILETIME first = FileTime(0);
        FILETIME local{};
        EXPECT_EQ(FileTimeToLocalFileTime(&first, &local) != FALSE, z.offsetSeconds >= 0);
    }
}

}  // namespace
