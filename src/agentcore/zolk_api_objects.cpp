// The C interface's functions over its plain records: error objects,
// requests, responses, key pairs and the unit name.
#include "agentcore/zolk_api.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>

#include "agentcore/key_pair.h"
#include "agentcore/zolk_connection.h"
#include "agentcore/zolk_log.h"
#include "foundation/environment.h"
#include "foundation/strings.h"

namespace {

zolk_error_t* NullArgument()
{
    return ZirnelClient::MakeZolkErrorFromCode(ZirnelClient::kZolkNullArgument);
}

}  // namespace

// Unlike the other free functions here, it answers with a bool: reporting a failure through a new
// error object would leave the caller with one more to free.
bool zolk_error_free(zolk_error_t* error)
{
    return ZirnelClient::FreeZolkError(error);
}

// A null body is accepted only with length 0, which makes a request without a body; null with
// length 5 is a null argument.
zolk_error_t* zolk_request_new(const char* method, const char* path, const void* body, uint32_t bodyLength,
                               zolk_request_t** result)
{
    if (method == nullptr || path == nullptr || result == nullptr)
        return NullArgument();
    // Reading bodyLength bytes from nowhere would crash the caller's process.
    if (body == nullptr && bodyLength != 0)
        return NullArgument();
    return ZirnelClient::CreateRequest(method, path, body, bodyLength, result);
}

zolk_error_t* zolk_request_add_header(zolk_request_t* request, const char* name, const char* value)
{
    if (request == nullptr || name == nullptr || value == nullptr)
        return NullArgument();
    ZirnelClient::AddRequestHeader(*request, name, value);
    return nullptr;
}

zolk_error_t* zolk_request_set_progress_callback(zolk_request_t* request, zolk_progress_callback_t callback,
                                                 void* user)
{
    if (request == nullptr)
        return NullArgument();
    // The user pointer is stored as an integer. Converting a uintptr_t back to void* gives the
    // same pointer, so nothing is lost.
    ZirnelClient::SetRequestProgressCallback(*request, callback, reinterpret_cast<uintptr_t>(user));
    return nullptr;
}

zolk_error_t* zolk_request_free(zolk_request_t* request)
{
    if (request == nullptr)
        return NullArgument();
    delete request;
    return nullptr;
}

zolk_error_t* zolk_response_get_status(const zolk_response_t* response, int* status)
{
    if (response == nullptr || status == nullptr)
        return NullArgument();
    *status = response->status;
    return nullptr;
}

zolk_error_t* zolk_response_for_each_header(const zolk_response_t* response, zolk_header_callback_t callback,
                                            void* user)
{
    if (response == nullptr || callback == nullptr)
        return NullArgument();
    ZirnelClient::ForEachResponseHeader(*response, callback, user);
    return nullptr;
}

zolk_error_t* zolk_response_read_body(const zolk_response_t* response, zolk_body_callback_t callback, void* user)
{
    if (response == nullptr || callback == nullptr)
        return NullArgument();
    // Called once, with the whole body, before this function returns; an empty body still gives a
    // call, with length 0. The data belongs to the response, so a callback that needs it after
    // zolk_response_free must copy it.
    callback(response->body.data(), static_cast<uint32_t>(response->body.size()), user);
    return nullptr;
}

zolk_error_t* zolk_response_free(zolk_response_t* response)
{
    if (response == nullptr)
        return NullArgument();
    delete response;
    return nullptr;
}

zolk_error_t* zolk_key_pair_free(zolk_key_pair_t* keyPair)
{
    if (keyPair == nullptr)
        return NullArgument();
    // C callers cannot catch a C++ exception, so a failure to free the key is logged and returned
    // as an error object.
    try {
        ZirnelClient::FreeKeyPair(keyPair);
    } catch (const std::exception& error) {
        // The prefix goes to the log only; the error object carries just the exception's text.
        const std::string text = std::string("failed to delete rsa key pair: ") + error.what();
        ZirnelClient::ZolkLog(ZirnelClient::kZolkLogError, text);
        return ZirnelClient::MakeZolkError(ZirnelClient::kZolkInternalError, error.what());
    }
    return nullptr;
}

zolk_error_t* zolk_set_unit_name(const char* name)
{
    if (name == nullptr)
        return NullArgument();
    ZirnelClient::SetUnitName(name);
    return nullptr;
}

// Any value that starts with a nonzero number switches serverless mode on: "1", "12abc" and "-1"
// do, while "0", "abc" and an empty value read as 0 and do not. The variable is read at each call,
// so a change affects the handles connected later, not existing ones.
bool ZirnelClient::IsServerlessRequested()
{
    const std::wstring value = Common::GetEnvironmentVariable(L"ZOLK_SERVERLESS");
    std::string narrow;
    Common::WideToUtf8(narrow, value.c_str());
    // strtoll reads what atoi reads; a number beyond its range is still not 0.
    return std::strtoll(narrow.c_str(), nullptr, 10) != 0;
}
