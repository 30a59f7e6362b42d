/*
 * Checks DateTime's conversions to and from SYSTEMTIME, and the writing and reading of dates and
 * times in the thread's locale. The fixture first pins the time zone and the user locale, so the
 * expected texts do not depend on the host. Most tests walk a table: small helpers build the
 * input, the code under test runs, and the outcome is compared as a described string, with the
 * row's name in the failure trace. Tests that switch locale call SetThreadLocale before they
 * create a format object, because the object takes its pictures from the locale current at that
 * moment. Rows for failing input also check what is left in the output argument.
 */
#include "foundation/locale_format.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "foundation/safe_assert.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#ifndef _WIN32
#include "winsim/nls_control.h"
#endif
#include "testsupport/assertion_capture.h"

namespace {

using Common::DateTime;

constexpr LCID kEnUs = 0x0409;
constexpr LCID kDeDe = 0x0407;
// Central European time, written as a rule so that it needs no zone files.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// The position in this array is also the index into saved_, so SetUp and TearDown must walk it in
// the same order. All five are cleared before a test, so that language or zone settings of the
// host cannot change the expected texts.
const char* const kSavedVariables[] = {"TZ", "LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};

// A fresh machine whose user speaks American English, Berlin's time zone,
// and a thread that follows the user's locale.
class LocaleFormatTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        // Windows has neither named time zones in TZ nor a locale a test can write.
        SKIP_ON_REAL_WINDOWS("the Berlin time zone and the user locale written by the test");
#ifndef _WIN32
        for (const char* name : kSavedVariables) {
            // getenv returns a pointer into the environment, which the unsetenv below may
            // invalidate, so the value is copied into a std::string first. A null result is kept
            // as nullopt, because an unset variable and one set to an empty string must be
            // restored differently.
            const char* value = std::getenv(name);
            saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        ::setenv("TZ", kBerlin, 1);
        // The profile is written before the thread locale is reset, so that the reset thread
        // follows en-US and not whatever was configured earlier.
        winsim::WriteLocaleProfile({"en-US", "", {"en-US"}});
        winsim::ResetThreadLocale();
#endif
    }
    void TearDown() override
    {
#ifndef _WIN32
        // Bounded by what was saved and not by the length of kSavedVariables: if SetUp left before
        // the loop, saved_ is empty and the environment stays untouched.
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                ::setenv(kSavedVariables[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(kSavedVariables[i]);
        }
        // Tests change the thread's locale with SetThreadLocale and do not put it back; this keeps
        // the change from reaching the next test on the same thread.
        winsim::ResetThreadLocale();
#endif
    }

private:
    // One entry for each name in kSavedVariables, in that order; nullopt means the variable was
    // not set.
    std::vector<std::optional<std::string>> saved_;
};

// Builds a value from calendar fields. The constructor fixes the kind first, and Set then reads
// the fields as UTC or as local time accordingly, so the same fields give different instants for
// the two kinds.
DateTime Make(DateTime::Kind kind, int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
              int64_t nanoseconds = 0)
{
    DateTime value(kind, 0, 0);
    value.Set(year, month, day, hour, minute, second, nanoseconds, -1);
    return value;
}

DateTime Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int64_t nanoseconds = 0)
{
    return Make(DateTime::Utc, year, month, day, hour, minute, second, nanoseconds);
}

// The result depends on TZ: with the fixture's Berlin rule, Local(2024, 7, 4, 17, 7, 9) is the
// instant 15:07:09 UTC. Call it from a test body, after SetUp has set the zone, and not from a
// table at namespace scope.
DateTime Local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return Make(DateTime::Local, year, month, day, hour, minute, second);
}

// Turns a value of either kind into comparable text, for instance "2024-07-04 17:07:09.123 utc".
// Validity is tested first, so the fields of an invalid value are not read; its kind is still
// reported, which lets tests check that a failed conversion kept or set the right kind.
std::string DescribeLocal(const DateTime& value)
{
    if (!value.IsValid())
        return value.GetKind() == DateTime::Local ? "invalid local" : "invalid utc";
    char text[80];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d %s", value.Year(), value.Month(),
                  value.Day(), value.Hour(), value.Minute(), value.Second(), value.Millisecond(),
                  value.GetKind() == DateTime::Local ? "local" : "utc");
    return text;
}

// SYSTEMTIME has no comparison operator, so tests compare this text, and a failure then prints
// readable fields. The day of the week stands in parentheses and nothing is padded: 4 July 2024,
// 17:07:09 gives "2024-7-4 (4) 17:7:9.0".
std::string DescribeLocal(const SYSTEMTIME& t)
{
    char text[80];
    std::snprintf(text, sizeof(text), "%d-%d-%d (%d) %d:%d:%d.%d", t.wYear, t.wMonth, t.wDay, t.wDayOfWeek, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

// The parameters follow the member order of SYSTEMTIME, where the day of the week comes before the
// day of the month. System(2024, 7, 4, 1, ...) is therefore 1 July marked as a Thursday, not 4
// July.
SYSTEMTIME System(WORD year, WORD month, WORD dayOfWeek, WORD day, WORD hour, WORD minute, WORD second,
                  WORD milliseconds)
{
    return SYSTEMTIME{year, month, dayOfWeek, day, hour, minute, second, milliseconds};
}

using testsupport::AssertionCapture;

// --- SYSTEMTIME conversions ---

struct SystemValidCase {
    const char* name;
    DateTime value;
    bool expected;
};

// The last accepted instant is the end of year 30827, the last year a SYSTEMTIME can hold.
// DateTime's own range reaches further, so RangeEnd is refused here, as is the second right after
// the limit.
TEST_F(LocaleFormatTest, SystemValidIsTheSystemtimeRange)
{
    const SystemValidCase cases[] = {
        {"RangeStart", DateTime::RangeStart(), true},
        {"Epoch", DateTime::Epoch(), true},
        {"LastInstant", DateTime::SystemTimeEnd(), true},
        {"NextSecond", DateTime(DateTime::Utc, 910670515200LL, 0), false},
        {"Year30828", Utc(30828, 1, 1), false},
        {"RangeEnd", DateTime::RangeEnd(), false},
        {"Invalid", DateTime(), false},
    };
    for (const SystemValidCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.IsSystemValid(), c.expected);
    }
}

struct ToSystemCase {
    const char* name;
    DateTime value;
    SYSTEMTIME expected;
};

TEST_F(LocaleFormatTest, ToSystemTimeGivesTheFieldsOfTheKind)
{
    // 15:07:09 UTC is 17:07:09 in Berlin, two hours ahead in summer. Two rows use these same
    // seconds with different kinds, so only the kind can explain the different hours.
    const int64_t summer = Utc(2024, 7, 4, 15, 7, 9).Seconds();
    // Fractions are cut, not rounded: 678901234 ns gives 678 ms, and 999999 ns, just short of one
    // millisecond, gives 0. The day of the week is worked out from the date, with Sunday as 0, so
    // Thursday 29 February 2024 carries a 4.
    const ToSystemCase cases[] = {
        {"UtcLeapDay", Utc(2024, 2, 29, 13, 14, 15, 678901234), System(2024, 2, 4, 29, 13, 14, 15, 678)},
        {"LocalSummerTime", DateTime(DateTime::Local, summer, 999999), System(2024, 7, 4, 4, 17, 7, 9, 0)},
        {"UtcOfTheSameInstant", DateTime(DateTime::Utc, summer, 0), System(2024, 7, 4, 4, 15, 7, 9, 0)},
        {"RangeStart", DateTime::RangeStart(), System(1601, 1, 1, 1, 0, 0, 0, 0)},
        {"LastInstant", DateTime::SystemTimeEnd(), System(30827, 12, 5, 31, 23, 59, 59, 999)},
    };
    for (const ToSystemCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DescribeLocal(c.value.ToSystemTime()), DescribeLocal(c.expected));
    }
}

TEST_F(LocaleFormatTest, ToSystemTimeOutsideTheRangeIsZeroAndReported)
{
    // Must exist before the conversions below, since it collects the assertion reports they raise.
    AssertionCapture capture;
    for (const DateTime& value : {Utc(30828, 1, 1), DateTime()}) {
        // The expected text is that of an all-zero structure, "0-0-0 (0) 0:0:0.0", which cannot be
        // mistaken for a date because month and day start at 1.
        EXPECT_EQ(DescribeLocal(value.ToSystemTime()), DescribeLocal(SYSTEMTIME{}));
    }
    // Two values were converted, so two reports are expected: one per failing call. The loop below
    // compares only the start of each report, since rfind with position 0 can match nowhere else;
    // the file path and line that follow may change freely.
    ASSERT_EQ(AssertionCapture::Reports().size(), 2u);
    for (const std::string& report : AssertionCapture::Reports())
        EXPECT_EQ(report.rfind("Assertion failed: IsSystemValid(), file ", 0), 0u) << report;
}

struct FromSystemCase {
    const char* name;
    SYSTEMTIME value;
    DateTime::Kind kind;
    std::string expected;
};

TEST_F(LocaleFormatTest, FromSystemTimeBuildsTheValueOfTheKind)
{
    // Month and day may lie just outside the calendar and are carried over: month 13 of 2024
    // becomes January 2025, and day 0 of March becomes 29 February. The year limits are strict.
    // The local row past the end uses 12:00 because midnight in Berlin on 1 January 30828 is still
    // 23:00 UTC on the last day of 30827. An invalid result keeps the kind that was asked for.
    const FromSystemCase cases[] = {
        {"Utc", System(2024, 7, 0, 4, 17, 7, 9, 123), DateTime::Utc, "2024-07-04 17:07:09.123 utc"},
        {"Local", System(2024, 7, 0, 4, 17, 7, 9, 0), DateTime::Local, "2024-07-04 17:07:09.000 local"},
        {"DayOfWeekIgnored", System(2024, 7, 6, 4, 0, 0, 0, 0), DateTime::Utc, "2024-07-04 00:00:00.000 utc"},
        {"MonthThirteenCarries", System(2024, 13, 0, 4, 0, 0, 0, 0), DateTime::Utc, "2025-01-04 00:00:00.000 utc"},
        {"DayZeroBorrows", System(2024, 3, 0, 0, 0, 0, 0, 0), DateTime::Utc, "2024-02-29 00:00:00.000 utc"},
        {"FirstInstant", System(1601, 1, 1, 1, 0, 0, 0, 0), DateTime::Utc, "1601-01-01 00:00:00.000 utc"},
        {"BeforeTheRange", System(1600, 12, 0, 31, 23, 59, 59, 999), DateTime::Utc, "invalid utc"},
        {"LastSecond", System(30827, 12, 0, 31, 23, 59, 59, 999), DateTime::Utc, "30827-12-31 23:59:59.999 utc"},
        {"AfterTheSystemRange", System(30828, 1, 0, 1, 0, 0, 0, 0), DateTime::Utc, "invalid utc"},
        {"AfterTheSystemRangeLocal", System(30828, 1, 0, 1, 12, 0, 0, 0), DateTime::Local, "invalid local"},
    };
    for (const FromSystemCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DescribeLocal(DateTime::FromSystemTime(c.value, c.kind, -1)), c.expected);
    }
}

// --- formatting ---

struct LocaleFormatCase {
    const char* name;
    LCID locale;
    // Styles 1, 2 and 3 all select the long date picture in the rows below. kDateStyleNone and 99
    // select none, which fails any mode that includes a date but leaves the time-only mode
    // working.
    uint32_t dateStyle;
    int32_t mode;
    DateTime value;
    bool result;
    // Empty wherever the result is false, because a failed Format must clear the caller's string.
    const wchar_t* expected;
};

TEST_F(LocaleFormatTest, FormatInTheThreadsLocale)
{
    // Here 17:07:09 is UTC, while julySeconds is 15:07:09 UTC, which a Local value shows as
    // 17:07:09. Rows of both kinds therefore expect the same text. The 456 ms do not appear in any
    // expected text.
    const DateTime july = Utc(2024, 7, 4, 17, 7, 9, 456000000);
    const int64_t julySeconds = Utc(2024, 7, 4, 15, 7, 9).Seconds();
    const LocaleFormatCase cases[] = {
        {"EnShortDate", kEnUs, Common::kDateStyleShort, Common::kTimeFormatDate, july, true, L"7/4/2024"},
        {"EnLongDate", kEnUs, 1, Common::kTimeFormatDate, july, true, L"Thursday, July 4, 2024"},
        {"EnLongDateStyle3", kEnUs, 3, Common::kTimeFormatDate, july, true, L"Thursday, July 4, 2024"},
        {"EnTime", kEnUs, Common::kDateStyleShort, Common::kTimeFormatTime, july, true, L"5:07:09 PM"},
        {"EnShortDateAndTime", kEnUs, Common::kDateStyleShort, Common::kTimeFormatDateTime, july, true,
         L"7/4/2024 5:07:09 PM"},
        {"AnyOtherModeIsDateAndTime", kEnUs, Common::kDateStyleShort, -7, july, true, L"7/4/2024 5:07:09 PM"},
        {"LocalKindShowsLocalTime", kEnUs, Common::kDateStyleShort, Common::kTimeFormatDateTime,
         DateTime(DateTime::Local, julySeconds, 0), true, L"7/4/2024 5:07:09 PM"},
        {"DeShortDateAndTime", kDeDe, Common::kDateStyleShort, Common::kTimeFormatDateTime, july, true,
         L"04.07.2024 17:07:09"},
        {"DeLongDateAndTime", kDeDe, 2, Common::kTimeFormatDateTime, july, true, L"Donnerstag, 4. Juli 2024 17:07:09"},
        {"DeMarch", kDeDe, Common::kDateStyleLong, Common::kTimeFormatDate, Utc(2006, 3, 1), true,
         L"Mittwoch, 1. M\u00e4rz 2006"},
        {"DeMorning", kDeDe, Common::kDateStyleShort, Common::kTimeFormatTime, Utc(2024, 7, 4, 8, 5, 3), true,
         L"08:05:03"},
        {"EnMidnight", kEnUs, Common::kDateStyleShort, Common::kTimeFormatDateTime, Utc(2024, 12, 31), true,
         L"12/31/2024 12:00:00 AM"},
        {"FirstInstant", kEnUs, Common::kDateStyleShort, Common::kTimeFormatDateTime, DateTime::RangeStart(), true,
         L"1/1/1601 12:00:00 AM"},
        {"LastInstant", kEnUs, Common::kDateStyleShort, Common::kTimeFormatDateTime, DateTime::SystemTimeEnd(), true,
         L"12/31/30827 11:59:59 PM"},
        {"TimeWithoutDateStyle", kEnUs, Common::kDateStyleNone, Common::kTimeFormatTime, july, true, L"5:07:09 PM"},
        {"NoDatePicture", kEnUs, Common::kDateStyleNone, Common::kTimeFormatDate, july, false, L""},
        {"NoDatePictureWithTime", kEnUs, 99, Common::kTimeFormatDateTime, july, false, L""},
        {"Invalid", kEnUs, Common::kDateStyleShort, Common::kTimeFormatDate, DateTime(), false, L""},
        {"InvalidTime", kEnUs, Common::kDateStyleShort, Common::kTimeFormatTime, DateTime(), false, L""},
        {"Year30828", kEnUs, Common::kDateStyleShort, Common::kTimeFormatDate, Utc(30828, 1, 1), false, L""},
        {"Year30828Time", kEnUs, Common::kDateStyleShort, Common::kTimeFormatTime, Utc(30828, 1, 1), false, L""},
        // The last second of the SYSTEMTIME range is already 30828 in Berlin.
        {"LocalAfterTheSystemRange", kEnUs, Common::kDateStyleShort, Common::kTimeFormatDate,
         DateTime(DateTime::Local, 910670515199LL, 0), false, L""},
    };
    for (const LocaleFormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before CreateTimeFormat, which reads the pictures of the thread's current
        // locale.
        ASSERT_TRUE(::SetThreadLocale(c.locale));
        const std::unique_ptr<Common::TimeFormat> format = Common::CreateTimeFormat(c.dateStyle, c.mode);
        // Starts non-empty so that a failing row proves the text was cleared and a succeeding row
        // proves it was replaced, not appended to.
        std::wstring text = L"left over";
        EXPECT_EQ(format->Format(c.value, text), c.result);
        EXPECT_EQ(text, c.expected);
    }
}

// A format object keeps the pictures it read when constructed, but looks up day and month names in
// the thread's locale at each Format. Built under German and used under English, it gives the
// German order and 24-hour clock with English names: "Thursday, 4. July 2024 17:07:09". Code that
// caches a format object across a locale change gets this mixture.
TEST_F(LocaleFormatTest, PicturesAreReadOnceNamesAtEachCall)
{
    ASSERT_TRUE(::SetThreadLocale(kDeDe));
    const Common::TimeFormatWin german(Common::kDateStyleLong, Common::kTimeFormatDateTime);
    ASSERT_TRUE(::SetThreadLocale(kEnUs));
    std::wstring text;
    ASSERT_TRUE(german.Format(Utc(2024, 7, 4, 17, 7, 9), text));
    EXPECT_EQ(text, L"Thursday, 4. July 2024 17:07:09");
}

TEST_F(LocaleFormatTest, LocaleWithoutPicturesFormatsAndParsesNothing)
{
    // The stand-in knows only the identity of English (United Kingdom).
    ASSERT_TRUE(::SetThreadLocale(0x0809));
    for (const int32_t mode : {Common::kTimeFormatDate, Common::kTimeFormatTime, Common::kTimeFormatDateTime}) {
        SCOPED_TRACE(mode);
        const Common::TimeFormatWin format(Common::kDateStyleShort, mode);
        std::wstring text = L"left over";
        // Formatting fails in all three modes, the time mode included, because writing a time
        // needs the locale's time picture. Parsing a time does not, as the branch below shows.
        EXPECT_FALSE(format.Format(Utc(2024, 7, 4), text));
        EXPECT_EQ(text, L"");
        // Starts valid, so that "invalid local" afterwards shows that a failed Parse overwrote it.
        DateTime value = Utc(2024, 7, 4);
        const wchar_t* input = mode == Common::kTimeFormatTime ? L"17:07:09" : L"04/07/2024 17:07:09";
        if (mode == Common::kTimeFormatTime) {
            // The fixed time pictures need no locale data.
            EXPECT_EQ(format.Parse(input, value), 0);
        } else {
            EXPECT_EQ(format.Parse(input, value), -1);
            EXPECT_EQ(DescribeLocal(value), "invalid local");
        }
    }
}

// --- reading with one picture ---

struct PictureParseCase {
    const char* name;
    LCID locale;
    const wchar_t* text;
    const wchar_t* picture;
    // 0 when the text was read; -1 when it does not fit the picture or gives a date before the
    // supported range; -2 when a field is out of bounds, such as month 14 or hour 24, or when a
    // yyyy year is cut short.
    int32_t result;
    std::string expected;  // local fields, or "invalid local"
};

// Fields the picture does not set default to 1 January 1970, 00:00:00, so "7/4" gives 1970-07-04.
// dd and MM insist on two digits, while mm and ss accept one. A leading zero is a complete number
// for the short forms: "05" read with "dM" is day 0 of month 5, which borrows to 30 April. A
// missing long name leaves the text where it is, so the d after MMMM can still read the 4 in "4
// 2024". The tt element turns 12 AM into 0 and 5 PM into 17, and does not move past the
// designator.
const PictureParseCase kPictureParseCases[] = {
    {"MonthDayYear", kEnUs, L"07/04/2024", L"MM/dd/yyyy", 0, "2024-07-04 00:00:00.000 local"},
    {"MonthThirteenCarries", kEnUs, L"13/04/2024", L"MM/dd/yyyy", 0, "2025-01-04 00:00:00.000 local"},
    {"MonthFourteenOutOfRange", kEnUs, L"14/04/2024", L"MM/dd/yyyy", -2, "invalid local"},
    {"DayThirtyTwoOutOfRange", kEnUs, L"32/01/2024", L"dd/MM/yyyy", -2, "invalid local"},
    {"DayZeroBorrows", kEnUs, L"00/03/2024", L"dd/MM/yyyy", 0, "2024-02-29 00:00:00.000 local"},
    {"TwoDigitDayNeedsTwoDigits", kEnUs, L"4/07/2024", L"dd/MM/yyyy", -1, "invalid local"},
    {"TwoDigitMonthNeedsTwoDigits", kEnUs, L"04/7/2024", L"dd/MM/yyyy", -1, "invalid local"},
    {"ShortForms", kEnUs, L"7/4/2024", L"M/d/yyyy", 0, "2024-07-04 00:00:00.000 local"},
    {"LeadingZeroStandsAlone", kEnUs, L"05", L"dM", 0, "1970-04-30 00:00:00.000 local"},
    {"ShortYearCutShort", kEnUs, L"7/4/24", L"M/d/yyyy", -2, "invalid local"},
    {"LetterInTheYear", kEnUs, L"7/4/2O24", L"M/d/yyyy", -1, "invalid local"},
    {"TwoDigitYearIsBeforeTheRange", kEnUs, L"7/4/24", L"M/d/yy", -1, "invalid local"},
    {"OneDigitYearIsBeforeTheRange", kEnUs, L"7/4/9", L"M/d/y", -1, "invalid local"},
    {"LeadingSeparatorsSkipped", kEnUs, L"  -- 7/4/2024", L"M/d/yyyy", 0, "2024-07-04 00:00:00.000 local"},
    {"ElementsLeftOverAreIgnored", kEnUs, L"7/4", L"M/d/yyyy", 0, "1970-07-04 00:00:00.000 local"},
    {"TextLeftOverIsIgnored", kEnUs, L"7/4/2024 and more", L"M/d/yyyy", 0, "2024-07-04 00:00:00.000 local"},
    {"LiteralMismatch", kEnUs, L"7-4-2024", L"M/d/yyyy", -1, "invalid local"},
    {"QuotedLiteral", kEnUs, L"on 4.7.2024", L"'on' d.M.yyyy", 0, "2024-07-04 00:00:00.000 local"},
    {"QuotedLettersAreLiteral", kEnUs, L"dd 2024", L"'dd' yyyy", 0, "2024-01-01 00:00:00.000 local"},
    {"EnLongDate", kEnUs, L"Thursday, July 4, 2024", L"dddd, MMMM d, yyyy", 0, "2024-07-04 00:00:00.000 local"},
    {"WeekdayDoesNotSetTheDay", kEnUs, L"Monday, July 4, 2024", L"dddd, MMMM d, yyyy", 0,
     "2024-07-04 00:00:00.000 local"},
    {"AbbreviatedNames", kEnUs, L"Wed, Aug 31 1994", L"ddd, MMM dd yyyy", 0, "1994-08-31 00:00:00.000 local"},
    {"MissingDayNameReadsOn", kEnUs, L"4 2024", L"ddddd yyyy", 0, "2024-01-04 00:00:00.000 local"},
    {"MissingMonthNameReadsOn", kEnUs, L"4 2024", L"MMMMd yyyy", 0, "2024-01-04 00:00:00.000 local"},
    {"UnknownMonthNameLeavesTheText", kEnUs, L"Julember 4", L"MMMM d", -1, "invalid local"},
    {"UnknownAbbreviatedMonthFails", kEnUs, L"04 Xyz 2024", L"dd MMM yyyy", -1, "invalid local"},
    {"DeLongDate", kDeDe, L"Donnerstag, 4. Juli 2024", L"dddd, d. MMMM yyyy", 0, "2024-07-04 00:00:00.000 local"},
    {"DeMarch", kDeDe, L"1. M\u00e4rz 2006", L"d. MMMM yyyy", 0, "2006-03-01 00:00:00.000 local"},
    {"DeAbbreviatedMarch", kDeDe, L"01 Mrz 2006", L"dd MMM yyyy", 0, "2006-03-01 00:00:00.000 local"},
    {"DeShortDate", kDeDe, L"04.07.2024", L"dd.MM.yyyy", 0, "2024-07-04 00:00:00.000 local"},
    {"Time24", kEnUs, L"17:07:09", L"HH:mm:ss", 0, "1970-01-01 17:07:09.000 local"},
    {"TimeOneDigitFields", kEnUs, L"7:5:3", L"H:mm:ss", 0, "1970-01-01 07:05:03.000 local"},
    {"HourOutOfRange", kEnUs, L"24:00:00", L"HH:mm:ss", -2, "invalid local"},
    {"MinuteOutOfRange", kEnUs, L"23:60:00", L"HH:mm:ss", -2, "invalid local"},
    {"SecondOutOfRange", kEnUs, L"23:59:60", L"HH:mm:ss", -2, "invalid local"},
    {"Afternoon", kEnUs, L"5:07 PM", L"h:mm tt", 0, "1970-01-01 17:07:00.000 local"},
    {"NoonStaysNoon", kEnUs, L"12:30 PM", L"h:mm tt", 0, "1970-01-01 12:30:00.000 local"},
    {"MidnightIsZero", kEnUs, L"12:30 AM", L"h:mm tt", 0, "1970-01-01 00:30:00.000 local"},
    {"DesignatorNeedsATwelveHourClock", kEnUs, L"13:30 PM", L"h:mm tt", -2, "invalid local"},
    {"HourZeroWithDesignator", kEnUs, L"0:30 AM", L"h:mm tt", -2, "invalid local"},
    {"DesignatorIsNotConsumed", kEnUs, L"5 PM", L"h tt'PM'", 0, "1970-01-01 17:00:00.000 local"},
    {"UnknownDesignator", kEnUs, L"5 XM", L"h tt", -1, "invalid local"},
    {"DeDefaultDesignators", kDeDe, L"5 PM", L"h tt", 0, "1970-01-01 17:00:00.000 local"},
    {"EmptyText", kEnUs, L"", L"M/d/yyyy", -1, "invalid local"},
    {"OnlySeparators", kEnUs, L" / - ", L"M/d/yyyy", -1, "invalid local"},
    {"EmptyPicture", kEnUs, L"7/4/2024", L"", -1, "invalid local"},
};

TEST_F(LocaleFormatTest, ReadWithOnePicture)
{
    for (const PictureParseCase& c : kPictureParseCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(::SetThreadLocale(c.locale));
        // Starts as a valid UTC value, so each row proves that both the instant and the kind were
        // replaced: the result is local on success and invalid local on failure.
        DateTime value = Utc(2000, 1, 1);
        EXPECT_EQ(Common::Detail::ParseWithPicture(c.text, c.picture, value), c.result);
        EXPECT_EQ(DescribeLocal(value), c.expected);
    }
}

// --- Parse by mode ---

struct LocaleParseCase {
    const char* name;
    LCID locale;
    uint32_t dateStyle;
    int32_t mode;
    const wchar_t* text;
    int32_t result;
    std::string expected;
};

TEST_F(LocaleFormatTest, ParseByMode)
{
    // Parse reports only 0 or -1 here: month 14, which gives -2 when read with a single picture,
    // comes back as -1. Time mode accepts an hour alone, hour and minutes, or all three fields, so
    // "11 PM" is 23:00:00. Date-and-time mode needs a date picture; without one even a readable
    // time such as " 5:07:09 PM" fails.
    const LocaleParseCase cases[] = {
        {"EnShortDate", kEnUs, Common::kDateStyleShort, Common::kTimeFormatDate, L"7/4/2024", 0,
         "2024-07-04 00:00:00.000 local"},
        {"EnLongDate", kEnUs, Common::kDateStyleLong, Common::kTimeFormatDate, L"Thursday, July 4, 2024", 0,
         "2024-07-04 00:00:00.000 local"},
        {"OutOfRangeDateIsMinusOne", kEnUs, Common::kDateStyleShort, Common::kTimeFormatDate, L"14/4/2024", -1,
         "invalid local"},
        {"NoDatePicture", kEnUs, Common::kDateStyleNone, Common::kTimeFormatDate, L"7/4/2024", -1, "invalid local"},
        {"TimeWithMinutesOnly", kEnUs, Common::kDateStyleShort, Common::kTimeFormatTime, L"5:07 PM", 0,
         "1970-01-01 17:07:00.000 local"},
        {"TimeWithSeconds", kEnUs, Common::kDateStyleShort, Common::kTimeFormatTime, L"5:07:09 PM", 0,
         "1970-01-01 17:07:09.000 local"},
        {"TimeHourOnly", kEnUs, Common::kDateStyleShort, Common::kTimeFormatTime, L"11 PM", 0,
         "1970-01-01 23:00:00.000 local"},
        {"Time24Hours", kDeDe, Common::kDateStyleShort, Common::kTimeFormatTime, L"17:07:09", 0,
         "1970-01-01 17:07:09.000 local"},
        {"HourOutOfRangeStops", kDeDe, Common::kDateStyleShort, Common::kTimeFormatTime, L"25:00", -1,
         "invalid local"},
        {"TimeNotRead", kEnUs, Common::kDateStyleShort, Common::kTimeFormatTime, L"noon", -1, "invalid local"},
        {"EnDateAndTime", kEnUs, Common::kDateStyleShort, Common::kTimeFormatDateTime, L"7/4/2024 5:07:09 PM", 0,
         "2024-07-04 17:07:09.000 local"},
        {"DeDateAndTime", kDeDe, Common::kDateStyleShort, Common::kTimeFormatDateTime, L"04.07.2024 17:07:09", 0,
         "2024-07-04 17:07:09.000 local"},
        {"DeLongDateAndTime", kDeDe, Common::kDateStyleLong, Common::kTimeFormatDateTime,
         L"Donnerstag, 4. Juli 2024 08:05:03", 0, "2024-07-04 08:05:03.000 local"},
        {"DateAndTimeWithoutADatePicture", kEnUs, Common::kDateStyleNone, Common::kTimeFormatDateTime,
         L" 5:07:09 PM", -1, "invalid local"},
        {"EmptyText", kEnUs, Common::kDateStyleShort, Common::kTimeFormatDateTime, L"", -1, "invalid local"},
    };
    for (const LocaleParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(::SetThreadLocale(c.locale));
        const std::unique_ptr<Common::TimeFormat> format = Common::CreateTimeFormat(c.dateStyle, c.mode);
        DateTime value = Utc(2000, 1, 1);
        // The result is always a local time, whatever kind the value had before, since the text
        // carries no zone.
        EXPECT_EQ(format->Parse(c.text, value), c.result);
        EXPECT_EQ(DescribeLocal(value), c.expected);
    }
}

// The values are Local because Parse yields local time; a UTC value would come back shifted by the
// Berlin offset. They have no fraction, since the text ends at seconds, and they avoid the hour
// that occurs twice when summer time ends, where the text could mean either of two instants.
TEST_F(LocaleFormatTest, FormattedTextReadsBackToTheSameSecond)
{
    // The earliest value is 2 January 1601, not the 1st: midnight on the 1st in Berlin is 23:00
    // UTC on 31 December 1600, before the supported range.
    const DateTime values[] = {Local(2024, 7, 4, 17, 7, 9),  Local(2024, 12, 31, 23, 59, 59),
                               Local(1999, 1, 1, 0, 0, 0),   Local(2024, 2, 29, 12, 0, 1),
                               Local(1601, 1, 2, 0, 0, 0),   Local(9999, 12, 31, 23, 59, 59)};
    for (const LCID locale : {kEnUs, kDeDe}) {
        ASSERT_TRUE(::SetThreadLocale(locale));
        for (const uint32_t style : {Common::kDateStyleShort, Common::kDateStyleLong}) {
            const Common::TimeFormatWin format(style, Common::kTimeFormatDateTime);
            for (const DateTime& value : values) {
                SCOPED_TRACE(DescribeLocal(value) + " locale " + std::to_string(locale) + " style " +
                             std::to_string(style));
                std::wstring text;
                ASSERT_TRUE(format.Format(value, text));
                DateTime back;
                EXPECT_EQ(format.Parse(text, back), 0);
                // Compares instants and not fields, so an error in applying the zone or summer
                // time on either path shows up as a difference in seconds.
                EXPECT_EQ(back.Seconds(), value.Seconds());
                EXPECT_EQ(back.GetKind(), DateTime::Local);
            }
        }
    }
}

TEST_F(LocaleFormatTest, UserLocaleFromTheMachineProfile)
{
    SKIP_ON_REAL_WINDOWS("the user locale written by the test");
#ifndef _WIN32
    // Replaces the en-US profile from SetUp. The thread must be reset afterwards to pick it up,
    // and no SetThreadLocale follows, so the German output can only come from the user's profile.
    winsim::WriteLocaleProfile({"de-DE", "", {"de-DE"}});
    winsim::ResetThreadLocale();
    const std::unique_ptr<Common::TimeFormat> format =
        Common::CreateTimeFormat(Common::kDateStyleShort, Common::kTimeFormatDateTime);
    std::wstring text;
    ASSERT_TRUE(format->Format(Utc(2024, 7, 4, 17, 7, 9), text));
    EXPECT_EQ(text, L"04.07.2024 17:07:09");
#endif
}

}  // namespace
