/*
 * Exercises the library's file access by letting it work on files of a test machine and then
 * looking at the same files through their host paths. A small subclass supplies the file name;
 * tests open, write and close through it, while WriteHost and ReadHost prepare and check contents
 * without going through the library. Reports of failures and of replaced links are looked up in
 * the debugger output that the fixture captures. Fault switches of the simulated machine outlast a
 * single call, so they have to be set back after use. The last tests cover the read-only stream
 * and the thread helper.
 */
#include "logging/file_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "host_file_test_support.h"
#include "symbolic_link_test.h"
#include "files/file_error.h"
#include "logging/name_tables.h"
#include "testsupport/debug_output.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#ifndef _WIN32
#include "winsim/crt_control.h"
#endif

namespace {

namespace fs = std::filesystem;

// A FileIo whose owner names one file and its previous file.
class NamedFile : public Logging::FileIo {
public:
    explicit NamedFile(std::string path) : path_(std::move(path)) {}
    // Index 0 is the current file and 1 its ".bak" neighbour; a higher index gives an empty name,
    // which ReadLastLines is expected to answer with LOGGING_RC_NO_ACCESS.
    void GetFileName(std::string& name, uint32_t index) override
    {
        name = index == 0 ? path_ : index == 1 ? path_ + ".bak" : std::string();
    }

private:
    std::string path_;
};

using Logging::Testing::IsSymbolicLink;
using Logging::Testing::ReadHost;
using Logging::Testing::WriteHost;

// Makes `link` a symbolic link to `target`. Skips where an account of real
// Windows may not make links, and under Wine where it says yes without
// making one; anywhere else a link that is not made fails the test.
void MakeLinkOrSkip(const std::string& target, const std::string& link, bool directory)
{
    std::string why;
    const bool linked = Logging::Testing::MakeSymbolicLink(target, link, directory, why);
    if (!linked && why != Logging::Testing::kLinkNotMade && testsupport::kRealWindows)
        GTEST_SKIP() << "this account may not create symbolic links: " << why;
    if (!linked && why == Logging::Testing::kLinkNotMade)
        SKIP_UNDER_WINE(why);
    ASSERT_TRUE(linked) << why;
}

class FileIoTest : public testsupport::MachineTest {
protected:
    void TearDown() override
    {
#ifndef _WIN32
        // Zero lifts the limit, so a test that ends early does not leave its short writes to the
        // next one.
        winsim::SetMaxBytesPerWrite(0);
#endif
    }

    // A file of the system drive: its host path, and its name for the library.
    std::string Drive(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }
    std::string DrivePath(const std::string& relative) const { return machine_.DrivePath(relative); }
    // Checks that the library reported `text` as debugger output.
    void ExpectDebugOutput(const std::string& text) const
    {
        // Searches for a part of the output, so other messages before or after the expected one do
        // not matter; a miss prints everything that was captured.
        const std::string output = debugOutput_.Text();
        EXPECT_NE(output.find(text), std::string::npos) << output;
    }
    testsupport::DebugOutputCapture debugOutput_;
};

// `expected` is the whole content after "new\r\n" was written to a file that held "old\r\n".
struct AppendCase {
    const char* name;
    bool append;
    const char* expected;
};

TEST_F(FileIoTest, OpenAppendsOrEmptiesTheExistingFile)
{
    const AppendCase cases[] = {
        {"Append", true, "old\r\nnew\r\n"},
        {"Truncate", false, "new\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew in each round, so the truncating case also starts from a file with content
        // and not from what the first case left.
        WriteHost(Drive("Logs/app.log"), "old\r\n");
        NamedFile file(DrivePath("Logs\\app.log"));
        ASSERT_TRUE(file.Open(c.append, 0));
        EXPECT_TRUE(file.IsOpen());
        ASSERT_TRUE(file.Write("new\r\n", 5));
        // The size includes what was there before: 5 + 5 = 10 bytes when appending, 5 after
        // truncation.
        EXPECT_EQ(file.GetSize(), static_cast<int64_t>(std::string(c.expected).size()));
        file.Close();
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(ReadHost(Drive("Logs/app.log")), c.expected);
    }
}

TEST_F(FileIoTest, OpenRemembersTheModificationTimeOfTheFileAsFound)
{
    WriteHost(Drive("old.log"), "x");
    const auto moment = std::chrono::system_clock::from_time_t(1700000000);
    fs::last_write_time(Drive("old.log"), std::chrono::file_clock::from_sys(moment));
    NamedFile old(DrivePath("old.log"));
    ASSERT_TRUE(old.Open(true, 0));
    // Opening for append must store the time the file had before, not the time of the open.
    EXPECT_EQ(old.GetStoredModificationTime(), 1700000000);

    // Taken before the open as a lower bound in whole seconds; a file made within the same second
    // still passes because the check allows equality.
    const int64_t before = static_cast<int64_t>(::time(nullptr));
    NamedFile fresh(DrivePath("fresh.log"));
    ASSERT_TRUE(fresh.Open(true, 0));
    EXPECT_GE(fresh.GetStoredModificationTime(), before);
}

TEST_F(FileIoTest, AnOpenPathOverridesTheOwnersName)
{
    NamedFile file(DrivePath("owner.log"));
    ASSERT_TRUE(file.Open(true, 0, DrivePath("other.log").c_str()));
    ASSERT_TRUE(file.Write("x", 1));
    file.Close();
    EXPECT_EQ(ReadHost(Drive("other.log")), "x");
    // The owner's file must not even be created on the way to the other path.
    EXPECT_FALSE(fs::exists(Drive("owner.log")));
}

TEST_F(FileIoTest, ASecondWriterIsRefusedAtOnceWithoutTimeOut)
{
    NamedFile first(DrivePath("app.log"));
    ASSERT_TRUE(first.Open(true, 0));
    NamedFile second(DrivePath("app.log"));
    // `first` is still open here; with a time-out of 0 the refusal has to come from the first
    // attempt.
    EXPECT_FALSE(second.Open(true, 0));
    ExpectDebugOutput("FileIo(" + DrivePath("app.log") + "): open failed. Error 13");
    // The writer's file stays readable for others.
    EXPECT_TRUE(first.Write("line\r\n", 6));
    // Read before Close, so this also shows that the six bytes have reached the file and do not
    // wait in a buffer.
    EXPECT_EQ(ReadHost(Drive("app.log")), "line\r\n");
}

TEST_F(FileIoTest, OpenWaitsForTheOtherWriterWithinTheTimeOut)
{
    NamedFile first(DrivePath("app.log"));
    ASSERT_TRUE(first.Open(true, 0));
    // Lets go of the file after about 50 ms, far inside the 3000 ms that the second open may wait.
    // The thread uses `first` by reference and so must be joined before `first` is destroyed.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        first.Close();
    });
    NamedFile second(DrivePath("app.log"));
    // An EXPECT, because an ASSERT would leave the test with the thread unjoined, and destroying a
    // joinable std::thread terminates the process.
    EXPECT_TRUE(second.Open(true, 3000));
    closer.join();
}

TEST_F(FileIoTest, ALinkedFolderIsReplacedAndItsTargetKept)
{
    WriteHost(Drive("Target/keep.txt"), "keep");
    // A failed assertion or a skip inside the helper returns only from the helper. The macro
    // passes on the failure and the IsSkipped check passes on the skip; otherwise the test would
    // go on without a link.
    ASSERT_NO_FATAL_FAILURE(MakeLinkOrSkip(Drive("Target"), Drive("Logs"), true));
    if (IsSkipped())
        return;
    NamedFile file(DrivePath("Logs\\app.log"));
    ASSERT_TRUE(file.Open(true, 0));
    ASSERT_TRUE(file.Write("x", 1));
    file.Close();

    EXPECT_FALSE(IsSymbolicLink(Drive("Logs")));
    EXPECT_TRUE(fs::is_directory(Drive("Logs")));
    EXPECT_EQ(ReadHost(Drive("Logs/app.log")), "x");
    EXPECT_EQ(ReadHost(Drive("Target/keep.txt")), "keep");
    // Had the library followed the link, the new file would have ended up here.
    EXPECT_FALSE(fs::exists(Drive("Target/app.log")));
    ExpectDebugOutput("Symlink found " + DrivePath("Logs"));
}

TEST_F(FileIoTest, ALinkedFileIsRemovedAndItsTargetKept)
{
    WriteHost(Drive("secret.txt"), "secret");
    // The folder itself is a real one, so only the last part of the path is a link and the report
    // must name the file, not the folder.
    fs::create_directories(Drive("Logs"));
    ASSERT_NO_FATAL_FAILURE(MakeLinkOrSkip(Drive("secret.txt"), Drive("Logs/app.log"), false));
    if (IsSkipped())
        return;
    NamedFile file(DrivePath("Logs\\app.log"));
    ASSERT_TRUE(file.Open(true, 0));
    ASSERT_TRUE(file.Write("x", 1));
    file.Close();

    EXPECT_FALSE(IsSymbolicLink(Drive("Logs/app.log")));
    EXPECT_EQ(ReadHost(Drive("Logs/app.log")), "x");
    EXPECT_EQ(ReadHost(Drive("secret.txt")), "secret");
    ExpectDebugOutput("Symlink found " + DrivePath("Logs\\app.log"));
}

TEST_F(FileIoTest, ShortWritesAreCompleted)
{
    SKIP_ON_REAL_WINDOWS("short writes are a fault switch of the simulated machine");
#ifndef _WIN32
    std::string record;
    // Ten lines of 8 bytes and ninety of 9 make 890 bytes. At 7 bytes a write, one call of Write
    // needs at least 128 of them, the last for a single byte.
    for (int i = 0; i < 100; ++i)
        record += "line " + std::to_string(i) + "\r\n";
    NamedFile file(DrivePath("app.log"));
    ASSERT_TRUE(file.Open(true, 0));
    winsim::SetMaxBytesPerWrite(7);
    EXPECT_TRUE(file.Write(record.data(), record.size()));
    // A second record shows that the first one ended at the right place: lost or repeated bytes
    // would shift everything after them.
    EXPECT_TRUE(file.Write(record.data(), record.size()));
    winsim::SetMaxBytesPerWrite(0);
    EXPECT_EQ(file.GetSize(), static_cast<int64_t>(2 * record.size()));
    file.Close();
    EXPECT_EQ(ReadHost(Drive("app.log")), record + record);
#endif
}

TEST_F(FileIoTest, AFailedWriteIsReported)
{
#ifdef _WIN32
    // Wine shows the host's full device on its drive Z:.
    const std::string path = "Z:\\dev\\full";
    NamedFile file(path);
    if (!file.Open(true, 0))
        GTEST_SKIP() << "/dev/full cannot be opened here";
#else
    // The simulated machine's drives lie inside its root: a full disk is its
    // fault switch.
    const std::string path = DrivePath("full.log");
    NamedFile file(path);
    ASSERT_TRUE(file.Open(true, 0));
    winsim::SetWriteFailure(ENOSPC);
#endif
    EXPECT_FALSE(file.Write("lost\r\n", 6));
#ifndef _WIN32
    // TearDown lifts only the byte limit, so the failure is switched off here. The check above is
    // an EXPECT so that this line is reached even when it fails.
    winsim::SetWriteFailure(0);
#endif
    // 28 is the value of ENOSPC, the error that the simulated branch sets.
    ExpectDebugOutput("FileIo(" + path + "): write() failed: 28");
}

struct LastLinesCase {
    const char* name;
    uint32_t count;
    const char* expected;
};

TEST_F(FileIoTest, ReadLastLinesGivesOneLineMoreThanAsked)
{
    std::string content;
    for (int i = 1; i <= 10; ++i)
        content += "line" + std::to_string(i) + "\r\n";
    WriteHost(Drive("app.log"), content);
    const LastLinesCase cases[] = {
        {"Zero", 0, "line1\nline2\nline3\nline4\nline5\nline6\nline7\nline8\nline9\nline10\n"},
        {"Two", 2, "line8\nline9\nline10\n"},
        {"Nine", 9, "line1\nline2\nline3\nline4\nline5\nline6\nline7\nline8\nline9\nline10\n"},
        {"AllOfThem", 10, "line1\nline2\nline3\nline4\nline5\nline6\nline7\nline8\nline9\nline10\n"},
        {"MoreThanThere", 15, "line1\nline2\nline3\nline4\nline5\nline6\nline7\nline8\nline9\nline10\n"},
    };
    NamedFile file(DrivePath("app.log"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        EXPECT_EQ(file.ReadLastLines(c.count, text, 0), Logging::LOGGING_RC_NOERROR);
        EXPECT_EQ(text, c.expected);
    }
    // A failed read must leave the caller's string as it was.
    std::string text = "unchanged";
    EXPECT_EQ(file.ReadLastLines(1, text, 1), Logging::LOGGING_RC_NO_ACCESS);  // no previous file
    EXPECT_EQ(file.ReadLastLines(1, text, 2), Logging::LOGGING_RC_NO_ACCESS);  // no such file number
    EXPECT_EQ(text, "unchanged");
}

TEST_F(FileIoTest, ReadLastLinesCountsLongLinesInFragmentsOf4095Bytes)
{
    const std::string longLine(5000, 'a');
    WriteHost(Drive("app.log"), "first\n" + longLine + "\nlast\n");
    NamedFile file(DrivePath("app.log"));
    std::string text;
    // Fragments: "first", 4095 a's, 905 a's + LF, "last": the last two fragments
    // plus one are the whole long line's tail and the last line.
    ASSERT_EQ(file.ReadLastLines(2, text, 0), Logging::LOGGING_RC_NOERROR);
    EXPECT_EQ(text, longLine + "\nlast\n");
    // One asked gives two fragments, so the text begins inside the long line, with its last 5000 -
    // 4095 = 905 bytes.
    ASSERT_EQ(file.ReadLastLines(1, text, 0), Logging::LOGGING_RC_NOERROR);
    EXPECT_EQ(text, std::string(905, 'a') + "\nlast\n");
}

TEST_F(FileIoTest, FileStreamReadsTheFile)
{
    WriteHost(Drive("logging.config"), "<config/>");
    Logging::FileStream stream(DrivePath("logging.config").c_str());
    EXPECT_FALSE(stream.has_error());
    char buffer[32] = {};
    uint32_t got = 0;
    stream.Read(buffer, sizeof buffer, &got);
    EXPECT_EQ(std::string(buffer, got), "<config/>");
    // The first read got 9 bytes although 32 were asked for; the end of the file shows only as a
    // read of 0 bytes.
    stream.Read(buffer, sizeof buffer, &got);
    EXPECT_EQ(got, 0u);
}

TEST_F(FileIoTest, FileStreamOnAMissingFileHoldsTheOpenError)
{
    Logging::FileStream stream(DrivePath("missing.config").c_str());
    ASSERT_TRUE(stream.has_error());
    EXPECT_EQ(stream.GetError().GetCode(), kFileErrorOpen);
    char buffer[4];
    // Starts at a value other than 0, so the check below proves that Read sets the count even when
    // the stream holds an error.
    uint32_t got = 99;
    stream.Read(buffer, sizeof buffer, &got);
    EXPECT_EQ(got, 0u);
}

TEST(LibraryThread, RunsTheFunctionAndJoins)
{
    std::atomic<int> runs{0};
    Logging::LibraryThread* thread =
        Logging::StartThread([](void* argument) { static_cast<std::atomic<int>*>(argument)->fetch_add(1); }, &runs);
    ASSERT_NE(thread, nullptr);
    // Joined before the counter is read and before it goes out of scope, as the thread works on it
    // through a pointer.
    Logging::JoinThread(thread);
    EXPECT_EQ(runs.load(), 1);
    // Without a function there is no thread, and so nothing to join.
    EXPECT_EQ(Logging::StartThread(nullptr, nullptr), nullptr);
}

}  // namespace
