/*
 * Turns bytes into Base64 text and back. Wide and narrow input share one decoding template, driven
 * by a table that gives an ASCII character its 6-bit value or marks it as skipped, invalid or
 * padding. The block decoder writes into the caller's buffer and returns the end of the output, or
 * null when it refuses the text, by which time some bytes may already be written. Encoding has one
 * routine for both alphabets, which differ in two symbols and in whether padding is added.
 */
#include "foundation/base64.h"

namespace {

template <class Char>
uint8_t* Decode(uint8_t* out, const Char* p, const Char* last, const Common::Base64DecodeTable& table,
                bool paddingRequired)
{
    uint32_t group = 0;  // the pending symbols, 6 bits each
    int pending = 0;
    for (; p != last; ++p) {
        const auto c = static_cast<uint32_t>(*p);
        // This check must come before the table lookup. A negative char converts to a huge value
        // and is refused too, and a wide 0x141 is refused instead of being cut to 0x41, 'A'.
        if (c >= 128)
            return nullptr;
        const uint8_t e = table.entry[c];
        if (e == Common::kBase64Skip)
            continue;
        if (e == Common::kBase64Invalid)
            return nullptr;
        if (e == Common::kBase64Padding)
            break;
        group = (group << 6) | e;
        if (++pending == 4) {
            *out++ = static_cast<uint8_t>(group >> 16);
            *out++ = static_cast<uint8_t>(group >> 8);
            *out++ = static_cast<uint8_t>(group);
            group = 0;
            pending = 0;
        }
    }

    // The loop breaks with p still on the padding character, so p equal to last means that no
    // padding was seen.
    if (p == last) {
        // Unpadded end of the text.
        if (pending == 0)
            return out;
        // One leftover symbol holds 6 bits, too few for a byte.
        if (paddingRequired || pending == 1)
            return nullptr;
    } else {
        // At the first padding character.
        if (pending < 2)
            return nullptr;
        ++p;
        bool secondPad = false;
        for (; p != last; ++p) {
            const auto c = static_cast<uint32_t>(*p);
            if (c >= 128)
                return nullptr;
            const uint8_t e = table.entry[c];
            if (e == Common::kBase64Skip)
                continue;
            // Only a two-symbol group takes a second padding character.
            if (e == Common::kBase64Padding && pending == 2 && !secondPad) {
                secondPad = true;
                continue;
            }
            return nullptr;
        }
        if (pending == 2 && paddingRequired && !secondPad)
            return nullptr;
    }

    // Here 2 or 3 symbols are pending. Two hold 12 bits, of which the top 8 are the byte: "TQ" is
    // 19 and 16, so group is 1232, and 1232 >> 4 is 77, 'M'.
    if (pending == 2) {
        *out++ = static_cast<uint8_t>(group >> 4);
    } else {
        *out++ = static_cast<uint8_t>(group >> 10);
        *out++ = static_cast<uint8_t>(group >> 2);
    }
    return out;
}

}  // namespace

uint8_t* Common::DecodeBase64Block(uint8_t* output, const wchar_t* first, const wchar_t* last,
                                   const Base64DecodeTable& table, bool paddingRequired)
{
    return Decode(output, first, last, table, paddingRequired);
}

uint8_t* Common::DecodeBase64Block(uint8_t* output, const char* first, const char* last,
                                   const Base64DecodeTable& table, bool paddingRequired)
{
    return Decode(output, first, last, table, paddingRequired);
}

namespace {

std::string EncodeWith(std::string_view bytes, const char (&alphabet)[65], bool pad)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to uint8_t keep a byte of 0x80 or more from spreading sign bits over the
        // group.
        const uint32_t group = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                               static_cast<uint8_t>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            text += alphabet[(group >> shift) & 0x3F];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero bits: 'f' gives 0x660000, whose top two symbols are 25 and
        // 32, "Zg".
        uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
        if (rest == 2)
            group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        text += alphabet[(group >> 18) & 0x3F];
        text += alphabet[(group >> 12) & 0x3F];
        if (rest == 2)
            text += alphabet[(group >> 6) & 0x3F];
        if (pad)
            text.append(rest == 2 ? "=" : "==");
    }
    return text;
}

}  // namespace

std::string Common::EncodeBase64(std::string_view bytes)
{
    return EncodeWith(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string Common::EncodeBase64Url(std::string_view bytes)
{
    return EncodeWith(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::optional<std::string> Common::DecodeBase64Url(std::string_view text)
{
    std::string bytes(Base64DecodeBound(text.size()), '\0');
    auto* first = reinterpret_cast<uint8_t*>(bytes.data());
    const uint8_t* end = DecodeBase64Block(first, text.data(), text.data() + text.size(), kBase64UrlTable, false);
    if (end == nullptr)
        return std::nullopt;
    bytes.resize(static_cast<size_t>(end - first));
    return bytes;
}
