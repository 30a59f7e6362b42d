/*
 * Answers the Windows calls for locales, UI languages, date and time texts and character case from
 * a fixed table of locales. Which locale applies is worked out anew on every query: the machine's
 * profile file comes first, then the environment variables, then en-US, so a changed profile
 * counts from the next call on. Calls that take a locale id pass it through Resolve to a table
 * entry; the text functions then build their text and hand it to Deliver, which applies the size
 * rules. The one setting kept in memory is the thread's locale, separate for each thread. The
 * winsim functions at the end let tests write and remove the profile and reset that setting.
 */
#include <windows.h>

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "win32/text.h"
#include "win32/text_case.h"
#include "winsim/machine.h"
#include "winsim/nls_control.h"

namespace {

// The Gregorian calendar data of a locale, as Windows ships it.
struct CalendarData {
    // This and the next two are pictures in the letters that ExpandPicture reads, and serve when
    // the caller gives no picture.
    const wchar_t* shortDate;
    const wchar_t* longDate;
    const wchar_t* timeFormat;
    // The am and pm texts may be empty but not null: LookUp takes null for a type that is not
    // served.
    const wchar_t* am;
    const wchar_t* pm;
    const wchar_t* era;
    const wchar_t* days[7];  // Monday first
    // In the same order as days, since one index is used for both.
    const wchar_t* abbreviatedDays[7];
    // Indexed by the month number less one, as are the abbreviated names.
    const wchar_t* months[12];
    const wchar_t* abbreviatedMonths[12];
    const wchar_t* decimalSeparator;  // of numbers, not of the calendar, but known for the same locales
};

// The values are matched to the fields by position, so a new field needs its value at the same
// place in each calendar.
const CalendarData kEnglishUnitedStates = {
    L"M/d/yyyy",
    L"dddd, MMMM d, yyyy",
    L"h:mm:ss tt",
    L"AM",
    L"PM",
    L"A.D.",
    {L"Monday", L"Tuesday", L"Wednesday", L"Thursday", L"Friday", L"Saturday", L"Sunday"},
    {L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat", L"Sun"},
    {L"January", L"February", L"March", L"April", L"May", L"June", L"July", L"August", L"September", L"October",
     L"November", L"December"},
    {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun", L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"},
    L".",
};

// German has no AM/PM designators: its time picture is on the 24-hour clock.
const CalendarData kGermanGermany = {
    L"dd.MM.yyyy",
    L"dddd, d. MMMM yyyy",
    L"HH:mm:ss",
    L"",
    L"",
    L"n. Chr.",
    {L"Montag", L"Dienstag", L"Mittwoch", L"Donnerstag", L"Freitag", L"Samstag", L"Sonntag"},
    {L"Mo", L"Di", L"Mi", L"Do", L"Fr", L"Sa", L"So"},
    {L"Januar", L"Februar", L"M\u00e4rz", L"April", L"Mai", L"Juni", L"Juli", L"August", L"September",
     L"Oktober", L"November", L"Dezember"},
    {L"Jan", L"Feb", L"Mrz", L"Apr", L"Mai", L"Jun", L"Jul", L"Aug", L"Sep", L"Okt", L"Nov", L"Dez"},
    L",",
};

// One locale that can be named in settings or passed by id. The language code is in lower case,
// because FindByName compares it unchanged with a lowered name.
struct LocaleEntry {
    LCID id;
    const char* name;
    const char* iso639;
    const char* iso3166;
    const CalendarData* calendar;  // null: only the identity is known
    bool mainLocale;               // the one a bare language name means
};

// Ids must be unique and not 0, as 0 means "none" to the thread's locale and to LocaleFromName.
// Each language has one main locale, so that a bare "zh" means zh-CN and not zh-TW. Only en-US and
// de-DE carry calendar data; for the others, date and time texts are refused.
const LocaleEntry kLocales[] = {
    {0x0409, "en-US", "en", "US", &kEnglishUnitedStates, true},
    {0x0809, "en-GB", "en", "GB", nullptr, false},
    {0x0407, "de-DE", "de", "DE", &kGermanGermany, true},
    {0x040C, "fr-FR", "fr", "FR", nullptr, true},
    {0x0410, "it-IT", "it", "IT", nullptr, true},
    {0x0411, "ja-JP", "ja", "JP", nullptr, true},
    {0x0804, "zh-CN", "zh", "CN", nullptr, true},
    {0x0404, "zh-TW", "zh", "TW", nullptr, false},
    {0x0C04, "zh-HK", "zh", "HK", nullptr, false},
    {0x0416, "pt-BR", "pt", "BR", nullptr, true},
    {0x0816, "pt-PT", "pt", "PT", nullptr, false},
    {0x0C0A, "es-ES", "es", "ES", nullptr, true},
    {0x040A, "es-ES_tradnl", "es", "ES", nullptr, false},
    {0x080A, "es-MX", "es", "MX", nullptr, false},
    {0x0413, "nl-NL", "nl", "NL", nullptr, true},
    {0x0813, "nl-BE", "nl", "BE", nullptr, false},
    {0x080C, "fr-BE", "fr", "BE", nullptr, false},
    {0x0C0C, "fr-CA", "fr", "CA", nullptr, false},
    {0x100C, "fr-CH", "fr", "CH", nullptr, false},
    {0x0807, "de-CH", "de", "CH", nullptr, false},
    {0x0C07, "de-AT", "de", "AT", nullptr, false},
    {0x0810, "it-CH", "it", "CH", nullptr, false},
    {0x0C09, "en-AU", "en", "AU", nullptr, false},
    {0x1009, "en-CA", "en", "CA", nullptr, false},
    {0x0419, "ru-RU", "ru", "RU", nullptr, true},
    {0x0415, "pl-PL", "pl", "PL", nullptr, true},
    {0x0405, "cs-CZ", "cs", "CZ", nullptr, true},
    {0x040E, "hu-HU", "hu", "HU", nullptr, true},
    {0x0412, "ko-KR", "ko", "KR", nullptr, true},
    {0x041D, "sv-SE", "sv", "SE", nullptr, true},
    {0x0406, "da-DK", "da", "DK", nullptr, true},
    {0x040B, "fi-FI", "fi", "FI", nullptr, true},
    {0x0414, "nb-NO", "nb", "NO", nullptr, true},
    {0x041F, "tr-TR", "tr", "TR", nullptr, true},
    {0x0408, "el-GR", "el", "GR", nullptr, true},
};

// Must be an id of the table: UiLanguages can return it, and its entry is then used without a null
// check.
constexpr LCID kFallbackLocale = 0x0409;
constexpr const char* kProfileName = "locale.ini";

// Takes real ids only; the special ids for the user's and the system's default have to go through
// Resolve first.
const LocaleEntry* FindById(LCID id)
{
    for (const LocaleEntry& entry : kLocales)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

// Lowers ASCII letters by hand, so that the process's C locale has no influence on how names
// compare.
char Canonical(char c)
{
    if (c == '_')
        return '-';
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Brings host and Windows spellings to one form by cutting off the encoding and modifier:
// "de_DE.UTF-8" and "de-DE" both become "de-de".
std::string CanonicalName(std::string_view name)
{
    const size_t cut = name.find_first_of(".@");
    if (cut != std::string_view::npos)
        name = name.substr(0, cut);
    std::string result(name);
    std::transform(result.begin(), result.end(), result.begin(), Canonical);
    return result;
}

// A full name is tried first, then a bare language: "zh_TW" gives 0x0404, while "zh" gives the
// main locale 0x0804. A name with an unknown region such as "fr-LU" gives null rather than the
// language's main locale, and so does "C".
const LocaleEntry* FindByName(std::string_view name)
{
    const std::string wanted = CanonicalName(name);
    if (wanted.empty())
        return nullptr;
    for (const LocaleEntry& entry : kLocales)
        if (CanonicalName(entry.name) == wanted)
            return &entry;
    if (wanted.find('-') == std::string::npos) {
        for (const LocaleEntry& entry : kLocales)
            if (entry.mainLocale && wanted == entry.iso639)
                return &entry;
    }
    return nullptr;
}

// The result is a view into the argument and must not outlive it. The carriage return is stripped
// so that files with Windows line ends read the same.
std::string_view Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The known locales of a list, in order, each once.
std::vector<LCID> ParseList(std::string_view text, char separator)
{
    std::vector<LCID> result;
    while (true) {
        const size_t end = text.find(separator);
        // Without a further separator the end is npos and substr takes the whole rest. Unknown
        // names are skipped: "de_DE:xx:en:de" gives 0x0407 and 0x0409.
        if (const LocaleEntry* entry = FindByName(Trim(text.substr(0, end)))) {
            if (std::find(result.begin(), result.end(), entry->id) == result.end())
                result.push_back(entry->id);
        }
        // Has to come before the prefix is removed: npos + 1 wraps to 0, nothing would be cut off
        // and the loop would not end.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return result;
}

// What the profile file settles; an unset or empty member leaves the choice to the next source.
struct Profile {
    std::optional<LCID> userLocale;
    std::optional<LCID> systemLocale;
    std::vector<LCID> uiLanguages;
};

// A missing file just yields no lines and so an empty profile. Lines without "=", unknown keys and
// unknown locale names are passed over without an error.
Profile ReadProfile()
{
    Profile profile;
    std::ifstream in(winsim::MachinePath(kProfileName));
    std::string line;
    while (std::getline(in, line)) {
        // A view into the line buffer, valid until the next getline; only ids are kept from it.
        const std::string_view content = Trim(line);
        if (content.empty() || content.front() == '#' || content.front() == ';')
            continue;
        const size_t equals = content.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = Trim(content.substr(0, equals));
        const std::string_view value = Trim(content.substr(equals + 1));
        if (key == "user_locale" || key == "system_locale") {
            const LocaleEntry* entry = FindByName(value);
            // An unknown name leaves an earlier value of the same key in place; otherwise the last
            // line wins.
            if (entry != nullptr)
                (key == "user_locale" ? profile.userLocale : profile.systemLocale) = entry->id;
        } else if (key == "ui_languages") {
            // Replaces an earlier list as a whole, even when no name in the new one is known.
            profile.uiLanguages = ParseList(value, ',');
        }
    }
    return profile;
}

// An unset variable and an empty one give the same result, and the callers pass over both.
std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::optional<LCID> EnvironmentLocale()
{
    for (const char* name : {"LC_ALL", "LANG"}) {
        const std::string value = Environment(name);
        if (value.empty())
            continue;
        // The first variable that is set decides, as in the C library.
        const LocaleEntry* entry = FindByName(value);
        // A set but unknown value ends the search: with LC_ALL=C and LANG=de_DE the result is
        // nothing, and the callers fall back to en-US.
        return entry != nullptr ? std::optional<LCID>(entry->id) : std::nullopt;
    }
    return std::nullopt;
}

// The profile's user locale wins over the environment, and the fallback makes sure that there is
// an answer.
LCID UserLocale()
{
    const Profile profile = ReadProfile();
    if (profile.userLocale)
        return *profile.userLocale;
    return EnvironmentLocale().value_or(kFallbackLocale);
}

// Returns at least one id, and each one comes from the table; GetUserDefaultUILanguage and
// GetUserPreferredUILanguages rely on both.
std::vector<LCID> UiLanguages()
{
    Profile profile = ReadProfile();
    if (!profile.uiLanguages.empty())
        return profile.uiLanguages;
    // A list in which no name is known counts as no list, and the search goes on with the
    // single-locale variables.
    std::vector<LCID> languages = ParseList(Environment("LANGUAGE"), ':');
    if (!languages.empty())
        return languages;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string value = Environment(name);
        if (value.empty())
            continue;
        if (const LocaleEntry* entry = FindByName(value))
            return {entry->id};
        // Reached when the first variable that is set names no known locale; the later ones are
        // then not asked.
        break;
    }
    return {kFallbackLocale};
}

// 0: the thread follows the user's locale.
thread_local LCID t_threadLocale = 0;

// Turns the special ids into real ones and finds the entry; null means an unknown id. The neutral
// id is treated as the user's default. The thread's own locale plays no part here.
const LocaleEntry* Resolve(LCID locale)
{
    if (locale == LOCALE_NEUTRAL || locale == LOCALE_USER_DEFAULT)
        locale = UserLocale();
    else if (locale == LOCALE_SYSTEM_DEFAULT)
        locale = GetSystemDefaultLCID();
    return FindById(locale);
}

bool ValidBuffer(const void* buffer, int size)
{
    // A null buffer is fine only for a size query. Refusing negative sizes here is what lets
    // Deliver convert the size to size_t.
    return size >= 0 && (buffer != nullptr || size == 0);
}

// Returns 0, the failure result of the calls that give a length, so that they can set the error
// and return in one statement.
int Fail(DWORD error)
{
    ::SetLastError(error);
    return 0;
}

// Windows' text delivery: the size needed for a size of 0, the count written
// (terminator included) when it fits, else ERROR_INSUFFICIENT_BUFFER.
template <class Char>
int Deliver(const std::basic_string<Char>& text, Char* buffer, int size)
{
    // The terminator counts: "M/d/yyyy" has 8 characters and needs 9. With a size of 8 the call
    // fails before anything is written to the buffer.
    const size_t needed = text.size() + 1;
    if (size == 0)
        return static_cast<int>(needed);
    if (static_cast<size_t>(size) < needed)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = Char(0);
    return static_cast<int>(needed);
}

// Copies byte by byte, which is right for ASCII only; the table's names and codes are ASCII.
std::wstring Widen(const char* text)
{
    return std::wstring(text, text + std::strlen(text));
}

// The text of an information type; false when the type is not served.
bool LookUp(const LocaleEntry& entry, LCTYPE type, std::wstring& text)
{
    // The language and country codes are answered before the calendar is looked at, so they work
    // for each locale of the table.
    if (type == LOCALE_SISO639LANGNAME) {
        text = Widen(entry.iso639);
        return true;
    }
    if (type == LOCALE_SISO3166CTRYNAME) {
        text = Widen(entry.iso3166);
        return true;
    }
    const CalendarData* calendar = entry.calendar;
    if (calendar == nullptr)
        return false;
    const wchar_t* found = nullptr;
    // The type must come without modifier flags, as it is compared for equality. Day and month
    // types are consecutive numbers, so the distance from the first one is the index: the third
    // day type gives days[2], Wednesday.
    if (type == LOCALE_SDECIMAL)
        found = calendar->decimalSeparator;
    else if (type == LOCALE_SSHORTDATE)
        found = calendar->shortDate;
    else if (type == LOCALE_SLONGDATE)
        found = calendar->longDate;
    else if (type == LOCALE_STIMEFORMAT)
        found = calendar->timeFormat;
    else if (type == LOCALE_S1159)
        found = calendar->am;
    else if (type == LOCALE_S2359)
        found = calendar->pm;
    else if (type >= LOCALE_SDAYNAME1 && type <= LOCALE_SDAYNAME7)
        found = calendar->days[type - LOCALE_SDAYNAME1];
    else if (type >= LOCALE_SABBREVDAYNAME1 && type <= LOCALE_SABBREVDAYNAME7)
        found = calendar->abbreviatedDays[type - LOCALE_SABBREVDAYNAME1];
    else if (type >= LOCALE_SMONTHNAME1 && type <= LOCALE_SMONTHNAME12)
        found = calendar->months[type - LOCALE_SMONTHNAME1];
    else if (type >= LOCALE_SABBREVMONTHNAME1 && type <= LOCALE_SABBREVMONTHNAME12)
        found = calendar->abbreviatedMonths[type - LOCALE_SABBREVMONTHNAME1];
    else if (type == LOCALE_SMONTHNAME13 || type == LOCALE_SABBREVMONTHNAME13)
        found = L"";  // the Gregorian calendar has twelve months
    // Null and empty differ: German's empty AM text is a valid answer, while null means that the
    // type is unknown.
    if (found == nullptr)
        return false;
    text = found;
    return true;
}

// The information text or the error to report.
DWORD LocaleText(LCID locale, LCTYPE type, std::wstring& text)
{
    // These flags are taken off before the lookup and change nothing in the result.
    const LCTYPE kAcceptedFlags = LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP;
    const LocaleEntry* entry = Resolve(locale);
    if (entry == nullptr)
        return ERROR_INVALID_PARAMETER;
    // Only texts are served, so a request for a number is refused. An unknown locale has been
    // reported by now, which makes its error win over this one.
    if ((type & LOCALE_RETURN_NUMBER) != 0 || !LookUp(*entry, type & ~kAcceptedFlags, text))
        return ERROR_INVALID_FLAGS;
    return ERROR_SUCCESS;
}

// --- pictures ---

bool IsLeap(int year)
{
    // 1900 is not a leap year, 2000 is.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table unchecked.
int DaysInMonth(int year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool ValidDate(const SYSTEMTIME& date)
{
    // The month is tested before DaysInMonth uses it as an index, so the order of the conditions
    // matters. The weekday member is not looked at.
    return date.wYear >= 1601 && date.wYear <= 30827 && date.wMonth >= 1 && date.wMonth <= 12 && date.wDay >= 1 &&
           date.wDay <= DaysInMonth(date.wYear, date.wMonth);
}

bool ValidTime(const SYSTEMTIME& time)
{
    return time.wHour < 24 && time.wMinute < 60 && time.wSecond < 60 && time.wMilliseconds < 1000;
}

// 0 for Sunday to 6 for Saturday (1601-01-01 was a Monday).
int DayOfWeek(int year, int month, int day)
{
    // Counts the leap years from year 1 up to and including y; the difference of two counts gives
    // those in between.
    auto leapYearsUpTo = [](long long y) { return y / 4 - y / 100 + y / 400; };
    // Days from 1601-01-01 to the start of the year. For 2000 these are 399 * 365 = 145635 plus
    // 484 - 388 = 96 leap days, 145731 in all.
    long long days = (year - 1601) * 365LL + leapYearsUpTo(year - 1) - leapYearsUpTo(1600);
    for (int m = 1; m < month; ++m)
        days += DaysInMonth(year, m);
    days += day - 1;
    // Day 0 was a Monday and has to give 1, hence the added one. For 2000-01-01, 145732 % 7 is 6,
    // a Saturday.
    return static_cast<int>((days + 1) % 7);
}

// Pads with zeros up to the minimum and never cuts: 5 with two digits gives "05", 2024 with one
// digit gives "2024". The buffer is ample, as the callers ask for one or two digits and a 32-bit
// value has at most ten.
std::wstring Number(unsigned value, int minimumDigits)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"%0*u", minimumDigits, value);
    return text;
}

// Counts the equal characters from the given place on. For a place inside the picture it is at
// least 1, which keeps ExpandPicture moving forward.
size_t RunLength(const std::wstring& picture, size_t at)
{
    size_t end = at;
    while (end < picture.size() && picture[end] == picture[at])
        ++end;
    return end - at;
}

// The length of the run picks the form: for the 5th of March, "d" gives 5, "dd" 05, "MMM" the
// short month name and "MMMM" or longer the full one.
void AppendDateElement(std::wstring& out, wchar_t letter, size_t count, const SYSTEMTIME& date,
                       const CalendarData& calendar)
{
    switch (letter) {
    case L'd':
        if (count <= 2)
            out += Number(date.wDay, static_cast<int>(count));
        else {
            // The weekday is computed from the date and not taken from the caller's structure.
            // Adding 6 modulo 7 turns Sunday-first numbers into the Monday-first index: Sunday 0
            // becomes 6, Monday 1 becomes 0.
            const int index = (DayOfWeek(date.wYear, date.wMonth, date.wDay) + 6) % 7;
            out += count == 3 ? calendar.abbreviatedDays[index] : calendar.days[index];
        }
        break;
    case L'M':
        if (count <= 2)
            out += Number(date.wMonth, static_cast<int>(count));
        else
            out += count == 3 ? calendar.abbreviatedMonths[date.wMonth - 1] : calendar.months[date.wMonth - 1];
        break;
    case L'y':
        // For 2005, "y" gives 5 and "yy" gives 05; three or more letters give the year in full.
        if (count <= 2)
            out += Number(date.wYear % 100, static_cast<int>(count));
        else
            out += Number(date.wYear, 1);
        break;
    case L'g':
        // Written once, however long the run of letters is.
        out += calendar.era;
        break;
    default:
        break;
    }
}

void AppendTimeElement(std::wstring& out, wchar_t letter, size_t count, const SYSTEMTIME& time,
                       const CalendarData& calendar)
{
    // Runs longer than two are treated as two, so "HHHH" gives the same as "HH".
    const int digits = count >= 2 ? 2 : 1;
    switch (letter) {
    case L'h': {
        // On the 12-hour clock 0 and 12 are both shown as 12, and 13 becomes 1.
        const unsigned hour = time.wHour % 12;
        out += Number(hour == 0 ? 12 : hour, digits);
        break;
    }
    case L'H':
        out += Number(time.wHour, digits);
        break;
    case L'm':
        out += Number(time.wMinute, digits);
        break;
    case L's':
        out += Number(time.wSecond, digits);
        break;
    case L't': {
        const std::wstring marker = time.wHour < 12 ? calendar.am : calendar.pm;
        // Taking the first character of an empty marker is allowed and gives an empty text, so "t"
        // adds nothing for German.
        out += count == 1 ? marker.substr(0, 1) : marker;
        break;
    }
    default:
        break;
    }
}

// Walks the picture once, copying plain text and replacing each run of a known letter. At 15:00
// the time picture h 'o''clock' becomes 3 o'clock: the first quote opens the literal part, the
// doubled one gives an apostrophe, and the last one closes it.
std::wstring ExpandPicture(const std::wstring& picture, const SYSTEMTIME& value, const CalendarData& calendar,
                           bool datePicture)
{
    static const std::wstring_view kDateLetters = L"dMyg";
    static const std::wstring_view kTimeLetters = L"hHmst";
    // Letters of the other kind are plain text: an "H" in a date picture is copied as it stands.
    const std::wstring_view letters = datePicture ? kDateLetters : kTimeLetters;
    std::wstring out;
    bool quoted = false;
    size_t i = 0;
    while (i < picture.size()) {
        const wchar_t c = picture[i];
        if (c == L'\'') {
            // Tested before the single quote and both inside and outside quoted text; otherwise a
            // doubled quote would close and reopen the literal part and the apostrophe would be
            // lost.
            if (i + 1 < picture.size() && picture[i + 1] == L'\'') {
                out += L'\'';
                i += 2;
            } else {
                // Without a closing quote, the rest of the picture is copied literally.
                quoted = !quoted;
                ++i;
            }
            continue;
        }
        if (quoted || letters.find(c) == std::wstring_view::npos) {
            out += c;
            ++i;
            continue;
        }
        const size_t count = RunLength(picture, i);
        if (datePicture)
            AppendDateElement(out, c, count, value, calendar);
        else
            AppendTimeElement(out, c, count, value, calendar);
        i += count;
    }
    return out;
}

// A picture comes only with flags 0; without one, the choice of the locale's
// date picture and LOCALE_NOUSEROVERRIDE are accepted.
bool FlagsAccepted(DWORD flags, bool withPicture, bool datePicture)
{
    if (withPicture)
        return flags == 0;
    const DWORD bothDates = DATE_SHORTDATE | DATE_LONGDATE;
    const DWORD accepted = LOCALE_NOUSEROVERRIDE | (datePicture ? bothDates : 0);
    // Asking for the short and the long date at once is a contradiction and refused. For times,
    // the first test already refuses both date flags.
    return (flags & ~accepted) == 0 && (flags & bothDates) != bothDates;
}

// What GetDateFormatW and GetTimeFormatW share; `datePicture` picks the kind.
int FormatWith(LCID locale, DWORD flags, const SYSTEMTIME* value, LPCWSTR format, LPWSTR text, int size,
               bool datePicture)
{
    // The order of the checks decides which error is reported when several things are wrong:
    // buffer and locale first, then flags, and the date or time last.
    if (!ValidBuffer(text, size))
        return Fail(ERROR_INVALID_PARAMETER);
    const LocaleEntry* entry = Resolve(locale);
    if (entry == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!FlagsAccepted(flags, format != nullptr, datePicture))
        return Fail(ERROR_INVALID_FLAGS);
    // Applies even when the caller brings a picture, since the names, markers and era it may ask
    // for come from the calendar.
    if (entry->calendar == nullptr)
        return Fail(ERROR_INVALID_FLAGS);
    SYSTEMTIME moment{};
    if (value != nullptr)
        moment = *value;
    else
        ::GetLocalTime(&moment);
    // Only the half that is going to be formatted is checked, so a time can be formatted from a
    // structure whose date members are all zero.
    if (datePicture ? !ValidDate(moment) : !ValidTime(moment))
        return Fail(ERROR_INVALID_PARAMETER);
    std::wstring picture;
    if (format != nullptr)
        picture = format;
    else if (!datePicture)
        picture = entry->calendar->timeFormat;
    else
        picture = (flags & DATE_LONGDATE) != 0 ? entry->calendar->longDate : entry->calendar->shortDate;
    return Deliver(ExpandPicture(picture, moment, *entry->calendar, datePicture), text, size);
}

// Unicode classes for IsCharAlphaNumericW and the case mapping, whatever the
// process's C locale is.
locale_t UnicodeLocale()
{
    // Created once at first use and kept until the process ends. It is null when the host can't
    // provide the locale; the users then turn to the plain functions, which follow the process's C
    // locale.
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// Keeps values that are no characters, such as surrogates, away from the C library's
// classification. A negative wchar_t becomes a large unsigned value and fails the first test.
bool IsCodePoint(wchar_t c)
{
    const auto code = static_cast<uint32_t>(c);
    return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

}  // namespace

// --- locales and languages ---

LCID WINAPI GetThreadLocale()
{
    return t_threadLocale != 0 ? t_threadLocale : UserLocale();
}

// An unknown locale leaves the previous setting as it was.
BOOL WINAPI SetThreadLocale(LCID locale)
{
    const LocaleEntry* entry = Resolve(locale);
    if (entry == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Stores the resolved id: after a call with the user's default, the thread keeps the locale of
    // that moment even if the profile changes later.
    t_threadLocale = entry->id;
    return TRUE;
}

// Without a system locale of its own, the machine takes the user's from the profile, then the
// environment's, then the fallback. Resolve also comes here for the system default.
LCID WINAPI GetSystemDefaultLCID()
{
    const Profile profile = ReadProfile();
    if (profile.systemLocale)
        return *profile.systemLocale;
    return profile.userLocale ? *profile.userLocale : EnvironmentLocale().value_or(kFallbackLocale);
}

LANGID WINAPI GetUserDefaultUILanguage()
{
    // The language id is the low 16 bits of the locale id; the list has at least one element, so
    // front() is valid.
    return static_cast<LANGID>(UiLanguages().front() & 0xFFFF);
}

BOOL WINAPI GetUserPreferredUILanguages(DWORD flags, PULONG numLanguages, PZZWSTR languagesBuffer,
                                        PULONG bufferSize)
{
    const bool byId = flags == MUI_LANGUAGE_ID;
    // Flags of 0 mean names, like the name flag. A null buffer is accepted only together with a
    // size of 0, which makes the call a size query.
    if ((flags != 0 && flags != MUI_LANGUAGE_ID && flags != MUI_LANGUAGE_NAME) || numLanguages == nullptr ||
        bufferSize == nullptr || (languagesBuffer == nullptr && *bufferSize != 0)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::vector<LCID> languages = UiLanguages();
    std::wstring list;
    for (const LCID language : languages) {
        if (byId) {
            // Holds the four hexadecimal digits and the terminator, for example 0407 for German.
            wchar_t id[8];
            std::swprintf(id, 8, L"%04X", static_cast<unsigned>(language & 0xFFFF));
            list += id;
        } else {
            // Not null, because UiLanguages returns only ids of the table.
            list += Widen(FindById(language)->name);
        }
        list += L'\0';
    }
    // Each item has its own terminator, and this extra one ends the list. German and American
    // English by name need 6 + 6 + 1 = 13 characters, by id 5 + 5 + 1 = 11.
    list += L'\0';
    const auto needed = static_cast<ULONG>(list.size());
    if (languagesBuffer == nullptr) {
        *numLanguages = static_cast<ULONG>(languages.size());
        *bufferSize = needed;
        return TRUE;
    }
    // The caller learns the size to retry with; the count of languages and the buffer stay as they
    // were.
    if (*bufferSize < needed) {
        *bufferSize = needed;
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::copy(list.begin(), list.end(), languagesBuffer);
    *numLanguages = static_cast<ULONG>(languages.size());
    *bufferSize = needed;
    return TRUE;
}

// The buffer is judged before the locale and the type, so a bad buffer is reported first.
int WINAPI GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size)
{
    if (!ValidBuffer(data, size))
        return Fail(ERROR_INVALID_PARAMETER);
    std::wstring text;
    const DWORD error = LocaleText(locale, type, text);
    if (error != ERROR_SUCCESS)
        return Fail(error);
    return Deliver(text, data, size);
}

int WINAPI GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int size)
{
    if (!ValidBuffer(data, size))
        return Fail(ERROR_INVALID_PARAMETER);
    std::wstring text;
    const DWORD error = LocaleText(locale, type, text);
    if (error != ERROR_SUCCESS)
        return Fail(error);
    // The size counts bytes of UTF-8 here, so it can be larger than in the wide version: the
    // German name for March needs 6 with its terminator instead of 5.
    return Deliver(winsim::WideToUtf8(text), data, size);
}

// --- date and time pictures ---

int WINAPI GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR dateText,
                          int size)
{
    return FormatWith(locale, flags, date, format, dateText, size, true);
}

int WINAPI GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR timeText,
                          int size)
{
    return FormatWith(locale, flags, time, format, timeText, size, false);
}

// --- characters ---

BOOL WINAPI IsCharAlphaNumericW(WCHAR character)
{
    if (!IsCodePoint(character))
        return FALSE;
    const locale_t locale = UnicodeLocale();
    const auto c = static_cast<wint_t>(character);
    // Compared with 0 because the C functions promise only a nonzero value for yes, not 1.
    return (locale != static_cast<locale_t>(nullptr) ? ::iswalnum_l(c, locale) : ::iswalnum(c)) != 0;
}

int WINAPI LCMapStringW(LCID locale, DWORD flags, LPCWSTR source, int sourceSize, LPWSTR destination,
                        int destinationSize)
{
    // A source size of -1 means that the text ends at its terminator; 0 and other negative sizes
    // are errors.
    if (source == nullptr || sourceSize == 0 || sourceSize < -1 || !ValidBuffer(destination, destinationSize))
        return Fail(ERROR_INVALID_PARAMETER);
    const DWORD caseFlags = flags & (LCMAP_UPPERCASE | LCMAP_LOWERCASE);
    // Exactly one of the two case flags has to be set: neither and both are refused, as is any
    // flag outside the three known ones.
    if ((flags & ~(LCMAP_UPPERCASE | LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING)) != 0 ||
        (caseFlags != LCMAP_UPPERCASE && caseFlags != LCMAP_LOWERCASE))
        return Fail(ERROR_INVALID_FLAGS);
    // The locale only has to be known. It does not alter the mapping, so Turkish gets no rules of
    // its own.
    if (Resolve(locale) == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    // With -1 the terminator is counted and copied too: "abc" gives 4. With an explicit 3 the
    // result is 3, and no terminator is added. Each character maps to one character, so this is
    // also the size needed.
    const size_t length = sourceSize == -1 ? std::wcslen(source) + 1 : static_cast<size_t>(sourceSize);
    if (destinationSize == 0)
        return static_cast<int>(length);
    if (static_cast<size_t>(destinationSize) < length)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    const locale_t unicode = UnicodeLocale();
    const bool upper = caseFlags == LCMAP_UPPERCASE;
    const bool linguistic = (flags & LCMAP_LINGUISTIC_CASING) != 0;
    // Index by index, so a source that is the destination maps in place.
    for (size_t i = 0; i < length; ++i) {
        const wchar_t c = source[i];
        wint_t mapped = static_cast<wint_t>(c);
        if (!linguistic) {
            // The file system's rules: Windows' upper-case table.
            mapped = static_cast<wint_t>(upper ? winsim::UpperChar(c) : winsim::LowerChar(c));
        } else if (IsCodePoint(c)) {
            // Values that are no characters don't get here and are copied unchanged.
            if (unicode != static_cast<locale_t>(nullptr))
                mapped = upper ? ::towupper_l(mapped, unicode) : ::towlower_l(mapped, unicode);
            else
                mapped = upper ? ::towupper(mapped) : ::towlower(mapped);
        }
        destination[i] = static_cast<wchar_t>(mapped);
    }
    return static_cast<int>(length);
}

// --- test controls ---

LCID winsim::LocaleFromName(const std::string& name)
{
    const LocaleEntry* entry = FindByName(name);
    // 0 can't be mistaken for a locale, as no entry of the table has that id.
    return entry != nullptr ? entry->id : 0;
}

void winsim::WriteLocaleProfile(const LocaleProfile& profile)
{
    // The separators are refused explicitly, because FindByName ignores what follows a dot:
    // "de.x,fr" would pass as German and then be read back as two languages. A line break would
    // start a new line of the profile in the same way.
    auto check = [](const std::string& name) {
        if (name.find_first_of(",\r\n") != std::string::npos || FindByName(name) == nullptr)
            throw std::invalid_argument("unknown locale name in the locale profile: \"" + name + "\"");
    };
    std::string text = "# The machine's languages (user locale, system locale, UI languages).\n";
    // An empty member writes no line, which leaves that setting to the environment when the
    // profile is read.
    if (!profile.userLocale.empty()) {
        check(profile.userLocale);
        text += "user_locale=" + profile.userLocale + "\n";
    }
    if (!profile.systemLocale.empty()) {
        check(profile.systemLocale);
        text += "system_locale=" + profile.systemLocale + "\n";
    }
    if (!profile.uiLanguages.empty()) {
        std::string list;
        for (const std::string& language : profile.uiLanguages) {
            check(language);
            // The name is written as given; reading it back accepts the same spellings as the
            // check.
            list += (list.empty() ? "" : ",") + language;
        }
        text += "ui_languages=" + list + "\n";
    }
    // Comes after all the checks, so an unknown name throws before the existing profile is
    // touched. The text replaces the whole file, and settings left out here do not survive from an
    // earlier one.
    if (!ReplaceMachineFile(kProfileName, text))
        throw std::runtime_error("cannot write the locale profile " + MachinePath(kProfileName));
}

void winsim::RemoveLocaleProfile()
{
    std::error_code ignored;
    // The overload with an error code does not throw for a file system error, and a profile that
    // doesn't exist is no failure here.
    std::filesystem::remove(MachinePath(kProfileName), ignored);
}

// Acts on the calling thread alone, which then follows the user's locale again; other threads keep
// what they have set.
void winsim::ResetThreadLocale()
{
    t_threadLocale = 0;
}
