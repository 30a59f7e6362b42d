#include "registration/ulvo_management.h"

#include <algorithm>
#include <utility>

#include "domain/unit_filters.h"
#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "registration/enhanced_security.h"

namespace {

constexpr wchar_t kUnitId[] = L"registration";
constexpr char kMode[] = "settings.mode";
constexpr char kAddress[] = "settings.address";
constexpr char kDcAddress[] = "settings.dcAddress";
constexpr char kLogin[] = "settings.login";
constexpr char kPassword[] = "settings.password";
constexpr char kRegToken[] = "settings.regToken";
constexpr char kRefreshToken[] = "settings.refreshToken";
constexpr char kClientId[] = "settings.clientId";
constexpr char kScript[] = "settings.script";
constexpr char kScriptParams[] = "settings.scriptParams";



std::string ToUtf8(const std::wstring& text)
{
    std::string result;
    Common::WideToUtf8(result, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return result;
}

std::shared_ptr<EnterpriseInstaller::PropertyFilter> RequiringRegistration()
{
    auto filter = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    filter->AddRequired("registration");
    return filter;
}

}  // namespace

VexaInstaller::UlvoManagementImpl::UlvoManagementImpl(EnterpriseInstaller::SpecificationPtr specification,
                                                      EnterpriseInstaller::ComponentExpertPtr expert)
    : specification_(std::move(specification)), expert_(std::move(expert))
{
    if (specification_ != nullptr)
        unit_ = specification_->Find(kUnitId);
}

std::string VexaInstaller::UlvoManagementImpl::GetNarrow(const char* name) const
{
    return unit_ == nullptr ? std::string() : ToUtf8(unit_->GetProperty(name));
}

void VexaInstaller::UlvoManagementImpl::SetNarrow(const char* name, const std::string& value)
{
    if (unit_ != nullptr)
        unit_->SetProperty(name, Common::FromUtf8String(value));
}

void VexaInstaller::UlvoManagementImpl::SetAddress(const std::string& address) { SetNarrow(kAddress, address); }
std::string VexaInstaller::UlvoManagementImpl::GetAddress() const { return GetNarrow(kAddress); }
void VexaInstaller::UlvoManagementImpl::SetDcAddress(const std::string& address) { SetNarrow(kDcAddress, address); }
std::string VexaInstaller::UlvoManagementImpl::GetDcAddress() const { return GetNarrow(kDcAddress); }
void VexaInstaller::UlvoManagementImpl::SetRegToken(const std::string& token) { SetNarrow(kRegToken, token); }
std::string VexaInstaller::UlvoManagementImpl::GetRegToken() const { return GetNarrow(kRegToken); }
void VexaInstaller::UlvoManagementImpl::SetRefreshToken(const std::string& token) { SetNarrow(kRefreshToken, token); }
std::string VexaInstaller::UlvoManagementImpl::GetRefreshToken() const { return GetNarrow(kRefreshToken); }
void VexaInstaller::UlvoManagementImpl::SetClientId(const std::string& clientId) { SetNarrow(kClientId, clientId); }
std::string VexaInstaller::UlvoManagementImpl::GetClientId() const { return GetNarrow(kClientId); }

void VexaInstaller::UlvoManagementImpl::SetCredentials(const Credentials& credentials)
{
    if (unit_ == nullptr)
        return;
    unit_->SetProperty(kLogin, credentials.login);
    unit_->SetProperty(kPassword, credentials.password);
}

VexaInstaller::Credentials VexaInstaller::UlvoManagementImpl::GetCredentials() const
{
    if (unit_ == nullptr)
        return {};
    return {unit_->GetProperty(kLogin), unit_->GetProperty(kPassword)};
}

void VexaInstaller::UlvoManagementImpl::GetScript(std::wstring& script, std::wstring& parameters) const
{
    if (unit_ == nullptr)
        return;
    script = unit_->GetProperty(kScript);
    parameters = unit_->GetProperty(kScriptParams);
}

const wchar_t* VexaInstaller::RegistrationModeWord(RegistrationMode mode)
{
    switch (mode) {
    case RegistrationMode::ByCredentials:
        return L"by-credentials";
    case RegistrationMode::ByToken:
        return L"by-token";
    case RegistrationMode::ByRefreshToken:
        return L"by-refresh-token";
    case RegistrationMode::DeviceFlow:
        return L"device-flow";
    case RegistrationMode::Script:
        return L"script";
    case RegistrationMode::None:
        break;
    }
    return L"skip";
}

void VexaInstaller::UlvoManagementImpl::SetMode(RegistrationMode mode)
{
    if (unit_ != nullptr)
        unit_->SetProperty(kMode, RegistrationModeWord(mode));
}

VexaInstaller::RegistrationMode VexaInstaller::UlvoManagementImpl::GetMode() const
{
    if (unit_ == nullptr)
        return RegistrationMode::None;
    const std::wstring word = unit_->GetProperty(kMode);
    for (RegistrationMode mode : {RegistrationMode::ByCredentials, RegistrationMode::ByToken,
                                  RegistrationMode::ByRefreshToken, RegistrationMode::DeviceFlow,
                                  RegistrationMode::Script}) {
        if (word == RegistrationModeWord(mode))
            return mode;
    }
    return RegistrationMode::None;
}

void VexaInstaller::UlvoManagementImpl::SetValidationError(const Common::Error& error)
{
    validationError_ = error;
    Common::LogInfoFormat1Wide(nullptr, "Validation error:\n'{0}'", Common::Error::GetFullText(error));
}

Common::Error VexaInstaller::UlvoManagementImpl::GetValidationError() const { return validationError_; }

void VexaInstaller::UlvoManagementImpl::SetUnavailableCriticalServices(const std::vector<std::string>& services)
{
    unavailableCriticalServices_ = services;
}

std::vector<std::string> VexaInstaller::UlvoManagementImpl::GetUnavailableCriticalServices() const
{
    return unavailableCriticalServices_;
}

void VexaInstaller::UlvoManagementImpl::SetUnavailableServices(const std::vector<std::string>& services)
{
    unavailableServices_ = services;
}

std::vector<std::string> VexaInstaller::UlvoManagementImpl::GetUnavailableServices() const
{
    return unavailableServices_;
}

std::vector<std::string> VexaInstaller::UlvoManagementImpl::GetUnavailablePorts() const
{
    std::vector<std::string> ports;
    for (const auto* list : {&unavailableCriticalServices_, &unavailableServices_}) {
        for (const std::string& service : *list) {
            const size_t space = service.find(" (");
            const std::string hostAndPort = service.substr(0, space);
            const size_t colon = hostAndPort.rfind(':');
            if (colon == std::string::npos || colon + 1 == hostAndPort.size())
                continue;
            const std::string port = hostAndPort.substr(colon + 1);
            if (std::find(ports.begin(), ports.end(), port) == ports.end())
                ports.push_back(port);
        }
    }
    return ports;
}

bool VexaInstaller::UlvoManagementImpl::IsRegisterableComponentInstalling()
{
    if (unit_ == nullptr)
        return false;
    const auto filter = EnterpriseInstaller::CreateComponentFilter(expert_, RequiringRegistration());
    for (const auto& unit : specification_->Filter(filter)) {
        if (!unit->HasProperty("registration.predecessor"))
            return true;
        const auto predecessor = specification_->Get(unit->GetProperty("registration.predecessor"));
        if (expert_->GetInstalledState(predecessor) != EnterpriseInstaller::ComponentExpert::InstalledPresent)
            return true;
    }
    return false;
}

bool VexaInstaller::UlvoManagementImpl::IsRegisterableComponentPresent()
{
    if (unit_ == nullptr)
        return false;
    return specification_->Any(EnterpriseInstaller::CreatePresentComponentsFilter(expert_, RequiringRegistration()));
}

bool VexaInstaller::UlvoManagementImpl::UpdateDeviceFlowRequired()
{
    deviceFlowRequired_ = GetMode() == RegistrationMode::DeviceFlow && IsRegisterableComponentInstalling();
    return deviceFlowRequired_;
}

bool VexaInstaller::UlvoManagementImpl::UpdateAgentCoreInstalling()
{
    if (GetMode() == RegistrationMode::None) {
        agentCoreInstalling_ = false;
        return agentCoreInstalling_;
    }
    auto agentCore = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    agentCore->AddEquals("id", L"agentCore");
    agentCoreInstalling_ = specification_->Any(EnterpriseInstaller::CreateComponentFilter(expert_, agentCore));
    return agentCoreInstalling_;
}

std::shared_ptr<VexaInstaller::UlvoManagementImpl> VexaInstaller::AsUlvoManagementImpl(
    const std::shared_ptr<UlvoManagement>& management)
{
    auto impl = std::dynamic_pointer_cast<UlvoManagementImpl>(management);
    if (impl == nullptr)
        throw Common::Error(COMMON_LOCATION, ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));
    return impl;
}

bool VexaInstaller::UlvoManagementImpl::IsEnhancedSecurityEnabled()
{
    try {
        const bool enabled = EnhancedSecurity::CreateEnhancedSecurityApi()->IsEnhancedSecurityEnabled();
        Common::LogInfoFormat1(nullptr, "enhanced security: '{0}'.", enabled ? "1" : "0");
        return enabled;
    } catch (const Common::Error& error) {
        Common::LogInfoFormat1Wide(nullptr, "Failed to get enhanced security mode:\n'{0}'",
                                   Common::Error::GetFullText(error));
        return false;
    }
}
