/*
 * Checks that shutdown calls are refused unless SeShutdownPrivilege is enabled for the caller, and
 * that refused calls leave no record. Each test takes on an identity through ScopedIdentity,
 * switches the right on or off with SetShutdownRight, makes its calls and counts what
 * ReadShutdownRequests returns. The counts start from zero, so a test depends on the record being
 * empty when it begins.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "testsupport/machine_fixture.h"
#include "testsupport/registry_fixture.h"
#include "winsim/machine_security.h"
#include "winsim/shutdown.h"

namespace {

constexpr NTSTATUS kPrivilegeNotHeld = static_cast<NTSTATUS>(0xC0000061u);

class Shutdown : public testsupport::MachineTest {};

// Enables or disables the right on the process's token, as a program does.
bool SetShutdownRight(bool enable)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return false;
    TOKEN_PRIVILEGES state{};
    state.PrivilegeCount = 1;
    state.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    // AdjustTokenPrivileges returns TRUE even when the token does not hold the right and reports
    // that through the last error, which has to be read before CloseHandle can change it.
    const bool done = ::LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &state.Privileges[0].Luid) &&
                      ::AdjustTokenPrivileges(token, FALSE, &state, sizeof state, nullptr, nullptr) &&
                      ::GetLastError() == ERROR_SUCCESS;
    ::CloseHandle(token);
    return done;
}

// Windows asks for the right enabled, not only held: an administrator's
// token holds it disabled until the program enables it.
TEST_F(Shutdown, NeedsTheShutdownRightEnabled)
{
    winsim::TokenIdentity withoutRight = winsim::MachineUser(1001);
    withoutRight.privileges = {L"SeChangeNotifyPrivilege"};
    struct Case {
        const char* name;
        winsim::TokenIdentity identity;
        bool enable;
        bool allowed;
    };
    const Case cases[] = {
        {"HeldNotEnabled", winsim::MachineAdministrator(), false, false},
        {"HeldAndEnabled", winsim::MachineAdministrator(), true, true},
        {"UserEnablesItsOwn", winsim::MachineUser(1001), true, true},
        {"NotHeld", withoutRight, true, false},
        {"EnabledForTheSystem", winsim::LocalSystem(), false, true},
    };
    // The record is not emptied between rows, so this is a running total: 0, 2, 4, 4, 6 after the
    // five rows, two more for each allowed one.
    size_t recorded = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::ScopedIdentity identity(c.identity);
        if (c.enable) {
            EXPECT_EQ(SetShutdownRight(true), c.allowed);
        }
        wchar_t message[] = L"restart";
        ::SetLastError(0);
        EXPECT_EQ(::InitiateSystemShutdownW(nullptr, message, 0, TRUE, TRUE) != FALSE, c.allowed);
        EXPECT_EQ(::GetLastError(), c.allowed ? DWORD{ERROR_SUCCESS} : DWORD{ERROR_PRIVILEGE_NOT_HELD});
        EXPECT_EQ(NtShutdownSystem(ShutdownReboot), c.allowed ? 0 : kPrivilegeNotHeld);
        recorded += c.allowed ? 2 : 0;
        EXPECT_EQ(winsim::ReadShutdownRequests().size(), recorded);
    }
}

TEST_F(Shutdown, DisablingTheRightRefusesAgain)
{
    const testsupport::ScopedIdentity identity(winsim::MachineAdministrator());
    ASSERT_TRUE(SetShutdownRight(true));
    wchar_t message[] = L"";
    // Not forced, so this call also goes through the lock test and needs the workstation unlocked.
    EXPECT_TRUE(::InitiateSystemShutdownW(nullptr, message, 0, FALSE, FALSE));
    ASSERT_TRUE(SetShutdownRight(false));
    EXPECT_FALSE(::InitiateSystemShutdownW(nullptr, message, 0, FALSE, FALSE));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_PRIVILEGE_NOT_HELD});
    // Only the first call was recorded.
    EXPECT_EQ(winsim::ReadShutdownRequests().size(), 1u);
}

}  // namespace
