#include "agentcore/http_response_parser.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <utility>
#include <vector>

namespace {

using Result = ZirnelClient::HttpResponseParser::Result;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct ReplyCase {
    const char* name;
    std::string text;
    Result result;
    unsigned status = 0;
    std::string statusText;
    std::string body;
    Headers headers;
    bool keepAlive = false;
};

void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<ReplyCase>& Cases()
{
    static const std::vector<ReplyCase> cases = {
        {"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", Result::Complete, 200, "OK", "hi",
         {{"Content-Length", "2"}}, true},
        {"ChunkedWithTrailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\nExpires: 0\r\n\r\n",
         Result::Complete, 200, "OK", "Wikipedia", {{"Transfer-Encoding", "chunked"}}, true},
        {"ChunkedUpperCaseHex",
         "HTTP/1.1 200 OK\r\ntransfer-encoding: CHUNKED\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n", Result::Complete, 200,
         "OK", "0123456789", {{"transfer-encoding", "CHUNKED"}}, true},
        {"NoReasonPhrase", "HTTP/1.1 200 \r\nContent-Length: 2\r\nX-A: b\r\n\r\nok", Result::Complete, 200, "", "ok",
         {{"Content-Length", "2"}, {"X-A", "b"}}, true},
        {"ErrorStatus",
         "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 5\r\nConnection: close\r\n\r\nbusy!", Result::Complete,
         503, "Service Unavailable", "busy!", {{"Content-Length", "5"}, {"Connection", "close"}}, false},
        {"NoLengthEndsAtTheEmptyLine", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nnot read", Result::Complete, 200, "OK",
         "", {{"Server", "x"}}, false},
        {"ZeroLength", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", Result::Complete, 204, "No Content",
         "", {{"Content-Length", "0"}}, true},
        {"KeepAliveAskedOnHttp10", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\n", Result::Complete, 200, "OK",
         "", {{"Connection", "Keep-Alive"}}, true},
        {"ContinuationLine", "HTTP/1.1 200 OK\r\nX-Long: a\r\n  b\r\nContent-Length: 1\r\n\r\nz", Result::Complete,
         200, "OK", "z", {{"X-Long", "ab"}, {"Content-Length", "1"}}, true},
        {"BodyBytesOfAnyValue", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n" + std::string("\xff\x00\x01", 3),
         Result::Complete, 200, "OK", std::string("\xff\x00\x01", 3), {{"Content-Length", "3"}}, true},
        {"CutInTheStatusLine", "HTTP/1.1 2", Result::NeedMore, 0, "", "", {}, false},
        {"CutInTheBody", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab", Result::NeedMore, 0, "", "", {}, false},
        {"HugeLengthWaitsWithoutReserving",
         "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\nab", Result::NeedMore, 0, "", "", {}, false},
        {"CodeWithoutSpace", "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", Result::Error, 0, "", "", {}, false},
        {"TwoDigitCode", "HTTP/1.1 20 OK\r\n\r\n", Result::Error, 0, "", "", {}, false},
        {"FourDigitCode", "HTTP/1.1 2000 OK\r\n\r\n", Result::Error, 0, "", "", {}, false},
        {"HeaderNameWithSpace", "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", Result::Error, 0, "", "", {}, false},
        {"HeaderNameWithAt", "HTTP/1.1 200 OK\r\nBad@Name: x\r\n\r\n", Result::Error, 0, "", "", {}, false},
        {"ContentLengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\n", Result::Error, 0, "", "", {}, false},
        {"ContentLengthTooLarge", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", Result::Error, 0, "", "", {}, false},
        {"ChunkSizeNotHex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", Result::Error, 0, "", "", {}, false},
        {"ChunkSizeTooLarge", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
         Result::Error, 0, "", "", {}, false},
        {"ChunkWithoutItsLineEnd", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab", Result::Error, 0, "", "", {}, false},
        {"NotHttp", "<html>", Result::Error, 0, "", "", {}, false},
        {"HighByteInReason", "HTTP/1.1 200 \xc3\xa9\r\n\r\n", Result::Error, 0, "", "", {}, false},
    };
    return cases;
}

Result ParseWhole(const std::string& text, ZirnelClient::PipeHttpResponse& response)
{
    ZirnelClient::HttpResponseParser parser;
    return parser.Parse(response, text.data(), text.size());
}

void ExpectReply(const ReplyCase& c, Result result, const ZirnelClient::PipeHttpResponse& response)
{
    ASSERT_EQ(result, c.result);
    if (c.result != Result::Complete)
        return;
    EXPECT_EQ(response.statusCode, c.status);
    EXPECT_EQ(response.statusText, c.statusText);
    EXPECT_EQ(std::string(response.content.begin(), response.content.end()), c.body);
    EXPECT_EQ(response.headers, c.headers);
    EXPECT_EQ(response.keepAlive, c.keepAlive);
}

class HttpResponseParserTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(HttpResponseParserTest, WholeReply)
{
    ZirnelClient::PipeHttpResponse response;
    ExpectReply(GetParam(), ParseWhole(GetParam().text, response), response);
}

// The transport parses the accumulated text afresh after every fragment: no
// prefix of a reply may complete early or fail when the whole does not.
TEST_P(HttpResponseParserTest, EveryPrefixParsedAfreshWaitsForMore)
{
    const ReplyCase& c = GetParam();
    ZirnelClient::PipeHttpResponse whole;
    const Result wholeResult = ParseWhole(c.text, whole);
    for (size_t length = 0; length < c.text.size(); ++length) {
        ZirnelClient::PipeHttpResponse response;
        const Result result = ParseWhole(c.text.substr(0, length), response);
        if (result != Result::NeedMore && result == wholeResult) {
            // The reply (or its fault) lies in this prefix already.
            ExpectReply(c, result, response);
            break;
        }
        ASSERT_EQ(result, Result::NeedMore) << "prefix of " << length << " bytes";
    }
}

// The same parser fed the reply in two fragments, split at every byte, ends as
// the whole reply does.
TEST_P(HttpResponseParserTest, SplitAtEveryByte)
{
    const ReplyCase& c = GetParam();
    for (size_t split = 0; split <= c.text.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        ZirnelClient::PipeHttpResponse response;
        ZirnelClient::HttpResponseParser parser;
        Result result = parser.Parse(response, c.text.data(), split);
        if (result == Result::NeedMore)
            result = parser.Parse(response, c.text.data() + split, c.text.size() - split);
        ExpectReply(c, result, response);
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, HttpResponseParserTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpResponseParser, BytesAfterACompleteReplyAreNotRead)
{
    const std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhiTRAILING GARBAGE";
    ZirnelClient::PipeHttpResponse response;
    EXPECT_EQ(ParseWhole(text, response), Result::Complete);
    EXPECT_EQ(std::string(response.content.begin(), response.content.end()), "hi");
}

TEST(HttpResponseParser, VersionNumbersAreRead)
{
    ZirnelClient::PipeHttpResponse response;
    ASSERT_EQ(ParseWhole("HTTP/12.34 200 OK\r\n\r\n", response), Result::Complete);
    EXPECT_EQ(response.versionMajor, 12);
    EXPECT_EQ(response.versionMinor, 34);
    EXPECT_TRUE(response.keepAlive);  // a major version above 1
}

}  // namespace
