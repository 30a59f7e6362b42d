#include "logging/file_backend.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>

#include <gtest/gtest.h>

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
#include <vector>

#include "foundation/date_time.h"
#include "logging/log_record.h"
#include "logging/manager.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/environment.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// 2026-03-01 14:05:09.007 in a zone one hour east of UTC without daylight
// saving time.
constexpr int64_t kMomentSeconds = 1772370309;
constexpr int32_t kMomentNanoseconds = 7000000;
constexpr const char* kZone = "CET-1";

std::string ReadHost(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteHost(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

void SetHostTime(const std::string& path, time_t when)
{
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Writes one formatted record at a fixed time through the manager.
void WriteAt(Logging::LoggingManager& manager, const char* channel, const Common::DateTime& when,
             const char* format, ...)
{
    Logging::LogRecord record;
    va_list args;
    va_start(args, format);
    record.InitFormatted(channel, Logging::LOG_LEVEL_INFORMATION, nullptr, format, args);
    record.SetTime(when);
    manager.WriteRecord(channel, record);
    va_end(args);
}

// Writes one ready-text record straight to a back end.
void WriteText(Logging::Backend& backend, const std::string& text)
{
    Logging::LogRecord record;
    record.InitReadyText("file", Logging::LOG_LEVEL_INFORMATION, text.data(), static_cast<uint32_t>(text.size()));
    backend.Write(record);
}

class FileBackendTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        const char* zone = std::getenv("TZ");
        hadZone_ = zone != nullptr;
        if (hadZone_)
            savedZone_ = zone;
        testsupport::SetEnvironment("TZ", kZone);
        testsupport::ReloadTimeZone();
        Logging::Detail::ResetRecordCaches();
        // The calendar fields are taken in the zone of the moment of making.
        moment_ = Common::DateTime(Common::DateTime::Local, kMomentSeconds, kMomentNanoseconds);
    }
    void TearDown() override
    {
        if (hadZone_)
            testsupport::SetEnvironment("TZ", savedZone_.c_str());
        else
            testsupport::SetEnvironment("TZ", nullptr);
        testsupport::ReloadTimeZone();
        Logging::Detail::ResetRecordCaches();
    }

    std::string Drive(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }
    std::string DebugOutput() const { return ReadHost(machine_.Path("debug-output.log")); }

    static Logging::FileConfig InstallerConfig(const std::string& file)
    {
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
    bool hadZone_ = false;
    std::string savedZone_;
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
    const LineCase cases[] = {
        {"InstallerChannel", 0x100094, "2026-03-01T14:05:09:007+01:00 hello\r\n"},
        {"PlainTimeStamp", 0x94, "2026-03-01 14:05:09:007 hello\r\n"},
        {"DefaultFlags", 0x1000F4, "2026-03-01T14:05:09:007+01:00 " + thread + " I00000000: hello\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Logging::LoggingManager manager;
        Logging::FileConfig config = InstallerConfig("C:\\ProgramData\\Vexa\\Logs\\bootstrapper.log");
        config.append = false;
        config.flags = c.flags;
        ASSERT_EQ(manager.TuneChannel("file", config), 0);
        ASSERT_EQ(manager.SetDefaultChannel("file"), 0);
        WriteAt(manager, nullptr, moment_, "%s", "hello");
        manager.RemoveAllChannels();
        EXPECT_EQ(ReadHost(Drive("ProgramData/Vexa/Logs/bootstrapper.log")), c.expected);
    }
}

TEST_F(FileBackendTest, TenMegabyteLimitRotatesToOnePreviousFileAfterTheCrossingWrite)
{
    fs::create_directories(Drive("Logs"));
    WriteHost(Drive("Logs/bootstrapper.log.bak"), "an older previous file\r\n");
    Logging::LoggingManager manager;
    ASSERT_EQ(manager.TuneChannel("file", InstallerConfig("C:\\Logs\\bootstrapper.log")), 0);

    // 30 bytes of time stamp, 992 of text, CR LF: 1024 bytes a line, so
    // 10240 lines fill the limit exactly.
    const std::string body(992, 'x');
    for (int i = 0; i < 10240; ++i)
        WriteAt(manager, "file", moment_, "%s", body.c_str());
    EXPECT_EQ(fs::file_size(Drive("Logs/bootstrapper.log")), 0xA00000u);
    EXPECT_EQ(ReadHost(Drive("Logs/bootstrapper.log.bak")), "an older previous file\r\n");

    const std::string crossing(992, 'y');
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
        for (int shared = 0; shared < 2; ++shared) {
            SCOPED_TRACE(shared ? "shared file" : "file");
            fs::remove(Drive("Logs/app.log.bak"));
            if (shared && c.existing != nullptr)
                WriteHost(Drive("Logs/app.log"), c.existing);
            else if (shared)
                fs::remove(Drive("Logs/app.log"));
            std::unique_ptr<Logging::Backend> backend;
            if (shared) {
                backend = std::make_unique<Logging::SharedFileBackend>("C:\\");
                ASSERT_EQ(backend->Configure("app", Bare<Logging::SharedFileConfig>("C:\\Logs\\app.log", 100)), 0);
            } else {
                backend = std::make_unique<Logging::FileBackend>("C:\\");
                ASSERT_EQ(backend->Configure("app", Bare<Logging::FileConfig>("C:\\Logs\\app.log", 100)), 0);
            }
            for (int i = 0; i < c.records; ++i)
                WriteText(*backend, record);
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
    Logging::FileBackend backend("C:\\");
    ASSERT_EQ(backend.Configure("app", Bare<Logging::FileConfig>("C:\\Logs\\app.log", 0xFFFFFFFF)), 0);
    const std::string record(1000, 'r');
    for (int i = 0; i < 100; ++i)
        WriteText(backend, record);
    EXPECT_EQ(fs::file_size(Drive("Logs/app.log")), 100200u);
    EXPECT_FALSE(fs::exists(Drive("Logs/app.log.bak")));
}

TEST_F(FileBackendTest, AFileThatCannotBeMovedAsideKeepsItsRecords)
{
    fs::create_directories(Drive("Logs"));
    WriteHost(Drive("Logs/app.log.bak"), "previous");
    Logging::FileBackend backend("C:\\");
    ASSERT_EQ(backend.Configure("app", Bare<Logging::FileConfig>("C:\\Logs\\app.log", 100)), 0);
    const std::string record = std::string(58, 'r');
    const std::string line = record + "\r\n";

    // A reader of the previous file keeps it from being replaced.
    int reader = -1;
    ASSERT_EQ(_wsopen_s(&reader, L"C:\\Logs\\app.log.bak", _O_RDONLY, _SH_DENYNO, 0), 0);
    WriteText(backend, record);
    WriteText(backend, record);
    EXPECT_EQ(ReadHost(Drive("Logs/app.log")), line + line);
    EXPECT_EQ(ReadHost(Drive("Logs/app.log.bak")), "previous");
    EXPECT_NE(DebugOutput().find("FileBackend: unable to rename C:\\Logs\\app.log to C:\\Logs\\app.log.bak. error 13"),
              std::string::npos)
        << DebugOutput();
    WriteText(backend, record);
    EXPECT_EQ(ReadHost(Drive("Logs/app.log")), line + line + line);

    _close(reader);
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
        SetHostTime(Drive("Logs/app.log"), ::time(nullptr) - 2 * 86400);
        WriteHost(Drive("Logs/today.log"), "earlier today\r\n");
        std::unique_ptr<Logging::Backend> backend;
        std::unique_ptr<Logging::Backend> today;
        if (shared) {
            auto config = Bare<Logging::SharedFileConfig>("C:\\Logs\\app.log", 0xFFFFFFFF);
            config.oneday = true;
            backend = std::make_unique<Logging::SharedFileBackend>("C:\\");
            ASSERT_EQ(backend->Configure("app", config), 0);
            config.file = "C:\\Logs\\today.log";
            today = std::make_unique<Logging::SharedFileBackend>("C:\\");
            ASSERT_EQ(today->Configure("today", config), 0);
        } else {
            auto config = Bare<Logging::FileConfig>("C:\\Logs\\app.log", 0xFFFFFFFF);
            config.oneday = true;
            backend = std::make_unique<Logging::FileBackend>("C:\\");
            ASSERT_EQ(backend->Configure("app", config), 0);
            config.file = "C:\\Logs\\today.log";
            today = std::make_unique<Logging::FileBackend>("C:\\");
            ASSERT_EQ(today->Configure("today", config), 0);
        }
        WriteText(*backend, "first of the day");
        EXPECT_EQ(ReadHost(Drive("Logs/app.log.bak")), "two days ago\r\nfirst of the day\r\n");
        EXPECT_EQ(ReadHost(Drive("Logs/app.log")), "");
        WriteText(*backend, "second");
        EXPECT_EQ(ReadHost(Drive("Logs/app.log")), "second\r\n");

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
    Logging::FileBackend backend("C:\\Home");
    Logging::FileConfig config;
    config.flags = Logging::OF_NATIVE_EOL;
    ASSERT_EQ(backend.Configure("setup", config), 0);
    WriteText(backend, "x");
    EXPECT_EQ(ReadHost(Drive("Home/setup.log")), "x\r\n");
    EXPECT_EQ(backend.GetConfig().GetType(), Logging::LOG_BACKEND_FILE);

    Logging::FileBackend defaultHome;
    EXPECT_EQ(defaultHome.GetHomeDir(), Logging::GetExecutableDirectory());
}

TEST_F(FileBackendTest, ADisabledChannelOpensNothing)
{
    fs::create_directories(Drive("Logs"));
    auto config = Bare<Logging::FileConfig>("C:\\Logs\\app.log", 100);
    config.enabled = false;
    Logging::FileBackend backend("C:\\");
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
    const char* value;
};

TEST_F(FileBackendTest, PropertiesOfTheFileChannel)
{
    fs::create_directories(Drive("Logs"));
    Logging::LoggingManager manager;
    ASSERT_EQ(manager.TuneChannel("file", InstallerConfig("C:\\Logs\\app.log")), 0);
    ASSERT_EQ(manager.SetProperty("file", "maxSize", "0x100"), 0);
    ASSERT_EQ(manager.SetProperty("file", "append", "0"), 0);
    EXPECT_EQ(manager.SetProperty("file", "file", "C:\\other.log"), Logging::LOGGING_RC_READ_ONLY);
    EXPECT_EQ(manager.SetProperty("file", "number-of-logs", "3"), Logging::LOGGING_RC_READ_ONLY);
    const PropertyCase cases[] = {
        {"Current", "log-file-0", 0, "C:\\Logs\\app.log"},
        {"Previous", "log-file-1", 0, "C:\\Logs\\app.log.bak"},
        {"BeyondThePrevious", "log-file-2", Logging::LOGGING_RC_NO_SUCH_PROPERTY, ""},
        {"NotANumber", "log-file-x", Logging::LOGGING_RC_NO_SUCH_PROPERTY, ""},
        {"NoNumber", "log-file-", Logging::LOGGING_RC_NO_SUCH_PROPERTY, ""},
        {"NumberOfLogs", "number-of-logs", 0, "2"},
        {"Active", "active", 0, "1"},
        {"MaxSize", "maxSize", 0, "256"},
        {"Append", "append", 0, "0"},
        {"OneDay", "oneday", 0, "0"},
        {"File", "file", 0, "C:\\Logs\\app.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string value;
        EXPECT_EQ(manager.GetProperty("file", c.property, value), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST_F(FileBackendTest, PropertiesOfTheSharedFileChannel)
{
    Logging::LoggingManager manager;
    ASSERT_EQ(manager.TuneChannel("shared", Bare<Logging::SharedFileConfig>("C:\\shared.log", 0x2000000)), 0);
    ASSERT_EQ(manager.SetProperty("shared", "timeout", "500"), 0);
    const PropertyCase cases[] = {
        {"Current", "log-file-0", 0, "C:\\shared.log"},
        {"Previous", "log-file-1", 0, "C:\\shared.log.bak"},
        {"BeyondThePrevious", "log-file-2", Logging::LOGGING_RC_NO_SUCH_PROPERTY, ""},
        {"NumberOfLogs", "number-of-logs", 0, "2"},
        {"Timeout", "timeout", 0, "500"},
        {"MaxSize", "maxSize", 0, "33554432"},
        {"NotAFileChannelProperty", "append", Logging::LOGGING_RC_NO_SUCH_PROPERTY, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string value;
        EXPECT_EQ(manager.GetProperty("shared", c.property, value), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST_F(FileBackendTest, ReadLogReadsTheCurrentOrThePreviousFile)
{
    fs::create_directories(Drive("Logs"));
    WriteHost(Drive("Logs/app.log.bak"), "old 1\r\nold 2\r\n");
    Logging::FileBackend backend("C:\\");
    ASSERT_EQ(backend.Configure("app", Bare<Logging::FileConfig>("C:\\Logs\\app.log", 0xFFFFFFFF)), 0);
    WriteText(backend, "new 1");
    WriteText(backend, "new 2");
    std::string text;
    EXPECT_EQ(backend.ReadLog(0, text, 0), 0);
    EXPECT_EQ(text, "new 1\nnew 2\n");
    EXPECT_EQ(backend.ReadLog(0, text, 1), 0);
    EXPECT_EQ(text, "old 1\nold 2\n");
}

TEST_F(FileBackendTest, ASharedFileHeldTooLongByAnotherWriterDropsTheRecord)
{
    Logging::SharedFileBackend backend("C:\\");
    auto config = Bare<Logging::SharedFileConfig>("C:\\shared.log", 0xFFFFFFFF);
    config.timeout = 30;
    ASSERT_EQ(backend.Configure("shared", config), 0);
    int holder = -1;
    ASSERT_EQ(_wsopen_s(&holder, L"C:\\shared.log", _O_RDWR | _O_CREAT, _SH_DENYWR, _S_IREAD | _S_IWRITE), 0);
    WriteText(backend, "dropped");
    EXPECT_NE(DebugOutput().find("FileIo(C:\\shared.log): open failed. Error 13"), std::string::npos)
        << DebugOutput();
    _close(holder);
    WriteText(backend, "written");
    EXPECT_EQ(ReadHost(Drive("shared.log")), "written\r\n");
}

// --- two processes on one shared file ---

constexpr const char* kChildRole = "LOGGING_SHARED_FILE_CHILD";
constexpr int kChildLines = 1500;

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
    const char* role = std::getenv(kChildRole);
    if (role == nullptr)
        GTEST_SKIP() << "runs only as a child of the two-process shared-file test";
    const int child = std::atoi(role);
    Logging::LoggingManager manager;
    Logging::SharedFileConfig config;
    config.file = "C:\\shared.log";
    config.flags = Logging::OF_NATIVE_EOL;
    config.timeout = 60000;
    config.maxSize = static_cast<uint32_t>(std::strtoul(std::getenv("LOGGING_SHARED_FILE_MAX"), nullptr, 10));
    ASSERT_EQ(manager.TuneChannel("shared", config), 0);
    for (int i = 0; i < kChildLines; ++i) {
        const std::string line = ChildLine(child, i);
        Logging::LogRecord record;
        record.InitReadyText("shared", Logging::LOG_LEVEL_INFORMATION, line.data(), static_cast<uint32_t>(line.size()));
        manager.WriteRecord("shared", record);
    }
}

pid_t SpawnChild(int child, uint32_t maxSize)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    env.push_back(std::string(kChildRole) + "=" + std::to_string(child));
    env.push_back("LOGGING_SHARED_FILE_MAX=" + std::to_string(maxSize));
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SharedFileChild.WritesItsLines";
    char* argv[] = {self.data(), filter.data(), nullptr};
    // The child's own test report would mix with the parent's.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

struct TwoProcessCase {
    const char* name;
    bool rotate;
};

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

    const pid_t first = SpawnChild(1, maxSize);
    const pid_t second = SpawnChild(2, maxSize);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    for (pid_t pid : {first, second}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    const std::string previous = ReadHost(Drive("shared.log.bak"));
    const std::string current = ReadHost(Drive("shared.log"));
    EXPECT_EQ(!previous.empty(), GetParam().rotate);
    const std::string all = previous + current;
    EXPECT_EQ(all.size(), total);
    std::map<std::string, int> seen;
    const std::regex pattern("child ([12]) line ([0-9]+) ([a-z]*)");
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "a line without its end at byte " << start;
        const std::string line = all.substr(start, end - start);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, pattern)) << "torn line: " << line.substr(0, 80);
        ASSERT_EQ(line, ChildLine(std::stoi(match[1]), std::stoi(match[2]))) << "mixed line";
        ++seen[line];
        start = end + 2;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kChildLines));
    for (const auto& [line, count] : seen)
        EXPECT_EQ(count, 1) << line;
}

INSTANTIATE_TEST_SUITE_P(All, SharedFileTwoProcesses,
                         ::testing::Values(TwoProcessCase{"Append", false}, TwoProcessCase{"RotateOnce", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
