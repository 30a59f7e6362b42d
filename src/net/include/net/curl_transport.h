// The libcurl implementation of the HTTP transport.
//
// A factory makes transports bound to one endpoint and one way of
// authenticating; every transport keeps a libcurl share so that the cookies,
// DNS results, TLS sessions and connections of one transport serve all its
// requests. Each request runs on a fresh easy handle and is performed
// synchronously. TLS, time-out and proxy settings come from the factory's
// GlobalOptions (none at all when it has none). Every request is traced on
// the log channel "curl" (request lines at INFORMATION, libcurl's own output
// at DEBUG_TRACE, transfer errors at ERROR_TRACE), with secrets masked.
//
// Safety rules beyond plain libcurl behaviour:
// - a redirect from https to anything but https is refused (the transfer
//   fails with a transfer error) instead of being followed;
// - credentials and the Cookie header are never sent to another host or
//   port after a redirect;
// - basic credentials are sent over plain http only to a loopback host;
//   otherwise the request fails before anything is sent (0x2470009).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "foundation/reply_limits.h"
#include "net/http_request.h"

namespace Http::Curl {

class GlobalOptions;

// The largest reply body a transport keeps in memory: a longer one fails
// the request.
constexpr size_t kMaxResponseBodyBytes = Common::kMaxReplyBodyBytes;

// Owns an easy handle until a verb hands it to the request. Throws
// Common::Error 0x2470007 "Failed to initialize curl handle" when none can
// be made. Installs libcurl's debug output when the channel "curl" takes
// DEBUG_TRACE records.
class Handle {
public:
    Handle();
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    CURL* Get() const { return handle_; }
    [[nodiscard]] CURL* Release();

private:
    CURL* handle_ = nullptr;
};

class TransportFactory : public Http::TransportFactory {
public:
    // `options` may be null: then no options are applied to requests.
    explicit TransportFactory(std::shared_ptr<GlobalOptions> options);
    ~TransportFactory() override;

    std::unique_ptr<Http::Transport> CreateTransport(const Endpoint& endpoint,
                                                     const AuthorizationValue& authorization) override;
    std::unique_ptr<Http::Transport> CreateTransport(const Endpoint& endpoint,
                                                     const BasicCredentials& credentials) override;

private:
    std::shared_ptr<GlobalOptions> options_;
};

class TransportWithSharedCaches : public Http::Transport {
public:
    // Both throw Common::Error 0x2470007 "Failed to initialize curl share".
    TransportWithSharedCaches(std::shared_ptr<GlobalOptions> options, const Endpoint& endpoint,
                              const AuthorizationValue& authorization);
    TransportWithSharedCaches(std::shared_ptr<GlobalOptions> options, const Endpoint& endpoint,
                              const BasicCredentials& credentials);
    ~TransportWithSharedCaches() override;

    TransportResult Head(const Request& request) override;
    TransportResult Get(const Request& request) override;
    TransportResult Post(const Request& request) override;
    TransportResult PostMultipart(const Request& request, const MultipartPart& part) override;
    TransportResult Put(const Request& request) override;
    TransportResult Delete(const Request& request) override;
    TransportResult Patch(const Request& request) override;

private:
    struct Setup;
    void InitShare();
    // Makes the easy handle, lets `prepare` set the verb's options, then
    // performs the request.
    TransportResult CommonRequest(const char* method, const std::function<void(Setup&)>& prepare,
                                  const Http::Request& request, bool sendBody);

    std::shared_ptr<GlobalOptions> options_;
    std::string host_;
    int32_t port_ = 0;
    std::wstring basicUser_;
    std::wstring basicPassword_;
    std::string authScheme_;
    std::string authCredentials_;
    CURLSH* share_ = nullptr;
    std::mutex shareLocks_[7];  // one per libcurl lock-data kind 1 to 7
};

// curl_easy_escape of the whole text (unreserved characters kept, every
// other byte as %XX). Throws Common::Error 0x2470008 "Failed to escape url
// string" when libcurl answers null.
std::string Escape(CURL* handle, const std::string& text);
// Whether a host as libcurl's URL parser gives it (lower case) names this
// machine: "localhost", the IPv6 loopback or a 127.0.0.0/8 address in its
// normal dotted form (four decimal numbers up to 255, no leading zeros).
// Nothing else counts, an IPv4-mapped loopback address included, so that
// relaxed TLS checks and plain-text credentials never reach a name that is
// resolved elsewhere.
bool IsLoopbackHost(const std::string& host);
// The same addresses as libcurl's no-proxy list ("localhost,127.0.0.0/8,::1"):
// every host IsLoopbackHost accepts bypasses a proxy.
std::string LoopbackNoProxyList();
// Joins the endpoint's host text and a path with exactly one "/" at the
// seam when both are non-empty; otherwise concatenates them.
std::string JoinUrlPath(const std::string& host, const std::string& path);
// The escaped name, "=" and the escaped value.
std::string EscapeQueryPair(CURL* handle, const std::string& name, const std::string& value);
// JoinUrlPath of host and path, then "?" and the escaped query pairs joined
// by "&" in key order (nothing for an empty query).
std::string BuildUrl(CURL* handle, const std::string& host, const Http::Request& request);
// A header value without its leading blanks and without the trailing
// blanks, tabs, CR and LF.
std::string TrimHeaderValue(const std::string& text);
// Files one received header line into the result: lines without ":" are
// ignored; repeated headers are concatenated; each "Set-Cookie" value is
// followed by ";".
void AddHeaderLine(TransportResult& result, const char* data, size_t length);

// The number of requests performed by this process so far.
uint64_t GetRequestCount();

}  // namespace Http::Curl
