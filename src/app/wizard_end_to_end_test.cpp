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
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "end_to_end_driver.h"
#include "end_to_end_pictures.h"
#include "testpeers/http_peer.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/picture_compare.h"
#include "testsupport/trusted_certificate.h"
#include "testsupport/window_inspection.h"
#include "testsupport/x_input.h"

// After the Windows API and gtest: Xlib's macros would break them.
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using end_to_end::FindFile;
using testsupport::ReadFileText;
using testsupport::InspectedWindow;
using testsupport::WindowQuery;

constexpr char kPassword[] = "End-to-end-pass-7";
// A page's widgets appear within this; an installation ends within kInstall.
constexpr auto kAppear = 60s;
constexpr auto kInstall = 240s;

// What the default installation's pages say in one language, and what its
// reference pictures' names end with.
struct Wording {
    const char* install;    // the Install page's button
    const char* completed;  // the completed page's message
    const char* close;      // the completed page's button
    const char* pictures;
};
constexpr Wording kEnglish{"Install", "The application was successfully installed.", "CLOSE", ""};
constexpr Wording kGerman{"Installieren", "Die Anwendung wurde erfolgreich installiert.", "SCHLIESSEN", "-de"};

// How a user closes the program while its installation runs.
enum class CloseWay { kCloseButton, kCancelLink, kAltF4 };

class WizardEndToEnd : public testpeers::HttpPeerTest<testsupport::MachineTest> {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            GTEST_SKIP() << "needs an X display (ctest runs this program under xvfb-run)";
        input_ = std::make_unique<testsupport::XInput>();
        ASSERT_TRUE(input_->Ok()) << input_->Error();
        ASSERT_NO_FATAL_FAILURE(HttpPeerTest::SetUp());
        Serve();
        demo_test::MakeDemoMachine(*peer_, kPassword, CODE_SIGNING_ROOT);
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
    static void Serve() { demo_test::ServeRelease(*peer_, RELEASE_SERVED_DIR); }

    // The server's files less the packages: a package request then finds
    // nothing (404) until Serve() lays them out again.
    static void WithdrawPackages()
    {
        for (const auto& entry : fs::directory_iterator(peer_->FilesFolder()))
            if (entry.path().extension() == ".msi")
                fs::remove(entry.path());
    }

    // The download address the program uses: the server with the given
    // behaviour words (see the peer's /serve route).
    static void UseServer(const std::string& words)
    {
        demo::SetDebugValue("WebInstallationFiles", peer_->HttpsUrl("127.0.0.1") + "/serve/" + words);
    }

    // The program as the build makes it for a management server whose CA
    // the build machine trusts: the same program with an archive composed
    // as the build composes it, its CA bundle ending with `caPem`. Its path.
    std::string ProgramTrusting(const std::string& caPem)
    {
        const std::string program = ReadFileText(VEXA_INSTALLER);
        const std::string archive = ReadFileText(RESOURCE_ARCHIVE_FILE);
        if (archive.empty() || program.size() <= archive.size() ||
            program.compare(program.size() - archive.size(), archive.size(), archive) != 0) {
            ADD_FAILURE() << "the program does not end with the build's archive";
            return {};
        }
        const std::string folder = machine_.Path("trusting-build");
        const std::string tree = folder + "/tree";
        fs::create_directories(folder);
        fs::copy(RESOURCE_ARCHIVE_TREE, tree, fs::copy_options::recursive);
        std::ofstream(tree + "/cert_bundle.pem", std::ios::binary | std::ios::app) << "\n" << caPem;
        std::string output, error;
        if (!testsupport::RunProgram({"sh", "-c", "cd \"$0\" && zip -q -r -X -D ../archive.zip .", tree}, {}, kAppear,
                                     output, error)) {
            ADD_FAILURE() << "zip: " << error;
            return {};
        }
        const std::string path = folder + "/vexa-installer";
        std::ofstream(path, std::ios::binary) << program.substr(0, program.size() - archive.size())
                                              << ReadFileText(folder + "/archive.zip");
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
        return path;
    }

    // The program as built, started as a user starts it (with the given
    // arguments), on the display, publishing its windows for inspection.
    void Start(std::vector<std::string> arguments = {}, const std::string& program = VEXA_INSTALLER)
    {
        program_ = driver_->Start(program, std::move(arguments));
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

    // Waits for an enabled widget with that text and kind (any kind when
    // empty) and clicks its centre.
    InspectedWindow Press(const std::string& text, const std::string& kind = "button",
                          std::chrono::milliseconds limit = kAppear)
    {
        std::string error;
        auto pressed = driver_->Press(text, kind, limit, error);
        if (!pressed) {
            ADD_FAILURE() << error;
            return {};
        }
        return *pressed;
    }

    // Clicks into the edit box `query` finds and types `text` key by key.
    // The display has no window manager: keys go to the window under the
    // pointer, which stays on the box while typing.
    void TypeInto(const WindowQuery& query, const std::string& text)
    {
        const InspectedWindow box = Wait(query);
        ASSERT_NE(box.right, box.left);
        input_->Click(box.CentreX(), box.CentreY());
        const bool typed = input_->Type(text);
        input_->MoveTo(0, 0);
        ASSERT_TRUE(typed) << input_->Error();
    }

    // Presses `keys` together with the pointer over `widget`, whose window
    // then receives them.
    void PressKeys(const InspectedWindow& widget, std::initializer_list<unsigned long> keys)
    {
        std::string error;
        ASSERT_TRUE(driver_->PressKeys(widget, keys, error)) << error;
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
    // changing, compared with the reference picture `name` (see
    // end_to_end::ExpectPicture), `masked` painted over.
    void ExpectPicture(const InspectedWindow& widget, const std::string& name,
                       const std::vector<InspectedWindow>& masked = {})
    {
        const InspectedWindow window = TopLevelOf(widget);
        end_to_end::ExpectPicture(*input_, window, END_TO_END_PICTURES, name, kAppear, masked);
    }

    // The first page's Install button, once the preparation has ended.
    InspectedWindow WaitInstallPage(const Wording& words = kEnglish)
    {
        const InspectedWindow install = Wait(WindowQuery().Text(words.install).Kind("button").Enabled(), kInstall);
        EXPECT_NE(install.right, install.left) << Log();
        return install;
    }

    // The completed page of an installation that succeeded.
    InspectedWindow WaitCompleted(const Wording& words = kEnglish)
    {
        const InspectedWindow completed = Wait(WindowQuery().Text(words.completed), kInstall);
        EXPECT_NE(completed.right, completed.left) << Log();
        return completed;
    }

    // CLOSE on the completed page: the program ends with 0, the product
    // installed.
    void CloseInstalled(const Wording& words = kEnglish)
    {
        Press(words.close);
        const auto code = Exit();
        ASSERT_TRUE(code) << "the program did not end after " << words.close;
        EXPECT_EQ(*code, 0) << Log();
        EXPECT_TRUE(AgentInstalled());
    }

    // The default installation from the shown Install page `install` to
    // CLOSE, each page compared with its picture in `words`' language.
    void InstallFromTheInstallPage(const InspectedWindow& install, const Wording& words = kEnglish)
    {
        ASSERT_NE(install.right, install.left);
        ExpectPicture(install, std::string("install-page") + words.pictures);
        Press(words.install);
        const InspectedWindow completed = WaitCompleted(words);
        ASSERT_NE(completed.right, completed.left);
        ExpectPicture(completed, std::string("completed-page") + words.pictures);
        CloseInstalled(words);
        EXPECT_NE(Log().find("Command line parameters"), std::string::npos) << Log();
    }

    // Alt+F4 with the pointer over `widget`: its window is closed (the
    // display has no window manager; the program's own key handling).
    void CloseWithAltF4(const InspectedWindow& widget) { PressKeys(widget, {XK_Alt_L, XK_F4}); }

    // The same machine again with the program's windows published afresh,
    // so that none of an earlier run's is found.
    void PublishAfresh(const std::string& folder)
    {
        program_.reset();
        snapshots_ = machine_.Path(folder);
        driver_ = std::make_unique<end_to_end::ProgramDriver>(*input_, snapshots_);
    }

    // The program started with a package that downloads slowly, Install
    // pressed, and the program closed `way` while the package still
    // downloads: the cancel question shown.
    void CloseDuringTheInstallation(CloseWay way)
    {
        UseServer("slowmsi8000");
        Start({"--registration=skip"});
        Press("Install", "button", kInstall);
        const InspectedWindow cancel = Wait(WindowQuery().Text("Cancel").Enabled());
        ASSERT_NE(cancel.right, cancel.left) << Log();
        switch (way) {
        case CloseWay::kCloseButton: {
            // The picture button at the window's top right corner.
            const InspectedWindow close = Wait(WindowQuery().Kind("image").Id(1).Enabled().Within(cancel.topLevel));
            ASSERT_NE(close.right, close.left);
            input_->Click(close.CentreX(), close.CentreY());
            input_->MoveTo(0, 0);
            break;
        }
        case CloseWay::kCancelLink:
            Press("Cancel", "");
            break;
        case CloseWay::kAltF4:
            CloseWithAltF4(cancel);
            break;
        }
        // The question itself is rich text, which the inspection sees only
        // as a window: the picture shows it.
        const InspectedWindow question = Wait(WindowQuery().Text("Confirmation required"));
        ASSERT_NE(question.right, question.left) << Log();
        ExpectPicture(question, "cancel-question");
    }

    // Every Windows Installer log the machine holds, one after another.
    std::string MsiLogs() const
    {
        std::string logs;
        std::error_code error;
        for (fs::recursive_directory_iterator it(machine_.Root(), error), end; !error && it != end;
             it.increment(error))
            if (it->is_regular_file() && it->path().extension() == ".log")
                logs += testsupport::ReadFileText(it->path().string());
        return logs;
    }

    // The program's exit code once it ended by itself.
    std::optional<int> Exit(std::chrono::milliseconds limit = kAppear) { return program_->WaitExit(limit); }

    std::string Log() const { return ReadFileText(FindFile(machine_.Root(), "bootstrapper.log")); }
    bool AgentInstalled() const { return demo_test::AgentInstalled(machine_.Root()); }

    std::unique_ptr<testsupport::XInput> input_;
    std::unique_ptr<end_to_end::ProgramDriver> driver_;
    std::unique_ptr<testsupport::StartedProgram> program_;
    std::string snapshots_;
};

TEST_F(WizardEndToEnd, TheDefaultInstallationFromTheInstallPageToClose)
{
    // Registering needs the cloud: the installation is made as the
    // demonstration makes it, with the registration left for later.
    Start({"--registration=skip"});
    InstallFromTheInstallPage(WaitInstallPage());
}

// German chosen on the first page with the side column's language button:
// the pages are made again in German, the preparation runs again, and the
// default installation goes on in German, the product installed in German.
TEST_F(WizardEndToEnd, GermanChosenOnTheInstallPageTheDefaultInstallationGoesOnInGerman)
{
    Start({"--registration=skip"});
    ASSERT_NE(WaitInstallPage().right, 0);
    Press("Setup language", "label");
    // Each language under its own name; Done is enabled once another one
    // than the current is marked.
    const InspectedWindow german = Press("Deutsch");
    ASSERT_NE(german.right, german.left);
    ExpectPicture(Wait(WindowQuery().Text("Done").Kind("button").Enabled()), "language-page-german-marked");
    Press("Done");
    InstallFromTheInstallPage(WaitInstallPage(kGerman), kGerman);
    EXPECT_NE(Log().find("resolved product language: 'de'."), std::string::npos) << Log();
    EXPECT_NE(MsiLogs().find("CURRENT_LANGUAGE = de"), std::string::npos) << MsiLogs();
}

// Closed while the installation runs (its package still downloading), the
// program asks first, whichever way the user closes it; YES cancels the
// installation, whose final page says so, and the machine keeps nothing of
// the product.
TEST_F(WizardEndToEnd, ClosedDuringTheInstallationAndConfirmedItEndsCancelledWithNothingInstalled)
{
    struct Way {
        const char* name;
        CloseWay way;
    };
    for (const Way way : {Way{"the window's close button", CloseWay::kCloseButton},
                          Way{"the Cancel link", CloseWay::kCancelLink}, Way{"Alt+F4", CloseWay::kAltF4}}) {
        SCOPED_TRACE(way.name);
        if (program_ != nullptr)
            PublishAfresh(std::string("window-snapshots-") + std::to_string(static_cast<int>(way.way)));
        ASSERT_NO_FATAL_FAILURE(CloseDuringTheInstallation(way.way));
        Press("YES");
        const InspectedWindow cancelled =
            Wait(WindowQuery().Text("Installation has been canceled by user."), kInstall);
        ASSERT_NE(cancelled.right, cancelled.left) << Log();
        ExpectPicture(cancelled, "cancelled-page");
        // The final page closes without a question; a graphical run's code
        // is the wizard's own, which a cancellation leaves at 0.
        CloseWithAltF4(cancelled);
        const auto code = Exit();
        ASSERT_TRUE(code) << "the program did not end when its window was closed";
        EXPECT_EQ(*code, 0) << Log();
        EXPECT_FALSE(AgentInstalled());
        for (const char* file : {"agent.txt", "agentCore.txt", "agentForWindows.txt"})
            EXPECT_EQ(FindFile(machine_.Root(), file), "") << file << " was left on the machine";
    }
}

// Alt+F4 while the installation runs asks as the close button does; NO
// lets the installation go on to its completed page.
TEST_F(WizardEndToEnd, ClosedWithAltF4DuringTheInstallationAndKeptItCompletes)
{
    ASSERT_NO_FATAL_FAILURE(CloseDuringTheInstallation(CloseWay::kAltF4));
    Press("NO");
    ASSERT_NE(WaitCompleted().right, 0);
    CloseInstalled();
}

// The download server loses the package just before Install: the program
// asks whether to try again, and once the server has it again RETRY goes on
// to an ordinary installation.
TEST_F(WizardEndToEnd, AFailedPackageDownloadIsRetriedThroughTheDialogOnceTheServerHasItAgain)
{
    Start({"--registration=skip"});
    ASSERT_NE(WaitInstallPage().right, 0);
    WithdrawPackages();
    Press("Install");
    const InspectedWindow title = Wait(WindowQuery().Text("Installation files are not available"), kInstall);
    ASSERT_NE(title.right, title.left) << Log();
    // The message names the server with its port, which changes from run to run.
    const InspectedWindow message = Wait(WindowQuery().Text(
        "Cannot find the installation files on server '" + peer_->HttpsUrl("127.0.0.1") + "'.").Within(title.topLevel));
    ExpectPicture(title, "retry-dialog", {message});
    Serve();
    Press("RETRY");
    ASSERT_NE(WaitCompleted().right, 0);
    CloseInstalled();
}

// The default installation with the registration the installer asks for: the
// user types the account's name and password on the registration page (the
// management server is the loopback test cloud, named on the command line
// as a deployment names its own), the installer checks them with the cloud
// before installing, hands them to the agent's package, and ends on the
// completed page with the web console's address.
TEST_F(WizardEndToEnd, TheDefaultInstallationRegisteringWithTheTypedAccount)
{
    const std::string program = ProgramTrusting(ReadFileText(peer_->CaFile()));
    ASSERT_FALSE(program.empty());
    demo::SetDebugValue("CloudServicePort", std::to_string(peer_->HttpsPort()));
    Start({"--reg-address=https://localhost/cloud/admin"}, program);

    const InspectedWindow install = WaitInstallPage();
    ASSERT_NE(install.right, install.left);
    ExpectPicture(install, "install-page");
    Press("Install");

    // The account is still missing: the registration page comes first.
    const InspectedWindow title = Wait(WindowQuery().Text("Registration settings"));
    ASSERT_NE(title.right, title.left) << Log();
    ExpectPicture(title, "registration-page");
    // The password first: once the name shows whole, the program has taken
    // every key before it too (a password box shows the inspection no text).
    TypeInto(WindowQuery().Id(503).Within(title.topLevel), "Correct horse 1");
    TypeInto(WindowQuery().Id(502).Within(title.topLevel), "user@example.test");
    ASSERT_NE(Wait(WindowQuery().Id(502).Text("user@example.test").Within(title.topLevel)).right, 0);
    Press("Done");

    const InspectedWindow completed = WaitCompleted();
    ASSERT_NE(completed.right, completed.left);
    EXPECT_NE(Wait(WindowQuery().Text("The workload will appear in the web console shortly.")).right, 0);
    // The account server's answer for this account.
    EXPECT_NE(Wait(WindowQuery().Text("https://console.example.test").Kind("link")).right, 0);
    ExpectPicture(completed, "completed-page-registered");
    CloseInstalled();

    // The agent's package received the registration; the password only
    // hidden, in no log.
    const std::string msiLogs = MsiLogs();
    EXPECT_NE(msiLogs.find("REGISTRATION_ADDRESS = https://localhost/cloud/admin"), std::string::npos) << msiLogs;
    EXPECT_NE(msiLogs.find("REGISTRATION_LOGIN = user@example.test"), std::string::npos);
    EXPECT_NE(msiLogs.find("REGISTRATION_PASSWORD_ENCODED = **********"), std::string::npos);
    EXPECT_EQ(msiLogs.find("Correct horse 1"), std::string::npos);
    EXPECT_EQ(msiLogs.find("Q29ycmVjdCBob3JzZSAx"), std::string::npos);  // the password in base64
}

// A report file is for unattended runs: asked for by a graphical run, it
// is one of the command line's issues on the help page, and none is written.
TEST_F(WizardEndToEnd, AReportFileAskedForWithoutQuietIsAnIssueAndNoneIsWritten)
{
    Start({"--registration=skip", "--report-file=C:\\report.txt"});
    // The help page's rich text lists the issue, and the log names it.
    constexpr char kIssue[] = "Parameter 'quiet' must be specified if parameter 'report-file' is specified.";
    const InspectedWindow help = Wait(WindowQuery().Class("RichEdit20W"), kInstall);
    ASSERT_NE(help.right, help.left) << Log();
    std::string helpText;
    const auto end = std::chrono::steady_clock::now() + kAppear;
    while (helpText.find(kIssue) == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::vector<InspectedWindow> windows;
        std::string error;
        if (driver_->Source()(windows, error))
            if (const auto shown = testsupport::FindWindow(windows, WindowQuery().Class("RichEdit20W")))
                helpText = shown->text;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(helpText.find(std::string("- ") + kIssue), std::string::npos) << helpText;
    EXPECT_NE(Log().find(std::string("The command-line options issue: ") + kIssue), std::string::npos) << Log();
    CloseWithAltF4(help);
    const auto code = Exit();
    ASSERT_TRUE(code) << "the program did not end when its window was closed";
    EXPECT_EQ(*code, 0) << Log();
    EXPECT_FALSE(fs::exists(machine_.Path("drive_c/report.txt")));
    EXPECT_FALSE(AgentInstalled());
}

}  // namespace
