// What the summary rows' tests share: an installer logic whose local and
// transform contexts hold a specification of a few units and the real
// settings objects over it, with the facts about the machine and the
// installed product given by the test.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../logic/settings_test_util.h"
#include "domain/component_expert.h"
#include "domain/product_expert.h"
#include "logic/account_management.h"
#include "logic/http_proxy_settings.h"
#include "logic/installation_settings.h"
#include "logic/installer_logic.h"
#include "logic/preset.h"
#include "pages/settings_panel_traits.h"
#include "wizard/installation_wizard_base.h"

namespace summary_rows_test {

using logic_test::MakeSpecification;
using logic_test::MakeUnit;
using EnterpriseInstaller::ComponentExpert;

// What the product expert decided.
enum class Run { NewInstallation, Modification, Upgrade };

class FixedProductExpert : public EnterpriseInstaller::ProductExpert {
public:
    explicit FixedProductExpert(Run run) : run_(run) {}
    EnterpriseInstaller::System::ProductPtr GetInstalledProduct() const override { return nullptr; }
    bool IsNewInstallation() const override { return run_ == Run::NewInstallation; }
    bool IsModification() const override { return run_ == Run::Modification; }
    bool IsUpgrade() const override { return run_ == Run::Upgrade; }

private:
    Run run_;
};

// The installation states of units by id: a unit not named is neither
// installed nor going to be (no change, absent afterwards).
class StateExpert : public ComponentExpert {
public:
    std::map<std::wstring, int32_t> upgrade;
    std::map<std::wstring, int32_t> result;

    int32_t GetInstalledState(const EnterpriseInstaller::SpecificationUnitPtr&) override { return InstalledAbsent; }
    int32_t GetUpgradeState(const EnterpriseInstaller::SpecificationUnitPtr& unit) override
    {
        const auto found = upgrade.find(unit->GetProperty("id"));
        return found == upgrade.end() ? UpgradeNoChange : found->second;
    }
    int32_t GetResultState(const EnterpriseInstaller::SpecificationUnitPtr& unit) override
    {
        const auto found = result.find(unit->GetProperty("id"));
        return found == result.end() ? ResultAbsent : found->second;
    }
    // Not installed now and going to be: present afterwards too.
    void InstallAfresh(const std::wstring& id)
    {
        upgrade[id] = UpgradeInstall;
        result[id] = ResultPresent;
    }
    // Installed and staying.
    void KeepInstalled(const std::wstring& id)
    {
        upgrade[id] = UpgradeNoChange;
        result[id] = ResultPresent;
    }
};

class FixedMachineType : public VexaInstaller::MachineType {
public:
    bool domainController = false;
    bool hyperVCluster = false;
    bool IsReadOnlyDomainController() override { return false; }
    bool IsDomainController() override { return domainController; }
    bool IsInDomain() override { return domainController; }
    bool IsHyperVCluster() override { return hyperVCluster; }
    bool HasClusteredSqlServer() override { return false; }
};

class FixedDiskUsage : public VexaInstaller::DiskUsageManagement {
public:
    std::vector<VexaInstaller::DriveUsage> drives;
    bool enough = true;
    void Update() override {}
    bool IsEnoughSpace() override { return enough; }
    std::vector<VexaInstaller::DriveUsage> GetDiskUsage() override { return drives; }
};

// A preset whose components are the given ids.
class ComponentsPreset : public VexaInstaller::Preset {
public:
    explicit ComponentsPreset(std::vector<std::wstring> components) : components_(std::move(components)) {}
    bool IsWebInstaller() const override { return true; }
    int32_t GetProductType() const override { return 2; }
    std::wstring GetDescription() const override { return L""; }
    std::wstring GetTitle() const override { return L"Setup"; }
    std::vector<std::wstring> GetComponents() const override { return components_; }
    std::wstring GetMainComponent() const override { return components_.empty() ? L"" : components_.front(); }
    std::vector<VexaInstaller::DefaultComponent> GetDefaultComponents() const override { return {}; }
    std::wstring GetTitleSuffix() const override { return L""; }

private:
    std::vector<std::wstring> components_;
};

// The local context over `local`, the main transform context over `mst`
// (when given); each with the real settings objects over its specification.
class PanelLogic : public logic_test::SpecificationLogic {
public:
    struct Facts {
        std::shared_ptr<StateExpert> expert = std::make_shared<StateExpert>();
        std::shared_ptr<FixedMachineType> machine = std::make_shared<FixedMachineType>();
        std::shared_ptr<FixedDiskUsage> disk = std::make_shared<FixedDiskUsage>();
    };

    PanelLogic(EnterpriseInstaller::SpecificationPtr local, Run run,
               EnterpriseInstaller::SpecificationPtr mst = nullptr)
        : SpecificationLogic(local, mst)
    {
        Fill(LocalContext(), local, local_, run);
        if (mst)
            Fill(MainMstContext(), mst, mst_, Run::NewInstallation);
    }

    // The facts of the local context and of the transform context.
    Facts& Local() { return local_; }
    Facts& Mst() { return mst_; }

private:
    static void Fill(VexaInstaller::ServiceContext& context, const EnterpriseInstaller::SpecificationPtr& specification,
                     Facts& facts, Run run)
    {
        context.specification = specification;
        context.componentExpert = facts.expert;
        context.productExpert = std::make_shared<FixedProductExpert>(run);
        context.machineType = facts.machine;
        context.diskUsageManagement = facts.disk;
        context.httpProxySettings = std::make_shared<VexaInstaller::HttpProxySettings>(specification);
        context.accountManagement = std::make_shared<VexaInstaller::AccountManagement>(specification);
        if (specification->Find(L"product"))
            context.productSettings = std::make_shared<VexaInstaller::ProductSettings>(specification);
        auto expert = facts.expert;
        context.esxServerSettings = std::make_shared<VexaInstaller::ESXServerSettingsImpl>(
            true, specification,
            [expert](const EnterpriseInstaller::SpecificationUnitPtr& unit) { return expert->GetUpgradeState(unit); });
    }

    Facts local_;
    Facts mst_;
};

// A row whose texts and states the test sets between refreshes.
class RowTraits : public VexaInstaller::SettingsPanelTraits {
public:
    RowTraits(std::wstring title, VexaInstaller::WizardPage* page) : title(std::move(title)), page(page) {}

    std::wstring GetTitle() const override { return title; }
    std::wstring GetValue() const override { return value; }
    std::wstring GetWarning() const override { return warning; }
    bool HasWarning() const override { return hasWarning; }
    bool IsVisible() const override { return visible; }
    bool IsEditable() const override { return editable; }
    VexaInstaller::WizardPage* GetPage() const override { return page; }

    std::wstring title;
    std::wstring value = L"value";
    std::wstring warning = L"Required";
    bool hasWarning = false;
    bool visible = true;
    bool editable = true;
    VexaInstaller::WizardPage* page;
};

// The installation wizard without its stages, never opened: rows ask it to
// show their pages, the summary page clears its single-page walk, and the
// components row reads its flag.
class SummaryWizard : public VexaInstaller::InstallationWizardBase {
public:
    explicit SummaryWizard(std::shared_ptr<VexaInstaller::InstallerLogicBase> logic)
        : InstallationWizardBase(std::move(logic))
    {
    }
    std::wstring GetCancelledText() override { return L"Cancelled."; }
    std::wstring GetCancelConfirmationText() override { return L"Cancel?"; }
    void Start() override {}
    void BeginInitialization() override {}
    void ChooseFirstPage() override {}
    // The flag as the wizard's own walks set it.
    void HideComponentsRow() { SetComponentsPanelVisible(false); }
};

}  // namespace summary_rows_test
