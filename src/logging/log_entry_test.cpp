/*
 * Drives the C-style logging calls, the Common wrappers and the error tracer as a program would,
 * then compares the bytes that reach a log file. A test first tunes a file channel, writes through
 * one of the entry points, and reads the file back whole or just its last line. Lines with a time
 * stamp are hard to predict, so those tests retry the write until the clock readings around it
 * agree to the millisecond and build the expected stamp from that reading. Channels live in a
 * process-wide table, which is why the fixture empties it before and after each test.
 */
#include "logging/log.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zone_test_support.h"
#include "assertion_recorder_test.h"
#include "foundation/date_time.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "logging/manager.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/environment.h"

namespace {

using namespace Logging;

using Logging::Testing::kInstallerFlags;

// Each test gets its own machine, a fixed zone (+01:00) and an empty
// channel table; the installer's channel is a file channel in C:\logs.
class EntryTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        log_remove_channel(kNoChannel);
        // The directory has to be there before a test tunes a file channel into it.
        std::filesystem::create_directories(machine_.Path("drive_c/logs"));
    }
    void TearDown() override { log_remove_channel(kNoChannel); }

    // Creates a file channel writing logs\<name>.log of the system drive.
    int32_t TuneFileChannel(const char* channel, const char* name, uint32_t flags)
    {
        // The file goes by two names: DrivePath gives the one the channel is configured with, Path
        // in ReadLog the one the test opens.
        file_ = machine_.DrivePath(std::string("logs\\") + name + ".log");
        _log_file_channel_config config{};
        // The size tells log_tune_channel which structure it was given;
        // ChannelManagementEntryPoints shows that one byte less is refused.
        config.size = sizeof config;
        config.type = LOG_BACKEND_FILE;
        config.enabled = true;
        config.level = LOG_LEVEL_INFORMATION;
        config.flags = flags;
        config.msgprefix = nullptr;
        config.append = true;
        config.oneday = false;
        config.maxSize = 10u * 1024 * 1024;
        config.file = file_.c_str();
        return log_tune_channel(channel, &config);
    }
    // Binary mode keeps the CR LF pairs that the tests compare. A file that cannot be opened reads
    // as an empty string, so an empty result does not prove that the file exists.
    std::string ReadLog(const char* name) const
    {
        std::ifstream in(machine_.Path(std::string("drive_c/logs/") + name + ".log"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The text after the last-but-one CR LF: the last line with its CR LF.
    static std::string LastLine(const std::string& log)
    {
        if (log.size() < 2)
            return log;
        // The final CR LF starts at size - 2, so searching back from size - 3 passes over it. For
        // "a\r\nbc\r\n" (7 characters) the search starts at 4 and finds the pair at 1, and the
        // answer is "bc\r\n".
        const size_t previous = log.rfind("\r\n", log.size() - 3);
        return previous == std::string::npos ? log : log.substr(previous + 2);
    }
    // The installer's time stamp for a time, built here from its fields.
    static std::string IsoStamp(const Common::DateTime& time)
    {
        char text[64];
        // The result is 30 characters long: 23 up to the milliseconds, 6 for the zone and a blank.
        // ChannelManagementEntryPoints cuts its line at that number, so both change together.
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d:%03d+01:00 ", time.Year(), time.Month(),
                      time.Day(), time.Hour(), time.Minute(), time.Second(), time.Millisecond());
        return text;
    }
    // The form without OF_TZD: a blank in place of the 'T' and no zone, 24 characters with the
    // final blank.
    static std::string PlainStamp(const Common::DateTime& time)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d:%03d ", time.Year(), time.Month(), time.Day(),
                      time.Hour(), time.Minute(), time.Second(), time.Millisecond());
        return text;
    }
    // Finer parts are ignored because a stamp stops at milliseconds: 12.3451 s and 12.3458 s both
    // print as 12:345.
    static bool SameMillisecond(const Common::DateTime& a, const Common::DateTime& b)
    {
        return a.Seconds() == b.Seconds() && a.Millisecond() == b.Millisecond();
    }

    // Runs `write` until the clock stays within one millisecond around it and
    // answers the time it showed then, with the log's last line.
    template <class Write>
    std::pair<Common::DateTime, std::string> WriteWithinOneMillisecond(const char* logName, const Write& write)
    {
        // Every attempt appends another line, so the file can hold repeats of the same message.
        // Callers may therefore rely on the last line only, not on the whole file.
        for (int attempt = 0; attempt < 50; ++attempt) {
            const Common::DateTime before = Common::DateTime::NowLocal();
            write();
            const Common::DateTime after = Common::DateTime::NowLocal();
            // The record reads its clock between the two readings, so when they agree its stamp
            // must show the same millisecond.
            if (SameMillisecond(before, after))
                return {before, LastLine(ReadLog(logName))};
        }
        // A fatal ASSERT cannot be used in a function that returns a value, so the failure is
        // recorded and the caller goes on with an empty line.
        ADD_FAILURE() << "the clock never stayed within one millisecond";
        return {};
    }

    // A member, not a local, because config.file points into it. The next TuneFileChannel call
    // overwrites it.
    std::string file_;

private:
    // In this notation the sign counts west of UTC, so -1 means one hour east. No daylight-saving
    // name follows, which keeps the offset the same all year.
    Logging::Testing::ScopedZone zone_{"CET-1"};
};

TEST_F(EntryTest, InstallerLogLinesAreExact)
{
    ASSERT_EQ(TuneFileChannel("file", "bootstrapper", kInstallerFlags), 0);
    ASSERT_EQ(log_set_default_channel("file"), 0);

    // The null channel stands for the default one, set to "file" just above.
    auto [time, line] = WriteWithinOneMillisecond("bootstrapper", [] { Common::LogInfoText(nullptr, "hello"); });
    EXPECT_EQ(line, IsoStamp(time) + "hello\r\n");

    std::tie(time, line) = WriteWithinOneMillisecond(
        "bootstrapper", [] { LOG_INFO("file", "Exit code: %d, product %s", 1603, "{B2A1}"); });
    EXPECT_EQ(line, IsoStamp(time) + "Exit code: 1603, product {B2A1}\r\n");

    // A sub-channel of the installer's channel lands in the same file.
    std::tie(time, line) =
        WriteWithinOneMillisecond("bootstrapper", [] { LOG_WARNING("file#download", "retry %u", 2u); });
    EXPECT_EQ(line, IsoStamp(time) + "retry 2\r\n");

    // Below the channel's level nothing is written.
    const std::string before = ReadLog("bootstrapper");
    LOG_DEBUG("file", "hidden");
    EXPECT_EQ(ReadLog("bootstrapper"), before);
}

TEST_F(EntryTest, PlainTimeStampLine)
{
    ASSERT_EQ(TuneFileChannel("plain", "plain", OF_TIMESTAMP | OF_NATIVE_EOL), 0);
    const char text[] = "ready text and more";
    // Only the first 10 characters, "ready text", may appear: the length ends the text, not the
    // terminating NUL further on.
    auto [time, line] = WriteWithinOneMillisecond("plain", [&] { log_write_text("plain", 2, text, 10); });
    EXPECT_EQ(line, PlainStamp(time) + "ready text\r\n");
}

TEST_F(EntryTest, ErrorTracerWritesTheErrorsText)
{
    ASSERT_EQ(TuneFileChannel("file", "bootstrapper", kInstallerFlags), 0);
    static constexpr Common::ErrorLocation kWhere{0x77700000ull, "src/net/http.cpp", "Http::Send", 120};
    Common::Error error(kWhere, 0x50012, L"The download server refused the request.");
    error.AddWindowsError(12029);
    const std::string text = Common::ErrorToUtf8(error);
    // Makes sure the expected text really holds the message, so that the comparison below cannot
    // succeed on two empty texts.
    ASSERT_NE(text.find("The download server refused the request."), std::string::npos);

    log_tracer_if* tracer = log_get_error_logger();
    ASSERT_NE(tracer, nullptr);
    // Both calls answer 1, so the result is not a reference count that a caller could use.
    EXPECT_EQ(tracer->AddRef(tracer), 1);
    EXPECT_EQ(tracer->Release(tracer), 1);

    // A critical record takes the static-record path and the other level the stack path; both must
    // give the same line.
    for (const int32_t level : {LOG_LEVEL_ERROR_TRACE, LOG_LEVEL_CRITICAL_ERROR}) {
        SCOPED_TRACE(level);
        auto [time, line] = WriteWithinOneMillisecond(
            "bootstrapper", [&] { tracer->TraceError(tracer, "file", level, &error); });
        EXPECT_EQ(line, IsoStamp(time) + text + "\r\n");
    }
}

TEST_F(EntryTest, WideTextThroughTheTracer)
{
    ASSERT_EQ(TuneFileChannel("file", "bootstrapper", OF_SIGNATURE | OF_NATIVE_EOL), 0);
    log_tracer_if* tracer = log_get_error_logger();
    tracer->TraceWide(tracer, "file", LOG_LEVEL_DEBUG_TRACE, 0x49, 0, L"below the level");
    tracer->TraceWide(tracer, "file", LOG_LEVEL_INFORMATION, 0x49, 0, L"curl: connected");
    // Facility 1 and code 2 become the signature 00010002; the two extra values, 7 and 8, do not
    // show in the line.
    tracer->TraceWideEx(tracer, "file", LOG_LEVEL_WARNING, 1, 2, L"Gr\u00FC\u00DFe", 7, 8);
    tracer->TraceWide(tracer, "file", LOG_LEVEL_CRITICAL_ERROR, 0, 3, L"critical");
    // The "e" has a literal of its own because \x9F would otherwise take it as another hex digit.
    EXPECT_EQ(ReadLog("bootstrapper"),
              "I00490000: curl: connected\r\n"
              "W00010002: Gr\xC3\xBC\xC3\x9F" "e\r\n"
              "C00000003: critical\r\n");
}

TEST_F(EntryTest, CriticalRecordsFromManyThreadsAreAllWritten)
{
    // No time stamp or thread id is asked for, so each line depends on t and i alone.
    ASSERT_EQ(TuneFileChannel("crit", "crit", OF_NATIVE_EOL), 0);
    constexpr int kThreads = 8;
    constexpr int kRecords = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRecords; ++i) {
                // Levels 5 and 6 use the static records; the others the stack.
                const int32_t level = i % 3 == 0 ? LOG_LEVEL_WARNING : LOG_LEVEL_CRITICAL_ERROR + i % 2;
                LOG_WRITE(level, "crit", "thread %d record %d", t, i);
                const std::string text = "text " + std::to_string(t) + " " + std::to_string(i);
                log_write_text("crit", LOG_LEVEL_CRITICAL_ERROR, text.data(), static_cast<uint32_t>(text.size()));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    // Threads interleave freely, so the lines are compared as a set: 8 threads with 200 rounds of
    // two lines make 3200 different texts.
    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kRecords; ++i) {
            expected.insert("thread " + std::to_string(t) + " record " + std::to_string(i));
            expected.insert("text " + std::to_string(t) + " " + std::to_string(i));
        }
    std::istringstream log(ReadLog("crit"));
    std::set<std::string> lines;
    // The set would hide a line written twice; the count reveals it.
    size_t count = 0;
    for (std::string line; std::getline(log, line);) {
        // Calling back() on an empty string is undefined, so this check has to come first. getline
        // removes only the LF and leaves the CR for the next check.
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r') << line;
        line.pop_back();
        lines.insert(line);
        ++count;
    }
    EXPECT_EQ(count, expected.size());
    EXPECT_EQ(lines, expected);
}

TEST_F(EntryTest, ChannelManagementEntryPoints)
{
    ASSERT_EQ(TuneFileChannel("file", "bootstrapper", kInstallerFlags), 0);
    EXPECT_TRUE(log_check_level("file", LOG_LEVEL_INFORMATION));
    EXPECT_FALSE(log_check_level("file", LOG_LEVEL_DEBUG_TRACE));
    // Level 0 passes while the channel exists and fails after its removal below.
    EXPECT_TRUE(log_check_level("file", 0));

    // The configuration comes back as a C structure that points into the
    // live configuration and is freed with free().
    _log_channel_config* raw = reinterpret_cast<_log_channel_config*>(1);
    ASSERT_EQ(log_get_channel_config("file", &raw), 0);
    ASSERT_NE(raw, nullptr);
    // The size has to be confirmed before the cast, since only a file channel's structure has the
    // members read below.
    ASSERT_EQ(raw->size, sizeof(_log_file_channel_config));
    const auto* file = static_cast<const _log_file_channel_config*>(raw);
    EXPECT_EQ(file->type, LOG_BACKEND_FILE);
    EXPECT_EQ(file->flags, kInstallerFlags);
    EXPECT_EQ(file->maxSize, 10u * 1024 * 1024);
    EXPECT_STREQ(file->file, machine_.DrivePath("logs\\bootstrapper.log").c_str());
    // Tuning the channel with it keeps the channel as it was.
    EXPECT_EQ(log_tune_channel("file", raw), 0);
    std::free(raw);
    LOG_INFO("file", "still here");
    // Skips the 30 characters of the ISO stamp, as the time does not matter here.
    EXPECT_EQ(LastLine(ReadLog("bootstrapper")).substr(30), "still here\r\n");
    EXPECT_EQ(log_remove_channel("file"), 0);
    EXPECT_FALSE(log_check_level("file", 0));

    // Starting from a non-null value proves that the failing call itself sets the pointer to null.
    raw = reinterpret_cast<_log_channel_config*>(1);
    EXPECT_EQ(log_get_channel_config("nothing", &raw), LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
    EXPECT_EQ(raw, nullptr);

    {
        Testing::AssertionRecorder recorder;
        // "file" was removed above, yet the answer is the invalid parameter and not the absent
        // channel: the null pointer takes precedence.
        EXPECT_EQ(log_get_channel_config("file", nullptr), LOGGING_RC_INVALID_PARAM);
        EXPECT_TRUE(recorder.Asserted("config"));
    }

    // A structure that gives no configuration.
    _log_file_channel_config bad{};
    bad.size = sizeof bad - 1;
    bad.type = LOG_BACKEND_FILE;
    EXPECT_EQ(log_tune_channel("other", &bad), kRcNotOffered);
    EXPECT_EQ(log_tune_channel("other", nullptr), kRcNotOffered);

    // The no-channel marker removes every channel and answers 1.
    ASSERT_EQ(TuneFileChannel("second", "second", 0), 0);
    EXPECT_EQ(log_set_default_channel("second"), 0);
    EXPECT_EQ(log_remove_channel(kNoChannel), 1);
    EXPECT_TRUE(GetLoggingManager().ListChannels().empty());
    // Removing every channel also drops "second" as the default and brings back "debugger".
    EXPECT_EQ(GetLoggingManager().GetDefaultChannel(), "debugger");
    EXPECT_EQ(log_set_default_channel(nullptr), LOGGING_RC_INVALID_PARAM);

    void* block = log_malloc(64);
    EXPECT_NE(block, nullptr);
    std::free(block);
}

TEST_F(EntryTest, InfoWrappers)
{
    ASSERT_EQ(TuneFileChannel("info", "info", OF_NATIVE_EOL), 0);
    // Null and empty texts leave no line at all, unlike the null format in
    // NullFormatIsReportedAndWritesAnEmptyLine.
    Common::LogInfoText("info", nullptr);
    Common::LogInfoText("info", "");
    EXPECT_EQ(ReadLog("info"), "");

    Common::LogInfoText("info", "plain");
    Common::LogInfoFormat1("info", "Folder: {0}", "C:\\Program Files");
    Common::LogInfoFormat1Wide("info", "User: {0}", L"J\u00F6rg");
    static constexpr Common::ErrorLocation kWhere{0x99900000ull, "src/logic/batch.cpp", "Batch::Run", 9};
    const Common::Error error(kWhere, 0x30001, L"Cancelled.");
    Common::LogInfoError("info", error);
    EXPECT_EQ(ReadLog("info"), "plain\r\n"
                               "Folder: C:\\Program Files\r\n"
                               "User: J\xC3\xB6rg\r\n" +
                                   Common::ErrorToUtf8(error) + "\r\n");
}

TEST_F(EntryTest, NullFormatIsReportedAndWritesAnEmptyLine)
{
    ASSERT_EQ(TuneFileChannel("file", "bootstrapper", OF_NATIVE_EOL), 0);
    // The recorder must exist before the call so that it catches the assertion raised for the null
    // format.
    Testing::AssertionRecorder recorder;
    const char* format = nullptr;
    // The null format is the point of the test.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    WriteFormatted(SourceLocation{__FILE__, __func__, __LINE__}, LOG_LEVEL_INFORMATION, "file", format);
#pragma GCC diagnostic pop
    EXPECT_TRUE(recorder.Asserted("format"));
    EXPECT_EQ(ReadLog("bootstrapper"), "\r\n");
}

TEST_F(EntryTest, SourceLocationOfTheStatement)
{
    ASSERT_EQ(TuneFileChannel("file", "bootstrapper", OF_DUMPLINE | OF_DUMPFUNCTION | OF_NATIVE_EOL), 0);
    // LOG_INFO must stay on the very next line; even a comment in between would make the expected
    // number wrong.
    const int line = __LINE__ + 1;
    LOG_INFO("file", "here");
    // Both sides use the test body's __func__, so the statement cannot move into a lambda without
    // changing the expected name.
    EXPECT_EQ(ReadLog("bootstrapper"), std::string("here file: ") + __FILE__ + " line: " + std::to_string(line) +
                                           " " + __func__ + "()\r\n");
}

}  // namespace
