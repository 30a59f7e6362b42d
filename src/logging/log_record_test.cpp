/*
 * Checks byte for byte what a LogRecord turns into for different flags, prefixes, time zones and
 * kinds of input. A test fills a record through one of the Init methods, usually sets a fixed
 * time, and then builds lines through Line() or bodies through FormatBody. Many tests ask the same
 * record for several shapes in a row, because one record can go to several channels and what it
 * prepared for one must not spoil the next. The fixture fixes the process's time zone, on which
 * every local time stamp here depends. Formatted records are only used inside the callback of
 * WithFormatted.
 */
#include "logging/log_record.h"

#include <gtest/gtest.h>
#include "zone_test_support.h"
#include "testsupport/environment.h"

#include <windows.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/location.h"
#include "logging/name_tables.h"

namespace {

using namespace Logging;

using Logging::Testing::kInstallerFlags;
constexpr uint32_t kDefaultFlags = 0x1000F4;    // the above with thread id and signature

// Runs each test in a fixed zone and restores the process's zone after it.
class RecordTest : public ::testing::Test {
protected:
    // Another zone for the rest of the test.
    static void SetZone(const char* zone) { Logging::Testing::ScopedZone::Set(zone); }
    // 2026-03-01 14:05:09.007 in the zone in force.
    static Common::DateTime ExampleTime()
    {
        // The time is local, so the same fields mean another instant after SetZone. A test that
        // changes the zone has to do so before it calls this.
        Common::DateTime time(Common::DateTime::Local, 0, 0);
        // The part below a second is given in nanoseconds: 7000000 is 7 ms and shows up as ":007".
        time.Set(2026, 3, 1, 14, 5, 9, 7000000, -1);
        return time;
    }
    // Every expectation that goes through here also checks that the returned length equals the
    // size of the buffer, so a counted terminating zero or a stale tail would fail the test even
    // if the visible text were right.
    static std::string Line(LogRecord& record, uint32_t flags, MessagePrefix prefix = {})
    {
        std::vector<char> out;
        const uint32_t length = record.FormatLine(flags, prefix, out);
        EXPECT_EQ(length, out.size());
        return std::string(out.begin(), out.end());
    }
    // Gives the id of the calling thread, so it matches a record only if that record was filled on
    // the same thread, as all records here are.
    static std::string ThreadId() { return std::to_string(::GetCurrentThreadId()); }

private:
    // In a TZ string the number is what must be added to local time to reach UTC, so "CET-1" lies
    // one hour east and reads "+01:00". It names no summer time, so the offset holds all year.
    Logging::Testing::ScopedZone zone_{"CET-1"};
};

// A formatted record refers to its caller's arguments, so it is used while
// they are alive: `body` runs with the record inside this call.
void WithFormatted(const std::function<void(LogRecord&)>& body, const char* channel, int32_t level,
                   const SourceLocation* location, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogRecord record;
    record.InitFormatted(channel, level, location, format, args);
    body(record);
    va_end(args);
}

// Sends the same text through both ways of filling a record, ready text and format string, and
// expects identical bytes. A difference between the two paths shows up here first.
TEST_F(RecordTest, InstallerChannelLineIsIsoTimeZoneAndCrLf)
{
    // The length 5 given below leaves out the array's terminating zero, which would otherwise end
    // up in the line.
    const char hello[] = "hello";
    LogRecord ready;
    ready.InitReadyText("file", LOG_LEVEL_INFORMATION, hello, 5);
    ready.SetTime(ExampleTime());
    EXPECT_EQ(Line(ready, kInstallerFlags), "2026-03-01T14:05:09:007+01:00 hello\r\n");

    WithFormatted(
        [](LogRecord& formatted) {
            formatted.SetTime(ExampleTime());
            EXPECT_EQ(Line(formatted, kInstallerFlags), "2026-03-01T14:05:09:007+01:00 hello\r\n");
        },
        "file", LOG_LEVEL_INFORMATION, nullptr, "%s", "hello");
}

// The thread id and the signature follow the time stamp in this order, each with its own trailing
// blank. A formatted record has no facility or code, so the signature is the level's letter and
// eight zeros.
TEST_F(RecordTest, DefaultFlagsAddThreadIdAndSignature)
{
    WithFormatted(
        [](LogRecord& record) {
            record.SetTime(ExampleTime());
            EXPECT_EQ(Line(record, kDefaultFlags),
                      "2026-03-01T14:05:09:007+01:00 " + ThreadId() + " I00000000: hello 4660\r\n");
        },
        nullptr, LOG_LEVEL_INFORMATION, nullptr, "hello %u", 4660u);
}

// Without the zone flag the date and time are separated by a blank instead of 'T' and no offset
// follows. Each fragment brings its own trailing blank, so a line without fragments starts
// directly with the text.
TEST_F(RecordTest, PlainTimeStampForms)
{
    struct Case {
        const char* name;
        uint32_t flags;
        const char* expected;
    };
    // The line end is "\n" by default, "\r\n" with 0x4 and absent with 0x100. The flags 0x104 set
    // both bits, and the line must then have no end at all.
    const Case cases[] = {
        {"TimestampOnly", 0x10, "2026-03-01 14:05:09:007 hello\n"},
        {"NoLineEnd", 0x10 | 0x100, "2026-03-01 14:05:09:007 hello"},
        {"CrLf", 0x10 | 0x4, "2026-03-01 14:05:09:007 hello\r\n"},
        {"NoLineEndWinsOverCrLf", 0x10 | 0x104, "2026-03-01 14:05:09:007 hello"},
        {"NoFragments", 0, "hello\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WithFormatted(
            [&](LogRecord& record) {
                record.SetTime(ExampleTime());
                EXPECT_EQ(Line(record, c.flags), c.expected);
            },
            "file", LOG_LEVEL_INFORMATION, nullptr, "hello");
    }
}

TEST_F(RecordTest, ZoneDesignators)
{
    struct Case {
        const char* name;
        const char* zone;
        const char* designator;
    };
    // The sign in the TZ string is the reverse of the one shown: "EST5" gives "-05:00" and
    // "IST-5:30" gives "+05:30".
    const Case cases[] = {
        {"CentralEurope", "CET-1", "+01:00 "},
        {"UsEastern", "EST5", "-05:00 "},
        {"India", "IST-5:30", "+05:30 "},
        {"Newfoundland", "NST3:30", "-03:30 "},
        {"Utc", "UTC0", "+00:00 "},
        {"Chatham", "CHA-13:45", "+13:45 "},
        // Less than an hour west of UTC still reads as west.
        {"HalfHourWest", "WOT0:30", "-00:30 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before ExampleTime(), which is read in the zone in force. All cases show the
        // same wall-clock second, so a stamp prepared for one zone and wrongly reused in the next
        // would show the wrong offset.
        SetZone(c.zone);
        LogRecord record;
        record.InitReadyText("file", LOG_LEVEL_INFORMATION, "x", 1);
        record.SetTime(ExampleTime());
        EXPECT_EQ(Line(record, OF_TIMESTAMP | OF_TZD | OF_NOLF), std::string("2026-03-01T14:05:09:007") + c.designator + "x");
    }
}

// Needs no fixture, since the input is already the difference from UTC in seconds, positive to the
// east, and the process's zone plays no part.
TEST(ZoneDesignatorText, FromDifference)
{
    struct Case {
        int64_t seconds;
        const char* expected;
    };
    // 19800 s are 5 h and 1800 s, hence "+05:30". For -1800 the hour is 0 and carries no sign, so
    // the minus has to come from the whole difference. -2670 s are 44 min 30 s west, and the odd
    // seconds are dropped rather than rounded: "-00:44".
    const Case cases[] = {
        {3600, "+01:00 "}, {-18000, "-05:00 "}, {19800, "+05:30 "}, {0, "+00:00 "},
        {-12600, "-03:30 "}, {-1800, "-00:30 "}, {50400, "+14:00 "}, {-2670, "-00:44 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(Detail::FormatZoneDesignator(c.seconds), c.expected);
    }
}

TEST_F(RecordTest, ClockTimeIsTakenOnceAndShownAsLocalTime)
{
    // The precise system clock, as the record reads it: std::time may come
    // from a coarse clock that lags behind it by a few milliseconds.
    const auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
    // Together with `after` this brackets the moment at which the record reads its clock. Both are
    // cut to whole seconds, as is the value read back from the stamp, so the comparison also holds
    // when all three fall into one second.
    const std::time_t before = now();
    LogRecord record;
    record.InitReadyText("file", LOG_LEVEL_INFORMATION, "", 0);
    // The record's text is empty and no line end is asked for, so the line is the time stamp
    // alone.
    const std::string first = Line(record, OF_TIMESTAMP | OF_NOLF);
    const std::time_t after = now();

    // Read the stamp back independently and check it against the clock.
    std::tm fields{};
    int millisecond = -1;
    // An ASSERT, because the checks below make no sense if not all seven numbers could be read.
    ASSERT_EQ(std::sscanf(first.c_str(), "%4d-%2d-%2d %2d:%2d:%2d:%3d ", &fields.tm_year, &fields.tm_mon,
                          &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &millisecond),
              7)
        << first;
    // Ten characters of date, a blank, eight of time, a colon, three of milliseconds and the
    // closing blank make 24.
    EXPECT_EQ(first.size(), 24u);
    EXPECT_EQ(first.back(), ' ');
    // The stamp was read straight into the tm fields, but tm counts years from 1900 and months
    // from 0, so 2026-03 has to become 126 and 2 before mktime sees it.
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    // A negative value leaves it to mktime to find out whether summer time applies. mktime works
    // in the zone set by the fixture, the same one the stamp was written in.
    fields.tm_isdst = -1;
    const std::time_t stamped = std::mktime(&fields);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
    EXPECT_GE(millisecond, 0);
    EXPECT_LE(millisecond, 999);

    // Every later use shows the same time, also in the ISO form.
    EXPECT_EQ(Line(record, OF_TIMESTAMP | OF_NOLF), first);
    // The first 23 characters are the stamp without its closing blank. Index 10 is the blank
    // behind the ten characters of the date, which becomes 'T' in the ISO form.
    std::string iso = first.substr(0, 23) + "+01:00 ";
    iso[10] = 'T';
    EXPECT_EQ(Line(record, OF_TIMESTAMP | OF_TZD | OF_NOLF), iso);
}

TEST_F(RecordTest, IdentificationFragmentsInOrder)
{
    // The expected line has no blank between the process name and the parenthesis, as in
    // "name(1234) 5678 m". The blank belongs to the end of the process id's text.
    const std::string pname = StripExtension(GetExecutableName());
    const std::string pid = "(" + std::to_string(::GetCurrentProcessId()) + ") ";
    LogRecord record;
    record.InitReadyText("file", LOG_LEVEL_INFORMATION, "m", 1);
    record.SetTime(ExampleTime());
    EXPECT_EQ(Line(record, OF_TIMESTAMP | OF_PNAME | OF_PID | OF_TID | OF_NOLF),
              "2026-03-01 14:05:09:007 " + pname + pid + ThreadId() + " m");
    // A fragment looks the same when it stands alone, and the texts returned by the getters
    // include the trailing blank too.
    EXPECT_EQ(Line(record, OF_PID | OF_NOLF), pid + "m");
    EXPECT_STREQ(record.GetProcessIdText(), pid.c_str());
    EXPECT_EQ(record.GetThreadIdText(), ThreadId() + " ");
}

// The signature is a letter for the level followed by the facility and the code, each as four
// upper-case hex digits. The records are filled with InitWideText, which takes a facility and a
// code.
TEST_F(RecordTest, SignatureLetters)
{
    struct Case {
        const char* name;
        int32_t level;
        uint16_t facility;
        uint16_t code;
        const char* expected;
    };
    // Facility 0x49 is padded to "0049" and stands before the code. The levels 0, 6 and 7 have no
    // letter, and a blank keeps the column, so the digits stay at the same place.
    const Case cases[] = {
        {"DebugWithFacility", 1, 0x49, 0, "D00490000: t\n"},
        {"Warning", 3, 0, 0x12, "W00000012: t\n"},
        {"Error", 4, 0xFFFF, 0xFFFF, "EFFFFFFFF: t\n"},
        {"Critical", 5, 1, 2, "C00010002: t\n"},
        {"Blocked", 6, 0, 0, " 00000000: t\n"},
        {"Zero", 0, 0, 0, " 00000000: t\n"},
        {"Seven", 7, 0, 0, " 00000000: t\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecord record;
        record.InitWideText("file", c.level, c.facility, c.code, L"t");
        EXPECT_EQ(Line(record, OF_SIGNATURE), c.expected);
    }
}

TEST_F(RecordTest, SourceLocationOnFormattedRecordsOnly)
{
    const SourceLocation location{"src/app/main.cpp", "VexaInstaller::Run", 42};
    struct Case {
        const char* name;
        uint32_t flags;
        const char* expected;
    };
    // The location goes behind the text and before the line end, and "()" is added to the
    // function's name. Each of the two flags works without the other.
    const Case cases[] = {
        {"LineAndFunction", OF_DUMPLINE | OF_DUMPFUNCTION, "go file: src/app/main.cpp line: 42 VexaInstaller::Run()\n"},
        {"LineOnly", OF_DUMPLINE, "go file: src/app/main.cpp line: 42\n"},
        {"FunctionOnly", OF_DUMPFUNCTION, "go VexaInstaller::Run()\n"},
        {"Neither", 0, "go\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WithFormatted([&](LogRecord& record) { EXPECT_EQ(Line(record, c.flags), c.expected); }, "file",
                      LOG_LEVEL_INFORMATION, &location, "%s", "go");
    }
    // Ready text has no location, so the same flags must add nothing, not even a blank. The record
    // below, formatted with a null location, behaves alike.
    LogRecord ready;
    ready.InitReadyText("file", LOG_LEVEL_INFORMATION, "go", 2);
    EXPECT_EQ(Line(ready, OF_DUMPLINE | OF_DUMPFUNCTION), "go\n");
    WithFormatted([](LogRecord& unlocated) { EXPECT_EQ(Line(unlocated, OF_DUMPLINE | OF_DUMPFUNCTION), "go\n"); },
                  "file", LOG_LEVEL_INFORMATION, nullptr, "go");
}

TEST_F(RecordTest, ReadyTextUsesItsLengthWithPrefixAndCrLf)
{
    const char text[] = "abcdef";  // only the first three bytes belong to the record
    LogRecord record;
    record.InitReadyText("file", LOG_LEVEL_INFORMATION, text, 3);
    uint32_t length = 0;
    // The result has to be read with `length`. FormatBody covers the prefix, the text and the line
    // end, while the time stamp, ids and signature are added only by FormatLine.
    const char* body = record.FormatBody(OF_NATIVE_EOL, MessagePrefix{"P ", true}, length);
    EXPECT_EQ(std::string(body, length), "P abc\r\n");
    // The signature goes before the prefix.
    EXPECT_EQ(Line(record, OF_SIGNATURE | OF_NATIVE_EOL, MessagePrefix{"P ", true}), "I00000000: P abc\r\n");
}

// The second member of MessagePrefix tells whether the prefix is constant. If it is false,
// "{target}" is replaced by the record's full channel name including the sub-channel, and a null
// channel reads "0".
TEST_F(RecordTest, PrefixTemplatesExpandPerRecord)
{
    LogRecord record;
    record.InitReadyText("file#setup", LOG_LEVEL_INFORMATION, "hello", 5);
    EXPECT_EQ(Line(record, 0, MessagePrefix{"[{target}] ", false}), "[file#setup] hello\n");
    // A constant prefix is taken as it is.
    EXPECT_EQ(Line(record, 0, MessagePrefix{"[{target}] ", true}), "[{target}] hello\n");
    LogRecord defaultChannel;
    defaultChannel.InitReadyText(nullptr, LOG_LEVEL_INFORMATION, "hello", 5);
    EXPECT_EQ(Line(defaultChannel, 0, MessagePrefix{"{target}:", false}), "0:hello\n");
}

// A body depends on both the flags and the prefix. If only one of them decided about reuse, a
// linked channel would receive the prefix or the line end of another.
TEST_F(RecordTest, EachPrefixAndLineEndGetsItsOwnBody)
{
    LogRecord record;
    record.InitWideText("a", LOG_LEVEL_INFORMATION, 0, 0, L"msg");
    uint32_t length = 0;
    const char* first = record.FormatBody(OF_NATIVE_EOL, MessagePrefix{"A: ", true}, length);
    EXPECT_EQ(std::string(first, length), "A: msg\r\n");
    // Same flags and prefix: the body is reused, not rebuilt.
    const char* again = record.FormatBody(OF_NATIVE_EOL, MessagePrefix{"A: ", true}, length);
    // Compares the pointers, not the characters: the second call has to hand out the very same
    // body.
    EXPECT_EQ(again, first);
    // A linked channel with another prefix, or another line end, gets its own.
    const char* other = record.FormatBody(OF_NATIVE_EOL, MessagePrefix{"B: ", true}, length);
    EXPECT_EQ(std::string(other, length), "B: msg\r\n");
    other = record.FormatBody(0, MessagePrefix{"B: ", true}, length);
    EXPECT_EQ(std::string(other, length), "B: msg\n");
    other = record.FormatBody(0, MessagePrefix{}, length);
    EXPECT_EQ(std::string(other, length), "msg\n");
}

TEST_F(RecordTest, ColourEscapesAreStrippedUnlessKept)
{
    struct Case {
        const char* name;
        const char* text;
        uint32_t flags;
        const char* expected;
    };
    // Only a complete sequence that ends in 'm' is removed. "\033[5x" ends in another letter and
    // stays, as does an escape without '['. A sequence broken off by the end of the text goes, so
    // that it cannot swallow what follows. In "x\033[1\033[0mmy" the removal of "\033[0m" leaves
    // "x\033[1my", which holds a new complete escape that must go as well, leaving "xy".
    const Case cases[] = {
        {"MiddleAndEnd", "one \033[1;31mtwo\033[0m", 0, "one two\n"},
        {"KeptForConsole", "one \033[1;31mtwo\033[0m", 0x1, "one \033[1;31mtwo\033[0m\n"},
        {"Unparsable", "a\033[5xb", 0, "a\033[5xb\n"},
        {"CutOffAtEnd", "a\033[1;", 0, "a\n"},
        {"RemovalCompletesEarlierEscape", "x\033[1\033[0mmy", 0, "xy\n"},
        {"LoneEscape", "a\033b", 0, "a\033b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WithFormatted([&](LogRecord& record) { EXPECT_EQ(Line(record, c.flags), c.expected); }, "c",
                      LOG_LEVEL_INFORMATION, nullptr, "%s", c.text);
    }
    // The same record on a console and then in a file.
    WithFormatted(
        [](LogRecord& shared) {
            // Asks for the coloured form again after the stripped one: stripping must not alter
            // the text from which later bodies are made.
            EXPECT_EQ(Line(shared, 0x1), "\033[32mok\033[0m\n");
            EXPECT_EQ(Line(shared, 0), "ok\n");
            EXPECT_EQ(Line(shared, 0x1), "\033[32mok\033[0m\n");
        },
        "c", LOG_LEVEL_INFORMATION, nullptr, "\033[32m%s\033[0m", "ok");
}

TEST_F(RecordTest, OverlongMessageIsCutButKeepsPrefixAndLineEnd)
{
    const std::string longText(20000, 'x');
    WithFormatted(
        [](LogRecord& record) {
            // Of the 20000 characters 16383 remain, one less than 16384. The limit applies to the
            // formatted text alone, so the prefix and the line end are added in full below.
            EXPECT_EQ(record.GetText(0).size(), 16383u);
            const std::string line = Line(record, OF_SIGNATURE | OF_NATIVE_EOL, MessagePrefix{"PRE ", true});
            // Compares inside EXPECT_TRUE and prints only the size, as EXPECT_EQ would dump both
            // long strings on a failure.
            EXPECT_TRUE(line == "I00000000: PRE " + std::string(16383, 'x') + "\r\n") << line.size();
        },
        "f", LOG_LEVEL_INFORMATION, nullptr, "%s", longText.c_str());

    // A long ready text is not cut: its body is built on the heap.
    LogRecord ready;
    ready.InitReadyText("f", LOG_LEVEL_INFORMATION, longText.data(), static_cast<uint32_t>(longText.size()));
    const std::string readyLine = Line(ready, OF_NATIVE_EOL, MessagePrefix{"P", true});
    EXPECT_TRUE(readyLine == "P" + longText + "\r\n") << readyLine.size();
}

// A null format counts as empty text, and the line end is still written, so the channel gets an
// empty line rather than nothing.
TEST_F(RecordTest, NullFormatGivesEmptyText)
{
    WithFormatted([](LogRecord& record) { EXPECT_EQ(Line(record, OF_NATIVE_EOL), "\r\n"); }, "f",
                  LOG_LEVEL_INFORMATION, nullptr, nullptr);
}

TEST_F(RecordTest, ErrorRecordCarriesTheErrorsText)
{
    static constexpr Common::ErrorLocation kWhere{0x1234500000ull, "src/app/setup.cpp", "Setup::Run", 77};
    Common::Error error(kWhere, 0x40007, L"The log file cannot be opened.");
    error.AddWindowsError(5);
    // The expected text comes from the same conversion instead of being spelled out, so the test
    // does not depend on how an error is laid out.
    const std::string full = Common::ErrorToUtf8(error);
    // The text needs more than one line. With a single one the whole dump and its first line would
    // be equal, and the check of OF_DUMPERROR would prove nothing.
    ASSERT_NE(full.find('\n'), std::string::npos);
    const std::string head = full.substr(0, full.find('\n'));
    ASSERT_NE(head.find("The log file cannot be opened."), std::string::npos);

    LogRecord record;
    record.InitError("file", LOG_LEVEL_ERROR_TRACE, &error);
    record.SetTime(ExampleTime());
    // The installer's channel dumps the whole error.
    EXPECT_EQ(Line(record, kInstallerFlags), "2026-03-01T14:05:09:007+01:00 " + full + "\r\n");
    // Without OF_DUMPERROR only its first line.
    EXPECT_EQ(Line(record, OF_NATIVE_EOL), head + "\r\n");
    EXPECT_EQ(Line(record, OF_DUMPERROR | OF_NATIVE_EOL), full + "\r\n");

    LogRecord none;
    // A null error is accepted and gives empty text, from which only the line end remains.
    none.InitError("file", LOG_LEVEL_ERROR_TRACE, nullptr);
    EXPECT_EQ(Line(none, OF_NATIVE_EOL), "\r\n");
}

TEST_F(RecordTest, WideTextIsUtf8)
{
    LogRecord record;
    record.InitWideText("file", LOG_LEVEL_INFORMATION, 0, 0, L"Gr\u00FC\u00DFe \u20AC");
    // U+00FC becomes C3 BC, U+00DF becomes C3 9F and U+20AC becomes E2 82 AC. The literal is split
    // behind \x9F because the following 'e' is a hex digit and would be read as part of the
    // escape.
    EXPECT_EQ(Line(record, 0), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\n");
}

TEST_F(RecordTest, ChannelAndSubChannel)
{
    struct Case {
        const char* name;
        const char* channel;
        const char* base;
        const char* sub;
    };
    // The name is split at the first '#', so "a#x#y" gives the sub-channel "x#y". Either side may
    // be empty, while GetChannel still returns the whole name.
    const Case cases[] = {
        {"Sub", "a#x", "a", "x"},
        {"TwoHashes", "a#x#y", "a", "x#y"},
        {"Plain", "file", "file", ""},
        {"EmptySub", "a#", "a", ""},
        {"EmptyBase", "#x", "", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecord record;
        record.InitReadyText(c.channel, 2, "", 0);
        EXPECT_STREQ(record.GetChannelName(), c.base);
        EXPECT_EQ(record.GetSubChannel(), c.sub);
        EXPECT_STREQ(record.GetChannel(), c.channel);
    }
    LogRecord null;
    null.InitReadyText(nullptr, 2, "", 0);
    // A null channel stays null instead of becoming an empty name, so callers of GetChannelName
    // have to expect null.
    EXPECT_EQ(null.GetChannelName(), nullptr);
    EXPECT_EQ(null.GetSubChannel(), "");
    LogRecord marker;
    marker.InitReadyText(kNoChannel, 2, "", 0);
    // Compares addresses: the marker must come back as the very same pointer, because a copy with
    // equal characters would not be recognised by such a comparison.
    EXPECT_EQ(marker.GetChannelName(), kNoChannel);
    EXPECT_EQ(marker.GetSubChannel(), "");
}

TEST_F(RecordTest, RecordsWithinOneSecondKeepTheirOwnMilliseconds)
{
    struct Case {
        const char* name;
        int32_t second;
        int32_t millisecond;
        const char* plain;
        const char* iso;
    };
    // In this order: the later records reuse what the earlier ones of the
    // same second prepared.
    const Case cases[] = {
        {"First", 9, 7, "2026-03-01 14:05:09:007 x", "2026-03-01T14:05:09:007+01:00 x"},
        {"SameSecondZero", 9, 0, "2026-03-01 14:05:09:000 x", "2026-03-01T14:05:09:000+01:00 x"},
        {"SameSecondLast", 9, 999, "2026-03-01 14:05:09:999 x", "2026-03-01T14:05:09:999+01:00 x"},
        {"NextSecond", 10, 0, "2026-03-01 14:05:10:000 x", "2026-03-01T14:05:10:000+01:00 x"},
        {"BackAgain", 9, 250, "2026-03-01 14:05:09:250 x", "2026-03-01T14:05:09:250+01:00 x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Common::DateTime time(Common::DateTime::Local, 0, 0);
        // Only the second and the milliseconds vary. 999 ms become 999000000 ns, still within the
        // same second.
        time.Set(2026, 3, 1, 14, 5, c.second, int64_t{c.millisecond} * 1000000, -1);
        // ISO first, then plain, from the same record.
        LogRecord iso;
        iso.InitReadyText("file", LOG_LEVEL_INFORMATION, "x", 1);
        iso.SetTime(time);
        // Each record is asked for both forms, and the second record in the opposite order, since
        // the forms differ in the separator at index 10 as well as in the offset. A form derived
        // from the other must change both.
        EXPECT_EQ(Line(iso, OF_TIMESTAMP | OF_TZD | OF_NOLF), c.iso);
        EXPECT_EQ(Line(iso, OF_TIMESTAMP | OF_NOLF), c.plain);
        // Plain first, then ISO.
        LogRecord plain;
        plain.InitReadyText("file", LOG_LEVEL_INFORMATION, "x", 1);
        plain.SetTime(time);
        EXPECT_EQ(Line(plain, OF_TIMESTAMP | OF_NOLF), c.plain);
        EXPECT_EQ(Line(plain, OF_TIMESTAMP | OF_TZD | OF_NOLF), c.iso);
        // The fragment alone ends with its blank.
        const std::string isoLine = c.iso;
        // Dropping the last character, the text "x", leaves the stamp with its closing blank.
        EXPECT_EQ(plain.GetTimestamp(OF_TZD), isoLine.substr(0, isoLine.size() - 1));
    }
}

TEST_F(RecordTest, OneFormattedRecordThroughChannelsOfDifferentShapes)
{
    const std::string longPrefix(300, 'p');  // longer than the room kept in front of the text
    WithFormatted(
        [&](LogRecord& record) {
            record.SetTime(ExampleTime());
            // The two bytes C3 A9 are one UTF-8 character passed through "%s". They must arrive
            // unchanged in every shape below.
            const std::string installer = "2026-03-01T14:05:09:007+01:00 hello 5 \xC3\xA9\r\n";
            EXPECT_EQ(Line(record, kInstallerFlags), installer);
            EXPECT_EQ(Line(record, kDefaultFlags),
                      "2026-03-01T14:05:09:007+01:00 " + ThreadId() + " I00000000: hello 5 \xC3\xA9\r\n");
            EXPECT_EQ(Line(record, 0, MessagePrefix{longPrefix.c_str(), true}), longPrefix + "hello 5 \xC3\xA9\n");
            EXPECT_EQ(Line(record, OF_SIGNATURE | OF_TIMESTAMP, MessagePrefix{"P ", true}),
                      "2026-03-01 14:05:09:007 I00000000: P hello 5 \xC3\xA9\n");
            EXPECT_EQ(Line(record, OF_SIGNATURE | OF_TIMESTAMP, MessagePrefix{longPrefix.c_str(), true}),
                      "2026-03-01 14:05:09:007 I00000000: " + longPrefix + "hello 5 \xC3\xA9\n");
            // Prefixes of both lengths have been put in front of the text by now. The text itself
            // must not have been overwritten or shifted by that.
            EXPECT_EQ(record.GetText(0), "hello 5 \xC3\xA9");
            // Back to the first shape: the same bytes as before.
            EXPECT_EQ(Line(record, kInstallerFlags), installer);
            uint32_t length = 0;
            const char* body = record.FormatBody(kInstallerFlags, MessagePrefix{}, length);
            EXPECT_EQ(std::string(body, length), "hello 5 \xC3\xA9\r\n");
            // The body ends with a zero that `length` does not count, so it can also be used as a
            // C string.
            EXPECT_EQ(body[length], '\0');
        },
        "file", LOG_LEVEL_INFORMATION, nullptr, "hello %d %s", 5, "\xC3\xA9");
}

TEST_F(RecordTest, ReusedRecordStartsFresh)
{
    WithFormatted(
        [](LogRecord& record) {
            record.SetTime(ExampleTime());
            EXPECT_EQ(Line(record, OF_TIMESTAMP | OF_SIGNATURE), "2026-03-01 14:05:09:007 W00000000: first 1\n");
            EXPECT_STREQ(record.GetChannelName(), "a");
            // Sets a state that belongs to the first message only. The Init call below has to
            // clear it, just like the channel, the level, the text and the time.
            record.MarkRedirected();
            record.InitReadyText("c", LOG_LEVEL_INFORMATION, "second", 6);
            EXPECT_FALSE(record.IsRedirected());
            EXPECT_STREQ(record.GetChannelName(), "c");
            // The new record takes its own time, not the one set before.
            const std::string line = Line(record, OF_TIMESTAMP | OF_SIGNATURE);
            // rfind with position 0 looks for a match at the very start only, so this says that
            // the line does not begin with the old stamp.
            EXPECT_NE(line.rfind("2026-03-01 14:05:09:007", 0), 0u);
            // The stamp takes 24 characters. Behind it the letter has changed from W to I, which
            // shows that the signature was not kept from the first message either.
            EXPECT_EQ(line.substr(24), "I00000000: second\n");
        },
        "a#b", LOG_LEVEL_WARNING, nullptr, "first %d", 1);
}

}  // namespace
