// The program exactly as the build made it, started under Wine against the
// build's release served by the HTTP peer beside Wine: only the download
// address (the program's debug value) points elsewhere. Wine knows no
// Authenticode for MSI files, so the run skips the files' trust check with
// the program's own switch; the digests of the archive's list still apply.
//
// Wine's netapi32 lists no member of the local Administrators group, which on
// every Windows machine holds at least the user who set it up: the program
// runs as a copy beside the test machine's netapi32 (a workgroup computer's
// local groups, testsupport/netapi_workgroup.cpp), loaded for the installer
// alone through Wine's per-program DLL override.
#include <gtest/gtest.h>

#include <windows.h>

#include <msi.h>

#include <set>
#include <string>

#include "app_test_util.h"
#include "testpeers/http_peer.h"
#include "testsupport/host_path.h"
#include "testsupport/machine_fixture.h"
#include "unix_process.h"

namespace {

constexpr DWORD kBound = 300000;
constexpr wchar_t kDebugKey[] = L"SOFTWARE\\Varonel\\Installer\\Debug";
// Wine's settings for one program, by its file name: its DLL overrides.
constexpr wchar_t kProgramKey[] = L"Software\\Wine\\AppDefaults\\vexa-installer.exe";
constexpr wchar_t kOverridesKey[] = L"Software\\Wine\\AppDefaults\\vexa-installer.exe\\DllOverrides";

using app_test::ChildRun;

// The installer reads its debug values in the registry view of its own
// bitness: the value goes into both.
bool SetDebugValue(const wchar_t* name, const std::wstring& value)
{
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDebugKey, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key,
                              nullptr) != ERROR_SUCCESS)
            return false;
        const LSTATUS status =
            ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(key);
        if (status != ERROR_SUCCESS)
            return false;
    }
    return true;
}

void DeleteDebugValue(const wchar_t* name)
{
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDebugKey, 0, KEY_SET_VALUE | view, &key) == ERROR_SUCCESS) {
            ::RegDeleteValueW(key, name);
            ::RegCloseKey(key);
        }
    }
}

// The product codes the Windows Installer knows.
std::set<std::wstring> InstalledProducts()
{
    std::set<std::wstring> products;
    wchar_t code[39];
    for (DWORD i = 0; ::MsiEnumProductsW(i, code) == ERROR_SUCCESS; ++i)
        products.insert(code);
    return products;
}

class WineReleaseProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testpeers::LinuxProgramsAvailable())
            GTEST_SKIP() << "the download server is a Linux program started beside Wine; this is not Wine";
        peer_ = std::make_unique<testpeers::HttpPeer>();
        ASSERT_TRUE(peer_->Started()) << peer_->Failure();
        // The server hands out exactly what the build laid out for it.
        const std::wstring served = testpeers::WindowsPath(RELEASE_SERVED_DIR);
        ASSERT_FALSE(served.empty());
        const std::wstring files = testpeers::Widen(peer_->FilesFolder());
        ASSERT_TRUE(::CreateDirectoryW(files.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
        WIN32_FIND_DATAW entry;
        const HANDLE find = ::FindFirstFileW((served + L"\\*").c_str(), &entry);
        ASSERT_NE(find, INVALID_HANDLE_VALUE);
        int copied = 0;
        do {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            ASSERT_TRUE(::CopyFileW((served + L"\\" + entry.cFileName).c_str(),
                                    (files + L"\\" + entry.cFileName).c_str(), FALSE));
            ++copied;
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
        ASSERT_GT(copied, 0);
        ASSERT_TRUE(SetDebugValue(L"WebInstallationFiles", testpeers::Widen(peer_->HttpUrl() + "/serve/-")));
        // The program's copy with the test machine's netapi32 beside it, which
        // Wine loads for it in place of its own.
        const std::wstring folder = testsupport::HostPathW(dir_.Path());
        program_ = folder + L"\\vexa-installer.exe";
        ASSERT_TRUE(::CopyFileW(testsupport::HostPathW(VEXA_INSTALLER).c_str(), program_.c_str(), FALSE));
        ASSERT_TRUE(::CopyFileW(testsupport::HostPathW(NETAPI_WORKGROUP_DLL).c_str(),
                                (folder + L"\\netapi32.dll").c_str(), FALSE));
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kOverridesKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                    nullptr),
                  ERROR_SUCCESS);
        constexpr wchar_t kNative[] = L"native";
        const LSTATUS status = ::RegSetValueExW(key, L"netapi32", 0, REG_SZ, reinterpret_cast<const BYTE*>(kNative),
                                                sizeof kNative);
        ::RegCloseKey(key);
        ASSERT_EQ(status, ERROR_SUCCESS);
    }

    void TearDown() override
    {
        DeleteDebugValue(L"WebInstallationFiles");
        ::RegDeleteKeyW(HKEY_CURRENT_USER, kOverridesKey);
        ::RegDeleteKeyW(HKEY_CURRENT_USER, kProgramKey);
    }

    ChildRun Install()
    {
        const std::wstring folder = testsupport::HostPathW(dir_.Path());
        return app_test::RunChild(L"\"" + program_ +
                                      L"\" --quiet --skip-file-trust-verification --registration=skip --log-dir=\"" +
                                      folder + L"\\logs\" --report-file=\"" + folder + L"\\report.txt\"",
                                  folder + L"\\child-output.txt", dir_.File("child-output.txt"), kBound);
    }

    std::string Log() const { return app_test::ReadHostFile(dir_.File("logs/bootstrapper.log")); }
    std::string Report() const { return app_test::ReadHostFile(dir_.File("report.txt")); }

    testsupport::TempDir dir_;
    std::unique_ptr<testpeers::HttpPeer> peer_;
    std::wstring program_;
};

// Everything is the program as built: its archive, the release's download
// from the server, the digest list, the version and architecture checks, the
// launch checks (the program's data folder, made by this run, belongs to the
// user running Wine, a member of Administrators) and the installation of the
// release's package through Wine's msi.dll.
TEST_F(WineReleaseProgram, InstallsTheReleaseFromTheServerThroughTheWindowsInstaller)
{
    const std::set<std::wstring> before = InstalledProducts();
    const ChildRun run = Install();
    const std::string log = Log();
    EXPECT_NE(log.find("installation files: '" + peer_->HttpUrl() + "/serve/-'."), std::string::npos) << log;
    EXPECT_NE(log.find("Operation 'ResolveInstallationFilesOperation' has been successfully completed."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("os architecture: 'x64', installation files architecture: 'x64'."), std::string::npos) << log;
    EXPECT_NE(log.find("Operation 'CheckLaunchConditionsOperation' has been successfully completed."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("user is a member of 'Administrators' group."), std::string::npos) << log;
    EXPECT_EQ(run.output.find("Assertion failed"), std::string::npos) << run.output;
    // The default release's Hyper-V agent needs the Hyper-V role, which Wine's
    // machine does not have; and Wine's prefix is a Windows 7 SP1 without the
    // SHA-2 code signing update.
    if (run.code == 0x62755Bu &&
        log.find("Operation 'CheckInstallationOptionsAgainOperation' has been successfully completed.") !=
            std::string::npos &&
        log.find("The issue: (1) Requires a machine running Hyper-V Server") != std::string::npos) {
        GTEST_SKIP() << "not reached under Wine: the installation through msi.dll. The launch checks pass; the "
                        "installation options check blocks: the default release's Hyper-V agent needs the Hyper-V "
                        "role, which Wine's machine lacks (and a Windows 7 SP1 prefix lacks the SHA-2 update)";
    }
    EXPECT_EQ(run.code, 0u) << run.output << log;
    EXPECT_NE(Report().find("[Result] Success [Code] 0 "), std::string::npos) << Report();
    // The release's package is now a product of the Windows Installer.
    std::set<std::wstring> added;
    for (const std::wstring& product : InstalledProducts())
        if (before.count(product) == 0)
            added.insert(product);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(::MsiQueryProductStateW(added.begin()->c_str()), INSTALLSTATE_DEFAULT);
}

}  // namespace
