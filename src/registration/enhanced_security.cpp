/*
 * Sends the enhanced-security query and the password requests to the agent core through one client
 * that each API object owns. Send fills the request with a path and body bytes, and the status and
 * body text then go to a shared reader or checker that throws on a bad reply. Only the switch
 * query asks about registration first; the password calls go out regardless.
 */
#include "registration/enhanced_security.h"

#include <memory>
#include <string>

#include "agentcore/installer_client.h"
#include "net/http_request.h"

namespace {

Http::TransportResult Send(ZirnelClient::Facade::Client& client, const char* method, const char* path,
                           const std::string& body)
{
    Http::Request request;
    request.path = path;
    request.body.assign(body.begin(), body.end());
    return client.PerformRequest(method, request);
}

std::string BodyText(const Http::TransportResult& result)
{
    return std::string(result.body.begin(), result.body.end());
}

}  // namespace

EnhancedSecurity::EnhancedSecurityApiImpl::EnhancedSecurityApiImpl()
{
    ZirnelClient::Facade::ClientSettings settings;
    settings.retryCallbackEnabled = false;
    settings.retryTimeoutMultiplier = 30;
    settings.retryTimeoutSeconds = 30;
    client_ = std::make_unique<ZirnelClient::Facade::ZolkClientLazy>(settings);
}

EnhancedSecurity::EnhancedSecurityApiImpl::~EnhancedSecurityApiImpl() = default;

bool EnhancedSecurity::EnhancedSecurityApiImpl::IsEnhancedSecurityEnabled()
{
    // An unregistered agent core gives false without any request, so false does not prove that the
    // switch was read as off.
    if (!client_->IsRegistered())
        return false;
    const Http::TransportResult result = Send(*client_, "GET", kEnhancedSecurityPath, std::string());
    return ReadEnabledReply(result.status, BodyText(result));
}

EnhancedSecurity::PasswordValidation EnhancedSecurity::EnhancedSecurityApiImpl::ValidatePassword(
    const std::wstring& password)
{
    const Http::TransportResult result = Send(*client_, "POST", kValidatePasswordPath, MakePasswordBody(password));
    return ReadValidationReply(result.status, BodyText(result));
}

void EnhancedSecurity::EnhancedSecurityApiImpl::SetPassword(const std::wstring& password)
{
    const Http::TransportResult result = Send(*client_, "POST", kLocalEncryptionPath, MakePasswordBody(password));
    // Any status from 200 to 299 counts as stored; the body serves only to describe a failure.
    CheckResponseStatus(kLocalEncryptionPath, result.status, BodyText(result));
}

std::unique_ptr<EnhancedSecurity::EnhancedSecurityApi> EnhancedSecurity::CreateEnhancedSecurityApi()
{
    return std::make_unique<EnhancedSecurityApiImpl>();
}
