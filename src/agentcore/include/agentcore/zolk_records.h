// The request and response records of the agent-core client library, the
// retry options a request carries, and the small operations on them that the
// C interface hands out.
//
// The records are plain values; nothing here is shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct zolk_error_t;

// Called while a transfer runs: total and current download, total and current
// upload (each the low 32 bits of libcurl's count), a flag the callback sets
// to stop the transfer, and the request's user word.
using zolk_progress_callback_t = void (*)(uint32_t downloadTotal, uint32_t downloaded, uint32_t uploadTotal,
                                          uint32_t uploaded, uint8_t* cancel, uintptr_t user);

namespace ZirnelClient {

// Asked before a failed operation is repeated: the error (a new object, freed
// by the caller of the callback), the elapsed milliseconds and the user data.
using ShouldRetryCallback = bool (*)(const zolk_error_t* error, uint32_t elapsedMs, void* userData);

// The retry options of a request or a client. A time budget of 0 means the
// record is not set.
struct RequestOptions {
    uint32_t timeBudgetMs = 0;
    ShouldRetryCallback shouldRetry = nullptr;
    void* userData = nullptr;
};

}  // namespace ZirnelClient

struct zolk_request_t {
    std::string method;
    std::string path;                     // path and query below the base address
    std::vector<std::string> headerLines;  // "Name: value", in the order added
    std::string body;
    std::string userName;  // used only when not empty
    std::string password;  // used only when not empty
    ZirnelClient::RequestOptions options;
    zolk_progress_callback_t progress = nullptr;
    uintptr_t progressUser = 0;
    uint8_t singleSignOn = 0;  // authenticate as the current Windows user
};

struct zolk_response_t {
    int status = 0;  // 0 until a transfer succeeds
    std::string body;
    // Every header line libcurl delivered, cut at its first CR LF: the status
    // line, the header lines and the empty line ending the block.
    std::vector<std::string> headerLines;
};

namespace ZirnelClient {

// Makes a request record: method and path copied up to their NUL, the body
// copied only when `length` is not 0. Returns null and stores the record in
// *request, or an error object (code 6) when the record cannot be made.
zolk_error_t* CreateRequest(const char* method, const char* path, const void* body, size_t length,
                            zolk_request_t** request);

// Appends the line name + ": " + value.
void AddRequestHeader(zolk_request_t& request, const char* name, const char* value);

void SetRequestProgressCallback(zolk_request_t& request, zolk_progress_callback_t callback, uintptr_t user);

// True when no header line begins, case-sensitively, with "Authorization:"
// (resp. "Expect:"), so that the client adds its own.
bool LacksAuthorizationHeader(const zolk_request_t& request);
bool LacksExpectHeader(const zolk_request_t& request);

// Calls `callback` once with the whole body.
using BodyCallback = void (*)(const char* data, size_t length, void* user);
void ReadResponseBody(const zolk_response_t& response, BodyCallback callback, void* user);

// Calls `callback` for every header field line ("Name:" optional blanks,
// value, optional blanks) in order, with the value without those blanks; an
// empty value is passed as "". A line without a colon, or whose name is not
// a token (the status line, a folded continuation), is skipped.
using HeaderCallback = void (*)(const char* name, const char* value, void* user);
void ForEachResponseHeader(const zolk_response_t& response, HeaderCallback callback, void* user);

// Base and path with exactly one '/' between them; an empty base gives the
// path, an empty path the base.
std::string JoinUrl(std::string_view base, std::string_view path);

}  // namespace ZirnelClient
