/*
 * Pins down the results of the text helpers, with many inputs at their edges: empty text, an index
 * past the end, signs and blanks in odd places, an embedded null. The number checks run from a
 * table whose rows name themselves in a failure message; the other helpers are called directly
 * with fixed text. The tests share no state, so they can run in any order.
 */
#include "appdetect/string_utils.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StringUtils, IsNumberWithAndWithoutBlanks)
{
    struct Case {
        const char* name;
        std::wstring text;
        bool blanks;
        bool expected;
    } cases[] = {
        {"Digits", L"12", false, true},
        {"Plus", L"+12", false, true},
        {"MinusZero", L"-0", false, true},
        {"LeadingZeros", L"007", false, true},
        {"Empty", L"", false, false},
        {"SignAlone", L"+", false, false},
        {"TwoSigns", L"+-1", false, false},
        {"Fraction", L"1.5", false, false},
        {"TrailingBlank", L"12 ", false, false},
        {"LeadingBlank", L" 12", false, false},
        {"BlanksAround", L"\t-12 ", true, true},
        {"AllBlankKinds", L"\r\n\f\v 5\t", true, true},
        {"BlanksOnly", L" \t", true, false},
        {"SignThenBlank", L"- 1", true, false},
        {"InnerBlank", L"1 2", true, false},
        {"EmptyWithBlanks", L"", true, false},
    };
    // The blanks column matters: 12 with a blank after it fails without the flag, while a blank
    // between sign and digit fails even with it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppBackup::IsNumber(c.text, c.blanks), c.expected);
    }
}

TEST(StringUtils, CaseInsensitiveComparisons)
{
    EXPECT_TRUE(AppBackup::IEquals(L"Exchange", L"EXCHANGE"));
    EXPECT_FALSE(AppBackup::IEquals(L"Exchange", L"Exchang"));
    EXPECT_TRUE(AppBackup::IStartsWith(L"v4.0", L"V"));
    EXPECT_TRUE(AppBackup::IStartsWith(L"v4.0", L""));
    // The text is shorter than the prefix, so this must be false although what there is of it
    // matches.
    EXPECT_FALSE(AppBackup::IStartsWith(L"v", L"v4"));
    EXPECT_FALSE(AppBackup::IStartsWith(L"CDF", L"v"));
    EXPECT_EQ(AppBackup::ToUpper(L"mixed Case"), L"MIXED CASE");
}

TEST(StringUtils, NamePieces)
{
    EXPECT_EQ(AppBackup::MakeQualifiedName(L"srv", L".corp.local"), L"srv.corp.local");
    EXPECT_EQ(AppBackup::MakeQualifiedName(L"srv", L"corp.local"), L"srv.corp.local");
    EXPECT_EQ(AppBackup::MakeQualifiedName(L"srv", L""), L"srv");
    EXPECT_EQ(AppBackup::GetDomainPart(L"srv.corp.local"), L"corp.local");
    EXPECT_EQ(AppBackup::GetDomainPart(L"srv"), L"");
    EXPECT_EQ(AppBackup::SubstringFrom(L"v4.0", 1), L"4.0");
    EXPECT_EQ(AppBackup::SubstringFrom(L"v4", 2), L"");
    EXPECT_EQ(AppBackup::SubstringFrom(L"v4", 9), L"");
}

TEST(StringUtils, Escapings)
{
    EXPECT_EQ(AppBackup::EscapeSlashes(L"a/b/c"), L"a\\/b\\/c");
    EXPECT_EQ(AppBackup::EscapeLdapFilterValue(L"a(b)*"), L"a\\28b\\29\\2A");
    // The length 4 is passed so that the string keeps the null and what follows; built from the
    // literal alone it would end after x.
    EXPECT_EQ(AppBackup::EscapeLdapFilterValue(std::wstring(L"x\0y\\", 4)), L"x\\00y\\5C");
    // Only the five characters themselves: one whose low byte is 0x2A stays.
    const std::wstring high(1, static_cast<wchar_t>(0x012A));
    EXPECT_EQ(AppBackup::EscapeLdapFilterValue(high), high);
}

}  // namespace
