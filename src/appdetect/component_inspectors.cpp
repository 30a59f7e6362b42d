/*
 * Decides whether single components may be installed on this machine. Each inspector's Examine
 * looks at the Windows version, the registry or the installed products and sends a blocking
 * message to the consumer for what it finds wrong; sending nothing means the component may stay
 * enabled. Inspectors are created by name through the makers registered at the end, so that
 * registration has to run before a check is looked up. Those that search for installed products
 * get the machine from the inspector context.
 */
#include "appdetect/component_inspectors.h"

#include <cwctype>
#include <memory>
#include <string>

#include "appdetect/ad_role.h"
#include "appdetect/exchange_inspectors.h"
#include "appdetect/mssql_detection.h"
#include "appdetect/registry_helpers.h"
#include "logging/log.h"
#include "system/registry.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/version.h"
#include "logic/edition_makers.h"
#include "logic/vc_runtime.h"
#include "system/registry_tools.h"
#include "system/windows_version.h"
#include "vsphere/property_paths.h"

namespace {

using EnterpriseInstaller::MessageConsumer;
using InstSupp::WindowsDiscovering::IsVersionAtLeast;

constexpr wchar_t kBonjourUpgradeCode[] = L"{46AE3251-43D6-41CF-8CDF-E902C38516D1}";
// 39 is the length of a braced GUID, 38 characters, plus the terminator.
constexpr wchar_t kDlpUpgradeCodes[][39] = {
    L"{AEBB3A65-601A-426E-8743-8A9F63372FF5}",
    L"{E95A94BE-42D1-41D2-B54B-FD2D7C0E88E6}",
    L"{635A6E96-6B4D-47F0-8292-5CC46B9338BA}",
};
constexpr wchar_t kDlpFeature[] = L"FAgt";
constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// Ends in a backslash because the architecture's key name is appended to it.
constexpr wchar_t kVcRuntimesKey[] = L"Software\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\";
constexpr DWORD kVcRedist2017Build = 27012;

// Only reports and does not end the examination, so a caller may block more than once or must
// return by itself.
void Block(MessageConsumer& consumer, Common::MessageKey key)
{
    consumer.Consume(EnterpriseInstaller::Message{EnterpriseInstaller::MessageSeverity::Blocking,
                                                  Common::GetMessageText(key)});
}

bool HasRelatedProduct(EnterpriseInstaller::System::Machine& machine, const std::wstring& upgradeCode,
                       const EnterpriseInstaller::System::ProductFilterPtr& filter)
{
    return machine.GetRelatedProducts(upgradeCode, filter)->IsValid();
}

// Turns a context without a machine into an internal error instead of a null dereference. The
// reference is good only while the caller's pointer keeps the machine alive.
EnterpriseInstaller::System::Machine& Required(const EnterpriseInstaller::System::MachinePtr& machine)
{
    if (!machine)
        throw Common::Error(COMMON_LOCATION, 0x624E20, Common::GetMessageText(Msg::kInternalError));
    return *machine;
}

}  // namespace

void EnterpriseInstaller::EsxInspector::Examine(MessageConsumer& consumer)
{
    const InstSupp::WindowsDiscovering::ProductType productType;
    (void)productType;
    if (!IsVersionAtLeast(InstSupp::kWindows60))
        Block(consumer, Msg::kVmwareAgentUnsupportedOs);
}

void EnterpriseInstaller::MobileBackupInspector::Examine(MessageConsumer& consumer)
{
    if (!IsVersionAtLeast(InstSupp::kWindows61Sp1))
        Block(consumer, Msg::kMobileBackupUnsupportedOs);
}

void EnterpriseInstaller::TrayMonitorInspector::Examine(MessageConsumer& consumer)
{
    // Server Core is asked about only from Windows 7 on; for anything older the first condition
    // already decides.
    if (!IsVersionAtLeast(InstSupp::kWindows61) || IsServerCoreInstallation())
        Block(consumer, Msg::kTrayMonitorUnsupportedOs);
}

// The two conditions are independent: Vista without SQL Server gets both messages, in this order.
// If the detection throws, the error leaves Examine and the Windows version is not looked at.
void EnterpriseInstaller::SqlInspector::Examine(MessageConsumer& consumer)
{
    if (MSSQLServerDetection::DetectSqlServer() == 0)
        Block(consumer, Msg::kSqlServerRequired);
    if (InstSupp::WindowsDiscovering::IsWindowsXp() || InstSupp::WindowsDiscovering::IsWindowsVista())
        Block(consumer, Msg::kWindows7OrLaterRequired);
}

void EnterpriseInstaller::ActiveDirectoryInspector::Examine(MessageConsumer& consumer)
{
    if (!AppBackup::AD::IsLocalMachineDomainController())
        Block(consumer, Msg::kActiveDirectoryRequired);
}

// Lets a product count only when the feature itself is installed. The tests expect a locally
// installed feature to match, and an advertised or absent one not to.
bool EnterpriseInstaller::GravettaSetupFeatureFilter::Accept(const System::ProductPtr& product) const
{
    return product->IsFeatureInstalled(kDlpFeature);
}

void EnterpriseInstaller::GravettaInspector::Examine(MessageConsumer& consumer)
{
    System::Machine& machine = Required(machine_);
    // For the first two codes the presence of a product is enough. A product with the third code
    // can be installed without the feature in question, hence the filter. The search stops at the
    // first match.
    const bool found = HasRelatedProduct(machine, kDlpUpgradeCodes[0], nullptr) ||
                       HasRelatedProduct(machine, kDlpUpgradeCodes[1], nullptr) ||
                       HasRelatedProduct(machine, kDlpUpgradeCodes[2], std::make_shared<GravettaSetupFeatureFilter>());
    if (found)
        Block(consumer, Msg::kDlpAgentInstalled);
}

bool EnterpriseInstaller::IsServerCoreInstallation()
{
    std::wstring type;
    // A value that cannot be read counts as not being Server Core, so such a machine is not
    // blocked for it.
    if (Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"InstallationType", type, false))
        return false;
    // Makes the comparison independent of case: "Server Core" becomes "server core".
    for (wchar_t& c : type)
        c = static_cast<wchar_t>(std::towlower(c));
    return type == L"server core";
}

void VexaInstaller::BonjourInspector::Examine(EnterpriseInstaller::MessageConsumer& consumer)
{
    // Releases before 3.0.0.10 are replaced by the suite's own; later ones,
    // up to the largest version a product can have, are kept and so block
    // the component.
    auto filter = std::make_shared<EnterpriseInstaller::System::ProductVersionFilter>(
        Common::Version(3, 0, 0, 10), VirtualWareRaw::GetMaxProductVersion());
    if (HasRelatedProduct(Required(machine_), kBonjourUpgradeCode, filter))
        Block(consumer, Msg::kBonjourAlreadyInstalled);
}

bool VexaInstaller::IsVcRedist2017BuildInstalled()
{
    // The key name follows the bitness of Windows, not that of this process.
    const std::wstring key = std::wstring(kVcRuntimesKey) + (AppBackup::IsWindows64Bit() ? L"x64" : L"x86");
    // The value may be in either registry view, so both are tried before the answer is no.
    for (int view : {3, 2}) {
        const Windows::Registry registry(HKEY_LOCAL_MACHINE, view);
        DWORD build = 0;
        bool exact = false;
        // The build has to be equal, so a newer runtime does not count as this one. A read that
        // succeeds without setting `exact` is passed over as well.
        if (registry.ReadDword(key, L"Bld", build, exact) == ERROR_SUCCESS && exact && build == kVcRedist2017Build)
            return true;
    }
    return false;
}

void VexaInstaller::VcRedist2017Inspector::Examine(EnterpriseInstaller::MessageConsumer& consumer)
{
    try {
        // Both parts have to be present. This is asked before the Windows version, so an XP SP2
        // machine that already has them is told so and not that its system is unsupported.
        if (IsVcRedist2017BuildInstalled() && IsUniversalCrtInstalled()) {
            Block(consumer, Msg::kVcRedistAlreadyInstalled);
            return;
        }
    } catch (const Common::Error& error) {
        // A failed detection, for example an unreadable ucrtbase.dll, is logged and treated as not
        // installed; the Windows version then decides.
        Common::LogInfoError(nullptr, error);
    }
    using InstSupp::WindowsDiscovering::IsVersionEqual;
    // Each older family has its own lowest service pack: 1 for 6.1, 2 for 6.0 and 5.2, 3 for 5.1.
    // The equality test ties a minimum to its family. Without it, 6.0 SP1 would pass through the
    // last line, because 6.0 is above 5.1 SP3.
    const bool takesIt =
        IsVersionAtLeast({6, 2, -1, -1}) ||
        (IsVersionEqual({6, 1, -1, -1}) && IsVersionAtLeast({6, 1, 1, -1})) ||
        (IsVersionEqual({6, 0, -1, -1}) && IsVersionAtLeast({6, 0, 2, 0})) ||
        (IsVersionEqual({5, 2, -1, -1}) && IsVersionAtLeast({5, 2, 2, 0})) ||
        (IsVersionEqual({5, 1, -1, -1}) && IsVersionAtLeast({5, 1, 3, 0}));
    if (!takesIt)
        Block(consumer, Msg::kVcRedistUnsupportedOs);
}

// The strings are the keys by which the inspectors are found, so renaming a class must not change
// them. Makers that ignore the context build inspectors which query the system directly.
void VexaInstaller::RegisterComponentInspectorMakers()
{
    using namespace EnterpriseInstaller;
    RegisterInspectorMaker("SqlInspector", [](const InspectorContext&) { return std::make_unique<SqlInspector>(); });
    RegisterInspectorMaker("ExchangeInspector",
                           [](const InspectorContext&) { return std::make_unique<ExchangeInspector>(); });
    RegisterInspectorMaker("ActiveDirectoryInspector",
                           [](const InspectorContext&) { return std::make_unique<ActiveDirectoryInspector>(); });
    RegisterInspectorMaker("Office365Inspector",
                           [](const InspectorContext&) { return std::make_unique<Office365Inspector>(); });
    RegisterInspectorMaker("EsxInspector", [](const InspectorContext&) { return std::make_unique<EsxInspector>(); });
    RegisterInspectorMaker("MobileBackupInspector",
                           [](const InspectorContext&) { return std::make_unique<MobileBackupInspector>(); });
    RegisterInspectorMaker("TrayMonitorInspector",
                           [](const InspectorContext&) { return std::make_unique<TrayMonitorInspector>(); });
    // Passes the machine on for the product search; if it is null, the error comes from Examine.
    RegisterInspectorMaker("GravettaInspector", [](const InspectorContext& context) {
        return std::make_unique<GravettaInspector>(context.machine);
    });
    RegisterInspectorMaker("VcRedist2017Inspector",
                           [](const InspectorContext&) { return std::make_unique<VcRedist2017Inspector>(); });
    RegisterInspectorMaker("BonjourInspector", [](const InspectorContext& context) {
        return std::make_unique<BonjourInspector>(context.machine);
    });
}
