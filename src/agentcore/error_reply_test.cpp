/*
 * Checks what ParseErrorReply returns and what it logs for good, odd and broken bodies. The
 * fixture routes log lines into a vector, so each test can compare the reply and the log together:
 * usable or empty bodies must log nothing, while unusable ones must give an empty reply and a line
 * that quotes the body with its secrets masked.
 */
#include "agentcore/error_reply.h"

#include "agentcore/zolk_log.h"
#include "agentcore_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using agentcore_test::CollectLine;
using namespace ZirnelClient;

class ParseErrorReplyTest : public ::testing::Test {
protected:
    void SetUp() override { SetZolkLogCallback(&CollectLine, reinterpret_cast<uintptr_t>(&lines_)); }
    // The callback holds the address of lines_, which dies with the fixture, so it must be
    // unregistered before that.
    void TearDown() override { SetZolkLogCallback(nullptr, 0); }
    std::vector<std::string> lines_;
};

void ExpectEmpty(const ErrorReply& reply)
{
    EXPECT_EQ(reply.domain, "");
    EXPECT_EQ(reply.code, "");
    EXPECT_EQ(reply.error, "");
    EXPECT_EQ(reply.errorDescription, "");
    EXPECT_EQ(reply.debugMessage, "");
}

TEST_F(ParseErrorReplyTest, TakesEveryStringMember)
{
    const ErrorReply reply = ParseErrorReply(
        R"({"domain":"idp","code":"InvalidClient","error":"invalid_client","error_description":"no such client",)"
        R"("debug":{"msg":"secret mismatch"},"other":1})");
    EXPECT_EQ(reply.domain, "idp");
    EXPECT_EQ(reply.code, "InvalidClient");
    EXPECT_EQ(reply.error, "invalid_client");
    EXPECT_EQ(reply.errorDescription, "no such client");
    EXPECT_EQ(reply.debugMessage, "secret mismatch");
    EXPECT_TRUE(lines_.empty());
}

TEST_F(ParseErrorReplyTest, MembersOfAnotherKindStayEmpty)
{
    struct Case {
        const char* name;
        const char* body;
    };
    // Each body is valid JSON with an object at its root, so a wrong member kind is skipped
    // quietly and the log stays empty.
    const Case cases[] = {
        {"Numbers", R"({"domain":1,"code":404,"error":true,"error_description":null})"},
        {"DebugNotObject", R"({"debug":"msg"})"},
        {"DebugMsgNotString", R"({"debug":{"msg":{"text":"x"}}})"},
        {"ArraysAndObjects", R"({"domain":["a"],"code":{"x":"y"}})"},
        {"EmptyObject", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectEmpty(ParseErrorReply(c.body));
    }
    EXPECT_TRUE(lines_.empty());
}

TEST_F(ParseErrorReplyTest, EmptyBodyIsSilent)
{
    ExpectEmpty(ParseErrorReply(""));
    EXPECT_TRUE(lines_.empty());
}

TEST_F(ParseErrorReplyTest, RootOfAnotherKindIsLoggedWithoutParserText)
{
    ExpectEmpty(ParseErrorReply("[1,2]"));
    // The array parses without an error, so nothing follows the colon and its space; only the
    // check of the root's kind refuses it.
    EXPECT_EQ(lines_, std::vector<std::string>({"level=err; message=can't parse json '[1,2]': "}));
}

TEST_F(ParseErrorReplyTest, TextThatIsNotJsonIsLoggedWithTheParsersText)
{
    ExpectEmpty(ParseErrorReply("Bad Gateway"));
    ASSERT_EQ(lines_.size(), 1u);
    // Searching with rfind from position 0 tests for a prefix. The parser's own wording is left
    // open, and the size check below only asks that some text follows.
    EXPECT_EQ(lines_[0].rfind("level=err; message=can't parse json 'Bad Gateway': ", 0), 0u) << lines_[0];
    // The parser names where it stopped.
    EXPECT_GT(lines_[0].size(), std::string("level=err; message=can't parse json 'Bad Gateway': ").size());
}

// JSON has no limit on its numbers; a double does. Such a reply is one the
// reader cannot use, not a failure of the reader.
TEST_F(ParseErrorReplyTest, NumberBeyondADoubleIsAnUnparsableReply)
{
    // The valid code member is lost too: one number out of range makes the whole body unusable, so
    // "Busy" must not appear in the reply.
    ExpectEmpty(ParseErrorReply(R"({"code":"Busy","retry":1e999})"));
    EXPECT_EQ(lines_, std::vector<std::string>(
                          {R"(level=err; message=can't parse json '{"code":"Busy","retry":1e999}': a number is out of range)"}));
}

TEST_F(ParseErrorReplyTest, SecretsOfABrokenBodyNeverReachTheLog)
{
    // The stray word and the missing brace make the parse fail, so masking has to work on the raw
    // text rather than on parsed members.
    ExpectEmpty(ParseErrorReply(R"({"access_token":"eyJhbGciOi.payload.sig","client_secret":"s3cr3t" oops)"));
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].find("eyJhbGciOi"), std::string::npos) << lines_[0];
    EXPECT_EQ(lines_[0].find("s3cr3t"), std::string::npos) << lines_[0];
    // The line must still be written; without this check, a log line that had lost its message
    // would pass the two searches above.
    EXPECT_NE(lines_[0].find("can't parse json '"), std::string::npos);
}

}  // namespace
