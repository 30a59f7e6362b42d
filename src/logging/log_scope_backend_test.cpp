/*
 * Drives log-scope channels from configuration to the bytes in their files, mostly through the
 * process-wide logging manager and once on a back end directly. A record goes to a channel, waits
 * in a queue, and the shared pump thread writes it out; the tests then read the file from the host
 * side and compare it whole or in part. A critical record or a channel's removal serves as the
 * point after which a file may be read at once, while a routine record has to be polled for. Since
 * the manager and the pump outlive a single test, the fixture clears the channels before and after
 * each one.
 */
#include "logging/log_scope_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gzip_test_support.h"
#include "log_scope_pump.h"
#include "logging/log_record.h"
#include "logging/manager.h"
#include "testsupport/debug_output.h"
#include "testsupport/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using Logging::LoggingManager;
using Logging::LogScopeConfig;
using Logging::Testing::ExpectGzipToolsRead;
using Logging::Testing::JoinText;
using Logging::Testing::ReadHost;
using Logging::Testing::ReadMembers;
using Logging::Testing::WriteHost;
using namespace std::chrono_literals;

// Sends one finished text to a channel through the manager. The level matters to the caller: after
// LOG_LEVEL_CRITICAL_ERROR the tests read the file at once, after LOG_LEVEL_INFORMATION they wait
// or remove the channel first.
void WriteToChannel(const char* channel, int32_t level, const std::string& text)
{
    Logging::LogRecord record;
    record.InitReadyText(channel, level, text.data(), static_cast<uint32_t>(text.size()));
    Logging::GetLoggingManager().WriteRecord(channel, record);
}

// The channels live on the process-wide manager, whose traces the tests read.
class LogScopeTest : public testsupport::MachineTest {
protected:
    // Channels left over from elsewhere in the process would keep the pump alive and hold
    // prefixes, so each test starts with none.
    LogScopeTest() { Manager().RemoveAllChannels(); }
    ~LogScopeTest() override
    {
        // This body runs before the base fixture is torn down, so the channels let go of their
        // files while the machine's folders still exist.
        Manager().RemoveAllChannels();
        Manager().SetDefaultChannel("debugger");
    }
    // The same folder has two names here: the channels get it as machine_.DrivePath("logs"), the
    // tests read it under drive_c/logs. It must exist before a channel is tuned.
    void SetUp() override { fs::create_directories(machine_.Path("drive_c/logs")); }

    static LoggingManager& Manager() { return Logging::GetLoggingManager(); }

    // The common starting point: `compress` 0 gives a plain "scope.0.log", 1 a gzip
    // "scope.0.log.gz". The prefix stays unset, so the channel name is used unless a test sets
    // one.
    LogScopeConfig Config(int32_t compress) const
    {
        LogScopeConfig config;
        config.folder = machine_.DrivePath("logs");
        config.flags = 0;  // bare lines: the text and "\n"
        config.compress = compress;
        config.maxFiles = 3;
        // Means no size limit. It is stored as -1 in the signed field, and the text writer casts
        // it back to unsigned before comparing.
        config.maxSize = static_cast<int32_t>(0xFFFFFFFF);
        return config;
    }
    std::string File(const std::string& name) const { return machine_.Path("drive_c/logs/" + name); }

    // Waits up to `limit` for the file to hold `text`.
    bool WaitFor(const std::string& name, const std::string& text, std::chrono::milliseconds limit) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (ReadHost(File(name)).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        // One last look after the deadline: the text may have arrived during the final sleep, or
        // the thread may have been held up past the limit.
        return ReadHost(File(name)).find(text) != std::string::npos;
    }
};

TEST_F(LogScopeTest, ThePumpWritesQueuedRecordsWithinAboutATenthOfASecond)
{
    ASSERT_EQ(Manager().TuneChannel("scope", Config(0)), 0);
    const auto start = std::chrono::steady_clock::now();
    WriteToChannel("scope", Logging::LOG_LEVEL_INFORMATION, "first");
    // Neither record is critical, so nothing asks for an immediate write and the pump's 100 ms
    // period has to pick them up.
    WriteToChannel("scope", Logging::LOG_LEVEL_INFORMATION, "second");
    // The writing thread never touches the file itself.
    ASSERT_TRUE(WaitFor("scope.0.log", "first\nsecond\n", 3000ms));
    // The 3000 ms above only bound the wait; this is the real check. It allows ten pump periods,
    // so a slow machine still passes but a pump that misses its rounds does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    std::string name;
    ASSERT_EQ(Manager().GetProperty("scope", "currentFile", name), 0);
    EXPECT_EQ(name, machine_.DrivePath("logs") + "\\scope.0.log");
}

// One file format per case: the `compress` setting and the name of the file it leads to.
struct CriticalCase {
    const char* name;
    int32_t compress;
    const char* file;
};

class CriticalRecord : public LogScopeTest, public ::testing::WithParamInterface<CriticalCase> {};

// The file is read straight after the critical write, with no polling, so the test passes only if
// that call waited for the pump. The routine record was queued earlier and must come out first.
TEST_P(CriticalRecord, ReturnsOnlyOnceItIsInTheFile)
{
    ASSERT_EQ(Manager().TuneChannel("scope", Config(GetParam().compress)), 0);
    WriteToChannel("scope", Logging::LOG_LEVEL_INFORMATION, "routine");
    WriteToChannel("scope", Logging::LOG_LEVEL_CRITICAL_ERROR, "critical");
    const std::string bytes = ReadHost(File(GetParam().file));
    std::string text = bytes;
    if (GetParam().compress == 1) {
        // Set by ReadMembers. Text that can be unpacked is not enough: a member still open would
        // be lost to other readers if the process ended now.
        bool complete = false;
        text = JoinText(ReadMembers(bytes, complete));
        EXPECT_TRUE(complete) << "the member must be ended, not only buffered";
    }
    EXPECT_EQ(text, "routine\ncritical\n");
}

const CriticalCase kCriticalCases[] = {{"Text", 0, "scope.0.log"}, {"Gzip", 1, "scope.0.log.gz"}};
INSTANTIATE_TEST_SUITE_P(All, CriticalRecord, ::testing::ValuesIn(kCriticalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Fills a gzip channel, removes it and opens it again under the same name. The second round must
// add members behind those of the first, and ordinary gzip tools must read the result as one text.
TEST_F(LogScopeTest, GzipChannelLeavesAWholeFileAndContinuesItWhenOpenedAgain)
{
    std::string expected;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(Manager().TuneChannel("zipped", Config(1)), 0);
        // A line is 15 characters, the number and "\n", so 5000 of them make 75000 + 18890 + 5000
        // = 98890 bytes. That is above 65536, which is why at least two members per round are
        // expected.
        for (int i = 0; i < 5000; ++i) {
            const std::string line = "round " + std::to_string(round) + " record " + std::to_string(i);
            WriteToChannel("zipped", Logging::LOG_LEVEL_INFORMATION, line);
            expected += line + "\n";
        }
        // Removal writes out what is still queued and ends the file, so the next round, and the
        // reading after the loop, find it whole.
        ASSERT_EQ(Manager().RemoveChannel("zipped"), 0);
    }
    bool complete = false;
    const auto members = ReadMembers(ReadHost(File("zipped.0.log.gz")), complete);
    EXPECT_TRUE(complete);
    EXPECT_GE(members.size(), 4u);  // two rounds of more than 64 KiB each
    EXPECT_EQ(JoinText(members), expected);
    ExpectGzipToolsRead(File("zipped.0.log.gz"), expected);
}

TEST_F(LogScopeTest, PropertiesNameFilesAndKeepTheFileCountsTogether)
{
    ASSERT_EQ(Manager().TuneChannel("scope", Config(1)), 0);
    std::string text;
    // The number at the end of the property name is the file index. The name is built from it, so
    // the file need not exist yet.
    ASSERT_EQ(Manager().GetProperty("scope", "log-file-1", text), 0);
    EXPECT_EQ(text, machine_.DrivePath("logs") + "\\scope.1.log.gz");
    EXPECT_EQ(Manager().GetProperty("scope", "log-file-x", text), Logging::LOGGING_RC_NO_SUCH_PROPERTY);
    // "number-of-logs" and "maxFiles" are two names for one value. Each is set once and read back
    // through the other, so a separate copy behind either name would show.
    ASSERT_EQ(Manager().SetProperty("scope", "number-of-logs", "5"), 0);
    uint32_t files = 0;
    ASSERT_EQ(Manager().GetDWordProperty("scope", "maxFiles", files), 0);
    EXPECT_EQ(files, 5u);
    ASSERT_EQ(Manager().SetProperty("scope", "maxFiles", "7"), 0);
    ASSERT_EQ(Manager().GetDWordProperty("scope", "number-of-logs", files), 0);
    EXPECT_EQ(files, 7u);
    EXPECT_EQ(Manager().SetProperty("scope", "compress", "0"), Logging::LOGGING_RC_READ_ONLY);
    // The configuration named no prefix, so the channel's own name has taken its place.
    ASSERT_EQ(Manager().GetProperty("scope", "prefix", text), 0);
    EXPECT_EQ(text, "scope");
}

// Two channels may not share files: the second one to ask for "shared" gets another prefix, and a
// message on the trace channel says so.
TEST_F(LogScopeTest, TwoChannelsWithOnePrefixWriteToDifferentFiles)
{
    testsupport::DebugOutputCapture output;
    // The trace channel has to be in place before the second channel is tuned, because the message
    // is sent during that call.
    Logging::DebuggerConfig trace;
    trace.flags = 0;
    ASSERT_EQ(Manager().TuneChannel(Logging::kTraceChannel, trace), 0);
    LogScopeConfig config = Config(0);
    config.prefix = "shared";
    ASSERT_EQ(Manager().TuneChannel("one", config), 0);
    ASSERT_EQ(Manager().TuneChannel("two", config), 0);
    std::string second;
    // The replacement prefix is made up at run time, so the test asks for it and uses the answer
    // to find the file.
    ASSERT_EQ(Manager().GetProperty("two", "prefix", second), 0);
    EXPECT_NE(second, "shared");
    EXPECT_NE(output.Text().find("!!! Two LogScope backends with the same prefix. Using autogenerated prefix: "),
              std::string::npos)
        << output.Text();
    WriteToChannel("one", Logging::LOG_LEVEL_CRITICAL_ERROR, "from one");
    WriteToChannel("two", Logging::LOG_LEVEL_CRITICAL_ERROR, "from two");
    EXPECT_EQ(ReadHost(File("shared.0.log")), "from one\n");
    EXPECT_EQ(ReadHost(File(second + ".0.log")), "from two\n");
}

TEST_F(LogScopeTest, OnePumpServesAllChannelsAndEndsWithTheLast)
{
    // A pump left running by an earlier test would make the later checks meaningless, so the test
    // stops here in that case.
    ASSERT_FALSE(Logging::IsPumpRunning());
    LogScopeConfig first = Config(0);
    first.prefix = "first";
    LogScopeConfig second = Config(1);
    second.prefix = "second";
    ASSERT_EQ(Manager().TuneChannel("a", first), 0);
    ASSERT_EQ(Manager().TuneChannel("b", second), 0);
    EXPECT_TRUE(Logging::IsPumpRunning());
    WriteToChannel("a", Logging::LOG_LEVEL_INFORMATION, "to a");
    WriteToChannel("b", Logging::LOG_LEVEL_INFORMATION, "to b");
    ASSERT_EQ(Manager().RemoveChannel("a"), 0);
    EXPECT_EQ(ReadHost(File("first.0.log")), "to a\n");  // written out as it left
    // Channel "b" is still on the pump's list, so ReleasePump must leave the thread alone when "a"
    // goes.
    EXPECT_TRUE(Logging::IsPumpRunning());
    WriteToChannel("b", Logging::LOG_LEVEL_INFORMATION, "to b again");
    ASSERT_EQ(Manager().RemoveChannel("b"), 0);
    // With the list empty, ReleasePump detaches the pump and joins its thread before it returns,
    // so there is nothing to wait for here.
    EXPECT_FALSE(Logging::IsPumpRunning());
    bool complete = false;
    EXPECT_EQ(JoinText(ReadMembers(ReadHost(File("second.0.log.gz")), complete)), "to b\nto b again\n");
    EXPECT_TRUE(complete);
}

// Guards the lastRound check in PumpLoop. While "busy" keeps waking the pump its wait hardly ever
// times out, so a full round must also be due once 100 ms have passed since the last one;
// otherwise "calm" could wait without end.
TEST_F(LogScopeTest, ARoutineRecordIsWrittenWhileAnotherChannelKeepsWakingThePump)
{
    LogScopeConfig busy = Config(0);
    busy.prefix = "busy";
    LogScopeConfig calm = Config(0);
    calm.prefix = "calm";
    ASSERT_EQ(Manager().TuneChannel("busy", busy), 0);
    ASSERT_EQ(Manager().TuneChannel("calm", calm), 0);
    std::atomic<bool> stop{false};
    std::thread waker([&] {
        // Each critical record wakes the pump at once.
        while (!stop.load())
            WriteToChannel("busy", Logging::LOG_LEVEL_CRITICAL_ERROR, "again");
    });
    // Lets the waker get going first, so that the routine record really meets a busy pump.
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    WriteToChannel("calm", Logging::LOG_LEVEL_INFORMATION, "routine");
    const bool written = WaitFor("calm.0.log", "routine\n", 3000ms);
    const auto took = std::chrono::steady_clock::now() - start;
    // The waker is stopped and joined before the results are checked. It uses `stop` by reference,
    // and destroying a thread that is still joinable would end the process.
    stop.store(true);
    waker.join();
    EXPECT_TRUE(written);
    EXPECT_LT(took, 1000ms);
}

// One unusable setting per case, and what file 0 must hold afterwards. In both cases the record
// queued before the failed change has to survive.
struct OpenFailureCase {
    const char* name;
    int32_t maxFiles;
    int32_t maxSize;
    const char* expectedFile;
};

class OpenFailure : public LogScopeTest, public ::testing::WithParamInterface<OpenFailureCase> {};

// A channel whose open fails may be left without a writer that nothing
// serves: a critical record must then neither wait for ever nor be queued
// without end.
TEST_P(OpenFailure, NeverHangsACriticalRecord)
{
    const OpenFailureCase& c = GetParam();
    // The channel first works and holds a queued record; only the second TuneChannel fails. That
    // leaves a channel that exists but has no writer.
    ASSERT_EQ(Manager().TuneChannel("scope", Config(0)), 0);
    WriteToChannel("scope", Logging::LOG_LEVEL_INFORMATION, "before");
    LogScopeConfig bad = Config(0);
    bad.maxFiles = c.maxFiles;
    bad.maxSize = c.maxSize;
    EXPECT_EQ(Manager().TuneChannel("scope", bad), Logging::LOGGING_RC_INVALID_PARAM);
    EXPECT_FALSE(Logging::IsPumpRunning());

    // Shared with the thread, because a hanging thread would outlive this test and must not touch
    // a promise on its stack.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // Detached so that a hang shows as a failed check after ten seconds; joining would hang the
    // whole run with it.
    std::thread([done] {
        WriteToChannel("scope", Logging::LOG_LEVEL_CRITICAL_ERROR, "critical");
        done->set_value();
    }).detach();
    ASSERT_EQ(finished.wait_for(10s), std::future_status::ready) << "a critical record waits for ever";
    EXPECT_EQ(ReadHost(File("scope.0.log")), c.expectedFile) << "records queued before must be written";
    // Starts at 1 so that a call which succeeds without setting the value does not pass for an
    // empty queue.
    uint32_t queued = 1;
    ASSERT_EQ(Manager().GetDWordProperty("scope", "queued", queued), 0);
    EXPECT_EQ(queued, 0u);
    std::string text;
    EXPECT_EQ(Manager().GetProperty("scope", "log-file-0", text), Logging::kRcNoWriter);
}

const OpenFailureCase kOpenFailureCases[] = {{"NoFiles", 0, 1000, "before\n"}, {"NoSize", 3, 0, "before\n"}};
INSTANTIATE_TEST_SUITE_P(All, OpenFailure, ::testing::ValuesIn(kOpenFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Here the channel is new, unlike in OpenFailure: the refused configuration must leave neither a
// channel nor a pump thread behind.
TEST_F(LogScopeTest, NoFilesFailsBeforeThePumpIsTouched)
{
    LogScopeConfig config = Config(0);
    config.maxFiles = 0;
    EXPECT_EQ(Manager().TuneChannel("scope", config), Logging::LOGGING_RC_INVALID_PARAM);
    EXPECT_FALSE(Manager().ChannelExists("scope", true));
    EXPECT_FALSE(Logging::IsPumpRunning());
}

// Flags for the channel and whether the texts of the file check are then expected in the log.
struct DiagnosticsCase {
    const char* name;
    uint32_t flags;
    bool expected;
};

class CheckDiagnostics : public LogScopeTest, public ::testing::WithParamInterface<DiagnosticsCase> {};

TEST_P(CheckDiagnostics, GoIntoTheLogOnlyWithTheDebugFlag)
{
    // A gzip member ends with a four-byte checksum and a four-byte length. Dropping the last four
    // bytes leaves text that still unpacks but a member that is not complete, as after a sudden
    // end.
    const std::string cut = Logging::Testing::MakeMember("earlier\n");
    WriteHost(File("scope.0.log.gz"), Logging::Testing::MakeMember("kept\n") + cut.substr(0, cut.size() - 4));
    LogScopeConfig config = Config(1);
    config.flags = GetParam().flags;
    ASSERT_EQ(Manager().TuneChannel("scope", config), 0);
    WriteToChannel("scope", Logging::LOG_LEVEL_CRITICAL_ERROR, "now");
    bool complete = false;
    const std::string text = JoinText(ReadMembers(ReadHost(File("scope.0.log.gz")), complete));
    EXPECT_TRUE(complete);
    // A search that may only match at position 0, so this is a "starts with" check: the whole
    // member stays first, then comes the marker, then the text saved from the cut one.
    EXPECT_EQ(text.rfind("kept\n\n------ begin of restored log ------\nearlier\n", 0), 0u) << text;
    EXPECT_EQ(text.find("@@ analyzing chunk at 00000000\n") != std::string::npos, GetParam().expected) << text;
    EXPECT_EQ(text.find("@@ chunk is valid\n") != std::string::npos, GetParam().expected) << text;
    EXPECT_NE(text.find("now"), std::string::npos);
}

const DiagnosticsCase kDiagnosticsCases[] = {{"WithDebugFlag", Logging::OF_DEBUG, true}, {"Without", 0, false}};
INSTANTIATE_TEST_SUITE_P(All, CheckDiagnostics, ::testing::ValuesIn(kDiagnosticsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The two formats, run through the same calls on one back end.
struct ReadLogCase {
    const char* name;
    int32_t compress;
    const char* lastLine;  // what a count of 1 gives
};

class ReadLog : public LogScopeTest, public ::testing::WithParamInterface<ReadLogCase> {};

// Uses a back end without the manager, to see what ReadLog answers before Configure, while a
// writer exists, and after Close.
TEST_P(ReadLog, AnswersFromTheWriterAndCountsTheReads)
{
    Logging::LogScopeBackend backend(machine_.DrivePath("logs"));
    std::string text;
    EXPECT_EQ(backend.ReadLog(1, text, 0), Logging::kRcNoWriter);
    ASSERT_EQ(backend.Configure("direct", Config(GetParam().compress)), 0);
    for (const char* line : {"one", "two", "three"}) {
        Logging::LogRecord record;
        // Critical records, so the three lines are in the file before the first read.
        record.InitReadyText("direct", Logging::LOG_LEVEL_CRITICAL_ERROR, line, static_cast<uint32_t>(std::strlen(line)));
        backend.Write(record);
    }
    ASSERT_EQ(backend.ReadLog(1, text, 0), 0);
    EXPECT_EQ(text, GetParam().lastLine);
    // A count of 0 asks for the whole file rather than for no lines.
    ASSERT_EQ(backend.ReadLog(0, text, 0), 0);
    EXPECT_EQ(text, "one\ntwo\nthree\n");
    uint32_t reads = 0;
    ASSERT_EQ(backend.GetDWordProperty("readLog", reads), 0);
    // Two reads were answered. The call made before Configure was refused and is not in the count.
    EXPECT_EQ(reads, 2u);
    backend.Close();
    EXPECT_EQ(backend.ReadLog(1, text, 0), Logging::kRcNoWriter);
}

// The text file's reading gives one line more for the same count.
const ReadLogCase kReadLogCases[] = {{"Text", 0, "two\nthree\n"}, {"Gzip", 1, "three\n"}};
INSTANTIATE_TEST_SUITE_P(All, ReadLog, ::testing::ValuesIn(kReadLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Queues 10000 lines of 1001 bytes, "\n" included, faster than a single round need take them, and
// checks that nothing is lost: 10,010,000 bytes plus 4 for "end\n".
TEST_F(LogScopeTest, AQueueOfManyMegabytesIsWrittenWhole)
{
    LogScopeConfig config = Config(0);
    ASSERT_EQ(Manager().TuneChannel("bulk", config), 0);
    const std::string line(1000, 'q');
    for (int i = 0; i < 10000; ++i)
        WriteToChannel("bulk", Logging::LOG_LEVEL_INFORMATION, line);
    // The critical record comes last, so once this call returns the routine lines ahead of it are
    // in the file too.
    WriteToChannel("bulk", Logging::LOG_LEVEL_CRITICAL_ERROR, "end");
    const std::string text = ReadHost(File("bulk.0.log"));
    EXPECT_EQ(text.size(), 10000u * 1001 + 4);
    EXPECT_EQ(text.substr(text.size() - 4), "end\n");
    uint32_t largest = 0;
    // How much gathers in the queue depends on when the pump runs, so only the bounds are sure:
    // more than nothing, at most everything written.
    ASSERT_EQ(Manager().GetDWordProperty("bulk", "maxBuffer", largest), 0);
    EXPECT_GT(largest, 0u);
    EXPECT_LE(largest, 10000u * 1001 + 4);
}

}  // namespace
