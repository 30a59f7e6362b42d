// The client of the installed agent's anti-tamper protection service, over
// HTTP on this machine.
//
// The password never leaves the process in clear: only the lower-case hex
// SHA-256 of its UTF-8 bytes is sent, and nothing of it is logged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "domain/anti_tamper_client.h"

namespace AntiTamperProtection {

// Error codes of this client (module 0x2E3).
inline constexpr uint32_t kServiceFailedCode = 0x2E30001;      // "Failed to connect to service."
inline constexpr uint32_t kAnswerUnreadableCode = 0x2E30002;   // the answer is not the expected JSON

// The service's address on this machine.
inline constexpr char kLocalServiceAddress[] = "http://127.0.0.1:6109";

class RestApiClient : public Client {
public:
    // `address`: scheme, host, port and an optional path prefix, without a
    // trailing slash. Requests go through no proxy and follow no redirect
    // off the machine.
    explicit RestApiClient(std::string address = kLocalServiceAddress);

    // GET ".../uninstall-password-protection/status", its boolean
    // "passwordProtectionEnabled".
    bool IsPasswordRequired() override;
    // POST ".../uninstall-password-protection/validate" with
    // {"passwordHash": "<hex>"}, its boolean "valid".
    bool CheckPassword(const std::wstring& password) override;

private:
    std::string address_;
};

// The boolean `member` of an answer's body, which must be a JSON object;
// kAnswerUnreadableCode otherwise (also for JSON nested too deep); nothing
// else is thrown.
bool ReadBooleanAnswer(const std::string& body, const char* member);

// The lower-case hex SHA-256 of the password's UTF-8 bytes.
std::string HashPassword(const std::wstring& password);

}  // namespace AntiTamperProtection
