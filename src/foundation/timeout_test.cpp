/*
 * Checks the monitor clock's arithmetic and the behaviour of timeouts with a tick count moved by
 * hand. Each timeout test lets a recorder note when, how often and on which thread its callback
 * ran, then advances the clock to just before and just at the due time. Events and flags hold
 * callbacks in mid-run where destruction is tested. The fixture waits before and after each test
 * until no pool worker is active, so that no monitor carries over into the next test.
 */
#include "foundation/timeout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "thread_pool_impl.h"
#include "thread_test_util.h"
#include "testsupport/platform_skip.h"
#ifndef _WIN32
#include "winsim/thread_control.h"
#endif

namespace {

using testutil::LetOthersRun;
using testutil::SpinUntil;

// Only bounds a test that is already broken; no passing run comes near it.
constexpr uint32_t kBrokenAfterMs = 60000;

// Drives GetTickCount by hand for the test; starts ahead of every earlier
// reading so the monitor clock only moves forward.
// On Windows the tick count cannot be driven: the tests that use this clock
// skip themselves there before they make one.
#ifdef _WIN32
namespace winsim {
inline void UseManualTicks(ULONGLONG) {}
inline void UseRealTicks() {}
inline void AdvanceTicks(ULONGLONG) {}
}  // namespace winsim
#endif
class ManualClock {
public:
    ManualClock() { winsim::UseManualTicks(GetTickCount64() + 1); }
    // Starts `beforeWrap` milliseconds before the 32-bit tick count wraps.
    explicit ManualClock(uint32_t beforeWrap)
    {
        // The next multiple of 2^32 above the present count. With a count of 0x100000005 and
        // beforeWrap 8 the clock starts at 0x1FFFFFFF8, whose low 32 bits are 0xFFFFFFF8.
        const ULONGLONG nextWrap = ((GetTickCount64() >> 32) + 1) << 32;
        winsim::UseManualTicks(nextWrap - beforeWrap);
    }
    ~ManualClock() { winsim::UseRealTicks(); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;
};

struct TimeoutRecorder {
    Common::Event fired{true, false};
    std::atomic<int> count{0};
    std::atomic<uint32_t> thread{0};
    std::atomic<bool> entered{false};
    Common::Event* hold = nullptr;  // the callback waits for it when set
    std::unique_ptr<Common::Timeout> own;  // destroyed by its own callback when set
};

int32_t Record(void* parameter)
{
    auto* recorder = static_cast<TimeoutRecorder*>(parameter);
    recorder->thread = Common::GetCurrentThreadId();
    ++recorder->count;
    // Set after thread and count, so a test that has seen entered can rely on both.
    recorder->entered = true;
    if (recorder->hold != nullptr)
        recorder->hold->Wait();
    // Comes before fired is set, so a test woken by fired knows that the timeout has been
    // destroyed from inside its callback. After that Set the recorder may go out of scope and must
    // not be touched.
    recorder->own.reset();
    recorder->fired.Set();
    return 0;
}

int32_t ActivePoolWorkers()
{
    // Counts the monitor's loop as well as asynchronous callbacks, since both run on pool threads.
    return Common::DefaultThreadPool::Instance().ActiveThreadCount();
}

// When the last timeout goes while the monitor still holds it (it has just
// fired), the monitor winds down on its own thread a moment later.
void WaitForTheMonitorToEnd()
{
    while (ActivePoolWorkers() != 0)
        std::this_thread::yield();
}

class TimeoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_ON_REAL_WINDOWS("a tick count driven by the test");
        WaitForTheMonitorToEnd();
    }
    void TearDown() override { WaitForTheMonitorToEnd(); }
};

}  // namespace

// One sequence of tick counts, fed in order to a single clock; readings[i] is the value expected
// after ticks[i].
struct ClockCase {
    const char* name;
    std::vector<uint32_t> ticks;
    std::vector<uint64_t> readings;
};

TEST(MonitorClock, CarriesTheTickCountAcrossItsWrap)
{
    // In TwoWraps the half-period counter goes 1, 2, 3, 4: the top bit of the tick count flips at
    // each reading, and the last one gives 4 * 2^31 + 2 = 0x200000002.
    const ClockCase cases[] = {
        {"Plain", {5, 1000}, {5, 1000}},
        {"IntoTheUpperHalf", {0x7FFFFFF0u, 0x80000010u}, {0x7FFFFFF0ull, 0x80000010ull}},
        {"AcrossTheWrap", {0xFFFFFFF0u, 0x10u, 0x80000000u}, {0xFFFFFFF0ull, 0x100000010ull, 0x180000000ull}},
        {"FirstReadingInTheUpperHalf", {0xC0000000u}, {0xC0000000ull}},
        {"TwoWraps",
         {0xFFFFFFFFu, 0x00000001u, 0x90000000u, 0x00000002u},
         {0xFFFFFFFFull, 0x100000001ull, 0x190000000ull, 0x200000002ull}},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t halfPeriods = 0;
        for (size_t i = 0; i < c.ticks.size(); ++i)
            EXPECT_EQ(Common::Detail::AdvanceMonitorClock(halfPeriods, c.ticks[i]), c.readings[i]) << "reading " << i;
    }
}

TEST_F(TimeoutTest, FiresOnceWhenItsPeriodHasPassed)
{
    ManualClock clock;
    TimeoutRecorder recorder;
    Common::Timeout timeout(&Record, &recorder, 20);
    EXPECT_FALSE(recorder.fired.Wait(0));
    // One millisecond short of the period, so the callback must not have run yet.
    winsim::AdvanceTicks(19);
    EXPECT_FALSE(recorder.fired.Wait(0));
    winsim::AdvanceTicks(1);
    EXPECT_TRUE(recorder.fired.Wait(kBrokenAfterMs));
    EXPECT_EQ(recorder.count.load(), 1);
    EXPECT_NE(recorder.thread.load(), Common::GetCurrentThreadId());
}

TEST_F(TimeoutTest, FiresAcrossThe32BitTickWrap)
{
    ManualClock clock(8);
    TimeoutRecorder recorder;
    // Due 8 ms after the wrap: the steps of 8, 7 and 1 bring the 32-bit tick count to 0, 7 and 8,
    // and only the last reaches the due time. Comparing bare 32-bit ticks would put the due time
    // in the past from the start.
    Common::Timeout timeout(&Record, &recorder, 16);
    winsim::AdvanceTicks(8);
    EXPECT_EQ(GetTickCount(), 0u);
    EXPECT_FALSE(recorder.fired.Wait(0));
    winsim::AdvanceTicks(7);
    EXPECT_FALSE(recorder.fired.Wait(0));
    winsim::AdvanceTicks(1);
    EXPECT_TRUE(recorder.fired.Wait(kBrokenAfterMs));
    EXPECT_EQ(recorder.count.load(), 1);
}

TEST_F(TimeoutTest, PeriodZeroFiresAtTheNextScan)
{
    ManualClock clock;  // frozen: only "now" is due
    TimeoutRecorder recorder;
    // The due time equals the current reading, and the loop holds back only records whose due time
    // is greater.
    Common::Timeout timeout(&Record, &recorder, 0);
    EXPECT_TRUE(recorder.fired.Wait(kBrokenAfterMs));
}

TEST_F(TimeoutTest, DestroyedBeforeItsTimeItNeverRuns)
{
    ManualClock clock;
    TimeoutRecorder cancelled;
    auto timeout = std::make_unique<Common::Timeout>(&Record, &cancelled, 50);
    // Destroyed while the clock still stands before the due time, which takes the record out of
    // the pending set.
    timeout.reset();
    winsim::AdvanceTicks(100);
    // A later timeout that fires proves the monitor has scanned past the
    // cancelled one's due time.
    TimeoutRecorder later;
    Common::Timeout laterTimeout(&Record, &later, 0);
    EXPECT_TRUE(later.fired.Wait(kBrokenAfterMs));
    EXPECT_EQ(cancelled.count.load(), 0);
}

TEST_F(TimeoutTest, TimeoutsOfTheSameDueTimeFireOnceEach)
{
    ManualClock clock;
    TimeoutRecorder first;
    TimeoutRecorder second;
    Common::Timeout a(&Record, &first, 10);
    // Both records have the same due time, as the clock stands still between the two lines. The
    // pending set tells them apart by address; without that the second would count as a duplicate
    // and never fire.
    Common::Timeout b(&Record, &second, 10);
    winsim::AdvanceTicks(10);
    EXPECT_TRUE(first.fired.Wait(kBrokenAfterMs));
    EXPECT_TRUE(second.fired.Wait(kBrokenAfterMs));
    EXPECT_EQ(first.thread.load(), second.thread.load());  // both on the monitor
    EXPECT_EQ(first.count.load() + second.count.load(), 2);
}

TEST_F(TimeoutTest, DestroyingWhileTheCallbackRunsWaitsForIt)
{
    ManualClock clock;
    Common::Event hold(true, false);
    TimeoutRecorder recorder;
    recorder.hold = &hold;
    auto timeout = std::make_unique<Common::Timeout>(&Record, &recorder, 0);
    // Destruction must meet a callback that is already running; any earlier it would simply cancel
    // the timeout.
    SpinUntil(recorder.entered);
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        timeout.reset();
        destroyed = true;
    });
    // Gives a destroyer that fails to wait the chance to finish and set the flag before it is
    // checked.
    LetOthersRun();
    EXPECT_FALSE(destroyed.load());
    hold.Set();
    destroyer.join();
    EXPECT_TRUE(recorder.fired.Wait(0));  // the callback had finished first
}

TEST_F(TimeoutTest, ACallbackMayDestroyItsOwnTimeout)
{
    ManualClock clock;
    // The two modes run the callback on different threads, the monitor's and a pool thread, and
    // neither may wait for itself or join itself.
    for (const bool asynchronous : {false, true}) {
        SCOPED_TRACE(asynchronous ? "asynchronous" : "on the monitor");
        TimeoutRecorder recorder;
        recorder.own = std::make_unique<Common::Timeout>(&Record, &recorder, 5, asynchronous);
        winsim::AdvanceTicks(5);
        EXPECT_TRUE(recorder.fired.Wait(kBrokenAfterMs));
        EXPECT_EQ(recorder.count.load(), 1);
        // The monitor started in this round has to end before the next one, so that the other mode
        // starts with a new monitor.
        WaitForTheMonitorToEnd();
    }
}

TEST_F(TimeoutTest, AsynchronousCallbackLeavesTheMonitorFree)
{
    ManualClock clock;
    // Declared, like the recorders, before the timeouts: those are destroyed first and wait for
    // callbacks that still use these objects.
    Common::Event hold(true, false);
    TimeoutRecorder slow;
    slow.hold = &hold;
    TimeoutRecorder quick;
    Common::Timeout slowTimeout(&Record, &slow, 1, true);
    Common::Timeout quickTimeout(&Record, &quick, 2);
    winsim::AdvanceTicks(1);
    // The slow callback must be under way before the second timeout falls due; otherwise the test
    // would not show that the monitor is free in the meantime.
    SpinUntil(slow.entered);
    winsim::AdvanceTicks(1);
    EXPECT_TRUE(quick.fired.Wait(kBrokenAfterMs));  // while the slow one still runs
    EXPECT_FALSE(slow.fired.Wait(0));
    EXPECT_NE(slow.thread.load(), quick.thread.load());
    // Needed before the end of the scope too, as the destructor of slowTimeout waits for this
    // callback.
    hold.Set();
    EXPECT_TRUE(slow.fired.Wait(kBrokenAfterMs));
}

TEST_F(TimeoutTest, CancellingAnAsynchronousTimeoutWaitsForItsRunningCallback)
{
    ManualClock clock;
    Common::Event hold(true, false);
    TimeoutRecorder recorder;
    recorder.hold = &hold;
    auto timeout = std::make_unique<Common::Timeout>(&Record, &recorder, 0, true);
    SpinUntil(recorder.entered);
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        timeout.reset();
        destroyed = true;
    });
    LetOthersRun();
    // The pool thread holds the record's lock during the callback, so the destroyer is still
    // blocked in Cancel.
    EXPECT_FALSE(destroyed.load());
    hold.Set();
    destroyer.join();
    EXPECT_EQ(recorder.count.load(), 1);
}

TEST_F(TimeoutTest, TheMonitorEndsWithTheLastTimeoutAndComesBack)
{
    ManualClock clock;
    EXPECT_EQ(ActivePoolWorkers(), 0);
    {
        TimeoutRecorder recorder;
        // The clock never moves in this block, so neither timeout fires and both are cancelled at
        // its end.
        Common::Timeout first(&Record, &recorder, 1000);
        EXPECT_EQ(ActivePoolWorkers(), 1);  // the monitor's loop
        Common::Timeout second(&Record, &recorder, 1000);
        EXPECT_EQ(ActivePoolWorkers(), 1);  // shared
    }
    // No waiting is needed here: the last timeout goes on the test's thread, and the monitor's
    // destructor joins the loop.
    EXPECT_EQ(ActivePoolWorkers(), 0);
    TimeoutRecorder again;
    // The weak reference to the first monitor has expired, so this timeout has to start a second
    // one.
    Common::Timeout timeout(&Record, &again, 1);
    winsim::AdvanceTicks(1);
    EXPECT_TRUE(again.fired.Wait(kBrokenAfterMs));
}
