/*
 * Runs InstallerLogic on a simulated Windows machine whose installer database is a small XML text,
 * served from a memory archive and from a folder on drive C. The main fixture plugs recording
 * inspectors and a recording registration service into the program's factory hooks, so a test can
 * compare by pointer which services a context handed out. Logics start in the local context, and
 * tests then enter, select or leave a transform context and look at the services again. A second,
 * parameterised fixture checks the machine type answers row by row from a table of machines. The
 * last test follows an encoded address from the injected data into the registration settings of
 * two contexts.
 */
#include "logic/cloud_installer_logic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "domain/component_expert.h"
#include "domain/inspection.h"
#include "domain/installation_files_resolution.h"
#include "domain/machine.h"
#include "domain/product_expert.h"
#include "foundation/installer_error_codes.h"
#include "foundation/resource_archive.h"
#include "logic/injected_data.h"
#include "logic/registration_resolution.h"
#include "logic_test_util.h"
#include "logic/account_management.h"
#include "logic/http_proxy_settings.h"
#include "logic/installation_settings.h"
#include "packages/installation_files.h"
#include "testsupport/environment.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/memory_archive.h"
#include "winsim/accounts_control.h"
#include "winsim/cluster_control.h"
#include "winsim/wmi_control.h"

namespace {

using VexaInstaller::InstallerLogic;

// The installer database of these tests: the units every context service
// reads, the ESX agent for 64-bit Windows only, no packages.
constexpr char kResourceXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<resource><installer><db>
<record><field name="id" value="product"/><field name="settings.targetDir" value=""/>
<field name="settings.language" value=""/><field name="settings.antiTamperPassword" attributes="hidden" value=""/></record>
<record><field name="id" value="httpProxy"/><field name="settings.mode" value=""/><field name="settings.address" value=""/>
<field name="settings.login" value=""/><field name="settings.password" attributes="hidden" value=""/>
<field name="settings.useForInternalCommunications" value=""/></record>
<record><field name="id" value="installationFiles"/><field name="settings.cacheDirectory" value=""/></record>
<record><field name="id" value="agentCore"/><field name="settings.serviceUser.account" value="system"/>
<field name="settings.serviceUser.login" value=""/><field name="settings.serviceUser.password" attributes="hidden" value=""/>
<field name="settings.serviceUser.administratorIsPrefered" value="1"/></record>
<record arch="x64"><field name="id" value="agentForEsx"/><field name="settings.esxServer.host" value=""/>
<field name="settings.esxServer.user" value=""/><field name="settings.esxServer.password" attributes="hidden" value=""/></record>
</db></installer></resource>
)";

// What an inspector was built with, kept by the test.
struct Built {
    // The name the maker was registered under, which is the class name and not the upper-case name
    // passed to CreateInspector.
    std::string className;
    VexaInstaller::InspectorContext context;
};

// Inspector without a check of its own: Examine only appends its name to a list, so the order of
// execution can be compared afterwards. The list is borrowed, so it must outlive the inspector.
class RecordingInspector : public EnterpriseInstaller::Inspector {
public:
    RecordingInspector(std::string name, std::vector<std::string>* ran) : name_(std::move(name)), ran_(ran) {}
    void Examine(EnterpriseInstaller::MessageConsumer&) override
    {
        // A null list is allowed and turns Examine into a no-op.
        if (ran_ != nullptr)
            ran_->push_back(name_);
    }
    std::string GetName() const override { return name_; }

private:
    std::string name_;
    std::vector<std::string>* ran_;
};

// Registration service that keeps the two objects it was made with. Tests cast the service of a
// context back to this type and compare those pointers with the context's own specification and
// expert, which shows whether the parts belong together.
class TestUlvo : public VexaInstaller::UlvoManagement {
public:
    TestUlvo(EnterpriseInstaller::SpecificationPtr specification,
             std::shared_ptr<EnterpriseInstaller::ComponentExpert> expert)
        : specification(std::move(specification)), expert(std::move(expert))
    {
    }
    std::vector<std::string> GetUnavailablePorts() const override { return {}; }
    void SetValidationError(const Common::Error& error) override { validationError = error; }
    Common::Error GetValidationError() const override { return validationError; }
    EnterpriseInstaller::SpecificationPtr specification;
    std::shared_ptr<EnterpriseInstaller::ComponentExpert> expert;
    Common::Error validationError;
};

// The constructor registers a maker for each of these names and the destructor removes it.
// Thirteen of them are reached by name through CreateInspector; the last two are made by the
// option checks. A class missing here would have no recording maker, so a new inspector needs an
// entry.
const char* const kInspectorClasses[] = {
    "HyperVInspector",      "SqlInspector",          "ExchangeInspector", "ActiveDirectoryInspector",
    "Office365Inspector",   "EsxInspector",          "WmiServiceInspector", "Windows7Sp1Inspector",
    "VcRedist2017Inspector", "TrayMonitorInspector", "GravettaInspector",   "BonjourInspector",
    "MobileBackupInspector", "WinXPCertificatesInspector", "MspPortsInspector"};

class CloudInstallerLogic : public testsupport::MachineTest {
protected:
    CloudInstallerLogic()
    {
        // The archive carries a digest list beside the resource file. Computing the digest from
        // the same constant keeps the two in step when the XML is edited.
        Common::SetResourceArchive(std::make_shared<testsupport::MemoryArchive>(std::map<std::string, std::string>{
            {"resource.xml", kResourceXml},
            {EnterpriseInstaller::kFileDigestListEntry, testsupport::Sha256Hex(kResourceXml) + "  resource.xml\n"}}));
        ::CreateDirectoryW(L"C:\\Program Files", nullptr);
        ::CreateDirectoryW(machine_.DrivePathW("extra").c_str(), nullptr);
        // The folder must exist first, since an output stream creates no directories. The
        // temporary stream closes at the end of this statement, so the file is complete before any
        // test reads it.
        std::ofstream(machine_.Path("drive_c/extra/resource.xml"), std::ios::binary) << kResourceXml;
        VexaInstaller::SetUlvoManagementMaker([](const auto& specification, const auto& expert) {
            return std::make_shared<TestUlvo>(specification, expert);
        });
        for (const char* name : kInspectorClasses) {
            const std::string className = name;
            // The lambda copies the name, but it captures the fixture by pointer and writes to its
            // lists. That ties each registration to the lifetime of this fixture object, and the
            // destructor has to undo it.
            VexaInstaller::RegisterInspectorMaker(className, [this, className](const auto& context) {
                built_.push_back({className, context});
                return std::make_unique<RecordingInspector>(className, &ran_);
            });
        }
    }
    // The hooks are set through free functions and not on an object, so they outlast a test unless
    // cleared. A maker left behind would still point to the lists of a destroyed fixture.
    ~CloudInstallerLogic() override
    {
        Common::SetResourceArchive(nullptr);
        VexaInstaller::SetUlvoManagementMaker(nullptr);
        for (const char* name : kInspectorClasses)
            VexaInstaller::RegisterInspectorMaker(name, nullptr);
        VexaInstaller::SetSqlServerDetection(nullptr);
    }

    // A logic with all three contexts built.
    std::shared_ptr<InstallerLogic> Ready()
    {
        // The main files come first and a null specification is given, so the units are read from
        // the resource file instead of being supplied by the caller.
        auto logic = std::make_shared<InstallerLogic>();
        logic->SetInstallationFiles(std::make_shared<EnterpriseInstaller::EmbeddedInstallationFiles>(), nullptr);
        logic->SetExtraInstallationFiles(
            std::make_shared<EnterpriseInstaller::DirectoryInstallationFiles>(machine_.DrivePathW("extra")));
        // Setting up a context does not enter it, so the returned logic is still in the local one.
        logic->SetUpLocalContext();
        logic->SetUpMstContext();
        // SetUpMstContext builds whichever transform context is selected, which is why it is
        // called twice with a selection between. Selecting the main one again at the end makes a
        // later EnterMstContext lead there and not to the extra one.
        logic->SelectExtraMstContext();
        logic->SetUpMstContext();
        logic->SelectMainMstContext();
        return logic;
    }

    // Members are constructed before the constructor body runs and destroyed after the destructor
    // body, so the variable is set during the whole setup, test and cleanup.
    testsupport::ScopedEnvironment programFiles_{"ProgramW6432", "C:\\Program Files"};
    // One entry per maker call, in order of creation. A test that counts entries clears the list
    // first if earlier calls may have filled it.
    std::vector<Built> built_;
    // Names in order of execution, which is recorded separately from the order of creation in
    // built_.
    std::vector<std::string> ran_;
};

// True if the object's dynamic type is T or derives from it. A null pointer gives false, so a
// positive check also proves that the service exists.
template <class T, class U>
bool Is(const std::shared_ptr<U>& object)
{
    return std::dynamic_pointer_cast<T>(object) != nullptr;
}

// Separates what SetInstallationFiles provides from what needs a context. Files, specification and
// package repository are there after that call alone, while machine, component expert and
// registration service stay null. The injected data exists from construction on.
TEST_F(CloudInstallerLogic, ServicesAreEmptyUntilTheContextIsSetUp)
{
    auto logic = std::make_shared<InstallerLogic>();
    EXPECT_NE(logic->GetInjectedData(), nullptr);
    auto files = std::make_shared<EnterpriseInstaller::EmbeddedInstallationFiles>();
    logic->SetInstallationFiles(files, nullptr);
    EXPECT_EQ(logic->GetInstallationFiles(), files);
    ASSERT_NE(logic->GetSpecification(), nullptr);
    EXPECT_NE(logic->GetPackageRepository(), nullptr);
    EXPECT_EQ(logic->GetMachine(), nullptr);
    EXPECT_EQ(logic->GetComponentExpert(), nullptr);
    EXPECT_EQ(logic->GetUlvoManagement(), nullptr);
}

// Checks the types of the services in each context and, by pointer, which of them are shared. The
// local services are kept in a variable because the later contexts are compared with them.
TEST_F(CloudInstallerLogic, BuildsTheThreeContexts)
{
    auto logic = Ready();
    const std::wstring defaultDir = VexaInstaller::GetDefaultTargetDir();

    // Local machine.
    auto local = logic->GetCurrentServices();
    EXPECT_FALSE(local.mst);
    EXPECT_TRUE(Is<EnterpriseInstaller::System::CachedMachine>(local.context.machine));
    EXPECT_TRUE(Is<VexaInstaller::LocalMachineType>(local.context.machineType));
    EXPECT_TRUE(Is<VexaInstaller::DiskUsageManagementImpl>(local.context.diskUsageManagement));
    EXPECT_TRUE(Is<EnterpriseInstaller::ComponentExpertImpl>(local.context.componentExpert));
    EXPECT_TRUE(Is<EnterpriseInstaller::ProductExpertImpl>(local.context.productExpert));
    EXPECT_TRUE(local.context.productExpert->IsNewInstallation());
    // The database leaves the target folder empty, so this value was filled in while the context
    // was set up.
    EXPECT_EQ(local.context.productSettings->GetTargetDir(), defaultDir);
    // The unit is marked x64 in the database. Finding it here, and getting null from the same
    // look-up in the extra transform context below, shows that the two were read for different
    // architectures.
    EXPECT_NE(local.context.specification->Find(L"agentForEsx"), nullptr);
    EXPECT_NO_THROW(local.context.accountManagement->GetAccountFor(L"agentCore"));
    EXPECT_TRUE(local.context.httpProxySettings->IsEnabled());
    EXPECT_EQ(local.context.antiTamperProtectionManagement->GetPassword(), L"");
    // The cast opens the recorded constructor arguments. Stopping on null here keeps the next
    // lines from dereferencing it.
    auto localUlvo = std::dynamic_pointer_cast<TestUlvo>(local.ulvoManagement);
    ASSERT_NE(localUlvo, nullptr);
    EXPECT_EQ(localUlvo->specification, local.context.specification);
    EXPECT_EQ(localUlvo->expert, local.context.componentExpert);

    // Main transform context: shares files and repository, owns a deep copy.
    logic->EnterMstContext();
    auto main = logic->GetCurrentServices();
    EXPECT_TRUE(main.mst);
    EXPECT_TRUE(Is<EnterpriseInstaller::System::EmptyMachine>(main.context.machine));
    EXPECT_TRUE(Is<VexaInstaller::MstMachineType>(main.context.machineType));
    EXPECT_TRUE(Is<VexaInstaller::DiskUsageManagementMst>(main.context.diskUsageManagement));
    EXPECT_EQ(main.context.installationFiles, local.context.installationFiles);
    EXPECT_EQ(main.context.packageRepository, local.context.packageRepository);
    EXPECT_NE(main.context.specification, local.context.specification);
    auto mainUlvo = std::dynamic_pointer_cast<TestUlvo>(main.ulvoManagement);
    ASSERT_NE(mainUlvo, nullptr);
    EXPECT_EQ(mainUlvo->specification, main.context.specification);

    // The extra transform context: its own files, read for x86.
    logic->SelectExtraMstContext();
    auto extra = logic->GetCurrentServices();
    EXPECT_TRUE(extra.mst);
    EXPECT_NE(extra.context.installationFiles, local.context.installationFiles);
    EXPECT_NE(extra.context.packageRepository, local.context.packageRepository);
    EXPECT_EQ(extra.context.specification->Find(L"agentForEsx"), nullptr);
    EXPECT_FALSE(extra.context.esxServerSettings->IsRequired());
    EXPECT_EQ(extra.context.productSettings->GetTargetDir(), defaultDir);
    // Its registration settings are the main transform context's.
    EXPECT_EQ(extra.ulvoManagement, main.ulvoManagement);

    // Leaving returns to the very same local objects, even though the extra context and not the
    // main one was selected at that moment.
    logic->LeaveMstContext();
    EXPECT_FALSE(logic->IsMstContextActive());
    EXPECT_EQ(logic->GetSpecification(), local.context.specification);
    EXPECT_EQ(logic->GetUlvoManagement(), local.ulvoManagement);
}

// Tests the separation in both directions: a local change does not reach the transform, and a
// transform change does not reach the local settings.
TEST_F(CloudInstallerLogic, TheTransformContextHasItsOwnCopyOfTheSettings)
{
    auto logic = Ready();
    auto local = logic->GetSpecification();
    // The copy was taken inside Ready, before this change, so the transform must still hold the
    // empty mode from the database.
    local->Get(L"httpProxy")->SetProperty("settings.mode", L"system");
    {
        // The scope object keeps the transform context active until the end of the block, so the
        // same GetSpecification call gives a different object inside it.
        VexaInstaller::MstScope scope(logic);
        auto mst = logic->GetSpecification();
        EXPECT_EQ(mst->Get(L"httpProxy")->GetProperty("settings.mode"), L"");
        mst->Get(L"product")->SetProperty("settings.targetDir", L"D:\\Transform");
    }
    EXPECT_EQ(local->Get(L"product")->GetProperty("settings.targetDir"), VexaInstaller::GetDefaultTargetDir());
}

TEST_F(CloudInstallerLogic, AGivenSpecificationIsUsedAndAFolderInItKept)
{
    // A throwaway logic is used only to have the database read. The clone gives the test a full
    // set of units that it can change and then hand in as an existing specification.
    auto given = EnterpriseInstaller::CloneSpecification([&] {
        auto logic = std::make_shared<InstallerLogic>();
        logic->SetInstallationFiles(std::make_shared<EnterpriseInstaller::EmbeddedInstallationFiles>(), nullptr);
        return logic->GetSpecification();
    }());
    // Set before the contexts are built. An empty folder would be replaced by the default during
    // setup, but a filled one such as D:\Agent must survive in the local context.
    given->Get(L"product")->SetProperty("settings.targetDir", L"D:\\Agent");
    auto logic = std::make_shared<InstallerLogic>();
    logic->SetInstallationFiles(std::make_shared<EnterpriseInstaller::EmbeddedInstallationFiles>(), given);
    EXPECT_EQ(logic->GetSpecification(), given);
    logic->SetUpLocalContext();
    logic->SetUpMstContext();
    EXPECT_EQ(logic->GetProductSettings()->GetTargetDir(), L"D:\\Agent");
    logic->EnterMstContext();
    // The transform always starts from the default folder.
    EXPECT_EQ(logic->GetProductSettings()->GetTargetDir(), VexaInstaller::GetDefaultTargetDir());
}

TEST_F(CloudInstallerLogic, AnArchiveWithoutResourceFileFailsAlsoWithAGivenSpecification)
{
    auto given = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    // Replaces the archive of the fixture with one that has no entries. The extra folder on disk
    // still holds its resource file, so the failure below comes from the archive and not from the
    // files passed in.
    Common::SetResourceArchive(std::make_shared<testsupport::MemoryArchive>(std::map<std::string, std::string>{}));
    auto logic = std::make_shared<InstallerLogic>();
    auto files = std::make_shared<EnterpriseInstaller::DirectoryInstallationFiles>(machine_.DrivePathW("extra"));
    EXPECT_THROW(logic->SetInstallationFiles(files, given), Common::Error);
    // State after the failure: the files have already been taken over, but the specification stays
    // null, so the given one is not adopted when the call throws.
    EXPECT_EQ(logic->GetInstallationFiles(), files);
    EXPECT_EQ(logic->GetSpecification(), nullptr);
}

TEST_F(CloudInstallerLogic, MakesEveryInspectorByItsName)
{
    auto logic = Ready();
    // Maps each public name to the class whose maker must be called. A true flag adds a check that
    // the maker received that service from the active context; a false flag means that nothing is
    // compared.
    const struct {
        const wchar_t* name;
        const char* className;
        bool getsSpecification;
        bool getsMachine;
    } cases[] = {
        {L"HYPERV", "HyperVInspector", false, false},
        {L"SQL", "SqlInspector", false, false},
        {L"EXCHANGE", "ExchangeInspector", false, false},
        {L"ACTIVE_DIRECTORY", "ActiveDirectoryInspector", false, false},
        {L"OFFICE_365", "Office365Inspector", false, false},
        {L"ESX", "EsxInspector", false, false},
        {L"WMI_SERVICE", "WmiServiceInspector", true, false},
        {L"WINDOWS7_SP1", "Windows7Sp1Inspector", false, false},
        {L"VC_REDIST_2017", "VcRedist2017Inspector", false, false},
        {L"TRAY_MONITOR", "TrayMonitorInspector", false, false},
        {L"GRAVETTA", "GravettaInspector", false, true},
        {L"BONJOUR", "BonjourInspector", false, true},
        {L"MOBILE_BACKUP", "MobileBackupInspector", false, false},
    };
    // The whole table runs once in the local and once in the transform context, because the
    // expected specification and machine are those of whichever context is active.
    for (bool mst : {false, true}) {
        VexaInstaller::MstScope* scope = mst ? new VexaInstaller::MstScope(logic) : nullptr;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.className);
            // Starting from an empty list makes the size check below mean exactly one maker call
            // for this name.
            built_.clear();
            std::unique_ptr<EnterpriseInstaller::Inspector> inspector = logic->CreateInspector(c.name);
            ASSERT_NE(inspector, nullptr);
            EXPECT_EQ(inspector->GetName(), c.className);
            ASSERT_EQ(built_.size(), 1u);
            if (c.getsSpecification) {
                EXPECT_EQ(built_[0].context.specification, logic->GetSpecification());
            }
            if (c.getsMachine) {
                EXPECT_EQ(built_[0].context.machine, logic->GetMachine());
            }
        }
        delete scope;
    }
    built_.clear();
    // Names must match exactly: lower case, a trailing space, an empty text and an unknown word
    // all give null, and no maker is called for them.
    for (const wchar_t* other : {L"hyperv", L"HYPERV ", L"", L"UNKNOWN"})
        EXPECT_EQ(logic->CreateInspector(other), nullptr);
    EXPECT_TRUE(built_.empty());

    // A check the program cannot make is an error, not an empty answer.
    VexaInstaller::RegisterInspectorMaker("SqlInspector", nullptr);
    try {
        // SQL is still a known name, but the maker of its class was just removed. The error
        // therefore names SqlInspector, the key that was searched for, and not the name passed in.
        logic->CreateInspector(L"SQL");
        // Reached only if nothing was thrown; without it the test would pass in that case.
        ADD_FAILURE() << "no error without a maker";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), EnterpriseInstaller::ErrorCode::InspectorNotFound);
        EXPECT_EQ(error.GetDescription(), L"An inspector with ID 'SqlInspector' is not found in the repository.");
    }
}

TEST_F(CloudInstallerLogic, TheOptionChecksGetTheCertificateAndPortsInspectorsInOrder)
{
    auto logic = Ready();
    auto operation = std::make_shared<EnterpriseInstaller::InspectionOperation>(false, nullptr);
    logic->AddInstallationOptionsAgainInspectors(operation);
    // Both inspectors are made while they are being added, so the list is full before the
    // operation runs. The second one must have received the services of the current context.
    ASSERT_EQ(built_.size(), 2u);
    EXPECT_EQ(built_[1].context.componentExpert, logic->GetComponentExpert());
    EXPECT_EQ(built_[1].context.ulvoManagement, logic->GetUlvoManagement());
    // Discards messages, since this test looks only at which inspectors ran and in which order.
    struct Sink : EnterpriseInstaller::MessageConsumer {
        void Consume(const EnterpriseInstaller::Message&) override {}
    } sink;
    operation->Execute(sink);
    EXPECT_EQ(ran_, (std::vector<std::string>{"WinXPCertificatesInspector", "MspPortsInspector"}));
}

// A reader on another thread sees the context before or after a switch,
// never the transform's registration settings with the local services.
TEST_F(CloudInstallerLogic, ASwitchIsNeverSeenHalfDone)
{
    auto logic = Ready();
    // Read before the other thread starts, while the local context is surely active. These two
    // pointers are the reference for telling the contexts apart.
    auto localSpecification = logic->GetSpecification();
    auto localUlvo = logic->GetUlvoManagement();
    std::atomic<bool> stop{false};
    std::thread switcher([&] {
        while (!stop) {
            logic->EnterMstContext();
            logic->LeaveMstContext();
        }
    });
    int mismatches = 0;
    for (int i = 0; i < 20000; ++i) {
        // One call returns the context, the registration service and the flag together. Separate
        // getters would let a switch fall between two calls and report a mixture that is no error.
        const auto current = logic->GetCurrentServices();
        const bool localSeen = current.context.specification == localSpecification;
        // Two combinations are valid: local specification, local service and flag false, or all
        // three the other way round. For example, a local specification with the transform's
        // service compares true with false and is counted.
        if (localSeen != (current.ulvoManagement == localUlvo) || localSeen == current.mst)
            ++mismatches;
    }
    // Must come before join, because the switching loop ends only when it sees this flag. Counting
    // mismatches instead of stopping at the first one ensures that the thread is always joined.
    stop = true;
    switcher.join();
    EXPECT_EQ(mismatches, 0);
}

// One row of the table: first the state to simulate, then the answers expected from it. The last
// field has a default, so only a row without the cluster API has to spell it out.
struct MachineCase {
    const char* name;
    winsim::DomainRole role;
    BYTE productType;
    bool readOnly;
    const wchar_t* dcName;
    const wchar_t* cluster;
    bool hyperVFeature;
    // The number that the replaced SQL detection returns. In the rows, 2 goes with a clustered
    // server expected, while 0 and 1 go with none.
    int32_t sql;
    bool rodc, dc, inDomain, hyperVCluster, clusteredSql;
    bool clusterApi = true;  // false: the machine lacks clusapi.dll
};

// The rows vary one condition against another. Workgroup has Hyper-V without a cluster and
// ClusterWithoutHyperV the reverse, and both expect no Hyper-V cluster; only HyperVClusterNode has
// the two together and expects one.
const MachineCase kMachineCases[] = {
    {"Workgroup", winsim::DomainRole::Workgroup, 1, false, L"", L"", true, 0, false, false, false, false, false},
    {"DomainMember", winsim::DomainRole::Member, 1, false, L"DC1", L"", false, 1, false, false, true, false, false},
    {"DomainController", winsim::DomainRole::DomainController, 2, false, L"DC1", L"", false, 0, false, true, true,
     false, false},
    {"ReadOnlyController", winsim::DomainRole::DomainController, 2, true, L"DC1", L"", false, 0, true, true, true,
     false, false},
    {"HyperVClusterNode", winsim::DomainRole::Member, 3, false, L"DC1", L"HVCLUSTER", true, 2, false, false, true,
     true, true},
    {"ClusterWithoutHyperV", winsim::DomainRole::Member, 3, false, L"DC1", L"SQLCLUSTER", false, 2, false, false,
     true, false, true},
    // A node whose Windows has no cluster API: no cluster, and the program
    // still runs (the API is looked up, not imported).
    {"ClusterApiMissing", winsim::DomainRole::Member, 3, false, L"DC1", L"HVCLUSTER", true, 0, false, false, true,
     false, false, false},
};

class LocalMachineTypeTest : public testing::TestWithParam<MachineCase> {
protected:
    testsupport::ScopedMachine machine_;
    ~LocalMachineTypeTest() override { VexaInstaller::SetSqlServerDetection(nullptr); }
};

// Writes the simulated state first and creates the object under test last, so nothing it reads
// while being constructed can be out of date.
TEST_P(LocalMachineTypeTest, AnswersFromTheMachine)
{
    const MachineCase& c = GetParam();
    winsim::MachineAccounts accounts = winsim::DefaultAccounts();
    accounts.role = c.role;
    accounts.productType = c.productType;
    accounts.readOnlyDc = c.readOnly;
    accounts.dcName = c.dcName;
    if (c.role != winsim::DomainRole::Workgroup) {
        accounts.domainName = L"CORP";
        accounts.dnsDomainName = L"corp.example";
    }
    winsim::WriteMachineAccounts(accounts);
    winsim::SetClusterName(c.cluster);
    winsim::SetClusterApiAvailable(c.clusterApi);
    using winsim::WmiValue;
    // In this WMI class, an InstallState of 1 means enabled and 2 means disabled. The feature is
    // therefore always listed, and only its state differs between the rows.
    winsim::WriteWmiInstances({{L"Win32_OptionalFeature",
                                {{L"Name", WmiValue::String(L"Microsoft-Hyper-V")},
                                 {L"InstallState", WmiValue::Uint32(c.hyperVFeature ? 1 : 2)},
                                 {L"Caption", WmiValue::String(L"Hyper-V")}}}});
    const int32_t sql = c.sql;
    VexaInstaller::SetSqlServerDetection([sql] { return sql; });

    // Capturing has to begin before the object exists: the message about the cluster API is
    // checked right after construction, before any question is asked.
    logic_test::LogCapture log(machine_);
    VexaInstaller::LocalMachineType type;
    // Compares two booleans, so the message must appear in the row without the API and must be
    // absent from the others.
    EXPECT_EQ(log.Contains("The cluster API is not available (clusapi.dll, error 126): no cluster node."),
              !c.clusterApi)
        << log.Text();
    EXPECT_EQ(type.IsReadOnlyDomainController(), c.rodc);
    EXPECT_EQ(type.IsDomainController(), c.dc);
    EXPECT_EQ(type.IsInDomain(), c.inDomain);
    EXPECT_EQ(type.IsHyperVCluster(), c.hyperVCluster);
    EXPECT_EQ(type.HasClusteredSqlServer(), c.clusteredSql);
}

// The row name becomes part of the test name, so it must be unique and consist of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(All, LocalMachineTypeTest, testing::ValuesIn(kMachineCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A logic whose injected data the test gives.
class InjectedLogic : public InstallerLogic {
public:
    using InstallerLogicBase::SetInjectedData;
};

// Encodes bytes as Base64 with the URL alphabet and without padding. An empty input gives an empty
// text.
std::string Base64Url(const std::string& bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        // Older bits may run off the top of the unsigned value. That does no harm, because fewer
        // than six bits are pending here and the mask picks out just the six wanted.
        value = (value << 8) | c;
        bits += 8;
        while (bits >= 6) {
            out += kAlphabet[(value >> (bits - 6)) & 63];
            bits -= 6;
        }
    }
    // Two or four bits can remain, and they are filled up with zeros on the right. For the single
    // byte h (0x68), the loop emits index 26, a, and the two zero bits left give index 0, A, so
    // the result is aA.
    if (bits > 0)
        out += kAlphabet[(value << (6 - bits)) & 63];
    return out;
}

EnterpriseInstaller::SpecificationUnitPtr CloudRegistrationUnit()
{
    auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    // The test database has no unit with this id, so a test has to add it itself. The settings
    // below are set to empty text so that they exist before the operation fills some of them.
    unit->SetProperty("id", L"registration");
    for (const char* name : {"settings.mode", "settings.login", "settings.regToken", "settings.script",
                             "settings.dcAddress", "settings.refreshToken", "settings.clientId"})
        unit->SetProperty(name, L"");
    return unit;
}

// The whole run: the same injected address gives device flow locally and a
// registration token in the transform; a database without the unit skips.
TEST_F(CloudInstallerLogic, RegistrationModesOfTheLocalAndTransformContexts)
{
    auto logic = std::make_shared<InjectedLogic>();
    // The address is handed over encoded, and the checks at the end expect it decoded in both
    // units.
    logic->SetInjectedData(std::make_shared<VexaInstaller::InjectedData>(Base64Url("https://dc.example")));
    logic->SetInstallationFiles(std::make_shared<EnterpriseInstaller::EmbeddedInstallationFiles>(), nullptr);
    logic->SetUpLocalContext();
    logic->SetUpMstContext();
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    {
        logic_test::LogCapture log(machine_);
        VexaInstaller::ResolveRegistrationOperation operation(logic);
        EXPECT_EQ(operation.GetName(), "ResolveRegistrationOperation");
        operation.Execute(handler);
        EXPECT_TRUE(log.Contains("Skipped."));
    }
    // The transform's specification was copied before either unit existed, so each context needs a
    // unit of its own. Holding both pointers lets the results be compared after the scope has
    // ended.
    auto local = CloudRegistrationUnit();
    auto mst = CloudRegistrationUnit();
    logic->GetSpecification()->Add(local);
    {
        VexaInstaller::MstScope scope(logic);
        logic->GetSpecification()->Add(mst);
        VexaInstaller::ResolveRegistrationOperation(logic).Execute(handler);
    }
    // No older client is registered here: its failure is logged, not raised.
    VexaInstaller::ResolveRegistrationOperation(logic).Execute(handler);
    EXPECT_EQ(local->GetProperty("settings.mode"), L"device-flow");
    EXPECT_EQ(local->GetProperty("settings.dcAddress"), L"https://dc.example");
    EXPECT_EQ(mst->GetProperty("settings.mode"), L"by-token");
    EXPECT_EQ(mst->GetProperty("settings.dcAddress"), L"https://dc.example");
}

}  // namespace
