// Fuzzes the agent core's reply over its pipe through the transport's
// parser: the input fed whole and fed in three slices, cut at points
// derived from the input, ends the same way (result, fault, and for a whole
// reply every field), both before and after the stream's end is told; a
// whole reply keeps within every ceiling. The input's last byte picks the
// default ceilings or small ones, so that each ceiling is met.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "agentcore/http_response_parser.h"
#include "fuzz_check.h"

namespace {

using Parser = ZirnelClient::HttpResponseParser;
using ZirnelClient::HttpReplyLimits;
using ZirnelClient::PipeHttpResponse;

struct Outcome {
    Parser::Result result = Parser::Result::NeedMore;
    Parser::Fault fault = Parser::Fault::None;
    Parser::Result finished = Parser::Result::NeedMore;
    PipeHttpResponse response;
};

Outcome Run(const HttpReplyLimits& limits, const char* data, size_t size, const std::vector<size_t>& cuts)
{
    Outcome outcome;
    Parser parser(limits);
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(size);
    for (const size_t end : ends) {
        outcome.result = parser.Parse(outcome.response, data + at, end - at);
        at = end;
        if (outcome.result != Parser::Result::NeedMore)
            break;
    }
    outcome.finished = parser.Finish(outcome.response);
    outcome.fault = parser.GetFault();
    return outcome;
}

bool SameReply(const PipeHttpResponse& a, const PipeHttpResponse& b)
{
    return a.versionMajor == b.versionMajor && a.versionMinor == b.versionMinor && a.headers == b.headers &&
           a.content == b.content && a.keepAlive == b.keepAlive && a.statusCode == b.statusCode &&
           a.statusText == b.statusText;
}

void CheckBounds(const HttpReplyLimits& limits, const PipeHttpResponse& response)
{
    FUZZ_CHECK(response.content.size() <= limits.body);
    FUZZ_CHECK(response.headers.size() <= limits.headerCount);
    FUZZ_CHECK(response.statusCode >= 100 && response.statusCode <= 999);
    FUZZ_CHECK(response.statusText.size() <= limits.statusLine);
    for (const auto& [name, value] : response.headers)
        FUZZ_CHECK(!name.empty() && name.size() + 1 + value.size() <= limits.headerLine);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const auto* data = reinterpret_cast<const char*>(bytes);
    HttpReplyLimits limits;
    if (size > 0 && (bytes[size - 1] & 1) != 0) {
        limits.statusLine = 24;
        limits.headerLine = 32;
        limits.headerCount = 4;
        limits.chunkSizeLine = 8;
        limits.body = 64;
    }
    // Cut points from a hash of the input, so that every run cuts elsewhere.
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 16777619u;
    size_t first = size == 0 ? 0 : hash % (size + 1);
    size_t second = size == 0 ? 0 : (hash >> 16) % (size + 1);
    if (second < first)
        std::swap(first, second);

    const Outcome whole = Run(limits, data, size, {});
    const Outcome split = Run(limits, data, size, {first, second});
    FUZZ_CHECK(whole.result == split.result);
    FUZZ_CHECK(whole.fault == split.fault);
    FUZZ_CHECK(whole.finished == split.finished);
    // A fault, and only a fault, is an error, and the stream's end does not
    // undo one.
    FUZZ_CHECK((whole.finished == Parser::Result::Error) == (whole.fault != Parser::Fault::None));
    FUZZ_CHECK(whole.result != Parser::Result::Error || whole.finished == Parser::Result::Error);
    if (whole.finished == Parser::Result::Complete) {
        FUZZ_CHECK(SameReply(whole.response, split.response));
        CheckBounds(limits, whole.response);
    }
    return 0;
}
