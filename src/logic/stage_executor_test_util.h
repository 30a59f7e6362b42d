// Helpers of the stage executor's end-to-end tests: the stand-ins of what
// the layers above the logic give a stage (registration operations, property
// generators, the wizard's callbacks and answers).
#pragma once

#include <msi.h>
#include <msiquery.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "installation_files_test_util.h"
#include "logic/edition_makers.h"
#include "logic/log_directory.h"
#include "logic/msi_properties_generators_factory.h"
#include "logic/operation.h"
#include "logic/operation_launcher.h"
#include "packages/installation_control.h"
#include "packages/web_installation_files.h"
#include "logic_test_util.h"

namespace stage_test {

// The registration layer stands above the logic; its operations are
// represented by ones that only record that they ran.
class RecordedOperation : public EnterpriseInstaller::Operation {
public:
    RecordedOperation(std::string name, std::vector<std::string>& ran) : name_(std::move(name)), ran_(ran) {}
    std::string GetName() const override { return name_; }
    void Execute(EnterpriseInstaller::OperationHandler&) override { ran_.push_back(name_); }
    void Cancel() override {}

private:
    std::string name_;
    std::vector<std::string>& ran_;
};

// The end of a batch: "completed", "cancelled" or the error's text (with
// its code kept).
class StageCallback : public VexaInstaller::OperationCallback {
public:
    void OnError(const Common::Error& error) override
    {
        codes.push_back(error.GetCode());
        ends.push_back(Common::ErrorToUtf8(error));
    }
    void OnCancelled() override { ends.push_back("cancelled"); }
    void OnCompleted() override { ends.push_back("completed"); }
    std::vector<std::string> ends;
    std::vector<uint32_t> codes;
};

// Answers every prompt of the installation with "OK" (1).
class AnswerAll : public EnterpriseInstaller::Msi::MessagesCallback {
public:
    int OutOfDiskspace(const std::wstring&, Common::Error&) override { return 1; }
    int ShowMessage(const std::wstring&, uint32_t) override { return 1; }
    int FilesInUse(const std::wstring&) override { return 1; }
    int ShowErrorText(const std::wstring&, uint32_t) override { return 1; }
    int ShowError(const Common::Error&) override { return 1; }
    int RequiredServices(const std::wstring&) override { return 1; }
    int ShowFatalError(const Common::Error&) override { return 1; }
    int NeedInteraction(const std::wstring&, const std::wstring&, uint32_t) override { return 1; }
};

// The property generators stand above the logic; this database names none.
class NoGenerators : public EnterpriseInstaller::MsiPropertiesGeneratorsFactory {
public:
    EnterpriseInstaller::MsiPropertiesGeneratorPtr Create(const std::string&) override { return nullptr; }
};

class NoRetry : public EnterpriseInstaller::QueryRetry {
public:
    bool RetryOnError(const std::string&, const Common::Error&) override { return false; }
};

// The suite's prerequisite package as `path` (a host path), made to ask for
// a restart when it is first installed.
inline void MakeRestartingPrerequisite(const std::string& path)
{
    std::filesystem::copy_file(files_test::BuiltPackage("prereq.msi"), path);
    MSIHANDLE database = 0;
    ASSERT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(path).c_str(), MSIDBOPEN_TRANSACT, &database), 0u);
    MSIHANDLE view = 0;
    ASSERT_EQ(MsiDatabaseOpenViewW(database,
                                   L"INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) "
                                   L"VALUES ('ScheduleReboot', 'NOT Installed', 6650)",
                                   &view),
              0u);
    EXPECT_EQ(MsiViewExecute(view, 0), 0u);
    MsiCloseHandle(view);
    EXPECT_EQ(MsiDatabaseCommit(database), 0u);
    MsiCloseHandle(database);
}

// A fresh machine (see files_test::SuiteTest) on which the registration
// layer's operations only record that they ran, the property generators
// make nothing unless a test registers its own, and stages run to their end
// while the test serves the window messages of their launchers.
class StageTest : public files_test::SuiteTest {
protected:
    StageTest()
    {
        for (const char* name : {"ResolveRegistrationAddressOperation", "ResolveFssOnbordingAutoStartOperation",
                                 "CheckCloudRegistrationOperation"})
            VexaInstaller::RegisterOperationMaker(name, [this, name](const auto&, bool) {
                return std::make_shared<RecordedOperation>(name, ran_);
            });
        EnterpriseInstaller::SetMsiPropertiesGeneratorsFactoryMaker(
            [](int32_t, std::shared_ptr<VexaInstaller::InstallerLogicBase>) { return std::make_shared<NoGenerators>(); });
    }
    ~StageTest() override
    {
        for (const char* name : {"ResolveRegistrationAddressOperation", "ResolveFssOnbordingAutoStartOperation",
                                 "CheckCloudRegistrationOperation"})
            VexaInstaller::RegisterOperationMaker(name, nullptr);
        EnterpriseInstaller::SetMsiPropertiesGeneratorsFactoryMaker(nullptr);
        VexaInstaller::SetLogDirectoryPath(L"");
    }

    // Starts a stage and serves messages until its batch ended; the end.
    template <class Start>
    std::string RunStage(const char* stage, Start&& start)
    {
        SCOPED_TRACE(stage);
        StageCallback callback;
        start(&callback);
        EXPECT_TRUE(logic_test::PumpUntil([&] { return !callback.ends.empty(); }, 60000));
        lastCode_ = callback.codes.empty() ? 0 : callback.codes.front();
        return callback.ends.empty() ? "no end" : callback.ends.front();
    }

    std::vector<std::string> ran_;
    uint32_t lastCode_ = 0;  // the error code of the last stage that failed, else 0
};

}  // namespace stage_test
