/*
 * Exercises the system helpers, mostly against a simulated machine whose process bitness, user
 * rights, lock state and registry each test sets up first. The tests then call the helper and read
 * back what the machine recorded: the redirection state, the list of shutdown requests or a
 * folder's DACL. Tests that need such control are skipped on real Windows, while the bitness and
 * folder permission tests have a branch for each platform. The error tests check both the code and
 * the message text, so a changed message in the catalogue shows up here.
 */
#include "system/system_utils.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "foundation/error.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#ifndef _WIN32
#include "winsim/machine_registry.h"
#include "winsim/machine_security.h"
#include "winsim/shutdown.h"
#include "winsim/system_info.h"
#include "winsim/thread_control.h"
#endif

namespace {

constexpr const char* kProcessBits = "a process whose bitness the test chooses, and the redirection state it reads";
constexpr const char* kShutdownRecorder = "shutdown requests kept by the stand-in instead of shutting the machine down";

class SystemUtilsTest : public testsupport::MachineTest {
protected:
#ifndef _WIN32
    // Each test starts as the machine's administrator, whose token holds the
    // shutdown right disabled: an earlier test's enabling does not carry over.
    void SetUp() override { winsim::ResetIdentities(); }
    // Puts back the 32-bit process, clears injected faults and resets the identities, so that a
    // test that changed them, or stopped halfway at a failed assertion, does not affect the next
    // one.
    void TearDown() override
    {
        winsim::SetProcessBits(32);
        winsim::ClearInjectedFaults();
        winsim::ResetIdentities();
    }
#endif
};

TEST_F(SystemUtilsTest, GuardSwitchesRedirectionOffForItsScopeAndNests)
{
    SKIP_ON_REAL_WINDOWS(kProcessBits);
#ifndef _WIN32
    // Redirection applies to 32-bit processes on 64-bit Windows, so the guard has something to
    // switch off. The assertion after it makes sure the test starts with redirection on.
    winsim::SetProcessBits(32);
    ASSERT_FALSE(winsim::IsWow64FsRedirectionDisabled());
    {
        Windows::Wow64FsRedirectionGuard outer;
        EXPECT_TRUE(winsim::IsWow64FsRedirectionDisabled());
        {
            // The inner guard saves "already off" as its old value, so its destructor leaves
            // redirection off. The outer guard saved "on", and it is the one that brings
            // redirection back.
            Windows::Wow64FsRedirectionGuard inner;
            EXPECT_TRUE(winsim::IsWow64FsRedirectionDisabled());
        }
        // The inner guard gives back the state it found.
        EXPECT_TRUE(winsim::IsWow64FsRedirectionDisabled());
    }
    EXPECT_FALSE(winsim::IsWow64FsRedirectionDisabled());
#endif
}

TEST_F(SystemUtilsTest, GuardInNativeProcessChangesNothing)
{
    SKIP_ON_REAL_WINDOWS(kProcessBits);
#ifndef _WIN32
    // A 64-bit process has no redirection to switch off, so the guard must not take hold, and its
    // destructor then has nothing to revert.
    winsim::SetProcessBits(64);
    {
        Windows::Wow64FsRedirectionGuard guard;
        EXPECT_FALSE(winsim::IsWow64FsRedirectionDisabled());
    }
    EXPECT_FALSE(winsim::IsWow64FsRedirectionDisabled());
#endif
}

TEST_F(SystemUtilsTest, BitnessDecidesWow64AndTheSystemView)
{
#ifdef _WIN32
    // This test program is a 64-bit program: the system's own view.
    EXPECT_FALSE(Windows::IsWow64Process());
    // For a 64-bit program the plain and the native view agree, so both calls must name the same
    // architecture.
    SYSTEM_INFO seen{};
    Windows::GetSystemInfo(seen, false);
    EXPECT_EQ(seen.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    SYSTEM_INFO native{};
    Windows::GetSystemInfo(native, true);
    EXPECT_EQ(native.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_GE(native.dwNumberOfProcessors, 1u);
#else
    struct Case {
        const char* name;
        int bits;
        bool wow64;
        WORD seenArchitecture;
    };
    // The machine itself is 64-bit in both cases. A 32-bit process sees an Intel x86 processor
    // through the plain call and AMD64 through the native one; a 64-bit process sees AMD64 through
    // both.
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
#endif
}

TEST_F(SystemUtilsTest, ShutdownAndRestartAreRequestedWithTheProductMessage)
{
    SKIP_ON_REAL_WINDOWS(kShutdownRecorder);
#ifndef _WIN32
    EXPECT_EQ(Windows::ShutdownSystem(false, false), static_cast<DWORD>(ERROR_SUCCESS));
    // RebootSystem passes its force flag on and fixes reboot to true; the second recorded request
    // shows both.
    EXPECT_EQ(Windows::RebootSystem(true), static_cast<DWORD>(ERROR_SUCCESS));
    const auto requests = winsim::ReadShutdownRequests();
    // Requests are kept in the order of the calls. The exact count also shows that each call asked
    // once.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].call, "InitiateSystemShutdownW");
    EXPECT_FALSE(requests[0].reboot);
    EXPECT_FALSE(requests[0].force);
    EXPECT_EQ(requests[0].timeout, 0u);
    EXPECT_EQ(requests[0].message, L"Quillora Agent");
    EXPECT_TRUE(requests[1].reboot);
    EXPECT_TRUE(requests[1].force);
#endif
}

// Without the right to shut down, enabling it fails and nothing is asked.
TEST_F(SystemUtilsTest, ShutdownWithoutTheRightIsRefused)
{
    SKIP_ON_REAL_WINDOWS(kShutdownRecorder);
#ifndef _WIN32
    winsim::TokenIdentity identity = winsim::MachineUser(1001);
    // This token lacks the shutdown privilege altogether, unlike the administrator's, which holds
    // it disabled.
    identity.privileges = {L"SeChangeNotifyPrivilege"};
    winsim::SetProcessIdentity(identity);
    // Windows reports a privilege the token does not hold through the last error
    // ERROR_NOT_ALL_ASSIGNED. ShutdownSystem hands that code back and returns before it makes a
    // request, even though force is true.
    EXPECT_EQ(Windows::RebootSystem(true), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
    EXPECT_TRUE(winsim::ReadShutdownRequests().empty());
#endif
}

TEST_F(SystemUtilsTest, LockedWorkstationRefusalIsReportedNotForced)
{
    SKIP_ON_REAL_WINDOWS(kShutdownRecorder);
#ifndef _WIN32
    winsim::SetWorkstationLocked(true);
    // The refusal must come back as it is. The empty list after it shows that no forced second
    // attempt was made.
    EXPECT_EQ(Windows::RebootSystem(false), static_cast<DWORD>(ERROR_MACHINE_LOCKED));
    EXPECT_TRUE(winsim::ReadShutdownRequests().empty());

    // Forcing is the caller's choice.
    EXPECT_EQ(Windows::RebootSystem(true), static_cast<DWORD>(ERROR_SUCCESS));
    const auto requests = winsim::ReadShutdownRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].force);
#endif
}

TEST_F(SystemUtilsTest, PreinstallationEnvironmentUsesTheNativeCall)
{
    SKIP_ON_REAL_WINDOWS(kShutdownRecorder);
#ifndef _WIN32
    struct Case {
        const char* name;
        bool reboot;
        bool powerOff;
    };
    // The two outcomes exclude each other: reboot true maps to ShutdownReboot, and false to
    // ShutdownPowerOff.
    const Case cases[] = {{"Restart", true, false}, {"PowerOff", false, true}};
    // An empty key is enough, because the check opens it and reads no value.
    winsim::ImportRegistry("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\MiniNT]\n");
    // With a locked workstation the usual unforced request would be refused, so success here shows
    // that the native call was used instead.
    winsim::SetWorkstationLocked(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Windows::ShutdownSystem(false, c.reboot), static_cast<DWORD>(ERROR_SUCCESS));
        const auto requests = winsim::ReadShutdownRequests();
        ASSERT_FALSE(requests.empty());
        // The list grows from one case to the next, so the newest entry is the one that belongs to
        // this case.
        EXPECT_EQ(requests.back().call, "NtShutdownSystem");
        EXPECT_EQ(requests.back().reboot, c.reboot);
        EXPECT_EQ(requests.back().powerOff, c.powerOff);
    }
#endif
}

TEST_F(SystemUtilsTest, DescriptorForHexSidGrantsAdministratorsInheritedFullAccess)
{
    // The SID is written with hexadecimal parts: 0x20 is 32 and 0x220 is 544, which gives
    // S-1-5-32-544, the built-in Administrators group.
    const auto holder = FolderPermissions::CreateNewSecurityDescriptor(L"S-1-5-0x20-0x220", 0x1F01FF);
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(holder->dacl, nullptr);
    ULONG count = 0;
    PEXPLICIT_ACCESS_W entries = nullptr;
    ASSERT_EQ(GetExplicitEntriesFromAclW(holder->dacl, &count, &entries), static_cast<DWORD>(ERROR_SUCCESS));
    // Exactly one entry: the DACL grants the given SID its access and names nobody else.
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(entries[0].grfAccessPermissions, 0x1F01FFu);
    EXPECT_EQ(entries[0].grfInheritance, static_cast<DWORD>(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
    wchar_t text[256];
    // The trustee's name field holds a SID pointer just in this form, so the cast on the next line
    // depends on this check.
    ASSERT_EQ(entries[0].Trustee.TrusteeForm, TRUSTEE_IS_SID);
    ASSERT_TRUE(Windows::SidToString(text, reinterpret_cast<PSID>(entries[0].Trustee.ptstrName)));
    EXPECT_STREQ(text, L"S-1-5-32-544");
    // GetExplicitEntriesFromAclW allocates the array, and its caller must release it with
    // LocalFree.
    LocalFree(entries);
}

TEST_F(SystemUtilsTest, BadSidThrowsWithWindowsCause)
{
    try {
        FolderPermissions::CreateNewSecurityDescriptor(L"not-a-sid", GENERIC_ALL);
        // Reached when nothing was thrown. FAIL records the failure and leaves the test.
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 0x2fc0604u);
        const std::wstring text = Common::Error::FormatText(error);
        EXPECT_NE(text.find(L"Failed to obtain a new security descriptor for SID: 'not-a-sid'."), std::wstring::npos);
        // The outer error says what was attempted; the Windows code sits in its cause, where
        // AddWindowsError put it.
        EXPECT_EQ(error.GetCause().GetCode(), Common::kSystemErrorCode);
    }
}

TEST_F(SystemUtilsTest, FolderGetsProtectedDacl)
{
#ifdef _WIN32
    const std::wstring folder = machine_.DrivePathW("ProgramData");
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
#else
    const std::wstring folder = L"C:\\ProgramData";
    // mkdir creates one level at a time, so the drive's folder has to come before ProgramData. The
    // path C:\ProgramData refers to that folder on the simulated machine.
    ASSERT_EQ(::mkdir(machine_.Path("drive_c").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(machine_.Path("drive_c/ProgramData").c_str(), 0755), 0);
#endif
    // S-1-5-18 is the Local System account, which security descriptor text abbreviates to SY.
    const auto holder = FolderPermissions::CreateNewSecurityDescriptor(L"S-1-5-18", 0x1F01FF);
    // The protected flag stops the folder from inheriting entries from its parent, and it appears
    // as the P in the text checked below.
    EXPECT_EQ(FolderPermissions::SetSecurityDescriptor(
                  folder.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, holder->dacl),
              0u);
#ifdef _WIN32
    // Wine keeps no DACL given to a file: it reads back one made from the
    // file's Unix mode.
    if (testsupport::UnderWine())
        return;
    std::wstring dacl;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Reads the DACL back through Windows instead of trusting the return value above. The
    // descriptor is allocated by the call and is released below.
    ASSERT_EQ(::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      nullptr, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    LPWSTR text = nullptr;
    // If the conversion fails, dacl stays empty and the prefix check at the end fails, so the
    // error is not lost.
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                               &text, nullptr)) {
        dacl = text;
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
#else
    const std::wstring dacl = winsim::ReadFileDacl(folder.c_str());
#endif
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with D:P.
    EXPECT_EQ(dacl.rfind(L"D:P", 0), 0u) << dacl;
    EXPECT_NE(dacl.find(L"SY"), std::wstring::npos) << dacl;
}

TEST_F(SystemUtilsTest, MissingFolderThrowsWithPath)
{
    // Created outside the try block, so an error from building the descriptor fails the test and
    // is not taken for the expected one.
    const auto holder = FolderPermissions::CreateNewSecurityDescriptor(L"S-1-5-18", 0x1F01FF);
    try {
        FolderPermissions::SetSecurityDescriptor(L"C:\\Missing\\Folder", DACL_SECURITY_INFORMATION, holder->dacl);
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 0x2fc0605u);
        // The message must name the folder, because the Windows code in the cause does not say
        // which path was refused.
        EXPECT_NE(Common::Error::FormatText(error).find(L"Failed to set security information of folder "
                                                        L"'C:\\Missing\\Folder'."),
                  std::wstring::npos);
    }
}

}  // namespace
