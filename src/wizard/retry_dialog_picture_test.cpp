// The retry dialog as the screen shows it, folded and unfolded, in the
// neutral and a dark brand, compared with the reference pictures of the
// screen's DPI (the program runs once per DPI: the metrics are fixed per
// process).
#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "brand_test_util.h"
#include "dialog_test_util.h"
#include "retry_dialog_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/registry_fixture.h"
#include "testsupport/test_display.h"
#include "wizard/branding.h"
#include "wizard/dialog_request.h"
#include "wizard/retry_connection_dialog.h"
#include "wizard/widget_makers.h"

namespace {

using dialog_test::TestWizard;
using VexaInstaller::RetryConnectionDialog;

// Before the style metrics are built.
struct RunDpi {
    RunDpi() { testsupport::TakeRequestedDpi(); }
};
#ifdef _WIN32
RunDpi g_runDpi;
#else
// Lower priorities are constructed first, and objects without one come later still, so the DPI is
// taken before ordinary globals of other source files too, not just those defined below.
__attribute__((init_priority(200))) RunDpi g_runDpi;
#endif
// GoogleTest takes ownership of the environment and sets it up before the first test; the pointer
// only makes the registration run during static initialisation and must not be deleted.
[[maybe_unused]] auto* const kGdiplus = ::testing::AddGlobalTestEnvironment(new testsupport::GdiplusEnvironment);

#ifdef _WIN32
const std::string kPictures = std::string(WIZARD_TEST_PICTURES) + "-wine";
#else
const std::string kPictures = WIZARD_TEST_PICTURES;
#endif

struct Look {
    const char* name;
    uint32_t brandColor;  // 0: the neutral brand
};

std::unique_ptr<VexaInstaller::Branding> MakeBrand(const Look& look)
{
    return brand_test::MakeBranding(look.brandColor);
}

class RetryDialogPictures : public ::testing::TestWithParam<Look> {
protected:
    // Made before the test's own machine and registry take over.
    std::unique_ptr<VexaInstaller::Branding> brand_ = MakeBrand(GetParam());
    // No proxy anywhere: the machine and registry are the test's own.
    testsupport::ScopedMachine machine_;
    testsupport::ScopedTestRegistry registry_;
};

// The dialog runs on this thread inside the wizard's modal loop while a worker thread asks for it.
// The steps only take pictures; the comparisons wait until the loop has ended and the worker is
// joined.
TEST_P(RetryDialogPictures, FoldedAndUnfolded)
{
    const int dpi = testsupport::ScreenDpiX();
    // The reference names carry the DPI, so a mismatch stops the test here, before a thread exists
    // that would need joining.
    ASSERT_EQ(dpi, testsupport::RequestedDpi());
    VexaInstaller::PublishBrandColors(brand_->GetColors());

    TestWizard wizard;
    wizard.place = POINT{300, 400};
    std::atomic<bool> answered{false};
    std::thread worker;
    testsupport::Picture folded;
    testsupport::Picture unfolded;
    RetryConnectionDialog* dialog = nullptr;
    // Captures `dialog` by reference because it is still null here; the step that waits for the
    // dialog fills it in. The size is read at each call, so the picture follows the fold state.
    auto look = [&dialog](testsupport::Picture& picture) {
        RECT client{};
        ::GetClientRect(dialog->GetHandle(), &client);
        picture = dialog_test::Shown(dialog->GetHandle(), client.right, client.bottom);
    };
    // Order matters: later steps dereference the `dialog` found by the second. The worker copies
    // `window`, a local of the first step's lambda that may be gone before the thread reads it.
    wizard.steps = {
        {"the worker asks",
         [&] {
             HWND window = wizard.GetHandle();
             worker = std::thread([&, window] {
                 VexaInstaller::RequestDialog(window, VexaInstaller::kRetryDialogRequest, [] {
                     return std::make_shared<RetryConnectionDialog>(
                         nullptr, L"Installation files are not available",
                         VexaInstaller::RetryMessageFor(
                             "https://files.example.test/agent/agent.msi",
                             Common::Error(COMMON_LOCATION, 0x1760005, L"Couldn't connect to server")),
                         L"CANCEL");
                 });
                 // Set only after RequestDialog has returned, which is what the cancel step waits
                 // for.
                 answered = true;
             });
         }},
        {"the dialog shows", nullptr, [&] { return (dialog = retry_test::RunningRetryDialog()) != nullptr; }},
        {"folded", [&] { look(folded); }},
        {"unfold", [&] { dialog->HandleCommand(VexaInstaller::kProxyLinkCommand, 0); },
         [&] { return dialog->IsProxyBlockShown(); }},
        // One more turn of the loop for the deferred repaint.
        {"settle", nullptr},
        {"unfolded", [&] { look(unfolded); }},
        {"cancel", [&] { dialog->HandleCommand(static_cast<int>(VexaInstaller::kRetryConnectionCancel), 0); },
         [&] { return answered.load(); }},
    };
    const INT_PTR ended = wizard.DoModal();
    // If the steps stopped early, the worker may still be inside RequestDialog. The lookup sees
    // only this thread's windows, so the dialog has to be ended from here.
    if (!answered) {
        if (RetryConnectionDialog* running = retry_test::RunningRetryDialog())
            ::EndDialog(running->GetHandle(), 0);
    }
    // Must precede the first assertion that can return: destroying a joinable std::thread
    // terminates the program, and the worker refers to locals of this function.
    if (worker.joinable())
        worker.join();
    ASSERT_EQ(ended, dialog_test::kFinished) << wizard.failure;
    // At 96 DPI the neutral brand gives "neutral_96", hence "retry_folded_neutral_96".
    const std::string suffix = std::string(GetParam().name) + "_" + std::to_string(dpi);
    EXPECT_GT(unfolded.height, folded.height);
    EXPECT_EQ(unfolded.width, folded.width);
    EXPECT_TRUE(testsupport::MatchesReference(folded, kPictures, "retry_folded_" + suffix));
    EXPECT_TRUE(testsupport::MatchesReference(unfolded, kPictures, "retry_unfolded_" + suffix));
}

// The dark brand is black with its top byte set, which keeps it different from 0, the neutral
// brand.
INSTANTIATE_TEST_SUITE_P(Brands, RetryDialogPictures,
                         ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF000000}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

}  // namespace
