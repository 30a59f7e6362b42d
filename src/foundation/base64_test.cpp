/*
 * Checks Base64 decoding and encoding against fixed vectors and against each other. A table of
 * wide texts is decoded with padding required and with padding optional, through a helper that
 * turns a null result into an empty optional. Further tests cover the URL alphabet, narrow input,
 * the output bound and the round trip from bytes to text and back.
 */
#include "foundation/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace {

constexpr const Common::Base64DecodeTable& kUrlTable = Common::kBase64UrlTable;

// The decoded bytes as a string, or nothing when the decoder refused the text.
std::optional<std::string> Decode(const std::wstring& text, bool paddingRequired,
                                  const Common::Base64DecodeTable& table = Common::kBase64StandardTable)
{
    std::vector<uint8_t> out(Common::Base64DecodeBound(text.size()));
    const uint8_t* end =
        Common::DecodeBase64Block(out.data(), text.data(), text.data() + text.size(), table, paddingRequired);
    if (end == nullptr)
        return std::nullopt;
    // The length is given explicitly, so decoded zero bytes do not end the string.
    return std::string(reinterpret_cast<const char*>(out.data()), end - out.data());
}

// One text with its expected result under each padding rule; an empty optional means that the
// decoder must refuse the text.
struct Case {
    const char* name;
    std::wstring text;
    std::optional<std::string> strict;   // padding required
    std::optional<std::string> lenient;  // padding optional
};

// Blanks are skipped wherever they stand, even between two padding characters. "TWE==" fails under
// both rules because three symbols leave room for one padding character, and "TWFuT" because a
// single leftover symbol cannot make a byte. 0x141 has the low byte of 'A', so it would pass if
// the decoder narrowed the character before testing it.
const Case kCases[] = {
    {"Empty", L"", "", ""},
    {"FullGroups", L"TWFu", "Man", "Man"},
    {"TwoSymbolsPadded", L"TQ==", "M", "M"},
    {"ThreeSymbolsPadded", L"TWE=", "Ma", "Ma"},
    {"TwoSymbolsOnePad", L"TQ=", std::nullopt, "M"},
    {"TwoSymbolsUnpadded", L"TQ", std::nullopt, "M"},
    {"ThreeSymbolsUnpadded", L"TWE", std::nullopt, "Ma"},
    {"ThreeSymbolsTwoPads", L"TWE==", std::nullopt, std::nullopt},
    {"OneSymbolLeft", L"TWFuT", std::nullopt, std::nullopt},
    {"OneSymbolPadded", L"TWFuT===", std::nullopt, std::nullopt},
    {"PaddingFirst", L"=", std::nullopt, std::nullopt},
    {"BlanksEverywhere", L" T\tW\r\nF u ", "Man", "Man"},
    {"BlanksBetweenPads", L"TQ= \r\n=  ", "M", "M"},
    {"DataAfterPadding", L"TQ==TWFu", std::nullopt, std::nullopt},
    {"ThirdPad", L"TQ===", std::nullopt, std::nullopt},
    {"OutsideAlphabet", L"TW*u", std::nullopt, std::nullopt},
    {"UrlCharacterInStandard", L"-_-_", std::nullopt, std::nullopt},
    {"AboveAscii", L"TWF\u00e9", std::nullopt, std::nullopt},
    {"AboveAsciiLowByteValid", std::wstring(L"TWF") + wchar_t(0x141), std::nullopt, std::nullopt},
    {"Nul", std::wstring(L"TW\0u", 4), std::nullopt, std::nullopt},
    {"AllBits", L"////", "\xff\xff\xff", "\xff\xff\xff"},
};

TEST(Base64, DecodesByTheTable)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(c.text, true), c.strict);
        EXPECT_EQ(Decode(c.text, false), c.lenient);
    }
}

TEST(Base64, UrlTableTakesItsOwnAlphabetOnly)
{
    // The symbols are 62, 63, 62, 63, and their 24 bits regroup as 0xFB, 0xFF, 0xBF.
    EXPECT_EQ(Decode(L"-_-_", false, kUrlTable), std::string("\xfb\xff\xbf"));
    EXPECT_EQ(Decode(L"+/+/", false, kUrlTable), std::nullopt);
}

TEST(Base64, NarrowInputDecodesAlike)
{
    // Sixteen characters: three full groups give 9 bytes and the last three symbols 2 more, the 11
    // of "hello world".
    const std::string text = "aGVsbG8gd29ybGQ=";
    std::vector<uint8_t> out(Common::Base64DecodeBound(text.size()));
    const uint8_t* end = Common::DecodeBase64Block(out.data(), text.data(), text.data() + text.size(),
                                                   Common::kBase64StandardTable, true);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), end - out.data()), "hello world");
    // Bytes from 0x80 up are negative where char is signed, and must be refused there as well. The
    // text is shorter than the first one, so the same buffer serves.
    const std::string high = "aGV\xc3\xa9";
    EXPECT_EQ(Common::DecodeBase64Block(out.data(), high.data(), high.data() + high.size(),
                                        Common::kBase64StandardTable, false),
              nullptr);
}

TEST(Base64, NeverWritesPastTheBound)
{
    // The largest output per input length: groups of four plus two leftover
    // symbols, with a guard byte after the bound.
    for (size_t n = 0; n < 40; ++n) {
        // Slashes decode to 0xFF bytes, so a write past the bound would change the 0xA5 guard.
        std::wstring text(n, L'/');
        const size_t bound = Common::Base64DecodeBound(n);
        std::vector<uint8_t> out(bound + 1, 0xA5);
        const uint8_t* end = Common::DecodeBase64Block(out.data(), text.data(), text.data() + n,
                                                       Common::kBase64StandardTable, false);
        SCOPED_TRACE(n);
        // Lengths such as 1, 5 and 9 leave a single symbol and are refused, but the full groups
        // before it have already been written, so the guard is checked in either case.
        if (end != nullptr) {
            EXPECT_LE(static_cast<size_t>(end - out.data()), bound);
        }
        EXPECT_EQ(out[bound], 0xA5);
    }
}

TEST(Base64, EncodesTheStandardVectorsAndDecodesBack)
{
    // The test vectors of RFC 4648, and bytes that need all 64 symbols.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\x00\x3e", 4), "+/8APg=="},
    };
    // The bytes are compared as well as the text, which would catch an encoder and a decoder that
    // shared the same mistake only if the fixed text were missing.
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Common::EncodeBase64(bytes), text);
        std::vector<uint8_t> back(Common::Base64DecodeBound(text.size()));
        uint8_t* end = Common::DecodeBase64Block(back.data(), text.data(), text.data() + text.size(),
                                                 Common::kBase64StandardTable, true);
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(std::string(back.data(), end), bytes);
    }
}

TEST(Base64, UrlSafeEncodingIsUnpaddedAndDecodesBack)
{
    // The vectors of RFC 4648 without padding, and the two symbols that
    // differ from the standard alphabet.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},       {"f", "Zg"},         {"fo", "Zm8"},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\x00\x3e", 4), "-_8APg"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Common::EncodeBase64Url(bytes), text);
        // An empty optional never equals a string, so a refusal fails here too.
        EXPECT_EQ(Common::DecodeBase64Url(text), bytes);
    }
}

TEST(Base64, UrlSafeDecodingTakesPaddingAndRefusesTheStandardSymbols)
{
    // The encoder writes no padding here, yet the decoder accepts it when it is correct.
    EXPECT_EQ(Common::DecodeBase64Url("Zg=="), std::string("f"));
    EXPECT_EQ(Common::DecodeBase64Url("Zm8="), std::string("fo"));
    // The symbols 0, 16, 0, 1 make the bytes 1, 0, 1; the explicit length keeps the zero in the
    // expected string.
    EXPECT_EQ(Common::DecodeBase64Url("AQAB"), std::string("\x01\x00\x01", 3));
    EXPECT_EQ(Common::DecodeBase64Url("+/8APg"), std::nullopt);
    EXPECT_EQ(Common::DecodeBase64Url("Z"), std::nullopt);
    // Once padding has begun, a further symbol makes the decoder refuse the whole text.
    EXPECT_EQ(Common::DecodeBase64Url("Zg==Zg"), std::nullopt);
}

}  // namespace
