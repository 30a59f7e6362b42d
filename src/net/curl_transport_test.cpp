/*
 * Exercises the libcurl transport from its callers' side: the URL, loopback and header helpers are
 * called directly, the rest goes over real connections. A typical test takes a transport from Make
 * or MakeBasic, fills an Http::Request, sends it to the local HTTP peer and reads back what the
 * peer echoed. Failures are caught by ErrorOf and judged by their code, their fields and the
 * libcurl error held as their cause. The peer is a static member shared by the tests of a fixture,
 * while options and transports are built anew by each test. Later tests open a log channel on a
 * scratch machine or start a proxy, and must do so before the request they look at.
 */
#include "net/curl_transport.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include "curl_fault_test.h"
#include "foundation/error.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "net/curl_ssl_options.h"
#include "net/http_error.h"
#include "testpeers/http_peer.h"
#include "testpeers/http_peer_fixture.h"
#include "testpeers/tinyproxy_peer.h"
#include "testsupport/machine_fixture.h"

namespace {

using Http::Curl::GlobalOptions;

std::string Text(const std::vector<uint8_t>& bytes)
{
    // Copies by range, so zero bytes in a body survive and no terminator is needed. Bytes does the
    // reverse and adds no terminator either.
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The request line of an /echo answer.
std::string RequestLine(const Http::TransportResult& result)
{
    const std::string text = Text(result.body);
    // Without any line end, find gives npos and the whole text is returned, so a failed comparison
    // shows what really came back.
    return text.substr(0, text.find("\r\n"));
}

// The header block of an /echo answer (request line excluded) and its body.
std::string EchoedHeaders(const Http::TransportResult& result)
{
    const std::string text = Text(result.body);
    const size_t start = text.find("\r\n") + 2;
    // The + 2 keeps the line end of the last header, so callers can search for "Name: value\r\n"
    // whichever place the header has. With no headers at all the length works out as 0: the first
    // line end and the blank line then start at the same spot, 2 before start.
    return text.substr(start, text.find("\r\n\r\n") - start + 2);
}

std::string EchoedBody(const Http::TransportResult& result)
{
    const std::string text = Text(result.body);
    // Skips the 4 bytes of the blank line. The first blank line is the end of the headers, so
    // further blank lines inside the body are left in it.
    return text.substr(text.find("\r\n\r\n") + 4);
}

bool HasHeader(const std::string& headers, const std::string& name)
{
    // The line end put in front lets the first header match like the others. Anchoring the name to
    // a line start and a colon keeps "Cookie" from matching inside "Set-Cookie:" or in a value.
    // The comparison is case-sensitive.
    return ("\r\n" + headers).find("\r\n" + name + ":") != std::string::npos;
}

// A port on which nothing listens: bound by a libcurl-free probe and released.
int ClosedPort()
{
    // Port 1 on loopback needs privileges to listen on and is never served here.
    return 1;
}

// Fixture for the tests that talk to the peer. Its helpers are static and keep nothing between
// calls, so a test may change the options it was given without touching another test's.
class TransportTest : public testpeers::HttpPeerTest<> {
protected:
    // Options that trust the peer's CA and check everything.
    static std::shared_ptr<GlobalOptions> TrustingOptions()
    {
        // A new object on each call: TlsTrust replaces the CA file and TimeoutOfTheOptions sets a
        // limit on the copy they received, and neither shows up elsewhere.
        auto options = std::make_shared<GlobalOptions>();
        options->SetCaBundlePath(peer_->CaFile());
        options->SetVerifyPeer(1);
        options->SetVerifyHost(2);
        return options;
    }

    static std::unique_ptr<Http::Transport> Make(const std::string& host,
                                                 std::shared_ptr<GlobalOptions> options = nullptr,
                                                 const Http::AuthorizationValue& auth = {})
    {
        // The factory is gone when this returns, so the transport has to work without it. Port 0
        // goes along because the URL in host already carries the port; the same 0 is expected back
        // in results and error fields.
        Http::Curl::TransportFactory factory(std::move(options));
        return factory.CreateTransport(Http::Endpoint{host, 0}, auth);
    }
    // Differs from Make in passing a user and password instead of a ready authorization value. The
    // texts are wide, so the transport has to encode them before they can go into a header.
    static std::unique_ptr<Http::Transport> MakeBasic(const std::string& host, const std::wstring& user,
                                                      const std::wstring& password,
                                                      std::shared_ptr<GlobalOptions> options = nullptr)
    {
        Http::Curl::TransportFactory factory(std::move(options));
        return factory.CreateTransport(Http::Endpoint{host, 0}, Http::BasicCredentials{user, password});
    }

    // Runs `call` and answers the transfer error it throws (empty when none).
    template <class Call>
    static Common::Error ErrorOf(Call&& call)
    {
        // Only Common::Error is turned into a value. Another exception type passes through and
        // fails the test, so a wrong kind of throw is not mistaken for a transfer error.
        try {
            call();
        } catch (const Common::Error& error) {
            return error;
        }
        return Common::Error();
    }
};

// URL building -----------------------------------------------------------------

struct JoinCase {
    // Used as the suffix of the generated test name, so it has to be unique in its table and made
    // of letters, digits or underscores, as gtest demands.
    const char* name;
    const char* host;
    const char* path;
    const char* expected;
};
// Found by gtest through the argument's namespace. Without it a failing parameter would be printed
// as the raw bytes of the struct, pointers included.
void PrintTo(const JoinCase& c, std::ostream* out)
{
    *out << c.name;
}

const JoinCase kJoinCases[] = {
    {"BothSlashes", "https://h/", "/a", "https://h/a"},
    {"NoSlash", "https://h", "a", "https://h/a"},
    {"HostSlash", "https://h/", "a", "https://h/a"},
    {"PathSlash", "https://h", "/a", "https://h/a"},
    {"EmptyPath", "https://h/x", "", "https://h/x"},
    {"EmptyHost", "", "/a", "/a"},
    {"PrefixKept", "https://h/api/v1", "users", "https://h/api/v1/users"},
};

class JoinUrlPathCase : public ::testing::TestWithParam<JoinCase> {};
TEST_P(JoinUrlPathCase, Joins)
{
    EXPECT_EQ(Http::Curl::JoinUrlPath(GetParam().host, GetParam().path), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(All, JoinUrlPathCase, ::testing::ValuesIn(kJoinCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The classifier behind relaxed TLS checks and plain-text credentials, on
// the host texts libcurl's parser hands out; this does not depend on what the
// host's network can reach.
TEST(LoopbackHost, OnlyNamesOfThisMachine)
{
    // An IPv4 text counts only with exactly four decimal parts, the first being 127, each at most
    // 255 and without leading zeros. Near misses must be false because a resolver may treat them
    // as names, and a true here relaxes TLS checks and lets passwords go over plain http.
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {
        {"localhost", true},
        {"127.0.0.1", true},
        {"127.255.0.9", true},
        {"[::1]", true},
        {"::1", true},
        {"[::ffff:127.0.0.1]", false},  // resolved as IPv6: not taken on trust
        {"localhost.example", false},
        {"127.0.0.1.example", false},
        {"127.example.test", false},
        {"127.0.0", false},
        {"127.0.0.", false},  // a name, not an address: a resolver may send it anywhere
        {"127...", false},
        {"127.0.0.256", false},
        {"127.0.0.1000", false},
        {"127.0.00.1", false},
        {"127.0.0.1.", false},
        {"127.0.0.0.1", false},
        {"127.0.0.255", true},
        {"128.0.0.1", false},
        {"10.0.0.1", false},
        {"", false},
        {"[::2]", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Http::Curl::IsLoopbackHost(c.host), c.loopback) << c.host;
}

TEST(BuildUrl, QueryInKeyOrderEscaped)
{
    // BuildUrl takes an easy handle, so the test makes one and has to release it itself at the
    // end.
    CURL* handle = curl_easy_init();
    ASSERT_NE(handle, nullptr);
    Http::Request request;
    request.path = "p";
    EXPECT_EQ(Http::Curl::BuildUrl(handle, "https://h", request), "https://h/p");
    // Given as b, a and a two-byte UTF-8 name, and expected as a, b, then the name, whose first
    // byte 0xC3 sorts after ASCII. A space becomes %20 and not +, the & inside a value becomes %26
    // so it cannot start a new parameter, and of "~-._/" only the slash is escaped.
    request.query = {{"b", "x y"}, {"a", "1&2"}, {"\xC3\xA9", "~-._/"}};
    EXPECT_EQ(Http::Curl::BuildUrl(handle, "https://h", request), "https://h/p?a=1%262&b=x%20y&%C3%A9=~-._%2F");
    curl_easy_cleanup(handle);
}

struct HeaderCase {
    const char* name;
    // Fed to AddHeaderLine one at a time and in this order, each with its line end, the way
    // libcurl hands header lines to its callback.
    std::vector<std::string> lines;
    std::map<std::string, std::string> expected;
};
void PrintTo(const HeaderCase& c, std::ostream* out)
{
    *out << c.name;
}

// Repeated headers are joined with nothing between them, so "1" and "2" become "12". Only the
// exact name "Set-Cookie" is treated as a list, where each value gets a closing ";". The name is
// taken up to the first colon, a blank before it included, while the value loses blanks at both
// ends and may hold more colons.
const HeaderCase kHeaderLineCases[] = {
    {"StatusAndEmptyLinesIgnored", {"HTTP/1.1 200 OK\r\n", "\r\n"}, {}},
    {"ValueTrimmed", {"X-A:   v w \t\r\n"}, {{"X-A", "v w"}}},
    {"NameKeptAsIs", {"x-Case : 1\r\n"}, {{"x-Case ", "1"}}},
    {"RepeatedConcatenated", {"X-A: 1\r\n", "X-A: 2\r\n"}, {{"X-A", "12"}}},
    {"CookiesCollected", {"Set-Cookie: a=1; path=/\r\n", "Set-Cookie: b=2\r\n"}, {{"Set-Cookie", "a=1; path=/;b=2;"}}},
    {"CookieNameIsCaseSensitive", {"set-cookie: c=3\r\n"}, {{"set-cookie", "c=3"}}},
    {"ColonInValue", {"Location: http://h:1/x\r\n"}, {{"Location", "http://h:1/x"}}},
};

class HeaderLineCase : public ::testing::TestWithParam<HeaderCase> {};
TEST_P(HeaderLineCase, Files)
{
    // One result takes all the lines of a case, because joining repeated headers depends on what
    // earlier lines have left in it.
    Http::TransportResult result;
    for (const std::string& line : GetParam().lines)
        Http::Curl::AddHeaderLine(result, line.data(), line.size());
    EXPECT_EQ(result.headers, GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(All, HeaderLineCase, ::testing::ValuesIn(kHeaderLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Verbs --------------------------------------------------------------------------

struct VerbCase {
    const char* name;
    const char* method;
    std::string body;
    // Whether the body must reach the peer. HEAD and GET carry one in their rows to show that it
    // is dropped, and DELETE sends one only when it is not empty.
    bool bodySent;
    // Pointer to the member function under test, so that one test body serves all the verbs.
    Http::TransportResult (Http::Transport::*verb)(const Http::Request&);
};
void PrintTo(const VerbCase& c, std::ostream* out)
{
    *out << c.name;
}

// PostEmpty and Delete both have an empty body but differ on the wire: the POST has to announce
// "Content-Length: 0", the DELETE must not send the header at all.
const VerbCase kVerbCases[] = {
    {"Head", "HEAD", "ignored", false, &Http::Transport::Head},
    {"Get", "GET", "ignored", false, &Http::Transport::Get},
    {"Post", "POST", "{\"a\":1}", true, &Http::Transport::Post},
    {"PostEmpty", "POST", "", true, &Http::Transport::Post},
    {"Put", "PUT", "put body", true, &Http::Transport::Put},
    {"Delete", "DELETE", "", false, &Http::Transport::Delete},
    {"DeleteWithBody", "DELETE", "gone", true, &Http::Transport::Delete},
    {"Patch", "PATCH", "patch body", true, &Http::Transport::Patch},
};

class VerbTest : public TransportTest, public ::testing::WithParamInterface<VerbCase> {};

TEST_P(VerbTest, SendsMethodHeadersAndBody)
{
    const VerbCase& c = GetParam();
    auto transport = Make(peer_->HttpUrl() + "/");
    Http::Request request;
    request.path = "/echo";
    request.headers = {{"X-Second", "2"}, {Http::ContentTypeHeaderName, Http::JsonContentType}};
    request.body = Bytes(c.body);
    // The raw pointer is needed because std::unique_ptr has no ->* operator.
    const Http::TransportResult result = (transport.get()->*c.verb)(request);

    EXPECT_EQ(result.status, 200);
    // The host comes back exactly as it was given to Make, with its trailing slash, and not as the
    // joined URL.
    EXPECT_EQ(result.host, peer_->HttpUrl() + "/");
    EXPECT_EQ(result.port, 0);
    EXPECT_EQ(result.headers.at("Content-Type"), "application/octet-stream");
    EXPECT_GT(result.totalTime, 0);
    EXPECT_FALSE(result.timings.has_value());
    // An answer to HEAD has headers but no body, so there is no echoed text for the checks below
    // to read.
    if (std::string(c.method) == "HEAD") {
        EXPECT_TRUE(result.body.empty());
        return;
    }
    EXPECT_EQ(RequestLine(result), std::string(c.method) + " /echo HTTP/1.1");
    const std::string headers = EchoedHeaders(result);
    EXPECT_NE(headers.find("Content-Type: application/json\r\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("X-Second: 2\r\n"), std::string::npos) << headers;
    if (c.bodySent) {
        EXPECT_NE(headers.find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos)
            << headers;
        EXPECT_EQ(EchoedBody(result), c.body);
    } else {
        // A length header would mean that the body of a GET, or the empty one of a DELETE, had
        // been announced after all.
        EXPECT_FALSE(HasHeader(headers, "Content-Length")) << headers;
        EXPECT_EQ(EchoedBody(result), "");
    }
}

INSTANTIATE_TEST_SUITE_P(All, VerbTest, ::testing::ValuesIn(kVerbCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A body read piece by piece as it goes out: the same bytes arrive, with
// their length announced, or in chunks when the size is not known ahead.
struct ReaderCase {
    const char* name;
    Http::TransportResult (Http::Transport::*verb)(const Http::Request&);
    const char* method;
    // True when the size is announced through bodySize, false when it is given as -1 and the
    // request has to go out in chunks.
    bool sized;
};
void PrintTo(const ReaderCase& c, std::ostream* out)
{
    *out << c.name;
}

const ReaderCase kReaderCases[] = {
    {"Put", &Http::Transport::Put, "PUT", true},
    {"Post", &Http::Transport::Post, "POST", true},
    {"Patch", &Http::Transport::Patch, "PATCH", true},
    {"Delete", &Http::Transport::Delete, "DELETE", true},
    {"PutOfUnknownSize", &Http::Transport::Put, "PUT", false},
};

class ReaderTest : public TransportTest, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(ReaderTest, SendsWhatTheReaderGives)
{
    const ReaderCase& c = GetParam();
    // The letters step by 7 in an alphabet of 26: a, h, o, v, c and so on. A full piece of 997
    // bytes moves 9 places along that cycle, so pieces that arrive in the wrong order do not look
    // alike.
    std::string content;
    for (int i = 0; i < 30000; ++i)
        content += static_cast<char>('a' + i * 7 % 26);
    auto transport = Make(peer_->HttpUrl());
    Http::Request request;
    request.path = "/echo";
    // Set together with a reader to show that the reader wins: the echoed body must be the
    // reader's content, without this text.
    request.body = Bytes("not sent");
    size_t offset = 0;
    int reads = 0;
    // The lambda holds references to offset, reads and content, so these have to outlive the
    // request. The reader returns how many bytes it wrote, and 0 once the content is used up,
    // which is how a body of unknown size ends.
    request.bodyReader = [&](uint8_t* buffer, size_t room) {
        ++reads;
        // Odd pieces, smaller than the room offered.
        const size_t count = std::min({room, content.size() - offset, size_t{997}});
        std::copy_n(content.data() + offset, count, buffer);
        offset += count;
        return count;
    };
    request.bodySize = c.sized ? static_cast<int64_t>(content.size()) : -1;
    const Http::TransportResult result = (transport.get()->*c.verb)(request);

    ASSERT_EQ(result.status, 200);
    EXPECT_EQ(RequestLine(result), std::string(c.method) + " /echo HTTP/1.1");
    const std::string headers = EchoedHeaders(result);
    if (c.sized)
        EXPECT_NE(headers.find("Content-Length: 30000\r\n"), std::string::npos) << headers;
    else
        EXPECT_NE(headers.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << headers;
    EXPECT_EQ(EchoedBody(result), content);
    // At most 997 bytes go out per call: 30 calls bring 29910 bytes and a 31st is needed for the
    // last 90. Fewer calls would mean that the limit of the reader was not in force.
    EXPECT_GT(reads, 30);
}

INSTANTIATE_TEST_SUITE_P(All, ReaderTest, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that fails stops the transfer with its own error; one that ends
// before the announced size fails it: neither is sent as a whole body.
TEST_F(TransportTest, ReaderFailuresEndTheTransfer)
{
    auto transport = Make(peer_->HttpUrl());
    Http::Request request;
    request.path = "/echo";
    // Announced for both transfers below. The first reader breaks off long before it, the second
    // runs dry at half of it.
    request.bodySize = 100000;
    int reads = 0;
    request.bodyReader = [&](uint8_t* buffer, size_t room) -> size_t {
        if (++reads == 3)
            throw Common::Error(COMMON_LOCATION, 0x1234u, L"the file went away");
        std::fill_n(buffer, std::min<size_t>(room, 1000), uint8_t{'x'});
        return std::min<size_t>(room, 1000);
    };
    // The code thrown inside the reader has to come out of Put as it is, not as the general
    // transfer error 0x2470001. The count of 3 then shows that the reader is not asked again after
    // it has failed.
    EXPECT_EQ(ErrorOf([&] { transport->Put(request); }).GetCode(), 0x1234u);
    EXPECT_EQ(reads, 3);

    size_t sent = 0;
    request.bodyReader = [&](uint8_t* buffer, size_t room) -> size_t {
        // The third bound shrinks to 0 when 50000 bytes are out, so the reader reports its end
        // while another 50000 are still owed.
        const size_t count = std::min<size_t>({room, 1000, 50000 - sent});
        std::fill_n(buffer, count, uint8_t{'y'});
        sent += count;
        return count;
    };
    const auto start = std::chrono::steady_clock::now();
    const Common::Error shortBody = ErrorOf([&] { transport->Put(request); });
    EXPECT_NE(shortBody.GetCode(), 0u);
    // The message gives both numbers, which tells a body that ran short from a connection that
    // broke.
    EXPECT_NE(Common::ErrorToUtf8(shortBody).find("50000 of 100000"), std::string::npos)
        << Common::ErrorToUtf8(shortBody);
    EXPECT_EQ(sent, 50000u);
    // At once, not at the time limit of a server still waiting for the rest.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(TransportTest, PostMultipartSendsOnePart)
{
    auto transport = Make(peer_->HttpUrl());
    Http::Request request;
    request.path = "echo";
    request.body = Bytes("not sent");
    Http::MultipartPart part;
    part.fileName = "report.txt";
    part.contentType = "text/plain";
    // The length is given because the text holds a zero byte that would otherwise end it: 8
    // letters and blanks, 2 for the line end, the zero and 6 letters make 17, and the 18th is the
    // literal's own terminator. Both zeros have to arrive.
    part.data = Bytes(std::string("line one\r\n\0binary", 18));
    const Http::TransportResult result = transport->PostMultipart(request, part);

    ASSERT_EQ(result.status, 200);
    EXPECT_EQ(RequestLine(result), "POST /echo HTTP/1.1");
    const std::string headers = EchoedHeaders(result);
    const std::string boundaryMark = "Content-Type: multipart/form-data; boundary=";
    const size_t at = headers.find(boundaryMark);
    ASSERT_NE(at, std::string::npos) << headers;
    // The boundary is not known beforehand, so it is cut out of the request's own Content-Type
    // header, from after the mark to the end of that line, and used to build the expected body.
    const std::string boundary = headers.substr(at + boundaryMark.size(), headers.find("\r\n", at) - at - boundaryMark.size());
    const std::string expected = "--" + boundary + "\r\n" +
                                 "Content-Disposition: form-data; name=\"filepart\"; filename=\"report.txt\"\r\n" +
                                 "Content-Type: text/plain\r\n\r\n" + std::string("line one\r\n\0binary", 18) +
                                 "\r\n--" + boundary + "--\r\n";
    // Compares the whole body, so anything before the first boundary, after the last one or taken
    // from request.body would fail the test.
    EXPECT_EQ(EchoedBody(result), expected);
}

TEST_F(TransportTest, QueryIsEscapedAndEmptyQueryAddsNothing)
{
    auto transport = Make(peer_->HttpUrl());
    Http::Request request;
    request.path = "/echo";
    EXPECT_EQ(RequestLine(transport->Get(request)), "GET /echo HTTP/1.1");
    request.query = {{"b", "x y"}, {"a", "1&2"}};
    EXPECT_EQ(RequestLine(transport->Get(request)), "GET /echo?a=1%262&b=x%20y HTTP/1.1");
}

TEST_F(TransportTest, ErrorStatusIsAResult)
{
    auto transport = Make(peer_->HttpUrl());
    Http::Request request;
    request.path = "/status/404";
    request.query = {{"body", "no such thing"}, {"h", "X-Why:missing"}};
    const Http::TransportResult result = transport->Get(request);
    // A 404 is an answer and not a failed transfer: nothing is thrown, and body and headers are
    // filed as for a 200. ErrorOf is therefore not used here.
    EXPECT_EQ(result.status, 404);
    EXPECT_EQ(Text(result.body), "no such thing");
    EXPECT_EQ(result.headers.at("X-Why"), "missing");
}

TEST_F(TransportTest, StatusesBecomeErrorValues)
{
    // Pairs of status and expected error code. The transport only reports the status; turning it
    // into an error is a separate step by Http::CreateError, which the loop performs the way a
    // caller would.
    const std::pair<int, uint32_t> cases[] = {{401, 0x247000B}, {429, 0x247001B}, {503, 0x2470012}, {418, 0x2470013}};
    auto transport = Make(peer_->HttpUrl());
    for (const auto& [status, code] : cases) {
        SCOPED_TRACE(status);
        Http::Request request;
        request.path = "/status/" + std::to_string(status);
        const Http::TransportResult result = transport->Post(request);
        ASSERT_EQ(result.status, status);
        const Common::Error error = Http::CreateError(result.status, Common::FromUtf8String(Text(result.body)));
        EXPECT_EQ(error.GetCode(), code);
        EXPECT_EQ(error.GetNumberField("status"), static_cast<uint64_t>(status));
        // With no body asked for, the peer answers with the text "status" and the number, and that
        // text has to become the description of the error.
        EXPECT_EQ(error.GetDescription(), L"status " + std::to_wstring(status));
    }
}

TEST_F(TransportTest, CookiesOfTheResponseCollectInOneEntry)
{
    auto transport = Make(peer_->HttpUrl());
    Http::Request request;
    request.path = "/cookies";
    request.query = {{"c", "a=1; path=/"}};
    const Http::TransportResult result = transport->Get(request);
    // Even a single cookie gets the closing ";", the same form that AddHeaderLine builds for
    // several.
    EXPECT_EQ(result.headers.at("Set-Cookie"), "a=1; path=/;");
}

TEST_F(TransportTest, TimingsOnlyWhenAsked)
{
    // Goes over https so that there is a handshake to time; appConnect is the moment when TLS is
    // ready.
    auto transport = Make(peer_->HttpsUrl(), TrustingOptions());
    Http::Request request;
    request.path = "/bytes";
    request.query = {{"n", "100000"}};
    request.collectTimings = true;
    const Http::TransportResult result = transport->Get(request);
    ASSERT_EQ(result.status, 200);
    ASSERT_TRUE(result.timings.has_value());
    EXPECT_GT(result.timings->connect, 0);
    EXPECT_GE(result.timings->appConnect, result.timings->connect);  // TLS after TCP
    EXPECT_GE(result.timings->startTransfer, result.timings->preTransfer);
    EXPECT_EQ(result.timings->redirect, 0);
    EXPECT_EQ(result.body.size(), 100000u);
    // Samples every 997th byte against the peer's pattern, which finds lost or shifted data
    // without 100000 separate checks. ASSERT stops at the first difference.
    for (size_t i = 0; i < result.body.size(); i += 997)
        ASSERT_EQ(result.body[i], testpeers::HttpPeer::PatternByte(i)) << i;
}

// Transfer failures ----------------------------------------------------------------

TEST_F(TransportTest, RefusedConnectionThrowsTransferError)
{
    const std::string host = "http://127.0.0.1:" + std::to_string(ClosedPort());
    auto transport = Make(host);
    Http::Request request;
    request.path = "/x";
    request.query = {{"q", "1"}};
    const Common::Error error = ErrorOf([&] { transport->Get(request); });
    // The shape shared by transfer errors: the outer code is 0x2470001, the field curlResult holds
    // libcurl's number, and the cause has the code 0x2260000 plus that number. Here 7, could not
    // connect, gives 0x2260007.
    ASSERT_EQ(error.GetCode(), 0x2470001u);
    EXPECT_STREQ(error.GetNarrowField("requestType"), "GET");
    // The uri field is the full URL with its query, while the host field is just the text that was
    // given to Make.
    EXPECT_EQ(std::string(error.GetNarrowField("uri")), host + "/x?q=1");
    EXPECT_EQ(std::string(error.GetNarrowField("host")), host);
    EXPECT_EQ(error.GetNumberField("port"), 0u);
    EXPECT_EQ(error.GetNumberField("curlResult"), 7u);
    EXPECT_EQ(error.GetCause().GetCode(), 0x2260007u);
    EXPECT_FALSE(error.GetCause().GetDescription().empty());
}

TEST_F(TransportTest, CompletionCallbackGetsTheErrorInsteadOfAThrow)
{
    auto transport = Make("http://127.0.0.1:" + std::to_string(ClosedPort()));
    int calls = 0;
    Common::Error seen;
    Http::Request request;
    // When onComplete is set, the error goes to it and the verb returns normally. The callback has
    // run by the time the verb returns, which is why its captured locals can be checked directly
    // afterwards.
    request.onComplete = [&](Common::Error error, Http::TransportResult result) {
        ++calls;
        seen = error;
        EXPECT_EQ(result.status, 0);
    };
    const Http::TransportResult placeholder = transport->Delete(request);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.GetNumberField("curlResult"), 7u);
    EXPECT_STREQ(seen.GetNarrowField("requestType"), "DELETE");
    // The returned value is only a placeholder with status 100 and no body. A caller that sets
    // onComplete must take the outcome from the callback and not from here.
    EXPECT_EQ(placeholder.status, 100);
    EXPECT_TRUE(placeholder.body.empty());
}

TEST_F(TransportTest, CompletionCallbackGetsTheFullResult)
{
    auto transport = Make(peer_->HttpUrl());
    Http::TransportResult delivered;
    // Starts with code 1, so the later check for 0 proves that the callback replaced it and does
    // not pass on an untouched value.
    Common::Error seen(COMMON_LOCATION, 1);
    Http::Request request;
    request.path = "/bytes";
    request.query = {{"n", "3000"}};
    request.onComplete = [&](Common::Error error, Http::TransportResult result) {
        seen = error;
        delivered = std::move(result);
    };
    EXPECT_EQ(transport->Get(request).status, 100);
    EXPECT_EQ(seen.GetCode(), 0u);
    EXPECT_EQ(delivered.status, 200);
    EXPECT_EQ(delivered.body.size(), 3000u);
}

TEST_F(TransportTest, ProgressCallbackCanAbort)
{
    auto transport = Make(peer_->HttpUrl());
    Http::Request request;
    request.path = "/bytes";
    // Large enough that the transfer cannot be over when the first bytes are reported, which
    // leaves something to abort.
    request.query = {{"n", "50000000"}};
    int64_t lastSeen = 0;
    // The second argument is the number of bytes received so far. Setting *cancel stops the
    // transfer, and libcurl reports that as 42, or 0x2A in the code of the cause.
    request.onProgress = [&](int64_t, int64_t downloaded, int64_t, int64_t, bool* cancel) {
        lastSeen = downloaded;
        *cancel = downloaded > 0;
    };
    const Common::Error error = ErrorOf([&] { transport->Get(request); });
    EXPECT_EQ(error.GetNumberField("curlResult"), 42u);
    EXPECT_EQ(error.GetCause().GetCode(), 0x226002Au);
    EXPECT_GT(lastSeen, 0);
    EXPECT_LT(lastSeen, 50000000);
}

TEST_F(TransportTest, TimeoutOfTheOptions)
{
    auto options = TrustingOptions();
    // The limit has to run out before the peer's delay does. Otherwise the request would simply
    // succeed and no error would be there to check.
    options->SetTimeout(1);
    auto transport = Make(peer_->HttpUrl(), options);
    Http::Request request;
    request.path = "/slow";
    request.query = {{"delay", "4000"}, {"n", "10"}};
    const Common::Error error = ErrorOf([&] { transport->Get(request); });
    EXPECT_EQ(error.GetNumberField("curlResult"), 28u);
}

TEST_F(TransportTest, CutConnectionIsATransferError)
{
    // A transport that waited for the missing bytes would end by the time
    // limit (28), never hang the test.
    auto options = std::make_shared<GlobalOptions>();
    options->SetTimeout(20);
    auto transport = Make(peer_->HttpUrl(), options);
    // The large one announces 40 MB and stops half-way.
    for (const char* size : {"70000", "20000000"}) {
        Http::Request request;
        request.path = "/cut";
        request.query = {{"n", size}};
        // The same transport serves both rounds, so a connection that was cut in the first must
        // not spoil the second.
        const Common::Error error = ErrorOf([&] { transport->Get(request); });
        EXPECT_EQ(error.GetCode(), 0x2470001u) << size;
        // 18 is libcurl's code for a transfer that ended with bytes missing. Seeing 28 instead
        // would mean that the closed connection was noticed only through the time limit.
        EXPECT_EQ(error.GetNumberField("curlResult"), 18u) << size;
    }
}

TEST_F(TransportTest, LargeBodyArrivesWhole)
{
    // Many times the first room given to a body: it grows as data arrives.
    const size_t size = (size_t{48} << 20) + 4321;
    for (const std::string& base : {peer_->HttpUrl(), peer_->HttpsUrl()}) {
        auto transport = Make(base, TrustingOptions());
        Http::Request request;
        request.path = "/bytes";
        request.query = {{"n", std::to_string(size)}};
        const Http::TransportResult result = transport->Get(request);
        ASSERT_EQ(result.status, 200) << base;
        ASSERT_EQ(result.body.size(), size) << base;
        // The step of 4093 is no divisor of a 4096-byte page, so the samples wander over the
        // offsets inside a page. They stop 254 bytes before the end, which is why the last byte
        // has its own check below.
        for (size_t i = 0; i < size; i += 4093)
            ASSERT_EQ(result.body[i], testpeers::HttpPeer::PatternByte(i)) << base << " byte " << i;
        EXPECT_EQ(result.body.back(), testpeers::HttpPeer::PatternByte(size - 1)) << base;
    }
}

#if !defined(_WIN32)
// Fresh memory filled one 4 KiB page fault at a time costs more than
// receiving the same bytes over loopback: a large body's room comes in the
// host's large pages, a few hundred faults for 64 MiB instead of 16,384 for
// its pages (twice that while it grows).
TEST_F(TransportTest, LargeBodyFillsFreshMemoryWithFewFaults)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory takes page faults of its own";
#endif
    std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    // The file lists the modes with the active one in brackets, as in "always [madvise] never". A
    // file that cannot be read counts as having no large pages and skips the test too.
    if (!std::getline(thp, modes) || modes.find("[never]") != std::string::npos)
        GTEST_SKIP() << "the host has no transparent huge pages";
    const size_t size = size_t{64} << 20;
    auto transport = Make(peer_->HttpUrl());
    Http::Request request;
    request.path = "/bytes";
    request.query = {{"n", std::to_string(size)}};
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const Http::TransportResult result = transport->Get(request);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_EQ(result.body.size(), size);
    EXPECT_EQ(result.body[size - 1], testpeers::HttpPeer::PatternByte(size - 1));
    // 64 MiB are 16384 pages of 4 KiB, so the limit is 4096 faults. That lies well above a few
    // hundred for large pages and well below one fault per small page. RUSAGE_SELF counts the
    // whole process, hence the wide margin.
    EXPECT_LT(after.ru_minflt - before.ru_minflt, static_cast<long>(size / 4096 / 4));
}
#endif

// A reply body lives in memory, so it has a ceiling: one byte above it ends
// the transfer with a clear error instead of exhausting the address space,
// whether the reply announces its length (refused before it is received) or
// not (refused when the ceiling is passed).
TEST_F(TransportTest, BodyAboveTheCeilingIsRefused)
{
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced length" : "no length");
#if defined(_WIN32)
        if (!announced) {
            std::cout << "skipped under Wine: receiving 256 MiB through Wine's sockets takes minutes\n";
            continue;
        }
#endif
        auto transport = Make(peer_->HttpUrl());
        Http::Request request;
        request.path = "/bytes";
        // One byte more than the largest body taken: 256 MiB are 268435456 bytes, so 268435457 are
        // asked for. The second parameter decides whether the peer tells the length.
        request.query = {{"n", std::to_string((size_t{256} << 20) + 1)}, {"unannounced", announced ? "0" : "1"}};
        const Common::Error error = ErrorOf([&] { transport->Get(request); });
        EXPECT_EQ(error.GetCode(), 0x2470001u);
        EXPECT_NE(Common::ErrorToUtf8(error).find("larger than 256 MiB"), std::string::npos)
            << Common::ErrorToUtf8(error);
    }
}

// The refusal of an announced length comes before the body: an answer that
// announces one byte above the ceiling and then sends 100 KB is refused as too
// large, not received until the connection ends as a cut transfer.
TEST_F(TransportTest, AnAnnouncedBodyAboveTheCeilingIsRefusedBeforeItComes)
{
    auto transport = Make(peer_->HttpUrl());
    Http::Request request;
    request.path = "/cut";
    request.query = {{"n", "100000"}, {"announce", std::to_string((size_t{256} << 20) + 1)}};
    const Common::Error error = ErrorOf([&] { transport->Get(request); });
    EXPECT_EQ(error.GetCode(), 0x2470001u);
    EXPECT_NE(Common::ErrorToUtf8(error).find("larger than 256 MiB"), std::string::npos) << Common::ErrorToUtf8(error);
}

#if !defined(_WIN32)
class TransportDeathTest : public TransportTest {
protected:
    // In the child: answers 0 when the cut answer ends as a cut transfer.
    [[noreturn]] static void GetCutAnswerWithLittleRoom()
    {
        uint64_t used = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0)
                used = std::stoull(line.substr(7)) * 1024;
        rlimit limit{};
        // 192 MiB on top of the present size is less than the 256 MiB announced, so reserving the
        // announced length would fail, while 100 KB and the transport's own needs fit easily.
        limit.rlim_cur = limit.rlim_max = used + (uint64_t{192} << 20);
        // Exit code 3 means that the limit could not be set up, kept apart from 1 for a wrong
        // outcome. Going on without the limit would let the test pass without having tried
        // anything.
        if (used == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
            std::_Exit(3);
        auto options = std::make_shared<GlobalOptions>();
        options->SetTimeout(20);
        auto transport = Make(peer_->HttpUrl(), options);
        Http::Request request;
        request.path = "/cut";
        // Announces exactly the ceiling and not a byte more, because a larger length would be
        // refused at once and the handling of memory would not be reached.
        request.query = {{"n", "100000"}, {"announce", std::to_string(size_t{256} << 20)}};
        const Common::Error error = ErrorOf([&] { transport->Get(request); });
        // Goes to the child's stderr, which gtest shows when the exit code is not the expected
        // one.
        std::fprintf(stderr, "%s\n", Common::ErrorToUtf8(error).c_str());
        // _Exit leaves without running destructors or exit handlers, so the child does not tear
        // down the fixture. 18 is a cut transfer, the one outcome that counts as success.
        std::_Exit(error.GetNumberField("curlResult") == 18 ? 0 : 1);
    }
};

// The room of a body follows the bytes that arrive, not the length the
// server announces: an answer that announces the largest body taken (256
// MiB) and sends 100 KB is a cut transfer, not an exhausted memory. The
// child runs with an address space only 192 MiB larger than it already
// uses, so any up-front room for the announced length fails.
TEST_F(TransportDeathTest, AnnouncedLengthReservesNoRoom)
{
    // This style starts the test program again for the child instead of only forking. A plain fork
    // copies just the calling thread and may leave locks held by the others.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(GetCutAnswerWithLittleRoom(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST_F(TransportTest, FailedHandleOrShareCreation)
{
    // Made before any fault is set: the easy handle is created by the request, the share already
    // by Make. Each fault therefore shows up in a different call below.
    auto transport = Make(peer_->HttpUrl());
    {
        const nettest::ScopedFault fault(nettest::failCurlEasyInit);
        const Common::Error error = ErrorOf([&] { transport->Get(Http::Request()); });
        EXPECT_EQ(error.GetCode(), 0x2470007u);
        EXPECT_EQ(error.GetDescription(), L"Failed to initialize curl handle");

        int calls = 0;
        Http::Request request;
        // A request that fails before libcurl does any work still reports through onComplete,
        // exactly once, and returns the usual placeholder.
        request.onComplete = [&](Common::Error e, Http::TransportResult result) {
            ++calls;
            EXPECT_EQ(e.GetCode(), 0x2470007u);
            EXPECT_EQ(result.status, 0);
        };
        EXPECT_EQ(transport->Post(request).status, 100);
        EXPECT_EQ(calls, 1);
    }
    {
        const nettest::ScopedFault fault(nettest::failCurlShareInit);
        // Here the throw comes out of Make itself, so the caller has no transport and there is no
        // request whose callback could be told.
        const Common::Error error = ErrorOf([&] { Make(peer_->HttpUrl()); });
        EXPECT_EQ(error.GetCode(), 0x2470007u);
        EXPECT_EQ(error.GetDescription(), L"Failed to initialize curl share");
    }
}

// Authentication and redirects -------------------------------------------------------

TEST_F(TransportTest, BasicAuthentication)
{
    Http::Request request;
    request.path = "/auth";
    // The peer expects the user name as UTF-8, where the first letter is the two bytes C3 BC,
    // while the transport is given it as a wide string. The password contains a colon because a
    // Basic login is split at its first colon only, and the rest must stay whole.
    request.query = {{"user", "\xC3\xBC" "ser"}, {"pass", "p:w"}};
    EXPECT_EQ(MakeBasic(peer_->HttpUrl(), L"\u00FCser", L"p:w")->Get(request).status, 200);
    EXPECT_EQ(MakeBasic(peer_->HttpUrl("localhost"), L"\u00FCser", L"p:w")->Get(request).status, 200);
    EXPECT_EQ(MakeBasic(peer_->HttpsUrl(), L"\u00FCser", L"p:w", TrustingOptions())->Get(request).status, 200);
    EXPECT_EQ(MakeBasic(peer_->HttpUrl(), L"\u00FCser", L"wrong")->Get(request).status, 401);
    // Without credentials the peer answers 401 as well, which shows that the 200s above were
    // earned by the login.
    EXPECT_EQ(Make(peer_->HttpUrl())->Get(request).status, 401);
}

TEST_F(TransportTest, BasicAuthenticationOverPlainHttpToAnotherMachineIsRefused)
{
    // Never contacted: the request is refused before any connection.
    auto transport = MakeBasic("http://192.0.2.1", L"user", L"secret");
    const Common::Error error = ErrorOf([&] { transport->Get(Http::Request()); });
    // The refusal has a code of its own and not the transfer error 0x2470001, since no transfer
    // was started. The callback variant below has to report the same code.
    EXPECT_EQ(error.GetCode(), 0x2470009u);

    int calls = 0;
    Http::Request request;
    request.onComplete = [&](Common::Error e, Http::TransportResult) {
        ++calls;
        EXPECT_EQ(e.GetCode(), 0x2470009u);
    };
    EXPECT_EQ(transport->Post(request).status, 100);
    EXPECT_EQ(calls, 1);
}

TEST_F(TransportTest, RedirectsAreFollowedOnlyWithOptions)
{
    Http::Request request;
    request.path = "/redirect/302";
    request.query = {{"to", "/echo"}};
    // Without options the redirect itself is the result, status and all. Passing options, even
    // ones that only concern TLS, makes the transport follow it.
    EXPECT_EQ(Make(peer_->HttpUrl())->Get(request).status, 302);
    const Http::TransportResult followed = Make(peer_->HttpUrl(), TrustingOptions())->Get(request);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(RequestLine(followed), "GET /echo HTTP/1.1");
}

// A chain of `hops` redirects on the peer that ends at /echo.
std::string RedirectChain(int hops)
{
    // The request to /redirect/302 that carries this target is the first hop, so only hops - 1
    // layers are wrapped around it. RedirectChain(1) is plain "/echo" and RedirectChain(2) is
    // "/redirect/302?to=/echo".
    std::string target = "/echo";
    for (int i = 1; i < hops; ++i) {
        std::string escaped;
        for (const char c : target) {
            // Each layer escapes the one inside it, percent signs included: a "?" becomes %3F and
            // one layer further out %253F. Every redirect undoes one layer, so the inner targets
            // stay part of the value until their turn. The cast matters because isalnum is
            // undefined for negative char values.
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' || c == '-') {
                escaped += c;
            } else {
                // Room for the percent sign, two hex digits and the terminator.
                char hex[4];
                std::snprintf(hex, sizeof(hex), "%%%02X", static_cast<unsigned char>(c));
                escaped += hex;
            }
        }
        target = "/redirect/302?to=" + escaped;
    }
    return target;
}

TEST_F(TransportTest, RedirectChainsEndAndStayOnTheWeb)
{
    const auto options = TrustingOptions();
    Http::Request request;
    request.path = "/redirect/302";

    // Ten redirects are the most that are followed. The same chain with one more, below, ends in
    // libcurl's error 47, which is 0x2F in the code of the cause.
    request.query = {{"to", RedirectChain(10)}};
    const Http::TransportResult ten = Make(peer_->HttpUrl(), options)->Get(request);
    EXPECT_EQ(ten.status, 200);
    EXPECT_EQ(RequestLine(ten), "GET /echo HTTP/1.1");

    request.query = {{"to", RedirectChain(11)}};
    const Common::Error tooMany = ErrorOf([&] { Make(peer_->HttpUrl(), options)->Get(request); });
    EXPECT_EQ(tooMany.GetCause().GetCode(), 0x226002Fu);  // too many redirects

    for (const char* elsewhere : {"file:///etc/hostname", "ftp://127.0.0.1/file", "dict://127.0.0.1/x"}) {
        SCOPED_TRACE(elsewhere);
        // The peer only sends the Location text; the refusal has to come from the transport's
        // side, before the file is read or the other protocol is spoken.
        request.query = {{"to", elsewhere}};
        const Common::Error refused = ErrorOf([&] { Make(peer_->HttpUrl(), options)->Get(request); });
        EXPECT_EQ(refused.GetCause().GetCode(), 0x2260001u);  // unsupported protocol
    }
}

struct RedirectCase {
    const char* name;
    int code;
};
void PrintTo(const RedirectCase& c, std::ostream* out)
{
    *out << c.name;
}

// For 301, 302 and 303 libcurl by itself turns a redirected POST into a GET, while 307 and 308 ask
// for the method to be kept. The transport is expected to repeat the POST with its body for all
// five.
const RedirectCase kRedirectCases[] = {{"Moved301", 301}, {"Found302", 302}, {"SeeOther303", 303},
                                       {"Temporary307", 307}, {"Permanent308", 308}};

class PostRedirectTest : public TransportTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(PostRedirectTest, KeepsMethodAndBody)
{
    // The options are needed twice here: to follow redirects at all, and to trust the peer's
    // certificate on the https hop.
    auto transport = Make(peer_->HttpUrl(), TrustingOptions());
    Http::Request request;
    request.path = "/redirect/" + std::to_string(GetParam().code);
    request.query = {{"to", peer_->HttpsUrl() + "/echo"}};  // http to https is fine
    request.body = Bytes("payload");
    const Http::TransportResult result = transport->Post(request);
    ASSERT_EQ(result.status, 200);
    EXPECT_EQ(RequestLine(result), "POST /echo HTTP/1.1");
    EXPECT_EQ(EchoedBody(result), "payload");
}

INSTANTIATE_TEST_SUITE_P(All, PostRedirectTest, ::testing::ValuesIn(kRedirectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportTest, RedirectFromHttpsToHttpIsRefused)
{
    // In the second URL the inner "?" and "=" are written %3F and %3D, so that the first redirect
    // hands them on undecoded as part of its target and the second one then reads them as its own
    // query.
    const std::string chains[] = {
        // Directly, and after an http to https hop.
        peer_->HttpsUrl() + "/redirect/307?to=" + peer_->HttpUrl() + "/echo",
        peer_->HttpUrl() + "/redirect/302?to=" + peer_->HttpsUrl() + "/redirect/301%3Fto%3D" + peer_->HttpUrl() +
            "/echo",
    };
    for (const std::string& url : chains) {
        SCOPED_TRACE(url);
        // The complete URL is passed as host and the request has no path, which leaves the URL as
        // it stands.
        auto direct = Make(url, TrustingOptions());
        Http::Request request;
        // Stands for what is at stake: POST keeps its body across redirects, so following the last
        // hop would send this text unencrypted.
        request.body = Bytes("password=secret");
        const Common::Error error = ErrorOf([&] { direct->Post(request); });
        ASSERT_EQ(error.GetCode(), 0x2470001u);
        const std::wstring why = error.GetCause().GetDescription();
        EXPECT_NE(why.find(L"Refused to follow a redirect from https to http://127.0.0.1"), std::wstring::npos);
    }
}

TEST_F(TransportTest, CredentialsAreNotSentToAnotherHost)
{
    const auto options = TrustingOptions();
    // A ready authorization value, sent by the transport itself. The Cookie is set by the caller
    // as an ordinary header, and both have to be held back in the same way.
    const Http::AuthorizationValue bearer{"Bearer", "t0ken"};
    struct Hop {
        const char* name;
        std::string target;
        // Whether credentials may go along. Another name for the same machine, or another port on
        // the same address, already counts as a different host.
        bool sameHost;
    };
    const Hop hops[] = {
        {"SameHost", peer_->HttpUrl() + "/echo", true},
        {"OtherName", peer_->HttpUrl("localhost") + "/echo", false},
        {"OtherPort", peer_->HttpsUrl("127.0.0.1") + "/echo", false},
    };
    for (const Hop& hop : hops) {
        SCOPED_TRACE(hop.name);
        Http::Request request;
        request.path = "/redirect/307";
        request.query = {{"to", hop.target}};
        request.headers = {{"Cookie", "session=abc"}};
        const Http::TransportResult withToken = Make(peer_->HttpUrl(), options, bearer)->Get(request);
        ASSERT_EQ(withToken.status, 200);
        const std::string headers = EchoedHeaders(withToken);
        // The row for the same host matters as much as the others: it shows that the headers are
        // sent in the first place, so their absence elsewhere is the work of the redirect rule.
        EXPECT_EQ(HasHeader(headers, "Authorization"), hop.sameHost) << headers;
        EXPECT_EQ(HasHeader(headers, "Cookie"), hop.sameHost) << headers;

        const Http::TransportResult withBasic = MakeBasic(peer_->HttpUrl(), L"u", L"p", options)->Get(request);
        ASSERT_EQ(withBasic.status, 200);
        EXPECT_EQ(HasHeader(EchoedHeaders(withBasic), "Authorization"), hop.sameHost);
    }
}

// TLS --------------------------------------------------------------------------------

TEST_F(TransportTest, TlsTrust)
{
    Http::Request request;
    request.path = "/echo";
    EXPECT_EQ(Make(peer_->HttpsUrl("localhost"), TrustingOptions())->Get(request).status, 200);
    EXPECT_EQ(Make(peer_->HttpsUrl("127.0.0.1"), TrustingOptions())->Get(request).status, 200);

    auto wrongCa = TrustingOptions();
    // Replaces the CA with one that did not sign the peer's certificate. The peer and its name
    // stay the same, so only the check of the issuer can fail.
    wrongCa->SetCaBundlePath(peer_->OtherCaFile());
    Common::Error error = ErrorOf([&] { Make(peer_->HttpsUrl(), wrongCa)->Get(request); });
    EXPECT_EQ(error.GetNumberField("curlResult"), static_cast<uint64_t>(CURLE_PEER_FAILED_VERIFICATION));

    error = ErrorOf([&] { Make(peer_->HttpsOtherUrl("127.0.0.1"), TrustingOptions())->Get(request); });
    // libcurl reports a certificate for the wrong name with the same code as one from an unknown
    // issuer, so only the setup tells the two cases apart: here the CA is the right one.
    EXPECT_EQ(error.GetNumberField("curlResult"), static_cast<uint64_t>(CURLE_PEER_FAILED_VERIFICATION));
}

// Options that only name the trusted CA check the host name as well, on
// this machine too (where the guard leaves the options as they are).
TEST_F(TransportTest, HostNamesAreCheckedByDefault)
{
    // Neither SetVerifyPeer nor SetVerifyHost is called, so the outcome rests on the defaults of
    // GlobalOptions. TlsTrust covers the same pair with the checks switched on explicitly.
    auto defaults = std::make_shared<GlobalOptions>();
    defaults->SetCaBundlePath(peer_->CaFile());
    Http::Request request;
    request.path = "/echo";
    EXPECT_EQ(Make(peer_->HttpsUrl("localhost"), defaults)->Get(request).status, 200);
    const Common::Error error = ErrorOf([&] { Make(peer_->HttpsOtherUrl("127.0.0.1"), defaults)->Get(request); });
    EXPECT_EQ(error.GetNumberField("curlResult"), static_cast<uint64_t>(CURLE_PEER_FAILED_VERIFICATION));
}

TEST_F(TransportTest, PinnedPublicKey)
{
    Http::Request request;
    request.path = "/echo";
    auto pinned = std::make_shared<GlobalOptions>();
    pinned->SetPinnedPublicKey(peer_->PinnedPublicKey());
    // With both certificate checks off the pin is the only thing left that can accept or reject
    // the peer. No CA file is given, so success cannot come from the usual trust.
    pinned->SetVerifyPeer(0);
    pinned->SetVerifyHost(0);
    EXPECT_EQ(Make(peer_->HttpsUrl(), pinned)->Get(request).status, 200);

    auto wrong = std::make_shared<GlobalOptions>();
    wrong->SetPinnedPublicKey("sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    wrong->SetVerifyPeer(0);
    wrong->SetVerifyHost(0);
    const Common::Error error = ErrorOf([&] { Make(peer_->HttpsUrl(), wrong)->Get(request); });
    // A wrong pin has its own libcurl code, different from a failed certificate check, which
    // proves that the pin was what stopped the request.
    EXPECT_EQ(error.GetNumberField("curlResult"), static_cast<uint64_t>(CURLE_SSL_PINNEDPUBKEYNOTMATCH));
}

TEST_F(TransportTest, UncheckedTlsOnlyTowardsThisMachine)
{
    auto unchecked = std::make_shared<GlobalOptions>();
    unchecked->SetVerifyPeer(0);
    unchecked->SetVerifyHost(0);
    Http::Request request;
    request.path = "/echo";
    // A loopback name: the relaxed checks apply.
    EXPECT_EQ(Make(peer_->HttpsUrl("localhost"), unchecked)->Get(request).status, 200);

    // Leaving this machine from there is refused before any connection.
    request.path = "/redirect/302";
    // The first hop goes to a loopback name and is accepted unchecked. The rule therefore has to
    // be applied again to each redirect target and not just to the URL the request starts with.
    request.query = {{"to", "https://192.0.2.1/echo"}};
    const Common::Error refused = ErrorOf([&] { Make(peer_->HttpsUrl("localhost"), unchecked)->Get(request); });
    ASSERT_EQ(refused.GetCode(), 0x2470001u);
    EXPECT_NE(refused.GetCause().GetDescription().find(L"without TLS checks"), std::wstring::npos);

    // The same peer under a name that is not a loopback name is checked in
    // full. The peer's plain port tunnels any CONNECT to its TLS port, so the
    // name needs no resolver and no IPv6 on the host; a pinned key shows the
    // name reaches the peer that way.
    request.query.clear();
    request.path = "/echo";
    // Has to be a name that IsLoopbackHost rejects. It is passed to the proxy inside the CONNECT
    // request and is not looked up on this machine.
    const std::string elsewhere = "https://vexa-peer.test:" + std::to_string(peer_->HttpsPort());
    auto pinnedTunnel = std::make_shared<GlobalOptions>();
    pinnedTunnel->SetPinnedPublicKey(peer_->PinnedPublicKey());
    pinnedTunnel->SetVerifyPeer(0);
    pinnedTunnel->SetVerifyHost(0);
    pinnedTunnel->SetProxy("127.0.0.1", static_cast<uint16_t>(peer_->HttpPort()), "", "");
    // A pinned key is enough for a host elsewhere even with both other checks off. This request
    // also proves that the tunnel works, so the failure below cannot be put down to the proxy.
    EXPECT_EQ(Make(elsewhere, pinnedTunnel)->Get(request).status, 200);
    auto uncheckedTunnel = std::make_shared<GlobalOptions>();
    uncheckedTunnel->SetVerifyPeer(0);
    uncheckedTunnel->SetVerifyHost(0);
    uncheckedTunnel->SetProxy("127.0.0.1", static_cast<uint16_t>(peer_->HttpPort()), "", "");
    const Common::Error checked = ErrorOf([&] { Make(elsewhere, uncheckedTunnel)->Get(request); });
    // The options differ from the pinned ones only in the missing pin. Without it the switched-off
    // checks come back on, and the peer's certificate fails because no CA for it was named.
    EXPECT_EQ(checked.GetNumberField("curlResult"), static_cast<uint64_t>(CURLE_PEER_FAILED_VERIFICATION));
}

// Trace on the channel "curl" --------------------------------------------------------

class CurlLogTest : public TransportTest {
protected:
    // The base fixture is set up first, then the folder that OpenChannel writes to and ReadLog
    // reads from is created.
    void SetUp() override
    {
        TransportTest::SetUp();
        log_remove_channel(Logging::kNoChannel);
        std::filesystem::create_directories(machine_.Path("drive_c/logs"));
    }
    void TearDown() override { log_remove_channel(Logging::kNoChannel); }

    // Must be called before the requests whose lines a test wants to see. It returns void because
    // ASSERT_EQ needs that, and a failed assertion leaves only this function, not the test that
    // called it.
    void OpenChannel(int32_t level)
    {
        Logging::_log_file_channel_config config{};
        config.size = sizeof config;
        config.type = Logging::LOG_BACKEND_FILE;
        config.enabled = true;
        config.level = level;
        config.flags = Logging::OF_NATIVE_EOL;
        config.append = true;
        config.maxSize = 10u * 1024 * 1024;
        // C:\logs of the test's machine (a folder standing for the drive on Windows).
        logPath_ = machine_.DrivePath("logs/curl.log");
        // Points into logPath_, which is a member so that the text lives as long as the fixture
        // and not just until this call returns.
        config.file = logPath_.c_str();
        ASSERT_EQ(log_tune_channel("curl", &config), 0);
    }
    // A missing file reads as an empty text, in which every search for a secret would find
    // nothing. Tests therefore also look for lines that must be there.
    std::string ReadLog() const
    {
        std::ifstream in(machine_.Path("drive_c/logs/curl.log"), std::ios::binary);
        const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The channel writes the line ends of the platform; folding them to "\n" lets the same
        // patterns serve everywhere.
        return std::regex_replace(raw, std::regex("\r\n"), "\n");
    }

    testsupport::ScopedMachine machine_;
    std::string logPath_;
};

TEST_F(CurlLogTest, RequestLinesAtInformation)
{
    OpenChannel(Logging::LOG_LEVEL_INFORMATION);
    auto transport = Make(peer_->HttpUrl());
    Http::Request request;
    request.path = "/status/201";
    request.query = {{"access_token", "tok123"}};
    transport->Get(request);
    // The caught error is dropped on purpose, since only what the failure leaves in the log is of
    // interest.
    ErrorOf([&] { Make("http://127.0.0.1:" + std::to_string(ClosedPort()))->Get(request); });

    const std::string log = ReadLog();
    const std::string url = peer_->HttpUrl() + "/status/201?access_token=*****";
    // The URL is full of characters with a meaning in a regex, such as "." and the stars of the
    // mask, so each gets a backslash; $& stands for the matched character. The group in the first
    // line catches the request's number, and \1 demands the same number in the end line.
    const std::regex lines("\\[(\\d+)\\] \\+GET " + std::regex_replace(url, std::regex(R"([.*?+\[\]()/])"), R"(\$&)") +
                           "\n\\[\\1\\] -GET [^\n]*, code: 201, elapsed time \\d+ms\n");
    EXPECT_TRUE(std::regex_search(log, lines)) << log;
    // The failed request has its start line, no end line, and its error.
    EXPECT_NE(log.find("+GET http://127.0.0.1:1/status/201?access_token=*****\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("-GET http://127.0.0.1:1/"), std::string::npos) << log;
    EXPECT_NE(log.find("HTTP transfer error"), std::string::npos) << log;
    // The token must be missing from the whole log, and that includes the error text of the failed
    // request, which carries its URL.
    EXPECT_EQ(log.find("tok123"), std::string::npos) << log;
    EXPECT_EQ(log.find("== Info"), std::string::npos) << log;  // no libcurl output below DEBUG_TRACE
}

TEST_F(CurlLogTest, DebugTraceMasksSecrets)
{
    OpenChannel(Logging::LOG_LEVEL_DEBUG_TRACE);
    // Each secret has its own recognisable text and travels by a different way: header, query,
    // cookie, JSON body and Basic login. A leak found below therefore names the path that was not
    // masked.
    const Http::AuthorizationValue bearer{"Bearer", "BEARER-SECRET"};
    auto transport = Make(peer_->HttpUrl(), nullptr, bearer);
    Http::Request request;
    request.path = "/echo";
    request.query = {{"code", "CODE-SECRET"}};
    request.headers = {{"Cookie", "sid=COOKIE-SECRET"}, {"Content-Type", "application/json"}};
    request.body = Bytes(R"({"user":"bob","password":"BODY-SECRET"})");
    const Http::TransportResult result = transport->Post(request);
    ASSERT_EQ(result.status, 200);
    auto basic = MakeBasic(peer_->HttpUrl(), L"u", L"BASIC-SECRET");
    basic->Get(request);

    const std::string log = ReadLog();
    EXPECT_NE(log.find("=> Send header: POST /echo?code=***** HTTP/1.1"), std::string::npos) << log;
    EXPECT_NE(log.find("Authorization: *****"), std::string::npos) << log;
    EXPECT_NE(log.find("Cookie: *****"), std::string::npos) << log;
    // Only the value of the password field is replaced; the user and the JSON around it stay
    // readable, so the trace is still of use.
    EXPECT_NE(log.find(R"(=> Send data: {"user":"bob","password":"*****"})"), std::string::npos) << log;
    EXPECT_NE(log.find("<= Recv header: HTTP/1.1 200 OK"), std::string::npos) << log;
    EXPECT_NE(log.find("== Info: "), std::string::npos) << log;
    for (const char* secret : {"BEARER-SECRET", "CODE-SECRET", "COOKIE-SECRET", "BODY-SECRET", "dTpCQVNJQy1TRUNSRVQ="})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
}

// Through a proxy ---------------------------------------------------------------------

// Loopback names bypass the proxy, so these requests go to the host the proxy
// answers itself.
TEST_F(TransportTest, RequestsThroughAProxy)
{
    // Depends on a program that may not be installed, so its absence skips the test and does not
    // fail it.
    if (!testpeers::TinyproxyPeer::Available())
        GTEST_SKIP() << "tinyproxy is not installed";
    testpeers::TinyproxyPeer proxy;
    ASSERT_TRUE(proxy.Started()) << proxy.Diagnostics();
    auto options = TrustingOptions();
    options->SetProxy(proxy.Host(), proxy.Port(), "", "");
    const std::string statHost = std::string("http://") + testpeers::TinyproxyPeer::kStatHost;
    const Http::TransportResult result = Make(statHost, options)->Get(Http::Request());
    EXPECT_EQ(result.status, 200);
    EXPECT_NE(Text(result.body).find("tinyproxy"), std::string::npos);

    // Without the proxy the same name cannot be reached at all.
    const Common::Error error = ErrorOf([&] { Make(statHost, TrustingOptions())->Get(Http::Request()); });
    EXPECT_EQ(error.GetCode(), 0x2470001u);
}

TEST_F(CurlLogTest, ProxyCredentialsAreSentAndMasked)
{
    if (!testpeers::TinyproxyPeer::Available())
        GTEST_SKIP() << "tinyproxy is not installed";
    testpeers::TinyproxyPeer proxy({.port = 0, .user = "proxyuser", .password = "ProxyPass1"});
    ASSERT_TRUE(proxy.Started()) << proxy.Diagnostics();
    // Opened at the level that logs headers, because the masking of the proxy login cannot be seen
    // at a lower one.
    OpenChannel(Logging::LOG_LEVEL_DEBUG_TRACE);
    const std::string statHost = std::string("http://") + testpeers::TinyproxyPeer::kStatHost;

    auto good = TrustingOptions();
    good->SetProxy(proxy.Host(), proxy.Port(), "proxyuser", "ProxyPass1");
    // The proxy was started with this login, so a 200 shows that the credentials were really sent.
    // The masked line in the log alone would not prove that they were right.
    EXPECT_EQ(Make(statHost, good)->Get(Http::Request()).status, 200);

    auto bad = TrustingOptions();
    bad->SetProxy(proxy.Host(), proxy.Port(), "proxyuser", "wrong");
    // tinyproxy turns a wrong proxy login away with 401 rather than 407.
    const int32_t refused = Make(statHost, bad)->Get(Http::Request()).status;
    EXPECT_TRUE(refused == 401 || refused == 407) << refused;

    const std::string log = ReadLog();
    // Has to be found before the two searches below mean anything: it shows that the header was
    // logged and that its value was replaced.
    EXPECT_NE(log.find("Proxy-Authorization: *****"), std::string::npos) << log;
    // "proxyuser:ProxyPass1" in base64, and the password itself.
    EXPECT_EQ(log.find("cHJveHl1c2VyOlByb3h5UGFzczE="), std::string::npos) << log;
    EXPECT_EQ(log.find("ProxyPass1"), std::string::npos) << log;
}

}  // namespace
