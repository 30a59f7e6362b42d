/*
 * Maps numeric codes and HTTP statuses to the library's errors, and moves error details between
 * C++ exceptions and heap-allocated C objects. A code's text comes from a fixed table, which feeds
 * both GetZolkErrorText and MakeZolkErrorFromCode. ToCError takes the other route: it copies the
 * texts an exception holds, along with its HTTP status. Each text in a C object is its own new[]
 * block, so FreeZolkError is the counterpart of the makers here.
 */
#include "agentcore/zolk_error.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace {

struct CodeText {
    int code;
    std::string_view text;
};

// The texts are part of the library's interface, misspellings included:
// callers compare them.
constexpr std::array<CodeText, 14> kCodeTexts = {{
    {0, "No error"},
    {1, "A null pointer was passed as an argument"},
    {2, "Not enough memory"},
    {3, "Connection error"},
    {4, "Server returned an incorrect response"},
    {5, "Incorrect credentials"},
    {6, "Invalid argument is provided"},
    {7, "Internal error has occured"},
    {8, "Methos is not implemented yet"},
    {9, "Token signature is invalid"},
    {10, "Token's verification failed"},
    {11, "Passed buffer is too small"},
    {12, "Operation was aborted by from client's side"},
    {15, "Internal server error has occured"},
}};

// The message buffer of an error made from a code: every fixed text fits.
constexpr size_t kCodeMessageSize = 64;

// An empty text becomes a null pointer here, whereas MakeZolkError turns a missing text into an
// empty string.
char* DuplicateOrNull(const std::string& text)
{
    return text.empty() ? nullptr : ZirnelClient::DuplicateCString(text);
}

}  // namespace

std::string ZirnelClient::GetZolkErrorText(int code)
{
    // The codes have a gap at 13 and 14, so the code is searched for and not used as an index:
    // code 15 sits at index 13.
    for (const CodeText& entry : kCodeTexts) {
        if (entry.code == code)
            return std::string(entry.text);
    }
    return {};
}

zolk_error_t* ZirnelClient::MakeZolkError(int code, const char* text)
{
    auto* error = new zolk_error_t{code, 0, nullptr, nullptr, nullptr, nullptr};
    error->message = DuplicateCString(text == nullptr ? std::string() : std::string(text));
    return error;
}

zolk_error_t* ZirnelClient::MakeZolkErrorFromCode(int code)
{
    auto* error = new zolk_error_t{code, 0, nullptr, nullptr, nullptr, nullptr};
    const std::string text = GetZolkErrorText(code);
    static_assert(kCodeMessageSize > 44, "the longest fixed text must fit");
    // The buffer starts zero-filled and at most 63 bytes are copied over it, so a terminator
    // remains. The longest fixed text has 43 characters; an unknown code copies nothing and leaves
    // an empty message.
    error->message = new char[kCodeMessageSize]();
    std::memcpy(error->message, text.data(), std::min(text.size(), kCodeMessageSize - 1));
    return error;
}

bool ZirnelClient::FreeZolkError(zolk_error_t* error)
{
    if (error == nullptr)
        return false;
    // delete[] accepts null, so absent texts need no check.
    delete[] error->message;
    delete[] error->domain;
    delete[] error->reason;
    delete[] error->debug_message;
    delete error;
    return true;
}

int ZirnelClient::StatusToZolkCode(unsigned status)
{
    // The order of the tests matters: 500 and everything above it, 600 included, stops here, and
    // 404 stops at the next test. What is left outside 200 to 299, such as 100 or 301, counts as a
    // bad response.
    if (status >= 500)
        return kZolkServerError;
    if (status >= 400)
        return kZolkBadCredentials;
    if (status >= 200 && status < 300)
        return kZolkOk;
    return kZolkBadResponse;
}

bool ZirnelClient::IsClientErrorStatus(unsigned status)
{
    return status / 100 == 4;
}

bool ZirnelClient::IsServerErrorStatus(unsigned status)
{
    return status / 100 == 5;
}

char* ZirnelClient::DuplicateCString(const std::string& text)
{
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

int ZirnelClient::CopyToCallerBuffer(const std::string& text, char* buffer, uint32_t size, uint32_t* needed)
{
    if (needed == nullptr)
        return kZolkNullArgument;
    // A text longer than 32 bits can say cannot be handed out at all.
    if (text.size() >= UINT32_MAX) {
        *needed = UINT32_MAX;
        return kZolkBufferTooSmall;
    }
    // The terminator is counted, so "abc" needs 4. The check above keeps this sum from wrapping to
    // 0.
    const auto required = static_cast<uint32_t>(text.size() + 1);
    *needed = required;
    // The needed size is already stored here, so a caller can ask with size 0, allocate and call
    // again.
    if (size < required)
        return kZolkBufferTooSmall;
    if (buffer == nullptr)
        return kZolkNullArgument;
    std::memcpy(buffer, text.c_str(), required);
    return kZolkOk;
}

ZirnelClient::ZolkErrorException::ZolkErrorException(int code, std::string message, std::string domain,
                                                     std::string reason, int httpStatus, std::string debugMessage)
    : code_(code), message_(std::move(message)), domain_(std::move(domain)), reason_(std::move(reason)),
      httpStatus_(httpStatus), debugMessage_(std::move(debugMessage))
{
}

ZirnelClient::ZolkErrorException::~ZolkErrorException() = default;

const char* ZirnelClient::ZolkErrorException::what() const noexcept
{
    return message_.c_str();
}

ZirnelClient::UniqueZolkError ZirnelClient::ZolkErrorException::ToCError() const
{
    // The object goes into its owner before the texts are copied, because each copy allocates and
    // may throw.
    UniqueZolkError error(new zolk_error_t{code_, httpStatus_, nullptr, nullptr, nullptr, nullptr});
    error->message = DuplicateOrNull(message_);
    error->domain = DuplicateOrNull(domain_);
    error->reason = DuplicateOrNull(reason_);
    error->debug_message = DuplicateOrNull(debugMessage_);
    return error;
}
