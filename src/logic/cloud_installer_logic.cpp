/*
 * Builds the services of the installer logic for two uses, an installation on this machine and the
 * making of a transform, and answers with those of the context in use. The files and the
 * specification must be set first; a set-up call then fills a copy of its context and stores it
 * back under the context lock. Entering or leaving the transform context switches the registration
 * service along with the base class's context. Inspectors are made by name from whatever is
 * current at that moment.
 */
#include "logic/cloud_installer_logic.h"

#include <windows.h>

#include <clusapi.h>

#include <string>
#include <utility>

#include "domain/component_expert.h"
#include "domain/feature_to_product_mapping.h"
#include "domain/inspection.h"
#include "domain/installation_files_resolution.h"
#include "domain/installer_database.h"
#include "domain/machine.h"
#include "domain/product_expert.h"
#include "domain/selection.h"
#include "domain/windows_facts.h"
#include "foundation/message_catalogue.h"
#include "foundation/trace.h"
#include "logging/log.h"
#include "logic/account_management.h"
#include "logic/http_proxy_settings.h"
#include "logic/injected_data.h"
#include "logic/installation_settings.h"
#include "packages/installation_files.h"
#include "system/accounts.h"
#include "foundation/unique_handle.h"

namespace {

// The check names of the installer database and the inspector classes that
// serve them, in the order they are compared.
struct NamedInspector {
    // Compared exactly, including case, with the name asked for; className is what MakeInspector
    // is given on a match.
    const wchar_t* name;
    const char* className;
};

constexpr NamedInspector kNamedInspectors[] = {
    {L"HYPERV", "HyperVInspector"},
    {L"SQL", "SqlInspector"},
    {L"EXCHANGE", "ExchangeInspector"},
    {L"ACTIVE_DIRECTORY", "ActiveDirectoryInspector"},
    {L"OFFICE_365", "Office365Inspector"},
    {L"ESX", "EsxInspector"},
    {L"WMI_SERVICE", "WmiServiceInspector"},
    {L"WINDOWS7_SP1", "Windows7Sp1Inspector"},
    {L"VC_REDIST_2017", "VcRedist2017Inspector"},
    {L"TRAY_MONITOR", "TrayMonitorInspector"},
    {L"GRAVETTA", "GravettaInspector"},
    {L"BONJOUR", "BonjourInspector"},
    {L"MOBILE_BACKUP", "MobileBackupInspector"},
};

// Through the generic function pointer type, as every entry point found by
// name has to be cast back to its real type.
template <class Function>
Function FindEntry(HMODULE module, const char* name)
{
    // Null when the module does not export the name, so the caller has to test the result before
    // calling it.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

bool IsClusterNode()
{
    // The cluster API is looked up: client editions of Windows may lack
    // clusapi.dll, and an import of it would keep the program from loading
    // there. A machine without it is no cluster node.
    const Common::UniqueModule library(::LoadLibraryW(L"clusapi.dll"));
    // Borrowed from the owner above, which unloads the DLL on return. The entry points found in it
    // must not be kept beyond this function.
    const HMODULE clusapi = library.Get();
    if (!library) {
        LOG_INFO(nullptr, "The cluster API is not available (clusapi.dll, error %lu): no cluster node.",
                 static_cast<unsigned long>(::GetLastError()));
        return false;
    }
    // Both are required before anything is opened, since a cluster handle that can't be closed
    // would leak.
    const auto openCluster = FindEntry<decltype(&::OpenCluster)>(clusapi, "OpenCluster");
    const auto closeCluster = FindEntry<decltype(&::CloseCluster)>(clusapi, "CloseCluster");
    bool node = false;
    if (openCluster == nullptr || closeCluster == nullptr) {
        LOG_INFO(nullptr, "The cluster API is not available (clusapi.dll lacks OpenCluster or CloseCluster): "
                          "no cluster node.");
    } else if (HCLUSTER cluster = openCluster(L"localhost")) {
        // The handle is needed just as proof that a cluster answers on this machine, so it is
        // closed at once, while the DLL is still loaded.
        closeCluster(cluster);
        node = true;
    }
    return node;
}

bool IsHyperVCapable()
{
    try {
        // Throws when the question can't be answered. That is traced and counts as not capable, so
        // a failed query does not stop the set-up.
        return EnterpriseInstaller::IsHyperVCapableSystem();
    } catch (const Common::Error& error) {
        Common::TraceError(4, error);
        return false;
    }
}

// Services 3 and 5 to 13 of a context over its files, repository and
// specification; the machine and the mapping are given.
void BuildServices(VexaInstaller::ServiceContext& context, const EnterpriseInstaller::System::MachinePtr& machine,
                   const EnterpriseInstaller::FeatureToProductMappingPtr& mapping, bool local)
{
    // The order follows the dependencies: the selection feeds the component expert, the expert
    // feeds the installation modes, and modes and product settings feed the disk usage. The
    // context needs its specification and package repository beforehand.
    auto productSettings = std::make_shared<VexaInstaller::ProductSettings>(context.specification);
    VexaInstaller::ApplyDefaultTargetDir(*productSettings, !local);
    auto selection = EnterpriseInstaller::CreateSelection(context.specification);
    auto expert = std::make_shared<EnterpriseInstaller::ComponentExpertImpl>(mapping, selection,
                                                                              context.packageRepository);
    auto modes = std::make_shared<EnterpriseInstaller::ComponentInstallationModeService>(context.specification, expert);
    auto productExpert = std::make_shared<EnterpriseInstaller::ProductExpertImpl>(mapping, context.specification,
                                                                                   context.packageRepository);
    context.machine = machine;
    context.productSettings = productSettings;
    context.componentExpert = expert;
    context.componentInstallationModes = modes;
    context.productExpert = productExpert;
    // Disk usage is worked out from files and packages for a local installation. A transform has
    // no target disk, so it gets a class that takes none of these inputs.
    if (local) {
        context.diskUsageManagement = std::make_shared<VexaInstaller::DiskUsageManagementImpl>(
            context.installationFiles, context.packageRepository, context.specification, modes, productSettings);
    } else {
        context.diskUsageManagement = std::make_shared<VexaInstaller::DiskUsageManagementMst>();
    }
    context.esxServerSettings =
        std::make_shared<VexaInstaller::ESXServerSettingsImpl>(true, context.specification, expert);
    context.httpProxySettings = std::make_shared<VexaInstaller::HttpProxySettings>(context.specification);
    context.accountManagement = std::make_shared<VexaInstaller::AccountManagement>(context.specification);
    context.antiTamperProtectionManagement =
        std::make_shared<VexaInstaller::AntiTamperProtectionManagementImpl>(context.specification);
}

}  // namespace

// An error from the query gives the same answer as an absent role: it is traced and false is
// returned.
bool VexaInstaller::IsHyperVInstalled()
{
    bool installed = false;
    // Built on null, so there is no cancel object behind the waits of this query.
    EnterpriseInstaller::CancellablePause pause(nullptr);
    if (Common::Error error = EnterpriseInstaller::IsWindowsFeatureInstalled(installed, pause)) {
        Common::TraceError(4, error);
        return false;
    }
    return installed;
}

VexaInstaller::LocalMachineType::LocalMachineType()
{
    try {
        // If this throws, the member keeps its initial value and the remaining questions are still
        // asked.
        readOnlyDomainController_ = Windows::IsRODC();
    } catch (const Common::Error& error) {
        Common::TraceError(4, error);
    }
    domainController_ = Windows::IsDomainController();
    std::wstring controller;
    // The machine counts as a domain member only if the lookup reports no error and also yields a
    // name.
    inDomain_ = !Windows::GetDCName(controller) && !controller.empty();
    // The cheap questions first: a machine that is no cluster node is never
    // asked about the Hyper-V role, whose query may be retried for a minute.
    hyperVCluster_ = IsHyperVCapable() && IsClusterNode() && IsHyperVInstalled();
    // The result 2 alone sets the flag; other results leave it false.
    clusteredSqlServer_ = DetectSqlServer() == 2;
}

VexaInstaller::InstallerLogic::InstallerLogic()
{
    // Set on construction, so the injected data is in place before an operation can ask for it.
    SetInjectedData(std::make_shared<InjectedData>());
}

void VexaInstaller::InstallerLogic::SetInstallationFiles(
    std::shared_ptr<EnterpriseInstaller::InstallationFiles> files,
    std::shared_ptr<EnterpriseInstaller::Specification> specification)
{
    {
        // The lock is held just for the two assignments and not while the resource is read below.
        // If that reading throws, the files are already stored but specification and repository
        // are unchanged.
        std::lock_guard guard(ContextLock());
        LocalContext().installationFiles = files;
        MainMstContext().installationFiles = files;
    }
    // The resource file is opened in every case, so that an archive without
    // one fails here and not later.
    auto embedded = std::make_shared<EnterpriseInstaller::EmbeddedInstallationFiles>();
    // Opened from the embedded files and not from the files passed in.
    file_ptr<si_file> resource = EnterpriseInstaller::OpenResourceXml(embedded, Common::GetCatalogueLanguage());
    EnterpriseInstaller::SpecificationPtr local =
        specification != nullptr ? specification : EnterpriseInstaller::CreateSpecification(resource.get(), "");
    // The transform gets its own copy, so that settings changed while it is edited do not show up
    // in the local installation. The package repository below is shared by both.
    EnterpriseInstaller::SpecificationPtr mst = EnterpriseInstaller::CloneSpecification(local);
    auto repository = EnterpriseInstaller::Msi::CreatePackageRepository(files, local);
    // Specifications and repository are stored under one lock, so that a reader holding it can't
    // see a new specification beside an old repository.
    std::lock_guard guard(ContextLock());
    LocalContext().specification = local;
    MainMstContext().specification = mst;
    LocalContext().packageRepository = repository;
    MainMstContext().packageRepository = repository;
}

// Fills the extra transform context alone; the local and the main one are left as they are.
void VexaInstaller::InstallerLogic::SetExtraInstallationFiles(
    std::shared_ptr<EnterpriseInstaller::InstallationFiles> files)
{
    {
        std::lock_guard guard(ContextLock());
        ExtraMstContext().installationFiles = files;
    }
    file_ptr<si_file> resource = EnterpriseInstaller::OpenResourceXml(files, Common::GetCatalogueLanguage());
    // The specification is read for "x86" here, while the main one is created with an empty string
    // in that place.
    EnterpriseInstaller::SpecificationPtr specification = EnterpriseInstaller::CreateSpecification(resource.get(), "x86");
    auto repository = EnterpriseInstaller::Msi::CreatePackageRepository(files, specification);
    std::lock_guard guard(ContextLock());
    ExtraMstContext().specification = specification;
    ExtraMstContext().packageRepository = repository;
}

// SetInstallationFiles must have run before, as the mapping and the services are built from the
// repository and the specification it stores.
void VexaInstaller::InstallerLogic::SetUpLocalContext()
{
    ServiceContext built;
    {
        std::lock_guard guard(ContextLock());
        // Works on a copy, because building asks the machine many questions and the lock must not
        // be held meanwhile.
        built = LocalContext();
    }
    auto machine = std::make_shared<EnterpriseInstaller::System::CachedMachine>(EnterpriseInstaller::System::CreateMachine());
    auto mapping = EnterpriseInstaller::CreateLocalFeatureToProductMapping(built.packageRepository, machine);
    BuildServices(built, machine, mapping, true);
    // Can be slow, since its constructor may query the Hyper-V role. It runs before the lock is
    // taken again.
    built.machineType = std::make_shared<LocalMachineType>();
    {
        std::lock_guard guard(ContextLock());
        LocalContext() = built;
    }
    // Called after the new context is stored, because the hook reads the component expert from
    // there, and after the lock is released, because it takes the lock itself.
    OnLocalContextSetUp();
}

void VexaInstaller::InstallerLogic::SetUpMstContext()
{
    ServiceContext* target = nullptr;
    ServiceContext built;
    {
        std::lock_guard guard(ContextLock());
        // The choice between main and extra context is made once. The pointer is kept so that the
        // result goes back to the context it was copied from, even if the choice changes
        // meanwhile.
        target = &ChosenMstContext();
        built = *target;
    }
    // A transform is meant for other machines, so an empty machine and an empty mapping stand in
    // for what is installed on this one.
    auto machine = std::make_shared<EnterpriseInstaller::System::EmptyMachine>();
    BuildServices(built, machine, std::make_shared<EnterpriseInstaller::EmptyFeatureToProductMapping>(), false);
    built.machineType = std::make_shared<MstMachineType>();
    {
        std::lock_guard guard(ContextLock());
        *target = built;
    }
    OnMstContextSetUp();
}

void VexaInstaller::InstallerLogic::LeaveMstContext()
{
    std::lock_guard guard(ContextLock());
    // Points at the member and not at the service in it, so a service created later by the set-up
    // hook is found without switching again.
    currentUlvo_ = &localUlvo_;
    InstallerLogicBase::LeaveMstContext();
}

void VexaInstaller::InstallerLogic::EnterMstContext()
{
    // Held over both steps, so that GetCurrentServices can't pair the context of one mode with the
    // registration service of the other.
    std::lock_guard guard(ContextLock());
    currentUlvo_ = &mstUlvo_;
    InstallerLogicBase::EnterMstContext();
}

void VexaInstaller::InstallerLogic::OnLocalContextSetUp()
{
    std::lock_guard guard(ContextLock());
    // Needs the component expert, which exists only once SetUpLocalContext has stored the built
    // context.
    localUlvo_ = CreateUlvoManagement(LocalContext().specification, LocalContext().componentExpert);
}

void VexaInstaller::InstallerLogic::OnMstContextSetUp()
{
    std::lock_guard guard(ContextLock());
    // The transform's registration settings are always the main context's.
    mstUlvo_ = CreateUlvoManagement(MainMstContext().specification, MainMstContext().componentExpert);
}

std::shared_ptr<VexaInstaller::UlvoManagement> VexaInstaller::InstallerLogic::GetUlvoManagement() const
{
    std::lock_guard guard(ContextLock());
    // Returned as a shared pointer, so the service stays alive for the caller even if a set-up
    // replaces it after the lock is released.
    return *currentUlvo_;
}

VexaInstaller::InstallerLogic::CurrentServices VexaInstaller::InstallerLogic::GetCurrentServices() const
{
    // Context, registration service and mode are read under a single lock, so the three belong
    // together. Asking for them one by one could straddle a switch.
    std::lock_guard guard(ContextLock());
    // CurrentContext() is not const, but it is used here just for reading.
    auto& self = const_cast<InstallerLogic&>(*this);
    return CurrentServices{self.CurrentContext(), *currentUlvo_, IsMstContextActive()};
}

VexaInstaller::InspectorContext VexaInstaller::InstallerLogic::CurrentInspectorContext() const
{
    const CurrentServices current = GetCurrentServices();
    return InspectorContext{current.context.specification, current.context.machine, current.context.componentExpert,
                            current.ulvoManagement};
}

void VexaInstaller::InstallerLogic::AddInstallationOptionsAgainInspectors(
    std::shared_ptr<EnterpriseInstaller::InspectionOperation> operation)
{
    // Taken once for both inspectors, so that they look at the same context even if the mode
    // changes in between.
    const InspectorContext context = CurrentInspectorContext();
    operation->AddInspector(MakeInspector("WinXPCertificatesInspector", context));
    operation->AddInspector(MakeInspector("MspPortsInspector", context));
}

std::unique_ptr<EnterpriseInstaller::Inspector> VexaInstaller::InstallerLogic::CreateInspector(
    const std::wstring& name)
{
    for (const auto& named : kNamedInspectors) {
        if (name == named.name)
            return MakeInspector(named.className, CurrentInspectorContext());
    }
    // An unknown name is no error here: the caller gets null and has to test for it.
    return nullptr;
}
