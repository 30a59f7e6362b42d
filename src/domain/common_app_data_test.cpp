/*
 * Checks how the installer creates, inspects and protects its folder under the common
 * application-data folder, along with a few small helpers for timestamps, handles and the module
 * path. The folder tests set up a simulated machine with a chosen process identity, owner, DACL or
 * junction, call the installer, then read the folder's security back as SDDL and compare it as
 * text. The process identity is shared state, so a test that changes it relies on a reset before
 * later work runs. On Windows the simulation is not available and a single skipped test takes the
 * place of the whole set.
 */
#include "domain/common_app_data.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <regex>
#include <string>
#include <vector>

#include "files/file_object.h"
#include "files/winnt_dir.h"
#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/strings.h"
#include "system/accounts.h"
#include "testsupport/machine_fixture.h"
#ifndef _WIN32
#include "winsim/machine_security.h"

namespace {

constexpr wchar_t kFolder[] = L"C:\\ProgramData\\Varonel";
// Lies inside kFolder, so when kFolder is a junction this path resolves into the junction's
// target.
constexpr wchar_t kLogs[] = L"C:\\ProgramData\\Varonel\\InstallationLogs";
// What the installer gives its folder: full control for Administrators,
// LocalSystem and NetworkService, inherited below, nothing from the parent.
constexpr wchar_t kProtectedDacl[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FA;;;NS)";
// What a folder under the common application-data folder usually inherits:
// ordinary users may add files and folders.
constexpr wchar_t kOpenDacl[] = L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;CI;0x116;;;BU)";

// The owner and DACL of a file or folder as SDDL, or "<error N>".
std::wstring Security(const std::wstring& path, SECURITY_INFORMATION parts)
{
    DWORD needed = 0;
    // The first call passes no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER while
    // it fills in the needed size. Any other outcome, such as a missing path, becomes the error
    // text, so a comparison in a test fails with a readable value instead of stopping the helper.
    if (::GetFileSecurityW(path.c_str(), parts, nullptr, 0, &needed) || ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return L"<error " + std::to_wstring(::GetLastError()) + L">";
    std::vector<BYTE> buffer(needed);
    if (!::GetFileSecurityW(path.c_str(), parts, buffer.data(), needed, &needed))
        return L"<error " + std::to_wstring(::GetLastError()) + L">";
    LPWSTR text = nullptr;
    // Only the parts asked for are written out: OWNER_SECURITY_INFORMATION alone gives text such
    // as "O:BA", the DACL alone gives text that starts with "D:", and both together give one
    // string with the two in sequence.
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1, parts, &text, nullptr))
        return L"<unreadable>";
    // The text is copied first because the converted string belongs to the system's local heap and
    // is released on the next line.
    std::wstring result = text;
    ::LocalFree(text);
    return result;
}

std::wstring Owner(const std::wstring& path)
{
    return Security(path, OWNER_SECURITY_INFORMATION);
}

std::wstring Dacl(const std::wstring& path)
{
    return Security(path, DACL_SECURITY_INFORMATION);
}

// Makes a folder with the descriptor given as SDDL.
void MakeFolder(const std::wstring& path, const std::wstring& sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // ASSERT_TRUE returns from this helper only. The calling test carries on after a failure here,
    // although it is already marked as failed.
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                       nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const BOOL made = ::CreateDirectoryW(path.c_str(), &attributes);
    // The error is saved before LocalFree, which could overwrite the thread's last error and make
    // the failure message misleading.
    const DWORD error = ::GetLastError();
    ::LocalFree(descriptor);
    ASSERT_TRUE(made) << "error " << error;
}

// Makes `link` a junction to the existing folder `target`.
void MakeJunction(const std::wstring& link, const std::wstring& target)
{
    // The directory object for the current folder serves only as the way to reach CreateSymLink;
    // both paths passed in by the tests are absolute. The call reports failure through GetError,
    // so the result is checked there and not by a return value.
    file_ptr<winnt_dir> current(open_current_dir());
    ASSERT_TRUE(current);
    current->CreateSymLink(link.c_str(), target.c_str(), 0, 0);
    ASSERT_FALSE(current->GetError()) << Common::ErrorToUtf8(current->GetError());
}

bool Exists(const std::wstring& path)
{
    // Answers false for any failure to read the attributes, not just for a missing file. A path
    // that runs through a junction is followed to the target folder.
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteFile(const std::wstring& path)
{
    // CREATE_NEW makes the call fail if the file is already there, so a test cannot pass on a file
    // left by something else. The file stays empty; only its presence matters.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);
}

// Gives each folder test an existing C:\ProgramData and puts the process identity back afterwards.
// The installer's own folder is deliberately not made here, because its absence or its prior state
// is what the tests vary.
class CommonAppData : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        // The common application-data folder exists on every machine.
        if (!Exists(L"C:\\ProgramData")) {
            ASSERT_TRUE(::CreateDirectoryW(L"C:\\ProgramData", nullptr));
        }
    }
    // Runs even when a test stopped at a failed assertion or left another identity set, so that
    // the next test does not start as a standard user or LocalSystem.
    void TearDown() override { winsim::ResetIdentities(); }

    // A folder made beforehand by a standard user of the machine, who owns it.
    static std::wstring MakeUserFolder(const std::wstring& path)
    {
        const winsim::TokenIdentity user = winsim::MachineUser(1001);
        // The identity has to change before the folder is made, since a standard user may name
        // himself as owner, and it goes back straight after, so the installer code that follows
        // runs as the default identity.
        winsim::SetProcessIdentity(user);
        // The descriptor holds an owner and no DACL. The resulting list is therefore not fixed
        // text here, and the refusal test compares it with a snapshot.
        MakeFolder(path, L"O:" + user.user);
        winsim::ResetIdentities();
        return user.user;
    }
};

TEST_F(CommonAppData, MissingFolderIsCreatedForAdministratorsWithTheProtectedList)
{
    // Pins the difference between asking and preparing: the accessibility check answers false for
    // the missing folder, while GetCommonAppDataDirectory still returns an object with its path,
    // ending in a backslash.
    EXPECT_FALSE(EnterpriseInstaller::IsCommonAppDataDirectoryAccessible());
    file_ptr<i_dir> folder(EnterpriseInstaller::GetCommonAppDataDirectory());
    ASSERT_TRUE(folder);
    EXPECT_STREQ(folder->GetPath(), L"C:\\ProgramData\\Varonel\\");

    EnterpriseInstaller::PrepareCommonAppDataDirectory();
    EXPECT_TRUE(EnterpriseInstaller::IsCommonAppDataDirectoryAccessible());
    EXPECT_EQ(Owner(kFolder), L"O:BA");
    EXPECT_EQ(Dacl(kFolder), kProtectedDacl);

    // The logs folder is named, not made.
    EXPECT_EQ(EnterpriseInstaller::GetInstallationLogsDirectory(), kLogs);
    EXPECT_FALSE(Exists(kLogs));
    // Read a second time because asking for the logs path also goes through the folder check; a
    // protected folder must come out of that unchanged.
    EXPECT_EQ(Dacl(kFolder), kProtectedDacl);
}

TEST_F(CommonAppData, LocalSystemMakesTheFolderForAdministratorsToo)
{
    winsim::SetProcessIdentity(winsim::LocalSystem());
    // No explicit prepare call comes first: asking for the logs path is enough to create the
    // parent folder. The owner must be Administrators even though the creating process is
    // LocalSystem.
    EXPECT_EQ(EnterpriseInstaller::GetInstallationLogsDirectory(), kLogs);
    EXPECT_EQ(Owner(kFolder), L"O:BA");
    EXPECT_EQ(Dacl(kFolder), kProtectedDacl);
}

TEST_F(CommonAppData, StandardUserCannotMakeTheFolder)
{
    // Without elevation Administrators cannot be made the owner: no folder is
    // left behind that a later, elevated run would have to refuse.
    winsim::SetProcessIdentity(winsim::MachineUser(1001));
    try {
        EnterpriseInstaller::PrepareCommonAppDataDirectory();
        FAIL() << "a folder was made without elevation";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), EnterpriseInstaller::ErrorCode::InstallationError);
        // The installer's error wraps the system's: the outer code says the installation failed,
        // the inner Windows code says why, and the path field names the folder concerned.
        EXPECT_EQ(InstSupp::GetWindowsErrorCode(error), DWORD{ERROR_INVALID_OWNER});
        EXPECT_STREQ(error.GetWideField("path"), kFolder);
    }
    EXPECT_FALSE(Exists(kFolder));
}

TEST_F(CommonAppData, UnsafeExistingFolderIsRefusedAndLeftAsItIs)
{
    struct Case {
        // The name goes into the trace of a failure; code both selects the setup below and is the
        // error expected from the installer.
        const char* name;
        uint32_t code;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"ForeignOwner", EnterpriseInstaller::ErrorCode::ProgramDataFolderForeignOwner,
         L"Folder C:\\ProgramData\\Varonel is created by non-administrator. Delete this folder manually, and then "
         L"start the installation again."},
        {"Link", EnterpriseInstaller::ErrorCode::ProgramDataFolderIsLink,
         L"Folder C:\\ProgramData\\Varonel is a link to another folder. Delete this link manually, and then start "
         L"the installation again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own machine, so the folder or link from one case cannot affect the
        // next. C:\ProgramData has to be made again because SetUp ran for a different machine.
        testsupport::ScopedMachine machine;
        ASSERT_TRUE(::CreateDirectoryW(L"C:\\ProgramData", nullptr));
        // The path whose security must not change: the folder itself for a foreign owner, but the
        // target for a link, since that is what a careless takeover would alter.
        std::wstring checked = kFolder;
        std::wstring owner;
        if (c.code == EnterpriseInstaller::ErrorCode::ProgramDataFolderForeignOwner) {
            owner = MakeUserFolder(kFolder);
        } else {
            // A link to a folder that the user owns and may fill.
            owner = MakeUserFolder(L"C:\\Shared");
            MakeJunction(kFolder, L"C:\\Shared");
            checked = L"C:\\Shared";
        }
        // Taken after the setup and before the installer is called, so it records exactly what the
        // user left.
        const std::wstring before = Security(checked, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);

        // The folder is there and readable; using it is what is refused.
        EXPECT_TRUE(EnterpriseInstaller::IsCommonAppDataDirectoryAccessible());
        // Both entry points must refuse: call 0 prepares the folder, call 1 asks for the logs
        // path. The second round also shows that the first refusal did not change the state into
        // something acceptable.
        for (int call = 0; call < 2; ++call) {
            try {
                if (call == 0)
                    EnterpriseInstaller::PrepareCommonAppDataDirectory();
                else
                    (void)EnterpriseInstaller::GetInstallationLogsDirectory();
                // ADD_FAILURE does not return, so the second call and the checks after the loop
                // still run.
                ADD_FAILURE() << "the folder was accepted (call " << call << ")";
            } catch (const Common::Error& error) {
                EXPECT_EQ(error.GetCode(), c.code);
                EXPECT_EQ(error.GetDescription(), c.text);
                EXPECT_STREQ(error.GetWideField("path"), kFolder);
            }
        }
        // Never taken over: owner and list as they were, the link still a
        // link, nothing made inside.
        EXPECT_EQ(Security(checked, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION), before);
        EXPECT_EQ(Owner(checked), L"O:" + owner);
        // In the link case this path leads into C:\Shared, so the check also covers a logs folder
        // made in the target.
        EXPECT_FALSE(Exists(kLogs));
        std::wstring ownerSid;
        file_ptr<i_dir> folder(EnterpriseInstaller::GetCommonAppDataDirectory());
        // The inspection is asked directly as well, which ties each error code to the trust value
        // behind it.
        EXPECT_EQ(EnterpriseInstaller::InspectProgramDataFolder(*folder, ownerSid),
                  c.code == EnterpriseInstaller::ErrorCode::ProgramDataFolderIsLink
                      ? EnterpriseInstaller::ProgramDataFolderTrust::Link
                      : EnterpriseInstaller::ProgramDataFolderTrust::ForeignOwner);
    }
}

TEST_F(CommonAppData, TrustedFolderOpenToUsersGetsTheProtectedList)
{
    // Owner and list join into one SDDL string that starts "O:BAD:(A;OICI;FA;;;SY)". The owner is
    // trusted, so the folder is repaired and not refused.
    MakeFolder(kFolder, std::wstring(L"O:BA") + kOpenDacl);
    WriteFile(L"C:\\ProgramData\\Varonel\\settings.xml");

    EXPECT_EQ(EnterpriseInstaller::GetInstallationLogsDirectory(), kLogs);
    EXPECT_EQ(Owner(kFolder), L"O:BA");
    EXPECT_EQ(Dacl(kFolder), kProtectedDacl);
    // The list is replaced on the existing folder; a delete and a fresh create would lose this
    // file.
    EXPECT_TRUE(Exists(L"C:\\ProgramData\\Varonel\\settings.xml"));
}

TEST_F(CommonAppData, SafeFolderKeepsItsList)
{
    struct Case {
        const char* name;
        const wchar_t* sddl;
        bool kept;
    };
    // The second and last rows both hold an entry that applies to children only. It is accepted
    // for creator-owner (CO) but causes a replacement for ordinary users (BU), so entries that do
    // not affect the folder itself still count.
    const Case cases[] = {
        // Protected, and only the trusted accounts may change it: left alone.
        {"SystemOwnedReadableByUsers", L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;BU)", true},
        {"CreatorOwner", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICIIO;FA;;;CO)", true},
        // Not protected, or a changing right for someone else: replaced.
        {"NotProtected", L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", false},
        {"UsersMayAddFolders", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x4;;;BU)", false},
        {"EveryoneMayChangeTheList", L"O:SYD:P(A;OICI;FA;;;SY)(A;;0x40000;;;WD)", false},
        {"InheritedByChildrenOnly", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;FA;;;BU)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        ASSERT_TRUE(::CreateDirectoryW(L"C:\\ProgramData", nullptr));
        // Only LocalSystem may make LocalSystem the owner.
        if (std::wstring(c.sddl).rfind(L"O:SY", 0) == 0)
            winsim::SetProcessIdentity(winsim::LocalSystem());
        MakeFolder(kFolder, c.sddl);
        // Back to the default identity before the installer runs, so that the LocalSystem rows are
        // tested from the same account as the others.
        winsim::ResetIdentities();
        // The list is read back from the folder because c.sddl also carries the owner and could
        // not be compared with Dacl directly.
        const std::wstring before = Dacl(kFolder);
        EnterpriseInstaller::PrepareCommonAppDataDirectory();
        EXPECT_EQ(Dacl(kFolder), c.kept ? before : std::wstring(kProtectedDacl));
    }
}

TEST_F(CommonAppData, UnsafeLogsFolderIsRefused)
{
    // The parent is made properly first, so the refusal below can only come from the logs folder,
    // as the path field confirms.
    EnterpriseInstaller::PrepareCommonAppDataDirectory();
    MakeUserFolder(L"C:\\Shared");
    MakeJunction(kLogs, L"C:\\Shared");
    try {
        (void)EnterpriseInstaller::GetInstallationLogsDirectory();
        FAIL() << "a linked logs folder was accepted";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), EnterpriseInstaller::ErrorCode::ProgramDataFolderIsLink);
        EXPECT_STREQ(error.GetWideField("path"), kLogs);
    }
}

TEST_F(CommonAppData, TimestampOfLogFolderNames)
{
    // 2024-03-07 09:05:01 UTC; the fields are taken as the value holds them.
    const Common::DateTime time(Common::DateTime::Utc, 1709802301, 999000000);
    // The last argument, 999000000, must not push the seconds up: the result ends in 01, not 02.
    EXPECT_EQ(EnterpriseInstaller::FormatTimestamp(time), L"2024-03-07-09-05-01");
    const std::wstring now = EnterpriseInstaller::FormatTimestamp();
    // The current time cannot be known in advance, so only the shape of the text is checked.
    EXPECT_TRUE(std::regex_match(now, std::wregex(L"\\d{4}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{2}")))
        << Core::ConvertToUtf8(now);
}

TEST_F(CommonAppData, HandleHolderClosesOnce)
{
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    {
        EnterpriseInstaller::HandleHolder<void*> holder(event);
        // Close resets the stored handle to INVALID_HANDLE_VALUE. That makes the second Close and
        // the destructor do nothing further with it.
        holder.Close();
        EXPECT_EQ(holder.handle, INVALID_HANDLE_VALUE);
        holder.Close();
    }
    // CloseHandle fails on a handle that is already closed, so FALSE here shows that the holder
    // really released the event.
    EXPECT_FALSE(::CloseHandle(event));

    // The destructor closes what is still held.
    const HANDLE another = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    { EnterpriseInstaller::HandleHolder<void*> holder(another); }
    EXPECT_FALSE(::CloseHandle(another));
}

TEST_F(CommonAppData, ModulePathIsTheProgramsFile)
{
    const std::wstring path = EnterpriseInstaller::GetModulePath();
    EXPECT_NE(path.find(L"domain_tests"), std::wstring::npos) << Core::ConvertToUtf8(path);
}

}  // namespace
#else

TEST(CommonAppDataOnWindows, NeedsTheStandIn)
{
    // The file still contributes one test on Windows, reported as skipped, so the absence of these
    // cases shows in the results.
    GTEST_SKIP() << "the program-data folder cases set up owners, identities and links through the stand-in's test controls";
}

#endif
