#include "foundation/text_case.h"

#include <gtest/gtest.h>

#include <string>

#include <windows.h>

#include "foundation/strings.h"
#include "testsupport/machine_fixture.h"

namespace {

// Wide text from UTF-8, so that a character outside the Basic Multilingual
// Plane is a surrogate pair on Windows and one unit here.
std::wstring W(const char* utf8)
{
    return Core::ConvertFromUtf8(utf8);
}

struct CaseMapping {
    const char* name;
    const char* lower;  // UTF-8
    const char* upper;  // UTF-8
};

// Windows' upper-case table: each pair maps both ways; a character without
// such a pair ("ß", "ı", "İ", "ſ", "µ", final sigma) keeps its case.
const CaseMapping kMappings[] = {
    {"Ascii", "abc xyz 019_-.\\", "ABC XYZ 019_-.\\"},
    {"Latin1", "\xC3\xA0\xC3\xA9\xC3\xAE\xC3\xB5\xC3\xBC\xC3\xBE",
     "\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C\xC3\x9E"},                          // àéîõüþ
    {"YWithDiaeresis", "\xC3\xBF", "\xC5\xB8"},                                         // ÿ Ÿ
    {"Greek", "\xCE\xB1\xCE\xB2\xCE\xB3\xCF\x89", "\xCE\x91\xCE\x92\xCE\x93\xCE\xA9"},  // αβγω
    {"Cyrillic", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\xD1\x91",
     "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2\xD0\x81"},                // приветё
    {"SharpS", "stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},
    {"DottedI", "i", "I"},  // no Turkish rules in any locale
    {"DotlessI", "\xC4\xB1", "\xC4\xB1"},
    {"CapitalDottedI", "\xC4\xB0", "\xC4\xB0"},
    {"LongS", "\xC5\xBF", "\xC5\xBF"},
    {"MicroSign", "\xC2\xB5", "\xC2\xB5"},
    {"FinalSigma", "\xCF\x82", "\xCF\x82"},
    // A surrogate pair is left as it is (Deseret small long i).
    {"SurrogatePair", "a\xF0\x90\x90\xA8" "b", "A\xF0\x90\x90\xA8" "B"},
};

class TextCase : public ::testing::TestWithParam<CaseMapping> {};

TEST_P(TextCase, MapsEachUnitOneToOne)
{
    const CaseMapping& c = GetParam();
    const std::wstring lower = W(c.lower), upper = W(c.upper);
    EXPECT_EQ(Common::Upper(lower), upper);
    EXPECT_EQ(Common::Upper(upper), upper);
    EXPECT_EQ(Common::Lower(upper), lower);
    EXPECT_TRUE(Common::EqualsNoCase(lower, upper));
    // The single-character form agrees with the text form.
    std::wstring byChar;
    for (const wchar_t ch : lower)
        byChar += Common::Upper(ch);
    EXPECT_EQ(byChar, upper);
}

INSTANTIATE_TEST_SUITE_P(All, TextCase, ::testing::ValuesIn(kMappings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextCaseFolding, NamesThatDifferStayDifferent)
{
    struct Case {
        const char* a;
        const char* b;
    };
    const Case cases[] = {
        {"stra\xC3\x9F" "e", "STRASSE"},         // no ß -> SS
        {"\xC4\xB1", "I"},                        // dotless ı is not I
        {"\xC4\xB0", "i"},                        // dotted İ is not i
        {"\xC5\xBF", "S"},                        // long s is not S
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},  // Deseret small and capital long i
        {"abc", "abcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_FALSE(Common::EqualsNoCase(W(c.a), W(c.b)));
    }
}

TEST(TextCaseFolding, SeparatorsAndAsciiKeywords)
{
    EXPECT_TRUE(Common::IsSeparator(L'\\'));
    EXPECT_TRUE(Common::IsSeparator(L'/'));
    for (const wchar_t c : {L':', L'a', L'\0', L'|', static_cast<wchar_t>(0xFF3C) /* fullwidth \ */})
        EXPECT_FALSE(Common::IsSeparator(c)) << static_cast<int>(c);
    EXPECT_EQ(Common::LowerAscii("Content-LENGTH"), "content-length");
    // UTF-8 bytes of a capital (É) are left alone.
    EXPECT_EQ(Common::LowerAscii("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
    EXPECT_EQ(Common::Upper(std::wstring_view()), L"");
}

// Names that Windows' table folds alike name the same file and registry key;
// names it keeps apart stay apart, whatever other case rules would say.
struct LookupCase {
    const char* name;
    const char* created;  // UTF-8
    const char* opened;   // UTF-8
    bool same;
};

const LookupCase kLookups[] = {
    {"AccentedCapitals", "Donn\xC3\xA9" "es \xC3\xA9t\xC3\xA9", "DONN\xC3\x89" "ES \xC3\x89T\xC3\x89", true},
    {"Cyrillic", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", true},
    {"SharpSIsNotDoubleS", "stra\xC3\x9F" "e", "STRASSE", false},
    {"DotlessIIsNotI", "f\xC4\xB1le", "FILE", false},
    {"SurrogatePairsStayApart", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", false},
};

class NameLookup : public testsupport::MachineTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(NameLookup, FilesAndRegistryKeysFoldAsNamesDo)
{
    const LookupCase& c = GetParam();
    EXPECT_EQ(Common::EqualsNoCase(W(c.created), W(c.opened)), c.same);

    const std::wstring folder = machine_.DrivePathW(std::string("text-case-") + c.name) + L"\\";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr)) << ::GetLastError();
    HANDLE file = ::CreateFileW((folder + W(c.created)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
    ::CloseHandle(file);
    file = ::CreateFileW((folder + W(c.opened)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD openError = ::GetLastError();
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.same) << openError;
    if (file != INVALID_HANDLE_VALUE)
        ::CloseHandle(file);
    else
        EXPECT_EQ(openError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    const std::wstring parent = L"Software\\VexaTextCaseTest\\" + W(c.name) + L"\\";
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, (parent + W(c.created)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
    key = nullptr;
    const LSTATUS opened = ::RegOpenKeyExW(HKEY_CURRENT_USER, (parent + W(c.opened)).c_str(), 0, KEY_READ, &key);
    EXPECT_EQ(opened == ERROR_SUCCESS, c.same) << opened;
    if (opened == ERROR_SUCCESS)
        ::RegCloseKey(key);
    else
        EXPECT_EQ(opened, ERROR_FILE_NOT_FOUND);
    ::RegDeleteKeyW(HKEY_CURRENT_USER, (parent + W(c.created)).c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, parent.c_str());
}

INSTANTIATE_TEST_SUITE_P(All, NameLookup, ::testing::ValuesIn(kLookups),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
