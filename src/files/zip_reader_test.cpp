/*
 * Tests the ZIP directory that open_zip_dir makes: listing, finding and reading members, and
 * refusing damaged archives. Workspace writes source files into a scratch folder and packs them;
 * OpenArchive puts the archive bytes into a memory file and opens it; Listing and ReadMember then
 * walk the directory and read members, and the results are compared with the content first
 * written. ZipTool covers sound archives in several forms. HostileArchive builds one sound
 * two-member archive for the suite, and its cases alter copies of it at offsets that Parse found
 * beforehand. CorruptMember shares that setup for exact reads, read failures and the remaining
 * directory calls.
 */
#include "files/zip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/memory_file.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"  // kRealWindows

#ifdef _WIN32
#include <zlib.h>
#endif

namespace {

namespace fs = std::filesystem;

// ---- archive bytes made at test time ----

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders first, so a name such as "bin/random.dat" works in an empty
// scratch folder. The stream is a temporary that closes at the end of its statement, so the data
// is written out before a following shell command reads the file.
void WriteAll(const fs::path& path, const std::string& data)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// Appends whole numbered lines until the size is reached, then cuts the last one, so the result
// has exactly `size` bytes. The same size gives the same text on each call, and size 0 gives an
// empty string.
std::string TextContent(size_t size)
{
    std::string text;
    for (int line = 0; text.size() < size; ++line)
        text += "Line " + std::to_string(line) + " of a text that compresses well.\n";
    text.resize(size);
    return text;
}

// The standard fixes the output of mt19937, so a seed yields the same bytes on each run and
// platform. The data hardly compresses, in contrast to TextContent.
std::string RandomContent(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (auto& byte : data)
        byte = static_cast<char>(random() & 0xFF);
    return data;
}

#ifdef _WIN32
// Declared ahead because Workspace needs them on Windows, while their definitions stand further
// down with the tests that alter archives on all platforms.
void Put16(std::string& bytes, size_t at, uint32_t value);
void Put32(std::string& bytes, size_t at, uint32_t value);
uint32_t Get32(const std::string& bytes, size_t at);

// Low byte first, the order ZIP records use: 0x0021 is appended as 21 00. Bits above the lower 16
// are dropped.
void Append16(std::string& out, uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8 & 0xFF);
}

// Low half first, which keeps the whole value little-endian: 0x04034B50 comes out as 50 4B 03 04,
// the "PK" signature of a local header.
void Append32(std::string& out, uint32_t value)
{
    Append16(out, value & 0xFFFF);
    Append16(out, value >> 16);
}

// Raw deflate data (no zlib header), as ZIP members carry it.
std::string Deflate(const std::string& data, int level)
{
    // Zeroing the structure leaves the allocator pointers null, which makes zlib use its own
    // allocation functions.
    z_stream stream{};
    // Negative window bits ask for raw deflate without zlib header and checksum; 15 is the 32 KB
    // window. With a positive value the member data would start with bytes that a ZIP reader can't
    // inflate.
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound states the worst-case output size for the settings just initialised, so it has
    // to follow deflateInit2. With that much room a single Z_FINISH call can complete the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Cuts the unused rest of the worst-case buffer; otherwise the packed size taken from this
    // string would be too large.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A member of an archive made by ZipWriter.
struct ZipMember {
    std::string name;  // "dir/" for a folder
    std::string data;
    int level = 6;     // 0: stored
    bool descriptor = false;  // sizes and CRC after the data, as a writer into a pipe puts them
};

// The records of a ZIP archive as the published format lays them out,
// without extra fields: what the zip tool writes with -X.
std::string ZipWriter(const std::vector<ZipMember>& members)
{
    // Local headers and data go straight into `out`, while the central entries gather in `central`
    // during the same pass and are appended after the last member.
    std::string out;
    std::string central;
    for (const ZipMember& member : members) {
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(member.data.data()), static_cast<uInt>(member.data.size())));
        // back() needs a non-empty name. A folder is stored whatever its level is, since its data
        // is empty and deflating nothing would still produce a few bytes.
        const bool stored = member.level == 0 || member.name.back() == '/';
        const std::string packed = stored ? member.data : Deflate(member.data, member.level);
        // Bit 3 of the flags announces that CRC and sizes follow the data in a descriptor.
        const uint32_t flags = member.descriptor ? 0x08 : 0;
        const uint32_t method = stored ? 0 : 8;
        // Taken before the header is appended, so it is where this member's local header starts: 0
        // for the first member. The central entry records it at the end of its fixed part.
        const auto offset = static_cast<uint32_t>(out.size());
        Append32(out, 0x04034B50);
        Append16(out, 20);
        Append16(out, flags);
        Append16(out, method);
        Append16(out, 0);     // time
        Append16(out, 0x21);  // 1980-01-01
        // With a descriptor, the CRC and both sizes are zero here, as they would be for a writer
        // that doesn't know them yet.
        Append32(out, member.descriptor ? 0 : crc);
        Append32(out, member.descriptor ? 0 : static_cast<uint32_t>(packed.size()));
        Append32(out, member.descriptor ? 0 : static_cast<uint32_t>(member.data.size()));
        Append16(out, static_cast<uint32_t>(member.name.size()));
        Append16(out, 0);
        out += member.name;
        out += packed;
        if (member.descriptor) {
            // The descriptor begins with its own signature, followed by the CRC, the packed size
            // and the unpacked size.
            Append32(out, 0x08074B50);
            Append32(out, crc);
            Append32(out, static_cast<uint32_t>(packed.size()));
            Append32(out, static_cast<uint32_t>(member.data.size()));
        }
        Append32(central, 0x02014B50);
        Append16(central, 20);
        Append16(central, 20);
        Append16(central, flags);
        Append16(central, method);
        Append16(central, 0);
        Append16(central, 0x21);
        // The central entry carries the real CRC and sizes even when the local header has zeros,
        // so a reader can learn them before it reaches the descriptor.
        Append32(central, crc);
        Append32(central, static_cast<uint32_t>(packed.size()));
        Append32(central, static_cast<uint32_t>(member.data.size()));
        Append16(central, static_cast<uint32_t>(member.name.size()));
        Append16(central, 0);  // extra
        Append16(central, 0);  // comment
        Append16(central, 0);  // disk
        Append16(central, 0);  // internal attributes
        // 0x10 is the MS-DOS attribute of a directory.
        Append32(central, member.name.back() == '/' ? 0x10 : 0);
        Append32(central, offset);
        // The name follows 46 fixed bytes. With no extra field or comment, an entry for "one.txt"
        // takes 46 + 7 = 53 bytes, which is the step the walks over the directory rely on.
        central += member.name;
    }
    // Measured before `central` is appended, so it is the directory's start, counted from the
    // beginning of the archive.
    const auto centralAt = static_cast<uint32_t>(out.size());
    out += central;
    Append32(out, 0x06054B50);
    Append16(out, 0);
    Append16(out, 0);
    // The entry count appears twice: entries on this disk and entries in total. They are equal in
    // an archive of one disk.
    Append16(out, static_cast<uint32_t>(members.size()));
    Append16(out, static_cast<uint32_t>(members.size()));
    Append32(out, static_cast<uint32_t>(central.size()));
    Append32(out, centralAt);
    // A comment length of zero ends the 22-byte end record. Comment() relies on these being the
    // last two bytes of the archive.
    Append16(out, 0);
    return out;
}
#endif

// A scratch folder where archives are built: by the zip tool (and Python)
// on Linux; on Windows, which has neither, by the test's own writer of the
// same records.
class Workspace {
public:
    const fs::path& Root() const { return root_; }
    void Add(const std::string& name, const std::string& data) { WriteAll(root_ / name, data); }
    std::string Read(const std::string& name) const { return ReadAll(root_ / name); }

    // Adds the files and folders `names` (separated by blanks) to `archive`;
    // `options` are the zip tool's: "-0" stores, "-9" compresses best, "-X"
    // leaves out extra fields.
    void Zip(const std::string& archive, const std::string& names, const std::string& options = "")
    {
#ifdef _WIN32
        // Searches the option text for the level; without "-0" or "-9" it is 6. "-X" needs no
        // handling here because ZipWriter writes no extra fields.
        const int level = options.find("-0") != std::string::npos ? 0 : options.find("-9") != std::string::npos ? 9 : 6;
        // The list is kept per archive name, so a second call for the same archive adds to it
        // instead of replacing it. HostileArchive needs this to put a stored and a deflated member
        // into one file.
        std::vector<ZipMember>& members = archives_[archive];
        size_t start = 0;
        while (start < names.size()) {
            // find gives npos at the last name, and min turns that into the text's length. For
            // "readme.txt bin Docs" the ends are 10, 14 and 19; start then becomes 20 and the loop
            // stops.
            const size_t end = std::min(names.find(' ', start), names.size());
            const std::string name = names.substr(start, end - start);
            start = end + 1;
            if (name.empty())
                continue;
            if (!fs::is_directory(root_ / name)) {
                members.push_back({name, Read(name), level});
                continue;
            }
            // The folder gets an entry of its own before its content, as `zip -r` writes it.
            // ExpectWholeArchive counts on "bin/" and "Docs/" being listed.
            members.push_back({name + "/", "", level});
            for (const auto& entry : fs::recursive_directory_iterator(root_ / name)) {
                // Paths are made relative to the scratch folder and written with forward slashes,
                // the separator of ZIP names, for instance "bin/random.dat".
                const std::string relative = fs::relative(entry.path(), root_).generic_string();
                if (entry.is_directory())
                    members.push_back({relative + "/", "", level});
                else
                    members.push_back({relative, Read(relative), level});
            }
        }
        // Rewrites the whole archive from the collected members, so offsets and counts are
        // computed anew after each addition.
        Add(archive, ZipWriter(members));
#else
        // -r descends into folders and also adds entries for them; zip adds to an archive that
        // already exists.
        Run("zip -q " + options + " -r " + archive + " " + names);
#endif
    }

    // Gives `archive` the content of the file `comment` as its comment.
    void Comment(const std::string& archive, const std::string& comment)
    {
#ifdef _WIN32
        std::string bytes = Read(archive);
        const std::string text = Read(comment);
        // Works on an archive without a comment, whose last two bytes are the length field. The
        // length is set there and the text goes directly behind it, leaving the rest of the record
        // as it was.
        Put16(bytes, bytes.size() - 2, static_cast<uint32_t>(text.size()));
        Add(archive, bytes + text);
#else
        Run("zip -q -z " + archive + " < " + comment);
#endif
    }

    // Appends `archive` to `program` and corrects the offsets it states for
    // the bytes before it.
    void AppendAdjusted(const std::string& archive, const std::string& program)
    {
#ifdef _WIN32
        const std::string prefix = Read(program);
        std::string bytes = Read(archive);
        // The number of bytes that will stand before the archive. With a prefix of 1048576 bytes,
        // a local header stated at 0 is restated as 1048576.
        const auto bias = static_cast<uint32_t>(prefix.size());
        const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
        // This is still an offset within the archive alone, which matches `bytes` because the
        // prefix is joined on only after the walk.
        size_t at = Get32(bytes, end + 16);
        // Reads four bytes but keeps the low half, the count of entries on this disk; the high
        // half is the total.
        const size_t count = Get32(bytes, end + 8) & 0xFFFF;
        for (size_t i = 0; i < count; ++i) {
            Put32(bytes, at + 42, Get32(bytes, at + 42) + bias);
            // Name length in the low half and extra length in the high half; the comment length
            // comes from offset 32. All three are added to the 46 fixed bytes to reach the next
            // entry.
            const uint32_t lengths = Get32(bytes, at + 28);
            at += 46 + (lengths & 0xFFFF) + (lengths >> 16) + (Get32(bytes, at + 32) & 0xFFFF);
        }
        Put32(bytes, end + 16, Get32(bytes, end + 16) + bias);
        Add(program, prefix + bytes);
#else
        // cat leaves the stated offsets unchanged, so `zip -A` has to run afterwards to correct
        // them; && skips it when the copy fails.
        Run("cat " + archive + " >> " + program + " && zip -q -A " + program);
#endif
    }

    // The archive that a writer into a pipe makes of `file`: one member "-"
    // whose sizes and CRC follow its data.
    void ZipFromPipe(const std::string& file, const std::string& archive)
    {
#ifdef _WIN32
        Add(archive, ZipWriter({{"-", Read(file), 6, true}}));
#else
        // The output goes through cat so that zip writes into a pipe. It can't seek back there to
        // fill in the local header and has to put a descriptor after the data.
        Run("cat " + file + " | zip -q - - | cat > " + archive);
#endif
    }

    // Runs a shell command in the folder; the test fails when it fails.
    void Run(const std::string& command) const
    {
        // Changes into the scratch folder first, so commands can use the same relative names as
        // Add and Read.
        const std::string line = "cd '" + root_.string() + "' && " + command;
        // A fatal assertion leaves just this function. The caller goes on after a failed command,
        // so the tests still check what they get from the archive.
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }

private:
    // Has to be declared before root_, since members are initialised in declaration order and
    // root_ takes its path from this one.
    testsupport::TempDir folder_;
    fs::path root_{folder_.Path()};
#ifdef _WIN32
    std::map<std::string, std::vector<ZipMember>> archives_;
#endif
};

bool HavePython()
{
    // Checks for the same absolute path that the Python test puts into its command.
    return !testsupport::kRealWindows && fs::exists("/usr/bin/python3");
}

// ---- archive files ----

// A random-access file over bytes whose reads can be made to fail.
class BytesFile : public ri_file {
public:
    using i_file::Read;
    // `failReads` belongs to the caller and must outlive the file. As a pointer it lets a test
    // open the archive normally and switch failures on later; null means reads don't fail on
    // purpose.
    explicit BytesFile(std::string data, bool* failReads = nullptr) : data_(std::move(data)), failReads_(failReads) {}
    void Read(void* buffer, uint32_t size, uint32_t* got) override
    {
        *got = 0;
        // *got is already zero here, so a file with a pending error delivers nothing and keeps its
        // first error.
        if (has_error())
            return;
        if (failReads_ != nullptr && *failReads_) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorNetworkDisconnected));
            return;
        }
        // The end of the data is no error, just zero bytes. The check also keeps the unsigned
        // subtraction below from wrapping when a seek has gone past the end.
        if (position_ >= data_.size())
            return;
        // Shortens a read that crosses the end: with 10 bytes left, a request for 100 delivers 10.
        const size_t count = std::min<uint64_t>(size, data_.size() - position_);
        std::memcpy(buffer, data_.data() + position_, count);
        position_ += count;
        *got = static_cast<uint32_t>(count);
    }
    // Accepts positions beyond the data without an error; a later Read then returns nothing.
    uint64_t Seek(int64_t position) override { return position_ = static_cast<uint64_t>(position); }
    uint64_t SeekRel(int64_t distance) override { return position_ += static_cast<uint64_t>(distance); }
    // A negative distance becomes a huge unsigned value, but the sum wraps back to the intended
    // place: 100 bytes and a distance of -22 give 78.
    uint64_t SeekEnd(int64_t distance) override { return position_ = data_.size() + static_cast<uint64_t>(distance); }

private:
    std::string data_;
    bool* failReads_;
    uint64_t position_ = 0;
};

// The archive opened over a memory file, as the program opens its own.
file_ptr<si_dir> OpenArchive(const std::string& bytes)
{
    // Builds the file in memory and returns whatever open_zip_dir does, so a refused archive comes
    // back as null and callers have to check for it.
    file_ptr<Common::MemoryFile> file(make_memory_file());
    file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_FALSE(file->has_error());
    // Writing leaves the position at the end, so it is put back to the start before the file is
    // handed over.
    file->Rewind();
    // release() gives up ownership here, so the file is passed on to open_zip_dir and not deleted
    // twice.
    return file_ptr<si_dir>(open_zip_dir(file_ptr<ri_file>(file.release())));
}

// Reads a member to its end in fragments of `chunk` bytes; the error, if any,
// stays in the member.
std::string ReadMember(si_file& member, uint32_t chunk = 4096)
{
    std::string data;
    std::vector<char> buffer(chunk);
    for (;;) {
        uint32_t got = 0;
        member.Read(buffer.data(), chunk, &got);
        // Appends before looking at the error, so bytes delivered together with an error are kept.
        // The loop ends on an error or on a read that delivers nothing.
        data.append(buffer.data(), got);
        if (got == 0 || member.has_error())
            return data;
    }
}

// The map makes comparisons independent of the order in which an archive holds its entries. Two
// entries of the same name would merge into one, with the later size.
std::map<std::wstring, uint64_t> Listing(i_dir& dir)
{
    std::map<std::wstring, uint64_t> entries;
    file_ptr<i_dir::iterator> it(dir.GetIterator());
    EXPECT_NE(it, nullptr);
    if (it == nullptr)
        return entries;
    for (; !it->has_error(); it->Next()) {
        // Holds for folder entries such as "bin/" too: the iterator reports them as files, not as
        // directories.
        EXPECT_EQ(it->GetType(), kTypeFile);
        entries[it->GetName()] = it->GetSize();
    }
    // Running past the last entry is itself reported as an error, so this code is the normal end
    // of the walk. Another code means that it broke off early.
    EXPECT_EQ(it->GetError().GetCode(), kFileErrorEndOfFile);
    return entries;
}

std::wstring Wide(const std::string& text)
{
    // Converts one char to one wchar_t, which is right for the plain ASCII names used here but not
    // for UTF-8.
    return std::wstring(text.begin(), text.end());
}

// ---- archives of the zip tool ----

class ZipTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Covers text that compresses well and spans many reads, data that hardly compresses, an
        // empty member, and a mixed-case name inside a folder.
        files_ = {
            {"readme.txt", TextContent(200000)},
            {"bin/random.dat", RandomContent(100000, 7)},
            {"bin/empty.txt", ""},
            {"Docs/Setup.XML", "<installer><db/></installer>\n"},
        };
        for (const auto& [name, data] : files_)
            work_.Add(name, data);
    }

    // Every member reads back as written; directory entries are listed with
    // size 0.
    void ExpectWholeArchive(si_dir& dir)
    {
        // The folder entries have to be in the archive as well, so tests pack "bin" and "Docs" as
        // folders rather than naming their files.
        std::map<std::wstring, uint64_t> expected{{L"bin/", 0}, {L"Docs/", 0}};
        for (const auto& [name, data] : files_)
            expected[Wide(name)] = data.size();
        EXPECT_EQ(Listing(dir), expected);
        for (const auto& [name, data] : files_) {
            SCOPED_TRACE(name);
            for (const uint32_t chunk : {1u, 1000u, 70000u}) {
                // Opens the member anew for each chunk size, because members are read forward once
                // and can't be rewound.
                file_ptr<si_file> member(dir.OpenI(Wide(name).c_str(), false));
                ASSERT_NE(member, nullptr);
                EXPECT_EQ(member->Size(), data.size());
                // Skips the 200000 and 100000 byte members here, after their size was checked. The
                // empty file and the 29-byte XML file do go through single-byte reads.
                if (chunk == 1 && data.size() > 5000)
                    continue;  // byte by byte only for the small ones
                EXPECT_EQ(ReadMember(*member, chunk), data);
                EXPECT_FALSE(member->has_error()) << member->GetError().GetCode();
            }
        }
    }

    Workspace work_;
    std::map<std::string, std::string> files_;
};

TEST_F(ZipTool, ReadsDeflatedMembers)
{
    work_.Zip("a.zip", "readme.txt bin Docs");
    auto dir = OpenArchive(work_.Read("a.zip"));
    ASSERT_NE(dir, nullptr);
    ExpectWholeArchive(*dir);
    file_ptr<i_dir::iterator> it(dir->GetIterator(L"readme.txt"));
    ASSERT_NE(it, nullptr);
    EXPECT_LT(it->GetAllocatedSize(), it->GetSize());  // really deflated
}

TEST_F(ZipTool, ReadsStoredMembers)
{
    work_.Zip("a.zip", "readme.txt bin Docs", "-0");
    auto dir = OpenArchive(work_.Read("a.zip"));
    ASSERT_NE(dir, nullptr);
    ExpectWholeArchive(*dir);
    file_ptr<i_dir::iterator> it(dir->GetIterator(L"readme.txt"));
    ASSERT_NE(it, nullptr);
    // For a stored member the packed size equals the real size, which shows that "-0" took effect
    // and the test covers the stored path.
    EXPECT_EQ(it->GetAllocatedSize(), it->GetSize());
}

TEST_F(ZipTool, ArchiveAppendedToABinaryIsFoundFromTheEnd)
{
    work_.Zip("a.zip", "readme.txt bin Docs");
    // 1 MiB in front of the archive. The fixed seed gives the same prefix on each run, so the
    // search for the end record meets the same bytes.
    const std::string prefix = RandomContent(1 << 20, 3);
    // Plain concatenation leaves the stated offsets as they were (the bias is
    // the prefix); `zip -A` corrects them (no bias). Both must read.
    auto appended = OpenArchive(prefix + work_.Read("a.zip"));
    ASSERT_NE(appended, nullptr);
    ExpectWholeArchive(*appended);

    work_.Add("program.exe", prefix);
    work_.AppendAdjusted("a.zip", "program.exe");
    auto adjusted = OpenArchive(work_.Read("program.exe"));
    ASSERT_NE(adjusted, nullptr);
    ExpectWholeArchive(*adjusted);
}

TEST_F(ZipTool, ArchiveWithACommentOpens)
{
    // Moves the end record away from the end of the file: it then starts 22 + 100 = 122 bytes
    // before the end, so it has to be searched for.
    work_.Add("comment.txt", std::string(100, 'c'));
    work_.Zip("a.zip", "readme.txt bin Docs");
    work_.Comment("a.zip", "comment.txt");
    auto dir = OpenArchive(work_.Read("a.zip"));
    ASSERT_NE(dir, nullptr);
    ExpectWholeArchive(*dir);
}

TEST_F(ZipTool, MemberWithADataDescriptorReads)
{
    // Writing into a pipe makes the tool put sizes and CRC after the data.
    work_.ZipFromPipe("readme.txt", "d.zip");
    const std::string bytes = work_.Read("d.zip");
    // Guards the access to byte 6 below when no archive was made.
    ASSERT_GE(bytes.size(), 8u);
    // Byte 6 is the low byte of the flags in the first local header, and 0x08 is the descriptor
    // bit. Without it the test would pass without covering descriptors.
    ASSERT_NE(bytes[6] & 0x08, 0) << "the tool wrote no data descriptor";
    auto dir = OpenArchive(bytes);
    ASSERT_NE(dir, nullptr);
    file_ptr<si_file> member(dir->OpenI(L"-", false));
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(ReadMember(*member), files_["readme.txt"]);
    EXPECT_FALSE(member->has_error());
}

TEST_F(ZipTool, ArchiveOfPythonReads)
{
    if (!HavePython())
        GTEST_SKIP() << "no Python here to write the archive";
    // The Python source stands in double quotes for the shell, so its own strings use single
    // quotes. The last two statements add the folder entries that ExpectWholeArchive looks for;
    // where ZipFile has no mkdir, an empty entry with a trailing slash takes its place. These
    // entries come after the files, which Listing's sorted map evens out.
    work_.Run(
        "/usr/bin/python3 -c \"import zipfile\n"
        "with zipfile.ZipFile('p.zip', 'w') as z:\n"
        "    z.write('readme.txt', compress_type=zipfile.ZIP_DEFLATED)\n"
        "    z.write('bin/random.dat', compress_type=zipfile.ZIP_STORED)\n"
        "    z.write('bin/empty.txt', compress_type=zipfile.ZIP_DEFLATED)\n"
        "    z.write('Docs/Setup.XML', compress_type=zipfile.ZIP_DEFLATED)\n"
        "    z.mkdir('bin/') if hasattr(z, 'mkdir') else z.writestr('bin/', b'')\n"
        "    z.writestr('Docs/', b'')\n"
        "\"");
    auto dir = OpenArchive(work_.Read("p.zip"));
    ASSERT_NE(dir, nullptr);
    ExpectWholeArchive(*dir);
}

TEST_F(ZipTool, NamesAreFoundWithoutCaseAndWithEitherSeparator)
{
    work_.Zip("a.zip", "readme.txt bin Docs");
    auto dir = OpenArchive(work_.Read("a.zip"));
    ASSERT_NE(dir, nullptr);
    for (const wchar_t* name : {L"docs\\setup.xml", L"DOCS/SETUP.XML", L"Docs/Setup.XML"}) {
        file_ptr<si_file> member(dir->OpenI(name, false));
        ASSERT_NE(member, nullptr) << name;
        EXPECT_EQ(ReadMember(*member), files_["Docs/Setup.XML"]);
    }
    // One name is a character too short and one a character too long, so a lookup that compares
    // just a common prefix would fail here. The empty name has to be missing as well.
    for (const wchar_t* name : {L"Docs/Setup.XM", L"Docs/Setup.XML2", L"missing.txt", L""}) {
        EXPECT_EQ(dir->OpenI(name, false), nullptr) << name;
        // Takes the error of OpenI before GetIterator is called, so the two lookups are judged
        // separately.
        EXPECT_EQ(dir->TakeError().GetCode(), kFileErrorEndOfFile) << name;
        EXPECT_EQ(dir->GetIterator(name), nullptr) << name;
        EXPECT_EQ(dir->TakeError().GetCode(), kFileErrorEndOfFile) << name;
    }
}

TEST_F(ZipTool, MembersOfOneArchiveReadFromSeveralThreads)
{
    work_.Zip("a.zip", "readme.txt bin Docs");
    auto dir = OpenArchive(work_.Read("a.zip"));
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    std::vector<file_ptr<si_file>> members;
    for (const auto& [name, data] : files_) {
        // Opens each member twice, so threads read the same data at the same time as well as
        // different members: 8 members for the 4 files.
        for (int copy = 0; copy < 2; ++copy) {
            names.push_back(name);
            members.emplace_back(dir->OpenI(Wide(name).c_str(), false));
            ASSERT_NE(members.back(), nullptr);
        }
    }
    dir.reset();  // the members keep the archive
    // Sized before the threads start and not resized while they run. Each thread writes its own
    // element, so the results need no lock.
    std::vector<std::string> results(members.size());
    std::vector<std::thread> threads;
    // `i` is captured by value because the loop changes it while threads may still be starting.
    // The vectors are captured by reference and outlive the threads, which are joined below.
    for (size_t i = 0; i < members.size(); ++i)
        threads.emplace_back([&, i] { results[i] = ReadMember(*members[i], 777); });
    for (auto& thread : threads)
        thread.join();
    for (size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(results[i], files_[names[i]]) << names[i];
        EXPECT_FALSE(members[i]->has_error()) << names[i];
    }
}

// ---- hand-altered archives ----

uint32_t Get32(const std::string& bytes, size_t at)
{
    // Builds the value from the highest byte down. The cast to uint8_t matters where char is
    // signed: a byte 0xFF would otherwise extend to a negative number and overwrite the higher
    // bits.
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Overwrites two bytes in place, low byte first, and ignores the upper half of `value`. It has the
// same signature as Put32, so PutBoth can choose between them.
void Put16(std::string& bytes, size_t at, uint32_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}

void Put32(std::string& bytes, size_t at, uint32_t value)
{
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}

// Where the records of a sound archive lie.
struct Layout {
    // Start of the end record. Within it the cases use offsets 4 and 6 for disk numbers, 8 and 10
    // for the entry counts, 12 for the directory's size and 16 for its offset.
    size_t end = 0;
    std::vector<size_t> central;  // central entries, in order
    std::vector<size_t> local;    // their local headers
};

// Follows the stated offsets without checking them, so it must be given a sound archive that
// starts at byte 0. For the two-member archive, local[0] is 0 and local[1] is 30 + 7 + 3000 =
// 3037; the central entries lie 53 bytes apart.
Layout Parse(const std::string& bytes)
{
    Layout layout;
    layout.end = bytes.rfind(std::string("PK\x05\x06", 4));
    size_t at = Get32(bytes, layout.end + 16);
    const size_t count = Get32(bytes, layout.end + 8) & 0xFFFF;
    for (size_t i = 0; i < count; ++i) {
        layout.central.push_back(at);
        layout.local.push_back(Get32(bytes, at + 42));
        const uint32_t lengths = Get32(bytes, at + 28);
        at += 46 + (lengths & 0xFFFF) + (lengths >> 16) + (Get32(bytes, at + 32) & 0xFFFF);
    }
    return layout;
}

// Sets a field in both the central entry and the local header of a member.
void PutBoth(std::string& bytes, const Layout& layout, size_t member, size_t centralAt, size_t localAt, uint32_t value,
             bool wide)
{
    // The same field lies at different places in the two records, for example the CRC at 16 in the
    // central entry and at 14 in the local header. Changing both keeps them in agreement, so the
    // fault isn't noticed by comparing them when the member is opened.
    auto put = wide ? Put32 : Put16;
    put(bytes, layout.central[member] + centralAt, value);
    put(bytes, layout.local[member] + localAt, value);
}

// The stage at which damage has to show: no directory at all, a member object that carries an
// error from the start, or a member that opens without error and fails while being read.
enum class Expect { OpenFails, MemberOpenFails, MemberReadFails };

struct HostileCase {
    // Becomes part of the test's name, so it must be unique and consist of letters, digits or
    // underscores.
    const char* name;
    // Receives a copy of the sound archive and the layout found before any change, so offsets stay
    // right for alterations that overwrite bytes in place.
    std::function<void(std::string&, const Layout&)> alter;
    Expect expect;
    const wchar_t* member = nullptr;  // for the member cases
    uint32_t code = 0;                // the member's error
};

// Member 0 is "one.txt" (stored), member 1 "two.txt" (deflated).
const std::string kOne = TextContent(3000);
// 50000 bytes keep the deflated data long enough for the case that overwrites 64 bytes at offset
// 200. Both member names have 7 characters, hence the 30 + 7 that leads from a local header to its
// data.
const std::string kTwo = TextContent(50000);

// Worked values from the table: a directory offset of 2^32 minus its size makes offset plus size
// come to 0 in 32 bits. 0x00030003 sets both counts to 3 where two entries exist. A comment length
// of 100 stretches the first entry to 153 bytes in a directory of 106. Appending 70000 bytes puts
// the end record farther from the end than the longest comment, 65535 bytes, allows.
const HostileCase kHostileCases[] = {
    {"FileOf23Bytes", [](std::string& b, const Layout&) { b.resize(23); }, Expect::OpenFails},
    {"EmptyFile", [](std::string& b, const Layout&) { b.clear(); }, Expect::OpenFails},
    {"NoEndRecord", [](std::string& b, const Layout& l) { b[l.end] = 'X'; }, Expect::OpenFails},
    {"EndRecordCutShort", [](std::string& b, const Layout& l) { b.resize(l.end + 20); }, Expect::OpenFails},
    {"ZeroEntries", [](std::string& b, const Layout& l) { Put32(b, l.end + 8, 0); }, Expect::OpenFails},
    {"CountsDisagree", [](std::string& b, const Layout& l) { Put16(b, l.end + 8, 1); }, Expect::OpenFails},
    {"SecondDisk", [](std::string& b, const Layout& l) { Put16(b, l.end + 4, 1); }, Expect::OpenFails},
    {"DirectoryOnAnotherDisk", [](std::string& b, const Layout& l) { Put16(b, l.end + 6, 1); }, Expect::OpenFails},
    {"HugeEntryCount", [](std::string& b, const Layout& l) { Put32(b, l.end + 8, 0xFFFFFFFF); }, Expect::OpenFails},
    {"EntryCountOneTooMany", [](std::string& b, const Layout& l) { Put32(b, l.end + 8, 0x00030003); },
     Expect::OpenFails},
    {"HugeDirectorySize", [](std::string& b, const Layout& l) { Put32(b, l.end + 12, 0xFFFFFFFF); },
     Expect::OpenFails},
    {"DirectoryOffsetWrapsIn32Bits",
     [](std::string& b, const Layout& l) { Put32(b, l.end + 16, 0u - Get32(b, l.end + 12)); }, Expect::OpenFails},
    {"DirectoryPastTheEndRecord", [](std::string& b, const Layout& l) { Put32(b, l.end + 16, Get32(b, l.end + 16) + 1); },
     Expect::OpenFails},
    {"BytesCutOutBeforeTheDirectory", [](std::string& b, const Layout& l) { b.erase(l.central[0] - 100, 100); },
     Expect::OpenFails},
    {"NameRunsPastTheDirectory", [](std::string& b, const Layout& l) { Put16(b, l.central[1] + 28, 0xFFFF); },
     Expect::OpenFails},
    {"ExtraRunsPastTheDirectory", [](std::string& b, const Layout& l) { Put16(b, l.central[1] + 30, 0x8000); },
     Expect::OpenFails},
    {"CommentRunsPastTheDirectory", [](std::string& b, const Layout& l) { Put16(b, l.central[1] + 32, 0x200); },
     Expect::OpenFails},
    {"FirstEntryOverlongHidesTheSecond", [](std::string& b, const Layout& l) { Put16(b, l.central[0] + 32, 100); },
     Expect::OpenFails},
    {"EndRecordTooFarFromTheEnd", [](std::string& b, const Layout&) { b.append(70000, '\0'); }, Expect::OpenFails},
    {"LocalHeaderPastTheEnd", [](std::string& b, const Layout& l) { Put32(b, l.central[0] + 42, 0xFFFFFFFF); },
     Expect::MemberOpenFails, L"one.txt", kFileErrorRead},
    {"LocalSignatureBroken", [](std::string& b, const Layout& l) { b[l.local[0] + 3] = 9; }, Expect::MemberOpenFails,
     L"one.txt", kFileErrorCorrupted},
    {"LocalMethodDisagrees", [](std::string& b, const Layout& l) { Put16(b, l.local[1] + 8, 0); },
     Expect::MemberOpenFails, L"two.txt", kFileErrorCorrupted},
    {"LocalSizeDisagrees", [](std::string& b, const Layout& l) { Put32(b, l.local[0] + 22, kOne.size() + 1); },
     Expect::MemberOpenFails, L"one.txt", kFileErrorCorrupted},
    {"LocalCrcDisagrees", [](std::string& b, const Layout& l) { b[l.local[1] + 14] ^= 1; },
     Expect::MemberOpenFails, L"two.txt", kFileErrorCorrupted},
    {"UnsupportedMethod", [](std::string& b, const Layout& l) { PutBoth(b, l, 0, 10, 8, 12, false); },
     Expect::MemberOpenFails, L"one.txt", kFileErrorNotSupported},
    {"StoredDataDamaged", [](std::string& b, const Layout& l) { b[l.local[0] + 30 + 7 + 40] ^= 0x20; },
     Expect::MemberReadFails, L"one.txt", kFileErrorCorrupted},
    {"DeflatedCrcWrong", [](std::string& b, const Layout& l) { PutBoth(b, l, 1, 16, 14, 0x12345678, true); },
     Expect::MemberReadFails, L"two.txt", kFileErrorCorrupted},
    {"DeflatedDataDamaged",
     [](std::string& b, const Layout& l) { std::fill_n(b.begin() + l.local[1] + 30 + 7 + 200, 64, '\xFF'); },
     Expect::MemberReadFails, L"two.txt", kFileErrorCorrupted},
    {"DeflatedSizeStatedTooLarge",
     [](std::string& b, const Layout& l) { PutBoth(b, l, 1, 24, 22, kTwo.size() + 100, true); },
     Expect::MemberReadFails, L"two.txt", kFileErrorCorrupted},
    {"StoredSizeStatedTooLarge",
     [](std::string& b, const Layout& l) {
         // Packed and unpacked size grow together in both records, so all four fields agree on
         // 3100. The last 100 bytes then come from whatever follows the member, and the CRC of the
         // 3000 real bytes doesn't match.
         PutBoth(b, l, 0, 20, 18, kOne.size() + 100, true);
         PutBoth(b, l, 0, 24, 22, kOne.size() + 100, true);
     },
     Expect::MemberReadFails, L"one.txt", kFileErrorCorrupted},
    {"StoredSizeStatedTooSmall",
     [](std::string& b, const Layout& l) {
         // Consistent again at 2995, but the stated CRC still covers all 3000 bytes, so the
         // shortened data has to fail the check.
         PutBoth(b, l, 0, 20, 18, kOne.size() - 5, true);
         PutBoth(b, l, 0, 24, 22, kOne.size() - 5, true);
     },
     Expect::MemberReadFails, L"one.txt", kFileErrorCorrupted},
    {"DeflatedDataCutShort", [](std::string& b, const Layout& l) { PutBoth(b, l, 1, 20, 18, 10, true); },
     Expect::MemberReadFails, L"two.txt", kFileErrorCorrupted},
};

class HostileArchive : public ::testing::TestWithParam<HostileCase> {
protected:
    // Runs once per suite, so the archive is built a single time and the tests work on copies.
    // CorruptMember inherits it and builds its own for its suite.
    static void SetUpTestSuite()
    {
        Workspace work;
        work.Add("one.txt", kOne);
        work.Add("two.txt", kTwo);
        // Two calls, because the level applies to a whole call. Their order makes "one.txt" member
        // 0 and "two.txt" member 1, and "-X" keeps extra fields out of the offsets that the cases
        // compute.
        work.Zip("h.zip", "one.txt", "-0 -X");
        work.Zip("h.zip", "two.txt", "-9 -X");
        const std::string bytes = work.Read("h.zip");
        // Without an archive the pointer stays null, and SetUp then fails the tests before their
        // bodies could dereference it.
        if (!bytes.empty())
            sound_ = new std::string(bytes);
    }
    static void TearDownTestSuite()
    {
        delete sound_;
        // The pointer is shared with the derived suite, so it must not keep the deleted address.
        sound_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(sound_, nullptr) << "the zip tool made no archive"; }

    // Static because googletest creates a new fixture object for each test, while the archive has
    // to last for the whole suite.
    static std::string* sound_;
};

std::string* HostileArchive::sound_ = nullptr;

TEST_P(HostileArchive, IsRefusedWithAClearError)
{
    // Taken from the sound bytes, since an altered archive may have no usable end record or
    // offsets to follow.
    const Layout layout = Parse(*sound_);
    ASSERT_EQ(layout.central.size(), 2u);
    {
        // The case alters a sound archive.
        auto dir = OpenArchive(*sound_);
        ASSERT_NE(dir, nullptr);
        ASSERT_EQ(Listing(*dir), (std::map<std::wstring, uint64_t>{{L"one.txt", kOne.size()}, {L"two.txt", kTwo.size()}}));
    }
    std::string bytes = *sound_;
    GetParam().alter(bytes, layout);
    auto dir = OpenArchive(bytes);
    if (GetParam().expect == Expect::OpenFails) {
        EXPECT_EQ(dir, nullptr);
        return;
    }
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(Listing(*dir).size(), 2u);  // the directory still lists the member
    file_ptr<si_file> member(dir->OpenI(GetParam().member, false));
    // A damaged member still yields an object, with the reason stored in it. That differs from an
    // unknown name, for which OpenI returns null.
    ASSERT_NE(member, nullptr);
    if (GetParam().expect == Expect::MemberOpenFails) {
        EXPECT_EQ(member->GetError().GetCode(), GetParam().code);
        char byte;
        // Starts at a value the read can't produce, so the check below proves that Read sets the
        // count to 0 even on a member that failed to open.
        uint32_t got = 99;
        member->Read(&byte, 1, &got);
        EXPECT_EQ(got, 0u);
        return;
    }
    EXPECT_FALSE(member->has_error());
    // The returned data is of no interest; reading to the end or to the first error leaves the
    // error in the member for the check below.
    ReadMember(*member, 1000);
    EXPECT_EQ(member->GetError().GetCode(), GetParam().code);
}

// Names the tests after the cases, so a failure shows "SecondDisk" instead of an index.
INSTANTIATE_TEST_SUITE_P(All, HostileArchive, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Takes over the shared archive and its setup. These tests use TEST_F and have no parameter, so
// they must not call GetParam().
class CorruptMember : public HostileArchive {};

// A caller that reads exactly the stated size, and never once more, still
// learns that the member is damaged.
TEST_F(CorruptMember, CrcMismatchIsReportedWithTheLastByte)
{
    const Layout layout = Parse(*sound_);
    struct {
        const char* name;
        size_t member;
        const wchar_t* file;
        const std::string& data;
    } const members[] = {{"Stored", 0, L"one.txt", kOne}, {"Deflated", 1, L"two.txt", kTwo}};
    for (const auto& m : members) {
        SCOPED_TRACE(m.name);
        std::string bytes = *sound_;
        // Flips one bit of the true CRC and writes the result to both records. They agree with
        // each other, so the member opens, and the mismatch with the data shows when it is read.
        PutBoth(bytes, layout, m.member, 16, 14, Get32(bytes, layout.central[m.member] + 16) ^ 0x80, true);
        auto dir = OpenArchive(bytes);
        ASSERT_NE(dir, nullptr);
        file_ptr<si_file> member(dir->OpenI(m.file, false));
        ASSERT_NE(member, nullptr);
        std::string data(m.data.size(), '\0');
        // The buffer has exactly the member's size, so the error has to arrive with this call;
        // there is no further read that returns zero bytes and could bring it.
        member->Read(data.data(), static_cast<uint32_t>(data.size()));  // the exact read
        EXPECT_EQ(member->GetError().GetCode(), kFileErrorCorrupted);
        EXPECT_EQ(data, m.data);  // every byte was delivered
    }
}

TEST_F(CorruptMember, SoundMemberReadExactlyHasNoError)
{
    auto dir = OpenArchive(*sound_);
    ASSERT_NE(dir, nullptr);
    file_ptr<si_file> member(dir->OpenI(L"two.txt", false));
    ASSERT_NE(member, nullptr);
    std::string data(kTwo.size(), '\0');
    member->Read(data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_FALSE(member->has_error());
    EXPECT_EQ(data, kTwo);
    uint32_t got = 99;
    char byte;
    member->Read(&byte, 1, &got);  // at the end: nothing, no error
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(member->has_error());
}

TEST_F(CorruptMember, ReadErrorsOfTheArchiveCarryTheirCause)
{
    // Stays false while the directory and the member are opened, so the failure hits the reading
    // of member data and not the opening.
    bool failReads = false;
    file_ptr<si_dir> dir(open_zip_dir(file_ptr<ri_file>(new BytesFile(*sound_, &failReads))));
    ASSERT_NE(dir, nullptr);
    file_ptr<si_file> member(dir->OpenI(L"two.txt", false));
    ASSERT_NE(member, nullptr);
    failReads = true;
    char buffer[100];
    uint32_t got = 99;
    member->Read(buffer, sizeof buffer, &got);
    EXPECT_EQ(got, 0u);
    const Common::Error error = member->TakeError();
    // The member reports a general read error and keeps the file's own error as its cause, so a
    // caller can still tell a lost network connection from damaged data.
    EXPECT_EQ(error.GetCode(), kFileErrorRead);
    EXPECT_EQ(error.GetCause().GetCode(), kFileErrorNetworkDisconnected);

    // An archive that cannot be read at all does not open.
    EXPECT_EQ(open_zip_dir(file_ptr<ri_file>(new BytesFile(*sound_, &failReads))), nullptr);
    EXPECT_EQ(open_zip_dir(nullptr), nullptr);
}

// ---- the directory's other operations ----

TEST_F(CorruptMember, IteratorsIdentifiersAndDirectories)
{
    auto dir = OpenArchive(*sound_);
    ASSERT_NE(dir, nullptr);
    file_ptr<i_dir::iterator> it(dir->GetIterator());
    ASSERT_NE(it, nullptr);
    EXPECT_STREQ(it->GetName(), L"one.txt");
    // The caller owns the identifier, so it goes into a unique_ptr. It stays usable after the
    // iterator has moved on.
    std::unique_ptr<file_identifier> first(it->GetIdentifier());
    it->Next();
    EXPECT_STREQ(it->GetName(), L"two.txt");
    EXPECT_EQ(it->GetSize(), kTwo.size());
    std::unique_ptr<file_identifier> second(it->GetIdentifier());
    it->Next();
    EXPECT_EQ(it->GetError().GetCode(), kFileErrorEndOfFile);
    // Past the last entry there is no name, so callers must test has_error() before using the
    // pointer.
    EXPECT_EQ(it->GetName(), nullptr);

    // Identifiers name their entry; clones name the same one.
    std::unique_ptr<file_identifier> clone(first->Clone());
    EXPECT_EQ(dir->CompareEntries(first.get(), clone.get()), 0);
    EXPECT_NE(dir->CompareEntries(first.get(), second.get()), 0);
    // An iterator made from an identifier starts at that entry and walks on from there; here that
    // is the last one, so a single Next reaches the end.
    file_ptr<i_dir::iterator> again(dir->GetIterator(second.get()));
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->GetName(), L"two.txt");
    again->Next();  // the last entry
    EXPECT_EQ(again->GetError().GetCode(), kFileErrorEndOfFile);
    file_ptr<si_file> member(dir->OpenI(clone.get(), false));
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(ReadMember(*member), kOne);

    // Opening by an iterator that has run out, or by no identifier, fails.
    EXPECT_EQ(dir->OpenI(it.get(), false), nullptr);
    EXPECT_EQ(dir->TakeError().GetCode(), kFileErrorOpen);
    // The cast selects the identifier overload; a bare nullptr would fit the one that takes a name
    // as well.
    EXPECT_EQ(dir->OpenI(static_cast<const file_identifier*>(nullptr), false), nullptr);
    EXPECT_EQ(dir->TakeError().GetCode(), kFileErrorOpen);
    EXPECT_EQ(dir->GetIterator(static_cast<const file_identifier*>(nullptr)), nullptr);
    EXPECT_EQ(dir->TakeError().GetCode(), kFileErrorNotFound);

    // Members are read once, forward only.
    member->Rewind();
    EXPECT_EQ(member->TakeError().GetCode(), kFileErrorNotSupported);

    // "." and the parent are the archive again; nothing else is a directory.
    file_ptr<i_dir> self(dir->OpenDir(L"."));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(Listing(*self).size(), 2u);
    EXPECT_EQ(dir->CompareLocation(dir.get()), 0);
    // Tells a second directory object over the same archive, which gives 2, from the very same
    // object, which gives 0 above.
    EXPECT_EQ(dir->CompareLocation(self.get()), 2);
    const wchar_t* path = L"a\\b";
    file_ptr<i_dir> parent(dir->OpenParentDir(&path));
    ASSERT_NE(parent, nullptr);
    // OpenParentDir receives the address of the path pointer and could move it; here the path has
    // to stay as it was.
    EXPECT_STREQ(path, L"a\\b");
    EXPECT_EQ(dir->OpenDir(L"one.txt"), nullptr);
    EXPECT_EQ(dir->TakeError().GetCode(), kFileErrorNotSupported);
    EXPECT_EQ(dir->GetSelfIterator(), nullptr);
    EXPECT_EQ(dir->TakeError().GetCode(), kFileErrorNotSupported);

    // Members and directories keep the archive after the first directory goes.
    dir.reset();
    // Opened through the second directory after the first is gone. The read below then runs after
    // `self` and `parent` have been dropped too.
    file_ptr<si_file> later(self->OpenI(L"two.txt", false));
    ASSERT_NE(later, nullptr);
    self.reset();
    parent.reset();
    EXPECT_EQ(ReadMember(*later), kTwo);
}

TEST(ZipOneEntry, FirstNextEndsTheWalk)
{
    Workspace work;
    work.Add("only.txt", "only");
    work.Zip("one.zip", "only.txt");
    auto dir = OpenArchive(work.Read("one.zip"));
    ASSERT_NE(dir, nullptr);
    file_ptr<i_dir::iterator> it(dir->GetIterator());
    ASSERT_NE(it, nullptr);
    EXPECT_FALSE(it->has_error());
    // With a single entry the first step already leaves the list, so the end has to be noticed
    // here and not one call later.
    it->Next();
    EXPECT_EQ(it->GetError().GetCode(), kFileErrorEndOfFile);
}

}  // namespace

