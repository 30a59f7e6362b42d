// The direct-request wrapper: one libcurl easy handle that the direct cloud
// client owns for its whole life, one request at a time.
//
// The TLS switches, the CA file and the proxy are kept by the object and
// stay in force for every request. Every other option belongs to one call:
// each Perform starts from a handle reset to libcurl's defaults (its open
// connections and TLS sessions kept), so that no call sends an earlier
// call's header list or body, inherits a HEAD's no-body switch or time-out,
// or writes reply data into an earlier call's buffers.
//
// Every transfer is bounded (transfer_limits.h); a HEAD request moreover ends
// after 5 seconds in all.
//
// One thread at a time. Failures throw Curl::Exception, whose text is the
// step's name + ": " + libcurl's text for the result; a failed transfer's
// text names the request too, without its query: "Perform::perform: GET
// /idp/token: Couldn't connect to server". An HTTP error status is not a
// failure, it comes back in the response. A reply body or header block above
// 256 MiB (the HTTP layer's ceiling) fails as "Perform::perform: <method>
// <path>: the reply is larger than 256 MiB". A header line that holds CR or LF
// fails before anything is sent, naming the header but not its value:
// "Perform::perform: <method> <path>: request header '<name>' holds a line
// break".
#pragma once

#include <curl/curl.h>

#include <exception>
#include <string>
#include <vector>

#include "agentcore/transfer_limits.h"
#include "agentcore/zolk_records.h"

namespace ZirnelClient {

class Curl {
public:
    class Exception : public std::exception {
    public:
        explicit Exception(std::string message) : message_(std::move(message)) {}
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    // Host checking (libcurl level 2) and peer checking as given.
    // Throws Exception when the handle cannot be made or set up.
    Curl(bool verifyHost, bool verifyPeer, TransferLimits limits = {});
    virtual ~Curl();
    Curl(const Curl&) = delete;
    Curl& operator=(const Curl&) = delete;

    // The proxy for every later request; empty means no proxy at all (proxy
    // variables of the environment included).
    void SetProxy(const std::string& proxy);

    // The trust anchors for every later request, a PEM file; without one
    // libcurl's own default store applies.
    void SetCaFile(const std::string& path);

    // One request with an arbitrary method. "HEAD" (exact) asks for no body,
    // sends no header lines and collects none.
    zolk_response_t Perform(const std::string& method, const std::string& url,
                            const std::vector<std::string>& headerLines, const std::string& body);

private:
    // Sets the options that the object keeps for all its requests.
    void ApplyLastingOptions();

    CURL* handle_ = nullptr;
    bool verifyHost_;
    bool verifyPeer_;
    TransferLimits limits_;
    bool verboseSet_ = false;  // ZIRNEL_CONNECT_VERBOSE exists
    bool verbose_ = false;
    bool proxySet_ = false;
    std::string proxy_;
    std::string caFile_;
};

// Nothing for CURLE_OK; otherwise throws Curl::Exception(step + ": " + text).
void CheckCurlResult(CURLcode code, const char* step);

}  // namespace ZirnelClient
