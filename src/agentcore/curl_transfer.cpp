#include "curl_transfer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agentcore/zolk_records.h"
#include "foundation/secret_masking.h"
#include "net/curl_transport.h"

namespace {

// Shared with the HTTP layer: one ceiling for every reply the program holds.
constexpr size_t kMaxReplyBytes = Http::Curl::kMaxResponseBodyBytes;

// libcurl hands verbose texts with their line ends; one line of ours each.
std::string WithoutLineEnd(const char* data, size_t size)
{
    std::string text(data, size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

int MaskedDebug(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    try {
        std::string line;
        switch (type) {
        case CURLINFO_TEXT:
            line = "* " + Common::MaskBodyText(WithoutLineEnd(data, size));
            break;
        case CURLINFO_HEADER_IN:
            line = "< " + Common::MaskHeaderText(WithoutLineEnd(data, size));
            break;
        case CURLINFO_HEADER_OUT:
            line = "> " + Common::MaskHeaderText(WithoutLineEnd(data, size));
            break;
        // Bodies carry tokens and secrets: their sizes only, as libcurl's own
        // verbose output does.
        case CURLINFO_DATA_IN:
            line = "<= Recv data, " + std::to_string(size) + " bytes";
            break;
        case CURLINFO_DATA_OUT:
            line = "=> Send data, " + std::to_string(size) + " bytes";
            break;
        case CURLINFO_SSL_DATA_IN:
        case CURLINFO_SSL_DATA_OUT:
        case CURLINFO_END:
            return 0;
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // Verbose output must never end a transfer.
    }
    return 0;
}

}  // namespace

size_t ZirnelClient::Transfer::ReadBody(char* buffer, size_t size, size_t count, void* source)
{
    auto* body = static_cast<BodySource*>(source);
    if (body == nullptr || body->offset >= body->data.size())
        return 0;
    const size_t n = std::min(size * count, body->data.size() - body->offset);
    std::memcpy(buffer, body->data.data() + body->offset, n);
    body->offset += n;
    return n;
}

std::string ZirnelClient::Transfer::DescribeRequest(const std::string& method, std::string_view target)
{
    if (const size_t scheme = target.find("://"); scheme != std::string_view::npos) {
        const size_t path = target.find('/', scheme + 3);
        target = path == std::string_view::npos ? std::string_view("/") : target.substr(path);
    }
    target = target.substr(0, target.find_first_of("?#"));
    return method + " " + std::string(target);
}

std::string ZirnelClient::Transfer::BrokenHeaderText(const std::string& line)
{
    const size_t lineBreak = line.find_first_of("\r\n");
    if (lineBreak == std::string::npos)
        return {};
    const size_t colon = line.find(':');
    const std::string name = colon < lineBreak ? line.substr(0, colon) : std::string("(no name)");
    return "request header '" + name + "' holds a line break";
}

std::string ZirnelClient::Transfer::TooLargeReplyText()
{
    return "the reply is larger than " + std::to_string(kMaxReplyBytes >> 20) + " MiB";
}

size_t ZirnelClient::Transfer::WriteBody(char* data, size_t size, size_t count, void* sink)
{
    auto* reply = static_cast<ReplySink*>(sink);
    if (reply == nullptr)
        return 0;
    const size_t length = size * count;
    std::string& body = reply->response->body;
    try {
        if (body.empty()) {
            curl_off_t announced = -1;
            if (curl_easy_getinfo(reply->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
                announced > 0 && static_cast<uint64_t>(announced) > kMaxReplyBytes) {
                reply->tooLarge = true;
                return 0;
            }
        }
        if (length > kMaxReplyBytes - body.size()) {
            reply->tooLarge = true;
            return 0;
        }
        body.append(data, length);
    } catch (...) {
        return 0;
    }
    return length;
}

size_t ZirnelClient::Transfer::CollectHeader(char* data, size_t size, size_t count, void* sink)
{
    auto* reply = static_cast<ReplySink*>(sink);
    const size_t length = size * count;
    if (length > kMaxReplyBytes - reply->headerBytes) {
        reply->tooLarge = true;
        return 0;
    }
    reply->headerBytes += length;
    std::string_view line(data, length);
    const size_t end = line.find("\r\n");
    if (end != std::string_view::npos)
        line = line.substr(0, end);
    try {
        reply->response->headerLines.emplace_back(line);
    } catch (...) {
        return 0;
    }
    return length;
}

int ZirnelClient::Transfer::BridgeProgress(void* request, curl_off_t downloadTotal, curl_off_t downloaded,
                                           curl_off_t uploadTotal, curl_off_t uploaded)
{
    const auto* owner = static_cast<const zolk_request_t*>(request);
    uint8_t cancel = 0;
    owner->progress(static_cast<uint32_t>(downloadTotal), static_cast<uint32_t>(downloaded),
                    static_cast<uint32_t>(uploadTotal), static_cast<uint32_t>(uploaded), &cancel,
                    owner->progressUser);
    return cancel != 0 ? 1 : 0;
}

bool ZirnelClient::Transfer::EnvironmentFlag(const char* name, bool& exists)
{
    const char* value = std::getenv(name);
    exists = value != nullptr;
    return exists && std::strtol(value, nullptr, 10) != 0;
}

CURLcode ZirnelClient::Transfer::SetMaskedVerbose(CURL* handle, bool on)
{
    if (on) {
        const CURLcode rc = curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &MaskedDebug);
        if (rc != CURLE_OK)
            return rc;
    }
    return curl_easy_setopt(handle, CURLOPT_VERBOSE, on ? 1L : 0L);
}

void ZirnelClient::Transfer::ApplyTransferLimits(CURL* handle, const TransferLimits& limits)
{
    if (limits.connectSeconds > 0)
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    if (limits.silenceSeconds > 0) {
        // Less than one byte a second over the whole span: nothing moved.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.silenceSeconds);
    }
}
