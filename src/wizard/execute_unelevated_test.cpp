/*
 * Checks which targets ExecuteUnelevated hands to the Windows shell, which window title it derives
 * from them, and how it fails. The classifier and title tests feed tables of strings to plain
 * functions; the failure tests go through ErrorOf, which turns a thrown error into a value to
 * compare. Off Windows, ShellStartsTest adds real starts on a simulated machine, whose shell logs
 * each target it receives. The call returns before the shell has run, so WaitForStarts polls that
 * log. Starts within one test share the log: a test must clear it with ForgetStarts or expect the
 * earlier records too.
 */
#include "wizard/execute_unelevated.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.h"
#include "system/system_utils.h"
#include "testsupport/environment.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "wizard_test_util.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "winsim/shell_control.h"
#endif

namespace {

using namespace std::chrono_literals;
using VexaInstaller::ClassifyShellTarget;
using VexaInstaller::ExecuteUnelevated;
using VexaInstaller::ShellTargetKind;
using VexaInstaller::WindowFinder;

// Written out as a number instead of taken from ErrorCode, so a change of the code's value fails
// these tests.
constexpr uint32_t kOpenFailed = 0x627579;
using wizard_test::kBound;

// PrintToString escapes control characters, so a failing target with a line break or an escape
// character stays readable in the message.
std::string Printable(const std::wstring& text)
{
    return testing::PrintToString(text);
}

// The error ExecuteUnelevated throws for `target`, or the empty error when
// it throws none.
Common::Error ErrorOf(const std::wstring& target)
{
    try {
        // The returned finder is dropped here. Should a local path get through, the registry still
        // holds its finder, and the short limit ends that search after about 50 ms.
        ExecuteUnelevated(target, 50ms);
    } catch (const Common::Error& error) {
        return error;
    }
    return Common::Error();
}

TEST(ShellTargets, OnlyWebAddressesAndDrivePathsPass)
{
    const struct {
        const wchar_t* target;
        ShellTargetKind kind;
    } cases[] = {
        {L"HTTP://example.com/help", ShellTargetKind::WebAddress},
        {L"hTtPs://example.com/a?b=c d", ShellTargetKind::WebAddress},
        {L"https://", ShellTargetKind::WebAddress},
        {L"C:\\Logs\\copy\\", ShellTargetKind::LocalPath},
        {L"c:/Program Files/Vexa/console.exe", ShellTargetKind::LocalPath},
        {L"Z:\\", ShellTargetKind::LocalPath},
        {L"", ShellTargetKind::Refused},
        {L"javascript:alert(1)", ShellTargetKind::Refused},
        {L"file:///C:/Windows/system32/calc.exe", ShellTargetKind::Refused},
        {L"ftp://example.com/", ShellTargetKind::Refused},
        {L"http:example.com", ShellTargetKind::Refused},
        {L"httpx://example.com", ShellTargetKind::Refused},
        {L"http://example.com/\" /select,C:\\x", ShellTargetKind::Refused},
        {L"https://example.com/\r\nmore", ShellTargetKind::Refused},
        {L"https://example.com/\x7f", ShellTargetKind::Refused},
        {L"https://example.com/\x85", ShellTargetKind::Refused},
        {L"C:\\Logs\\\"copy\"", ShellTargetKind::Refused},
        {L"C:\\Logs\\co\tpy", ShellTargetKind::Refused},
        {L"Logs\\copy", ShellTargetKind::Refused},
        {L"..\\..\\Windows", ShellTargetKind::Refused},
        {L"C:Logs", ShellTargetKind::Refused},
        {L"\\Logs\\copy", ShellTargetKind::Refused},
        {L"\\\\server\\share\\file.exe", ShellTargetKind::Refused},
        {L"\\\\?\\C:\\Windows", ShellTargetKind::Refused},
        {L"//server/share", ShellTargetKind::Refused},
        {L"/e,C:\\Windows", ShellTargetKind::Refused},
        {L"1:\\x", ShellTargetKind::Refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyShellTarget(c.target), c.kind) << "target: " << Printable(c.target);
}

TEST(ShellTargets, WindowTitleIsTheFolderBetweenTheLastTwoBackslashes)
{
    // In "C:\Logs\copy\" the last two backslashes are at 7 and 12, which gives the four characters
    // from 8, "copy". A doubled trailing backslash puts them at 12 and 13 with nothing between.
    // One backslash or none gives no title, and forward slashes do not count as separators here.
    const struct {
        const wchar_t* target;
        const wchar_t* title;
    } cases[] = {
        {L"C:\\Logs\\copy\\", L"copy"},
        {L"C:\\Logs\\copy\\\\", L""},
        {L"C:\\Program Files\\Vexa\\console.exe", L"Vexa"},
        {L"C:\\file.txt", L""},
        {L"C:\\", L""},
        {L"C:/Logs/copy/", L""},
        {L"https://example.com/a\\b", L""},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VexaInstaller::ShellWindowTitle(c.target), c.title) << "target: " << Printable(c.target);
}

// Refused before anything is looked up or started (the starts themselves
// are checked against the stand-in's shell below).
TEST(ExecuteUnelevated, RefusesHostileTargetsWithItsError)
{
    const wchar_t* const targets[] = {
        L"",
        L"javascript:alert(document.cookie)",
        L"file:///C:/Windows/System32/cmd.exe",
        L"ms-settings:privacy",
        L"http://example.test/\" /select,\"C:\\Windows\\System32\\cmd.exe",
        L"https://example.test/\nC:\\evil.exe",
        L"https://example.test/\x1b[31m",
        L"C:\\Logs\\\"copy",
        L"C:\\Logs\\copy\r",
        L"Logs\\copy",
        L"..\\Windows\\System32\\cmd.exe",
        L"cmd.exe",
        L"C:cmd.exe",
        L"\\Windows\\System32\\cmd.exe",
        L"\\\\server\\share\\setup.exe",
        L"\\\\?\\C:\\Windows\\System32\\cmd.exe",
        L"/select,C:\\Windows",
    };
    // The classifier throws before the Windows folder is looked up, so these cases give the same
    // error whether or not the process is a 32-bit one on 64-bit Windows.
    for (const wchar_t* target : targets) {
        const Common::Error error = ErrorOf(target);
        EXPECT_EQ(error.GetCode(), kOpenFailed) << "target: " << Printable(target);
        EXPECT_EQ(error.GetDescription(), L"Failed to open the application.") << "target: " << Printable(target);
    }
}

// A 32-bit process on 64-bit Windows takes the Windows folder from the
// environment; without it nothing can be opened.
TEST(ExecuteUnelevated, WithoutSystemRootA32BitProcessOnA64BitWindowsFails)
{
    // Elsewhere the variable is not consulted, so the call below would not fail and would really
    // open the address.
    if (!Windows::IsWow64Process())
        GTEST_SKIP() << "a process that is not 32-bit on 64-bit Windows asks the shell for the Windows folder";
    testsupport::ScopedEnvironment unset("SystemRoot", nullptr);
    // A web address passes the classifier, so the failure can come from the folder lookup.
    const Common::Error error = ErrorOf(L"https://example.test/help");
    EXPECT_EQ(error.GetCode(), kOpenFailed);
    // The Windows error 203 (0xCB) in its HRESULT form: 0x80070000 | 0xCB = 0x800700CB.
    EXPECT_EQ(error.GetCause().GetNumberField("code"), 0x800700CBu) << "ERROR_ENVVAR_NOT_FOUND as the cause";
}

#ifndef _WIN32

// The stand-in's shell ("C:\Windows\explorer.exe" of the simulated machine)
// records each target it gets, one per line, in "opened-urls.log" of the
// machine root, and runs "<root>/url-opener" with it when that exists.
class ShellStartsTest : public testsupport::MachineTest {
protected:
    void SetUp() override { std::filesystem::create_directories(machine_.Path("drive_c/Windows")); }

    std::string LogPath() const { return machine_.Path("opened-urls.log"); }

    // The recorded targets once there are `count` of them (or the bound passed).
    std::vector<std::string> WaitForStarts(size_t count) const
    {
        // Each pass reads the log again from its start; a log that does not exist yet simply
        // yields no lines. When the bound passes, whatever was read last is returned, so callers
        // compare the whole list and see what is lacking.
        std::vector<std::string> lines;
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        do {
            lines.clear();
            std::ifstream log(LogPath());
            for (std::string line; std::getline(log, line);)
                lines.push_back(line);
            // At least `count`, not exactly: a surplus record is returned as well and fails the
            // caller's comparison.
            if (lines.size() >= count)
                break;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return lines;
    }

    // Removing a log that does not exist is no error, so this may run before the first start.
    void ForgetStarts() const { std::filesystem::remove(LogPath()); }

    // The script the shell runs with each target.
    void PutOpener(const std::string& script) const
    {
        const std::string path = machine_.Path("url-opener");
        // The temporary stream closes at the end of this statement, so the script is fully written
        // before it is made executable.
        std::ofstream(path) << "#!/bin/sh\n" << script;
        ::chmod(path.c_str(), 0755);
    }
};

TEST_F(ShellStartsTest, HandsTheTargetWithoutTrailingSeparatorsToTheShell)
{
    // The shell gets the trimmed target, but the title comes from the untrimmed one.
    // "C:\Logs\copy\\\" therefore opens "C:\Logs\copy" without a finder, since nothing stands
    // between its last two backslashes. Characters such as $( ) ; and | must arrive unchanged.
    const struct {
        const wchar_t* target;
        const char* recorded;
        const wchar_t* finderTitle;  // null: no finder
    } cases[] = {
        {L"HTTP://Example.test/Help/", "HTTP://Example.test/Help", nullptr},
        {L"https://example.test/a b?q=$(id)&r=`id`;x|y", "https://example.test/a b?q=$(id)&r=`id`;x|y", nullptr},
        {L"C:\\Logs\\copy\\", "C:\\Logs\\copy", L"copy"},
        {L"C:\\setup.log", "C:\\setup.log", nullptr},
        {L"C:\\Logs\\copy\\\\\\", "C:\\Logs\\copy", nullptr},
        {L"C:\\Logs\\copy/\\//", "C:\\Logs\\copy", L"copy/"},
        {L"C:\\Program Files\\Vexa\\console.exe", "C:\\Program Files\\Vexa\\console.exe", L"Vexa"},
        {L"D:/", "D:", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Printable(c.target));
        // Without this the record of the case before would satisfy WaitForStarts(1) at once.
        ForgetStarts();
        std::shared_ptr<WindowFinder> finder = ExecuteUnelevated(c.target, 50ms);
        EXPECT_EQ(WaitForStarts(1), std::vector<std::string>{c.recorded});
        if (c.finderTitle == nullptr) {
            EXPECT_EQ(finder, nullptr);
        } else {
            ASSERT_NE(finder, nullptr);
            EXPECT_EQ(finder->Title(), c.finderTitle);
            // Ends the search early instead of letting it run to its limit; the thread is joined
            // later by the registry.
            finder->Stop();
        }
    }
}

TEST_F(ShellStartsTest, HostileTargetsStartNothing)
{
    for (const wchar_t* target : {L"javascript:alert(1)", L"file:///C:/Windows/System32/cmd.exe",
                                  L"C:\\Logs\\\" /select,\"C:\\x", L"\\\\server\\share", L"Logs\\copy",
                                  L"https://example.test/\r\n"})
        EXPECT_EQ(ErrorOf(target).GetCode(), kOpenFailed) << Printable(target);
    // A start that is let through shows that the shell has had its chance.
    ExecuteUnelevated(L"https://marker.test/");
    // Exactly one record: a refused target that had been started would show up as another line.
    EXPECT_EQ(WaitForStarts(1), std::vector<std::string>{"https://marker.test"});
}

// The shell runs on its own: no pipe, the null device for its standard
// streams, and ExecuteUnelevated does not wait for it.
TEST_F(ShellStartsTest, DoesNotWaitForTheShellAndGivesItNoStreams)
{
    const std::string release = machine_.Path("release");
    const std::string streams = machine_.Path("streams");
    // Inside $( ) the standard output is a pipe, but $$ still names the script itself, so the
    // links read are the script's own. The list is written under another name and then renamed, so
    // once "streams" exists it is complete. The loop gives up after 600 waits of 0.1 s, about a
    // minute, so a failed test leaves no opener behind for good.
    PutOpener("s=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done)\n"
              "printf '%s\\n' \"$s\" > '" + streams + ".part'\n" +
              "mv '" + streams + ".part' '" + streams + "'\n" +
              "i=0; while [ ! -e '" + release + "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n");
    // Run on another thread, so that a call which does wait for the shell shows as a timeout here
    // instead of blocking the test.
    auto started = std::async(std::launch::async, [] { ExecuteUnelevated(L"https://example.test/slow"); });
    const bool returned = started.wait_for(kBound) == std::future_status::ready;
    // The opener is still waiting for the release when the call has returned.
    const bool openerWaiting = !std::filesystem::exists(release);
    // Must come before the ASSERT: leaving the test destroys the future, which blocks until the
    // call has ended, and a call waiting for the shell needs this file to end.
    std::ofstream(release) << "go";
    ASSERT_TRUE(returned) << "ExecuteUnelevated waited for the shell";
    EXPECT_TRUE(openerWaiting);
    // Rethrows here what the call may have thrown on its thread.
    started.get();
    std::vector<std::string> fds;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!std::filesystem::exists(streams) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    std::ifstream in(streams);
    for (std::string line; std::getline(in, line);)
        fds.push_back(line);
    EXPECT_EQ(fds, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
}

TEST_F(ShellStartsTest, OpeningAFolderBringsItsWindowForward)
{
    wizard_test::TopWindow installer(L"installer");
    wizard_test::TopWindow folder(L"copy");
    // The installer's window starts in front, so the folder's window can be found there later only
    // if something brought it forward.
    ASSERT_TRUE(::SetForegroundWindow(installer.Handle()));
    std::shared_ptr<WindowFinder> finder = ExecuteUnelevated(L"C:\\Logs\\copy\\", kBound);
    ASSERT_NE(finder, nullptr);
    // The finder asks windows for their text with a sent message and a 200 ms limit. A window
    // whose thread sat blocked in plain Wait() could not answer, would be passed by, and the
    // search would end as TimedOut.
    EXPECT_EQ(wizard_test::WaitServing(*finder, kBound), WindowFinder::End::Found);
    EXPECT_EQ(::GetForegroundWindow(), folder.Handle());
    EXPECT_EQ(WaitForStarts(1), std::vector<std::string>{"C:\\Logs\\copy"});
}

// The Windows folder both ways: from the environment in a 32-bit process on
// 64-bit Windows (the stand-in's default), from the shell otherwise.
TEST_F(ShellStartsTest, FindsTheShellInTheWindowsFolderBothWays)
{
    {
        SCOPED_TRACE("32-bit process: SystemRoot");
        // The trailing backslash checks that joining the folder and "explorer.exe" copes with a
        // separator already there.
        testsupport::ScopedEnvironment root("SystemRoot", "C:\\Windows\\");
        ExecuteUnelevated(L"https://example.test/env");
        EXPECT_EQ(WaitForStarts(1), std::vector<std::string>{"https://example.test/env"});
        // A Windows folder without the shell: the start itself fails.
        testsupport::ScopedEnvironment elsewhere("SystemRoot", "C:\\Elsewhere");
        // The lookup takes the variable as it is, without checking the folder, so this fails
        // later, in StartProcess, whose own error comes through in place of kOpenFailed.
        const Common::Error error = ErrorOf(L"https://example.test/elsewhere");
        EXPECT_NE(error.GetCode(), 0u);
        EXPECT_NE(error.GetCode(), kOpenFailed);
    }
    {
        SCOPED_TRACE("64-bit process: the shell's Windows folder");
        testsupport::ScopedEnvironment bits("WINSIM_PROCESS_BITS", "64");
        // With the variable gone, a start that still works proves that the folder came from the
        // shell.
        testsupport::ScopedEnvironment unset("SystemRoot", nullptr);
        // The log still holds the record of the 32-bit block.
        ForgetStarts();
        ExecuteUnelevated(L"https://example.test/shell");
        EXPECT_EQ(WaitForStarts(1), std::vector<std::string>{"https://example.test/shell"});
        winsim::FailNextShellCall("SHGetFolderPathW", E_ACCESSDENIED);
        const Common::Error error = ErrorOf(L"https://example.test/denied");
        // Reset before the checks and the next start, so that no forced failure is left over for
        // them.
        winsim::ResetShellControls();
        EXPECT_EQ(error.GetCode(), kOpenFailed);
        // An HRESULT goes into the cause unchanged, unlike the plain Windows code of the
        // environment lookup, which is converted.
        EXPECT_EQ(error.GetCause().GetNumberField("code"), static_cast<uint32_t>(E_ACCESSDENIED));
        // Nothing was started for the failed lookup: the next start is the
        // second record.
        ExecuteUnelevated(L"https://marker.test/");
        EXPECT_EQ(WaitForStarts(2), (std::vector<std::string>{"https://example.test/shell", "https://marker.test"}));
    }
}

#endif  // !_WIN32

}  // namespace
