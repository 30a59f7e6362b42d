// Fuzzes the reading of HTTP response headers: the input's lines go to the
// header filer one by one. Every line with a colon is filed under the text
// before its first colon with its value trimmed (repeated headers joined,
// each cookie followed by ";"); a trimmed value has no blank at either end
// and trims to itself; masking keeps every line and its line end and hides
// the whole value of each secret header; a Location header whose host the
// loopback classifier takes names this machine, nothing else.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "net/curl_transport.h"
#include "net/http_request.h"
#include "net/http_secrets.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return text;
}

// True when the host text names this machine: the name "localhost", an
// address of 127.0.0.0/8 or the IPv6 loopback.
bool NamesThisMachine(std::string host)
{
    if (host == "localhost")
        return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    unsigned char address[16];
    if (inet_pton(AF_INET, host.c_str(), address) == 1)
        return address[0] == 127;
    static const unsigned char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return inet_pton(AF_INET6, host.c_str(), address) == 1 && std::equal(address, address + 16, loopback6);
}

void CheckLocation(const std::string& value)
{
    CURLU* url = curl_url();
    if (url == nullptr)
        return;
    if (curl_url_set(url, CURLUPART_URL, "https://127.0.0.1:8443/a/b", 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, value.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* host = nullptr;
        if (curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            const std::string lowered = Lower(host);
            curl_free(host);
            Check(!Http::Curl::IsLoopbackHost(lowered) || NamesThisMachine(lowered));
        }
    }
    curl_url_cleanup(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Http::TransportResult result;
    std::map<std::string, std::string> expected;
    std::size_t lines = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        start = end;
        ++lines;
        Http::Curl::AddHeaderLine(result, line.data(), line.size());

        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = line.substr(0, colon);
        const std::string value = Http::Curl::TrimHeaderValue(line.substr(colon + 1));
        Check(value.empty() || (value.front() != ' ' && value.back() != ' ' && value.back() != '\t' &&
                                value.back() != '\r' && value.back() != '\n'));
        Check(line.find(value, colon + 1) != std::string::npos);
        Check(Http::Curl::TrimHeaderValue(value) == value);
        expected[name] += name == "Set-Cookie" ? value + ";" : value;
        if (Lower(name) == "location")
            CheckLocation(value);
    }
    Check(result.headers == expected);

    // Masking: the same lines with the same ends; a secret header's line
    // keeps its name and nothing of its value.
    const std::string masked = Http::MaskHeaderText(text);
    std::size_t maskedLines = 0;
    for (std::size_t start = 0; start < masked.size();) {
        std::size_t end = masked.find('\n', start);
        end = end == std::string::npos ? masked.size() : end + 1;
        ++maskedLines;
        start = end;
    }
    Check(maskedLines == lines);
    Check((text.empty() || text.back() == '\n') == (masked.empty() || masked.back() == '\n'));
    std::size_t at = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        start = end;
        std::size_t maskedEnd = masked.find('\n', at);
        maskedEnd = maskedEnd == std::string::npos ? masked.size() : maskedEnd + 1;
        const std::string maskedLine = masked.substr(at, maskedEnd - at);
        at = maskedEnd;
        std::size_t contentEnd = line.size();
        while (contentEnd > 0 && (line[contentEnd - 1] == '\r' || line[contentEnd - 1] == '\n'))
            --contentEnd;
        const std::string content = line.substr(0, contentEnd);
        const std::size_t colon = content.find(':');
        if (colon != std::string::npos && content.find(' ') > colon &&
            Http::IsSecretHeaderName(content.substr(0, colon)))
            Check(maskedLine == content.substr(0, colon + 1) + " " + Http::kMaskedValue + line.substr(contentEnd));
    }
    return 0;
}
