/*
 * Checks the shell calls against a drive whose C: root is the host folder drive_c, so that a
 * result can be compared both as a Windows path and as a file on the host. The tests go from known
 * folders and the user they belong to, through item lists, enumeration and shortcut files, to the
 * modules that export the calls. Objects and lists are released by hand, and one test compares the
 * count of live objects to prove that this is enough.
 */
#include "winsim/shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <windows.h>

#include "testsupport/machine_fixture.h"
#include "winsim/shell_control.h"
#include "winsim/thread_control.h"

namespace {

namespace fs = std::filesystem;

// Cuts each character to a char, which keeps the text right for ASCII, as in the paths compared
// here.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

class ShellStandIn : public testsupport::MachineTest {
protected:
    void TearDown() override { winsim::ResetShellControls(); }
    // Takes a path below C: with forward slashes.
    std::string Host(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }
};

struct FolderCase {
    const char* name;
    int csidl;
    // Starts with the three characters "C:\", which the test cuts off to get the host path.
    const char* path;
};

const FolderCase kFolderCases[] = {
    {"CommonAppData", CSIDL_COMMON_APPDATA, "C:\\ProgramData"},
    {"RoamingAppData", CSIDL_APPDATA, "C:\\Users\\Administrator\\AppData\\Roaming"},
    {"LocalAppData", CSIDL_LOCAL_APPDATA, "C:\\Users\\Administrator\\AppData\\Local"},
    {"DesktopDirectory", CSIDL_DESKTOPDIRECTORY, "C:\\Users\\Administrator\\Desktop"},
    {"Documents", CSIDL_PERSONAL, "C:\\Users\\Administrator\\Documents"},
    {"Windows", CSIDL_WINDOWS, "C:\\Windows"},
    {"System", CSIDL_SYSTEM, "C:\\Windows\\System32"},
    {"ProgramFiles", CSIDL_PROGRAM_FILES, "C:\\Program Files"},
    {"ProgramFilesX86", CSIDL_PROGRAM_FILESX86, "C:\\Program Files (x86)"},
    {"CommonFilesX86", CSIDL_PROGRAM_FILES_COMMONX86, "C:\\Program Files (x86)\\Common Files"},
    {"CommonPrograms", CSIDL_COMMON_PROGRAMS, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
};

TEST_F(ShellStandIn, FolderPathsExistOnlyWhenCreatedOrPresent)
{
    // The cases share one drive, so an earlier one may have made a later one's parent folders.
    // Each case looks at the disk for itself and does not depend on the order.
    for (const auto& c : kFolderCases) {
        SCOPED_TRACE(c.name);
        wchar_t path[MAX_PATH] = {L'?'};
        // "C:\Windows\System32" becomes "Windows/System32".
        std::string host = std::string(c.path).substr(3);
        for (auto& ch : host)
            if (ch == '\\')
                ch = '/';
        // Some folders may be there from the start; the refusal can be tested only on a missing
        // one. The second check shows that the failed call did not create it.
        if (!fs::exists(Host(host))) {
            EXPECT_EQ(::SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), E_FAIL);
            EXPECT_FALSE(fs::exists(Host(host)));
        }
        ASSERT_EQ(::SHGetFolderPathW(nullptr, c.csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
        EXPECT_EQ(Narrow(path), c.path);
        EXPECT_TRUE(fs::is_directory(Host(host)));
        // Succeeds without the flag now that the folder exists.
        EXPECT_EQ(::SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    }
    wchar_t path[MAX_PATH];
    // A folder number that is not known and a path type that is neither current nor default are
    // both refused as bad arguments.
    EXPECT_EQ(::SHGetFolderPathW(nullptr, 0x7f, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
    EXPECT_EQ(::SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, 7, path), E_INVALIDARG);
}

TEST_F(ShellStandIn, UserFoldersFollowTheTokenOrTheImpersonatedUser)
{
    HANDLE bob = winsim::CreateTestToken(L"CORP\\bob");
    wchar_t path[MAX_PATH];
    // Bob's folder has not been made yet; without CSIDL_FLAG_DONT_VERIFY its absence would fail
    // the call.
    ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_DONT_VERIFY, bob, SHGFP_TYPE_CURRENT, path),
              S_OK);
    EXPECT_EQ(Narrow(path), "C:\\Users\\bob\\AppData\\Roaming");
    ASSERT_TRUE(::ImpersonateLoggedOnUser(bob));
    EXPECT_EQ(Narrow(winsim::ShellUserProfile()), "C:\\Users\\bob");
    // With no token given, the user comes from the impersonation of this thread.
    ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path),
              S_OK);
    EXPECT_EQ(Narrow(path), "C:\\Users\\bob\\AppData\\Local");
    ::RevertToSelf();
    ::CloseHandle(bob);
    EXPECT_TRUE(fs::is_directory(Host("Users/bob/AppData/Local")));
    // After the revert the process's own user counts again, while the folder made for Bob remains.
    EXPECT_EQ(Narrow(winsim::ShellUserName()), "Administrator");
}

TEST_F(ShellStandIn, ListsNameTheirPlacesAndCompareWithoutCase)
{
    fs::create_directories(Host("Data/Sub"));
    IShellFolder* desktop = nullptr;
    ASSERT_EQ(::SHGetDesktopFolder(&desktop), S_OK);
    // Writable arrays, because ParseDisplayName takes its name as a non-const pointer.
    wchar_t upper[] = L"C:\\DATA\\SUB";
    wchar_t lower[] = L"c:\\data\\sub";
    PIDLIST_RELATIVE a = nullptr;
    PIDLIST_RELATIVE b = nullptr;
    ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, upper, nullptr, &a, nullptr), S_OK);
    ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, lower, nullptr, &b, nullptr), S_OK);
    EXPECT_TRUE(::ILIsEqual(a, b));
    // CompareIDs puts the order in the code part of its result, so S_OK, with code 0, means equal.
    EXPECT_EQ(desktop->CompareIDs(0, a, b), S_OK);
    wchar_t path[MAX_PATH];
    ASSERT_TRUE(::SHGetPathFromIDListW(a, path));
    // The input was in capitals, so the spelling must have been taken from the disk during
    // parsing.
    EXPECT_EQ(Narrow(path), "C:\\Data\\Sub") << "the real names";

    wchar_t missing[] = L"C:\\Data\\Nope";
    PIDLIST_RELATIVE none = nullptr;
    EXPECT_EQ(desktop->ParseDisplayName(nullptr, nullptr, missing, nullptr, &none, nullptr),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(none, nullptr);

    // A list with no items, just the end mark, stands for the desktop, which does have a path.
    const BYTE desktopList[2] = {0, 0};
    ASSERT_TRUE(::SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(desktopList), path));
    EXPECT_EQ(Narrow(path), "C:\\Users\\Administrator\\Desktop");
    wchar_t computerName[] = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
    PIDLIST_RELATIVE computer = nullptr;
    ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, computerName, nullptr, &computer, nullptr), S_OK);
    EXPECT_FALSE(::SHGetPathFromIDListW(computer, path)) << "a virtual folder has no path";
    EXPECT_FALSE(::ILIsEqual(computer, a));

    // A damaged list is refused rather than read past its end.
    const BYTE damaged[4] = {1, 0, 0, 0};
    EXPECT_FALSE(::SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(damaged), path));
    ::CoTaskMemFree(computer);
    ::CoTaskMemFree(a);
    ::CoTaskMemFree(b);
    desktop->Release();
}

TEST_F(ShellStandIn, EnumeratorEndsWithFalseAndObjectsAreCounted)
{
    fs::create_directories(Host("Data/one"));
    std::ofstream(Host("Data/two.txt")) << "2";
    // Taken before the desktop is asked for, so that it can be compared once everything obtained
    // below has been released.
    const long before = winsim::LiveShellObjects();
    IShellFolder* desktop = nullptr;
    ASSERT_EQ(::SHGetDesktopFolder(&desktop), S_OK);
    wchar_t name[] = L"C:\\Data";
    PIDLIST_RELATIVE data = nullptr;
    ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, name, nullptr, &data, nullptr), S_OK);
    IShellFolder* folder = nullptr;
    ASSERT_EQ(desktop->BindToObject(data, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)), S_OK);
    IEnumIDList* items = nullptr;
    // The folder holds one subfolder and one file; with SHCONTF_NONFOLDERS just the file may come.
    ASSERT_EQ(folder->EnumObjects(nullptr, SHCONTF_NONFOLDERS, &items), S_OK);
    PITEMID_CHILD item = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(items->Next(1, &item, &fetched), S_OK);
    EXPECT_EQ(fetched, 1u);
    STRRET text{};
    // The two flags together give the name relative to its folder, with the extension kept. The
    // string is the caller's to free.
    ASSERT_EQ(folder->GetDisplayNameOf(item, SHGDN_INFOLDER | SHGDN_FORPARSING, &text), S_OK);
    EXPECT_EQ(Narrow(text.pOleStr), "two.txt") << "folders were not asked for";
    ::CoTaskMemFree(text.pOleStr);
    ::CoTaskMemFree(item);
    // The end is told by S_FALSE with a count of 0, not by an error code.
    EXPECT_EQ(items->Next(1, &item, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    items->Release();
    folder->Release();
    desktop->Release();
    ::CoTaskMemFree(data);
    EXPECT_EQ(winsim::LiveShellObjects(), before);
}

TEST_F(ShellStandIn, ShortcutsRoundTripThroughTheirFile)
{
    fs::create_directories(Host("Data"));
    std::ofstream(Host("Data/target.txt")) << "t";
    // S_FALSE, for a thread that is already initialised, is accepted too, and it also needs the
    // matching CoUninitialize.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    IShellLinkW* link = nullptr;
    ASSERT_EQ(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)),
              S_OK);
    IUnknown* aggregated = nullptr;
    // An outer object is passed here, and the class refuses to become part of it.
    EXPECT_EQ(::CoCreateInstance(CLSID_ShellLink, link, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                 reinterpret_cast<void**>(&aggregated)),
              static_cast<HRESULT>(0x80040110L));
    ASSERT_EQ(link->SetPath(L"C:\\Data\\target.txt"), S_OK);
    IPersistFile* file = nullptr;
    // A second interface of the same object with a reference of its own, so both pointers must be
    // released.
    ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
    ASSERT_EQ(file->Save(L"C:\\Data\\t.lnk", TRUE), S_OK);
    file->Release();
    link->Release();

    // A fresh object, so that the path read below can have come only from the saved file.
    ASSERT_EQ(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)),
              S_OK);
    ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
    // The failed load must leave the object usable, for the next line loads the real shortcut with
    // it.
    EXPECT_EQ(file->Load(L"C:\\Data\\target.txt", STGM_READ), E_FAIL) << "not a shortcut file";
    ASSERT_EQ(file->Load(L"C:\\Data\\t.lnk", STGM_READ), S_OK);
    wchar_t path[MAX_PATH];
    ASSERT_EQ(link->GetPath(path, MAX_PATH, nullptr, 0), S_OK);
    EXPECT_EQ(Narrow(path), "C:\\Data\\target.txt");
    EXPECT_EQ(link->Resolve(nullptr, SLR_NO_UI), S_OK);
    fs::remove(Host("Data/target.txt"));
    // The shortcut still holds its path; it is the target on disk that Resolve misses. SLR_NO_UI
    // keeps it from asking the user.
    EXPECT_EQ(link->Resolve(nullptr, SLR_NO_UI), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    file->Release();
    link->Release();
    ::CoUninitialize();
}

TEST_F(ShellStandIn, ModulesServeTheShellEntryPoints)
{
    HMODULE shell32 = ::GetModuleHandleA("shell32");
    ASSERT_NE(shell32, nullptr);
    // Looked up by ordinal instead of name, and it must lead to the very function linked into the
    // test.
    EXPECT_EQ(reinterpret_cast<void*>(::GetProcAddress(shell32, MAKEINTRESOURCEA(21))),
              reinterpret_cast<void*>(&ILIsEqual));
    EXPECT_EQ(::GetProcAddress(shell32, MAKEINTRESOURCEA(22)), nullptr);
    // Read straight after the failed lookup, before another call can change the last error.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // Must come before the load below, which would make the module present.
    EXPECT_EQ(::GetModuleHandleA("shfolder"), nullptr) << "loaded only on demand";
    HMODULE shfolder = ::LoadLibraryA("shfolder");
    ASSERT_NE(shfolder, nullptr);
    EXPECT_NE(::GetProcAddress(shfolder, "SHGetFolderPathW"), nullptr);
    ::FreeLibrary(shfolder);

    wchar_t profiles[4];
    DWORD size = 4;
    EXPECT_FALSE(::GetProfilesDirectoryW(profiles, &size));
    // The needed size is in characters with the terminator: "C:\Users" has 8, so 9 are asked for
    // and 4 are too few.
    EXPECT_EQ(size, 9u);
    wchar_t enough[16];
    size = 16;
    ASSERT_TRUE(::GetProfilesDirectoryW(enough, &size));
    EXPECT_EQ(Narrow(enough), "C:\\Users");
}

}  // namespace
