/*
 * Fills numbered placeholders, converts between UTF-8 and wide text, and splits strings. Both
 * formatters run the same template, so wide and narrow patterns follow one set of rules. The two
 * converters write a lenient result and return a verdict on the input; the Common front ends drop
 * that verdict, while the Core ones turn a false into an exception. The Format variants with UTF-8
 * or wide parameters convert their arguments first and then call the matching formatter. No state
 * is kept between calls.
 */
#include "foundation/strings.h"

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/trim.h"
#include "foundation/utf8.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Compares with the ASCII range instead of asking the locale, so digits of other scripts don't
// form a placeholder. A negative char widened by the caller also falls outside the range.
bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// The placeholder rules shared by the wide and the narrow formatter.
template <class String>
String FormatImpl(const String& pattern, const std::vector<String>& arguments)
{
    using Char = typename String::value_type;
    String result = pattern;
    // Text before this position is final and isn't searched again.
    std::size_t position = 0;
    for (;;) {
        const std::size_t open = result.find(Char('{'), position);
        if (open == String::npos)
            return result;
        std::size_t end = open + 1;
        while (end < result.size() && IsDigit(static_cast<wchar_t>(result[end])))
            ++end;
        // The end test has to come before result[end] is read. It also covers an unclosed "{12" at
        // the end of the pattern.
        if (end == open + 1 || end == result.size() || result[end] != Char('}')) {
            // Not a placeholder: go on from the character after the brace, so
            // that "{{0}" still fills the inner one.
            position = open + 1;
            continue;
        }
        // The digits are ASCII; the counted parser reads at most 63 of them.
        char digits[64];
        const std::size_t count = std::min<std::size_t>(end - open - 1, 63);
        for (std::size_t i = 0; i < count; ++i)
            digits[i] = static_cast<char>(result[open + 1 + i]);
        uint32_t index = 0;
        Common::ParseCountedUInt32(digits, count, index);
        // An index without an argument ends the whole formatting, not just this placeholder: "{0}
        // {5} {1}" with "a" and "b" gives "a {5} {1}".
        if (index >= arguments.size())
            return result;
        const String& argument = arguments[index];
        result.replace(open, end + 1 - open, argument);
        // Going on behind the inserted text keeps arguments from being read as patterns: "{0}"
        // filled with "{0}" stays "{0}" instead of looping forever.
        position = open + argument.size();
    }
}

// Where wchar_t has 16 bits a larger value would be cut, so the decoder splits values above U+FFFF
// into two units before it calls this.
void AppendUnit(std::wstring& out, uint32_t unit)
{
    out.push_back(static_cast<wchar_t>(unit));
}


}  // namespace

std::wstring Common::Format(const std::wstring& pattern, const std::vector<std::wstring>& arguments)
{
    return FormatImpl(pattern, arguments);
}

std::string Common::FormatNarrow(const std::string& pattern, const std::vector<std::string>& arguments)
{
    return FormatImpl(pattern, arguments);
}

// Fills out even when it returns false; false means that the input was not well-formed UTF-8. A
// negative length reads up to the NUL, which must then exist. With a length given, a NUL inside it
// still ends the text. Null gives empty text and true.
bool Common::Utf8ToWide(std::wstring& out, const char* bytes, std::ptrdiff_t length)
{
    out.clear();
    if (bytes == nullptr)
        return true;
    // Unsigned bytes are needed for the comparison with 0x80: as signed char, a lead byte would be
    // negative and pass for ASCII.
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    const std::size_t limit = length < 0 ? SIZE_MAX : static_cast<std::size_t>(length);
    // A continuation byte is only taken inside the length and before a NUL.
    const auto continuation = [&](std::size_t at) { return at < limit && (in[at] & 0xC0) == 0x80; };
    bool wellFormed = true;
    std::size_t i = 0;
    while (i < limit && in[i] != 0) {
        const unsigned char lead = in[i];
        if (lead < 0x80) {
            AppendUnit(out, lead);
            ++i;
            continue;
        }
        // A size of 0 marks a byte that can't start a sequence. Otherwise the lead byte gives the
        // length and the top bits of the value: 0xE2 means three bytes and leaves 2.
        std::size_t size = 0;
        uint32_t value = 0;
        if ((lead & 0xE0) == 0xC0) {
            size = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            size = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            size = 4;
            value = lead & 0x07;
        }
        bool complete = size != 0;
        // Stops at the first byte that is no continuation, so nothing behind a NUL or the length
        // is read.
        for (std::size_t k = 1; complete && k < size; ++k)
            complete = continuation(i + k);
        if (!complete) {
            // Stray continuation byte, lead byte without its continuation
            // bytes, or 0xF8 and above: one replacement, then the next byte.
            AppendUnit(out, kReplacement);
            wellFormed = false;
            ++i;
            continue;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC. The index
        // i may move on only after this loop, which still reads relative to the lead byte.
        for (std::size_t k = 1; k < size; ++k)
            value = (value << 6) | (in[i + k] & 0x3F);
        i += size;
        if (size == 2) {
            if (value < 0x80)
                wellFormed = false;  // overlong: the value is still given
            AppendUnit(out, value);
        } else if (size == 3) {
            // Lenient users get overlong forms and encoded surrogates as their
            // value; neither is well-formed UTF-8.
            if (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))
                wellFormed = false;
            AppendUnit(out, value);
        } else if (value <= 0xFFFF) {
            wellFormed = false;
            AppendUnit(out, value);
        } else if (value > 0x10FFFF) {
            wellFormed = false;
            AppendUnit(out, kReplacement);
        } else {
            // Gives a surrogate pair, also where wchar_t could hold the whole value. For U+1F600
            // the rest is 0xF600: the upper ten bits 0x3D give D83D, the lower ten 0x200 give
            // DE00.
            value -= 0x10000;
            AppendUnit(out, 0xD800 + (value >> 10));
            AppendUnit(out, 0xDC00 + (value & 0x3FF));
        }
    }
    return wellFormed;
}

// Counterpart of Utf8ToWide with the same rules for null, length and NUL. It returns false for
// lone surrogates and for units above 0x10FFFF, but still writes bytes for them.
bool Common::WideToUtf8(std::string& out, const wchar_t* text, std::ptrdiff_t length)
{
    out.clear();
    if (text == nullptr)
        return true;
    const std::size_t limit = length < 0 ? SIZE_MAX : static_cast<std::size_t>(length);
    bool valid = true;
    std::size_t i = 0;
    while (i < limit && text[i] != 0) {
        const auto unit = static_cast<uint32_t>(text[i]);
        ++i;
        // The test against limit makes a pair cut by the length count as a lone surrogate. When
        // the next unit is no low surrogate it isn't consumed, and the next round handles it by
        // itself.
        if (unit >= 0xD800 && unit <= 0xDBFF && i < limit) {
            const auto next = static_cast<uint32_t>(text[i]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // Ten bits from each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A lone surrogate has no UTF-8 form: lenient users still get its
            // three-byte form, strict users the failure.
            valid = false;
            AppendUtf8(out, unit);
        } else if (unit > 0x10FFFF) {
            valid = false;
            AppendUtf8(out, kReplacement);
        } else {
            // Where wchar_t is wider than 16 bits, a value above U+FFFF is a
            // whole code point.
            AppendUtf8(out, unit);
        }
    }
    return valid;
}

std::wstring Common::FromUtf8(const char* text)
{
    std::wstring out;
    Utf8ToWide(out, text, -1);
    return out;
}

std::wstring Common::FromUtf8String(const std::string& text)
{
    return FromUtf8(text.c_str());
}

// Takes exactly length units, without looking for a NUL, so the caller must have that many. Units
// above 0xFF lose their upper bits: U+0141 becomes 0x41. The caller owns the copy; null text gives
// a null pointer, not an empty string.
std::unique_ptr<char[]> Common::NarrowCopy(const wchar_t* text, std::size_t length)
{
    if (text == nullptr)
        return nullptr;
    auto copy = std::make_unique<char[]>(length + 1);
    for (std::size_t i = 0; i < length; ++i)
        copy[i] = static_cast<char>(static_cast<uint32_t>(text[i]) & 0xFF);
    copy[length] = '\0';
    return copy;
}

std::wstring Common::WidenBytes(const std::string& bytes)
{
    std::wstring out;
    out.reserve(bytes.size());
    // The step through unsigned char keeps 0xE9 as 0xE9; a signed char would be sign-extended to a
    // different unit.
    for (const char c : bytes)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
}

// Appends without clearing, so the two texts take the next free indexes. Format3Utf8 relies on
// this order when it adds its third argument as {2}.
void Common::FormatArgsFromUtf8(std::vector<std::wstring>& arguments, const std::string& first,
                                const std::string& second)
{
    arguments.push_back(FromUtf8String(first));
    arguments.push_back(FromUtf8String(second));
}

std::wstring Common::Format2Utf8(const std::wstring& pattern, const std::string& first, const std::string& second)
{
    std::vector<std::wstring> arguments;
    FormatArgsFromUtf8(arguments, first, second);
    return Format(pattern, arguments);
}

std::wstring Common::Format3Utf8(const std::wstring& pattern, const std::string& first, const std::string& second,
                                 const std::wstring& third)
{
    std::vector<std::wstring> arguments;
    FormatArgsFromUtf8(arguments, first, second);
    arguments.push_back(third);
    return Format(pattern, arguments);
}

std::wstring Common::Format2Utf8Wide(const std::wstring& pattern, const std::string& first,
                                     const std::wstring& second)
{
    return Format(pattern, {FromUtf8String(first), second});
}

std::string Common::FormatNarrow1(const std::string& pattern, const std::string& first)
{
    return FormatNarrow(pattern, {first});
}

std::string Common::FormatNarrow1Wide(const std::string& pattern, const std::wstring& first)
{
    std::string utf8;
    WideToUtf8(utf8, first.c_str(), static_cast<std::ptrdiff_t>(first.size()));
    return FormatNarrow(pattern, {utf8});
}

// A null first argument counts as empty text, because WideToUtf8 leaves its output empty for it.
std::string Common::FormatNarrow2(const std::string& pattern, const wchar_t* first, const std::string& second)
{
    std::string utf8;
    WideToUtf8(utf8, first, -1);
    return FormatNarrow(pattern, {utf8, second});
}

// Gives one fragment more than there are separators, so empty text yields one empty fragment and
// "a," yields "a" and "".
std::vector<std::string> Common::SplitString(const std::string& text, char separator)
{
    std::vector<std::string> fragments;
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = text.find(separator, start);
        if (found == std::string::npos) {
            fragments.push_back(text.substr(start));
            return fragments;
        }
        fragments.push_back(text.substr(start, found - start));
        start = found + 1;
    }
}

// Reads strings that are separated by NULs. An empty string ends the list, so text behind a double
// NUL is ignored; the last string may also end at length without its NUL.
std::vector<std::wstring> Common::SplitMultiString(const wchar_t* text, std::size_t length)
{
    std::vector<std::wstring> list;
    std::size_t position = 0;
    while (text != nullptr && position < length && text[position] != L'\0') {
        std::size_t end = position;
        while (end < length && text[end] != L'\0')
            ++end;
        list.emplace_back(text + position, end - position);
        // Steps over the NUL. After an unterminated last string this is length + 1, which the loop
        // condition also takes as the end.
        position = end + 1;
    }
    return list;
}

// Strict form: ill-formed input throws instead of giving replacements. An embedded NUL is no
// error; the text simply ends there.
std::wstring Core::ConvertFromUtf8(const std::string& text)
{
    std::wstring out;
    if (!Common::Utf8ToWide(out, text.data(), static_cast<std::ptrdiff_t>(text.size())))
        throw Common::Error(COMMON_LOCATION, 0xe60004, Common::GetMessageText(Msg::kUtf8ToUtf16Failed));
    return out;
}

std::string Core::ConvertToUtf8(const std::wstring& text)
{
    std::string out;
    if (!Common::WideToUtf8(out, text.data(), static_cast<std::ptrdiff_t>(text.size())))
        throw Common::Error(COMMON_LOCATION, 0xe60003, Common::GetMessageText(Msg::kUtf16ToUtf8Failed));
    return out;
}

// Picks the shortest form by range and checks nothing else: surrogates get their three bytes, and
// values above 0x10FFFF must be replaced by the caller. 0x20AC becomes E2 82 AC, six bits in each
// trailing byte.
void Common::AppendUtf8(std::string& out, uint32_t value)
{
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (value >> 6)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (value >> 12)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (value >> 18)));
        out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}
