/*
 * Checks which log lines get through the threshold and how they look, character for character. The
 * fixture routes lines into a vector, and its teardown puts back the process-wide settings that
 * the next test starts from. The last test runs without the fixture to reach the standard output
 * path.
 */
#include "agentcore/zolk_log.h"

#include "agentcore/zolk_error.h"
#include "agentcore_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using agentcore_test::CollectLine;
using namespace ZirnelClient;

// Catches the library's log lines for one test and restores the defaults.
class ZolkLogTest : public ::testing::Test {
protected:
    // The vector's address travels as the user word, so the callback must be removed before the
    // fixture is destroyed.
    void SetUp() override { SetZolkLogCallback(&CollectLine, reinterpret_cast<uintptr_t>(&lines_)); }
    void TearDown() override
    {
        SetZolkLogCallback(nullptr, 0);
        SetZolkLogThreshold(kZolkLogError);
    }
    std::vector<std::string> lines_;
};

TEST_F(ZolkLogTest, OnlyErrorsAreWrittenAtTheStartingThreshold)
{
    // Holds only if earlier tests in the process restored the threshold.
    EXPECT_EQ(GetZolkLogThreshold(), 0);
    ZolkLog(kZolkLogError, "e");
    ZolkLog(kZolkLogWarning, "w");
    ZolkLog(kZolkLogDebug, "d");
    ZolkLog(-1, "negative");
    EXPECT_EQ(lines_, std::vector<std::string>({"level=err; message=e"}));
}

TEST_F(ZolkLogTest, EachLevelHasItsPrefix)
{
    SetZolkLogThreshold(3);
    ZolkLog(0, "a");
    ZolkLog(1, "b");
    ZolkLog(2, "c");
    ZolkLog(3, "d");
    ZolkLog(-1, "never");
    EXPECT_EQ(lines_, std::vector<std::string>({"level=err; message=a", "level=warn; message=b",
                                                "level=inf; message=c", "level=dbg; message=d"}));
}

TEST_F(ZolkLogTest, LevelsAboveDebugAreNeverWritten)
{
    // The threshold would let level 4 through; the number of prefixes is what stops it.
    SetZolkLogThreshold(100);
    ZolkLog(4, "x");
    EXPECT_TRUE(lines_.empty());
}

TEST_F(ZolkLogTest, ExceptionWithoutHttpStatusGivesTheShortLine)
{
    // With status 0 the domain and reason are left out, and the exception's own message does not
    // appear either.
    LogZolkErrorException(ZolkErrorException(3, "ignored", "dom", "why", 0, ""));
    EXPECT_EQ(lines_, std::vector<std::string>({"level=err; message=zolk error: Connection error (rc=3)"}));
}

TEST_F(ZolkLogTest, ExceptionFromAReplyAddsTheServersPart)
{
    LogZolkErrorException(ZolkErrorException(5, "{}", "idp", "InvalidClient", 401, ""));
    EXPECT_EQ(lines_, std::vector<std::string>({"level=err; message=zolk error: Incorrect credentials (rc=5), "
                                                "http = {.httpCode = 401, .domain = idp, .code = InvalidClient}"}));
}

TEST_F(ZolkLogTest, CodeWithoutTextStillNamesTheCode)
{
    LogZolkErrorException(ZolkErrorException(16, "", "", "", 404, ""));
    // The two spaces before the bracket are where the missing text would stand.
    EXPECT_EQ(lines_, std::vector<std::string>(
                          {"level=err; message=zolk error:  (rc=16), http = {.httpCode = 404, .domain = , .code = }"}));
}

TEST(ZolkLogOutput, GoesToStandardOutputWithoutACallback)
{
    ::testing::internal::CaptureStdout();
    // No callback is set here, so the line goes to standard output and gains a newline.
    ZolkLog(kZolkLogError, "to stdout");
    ZolkLog(kZolkLogInformation, "not written");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "level=err; message=to stdout\n");
}

}  // namespace
