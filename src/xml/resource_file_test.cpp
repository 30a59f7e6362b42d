#include "xml/resource_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "files/file_error.h"
#include "foundation/language_manager.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/module_file_name.h"
#include "xml/xml_resource.h"
#include "testsupport/machine_fixture.h"

#include "testsupport/platform_skip.h"

#include "resource_test_util.h"

namespace {

using resource_test::ArchiveOf;
using resource_test::Entries;
using resource_test::MakeArchive;
using resource_test::ReadHostFile;
using resource_test::Tool;
using resource_test::WriteHostFile;

// Something that looks like a program: bytes an archive can follow.
std::string ProgramBytes(std::size_t size)
{
    std::mt19937 random(11);
    std::string bytes = "MZ";
    while (bytes.size() < size)
        bytes.push_back(static_cast<char>(random() & 0xFF));
    return bytes;
}

std::string ReadInChunks(si_file& file, uint32_t chunk)
{
    std::string data;
    std::vector<char> buffer(chunk);
    for (;;) {
        uint32_t got = 0;
        file.Read(buffer.data(), chunk, &got);
        if (got == 0)
            break;
        data.append(buffer.data(), got);
    }
    return data;
}

std::string EntryText(Common::ResourceArchive& archive, const char* name)
{
    std::size_t size = 0;
    const auto block = Common::ReadResourceEntry(&archive, name, "en", size);
    return block ? std::string(reinterpret_cast<const char*>(block.get()), size) : std::string("<none>");
}

// Each test runs on a fresh machine and leaves the process-wide resource state
// as it found it.
class ResourceFileTest : public testsupport::MachineTest {
protected:
    void TearDown() override
    {
        Common::SetResourceArchive(nullptr);
        Common::Detail::ResetXmlResource();
        Common::GetLanguageManager().SetLanguage("en");
        ::SetEnvironmentVariableA("WINSIM_MODULE_PATH", nullptr);
    }
    // A file of the system drive ("app/setup.exe"): its host path, and its
    // name for the code under test.
    std::string DriveC(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }
    std::wstring Program() const { return machine_.DrivePathW("app/setup.exe"); }
};

struct SourceCase {
    const char* name;
    Tool tool;
    bool appended;  // to the program, else in the ".dat" beside it
};

const SourceCase kSourceCases[] = {
    {"ZipAppended", Tool::Zip, true},        {"ZipDat", Tool::Zip, false},
    {"ZipStoredAppended", Tool::ZipStored, true},
    {"PythonAppended", Tool::Python, true}, {"PythonDat", Tool::Python, false},
    {"PythonStoredDat", Tool::PythonStored, false},
};

class ArchiveSource : public ResourceFileTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(ArchiveSource, EntriesReadBackExactly)
{
    const SourceCase& c = GetParam();
    std::string big(300000, '\0');
    std::mt19937 random(5);
    for (char& byte : big)
        byte = static_cast<char>(random() % 16 + 'a');  // compressible but not trivial
    const Entries entries{{"locales", "en,de"}, {"de/vexa_installer.msg", big}, {"cert_bundle.pem", "-----"}};
    const std::string archive = MakeArchive(entries, c.tool);
    ASSERT_FALSE(archive.empty());
    const std::string program = ProgramBytes(64 * 1024);
    if (c.appended) {
        WriteHostFile(DriveC("app/setup.exe"), program + archive);
    } else {
        WriteHostFile(DriveC("app/setup.exe"), program);
        WriteHostFile(DriveC("app/setup.dat"), archive);
    }
    const auto opened = Common::OpenResourceArchive(Program().c_str());
    ASSERT_NE(opened, nullptr);
    for (const auto& [name, data] : entries) {
        SCOPED_TRACE(name);
        EXPECT_EQ(EntryText(*opened, name.c_str()), data);
    }
    // Names match without case and with either separator, as on Windows.
    EXPECT_EQ(EntryText(*opened, "DE\\Vexa_Installer.MSG"), big);
    EXPECT_EQ(opened->OpenEntry("missing"), nullptr);
    EXPECT_EQ(opened->OpenEntry(nullptr), nullptr);
}

INSTANTIATE_TEST_SUITE_P(All, ArchiveSource, ::testing::ValuesIn(kSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResourceFileTest, TheProgramsOwnArchiveTakesPrecedenceOverADat)
{
    // A ".dat" beside a program that carries an archive changes nothing: what
    // the program carries is what was signed with it.
    WriteHostFile(DriveC("app/setup.exe"), ProgramBytes(4096) + MakeArchive({{"which", "program"}}, Tool::Zip));
    WriteHostFile(DriveC("app/setup.dat"), MakeArchive({{"which", "dat"}}, Tool::Python));
    auto opened = Common::OpenResourceArchive(Program().c_str());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(EntryText(*opened, "which"), "program");
    EXPECT_TRUE(opened->IsProgramOwn());

    // A program without an archive of its own reads the ".dat" (a
    // development build), which is not the program's own.
    opened.reset();
    WriteHostFile(DriveC("app/setup.exe"), ProgramBytes(4096));
    const auto dat = Common::OpenResourceArchive(Program().c_str());
    ASSERT_NE(dat, nullptr);
    EXPECT_EQ(EntryText(*dat, "which"), "dat");
    EXPECT_FALSE(dat->IsProgramOwn());
}

TEST_F(ResourceFileTest, NoArchiveGivesNull)
{
    struct Case {
        const char* name;
        std::string program;  // empty: no program file
        std::string dat;      // empty: no ".dat" file
    };
    std::string truncated = MakeArchive({{"a", std::string(5000, 'x')}}, Tool::Zip);
    truncated.resize(truncated.size() - 30);  // cuts into the end record
    std::string noEntries = MakeArchive({{"a", "x"}}, Tool::Python);
    // The end record's two entry counts set to 0.
    std::memset(&noEntries[noEntries.size() - 22 + 8], 0, 4);
    const Case cases[] = {
        {"NeitherFile", "", ""},
        {"ProgramWithoutArchive", ProgramBytes(100000), ""},
        {"TinyProgram", "MZ", ""},
        {"TruncatedArchive", ProgramBytes(1000) + truncated, ""},
        {"ArchiveWithoutEntries", ProgramBytes(1000) + noEntries, ""},
        // Without an archive of its own, a damaged ".dat" gives none either.
        {"DamagedDatBesideProgramWithoutArchive", ProgramBytes(1000), "not a zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(DriveC("app/setup.exe").c_str());
        std::remove(DriveC("app/setup.dat").c_str());
        if (!c.program.empty())
            WriteHostFile(DriveC("app/setup.exe"), c.program);
        if (!c.dat.empty())
            WriteHostFile(DriveC("app/setup.dat"), c.dat);
        EXPECT_EQ(Common::OpenResourceArchive(Program().c_str()), nullptr);
    }
    EXPECT_EQ(Common::OpenResourceArchive(nullptr), nullptr);
}

TEST(ResourceArchiveCandidate, ReplacesTheExtensionOfTheFileName)
{
    struct Case {
        const wchar_t* program;
        const wchar_t* candidate;
    };
    const Case cases[] = {
        {L"C:\\a.b\\setup.exe", L"C:\\a.b\\setup.dat"},
        {L"C:\\app\\setup.1.2.exe", L"C:\\app\\setup.1.2.dat"},
        {L"C:\\a.b\\setup", L"C:\\a.b\\setup.dat"},
        {L"C:/a.b/setup", L"C:/a.b/setup.dat"},
        {L"setup.exe", L"setup.dat"},
        {L"", L".dat"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Common::ResourceArchiveCandidate(c.program), c.candidate) << testing::PrintToString(c.program);
}

// On Windows the program is this test program, which cannot carry an
// archive of the test's choosing: there the archive is the ".dat" file beside
// it, for the test's time. On the simulated machine the test names the program.
class ArchiveBesideTheTestProgram {
public:
    explicit ArchiveBesideTheTestProgram(const std::string& archive)
        : path_(Common::ResourceArchiveCandidate(Common::GetModuleFileName()))
    {
        WriteHostFile(path_, archive);
    }
    ~ArchiveBesideTheTestProgram()
    {
        // The opened archive, and what was read from it, hold the file open,
        // and Windows removes no open file.
        Common::SetResourceArchive(nullptr);
        Common::Detail::ResetXmlResource();
        std::error_code error;
        std::filesystem::remove(path_, error);
        EXPECT_FALSE(error) << error.message();
    }
    ArchiveBesideTheTestProgram(const ArchiveBesideTheTestProgram&) = delete;
    ArchiveBesideTheTestProgram& operator=(const ArchiveBesideTheTestProgram&) = delete;

private:
    std::filesystem::path path_;
};

TEST_F(ResourceFileTest, ProgramArchiveIsOpenedOnceAndKept)
{
    const Entries entries{{"locales", "en,de,pt_BR"},
                          {"resource.xml", "<resource><string name=\"libssl-name\">libssl10.dll</string></resource>"}};
#ifdef _WIN32
    const ArchiveBesideTheTestProgram archive(MakeArchive(entries, Tool::Zip));
#else
    WriteHostFile(DriveC("Program Files/Vexa/setup.exe"), ProgramBytes(20000) + MakeArchive(entries, Tool::Zip));
    ASSERT_TRUE(::SetEnvironmentVariableA("WINSIM_MODULE_PATH", "C:\\Program Files\\Vexa\\setup.exe"));
#endif
    Common::SetResourceArchive(nullptr);
    EXPECT_EQ(Common::GetResourceArchive(), nullptr);  // nothing opens it on its own

    Common::UseProgramResourceArchive();
    const auto first = Common::GetResourceArchive();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Common::GetResourceArchive(), first);  // opened once, then kept
    EXPECT_EQ(Common::GetAvailableLanguages(), (std::vector<std::string>{"en", "de", "pt_BR"}));
    EXPECT_EQ(Common::GetStringResource("libssl-name"), L"libssl10.dll");
}

TEST_F(ResourceFileTest, CatalogueIsReadFromTheProgramArchive)
{
    // A German catalogue block whose slot of "Success" leads to "Erfolg".
    const uint32_t keys = Common::kCatalogueKeyCount;
    std::string block(8 + 4 * std::size_t{keys}, '\0');
    const auto put32 = [&block](std::size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            block[at + i] = static_cast<char>(value >> (8 * i));
    };
    const std::size_t empty = block.size();
    block.append(2, '\0');
    const std::size_t success = block.size();
    for (const char c : std::string("Erfolg"))
        block += std::string{c, '\0'};
    block.append(2, '\0');
    for (uint32_t key = 0; key < keys; ++key) {
        const std::size_t slot = 8 + 4 * std::size_t{key};
        put32(slot, static_cast<uint32_t>((key == Msg::kSuccess.value ? success : empty) - slot));
    }
    put32(0, static_cast<uint32_t>(block.size()));
    put32(4, Common::kCatalogueStamp);
    const Entries entries{{Common::kCatalogueEntryName, ""},
                          {std::string("de/") + Common::kCatalogueEntryName, block}};
#ifdef _WIN32
    const ArchiveBesideTheTestProgram archive(MakeArchive(entries, Tool::Python));
#else
    WriteHostFile(DriveC("app/setup.exe"), ProgramBytes(3000));
    WriteHostFile(DriveC("app/setup.dat"), MakeArchive(entries, Tool::Python));
    ASSERT_TRUE(::SetEnvironmentVariableA("WINSIM_MODULE_PATH", "C:\\app\\setup.exe"));
#endif
    Common::SetResourceArchive(nullptr);
    Common::UseProgramResourceArchive();

    ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("de"));
    EXPECT_STREQ(Common::GetMessageText(Msg::kSuccess), L"Erfolg");
    EXPECT_EQ(Common::GetCatalogueLanguage(), "de");
    ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("en"));
    EXPECT_STREQ(Common::GetMessageText(Msg::kSuccess), L"Success");
}

// The first lookup must happen in a process of its own. The file layer looks
// a text up under the archive's lock when a name is missing; were that the
// process's first lookup and did it read the catalogue, it would wait for
// that lock itself. A watchdog turns such a wait into a failure.
TEST_F(ResourceFileTest, TextsLookedUpInsideTheArchiveNeverWaitForIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string zip = MakeArchive({{"help.txt", "root"}}, Tool::Zip);
    EXPECT_EXIT(
        {
            std::atomic<bool> done{false};
            std::thread work([&] {
                const auto archive = ArchiveOf(zip);
                Common::SetResourceArchive(archive);
                const file_ptr<si_file> missing = archive->OpenFile("missing.txt");
                const file_ptr<si_file> found = archive->OpenFile("help.txt");
                std::fprintf(stderr, "missing=%d found=%d\n", missing == nullptr ? 1 : 0, found != nullptr ? 1 : 0);
                done = true;
            });
            for (int i = 0; i < 600 && !done; ++i)
                ::Sleep(50);
            if (!done) {
                std::fprintf(stderr, "waited for itself\n");
                std::_Exit(2);
            }
            work.join();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "missing=1 found=1");
}

TEST_F(ResourceFileTest, AvailableLanguages)
{
    struct Case {
        const char* name;
        Entries entries;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"List", {{"locales", "en,de,zh_TW"}}, {"en", "de", "zh_TW"}},
        {"One", {{"locales", "en"}}, {"en"}},
        {"Empty", {{"locales", ""}, {"x", "y"}}, {}},
        {"Missing", {{"x", "y"}}, {}},
        {"OnlyTheRootCounts", {{"de/locales", "de"}, {"x", "y"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Common::SetResourceArchive(ArchiveOf(MakeArchive(c.entries, Tool::Zip)));
        EXPECT_EQ(Common::GetAvailableLanguages(), c.expected);
    }
    Common::SetResourceArchive(nullptr);
    EXPECT_TRUE(Common::GetAvailableLanguages().empty());
}

TEST_F(ResourceFileTest, ResourceFileFollowsTheLanguageFolders)
{
    const std::string cert(100000, 'c');
    Common::SetResourceArchive(ArchiveOf(MakeArchive(
        {{"cert_bundle.pem", cert}, {"help.txt", "root"}, {"de/help.txt", "deutsch"}}, Tool::Python)));
    struct Case {
        const char* language;
        const wchar_t* name;
        std::string expected;  // "" : no file
    };
    const Case cases[] = {
        {"de", L"help.txt", "deutsch"}, {"en", L"help.txt", "root"},     {"fr", L"help.txt", "root"},
        {"de", L"cert_bundle.pem", cert}, {"de", L"missing.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + testing::PrintToString(c.name));
        ASSERT_TRUE(Common::GetLanguageManager().SetLanguage(c.language));
        file_ptr<si_file> file(Common::OpenResourceFile(c.name));
        if (c.expected.empty()) {
            EXPECT_EQ(file, nullptr);
            continue;
        }
        ASSERT_NE(file, nullptr);
        EXPECT_NE(dynamic_cast<Common::SIFileWrapper*>(file.get()), nullptr);
        EXPECT_EQ(file->Size(), c.expected.size());
        EXPECT_EQ(ReadInChunks(*file, 7000), c.expected);
        EXPECT_FALSE(file->has_error());
    }
    EXPECT_EQ(Common::OpenResourceFile(nullptr), nullptr);
    Common::SetResourceArchive(nullptr);
    EXPECT_EQ(Common::OpenResourceFile(L"help.txt"), nullptr);
}

TEST_F(ResourceFileTest, WrapperReportsTheReasonTheArchiveFound)
{
    std::string bytes = MakeArchive({{"data.bin", std::string(50000, 'z')}}, Tool::ZipStored);
    const std::size_t at = bytes.find(std::string(100, 'z'));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 40000] = 'y';  // the CRC no longer matches
    Common::SetResourceArchive(ArchiveOf(bytes));

    file_ptr<si_file> file(Common::OpenResourceFile(L"data.bin"));
    ASSERT_NE(file, nullptr);
    const std::string data = ReadInChunks(*file, 8192);
    ASSERT_TRUE(file->has_error());
    EXPECT_EQ(file->GetError().GetCode(), kFileErrorCorrupted);
    // Once it holds an error, the wrapper delivers nothing more.
    char buffer[16];
    uint32_t got = 99;
    file->Read(buffer, sizeof(buffer), &got);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(file->Size(), 0u);

    // Members are read forward only: the archive refuses to rewind them, and
    // the wrapper says so with the archive's reason.
    file_ptr<si_file> again(Common::OpenResourceFile(L"data.bin"));
    ASSERT_NE(again, nullptr);
    again->Rewind();
    EXPECT_EQ(again->TakeError().GetCode(), kFileErrorNotSupported);
}

TEST_F(ResourceFileTest, UnsupportedMethodIsReportedOnFirstUse)
{
    std::string bytes = MakeArchive({{"data.bin", "abc"}}, Tool::PythonStored);
    // The method fields of the local header (at 8) and the central entry.
    bytes[8] = 12;
    const std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    bytes[central + 10] = 12;
    Common::SetResourceArchive(ArchiveOf(bytes));
    file_ptr<si_file> file(Common::OpenResourceFile(L"data.bin"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Size(), 0u);
    EXPECT_EQ(file->TakeError().GetCode(), kFileErrorNotSupported);
}

TEST(TakeStreamError, MovesTheErrorOutInItsFlatForm)
{
    uint32_t length = 7;
    EXPECT_EQ(Common::TakeStreamError(nullptr, length), nullptr);
    EXPECT_EQ(length, 0u);

    file_ptr<Common::MemoryFile> stream(make_memory_file());
    stream->SetError(make_file_error(COMMON_LOCATION, kFileErrorDiskFull));
    uint8_t* bytes = Common::TakeStreamError(stream.get(), length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_GT(length, 0u);
    EXPECT_FALSE(stream->has_error());
    const Common::Error error = Common::Error::Deserialize(bytes, length);
    delete[] bytes;
    EXPECT_EQ(error.GetCode(), kFileErrorDiskFull);
}

}  // namespace
