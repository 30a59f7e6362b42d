#include "agentcore/zolk_connection.h"

#include <curl/curl.h>

#include <memory>

#include "foundation/text_case.h"

namespace {

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string UrlPart(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr)
        return {};
    std::string copy(text);
    curl_free(text);
    return copy;
}

}  // namespace

bool ZirnelClient::IsLocalAgentLocation(std::string_view location)
{
    // libcurl's own parser: the host it would connect to is the one judged,
    // whatever user part, port or path the text carries.
    std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK)
        return false;
    const std::string scheme = Common::LowerAscii(UrlPart(url.get(), CURLUPART_SCHEME));
    if (scheme != "http" && scheme != "https")
        return false;
    const std::string host = Common::LowerAscii(UrlPart(url.get(), CURLUPART_HOST));
    return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}
