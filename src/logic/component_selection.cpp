/*
 * Decides which components start out selected. One operation selects what is already installed,
 * including units whose feature replaces an older one. Another applies explicit add and remove
 * lists or, without them, the build's defaults, whose named conditions may query the machine. Both
 * change the selection created from the logic's specification, so their results add up when they
 * run on the same logic. Small operations at the end forward to the logic's set-up and disk usage
 * functions.
 */
#include "logic/component_selection.h"

#include <windows.h>

#include <wbemidl.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "domain/component_expert.h"
#include "domain/machine.h"
#include "domain/product_expert.h"
#include "domain/selection.h"
#include "domain/specification.h"
#include "domain/unit_filters.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/token_replace.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "logic/installation_settings.h"
#include "logic/installer_logic.h"
#include "logic/option_checks.h"
#include "logic/preset.h"
#include "packages/package.h"
#include "system/wmi.h"

namespace {

using EnterpriseInstaller::SpecificationUnitPtr;

// For log lines only; a unit without an ID gives an empty string rather than failing on the
// missing property.
std::string IdOf(const SpecificationUnitPtr& unit)
{
    return unit->HasProperty("id") ? Core::ConvertToUtf8(unit->GetProperty("id")) : std::string();
}

void Log(const std::string& pattern, const std::vector<std::string>& arguments)
{
    Common::LogInfoText(nullptr, Common::FormatNarrow(pattern, arguments).c_str());
}

std::vector<std::wstring> SplitCommas(const std::wstring& text)
{
    std::vector<std::wstring> pieces;
    Core::Split(text, L",", pieces);
    return pieces;
}

// Guards the function returned by ExchangeCheck, which can be replaced while another thread reads
// it.
std::mutex g_exchangeLock;

// A local static is constructed at first use, so registering a check does not depend on the order
// in which global objects are initialized. Callers hold g_exchangeLock while they touch the
// reference.
std::function<bool()>& ExchangeCheck()
{
    static std::function<bool()> check;
    return check;
}

// Lets unique_ptr give back a COM reference on every way out of a scope. A null pointer never
// reaches it, since unique_ptr skips the deleter then.
struct ComReleaser {
    void operator()(IUnknown* object) const { object->Release(); }
};

// Connects to WMI, lists the Win32_ServerFeature instances and compares their ID values with the
// wanted one. A failed connection gives false, the same answer as a feature that is not listed,
// while other errors may leave as exceptions for the caller to handle.
bool ServerFeatureListed(int32_t id)
{
    BSTR wmiNamespace = ::SysAllocString(L"root\\cimv2");
    IWbemServices* services = nullptr;
    const Common::Error connectError = Windows::InitializeWMIServiceProvider(
        nullptr, nullptr, nullptr, wmiNamespace, services, RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE);
    ::SysFreeString(wmiNamespace);
    // The string is already freed at this point and the holder below has not yet taken the
    // services pointer, so this return has nothing to clean up.
    if (connectError)
        return false;
    // Declared before the objects that use the connection. Locals are destroyed in reverse order,
    // so the enumeration and the class wrapper are gone before the service is released.
    const std::unique_ptr<IWbemServices, ComReleaser> servicesHolder(services);
    Windows::WMIClass serverFeatures(services, L"Win32_ServerFeature");
    const auto instances = serverFeatures.Select(std::wstring());
    IWbemClassObject* object = nullptr;
    while (instances->Next(object)) {
        // Takes over the reference obtained in this round, so it is released at the end of the
        // round and also on the early returns below.
        const std::unique_ptr<IWbemClassObject, ComReleaser> holder(object);
        VARIANT value;
        ::VariantInit(&value);
        const HRESULT hr = object->Get(L"ID", 0, &value, nullptr, nullptr);
        const bool number = SUCCEEDED(hr) && value.vt == VT_I4;
        // Copied out before VariantClear, which resets the variant; the comparison has to use the
        // copy.
        const LONG found = number ? value.lVal : 0;
        ::VariantClear(&value);
        // An ID that cannot be read as a number ends the whole search with false instead of moving
        // on to the next instance.
        if (!number)
            return false;
        if (found == id)
            return true;
    }
    return false;
}

}  // namespace

// Replaces any earlier check. Passing an empty function removes it, after which the Exchange
// condition does not hold.
void EnterpriseInstaller::SetExchangeReadinessCheck(std::function<bool()> check)
{
    std::lock_guard lock(g_exchangeLock);
    ExchangeCheck() = std::move(check);
}

// Turns query errors into a logged "not installed", so choosing defaults never fails because of
// WMI. A caller that negates the answer gets true in that case.
bool EnterpriseInstaller::IsServerFeatureInstalled(int32_t id)
{
    try {
        return ServerFeatureListed(id);
    } catch (const Common::Error& error) {
        Common::LogInfoError(nullptr, error);
        return false;
    }
}

bool EnterpriseInstaller::AgentForExchangeDefaultSelectionCondition::Check()
{
    std::function<bool()> check;
    {
        // The lock covers just the copy. The check runs outside it, so a slow one does not hold up
        // SetExchangeReadinessCheck, and one that calls that function does not deadlock on the
        // non-recursive mutex.
        std::lock_guard lock(g_exchangeLock);
        check = ExchangeCheck();
    }
    if (!check)
        return false;
    try {
        return check();
    } catch (const Common::Error& error) {
        Common::LogInfoError(nullptr, error);
        return false;
    }
}

bool EnterpriseInstaller::TrayMonitorDefaultSelectionCondition::Check()
{
    // Holds when feature 18 is not listed, and therefore also when the query fails: in doubt the
    // tray monitor is selected.
    return !IsServerFeatureInstalled(18);
}

// The keys are the names that the preset's default components use in their condition field; a new
// condition has to be registered here under the same spelling.
EnterpriseInstaller::DefaultSelectionConditionsFactory::DefaultSelectionConditionsFactory()
{
    creators_["AGENT_FOR_EXCHANGE"] = [] { return std::make_shared<AgentForExchangeDefaultSelectionCondition>(); };
    creators_["TRAY_MONITOR"] = [] { return std::make_shared<TrayMonitorDefaultSelectionCondition>(); };
}

std::shared_ptr<EnterpriseInstaller::Condition> EnterpriseInstaller::DefaultSelectionConditionsFactory::Create(
    const std::string& name)
{
    const auto found = creators_.find(name);
    // Null tells the caller that the name is unknown; Holds counts that as a condition that is
    // met.
    return found == creators_.end() ? nullptr : found->second();
}

VexaInstaller::SelectInstalledComponentsOperation::SelectInstalledComponentsOperation(
    std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic))
{
}

// Works in two passes: first the units whose own feature is installed, then those that take over a
// feature from a product about to be upgraded. The second is needed because such a unit's new
// feature name does not occur in the old product.
void VexaInstaller::SelectInstalledComponentsOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    const auto specification = logic_->GetSpecification();
    const auto selection = EnterpriseInstaller::CreateSelection(specification);

    auto installed = std::make_shared<EnterpriseInstaller::ComponentFilter>(logic_->GetComponentExpert());
    installed->SetInstalledStateMask(2);
    for (const SpecificationUnitPtr& unit : specification->Filter(installed)) {
        Log("'{0}' selected.", {IdOf(unit)});
        selection->Select(unit);
    }

    auto replacing = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    replacing->AddRequired("msi.feature");
    replacing->AddRequired("msi.replacedFeature");
    const auto units = specification->Filter(replacing);
    // Leaves before the package repository and the machine are asked for, which only the second
    // pass needs.
    if (units.empty())
        return;
    const auto repository = logic_->GetPackageRepository();
    const auto machine = logic_->GetMachine();
    for (const SpecificationUnitPtr& unit : units) {
        const std::wstring feature = unit->GetProperty("msi.feature");
        const std::wstring replaced = unit->GetProperty("msi.replacedFeature");
        const auto package = repository->GetPackageByFeature(feature);
        EnterpriseInstaller::Msi::UpgradeFilter notDetectOnly;
        // Leaves out upgrade rows with attribute bit 2. In the Windows Installer Upgrade table it
        // marks rows that merely detect a product and do not remove it, so no feature would be
        // taken over from there.
        notDetectOnly.SetExcludedAttributes(2);
        for (auto rows = package->GetMajorUpgrades(); rows->IsValid(); rows->Next()) {
            const EnterpriseInstaller::Msi::MajorUpgrade row = rows->Value();
            if (!notDetectOnly.Accept(row))
                continue;
            // A product has to match both the upgrade row and the replaced feature to be
            // considered.
            auto products = std::make_shared<InstSupp::AndFilter<EnterpriseInstaller::System::ProductPtr>>();
            products->Add(std::make_shared<EnterpriseInstaller::System::UpgradedProductFilter>(row));
            products->Add(std::make_shared<EnterpriseInstaller::System::FeatureProductFilter>(replaced));
            for (auto related = machine->GetRelatedProducts(row.UpgradeCode, products); related->IsValid();
                 related->Next()) {
                const EnterpriseInstaller::System::ProductPtr product = related->Value();
                // Passing the filters is not enough: the old feature must be installed in this
                // very product, or the user would get a component they had not chosen before.
                if (!product->IsFeatureInstalled(replaced))
                    continue;
                Log("'{0}' selected because feature '{1}' of product '{2}' is installed.",
                    {IdOf(unit), Core::ConvertToUtf8(replaced), Core::ConvertToUtf8(product->GetName())});
                selection->Select(unit);
            }
        }
    }
}

VexaInstaller::SelectComponentsOperation::SelectComponentsOperation(std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic)), conditions_(std::make_shared<EnterpriseInstaller::DefaultSelectionConditionsFactory>())
{
}

void VexaInstaller::SelectComponentsOperation::LoadGroups()
{
    // Makes a repeated Execute start from the specification's current groups rather than from
    // those of an earlier run.
    groups_.clear();
    auto filter = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    filter->AddRequired("componentGroup.name");
    for (const SpecificationUnitPtr& unit : logic_->GetSpecification()->Filter(filter)) {
        // A group record without members is a broken database: its read throws.
        groups_.emplace(unit->GetProperty("componentGroup.name"),
                        Core::SplitEscapedList(unit->GetProperty("componentGroup.members")));
    }
}

// Expands group names, then selects or deselects the resulting units. Expansion goes one level
// deep, so a member that is itself a group name is looked up as a unit ID. With group "all"
// holding a and b, the items "all,a" become the set {a, b}, and each unit is handled once, in
// sorted rather than typed order.
void VexaInstaller::SelectComponentsOperation::Apply(const std::vector<std::wstring>& items, bool select)
{
    std::set<std::wstring> ids;
    for (const std::wstring& item : items) {
        // A group is looked up first, so its name wins over a unit with the same ID.
        const auto group = groups_.find(item);
        if (group != groups_.end())
            ids.insert(group->second.begin(), group->second.end());
        else
            ids.insert(item);
    }
    const auto specification = logic_->GetSpecification();
    const auto selection = EnterpriseInstaller::CreateSelection(specification);
    for (const std::wstring& id : ids) {
        const SpecificationUnitPtr unit = specification->Find(id);
        // IDs the specification does not contain are passed over without an error or a log line.
        if (!unit)
            continue;
        if (select) {
            Log("'{0}' selected.", {Core::ConvertToUtf8(id)});
            selection->Select(unit);
        } else {
            Log("'{0}' deselected.", {Core::ConvertToUtf8(id)});
            selection->Unselect(unit);
        }
    }
}

// An unknown condition counts as met: a default component with an unregistered condition name is
// selected, and the log says why.
bool VexaInstaller::SelectComponentsOperation::Holds(const std::string& name)
{
    const auto condition = conditions_->Create(name);
    if (!condition) {
        Log("Condition '{0}' is not found.", {name});
        return true;
    }
    const bool holds = condition->Check();
    Log("condition: '{0}', value: '{1}'.", {name, holds ? "1" : "0"});
    return holds;
}

// Tries the sources in order of priority: a continued installation changes nothing, explicit lists
// come next, and the defaults apply only when neither is present. Defaults depend on the kind of
// installation: a new one takes the whole preset, an upgrade adds what the old product did not
// know, and anything other than a new installation also gets the main component.
void VexaInstaller::SelectComponentsOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    // Has to come before any call to Apply, which resolves names through groups_.
    LoadGroups();
    const auto specification = logic_->GetSpecification();

    if (const SpecificationUnitPtr settings = specification->Find(L"intermediateSettings")) {
        if (settings->HasProperty("continue") && settings->GetProperty("continue") == L"1")
            return;
        bool requested = false;
        // Additions come before removals, so an ID in both lists ends up deselected. Adding "all"
        // (a and b) and removing "a" leaves b selected.
        for (const auto& [property, select] : {std::pair{"components.add", true}, std::pair{"components.remove", false}}) {
            if (!settings->HasProperty(property))
                continue;
            const std::wstring value = settings->GetProperty(property);
            if (value.empty())
                continue;
            Apply(SplitCommas(value), select);
            // Set even if no ID in the list was found, so an explicit request still keeps the
            // defaults from being applied.
            requested = true;
        }
        if (requested)
            return;
    }

    const auto preset = logic_->GetPreset();
    const auto expert = logic_->GetProductExpert();
    // A logic that was never given its build's preset or set up cannot
    // choose defaults: a clear error instead of a crash on the worker.
    if (preset == nullptr || expert == nullptr)
        throw Common::Error(COMMON_LOCATION, ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));
    if (expert->IsNewInstallation()) {
        std::vector<std::wstring> ids;
        for (const DefaultComponent& entry : preset->GetDefaultComponents()) {
            // An empty condition means the component is always a default; the test for it comes
            // first so that Holds is not called with an empty name.
            if (entry.condition.empty() || Holds(entry.condition))
                ids.push_back(entry.id);
        }
        // Going through Apply means that preset entries may also be group names here. The upgrade
        // branch below looks up entry.id directly as a unit.
        Apply(ids, true);
        return;
    }

    const auto selection = EnterpriseInstaller::CreateSelection(specification);
    if (expert->IsUpgrade()) {
        if (const auto product = expert->GetInstalledProduct()) {
            for (const DefaultComponent& entry : preset->GetDefaultComponents()) {
                const SpecificationUnitPtr unit = specification->Find(entry.id);
                // Without a feature name there is nothing to compare with the old product, so the
                // unit cannot be recognized as new.
                if (!unit || !unit->HasProperty("msi.feature"))
                    continue;
                // A feature the old product had, installed or not, is left to
                // the installed-components pass.
                if (product->HasFeature(unit->GetProperty("msi.feature")))
                    continue;
                // Evaluated last because a condition may query WMI; entries already ruled out do
                // not cost a query.
                if (!entry.condition.empty() && !Holds(entry.condition))
                    continue;
                Log("'{0}' selected as a default new component.", {Core::ConvertToUtf8(entry.id)});
                selection->Select(unit);
            }
        }
    }

    // Reached by upgrades and by other runs on an existing installation. New installations have
    // returned above and rely on the preset's default list alone.
    const std::wstring main = preset->GetMainComponent();
    if (main.empty())
        return;
    if (const SpecificationUnitPtr unit = specification->Find(main)) {
        Log("'{0}' selected as a mandatory component.", {Core::ConvertToUtf8(main)});
        selection->Select(unit);
    }
}

void VexaInstaller::SetUpOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    // Selecting defaults relies on this set-up: without a product expert,
    // SelectComponentsOperation throws an internal error.
    logic_->SetUpLocalContext();
}

void VexaInstaller::SetUpMstOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    logic_->SetUpMstContext();
}

void VexaInstaller::UpdateDiskUsageOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    logic_->GetDiskUsageManagement()->Update();
}
