/*
 * Checks placeholder formatting, the UTF-8 converters, the byte-wise copies, and splitting and
 * joining, largely from tables. The format table runs through both the narrow and the wide
 * formatter, so their rules can't drift apart unnoticed. The decode and encode tables hold a
 * lenient text together with a strict verdict. The parameterised tests check both on the
 * converters themselves, and the front-end tests reuse the same rows to check which functions
 * throw and which stay silent. A row added to one of these tables is therefore tested in several
 * places.
 */
#include "foundation/strings.h"

#include "foundation/error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Builds text from numbers, so a case can hold lone surrogates, NULs and other units that are
// awkward to write in a literal.
std::wstring Units(const std::vector<uint32_t>& units)
{
    std::wstring text;
    for (const uint32_t unit : units)
        text.push_back(static_cast<wchar_t>(unit));
    return text;
}

// Turns text back into numbers, so that a mismatch is printed as unit values rather than as
// unreadable characters.
std::vector<uint32_t> UnitsOf(const std::wstring& text)
{
    return std::vector<uint32_t>(text.begin(), text.end());
}

// For ASCII only: where char is signed, a byte from 0x80 up would be sign-extended into another
// unit.
std::wstring Widen(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// ---- placeholder formatting ----

struct FormatCase {
    const char* name;
    std::string pattern;
    std::vector<std::string> arguments;
    std::string expected;
};

// These rows must stay ASCII, since the wide run gets them through Widen. In Only63DigitsRead the
// number has 70 digits, 69 zeros and a 1; the 63 that are read are zeros, so it selects "a" and
// not "b". The index of 23 nines is out of range and stops the formatting, which is why the {0}
// behind it stays too.
const FormatCase kFormatCases[] = {
    {"InOrder", "{0} and {1}", {"a", "b"}, "a and b"},
    {"ReusedAndReordered", "{1}{0}{1}", {"x", "y"}, "yxy"},
    {"OutOfRangeStopsEverything", "{0} {5} {1}", {"a", "b"}, "a {5} {1}"},
    {"InsertedTextNotSearched", "{0}", {"{0}"}, "{0}"},
    {"InsertedBraceDoesNotJoinNext", "{0}1}", {"{"}, "{1}"},
    {"DoubleBraceFillsInner", "{{0}", {"a"}, "{a"},
    {"BlankBeforeDigits", "{ 0}", {"a"}, "{ 0}"},
    {"BlankAfterDigits", "{0 }", {"a"}, "{0 }"},
    {"MinusSign", "{-1}", {"a"}, "{-1}"},
    {"Letter", "{x}", {"a"}, "{x}"},
    {"UnclosedAtEnd", "a{0", {"b"}, "a{0"},
    {"LeadingZeros", "{00}{01}", {"a", "b"}, "ab"},
    {"Low32BitsOfIndex", "{4294967296}", {"a"}, "a"},
    {"SaturatedIndexOutOfRange", "{99999999999999999999999}{0}", {"a"}, "{99999999999999999999999}{0}"},
    {"Only63DigitsRead", "{" + std::string(69, '0') + "1}", {"a", "b"}, "a"},
    {"UnusedArgumentsIgnored", "plain", {"a"}, "plain"},
    {"NoArguments", "{0}", {}, "{0}"},
    {"Empty", "", {"a"}, ""},
    {"EmptyArgument", "[{0}]", {""}, "[]"},
};

class PlaceholderFormatTest : public ::testing::TestWithParam<FormatCase> {};

// The narrow result is checked against the table, then pattern, arguments and expected text are
// widened and checked again with the wide formatter.
TEST_P(PlaceholderFormatTest, NarrowAndWideFollowTheSameRules)
{
    const FormatCase& c = GetParam();
    EXPECT_EQ(Common::FormatNarrow(c.pattern, c.arguments), c.expected);
    std::vector<std::wstring> wide;
    for (const std::string& argument : c.arguments)
        wide.push_back(Widen(argument));
    EXPECT_EQ(Common::Format(Widen(c.pattern), wide), Widen(c.expected));
}

// The row's name becomes part of the test name, so it must be unique in the table and consist of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(All, PlaceholderFormatTest, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlaceholderRulesTest, WideDigitsBeyondAsciiAreNotDigits)
{
    // U+0660 (Arabic-Indic zero) is a digit to some classifiers, not to the formatter.
    EXPECT_EQ(Common::Format(Units({'{', 0x660, '}'}), {L"a"}), Units({'{', 0x660, '}'}));
}

// ---- UTF-8 decoding ----

struct DecodeCase {
    const char* name;
    // A string object rather than a C string, because some rows hold a NUL that the decoder has to
    // find by itself.
    std::string bytes;
    std::ptrdiff_t length;  // -2: the whole string object
    // The lenient result, which is given for ill-formed rows as well.
    std::vector<uint32_t> units;
    bool wellFormed;
};

// Overlong forms and encoded surrogates keep their value but fail the verdict: C0 AF still gives
// 0x2F. A broken sequence costs one replacement per byte, so E2 82 before "A" gives two, while the
// complete F4 90 80 80 gives a single one for a value of 0x110000. Literals such as "\x80" "A" are
// split because A would otherwise be read as another hex digit.
const DecodeCase kDecodeCases[] = {
    {"Ascii", "Az", -2, {0x41, 0x7A}, true},
    {"TwoBytes", "\xC3\xA9", -2, {0xE9}, true},
    {"ThreeBytes", "\xE2\x82\xAC", -2, {0x20AC}, true},
    {"LargestBmp", "\xEF\xBF\xBF", -2, {0xFFFF}, true},
    {"FourBytesGiveSurrogatePair", "\xF0\x9F\x98\x80", -2, {0xD83D, 0xDE00}, true},
    {"LargestCodePoint", "\xF4\x8F\xBF\xBF", -2, {0xDBFF, 0xDFFF}, true},
    {"TruncatedAtEnd", "A\xC3", -2, {0x41, 0xFFFD}, false},
    {"OverlongTwoBytes", "\xC0\xAF", -2, {0x2F}, false},
    {"OverlongThreeBytes", "\xE0\x80\xAF", -2, {0x2F}, false},
    {"OverlongFourBytes", "\xF0\x80\x81\x81", -2, {0x41}, false},
    {"EncodedHighSurrogate", "\xED\xA0\x80", -2, {0xD800}, false},
    {"EncodedLowSurrogate", "\xED\xBF\xBF", -2, {0xDFFF}, false},
    {"EncodedPairAsTwoSequences", "\xED\xA0\xBD\xED\xB8\x80", -2, {0xD83D, 0xDE00}, false},
    {"AboveLargestCodePoint", "\xF4\x90\x80\x80", -2, {0xFFFD}, false},
    {"StrayContinuation", "\x80" "A", -2, {0xFFFD, 0x41}, false},
    {"LeadWithoutAllContinuations", "\xE2\x82" "A", -2, {0xFFFD, 0xFFFD, 0x41}, false},
    {"LeadF8AndAbove", "\xF8\xFF", -2, {0xFFFD, 0xFFFD}, false},
    {"LengthCutsSequence", "\xC3\xA9", 1, {0xFFFD}, false},
    {"LengthStopsEarly", "abc", 2, {0x61, 0x62}, true},
    {"StopsAtNul", std::string("ab\0cd", 5), -2, {0x61, 0x62}, true},
    {"NulInsideSequence", std::string("\xC3\0A", 3), -2, {0xFFFD}, false},
    {"UpToNul", "abc", -1, {0x61, 0x62, 0x63}, true},
};

class Utf8DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8DecodeTest, LenientTextAndStrictVerdict)
{
    const DecodeCase& c = GetParam();
    // Only -2 is translated here; -1 goes through to the decoder, where it means up to the NUL.
    const std::ptrdiff_t length = c.length == -2 ? static_cast<std::ptrdiff_t>(c.bytes.size()) : c.length;
    // Starts with old text to show that the decoder clears its output before writing.
    std::wstring out = L"stale";
    EXPECT_EQ(Common::Utf8ToWide(out, c.bytes.data(), length), c.wellFormed);
    EXPECT_EQ(UnitsOf(out), c.units);
}

INSTANTIATE_TEST_SUITE_P(All, Utf8DecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The front ends take a whole string object (or C text): cases that depend on
// an explicit length are left to the table test above.
TEST(Utf8DecodeFrontEndTest, StrictConverterThrowsOnlyForIllFormedInput)
{
    for (const DecodeCase& c : kDecodeCases) {
        // ConvertFromUtf8 takes its length from the string, so a row with its own length would
        // expect a different result.
        if (c.length != -2)
            continue;
        SCOPED_TRACE(c.name);
        if (c.wellFormed) {
            EXPECT_EQ(UnitsOf(Core::ConvertFromUtf8(c.bytes)), c.units);
            continue;
        }
        try {
            Core::ConvertFromUtf8(c.bytes);
            // Reached only when the call didn't throw. The failure is not fatal, so the remaining
            // rows still run.
            ADD_FAILURE() << "no error for ill-formed input";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), 0xe60004u);
        }
    }
}

TEST(Utf8DecodeFrontEndTest, LenientFrontEndsNeverReport)
{
    for (const DecodeCase& c : kDecodeCases) {
        if (c.length != -2)
            continue;
        SCOPED_TRACE(c.name);
        // Both front ends must give the units of the table even for ill-formed rows, including
        // those with a NUL, where the two stop at the same place.
        EXPECT_EQ(UnitsOf(Common::FromUtf8String(c.bytes)), c.units);
        EXPECT_EQ(UnitsOf(Common::FromUtf8(c.bytes.c_str())), c.units);
    }
}

TEST(Utf8DecodeFrontEndTest, NullTextIsEmpty)
{
    EXPECT_EQ(Common::FromUtf8(nullptr), L"");
}

TEST(Utf8DecodeFrontEndTest, StrictErrorCarriesTheCatalogueText)
{
    try {
        Core::ConvertFromUtf8("A\xC3");
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        // Searches for the sentence instead of comparing the whole text, so whatever else the
        // formatted error contains doesn't matter.
        EXPECT_NE(Common::Error::FormatText(e).find(L"Failed to convert text from UTF-8 to UTF-16."),
                  std::wstring::npos);
    }
}

// ---- UTF-8 encoding ----

struct EncodeCase {
    const char* name;
    // Numbers instead of a wide literal, as several rows are not valid text. UpToNul brings its
    // own 0 because it is run with length -1.
    std::vector<uint32_t> units;
    std::ptrdiff_t length;  // -2: all units
    std::string bytes;
    bool valid;
};

// A lone surrogate still gets its three-byte form: D800 becomes ED A0 80. ReversedPair counts as
// two lone surrogates, and PairCutByLength loses its second half to the length of 1. The row with
// 0x7FF sits at the upper edge of the two-byte form.
const EncodeCase kEncodeCases[] = {
    {"Ascii", {0x41, 0x7A}, -2, "Az", true},
    {"TwoBytes", {0xE9}, -2, "\xC3\xA9", true},
    {"LargestTwoBytes", {0x7FF}, -2, "\xDF\xBF", true},
    {"ThreeBytes", {0x20AC}, -2, "\xE2\x82\xAC", true},
    {"LargestBmp", {0xFFFF}, -2, "\xEF\xBF\xBF", true},
    {"SurrogatePair", {0xD83D, 0xDE00}, -2, "\xF0\x9F\x98\x80", true},
    {"LoneHighSurrogate", {0xD800}, -2, "\xED\xA0\x80", false},
    {"LoneLowSurrogate", {0xDC00}, -2, "\xED\xB0\x80", false},
    {"HighFollowedByNonLow", {0xD800, 0x41}, -2, "\xED\xA0\x80" "A", false},
    {"ReversedPair", {0xDE00, 0xD83D}, -2, "\xED\xB8\x80\xED\xA0\xBD", false},
    {"PairCutByLength", {0xD83D, 0xDE00}, 1, "\xED\xA0\xBD", false},
    {"StopsAtNul", {0x41, 0, 0x42}, -2, "A", true},
    {"UpToNul", {0x41, 0x42, 0}, -1, "AB", true},
};

class Utf8EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Utf8EncodeTest, BytesAndVerdict)
{
    const EncodeCase& c = GetParam();
    const std::wstring text = Units(c.units);
    const std::ptrdiff_t length = c.length == -2 ? static_cast<std::ptrdiff_t>(text.size()) : c.length;
    // As in the decoding test, the old text must be gone afterwards.
    std::string out = "stale";
    EXPECT_EQ(Common::WideToUtf8(out, text.c_str(), length), c.valid);
    EXPECT_EQ(out, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(All, Utf8EncodeTest, ::testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Mirrors the strict decoding test. The rows marked invalid are those with a surrogate outside a
// pair, and each must raise the code for this direction, 0xe60003.
TEST(Utf8EncodeFrontEndTest, StrictConverterThrowsOnlyForLoneSurrogates)
{
    for (const EncodeCase& c : kEncodeCases) {
        if (c.length != -2)
            continue;
        SCOPED_TRACE(c.name);
        const std::wstring text = Units(c.units);
        if (c.valid) {
            EXPECT_EQ(Core::ConvertToUtf8(text), c.bytes);
            continue;
        }
        try {
            Core::ConvertToUtf8(text);
            ADD_FAILURE() << "no error for a lone surrogate";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), 0xe60003u);
        }
    }
}

TEST(Utf8EncodeFrontEndTest, WholeCodePointInWideUnit)
{
    // Only where wchar_t can hold a code point above U+FFFF in one unit.
    if constexpr (sizeof(wchar_t) >= 4) {
        std::string out;
        const wchar_t emoji[] = {static_cast<wchar_t>(0x1F600), 0};
        // Called without a length, so the 0 at the end of the array ends the text.
        EXPECT_TRUE(Common::WideToUtf8(out, emoji));
        EXPECT_EQ(out, "\xF0\x9F\x98\x80");
        // One above the largest code point: it has no valid encoding, so the result is EF BF BD,
        // the replacement U+FFFD, with a false verdict.
        const wchar_t beyond[] = {static_cast<wchar_t>(0x110000), 0};
        EXPECT_FALSE(Common::WideToUtf8(out, beyond));
        EXPECT_EQ(out, "\xEF\xBF\xBD");
    }
}

TEST(Utf8EncodeFrontEndTest, WellFormedTextSurvivesTheRoundTrip)
{
    for (const DecodeCase& c : kDecodeCases) {
        // Ill-formed rows are left out because ConvertFromUtf8 would throw on them.
        if (!c.wellFormed || c.length != -2)
            continue;
        SCOPED_TRACE(c.name);
        // Conversion ends at a NUL, so only the bytes before it can come back: "ab\0cd" returns as
        // "ab". Without a NUL, find gives npos and substr keeps the whole string.
        const std::string expected = c.bytes.substr(0, c.bytes.find('\0'));
        EXPECT_EQ(Core::ConvertToUtf8(Core::ConvertFromUtf8(c.bytes)), expected);
    }
}

// ---- byte-wise conversions ----

TEST(ByteWiseConversionTest, NarrowCopyKeepsTheLowByteOfEachUnit)
{
    const std::wstring text = Units({0x41, 0x141, 0xE9, 0});
    // The length leaves out the final 0 of the text, so the terminator checked below is the one
    // NarrowCopy adds itself.
    const auto copy = Common::NarrowCopy(text.c_str(), 3);
    ASSERT_NE(copy, nullptr);
    // Compares four bytes, the three copied ones and the terminator. U+0141 shows up as 0x41, its
    // low byte.
    EXPECT_EQ(std::string(copy.get(), 4), std::string("A\x41\xE9\0", 4));
    EXPECT_EQ(Common::NarrowCopy(nullptr, 3), nullptr);
    EXPECT_STREQ(Common::NarrowCopy(L"", 0).get(), "");
}

TEST(ByteWiseConversionTest, WidenBytesGivesEachByteItsOwnUnit)
{
    // The explicit length 5 keeps the NUL in the middle; WidenBytes must carry it over instead of
    // stopping there.
    EXPECT_EQ(UnitsOf(Common::WidenBytes(std::string("A\xE9\xFF\0b", 5))),
              (std::vector<uint32_t>{0x41, 0xE9, 0xFF, 0, 0x62}));
}

// ---- joining and splitting ----

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> fragments;
};

// Fragments are kept even when empty, so each row has one more fragment than separators; "" gives
// one empty fragment, not an empty list.
const SplitCase kSplitCases[] = {
    {"EmptyFragmentKept", "a,,b", {"a", "", "b"}},
    {"TrailingSeparator", "a,", {"a", ""}},
    {"LeadingSeparator", ",a", {"", "a"}},
    {"EmptyText", "", {""}},
    {"OnlySeparator", ",", {"", ""}},
    {"NoSeparator", "abc", {"abc"}},
};

TEST(SplitStringTest, Fragments)
{
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Common::SplitString(c.text, ','), c.fragments);
    }
}

TEST(SplitMultiStringTest, AnEmptyStringOrTheEndOfTheCharactersEndsTheList)
{
    struct Case {
        std::wstring text;
        std::vector<std::wstring> strings;
    };
    // The lengths are given by hand so that embedded NULs belong to the text. The 14 units of the
    // fourth-to-last idea, "a", a NUL and "unterminated", end without a NUL, which shows that the
    // length closes the last string too. The 13 units of the row before include the literal's own
    // terminator.
    const Case cases[] = {
        {std::wstring(L"a\0bc\0\0", 6), {L"a", L"bc"}},
        {std::wstring(L"a\0\0ignored\0\0", 13), {L"a"}},
        {std::wstring(L"a\0unterminated", 14), {L"a", L"unterminated"}},
        {std::wstring(L"\0\0", 2), {}},
        {std::wstring(), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Common::SplitMultiString(c.text.data(), c.text.size()), c.strings);
    // Null must give an empty list even with a length above zero, without reading anything.
    EXPECT_TRUE(Common::SplitMultiString(nullptr, 4).empty());
}

TEST(JoinStringsTest, SeparatorOnlyBetweenItems)
{
    const std::vector<std::wstring> three = {L"a", L"", L"c"};
    // The empty middle item still gets its separators, hence two in a row. A single item gets
    // none, and an empty range gives empty text.
    EXPECT_EQ(Common::JoinStrings(three.begin(), three.end(), L';'), L"a;;c");
    EXPECT_EQ(Common::JoinStrings(three.begin(), three.begin() + 1, L';'), L"a");
    EXPECT_EQ(Common::JoinStrings(three.begin(), three.begin(), L';'), L"");
}

// ---- wrappers ----

TEST(FormatWrappersTest, ArgumentsAreConvertedBeforeFormatting)
{
    EXPECT_EQ(Common::Format2Utf8(L"{1}-{0}", "\xC3\xA9", "b"), Units({'b', '-', 0xE9}));
    EXPECT_EQ(Common::Format3Utf8(L"{0}{1}{2}", "a", "\xE2\x82\xAC", L"c"), Units({'a', 0x20AC, 'c'}));
    // The second argument looks like a placeholder but must come out unchanged, since inserted
    // text isn't searched again.
    EXPECT_EQ(Common::Format2Utf8Wide(L"{0}{1}", "\xC3\xA9", L"{0}"), Units({0xE9, '{', '0', '}'}));
    EXPECT_EQ(Common::FormatNarrow1("<{0}>", "x"), "<x>");
    EXPECT_EQ(Common::FormatNarrow1Wide("<{0}>", Units({0xE9})), "<\xC3\xA9>");
    // The wide argument is passed as a pointer, so its length comes from the terminating NUL.
    EXPECT_EQ(Common::FormatNarrow2("{1}{0}", Units({0x20AC}).c_str(), "b"), "b\xE2\x82\xAC");
    std::vector<std::wstring> arguments = {L"first"};
    // The vector already holds an entry, which has to stay in front. The cut-off C3 turns into
    // U+FFFD without an error, as this helper uses the lenient conversion.
    Common::FormatArgsFromUtf8(arguments, "A\xC3", "b");
    EXPECT_EQ(arguments, (std::vector<std::wstring>{L"first", Units({'A', 0xFFFD}), L"b"}));
}

}  // namespace
