// Fuzzes the reading of the injected block's payload and its two base64
// decoders. Any payload reads without an exception, and every field it gives
// can be asked for while a missing one is the internal error. Fields written
// the way the hand-out service writes them (the address, then "key=value"
// pairs, each base64url with or without padding and blanks between the
// symbols, joined by "~") read back, the last of a repeated key winning.
// Bytes encoded read back through both decoders (the lenient one closed by
// one "=" or none, the strict one padded); the strict one refuses a missing
// padding; whatever a decoder accepts is at most three bytes per four
// symbols and encodes to a text it decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "fuzz_check.h"
#include "foundation/error.h"
#include "logic/error_codes.h"
#include "logic/injected_data.h"

namespace {

constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The lenient form ends the data with at most one "=", the strict one pads
// to whole groups of four.
enum class Padding { None, One, Full };

// `blanks` puts a blank between symbols now and then.
std::string Encode(const std::string& bytes, const char* alphabet, Padding padding, unsigned blanks = 0)
{
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    unsigned symbols = 0;
    auto put = [&](char symbol) {
        if (blanks != 0 && ++symbols % (blanks % 7 + 1) == 0)
            out.push_back(" \t\r\n"[symbols % 4]);
        out.push_back(symbol);
    };
    for (unsigned char byte : bytes) {
        bits = bits << 8 | byte;
        count += 8;
        while (count >= 6) {
            count -= 6;
            put(alphabet[(bits >> count) & 63]);
        }
    }
    if (count > 0)
        put(alphabet[(bits << (6 - count)) & 63]);
    const size_t rest = bytes.size() % 3;
    if (rest != 0 && padding == Padding::One)
        out += "=";
    if (rest != 0 && padding == Padding::Full)
        out += rest == 1 ? "==" : "=";
    return out;
}

size_t Symbols(const std::string& text)
{
    size_t count = 0;
    for (char c : text)
        count += c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '=' ? 1 : 0;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The input as a payload.
    {
        const VexaInstaller::InjectedData parsed(text);
        for (const char* key : {"registration_address", "brand_id", "x"}) {
            if (parsed.HasField(key)) {
                (void)parsed.GetField(key);
                continue;
            }
            try {
                (void)parsed.GetField(key);
                FUZZ_CHECK(false);
            } catch (const Common::Error& error) {
                FUZZ_CHECK(error.GetCode() == VexaInstaller::ErrorCode::Internal);
            }
        }
    }

    // The input as a text to decode.
    const std::string lenient = VexaInstaller::DecodeBase64Url(text);
    FUZZ_CHECK(lenient.size() * 4 <= Symbols(text) * 3);
    if (!lenient.empty())
        FUZZ_CHECK(VexaInstaller::DecodeBase64Url(Encode(lenient, kUrlAlphabet, Padding::None)) == lenient);
    std::string strict;
    if (VexaInstaller::Base64Decode(text, strict)) {
        FUZZ_CHECK(strict.size() * 4 <= Symbols(text) * 3);
        std::string again;
        FUZZ_CHECK(VexaInstaller::Base64Decode(Encode(strict, kStandardAlphabet, Padding::Full), again) && again == strict);
    } else {
        FUZZ_CHECK(strict.empty());
    }

    // The input as bytes to encode.
    const unsigned blanks = size > 0 ? data[0] : 0;
    for (Padding padding : {Padding::None, Padding::One}) {
        if (!text.empty())
            FUZZ_CHECK(VexaInstaller::DecodeBase64Url(Encode(text, kUrlAlphabet, padding, blanks)) == text);
    }
    for (Padding padding : {Padding::None, Padding::Full}) {
        std::string decoded;
        const bool ok = VexaInstaller::Base64Decode(Encode(text, kStandardAlphabet, padding, blanks), decoded);
        FUZZ_CHECK(ok == (padding == Padding::Full || text.size() % 3 == 0));
        FUZZ_CHECK(!ok || decoded == text);
    }

    // The input as fields: the address up to the first NUL, then "key=value"
    // pairs separated by NULs (a key is the text before its first "=").
    std::map<std::string, std::string> expected;
    std::string payload;
    std::size_t start = 0;
    bool first = true;
    bool ended = false;
    while (start <= text.size() && !ended) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string piece = text.substr(start, end - start);
        start = end + 1;
        const Padding padding = (piece.size() & 1) != 0 ? Padding::One : Padding::None;
        if (first) {
            first = false;
            payload = Encode(piece, kUrlAlphabet, padding);
            if (!piece.empty())
                expected["registration_address"] = piece;
            continue;
        }
        // An empty piece ends the fields; one without a key is passed over.
        if (piece.empty()) {
            ended = true;
            payload += "~";
            continue;
        }
        payload += "~" + Encode(piece, kUrlAlphabet, padding, blanks);
        const std::size_t equals = piece.find('=');
        if (equals != std::string::npos && equals != 0)
            expected[piece.substr(0, equals)] = piece.substr(equals + 1);
    }
    const VexaInstaller::InjectedData fields(payload);
    for (const auto& [key, value] : expected) {
        FUZZ_CHECK(fields.HasField(key));
        FUZZ_CHECK(fields.GetField(key) == value);
    }
    return 0;
}
