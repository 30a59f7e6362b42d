/*
 * Drives the progress classes with hand-made sequences of installer messages and checks what
 * reaches a recording callback. Most tests go through TotalProgress, where action starts, resets
 * and ticks move through the phases and each phase's percentage is mapped onto its part of the
 * bar. The last test attaches the phase handlers directly to the recorder, so it sees their raw
 * percentages. The order of calls matters throughout, because a reset moves on to the next phase
 * and counted products change the layout.
 */
#include "packages/msi_progress.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using EnterpriseInstaller::Msi::TotalProgress;

// Keeps every call in order, so tests can check how many updates were sent as well as the last
// value. The stage text must be empty and the flag false on each call.
struct Recorder : EnterpriseInstaller::ProgressCallback {
    std::vector<int32_t> stages;
    std::vector<std::pair<uint32_t, std::wstring>> values;
    void SetStage(int32_t stage, const std::wstring& text, bool flag) override
    {
        EXPECT_TRUE(text.empty());
        EXPECT_FALSE(flag);
        stages.push_back(stage);
    }
    void SetProgress(uint32_t percentage, const std::wstring& text) override { values.emplace_back(percentage, text); }
    // 999 lies outside the bar, so a test expecting a percentage fails clearly if nothing was
    // sent.
    uint32_t Last() const { return values.empty() ? 999 : values.back().first; }
};

// Gives start and end instead of start and length, so a gap or overlap between neighbouring phases
// is easy to see.
std::vector<std::pair<uint32_t, uint32_t>> Ranges(const TotalProgress& progress)
{
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const auto& phase : progress.Phases())
        ranges.emplace_back(phase.start, phase.start + phase.length);
    return ranges;
}

TEST(TotalProgress, WithoutRelatedProductsTheFourPhasesFillTheBar)
{
    Recorder target;
    TotalProgress progress(&target);
    EXPECT_EQ(target.stages, std::vector<int32_t>{3});
    EXPECT_EQ(Ranges(progress), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 25}, {25, 29}, {29, 99}, {99, 100}}));

    // 200 is the number of actions the first phase expects, so the last one fills its range and
    // brings the bar to 25.
    for (int i = 0; i < 200; ++i)
        progress.ActionStart(L"Action 10:00:00: A" + std::to_wstring(i) + L". ");
    EXPECT_EQ(target.Last(), 25u);
    EXPECT_EQ(target.values.back().second, L"Action 10:00:00: A199. ");
    const size_t sent = target.values.size();
    progress.ActionStart(L"Action 10:00:00: INSTALL. ");  // index 0: "INSTALL" does not move on
    EXPECT_EQ(target.values.size(), sent + 1);             // the new action is told even at the same value
    EXPECT_EQ(target.Last(), 25u);

    progress.Reset(100, true);  // 25-29, nothing new to tell
    EXPECT_EQ(target.values.size(), sent + 1);
    // Half of the phase from 25 to 29: 25 + 4 * 50 / 100 = 27.
    progress.Report(50);
    EXPECT_EQ(target.Last(), 27u);
    progress.Report(50);
    EXPECT_EQ(target.Last(), 29u);
    progress.Reset(1000, true);  // 29-99
    progress.Report(290);        // 29 of 100 in single precision gives 28 percent: 29 + 70 * 28 / 100
    EXPECT_EQ(target.Last(), 48u);
    progress.SetStep(100);
    progress.Step();  // 390 of 1000: 39 percent
    EXPECT_EQ(target.Last(), 29u + 70u * 39u / 100u);
    progress.Reset(1, true);  // 99-100
    progress.Report(5);       // beyond the total: 100 percent, and no more
    EXPECT_EQ(target.Last(), 100u);
    const size_t end = target.values.size();
    progress.Report(5);  // still 100: nothing new
    EXPECT_EQ(target.values.size(), end);
    // There is no fifth phase to move to, so the handler restarts its ticks and the bar drops back
    // to the start of the range, 99.
    progress.Reset(1, true);  // the last phase stays the last and counts again
    EXPECT_EQ(target.Last(), 99u);
    EXPECT_EQ(progress.Phases().size(), 4u);
}

TEST(TotalProgress, RelatedProductsSplitTheRestOfTheBar)
{
    Recorder target;
    TotalProgress progress(&target);
    // 80 of the 200 expected actions are 40 percent, and 40 percent of the first 25 points is 10.
    for (int i = 0; i < 80; ++i)
        progress.ActionStart(L"Action: A.");
    EXPECT_EQ(target.Last(), 10u);
    progress.ActionStart(L"Action 10:00:00: FindRelatedProducts. Searching for related applications");
    progress.ActionData(L"Found application: {A}");
    progress.ActionData(L"Found application: {B}");
    progress.ActionStart(L"Action 10:00:00: LaunchConditions. ");
    // Two products were found at position 10, so three groups of 90 / 3 = 30 points each follow,
    // every one divided into 7, 1, 21 and 1.
    EXPECT_EQ(Ranges(progress), (std::vector<std::pair<uint32_t, uint32_t>>{{10, 17}, {17, 18}, {18, 39}, {39, 40},
                                                                          {40, 47}, {47, 48}, {48, 69}, {69, 70},
                                                                          {70, 77}, {77, 78}, {78, 99}, {99, 100}}));
    // The split keeps the action count: this is the 82nd action, 41 percent, now applied to the
    // new first range of 7 points from 10.
    EXPECT_EQ(target.Last(), 10u + 7u * 41u / 100u);
    // Counting never starts again once products were found.
    progress.ActionStart(L"FindRelatedProducts");
    progress.ActionData(L"x");
    progress.ActionStart(L"Next");
    EXPECT_EQ(progress.Phases().size(), 12u);
}

// A successful run ends with the whole bar, wherever the messages left it;
// a bar already full hears nothing more.
TEST(TotalProgress, CompleteFillsTheBarOnce)
{
    Recorder target;
    TotalProgress progress(&target);
    progress.ActionStart(L"Action 10:00:00: FindRelatedProducts. ");
    progress.ActionData(L"{E0000000-0000-4000-8000-000000000001}");
    progress.ActionStart(L"Action 10:00:00: LaunchConditions. ");  // two groups: 0-50, 50-100
    // Each reset enters the next phase and the report fills it. After three rounds the first group
    // is complete and the bar stands at its end, 50.
    for (int i = 0; i < 3; ++i) {
        progress.Reset(10, true);
        progress.Report(10);
    }
    EXPECT_EQ(target.Last(), 50u);
    progress.Complete();
    EXPECT_EQ(target.Last(), 100u);
    // Complete sends the name of the last action along with the 100.
    EXPECT_EQ(target.values.back().second, L"Action 10:00:00: LaunchConditions. ");
    const size_t sent = target.values.size();
    progress.Complete();
    EXPECT_EQ(target.values.size(), sent);
}

TEST(TotalProgress, NoRelatedProductLeavesCountingPossible)
{
    Recorder target;
    TotalProgress progress(&target);
    progress.ActionStart(L"FindRelatedProducts");
    // No data came between the two actions, so the count closes at zero and the four phases stay
    // as they were.
    progress.ActionStart(L"LaunchConditions");
    EXPECT_EQ(progress.Phases().size(), 4u);
    progress.ActionStart(L"FindRelatedProducts");
    progress.ActionData(L"Found application: {A}");
    progress.ActionStart(L"Other");
    EXPECT_EQ(progress.Phases().size(), 8u);  // position 0: b = 100 / 2 = 50
    EXPECT_EQ(progress.Phases()[4].start, 50u);
}

TEST(TotalProgress, BackwardResetCountsDownFromThePosition)
{
    Recorder target;
    TotalProgress progress(&target);
    // The name lacks INSTALL in capitals, and only the resets below change the phase.
    progress.ActionStart(L"Action: InstallFiles.");
    progress.Reset(10, true);
    progress.Reset(1000, true);
    progress.Report(500);
    // The second reset entered the phase from 29 to 99, and half of it is 29 + 35 = 64.
    ASSERT_EQ(target.Last(), 64u);
    progress.Reset(64, false);
    EXPECT_EQ(target.stages, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(progress.Phases()[3].start, 0u);
    EXPECT_EQ(progress.Phases()[3].length, 64u);
    // The value was already 64, but it is sent again with the action's name after the change of
    // stage.
    EXPECT_EQ(target.values.back(), std::make_pair(64u, std::wstring(L"Action: InstallFiles.")));
    progress.Report(16);  // 25 percent done backwards: 75 percent of 64
    EXPECT_EQ(target.Last(), 48u);
    // 16 and 48 make the full 64 ticks, so the backward run ends at 0.
    progress.Report(48);
    EXPECT_EQ(target.Last(), 0u);
}

TEST(TotalProgress, InstallActionMovesOnOnlyAfterTheFirstReset)
{
    Recorder target;
    TotalProgress progress(&target);
    progress.Reset(100, true);  // index 1
    progress.Report(100);
    EXPECT_EQ(target.Last(), 29u);
    // The tick handler of this phase had no Reset of its own and counts as finished, so the bar
    // goes straight to the phase's end at 99.
    progress.ActionStart(L"Action: INSTALL.");  // index 2: its ticks were never reset
    EXPECT_EQ(target.Last(), 29u + 70u);
}

TEST(PhaseProgress, ActionAndTickPercentages)
{
    Recorder target;
    EnterpriseInstaller::Msi::ActionProgress actions(&target, 3);
    actions.ActionStart(L"a");
    actions.ActionStart(L"b");
    // Two of three is 66.67 percent, truncated to 66.
    EXPECT_EQ(target.Last(), 66u);
    actions.ActionStart(L"c");
    actions.ActionStart(L"d");
    EXPECT_EQ(target.Last(), 100u);
    EnterpriseInstaller::Msi::TicksProgress ticks(&target);
    ticks.Reset(0, true);
    EXPECT_EQ(target.Last(), 100u);  // a total of 0 is done at once
    // Backward starts full: no ticks done is sent as 100 - 0.
    ticks.Reset(100, false);
    EXPECT_EQ(target.Last(), 100u);
    ticks.Step();  // the step starts at 10
    EXPECT_EQ(target.Last(), 90u);
}

}  // namespace
