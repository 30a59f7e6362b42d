// The client of the cloud service's account server: the regional server of a
// login, the user's roles, the cloud hosts the agent must reach and the
// customer's backup console. Synchronous, no log lines, nothing retried;
// every failure is a Common::Error (transport failures unchanged).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/http_request.h"
#include "net/proxy_settings.h"
#include "registration/ulvo_management.h"

namespace Ulvo {

// Error codes of the account client (module 0x64).
inline constexpr uint32_t kUnauthorizedCode = 0x640002;
inline constexpr uint32_t kServerErrorCode = 0x640003;
inline constexpr uint32_t kJsonParseCode = 0x640004;
inline constexpr uint32_t kAccountDisabledCode = 0x640005;
inline constexpr uint32_t kAccessDeniedCode = 0x640006;
inline constexpr uint32_t kNoPersonalTenantCode = 0x640007;
inline constexpr uint32_t kUnexpectedResponseCode = 0x640008;
inline constexpr uint32_t kReadOnlyAccountCode = 0x640009;
// Credentials for an address that is not "https://": refused before any
// request, as they would cross the network in clear.
inline constexpr uint32_t kCredentialsNotEncryptedCode = 0x64000A;

struct Host {
    std::string host;
    std::string name;  // the service, e.g. "web" or "backup_server"
    int32_t port = 0;
};

struct BackupConsoleAddress {
    std::string server_address;
    std::string url;
};

// Blanks removed at both ends, one trailing '/' or '\' removed, "https://"
// put in front when the text has no "://".
std::string NormalizeUrl(const std::string& text);
// The address with the cloud service's port (see CloudServicePort).
Http::Endpoint MakeEndpoint(const std::string& address);
// The port of every cloud service endpoint: 443, or the installer's debug
// value "CloudServicePort" (a decimal number from 1 to 65535) under HKLM
// "SOFTWARE\Varonel\Installer\Debug", which points the installer at a test
// service. Any other debug value counts as absent.
int32_t CloudServicePort();

class UlvoApi {
public:
    // Basic authentication with the credentials; the server is trusted only
    // through the CA bundle file. `proxy` may be null. No request is made.
    // Credentials (a login or a password) go only to an "https://" address:
    // any other throws 0x64000A.
    UlvoApi(const Http::Endpoint& endpoint, const VexaInstaller::Credentials& credentials,
            const std::string& caBundlePath, const Http::ProxyServer* proxy);
    // An anonymous client.
    UlvoApi(const Http::Endpoint& endpoint, const std::string& caBundlePath, const Http::ProxyServer* proxy);
    ~UlvoApi();
    UlvoApi(const UlvoApi&) = delete;
    UlvoApi& operator=(const UlvoApi&) = delete;

    std::string GetRegionalServer(const std::string& login);
    // Throws 0x640007 when the user has no personal tenant.
    std::vector<std::string> GetUserRoles();
    std::vector<Host> GetHosts();
    BackupConsoleAddress GetBackupConsoleAddress();

private:
    std::unique_ptr<Http::TransportFactory> factory_;
    std::unique_ptr<Http::Transport> transport_;
};

// Throws the account client's error for a status from 400 up.
void CheckResponse(const Http::TransportResult& result);

}  // namespace Ulvo
