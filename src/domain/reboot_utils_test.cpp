/*
 * Exercises the RunOnce registration and the restart against the simulated machine, so these cases
 * are built only where _WIN32 is not defined; on Windows a single skipped test takes their place.
 * The RunOnce tests write a command, read the raw value back from the registry and split it again
 * as Windows would. The restart tests read the requests that the simulation recorded.
 */
#include "domain/reboot_utils.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/module_file_name.h"
#include "system/accounts.h"
#include "system/registry.h"
#include "system/registry_tools.h"
#include "testsupport/machine_fixture.h"
#ifndef _WIN32
#include "winsim/shutdown.h"

namespace {

using RunOnce = testsupport::MachineTest;

// A value that can't be read fails the running test but does not stop it; the caller then goes on
// with an empty string.
std::wstring ReadRunOnce(const std::wstring& name)
{
    std::wstring data;
    const Common::Error error =
        Common::RegistryReadValue(HKEY_CURRENT_USER, EnterpriseInstaller::kRunOnceKey, name, data, false);
    EXPECT_FALSE(error) << Common::ErrorToUtf8(error);
    return data;
}

// Undoes the quoting by the Windows rules, so a test can compare the arguments a restarted program
// would see with those passed in.
std::vector<std::wstring> Split(const std::wstring& line)
{
    std::vector<std::wstring> tokens;
    for (auto it = Common::TokenizeCommandLine(line.c_str(), Common::kWindowsDialect); it->HasToken(); it->Next())
        tokens.push_back(it->GetToken());
    return tokens;
}

// Each case is checked twice: the exact text that was written, and the arguments it splits into.
// The first pins the quoting, the second proves that nothing is lost or divided on the way back.
TEST_F(RunOnce, ArgumentsComeBackUnchangedFromTheCommandLine)
{
    struct Case {
        const char* name;
        std::vector<std::wstring> arguments;
        const wchar_t* written;  // what follows the program's quoted path and the blank
    };
    // Backslashes are doubled only in front of a quote. The argument a\"b becomes "a\\\"b": two
    // for the backslash, one more to escape the quote. A trailing backslash is doubled too, as the
    // closing quote follows it, while C:\dir\file stays as it is.
    const Case cases[] = {
        {"None", {}, L""},
        {"Plain", {L"--continue", L"--quiet"}, L"--continue --quiet"},
        {"Blank", {L"--log-dir=C:\\My Logs"}, L"\"--log-dir=C:\\My Logs\""},
        {"Empty", {L"--language", L""}, L"--language \"\""},
        {"Quote", {L"say \"hi\""}, L"\"say \\\"hi\\\"\""},
        {"BackslashBeforeQuote", {L"a\\\"b"}, L"\"a\\\\\\\"b\""},
        {"TrailingBackslashes", {L"C:\\Program Files\\"}, L"\"C:\\Program Files\\\\\""},
        {"InnerBackslashesStay", {L"C:\\dir\\file"}, L"C:\\dir\\file"},
        {"Tab", {L"a\tb"}, L"\"a\tb\""},
        {"InjectionStaysOneArgument", {L"x\" --register-only \"y"}, L"\"x\\\" --register-only \\\"y\""},
    };
    const std::wstring program = Common::GetModuleFileName();
    ASSERT_FALSE(program.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnterpriseInstaller::RegisterRunOnce(L"VaronelInstaller", c.arguments);
        const std::wstring data = ReadRunOnce(L"VaronelInstaller");
        // With no arguments the blank after the quoted path is still written, so the "None" case
        // expects it at the end.
        EXPECT_EQ(data, L"\"" + program + L"\" " + c.written);
        std::vector<std::wstring> expected = {program};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(Split(data), expected);
    }
}

TEST_F(RunOnce, ValuesAreKeptByName)
{
    EnterpriseInstaller::RegisterRunOnce(L"First", {L"1"});
    EnterpriseInstaller::RegisterRunOnce(L"Second", {L"2"});
    // Writing a name again replaces its value and leaves the other name alone.
    EnterpriseInstaller::RegisterRunOnce(L"First", {L"3"});
    EXPECT_EQ(Split(ReadRunOnce(L"First")).back(), L"3");
    EXPECT_EQ(Split(ReadRunOnce(L"Second")).back(), L"2");
}

// Windows runs a RunOnce command of at most 260 UTF-16 units: a longer one
// is refused before anything is written, as it would never run.
TEST_F(RunOnce, ACommandLongerThanWindowsRunsIsRefused)
{
    const std::wstring program = L"\"" + Common::GetModuleFileName() + L"\" ";
    // Guards the subtraction below, which is unsigned and would wrap to a huge number if the
    // program's path alone filled the limit.
    ASSERT_LT(program.size(), EnterpriseInstaller::kRunOnceCommandLimit);
    // The letters used as filler need no quoting, so each adds exactly one unit: a prefix of 40
    // units under a limit of 260 leaves room for 220.
    const size_t room = EnterpriseInstaller::kRunOnceCommandLimit - program.size();
    EnterpriseInstaller::RegisterRunOnce(L"AtTheLimit", {std::wstring(room, L'a')});
    EXPECT_EQ(ReadRunOnce(L"AtTheLimit").size(), EnterpriseInstaller::kRunOnceCommandLimit);

    // A character beyond the Basic Multilingual Plane is two units, as
    // Windows counts it.
#if WCHAR_MAX > 0xFFFF
    const std::wstring beyond(1, static_cast<wchar_t>(0x1F600));
#else
    const std::wstring beyond = L"\xD83D\xDE00";
#endif
    std::wstring twoUnits;
    // 130 characters of two units each make exactly 260, which must still be accepted. The command
    // is written directly, as a program path in front would take up part of the limit.
    for (int i = 0; i < 130; ++i)
        twoUnits += beyond;
    EnterpriseInstaller::WriteRunOnceCommand(L"Surrogates", twoUnits);
    EXPECT_EQ(ReadRunOnce(L"Surrogates"), twoUnits);

    // Both cases go one unit over. The second has just 131 characters where wchar_t is wide, but
    // 261 units, so a check that counted characters would let it through.
    const struct {
        const char* name;
        std::function<void()> write;
    } refused[] = {
        {"OneOver", [&] { EnterpriseInstaller::RegisterRunOnce(L"Refused", {std::wstring(room + 1, L'a')}); }},
        {"OneUnitOver",
         [&] { EnterpriseInstaller::WriteRunOnceCommand(L"Refused", twoUnits + L"a"); }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        try {
            c.write();
            // ADD_FAILURE lets the test go on, so the registry is still examined below and the
            // other case still runs.
            ADD_FAILURE() << "a command Windows would not run was written";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), Common::kRegistryStringWriteFailed);
            EXPECT_EQ(error.GetDescription(), L"An error has occurred while writing the string registry value.");
            // The field may be absent, and a std::wstring must not be built from a null pointer.
            const wchar_t* name = error.GetWideField("name");
            EXPECT_EQ(std::wstring(name != nullptr ? name : L"(none)"), L"Refused");
            EXPECT_EQ(InstSupp::GetWindowsErrorCode(error), DWORD{ERROR_FILENAME_EXCED_RANGE});
        }
        std::wstring data;
        // A true result is an error, here the expected one: nothing may have been stored under the
        // name.
        EXPECT_TRUE(Common::RegistryReadValue(HKEY_CURRENT_USER, EnterpriseInstaller::kRunOnceKey, L"Refused", data,
                                              false));
    }
}

using MachineReboot = testsupport::MachineTest;

TEST_F(MachineReboot, AsksForARestartWithoutForcingOthersWorkAway)
{
    EnterpriseInstaller::Reboot();
    const auto requests = winsim::ReadShutdownRequests();
    // An ASSERT, since the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].reboot);
    EXPECT_FALSE(requests[0].force);
    EXPECT_FALSE(requests[0].powerOff);
}

TEST_F(MachineReboot, RefusedRestartIsReported)
{
    // A locked workstation makes the simulation turn the restart down, with the Windows code
    // expected below.
    winsim::SetWorkstationLocked(true);
    try {
        EnterpriseInstaller::Reboot();
        FAIL() << "a refused restart passed as done";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), EnterpriseInstaller::ErrorCode::RebootFailed);
        EXPECT_EQ(error.GetDescription(), L"Automatic restart failed. Please restart the machine manually.");
        EXPECT_EQ(InstSupp::GetWindowsErrorCode(error), DWORD{ERROR_MACHINE_LOCKED});
    }
    // The refusal must not leave a recorded request behind.
    EXPECT_TRUE(winsim::ReadShutdownRequests().empty());
    winsim::SetWorkstationLocked(false);
}

}  // namespace
#else

// Shows up as skipped in the test report, with the reason, in place of the cases above.
TEST(RebootUtilsOnWindows, NeedsTheStandIn)
{
    GTEST_SKIP() << "the restart and RunOnce cases read the stand-in's shutdown recorder and write the machine's own registry";
}

#endif
