/*
 * Checks the two ways a checking operation can treat a failure: throw it on, which ends the batch,
 * or park it in the setting it checked and let the batch continue. A scripted check is run once
 * through the launcher, with a second operation behind it as a witness, and once directly against
 * a handler. The setting outlives the check and shows what was parked or cleared.
 */
#include "logic/checking_operation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "logic/operation_launcher.h"
#include "logic_test_util.h"

namespace {

constexpr uint32_t kProxyFailed = 0x624E98;

// A setting's object as far as checks see it: the error it keeps.
struct Setting {
    Common::Error error;
    int parked = 0;
};

class ProxyCheck : public EnterpriseInstaller::CheckingOperation {
public:
    // The rethrow flag goes to the base class, which decides between throwing and parking. The
    // other two script the check itself.
    ProxyCheck(Setting& setting, bool rethrow, bool fails, bool clearsOnPass)
        : CheckingOperation(rethrow), setting_(setting), fails_(fails), clearsOnPass_(clearsOnPass)
    {
    }
    std::string GetName() const override { return "CheckHttpProxyOperation"; }

protected:
    void ExecuteUnsafe(EnterpriseInstaller::OperationHandler&) override
    {
        if (fails_)
            throw Common::Error(COMMON_LOCATION, kProxyFailed, L"Failed to connect to HTTP proxy server 'proxy'.");
    }
    void ParkError(const Common::Error& error) override
    {
        setting_.error = error;
        ++setting_.parked;
    }
    void OnPassed() override
    {
        // Clearing means parking an empty error, whose code is 0. Without the flag a pass leaves
        // the setting as it was.
        if (clearsOnPass_)
            ParkError(Common::Error());
    }

private:
    Setting& setting_;
    bool fails_;
    bool clearsOnPass_;
};

// Keeps the way the batch ended. An empty end means that it is still running, which is what the
// test waits on.
class Outcome : public VexaInstaller::OperationCallback {
public:
    void OnError(const Common::Error& e) override
    {
        end = "error";
        error = e;
    }
    void OnCancelled() override { end = "cancelled"; }
    void OnCompleted() override { end = "completed"; }
    std::string end;
    Common::Error error;
};

// A parkedCode of 0 means that nothing was parked, and laterRuns tells whether the operation
// behind the check gets its turn.
struct CheckCase {
    const char* name;
    bool rethrow;
    bool fails;
    const char* end;
    uint32_t parkedCode;
    bool laterRuns;
};

const CheckCase kCases[] = {
    {"ParkedInTheTuneBatch", false, true, "completed", kProxyFailed, true},
    {"FailsThePagesBatch", true, true, "error", 0, false},
    {"PassesQuietly", false, false, "completed", 0, true},
};

TEST(CheckingOperation, EitherFailsTheBatchOrParksTheError)
{
    testsupport::ScopedMachine machine;
    for (const CheckCase& c : kCases) {
        SCOPED_TRACE(c.name);
        logic_test::Journal journal;
        Setting setting;
        Outcome outcome;
        // Declared after the journal, the setting and the outcome, so it is destroyed before the
        // objects it and its operations refer to.
        VexaInstaller::OperationLauncher launcher(&outcome);
        launcher.Add(new ProxyCheck(setting, c.rethrow, c.fails, false));
        launcher.Add(new logic_test::ScriptedOperation(journal, "LaterOperation"));
        launcher.Start();
        ASSERT_TRUE(logic_test::PumpUntil([&] { return !outcome.end.empty(); }));
        EXPECT_EQ(outcome.end, c.end);
        EXPECT_EQ(setting.error.GetCode(), c.parkedCode);
        EXPECT_EQ(journal.Count("LaterOperation:execute"), c.laterRuns ? 1 : 0);
        if (c.rethrow && c.fails) {
            EXPECT_EQ(outcome.error.GetCode(), kProxyFailed);
        }
    }
}

// A check that clears on success removes an earlier error; the others leave it.
TEST(CheckingOperation, OnlyAClearingCheckRemovesAnEarlierError)
{
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    for (const bool clears : {true, false}) {
        SCOPED_TRACE(clears ? "clears" : "keeps");
        Setting setting;
        // Leaves an error in the setting first, so that the passing check below has something to
        // clear or keep.
        ProxyCheck(setting, false, true, clears).Execute(handler);
        ASSERT_EQ(setting.error.GetCode(), kProxyFailed);
        ProxyCheck(setting, false, false, clears).Execute(handler);
        EXPECT_EQ(setting.error.GetCode(), clears ? 0u : kProxyFailed);
    }
}

}  // namespace
