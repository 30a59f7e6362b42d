#include "foundation/command_line.h"

#include <gtest/gtest.h>

#include "foundation/error.h"

namespace {

using Tokens = std::vector<std::wstring>;

Tokens Split(const wchar_t* text, int32_t dialect)
{
    Tokens tokens;
    const auto enumerator = Common::TokenizeCommandLine(text, dialect);
    while (enumerator->HasToken()) {
        tokens.push_back(enumerator->GetToken());
        enumerator->Next();
    }
    return tokens;
}

struct SplitCase {
    const char* name;
    const wchar_t* text;
    Tokens expected;
};

const SplitCase kWindowsCases[] = {
    {"Empty", L"", {}},
    {"BlanksOnly", L"  \t ", {}},
    {"BlanksAndTabsSeparate", L" a\tb  c\t", {L"a", L"b", L"c"}},
    {"LineEndsAreOrdinary", L"a\r\nb c", {L"a\r\nb", L"c"}},
    {"QuotesInsideAToken", L"a\"b c\"d", {L"ab cd"}},
    {"DoubledQuoteInsideSection", L"\"a\"\"b\"", {L"a\"b"}},
    {"EmptyPairIsEmptyToken", L"\"\"", {L""}},
    {"TextAfterClosingQuoteContinues", L"\"a\"b c", {L"ab", L"c"}},
    {"EmptyTokensBetweenOthers", L"a \"\" b \"\"", {L"a", L"", L"b", L""}},
    {"EvenBackslashesBeforeQuote", L"\\\\\"x\"", {L"\\x"}},
    {"OddBackslashesBeforeQuote", L"\\\"", {L"\""}},
    {"ThreeBackslashesBeforeQuote", L"a\\\\\\\"b", {L"a\\\"b"}},
    {"FourBackslashesBeforeQuote", L"\"a\\\\\\\\\" b", {L"a\\\\", L"b"}},
    {"BackslashesNotBeforeQuote", L"a\\\\b c\\", {L"a\\\\b", L"c\\"}},
    {"TrailingBackslashInQuotes", L"\"C:\\Program Files\\\\\"", {L"C:\\Program Files\\"}},
    {"EscapedQuoteInsideSection", L"\"say \\\"hi\\\"\"", {L"say \"hi\""}},
    {"SingleQuotesAreOrdinary", L"'a b'", {L"'a", L"b'"}},
    {"TabInsideQuotes", L"\"a\tb\"", {L"a\tb"}},
    {"PathWithBlanks", L"\"C:\\Program Files\\app.exe\" /c x", {L"C:\\Program Files\\app.exe", L"/c", L"x"}},
};

const SplitCase kExtendedCases[] = {
    {"Empty", L"", {}},
    {"SingleQuotedSection", L"'a \"b'", {L"a \"b"}},
    {"EscapedBlank", L"a\\ b", {L"a b"}},
    {"BackslashInDoubleQuotesBeforeLetter", L"\"a\\b\"", {L"a\\b"}},
    {"BackslashInDoubleQuotesBeforeQuote", L"\"a\\\"b\"", {L"a\"b"}},
    {"BackslashInDoubleQuotesBeforeBackslash", L"\"a\\\\b\"", {L"a\\b"}},
    {"BackslashInSingleQuotesIsLiteral", L"'a\\b'", {L"a\\b"}},
    {"QuoteAfterClosingQuoteStaysOpen", L"\"a\"'b'", {L"a'b"}},
    {"EscapedQuoteOutsideQuotes", L"\\\"a", {L"\"a"}},
    {"TabsSeparate", L"a\tb", {L"a", L"b"}},
};

class WindowsDialect : public ::testing::TestWithParam<SplitCase> {};
TEST_P(WindowsDialect, SplitsLikeWindows)
{
    EXPECT_EQ(Split(GetParam().text, Common::kWindowsDialect), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(All, WindowsDialect, ::testing::ValuesIn(kWindowsCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ExtendedDialect : public ::testing::TestWithParam<SplitCase> {};
TEST_P(ExtendedDialect, SplitsWithEscapes)
{
    EXPECT_EQ(Split(GetParam().text, Common::kExtendedDialect), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(All, ExtendedDialect, ::testing::ValuesIn(kExtendedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TokenizeCommandLine, AnyOtherDialectValueIsWindows)
{
    EXPECT_EQ(Split(L"'a b' \\\"", 7), (Tokens{L"'a", L"b'", L"\""}));
}

TEST(TokenizeCommandLine, NullTextHasNoTokens)
{
    EXPECT_TRUE(Split(nullptr, Common::kWindowsDialect).empty());
}

struct FailureCase {
    const char* name;
    const wchar_t* text;
    int32_t dialect;
};

const FailureCase kFailureCases[] = {
    {"UnterminatedDoubleQuoteWindows", L"a \"b c", Common::kWindowsDialect},
    {"UnterminatedAfterDoubledQuote", L"\"a\"\"b", Common::kWindowsDialect},
    {"UnterminatedDoubleQuoteExtended", L"\"abc", Common::kExtendedDialect},
    {"UnterminatedSingleQuote", L"'abc", Common::kExtendedDialect},
    {"TrailingBackslashExtended", L"abc\\", Common::kExtendedDialect},
};

TEST(TokenizeCommandLine, BadTextThrowsParseError)
{
    for (const FailureCase& c : kFailureCases) {
        SCOPED_TRACE(c.name);
        try {
            Common::TokenizeCommandLine(c.text, c.dialect);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), 0xau);
            EXPECT_NE(Common::Error::FormatText(error).find(L"Failed to parse command line."), std::wstring::npos);
        }
    }
}

TEST(TokenEnumerator, PastTheEndThrowsNoData)
{
    const auto enumerator = Common::TokenizeCommandLine(L"only", Common::kWindowsDialect);
    ASSERT_TRUE(enumerator->HasToken());
    EXPECT_EQ(enumerator->GetToken(), L"only");
    enumerator->Next();
    EXPECT_FALSE(enumerator->HasToken());
    for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE(step);
        try {
            if (step == 0)
                (void)enumerator->GetToken();
            else
                enumerator->Next();
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), 0xbu);
        }
    }
}

struct CaseMappingCase {
    const char* name;
    std::wstring text;
    std::wstring lower;
    std::wstring upper;
};

TEST(CaseMapping, MapsWholeStringInPlace)
{
    const CaseMappingCase cases[] = {
        {"Empty", L"", L"", L""},
        {"Ascii", L"Setup.EXE /Quiet", L"setup.exe /quiet", L"SETUP.EXE /QUIET"},
        {"NonAscii", L"\u00c4rger \u00fcber", L"\u00e4rger \u00fcber", L"\u00c4RGER \u00dcBER"},
        {"EmbeddedNul", std::wstring(L"A\0b", 3), std::wstring(L"a\0b", 3), std::wstring(L"A\0B", 3)},
    };
    for (const CaseMappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring lower = c.text;
        EXPECT_TRUE(Common::ToLowerInPlace(lower));
        EXPECT_EQ(lower, c.lower);
        std::wstring upper = c.text;
        EXPECT_TRUE(Common::ToUpperInPlace(upper));
        EXPECT_EQ(upper, c.upper);
    }
}

}  // namespace
