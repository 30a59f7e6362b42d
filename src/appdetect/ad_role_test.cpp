#include "appdetect/ad_role.h"

#include <gtest/gtest.h>

#include <string>

#include "appdetect_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#ifndef _WIN32
#include "winsim/accounts_control.h"
#include "winsim/export_control.h"
#endif

namespace {

#ifndef _WIN32
struct RoleCase {
    const char* name;
    BYTE productType;
    winsim::DomainRole role;
    bool readOnly;
    DSROLE_MACHINE_ROLE expected;
    bool controller;
};

class ActiveDirectoryRole : public testsupport::MachineTest {};

TEST_F(ActiveDirectoryRole, OnlyControllersHaveTheControllerRole)
{
    const RoleCase cases[] = {
        {"StandaloneWorkstation", 1, winsim::DomainRole::Workgroup, false, DsRole_RoleStandaloneWorkstation, false},
        {"MemberWorkstation", 1, winsim::DomainRole::Member, false, DsRole_RoleMemberWorkstation, false},
        {"StandaloneServer", 3, winsim::DomainRole::Workgroup, false, DsRole_RoleStandaloneServer, false},
        {"MemberServer", 3, winsim::DomainRole::Member, false, DsRole_RoleMemberServer, false},
        {"BackupController", 2, winsim::DomainRole::DomainController, true, DsRole_RoleBackupDomainController, true},
        {"PrimaryController", 2, winsim::DomainRole::DomainController, false, DsRole_RolePrimaryDomainController,
         true},
    };
    for (const RoleCase& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::MachineAccounts accounts = winsim::DefaultAccounts();
        accounts.productType = c.productType;
        accounts.role = c.role;
        accounts.readOnlyDc = c.readOnly;
        if (c.role != winsim::DomainRole::Workgroup) {
            accounts.domainName = L"EXAMPLE";
            accounts.dnsDomainName = L"example.test";
        }
        winsim::WriteMachineAccounts(accounts);
        AppBackup::AD::WinAdsiApi api;
        EXPECT_EQ(AppBackup::AD::GetDomainInfo(api)->MachineRole, c.expected);
        EXPECT_EQ(AppBackup::AD::HasDomainControllerRole(api), c.controller);
        EXPECT_EQ(AppBackup::AD::IsLocalMachineDomainController(), c.controller);
    }
}

TEST_F(ActiveDirectoryRole, AMissingFunctionIsNamed)
{
    for (const char* function : {"DsGetDcOpenW", "DsGetDcNextW", "DsGetDcCloseW"}) {
        SCOPED_TRACE(function);
        winsim::HideExport("netapi32.dll", function);
        try {
            AppBackup::AD::WinAdsiApi api;
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), AppBackup::AD::kFunctionNotLoaded);
            const std::wstring name(function, function + std::char_traits<char>::length(function));
            EXPECT_EQ(error.GetDescription(), L"Failed to load function '" + name + L"'.");
            EXPECT_EQ(static_cast<uint32_t>(error.GetCause().GetNumberField("code")),
                      0x80070000u | ERROR_PROC_NOT_FOUND);
        }
        winsim::ShowAllExports();
    }
}

#else
TEST(ActiveDirectoryRoleOnWindows, ThisComputersRoleIsRead)
{
    // The machine's role is the real system's here; only that it is read.
    try {
        AppBackup::AD::WinAdsiApi api;
        EXPECT_NE(AppBackup::AD::GetDomainInfo(api), nullptr);
    } catch (const Common::Error& error) {
        if (testsupport::UnderWine())
            GTEST_SKIP() << "Wine's system libraries lack what the role query needs: " << error.GetDescription();
        throw;
    }
}
#endif

class FailingRoleApi : public AppBackup::AD::AdsiApi {
public:
    DWORD GetPrimaryDomainInformation(LPCWSTR, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL,
                                      AppBackup::AD::DomainInfoPtr& info) override
    {
        info.reset();
        return RPC_S_SERVER_UNAVAILABLE;
    }
    DWORD EnumerateDomainControllers(const std::wstring&, std::vector<std::wstring>&) override { return 0; }
};

TEST(ActiveDirectoryRoleApi, AFailingRoleQueryIsAnError)
{
    FailingRoleApi api;
    try {
        AppBackup::AD::HasDomainControllerRole(api);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), AppBackup::AD::kActiveDirectoryApiError);
        EXPECT_EQ(error.GetDescription(),
                  L"An error has occurred while running the Active Directory Service Interfaces API.");
        EXPECT_EQ(static_cast<uint32_t>(error.GetCause().GetNumberField("code")), 0x80070000u | RPC_S_SERVER_UNAVAILABLE);
    }
}

}  // namespace
