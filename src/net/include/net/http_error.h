// The error values of the HTTP layer (module 0x247), with libcurl results
// carried as causes in module 0x226 (number = the CURLcode). None of the
// builders throws; the caller decides whether an error is thrown, handed to
// a completion callback or only traced.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error.h"
#include "foundation/location.h"

namespace Http {

inline constexpr uint32_t kHttpErrorModule = 0x247;
inline constexpr uint32_t kCurlResultModule = 0x226;

inline constexpr uint32_t kTransferErrorCode = 0x2470001;      // "HTTP transfer error"
inline constexpr uint32_t kCaLocationReadErrorCode = 0x2470002;
inline constexpr uint32_t kCaLocationEventCode = 0x2470003;
inline constexpr uint32_t kCurlInitErrorCode = 0x2470007;      // easy handle or share not made
inline constexpr uint32_t kEscapeErrorCode = 0x2470008;
// Basic credentials refused on an unencrypted connection to another machine.
inline constexpr uint32_t kInsecureCredentialsErrorCode = 0x2470009;
inline constexpr uint32_t kSslErrorCode = 0x247ffff;

// Fields of the transfer error, in this order.
inline constexpr Common::FieldType kTransferFieldTypes[] = {
    Common::FieldType::Narrow, Common::FieldType::Narrow, Common::FieldType::Narrow, Common::FieldType::Number,
    Common::FieldType::Number};
inline constexpr Common::FieldSet kTransferFields{"requestType,uri,host,port,curlResult,$module", kTransferFieldTypes,
                                                  5};
inline constexpr Common::FieldType kStatusFieldTypes[] = {Common::FieldType::Number};
inline constexpr Common::FieldSet kStatusFields{"status,$module", kStatusFieldTypes, 1};

// An error for an HTTP status the caller treats as a failure: the code
// follows the status (400 0x247000A, 401 0x247000B, 403 0x247000C, 404
// 0x247000D, 405 0x247000E, 409 0x247000F, 413 0x2470010, 415 0x2470011,
// 429 0x247001B, 500 0x2470017, 502 0x2470015, 503 0x2470012, 504
// 0x2470016, any other 0x2470013), the message is `text`, and the field
// "status" carries the status.
Common::Error CreateError(int32_t status, const std::wstring& text);

// The code CreateError gives a status.
uint32_t StatusErrorCode(int32_t status) noexcept;

namespace Curl {

// 0x2470001 "HTTP transfer error" with the fields "requestType", "uri"
// (secret query values masked), "host", "port" and "curlResult", caused by
// the module-0x226 error numbered `curlResult` whose message is
// `curlMessage` (libcurl's error buffer; empty when it wrote nothing).
// `curlResult` 0 gives the empty error.
Common::Error MakeTransferError(const Common::ErrorLocation& location, const char* method, const std::string& uri,
                                const std::string& host, int32_t port, int32_t curlResult,
                                const char* curlMessage) noexcept;

// 0x247ffff "SSL: " and the text of the oldest error in OpenSSL's error
// queue (taken off the queue).
Common::Error MakeSslError(const Common::ErrorLocation& location) noexcept;

}  // namespace Curl
}  // namespace Http
