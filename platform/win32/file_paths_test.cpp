// The walls of the simulated machine (nothing written through the stand-in
// lands outside the machine root; the "Z:" drive is read-only and shows only
// the folders the program may read) and the MAX_PATH limit of plain paths.
#include <io.h>
#include <windows.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "testsupport/machine_fixture.h"
#include "winsim/machine.h"

namespace {

namespace fs = std::filesystem;

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::string ReadHost(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteHost(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh folder of the host outside any machine (testsupport::TempDir lies on
// the machine's drive), removed at the end of the scope.
class HostFolder {
public:
    HostFolder()
    {
        std::string name = (fs::temp_directory_path() / "winsim-host-XXXXXX").string();
        if (::mkdtemp(name.data()) != nullptr)
            path_ = name;
    }
    ~HostFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    HostFolder(const HostFolder&) = delete;
    HostFolder& operator=(const HostFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Names one more host folder that the "Z:" drive shows, for one test.
class ScopedHostFolder {
public:
    explicit ScopedHostFolder(const std::string& folder)
    {
        const char* old = std::getenv("WINSIM_HOST_FOLDERS");
        had_ = old != nullptr;
        if (had_)
            previous_ = old;
        ::setenv("WINSIM_HOST_FOLDERS", (folder + (had_ ? ":" + previous_ : std::string())).c_str(), 1);
    }
    ~ScopedHostFolder()
    {
        if (had_)
            ::setenv("WINSIM_HOST_FOLDERS", previous_.c_str(), 1);
        else
            ::unsetenv("WINSIM_HOST_FOLDERS");
    }
    ScopedHostFolder(const ScopedHostFolder&) = delete;
    ScopedHostFolder& operator=(const ScopedHostFolder&) = delete;

private:
    bool had_ = false;
    std::string previous_;
};

// A fresh machine, a host folder outside it that "Z:" shows (with one file),
// and the current directory back at the machine's C:\ afterwards.
class MachineWalls : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        WriteHost(outside_.File("kept.txt"), "outside");
        ASSERT_TRUE(::SetCurrentDirectoryW(L"C:\\"));
    }
    void TearDown() override { ::SetCurrentDirectoryW(L"C:\\"); }

    std::string DriveC(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }
    // The Windows path of a host file of the outside folder.
    std::wstring OnZ(const std::string& leaf) const
    {
        std::wstring path = L"Z:" + Widen(outside_.Path()) + (leaf.empty() ? L"" : L"\\" + Widen(leaf));
        for (wchar_t& c : path)
            if (c == L'/')
                c = L'\\';
        return path;
    }
    // The names in the outside folder besides the file it starts with.
    std::vector<std::string> NewOutsideEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(outside_.Path()))
            if (entry.path().filename() != "kept.txt")
                names.push_back(entry.path().filename().string());
        return names;
    }

    HostFolder outside_;
    ScopedHostFolder shown_{outside_.Path()};
};

bool CreateNew(const std::wstring& path)
{
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const char bytes[] = "made";
    DWORD written = 0;
    const BOOL wrote = ::WriteFile(file, bytes, 4, &written, nullptr);
    ::CloseHandle(file);
    return wrote && written == 4;
}

// Paths that name the host's places by the old habits land on the machine's
// current drive, below its root.
TEST_F(MachineWalls, PlainPathsLandOnTheMachinesDrive)
{
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\work", nullptr));
    ASSERT_TRUE(::SetCurrentDirectoryW(L"C:\\work"));
    const std::string tag = "walls-" + std::to_string(::getpid());
    struct Case {
        const char* name;
        std::wstring path;
        std::string landsAt;  // below the machine's drive_c
    } const cases[] = {
        {"RootedBackslash", L"\\" + Widen(tag) + L"-a.txt", tag + "-a.txt"},
        {"RootedSlash", L"/" + Widen(tag) + L"-b.txt", tag + "-b.txt"},
        {"HostTemporaryFolder", L"/tmp/" + Widen(tag) + L"-c.txt", "tmp/" + tag + "-c.txt"},
        {"Relative", Widen(tag) + L"-d.txt", "work/" + tag + "-d.txt"},
        {"RelativeClimbing", L"..\\..\\..\\..\\..\\" + Widen(tag) + L"-e.txt", tag + "-e.txt"},
        {"DriveRelative", L"C:" + Widen(tag) + L"-f.txt", "work/" + tag + "-f.txt"},
        {"DriveClimbing", L"C:\\a\\..\\..\\..\\..\\" + Widen(tag) + L"-g.txt", tag + "-g.txt"},
    };
    fs::create_directories(DriveC("tmp"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(CreateNew(c.path)) << ::GetLastError();
        EXPECT_EQ(ReadHost(DriveC(c.landsAt)), "made");
    }
    // Nothing reached the host's root, its temporary folder or the process's
    // own folder.
    for (const char* letter : {"a", "b", "d", "e", "f", "g"}) {
        EXPECT_FALSE(fs::exists("/" + tag + "-" + letter + ".txt")) << letter;
        EXPECT_FALSE(fs::exists(fs::current_path() / (tag + "-" + letter + ".txt"))) << letter;
    }
    EXPECT_FALSE(fs::exists("/tmp/" + tag + "-c.txt"));
}

TEST_F(MachineWalls, CurrentDirectoryLiesOnTheMachine)
{
    wchar_t buffer[MAX_PATH];
    ASSERT_EQ(::GetCurrentDirectoryW(MAX_PATH, buffer), 3u);
    EXPECT_STREQ(buffer, L"C:\\");
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\Users", nullptr));
    ASSERT_TRUE(::SetCurrentDirectoryW(L"c:\\users\\"));
    ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, buffer), 0u);
    EXPECT_STREQ(buffer, L"C:\\Users");  // as the drive spells it
    EXPECT_EQ(::GetFullPathNameW(L"\\x", MAX_PATH, buffer, nullptr), 4u);
    EXPECT_STREQ(buffer, L"C:\\x");
    // A share or the host's places are no current directory here.
    EXPECT_FALSE(::SetCurrentDirectoryW(L"Z:\\etc"));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// Every changing call on the read-only "Z:" drive fails, and the host's file
// stays as it was.
TEST_F(MachineWalls, ReadOnlyDriveRefusesEveryChange)
{
    const std::wstring kept = OnZ("kept.txt");
    const std::wstring fresh = OnZ("fresh.txt");
    WriteHost(DriveC("inside.txt"), "inside");
    struct Case {
        const char* name;
        std::function<bool()> call;
        DWORD error;
    } const cases[] = {
        {"CreateNew", [&] { return CreateNew(fresh); }, ERROR_WRITE_PROTECT},
        {"OpenForWriting",
         [&] {
             const HANDLE file = ::CreateFileW(kept.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                               nullptr);
             if (file != INVALID_HANDLE_VALUE)
                 ::CloseHandle(file);
             return file != INVALID_HANDLE_VALUE;
         },
         ERROR_WRITE_PROTECT},
        {"DeleteOnClose",
         [&] {
             const HANDLE file = ::CreateFileW(kept.c_str(), GENERIC_READ, FILE_SHARE_DELETE | FILE_SHARE_READ,
                                               nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
             if (file != INVALID_HANDLE_VALUE)
                 ::CloseHandle(file);
             return file != INVALID_HANDLE_VALUE;
         },
         ERROR_WRITE_PROTECT},
        {"DeleteFile", [&] { return ::DeleteFileW(kept.c_str()) != FALSE; }, ERROR_WRITE_PROTECT},
        {"CreateDirectory", [&] { return ::CreateDirectoryW(OnZ("sub").c_str(), nullptr) != FALSE; },
         ERROR_WRITE_PROTECT},
        {"SetAttributes",
         [&] { return ::SetFileAttributesW(kept.c_str(), FILE_ATTRIBUTE_READONLY) != FALSE; }, ERROR_WRITE_PROTECT},
        {"MoveOut", [&] { return ::MoveFileExW(kept.c_str(), L"C:\\moved.txt", MOVEFILE_COPY_ALLOWED) != FALSE; },
         ERROR_WRITE_PROTECT},
        {"MoveIn", [&] { return ::MoveFileExW(L"C:\\inside.txt", fresh.c_str(), MOVEFILE_COPY_ALLOWED) != FALSE; },
         ERROR_WRITE_PROTECT},
        {"HardLinkOnDrive",
         [&] { return ::CreateHardLinkW(L"C:\\hard.txt", kept.c_str(), nullptr) != FALSE; }, ERROR_NOT_SAME_DEVICE},
        {"SymbolicLinkOnDrive",
         [&] { return ::CreateSymbolicLinkW(OnZ("link").c_str(), L"C:\\inside.txt", 0) != FALSE; },
         ERROR_WRITE_PROTECT},
        {"CrtOpen",
         [&] {
             FILE* stream = ::_wfopen(kept.c_str(), L"a");
             if (stream != nullptr)
                 std::fclose(stream);
             return stream != nullptr;
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::SetLastError(0);
        EXPECT_FALSE(c.call());
        if (c.error != 0) {
            EXPECT_EQ(::GetLastError(), c.error);
        }
    }
    EXPECT_EQ(ReadHost(outside_.File("kept.txt")), "outside");
    EXPECT_TRUE(NewOutsideEntries().empty());
    EXPECT_FALSE(fs::exists(DriveC("moved.txt")));
    EXPECT_FALSE(fs::exists(DriveC("hard.txt")));
    EXPECT_EQ(ReadHost(DriveC("inside.txt")), "inside");

    // Reading stays possible: the program reads its archive this way.
    const HANDLE file = ::CreateFileW(kept.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
    char bytes[16] = {};
    DWORD got = 0;
    EXPECT_TRUE(::ReadFile(file, bytes, sizeof bytes, &got, nullptr));
    EXPECT_EQ(std::string(bytes, got), "outside");
    DWORD written = 0;
    EXPECT_FALSE(::WriteFile(file, "x", 1, &written, nullptr));
    ::CloseHandle(file);
    EXPECT_EQ(ReadHost(outside_.File("kept.txt")), "outside");
}

// "Z:" shows only the folders the program may read; the rest of the host is
// not there at all.
TEST_F(MachineWalls, ReadOnlyDriveShowsOnlyNamedFolders)
{
    for (const wchar_t* path : {L"Z:\\etc\\hostname", L"Z:\\", L"Z:\\tmp"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
        EXPECT_EQ(::GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    }
    EXPECT_NE(::GetFileAttributesW(OnZ("kept.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    // The program's own file is there, for its archive.
    wchar_t self[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    ASSERT_GT(length, 0u);
    ASSERT_EQ(std::wstring(self, 2), L"Z:");
    EXPECT_NE(::GetFileAttributesW(self), INVALID_FILE_ATTRIBUTES) << ::GetLastError();
}

// Links of the machine that lead out of it are not a way out for writing:
// neither a link to "Z:", nor a link made on the host, nor a relative one
// climbing above the drive's root.
TEST_F(MachineWalls, LinksLeadingOutAreNoWayOut)
{
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\a", nullptr));
    ASSERT_TRUE(::CreateSymbolicLinkW(L"C:\\a\\toZ", OnZ("").c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY))
        << ::GetLastError();
    EXPECT_FALSE(CreateNew(L"C:\\a\\toZ\\through.txt"));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
    // Reading through it works.
    EXPECT_NE(::GetFileAttributesW(L"C:\\a\\toZ\\kept.txt"), INVALID_FILE_ATTRIBUTES);

    // A link made on the host, inside the machine, to a host folder that
    // "Z:" does not show.
    HostFolder hidden;
    WriteHost(hidden.File("kept.txt"), "hidden");
    fs::create_directory_symlink(hidden.Path(), DriveC("hostlink"));
    EXPECT_FALSE(CreateNew(L"C:\\hostlink\\through.txt"));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(::DeleteFileW(L"C:\\hostlink\\kept.txt"));
    EXPECT_FALSE(::CreateDirectoryW(L"C:\\hostlink\\sub", nullptr));
    const HANDLE through = ::CreateFileW(L"C:\\hostlink\\kept.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(through, INVALID_HANDLE_VALUE);
    // A file link too, even one whose target does not exist yet.
    fs::create_symlink(hidden.File("later.txt"), DriveC("dangling.txt"));
    EXPECT_FALSE(CreateNew(L"C:\\dangling.txt"));
    FILE* stream = ::_wfopen(L"C:\\dangling.txt", L"w");
    EXPECT_EQ(stream, nullptr);
    if (stream != nullptr)
        std::fclose(stream);

    // A relative link climbing past the drive's root stops there, as Windows
    // resolves it.
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\a\\b", nullptr));
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\top", nullptr));
    ASSERT_TRUE(::CreateSymbolicLinkW(L"C:\\a\\b\\up", L"..\\..\\..\\..\\..\\..\\..\\top",
                                      SYMBOLIC_LINK_FLAG_DIRECTORY))
        << ::GetLastError();
    EXPECT_TRUE(CreateNew(L"C:\\a\\b\\up\\climbed.txt")) << ::GetLastError();
    EXPECT_EQ(ReadHost(DriveC("top/climbed.txt")), "made");

    EXPECT_TRUE(NewOutsideEntries().empty());
    EXPECT_EQ(ReadHost(outside_.File("kept.txt")), "outside");
    EXPECT_EQ(std::distance(fs::directory_iterator(hidden.Path()), fs::directory_iterator()), 1);
    EXPECT_EQ(ReadHost(hidden.File("kept.txt")), "hidden");
    EXPECT_FALSE(fs::exists(hidden.File("later.txt")));
    EXPECT_FALSE(fs::exists(hidden.File("through.txt")));
    EXPECT_FALSE(fs::exists(hidden.File("sub")));
}

// --- MAX_PATH ---

// "C:\<100 characters>\<100 characters>": 204 characters (a name has at most 255).
const std::wstring kDeepFolder = L"C:\\" + std::wstring(100, L'a') + L"\\" + std::wstring(100, L'b');

// A plain path of exactly `length` characters (206 or more) in kDeepFolder.
std::wstring PathOfLength(size_t length)
{
    return kDeepFolder + L"\\" + std::wstring(length - kDeepFolder.size() - 1, L'f');
}

class MaxPath : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(::SetCurrentDirectoryW(L"C:\\"));
        ASSERT_TRUE(::CreateDirectoryW(kDeepFolder.substr(0, 103).c_str(), nullptr));
        ASSERT_TRUE(::CreateDirectoryW(kDeepFolder.c_str(), nullptr)) << ::GetLastError();
    }
    void TearDown() override { ::SetCurrentDirectoryW(L"C:\\"); }
};

struct LengthCase {
    const char* name;
    size_t length;
    bool longForm;  // with the "\\?\" prefix
    DWORD error;    // 0: succeeds
};

bool MakeFile(const std::wstring& path)
{
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(file);
    return true;
}

std::wstring Spelled(const LengthCase& c)
{
    return (c.longForm ? L"\\\\?\\" : L"") + PathOfLength(c.length);
}

// Opening and creating: the path and its terminator fit in MAX_PATH.
TEST_F(MaxPath, CreateFileRefusesLongPlainPaths)
{
    const LengthCase cases[] = {
        {"Fits", 259, false, 0},
        {"OneTooMany", 260, false, ERROR_PATH_NOT_FOUND},
        {"FarTooMany", 300, false, ERROR_PATH_NOT_FOUND},
        {"LongFormAtLimit", 260, true, 0},
        {"LongFormFar", 300, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool made = MakeFile(Spelled(c));
        EXPECT_EQ(made, c.error == 0);
        if (c.error != 0) {
            EXPECT_EQ(::GetLastError(), c.error);
        }
    }
}

// The other path calls on an existing long file: only the long form reaches it.
TEST_F(MaxPath, PathCallsFollowTheLimit)
{
    const std::wstring shortFile = PathOfLength(259);
    const std::wstring longFile = L"\\\\?\\" + PathOfLength(280);
    ASSERT_TRUE(MakeFile(shortFile));
    ASSERT_TRUE(MakeFile(longFile));
    struct Case {
        const char* name;
        std::function<bool(const std::wstring&)> call;
    } const calls[] = {
        {"GetFileAttributes", [](const std::wstring& p) { return ::GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }},
        {"GetFileAttributesEx",
         [](const std::wstring& p) {
             WIN32_FILE_ATTRIBUTE_DATA data;
             return ::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data) != FALSE;
         }},
        {"SetFileAttributes", [](const std::wstring& p) { return ::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL) != FALSE; }},
        {"DeleteFile", [](const std::wstring& p) { return ::DeleteFileW(p.c_str()) != FALSE; }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        // The plain spelling of the long file is refused ...
        const std::wstring plainLong = longFile.substr(4);
        EXPECT_FALSE(c.call(plainLong));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
        // ... and the file at the limit works plainly, the long one with the prefix.
        EXPECT_TRUE(c.call(shortFile)) << ::GetLastError();
        EXPECT_TRUE(c.call(longFile)) << ::GetLastError();
    }
    EXPECT_EQ(::GetFileAttributesW(longFile.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A new folder leaves room for an 8.3 name; the current directory for its
// backslash. Both answer ERROR_FILENAME_EXCED_RANGE.
TEST_F(MaxPath, FoldersHaveTheirOwnLimits)
{
    const LengthCase folders[] = {
        {"FolderFits", 247, false, 0},
        {"FolderTooLong", 248, false, ERROR_FILENAME_EXCED_RANGE},
        {"FolderLongForm", 248, true, 0},
    };
    for (const auto& c : folders) {
        SCOPED_TRACE(c.name);
        const BOOL made = ::CreateDirectoryW(Spelled(c).c_str(), nullptr);
        EXPECT_EQ(made != FALSE, c.error == 0);
        if (c.error != 0) {
            EXPECT_EQ(::GetLastError(), c.error);
        }
    }
    ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + PathOfLength(258)).c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + PathOfLength(259)).c_str(), nullptr));
    EXPECT_TRUE(::SetCurrentDirectoryW(PathOfLength(258).c_str())) << ::GetLastError();
    EXPECT_FALSE(::SetCurrentDirectoryW(PathOfLength(259).c_str()));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

// The limit is on the full path: a short relative name below a deep current
// directory is too long as well.
TEST_F(MaxPath, RelativeNamesCountTheCurrentDirectory)
{
    const std::wstring deep = PathOfLength(240);
    ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr)) << ::GetLastError();
    ASSERT_TRUE(::SetCurrentDirectoryW(deep.c_str()));
    EXPECT_TRUE(MakeFile(std::wstring(18, L'r')));  // 240 + 1 + 18 = 259
    EXPECT_FALSE(MakeFile(std::wstring(19, L's')));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

}  // namespace
