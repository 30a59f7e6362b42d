/*
 * Exercises the Windows locale, date, time and character functions as winsim serves them,
 * comparing exact texts, return lengths and error codes. Most tests run one body over a table of
 * cases, with the case name put into failure messages by SCOPED_TRACE. The fixture clears the
 * language variables and the thread's locale, so results depend on the "locale.ini" profile and on
 * what a test sets itself. That state is read afresh by later calls, so a test writes the profile
 * or environment first and then calls the function it checks. Success is checked by text and
 * length, and failure by a zero or FALSE result plus GetLastError.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "winsim/machine.h"
#include "winsim/nls_control.h"

namespace {

// The tests ask these two locales for names and pictures. Other ids appear for their ISO codes, as
// language settings, or as cases that must be refused.
constexpr LCID kEnUs = 0x0409;
constexpr LCID kDeDe = 0x0407;

// The order matters to the fixture: saved_[i] holds the former value of kLocaleVariables[i].
const char* const kLocaleVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};

// Each test gets a fresh machine, an environment that says nothing about
// languages, and a thread that follows the user's locale.
class NlsTest : public testsupport::MachineTest {
protected:
    // Takes the languages of the host's shell out of the picture. A developer's LANG=de_DE.UTF-8
    // would otherwise turn the expected en-US defaults into German ones.
    void SetUp() override
    {
        for (const char* name : kLocaleVariables) {
            const char* value = std::getenv(name);
            // The value is copied before unsetenv, because the pointer from getenv need not
            // survive a change to the environment. nullopt keeps "was not set" apart from "was set
            // to an empty text", so that TearDown can restore either one.
            saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        // The thread locale belongs to the thread, not to the fixture object, and tests run one
        // after another on the same thread. Without this reset a SetThreadLocale in one test would
        // decide the results of the next.
        winsim::ResetThreadLocale();
    }
    // Puts back the environment and thread locale for whatever runs next in this process.
    void TearDown() override
    {
        // The bound is what was saved, not the length of the name table, so a variable without a
        // recorded value is left as it is.
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                ::setenv(kLocaleVariables[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(kLocaleVariables[i]);
        }
        winsim::ResetThreadLocale();
    }

    // Writes the profile text as given, without the name checks of winsim::WriteLocaleProfile,
    // which throws on unknown names. Cases with comments, stray lines or unknown locales need this
    // way in.
    static void WriteRawProfile(const std::string& text)
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a following call reads the file. Binary mode keeps line ends such as "\r\n" as
        // the case spells them.
        std::ofstream(winsim::MachinePath("locale.ini"), std::ios::binary) << text;
    }

    // Fetches one text through GetLocaleInfoW and returns it without its terminator. A failed call
    // is recorded as a test failure and gives an empty text, so a case that expects an empty text
    // still cannot pass on a failed call.
    static std::wstring Info(LCID locale, LCTYPE type)
    {
        wchar_t buffer[128] = {};
        const int length = ::GetLocaleInfoW(locale, type, buffer, 128);
        EXPECT_GT(length, 0) << "GetLocaleInfoW(" << locale << ", " << type << ") failed with " << ::GetLastError();
        // The returned length counts the terminator: "Wed" comes back as 4 and an empty text as 1.
        // Building the string from length - 1, not up to the first NUL, also exposes a wrong
        // length.
        return length > 0 ? std::wstring(buffer, static_cast<size_t>(length - 1)) : std::wstring();
    }

    // The preferred UI languages in one of the two forms, as a list.
    static std::vector<std::wstring> Preferred(DWORD flags)
    {
        // First call of two: with no buffer and a size of 0 it succeeds and reports the needed
        // size in characters, closing NUL included.
        ULONG count = 0;
        ULONG size = 0;
        EXPECT_TRUE(::GetUserPreferredUILanguages(flags, &count, nullptr, &size));
        // The filler is not a NUL, so a terminator found later must have been written by the call.
        std::wstring buffer(size, L'#');
        EXPECT_TRUE(::GetUserPreferredUILanguages(flags, &count, buffer.data(), &size));
        EXPECT_EQ(size, buffer.size());
        std::vector<std::wstring> list;
        size_t at = 0;
        // Each text ends with a NUL, and an empty text ends the list. For "0407", "0409" the texts
        // start at 0 and 5, and at stops on 10, where the closing NUL stands.
        while (at < buffer.size() && buffer[at] != L'\0') {
            const size_t end = buffer.find(L'\0', at);
            list.push_back(buffer.substr(at, end - at));
            at = end + 1;
        }
        // The closing NUL must be the last character of the reported size: with two ids, at is 10
        // and the size is 11.
        EXPECT_EQ(at + 1, buffer.size()) << "the list ends with one empty text";
        EXPECT_EQ(count, list.size());
        return list;
    }

private:
    // Former values in the order of kLocaleVariables, with nullopt for a variable that was not
    // set.
    std::vector<std::optional<std::string>> saved_;
};

// Builds a SYSTEMTIME without checking ranges, so tables can also describe month 13 or hour 24.
// wDayOfWeek stays 0, which means Sunday whatever the date, so a correct weekday in a result must
// have been computed from the date.
SYSTEMTIME Moment(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0,
                  WORD milliseconds = 0)
{
    SYSTEMTIME value{};
    value.wYear = year;
    value.wMonth = month;
    value.wDay = day;
    value.wHour = hour;
    value.wMinute = minute;
    value.wSecond = second;
    value.wMilliseconds = milliseconds;
    return value;
}

// --- locale information ---

struct InfoCase {
    // Shown through SCOPED_TRACE when a case fails; it has no part in the check.
    const char* name;
    LCID locale;
    LCTYPE type;
    const wchar_t* expected;
};

// Day names count from Monday, so SDAYNAME1 is Monday and SDAYNAME7 is Sunday. An empty expected
// text still means a successful call: the thirteenth month has no name here, and German has no AM
// or PM marker. Both Spanish ids for Spain, 0x0C0A and 0x040A, must give the country ES, and the
// Chinese ids share the language zh but differ in country.
const InfoCase kInfoCases[] = {
    {"EnDecimalSeparator", kEnUs, LOCALE_SDECIMAL, L"."},
    {"DeDecimalSeparator", kDeDe, LOCALE_SDECIMAL, L","},
    {"EnShortDate", kEnUs, LOCALE_SSHORTDATE, L"M/d/yyyy"},
    {"EnLongDate", kEnUs, LOCALE_SLONGDATE, L"dddd, MMMM d, yyyy"},
    {"EnTimeFormat", kEnUs, LOCALE_STIMEFORMAT, L"h:mm:ss tt"},
    {"EnAm", kEnUs, LOCALE_S1159, L"AM"},
    {"EnPm", kEnUs, LOCALE_S2359, L"PM"},
    {"EnFirstDayIsMonday", kEnUs, LOCALE_SDAYNAME1, L"Monday"},
    {"EnLastDayIsSunday", kEnUs, LOCALE_SDAYNAME7, L"Sunday"},
    {"EnAbbreviatedWednesday", kEnUs, LOCALE_SABBREVDAYNAME3, L"Wed"},
    {"EnSeptember", kEnUs, LOCALE_SMONTHNAME9, L"September"},
    {"EnAbbreviatedDecember", kEnUs, LOCALE_SABBREVMONTHNAME12, L"Dec"},
    {"EnMonth13Empty", kEnUs, LOCALE_SMONTHNAME13, L""},
    {"EnAbbreviatedMonth13Empty", kEnUs, LOCALE_SABBREVMONTHNAME13, L""},
    {"DeShortDate", kDeDe, LOCALE_SSHORTDATE, L"dd.MM.yyyy"},
    {"DeLongDate", kDeDe, LOCALE_SLONGDATE, L"dddd, d. MMMM yyyy"},
    {"DeTimeFormat", kDeDe, LOCALE_STIMEFORMAT, L"HH:mm:ss"},
    {"DeNoAm", kDeDe, LOCALE_S1159, L""},
    {"DeNoPm", kDeDe, LOCALE_S2359, L""},
    {"DeMonday", kDeDe, LOCALE_SDAYNAME1, L"Montag"},
    {"DeAbbreviatedSunday", kDeDe, LOCALE_SABBREVDAYNAME7, L"So"},
    {"DeMarch", kDeDe, LOCALE_SMONTHNAME3, L"M\u00e4rz"},
    {"DeAbbreviatedMarch", kDeDe, LOCALE_SABBREVMONTHNAME3, L"Mrz"},
    {"DeAbbreviatedOctober", kDeDe, LOCALE_SABBREVMONTHNAME10, L"Okt"},
    {"NoUserOverrideAccepted", kDeDe, LOCALE_SSHORTDATE | LOCALE_NOUSEROVERRIDE, L"dd.MM.yyyy"},
    {"EnUsIso", kEnUs, LOCALE_SISO3166CTRYNAME, L"US"},
    {"DeDeLanguage", kDeDe, LOCALE_SISO639LANGNAME, L"de"},
    {"ZhTwLanguage", 0x0404, LOCALE_SISO639LANGNAME, L"zh"},
    {"ZhTwCountry", 0x0404, LOCALE_SISO3166CTRYNAME, L"TW"},
    {"ZhHkCountry", 0x0C04, LOCALE_SISO3166CTRYNAME, L"HK"},
    {"ZhCnCountry", 0x0804, LOCALE_SISO3166CTRYNAME, L"CN"},
    {"PtBrLanguage", 0x0416, LOCALE_SISO639LANGNAME, L"pt"},
    {"PtBrCountry", 0x0416, LOCALE_SISO3166CTRYNAME, L"BR"},
    {"EsEsModernCountry", 0x0C0A, LOCALE_SISO3166CTRYNAME, L"ES"},
    {"EsEsTraditionalCountry", 0x040A, LOCALE_SISO3166CTRYNAME, L"ES"},
    {"EsMxLanguage", 0x080A, LOCALE_SISO639LANGNAME, L"es"},
    {"EsMxCountry", 0x080A, LOCALE_SISO3166CTRYNAME, L"MX"},
    {"EnGbCountry", 0x0809, LOCALE_SISO3166CTRYNAME, L"GB"},
    {"FrFrLanguage", 0x040C, LOCALE_SISO639LANGNAME, L"fr"},
    {"JaJpCountry", 0x0411, LOCALE_SISO3166CTRYNAME, L"JP"},
    {"ItItLanguage", 0x0410, LOCALE_SISO639LANGNAME, L"it"},
};

TEST_F(NlsTest, LocaleInformationAsWindowsShipsIt)
{
    for (const InfoCase& c : kInfoCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Info(c.locale, c.type), c.expected);
    }
}

// Pins down the size contract: 0 asks for the needed length, a buffer one character short fails,
// and an exact fit succeeds.
TEST_F(NlsTest, LocaleInformationBufferRules)
{
    wchar_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    // "M/d/yyyy" is 8 characters: 9 with the terminator.
    EXPECT_EQ(::GetLocaleInfoW(kEnUs, LOCALE_SSHORTDATE, buffer, 0), 9);
    EXPECT_EQ(buffer[0], L'#') << "a size query leaves the buffer alone";
    EXPECT_EQ(::GetLocaleInfoW(kEnUs, LOCALE_SSHORTDATE, nullptr, 0), 9);

    ::SetLastError(0);
    // Eight characters would hold the text but not its terminator, so this is the largest size
    // that must still fail.
    EXPECT_EQ(::GetLocaleInfoW(kEnUs, LOCALE_SSHORTDATE, buffer, 8), 0);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    EXPECT_EQ(::GetLocaleInfoW(kEnUs, LOCALE_SSHORTDATE, buffer, 9), 9);
    EXPECT_EQ(std::wstring(buffer), L"M/d/yyyy");

    // The empty month 13 still has its terminator.
    EXPECT_EQ(::GetLocaleInfoW(kEnUs, LOCALE_SMONTHNAME13, buffer, 16), 1);
    EXPECT_EQ(buffer[0], L'\0');
}

struct InfoErrorCase {
    const char* name;
    LCID locale;
    LCTYPE type;
    // Passes a null pointer in place of the buffer while size stays as given; the pair is an error
    // when size is not 0.
    bool nullBuffer;
    int size;
    DWORD error;
};

// Bad sizes, buffers and locales give ERROR_INVALID_PARAMETER, while a type that cannot be served
// gives ERROR_INVALID_FLAGS. 0x00010407 is the German id with a sort id in its upper half, and it
// is refused, not cut down to 0x0407. 0x0809 is a known locale, since kInfoCases gets GB from it,
// but it has no date picture, so the type is what is refused.
const InfoErrorCase kInfoErrorCases[] = {
    {"NegativeSize", kEnUs, LOCALE_SSHORTDATE, false, -1, ERROR_INVALID_PARAMETER},
    {"NullBufferWithSize", kEnUs, LOCALE_SSHORTDATE, true, 10, ERROR_INVALID_PARAMETER},
    {"UnknownLocale", 0x04FF, LOCALE_SSHORTDATE, false, 64, ERROR_INVALID_PARAMETER},
    {"LocaleWithSortId", 0x00010407, LOCALE_SSHORTDATE, false, 64, ERROR_INVALID_PARAMETER},
    {"UnknownType", kEnUs, 0x7777, false, 64, ERROR_INVALID_FLAGS},
    {"ReturnNumberOnText", kEnUs, LOCALE_SSHORTDATE | LOCALE_RETURN_NUMBER, false, 64, ERROR_INVALID_FLAGS},
    {"IdentityOnlyLocaleHasNoPictures", 0x0809, LOCALE_SSHORTDATE, false, 64, ERROR_INVALID_FLAGS},
};

// Runs each case through the wide and the narrow function, which must report the same error. The
// last error is cleared before each call so that a code left by the previous call cannot satisfy
// the check.
TEST_F(NlsTest, LocaleInformationErrors)
{
    for (const InfoErrorCase& c : kInfoErrorCases) {
        SCOPED_TRACE(c.name);
        wchar_t buffer[64];
        ::SetLastError(0);
        EXPECT_EQ(::GetLocaleInfoW(c.locale, c.type, c.nullBuffer ? nullptr : buffer, c.size), 0);
        EXPECT_EQ(::GetLastError(), c.error);
        char narrow[64];
        ::SetLastError(0);
        EXPECT_EQ(::GetLocaleInfoA(c.locale, c.type, c.nullBuffer ? nullptr : narrow, c.size), 0);
        EXPECT_EQ(::GetLastError(), c.error);
    }
}

// The narrow function measures in bytes after conversion, so its lengths can differ from the wide
// ones: the German March needs 5 characters in the wide form but 1 + 2 + 1 + 1 + 1 = 6 bytes here.
TEST_F(NlsTest, NarrowLocaleInformationIsUtf8CountedInBytes)
{
    char buffer[16];
    // "März": the a-umlaut takes two bytes.
    EXPECT_EQ(::GetLocaleInfoA(kDeDe, LOCALE_SMONTHNAME3, nullptr, 0), 6);
    ASSERT_EQ(::GetLocaleInfoA(kDeDe, LOCALE_SMONTHNAME3, buffer, 6), 6);
    EXPECT_EQ(std::string(buffer), "M\xc3\xa4rz");
    ::SetLastError(0);
    // Five bytes hold the converted text but not its terminator.
    EXPECT_EQ(::GetLocaleInfoA(kDeDe, LOCALE_SMONTHNAME3, buffer, 5), 0);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_EQ(::GetLocaleInfoA(0x0C04, LOCALE_SISO639LANGNAME, buffer, 16), 3);
    EXPECT_EQ(std::string(buffer), "zh");
}

// --- where the machine's languages come from ---

struct SourceCase {
    const char* name;
    const char* profile;  // raw "locale.ini"; null: none
    const char* lcAll;
    const char* lang;
    const char* language;
    // Expected user locale, read through GetThreadLocale while the thread has none of its own.
    LCID user;
    LCID system;
    // Expected UI languages in order of preference; the first one is also the default UI language.
    std::vector<LCID> ui;
};

// A profile entry goes before the environment, and LC_ALL goes before LANG. LANGUAGE affects the
// UI list but not the locale. A missing system locale follows the user's, and a UI list named
// nowhere follows the system locale, as ProfileSystemLocale shows. Unknown names count as not
// given. In ProfileSyntax the list "xx-YY, es_mx ,, ES-MX, en-gb" loses the unknown name, the
// empty item and the repeat that differs in case, which leaves 0x080A and 0x0809.
const SourceCase kSourceCases[] = {
    {"NothingSaysAnything", nullptr, nullptr, nullptr, nullptr, kEnUs, kEnUs, {kEnUs}},
    {"ProfileBeforeEnvironment", "user_locale=de-DE\nui_languages=de-DE,en-US\n", nullptr, "fr_FR.UTF-8",
     "it", kDeDe, kDeDe, {kDeDe, kEnUs}},
    {"ProfileSystemLocale", "user_locale=de-DE\nsystem_locale=en-US\n", nullptr, nullptr, nullptr, kDeDe, kEnUs,
     {kEnUs}},
    {"LangNamesTheLocale", nullptr, nullptr, "de_DE.UTF-8", nullptr, kDeDe, kDeDe, {kDeDe}},
    {"LcAllBeforeLang", nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", nullptr, 0x040C, 0x040C, {0x040C}},
    {"LanguageListForTheUi", nullptr, nullptr, "de_DE.UTF-8", "zh_TW:en", kDeDe, kDeDe, {0x0404, kEnUs}},
    {"BareLanguagesMeanTheirMainLocale", nullptr, nullptr, nullptr, "pt:es:zh:de", kEnUs, kEnUs,
     {0x0416, 0x0C0A, 0x0804, kDeDe}},
    {"CLocaleSaysNothing", nullptr, nullptr, "C.UTF-8", nullptr, kEnUs, kEnUs, {kEnUs}},
    {"UnknownLocaleFallsBackToEnglish", nullptr, nullptr, "xx_YY.UTF-8", nullptr, kEnUs, kEnUs, {kEnUs}},
    {"ProfileSyntax",
     "# the machine's languages\n\n; another comment\n  user_locale = de_de.utf-8 \r\n"
     "ui_languages = xx-YY, es_mx ,, ES-MX, en-gb\nnot a setting\ncolour=blue\n",
     nullptr, "fr_FR", nullptr, kDeDe, kDeDe, {0x080A, 0x0809}},
    {"ProfileWithoutUiUsesTheEnvironment", "user_locale=de-DE\n", nullptr, "fr_FR.UTF-8", nullptr, kDeDe, kDeDe,
     {0x040C}},
    {"UnknownProfileNamesSayNothing", "user_locale=xx-YY\nui_languages=xx-YY\n", nullptr, "de_DE", nullptr, kDeDe,
     kDeDe, {kDeDe}},
    {"TraditionalSpanishByItsName", "ui_languages=es-ES_tradnl,es-ES\n", nullptr, nullptr, nullptr, kEnUs, kEnUs,
     {0x040A, 0x0C0A}},
};

// Sets up each case from its row and then reads all four views of the machine's languages. This
// works within one test because the settings are consulted again at each call.
TEST_F(NlsTest, LanguagesComeFromTheProfileThenTheEnvironment)
{
    for (const SourceCase& c : kSourceCases) {
        SCOPED_TRACE(c.name);
        // Cases share one machine, so the profile of the previous row must go first; a row with a
        // null profile would otherwise inherit it.
        winsim::RemoveLocaleProfile();
        if (c.profile != nullptr)
            WriteRawProfile(c.profile);
        const std::pair<const char*, const char*> variables[] = {
            {"LC_ALL", c.lcAll}, {"LANG", c.lang}, {"LANGUAGE", c.language}};
        // Null values are actively unset for the same reason: the previous row may have set them.
        // LC_MESSAGES needs no entry, since SetUp cleared it and no row uses it.
        for (const auto& [name, value] : variables) {
            if (value != nullptr)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }

        // SetUp left this thread without a locale of its own, so the call shows the user's locale.
        EXPECT_EQ(::GetThreadLocale(), c.user);
        EXPECT_EQ(::GetSystemDefaultLCID(), c.system);
        EXPECT_EQ(::GetUserDefaultUILanguage(), static_cast<LANGID>(c.ui.front()));
        std::vector<std::wstring> ids;
        for (const LCID id : c.ui) {
            wchar_t text[8];
            // MUI_LANGUAGE_ID texts are four upper-case hexadecimal digits with leading zeros, so
            // 0x0C04 becomes "0C04".
            std::swprintf(text, 8, L"%04X", static_cast<unsigned>(id));
            ids.push_back(text);
        }
        EXPECT_EQ(Preferred(MUI_LANGUAGE_ID), ids);
    }
}

// The profile's first two names are the user and the system locale. Giving them different
// languages shows which one each default id stands for; LOCALE_NEUTRAL goes with the user's.
TEST_F(NlsTest, DefaultLocaleIdsStandForTheMachinesLocales)
{
    winsim::WriteLocaleProfile({"de-DE", "en-US", {}});
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE), L"dd.MM.yyyy");
    EXPECT_EQ(Info(LOCALE_NEUTRAL, LOCALE_SSHORTDATE), L"dd.MM.yyyy");
    EXPECT_EQ(Info(LOCALE_SYSTEM_DEFAULT, LOCALE_SSHORTDATE), L"M/d/yyyy");

    // Changes to the profile show at once.
    winsim::WriteLocaleProfile({"en-US", "", {}});
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE), L"M/d/yyyy");
    winsim::RemoveLocaleProfile();
    ::setenv("LANG", "de_DE.UTF-8", 1);
    // With the profile gone, the environment decides.
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE), L"dd.MM.yyyy");
}

// A valid German profile is written first, so that the check after the loop can tell a refused
// profile from one that was partly written.
TEST_F(NlsTest, ProfileControlRefusesUnknownNames)
{
    winsim::WriteLocaleProfile({"de-DE", "", {"de-DE"}});
    // One row for each way to be refused: an unknown user locale, a list where one name is
    // expected, one unknown name among good ones, and a name with a line break, which would
    // otherwise add a line of its own to the file.
    const winsim::LocaleProfile bad[] = {
        {"xx-YY", "", {}}, {"", "de-DE,en-US", {}}, {"", "", {"de-DE", "xx-ZZ"}}, {"", "", {"de-DE\nen-US"}}};
    for (const auto& profile : bad)
        EXPECT_THROW(winsim::WriteLocaleProfile(profile), std::invalid_argument);
    EXPECT_EQ(::GetThreadLocale(), kDeDe) << "a refused profile leaves the old one";
    // Names are accepted with an underscore and an encoding suffix, a bare language gives its main
    // locale, and 0 means the name is not known.
    EXPECT_EQ(winsim::LocaleFromName("zh_HK.UTF-8"), 0x0C04u);
    EXPECT_EQ(winsim::LocaleFromName("pt"), 0x0416u);
    EXPECT_EQ(winsim::LocaleFromName("klingon"), 0u);
}

// --- preferred UI languages: the buffer ---

TEST_F(NlsTest, PreferredLanguagesInBothForms)
{
    // Empty user and system names are accepted and leave those settings unsaid, so only the UI
    // list is given here.
    winsim::WriteLocaleProfile({"", "", {"de-DE", "en-US", "zh-HK"}});
    EXPECT_EQ(Preferred(MUI_LANGUAGE_ID), (std::vector<std::wstring>{L"0407", L"0409", L"0C04"}));
    EXPECT_EQ(Preferred(MUI_LANGUAGE_NAME), (std::vector<std::wstring>{L"de-DE", L"en-US", L"zh-HK"}));
    // With neither form asked for, the result is the names, not the ids.
    EXPECT_EQ(Preferred(0), (std::vector<std::wstring>{L"de-DE", L"en-US", L"zh-HK"}));
}

// The size is both input and output: it carries the room available into the call and the room
// needed out of it, even when the call fails for lack of room.
TEST_F(NlsTest, PreferredLanguagesBufferRules)
{
    winsim::WriteLocaleProfile({"", "", {"de-DE", "en-US"}});
    ULONG count = 99;
    ULONG size = 0;
    ASSERT_TRUE(::GetUserPreferredUILanguages(MUI_LANGUAGE_ID, &count, nullptr, &size));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(size, 11u);  // "0407", "0409", each with its NUL, and the closing NUL

    wchar_t buffer[11];
    // One character short: both ids and their NULs fit, but the closing NUL does not. The call
    // must raise size to 11 so that a caller can allocate and try again.
    size = 10;
    ::SetLastError(0);
    EXPECT_FALSE(::GetUserPreferredUILanguages(MUI_LANGUAGE_ID, &count, buffer, &size));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 11u);

    size = 11;
    ASSERT_TRUE(::GetUserPreferredUILanguages(MUI_LANGUAGE_ID, &count, buffer, &size));
    // Explicit lengths are needed on both sides, because a string built from the bare pointer
    // would stop at the first NUL. The literal is split because in one piece the \0 and the digits
    // after it would be read together as a longer octal escape.
    EXPECT_EQ(std::wstring(buffer, 11), std::wstring(L"0407\0" L"0409\0" L"\0", 11));
}

struct PreferredErrorCase {
    const char* name;
    DWORD flags;
    bool nullCount;
    bool nullBuffer;
    ULONG size;
};

// There is no error column, as the test expects ERROR_INVALID_PARAMETER for each row. That
// includes bad flags, unlike GetLocaleInfo and the picture functions, which answer those with
// ERROR_INVALID_FLAGS.
const PreferredErrorCase kPreferredErrorCases[] = {
    {"BothForms", MUI_LANGUAGE_ID | MUI_LANGUAGE_NAME, false, false, 64},
    {"UnknownFlag", MUI_LANGUAGE_NAME | 0x100, false, false, 64},
    {"NullCount", MUI_LANGUAGE_NAME, true, false, 64},
    {"NullBufferWithSize", MUI_LANGUAGE_NAME, false, true, 64},
};

TEST_F(NlsTest, PreferredLanguagesErrors)
{
    for (const PreferredErrorCase& c : kPreferredErrorCases) {
        SCOPED_TRACE(c.name);
        ULONG count = 0;
        ULONG size = c.size;
        wchar_t buffer[64];
        ::SetLastError(0);
        EXPECT_FALSE(::GetUserPreferredUILanguages(c.flags, c.nullCount ? nullptr : &count,
                                                   c.nullBuffer ? nullptr : buffer, &size));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

// A program that looks the function up at run time must get the same address as one that links to
// it directly.
TEST_F(NlsTest, PreferredLanguagesAreAKernel32Export)
{
    const HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
    ASSERT_NE(kernel32, nullptr);
    EXPECT_EQ(::GetProcAddress(kernel32, "GetUserPreferredUILanguages"),
              reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&GetUserPreferredUILanguages)));
}

// --- thread locale ---

TEST_F(NlsTest, ThreadLocaleIsPerThread)
{
    winsim::WriteLocaleProfile({"en-US", "", {}});
    ASSERT_TRUE(::SetThreadLocale(kDeDe));
    EXPECT_EQ(::GetThreadLocale(), kDeDe);
    LCID other = 0;
    // The join comes before other is read, so the reference captured by the lambda stays valid and
    // there is no race on it.
    std::thread([&] { other = ::GetThreadLocale(); }).join();
    EXPECT_EQ(other, kEnUs) << "another thread still follows the user's locale";

    ::SetLastError(0);
    // A refused id must leave the earlier choice in place, which the check of GetThreadLocale
    // below confirms.
    EXPECT_FALSE(::SetThreadLocale(0x04FF));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(::GetThreadLocale(), kDeDe);

    // A default id is resolved when it is set, not followed afterwards.
    ASSERT_TRUE(::SetThreadLocale(LOCALE_USER_DEFAULT));
    // The user's locale was en-US when the default id was set, so the thread keeps en-US although
    // the profile now says de-DE. Only the reset makes the thread follow the profile again.
    winsim::WriteLocaleProfile({"de-DE", "", {}});
    EXPECT_EQ(::GetThreadLocale(), kEnUs);
    winsim::ResetThreadLocale();
    EXPECT_EQ(::GetThreadLocale(), kDeDe);
}

// --- date and time pictures ---

struct PictureCase {
    const char* name;
    LCID locale;
    // Must be 0 when a picture is given; kPictureErrorCases holds the refusals.
    DWORD flags;
    const wchar_t* picture;  // null: the locale's
    SYSTEMTIME value;
    const wchar_t* expected;
};

// One or two letters give digits without or with a leading zero, three give the short name and
// four or more the full one. Years differ: for 2009, y gives 9, yy gives 09 and yyyy gives 2009.
// Inside quotes letters are plain text, a doubled quote gives one apostrophe both inside and
// outside quotes, and an unclosed quote runs to the end. Letters that belong to time pictures are
// copied unchanged.
const PictureCase kDateCases[] = {
    {"EnShortByDefault", kEnUs, 0, nullptr, Moment(2024, 7, 4), L"7/4/2024"},
    {"EnShortFlag", kEnUs, DATE_SHORTDATE, nullptr, Moment(2024, 12, 25), L"12/25/2024"},
    {"EnLong", kEnUs, DATE_LONGDATE, nullptr, Moment(2024, 7, 4), L"Thursday, July 4, 2024"},
    {"EnLongNoUserOverride", kEnUs, DATE_LONGDATE | LOCALE_NOUSEROVERRIDE, nullptr, Moment(2000, 1, 1),
     L"Saturday, January 1, 2000"},
    {"DocumentedExample", kEnUs, 0, L"ddd',' MMM dd yy", Moment(1994, 8, 31), L"Wed, Aug 31 94"},
    {"DoubledQuoteInsideQuotes", kEnUs, 0, L"'abc''bar'", Moment(2024, 7, 4), L"abc'bar"},
    {"DoubledQuoteOutsideQuotes", kEnUs, 0, L"d''M", Moment(2024, 7, 4), L"4'7"},
    {"UnclosedQuoteRunsToTheEnd", kEnUs, 0, L"yyyy 'd M", Moment(2024, 7, 4), L"2024 d M"},
    {"QuotedLettersAreText", kEnUs, 0, L"'dddd' dddd", Moment(2024, 7, 4), L"dddd Thursday"},
    {"DigitsWithAndWithoutZeros", kEnUs, 0, L"d dd M MM", Moment(2009, 3, 5), L"5 05 3 03"},
    {"TwoDigitDays", kEnUs, 0, L"d dd", Moment(2009, 11, 25), L"25 25"},
    {"ShortYears", kEnUs, 0, L"y yy yyyy", Moment(2009, 3, 5), L"9 09 2009"},
    {"CenturyYear", kEnUs, 0, L"y yy yyyy", Moment(2000, 3, 5), L"0 00 2000"},
    {"FiveYearLettersAreTheWholeYear", kEnUs, 0, L"yyyyy", Moment(2024, 3, 5), L"2024"},
    {"FiveDigitYear", kEnUs, 0, L"yyyy", Moment(30827, 12, 31), L"30827"},
    {"LongRunsOfNames", kEnUs, 0, L"dddddd MMMMMM", Moment(2024, 7, 4), L"Thursday July"},
    {"Era", kEnUs, 0, L"g gg yyyy", Moment(2024, 7, 4), L"A.D. A.D. 2024"},
    {"TimeLettersAreCopied", kEnUs, 0, L"h:mm:ss tt d", Moment(2024, 7, 4, 17, 7, 9), L"h:mm:ss tt 4"},
    {"FirstDayOfTheRange", kEnUs, 0, L"dddd yyyy-MM-dd", Moment(1601, 1, 1), L"Monday 1601-01-01"},
    {"LastDayOfTheRange", kEnUs, 0, L"dddd", Moment(30827, 12, 31), L"Friday"},
    {"LeapDay", kEnUs, 0, L"ddd MMM d", Moment(2024, 2, 29), L"Thu Feb 29"},
    {"EmptyPicture", kEnUs, 0, L"", Moment(2024, 7, 4), L""},
    {"DeShort", kDeDe, 0, nullptr, Moment(2024, 7, 4), L"04.07.2024"},
    {"DeLong", kDeDe, DATE_LONGDATE, nullptr, Moment(2024, 7, 4), L"Donnerstag, 4. Juli 2024"},
    {"DeMarch", kDeDe, 0, L"MMM MMMM", Moment(2006, 3, 1), L"Mrz M\u00e4rz"},
    {"DeDayNames", kDeDe, 0, L"ddd dddd", Moment(2024, 7, 7), L"So Sonntag"},
    {"DeEra", kDeDe, 0, L"yyyy g", Moment(2024, 7, 4), L"2024 n. Chr."},
    {"DeMonthNameForTheParser", kDeDe, 0, L"ddMMMM", Moment(2006, 5, 1), L"01Mai"},
};

TEST_F(NlsTest, DatePictures)
{
    for (const PictureCase& c : kDateCases) {
        SCOPED_TRACE(c.name);
        wchar_t buffer[64];
        const int length = ::GetDateFormatW(c.locale, c.flags, &c.value, c.picture, buffer, 64);
        // Fatal, because a failed call may leave the buffer without a text to compare; it ends the
        // whole test, so later rows do not run.
        ASSERT_GT(length, 0) << "error " << ::GetLastError();
        EXPECT_EQ(std::wstring(buffer), c.expected);
        // The result counts the terminator, so even the empty picture returns 1.
        EXPECT_EQ(static_cast<size_t>(length), std::wcslen(c.expected) + 1);
    }
}

TEST_F(NlsTest, DateIgnoresTheGivenDayOfWeekAndTheTime)
{
    // GetTimeFormatW would refuse these time fields as out of range. For a date they must neither
    // fail the call nor change the result.
    SYSTEMTIME value = Moment(2024, 7, 4, 99, 99, 99, 9999);
    value.wDayOfWeek = 0;  // 4 July 2024 was a Thursday, not a Sunday
    wchar_t buffer[64];
    ASSERT_GT(::GetDateFormatW(kEnUs, 0, &value, L"dddd", buffer, 64), 0);
    EXPECT_EQ(std::wstring(buffer), L"Thursday");
}

// On the 12-hour clock, hour 17 shows as 5 PM, hour 0 as 12 AM and hour 12 as 12 PM. Runs longer
// than two letters count as two, and a single t gives the first letter of the marker. German
// markers are empty, so "h:mm t|tt|" leaves just the bars after the blank. Letters of date
// pictures are copied unchanged.
const PictureCase kTimeCases[] = {
    {"EnAfternoon", kEnUs, 0, nullptr, Moment(2024, 7, 4, 17, 7, 9), L"5:07:09 PM"},
    {"EnMidnight", kEnUs, 0, nullptr, Moment(2024, 7, 4, 0, 5, 3), L"12:05:03 AM"},
    {"EnNoon", kEnUs, LOCALE_NOUSEROVERRIDE, nullptr, Moment(2024, 7, 4, 12, 0, 0), L"12:00:00 PM"},
    {"EnBeforeNoon", kEnUs, 0, nullptr, Moment(2024, 7, 4, 11, 59, 59), L"11:59:59 AM"},
    {"OneLetterMarker", kEnUs, 0, L"hh t", Moment(2024, 7, 4, 9, 0, 0), L"09 A"},
    {"WithoutZeros", kEnUs, 0, L"H:m:s", Moment(2024, 7, 4, 7, 5, 3), L"7:5:3"},
    {"WithZeros", kEnUs, 0, L"HH:mm:ss", Moment(2024, 7, 4, 7, 5, 3), L"07:05:03"},
    {"LongRunsCountAsTwo", kEnUs, 0, L"HHH mmm sss ttt", Moment(2024, 7, 4, 7, 5, 3), L"07 05 03 AM"},
    {"QuotedText", kEnUs, 0, L"h 'o''clock' tt", Moment(2024, 7, 4, 19, 0, 0), L"7 o'clock PM"},
    {"DateLettersAreCopied", kEnUs, 0, L"HH dd MM yyyy", Moment(2024, 7, 4, 17, 7, 9), L"17 dd MM yyyy"},
    {"MillisecondsAreNotShown", kEnUs, 0, L"ss", Moment(2024, 7, 4, 17, 7, 9, 999), L"09"},
    {"DeAfternoon", kDeDe, 0, nullptr, Moment(2024, 7, 4, 17, 7, 9), L"17:07:09"},
    {"DeMidnight", kDeDe, 0, nullptr, Moment(2024, 7, 4, 0, 0, 0), L"00:00:00"},
    {"DeEmptyMarkers", kDeDe, 0, L"h:mm t|tt|", Moment(2024, 7, 4, 17, 7, 9), L"5:07 ||"},
};

TEST_F(NlsTest, TimePictures)
{
    for (const PictureCase& c : kTimeCases) {
        SCOPED_TRACE(c.name);
        wchar_t buffer[64];
        const int length = ::GetTimeFormatW(c.locale, c.flags, &c.value, c.picture, buffer, 64);
        ASSERT_GT(length, 0) << "error " << ::GetLastError();
        EXPECT_EQ(std::wstring(buffer), c.expected);
    }
}

TEST_F(NlsTest, TimeIgnoresTheDate)
{
    // Year, month and day 0 are not a valid date, but a time picture must not look at them.
    const SYSTEMTIME value = Moment(0, 0, 0, 23, 59, 58);
    wchar_t buffer[64];
    ASSERT_GT(::GetTimeFormatW(kEnUs, 0, &value, nullptr, buffer, 64), 0);
    EXPECT_EQ(std::wstring(buffer), L"11:59:58 PM");
}

// Pictures resolve default ids through the profile too, both when the locale's own date picture is
// chosen and when names are filled in.
TEST_F(NlsTest, PicturesUseTheUsersLocaleForDefaultIds)
{
    winsim::WriteLocaleProfile({"de-DE", "", {}});
    const SYSTEMTIME value = Moment(2024, 7, 4, 17, 7, 9);
    wchar_t buffer[64];
    ASSERT_GT(::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &value, nullptr, buffer, 64), 0);
    EXPECT_EQ(std::wstring(buffer), L"Donnerstag, 4. Juli 2024");
    ASSERT_GT(::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &value, nullptr, buffer, 64), 0);
    EXPECT_EQ(std::wstring(buffer), L"17:07:09");
}

TEST_F(NlsTest, NullMomentIsTheCurrentLocalTime)
{
    // The clock is read on both sides of the call, so a run across New Year still passes: the
    // formatted year must match one of the two readings.
    SYSTEMTIME before{};
    ::GetLocalTime(&before);
    wchar_t buffer[64];
    ASSERT_GT(::GetDateFormatW(kEnUs, 0, nullptr, L"yyyy", buffer, 64), 0);
    SYSTEMTIME after{};
    ::GetLocalTime(&after);
    const int year = std::stoi(buffer);
    EXPECT_TRUE(year == before.wYear || year == after.wYear) << year;
    ASSERT_GT(::GetTimeFormatW(kEnUs, 0, nullptr, L"HH", buffer, 64), 0);
    // Only the width is checked, since the hour may change between calls; HH pads to two digits at
    // any hour.
    EXPECT_EQ(std::wcslen(buffer), 2u);
}

// The same size contract as for locale information: 0 asks for the length, and room for the text
// without its terminator is not enough.
TEST_F(NlsTest, PictureBufferRules)
{
    const SYSTEMTIME value = Moment(2024, 7, 4);
    wchar_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    EXPECT_EQ(::GetDateFormatW(kEnUs, 0, &value, nullptr, buffer, 0), 9);  // "7/4/2024"
    EXPECT_EQ(buffer[0], L'#');
    EXPECT_EQ(::GetDateFormatW(kEnUs, 0, &value, nullptr, nullptr, 0), 9);
    ::SetLastError(0);
    EXPECT_EQ(::GetDateFormatW(kEnUs, 0, &value, nullptr, buffer, 8), 0);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(::GetDateFormatW(kEnUs, 0, &value, nullptr, buffer, 9), 9);
    EXPECT_EQ(std::wstring(buffer), L"7/4/2024");

    const SYSTEMTIME time = Moment(2024, 7, 4, 17, 7, 9);
    EXPECT_EQ(::GetTimeFormatW(kEnUs, 0, &time, nullptr, nullptr, 0), 11);  // "5:07:09 PM"
    ::SetLastError(0);
    // The text has 10 characters, so 10 leaves no room for the terminator.
    EXPECT_EQ(::GetTimeFormatW(kEnUs, 0, &time, nullptr, buffer, 10), 0);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

struct PictureErrorCase {
    const char* name;
    bool date;  // GetDateFormatW, else GetTimeFormatW
    LCID locale;
    DWORD flags;
    const wchar_t* picture;
    SYSTEMTIME value;
    bool nullBuffer;
    int size;
    DWORD error;
};

// Dates must exist in the calendar: 1900 is no leap year, as it divides by 100 but not by 400.
// Years run from 1601 to 30827, and kDateCases accepts the first and last day of that range. Any
// flag next to a picture is refused, even LOCALE_NOUSEROVERRIDE, which is accepted when the
// picture is null. The identity-only locale 0x0809 is refused even when the caller brings a
// picture.
const PictureErrorCase kPictureErrorCases[] = {
    {"MonthThirteen", true, kEnUs, 0, nullptr, Moment(2024, 13, 1), false, 64, ERROR_INVALID_PARAMETER},
    {"MonthZero", true, kEnUs, 0, nullptr, Moment(2024, 0, 1), false, 64, ERROR_INVALID_PARAMETER},
    {"DayZero", true, kEnUs, 0, nullptr, Moment(2024, 7, 0), false, 64, ERROR_INVALID_PARAMETER},
    {"ThirtiethOfFebruary", true, kEnUs, 0, nullptr, Moment(2024, 2, 30), false, 64, ERROR_INVALID_PARAMETER},
    {"LeapDayOfACommonYear", true, kEnUs, 0, nullptr, Moment(2023, 2, 29), false, 64, ERROR_INVALID_PARAMETER},
    {"LeapDayOf1900", true, kEnUs, 0, nullptr, Moment(1900, 2, 29), false, 64, ERROR_INVALID_PARAMETER},
    {"Year1600", true, kEnUs, 0, nullptr, Moment(1600, 12, 31), false, 64, ERROR_INVALID_PARAMETER},
    {"Year30828", true, kEnUs, 0, nullptr, Moment(30828, 1, 1), false, 64, ERROR_INVALID_PARAMETER},
    {"PictureWithFlags", true, kEnUs, DATE_LONGDATE, L"yyyy", Moment(2024, 7, 4), false, 64, ERROR_INVALID_FLAGS},
    {"ShortAndLong", true, kEnUs, DATE_SHORTDATE | DATE_LONGDATE, nullptr, Moment(2024, 7, 4), false, 64,
     ERROR_INVALID_FLAGS},
    {"UnservedDateFlag", true, kEnUs, 0x8, nullptr, Moment(2024, 7, 4), false, 64, ERROR_INVALID_FLAGS},
    {"DateNegativeSize", true, kEnUs, 0, nullptr, Moment(2024, 7, 4), false, -1, ERROR_INVALID_PARAMETER},
    {"DateNullBuffer", true, kEnUs, 0, nullptr, Moment(2024, 7, 4), true, 64, ERROR_INVALID_PARAMETER},
    {"DateUnknownLocale", true, 0x04FF, 0, nullptr, Moment(2024, 7, 4), false, 64, ERROR_INVALID_PARAMETER},
    {"DateIdentityOnlyLocale", true, 0x0809, 0, L"yyyy", Moment(2024, 7, 4), false, 64, ERROR_INVALID_FLAGS},
    {"Hour24", false, kEnUs, 0, nullptr, Moment(2024, 7, 4, 24, 0, 0), false, 64, ERROR_INVALID_PARAMETER},
    {"Minute60", false, kEnUs, 0, nullptr, Moment(2024, 7, 4, 1, 60, 0), false, 64, ERROR_INVALID_PARAMETER},
    {"Second60", false, kEnUs, 0, nullptr, Moment(2024, 7, 4, 1, 0, 60), false, 64, ERROR_INVALID_PARAMETER},
    {"Millisecond1000", false, kEnUs, 0, nullptr, Moment(2024, 7, 4, 1, 0, 0, 1000), false, 64,
     ERROR_INVALID_PARAMETER},
    {"TimePictureWithFlags", false, kEnUs, LOCALE_NOUSEROVERRIDE, L"HH", Moment(2024, 7, 4), false, 64,
     ERROR_INVALID_FLAGS},
    {"UnservedTimeFlag", false, kEnUs, 0x2, nullptr, Moment(2024, 7, 4), false, 64, ERROR_INVALID_FLAGS},
    {"DateFlagOnTime", false, kEnUs, DATE_LONGDATE, nullptr, Moment(2024, 7, 4), false, 64, ERROR_INVALID_FLAGS},
    {"TimeNullBuffer", false, kEnUs, 0, nullptr, Moment(2024, 7, 4), true, 64, ERROR_INVALID_PARAMETER},
    {"TimeUnknownLocale", false, 0x04FF, 0, nullptr, Moment(2024, 7, 4), false, 64, ERROR_INVALID_PARAMETER},
};

TEST_F(NlsTest, PictureErrors)
{
    for (const PictureErrorCase& c : kPictureErrorCases) {
        SCOPED_TRACE(c.name);
        wchar_t buffer[64];
        wchar_t* target = c.nullBuffer ? nullptr : buffer;
        ::SetLastError(0);
        // Both functions take the same arguments in the same order, so one table serves both and
        // the date field picks the function.
        const int result = c.date ? ::GetDateFormatW(c.locale, c.flags, &c.value, c.picture, target, c.size)
                                  : ::GetTimeFormatW(c.locale, c.flags, &c.value, c.picture, target, c.size);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(::GetLastError(), c.error);
    }
}

// --- characters ---

struct AlphaNumericCase {
    const char* name;
    wchar_t character;
    bool expected;
};

// Letters count whatever their script, so Cyrillic and Chinese characters pass, while the no-break
// space and the euro sign do not. 0x110000 lies past the last Unicode code point and needs a
// 32-bit wchar_t; in a 16-bit one the cast would leave 0, the same as the Terminator row.
const AlphaNumericCase kAlphaNumericCases[] = {
    {"LowerLetter", L'a', true},   {"UpperLetter", L'Z', true},       {"Zero", L'0', true},
    {"Nine", L'9', true},          {"Blank", L' ', false},            {"Slash", L'/', false},
    {"Colon", L':', false},        {"Dot", L'.', false},              {"Terminator", L'\0', false},
    {"Tab", L'\t', false},         {"AUmlaut", 0x00E4, true},         {"SharpS", 0x00DF, true},
    {"CjkIdeograph", 0x4E2D, true}, {"CyrillicLetter", 0x0416, true}, {"NoBreakSpace", 0x00A0, false},
    {"EuroSign", 0x20AC, false},   {"Surrogate", static_cast<wchar_t>(0xD800), false},
    {"BeyondUnicode", static_cast<wchar_t>(0x110000), false},
};

TEST_F(NlsTest, AlphaNumericCharacters)
{
    for (const AlphaNumericCase& c : kAlphaNumericCases) {
        SCOPED_TRACE(c.name);
        // The function returns a BOOL, where any value but 0 means true, so it is compared with
        // FALSE before it meets a bool.
        EXPECT_EQ(::IsCharAlphaNumericW(c.character) != FALSE, c.expected);
    }
}

struct CaseMapCase {
    const char* name;
    DWORD flags;
    const wchar_t* source;
    const wchar_t* expected;
};

// Mapping is one character for one, so the result is as long as the source. That is why the sharp
// s stays as it is in upper case and does not become two letters.
const CaseMapCase kCaseMapCases[] = {
    {"Upper", LCMAP_UPPERCASE, L"Hello, World 42", L"HELLO, WORLD 42"},
    {"Lower", LCMAP_LOWERCASE, L"Hello, World 42", L"hello, world 42"},
    {"UpperUmlautsOneForOne", LCMAP_UPPERCASE, L"stra\u00dfe \u00e4\u00f6\u00fc", L"STRA\u00dfE \u00c4\u00d6\u00dc"},
    {"LowerUmlauts", LCMAP_LOWERCASE, L"\u00c4RGER", L"\u00e4rger"},
    {"LinguisticCasing", LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING, L"d\u00e9j\u00e0", L"D\u00c9J\u00c0"},
    {"Cyrillic", LCMAP_LOWERCASE, L"\u041c\u0418\u0420", L"\u043c\u0438\u0440"},
    {"Empty", LCMAP_UPPERCASE, L"", L""},
};

TEST_F(NlsTest, CaseMapping)
{
    for (const CaseMapCase& c : kCaseMapCases) {
        SCOPED_TRACE(c.name);
        wchar_t buffer[64];
        // A source size of -1 means the text runs to its NUL, which is then mapped and counted as
        // well.
        const int length = ::LCMapStringW(kDeDe, c.flags, c.source, -1, buffer, 64);
        EXPECT_EQ(length, static_cast<int>(std::wcslen(c.source) + 1)) << "the terminator counts with -1";
        EXPECT_EQ(std::wstring(buffer), c.expected);
    }
}

TEST_F(NlsTest, CaseMappingLengthsAndBuffers)
{
    // An explicit length maps exactly that many characters, terminator or not.
    wchar_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    EXPECT_EQ(::LCMapStringW(kEnUs, LCMAP_UPPERCASE, L"abcdef", 3, buffer, 8), 3);
    // The fourth character is still the filler: with an explicit length of 3, no terminator is
    // added.
    EXPECT_EQ(std::wstring(buffer, 4), L"ABC#");

    EXPECT_EQ(::LCMapStringW(kEnUs, LCMAP_UPPERCASE, L"abcdef", -1, nullptr, 0), 7);
    ::SetLastError(0);
    // "abcdef" with its terminator needs 7, so 6 is the largest size that must fail.
    EXPECT_EQ(::LCMapStringW(kEnUs, LCMAP_UPPERCASE, L"abcdef", -1, buffer, 6), 0);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // In place.
    wchar_t text[] = L"Mixed Case";
    // Source and destination are the same array, which must work for case mapping. Ten letters and
    // the terminator make 11.
    EXPECT_EQ(::LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, text, -1, text, 11), 11);
    EXPECT_EQ(std::wstring(text), L"mixed case");
}

struct CaseMapErrorCase {
    const char* name;
    LCID locale;
    DWORD flags;
    int sourceSize;
    bool nullDestination;
    int destinationSize;
    DWORD error;
};

// As a source size, -1 is the one negative value with a meaning, and 0 is refused, not treated as
// an empty text. Exactly one of the two case flags must be given. For the destination, a negative
// size is an error, and so is a null pointer with a size other than 0.
const CaseMapErrorCase kCaseMapErrorCases[] = {
    {"BothCases", kEnUs, LCMAP_UPPERCASE | LCMAP_LOWERCASE, -1, false, 16, ERROR_INVALID_FLAGS},
    {"NoCase", kEnUs, 0, -1, false, 16, ERROR_INVALID_FLAGS},
    {"SortKeyNotServed", kEnUs, 0x400, -1, false, 16, ERROR_INVALID_FLAGS},
    {"ZeroSourceSize", kEnUs, LCMAP_UPPERCASE, 0, false, 16, ERROR_INVALID_PARAMETER},
    {"NegativeSourceSize", kEnUs, LCMAP_UPPERCASE, -2, false, 16, ERROR_INVALID_PARAMETER},
    {"NegativeDestinationSize", kEnUs, LCMAP_UPPERCASE, -1, false, -1, ERROR_INVALID_PARAMETER},
    {"NullDestinationWithSize", kEnUs, LCMAP_UPPERCASE, -1, true, 16, ERROR_INVALID_PARAMETER},
    {"UnknownLocale", 0x04FF, LCMAP_UPPERCASE, -1, false, 16, ERROR_INVALID_PARAMETER},
};

TEST_F(NlsTest, CaseMappingErrors)
{
    for (const CaseMapErrorCase& c : kCaseMapErrorCases) {
        SCOPED_TRACE(c.name);
        wchar_t buffer[16];
        ::SetLastError(0);
        EXPECT_EQ(::LCMapStringW(c.locale, c.flags, L"abc", c.sourceSize, c.nullDestination ? nullptr : buffer,
                                 c.destinationSize),
                  0);
        EXPECT_EQ(::GetLastError(), c.error);
    }
    ::SetLastError(0);
    // The table's source is fixed to "abc", so the null source is checked on its own. It is an
    // error even for a pure size query.
    EXPECT_EQ(::LCMapStringW(kEnUs, LCMAP_UPPERCASE, nullptr, -1, nullptr, 0), 0);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
