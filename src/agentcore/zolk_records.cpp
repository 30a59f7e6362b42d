/*
 * Builds request records, hands out the contents of response records and joins URL parts.
 * CreateRequest makes the record that the header and progress functions then fill in, and the two
 * Lacks functions search its header lines for a given name. Responses are read through callbacks
 * that get the caller's user pointer back unchanged.
 */
#include "agentcore/zolk_records.h"

#include <cctype>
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
        // A line shorter than the prefix yields a shorter piece and simply does not match. Callers
        // include the colon in the prefix, so "Expectation: x" is not taken for "Expect:".
        if (std::string_view(line).substr(0, prefix.size()) == prefix)
            return true;
    }
    return false;
}

// A field name is a token: the status line ("HTTP/1.1 200 OK: done") and a
// folded continuation (leading blank) hold a colon but name no field.
bool IsFieldName(std::string_view name)
{
    if (name.empty())
        return false;
    for (const char c : name) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        const bool token = std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!token)
            return false;
    }
    return true;
}

// The blanks around a value are not part of it; a line end that arrived
// without its CR (a bare LF) is not either.
std::string_view TrimFieldBlanks(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
    return value;
}

}  // namespace

// Returns null on success and passes ownership of the record to the caller. On a failure reported
// here *request is left untouched, and the returned error belongs to the caller.
zolk_error_t* ZirnelClient::CreateRequest(const char* method, const char* path, const void* body, size_t length,
                                          zolk_request_t** request)
{
    try {
        auto made = std::make_unique<zolk_request_t>();
        made->method = method;
        made->path = path;
        // With length 0 the body pointer is not read, so it may be null.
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
    // Appends without looking for an earlier line of the same name, so repeated headers are kept
    // in call order.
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
    // Called once even for an empty body; the size, not a terminator, marks the end.
    callback(response.body.data(), response.body.size(), user);
}

void ZirnelClient::ForEachResponseHeader(const zolk_response_t& response, HeaderCallback callback, void* user)
{
    for (const std::string& line : response.headerLines) {
        // The first colon splits the line, so "X-Time: 12:30" gives the name "X-Time" and the
        // value "12:30".
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = line.substr(0, colon);
        if (!IsFieldName(name))
            continue;
        const std::string value(TrimFieldBlanks(std::string_view(line).substr(colon + 1)));
        // Both strings live only for this round of the loop, so a callback must copy what it wants
        // to keep.
        callback(name.c_str(), value.c_str(), user);
    }
}

std::string ZirnelClient::JoinUrl(std::string_view base, std::string_view path)
{
    // These early returns also protect back() and front() below, which are undefined on empty
    // input.
    if (base.empty())
        return std::string(path);
    if (path.empty())
        return std::string(base);
    const bool baseSlash = base.back() == '/';
    const bool pathSlash = path.front() == '/';
    std::string url(base);
    // Exactly one slash ends up at the joint: "a/" and "/b", "a" and "b", and "a/" and "b" all
    // give "a/b".
    if (baseSlash && pathSlash)
        url.pop_back();
    else if (!baseSlash && !pathSlash)
        url += '/';
    url += path;
    return url;
}
