// Time stand-in over the C library: the zone is TZ (re-read on every call
// through tzset), the clock is CLOCK_REALTIME.
#include "winsim/time.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "winsim/errors.h"
#include "winsim/kernel.h"

// Carries out Win32 and C run time clock and calendar calls with POSIX ones. ReadClock supplies
// the present moment, LocalFields and UtcFields break seconds since 1970 into calendar fields, and
// ToTicks and FromTicks convert between a FILETIME's two halves and one 64-bit count. Local
// conversions lean on the C library's process-wide zone state, so tzset has to run before them.
// Win32 calls that can fail set the last error and return FALSE; the run time conversions set
// errno to EINVAL and accept only seconds from 0 to _MAX__TIME64_T.
static_assert(sizeof(__time64_t) == 8, "the run time's time values are 64 bits");

namespace {

// 369 years with 89 leap days are 134774 days, times 86400 seconds.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
// A file time tick is 100 nanoseconds.
constexpr int64_t kTicksPerSecond = 10000000LL;
// SYSTEMTIME reaches 30827-12-31 23:59:59.999; file times stop below 2^63.
constexpr int kFirstSystemYear = 1601;
constexpr int kLastSystemYear = 30827;

// Both parts come from one clock reading, so the fraction belongs to its second.
struct Now {
    int64_t seconds;
    int32_t nanoseconds;
};

Now ReadClock()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return {static_cast<int64_t>(now.tv_sec), static_cast<int32_t>(now.tv_nsec)};
}

// glibc's reentrant conversions do not look at TZ again once it was read.
bool LocalFields(int64_t seconds, tm& out)
{
    ::tzset();
    const time_t value = static_cast<time_t>(seconds);
    return ::localtime_r(&value, &out) != nullptr;
}

bool UtcFields(int64_t seconds, tm& out)
{
    const time_t value = static_cast<time_t>(seconds);
    return ::gmtime_r(&value, &out) != nullptr;
}

// Covers the nine standard fields; glibc's extra tm_gmtoff and tm_zone keep their values.
void SetAllFields(tm& fields, int value)
{
    fields.tm_sec = fields.tm_min = fields.tm_hour = value;
    fields.tm_mday = fields.tm_mon = fields.tm_year = value;
    fields.tm_wday = fields.tm_yday = fields.tm_isdst = value;
}

// The offset of local time from UTC in seconds (east positive) at `seconds`.
long OffsetAt(int64_t seconds, bool* daylight = nullptr)
{
    tm local{};
    if (!LocalFields(seconds, local))
        return 0;
    // Left unset when the conversion fails, so callers initialise it first.
    if (daylight != nullptr)
        *daylight = local.tm_isdst > 0;
    // tm_gmtoff already includes daylight saving: Berlin gives 3600 in winter and 7200 in summer.
    return local.tm_gmtoff;
}

bool IsLeap(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int64_t year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day)
{
    // Years are counted from March, which puts the leap day last. 1970-01-01 becomes month 10 of
    // 1969: era 4, year of era 369, day of year 306, day of era 135080. 4 * 146097 + 135080 -
    // 719468 is 0.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first to round down.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

uint64_t ToTicks(const FILETIME& time)
{
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FromTicks(uint64_t ticks)
{
    return {static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// tm counts years from 1900 and months from 0, while SYSTEMTIME holds the calendar numbers; both
// number Sunday as 0.
SYSTEMTIME FieldsToSystemTime(const tm& fields, int milliseconds)
{
    SYSTEMTIME result{};
    result.wYear = static_cast<WORD>(fields.tm_year + 1900);
    result.wMonth = static_cast<WORD>(fields.tm_mon + 1);
    result.wDayOfWeek = static_cast<WORD>(fields.tm_wday);
    result.wDay = static_cast<WORD>(fields.tm_mday);
    result.wHour = static_cast<WORD>(fields.tm_hour);
    result.wMinute = static_cast<WORD>(fields.tm_min);
    result.wSecond = static_cast<WORD>(fields.tm_sec);
    result.wMilliseconds = static_cast<WORD>(milliseconds);
    return result;
}

// Writes through `result`, so callers must have ruled out null.
errno_t FailFields(tm* result)
{
    SetAllFields(*result, -1);
    errno = EINVAL;
    return EINVAL;
}

__time64_t FailTime()
{
    errno = EINVAL;
    return -1;
}

}  // namespace

// --- Win32 ---

void WINAPI GetSystemTimeAsFileTime(LPFILETIME systemTime)
{
    const Now now = ReadClock();
    const uint64_t ticks =
        static_cast<uint64_t>(now.seconds + kSecondsFrom1601To1970) * kTicksPerSecond + now.nanoseconds / 100;
    *systemTime = FromTicks(ticks);
}

void WINAPI GetLocalTime(LPSYSTEMTIME localTime)
{
    // One reading serves both the fields and the milliseconds, so they cannot straddle a second.
    const Now now = ReadClock();
    tm local{};
    LocalFields(now.seconds, local);
    *localTime = FieldsToSystemTime(local, now.nanoseconds / 1000000);
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime)
{
    if (systemTime == nullptr || fileTime == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SYSTEMTIME& st = *systemTime;
    // The month is tested before DaysInMonth uses it as a table index. wDayOfWeek is not looked
    // at.
    if (st.wYear < kFirstSystemYear || st.wYear > kLastSystemYear || st.wMonth < 1 || st.wMonth > 12 ||
        st.wDay < 1 || st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 ||
        st.wSecond > 59 || st.wMilliseconds > 999) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
    const int64_t seconds = days * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
    // The year check keeps the sum from going negative: 1601-01-01 is -11644473600 seconds from
    // 1970 and gives tick 0.
    const uint64_t ticks = static_cast<uint64_t>(seconds + kSecondsFrom1601To1970) * kTicksPerSecond +
                           static_cast<uint64_t>(st.wMilliseconds) * 10000;
    *fileTime = FromTicks(ticks);
    return TRUE;
}

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime)
{
    if (fileTime == nullptr || localFileTime == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The offset is the one in force now, not at the file's time, so a July time converted in
    // January moves by the winter offset.
    const int64_t offsetTicks = static_cast<int64_t>(OffsetAt(ReadClock().seconds)) * kTicksPerSecond;
    const uint64_t ticks = ToTicks(*fileTime);
    const int64_t shifted = static_cast<int64_t>(ticks & 0x7FFFFFFFFFFFFFFFull) + offsetTicks;
    // A zone west of UTC can push an early time below zero: tick 0 in Honolulu would be
    // -360000000000.
    if (ticks >= 0x8000000000000000ull || shifted < 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *localFileTime = FromTicks(static_cast<uint64_t>(shifted));
    return TRUE;
}

// --- the C run time ---

__time64_t _time64(__time64_t* destination)
{
    const __time64_t now = ReadClock().seconds;
    if (destination != nullptr)
        *destination = now;
    return now;
}

errno_t _ftime64_s(struct __timeb64* timeBuffer)
{
    if (timeBuffer == nullptr) {
        errno = EINVAL;
        return EINVAL;
    }
    const Now now = ReadClock();
    bool daylight = false;
    // Also runs tzset by way of LocalFields, so it must come before ::timezone is read below.
    OffsetAt(now.seconds, &daylight);
    timeBuffer->time = now.seconds;
    timeBuffer->millitm = static_cast<unsigned short>(now.nanoseconds / 1000000);
    // The standard offset: the C library's idea of it after tzset.
    timeBuffer->timezone = static_cast<short>(::timezone / 60);
    timeBuffer->dstflag = daylight ? 1 : 0;
    return 0;
}

errno_t _gmtime64_s(struct tm* result, const __time64_t* sourceTime)
{
    if (result == nullptr) {
        errno = EINVAL;
        return EINVAL;
    }
    if (sourceTime == nullptr || *sourceTime < 0 || *sourceTime > _MAX__TIME64_T)
        return FailFields(result);
    tm fields{};
    if (!UtcFields(*sourceTime, fields))
        return FailFields(result);
    *result = fields;
    return 0;
}

errno_t _localtime64_s(struct tm* result, const __time64_t* sourceTime)
{
    if (result == nullptr) {
        errno = EINVAL;
        return EINVAL;
    }
    // The limits apply to the UTC seconds, so second 0 is accepted in New York although its local
    // date is in 1969.
    if (sourceTime == nullptr || *sourceTime < 0 || *sourceTime > _MAX__TIME64_T)
        return FailFields(result);
    tm fields{};
    if (!LocalFields(*sourceTime, fields))
        return FailFields(result);
    *result = fields;
    return 0;
}

__time64_t _mktime64(struct tm* timePointer)
{
    if (timePointer == nullptr)
        return FailTime();
    ::tzset();
    // mktime normalises in place; working on a copy leaves the caller's fields untouched when the
    // result is refused.
    tm fields = *timePointer;
    const time_t value = ::mktime(&fields);
    // Catches mktime's -1 for failure as well as real times before 1970.
    if (value < 0 || value > _MAX__TIME64_T)
        return FailTime();
    *timePointer = fields;
    return value;
}

__time64_t _mkgmtime64(struct tm* timePointer)
{
    if (timePointer == nullptr)
        return FailTime();
    tm fields = *timePointer;
    // timegm reads the fields as UTC and ignores the daylight hint in tm_isdst.
    const time_t value = ::timegm(&fields);
    if (value < 0 || value > _MAX__TIME64_T)
        return FailTime();
    *timePointer = fields;
    return value;
}

char* _ctime64(const __time64_t* sourceTime)
{
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The next call on the same thread overwrites the returned text.
    thread_local char buffer[32];  // 26 used: 24 characters, the line feed and the NUL
    tm fields{};
    // Success guarantees that the weekday and month are valid indexes into the name tables and
    // that the year has four digits.
    if (_localtime64_s(&fields, sourceTime) != 0)
        return nullptr;
    std::snprintf(buffer, sizeof(buffer), "%s %s %02d %02d:%02d:%02d %04d\n", kDays[fields.tm_wday],
                  kMonths[fields.tm_mon], fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                  fields.tm_year + 1900);
    return buffer;
}
