/*
 * Checks the exact bytes that FileReport leaves on disk, and the errors it gives when the file
 * cannot be opened or written. Most tests put the report in an inner block: its destructor writes
 * the result line, so the file may be read back only after that block ends. The last test instead
 * calls Close itself and compares the stored error before and after.
 */
#include "logic/file_report.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "logic/error_codes.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

namespace {

using VexaInstaller::FileReport;

class FileReportTest : public testsupport::MachineTest {
protected:
    // Opening a file for append creates the file but not its folder, so the folder must exist
    // first.
    void SetUp() override { std::filesystem::create_directories(machine_.Path("drive_c")); }
    std::wstring ReportPath() const { return machine_.DrivePathW("report.txt"); }
    std::string Read() const
    {
        // Binary mode keeps CR LF as written, so the tests can compare the line ends too.
        std::ifstream in(machine_.Path("drive_c/report.txt"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(FileReportTest, SuccessfulRunWritesStagesProgressAndResult)
{
    {
        FileReport report(ReportPath());
        report.SetStage(0, L"ignored", true);
        report.SetProgress(0, L"");
        report.SetProgress(100, L"");
        // A stage without the line flag writes no stage line; its first
        // progress line follows directly, even for 0.
        report.SetStage(1, L"", false);
        report.SetProgress(0, L"agent.msi");
        report.SetProgress(42, L"agent.msi");
        // A repeat of the last value writes nothing, but 42 after 43 is written again: the report
        // compares with the previous value alone, not with the highest so far.
        report.SetProgress(42, L"agent.msi");
        report.SetProgress(43, L"");
        report.SetProgress(42, L"");
        report.SetStage(3, L"", false);
        // The last value written was 42 in stage 1; SetStage has reset it, so the new stage starts
        // with its own first line.
        report.SetProgress(100, L"InstallFiles");
        report.OnCompleted();
    }
    EXPECT_EQ(Read(),
              "[Initialize] [Progress] \r\n"
              "[Initialize] [Progress] 0\r\n"
              "[Initialize] [Progress] 100\r\n"
              "[Download] [Progress] 0\r\n"
              "[Download] [Progress] 42\r\n"
              "[Download] [Progress] 43\r\n"
              "[Download] [Progress] 42\r\n"
              "[Install] [Progress] 100\r\n"
              "[Result] Success [Code] 0 [Description] \r\n");
}

struct ResultCase {
    const char* name;
    int32_t stage;
    // Goes into the error given to OnError; unused when cancelledCall is set, where the report
    // supplies the code itself.
    uint32_t code;
    bool cancelledCall;
    const char* line;
};

// The codes are hexadecimal here and decimal in the file: 0x627539 is 6452537. The two reboot
// cases share one code and differ by stage alone. CancelCall has no description because
// OnCancelled receives no error to take one from.
const ResultCase kResultCases[] = {
    {"Failure", 3, 0x627584, false, "[Result] Failed [Code] 6452612 [Description] The package failed.\r\n"},
    {"CancelError", 3, 0x627539, false, "[Result] Canceled [Code] 6452537 [Description] The package failed.\r\n"},
    {"CancelCall", 1, 0, true, "[Result] Canceled [Code] 6452537 [Description] \r\n"},
    {"RebootDuringPrerequisites", 2, 0x62753D, false,
     "[Result] RebootPrerequisites [Code] 6452541 [Description] The package failed.\r\n"},
    {"RebootDuringInstall", 3, 0x62753D, false, "[Result] Reboot [Code] 6452541 [Description] The package failed.\r\n"},
};

TEST_F(FileReportTest, ResultLineNamesTheOutcome)
{
    for (const ResultCase& c : kResultCases) {
        SCOPED_TRACE(c.name);
        // The report appends, so without this each case would also read the lines of the cases
        // before it.
        std::filesystem::remove(machine_.Path("drive_c/report.txt"));
        {
            FileReport report(ReportPath());
            report.SetStage(c.stage, L"", false);
            if (c.cancelledCall)
                report.OnCancelled();
            else
                report.OnError(Common::Error(COMMON_LOCATION, c.code, L"The package failed."));
        }
        EXPECT_EQ(Read(), c.line);
    }
}

// Only the head code counts; a later result replaces an earlier one.
TEST_F(FileReportTest, LaterResultReplacesAndOnlyTheHeadCounts)
{
    {
        FileReport report(ReportPath());
        report.OnCancelled();
        Common::Error wrapped(COMMON_LOCATION, 0x627584, L"outer");
        // The cancel error sits below the head as its cause. If the report searched the chain, the
        // line would say Canceled instead of Failed.
        wrapped.SetCause(VexaInstaller::MakeCancelledError(COMMON_LOCATION));
        report.OnError(wrapped);
    }
    EXPECT_EQ(Read(), "[Result] Failed [Code] 6452612 [Description] outer\r\n");
}

// A description with line breaks stays on the result line.
TEST_F(FileReportTest, LineBreaksOfTheDescriptionAreFolded)
{
    {
        FileReport report(ReportPath());
        // Holds one LF, one CR LF and one CR. Each must turn into a single blank, so the CR LF
        // pair must not leave two.
        report.OnError(Common::Error(COMMON_LOCATION, 0x62755B,
                                     L"One or several critical issues were found.\n- first\r\n- second\rend"));
    }
    EXPECT_EQ(Read(),
              "[Result] Failed [Code] 6452571 [Description] One or several critical issues were found. - first - second "
              "end\r\n");
}

TEST_F(FileReportTest, DescriptionIsUtf8AndOldLinesStay)
{
    {
        // Stands for an earlier run; its line must still come first after the new report has
        // written its own.
        std::ofstream old(machine_.Path("drive_c/report.txt"), std::ios::binary);
        old << "[Result] Success [Code] 0 [Description] \r\n";
    }
    {
        FileReport report(ReportPath());
        report.OnError(Common::Error(COMMON_LOCATION, 0x627584, L"Fehler beim \u00d6ffnen"));
    }
    // U+00D6 is C3 96 in UTF-8. The literal is split after it because f is a hex digit and would
    // otherwise be read as part of the \x96 escape.
    EXPECT_EQ(Read(),
              "[Result] Success [Code] 0 [Description] \r\n"
              "[Result] Failed [Code] 6452612 [Description] Fehler beim \xc3\x96" "ffnen\r\n");
}

TEST_F(FileReportTest, UnopenableFileFailsWithItsCode)
{
    // The parent folder does not exist, so the open fails and the constructor throws. No object
    // comes into being, hence no destructor runs and no result line is tried.
    const std::wstring path = machine_.DrivePathW("no such folder\\report.txt");
    try {
        FileReport report(path);
        FAIL() << "opened";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::ReportFileNotOpened);
        EXPECT_EQ(error.GetDescription(),
                  L"Failed to open file '" + path + L"' to report the progress and results.");
    }
}

// A write that fails is reported, not ignored.
TEST_F(FileReportTest, FailedWriteIsReported)
{
    SKIP_ON_REAL_WINDOWS("a file size limit of the process (a disk that fills up)");
#ifndef _WIN32
    FileReport report(ReportPath());
    report.SetStage(0, L"", true);
    EXPECT_FALSE(report.GetError());
    // From now on the file cannot grow: the next line fails as on a full disk.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
    // write return an error that the report can see.
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // The limit is the present size, 26 bytes for the one stage line, which is on disk already
    // because each line is flushed. Only the soft limit is lowered, so the saved one can be put
    // back without extra rights.
    limited.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(machine_.Path("drive_c/report.txt")));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    report.SetProgress(10, L"");
    // Both errors are taken while the limit holds, so the result line written by Close fails as
    // well. The limit and the handler are restored before the checks, whose own output could
    // otherwise run into them.
    const Common::Error written = report.GetError();
    const Common::Error closed = report.Close();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(written.GetCode(), VexaInstaller::ErrorCode::ReportFileWriteFailed);
    EXPECT_EQ(closed.GetCode(), VexaInstaller::ErrorCode::ReportFileWriteFailed);
    EXPECT_EQ(closed.GetDescription(),
              L"Failed to write the progress and results to file '" + ReportPath() + L"'.");
    // Closing again answers the same and writes nothing; what was written stays.
    EXPECT_EQ(report.Close().GetCode(), VexaInstaller::ErrorCode::ReportFileWriteFailed);
    // Neither the progress line nor the result line reached the file.
    EXPECT_EQ(Read(), "[Initialize] [Progress] \r\n");
#endif
}

}  // namespace
