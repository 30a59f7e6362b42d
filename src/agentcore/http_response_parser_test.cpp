/*
 * Runs the HTTP reply parser over one table of replies, each paired with the result, fault and
 * fields it must give. The rows go through four parameterised tests that differ in how the bytes
 * are sliced: whole, cut to a prefix on a fresh parser, split in two at each offset, and byte by
 * byte. Feed drives a parser through the slices and signals the stream's end where the row asks
 * for it; ExpectReply then compares the outcome with the row. Separate tests cover what a row
 * cannot express, such as calls after a settled reply, the fault texts and a body of two million
 * bytes.
 */
#include "agentcore/http_response_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Parser = ZirnelClient::HttpResponseParser;
using Result = Parser::Result;
using Fault = Parser::Fault;
using Headers = std::vector<std::pair<std::string, std::string>>;
using ZirnelClient::HttpReplyLimits;
using ZirnelClient::PipeHttpResponse;

struct ReplyCase {
    const char* name;
    // Parsed by its size and not up to a terminator, so a reply may hold zero bytes; such a row
    // must build its string with an explicit length, or the literal ends at the first zero.
    std::string text;
    Result result;
    Fault fault = Fault::None;
    unsigned status = 0;
    std::string statusText;
    std::string body;
    Headers headers;
    bool keepAlive = false;
    bool streamEnds = false;  // the peer closes its end after the text
    // Left alone, this gives the default ceilings that some rows probe: 8192 bytes for the status
    // line and for a header line, 100 headers and 256 MiB of body.
    HttpReplyLimits limits;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReplyCase. Without it a failing row would be shown as a dump of bytes.
void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

// Builds a row that must complete. keepAlive follows the version and the Connection header and is
// separate from streamEnds: HeadersAtTheirCeilings has no length, ends with the stream and still
// expects keepAlive to be true.
ReplyCase Valid(const char* name, std::string text, unsigned status, std::string statusText, std::string body,
                Headers headers, bool keepAlive, bool streamEnds = false, HttpReplyLimits limits = {})
{
    // Values are matched to the fields of ReplyCase by position. Neighbours of one type, such as
    // statusText and body or keepAlive and streamEnds, would still compile if swapped.
    return {name,  std::move(text), Result::Complete, Fault::None, status, std::move(statusText),
            std::move(body), std::move(headers), keepAlive, streamEnds, limits};
}

// Builds a row that must fail with the given fault. The reply's fields stay blank because they are
// not compared after an error. A Truncated row needs streamEnds, since a cut reply on an open
// stream is merely unfinished.
ReplyCase Invalid(const char* name, std::string text, Fault fault, bool streamEnds = false,
                  HttpReplyLimits limits = {})
{
    return {name, std::move(text), Result::Error, fault, 0, "", "", {}, false, streamEnds, limits};
}

// Builds a row whose text is sound so far but not finished. The stream must stay open: with
// streamEnds set, Feed would call Finish, and its answer would replace NeedMore.
ReplyCase Waiting(const char* name, std::string text)
{
    return {name, std::move(text), Result::NeedMore, Fault::None, 0, "", "", {}, false, false, {}};
}

// Small ceilings, so that a reply right at each one and one byte beyond it
// stay short.
HttpReplyLimits Small()
{
    HttpReplyLimits limits;
    // The version, the code and their blanks take 13 bytes, which leaves 7 for the reason: OKOKOKO
    // fits exactly, OKOKOKOK makes 21 and fails.
    limits.statusLine = 20;
    // Chunked rows need this very line to pass, so the ceiling cannot go lower. It covers a field
    // with its folds: 15 bytes, a joining blank and 14 more make 30 and fail, though either line
    // alone is within 26.
    limits.headerLine = 26;  // "Transfer-Encoding: chunked"
    // Trailers count against this too: two headers and two trailers make 4 and are refused.
    limits.headerCount = 3;
    // Leading zeros and extensions use up this length as well, so 00000005 and 5;ab=cde just fit,
    // while 000000005 and 5;ab=cdef are 9 bytes and do not.
    limits.chunkSizeLine = 8;
    // Measured over all chunks together: sizes 5 and 5 are accepted, while 5 and then 6 add up to
    // 11 and fail at the second size line, before its data arrives.
    limits.body = 10;
    return limits;
}

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
// Trailers are checked for form and counted, yet they are not expected among the headers, so this
// list also serves chunked rows that have trailers.
const Headers kChunkedHeaders = {{"Transfer-Encoding", "chunked"}};

// Makes count + 1 header lines, because the closing Content-Length is one of them: ManyHeaders(99)
// reaches the default ceiling of 100, and ManyHeaders(100) is the first to pass it. The zero
// length lets an accepted reply complete without the stream's end.
std::string ManyHeaders(size_t count)
{
    std::string text = "HTTP/1.1 200 OK\r\n";
    for (size_t i = 0; i < count; ++i)
        text += "X-" + std::to_string(i) + ": v\r\n";
    return text + "Content-Length: 0\r\n\r\n";
}

// Built on the first call and kept for the life of the program. A new row runs under every slicing
// at once, so its outcome must not depend on how the bytes arrive.
const std::vector<ReplyCase>& Cases()
{
    // Some long rows pass a default ceiling by a single byte: the 13 bytes before the reason plus
    // 8180 make 8193, and so do the 8 bytes before the X-Long value plus 8185.
    // LengthThatFitsNoNumber is 2^64, one more than an unsigned 64-bit value can hold; its digits
    // are well formed, so it is BodyTooLarge and not Malformed.
    static const std::vector<ReplyCase> cases = {
        // Whole replies.
        Valid("ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", 200, "OK", "hi",
              {{"Content-Length", "2"}}, true),
        Valid("ChunkedWithTrailer",
              kChunkedHead + "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\nExpires: 0\r\n\r\n", 200, "OK", "Wikipedia",
              kChunkedHeaders, true),
        Valid("ChunkedUpperCaseHex",
              "HTTP/1.1 200 OK\r\ntransfer-encoding: CHUNKED\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n", 200, "OK",
              "0123456789", {{"transfer-encoding", "CHUNKED"}}, true),
        Valid("ChunkExtensionsOfEveryForm",
              kChunkedHead + "0004 ; a = b ;flag;q=\"x \\\"y\\\" ;z\"\r\nWiki\r\n3;n=v\r\n!!!\r\n0;last\r\n\r\n", 200,
              "OK", "Wiki!!!", kChunkedHeaders, true),
        Valid("SeveralTrailersOneFolded",
              kChunkedHead + "2\r\nab\r\n0\r\nExpires: 0\r\nX-Sum: 12\r\n  34\r\nX-Empty:\r\n\r\n", 200, "OK", "ab",
              kChunkedHeaders, true),
        Valid("ChunkedOverridesALength",
              "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n", 200,
              "OK", "z", {{"Content-Length", "100"}, {"Transfer-Encoding", "chunked"}}, true),
        Valid("NoReasonPhrase", "HTTP/1.1 200 \r\nContent-Length: 2\r\nX-A: b\r\n\r\nok", 200, "", "ok",
              {{"Content-Length", "2"}, {"X-A", "b"}}, true),
        Valid("ErrorStatus", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 5\r\nConnection: close\r\n\r\nbusy!",
              503, "Service Unavailable", "busy!", {{"Content-Length", "5"}, {"Connection", "close"}}, false),
        Valid("ZeroLength", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", 204, "No Content", "",
              {{"Content-Length", "0"}}, true),
        Valid("NoContentHasNoBody", "HTTP/1.1 204 No Content\r\nServer: x\r\n\r\n", 204, "No Content", "",
              {{"Server", "x"}}, true),
        Valid("NotModifiedHasNoBodyWhateverItsLength",
              "HTTP/1.1 304 Not Modified\r\nContent-Length: 120\r\nETag: \"a\"\r\n\r\n", 304, "Not Modified", "",
              {{"Content-Length", "120"}, {"ETag", "\"a\""}}, true),
        Valid("InterimReplyBeforeTheFinalOne",
              "HTTP/1.1 100 Continue\r\nX-I: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", 200, "OK", "x",
              {{"Content-Length", "1"}}, true),
        Valid("Http10BodyEndsWithTheStream", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nread to the end", 200, "OK",
              "read to the end", {{"Server", "x"}}, false, true),
        Valid("Http11BodyWithoutLengthEndsWithTheStream", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc", 200,
              "OK", "abc", {{"Connection", "close"}}, false, true),
        Valid("KeepAliveAskedOnHttp10", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\n", 200, "OK", "",
              {{"Connection", "Keep-Alive"}}, true, true),
        Valid("ContinuationLine", "HTTP/1.1 200 OK\r\nX-Long: a\r\n  b\r\nContent-Length: 1\r\n\r\nz", 200, "OK", "z",
              {{"X-Long", "a b"}, {"Content-Length", "1"}}, true),
        Valid("FoldsOfTabsAndSpaces", "HTTP/1.1 200 OK\r\nX-F: one\r\n\ttwo  \r\n \t three\r\nContent-Length: 0\r\n\r\n",
              200, "OK", "", {{"X-F", "one two three"}, {"Content-Length", "0"}}, true),
        Valid("BlanksAroundValuesAreNotKept",
              "HTTP/1.1 200 OK\r\nContent-Length:2\r\nX-A: \t spaced  value \t\r\nX-Empty:\r\n\r\nok", 200, "OK", "ok",
              {{"Content-Length", "2"}, {"X-A", "spaced  value"}, {"X-Empty", ""}}, true),
        Valid("RepeatedLengthsThatAgree", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3, 3\r\n\r\nabc",
              200, "OK", "abc", {{"Content-Length", "3"}, {"Content-Length", "3, 3"}}, true),
        Valid("BodyBytesOfAnyValue", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n" + std::string("\xff\x00\x01", 3),
              200, "OK", std::string("\xff\x00\x01", 3), {{"Content-Length", "3"}}, true),
        Valid("HighBytesInAValue", "HTTP/1.1 200 OK\r\nX-N: caf\xc3\xa9\r\nContent-Length: 0\r\n\r\n", 200, "OK", "",
              {{"X-N", "caf\xc3\xa9"}, {"Content-Length", "0"}}, true),

        // Replies right at each ceiling.
        Valid("StatusLineAtItsCeiling", "HTTP/1.1 200 OKOKOKO\r\nContent-Length: 0\r\n\r\n", 200, "OKOKOKO", "",
              {{"Content-Length", "0"}}, true, false, Small()),
        Valid("HeadersAtTheirCeilings", "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nX-A: " + std::string(21, 'v') +
                                            "\r\n\r\nabcdefghij",
              200, "OK", "abcdefghij", {{"A", "1"}, {"B", "2"}, {"X-A", std::string(21, 'v')}}, true, true, Small()),
        Valid("ChunksAtTheirCeilings", kChunkedHead + "00000005\r\n12345\r\n5;ab=cde\r\n67890\r\n0\r\nT: 1\r\n\r\n",
              200, "OK", "1234567890", kChunkedHeaders, true, false, Small()),
        Valid("LengthAtTheCeilingIsAwaited",
              "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 200, "OK", "0123456789",
              {{"Content-Length", "10"}}, true, false, Small()),
        Valid("HundredHeaders", ManyHeaders(99), 200, "OK", "",
              [] {
                  // Headers are compared in order, so the list repeats the order of the text: X-0
                  // to X-98, then Content-Length as the hundredth.
                  Headers headers;
                  for (size_t i = 0; i < 99; ++i)
                      headers.emplace_back("X-" + std::to_string(i), "v");
                  headers.emplace_back("Content-Length", "0");
                  return headers;
              }(),
              true),

        // Replies still on their way.
        Waiting("CutInTheStatusLine", "HTTP/1.1 2"),
        Waiting("CutInTheBody", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab"),
        Waiting("BodyWithoutLengthWaitsForTheEnd", "HTTP/1.0 200 OK\r\n\r\nmore may come"),
        Waiting("LengthAtTheDefaultCeilingIsAwaited", "HTTP/1.1 200 OK\r\nContent-Length: 268435456\r\n\r\nab"),

        // Replies cut off by the end of the stream.
        Invalid("StreamEndsInTheStatusLine", "HTTP/1.1 2", Fault::Truncated, true),
        Invalid("StreamEndsInTheHeaders", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n", Fault::Truncated, true),
        Invalid("StreamEndsInTheBody", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab", Fault::Truncated, true),
        Invalid("StreamEndsInAChunk", kChunkedHead + "4\r\nWi", Fault::Truncated, true),
        Invalid("StreamEndsBeforeTheLastChunk", kChunkedHead + "4\r\nWiki\r\n", Fault::Truncated, true),
        Invalid("StreamEndsInTheTrailers", kChunkedHead + "0\r\nExpires: 0\r\n", Fault::Truncated, true),

        // Malformed replies.
        Invalid("CodeWithoutSpace", "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", Fault::Malformed),
        Invalid("TwoDigitCode", "HTTP/1.1 20 OK\r\n\r\n", Fault::Malformed),
        Invalid("FourDigitCode", "HTTP/1.1 2000 OK\r\n\r\n", Fault::Malformed),
        Invalid("CodeBelow100", "HTTP/1.1 099 Low\r\n\r\n", Fault::Malformed),
        Invalid("VersionWithoutMinor", "HTTP/1 200 OK\r\n\r\n", Fault::Malformed),
        Invalid("VersionOfFiveDigits", "HTTP/10000.1 200 OK\r\n\r\n", Fault::Malformed),
        Invalid("NotHttp", "<html>", Fault::Malformed),
        Invalid("StatusLineEndsBeforeTheName", "HTT\r\n", Fault::Malformed),
        Invalid("HighByteInReason", "HTTP/1.1 200 \xc3\xa9\r\n\r\n", Fault::Malformed),
        Invalid("ControlByteInReason", "HTTP/1.1 200 O\x01K\r\n\r\n", Fault::Malformed),
        Invalid("BareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 0\n\n", Fault::Malformed),
        Invalid("BareCarriageReturnInAValue", "HTTP/1.1 200 OK\r\nX-A: a\rb\r\n\r\n", Fault::Malformed),
        Invalid("HeaderNameWithSpace", "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", Fault::Malformed),
        Invalid("HeaderNameWithAt", "HTTP/1.1 200 OK\r\nBad@Name: x\r\n\r\n", Fault::Malformed),
        Invalid("BlankBeforeTheColon", "HTTP/1.1 200 OK\r\nName : x\r\n\r\n", Fault::Malformed),
        Invalid("EmptyHeaderName", "HTTP/1.1 200 OK\r\n: x\r\n\r\n", Fault::Malformed),
        Invalid("HeaderWithoutColon", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", Fault::Malformed),
        Invalid("ControlByteInAValue", "HTTP/1.1 200 OK\r\nX-A: a\x01" "b\r\n\r\n", Fault::Malformed),
        Invalid("FoldWithoutAHeaderBefore", "HTTP/1.1 200 OK\r\n folded\r\n\r\n", Fault::Malformed),
        Invalid("ContentLengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\n", Fault::Malformed),
        Invalid("ContentLengthEmpty", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n", Fault::Malformed),
        Invalid("ContentLengthNegative", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", Fault::Malformed),
        Invalid("LengthsThatDisagree", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
                Fault::Malformed),
        Invalid("UnknownTransferCoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
                Fault::Malformed),
        Invalid("ChunkSizeNotHex", kChunkedHead + "zz\r\n", Fault::Malformed),
        Invalid("ChunkSizeEmpty", kChunkedHead + "\r\n", Fault::Malformed),
        Invalid("ChunkSizeWithTrailingText", kChunkedHead + "4 x\r\nWiki\r\n0\r\n\r\n", Fault::Malformed),
        Invalid("ChunkExtensionWithoutName", kChunkedHead + "4;=x\r\nWiki\r\n0\r\n\r\n", Fault::Malformed),
        Invalid("ChunkExtensionWithoutValue", kChunkedHead + "4;a=\r\nWiki\r\n0\r\n\r\n", Fault::Malformed),
        Invalid("ChunkExtensionQuoteNotClosed", kChunkedHead + "4;a=\"open\r\nWiki\r\n0\r\n\r\n", Fault::Malformed),
        Invalid("ChunkWithoutItsLineEnd", kChunkedHead + "1\r\nab", Fault::Malformed),
        Invalid("TrailerWithoutColon", kChunkedHead + "0\r\nExpires\r\n\r\n", Fault::Malformed),

        // Replies beyond a ceiling.
        Invalid("StatusLineBeyondTheDefaultCeiling", "HTTP/1.1 200 " + std::string(8180, 'r') + "\r\n\r\n",
                Fault::StatusLineTooLong),
        Invalid("StatusLineBeyondItsCeiling", "HTTP/1.1 200 OKOKOKOK\r\n\r\n", Fault::StatusLineTooLong, false,
                Small()),
        Invalid("HeaderLineBeyondTheDefaultCeiling",
                "HTTP/1.1 200 OK\r\nX-Long: " + std::string(8185, 'v') + "\r\n\r\n", Fault::HeaderLineTooLong),
        Invalid("HeaderLineBeyondItsCeiling", "HTTP/1.1 200 OK\r\nX-A: " + std::string(22, 'v') + "\r\n\r\n",
                Fault::HeaderLineTooLong, false, Small()),
        Invalid("FoldedFieldBeyondItsCeiling", "HTTP/1.1 200 OK\r\nX-A: 1234567890\r\n 12345678901234\r\n\r\n",
                Fault::HeaderLineTooLong, false, Small()),
        Invalid("TrailerLineBeyondItsCeiling", kChunkedHead + "0\r\nX-A: " + std::string(22, 'v') + "\r\n\r\n",
                Fault::HeaderLineTooLong, false, Small()),
        Invalid("HeadersBeyondTheDefaultCount", ManyHeaders(100), Fault::TooManyHeaders),
        Invalid("HeadersBeyondTheirCount", "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n",
                Fault::TooManyHeaders, false, Small()),
        Invalid("TrailersCountWithTheHeaders", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nB: 2\r\n\r\n"
                                               "0\r\nC: 3\r\nD: 4\r\n\r\n",
                Fault::TooManyHeaders, false, Small()),
        Invalid("ChunkSizeLineBeyondItsCeiling", kChunkedHead + "000000005\r\n12345\r\n0\r\n\r\n",
                Fault::ChunkSizeLineTooLong, false, Small()),
        Invalid("ChunkExtensionsBeyondTheCeiling", kChunkedHead + "5;ab=cdef\r\n12345\r\n0\r\n\r\n",
                Fault::ChunkSizeLineTooLong, false, Small()),
        Invalid("LengthBeyondTheDefaultCeiling", "HTTP/1.1 200 OK\r\nContent-Length: 268435457\r\n\r\n",
                Fault::BodyTooLarge),
        Invalid("LengthThatFitsNoNumber", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n",
                Fault::BodyTooLarge),
        Invalid("LengthBeyondItsCeiling", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", Fault::BodyTooLarge, false,
                Small()),
        Invalid("ChunkSizeThatFitsNoNumber", kChunkedHead + "10000000000000000\r\n", Fault::BodyTooLarge),
        Invalid("ChunksBeyondTheBodyCeiling", kChunkedHead + "5\r\n12345\r\n6\r\n", Fault::BodyTooLarge, false,
                Small()),
        Invalid("BodyToTheEndBeyondItsCeiling", "HTTP/1.0 200 OK\r\n\r\n01234567890", Fault::BodyTooLarge, true,
                Small()),
    };
    return cases;
}

struct Outcome {
    Result result = Result::NeedMore;
    Fault fault = Fault::None;
    // The same object goes to each call of one parser, which fills it slice by slice; a fresh one
    // per slice would lose what came earlier.
    PipeHttpResponse response;
};

// Feeds the reply in slices that end at `cuts` (ascending offsets), then
// tells the parser of the stream's end when the case has one.
Outcome Feed(const ReplyCase& c, const std::vector<size_t>& cuts)
{
    Outcome outcome;
    Parser parser(c.limits);
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    // The text's end closes the last slice, so no cuts at all means one whole slice. With a text
    // of 4 bytes, cuts {1} gives slices of 1 and 3 bytes, and cuts {4} gives the whole and then an
    // empty one.
    ends.push_back(c.text.size());
    for (const size_t end : ends) {
        outcome.result = parser.Parse(outcome.response, c.text.data() + at, end - at);
        at = end;
        // A complete or failed reply ends the run, so the first decisive answer is the one
        // reported and the text beyond it is not offered.
        if (outcome.result != Result::NeedMore)
            break;
    }
    // The stream's end matters only to an undecided parser: it completes a body that has no length
    // and turns a cut reply into Truncated. A settled reply keeps its result.
    if (outcome.result == Result::NeedMore && c.streamEnds)
        outcome.result = parser.Finish(outcome.response);
    outcome.fault = parser.GetFault();
    return outcome;
}

// Compares a run with its row. The fault is checked whatever the result, so a complete or waiting
// reply must also report Fault::None; the reply's fields are checked only for a complete one.
void ExpectReply(const ReplyCase& c, const Outcome& outcome)
{
    // Fatal, as the later checks mean nothing once the result differs. It returns from this
    // function only, so a caller that loops has to ask HasFatalFailure itself.
    ASSERT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.fault, c.fault);
    if (c.result != Result::Complete)
        return;
    const PipeHttpResponse& response = outcome.response;
    EXPECT_EQ(response.statusCode, c.status);
    EXPECT_EQ(response.statusText, c.statusText);
    EXPECT_EQ(std::string(response.content.begin(), response.content.end()), c.body);
    // Names and values must match byte for byte and in order: the spelling of transfer-encoding is
    // kept, repeated fields stay apart, and an interim reply's headers are absent.
    EXPECT_EQ(response.headers, c.headers);
    EXPECT_EQ(response.keepAlive, c.keepAlive);
}

class HttpResponseParserTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(HttpResponseParserTest, WholeReply)
{
    ExpectReply(GetParam(), Feed(GetParam(), {}));
}

// No prefix of a reply, parsed on its own, completes early or fails where
// the whole does not.
TEST_P(HttpResponseParserTest, EveryPrefixParsedAfreshWaitsForMore)
{
    const ReplyCase& c = GetParam();
    ReplyCase open = c;
    open.streamEnds = false;
    // Taken from a run and not from c.result, because without the stream's end a Truncated row, or
    // a body that runs to the end, is still NeedMore.
    const Result wholeResult = Feed(open, {}).result;
    // Starts with no bytes at all, which has to be NeedMore, and stops short of the full text,
    // which wholeResult already covers.
    for (size_t length = 0; length < c.text.size(); ++length) {
        ReplyCase prefix = open;
        prefix.text = c.text.substr(0, length);
        const Outcome outcome = Feed(prefix, {});
        // A settled prefix is allowed only with the whole reply's result. A malformed start may be
        // refused long before the text is over, and must then show the row's fault.
        if (outcome.result != Result::NeedMore && outcome.result == wholeResult) {
            // The reply (or its fault) lies in this prefix already.
            ExpectReply(open, outcome);
            break;
        }
        // Reached for NeedMore, and for a result that contradicts the whole, such as Complete on
        // the way to an error; the latter ends the test here.
        ASSERT_EQ(outcome.result, Result::NeedMore) << "prefix of " << length << " bytes";
    }
}

// The same parser fed the reply in two slices, split at every byte, ends as
// the whole reply does.
TEST_P(HttpResponseParserTest, SplitAtEveryByte)
{
    const ReplyCase& c = GetParam();
    // Both ends are included: 0 puts an empty slice before the reply, and the full size puts one
    // after it unless the first slice has settled the result.
    for (size_t split = 0; split <= c.text.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        ExpectReply(c, Feed(c, {split}));
        // Without this check a failing row would report again at each later split.
        if (HasFatalFailure())
            return;
    }
}

TEST_P(HttpResponseParserTest, ByteByByte)
{
    const ReplyCase& c = GetParam();
    std::vector<size_t> cuts;
    // Starts at 1 and stops before the size because Feed appends the end itself: 4 bytes give cuts
    // 1, 2 and 3, hence four slices of one byte.
    for (size_t at = 1; at < c.text.size(); ++at)
        cuts.push_back(at);
    ExpectReply(c, Feed(c, cuts));
}

// Makes one instance of each parameterised test per row, named after the row. googletest requires
// these names to be non-empty, unique and free of blanks and punctuation, which limits what a row
// may be called.
INSTANTIATE_TEST_SUITE_P(Replies, HttpResponseParserTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpResponseParser, BytesAfterACompleteReplyAreNotRead)
{
    const std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhiTRAILING GARBAGE";
    PipeHttpResponse response;
    Parser parser;
    EXPECT_EQ(parser.Parse(response, text.data(), text.size()), Result::Complete);
    EXPECT_EQ(std::string(response.content.begin(), response.content.end()), "hi");
    // Later bytes and the stream's end leave the reply as it is.
    EXPECT_EQ(parser.Parse(response, "more", 4), Result::Complete);
    EXPECT_EQ(parser.Finish(response), Result::Complete);
    EXPECT_EQ(std::string(response.content.begin(), response.content.end()), "hi");
}

TEST(HttpResponseParser, AFaultStays)
{
    PipeHttpResponse response;
    Parser parser;
    // Four bytes without a line end suffice: the first cannot begin an HTTP status line, so the
    // parser need not wait for more.
    ASSERT_EQ(parser.Parse(response, "XTTP", 4), Result::Error);
    EXPECT_EQ(parser.Parse(response, "HTTP/1.1 200 OK\r\n\r\n", 19), Result::Error);
    EXPECT_EQ(parser.Finish(response), Result::Error);
    // Still the first fault: Finish on a failed parser must not replace it with Truncated.
    EXPECT_EQ(parser.GetFault(), Fault::Malformed);
}

TEST(HttpResponseParser, VersionNumbersAreRead)
{
    PipeHttpResponse response;
    Parser parser;
    // Two digits in each number show that the whole number is read, and major and minor differ so
    // that a swap would be noticed.
    const std::string text = "HTTP/12.34 200 OK\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(parser.Parse(response, text.data(), text.size()), Result::Complete);
    EXPECT_EQ(response.versionMajor, 12);
    EXPECT_EQ(response.versionMinor, 34);
    EXPECT_TRUE(response.keepAlive);  // a major version above 1
}

// The texts the transport puts in its error name the ceiling that was passed.
TEST(HttpResponseParser, FaultTextsNameTheirCeiling)
{
    struct TextCase {
        const char* name;
        std::string text;
        std::string fault;
    };
    // The parsers get no limits, so each text passes a default ceiling. The status, header and
    // chunk-size texts stop without a line end, so the fault has to come from the length alone,
    // while the line is still open.
    const TextCase cases[] = {
        {"Body", "HTTP/1.1 200 OK\r\nContent-Length: 268435457\r\n\r\n", "the body is larger than 256 MiB"},
        {"StatusLine", "HTTP/1.1 200 " + std::string(8200, 'r'), "the status line is longer than 8192 bytes"},
        {"HeaderLine", "HTTP/1.1 200 OK\r\nX: " + std::string(8200, 'v'), "a header line is longer than 8192 bytes"},
        {"HeaderCount", ManyHeaders(101), "the reply has more than 100 header lines"},
        {"ChunkSizeLine", kChunkedHead + std::string(1030, '0'), "a chunk-size line is longer than 1024 bytes"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        PipeHttpResponse response;
        Parser parser;
        ASSERT_EQ(parser.Parse(response, c.text.data(), c.text.size()), Result::Error);
        EXPECT_EQ(parser.FaultText(), c.fault);
    }
}

// A large chunked body arrives in many small slices: the parser takes each
// slice where the last one stopped, and the body grows by doubling, so the
// work stays linear in the reply's size.
TEST(HttpResponseParser, ManySmallChunksInManyPieces)
{
    std::string text = kChunkedHead;
    std::string body;
    // Each round adds 106 bytes: 4 of size line, 100 of data and 2 of line end, 64 being 100 in
    // hex. The letter changes from chunk to chunk, so a lost or misplaced chunk shows in the
    // comparison.
    for (int i = 0; i < 20000; ++i) {
        const std::string data(100, static_cast<char>('a' + i % 26));
        text += "64\r\n" + data + "\r\n";
        body += data;
    }
    text += "0\r\n\r\n";
    PipeHttpResponse response;
    Parser parser;
    Result result = Result::NeedMore;
    // 106 is one more than a multiple of 7, so the slice boundaries shift by a byte with each
    // chunk and fall in size lines, data and line ends alike. The minimum keeps the last slice, 4
    // bytes here, within the text.
    for (size_t at = 0; at < text.size() && result == Result::NeedMore; at += 7)
        result = parser.Parse(response, text.data() + at, std::min<size_t>(7, text.size() - at));
    ASSERT_EQ(result, Result::Complete);
    EXPECT_EQ(std::string(response.content.begin(), response.content.end()), body);
}

}  // namespace
