/*
 * Exercises the directory layer for Windows files: joining and checking names, opening files and
 * folders, change notifications, drive letters, and work done under another user's token. The path
 * tests call windows_dir functions directly, while the rest run win32_dir through plain_dir, a
 * small subclass that turns a joined path into a raw CreateFileW call. Win32DirTest gives each
 * test a fresh folder and a plain_dir on it, so a test prepares files with direct Windows calls
 * and then looks at them through dir_. Results come back as a pointer or value plus an error
 * stored in the directory, so many checks look at both, and some plant an error first to see
 * whether a call clears it. Tests that need made-up drives, users or failing token calls run only
 * on the simulated machine.
 */
#include "files/win32_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwctype>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#if !defined(_WIN32)
#include "winsim/accounts_control.h"
#include "winsim/drives_control.h"
#include "winsim/thread_control.h"
#endif

namespace {

// Keeps the low 16 bits of the cause's code, so a plain Win32 code and the same code wrapped in an
// HRESULT compare equal: 32 and 0x80070020 both give 32, which is ERROR_SHARING_VIOLATION.
uint32_t WindowsCauseOf(const Common::Error& error)
{
    return static_cast<uint32_t>(error.GetCause().GetNumberField("code") & 0xFFFF);
}

// Cuts each wide character down to one char so that gtest can print and compare paths as readable
// text. It is faithful for ASCII only, which the names written in these tests are.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// ---- path joining and names ----

struct MakePathCase {
    const char* name;
    // The directory's own path: either empty, for the root of all drives, or ending in a
    // backslash.
    const wchar_t* base;
    const wchar_t* input;
    // Lets the last component carry one ":stream" suffix.
    bool allowStream;
    const wchar_t* expected;  // null: the name is refused
};

// A non-empty result ends in a backslash, so it can serve as the next base. In ParentThenName,
// ".." takes "Data" off "C:\Data\" and leaves "C:\", and "x" then gives "C:\x\". Going above a
// drive root is no error: it yields the empty path, the root of all drives, and from there a plain
// name such as "x" is refused because no drive is known.
const MakePathCase kMakePathCases[] = {
    {"Relative", L"C:\\Data\\", L"x", false, L"C:\\Data\\x\\"},
    {"ParentThenName", L"C:\\Data\\", L"..\\x", false, L"C:\\x\\"},
    {"RootRelative", L"C:\\Data\\", L"\\x", false, L"C:\\x\\"},
    {"OtherDriveRelative", L"C:\\Data\\", L"D:y", false, L"D:\\y\\"},
    {"SameDriveRelative", L"C:\\Data\\", L"C:y", false, L"C:\\Data\\y\\"},
    {"SameDriveRelativeLowerCase", L"C:\\Data\\", L"c:y", false, L"C:\\Data\\y\\"},
    {"DriveAbsoluteUpperCased", L"C:\\Data\\", L"e:\\a/b", false, L"E:\\a\\b\\"},
    {"LongUnc", L"C:\\Data\\", L"\\\\?\\UNC\\srv\\sh\\f", false, L"\\\\srv\\sh\\f\\"},
    {"LongDrive", L"C:\\Data\\", L"\\\\?\\C:\\f", false, L"C:\\f\\"},
    {"LongDriveRoot", L"C:\\Data\\", L"\\\\?\\d:", false, L"D:\\"},
    {"LongVolume", L"", L"\\\\?\\Volume{1234}\\dir", false, L"\\\\?\\Volume{1234}\\dir\\"},
    {"Unc", L"", L"\\\\server\\share\\dir", false, L"\\\\server\\share\\dir\\"},
    {"RootOfAllDrives", L"C:\\Data\\", L"C:\\..", false, L""},
    {"DotsAndRepeatedSeparators", L"C:\\Data\\", L"a//b\\.\\c\\..", false, L"C:\\Data\\a\\b\\"},
    {"ParentBelowRootEmpties", L"C:\\", L"..\\..", false, L""},
    {"NameBelowEmptyPathRefused", L"", L"x", false, nullptr},
    {"RootRelativeWithoutRoot", L"", L"\\x", false, nullptr},
    {"ReservedCharacter", L"C:\\Data\\", L"a|b", false, nullptr},
    {"Wildcard", L"C:\\Data\\", L"a*", false, nullptr},
    {"ControlCharacter", L"C:\\Data\\", L"a\x01", false, nullptr},
    {"Empty", L"C:\\Data\\", L"", false, nullptr},
    {"ServerOnly", L"C:\\Data\\", L"\\\\", false, nullptr},
    {"LongPrefixOnly", L"C:\\Data\\", L"\\\\?\\", false, nullptr},
    // A single letter before ':' names a drive, as on Windows.
    {"LetterColonIsADrive", L"C:\\Data\\", L"f:s", true, L"F:\\s\\"},
    {"Stream", L"C:\\Data\\", L"file:s", true, L"C:\\Data\\file:s\\"},
    {"StreamNotAllowed", L"C:\\Data\\", L"file:s", false, nullptr},
    {"TwoStreams", L"C:\\Data\\", L"file:s:t", true, nullptr},
    {"SeparatorAfterStream", L"C:\\Data\\", L"file:s\\g", true, nullptr},
    {"StreamOfTheDirectory", L"C:\\Data\\", L":s", true, L"C:\\Data:s\\"},
    {"BareColonAtEnd", L"C:\\Data\\", L":", true, nullptr},
};

TEST(WindowsDirMakePath, JoinsNamesAsWindowsDirectoriesDo)
{
    for (const MakePathCase& c : kMakePathCases) {
        SCOPED_TRACE(c.name);
        // Starts with a marker because some rows expect an empty result: a call that returned true
        // without writing the path would leave "unchanged" and fail, where an initially empty
        // string would pass.
        std::wstring full = L"unchanged";
        const bool ok = windows_dir::MakePath(c.base, c.input, c.allowStream, full);
        if (c.expected == nullptr) {
            // A refused name is judged by the return value alone. The text in full is printed only
            // to help when a name is accepted unexpectedly.
            EXPECT_FALSE(ok) << Narrow(full);
        } else {
            ASSERT_TRUE(ok);
            EXPECT_EQ(Narrow(full), Narrow(c.expected));
        }
    }
}

TEST(WindowsDirMakePath, ComponentsAreLimitedTo255Characters)
{
    std::wstring full;
    // 255 and 256 sit on either side of the limit, which counts the component alone, without the
    // drive or the separators.
    EXPECT_TRUE(windows_dir::MakePath(L"C:\\", std::wstring(255, L'a').c_str(), false, full));
    EXPECT_EQ(full, L"C:\\" + std::wstring(255, L'a') + L"\\");
    EXPECT_FALSE(windows_dir::MakePath(L"C:\\", std::wstring(256, L'a').c_str(), false, full));
    // A long path is fine as long as each component is.
    std::wstring deep;
    // Builds 40 components of 200 letters plus a separator, 8040 characters in all, far beyond the
    // classic 260-character MAX_PATH. The letter runs from a to z and starts again at i = 26.
    for (int i = 0; i < 40; ++i)
        deep += std::wstring(200, static_cast<wchar_t>(L'a' + i % 26)) + L"\\";
    ASSERT_TRUE(windows_dir::MakePath(L"C:\\", deep.c_str(), false, full));
    // The input already ends in a backslash, and no second one is added.
    EXPECT_EQ(full, L"C:\\" + deep);
    EXPECT_FALSE(windows_dir::MakePath(L"C:\\", nullptr, false, full));
}

TEST(WindowsDirIsValidName, AcceptsOnlyPlainEntryNames)
{
    struct Case {
        const char* name;
        // Holds the text itself, not a pointer, because the 255 and 256 character names are built
        // at run time.
        std::wstring input;
        // With this set, a letter and a colon form a valid name. It must be exactly those two
        // characters, so "d:\" is refused, and so is "1:", whose first character is not a letter.
        bool driveForm;
        bool valid;
    };
    const Case cases[] = {
        {"Plain", L"file.txt", false, true},
        {"Longest", std::wstring(255, L'n'), false, true},
        {"TooLong", std::wstring(256, L'n'), false, false},
        {"Empty", L"", false, false},
        {"Dot", L".", false, false},
        {"DotDot", L"..", false, false},
        {"ThreeDots", L"...", false, true},
        {"Colon", L"a:b", false, false},
        {"Slash", L"a/b", false, false},
        {"Backslash", L"a\\b", false, false},
        {"Question", L"a?", false, false},
        {"Drive", L"d:", true, true},
        {"DriveWithSeparator", L"d:\\", true, false},
        {"NotADrive", L"1:", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(windows_dir::IsValidName(c.input.c_str(), c.driveForm), c.valid);
    }
    // Null is checked apart from the table because a std::wstring cannot be built from a null
    // pointer.
    EXPECT_FALSE(windows_dir::IsValidName(nullptr, false));
}

// This iterator stands on its entry from the start, without a first Next, and Next neither moves
// off it nor reports an end. A loop that waits for an error would therefore not finish on it. Its
// name is empty, just like the path of the root of all drives.
TEST(WindowsDirRootIterator, OneEntryForAllDrives)
{
    windows_dir::root_iterator it;
    EXPECT_STREQ(it.GetName(), L"");
    EXPECT_EQ(it.GetIdentifier(), nullptr);
    EXPECT_EQ(it.GetType(), kTypeAllDrives);
    it.Next();
    EXPECT_FALSE(it.has_error());
    EXPECT_EQ(it.GetType(), kTypeAllDrives);
}

// ---- a Windows directory over plain CreateFileW ----

// The least a native directory supplies: the raw open on the joined path and
// a directory object per path. The rest of the directory is not used here.
class plain_dir final : public win32_dir {
public:
    using win32_dir::win32_dir;

    // Joins the name to this directory's path and returns a new object that the caller owns.
    // Streams are not allowed here. Nothing asks Windows whether the folder exists, so success
    // means only that the name was acceptable.
    win32_dir* OpenWin32Dir(const wchar_t* name) override
    {
        std::wstring full;
        if (!MakePath(name, false, full)) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
            return nullptr;
        }
        // Clears an older error, since callers tell success from failure by the stored error as
        // well as by the pointer.
        SetError(Common::NoError());
        // Handing on token_ is what makes a child directory act for the same user as its parent,
        // which the logon test checks.
        return new plain_dir(full, token_);
    }
    // Returns null on failure, not INVALID_HANDLE_VALUE, so callers have a single failure value to
    // test. A stream suffix is allowed in the name. The security provider is ignored, and a
    // successful open leaves the stored error alone, so clearing it falls to the code that calls
    // this.
    HANDLE OpenFile(const wchar_t* name, security_provider*, uint32_t access, uint32_t share, uint32_t creation,
                    uint32_t flags) override
    {
        std::wstring full;
        if (!MakePath(name, true, full)) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
            return nullptr;
        }
        // The joined path ends in a backslash, which CreateFileW would not take as a file name:
        // "C:\Data\file:s\" becomes "C:\Data\file:s".
        full.pop_back();
        // Counted after the join, so names refused by MakePath do not raise it, while opens that
        // Windows rejects do.
        ++opens;
        HANDLE handle = ::CreateFileW(full.c_str(), access, share, nullptr, creation, flags, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            // Built directly after the failed call, before anything else can change the thread's
            // last-error code. Although kFileErrorOpen is passed here, a missing file is expected
            // to end up as kFileErrorNotFound.
            SetError(win32_call_error(COMMON_LOCATION, "CreateFileW", kFileErrorOpen,
                                      file_error_text(kFileErrorOpen)));
            return nullptr;
        }
        return handle;
    }
    HANDLE OpenNotification() override
    {
        // Works on a copy because path_ must keep its trailing separator for later joins.
        std::wstring self = path_;
        self.pop_back();
        // FALSE limits the watch to this folder itself; changes inside subfolders are not
        // reported. As in OpenFile, the invalid handle value is turned into null.
        HANDLE handle = ::FindFirstChangeNotificationW(self.c_str(), FALSE, 0x1B);
        if (handle == INVALID_HANDLE_VALUE) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
            return nullptr;
        }
        return handle;
    }
    // Compares exactly count characters and does not stop at a terminator, so both texts must have
    // at least that many. A count of 0 gives true.
    bool IsSameText(const wchar_t* a, const wchar_t* b, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i) {
            if (std::towupper(a[i]) != std::towupper(b[i]))
                return false;
        }
        return true;
    }
    // Fixed at 512 so that results do not depend on the disk. Calling it also fills sector_size_,
    // and uncached opens are refused until that has happened.
    uint32_t GetSectorSize() override
    {
        sector_size_ = 512;
        return sector_size_;
    }

    // These operations record kFileErrorNotSupported and hand back a null pointer or 0. For
    // CompareEntries the 0 alone says nothing, so the stored error has to be read.
    iterator* GetIterator(const file_identifier*) override { return Unsupported<iterator*>(); }
    iterator* GetIterator(const wchar_t*) override { return Unsupported<iterator*>(); }
    iterator* GetIterator() override { return Unsupported<iterator*>(); }
    iterator* GetSelfIterator() override { return Unsupported<iterator*>(); }
    int32_t CompareEntries(const file_identifier*, const file_identifier*) override { return Unsupported<int32_t>(); }
    void Remove(const wchar_t*) override { Unsupported<int>(); }
    void Rename(const wchar_t*, const wchar_t*) override { Unsupported<int>(); }
    void CreateDir(const wchar_t*, security_provider*) override { Unsupported<int>(); }
    void RemoveDir(const wchar_t*) override { Unsupported<int>(); }

    // Number of attempts that reached CreateFileW. Tests set it back to 0 before checking that a
    // refused call stops earlier.
    int opens = 0;

private:
    // T{} gives null for pointers and 0 for numbers. The overrides that return nothing use int and
    // drop the value.
    template <class T>
    T Unsupported()
    {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
        return T{};
    }
};

// Gives each test its own empty folder and a directory object on it that starts without a token.
class Win32DirTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        static std::atomic<int> counter{0};
        // The process id keeps parallel test processes apart and the counter keeps tests within
        // one process apart, as in "win32-dir-4321-0/" followed by "win32-dir-4321-1/".
        folder_ = machine_.DrivePathW("win32-dir-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                      std::to_string(counter++) + "/");
        ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr)) << ::GetLastError();
        dir_ = std::make_unique<plain_dir>(folder_, nullptr);
    }

    // Replaces a file of the same name. The handle shares nothing while it is open, so it is
    // closed before returning; otherwise the opens under test would meet a sharing violation. A
    // failed assertion here ends only this helper, and the calling test goes on.
    void MakeFile(const wchar_t* name, const std::string& data) const
    {
        HANDLE handle = ::CreateFileW((folder_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << ::GetLastError();
        DWORD written = 0;
        ::WriteFile(handle, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
        ::CloseHandle(handle);
    }

    // Whether another opener may have the file with this access while ours is open.
    bool OthersMayOpen(const wchar_t* name, DWORD access) const
    {
        // This opener shares everything itself, so a sharing refusal can come only from what the
        // handle already open allows.
        HANDLE handle = ::CreateFileW((folder_ + name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                      FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            // Another failure, such as a missing file, must not pass for "not shared", so the code
            // is checked before returning false.
            EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            return false;
        }
        ::CloseHandle(handle);
        return true;
    }

    // Ends in a separator, so a file name can be appended directly.
    std::wstring folder_;
    std::unique_ptr<plain_dir> dir_;
};

TEST_F(Win32DirTest, OpensShareAsTheirAccessAllows)
{
    MakeFile(L"shared.txt", "content");
    struct Case {
        const char* name;
        int kind;  // 0 OpenI, 1 OpenO, 2 OpenIO
        bool shareAll;
        bool othersRead;
        bool othersWrite;
    };
    // Without shareAll, a reader still lets others read, while anything that can write keeps the
    // file to itself. With shareAll the kind of open makes no difference.
    const Case cases[] = {
        {"ReaderLetsOthersRead", 0, false, true, false},
        {"WriterSharesNothing", 1, false, false, false},
        {"ReaderWriterSharesNothing", 2, false, false, false},
        {"ReaderSharesAll", 0, true, true, true},
        {"WriterSharesAll", 1, true, true, true},
        {"ReaderWriterSharesAll", 2, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file_object* opened = nullptr;
        if (c.kind == 0)
            opened = dir_->OpenI(L"shared.txt", c.shareAll);
        else if (c.kind == 1)
            opened = dir_->OpenO(L"shared.txt", c.shareAll);
        else
            opened = dir_->OpenIO(L"shared.txt", c.shareAll);
        ASSERT_NE(opened, nullptr) << Common::ErrorToUtf8(dir_->GetError());
        // Owns the file for one pass of the loop. It must live through the OthersMayOpen calls
        // below and be gone before the next row, where for instance the writer's open would clash
        // with a reader still holding the file.
        file_ptr<file_object> file(opened);
        EXPECT_FALSE(dir_->has_error());
        EXPECT_EQ(OthersMayOpen(L"shared.txt", GENERIC_READ), c.othersRead);
        EXPECT_EQ(OthersMayOpen(L"shared.txt", GENERIC_WRITE), c.othersWrite);
    }
}

TEST_F(Win32DirTest, OpensReadWriteAndCreateWhatTheyName)
{
    MakeFile(L"in.txt", "hello");
    file_ptr<si_file> in(dir_->OpenI(L"in.txt", false));
    ASSERT_TRUE(in);
    char buffer[5];
    in->Read(buffer, 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // A file opened for reading only refuses writes with access denied.
    auto* asOutput = dynamic_cast<o_file*>(in.get());
    // The object from OpenI also has the writing interface, so a write to a read-only file is
    // caught at run time and shows up as an error on the file, not on the directory.
    ASSERT_NE(asOutput, nullptr);
    asOutput->Write("x", 1);
    EXPECT_EQ(in->TakeError().GetCode(), kFileErrorAccessDenied);

    file_ptr<rio_file> created(dir_->CreateIO(L"new.txt", false, nullptr));
    ASSERT_TRUE(created) << Common::ErrorToUtf8(dir_->GetError());
    created->Write("abc", 3);
    // Writing left the position at 3, the end of the file, so a read without going back would find
    // nothing.
    created->Rewind();
    created->Read(buffer, 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    // Closes the file first, because an open made without shareAll would block the second CreateIO
    // on the same name.
    created.reset();

    // CreateIO over an existing file empties it.
    created.reset(dir_->CreateIO(L"new.txt", false, nullptr));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->Size(), 0u);

    // The reader does not share writing.
    EXPECT_EQ(dir_->OpenO(L"in.txt", false), nullptr);
    EXPECT_EQ(WindowsCauseOf(dir_->GetError()), static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
    // With the reader gone the same OpenO succeeds, which shows that the refusal came from sharing
    // and not from the name or the access asked for.
    in.reset();
    file_ptr<ro_file> out(dir_->OpenO(L"in.txt", false));
    ASSERT_TRUE(out);
    out->Write("J", 1);
    EXPECT_FALSE(out->has_error());
}

TEST_F(Win32DirTest, FailedOpenReturnsNullWithTheRawOpensErrorAndSuccessClearsIt)
{
    EXPECT_EQ(dir_->OpenI(L"missing.txt", false), nullptr);
    EXPECT_EQ(dir_->GetError().GetCode(), kFileErrorNotFound);
    // OpenIO reports a missing file just as OpenI does: asking for write access does not create
    // it.
    EXPECT_EQ(dir_->OpenIO(L"missing.txt", false), nullptr);
    EXPECT_EQ(dir_->GetError().GetCode(), kFileErrorNotFound);

    MakeFile(L"there.txt", "x");
    // The not-found error from the calls above is still stored at this point, so the check below
    // would fail if a successful open left it there.
    file_ptr<si_file> file(dir_->OpenI(L"there.txt", false));
    ASSERT_TRUE(file);
    EXPECT_FALSE(dir_->has_error()) << "a successful open empties the directory's error";
}

TEST_F(Win32DirTest, OpensByIdentifierAndIterator)
{
    MakeFile(L"named.txt", "by name");
    // Carries a name and no id bytes, so the open has only the name to go by.
    const the_identifier id(L"named.txt", nullptr, 0);
    file_ptr<rio_file> byId(dir_->OpenIO(&id, false));
    ASSERT_TRUE(byId) << Common::ErrorToUtf8(dir_->GetError());
    byId.reset();
    // The successful open above was counted too, so the count starts again before the refusals.
    dir_->opens = 0;

    struct Case {
        const char* name;
        std::function<file_object*()> open;
    };
    // The casts choose the overload, since a bare nullptr would fit the name, identifier and
    // iterator forms alike.
    const Case refused[] = {
        {"OpenIByNullIdentifier", [&] { return dir_->OpenI(static_cast<const file_identifier*>(nullptr), false); }},
        {"OpenOByNullIterator", [&] { return dir_->OpenO(static_cast<i_dir::iterator*>(nullptr), false); }},
        {"OpenIOByNullIdentifier", [&] { return dir_->OpenIO(static_cast<const file_identifier*>(nullptr), true); }},
        {"OpenDirByNullIterator", [&] { return dir_->OpenDir(static_cast<i_dir::iterator*>(nullptr)); }},
        {"OpenDirByNullIdentifier", [&] { return dir_->OpenDir(static_cast<const file_identifier*>(nullptr)); }},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so an error left by the row before cannot satisfy the check.
        dir_->SetError(Common::NoError());
        EXPECT_EQ(c.open(), nullptr);
        EXPECT_EQ(dir_->GetError().GetCode(), kFileErrorOpen);
        EXPECT_EQ(dir_->opens, 0) << "nothing reaches the raw open";
    }

    // An iterator that carries an error is refused as well.
    windows_dir::root_iterator failed;
    // The directory answers with its own kFileErrorOpen below and does not pass on the iterator's
    // end-of-file code.
    failed.SetError(make_file_error(COMMON_LOCATION, kFileErrorEndOfFile));
    EXPECT_EQ(dir_->OpenI(&failed, false), nullptr);
    EXPECT_EQ(dir_->GetError().GetCode(), kFileErrorOpen);
}

TEST_F(Win32DirTest, DirectoriesOpenByNameAndFindTheirParents)
{
    ASSERT_TRUE(::CreateDirectoryW((folder_ + L"sub").c_str(), nullptr));
    file_ptr<rio_dir> sub(dir_->OpenDir(L"sub"));
    ASSERT_TRUE(sub);
    EXPECT_EQ(Narrow(sub->GetPath()), Narrow(folder_ + L"sub\\"));
    // The result is 0 for the same place, 1 when the argument lies below this directory, and 2
    // otherwise. The parent seen from its child gives 2, and so does null.
    EXPECT_EQ(dir_->CompareLocation(sub.get()), 1);
    EXPECT_EQ(sub->CompareLocation(dir_.get()), 2);
    EXPECT_EQ(dir_->CompareLocation(dir_.get()), 0);
    EXPECT_EQ(dir_->CompareLocation(nullptr), 2);

    // Case does not matter when locations are compared.
    std::wstring upper = folder_;
    for (auto& ch : upper)
        ch = static_cast<wchar_t>(std::towupper(ch));
    plain_dir sameUpper(upper, nullptr);
    EXPECT_EQ(dir_->CompareLocation(&sameUpper), 0);

    const std::wstring path = folder_ + L"sub\\leaf.txt";
    const wchar_t* walk = path.c_str();
    // Opens the folder holding the last component and moves the pointer on to that component. The
    // pointer still points into path, so path has to outlive it. The file leaf.txt is never
    // created; only the text of the path matters.
    file_ptr<rio_dir> parent(dir_->OpenParentDir(&walk));
    ASSERT_TRUE(parent);
    EXPECT_STREQ(walk, L"leaf.txt");
    EXPECT_EQ(Narrow(parent->GetPath()), Narrow(folder_ + L"sub\\"));

    file_ptr<rio_dir> self(dir_->OpenSelf());
    ASSERT_TRUE(self);
    EXPECT_EQ(Narrow(self->GetPath()), Narrow(folder_));

    // The reserved character makes the join fail, so the error comes from OpenWin32Dir and Windows
    // is not asked.
    EXPECT_EQ(dir_->OpenDir(L"bad|name"), nullptr);
    EXPECT_EQ(dir_->GetError().GetCode(), kFileErrorOpen);
}

TEST_F(Win32DirTest, SpecialDirectories)
{
    file_ptr<i_dir> computer(dir_->OpenSpecialDir(kSpecialDirComputer));
    ASSERT_TRUE(computer);
    EXPECT_STREQ(computer->GetPath(), L"");
    EXPECT_EQ(dir_->CompareLocation(computer.get()), 2);
    EXPECT_EQ(computer->CompareLocation(dir_.get()), 1) << "every path lies below the root of all drives";

    // An id the directory does not know gives null and an error, not some default folder.
    EXPECT_EQ(dir_->OpenSpecialDir(12345), nullptr);
    EXPECT_EQ(dir_->GetError().GetCode(), kFileErrorNotSupported);
}

TEST_F(Win32DirTest, UncachedOpenNeedsTheSectorSizeAndAValidName)
{
    // Refused because no sector size is known yet. The GetSectorSize call that follows is
    // therefore part of the sequence and not just a check.
    EXPECT_EQ(dir_->OpenNoCache(L"nc.bin", 0, false), nullptr);
    EXPECT_EQ(dir_->GetError().GetCode(), kFileErrorNotSupported);

    ASSERT_EQ(dir_->GetSectorSize(), 512u);
    // A valid sector size is not enough: the name must be a single entry, without a separator.
    EXPECT_EQ(dir_->OpenNoCache(L"sub\\nc.bin", 0, false), nullptr);
    EXPECT_EQ(dir_->GetError().GetCode(), kFileErrorNotSupported);

    struct Case {
        const char* name;
        int32_t mode;
        bool exists;
        bool opens;
    };
    // Mode 1 requires the file to exist, and mode 2 creates it when it is missing. A value outside
    // the known ones, such as 7, also creates the file and is not refused.
    const Case cases[] = {
        {"CreateNew", 0, false, true},
        {"OpenExistingMissing", 1, false, false},
        {"OpenExisting", 1, true, true},
        {"OpenAlwaysMissing", 2, false, true},
        {"UnknownModeCreates", 7, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::DeleteFileW((folder_ + L"nc.bin").c_str());
        // The file from the previous row was deleted just before, so exists alone decides what the
        // open finds.
        if (c.exists)
            MakeFile(L"nc.bin", std::string(512, 'e'));
        file_ptr<rio_file> file(dir_->OpenNoCache(L"nc.bin", c.mode, false));
        EXPECT_EQ(file != nullptr, c.opens) << Common::ErrorToUtf8(dir_->GetError());
        if (!file)
            continue;
        EXPECT_NE(dynamic_cast<win32_nocache_file*>(file.get()), nullptr);
        // Unbuffered: whole sectors, and the tail through a sector rewrite.
        const std::string data(700, 'u');
        // Unbuffered writes must cover whole sectors. Of the 700 bytes, 512 fill the first sector
        // and 188 are left for the second, which has to be written as a full sector too.
        file->Write(data.data(), static_cast<uint32_t>(data.size()));
        EXPECT_FALSE(file->has_error()) << Common::ErrorToUtf8(file->GetError());
        // The size must be the 700 bytes written, not the 1024 that two whole sectors take up.
        EXPECT_EQ(file->Size(), 700u);
    }
}

TEST_F(Win32DirTest, IoctlCommands)
{
    win32_dir_gsyp_request path;
    path.command = kWin32DirIoctlGetPath;
    // Planted so that the next check proves the command clears an older error.
    dir_->SetError(make_file_error(COMMON_LOCATION, kFileErrorRead));
    dir_->IOCTL(&path);
    EXPECT_FALSE(dir_->has_error());
    EXPECT_EQ(Narrow(path.path), Narrow(folder_));

    win32_dir_ncdr_request nocache;
    nocache.command = kWin32DirIoctlNoCacheDir;
    dir_->IOCTL(&nocache);
    // The cast matters because nocache_dir is one of several bases, and its address inside the
    // object can differ from that of the object itself.
    EXPECT_EQ(nocache.dir, static_cast<nocache_dir*>(dir_.get()));

    MakeFile(L"backup.txt", "saved");
    win32_dir_ofbs_request backup;
    backup.command = kWin32DirIoctlOpenForBackup;
    backup.name = L"backup.txt";
    dir_->IOCTL(&backup);
    ASSERT_NE(backup.file, nullptr) << Common::ErrorToUtf8(dir_->GetError());
    file_ptr<win32_file> opened(backup.file);
    char buffer[5];
    opened->Read(buffer, 5);
    EXPECT_EQ(std::string(buffer, 5), "saved");
    // A backup open lets others go on reading but keeps writers out while the copy is being made.
    EXPECT_TRUE(OthersMayOpen(L"backup.txt", GENERIC_READ));
    EXPECT_FALSE(OthersMayOpen(L"backup.txt", GENERIC_WRITE));

    // The request is reused, so its file field still holds the earlier pointer. A failed command
    // must set it to null, or the caller would take the old file, already owned by opened, for a
    // new one.
    backup.name = L"absent.txt";
    dir_->IOCTL(&backup);
    EXPECT_EQ(backup.file, nullptr);
    EXPECT_EQ(dir_->GetError().GetCode(), kFileErrorNotFound);

    // An unknown command is refused even over a pending error.
    file_ioctl_request unknown{make_ioctl_command("ZZZZ")};
    dir_->SetError(make_file_error(COMMON_LOCATION, kFileErrorRead));
    dir_->IOCTL(&unknown);
    EXPECT_EQ(dir_->GetError().GetCode(), kFileErrorNotSupported);
}

TEST_F(Win32DirTest, ReparseDataOfAJunctionAndOfAPlainFile)
{
    MakeFile(L"plain.txt", "x");
    uint8_t buffer[1024] = {};
    win32_dir_repp_request request;
    request.command = kWin32DirIoctlReparsePoint;
    request.name = L"plain.txt";
    request.buffer = buffer;
    request.buffer_size = sizeof buffer;
    dir_->IOCTL(&request);
    // A file without a reparse point counts as a failed read. The error names the control code as
    // the function, and the returned size is 0.
    EXPECT_EQ(dir_->GetError().GetCode(), kFileErrorRead);
    EXPECT_STREQ(dir_->GetError().GetNarrowField("function"), "FSCTL_GET_REPARSE_POINT");
    EXPECT_EQ(request.returned, 0u);

    // A junction to another folder: its mount-point data comes back.
    SKIP_UNDER_WINE("FSCTL_SET_REPARSE_POINT is not supported, so there are no junctions");
    ASSERT_TRUE(::CreateDirectoryW((folder_ + L"target").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((folder_ + L"link").c_str(), nullptr));
    // FILE_FLAG_BACKUP_SEMANTICS is required to get a handle to a directory, and
    // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself instead of following it to the target.
    HANDLE link = ::CreateFileW((folder_ + L"link").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(link, INVALID_HANDLE_VALUE) << ::GetLastError();
    const std::wstring substitute = L"\\??\\" + folder_ + L"target";
    const std::wstring print = folder_ + L"target";
    // The 20 fixed bytes are an 8-byte header, four 16-bit fields and two 2-byte terminators. With
    // a print name of 20 characters the substitute has 24, so the buffer takes 20 + 2 * 44 = 108
    // bytes.
    std::vector<uint8_t> data(20 + 2 * (substitute.size() + print.size()), 0);
    // Stores the low 16 bits of the value, low byte first.
    auto put16 = [&](size_t at, size_t value) {
        data[at] = static_cast<uint8_t>(value);
        data[at + 1] = static_cast<uint8_t>(value >> 8);
    };
    const uint32_t tag = 0xA0000003;
    std::memcpy(data.data(), &tag, 4);
    // The length leaves out the 8-byte header, so 108 bytes in all give 100 here.
    put16(4, data.size() - 8);
    // Lengths and offsets are in bytes and leave out the terminators. The substitute's offset, at
    // byte 8, stays 0 because that name comes first.
    put16(10, 2 * substitute.size());
    // The print name starts after the substitute and its terminator: for 24 characters that is 48
    // + 2 = 50, counted from byte 16, where the names begin.
    put16(12, 2 * substitute.size() + 2);
    put16(14, 2 * print.size());
    size_t at = 16;
    // The expression moves at forward by 2 and writes to the place it had before, so the
    // characters land at 16, 18, 20 and so on.
    for (wchar_t ch : substitute)
        put16((at += 2) - 2, static_cast<size_t>(ch));
    // Steps over the terminator, which is already there because the buffer was filled with zeros.
    at += 2;
    for (wchar_t ch : print)
        put16((at += 2) - 2, static_cast<size_t>(ch));
    DWORD returned = 0;
    ASSERT_TRUE(::DeviceIoControl(link, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                  nullptr, 0, &returned, nullptr))
        << ::GetLastError();
    ::CloseHandle(link);

    // The link's handle shared nothing, so it had to be closed before the command could open the
    // same folder. The request keeps the buffer and size set earlier.
    request.name = L"link";
    dir_->IOCTL(&request);
    ASSERT_FALSE(dir_->has_error()) << Common::ErrorToUtf8(dir_->GetError());
    // The size is compared first, so that memcmp covers exactly the bytes the command reported.
    ASSERT_EQ(request.returned, data.size());
    EXPECT_EQ(std::memcmp(buffer, data.data(), data.size()), 0);
}

// ---- change notification ----

class CountingSink final : public dir_notify {
public:
    // Arrives on another thread while the test waits, so the path and the count change together
    // under the lock. The path is copied, with null stored as empty, so that the test need not
    // touch the directory object later.
    void OnChange(i_dir* changed) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        path_ = changed->GetPath() != nullptr ? changed->GetPath() : L"";
        ++count_;
        signal_.notify_all();
    }
    // Waits until the total since the sink was made reaches count, so it returns at once if that
    // has already happened. After ten seconds it gives up and returns false, so a lost
    // notification fails the test instead of hanging it.
    bool WaitFor(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return signal_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
    }
    // Returns a copy taken under the lock, since a further change could overwrite path_ at any
    // moment.
    std::wstring Path()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return path_;
    }

private:
    // Guards count_ and path_, which the notifying thread writes and the test thread reads.
    std::mutex mutex_;
    std::condition_variable signal_;
    int count_ = 0;
    std::wstring path_;
};

TEST_F(Win32DirTest, NotificationReportsAChangeAndEndsWithTheDirectory)
{
    auto* sink = new CountingSink;
    dir_->EnableNotification(sink);
    ASSERT_FALSE(dir_->has_error()) << Common::ErrorToUtf8(dir_->GetError());
    const int32_t id = dir_->GetNotificationId();
    // A non-zero id means that a watch is active; 0 means none.
    EXPECT_NE(id, 0);

    MakeFile(L"changed.txt", "x");
    ASSERT_TRUE(sink->WaitFor(1));
    EXPECT_EQ(Narrow(sink->Path()), Narrow(folder_));

    // Rearms before the second file is made, so that this change falls within the renewed watch.
    // The sink keeps its count, hence the wait for 2.
    dir_->RearmNotification();
    MakeFile(L"changed-again.txt", "y");
    EXPECT_TRUE(sink->WaitFor(2));

    // A null sink switches the watch off, which is not an error. The test gives up its own
    // reference to the sink only after that.
    dir_->EnableNotification(nullptr);
    EXPECT_EQ(dir_->GetNotificationId(), 0);
    EXPECT_FALSE(dir_->has_error());
    sink->Release();

    // The root of all drives has nothing to watch.
    plain_dir root(L"", nullptr);
    auto* other = new CountingSink;
    root.EnableNotification(other);
    // Enabling fails and no id is handed out, yet the test still has to release the sink it
    // created.
    EXPECT_EQ(root.GetError().GetCode(), kFileErrorOpen);
    EXPECT_EQ(root.GetNotificationId(), 0);
    other->Release();
}

// ---- drive letters ----

TEST_F(Win32DirTest, DriveLettersInOrderThenTheEnd)
{
    file_ptr<i_dir::iterator> drives(dir_->GetDrivesIterator());
    ASSERT_TRUE(drives);
    EXPECT_EQ(drives->GetLocation(), 2);
    std::wstring seen;
    const DWORD mask = ::GetLogicalDrives();
    // The iterator starts before the first drive, so Next comes first. Running out of drives is
    // reported as an error, which is why the loop stops on one and the code is checked afterwards.
    for (drives->Next(); !drives->has_error(); drives->Next()) {
        const std::wstring name = drives->GetName();
        ASSERT_EQ(name.size(), 2u);
        EXPECT_EQ(name[1], L':');
        // In the mask from GetLogicalDrives, bit 0 stands for A. For "C:" the shift is 2, so the
        // bit tested is 4.
        EXPECT_NE(mask & (1u << (name[0] - L'A')), 0u);
        seen += name[0];
    }
    EXPECT_EQ(drives->GetError().GetCode(), kFileErrorEndOfFile);
    // Past the end there is no current drive, so the name is null and must not be put into a
    // std::wstring.
    EXPECT_EQ(drives->GetName(), nullptr);
    EXPECT_EQ(drives->GetType(), kTypeDriveUnknown);
    EXPECT_NE(seen.find(L'C'), std::wstring::npos);
    std::wstring sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(seen, sorted);
}

TEST_F(Win32DirTest, DriveTypesIdentifiersAndFind)
{
    // On Windows the skip ends the test at run time, and the #ifndef keeps the winsim names out of
    // that build, since their headers are included only elsewhere.
    SKIP_ON_REAL_WINDOWS("drives of each kind are made by the simulated machine");
#ifndef _WIN32
    winsim::DriveSetup cd;
    cd.kind = winsim::DriveKind::CdRom;
    ASSERT_TRUE(winsim::SetDrive(L'D', cd));
    winsim::DriveSetup usb;
    usb.kind = winsim::DriveKind::Removable;
    ASSERT_TRUE(winsim::SetDrive(L'G', usb));

    win32_dir::letter_iterator drives;
    struct Expected {
        const wchar_t* name;
        uint32_t type;
    };
    // The simulated machine already has a fixed drive C, so the two drives added above follow it
    // in letter order, and the unused letters between them are passed over.
    const Expected expected[] = {{L"C:", kTypeDriveFixed}, {L"D:", kTypeDriveCdrom}, {L"G:", kTypeDriveRemovable}};
    for (const Expected& e : expected) {
        SCOPED_TRACE(Narrow(e.name));
        drives.Next();
        ASSERT_FALSE(drives.has_error());
        EXPECT_STREQ(drives.GetName(), e.name);
        EXPECT_EQ(drives.GetType(), e.type);
        // GetIdentifier hands over an object that the caller must delete.
        std::unique_ptr<file_identifier> identifier(drives.GetIdentifier());
        const auto* the = dynamic_cast<const the_identifier*>(identifier.get());
        ASSERT_NE(the, nullptr);
        EXPECT_STREQ(the->GetName(), e.name);
        // The id is the drive name in single bytes with its terminator: for "D:" that is 'D', ':'
        // and 0.
        ASSERT_EQ(the->GetIdLength(), 3u);
        EXPECT_EQ(the->GetIdBytes()[0], static_cast<uint8_t>(e.name[0]));
        EXPECT_EQ(the->GetIdBytes()[1], ':');
        EXPECT_EQ(the->GetIdBytes()[2], 0);
    }
    drives.Next();
    EXPECT_EQ(drives.TakeError().GetCode(), kFileErrorEndOfFile);

    // Find works after the end was reached and ignores case: "d" stands on the drive named "D:".
    drives.Find(L'd');
    EXPECT_FALSE(drives.has_error());
    EXPECT_STREQ(drives.GetName(), L"D:");
    EXPECT_EQ(drives.GetType(), kTypeDriveCdrom);
    EXPECT_NE(drives.InodeId(), 0u);
    drives.Find(L'Q');
    EXPECT_EQ(drives.GetError().GetCode(), kFileErrorEndOfFile);
    drives.Find(L'C');
    EXPECT_FALSE(drives.has_error()) << "Find stands on a drive whatever was pending";
    // Next goes on from the drive that Find chose, so D follows C.
    drives.Next();
    EXPECT_STREQ(drives.GetName(), L"D:");
#endif
}

// ---- substituted user ----

TEST_F(Win32DirTest, LogonCommandGivesTheDirectoryAndItsChildrenTheUsersToken)
{
    SKIP_ON_REAL_WINDOWS("made-up users with passwords of the simulated machine");
#ifndef _WIN32
    // Adds alice to the default accounts and writes them back before her password is set. The
    // computer name matters because the logon below uses it as the domain.
    winsim::MachineAccounts accounts = winsim::DefaultAccounts();
    accounts.computerName = L"PC-1";
    accounts.users.push_back({L"alice", 1001});
    winsim::WriteMachineAccounts(accounts);
    winsim::SetLogonPassword(L"alice", L"pw-alice");
    ASSERT_TRUE(::CreateDirectoryW((folder_ + L"sub").c_str(), nullptr));

    win32_dir_spwd_request logon;
    logon.command = kWin32DirIoctlLogon;
    logon.user = L"PC-1\\alice";
    logon.password = L"pw-alice";
    dir_->SetError(make_file_error(COMMON_LOCATION, kFileErrorRead));
    dir_->IOCTL(&logon);
    ASSERT_FALSE(dir_->has_error()) << Common::ErrorToUtf8(dir_->GetError());
    const subst_token_ptr token = dir_->GetToken();
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(Narrow(winsim::TokenUserName(token->Get())), "alice");
    file_ptr<rio_dir> child(dir_->OpenDir(L"sub"));
    ASSERT_NE(child, nullptr);
    // The child holds the very same token object, not a second one for the same user. The
    // reference cast throws if the child is not a win32_dir.
    EXPECT_EQ(dynamic_cast<win32_dir&>(*child).GetToken(), token);

    // Failures keep the token the directory had.
    struct Case {
        const char* name;
        const wchar_t* user;
        const wchar_t* password;
        DWORD cause;
    };
    // The rows with a wrong password, a foreign domain and an unknown user end in the same Windows
    // code. A null user is turned down as a bad parameter instead.
    const Case cases[] = {
        {"WrongPassword", L"alice", L"pw-bob", ERROR_LOGON_FAILURE},
        {"OtherDomain", L"CORP\\alice", L"pw-alice", ERROR_LOGON_FAILURE},
        {"UnknownUser", L"bob", L"pw-alice", ERROR_LOGON_FAILURE},
        {"NoUser", nullptr, L"pw-alice", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logon.user = c.user;
        logon.password = c.password;
        dir_->IOCTL(&logon);
        const Common::Error& error = dir_->GetError();
        // The directory's own code is the same for each row; only the cause tells why the logon
        // failed.
        EXPECT_EQ(error.GetCode(), kFileErrorInvalidHandle);
        EXPECT_EQ(error.GetCause().GetNumberField("code") & 0xFFFF, static_cast<uint64_t>(c.cause));
        EXPECT_EQ(dir_->GetToken(), token);
    }

    // Without a domain the whole text is the user.
    logon.user = L"alice";
    logon.password = L"pw-alice";
    dir_->IOCTL(&logon);
    EXPECT_FALSE(dir_->has_error());
    // A second logon for the same user still brings a new token object. The old one is kept alive
    // by the local variable, so the two addresses cannot match by chance.
    EXPECT_NE(dir_->GetToken(), token);
#endif
}

TEST_F(Win32DirTest, ImpersonationScopeRunsAsTheTokensUserAndRestores)
{
    SKIP_ON_REAL_WINDOWS("tokens of made-up users of the simulated machine");
#ifndef _WIN32
    auto token = std::make_shared<SubstToken>(winsim::CreateTestToken(L"alice"));
    ASSERT_NE(token->Get(), nullptr);
    {
        // The constructor switches the thread to the token's user and the destructor switches it
        // back, so the inner braces mark exactly how long alice is in effect.
        TokenSubstitutionExecutor scope(*dir_, token.get());
        EXPECT_FALSE(dir_->has_error()) << Common::ErrorToUtf8(dir_->GetError());
        EXPECT_EQ(Narrow(winsim::ImpersonatedUser()), "alice");
    }
    EXPECT_EQ(winsim::ImpersonatedUser(), L"");

    // A thread that already impersonates gets its own user back.
    HANDLE bob = winsim::CreateTestToken(L"bob");
    // Puts the thread under bob before the scope starts. Ending the scope must bring bob back, and
    // not merely drop to the user of the process.
    ASSERT_TRUE(::ImpersonateLoggedOnUser(bob));
    {
        TokenSubstitutionExecutor scope(*dir_, token.get());
        EXPECT_EQ(Narrow(winsim::ImpersonatedUser()), "alice");
    }
    EXPECT_EQ(Narrow(winsim::ImpersonatedUser()), "bob");

    // Without a token the scope only empties the stored error.
    dir_->SetError(make_file_error(COMMON_LOCATION, kFileErrorRead));
    {
        // With a null token the thread's user is left as it is, so bob stays in effect inside the
        // scope as well.
        TokenSubstitutionExecutor scope(*dir_, nullptr);
        EXPECT_FALSE(dir_->has_error());
        EXPECT_EQ(Narrow(winsim::ImpersonatedUser()), "bob");
    }
    ::RevertToSelf();
    ::CloseHandle(bob);
#endif
}

TEST_F(Win32DirTest, FailedImpersonationIsAccessDeniedAndKeepsTheThreadsUser)
{
    SKIP_ON_REAL_WINDOWS("failing token calls are test controls of the simulated machine");
#ifndef _WIN32
    auto token = std::make_shared<SubstToken>(winsim::CreateTestToken(L"alice"));
    HANDLE bob = winsim::CreateTestToken(L"bob");
    ASSERT_TRUE(::ImpersonateLoggedOnUser(bob));

    struct Case {
        const char* name;
        winsim::TokenCall call;
        const char* function;
    };
    // The error is read while the scope is still open, so these three calls, RevertToSelf among
    // them, are made by the time the constructor is done.
    const Case cases[] = {
        {"OpenThreadToken", winsim::TokenCall::OpenThreadToken, "OpenThreadToken"},
        {"ImpersonateLoggedOnUser", winsim::TokenCall::ImpersonateLoggedOnUser, "ImpersonateLoggedOnUser"},
        {"RevertToSelf", winsim::TokenCall::RevertToSelf, "RevertToSelf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::FailNextTokenCall(c.call, ERROR_INVALID_HANDLE);
        {
            TokenSubstitutionExecutor scope(*dir_, token.get());
            const Common::Error& error = dir_->GetError();
            EXPECT_EQ(error.GetCode(), kFileErrorAccessDenied);
            EXPECT_STREQ(error.GetNarrowField("function"), c.function);
            EXPECT_EQ(error.GetCause().GetNumberField("code") & 0xFFFF, static_cast<uint64_t>(ERROR_INVALID_HANDLE));
        }
        // Whichever call failed, the thread must be bob's again after the scope and not be left as
        // alice or as the process user.
        EXPECT_EQ(Narrow(winsim::ImpersonatedUser()), "bob");
        // Removes a fault that may not have been used up, so that it cannot hit the next row or
        // the RevertToSelf at the end.
        winsim::ClearInjectedFaults();
    }
    ::RevertToSelf();
    ::CloseHandle(bob);
#endif
}

}  // namespace
