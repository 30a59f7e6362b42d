/*
 * Checks the name tables and small text parsers of the logging library against literal expected
 * results, often through arrays of cases walked in a loop. Where a parser returns a bool and fills
 * an argument, that argument starts with a marker value, so a refused text must be seen to leave
 * it alone. Name expansion is compared with values taken live from the process and the clock. The
 * console tests, built where _WIN32 is undefined, swap a standard descriptor for a pseudo-terminal
 * or a file before the ConsoleColours object is made, then look at the attributes or the bytes
 * written.
 */
#include "logging/name_tables.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using namespace Logging;

TEST(ReturnCodeNames, NamedAndNumbered)
{
    struct Case {
        const char* name;
        int32_t code;
        const char* expected;
    };
    // A code without a name comes back as its decimal text: 12 lies just past the named 11 and
    // gives "12", and -1 keeps its sign. Success is shown the same way, as "0".
    const Case cases[] = {
        {"Success", 0, "0"},
        {"Internal", 1, "LOGGING_RC_INTERNAL"},
        {"InvalidParam", 2, "LOGGING_RC_INVALID_PARAM"},
        {"EndlessLoop", 4, "LOGGING_RC_ENDLESS_LOOP"},
        {"AlreadyExists", 5, "LOGGING_RC_CHANNEL_IS_ALREADY_EXISTS"},
        {"DoesNotExist", 6, "LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
        {"ReadOnly", 11, "LOGGING_RC_READ_ONLY"},
        {"NotOffered", 12, "12"},
        {"Negative", -1, "-1"},
    };
    for (const Case& c : cases) {
        // Without the trace, a failure inside the loop would not say which row it came from.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetReturnCodeName(c.code), c.expected);
    }
}

TEST(LevelAndTypeNames, KnownAndUnknown)
{
    EXPECT_EQ(GetLevelName(1), "DEBUG_TRACE");
    EXPECT_EQ(GetLevelName(5), "CRITICAL_ERROR");
    EXPECT_EQ(GetLevelName(6), "BLOCKED");
    // 0 and 7 lie just below and just above named levels. They give an empty string, not a number
    // as unnamed return codes do.
    EXPECT_EQ(GetLevelName(0), "");
    EXPECT_EQ(GetLevelName(7), "");
    EXPECT_EQ(GetBackendTypeName(4), "file");
    EXPECT_EQ(GetBackendTypeName(10), "sharedfile");
    EXPECT_EQ(GetBackendTypeName(9), "filefolder");
    // The type numbers have gaps: 3 and 5 surround the named 4 and still give an empty string, so
    // a type number must not be taken as a dense index.
    EXPECT_EQ(GetBackendTypeName(3), "");
    EXPECT_EQ(GetBackendTypeName(5), "");
    EXPECT_EQ(GetBackendTypeName(-1), "");
}

TEST(OutputFlagNames, RendersInTableOrder)
{
    // 0x1000F4 is 0x100000 + 0x80 + 0x40 + 0x20 + 0x10 + 0x4, six bits for six names. OF_TZD is
    // the highest of them, 0x100000 in the parser cases below, yet it comes second, so the order
    // is not that of the bit values.
    EXPECT_EQ(GetOutputFlagNames(0x1000F4),
              "OF_TIMESTAMP | OF_TZD | OF_TID | OF_SIGNATURE | OF_DUMPERROR | OF_NATIVE_EOL");
    EXPECT_EQ(GetOutputFlagNames(0x100094), "OF_TIMESTAMP | OF_TZD | OF_DUMPERROR | OF_NATIVE_EOL");
    // A set bit that has no name gives the same text as no bits at all.
    EXPECT_EQ(GetOutputFlagNames(0x1), "<none>");
    EXPECT_EQ(GetOutputFlagNames(0), "<none>");
    EXPECT_EQ(GetOutputFlagNames(0x200008), "OF_DEBUG | OF_NOSTDERR");
}

TEST(ParseLevel, SpellingsOnly)
{
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        int32_t level;
    };
    // Case is ignored, but the whole text has to match: the digit 3 is refused although 3 is a
    // valid level, and a leading blank is not skipped as it is in ParseNumber.
    const Case cases[] = {
        {"WarnMixedCase", "Warn", true, 3},
        {"Debug", "DEBUG", true, 1},
        {"ErrorTrace", "error_trace", true, 4},
        {"Critical", "critical", true, 5},
        {"Blocked", "Blocked", true, 6},
        {"Digit", "3", false, 0},
        {"Empty", "", false, 0},
        {"Padded", " info", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects -7, so finding it afterwards proves that a refused text wrote nothing.
        int32_t level = -7;
        EXPECT_EQ(ParseLevel(c.text, level), c.ok);
        EXPECT_EQ(level, c.ok ? c.level : -7);
    }
}

TEST(ParseOutputFlag, SpellingsAndMaskedNumbers)
{
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        uint32_t added;
    };
    // Numbers and spellings go through one parser: 10h and decimal 16 both give bit 0x10. 0x8001
    // is accepted, but its 0x8000 bit is masked away, and bit 0x1 was set by the loop already. The
    // spelling for OF_NATIVE_EOL is eol, so native_eol is refused.
    const Case cases[] = {
        {"NumberMasked", "0x8001", true, 0},
        {"SuffixHex", "10h", true, 0x10},
        {"EolUpper", "EOL", true, 0x4},
        {"NativeEolNotASpelling", "native_eol", false, 0},
        {"Sign", "sign", true, 0x40},
        {"Tzd", "OF_TZD", true, 0x100000},
        {"NoStdErr", "nostderr", true, 0x200000},
        {"Decimal", "16", true, 0x10},
        {"Garbage", "stamp", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from 0x1 shows that a flag is added to the existing set: sign turns 0x1 into
        // 0x41, and a refused text leaves 0x1.
        uint32_t flags = 0x1;
        EXPECT_EQ(ParseOutputFlag(c.text, flags), c.ok);
        EXPECT_EQ(flags, 0x1 | c.added);
    }
}

TEST(ParseNumber, Forms)
{
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        int32_t value;
    };
    // Empty text counts as the number 0, not as an error. A trailing h marks hex just as the 0x
    // prefix does, so 1Fh is 1 * 16 + 15 = 31. Blanks are skipped in front but refused behind. Hex
    // may fill 32 bits, which makes 0xFFFFFFFF read as -1, while the 33 bits of 0x1FFFFFFFF are
    // refused.
    const Case cases[] = {
        {"Empty", "", true, 0},
        {"Decimal", "1234", true, 1234},
        {"Negative", "-5", true, -5},
        {"LeadingBlanks", "  42", true, 42},
        {"HexPrefix", "0x1F", true, 31},
        {"HexPrefixUpper", "0XfF", true, 255},
        {"HexSuffix", "1Fh", true, 31},
        {"HexSuffixUpper", "20H", true, 32},
        {"AllBits", "0xFFFFFFFF", true, -1},
        {"TrailingBlank", "12 ", false, 0},
        {"Letters", "abc", false, 0},
        {"TwoSuffixes", "1hh", false, 0},
        {"DecimalWithLetter", "12a", false, 0},
        {"TooWide", "0x1FFFFFFFF", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 77 differs from every expected value, including the 0 of empty text, so a write can be
        // told from no write.
        int32_t value = 77;
        EXPECT_EQ(ParseNumber(c.text, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 77);
    }
}

TEST(ParseBoolAndCompress, Words)
{
    EXPECT_TRUE(ParseBool("Yes"));
    EXPECT_TRUE(ParseBool("TRUE"));
    EXPECT_TRUE(ParseBool("1"));
    // An unknown word is not an error but false, so "on" reads the same as an empty text.
    EXPECT_FALSE(ParseBool("on"));
    EXPECT_FALSE(ParseBool("2"));
    EXPECT_FALSE(ParseBool(""));
    EXPECT_EQ(ParseCompressMode("OLD"), 2);
    EXPECT_EQ(ParseCompressMode("yes"), 1);
    EXPECT_EQ(ParseCompressMode("no"), 0);
}

TEST(ExpandNameTemplates, MaskDecidesWhatIsReplaced)
{
    const std::string pname = StripExtension(GetExecutableName());
    // With an empty name, a {pname} that expanded to nothing would pass the next check.
    ASSERT_FALSE(pname.empty());
    uint32_t unresolved = 0;
    // Mask 3 is 1 for {pid} plus 2 for {pname}. {date} has bit 4, which the mask lacks, so its
    // text stays and its bit is reported in unresolved.
    EXPECT_EQ(ExpandNameTemplates("a{pname}-{date}", 3, nullptr, unresolved), "a" + pname + "-{date}");
    EXPECT_EQ(unresolved, 4u);

    // Mask 15 enables the four templates, and {target} with a null target becomes 0. The 4 left in
    // unresolved by the previous call is gone afterwards, so the result is set afresh and not
    // added to.
    EXPECT_EQ(ExpandNameTemplates("[{target}]", 15, nullptr, unresolved), "[0]");
    EXPECT_EQ(unresolved, 0u);
    EXPECT_EQ(ExpandNameTemplates("[{target}]", 15, "file#x", unresolved), "[file#x]");

    EXPECT_EQ(ExpandNameTemplates("{pid}", 1, nullptr, unresolved), std::to_string(::GetCurrentProcessId()));
    // With nothing enabled both templates stay as text, and their bits 1 and 8 make the 9 expected
    // below.
    EXPECT_EQ(ExpandNameTemplates("{pid}{target}", 0, nullptr, unresolved), "{pid}{target}");
    EXPECT_EQ(unresolved, 9u);

    // Braces that begin no template, and templates inside them, are kept or
    // expanded once without rescanning.
    EXPECT_EQ(ExpandNameTemplates("{{pid}}{x}{", 1, nullptr, unresolved),
              "{" + std::to_string(::GetCurrentProcessId()) + "}{x}{");
    EXPECT_EQ(ExpandNameTemplates("{target}", 8, "{pid}", unresolved), "{pid}");
}

TEST(ExpandNameTemplates, DateIsLocalTimeNow)
{
    uint32_t unresolved = 0;
    // The precise system clock: std::time may lag it by a few milliseconds.
    const auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
    // The stamp is made between the two clock readings, so a range check holds even if a second
    // ticks over during the call.
    const std::time_t before = now();
    const std::string text = ExpandNameTemplates("log-{date}.txt", 4, nullptr, unresolved);
    const std::time_t after = now();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, std::regex(R"(log-(\d{4})-(\d\d)-(\d\d)-(\d\d)-(\d\d)-(\d\d)\.txt)")))
        << text;
    std::tm fields{};
    // std::tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
    fields.tm_year = std::stoi(match[1]) - 1900;
    fields.tm_mon = std::stoi(match[2]) - 1;
    fields.tm_mday = std::stoi(match[3]);
    fields.tm_hour = std::stoi(match[4]);
    fields.tm_min = std::stoi(match[5]);
    fields.tm_sec = std::stoi(match[6]);
    // A negative value lets mktime work out whether daylight saving time applies. The 0 from the
    // initialiser would claim standard time and shift the result while summer time is in force.
    fields.tm_isdst = -1;
    const std::time_t stamped = std::mktime(&fields);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
}

TEST(ExecutableNames, SplitAtLastBackslash)
{
    // The zeroed extra byte lies beyond the size passed to the call, so the text stays terminated
    // even if it fills MAX_PATH.
    char module[MAX_PATH + 1] = {};
    ASSERT_GT(::GetModuleFileNameA(nullptr, module, MAX_PATH), 0u);
    const std::string path = module;
    const size_t slash = path.rfind('\\');
    ASSERT_NE(slash, std::string::npos);
    EXPECT_EQ(GetExecutableDirectory(), path.substr(0, slash));
    EXPECT_EQ(GetExecutableName(), path.substr(slash + 1));
    // The directory comes without its trailing backslash, so joining the parts has to put one
    // back.
    EXPECT_EQ(GetExecutableDirectory() + "\\" + GetExecutableName(), path);
}

TEST(StripExtension, LastDot)
{
    EXPECT_EQ(StripExtension("setup.exe"), "setup");
    EXPECT_EQ(StripExtension("a.b.c"), "a.b");
    EXPECT_EQ(StripExtension("noext"), "noext");
    // The last dot is at position 0, so nothing is left in front of it.
    EXPECT_EQ(StripExtension(".hidden"), "");
}

TEST(FormatNameValue, TextAndNumber)
{
    EXPECT_EQ(FormatNameValue("name", "file", true), "name=file,");
    // This is 2^64 - 1, the largest uint64_t; handled as a signed number it would print as -1. The
    // last argument decides whether a comma follows.
    EXPECT_EQ(FormatNameValue("count", uint64_t{18446744073709551615ull}, false), "count=18446744073709551615");
}

TEST(ParseColourEscape, Sequences)
{
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        // -1 stands for a colour the escape did not name, while a missing attribute reads as 0.
        int32_t attribute, foreground, background;
        // Counted from the escape character: ESC [ 1 ; 3 1 m makes 7, so the X behind it is left
        // unread.
        size_t consumed;
    };
    // Text that ends right after the bracket or a semicolon is accepted with what was read so far,
    // but text that ends inside a number is refused.
    const Case cases[] = {
        {"RedBold", "\033[1;31mX", true, 1, 31, -1, 7},
        {"Reset", "\033[0m", true, 0, -1, -1, 4},
        {"Background", "\033[44;33m", true, 0, 33, 44, 8},
        {"CutAfterSeparator", "\033[1;", true, 1, -1, -1, 4},
        {"CutInsideNumber", "\033[1;3", false, 0, 0, 0, 0},
        {"EmptyAfterBracket", "\033[", true, 0, -1, -1, 2},
        {"UnknownNumber", "\033[5x", false, 0, 0, 0, 0},
        {"OutOfRange", "\033[38m", false, 0, 0, 0, 0},
        {"NoBracket", "\033m", false, 0, 0, 0, 0},
        {"LetterFirst", "\033[m", false, 0, 0, 0, 0},
        {"HugeNumber", "\033[99999999999999m", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* position = c.text;
        // No row expects 9, so an accepted escape must write all three results, defaults included.
        int32_t attribute = 9, foreground = 9, background = 9;
        EXPECT_EQ(ParseColourEscape(position, attribute, foreground, background), c.ok);
        if (c.ok) {
            EXPECT_EQ(attribute, c.attribute);
            EXPECT_EQ(foreground, c.foreground);
            EXPECT_EQ(background, c.background);
            EXPECT_EQ(static_cast<size_t>(position - c.text), c.consumed);
        } else {
            // A refused escape must leave the position where it was, so the caller can still treat
            // the text as ordinary characters.
            EXPECT_EQ(position, c.text);
        }
    }
}

#if !defined(_WIN32)

// Puts a pseudo-terminal on standard output for the test's duration, so the
// stream acts as a console.
class ConsoleOnStdout {
public:
    // When a step fails, saved_ stays -1 and standard output is left as it was; Ready then returns
    // false.
    ConsoleOnStdout()
    {
        // Buffered text belongs to the old target and has to leave before the descriptor changes.
        std::fflush(stdout);
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        // The slave side can be opened once grantpt and unlockpt have succeeded. O_NOCTTY keeps it
        // from becoming the controlling terminal of the test process.
        const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave < 0)
            return;
        // Keep the terminal from blocking: drain what the console writes.
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::close(slave);
    }
    ~ConsoleOnStdout()
    {
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
        // master_ may be open although saved_ was not set, when a later step of the constructor
        // failed, so the two are tested separately.
        if (master_ >= 0)
            ::close(master_);
    }
    bool Ready() const { return saved_ >= 0; }
    WORD Attributes() const
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info);
        return info.wAttributes;
    }

private:
    int master_ = -1;
    int saved_ = -1;
};

TEST(ConsoleColours, IntensifiedForegroundThenResetKeepsEarlierBackground)
{
    ConsoleOnStdout console;
    ASSERT_TRUE(console.Ready());
    ASSERT_TRUE(::SetConsoleTextAttribute(::GetStdHandle(STD_OUTPUT_HANDLE), 0x17));  // white on blue
    {
        ConsoleColours colours(false);
        ASSERT_FALSE(colours.IsInert());
        colours.Apply("\033[1;31m");  // intensified red on the current background
        // The low digit is the foreground: red 4 plus intensity 8 makes C. The high digit, blue 1,
        // is kept.
        EXPECT_EQ(console.Attributes(), 0x1C);
        colours.Apply("\033[42m");  // background green, foreground kept
        EXPECT_EQ(console.Attributes(), 0x2C);
        colours.Reset();
        EXPECT_EQ(console.Attributes(), 0x17);
        // The reset does not forget the colours reached before it.
        colours.Apply("\033[33m");
        // Background 2 is the green set before the reset. 33 is red 4 plus green 2, and without
        // attribute 1 the intensity bit 8 is gone.
        EXPECT_EQ(console.Attributes(), 0x26);
        // An attribute alone, and an escape that does not parse, change nothing.
        colours.Apply("\033[1m");
        colours.Apply("\033[5x");
        EXPECT_EQ(console.Attributes(), 0x26);
        // Null acts like Reset here and brings back the 0x17 that was set before the object was
        // made.
        colours.Apply(nullptr);
        EXPECT_EQ(console.Attributes(), 0x17);
    }
    ::SetConsoleTextAttribute(::GetStdHandle(STD_OUTPUT_HANDLE), 0x07);
}

TEST(ConsoleColours, InertWhenStreamIsNoConsole)
{
    // Standard error goes to a file for the test: redirected output.
    std::fflush(stderr);
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file), STDERR_FILENO);
    // Both start values are the opposite of what is expected, so the checks see what the object
    // itself reported.
    WORD attributes = 0xFFFF;
    bool inert = false;
    {
        ConsoleColours colours(true);
        inert = colours.IsInert();
        colours.Apply("\033[1;31m");
        attributes = colours.GetCurrentAttributes();
    }
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_TRUE(inert);
    EXPECT_EQ(attributes, 0);
    // Nothing reached the stream.
    EXPECT_EQ(::lseek(::fileno(file), 0, SEEK_END), 0);
    std::fclose(file);
}

#endif

}  // namespace
