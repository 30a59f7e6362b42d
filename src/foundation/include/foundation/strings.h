// Text conversion and the placeholder formatter.
//
// Wide strings hold UTF-16 code units (one code unit per wchar_t, surrogate
// pairs as two values, whatever the width of wchar_t); narrow strings are
// UTF-8, or ASCII for source paths, function and field names. Every function
// here is reentrant and keeps no state.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Common {

// Fills the numbered placeholders "{N}" of `pattern` with `arguments[N]`.
// Inserted text is never searched again; the first placeholder whose index is
// out of range stops all substitution, so it and later ones stay as written.
// Only the low 32 bits of the (saturated) number count as the index.
std::wstring Format(const std::wstring& pattern, const std::vector<std::wstring>& arguments);
std::string FormatNarrow(const std::string& pattern, const std::vector<std::string>& arguments);

// Decodes UTF-8 up to `length` bytes or the first NUL byte (`length` -1: up to
// the NUL). `out` always receives the leniently decoded text (ill-formed bytes
// become U+FFFD, overlong forms and encoded surrogates their value); the result
// is true only for well-formed UTF-8, so strict callers can refuse the rest.
bool Utf8ToWide(std::wstring& out, const char* bytes, std::ptrdiff_t length = -1);

// Encodes UTF-16 code units up to `length` units or the first NUL unit
// (`length` -1: up to the NUL). A surrogate pair gives one four-byte form; a
// lone surrogate gives its three-byte form in `out` and makes the result
// false, as does a value beyond U+10FFFF (written as U+FFFD).
bool WideToUtf8(std::string& out, const wchar_t* text, std::ptrdiff_t length = -1);

// Lenient decoding that never reports: null gives the empty string.
std::wstring FromUtf8(const char* text);
// The same for a string object, up to its first NUL.
std::wstring FromUtf8String(const std::string& text);

// The low byte of each code unit, NUL-terminated; null for a null text.
std::unique_ptr<char[]> NarrowCopy(const wchar_t* text, std::size_t length);
// Each byte becomes the code unit of the same value (0 to 255).
std::wstring WidenBytes(const std::string& bytes);

// Format wrappers: UTF-8 arguments are decoded leniently, wide arguments of a
// narrow pattern are encoded to UTF-8 (lone surrogates kept as three bytes).
void FormatArgsFromUtf8(std::vector<std::wstring>& arguments, const std::string& first, const std::string& second);
std::wstring Format2Utf8(const std::wstring& pattern, const std::string& first, const std::string& second);
std::wstring Format3Utf8(const std::wstring& pattern, const std::string& first, const std::string& second,
                         const std::wstring& third);
std::wstring Format2Utf8Wide(const std::wstring& pattern, const std::string& first, const std::wstring& second);
std::string FormatNarrow1(const std::string& pattern, const std::string& first);
std::string FormatNarrow1Wide(const std::string& pattern, const std::wstring& first);
std::string FormatNarrow2(const std::string& pattern, const wchar_t* first, const std::string& second);

// The items of [first, last) with `separator` between them.
template <class Iterator>
std::wstring JoinStrings(Iterator first, Iterator last, wchar_t separator)
{
    std::wstring result;
    for (Iterator item = first; item != last; ++item) {
        if (item != first)
            result.push_back(separator);
        result += *item;
    }
    return result;
}

// The fragments between separators, empty ones included; always at least one.
std::vector<std::string> SplitString(const std::string& text, char separator);

// The strings of a multi-string (each ended by a zero character) of `length`
// characters: an empty string, or the end of the characters, ends the list.
std::vector<std::wstring> SplitMultiString(const wchar_t* text, std::size_t length);

}  // namespace Common

namespace Core {

// Strict UTF-8 to UTF-16 over the whole string object (stopping at an embedded
// NUL). Throws Common::Error 0xe60004 when the input is not well-formed UTF-8.
std::wstring ConvertFromUtf8(const std::string& text);

// UTF-16 to UTF-8 (stopping at an embedded NUL). Throws Common::Error 0xe60003
// when the text holds a lone surrogate, which has no UTF-8 form.
std::string ConvertToUtf8(const std::wstring& text);

}  // namespace Core
