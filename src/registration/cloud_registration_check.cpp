#include "registration/cloud_registration_check.h"

#include <algorithm>
#include <utility>

#include "domain/connection_check.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/secret_masking.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/cloud_installer_logic.h"
#include "logic/error_codes.h"
#include "logic/http_proxy_settings.h"
#include "logic/registration_resolution.h"
#include "registration/server_api.h"
#include "registration/ulvo_api.h"

namespace {

constexpr int32_t kConnectionTimeoutMs = 10000;
constexpr wchar_t kRegistrationUnitId[] = L"registration";

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

Common::Error Raise(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key)
{
    return Common::Error(location, code, Common::GetMessageText(key));
}

Common::Error Unreachable(const Common::ErrorLocation& location, const std::string& url, int32_t port)
{
    return Common::Error(location, VexaInstaller::ErrorCode::RegistrationServerUnreachable,
                         Common::Format(Common::GetMessageText(Msg::kRegistrationServerUnreachable),
                                        {Common::FromUtf8String(Common::MaskUrl(url)), std::to_wstring(port)}));
}

void Connect(const std::string& host, int32_t port, const Http::ProxyServer* proxy)
{
    EnterpriseInstaller::CheckConnection(host, static_cast<uint32_t>(port),
                                         proxy != nullptr ? *proxy : Http::ProxyServer{}, kConnectionTimeoutMs);
}

std::string AddressOf(const EnterpriseInstaller::SpecificationUnit& unit, const char* name)
{
    const std::wstring text = unit.GetProperty(name);
    std::string address;
    Common::WideToUtf8(address, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    Common::LogInfoFormat1(nullptr, "address: '{0}'.", Common::MaskUrl(address));
    if (address.empty())
        throw Raise(COMMON_LOCATION, VexaInstaller::ErrorCode::RegistrationAddressNotSpecified,
                    Msg::kRegistrationAddressNotSpecified);
    return address;
}

}  // namespace

const std::vector<std::string> VexaInstaller::CheckCloudRegistrationOperation::RegistrationAllowedRoles = {
    "company_admin", "unit_admin", "backup_user", "protection_admin", "tarnis_admin", "sync_share_user"};
const std::vector<std::string> VexaInstaller::CheckCloudRegistrationOperation::HostCheckExemptRoles = {
    "company_admin", "unit_admin", "sync_share_user"};

std::string VexaInstaller::StripScheme(const std::string& url)
{
    const auto scheme = url.find("://");
    std::string host = scheme == std::string::npos ? url : url.substr(scheme + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    // A port of the address is not the port that is checked.
    const auto colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos &&
        (host.front() == '[' || host.find(':') == colon))
        host.erase(colon);
    return host;
}

VexaInstaller::CheckCloudRegistrationOperation::CheckCloudRegistrationOperation(std::shared_ptr<InstallerLogic> logic,
                                                                                 bool rethrow)
    : CheckingOperation(rethrow)
{
    source_ = [logic] {
        CloudRegistrationCheckServices services;
        services.specification = logic->GetSpecification();
        services.ulvoManagement = AsUlvoManagementImpl(logic->GetUlvoManagement());
        services.httpProxySettings = logic->GetHttpProxySettings();
        services.caBundlePath = logic->GetCertificateBundlePath();
        return services;
    };
}

VexaInstaller::CheckCloudRegistrationOperation::CheckCloudRegistrationOperation(
    std::function<CloudRegistrationCheckServices()> source, bool rethrow)
    : CheckingOperation(rethrow), source_(std::move(source))
{
}

VexaInstaller::CloudRegistrationCheckServices VexaInstaller::CheckCloudRegistrationOperation::Services() const
{
    CloudRegistrationCheckServices services = source_();
    if (services.specification == nullptr || services.ulvoManagement == nullptr)
        throw Common::Error(COMMON_LOCATION, ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));
    return services;
}

void VexaInstaller::CheckCloudRegistrationOperation::ParkError(const Common::Error& error)
{
    Services().ulvoManagement->SetValidationError(error);
}

void VexaInstaller::CheckCloudRegistrationOperation::OnPassed()
{
    Services().ulvoManagement->SetValidationError(Common::Error());
}

void VexaInstaller::CheckCloudRegistrationOperation::ExecuteUnsafe(EnterpriseInstaller::OperationHandler&)
{
    const CloudRegistrationCheckServices services = Services();
    const auto unit = services.specification->Get(kRegistrationUnitId);
    const std::wstring mode = unit->GetProperty("settings.mode");
    Common::LogInfoFormat1Wide(nullptr, "mode: '{0}'.", mode);
    const bool installing = services.ulvoManagement->IsRegisterableComponentInstalling();
    Common::LogInfoFormat1(nullptr, "any registerable component is installing: '{0}'.", installing ? "1" : "0");
    const bool checked = mode == L"by-credentials" || mode == L"by-token" || mode == L"device-flow" ||
                         mode == L"by-refresh-token";
    if (!checked || !installing) {
        Common::LogInfoText(nullptr, "Skipped.");
        return;
    }

    std::optional<Http::ProxyServer> proxy;
    if (services.httpProxySettings != nullptr) {
        if (const Common::Error error = services.httpProxySettings->GetError(); error) {
            Common::LogInfoText(nullptr, "HTTP proxy settings is not valid.");
            throw error;
        }
        if (services.httpProxySettings->IsEnabled()) {
            proxy = services.httpProxySettings->GetProxy();
            // An enabled proxy without an address is no proxy at all.
            if (proxy->host.empty())
                proxy.reset();
        }
    }
    const Http::ProxyServer* proxyPointer = proxy.has_value() ? &*proxy : nullptr;
    const std::string& caBundlePath = services.caBundlePath;

    if (mode == L"by-credentials") {
        const std::string address = AddressOf(*unit, "settings.address");
        const Credentials credentials{unit->GetProperty("settings.login"), unit->GetProperty("settings.password")};
        if (credentials.login.empty() || credentials.password.empty())
            throw Raise(COMMON_LOCATION, ErrorCode::RegistrationCredentialsNotSpecified,
                        Msg::kRegistrationCredentialsNotSpecified);
        std::vector<std::string> critical;
        std::vector<std::string> other;
        try {
            CheckByCredentials(address, credentials, proxyPointer, caBundlePath, critical, other);
        } catch (...) {
            services.ulvoManagement->SetUnavailableCriticalServices(critical);
            services.ulvoManagement->SetUnavailableServices(other);
            throw;
        }
        services.ulvoManagement->SetUnavailableCriticalServices(critical);
        services.ulvoManagement->SetUnavailableServices(other);
        if (!critical.empty())
            throw Raise(COMMON_LOCATION, ErrorCode::RegistrationCriticalServicesUnavailable,
                        Msg::kRegistrationCriticalServicesUnavailable);
    } else if (mode == L"by-token") {
        AddressOf(*unit, "settings.dcAddress");
        if (unit->GetProperty("settings.regToken").empty())
            throw Raise(COMMON_LOCATION, ErrorCode::RegistrationTokenNotSpecified, Msg::kRegistrationTokenNotSpecified);
        Common::LogInfoText(nullptr, "A registration token is not validated. Skipped");
    } else if (mode == L"by-refresh-token") {
        AddressOf(*unit, "settings.dcAddress");
        if (unit->GetProperty("settings.refreshToken").empty())
            throw Raise(COMMON_LOCATION, ErrorCode::RegistrationRefreshTokenNotSpecified,
                        Msg::kRegistrationRefreshTokenNotSpecified);
        if (unit->GetProperty("settings.clientId").empty())
            throw Raise(COMMON_LOCATION, ErrorCode::RegistrationClientIdNotSpecified,
                        Msg::kRegistrationClientIdNotSpecified);
        Common::LogInfoText(nullptr, "A registration token is not validated. Skipped");
    } else {
        CheckDeviceFlow(AddressOf(*unit, "settings.dcAddress"), proxyPointer, caBundlePath);
    }
}

void VexaInstaller::CheckCloudRegistrationOperation::CheckByCredentials(
    const std::string& address, const Credentials& credentials, const Http::ProxyServer* proxy,
    const std::string& caBundlePath, std::vector<std::string>& critical, std::vector<std::string>& other)
{
    const std::string url = Ulvo::NormalizeUrl(address);
    const Http::Endpoint endpoint = Ulvo::MakeEndpoint(url);
    // The address is the user's: a password in its user part stays masked.
    Common::LogInfoText(nullptr, Common::FormatNarrow("host: '{0}', port: '{1}'.",
                                                      {Common::MaskUrl(url), std::to_string(endpoint.port)})
                                     .c_str());
    try {
        Connect(StripScheme(url), endpoint.port, proxy);
    } catch (const Common::Error& error) {
        throw Unreachable(COMMON_LOCATION, url, endpoint.port).SetCause(error);
    }

    Ulvo::UlvoApi client(endpoint, credentials, caBundlePath, proxy);
    const std::vector<std::string> roles = client.GetUserRoles();
    std::string joined;
    for (const std::string& role : roles)
        joined += (joined.empty() ? "" : ", ") + role;
    Common::LogInfoFormat1(nullptr, "User roles: {0}", joined);

    Common::LogInfoText(nullptr, "Checking access rights...");
    if (std::none_of(roles.begin(), roles.end(), [](const std::string& role) {
            return Contains(RegistrationAllowedRoles, role);
        }))
        throw Raise(COMMON_LOCATION, Ulvo::kReadOnlyAccountCode, Msg::kAccountReadOnly);
    if (std::any_of(roles.begin(), roles.end(), [](const std::string& role) {
            return Contains(HostCheckExemptRoles, role);
        }))
        return;

    Common::LogInfoText(nullptr, "Checking connection to hosts in cloud...");
    for (const Ulvo::Host& host : client.GetHosts()) {
        const std::string label = Common::FormatNarrow("{0}:{1} ({2})", {host.host, std::to_string(host.port), host.name});
        Common::LogInfoFormat1(nullptr, "host: '{0}'.", label);
        bool reachable = false;
        // A port the server names outside 1-65535 would wrap to another one.
        if (host.port >= 1 && host.port <= 65535) {
            try {
                Connect(host.host, host.port, proxy);
                reachable = true;
            } catch (const Common::Error&) {
            }
        }
        if (reachable)
            continue;
        if (host.name == "web" || host.name == "backup_server") {
            Common::LogInfoFormat1(nullptr, "Connection to '{0}' is not available. It's critical.", label);
            critical.push_back(label);
        } else {
            Common::LogInfoFormat1(nullptr, "Connection to '{0}' is not available.", label);
            other.push_back(label);
        }
    }
}

void VexaInstaller::CheckCloudRegistrationOperation::CheckDeviceFlow(const std::string& address,
                                                                      const Http::ProxyServer* proxy,
                                                                      const std::string& caBundlePath)
{
    // Trimmed before "/bc" is added: an address typed with a trailing
    // separator must not become ".../" + "/bc".
    const std::string url = NormalizeServerAddress(address, true) + "/bc";
    const Http::Endpoint endpoint = Ulvo::MakeEndpoint(url);
    // The address is the user's: a password in its user part stays masked.
    Common::LogInfoText(nullptr, Common::FormatNarrow("host: '{0}', port: '{1}'.",
                                                      {Common::MaskUrl(url), std::to_string(endpoint.port)})
                                     .c_str());
    const RegistrationRestApi::RegistrationTransport tls{4, caBundlePath, {}};
    RegistrationRestApi::ServerApi server(endpoint, proxy, &tls);
    try {
        const RegistrationRestApi::Response response = server.GetAuthorizationServerMetadata();
        if (response.status < 200 || response.status > 299)
            throw Common::Error(COMMON_LOCATION, ErrorCode::RegistrationServerCheckFailed,
                                Common::Format(Common::GetMessageText(Msg::kRegistrationServerCheckFailed),
                                               {FormatHostPort(url, endpoint.port), std::to_wstring(response.status)}));
    } catch (const Common::Error& error) {
        throw Unreachable(COMMON_LOCATION, url, endpoint.port).SetCause(error);
    }
}
