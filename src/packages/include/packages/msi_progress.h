// One progress bar over a whole Windows Installer run: the installer's
// action starts, tick resets, tick reports and action data turned into one
// percentage for a ProgressCallback. The bar is cut into groups of four
// phases (action count, then three tick counts); when the run finds related
// products to upgrade, the rest of the bar gets one group per product more.
//
// Thread: the external UI handler's (the thread that runs the installation).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/non_copyable.h"
#include "foundation/progress_callback.h"

namespace EnterpriseInstaller::Msi {

class ProgressHandler : public Common::NonCopyable {
public:
    virtual ~ProgressHandler() = default;
    // A new count of `total` ticks; not forward: the installer rolls back.
    virtual void Reset(uint32_t total, bool forward) = 0;
    virtual void Report(uint32_t ticks) = 0;
    // The ticks each action data advances while steps are on.
    virtual void SetStep(uint32_t ticks) = 0;
    virtual void Step() = 0;
    virtual void ActionStart(const std::wstring& name) = 0;
    virtual void ActionData(const std::wstring& text) = 0;
};

struct ProgressPhase {
    std::shared_ptr<ProgressHandler> handler;
    uint32_t start = 0;
    uint32_t length = 0;
};

// Counts action starts against an expected number.
class ActionProgress : public ProgressHandler {
public:
    ActionProgress(ProgressCallback* target, uint32_t expected) : target_(target), expected_(expected) {}
    void Reset(uint32_t, bool) override {}
    void Report(uint32_t) override {}
    void SetStep(uint32_t) override {}
    void Step() override {}
    void ActionStart(const std::wstring& name) override;
    void ActionData(const std::wstring&) override {}

private:
    ProgressCallback* target_;
    uint32_t expected_;
    uint32_t seen_ = 0;
};

// Counts ticks against the total of the last reset (counting down when the
// installer rolls back).
class TicksProgress : public ProgressHandler {
public:
    explicit TicksProgress(ProgressCallback* target) : target_(target) {}
    void Reset(uint32_t total, bool forward) override;
    void Report(uint32_t ticks) override;
    void SetStep(uint32_t ticks) override { step_ = ticks; }
    void Step() override;
    void ActionStart(const std::wstring& name) override;
    void ActionData(const std::wstring&) override {}

private:
    void Send();

    ProgressCallback* target_;
    uint32_t total_ = 0;
    uint32_t current_ = 0;
    uint32_t step_ = 10;
    bool forward_ = true;
};

class TotalProgress : public ProgressHandler, public ProgressCallback {
public:
    // Announces stage 3 (installation) to the target at once.
    explicit TotalProgress(ProgressCallback* target);

    void Reset(uint32_t total, bool forward) override;
    void Report(uint32_t ticks) override;
    void SetStep(uint32_t ticks) override;
    void Step() override;
    void ActionStart(const std::wstring& name) override;
    void ActionData(const std::wstring& text) override;

    // What the phases report: the current phase's percentage.
    void SetStage(int32_t, const std::wstring&, bool) override {}
    void SetProgress(uint32_t percentage, const std::wstring& text) override;

    // The installation ended well: the whole bar is done, however the
    // Windows Installer's messages divided it (the older products removed
    // in a major upgrade fill their groups only as far as their own
    // sessions report). Sends 100 unless it was sent already.
    void Complete();

    // For tests: the phases as they are now.
    const std::vector<ProgressPhase>& Phases() const { return phases_; }

private:
    void AddGroup(uint32_t start, uint32_t length);
    static void Split(ProgressPhase* phases, uint32_t start, uint32_t length);
    void Resplit(uint32_t related);

    ProgressCallback* target_;
    uint32_t position_ = 0;
    std::wstring action_;
    bool notify_ = false;
    bool counting_ = false;
    uint32_t related_ = 0;
    std::vector<ProgressPhase> phases_;
    size_t index_ = 0;
};

}  // namespace EnterpriseInstaller::Msi
