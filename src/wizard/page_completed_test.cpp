/*
 * Checks which texts, icon and rows the completed page shows for each outcome, and what pressing
 * Close does with them. Each test builds a ShownCompletedPage, feeds the outcome through the
 * page's setters, calls Show where visibility matters, and then reads the widgets or presses
 * Close. Message boxes never open: the page reports title and text through a callback, and the
 * fixture collects them in a list. Off Windows a second group runs on a simulated machine, where
 * the registry, the restart requests and the log of opened targets are read back after Close. On
 * Windows that group is one skipped test.
 */
#include "wizard/page_completed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "blocks_test_util.h"
#include "domain/reboot_utils.h"
#include "foundation/module_file_name.h"
#include "system/registry_tools.h"
#include "testsupport/widget_host.h"
#include "widgets/checkable.h"
#include "widgets/labels.h"
#include "widgets/static_text_widget.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

#ifndef _WIN32
#include "testsupport/machine_fixture.h"
#include "winsim/shutdown.h"
#endif

namespace {

namespace Style = VexaInstaller::Style;
using VexaInstaller::PageCompleted;

// Ends in a slash on purpose of comparison: the page's text keeps it, while the target logged by
// the shell has lost it.
const std::wstring kConsole = L"https://cloud.example.test/ui/";

// Holds a page inside a host window for the length of one test. The host is built first because it
// is the page's parent, and nothing here deletes the page. The callback captures this, so an
// instance must stay where it was constructed and must not be copied or moved.
struct ShownCompletedPage {
    ShownCompletedPage() : host(Style::PageWidth, Style::WizardHeight)
    {
        page = new PageCompleted(&host, [this](const std::wstring& title, const std::wstring& text) {
            dialogs.emplace_back(title, text);
        });
    }
    // The tests call the setters before this, since the rows are chosen from the state the page
    // has when it is shown.
    void Show()
    {
        page->Show();
        host.Pump();
    }
    std::wstring Result() const { return page->GetResultLabel()->GetText(); }
    void Close() { page->GetCloseButton()->SimulateClick(); }

    testsupport::WidgetHost host;
    PageCompleted* page = nullptr;
    std::vector<std::pair<std::wstring, std::wstring>> dialogs;
};

// Walks through the result kinds first, then through the texts that replace them when the
// registration failed.
TEST(PageCompleted, EachKindHasItsTextAndAFailedRegistrationSaysWhatIsLeftToDo)
{
    // The position in this list is the kind passed to SetResult, so the order must not change.
    const std::vector<std::wstring> texts{
        L"The operation has been successfully completed.",
        L"The installation was successfully modified.",
        L"The installation was successfully repaired.",
        L"The update completed successfully.",
        L"The uninstallation was successfully completed.",
        L"The application was successfully installed.",
        L"There are no components to uninstall.",
        L"The agent has been successfully registered on the management server",
    };
    ShownCompletedPage shown;
    // A page that was given no kind starts as kind 5, the plain successful installation.
    EXPECT_EQ(shown.page->GetResult(), 5);
    EXPECT_EQ(shown.Result(), texts[5]);
    for (int32_t kind = 0; kind < 8; ++kind) {
        shown.page->SetResult(kind);
        EXPECT_EQ(shown.Result(), texts[static_cast<size_t>(kind)]) << kind;
    }
    // Any other kind is only stored.
    for (int32_t kind : {-1, 8, 1000}) {
        // The loop above ended with kind 7, so that text must still stand after -1, 8 and 1000,
        // although GetResult returns the new number.
        shown.page->SetResult(kind);
        EXPECT_EQ(shown.page->GetResult(), kind);
        EXPECT_EQ(shown.Result(), texts[7]) << kind;
    }

    const std::wstring manual =
        L"You can register the agent manually by going to %ProgramFiles%\\BackupClient\\RegisterAgentTool and "
        L"running the command: register_agent -o register -a <management server URL> -s mms -t cloud -u <login> -p "
        L"<password>.";
    // Kind 7 stands for a registration alone, so its failure text mentions no installation; kinds
    // 5 and 3 share one text that does.
    for (const auto& [kind, text] : std::vector<std::pair<int32_t, std::wstring>>{
             {7, L"The agent was not registered."},
             {5, L"The installation was successful but the agent was not registered."},
             {3, L"The installation was successful but the agent was not registered."}}) {
        // A new page for each kind, because ShowRegistrationFailed changes the text and the icon
        // of the page it is called on.
        ShownCompletedPage failed;
        failed.page->SetResult(kind);
        // The icon has to be hidden beforehand, or the check after the call would not show that
        // the call made it visible.
        EXPECT_FALSE(failed.page->GetResultIcon()->IsVisibleFlag());
        failed.page->ShowRegistrationFailed();
        EXPECT_EQ(failed.Result(), text) << kind;
        EXPECT_TRUE(failed.page->GetResultIcon()->IsVisibleFlag());
        EXPECT_EQ(failed.page->GetRegistrationNote()->GetText(), manual);
    }
}

TEST(PageCompleted, ShowPicksTheRowsTheOutcomeNeeds)
{
    // The first fields are what the page is told, the rest is what must be visible after Show.
    struct Case {
        const char* name;
        bool registered;
        bool pending;
        int32_t kind;
        bool restart;
        bool console;
        // What is visible afterwards.
        bool note;
        bool restartText;
        bool consoleRow;
        bool restartRow;
    };
    // The rows differ in few inputs so that each rule stands out. The registration note needs a
    // registered agent, kind 5 and no pending address: changing the kind to 3 or adding the
    // address hides it. A required restart brings both its text and its row, and a console address
    // brings the console row.
    const Case cases[] = {
        {"registered install", true, false, 5, false, false, true, false, false, false},
        {"registered update", true, false, 3, false, false, false, false, false, false},
        {"registration pending", true, true, 5, false, false, false, false, false, false},
        {"console address", false, false, 5, false, true, false, false, true, false},
        {"restart", false, false, 5, true, true, false, true, false, true},
        {"restart to register", false, true, 5, true, false, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShownCompletedPage shown;
        shown.page->SetResult(c.kind);
        shown.page->SetAgentRegistered(c.registered);
        // The three optional setters are called only when their flag is set, so the other cases
        // test the page's own defaults.
        if (c.pending)
            shown.page->SetPendingRegistrationAddress("https://cloud.example.test");
        if (c.restart)
            shown.page->SetRestartRequired();
        if (c.console)
            shown.page->SetWebConsoleAddress(kConsole);
        shown.Show();
        EXPECT_EQ(shown.page->GetRegistrationNote()->IsVisibleFlag(), c.note);
        EXPECT_EQ(shown.page->GetRestartText()->IsVisibleFlag(), c.restartText);
        EXPECT_EQ(shown.page->GetWebConsoleRow()->IsVisibleFlag(), c.consoleRow);
        EXPECT_EQ(shown.page->GetRestartRow()->IsVisibleFlag(), c.restartRow);
        EXPECT_FALSE(shown.page->GetStartApplicationButton()->IsVisibleInTree());
        if (c.restartText) {
            // A pending registration changes the wording as well: of the two restart cases, only
            // the one with an address mentions registering the agent.
            EXPECT_EQ(shown.page->GetRestartText()->GetText(),
                      c.pending ? L"A machine restart is required to register the agent and complete the installation."
                                : L"A machine restart is required to complete the installation.");
        }
        // Both boxes are checked in each case, even where their row is hidden. Close depends on
        // this: a later test hides the console row behind the restart row and still expects the
        // console to open.
        EXPECT_TRUE(shown.page->GetWebConsoleCheck()->IsChecked());
        EXPECT_TRUE(shown.page->GetRestartCheck()->IsChecked());
        EXPECT_EQ(shown.page->GetWebConsoleCheck()->GetId(), PageCompleted::kOpenConsoleCheck);
        EXPECT_EQ(shown.page->GetRestartCheck()->GetId(), PageCompleted::kRestartCheck);
    }
}

// Covers both the address check itself and what the page does with its answer.
TEST(PageCompleted, OnlyAPlainHttpsConsoleAddressIsShown)
{
    // Covers other schemes, a missing host, spaces and control characters, and quotes or angle
    // brackets. The last matter because the page puts the address into url markup, where a quote
    // would end the attribute and a bracket could begin another tag.
    const std::wstring refused[] = {
        L"http://cloud.example.test/",
        L"javascript:alert(1)",
        L"https://",
        L"https:///path",
        L"https://cloud.example.test/\" onclick=\"x",
        L"https://cloud.example.test/</url><url=\"file:///C:/evil.exe\">",
        L"https://cloud.example.test/a b",
        L"https://cloud.example.test/\t",
        L"https://cloud.example.test/\n",
        L"file:///C:/Windows/System32/calc.exe",
        L"C:\\Windows\\System32\\calc.exe",
    };
    for (const std::wstring& address : refused) {
        EXPECT_FALSE(VexaInstaller::IsPlainHttpsAddress(address)) << address;
        // A new page for each address, so that nothing kept from an earlier one can hide a wrong
        // result.
        ShownCompletedPage shown;
        shown.page->SetWebConsoleAddress(address);
        shown.Show();
        // A refused address is not even stored, so no later step can find it on the page.
        EXPECT_TRUE(shown.page->GetWebConsoleAddress().empty()) << address;
        EXPECT_FALSE(shown.page->GetWebConsoleText()->IsVisibleFlag()) << address;
        EXPECT_FALSE(shown.page->GetWebConsoleRow()->IsVisibleFlag()) << address;
    }
    // The host alone is enough, the scheme may be in capitals, and a port, query and fragment are
    // allowed.
    for (const std::wstring address : {L"https://cloud.example.test", L"HTTPS://Cloud.Example.Test:8443/ui/?a=1&b=2#x"})
        EXPECT_TRUE(VexaInstaller::IsPlainHttpsAddress(address)) << address;

    ShownCompletedPage shown;
    shown.page->SetWebConsoleAddress(kConsole);
    // An empty address later leaves the first in place.
    shown.page->SetWebConsoleAddress(L"");
    EXPECT_EQ(shown.page->GetWebConsoleAddress(), kConsole);
    EXPECT_TRUE(shown.page->GetWebConsoleText()->IsVisibleFlag());
    // The address appears twice, once as the link's target and once as its visible text, both with
    // the trailing slash.
    EXPECT_EQ(shown.page->GetWebConsoleText()->GetText(),
              L"Web console address: <url=\"https://cloud.example.test/ui/\">https://cloud.example.test/ui/</url>");
    EXPECT_FALSE(shown.page->ConfirmOnClose());
}

#ifndef _WIN32

// Windows runs the commands stored under this key once at a logon and removes them, which lets the
// registration continue after the restart.
const std::wstring kRunOnce = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// The page on a simulated machine: its registry, its restart recorder and
// its shell, which records each target it is given.
class CompletedOnMachine : public testsupport::MachineTest {
protected:
    void SetUp() override { std::filesystem::create_directories(machine_.Path("drive_c/Windows")); }

    // Returns the lines of the shell's log, waiting up to 20 seconds for at least the given number
    // of them. A count of 0 is met by the first read, so it returns at once with whatever is
    // there.
    std::vector<std::string> Started(size_t count) const
    {
        std::vector<std::string> lines;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            // Each pass reads the file again from its start, so lines from the previous pass would
            // be counted twice. A file that does not exist yet simply gives no lines.
            lines.clear();
            std::ifstream log(machine_.Path("opened-urls.log"));
            for (std::string line; std::getline(log, line);)
                lines.push_back(line);
            if (lines.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        // After a timeout the caller gets the lines found so far, and its comparison then prints
        // them.
        return lines;
    }
    static std::wstring RunOnceValue()
    {
        std::wstring value;
        // The read returns a true value on failure, hence the marker text, which keeps a missing
        // value apart from one that is stored but empty.
        if (Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kRunOnce, L"Varonel installer", value, false))
            return L"(none)";
        return value;
    }
};

// The full path of Close: the registration is stored for the next logon, then the restart is
// requested, then the wizard is told to close.
TEST_F(CompletedOnMachine, CloseSchedulesTheRegistrationWithoutAShellAndRestarts)
{
    ShownCompletedPage shown;
    shown.page->SetRestartRequired();
    shown.page->SetPendingRegistrationAddress("https://eu2-cloud.example.test");
    shown.page->SetWebConsoleAddress(kConsole);
    shown.Show();
    shown.Close();
    // Only the program's path is quoted. The address stands bare at the end of the command line,
    // so a space or a quote in it would change the arguments, which is why the next test expects
    // such addresses to be refused.
    EXPECT_EQ(RunOnceValue(), L"\"" + Common::GetModuleFileName() +
                                  L"\" --register-only --registration=device-flow "
                                  L"--reg-address=https://eu2-cloud.example.test");
    const auto restarts = winsim::ReadShutdownRequests();
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_TRUE(restarts[0].reboot);
    EXPECT_TRUE(shown.dialogs.empty());
    // The restart wins over the console; the wizard closes as for CLOSE.
    EXPECT_TRUE(Started(0).empty());
    ASSERT_EQ(shown.host.commands.size(), 1u);
    EXPECT_EQ(shown.host.commands[0].first, VexaInstaller::Commands::kClose);
}

// A refused address costs the user only the automatic registration: a message explains the manual
// way, and the restart still takes place.
TEST_F(CompletedOnMachine, AHostileRegistrationAddressIsNeverScheduledButTheRestartFollows)
{
    // In turn: a quote that would leave the argument, a space that would add an option, a scheme
    // other than https, a line break without a scheme, and an empty address.
    const std::string hostile[] = {
        "https://x.test\" & calc.exe & \"",
        "https://x.test --install-path=C:\\evil",
        "http://cloud.example.test",
        "cloud.example.test\r\ncalc",
        "",
    };
    for (const std::string& address : hostile) {
        SCOPED_TRACE(address);
        ShownCompletedPage shown;
        shown.page->SetRestartRequired();
        shown.page->SetPendingRegistrationAddress(address);
        shown.Show();
        shown.Close();
        // The simulated machine is shared by all rounds, so this also shows that no earlier round
        // left a value behind.
        EXPECT_EQ(RunOnceValue(), L"(none)");
        // Exactly one message: the one about scheduling, and none about the restart, which
        // succeeded.
        ASSERT_EQ(shown.dialogs.size(), 1u);
        EXPECT_EQ(shown.dialogs[0].first, L"Cannot schedule agent registration");
        EXPECT_EQ(shown.dialogs[0].second, L"After restarting the machine, run the installer manually, and then click "
                                           L"'Register now' to complete the installation.");
    }
    // The requests add up over the loop, one for each of the five addresses.
    EXPECT_EQ(winsim::ReadShutdownRequests().size(), std::size(hostile));
}

TEST_F(CompletedOnMachine, ARefusedRestartIsShownAndAnUncheckedRestartOpensTheConsoleInstead)
{
    // The simulated machine refuses a restart while its workstation is locked.
    winsim::SetWorkstationLocked(true);
    {
        ShownCompletedPage shown;
        shown.page->SetRestartRequired();
        shown.Show();
        shown.Close();
        ASSERT_EQ(shown.dialogs.size(), 1u);
        EXPECT_EQ(shown.dialogs[0].second, L"Automatic restart failed. Please restart the machine manually.");
        EXPECT_EQ(shown.host.commands.size(), 1u) << "the wizard still closes";
    }
    // Unlocked again, so that the missing restart below can only come from the cleared check box.
    winsim::SetWorkstationLocked(false);
    // The refused attempt left no request, so the list is still empty for the second half.
    EXPECT_TRUE(winsim::ReadShutdownRequests().empty());

    ShownCompletedPage shown;
    shown.page->SetRestartRequired();
    shown.page->SetPendingRegistrationAddress("https://eu2-cloud.example.test");
    shown.page->SetWebConsoleAddress(kConsole);
    shown.Show();
    // Without the restart the registration is not scheduled either, although its address was
    // given.
    shown.page->GetRestartCheck()->SetChecked(false);
    shown.Close();
    EXPECT_TRUE(winsim::ReadShutdownRequests().empty());
    EXPECT_EQ(RunOnceValue(), L"(none)");
    // The console's check box is hidden with its row but still checked.
    // The shell is given the address without its trailing separator.
    EXPECT_EQ(Started(1), std::vector<std::string>{"https://cloud.example.test/ui"});
}

TEST_F(CompletedOnMachine, StartApplicationRunsTheConsoleFromTheInstalledFolderAndCloses)
{
    {
        // No folder recorded: only a log line, then the close.
        ShownCompletedPage shown;
        shown.Show();
        shown.page->GetStartApplicationButton()->DispatchCommand(PageCompleted::kStartApplication, 0);
        std::vector<int> ids;
        for (const auto& command : shown.host.commands)
            ids.push_back(command.first);
        // The page sends the close command while it handles the button, and the button's own
        // command reaches the host afterwards, so close comes first.
        EXPECT_EQ(ids, (std::vector<int>{VexaInstaller::Commands::kClose, PageCompleted::kStartApplication}));
    }
    EXPECT_TRUE(Started(0).empty());
    // The folder may be recorded with or without a final backslash; both must give a path with a
    // single separator.
    for (const std::wstring folder : {L"C:\\Program Files\\Varonel", L"C:\\Program Files\\Varonel\\"}) {
        // Otherwise the line of the first round would satisfy the wait in the second. Removing a
        // file that is not there is no error.
        std::filesystem::remove(machine_.Path("opened-urls.log"));
        // The write returns a false value on success.
        ASSERT_FALSE(Common::WriteRegistryValueByPath(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Installer",
                                                      L"TargetDir", Common::RegistryValue(folder), false));
        ShownCompletedPage shown;
        // Called directly on a page that was never shown, since the folder comes from the registry
        // and not from the page's state.
        shown.page->RunLocalConsole();
        EXPECT_EQ(Started(1),
                  std::vector<std::string>{"C:\\Program Files\\Varonel\\QuilloraConsole\\QuilloraConsole.exe"});
    }
}

#else

TEST(CompletedOnMachine, SkippedOnWindows)
{
    // Reported as skipped instead of being left out, so a Windows run shows that these cases did
    // not run there.
    GTEST_SKIP() << "scheduling and restarting write the machine's registry and restart it: "
                    "tested on the stand-in's simulated machine";
}

#endif

}  // namespace
