// Locale date and time formatting: a Common::DateTime as text in the user's
// locale, and such text read back.
//
// Common::TimeFormatWin reads its date and time pictures from the calling
// thread's locale (GetThreadLocale) once, when it is made; each Format and
// Parse then uses the calling thread's locale of that moment for the names
// and designators. Nothing here throws: Format reports failure by false with
// an empty text, Parse by -1 with the invalid local value.
//
// The SYSTEMTIME conversions of Common::DateTime (IsSystemValid,
// ToSystemTime, FromSystemTime, declared in date_time.h) are defined with
// this unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/date_time.h"

namespace Common {

// Date styles: 0 the short date, 1 to 3 the long date, anything else none.
inline constexpr uint32_t kDateStyleShort = 0;
inline constexpr uint32_t kDateStyleLong = 1;
inline constexpr uint32_t kDateStyleNone = 4;

// Modes: 0 the date, 1 the time, anything else the date, a blank and the time.
inline constexpr int32_t kTimeFormatDate = 0;
inline constexpr int32_t kTimeFormatTime = 1;
inline constexpr int32_t kTimeFormatDateTime = 2;

class TimeFormat {
public:
    // Empties `text`, then writes the value; false (text empty) when it
    // cannot.
    virtual bool Format(const DateTime& value, std::wstring& text) const = 0;
    // 0 with the value read (local time), or -1 with the invalid local value.
    virtual int32_t Parse(const std::wstring& text, DateTime& value) const = 0;
    virtual ~TimeFormat() = default;
};

class TimeFormatWin : public TimeFormat {
public:
    // Reads the pictures of the calling thread's locale: the short or long
    // date picture by `dateStyle` (none for other styles) and the time
    // picture. A picture the locale does not give stays empty.
    TimeFormatWin(uint32_t dateStyle, int32_t mode);

    // Date: false without a date picture or for a value outside the SYSTEMTIME
    // range (DateTime::IsSystemValid); time: the same with the time picture;
    // both: the date, one blank and the time, false when either part fails.
    // The fields are those of the value's kind; milliseconds are not shown.
    bool Format(const DateTime& value, std::wstring& text) const override;

    // Date: the date picture; time: "HH:mm:ss tt", "HH:mm tt", "HH tt", then
    // the locale's time picture, the first that reads the text wins and a
    // value out of range in one of the fixed three ends the search; both: the
    // date picture, a blank and the time picture. A missing picture fails.
    int32_t Parse(const std::wstring& text, DateTime& value) const override;

private:
    uint32_t dateStyle_;
    std::wstring datePattern_;
    std::wstring timePattern_;
    int32_t mode_;
};

// A new TimeFormatWin for the calling thread's locale.
std::unique_ptr<TimeFormat> CreateTimeFormat(uint32_t dateStyle, int32_t mode);

namespace Detail {

// Reads `text` with one picture in the calling thread's locale (the rules of
// TimeFormatWin::Parse for one picture): 0 with a local value, -1 when the
// text does not fit the picture or gives no valid value, -2 when a number is
// out of its field's range (or a "yyyy"/"yy" year is cut short). Leading
// characters that are neither letters nor digits are skipped; picture
// elements left over when the text ends, and text left over after the last
// element, are ignored. `value` is the invalid local value unless the
// result is 0. An empty text or an empty picture gives -1.
int32_t ParseWithPicture(const std::wstring& text, const std::wstring& picture, DateTime& value);

}  // namespace Detail

}  // namespace Common
