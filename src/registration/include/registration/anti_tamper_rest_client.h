// The client of the installed agent's anti-tamper protection service, over
// HTTP on this machine.
//
// The password never leaves the process in clear: only its bcrypt hash is
// sent, and nothing of it is logged. The hash uses a fixed salt, so that the
// service can compare it with the hash it keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "domain/anti_tamper_client.h"
#include "foundation/error.h"
#include "net/http_request.h"

namespace Http {
class Transport;
}

namespace AntiTamperProtection {

// Error codes of this client (module 0x2E3).
inline constexpr uint32_t kServiceFailedCode = 0x2E30001;        // a status outside 200-299
inline constexpr uint32_t kUnexpectedResponseCode = 0x2E30002;   // the member is missing or not a boolean
inline constexpr uint32_t kJsonParseCode = 0x2E30003;            // the body is not JSON
inline constexpr uint32_t kHashFailedCode = 0x2E30004;           // the bcrypt hash cannot be made
inline constexpr uint32_t kSidFailedCode = 0x2E30005;            // the LocalSystem SID cannot be built
inline constexpr uint32_t kTokenInformationFailedCode = 0x2E30006;  // the token's user cannot be read
// A process of another account than LocalSystem listens on the service's
// port (or the listeners cannot be read): the password's hash is not sent.
inline constexpr uint32_t kServiceUntrustedCode = 0x2E30007;

// "HttpStatus" (the reply's status, sign-extended) and "HttpResponse" (the
// body as received), carried by 0x2E30001 and 0x2E30002.
inline constexpr Common::FieldType kResponseFieldTypes[] = {Common::FieldType::Number, Common::FieldType::Narrow};
inline constexpr Common::FieldSet kResponseFields{"HttpStatus,HttpResponse,$module", kResponseFieldTypes, 2};

// Where every client sends its requests: "localhost" port 6109. Tests point
// it at a loopback peer before they make a client; a client reads it once,
// when it is made.
extern Http::Endpoint DefaultEndpoint;

// The salt input of the hash when the machine names none: 16 characters of
// bcrypt's base-64 alphabet, which the service uses too.
inline constexpr char kDefaultHashSalt[] = "Qm7rTz2LwX9pKd4N";
// The salt input of the hash: the string value "AntiTamperHashSalt" under HKLM
// "SOFTWARE\Varonel\Global" (the suite's shared settings, read in the 64-bit
// view), where a service with another salt names it; kDefaultHashSalt when
// the value is missing, empty or not a string.
std::string ReadHashSalt();

class RestApiClient : public Client {
public:
    // A transport to DefaultEndpoint with a 20-second time-out, no proxy and
    // no authorization; nothing is sent.
    RestApiClient();
    ~RestApiClient() override;

    // False without a request when the caller runs as LocalSystem (the
    // service trusts the machine's own account); otherwise GET
    // "api/sendrith/v2/uninstall-password-protection/status" and its boolean
    // "passwordProtectionEnabled". Throws Common::Error: 0x2E30001 for a
    // status outside 200-299, 0x2E30003 for a body that is not JSON,
    // 0x2E30002 when the member is missing or not a JSON boolean, the
    // transport's own error (0x2470001) when the service cannot be reached,
    // 0x2E30005 / 0x2E30006 when the caller's account cannot be read.
    bool IsPasswordRequired() override;
    // POST {"passwordHash": CalculateHash(password)} to
    // "api/sendrith/v2/uninstall-password-protection/validate" and its boolean
    // "result", once every process listening on the port at a local address
    // is known to run as LocalSystem: any user may take a free port first.
    // Fails like IsPasswordRequired, with 0x2E30004 when the hash cannot be
    // made and 0x2E30007 when a listener runs as another account or the
    // listeners cannot be read.
    bool CheckPassword(const std::wstring& password) override;

    // Whether the calling thread runs as LocalSystem (its impersonation token
    // when it has one, else the process token).
    bool IsProcessTrusted() const;

private:
    std::unique_ptr<Http::Transport> transport_;
    int32_t port_ = 0;  // DefaultEndpoint's when the client was made
};

// The boolean `member` of a reply (status and body as received): 0x2E30001
// for a status outside 200-299, 0x2E30003 for a body that is not JSON (an
// empty one included), 0x2E30002 when the member is missing or not exactly a
// JSON boolean; nothing else is thrown. The first and the last carry the
// fields "HttpStatus" and "HttpResponse".
bool ReadBooleanReply(int32_t status, const std::string& body, const char* member);

// The 60-character bcrypt text ("$2a$12$", 22 salt and 31 hash characters) of
// the UTF-8 password with the salt input ReadHashSalt(): the same password
// gives the same text on every call and machine. Throws Common::Error
// 0x2E30004 when it cannot be made (a salt input shorter than 16 bytes
// included).
std::string CalculateHash(const std::string& password);
// The same with an explicit salt input (of which bcrypt takes 16 bytes).
std::string CalculateHash(const std::string& password, const std::string& saltInput);

}  // namespace AntiTamperProtection
