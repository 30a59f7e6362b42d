/*
 * Exercises the file security calls end to end by writing descriptors as SDDL, reading them back
 * as SDDL and comparing the text. The fixture makes one fresh file per test, and its Read and
 * Write helpers turn failures into comparable values. Most checks go through GetFileSecurityW,
 * which fills in defaults, while ReadFileDacl shows whether a DACL was really kept. Some tests
 * switch the process identity, which is shared state that the fixture resets afterwards.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "winsim/file_security.h"
#include "winsim/machine_security.h"

namespace {

class FileSecurity : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        // Made without security attributes, so each test starts with a file that has nothing kept.
        HANDLE file = ::CreateFileW(L"C:\\kept.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ::CloseHandle(file);
    }
    // The identity outlives a single test, so a user set in one would otherwise change owners and
    // refusals in the next.
    void TearDown() override { winsim::ResetIdentities(); }

    // The parts of the file's descriptor as SDDL, or "<error N>".
    static std::wstring Read(const wchar_t* path, SECURITY_INFORMATION information)
    {
        DWORD needed = 0;
        // The size query has to fail with ERROR_INSUFFICIENT_BUFFER; success or another error ends
        // up in the error text.
        if (::GetFileSecurityW(path, information, nullptr, 0, &needed) ||
            ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return L"<error " + std::to_wstring(::GetLastError()) + L">";
        std::vector<BYTE> buffer(needed);
        DWORD again = 0;
        if (!::GetFileSecurityW(path, information, buffer.data(), needed, &again))
            return L"<error " + std::to_wstring(::GetLastError()) + L">";
        EXPECT_EQ(again, needed);
        LPWSTR text = nullptr;
        // The same `information` is used for the conversion, so the text holds only the parts
        // asked for.
        if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1, information,
                                                                    &text, nullptr))
            return L"<unreadable>";
        // Copied before LocalFree releases the buffer that `text` points to.
        std::wstring result = text;
        ::LocalFree(text);
        return result;
    }

    // Sets the parts from SDDL; the Win32 error, 0 on success.
    static DWORD Write(const wchar_t* path, SECURITY_INFORMATION information, const wchar_t* sddl)
    {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        // A conversion error comes back through the same return value as an error of the set call,
        // so the SDDL in a test must be valid for its expected code to mean anything.
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
            return ::GetLastError();
        const BOOL ok = ::SetFileSecurityW(path, information, descriptor);
        // Fetched before LocalFree, which could overwrite the last error.
        const DWORD error = ok ? 0 : ::GetLastError();
        ::LocalFree(descriptor);
        return error;
    }
};

TEST_F(FileSecurity, UntouchedFileBelongsToTheTokensDefaultOwner)
{
    // The process runs as the machine's administrator, whose objects belong
    // to Administrators.
    EXPECT_EQ(Read(L"C:\\kept.txt", OWNER_SECURITY_INFORMATION), L"O:BA");
    // The combined read and execute mask has no SDDL abbreviation, unlike FA, and so appears as a
    // number.
    EXPECT_EQ(Read(L"C:\\kept.txt", DACL_SECURITY_INFORMATION), L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)");
    const winsim::TokenIdentity user = winsim::MachineUser(1001);
    winsim::SetProcessIdentity(user);
    // The file itself was not touched in between; the new answer shows that the default owner is
    // worked out at each read.
    EXPECT_EQ(Read(L"C:\\kept.txt", OWNER_SECURITY_INFORMATION), L"O:" + user.user);
}

TEST_F(FileSecurity, PartsAreSetAndKeptApart)
{
    // The process's own user is an owner it may assign, so no privilege is needed.
    const std::wstring self = winsim::ProcessIdentity().user;
    EXPECT_EQ(Write(L"C:\\kept.txt", OWNER_SECURITY_INFORMATION, (L"O:" + self).c_str()), 0u);
    EXPECT_EQ(Write(L"C:\\kept.txt", DACL_SECURITY_INFORMATION, L"D:P(A;;FA;;;BA)(A;;FR;;;WD)"), 0u);
    // Two separate writes, one combined read: the DACL write must not have dropped the owner.
    EXPECT_EQ(Read(L"C:\\kept.txt", OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
              L"O:" + self + L"D:P(A;;FA;;;BA)(A;;FR;;;WD)");
    EXPECT_EQ(winsim::ReadFileDacl(L"C:\\kept.txt"), L"D:P(A;;FA;;;BA)(A;;FR;;;WD)");

    // Setting the DACL by name keeps the owner.
    EXPLICIT_ACCESS_W entry{};
    PACL dacl = nullptr;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID users = nullptr;
    ASSERT_TRUE(::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0,
                                           0, &users));
    entry.grfAccessPermissions = GENERIC_READ;
    entry.grfAccessMode = SET_ACCESS;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(users);
    // With no old ACL to merge into, the new one holds just this single entry.
    ASSERT_EQ(::SetEntriesInAclW(1, &entry, nullptr, &dacl), DWORD{ERROR_SUCCESS});
    // A writable array, because the API takes a non-const LPWSTR.
    wchar_t path[] = L"C:\\kept.txt";
    EXPECT_EQ(::SetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
              DWORD{ERROR_SUCCESS});
    ::LocalFree(dacl);
    ::FreeSid(users);
    EXPECT_EQ(Read(L"C:\\kept.txt", OWNER_SECURITY_INFORMATION), L"O:" + self);
    // The earlier P is gone because the call passed no protection flag. GR instead of FR shows
    // that the generic right is kept as given, not mapped to file rights.
    EXPECT_EQ(Read(L"C:\\kept.txt", DACL_SECURITY_INFORMATION), L"D:(A;;GR;;;BU)");
}

TEST_F(FileSecurity, RenamedEntriesKeepTheirDacl)
{
    // A file moved over another takes its own DACL along and the replaced
    // file's is gone.
    HANDLE other = ::CreateFileW(L"C:\\target.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    ::CloseHandle(other);
    // The two files get different DACLs, so the read after the move tells whose survived.
    EXPECT_EQ(Write(L"C:\\target.txt", DACL_SECURITY_INFORMATION, L"D:P(A;;FR;;;WD)"), 0u);
    EXPECT_EQ(Write(L"C:\\kept.txt", DACL_SECURITY_INFORMATION, L"D:P(A;;FA;;;SY)"), 0u);
    ASSERT_TRUE(::MoveFileExW(L"C:\\kept.txt", L"C:\\target.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read(L"C:\\target.txt", DACL_SECURITY_INFORMATION), L"D:P(A;;FA;;;SY)");
    // ReadFileDacl is used because the old name no longer exists and GetFileSecurityW would only
    // return an error.
    EXPECT_EQ(winsim::ReadFileDacl(L"C:\\kept.txt"), L"");

    // A renamed folder takes the DACLs of its entries along.
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\dir", nullptr));
    // The file brings its SY entry into the folder, which then gets a DACL of its own. The rename
    // below therefore has to move both the folder's key and one beneath it.
    ASSERT_TRUE(::MoveFileExW(L"C:\\target.txt", L"C:\\dir\\inner.txt", 0));
    EXPECT_EQ(Write(L"C:\\dir", DACL_SECURITY_INFORMATION, L"D:P(A;OICI;FA;;;BA)"), 0u);
    ASSERT_TRUE(::MoveFileExW(L"C:\\dir", L"C:\\renamed", 0));
    EXPECT_EQ(Read(L"C:\\renamed", DACL_SECURITY_INFORMATION), L"D:P(A;OICI;FA;;;BA)");
    EXPECT_EQ(Read(L"C:\\renamed\\inner.txt", DACL_SECURITY_INFORMATION), L"D:P(A;;FA;;;SY)");
    EXPECT_EQ(winsim::ReadFileDacl(L"C:\\dir"), L"");
    EXPECT_EQ(winsim::ReadFileDacl(L"C:\\dir\\inner.txt"), L"");
}

TEST_F(FileSecurity, RefusedRequests)
{
    // Each row is one Write that must fail with `error`. The Sacl row uses a descriptor without a
    // SACL, which is enough because the requested bit alone is refused. The last two rows tell a
    // missing file from a missing folder on the way to it.
    struct Case {
        const char* name;
        const wchar_t* path;
        SECURITY_INFORMATION information;
        const wchar_t* sddl;
        DWORD error;
    } cases[] = {
        {"OwnerTheCallerIsNot", L"C:\\kept.txt", OWNER_SECURITY_INFORMATION, L"O:S-1-5-21-1-2-3-1001",
         ERROR_INVALID_OWNER},
        {"DaclMissing", L"C:\\kept.txt", DACL_SECURITY_INFORMATION, L"O:BA", ERROR_INVALID_SECURITY_DESCR},
        {"OwnerMissing", L"C:\\kept.txt", OWNER_SECURITY_INFORMATION, L"D:(A;;FA;;;BA)",
         ERROR_INVALID_SECURITY_DESCR},
        {"Sacl", L"C:\\kept.txt", SACL_SECURITY_INFORMATION, L"D:(A;;FA;;;BA)", ERROR_PRIVILEGE_NOT_HELD},
        {"MissingFile", L"C:\\none.txt", DACL_SECURITY_INFORMATION, L"D:(A;;FA;;;BA)", ERROR_FILE_NOT_FOUND},
        {"MissingFolder", L"C:\\no\\none.txt", DACL_SECURITY_INFORMATION, L"D:(A;;FA;;;BA)",
         ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        // Names the failing row in the output, since all rows share one assertion.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Write(c.path, c.information, c.sddl), c.error);
    }
    // Nothing of it was kept.
    EXPECT_EQ(Read(L"C:\\kept.txt", OWNER_SECURITY_INFORMATION), L"O:BA");
    // The owner above would read O:BA by default as well; the empty text here shows directly that
    // no DACL reached the store.
    EXPECT_EQ(winsim::ReadFileDacl(L"C:\\kept.txt"), L"");

    // Error 2 is ERROR_FILE_NOT_FOUND, and 1314 below is ERROR_PRIVILEGE_NOT_HELD.
    EXPECT_EQ(Read(L"C:\\none.txt", OWNER_SECURITY_INFORMATION), L"<error 2>");
    EXPECT_EQ(Read(L"C:\\kept.txt", SACL_SECURITY_INFORMATION), L"<error 1314>");
    EXPECT_FALSE(::SetFileSecurityW(L"C:\\kept.txt", DACL_SECURITY_INFORMATION, nullptr));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
}

TEST_F(FileSecurity, NewFolderKeepsTheDescriptorItWasMadeWith)
{
    // Made with an owner and a protected DACL: both are what the folder shows.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Administrators is an owner the default test identity may assign, so the first creation
    // passes.
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)",
                                                                       SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\made", &attributes));
    EXPECT_EQ(Read(L"C:\\made", OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
              L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)");

    // An owner that the caller may not assign stops the creation: nothing is made.
    winsim::SetProcessIdentity(winsim::MachineUser(1001));
    // The very same attributes that worked above now fail, so only the change of identity can be
    // the cause.
    EXPECT_FALSE(::CreateDirectoryW(L"C:\\refused", &attributes));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_INVALID_OWNER});
    // Checks that the refusal came before the folder was made, not after.
    EXPECT_EQ(::GetFileAttributesW(L"C:\\refused"), INVALID_FILE_ATTRIBUTES);
    ::LocalFree(descriptor);

    // The user may make a folder that it owns.
    const std::wstring user = winsim::MachineUser(1001).user;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW((L"O:" + user).c_str(), SDDL_REVISION_1,
                                                                       &descriptor, nullptr));
    // The attributes still point to the freed first descriptor and must be given the new one
    // before use.
    attributes.lpSecurityDescriptor = descriptor;
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\mine", &attributes));
    ::LocalFree(descriptor);
    // Back to the administrator, whose default owner would read as O:BA; the user's SID below can
    // therefore come only from the store.
    winsim::ResetIdentities();
    EXPECT_EQ(Read(L"C:\\mine", OWNER_SECURITY_INFORMATION), L"O:" + user);
    // The descriptor had an owner and no DACL, and a part that was not supplied must not be
    // recorded.
    EXPECT_EQ(winsim::ReadFileDacl(L"C:\\mine"), L"");

    // Without a descriptor nothing is kept.
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\plain", nullptr));
    EXPECT_EQ(winsim::ReadFileDacl(L"C:\\plain"), L"");
}

}  // namespace

namespace {

TEST_F(FileSecurity, NewFolderTakesTheDaclOfItsAttributes)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)", SDDL_REVISION_1,
                                                                       &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\private", &attributes));
    ::LocalFree(descriptor);
    // The descriptor has been freed by now, so the answer rests on what was kept at creation.
    EXPECT_EQ(Read(L"C:\\private", DACL_SECURITY_INFORMATION), L"D:P(A;OICI;FA;;;SY)");

    // Without a descriptor the folder has the drive's default DACL.
    SECURITY_ATTRIBUTES plain{sizeof plain, nullptr, FALSE};
    // Attributes with a null descriptor must act like no attributes at all.
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\open", &plain));
    EXPECT_EQ(winsim::ReadFileDacl(L"C:\\open"), L"");
    // An existing folder stays as it was.
    EXPECT_FALSE(::CreateDirectoryW(L"C:\\private", &plain));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The failed creation must not have cleared or replaced the DACL kept for the existing folder.
    EXPECT_EQ(Read(L"C:\\private", DACL_SECURITY_INFORMATION), L"D:P(A;OICI;FA;;;SY)");
}

}  // namespace
