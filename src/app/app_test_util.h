// Helpers of the program's tests: the log of a test written into its
// machine, a small installer logic over a specification, and scripted
// operations.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/log_directory.h"
#include "domain/inspection.h"
#include "domain/specification.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "logic/error_codes.h"
#include "logic/installer_logic.h"
#include "logic/installer_options.h"
#include "logic/operation.h"
#include "logic/options_processor.h"
#include "logic/preset.h"
#include "testsupport/machine_fixture.h"

namespace app_test {

inline std::string ReadHostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A program run to its end: its exit code and what it wrote on its standard
// output and error together.
struct ChildRun {
    DWORD code = 0;
    std::string output;
};

// Runs `commandLine` with both output streams in the file `outputPath` (a
// Windows path of the code under test; `hostOutputPath` is the same file for
// the test to read) and waits for its end at most `bound` milliseconds.
inline ChildRun RunChild(std::wstring commandLine, const std::wstring& outputPath, const std::string& hostOutputPath,
                         DWORD bound)
{
    ChildRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = ::CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0,
                                  nullptr);
    EXPECT_NE(output, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                          &startup, &process);
    ::CloseHandle(output);
    EXPECT_TRUE(started);
    if (!started)
        return run;
    EXPECT_EQ(::WaitForSingleObject(process.hProcess, bound), WAIT_OBJECT_0);
    EXPECT_TRUE(::GetExitCodeProcess(process.hProcess, &run.code));
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    run.output = ReadHostFile(hostOutputPath);
    return run;
}

// Points the default log channel at "C:\<folder>\bootstrapper.log" of the
// machine.
class MachineLog {
public:
    MachineLog(const testsupport::ScopedMachine& machine, const std::string& folder = "logs")
        : path_(machine.Path("drive_c/" + folder + "/bootstrapper.log"))
    {
        VexaInstaller::SetLogDirectory(machine.DrivePathW(folder));
        VexaInstaller::SetUpLogging();
    }
    std::string Text() const { return ReadHostFile(path_); }
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
    // Position of the text in the log, npos when absent.
    size_t Find(const std::string& text) const { return Text().find(text); }

private:
    std::string path_;
};

// An installer logic whose local context holds a specification; set-up
// builds nothing more.
class TestLogic : public VexaInstaller::InstallerLogicBase {
public:
    explicit TestLogic(EnterpriseInstaller::SpecificationPtr specification)
    {
        LocalContext().specification = std::move(specification);
    }
    void SetInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>,
                              std::shared_ptr<EnterpriseInstaller::Specification>) override
    {
    }
    void SetExtraInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>) override {}
    void SetUpLocalContext() override {}
    void SetUpMstContext() override {}
    std::unique_ptr<EnterpriseInstaller::Inspector> CreateInspector(const std::wstring&) override { return nullptr; }
    void OnMstContextSetUp() override {}
    void OnLocalContextSetUp() override {}
};

// A logic with an empty installer database (or none) and the options of
// `commandLine` parsed with the built-in options.
inline std::shared_ptr<TestLogic> MakeLogic(const std::wstring& commandLine, bool withDatabase = true)
{
    auto logic = std::make_shared<TestLogic>(
        withDatabase ? std::make_shared<EnterpriseInstaller::MemorySpecification>() : nullptr);
    auto processor = std::make_shared<VexaInstaller::OptionsProcessor>(commandLine);
    processor->Add(std::make_shared<VexaInstaller::InstallerOptionsProvider>());
    logic->SetOptionsProcessor(processor);
    logic->SetPreset(VexaInstaller::CreatePreset());
    return logic;
}

// An operation that completes, fails with an error or throws a standard
// exception, and counts its runs.
class ScriptedOperation : public EnterpriseInstaller::Operation {
public:
    enum class Kind { Complete, Fail, Throw };
    ScriptedOperation(std::string name, Kind kind, Common::Error error = Common::Error())
        : name_(std::move(name)), kind_(kind), error_(std::move(error))
    {
    }
    std::string GetName() const override { return name_; }
    void Execute(EnterpriseInstaller::OperationHandler&) override
    {
        ++runs;
        switch (kind_) {
        case Kind::Complete:
            return;
        case Kind::Fail:
            throw error_;
        case Kind::Throw:
            throw std::runtime_error("the disk went away");
        }
    }
    void Cancel() override {}
    int runs = 0;

private:
    std::string name_;
    Kind kind_;
    Common::Error error_;
};

// Records what a runner reported.
class RecordingCallback : public VexaInstaller::OperationCallback {
public:
    void OnError(const Common::Error& error) override { errors.push_back(error); }
    void OnCancelled() override { ++cancelled; }
    void OnCompleted() override { ++completed; }
    std::vector<Common::Error> errors;
    int cancelled = 0;
    int completed = 0;
};

}  // namespace app_test
