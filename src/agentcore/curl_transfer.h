// libcurl callbacks and option helpers shared by the pooled connection and
// the direct-request wrapper.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "agentcore/transfer_limits.h"

struct zolk_request_t;
struct zolk_response_t;

namespace ZirnelClient::Transfer {

// A request body streamed to libcurl from a copy, with its length announced.
struct BodySource {
    std::string data;
    size_t offset = 0;
};

// CURLOPT_READFUNCTION over a BodySource: the next min(size x count,
// remaining) bytes; 0 at the end or without a source.
size_t ReadBody(char* buffer, size_t size, size_t count, void* source);

// Where a transfer's reply goes: the response's body and header lines. A
// reply lives in memory, so each part stops at the ceiling the HTTP layer
// keeps (Http::Curl::kMaxResponseBodyBytes); a part that would pass it fails
// the transfer with `tooLarge` set.
struct ReplySink {
    ReplySink(CURL* easy, zolk_response_t& into) : handle(easy), response(&into) {}
    CURL* handle;
    zolk_response_t* response;
    size_t headerBytes = 0;
    bool tooLarge = false;
};

// "<method> <path>" of a request for a failure's text: `target` is a path or
// a whole address, of which only the path stays; the scheme and authority
// (which may hold a user and password) and the query and fragment (which may
// hold tokens) are left out.
std::string DescribeRequest(const std::string& method, std::string_view target);

// libcurl sends a header line as it is given: a line break inside it would
// add lines of its own or end the header block early. For a line that holds
// CR or LF, the failure text "request header '<name>' holds a line break",
// naming the header only, as its value may be a token; empty for a sound line.
std::string BrokenHeaderText(const std::string& line);

// The failure text of a reply above the ceiling.
std::string TooLargeReplyText();

// CURLOPT_WRITEFUNCTION into a ReplySink's body; without one it returns 0,
// which fails the transfer. A body whose announced length passes the ceiling
// is refused at its first bytes.
size_t WriteBody(char* data, size_t size, size_t count, void* sink);

// CURLOPT_HEADERFUNCTION into a ReplySink's header lines: each line cut at
// its first CR LF.
size_t CollectHeader(char* data, size_t size, size_t count, void* sink);

// CURLOPT_XFERINFOFUNCTION with the zolk_request_t as its data: calls the
// request's progress callback; non-zero (ending the transfer) when the
// callback set its cancel flag.
int BridgeProgress(void* request, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                   curl_off_t uploaded);

// The value of an environment variable read as a decimal number is not 0;
// `exists` tells whether the variable is set at all.
bool EnvironmentFlag(const char* name, bool& exists);

// Switches libcurl's verbose output on or off. When on, the output goes to
// standard error through a callback that masks secrets (bearer and other
// credential headers, secret members of bodies), since the requests carry
// tokens, client secrets and passwords.
CURLcode SetMaskedVerbose(CURL* handle, bool on);

// Bounds the transfer (transfer_limits.h).
void ApplyTransferLimits(CURL* handle, const TransferLimits& limits);

}  // namespace ZirnelClient::Transfer
