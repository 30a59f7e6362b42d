// The small HTTP/1.1 client that asks the agent core over its named pipe
// (only the location discovery uses it): opens the pipe with a few retries,
// writes one GET request, waits for the reply with a time limit per fragment
// and the whole reply, and parses it with HttpResponseParser as it arrives.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

#include "agentcore/http_response_parser.h"

namespace ZirnelClient {

// A read or write on an open pipe that the system refused: the text is
// "<reading from|writing to> pipe failed, err code = <error>"; the error is
// kept for a caller that names the pipe and the request.
class PipeTransferFailure : public std::runtime_error {
public:
    PipeTransferFailure(bool reading, DWORD error);
    bool IsRead() const { return reading_; }
    DWORD Error() const { return error_; }

private:
    bool reading_;
    DWORD error_;
};

class NamedPipeHttpClient {
public:
    // Opens the pipe (read and write, no sharing, identification-level
    // impersonation only), up to 5 attempts; a busy pipe is waited for 1 s
    // before the next attempt. The pipe's server must run as LocalSystem (or
    // be this process): anyone may serve a pipe of a free name. Throws
    // PipeNotSupported on Windows before 6.0, ZolkErrorException code 3 when
    // the pipe does not exist after the last attempt or its server runs as
    // another account or cannot be identified ("the server of pipe '<path>'
    // (process <id>) does not run as LocalSystem"), and std::runtime_error
    // for another failure (a busy pipe among them): "can't open pipe
    // '<path>', err code = <error>".
    explicit NamedPipeHttpClient(const std::string& pipePath);
    ~NamedPipeHttpClient();
    NamedPipeHttpClient(const NamedPipeHttpClient&) = delete;
    NamedPipeHttpClient& operator=(const NamedPipeHttpClient&) = delete;

    // Sends "GET <path> HTTP/1.1" with only "Host: localhost", reads and
    // parses the reply, appends its content to the body and returns its
    // status code. Throws what ReadHttpResponse throws, and
    // PipeTransferFailure when the write fails. Nothing is retried once the
    // pipe is open.
    unsigned Get(const std::string& path);

    // Get for a caller beyond this layer: the same exceptions (kind and code
    // kept), their text naming the pipe, the request's method and path (any
    // query left out: it may carry secrets) and the cause, e.g. "reading
    // from pipe \\.\pipe\zirnel.sock failed for GET /api/agent/v1/status:
    // err code = 109 (the pipe has been ended)".
    unsigned GetExplained(const std::string& path);

    std::string Body() const { return body_; }

private:
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::string pipePath_;
    std::string body_;
};

// Waits (polling every 100 ms, at most 5 s) until the pipe holds bytes and
// reads exactly those; the text stops at the first NUL byte. Throws
// PipeTransferFailure "reading from pipe failed, err code = <error>" (also
// when the other end closed) or "failed to read response from pipe: timeout".
std::string ReadPipeChunk(HANDLE pipe);

// The longest a whole reply may take to arrive, however it trickles in.
inline constexpr DWORD kPipeReplyDeadlineMs = 30000;

// Reads fragments and parses each as it comes, until the reply is whole (a
// reply without a length or coding when the agent core closes its end).
// Throws ReadPipeChunk's errors (a reply cut off by the close among them),
// std::runtime_error "parsing error: <text>" (the reply's first 64 KiB,
// secrets masked) for a reply that is no well-formed HTTP, and
// ZolkErrorException code 4 (kZolkBadResponse) for a reply beyond a ceiling
// of HttpReplyLimits ("reply from pipe refused: <which>") or not whole
// within `deadlineMs` ("failed to read response from pipe: no whole reply
// within <n> ms").
PipeHttpResponse ReadHttpResponse(HANDLE pipe);
PipeHttpResponse ReadHttpResponse(HANDLE pipe, DWORD deadlineMs);

}  // namespace ZirnelClient
