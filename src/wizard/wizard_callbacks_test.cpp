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

// Runs one batch whose operation ends with `ending` (or waits until it is
// cancelled) through the frame's callback for `message` (0: the Windows
// Installer stages' callback), with busy set as an installation sets it.
Seen RunBatch(UINT message, const Common::Error& ending, bool cancel = false)
{
    CallbackFrame frame;
    std::unique_ptr<callbacks_test::Relay> relay;
    frame.start = [&](frame_test::TestFrame&) {
        frame.BuildUi();
        frame.posted.clear();  // the branding's end is not the batch's
        frame.SetBusy(message == 0);
        VexaInstaller::OperationCallback* callback =
            message == 0 ? frame.GetMsiOperationCallback().get() : frame.GetPreparingCallback(message);
        EXPECT_NE(callback, nullptr);
        relay = std::make_unique<callbacks_test::Relay>(*callback, frame);
        frame.executor.Run(relay.get(), {std::make_shared<callbacks_test::EndingOperation>(ending, cancel)});
        if (cancel)
            frame.executor.Cancel();
    };
    Seen seen;
    frame.steps = {
        {"the batch ends", nullptr, [&] { return relay && relay->ended; }},
        // A posted message arrives after the callback has returned.
        {"its message", nullptr,
         [&] { return message == 0 || !ending.IsEmpty() || cancel || !frame.posted.empty(); }},
        {"read", [&] {
             seen.busy = relay->busyAfter;
             seen.errorPage = relay->pageAfter == static_cast<VexaInstaller::WizardPage*>(frame.GetErrorPage());
             seen.completedPage =
                 relay->pageAfter == static_cast<VexaInstaller::WizardPage*>(frame.GetCompletedPage());
             seen.errorText = callbacks_test::ShownErrorText(frame);
         }},
    };
    EXPECT_EQ(frame.Run(), frame_test::kFinished) << frame.failure;
    seen.shown = frame.shown;
    seen.posted = frame.posted;
    seen.trustError = frame.trustError;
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
         Record(0x627530, L"The specification is damaged."), {}, L"The specification is damaged.", false, true},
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log(machine_);
        const Seen seen = RunBatch(c.message, c.ending);
        EXPECT_EQ(seen.shown, c.shown);
        EXPECT_EQ(seen.errorPage, !c.errorText.empty());
        EXPECT_EQ(seen.errorText, c.errorText);
        EXPECT_EQ(seen.completedPage, c.completed);
        EXPECT_TRUE(seen.posted.empty()) << "a failed stage goes no further";
        // The installation's end always clears busy, so closing quits.
        EXPECT_FALSE(seen.busy);
        if (!c.shown.empty() && c.shown.front() == "trust")
            EXPECT_EQ(seen.trustError, FilesError::FileTrustFailed);
        // The batch logs a failure once itself (a cancellation between
        // operations it only notes); the callback's own line is one more.
        const std::string outer = Core::ConvertToUtf8(c.ending.GetDescription());
        EXPECT_EQ(callbacks_test::Occurrences(log.Text(), outer), 1u + (c.logged ? 1u : 0u)) << log.Text();
    }
}

// Each of the frame's four preparing callbacks posts its own message when
// its batch completes, and nothing else; the installation's completed batch
// shows the final page and is no longer busy.
TEST_F(FrameCallbacks, CompletedBatchesPostTheirMessageOrShowTheFinalPage)
{
    for (const UINT message : {VexaInstaller::kBrandingInitializedMessage, VexaInstaller::kInitializedMessage,
                               VexaInstaller::kLaunchConditionsMessage, VexaInstaller::kTunedMessage}) {
        SCOPED_TRACE(message);
        const Seen seen = RunBatch(message, Common::Error());
        EXPECT_EQ(seen.posted, std::vector<UINT>{message});
        EXPECT_FALSE(seen.errorPage);
        EXPECT_TRUE(seen.shown.empty());
    }
    const Seen installed = RunBatch(0, Common::Error());
    EXPECT_TRUE(installed.completedPage);
    EXPECT_FALSE(installed.busy);
    EXPECT_TRUE(installed.posted.empty());
}

// Cancelled batches: a preparation shows the preparation's cancelled text,
// an installation the wizard's own and is no longer busy.
TEST_F(FrameCallbacks, CancelledBatchesShowTheirCancelledText)
{
    const Seen preparing = RunBatch(VexaInstaller::kInitializedMessage, Common::Error(), true);
    EXPECT_EQ(preparing.errorText, kPreparationCancelled);
    EXPECT_TRUE(preparing.posted.empty());
    const Seen installing = RunBatch(0, Common::Error(), true);
    EXPECT_EQ(installing.errorText, frame_test::kCancelledText);
    EXPECT_FALSE(installing.busy);
}

}  // namespace
