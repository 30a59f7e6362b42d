// The program exactly as the build made it, started under Wine against the
// build's release served by the HTTP peer beside Wine: only the download
// address (the program's debug value) points elsewhere. Wine knows no
// Authenticode for MSI files, so the run skips the files' trust check with
// the program's own switch; the digests of the archive's list still apply.
#include <gtest/gtest.h>

#include <windows.h>

#include <iostream>
#include <string>

#include "app_test_util.h"
#include "testpeers/http_peer.h"
#include "testsupport/host_path.h"
#include "testsupport/machine_fixture.h"
#include "unix_process.h"

namespace {

constexpr DWORD kBound = 300000;
constexpr wchar_t kDebugKey[] = L"SOFTWARE\\Varonel\\Installer\\Debug";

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
    }

    void TearDown() override { DeleteDebugValue(L"WebInstallationFiles"); }

    ChildRun Install()
    {
        const std::wstring folder = testsupport::HostPathW(dir_.Path());
        return app_test::RunChild(L"\"" + testsupport::HostPathW(VEXA_INSTALLER) +
                                      L"\" --quiet --skip-file-trust-verification --registration=skip --log-dir=\"" +
                                      folder + L"\\logs\" --report-file=\"" + folder + L"\\report.txt\"",
                                  folder + L"\\child-output.txt", dir_.File("child-output.txt"), kBound);
    }

    std::string Log() const { return app_test::ReadHostFile(dir_.File("logs/bootstrapper.log")); }
    std::string Report() const { return app_test::ReadHostFile(dir_.File("report.txt")); }

    testsupport::TempDir dir_;
    std::unique_ptr<testpeers::HttpPeer> peer_;
};

// Under Wine every file's owner is the user who runs Wine, and the local
// Administrators group lists no member: the launch check on the program's
// data folder (made by this run) therefore finds a folder that no
// administrator made, and the run ends there, before the Windows Installer.
// Everything before it is the program as built: its archive, the release's
// download from the server, the digest list, the version and architecture
// checks.
TEST_F(WineReleaseProgram, ResolvesTheReleaseFromTheServerAndRunsTheLaunchChecks)
{
    const ChildRun run = Install();
    const std::string log = Log();
    EXPECT_NE(log.find("installation files: '" + peer_->HttpUrl() + "/serve/-'."), std::string::npos) << log;
    EXPECT_NE(log.find("Operation 'ResolveInstallationFilesOperation' has been successfully completed."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("os architecture: 'x64', installation files architecture: 'x64'."), std::string::npos) << log;
    EXPECT_NE(log.find("Operation 'CheckLaunchConditionsOperation' has started."), std::string::npos) << log;
    EXPECT_EQ(run.output.find("Assertion failed"), std::string::npos) << run.output;
    if (run.code == 0x62755Bu && log.find("found 0 members of 'Administrators' group.") != std::string::npos) {
        EXPECT_NE(Report().find("[Code] 6452571 "), std::string::npos) << Report();
        std::cout << "not checked under Wine: the installation through msi.dll; Wine reports the user running it "
                     "as every file's owner and no member of Administrators, so the launch check on the "
                     "program's data folder ends the run first\n";
        return;
    }
    // A Wine that passes the launch checks installs the release.
    EXPECT_EQ(run.code, 0u) << run.output << log;
    EXPECT_NE(Report().find("[Result] Success [Code] 0 "), std::string::npos) << Report();
}

}  // namespace
