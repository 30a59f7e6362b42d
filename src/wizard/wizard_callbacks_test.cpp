// The ends of the wizard's preparation and Windows Installer batches as the
// frame meets them: the test frame runs one real batch through the
// operation launcher with the frame's own callback, and what that callback
// made of the batch's end is read from the frame.
#include "wizard/wizard_callbacks.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/strings.h"
#include "logic/error_codes.h"
#include "packages/installation_files_error_codes.h"
#include "stage_callbacks_test_util.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"
#include "wizard/page_infinite_progress.h"
#include "wizard/wizard_base.h"
#include "wizard_base_test_util.h"

namespace {

using callbacks_test::Chain;
using callbacks_test::Record;
namespace FilesError = EnterpriseInstaller::InstallationFilesErrorCode;

constexpr wchar_t kPreparationCancelled[] = L"Preparation has been canceled by user.";

// The test frame noting which of its hooks the callback called, and the
// preparation messages that reached its window.
class CallbackFrame : public frame_test::TestFrame {
public:
    void ShowRestartRequired() override
    {
        shown.push_back("restart");
        TestFrame::ShowRestartRequired();
    }
    void ShowTrustVerificationFailed(const Common::Error& error) override
    {
        shown.push_back("trust");
        trustError = error.GetCode();
    }
    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId) override
    {
        if (message >= VexaInstaller::kBrandingInitializedMessage && message <= VexaInstaller::kTunedMessage)
            posted.push_back(message);
        return TestFrame::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
    }

    std::vector<std::string> shown;
    std::vector<UINT> posted;
    uint32_t trustError = 0;
};

// What a frame showed after one batch ended through its own callback.
struct Seen {
    std::vector<std::string> shown;
    std::vector<UINT> posted;
    uint32_t trustError = 0;
    bool busy = true;
    bool errorPage = false;
    bool completedPage = false;
    std::wstring errorText;
};

// One batch: its operation ends with `ending`, or waits until the batch is
// cancelled; it ends through the frame's callback for `message` (0: the
// Windows Installer stages' callback, run busy as an installation runs).
struct Batch {
    UINT message;
    Common::Error ending;
    bool cancel = false;
};

// Runs the batches one after another in one test frame (opening a frame is
// what costs under Wine); what the frame showed after each.
std::vector<Seen> RunBatches(const std::vector<Batch>& batches)
{
    CallbackFrame frame;
    std::vector<std::unique_ptr<callbacks_test::Relay>> relays;
    std::vector<Seen> seen(batches.size());
    frame.start = [&](frame_test::TestFrame&) { frame.BuildUi(); };
    for (size_t i = 0; i < batches.size(); ++i) {
        const Batch& batch = batches[i];
        frame.steps.push_back({"start", [&frame, &relays, &batch] {
                                   frame.shown.clear();
                                   frame.posted.clear();
                                   frame.trustError = 0;
                                   // Away from what the batch before showed.
                                   frame.ShowPage(frame.GetPreparingPage());
                                   frame.SetBusy(batch.message == 0);
                                   VexaInstaller::OperationCallback* callback =
                                       batch.message == 0 ? frame.GetMsiOperationCallback().get()
                                                          : frame.GetPreparingCallback(batch.message);
                                   ASSERT_NE(callback, nullptr);
                                   relays.push_back(std::make_unique<callbacks_test::Relay>(*callback, frame));
                                   frame.executor.Run(relays.back().get(),
                                                      {std::make_shared<callbacks_test::EndingOperation>(
                                                          batch.ending, batch.cancel)});
                                   if (batch.cancel)
                                       frame.executor.Cancel();
                               },
                               [&relays, &frame, &batch] {
                                   // A posted message arrives after the
                                   // callback has returned.
                                   const bool completes =
                                       batch.message != 0 && batch.ending.IsEmpty() && !batch.cancel;
                                   return !relays.empty() && relays.back()->ended &&
                                          (!completes || !frame.posted.empty());
                               }});
        frame.steps.push_back({"read", [&frame, &relays, &seen, i] {
                                   const callbacks_test::Relay& relay = *relays.back();
                                   Seen& s = seen[i];
                                   s.busy = relay.busyAfter;
                                   s.errorPage = relay.pageAfter ==
                                                 static_cast<VexaInstaller::WizardPage*>(frame.GetErrorPage());
                                   s.completedPage = relay.pageAfter == static_cast<VexaInstaller::WizardPage*>(
                                                                            frame.GetCompletedPage());
                                   s.errorText = callbacks_test::ShownErrorText(frame);
                                   s.shown = frame.shown;
                                   s.posted = frame.posted;
                                   s.trustError = frame.trustError;
                               }});
    }
    EXPECT_EQ(frame.Run(), frame_test::kFinished) << frame.failure;
    return seen;
}

struct Case {
    const char* name;
    UINT message;  // the preparing callback's message; 0: the Windows Installer stages'
    Common::Error ending;
    std::vector<std::string> shown;  // the frame's hooks called
    std::wstring errorText;          // on the error page; empty: not shown
    bool completed;                  // the completed page shown
    bool logged;                     // the callback logged the error
};

class FrameCallbacks : public testsupport::MachineTest {};

TEST_F(FrameCallbacks, EachBatchEndBecomesTheFramesNextStep)
{
    const std::vector<Case> cases = {
        // A download cancelled by the user deep in the initialisation's chain.
        {"download cancelled in initialisation", VexaInstaller::kInitializedMessage,
         Chain(0x627530, L"Failed to resolve the installation files.",
               Record(FilesError::Canceled, L"The file operation has been canceled by user.")),
         {}, kPreparationCancelled, false, false},
        {"batch cancelled between operations", VexaInstaller::kLaunchConditionsMessage,
         Chain(0x627530, L"The launch checks stopped.", VexaInstaller::MakeCancelledError(COMMON_LOCATION)), {},
         kPreparationCancelled, false, false},
        {"preparation failed", VexaInstaller::kTunedMessage,
         Record(0x627530, L"The installer database is damaged."), {}, L"The installer database is damaged.", false,
         true},
        {"installation ended in 3010", 0, Record(VexaInstaller::ErrorCode::RebootRequired, L"Reboot required"),
         {"restart"}, L"", true, true},
        {"a package's signature failed", 0,
         Record(FilesError::FileTrustFailed, L"Failed to verify the security certificate of the file."), {"trust"},
         L"", false, true},
        // Only the outermost code decides for the installation.
        {"a signature failure wrapped in another error", 0,
         Chain(0x627530, L"The installation failed.", Record(FilesError::FileTrustFailed, L"Failed to verify.")),
         {}, L"The installation failed.", false, true},
        {"a restart wrapped in another error", 0,
         Chain(0x627530, L"The package failed.", Record(VexaInstaller::ErrorCode::RebootRequired, L"Reboot")), {},
         L"The package failed.", false, true},
        {"installation failed", 0, Record(0x627530, L"The package is broken."), {}, L"The package is broken.", false,
         true},
    };
    testsupport::LogCapture log(machine_);
    std::vector<Batch> batches;
    for (const Case& c : cases)
        batches.push_back({c.message, c.ending});
    const std::vector<Seen> all = RunBatches(batches);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Seen& seen = all[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(seen.shown, c.shown);
        EXPECT_EQ(seen.errorPage, !c.errorText.empty());
        EXPECT_EQ(seen.errorText, c.errorText);
        EXPECT_EQ(seen.completedPage, c.completed);
        EXPECT_TRUE(seen.posted.empty()) << "a failed stage goes no further";
        // The installation's end always clears busy, so closing quits.
        EXPECT_FALSE(seen.busy);
        if (!c.shown.empty() && c.shown.front() == "trust") {
            EXPECT_EQ(seen.trustError, FilesError::FileTrustFailed);
        }
        // The batch logs a failure once itself (a cancellation between
        // operations it only notes); the callback's own line is one more.
        const std::string outer = Core::ConvertToUtf8(c.ending.GetDescription());
        EXPECT_EQ(callbacks_test::Occurrences(log.Text(), outer), 1u + (c.logged ? 1u : 0u)) << log.Text();
    }
}

// Each of the frame's four preparing callbacks posts its own message when
// its batch completes, and nothing else; the installation's completed batch
// shows the final page and is no longer busy. Cancelled batches: a
// preparation shows the preparation's cancelled text, an installation the
// wizard's own and is no longer busy.
TEST_F(FrameCallbacks, CompletedAndCancelledBatches)
{
    const std::vector<UINT> preparing = {VexaInstaller::kBrandingInitializedMessage, VexaInstaller::kInitializedMessage,
                                         VexaInstaller::kLaunchConditionsMessage, VexaInstaller::kTunedMessage};
    std::vector<Batch> batches;
    for (const UINT message : preparing)
        batches.push_back({message, Common::Error()});
    batches.push_back({0, Common::Error()});
    batches.push_back({VexaInstaller::kInitializedMessage, Common::Error(), true});
    batches.push_back({0, Common::Error(), true});
    const std::vector<Seen> seen = RunBatches(batches);
    ASSERT_EQ(seen.size(), batches.size());
    for (size_t i = 0; i < preparing.size(); ++i) {
        SCOPED_TRACE(preparing[i]);
        EXPECT_EQ(seen[i].posted, std::vector<UINT>{preparing[i]});
        EXPECT_FALSE(seen[i].errorPage);
        EXPECT_TRUE(seen[i].shown.empty());
    }
    const Seen& installed = seen[4];
    EXPECT_TRUE(installed.completedPage);
    EXPECT_FALSE(installed.busy);
    EXPECT_TRUE(installed.posted.empty());
    const Seen& preparationCancelled = seen[5];
    EXPECT_EQ(preparationCancelled.errorText, kPreparationCancelled);
    EXPECT_TRUE(preparationCancelled.posted.empty());
    const Seen& installationCancelled = seen[6];
    EXPECT_EQ(installationCancelled.errorText, frame_test::kCancelledText);
    EXPECT_FALSE(installationCancelled.busy);
}

}  // namespace
