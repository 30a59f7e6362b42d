#include "agentcore/zolk_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agentcore/zolk_connection.h"
#include "agentcore/zolk_error.h"

namespace {

using namespace ZirnelClient;

struct JoinCase {
    const char* name;
    const char* base;
    const char* path;
    const char* expected;
};

const JoinCase kJoinCases[] = {
    {"BothSlashes", "http://127.0.0.1:9850/", "/api/agent/v1/status", "http://127.0.0.1:9850/api/agent/v1/status"},
    {"NoSlashes", "http://127.0.0.1:9850", "idp/token", "http://127.0.0.1:9850/idp/token"},
    {"BaseSlash", "http://h/", "p", "http://h/p"},
    {"PathSlash", "http://h", "/p", "http://h/p"},
    {"EmptyBase", "", "/p?q=1", "/p?q=1"},
    {"EmptyPath", "http://h/", "", "http://h/"},
    {"BothEmpty", "", "", ""},
    {"OnlySlashes", "/", "/", "/"},
};

TEST(JoinUrl, PutsExactlyOneSlashBetween)
{
    for (const JoinCase& c : kJoinCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JoinUrl(c.base, c.path), c.expected);
    }
}

TEST(RequestRecord, CopiesItsPartsAndAppendsHeaderLines)
{
    const char body[] = {'a', '\0', 'b', 'c'};
    zolk_request_t* made = nullptr;
    ASSERT_EQ(CreateRequest("POST", "/idp/token", body, sizeof body, &made), nullptr);
    std::unique_ptr<zolk_request_t> request(made);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "/idp/token");
    EXPECT_EQ(request->body, std::string(body, sizeof body));
    EXPECT_TRUE(request->headerLines.empty());
    EXPECT_EQ(request->progress, nullptr);
    EXPECT_EQ(request->singleSignOn, 0);
    EXPECT_EQ(request->options.timeBudgetMs, 0u);

    EXPECT_TRUE(LacksAuthorizationHeader(*request));
    EXPECT_TRUE(LacksExpectHeader(*request));
    AddRequestHeader(*request, "Content-Type", "application/json");
    AddRequestHeader(*request, "Expect", "");
    EXPECT_EQ(request->headerLines, (std::vector<std::string>{"Content-Type: application/json", "Expect: "}));
    EXPECT_TRUE(LacksAuthorizationHeader(*request));
    EXPECT_FALSE(LacksExpectHeader(*request));
    // The test is case-sensitive, as the client's own check is.
    AddRequestHeader(*request, "authorization", "Bearer x");
    EXPECT_TRUE(LacksAuthorizationHeader(*request));
    AddRequestHeader(*request, "Authorization", "Bearer x");
    EXPECT_FALSE(LacksAuthorizationHeader(*request));
}

TEST(RequestRecord, ZeroLengthTakesNoBody)
{
    zolk_request_t* made = nullptr;
    ASSERT_EQ(CreateRequest("GET", "/x", nullptr, 0, &made), nullptr);
    std::unique_ptr<zolk_request_t> request(made);
    EXPECT_EQ(request->body, "");
}

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

HeaderPairs EnumeratedHeaders(const std::vector<std::string>& lines)
{
    zolk_response_t response;
    response.headerLines = lines;
    HeaderPairs seen;
    ForEachResponseHeader(
        response,
        [](const char* name, const char* value, void* user) { static_cast<HeaderPairs*>(user)->emplace_back(name, value); },
        &seen);
    return seen;
}

struct HeaderLineCase {
    const char* name;
    const char* line;
    bool field;
    const char* fieldName;
    const char* value;
};

// Blanks after the colon and at the end are not part of a value, and an
// empty value is still a field.
const HeaderLineCase kHeaderLineCases[] = {
    {"OneBlank", "Content-Type: application/json", true, "Content-Type", "application/json"},
    {"NoBlank", "Content-Type:application/json", true, "Content-Type", "application/json"},
    {"OneCharacter", "X-Flag:1", true, "X-Flag", "1"},
    {"OneCharacterAfterBlank", "X-Flag: 1", true, "X-Flag", "1"},
    {"ManyBlanksAndTabs", "X-Id: \t  abc \t ", true, "X-Id", "abc"},
    {"InnerBlanksKept", "X-Text:  a  b ", true, "X-Text", "a  b"},
    {"EmptyAfterBlank", "X-Empty: ", true, "X-Empty", ""},
    {"EmptyWithoutBlank", "X-Empty:", true, "X-Empty", ""},
    {"ColonsInValue", "Location: http://h:1/", true, "Location", "http://h:1/"},
    {"BareLineFeedEnd", "X-Lf: v\n", true, "X-Lf", "v"},
    {"NoColon", "NoColon", false, "", ""},
    {"StatusLine", "HTTP/1.1 200 OK", false, "", ""},
    {"StatusLineWithColon", "HTTP/1.1 503 Busy: retry later", false, "", ""},
    {"FoldedContinuation", " more: text", false, "", ""},
    {"EmptyName", ": value", false, "", ""},
    {"EndOfBlock", "", false, "", ""},
};

TEST(ResponseRecord, HeaderEnumerationReadsFieldValues)
{
    for (const HeaderLineCase& c : kHeaderLineCases) {
        SCOPED_TRACE(c.name);
        const HeaderPairs expected =
            c.field ? HeaderPairs{{c.fieldName, c.value}} : HeaderPairs{};
        EXPECT_EQ(EnumeratedHeaders({c.line}), expected);
    }
    // Every field of a block, in order.
    EXPECT_EQ(EnumeratedHeaders({"HTTP/1.1 200 OK", "A: 1", "B:2", "C:", ""}),
              (HeaderPairs{{"A", "1"}, {"B", "2"}, {"C", ""}}));
}

TEST(ResponseRecord, BodyIsReadInOneCall)
{
    zolk_response_t response;
    response.body = std::string("x\0y", 3);
    std::vector<std::string> calls;
    ReadResponseBody(
        response,
        [](const char* data, size_t length, void* user) {
            static_cast<std::vector<std::string>*>(user)->emplace_back(data, length);
        },
        &calls);
    EXPECT_EQ(calls, (std::vector<std::string>{std::string("x\0y", 3)}));
}

struct LocationCase {
    const char* location;
    bool local;
};

// Requests carry tokens and passwords: only an address on this machine will
// do, however the text tries to look like one.
const LocationCase kLocationCases[] = {
    {"http://127.0.0.1:9850", true},
    {"https://127.0.0.1:9850/base/", true},
    {"http://localhost:1", true},
    {"HTTP://LocalHost:1/", true},
    {"http://[::1]:9850", true},
    {"http://127.0.0.1", true},
    {"http://127.0.0.1.example.com:9850", false},
    {"http://127.0.0.1@example.com:9850", false},
    {"http://example.com/127.0.0.1", false},
    {"http://localhost.example.com", false},
    {"http://example.com#@127.0.0.1", false},
    {"http://10.0.0.5:9850", false},
    {"http://127.0.0.2:9850", false},
    {"http://[::ffff:127.0.0.1]:9850", false},
    {"ftp://127.0.0.1/", false},
    {"file:///etc/passwd", false},
    {"127.0.0.1:9850", false},
    {"localhost", false},
    {"", false},
    {"http://", false},
    {"http:// 127.0.0.1", false},
};

TEST(LocalAgentLocation, AcceptsOnlyHttpOnThisMachine)
{
    for (const LocationCase& c : kLocationCases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(IsLocalAgentLocation(c.location), c.local);
    }
}

}  // namespace
