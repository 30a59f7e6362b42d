/*
 * Checks the names of the inspectors and the messages they give on prepared machines. Examine runs
 * one inspector into a Collector, and Texts turns the messages into strings that start with the
 * severity, so a single comparison covers severity, wording and number of messages. The tests
 * inside the _WIN32 guard set the simulated Windows version, process bitness, user, Windows
 * Installer version or WMI records first and call the inspector after that. The inspectors read
 * these facts during Examine, so one object can serve all rows of a table.
 */
#include "domain/generic_inspectors.h"

#include <gtest/gtest.h>

#include "domain_test_util.h"
#include "foundation/installer_error_codes.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"
#ifndef _WIN32
#include "winsim/machine_registry.h"
#include "winsim/machine_security.h"
#include "winsim/msi_control.h"
#include "winsim/version_control.h"
#include "winsim/wmi_control.h"
#endif

namespace {

using domain_test::Collector;
using domain_test::Texts;
using domain_test::ThrownCode;
using EnterpriseInstaller::Inspector;
using EnterpriseInstaller::Message;

// Starts with an empty collector on each call, so asking the same inspector twice does not add up
// its messages.
std::vector<Message> Examine(Inspector& inspector)
{
    Collector collector;
    inspector.Examine(collector);
    return collector.messages;
}

// The leading digit in these texts is the severity: 0 for a warning, 1 for blocking, 2 for
// information.
const std::wstring kAdminText = L"1 Only administrators can install the product.";
const std::wstring kBitnessText =
    L"1 The setup program does not match the operating system running on this machine.\nSetup program: 32-bit\n"
    L"Operating system: 64-bit\nPlease download the correct setup program.";
const std::wstring kMsiText = L"1 To install Quillora Agent, Microsoft Installer 3.1 should be installed.";
const std::wstring kOldWindowsText =
    L"1 You are trying to install Varonel Quillora on a machine with an unsupported Microsoft Windows version.\n"
    L"Windows XP SP3 or later is required to install Varonel Quillora on this machine.";
const std::wstring kVistaText = L"1 Installation is not supported on machines running Windows Vista.";
const std::wstring kKbText =
    L"0 The KB940349 update is not installed on this machine. Install this update to avoid disk backup failures.";
const std::wstring kHyperVText = L"1 Requires a machine running Hyper-V Server or Windows Server with Hyper-V.";

TEST(GenericInspectors, Names)
{
    EXPECT_EQ(EnterpriseInstaller::AdminPermissionsInspector().GetName(), "AdminPermissionsInspector");
    EXPECT_EQ(EnterpriseInstaller::CheckBitnessInspector().GetName(), "CheckBitnessInspector");
    EXPECT_EQ(EnterpriseInstaller::MsiVersionInspector().GetName(), "MsiVersionInspector");
    EXPECT_EQ(EnterpriseInstaller::SystemVersionInspector().GetName(), "SystemVersionInspector");
    EXPECT_EQ(EnterpriseInstaller::CheckKb940349Inspector().GetName(), "CheckKb940349Inspector");
    EXPECT_EQ(EnterpriseInstaller::HyperVInspector().GetName(), "HyperVInspector");
    // Null arguments do no harm here: these constructors only store them, and asking for the name
    // does not touch them.
    EXPECT_EQ(EnterpriseInstaller::TroskTempFolderInspector(nullptr).GetName(), "TroskTempFolderInspector");
    EXPECT_EQ(EnterpriseInstaller::DetectDowngradeInspector(nullptr, nullptr).GetName(), "DetectDowngradeInspector");
    EXPECT_EQ(EnterpriseInstaller::RestrictedProductsInspector(L"", nullptr, nullptr).GetName(),
              "RestrictedProductsInspector");
    EXPECT_EQ(EnterpriseInstaller::EmptyInstallationInspector(nullptr, nullptr).GetName(),
              "EmptyInstallationInspector");
}

// The real system's Windows Installer is 3.1 or later everywhere we run.
TEST(GenericInspectors, TheSystemsWindowsInstallerIsRecentEnough)
{
    // No version is set, so the inspector meets whatever Windows Installer the system reports by
    // itself.
    testsupport::ScopedMachine machine;
    EnterpriseInstaller::MsiVersionInspector inspector;
    EXPECT_TRUE(Examine(inspector).empty());
}

// The Exchange agent's note: only when it is there, enabled and selected.
TEST(GenericInspectors, ExchangeTemporaryStorage)
{
    // The constant appears twice because the inspector uses the address as the caption of its link
    // too.
    const std::wstring note =
        L"2 Note that Agent for Exchange needs a temporary storage to operate.\nBy default, the temporary files are "
        L"located in '%PROGRAMDATA%\\Varonel\\Temp'. Ensure that you have at least as much free space on the volume "
        L"where the %PROGRAMDATA% folder is located as 15 percent of an Exchange database size. Alternatively, you "
        L"can change the location of the temporary files before creating Exchange backups as described in "
        L"<url=\"" + std::wstring(EnterpriseInstaller::kExchangeTemporaryFilesArticle) + L"\">" +
        EnterpriseInstaller::kExchangeTemporaryFilesArticle + L"</url>.";
    struct Case {
        const char* name;
        const char* state;  // the unit's selection state; null: no such unit
        bool disabled;
        std::vector<std::wstring> texts;
    };
    const Case cases[] = {
        {"NoUnit", nullptr, false, {}},
        {"NotSelected", "0", false, {}},
        {"Selected", "1", false, {note}},
        {"SelectedButDisabled", "1", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Another unit is selected in every row, so the note has to depend on agentForExchange
        // itself and not on there being some selection.
        auto specification = domain_test::MakeSpecification({{{"id", L"agentForWindows"}, {"selection.state", L"1"}}});
        if (c.state != nullptr) {
            auto unit = domain_test::MakeUnit({{"id", L"agentForExchange"}});
            // Only the first character of the state is looked at; the row then writes a plain 0 or
            // 1.
            unit->SetProperty("selection.state", c.state[0] == '1' ? L"1" : L"0");
            if (c.disabled)
                unit->SetProperty("selection.disabled", L"1");
            specification->Add(unit);
        }
        // Built anew for each row because it holds the row's specification.
        EnterpriseInstaller::TroskTempFolderInspector inspector(specification);
        EXPECT_EQ(Texts(Examine(inspector)), c.texts);
    }
}

#ifndef _WIN32

class SystemInspectors : public testsupport::MachineTest {
protected:
    void TearDown() override
    {
        // Bitness and identity are set through calls of their own, so they are put back here for
        // the next test. 32 bits is the state that AdministratorAndBitness starts from.
        winsim::SetProcessBits(32);
        winsim::ResetIdentities();
    }
    // Writes a whole version record; fields not named here keep the defaults of MachineVersion.
    static void Windows(DWORD major, DWORD minor, WORD servicePack, BYTE productType)
    {
        winsim::MachineVersion version;
        version.majorVersion = major;
        version.minorVersion = minor;
        version.servicePackMajor = servicePack;
        version.productType = productType;
        winsim::WriteMachineVersion(version);
    }
};

TEST_F(SystemInspectors, AdministratorAndBitness)
{
    EnterpriseInstaller::AdminPermissionsInspector admin;
    EnterpriseInstaller::CheckBitnessInspector bitness;
    // No user has been set yet: the simulation starts out as an administrator.
    EXPECT_TRUE(Examine(admin).empty());
    // The installer ships as a 32-bit program: on 64-bit Windows it is told to take the other one.
    EXPECT_EQ(Texts(Examine(bitness)), std::vector<std::wstring>{kBitnessText});
    // The same inspector is asked again and gives a new answer, which shows that it keeps nothing
    // from the first call.
    winsim::SetProcessBits(64);
    EXPECT_TRUE(Examine(bitness).empty());
    // Lasts until the end of the test, so a check that needs the administrator has to stand above
    // this line.
    testsupport::ScopedIdentity user(winsim::MachineUser(1001));
    EXPECT_EQ(Texts(Examine(admin)), std::vector<std::wstring>{kAdminText});
}

TEST_F(SystemInspectors, WindowsInstallerVersion)
{
    struct Case {
        const char* name;
        const wchar_t* version;
        std::vector<std::wstring> texts;
    };
    const Case cases[] = {
        {"Exactly31", L"3.1.0.0", {}},
        {"Later31", L"3.1.4000.2435", {}},
        {"Older30", L"3.0.3790.2180", {kMsiText}},
        {"TwoParts", L"4.5", {}},
        {"Current", L"5.0.19041.1", {}},
    };
    EnterpriseInstaller::MsiVersionInspector inspector;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::SetWindowsInstallerVersion(c.version);
        EXPECT_EQ(Texts(Examine(inspector)), c.texts);
    }
}

TEST_F(SystemInspectors, WindowsVersion)
{
    struct Case {
        const char* name;
        DWORD major, minor;
        WORD servicePack;
        BYTE productType;
        std::vector<std::wstring> texts;
    };
    // The two XP rows sit on either side of the bound. Windows 2000 is refused although its
    // service pack 4 is above 3, since the minor version counts first. Vista and Server 2008 share
    // version 6.0, so only the product type separates them.
    const Case cases[] = {
        {"XpSp2", 5, 1, 2, VER_NT_WORKSTATION, {kOldWindowsText}},
        {"XpSp3", 5, 1, 3, VER_NT_WORKSTATION, {}},
        {"Windows2000", 5, 0, 4, VER_NT_WORKSTATION, {kOldWindowsText}},
        {"Vista", 6, 0, 2, VER_NT_WORKSTATION, {kVistaText}},
        {"Server2008", 6, 0, 0, VER_NT_SERVER, {}},
        {"Windows10", 10, 0, 0, VER_NT_WORKSTATION, {}},
    };
    EnterpriseInstaller::SystemVersionInspector inspector;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Windows(c.major, c.minor, c.servicePack, c.productType);
        EXPECT_EQ(Texts(Examine(inspector)), c.texts);
    }
}

TEST_F(SystemInspectors, UpdateForWindowsServer2003)
{
    // The update is recognised by its HotFixID, so the record needs no other property.
    const winsim::WmiInstance kb{L"Win32_QuickFixEngineering",
                                 {{L"HotFixID", winsim::WmiValue::String(L"KB940349")}}};
    struct Case {
        const char* name;
        DWORD major, minor;
        BYTE productType;
        bool updateInstalled;
        std::vector<std::wstring> texts;
    };
    // Only the first row warns. The 5.2 workstation and the 6.0 server lack the update too, but
    // the check does not concern them.
    const Case cases[] = {
        {"Server2003Without", 5, 2, VER_NT_SERVER, false, {kKbText}},
        {"Server2003With", 5, 2, VER_NT_SERVER, true, {}},
        {"XpX64Without", 5, 2, VER_NT_WORKSTATION, false, {}},
        {"Server2008Without", 6, 0, VER_NT_SERVER, false, {}},
    };
    EnterpriseInstaller::CheckKb940349Inspector inspector;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Windows(c.major, c.minor, 0, c.productType);
        // The records are written on each pass, even as an empty list, because otherwise the
        // update of the second row would still be there in the third.
        winsim::WriteWmiInstances(c.updateInstalled ? std::vector<winsim::WmiInstance>{kb}
                                                    : std::vector<winsim::WmiInstance>{});
        EXPECT_EQ(Texts(Examine(inspector)), c.texts);
    }
}

TEST_F(SystemInspectors, HyperV)
{
    // The role as Windows 6.1 and later list it, and as Windows 6.0 does.
    const winsim::WmiInstance role{L"Win32_OptionalFeature",
                                   {{L"Name", winsim::WmiValue::String(L"Microsoft-Hyper-V")},
                                    {L"InstallState", winsim::WmiValue::Uint32(1)},
                                    {L"Caption", winsim::WmiValue::String(L"Hyper-V")}}};
    const winsim::WmiInstance serverRole{L"Win32_ServerFeature",
                                         {{L"ID", winsim::WmiValue::Uint32(20)},
                                          {L"Name", winsim::WmiValue::String(L"Hyper-V")}}};
    struct Case {
        const char* name;
        DWORD major, minor;
        BYTE productType;
        bool roleInstalled;
        bool queryFails;
        std::vector<std::wstring> texts;
    };
    // In the Windows 7 row the role is recorded and the message still comes, because the system
    // itself is refused. The last row has the role as well, so its message can only come from the
    // failed query.
    const Case cases[] = {
        {"Server2019WithRole", 10, 0, VER_NT_SERVER, true, false, {}},
        {"Server2019WithoutRole", 10, 0, VER_NT_SERVER, false, false, {kHyperVText}},
        {"Windows7CannotRunIt", 6, 1, VER_NT_WORKSTATION, true, false, {kHyperVText}},
        // A question that fails is taken as "not installed", and said so.
        {"RoleQueryFails", 6, 0, VER_NT_SERVER, true, true, {kHyperVText}},
    };
    EnterpriseInstaller::HyperVInspector inspector;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Windows(c.major, c.minor, 0, c.productType);
        // Both records go in together, so a row need not say which of them its Windows version
        // reads.
        winsim::WriteWmiInstances(c.roleInstalled ? std::vector<winsim::WmiInstance>{role, serverRole}
                                                  : std::vector<winsim::WmiInstance>{});
        // Set right before Examine, because it applies to the next ExecQuery call, whoever makes
        // it.
        if (c.queryFails)
            winsim::FailNextComCall("ExecQuery", static_cast<HRESULT>(0x80041001));
        EXPECT_EQ(Texts(Examine(inspector)), c.texts);
        // Drops a planned failure that was not used up, so that it cannot strike a later row or
        // test.
        winsim::ResetComControls();
    }
}

#endif

}  // namespace
