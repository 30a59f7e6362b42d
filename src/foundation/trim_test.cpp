/*
 * Checks trimming, slash removal and the decimal readers with tables of literal cases. One narrow
 * table also serves the wide trim functions, because its texts are widened byte by byte. One
 * unsigned table holds the expected result for three widths, which shows where a value is cut and
 * where it saturates. The tests after the tables cover what they cannot express, such as wide
 * characters beyond one byte and texts given by a count.
 */
#include "foundation/trim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct TrimCase {
    const char* name;
    std::string text;
    std::string left;  // after trimming the left end only
    std::string right;
    std::string both;
};

// The high bytes are kept because whitespace here means six ASCII characters. The NUL row passes
// its lengths, since a string built from a bare literal would stop at the NUL.
const TrimCase kTrimCases[] = {
    {"AllSixWhitespaces", " \t\n\v\f\rab c\r\f\v\n\t ", "ab c\r\f\v\n\t ", " \t\n\v\f\rab c", "ab c"},
    {"InnerBlanksKept", "a  b", "a  b", "a  b", "a  b"},
    {"OnlyWhitespace", " \t ", "", "", ""},
    {"Empty", "", "", "", ""},
    {"HighBytesAreNotWhitespace", "\xA0x\x85", "\xA0x\x85", "\xA0x\x85", "\xA0x\x85"},
    {"NulIsNotWhitespace", std::string(" \0 ", 3), std::string("\0 ", 2), std::string(" \0", 2),
     std::string("\0", 1)},
};

TEST(TrimTest, NarrowAndWide)
{
    for (const TrimCase& c : kTrimCases) {
        SCOPED_TRACE(c.name);
        // Going through unsigned char turns byte 0xA0 into U+00A0 where char is signed, instead of
        // a sign-extended value.
        const auto wide = [](const std::string& s) {
            std::wstring w;
            for (const char ch : s)
                w.push_back(static_cast<wchar_t>(static_cast<unsigned char>(ch)));
            return w;
        };
        EXPECT_EQ(Common::TrimCopy(c.text), c.both);
        EXPECT_EQ(Common::TrimCopyWide(wide(c.text)), wide(c.both));
        // The one-sided functions change their argument, so the text is copied afresh before each
        // of them.
        std::string narrow = c.text;
        Common::TrimLeft(narrow);
        EXPECT_EQ(narrow, c.left);
        narrow = c.text;
        Common::TrimRight(narrow);
        EXPECT_EQ(narrow, c.right);
        std::wstring w = wide(c.text);
        Common::TrimLeft(w);
        EXPECT_EQ(w, wide(c.left));
        w = wide(c.text);
        Common::TrimRight(w);
        EXPECT_EQ(w, wide(c.right));
    }
}

TEST(TrimTest, WideCharactersBeyondAsciiAreKept)
{
    // No-break space, ideographic space and a unit whose low byte is a blank.
    const std::wstring text = {static_cast<wchar_t>(0xA0), L'x', static_cast<wchar_t>(0x3000),
                               static_cast<wchar_t>(0x120)};
    EXPECT_EQ(Common::TrimCopyWide(text), text);
}

struct SlashCase {
    const char* name;
    std::wstring path;
    std::wstring expected;
};

// Both kinds of slash count, in any mixture, but only at the end: the two that open a server path
// stay.
const SlashCase kSlashCases[] = {
    {"MixedRun", L"C:\\dir/\\\\", L"C:\\dir"},
    {"OnlySlashes", L"/\\/", L""},
    {"NoneAtEnd", L"C:\\a\\b", L"C:\\a\\b"},
    {"InnerKept", L"\\\\server\\share\\", L"\\\\server\\share"},
    {"Empty", L"", L""},
};

TEST(RemoveTrailingSlashesTest, Cases)
{
    for (const SlashCase& c : kSlashCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Common::RemoveTrailingSlashes(c.path), c.expected);
    }
}

// One text has three results because the readers parse in 64 bits and then keep the low bits of
// the width asked for.
struct UnsignedCase {
    const char* name;
    const char* text;
    uint64_t u64;
    uint32_t u32;
    uint16_t u16;
};

// 4294967297 is 2^32 + 1, so it is whole in 64 bits and 1 in the narrower widths. A value past the
// 64-bit range saturates to all ones, with or without a minus sign, and the cut leaves all ones in
// the smaller widths too. Whitespace is skipped before the sign but not after it, so "- 1" reads
// as 0.
const UnsignedCase kUnsignedCases[] = {
    {"BlankDigitsLetters", " 42abc", 42, 42, 42},
    {"AllWhitespaceSkipped", "\t\n\v\f\r 7", 7, 7, 7},
    {"PlusSign", "+5", 5, 5, 5},
    {"MinusOneWraps", "-1", UINT64_MAX, 0xFFFFFFFFu, 0xFFFF},
    {"MinusNegatesModulo", "-2", UINT64_MAX - 1, 0xFFFFFFFEu, 0xFFFE},
    {"Empty", "", 0, 0, 0},
    {"NoDigits", "abc", 0, 0, 0},
    {"SignOnly", "-", 0, 0, 0},
    {"BlankBetweenSignAndDigits", "- 1", 0, 0, 0},
    {"HexNotRead", "0x1F", 0, 0, 0},
    {"Cut16", "65536", 65536, 65536, 0},
    {"Cut32", "4294967297", 4294967297u, 1, 1},
    {"LargestU64", "18446744073709551615", UINT64_MAX, 0xFFFFFFFFu, 0xFFFF},
    {"OverflowSaturates", "18446744073709551616", UINT64_MAX, 0xFFFFFFFFu, 0xFFFF},
    {"NegativeOverflowSaturates", "-99999999999999999999", UINT64_MAX, 0xFFFFFFFFu, 0xFFFF},
    {"LeadingZeros", "000123", 123, 123, 123},
};

TEST(DecimalParseTest, UnsignedWidths)
{
    for (const UnsignedCase& c : kUnsignedCases) {
        SCOPED_TRACE(c.name);
        // No row expects 99, so a reader that left its output untouched would fail, even where the
        // text has no digits.
        uint64_t u64 = 99;
        Common::ParseUInt64Decimal(c.text, u64);
        EXPECT_EQ(u64, c.u64);
        // The texts are plain ASCII, so widening them one by one changes no value.
        std::wstring wide;
        for (const char* p = c.text; *p != '\0'; ++p)
            wide.push_back(static_cast<wchar_t>(*p));
        uint32_t u32 = 99;
        Common::ParseUInt32(wide.c_str(), u32);
        EXPECT_EQ(u32, c.u32);
        uint16_t u16 = 99;
        Common::ParseUInt16(wide.c_str(), u16);
        EXPECT_EQ(u16, c.u16);
    }
}

TEST(DecimalParseTest, WideParsersReadTheLowByteOfEachUnit)
{
    // U+0131 narrows to '1', so it reads as a digit; a no-break space is no blank.
    const wchar_t lowByteDigit[] = {static_cast<wchar_t>(0x131), L'2', 0};
    // U+0131 has the low byte 0x31, the digit 1, and with the 2 after it gives 12. The no-break
    // space narrows to 0xA0, which is neither whitespace nor a digit, so reading stops before the
    // 5.
    uint32_t value = 0;
    Common::ParseUInt32(lowByteDigit, value);
    EXPECT_EQ(value, 12u);
    const wchar_t noBreak[] = {static_cast<wchar_t>(0xA0), L'5', 0};
    Common::ParseUInt32(noBreak, value);
    EXPECT_EQ(value, 0u);
}

struct SignedCase {
    const char* name;
    const char* text;
    int64_t value;
};

// 9223372036854775808 still fits the unsigned magnitude and is stopped by the signed limit. The
// 24-digit row overflows the magnitude itself and so takes the other way to the same clamping.
const SignedCase kSignedCases[] = {
    {"Positive", " 42x", 42},
    {"Negative", "-42", -42},
    {"Largest", "9223372036854775807", INT64_MAX},
    {"Smallest", "-9223372036854775808", INT64_MIN},
    {"AboveLargestSaturates", "9223372036854775808", INT64_MAX},
    {"BelowSmallestSaturates", "-9223372036854775809", INT64_MIN},
    {"FarBeyondSaturates", "-999999999999999999999999", INT64_MIN},
    {"NoDigits", "x1", 0},
};

TEST(DecimalParseTest, Signed)
{
    for (const SignedCase& c : kSignedCases) {
        SCOPED_TRACE(c.name);
        int64_t value = 99;
        Common::ParseInt64Decimal(c.text, value);
        EXPECT_EQ(value, c.value);
    }
}

TEST(DecimalParseTest, CountedReadsAtMost63Characters)
{
    // 62 zeros then "12": only the "1" is inside the first 63 characters.
    const std::string digits = std::string(62, '0') + "12" + std::string(6, '0');
    // The text must be longer than 63 characters, or the limit would not be reached.
    ASSERT_EQ(digits.size(), 70u);
    uint32_t value = 0;
    Common::ParseCountedUInt32(digits.data(), digits.size(), value);
    EXPECT_EQ(value, 1u);
    // The count ends the text even without a NUL after it.
    Common::ParseCountedUInt32("12345", 2, value);
    EXPECT_EQ(value, 12u);
    // The value is 2^32, so the count of 10 takes in the whole text and the cut to 32 bits leaves
    // 0.
    Common::ParseCountedUInt32("4294967296", 10, value);
    EXPECT_EQ(value, 0u);
}

}  // namespace
