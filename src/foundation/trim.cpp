/*
 * Trims whitespace, strips trailing slashes and reads decimal numbers from text without using the
 * locale. The trim functions share two templates for narrow and wide strings. The number functions
 * share ParseDecimal, which separates sign, magnitude and overflow; the wide ones narrow their
 * text first. The unsigned results are computed in 64 bits and then cut to the target width,
 * whereas the signed one is clamped to its range.
 */
#include "foundation/trim.h"

#include <cstring>

namespace {

// Only the six ASCII whitespace characters; nothing from 128 up counts, so a
// no-break space or a stray UTF-8 byte is kept.
template <class Char>
bool IsSpace(Char c)
{
    return c == Char(' ') || c == Char('\t') || c == Char('\n') || c == Char('\v') || c == Char('\f') ||
           c == Char('\r');
}

template <class String>
void TrimLeftImpl(String& text)
{
    std::size_t first = 0;
    while (first < text.size() && IsSpace(text[first]))
        ++first;
    // A text of nothing but whitespace has first equal to its size and is emptied.
    text.erase(0, first);
}

template <class String>
void TrimRightImpl(String& text)
{
    std::size_t end = text.size();
    while (end > 0 && IsSpace(text[end - 1]))
        --end;
    text.erase(end);
}

// The C library's base-10 conversion, without locale: returns the magnitude
// (saturated at the largest unsigned value), whether digits were found being
// irrelevant because no digits give 0.
struct Parsed {
    uint64_t magnitude = 0;
    bool negative = false;
    bool overflow = false;
};

Parsed ParseDecimal(const char* text)
{
    Parsed parsed;
    if (text == nullptr)
        return parsed;
    while (IsSpace(*text))
        ++text;
    if (*text == '+' || *text == '-') {
        parsed.negative = *text == '-';
        ++text;
    }
    for (; *text >= '0' && *text <= '9'; ++text) {
        const auto digit = static_cast<uint64_t>(*text - '0');
        // Tests before multiplying, so nothing wraps. After 1844674407370955161 a digit 5 still
        // fits and gives UINT64_MAX, while a 6 lowers the limit to ...160 and overflows.
        if (parsed.overflow || parsed.magnitude > (UINT64_MAX - digit) / 10) {
            parsed.overflow = true;
            // The magnitude keeps its value from before the overflow, so callers must look at the
            // flag first.
            continue;
        }
        parsed.magnitude = parsed.magnitude * 10 + digit;
    }
    return parsed;
}

uint64_t ParseUnsignedText(const char* text)
{
    const Parsed parsed = ParseDecimal(text);
    if (parsed.overflow)
        return UINT64_MAX;
    // The minus sign negates modulo 2^64: -1 becomes UINT64_MAX, which ParseUInt16 cuts to 0xFFFF.
    // Overflow wins over the sign.
    return parsed.negative ? 0 - parsed.magnitude : parsed.magnitude;
}

// Narrowing keeps the low byte of each unit, as the number's digits are ASCII.
uint64_t ParseWideUnsigned(const wchar_t* text)
{
    if (text == nullptr)
        return 0;
    std::string narrow;
    for (; *text != 0; ++text)
        narrow.push_back(static_cast<char>(static_cast<uint32_t>(*text) & 0xFF));
    return ParseUnsignedText(narrow.c_str());
}

}  // namespace

std::string Common::TrimCopy(const std::string& text)
{
    std::string copy = text;
    // Trimming the right end first leaves fewer characters to shift when the front is erased.
    TrimRightImpl(copy);
    TrimLeftImpl(copy);
    return copy;
}

std::wstring Common::TrimCopyWide(const std::wstring& text)
{
    std::wstring copy = text;
    TrimRightImpl(copy);
    TrimLeftImpl(copy);
    return copy;
}

void Common::TrimLeft(std::string& text)
{
    TrimLeftImpl(text);
}

void Common::TrimLeft(std::wstring& text)
{
    TrimLeftImpl(text);
}

void Common::TrimRight(std::string& text)
{
    TrimRightImpl(text);
}

void Common::TrimRight(std::wstring& text)
{
    TrimRightImpl(text);
}

std::wstring Common::RemoveTrailingSlashes(const std::wstring& path)
{
    // A path made up of slashes gives an empty string, so a root such as / is not kept.
    std::size_t end = path.size();
    while (end > 0 && (path[end - 1] == L'/' || path[end - 1] == L'\\'))
        --end;
    return path.substr(0, end);
}

void Common::ParseUInt16(const wchar_t* text, uint16_t& value)
{
    // The cut keeps the low 16 bits without clamping: 65536 gives 0.
    value = static_cast<uint16_t>(ParseWideUnsigned(text));
}

void Common::ParseUInt32(const wchar_t* text, uint32_t& value)
{
    value = static_cast<uint32_t>(ParseWideUnsigned(text));
}

void Common::ParseUInt64Decimal(const char* text, uint64_t& value)
{
    value = ParseUnsignedText(text);
}

void Common::ParseInt64Decimal(const char* text, int64_t& value)
{
    const Parsed parsed = ParseDecimal(text);
    // The negative side reaches one further: 9223372036854775808 is in range with a minus sign and
    // clamped without one.
    const uint64_t limit = parsed.negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    if (parsed.overflow || parsed.magnitude > limit)
        value = parsed.negative ? INT64_MIN : INT64_MAX;
    else
        value = parsed.negative ? static_cast<int64_t>(0 - parsed.magnitude) : static_cast<int64_t>(parsed.magnitude);
}

void Common::ParseCountedUInt32(const char* characters, std::size_t count, uint32_t& value)
{
    // At most 63 bytes are copied into the zeroed buffer, so a NUL ends the text even if the
    // source has none. Null characters read as 0.
    char buffer[64] = {};
    if (characters != nullptr)
        std::memcpy(buffer, characters, count < 63 ? count : 63);
    value = static_cast<uint32_t>(ParseUnsignedText(buffer));
}
