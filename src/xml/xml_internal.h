// Helpers shared by the text and binary forms of the XML documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/error.h"
#include "foundation/location.h"

namespace XmlInternal {

// Name bytes of the grammar: the first one ":", "_", A-Z or a-z; the further
// ones also "-", "." and 0-9.
constexpr bool IsNameStart(uint8_t c)
{
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool IsNameByte(uint8_t c)
{
    return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9');
}
bool IsValidName(const std::string& name);

// One code point as UTF-8 (surrogate values take their three-byte form).
void AppendUtf8(std::string& out, uint32_t codePoint);

// One code point as UTF-16 units (a surrogate pair above U+FFFF).
void AppendUnit(std::wstring& out, uint32_t codePoint);

// UTF-16 code units as UTF-8 over the whole length (NUL units included): a
// surrogate pair gives one four-byte form, a lone surrogate its three-byte form.
void AppendUtf8Units(std::string& out, const std::wstring& text);

// Lenient UTF-8 over the whole length (NUL bytes included): well-formed forms
// and encoded surrogates give their values, anything else U+FFFD per byte.
void AppendWideFromUtf8(std::wstring& out, const char* bytes, std::size_t length);

// A load or write error of `code` with its catalogue text and no fields.
Common::Error MakeXmlError(const Common::ErrorLocation& location, uint32_t code);
// A text-form load error positioned at `line` and `column` (both from 1).
Common::Error MakeXmlPositionError(const Common::ErrorLocation& location, uint32_t code, int line, int column);
// A binary-form load error at `offset` bytes from the signature.
Common::Error MakeXmlOffsetError(const Common::ErrorLocation& location, uint32_t code, uint64_t offset);

}  // namespace XmlInternal
