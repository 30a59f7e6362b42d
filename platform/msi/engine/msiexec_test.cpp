/*
 * Starts the machine's msiexec.exe with real command lines and checks what it gives back. The
 * fixture copies the built program into System32 of a test machine, and Run starts it there, waits
 * for its end and hands over its exit code. The tests then ask MsiQueryProductStateW from their
 * own process, so an install or removal counts only when a second process can see it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <msiquery.h>
#include <windows.h>

#include "testsupport/host_path.h"
#include "msi/msi_test_util.h"
#include "testsupport/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

using msitest::kV1;

// The machine's msiexec.exe started as a program of the machine.
class Msiexec : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        fs::create_directories(machine_.Path("drive_c/Windows/System32"));
        fs::copy_file(WINSIM_MSIEXEC, machine_.Path("drive_c/Windows/System32/msiexec.exe"));
    }
    DWORD Run(const std::wstring& arguments)
    {
        // CreateProcessW may write into its command line, so the text has to be a writable local
        // string and not a literal.
        std::wstring line = L"C:\\Windows\\System32\\msiexec.exe " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // A program that cannot be started gives 0xFFFFFFFF, which no test expects, so it cannot
        // pass for an exit code of msiexec.
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return 0xFFFFFFFF;
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        return code;
    }
    std::wstring Package(const char* name) { return L"\"" + testsupport::HostPathW(msitest::Package(name)) + L"\""; }
};

TEST_F(Msiexec, InstallsAndRemovesWithMsiexecsExitCodes)
{
    fs::create_directories(machine_.Path("drive_c/logs"));
    // Inside a quoted value a doubled quote stands for one quote, so the property becomes a "b".
    // The log must show it only as asterisks.
    EXPECT_EQ(Run(L"/i " + Package("engine_v1.msi") + L" /qn /norestart /l*v \"C:\\logs\\engine v1.log\" "
                  L"AGENT_SECRET=\"a \"\"b\"\"\""),
              0u);
    EXPECT_EQ(MsiQueryProductStateW(kV1.c_str()), INSTALLSTATE_DEFAULT);
    const std::string log = msitest::FileBytes(machine_.Path("drive_c/logs/engine v1.log"));
    EXPECT_NE(log.find("Property(S): AGENT_SECRET = **********"), std::string::npos);
    EXPECT_EQ(log.find("a \"b\""), std::string::npos);

    EXPECT_EQ(Run(L"/x " + kV1 + L" /qn"), 0u);
    EXPECT_EQ(MsiQueryProductStateW(kV1.c_str()), INSTALLSTATE_UNKNOWN);
}

TEST_F(Msiexec, ResultsBecomeExitCodes)
{
    struct Case {
        const char* name;
        std::wstring arguments;
        DWORD code;
    };
    // The cases share one machine and run in this order, so what RestartNeeded installs is still
    // there for the later ones. 3010 is a success that wants a restart; the other codes are
    // failures.
    const Case cases[] = {
        {"RestartNeeded", L"/i " + Package("engine_v1.msi") + L" /qn /norestart WINSIMREBOOT=1", 3010},
        {"Failure", L"/i " + Package("engine_v2.msi") + L" /qn WINSIMFAILACTION=InstallFiles", 1603},
        {"UnknownOption", L"/z " + Package("engine_v1.msi"), 1639},
        {"NoPackage", L"/qn", 1639},
        {"MissingPackage", L"/i C:\\nothing.msi /qn", 1619},
        {"UnknownProduct", L"/x {00000000-0000-0000-0000-000000000000} /qn", 1605},
        {"LogFolderMissing", L"/i " + Package("engine_v1.msi") + L" /qn /l*v C:\\missing\\x.log", 1622},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.arguments), c.code);
    }
    EXPECT_EQ(MsiQueryProductStateW(L"{E0000000-0000-4000-8000-000000000002}"), INSTALLSTATE_UNKNOWN);
}

}  // namespace
