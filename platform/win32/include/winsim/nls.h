// National language support: locale information, date and time pictures,
// user and UI languages, character classes and case mapping.
//
// Where the machine's languages come from. The user's locale, the system
// locale and the preferred UI languages are read, on every call, from the
// machine profile "locale.ini" in the machine root (winsim/nls_control.h
// writes it). It is a text file of "key=value" lines; blanks around keys and
// values are ignored, as are empty lines, lines starting with '#' or ';' and
// unknown keys:
//
//   user_locale=de-DE            the user's locale (formats, names)
//   system_locale=en-US          the system locale; absent: the user's locale
//   ui_languages=de-DE,en-US     the preferred UI languages, most preferred
//                                first; the first is the user's UI language
//
// Locale names are compared without case, '_' stands for '-', and anything
// from a '.' or '@' on is ignored ("de_DE.UTF-8" is de-DE); a bare language
// ("de") means its main locale. Names the stand-in does not know are skipped.
// When the profile says nothing about the user's locale, it comes from the
// environment (LC_ALL, then LANG); the UI languages come from LANGUAGE (a
// colon-separated list), then LC_ALL, LC_MESSAGES and LANG. "C" and "POSIX"
// say nothing. The last resort is en-US.
//
// Known locales: en-US (0x0409) and de-DE (0x0407) with their complete date
// and time data; en-GB, fr-FR, it-IT, ja-JP, zh-CN, zh-TW, zh-HK, pt-BR,
// pt-PT, es-ES (0x0C0A and the traditional sort 0x040A) and es-MX with their
// identity (locale name, ISO 639 and ISO 3166 names) only: asking one of them
// for other data fails with ERROR_INVALID_FLAGS. An unknown LCID fails with
// ERROR_INVALID_PARAMETER. LOCALE_NEUTRAL and LOCALE_USER_DEFAULT stand for
// the user's locale, LOCALE_SYSTEM_DEFAULT for the system locale.
//
// Text results follow Windows' buffer rules: a size of 0 asks for the size
// needed (terminator included) and leaves the buffer alone; a buffer that is
// too small fails with ERROR_INSUFFICIENT_BUFFER; a negative size, or a null
// buffer with a non-zero size, fails with ERROR_INVALID_PARAMETER. The A forms
// hand out UTF-8 and count bytes.
#pragma once

#include "winsim/time.h"
#include "winsim/types.h"

// The stand-in's general error list lacks this one; NLS calls report it for
// flags they do not accept.
#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif

typedef DWORD LCTYPE;
typedef ULONG* PULONG;
typedef WCHAR* PZZWSTR;  // NUL-separated texts ending with an empty one

#define LOCALE_NEUTRAL 0x0000
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800

// Flags that GetLocaleInfo accepts with any type. LOCALE_RETURN_NUMBER is
// refused with ERROR_INVALID_FLAGS: none of the types below is a number.
#define LOCALE_NOUSEROVERRIDE 0x80000000u
#define LOCALE_USE_CP_ACP 0x40000000u
#define LOCALE_RETURN_NUMBER 0x20000000u

// Locale information types. Day names run from Monday (1) to Sunday (7);
// month 13 is empty in the Gregorian calendar.
#define LOCALE_SDECIMAL 0x0000000E
#define LOCALE_SSHORTDATE 0x0000001F
#define LOCALE_SLONGDATE 0x00000020
#define LOCALE_S1159 0x00000028
#define LOCALE_S2359 0x00000029
#define LOCALE_SDAYNAME1 0x0000002A
#define LOCALE_SDAYNAME2 0x0000002B
#define LOCALE_SDAYNAME3 0x0000002C
#define LOCALE_SDAYNAME4 0x0000002D
#define LOCALE_SDAYNAME5 0x0000002E
#define LOCALE_SDAYNAME6 0x0000002F
#define LOCALE_SDAYNAME7 0x00000030
#define LOCALE_SABBREVDAYNAME1 0x00000031
#define LOCALE_SABBREVDAYNAME2 0x00000032
#define LOCALE_SABBREVDAYNAME3 0x00000033
#define LOCALE_SABBREVDAYNAME4 0x00000034
#define LOCALE_SABBREVDAYNAME5 0x00000035
#define LOCALE_SABBREVDAYNAME6 0x00000036
#define LOCALE_SABBREVDAYNAME7 0x00000037
#define LOCALE_SMONTHNAME1 0x00000038
#define LOCALE_SMONTHNAME2 0x00000039
#define LOCALE_SMONTHNAME3 0x0000003A
#define LOCALE_SMONTHNAME4 0x0000003B
#define LOCALE_SMONTHNAME5 0x0000003C
#define LOCALE_SMONTHNAME6 0x0000003D
#define LOCALE_SMONTHNAME7 0x0000003E
#define LOCALE_SMONTHNAME8 0x0000003F
#define LOCALE_SMONTHNAME9 0x00000040
#define LOCALE_SMONTHNAME10 0x00000041
#define LOCALE_SMONTHNAME11 0x00000042
#define LOCALE_SMONTHNAME12 0x00000043
#define LOCALE_SMONTHNAME13 0x0000100E
#define LOCALE_SABBREVMONTHNAME1 0x00000044
#define LOCALE_SABBREVMONTHNAME2 0x00000045
#define LOCALE_SABBREVMONTHNAME3 0x00000046
#define LOCALE_SABBREVMONTHNAME4 0x00000047
#define LOCALE_SABBREVMONTHNAME5 0x00000048
#define LOCALE_SABBREVMONTHNAME6 0x00000049
#define LOCALE_SABBREVMONTHNAME7 0x0000004A
#define LOCALE_SABBREVMONTHNAME8 0x0000004B
#define LOCALE_SABBREVMONTHNAME9 0x0000004C
#define LOCALE_SABBREVMONTHNAME10 0x0000004D
#define LOCALE_SABBREVMONTHNAME11 0x0000004E
#define LOCALE_SABBREVMONTHNAME12 0x0000004F
#define LOCALE_SABBREVMONTHNAME13 0x0000100F
#define LOCALE_SISO639LANGNAME 0x00000059
#define LOCALE_SISO3166CTRYNAME 0x0000005A
#define LOCALE_STIMEFORMAT 0x00001003

// GetDateFormatW without a picture: the locale's short (the default) or long
// date picture.
#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002

#define MUI_LANGUAGE_ID 0x4
#define MUI_LANGUAGE_NAME 0x8

#define LCMAP_LOWERCASE 0x00000100
#define LCMAP_UPPERCASE 0x00000200
#define LCMAP_LINGUISTIC_CASING 0x01000000

// --- locales and languages ---

// The thread's locale starts as the user's locale (followed live until the
// thread sets one). SetThreadLocale accepts a known locale or one of the
// default LCIDs (resolved when set); others fail with ERROR_INVALID_PARAMETER.
LCID WINAPI GetThreadLocale();
BOOL WINAPI SetThreadLocale(LCID locale);

LCID WINAPI GetSystemDefaultLCID();
LANGID WINAPI GetUserDefaultUILanguage();

// The preferred UI languages as NUL-separated texts ending with an empty text:
// four upper-case hexadecimal digits ("0407") with MUI_LANGUAGE_ID, names
// ("de-DE") with MUI_LANGUAGE_NAME (also the meaning of 0). *bufferSize is the
// buffer's size in characters on entry and the size used or needed on return;
// a null buffer with a size of 0 asks for the size. Both flags, other flags or
// a null count fail with ERROR_INVALID_PARAMETER; a buffer that is too small
// fails with ERROR_INSUFFICIENT_BUFFER.
BOOL WINAPI GetUserPreferredUILanguages(DWORD flags, PULONG numLanguages, PZZWSTR languagesBuffer,
                                        PULONG bufferSize);

// The text of one locale information type; the result counts the terminator.
int WINAPI GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size);
int WINAPI GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int size);

// --- date and time pictures ---
//
// Date pictures: d, dd (day), ddd, dddd (abbreviated and full day name; more
// d's are dddd), M, MM (month), MMM, MMMM (abbreviated and full month name;
// more M's are MMMM), y (the last two digits without a leading zero), yy (the
// last two digits), yyy and more (the whole year), g and gg (the era).
// Time pictures: h, hh (12-hour clock), H, HH (24-hour clock), m, mm, s, ss,
// t (the first character of the AM/PM designator), tt (the designator); more
// letters of a kind count as two. Text in single quotes is copied as it is,
// two single quotes give one quote (inside quotes too), an unclosed quote
// runs to the end, and every other character is copied. A date picture copies
// the time pictures' letters and a time picture the date pictures' letters.
//
// A null date or time is the current local time. GetDateFormatW checks the
// date (years 1601 to 30827, the day within its month) and ignores the time and
// the day of week, which it computes; GetTimeFormatW checks the time and
// ignores the date. A field out of range fails with ERROR_INVALID_PARAMETER.
// Flags: a picture may only come with 0; without one, GetDateFormatW takes
// DATE_SHORTDATE or DATE_LONGDATE (not both) and LOCALE_NOUSEROVERRIDE, and
// GetTimeFormatW LOCALE_NOUSEROVERRIDE. Other flags fail with
// ERROR_INVALID_FLAGS (the TIME_* and further DATE_* flags are not served).
int WINAPI GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR dateText,
                          int size);
int WINAPI GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR timeText,
                          int size);

// --- characters ---

// Letters and digits of every script (Unicode classes), as user32 answers.
BOOL WINAPI IsCharAlphaNumericW(WCHAR character);

// Case mapping of a text, one character for one. `sourceSize` -1 means up to
// and including the terminator; 0 fails with ERROR_INVALID_PARAMETER. The
// source and the destination may be the same buffer. Flags: LCMAP_UPPERCASE
// or LCMAP_LOWERCASE (not both), optionally LCMAP_LINGUISTIC_CASING; others
// fail with ERROR_INVALID_FLAGS. Without LCMAP_LINGUISTIC_CASING the mapping
// is the file system's upper-case table, in every locale: only pairs that map
// both ways, within U+0000..U+FFFF.
int WINAPI LCMapStringW(LCID locale, DWORD flags, LPCWSTR source, int sourceSize, LPWSTR destination,
                        int destinationSize);

#define NORM_IGNORECASE 0x00000001
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

// Compares two texts (a size of -1: up to the terminator) in the locale's
// case mapping. The stand-in's order is ordinal after case folding (with
// NORM_IGNORECASE both texts are upper-cased by LCMapStringW first): it
// agrees with Windows on equality and on letters and digits, not on the
// place of punctuation. Flags other than NORM_IGNORECASE fail with
// ERROR_INVALID_FLAGS; a null text, a size below -1 or an unknown locale with
// ERROR_INVALID_PARAMETER. Returns CSTR_*, or 0 on failure.
int WINAPI CompareStringW(LCID locale, DWORD flags, LPCWSTR string1, int count1, LPCWSTR string2, int count2);
