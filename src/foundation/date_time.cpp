#include "foundation/date_time.h"

#include <windows.h>

#include <algorithm>

#include "foundation/safe_assert.h"

namespace {

using Common::DateTime;

constexpr int64_t kSecondsPerDay = 86400;
// The run time's 64-bit functions convert seconds 0 to this value
// (3001-01-01 07:59:59 UTC).
constexpr int64_t kLastCrtSeconds = 32535244799LL;
// 3000-01-01 00:00:00 UTC, the start of the later substitute year.
constexpr int64_t kYear3000Seconds = 32503680000LL;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDaysFrom1601 = 134774;
// Days since 1970 that the normalisation accepts: one day beyond the range
// at each end, so that local times near the ends still convert.
constexpr int64_t kFirstNormalDay = -134775;
constexpr int64_t kLastNormalDay = 10675198948LL;
constexpr int32_t kNanosecondsPerSecond = 1000000000;
constexpr int32_t kNanosecondsPerMillisecond = 1000000;

constexpr int32_t kDaysBeforeMonth[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

void Check(bool condition, const char* expression, int line)
{
    if (!condition)
        Common::AssertionFailed(expression, __FILE__, line);
}

bool InRange(int64_t seconds)
{
    return seconds >= DateTime::kFirstSeconds && seconds <= DateTime::kLastSeconds;
}

bool IsLeap(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t FloorDiv(int64_t value, int64_t divisor)
{
    const int64_t quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// Adds `amount` to a field with base `base`, leaving the field in 0 to
// base - 1; `carry` is rounded toward minus infinity. False on overflow.
bool CarryAdd(int32_t& field, int64_t amount, int32_t base, int64_t& carry)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(static_cast<int64_t>(field), amount, &sum))
        return false;
    // Quotient and remainder first, adjusted afterwards: carry * base could
    // leave the 64-bit range for sums near its lower end.
    carry = sum / base;
    int64_t remainder = sum % base;
    if (remainder < 0) {
        remainder += base;
        --carry;
    }
    field = static_cast<int32_t>(remainder);
    return true;
}

int64_t FloorMod(int64_t value, int64_t divisor)
{
    const int64_t remainder = value % divisor;
    return (remainder != 0 && (remainder < 0) != (divisor < 0)) ? remainder + divisor : remainder;
}

// Leap years from year 1 through `year` (counting back through year 0 for
// earlier years, so differences are exact for every pair of years).
int64_t LeapYearsThrough(int64_t year)
{
    return FloorDiv(year, 4) - FloorDiv(year, 100) + FloorDiv(year, 400);
}

// Days from 1970-01-01 to 1 January of `year` (proleptic Gregorian).
int64_t DaysToYear(int64_t year)
{
    return (year - 1970) * 365 + LeapYearsThrough(year - 1) - LeapYearsThrough(1969);
}

int64_t DaysBetweenYears(int64_t from, int64_t to)
{
    return DaysToYear(to) - DaysToYear(from);
}

// Splits days since 1601-01-01 (any sign) into a year and a day of the year
// by the Gregorian cycles.
void SplitDays(int64_t days, int64_t& year, int32_t& dayOfYear)
{
    const int64_t cycles400 = FloorDiv(days, 146097);
    int64_t rest = days - cycles400 * 146097;
    const int64_t cycles100 = std::min<int64_t>(rest / 36524, 3);
    rest -= cycles100 * 36524;
    const int64_t cycles4 = rest / 1461;
    rest -= cycles4 * 1461;
    const int64_t years = std::min<int64_t>(rest / 365, 3);
    rest -= years * 365;
    year = 1601 + cycles400 * 400 + cycles100 * 100 + cycles4 * 4 + years;
    dayOfYear = static_cast<int32_t>(rest);
}

// The seconds that the calendar fields would have as a UTC time.
int64_t WallSeconds(const std::tm& fields)
{
    const int64_t year = fields.tm_year + 1900LL;
    const int64_t days = DaysToYear(year) + kDaysBeforeMonth[IsLeap(year)][fields.tm_mon] + fields.tm_mday - 1;
    return days * kSecondsPerDay + fields.tm_hour * 3600LL + fields.tm_min * 60LL + fields.tm_sec;
}

// Calendar fields of a wall-clock time given as seconds since 1970 read as
// UTC. The daylight flag and the zone's own fields are left as they are.
void SetWallFields(int64_t wall, std::tm& fields)
{
    const int64_t days = FloorDiv(wall, kSecondsPerDay);
    const int64_t timeOfDay = FloorMod(wall, kSecondsPerDay);
    int64_t year = 0;
    int32_t dayOfYear = 0;
    SplitDays(days + kDaysFrom1601, year, dayOfYear);
    const int32_t* before = kDaysBeforeMonth[IsLeap(year)];
    int month = 11;
    while (before[month] > dayOfYear)
        --month;
    fields.tm_year = static_cast<int>(year - 1900);
    fields.tm_mon = month;
    fields.tm_mday = dayOfYear - before[month] + 1;
    fields.tm_yday = dayOfYear;
    fields.tm_hour = static_cast<int>(timeOfDay / 3600);
    fields.tm_min = static_cast<int>(timeOfDay / 60 % 60);
    fields.tm_sec = static_cast<int>(timeOfDay % 60);
    fields.tm_wday = static_cast<int>(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
}

// The run time converted `substitute` seconds to `crt` fields; the real value
// is `real` seconds. The zone's offset from UTC shown by `crt` applies to the
// real value too, so its wall-clock time is the real seconds plus that offset.
void TakeOverFields(const std::tm& crt, int64_t real, int64_t substitute, std::tm& out)
{
    const int64_t offset = WallSeconds(crt) - substitute;
    out = crt;
    SetWallFields(real + offset, out);
}

__time64_t CrtToSeconds(DateTime::Kind kind, std::tm& fields)
{
    return kind == DateTime::Utc ? _mkgmtime64(&fields) : _mktime64(&fields);
}

bool CrtToFields(DateTime::Kind kind, int64_t seconds, std::tm& fields)
{
    const __time64_t value = seconds;
    return (kind == DateTime::Utc ? _gmtime64_s(&fields, &value) : _localtime64_s(&fields, &value)) == 0;
}

// Brings day, hour, minute and second into range after adding `days`: the
// result has tm_mon 0 and tm_mday = tm_yday + 1. False when the date leaves
// the range that the conversions can reach.
bool Normalise(std::tm& tm, int64_t days)
{
    Check(tm.tm_mon >= 0 && tm.tm_mon < 12, "tm.tm_mon >= 0 && tm.tm_mon < 12", __LINE__);
    if (tm.tm_mon < 0 || tm.tm_mon >= 12)
        return false;
    int64_t year = tm.tm_year + 1900LL;
    int64_t dayOfYear = kDaysBeforeMonth[IsLeap(year)][tm.tm_mon] + static_cast<int64_t>(tm.tm_mday) - 1;
    int64_t carry = 0;
    if (__builtin_add_overflow(dayOfYear, days, &dayOfYear) || !CarryAdd(tm.tm_sec, 0, 60, carry) ||
        !CarryAdd(tm.tm_min, carry, 60, carry) || !CarryAdd(tm.tm_hour, carry, 24, carry) ||
        __builtin_add_overflow(dayOfYear, carry, &dayOfYear))
        return false;
    if (dayOfYear < 0 || dayOfYear > (IsLeap(year) ? 365 : 364)) {
        int64_t daysSince1970 = 0;
        if (__builtin_add_overflow(dayOfYear, DaysToYear(year), &daysSince1970) ||
            daysSince1970 < kFirstNormalDay || daysSince1970 > kLastNormalDay)
            return false;
        int32_t day = 0;
        SplitDays(daysSince1970 + kDaysFrom1601, year, day);
        dayOfYear = day;
    }
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_yday = static_cast<int>(dayOfYear);
    tm.tm_mday = static_cast<int>(dayOfYear + 1);
    tm.tm_mon = 0;
    return true;
}

// Fields outside the run time's years: convert the same day of a substitute
// year (1970 or 3000, both common years) and move the result back.
bool SubstituteToSeconds(std::tm& tm, DateTime::Kind kind, int64_t& seconds)
{
    const std::tm& crtTm = tm;
    Check(!crtTm.tm_mon && crtTm.tm_mday == crtTm.tm_yday + 1, "!crtTm.tm_mon && crtTm.tm_mday == crtTm.tm_yday + 1",
          __LINE__);
    const int64_t year = tm.tm_year + 1900LL;
    const int64_t substituteYear = year <= 1970 ? 1970 : 3000;
    int adjustment = 0;
    if (tm.tm_yday < 59)
        // 2 January keeps zones east of Greenwich from falling before 1970.
        adjustment = year <= 1970 && tm.tm_yday == 0 ? 1 : 0;
    else
        adjustment = IsLeap(year) ? -1 : 0;  // the same month and day in a common year
    // The last evening of 3000 lies beyond the run time's range in zones west
    // of UTC-8: convert the day before and move one day more.
    if (substituteYear == 3000 && tm.tm_yday + adjustment == 364)
        --adjustment;
    std::tm copy = tm;
    copy.tm_year = static_cast<int>(substituteYear - 1900);
    copy.tm_mday += adjustment;
    const __time64_t substitute = CrtToSeconds(kind, copy);
    if (substitute < 0)
        return false;
    int64_t shift = 0;
    int64_t result = 0;
    if (__builtin_mul_overflow(DaysBetweenYears(substituteYear, year) - adjustment, kSecondsPerDay, &shift) ||
        __builtin_add_overflow(static_cast<int64_t>(substitute), shift, &result) || !InRange(result))
        return false;
    TakeOverFields(copy, result, substitute, tm);
    seconds = result;
    return true;
}

bool ToSeconds(std::tm& tm, DateTime::Kind kind, int64_t& seconds)
{
    std::tm copy = tm;
    __time64_t result = CrtToSeconds(kind, copy);
    if (result >= 0 && InRange(result)) {
        tm = copy;
        seconds = result;
        return true;
    }
    const int year = tm.tm_year;
    if (!Normalise(tm, 0))
        return false;
    if (tm.tm_year != year) {
        copy = tm;
        result = CrtToSeconds(kind, copy);
        if (result >= 0 && InRange(result)) {
            tm = copy;
            seconds = result;
            return true;
        }
    }
    const int64_t fullYear = tm.tm_year + 1900LL;
    const bool lastDayOf3000 = fullYear == 3000 && tm.tm_yday == 364;
    if ((fullYear >= 1971 && fullYear <= 3000 && !lastDayOf3000) || (fullYear == 1970 && tm.tm_yday != 0))
        return false;
    return SubstituteToSeconds(tm, kind, seconds);
}

bool ToFields(int64_t seconds, DateTime::Kind kind, std::tm& fields)
{
    if (!InRange(seconds))
        return false;
    if (seconds >= 0 && seconds <= kLastCrtSeconds)
        return CrtToFields(kind, seconds, fields);
    int64_t year = 0;
    int32_t dayOfYear = 0;
    SplitDays(FloorDiv(seconds, kSecondsPerDay) + kDaysFrom1601, year, dayOfYear);
    const bool early = year <= 1970;
    const int adjustment = dayOfYear >= 59 && IsLeap(year) ? -1 : 0;
    const int64_t timeOfDay = FloorMod(seconds, kSecondsPerDay);
    const int64_t substitute =
        (early ? 0 : kYear3000Seconds) + (dayOfYear + adjustment) * kSecondsPerDay + timeOfDay;
    std::tm crt{};
    if (!CrtToFields(kind, substitute, crt))
        return false;
    TakeOverFields(crt, seconds, substitute, fields);
    return true;
}

}  // namespace

Common::DateTime::DateTime(Kind kind, int64_t seconds, int32_t nanoseconds) : kind_(kind)
{
    if (seconds == kInvalidSeconds || nanoseconds < 0 || nanoseconds >= kNanosecondsPerSecond ||
        (kind != Local && kind != Utc))
        return;
    seconds_ = seconds;
    nanoseconds_ = nanoseconds;
    if (!ToFields(seconds_, kind_, tm_))
        MakeInvalid();
}

namespace {

DateTime Now(DateTime::Kind kind)
{
    __timeb64 now{};
    if (_ftime64_s(&now) != 0)
        return DateTime(kind, DateTime::kInvalidSeconds, 0);
    return DateTime(kind, now.time, now.millitm * kNanosecondsPerMillisecond);
}

}  // namespace

Common::DateTime Common::DateTime::NowLocal()
{
    return Now(Local);
}

Common::DateTime Common::DateTime::NowUtc()
{
    return Now(Utc);
}

const Common::DateTime& Common::DateTime::RangeStart()
{
    static const DateTime value(Utc, kFirstSeconds, 0);
    return value;
}

const Common::DateTime& Common::DateTime::Epoch()
{
    static const DateTime value(Utc, 0, 0);
    return value;
}

const Common::DateTime& Common::DateTime::CrtRangeEnd()
{
    static const DateTime value(Utc, kLastCrtSeconds, 0);
    return value;
}

const Common::DateTime& Common::DateTime::RangeEnd()
{
    static const DateTime value(Utc, kLastSeconds, 0);
    return value;
}

const Common::DateTime& Common::DateTime::SystemTimeEnd()
{
    static const DateTime value(Utc, 910670515199LL, kNanosecondsPerSecond - 1);
    return value;
}

int32_t Common::DateTime::Year() const
{
    Check(IsValid(), "IsValid()", __LINE__);
    return IsValid() ? tm_.tm_year + 1900 : 0;
}

int32_t Common::DateTime::Month() const
{
    Check(IsValid(), "IsValid()", __LINE__);
    return IsValid() ? tm_.tm_mon + 1 : 0;
}

int32_t Common::DateTime::Day() const
{
    Check(IsValid(), "IsValid()", __LINE__);
    return IsValid() ? tm_.tm_mday : 0;
}

int32_t Common::DateTime::Hour() const
{
    Check(IsValid(), "IsValid()", __LINE__);
    return IsValid() ? tm_.tm_hour : 0;
}

int32_t Common::DateTime::Minute() const
{
    Check(IsValid(), "IsValid()", __LINE__);
    return IsValid() ? tm_.tm_min : 0;
}

int32_t Common::DateTime::Second() const
{
    Check(IsValid(), "IsValid()", __LINE__);
    return IsValid() ? tm_.tm_sec : 0;
}

int32_t Common::DateTime::Millisecond() const
{
    Check(IsValid(), "IsValid()", __LINE__);
    return IsValid() ? nanoseconds_ / kNanosecondsPerMillisecond : 0;
}

int64_t Common::DateTime::DiffMilliseconds(const DateTime& other) const
{
    const DateTime& rhs = other;
    Check(IsValid() && rhs.IsValid(), "IsValid() && rhs.IsValid()", __LINE__);
    if (!IsValid() || !rhs.IsValid())
        return 0;
    // Valid seconds lie within 2^50 of each other, so nothing overflows.
    return (nanoseconds_ - rhs.nanoseconds_) / kNanosecondsPerMillisecond + (seconds_ - rhs.seconds_) * 1000;
}

int Common::DateTime::Compare(const DateTime& other) const
{
    if (seconds_ != other.seconds_)
        return seconds_ < other.seconds_ ? -1 : 1;
    if (nanoseconds_ != other.nanoseconds_)
        return nanoseconds_ < other.nanoseconds_ ? -1 : 1;
    return 0;
}

void Common::DateTime::AddMilliseconds(int64_t amount)
{
    Check(IsValid(), "IsValid()", __LINE__);
    if (!IsValid() || amount == 0)
        return;
    int32_t milliseconds = nanoseconds_ / kNanosecondsPerMillisecond;
    int64_t carry = 0;
    if (!CarryAdd(milliseconds, amount, 1000, carry)) {
        MakeInvalid();
        return;
    }
    nanoseconds_ = nanoseconds_ % kNanosecondsPerMillisecond + milliseconds * kNanosecondsPerMillisecond;
    // The calendar fields move and the zone recomputes the seconds; the old
    // daylight flag makes it read the moved fields in the old offset, so the
    // elapsed time is exact across a change of the clocks.
    if (carry != 0)
        CarrySeconds(carry, tm_.tm_isdst);
}

void Common::DateTime::Set(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                           int64_t nanoseconds, int32_t isdstHint)
{
    tm_ = std::tm{};
    tm_.tm_sec = second;
    tm_.tm_min = minute;
    tm_.tm_hour = hour;
    tm_.tm_mday = day;
    tm_.tm_mon = month;
    int64_t carry = 0;
    CarryAdd(tm_.tm_mon, -1, 12, carry);  // a 32-bit field minus 1 cannot overflow 64 bits
    int64_t fullYear = 0;
    if (__builtin_add_overflow(static_cast<int64_t>(year) - 1900, carry, &fullYear) || fullYear < INT32_MIN ||
        fullYear > INT32_MAX) {
        MakeInvalid();
        return;
    }
    tm_.tm_year = static_cast<int>(fullYear);
    nanoseconds_ = 0;
    CarryAdd(nanoseconds_, nanoseconds, kNanosecondsPerSecond, carry);  // 0 + a 64-bit value
    if (carry != 0)
        CarrySeconds(carry, isdstHint);
    else
        Recompute(isdstHint);
}

void Common::DateTime::MakeInvalid()
{
    tm_ = std::tm{};
    seconds_ = kInvalidSeconds;
    nanoseconds_ = 0;
}

void Common::DateTime::CarrySeconds(int64_t seconds, int32_t isdstHint)
{
    int64_t carry = 0;
    if (!CarryAdd(tm_.tm_sec, seconds, 60, carry) || !CarryAdd(tm_.tm_min, carry, 60, carry) ||
        !CarryAdd(tm_.tm_hour, carry, 24, carry)) {
        MakeInvalid();
        return;
    }
    if (carry != 0)
        AddDays(carry, isdstHint);
    else
        Recompute(isdstHint);
}

void Common::DateTime::AddDays(int64_t days, int32_t isdstHint)
{
    int64_t day = 0;
    if (!__builtin_add_overflow(static_cast<int64_t>(tm_.tm_mday), days, &day) && day >= INT32_MIN &&
        day <= INT32_MAX)
        tm_.tm_mday = static_cast<int>(day);
    else if (!Normalise(tm_, days)) {
        MakeInvalid();
        return;
    }
    Recompute(isdstHint);
}

void Common::DateTime::Recompute(int32_t isdstHint)
{
    tm_.tm_wday = -1;
    tm_.tm_yday = -1;
    tm_.tm_isdst = isdstHint;
    int64_t seconds = 0;
    if ((kind_ != Local && kind_ != Utc) || !ToSeconds(tm_, kind_, seconds)) {
        MakeInvalid();
        return;
    }
    seconds_ = seconds;
}
