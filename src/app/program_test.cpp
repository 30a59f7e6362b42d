// The program itself, started as a process of the test's machine: its full
// 32-bit exit code is read back through the machine, as a parent on Windows
// reads it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "app_test_util.h"
#include "testsupport/host_path.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#ifndef _WIN32
#include "winsim/startup_control.h"
#endif

namespace {

constexpr DWORD kBound = 60000;

using app_test::ChildRun;

// The program's folders are those of the test's machine: "C:\" there, a
// folder of the test on a real machine.
class Program : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        if (!testsupport::kRealWindows) {
            ASSERT_TRUE(::CreateDirectoryW(L"C:\\ProgramData", nullptr));
        }
    }

    std::wstring OnDrive(const char* relative) const { return machine_.DrivePathW(relative); }

    ChildRun Start(const std::wstring& arguments)
    {
        return app_test::RunChild(L"\"" + testsupport::HostPathW(VEXA_INSTALLER) + L"\" " + arguments,
                                  OnDrive("child-output.txt"), machine_.Path("drive_c/child-output.txt"), kBound);
    }
    std::string Log() const { return app_test::ReadHostFile(machine_.Path("drive_c/logs/bootstrapper.log")); }
    std::string Report() const { return app_test::ReadHostFile(machine_.Path("drive_c/report.txt")); }
};

TEST_F(Program, AQuietHelpRunLeavesItsLogReportAndCodeWithTheSecretMasked)
{
    const ChildRun run = Start(L"--quiet --help --log-dir=" + OnDrive("logs") + L" --report-file=" +
                               OnDrive("report.txt") + L" --agent-account-password=S3cret!");
    const std::string log = Log();
    EXPECT_NE(log.find("|       Start       |"), std::string::npos) << log;
    EXPECT_NE(log.find("Operation 'InitializeBrandingOperation' has started."), std::string::npos) << log;
    EXPECT_NE(log.find("--agent-account-password=*****"), std::string::npos) << log;
    const std::string report = Report();
    // The report's result and the recorded exit code tell the same.
    const std::string result = report.substr(report.rfind("[Result] "));
    if (run.code == 0) {
        EXPECT_EQ(result.rfind("[Result] Success [Code] 0", 0), 0u) << report;
    } else {
        EXPECT_NE(result.find("[Code] " + std::to_string(run.code) + " "), std::string::npos)
            << run.code << "\n" << report;
    }
    const std::string debug = app_test::ReadHostFile(machine_.Path("debug-output.log"));
    for (const std::string* text : {&log, &report, &debug, &run.output})
        EXPECT_EQ(text->find("S3cret!"), std::string::npos) << *text;
    EXPECT_NE(run.output.find("Running the application..."), std::string::npos) << run.output;
}

TEST_F(Program, ALogFolderThatCannotBeMadeIsTheExitCode)
{
    HANDLE file = ::CreateFileW(OnDrive("blocked").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);
    const ChildRun run = Start(L"--quiet --log-dir=" + OnDrive("blocked\\logs"));
    EXPECT_EQ(run.code, 0x627552u);
}

TEST_F(Program, AStartUpFaultOfTheMachineEndsTheChildWithItsNegativeCode)
{
    SKIP_ON_REAL_WINDOWS("a machine without riched20.dll is made through its start-up faults");
#ifndef _WIN32
    winsim::SetStartupFault(winsim::StartupFault::RichEditMissing);
#endif
    const ChildRun run = Start(L"--quiet --log-dir=" + OnDrive("logs"));
    EXPECT_EQ(run.code, static_cast<DWORD>(-6));
    EXPECT_NE(run.output.find("Failed LoadLibraryA for riched20.dll with GetLastError: 126"), std::string::npos)
        << run.output;
}

#ifndef _WIN32
// The libraries that only downloads, the Windows Installer stand-in, the
// directory stand-in or a stack walk need are bound at their first call: a
// quiet run that only shows its help must not pay for loading them (some
// forty with what they pull in) at start.
TEST(ProgramStart, LoadsNoLibraryThatOnlySomeCallsNeed)
{
    // The dynamic loader lists what it loads at start, and runs nothing.
    const std::string command = std::string("LD_TRACE_LOADED_OBJECTS=1 '") + VEXA_INSTALLER + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string loaded;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        loaded.append(buffer, got);
    EXPECT_EQ(::pclose(pipe), 0) << loaded;
    ASSERT_NE(loaded.find("libc.so"), std::string::npos) << loaded;
    for (const char* library : {"libcurl.so", "libmsi.so", "libgcab", "libglib", "libgsf", "libldap", "liblber",
                                "libdw.so", "libgnutls", "libkrb5"})
        EXPECT_EQ(loaded.find(library), std::string::npos) << library << " is loaded at start:\n" << loaded;
}
#endif

}  // namespace
