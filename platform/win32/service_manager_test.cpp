/*
 * Exercises the service control calls of a simulated machine through the ordinary Win32 functions.
 * The tests plant service records with winsim::PutService, or write the state file directly, then
 * open a manager handle, open services through it and check both the return value and
 * GetLastError. The records belong to the machine, so a start made through one handle shows up in
 * what winsim::GetService reads back. GetLastError has to be read straight after the failing call,
 * before another call can replace it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <windows.h>

#include "testsupport/machine_fixture.h"
#include "winsim/services_control.h"

namespace {

class ServiceManagerTest : public testsupport::MachineTest {
protected:
    // Builds a record with no script set; a test that needs slow transitions changes script on its
    // copy before PutService. For the name Base the binary path becomes C:\Base.exe.
    static winsim::ServiceRecord Service(const std::wstring& name, DWORD state,
                                         std::vector<std::wstring> dependencies = {})
    {
        winsim::ServiceRecord s;
        s.name = name;
        s.displayName = name;
        s.binaryPath = L"C:\\" + name + L".exe";
        s.currentState = state;
        s.dependencies = std::move(dependencies);
        return s;
    }
};

TEST_F(ServiceManagerTest, StopWithRunningDependantsIsRefused)
{
    winsim::PutService(Service(L"Base", SERVICE_RUNNING));
    winsim::PutService(Service(L"User", SERVICE_RUNNING, {L"Base"}));
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    // The service was stored as Base, so opening it as base also checks that names match without
    // case. The handle lacks SERVICE_START, which the refused start further down depends on.
    SC_HANDLE base = OpenServiceW(manager, L"base", SERVICE_STOP | SERVICE_ENUMERATE_DEPENDENTS);
    ASSERT_NE(base, nullptr);
    SERVICE_STATUS status = {};
    EXPECT_FALSE(ControlService(base, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEPENDENT_SERVICES_RUNNING));

    DWORD needed = 0;
    DWORD count = 0;
    EXPECT_FALSE(EnumDependentServicesW(base, SERVICE_ACTIVE, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    // The division rounds down, so the extra element keeps the buffer at least needed bytes long
    // even when that size is no multiple of the structure.
    std::vector<ENUM_SERVICE_STATUSW> buffer(needed / sizeof(ENUM_SERVICE_STATUSW) + 1);
    ASSERT_TRUE(EnumDependentServicesW(base, SERVICE_ACTIVE, buffer.data(),
                                       static_cast<DWORD>(buffer.size() * sizeof(buffer[0])), &needed, &count));
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(buffer[0].lpServiceName, L"User");
    // Asked without the right it was not opened with.
    EXPECT_FALSE(StartServiceW(base, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseServiceHandle(base));
    EXPECT_TRUE(CloseServiceHandle(manager));
    EXPECT_FALSE(CloseServiceHandle(manager));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ServiceManagerTest, StartBringsUpDependenciesAndReportsMissingOnes)
{
    winsim::PutService(Service(L"Base", SERVICE_STOPPED));
    // The plus sign marks a load-order group and not a service, so the start is expected to
    // succeed although no service called NetworkProvider was stored.
    winsim::PutService(Service(L"User", SERVICE_STOPPED, {L"Base", L"+NetworkProvider"}));
    winsim::PutService(Service(L"Orphan", SERVICE_STOPPED, {L"Gone"}));
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, GENERIC_READ);
    SC_HANDLE user = OpenServiceW(manager, L"User", SERVICE_START);
    EXPECT_TRUE(StartServiceW(user, 0, nullptr));
    EXPECT_EQ(winsim::GetService(L"Base")->currentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_FALSE(StartServiceW(user, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
    // Gone was not stored, so this start has to fail on the dependency itself and not on Orphan.
    SC_HANDLE orphan = OpenServiceW(manager, L"Orphan", SERVICE_START);
    EXPECT_FALSE(StartServiceW(orphan, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DEPENDENCY_DELETED));
    CloseServiceHandle(orphan);
    CloseServiceHandle(user);
    CloseServiceHandle(manager);
}

TEST_F(ServiceManagerTest, PendingStateMovesOnePollAtATime)
{
    winsim::ServiceRecord s = Service(L"Slow", SERVICE_STOPPED);
    s.script.startPolls = 2;
    s.script.waitHint = 3000;
    winsim::PutService(s);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, GENERIC_READ);
    SC_HANDLE slow = OpenServiceW(manager, L"Slow", SERVICE_START | SERVICE_QUERY_STATUS);
    ASSERT_TRUE(StartServiceW(slow, 0, nullptr));
    // With startPolls at 2, the first two queries see the pending state with check points 1 and 2;
    // the third sees the service running, with check point and wait hint back at 0.
    const DWORD expectedStates[] = {SERVICE_START_PENDING, SERVICE_START_PENDING, SERVICE_RUNNING};
    const DWORD expectedCheckPoints[] = {1, 2, 0};
    for (size_t i = 0; i < 3; ++i) {
        SERVICE_STATUS_PROCESS status = {};
        DWORD needed = 0;
        ASSERT_TRUE(QueryServiceStatusEx(slow, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                         sizeof(status), &needed));
        EXPECT_EQ(status.dwCurrentState, expectedStates[i]) << i;
        EXPECT_EQ(status.dwCheckPoint, expectedCheckPoints[i]) << i;
        EXPECT_EQ(status.dwWaitHint, i < 2 ? 3000u : 0u) << i;
        EXPECT_NE(status.dwProcessId, 0u);
    }
    CloseServiceHandle(slow);
    CloseServiceHandle(manager);
}

TEST_F(ServiceManagerTest, DamagedStateFileFailsCallsWithoutCrashing)
{
    { std::ofstream(machine_.Path("services.txt")) << "service\tbroken\n"; }
    // The manager is expected to open despite the damaged file; the damage surfaces in
    // OpenServiceW as ERROR_INVALID_DATA.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, GENERIC_READ);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(OpenServiceW(manager, L"broken", GENERIC_READ), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    // The lock is not left held: a rewritten machine works again.
    winsim::ClearServices();
    winsim::PutService(Service(L"Fine", SERVICE_STOPPED));
    SC_HANDLE fine = OpenServiceW(manager, L"Fine", GENERIC_READ);
    EXPECT_NE(fine, nullptr);
    CloseServiceHandle(fine);
    CloseServiceHandle(manager);
}

}  // namespace
