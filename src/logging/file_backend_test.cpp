/*
 * Runs the file and shared-file back ends on real files and compares the bytes they leave behind.
 * Tests write records through WriteText or WriteAt, then read the current file and its ".bak" by
 * their host paths. The size and day tests use one body for both back ends, whose rotation must
 * give the same result. The two-process tests start children that run
 * SharedFileChild.WritesItsLines, configured through environment variables. The children write
 * lines that ChildLine can rebuild, which lets the parent detect torn, mixed or lost ones.
 */
#include "logging/file_backend.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_file_test_support.h"
#include "zone_test_support.h"
#include "foundation/date_time.h"
#include "logging/log_record.h"
#include "logging/manager.h"
#include "testsupport/child_process.h"
#include "testsupport/debug_output.h"
#include "testsupport/environment.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

namespace fs = std::filesystem;

// 2026-03-01 14:05:09.007 in a zone one hour east of UTC without daylight
// saving time.
constexpr int64_t kMomentSeconds = 1772370309;
// Seven million nanoseconds are 7 milliseconds, the 007 in the expected time stamps.
constexpr int32_t kMomentNanoseconds = 7000000;
// This notation counts hours west of UTC as positive, so -1 lies one hour east: 13:05:09 UTC is
// shown as 14:05:09 with the offset +01:00.
constexpr const char* kZone = "CET-1";

using Logging::Testing::ReadHost;
using Logging::Testing::WriteHost;

void SetHostTime(const std::string& path, time_t when)
{
    // last_write_time takes a file_clock time, which may count from another epoch than
    // system_clock, so the moment has to be converted.
    const auto moment = std::chrono::system_clock::from_time_t(when);
    std::error_code error;
    fs::last_write_time(path, std::chrono::file_clock::from_sys(moment), error);
    ASSERT_FALSE(error) << path << ": " << error.message();
}

// Writes one formatted record at a fixed time through the manager.
void WriteAt(Logging::LoggingManager& manager, const char* channel, const Common::DateTime& when,
             const char* format, ...)
{
    Logging::LogRecord record;
    va_list args;
    va_start(args, format);
    record.InitFormatted(channel, Logging::LOG_LEVEL_INFORMATION, nullptr, format, args);
    // The fixed time lets a test compare a whole line, time stamp included.
    record.SetTime(when);
    manager.WriteRecord(channel, record);
    va_end(args);
}

// Writes one ready-text record straight to a back end.
void WriteText(Logging::Backend& backend, const std::string& text)
{
    // No manager takes part, so what a test sees comes from the back end's own Write: its
    // formatting, its handling of the file and its rotation.
    Logging::LogRecord record;
    record.InitReadyText("file", Logging::LOG_LEVEL_INFORMATION, text.data(), static_cast<uint32_t>(text.size()));
    backend.Write(record);
}

class FileBackendTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        // The calendar fields are taken in the zone of the moment of making.
        moment_ = Common::DateTime(Common::DateTime::Local, kMomentSeconds, kMomentNanoseconds);
    }
    // A file of the system drive: its host path, and its name for the back ends.
    std::string Drive(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }
    std::string DrivePath(const std::string& relative) const { return machine_.DrivePath(relative); }
    // Checks that the library reported `text` as debugger output.
    void ExpectDebugOutput(const std::string& text) const
    {
        const std::string output = debugOutput_.Text();
        EXPECT_NE(output.find(text), std::string::npos) << output;
    }
    testsupport::DebugOutputCapture debugOutput_;

    static Logging::FileConfig InstallerConfig(const std::string& file)
    {
        // The limit 0xA00000 is 10 * 1024 * 1024 = 10485760 bytes, which the rotation test below
        // fills to the last byte.
        Logging::FileConfig config(file, true, 0xA00000, false);
        config.level = Logging::LOG_LEVEL_DEBUG_TRACE;
        config.flags = 0x100094;
        return config;
    }
    // A configuration whose lines are the record's text and CR LF alone.
    template <class Config>
    static Config Bare(const std::string& file, uint32_t maxSize)
    {
        Config config;
        config.file = file;
        config.maxSize = maxSize;
        config.flags = Logging::OF_NATIVE_EOL;
        return config;
    }

    Common::DateTime moment_;

private:
    // Members are constructed before the test framework calls SetUp, so the zone is already in
    // force when SetUp makes moment_.
    Logging::Testing::ScopedZone zone_{kZone};
};

struct LineCase {
    const char* name;
    uint32_t flags;
    std::string expected;
};

TEST_F(FileBackendTest, TheInstallerLogLineIsExact)
{
    fs::create_directories(Drive("ProgramData/Vexa/Logs"));
    const std::string thread = std::to_string(::GetCurrentThreadId());
    // The first two rows differ only in bit 0x100000: with it the time stamp has a T and the zone
    // offset, without it a space and no offset. The third row adds the bits 0x60 to the first, and
    // the line gains the thread id and the signature.
    const LineCase cases[] = {
        {"InstallerChannel", 0x100094, "2026-03-01T14:05:09:007+01:00 hello\r\n"},
        {"PlainTimeStamp", 0x94, "2026-03-01 14:05:09:007 hello\r\n"},
        {"DefaultFlags", 0x1000F4, "2026-03-01T14:05:09:007+01:00 " + thread + " I00000000: hello\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Logging::LoggingManager manager;
        Logging::FileConfig config = InstallerConfig(DrivePath("ProgramData\\Vexa\\Logs\\bootstrapper.log"));
        // All cases write to the same path. If the file were appended to, the second case would
        // find the line of the first one in front of its own.
        config.append = false;
        config.flags = c.flags;
        ASSERT_EQ(manager.TuneChannel("file", config), 0);
        ASSERT_EQ(manager.SetDefaultChannel("file"), 0);
        WriteAt(manager, nullptr, moment_, "%s", "hello");
        // Removing the channels ends their use of the file before it is read.
        manager.RemoveAllChannels();
        EXPECT_EQ(ReadHost(Drive("ProgramData/Vexa/Logs/bootstrapper.log")), c.expected);
    }
}

TEST_F(FileBackendTest, TenMegabyteLimitRotatesToOnePreviousFileAfterTheCrossingWrite)
{
    fs::create_directories(Drive("Logs"));
    WriteHost(Drive("Logs/bootstrapper.log.bak"), "an older previous file\r\n");
    Logging::LoggingManager manager;
    ASSERT_EQ(manager.TuneChannel("file", InstallerConfig(DrivePath("Logs\\bootstrapper.log"))), 0);

    // 30 bytes of time stamp, 992 of text, CR LF: 1024 bytes a line, so
    // 10240 lines fill the limit exactly.
    const std::string body(992, 'x');
    for (int i = 0; i < 10240; ++i)
        WriteAt(manager, "file", moment_, "%s", body.c_str());
    EXPECT_EQ(fs::file_size(Drive("Logs/bootstrapper.log")), 0xA00000u);
    EXPECT_EQ(ReadHost(Drive("Logs/bootstrapper.log.bak")), "an older previous file\r\n");

    const std::string crossing(992, 'y');
    // This line takes the file to 10485760 + 1024 = 10486784 bytes, or 0xA00400. The comparison is
    // strict, so the exactly full file stayed in place until now. The crossing record is written
    // first and moves with the file, the older previous file is replaced, and the new current file
    // starts empty.
    WriteAt(manager, "file", moment_, "%s", crossing.c_str());
    EXPECT_EQ(fs::file_size(Drive("Logs/bootstrapper.log.bak")), 0xA00400u);
    const std::string previous = ReadHost(Drive("Logs/bootstrapper.log.bak"));
    EXPECT_EQ(previous.substr(previous.size() - 1024), "2026-03-01T14:05:09:007+01:00 " + crossing + "\r\n");
    ASSERT_TRUE(fs::exists(Drive("Logs/bootstrapper.log")));
    EXPECT_EQ(fs::file_size(Drive("Logs/bootstrapper.log")), 0u);

    const std::string next(992, 'z');
    WriteAt(manager, "file", moment_, "%s", next.c_str());
    EXPECT_EQ(ReadHost(Drive("Logs/bootstrapper.log")), "2026-03-01T14:05:09:007+01:00 " + next + "\r\n");
    EXPECT_EQ(fs::file_size(Drive("Logs/bootstrapper.log.bak")), 0xA00400u);
}

struct SizeCase {
    const char* name;
    const char* existing;  // the file before the back end opens it; null: none
    int records;
    size_t currentSize;
    size_t previousSize;  // 0: no previous file
};

TEST_F(FileBackendTest, RotationFollowsTheSizeOfTheFileAfterEachRecord)
{
    const std::string record(58, 'r');  // 60 bytes with the CR LF of the line end
    const std::string big(200, 'b');
    // The limit is 100 bytes and a line has 60. One line stays; two make 120, which move aside and
    // leave an empty file; a third starts that file again at 60. A file that already holds 200
    // bytes is not tested when it is opened: it takes the first record and moves aside with 260.
    const SizeCase cases[] = {
        {"FirstRecordFits", nullptr, 1, 60, 0},
        {"SecondRecordCrossesTheLimit", nullptr, 2, 0, 120},
        {"ThirdRecordStartsTheNewFile", nullptr, 3, 60, 120},
        {"AnOversizedFileGoesAfterTheFirstRecord", big.c_str(), 1, 0, 260},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Drive("Logs"));
        fs::create_directories(Drive("Logs"));
        if (c.existing != nullptr)
            WriteHost(Drive("Logs/app.log"), c.existing);
        // Both back ends must leave the same sizes. The first pass changes the files, so the
        // second one restores the starting state before it begins.
        for (int shared = 0; shared < 2; ++shared) {
            SCOPED_TRACE(shared ? "shared file" : "file");
            fs::remove(Drive("Logs/app.log.bak"));
            if (shared && c.existing != nullptr)
                WriteHost(Drive("Logs/app.log"), c.existing);
            else if (shared)
                fs::remove(Drive("Logs/app.log"));
            std::unique_ptr<Logging::Backend> backend;
            if (shared) {
                backend = std::make_unique<Logging::SharedFileBackend>(DrivePath(""));
                ASSERT_EQ(backend->Configure("app", Bare<Logging::SharedFileConfig>(DrivePath("Logs\\app.log"), 100)), 0);
            } else {
                backend = std::make_unique<Logging::FileBackend>(DrivePath(""));
                ASSERT_EQ(backend->Configure("app", Bare<Logging::FileConfig>(DrivePath("Logs\\app.log"), 100)), 0);
            }
            for (int i = 0; i < c.records; ++i)
                WriteText(*backend, record);
            // Destroying the back end first means that the sizes are read from files it no longer
            // uses.
            backend.reset();
            EXPECT_EQ(ReadHost(Drive("Logs/app.log")).size(), c.currentSize);
            if (c.previousSize == 0)
                EXPECT_FALSE(fs::exists(Drive("Logs/app.log.bak")));
            else
                EXPECT_EQ(ReadHost(Drive("Logs/app.log.bak")).size(), c.previousSize);
        }
    }
}

TEST_F(FileBackendTest, NoSizeTestWithoutALimit)
{
    fs::create_directories(Drive("Logs"));
    Logging::FileBackend backend(DrivePath(""));
    ASSERT_EQ(backend.Configure("app", Bare<Logging::FileConfig>(DrivePath("Logs\\app.log"), 0xFFFFFFFF)), 0);
    const std::string record(1000, 'r');
    // A record takes 1002 bytes with its CR LF, so a hundred make 100200. The value 0xFFFFFFFF
    // switches the size test off.
    for (int i = 0; i < 100; ++i)
        WriteText(backend, record);
    EXPECT_EQ(fs::file_size(Drive("Logs/app.log")), 100200u);
    EXPECT_FALSE(fs::exists(Drive("Logs/app.log.bak")));
}

TEST_F(FileBackendTest, AFileThatCannotBeMovedAsideKeepsItsRecords)
{
    fs::create_directories(Drive("Logs"));
    WriteHost(Drive("Logs/app.log.bak"), "previous");
    Logging::FileBackend backend(DrivePath(""));
    ASSERT_EQ(backend.Configure("app", Bare<Logging::FileConfig>(DrivePath("Logs\\app.log"), 100)), 0);
    const std::string record = std::string(58, 'r');
    const std::string line = record + "\r\n";

    // A reader of the previous file keeps it from being replaced.
    int reader = -1;
    // _SH_DENYNO lets others read and write the file, but the C run time does not share deletion.
    // Both the removal of the previous file and the rename onto its name therefore fail while this
    // descriptor is open.
    ASSERT_EQ(_wsopen_s(&reader, machine_.DrivePathW("Logs\\app.log.bak").c_str(), _O_RDONLY, _SH_DENYNO, 0), 0);
    WriteText(backend, record);
    // The first record leaves 60 bytes, the second 120, over the limit of 100. The move fails, so
    // the file is opened again for appending and both lines stay in it.
    WriteText(backend, record);
    EXPECT_EQ(ReadHost(Drive("Logs/app.log")), line + line);
    EXPECT_EQ(ReadHost(Drive("Logs/app.log.bak")), "previous");
    const std::string report =
        "FileBackend: unable to rename " + DrivePath("Logs\\app.log") + " to " + DrivePath("Logs\\app.log.bak") + ". error ";
    // Windows documents EACCES (13) for a rename onto a name that exists;
    // Wine's run time answers EEXIST (17), so there only the report is checked.
    ExpectDebugOutput(testsupport::UnderWine() ? report : report + "13");
    // At 180 bytes the move is tried and fails again; the record must still be added behind the
    // others.
    WriteText(backend, record);
    EXPECT_EQ(ReadHost(Drive("Logs/app.log")), line + line + line);

    _close(reader);
    // With the reader gone, the fourth record brings the file to 240 bytes and the move succeeds.
    // All four lines reach the previous file together, and the current file starts empty.
    WriteText(backend, record);
    EXPECT_EQ(ReadHost(Drive("Logs/app.log.bak")), line + line + line + line);
    EXPECT_EQ(ReadHost(Drive("Logs/app.log")), "");
}

TEST_F(FileBackendTest, ADayChangeRotatesAfterTheFirstRecordOfTheNewDay)
{
    for (int shared = 0; shared < 2; ++shared) {
        SCOPED_TRACE(shared ? "shared file" : "file");
        fs::remove_all(Drive("Logs"));
        WriteHost(Drive("Logs/app.log"), "two days ago\r\n");
        // Two days back is another calendar day at whatever hour the test runs. The size limit is
        // off, so only the day can cause a rotation.
        SetHostTime(Drive("Logs/app.log"), ::time(nullptr) - 2 * 86400);
        WriteHost(Drive("Logs/today.log"), "earlier today\r\n");
        std::unique_ptr<Logging::Backend> backend;
        std::unique_ptr<Logging::Backend> today;
        if (shared) {
            auto config = Bare<Logging::SharedFileConfig>(DrivePath("Logs\\app.log"), 0xFFFFFFFF);
            config.oneday = true;
            backend = std::make_unique<Logging::SharedFileBackend>(DrivePath(""));
            ASSERT_EQ(backend->Configure("app", config), 0);
            config.file = DrivePath("Logs\\today.log");
            today = std::make_unique<Logging::SharedFileBackend>(DrivePath(""));
            ASSERT_EQ(today->Configure("today", config), 0);
        } else {
            auto config = Bare<Logging::FileConfig>(DrivePath("Logs\\app.log"), 0xFFFFFFFF);
            config.oneday = true;
            backend = std::make_unique<Logging::FileBackend>(DrivePath(""));
            ASSERT_EQ(backend->Configure("app", config), 0);
            config.file = DrivePath("Logs\\today.log");
            today = std::make_unique<Logging::FileBackend>(DrivePath(""));
            ASSERT_EQ(today->Configure("today", config), 0);
        }
        // The day of the file's last change before this write is compared with today. The record
        // is written before that test, so it still lands in the old file and moves aside with it;
        // the next record is the first one in the new file.
        WriteText(*backend, "first of the day");
        EXPECT_EQ(ReadHost(Drive("Logs/app.log.bak")), "two days ago\r\nfirst of the day\r\n");
        EXPECT_EQ(ReadHost(Drive("Logs/app.log")), "");
        WriteText(*backend, "second");
        EXPECT_EQ(ReadHost(Drive("Logs/app.log")), "second\r\n");

        // The counterpart: a file last written today must stay in one piece. Without this check, a
        // back end that rotated on every write would pass the part above.
        WriteText(*today, "later today");
        EXPECT_EQ(ReadHost(Drive("Logs/today.log")), "earlier today\r\nlater today\r\n");
        EXPECT_FALSE(fs::exists(Drive("Logs/today.log.bak")));
    }
}

struct PathCase {
    const char* name;
    const char* home;
    const char* file;
    std::string expected;
};

TEST(LogPath, RelativeNamesGoUnderTheHomeFolder)
{
    const std::string pid = std::to_string(::GetCurrentProcessId());
    // The home folder gets a backslash only when it lacks one, so the first two rows agree. A
    // drive letter or a leading slash of either kind leaves the home folder out. In the last row
    // the template is replaced by the id of this process.
    const PathCase cases[] = {
        {"Relative", "C:\\Home", "a.log", "C:\\Home\\a.log"},
        {"HomeWithBackslash", "C:\\Home\\", "a.log", "C:\\Home\\a.log"},
        {"RelativeFolder", "C:\\Home", "logs\\a.log", "C:\\Home\\logs\\a.log"},
        {"DriveLetter", "C:\\Home", "D:\\a.log", "D:\\a.log"},
        {"Slash", "C:\\Home", "/var/a.log", "/var/a.log"},
        {"Backslash", "C:\\Home", "\\a.log", "\\a.log"},
        {"ProcessId", "C:\\Home", "app-{pid}.log", "C:\\Home\\app-" + pid + ".log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Logging::ResolveLogPath(c.home, c.file), c.expected);
    }
}

TEST_F(FileBackendTest, WithoutAFileNameTheChannelNamesTheLog)
{
    fs::create_directories(Drive("Home"));
    Logging::FileBackend backend(DrivePath("Home"));
    Logging::FileConfig config;
    config.flags = Logging::OF_NATIVE_EOL;
    // The configuration names no file, so the channel name "setup" gives "setup.log", which is
    // relative and goes under the home folder.
    ASSERT_EQ(backend.Configure("setup", config), 0);
    WriteText(backend, "x");
    EXPECT_EQ(ReadHost(Drive("Home/setup.log")), "x\r\n");
    EXPECT_EQ(backend.GetConfig().GetType(), Logging::LOG_BACKEND_FILE);

    // An empty home folder is replaced by the folder of the executable when the back end is
    // constructed.
    Logging::FileBackend defaultHome;
    EXPECT_EQ(defaultHome.GetHomeDir(), Logging::GetExecutableDirectory());
}

TEST_F(FileBackendTest, ADisabledChannelOpensNothing)
{
    fs::create_directories(Drive("Logs"));
    auto config = Bare<Logging::FileConfig>(DrivePath("Logs\\app.log"), 100);
    config.enabled = false;
    Logging::FileBackend backend(DrivePath(""));
    // Configure still succeeds and sets the path, but the open is skipped because enabled is
    // false. The "active" property asks the file itself whether it is open, and a boolean reads
    // back as "0" or "1".
    ASSERT_EQ(backend.Configure("app", config), 0);
    EXPECT_FALSE(fs::exists(Drive("Logs/app.log")));
    std::string active;
    EXPECT_EQ(backend.GetProperty("active", active), 0);
    EXPECT_EQ(active, "0");
}

struct PropertyCase {
    const char* name;
    const char* property;
    int rc;
    std::string value;
};

// Each property of the channel answers its code, and its value when it has one.
template <size_t N>
void ExpectProperties(Logging::LoggingManager& manager, const char* channel, const PropertyCase (&cases)[N])
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string value;
        EXPECT_EQ(manager.GetProperty(channel, c.property, value), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST_F(FileBackendTest, PropertiesOfTheFileChannel)
{
    fs::create_directories(Drive("Logs"));
    Logging::LoggingManager manager;
    ASSERT_EQ(manager.TuneChannel("file", InstallerConfig(DrivePath("Logs\\app.log"))), 0);
    // Numbers may be given in hexadecimal; this one reads back as "256" below. "maxSize" and
    // "append" are registered as writable, while "file" and "number-of-logs" are not and must
    // answer with the read-only code.
    ASSERT_EQ(manager.SetProperty("file", "maxSize", "0x100"), 0);
    ASSERT_EQ(manager.SetProperty("file", "append", "0"), 0);
    EXPECT_EQ(manager.SetProperty("file", "file", DrivePath("other.log").c_str()), Logging::LOGGING_RC_READ_ONLY);
    EXPECT_EQ(manager.SetProperty("file", "number-of-logs", "3"), Logging::LOGGING_RC_READ_ONLY);
    // The "log-file-N" names are parsed by the back end and not registered as properties. Index 2
    // is refused because only 0 and 1 exist. "log-file-x" and "log-file-" hold no number, so they
    // fall through to the ordinary lookup, which does not know them either.
    const PropertyCase cases[] = {
        {"Current", "log-file-0", 0, DrivePath("Logs\\app.log")},
        {"Previous", "log-file-1", 0, DrivePath("Logs\\app.log.bak")},
        {"BeyondThePrevious", "log-file-2", Logging::LOGGING_RC_NO_SUCH_PROPERTY, ""},
        {"NotANumber", "log-file-x", Logging::LOGGING_RC_NO_SUCH_PROPERTY, ""},
        {"NoNumber", "log-file-", Logging::LOGGING_RC_NO_SUCH_PROPERTY, ""},
        {"NumberOfLogs", "number-of-logs", 0, "2"},
        {"Active", "active", 0, "1"},
        {"MaxSize", "maxSize", 0, "256"},
        {"Append", "append", 0, "0"},
        {"OneDay", "oneday", 0, "0"},
        {"File", "file", 0, DrivePath("Logs\\app.log")},
    };
    ExpectProperties(manager, "file", cases);
}

TEST_F(FileBackendTest, PropertiesOfTheSharedFileChannel)
{
    Logging::LoggingManager manager;
    // The limit 0x2000000 is 32 * 1024 * 1024 = 33554432, the value expected in decimal below. No
    // file is created here, as this back end opens one only to write a record; the names can be
    // asked for all the same.
    ASSERT_EQ(manager.TuneChannel("shared", Bare<Logging::SharedFileConfig>(DrivePath("shared.log"), 0x2000000)), 0);
    ASSERT_EQ(manager.SetProperty("shared", "timeout", "500"), 0);
    const PropertyCase cases[] = {
        {"Current", "log-file-0", 0, DrivePath("shared.log")},
        {"Previous", "log-file-1", 0, DrivePath("shared.log.bak")},
        {"BeyondThePrevious", "log-file-2", Logging::LOGGING_RC_NO_SUCH_PROPERTY, ""},
        {"NumberOfLogs", "number-of-logs", 0, "2"},
        {"Timeout", "timeout", 0, "500"},
        {"MaxSize", "maxSize", 0, "33554432"},
        {"NotAFileChannelProperty", "append", Logging::LOGGING_RC_NO_SUCH_PROPERTY, ""},
    };
    ExpectProperties(manager, "shared", cases);
}

TEST_F(FileBackendTest, ReadLogReadsTheCurrentOrThePreviousFile)
{
    fs::create_directories(Drive("Logs"));
    WriteHost(Drive("Logs/app.log.bak"), "old 1\r\nold 2\r\n");
    Logging::FileBackend backend(DrivePath(""));
    ASSERT_EQ(backend.Configure("app", Bare<Logging::FileConfig>(DrivePath("Logs\\app.log"), 0xFFFFFFFF)), 0);
    WriteText(backend, "new 1");
    WriteText(backend, "new 2");
    std::string text;
    // With a line count of 0 both lines come back, and their CR LF ends arrive as a single LF.
    // File index 0 reads the current file and 1 the previous one.
    EXPECT_EQ(backend.ReadLog(0, text, 0), 0);
    EXPECT_EQ(text, "new 1\nnew 2\n");
    EXPECT_EQ(backend.ReadLog(0, text, 1), 0);
    EXPECT_EQ(text, "old 1\nold 2\n");
}

TEST_F(FileBackendTest, ASharedFileHeldTooLongByAnotherWriterDropsTheRecord)
{
    Logging::SharedFileBackend backend(DrivePath(""));
    auto config = Bare<Logging::SharedFileConfig>(DrivePath("shared.log"), 0xFFFFFFFF);
    config.timeout = 30;
    ASSERT_EQ(backend.Configure("shared", config), 0);
    int holder = -1;
    // The holder denies writing to others, so the back end cannot open the file and gives up after
    // its timeout of 30. Error 13 in the report is EACCES.
    ASSERT_EQ(_wsopen_s(&holder, machine_.DrivePathW("shared.log").c_str(), _O_RDWR | _O_CREAT, _SH_DENYWR, _S_IREAD | _S_IWRITE), 0);
    WriteText(backend, "dropped");
    ExpectDebugOutput("FileIo(" + DrivePath("shared.log") + "): open failed. Error 13");
    _close(holder);
    // The first record is dropped and not kept for later, so after the holder has closed the file
    // only this one may appear in it.
    WriteText(backend, "written");
    EXPECT_EQ(ReadHost(Drive("shared.log")), "written\r\n");
}

// --- two processes on one shared file ---

constexpr const char* kChildRole = "LOGGING_SHARED_FILE_CHILD";
constexpr const char* kChildFile = "LOGGING_SHARED_FILE_PATH";
constexpr const char* kChildMaxSize = "LOGGING_SHARED_FILE_MAX";
constexpr int kChildLines = 1500;
// Optional: lines per round and the number of rounds, and the stem of the
// files by which the test starts each round ("<stem>-go-<round>") and the
// child reports it done ("<stem>-done-<child>-<round>").
constexpr const char* kChildRoundLines = "LOGGING_SHARED_FILE_ROUND_LINES";
constexpr const char* kChildRounds = "LOGGING_SHARED_FILE_ROUNDS";
constexpr const char* kChildSync = "LOGGING_SHARED_FILE_SYNC";

std::string ChildLine(int child, int line)
{
    // Lines of different lengths, so a torn or interleaved write shows.
    return "child " + std::to_string(child) + " line " + std::to_string(line) + " " +
           std::string(static_cast<size_t>(line % 97) * 3, static_cast<char>('a' + child));
}

// Runs only as a child of the two-process test: writes its lines to the
// shared file named in the environment.
TEST(SharedFileChild, WritesItsLines)
{
    // This test is part of the normal list as well. Without the variable it skips itself, so an
    // ordinary run does not write to a shared file.
    const char* role = std::getenv(kChildRole);
    if (role == nullptr)
        GTEST_SKIP() << "runs only as a child of the two-process shared-file test";
    const char* file = std::getenv(kChildFile);
    const char* maxSize = std::getenv(kChildMaxSize);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(maxSize, nullptr);
    const int child = std::atoi(role);
    Logging::LoggingManager manager;
    Logging::SharedFileConfig config;
    config.file = file;
    config.flags = Logging::OF_NATIVE_EOL;
    // A long wait, because a record that cannot open the file in time is dropped, and the parent
    // would count it as lost.
    config.timeout = 60000;
    config.maxSize = static_cast<uint32_t>(std::strtoul(maxSize, nullptr, 10));
    ASSERT_EQ(manager.TuneChannel("shared", config), 0);
    const char* sync = std::getenv(kChildSync);
    // Without the sync variable there is a single round with all 1500 lines, and no marker files
    // are used. With it, the two other variables must be set too, since atoi cannot take a null
    // pointer.
    const int rounds = sync != nullptr ? std::atoi(std::getenv(kChildRounds)) : 1;
    const int perRound = sync != nullptr ? std::atoi(std::getenv(kChildRoundLines)) : kChildLines;
    for (int round = 0; round < rounds; ++round) {
        if (sync != nullptr) {
            const std::string go = std::string(sync) + "-go-" + std::to_string(round);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // The existence of the file is the signal, and its content does not matter. The time
            // limit ends the child if the parent stops before it starts this round.
            while (GetFileAttributesA(go.c_str()) == INVALID_FILE_ATTRIBUTES) {
                ASSERT_LT(std::chrono::steady_clock::now(), limit) << "never told to start round " << round;
                Sleep(1);
            }
        }
        for (int i = round * perRound; i < (round + 1) * perRound; ++i) {
            const std::string line = ChildLine(child, i);
            Logging::LogRecord record;
            record.InitReadyText("shared", Logging::LOG_LEVEL_INFORMATION, line.data(),
                                 static_cast<uint32_t>(line.size()));
            manager.WriteRecord("shared", record);
        }
        if (sync != nullptr) {
            // The name holds both the child and the round, so a marker from an earlier round
            // cannot be taken for this one. It is made after the last WriteRecord of the round has
            // returned.
            const std::string done = std::string(sync) + "-done-" + std::to_string(child) + "-" + std::to_string(round);
            const HANDLE made =
                CreateFileA(done.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(made, INVALID_HANDLE_VALUE);
            CloseHandle(made);
        }
    }
}

// Two child processes write their lines to one shared file at once.
void RunTwoWriters(const std::string& file, uint32_t maxSize)
{
    const auto environment = [&](int child) {
        return testsupport::EnvironmentList{{kChildRole, std::to_string(child)},
                                            {kChildFile, file},
                                            {kChildMaxSize, std::to_string(maxSize)}};
    };
    // Both children are started before either is waited for; otherwise they would write one after
    // the other and the test would show nothing about sharing.
    testsupport::ChildProcess first("SharedFileChild.WritesItsLines", environment(1));
    testsupport::ChildProcess second("SharedFileChild.WritesItsLines", environment(2));
    ASSERT_TRUE(first.Started()) << first.StartError();
    ASSERT_TRUE(second.Started()) << second.StartError();
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
}

struct TwoProcessCase {
    const char* name;
    bool rotate;
};

// Gives the test framework a readable name to print for a failing parameter.
void PrintTo(const TwoProcessCase& c, std::ostream* out)
{
    *out << c.name;
}

class SharedFileTwoProcesses : public FileBackendTest, public ::testing::WithParamInterface<TwoProcessCase> {};

TEST_P(SharedFileTwoProcesses, NoLineIsLostOrInterleaved)
{
    size_t total = 0;
    for (int child = 1; child <= 2; ++child)
        for (int i = 0; i < kChildLines; ++i)
            total += ChildLine(child, i).size() + 2;
    // With rotation the limit is crossed once: the new file never reaches it.
    const uint32_t maxSize = GetParam().rotate ? static_cast<uint32_t>(total * 6 / 10) : 0xFFFFFFFF;

    RunTwoWriters(DrivePath("shared.log"), maxSize);

    const std::string previous = ReadHost(Drive("shared.log.bak"));
    const std::string current = ReadHost(Drive("shared.log"));
    EXPECT_EQ(!previous.empty(), GetParam().rotate);
    const std::string all = previous + current;
    EXPECT_EQ(all.size(), total);
    // Counts how often each line occurs. The 3000 lines all differ, so 3000 entries with a count
    // of 1 mean that none is missing and none was written twice.
    std::map<std::string, int> seen;
    const std::regex pattern("child ([12]) line ([0-9]+) ([a-z]*)");
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "a line without its end at byte " << start;
        const std::string line = all.substr(start, end - start);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, pattern)) << "torn line: " << line.substr(0, 80);
        // A line can have the right form and still mix two writers. Rebuilding it from its own
        // numbers also checks the length and the letter of its tail.
        ASSERT_EQ(line, ChildLine(std::stoi(match[1]), std::stoi(match[2]))) << "mixed line";
        ++seen[line];
        start = end + 2;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kChildLines));
    for (const auto& [line, count] : seen)
        EXPECT_EQ(count, 1) << line;
}

// Both writers cross a small limit many times while the other writes: each
// rotation must move the whole file under the other writer's feet, never
// drop a file just moved aside or write into one. What is left, the previous
// file and then the current one, is the newest part of the common stream of
// records, so each writer's lines there are a run without gaps that ends at
// its last line.
TEST_F(FileBackendTest, SharedFileTwoProcessesRotatingManyTimesKeepTheNewestRecordsWhole)
{
    size_t total = 0;
    size_t longest = 0;
    for (int child = 1; child <= 2; ++child)
        for (int i = 0; i < kChildLines; ++i) {
            total += ChildLine(child, i).size() + 2;
            longest = std::max(longest, ChildLine(child, i).size() + 2);
        }
    // Each rotation takes more than a fortieth of all bytes away, so there are fewer than forty of
    // them in the run.
    const auto maxSize = static_cast<uint32_t>(total / 40);

    RunTwoWriters(DrivePath("shared.log"), maxSize);

    const std::string previous = ReadHost(Drive("shared.log.bak"));
    const std::string current = ReadHost(Drive("shared.log"));
    // The previous file was moved aside just after it crossed the limit.
    EXPECT_GT(previous.size(), maxSize);
    // Before its last record the file was still within the limit, so it can exceed it by one line
    // at most. The current file has not crossed the limit, or it would have been moved too.
    EXPECT_LE(previous.size(), maxSize + longest);
    EXPECT_LE(current.size(), maxSize);
    const std::string all = previous + current;
    std::map<int, std::vector<int>> lines;
    const std::regex pattern("child ([12]) line ([0-9]+) ([a-z]*)");
    for (size_t start = 0; start < all.size();) {
        const size_t end = all.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "a line without its end at byte " << start;
        const std::string line = all.substr(start, end - start);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, pattern)) << "torn line: " << line.substr(0, 80);
        ASSERT_EQ(line, ChildLine(std::stoi(match[1]), std::stoi(match[2]))) << "mixed line";
        lines[std::stoi(match[1])].push_back(std::stoi(match[2]));
        start = end + 2;
    }
    // A writer that finished well before the other may have had all its lines rotated away. It
    // then has no entry here and nothing is asked of it.
    for (const auto& [child, numbers] : lines) {
        SCOPED_TRACE("child " + std::to_string(child));
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers.back(), kChildLines - 1) << "the newest record is missing";
        for (size_t i = 1; i < numbers.size(); ++i)
            ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "records lost between line " << numbers[i - 1] << " and "
                                                      << numbers[i];
    }
}

// The test above sees only the end of one long run, when one writer often
// writes alone. Here both writers rotate on every record and stop together
// at the end of each of many short rounds, after which what is left must be
// whole: a rotation made after the file was given up lets the other writer
// in between, and its rotation then removes the previous file just moved
// aside (or moves aside its record with the other's), which shows as a
// previous file that is missing or holds more than the newest record.
TEST_F(FileBackendTest, SharedFileTwoProcessesRotatingOnEveryRecordKeepTheNewestAfterEveryRound)
{
    constexpr int kRounds = 150;
    constexpr int kLinesPerRound = 3;
    // Every record crosses the limit.
    constexpr uint32_t kMaxSize = 1;
    const auto environment = [&](int child) {
        return testsupport::EnvironmentList{{kChildRole, std::to_string(child)},
                                            {kChildFile, DrivePath("shared.log")},
                                            {kChildMaxSize, std::to_string(kMaxSize)},
                                            {kChildRoundLines, std::to_string(kLinesPerRound)},
                                            {kChildRounds, std::to_string(kRounds)},
                                            {kChildSync, DrivePath("sync")}};
    };
    // Both children wait for the marker of round 0, so it does not matter which one starts first.
    testsupport::ChildProcess first("SharedFileChild.WritesItsLines", environment(1));
    testsupport::ChildProcess second("SharedFileChild.WritesItsLines", environment(2));
    ASSERT_TRUE(first.Started()) << first.StartError();
    ASSERT_TRUE(second.Started()) << second.StartError();
    // Lets the writers finish (and so end) whatever happens here.
    struct ReleaseAll {
        std::string stem;
        // An ASSERT that fails in the loop returns early. This then creates all the start markers,
        // so the children do not sit out their time limits. The object is declared after both
        // children and so is destroyed before them. After a normal end the markers are merely
        // written again.
        ~ReleaseAll()
        {
            for (int round = 0; round < kRounds; ++round)
                WriteHost(stem + std::to_string(round), "");
        }
    } release{Drive("sync-go-")};

    const std::regex pattern("child ([12]) line ([0-9]+) ([a-z]*)");
    int failedRounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        WriteHost(Drive("sync-go-" + std::to_string(round)), "");
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const std::string suffix = "-" + std::to_string(round);
        // Both children must report the round done before the files are read; until then either
        // one could still rotate.
        while (!fs::exists(Drive("sync-done-1" + suffix)) || !fs::exists(Drive("sync-done-2" + suffix))) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "round " << round << " did not end";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The newest record alone, whole, moved aside; nothing after it.
        const std::string previous = ReadHost(Drive("shared.log.bak"));
        const std::string current = ReadHost(Drive("shared.log"));
        // Removes the CR LF at the end. A file of two bytes or fewer gives an empty line, which
        // the pattern below does not match.
        const std::string line = previous.size() > 2 ? previous.substr(0, previous.size() - 2) : std::string();
        std::smatch match;
        const bool whole = current.empty() && previous.find("\r\n") == line.size() &&
                           std::regex_match(line, match, pattern) &&
                           std::stoi(match[2]) == (round + 1) * kLinesPerRound - 1 &&
                           line == ChildLine(std::stoi(match[1]), std::stoi(match[2]));
        // The count rises only for a failed round, and only the first three are printed in full,
        // so one fault does not fill the output 150 times. The total is checked after the loop.
        if (!whole && ++failedRounds <= 3)
            ADD_FAILURE() << "after round " << round << ": previous \"" << previous.substr(0, 200) << "\", current \""
                          << current.substr(0, 200) << "\"";
    }
    EXPECT_EQ(failedRounds, 0);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
}

// The case names become part of the test names, which may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(All, SharedFileTwoProcesses,
                         ::testing::Values(TwoProcessCase{"Append", false}, TwoProcessCase{"RotateOnce", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
