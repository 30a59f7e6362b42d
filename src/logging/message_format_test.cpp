/*
 * Checks the two formatters against vsnprintf rather than against written-out results. Format
 * sends one argument list through TryFormatMessageDirect, FormatMessageText and vsnprintf and
 * collects the three texts in an Outcome; Check then compares them and tests whether the direct
 * path took the format. The tables cover conversions the direct path must take, ones it must
 * refuse, and texts at the edge of the buffer. Random integer formats go through the same Format
 * call, while the null format and the repeated use of one list have tests of their own.
 */
#include "message_format.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Logging::Detail::FormatMessageText;
using Logging::Detail::TryFormatMessageDirect;

// One format call through both formatters and through vsnprintf, the
// reference, with the same arguments.
struct Outcome {
    bool direct = false;       // the direct path took the format
    std::string directText;    // its text when it did
    std::string text;          // FormatMessageText
    std::string reference;     // vsnprintf, cut as FormatMessageText promises
};

// `args` is started once and handed on three times. That works because neither formatter consumes
// the list and vsnprintf gets a copy; if one of them did read from it, the later results would be
// built from the wrong arguments. `size` must be at least 1, since the first and last byte of the
// buffer are written.
Outcome Format(size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Outcome outcome;
    // The '#' filling makes a missing NUL visible, which a zeroed buffer would hide.
    std::vector<char> direct(size, '#');
    size_t directLength = 0;
    outcome.direct = TryFormatMessageDirect(direct.data(), size, format, args, directLength);
    if (outcome.direct)
        outcome.directText.assign(direct.data(), directLength);
    std::vector<char> ours(size, '#');
    const size_t length = FormatMessageText(ours.data(), size, format, args);
    outcome.text.assign(ours.data(), length);
    EXPECT_EQ(length, std::string(ours.data()).size()) << "the length is that of the NUL-terminated text";
    std::vector<char> reference(size, '#');
    reference[0] = '\0';
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(reference.data(), size, format, copy);
    va_end(copy);
    reference[size - 1] = '\0';
    outcome.reference = reference.data();
    va_end(args);
    return outcome;
}

// One row of a test table. The format call sits inside `run`, because arguments of different types
// cannot be stored in a row; a failing row is reported under its name.
struct Case {
    const char* name;
    bool direct;  // whether the direct path must take it
    std::function<Outcome()> run;
};

// Large enough that no text of the tables is cut, except in the rows that pass a smaller size and
// in LongArgument, which asks for 302 characters.
constexpr size_t kSize = 256;

void Check(const Case& c)
{
    SCOPED_TRACE(c.name);
    const Outcome outcome = c.run();
    EXPECT_EQ(outcome.text, outcome.reference);
    // Tested in both directions: a format that slips from the direct path to vsnprintf still gives
    // the right text, and this comparison is what notices it.
    EXPECT_EQ(outcome.direct, c.direct);
    if (outcome.direct) {
        EXPECT_EQ(outcome.directText, outcome.reference);
    }
}

TEST(MessageFormat, DirectConversionsMatchVsnprintf)
{
    // The rows include edge values: INT_MIN and LLONG_MIN, whose magnitude does not fit the signed
    // type, values too wide for hh and h, and widths smaller than the text.
    const Case cases[] = {
        {"PlainText", true, [] { return Format(kSize, "no conversions at all"); }},
        {"Empty", true, [] { return Format(kSize, ""); }},
        {"String", true, [] { return Format(kSize, "product %s done", "{6C1F3A52}"); }},
        {"EmptyString", true, [] { return Format(kSize, "[%s]", ""); }},
        {"StringWidth", true, [] { return Format(kSize, "[%10s]", "abc"); }},
        {"StringWidthLeft", true, [] { return Format(kSize, "[%-10s]", "abc"); }},
        {"StringNarrowerThanText", true, [] { return Format(kSize, "[%2s]", "abcdef"); }},
        {"StringPrecision", true, [] { return Format(kSize, "[%.3s]", "abcdef"); }},
        {"StringPrecisionBeyondText", true, [] { return Format(kSize, "[%.30s]", "abc"); }},
        {"StringPrecisionOfUnterminated", true, [] {
             // Three bytes without a NUL: the precision of 3 is what ends the read, so measuring
             // with strlen would run past the array.
             static const char bytes[3] = {'x', 'y', 'z'};
             return Format(kSize, "[%.3s]", bytes);
         }},
        {"StringWidthAndPrecision", true, [] { return Format(kSize, "[%8.2s]", "abcdef"); }},
        {"StarWidth", true, [] { return Format(kSize, "[%*s]", 6, "ab"); }},
        {"NegativeStarWidthIsLeft", true, [] { return Format(kSize, "[%*s]", -6, "ab"); }},
        {"StarPrecision", true, [] { return Format(kSize, "[%.*s]", 2, "abcdef"); }},
        {"NegativeStarPrecisionIsNone", true, [] { return Format(kSize, "[%.*s]", -1, "abcdef"); }},
        {"Int", true, [] { return Format(kSize, "%d %i %d", 0, -1, INT_MIN); }},
        {"IntWidths", true, [] { return Format(kSize, "[%5d][%-5d][%05d][%05d][%-05d]", 42, 42, 42, -42, -42); }},
        {"IntNarrowerThanValue", true, [] { return Format(kSize, "[%2d]", -123456); }},
        {"SignedChar", true, [] { return Format(kSize, "%hhd %hhd", 200, -129); }},
        {"Short", true, [] { return Format(kSize, "%hd %hd", 70000, -32769); }},
        {"Long", true, [] { return Format(kSize, "%ld %ld", LONG_MIN, LONG_MAX); }},
        {"LongLong", true, [] { return Format(kSize, "%lld %lld", LLONG_MIN, 123456789012345LL); }},
        {"SizeTypes", true, [] { return Format(kSize, "%zd %zu", static_cast<ssize_t>(-3), SIZE_MAX); }},
        {"IntMaxAndPtrDiff", true, [] {
             return Format(kSize, "%jd %ju %td %tu", INTMAX_MIN, UINTMAX_MAX, static_cast<ptrdiff_t>(-7),
                        static_cast<ptrdiff_t>(-7));
         }},
        {"Unsigned", true, [] { return Format(kSize, "%u %u %lu %llu", 0u, UINT_MAX, ULONG_MAX, ULLONG_MAX); }},
        {"UnsignedNarrow", true, [] { return Format(kSize, "%hhu %hu", 300u, 70000u); }},
        {"Hex", true, [] { return Format(kSize, "%x %X %08X %-8x| %llx", 0xdeadbeefu, 0xdeadbeefu, 0xbeefu, 0x1fu,
                                      0x123456789abcdefULL); }},
        {"HexZero", true, [] { return Format(kSize, "%x %X %o", 0u, 0u, 0u); }},
        {"Octal", true, [] { return Format(kSize, "%o %5o %lo", 8u, 511u, 01234567012345UL); }},
        {"Char", true, [] { return Format(kSize, "%c[%3c][%-3c]", 'a', 'b', 'c'); }},
        {"CharAboveAscii", true, [] { return Format(kSize, "%c", 0x1E9); }},
        {"Percent", true, [] { return Format(kSize, "100%% of %d%%", 7); }},
        {"InstallerLine", true, [] {
             return Format(kSize, "Installing product %s: step %lld of 1000000 finished with 0",
                        "{6C1F3A52-7D0B-4E8A-9F2D-3B5C8E1A4D70}", 123456LL);
         }},
    };
    for (const Case& c : cases)
        Check(c);
}

TEST(MessageFormat, OtherConversionsAreLeftToVsnprintf)
{
    // Here the text still has to equal the reference, as the fallback produces it. In the last row
    // "pi=" is already in the buffer when %5.1f is refused, so the fallback must start over and
    // not append.
    const Case cases[] = {
        {"PlusFlag", false, [] { return Format(kSize, "%+d", 5); }},
        {"BlankFlag", false, [] { return Format(kSize, "% d", 5); }},
        {"AlternateForm", false, [] { return Format(kSize, "%#x", 255u); }},
        {"IntegerPrecision", false, [] { return Format(kSize, "%.3d", 5); }},
        {"Double", false, [] { return Format(kSize, "%5.2f|%g|%e", 3.14159, 0.5, 1e10); }},
        {"LongDouble", false, [] { return Format(kSize, "%Lf", 2.5L); }},
        {"Pointer", false, [] { return Format(kSize, "%p", static_cast<void*>(nullptr)); }},
        {"NullString", false, [] { return Format(kSize, "[%s]", static_cast<const char*>(nullptr)); }},
        {"WideString", false, [] { return Format(kSize, "[%ls]", L"wide"); }},
        {"WideChar", false, [] { return Format(kSize, "[%lc]", static_cast<wint_t>(L'w')); }},
        {"NulCharEndsTheText", false, [] { return Format(kSize, "ab%ccd", 0); }},
        {"Positional", false, [] { return Format(kSize, "%2$s %1$s", "a", "b"); }},
        {"PercentWithWidth", false, [] { return Format(kSize, "[%5%]"); }},
        {"ZeroPaddedString", false, [] { return Format(kSize, "[%05s]", "ab"); }},
        {"ZeroPaddedChar", false, [] { return Format(kSize, "[%03c]", 'x'); }},
        {"CharPrecision", false, [] { return Format(kSize, "[%.1c]", 'x'); }},
        {"UnknownConversion", false, [] { return Format(kSize, "a%yb"); }},
        {"LoneTrailingPercent", false, [] { return Format(kSize, "50%"); }},
        {"LaterUnsupportedAfterSupported", false, [] { return Format(kSize, "%s=%5.1f", "pi", 3.14159); }},
    };
    for (const Case& c : cases)
        Check(c);
}

TEST(MessageFormat, TextIsCutLikeVsnprintf)
{
    const std::string longText(300, 'x');
    // A size of 8 holds 7 characters, so abcdefg just fits the direct path. NumberCut needs 11 and
    // is cut to abcde12 by vsnprintf; with size 1 just the empty text fits.
    const Case cases[] = {
        {"ExactFit", true, [] { return Format(8, "%s", "abcdefg"); }},
        {"OneTooMany", false, [] { return Format(8, "%s", "abcdefgh"); }},
        {"LiteralTooLong", false, [] { return Format(4, "abcdef"); }},
        {"PaddingTooLong", false, [] { return Format(8, "%20d", 1); }},
        {"NumberCut", false, [] { return Format(8, "%s%d", "abcde", 123456); }},
        {"LongArgument", false, [&] { return Format(kSize, "<%s>", longText.c_str()); }},
        {"SizeOne", false, [] { return Format(1, "%s", "a"); }},
        {"SizeOneEmpty", true, [] { return Format(1, ""); }},
    };
    for (const Case& c : cases)
        Check(c);
}

TEST(MessageFormat, NullFormatGivesEmptyText)
{
    // Starts non-empty, so a call that left the buffer alone would fail the test.
    char out[8] = "garbage";
    va_list none{};
    EXPECT_EQ(FormatMessageText(out, sizeof out, nullptr, none), 0u);
    EXPECT_STREQ(out, "");
}

// The same list formats twice to the same text: the caller's list is not
// consumed, as a record is formatted again for another channel's flags.
size_t FormatTwice(std::string& first, std::string& second, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char out[64];
    FormatMessageText(out, sizeof out, format, args);
    first = out;
    const size_t length = FormatMessageText(out, sizeof out, format, args);
    second = out;
    va_end(args);
    return length;
}

TEST(MessageFormat, ArgumentListIsNotConsumed)
{
    std::string first;
    std::string second;
    EXPECT_EQ(FormatTwice(first, second, "%s %d %s", "one", 2, "three"), 11u);
    EXPECT_EQ(first, "one 2 three");
    EXPECT_EQ(second, first);
    // Also when the direct path gives up part way and vsnprintf starts over.
    FormatTwice(first, second, "%s %d %.1f", "one", 2, 3.0);
    EXPECT_EQ(first, "one 2 3.0");
    EXPECT_EQ(second, first);
}

// Integer conversions drawn at random (flags, width, length, conversion,
// value), each compared with vsnprintf.
template <class T>
Outcome RunInteger(const std::string& format, T value)
{
    // T decides how the value travels through the variable arguments, so it has to match the
    // length modifier in `format`.
    return Format(kSize, format.c_str(), value);
}

// Casts `bits` to the type that belongs to the modifier and the conversion, since reading an
// argument as an unrelated type is undefined. For hh and h the full int is passed, so values
// beyond the narrow type occur and the formatters must cut them down.
Outcome RunSpec(const std::string& format, const std::string& length, char conversion, uint64_t bits)
{
    const bool isSigned = conversion == 'd' || conversion == 'i';
    if (length == "l")
        return isSigned ? RunInteger(format, static_cast<long>(bits)) : RunInteger(format, static_cast<unsigned long>(bits));
    if (length == "ll")
        return isSigned ? RunInteger(format, static_cast<long long>(bits))
                        : RunInteger(format, static_cast<unsigned long long>(bits));
    if (length == "z")
        return isSigned ? RunInteger(format, static_cast<ssize_t>(bits)) : RunInteger(format, static_cast<size_t>(bits));
    if (length == "j")
        return isSigned ? RunInteger(format, static_cast<intmax_t>(bits)) : RunInteger(format, static_cast<uintmax_t>(bits));
    if (length == "t")
        return RunInteger(format, static_cast<ptrdiff_t>(bits));
    // int, and the narrower lengths whose arguments arrive as int
    return isSigned ? RunInteger(format, static_cast<int>(bits)) : RunInteger(format, static_cast<unsigned int>(bits));
}

TEST(MessageFormat, RandomIntegerConversionsMatchVsnprintf)
{
    static const char* const kFlags[] = {"", "-", "0", "-0", "0-", "00"};
    static const char* const kLengths[] = {"", "hh", "h", "l", "ll", "z", "j", "t"};
    static const char kConversions[] = {'d', 'i', 'u', 'x', 'X', 'o'};
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 random(20261213);
    for (int i = 0; i < 3000; ++i) {
        std::string format = "<";
        format += '%';
        format += kFlags[random() % 6];
        // Values 12 to 15 leave the width out, about a quarter of the draws. A drawn 0 appends
        // "0", which is parsed as the zero flag and not as a width.
        const uint64_t width = random() % 16;
        if (width < 12)
            format += std::to_string(width);
        const std::string length = kLengths[random() % 8];
        format += length;
        const char conversion = kConversions[random() % 6];
        format += conversion;
        format += '>';
        // Small, boundary and full-range values alike.
        uint64_t bits = random();
        switch (random() % 4) {
        case 0: bits %= 1000; break;
        // ~n is -(n + 1) as a signed number, so 5 becomes -6; the range reaches down to -1000.
        case 1: bits = (bits % 2) != 0 ? ~(bits % 1000) : bits % 1000; break;  // small negatives
        // A single set bit: bit 63 is the smallest 64-bit number, bit 31 the smallest int, and a
        // bit above 31 leaves 0 once cast to int.
        case 2: bits = uint64_t{1} << (bits % 64); break;
        default: break;
        }
        SCOPED_TRACE(format + " " + std::to_string(bits));
        const Outcome outcome = RunSpec(format, length, conversion, bits);
        // The formats use no precision and no flags but '-' and '0', so the direct path must take
        // all of them. ASSERT ends the test at the first mismatch instead of reporting up to 3000.
        ASSERT_TRUE(outcome.direct);
        ASSERT_EQ(outcome.text, outcome.reference);
        ASSERT_EQ(outcome.directText, outcome.reference);
    }
}

}  // namespace
