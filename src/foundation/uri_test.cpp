/*
 * Checks the encoder and decoder mostly through tables of cases, each run under its name as a
 * trace so that a failure shows which row broke. The encoding tests cover the copied set, each
 * flag on its own and a round trip of all 256 byte values. The decoding tests cover good text,
 * then the two error codes with their fields and their formatted text. The last tests call the
 * byte decoder and the two inner helpers directly.
 */
#include "foundation/uri.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/safe_assert.h"
#include "testsupport/assertion_capture.h"

namespace {

using testsupport::AssertionCapture;

struct UriEncodeCase {
    const char* name;
    std::string text;
    uint32_t flags;
    std::string expected;
};

// Flags 0x1FF set all nine bits, and 0x1FE is the same without the slash bit. Rows with 0x1FF
// therefore show bytes that no flag can free, such as the blank and the quote. The row of control
// bytes gives its length, since the literal holds a NUL that would otherwise end the string.
const UriEncodeCase kUriEncodeCases[] = {
    {"BlankAndSlash", "a b/c", 0, "a%20b%2fc"},
    {"SlashAllowed", "a b/c", 0x001, "a%20b/c"},
    {"BackslashWithSlashFlag", "a\\b", 0x001, "a\\b"},
    {"BackslashEncoded", "a\\b", 0, "a%5cb"},
    {"Utf8BytesLowerCase", "\xC3\xA9", 0, "%c3%a9"},
    {"AlwaysCopied", "AZaz09!$'()*,-._|~", 0, "AZaz09!$'()*,-._|~"},
    {"AlwaysEncodedEvenWithAllFlags", " \"#<>[]^`{}", 0x1FF, "%20%22%23%3c%3e%5b%5d%5e%60%7b%7d"},
    {"ControlAndHighBytes", std::string("\x01\x7f\x80\xff\x00", 5), 0x1FF, "%01%7f%80%ff%00"},
    {"QueryCharactersEncoded", "?:&=+@%;", 0, "%3f%3a%26%3d%2b%40%25%3b"},
    {"QueryCharactersAllowed", "?:&=+@%;", 0x1FE, "?:&=+@%;"},
    {"Empty", "", 0, ""},
};

TEST(UriEncodeTest, EncodesEveryByteOutsideTheAllowedSets)
{
    for (const UriEncodeCase& c : kUriEncodeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Common::UriEncode(c.text, c.flags), c.expected);
    }
}

// Each round passes a single flag over the same ten characters, so a flag that frees a neighbour's
// character shows up as a missing escape. The slash flag is the one that frees two.
TEST(UriEncodeTest, EachFlagAllowsOnlyItsOwnCharacters)
{
    const struct {
        const char* characters;
        uint32_t flag;
    } kFlags[] = {{"/\\", 0x001}, {"?", 0x002}, {":", 0x004}, {"&", 0x008}, {"=", 0x010},
                  {"+", 0x020},   {"@", 0x040},  {"%", 0x080}, {";", 0x100}};
    const std::string all = "/\\?:&=+@%;";
    for (const auto& f : kFlags) {
        SCOPED_TRACE(f.characters);
        std::string expected;
        for (const char c : all) {
            if (std::string(f.characters).find(c) != std::string::npos) {
                expected.push_back(c);
            } else {
                // Room for the percent sign, two digits and the NUL that snprintf writes.
                char escaped[4];
                std::snprintf(escaped, sizeof(escaped), "%%%02x", static_cast<unsigned char>(c));
                expected += escaped;
            }
        }
        EXPECT_EQ(Common::UriEncode(all, f.flag), expected);
    }
}

// Uses flags 0, so the percent sign itself is escaped too. That makes decoding unambiguous, and it
// also means that each percent sign found in the encoded text starts an escape.
TEST(UriEncodeTest, EveryByteSurvivesEncodeAndPercentDecode)
{
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes.push_back(static_cast<char>(b));
    const std::string encoded = Common::UriEncode(bytes, 0);
    // 74 bytes are copied (letters, digits and 12 marks), the other 182 escaped.
    EXPECT_EQ(encoded.size(), 74u + 182u * 3u);
    for (size_t i = encoded.find('%'); i != std::string::npos; i = encoded.find('%', i + 1)) {
        // A fatal check, because the two lines after it index up to i + 2.
        ASSERT_LE(i + 2, encoded.size() - 1);
        EXPECT_NE(std::string("0123456789abcdef").find(encoded[i + 1]), std::string::npos) << i;
        EXPECT_NE(std::string("0123456789abcdef").find(encoded[i + 2]), std::string::npos) << i;
    }
    EXPECT_EQ(Common::PercentDecode(encoded), bytes);
}

TEST(HexDigitCharTest, LowerCaseDigitsAndAssertionBeyondFifteen)
{
    const std::string digits = "0123456789abcdef";
    for (unsigned v = 0; v < 16; ++v)
        EXPECT_EQ(Common::HexDigitChar(v), std::string(1, digits[v]));

    // Created before the failing call, whose report is read back below.
    AssertionCapture capture;
    EXPECT_EQ(Common::HexDigitChar(16), "0");
    ASSERT_EQ(AssertionCapture::Reports().size(), 1u);
    // Searching backwards from position 0 can match only at the start. The path and line that
    // follow vary, so they are not compared.
    EXPECT_EQ(AssertionCapture::Reports()[0].rfind("Assertion failed: false, file ", 0), 0u);
}

struct UriDecodeCase {
    const char* name;
    std::wstring text;
    std::wstring expected;
};

// The incomplete escapes at the end of a text stay as they are, and a plus sign does not turn into
// a blank.
const UriDecodeCase kUriDecodeCases[] = {
    {"Utf8EitherCase", L"%C3%A9t%c3%a9", L"\x00E9t\x00E9"},
    {"TrailingPercent", L"100%", L"100%"},
    {"PercentWithOneDigitAtEnd", L"%4", L"%4"},
    {"PercentWithOneDigitAfterText", L"ab%4", L"ab%4"},
    {"PlusStaysPlus", L"a+b", L"a+b"},
    {"EncodedPercent", L"%2541", L"%41"},
    {"NonAsciiPassesThrough", L"\x00E9%20\x4E2D", L"\x00E9 \x4E2D"},
    {"Empty", L"", L""},
};

TEST(UriDecodeTest, DecodesEscapesOfUtf8)
{
    for (const UriDecodeCase& c : kUriDecodeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Common::UriDecode(c.text), c.expected);
    }
}

TEST(UriDecodeTest, EncodeThenDecodeGivesTheText)
{
    const std::wstring text = L"C:\\Users\\J\x00F6rg/a b;c?d=e&f#g%h";
    std::string utf8;
    for (const wchar_t c : text) {
        if (c < 0x80) {
            utf8.push_back(static_cast<char>(c));
        } else {  // the two-byte form is enough for this text
            // U+00F6 gives 0xC0 | 3 = 0xC3 and then 0x80 | 0x36 = 0xB6. Two bytes reach only up to
            // U+07FF, so a higher character in the text would need a longer form here.
            utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    const std::string encoded = Common::UriEncode(utf8, 0);
    EXPECT_EQ(encoded.find_first_of(" \\/;?=&#"), std::string::npos);
    // The encoded text is pure ASCII, so widening it char by char loses nothing.
    EXPECT_EQ(Common::UriDecode(std::wstring(encoded.begin(), encoded.end())), text);
}

// The code decides which of the two values is compared: 0x260005 uses the wide one, 0x260003 the
// narrow one. The other stays empty.
struct BadDecodeCase {
    const char* name;
    std::wstring text;
    uint32_t code;
    const char* field;
    std::wstring wideValue;   // for "symbol"
    std::string narrowValue;  // for "string"
};

// The symbol is the first bad digit, read high before low. In "%%41" the second percent sign
// stands where the high digit belongs. The non-ASCII row reports U+00C3 because U+00E9 has already
// become the bytes C3 A9, and only the first of them is looked at. NULs, escaped or raw, appear as
// "%00" in the string field.
const BadDecodeCase kBadDecodeCases[] = {
    {"BadBothDigits", L"%zz", 0x260005, "symbol", L"z", ""},
    {"BadLowDigit", L"x%4g", 0x260005, "symbol", L"g", ""},
    {"BadHighDigit", L"%g4", 0x260005, "symbol", L"g", ""},
    {"PercentAfterPercent", L"%%41", 0x260005, "symbol", L"%", ""},
    {"BlankAsDigit", L"% 1", 0x260005, "symbol", L" ", ""},
    {"NonAsciiAsDigit", L"%\x00E9" L"1", 0x260005, "symbol", L"\x00C3", ""},
    {"NotUtf8", L"%FF", 0x260003, "string", L"", "\xFF"},
    {"TruncatedSequence", L"ab%C3", 0x260003, "string", L"", "ab\xC3"},
    {"StrayContinuation", L"%80x", 0x260003, "string", L"", "\x80x"},
    {"EncodedNulAlone", L"%00", 0x260003, "string", L"", "%00"},
    {"EncodedNulInside", L"a%00b", 0x260003, "string", L"", "a%00b"},
    {"RawNulInside", std::wstring(L"a\0b", 3), 0x260003, "string", L"", "a%00b"},
};

TEST(UriDecodeTest, BadInputThrowsWithItsCodeAndField)
{
    for (const BadDecodeCase& c : kBadDecodeCases) {
        SCOPED_TRACE(c.name);
        try {
            Common::UriDecode(c.text);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining rows still run.
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), c.code);
            if (c.code == 0x260005) {
                EXPECT_EQ(error.GetDescription(), L"Incorrect symbol after the percent sign (%) in URI.");
                EXPECT_STREQ(error.GetFieldNames(), "symbol,$module");
                // Fatal, since building a string from a null pointer on the next line would be
                // undefined.
                ASSERT_NE(error.GetWideField("symbol"), nullptr);
                EXPECT_EQ(std::wstring(error.GetWideField("symbol")), c.wideValue);
            } else {
                EXPECT_EQ(error.GetDescription(), L"Cannot convert the string while parsing URI.");
                EXPECT_STREQ(error.GetFieldNames(), "string,$module");
                ASSERT_NE(error.GetNarrowField("string"), nullptr);
                EXPECT_EQ(std::string(error.GetNarrowField("string")), c.narrowValue);
            }
        }
    }
}

TEST(UriDecodeTest, ErrorTextNamesTheBadSymbol)
{
    try {
        // The high digit 2 is good, so the error must name the low one, q.
        Common::UriDecode(L"name%2q");
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        const std::wstring text = Common::Error::FormatText(error);
        // The comparison stops after "0x" because the line number changes with the source.
        EXPECT_EQ(text.rfind(L"Error 0x260005: Incorrect symbol after the percent sign (%) in URI.\n| line: 0x", 0),
                  0u);
        EXPECT_NE(text.find(L"\n| symbol: q\n| $module: "), std::wstring::npos) << text;
    }
}

TEST(UriDecodeTest, ErrorTextOfEncodedNulShowsTheWholeText)
{
    try {
        Common::UriDecode(L"C:%5cdir%00.exe");
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        const std::wstring text = Common::Error::FormatText(error);
        EXPECT_EQ(text.rfind(L"Error 0x260003: Cannot convert the string while parsing URI.", 0), 0u);
        // The newline after ".exe" proves that the value was not cut at the NUL. The "%5c" shows
        // as a backslash, as escapes are decoded before the conversion fails.
        EXPECT_NE(text.find(L"\n| string: C:\\dir%00.exe\n"), std::wstring::npos) << text;
    }
}

struct PercentCase {
    const char* name;
    std::string text;
    std::string expected;
};

// Unlike the wide decoder, this one returns raw bytes, so a NUL and a lone 0xFF come back without
// an error.
const PercentCase kPercentCases[] = {
    {"Bytes", "%41%42c", "ABc"},
    {"KeepsNul", "a%00b", std::string("a\0b", 3)},
    {"HighByte", "%ff", "\xff"},
    {"PercentNearEnd", "x%f", "x%f"},
    {"LonePercent", "%", "%"},
    {"NoEscapes", "plain text", "plain text"},
};

TEST(PercentDecodeTest, ReplacesCompleteEscapesOnly)
{
    for (const PercentCase& c : kPercentCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Common::PercentDecode(c.text), c.expected);
    }
}

TEST(UriImplTest, HexDigitsAndStrictConversion)
{
    const std::string digits = "0123456789abcdefABCDEF";
    // The last six values repeat 10 to 15 for the upper-case letters.
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(UriImpl::StringToHexDigit(digits[i]), values[i]) << digits[i];
    EXPECT_THROW(UriImpl::StringToHexDigit('G'), Common::Error);
    EXPECT_THROW(UriImpl::StringToHexDigit('\0'), Common::Error);

    // The literals are split because a hex escape takes in as many hex digits as follow, and the 5
    // would join the one before it.
    EXPECT_EQ(UriImpl::ToString("\xE2\x82\xAC" "5"), L"\x20AC" L"5");
    // The length of 3 keeps the NUL in the string, and that NUL is what gets refused.
    EXPECT_THROW(UriImpl::ToString(std::string("ok\0", 3)), Common::Error);
}

}  // namespace
