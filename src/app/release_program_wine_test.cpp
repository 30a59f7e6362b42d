// The program exactly as the build made it, started under Wine against the
// build's release served by the HTTP peer beside Wine: only the download
// address (the program's debug value) points elsewhere. Wine knows no
// Authenticode for MSI files, so the run skips the files' trust check with
// the program's own switch; the digests of the archive's list still apply.
//
// Where Wine lacks what the program's machines have, the test machine
// supplies it and the program's code path stays the one Windows runs
// (docs/wine-runs.md): Wine's netapi32 lists no member of the local
// Administrators group, so the program runs as a copy beside the test
// machine's netapi32 (testsupport/netapi_workgroup.cpp), loaded for the
// installer alone through Wine's per-program DLL override; Wine's WMI has no
// optional features, so the test machine's WMI locator
// (testsupport/wmi_optional_features.cpp) lists Hyper-V, which the default
// release's Hyper-V agent needs; and the prefix's Windows 7 SP1 without the
// SHA-2 code signing update is a Windows 10 for the installer, as Wine's
// per-program Version setting makes it.
//
// The copy carries the injected block a handed-out program carries, written
// by the release's own tool: the registration address of the HTTPS peer
// beside Wine (its CA trusted in the prefix's ROOT store) and a brand there.
#include <gtest/gtest.h>

#include <windows.h>

#include <msi.h>

#include <cwchar>
#include <memory>
#include <set>
#include <string>

#include "app_test_util.h"
#include "testpeers/http_peer.h"
#include "testsupport/host_path.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trusted_certificate.h"
#include "testsupport/wmi_locator_server.h"
#include "unix_process.h"

namespace {

constexpr DWORD kBound = 300000;
// A brand of the peer's management service (testpeers/http_peer.py).
constexpr char kBrand[] = "42";
constexpr char kBrandName[] = "Acme Backup \xC3\xA9";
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

// A text value under HKCU.
bool SetUserText(const wchar_t* keyPath, const wchar_t* name, const wchar_t* value)
{
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const LSTATUS status = ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                            static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    return status == ERROR_SUCCESS;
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
        // The cloud service's port: the block's address names the host, the
        // port is the service's (443 but for this debug value).
        ASSERT_TRUE(SetDebugValue(L"CloudServicePort", std::to_wstring(peer_->HttpsPort())));
        // The program's copy with the test machine's netapi32 beside it, which
        // Wine loads for it in place of its own.
        const std::wstring folder = testsupport::HostPathW(dir_.Path());
        program_ = folder + L"\\vexa-installer.exe";
        ASSERT_TRUE(::CopyFileW(testsupport::HostPathW(VEXA_INSTALLER).c_str(), program_.c_str(), FALSE));
        ASSERT_TRUE(::CopyFileW(testsupport::HostPathW(NETAPI_WORKGROUP_DLL).c_str(),
                                (folder + L"\\netapi32.dll").c_str(), FALSE));
        ASSERT_TRUE(SetUserText(kOverridesKey, L"netapi32", L"native"));
        ASSERT_TRUE(SetUserText(kProgramKey, L"Version", L"win10"));
        wmi_ = std::make_unique<testsupport::ScopedWmiLocatorServer>(
            testsupport::HostPathW(WMI_OPTIONAL_FEATURES_DLL));
        ASSERT_TRUE(wmi_->Registered());
        // The handed-out program's block, written by the release's tool.
        const std::wstring reports = testpeers::MakeTemporaryFolder(L"inject");
        ASSERT_FALSE(reports.empty());
        {
            testpeers::LinuxProcess inject(reports, {"/usr/bin/python3", INJECT_BLOCK_TOOL,
                                                     testpeers::LinuxPath(program_), RegistrationAddress(), kBrand});
            ASSERT_TRUE(inject.Started()) << inject.Failure();
            ASSERT_EQ(inject.WaitExit(60000), 0) << inject.ErrorOutput();
        }
        testpeers::RemoveFolder(reports);
        trust_ = std::make_unique<testsupport::ScopedStoreCertificate>(
            "ROOT", "peer-ca", testpeers::ReadWholeFile(testpeers::WindowsPath(peer_->CaFile())));
        ASSERT_TRUE(trust_->Added());
    }

    std::string RegistrationAddress() const { return peer_->HttpsUrl(); }

    void TearDown() override
    {
        DeleteDebugValue(L"WebInstallationFiles");
        DeleteDebugValue(L"CloudServicePort");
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
    std::unique_ptr<testsupport::ScopedWmiLocatorServer> wmi_;
    std::unique_ptr<testsupport::ScopedStoreCertificate> trust_;
};

// Everything is the program as built: its archive, its injected block, the
// brand from the block's address, the release's download from the server,
// the digest list, the version and architecture checks, the launch checks
// (the program's data folder, made by this run, belongs to the user running
// Wine, a member of Administrators), the installation options checks (the
// Hyper-V role found) and the installation of the release's package through
// Wine's msi.dll, which registers the product in Wine's installer database.
TEST_F(WineReleaseProgram, InstallsTheReleaseFromTheServerThroughTheWindowsInstaller)
{
    const std::set<std::wstring> before = InstalledProducts();
    const ChildRun run = Install();
    const std::string log = Log();
    EXPECT_EQ(run.output.find("Assertion failed"), std::string::npos) << run.output;
    EXPECT_EQ(run.code, 0u) << run.output << log;
    EXPECT_NE(Report().find("[Result] Success [Code] 0 "), std::string::npos) << Report();
    EXPECT_NE(log.find("The installer exits with code 0 (0x00000000)."), std::string::npos) << log;
    for (const std::string& line : {
             "installation files: '" + peer_->HttpUrl() + "/serve/-'.",
             std::string("Operation 'ResolveInstallationFilesOperation' has been successfully completed."),
             std::string("os architecture: 'x64', installation files architecture: 'x64'."),
             std::string("Operation 'CheckLaunchConditionsOperation' has been successfully completed."),
             std::string("user is a member of 'Administrators' group."),
             std::string("Operation 'CheckInstallationOptionsAgainOperation' has been successfully completed."),
             // The brand came from the block's address: only the peer there
             // names it so.
             std::string("resolved product name: '") + kBrandName + "'.",
             std::string("resolved brand id: '") + kBrand + "'.",
             std::string("name: 'BRAND_ID', value: '") + kBrand + "'.",
             std::string("name: 'PRODUCT_NAME', value: '") + kBrandName + "'.",
             std::string("Operation 'InstallMsiOperation' has been successfully completed."),
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("The issue:"), std::string::npos) << log;
    // The release's package is now a product of the Windows Installer, its
    // Hyper-V agent installed with it.
    std::set<std::wstring> added;
    for (const std::wstring& product : InstalledProducts())
        if (before.count(product) == 0)
            added.insert(product);
    ASSERT_EQ(added.size(), 1u);
    const std::wstring product = *added.begin();
    EXPECT_EQ(::MsiQueryProductStateW(product.c_str()), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(::MsiQueryFeatureStateW(product.c_str(), L"AgentForHyperV"), INSTALLSTATE_LOCAL);
    wchar_t version[64];
    DWORD size = 64;
    ASSERT_EQ(::MsiGetProductInfoW(product.c_str(), INSTALLPROPERTY_VERSIONSTRING, version, &size),
              static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_STREQ(version, L"15.0.35887");
}

}  // namespace
