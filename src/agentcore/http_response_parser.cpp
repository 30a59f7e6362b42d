#include "agentcore/http_response_parser.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

using Result = ZirnelClient::HttpResponseParser::Result;

// Room reserved ahead for a body: a length that a reply announces is not
// trusted with memory before its bytes arrive.
constexpr uint64_t kMaxReserve = 64 * 1024;

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsControl(unsigned char c)
{
    return c <= 31 || c == 127;
}

bool IsHigh(unsigned char c)
{
    return c >= 128;
}

bool IsSeparator(unsigned char c)
{
    return c == '\t' || c == ' ' || (c != 0 && std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr);
}

bool IsTokenByte(unsigned char c)
{
    return !IsHigh(c) && !IsControl(c) && !IsSeparator(c);
}

bool EqualsNoCase(const std::string& a, const char* b)
{
    const size_t length = std::strlen(b);
    if (a.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// A number of the given base; false when the text holds anything else or the
// value does not fit. An empty text is 0.
bool ReadNumber(const std::string& text, unsigned base, uint64_t& value)
{
    value = 0;
    for (const unsigned char c : text) {
        unsigned digit = 0;
        if (IsDigit(c))
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / base)
            return false;
        value = value * base + digit;
    }
    return true;
}

void Reserve(std::vector<uint8_t>& content, uint64_t more)
{
    content.reserve(content.size() + static_cast<size_t>(std::min(more, kMaxReserve)));
}

}  // namespace

Result ZirnelClient::HttpResponseParser::Parse(PipeHttpResponse& response, const char* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const Result result = Feed(response, static_cast<unsigned char>(data[i]));
        if (result != Result::NeedMore)
            return result;
    }
    return Result::NeedMore;
}

Result ZirnelClient::HttpResponseParser::Feed(PipeHttpResponse& response, unsigned char c)
{
    switch (state_) {
    case 0:
        return c == 'H' ? (state_ = 1, Result::NeedMore) : Result::Error;
    case 1:
        return c == 'T' ? (state_ = 2, Result::NeedMore) : Result::Error;
    case 2:
        return c == 'T' ? (state_ = 3, Result::NeedMore) : Result::Error;
    case 3:
        return c == 'P' ? (state_ = 4, Result::NeedMore) : Result::Error;
    case 4:
        if (c != '/')
            return Result::Error;
        response.versionMajor = 0;
        response.versionMinor = 0;
        state_ = 5;
        return Result::NeedMore;
    case 5:
        if (!IsDigit(c))
            return Result::Error;
        response.versionMajor = c - '0';
        state_ = 6;
        return Result::NeedMore;
    case 6:
        if (c == '.') {
            state_ = 7;
            return Result::NeedMore;
        }
        if (!IsDigit(c) || response.versionMajor > 999)
            return Result::Error;
        response.versionMajor = response.versionMajor * 10 + (c - '0');
        return Result::NeedMore;
    case 7:
        if (!IsDigit(c))
            return Result::Error;
        response.versionMinor = c - '0';
        state_ = 8;
        return Result::NeedMore;
    case 8:
        if (c == ' ') {
            response.statusCode = 0;
            state_ = 9;
            return Result::NeedMore;
        }
        if (!IsDigit(c) || response.versionMinor > 999)
            return Result::Error;
        response.versionMinor = response.versionMinor * 10 + (c - '0');
        return Result::NeedMore;
    case 9:
        if (!IsDigit(c))
            return Result::Error;
        response.statusCode = c - '0';
        state_ = 10;
        return Result::NeedMore;
    case 10:
        if (IsDigit(c)) {
            if (response.statusCode > 999)
                return Result::Error;
            response.statusCode = response.statusCode * 10 + (c - '0');
            return Result::NeedMore;
        }
        if (c != ' ' || response.statusCode < 100 || response.statusCode > 999)
            return Result::Error;
        state_ = 11;
        return Result::NeedMore;
    case 11:
        // An empty reason phrase is legal: the status line ends right here,
        // and the header lines that follow stay header lines.
        if (c == '\r') {
            state_ = 13;
            return Result::NeedMore;
        }
        if (IsHigh(c))
            return Result::Error;
        response.statusText += static_cast<char>(c);
        state_ = 12;
        return Result::NeedMore;
    case 12:
        if (c == '\r') {
            state_ = 13;
            return Result::NeedMore;
        }
        if (IsHigh(c))
            return Result::Error;
        response.statusText += static_cast<char>(c);
        return Result::NeedMore;
    case 13:
        return c == '\n' ? (state_ = 14, Result::NeedMore) : Result::Error;
    case 14:
        if (c == '\r') {
            state_ = 20;
            return Result::NeedMore;
        }
        if ((c == ' ' || c == '\t') && !response.headers.empty()) {
            state_ = 15;
            return Result::NeedMore;
        }
        if (!IsTokenByte(c))
            return Result::Error;
        response.headers.emplace_back();
        response.headers.back().first.reserve(16);
        response.headers.back().second.reserve(16);
        response.headers.back().first += static_cast<char>(c);
        state_ = 16;
        return Result::NeedMore;
    case 15:
        if (c == ' ' || c == '\t')
            return Result::NeedMore;
        if (c == '\r') {
            state_ = 19;
            return Result::NeedMore;
        }
        if (IsControl(c))
            return Result::Error;
        response.headers.back().second += static_cast<char>(c);
        state_ = 18;
        return Result::NeedMore;
    case 16:
        if (c == ':') {
            state_ = 17;
            return Result::NeedMore;
        }
        if (!IsTokenByte(c))
            return Result::Error;
        response.headers.back().first += static_cast<char>(c);
        return Result::NeedMore;
    case 17:
        return c == ' ' ? (state_ = 18, Result::NeedMore) : Result::Error;
    case 18:
        if (c == '\r') {
            state_ = 19;
            return EndOfHeaderItem(response);
        }
        if (IsControl(c))
            return Result::Error;
        response.headers.back().second += static_cast<char>(c);
        return Result::NeedMore;
    case 19:
        return c == '\n' ? (state_ = 14, Result::NeedMore) : Result::Error;
    case 20:
        return EndOfHeaderBlock(response, c);
    case 21:
        response.content.push_back(c);
        if (--contentLength_ == 0)
            return Result::Complete;
        return Result::NeedMore;
    case 22:
        if (IsLetter(c) || IsDigit(c)) {
            chunkSizeText_ += static_cast<char>(c);
            return Result::NeedMore;
        }
        if (c == ';') {
            state_ = 23;
            return Result::NeedMore;
        }
        return c == '\r' ? (state_ = 25, Result::NeedMore) : Result::Error;
    case 23:
        if (IsLetter(c) || IsDigit(c) || c == ' ')
            return Result::NeedMore;
        if (c == '=') {
            state_ = 24;
            return Result::NeedMore;
        }
        return c == '\r' ? (state_ = 25, Result::NeedMore) : Result::Error;
    case 24:
        if (IsLetter(c) || IsDigit(c) || c == ' ')
            return Result::NeedMore;
        return c == '\r' ? (state_ = 25, Result::NeedMore) : Result::Error;
    case 25:
        return c == '\n' ? EndOfChunkSize(response) : Result::Error;
    case 26:
        if (c == '\r') {
            state_ = 27;
            return Result::NeedMore;
        }
        return IsLetter(c) ? (state_ = 28, Result::NeedMore) : Result::Error;
    case 27:
        return c == '\n' ? Result::Complete : Result::Error;
    case 28:
        if (IsLetter(c) || IsDigit(c))
            return Result::NeedMore;
        return c == ':' ? (state_ = 29, Result::NeedMore) : Result::Error;
    case 29:
        if (IsLetter(c) || IsDigit(c) || c == ' ')
            return Result::NeedMore;
        return c == '\r' ? (state_ = 25, Result::NeedMore) : Result::Error;
    case 30:
        return c == '\r' ? (state_ = 31, Result::NeedMore) : Result::Error;
    case 31:
        return c == '\n' ? (state_ = 22, Result::NeedMore) : Result::Error;
    case 32:
        response.content.push_back(c);
        if (--chunkSize_ == 0)
            state_ = 30;
        return Result::NeedMore;
    default:
        return Result::Error;
    }
}

Result ZirnelClient::HttpResponseParser::EndOfHeaderItem(PipeHttpResponse& response)
{
    const auto& [name, value] = response.headers.back();
    if (EqualsNoCase(name, "Content-Length")) {
        // Digits only: a length that is no number would otherwise read as 0
        // and cut the body off unnoticed.
        if (value.empty() || !ReadNumber(value, 10, contentLength_))
            return Result::Error;
        Reserve(response.content, contentLength_);
    } else if (EqualsNoCase(name, "Transfer-Encoding") && EqualsNoCase(value, "chunked")) {
        chunked_ = true;
    }
    return Result::NeedMore;
}

Result ZirnelClient::HttpResponseParser::EndOfHeaderBlock(PipeHttpResponse& response, unsigned char c)
{
    bool decided = false;
    for (const auto& [name, value] : response.headers) {
        if (EqualsNoCase(name, "Connection")) {
            response.keepAlive = EqualsNoCase(value, "Keep-Alive");
            decided = true;
            break;
        }
    }
    if (!decided && (response.versionMajor > 1 || (response.versionMajor == 1 && response.versionMinor == 1)))
        response.keepAlive = true;
    if (chunked_) {
        state_ = 22;
        return Result::NeedMore;
    }
    if (contentLength_ == 0)
        return c == '\n' ? Result::Complete : Result::Error;
    state_ = 21;
    return Result::NeedMore;
}

Result ZirnelClient::HttpResponseParser::EndOfChunkSize(PipeHttpResponse& response)
{
    // An empty size is 0: the line after a trailer line ends the same way.
    if (!ReadNumber(chunkSizeText_, 16, chunkSize_))
        return Result::Error;
    chunkSizeText_.clear();
    Reserve(response.content, chunkSize_);
    state_ = chunkSize_ == 0 ? 26 : 32;
    return Result::NeedMore;
}
