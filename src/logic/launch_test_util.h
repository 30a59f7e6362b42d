// Helpers of the launch-check and selection tests: a machine described by a
// few facts and written into the stand-in, an installer logic with a
// specification, options, a preset and anti-tamper settings, and a consumer
// that keeps the messages.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/inspection.h"
#include "domain/product_expert.h"
#include "domain/specification.h"
#include "foundation/inst_supp.h"
#include "logic/installation_settings.h"
#include "logic/installer_logic.h"
#include "logic/installer_options.h"
#include "logic/options_processor.h"
#include "logic/preset.h"
#include "settings_test_util.h"

#ifndef _WIN32
#include "winsim/accounts_control.h"
#include "winsim/machine_registry.h"
#include "winsim/machine_security.h"
#include "winsim/msi_control.h"
#include "winsim/services_control.h"
#include "winsim/version_control.h"
#endif

namespace logic_test {

// Service states as the stand-in keeps them.
enum class ServiceState { Missing, Stopped, RunningStoppable, RunningBusy };

struct MachineFacts {
    DWORD major = 10;
    DWORD minor = 0;
    WORD servicePack = 0;
    BYTE productType = 1;  // workstation
    bool administrator = true;
    std::wstring msiVersion = L"5.0.19041.1";
    bool rebootMarker = false;
    ServiceState msiserver = ServiceState::Stopped;
    ServiceState winmgmt = ServiceState::RunningStoppable;
    DWORD winmgmtStartType = 2;  // automatic
    bool antiTamperService = false;
};

// Writes the facts into the current machine root. Only the stand-in has
// these controls; callers skip on real Windows first.
inline void ApplyMachine(const MachineFacts& facts)
{
#ifndef _WIN32
    winsim::MachineVersion version;
    version.majorVersion = facts.major;
    version.minorVersion = facts.minor;
    version.servicePackMajor = facts.servicePack;
    version.productType = facts.productType;
    winsim::WriteMachineVersion(version);
    if (!facts.administrator)
        winsim::SetProcessIdentity(winsim::MachineUser(1001));
    winsim::SetWindowsInstallerVersion(facts.msiVersion);
    if (facts.rebootMarker)
        winsim::ImportRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Varonel\\InstallReboot]\n"
                               "\"VaronelRebootNeeded0\"=\"1\"\n");
    auto put = [](const wchar_t* name, ServiceState state, DWORD startType) {
        if (state == ServiceState::Missing)
            return;
        winsim::ServiceRecord record;
        record.name = name;
        record.displayName = name;
        record.startType = startType;
        record.currentState = state == ServiceState::Stopped ? 1 : 4;  // STOPPED, RUNNING
        record.script.refusesStop = state == ServiceState::RunningBusy;
        winsim::PutService(record);
    };
    put(L"msiserver", facts.msiserver, 3);
    put(L"Winmgmt", facts.winmgmt, facts.winmgmtStartType);
    if (facts.antiTamperService)
        put(L"Sendrith", ServiceState::RunningStoppable, 2);
#else
    (void)facts;
#endif
}

inline void ResetMachineIdentity()
{
#ifndef _WIN32
    winsim::ResetIdentities();
#endif
}

// Keeps every message in arrival order.
class MessageList : public EnterpriseInstaller::MessageConsumer {
public:
    void Consume(const EnterpriseInstaller::Message& message) override { messages.push_back(message); }
    std::vector<std::wstring> Texts() const
    {
        std::vector<std::wstring> texts;
        for (const auto& message : messages)
            texts.push_back(message.text);
        return texts;
    }
    std::vector<EnterpriseInstaller::Message> messages;
};

// A preset that answers the web-installer question as told and otherwise
// like this build's.
class TestPreset : public VexaInstaller::Preset {
public:
    explicit TestPreset(bool web, std::vector<VexaInstaller::DefaultComponent> defaults = {},
                        std::wstring main = L"agentForHyperV")
        : build_(VexaInstaller::CreatePreset()), web_(web), defaults_(std::move(defaults)), main_(std::move(main))
    {
    }
    bool IsWebInstaller() const override { return web_; }
    int32_t GetProductType() const override { return build_->GetProductType(); }
    std::wstring GetDescription() const override { return build_->GetDescription(); }
    std::wstring GetTitle() const override { return build_->GetTitle(); }
    std::vector<std::wstring> GetComponents() const override { return build_->GetComponents(); }
    std::wstring GetMainComponent() const override { return main_; }
    std::vector<VexaInstaller::DefaultComponent> GetDefaultComponents() const override { return defaults_; }
    std::wstring GetTitleSuffix() const override { return build_->GetTitleSuffix(); }

private:
    std::shared_ptr<VexaInstaller::Preset> build_;
    bool web_;
    std::vector<VexaInstaller::DefaultComponent> defaults_;
    std::wstring main_;
};

// The local context holds the specification, the anti-tamper settings over
// its "product" unit (when it has one), and whatever the test adds through
// Local(); inspectors are made by a function the test gives.
class CheckLogic : public SpecificationLogic {
public:
    using InspectorMaker = std::function<std::unique_ptr<EnterpriseInstaller::Inspector>(const std::wstring&)>;

    explicit CheckLogic(EnterpriseInstaller::SpecificationPtr specification, const std::wstring& commandLine = L"")
        : SpecificationLogic(specification, std::make_shared<EnterpriseInstaller::MemorySpecification>())
    {
        if (specification && specification->Find(L"product"))
            LocalContext().antiTamperProtectionManagement =
                std::make_shared<VexaInstaller::AntiTamperProtectionManagementImpl>(specification);
        auto options = std::make_shared<VexaInstaller::OptionsProcessor>(commandLine);
        options->Add(std::make_shared<VexaInstaller::InstallerOptionsProvider>());
        SetOptionsProcessor(options);
        SetPreset(std::make_shared<TestPreset>(true));
    }
    std::unique_ptr<EnterpriseInstaller::Inspector> CreateInspector(const std::wstring& name) override
    {
        ++inspectorsMade;
        return maker ? maker(name) : nullptr;
    }
    VexaInstaller::ServiceContext& Local() { return LocalContext(); }

    InspectorMaker maker;
    int inspectorsMade = 0;
};

// A disk usage that states whether there is enough space, and the drives.
class StatedDiskUsage : public VexaInstaller::DiskUsageManagement {
public:
    StatedDiskUsage(bool enough, std::vector<VexaInstaller::DriveUsage> usage)
        : enough_(enough), usage_(std::move(usage))
    {
    }
    void Update() override {}
    bool IsEnoughSpace() override { return enough_; }
    std::vector<VexaInstaller::DriveUsage> GetDiskUsage() override { return usage_; }

private:
    bool enough_;
    std::vector<VexaInstaller::DriveUsage> usage_;
};

// A product expert that states whether the installation is an upgrade.
class StatedProductExpert : public EnterpriseInstaller::ProductExpert {
public:
    explicit StatedProductExpert(bool upgrade) : upgrade_(upgrade) {}
    EnterpriseInstaller::System::ProductPtr GetInstalledProduct() const override { return nullptr; }
    bool IsNewInstallation() const override { return !upgrade_; }
    bool IsModification() const override { return false; }
    bool IsUpgrade() const override { return upgrade_; }

private:
    bool upgrade_;
};

#ifndef _WIN32
// The stand-in machine's Windows version.
inline void SetWindows(DWORD major, DWORD minor, WORD servicePack)
{
    winsim::MachineVersion version;
    version.majorVersion = major;
    version.minorVersion = minor;
    version.servicePackMajor = servicePack;
    winsim::WriteMachineVersion(version);
}
#endif

}  // namespace logic_test
