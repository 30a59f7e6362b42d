// The reply parser of the named-pipe transport: an incremental HTTP/1.x
// response parser that knows Content-Length, chunked transfer (with chunk
// extensions and trailer lines), replies without a body (1xx, 204, 304) and
// bodies that run to the end of the stream. Every size it keeps is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/reply_limits.h"

namespace ZirnelClient {

struct PipeHttpResponse {
    int versionMajor = 0;
    int versionMinor = 0;
    // In arrival order; a continuation line (obsolete folding) joins the
    // value before it with one space.
    std::vector<std::pair<std::string, std::string>> headers;
    // The body; for a chunked reply the chunks' data joined.
    std::vector<uint8_t> content;
    bool keepAlive = false;
    unsigned statusCode = 0;
    std::string statusText;
};

// The ceilings of one reply. A line's size counts its bytes without the CR LF.
struct HttpReplyLimits {
    size_t statusLine = 8 * 1024;
    size_t headerLine = 8 * 1024;    // also a folded field as a whole, and a trailer line
    size_t headerCount = 100;        // header and trailer lines together
    size_t chunkSizeLine = 1024;     // the size's digits and the chunk's extensions
    uint64_t body = Common::kMaxReplyBodyBytes;
};

class HttpResponseParser {
public:
    enum class Result { Complete = 0, NeedMore = 1, Error = 2 };

    // Why a parse ended in Error.
    enum class Fault {
        None,
        Malformed,          // a byte no HTTP reply holds there
        Truncated,          // the stream ended inside the reply
        StatusLineTooLong,
        HeaderLineTooLong,
        TooManyHeaders,
        ChunkSizeLineTooLong,
        BodyTooLarge,       // announced, or received, beyond the body ceiling
    };

    explicit HttpResponseParser(HttpReplyLimits limits = {});

    // Feeds the next `size` bytes of the reply into `response` (the same
    // record at every call of one parse), from where the previous call
    // stopped. Complete: the reply ended (bytes after it are not looked at).
    // NeedMore: every byte was taken and the reply goes on. Error: see
    // GetFault(). The outcome does not depend on how the bytes are split
    // between calls; once Complete or Error, later calls answer the same.
    Result Parse(PipeHttpResponse& response, const char* data, size_t size);

    // The stream ended after the bytes fed so far: Complete when the reply
    // is one whose body runs to the end of the stream (no Content-Length,
    // not chunked), otherwise Error with Fault::Truncated (or the result the
    // parse already had).
    Result Finish(PipeHttpResponse& response);

    Fault GetFault() const { return fault_; }

    // A short English text of a fault, with the ceiling it passed.
    std::string FaultText() const;

private:
    enum class State {
        StatusLine,
        HeaderLine,
        BodyByLength,
        ChunkSizeLine,
        ChunkData,
        ChunkDataCr,
        ChunkDataLf,
        TrailerLine,
        BodyToEndOfStream,
        Complete,
        Failed,
    };

    // Each takes bytes from `data` for its phase and answers how many it
    // took; the state tells what comes next.
    size_t TakeLine(PipeHttpResponse& response, const char* data, size_t size);
    size_t TakeBody(PipeHttpResponse& response, const char* data, size_t size);
    size_t TakeChunkData(PipeHttpResponse& response, const char* data, size_t size);
    size_t TakeChunkDataEnd(const char* data, size_t size);

    // One line of each phase, without its CR LF.
    void OnStatusLine(PipeHttpResponse& response, const std::string& line);
    void OnHeaderLine(PipeHttpResponse& response, const std::string& line);
    void OnChunkSizeLine(PipeHttpResponse& response, const std::string& line);
    void OnTrailerLine(const std::string& line);
    void EndOfHeaders(PipeHttpResponse& response);
    bool ReadFieldLine(const std::string& line, std::string& name, std::string& value);
    bool TakeFoldLine(const std::string& line);
    bool CountField();
    size_t LineLimit() const;
    uint64_t BodyRoom(const PipeHttpResponse& response) const;
    void Fail(Fault fault);

    HttpReplyLimits limits_;
    State state_ = State::StatusLine;
    Fault fault_ = Fault::None;
    std::string line_;              // the line being gathered, up to its limit
    bool lastFieldFoldable_ = false;  // the line before was a header line
    size_t fields_ = 0;
    uint64_t remaining_ = 0;        // of the body by length, or of the chunk
};

}  // namespace ZirnelClient
