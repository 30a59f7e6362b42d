/*
 * Drives panic reports, the redirector and the process-wide trace functions, and reads the results
 * back from captured debugger output and temporary files. The first tests use a manager of their
 * own per test; the later ones share the process-wide manager, which their fixture clears before
 * and after. Tracer and redirector lifetimes are followed through returned reference counts and a
 * back end that flags its destruction. One test lets the panic file itself fail, in a child
 * process.
 */
#include "logging/self_diagnostics.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "host_file_test_support.h"
#include "assertion_recorder_test.h"
#include "logging/manager.h"
#include "testsupport/debug_output.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/host_path.h"

namespace {

using Logging::LoggingManager;
using Logging::LogRecord;
using Logging::Testing::ReadHost;

// Argument 2 is the format and the values start at 3. The attribute sits on a separate declaration
// because GCC does not accept it in this place on a definition.
void Panic(LoggingManager& manager, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Panic(LoggingManager& manager, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    manager.ReportPanicV(format, args);
    va_end(args);
}

// The same without the compiler's format check, for a null format.
void UncheckedPanic(LoggingManager& manager, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    manager.ReportPanicV(format, args);
    va_end(args);
}

// Writes through the channel table and therefore through the channel's filter, unlike Panic, which
// goes to the tracer.
void WriteNamed(LoggingManager& manager, const char* channel, const char* text)
{
    LogRecord record;
    record.InitReadyText(channel, Logging::LOG_LEVEL_INFORMATION, text, static_cast<uint32_t>(std::strlen(text)));
    manager.WriteRecord(record.GetChannelName(), record);
}

Logging::FileConfig FileChannel(const std::string& path, uint32_t flags)
{
    Logging::FileConfig config;
    config.file = testsupport::HostPathA(path);  // the code under test names it by its Windows path
    config.flags = flags;
    config.maxSize = 0xFFFFFFFF;
    return config;
}

// A debugger back end configured for bare lines, telling when it goes.
class WatchedBackend : public Logging::DebuggerBackend {
public:
    // The flag must outlive the back end. The test fixture's manager lives longer than a test's
    // local variables, so a test has to remove an installed back end before its flag goes out of
    // scope.
    explicit WatchedBackend(bool* destroyed, uint32_t flags = 0) : destroyed_(destroyed)
    {
        Logging::DebuggerConfig config;
        config.flags = flags;
        Configure("redirector", config);
    }
    ~WatchedBackend() override { *destroyed_ = true; }

private:
    bool* destroyed_;
};

class SelfDiagnostics : public testsupport::MachineTest {
protected:
    std::string DebugOutput() { return debugOutput_.Text(); }

    testsupport::DebugOutputCapture debugOutput_;
    Logging::Testing::AssertionRecorder assertions_;
    testsupport::TempDir dir_;
    // Declared last and so destroyed first, while the output capture, the assertion recorder and
    // the folder are still there for anything it reports on the way out.
    LoggingManager manager_;
};

}  // namespace

TEST_F(SelfDiagnostics, PanicWithoutChannelsGoesToTheDebuggerOutputOnly)
{
    Panic(manager_, "fstat() failed: %i", 5);
    // Without a panic channel the line carries a local timestamp with zone offset, the thread id
    // and the signature. The parentheses of fstat() are escaped for the regex; the CR LF is
    // matched literally.
    const std::string expected = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d:\d{3}[+-]\d\d:\d\d )" +
                                 std::to_string(::GetCurrentThreadId()) + " E00000000: fstat\\(\\) failed: 5\r\n";
    const std::string output = DebugOutput();
    EXPECT_TRUE(std::regex_match(output, std::regex(expected))) << output;
    EXPECT_TRUE(manager_.ListChannels().empty());
}

TEST_F(SelfDiagnostics, PanicChannelGetsOneErrorRecordEndingWithCrLf)
{
    const std::string path = dir_.File("panic.log");
    // OF_NOLF keeps the back end from adding a line end, so the CR LF expected below comes from
    // the panic text itself.
    ASSERT_EQ(manager_.TuneChannel("panic", FileChannel(path, Logging::OF_SIGNATURE | Logging::OF_NOLF)), 0);
    Panic(manager_, "fstat() failed: %i", 5);
    EXPECT_EQ(ReadHost(path), "E00000000: fstat() failed: 5\r\n");
    // Once a tracer takes the record, the debugger fallback stays silent.
    EXPECT_EQ(DebugOutput(), "");
}

TEST_F(SelfDiagnostics, PanicRecordsPassTheChannelFilter)
{
    const std::string path = dir_.File("panic.log");
    Logging::FileConfig config = FileChannel(path, Logging::OF_NOLF);
    // Blocks the channel's ordinary records: the one from WriteNamed is missing from the file,
    // while the panic text gets there because the tracer does not ask the filter.
    config.level = Logging::LOG_LEVEL_BLOCKED;
    ASSERT_EQ(manager_.TuneChannel("panic", config), 0);
    Panic(manager_, "disk %s", "full");
    WriteNamed(manager_, "panic", "filtered\r\n");
    EXPECT_EQ(ReadHost(path), "disk full\r\n");
}

TEST_F(SelfDiagnostics, ReconfiguredPanicChannelGetsANewTracer)
{
    Logging::DebuggerConfig debugger;
    debugger.flags = 0;
    ASSERT_EQ(manager_.TuneChannel("panic", debugger), 0);
    Logging::log_tracer_if* first = manager_.AcquirePanicTracer();
    ASSERT_NE(first, nullptr);

    const std::string path = dir_.File("panic.log");
    // Tuning the channel again swaps the manager's tracer and drops its reference to the first
    // one, which now lives on the reference held by this test.
    ASSERT_EQ(manager_.TuneChannel("panic", FileChannel(path, Logging::OF_NOLF)), 0);
    Logging::log_tracer_if* second = manager_.AcquirePanicTracer();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);

    // The holder of the first tracer still writes to the back end it was made for.
    first->TraceWide(first, nullptr, Logging::LOG_LEVEL_ERROR_TRACE, 0, 0, L"old back end");
    second->TraceWide(second, "ignored", Logging::LOG_LEVEL_ERROR_TRACE, 0, 0, L"new back end");
    // The debugger back end adds a line feed, as its flags are 0; the file has OF_NOLF and gets
    // the bare text.
    EXPECT_EQ(DebugOutput(), "old back end\n");
    EXPECT_EQ(ReadHost(path), "new back end");

    // AddRef returns the count before its change: 1, leaving 2. The two releases return the count
    // after theirs, 1 and then 0.
    EXPECT_EQ(first->AddRef(first), 1);
    EXPECT_EQ(first->Release(first), 1);
    EXPECT_EQ(first->Release(first), 0);    // gone with its last holder
    EXPECT_EQ(second->Release(second), 1);  // the manager keeps its own reference
    EXPECT_EQ(assertions_.Count(), 0u);
}

TEST_F(SelfDiagnostics, PanicTracerKeepsLevelFacilityAndCode)
{
    const std::string path = dir_.File("panic.log");
    ASSERT_EQ(manager_.TuneChannel("panic", FileChannel(path, Logging::OF_SIGNATURE)), 0);
    Logging::log_tracer_if* tracer = manager_.AcquirePanicTracer();
    ASSERT_NE(tracer, nullptr);
    tracer->TraceWideEx(tracer, nullptr, Logging::LOG_LEVEL_WARNING, 0x49, 7, L"wide", 0, 0);
    tracer->Release(tracer);
    // The signature is a level letter, then facility and code as four hex digits each: W, 0049 and
    // 0007. Without OF_NOLF the file back end ends the line with a line feed.
    EXPECT_EQ(ReadHost(path), "W00490007: wide\n");
}

TEST_F(SelfDiagnostics, TracerOutlivesTheRemovedPanicChannel)
{
    const std::string path = dir_.File("panic.log");
    ASSERT_EQ(manager_.TuneChannel("panic", FileChannel(path, Logging::OF_NOLF)), 0);
    // Removing the channel does not release the manager's panic tracer, which is why the report
    // below still reaches the file.
    ASSERT_EQ(manager_.RemoveChannel("panic"), 0);
    // The channel is gone; the tracer made for it still holds its back end.
    Panic(manager_, "still %s", "here");
    EXPECT_EQ(ReadHost(path), "still here\r\n");
    EXPECT_EQ(DebugOutput(), "");
}

TEST_F(SelfDiagnostics, RedirectorReceivesDirectRecordsAndPanicEchoes)
{
    bool destroyed = false;
    ASSERT_TRUE(manager_.InstallRedirectorBackend(std::make_unique<WatchedBackend>(&destroyed, Logging::OF_SIGNATURE)));
    LogRecord record;
    // The 6 is the length of "direct", passed along with the text.
    record.InitReadyText(Logging::kTraceChannel, Logging::LOG_LEVEL_INFORMATION, "direct", 6);
    manager_.WriteToRedirector(record);
    EXPECT_TRUE(record.IsRedirected());
    const std::string path = dir_.File("panic.log");
    ASSERT_EQ(manager_.TuneChannel("panic", FileChannel(path, Logging::OF_NOLF)), 0);
    Panic(manager_, "lost %d bytes", 12);
    // The panic appears here as C, critical, since the echo for the redirector is a record of its
    // own with a higher level than the one written to the panic file.
    EXPECT_EQ(DebugOutput(), "I00000000: direct\nC00000000: lost 12 bytes\n");
    EXPECT_EQ(ReadHost(path), "lost 12 bytes\r\n");
    // Nobody else is using the back end, so giving back the installer's use destroys it at once.
    manager_.RemoveRedirectorBackend();
    EXPECT_TRUE(destroyed);
}

TEST_F(SelfDiagnostics, RedirectorBackEndLivesWhileItIsUsed)
{
    bool destroyed = false;
    EXPECT_EQ(manager_.AcquireRedirectorBackend(), nullptr);
    EXPECT_FALSE(manager_.InstallRedirectorBackend(nullptr));
    ASSERT_TRUE(manager_.InstallRedirectorBackend(std::make_unique<WatchedBackend>(&destroyed)));
    bool secondDestroyed = false;
    // The place is taken, so the second back end is refused and destroyed during the call; its
    // flag shows that.
    EXPECT_FALSE(manager_.InstallRedirectorBackend(std::make_unique<WatchedBackend>(&secondDestroyed)));
    EXPECT_TRUE(secondDestroyed);

    // The use count goes from 1 to 2 here, to 1 with the removal and to 0 with the release, so the
    // back end survives the removal and goes with the last user.
    Logging::Backend* used = manager_.AcquireRedirectorBackend();
    ASSERT_NE(used, nullptr);
    manager_.RemoveRedirectorBackend();
    EXPECT_FALSE(destroyed);
    manager_.ReleaseRedirectorBackend();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(manager_.AcquireRedirectorBackend(), nullptr);
    // Without a back end, direct records are dropped.
    LogRecord record;
    record.InitReadyText(Logging::kTraceChannel, 2, "dropped", 7);
    manager_.WriteToRedirector(record);
    // The mark is set after a back end has been acquired, so a dropped record stays unmarked.
    EXPECT_FALSE(record.IsRedirected());
    EXPECT_EQ(DebugOutput(), "");
    EXPECT_EQ(assertions_.Count(), 0u);
}

TEST_F(SelfDiagnostics, PanicRecordsDoNotRaceTheChannelsWriters)
{
    const std::string path = dir_.File("panic.log");
    ASSERT_EQ(manager_.TuneChannel("panic", FileChannel(path, Logging::OF_NOLF)), 0);
    constexpr int kThreads = 4;
    constexpr int kRecords = 1000;
    // Long runs of one letter make it easy to spot when two writers mix their bytes in a line.
    const std::string tableLine = "through the table " + std::string(80, 't');
    const std::string panicLine = "through the tracer " + std::string(80, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The lambdas capture locals by reference, which holds because the threads are joined
        // before those locals go.
        threads.emplace_back([&] {
            const std::string text = tableLine + "\n";
            for (int i = 0; i < kRecords; ++i)
                WriteNamed(manager_, "panic", text.c_str());
        });
        // Same file by the other route: the tracer skips the table and depends on the back end's
        // lock to keep its records whole.
        threads.emplace_back([&] {
            for (int i = 0; i < kRecords; ++i)
                Panic(manager_, "%s", panicLine.c_str());
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Removes the channel before its file is read back and counted.
    manager_.RemoveAllChannels();

    int table = 0;
    int panic = 0;
    std::istringstream content(ReadHost(path));
    for (std::string line; std::getline(content, line);) {
        if (line == tableLine)
            ++table;
        else if (line == panicLine + "\r")
            ++panic;
        else
            ADD_FAILURE() << "broken line: " << line;
    }
    // Four threads with 1000 records make 4000 lines of each kind, so a lost record shows up as
    // well as a broken one.
    EXPECT_EQ(table, kThreads * kRecords);
    EXPECT_EQ(panic, kThreads * kRecords);
}

TEST_F(SelfDiagnostics, NullFormatIsAssertedAndGoesOn)
{
    UncheckedPanic(manager_, nullptr);
    // The recorder lets execution continue after the assertion; the report then goes out with an
    // empty body, just the prefix and CR LF.
    EXPECT_TRUE(assertions_.Asserted("format"));
    EXPECT_NE(DebugOutput().find(" E00000000: \r\n"), std::string::npos);
}

// ---- the process-wide writers ----

namespace {

// The manager is shared by the whole process, so channels left by an earlier test are removed
// first, and channels and the default channel name are put back afterwards.
class GlobalManagerTest : public testsupport::MachineTest {
protected:
    GlobalManagerTest() { Logging::GetLoggingManager().RemoveAllChannels(); }
    ~GlobalManagerTest() override
    {
        Logging::GetLoggingManager().RemoveAllChannels();
        Logging::GetLoggingManager().SetDefaultChannel("debugger");
    }

    testsupport::TempDir dir_;
};

class GlobalSelfDiagnostics : public GlobalManagerTest {
protected:
    std::string DebugOutput() { return debugOutput_.Text(); }

    // Begins listening after the base class has cleared the channels, since base constructors run
    // first.
    testsupport::DebugOutputCapture debugOutput_;
};

// A death test's child runs the test again on Windows, fixture and all, while
// the parent lives: only one of them can listen to the debugger output there,
// so the child does, and nothing of this fixture listens.
using GlobalPanic = GlobalManagerTest;

}  // namespace

TEST_F(GlobalSelfDiagnostics, TracesGoToTheTraceChannelAndDirectOnesDoNot)
{
    LoggingManager& manager = Logging::GetLoggingManager();
    Logging::DebuggerConfig config;
    config.flags = Logging::OF_SIGNATURE;
    // The lowest level used here has to pass the filter, or the debug line would be missing.
    config.level = Logging::LOG_LEVEL_DEBUG_TRACE;
    ASSERT_EQ(manager.TuneChannel(Logging::kTraceChannel, config), 0);
    Logging::TraceInfo("info %d", 1);
    Logging::TraceLog(Logging::LOG_LEVEL_DEBUG_TRACE, "debug %s", "two");
    Logging::TraceLog(Logging::LOG_LEVEL_CRITICAL_ERROR, "critical %d", 3);
    // No redirector is installed, so the direct message turns up nowhere, and the expected text
    // ends with the critical line.
    Logging::TraceDirect("direct %d", 4);
    EXPECT_EQ(DebugOutput(), "I00000000: info 1\nD00000000: debug two\nC00000000: critical 3\n");
}

TEST_F(GlobalPanic, FailingPanicFileFallsBackToTheDebuggerOutput)
{
    // Runs in a child process: the panic tracer, once made, stays with the
    // process-wide manager for good. The child counts the reports it wrote
    // and exits with that count.
    const std::string folder = dir_.Path();
    // The exit code is the one result handed back: 2 for the expected reports, or 100 if tuning
    // the channel failed. _Exit ends the child without running destructors or exit handlers. The
    // empty pattern accepts whatever the child printed to standard error.
    EXPECT_EXIT(
        {
            const testsupport::DebugOutputCapture debugOutput;
            LoggingManager& manager = Logging::GetLoggingManager();
            // A folder cannot be opened as the panic file, so writing the
            // panic record fails and reports again while the first report is
            // under way.
            if (manager.TuneChannel("panic", FileChannel(folder, Logging::OF_NOLF)) != 0)
                std::_Exit(100);
            Logging::ReportPanic("first %d", 1);
            const std::string output = debugOutput.Text();
            int reports = 0;
            for (size_t at = output.find("open failed"); at != std::string::npos;
                 at = output.find("open failed", at + 1))
                ++reports;
            std::fprintf(stderr, "%s", output.c_str());
            std::_Exit(reports);
        },
        // Once when the channel opened its file, once when the record was written.
        ::testing::ExitedWithCode(2), "");
}
