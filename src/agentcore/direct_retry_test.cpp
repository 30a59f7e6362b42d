/*
 * Checks RunDirectWithRetry with scripted operations on a clock moved by hand, so that pauses and
 * the time budget can be compared exactly. A Script plays its steps in order, each letting some
 * ticks pass before it fails with its error or succeeds. Run turns the outcome into one number,
 * while the refresh counter, the call count and the captured log show how the loop got there. Two
 * tests set the clock back before their second script, so that its elapsed time counts from zero.
 */
#include "direct_retry.h"

// libcurl's headers bring winsock2.h, which must come before windows.h.
#include "agentcore/curl.h"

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

// Each test starts with refreshes at 0, but the count adds up over the runs inside one test.
class DirectRetry : public agentcore_test::DrivenTicksTest {
protected:

    // The HTTP status of the final error, or minus its code without one; 0
    // when the run succeeded.
    int Run(Script& script, const RequestOptions& options)
    {
        // Only ZolkErrorException becomes a number; other exceptions pass through. The sign keeps
        // the two kinds apart: a 503 gives 503, a connection error -kZolkConnectionError.
        try {
            ZirnelClient::RunDirectWithRetry([this] { ++refreshes; }, script.Call(), options);
        } catch (const ZolkErrorException& error) {
            return error.HttpStatus() != 0 ? error.HttpStatus() : -error.Code();
        }
        return 0;
    }

    int refreshes = 0;
    agentcore_test::ZolkLogCapture log_;
};

TEST_F(DirectRetry, Every401RefreshesOnceAndRepeatsOnce)
{
    const RequestOptions options{15000, nullptr, nullptr};
    // Unlike the agent-core client, a failing dependency's 401 counts too.
    Script dependency({{0, HttpError(401, "DEPENDENCY_ERROR", "AGENT_CORE")}, {0, std::nullopt}});
    EXPECT_EQ(Run(dependency, options), 0);
    EXPECT_EQ(dependency.calls, 2);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(log_.Count("level=warn; message=failed to perform request: Unauthorized (401). body 401"), 1u);
    EXPECT_EQ(log_.Count("level=warn; message=refreshing token and try one more time..."), 1u);

    // The repeat's failure is final, whatever it is: no second refresh, no pause.
    for (const ZolkErrorException& second : {HttpError(401), HttpError(503)}) {
        Script twice({{0, HttpError(401)}, {0, second}});
        // Both steps cost 0 ticks, so a pause made by the loop would show as a difference.
        const ULONGLONG before = Elapsed();
        EXPECT_EQ(Run(twice, options), second.HttpStatus());
        EXPECT_EQ(twice.calls, 2);
        EXPECT_EQ(Elapsed(), before);
    }
    // One refresh from the dependency run and one from each of the two runs in the loop.
    EXPECT_EQ(refreshes, 3);
}

TEST_F(DirectRetry, ClientErrorsAndAbortsAreFinalAtOnce)
{
    const RequestOptions options{15000, nullptr, nullptr};
    for (const ZolkErrorException& error : {HttpError(404), HttpError(400), CodeError(ZirnelClient::kZolkAborted)}) {
        SCOPED_TRACE(error.Message());
        Script script({{10, error}});
        const ULONGLONG before = Elapsed();
        // The abort comes back as a negative code, the HTTP errors as their status, so the shared
        // check is for non-zero.
        EXPECT_NE(Run(script, options), 0);
        EXPECT_EQ(script.calls, 1);
        EXPECT_EQ(Elapsed() - before, 10u) << "no pause";
    }
    EXPECT_EQ(refreshes, 0);
}

TEST_F(DirectRetry, RepeatsWithAFixedPauseUntilTheBudgetIsSpent)
{
    const RequestOptions options{3000, nullptr, nullptr};
    // A connection error is repeated like a server error: there is no agent
    // core to find again.
    std::vector<Step> steps(10, Step{100, CodeError(ZirnelClient::kZolkConnectionError)});
    Script script(steps);
    EXPECT_EQ(Run(script, options), -ZirnelClient::kZolkConnectionError);
    // Each attempt costs 100 + 500: the fifth check sees 3000 and repeats,
    // the sixth 3600 and gives up.
    EXPECT_EQ(script.calls, 6);
    EXPECT_EQ(Elapsed(), 3600u);
    // Six attempts make five repeats; the last failure is thrown without this line.
    EXPECT_EQ(log_.Count("level=warn; message=retrying operation..."), 5u);

    winsim::UseManualTicks(kStart);
    Script recovers({{100, HttpError(503)}, {100, HttpError(500)}, {0, std::nullopt}});
    EXPECT_EQ(Run(recovers, options), 0);
    EXPECT_EQ(recovers.calls, 3);
    // 100 + 500 for each of the two failures, then a success that costs nothing.
    EXPECT_EQ(Elapsed(), 1200u);
}

// The callback is a plain function, so its answer and its record live in globals. They outlive a
// test and must be set before each run.
bool g_directAnswer = true;
std::vector<std::pair<int, uint32_t>> g_directAsked;
bool DecideDirect(const zolk_error_t* error, uint32_t elapsed, void* user)
{
    EXPECT_EQ(user, &g_directAsked);
    g_directAsked.emplace_back(error->code, elapsed);
    return g_directAnswer;
}

TEST_F(DirectRetry, AsksShouldRetryForEveryCodeAfterThePause)
{
    g_directAsked.clear();
    g_directAnswer = true;
    const RequestOptions options{15000, &DecideDirect, &g_directAsked};
    Script script({{100, CodeError(ZirnelClient::kZolkUnsupportedProtocol)}, {100, HttpError(503)},
                   {0, std::nullopt}});
    EXPECT_EQ(Run(script, options), 0);
    EXPECT_EQ(script.calls, 3);
    // Code 13 too, unlike the agent-core client.
    EXPECT_EQ(g_directAsked, (std::vector<std::pair<int, uint32_t>>{{13, 600}, {15, 1200}}));

    g_directAsked.clear();
    g_directAnswer = false;
    winsim::UseManualTicks(kStart);
    Script refused({{100, HttpError(503)}});
    // A refusal makes the error final, but only after the pause, hence 600 for a single call.
    EXPECT_EQ(Run(refused, options), 503);
    EXPECT_EQ(refused.calls, 1);
    EXPECT_EQ(g_directAsked, (std::vector<std::pair<int, uint32_t>>{{15, 600}}));
}

TEST_F(DirectRetry, OtherExceptionsLeaveAtOnce)
{
    const RequestOptions options{15000, nullptr, nullptr};
    int calls = 0;
    EXPECT_THROW(ZirnelClient::RunDirectWithRetry([] {},
                                                  [&] {
                                                      ++calls;
                                                      throw ZirnelClient::Curl::Exception("Perform::perform: x");
                                                  },
                                                  options),
                 ZirnelClient::Curl::Exception);
    EXPECT_THROW(ZirnelClient::RunDirectWithRetry([] {},
                                                  [&] {
                                                      ++calls;
                                                      throw std::runtime_error("picojson");
                                                  },
                                                  options),
                 std::runtime_error);
    // Both operations share the counter, so 2 means that neither was repeated.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Elapsed(), 0u);
}

}  // namespace
