/*
 * Runs the component checks the way the installer does: over the shipped database, on simulated
 * machines, with the log captured. A case describes a machine as Facts, Apply writes it to the
 * simulation, Disabling gives units their check names and runs the disabling operation, and Reason
 * reads why a unit ended up disabled. The log is compared as well, because the reason shows only
 * the first blocking message. The order matters: machine first, then log capture, then the run.
 * The table of machines needs the simulation and is left out on Windows, while the tests of
 * unknown names and failing detection are built everywhere.
 */
#include "appdetect/component_inspectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "appdetect/mssql_detection.h"
#include "appdetect_test_util.h"
#include "inspection_test_util.h"
#include "domain/installer_database.h"
#include "domain/machine.h"
#include "domain/selection.h"
#include "files/memory_file.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logic/cloud_installer_logic.h"
#include "logic/component_disabling.h"
#include "logic/installation_option_inspectors.h"
#include "logic/operation.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"
#ifndef _WIN32
#include "winsim/accounts_control.h"
#include "winsim/msi_control.h"
#include "winsim/version_control.h"
#endif

namespace {

using appdetect_test::Text;
using namespace appdetect_test;

// Gives kEnabled both for a unit that is not disabled and for an id the database does not have. A
// mistyped id therefore looks like an enabled unit.
std::wstring Reason(const EnterpriseInstaller::SpecificationPtr& specification, const std::wstring& id)
{
    auto selection = EnterpriseInstaller::CreateSelection(specification);
    std::wstring reason;
    const auto unit = specification->Find(id);
    if (!unit || !selection->IsDisabled(unit, &reason))
        return kEnabled;
    return reason;
}

// Runs the disabling over the shipped database with `checks` given to the
// unit `id` (the units that name checks in the database keep theirs).
struct Disabling {
    EnterpriseInstaller::SpecificationPtr specification = ShippedDatabase();

    void Run(const std::vector<std::pair<std::wstring, std::wstring>>& checks)
    {
        // Replaces the unit's check list, several names being separated by semicolons. This must
        // happen before the operation runs, since it reads the lists from this specification.
        for (const auto& [id, names] : checks)
            specification->Get(id)->SetProperty("selection.disabled.checks", names);
        auto logic = std::make_shared<ShippedLogic>(specification);
        EnterpriseInstaller::OperationHandlerImpl handler{nullptr, nullptr, nullptr};
        VexaInstaller::DisableInaccessibleComponentsOperation(logic).Execute(handler);
    }
};

class ComponentInspectors : public testsupport::MachineTest {
protected:
    // Both sets are needed: the cases also use names such as WINDOWS7_SP1, for which the component
    // makers have no entry. GoogleTest builds the fixture anew for each test, so registering the
    // same names again in one process has to work.
    ComponentInspectors()
    {
        VexaInstaller::RegisterLogicInspectorMakers();
        VexaInstaller::RegisterComponentInspectorMakers();
    }
    testsupport::ScopedTestRegistry registry_;
};

#ifndef _WIN32
// The defaults describe a Windows 10 workstation without service pack, products or registry
// additions. A case states only what differs. Product type 1 is a workstation, 2 a domain
// controller and 3 a server.
struct Facts {
    DWORD major = 10;
    DWORD minor = 0;
    WORD servicePack = 0;
    BYTE productType = 1;
    bool domainController = false;
    std::string registry;
    std::vector<winsim::InstalledProduct> products;
    // The system folder's ucrtbase.dll: none when empty, otherwise the
    // version probe (a real image of the build) copied there.
    std::string ucrtProbe;
};

// Sets the version fields alone; what a case adds in registry texts or products is assigned
// afterwards.
Facts Windows(DWORD major, DWORD minor, WORD servicePack, BYTE productType = 1)
{
    Facts facts;
    facts.major = major;
    facts.minor = minor;
    facts.servicePack = servicePack;
    facts.productType = productType;
    return facts;
}

// Writes the facts to the machine that is current, so a ScopedMachine has to exist before the
// call. It returns void because the ASSERT macros leave the function with a plain return; a failed
// one ends Apply but not the test that called it.
void Apply(const Facts& facts)
{
    winsim::MachineVersion version;
    version.majorVersion = facts.major;
    version.minorVersion = facts.minor;
    version.productType = facts.productType;
    version.servicePackMajor = facts.servicePack;
    winsim::WriteMachineVersion(version);
    if (facts.domainController) {
        // Read first and then changed, so the account fields not named here keep their values.
        winsim::MachineAccounts accounts = winsim::ReadMachineAccounts();
        accounts.role = winsim::DomainRole::DomainController;
        accounts.domainName = L"EXAMPLE";
        accounts.dnsDomainName = L"example.test";
        winsim::WriteMachineAccounts(accounts);
    }
    if (!facts.registry.empty())
        testsupport::AddRegistry(facts.registry);
    for (const winsim::InstalledProduct& product : facts.products)
        winsim::PutInstalledProduct(product);
    if (!facts.ucrtProbe.empty()) {
        wchar_t system[MAX_PATH];
        const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
        // The returned length excludes the terminator, so the path is built from exactly that many
        // characters.
        const std::wstring path = std::wstring(system, length) + L"\\ucrtbase.dll";
        // Binary mode keeps the image byte for byte; a text-mode read could alter line ends on
        // some systems.
        std::ifstream in(std::string(VERSION_PROBES) + "/" + facts.ucrtProbe, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A probe file that is missing reads as no bytes, so a wrong name is caught here and not
        // as a puzzling check result later.
        ASSERT_FALSE(bytes.empty()) << facts.ucrtProbe;
        const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        const BOOL wrote = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        ::CloseHandle(file);
        // Asserted after the handle is closed, so a failure leaves no open file. A short write
        // counts as a failure too, since a cut-off image would change what the version check sees.
        ASSERT_TRUE(wrote && written == bytes.size());
    }
}

// The upgrade code is what the inspectors search by, so the product code can be the same in all
// these cases.
winsim::InstalledProduct Product(const std::wstring& code, const std::wstring& upgradeCode,
                                 const std::wstring& version, std::vector<winsim::InstalledFeature> features = {})
{
    winsim::InstalledProduct product;
    product.productCode = code;
    product.upgradeCode = upgradeCode;
    product.version = version;
    product.language = L"1033";
    product.name = L"Product " + version;
    product.features = std::move(features);
    return product;
}

constexpr wchar_t kBonjour[] = L"{46AE3251-43D6-41CF-8CDF-E902C38516D1}";
constexpr wchar_t kDlp1[] = L"{AEBB3A65-601A-426E-8743-8A9F63372FF5}";
constexpr wchar_t kDlp2[] = L"{E95A94BE-42D1-41D2-B54B-FD2D7C0E88E6}";
constexpr wchar_t kDlp3[] = L"{635A6E96-6B4D-47F0-8292-5CC46B9338BA}";
constexpr wchar_t kSomeProduct[] = L"{11111111-2222-3333-4444-555555555555}";

// A setup found through the third upgrade code, which counts only if the FAgt feature is
// installed. Core is local in every variant, so the outcome depends on agentState alone.
winsim::InstalledProduct DlpSetup(INSTALLSTATE agentState)
{
    return Product(kSomeProduct, kDlp3, L"9.1.0", {{L"Core", L"", INSTALLSTATE_LOCAL}, {L"FAgt", L"", agentState}});
}

// Written in mixed case, as the value is compared after lower-casing.
const char kServerCore[] =
    "[HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\n\"InstallationType\"=\"Server Core\"\n";
// hex(7) is the .reg notation for a multi-string, the type the detection accepts here. A later
// test stores the same value as a dword to make the detection fail.
const char kSqlInstance[] =
    "[HKLM\\SOFTWARE\\Microsoft\\Microsoft SQL Server]\n\"InstalledInstances\"=hex(7):4d,00,53,00,00,00,00,00\n";

// Each row names a machine, a unit, the checks given to it and the messages expected in order. An
// empty list means that the unit must stay enabled and that nothing may be logged against it.
TEST_F(ComponentInspectors, EachCheckNameDisablesItsComponentOnTheMachinesThatFailIt)
{
    struct Case {
        const char* name;
        Facts facts;
        std::wstring unit;
        std::wstring checks;
        std::vector<std::wstring> blocking;  // "disabled issue" texts in order; the first is the reason
    };
    const Facts xpSp3 = Windows(5, 1, 3);
    const Facts vista = Windows(6, 0, 2);
    const Facts seven = Windows(6, 1, 0);
    const Facts sevenSp1 = Windows(6, 1, 1);
    Facts core2012r2 = Windows(6, 3, 0, 3);
    core2012r2.registry = kServerCore;
    Facts full2012r2 = Windows(6, 3, 0, 3);
    full2012r2.registry = "[HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\n\"InstallationType\"=\"Server\"\n";
    // Server Core on a system that is already too old: the tray monitor message comes from the
    // version alone.
    Facts vistaCore = Windows(6, 0, 2, 3);
    vistaCore.registry = kServerCore;
    Facts sqlOnVista = vista;
    sqlOnVista.registry = kSqlInstance;
    Facts sqlOnTen;
    sqlOnTen.registry = kSqlInstance;
    Facts controller = Windows(10, 0, 0, 2);
    controller.domainController = true;
    Facts bonjourOld;
    bonjourOld.products = {Product(kSomeProduct, kBonjour, L"3.0.0.9")};
    Facts bonjourNew;
    bonjourNew.products = {Product(kSomeProduct, kBonjour, L"3.0.0.10")};
    Facts bonjourLargest;
    bonjourLargest.products = {Product(kSomeProduct, kBonjour, L"255.255.65535.0")};
    Facts bonjourBeyond;
    bonjourBeyond.products = {Product(kSomeProduct, kBonjour, L"255.255.65535.1")};
    Facts dlpFirst;
    dlpFirst.products = {Product(kSomeProduct, kDlp1, L"1.0")};
    Facts dlpSecond;
    dlpSecond.products = {Product(kSomeProduct, kDlp2, L"1.0")};
    Facts dlpLocal;
    dlpLocal.products = {DlpSetup(INSTALLSTATE_LOCAL)};
    Facts dlpAdvertised;
    dlpAdvertised.products = {DlpSetup(INSTALLSTATE_ADVERTISED)};
    Facts dlpAbsent;
    dlpAbsent.products = {DlpSetup(INSTALLSTATE_ABSENT)};
    // Windows 7 without a service pack and with the agent installed fails both checks of the unit,
    // GRAVETTA and WINDOWS7_SP1. It shows that only the first one reports.
    Facts dlpOnSeven = dlpLocal;
    dlpOnSeven.major = 6;
    dlpOnSeven.minor = 1;

    // The two texts differ in the registry view they write to, and the inspector has to find the
    // build in either. The dword is hexadecimal: 0x6984 is 27012, the build it compares with.
    const std::string runtime32 =
        "[HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64]\n\"Bld\"=dword:00006984\n";
    const std::string runtime64 =
        "[HKLM\\SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64]\n\"Bld\"=dword:00006984\n";
    Facts xpSp2 = Windows(5, 1, 2);
    // XP SP2 alone is unsupported, so this machine shows that "already installed" is decided first
    // and is the only message.
    Facts xpSp2WithRuntime = xpSp2;
    xpSp2WithRuntime.registry = runtime32;
    xpSp2WithRuntime.ucrtProbe = "version_10_0_10240_0_pe32.dll";
    Facts tenWithRuntime;
    tenWithRuntime.registry = runtime64;
    tenWithRuntime.ucrtProbe = "version_10_1_0_0.dll";
    // The runtime's registry value is right but ucrtbase.dll is one step below the version that
    // counts: 10.0.10239.65535 here against 10.0.10240.0 above. Windows 10 then passes as a
    // machine without the runtime.
    Facts tenWithOldUcrt;
    tenWithOldUcrt.registry = runtime32;
    tenWithOldUcrt.ucrtProbe = "version_10_0_10239_65535.dll";
    // Keeps the registry value, because without it ucrtbase.dll would never be looked at. Reading
    // the file then fails, and the service pack leads to the unsupported message.
    Facts xpSp2UnreadableUcrt = xpSp2WithRuntime;
    xpSp2UnreadableUcrt.ucrtProbe = "data_only.dll";
    // Vista SP1 is one service pack short of the minimum for 6.0, yet its version is above those
    // of XP SP3 and 2003 SP2, which pass. It guards the rule that each family has its own minimum.
    Facts vistaSp1 = Windows(6, 0, 1);
    Facts server2003Sp2 = Windows(5, 2, 2, 3);
    const std::wstring vcInstalled = Text(Msg::kVcRedistAlreadyInstalled);
    const std::wstring vcUnsupported = Text(Msg::kVcRedistUnsupportedOs);
    const std::wstring vmware = Text(Msg::kVmwareAgentUnsupportedOs);
    const std::wstring mobile = Text(Msg::kMobileBackupUnsupportedOs);
    const std::wstring win7sp1 = Text(Msg::kWindows7Sp1Required);
    const std::wstring tray = Text(Msg::kTrayMonitorUnsupportedOs);
    const std::wstring sql = Text(Msg::kSqlServerRequired);
    const std::wstring win7 = Text(Msg::kWindows7OrLaterRequired);
    const std::wstring ad = Text(Msg::kActiveDirectoryRequired);
    const std::wstring bonjour = Text(Msg::kBonjourAlreadyInstalled);
    const std::wstring dlp = Text(Msg::kDlpAgentInstalled);
    // The agent for Exchange: no Exchange server on these machines, so the
    // remote backup's PowerShell 2.0 and .NET 3.5 decide.
    const std::string remoteBackup =
        "[HKLM\\SOFTWARE\\Microsoft\\PowerShell\\1]\n\"Install\"=dword:00000001\n"
        "[HKLM\\SOFTWARE\\Microsoft\\PowerShell\\1\\PowerShellEngine]\n\"PowerShellVersion\"=\"2.0\"\n"
        "[HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5]\n\"Install\"=dword:00000001\n";
    // Has everything the remote backup needs, so the block can come only from the Windows version.
    // XP SP2 with the same registry passes.
    Facts xpSp1 = Windows(5, 1, 1);
    xpSp1.registry = remoteBackup;
    Facts xpSp2Remote = Windows(5, 1, 2);
    xpSp2Remote.registry = remoteBackup;
    Facts tenRemote;
    tenRemote.registry = remoteBackup;
    const std::wstring exchangeWindows = Text(Msg::kExchangeWindowsTooOld);
    const std::wstring exchangeRequired = Text(Msg::kExchangeServerRequired);
    const std::wstring powerShellMissing = Text(Msg::kPowerShellMissingOrCorrupted);
    const std::vector<Case> cases = {
        {"ESX on XP", xpSp3, L"agentForWindows", L"ESX", {vmware}},
        {"ESX on Vista", vista, L"agentForWindows", L"ESX", {}},
        {"mobile backup on 7", seven, L"agent", L"MOBILE_BACKUP", {mobile}},
        {"mobile backup on 7 SP1", sevenSp1, L"agent", L"MOBILE_BACKUP", {}},
        {"7 SP1 on 7", seven, L"agentForOracle", L"WINDOWS7_SP1", {win7sp1}},
        {"tray monitor on 7", seven, L"trayMonitor", L"TRAY_MONITOR", {}},
        {"tray monitor on Vista (Server Core never asked)", vistaCore, L"trayMonitor", L"TRAY_MONITOR", {tray}},
        {"tray monitor on 2012 R2 Server Core", core2012r2, L"trayMonitor", L"TRAY_MONITOR", {tray}},
        {"tray monitor on 2012 R2", full2012r2, L"trayMonitor", L"TRAY_MONITOR", {}},
        {"SQL on Vista without SQL Server", vista, L"agentForSql", L"SQL", {sql, win7}},
        {"SQL on Vista with SQL Server", sqlOnVista, L"agentForSql", L"SQL", {win7}},
        {"SQL on XP", xpSp3, L"agentForSql", L"SQL", {sql, win7}},
        {"SQL on 10 with SQL Server", sqlOnTen, L"agentForSql", L"SQL", {}},
        {"AD on a workstation", Facts{}, L"agentForAd", L"ACTIVE_DIRECTORY", {ad}},
        {"AD on a controller", controller, L"agentForAd", L"ACTIVE_DIRECTORY", {}},
        {"Bonjour 3.0.0.9", bonjourOld, L"bonjour", L"BONJOUR", {}},
        {"Bonjour 3.0.0.10", bonjourNew, L"bonjour", L"BONJOUR", {bonjour}},
        {"Bonjour 255.255.65535.0", bonjourLargest, L"bonjour", L"BONJOUR", {bonjour}},
        {"Bonjour 255.255.65535.1", bonjourBeyond, L"bonjour", L"BONJOUR", {}},
        {"DLP first code", dlpFirst, L"agentForDlp", L"GRAVETTA;WINDOWS7_SP1", {dlp}},
        {"DLP second code", dlpSecond, L"agentForDlp", L"GRAVETTA;WINDOWS7_SP1", {dlp}},
        {"DLP setup with the agent local", dlpLocal, L"agentForDlp", L"GRAVETTA;WINDOWS7_SP1", {dlp}},
        {"DLP setup with the agent advertised", dlpAdvertised, L"agentForDlp", L"GRAVETTA;WINDOWS7_SP1", {}},
        {"DLP setup without the agent", dlpAbsent, L"agentForDlp", L"GRAVETTA;WINDOWS7_SP1", {}},
        {"VC++ on XP SP2 without it", xpSp2, L"agentForWindows", L"VC_REDIST_2017", {vcUnsupported}},
        {"VC++ on XP SP2 with it", xpSp2WithRuntime, L"agentForWindows", L"VC_REDIST_2017", {vcInstalled}},
        {"VC++ on 10 with it (64-bit view)", tenWithRuntime, L"agentForWindows", L"VC_REDIST_2017", {vcInstalled}},
        {"VC++ on 10 with an older ucrtbase", tenWithOldUcrt, L"agentForWindows", L"VC_REDIST_2017", {}},
        {"VC++ on XP SP2, ucrtbase unreadable", xpSp2UnreadableUcrt, L"agentForWindows", L"VC_REDIST_2017",
         {vcUnsupported}},
        {"VC++ on Vista SP1", vistaSp1, L"agentForWindows", L"VC_REDIST_2017", {vcUnsupported}},
        {"VC++ on 2003 SP2", server2003Sp2, L"agentForWindows", L"VC_REDIST_2017", {}},
        {"VC++ on XP SP3", xpSp3, L"agentForWindows", L"VC_REDIST_2017", {}},
        {"Exchange on XP SP1", xpSp1, L"agentForExchange", L"EXCHANGE", {exchangeWindows}},
        {"Exchange on 2000", Windows(5, 0, 4), L"agentForExchange", L"EXCHANGE", {exchangeWindows}},
        // Remote backup only: a warning, which disables nothing.
        {"Exchange on XP SP2, remote backup", xpSp2Remote, L"agentForExchange", L"EXCHANGE", {}},
        {"Exchange on 10, remote backup", tenRemote, L"agentForExchange", L"EXCHANGE", {}},
        // Then what the remote backup's examination collected follows.
        {"Exchange on 10 without PowerShell", Facts{}, L"agentForExchange", L"EXCHANGE",
         {exchangeRequired, powerShellMissing}},
        // The first check that disables ends the unit's checks.
        {"DLP on 7 without SP", dlpOnSeven, L"agentForDlp", L"GRAVETTA;WINDOWS7_SP1", {dlp}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each row, so products, files and accounts of one case do not reach the
        // next.
        testsupport::ScopedMachine machine;
        Apply(c.facts);
        // Tied to this row's machine, not to the fixture's, and started before the run whose lines
        // it has to catch.
        testsupport::LogCapture log(machine);
        Disabling disabling;
        disabling.Run({{c.unit, c.checks}});
        // The reason is the first blocking text even where several follow: SQL on Vista without
        // SQL Server logs two and shows the first.
        EXPECT_EQ(Reason(disabling.specification, c.unit), c.blocking.empty() ? kEnabled : c.blocking.front());
        // The issues logged while the unit under test was checked (the
        // database's own units are checked too).
        std::vector<std::string> issues;
        // The closing quote is part of the text, so the unit 'agent' does not match 'agentForSql'
        // and the like.
        const std::string own = "component: '" + Core::ConvertToUtf8(c.unit) + "'";
        bool current = false;
        // The lines come in the order they were logged. A component line switches collecting on or
        // off, and the issues after it belong to that component until the next such line. rfind
        // with position 0 tests for a prefix.
        for (const std::string& line : log.Lines({"component: '", "disabled issue: "})) {
            if (line.rfind("component: '", 0) == 0)
                current = line.rfind(own, 0) == 0;
            else if (current)
                issues.push_back(line);
        }
        std::vector<std::string> expected;
        for (const std::wstring& text : c.blocking) {
            // A text of several lines is logged as several lines.
            const std::string issue = "disabled issue: '" + Core::ConvertToUtf8(text) + "'.";
            // Keeps the first line only, as the captured issue does. For a text without a line
            // break find gives npos, and substr then keeps the whole, closing quote included.
            expected.push_back(issue.substr(0, issue.find('\n')));
        }
        // Compares the whole list, so an extra issue fails the case just like a missing one or a
        // wrong order.
        EXPECT_EQ(issues, expected);
    }
}

TEST_F(ComponentInspectors, TheVmwareUnitsMisspeltPropertyIsNeverExamined)
{
    // XP is the machine on which the ESX check blocks in the table above. An enabled agentForEsx
    // therefore means that its check did not run, not that it passed.
    Apply(Windows(5, 1, 3));
    testsupport::LogCapture log(machine_);
    Disabling disabling;
    // No check lists are replaced, so the units keep what the database gives them.
    disabling.Run({});
    EXPECT_EQ(Reason(disabling.specification, L"agentForEsx"), kEnabled);
    EXPECT_FALSE(log.Contains("component: 'agentForEsx'"));
    // The database's own checks are walked.
    EXPECT_TRUE(log.Contains("component: 'agentForHyperV', check: 'HYPERV'."));
}
#endif

TEST_F(ComponentInspectors, NamesInAnotherCaseOrUnknownMakeNoInspector)
{
    testsupport::LogCapture log(machine_);
    Disabling disabling;
    // Check names are matched with their case: "sql" is as unknown as a name that does not exist.
    // Neither blocks its unit; the log is where the mistake shows.
    disabling.Run({{L"agentForSql", L"sql"}, {L"bonjour", L"NO_SUCH_CHECK"}});
    EXPECT_EQ(Reason(disabling.specification, L"agentForSql"), kEnabled);
    EXPECT_EQ(Reason(disabling.specification, L"bonjour"), kEnabled);
    const auto lines = log.Lines({"component: '", "Invalid check name."});
    for (const char* named : {"component: 'agentForSql', check: 'sql'.",
                                     "component: 'bonjour', check: 'NO_SUCH_CHECK'."}) {
        SCOPED_TRACE(named);
        // Looks for the complete line, then expects the complaint right behind it in the filtered
        // list, which ties each complaint to its own check.
        const auto at = std::find(lines.begin(), lines.end(), named);
        // Has to hold before at + 1 is formed, because stepping past the end is undefined; the
        // next assertion then protects the dereference.
        ASSERT_NE(at, lines.end());
        ASSERT_NE(at + 1, lines.end());
        EXPECT_EQ(*(at + 1), "Invalid check name.");
    }
}

// One malformed SQL Server value must not stop the installation of the
// components that do not need SQL Server.
TEST_F(ComponentInspectors, ADetectionErrorDisablesOnlyItsOwnComponent)
{
    // InstalledInstances is a multi-string elsewhere in these tests; as a dword it makes
    // DetectSqlServer throw.
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Microsoft\\Microsoft SQL Server]\n\"InstalledInstances\"=dword:00000001\n");
    // Provokes the error once directly, so the expected texts below come from the error itself and
    // are not written out here.
    const Common::Error detection = appdetect_test::Caught([] { MSSQLServerDetection::DetectSqlServer(); });
    // Without a real error the comparisons below would be made against an empty description.
    ASSERT_TRUE(detection) << "the fixture must make the detection fail";
    testsupport::LogCapture log(machine_);
    Disabling disabling;
    // Two units run the failing check and one runs another, to show that the error is turned into
    // a reason for each unit concerned and does not end the operation.
    disabling.Run({{L"agentForSql", L"SQL"}, {L"agentForExchange", L"SQL"}, {L"trayMonitor", L"TRAY_MONITOR"}});
    EXPECT_EQ(Reason(disabling.specification, L"agentForSql"), detection.GetDescription());
    EXPECT_EQ(Reason(disabling.specification, L"agentForExchange"), detection.GetDescription());
    EXPECT_EQ(Reason(disabling.specification, L"bonjour"), kEnabled);
    // This check is still walked although the detection failed for other units.
    EXPECT_TRUE(log.Contains("component: 'trayMonitor', check: 'TRAY_MONITOR'."));
    // The error is in the log with its whole chain, not just as the reason.
    // The error itself is logged, before the issue it becomes.
    const std::string head = Common::ErrorToUtf8(detection).substr(0, Common::ErrorToUtf8(detection).find('\n'));
    const auto lines = log.Lines({head, "disabled issue: "});
    // Both SQL units may add lines, hence "at least". Only the first pair is examined: the error,
    // then the issue made from it.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], head);
    EXPECT_EQ(lines[1], "disabled issue: '" + Core::ConvertToUtf8(detection.GetDescription()) + "'.");
}

}  // namespace
