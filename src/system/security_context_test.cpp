/*
 * Checks that SecurityContext swaps the thread's impersonation and puts it back, and that
 * DeleteRegistryKeyForced removes keys whose security forbids it. The first group nests scopes and
 * asks the thread who it is at each stage, including after token calls that are made to fail. The
 * second group builds keys with chosen owners and DACLs, deletes them and looks at what is left.
 * Impersonation belongs to the thread and outlives a test, so the fixture resets it afterwards.
 * Tests that need made-up accounts or injected faults run only in the simulation.
 */
#include "system/security_context.h"

#include <gtest/gtest.h>

#include "foundation/error.h"
#include "system/layer_nt.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/registry_fixture.h"
#include "testsupport/platform_skip.h"
#ifndef _WIN32
#include "winsim/machine_security.h"
#include "winsim/thread_control.h"
#endif

namespace {

class SecurityContextTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, when the test body has returned early with the thread still
    // impersonating. Without this the next test would start as that user, or meet a fault that was
    // armed but never used.
    void TearDown() override
    {
        ::RevertToSelf();
#ifndef _WIN32
        winsim::ClearInjectedFaults();
        winsim::ResetIdentities();
#endif
    }
    testsupport::ScopedMachine machine_;
    testsupport::ScopedTestRegistry registry_;
};

// Whether the calling thread impersonates anyone.
bool Impersonating()
{
    HANDLE token = nullptr;
    // The call fails when the thread has no token of its own, which is the usual sign of no
    // impersonation. TRUE has the access check use the process's identity, so the rights of the
    // impersonated user do not matter.
    if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token))
        return false;
    ::CloseHandle(token);
    return true;
}

constexpr const char* kFaults = "fault switches of the token calls";
constexpr const char* kSystemOwnedKeys =
    "keys owned by SYSTEM that deny administrators (giving a key away needs the restore privilege)";

TEST_F(SecurityContextTest, NotImpersonatingStaysSo)
{
    {
        Windows::SecurityContext scope;
        EXPECT_FALSE(Impersonating());
    }
    EXPECT_FALSE(Impersonating());
}

TEST_F(SecurityContextTest, DropsAndRestoresImpersonation)
{
#ifdef _WIN32
    // Tokens of this process's own user: the thread impersonates itself, and
    // the inner scope impersonates a copy of the process token.
    HANDLE process = nullptr;
    // TOKEN_DUPLICATE is the access right that DuplicateToken demands of its source.
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE, &process));
    HANDLE other = nullptr;
    ASSERT_TRUE(::DuplicateToken(process, SecurityImpersonation, &other));
    ::CloseHandle(process);
    ASSERT_TRUE(::ImpersonateSelf(SecurityImpersonation));
    {
        Windows::SecurityContext scope;
        EXPECT_FALSE(Impersonating());
        {
            // The outer scope has already reverted the thread, so this one finds no token to save,
            // and its end leaves the thread without impersonation.
            Windows::SecurityContext inner(other);
            EXPECT_TRUE(Impersonating());
        }
        EXPECT_FALSE(Impersonating());
    }
    // The token that the outer scope saved is back once that scope ends.
    EXPECT_TRUE(Impersonating());
    ::RevertToSelf();
    ::CloseHandle(other);
#else
    // Two named users let the checks tell whose identity is active, which a plain yes or no could
    // not.
    HANDLE alice = winsim::CreateTestToken(L"alice");
    HANDLE bob = winsim::CreateTestToken(L"bob");
    ASSERT_TRUE(::ImpersonateLoggedOnUser(alice));
    {
        Windows::SecurityContext scope;
        EXPECT_EQ(winsim::ImpersonatedUser(), L"");
        {
            Windows::SecurityContext inner(bob);
            EXPECT_EQ(winsim::ImpersonatedUser(), L"bob");
        }
        EXPECT_EQ(winsim::ImpersonatedUser(), L"");
    }
    EXPECT_EQ(winsim::ImpersonatedUser(), L"alice");
    ::CloseHandle(alice);
    ::CloseHandle(bob);
#endif
}

#ifndef _WIN32
struct FaultCase {
    const char* name;
    winsim::TokenCall call;
    // The code expected in the thrown error; each failing call has its own.
    uint32_t code;
};
const FaultCase kFaultCases[] = {
    {"OpenToken", winsim::TokenCall::OpenThreadToken, 0x141771},
    {"Revert", winsim::TokenCall::RevertToSelf, 0x141773},
    {"Impersonate", winsim::TokenCall::ImpersonateLoggedOnUser, 0x141772},
};

#endif

TEST_F(SecurityContextTest, FailuresThrowAndKeepThePreviousImpersonation)
{
    SKIP_ON_REAL_WINDOWS(kFaults);
#ifndef _WIN32
    HANDLE alice = winsim::CreateTestToken(L"alice");
    HANDLE bob = winsim::CreateTestToken(L"bob");
    for (const auto& c : kFaultCases) {
        SCOPED_TRACE(c.name);
        // Must come before the fault is armed: in the last case this call would otherwise use the
        // fault up itself.
        ASSERT_TRUE(::ImpersonateLoggedOnUser(alice));
        winsim::FailNextTokenCall(c.call, ERROR_ACCESS_DENIED);
        try {
            Windows::SecurityContext scope(bob);
            // Reached only when the constructor did not throw.
            FAIL() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), c.code);
        }
        // In the first two cases the constructor fails before the identity has changed. In the
        // third the thread has already reverted and the switch to bob fails; the fault hits that
        // one call, so going back to alice works.
        EXPECT_EQ(winsim::ImpersonatedUser(), L"alice");
    }
    ::CloseHandle(alice);
    ::CloseHandle(bob);
#endif
}

bool KeyExists(const wchar_t* path)
{
    HKEY key = nullptr;
    const LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, READ_CONTROL | KEY_WOW64_64KEY, &key);
    if (key != nullptr)
        ::RegCloseKey(key);
    // A key that denies access still exists, so only the not-found status counts as absence. The
    // check of the Sealed key relies on this.
    return status != ERROR_FILE_NOT_FOUND;
}

#ifndef _WIN32
// Gives the owner and DACL as one text, so that two states of a key can be compared with a single
// test.
std::wstring KeySddl(const wchar_t* path)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, READ_CONTROL | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return L"<no access>";
    PSECURITY_DESCRIPTOR sd = nullptr;
    ::GetSecurityInfo(key, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      nullptr, nullptr, &sd);
    ::RegCloseKey(key);
    LPWSTR text = nullptr;
    ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr);
    std::wstring result = text != nullptr ? text : L"";
    ::LocalFree(text);
    ::LocalFree(sd);
    return result;
}
#endif

TEST_F(SecurityContextTest, ForcedDeletionOfAnOrdinaryKey)
{
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Test\\Plain\\Child]\n");
    EXPECT_EQ(Windows::DeleteRegistryKeyForced(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test\\Plain\\Child", KEY_WOW64_64KEY), 0);
    EXPECT_FALSE(KeyExists(L"SOFTWARE\\Test\\Plain\\Child"));
}

TEST_F(SecurityContextTest, ForcedDeletionOfAProtectedTree)
{
    SKIP_ON_REAL_WINDOWS(kSystemOwnedKeys);
    // Owned by SYSTEM; administrators may only take ownership.
    testsupport::AddRegistry(
        "[HKLM\\SOFTWARE\\Test\\Locked]\n;@security=O:SYD:P(A;CI;KA;;;SY)(A;CI;WO;;;BA)\n"
        "[HKLM\\SOFTWARE\\Test\\Locked\\Inner]\n;@security=O:SYD:P(A;CI;KA;;;SY)(A;CI;WO;;;BA)\n"
        "[HKLM\\SOFTWARE\\Test\\Locked\\Inner\\Leaf]\n;@security=O:SYD:P(A;CI;KA;;;SY)(A;CI;WO;;;BA)\n");
    // First proves that a plain deletion is refused; otherwise the forced one could pass without
    // doing any of its extra steps.
    ASSERT_NE(Windows::g_layer->RegDeleteKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test\\Locked\\Inner\\Leaf", KEY_WOW64_64KEY, 0),
              ERROR_SUCCESS);
    // Each level carries its own protected DACL, so ownership and access must be won again for
    // Locked, Inner and Leaf before the tree can go from the bottom up.
    EXPECT_EQ(Windows::DeleteRegistryKeyForced(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test\\Locked", KEY_WOW64_64KEY), 0);
    EXPECT_FALSE(KeyExists(L"SOFTWARE\\Test\\Locked"));
}

TEST_F(SecurityContextTest, ForcedDeletionTakesOwnershipOfAReadOnlyKey)
{
    SKIP_ON_REAL_WINDOWS(kSystemOwnedKeys);
    // Owned by SYSTEM and readable only by administrators: only the
    // take-ownership privilege lets them become its owner.
    testsupport::AddRegistry(
        "[HKLM\\SOFTWARE\\Test\\ReadOnly]\n;@security=O:SYD:P(A;CI;KA;;;SY)(A;CI;KR;;;BA)\n"
        "[HKLM\\SOFTWARE\\Test\\ReadOnly\\Leaf]\n;@security=O:SYD:P(A;CI;KA;;;SY)(A;CI;KR;;;BA)\n");
    EXPECT_EQ(Windows::DeleteRegistryKeyForced(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test\\ReadOnly", KEY_WOW64_64KEY), 0);
    EXPECT_FALSE(KeyExists(L"SOFTWARE\\Test\\ReadOnly"));
}

TEST_F(SecurityContextTest, FailedForcedDeletionRestoresOwnerAndDacl)
{
    SKIP_ON_REAL_WINDOWS(kSystemOwnedKeys);
#ifndef _WIN32
    // The child grants administrators nothing and this administrator's token
    // lacks the take-ownership privilege, so the child stays, and so must its
    // parent: the parent gets its own owner and DACL back.
    winsim::TokenIdentity admin = winsim::MachineAdministrator();
    // Must precede SetProcessIdentity, which receives the finished identity.
    std::erase(admin.privileges, std::wstring(L"SeTakeOwnershipPrivilege"));
    winsim::SetProcessIdentity(admin);
    // Administrators may read the security and take ownership, but not delete. The parent can
    // therefore be taken over without the privilege, which makes its restoration observable.
    const char* parentSddl = "O:SYD:P(A;;KA;;;SY)(A;;RCWO;;;BA)";
    testsupport::AddRegistry(
        std::string("[HKLM\\SOFTWARE\\Test\\Guarded]\n;@security=") + parentSddl +
        "\n[HKLM\\SOFTWARE\\Test\\Guarded\\Sealed]\n;@security=O:SYD:P(A;;KA;;;SY)\n");
    const std::wstring before = KeySddl(L"SOFTWARE\\Test\\Guarded");
    // Guards the comparison below: if the key could not be read, both texts might be the same "<no
    // access>" and prove nothing.
    ASSERT_EQ(before.rfind(L"O:SY", 0), 0u) << before;
    // The parent is taken over first; then the sealed child resists, the parent cannot be deleted
    // while it has a child, and the saved security is put back.
    EXPECT_NE(Windows::DeleteRegistryKeyForced(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test\\Guarded", KEY_WOW64_64KEY), 0);
    EXPECT_TRUE(KeyExists(L"SOFTWARE\\Test\\Guarded\\Sealed"));
    // SYSTEM has full access under the original DACL, so the text can be read whatever
    // administrators may do.
    winsim::SetProcessIdentity(winsim::LocalSystem());
    EXPECT_EQ(KeySddl(L"SOFTWARE\\Test\\Guarded"), before);
#endif
}

}  // namespace
