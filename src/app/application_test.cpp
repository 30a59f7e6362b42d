#include "app/application.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/app_error_codes.h"
#include "app/installation_console_wizard.h"
#include "app_test_util.h"
#include "foundation/strings.h"
#include "logic/byte_size.h"
#include "logic/error_codes.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

using app_test::ReadHostFile;

// What the test's wizards do and saw.
struct Script {
    std::function<int32_t()> console;    // the console wizard's Run
    std::function<int32_t()> graphical;  // the first graphical wizard's Run
    std::vector<std::string> seen;       // "console", "run", "message:<text>", "error:<code>"
};

class ScriptedConsoleWizard : public VexaInstaller::InstallationConsoleWizard {
public:
    ScriptedConsoleWizard(std::shared_ptr<VexaInstaller::InstallerLogicBase> logic, Script& script)
        : InstallationConsoleWizard(std::move(logic)), script_(script)
    {
    }
    int32_t Run() override
    {
        script_.seen.push_back("console");
        return script_.console();
    }

private:
    Script& script_;
};

class ScriptedWizard : public VexaInstaller::GraphicalWizard {
public:
    explicit ScriptedWizard(Script& script) : script_(script) {}
    int32_t Run() override
    {
        script_.seen.push_back("run");
        return script_.graphical();
    }
    int32_t RunWithError(const Common::Error& error) override
    {
        script_.seen.push_back("error:" + std::to_string(error.GetCode()));
        return 1;
    }
    void ShowError(const Common::Error&) override {}
    void HideAndEnd() override {}
    int32_t RunWithMessage(const std::wstring& text) override
    {
        std::string narrow;
        Common::WideToUtf8(narrow, text.c_str());
        script_.seen.push_back("message:" + narrow);
        return 1;
    }

private:
    Script& script_;
};

class TestApplication : public VexaInstaller::Application {
public:
    TestApplication(const std::wstring& commandLine, Script& script) : Application(commandLine), script_(script) {}

protected:
    std::unique_ptr<VexaInstaller::GraphicalWizard> CreateWizard() override
    {
        return std::make_unique<ScriptedWizard>(script_);
    }
    std::unique_ptr<VexaInstaller::InstallationConsoleWizard> CreateConsoleWizard() override
    {
        auto logic = std::make_shared<app_test::TestLogic>(std::make_shared<EnterpriseInstaller::MemorySpecification>());
        logic->SetOptionsProcessor(optionsProcessor_);
        return std::make_unique<ScriptedConsoleWizard>(logic, script_);
    }

private:
    Script& script_;
};

class ApplicationRun : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        if (!testsupport::kRealWindows) {
            ASSERT_TRUE(::CreateDirectoryW(L"C:\\ProgramData", nullptr));
        }
    }
    std::string Log(const std::string& folder = "logs") const
    {
        return ReadHostFile(machine_.Path("drive_c/" + folder + "/bootstrapper.log"));
    }
    std::wstring LogDir() const { return L"--log-dir=" + machine_.DrivePathW("logs"); }
    Script script_{[] { return 0; }, [] { return 0; }, {}};
};

TEST_F(ApplicationRun, QuietRunsTheConsoleWizardAfterTheBanner)
{
    script_.console = [] { return 0x627584; };
    const std::wstring line = L"--quiet " + LogDir() + L" --agent-account-password=S3cret! --language=en";
    TestApplication application(line, script_);
    EXPECT_EQ(application.Run(), 0x627584);
    EXPECT_EQ(script_.seen, std::vector<std::string>{"console"});
    const std::string log = Log();
    for (const char* line : {"+-------------------+", "|       Start       |", "Executable file: '",
                             "Logs directory: '", "Current user: '", "Current user's groups: '", "Language: 'en'"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    // The banner names the command line with its secret masked.
    EXPECT_NE(log.find("Command line parameters: '--quiet"), std::string::npos) << log;
    EXPECT_NE(log.find("--agent-account-password=*****"), std::string::npos) << log;
    EXPECT_EQ(log.find("S3cret!"), std::string::npos) << log;
}

// The banner comes before the installer database's options are known: it
// masks what may be secret without a list of names.
TEST_F(ApplicationRun, TheBannerShowsNoSecret)
{
    struct Secret {
        const wchar_t* argument;
        const char* secret;
        const char* shown;
    };
    const Secret secrets[] = {
        {L"--Reg-Token=T0kenCase", "T0kenCase", "--Reg-Token=*****"},
        {L"--reg-pass=Sh0rtName", "Sh0rtName", "--reg-pass=*****"},
        {L"--http-proxy-address=http://user:Pr0xyPw@host:3128", "Pr0xyPw", "--http-proxy-address=*****"},
        {L"--reg-address=https://user:RegPw1@cloud.example", "RegPw1", "--reg-address=*****"},
        {L"--reg-script-params=--password=Scr1ptPw", "Scr1ptPw", "--reg-script-params=*****"},
        {L"--unknown Unkn0wnVal", "Unkn0wnVal", "--unknown *****"},
        {L"--installation-files=https://u:F1lesPw@files.example/x", "F1lesPw",
         "--installation-files=https://u:*****@files.example/x"},
    };
    std::wstring line = L"--quiet " + LogDir();
    for (const Secret& secret : secrets)
        line += L" " + std::wstring(secret.argument);
    TestApplication application(line, script_);
    EXPECT_EQ(application.Run(), 0);
    const std::string log = Log();
    for (const Secret& secret : secrets) {
        SCOPED_TRACE(secret.secret);
        EXPECT_EQ(log.find(secret.secret), std::string::npos) << log;
        EXPECT_NE(log.find(secret.shown), std::string::npos) << log;
    }
}

TEST_F(ApplicationRun, WhatEndsTheRunBecomesTheExitCode)
{
    struct Case {
        const char* name;
        std::wstring extra;
        std::function<int32_t()> console;
        uint32_t code;
        const char* logged;  // in bootstrapper.log; null: no log file at all
    };
    const Case cases[] = {
        {"ConsoleValue", L"", [] { return 0; }, 0, "Language: '"},
        {"OutOfMemory", L"", []() -> int32_t { throw std::bad_alloc(); }, VexaInstaller::ErrorCode::Internal,
         "std::bad_alloc"},
        {"ConsoleError", L"",
         []() -> int32_t { throw Common::Error(COMMON_LOCATION, 0x627584, L"The wizard broke."); }, 0x627584,
         "The wizard broke."},
        {"OptionWithoutValue", L" --report-file", [] { return 0; }, VexaInstaller::ErrorCode::CommandLineParseFailed,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        Script script{c.console, [] { return 0; }, {}};
        TestApplication application(L"--quiet --log-dir=" + machine.DrivePathW("logs") + c.extra, script);
        EXPECT_EQ(static_cast<uint32_t>(application.Run()), c.code);
        const std::string log = ReadHostFile(machine.Path("drive_c/logs/bootstrapper.log"));
        if (c.logged == nullptr) {
            EXPECT_TRUE(script.seen.empty()) << "no wizard runs";
            EXPECT_EQ(log.find("Failed to parse"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
    }
}

TEST_F(ApplicationRun, ALogFolderThatCannotBeMadeEndsTheRun)
{
    HANDLE file = ::CreateFileW(machine_.DrivePathW("blocked").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                                nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);
    TestApplication application(L"--quiet --log-dir=" + machine_.DrivePathW("blocked\\logs"), script_);
    EXPECT_EQ(static_cast<uint32_t>(application.Run()), VexaInstaller::ErrorCode::LogDirectoryFailed);
    EXPECT_TRUE(script_.seen.empty());
}

TEST_F(ApplicationRun, WithoutALogFolderTheLogGoesToATimeStampedFolder)
{
    SKIP_ON_REAL_WINDOWS("the default folder is in the machine's C:\\ProgramData, its own only there");
    TestApplication application(L"--quiet", script_);
    EXPECT_EQ(application.Run(), 0);
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(L"C:\\ProgramData\\Varonel\\InstallationLogs\\*-*", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    ::FindClose(search);
    const std::wstring log = std::wstring(L"C:\\ProgramData\\Varonel\\InstallationLogs\\") + found.cFileName +
                             L"\\bootstrapper.log";
    EXPECT_NE(::GetFileAttributesW(log.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ApplicationRun, TheGraphicalWizardsErrorOpensASecondWizard)
{
    struct Case {
        const char* name;
        std::function<int32_t()> run;
        int32_t code;
        std::vector<std::string> seen;
    };
    const Common::Error cancelled = Common::Error(COMMON_LOCATION, 0x627584, L"outer")
                                        .SetCause(VexaInstaller::MakeCancelledError(COMMON_LOCATION));
    const Case cases[] = {
        {"Value", [] { return 7; }, 7, {"run"}},
        {"CancelledDeepInTheChain", [cancelled]() -> int32_t { throw cancelled; }, 0x627584,
         {"run", "message:The operation has been canceled by user."}},
        {"OtherError", []() -> int32_t { throw Common::Error(COMMON_LOCATION, 0x627574, L"mismatch"); }, 0x627574,
         {"run", "error:" + std::to_string(0x627574)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script{[] { return 0; }, c.run, {}};
        TestApplication application(LogDir(), script);
        EXPECT_EQ(application.Run(), c.code);
        EXPECT_EQ(script.seen, c.seen);
    }
}

// The program has one byte-size formatter, the logic's: the unit words are
// the catalogue's, the sign stays, and the hundredths are cut, never rounded
// up into the next whole number.
TEST_F(ApplicationRun, TheProgramFormatsByteSizesWithTheLogicsFormatter)
{
    struct Case {
        int64_t bytes;
        const wchar_t* text;
    };
    const Case cases[] = {
        {0, L"0 bytes"}, {1023, L"1023 bytes"}, {-1024, L"-1 KB"}, {1 << 20, L"1 MB"},
        {-(3ll << 30), L"-3 GB"}, {5ll << 40, L"5 TB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(VexaInstaller::FormatByteSize(c.bytes), c.text);
    }
    // The user's decimal separator stands between 1023 and 99.
    const std::wstring cut = VexaInstaller::FormatByteSize((1ll << 40) - 1);
    EXPECT_EQ(cut.substr(0, 4), L"1023") << Core::ConvertToUtf8(cut);
    EXPECT_EQ(cut.substr(cut.size() - 5), L"99 GB") << Core::ConvertToUtf8(cut);
    EXPECT_EQ(cut.size(), 10u) << Core::ConvertToUtf8(cut);
}

}  // namespace
