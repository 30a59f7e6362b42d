/*
 * Frees proxy-settings and unit-environment structs field by field, and gives the client its
 * token, its request options and a not-implemented answer for operations without support. The
 * token is shared between threads and guarded by a mutex. Options stored through the setter are
 * what the lookup falls back on when a request brings no time budget.
 */
#include "agentcore/client.h"

namespace ZirnelClient {

namespace {

void DeleteText(char* text)
{
    // Pairs with new[]: a text field filled by malloc or plain new must not reach this; null is
    // fine.
    delete[] text;
}

}  // namespace

void DeleteProxySettings(zolk_proxy_settings_t* settings)
{
    if (settings == nullptr)
        return;
    DeleteText(settings->http);
    DeleteText(settings->https);
    DeleteText(settings->noProxy);
    delete settings;
}

void DeleteUnitEnvironment(zolk_unit_environment_t* environment)
{
    if (environment == nullptr)
        return;
    DeleteText(environment->workingDirectory);
    DeleteText(environment->libraryDirectory);
    DeleteText(environment->logDirectory);
    DeleteText(environment->tempDirectory);
    DeleteText(environment->configDirectory);
    delete environment;
}

Client::~Client() = default;

zolk_error_t* Client::UnsupportedOperation(uintptr_t, uintptr_t)
{
    return MakeZolkErrorFromCode(kZolkNotImplemented);
}

std::string Client::GetCurrentToken() const
{
    // The copy is made under the lock, since a reference could change once it is released.
    const std::lock_guard<std::mutex> lock(tokenMutex_);
    return currentToken_;
}

void Client::SetCurrentToken(std::string token)
{
    const std::lock_guard<std::mutex> lock(tokenMutex_);
    currentToken_ = std::move(token);
}

const RequestOptions& Client::GetRequestOptions(const zolk_request_t* request) const
{
    // A budget of 0 means not set, and the options are taken as a whole: a request with budget 0
    // loses its retry callback too.
    if (request != nullptr && request->options.timeBudgetMs != 0)
        return request->options;
    if (ownOptions_.timeBudgetMs != 0)
        return ownOptions_;
    return DefaultRequestOptions;
}

void Client::SetRequestOptions(uint32_t timeBudgetMs, ShouldRetryCallback shouldRetry, void* userData)
{
    ownOptions_ = RequestOptions{timeBudgetMs, shouldRetry, userData};
}

}  // namespace ZirnelClient
