/*
 * Drives GzWriter against real files and reads them back as gzip, both member by member and
 * through ordinary gzip tools. A test gives the writer batches of whole records, ends members with
 * Flush or by destroying the writer, then compares the joined member text with what was written.
 * The damage cases prepare a broken file first and let Open repair it before one more record is
 * added. One test needs two processes, since it lowers a file size limit that would otherwise hit
 * the test run itself. Host paths are used for checking and drive paths for the writer, both
 * naming the same folder.
 */
#include "gzip_chunk_writer.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gzip_test_support.h"
#include "logging/log_scope_backend.h"
#include "logging/manager.h"
#include "testsupport/child_process.h"
#include "testsupport/debug_output.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

namespace fs = std::filesystem;
using Logging::GzWriter;
using Logging::LogScopeBackend;
using Logging::Testing::ExpectGzipToolsRead;
using Logging::Testing::JoinText;
using Logging::Testing::MakeMember;
using Logging::Testing::ReadHost;
using Logging::Testing::ReadMembers;
using Logging::Testing::WriteHost;
using RecordSizes = LogScopeBackend::LogWriter::RecordSizes;

// The repair code has its own copy of these two marker strings, and the tests compare repaired
// text byte for byte, so a change to one copy needs the same change in the other.
constexpr const char* kRestoredBegin = "\n------ begin of restored log ------\n";
constexpr const char* kRestoredEnd = "\n------ end of restored log ------\n";

// Numbered lines of `width` bytes with text that compresses poorly, so that
// compressed sizes grow with the text.
std::vector<std::string> NumberedLines(const std::string& tag, int count, size_t width, unsigned seed = 1)
{
    // The engine's sequence is fixed by the C++ standard, so equal arguments give equal text in
    // another call or another process. The tests rely on this to rebuild expected text instead of
    // passing it around.
    std::mt19937 random(seed);
    const char* digits = "0123456789abcdef";
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        std::string line = tag + " " + std::to_string(i) + " ";
        // The newline counts towards the width: at width 80 the line is padded to 79 characters
        // and the newline makes 80. A prefix that is already longer is not shortened.
        while (line.size() + 1 < width)
            line += digits[random() % 16];
        lines.push_back(line + "\n");
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line;
    return text;
}

// Hands several records to the writer in a single call, as one run of bytes plus the size of each
// record. The sizes are how the writer learns where a member may end without splitting a record.
void WriteBatch(GzWriter& writer, const std::vector<std::string>& records)
{
    std::string bytes;
    std::vector<uint32_t> sizes;
    for (const std::string& record : records) {
        bytes += record;
        sizes.push_back(static_cast<uint32_t>(record.size()));
    }
    writer.Write(bytes.data(), bytes.data() + bytes.size(), RecordSizes(sizes));
}

class GzWriterTest : public testsupport::MachineTest {
protected:
    // The folder keeps its trailing backslash because file names are appended to it directly, as
    // the expected note about kept bytes shows. Tests that need rotation by size or by day change
    // the configuration before they construct a writer.
    void SetUp() override
    {
        fs::create_directories(machine_.Path("drive_c/logs"));
        folder_ = machine_.DrivePath("logs") + "\\";
        config_.prefix = "app";
        config_.compress = 1;
        config_.maxFiles = 3;
        config_.maxSize = static_cast<int32_t>(0xFFFFFFFF);
    }

    std::string File(const std::string& name) const { return machine_.Path("drive_c/logs/" + name); }
    // Number 0 is the file being written. Rotation moves it to number 1 and older files to higher
    // numbers.
    std::string Current() const { return File("app.0.log.gz"); }

    std::string folder_;
    Logging::LogScopeConfig config_;
    // The integrity check writes its diagnostic lines through this object. As a fixture member it
    // outlives the writers, which are locals of the test bodies.
    LogScopeBackend owner_{"C:\\"};
};

// With records of 1,000 bytes, 65 of them stay below 65,536 and the 66th reaches it, so a full
// member holds 66,000 bytes. Six of those take 396 records and leave 4 for the last member. The
// batches of 50 do not line up with this, so members have to end inside a batch.
TEST_F(GzWriterTest, MembersEndAtRecordsNearSixtyFourKilobytes)
{
    const std::vector<std::string> lines = NumberedLines("line", 400, 1000);
    {
        GzWriter writer(folder_, config_, owner_);
        ASSERT_EQ(writer.Open(), 0);
        for (size_t i = 0; i < lines.size(); i += 50)
            WriteBatch(writer, std::vector<std::string>(lines.begin() + i, lines.begin() + i + 50));
        EXPECT_EQ(writer.Flush(), 0);
    }
    bool complete = false;
    const auto members = ReadMembers(ReadHost(Current()), complete);
    ASSERT_TRUE(complete);
    EXPECT_EQ(JoinText(members), Join(lines));
    // 400,000 bytes of text in members that each reach 64 KiB with their last
    // record: six full members and the rest.
    std::string layout;
    for (const auto& member : members)
        layout += std::to_string(member.text.size()) + " ";
    ASSERT_EQ(members.size(), 7u) << layout;
    // The last member is left out because it ends when the writer is flushed, well short of the
    // chunk size.
    for (size_t i = 0; i + 1 < members.size(); ++i) {
        SCOPED_TRACE("member " + std::to_string(i));
        EXPECT_GE(members[i].text.size(), GzWriter::kChunkSize);
        // A member may pass the chunk size by less than one record, since it ends with the record
        // that reaches the size.
        EXPECT_LT(members[i].text.size(), GzWriter::kChunkSize + 1000);
        EXPECT_EQ(members[i].text.back(), '\n');
        EXPECT_EQ(members[i].text.rfind("line ", 0), 0u) << "a member must begin with a record";
    }
    ExpectGzipToolsRead(Current(), Join(lines));
}

TEST_F(GzWriterTest, FlushWithoutNewTextChangesNothing)
{
    GzWriter writer(folder_, config_, owner_);
    ASSERT_EQ(writer.Open(), 0);
    WriteBatch(writer, {"one\n", "two\n"});
    ASSERT_EQ(writer.Flush(), 0);
    // Taken after the first flush and compared as raw bytes, so even an added empty member, which
    // would not alter the text, makes the test fail.
    const std::string before = ReadHost(Current());
    ASSERT_EQ(writer.Flush(), 0);
    ASSERT_EQ(writer.Flush(), 0);
    EXPECT_EQ(ReadHost(Current()), before);
    bool complete = false;
    EXPECT_EQ(ReadMembers(before, complete).size(), 1u);
    EXPECT_TRUE(complete);
}

TEST_F(GzWriterTest, SizeRotationHappensAtTheFirstMemberEndPastTheLimit)
{
    // The limit is measured on compressed bytes. The 300,000 bytes of text shrink to roughly half,
    // enough to pass the limit once but not twice, so two files hold everything.
    config_.maxSize = 100000;
    const std::vector<std::string> lines = NumberedLines("rot", 600, 500);
    {
        GzWriter writer(folder_, config_, owner_);
        ASSERT_EQ(writer.Open(), 0);
        for (size_t i = 0; i < lines.size(); i += 40)
            WriteBatch(writer, std::vector<std::string>(lines.begin() + i, lines.begin() + i + 40));
    }
    const std::string rotated = ReadHost(File("app.1.log.gz"));
    bool complete = false;
    const auto members = ReadMembers(rotated, complete);
    ASSERT_TRUE(complete);
    ASSERT_GE(members.size(), 2u);
    EXPECT_GE(rotated.size(), 100000u);
    // Without its last member the rotated file must still be below the limit. Together with the
    // check above, this pins the rotation to the first member end that passed it.
    EXPECT_LT(rotated.size() - members.back().size, 100000u) << "rotated one member too late";
    // Nothing lost across the two files.
    const auto current = ReadMembers(ReadHost(Current()), complete);
    EXPECT_TRUE(complete);
    // File 1 is the older one, so its text comes first.
    EXPECT_EQ(JoinText(members) + JoinText(current), Join(lines));
}

TEST_F(GzWriterTest, ReadsLastLinesAndRotatedFiles)
{
    config_.maxSize = 10;  // every member end rotates
    GzWriter writer(folder_, config_, owner_);
    ASSERT_EQ(writer.Open(), 0);
    WriteBatch(writer, {"old 1\n", "old 2\n"});
    ASSERT_EQ(writer.Flush(), 0);
    // These records are not flushed, so their member is still open and no rotation has happened:
    // file 1 remains the one with the "old" lines for the next two reads.
    WriteBatch(writer, {"a\n", "b\n", "c\n"});
    std::string text;
    ASSERT_EQ(writer.ReadAll(text, 1), 0);
    EXPECT_EQ(text, "old 1\nold 2\n");
    ASSERT_EQ(writer.ReadLastLines(1, text, 1), 0);
    EXPECT_EQ(text, "old 2\n");
    ASSERT_EQ(writer.Flush(), 0);  // "a b c" is now file 1, and "old" file 2
    ASSERT_EQ(writer.ReadLastLines(2, text, 1), 0);
    EXPECT_EQ(text, "b\nc\n");
    // Asking for more lines than the file has gives the whole file and is no error.
    ASSERT_EQ(writer.ReadLastLines(9, text, 2), 0);
    EXPECT_EQ(text, "old 1\nold 2\n");
    // No file with this number exists, and the read must report that instead of returning empty
    // text.
    EXPECT_EQ(writer.ReadLastLines(2, text, 7), Logging::LOGGING_RC_NO_ACCESS);
}

TEST_F(GzWriterTest, OneDayRotatesAtTheFirstMemberEndOfANewDay)
{
    config_.oneday = true;
    WriteHost(Current(), MakeMember("yesterday\n"));
    // Thirty hours back is an earlier calendar day at whatever hour the test runs; a few hours
    // would not be. The time must be set after the file is written, because writing renews it, and
    // before the writer opens it.
    const auto yesterday = std::chrono::system_clock::now() - std::chrono::hours(30);
    fs::last_write_time(Current(), std::chrono::file_clock::from_sys(yesterday));
    {
        GzWriter writer(folder_, config_, owner_);
        ASSERT_EQ(writer.Open(), 0);
        // The open member is still empty: the first batch goes into the old
        // day's file, and ending that member rotates.
        WriteBatch(writer, {"first today\n"});
        ASSERT_EQ(writer.Flush(), 0);
        // The file now being written was started today, so the end of this member must not rotate
        // again.
        WriteBatch(writer, {"second today\n"});
        ASSERT_EQ(writer.Flush(), 0);
        WriteBatch(writer, {"third today\n"});
    }
    // The first record of the new day is expected in the old file, because rotation waits for a
    // member end.
    const struct {
        const char* file;
        const char* text;
    } files[] = {{"app.1.log.gz", "yesterday\nfirst today\n"}, {"app.0.log.gz", "second today\nthird today\n"}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        bool complete = false;
        EXPECT_EQ(JoinText(ReadMembers(ReadHost(File(f.file)), complete)), f.text);
        EXPECT_TRUE(complete);
        ExpectGzipToolsRead(File(f.file), f.text);
    }
}

// --- opening damaged files ---

struct DamageCase {
    const char* name;
    // The file as it is found, and what any reader must find after the
    // writer has opened it, written "after\n" and closed it.
    std::string found;
    std::string intactPrefix;  // bytes that must stay exactly as they were
    // Left empty when the exact text depends on how far inflation gets in a cut member; the test
    // then checks just the start and the end of the restored part.
    std::string expectedText;
    std::string keptAside;  // the bytes that must be kept beside the log, or empty
    const char* trace;      // a report the check must make
};

// Counts from the end, with 1 as the last byte, and needs a value from 1 to the size. The trailer
// is the CRC-32 followed by the length, four bytes each, so 8 hits the first CRC byte and 3 the
// second length byte. The compressed data stays whole in both cases.
std::string FlipByte(std::string bytes, size_t fromEnd)
{
    bytes[bytes.size() - fromEnd] ^= 0x55;
    return bytes;
}

std::vector<DamageCase> DamageCases()
{
    const std::string a = Join(NumberedLines("alpha", 20, 80, 2));
    const std::string b = Join(NumberedLines("beta", 20, 80, 3));
    const std::string ma = MakeMember(a);
    const std::string mb = MakeMember(b);
    // Compressed, this is larger than the 128 KiB searched first, so the member's header lies
    // before that window and the search has to step back to find it.
    const std::string big = Join(NumberedLines("big", 3000, 100, 4));  // 300 KB of text, about half of it compressed
    const std::string mbig = MakeMember(big);
    // Holds no byte that could begin a header and is longer than one search window, so the search
    // must reach the start of the file before it gives up.
    const std::string plainBig(200000, 'p');
    // A member with a wrong CRC or length can still be inflated to its end, so its full text is
    // expected back between the markers.
    const std::string restoredB = std::string(kRestoredBegin) + b + kRestoredEnd;
    // Ten bytes, just the header. It counts as a member cut short with no text, so nothing is
    // restored or kept aside. The plain text case is equally long but has no header, so its bytes
    // must be kept.
    const std::string headerOnly = mb.substr(0, 10);
    // A tail that was merely cut short leaves no side file, while a failed checksum or foreign
    // bytes do. Cutting 5 bytes removes part of the trailer only, so all of the second text
    // returns. In the last case the valid third member follows a damaged one: it is cut off too,
    // its text goes between the same markers, and its bytes are kept with the damaged ones.
    return {
        {"Intact", ma + mb, ma + mb, a + b + "after\n", "", "last chunk is correct"},
        {"LastMemberCutInItsTrailer", ma + mb.substr(0, mb.size() - 5), ma, a + restoredB + "after\n", "",
         "restored"},
        {"LastMemberCutInItsData", ma + mb.substr(0, mb.size() / 2), ma, "", "", "restored"},
        {"FlippedCrc", ma + FlipByte(mb, 8), ma, a + restoredB + "after\n", FlipByte(mb, 8), "restored"},
        {"WrongLength", ma + FlipByte(mb, 3), ma, a + restoredB + "after\n", FlipByte(mb, 3), "kept in"},
        {"TailWithoutHeader", ma + "not a gzip member\n", ma, a + "after\n", "not a gzip member\n", "kept in"},
        {"OnlyMemberDamaged", FlipByte(mb, 8), "", restoredB + "after\n", FlipByte(mb, 8), "kept in"},
        {"TinyHeaderOnly", headerOnly, "", "after\n", "", "size is too small"},
        {"TinyPlainText", "0123456789", "", "after\n", "0123456789", "size is too small"},
        {"LargeFileWithoutHeader", plainBig, "", "after\n", plainBig, "kept in"},
        {"EmptyMemberAtTheEnd", ma + MakeMember(""), ma, a + "after\n", "", "(will be dropped)"},
        {"LargeValidMember", ma + mbig, ma + mbig, a + big + "after\n", "", "last chunk is correct"},
        {"DamageBeforeAValidMember", ma + FlipByte(mb, 8) + ma, ma, a + std::string(kRestoredBegin) + b + a +
                                                                       kRestoredEnd + "after\n",
         FlipByte(mb, 8) + ma, "kept in"},
    };
}

class DamagedGzipLog : public GzWriterTest, public ::testing::WithParamInterface<DamageCase> {};

// Opening the writer does the repair, and the added record shows that the log can be written
// afterwards. The case then checks the untouched prefix, the text, the side file and the trace.
TEST_P(DamagedGzipLog, KeepsWhatCanBeVerifiedAndLosesNothingElse)
{
    const DamageCase& c = GetParam();
    WriteHost(Current(), c.found);
    Logging::LoggingManager& manager = Logging::GetLoggingManager();
    Logging::DebuggerConfig traceConfig;
    traceConfig.flags = 0;
    auto redirector = std::make_unique<Logging::DebuggerBackend>();
    ASSERT_EQ(redirector->Configure("redirector", traceConfig), 0);
    testsupport::DebugOutputCapture output;
    // Must be in place before Open, because the integrity check runs there and its reports are
    // what the captured output is searched for.
    ASSERT_TRUE(manager.InstallRedirectorBackend(std::move(redirector)));
    {
        GzWriter writer(folder_, config_, owner_);
        ASSERT_EQ(writer.Open(), 0);
        EXPECT_TRUE(writer.IsFileOpen());
        WriteBatch(writer, {"after\n"});
    }
    manager.RemoveRedirectorBackend();

    const std::string bytes = ReadHost(Current());
    EXPECT_EQ(bytes.substr(0, c.intactPrefix.size()), c.intactPrefix) << "verified members must stay as they were";
    bool complete = false;
    const std::string text = JoinText(ReadMembers(bytes, complete));
    EXPECT_TRUE(complete) << "the repaired file must be whole gzip";
    if (!c.expectedText.empty()) {
        std::string expected = c.expectedText;
        // The note is written after the restored text and before new records. "after\n" is 6 bytes
        // long, so inserting at size minus 6 puts the note right in front of it.
        if (!c.keptAside.empty()) {
            // The log says where the bytes it could not verify went.
            expected.insert(expected.size() - 6, "\n------ " + std::to_string(c.keptAside.size()) +
                                                     " bytes that could not be verified are kept in " + folder_ +
                                                     "app.0.log.gz.damaged ------\n");
        }
        EXPECT_EQ(text, expected);
        ExpectGzipToolsRead(Current(), expected);
    } else {
        // Cut in the middle of its data: the readable start of the member
        // comes back, marked, and no line of the intact member is lost.
        const std::string a = Join(NumberedLines("alpha", 20, 80, 2));
        // The restored part must begin with the first line of the cut member; how many lines
        // follow is left open.
        EXPECT_EQ(text.rfind(a + kRestoredBegin + "beta 0 ", 0), 0u) << text.substr(0, 300);
        EXPECT_NE(text.find(std::string(kRestoredEnd) + "after\n"), std::string::npos);
        ExpectGzipToolsRead(Current(), text);
    }
    const std::string aside = File("app.0.log.gz.damaged");
    // For a member cut short, the text that can still be inflated goes back into the log, so a
    // side file here would mean the tail was taken for real damage.
    if (c.keptAside.empty()) {
        EXPECT_FALSE(fs::exists(aside));
    } else {
        EXPECT_EQ(ReadHost(aside), c.keptAside);
        EXPECT_NE(text.find("bytes that could not be verified are kept in"), std::string::npos);
    }
    EXPECT_NE(output.Text().find(c.trace), std::string::npos) << output.Text();
}

INSTANTIATE_TEST_SUITE_P(All, DamagedGzipLog, ::testing::ValuesIn(DamageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The side file is created only if its name is free, and otherwise a number is added. In round 0
// the whole file is garbage. In round 1 the garbage follows the valid members of round 0, so just
// those 12 bytes, "garbage one1", may be moved aside.
TEST_F(GzWriterTest, ASecondDamagedOpenKeepsTheEarlierDamagedBytesToo)
{
    const std::string damaged = "garbage one";
    for (int round = 0; round < 2; ++round) {
        const std::string bytes = ReadHost(Current());
        WriteHost(Current(), bytes + damaged + std::to_string(round));
        // Destroyed at the end of each round, which completes the file before the next round reads
        // it and appends to it.
        GzWriter writer(folder_, config_, owner_);
        ASSERT_EQ(writer.Open(), 0);
        WriteBatch(writer, {"round " + std::to_string(round) + "\n"});
    }
    EXPECT_EQ(ReadHost(File("app.0.log.gz.damaged")), damaged + "0");
    EXPECT_EQ(ReadHost(File("app.0.log.gz.damaged.1")), damaged + "1");
    bool complete = false;
    const std::string text = JoinText(ReadMembers(ReadHost(Current()), complete));
    EXPECT_TRUE(complete);
    EXPECT_NE(text.find("round 0\n"), std::string::npos);
    EXPECT_NE(text.find("round 1\n"), std::string::npos);
}

// --- a write that fails in the middle of a member ---

constexpr const char* kChildFolder = "GZ_CHILD_FOLDER";

// Child side: writes a flushed member, then records into an open member, and
// then more text while the process may not make files larger than a little
// past their size: the write fails inside the open member.
TEST(GzWriterChild, WritesUntilFilesMayNotGrow)
{
#ifdef _WIN32
    GTEST_SKIP() << "runs as the child of a Linux test only";
#else
    // In a normal run of the test program this variable is not set, so the test skips itself; the
    // parent test sets it for the child.
    const char* folder = std::getenv(kChildFolder);
    if (folder == nullptr)
        GTEST_SKIP() << "runs as a child process only";
    Logging::LogScopeConfig config;
    config.prefix = "app";
    config.maxFiles = 3;
    config.maxSize = static_cast<int32_t>(0xFFFFFFFF);
    const std::string home = folder;
    LogScopeBackend owner("C:\\");
    GzWriter writer(home, config, owner);
    ASSERT_EQ(writer.Open(), 0);
    WriteBatch(writer, NumberedLines("first", 10, 60, 5));
    ASSERT_EQ(writer.Flush(), 0);
    WriteBatch(writer, NumberedLines("second", 40, 60, 6));  // stays in the open member

    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process, so the writer gets to handle it.
    struct rlimit limit = {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit saved = limit;
    // Only the soft limit is lowered, so it can be raised again without privileges. It is taken
    // from the size at this moment, leaving 2,048 bytes of room, while the 120,000 bytes of text
    // that follow need far more even when compressed.
    limit.rlim_cur = fs::file_size(std::getenv("GZ_CHILD_HOST_FILE")) + 2048;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    WriteBatch(writer, NumberedLines("third", 2000, 60, 7));  // far more than fits
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);

    // Written with the old limit back in force, to show that the writer goes on working after the
    // failure.
    WriteBatch(writer, NumberedLines("fourth", 10, 60, 8));
    ASSERT_EQ(writer.Flush(), 0);
#endif
}

TEST_F(GzWriterTest, AFailedWriteKeepsWhatEarlierBatchesPutIntoTheMember)
{
    SKIP_ON_REAL_WINDOWS("a limit on file sizes is a Linux process's");
    {
        // An empty file first, so the child's limit can be taken from it.
        GzWriter writer(folder_, config_, owner_);
        // The writer is closed at the end of this block, before the child opens the same file.
        ASSERT_EQ(writer.Open(), 0);
    }
    // The first argument must match the suite and test name of the child test above.
    testsupport::ChildProcess child("GzWriterChild.WritesUntilFilesMayNotGrow",
                                    {{kChildFolder, folder_}, {"GZ_CHILD_HOST_FILE", Current()}});
    ASSERT_TRUE(child.Started()) << child.StartError();
    // A failed assertion in the child gives a nonzero exit code, but a skipped test gives 0 as
    // well. The text checks below are what prove that the child really wrote.
    ASSERT_EQ(child.Wait(), 0);

    bool complete = false;
    const std::string text = JoinText(ReadMembers(ReadHost(Current()), complete));
    EXPECT_TRUE(complete);
    // Counts, widths and seeds must equal those in the child, or the rebuilt text will not match.
    const std::string first = Join(NumberedLines("first", 10, 60, 5));
    const std::string second = Join(NumberedLines("second", 40, 60, 6));
    EXPECT_EQ(text.rfind(first, 0), 0u);
    // Searched for anywhere, since its position after the failure is not fixed. Nothing is
    // expected of the "third" records, which met the limit.
    EXPECT_NE(text.find(second), std::string::npos) << "the open member's earlier batch was lost";
    EXPECT_NE(text.find(Join(NumberedLines("fourth", 10, 60, 8))), std::string::npos);
    ExpectGzipToolsRead(Current(), text);
}

}  // namespace
