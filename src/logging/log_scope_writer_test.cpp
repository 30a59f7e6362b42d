/*
 * Tests for cutting a batch of records at a size limit and for the text writer's handling of its
 * numbered files. The parameterised part feeds size lists to TakeChunk and checks both the bytes
 * taken and the sizes left over. The fixture part sets up a log folder on a test machine, plants
 * files there, sends batches through a real TxtWriter and compares the files on disk. Each test
 * adjusts the shared config before it builds its writer. Compression runs on a background thread,
 * so its results are read only after the queue has been drained.
 */
#include "log_scope_writer.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/strings.h"
#include "gzip_test_support.h"
#include "logging/log_scope_backend.h"
#include "testsupport/debug_output.h"
#include "testsupport/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using Logging::LogScopeBackend;
using Logging::Testing::ReadHost;
using Logging::Testing::WriteHost;
using RecordSizes = LogScopeBackend::LogWriter::RecordSizes;

// --- cutting batches at record boundaries ---

struct ChunkCase {
    // Becomes part of the gtest name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    std::vector<uint32_t> sizes;
    uint32_t limit;
    // When true, the record that reaches or passes the limit still belongs to the chunk; when
    // false, the chunk ends before it, unless it is the first.
    bool allowOverflow;
    uint32_t expectedBytes;
    // Records that must remain in the list after the call, counted from its end.
    size_t expectedLeft;
};

// With sizes 30, 40, 10 and limit 70, the first two add up to exactly 70. Without overflow that
// already counts as too much and only 30 bytes are taken; with overflow the 40 is included and the
// chunk ends at 70.
const ChunkCase kChunkCases[] = {
    {"FirstRecordIsAlwaysTaken", {100, 5}, 50, false, 100, 1},
    {"StaysBelowTheLimit", {30, 30, 30}, 70, false, 60, 1},
    {"ReachingTheLimitEndsTheChunk", {30, 40, 10}, 70, false, 30, 2},
    {"OneRecordMayCrossTheLimit", {30, 40, 10}, 70, true, 70, 1},
    {"CrossesByOneRecordOnly", {60, 60, 60}, 100, true, 120, 1},
    {"EverythingFits", {10, 10}, 100, true, 20, 0},
};

class TakeChunk : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(TakeChunk, TakesWholeRecordsFromTheFront)
{
    const ChunkCase& c = GetParam();
    // TakeChunk changes this object to describe the rest, so each case needs its own; c.sizes
    // stays intact for the comparison below.
    RecordSizes sizes(c.sizes);
    EXPECT_EQ(LogScopeBackend::LogWriter::TakeChunk(sizes, c.limit, c.allowOverflow), c.expectedBytes);
    ASSERT_EQ(sizes.size(), c.expectedLeft);
    if (c.expectedLeft > 0) {
        // The remainder must point into the original array at the first untaken size, which shows
        // that the front was skipped and nothing was copied. With nothing left there is no element
        // to point at.
        EXPECT_EQ(sizes.data(), c.sizes.data() + (c.sizes.size() - c.expectedLeft));
    }
}

INSTANTIATE_TEST_SUITE_P(All, TakeChunk, ::testing::ValuesIn(kChunkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the text writer on files of a fresh machine ---

// A record of exactly `size` bytes that names itself.
std::string Record(const std::string& tag, size_t size)
{
    std::string text = tag + ":";
    // One byte is kept back for the newline: size 60 with tag "a" gives "a:", 57 dots and "\n". A
    // size too small for the tag cuts the tag, and size must be at least 1.
    text.resize(size - 1, '.');
    return text + "\n";
}

class TxtWriterTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        fs::create_directories(machine_.Path("drive_c/logs"));
        // The path as the writer sees it. The trailing backslash is needed because file names are
        // appended directly; File() gives the host path of the same folder.
        folder_ = machine_.DrivePath("logs") + "\\";
        config_.prefix = "app";
        config_.compress = 0;
        config_.maxFiles = 3;
        config_.maxSize = 1000;
    }
    // The compression queue belongs to the process, so a job left over from one test could still
    // be working on its files while the next one runs.
    void TearDown() override { Logging::WaitForCompressions(); }

    std::string File(const std::string& name) const { return machine_.Path("drive_c/logs/" + name); }
    bool Exists(const std::string& name) const { return fs::exists(File(name)); }

    // Writes the records as one batch.
    static void WriteBatch(Logging::TxtWriter& writer, const std::vector<std::string>& records)
    {
        std::string bytes;
        std::vector<uint32_t> sizes;
        for (const std::string& record : records) {
            bytes += record;
            sizes.push_back(static_cast<uint32_t>(record.size()));
        }
        // The sizes must follow the order of the bytes and add up to their length, since they are
        // what marks the record boundaries.
        writer.Write(bytes.data(), bytes.data() + bytes.size(), RecordSizes(sizes));
    }

    std::string folder_;
    Logging::LogScopeConfig config_;
    // Writers take the owner by reference; as a fixture member it outlives the writers, which are
    // locals of the tests.
    LogScopeBackend owner_{"C:\\"};
};

TEST_F(TxtWriterTest, SizeRotationKeepsTheRecordThatCrossesTheLimit)
{
    // The file starts at 900 bytes: "a" brings it to 960, "b" to 1020, past the limit of 1000, and
    // "c" therefore opens the next file.
    WriteHost(File("app.0.log"), std::string(900, 'x'));
    Logging::TxtWriter writer(folder_, config_, owner_);
    ASSERT_EQ(writer.Open(), 0);
    WriteBatch(writer, {Record("a", 60), Record("b", 60), Record("c", 60)});
    EXPECT_EQ(ReadHost(File("app.1.log")), std::string(900, 'x') + Record("a", 60) + Record("b", 60));
    EXPECT_EQ(ReadHost(File("app.0.log")), Record("c", 60));
}

TEST_F(TxtWriterTest, ARecordLargerThanTheLimitFillsAFileOfItsOwn)
{
    Logging::TxtWriter writer(folder_, config_, owner_);
    ASSERT_EQ(writer.Open(), 0);
    // The record goes whole into the empty file 0, which is then rotated at once; that is why file
    // 0 exists but is empty before the next write.
    WriteBatch(writer, {Record("huge", 1500)});
    EXPECT_EQ(ReadHost(File("app.1.log")), Record("huge", 1500));
    EXPECT_TRUE(Exists("app.0.log"));
    EXPECT_EQ(ReadHost(File("app.0.log")), "");
    WriteBatch(writer, {Record("next", 10)});
    EXPECT_EQ(ReadHost(File("app.0.log")), Record("next", 10));
}

TEST_F(TxtWriterTest, RotationKeepsMaxFilesAndDropsTheOldest)
{
    config_.maxSize = 100;
    Logging::TxtWriter writer(folder_, config_, owner_);
    ASSERT_EQ(writer.Open(), 0);
    // Each 150-byte record passes the limit of 100 and causes a rotation. The limit of three files
    // includes the empty file 0, so only r4 and r3 survive.
    for (int i = 0; i < 5; ++i)
        WriteBatch(writer, {Record("r" + std::to_string(i), 150)});
    EXPECT_EQ(ReadHost(File("app.1.log")), Record("r4", 150));
    EXPECT_EQ(ReadHost(File("app.2.log")), Record("r3", 150));
    EXPECT_EQ(ReadHost(File("app.0.log")), "");
    EXPECT_FALSE(Exists("app.3.log"));
    std::string name;
    writer.GetFileName(name, 2, true);
    EXPECT_EQ(name, folder_ + "app.2.log");
}

TEST_F(TxtWriterTest, OpenClosesGapsInTheNumbering)
{
    config_.maxFiles = 5;
    // Index 2 is missing, so 3 moves to 2 and 4 to 3, keeping their order. File 1 stays in place
    // although no file 0 exists yet.
    WriteHost(File("app.1.log"), "one");
    WriteHost(File("app.3.log"), "three");
    WriteHost(File("app.4.log"), "four");
    Logging::TxtWriter writer(folder_, config_, owner_);
    ASSERT_EQ(writer.Open(), 0);
    EXPECT_EQ(ReadHost(File("app.1.log")), "one");
    EXPECT_EQ(ReadHost(File("app.2.log")), "three");
    EXPECT_EQ(ReadHost(File("app.3.log")), "four");
    EXPECT_FALSE(Exists("app.4.log"));
}

TEST_F(TxtWriterTest, CompressModeTwoReplacesRotatedFilesByTheirGzipForm)
{
    config_.compress = 2;
    config_.maxSize = 100;
    Logging::TxtWriter writer(folder_, config_, owner_);
    ASSERT_EQ(writer.Open(), 0);
    WriteBatch(writer, {Record("first", 150)});
    // Draining here means the first file is already in gzip form when the second write moves it on
    // to index 2.
    Logging::WaitForCompressions();
    WriteBatch(writer, {Record("second", 150)});
    WriteBatch(writer, {Record("third", 40)});
    Logging::WaitForCompressions();

    EXPECT_EQ(ReadHost(File("app.0.log")), Record("third", 40));
    const struct {
        const char* file;
        std::string text;
    } rotated[] = {{"app.1.log.gz", Record("second", 150)}, {"app.2.log.gz", Record("first", 150)}};
    for (const auto& r : rotated) {
        SCOPED_TRACE(r.file);
        bool complete = false;
        const auto members = Logging::Testing::ReadMembers(ReadHost(File(r.file)), complete);
        EXPECT_TRUE(complete);
        EXPECT_EQ(Logging::Testing::JoinText(members), r.text);
        Logging::Testing::ExpectGzipToolsRead(File(r.file), r.text);
    }
    EXPECT_FALSE(Exists("app.1.log.gz.tmp"));
    std::string text;
    // A count of 0 returns the text of the file, not an empty result.
    ASSERT_EQ(writer.ReadLastLines(0, text, 0), 0);
    EXPECT_EQ(text, Record("third", 40));
}

TEST_F(TxtWriterTest, ARotatedFileThatCannotBeCompressedStaysAsItWas)
{
    config_.compress = 2;
    config_.maxSize = 100;
    // A folder where the compressed form would be written first.
    fs::create_directories(File("app.1.log.gz.tmp"));
    testsupport::DebugOutputCapture output;
    Logging::TxtWriter writer(folder_, config_, owner_);
    ASSERT_EQ(writer.Open(), 0);
    WriteBatch(writer, {Record("plain", 150)});
    Logging::WaitForCompressions();
    // The file keeps its ".gz" name although it holds plain text, so a reader cannot rely on the
    // name alone.
    EXPECT_EQ(ReadHost(File("app.1.log.gz")), Record("plain", 150));
    EXPECT_NE(output.Text().find("TxtWriter: unable to compress " + folder_ + "app.1.log.gz"), std::string::npos)
        << output.Text();
}

TEST_F(TxtWriterTest, OneDayRotatesAFileOfAnEarlierDayBeforeWriting)
{
    config_.oneday = true;
    config_.maxSize = static_cast<int32_t>(0xFFFFFFFF);
    WriteHost(File("app.0.log"), "yesterday\n");
    // Thirty hours back falls on an earlier calendar day at whatever hour the test runs.
    const auto yesterday = std::chrono::system_clock::now() - std::chrono::hours(30);
    fs::last_write_time(File("app.0.log"), std::chrono::file_clock::from_sys(yesterday));
    Logging::TxtWriter writer(folder_, config_, owner_);
    ASSERT_EQ(writer.Open(), 0);
    WriteBatch(writer, {"today\n"});
    WriteBatch(writer, {"later today\n"});
    EXPECT_EQ(ReadHost(File("app.1.log")), "yesterday\n");
    EXPECT_EQ(ReadHost(File("app.0.log")), "today\nlater today\n");
}

TEST_F(TxtWriterTest, AFileThatCannotBeMovedAsideKeepsItsRecords)
{
    // A reader holding file 1 open keeps it from being replaced, so file 0
    // cannot move there: the writer must go on appending, not empty it.
    config_.maxSize = 100;
    WriteHost(File("app.1.log"), "older\n");
    int held = -1;
    // _SH_DENYNO lets others read and write the file, but a handle opened this way does not share
    // deletion, so Windows refuses to replace the file.
    ASSERT_EQ(_wsopen_s(&held, Common::FromUtf8String(folder_ + "app.1.log").c_str(), _O_RDONLY | _O_BINARY,
                        _SH_DENYNO, 0),
              0);
    Logging::TxtWriter writer(folder_, config_, owner_);
    ASSERT_EQ(writer.Open(), 0);
    WriteBatch(writer, {Record("kept", 150)});
    WriteBatch(writer, {Record("after", 20)});
    _close(held);
    // The three files are searched together, because the test demands that no text is lost, not
    // which file holds it.
    const std::string all = ReadHost(File("app.0.log")) + ReadHost(File("app.1.log")) + ReadHost(File("app.2.log"));
    EXPECT_NE(all.find(Record("kept", 150)), std::string::npos) << all;
    EXPECT_NE(all.find("older\n"), std::string::npos) << all;
}

}  // namespace
