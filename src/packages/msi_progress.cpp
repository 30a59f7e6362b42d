// The arithmetic of the overall installation progress.
#include "packages/msi_progress.h"

namespace {

// trunc(a / b * 100) with a and b first taken as single-precision values and
// the division and multiplication done in double precision.
uint32_t Percent(uint32_t a, uint32_t b)
{
    // The cast truncates, so a ratio just under a whole percent drops to the one below: 290 of
    // 1000 gives slightly less than 29 and returns 28. Callers handle a >= b themselves, which
    // also keeps a zero b out of the division.
    const double ratio = static_cast<double>(static_cast<float>(a)) / static_cast<double>(static_cast<float>(b));
    return static_cast<uint32_t>(ratio * 100.0);
}

}  // namespace

// The count stops at expected_, so further actions keep reporting 100. With three expected, the
// calls give 33, 66, 100 and then 100 again.
void EnterpriseInstaller::Msi::ActionProgress::ActionStart(const std::wstring&)
{
    if (seen_ < expected_)
        ++seen_;
    target_->SetProgress(seen_ >= expected_ ? 100 : Percent(seen_, expected_), std::wstring());
}

// Reaching or passing the total counts as 100 percent, and so does a total of 0. Backward runs
// send the complement, so 25 percent done is sent as 75.
void EnterpriseInstaller::Msi::TicksProgress::Send()
{
    const uint32_t c = current_ >= total_ ? 100 : Percent(current_, total_);
    target_->SetProgress(forward_ ? c : 100 - c, std::wstring());
}

void EnterpriseInstaller::Msi::TicksProgress::Reset(uint32_t total, bool forward)
{
    total_ = total;
    forward_ = forward;
    current_ = 0;
    Send();
}

// The ticks are an increment on top of what was reported before, not a new absolute position.
void EnterpriseInstaller::Msi::TicksProgress::Report(uint32_t ticks)
{
    current_ += ticks;
    Send();
}

void EnterpriseInstaller::Msi::TicksProgress::Step()
{
    current_ += step_;
    Send();
}

void EnterpriseInstaller::Msi::TicksProgress::ActionStart(const std::wstring&)
{
    // The percentage is unchanged, but sending it again gives TotalProgress the chance to pass on
    // the new action's name.
    Send();
}

EnterpriseInstaller::Msi::TotalProgress::TotalProgress(ProgressCallback* target) : target_(target)
{
    // The handlers get this object as their target, so their percentages come back through
    // SetProgress, which maps them onto the bar.
    AddGroup(0, 100);
    target_->SetStage(3, std::wstring(), false);
}

// Sets only the ranges and leaves the handlers and their counts alone. A length of 100 becomes 25,
// 4, 70 and 1; a length of 30 becomes 7, 1, 21 and 1.
void EnterpriseInstaller::Msi::TotalProgress::Split(ProgressPhase* p, uint32_t start, uint32_t length)
{
    const double l = static_cast<double>(length);
    p[0].start = start;
    p[0].length = static_cast<uint32_t>(l * 0.25);
    p[1].start = start + p[0].length;
    p[1].length = static_cast<uint32_t>(l * 0.04);
    p[2].start = p[1].start + p[1].length;
    p[2].length = static_cast<uint32_t>(l * 0.7);
    p[3].start = p[2].start + p[2].length;
    // The last phase takes what truncation left over, so the group ends exactly at start + length.
    p[3].length = length - p[2].length - p[1].length - p[0].length;
}

void EnterpriseInstaller::Msi::TotalProgress::AddGroup(uint32_t start, uint32_t length)
{
    ProgressPhase group[4];
    group[0].handler = std::make_shared<ActionProgress>(this, 200);
    for (int i = 1; i < 4; ++i)
        group[i].handler = std::make_shared<TicksProgress>(this);
    Split(group, start, length);
    for (auto& phase : group)
        phases_.push_back(std::move(phase));
}

void EnterpriseInstaller::Msi::TotalProgress::Resplit(uint32_t related)
{
    if (related == 0)
        return;
    // The rest of the bar is shared by the first group and one more per related product. At
    // position 10 with two products, b is 90 / 3 = 30. The division may leave a remainder, so the
    // last group can end below 100.
    const uint32_t b = (100 - position_) / (related + 1);
    Split(phases_.data(), position_, b);
    for (uint32_t i = 0; i < related; ++i) {
        // Fetched anew in each round, because AddGroup grows the vector and may move its elements.
        // The sum is passed by value, so it is computed before that happens.
        const ProgressPhase& last = phases_.back();
        AddGroup(last.start + last.length, b);
    }
}

void EnterpriseInstaller::Msi::TotalProgress::Reset(uint32_t total, bool forward)
{
    if (index_ + 1 < phases_.size())
        ++index_;
    // The range must be in place before the handler's Reset, which reports at once through
    // SetProgress. Going backward the phase spans 0 to the current position, so the bar falls from
    // where it stands.
    if (!forward) {
        phases_[index_].start = 0;
        phases_[index_].length = position_;
        target_->SetStage(4, std::wstring(), false);
    }
    phases_[index_].handler->Reset(total, forward);
    if (!forward) {
        // The position has not changed yet, so without this flag SetProgress would drop the repeat
        // that follows the stage change.
        notify_ = true;
        phases_[index_].handler->ActionStart(action_);
    }
}

void EnterpriseInstaller::Msi::TotalProgress::Report(uint32_t ticks)
{
    phases_[index_].handler->Report(ticks);
}

void EnterpriseInstaller::Msi::TotalProgress::SetStep(uint32_t ticks)
{
    phases_[index_].handler->SetStep(ticks);
}

void EnterpriseInstaller::Msi::TotalProgress::Step()
{
    phases_[index_].handler->Step();
}

void EnterpriseInstaller::Msi::TotalProgress::ActionStart(const std::wstring& name)
{
    // The match is case-sensitive, so InstallFiles does not move on. Before the first Reset the
    // index is 0 and INSTALL stays in the action-counting phase.
    if (index_ != 0 && name.find(L"INSTALL") != std::wstring::npos && index_ + 1 < phases_.size())
        ++index_;
    // The action after FindRelatedProducts closes the count. The ranges are split before the
    // handler runs, so this action is already placed in the new layout. A count of zero changes
    // nothing and lets a later search count again.
    if (counting_) {
        counting_ = false;
        Resplit(related_);
    }
    if (related_ == 0 && name.find(L"FindRelatedProducts") != std::wstring::npos)
        counting_ = true;
    action_ = name;
    notify_ = true;
    phases_[index_].handler->ActionStart(name);
}

void EnterpriseInstaller::Msi::TotalProgress::ActionData(const std::wstring&)
{
    if (counting_)
        ++related_;
}

void EnterpriseInstaller::Msi::TotalProgress::Complete()
{
    if (position_ == 100)
        return;
    position_ = 100;
    notify_ = false;
    target_->SetProgress(position_, action_);
}

void EnterpriseInstaller::Msi::TotalProgress::SetProgress(uint32_t percentage, const std::wstring&)
{
    const ProgressPhase& phase = phases_[index_];
    // Maps the phase's percentage onto the bar: in the phase from 29 to 99, 28 percent gives 29 +
    // 70 * 28 / 100 = 48.
    const uint32_t value = phase.start + (phase.length * percentage) / 100;
    if (value == position_ && !notify_)
        return;
    position_ = value;
    notify_ = false;
    target_->SetProgress(value, action_);
}
