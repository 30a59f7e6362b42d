// Errors of the agent-core client library: the numbered error object handed
// across its C interface, the codes and their fixed texts, the mapping from an
// HTTP status to a code, and the exceptions raised inside the library.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

extern "C" {

// An error handed to a C caller. The object and its texts live on the
// library's heap: only FreeZolkError (the C interface's free function) may
// release them. `message` is never null in an object made by this library;
// the other texts are null when the error carries none.
struct zolk_error_t {
    int code;
    int http_status;
    char* message;
    char* domain;
    char* reason;
    char* debug_message;
};

}  // extern "C"

namespace ZirnelClient {

// The codes of zolk_error_t. 13, 14 and 16 have no fixed text.
inline constexpr int kZolkOk = 0;
inline constexpr int kZolkNullArgument = 1;
inline constexpr int kZolkNoMemory = 2;
inline constexpr int kZolkConnectionError = 3;
inline constexpr int kZolkBadResponse = 4;
inline constexpr int kZolkBadCredentials = 5;
inline constexpr int kZolkInvalidArgument = 6;
inline constexpr int kZolkInternalError = 7;
inline constexpr int kZolkNotImplemented = 8;
inline constexpr int kZolkBadTokenSignature = 9;
inline constexpr int kZolkTokenVerificationFailed = 10;
inline constexpr int kZolkBufferTooSmall = 11;
inline constexpr int kZolkAborted = 12;
inline constexpr int kZolkUnsupportedProtocol = 13;
inline constexpr int kZolkCode14 = 14;
inline constexpr int kZolkServerError = 15;
inline constexpr int kZolkNotFound = 16;

// The fixed text of a code, "" for a code without one.
std::string GetZolkErrorText(int code);

// New error objects with HTTP status 0 and null domain, reason and debug
// message. MakeZolkError copies `text` (a null text gives an empty message);
// MakeZolkErrorFromCode takes the code's fixed text.
zolk_error_t* MakeZolkError(int code, const char* text);
zolk_error_t* MakeZolkErrorFromCode(int code);

// Releases every text of the object and the object; false for null.
bool FreeZolkError(zolk_error_t* error);

struct ZolkErrorDeleter {
    void operator()(zolk_error_t* error) const { FreeZolkError(error); }
};
using UniqueZolkError = std::unique_ptr<zolk_error_t, ZolkErrorDeleter>;

// 500 and above: 15; 400-499: 5; 200-299: 0; anything else: 4.
int StatusToZolkCode(unsigned status);
bool IsClientErrorStatus(unsigned status);
bool IsServerErrorStatus(unsigned status);

// A NUL-terminated heap copy (new[]) of the text, for records handed out
// through the C interface, whose free functions release it with delete[].
char* DuplicateCString(const std::string& text);

// Copies a text out to a C caller: *needed is always set to the length plus
// one; then 11 when `size` is smaller, 1 when `buffer` (or `needed`) is null,
// else the text and its NUL are copied and the result is 0. A buffer that is
// too small is left untouched.
int CopyToCallerBuffer(const std::string& text, char* buffer, uint32_t size, uint32_t* needed);

// The one exception of the library's operations. Failures the library finds
// itself carry the code and usually empty texts (the explanation is in the
// library's log); failures from an HTTP reply carry the reply body as message,
// the server's domain, reason and debug message, and the HTTP status.
class ZolkErrorException : public std::exception {
public:
    ZolkErrorException(int code, std::string message, std::string domain, std::string reason, int httpStatus,
                       std::string debugMessage);
    ZolkErrorException(const ZolkErrorException&) = default;
    ZolkErrorException& operator=(const ZolkErrorException&) = default;
    ~ZolkErrorException() override;

    // The message text.
    const char* what() const noexcept override;

    int Code() const { return code_; }
    const std::string& Message() const { return message_; }
    const std::string& Domain() const { return domain_; }
    const std::string& Reason() const { return reason_; }
    int HttpStatus() const { return httpStatus_; }
    const std::string& DebugMessage() const { return debugMessage_; }

    // A new error object with all six members (empty texts become null).
    UniqueZolkError ToCError() const;

private:
    int code_;
    std::string message_;
    std::string domain_;
    std::string reason_;
    int httpStatus_;
    std::string debugMessage_;
};

// A failure of the YAML files' reader and writer; the message says which.
class ConfigParserException : public std::exception {
public:
    explicit ConfigParserException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A failure of the key functions: the cryptographic library's own text for the
// error pending on the calling thread.
class RsaException : public std::exception {
public:
    explicit RsaException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The system has no named pipes (the connection then reads the info file).
class PipeNotSupported : public std::logic_error {
public:
    PipeNotSupported() : std::logic_error("named pipe is not supported on this system") {}
};

}  // namespace ZirnelClient
