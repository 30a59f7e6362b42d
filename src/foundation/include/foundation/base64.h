// Table-driven base64 block decoder.
//
// One routine serves every base64 dialect of the program: the table maps each
// ASCII character to its 6-bit value or to a class (invalid, skipped, padding),
// so the standard and the URL-safe alphabets differ only in their tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Common {

// Entries of a decode table beside the 6-bit values 0..63.
inline constexpr uint8_t kBase64Invalid = 0xFF;
inline constexpr uint8_t kBase64Skip = 0xFE;
inline constexpr uint8_t kBase64Padding = 0xFD;

struct Base64DecodeTable {
    uint8_t entry[128];
};

// A table for a 64-character alphabet (values 0..63 in its order); tab, line
// feed, carriage return and space are skipped, "=" is padding, all else invalid.
constexpr Base64DecodeTable MakeBase64DecodeTable(const char (&alphabet)[65])
{
    Base64DecodeTable table{};
    for (uint8_t& e : table.entry)
        e = kBase64Invalid;
    for (uint8_t i = 0; i < 64; ++i)
        table.entry[static_cast<unsigned char>(alphabet[i])] = i;
    table.entry[static_cast<unsigned char>('\t')] = kBase64Skip;
    table.entry[static_cast<unsigned char>('\n')] = kBase64Skip;
    table.entry[static_cast<unsigned char>('\r')] = kBase64Skip;
    table.entry[static_cast<unsigned char>(' ')] = kBase64Skip;
    table.entry[static_cast<unsigned char>('=')] = kBase64Padding;
    return table;
}

// The standard alphabet "A-Z a-z 0-9 + /".
inline constexpr Base64DecodeTable kBase64StandardTable =
    MakeBase64DecodeTable("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");

// The URL-safe alphabet "A-Z a-z 0-9 - _" (RFC 4648 section 5), that of JSON
// web keys and tokens.
inline constexpr Base64DecodeTable kBase64UrlTable =
    MakeBase64DecodeTable("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");

// The room a decode of `length` characters may need: (length * 3 + 6) / 4 bytes.
constexpr uint64_t Base64DecodeBound(uint64_t length)
{
    return (length * 3 + 6) / 4;
}

// Decodes the characters [first, last) into `output`, which must hold
// Base64DecodeBound(last - first) bytes. Returns the end of the written bytes,
// or null when the text is invalid: a character above U+007F or marked invalid,
// padding after fewer than two symbols of a group, anything but skipped
// characters after the padding, or a group of one symbol at the end. With
// `paddingRequired`, a final group of two or three symbols must be completed by
// "==" or "=" (skipped characters may stand between the two "="); without it,
// such a group may also end the text unpadded. The bytes written before a
// failure are left in the buffer.
uint8_t* DecodeBase64Block(uint8_t* output, const wchar_t* first, const wchar_t* last,
                           const Base64DecodeTable& table, bool paddingRequired);
uint8_t* DecodeBase64Block(uint8_t* output, const char* first, const char* last,
                           const Base64DecodeTable& table, bool paddingRequired);

// The bytes as standard Base64 (RFC 4648 alphabet) with "=" padding.
std::string EncodeBase64(std::string_view bytes);

// The bytes in the URL-safe alphabet without padding, as web tokens and keys
// carry them.
std::string EncodeBase64Url(std::string_view bytes);

// The bytes of a URL-safe text, padded or not; nothing when the text is not
// valid (see DecodeBase64Block).
std::optional<std::string> DecodeBase64Url(std::string_view text);

}  // namespace Common
