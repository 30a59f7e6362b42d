/*
 * Checks the retry loop against scripted attempts on a clock the tests drive themselves. A Script
 * moves the tick count by the cost of each attempt and then throws or returns, so elapsed times
 * can be compared exactly and no test really waits. ScriptedHost stands in for the client and
 * counts token refreshes and reconnections, while the log capture shows which branch was taken.
 * The clock starts shortly before the 32-bit wrap, and tests that measure a second run set it back
 * first.
 */
#include "retry_engine.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "agentcore/zolk_error.h"
#include "retry_script_test.h"
#include "testsupport/platform_skip.h"
#include "zolk_log_capture_test.h"

namespace {

using ZirnelClient::RequestOptions;
using ZirnelClient::ZolkErrorException;

using agentcore_test::CodeError;
using agentcore_test::HttpError;
using agentcore_test::Script;
using agentcore_test::Step;

// A client whose token refresh and reconnection are counted; the attempt
// script says what each call does and how long it takes on the driven clock.
class ScriptedHost : public ZirnelClient::RetryHost {
public:
    bool IsReconnecting() const override { return reconnecting; }
    int ConnectedKind() const override { return kind; }
    void RefreshToken() override { ++refreshes; }
    void Reconnect() override
    {
        // Counted before the nested request runs, so a reconnection started from inside it would
        // show as a second one.
        ++reconnects;
        if (nested) {
            // A request made inside the reconnection runs without the wrapper.
            reconnecting = true;
            nested();
            reconnecting = false;
        }
    }
    bool reconnecting = false;
    // Any value but 0 means that the client has connected once, so reconnection is open to a test
    // unless it sets 0.
    int kind = 3;
    int refreshes = 0;
    int reconnects = 0;
    // When set, runs inside Reconnect the way a client's own requests would during a reconnection.
    std::function<void()> nested;
};

class RetryEngine : public agentcore_test::DrivenTicksTest {
protected:

    ScriptedHost host_;
    agentcore_test::ZolkLogCapture log_;
};

// Folds the outcome into one number: the HTTP status if there is one, otherwise the negated error
// code, and 0 for success. A 503 gives 503, while an abort, code 12, gives -12, so the two kinds
// cannot be confused.
int RunExpectingFailure(ScriptedHost& host, Script& script, const RequestOptions& options, bool recovery)
{
    try {
        ZirnelClient::RunWithRetry(host, script.Call(), options, recovery);
    } catch (const ZolkErrorException& error) {
        return error.HttpStatus() != 0 ? error.HttpStatus() : -error.Code();
    }
    return 0;
}

TEST_F(RetryEngine, ClientErrorsAndAbortsAreFinalAtOnce)
{
    const RequestOptions options{15000, nullptr, nullptr};
    struct Case {
        const char* name;
        ZolkErrorException error;
        bool recovery;
        int expected;
    };
    const Case cases[] = {
        {"404", HttpError(404), true, 404},
        {"401 without recovery", HttpError(401), false, 401},
        {"401 of a failing dependency", HttpError(401, "DEPENDENCY_ERROR", "AGENT_CORE"), true, 401},
        {"aborted", CodeError(ZirnelClient::kZolkAborted), true, -ZirnelClient::kZolkAborted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The attempt itself costs 10 ms, so a difference of exactly 10 proves that the 500 ms
        // pause was not reached.
        Script script({{10, c.error}});
        const ULONGLONG before = GetTickCount64();
        EXPECT_EQ(RunExpectingFailure(host_, script, options, c.recovery), c.expected);
        EXPECT_EQ(script.calls, 1);
        EXPECT_EQ(GetTickCount64() - before, 10u) << "no pause";
    }
    // The host is shared by all the cases, so this one check covers each of them.
    EXPECT_EQ(host_.refreshes, 0);
}

TEST_F(RetryEngine, Refreshes401OnceAndRepeatsOnce)
{
    const RequestOptions options{15000, nullptr, nullptr};
    Script recovered({{0, HttpError(401)}, {0, std::nullopt}});
    ZirnelClient::RunWithRetry(host_, recovered.Call(), options, true);
    EXPECT_EQ(recovered.calls, 2);
    EXPECT_EQ(host_.refreshes, 1);
    EXPECT_EQ(log_.Count("level=warn; message=refreshing token and try one more time..."), 1u);

    // A 401 whose other members do not both match still counts.
    Script again({{0, HttpError(401, "DEPENDENCY_ERROR", "OTHER")}, {0, HttpError(401)}});
    // The repeat after the refresh fails with 401 too, and that error comes out at once instead of
    // starting another refresh.
    EXPECT_EQ(RunExpectingFailure(host_, again, options, true), 401);
    EXPECT_EQ(again.calls, 2);
    // Two in total: the host still holds the refresh of the first script.
    EXPECT_EQ(host_.refreshes, 2);
}

// shouldRetry is a plain function pointer that cannot capture, so its answer and its record live
// in globals, and the address of the record doubles as the user data to be checked.
bool g_answer = true;
std::vector<uint32_t> g_asked;
// The expectations fit the 503 failure alone, so a question about any other error would fail the
// test.
bool Decide(const zolk_error_t* error, uint32_t elapsed, void* user)
{
    EXPECT_EQ(user, &g_asked);
    EXPECT_STREQ(error->message, "body 503");
    EXPECT_EQ(error->http_status, 503);
    g_asked.push_back(elapsed);
    return g_answer;
}

TEST_F(RetryEngine, BudgetIsCheckedAfterThePause)
{
    // 14400 ms into the budget: 14900 after the pause, still within.
    // 14800: 15300 after the pause, over.
    const RequestOptions options{15000, nullptr, nullptr};
    Script within({{14400, HttpError(503)}, {0, std::nullopt}});
    ZirnelClient::RunWithRetry(host_, within.Call(), options, true);
    EXPECT_EQ(within.calls, 2);
    EXPECT_EQ(Elapsed(), 14900u);

    // Puts the clock back to the start, since both Elapsed and the next budget count from there.
    winsim::UseManualTicks(kStart);
    Script over({{14800, HttpError(503)}});
    EXPECT_EQ(RunExpectingFailure(host_, over, options, true), 503);
    EXPECT_EQ(Elapsed(), 15300u);

    // Exactly the budget still repeats.
    winsim::UseManualTicks(kStart);
    // 14500 plus the pause of 500 makes 15000, which is not greater than the budget.
    Script equal({{14500, HttpError(503)}, {0, std::nullopt}});
    ZirnelClient::RunWithRetry(host_, equal.Call(), options, true);
    EXPECT_EQ(equal.calls, 2);
}

TEST_F(RetryEngine, KeepsRepeatingUntilTheBudgetWithAFixedPause)
{
    const RequestOptions options{3000, nullptr, nullptr};
    // Ten steps are more than the budget allows, so it is the budget that ends the loop and not an
    // empty script.
    std::vector<Step> steps(10, Step{100, HttpError(500)});
    Script script(steps);
    EXPECT_EQ(RunExpectingFailure(host_, script, options, true), 500);
    // Each attempt costs 100 + 500: the fifth check sees 3000 and repeats,
    // the sixth 3600 and gives up.
    EXPECT_EQ(script.calls, 6);
    EXPECT_EQ(Elapsed(), 3600u);
    // One line less than there were attempts: the sixth failure is rethrown before the line is
    // written.
    EXPECT_EQ(log_.Count("level=warn; message=retrying operation after body 500"), 5u);
}

TEST_F(RetryEngine, AsksShouldRetryExceptForUnsupportedProtocol)
{
    g_asked.clear();
    g_answer = true;
    const RequestOptions options{15000, &Decide, &g_asked};
    Script script({{100, CodeError(ZirnelClient::kZolkUnsupportedProtocol)},
                   {100, HttpError(503)},
                   {0, std::nullopt}});
    ZirnelClient::RunWithRetry(host_, script.Call(), options, true);
    EXPECT_EQ(script.calls, 3);
    // The first failure is checked at 600 ms without a question; the second comes at 700 and is
    // asked about at 1200, after its pause.
    EXPECT_EQ(g_asked, (std::vector<uint32_t>{1200}));

    g_asked.clear();
    g_answer = false;
    winsim::UseManualTicks(kStart);
    Script refused({{100, HttpError(503)}});
    EXPECT_EQ(RunExpectingFailure(host_, refused, options, true), 503);
    // The answer comes after the pause.
    EXPECT_EQ(g_asked, (std::vector<uint32_t>{600}));
    EXPECT_EQ(Elapsed(), 600u);
}

TEST_F(RetryEngine, ReconnectsAfterAConnectionErrorOnlyOnceConnected)
{
    const RequestOptions options{15000, nullptr, nullptr};
    Script connected({{0, CodeError(ZirnelClient::kZolkConnectionError)}, {0, std::nullopt}});
    // The connection error is dealt with inside RunWithReconnect, so the loop sees one successful
    // attempt and does not pause.
    ZirnelClient::RunWithRetry(host_, connected.Call(), options, true);
    EXPECT_EQ(host_.reconnects, 1);
    EXPECT_EQ(connected.calls, 2);
    EXPECT_EQ(Elapsed(), 0u) << "the repeat follows the reconnection without a pause";

    // Kind 0 stands for a client that never connected: the wrapper rethrows, and the loop handles
    // the error like any repeatable one.
    host_.kind = 0;
    Script never({{0, CodeError(ZirnelClient::kZolkConnectionError)}, {0, std::nullopt}});
    ZirnelClient::RunWithRetry(host_, never.Call(), options, true);
    // Still 1, from the first script; the second added none.
    EXPECT_EQ(host_.reconnects, 1);
    EXPECT_EQ(never.calls, 2);
    EXPECT_EQ(Elapsed(), 500u) << "the loop paused before repeating";
    EXPECT_EQ(log_.Count("level=warn; message=couldn't reconnect because client is still not connected"), 1u);
}

TEST_F(RetryEngine, ARequestInsideAReconnectionDoesNotReconnectAgain)
{
    const RequestOptions options{15000, nullptr, nullptr};
    Script inner({{0, CodeError(ZirnelClient::kZolkConnectionError)}, {0, std::nullopt}});
    // The inner request uses the same host, whose reconnecting flag is set meanwhile, so its
    // connection error goes to the loop's pause. The lambda refers to locals that outlive both
    // runs.
    host_.nested = [&] { ZirnelClient::RunWithRetry(host_, inner.Call(), options, true); };
    Script outer({{0, CodeError(ZirnelClient::kZolkConnectionError)}, {0, std::nullopt}});
    ZirnelClient::RunWithRetry(host_, outer.Call(), options, true);
    EXPECT_EQ(host_.reconnects, 1);
    EXPECT_EQ(inner.calls, 2);
    EXPECT_EQ(outer.calls, 2);
    // The 500 ms are the inner pause alone; the outer repeat follows the reconnection directly.
    EXPECT_EQ(Elapsed(), 500u) << "the inner request paused instead of reconnecting";
}

TEST_F(RetryEngine, OtherExceptionsLeaveAtOnce)
{
    const RequestOptions options{15000, nullptr, nullptr};
    int calls = 0;
    // Recovery is on and the budget is ample, so the single call shows that the exception type
    // alone decides.
    EXPECT_THROW(ZirnelClient::RunWithRetry(
                     host_, [&] { ++calls; throw std::runtime_error("type error"); }, options, true),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
}

TEST(ParseReplyObject, AcceptsObjectsOnlyAndMasksTheLoggedText)
{
    agentcore_test::ZolkLogCapture log;
    EXPECT_EQ(ZirnelClient::ParseReplyObject(R"({"a":"b"})").at("a").get<std::string>(), "b");
    struct Case {
        const char* name;
        const char* text;
        const char* line;
    };
    // The first two texts are valid JSON but no objects. The third lacks its closing brace, so it
    // fails in the parser and the masking has to work on broken JSON.
    const Case cases[] = {
        {"array", "[1]", "level=err; message=can't parse the response '[1]': "},
        {"null", "null", "level=err; message=can't parse the response 'null': "},
        {"secret", R"({"access_token":"abc")",
         "level=err; message=can't parse the response '{\"access_token\":\"*****\"': "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ZirnelClient::ParseReplyObject(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const ZolkErrorException& error) {
            EXPECT_EQ(error.Code(), ZirnelClient::kZolkBadResponse);
            EXPECT_EQ(error.Message(), "");
            EXPECT_EQ(error.HttpStatus(), 0);
        }
        const std::string last = log.Lines().back();
        // Only the beginning is compared, because the parser's own message may follow the colon.
        EXPECT_EQ(last.substr(0, std::string(c.line).size()), c.line);
        EXPECT_EQ(last.find("abc"), std::string::npos);
    }
}

}  // namespace
