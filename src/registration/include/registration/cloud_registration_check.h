// The check of the registration settings before anything is installed: the
// values the chosen mode needs are present and, where it can be tested in
// advance, the cloud service is reachable and accepts the account.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/specification.h"
#include "logic/checking_operation.h"
#include "net/proxy_settings.h"
#include "registration/ulvo_management.h"

namespace VexaInstaller {

class InstallerLogic;
class HttpProxySettings;

// Error codes of the check (module 0x62).
namespace ErrorCode {
inline constexpr uint32_t RegistrationServerCheckFailed = 0x627565;
inline constexpr uint32_t RegistrationServerUnreachable = 0x627566;
inline constexpr uint32_t RegistrationCriticalServicesUnavailable = 0x627567;
inline constexpr uint32_t RegistrationCredentialsNotSpecified = 0x627568;
inline constexpr uint32_t RegistrationAddressNotSpecified = 0x627569;
inline constexpr uint32_t RegistrationTokenNotSpecified = 0x62756A;
inline constexpr uint32_t RegistrationRefreshTokenNotSpecified = 0x62757C;
inline constexpr uint32_t RegistrationClientIdNotSpecified = 0x62757D;
}  // namespace ErrorCode

// What the check reads, taken from the logic's current context when it runs.
struct CloudRegistrationCheckServices {
    EnterpriseInstaller::SpecificationPtr specification;
    std::shared_ptr<UlvoManagementImpl> ulvoManagement;
    std::shared_ptr<HttpProxySettings> httpProxySettings;  // may be null: no proxy
    std::string caBundlePath;                              // UTF-8
};

// Runs on a batch worker; not cancellable (its connections end by their own
// time-outs). With the rethrow flag its error fails the batch; without it
// the error is stored as the registration settings' validation error and the
// batch goes on. A check that passes stores the empty error, clearing an
// earlier failure.
class CheckCloudRegistrationOperation : public EnterpriseInstaller::CheckingOperation {
public:
    CheckCloudRegistrationOperation(std::shared_ptr<InstallerLogic> logic, bool rethrow);
    // The services come from `source` each time the check runs.
    CheckCloudRegistrationOperation(std::function<CloudRegistrationCheckServices()> source, bool rethrow);

    std::string GetName() const override { return "CheckCloudRegistrationOperation"; }

    // Roles that may register a device, and those whose accounts skip the
    // check of the cloud hosts.
    static const std::vector<std::string> RegistrationAllowedRoles;
    static const std::vector<std::string> HostCheckExemptRoles;

    // Reachability of the account server, the user's roles, and each cloud
    // host the account names; fills the two lists with "host:port (name)"
    // of the unreachable hosts (critical: the services "web" and
    // "backup_server"), also when it throws.
    static void CheckByCredentials(const std::string& address, const Credentials& credentials,
                                   const Http::ProxyServer* proxy, const std::string& caBundlePath,
                                   std::vector<std::string>& critical, std::vector<std::string>& other);
    // The registration server of the data-center address answers its OAuth
    // metadata request; any failure is the cause of 0x627566.
    static void CheckDeviceFlow(const std::string& address, const Http::ProxyServer* proxy,
                                const std::string& caBundlePath);

protected:
    void ExecuteUnsafe(EnterpriseInstaller::OperationHandler& handler) override;
    void ParkError(const Common::Error& error) override;
    void OnPassed() override;

private:
    CloudRegistrationCheckServices Services() const;

    std::function<CloudRegistrationCheckServices()> source_;
};

// The host part of an address for a connection check: the text after
// "://" (all of it without one) up to the first '/', '?' or '#', without a
// ":port" suffix.
std::string StripScheme(const std::string& url);

}  // namespace VexaInstaller
