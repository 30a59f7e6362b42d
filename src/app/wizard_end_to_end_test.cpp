// The graphical installation end to end, as a user makes it: the program as
// the build made it (the X11 back end on the test's display) on the
// demonstration's simulated server machine, against the build's release on
// the loopback download server. Widgets are found only through the
// stand-in's read-only inspection of the program's windows and what they
// draw; the program is driven only with real X input (clicks at widget
// centres, Tab, Space, Enter). A screenshot of each page shown is compared
// with a reference picture. ctest runs this program under xvfb-run.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "end_to_end_driver.h"
#include "testpeers/http_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/picture_compare.h"
#include "testsupport/window_inspection.h"
#include "testsupport/x_input.h"

// After the Windows API and gtest: Xlib's macros would break them.
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using end_to_end::FindFile;
using end_to_end::ReadFile;
using testsupport::InspectedWindow;
using testsupport::WindowQuery;

constexpr char kPassword[] = "End-to-end-pass-7";
// A page's widgets appear within this; an installation ends within kInstall.
constexpr auto kAppear = 60s;
constexpr auto kInstall = 240s;
// A picture is taken once the screen stayed the same this long.
constexpr auto kSteady = 400ms;

class WizardEndToEnd : public testsupport::MachineTest {
protected:
    static void SetUpTestSuite() { peer_ = new testpeers::HttpPeer(); }
    static void TearDownTestSuite()
    {
        delete peer_;
        peer_ = nullptr;
    }

    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            GTEST_SKIP() << "needs an X display (ctest runs this program under xvfb-run)";
        input_ = std::make_unique<testsupport::XInput>();
        ASSERT_TRUE(input_->Ok()) << input_->Error();
        ASSERT_TRUE(peer_->Started()) << peer_->Failure();
        Serve();
        end_to_end::MakeDemoMachine(*peer_, kPassword, CODE_SIGNING_ROOT);
        snapshots_ = machine_.Path("window-snapshots");
        driver_ = std::make_unique<end_to_end::ProgramDriver>(*input_, snapshots_);
        // The pointer away from where any page has a widget: a hovered
        // widget changes its look.
        input_->MoveTo(0, 0);
    }

    void TearDown() override
    {
        program_.reset();  // its whole process group, when it still runs
    }

    // The server hands out exactly what the build laid out for it.
    static void Serve() { end_to_end::ServeRelease(*peer_, RELEASE_SERVED_DIR); }

    // The program as built, started as a user starts it (with the given
    // arguments), on the display, publishing its windows for inspection.
    void Start(std::vector<std::string> arguments = {})
    {
        program_ = driver_->Start(VEXA_INSTALLER, std::move(arguments));
        ASSERT_TRUE(program_->Started());
    }

    // The first visible widget or window that matches, waiting for it.
    InspectedWindow Wait(const WindowQuery& query, std::chrono::milliseconds limit = kAppear)
    {
        std::string error;
        auto found = driver_->Wait(query, limit, error);
        if (!found) {
            ADD_FAILURE() << error;
            return {};
        }
        return *found;
    }

    // Waits for an enabled widget with that text and kind and clicks its centre.
    InspectedWindow Press(const std::string& text, const std::string& kind = "button")
    {
        std::string error;
        auto pressed = driver_->Press(text, kind, kAppear, error);
        if (!pressed) {
            ADD_FAILURE() << error;
            return {};
        }
        return *pressed;
    }

    // The top-level window that holds `widget`.
    InspectedWindow TopLevelOf(const InspectedWindow& widget)
    {
        std::string error;
        if (auto window = driver_->TopLevelOf(widget, error))
            return *window;
        ADD_FAILURE() << error;
        return {};
    }

    // The window that holds `widget`, as the screen shows it once it stopped
    // changing, compared with the reference picture `name`.
    void ExpectPicture(const InspectedWindow& widget, const std::string& name)
    {
        const InspectedWindow window = TopLevelOf(widget);
        ASSERT_GT(window.right, window.left);
        testsupport::Picture last, now;
        auto steadySince = std::chrono::steady_clock::now();
        const auto end = steadySince + kAppear;
        ASSERT_TRUE(input_->Screenshot(window.left, window.top, window.right - window.left,
                                       window.bottom - window.top, last))
            << input_->Error();
        while (std::chrono::steady_clock::now() - steadySince < kSteady) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << name << ": the window never stopped changing";
            std::this_thread::sleep_for(50ms);
            ASSERT_TRUE(input_->Screenshot(window.left, window.top, window.right - window.left,
                                           window.bottom - window.top, now))
                << input_->Error();
            if (now.argb != last.argb) {
                last = std::move(now);
                steadySince = std::chrono::steady_clock::now();
            }
        }
        EXPECT_TRUE(testsupport::MatchesReference(last, END_TO_END_PICTURES, name));
    }

    // The program's exit code once it ended by itself.
    std::optional<int> Exit(std::chrono::milliseconds limit = kAppear) { return program_->WaitExit(limit); }

    std::string Log() const { return ReadFile(FindFile(machine_.Root(), "bootstrapper.log")); }
    bool AgentInstalled() const { return end_to_end::AgentInstalled(machine_.Root()); }

    static testpeers::HttpPeer* peer_;
    std::unique_ptr<testsupport::XInput> input_;
    std::unique_ptr<end_to_end::ProgramDriver> driver_;
    std::unique_ptr<testsupport::StartedProgram> program_;
    std::string snapshots_;
};

testpeers::HttpPeer* WizardEndToEnd::peer_ = nullptr;

TEST_F(WizardEndToEnd, TheDefaultInstallationFromTheInstallPageToClose)
{
    // Registering needs the cloud: the installation is made as the
    // demonstration makes it, with the registration left for later.
    Start({"--registration=skip"});
    const InspectedWindow install = Wait(WindowQuery().Text("Install").Kind("button").Enabled(), kInstall);
    ASSERT_NE(install.right, install.left);
    ExpectPicture(install, "install-page");
    Press("Install");
    const InspectedWindow completed =
        Wait(WindowQuery().Text("The application was successfully installed."), kInstall);
    ASSERT_NE(completed.right, completed.left) << Log();
    ExpectPicture(completed, "completed-page");
    Press("CLOSE");
    const auto code = Exit();
    ASSERT_TRUE(code) << "the program did not end after CLOSE";
    EXPECT_EQ(*code, 0) << Log();
    EXPECT_TRUE(AgentInstalled());
    EXPECT_NE(Log().find("Command line parameters"), std::string::npos) << Log();
}

}  // namespace
