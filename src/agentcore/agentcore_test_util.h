// Helpers shared by the agent-core client's tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agentcore/zolk_records.h"
#include "foundation/strings.h"

namespace agentcore_test {

inline std::string Narrow(const std::wstring& text)
{
    std::string out;
    Common::WideToUtf8(out, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return out;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A log callback (SetZolkLogCallback) that keeps each line in the
// std::vector<std::string> its user word points to.
inline void CollectLine(const char* line, uintptr_t userWord)
{
    reinterpret_cast<std::vector<std::string>*>(userWord)->emplace_back(line);
}

inline zolk_request_t MakeRequest(const std::string& method, const std::string& path, const std::string& body = "")
{
    zolk_request_t request;
    request.method = method;
    request.path = path;
    request.body = body;
    return request;
}

// The request as the loopback peer's /echo received it: request line, header
// lines, empty line, body.
struct Echo {
    std::string requestLine;
    std::vector<std::string> headers;
    std::string body;

    explicit Echo(const std::string& text)
    {
        const size_t end = text.find("\r\n\r\n");
        body = end == std::string::npos ? "" : text.substr(end + 4);
        const std::string head = text.substr(0, end);
        size_t at = 0;
        while (at <= head.size()) {
            size_t next = head.find("\r\n", at);
            if (next == std::string::npos)
                next = head.size();
            (at == 0 ? requestLine : headers.emplace_back()) = head.substr(at, next - at);
            at = next + 2;
        }
    }
    bool Has(const std::string& line) const
    {
        for (const std::string& header : headers)
            if (header == line)
                return true;
        return false;
    }
    // Whether a header line starts with `prefix`.
    bool HasName(const std::string& prefix) const
    {
        for (const std::string& header : headers)
            if (header.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    // How many header lines carry `name`.
    size_t CountName(const std::string& name) const
    {
        size_t n = 0;
        for (const std::string& header : headers)
            n += header.compare(0, name.size() + 1, name + ":") == 0 ? 1 : 0;
        return n;
    }
};

// Replies of the loopback peer one byte above the ceiling of a reply held in
// memory (256 MiB): one announces its length and then sends only 100 KB, so
// that only a refusal before the body comes names it as too large; the other
// announces none and sends it all. Receiving 256 MiB through Wine's sockets
// takes minutes: there only the announced one runs.
struct OversizedReply {
    const char* name;
    std::string path;
};

inline std::vector<OversizedReply> OversizedReplies()
{
    const std::string size = std::to_string((size_t{256} << 20) + 1);
    std::vector<OversizedReply> replies{{"Announced", "/cut?n=100000&announce=" + size}};
#ifndef _WIN32
    replies.push_back({"Unannounced", "/bytes?unannounced=1&n=" + size});
#endif
    return replies;
}

}  // namespace agentcore_test
