#include "net/http_error.h"

#include <cstdio>

#include <openssl/err.h>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "net/http_secrets.h"

uint32_t Http::StatusErrorCode(int32_t status) noexcept
{
    switch (status) {
    case 400:
        return 0x247000A;
    case 401:
        return 0x247000B;
    case 403:
        return 0x247000C;
    case 404:
        return 0x247000D;
    case 405:
        return 0x247000E;
    case 409:
        return 0x247000F;
    case 413:
        return 0x2470010;
    case 415:
        return 0x2470011;
    case 429:
        return 0x247001B;
    case 500:
        return 0x2470017;
    case 502:
        return 0x2470015;
    case 503:
        return 0x2470012;
    case 504:
        return 0x2470016;
    default:
        return 0x2470013;
    }
}

Common::Error Http::CreateError(int32_t status, const std::wstring& text)
{
    return Common::MakeError(COMMON_LOCATION, StatusErrorCode(status), text, kStatusFields, static_cast<int64_t>(status));
}

Common::Error Http::Curl::MakeTransferError(const Common::ErrorLocation& location, const char* method,
                                            const std::string& uri, const std::string& host, int32_t port,
                                            int32_t curlResult, const char* curlMessage) noexcept
{
    if (curlResult == 0)
        return Common::NoError();
    const Common::Error cause(location, (kCurlResultModule << 16) | static_cast<uint32_t>(curlResult),
                              curlMessage != nullptr ? curlMessage : "");
    // The URL's query may carry tokens or codes: the error text is logged and shown.
    std::string maskedUri;
    std::string maskedHost;
    try {
        maskedUri = MaskUrl(uri);
        maskedHost = MaskUrl(host);
    } catch (...) {
        maskedUri = kMaskedValue;
        maskedHost = kMaskedValue;
    }
    Common::Error error = Common::MakeError(location, kTransferErrorCode, Common::GetMessageText(Msg::kHttpTransferError),
                                            kTransferFields, method, maskedUri, maskedHost, static_cast<int64_t>(port),
                                            static_cast<int64_t>(curlResult));
    error.SetCause(cause);
    return error;
}

Common::Error Http::Curl::MakeSslError(const Common::ErrorLocation& location) noexcept
{
    char text[1024] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    char message[1040] = "SSL: ";
    std::snprintf(message + 5, sizeof message - 5, "%s", text);
    return Common::Error(location, kSslErrorCode, message);
}
