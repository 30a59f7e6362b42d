#include "logging/file_folder_backend.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_file_test_support.h"
#include "logging/log_record.h"
#include "logging/manager.h"
#include "testsupport/child_process.h"
#include "testsupport/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 10000;
constexpr const char* kHeldFile = "FILE_FOLDER_HELD_FILE";
constexpr const char* kHeldSignal = "FILE_FOLDER_HELD_SIGNAL";

using Logging::Testing::ReadHost;
using Logging::Testing::WriteHost;

void SetHostAge(const std::string& path, std::chrono::minutes age)
{
    std::error_code error;
    fs::last_write_time(path, fs::file_time_type::clock::now() - age, error);
    ASSERT_FALSE(error) << path << ": " << error.message();
}

std::vector<std::string> Listing(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A record with the text alone and CR LF.
void WriteRecord(Logging::Backend& backend, const char* channel, const std::string& text)
{
    Logging::LogRecord record;
    record.InitReadyText(channel, Logging::LOG_LEVEL_INFORMATION, text.data(), static_cast<uint32_t>(text.size()));
    backend.Write(record);
}

class FileFolderTest : public testsupport::MachineTest {
protected:
    std::string Drive(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }

    // Files "P*.log" of the folder "logs" on the system drive; no clean-up
    // unless asked.
    Logging::FileFolderConfig Config() const
    {
        Logging::FileFolderConfig config;
        config.folder = machine_.DrivePath("logs");
        config.prefix = "P";
        config.extension = "log";
        config.maxAge = Logging::kFileFolderNotSet;
        config.flags = Logging::OF_NATIVE_EOL;
        return config;
    }

    static void WaitForScan(const Logging::FileFolderBackend& backend)
    {
        const auto start = Clock::now();
        while (backend.GetScanCount() == 0 && Clock::now() - start < std::chrono::milliseconds(kWaitMs))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(backend.GetScanCount(), 0u) << "no scan in time";
    }
};

struct ThreadCase {
    const char* name;
    uint32_t maxFiles;
    uint32_t maxAge;
    bool running;
};
const ThreadCase kThreadCases[] = {
    {"NeitherLimit", Logging::kFileFolderNotSet, Logging::kFileFolderNotSet, false},
    {"AgeOnly", Logging::kFileFolderNotSet, 168, true},
    {"CountOnly", 3, Logging::kFileFolderNotSet, true},
};

TEST_F(FileFolderTest, TheCleanupThreadRunsOnlyWithALimit)
{
    fs::create_directories(Drive("logs"));
    for (const ThreadCase& c : kThreadCases) {
        SCOPED_TRACE(c.name);
        Logging::FileFolderBackend backend;
        Logging::FileFolderConfig config = Config();
        config.maxFiles = c.maxFiles;
        config.maxAge = c.maxAge;
        ASSERT_EQ(backend.Configure("ff", config), Logging::LOGGING_RC_NOERROR);
        EXPECT_EQ(backend.IsCleanupRunning(), c.running);
        backend.Close();
        EXPECT_FALSE(backend.IsCleanupRunning());
    }
}

TEST_F(FileFolderTest, AnEmptyFolderCannotMakeAChannel)
{
    Logging::FileFolderConfig config = Config();
    config.folder.clear();
    auto& manager = Logging::GetLoggingManager();
    EXPECT_EQ(manager.TuneChannel("ff", config), Logging::LOGGING_RC_INVALID_PARAM);
    EXPECT_FALSE(manager.ChannelExists("ff", true));
}

TEST_F(FileFolderTest, EachSubChannelWritesItsOwnFile)
{
    fs::create_directories(Drive("logs"));
    auto& manager = Logging::GetLoggingManager();
    ASSERT_EQ(manager.TuneChannel("ff", Config()), Logging::LOGGING_RC_NOERROR);
    for (const char* channel : {"ff#one", "ff#two", "ff#one", "ff", "ff#"}) {
        Logging::LogRecord record;
        const std::string text = std::string("to ") + channel;
        record.InitReadyText(channel, Logging::LOG_LEVEL_INFORMATION, text.data(), static_cast<uint32_t>(text.size()));
        manager.WriteRecord(record.GetChannelName(), record);
    }
    std::string subChannel;
    EXPECT_EQ(manager.RemoveChannel("ff"), Logging::LOGGING_RC_NOERROR);
    EXPECT_EQ(Listing(Drive("logs")), (std::vector<std::string>{"Pone.log", "Ptwo.log"}));
    EXPECT_EQ(ReadHost(Drive("logs/Pone.log")), "to ff#one\r\nto ff#one\r\n");
    EXPECT_EQ(ReadHost(Drive("logs/Ptwo.log")), "to ff#two\r\n");

    // Without an extension the name has no dot; a relative folder lies in
    // the home folder.
    Logging::FileFolderBackend backend(machine_.DrivePath("home"));
    Logging::FileFolderConfig config = Config();
    config.folder = "logs";
    config.extension.clear();
    fs::create_directories(Drive("home/logs"));
    ASSERT_EQ(backend.Configure("ff", config), Logging::LOGGING_RC_NOERROR);
    EXPECT_EQ(backend.GetFolderPath(), machine_.DrivePath("home\\logs\\"));
    WriteRecord(backend, "ff#three", "three");
    EXPECT_EQ(Listing(Drive("home/logs")), (std::vector<std::string>{"Pthree"}));
    EXPECT_EQ(backend.GetSubChannelName("ff", "x", subChannel), Logging::LOGGING_RC_NOERROR);
    EXPECT_EQ(subChannel, "ff#x");
}

TEST_F(FileFolderTest, ASubChannelNeverNamesAFileOutsideTheFolder)
{
    fs::create_directories(Drive("logs/inner"));
    Logging::FileFolderBackend backend;
    Logging::FileFolderConfig config = Config();
    config.prefix.clear();
    ASSERT_EQ(backend.Configure("ff", config), Logging::LOGGING_RC_NOERROR);
    const std::vector<std::string> before = Listing(Drive(""));
    for (const char* channel : {"ff#..\\x", "ff#../x", "ff#..", "ff#.", "ff#inner\\x", "ff#inner/x", "ff#C:x",
                                "ff#x:stream", "ff#a*b", "ff#a?b", "ff#a\tb"}) {
        SCOPED_TRACE(channel);
        WriteRecord(backend, channel, "escaped");
    }
    EXPECT_EQ(Listing(Drive("")), before);
    EXPECT_EQ(Listing(Drive("logs")), (std::vector<std::string>{"inner"}));
    EXPECT_TRUE(Listing(Drive("logs/inner")).empty());
    // An ordinary name with dots stays inside.
    WriteRecord(backend, "ff#a..b", "kept");
    EXPECT_EQ(ReadHost(Drive("logs/a..b.log")), "kept\r\n");
}

struct FolderSizeCase {
    const char* name;
    size_t existing;
    std::string expected;
};

TEST_F(FileFolderTest, AFileAtItsSizeLimitStartsAgain)
{
    const FolderSizeCase cases[] = {
        {"Below", 999, std::string(999, 'o') + "new\r\n"},
        {"AtLimit", 1000, "new\r\n"},
        {"Above", 1500, "new\r\n"},
    };
    for (const FolderSizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteHost(Drive("logs/Ps.log"), std::string(c.existing, 'o'));
        Logging::FileFolderBackend backend;
        Logging::FileFolderConfig config = Config();
        config.maxSize = 1000;
        ASSERT_EQ(backend.Configure("ff", config), Logging::LOGGING_RC_NOERROR);
        WriteRecord(backend, "ff#s", "new");
        EXPECT_EQ(ReadHost(Drive("logs/Ps.log")), c.expected);
    }
}

TEST_F(FileFolderTest, AConfiguredFileIsEmptiedAtOpenAndKeptOpen)
{
    WriteHost(Drive("logs/fixed.log"), "from before\r\n");
    auto& manager = Logging::GetLoggingManager();
    Logging::FileFolderConfig config = Config();
    config.file = "fixed.log";
    ASSERT_EQ(manager.TuneChannel("ff", config), Logging::LOGGING_RC_NOERROR);
    Logging::LogRecord record;
    record.InitReadyText("ff#ignored", Logging::LOG_LEVEL_INFORMATION, "one", 3);
    manager.WriteRecord(record.GetChannelName(), record);
    std::string text;
    EXPECT_EQ(manager.GetProperty("ff", "active", text), Logging::LOGGING_RC_NOERROR);
    EXPECT_EQ(text, "1");
    EXPECT_EQ(manager.GetProperty("ff", "file", text), Logging::LOGGING_RC_NOERROR);
    EXPECT_EQ(text, machine_.DrivePath("logs\\fixed.log"));
    EXPECT_EQ(manager.GetProperty("ff", "homeDir", text), Logging::LOGGING_RC_NOERROR);
    EXPECT_EQ(text, machine_.DrivePath("logs\\"));
    EXPECT_EQ(manager.SetProperty("ff", "folder", "elsewhere"), Logging::LOGGING_RC_READ_ONLY);
    EXPECT_EQ(manager.SetProperty("ff", "maxFiles", "7"), Logging::LOGGING_RC_NOERROR);
    uint32_t maxFiles = 0;
    EXPECT_EQ(manager.GetDWordProperty("ff", "maxFiles", maxFiles), Logging::LOGGING_RC_NOERROR);
    EXPECT_EQ(maxFiles, 7u);
    EXPECT_EQ(manager.RemoveChannel("ff"), Logging::LOGGING_RC_NOERROR);
    EXPECT_EQ(ReadHost(Drive("logs/fixed.log")), "one\r\n");
    EXPECT_EQ(Listing(Drive("logs")), (std::vector<std::string>{"fixed.log"}));

    Logging::FileFolderBackend backend;
    ASSERT_EQ(backend.Configure("ff", config), Logging::LOGGING_RC_NOERROR);
    WriteRecord(backend, "ff", "two");
    EXPECT_EQ(backend.ReadLog(0, text, 0), Logging::LOGGING_RC_NOERROR);
    EXPECT_EQ(text, "two\n");
    EXPECT_EQ(backend.ReadLog(0, text, 1), Logging::LOGGING_RC_NO_ACCESS);
}

TEST_F(FileFolderTest, OldFilesGoAtTheFirstScan)
{
    struct AgeCase {
        const char* file;
        int minutes;
        bool kept;
    };
    const AgeCase cases[] = {
        {"Pold.log", 169 * 60 + 1, false},
        {"Palmost.log", 168 * 60 + 59, true},
        {"Pnew.log", 5, true},
        {"Pfuture.log", -120, true},
        {"other.log", 300 * 60, true},  // not prefix*.extension
        {"Pold.txt", 300 * 60, true},
    };
    for (const AgeCase& c : cases) {
        WriteHost(Drive("logs/") + c.file, "x");
        SetHostAge(Drive("logs/") + c.file, std::chrono::minutes(c.minutes));
    }
    Logging::FileFolderBackend backend;
    Logging::FileFolderConfig config = Config();
    config.maxAge = 168;
    ASSERT_EQ(backend.Configure("ff", config), Logging::LOGGING_RC_NOERROR);
    WaitForScan(backend);
    for (const AgeCase& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(fs::exists(Drive("logs/") + c.file), c.kept);
    }
    std::string activity;
    EXPECT_EQ(backend.GetProperty("activity", activity), Logging::LOGGING_RC_NOERROR);
    EXPECT_FALSE(activity.empty());
    EXPECT_EQ(activity.find('\n'), std::string::npos);
}

TEST_F(FileFolderTest, BeyondMaxFilesTheOldestGo)
{
    for (int i = 0; i < 5; ++i) {
        const std::string path = Drive("logs/P" + std::to_string(i) + ".log");
        WriteHost(path, "x");
        SetHostAge(path, std::chrono::minutes(10 * (i + 1)));  // P4 the oldest
    }
    Logging::FileFolderBackend backend;
    Logging::FileFolderConfig config = Config();
    config.maxFiles = 3;
    ASSERT_EQ(backend.Configure("ff", config), Logging::LOGGING_RC_NOERROR);
    WaitForScan(backend);
    EXPECT_EQ(Listing(Drive("logs")), (std::vector<std::string>{"P0.log", "P1.log", "P2.log"}));
    EXPECT_EQ(backend.GetCount(), 3u);
    uint32_t count = 0;
    EXPECT_EQ(backend.GetDWordProperty("count", count), Logging::LOGGING_RC_NOERROR);
    EXPECT_EQ(count, 3u);
}

// Opens a file for reading as a tolerant reader does: sharing every access,
// deletion included, so that nothing but a check for other opens keeps the
// clean-up from removing it.
HANDLE OpenSharingAll(const std::wstring& path)
{
    return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Holds the file named by kHeldFile open (sharing every access) until the
// file named by kHeldSignal disappears; makes kHeldSignal + ".held" once it
// holds it.
TEST(FileFolderChild, HoldsAFileOpen)
{
    const char* file = std::getenv(kHeldFile);
    const char* signal = std::getenv(kHeldSignal);
    if (file == nullptr || signal == nullptr)
        GTEST_SKIP() << "runs only as the child of FileFolderTest.FilesInUseAreLeftAlone";
    const std::string narrow(file);
    const std::wstring path(narrow.begin(), narrow.end());  // the test's paths are ASCII
    HANDLE held = OpenSharingAll(path);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::ofstream(std::string(signal) + ".held") << "held";
    const auto start = Clock::now();
    while (fs::exists(signal) && Clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::CloseHandle(held);
}

TEST_F(FileFolderTest, FilesInUseAreLeftAlone)
{
    for (int i = 0; i < 5; ++i) {
        const std::string path = Drive("logs/P" + std::to_string(i) + ".log");
        WriteHost(path, "x");
        SetHostAge(path, std::chrono::minutes(200 * 60 + 10 * (i + 1)));  // all too old; P4 the oldest
    }
    // P4 is open in this process, P3 in another one.
    HANDLE own = OpenSharingAll(machine_.DrivePathW("logs\\P4.log"));
    ASSERT_NE(own, INVALID_HANDLE_VALUE);
    const std::string signal = Drive("signal");
    WriteHost(signal, "");
    testsupport::ChildProcess child("FileFolderChild.HoldsAFileOpen",
                                    {{kHeldFile, machine_.DrivePath("logs\\P3.log")}, {kHeldSignal, signal}});
    ASSERT_TRUE(child.Started()) << child.StartError();
    struct Release {
        std::string signal;
        ~Release() { fs::remove(signal); }
    } release{signal};
    const auto start = Clock::now();
    while (!fs::exists(signal + ".held") && Clock::now() - start < std::chrono::milliseconds(kWaitMs))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(signal + ".held")) << "the child did not open the file";

    struct PassCase {
        const char* name;
        uint32_t maxAge;
        uint32_t maxFiles;
        std::vector<std::string> left;
    };
    const PassCase cases[] = {
        // By age every file goes but the two in use.
        {"ByAge", 168, Logging::kFileFolderNotSet, {"P3.log", "P4.log"}},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        Logging::FileFolderBackend backend;
        Logging::FileFolderConfig config = Config();
        config.maxAge = c.maxAge;
        config.maxFiles = c.maxFiles;
        ASSERT_EQ(backend.Configure("ff", config), Logging::LOGGING_RC_NOERROR);
        WaitForScan(backend);
        EXPECT_EQ(Listing(Drive("logs")), c.left);
    }
    // By count (3 allowed): the oldest two are in use and stay counted; no
    // newer file is removed in their place.
    for (int i = 0; i < 3; ++i) {
        const std::string path = Drive("logs/Q" + std::to_string(i) + ".log");
        WriteHost(path, "x");
        SetHostAge(path, std::chrono::minutes(10 * (i + 1)));
    }
    Logging::FileFolderBackend backend;
    Logging::FileFolderConfig config = Config();
    config.prefix.clear();
    config.maxFiles = 3;
    ASSERT_EQ(backend.Configure("ff", config), Logging::LOGGING_RC_NOERROR);
    WaitForScan(backend);
    EXPECT_EQ(Listing(Drive("logs")), (std::vector<std::string>{"P3.log", "P4.log", "Q0.log", "Q1.log", "Q2.log"}));
    EXPECT_EQ(backend.GetCount(), 5u);
    ::CloseHandle(own);
    fs::remove(signal);
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(FileFolderTest, RemovingTheChannelStopsItsThreadAtOnce)
{
    fs::create_directories(Drive("logs"));
    auto& manager = Logging::GetLoggingManager();
    Logging::FileFolderConfig config = Config();
    config.maxAge = 1;
    config.scanPeriod = 10;
    ASSERT_EQ(manager.TuneChannel("ff", config), Logging::LOGGING_RC_NOERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    EXPECT_EQ(manager.RemoveChannel("ff"), Logging::LOGGING_RC_NOERROR);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
