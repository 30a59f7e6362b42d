/*
 * Checks CompareStringW with one table of text pairs and one of bad requests. Each pair is
 * compared in both directions, once with the system and once with the user default locale, so a
 * row covers an answer and its mirror image. The bad requests are checked for the zero result and
 * for the error left behind.
 */
#include <windows.h>

#include <gtest/gtest.h>

namespace {

struct CompareCase {
    const char* name;
    const wchar_t* first;
    // A count of -1 means the text runs to its terminator; otherwise it is the number of
    // characters to compare.
    int firstCount;
    const wchar_t* second;
    int secondCount;
    DWORD flags;
    int expected;
};

// Without the flag the order is by code unit, so "File.txt" is less because F is 0x46 and f is
// 0x66. CountsCut stops both texts before their differing fourth letter, and EmptyTexts gives L"x"
// a count of 0, which makes it empty.
const CompareCase kCompareCases[] = {
    {"SameText", L"file.txt", -1, L"file.txt", -1, 0, CSTR_EQUAL},
    {"CaseCountsWithoutFlag", L"File.txt", -1, L"file.txt", -1, 0, CSTR_LESS_THAN},
    {"CaseIgnored", L"File.TXT", -1, L"fILE.txt", -1, NORM_IGNORECASE, CSTR_EQUAL},
    {"NonAsciiCaseIgnored", L"\u00C4rger", -1, L"\u00E4RGER", -1, NORM_IGNORECASE, CSTR_EQUAL},
    {"LetterOrderIgnoresCase", L"apple", -1, L"Banana", -1, NORM_IGNORECASE, CSTR_LESS_THAN},
    {"LaterLetter", L"cherry", -1, L"BANANA", -1, NORM_IGNORECASE, CSTR_GREATER_THAN},
    {"PrefixIsLess", L"abc", -1, L"ABCD", -1, NORM_IGNORECASE, CSTR_LESS_THAN},
    {"CountsCut", L"abcX", 3, L"ABCY", 3, NORM_IGNORECASE, CSTR_EQUAL},
    {"EmptyTexts", L"", -1, L"x", 0, NORM_IGNORECASE, CSTR_EQUAL},
    {"EmptyIsLess", L"", 0, L"a", -1, 0, CSTR_LESS_THAN},
};

class CompareString : public ::testing::TestWithParam<CompareCase> {};

// The results less, equal and greater are 1, 2 and 3, so 2 + 2 - expected turns 1 into 3 and keeps
// 2.
TEST_P(CompareString, OrdersAsCaseFoldedText)
{
    const CompareCase& c = GetParam();
    EXPECT_EQ(::CompareStringW(LOCALE_SYSTEM_DEFAULT, c.flags, c.first, c.firstCount, c.second, c.secondCount),
              c.expected);
    // The other way round gives the mirrored answer.
    EXPECT_EQ(::CompareStringW(LOCALE_USER_DEFAULT, c.flags, c.second, c.secondCount, c.first, c.firstCount),
              CSTR_EQUAL + CSTR_EQUAL - c.expected);
}

// The row names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(All, CompareString, ::testing::ValuesIn(kCompareCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompareStringFailures, BadRequestsAnswerZeroWithTheirError)
{
    struct Case {
        const char* name;
        LCID locale;
        DWORD flags;
        const wchar_t* first;
        int firstCount;
        DWORD error;
    } cases[] = {
        {"NullText", LOCALE_SYSTEM_DEFAULT, 0, nullptr, -1, ERROR_INVALID_PARAMETER},
        {"NegativeCount", LOCALE_SYSTEM_DEFAULT, 0, L"a", -2, ERROR_INVALID_PARAMETER},
        {"UnknownFlag", LOCALE_SYSTEM_DEFAULT, 0x40000000, L"a", -1, ERROR_INVALID_FLAGS},
        {"UnknownLocale", 0x7FFF, NORM_IGNORECASE, L"a", -1, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::SetLastError(0);
        // Zero cannot be mistaken for an order, as the lowest one is 1.
        EXPECT_EQ(::CompareStringW(c.locale, c.flags, c.first, c.firstCount, L"a", -1), 0);
        EXPECT_EQ(::GetLastError(), c.error);
    }
}

}  // namespace
