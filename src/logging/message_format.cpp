/*
 * Writes a printf-style message into a fixed buffer in one pass over the format, with vsnprintf as
 * the fallback. FormatMessageText first calls TryFormatMessageDirect, which runs Direct on a
 * private copy of the argument list. Direct alternates between literal text and conversions and
 * sends both through Output, which refuses whatever would run past the buffer. A refusal travels
 * up as false without cleaning up the partial text, and vsnprintf then starts again from the
 * beginning, so the caller's list must still be unread at that point.
 */
#include "message_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace Logging::Detail {

namespace {

// Wider than any text fits: a width or precision beyond it cannot succeed.
constexpr int kMaxField = 1 << 24;

// The length modifiers Direct recognises. Int also means that none was given, which the %s and %c
// cases rely on to turn away wide text.
enum class Length { Int, Char, Short, Long, LongLong, Size, IntMax, PtrDiff };

// The two digits of n stand at 2n and 2n + 1, so one division by 100 yields two characters: 42 is
// read from positions 84 and 85.
const char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of decimal digits of `value`.
unsigned DecimalDigits(uint64_t value)
{
    unsigned count = 1;
    for (;;) {
        if (value < 10)
            return count;
        if (value < 100)
            return count + 1;
        if (value < 1000)
            return count + 2;
        if (value < 10000)
            return count + 3;
        // One division drops four digits: 1234567 becomes 123 with the count at 5, and the next
        // turn answers 5 + 2 = 7.
        value /= 10000;
        count += 4;
    }
}

// Writes into [p, limit) and fails instead of running past the end.
class Output {
public:
    // limit_ is the last byte of the buffer, kept back for the NUL, so a size of 8 leaves room for
    // 7 characters. A size of 0 would place it before `out`; the caller must rule that out first.
    Output(char* out, size_t size) : p_(out), limit_(out + size - 1) {}

    bool Put(const char* text, size_t length)
    {
        if (length > static_cast<size_t>(limit_ - p_))
            return false;
        std::memcpy(p_, text, length);
        p_ += length;
        return true;
    }
    bool Fill(char c, size_t count)
    {
        if (count > static_cast<size_t>(limit_ - p_))
            return false;
        std::memset(p_, c, count);
        p_ += count;
        return true;
    }
    // The field `text` of `length` characters, padded to `width` with blanks
    // on the side `left` says.
    bool Field(const char* text, size_t length, size_t width, bool left)
    {
        // A width is a minimum and does not cut: abcdef with width 2 is written whole. Leaving
        // here also keeps the subtraction below from wrapping around.
        if (width <= length)
            return Put(text, length);
        const size_t padding = width - length;
        if (!left && !Fill(' ', padding))
            return false;
        if (!Put(text, length))
            return false;
        return !left || Fill(' ', padding);
    }
    // A plain decimal number, written in place.
    bool Decimal(bool negative, uint64_t value)
    {
        // The length is known before the first digit, so one check covers the whole number and the
        // digits go straight to their places, last one first. For -1234 the length is 5: the sign
        // goes to p_, then 34 and 12 are filled in backwards from the new p_.
        const size_t length = DecimalDigits(value) + (negative ? 1 : 0);
        if (length > static_cast<size_t>(limit_ - p_))
            return false;
        if (negative)
            *p_ = '-';
        p_ += length;
        char* p = p_;
        while (value >= 100) {
            const unsigned pair = static_cast<unsigned>(value % 100) * 2;
            value /= 100;
            *--p = kPairs[pair + 1];
            *--p = kPairs[pair];
        }
        if (value >= 10) {
            const unsigned pair = static_cast<unsigned>(value) * 2;
            *--p = kPairs[pair + 1];
            *--p = kPairs[pair];
        } else {
            *--p = static_cast<char>('0' + value);
        }
        return true;
    }
    char* Finish()
    {
        *p_ = '\0';
        return p_;
    }

private:
    char* p_;
    char* limit_;
};

// The digits of `value` in `base` at the end of `end`; answers their start.
char* Digits(char* end, uint64_t value, unsigned base, bool upper)
{
    char* p = end;
    if (base == 10) {
        // Two digits per division.
        while (value > UINT32_MAX) {
            const unsigned pair = static_cast<unsigned>(value % 100) * 2;
            value /= 100;
            *--p = kPairs[pair + 1];
            *--p = kPairs[pair];
        }
        // The rest in 32 bits, which divide faster.
        uint32_t small = static_cast<uint32_t>(value);
        while (small >= 100) {
            const unsigned pair = (small % 100) * 2;
            small /= 100;
            *--p = kPairs[pair + 1];
            *--p = kPairs[pair];
        }
        if (small >= 10) {
            const unsigned pair = small * 2;
            *--p = kPairs[pair + 1];
            *--p = kPairs[pair];
        } else {
            *--p = static_cast<char>('0' + small);
        }
        return p;
    }
    static const char kLower[] = "0123456789abcdef";
    static const char kUpper[] = "0123456789ABCDEF";
    const char* set = upper ? kUpper : kLower;
    // Outside base 10 the base must be 16 or 8: a digit is then exactly 4 or 3 bits, and base - 1
    // selects them.
    const unsigned shift = base == 16 ? 4 : 3;
    const unsigned mask = base - 1;
    do {
        *--p = set[value & mask];
        value >>= shift;
    } while (value != 0);
    return p;
}

// An integer field: sign, zero or blank padding as the flags say.
bool Integer(Output& out, bool negative, uint64_t magnitude, unsigned base, bool upper, size_t width, bool left,
             bool zero)
{
    // Enough for 64 bits in the longest base used, 22 octal digits; a negative number comes in
    // decimal, with at most 19 digits and a sign.
    char digits[24];
    char* const end = digits + sizeof digits;
    char* start = Digits(end, magnitude, base, upper);
    const size_t length = static_cast<size_t>(end - start) + (negative ? 1 : 0);
    // Zeros belong between sign and digits, so the sign goes out first: -42 with width 5 has
    // length 3 and becomes -0042. With `left` set the zero flag has no effect.
    if (zero && !left) {
        if (negative && !out.Put("-", 1))
            return false;
        if (width > length && !out.Fill('0', width - length))
            return false;
        return out.Put(start, static_cast<size_t>(end - start));
    }
    if (negative)
        *--start = '-';
    return out.Field(start, length, width, left);
}

// Reads the next argument with the type it was passed as. Types narrower than int arrive as int in
// a variable argument list, so they are read as int and narrowed afterwards: 200 with hh becomes
// -56. The list comes by reference, so the caller's position moves on.
int64_t SignedArgument(Length length, va_list& args)
{
    switch (length) {
    case Length::Int: return va_arg(args, int);
    case Length::Char: return static_cast<signed char>(va_arg(args, int));
    case Length::Short: return static_cast<short>(va_arg(args, int));
    case Length::Long: return va_arg(args, long);
    case Length::LongLong: return va_arg(args, long long);
    case Length::Size: return va_arg(args, std::make_signed_t<std::size_t>);
    case Length::IntMax: return va_arg(args, intmax_t);
    case Length::PtrDiff: return va_arg(args, ptrdiff_t);
    }
    return 0;
}

uint64_t UnsignedArgument(Length length, va_list& args)
{
    switch (length) {
    case Length::Int: return va_arg(args, unsigned int);
    case Length::Char: return static_cast<unsigned char>(va_arg(args, unsigned int));
    case Length::Short: return static_cast<unsigned short>(va_arg(args, unsigned int));
    case Length::Long: return va_arg(args, unsigned long);
    case Length::LongLong: return va_arg(args, unsigned long long);
    case Length::Size: return va_arg(args, size_t);
    case Length::IntMax: return va_arg(args, uintmax_t);
    case Length::PtrDiff: return static_cast<uint64_t>(va_arg(args, ptrdiff_t));
    }
    return 0;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads a decimal number; false when it grows beyond kMaxField.
bool Number(const char*& f, int& value)
{
    // No digits at all count as 0 and succeed, so "%.s" means precision 0.
    value = 0;
    while (IsDigit(*f)) {
        value = value * 10 + (*f++ - '0');
        // Tested after each digit, so `value` is at most 2^24 before the next multiplication by 10
        // and the int cannot overflow.
        if (value > kMaxField)
            return false;
    }
    return true;
}

// Handles one conversion per turn: literal text first, then the frequent bare conversions, then
// the general form in the order flags, width, precision, length. It answers true only when no '%'
// is left. After false, part of the text may be written and part of the list read, so the caller
// has to discard both.
bool Direct(Output& out, const char* f, va_list& args)
{
    for (;;) {
        const char* percent = std::strchr(f, '%');
        const size_t run = percent != nullptr ? static_cast<size_t>(percent - f) : std::strlen(f);
        if (!out.Put(f, run))
            return false;
        if (percent == nullptr)
            return true;
        f = percent + 1;

        // The bare conversions most messages consist of, without the parsing
        // of flags, width, precision and length below.
        if (*f == 's') {
            const char* text = va_arg(args, const char*);
            if (text == nullptr || !out.Put(text, std::strlen(text)))
                return false;
            ++f;
            continue;
        }
        if (*f == 'd' || *f == 'i') {
            const int value = va_arg(args, int);
            // The value is widened to unsigned 64 bits before it is negated: INT_MIN gives
            // 2147483648, while -value would overflow an int.
            const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            if (!out.Decimal(value < 0, magnitude))
                return false;
            ++f;
            continue;
        }
        if (*f == 'u') {
            if (!out.Decimal(false, va_arg(args, unsigned int)))
                return false;
            ++f;
            continue;
        }
        if (f[0] == 'l' && f[1] == 'l' && (f[2] == 'd' || f[2] == 'u')) {
            bool negative = false;
            uint64_t magnitude = 0;
            if (f[2] == 'd') {
                const long long value = va_arg(args, long long);
                negative = value < 0;
                magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            } else {
                magnitude = va_arg(args, unsigned long long);
            }
            if (!out.Decimal(negative, magnitude))
                return false;
            f += 3;
            continue;
        }

        bool left = false;
        bool zero = false;
        bool plain = true;  // no flags, width, precision or length: "%%" must be bare
        // Flags may come in any order and repeat. An unsupported one such as '+' ends the loop and
        // reaches the default case of the conversion switch, which gives up.
        for (;; ++f) {
            if (*f == '-')
                left = true;
            else if (*f == '0')
                zero = true;
            else
                break;
            plain = false;
        }
        int width = 0;
        if (*f == '*') {
            ++f;
            plain = false;
            width = va_arg(args, int);
            // A negative `*` width means left alignment with its absolute value. The bound is
            // tested before the sign is turned, because -INT_MIN does not fit an int.
            if (width < 0) {
                if (width < -kMaxField)
                    return false;
                left = true;
                width = -width;
            }
        } else if (IsDigit(*f)) {
            plain = false;
            if (!Number(f, width))
                return false;
        }
        int precision = -1;
        if (*f == '.') {
            ++f;
            plain = false;
            if (*f == '*') {
                ++f;
                precision = va_arg(args, int);
                if (precision < 0)
                    precision = -1;  // as if none was given
            } else if (!Number(f, precision)) {
                return false;
            }
        }
        Length length = Length::Int;
        switch (*f) {
        case 'h':
            length = f[1] == 'h' ? Length::Char : Length::Short;
            f += length == Length::Char ? 2 : 1;
            break;
        case 'l':
            length = f[1] == 'l' ? Length::LongLong : Length::Long;
            f += length == Length::LongLong ? 2 : 1;
            break;
        case 'z': length = Length::Size; ++f; break;
        case 'j': length = Length::IntMax; ++f; break;
        case 't': length = Length::PtrDiff; ++f; break;
        default: break;
        }
        if (length != Length::Int)
            plain = false;

        const size_t fieldWidth = static_cast<size_t>(width);
        // Steps past the conversion character, so a later f[-1] is that character. For a lone '%'
        // at the end this is the NUL; the default case then returns before f is read again.
        switch (*f++) {
        case 'd':
        case 'i': {
            if (precision >= 0)
                return false;
            const int64_t value = SignedArgument(length, args);
            const uint64_t magnitude =
                value < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            if (!Integer(out, value < 0, magnitude, 10, false, fieldWidth, left, zero))
                return false;
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            if (precision >= 0)
                return false;
            const char conversion = f[-1];
            const unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
            if (!Integer(out, false, UnsignedArgument(length, args), base, conversion == 'X', fieldWidth, left, zero))
                return false;
            break;
        }
        case 's': {
            if (length != Length::Int || zero)
                return false;
            const char* text = va_arg(args, const char*);
            if (text == nullptr)
                return false;
            // With a precision the text need not be NUL-terminated, so strnlen looks at no more
            // than that many bytes; strlen would run on.
            const size_t textLength =
                precision >= 0 ? ::strnlen(text, static_cast<size_t>(precision)) : std::strlen(text);
            if (!out.Field(text, textLength, fieldWidth, left))
                return false;
            break;
        }
        case 'c': {
            if (length != Length::Int || zero || precision >= 0)
                return false;
            const char c = static_cast<char>(static_cast<unsigned char>(va_arg(args, int)));
            if (c == '\0')
                return false;  // the text would end there
            if (!out.Field(&c, 1, fieldWidth, left))
                return false;
            break;
        }
        case '%':
            if (!plain || !out.Put("%", 1))
                return false;
            break;
        default:
            return false;
        }
    }
}

}  // namespace

bool TryFormatMessageDirect(char* out, size_t size, const char* format, va_list args, size_t& length)
{
    // Must come before the Output, whose constructor subtracts 1 from `size`.
    if (size == 0 || format == nullptr)
        return false;
    Output output(out, size);
    va_list copy;
    va_copy(copy, args);
    const bool done = Direct(output, format, copy);
    va_end(copy);
    if (!done)
        return false;
    length = static_cast<size_t>(output.Finish() - out);
    return true;
}

size_t FormatMessageText(char* out, size_t size, const char* format, va_list args)
{
    if (size == 0)
        return 0;
    out[0] = '\0';
    if (format == nullptr)
        return 0;
    size_t length = 0;
    if (TryFormatMessageDirect(out, size, format, args, length))
        return length;
    // The direct attempt may have left text without a NUL. Clearing it makes the result empty if
    // vsnprintf fails without writing.
    out[0] = '\0';
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(out, size, format, copy);
    va_end(copy);
    out[size - 1] = '\0';
    // Counts what is in the buffer, because vsnprintf answers the length the uncut text would have
    // had, or a negative number on an error.
    return std::strlen(out);
}

}  // namespace Logging::Detail
