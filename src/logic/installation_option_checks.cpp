#include "logic/installation_option_checks.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/component_expert.h"
#include "domain/connection_check.h"
#include "domain/generic_inspectors.h"
#include "domain/inspection.h"
#include "domain/selection.h"
#include "domain/specification.h"
#include "domain/windows_facts.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/account_management.h"
#include "logic/branding.h"
#include "logic/byte_size.h"
#include "logic/error_codes.h"
#include "logic/http_proxy_settings.h"
#include "logic/installation_option_inspectors.h"
#include "logic/installation_settings.h"
#include "logic/installer_logic.h"
#include "logic/preset.h"
#include "packages/debug_setting.h"
#include "system/accounts.h"
#include "system/computer_name.h"
#include "system/registry_tools.h"

namespace {

constexpr uint32_t kCloudPort = 80;
constexpr int32_t kProxyCheckTimeoutMs = 10000;
// The connection check's timer and this clock may differ by a tick.
constexpr int32_t kTimeoutTolerance = 100;
constexpr wchar_t kAgentCoreId[] = L"agentCore";

template <class T>
T& RequiredService(const std::shared_ptr<T>& service)
{
    if (!service)
        throw Common::Error(COMMON_LOCATION, VexaInstaller::ErrorCode::Internal,
                            Common::GetMessageText(Msg::kInternalError));
    return *service;
}

// A check that throws reports a blocking message naming it instead of
// passing as one that found nothing.
void Add(EnterpriseInstaller::InspectionOperation& run, std::shared_ptr<EnterpriseInstaller::Inspector> inspector)
{
    run.AddInspector(std::make_shared<EnterpriseInstaller::FailClosedInspector>(std::move(inspector)));
}

std::wstring TrimBlanks(const std::wstring& text)
{
    const size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos)
        return std::wstring();
    return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

EnterpriseInstaller::MessageConsumer& ConsumerOf(const VexaInstaller::IssuesConsumerPtr& consumer)
{
    return RequiredService(consumer);
}

// Every inspector runs, whatever the earlier ones found; the logic's hooks
// take the run as a shared pointer.
std::shared_ptr<EnterpriseInstaller::InspectionOperation> MakeRun(VexaInstaller::LogInspectionHandler& handler)
{
    return std::make_shared<EnterpriseInstaller::InspectionOperation>(false, &handler);
}

}  // namespace

std::wstring VexaInstaller::GetRestrictedProductsTitle(LogicBase& logic)
{
    const auto branding = logic.GetBranding();
    const std::wstring brand = branding ? branding->GetProductName() : std::wstring();
    return TrimBlanks(Common::Format(Common::GetMessageText(Msg::kProductTitle),
                                     {brand, RequiredService(logic.GetPreset()).GetTitle()}));
}

const std::vector<std::wstring>& VexaInstaller::GetRodcGroupsOf(const std::wstring& componentId)
{
    static const std::map<std::wstring, std::vector<std::wstring>> kGroups = {
        {L"agentCore", {L"Tarnis Operators"}},
        {L"managementServer", {L"Varonel Centralized Admins", L"Varonel ApiGateway Users"}},
    };
    static const std::vector<std::wstring> kNone;
    const auto found = kGroups.find(componentId);
    return found == kGroups.end() ? kNone : found->second;
}

VexaInstaller::CheckInstallationOptionsOperation::CheckInstallationOptionsOperation(
    std::shared_ptr<InstallerLogicBase> logic, IssuesConsumerPtr consumer)
    : logic_(std::move(logic)), consumer_(std::move(consumer))
{
}

void VexaInstaller::CheckInstallationOptionsOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    InstallerLogicBase& logic = RequiredService(logic_);
    EnterpriseInstaller::MessageConsumer& consumer = ConsumerOf(consumer_);
    LogInspectionHandler handler;
    const auto run = MakeRun(handler);
    const auto specification = logic.GetSpecification();
    const auto machine = logic.GetMachine();
    const auto repository = logic.GetPackageRepository();
    Add(*run, std::make_shared<EnterpriseInstaller::MandatoryComponentInspector>(
                  specification, RequiredService(logic.GetPreset()).GetMainComponent()));
    Add(*run, std::make_shared<EnterpriseInstaller::RestrictedProductsInspector>(GetRestrictedProductsTitle(logic),
                                                                                  repository, machine));
    Add(*run, std::make_shared<EnterpriseInstaller::DetectDowngradeInspector>(repository, machine));
    Add(*run, std::make_shared<EnterpriseInstaller::CheckKb940349Inspector>());
    Add(*run, std::make_shared<EnterpriseInstaller::Sha2SupportInspector>(specification));
    Add(*run, std::make_shared<EnterpriseInstaller::DiskUsageInspector>(logic.GetDiskUsageManagement(),
                                                                         logic.GetProductExpert()));
    logic.AddInstallationOptionsInspectors(run);
    run->Execute(consumer);
}

VexaInstaller::CheckInstallationOptionsAgainOperation::CheckInstallationOptionsAgainOperation(
    std::shared_ptr<InstallerLogicBase> logic, IssuesConsumerPtr consumer)
    : logic_(std::move(logic)), consumer_(std::move(consumer))
{
}

void VexaInstaller::CheckInstallationOptionsAgainOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    InstallerLogicBase& logic = RequiredService(logic_);
    EnterpriseInstaller::MessageConsumer& consumer = ConsumerOf(consumer_);
    LogInspectionHandler handler;
    const auto run = MakeRun(handler);
    Add(*run, std::make_shared<EnterpriseInstaller::EmptyInstallationInspector>(
                  logic.GetPackageRepository(), logic.GetComponentInstallationModeService()));
    Add(*run, std::make_shared<EnterpriseInstaller::TroskTempFolderInspector>(logic.GetSpecification()));
    logic.AddInstallationOptionsAgainInspectors(run);
    run->Execute(consumer);
}

VexaInstaller::CheckDiskUsageOperation::CheckDiskUsageOperation(std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic))
{
}

void VexaInstaller::CheckDiskUsageOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    DiskUsageManagement& diskUsage = RequiredService(RequiredService(logic_).GetDiskUsageManagement());
    if (diskUsage.IsEnoughSpace())
        return;
    std::wstring needs;
    for (const DriveUsage& drive : diskUsage.GetDiskUsage()) {
        if (drive.requiredWithTemp == 0)
            continue;
        if (!needs.empty())
            needs += L", ";
        needs += Common::Format(Common::GetMessageText(Msg::kDiskNeedOnPartition),
                                {FormatByteSize(static_cast<int64_t>(drive.requiredWithTemp)), drive.drive});
    }
    std::wstring computer;
    Network::GetComputerFullName(computer);
    throw Common::Error(
        COMMON_LOCATION, ErrorCode::InsufficientDiskSpace,
        Common::Format(Common::GetMessageText(Msg::kInsufficientDiskSpace),
                       {Common::FromUtf8String(EnterpriseInstaller::GetInstallerVersion()), computer, needs}));
}

VexaInstaller::CheckHttpProxyOperation::CheckHttpProxyOperation(std::shared_ptr<InstallerLogicBase> logic,
                                                                 bool rethrow)
    : CheckingOperation(rethrow), logic_(std::move(logic))
{
}

void VexaInstaller::CheckHttpProxyOperation::ExecuteUnsafe(EnterpriseInstaller::OperationHandler&)
{
    const Http::ProxyServer proxy = RequiredService(RequiredService(logic_).GetHttpProxySettings()).GetProxy();
    Common::LogInfoText(
        nullptr, Common::FormatNarrow("HTTP proxy: '{0}:{1}'.", {proxy.host, std::to_string(proxy.port)}).c_str());
    if (proxy.host.empty()) {
        Common::LogInfoText(nullptr, "Skipped.");
        return;
    }
    std::string host = Core::ConvertToUtf8(EnterpriseInstaller::ReadDebugSetting(kHttpProxyCheckHostDebugValue));
    if (host.empty())
        host = kHttpProxyCheckHost;
    const std::string target = Common::FormatNarrow("'{0}:{1}'", {host, std::to_string(kCloudPort)});
    Common::LogInfoText(nullptr, ("Checking connection to " + target + "...").c_str());
    const auto started = std::chrono::steady_clock::now();
    try {
        EnterpriseInstaller::CheckConnection(host, kCloudPort, proxy, kProxyCheckTimeoutMs);
    } catch (const Common::Error& error) {
        // The connection check cuts a proxy that stays silent at the time-out
        // and then reports the empty reply it got: that proxy never answered.
        const auto waited = std::chrono::steady_clock::now() - started;
        if (error.GetCode() == EnterpriseInstaller::kProxyEmptyResponse &&
            waited >= std::chrono::milliseconds(kProxyCheckTimeoutMs - kTimeoutTolerance)) {
            Common::Error timedOut(
                COMMON_LOCATION, EnterpriseInstaller::kProxyConnectionTimedOut,
                Common::Format(Common::GetMessageText(Msg::kProxyConnectionTimedOut),
                               {Common::FromUtf8String(proxy.host + ":" + std::to_string(proxy.port))}));
            timedOut.SetCause(error);
            throw timedOut;
        }
        // The proxy answered, if not as hoped: that is all this check asks.
        if (error.GetCode() == EnterpriseInstaller::kProxyEmptyResponse ||
            error.GetCode() == EnterpriseInstaller::kProxyUnexpectedResponse) {
            Common::LogInfoError(nullptr, error);
            return;
        }
        throw;
    }
}

void VexaInstaller::CheckHttpProxyOperation::ParkError(const Common::Error& error)
{
    RequiredService(RequiredService(logic_).GetHttpProxySettings()).SetError(error);
}

void VexaInstaller::CheckHttpProxyOperation::OnPassed()
{
    RequiredService(RequiredService(logic_).GetHttpProxySettings()).SetError(Common::Error());
}

VexaInstaller::CheckUserGroupsOnRodcOperation::CheckUserGroupsOnRodcOperation(std::shared_ptr<InstallerLogicBase> logic,
                                                                               bool rethrow, std::wstring componentId)
    : CheckingOperation(rethrow), logic_(std::move(logic)), componentId_(std::move(componentId))
{
}

void VexaInstaller::CheckUserGroupsOnRodcOperation::ExecuteUnsafe(EnterpriseInstaller::OperationHandler&)
{
    Common::LogInfoFormat1Wide(nullptr, "Component ID: '{0}'.", componentId_);
    if (!Windows::IsRODC()) {
        Common::LogInfoText(nullptr, "We are not in Read-Only Domain Controller. Nothing to do.");
        return;
    }
    const auto specification = RequiredService(logic_).GetSpecification();
    const EnterpriseInstaller::SpecificationUnitPtr unit = RequiredService(specification).Find(componentId_);
    const EnterpriseInstaller::SelectionPtr selection = EnterpriseInstaller::CreateSelection(specification);
    if (!unit) {
        Common::LogInfoFormat1Wide(nullptr, "Component with ID: '{0}' is not found in database.", componentId_);
        return;
    }
    if (!selection->IsSelected(unit)) {
        Common::LogInfoFormat1Wide(nullptr, "Component with ID: '{0}' is not selected.", componentId_);
        return;
    }
    for (const std::wstring& group : GetRodcGroupsOf(componentId_)) {
        if (!UsersAndGroups::GroupExistsOnRodc(group))
            throw Common::Error(COMMON_LOCATION, ErrorCode::RodcGroupNotFound,
                                Common::Format(Common::GetMessageText(Msg::kRodcGroupNotFound), {group}));
        bool registered = false;
        if (Common::Error error =
                Common::RegistryValueExists(HKEY_LOCAL_MACHINE, kCreatedUserGroupsKey, group, registered);
            error)
            throw error;
        if (!registered)
            throw Common::Error(COMMON_LOCATION, ErrorCode::RodcGroupNotRegistered,
                                Common::Format(Common::GetMessageText(Msg::kRodcGroupNotRegistered), {group}));
    }
}

void VexaInstaller::CheckUserGroupsOnRodcOperation::ParkError(const Common::Error& error)
{
    Common::LogInfoError(nullptr, error);
    RequiredService(RequiredService(logic_).GetAccountManagement()).GetAccountFor(componentId_)->SetError(error);
}

VexaInstaller::CheckMmsUserGroupsOnRodcOperation::CheckMmsUserGroupsOnRodcOperation(
    std::shared_ptr<InstallerLogicBase> logic, bool rethrow)
    : CheckUserGroupsOnRodcOperation(std::move(logic), rethrow, kAgentCoreId)
{
}
