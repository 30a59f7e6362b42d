/*
 * Runs prerequisites and the extra transform step on a simulated machine with its own drive,
 * registry and msiexec. A test builds units into a specification, has
 * CreateInstallPrerequisiteOperations compare their command lines with a trusted resource file,
 * and executes the resulting operations through Run, which hands back the error as a value. What
 * really ran is read from traces: files that the scripts write into the cache folder, the product
 * state, the log and the recorded stages. The log folder and the process bits are process-wide, so
 * SetUp sets them and TearDown puts them back.
 */
#include "logic/prerequisites.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <msi.h>
#include <windows.h>

#include "domain/installation_files_resolution.h"
#include "domain/installer_database.h"
#include "foundation/installer_error_codes.h"
#include "foundation/strings.h"
#include "logic/error_codes.h"
#include "logic/log_directory.h"
#include "logic/power_management.h"
#include "logic_test_util.h"
#include "packages/installation_files.h"
#include "packages/temporary_directory.h"
#include "settings_test_util.h"
#include "winsim/machine_registry.h"

namespace {

using logic_test::FileText;
using logic_test::Hex;
namespace fs = std::filesystem;
using logic_test::MakeSpecification;
using logic_test::MakeUnit;

// The product code by which the tests ask whether engine_v1.msi got installed.
const std::wstring kEngineV1 = L"{E0000000-0000-4000-8000-000000000001}";
const std::wstring kMsiexec = L"C:\\Windows\\System32\\msiexec.exe";

// Makes a text fit for a double-quoted XML attribute; command lines carry quotes of their own, so
// /l*v "x" becomes /l*v &quot;x&quot;. Going byte by byte is fine in UTF-8, since bytes of a
// multi-byte character are never equal to these ASCII ones.
std::string XmlEscaped(const std::wstring& text)
{
    std::string out;
    for (char c : Core::ConvertToUtf8(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// A logic whose context holds a specification only; it notes the extra
// transform files it is given.
class PrerequisiteLogic : public logic_test::SpecificationLogic {
public:
    PrerequisiteLogic(EnterpriseInstaller::SpecificationPtr specification,
                      std::shared_ptr<EnterpriseInstaller::InstallationFiles> files)
        : SpecificationLogic(specification, specification)
    {
        LocalContext().installationFiles = std::move(files);
        // Execute takes a sleep guard first and fails with an internal error when there is no
        // power management. The null window leaves restart messages without a receiver.
        CreatePowerManagement(nullptr);
    }
    void SetExtraInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles> files) override
    {
        extraFiles = std::move(files);
    }
    // Stays null until the operation hands files over, which is how a test tells a skipped step
    // from a done one.
    std::shared_ptr<EnterpriseInstaller::InstallationFiles> extraFiles;
};

// Records each stage with its text, in the order of the calls; the flag and the progress reports
// are dropped.
struct Stages : EnterpriseInstaller::ProgressCallback {
    std::vector<std::pair<int32_t, std::wstring>> stages;
    void SetStage(int32_t stage, const std::wstring& text, bool) override { stages.emplace_back(stage, text); }
    void SetProgress(uint32_t, const std::wstring&) override {}
};

// The texts that Unit turns into properties of a specification unit. Trusted writes out just the
// command line, as that is what gets compared.
struct Prerequisite {
    std::wstring title;
    std::wstring handler;
    std::wstring commandLine;
};

class Prerequisites : public testsupport::MachineTest {
protected:
    // Lays out the folders the code under test reads: the cache folder is the working directory
    // with the package in it, and System32 holds msiexec, both for full paths and for bare names
    // that are not in the cache.
    void SetUp() override
    {
        fs::create_directories(machine_.Path("drive_c/cache"));
        fs::create_directories(machine_.Path("drive_c/logs"));
        fs::create_directories(machine_.Path("drive_c/trusted"));
        fs::create_directories(machine_.Path("drive_c/Windows/System32"));
        fs::copy_file(WINSIM_MSIEXEC, machine_.Path("drive_c/Windows/System32/msiexec.exe"));
        fs::copy_file(std::string(LOGIC_TEST_PACKAGES) + "/engine_v1.msi", machine_.Path("drive_c/cache/engine_v1.msi"));
        VexaInstaller::SetLogDirectoryPath(machine_.DrivePathW("logs"));
        // A 64-bit installer process runs batch files through the command
        // interpreter itself; a 32-bit one needs the launcher (one case).
        winsim::SetProcessBits(64);
    }
    // Both settings outlive the fixture, and the next test in the process would otherwise inherit
    // a log folder on a machine that is gone.
    void TearDown() override
    {
        VexaInstaller::SetLogDirectoryPath(L"");
        winsim::SetProcessBits(32);
    }

    // A script of the test machine's command interpreter.
    void Script(const std::string& relative, const std::string& text)
    {
        // The name may contain a folder, as in "my tools/run.bat"; opening the file would fail if
        // that folder did not exist.
        fs::create_directories(fs::path(machine_.Path("drive_c/cache/" + relative)).parent_path());
        // The temporary stream closes at the end of the statement, so the script is complete on
        // disk before anything starts it.
        std::ofstream(machine_.Path("drive_c/cache/" + relative)) << text;
    }

    // Builds a unit that the factory can schedule; with selected false it keeps its command line
    // but is filtered out by its selection state.
    static EnterpriseInstaller::SpecificationUnitPtr Unit(const std::wstring& id, const Prerequisite& p,
                                                          bool selected = true)
    {
        return MakeUnit(id, {{"selection.state", selected ? L"1" : L"0"},
                             {"exe.title", p.title},
                             {"exe.resultHandler", p.handler},
                             {"exe.commandLine", p.commandLine}});
    }

    // Puts the installationFiles unit in front of the given ones, because Execute reads the
    // working directory from its settings.cacheDirectory. That unit has no command line, so it is
    // not scheduled itself.
    std::shared_ptr<PrerequisiteLogic> Logic(const std::vector<EnterpriseInstaller::SpecificationUnitPtr>& units)
    {
        std::vector<EnterpriseInstaller::SpecificationUnitPtr> all = {
            MakeUnit(L"installationFiles", {{"settings.cacheDirectory", machine_.DrivePathW("cache")}})};
        all.insert(all.end(), units.begin(), units.end());
        return std::make_shared<PrerequisiteLogic>(
            MakeSpecification(all),
            std::make_shared<EnterpriseInstaller::DirectoryInstallationFiles>(machine_.DrivePathW("cache")));
    }

    // The resource file that vouches for command lines: written into a
    // folder source, and read through the trust decision with a digest list
    // that lists it (or not, or with another digest).
    enum class Listing { Listed, NotListed, OtherDigest };
    // Writes the resource file at once, but the returned source reads it when the factory calls
    // it. Each call overwrites the same file, so a source must be used before the next one is
    // made.
    VexaInstaller::TrustedSpecificationSource Trusted(const std::vector<std::pair<std::wstring, Prerequisite>>& units,
                                                      Listing listing = Listing::Listed)
    {
        std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resource><installer><db>\n";
        for (const auto& [id, p] : units)
            xml += "<record><field name=\"id\" value=\"" + XmlEscaped(id) + "\"/><field name=\"exe.commandLine\" value=\"" +
                   XmlEscaped(p.commandLine) + "\"/></record>\n";
        xml += "</db></installer></resource>\n";
        std::ofstream(machine_.Path("drive_c/trusted/resource.xml"), std::ios::binary) << xml;
        // Taken from the finished file: the stream above is a temporary and has closed, and its
        // binary mode keeps the bytes as written.
        std::string digest = Hex(EnterpriseInstaller::FileSha256(machine_.DrivePathW("trusted\\resource.xml")));
        // One digit is swapped for a different one, so the entry still looks like a digest of the
        // right length but cannot match the file.
        if (listing == Listing::OtherDigest)
            digest[0] = digest[0] == '0' ? '1' : '0';
        // One line per file, the digest, two blanks and the name; an empty list means that the
        // file is not mentioned.
        const std::string list = listing == Listing::NotListed ? "" : digest + "  resource.xml\n";
        const std::wstring folder = machine_.DrivePathW("trusted");
        // Captured by value, since the source is called after this method's locals are gone.
        return [folder, list]() {
            auto files = std::make_shared<EnterpriseInstaller::DirectoryInstallationFiles>(folder);
            file_ptr<si_file> file = EnterpriseInstaller::OpenResourceXml(
                files, "", EnterpriseInstaller::InstallationFileTrust::FromDigestList(list));
            return EnterpriseInstaller::CreateSpecification(file.get(), "");
        };
    }

    // Turns the outcome into a value: an empty error means success. Exceptions of other types are
    // not caught and fail the test. Execute ignores its handler, so one built from nulls will do.
    static Common::Error Run(EnterpriseInstaller::Operation& operation)
    {
        EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
        try {
            operation.Execute(handler);
        } catch (const Common::Error& error) {
            return error;
        }
        return Common::Error();
    }

    Stages stages_;
};

// One row of the table: what to run, and the outcome expected in the error, the product state and
// the log.
struct PrerequisiteCase {
    const char* name;
    Prerequisite prerequisite;
    const char* script;  // "<relative path>\n<body>" of a script in the cache folder, or null
    uint32_t error;      // 0 for success
    const char* errorText;
    // State of the engine package afterwards: INSTALLSTATE_DEFAULT when it is installed,
    // INSTALLSTATE_UNKNOWN when it is not.
    INSTALLSTATE product;
    // Null where the program does not start, because the result is logged after waiting for it.
    const char* resultLine;
    int processBits = 64;
};

// An empty error text is not compared, even in a row that expects an error. In the failing msiexec
// row the low half of the code, 0x0643, is the 1603 of its result line. In the row with blanks,
// the program is the text between the quotes and the arguments are " 7"; the path is quoted again
// because of its blank, and the script exits with its first argument, hence result 7.
const PrerequisiteCase kPrerequisiteCases[] = {
    {"MsiexecInstallsThePackage",
     {L"Engine", L"MSI_INSTALL", kMsiexec + L" /i engine_v1.msi /qn /norestart /l*v \"{LogDirectory}engine_v1.msi.log\""},
     nullptr, 0, "", INSTALLSTATE_DEFAULT, "result: '0'."},
    {"MsiexecFailureIsTheResultsError",
     {L"Engine", L"MSI_INSTALL", kMsiexec + L" /i engine_v1.msi /qn /l*v \"{LogDirectory}engine_v1.msi.log\" "
                                             L"WINSIMFAILACTION=InstallFiles"},
     nullptr, 0x2FE0643, "", INSTALLSTATE_UNKNOWN, "result: '1603'."},
    {"MsiexecRestartNeeded",
     {L"Engine", L"MSI_INSTALL", kMsiexec + L" /i engine_v1.msi /qn /norestart WINSIMREBOOT=1"}, nullptr,
     VexaInstaller::ErrorCode::RebootRequired, "Reboot required", INSTALLSTATE_DEFAULT, "result: '3010'."},
    {"BatchFileWithBlanksAndArguments",
     {L"Tool", L"EXE_PREREQUISITES_INSTALL", L"\"C:\\cache\\my tools\\run.bat\" 7"}, "my tools/run.bat\nexit $1\n",
     VexaInstaller::ErrorCode::PrerequisiteFailed, "Failed to install the Tool. Result code is '7'.",
     INSTALLSTATE_UNKNOWN, "result: '7'."},
    {"BatchFileSucceeds", {L"Tool", L"EXE_PREREQUISITES_INSTALL", L"C:\\cache\\ok.bat"}, "ok.bat\nexit 0\n", 0, "",
     INSTALLSTATE_UNKNOWN, "result: '0'."},
    // Only the exact ".bat" goes to the command interpreter: this one is
    // started as a program, which it is not.
    {"CapitalBatIsNoBatchFile", {L"Tool", L"EXE_PREREQUISITES_INSTALL", L"C:\\cache\\OK.BAT"}, "OK.BAT\nexit 0\n",
     0x25D0002, "", INSTALLSTATE_UNKNOWN, nullptr},
    {"UnknownHandlerStillFailsOnAnExitCode", {L"Tool", L"NO_SUCH_HANDLER", L"C:\\cache\\bad.bat"}, "bad.bat\nexit 3\n",
     VexaInstaller::ErrorCode::PrerequisiteFailed, "Failed to install the Tool. Result code is '3'.",
     INSTALLSTATE_UNKNOWN, "result: '3'."},
    // A 32-bit installer on 64-bit Windows takes the launcher from its own
    // archive, which this build's archive does not carry.
    {"BatchFileOfA32BitInstallerNeedsTheLauncher", {L"Tool", L"EXE_PREREQUISITES_INSTALL", L"C:\\cache\\ok.bat"},
     "ok.bat\nexit 0\n", EnterpriseInstaller::ErrorCode::Internal, "An internal error.", INSTALLSTATE_UNKNOWN, nullptr,
     32},
};

class PrerequisiteRuns : public Prerequisites, public ::testing::WithParamInterface<PrerequisiteCase> {};

TEST_P(PrerequisiteRuns, TheExitCodeBecomesTheOutcome)
{
    const PrerequisiteCase& c = GetParam();
    if (c.script != nullptr) {
        const std::string script = c.script;
        // The first line names the file and the rest is its body: "ok.bat\nexit 0\n" gives
        // "ok.bat" and "exit 0\n".
        Script(script.substr(0, script.find('\n')), script.substr(script.find('\n') + 1));
    }
    // Set after SetUp has chosen 64, and before Execute, which decides about the launcher when it
    // starts the program.
    winsim::SetProcessBits(c.processBits);
    logic_test::LogCapture log(machine_);
    auto logic = Logic({Unit(L"prerequisite", c.prerequisite)});
    // The trusted file gets the very same command line, so the check passes and each row is
    // decided by the run alone.
    const auto operations = VexaInstaller::CreateInstallPrerequisiteOperations(
        logic, &stages_, Trusted({{L"prerequisite", c.prerequisite}}));
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0]->GetName(), "InstallPrerequisiteOperation");

    const Common::Error error = Run(*operations[0]);

    EXPECT_EQ(error.IsEmpty() ? 0u : error.GetCode(), c.error) << Core::ConvertToUtf8(error.GetDescription());
    if (*c.errorText != '\0') {
        EXPECT_EQ(Core::ConvertToUtf8(error.GetDescription()), c.errorText);
    }
    EXPECT_EQ(MsiQueryProductStateW(kEngineV1.c_str()), c.product);
    if (c.resultLine != nullptr) {
        EXPECT_TRUE(log.Contains(c.resultLine)) << log.Text();
    }
    // The stage is reported before the program is started, so it is expected exactly once even in
    // rows where the start fails.
    EXPECT_EQ(stages_.stages, (std::vector<std::pair<int32_t, std::wstring>>{{2, L"Installing the " + c.prerequisite.title}}));
    // An operation holds off sleep but not a restart, so the restart state must be untouched.
    EXPECT_FALSE(logic->GetPowerManagement()->IsRebootPrevented());
    if (c.prerequisite.commandLine.find(L"{LogDirectory}") != std::wstring::npos) {
        // The log exists only if the placeholder became the real folder. This holds for the failed
        // installation too, as msiexec had been started by then.
        EXPECT_TRUE(fs::exists(machine_.Path("drive_c/logs/engine_v1.msi.log")));
    }
}

INSTANTIATE_TEST_SUITE_P(All, PrerequisiteRuns, ::testing::ValuesIn(kPrerequisiteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Prerequisites, OnlyTheFirstPlaceholderIsReplacedAndTheProgramRunsInTheCacheFolder)
{
    // Writes to a relative name, so args.txt turns up in the cache folder only if that is the
    // working directory.
    Script("args.bat", "printf '%s|%s' \"$1\" \"$2\" > args.txt\n");
    // The first placeholder is outside quotes and becomes the folder in quotes of its own, with
    // the closing backslash doubled; joined with the "a" behind it, it is read as one argument.
    // The second one reaches the script as plain text.
    const Prerequisite p{L"Args", L"EXE_PREREQUISITES_INSTALL", L"C:\\cache\\args.bat {LogDirectory}a {LogDirectory}b"};
    const auto operations =
        VexaInstaller::CreateInstallPrerequisiteOperations(Logic({Unit(L"args", p)}), &stages_, Trusted({{L"args", p}}));
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_TRUE(Run(*operations[0]).IsEmpty());
    EXPECT_EQ(FileText(machine_.Path("drive_c/cache/args.txt")), machine_.DrivePath("logs") + "\\a|{LogDirectory}b");
}

// The log folder stays one path in the line, also where the line goes
// through the command interpreter: a blank, "&" or "^" in it neither splits
// the argument nor starts a second command.
TEST_F(Prerequisites, TheLogFolderStaysOneArgument)
{
    // Each argument is followed by a bar, so a path split in two would show as an extra bar.
    Script("args.bat", "printf '%s|' \"$@\" > args.txt\n");
    struct Case {
        const char* name;
        const char* folder;  // a folder of the system drive
        const wchar_t* commandLine;
    };
    // In the first three rows no quote precedes the placeholder, so the folder gets its own
    // quotes. In the last, one quote precedes it; the odd count means the place is already quoted,
    // and the folder goes in as it is.
    const Case cases[] = {
        {"BlankOutsideQuotes", "log files", L"C:\\cache\\args.bat {LogDirectory}a.log x"},
        {"AmpersandOutsideQuotes", "logs&more", L"C:\\cache\\args.bat {LogDirectory}a.log x"},
        {"CaretOutsideQuotes", "logs^more", L"C:\\cache\\args.bat {LogDirectory}a.log x"},
        {"BlankAndAmpersandInsideQuotes", "log & more", L"C:\\cache\\args.bat \"{LogDirectory}a.log\" x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(machine_.Path(std::string("drive_c/") + c.folder));
        VexaInstaller::SetLogDirectoryPath(machine_.DrivePathW(c.folder));
        // Output of the row before must not pass for this row's.
        fs::remove(machine_.Path("drive_c/cache/args.txt"));
        const Prerequisite p{L"Args", L"EXE_PREREQUISITES_INSTALL", c.commandLine};
        const auto operations = VexaInstaller::CreateInstallPrerequisiteOperations(Logic({Unit(L"args", p)}), &stages_,
                                                                                   Trusted({{L"args", p}}));
        ASSERT_EQ(operations.size(), 1u);
        const Common::Error error = Run(*operations[0]);
        EXPECT_TRUE(error.IsEmpty()) << Core::ConvertToUtf8(Common::Error::FormatText(error));
        EXPECT_EQ(FileText(machine_.Path("drive_c/cache/args.txt")), machine_.DrivePath(c.folder) + "\\a.log|x|");
    }
}

// The running installer's Windows path for one test (a web installer runs
// from the downloads folder), and the folder itself.
class ScopedProgramFolder {
public:
    // Keeps a reference to the machine, which therefore has to outlive this object.
    ScopedProgramFolder(const testsupport::ScopedMachine& machine) : machine_(machine)
    {
        fs::create_directories(machine.Path("drive_c/Downloads"));
        ::SetEnvironmentVariableW(L"WINSIM_MODULE_PATH", L"C:\\Downloads\\vexa-installer.exe");
    }
    ~ScopedProgramFolder() { ::SetEnvironmentVariableW(L"WINSIM_MODULE_PATH", nullptr); }
    // A copy's destructor would clear the variable while the first object still relies on it.
    ScopedProgramFolder(const ScopedProgramFolder&) = delete;
    ScopedProgramFolder& operator=(const ScopedProgramFolder&) = delete;

    // A program there that leaves a mark in the cache folder when it runs.
    void Plant(const std::string& name) const
    {
        const std::string path = machine_.Path("drive_c/Downloads/" + name);
        // The mark goes to a full path, so it lands in the cache folder whatever the working
        // directory of the planted program is.
        std::ofstream(path) << "#!/bin/sh\necho planted > \"" << machine_.Path("drive_c/cache/planted.txt")
                            << "\"\nexit 0\n";
        // Without the execute permission a planted program could not start, and its missing mark
        // would prove nothing.
        fs::permissions(path, fs::perms::owner_all);
    }

private:
    const testsupport::ScopedMachine& machine_;
};

// A prerequisite named without a full path is started by the full path of
// the cache folder's file (or, for a bare name not there, the system
// folder's), and a batch file by the system folder's interpreter: programs
// of the same names beside the installer are passed over.
TEST_F(Prerequisites, ProgramsBesideTheInstallerArePassedOver)
{
    const ScopedProgramFolder downloads(machine_);
    // The cache folder's own program, which names itself.
    const std::string tool = machine_.Path("drive_c/cache/tool.exe");
    // Writes to a relative name, which again shows that the program runs in the cache folder.
    std::ofstream(tool) << "#!/bin/sh\nprintf '%s' \"$1\" > tool.txt\nexit 0\n";
    fs::permissions(tool, fs::perms::owner_all);
    Script("run.bat", "echo ran > run.txt\n");
    struct Case {
        const char* name;
        // Name of the program put beside the installer, the one a search by name could pick up.
        const char* planted;
        Prerequisite prerequisite;
        const char* mark;  // the cache folder's file that the right program writes
        INSTALLSTATE product;
    };
    // "tool" has neither folder nor dot, so it becomes "tool.exe" and is found in the cache.
    // ".\tool.exe" contains a backslash and is joined to the cache folder without a look at the
    // system folder. "run.bat" goes to the command interpreter, which is why cmd.exe is planted.
    // "msiexec.exe" is not in the cache, so the system folder's is taken.
    const Case cases[] = {
        {"BareName", "tool.exe", {L"Tool", L"EXE_PREREQUISITES_INSTALL", L"tool.exe cache"}, "tool.txt",
         INSTALLSTATE_UNKNOWN},
        {"BareNameWithoutExtension", "tool.exe", {L"Tool", L"EXE_PREREQUISITES_INSTALL", L"tool cache"}, "tool.txt",
         INSTALLSTATE_UNKNOWN},
        {"QuotedRelativeName", "tool.exe", {L"Tool", L"EXE_PREREQUISITES_INSTALL", L"\".\\tool.exe\" cache"},
         "tool.txt", INSTALLSTATE_UNKNOWN},
        {"BatchFileThroughTheInterpreter", "cmd.exe", {L"Tool", L"EXE_PREREQUISITES_INSTALL", L"run.bat"}, "run.txt",
         INSTALLSTATE_UNKNOWN},
        // Last: the package stays installed.
        {"SystemProgramByBareName", "msiexec.exe",
         {L"Engine", L"MSI_INSTALL", L"msiexec.exe /i engine_v1.msi /qn /norestart"}, nullptr, INSTALLSTATE_DEFAULT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Marks left by an earlier row would hide that the right program did not run, or blame
        // this row for a planted one.
        for (const char* file : {"planted.txt", "tool.txt", "run.txt"})
            fs::remove(machine_.Path(std::string("drive_c/cache/") + file));
        downloads.Plant(c.planted);
        const auto operations = VexaInstaller::CreateInstallPrerequisiteOperations(
            Logic({Unit(L"p", c.prerequisite)}), &stages_, Trusted({{L"p", c.prerequisite}}));
        ASSERT_EQ(operations.size(), 1u);
        const Common::Error error = Run(*operations[0]);
        EXPECT_TRUE(error.IsEmpty()) << Core::ConvertToUtf8(Common::Error::FormatText(error));
        EXPECT_FALSE(fs::exists(machine_.Path("drive_c/cache/planted.txt")));
        if (c.mark != nullptr) {
            EXPECT_TRUE(fs::exists(machine_.Path(std::string("drive_c/cache/") + c.mark)));
        }
        // Checked in each row, so the package row has to come last: the others expect the engine
        // not to be installed.
        EXPECT_EQ(MsiQueryProductStateW(kEngineV1.c_str()), c.product);
        // Leaves the folder empty, so that each row meets just its own planted program.
        fs::remove(machine_.Path(std::string("drive_c/Downloads/") + c.planted));
    }
}

TEST_F(Prerequisites, CancelEndsTheRunningProgramWithoutAskingTheHandler)
{
    // The first line reports that the script is running; the long sleep keeps it there until it is
    // ended.
    Script("slow.bat", "echo started > started.txt\nsleep 30\nexit 0\n");
    const Prerequisite p{L"Slow", L"EXE_PREREQUISITES_INSTALL", L"C:\\cache\\slow.bat"};
    const auto operations =
        VexaInstaller::CreateInstallPrerequisiteOperations(Logic({Unit(L"slow", p)}), &stages_, Trusted({{L"slow", p}}));
    ASSERT_EQ(operations.size(), 1u);
    // Execute blocks in its wait, so the cancel has to come from another thread. It waits for the
    // script's mark for up to ten seconds and then cancels in either case, so the test cannot hang
    // here. Should the mark appear before Execute has stored the process, the remembered request
    // still ends it.
    std::thread canceller([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(machine_.Path("drive_c/cache/started.txt")) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        operations[0]->Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    const Common::Error error = Run(*operations[0]);
    canceller.join();
    // The cancel event is checked before the result handler is asked; otherwise the exit code of
    // the ended program would be reported as a failed installation.
    EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::Cancelled);
    // More than the canceller's ten seconds and less than the script's thirty, so a script that
    // ran to its end is told apart.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(Prerequisites, ACancelBeforeTheStartEndsTheProgramAsSoonAsItStarts)
{
    Script("slow.bat", "sleep 30\nexit 0\n");
    const Prerequisite p{L"Slow", L"EXE_PREREQUISITES_INSTALL", L"C:\\cache\\slow.bat"};
    const auto operations =
        VexaInstaller::CreateInstallPrerequisiteOperations(Logic({Unit(L"slow", p)}), &stages_, Trusted({{L"slow", p}}));
    ASSERT_EQ(operations.size(), 1u);
    // No process is stored yet, so this just sets the flag and the event. Execute still starts the
    // program, then finds the flag under the lock and terminates it.
    operations[0]->Cancel();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(*operations[0]).GetCode(), VexaInstaller::ErrorCode::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(Prerequisites, OnlyCommandLinesOfTheTrustedResourceFileAreRun)
{
    const Prerequisite shipped{L"Engine", L"MSI_INSTALL", kMsiexec + L" /i engine_v1.msi /qn"};
    // Differs from the shipped line in the program alone; the comparison is of the whole text.
    const Prerequisite changed{L"Engine", L"MSI_INSTALL", L"C:\\cache\\other.exe /i engine_v1.msi /qn"};
    struct Case {
        const char* name;
        Prerequisite given;
        std::vector<std::pair<std::wstring, Prerequisite>> trusted;
        Listing listing;
        uint32_t error;
    };
    // The file's entry in the digest list matters as well as its content: a file that is not
    // listed is untrusted, while a listed one with another digest has an error of its own. In
    // "UnitNotInTheFile" the same line stands under another id, which does not count, because the
    // unit is looked up by id.
    const Case cases[] = {
        {"SameLine", shipped, {{L"engine", shipped}}, Listing::Listed, 0},
        {"ChangedLine", changed, {{L"engine", shipped}}, Listing::Listed, EnterpriseInstaller::ErrorCode::UntrustedInstallationFile},
        {"UnitNotInTheFile", shipped, {{L"other", shipped}}, Listing::Listed, EnterpriseInstaller::ErrorCode::UntrustedInstallationFile},
        {"FileNotListed", shipped, {{L"engine", shipped}}, Listing::NotListed, EnterpriseInstaller::ErrorCode::UntrustedInstallationFile},
        {"FileChanged", shipped, {{L"engine", shipped}}, Listing::OtherDigest,
         EnterpriseInstaller::ErrorCode::InstallationFileDigestMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto logic = Logic({Unit(L"engine", c.given)});
        uint32_t code = 0;
        size_t count = 0;
        try {
            // The check belongs to the creation of the operations, so a refused line throws here
            // and count stays 0; no operation exists that could be run.
            count = VexaInstaller::CreateInstallPrerequisiteOperations(logic, &stages_, Trusted(c.trusted, c.listing)).size();
        } catch (const Common::Error& error) {
            code = error.GetCode();
        }
        EXPECT_EQ(code, c.error);
        EXPECT_EQ(count, c.error == 0 ? 1u : 0u);
    }
    // Creating operations starts nothing, so even the accepted line has not installed the package.
    EXPECT_EQ(MsiQueryProductStateW(kEngineV1.c_str()), INSTALLSTATE_UNKNOWN);
}

TEST_F(Prerequisites, OnlySelectedUnitsWithACommandLineAreScheduledInDatabaseOrder)
{
    // None of these scripts exists in the cache folder; scheduling does not look for them.
    const Prerequisite first{L"First", L"EXE_PREREQUISITES_INSTALL", L"C:\\cache\\first.bat"};
    const Prerequisite second{L"Second", L"MSI_INSTALL", L"C:\\cache\\second.bat"};
    const Prerequisite skipped{L"Skipped", L"MSI_INSTALL", L"C:\\cache\\skipped.bat"};
    logic_test::LogCapture log(machine_);
    // The ids are out of alphabetical order on purpose of the check: "b" precedes "a" in the
    // specification and must do so in the result. Unit "c" has a command line but is not selected,
    // and "d" is selected but has no command line.
    auto logic = Logic({Unit(L"b", first), Unit(L"c", skipped, false), MakeUnit(L"d", {{"selection.state", L"1"}}),
                        Unit(L"a", second)});
    const auto operations = VexaInstaller::CreateInstallPrerequisiteOperations(
        logic, &stages_, Trusted({{L"a", second}, {L"b", first}, {L"c", skipped}}));
    EXPECT_EQ(operations.size(), 2u);
    const std::string text = log.Text();
    EXPECT_NE(text.find("count of prerequisites: '2'."), std::string::npos);
    // The factory logs each title as it schedules the unit, so positions in the log give the
    // order.
    const size_t a = text.find("Title: 'First'");
    const size_t b = text.find("Title: 'Second'");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_EQ(text.find("Skipped"), std::string::npos);

    // Nothing to install: the trusted file is not even read.
    auto none = Logic({Unit(L"c", skipped, false)});
    // With no unit left after the filter, the factory returns before it calls the source; this one
    // reports a failure if it is called.
    EXPECT_TRUE(VexaInstaller::CreateInstallPrerequisiteOperations(none, &stages_, [] {
                    ADD_FAILURE() << "the resource file was read";
                    return EnterpriseInstaller::SpecificationPtr();
                }).empty());
}

TEST_F(Prerequisites, ExtraTransformFilesComeFromTheNamedArchive)
{
    fs::create_directories(machine_.Path("drive_c/zip"));
    std::ofstream(machine_.Path("drive_c/zip/resource.xml")) << "<resource/>";
    // The archive is made from inside the folder, so the entry is called "resource.xml" without a
    // path. It is put into the cache folder, where the installation files of Logic look for it by
    // name.
    ASSERT_EQ(std::system(("cd '" + machine_.Path("drive_c/zip") + "' && zip -q '" +
                           machine_.Path("drive_c/cache/extra32.zip") + "' resource.xml")
                              .c_str()),
              0);
    struct Case {
        const char* name;
        std::vector<EnterpriseInstaller::SpecificationUnitPtr> units;
        bool set;
    };
    // The first three rows are the ways to have nothing to do: no unit, a unit without the
    // property, and a property with an empty value. All end without an error and log "Skipped.".
    const Case cases[] = {
        {"NoUnit", {}, false},
        {"NoProperty", {MakeUnit(L"remoteInstallation", {})}, false},
        {"EmptyValue", {MakeUnit(L"remoteInstallation", {{"exe.files", L""}})}, false},
        {"Archive", {MakeUnit(L"remoteInstallation", {{"exe.files", L"extra32.zip"}})}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logic_test::LogCapture log(machine_);
        auto logic = Logic(c.units);
        VexaInstaller::InitializeExtraMstOperation operation(logic);
        EXPECT_EQ(operation.GetName(), "InitializeExtraMstOperation");
        EXPECT_TRUE(Run(operation).IsEmpty());
        EXPECT_EQ(logic->extraFiles != nullptr, c.set);
        if (c.set) {
            EXPECT_EQ(logic->extraFiles->GetSourceType(L"resource.xml"), EnterpriseInstaller::SourceZip);
            // The text "<resource/>" is 11 bytes long, so the size shows that the entry was read
            // from the archive unpacked.
            EXPECT_EQ(logic->extraFiles->Open(L"resource.xml")->Size(), 11u);
        } else {
            EXPECT_TRUE(log.Contains("Skipped."));
        }
    }
}

}  // namespace
