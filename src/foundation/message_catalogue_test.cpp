/*
 * Tests the message catalogue, the archive's language search and the catalogue generator, which
 * runs as a separate program. A German catalogue generated once is copied, damaged where a case
 * needs it, installed through an in-memory archive and read back after a language switch, so the
 * lookups run on real generator output. The language, the archive and the current catalogue are
 * shared by the whole process, so the fixture resets them around its tests, and tests without it
 * that switch the language set it back themselves. Lookups that must be the first of a process run
 * in child processes.
 */
#include "foundation/message_catalogue.h"

#include "foundation/language_manager.h"
#include "foundation/message_keys.h"
#include "foundation/resource_archive.h"

#include <testsupport/machine_fixture.h>
#include <testsupport/memory_archive.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The size field takes bytes 0 to 3 and the stamp bytes 4 to 7.
constexpr std::size_t kSlots = 8;  // byte offset of the first slot

// An empty folder gives the root entry, which serves languages that have no folder of their own.
std::string EntryIn(const std::string& folder)
{
    return folder.empty() ? Common::kCatalogueEntryName : folder + "/" + Common::kCatalogueEntryName;
}

struct ToolResult {
    // Stays -1 when the pipe cannot be opened, which matches none of the exit codes 0, 1 and 2
    // that the tests expect.
    int status = -1;
    std::string output;
};

ToolResult RunMsgcat(const std::string& arguments)
{
    ToolResult result;
    // The error stream is joined to the output so that tests can search the messages, and the
    // quotes keep a program path with spaces in one piece.
    const std::string command = std::string("\"") + MSGCAT_PATH + "\" " + arguments + " 2>&1";
#ifdef _WIN32
    // The command processor strips the outer quotes of a line that starts with one.
    FILE* pipe = ::_popen(("\"" + command + "\"").c_str(), "rb");
#else
    FILE* pipe = ::popen(command.c_str(), "r");
#endif
    if (pipe == nullptr)
        return result;
    char buffer[512];
    std::size_t read = 0;
    // Reading up to the end of the stream before closing the pipe collects all the output and
    // keeps the program from blocking on a full pipe.
    while ((read = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        result.output.append(buffer, read);
#ifdef _WIN32
    result.status = ::_pclose(pipe);  // the program's exit code
#else
    const int status = ::pclose(pipe);
    // pclose returns a wait status, from which the exit code must be extracted; an end by a signal
    // becomes -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return result;
}

// Binary mode keeps a line feed a single byte on Windows and passes the deliberately invalid UTF-8
// of the bad inputs through unchanged.
void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A file that cannot be opened gives an empty vector and no error.
Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A German catalogue built by the generator from a translation file.
const char kGermanTranslation[] =
    "# German\n"
    "413\tErfolg\n"
    "409\tError\tFehler\n"
    "410\tDatei \xC3\xA4\\n\\t\\\\\n"
    "407\tFunktion \xF0\x9F\x98\x80\n";

// Runs the generator on the program's own message source file plus the given translation and
// returns the bytes it wrote. EXPECT_EQ records a failed run but does not stop the test, so the
// result can then be empty.
Bytes MakeCatalogue(const std::string& translation)
{
    testsupport::TempDir dir;
    WriteFile(dir.File("de.txt"), translation);
    const ToolResult result =
        RunMsgcat("--msg \"" + dir.File("de.msg") + "\" \"" + std::string(MESSAGES_SOURCE_PATH) + "\" \"" + dir.File("de.txt") + "\"");
    EXPECT_EQ(result.status, 0) << result.output;
    return ReadFile(dir.File("de.msg"));
}

// The generator runs once, on the first call. The block is handed out as const, so a test that
// damages it works on a copy.
const Bytes& GermanCatalogue()
{
    static const Bytes bytes = MakeCatalogue(kGermanTranslation);
    return bytes;
}

// Low byte first, as the loader reads it. Nothing checks the range: four bytes must exist from
// `at` on.
uint32_t GetU32(const Bytes& block, std::size_t at)
{
    return uint32_t{block[at]} | uint32_t{block[at + 1]} << 8 | uint32_t{block[at + 2]} << 16 |
           uint32_t{block[at + 3]} << 24;
}

// Overwrites four existing bytes, low byte first: 5231, which is 0x146F, is stored as 6F 14 00 00.
void PutU32(Bytes& block, std::size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        block[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Key 413 has its slot at 8 + 4 * 413 = 1660.
std::size_t SlotOf(uint32_t key)
{
    return kSlots + 4 * std::size_t{key};
}

// Points `key`'s slot at byte position `at` of the block.
void PointSlot(Bytes& block, uint32_t key, int64_t at)
{
    // A slot holds a signed distance from the slot itself, not from the start of the block. For
    // key 413 at 1660, a target of -2 is stored as -1662, and the loader adds 1660 back.
    PutU32(block, SlotOf(key), static_cast<uint32_t>(static_cast<int32_t>(at - static_cast<int64_t>(SlotOf(key)))));
}

// Appends UTF-16LE units and returns where they start; keeps the size field right.
std::size_t AppendUnits(Bytes& block, const std::u16string& units, bool terminate)
{
    // The length before appending is the text's position, so a block of odd length yields a text
    // at an odd position.
    const std::size_t at = block.size();
    for (const char16_t unit : units) {
        block.push_back(static_cast<uint8_t>(unit & 0xFF));
        block.push_back(static_cast<uint8_t>(unit >> 8));
    }
    if (terminate) {
        block.push_back(0);
        block.push_back(0);
    }
    // With a stale size field the loader would refuse the whole block, and the slot cases would
    // not get as far as their slots.
    PutU32(block, 0, static_cast<uint32_t>(block.size()));
    return at;
}

// Copies unit by unit, as the loader does. Where wchar_t has 32 bits, a wide literal would hold an
// emoji as one element and not as the two surrogates a catalogue text contains.
std::wstring Wide(const std::u16string& units)
{
    return std::wstring(units.begin(), units.end());
}

// Each test starts in English with no archive and leaves it that way.
class MessageCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Common::GetMessageText(Msg::kSuccess);  // the catalogue follows the language from here on
        Reset();
    }
    void TearDown() override { Reset(); }

    // With no archive there is no block to read, so the explicit load puts the built-in catalogue
    // back in place. Catalogues loaded earlier stay allocated, and pointers into them stay
    // readable.
    static void Reset()
    {
        Common::GetLanguageManager().SetLanguage("en");
        Common::SetResourceArchive(nullptr);
        Common::LoadMessageCatalogue();
    }

    // Installs an archive with an empty root entry and the given German entry.
    std::shared_ptr<testsupport::MemoryArchive> InstallGerman(const Bytes& german)
    {
        auto archive = std::make_shared<testsupport::MemoryArchive>();
        // An empty entry reads as null, so the root is found by the language search but supplies
        // no texts, and English comes from the built-in catalogue.
        archive->entries[EntryIn("")] = {};
        // The string serves as a byte container; building it from iterators keeps the zero bytes
        // inside the block.
        archive->entries[EntryIn("de")] = std::string(german.begin(), german.end());
        Common::SetResourceArchive(archive);
        return archive;
    }
};

TEST_F(MessageCatalogueTest, BuiltInTextsBeforeAnyLanguageFile)
{
    EXPECT_STREQ(Common::GetMessageText(Msg::kSuccess), L"Success");
    EXPECT_STREQ(Common::GetMessageText(Msg::kUtf8ToUtf16Failed), L"Failed to convert text from UTF-8 to UTF-16.");
    EXPECT_STREQ(Common::GetMessageText(Msg::kUriBadPercentSymbol),
                 L"Incorrect symbol after the percent sign (%) in URI.");
    EXPECT_STREQ(Common::GetMessageText(Common::MessageKey{0}), L"");  // a slot without a text
    // The key count is the first value out of range, so this checks the boundary of the range test
    // in GetMessageText.
    EXPECT_STREQ(Common::GetMessageText(Common::MessageKey{Common::kCatalogueKeyCount}), L"");
    EXPECT_EQ(Common::GetCatalogueLanguage(), "en");
}

TEST_F(MessageCatalogueTest, GermanFileFollowsTheLanguage)
{
    InstallGerman(GermanCatalogue());
    // The archive has no de_DE folder, only de, so this also covers the step from a regional name
    // to the plain language.
    ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("de_DE"));
    // Kept on purpose beyond the next language change, to test that a text already handed out
    // outlives its catalogue's time as the current one.
    const wchar_t* german = Common::GetMessageText(Msg::kSuccess);
    EXPECT_STREQ(german, L"Erfolg");
    EXPECT_STREQ(Common::GetMessageText(Msg::kError), L"Fehler");
    EXPECT_EQ(std::wstring(Common::GetMessageText(Msg::kFile)), L"Datei \u00e4\n\t\\");
    // A four-byte character stays a surrogate pair of UTF-16 code units.
    EXPECT_EQ(std::wstring(Common::GetMessageText(Msg::kFunction)), Wide(u"Funktion \U0001F600"));
    // Keys the translation lacks keep the English text.
    EXPECT_STREQ(Common::GetMessageText(Msg::kUtf16ToUtf8Failed), L"Failed to convert text from UTF-16 to UTF-8.");
    EXPECT_EQ(Common::GetCatalogueLanguage(), "de");
    EXPECT_TRUE(Common::IsCatalogueText(german));

    ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("en"));
    EXPECT_STREQ(Common::GetMessageText(Msg::kSuccess), L"Success");
    EXPECT_EQ(Common::GetCatalogueLanguage(), "en");
    // The German text handed out before the change is still there.
    EXPECT_STREQ(german, L"Erfolg");
    // The address check walks the list of all loaded catalogues, not just the current one.
    EXPECT_TRUE(Common::IsCatalogueText(german));
}

// GetMessageTextForLanguage decodes the text straight from the archive's block and does not touch
// the current catalogue, so the last check still finds English.
TEST_F(MessageCatalogueTest, TextForAnotherLanguageLeavesTheCurrentOne)
{
    InstallGerman(GermanCatalogue());
    EXPECT_EQ(Common::GetMessageTextForLanguage(Msg::kSuccess, "de"), L"Erfolg");
    EXPECT_EQ(Common::GetMessageTextForLanguage(Msg::kUtf16ToUtf8Failed, "de"),
              L"Failed to convert text from UTF-16 to UTF-8.");
    EXPECT_EQ(Common::GetMessageTextForLanguage(Msg::kSuccess, "en"), L"Success");
    // There is no fr folder, the root entry is empty, and so the built-in text is the last resort.
    EXPECT_EQ(Common::GetMessageTextForLanguage(Msg::kSuccess, "fr"), L"Success");
    EXPECT_STREQ(Common::GetMessageText(Msg::kSuccess), L"Success");
}

TEST_F(MessageCatalogueTest, MissingLanguageFolderFallsBackToTheRoot)
{
    InstallGerman(GermanCatalogue());
    ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("fr"));
    EXPECT_STREQ(Common::GetMessageText(Msg::kSuccess), L"Success");
    // The language reported is that of the entry found, not the one selected: the root entry
    // counts as English.
    EXPECT_EQ(Common::GetCatalogueLanguage(), "en");
}

struct DamageCase {
    const char* name;
    // Changes the block in place. Lambdas without captures convert to this pointer type, which
    // lets the tables below hold them.
    void (*damage)(Bytes& block);
};

// These blocks are refused as a whole. Dropping or adding a byte leaves the size field behind the
// real length; with seven bytes the length test has to stop the check before it reads the stamp in
// bytes 4 to 7.
const DamageCase kInvalidFiles[] = {
    {"StampOneHigher", [](Bytes& b) { PutU32(b, 4, 5231); }},
    {"SizeFieldOneHigher", [](Bytes& b) { PutU32(b, 0, GetU32(b, 0) + 1); }},
    {"SizeFieldOneLower", [](Bytes& b) { PutU32(b, 0, GetU32(b, 0) - 1); }},
    {"OneByteMissing", [](Bytes& b) { b.pop_back(); }},
    {"OneByteExtra", [](Bytes& b) { b.push_back(0); }},
    {"SevenBytes", [](Bytes& b) { b.resize(7); }},
};

TEST_F(MessageCatalogueTest, InvalidFilesAreIgnored)
{
    for (const DamageCase& c : kInvalidFiles) {
        SCOPED_TRACE(c.name);
        Bytes block = GermanCatalogue();
        c.damage(block);
        InstallGerman(block);
        ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("de"));
        EXPECT_STREQ(Common::GetMessageText(Msg::kSuccess), L"Success");
        EXPECT_STREQ(Common::GetMessageText(Msg::kError), L"Error");
        // This path validates the block on its own, apart from the loader, so it needs its own
        // check.
        EXPECT_EQ(Common::GetMessageTextForLanguage(Msg::kSuccess, "de"), L"Success");
        // SetUp and TearDown run once for the whole test, not per case, so the loop has to restore
        // English itself before the next block is installed.
        Reset();
    }
}

TEST_F(MessageCatalogueTest, EmptyOrUnreadableFilesAreIgnored)
{
    for (const bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "unreadable" : "empty");
        // The unreadable case uses a good block, so a fallback to English can only come from the
        // failed read. The entry can still be marked after installing because the language is not
        // German yet.
        auto archive = InstallGerman(unreadable ? GermanCatalogue() : Bytes{});
        if (unreadable)
            archive->unreadable.insert(EntryIn("de"));
        ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("de"));
        EXPECT_STREQ(Common::GetMessageText(Msg::kSuccess), L"Success");
        Reset();
    }
}

// Files that pass the size and stamp tests but whose slots lead astray: only
// the damaged keys fall back to English, never reading outside the block.
struct SlotCase {
    const char* name;
    void (*damage)(Bytes& block);
    std::wstring expected;  // text of key 413
};

// Each case redirects only the slot of key 413. A text needs at least one whole unit inside the
// block, so a start at size - 1 is refused just like one at size. The largest negative offset
// gives 1660 - 2147483648, which the loader computes in 64 bits before it tests for a negative
// position.
const SlotCase kSlotCases[] = {
    {"OffsetBeyondTheEnd", [](Bytes& b) { PointSlot(b, 413, 0x7FFFFFF0); }, L"Success"},
    {"OffsetJustPastTheEnd", [](Bytes& b) { PointSlot(b, 413, static_cast<int64_t>(b.size())); }, L"Success"},
    {"OffsetOnTheLastByte", [](Bytes& b) { PointSlot(b, 413, static_cast<int64_t>(b.size()) - 1); }, L"Success"},
    {"OffsetBeforeTheStart", [](Bytes& b) { PointSlot(b, 413, -2); }, L"Success"},
    {"LargestNegativeOffset", [](Bytes& b) { PutU32(b, SlotOf(413), 0x80000000u); }, L"Success"},
    {"TextWithoutNul",
     [](Bytes& b) { PointSlot(b, 413, static_cast<int64_t>(AppendUnits(b, u"Abgeschnitten", false))); },
     L"Success"},
    {"TextAtAnOddPosition",
     [](Bytes& b) {
         // One extra byte shifts the appended text to an odd position, which makes the loader
         // build its second copy of the units, the one starting at odd positions.
         b.push_back(0);
         PointSlot(b, 413, static_cast<int64_t>(AppendUnits(b, u"Ungerade", true)));
     },
     L"Ungerade"},
    {"UnterminatedAtAnOddPosition",
     [](Bytes& b) {
         // Again the text starts at an odd position, but no zero unit follows it there. The last
         // NUL of that parity lies before the text, so the slot is refused.
         b.push_back(0x20);
         PointSlot(b, 413, static_cast<int64_t>(AppendUnits(b, u"AB", false)));
     },
     L"Success"},
};

TEST_F(MessageCatalogueTest, SlotsLeadingOutsideTheBlockFallBack)
{
    for (const SlotCase& c : kSlotCases) {
        SCOPED_TRACE(c.name);
        Bytes block = GermanCatalogue();
        c.damage(block);
        InstallGerman(block);
        ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("de"));
        // The loader and the direct lookup each test the slot with their own code, so both must
        // give the same text.
        EXPECT_EQ(std::wstring(Common::GetMessageText(Msg::kSuccess)), c.expected);
        EXPECT_EQ(Common::GetMessageTextForLanguage(Msg::kSuccess, "de"), c.expected);
        // The slot of this key was not touched, which shows that the block was accepted and only
        // the damaged slot was replaced.
        EXPECT_STREQ(Common::GetMessageText(Msg::kError), L"Fehler");
        Reset();
    }
}

TEST_F(MessageCatalogueTest, BlockWithFewerSlotsFallsBackForTheMissingOnes)
{
    // 500 slots: key 413 has one, key 2516 lies beyond them.
    constexpr uint32_t kFewSlots = 500;
    // 8 + 4 * 500 = 2008 bytes, all zero at first; AppendUnits fills in the size field when it
    // adds the texts.
    Bytes block(kSlots + 4 * kFewSlots, 0);
    PutU32(block, 4, Common::kCatalogueStamp);
    // The lone NUL lands at 2008, and the 500 slots share it until key 413 is pointed at its own
    // text.
    const std::size_t empty = AppendUnits(block, u"", true);
    for (uint32_t key = 0; key < kFewSlots; ++key)
        PointSlot(block, key, static_cast<int64_t>(empty));
    PointSlot(block, 413, static_cast<int64_t>(AppendUnits(block, u"Erfolg", true)));
    InstallGerman(block);
    ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("de"));
    EXPECT_STREQ(Common::GetMessageText(Msg::kSuccess), L"Erfolg");
    // An empty text inside the block counts as present and does not fall back; only a slot without
    // a usable text does.
    EXPECT_STREQ(Common::GetMessageText(Msg::kError), L"");
    // The slot of key 2516 would start at 8 + 4 * 2516 = 10072, far beyond the end of this block.
    EXPECT_STREQ(Common::GetMessageText(Msg::kUtf16ToUtf8Failed), L"Failed to convert text from UTF-16 to UTF-8.");
    EXPECT_EQ(Common::GetMessageTextForLanguage(Msg::kUtf16ToUtf8Failed, "de"),
              L"Failed to convert text from UTF-16 to UTF-8.");

    // Only the size and the stamp: every key keeps its English text.
    Bytes bare(kSlots, 0);
    // Eight bytes are just enough to pass the length test. Every slot then lies outside the block,
    // so each key takes the built-in text.
    PutU32(bare, 0, kSlots);
    PutU32(bare, 4, Common::kCatalogueStamp);
    Reset();
    InstallGerman(bare);
    ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("de"));
    EXPECT_STREQ(Common::GetMessageText(Msg::kSuccess), L"Success");
    EXPECT_STREQ(Common::GetMessageText(Msg::kError), L"Error");
}

TEST_F(MessageCatalogueTest, ReadersKeepReadableTextsWhileTheLanguageChanges)
{
    InstallGerman(GermanCatalogue());
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Copies the text without a lock while the main thread may be replacing the
                // current catalogue. The copy must be one text or the other, not a mixture.
                const std::wstring text = Common::GetMessageText(Msg::kSuccess);
                if (text != L"Success" && text != L"Erfolg")
                    ++bad;
            }
        });
    }
    // Alternates between German and English, 20 switches each. A replaced catalogue is not freed,
    // so a pointer a reader has just fetched stays readable.
    for (int i = 0; i < 40; ++i)
        Common::GetLanguageManager().SetLanguage(i % 2 == 0 ? "de" : "en");
    // The readers use `stop` and `bad` by reference, so they have to be stopped and joined before
    // the result is read and these locals go away.
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(MessageCatalogueTest, OnlyCatalogueAddressesAreCatalogueTexts)
{
    const std::wstring copy = Common::GetMessageText(Msg::kSuccess);
    EXPECT_TRUE(Common::IsCatalogueText(Common::GetMessageText(Msg::kSuccess)));
    // Same characters at another address: the test is about where a text lies, not what it says.
    EXPECT_FALSE(Common::IsCatalogueText(copy.c_str()));
    EXPECT_FALSE(Common::IsCatalogueText(nullptr));
}

// The first lookup must happen in a process of its own.
TEST(MessageCatalogueFirstLookupTest, KeepsTheThreadsLastError)
{
    // This style starts the test program anew for the child, so no text looked up by an earlier
    // test has filled the catalogue there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A failed expectation inside the child would not reach this process. The child therefore
    // answers through its exit code and prints its values, which are matched against the pattern.
    EXPECT_EXIT(
        {
            auto archive = std::make_shared<testsupport::MemoryArchive>();  // every open fails and sets an error
            Common::SetResourceArchive(archive);
            ::SetLastError(1234);
            const wchar_t* text = Common::GetMessageText(Msg::kSuccess);
            const DWORD after = ::GetLastError();
            std::fprintf(stderr, "text=%ls last=%u\n", text, static_cast<unsigned>(after));
            std::exit(after == 1234 && std::wstring(text) == L"Success" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "text=Success last=1234");
}

// An archive that looks a text up while it opens an entry, as the file layer
// under the program's archive does when it builds an error (a missing name),
// and notes an open that begins inside another.
class LookingUpArchive : public Common::ResourceArchive {
public:
    std::unique_ptr<Common::ResourceEntry> OpenEntry(const char*) override
    {
        // If the lookup below opened an entry, it would arrive here while inside_ is still set.
        if (inside_)
            reentered = true;
        inside_ = true;
        (void)Common::GetMessageText(Msg::kSuccess);
        ++opens;
        inside_ = false;
        // Nothing can be read from this archive, so the texts have to come from the built-in
        // catalogue.
        return nullptr;
    }

    bool reentered = false;
    // Lets the test separate the opens made while installing from those made by later lookups.
    int opens = 0;

private:
    bool inside_ = false;
};

// The first lookup must happen in a process of its own. Whether the first
// text is looked up inside the archive or anywhere else, no lookup opens an
// entry: the catalogue is read when the archive is installed.
TEST(MessageCatalogueFirstLookupTest, NeverComesBackIntoTheArchive)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The count of opens after installing is reduced by 1 for the direct OpenEntry call: with 2
    // opens while installing and 3 in the end, 3 - 2 - 1 = 0 are left for the lookups. Requiring
    // installing > 0 shows that the archive was really consulted.
    EXPECT_EXIT(
        {
            auto archive = std::make_shared<LookingUpArchive>();
            Common::SetResourceArchive(archive);
            const int installing = archive->opens;
            archive->OpenEntry("resource.xml");  // a resource read before any text was looked up
            for (int i = 0; i < 3; ++i)
                (void)Common::GetMessageText(Msg::kError);
            const int lookupOpens = archive->opens - installing - 1;
            std::fprintf(stderr, "reentered=%d lookup-opens=%d\n", archive->reentered ? 1 : 0, lookupOpens);
            std::exit(!archive->reentered && installing > 0 && lookupOpens == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "reentered=0 lookup-opens=0");
}

// ---- the archive's language search ----

TEST(ResourceEntryTest, LanguageFolders)
{
    testsupport::MemoryArchive archive;
    // The root entry and the German one differ in their single byte, so the byte read tells which
    // of them was found.
    archive.entries["name"] = {1};
    archive.entries["de/name"] = {2};
    char language[16] = "?";
    // The folder lookup does not fall back: without a language, an archive or a matching folder
    // the result is null, although a root entry exists.
    EXPECT_EQ(Common::OpenResourceEntryInFolder(&archive, "name", nullptr), nullptr);
    EXPECT_EQ(Common::OpenResourceEntryInFolder(&archive, "name", ""), nullptr);
    EXPECT_EQ(Common::OpenResourceEntryInFolder(nullptr, "name", "de"), nullptr);
    EXPECT_EQ(Common::OpenResourceEntryInFolder(&archive, "name", "fr"), nullptr);
    std::size_t size = 0;
    auto bytes = Common::ReadResourceEntry(&archive, "name", "de", size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(bytes[0], 2);
    // There is no en folder, so the search ends at the root entry.
    bytes = Common::ReadResourceEntry(&archive, "name", "en", size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], 1);
    ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("de"));
    Common::FindResourceLanguage(&archive, "name", language, sizeof(language));
    EXPECT_STREQ(language, "de");
    EXPECT_EQ(Common::OpenResourceEntry(&archive, "name", nullptr) != nullptr, true);
    ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("fr"));
    Common::FindResourceLanguage(&archive, "name", language, sizeof(language));
    EXPECT_STREQ(language, "en");
    // A null language stands for the current one, here fr, which leads to the root entry again.
    bytes = Common::ReadResourceEntry(&archive, "name", nullptr, size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], 1);
    // No fixture resets the language here, and later tests expect English.
    Common::GetLanguageManager().SetLanguage("en");
}

TEST(ResourceEntryTest, EmptyMissingAndUnreadableEntriesGiveNull)
{
    testsupport::MemoryArchive archive;
    archive.entries["empty"] = {};
    archive.entries["broken"] = {1, 2, 3};
    archive.unreadable.insert("broken");
    for (const char* name : {"empty", "broken", "missing"}) {
        SCOPED_TRACE(name);
        // An arbitrary starting value: it must survive, because a failed read leaves the size
        // alone.
        std::size_t size = 77;
        EXPECT_EQ(Common::ReadResourceEntry(&archive, name, "en", size), nullptr);
        EXPECT_EQ(size, 77u);
    }
    std::size_t size = 77;
    EXPECT_EQ(Common::ReadResourceEntry(nullptr, "empty", nullptr, size), nullptr);
}

TEST(ResourceEntryTest, LanguageBufferIsAlwaysTerminated)
{
    testsupport::MemoryArchive archive;
    archive.entries["name"] = {1};
    ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("pt_BR"));
    archive.entries["pt_BR/name"] = {2};
    char small[4] = {'x', 'x', 'x', 'x'};
    // Told of only 3 bytes, the function must cut pt_BR to two characters and a NUL.
    Common::FindResourceLanguage(&archive, "name", small, 3);
    EXPECT_STREQ(small, "pt");
    // Without its folder the language is served by the root entry, whose name en is too long for
    // the next buffer.
    archive.entries.erase("pt_BR/name");
    char two[2] = {'x', 'x'};
    Common::FindResourceLanguage(&archive, "name", two, sizeof(two));
    EXPECT_STREQ(two, "e");  // "en" cut to the buffer, never left unterminated
    Common::GetLanguageManager().SetLanguage("en");
}

// ---- the generator ----

TEST(MsgcatTest, TranslationFileFormsAndUnchangedOutput)
{
    testsupport::TempDir dir;
    WriteFile(dir.File("t.txt"), kGermanTranslation);
    const std::string arguments =
        "--msg \"" + dir.File("o.msg") + "\" \"" + std::string(MESSAGES_SOURCE_PATH) + "\" \"" + dir.File("t.txt") + "\"";
    ASSERT_EQ(RunMsgcat(arguments).status, 0);
    const Bytes first = ReadFile(dir.File("o.msg"));
    // Longer than the header and one slot for each key, so there is room for texts behind the
    // slots.
    ASSERT_GT(first.size(), kSlots + 4 * std::size_t{Common::kCatalogueKeyCount});
    EXPECT_EQ(GetU32(first, 0), first.size());
    EXPECT_EQ(GetU32(first, 4), Common::kCatalogueStamp);
    // A second run with the same input leaves the file alone.
    // Whole seconds: the Windows run-time library keeps file times to the second.
    const auto old = std::chrono::floor<std::chrono::seconds>(std::filesystem::file_time_type::clock::now() -
                                                              std::chrono::hours(1));
    // Moved back an hour, so a rewrite by the second run would show as a newer time even if the
    // content were the same.
    std::filesystem::last_write_time(dir.File("o.msg"), old);
    ASSERT_EQ(RunMsgcat(arguments).status, 0);
    EXPECT_EQ(std::filesystem::last_write_time(dir.File("o.msg")), old);
    EXPECT_EQ(ReadFile(dir.File("o.msg")), first);
}

struct BadInputCase {
    const char* name;
    const char* source;  // the message source file
    const char* translation;  // null: generate the header instead
    const char* message;
    int line;
};

const BadInputCase kBadInputs[] = {
    {"NumberTooLarge", "# c\n5225\tToo\ttext\n", nullptr, "out of range", 2},
    {"NotANumber", "12a\tName\ttext\n", nullptr, "not a key number", 1},
    {"NegativeNumber", "-1\tName\ttext\n", nullptr, "not a key number", 1},
    {"DuplicateNumber", "1\tA\ta\n1\tB\tb\n", nullptr, "already used", 2},
    {"DuplicateName", "1\tA\ta\n2\tA\tb\n", nullptr, "already used", 2},
    {"MissingText", "1\tA\n", nullptr, "expected", 1},
    {"BadName", "1\t2A\ttext\n", nullptr, "not a valid constant name", 1},
    {"UnknownEscape", "1\tA\ta\\q\n", nullptr, "unknown escape", 1},
    {"LoneBackslash", "1\tA\ta\\\n", nullptr, "backslash", 1},
    {"InvalidUtf8", "1\tA\t\xC3\n", nullptr, "not valid UTF-8", 1},
    {"EncodedSurrogate", "1\tA\t\xED\xA0\x80\n", nullptr, "not valid UTF-8", 1},
    {"OverlongUtf8", "1\tA\t\xC0\xAF\n", nullptr, "not valid UTF-8", 1},
    {"TranslationOfUnknownKey", "1\tA\ta\n", "2\tb\n", "not in the message source file", 1},
    {"TranslationWithOtherName", "1\tA\ta\n", "1\tB\tb\n", "is named 'A'", 1},
    {"TranslationDuplicate", "1\tA\ta\n", "1\tb\n\n1\tc\n", "already used", 3},
    {"TranslationWithoutText", "1\tA\ta\n", "1\n", "expected", 1},
};

TEST(MsgcatTest, RejectsBadInputNamingFileAndLine)
{
    for (const BadInputCase& c : kBadInputs) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so output left by one case cannot disturb the checks for
        // missing files in the next.
        testsupport::TempDir dir;
        WriteFile(dir.File("en.txt"), c.source);
        std::string arguments;
        std::string file;
        if (c.translation == nullptr) {
            arguments = "--header \"" + dir.File("k.h") + "\" \"" + dir.File("en.txt") + "\"";
            file = dir.File("en.txt");
        } else {
            WriteFile(dir.File("de.txt"), c.translation);
            arguments = "--msg \"" + dir.File("o.msg") + "\" \"" + dir.File("en.txt") + "\" \"" + dir.File("de.txt") + "\"";
            // In translation cases the message source is valid, so the error must name the
            // translation file.
            file = dir.File("de.txt");
        }
        const ToolResult result = RunMsgcat(arguments);
        EXPECT_NE(result.status, 0);
        // The position is matched in the form file:line: error: and the wording separately, so the
        // text between them may vary.
        EXPECT_NE(result.output.find(file + ":" + std::to_string(c.line) + ": error: "), std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        // Rejected input must leave no output file behind. Both names are tested whichever mode
        // ran.
        EXPECT_FALSE(std::filesystem::exists(dir.File("k.h")));
        EXPECT_FALSE(std::filesystem::exists(dir.File("o.msg")));
    }
}

TEST(MsgcatTest, MissingInputAndBadUsageFail)
{
    testsupport::TempDir dir;
    // Input that cannot be read exits with 1, wrong usage with 2, so a build script can tell them
    // apart.
    EXPECT_EQ(RunMsgcat("--header \"" + dir.File("k.h") + "\" \"" + dir.File("none.txt") + "\"").status, 1);
    EXPECT_EQ(RunMsgcat("--bogus x").status, 2);
    EXPECT_EQ(RunMsgcat("").status, 2);
}

}  // namespace
