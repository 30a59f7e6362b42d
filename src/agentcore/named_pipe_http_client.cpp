#include "agentcore/named_pipe_http_client.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "agentcore/zolk_error.h"
#include "agentcore/zolk_log.h"
#include "foundation/secret_masking.h"
#include "foundation/strings.h"
#include "system/local_servers.h"

namespace {

constexpr int kOpenAttempts = 5;
constexpr DWORD kBusyWaitMs = 1000;
constexpr DWORD kPollMs = 100;
// 5 seconds in the 100-nanosecond units of the system time.
constexpr unsigned long long kChunkTimeout = 49999999;
// How much of a reply that does not parse its error shows.
constexpr size_t kMaxErrorText = 64 * 1024;

// Named pipes as the agent core serves them need Windows 6.0 or later. Read
// on each opening (a cheap call), so one process sees the machine it runs on.
DWORD WindowsMajorVersion()
{
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    return ::GetVersionExW(&info) ? info.dwMajorVersion : 0;
}

unsigned long long SystemTimeUnits()
{
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Any user may serve a pipe of a free name: the location its server
// reports, where credentials go next, is taken only from a server that runs
// as LocalSystem, the agent core's account. Closes the pipe when it fails.
void CheckPipeServer(HANDLE& pipe, const std::string& pipePath)
{
    uint32_t error = 0;
    const uint32_t server = Windows::GetPipeServerProcessId(pipe, error);
    if (server != 0 && Windows::IsSystemProcess(server, error))
        return;
    ::CloseHandle(pipe);
    pipe = INVALID_HANDLE_VALUE;
    std::string message = server == 0 ? "can't identify the server of pipe '" + pipePath + "'"
                                      : "the server of pipe '" + pipePath + "' (process " + std::to_string(server) +
                                            ") does not run as LocalSystem";
    if (error != 0)
        message += ", err code = " + std::to_string(error);
    ZirnelClient::ZolkLog(ZirnelClient::kZolkLogError, message);
    throw ZirnelClient::ZolkErrorException(ZirnelClient::kZolkConnectionError, message, std::string(), std::string(), 0,
                                           std::string());
}

[[noreturn]] void ThrowReadFailure(DWORD error)
{
    throw ZirnelClient::PipeTransferFailure(true, error);
}

// The system's own words for an error, as part of a line: lower-case
// first letter, no final period; "" when the system has none.
std::string SystemText(DWORD error)
{
    LPSTR buffer = nullptr;
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                         nullptr, error, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text = length != 0 && buffer != nullptr ? std::string(buffer, length) : std::string();
    if (buffer != nullptr)
        ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] < 'A' || text[1] > 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

[[noreturn]] void ThrowTimeout()
{
    throw std::runtime_error("failed to read response from pipe: timeout");
}

struct ChunkRead {
    std::string bytes;
    DWORD error = 0;              // of the query or the read
    bool timedOut = false;        // no byte within the time of one chunk
    bool deadlinePassed = false;  // the reply's deadline came first
};

// Waits (polling) until the pipe holds bytes, at most the time of one chunk
// and never past `deadlineMs` after `replyStart` (tick counts of GetTickCount,
// whose 64-bit form Windows XP lacks: a reply's deadline is far below the
// count's 49-day wrap; 0 for none), and reads exactly
// those; the text stops at the first NUL byte.
ChunkRead WaitAndRead(HANDLE pipe, DWORD replyStart, DWORD deadlineMs)
{
    ChunkRead read;
    const unsigned long long start = SystemTimeUnits();
    DWORD available = 0;
    for (;;) {
        // Checked before the bytes: a reply that never pauses still ends.
        const DWORD elapsed = ::GetTickCount() - replyStart;
        if (deadlineMs != 0 && elapsed >= deadlineMs) {
            read.deadlinePassed = true;
            return read;
        }
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            read.error = ::GetLastError();
            return read;
        }
        if (available > 0)
            break;
        if (SystemTimeUnits() - start > kChunkTimeout) {
            read.timedOut = true;
            return read;
        }
        ::Sleep(deadlineMs != 0 ? std::min<DWORD>(kPollMs, deadlineMs - elapsed) : kPollMs);
    }
    std::vector<char> buffer(static_cast<size_t>(available) + 1, '\0');
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer.data(), available, &got, nullptr)) {
        read.error = ::GetLastError();
        return read;
    }
    read.bytes.assign(buffer.data(), ::strnlen(buffer.data(), got));
    return read;
}

}  // namespace

ZirnelClient::PipeTransferFailure::PipeTransferFailure(bool reading, DWORD error)
    : std::runtime_error(std::string(reading ? "reading from" : "writing to") + " pipe failed, err code = " +
                         std::to_string(error)),
      reading_(reading), error_(error)
{
}

ZirnelClient::NamedPipeHttpClient::NamedPipeHttpClient(const std::string& pipePath) : pipePath_(pipePath)
{
    if (WindowsMajorVersion() < 6)
        throw PipeNotSupported();
    const std::wstring path = Common::FromUtf8String(pipePath);
    DWORD error = 0;
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        pipe_ = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe_ != INVALID_HANDLE_VALUE) {
            CheckPipeServer(pipe_, pipePath);
            return;
        }
        error = ::GetLastError();
        if (error == ERROR_PIPE_BUSY && attempt < kOpenAttempts)
            ::Sleep(kBusyWaitMs);
    }
    const std::string message = "can't open pipe '" + pipePath + "', err code = " + std::to_string(error);
    if (error == ERROR_FILE_NOT_FOUND)
        throw ZolkErrorException(kZolkConnectionError, message, std::string(), std::string(), 0, std::string());
    throw std::runtime_error(message);
}

ZirnelClient::NamedPipeHttpClient::~NamedPipeHttpClient()
{
    if (pipe_ != INVALID_HANDLE_VALUE)
        ::CloseHandle(pipe_);
}

unsigned ZirnelClient::NamedPipeHttpClient::Get(const std::string& path)
{
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    DWORD written = 0;
    if (!::WriteFile(pipe_, request.data(), static_cast<DWORD>(request.size()), &written, nullptr))
        throw PipeTransferFailure(false, ::GetLastError());
    const PipeHttpResponse response = ReadHttpResponse(pipe_);
    body_.append(response.content.begin(), response.content.end());
    return response.statusCode;
}

unsigned ZirnelClient::NamedPipeHttpClient::GetExplained(const std::string& path)
{
    const std::string request = "GET " + path.substr(0, path.find('?'));
    try {
        return Get(path);
    } catch (const PipeTransferFailure& failure) {
        std::string cause = "err code = " + std::to_string(failure.Error());
        if (const std::string words = SystemText(failure.Error()); !words.empty())
            cause += " (" + words + ")";
        throw std::runtime_error(std::string(failure.IsRead() ? "reading from" : "writing to") + " pipe " +
                                 pipePath_ + " failed for " + request + ": " + cause);
    } catch (const ZolkErrorException& error) {
        throw ZolkErrorException(error.Code(), "pipe " + pipePath_ + ", " + request + ": " + error.Message(),
                                 error.Domain(), error.Reason(), error.HttpStatus(), error.DebugMessage());
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("pipe " + pipePath_ + ", " + request + ": " + error.what());
    }
}

std::string ZirnelClient::ReadPipeChunk(HANDLE pipe)
{
    const ChunkRead read = WaitAndRead(pipe, 0, 0);
    if (read.timedOut)
        ThrowTimeout();
    if (read.error != 0)
        ThrowReadFailure(read.error);
    return read.bytes;
}

ZirnelClient::PipeHttpResponse ZirnelClient::ReadHttpResponse(HANDLE pipe)
{
    return ReadHttpResponse(pipe, kPipeReplyDeadlineMs);
}

ZirnelClient::PipeHttpResponse ZirnelClient::ReadHttpResponse(HANDLE pipe, DWORD deadlineMs)
{
    const DWORD start = ::GetTickCount();
    PipeHttpResponse response;
    HttpResponseParser parser;
    // The reply's first bytes, for the error of one that does not parse.
    std::string text;
    for (;;) {
        const ChunkRead read = WaitAndRead(pipe, start, deadlineMs);
        if (read.deadlinePassed)
            throw ZolkErrorException(kZolkBadResponse,
                                     "failed to read response from pipe: no whole reply within " +
                                         std::to_string(deadlineMs) + " ms",
                                     std::string(), std::string(), 0, std::string());
        if (read.timedOut)
            ThrowTimeout();
        if (read.error != 0) {
            // A body without a length ends where the agent core closes its end.
            if (read.error == ERROR_BROKEN_PIPE && parser.Finish(response) == HttpResponseParser::Result::Complete)
                return response;
            ThrowReadFailure(read.error);
        }
        text.append(read.bytes, 0, std::min(read.bytes.size(), kMaxErrorText - text.size()));
        switch (parser.Parse(response, read.bytes.data(), read.bytes.size())) {
        case HttpResponseParser::Result::Complete:
            return response;
        case HttpResponseParser::Result::NeedMore:
            break;
        case HttpResponseParser::Result::Error:
            if (parser.GetFault() == HttpResponseParser::Fault::Malformed)
                throw std::runtime_error("parsing error: " + Common::MaskBodyText(Common::MaskHeaderText(text)));
            throw ZolkErrorException(kZolkBadResponse, "reply from pipe refused: " + parser.FaultText(),
                                     std::string(), std::string(), 0, std::string());
        }
    }
}
