/*
 * Runs HTTP requests one after another on a single libcurl handle that the object owns. The
 * constructor creates the handle and applies the lasting options; Perform resets it, applies them
 * again, adds the options of its own call, runs the transfer and detaches the call's data.
 * SetProxy and SetCaFile therefore both set the handle and keep a copy, as the next reset would
 * lose the setting otherwise. Failed steps that are checked end in a Curl::Exception naming the
 * step. A libcurl handle must not be used by two threads at once, and no lock here prevents it.
 */
#include "agentcore/curl.h"

#include <memory>

#include "curl_transfer.h"

namespace {

// Bounds the whole HEAD transfer, connecting included.
constexpr long kHeadTimeoutSeconds = 5;

// Frees the whole chain from its head, so a HeaderList must hold the first node.
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// A line with a line break fails the request before anything is sent,
// named as a failed transfer is; `request` is its "<method> <path>".
HeaderList MakeHeaderList(const std::vector<std::string>& lines, const std::string& request)
{
    HeaderList list;
    for (const std::string& line : lines) {
        if (const std::string broken = ZirnelClient::Transfer::BrokenHeaderText(line); !broken.empty())
            throw ZirnelClient::Curl::Exception("Perform::perform: " + request + ": " + broken);
        // libcurl copies the line and returns the head of the list. On failure it returns null and
        // leaves the old list alone, which `list` still owns and frees when the exception passes.
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr)
            ZirnelClient::CheckCurlResult(CURLE_OUT_OF_MEMORY, "Perform::slist_append");
        (void)list.release();
        // From the second line on, `grown` is the same head as before: without the release above,
        // this would free the list it takes over.
        list.reset(grown);
    }
    return list;
}

}  // namespace

// Returns quietly for CURLE_OK and throws for any other code, with the text "<step>: <libcurl's
// description>".
void ZirnelClient::CheckCurlResult(CURLcode code, const char* step)
{
    if (code != CURLE_OK)
        throw Curl::Exception(std::string(step) + ": " + curl_easy_strerror(code));
}

ZirnelClient::Curl::Curl(bool verifyHost, bool verifyPeer, TransferLimits limits)
    : handle_(curl_easy_init()), verifyHost_(verifyHost), verifyPeer_(verifyPeer), limits_(limits)
{
    if (handle_ == nullptr)
        CheckCurlResult(CURLE_FAILED_INIT, "curl_easy_init");
    // Read once: the switch holds for the handle's life.
    verbose_ = Transfer::EnvironmentFlag("ZIRNEL_CONNECT_VERBOSE", verboseSet_);
    try {
        ApplyLastingOptions();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the handle has to be freed here.
        curl_easy_cleanup(handle_);
        throw;
    }
}

ZirnelClient::Curl::~Curl()
{
    curl_easy_cleanup(handle_);
}

void ZirnelClient::Curl::SetProxy(const std::string& proxy)
{
    // The value is kept only after libcurl has taken it, so a refused one does not come back at
    // the next Perform.
    CheckCurlResult(curl_easy_setopt(handle_, CURLOPT_PROXY, proxy.c_str()), "Perform::setopt::CURLOPT_PROXY");
    proxy_ = proxy;
    // A flag of its own, since an empty proxy is a real setting: it tells libcurl to use none,
    // even if the environment names one.
    proxySet_ = true;
}

void ZirnelClient::Curl::SetCaFile(const std::string& path)
{
    CheckCurlResult(curl_easy_setopt(handle_, CURLOPT_CAINFO, path.c_str()), "Perform::setopt::CURLOPT_CAINFO");
    caFile_ = path;
}

// Sets what must outlast a single request. It runs in the constructor and after the reset in each
// Perform, so an option that is to last belongs here and not in Perform.
void ZirnelClient::Curl::ApplyLastingOptions()
{
    if (verboseSet_)
        CheckCurlResult(Transfer::SetMaskedVerbose(handle_, verbose_), "Perform::setopt::CURLOPT_VERBOSE");
    // 2 makes libcurl compare the certificate's name with the host; it is a level, not a yes or
    // no, unlike the peer option below.
    CheckCurlResult(curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, verifyHost_ ? 2L : 0L),
                    "Perform::setopt::CURLOPT_SSL_VERIFYHOST");
    CheckCurlResult(curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, verifyPeer_ ? 1L : 0L),
                    "Perform::setopt::CURLOPT_SSL_VERIFYPEER");
    if (proxySet_)
        CheckCurlResult(curl_easy_setopt(handle_, CURLOPT_PROXY, proxy_.c_str()), "Perform::setopt::CURLOPT_PROXY");
    // An empty path leaves libcurl's default certificate store in place.
    if (!caFile_.empty())
        CheckCurlResult(curl_easy_setopt(handle_, CURLOPT_CAINFO, caFile_.c_str()),
                        "Perform::setopt::CURLOPT_CAINFO");
    Transfer::ApplyTransferLimits(handle_, limits_);
}

zolk_response_t ZirnelClient::Curl::Perform(const std::string& method, const std::string& url,
                                            const std::vector<std::string>& headerLines, const std::string& body)
{
    const bool head = method == "HEAD";
    // A HEAD ignores the caller's header lines and body. Otherwise the list is built before the
    // handle is touched, and it must live until the transfer ends, because libcurl keeps only the
    // pointer.
    const HeaderList headers =
        head ? HeaderList() : MakeHeaderList(headerLines, Transfer::DescribeRequest(method, url));
    zolk_response_t response;
    Transfer::ReplySink reply(handle_, response);

    // The previous call's options name its header list, body and buffers,
    // all gone now; only what the object keeps is set again.
    curl_easy_reset(handle_);
    ApplyLastingOptions();

    // This replaces just the method's name on the wire. The post fields below make libcurl treat
    // each request other than HEAD as one with a body, even an empty one.
    CheckCurlResult(curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, method.c_str()),
                    "Perform::setopt::CURLOPT_CUSTOMREQUEST");
    CheckCurlResult(curl_easy_setopt(handle_, CURLOPT_URL, url.c_str()), "Perform::setopt::CURLOPT_URL");
    if (head) {
        // Without it libcurl would wait for the body that the reply's headers announce but a HEAD
        // never brings.
        CheckCurlResult(curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L), "Perform::setopt::CURLOPT_NOBODY");
        CheckCurlResult(curl_easy_setopt(handle_, CURLOPT_TIMEOUT, kHeadTimeoutSeconds),
                        "Perform::setopt::CURLOPT_TIMEOUT");
        // Whatever a peer sends anyway lands in this call's response, which a
        // HEAD hands back empty-bodied: never libcurl's default of stdout.
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Transfer::WriteBody);
    } else {
        CheckCurlResult(curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers.get()),
                        "Perform::setopt::CURLOPT_HTTPHEADER");
        // libcurl does not copy the body here; the caller's string has to stay unchanged until the
        // transfer ends.
        CheckCurlResult(curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.c_str()),
                        "Perform::setopt::CURLOPT_POSTFIELDS");
        // With the size given, a body holding zero bytes is not cut at the first one.
        CheckCurlResult(curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size())),
                        "Perform::setopt::CURLOPT_POSTFIELDSIZE");
        CheckCurlResult(curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &reply),
                        "Perform::setopt::CURLOPT_WRITEDATA");
        CheckCurlResult(curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Transfer::WriteBody),
                        "Perform::setopt::CURLOPT_WRITEFUNCTION");
        curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Transfer::CollectHeader);
        curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &reply);
    }

    // The result is judged only after the pointers are detached, so a failed call leaves none of
    // them behind either.
    const CURLcode performed = curl_easy_perform(handle_);
    // Nothing of this call may outlive it on the handle.
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, nullptr);
    if (performed != CURLE_OK) {
        // Where it failed and why; never the query, headers or body, which
        // carry the secrets.
        const std::string where = Transfer::DescribeRequest(method, url);
        // A reply stopped for its size is reported as that, ahead of libcurl's general text for
        // the code.
        throw Exception("Perform::perform: " + where + ": " +
                        (reply.tooLarge ? Transfer::TooLargeReplyText() : std::string(curl_easy_strerror(performed))));
    }

    long status = 0;
    CheckCurlResult(curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status),
                    "Perform::getinfo::CURLINFO_RESPONSE_CODE");
    // An HTTP error is no exception: a 404 comes back as a response with status 404.
    response.status = static_cast<int>(status);
    if (head)
        response.body.clear();
    return response;
}
