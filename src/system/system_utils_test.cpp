#include "system/system_utils.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "foundation/error.h"
#include "testsupport/machine_fixture.h"
#include "winsim/machine_registry.h"
#include "winsim/shutdown.h"
#include "winsim/system_info.h"
#include "winsim/thread_control.h"

namespace {

class SystemUtilsTest : public testsupport::MachineTest {
protected:
    void TearDown() override
    {
        winsim::SetProcessBits(32);
        winsim::ClearInjectedFaults();
    }
};

TEST_F(SystemUtilsTest, GuardSwitchesRedirectionOffForItsScopeAndNests)
{
    winsim::SetProcessBits(32);
    ASSERT_FALSE(winsim::IsWow64FsRedirectionDisabled());
    {
        Windows::Wow64FsRedirectionGuard outer;
        EXPECT_TRUE(winsim::IsWow64FsRedirectionDisabled());
        {
            Windows::Wow64FsRedirectionGuard inner;
            EXPECT_TRUE(winsim::IsWow64FsRedirectionDisabled());
        }
        // The inner guard gives back the state it found.
        EXPECT_TRUE(winsim::IsWow64FsRedirectionDisabled());
    }
    EXPECT_FALSE(winsim::IsWow64FsRedirectionDisabled());
}

TEST_F(SystemUtilsTest, GuardInNativeProcessChangesNothing)
{
    winsim::SetProcessBits(64);
    {
        Windows::Wow64FsRedirectionGuard guard;
        EXPECT_FALSE(winsim::IsWow64FsRedirectionDisabled());
    }
    EXPECT_FALSE(winsim::IsWow64FsRedirectionDisabled());
}

TEST_F(SystemUtilsTest, BitnessDecidesWow64AndTheSystemView)
{
    struct Case {
        const char* name;
        int bits;
        bool wow64;
        WORD seenArchitecture;
    };
    const Case cases[] = {
        {"Process32", 32, true, PROCESSOR_ARCHITECTURE_INTEL},
        {"Process64", 64, false, PROCESSOR_ARCHITECTURE_AMD64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::SetProcessBits(c.bits);
        EXPECT_EQ(Windows::IsWow64Process(), c.wow64);
        SYSTEM_INFO seen{};
        Windows::GetSystemInfo(seen, false);
        EXPECT_EQ(seen.wProcessorArchitecture, c.seenArchitecture);
        SYSTEM_INFO native{};
        Windows::GetSystemInfo(native, true);
        EXPECT_EQ(native.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
        EXPECT_GE(native.dwNumberOfProcessors, 1u);
    }
}

TEST_F(SystemUtilsTest, ShutdownAndRestartAreRequestedWithTheProductMessage)
{
    EXPECT_EQ(Windows::ShutdownSystem(false, false), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(Windows::RebootSystem(true), static_cast<DWORD>(ERROR_SUCCESS));
    const auto requests = winsim::ReadShutdownRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].call, "InitiateSystemShutdownW");
    EXPECT_FALSE(requests[0].reboot);
    EXPECT_FALSE(requests[0].force);
    EXPECT_EQ(requests[0].timeout, 0u);
    EXPECT_EQ(requests[0].message, L"Quillora Agent");
    EXPECT_TRUE(requests[1].reboot);
    EXPECT_TRUE(requests[1].force);
}

TEST_F(SystemUtilsTest, LockedWorkstationRefusalIsReportedNotForced)
{
    winsim::SetWorkstationLocked(true);
    EXPECT_EQ(Windows::RebootSystem(false), static_cast<DWORD>(ERROR_MACHINE_LOCKED));
    EXPECT_TRUE(winsim::ReadShutdownRequests().empty());

    // Forcing is the caller's choice.
    EXPECT_EQ(Windows::RebootSystem(true), static_cast<DWORD>(ERROR_SUCCESS));
    const auto requests = winsim::ReadShutdownRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].force);
}

TEST_F(SystemUtilsTest, PreinstallationEnvironmentUsesTheNativeCall)
{
    struct Case {
        const char* name;
        bool reboot;
        bool powerOff;
    };
    const Case cases[] = {{"Restart", true, false}, {"PowerOff", false, true}};
    winsim::ImportRegistry("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\MiniNT]\n");
    winsim::SetWorkstationLocked(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Windows::ShutdownSystem(false, c.reboot), static_cast<DWORD>(ERROR_SUCCESS));
        const auto requests = winsim::ReadShutdownRequests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().call, "NtShutdownSystem");
        EXPECT_EQ(requests.back().reboot, c.reboot);
        EXPECT_EQ(requests.back().powerOff, c.powerOff);
    }
}

TEST_F(SystemUtilsTest, DescriptorForHexSidGrantsAdministratorsInheritedFullAccess)
{
    const auto holder = FolderPermissions::CreateNewSecurityDescriptor(L"S-1-5-0x20-0x220", 0x1F01FF);
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(holder->dacl, nullptr);
    ULONG count = 0;
    PEXPLICIT_ACCESS_W entries = nullptr;
    ASSERT_EQ(GetExplicitEntriesFromAclW(holder->dacl, &count, &entries), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(entries[0].grfAccessPermissions, 0x1F01FFu);
    EXPECT_EQ(entries[0].grfInheritance, static_cast<DWORD>(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
    wchar_t text[256];
    ASSERT_EQ(entries[0].Trustee.TrusteeForm, TRUSTEE_IS_SID);
    ASSERT_TRUE(Windows::SidToString(text, reinterpret_cast<PSID>(entries[0].Trustee.ptstrName)));
    EXPECT_STREQ(text, L"S-1-5-32-544");
    LocalFree(entries);
}

TEST_F(SystemUtilsTest, BadSidThrowsWithWindowsCause)
{
    try {
        FolderPermissions::CreateNewSecurityDescriptor(L"not-a-sid", GENERIC_ALL);
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 0x2fc0604u);
        const std::wstring text = Common::Error::FormatText(error);
        EXPECT_NE(text.find(L"Failed to obtain a new security descriptor for SID: 'not-a-sid'."), std::wstring::npos);
        EXPECT_EQ(error.GetCause().GetCode(), Common::kSystemErrorCode);
    }
}

TEST_F(SystemUtilsTest, FolderGetsProtectedDacl)
{
    ASSERT_EQ(::mkdir(machine_.Path("drive_c").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(machine_.Path("drive_c/ProgramData").c_str(), 0755), 0);
    const auto holder = FolderPermissions::CreateNewSecurityDescriptor(L"S-1-5-18", 0x1F01FF);
    EXPECT_EQ(FolderPermissions::SetSecurityDescriptor(
                  L"C:\\ProgramData", DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, holder->dacl),
              0u);
    const std::wstring dacl = winsim::ReadFileDacl(L"C:\\ProgramData");
    EXPECT_EQ(dacl.rfind(L"D:P", 0), 0u) << dacl;
    EXPECT_NE(dacl.find(L"SY"), std::wstring::npos) << dacl;
}

TEST_F(SystemUtilsTest, MissingFolderThrowsWithPath)
{
    const auto holder = FolderPermissions::CreateNewSecurityDescriptor(L"S-1-5-18", 0x1F01FF);
    try {
        FolderPermissions::SetSecurityDescriptor(L"C:\\Missing\\Folder", DACL_SECURITY_INFORMATION, holder->dacl);
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 0x2fc0605u);
        EXPECT_NE(Common::Error::FormatText(error).find(L"Failed to set security information of folder "
                                                        L"'C:\\Missing\\Folder'."),
                  std::wstring::npos);
    }
}

}  // namespace
