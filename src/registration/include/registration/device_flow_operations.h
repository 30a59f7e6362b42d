// The two operations that finish a device-flow registration in one batch:
// polling the token endpoint until the user has approved the device, then
// running the agent-registration tool with the access token. Also the error
// fields they attach to server errors and the short text a page shows for a
// failed server reply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/thread.h"
#include "logic/operation.h"
#include "registration/server_api.h"

namespace RegistrationRestApi {

inline constexpr uint32_t kCodeExpiredCode = 0x627549;
inline constexpr uint32_t kConfirmationFailedCode = 0x62754a;
inline constexpr uint32_t kToolInvalidParametersCode = 0x62754b;
inline constexpr uint32_t kToolConnectFailedCode = 0x62754c;
inline constexpr uint32_t kAgentRegistrationFailedCode = 0x62754d;
inline constexpr uint32_t kToolAccessDeniedCode = 0x62754e;
inline constexpr uint32_t kServerNotAvailableCode = 0x62754f;
inline constexpr uint32_t kServerConnectFailedCode = 0x627550;
// After the last of the tool's retried runs, an exit code that none of the
// tool's known codes explains; the number field "exitCode" carries it.
inline constexpr uint32_t kToolUnknownExitCode = 0x627548;

// The OAuth client identifier of the installer, sent with the device
// authorization request and every poll.
inline constexpr char kInstallerClientId[] = "5a0c2c1e-7d4b-4c39-9b6e-2f8d1e6a9c40";

// "HttpStatus" (the status widened with a zero upper half) and
// "HttpResponse"; the message is stored as given.
inline constexpr Common::FieldType kHttpFieldTypes[] = {Common::FieldType::Number, Common::FieldType::Narrow};
inline constexpr Common::FieldSet kHttpFields{"HttpStatus,HttpResponse,$module", kHttpFieldTypes, 2};

Common::Error MakeRegistrationHttpError(const Common::ErrorLocation& location, uint32_t code,
                                        const std::wstring& message, int32_t status, const std::string& body);

// The short text for a failed reply of the registration server: empty for
// status 500 and for a body that is empty or not JSON; the raw body when it
// is JSON but no object; else "error_description" when it is a non-empty
// text, else the "text" of the innermost "suberror" under "origin".
std::string GetServerErrorText(const Response& response);

// Polls until the user approves the device and writes the access token into
// the page's text. Owns its server client; `data` and `accessToken` belong
// to the page and outlive the operation. Errors: 0x627549 (code expired or
// no longer accepted), 0x62754a (any other failed end, a cancelled wait
// included), both with the last reply as "HttpStatus"/"HttpResponse";
// 0x627550 caused by the poll's own error (no connection, a reply that is
// not JSON).
class ObtainAccessTokenOperation : public EnterpriseInstaller::Operation {
public:
    ObtainAccessTokenOperation(std::unique_ptr<ServerApi> server, const DeviceAuthorizationData* data,
                               std::string* accessToken);

    std::string GetName() const override { return "ObtainAccessTokenOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    // Ends the current wait between two polls, or the next one (from any thread).
    void Cancel() override { cancel_.Set(); }

private:
    std::unique_ptr<ServerApi> server_;
    const DeviceAuthorizationData* data_;
    std::string* accessToken_;
    Common::Event cancel_{false, false};
};

// Runs the registration tool named by the registry with the token that an
// earlier operation of the batch wrote, retrying while it reports the server
// unreachable (2 s apart, 60 runs at most). The token is on the tool's
// command line (its interface); logs and messages show "*****" instead.
class RegisterAgentOperation : public EnterpriseInstaller::Operation {
public:
    RegisterAgentOperation(std::string address, const std::string* accessToken);

    std::string GetName() const override { return "RegisterAgentOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    // The tool's runs are not interrupted.
    void Cancel() override {}

private:
    std::string address_;
    const std::string* accessToken_;
};

// How many times the tool runs at most while it asks to be retried, and the
// pause after each such run.
inline constexpr int kToolRunLimit = 60;
inline constexpr uint32_t kToolRetryPauseMs = 2000;

}  // namespace RegistrationRestApi
