// The reply parser of the named-pipe transport: a byte-driven HTTP/1.1
// response parser that knows Content-Length, chunked transfer (with trailer
// lines) and replies that end at their header block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ZirnelClient {

struct PipeHttpResponse {
    int versionMajor = 0;
    int versionMinor = 0;
    // In arrival order; a continuation line is appended to the value before it.
    std::vector<std::pair<std::string, std::string>> headers;
    // The body; for a chunked reply the chunks' data joined.
    std::vector<uint8_t> content;
    bool keepAlive = false;
    unsigned statusCode = 0;
    std::string statusText;
};

class HttpResponseParser {
public:
    enum class Result { Complete = 0, NeedMore = 1, Error = 2 };

    // Feeds `size` bytes to the parser from its current state into `response`.
    // Complete: the reply ended (bytes after it are not looked at). NeedMore:
    // every byte was taken and the reply goes on. Error: a byte no HTTP reply
    // holds there (a status code not of three digits followed by a space, a
    // separator in a header name, a Content-Length or chunk size that is no
    // number or does not fit, ...). A parser is used for one parse.
    Result Parse(PipeHttpResponse& response, const char* data, size_t size);

private:
    Result Feed(PipeHttpResponse& response, unsigned char byte);
    Result EndOfHeaderItem(PipeHttpResponse& response);
    Result EndOfHeaderBlock(PipeHttpResponse& response, unsigned char byte);
    Result EndOfChunkSize(PipeHttpResponse& response);

    int state_ = 0;
    uint64_t contentLength_ = 0;
    std::string chunkSizeText_;
    uint64_t chunkSize_ = 0;
    bool chunked_ = false;
};

}  // namespace ZirnelClient
