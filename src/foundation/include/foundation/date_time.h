// Common::DateTime: a point in time as seconds since 1970-01-01 00:00:00 UTC
// with nanoseconds, kept together with its calendar fields in local time or
// in UTC.
//
// Values cover 1601-01-01 00:00:00 UTC to 29229671-12-31 23:59:59 UTC, far
// beyond the C run time's 64-bit functions (1970 to 3000): inside their range
// those functions convert; outside it a date is moved into a substitute year
// (1970 or 3000) for the conversion and moved back afterwards, so dates
// before 1970 and after 3000 use the zone rules of the substitute year.
//
// Nothing here throws. An operation that cannot give a value in range leaves
// the invalid value (seconds kInvalidSeconds, every field 0, kind kept).
// Reading fields of, adding to, or subtracting an invalid value is reported
// as a failed assertion and goes on (fields read as 0, differences as 0).
//
// A value is not shared between threads. Local time is the process's zone at
// the moment of each conversion.
#pragma once

#include <cstdint>
#include <ctime>

struct _SYSTEMTIME;

namespace Common {

class DateTime {
public:
    // Decides how the calendar fields are derived.
    enum Kind : int32_t { Local = 1, Utc = 2 };

    static constexpr int64_t kInvalidSeconds = INT64_MIN;
    // The valid range in seconds since 1970 (1601-01-01 00:00:00 UTC to
    // 29229671-12-31 23:59:59 UTC).
    static constexpr int64_t kFirstSeconds = -11644473600LL;
    static constexpr int64_t kLastSeconds = 922337189107199LL;

    // The invalid local value.
    DateTime() = default;
    // The value at `seconds` with its fields in `kind`; invalid when seconds
    // is kInvalidSeconds or out of range, when the nanoseconds are not in 0 to
    // 999,999,999, when the kind is neither Local nor Utc, or when the fields
    // cannot be derived.
    DateTime(Kind kind, int64_t seconds, int32_t nanoseconds);

    // The current time to the millisecond; the invalid value of that kind when
    // the clock cannot be read.
    static DateTime NowLocal();
    static DateTime NowUtc();

    // Process-wide constants with UTC fields: the first valid instant
    // (1601-01-01 00:00:00), the epoch, the end of the run time's range
    // (3001-01-01 07:59:59), the last valid second (29229671-12-31 23:59:59)
    // and the last instant a SYSTEMTIME holds (30827-12-31 23:59:59.999999999).
    static const DateTime& RangeStart();
    static const DateTime& Epoch();
    static const DateTime& CrtRangeEnd();
    static const DateTime& RangeEnd();
    static const DateTime& SystemTimeEnd();

    bool IsValid() const { return seconds_ != kInvalidSeconds; }

    // Calendar fields in the value's kind.
    int32_t Year() const;         // e.g. 2024
    int32_t Month() const;        // 1 to 12
    int32_t Day() const;          // 1 to 31
    int32_t Hour() const;         // 0 to 23
    int32_t Minute() const;       // 0 to 59
    int32_t Second() const;       // 0 to 59 (60 never occurs)
    int32_t Millisecond() const;  // 0 to 999

    Kind GetKind() const { return kind_; }
    int64_t Seconds() const { return seconds_; }
    int32_t Nanoseconds() const { return nanoseconds_; }
    // All fields, tm_wday (0 Sunday) and tm_yday included.
    const std::tm& BrokenDown() const { return tm_; }

    // This minus `other` in milliseconds; the nanosecond difference is
    // truncated toward zero. 0 when either value is invalid.
    int64_t DiffMilliseconds(const DateTime& other) const;
    // -1, 0 or 1 by seconds, then nanoseconds; an invalid value sorts first.
    int Compare(const DateTime& other) const;

    // Moves the value by a signed number of milliseconds of elapsed time. The
    // result is invalid when it leaves the range.
    void AddMilliseconds(int64_t amount);

    // Replaces the value by calendar fields in the value's kind. Fields out
    // of their usual ranges carry (month 14 is February of the next year,
    // second 75 is 15 seconds into the next minute, negative values borrow).
    // `isdstHint`: 1 daylight saving time, 0 standard time, -1 let the zone
    // decide (it matters only for the hour that repeats when clocks go back).
    void Set(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
             int64_t nanoseconds, int32_t isdstHint);

    // The Windows SYSTEMTIME record (defined with the locale formatting, in
    // locale_format.cpp). System-valid: valid and not after
    // 30827-12-31 23:59:59.999999999 UTC, the last instant a SYSTEMTIME holds.
    bool IsSystemValid() const;
    // The calendar fields in the value's kind (milliseconds truncated); all
    // zeros, reported as a failed assertion "IsSystemValid()", outside that
    // range.
    _SYSTEMTIME ToSystemTime() const;
    // The value of a SYSTEMTIME's fields in `kind` (the day of week is not
    // used; fields out of range carry as in Set); the invalid value of that
    // kind when the result is not system-valid.
    static DateTime FromSystemTime(const _SYSTEMTIME& value, Kind kind, int32_t isdstHint);

private:
    void MakeInvalid();
    void CarrySeconds(int64_t seconds, int32_t isdstHint);
    void AddDays(int64_t days, int32_t isdstHint);
    void Recompute(int32_t isdstHint);

    std::tm tm_{};
    int64_t seconds_ = kInvalidSeconds;
    int32_t nanoseconds_ = 0;
    Kind kind_ = Local;
};

}  // namespace Common
