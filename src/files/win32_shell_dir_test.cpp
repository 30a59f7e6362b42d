/*
 * Tests the shell-backed directory class through the directory and iterator interface it shares
 * with the native one, on real Windows or on a simulated machine. The fixture opens a fresh shell
 * root for each of its tests, and the tests reach other folders, iterators and identifiers from
 * there. A refused call gives a null result and leaves its error on the object it was called on,
 * so checks read the error from that object. Injected faults hit the next shell call of the given
 * name, so a test arms them right before the call under test. The set-up tests at the end run in
 * child processes, because the first set-up of the shell can be seen only once per process.
 */
#include "files/win32_shell_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "files/win32_dir.h"
#include "files/winnt_dir.h"
#include "testsupport/environment.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#ifndef _WIN32
#include "winsim/drives_control.h"
#include "winsim/shell_control.h"
#include "winsim/thread_control.h"
#endif

namespace {

namespace fs = std::filesystem;

// Each wide character is cut down to one char, so the result is faithful for ASCII text, which
// these tests use. Null becomes "(null)", so a missing path shows up as a readable mismatch
// instead of a crash.
std::string NarrowOrNull(const wchar_t* text)
{
    return text == nullptr ? std::string("(null)") : std::string(text, text + std::wcslen(text));
}

// Gives the system code below a file error, for example an HRESULT. Its callers are compiled for
// the simulated machine only, hence the attribute that silences the warning on Windows.
[[maybe_unused]] uint32_t CauseOf(const Common::Error& error)
{
    return static_cast<uint32_t>(error.GetCause().GetNumberField("code"));
}

// The shell's own path of a special folder, with a final backslash, made
// when missing; on the simulated machine `simulated` as well.
std::string ShellFolder(int csidl, [[maybe_unused]] const char* simulated)
{
    wchar_t path[MAX_PATH] = {};
    // The create flag makes the folder as a side effect. A test that checks whether the code under
    // test creates a folder must therefore do so before it calls this helper.
    if (FAILED(::SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, 0, path)))
        return "(no folder)";
    const std::string folder = NarrowOrNull(path) + "\\";
#ifndef _WIN32
    // An EXPECT is needed here, since an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(folder, simulated);
#endif
    return folder;
}

// The inherited machine_ supplies the test drive, and root_ is the shell directory from which the
// tests start.
class ShellDirTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
#ifndef _WIN32
        // Faults are cleared before the root is opened, so that one left armed earlier cannot hit
        // the opening itself.
        winsim::ResetShellControls();
#endif
        root_.reset(open_shell_root());
        // A fatal failure in SetUp keeps the test body from running, so the tests use root_
        // without checking it.
        ASSERT_TRUE(root_);
    }
    void TearDown() override
    {
#ifndef _WIN32
        // A test may stop before its armed fault is used up, and this keeps the fault from
        // reaching the next test.
        winsim::ResetShellControls();
#endif
    }

    // The Windows path of a file of the test's drive.
    std::string Drive(const std::string& relative) const { return machine_.DrivePath(relative); }
    std::wstring DriveW(const std::string& relative) const { return machine_.DrivePathW(relative); }

    // The same file as Drive names, but as a path for std::filesystem: Host("Data/x") is
    // "drive_c/Data/x" under the machine's folder. Files are made and checked through this path,
    // independently of the shell.
    std::string Host(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }
    void MakeFile(const std::string& relative, const std::string& content = "x")
    {
        // Missing parent folders are made first, because opening a stream does not create them.
        fs::create_directories(fs::path(Host(relative)).parent_path());
        // The temporary stream closes at the end of the statement, so the content is written out
        // before the shell looks at the file.
        std::ofstream(Host(relative), std::ios::binary) << content;
    }
    // The names of every entry an iterator walks, with their types.
    static std::map<std::string, uint32_t> Walk(i_dir::iterator* it)
    {
        // The map drops the shell's order, which the tests do not rely on. It would also fold two
        // entries of the same name into one.
        std::map<std::string, uint32_t> seen;
        while (!it->has_error()) {
            seen[NarrowOrNull(it->GetName())] = it->GetType();
            it->Next();
        }
        // The loop stops at whatever error comes first, and only the end-of-file code tells a
        // complete walk from one that broke off. The iterator is spent afterwards.
        EXPECT_EQ(it->GetError().GetCode(), kFileErrorEndOfFile);
        return seen;
    }

    // Declared in the derived class, so it is released before the inherited machine_ goes away.
    file_ptr<win32_shell_dir> root_;
};

// ---- special folders ----

struct SpecialCase {
    const char* name;
    int32_t id;
    // The constant with which SHGetFolderPathW is asked for the expected path, so the check also
    // holds on a real machine whose folders lie elsewhere.
    int csidl;
    const char* path;  // on the simulated machine
};

// The first two rows carry different ids for one CSIDL: both must open the same folder.
const SpecialCase kSpecialCases[] = {
    {"CommonAppData", kSpecialDirCommonAppData, CSIDL_COMMON_APPDATA, "C:\\ProgramData\\"},
    {"CommonAppDataSecondId", kSpecialDirCommonAppData2, CSIDL_COMMON_APPDATA, "C:\\ProgramData\\"},
    {"RoamingAppData", kSpecialDirUserAppData, CSIDL_APPDATA, "C:\\Users\\Administrator\\AppData\\Roaming\\"},
    {"LocalAppData", kSpecialDirLocalAppData, CSIDL_LOCAL_APPDATA, "C:\\Users\\Administrator\\AppData\\Local\\"},
    {"DesktopDirectory", kSpecialDirDesktop, CSIDL_DESKTOPDIRECTORY, "C:\\Users\\Administrator\\Desktop\\"},
};

TEST_F(ShellDirTest, SpecialFoldersAreCreatedOnDemandUnderTheMachine)
{
    for (const auto& c : kSpecialCases) {
        SCOPED_TRACE(c.name);
        file_ptr<i_dir> special(root_->OpenSpecialDir(c.id));
        ASSERT_TRUE(special) << NarrowOrNull(Common::Error::FormatText(root_->GetError()).c_str());
        // Success must also leave no error stored, since callers may test has_error instead of the
        // result.
        EXPECT_FALSE(root_->has_error());
        // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be
        // ruled out before that bit is tested.
        const DWORD attributes = ::GetFileAttributesW(special->GetPath());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
#ifndef _WIN32
        // Dropping the three characters of "C:\" and turning the slashes gives the path below
        // drive_c: "C:\ProgramData\" becomes "ProgramData/".
        std::string host = std::string(c.path).substr(3);
        std::replace(host.begin(), host.end(), '\\', '/');
        EXPECT_TRUE(fs::is_directory(Host(host))) << host;
#endif
        // This comparison comes last because ShellFolder itself creates the folder. Done earlier,
        // it would hide that OpenSpecialDir had not.
        EXPECT_EQ(NarrowOrNull(special->GetPath()), ShellFolder(c.csidl, c.path));
    }
}

TEST_F(ShellDirTest, VirtualSpecialFoldersAndUnsupportedIds)
{
    file_ptr<i_dir> computer(root_->OpenSpecialDir(kSpecialDirComputer));
    ASSERT_TRUE(computer);
    // A virtual folder has no place in the file system, and its path is the empty string, not
    // null.
    EXPECT_STREQ(computer->GetPath(), L"");
    file_ptr<i_dir> network(root_->OpenSpecialDir(kSpecialDirNetwork));
    ASSERT_TRUE(network);
    EXPECT_STREQ(network->GetPath(), L"");
    file_ptr<i_dir> documents(root_->OpenSpecialDir(kSpecialDirDocuments));
    ASSERT_TRUE(documents);
    EXPECT_EQ(NarrowOrNull(documents->GetPath()), ShellFolder(CSIDL_PERSONAL, "C:\\Users\\Administrator\\Documents\\"));

    // These ids are refused with an error of their own kind, so a caller can tell an unsupported
    // id from a folder that could not be opened.
    for (int32_t id : {140, 141, 142, 146, 149, 155, 137, 157}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(root_->OpenSpecialDir(id), nullptr);
        EXPECT_EQ(root_->GetError().GetCode(), kFileErrorNotSupported);
    }
}

TEST_F(ShellDirTest, NetworkFallsBackToTheOlderName)
{
    SKIP_ON_REAL_WINDOWS("the shell's faults are switched on by the test");
#ifndef _WIN32
    // One fault is armed, so the first name fails and the second is parsed normally.
    winsim::FailNextShellCall("ParseDisplayName", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    file_ptr<i_dir> network(root_->OpenSpecialDir(kSpecialDirNetwork));
    ASSERT_TRUE(network) << "the second name is tried when the first is not known";
    EXPECT_FALSE(root_->has_error());
    // The fault is used up by now, so this call succeeds with the first name. Comparing the two
    // shows that both names lead to one location.
    file_ptr<i_dir> direct(root_->OpenSpecialDir(kSpecialDirNetwork));
    ASSERT_TRUE(direct);
    EXPECT_EQ(network->CompareLocation(direct.get()), 0);

    // The first attempt raises inside the shell, the second fails: the
    // second attempt's error stands.
    winsim::RaiseInNextShellCall("ParseDisplayName");
    winsim::FailNextShellCall("ParseDisplayName", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(root_->OpenSpecialDir(kSpecialDirNetwork), nullptr);
    // A raise in ParseDisplayName alone would be reported as kFileErrorOpen, so the not-found code
    // must come from the second attempt.
    EXPECT_EQ(root_->GetError().GetCode(), kFileErrorNotFound);
#endif
}

TEST_F(ShellDirTest, ImpersonatedUserSeesItsOwnFolders)
{
    SKIP_ON_REAL_WINDOWS("a made-up user with a profile of its own");
#ifndef _WIN32
    HANDLE token = winsim::CreateTestToken(L"alice");
    // Impersonation applies to the calling thread, so both folders are opened before it is
    // reverted.
    ASSERT_TRUE(::ImpersonateLoggedOnUser(token));
    file_ptr<i_dir> roaming(root_->OpenSpecialDir(kSpecialDirUserAppData));
    file_ptr<i_dir> common(root_->OpenSpecialDir(kSpecialDirCommonAppData));
    ::RevertToSelf();
    ::CloseHandle(token);
    // The results are checked only after RevertToSelf, because a failing ASSERT leaves the test at
    // once and would leave the thread running as alice.
    ASSERT_TRUE(roaming);
    ASSERT_TRUE(common);
    EXPECT_EQ(NarrowOrNull(roaming->GetPath()), "C:\\Users\\alice\\AppData\\Roaming\\");
    // The machine-wide folder does not depend on the user, unlike the roaming one.
    EXPECT_EQ(NarrowOrNull(common->GetPath()), "C:\\ProgramData\\");
    // The same root_ object now answers for the process's own user again, so the path found for
    // alice must not have been kept.
    file_ptr<i_dir> own(root_->OpenSpecialDir(kSpecialDirUserAppData));
    ASSERT_TRUE(own);
    EXPECT_EQ(NarrowOrNull(own->GetPath()), "C:\\Users\\Administrator\\AppData\\Roaming\\");
#endif
}

TEST_F(ShellDirTest, EnvironmentDoesNotMoveTheMachineWideFolder)
{
    // The folder named by the variable really exists, so code that followed the variable would
    // find a usable place there and the test would notice.
    MakeFile("Elsewhere/Evil/marker");
    // Taken before the variable changes, so the expected value cannot be affected by it.
    const std::string expected = ShellFolder(CSIDL_COMMON_APPDATA, "C:\\ProgramData\\");
    testsupport::ScopedEnvironment profile("USERPROFILE", Drive("Elsewhere/Evil").c_str());

    file_ptr<i_dir> common(root_->OpenSpecialDir(kSpecialDirCommonAppData));
    ASSERT_TRUE(common);
    EXPECT_EQ(NarrowOrNull(common->GetPath()), expected);
}

TEST_F(ShellDirTest, EnvironmentDoesNotMoveTheFallbackFolder)
{
    SKIP_ON_REAL_WINDOWS("the shell's faults are switched on by the test");
#ifndef _WIN32
    MakeFile("Elsewhere/Evil/marker");
    // The parent is made in advance, while "Application Data" below it is left for the call to
    // create, which the directory check further down confirms.
    fs::create_directories(Host("Users/All Users"));
    testsupport::ScopedEnvironment profile("USERPROFILE", "C:\\Elsewhere\\Evil");

    // When the shell cannot name the folder, the fallback still comes from
    // the system's profiles folder, not from the variable.
    winsim::FailNextShellCall("SHGetFolderPathW", E_FAIL);
    file_ptr<i_dir> fallback(root_->OpenSpecialDir(kSpecialDirCommonAppData));
    ASSERT_TRUE(fallback) << NarrowOrNull(Common::Error::FormatText(root_->GetError()).c_str());
    EXPECT_EQ(NarrowOrNull(fallback->GetPath()), "C:\\Users\\All Users\\Application Data\\");
    EXPECT_TRUE(fs::is_directory(Host("Users/All Users/Application Data")));
    // Had the variable been used, the profiles folder would be the parent of C:\Elsewhere\Evil,
    // and "All Users" would have appeared in C:\Elsewhere.
    EXPECT_FALSE(fs::exists(Host("Elsewhere/All Users")));
#endif
}

TEST_F(ShellDirTest, Win32DirectoryOpensApplicationDataThroughTheShell)
{
    // Here the native directory class is asked. It finds the folder through the shell but must
    // hand back an object of its own kind.
    file_ptr<winnt_dir> current(open_current_dir());
    ASSERT_TRUE(current);
    file_ptr<i_dir> common(current->OpenSpecialDir(kSpecialDirCommonAppData));
    ASSERT_TRUE(common) << NarrowOrNull(Common::Error::FormatText(current->GetError()).c_str());
    EXPECT_NE(dynamic_cast<winnt_dir*>(common.get()), nullptr) << "a native directory, not a shell one";
    EXPECT_EQ(NarrowOrNull(common->GetPath()), ShellFolder(CSIDL_COMMON_APPDATA, "C:\\ProgramData\\"));
    file_ptr<i_dir> local(current->OpenSpecialDir(kSpecialDirLocalAppData));
    ASSERT_TRUE(local);
    EXPECT_EQ(NarrowOrNull(local->GetPath()),
              ShellFolder(CSIDL_LOCAL_APPDATA, "C:\\Users\\Administrator\\AppData\\Local\\"));
}

TEST_F(ShellDirTest, Win32DirectoryPassesOnTheShellsError)
{
    SKIP_ON_REAL_WINDOWS("the shell's faults are switched on by the test");
#ifndef _WIN32
    file_ptr<winnt_dir> current(open_current_dir());
    ASSERT_TRUE(current);
    // The fault strikes inside a shell directory that the caller does not see, so the error has to
    // be carried over to the native object the caller holds.
    winsim::FailNextShellCall("ParseDisplayName", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(current->OpenSpecialDir(kSpecialDirUserAppData), nullptr);
    EXPECT_EQ(current->GetError().GetCode(), kFileErrorAccessDenied) << "the shell directory's error is passed on";
#endif
}

// ---- a real folder tree ----

TEST_F(ShellDirTest, ParsesEnumeratesAndNamesAFolderTree)
{
    // The tree covers the cases told apart below: a folder with a subfolder, a plain file and an
    // empty folder.
    MakeFile("Data/a/inner/deep.txt");
    MakeFile("Data/b.txt", "hello");
    fs::create_directories(Host("Data/empty"));
#ifndef _WIN32
    // The inner block below makes every directory and iterator release its shell objects before
    // the second count. A holder declared outside it would still be counted as a leak.
    const long before = winsim::LiveShellObjects();
#endif
    {
        // The folder is asked for as "data" but was made as "Data", which is what the case check
        // on the next path relies on.
        file_ptr<i_dir> data(root_->OpenDir(DriveW("data").c_str()));
        ASSERT_TRUE(data) << NarrowOrNull(Common::Error::FormatText(root_->GetError()).c_str());
        EXPECT_EQ(NarrowOrNull(data->GetPath()), Drive("Data/")) << "the shell gives the real case";

        file_ptr<i_dir::iterator> it(data->GetIterator());
        ASSERT_TRUE(it);
        // One level only: "inner" and "deep.txt" lie deeper and must not appear.
        EXPECT_EQ(Walk(it.get()), (std::map<std::string, uint32_t>{
                                      {"a", kTypeDirectory}, {"b.txt", kTypeFile}, {"empty", kTypeDirectory}}));

        file_ptr<i_dir::iterator> a(data->GetIterator(L"a"));
        ASSERT_TRUE(a);
        EXPECT_STREQ(a->GetName(), L"a");
        EXPECT_STREQ(a->GetLongName(), L"a");
        // GetLocation answers 0 for a file, 1 for a folder without subfolders and 2 for a folder
        // that has some.
        EXPECT_EQ(a->GetLocation(), 2) << "a has a subfolder";
        file_ptr<i_dir::iterator> empty(data->GetIterator(L"empty"));
        ASSERT_TRUE(empty);
        // Windows documents "has subfolders" as advisory: a shell may claim
        // it for any folder.
        if (!testsupport::kRealWindows) {
            EXPECT_EQ(empty->GetLocation(), 1);
        }
        // Holds on every platform: even where the shell claims subfolders freely, a folder must
        // not look like a file.
        EXPECT_NE(empty->GetLocation(), 0);
        file_ptr<i_dir::iterator> file(data->GetIterator(L"b.txt"));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->GetLocation(), 0);
        // An iterator opened by name does not go on to its neighbours. Next reports not supported,
        // which differs from the end-of-file code of a finished walk.
        file->Next();
        EXPECT_EQ(file->GetError().GetCode(), kFileErrorNotSupported) << "a plain iterator has one entry";
        EXPECT_EQ(file->GetName(), nullptr) << "getters answer nothing once an error is stored";

        // A relative path of several parts is opened in one call, without opening "a" first.
        file_ptr<i_dir> inner(data->OpenDir(L"a\\inner"));
        ASSERT_TRUE(inner);
        EXPECT_EQ(NarrowOrNull(inner->GetPath()), Drive("Data/a/inner/"));
        file_ptr<i_dir> up(inner->OpenDir(L".."));
        ASSERT_TRUE(up);
        EXPECT_EQ(NarrowOrNull(up->GetPath()), Drive("Data/a/"));
        file_ptr<i_dir> same(inner->OpenDir(L"."));
        ASSERT_TRUE(same);
        EXPECT_EQ(inner->CompareLocation(same.get()), 0);

        // An empty folder: the iterator comes back with the end pending and
        // the directory stays without error.
        file_ptr<i_dir> emptyDir(data->OpenDir(L"empty"));
        ASSERT_TRUE(emptyDir);
        file_ptr<i_dir::iterator> none(emptyDir->GetIterator());
        ASSERT_TRUE(none);
        EXPECT_EQ(none->GetError().GetCode(), kFileErrorEndOfFile);
        EXPECT_FALSE(emptyDir->has_error());

        EXPECT_EQ(data->OpenDir(L"missing"), nullptr);
        EXPECT_EQ(data->GetError().GetCode(), kFileErrorNotFound);
        EXPECT_EQ(data->GetIterator(L"missing.txt"), nullptr);
        EXPECT_EQ(data->GetError().GetCode(), kFileErrorNotFound);
        // The file exists, so the code shows that the operation itself is refused, not that the
        // file was missing.
        EXPECT_EQ(data->OpenI(L"b.txt", false), nullptr);
        EXPECT_EQ(data->GetError().GetCode(), kFileErrorNotSupported);
    }
#ifndef _WIN32
    EXPECT_EQ(winsim::LiveShellObjects(), before) << "every shell object taken was released";
#endif
}

TEST_F(ShellDirTest, OpenDirByIteratorAndIdentifier)
{
    MakeFile("Data/sub/leaf.txt");
    file_ptr<i_dir> data(root_->OpenDir(DriveW("Data").c_str()));
    ASSERT_TRUE(data);
    file_ptr<i_dir::iterator> sub(data->GetIterator(L"sub"));
    ASSERT_TRUE(sub);
    file_ptr<i_dir> byIterator(data->OpenDir(sub.get()));
    ASSERT_TRUE(byIterator);
    EXPECT_EQ(NarrowOrNull(byIterator->GetPath()), Drive("Data/sub/"));
    // GetIdentifier passes ownership to the caller. The identifier is used on its own below, so it
    // must not depend on the iterator's current entry.
    std::unique_ptr<file_identifier> id(sub->GetIdentifier());
    ASSERT_TRUE(id);
    file_ptr<i_dir> byId(data->OpenDir(id.get()));
    ASSERT_TRUE(byId);
    // Opening by iterator and opening by identifier must reach the same folder.
    EXPECT_EQ(byIterator->CompareLocation(byId.get()), 0);

    file_ptr<i_dir::iterator> again(data->GetIterator(id.get()));
    ASSERT_TRUE(again);
    EXPECT_STREQ(again->GetName(), L"sub");

    // An identifier with a name but no item-ID bytes. The name matches an existing folder, yet the
    // shell directory does not fall back to it and refuses.
    const the_identifier nameOnly(L"sub", nullptr, 0);
    EXPECT_EQ(data->OpenDir(&nameOnly), nullptr);
    EXPECT_EQ(data->GetError().GetCode(), kFileErrorOpen);
    // The cast picks the overload, since a bare nullptr would fit several. A null iterator is
    // answered with an error and must not be dereferenced.
    EXPECT_EQ(data->OpenDir(static_cast<i_dir::iterator*>(nullptr)), nullptr);
    EXPECT_EQ(data->GetError().GetCode(), kFileErrorOpen);

    // An entry that went away fails validation.
    fs::remove_all(Host("Data/sub"));
    // The skip stands here and not at the top so that the checks above still run under Wine.
    SKIP_UNDER_WINE("the shell does not check that an item still exists when asked to validate it");
    // The identifier was taken while the folder existed, so this shows that it is checked against
    // the disk again and not simply accepted.
    EXPECT_EQ(data->GetIterator(id.get()), nullptr);
    EXPECT_EQ(data->GetError().GetCode(), kFileErrorNotFound);
}

// ---- the desktop and locations ----

TEST_F(ShellDirTest, DesktopIsItsOwnParentAndHoldsEverything)
{
    EXPECT_EQ(NarrowOrNull(root_->GetPath()),
              ShellFolder(CSIDL_DESKTOPDIRECTORY, "C:\\Users\\Administrator\\Desktop\\"));
    // The desktop is the root of the shell's namespace, so going up from it stays there.
    file_ptr<i_dir> parent(root_->OpenDir(L".."));
    ASSERT_TRUE(parent);
    EXPECT_EQ(root_->CompareLocation(parent.get()), 0);

    file_ptr<i_dir::iterator> self(root_->GetSelfIterator());
    ASSERT_TRUE(self);
    std::unique_ptr<file_identifier> selfId(self->GetIdentifier());
    auto* selfBytes = dynamic_cast<the_identifier*>(selfId.get());
    ASSERT_NE(selfBytes, nullptr);
    // An item-ID list ends with a two-byte zero size, so a list without items is exactly 2 bytes
    // long.
    EXPECT_EQ(selfBytes->GetIdLength(), 2u) << "the desktop's entry is the empty list";

    MakeFile("Data/x/y.txt");
    file_ptr<i_dir> x(root_->OpenDir(DriveW("Data/x").c_str()));
    ASSERT_TRUE(x);
    // CompareLocation gives 0 for the same place, 1 when the argument lies below this directory
    // and 2 otherwise. Data\x counts as below the desktop although it is not inside the desktop's
    // folder on disk, because the shell hangs the drives under the desktop.
    EXPECT_EQ(root_->CompareLocation(x.get()), 1);
    EXPECT_EQ(x->CompareLocation(root_.get()), 2);
    file_ptr<i_dir> data(root_->OpenDir(DriveW("Data").c_str()));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->CompareLocation(x.get()), 1);
    EXPECT_EQ(x->CompareLocation(data.get()), 2);
    // The native directory has no item-ID list to compare, so the answer is the same 2 as for an
    // unrelated place.
    file_ptr<winnt_dir> native(open_current_dir());
    EXPECT_EQ(x->CompareLocation(native.get()), 2) << "not a shell directory";

    file_ptr<i_dir::iterator> xSelf(x->GetSelfIterator());
    ASSERT_TRUE(xSelf);
    // The self iterator shows the folder as an entry of its parent, with the last part of the path
    // as its name.
    EXPECT_STREQ(xSelf->GetName(), L"x");
    EXPECT_EQ(xSelf->GetType(), kTypeDirectory);
}

TEST_F(ShellDirTest, DriveRootsHaveTheirTypes)
{
    SKIP_ON_REAL_WINDOWS("drives of each kind are made by the simulated machine");
#ifndef _WIN32
    winsim::DriveSetup removable;
    removable.kind = winsim::DriveKind::Removable;
    // The drives must exist before the computer folder is enumerated below. C: needs no set-up
    // here.
    ASSERT_TRUE(winsim::SetDrive(L'E', removable));
    winsim::DriveSetup cdrom;
    cdrom.kind = winsim::DriveKind::CdRom;
    ASSERT_TRUE(winsim::SetDrive(L'F', cdrom));

    file_ptr<i_dir> computer(root_->OpenSpecialDir(kSpecialDirComputer));
    ASSERT_TRUE(computer);
    file_ptr<i_dir::iterator> it(computer->GetIterator());
    ASSERT_TRUE(it);
    const auto seen = Walk(it.get());
    // at() throws for a missing key, so an absent drive fails the test instead of reading as type
    // 0, as operator[] would make it.
    EXPECT_EQ(seen.at("C:\\"), kTypeDriveFixed);
    EXPECT_EQ(seen.at("E:\\"), kTypeDriveRemovable);
    EXPECT_EQ(seen.at("F:\\"), kTypeDriveCdrom);
#endif
}

// Whatever else a machine has, its system drive is a fixed drive under the
// computer, and the desktop holds the computer, the documents and the network.
TEST_F(ShellDirTest, SystemDriveAndTheDesktopsItems)
{
    file_ptr<i_dir> computer(root_->OpenSpecialDir(kSpecialDirComputer));
    ASSERT_TRUE(computer);
    file_ptr<i_dir::iterator> it(computer->GetIterator());
    ASSERT_TRUE(it);
    const auto drives = Walk(it.get());
    // Checked with a fatal assertion first, so the lookup on the next line cannot throw.
    ASSERT_EQ(drives.count("C:\\"), 1u);
    EXPECT_EQ(drives.at("C:\\"), kTypeDriveFixed);

    // The name that the enumeration gave for the drive can be handed back to the same folder to
    // open it.
    file_ptr<i_dir> drive(computer->OpenDir(L"C:\\"));
    ASSERT_TRUE(drive);
    EXPECT_EQ(NarrowOrNull(drive->GetPath()), "C:\\");
    EXPECT_EQ(drive->GetDriveType(), kTypeDriveFixed);
    EXPECT_EQ(computer->GetDriveType(), kTypeDriveUnknown) << "a virtual folder has no drive";

    SKIP_UNDER_WINE("the desktop's documents item is a plain folder, it has no network item, and its items' "
                    "parsing names are in lower case");
    file_ptr<i_dir::iterator> desktopItems(root_->GetIterator());
    ASSERT_TRUE(desktopItems);
    const auto top = Walk(desktopItems.get());
    // Items without a file system path are named by their class identifier in the form "::{...}".
    // The lookup is an exact text match, so upper and lower case matter here.
    EXPECT_EQ(top.at("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"), kTypeAllDrives);
    EXPECT_EQ(top.at("::{450D8FBA-AD25-11D0-98A8-0800361B1103}"), kTypeDocuments);
    EXPECT_EQ(top.at("::{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}"), kTypeNetwork);
}

TEST_F(ShellDirTest, NetworkServersAndShares)
{
    SKIP_ON_REAL_WINDOWS("the network's servers and shares are made by the simulated machine");
#ifndef _WIN32
    ASSERT_TRUE(winsim::AddNetworkShare(L"srv", L"share"));
    // A UNC path opens from the desktop root directly, without going through the network folder.
    file_ptr<i_dir> share(root_->OpenDir(L"\\\\srv\\share"));
    ASSERT_TRUE(share) << NarrowOrNull(Common::Error::FormatText(root_->GetError()).c_str());
    EXPECT_EQ(NarrowOrNull(share->GetPath()), "\\\\srv\\share\\");

    file_ptr<i_dir> network(root_->OpenSpecialDir(kSpecialDirNetwork));
    ASSERT_TRUE(network);
    file_ptr<i_dir::iterator> servers(network->GetIterator());
    ASSERT_TRUE(servers);
    // Enumerating the network gives the server, not its share: \\srv\share was added and \\srv is
    // listed.
    EXPECT_EQ(Walk(servers.get()), (std::map<std::string, uint32_t>{{"\\\\srv", kTypeNetworkServer}}));
#endif
}

// ---- shortcuts ----

void SaveLink(const wchar_t* file, const wchar_t* target)
{
    // SUCCEEDED also accepts S_FALSE, which COM returns when the thread was already set up. Either
    // result must be paired with the CoUninitialize at the end.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    IShellLinkW* link = nullptr;
    ASSERT_EQ(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)),
              S_OK);
    // A target that does not exist is no failure (S_FALSE on Windows).
    ASSERT_TRUE(SUCCEEDED(link->SetPath(target)));
    // A shell link is written to disk through a second interface of the same object. Both pointers
    // hold a reference of their own, and both are released before COM is shut down.
    IPersistFile* persist = nullptr;
    ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
    EXPECT_EQ(persist->Save(file, TRUE), S_OK);
    persist->Release();
    link->Release();
    ::CoUninitialize();
}

TEST_F(ShellDirTest, ShortcutsResolveToTheirTargets)
{
    MakeFile("Data/target/file.txt");
    // MakeFile has already created the Data folder, which saving the link needs. The target of
    // gone.lnk is never made.
    SaveLink(DriveW("Data/to-file.lnk").c_str(), DriveW("Data/target/file.txt").c_str());
    SaveLink(DriveW("Data/gone.lnk").c_str(), DriveW("Data/target/missing.txt").c_str());
    file_ptr<i_dir> data(root_->OpenDir(DriveW("Data").c_str()));
    ASSERT_TRUE(data);

    file_ptr<i_dir::iterator> link(data->GetIterator(L"to-file.lnk"));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->GetType(), kTypeShellLink);
    std::unique_ptr<file_identifier> linkId(link->GetIdentifier());
    // For a link whose target exists, both option values must give the same answer.
    for (int32_t option : {0, 1}) {
        SCOPED_TRACE(option);
        auto [dir, id] = data->ResolveSymLinks(linkId.get(), option);
        // ResolveSymLinks returns two raw pointers that the caller owns. They go into holders
        // before any ASSERT can leave the test, so neither leaks.
        file_ptr<i_dir> targetDir(dir);
        std::unique_ptr<file_identifier> targetId(id);
        ASSERT_TRUE(targetDir);
        ASSERT_TRUE(targetId);
        EXPECT_EQ(NarrowOrNull(targetDir->GetPath()), Drive("Data/target/"));
        // The returned identifier is relative to the returned directory, not to the folder that
        // holds the link.
        file_ptr<i_dir::iterator> entry(targetDir->GetIterator(targetId.get()));
        ASSERT_TRUE(entry);
        EXPECT_STREQ(entry->GetName(), L"file.txt");
    }

    // A link whose target is gone does not resolve with bit 0: the entry
    // stands for itself.
    SKIP_UNDER_WINE("IShellLinkW::Resolve reports success for a link whose target is gone");
    file_ptr<i_dir::iterator> gone(data->GetIterator(L"gone.lnk"));
    ASSERT_TRUE(gone);
    std::unique_ptr<file_identifier> goneId(gone->GetIdentifier());
    auto [dir, id] = data->ResolveSymLinks(goneId.get(), 1);
    file_ptr<i_dir> sameDir(dir);
    std::unique_ptr<file_identifier> sameId(id);
    ASSERT_TRUE(sameDir);
    // The directory handed back is a separate object for the same location, so it is compared by
    // location and not by pointer.
    EXPECT_EQ(data->CompareLocation(sameDir.get()), 0);
    ASSERT_TRUE(sameId);
    EXPECT_EQ(data->CompareEntries(goneId.get(), sameId.get()), 0);

    // A plain file is no link.
    file_ptr<i_dir::iterator> plain(data->GetIterator(L"target"));
    std::unique_ptr<file_identifier> plainId(plain->GetIdentifier());
    auto [plainDir, plainResolved] = data->ResolveSymLinks(plainId.get(), 0);
    file_ptr<i_dir> plainHolder(plainDir);
    std::unique_ptr<file_identifier> plainIdHolder(plainResolved);
    // The entry asked about is the folder "target". Since it is not a link, the answer is again
    // the directory that was asked.
    EXPECT_EQ(data->CompareLocation(plainHolder.get()), 0);
}

// ---- item-ID lists and entry order ----

TEST_F(ShellDirTest, ItemIdListsComposeAndOpen)
{
    MakeFile("Data/sub/leaf.txt");
    MakeFile("Data/other.txt");
    MakeFile("Data/zeta.txt");
    file_ptr<i_dir> data(root_->OpenDir(DriveW("Data").c_str()));
    ASSERT_TRUE(data);
    auto* shell = dynamic_cast<win32_shell_dir*>(data.get());
    ASSERT_NE(shell, nullptr);
    // Without an entry the flag decides the result: true gives null, false gives the folder's own
    // list.
    EXPECT_EQ(shell->GetItemIdList(nullptr, true), nullptr);
    // This pointer is read again further down, after more calls on the same object, so the list
    // must stay valid across them. The test does not free it.
    const auto* own = reinterpret_cast<const uint8_t*>(shell->GetItemIdList(nullptr, false));
    ASSERT_NE(own, nullptr);

    file_ptr<i_dir::iterator> sub(data->GetIterator(L"sub"));
    std::unique_ptr<file_identifier> subId(sub->GetIdentifier());
    const auto* subBytes = dynamic_cast<the_identifier*>(subId.get());
    ASSERT_NE(subBytes, nullptr);
    // With an entry and false, the result is the entry's full list from the desktop down. It is
    // the independent answer that the composed list is checked against.
    const auto* full = reinterpret_cast<const uint8_t*>(shell->GetItemIdList(subId.get(), false));
    ASSERT_NE(full, nullptr);

    // The composed list is this folder's items followed by the entry's
    // item: it opens the same folder as the entry does.
    std::unique_ptr<the_identifier> composed(shell->MakeIdentifier(reinterpret_cast<const _ITEMIDLIST*>(subBytes->GetIdBytes()), false));
    ASSERT_TRUE(composed);
    auto [parent, leaf] = shell->OpenItemIdList(reinterpret_cast<const _ITEMIDLIST*>(composed->GetIdBytes()));
    // OpenItemIdList splits a full list into the folder that holds the last item and an identifier
    // for that item. Both now belong to the test.
    file_ptr<i_dir> parentDir(parent);
    std::unique_ptr<file_identifier> leafId(leaf);
    ASSERT_TRUE(parentDir);
    ASSERT_TRUE(leafId);
    EXPECT_EQ(parentDir->CompareLocation(data.get()), 0);
    EXPECT_EQ(data->CompareEntries(leafId.get(), subId.get()), 0);
    EXPECT_TRUE(::ILIsEqual(reinterpret_cast<PCIDLIST_ABSOLUTE>(composed->GetIdBytes()),
                            reinterpret_cast<PCIDLIST_ABSOLUTE>(full)));
    // Only one terminator may remain in the composed list. If the folder's items take 50 bytes and
    // the entry's identifier 26 with its two-byte end, the result is 76 bytes long, not 78.
    EXPECT_EQ(composed->GetIdLength(),
              static_cast<uint32_t>(subBytes->GetIdLength() + [&] {
                  // Adds up the items without the terminator. Each item starts with its own size
                  // as a 16-bit little-endian number that includes those two bytes, so bytes 0x2C
                  // 0x01 mean 300 and the next item starts 300 bytes on.
                  size_t size = 0;
                  // Both bytes take part in the test, because a size such as 0x0100 has a zero low
                  // byte and would otherwise end the walk too early.
                  while (own[size] | own[size + 1])
                      size += own[size] | own[size + 1] << 8;
                  return size;
              }()));

    file_ptr<i_dir> subDir(data->OpenDir(subId.get()));
    ASSERT_TRUE(subDir);
    // The opened folder lies below data, hence 1.
    EXPECT_EQ(data->CompareLocation(subDir.get()), 1);

    // Entries of one kind sort by name (whether folders come before files
    // is the shell's choice).
    file_ptr<i_dir::iterator> other(data->GetIterator(L"other.txt"));
    std::unique_ptr<file_identifier> otherId(other->GetIdentifier());
    file_ptr<i_dir::iterator> zeta(data->GetIterator(L"zeta.txt"));
    std::unique_ptr<file_identifier> zetaId(zeta->GetIdentifier());
    const int32_t order = data->CompareEntries(otherId.get(), zetaId.get());
    EXPECT_LT(order, 0) << "\"other.txt\" sorts before \"zeta.txt\"";
    // Swapping the arguments must flip the sign and keep the magnitude, so a sort gets consistent
    // answers.
    EXPECT_EQ(data->CompareEntries(zetaId.get(), otherId.get()), -order);
    EXPECT_EQ(data->CompareEntries(otherId.get(), otherId.get()), 0);
}

// ---- guarded calls and shell failures ----

struct FailureCase {
    const char* name;
    // The name of the shell call in which the fault is armed.
    const char* method;
    // The HRESULT the call returns. It is not used when raise is set, which is why those rows hold
    // S_OK.
    HRESULT result;
    bool raise;
    // The file error that the caller must see.
    uint32_t code;
};

// A fault while starting the enumeration is reported as an open error and one while stepping as a
// read error. Access denied keeps its own code instead of becoming a general one.
const FailureCase kFailureCases[] = {
    {"EnumerationStartFails", "EnumObjects", E_FAIL, false, kFileErrorOpen},
    {"EnumerationStartRaises", "EnumObjects", S_OK, true, kFileErrorOpen},
    {"EnumerationStepFails", "Next", E_FAIL, false, kFileErrorRead},
    {"EnumerationStepRaises", "Next", S_OK, true, kFileErrorRead},
    {"AttributesAccessDenied", "GetAttributesOf", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), false,
     kFileErrorAccessDenied},
};

TEST_F(ShellDirTest, FailingShellObjectsBecomeErrors)
{
    SKIP_ON_REAL_WINDOWS("the shell's faults are switched on by the test");
#ifndef _WIN32
    MakeFile("Data/a.txt");
    file_ptr<i_dir> data(root_->OpenDir(DriveW("Data").c_str()));
    ASSERT_TRUE(data);
    for (const auto& c : kFailureCases) {
        SCOPED_TRACE(c.name);
        if (c.raise)
            winsim::RaiseInNextShellCall(c.method);
        else
            winsim::FailNextShellCall(c.method, c.result);
        // Even the faults in Next and GetAttributesOf make GetIterator itself fail, because it
        // already fetches the first entry. a.txt guarantees that there is one.
        EXPECT_EQ(data->GetIterator(), nullptr);
        EXPECT_EQ(data->GetError().GetCode(), c.code);
        // The cause keeps the failed call's HRESULT unchanged. For a raised fault there is no
        // HRESULT, and the exception's code is stored instead.
        EXPECT_EQ(CauseOf(data->GetError()), static_cast<uint32_t>(c.raise ? 0xE06D7363u : c.result));
        // Keeps a fault that was not used up from striking in the next case.
        winsim::ResetShellControls();
    }
    winsim::RaiseInNextShellCall("ParseDisplayName");
    EXPECT_EQ(data->OpenDir(DriveW("Data").c_str()), nullptr);
    // The last case of the loop left access denied on this object, so the open error must have
    // been stored by this call.
    EXPECT_EQ(data->GetError().GetCode(), kFileErrorOpen);

    winsim::RaiseInNextShellCall("GetDisplayNameOf");
    file_ptr<i_dir::iterator> it(data->GetIterator(L"a.txt"));
    // The name is not essential for making the iterator: the entry is still returned, without a
    // usable name.
    ASSERT_TRUE(it);
    EXPECT_STREQ(it->GetName(), L"") << "a failed name query leaves the name empty";
#endif
}

TEST_F(ShellDirTest, BindRetriesOnceWithComSetUp)
{
    SKIP_ON_REAL_WINDOWS("the shell's faults are switched on by the test");
#ifndef _WIN32
    MakeFile("Data/sub/x.txt");
    // A thread without COM: the retry sets it up for the one call.
    std::thread([this] {
        // Only one failure is armed, so the second bind goes through.
        winsim::FailNextShellCall("BindToObject", CO_E_NOTINITIALIZED);
        file_ptr<i_dir> sub(root_->OpenDir(L"C:\\Data\\sub"));
        // An ASSERT inside the lambda ends the lambda only. The thread is still joined, so root_
        // is never used by two threads at once.
        ASSERT_TRUE(sub) << NarrowOrNull(Common::Error::FormatText(root_->GetError()).c_str());
        EXPECT_EQ(NarrowOrNull(sub->GetPath()), "C:\\Data\\sub\\");
        EXPECT_FALSE(root_->has_error());
        // S_OK means that this is the thread's first set-up of COM. Had the retry left COM
        // running, the call would give S_FALSE or a changed-mode error.
        EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "the retry undid its set-up";
        ::CoUninitialize();
    }).join();

    // A thread that runs COM in another model: the retry cannot set it up
    // and the first failure stands.
    std::thread([this] {
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        winsim::FailNextShellCall("BindToObject", CO_E_NOTINITIALIZED);
        EXPECT_EQ(root_->OpenDir(L"C:\\Data\\sub"), nullptr);
        // The cause must be that of the first bind. A failed set-up would have its own code,
        // RPC_E_CHANGED_MODE, and that must not replace it.
        EXPECT_EQ(CauseOf(root_->GetError()), static_cast<uint32_t>(CO_E_NOTINITIALIZED));
        ::CoUninitialize();
    }).join();
#endif
}

TEST_F(ShellDirTest, PathCommandAndStoppingANotificationNeverStarted)
{
    // An error is stored first so that the next call has something to clear. Without it the check
    // after that call would pass even if the call did nothing.
    root_->SetError(make_file_error(COMMON_LOCATION, kFileErrorRead));
    root_->EnableNotification(nullptr);
    EXPECT_FALSE(root_->has_error());
    // The request starts zeroed, so a path found in it afterwards was put there by the call.
    win32_dir_gsyp_request request{};
    request.command = kWin32DirIoctlGetPath;
    root_->IOCTL(&request);
    EXPECT_FALSE(root_->has_error());
    EXPECT_EQ(NarrowOrNull(request.path), NarrowOrNull(root_->GetPath()));
}

// The first set-up of the shell runs as the process; when the thread's own
// impersonation cannot be put back, the caller gets an error and the thread
// goes on. Run in a fresh process so that this call is the first set-up.
TEST(ShellRootSetUp, FailedTokenRestoreIsReportedNotFatal)
{
    SKIP_ON_REAL_WINDOWS("a made-up user and a failing impersonation are test controls of the simulated machine");
#ifndef _WIN32
    // The threadsafe style starts the test program anew for the child. The plain style may fork
    // the running process, which would take over a shell set-up already done there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code alone. The failure is armed after the test's own
    // impersonation, which would otherwise use it up, so it hits the call that puts the token
    // back. The mask leaves the Win32 code of the cause: 0x80070005 & 0xFFFF is 5,
    // ERROR_ACCESS_DENIED.
    EXPECT_EXIT(
        {
            testsupport::ScopedMachine machine;
            HANDLE token = winsim::CreateTestToken(L"alice");
            ::ImpersonateLoggedOnUser(token);
            winsim::FailNextTokenCall(winsim::TokenCall::ImpersonateLoggedOnUser, ERROR_ACCESS_DENIED);
            Common::Error error;
            win32_shell_dir* root = open_shell_root(&error);
            const bool reported = root == nullptr && error.GetCode() == kFileErrorAccessDenied &&
                                  (CauseOf(error) & 0xFFFF) == ERROR_ACCESS_DENIED;
            // A later call finds the shell set up and works.
            file_ptr<win32_shell_dir> again(open_shell_root());
            std::_Exit(reported && again ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

// The first set-up of the shell may happen on the wizard's UI thread: it must
// leave that thread free to choose its own COM apartment afterwards. Run in a
// fresh process so that this call is the first set-up.
TEST(ShellRootSetUp, FirstSetUpLeavesTheCallersApartmentAlone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testsupport::ScopedMachine machine;
            int status = 1;
            std::thread ui([&status] {
                // The new thread has not set up COM, so what the next call finds was left there by
                // open_shell_root alone.
                file_ptr<win32_shell_dir> root(open_shell_root());
                const HRESULT apartment = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
                // S_OK alone passes. S_FALSE would mean that this apartment was already set up,
                // and RPC_E_CHANGED_MODE that the thread was put into the other model.
                if (root && apartment == S_OK)
                    status = 0;
                // Both S_OK and S_FALSE count as a set-up that must be undone, while a failed call
                // must not be paired with CoUninitialize.
                if (SUCCEEDED(apartment))
                    ::CoUninitialize();
            });
            ui.join();
            std::_Exit(status);
        },
        ::testing::ExitedWithCode(0), "");
}

// Threads that open the shell root and the current folder for the first time
// together all get working objects of the one set-up (a data race here shows
// under the thread sanitizer).
TEST(ShellRootSetUp, ConcurrentFirstUseSetsUpOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if all eight threads got both objects and the same non-empty
    // current path.
    EXPECT_EXIT(
        {
            testsupport::ScopedMachine machine;
            std::vector<std::thread> threads;
            std::vector<int> ok(8, 0);
            std::vector<std::wstring> current(8);
            for (size_t i = 0; i < ok.size(); ++i)
                threads.emplace_back([&, i] {
                    file_ptr<win32_shell_dir> root(open_shell_root());
                    file_ptr<winnt_dir> here(open_current_dir());
                    // Each thread writes only its own elements of two vectors sized beforehand, so
                    // no lock is needed. The flags are int because vector<bool> packs several into
                    // one byte, and writing neighbours would itself be a data race.
                    ok[i] = root && here ? 1 : 0;
                    if (here)
                        current[i] = here->GetPath();
                });
            for (std::thread& thread : threads)
                thread.join();
            bool all = true;
            for (size_t i = 0; i < ok.size(); ++i)
                all = all && ok[i] == 1 && current[i] == current[0] && !current[0].empty();
            std::_Exit(all ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
