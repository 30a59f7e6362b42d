/*
 * Tests a search that looks for a window by its exact title and brings it to the foreground. All
 * cases but the last start a finder with a time limit, wait for it through WaitServing and check
 * which End it reports: found, timed out or stopped. The first two also check which window is in
 * front afterwards. The last case checks that a running search does not hold up the exit of the
 * process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "wizard/execute_unelevated.h"
#include "wizard_test_util.h"

namespace {

using namespace std::chrono_literals;
using VexaInstaller::WindowFinder;
using End = WindowFinder::End;
using wizard_test::TopWindow;
using wizard_test::WaitServing;

using wizard_test::kBound;

// The near misses differ in case or in length, and they are created both before and after the
// wanted window, so a match by prefix, without regard to case or by creation order would pick a
// wrong one.
TEST(WindowFinder, BringsForwardOnlyTheWindowWithExactlyThatTitle)
{
    TopWindow other(L"installer");
    TopWindow capital(L"Copy");
    TopWindow longer(L"copy 2");
    TopWindow wanted(L"copy");
    TopWindow after(L"copy of copy");
    ASSERT_NE(wanted.Handle(), nullptr);
    ASSERT_TRUE(::SetForegroundWindow(other.Handle()));

    auto finder = WindowFinder::Start(L"copy", kBound);
    EXPECT_EQ(WaitServing(*finder, kBound), End::Found);
    EXPECT_EQ(::GetForegroundWindow(), wanted.Handle());
}

TEST(WindowFinder, NeverTakesAWindowWhoseTitleOnlyResembles)
{
    TopWindow other(L"installer");
    TopWindow capital(L"Copy");
    TopWindow longer(L"copy 2");
    TopWindow shorter(L"cop");
    // Puts a known window in front first, so that the last check can show that the search raised
    // nothing before it timed out.
    ASSERT_TRUE(::SetForegroundWindow(other.Handle()));

    auto finder = WindowFinder::Start(L"copy", 300ms);
    EXPECT_EQ(WaitServing(*finder, kBound), End::TimedOut);
    EXPECT_EQ(::GetForegroundWindow(), other.Handle());
}

TEST(WindowFinder, GivesUpWhenItsTimeIsUp)
{
    const auto started = std::chrono::steady_clock::now();
    auto finder = WindowFinder::Start(L"no window has this title", 300ms);
    EXPECT_EQ(finder->Limit(), 300ms);
    EXPECT_EQ(WaitServing(*finder, kBound), End::TimedOut);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, kBound);
}

TEST(WindowFinder, StopsWhenAsked)
{
    // With a limit of one hour, an early end can come only from Stop.
    auto finder = WindowFinder::Start(L"no window has this title", std::chrono::hours(1));
    EXPECT_EQ(finder->State(), End::Running);
    finder->Stop();
    EXPECT_EQ(WaitServing(*finder, kBound), End::Stopped);
    // Asked again, it still tells how it ended.
    EXPECT_EQ(finder->Wait(), End::Stopped);
}

// Each search has its own token: one that finds its window leaves the
// others searching.
TEST(WindowFinder, AFindingSearchDoesNotEndAnother)
{
    TopWindow wanted(L"logs");
    auto waiting = WindowFinder::Start(L"no window has this title", std::chrono::hours(1));
    auto finding = WindowFinder::Start(L"logs", kBound);
    EXPECT_EQ(WaitServing(*finding, kBound), End::Found);
    EXPECT_EQ(waiting->State(), End::Running);
    waiting->Stop();
    EXPECT_EQ(WaitServing(*waiting, kBound), End::Stopped);
}

// A search still running when the process exits is ended, not waited out.
TEST(WindowFinderDeathTest, EndsWhenTheProcessExits)
{
    // This style runs the test program afresh for the child instead of just forking, which matters
    // once threads are in play.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            WindowFinder::Start(L"no window has this title", 120s);
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
    // Waited out, the exit would take the whole two minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

}  // namespace
