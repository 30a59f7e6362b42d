/*
 * Checks that an object used off its owner thread is reported with both thread ids, that Bind
 * moves the ownership, and that the default handler ends the process. The first two tests install
 * a ThreadCheckCapture and inspect the failures it collected, while the death test leaves the
 * default handler in place. Each test is skipped when kThreadChecks is false.
 */
#include "foundation/thread_check.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testsupport/thread_check_capture.h"

namespace {

using testsupport::ThreadCheckCapture;

constexpr const char* kNoChecks = "this tree is configured without owner-thread checks";

// A thread-bound object as the widgets and pages use the checker.
struct Bound {
    Common::ThreadChecker checker;
    void Touch() const { VEXA_CHECK_THREAD(checker.OnOwnerThread(), checker.Owner(), std::string("Bound"), "Touch"); }
};

TEST(ThreadCheck, SilentOnTheOwnerThreadReportsAnyOtherWithBothThreads)
{
    if (!Common::kThreadChecks)
        GTEST_SKIP() << kNoChecks;
    ThreadCheckCapture capture;
    Bound bound;
    bound.Touch();
    EXPECT_TRUE(capture.Failures().empty());

    const DWORD other = ThreadCheckCapture::OnOtherThread([&] { bound.Touch(); });
    const std::vector<Common::ThreadCheckFailure> failures = capture.Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].object, "Bound");
    EXPECT_STREQ(failures[0].operation, "Touch");
    EXPECT_EQ(failures[0].ownerThread, ::GetCurrentThreadId());
    EXPECT_EQ(failures[0].callingThread, other);
    const std::string report = Common::DescribeThreadCheckFailure(failures[0]);
    // Searched for as a part, because the report begins with the file and line of the check.
    EXPECT_NE(report.find("Bound: Touch called on thread " + std::to_string(other) +
                          "; the object belongs to thread " + std::to_string(::GetCurrentThreadId())),
              std::string::npos)
        << report;
}

TEST(ThreadCheck, BindHandsTheObjectToTheCallingThread)
{
    if (!Common::kThreadChecks)
        GTEST_SKIP() << kNoChecks;
    ThreadCheckCapture capture;
    Bound bound;
    ThreadCheckCapture::OnOtherThread([&] {
        bound.checker.Bind();
        bound.Touch();
    });
    EXPECT_TRUE(capture.Failures().empty());
    // The test thread made the object but lost it to Bind, so now its own call is the one stopped.
    EXPECT_THROW(bound.Touch(), ThreadCheckCapture::Stopped);
    EXPECT_EQ(capture.Failures().size(), 1u);
}

TEST(ThreadCheckDeathTest, TheDefaultHandlerEndsTheProcessNamingTheObject)
{
    if (!Common::kThreadChecks)
        GTEST_SKIP() << kNoChecks;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Bound bound;
    // The join keeps the child process waiting until the handler aborts it; destroying a thread
    // that is still joinable would call std::terminate instead.
    EXPECT_DEATH(std::thread([&] { bound.Touch(); }).join(),
                 "Thread check failed: .*Bound: Touch called on thread [0-9]+; the object belongs to thread [0-9]+");
}

}  // namespace
