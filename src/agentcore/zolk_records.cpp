#include "agentcore/zolk_records.h"

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "agentcore/zolk_error.h"
#include "agentcore/zolk_log.h"

namespace {

bool AnyLineStartsWith(const std::vector<std::string>& lines, std::string_view prefix)
{
    for (const std::string& line : lines) {
        if (std::string_view(line).substr(0, prefix.size()) == prefix)
            return true;
    }
    return false;
}

}  // namespace

zolk_error_t* ZirnelClient::CreateRequest(const char* method, const char* path, const void* body, size_t length,
                                          zolk_request_t** request)
{
    try {
        auto made = std::make_unique<zolk_request_t>();
        made->method = method;
        made->path = path;
        if (length != 0)
            made->body.assign(static_cast<const char*>(body), length);
        *request = made.release();
        return nullptr;
    } catch (const std::bad_alloc&) {
        return MakeZolkErrorFromCode(kZolkNoMemory);
    } catch (const std::runtime_error& error) {
        const std::string text = std::string("unable to create a http request: ") + error.what();
        ZolkLog(kZolkLogError, text);
        return MakeZolkError(kZolkInvalidArgument, text.c_str());
    }
}

void ZirnelClient::AddRequestHeader(zolk_request_t& request, const char* name, const char* value)
{
    request.headerLines.push_back(std::string(name) + ": " + value);
}

void ZirnelClient::SetRequestProgressCallback(zolk_request_t& request, zolk_progress_callback_t callback,
                                              uintptr_t user)
{
    request.progress = callback;
    request.progressUser = user;
}

bool ZirnelClient::LacksAuthorizationHeader(const zolk_request_t& request)
{
    return !AnyLineStartsWith(request.headerLines, "Authorization:");
}

bool ZirnelClient::LacksExpectHeader(const zolk_request_t& request)
{
    return !AnyLineStartsWith(request.headerLines, "Expect:");
}

void ZirnelClient::ReadResponseBody(const zolk_response_t& response, BodyCallback callback, void* user)
{
    callback(response.body.data(), response.body.size(), user);
}

void ZirnelClient::ForEachResponseHeader(const zolk_response_t& response, HeaderCallback callback, void* user)
{
    for (const std::string& line : response.headerLines) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || line.size() - colon - 1 < 2)
            continue;
        const std::string name = line.substr(0, colon);
        const std::string value = line.substr(colon + 2);
        callback(name.c_str(), value.c_str(), user);
    }
}

std::string ZirnelClient::JoinUrl(std::string_view base, std::string_view path)
{
    if (base.empty())
        return std::string(path);
    if (path.empty())
        return std::string(base);
    const bool baseSlash = base.back() == '/';
    const bool pathSlash = path.front() == '/';
    std::string url(base);
    if (baseSlash && pathSlash)
        url.pop_back();
    else if (!baseSlash && !pathSlash)
        url += '/';
    url += path;
    return url;
}
