/*
 * Runs FileUtils against real files on drive C: of the test machine. Most tests prepare files
 * through the host path with Put, act through the Windows path from W, and read the outcome back
 * with Get, so FileUtils is not used to check itself. Expected failures go through Thrown, which
 * hands the error back for checks of its code, path field and cause. The module tests steer the
 * program's path through the WINSIM_MODULE_PATH environment variable, which is process-wide and
 * must be cleared after use.
 */
#include "files/file_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <windows.h>

#include "files/file_error.h"
#include "files/module_path.h"
#include "foundation/module_file_name.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

namespace fs = std::filesystem;

// The fixed seed gives the same bytes in each run. Different seeds for old and new content make
// leftovers of the old one show up in a comparison.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char& byte : data)
        byte = static_cast<char>(random() & 0xFF);
    return data;
}

class FileUtilsTest : public testsupport::MachineTest {
protected:
    // Clearing happens here because a failed ASSERT leaves the test body early, and the variable
    // would then reach later tests.
    void TearDown() override { ::SetEnvironmentVariableA("WINSIM_MODULE_PATH", nullptr); }

    // The host path of a file of drive C: ("data/a.bin").
    std::string Host(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }
    // Creates missing parent folders and replaces an existing file. The stream closes on return,
    // so the data is on hand when FileUtils opens the file.
    void Put(const std::string& relative, const std::string& data) const
    {
        fs::create_directories(fs::path(Host(relative)).parent_path());
        // Binary mode keeps line-end bytes in the random data from being translated.
        std::ofstream out(Host(relative), std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    // The Windows path of a file of drive C: ("data/a.bin").
    std::wstring W(const std::string& relative) const { return machine_.DrivePathW(relative); }
    std::string Get(const std::string& relative) const
    {
        std::ifstream in(Host(relative), std::ios::binary);
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void. A missing file is reported and the test goes on.
        EXPECT_TRUE(in.good()) << relative;
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
};

// Building a std::wstring from null is undefined, so a missing field becomes readable text that
// fails the comparison.
std::wstring Text(const wchar_t* text)
{
    return text != nullptr ? text : L"(null)";
}

// Runs `call`, which must throw a Common::Error, and returns it.
template <class Call>
Common::Error Thrown(Call&& call)
{
    try {
        call();
    } catch (const Common::Error& error) {
        return error;
    }
    // Reached only when `call` returned normally. The empty error lets the caller's checks go on;
    // an exception of another type passes through to the test framework.
    ADD_FAILURE() << "no error thrown";
    return Common::Error();
}

struct UtilityCopyCase {
    const char* name;
    std::size_t sourceSize;
    std::size_t destinationSize;  // of the existing destination; npos: none
};

// Sizes around the two delicate points of CopyFile, the 65536-byte buffer and the truncation.
// ExactlyOneBuffer writes 65536 bytes over 65537, so a single stale byte would show;
// EmptySourceOverAFile must cut 4096 bytes down to none.
const UtilityCopyCase kUtilityCopyCases[] = {
    {"NewDestination", 100000, std::string::npos},
    {"OverALongerDestination", 1000, 250000},
    {"OverAShorterDestination", 250000, 1000},
    {"EmptySourceOverAFile", 0, 4096},
    {"ExactlyOneBuffer", 0x10000, 0x10000 + 1},
    {"SameSize", 5000, 5000},
};

class FileUtilsCopy : public FileUtilsTest, public ::testing::WithParamInterface<UtilityCopyCase> {};

TEST_P(FileUtilsCopy, DestinationIsAnExactCopy)
{
    const UtilityCopyCase& c = GetParam();
    const std::string source = RandomBytes(c.sourceSize, 1);
    Put("src/in.bin", source);
    // Without an old destination only its folder is made, because CopyFile does not create
    // folders.
    if (c.destinationSize != std::string::npos)
        Put("dst/out.bin", RandomBytes(c.destinationSize, 2));
    else
        fs::create_directories(Host("dst"));
    FileUtils::CopyFile(W("src/in.bin"), W("dst/out.bin"));
    EXPECT_EQ(Get("dst/out.bin"), source);
    // The source must come through the copy unchanged.
    EXPECT_EQ(Get("src/in.bin"), source);
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(All, FileUtilsCopy, ::testing::ValuesIn(kUtilityCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileUtilsTest, CopyFailuresNameTheirPaths)
{
    fs::create_directories(Host("dst"));
    const Common::Error missing = Thrown([this] { FileUtils::CopyFile(W("src/none.bin"), W("dst/out.bin")); });
    EXPECT_EQ(missing.GetCode(), FileUtils::kErrorCannotOpen);
    ASSERT_NE(missing.GetWideField("path"), nullptr);
    EXPECT_EQ(Text(missing.GetWideField("path")), W("src/none.bin"));
    EXPECT_FALSE(fs::exists(Host("dst/out.bin")));  // nothing created for a missing source

    Put("src/in.bin", "data");
    // The source opens, but the destination's parent is missing, so the error comes from
    // OpenOrCreateFileIO and has its code.
    const Common::Error noFolder = Thrown([this] { FileUtils::CopyFile(W("src/in.bin"), W("nowhere/out.bin")); });
    EXPECT_EQ(noFolder.GetCode(), FileUtils::kErrorCannotCreate);
    EXPECT_NE(noFolder.GetCause().GetCode(), 0u);

    // Copying a file onto itself must not empty it: the second open is refused.
    const Common::Error self = Thrown([this] { FileUtils::CopyFile(W("src/in.bin"), W("SRC/IN.BIN")); });
    EXPECT_EQ(self.GetCode(), FileUtils::kErrorCannotCreate);
    EXPECT_EQ(Get("src/in.bin"), "data");
}

TEST_F(FileUtilsTest, OpenOrCreateKeepsAnExistingFile)
{
    fs::create_directories(Host("data"));
    {
        // The inner scope releases the file before the test looks at the disk.
        std::wstring full;
        auto created = FileUtils::OpenOrCreateFileIO(W("data/new.bin"), full, false);
        ASSERT_NE(created, nullptr);
        EXPECT_FALSE(created->has_error());
        EXPECT_EQ(created->Size(), 0u);
        EXPECT_EQ(full, W("data/new.bin"));
    }
    EXPECT_TRUE(fs::exists(Host("data/new.bin")));

    Put("data/old.bin", "0123456789");
    {
        auto opened = FileUtils::OpenOrCreateFileIO(W("data/old.bin"), false);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->Size(), 10u);
        // Four zeroed chars for three bytes read, so the text stays terminated for EXPECT_STREQ.
        char first[4] = {};
        opened->Read(first, 3);
        EXPECT_FALSE(opened->has_error());
        EXPECT_STREQ(first, "012");
    }
    // Opening for reading and writing must leave all ten bytes as they were.
    EXPECT_EQ(Get("data/old.bin"), "0123456789");

    const Common::Error noParent = Thrown([this] { FileUtils::OpenOrCreateFileIO(W("missing/x.bin"), false); });
    EXPECT_EQ(noParent.GetCode(), FileUtils::kErrorCannotCreate);
    EXPECT_EQ(Text(noParent.GetWideField("path")), W("missing/x.bin"));
}

// Covers the success path with one string as input and output, then failures that must share one
// outer code and each carry a cause.
TEST_F(FileUtilsTest, OpenFileIReadsAndReportsTheFullPath)
{
    Put("data/in.txt", "hello");
    std::wstring path = W("data/in.txt");
    // The full path may be the very string that names the file.
    auto file = FileUtils::OpenFileI(path, path, false);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(path, W("data/in.txt"));
    char text[6] = {};
    file->Read(text, 5);
    EXPECT_FALSE(file->has_error());
    EXPECT_STREQ(text, "hello");

    struct Case {
        const char* name;
        std::wstring path;
    };
    // EmptyLeaf names a folder with nothing after the separator; Directory has a valid parent, but
    // its leaf is a folder and cannot be opened as a file.
    const Case failures[] = {
        {"MissingLeaf", W("data/none.txt")},
        {"MissingFolder", W("none/in.txt")},
        {"EmptyLeaf", W("data/")},
        {"Directory", W("data")},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        const Common::Error error = Thrown([&c] { FileUtils::OpenFileI(c.path, false); });
        EXPECT_EQ(error.GetCode(), FileUtils::kErrorCannotOpen);
        EXPECT_NE(error.GetCause().GetCode(), 0u);
    }
}

TEST_F(FileUtilsTest, BareNameResolvesInTheCurrentDirectory)
{
    const std::wstring current = FileUtils::QueryDirectoryFullPathByID(FileUtils::CurrentDirectory);
    ASSERT_FALSE(current.empty());
    // The trailing backslash is what lets the lines below join folder and name by plain appending.
    EXPECT_EQ(current.back(), L'\\');
    // The process id keeps runs at the same time apart, since this file lies in the real current
    // directory and not in a test folder.
    const std::wstring name = L"file_utils_test_" + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    FileUtils::WriteBinaryFile(current + name, "abc", 3);
    std::wstring full;
    auto file = FileUtils::OpenFileI(name, full, true);
    EXPECT_EQ(full, current + name);
    EXPECT_EQ(file->Size(), 3u);
    // Closed before the delete, because an open handle could make it fail or keep the name in
    // place.
    file.reset();
    EXPECT_TRUE(FileUtils::FileExist(name));
    EXPECT_TRUE(::DeleteFileW((current + name).c_str()));
    EXPECT_FALSE(FileUtils::FileExist(name));
}

TEST_F(FileUtilsTest, WriteBinaryFileReplacesTheContent)
{
    // The old content is longer, 10000 bytes against 777, so a file that was not emptied first
    // would keep a tail.
    Put("out/a.bin", RandomBytes(10000, 3));
    const std::string data = RandomBytes(777, 4);
    FileUtils::WriteBinaryFile(W("out/a.bin"), data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(Get("out/a.bin"), data);

    // A null pointer is allowed with size 0, since the function returns before it would write.
    FileUtils::WriteBinaryFile(W("out/a.bin"), nullptr, 0);
    EXPECT_EQ(Get("out/a.bin"), "");
    // The size of 4 leaves out the literal's terminator; the first byte lies above the ASCII range
    // and must arrive unchanged.
    FileUtils::WriteBinaryFile(W("out/logo.png"), "\x89PNG", 4);
    EXPECT_EQ(Get("out/logo.png"), "\x89PNG");

    const Common::Error error = Thrown([this] { FileUtils::WriteBinaryFile(W("none/a.bin"), "x", 1); });
    EXPECT_EQ(error.GetCode(), FileUtils::kErrorCannotCreate);
    EXPECT_EQ(Text(error.GetWideField("path")), W("none/a.bin"));
}

TEST_F(FileUtilsTest, FileExistTellsFilesFoldersAndMissingEntries)
{
    Put("data/in.txt", "x");
    fs::create_directories(Host("data/sub"));
    struct Case {
        const char* name;
        std::wstring path;
        bool exists;
    };
    // The wildcard rows would match data/in.txt if the leaf were taken as a search pattern; they
    // must count as missing names.
    const Case cases[] = {
        {"File", W("data/in.txt"), true},
        {"FileOtherCase", W("DATA/IN.TXT"), true},
        {"Folder", W("data/sub"), true},
        {"MissingLeaf", W("data/none.txt"), false},
        {"WildcardLeaf", W("data/*.txt"), false},
        {"QuestionMarkLeaf", W("data/in.tx?"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileUtils::FileExist(c.path), c.exists);
    }
}

// Pure text work, so it needs no machine fixture. The rows pin the edges: a drive root loses its
// backslash, and paths without a backslash come back whole.
TEST(FileUtilsParentPath, OnlyTheBackslashCounts)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* parent;
    };
    const Case cases[] = {
        {L"C:\\dir\\file.txt", L"C:\\dir"},
        {L"C:\\dir\\", L"C:\\dir"},
        {L"C:\\file", L"C:"},
        {L"file.txt", L"file.txt"},
        {L"C:/dir/file.txt", L"C:/dir/file.txt"},
        {L"C:file", L"C:file"},
        {L"\\\\server\\share\\a", L"\\\\server\\share"},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileUtils::GetParentPath(c.path), c.parent) << testing::PrintToString(c.path);
}

// The two ids get the path in different ways, one through Common::GetModuleFileName and one
// through the Windows call, and must agree on the folder.
TEST_F(FileUtilsTest, ModuleDirectoriesFollowTheProgramsPath)
{
    SKIP_ON_REAL_WINDOWS("the program's own path is set by the test");
#ifndef _WIN32
    ASSERT_TRUE(::SetEnvironmentVariableA("WINSIM_MODULE_PATH", "C:\\Program Files\\Vexa\\setup.exe"));
    EXPECT_EQ(FileUtils::QueryDirectoryFullPathByID(FileUtils::ModuleDirectory), L"C:\\Program Files\\Vexa");
    EXPECT_EQ(FileUtils::QueryDirectoryFullPathByID(FileUtils::ExecutableDirectory), L"C:\\Program Files\\Vexa");
#endif
}

// The program's folder holds the program, whatever the machine.
TEST_F(FileUtilsTest, ModuleDirectoryHoldsTheProgram)
{
    const std::wstring module = Common::GetModuleFileName();
    ASSERT_FALSE(module.empty());
    // The expected value is derived from the reported module path, so the check holds wherever the
    // program is installed.
    EXPECT_EQ(FileUtils::QueryDirectoryFullPathByID(FileUtils::ModuleDirectory), FileUtils::GetParentPath(module));
    EXPECT_EQ(FileUtils::QueryDirectoryFullPathByID(FileUtils::ExecutableDirectory), FileUtils::GetParentPath(module));
}

TEST_F(FileUtilsTest, DirectoriesById)
{

    const std::wstring temp = FileUtils::QueryDirectoryFullPathByID(FileUtils::TempDirectory);
    ASSERT_FALSE(temp.empty());
    // With the trailing backslash, GetParentPath only strips it, so the FileExist check below asks
    // about the temp folder itself and not the one above it.
    EXPECT_EQ(temp.back(), L'\\');
    EXPECT_EQ(temp.find(L'~'), std::wstring::npos);  // the long form
    EXPECT_TRUE(FileUtils::FileExist(FileUtils::GetParentPath(temp)));

    // The maker's folders lie in the application-data folders.
    struct Company {
        unsigned base;
        unsigned company;
    };
    // Each pair is compared through its base folder, because the base differs from machine to
    // machine.
    for (const Company c : {Company{FileUtils::CommonAppDataDirectory, FileUtils::CommonCompanyDirectory},
                            Company{FileUtils::UserAppDataDirectory, FileUtils::UserCompanyDirectory}}) {
        SCOPED_TRACE(c.company);
        const std::wstring base = FileUtils::QueryDirectoryFullPathByID(c.base);
        ASSERT_FALSE(base.empty());
        const std::wstring company = FileUtils::QueryDirectoryFullPathByID(c.company);
        // Follows the rule of Join: a backslash is added only when the base does not already end
        // with one.
        EXPECT_EQ(company, (base.back() == L'\\' ? base : base + L'\\') + L"Varonel");
        EXPECT_EQ(FileUtils::GetParentPath(company) + L"\\Varonel", company);
    }

    for (const unsigned id : {8u, 100u}) {
        const Common::Error error = Thrown([id] { FileUtils::QueryDirectoryFullPathByID(id); });
        EXPECT_EQ(error.GetCode(), FileUtils::kErrorInvalidDirectoryId);
        // An unknown id is refused directly, so there is no earlier error to attach.
        EXPECT_EQ(error.GetCause().GetCode(), 0u);
    }
}

// get_module_file_path must keep its first answer, while Common::GetModuleFileName follows a
// change. This test has no fixture to clean up after it, so it clears the variable itself.
TEST(ModuleFilePath, CapturedOnceForTheProcess)
{
    const std::wstring module = Common::GetModuleFileName();
    ASSERT_FALSE(module.empty());
    const wchar_t* first = get_module_file_path();
    EXPECT_EQ(first, module);
    // Both sides are pointers, so this compares addresses: the second call must return the same
    // buffer. The line above compares text, because one side is a std::wstring.
    EXPECT_EQ(get_module_file_path(), first);
    SKIP_ON_REAL_WINDOWS("the program's own path is set by the test");
#ifndef _WIN32
    // A later change of what Windows reports does not change the captured text.
    ASSERT_TRUE(::SetEnvironmentVariableA("WINSIM_MODULE_PATH", "C:\\other\\program.exe"));
    EXPECT_EQ(Common::GetModuleFileName(), L"C:\\other\\program.exe");
    EXPECT_EQ(get_module_file_path(), first);
    EXPECT_EQ(std::wstring(get_module_file_path()), module);
    ::SetEnvironmentVariableA("WINSIM_MODULE_PATH", nullptr);
#endif
}

}  // namespace
