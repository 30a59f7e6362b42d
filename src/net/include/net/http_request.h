// HTTP(S) requests and results, and the abstract channel that performs them.
//
// A request is a plain value built by the caller and only read by the
// transport; a result is a plain value the transport fills. A transport
// talks to one endpoint, performs one request at a time, synchronously, on
// the calling thread (callbacks run on that thread too), and keeps nothing
// between requests apart from its connection, DNS, TLS-session and cookie
// caches.
//
// Outcome of every operation: any HTTP status (4xx and 5xx included) is a
// result, not an error. A transfer failure (no connection, TLS failure,
// time-out, abort from onProgress, failed set-up) is a Common::Error: thrown
// when the request has no onComplete; otherwise onComplete is called once,
// before the operation returns, with the error (empty on success) and the
// full result (a new result when set-up failed), and the operation returns
// the placeholder result whose status is 100.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/non_copyable.h"

namespace Http {

// Header names and values callers put into Request::headers and
// AuthorizationValue::scheme.
extern const std::string AuthorizationHeaderName;    // "Authorization"
extern const std::string BasicAuthScheme;            // "Basic " (with the blank)
extern const std::string ContentTypeHeaderName;      // "Content-Type"
extern const std::string FormUrlEncodedContentType;  // "application/x-www-form-urlencoded"
extern const std::string JsonContentType;            // "application/json"

// Microseconds from the start of the transfer; 0 when libcurl cannot tell.
struct TransportTimings {
    int64_t nameLookup = 0;
    int64_t connect = 0;
    int64_t appConnect = 0;     // TLS handshake done
    int64_t preTransfer = 0;
    int64_t startTransfer = 0;  // first response byte
    int64_t redirect = 0;       // all redirect steps together
};

struct TransportResult {
    std::map<std::string, std::string> headers;
    std::vector<uint8_t> body;
    int32_t status = 0;      // 0: no response; 100: the placeholder when onComplete got the real result
    double totalTime = 0;    // seconds
    std::optional<TransportTimings> timings;  // only when the request asked for them
    std::string host;        // the endpoint of the transport that made the request
    int32_t port = 80;
};

using CompletionCallback = std::function<void(Common::Error, TransportResult)>;
// Byte counts: download total, downloaded, upload total, uploaded. Setting
// *cancel to true aborts the transfer (a transfer error).
using ProgressCallback = std::function<void(int64_t, int64_t, int64_t, int64_t, bool* cancel)>;
// Reads the next part of a body that is not held in memory (a large file):
// writes up to `room` bytes at `buffer` and answers how many it wrote, 0
// only at the end. It runs on the transfer's thread while the body is sent;
// a throw stops the transfer and leaves the verb.
using BodyReader = std::function<size_t(uint8_t* buffer, size_t room)>;

struct Request {
    std::string path;                            // appended to the endpoint's host text
    std::map<std::string, std::string> headers;  // sent as "name: value", in key order
    std::vector<uint8_t> body;                   // only the verbs that send a body send it
    std::map<std::string, std::string> query;    // "?name=value&...", in key order, escaped
    CompletionCallback onComplete;
    bool collectTimings = false;
    ProgressCallback onProgress;
    // With a reader, the verbs that send a body send `bodySize` bytes read
    // from it as they go out (-1: a size not known ahead, sent in chunks),
    // and `body` is not sent. A reader that ends before `bodySize` bytes
    // fails the transfer.
    BodyReader bodyReader;
    int64_t bodySize = -1;
};

struct Endpoint {
    std::string host;  // the base of every URL: scheme, host name, optional path prefix
    int32_t port = 0;  // overrides any port in the host text
};

// An empty user means no authentication.
struct BasicCredentials {
    std::wstring user;
    std::wstring password;
};

// Non-empty credentials send "Authorization: <scheme> <credentials>" on every request.
struct AuthorizationValue {
    std::string scheme;
    std::string credentials;
};

// The single part of a multipart form.
struct MultipartPart {
    std::string name;  // form field name; "filepart" when empty
    std::string description;  // not sent
    std::string fileName;
    std::string contentType;
    std::vector<uint8_t> data;
};

class Transport : public Common::NonCopyable {
public:
    virtual TransportResult Head(const Request& request) = 0;
    virtual TransportResult Get(const Request& request) = 0;
    virtual TransportResult Post(const Request& request) = 0;
    // The form replaces the request body, which is not sent.
    virtual TransportResult PostMultipart(const Request& request, const MultipartPart& part) = 0;
    virtual TransportResult Put(const Request& request) = 0;
    // Sends the body only when it is not empty (or read from a reader).
    virtual TransportResult Delete(const Request& request) = 0;
    virtual TransportResult Patch(const Request& request) = 0;
};

class TransportFactory : public Common::NonCopyable {
public:
    // The caller owns the transport. Each transport has its own caches.
    virtual std::unique_ptr<Transport> CreateTransport(const Endpoint& endpoint,
                                                       const AuthorizationValue& authorization) = 0;
    virtual std::unique_ptr<Transport> CreateTransport(const Endpoint& endpoint,
                                                       const BasicCredentials& credentials) = 0;
};

}  // namespace Http
