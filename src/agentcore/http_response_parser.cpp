#include "agentcore/http_response_parser.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

using Parser = ZirnelClient::HttpResponseParser;
using Result = Parser::Result;
using Fault = Parser::Fault;

// Room reserved ahead for a body: a length that a reply announces is not
// trusted with memory before its bytes arrive.
constexpr uint64_t kMaxReserve = 64 * 1024;
// At most this many digits in each number of "HTTP/<major>.<minor>".
constexpr size_t kMaxVersionDigits = 4;
constexpr char kHttpPrefix[] = "HTTP/";
constexpr size_t kHttpPrefixSize = sizeof kHttpPrefix - 1;

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

bool IsBlank(unsigned char c)
{
    return c == ' ' || c == '\t';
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

// A byte of a field value: visible, a blank, or beyond ASCII (obsolete
// text that is kept as it came).
bool IsFieldValueByte(unsigned char c)
{
    return IsBlank(c) || !IsControl(c);
}

int HexDigit(unsigned char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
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

std::string TrimBlanks(const std::string& text, size_t from = 0)
{
    size_t begin = from;
    size_t end = text.size();
    while (begin < end && IsBlank(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && IsBlank(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

size_t SkipBlanks(const std::string& text, size_t at)
{
    while (at < text.size() && IsBlank(static_cast<unsigned char>(text[at])))
        ++at;
    return at;
}

size_t SkipToken(const std::string& text, size_t at)
{
    while (at < text.size() && IsTokenByte(static_cast<unsigned char>(text[at])))
        ++at;
    return at;
}

// Past a quoted string starting at `at` (its opening quote); npos when it
// does not close or holds a control byte.
size_t SkipQuoted(const std::string& text, size_t at)
{
    for (++at; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '"')
            return at + 1;
        if (c == '\\' && ++at == text.size())
            return std::string::npos;
        if (!IsFieldValueByte(static_cast<unsigned char>(text[at])))
            return std::string::npos;
    }
    return std::string::npos;
}

// 1 to kMaxVersionDigits decimal digits from `at`; npos otherwise.
size_t ReadVersionNumber(const std::string& line, size_t at, int& value)
{
    value = 0;
    size_t digits = 0;
    for (; at < line.size() && IsDigit(static_cast<unsigned char>(line[at])); ++at) {
        if (++digits > kMaxVersionDigits)
            return std::string::npos;
        value = value * 10 + (line[at] - '0');
    }
    return digits == 0 ? std::string::npos : at;
}

// The decimal digits of a whole text; false when it holds anything else or
// is empty. A value that does not fit in 64 bits saturates, which every
// ceiling refuses.
bool ReadLength(const std::string& text, uint64_t& value)
{
    if (text.empty())
        return false;
    value = 0;
    for (const unsigned char c : text) {
        if (!IsDigit(c))
            return false;
        const unsigned digit = c - '0';
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            value = std::numeric_limits<uint64_t>::max();
        else
            value = value * 10 + digit;
    }
    return true;
}

// Grows by doubling at least: a reserve of just what the next chunk needs
// would copy the whole body again for every chunk.
void Reserve(std::vector<uint8_t>& content, uint64_t more)
{
    const size_t wanted = content.size() + static_cast<size_t>(std::min(more, kMaxReserve));
    if (wanted > content.capacity())
        content.reserve(std::max(wanted, content.capacity() * 2));
}

void Append(std::vector<uint8_t>& content, const char* data, size_t size)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    content.insert(content.end(), bytes, bytes + size);
}

std::string SizeText(uint64_t bytes)
{
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    if (bytes >= kMiB && bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

ZirnelClient::HttpResponseParser::HttpResponseParser(HttpReplyLimits limits) : limits_(limits) {}

Result ZirnelClient::HttpResponseParser::Parse(PipeHttpResponse& response, const char* data, size_t size)
{
    size_t at = 0;
    while (at < size && state_ != State::Complete && state_ != State::Failed) {
        switch (state_) {
        case State::StatusLine:
        case State::HeaderLine:
        case State::ChunkSizeLine:
        case State::TrailerLine:
            at += TakeLine(response, data + at, size - at);
            break;
        case State::BodyByLength:
        case State::BodyToEndOfStream:
            at += TakeBody(response, data + at, size - at);
            break;
        case State::ChunkData:
            at += TakeChunkData(response, data + at, size - at);
            break;
        case State::ChunkDataCr:
        case State::ChunkDataLf:
            at += TakeChunkDataEnd(data + at, size - at);
            break;
        case State::Complete:
        case State::Failed:
            break;
        }
    }
    if (state_ == State::Complete)
        return Result::Complete;
    return state_ == State::Failed ? Result::Error : Result::NeedMore;
}

Result ZirnelClient::HttpResponseParser::Finish(PipeHttpResponse&)
{
    if (state_ == State::BodyToEndOfStream)
        state_ = State::Complete;
    else if (state_ != State::Complete && state_ != State::Failed)
        Fail(Fault::Truncated);
    return state_ == State::Complete ? Result::Complete : Result::Error;
}

std::string ZirnelClient::HttpResponseParser::FaultText() const
{
    switch (fault_) {
    case Fault::None:
        return std::string();
    case Fault::Malformed:
        return "the reply is not well-formed HTTP";
    case Fault::Truncated:
        return "the stream ended inside the reply";
    case Fault::StatusLineTooLong:
        return "the status line is longer than " + SizeText(limits_.statusLine);
    case Fault::HeaderLineTooLong:
        return "a header line is longer than " + SizeText(limits_.headerLine);
    case Fault::TooManyHeaders:
        return "the reply has more than " + std::to_string(limits_.headerCount) + " header lines";
    case Fault::ChunkSizeLineTooLong:
        return "a chunk-size line is longer than " + SizeText(limits_.chunkSizeLine);
    case Fault::BodyTooLarge:
        return "the body is larger than " + SizeText(limits_.body);
    }
    return std::string();
}

void ZirnelClient::HttpResponseParser::Fail(Fault fault)
{
    state_ = State::Failed;
    fault_ = fault;
    line_.clear();
}

size_t ZirnelClient::HttpResponseParser::LineLimit() const
{
    switch (state_) {
    case State::StatusLine:
        return limits_.statusLine;
    case State::ChunkSizeLine:
        return limits_.chunkSizeLine;
    default:
        return limits_.headerLine;
    }
}

uint64_t ZirnelClient::HttpResponseParser::BodyRoom(const PipeHttpResponse& response) const
{
    return limits_.body > response.content.size() ? limits_.body - response.content.size() : 0;
}

// Gathers a line up to its LF. The checks made before the LF depend only on
// the bytes gathered so far, each one once it can tell, in a fixed order: a
// reply split anywhere fails exactly as the whole one does.
size_t ZirnelClient::HttpResponseParser::TakeLine(PipeHttpResponse& response, const char* data, size_t size)
{
    const auto* lf = static_cast<const char*>(std::memchr(data, '\n', size));
    const size_t slice = lf != nullptr ? static_cast<size_t>(lf - data) : size;
    if (state_ == State::StatusLine && line_.size() < kHttpPrefixSize) {
        // What is no HTTP reply at all fails at once instead of at a line end
        // that may never come.
        const size_t have = line_.size();
        const size_t compare = std::min(kHttpPrefixSize - have, slice);
        if (std::memcmp(data, kHttpPrefix + have, compare) != 0 ||
            (lf != nullptr && have + slice < kHttpPrefixSize)) {
            Fail(Fault::Malformed);
            return size;
        }
    }
    // The line's bytes and its CR.
    if (slice > LineLimit() + 1 - line_.size()) {
        switch (state_) {
        case State::StatusLine:
            Fail(Fault::StatusLineTooLong);
            break;
        case State::ChunkSizeLine:
            Fail(Fault::ChunkSizeLineTooLong);
            break;
        default:
            Fail(Fault::HeaderLineTooLong);
            break;
        }
        return size;
    }
    line_.append(data, slice);
    if (lf == nullptr)
        return size;
    if (line_.empty() || line_.back() != '\r') {
        Fail(Fault::Malformed);  // a bare LF
        return size;
    }
    line_.pop_back();
    const std::string line = std::move(line_);
    line_.clear();
    switch (state_) {
    case State::StatusLine:
        OnStatusLine(response, line);
        break;
    case State::HeaderLine:
        OnHeaderLine(response, line);
        break;
    case State::ChunkSizeLine:
        OnChunkSizeLine(response, line);
        break;
    default:
        OnTrailerLine(line);
        break;
    }
    return slice + 1;
}

// "HTTP/" major "." minor SP three-digit code SP reason phrase.
void ZirnelClient::HttpResponseParser::OnStatusLine(PipeHttpResponse& response, const std::string& line)
{
    size_t at = ReadVersionNumber(line, kHttpPrefixSize, response.versionMajor);
    if (at == std::string::npos || at >= line.size() || line[at] != '.') {
        Fail(Fault::Malformed);
        return;
    }
    at = ReadVersionNumber(line, at + 1, response.versionMinor);
    if (at == std::string::npos || line.size() < at + 5 || line[at] != ' ' || line[at + 4] != ' ') {
        Fail(Fault::Malformed);
        return;
    }
    unsigned code = 0;
    for (size_t i = at + 1; i < at + 4; ++i) {
        if (!IsDigit(static_cast<unsigned char>(line[i]))) {
            Fail(Fault::Malformed);
            return;
        }
        code = code * 10 + (line[i] - '0');
    }
    // The reason phrase: visible ASCII and blanks.
    for (size_t i = at + 5; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (IsHigh(c) || (IsControl(c) && c != '\t')) {
            Fail(Fault::Malformed);
            return;
        }
    }
    if (code < 100) {
        Fail(Fault::Malformed);
        return;
    }
    response.statusCode = code;
    response.statusText = line.substr(at + 5);
    response.headers.clear();
    lastFieldFoldable_ = false;
    state_ = State::HeaderLine;
}

// Counts a header or trailer line; false (and the fault) past the ceiling.
bool ZirnelClient::HttpResponseParser::CountField()
{
    if (++fields_ > limits_.headerCount) {
        Fail(Fault::TooManyHeaders);
        return false;
    }
    return true;
}

// name ":" OWS value OWS, the name a token right against its colon.
bool ZirnelClient::HttpResponseParser::ReadFieldLine(const std::string& line, std::string& name, std::string& value)
{
    const size_t colon = SkipToken(line, 0);
    if (colon == 0 || colon == line.size() || line[colon] != ':') {
        Fail(Fault::Malformed);
        return false;
    }
    for (size_t i = colon + 1; i < line.size(); ++i) {
        if (!IsFieldValueByte(static_cast<unsigned char>(line[i]))) {
            Fail(Fault::Malformed);
            return false;
        }
    }
    name = line.substr(0, colon);
    value = TrimBlanks(line, colon + 1);
    return CountField();
}

// A line that goes on with the field before it: false (and the fault) when
// no field comes before or the line holds a byte no value does.
bool ZirnelClient::HttpResponseParser::TakeFoldLine(const std::string& line)
{
    if (!lastFieldFoldable_ || !std::all_of(line.begin(), line.end(), [](char c) {
            return IsFieldValueByte(static_cast<unsigned char>(c));
        })) {
        Fail(Fault::Malformed);
        return false;
    }
    return true;
}

void ZirnelClient::HttpResponseParser::OnHeaderLine(PipeHttpResponse& response, const std::string& line)
{
    if (line.empty()) {
        EndOfHeaders(response);
        return;
    }
    if (IsBlank(static_cast<unsigned char>(line[0]))) {
        // Obsolete line folding: the fold reads as one space in the value
        // before it.
        if (!TakeFoldLine(line))
            return;
        auto& [name, value] = response.headers.back();
        const std::string more = TrimBlanks(line);
        if (more.empty())
            return;
        // A folded field is held whole, so it stays under the line ceiling.
        if (name.size() + 1 + value.size() + 1 + more.size() > limits_.headerLine) {
            Fail(Fault::HeaderLineTooLong);
            return;
        }
        value += value.empty() ? more : " " + more;
        return;
    }
    std::string name;
    std::string value;
    if (!ReadFieldLine(line, name, value))
        return;
    response.headers.emplace_back(std::move(name), std::move(value));
    lastFieldFoldable_ = true;
}

void ZirnelClient::HttpResponseParser::EndOfHeaders(PipeHttpResponse& response)
{
    const unsigned status = response.statusCode;
    if (status >= 100 && status <= 199 && status != 101) {
        // An interim reply: the final one follows. It counts as a line of
        // the head, so that a stream of them stays bounded too.
        if (CountField())
            state_ = State::StatusLine;
        return;
    }

    bool decided = false;
    bool lengthSeen = false;
    uint64_t length = 0;
    bool transferCoded = false;
    for (const auto& [name, value] : response.headers) {
        if (!decided && EqualsNoCase(name, "Connection")) {
            response.keepAlive = EqualsNoCase(value, "Keep-Alive");
            decided = true;
        } else if (EqualsNoCase(name, "Transfer-Encoding")) {
            // Only "chunked" is undone here; a reply in another coding
            // cannot be read.
            if (!EqualsNoCase(value, "chunked") || transferCoded) {
                Fail(Fault::Malformed);
                return;
            }
            transferCoded = true;
        } else if (EqualsNoCase(name, "Content-Length")) {
            // Digits only: a length that is no number would otherwise read as
            // 0 and cut the body off unnoticed. Repeats must agree.
            size_t begin = 0;
            do {
                const size_t comma = std::min(value.find(',', begin), value.size());
                uint64_t one = 0;
                if (!ReadLength(TrimBlanks(value.substr(begin, comma - begin)), one) || (lengthSeen && one != length)) {
                    Fail(Fault::Malformed);
                    return;
                }
                lengthSeen = true;
                length = one;
                begin = comma + 1;
            } while (begin <= value.size());
        }
    }
    if (!decided && (response.versionMajor > 1 || (response.versionMajor == 1 && response.versionMinor == 1)))
        response.keepAlive = true;

    if (status == 101 || status == 204 || status == 304) {
        state_ = State::Complete;
        return;
    }
    if (transferCoded) {
        // The coding decides the end of the body; a length beside it is not
        // read.
        state_ = State::ChunkSizeLine;
        return;
    }
    if (lengthSeen) {
        if (length > limits_.body) {
            Fail(Fault::BodyTooLarge);
            return;
        }
        remaining_ = length;
        Reserve(response.content, length);
        state_ = length == 0 ? State::Complete : State::BodyByLength;
        return;
    }
    // Neither a length nor a coding: the body ends with the stream.
    state_ = State::BodyToEndOfStream;
}

size_t ZirnelClient::HttpResponseParser::TakeBody(PipeHttpResponse& response, const char* data, size_t size)
{
    if (state_ == State::BodyToEndOfStream) {
        if (size > BodyRoom(response)) {
            Fail(Fault::BodyTooLarge);
            return size;
        }
        Append(response.content, data, size);
        return size;
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(size, remaining_));
    Append(response.content, data, take);
    remaining_ -= take;
    if (remaining_ == 0)
        state_ = State::Complete;
    return take;
}

// 1*HEXDIG, then extensions: *( OWS ";" OWS name [ OWS "=" OWS value ] ),
// a name a token and a value a token or a quoted string.
void ZirnelClient::HttpResponseParser::OnChunkSizeLine(PipeHttpResponse& response, const std::string& line)
{
    uint64_t size = 0;
    size_t at = 0;
    bool beyond = false;
    for (; at < line.size(); ++at) {
        const int digit = HexDigit(static_cast<unsigned char>(line[at]));
        if (digit < 0)
            break;
        if (size > (std::numeric_limits<uint64_t>::max() >> 4))
            beyond = true;
        size = (size << 4) | static_cast<unsigned>(digit);
    }
    if (at == 0) {
        Fail(Fault::Malformed);
        return;
    }
    for (at = SkipBlanks(line, at); at < line.size(); at = SkipBlanks(line, at)) {
        if (line[at] != ';') {
            Fail(Fault::Malformed);
            return;
        }
        const size_t nameStart = SkipBlanks(line, at + 1);
        at = SkipToken(line, nameStart);
        if (at == nameStart) {
            Fail(Fault::Malformed);
            return;
        }
        const size_t afterName = SkipBlanks(line, at);
        if (afterName == line.size() || line[afterName] != '=')
            continue;
        const size_t valueStart = SkipBlanks(line, afterName + 1);
        at = valueStart < line.size() && line[valueStart] == '"' ? SkipQuoted(line, valueStart)
                                                                 : SkipToken(line, valueStart);
        if (at == std::string::npos || at == valueStart) {
            Fail(Fault::Malformed);
            return;
        }
    }
    if (beyond || size > BodyRoom(response)) {
        Fail(Fault::BodyTooLarge);
        return;
    }
    if (size == 0) {
        state_ = State::TrailerLine;
        lastFieldFoldable_ = false;
        return;
    }
    remaining_ = size;
    Reserve(response.content, size);
    state_ = State::ChunkData;
}

size_t ZirnelClient::HttpResponseParser::TakeChunkData(PipeHttpResponse& response, const char* data, size_t size)
{
    const size_t take = static_cast<size_t>(std::min<uint64_t>(size, remaining_));
    Append(response.content, data, take);
    remaining_ -= take;
    if (remaining_ == 0)
        state_ = State::ChunkDataCr;
    return take;
}

size_t ZirnelClient::HttpResponseParser::TakeChunkDataEnd(const char* data, size_t)
{
    const char expected = state_ == State::ChunkDataCr ? '\r' : '\n';
    if (data[0] != expected) {
        Fail(Fault::Malformed);
        return 1;
    }
    state_ = state_ == State::ChunkDataCr ? State::ChunkDataLf : State::ChunkSizeLine;
    return 1;
}

// Trailer fields are checked and counted, not kept.
void ZirnelClient::HttpResponseParser::OnTrailerLine(const std::string& line)
{
    if (line.empty()) {
        state_ = State::Complete;
        return;
    }
    if (IsBlank(static_cast<unsigned char>(line[0]))) {
        TakeFoldLine(line);
        return;
    }
    std::string name;
    std::string value;
    if (ReadFieldLine(line, name, value))
        lastFieldFoldable_ = true;
}
