/*
 * Tests the pool's lending order, its limit, the course of a reset and the moment a handle is
 * destroyed. Calls expected to block run on a background thread: a timeout on the future shows
 * that the borrower still waits, and a ready future that it was released. The counters show which
 * list a handle is in, and captured log lines show creation, cleaning up and misuse.
 */
#include "agentcore/curl_handle_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "zolk_log_capture_test.h"

namespace {

using ZirnelClient::CurlHandle;
using ZirnelClient::CurlHandlePool;
using namespace std::chrono_literals;

// A borrow on a thread of its own. The thread is detached and shares the
// pool, so that a borrow that never returns fails its test instead of
// hanging the program in a future's destructor.
std::future<CurlHandle> BorrowInBackground(const std::shared_ptr<CurlHandlePool>& pool)
{
    // The promise is shared with the detached thread, which may still be waiting in Borrow after
    // this function and even the test have ended.
    auto promise = std::make_shared<std::promise<CurlHandle>>();
    std::future<CurlHandle> result = promise->get_future();
    std::thread([pool, promise] { promise->set_value(pool->Borrow()); }).detach();
    return result;
}

constexpr const char* kNotBorrowedLine =
    "level=err; message=an attempt to put back a cURL's handle which wasn't borrowed";

TEST(CurlHandlePool, ReusesTheMostRecentlyReturnedHandle)
{
    agentcore_test::ZolkLogCapture log;
    CurlHandlePool pool(4);
    const CurlHandle first = pool.Borrow();
    const CurlHandle second = pool.Borrow();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(log.Count("level=dbg; message=new cURL handle is created"), 2u);
    pool.GiveBack(first);
    pool.GiveBack(second);
    EXPECT_EQ(pool.IdleCount(), 2u);
    EXPECT_EQ(pool.BorrowedCount(), 0u);
    // The idle list is first, second, and lending takes from its end, so second comes back before
    // first.
    EXPECT_EQ(pool.Borrow(), second);
    EXPECT_EQ(pool.Borrow(), first);
    EXPECT_EQ(log.Count("level=dbg; message=new cURL handle is created"), 2u);
}

TEST(CurlHandlePool, GivingBackTwiceLogsAndChangesNothing)
{
    agentcore_test::ZolkLogCapture log;
    CurlHandlePool pool(2);
    const CurlHandle handle = pool.Borrow();
    pool.GiveBack(handle);
    EXPECT_EQ(log.Count(kNotBorrowedLine), 0u);
    // The handle is idle by now, so it is found neither among the borrowed nor among the forgotten
    // ones.
    pool.GiveBack(handle);
    EXPECT_EQ(log.Count(kNotBorrowedLine), 1u);
    EXPECT_EQ(pool.IdleCount(), 1u);
    EXPECT_EQ(pool.BorrowedCount(), 0u);
    EXPECT_FALSE(pool.AbortIfForgotten(handle));
}

TEST(CurlHandlePool, BorrowerBeyondTheMaximumWaitsForAGiveBack)
{
    const auto pool = std::make_shared<CurlHandlePool>(32);
    std::vector<CurlHandle> lent;
    for (int i = 0; i < 32; ++i)
        lent.push_back(pool->Borrow());
    // The 33rd borrow against a maximum of 32.
    auto extra = BorrowInBackground(pool);
    EXPECT_EQ(extra.wait_for(300ms), std::future_status::timeout);
    pool->GiveBack(lent[7]);
    ASSERT_EQ(extra.wait_for(5s), std::future_status::ready);
    // The handle just returned is the only idle one, so the waiter must get that very one.
    EXPECT_EQ(extra.get(), lent[7]);
    EXPECT_EQ(pool->BorrowedCount(), 32u);
}

// A reset forgets the lent handles; lending resumes once each of them has
// been accounted for, whether its request failed or came back well.
TEST(CurlHandlePool, ResetEndsWhenEveryForgottenHandleIsAccountedFor)
{
    agentcore_test::ZolkLogCapture log;
    const auto pool = std::make_shared<CurlHandlePool>(4);
    const CurlHandle failing = pool->Borrow();
    const CurlHandle succeeding = pool->Borrow();
    pool->Reset();
    EXPECT_EQ(pool->ResetCount(), 2u);
    EXPECT_EQ(pool->BorrowedCount(), 0u);
    // None of the 4 places is taken after the reset, so only the two forgotten handles can hold
    // this borrower up.
    auto waiting = BorrowInBackground(pool);
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);

    pool->GiveBack(succeeding);  // in flight at the reset, ended well
    EXPECT_EQ(pool->ResetCount(), 1u);
    EXPECT_EQ(pool->IdleCount(), 0u);  // dropped, not kept
    // One of the two is still open, so the reset goes on.
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);

    EXPECT_TRUE(pool->AbortIfForgotten(failing));
    EXPECT_EQ(pool->ResetCount(), 0u);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    const CurlHandle fresh = waiting.get();
    // The test still holds both old handles, so their addresses cannot have been used again and
    // the comparison means something.
    EXPECT_NE(fresh, failing);
    EXPECT_NE(fresh, succeeding);
    EXPECT_EQ(log.Count(kNotBorrowedLine), 0u) << log.All();
    // Accounted for once only.
    EXPECT_FALSE(pool->AbortIfForgotten(failing));
    // After the reset a forgotten handle is a stranger to the pool, so returning it again is
    // logged.
    pool->GiveBack(succeeding);
    EXPECT_EQ(log.Count(kNotBorrowedLine), 1u);
}

TEST(CurlHandlePool, BorrowersWaitingForCapacityWaitForTheResetToo)
{
    const auto pool = std::make_shared<CurlHandlePool>(1);
    const CurlHandle only = pool->Borrow();
    auto waiting = BorrowInBackground(pool);
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    // Empties the one place and wakes the borrower, which then finds a forgotten handle and goes
    // back to waiting.
    pool->Reset();
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    // Ends the reset: the last forgotten handle is dropped, and the borrower gets a new one.
    pool->GiveBack(only);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_NE(waiting.get(), only);
}

TEST(CurlHandlePool, HandlesAreCleanedUpWhenTheLastHolderLetsGo)
{
    agentcore_test::ZolkLogCapture log;
    {
        CurlHandlePool pool(2);
        CurlHandle held = pool.Borrow();
        pool.Reset();
        EXPECT_TRUE(pool.AbortIfForgotten(held));
        // The pool has dropped its share, but `held` still keeps the handle alive.
        EXPECT_EQ(log.Count("level=dbg; message=cURL's handle is cleaned up"), 0u);
        held.reset();
        EXPECT_EQ(log.Count("level=dbg; message=cURL's handle is cleaned up"), 1u);
        // Leaves one idle handle in the pool, which the pool's end cleans up: the second of the
        // two counted below.
        pool.GiveBack(pool.Borrow());
    }
    EXPECT_EQ(log.Count("level=dbg; message=cURL's handle is cleaned up"), 2u);
}

}  // namespace
