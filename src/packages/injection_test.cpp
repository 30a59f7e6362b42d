#include "packages/injection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/memory_file.h"
#include "packages/installation_files_error_codes.h"
#include "signing_test_kit.h"
#include "testsupport/machine_fixture.h"

namespace {


void Put16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value)
{
    if (bytes.size() < offset + 2)
        bytes.resize(offset + 2);
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    if (bytes.size() < offset + 4)
        bytes.resize(offset + 4);
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

file_ptr<Common::MemoryFile> MemoryOf(const std::vector<uint8_t>& bytes)
{
    file_ptr<Common::MemoryFile> file(make_memory_file());
    if (!bytes.empty())
        file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file->Seek(0);
    return file;
}

// The headers that the reader looks at, nothing else: "MZ", e_lfanew = 0x80,
// "PE\0\0", the optional-header magic and the security directory, then a
// certificate table at 0x200 made of entries of the given lengths.
std::vector<uint8_t> HeaderImage(uint16_t magic, const std::vector<uint32_t>& entries, uint32_t tableSize)
{
    std::vector<uint8_t> bytes(0x200, 0);
    Put16(bytes, 0, 0x5A4D);
    Put32(bytes, 0x3C, 0x80);
    Put32(bytes, 0x80, 0x00004550);
    Put16(bytes, 0x80 + 24, magic);
    const size_t directory = 0x80 + (magic == 0x20B ? 168 : 152);
    uint32_t position = 0x200;
    Put32(bytes, directory, entries.empty() ? 0 : position);
    Put32(bytes, directory + 4, tableSize);
    for (uint32_t length : entries) {
        Put32(bytes, position, length);
        position += length == 0 ? 8 : (length + 7) & ~7u;
    }
    // Zeros after the table, so a walk that goes on past it reads a zero
    // length rather than the end of the file.
    bytes.resize(std::max<size_t>(bytes.size(), position) + 16);
    return bytes;
}

struct AnalyzeCase {
    const char* name;
    uint16_t magic;
    std::vector<uint32_t> entries;
    uint32_t tableSize;
    bool expected;
    uint32_t lastOffset;
    uint32_t lastLength;
};

TEST(InjectionAnalyzeFile, WalksTheCertificateTable)
{
    const AnalyzeCase cases[] = {
        {"OneEntryRoundedUp", 0x10B, {0x1234}, 0x1238, true, 0x200, 0x1234},
        {"Pe32PlusDirectory", 0x20B, {0x1234}, 0x1238, true, 0x200, 0x1234},
        {"TwoEntries", 0x10B, {0x10, 0x21}, 0x10 + 0x28, true, 0x210, 0x21},
        {"EntriesLongerThanTable", 0x10B, {0x10, 0x21}, 0x30, false, 0, 0},
        {"TableLongerThanEntries", 0x10B, {0x10}, 0x18, false, 0, 0},
        {"ZeroLengthEntry", 0x10B, {0x10, 0}, 0x20, false, 0, 0},
        {"NoTable", 0x10B, {}, 0, false, 0, 0},
        {"UnknownMagic", 0x107, {0x10}, 0x10, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = MemoryOf(HeaderImage(c.magic, c.entries, c.tableSize));
        Injection::SignatureInfo info;
        EXPECT_EQ(Injection::AnalyzeFile(*file, info), c.expected);
        EXPECT_EQ(info.lastEntryOffset, c.lastOffset);
        EXPECT_EQ(info.lastEntryLength, c.lastLength);
        if (c.expected) {
            EXPECT_EQ(info.tableSize, c.tableSize);
            EXPECT_EQ(info.sizeFieldOffset, 0x80u + (c.magic == 0x20B ? 168u : 152u) + 4u);
        }
    }
}

TEST(InjectionAnalyzeFile, NotAnExecutableIsNoError)
{
    std::vector<uint8_t> text(256, 'x');
    auto file = MemoryOf(text);
    Injection::SignatureInfo info;
    EXPECT_FALSE(Injection::AnalyzeFile(*file, info));

    std::vector<uint8_t> noPe = HeaderImage(0x10B, {0x10}, 0x10);
    Put32(noPe, 0x80, 0x00004551);
    auto other = MemoryOf(noPe);
    EXPECT_FALSE(Injection::AnalyzeFile(*other, info));
}

TEST(InjectionAnalyzeFile, HeadersPastTheEndFailToRead)
{
    struct Case { const char* name; std::vector<uint8_t> bytes; };
    std::vector<uint8_t> peFarAway = HeaderImage(0x10B, {0x10}, 0x10);
    Put32(peFarAway, 0x3C, 0x7FFFFFF0);
    std::vector<uint8_t> tablePastEnd = HeaderImage(0x10B, {0x10}, 0x10);
    Put32(tablePastEnd, 0x80 + 152, 0x10000);
    const Case cases[] = {
        {"OnlyMz", {'M', 'Z'}},
        {"OneByte", {'M'}},
        {"PeOffsetPastEnd", peFarAway},
        {"TablePastEnd", tablePastEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = MemoryOf(c.bytes);
        Injection::SignatureInfo info;
        try {
            Injection::AnalyzeFile(*file, info);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), Injection::ErrorCode::ReadFailed);
            EXPECT_EQ(error.GetDescription(), L"Failed to read from the file.");
            EXPECT_STREQ(error.GetRecord()->function, "Injection::AnalyzeFile");
        }
    }
}

// The reader takes the block from the end of the file and never checks
// where the last entry ends: a file that stops before its entry does still
// gives a block that fits the entry's length, even one that starts before
// the entry. A length that reaches before the start of the file is no
// block, and nothing outside the file is read.
TEST(InjectionReadInjectedData, TheBlockIsReadFromTheEndOfTheFile)
{
    struct Case {
        const char* name;
        uint32_t entryLength;
        uint32_t payloadLength;
        bool expected;
    };
    const Case cases[] = {
        {"PayloadBeforeTheEntry", 0x100, 0x40, true},
        {"PayloadBeforeTheStartOfTheFile", 0x10000000, 0x1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry at 0x200 claims `entryLength` bytes; the file ends 0x40
        // bytes after the entry's start, with the trailer.
        std::vector<uint8_t> image = HeaderImage(0x10B, {c.entryLength}, (c.entryLength + 7) & ~7u);
        image.resize(0x240);
        for (size_t i = 0x120; i < 0x238; ++i)  // past the security directory
            if (i < 0x200 || i >= 0x204)
                image[i] = static_cast<uint8_t>(i * 7);
        Put32(image, 0x238, 0x564B);
        Put32(image, 0x23C, c.payloadLength);
        auto file = MemoryOf(image);
        Injection::SignatureInfo info;
        ASSERT_TRUE(Injection::AnalyzeFile(*file, info));
        EXPECT_EQ(info.lastEntryOffset, 0x200u);
        std::vector<uint8_t> data{9};
        ASSERT_EQ(Injection::ReadInjectedData(*file, info, data), c.expected);
        if (c.expected)
            EXPECT_EQ(data, std::vector<uint8_t>(image.begin() + 0x238 - c.payloadLength, image.begin() + 0x238));
        else
            EXPECT_EQ(data, std::vector<uint8_t>{9});
    }
}

// Writes a block into the last certificate entry of a signed executable as
// the hand-out service does: zero padding after the signature, the payload,
// the trailer; the entry and the directory grow to the new end of the file.
std::vector<uint8_t> Inject(std::vector<uint8_t> image, const std::string& payload, uint32_t magic = 0x564B,
                            int64_t lengthOverride = -1)
{
    auto file = MemoryOf(image);
    Injection::SignatureInfo info;
    if (!Injection::AnalyzeFile(*file, info))
        throw std::runtime_error("not a signed executable");
    size_t end = image.size();
    size_t padding = 0;
    while ((end + padding + payload.size() + 8 - info.lastEntryOffset) % 8 != 0)
        ++padding;
    image.insert(image.end(), padding, 0);
    image.insert(image.end(), payload.begin(), payload.end());
    const size_t trailer = image.size();
    Put32(image, trailer, magic);
    Put32(image, trailer + 4, lengthOverride >= 0 ? static_cast<uint32_t>(lengthOverride)
                                                  : static_cast<uint32_t>(payload.size()));
    const uint32_t entryLength = static_cast<uint32_t>(image.size() - info.lastEntryOffset);
    Put32(image, info.lastEntryOffset, entryLength);
    // The table is the last entry alone in a file signed once, so its size is
    // the entry's length (already a multiple of 8).
    Put32(image, info.sizeFieldOffset, info.tableSize - ((info.lastEntryLength + 7) & ~7u) + entryLength);
    return image;
}

class InjectionSignedExecutable : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto& kit = packages_test::Kit();
        const std::string plain = folder_.File("tiny.exe");
        if (!kit.BuildExecutable(plain))
            GTEST_SKIP() << "x86_64-w64-mingw32-gcc is not installed";
        kit.Sign(kit.Maker(), plain, folder_.File("signed.exe"));
        signed_ = winsim::test::ReadBytes(folder_.File("signed.exe"));
    }

    // The result of both steps on an image.
    bool ReadBlock(const std::vector<uint8_t>& image, std::vector<uint8_t>& data)
    {
        auto file = MemoryOf(image);
        Injection::SignatureInfo info;
        if (!Injection::AnalyzeFile(*file, info))
            return false;
        return Injection::ReadInjectedData(*file, info, data);
    }

    testsupport::TempDir folder_;
    std::vector<uint8_t> signed_;
};

TEST_F(InjectionSignedExecutable, SignedWithoutBlockHasNone)
{
    auto file = MemoryOf(signed_);
    Injection::SignatureInfo info;
    ASSERT_TRUE(Injection::AnalyzeFile(*file, info));
    EXPECT_EQ(info.lastEntryOffset + ((info.lastEntryLength + 7) & ~7u), signed_.size());
    std::vector<uint8_t> data{1, 2, 3};
    EXPECT_FALSE(Injection::ReadInjectedData(*file, info, data));
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(InjectionSignedExecutable, UnsignedExecutableHasNoTable)
{
    auto file = MemoryOf(winsim::test::ReadBytes(folder_.File("tiny.exe")));
    Injection::SignatureInfo info;
    EXPECT_FALSE(Injection::AnalyzeFile(*file, info));
}

TEST_F(InjectionSignedExecutable, ReadsTheFilledBlock)
{
    const std::string payload = "aHR0cHM6Ly9jbG91ZC5leGFtcGxlLmNvbQ~YnJhbmRfaWQ9NDI";
    std::vector<uint8_t> data;
    ASSERT_TRUE(ReadBlock(Inject(signed_, payload), data));
    EXPECT_EQ(std::string(data.begin(), data.end()), payload);
}

struct BlockCase {
    const char* name;
    std::string payload;
    uint32_t magic;
    int64_t length;  // -1: the payload's
};

TEST_F(InjectionSignedExecutable, RefusesBlocksThatAreNoneOrDoNotFit)
{
    const BlockCase cases[] = {
        {"Placeholder", "incipiens" + std::string(40, ' '), 0x564B, -1},
        {"BadMagic", "payload", 0x564C, -1},
        {"ZeroLength", "payload", 0x564B, 0},
        {"LengthPastTheFile", "payload", 0x564B, 0x7FFFFFF0},
        {"LengthNearTheLimit", "payload", 0x564B, 0xFFFFFFFC},
        {"LengthOfTheWholeEntry", "payload", 0x564B, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = Inject(signed_, c.payload, c.magic, c.length == -2 ? 0 : c.length);
        if (c.length == -2) {
            // L + 8 equal to the entry's length: one byte too many.
            auto file = MemoryOf(image);
            Injection::SignatureInfo info;
            ASSERT_TRUE(Injection::AnalyzeFile(*file, info));
            Put32(image, image.size() - 4, info.lastEntryLength - 8);
        }
        std::vector<uint8_t> data{9};
        EXPECT_FALSE(ReadBlock(image, data));
        EXPECT_EQ(data, std::vector<uint8_t>{9});
    }
}

// Only the length bounds the block: a payload that starts inside the entry's
// own header is still read from the end of the file.
TEST_F(InjectionSignedExecutable, APayloadStartingInsideTheEntryHeaderIsRead)
{
    std::vector<uint8_t> image = Inject(signed_, "payload");
    auto file = MemoryOf(image);
    Injection::SignatureInfo info;
    ASSERT_TRUE(Injection::AnalyzeFile(*file, info));
    ASSERT_EQ(info.lastEntryOffset + info.lastEntryLength, image.size());
    // L + 8 one below the entry's length: the payload starts one byte into
    // the entry, in its length field.
    const uint32_t length = info.lastEntryLength - 9;
    Put32(image, image.size() - 4, length);
    std::vector<uint8_t> data;
    ASSERT_TRUE(ReadBlock(image, data));
    const size_t start = info.lastEntryOffset + 1;
    EXPECT_EQ(data, std::vector<uint8_t>(image.begin() + static_cast<std::ptrdiff_t>(start), image.end() - 8));
}

TEST_F(InjectionSignedExecutable, TruncatedFileHasNoBlock)
{
    std::vector<uint8_t> image = Inject(signed_, "a payload that will be cut");
    image.resize(image.size() - 6);
    std::vector<uint8_t> data;
    EXPECT_FALSE(ReadBlock(image, data));
    EXPECT_TRUE(data.empty());
}

TEST_F(InjectionSignedExecutable, ShortPayloadIsNoPlaceholder)
{
    std::vector<uint8_t> data;
    ASSERT_TRUE(ReadBlock(Inject(signed_, "incip"), data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "incip");
}

}  // namespace
