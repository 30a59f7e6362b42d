// Trimming and decimal parsing.
//
// Whitespace is space, tab, line feed, vertical tab, form feed and carriage
// return; characters from 128 up never are. The parsers read like the C
// library's base-10 conversion: leading whitespace, an optional sign, digits up
// to the first non-digit; no digits give 0; out-of-range values saturate. The
// result is then cut to the destination width without a range test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Common {

std::string TrimCopy(const std::string& text);
std::wstring TrimCopyWide(const std::wstring& text);
void TrimLeft(std::string& text);
void TrimLeft(std::wstring& text);
void TrimRight(std::string& text);
void TrimRight(std::wstring& text);

// A copy without the run of "/" and "\" at the end of `path`.
std::wstring RemoveTrailingSlashes(const std::wstring& path);

// Wide parsers keep the low byte of each code unit (up to the first zero unit).
void ParseUInt16(const wchar_t* text, uint16_t& value);
void ParseUInt32(const wchar_t* text, uint32_t& value);
// Unsigned: overflow gives the largest value; a minus sign negates modulo 2^64.
void ParseUInt64Decimal(const char* text, uint64_t& value);
// Signed: saturates at either end.
void ParseInt64Decimal(const char* text, int64_t& value);
// Parses at most the first 63 of `count` characters.
void ParseCountedUInt32(const char* characters, std::size_t count, uint32_t& value);

}  // namespace Common
