/*
 * Carries out one request record on a handle lent by the pool and turns the outcome into a
 * response or a ZolkErrorException. ExecuteCurlRequest clears the handle, sets method, body,
 * credentials, headers and reply callbacks, runs the transfer and then detaches its local buffers.
 * It does not give the handle back; only when a reset has forgotten the handle and the transfer
 * fails does it settle that with the pool. The unit name sent along is shared by the whole process
 * and kept under a mutex, while environment variables are read anew for each request.
 */
#include "curl_request_executor.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "agentcore/zolk_connection.h"
#include "agentcore/zolk_error.h"
#include "agentcore/zolk_log.h"
#include "curl_transfer.h"
#include "single_sign_on.h"
#include "foundation/secret_masking.h"

namespace {

constexpr const char* kUserAgentLine = "User-Agent: zolk-c/1.0";
// Hosts reached directly even when a proxy is configured; setting this takes the place of the
// environment's no_proxy list.
constexpr const char* kNoProxy = "localhost,::1,127.0.0.1";

// Guards the name below, which one thread may set while others build their headers; readers take a
// copy under the lock.
std::mutex g_unitNameMutex;
std::string g_unitName;

struct ExecutorSlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using ExecutorHeaderList = std::unique_ptr<curl_slist, ExecutorSlistFree>;

// libcurl copies the line, so a temporary will do. If the append fails, `list` still owns the old
// chain and frees it as the exception passes.
void Append(ExecutorHeaderList& list, const std::string& line)
{
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr)
        throw std::bad_alloc();
    (void)list.release();
    // The head is mostly unchanged, so resetting without the release above would free the list
    // just extended.
    list.reset(grown);
}

std::string UnitNameForRequests()
{
    // Set even to an empty value, the variable wins over the library's name.
    if (const char* fromEnvironment = std::getenv("ZIRNEL_CONNECT_UNIT_NAME"))
        return fromEnvironment;
    return ZirnelClient::GetUnitName();
}

// The error names the header only, as its value may be a token.
void CheckOneLine(const std::string& line)
{
    // An empty text means that the line is fit to send.
    const std::string text = ZirnelClient::Transfer::BrokenHeaderText(line);
    if (text.empty())
        return;
    ZirnelClient::ZolkLog(ZirnelClient::kZolkLogError, text);
    throw ZirnelClient::ZolkErrorException(ZirnelClient::kZolkInvalidArgument, text, "", "", 0, "");
}

// Puts the request's own lines first, then the user agent and, unless it is empty, the unit name.
// An environment variable set to nothing therefore leaves the X-Unit-Name header out.
ExecutorHeaderList BuildHeaderList(const zolk_request_t& request)
{
    ExecutorHeaderList list;
    for (const std::string& line : request.headerLines) {
        CheckOneLine(line);
        Append(list, line);
    }
    Append(list, kUserAgentLine);
    // Read once, so that the name checked is also the name sent, even if another thread sets a new
    // one in between.
    const std::string unit = UnitNameForRequests();
    if (!unit.empty()) {
        // The name comes from outside the request, and a line break in it would start another
        // header.
        CheckOneLine("X-Unit-Name: " + unit);
        Append(list, "X-Unit-Name: " + unit);
    }
    return list;
}

// GET and HEAD send no body; every other method streams its copy of the body
// with its length announced.
void SetBody(CURL* handle, const std::string& method, ZirnelClient::Transfer::BodySource& body)
{
    if (method == "GET" || method == "HEAD")
        return;
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &ZirnelClient::Transfer::ReadBody);
    // libcurl keeps only this address, so the caller's body source must live until the transfer
    // ends.
    curl_easy_setopt(handle, CURLOPT_READDATA, &body);
    if (method == "PUT") {
        // An upload: a body given as post fields would turn the request into a POST.
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.data.size()));
        return;
    }
    // Null post fields make libcurl fetch the body from the read callback; the size on the next
    // line announces its length. This also makes a DELETE or PATCH a request with a body, while
    // its own name stays on the wire.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.data.size()));
}

}  // namespace

// DELETE and PATCH have no option of their own, so only the method's name is replaced. The
// comparison is exact: "get" ends in the exception, as an unknown method does.
void ZirnelClient::CurlOptionForMethod(CURL* handle, const std::string& method)
{
    if (method == "GET")
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    else if (method == "POST")
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
    else if (method == "PUT")
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    else if (method == "HEAD")
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    else if (method == "DELETE" || method == "PATCH")
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    else
        throw ZolkErrorException(kZolkInvalidArgument, "", "", "", 0, "");
}

zolk_response_t ZirnelClient::ExecuteCurlRequest(CurlHandlePool& pool, const CurlHandle& handle,
                                                 const zolk_request_t& request, const std::string& base,
                                                 const std::string& location, const TransferLimits& limits)
{
    CURL* const easy = handle.get();
    const std::string url = JoinUrl(base.empty() ? location : base, request.path);
    // Masking costs more than the rest of the set-up: only for a line that is written.
    if (GetZolkLogThreshold() >= kZolkLogDebug)
        ZolkLog(kZolkLogDebug, "performing " + request.method + " request to " + Common::MaskUrl(url));

    // Options of the handle's previous request go; its connections stay.
    curl_easy_reset(easy);
    CurlOptionForMethod(easy, request.method);
    Transfer::BodySource body{request.body, 0};
    SetBody(easy, request.method, body);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // After the reset no credentials are set, so an empty name or password leaves that part unset.
    if (!request.userName.empty())
        curl_easy_setopt(easy, CURLOPT_USERNAME, request.userName.c_str());
    if (!request.password.empty())
        curl_easy_setopt(easy, CURLOPT_PASSWORD, request.password.c_str());
    const ExecutorHeaderList headers = BuildHeaderList(request);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, kNoProxy);
    if (request.singleSignOn != 0)
        SetSingleSignOn(easy);
    bool verboseSet = false;
    // When the variable is absent, the handle keeps the quiet default that the reset restored.
    const bool verbose = Transfer::EnvironmentFlag("ZIRNEL_CONNECT_VERBOSE", verboseSet);
    if (verboseSet)
        Transfer::SetMaskedVerbose(easy, verbose);
    // The check of the host name is not touched, so libcurl's default, which is on, holds after
    // the reset.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    zolk_response_t response;
    Transfer::ReplySink reply(easy, response);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::WriteBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::CollectHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &reply);
    // Starts out empty, because libcurl may fail without writing a text; the first character then
    // decides whether its general description is used instead.
    char errorText[CURL_ERROR_SIZE + 1] = {};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    if (request.progress != nullptr) {
        // Progress is off by default, and libcurl would not call the function below without this.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &request);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::BridgeProgress);
    }
    bool http09Set = false;
    const bool http09 = Transfer::EnvironmentFlag("ZIRNEL_CONNECT_HTTP09", http09Set);
    // Set in both cases, since libcurl's own default for HTTP/0.9 replies has differed between
    // versions.
    curl_easy_setopt(easy, CURLOPT_HTTP09_ALLOWED, http09 ? 1L : 0L);
    Transfer::ApplyTransferLimits(easy, limits);

    // A blocking call: the body source, header list, reply and error text all live on this stack
    // frame until it returns.
    const CURLcode performed = curl_easy_perform(easy);
    // The buffers and lists named above end with this call.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
    if (performed != CURLE_OK) {
        // Asked before any other cause, so every failure on a forgotten handle counts as aborted.
        // A transfer that succeeds is not asked about; its handle is accounted for when it is
        // given back.
        if (pool.AbortIfForgotten(handle)) {
            ZolkLog(kZolkLogInformation, "request is aborted");
            throw ZolkErrorException(kZolkAborted, "request is aborted from client's side", "", "", 0, "");
        }
        if (reply.tooLarge) {
            // Not a failure of the connection: the agent core's answer is unusable.
            const std::string text =
                Transfer::DescribeRequest(request.method, request.path) + ": " + Transfer::TooLargeReplyText();
            ZolkLog(kZolkLogError, "failed to perform request '" + text + "'");
            throw ZolkErrorException(kZolkBadResponse, text, "", "", 0, "");
        }
        // Where it failed and why; never the query, headers or body, which
        // carry the secrets.
        const std::string text = Transfer::DescribeRequest(request.method, request.path) + ": " +
                                 (errorText[0] != '\0' ? errorText : curl_easy_strerror(performed));
        ZolkLog(kZolkLogError, "failed to perform request '" + text + "'");
        // Only a URL scheme that libcurl does not support gets its own code; a failed name lookup,
        // a timeout or a TLS error all become the connection error.
        const int code = performed == CURLE_UNSUPPORTED_PROTOCOL ? kZolkUnsupportedProtocol : kZolkConnectionError;
        throw ZolkErrorException(code, text, "", "", 0, "");
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // Statuses such as 404 or 500 are returned to the caller and do not throw.
    response.status = static_cast<int>(status);
    return response;
}

void ZirnelClient::SetUnitName(const std::string& name)
{
    std::lock_guard lock(g_unitNameMutex);
    g_unitName = name;
}

std::string ZirnelClient::GetUnitName()
{
    std::lock_guard lock(g_unitNameMutex);
    return g_unitName;
}
