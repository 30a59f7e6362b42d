#include <io.h>
#include <share.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/machine_fixture.h"
#include "winsim/crt_control.h"

namespace {

namespace fs = std::filesystem;

class CrtFiles : public testsupport::MachineTest {
protected:
    // Takes the path below the drive root with forward slashes: C:\Logs\Setup.log is
    // Drive("Logs/Setup.log"), spelled in the case the entry was created with.
    std::string Drive(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }

    // Returns an empty string for a file that cannot be opened as well as for an empty one, so ""
    // alone does not prove that the file exists.
    static std::string ReadHost(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void WriteHost(const std::string& path, const std::string& bytes)
    {
        fs::create_directories(fs::path(path).parent_path());
        // The temporary stream is flushed and closed at the end of this statement, so the bytes
        // are in place before the next call.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Gives a descriptor of 0 or more, or the negated errno value: a sharing refusal comes back as
    // -EACCES.
    static int Open(const wchar_t* path, int flags, int share)
    {
        int fd = -1;
        const errno_t rc = _wsopen_s(&fd, path, flags, share, _S_IREAD | _S_IWRITE);
        return rc == 0 ? fd : -rc;
    }
};

// A child process that opens a file as asked and holds it open until it is
// told to go or is killed.
class Holder {
public:
    // Once the pipes exist, waits until the child has reported or died, so the sharing mode is in
    // force when Opened() is true. If fork fails, the read below meets a pipe with no writer and
    // opened_ stays false.
    Holder(const wchar_t* path, int flags, int share)
    {
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            int fd = -1;
            const char opened = _wsopen_s(&fd, path, flags, share, _S_IREAD | _S_IWRITE) == 0 ? '1' : '0';
            (void)!::write(fromChild[1], &opened, 1);
            // Blocks until Release sends a byte or the parent's end closes. _exit then ends the
            // child without running the exit handlers or flushing the stdio buffers it copied from
            // the test program.
            char go = 0;
            (void)!::read(toChild[0], &go, 1);
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        toChild_ = toChild[1];
        fromChild_ = fromChild[0];
        char opened = 0;
        opened_ = ::read(fromChild_, &opened, 1) == 1 && opened == '1';
    }
    ~Holder() { Release(); }
    // A copy would close the same pipe ends and wait for the same child a second time.
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool Opened() const { return opened_; }
    // Ends the child without letting it close anything.
    void Kill()
    {
        // The check matters: kill with a pid of -1 would signal every process this one is
        // permitted to signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (toChild_ >= 0) {
            ::close(toChild_);
            ::close(fromChild_);
            toChild_ = fromChild_ = -1;
        }
    }
    // Lets the child go before waiting for it; waiting first would hang, as the child is blocked
    // on the pipe. After Kill the pid and pipe fields are -1 and this does nothing, so the
    // destructor can follow either call.
    void Release()
    {
        if (toChild_ >= 0) {
            (void)!::write(toChild_, "x", 1);
            ::close(toChild_);
            ::close(fromChild_);
            toChild_ = fromChild_ = -1;
        }
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    // Set and cleared together with fromChild_, so testing this one covers both.
    int toChild_ = -1;
    int fromChild_ = -1;
    bool opened_ = false;
};

TEST_F(CrtFiles, DrivePathsLiveUnderTheMachineRootAndIgnoreCase)
{
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\Logs", nullptr));
    int fd = Open(L"C:\\Logs\\Setup.log", _O_RDWR | _O_CREAT | _O_BINARY, _SH_DENYNO);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(_write(fd, "abc", 3), 3);
    ASSERT_EQ(_close(fd), 0);
    EXPECT_EQ(ReadHost(Drive("Logs/Setup.log")), "abc");

    // Without _O_CREAT, success means that the differently cased path found the existing file.
    fd = Open(L"c:\\LOGS\\setup.LOG", _O_RDONLY | _O_BINARY, _SH_DENYNO);
    ASSERT_GE(fd, 0);
    char buffer[8] = {};
    EXPECT_EQ(_read(fd, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    _close(fd);

    // ".." never leaves the drive.
    fd = Open(L"C:\\Logs\\..\\..\\..\\top.txt", _O_RDWR | _O_CREAT, _SH_DENYNO);
    ASSERT_GE(fd, 0);
    _close(fd);
    // The first ".." cancels Logs and the other two stop at the root, which leaves C:\top.txt.
    EXPECT_TRUE(fs::exists(Drive("top.txt")));
}

TEST_F(CrtFiles, MissingFoldersAndBadArgumentsAreRefused)
{
    // Starts at 0 so that the -1 expected below must have been written by the failing call.
    int fd = 0;
    EXPECT_EQ(_wsopen_s(&fd, L"C:\\NoSuchFolder\\a.log", _O_RDWR | _O_CREAT, _SH_DENYNO, _S_IWRITE), ENOENT);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(_wsopen_s(&fd, L"C:\\a.log", _O_RDWR | _O_CREAT, 0x55, _S_IWRITE), EINVAL);
    EXPECT_EQ(_wsopen_s(&fd, L"\\\\server\\share\\a.log", _O_RDWR | _O_CREAT, _SH_DENYNO, _S_IWRITE), ENOENT);
    // With nowhere to store a descriptor, the call reports EINVAL through its return value.
    EXPECT_EQ(_wsopen_s(nullptr, L"C:\\a.log", _O_RDWR, _SH_DENYNO, 0), EINVAL);
    EXPECT_EQ(_wsopen_s(&fd, L"C:\\", _O_RDONLY, _SH_DENYNO, 0), EACCES);
}

// Two opens of one file; allowed tells whether the second gets in while the first is still open.
struct CrtShareCase {
    const char* name;
    int firstFlags;
    int firstShare;
    int secondFlags;
    int secondShare;
    bool allowed;
};

// Sharing is checked in both directions: the second open's access against what the first denies,
// and the second's denial against the access the first already has. In the third row the first
// open denies nothing, yet the second is refused because it denies writing while a writer is open.
const CrtShareCase kCrtShareCases[] = {
    {"ReaderBesideWriterThatDeniesWriting", _O_RDWR, _SH_DENYWR, _O_RDONLY, _SH_DENYNO, true},
    {"SecondWriterRefused", _O_RDWR, _SH_DENYWR, _O_RDWR, _SH_DENYNO, false},
    {"DenyingWriteRefusedWhileAWriterIsOpen", _O_RDWR, _SH_DENYNO, _O_RDONLY, _SH_DENYWR, false},
    {"TwoReadersBothDenyingWrite", _O_RDONLY, _SH_DENYWR, _O_RDONLY, _SH_DENYWR, true},
    {"DenyAllRefusesAReader", _O_RDONLY, _SH_DENYRW, _O_RDONLY, _SH_DENYNO, false},
    {"DenyReadLetsAWriteOnlyOpenIn", _O_RDONLY, _SH_DENYRD, _O_WRONLY, _SH_DENYNO, true},
    {"DenyReadRefusesAReader", _O_WRONLY, _SH_DENYRD, _O_RDONLY, _SH_DENYNO, false},
    {"TwoWritersSharingEverything", _O_RDWR, _SH_DENYNO, _O_RDWR, _SH_DENYNO, true},
    {"WriteOnlyOpenBlocksDenyWrite", _O_WRONLY, _SH_DENYNO, _O_RDONLY, _SH_DENYWR, false},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CrtShareCase.
void PrintTo(const CrtShareCase& c, std::ostream* out)
{
    *out << c.name;
}

class CrtSharing : public CrtFiles, public ::testing::WithParamInterface<CrtShareCase> {};

TEST_P(CrtSharing, SecondOpenFollowsTheFirstOpensSharingMode)
{
    const CrtShareCase& c = GetParam();
    // Only the first open creates the file, so the second meets an existing one whatever its
    // flags.
    const int first = Open(L"C:\\shared.bin", c.firstFlags | _O_CREAT, c.firstShare);
    ASSERT_GE(first, 0);
    const int second = Open(L"C:\\shared.bin", c.secondFlags, c.secondShare);
    if (c.allowed) {
        EXPECT_GE(second, 0);
        _close(second);
    } else {
        EXPECT_EQ(second, -EACCES);
    }
    _close(first);
    // With the first closed, the second is always let in.
    const int later = Open(L"C:\\shared.bin", c.secondFlags, c.secondShare);
    // A refusal here would mean that the closed first open, or the refused second one, had left
    // its claim behind.
    EXPECT_GE(later, 0);
    _close(later);
}

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(All, CrtSharing, ::testing::ValuesIn(kCrtShareCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrtFiles, SharingHoldsBetweenProcessesUntilTheHolderEnds)
{
    WriteHost(Drive("app.log"), "keep");
    Holder holder(L"C:\\app.log", _O_RDWR | _O_CREAT, _SH_DENYWR);
    ASSERT_TRUE(holder.Opened());

    EXPECT_EQ(Open(L"C:\\app.log", _O_RDWR, _SH_DENYNO), -EACCES);
    // A refused open that asked for emptying leaves the holder's data alone.
    EXPECT_EQ(Open(L"C:\\app.log", _O_RDWR | _O_TRUNC, _SH_DENYWR), -EACCES);
    // Holds only if the sharing check comes before the truncation.
    EXPECT_EQ(ReadHost(Drive("app.log")), "keep");
    // The holder denies writing alone, so a reader that denies nothing gets in.
    const int reader = Open(L"C:\\app.log", _O_RDONLY, _SH_DENYNO);
    EXPECT_GE(reader, 0);
    _close(reader);
    EXPECT_EQ(_wunlink(L"C:\\app.log"), -1);
    EXPECT_EQ(errno, EACCES);

    // A holder that dies without closing lets go all the same.
    holder.Kill();
    // Kill has already reaped the child, so this open does not race with its exit.
    const int writer = Open(L"C:\\app.log", _O_RDWR | _O_TRUNC, _SH_DENYWR);
    ASSERT_GE(writer, 0);
    _close(writer);
    // The open above had no _O_CREAT, so the empty result means a truncated file and not a missing
    // one.
    EXPECT_EQ(ReadHost(Drive("app.log")), "");
}

TEST_F(CrtFiles, OpenFilesCanBeNeitherRemovedNorRenamed)
{
    WriteHost(Drive("a.log"), "a");
    WriteHost(Drive("b.log"), "b");
    // Even an open that only reads and denies nothing blocks removal and renaming.
    const int fd = Open(L"C:\\a.log", _O_RDONLY, _SH_DENYNO);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(_wunlink(L"C:\\a.log"), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(_wrename(L"C:\\a.log", L"C:\\c.log"), -1);
    EXPECT_EQ(errno, EACCES);
    _close(fd);

    // POSIX rename would replace b.log without a word; here the move is refused and a.log keeps
    // its name for the next call.
    EXPECT_EQ(_wrename(L"C:\\a.log", L"C:\\b.log"), -1);  // the target exists
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(_wrename(L"C:\\a.log", L"C:\\c.log"), 0);
    EXPECT_EQ(ReadHost(Drive("c.log")), "a");
    EXPECT_EQ(_wunlink(L"C:\\c.log"), 0);
    EXPECT_FALSE(fs::exists(Drive("c.log")));
    EXPECT_EQ(_wunlink(L"C:\\c.log"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_wrename(L"C:\\c.log", L"C:\\d.log"), -1);
    EXPECT_EQ(errno, ENOENT);
    // _wunlink removes files, not real folders, and says so with EACCES rather than ENOENT.
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\Folder", nullptr));
    EXPECT_EQ(_wunlink(L"C:\\Folder"), -1);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(CrtFiles, LinksAreNeverFollowedWhenOpening)
{
    WriteHost(Drive("Victim/secret.txt"), "secret");
    fs::create_directories(Drive("Logs"));
    fs::create_symlink(Drive("Victim/secret.txt"), Drive("Logs/a.log"));
    fs::create_directory_symlink(Drive("Victim"), Drive("Linked"));

    // Following the link with these flags would empty secret.txt, hence the check of its content
    // afterwards.
    EXPECT_EQ(Open(L"C:\\Logs\\a.log", _O_RDWR | _O_CREAT | _O_TRUNC, _SH_DENYWR), -EACCES);
    EXPECT_EQ(ReadHost(Drive("Victim/secret.txt")), "secret");
    // Here the link is a folder in the middle of the path, not the last name; it is refused too,
    // before anything is created behind it.
    EXPECT_EQ(Open(L"C:\\Linked\\new.log", _O_RDWR | _O_CREAT, _SH_DENYWR), -EACCES);
    EXPECT_FALSE(fs::exists(Drive("Victim/new.log")));
    EXPECT_EQ(Open(L"C:\\Linked\\secret.txt", _O_RDONLY, _SH_DENYNO), -EACCES);
}

TEST_F(CrtFiles, RemovingALinkRemovesOnlyTheLink)
{
    WriteHost(Drive("Victim/secret.txt"), "secret");
    fs::create_symlink(Drive("Victim/secret.txt"), Drive("file-link"));
    fs::create_directory_symlink(Drive("Victim"), Drive("folder-link"));

    EXPECT_EQ(_wunlink(L"C:\\file-link"), 0);
    // A link to a folder can be unlinked although a real folder cannot.
    EXPECT_EQ(_wunlink(L"C:\\folder-link"), 0);
    // symlink_status looks at the name itself, whereas a plain status call would follow a link to
    // its target.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(Drive("file-link"))));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(Drive("folder-link"))));
    EXPECT_EQ(ReadHost(Drive("Victim/secret.txt")), "secret");
}

struct AttributeCase {
    const char* name;
    const wchar_t* path;
    DWORD attributes;
    DWORD error;  // when the attributes are INVALID_FILE_ATTRIBUTES
};

TEST_F(CrtFiles, AttributesDescribeTheEntryItself)
{
    WriteHost(Drive("Victim/secret.txt"), "secret");
    fs::create_symlink(Drive("Victim/secret.txt"), Drive("file-link"));
    fs::create_directory_symlink(Drive("Victim"), Drive("folder-link"));
    // Links show the reparse flag in place of their target's attributes. A missing last name and a
    // missing parent folder give different errors.
    const AttributeCase cases[] = {
        {"File", L"C:\\Victim\\secret.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
        {"Folder", L"C:\\Victim", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"FileLink", L"C:\\file-link", FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {"FolderLink", L"C:\\folder-link", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0},
        {"Missing", L"C:\\Victim\\none.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {"MissingFolder", L"C:\\None\\none.txt", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::SetLastError(0);
        EXPECT_EQ(::GetFileAttributesW(c.path), c.attributes);
        // The last error is compared for failing rows only; it was cleared before the call, so an
        // old code cannot pass for the expected one.
        if (c.attributes == INVALID_FILE_ATTRIBUTES) {
            EXPECT_EQ(::GetLastError(), c.error);
        }
    }
}

TEST_F(CrtFiles, CreateDirectoryRefusesExistingEntriesAndMissingParents)
{
    fs::create_directories(Drive("Victim"));
    fs::create_directory_symlink(Drive("Victim"), Drive("folder-link"));
    EXPECT_TRUE(::CreateDirectoryW(L"C:\\New", nullptr));
    EXPECT_TRUE(fs::is_directory(Drive("New")));
    EXPECT_FALSE(::CreateDirectoryW(L"C:\\New", nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // A link counts as an existing entry, even though it leads to a folder.
    EXPECT_FALSE(::CreateDirectoryW(L"C:\\folder-link", nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Only the last level is created; a missing parent is an error.
    EXPECT_FALSE(::CreateDirectoryW(L"C:\\None\\Sub", nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(CrtFiles, SizesPositionsAndTimes)
{
    const int fd = Open(L"C:\\data.bin", _O_RDWR | _O_CREAT | _O_BINARY, _SH_DENYWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(_write(fd, "0123456789", 10), 10);
    // Grows the file from 10 to 100 bytes, which the next seek to the end confirms.
    EXPECT_EQ(_chsize_s(fd, 100), 0);
    EXPECT_EQ(_lseeki64(fd, 0, SEEK_END), 100);
    EXPECT_EQ(_lseek(fd, 4, SEEK_SET), 4);
    char buffer[4] = {};
    EXPECT_EQ(_read(fd, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "4567");

    // Positions beyond the 32-bit long of _lseek need _lseeki64.
    EXPECT_EQ(_chsize_s(fd, 0x100000010LL), 0);
    errno = 0;
    // The low 32 bits of the size are 0x10, so a truncated result would look like a valid position
    // of 16. The call has to fail instead.
    EXPECT_EQ(_lseek(fd, 0, SEEK_END), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(_lseeki64(fd, 0, SEEK_END), 0x100000010LL);
    EXPECT_EQ(_chsize_s(fd, 10), 0);

    const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    // Sets access and modification time through the host path while fd is open; _fstat64 must
    // report the new value.
    ASSERT_EQ(::utimensat(AT_FDCWD, Drive("data.bin").c_str(), times, 0), 0);
    struct _stat64 status;
    ASSERT_EQ(_fstat64(fd, &status), 0);
    EXPECT_EQ(status.st_size, 10);
    EXPECT_EQ(status.st_mtime, 1700000000);
    EXPECT_NE(status.st_mode & 0x8000, 0);  // a regular file
    EXPECT_EQ(_commit(fd), 0);
    EXPECT_EQ(_close(fd), 0);
    EXPECT_EQ(_close(fd), -1);
    EXPECT_EQ(errno, EBADF);
    ASSERT_EQ(_wstat64(L"C:\\data.bin", &status), 0);
    EXPECT_EQ(status.st_size, 10);
    EXPECT_EQ(_wstat64(L"C:\\none.bin", &status), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(CrtFiles, WritesCanBeMadeShort)
{
    const int fd = Open(L"C:\\short.bin", _O_RDWR | _O_CREAT | _O_BINARY, _SH_DENYWR);
    ASSERT_GE(fd, 0);
    winsim::SetMaxBytesPerWrite(5);
    EXPECT_EQ(_write(fd, "0123456789AB", 12), 5);
    // Zero lifts the limit again, so the next write goes through whole.
    winsim::SetMaxBytesPerWrite(0);
    EXPECT_EQ(_write(fd, "0123456789AB", 12), 12);
    _close(fd);
    // The short write moved the position by 5, so "01234" is followed by all 12 bytes of the
    // second write, 17 in total.
    EXPECT_EQ(ReadHost(Drive("short.bin")), "012340123456789AB");
}

TEST_F(CrtFiles, StreamsShareEverythingAndRespectOthers)
{
    FILE* out = _wfopen(L"C:\\stream.txt", L"w");
    ASSERT_NE(out, nullptr);
    std::fputs("one\n", out);
    std::fclose(out);
    out = _wfopen(L"C:\\stream.txt", L"a");
    ASSERT_NE(out, nullptr);
    std::fputs("two\n", out);
    // Streams deny nothing: a second stream reads while the first is open.
    FILE* in = _wfopen(L"C:\\stream.txt", L"rb");
    ASSERT_NE(in, nullptr);
    std::fclose(out);
    char line[16] = {};
    ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "one\n");
    std::fclose(in);

    // This descriptor denies writing, so the append stream is turned away while the reading one is
    // let in.
    const int writer = Open(L"C:\\stream.txt", _O_RDWR, _SH_DENYWR);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(_wfopen(L"C:\\stream.txt", L"a"), nullptr);
    FILE* reader = _wfopen(L"C:\\stream.txt", L"r");
    // EXPECT lets the test go on after a failure, so a null stream must be kept away from fclose.
    EXPECT_NE(reader, nullptr);
    if (reader != nullptr)
        std::fclose(reader);
    _close(writer);
    EXPECT_EQ(_wfopen(L"C:\\none\\x.txt", L"r"), nullptr);
    EXPECT_EQ(_wfopen(L"C:\\stream.txt", L"q"), nullptr);
}

}  // namespace
