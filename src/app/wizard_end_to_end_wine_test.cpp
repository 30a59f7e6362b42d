// The graphical installation under Wine, as a user makes it and as far as
// Wine lets it go: the program as the Windows build made it
// (vexa-installer.exe), started with Wine's loader on the test's display in a
// prefix whose one change is the installer's download address, pointed at
// the loopback download server beside Wine that hands out that build's
// release. Where Wine lacks what the program's machines have, the test
// machine supplies it and the program's code path stays the one Windows runs
// (docs/wine-runs.md): the program runs as a copy beside the test machine's
// netapi32 (Wine's per-program DLL override), the test machine's WMI locator
// lists the Hyper-V role, Wine's per-program Version makes the prefix a
// Windows 10, and the cluster API is turned off for the program (Wine's own
// takes every machine for a cluster node). Its windows are found through the
// window lister, a Windows program run in the same prefix that reads every
// window (and the widgets that take the focus) through the real user32; the
// program is driven only with real X input, and each page shown is compared
// with Wine's own reference picture.
// The Windows tree's e2e_tests_under_wine runs this Linux program through
// cmake/wine_display_program.sh --driver, which gives it the display, the
// prefix and the VEXA_WINE_* paths.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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
// The installation from the Install page (the packages' download from the
// server beside Wine and Wine's msi.dll) ends within kInstall.
constexpr auto kInstall = 300s;
// Where the installer keeps its debug values (the 64-bit view: the x86_64
// tree's program reads that of its own bitness).
constexpr char kDebugKey[] = "HKLM\\SOFTWARE\\Varonel\\Installer\\Debug";
// What the Windows Installer lists as installed.
constexpr char kUninstallKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Wine's settings for the installer, by its file name.
constexpr char kProgramKey[] = "HKCU\\Software\\Wine\\AppDefaults\\vexa-installer.exe";
// The in-process server of the WMI locator.
constexpr char kWmiLocatorKey[] =
    "HKLM\\Software\\Classes\\CLSID\\{4590F811-1D3A-11D0-891F-00AA004B2E24}\\InprocServer32";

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
        if (!loader_.empty() && !prefix_.empty()) {
            std::string output;
            testsupport::RunProgram({loader_, "reg", "delete", kProgramKey, "/f"}, {}, kAppear, output, output);
        }
    }

    // What the test machine gives the installer where Wine lacks what every
    // Windows machine has (docs/wine-runs.md): the program's copy beside the
    // test machine's netapi32, loaded through Wine's per-program override,
    // Windows 10 for it, and the WMI locator that lists the Hyper-V role.
    // The copy is what Start runs from then on.
    void GiveTheTestMachine()
    {
        const std::string folder = prefix_ + "/drive_c/Downloads";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        ASSERT_FALSE(error) << error.message();
        installer_ = folder + "/vexa-installer.exe";
        std::filesystem::copy_file(Env("VEXA_WINE_INSTALLER"), installer_,
                                   std::filesystem::copy_options::overwrite_existing, error);
        ASSERT_FALSE(error) << error.message();
        std::filesystem::copy_file(Env("VEXA_WINE_NETAPI"), folder + "/netapi32.dll",
                                   std::filesystem::copy_options::overwrite_existing, error);
        ASSERT_FALSE(error) << error.message();
        std::string output;
        ASSERT_TRUE(RunInPrefix({"reg", "add", std::string(kProgramKey) + "\\DllOverrides", "/v", "netapi32", "/t",
                                 "REG_SZ", "/d", "native", "/f"},
                                output));
        // Wine's clusapi.dll takes every machine for a cluster node (its
        // OpenCluster answers a made-up handle), so with the Hyper-V role the
        // program would ask for the cluster's domain account after Install.
        // The test machine is a Windows 10 without the cluster API, as a
        // client edition may be: the library turned off for the program.
        ASSERT_TRUE(RunInPrefix({"reg", "add", std::string(kProgramKey) + "\\DllOverrides", "/v", "clusapi", "/t",
                                 "REG_SZ", "/d", "", "/f"},
                                output));
        ASSERT_TRUE(RunInPrefix({"reg", "add", kProgramKey, "/v", "Version", "/t", "REG_SZ", "/d", "win10", "/f"},
                                output));
        ASSERT_TRUE(RunInPrefix({"reg", "add", kWmiLocatorKey, "/ve", "/t", "REG_SZ", "/d",
                                 "Z:" + Env("VEXA_WINE_WMI"), "/f"},
                                output));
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
        arguments.insert(arguments.begin(), {loader_, installer_.empty() ? Env("VEXA_WINE_INSTALLER") : installer_});
        program_ = std::make_unique<testsupport::StartedProgram>(
            arguments, std::vector<std::pair<std::string, std::string>>{});
        ASSERT_TRUE(program_->Started());
    }

    // The newest run's log, wherever in the prefix the program wrote it (an
    // earlier test's run left its own).
    std::string Log() const
    {
        std::string newest;
        std::filesystem::file_time_type newestTime{};
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(prefix_ + "/drive_c", error), end;
             !error && it != end; it.increment(error)) {
            if (it->is_regular_file() && it->path().filename() == "bootstrapper.log" &&
                (newest.empty() || it->last_write_time() > newestTime)) {
                newest = it->path().string();
                newestTime = it->last_write_time();
            }
        }
        return newest.empty() ? std::string() : ReadFileText(newest);
    }

    // The program on the test machine, with the program's own switch that
    // leaves the packages' signatures unchecked, waited for on the Install
    // page: `install` its enabled Install button, the page's picture checked.
    void ReachTheInstallPage(std::optional<testsupport::InspectedWindow>& install)
    {
        ASSERT_NO_FATAL_FAILURE(GiveTheTestMachine());
        Start({"--registration=skip", "--skip-file-trust-verification"});
        std::string error;
        install = driver_->Wait(WindowQuery().Text("Install").Kind("button").Enabled(), kPrepare, error, 200ms);
        ASSERT_TRUE(install) << error << Log();
        ExpectPicture(*install, "install-page");
    }

    // The program on the test machine, its package downloading slowly
    // (8 s), from the Install page (its picture; no cluster node, so Install
    // goes on to the installation and not to a cluster's account page)
    // through Install to the progress page, closed there with Alt+F4 while
    // the package still downloads: the cancel question shown (its picture).
    void CloseDuringTheInstallation()
    {
        std::string output;
        ASSERT_TRUE(RunInPrefix({"reg", "add", kDebugKey, "/v", "WebInstallationFiles", "/t", "REG_SZ", "/d",
                                 peer_->HttpUrl() + "/serve/slowmsi8000", "/f"},
                                output));
        std::optional<testsupport::InspectedWindow> install;
        ASSERT_NO_FATAL_FAILURE(ReachTheInstallPage(install));
        std::string error;
        EXPECT_NE(Log().find("no cluster node."), std::string::npos) << Log();
        ASSERT_TRUE(driver_->Press("Install", "button", kAppear, error, 200ms)) << error;
        const auto cancel = driver_->Wait(WindowQuery().Text("Cancel").Enabled(), kAppear, error, 200ms);
        ASSERT_TRUE(cancel) << error << Log();
        ASSERT_TRUE(driver_->PressKeys(*cancel, {XK_Alt_L, XK_F4}, error)) << error;
        // The question's text is rich text, which the lister sees only as a
        // window: the picture shows it.
        const auto yes = driver_->Wait(WindowQuery().Text("YES").Kind("button").Enabled(), kAppear, error, 200ms);
        ASSERT_TRUE(yes) << error << Log();
        ExpectPicture(*yes, "cancel-question");
    }

    // Alt+F4 with the pointer over `widget`: the program ends with 0 and
    // the prefix holds nothing of the product.
    void CloseWithNothingInstalled(const testsupport::InspectedWindow& widget)
    {
        std::string error;
        ASSERT_TRUE(driver_->PressKeys(widget, {XK_Alt_L, XK_F4}, error)) << error;
        const auto code = program_->WaitExit(kAppear);
        ASSERT_TRUE(code) << "the program did not end when its window was closed";
        EXPECT_EQ(*code, 0) << Log();
        EXPECT_EQ(Installed(), installedBefore_);
        for (const char* file : {"agent.txt", "agentCore.txt", "agentForWindows.txt"})
            EXPECT_EQ(FindFile(prefix_ + "/drive_c", file), "") << file << " was left in the prefix";
    }

    // `widget`'s window once it stopped changing, compared with its reference.
    void ExpectPicture(const testsupport::InspectedWindow& widget, const std::string& name)
    {
        std::string error;
        const auto window = driver_->TopLevelOf(widget, error);
        ASSERT_TRUE(window) << error;
        end_to_end::ExpectPicture(*input_, *window, END_TO_END_WINE_PICTURES, name, kAppear);
    }

    std::string loader_;
    std::string prefix_;
    std::string installer_;
    std::string installedBefore_;
    std::unique_ptr<testsupport::XInput> input_;
    std::unique_ptr<testpeers::HttpPeer> peer_;
    std::unique_ptr<end_to_end::ProgramDriver> driver_;
    std::unique_ptr<testsupport::StartedProgram> program_;
};

// On Wine as it is, without the test machine's netapi32, the default
// installation meets the launch checks' issues page, as on a machine whose
// data folder no administrator made: Wine keeps no owner given to a file (it
// reports the user running Wine as every file's owner) and its netapi32 lists
// no member of the Administrators group, so the program's data folder
// C:\ProgramData\Varonel is taken for one that no administrator made. What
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
    ASSERT_NO_FATAL_FAILURE(CloseWithNothingInstalled(*start));
}

// On the test machine, with the program's own switch that leaves the
// packages' signatures unchecked (Wine's WinVerifyTrust knows no MSI files and
// refuses every package), the default installation gets past the launch
// checks and the installation options checks to the Install page, as on a
// Windows 10 with Hyper-V: no issue, the Install button enabled. Closed
// there, the program ends with 0 and installs nothing.
TEST_F(WizardEndToEndUnderWine, OnTheTestMachineTheDefaultInstallationReachesTheInstallPage)
{
    std::optional<testsupport::InspectedWindow> install;
    ASSERT_NO_FATAL_FAILURE(ReachTheInstallPage(install));
    std::string error;
    const std::string log = Log();
    for (const char* line : {"user is a member of 'Administrators' group.",
                             "Operation 'CheckLaunchConditionsOperation' has been successfully completed.",
                             "'agentForHyperV' selected.",
                             "Operation 'CheckInstallationOptionsOperation' has been successfully completed."})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("The issue:"), std::string::npos) << log;
    EXPECT_EQ(log.find("disabled issue:"), std::string::npos) << log;
    ASSERT_TRUE(driver_->PressKeys(*install, {XK_Alt_L, XK_F4}, error)) << error;
    const auto code = program_->WaitExit(kAppear);
    ASSERT_TRUE(code) << "the program did not end when its window was closed";
    EXPECT_EQ(*code, 0) << Log();
    EXPECT_EQ(Installed(), installedBefore_);
}

// On the test machine, closed with Alt+F4 while the installation runs (its
// package still downloading, slowly), the program asks first; YES cancels
// the installation, whose final page says so, and Alt+F4 there ends the
// program with 0, nothing installed. Before the full installation, which
// leaves the product in the prefix.
TEST_F(WizardEndToEndUnderWine, OnTheTestMachineClosedDuringTheInstallationAndConfirmedItEndsCancelled)
{
    ASSERT_NO_FATAL_FAILURE(CloseDuringTheInstallation());
    std::string error;
    ASSERT_TRUE(driver_->Press("YES", "button", kAppear, error, 200ms)) << error;
    const auto cancelled =
        driver_->Wait(WindowQuery().Text("Installation has been canceled by user."), kInstall, error, 200ms);
    ASSERT_TRUE(cancelled) << error << Log();
    ExpectPicture(*cancelled, "cancelled-page");
    // The final page closes without a question.
    ASSERT_NO_FATAL_FAILURE(CloseWithNothingInstalled(*cancelled));
}

// On the test machine, the default installation from the Install page to
// CLOSE, as on a Windows 10 with Hyper-V: Install shows the progress page,
// the packages come (slowly) from the server, Alt+F4 meanwhile asks whether
// to cancel and NO lets the installation go on, Wine's msi.dll installs them,
// the completed page says so, and CLOSE ends the program with 0, the product
// added to the installed programs' list.
TEST_F(WizardEndToEndUnderWine, OnTheTestMachineTheDefaultInstallationKeptThroughTheCancelQuestionCompletes)
{
    ASSERT_NO_FATAL_FAILURE(CloseDuringTheInstallation());
    std::string error;
    ASSERT_TRUE(driver_->Press("NO", "button", kAppear, error, 200ms)) << error << Log();
    // The completed page's text is not among what the lister finds; its
    // CLOSE button is, and the picture shows the rest.
    const auto close = driver_->Wait(WindowQuery().Text("CLOSE").Kind("button").Enabled(), kInstall, error, 200ms);
    ASSERT_TRUE(close) << error << Log();
    ExpectPicture(*close, "completed-page");
    const std::string log = Log();
    for (const char* line : {"Operation 'PrepareInstallationFilesOperation' has been successfully completed.",
                             "Operation 'InstallMsiOperation' has been successfully completed."})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    ASSERT_TRUE(driver_->Press("CLOSE", "button", kAppear, error, 200ms)) << error;
    const auto code = program_->WaitExit(kAppear);
    ASSERT_TRUE(code) << "the program did not end after CLOSE";
    EXPECT_EQ(*code, 0) << Log();
    const std::string installed = Installed();
    EXPECT_NE(installed, installedBefore_);
    EXPECT_NE(installed.find("15.0.35887"), std::string::npos) << installed;
}

}  // namespace
