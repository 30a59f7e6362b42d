// The graphical installation under Wine, as a user makes it and as far as
// Wine lets it go: the program as the Windows build made it
// (vexa-installer.exe), started with Wine's loader on the test's display in a
// prefix whose one change is the installer's download address, pointed at
// the loopback download server beside Wine that hands out that build's
// release. Its windows are found through the window lister, a Windows program
// run in the same prefix that reads every window (and the widgets that take
// the focus) through the real user32; the program is driven only with real X
// input, and each page shown is compared with Wine's own reference picture.
// The Windows tree's e2e_tests_under_wine runs this Linux program through
// cmake/wine_display_program.sh --driver, which gives it the display, the
// prefix and the VEXA_WINE_* paths.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "demo_test_util.h"
#include "end_to_end_driver.h"
#include "end_to_end_pictures.h"
#include "testpeers/http_peer.h"
#include "testsupport/trusted_certificate.h"
#include "testsupport/window_inspection.h"
#include "testsupport/x_input.h"

// After gtest: Xlib's macros would break it.
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using end_to_end::FindFile;
using testsupport::ReadFileText;
using testsupport::WindowQuery;

// Wide: under Wine every look at the windows starts a Windows program, and
// the Wine run starts many programs side by side. The preparation (the
// release's download and the checks) ends within kPrepare.
constexpr auto kAppear = 90s;
constexpr auto kPrepare = 300s;
// Where the installer keeps its debug values (the 64-bit view: the x86_64
// tree's program reads that of its own bitness).
constexpr char kDebugKey[] = "HKLM\\SOFTWARE\\Varonel\\Installer\\Debug";
// What the Windows Installer lists as installed.
constexpr char kUninstallKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

class WizardEndToEndUnderWine : public ::testing::Test {
protected:
    void SetUp() override
    {
        loader_ = Env("VEXA_WINE_LOADER");
        prefix_ = Env("WINEPREFIX");
        if (loader_.empty() || prefix_.empty())
            GTEST_SKIP() << "runs in the Wine run (e2e_tests_under_wine of the Windows tree), which names Wine's "
                            "loader, the prefix and the Windows build's program";
        if (Env("DISPLAY").empty())
            GTEST_SKIP() << "needs an X display (cmake/wine_display_program.sh runs this program on Xvfb)";
        input_ = std::make_unique<testsupport::XInput>();
        ASSERT_TRUE(input_->Ok()) << input_->Error();
        const std::string served = Env("VEXA_WINE_SERVED");
        ASSERT_FALSE(served.empty()) << "VEXA_WINE_SERVED names no release";
        peer_ = std::make_unique<testpeers::HttpPeer>();
        ASSERT_TRUE(peer_->Started()) << peer_->Failure();
        demo_test::ServeRelease(*peer_, served);
        // Plain HTTP: the prefix's stores are left as Wine made them.
        std::string output;
        ASSERT_TRUE(RunInPrefix({"reg", "add", kDebugKey, "/v", "WebInstallationFiles", "/t", "REG_SZ", "/d",
                                 peer_->HttpUrl() + "/serve/-", "/f"},
                                output));
        installedBefore_ = Installed();
        driver_ = std::make_unique<end_to_end::ProgramDriver>(
            *input_, testsupport::SnapshotCommand({loader_, Env("VEXA_WINE_LISTER")}, {}));
        input_->MoveTo(0, 0);
    }

    void TearDown() override
    {
        program_.reset();  // its whole process group, when it still runs
    }

    // A Windows program of the prefix run to its end, its output in
    // `output`; false with a failure when it could not be run.
    bool RunInPrefix(std::vector<std::string> command, std::string& output)
    {
        command.insert(command.begin(), loader_);
        std::string error;
        if (testsupport::RunProgram(command, {}, kAppear, output, error))
            return true;
        ADD_FAILURE() << command[1] << ": " << error;
        return false;
    }

    // The list of installed products, each with its values (the Windows
    // Installer registers each one there); a failure when it cannot be read.
    std::string Installed()
    {
        std::string output;
        RunInPrefix({"reg", "query", kUninstallKey, "/s"}, output);
        return output;
    }

    // The program as built, started as a user starts it, with `arguments`.
    void Start(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {loader_, Env("VEXA_WINE_INSTALLER")});
        program_ = std::make_unique<testsupport::StartedProgram>(
            arguments, std::vector<std::pair<std::string, std::string>>{});
        ASSERT_TRUE(program_->Started());
    }

    // The run's log, wherever in the prefix the program wrote it.
    std::string Log() const { return ReadFileText(FindFile(prefix_ + "/drive_c", "bootstrapper.log")); }

    std::string loader_;
    std::string prefix_;
    std::string installedBefore_;
    std::unique_ptr<testsupport::XInput> input_;
    std::unique_ptr<testpeers::HttpPeer> peer_;
    std::unique_ptr<end_to_end::ProgramDriver> driver_;
    std::unique_ptr<testsupport::StartedProgram> program_;
};

// The default installation, as the stand-in's end-to-end run makes it, meets
// the launch checks' issues page under Wine: the program's data folder
// C:\ProgramData\Varonel is taken for one that no administrator made, since
// Wine keeps no owner given to a file (it reports the user running Wine as
// every file's owner) and lists no member of the Administrators group. What
// runs before is the program as built: its window, the release resolved from
// the server, the checks; closed there, it ends with 0 and installs nothing.
TEST_F(WizardEndToEndUnderWine, TheDefaultInstallationStopsOnTheLaunchIssuesPage)
{
    Start({"--registration=skip"});
    // The issues page's start button, shown and disabled over a blocking issue.
    std::string error;
    const auto start = driver_->Wait(WindowQuery().Text("START INSTALLATION").Kind("button"), kPrepare, error, 200ms);
    ASSERT_TRUE(start) << error << Log();
    EXPECT_FALSE(start->enabled);
    const auto window = driver_->TopLevelOf(*start, error);
    ASSERT_TRUE(window) << error;
    end_to_end::ExpectPicture(*input_, *window, END_TO_END_WINE_PICTURES, "launch-issues-page", kAppear);
    const std::string log = Log();
    EXPECT_NE(log.find("installation files: '" + peer_->HttpUrl() + "/serve/-'."), std::string::npos) << log;
    EXPECT_NE(log.find("Operation 'ResolveInstallationFilesOperation' has been successfully completed."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("directory path: 'C:\\ProgramData\\Varonel"), std::string::npos) << log;
    EXPECT_NE(log.find("found 0 members of 'Administrators' group."), std::string::npos) << log;

    // Closed without a question (nothing can start from here), it ends with
    // the wizard's own code.
    ASSERT_TRUE(driver_->PressKeys(*start, {XK_Alt_L, XK_F4}, error)) << error;
    const auto code = program_->WaitExit(kAppear);
    ASSERT_TRUE(code) << "the program did not end when its window was closed";
    EXPECT_EQ(*code, 0) << Log();
    EXPECT_EQ(Installed(), installedBefore_);
    for (const char* file : {"agent.txt", "agentCore.txt", "agentForWindows.txt"})
        EXPECT_EQ(FindFile(prefix_ + "/drive_c", file), "") << file << " was left in the prefix";
    GTEST_SKIP() << "not reached under Wine: the installation through msi.dll, the trust page (where "
                    "\"Disable the certificate verification\" and Retry would pass Wine's WinVerifyTrust, which "
                    "refuses every MSI), the progress and the completed page. Wine reports the user running it "
                    "as the owner of C:\\ProgramData\\Varonel and no member of Administrators, so the launch "
                    "check on the program's data folder stops the run on the issues page";
}

}  // namespace
