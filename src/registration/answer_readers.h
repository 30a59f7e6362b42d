// The readers of the cloud servers' JSON answers, apart from the transport
// so that they can be exercised on their own. Each takes an answer's body
// and gives what the client's call gives for it, or throws the Common::Error
// that the call throws; nothing else escapes them.
#pragma once

#include <string>
#include <vector>

#include "registration/server_api.h"
#include "registration/ulvo_api.h"

namespace Ulvo::Detail {

// "server_url" of the account server's answer for a login.
std::string ReadRegionalServer(const std::string& body);
// "id" of the user's own record; 0x640007 when it has no personal tenant.
std::string ReadUserId(const std::string& body);
// The "role_id" of every item of the user's access policies.
std::vector<std::string> ReadUserRoles(const std::string& body);
std::vector<Host> ReadHosts(const std::string& body);
BackupConsoleAddress ReadBackupConsoleAddress(const std::string& body);

}  // namespace Ulvo::Detail

namespace RegistrationRestApi::Detail {

struct ServerMetadata {
    std::string deviceAuthorizationEndpoint;
    std::string tokenEndpoint;
};

// The two endpoints of the authorization server's metadata (empty when the
// answer does not name them); 0xAC0004 when the body is not JSON.
ServerMetadata ReadServerMetadata(const std::string& body);

}  // namespace RegistrationRestApi::Detail
