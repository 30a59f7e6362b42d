// The client of the agent core's enhanced-security settings: whether the
// tenant has enhanced security on, the agent core's rating of a
// local-encryption password, and storing that password. Every request goes
// through the installer's facade over the agent-core client, made on the
// first call; making a client never touches the agent core.
//
// Synchronous, no lock, no retry, no log: callers decide what a failure means.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "foundation/non_copyable.h"

namespace ZirnelClient::Facade {
class Client;
}

namespace EnhancedSecurity {

// Error codes of this client (module 0x2E7).
inline constexpr uint32_t kUnexpectedResponseCode = 0x2E70001;  // not an object, a member missing or mistyped
inline constexpr uint32_t kConnectionFailedCode = 0x2E70002;     // a status outside 200-299
inline constexpr uint32_t kUnknownValueCode = 0x2E70003;         // a text outside the known set

// "request" (the path), "code" (the reply's status, sign-extended) and
// "response" (the reply body, its secrets masked).
inline constexpr Common::FieldType kResponseFieldTypes[] = {Common::FieldType::Narrow, Common::FieldType::Number,
                                                            Common::FieldType::Narrow};
inline constexpr Common::FieldSet kResponseFields{"request,code,response,$module", kResponseFieldTypes, 3};

inline constexpr char kEnhancedSecurityPath[] = "/api/mms/tenant_settings/enhanced_security";
inline constexpr char kLocalEncryptionPath[] = "/api/mms/local_encryption";
inline constexpr char kValidatePasswordPath[] = "/api/mms/local_encryption/validate_password";

enum class PasswordComplexity : int32_t {
    Weak = 0,
    Satisfactory = 1,
    Strong = 2,
};

// The defaults describe a password not yet rated.
struct PasswordValidation {
    bool isPasswordValid = false;
    PasswordComplexity complexity = PasswordComplexity::Weak;
    bool shortPassword = false;
    bool upperCaseLetterIsAbsent = true;
    bool lowerCaseLetterIsAbsent = true;
    bool base10DigitIsAbsent = true;
    bool nonAlphaNumericIsAbsent = true;
};

class EnhancedSecurityApi {
public:
    virtual ~EnhancedSecurityApi() = default;
    // False without a request when the agent core is not registered.
    virtual bool IsEnhancedSecurityEnabled() = 0;
    virtual PasswordValidation ValidatePassword(const std::wstring& password) = 0;
    virtual void SetPassword(const std::wstring& password) = 0;
};

class EnhancedSecurityApiImpl : public EnhancedSecurityApi, public Common::NonCopyable {
public:
    // A lazy facade without retry settings of its own.
    EnhancedSecurityApiImpl();
    ~EnhancedSecurityApiImpl() override;

    bool IsEnhancedSecurityEnabled() override;
    PasswordValidation ValidatePassword(const std::wstring& password) override;
    void SetPassword(const std::wstring& password) override;

private:
    std::unique_ptr<ZirnelClient::Facade::Client> client_;
};

std::unique_ptr<EnhancedSecurityApi> CreateEnhancedSecurityApi();

// The reply readers of the three requests (status and body as received),
// for the client and its tests. They throw 0x2E70002 for a status outside
// 200-299, 0xAC0004 for a body that is not JSON (an empty body is JSON null),
// 0x2E70001 and 0x2E70003 as described above.
void CheckResponseStatus(const std::string& request, int32_t status, const std::string& body);
bool ReadEnabledReply(int32_t status, const std::string& body);
PasswordValidation ReadValidationReply(int32_t status, const std::string& body);

// {"password": <UTF-8 of the password>} as jsoncpp's styled writer writes it;
// the strict converter's error when the text is not valid UTF-16.
std::string MakePasswordBody(const std::wstring& password);

}  // namespace EnhancedSecurity
