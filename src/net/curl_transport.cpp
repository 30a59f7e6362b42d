/*
 * Sends HTTP requests with libcurl, one easy handle per request, while all requests of one
 * transport share cookies, DNS results, TLS sessions and connections through a curl share handle.
 * Each verb gives CommonRequest a small prepare function for its own options; CommonRequest adds
 * headers, body, URL, credentials and TLS settings, then blocks in curl_easy_perform. The libcurl
 * callbacks work on the request's RequestScope: they fill the result, feed the body, or note a
 * refusal or exception and stop the transfer. The outcome is returned or thrown, or goes to the
 * request's completion callback, in which case the caller gets a placeholder result.
 */
#include "net/curl_transport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include <openssl/crypto.h>

#include "foundation/error.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "foundation/text_case.h"
#include "logging/log.h"
#include "net/curl_ssl_options.h"
#include "net/http_error.h"
#include "net/http_secrets.h"
#include "body_room.h"

namespace Http::Curl {

namespace {

constexpr const char* kChannel = "curl";
constexpr size_t kErrorBufferSize = CURL_ERROR_SIZE;  // 256, libcurl's minimum
constexpr long kConnectTimeoutSeconds = 20;
// Covers the whole transfer, connecting and body included, so a large body that needs longer than
// two minutes ends in a timeout error.
constexpr long kTotalTimeoutSeconds = 120;
// A receive buffer above libcurl's 16 KiB default: fewer, larger deliveries
// to the write callback on big downloads (larger ones measured no faster).
constexpr long kReceiveBufferSize = 128 * 1024;
// A reply body is kept in memory: it grows as data arrives (MakeBodyRoom),
// never by what the server announces, and stops at kMaxResponseBodyBytes
// (downloads of packages go into files). The first room is the announced
// size up to kFirstRoom.
constexpr size_t kMaxBodyBytes = kMaxResponseBodyBytes;
constexpr size_t kFirstRoom = size_t{1} << 20;
// The pieces a body reader is asked for: libcurl's 64 KiB default makes a
// large upload four times as many reads, TLS records and sends.
constexpr long kSendBufferSize = 512 * 1024;

// One counter for all transports in the process. ScopedLog increments it before use, so the first
// request has number 1.
std::atomic<uint64_t> RequestCounter{0};

// 100-nanosecond units from a monotonic clock.
uint64_t Now100ns()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count() /
                                 100);
}

bool IsLineSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

using Common::LowerAscii;

// The scheme and host of a URL, with libcurl's own parser (a URL without a
// scheme gets libcurl's guess).
bool SplitUrl(const std::string& url, std::string& scheme, std::string& host)
{
    // The outputs count only when this returns true: a failure on the host leaves the scheme
    // already set. Both are lower-cased so that callers can compare them directly with texts such
    // as "https".
    CURLU* parsed = curl_url();
    if (parsed == nullptr)
        return false;
    // CURLU_NON_SUPPORT_SCHEME also accepts schemes libcurl cannot transfer, which leaves the
    // judgement on the scheme to the caller.
    bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) ==
              CURLUE_OK;
    char* part = nullptr;
    if (ok && curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
        scheme = LowerAscii(part);
        curl_free(part);
    } else {
        ok = false;
    }
    part = nullptr;
    if (ok && curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        host = LowerAscii(part);
        curl_free(part);
    } else {
        ok = false;
    }
    curl_url_cleanup(parsed);
    return ok;
}

// The scheme and host a Location value leads to, resolved against the URL
// that answered; empty when it cannot be parsed.
void ResolveRedirect(const char* currentUrl, const std::string& location, std::string& scheme, std::string& host)
{
    // Cleared first, so a target that cannot be parsed comes back empty. HeaderCallback then sees
    // neither "https" nor a loopback host, and both of its redirect checks refuse the empty
    // target.
    scheme.clear();
    host.clear();
    CURLU* parsed = curl_url();
    if (parsed == nullptr)
        return;
    if (curl_url_set(parsed, CURLUPART_URL, currentUrl, 0) == CURLUE_OK &&
        curl_url_set(parsed, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
            scheme = LowerAscii(part);
            curl_free(part);
        }
        part = nullptr;
        if (curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
            host = LowerAscii(part);
            curl_free(part);
        }
    }
    curl_url_cleanup(parsed);
}


}  // namespace

namespace CurlDetails {

// Owner of one libcurl header list.
class CurlHeaders {
public:
    CurlHeaders() = default;
    ~CurlHeaders() { curl_slist_free_all(list_); }
    // A copy would free the same list twice.
    CurlHeaders(const CurlHeaders&) = delete;
    CurlHeaders& operator=(const CurlHeaders&) = delete;

    // libcurl copies the line into the list but keeps only a pointer to the list itself, so this
    // object must outlive the transfer. An empty value gives "Name: ", which libcurl does not
    // send; it also drops its own header of that name.
    void Append(const std::string& name, const std::string& value)
    {
        const std::string line = name + ": " + value;
        curl_slist* appended = curl_slist_append(list_, line.c_str());
        if (appended == nullptr)
            throw std::bad_alloc();
        // Stored only after success: a failed append returns null but leaves the old list intact,
        // and the destructor must still be able to free that.
        list_ = appended;
    }
    curl_slist* Get() const { return list_; }
    bool Empty() const { return list_ == nullptr; }

private:
    curl_slist* list_ = nullptr;
};

// The state of one request, alive until the verb returns or throws.
struct RequestScope {
    ~RequestScope()
    {
        // The handle first: it still points into the buffers below.
        handle.reset();
        // Null for requests without a multipart form, which libcurl accepts.
        curl_mime_free(form);
        // OPENSSL_cleanse rather than memset, because a compiler may drop a plain overwrite of
        // memory that is about to be freed.
        if (!basicPassword.empty())
            OPENSSL_cleanse(basicPassword.data(), basicPassword.size());
    }

    Common::Error MakeError(CURLcode code) const;
    TransportTimings GetTimings() const;

    // Its deleter is curl_easy_cleanup, so the handle is released on every way out of the request,
    // exceptions included.
    std::shared_ptr<CURL> handle;
    // Backs CURLOPT_POSTFIELDS, which keeps a pointer and no copy; it must not change while the
    // handle may still send.
    std::vector<uint8_t> bodyBytes;
    std::string basicUser;
    std::string basicPassword;
    std::shared_ptr<CurlHeaders> headerList;
    // libcurl writes its error text here during the transfer. It must have been sized before
    // MakeError reads it.
    std::vector<char> errorBuffer;
    std::string url;
    int32_t port = 0;
    std::string host;
    const char* method = "";
    TransportResult result;
    CompletionCallback onComplete;
    bool collectTimings = false;
    ProgressCallback onProgress;
    BodyReader bodyReader;
    int64_t bodySize = -1;  // -1: not known ahead
    // Bytes the reader has delivered so far; ReadCallback keeps it from passing bodySize when that
    // is known.
    int64_t bodyRead = 0;

    curl_mime* form = nullptr;
    // Redirects are followed only with options; then each Location is checked.
    bool followsRedirects = false;
    // TLS checks are off, which is allowed for loopback hosts only.
    bool uncheckedTls = false;
    // Why the transfer was stopped by one of our callbacks, for the error text.
    std::string refusal;
    // Thrown by the caller's progress callback or body reader. CommonRequest rethrows it once
    // libcurl has returned.
    std::exception_ptr callbackException;
};

Common::Error RequestScope::MakeError(CURLcode code) const
{
    // A refusal wins over libcurl's own message, since a transfer stopped by a callback is
    // otherwise reported only as a generic write, read or abort failure.
    const char* message = refusal.empty() ? errorBuffer.data() : refusal.c_str();
    return MakeTransferError(COMMON_LOCATION, method, url, host, port, static_cast<int32_t>(code), message);
}

// Values are microseconds. Apart from the redirect time they count from the start of the transfer,
// not from the previous phase: a name lookup of 5000 and a connect of 20000 mean that connecting
// itself took 15000. A value libcurl cannot give becomes 0.
TransportTimings RequestScope::GetTimings() const
{
    const auto read = [this](CURLINFO info) {
        curl_off_t value = 0;
        return curl_easy_getinfo(handle.get(), info, &value) == CURLE_OK ? static_cast<int64_t>(value) : 0;
    };
    TransportTimings timings;
    timings.nameLookup = read(CURLINFO_NAMELOOKUP_TIME_T);
    timings.connect = read(CURLINFO_CONNECT_TIME_T);
    timings.appConnect = read(CURLINFO_APPCONNECT_TIME_T);
    timings.preTransfer = read(CURLINFO_PRETRANSFER_TIME_T);
    timings.startTransfer = read(CURLINFO_STARTTRANSFER_TIME_T);
    timings.redirect = read(CURLINFO_REDIRECT_TIME_T);
    return timings;
}

// The request's lines on the channel "curl": a start line, and an end line
// when a response arrived.
class ScopedLog {
public:
    // Keeps a reference to the scope, so it must be destroyed before it, and scope.url must be
    // final because the masked text is made once here and used for both lines.
    explicit ScopedLog(const RequestScope& scope)
        : scope_(scope), number_(++RequestCounter), start_(Now100ns()), maskedUrl_(MaskUrl(scope.url))
    {
        LOG_INFO(kChannel, "[%llu] +%s %s", static_cast<unsigned long long>(number_), scope_.method,
                 maskedUrl_.c_str());
    }
    // Covers the ways out that did not call End. After a failed transfer or a callback exception
    // the status is still 0, so no end line is written; ended_ prevents a second one.
    ~ScopedLog() { End(scope_.result.status); }
    ScopedLog(const ScopedLog&) = delete;
    ScopedLog& operator=(const ScopedLog&) = delete;

    // Only a transfer that got a response has an end line.
    void End(int32_t status)
    {
        if (ended_)
            return;
        ended_ = true;
        if (status == 0)
            return;
        // 10000 units of 100 ns make a millisecond: 2500000 units are logged as 250 ms.
        const uint64_t elapsed = (Now100ns() - start_) / 10000;
        LOG_INFO(kChannel, "[%llu] -%s %s, code: %ld, elapsed time %llums", static_cast<unsigned long long>(number_),
                 scope_.method, maskedUrl_.c_str(), static_cast<long>(status),
                 static_cast<unsigned long long>(elapsed));
    }

private:
    const RequestScope& scope_;
    uint64_t number_;
    uint64_t start_;
    std::string maskedUrl_;
    bool ended_ = false;
};

}  // namespace CurlDetails

using CurlDetails::RequestScope;

namespace {

// Installed by Handle only when the debug level is on. libcurl expects 0 from it in every case.
int DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    try {
        // Relies on the order of curl_infotype, where the two SSL data kinds come last before the
        // end marker. Unknown later kinds are ignored.
        if (type > CURLINFO_SSL_DATA_OUT)
            return 0;
        if (type == CURLINFO_SSL_DATA_IN) {
            LOG_DEBUG(kChannel, "<= Recv SSL data: %lu bytes", static_cast<unsigned long>(size));
            return 0;
        }
        if (type == CURLINFO_SSL_DATA_OUT) {
            LOG_DEBUG(kChannel, "=> Send SSL data: %lu bytes", static_cast<unsigned long>(size));
            return 0;
        }
        // libcurl's data has a length but no terminating null, so it must be copied before it can
        // be used as a C string.
        std::string text(data, size);
        bool onlySpace = true;
        bool hasColon = false;
        for (const char c : text) {
            if (c == ':')
                hasColon = true;
            else if (!IsLineSpace(c))
                onlySpace = false;
        }
        // Skips blank pieces such as the empty line that ends the headers. A colon does not count
        // as content but still gets the piece logged.
        if (onlySpace && !hasColon)
            return 0;
        if (!onlySpace) {
            size_t end = text.size();
            // Drops line ends and trailing colons: "Host: a\r\n" becomes "Host: a", and "X-Empty:
            // \r\n" becomes "X-Empty". The loop stops at the latest on the visible character found
            // above.
            while (end > 0 && (IsLineSpace(text[end - 1]) || text[end - 1] == ':'))
                --end;
            text.resize(end);
        }
        // Headers and bodies carry credentials, cookies and tokens: never in clear.
        switch (type) {
        case CURLINFO_TEXT:
            LOG_DEBUG(kChannel, "== Info: %s", MaskBodyText(text).c_str());
            break;
        case CURLINFO_HEADER_IN:
            LOG_DEBUG(kChannel, "<= Recv header: %s", MaskHeaderText(text).c_str());
            break;
        case CURLINFO_HEADER_OUT:
            LOG_DEBUG(kChannel, "=> Send header: %s", MaskHeaderText(text).c_str());
            break;
        case CURLINFO_DATA_IN:
            LOG_DEBUG(kChannel, "<= Recv data: %s", MaskHeaderText(text).c_str());
            break;
        case CURLINFO_DATA_OUT:
            LOG_DEBUG(kChannel, "=> Send data: %s", MaskHeaderText(text).c_str());
            break;
        default:
            break;
        }
    } catch (...) {
        // Tracing must never disturb the transfer.
    }
    return 0;
}

std::string TooLargeText()
{
    return "The response body is larger than " + std::to_string(kMaxBodyBytes >> 20) + " MiB";
}

// Appends one delivery to the result's body. Returning fewer bytes than delivered makes libcurl
// abort with a write error, and the refusal set beforehand becomes the text of that error.
size_t WriteCallback(char* data, size_t size, size_t count, void* user)
{
    auto* scope = static_cast<RequestScope*>(user);
    const size_t length = size * count;
    try {
        std::vector<uint8_t>& body = scope->result.body;
        // Written as a subtraction because body.size() + length could overflow. The body never
        // grows past the ceiling, so the difference cannot wrap.
        if (length > kMaxBodyBytes - body.size()) {
            scope->refusal = TooLargeText();
            return 0;
        }
        // True only before anything has been stored or reserved, so the announced size is looked
        // at once. libcurl reports -1 when the server gave none.
        if (body.empty() && body.capacity() == 0) {
            curl_off_t announced = -1;
            if (curl_easy_getinfo(scope->handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
                announced > 0) {
                // An announced body above the ceiling is refused before it is
                // received, instead of after the ceiling's worth of it.
                if (static_cast<uint64_t>(announced) > kMaxBodyBytes) {
                    scope->refusal = TooLargeText();
                    return 0;
                }
                // An announced 300000 bytes are reserved in full, an announced 50 MiB only up to 1
                // MiB. The smaller value is taken in curl_off_t first, so the cast to size_t
                // cannot cut it.
                body.reserve(std::min(static_cast<size_t>(std::min<curl_off_t>(announced, kFirstRoom)), kFirstRoom));
            }
        }
        // The check at the top guarantees that the requested size is within the ceiling passed
        // along with it.
        CurlDetails::MakeBodyRoom(body, body.size() + length, kMaxBodyBytes);
        body.insert(body.end(), reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + length);
    } catch (...) {
        scope->refusal = "Out of memory while receiving the response body";
        return 0;
    }
    return length;
}

// Called by libcurl for each header line of each response, redirect responses included. It stores
// the line and, when redirects are followed, checks where a Location leads before libcurl goes
// there.
size_t HeaderCallback(char* data, size_t size, size_t count, void* user)
{
    auto* scope = static_cast<RequestScope*>(user);
    const size_t length = size * count;
    try {
        AddHeaderLine(scope->result, data, length);
        // "location:" alone has nine characters, so a shorter line cannot be one and needs no
        // parsing.
        if (!scope->followsRedirects || length < 9)
            return length;
        const std::string line(data, length);
        const size_t colon = line.find(':');
        if (colon == std::string::npos || LowerAscii(line.substr(0, colon)) != "location")
            return length;
        long status = 0;
        curl_easy_getinfo(scope->handle.get(), CURLINFO_RESPONSE_CODE, &status);
        // A Location outside the 3xx range, as in a 201 reply, names a resource and causes no
        // redirect.
        if (status < 300 || status > 399)
            return length;
        char* current = nullptr;
        // The URL that answered, which in a chain of redirects is the latest one and not
        // scope->url. The text belongs to the handle and must not be freed.
        if (curl_easy_getinfo(scope->handle.get(), CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || current == nullptr)
            return length;
        std::string currentScheme;
        std::string currentHost;
        if (!SplitUrl(current, currentScheme, currentHost))
            return length;
        const std::string location = TrimHeaderValue(line.substr(colon + 1));
        std::string targetScheme;
        std::string targetHost;
        ResolveRedirect(current, location, targetScheme, targetHost);
        if (currentScheme == "https" && targetScheme != "https") {
            // Following would send the request, and possibly its body, unencrypted.
            scope->refusal = "Refused to follow a redirect from https to " + MaskUrl(location);
            return 0;
        }
        if (scope->uncheckedTls && !IsLoopbackHost(targetHost)) {
            // TLS checks were relaxed for this machine only.
            scope->refusal = "Refused to follow a redirect to another machine without TLS checks: " + MaskUrl(location);
            return 0;
        }
        return length;
    } catch (...) {
        scope->refusal = "Out of memory while receiving the response headers";
        return 0;
    }
}

// Set only when onProgress exists, so it is called without a test. A non-zero return aborts the
// transfer, so a cancel surfaces as an ordinary transfer error, whereas an exception is rethrown
// unchanged.
int ProgressCallback(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                     curl_off_t uploaded)
{
    auto* scope = static_cast<RequestScope*>(user);
    bool cancel = false;
    try {
        scope->onProgress(downloadTotal, downloaded, uploadTotal, uploaded, &cancel);
    } catch (...) {
        // An exception cannot cross libcurl: stop the transfer and rethrow after it.
        scope->callbackException = std::current_exception();
        return 1;
    }
    return cancel ? 1 : 0;
}

// Hands the next piece of the body to libcurl, which takes 0 as the end of the body and
// CURL_READFUNC_ABORT as a failure.
size_t ReadCallback(char* buffer, size_t size, size_t count, void* user)
{
    auto* scope = static_cast<RequestScope*>(user);
    size_t room = size * count;
    // Never more than announced: the server would read the rest as the next request.
    if (scope->bodySize >= 0)
        room = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room), scope->bodySize - scope->bodyRead));
    if (room == 0)
        return 0;
    try {
        const size_t written = scope->bodyReader(reinterpret_cast<uint8_t*>(buffer), room);
        if (written > room) {
            scope->refusal = "The body reader wrote past the room it was given";
            return CURL_READFUNC_ABORT;
        }
        // A body shorter than announced would leave the server waiting for
        // the rest, and the transfer with it, until the time limit.
        if (written == 0 && scope->bodySize >= 0) {
            scope->refusal = "The body ended after " + std::to_string(scope->bodyRead) + " of " +
                             std::to_string(scope->bodySize) + " bytes";
            return CURL_READFUNC_ABORT;
        }
        scope->bodyRead += static_cast<int64_t>(written);
        return written;
    } catch (...) {
        // An exception cannot cross libcurl: stop the transfer and rethrow after it.
        scope->callbackException = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

// Locks the mutex for one kind of shared data, so that work on DNS entries, say, does not wait for
// cookies. Shared access takes the same exclusive lock as single access.
void LockShareData(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    // Values 1 to 7 map to mutexes 0 to 6; anything else would index outside that range.
    if (data == CURL_LOCK_DATA_NONE || data >= CURL_LOCK_DATA_LAST || data > 7) {
        Common::AssertionFailed("data != CURL_LOCK_DATA_NONE && data < CURL_LOCK_DATA_LAST", __FILE__, __LINE__);
        return;
    }
    static_cast<std::mutex*>(user)[data - 1].lock();
}

void UnlockShareData(CURL*, curl_lock_data data, void* user)
{
    // The same range test as in LockShareData, so a lock that was refused there is not released
    // here.
    if (data == CURL_LOCK_DATA_NONE || data >= CURL_LOCK_DATA_LAST || data > 7) {
        Common::AssertionFailed("data != CURL_LOCK_DATA_NONE && data < CURL_LOCK_DATA_LAST", __FILE__, __LINE__);
        return;
    }
    static_cast<std::mutex*>(user)[data - 1].unlock();
}

// What the caller gets when the real outcome went to onComplete. Status 100 is an interim HTTP
// status, so it does not read as a final reply.
TransportResult PlaceholderResult()
{
    TransportResult result;
    result.status = 100;
    return result;
}

}  // namespace

// What a verb prepares before the common request.
struct TransportWithSharedCaches::Setup {
    CURL* handle = nullptr;     // owned by the request scope
    curl_mime* form = nullptr;  // handed to the request scope
};

}  // namespace Http::Curl

// Handle ---------------------------------------------------------------------

Http::Curl::Handle::Handle() : handle_(curl_easy_init())
{
    if (handle_ == nullptr)
        throw Common::Error(COMMON_LOCATION, kCurlInitErrorCode, "Failed to initialize curl handle");
    // Checked once per handle, so a change of the log level takes effect from the next request on.
    if (log_check_level(kChannel, Logging::LOG_LEVEL_DEBUG_TRACE)) {
        curl_easy_setopt(handle_, CURLOPT_DEBUGFUNCTION, &DebugCallback);
        curl_easy_setopt(handle_, CURLOPT_VERBOSE, 1L);
    }
}

Http::Curl::Handle::~Handle()
{
    // Null after Release, when the new owner does the cleanup.
    if (handle_ != nullptr)
        curl_easy_cleanup(handle_);
}

CURL* Http::Curl::Handle::Release()
{
    // Gives ownership to the caller and leaves null behind, so the destructor cannot free the
    // handle as well.
    return std::exchange(handle_, nullptr);
}

// Free helpers ---------------------------------------------------------------

std::string Http::Curl::Escape(CURL* handle, const std::string& text)
{
    // The explicit length keeps embedded null characters in the text. For an empty text libcurl
    // gets 0 and measures the string itself, which gives an empty result again.
    char* escaped = curl_easy_escape(handle, text.data(), static_cast<int>(text.size()));
    if (escaped == nullptr)
        throw Common::Error(COMMON_LOCATION, kEscapeErrorCode, "Failed to escape url string");
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

namespace {

// 127.0.0.0/8 as libcurl normalises an address: four decimal numbers up to
// 255 without leading zeros. Anything else ("127.0.0.", "127.0.0.300") is a
// name that a resolver may send elsewhere.
bool IsLoopbackIpv4(const std::string& host)
{
    if (host.compare(0, 4, "127.") != 0)
        return false;
    int parts = 0;
    for (size_t start = 0; start <= host.size(); ++parts) {
        size_t end = host.find('.', start);
        if (end == std::string::npos)
            end = host.size();
        const size_t length = end - start;
        // At most three digits also keeps value below 1000, so the sum below cannot overflow.
        if (length == 0 || length > 3 || (length > 1 && host[start] == '0'))
            return false;
        int value = 0;
        for (size_t i = start; i < end; ++i) {
            if (host[i] < '0' || host[i] > '9')
                return false;
            value = value * 10 + (host[i] - '0');
        }
        if (value > 255)
            return false;
        start = end + 1;
    }
    return parts == 4;
}

bool IsLoopbackName(const std::string& host) { return host == "localhost"; }

// libcurl's URL parser returns an IPv6 host with its brackets, hence the first form.
bool IsLoopbackIpv6(const std::string& host) { return host == "[::1]" || host == "::1"; }

// The forms of "this machine": the host texts each covers and how libcurl's
// no-proxy list names them. Both the TLS and credentials guard and the proxy
// bypass read this one table, so that nothing the guard trusts as this
// machine is sent to a proxy (which would reach its own machine instead).
struct LoopbackForm {
    bool (*covers)(const std::string& host);
    const char* noProxy;
};

constexpr LoopbackForm kLoopbackForms[] = {
    {IsLoopbackName, "localhost"},
    {IsLoopbackIpv4, "127.0.0.0/8"},
    {IsLoopbackIpv6, "::1"},
};

}  // namespace

// Expects a bare host in lower case, without port, as SplitUrl and ResolveRedirect deliver it:
// "LOCALHOST" would not match. An empty host is not loopback.
bool Http::Curl::IsLoopbackHost(const std::string& host)
{
    for (const LoopbackForm& form : kLoopbackForms) {
        if (form.covers(host))
            return true;
    }
    return false;
}

std::string Http::Curl::LoopbackNoProxyList()
{
    std::string list;
    for (const LoopbackForm& form : kLoopbackForms)
        list += (list.empty() ? "" : ",") + std::string(form.noProxy);
    return list;
}

// Puts exactly one slash at the seam: "h/" and "/a", "h" and "a", and "h/" and "a" all give "h/a".
// If either side is empty the other is returned as it is, with no slash added.
std::string Http::Curl::JoinUrlPath(const std::string& host, const std::string& path)
{
    if (host.empty() || path.empty())
        return host + path;
    const bool hostSlash = host.back() == '/';
    const bool pathSlash = path.front() == '/';
    if (hostSlash && pathSlash)
        return host + path.substr(1);
    if (!hostSlash && !pathSlash)
        return host + "/" + path;
    return host + path;
}

// Name and value are escaped apart, so a "&" or "=" inside them stays data: "a b" and "1&2" give
// "a%20b=1%262".
std::string Http::Curl::EscapeQueryPair(CURL* handle, const std::string& name, const std::string& value)
{
    return Escape(handle, name) + "=" + Escape(handle, value);
}

std::string Http::Curl::BuildUrl(CURL* handle, const std::string& host, const Http::Request& request)
{
    std::string url = JoinUrlPath(host, request.path);
    bool first = true;
    for (const auto& [name, value] : request.query) {
        url += first ? "?" : "&";
        url += EscapeQueryPair(handle, name, value);
        first = false;
    }
    return url;
}

// Strips spaces in front, and spaces, tabs and the line end at the back: " abc \r\n" gives "abc".
// A value of nothing but such characters gives an empty string.
std::string Http::Curl::TrimHeaderValue(const std::string& text)
{
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n");
    if (last == std::string::npos || last < start)
        return std::string();
    return text.substr(start, last - start + 1);
}

void Http::Curl::AddHeaderLine(TransportResult& result, const char* data, size_t length)
{
    const std::string line(data, length);
    const size_t colon = line.find(':');
    // The status line and the blank line after the headers usually have no colon and are not
    // stored. Splitting at the first colon keeps later ones, as in a URL, within the value.
    if (colon == std::string::npos)
        return;
    const std::string name = line.substr(0, colon);
    const std::string value = TrimHeaderValue(line.substr(colon + 1));
    // A reply may set several cookies, one per line. They are collected in one entry, each closed
    // by a semicolon: "a=1" and "b=2" give "a=1;b=2;".
    if (name == "Set-Cookie") {
        std::string& cookies = result.headers["Set-Cookie"];
        cookies += value;
        cookies += ";";
    } else {
        result.headers[name] += value;
    }
}

// Counts the requests that reached the transfer. One that fails during preparation never creates a
// ScopedLog and is not counted.
uint64_t Http::Curl::GetRequestCount()
{
    return RequestCounter.load();
}

// Factory --------------------------------------------------------------------

Http::Curl::TransportFactory::TransportFactory(std::shared_ptr<GlobalOptions> options) : options_(std::move(options)) {}

Http::Curl::TransportFactory::~TransportFactory() = default;

// Each transport gets its own share handle and so its own cookies and connections, while the
// options object is common to all transports of this factory.
std::unique_ptr<Http::Transport> Http::Curl::TransportFactory::CreateTransport(const Endpoint& endpoint,
                                                                               const AuthorizationValue& authorization)
{
    return std::make_unique<TransportWithSharedCaches>(options_, endpoint, authorization);
}

std::unique_ptr<Http::Transport> Http::Curl::TransportFactory::CreateTransport(const Endpoint& endpoint,
                                                                               const BasicCredentials& credentials)
{
    return std::make_unique<TransportWithSharedCaches>(options_, endpoint, credentials);
}

// Transport ------------------------------------------------------------------

Http::Curl::TransportWithSharedCaches::TransportWithSharedCaches(std::shared_ptr<GlobalOptions> options,
                                                                 const Endpoint& endpoint,
                                                                 const AuthorizationValue& authorization)
    : options_(std::move(options)),
      host_(endpoint.host),
      port_(endpoint.port),
      authScheme_(authorization.scheme),
      authCredentials_(authorization.credentials)
{
    // If this throws, the destructor does not run; share_ is still null then, so no share handle
    // is lost.
    InitShare();
}

Http::Curl::TransportWithSharedCaches::TransportWithSharedCaches(std::shared_ptr<GlobalOptions> options,
                                                                 const Endpoint& endpoint,
                                                                 const BasicCredentials& credentials)
    : options_(std::move(options)),
      host_(endpoint.host),
      port_(endpoint.port),
      basicUser_(credentials.user),
      basicPassword_(credentials.password)
{
    InitShare();
}

Http::Curl::TransportWithSharedCaches::~TransportWithSharedCaches()
{
    // libcurl refuses to free a share that a handle still uses, so no request of this transport
    // may be running any more. A destructor should not throw, hence only a log line.
    const CURLSHcode code = curl_share_cleanup(share_);
    if (code != CURLSHE_OK)
        LOG_ERROR(nullptr, "Failed to release curl cache, error %d", static_cast<int>(code));
}

// Without the share each request would start cold, since its easy handle, and with it the handle's
// own caches, ends with the request.
void Http::Curl::TransportWithSharedCaches::InitShare()
{
    share_ = curl_share_init();
    if (share_ == nullptr)
        throw Common::Error(COMMON_LOCATION, kCurlInitErrorCode, "Failed to initialize curl share");
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &LockShareData);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &UnlockShareData);
    // Passed as the user pointer to both lock functions, which index it by the kind of data.
    curl_share_setopt(share_, CURLSHOPT_USERDATA, static_cast<void*>(shareLocks_));
}

Http::TransportResult Http::Curl::TransportWithSharedCaches::Head(const Http::Request& request)
{
    // CURLOPT_NOBODY also tells libcurl not to wait for a body, although a HEAD reply may announce
    // the length of one.
    const auto prepare = [](Setup& setup) { curl_easy_setopt(setup.handle, CURLOPT_NOBODY, 1L); };
    return CommonRequest("HEAD", prepare, request, false);
}

Http::TransportResult Http::Curl::TransportWithSharedCaches::Get(const Http::Request& request)
{
    const auto prepare = [](Setup& setup) { curl_easy_setopt(setup.handle, CURLOPT_HTTPGET, 1L); };
    // The false means that a body in the request is ignored.
    return CommonRequest("GET", prepare, request, false);
}

Http::TransportResult Http::Curl::TransportWithSharedCaches::Post(const Http::Request& request)
{
    const auto prepare = [](Setup& setup) {
        curl_easy_setopt(setup.handle, CURLOPT_POST, 1L);
        // Keeps the method and body over 301, 302 and 303 redirects, where libcurl would otherwise
        // go on with a GET.
        curl_easy_setopt(setup.handle, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    };
    return CommonRequest("POST", prepare, request, true);
}

Http::TransportResult Http::Curl::TransportWithSharedCaches::PostMultipart(const Http::Request& request,
                                                                           const MultipartPart& part)
{
    const auto prepare = [&part](Setup& setup) {
        // Stored in the setup at once, so that CommonRequest can free the form if the next step
        // throws.
        setup.form = curl_mime_init(setup.handle);
        curl_mimepart* field = setup.form != nullptr ? curl_mime_addpart(setup.form) : nullptr;
        if (field == nullptr)
            throw std::bad_alloc();
        // The part's bytes are copied into the form.
        curl_mime_name(field, part.name.empty() ? "filepart" : part.name.c_str());
        // Null leaves the choice of the content type to libcurl.
        curl_mime_type(field, part.contentType.empty() ? nullptr : part.contentType.c_str());
        curl_mime_filename(field, part.fileName.c_str());
        curl_mime_data(field, reinterpret_cast<const char*>(part.data.data()), part.data.size());
        curl_easy_setopt(setup.handle, CURLOPT_MIMEPOST, setup.form);
        curl_easy_setopt(setup.handle, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    };
    // False because the form is the body. Setting CURLOPT_POSTFIELDS as well would replace it, so
    // request.body and request.bodyReader are not used here.
    return CommonRequest("POST", prepare, request, false);
}

namespace {

// The verbs with a custom method text.
void PrepareCustom(CURL* handle, const char* method)
{
    // Changes only the method text on the request line. How a body is sent is decided by the POST
    // options that CommonRequest sets, so the text and those options work together.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(handle, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
}

}  // namespace

Http::TransportResult Http::Curl::TransportWithSharedCaches::Put(const Http::Request& request)
{
    return CommonRequest("PUT", [](Setup& setup) { PrepareCustom(setup.handle, "PUT"); }, request, true);
}

Http::TransportResult Http::Curl::TransportWithSharedCaches::Delete(const Http::Request& request)
{
    // Sends a body only if the request has one. Put, Patch and Post pass true without a test, so
    // for them an empty body goes out as a body of length 0.
    return CommonRequest("DELETE", [](Setup& setup) { PrepareCustom(setup.handle, "DELETE"); }, request,
                         !request.body.empty() || request.bodyReader != nullptr);
}

Http::TransportResult Http::Curl::TransportWithSharedCaches::Patch(const Http::Request& request)
{
    return CommonRequest("PATCH", [](Setup& setup) { PrepareCustom(setup.handle, "PATCH"); }, request, true);
}

// Runs in two phases. The first sets up the scope; a Common::Error there goes to onComplete if
// there is one and is thrown otherwise. The second performs the transfer on the calling thread and
// delivers its outcome the same way. Other exceptions, such as std::bad_alloc or those from the
// caller's reader or progress callback, always reach the caller directly.
Http::TransportResult Http::Curl::TransportWithSharedCaches::CommonRequest(const char* method,
                                                                           const std::function<void(Setup&)>& prepare,
                                                                           const Http::Request& request, bool sendBody)
{
    auto scope = std::make_shared<RequestScope>();
    scope->method = method;
    try {
        Handle handle;
        Setup setup;
        setup.handle = handle.Get();
        // The scope takes over the handle before anything else can throw. setup.handle stays
        // usable as a plain pointer.
        scope->handle = std::shared_ptr<CURL>(handle.Release(), curl_easy_cleanup);
        try {
            prepare(setup);
        } catch (...) {
            // The scope does not own the form yet, so it would leak here.
            curl_mime_free(setup.form);
            throw;
        }
        scope->form = setup.form;
        CURL* easy = scope->handle.get();
        curl_easy_setopt(easy, CURLOPT_SHARE, share_);

        scope->headerList = std::make_shared<CurlDetails::CurlHeaders>();
        if (!authCredentials_.empty())
            scope->headerList->Append(AuthorizationHeaderName, authScheme_ + " " + authCredentials_);
        for (const auto& [name, value] : request.headers)
            scope->headerList->Append(name, value);
        if (!scope->headerList->Empty())
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, scope->headerList->Get());

        if (sendBody && request.bodyReader) {
            // Read as it goes out: the body is never whole in memory.
            scope->bodyReader = request.bodyReader;
            scope->bodySize = request.bodySize < 0 ? -1 : request.bodySize;
            // CURLOPT_POST without CURLOPT_POSTFIELDS makes libcurl fetch the body from the read
            // callback. A custom method such as PUT still goes out under its own name.
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodySize));
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ReadCallback);
            curl_easy_setopt(easy, CURLOPT_READDATA, scope.get());
            curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kSendBufferSize);
        } else if (sendBody) {
            scope->bodyBytes = request.body;
            // Never a null pointer: libcurl would then read the body from its read callback.
            static const char kEmpty[] = "";
            // With this option libcurl announces a form content type by itself unless the
            // request's headers name another.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                             scope->bodyBytes.empty() ? kEmpty : reinterpret_cast<const char*>(scope->bodyBytes.data()));
            // Given explicitly because the body may contain zero bytes, at which libcurl would
            // otherwise stop counting.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(scope->bodyBytes.size()));
        }

        // A transport with authorization credentials sends those in a header and never uses basic
        // authentication.
        const bool basicAuth = authCredentials_.empty() && !basicUser_.empty();
        if (basicAuth) {
            Common::WideToUtf8(scope->basicUser, basicUser_.c_str(), static_cast<std::ptrdiff_t>(basicUser_.size()));
            Common::WideToUtf8(scope->basicPassword, basicPassword_.c_str(),
                               static_cast<std::ptrdiff_t>(basicPassword_.size()));
            curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(easy, CURLOPT_USERNAME, scope->basicUser.c_str());
            curl_easy_setopt(easy, CURLOPT_PASSWORD, scope->basicPassword.c_str());
        }

        scope->result.host = host_;
        scope->result.port = port_;
        scope->url = BuildUrl(easy, host_, request);
        scope->port = port_;
        scope->host = host_;
        scope->collectTimings = request.collectTimings;
        scope->onProgress = request.onProgress;

        if (basicAuth) {
            // Basic credentials are plain text: only TLS or this machine may see them.
            std::string scheme;
            std::string host;
            if (!SplitUrl(scope->url, scheme, host) || (scheme != "https" && !IsLoopbackHost(host))) {
                throw Common::Error(COMMON_LOCATION, kInsecureCredentialsErrorCode,
                                    "Basic authentication is refused on an unencrypted connection to another machine");
            }
        }

        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
        curl_easy_setopt(easy, CURLOPT_URL, scope->url.c_str());
        // A port other than 0 replaces the one in the URL; with 0 libcurl uses the URL's own or
        // the scheme's default.
        curl_easy_setopt(easy, CURLOPT_PORT, static_cast<long>(port_));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteCallback);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, scope.get());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HeaderCallback);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, scope.get());
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);

        if (options_) {
            // Must come before the check below, so that verification switched back on there has
            // the last word.
            options_->ApplyTlsOptions(easy);
            options_->ApplyConnectionOptions(easy);
            scope->followsRedirects = true;
            // Unchecked TLS is acceptable only towards this machine; a pinned key
            // authenticates the server by itself.
            if (options_->GetPinnedPublicKey().empty() &&
                (options_->GetVerifyPeer() == 0 || options_->GetVerifyHost() == 0)) {
                std::string scheme;
                std::string host;
                if (!SplitUrl(scope->url, scheme, host) || !IsLoopbackHost(host)) {
                    // For another machine the relaxed options are overruled: the certificate chain
                    // is checked, and 2 demands that the certificate matches the host name.
                    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
                    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
                } else {
                    // Lets HeaderCallback refuse redirects that leave this machine.
                    scope->uncheckedTls = true;
                }
            }
        }

        scope->onComplete = request.onComplete;
    } catch (const Common::Error& error) {
        // Uses the request's callback and not the scope's, which is assigned only as the last step
        // of the preparation.
        if (!request.onComplete)
            throw;
        request.onComplete(error, TransportResult());
        return PlaceholderResult();
    }

    // Perform.
    CURL* easy = scope->handle.get();
    // Stays 0 unless the transfer succeeds, and ScopedLog takes 0 as no response.
    scope->result.status = 0;
    // Zero-filled, so MakeError finds an empty text if libcurl writes no message.
    scope->errorBuffer.assign(kErrorBufferSize, '\0');
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, scope->errorBuffer.data());
    if (scope->onProgress) {
        // libcurl's progress calls are off by default and must be switched on for the callback to
        // run.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, scope.get());
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
    }

    // Declared after the scope, so it is destroyed first while its reference is still valid.
    CurlDetails::ScopedLog log(*scope);
    // Blocks until the transfer ends; the callbacks above run inside this call. Unless an option
    // says otherwise, a status such as 404 still counts as a successful transfer, so callers must
    // look at the status.
    const CURLcode code = curl_easy_perform(easy);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    // Comes before the error handling, so the caller sees its own exception instead of the
    // transfer error that stopping caused, and onComplete is not called.
    if (scope->callbackException)
        std::rethrow_exception(scope->callbackException);

    Common::Error error = scope->MakeError(code);
    if (!error) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        scope->result.status = static_cast<int32_t>(status);
        double total = 0;
        if (curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME, &total) != CURLE_OK)
            total = 0;
        scope->result.totalTime = total;
        if (scope->collectTimings)
            scope->result.timings = scope->GetTimings();
    }

    if (scope->onComplete) {
        // The scope ends with this call: its result can be handed over rather than copied.
        const int32_t status = scope->result.status;
        scope->onComplete(error, std::move(scope->result));
        log.End(status);
        return PlaceholderResult();
    }
    if (error) {
        // Only an error that is thrown is logged here; one given to onComplete is left to its
        // receiver.
        log_get_error_logger()->TraceError(log_get_error_logger(), kChannel, Logging::LOG_LEVEL_ERROR_TRACE, &error);
        throw error;
    }
    log.End(scope->result.status);
    // The result is a member of the scope and not a local variable, so without std::move the whole
    // body would be copied.
    return std::move(scope->result);
}
