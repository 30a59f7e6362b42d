/*
 * Runs VexaInstaller::WinMain inside the test process and judges it by its exit code, its captured
 * output and what it leaves behind. Outside Windows the simulated system sets the Windows version,
 * the loader update and the start-up faults, and a factory supplies an application with a known
 * result. The fixture restores the process-wide settings after each test, because WinMain reads
 * the factory and the module result from globals. On real Windows only the time prefix is tested,
 * and a skipped test stands for the rest.
 */
#include "app/win_main.h"

#include <gtest/gtest.h>

#include <gdiplus.h>
#include <objbase.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/installation_console_wizard.h"
#include "app_test_util.h"
#include "foundation/resource_archive.h"
#include "logic/error_codes.h"
#include "packages/temporary_dll_storage.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/memory_archive.h"
#include "xml/xml_resource.h"

#ifndef _WIN32
#include "winsim/loader.h"
#include "winsim/startup_control.h"
#include "winsim/version_control.h"
#endif

namespace {

TEST(StartupTimePrefix, HasTheFixedShape)
{
    const std::string prefix = VexaInstaller::StartupTimePrefix();
    // Has to be an ASSERT: the lines below index up to position 13 and would go out of range on a
    // shorter text.
    ASSERT_EQ(prefix.size(), 16u) << prefix;
    EXPECT_EQ(prefix.front(), '[');
    EXPECT_EQ(prefix.substr(13), "]: ");
    // These are the digit positions in "[HH:MM:SS:mmm]: ". The colons at 3, 6 and 9 are checked by
    // Lines further down.
    for (size_t i : {1, 2, 4, 5, 7, 8, 10, 11, 12})
        EXPECT_TRUE(prefix[i] >= '0' && prefix[i] <= '9') << prefix;
}

#ifndef _WIN32

// The program carries no library: its resource file names none, and
// start-up asks for none.
constexpr char kResourceXml[] = "<resource><string name=\"other\">x</string></resource>";

// An application whose run answers a fixed value (the graphical branch).
class ValueApplication : public VexaInstaller::Application {
public:
    ValueApplication(const std::wstring& commandLine, int32_t value) : Application(commandLine), value_(value) {}

protected:
    // Only Run carries the value. The other overrides exist because the interface asks for them,
    // and they answer with nothing of note.
    class Wizard : public VexaInstaller::GraphicalWizard {
    public:
        explicit Wizard(int32_t value) : value_(value) {}
        int32_t Run() override { return value_; }
        int32_t RunWithError(const Common::Error&) override { return 0; }
        int32_t RunWithMessage(const std::wstring&) override { return 0; }
        void ShowError(const Common::Error&) override {}
        void HideAndEnd() override {}

    private:
        int32_t value_;
    };
    // The way the value travels: the factory passes it to the application, this wizard returns it
    // from Run, and WinMain should hand it back as the exit code.
    std::unique_ptr<VexaInstaller::GraphicalWizard> CreateWizard() override { return std::make_unique<Wizard>(value_); }
    // The tests' command lines lead to the graphical branch, so no console wizard is supplied.
    std::unique_ptr<VexaInstaller::InstallationConsoleWizard> CreateConsoleWizard() override { return nullptr; }

private:
    int32_t value_;
};

struct Outcome {
    int32_t code;
    std::string out;
    std::string err;
};

class Startup : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(::CreateDirectoryW(L"C:\\ProgramData", nullptr));
        InstallArchive(kResourceXml);
        // The DLL search settings belong to the whole process, so they are reset both before and
        // after each test.
        winsim::ResetDllSearchState();
    }
    void TearDown() override
    {
        // These are globals of the program and would otherwise carry over into the next test. A
        // null factory means the built-in application again.
        VexaInstaller::SetApplicationFactory(nullptr);
        VexaInstaller::Detail::SetModuleInitResult(S_OK);
        winsim::ResetDllSearchState();
        Common::SetResourceArchive(nullptr);
        Common::Detail::ResetXmlResource();
    }
    static void InstallArchive(const std::string& resourceXml)
    {
        Common::SetResourceArchive(std::make_shared<testsupport::MemoryArchive>(
            std::map<std::string, std::string>{{"resource.xml", resourceXml}, {"locales", "en"}}));
        Common::Detail::ResetXmlResource();
    }
    static void SetWindows(DWORD major, DWORD minor)
    {
        // Only the major and minor numbers are changed; the other fields keep the defaults of
        // MachineVersion.
        winsim::MachineVersion version;
        version.majorVersion = major;
        version.minorVersion = minor;
        winsim::WriteMachineVersion(version);
    }
    // Runs the whole entry once with an application that answers `value`. If start-up succeeds,
    // that value is the code in the outcome; if a step fails, the code is that step's own and the
    // application is never made.
    Outcome RunEntry(int32_t value = 5)
    {
        // Keeps the log inside the simulated machine's folder.
        const std::wstring logDir = L"--log-dir=" + machine_.DrivePathW("logs");
        VexaInstaller::SetApplicationFactory([value](const std::wstring& line) {
            return std::make_unique<ValueApplication>(line, value);
        });
        // WinMain takes a writable LPWSTR, so it gets a local string's buffer and not a constant.
        std::wstring line = logDir;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int32_t code = VexaInstaller::WinMain(::GetModuleHandleW(nullptr), nullptr, line.data(), 10);
        // Fetching the texts also ends both captures, so this has to happen before a check prints
        // anything.
        Outcome outcome{code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
        return outcome;
    }
    // Everything start-up made is gone again.
    static void ExpectTornDown()
    {
        // Zero means that each GDI+ start was matched by a shutdown, on the early path as well as
        // the late one.
        EXPECT_EQ(winsim::GdiplusActiveStarts(), 0);
        EXPECT_EQ(EnterpriseInstaller::TemporaryDllStorage::Current(), nullptr);
        // GetModuleHandleA does not load anything, so null shows that Teardown released the last
        // reference.
        EXPECT_EQ(::GetModuleHandleA("riched20.dll"), nullptr);
        // OLE left the thread: another apartment model is accepted again.
        EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ::CoUninitialize();
    }
};

// The texts of the standard-output lines without their time prefix.
std::vector<std::string> Lines(const std::string& out)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        // A last line without a newline runs to the end of the text.
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(start, end - start);
        // "[HH:MM:SS:mmm]: "
        EXPECT_EQ(line.size() > 16 && line[0] == '[' && line[3] == ':' && line[6] == ':' && line[9] == ':' &&
                      line.compare(13, 3, "]: ") == 0,
                  true)
            << line;
        // For example, "[09:05:03:007]: OLE is initialized." becomes "OLE is initialized.". A line
        // too short for a prefix is kept whole, so that the comparison shows it.
        lines.push_back(line.size() > 16 ? line.substr(16) : line);
        start = end + 1;
    }
    return lines;
}

TEST_F(Startup, TheStepsReportThemselvesInOrderOnEachWindows)
{
    using List = std::vector<std::string>;
    // The steps from Winsock on come in the same order on every Windows. Only the place of the
    // GDI+ start differs, and that is in each case's head.
    const List tail = {"WSA is initialized.", "OLE is initialized.", "ATL is initialized.", "'riched20.dll' is loaded.",
                       "Running the application...", "Closing the application..."};
    struct Case {
        const char* name;
        DWORD major;
        DWORD minor;
        bool setDefaultDllDirectories;
        List head;
    };
    // The two 6.1 cases differ only in the loader update, which shows that the version alone does
    // not bring on the early GDI+ start.
    const Case cases[] = {
        {"Windows10", 10, 0, true,
         {"The installer is started.", "Dll loading is fixed.", "The embedded dlls are extracted.",
          "Gdiplus is initialized."}},
        {"Windows61WithLoaderUpdate", 6, 1, true,
         {"The installer is started.", "The gdiplus bug is detected.", "Gdiplus is initialized.",
          "Dll loading is fixed.", "The embedded dlls are extracted."}},
        {"Windows61WithoutLoaderUpdate", 6, 1, false,
         {"The installer is started.", "Dll loading is fixed.", "The embedded dlls are extracted.",
          "Gdiplus is initialized."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetWindows(c.major, c.minor);
        // All cases share one process, so the previous case's search settings must go before this
        // run is judged.
        winsim::ResetDllSearchState();
        winsim::SetDefaultDllDirectoriesAvailable(c.setDefaultDllDirectories);
        const Outcome outcome = RunEntry(5);
        EXPECT_EQ(outcome.code, 5);
        List expected = c.head;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(Lines(outcome.out), expected);
        EXPECT_EQ(outcome.err, "");
        const winsim::DllSearchState search = winsim::GetDllSearchState();
        // With the loader function, the search is limited to System32. Without it, the fallback is
        // an empty DLL directory, which is why a separate flag tells "set to empty" from "never
        // set".
        if (c.setDefaultDllDirectories) {
            EXPECT_EQ(search.defaultDirectories, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
        } else {
            EXPECT_TRUE(search.dllDirectorySet);
            EXPECT_EQ(search.dllDirectory, L"") << "the current folder left the search";
        }
        ExpectTornDown();
    }
}

TEST_F(Startup, EachFailingStepEndsWithItsCodeAndTearsDown)
{
    struct Case {
        const char* name;
        // Called after the case's new machine is in place, since the fault has to apply to that
        // machine.
        std::function<void()> fault;
        int32_t code;
        std::string err;
    };
    // Each step has its own negative code. For Winsock, 514 is 0x0202, so version 2.2 is granted
    // where 2.0 was asked for; the call itself succeeds, hence "result: 0" with code -4. For the
    // module, 0x80004005 read as a signed 32-bit number is -2147467259.
    const Case cases[] = {
        {"EarlyGdiplus",
         [] {
             // The version decides which start meets the fault: on 6.1 GDI+ starts early and gives
             // -1, while the next case fails in the late start and gives -3.
             SetWindows(6, 1);
             winsim::SetStartupFault(winsim::StartupFault::GdiplusStatus, "2");
         },
         -1, "Failed GdiplusStartup with result: 2\n"},
        {"LateGdiplus", [] { winsim::SetStartupFault(winsim::StartupFault::GdiplusStatus, "3"); }, -3,
         "Failed GdiplusStartup with result: 3\n"},
        {"WinsockVersion", [] { winsim::SetStartupFault(winsim::StartupFault::WinsockGrantedVersion, "514"); }, -4,
         "Failed WSAStartup with result: 0\n"},
        {"Ole", [] { winsim::SetStartupFault(winsim::StartupFault::OleInitializeResult, "-2147467259"); }, -5,
         "Failed OleInitialize with result: -2147467259\n"},
        {"RichEdit", [] { winsim::SetStartupFault(winsim::StartupFault::RichEditMissing); }, -6,
         "Failed LoadLibraryA for riched20.dll with GetLastError: 126\n"},
        {"Module", [] { VexaInstaller::Detail::SetModuleInitResult(static_cast<HRESULT>(0x80004005)); }, -7,
         "Failed _Module.Init with result: -2147467259\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case, so the folder and archive that SetUp made have to be made
        // again.
        testsupport::ScopedMachine machine;
        ASSERT_TRUE(::CreateDirectoryW(L"C:\\ProgramData", nullptr));
        InstallArchive(kResourceXml);
        c.fault();
        const Outcome outcome = RunEntry(5);
        // Reset right after the run, because this global does not belong to the machine and would
        // make the following case fail too.
        VexaInstaller::Detail::SetModuleInitResult(S_OK);
        EXPECT_EQ(outcome.code, c.code);
        // (A failed lookup's assertion report may come first.)
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
        // The line is printed at the top of RunApplication, so its absence shows that start-up
        // stopped before the application.
        EXPECT_EQ(outcome.out.find("Running the application..."), std::string::npos);
        ExpectTornDown();
    }
}

TEST_F(Startup, AFailedCommonControlsStartIsNoFailure)
{
    winsim::SetStartupFault(winsim::StartupFault::CommonControlsFail);
    const Outcome outcome = RunEntry(0);
    // The 0 is the application's own value, so the run went through to the end despite the fault.
    EXPECT_EQ(outcome.code, 0);
    EXPECT_NE(outcome.out.find("ATL is initialized."), std::string::npos);
}

TEST_F(Startup, AnExceptionEscapingTheApplicationStillTearsDown)
{
    // Throws before any application exists, so RunApplication has to get through its closing steps
    // with a null pointer.
    VexaInstaller::SetApplicationFactory(
        [](const std::wstring&) -> std::unique_ptr<VexaInstaller::Application> { throw std::runtime_error("boom"); });
    // Empty, but data() still points to a terminator, so this is not the null command line case.
    std::wstring line;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int32_t code = VexaInstaller::WinMain(::GetModuleHandleW(nullptr), nullptr, line.data(), 10);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // The exit code is signed, so it is cast back to compare the same 32 bits with the unsigned
    // error code.
    EXPECT_EQ(static_cast<uint32_t>(code), VexaInstaller::ErrorCode::Internal);
    EXPECT_NE(err.find("boom"), std::string::npos) << err;
    // Printed after the handlers, so it shows that the exception was caught and the normal closing
    // path was taken.
    EXPECT_NE(out.find("Closing the application..."), std::string::npos) << out;
    ExpectTornDown();
}

#else

// Can share the name Startup because the fixture of that name is compiled only in the other
// branch; GoogleTest does not allow TEST and TEST_F to share one suite.
TEST(Startup, NeedsTheStandIn)
{
    GTEST_SKIP() << "needs the stand-in: each case sets the machine's Windows version, the loader update, a start-up "
                    "fault of GDI+, Winsock, OLE or riched20.dll, and reads GDI+'s count of starts through its test "
                    "controls";
}

#endif

}  // namespace
