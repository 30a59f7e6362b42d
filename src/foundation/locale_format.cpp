/*
 * Formats and parses dates and times with the patterns of the calling thread's Windows locale, and
 * converts DateTime to and from SYSTEMTIME. Formatting checks that the value fits a SYSTEMTIME and
 * hands it to Windows with the stored pattern. Parsing splits a pattern into elements, lets a
 * TextReader consume the text element by element into a set of fields, applies the AM or PM mark,
 * and builds a local DateTime from the result. A value must pass IsSystemValid before ToSystemTime
 * is called.
 */
#include "foundation/locale_format.h"

#include <windows.h>

#include <cwchar>
#include <string_view>
#include <vector>

#include "foundation/safe_assert.h"

namespace {

using Common::DateTime;

// The last second a SYSTEMTIME holds: 30827-12-31 23:59:59 UTC.
constexpr int64_t kLastSystemSeconds = 910670515199LL;
constexpr int32_t kFormatNanosecondsPerMillisecond = 1000000;

// The two failures are kept apart because time parsing tries its next picture after kNoMatch but
// gives up at kOutOfRange. TimeFormatWin::Parse reports both as -1.
constexpr int32_t kParsed = 0;
constexpr int32_t kNoMatch = -1;
constexpr int32_t kOutOfRange = -2;

// A national-language text: the first call learns the length in characters,
// the second fills a buffer of that length. A length of 0 fails; the text
// ends at the first NUL.
template <class Call>
bool NlsText(Call call, std::wstring& text)
{
    // Cleared first so that a failed call leaves an empty text; the callers that collect names
    // ignore the result and rely on this.
    text.clear();
    const int length = call(nullptr, 0);
    if (length <= 0)
        return false;
    std::vector<wchar_t> buffer(static_cast<size_t>(length), L'\0');
    if (call(buffer.data(), length) <= 0)
        return false;
    text.assign(buffer.data(), ::wcsnlen(buffer.data(), buffer.size()));
    return true;
}

bool LocaleText(LCID locale, LCTYPE type, std::wstring& text)
{
    return NlsText([&](wchar_t* buffer, int size) { return ::GetLocaleInfoW(locale, type, buffer, size); }, text);
}

bool FormatDate(LCID locale, const DateTime& value, const std::wstring& picture, std::wstring& text)
{
    // Checked before the conversion, because ToSystemTime reports an assertion for a value outside
    // its range and returns a zeroed structure.
    if (picture.empty() || !value.IsSystemValid())
        return false;
    const SYSTEMTIME moment = value.ToSystemTime();
    return NlsText(
        [&](wchar_t* buffer, int size) { return ::GetDateFormatW(locale, 0, &moment, picture.c_str(), buffer, size); },
        text);
}

bool FormatTime(LCID locale, const DateTime& value, const std::wstring& picture, std::wstring& text)
{
    if (picture.empty() || !value.IsSystemValid())
        return false;
    const SYSTEMTIME moment = value.ToSystemTime();
    return NlsText(
        [&](wchar_t* buffer, int size) { return ::GetTimeFormatW(locale, 0, &moment, picture.c_str(), buffer, size); },
        text);
}

// --- reading text with a picture ---

enum class Element {
    Year4,
    Year2,
    Year1,
    DayName,
    AbbreviatedDayName,
    Day2,
    Day1,
    MonthName,
    AbbreviatedMonthName,
    Month2,
    Month1,
    // Serves both "H" and "h": the reader accepts 0 to 23 for either, and a designator later
    // limits the hour to 1 to 12.
    Hour,
    Minute,
    Second,
    Designator,
    Literal,
};

struct Token {
    std::wstring_view text;
    Element element;
};

// Tried in this order at each position outside quotes; the first that fits
// is taken, so the longest run of a letter wins.
constexpr Token kTokens[] = {
    {L"yyyy", Element::Year4},
    {L"yy", Element::Year2},
    {L"y", Element::Year1},
    {L"dddd", Element::DayName},
    {L"ddd", Element::AbbreviatedDayName},
    {L"dd", Element::Day2},
    {L"d", Element::Day1},
    {L"MMMM", Element::MonthName},
    {L"MMM", Element::AbbreviatedMonthName},
    {L"MM", Element::Month2},
    {L"M", Element::Month1},
    {L"HH", Element::Hour},
    {L"H", Element::Hour},
    {L"hh", Element::Hour},
    {L"h", Element::Hour},
    {L"mm", Element::Minute},
    {L"ss", Element::Second},
    {L"tt", Element::Designator},
};

struct PictureElement {
    Element element;
    std::wstring literal;  // Literal only
};

// Quotes switch token matching off and are dropped themselves. L"dd' de 'MMMM" gives Day2, the
// literal " de " and MonthName; without the quotes the "d" of "de" would be taken as a day.
// Characters that fit no token, such as ":", also become literals.
std::vector<PictureElement> SplitPicture(const std::wstring& picture)
{
    std::vector<PictureElement> elements;
    std::wstring run;
    // Called before another element is added, so that the literal text gathered so far keeps its
    // place in the order.
    auto flush = [&] {
        if (!run.empty())
            elements.push_back({Element::Literal, run});
        run.clear();
    };
    bool quoted = false;
    size_t i = 0;
    while (i < picture.size()) {
        if (picture[i] == L'\'') {
            flush();
            quoted = !quoted;
            ++i;
            continue;
        }
        if (!quoted) {
            const std::wstring_view rest = std::wstring_view(picture).substr(i);
            const Token* found = nullptr;
            for (const Token& token : kTokens) {
                // Near the end substr returns fewer characters than the token has, so the
                // comparison fails instead of reading past the picture.
                if (rest.substr(0, token.text.size()) == token.text) {
                    found = &token;
                    break;
                }
            }
            if (found != nullptr) {
                flush();
                elements.push_back({found->element, {}});
                i += found->text.size();
                continue;
            }
        }
        run += picture[i];
        ++i;
    }
    flush();
    return elements;
}

bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// The defaults stand for whatever the picture or a short text does not supply, so a time read
// alone falls on 1970-01-01.
struct PictureFields {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    enum { None, Am, Pm } designator = None;
};

// Walks the text once from left to right. position_ moves only past characters that were matched
// and so never exceeds the text's length, which the subtraction in ExactDigits and the compare in
// StartsHere depend on. The text is held by reference and must outlive the reader.
class TextReader {
public:
    TextReader(const std::wstring& text, LCID locale) : text_(text), locale_(locale) {}

    bool AtEnd() const { return position_ >= text_.size(); }

    void SkipToLetterOrDigit()
    {
        while (!AtEnd() && !::IsCharAlphaNumericW(text_[position_]))
            ++position_;
    }

    int32_t Read(const PictureElement& item, PictureFields& fields)
    {
        switch (item.element) {
        case Element::Year4:
            // A year cut short counts as out of range, a day or month cut short as no match: "20"
            // under "yyyy" gives kOutOfRange, "2" under "dd" gives kNoMatch.
            return ExactDigits(4, kOutOfRange, fields.year);
        case Element::Year2:
            return ExactDigits(2, kOutOfRange, fields.year);
        case Element::Year1:
            return OneOrTwoDigits(true, fields.year);
        case Element::DayName:
            // The weekday is read past but not compared with the date.
            return SkipName(LOCALE_SDAYNAME1);
        case Element::AbbreviatedDayName:
            return SkipName(LOCALE_SABBREVDAYNAME1);
        case Element::Day2:
            return Limit(ExactDigits(2, kNoMatch, fields.day), fields.day, 31);
        case Element::Day1:
            return Limit(OneOrTwoDigits(true, fields.day), fields.day, 31);
        case Element::MonthName:
            return MonthByName(fields.month);
        case Element::AbbreviatedMonthName:
            return MatchName(LocaleNames(LOCALE_SABBREVMONTHNAME1, 12, LOCALE_SABBREVMONTHNAME13), fields.month);
        case Element::Month2:
            // 13 passes because a locale can have a thirteenth month, as the name lists also
            // allow.
            return Limit(ExactDigits(2, kNoMatch, fields.month), fields.month, 13);
        case Element::Month1:
            return Limit(OneOrTwoDigits(true, fields.month), fields.month, 13);
        case Element::Hour:
            return Limit(OneOrTwoDigits(false, fields.hour), fields.hour, 23);
        case Element::Minute:
            return Limit(OneOrTwoDigits(false, fields.minute), fields.minute, 59);
        case Element::Second:
            return Limit(OneOrTwoDigits(false, fields.second), fields.second, 59);
        case Element::Designator:
            return Designator(fields);
        case Element::Literal:
            if (!StartsHere(item.literal))
                return kNoMatch;
            position_ += item.literal.size();
            return kParsed;
        }
        return kNoMatch;
    }

private:
    // A number read into `field`, checked against its largest value.
    static int32_t Limit(int32_t result, const int& field, int maximum)
    {
        // `field` is a reference, so it shows the number just read whatever order the caller's
        // arguments are evaluated in. For a day, "32" is read in full and then becomes
        // kOutOfRange; a failed read is passed on unchanged.
        return result == kParsed && field > maximum ? kOutOfRange : result;
    }

    bool StartsHere(const std::wstring& word) const
    {
        // An empty word is refused because it would match at every position, and the locale may
        // give no text for a name. The comparison is case-sensitive.
        return !word.empty() && text_.compare(position_, word.size(), word) == 0;
    }

    // Exactly `count` digits; `tooShort` is the result when fewer characters
    // are left.
    int32_t ExactDigits(size_t count, int32_t tooShort, int& value)
    {
        if (text_.size() - position_ < count)
            return tooShort;
        int number = 0;
        for (size_t i = 0; i < count; ++i) {
            const wchar_t c = text_[position_ + i];
            if (!IsDigit(c))
                return kNoMatch;
            number = number * 10 + (c - L'0');
        }
        position_ += count;
        value = number;
        return kParsed;
    }

    // A digit and, when present, a second one; with `zeroAlone` a leading 0
    // is read as a number of its own.
    int32_t OneOrTwoDigits(bool zeroAlone, int& value)
    {
        if (AtEnd() || !IsDigit(text_[position_]))
            return kNoMatch;
        int number = text_[position_++] - L'0';
        // "12" gives 12 either way. "07" gives 7 without `zeroAlone`; with it the result is 0 and
        // the 7 is left for the next element.
        if (!(zeroAlone && number == 0) && !AtEnd() && IsDigit(text_[position_]))
            number = number * 10 + (text_[position_++] - L'0');
        value = number;
        return kParsed;
    }

    // `count` locale names from `first` on, then `last` when it is not 0;
    // an empty text where the locale gives none.
    std::vector<std::wstring> LocaleNames(LCTYPE first, LCTYPE count, LCTYPE last) const
    {
        std::vector<std::wstring> names;
        for (LCTYPE i = 0; i < count; ++i) {
            // An entry is added even when the locale gives no text, since MatchName derives the
            // month number from the index.
            names.emplace_back();
            LocaleText(locale_, first + i, names.back());
        }
        // The thirteenth month's constant does not follow directly on the twelfth's, so it is
        // passed separately.
        if (last != 0) {
            names.emplace_back();
            LocaleText(locale_, last, names.back());
        }
        return names;
    }

    // The first name that starts here is consumed and `number` becomes its
    // number (1-based). When none does, nothing is consumed and reading goes
    // on, unless the locale gave no text for the last name.
    int32_t MatchName(const std::vector<std::wstring>& names, int& number)
    {
        for (size_t i = 0; i < names.size(); ++i) {
            if (StartsHere(names[i])) {
                position_ += names[i].size();
                number = static_cast<int>(i + 1);
                return kParsed;
            }
        }
        // The last of the seven day names is normally present, so an unknown weekday is passed
        // over and the next element is tried at the same place. The abbreviated months end with
        // the thirteenth, empty in a locale with twelve, so an unknown month there gives kNoMatch.
        return names.empty() || names.back().empty() ? kNoMatch : kParsed;
    }

    int32_t SkipName(LCTYPE first)
    {
        int ignored = 0;
        return MatchName(LocaleNames(first, 7, 0), ignored);
    }

    // Month names as dates show them (the day before the name is cut off);
    // the locale's plain month names when the dates give none.
    int32_t MonthByName(int& month)
    {
        // With a day in the picture Windows uses the form a month name takes inside a date, such
        // as the genitive in Polish or Russian. "01March" becomes "March" once the two digits are
        // removed.
        std::vector<std::wstring> names;
        bool anyText = false;
        for (WORD m = 1; m <= 12; ++m) {
            SYSTEMTIME first{};
            first.wYear = 2006;
            first.wMonth = m;
            first.wDay = 1;
            std::wstring name;
            auto format = [&](wchar_t* buffer, int size) {
                return ::GetDateFormatW(locale_, 0, &first, L"ddMMMM", buffer, size);
            };
            NlsText(format, name);
            if (name.size() > 2)
                name.erase(0, 2);
            anyText = anyText || !name.empty();
            names.push_back(name);
        }
        if (!anyText)
            names = LocaleNames(LOCALE_SMONTHNAME1, 12, LOCALE_SMONTHNAME13);
        return MatchName(names, month);
    }

    // The designator is noted, not consumed.
    int32_t Designator(PictureFields& fields)
    {
        // "AM" and "PM" stand in when the locale has no designators of its own, as the fixed time
        // pictures in TimeFormatWin::Parse contain "tt" in every locale.
        std::wstring am;
        std::wstring pm;
        if (!LocaleText(locale_, LOCALE_S1159, am) || am.empty())
            am = L"AM";
        if (!LocaleText(locale_, LOCALE_S2359, pm) || pm.empty())
            pm = L"PM";
        if (StartsHere(am))
            fields.designator = PictureFields::Am;
        else if (StartsHere(pm))
            fields.designator = PictureFields::Pm;
        else
            return kNoMatch;
        return kParsed;
    }

    const std::wstring& text_;
    LCID locale_;
    size_t position_ = 0;
};

}  // namespace

// --- SYSTEMTIME conversions of Common::DateTime ---

bool Common::DateTime::IsSystemValid() const
{
    return IsValid() && seconds_ <= kLastSystemSeconds;
}

SYSTEMTIME Common::DateTime::ToSystemTime() const
{
    SYSTEMTIME result{};
    if (!IsSystemValid()) {
        Common::AssertionFailed("IsSystemValid()", __FILE__, __LINE__);
        return result;
    }
    // tm counts years from 1900 and months from 0, SYSTEMTIME uses the full year and months from
    // 1; both number the weekdays from Sunday as 0.
    result.wYear = static_cast<WORD>(tm_.tm_year + 1900);
    result.wMonth = static_cast<WORD>(tm_.tm_mon + 1);
    result.wDayOfWeek = static_cast<WORD>(tm_.tm_wday);
    result.wDay = static_cast<WORD>(tm_.tm_mday);
    result.wHour = static_cast<WORD>(tm_.tm_hour);
    result.wMinute = static_cast<WORD>(tm_.tm_min);
    result.wSecond = static_cast<WORD>(tm_.tm_sec);
    // Truncates: 999999999 nanoseconds give 999 milliseconds, never 1000.
    result.wMilliseconds = static_cast<WORD>(nanoseconds_ / kFormatNanosecondsPerMillisecond);
    return result;
}

Common::DateTime Common::DateTime::FromSystemTime(const SYSTEMTIME& value, Kind kind, int32_t isdstHint)
{
    DateTime result(kind, 0, 0);
    // wDayOfWeek is not used. The milliseconds are widened first because a WORD times 1000000 can
    // exceed 32 bits.
    result.Set(value.wYear, value.wMonth, value.wDay, value.wHour, value.wMinute, value.wSecond,
               static_cast<int64_t>(value.wMilliseconds) * kFormatNanosecondsPerMillisecond, isdstHint);
    if (!result.IsValid() || !result.IsSystemValid())
        return DateTime(kind, kInvalidSeconds, 0);
    return result;
}

// --- TimeFormatWin ---

Common::TimeFormatWin::TimeFormatWin(uint32_t dateStyle, int32_t mode) : dateStyle_(dateStyle), mode_(mode)
{
    // The patterns are fixed here, while Format and Parse ask for the thread's locale again on
    // each call; after a locale change the old patterns are used with the new locale's names. A
    // style above 3 that is not kDateStyleShort leaves the date pattern empty, so modes that need
    // a date fail.
    const LCID locale = ::GetThreadLocale();
    if (dateStyle_ == kDateStyleShort)
        LocaleText(locale, LOCALE_SSHORTDATE, datePattern_);
    else if (dateStyle_ <= 3)
        LocaleText(locale, LOCALE_SLONGDATE, datePattern_);
    LocaleText(locale, LOCALE_STIMEFORMAT, timePattern_);
}

bool Common::TimeFormatWin::Format(const DateTime& value, std::wstring& text) const
{
    text.clear();
    if (!value.IsValid())
        return false;
    const LCID locale = ::GetThreadLocale();
    if (mode_ == kTimeFormatDate)
        return FormatDate(locale, value, datePattern_, text);
    if (mode_ == kTimeFormatTime)
        return FormatTime(locale, value, timePattern_, text);
    // Both halves go into locals so that `text` stays empty when either fails.
    std::wstring date;
    std::wstring time;
    if (!FormatDate(locale, value, datePattern_, date) || !FormatTime(locale, value, timePattern_, time))
        return false;
    text = date + L' ' + time;
    return true;
}

int32_t Common::TimeFormatWin::Parse(const std::wstring& text, DateTime& value) const
{
    int32_t result = kNoMatch;
    if (mode_ == kTimeFormatDate) {
        result = Detail::ParseWithPicture(text, datePattern_, value);
    } else if (mode_ == kTimeFormatTime) {
        // For "9:05 PM" the first picture expects ":" after the minutes and gives kNoMatch; the
        // second reads 9, 5 and PM, hence 21:05. "14:30" already succeeds with the first, since
        // the text may end early. "25:00" is out of range and ends the search.
        for (const wchar_t* fixed : {L"HH:mm:ss tt", L"HH:mm tt", L"HH tt"}) {
            result = Detail::ParseWithPicture(text, fixed, value);
            if (result == kParsed)
                return 0;
            if (result == kOutOfRange)
                return -1;
        }
        result = Detail::ParseWithPicture(text, timePattern_, value);
    } else if (datePattern_.empty() || timePattern_.empty()) {
        // A missing half would make the joined picture read something else.
        value = DateTime();
    } else {
        result = Detail::ParseWithPicture(text, datePattern_ + L' ' + timePattern_, value);
    }
    return result < 0 ? -1 : 0;
}

std::unique_ptr<Common::TimeFormat> Common::CreateTimeFormat(uint32_t dateStyle, int32_t mode)
{
    return std::make_unique<TimeFormatWin>(dateStyle, mode);
}

int32_t Common::Detail::ParseWithPicture(const std::wstring& text, const std::wstring& picture, DateTime& value)
{
    // Reset first, so a failure never leaves the caller's earlier value in place.
    value = DateTime();
    if (text.empty() || picture.empty())
        return kNoMatch;
    const std::vector<PictureElement> elements = SplitPicture(picture);
    TextReader reader(text, ::GetThreadLocale());
    reader.SkipToLetterOrDigit();
    if (reader.AtEnd())
        return kNoMatch;  // nothing but separators: no date was given
    PictureFields fields;
    for (const PictureElement& item : elements) {
        // A text may stop before the picture does; the remaining fields keep their defaults. Text
        // left over after the last element is not checked.
        if (reader.AtEnd())
            break;
        const int32_t result = reader.Read(item, fields);
        if (result != kParsed)
            return result;
    }
    if (fields.designator != PictureFields::None) {
        // Applied after the loop because the designator may come before or after the hour in a
        // picture. 12 AM becomes 0, 12 PM stays 12 and 9 PM becomes 21, while 0 or 13 with a
        // designator is refused.
        if (fields.hour < 1 || fields.hour > 12)
            return kOutOfRange;
        if (fields.designator == PictureFields::Am && fields.hour == 12)
            fields.hour = 0;
        else if (fields.designator == PictureFields::Pm && fields.hour < 12)
            fields.hour += 12;
    }
    SYSTEMTIME moment{};
    moment.wYear = static_cast<WORD>(fields.year);
    moment.wMonth = static_cast<WORD>(fields.month);
    moment.wDay = static_cast<WORD>(fields.day);
    moment.wHour = static_cast<WORD>(fields.hour);
    moment.wMinute = static_cast<WORD>(fields.minute);
    moment.wSecond = static_cast<WORD>(fields.second);
    value = DateTime::FromSystemTime(moment, DateTime::Local, -1);
    // Fields can each be within their limits and still give no valid DateTime; that counts as no
    // match.
    return value.IsValid() ? kParsed : kNoMatch;
}
