// The stage executor's batches from the launch checks to the installed
// packages, over a folder of signed packages on a simulated machine.
#include "logic/stage_executor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "installation_files_test_util.h"
#include "launch_test_util.h"
#include "logic/edition_makers.h"
#include "logic/inspection_issues.h"
#include "logic/log_directory.h"
#include "logic/msi_properties_generators_factory.h"
#include "logic/option_checks.h"
#include "logic_test_util.h"
#include "packages/installation_control.h"
#include "packages/web_installation_files.h"

namespace {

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

class StageCallback : public VexaInstaller::OperationCallback {
public:
    void OnError(const Common::Error& error) override { ends.push_back(Common::ErrorToUtf8(error)); }
    void OnCancelled() override { ends.push_back("cancelled"); }
    void OnCompleted() override { ends.push_back("completed"); }
    std::vector<std::string> ends;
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

class StageExecutorInstallation : public files_test::SuiteTest {
protected:
    StageExecutorInstallation()
    {
        for (const char* name : {"ResolveRegistrationAddressOperation", "ResolveFssOnbordingAutoStartOperation",
                                 "CheckCloudRegistrationOperation"})
            VexaInstaller::RegisterOperationMaker(name, [this, name](const auto&, bool) {
                return std::make_shared<RecordedOperation>(name, ran_);
            });
        EnterpriseInstaller::SetMsiPropertiesGeneratorsFactoryMaker(
            [](int32_t, std::shared_ptr<VexaInstaller::InstallerLogicBase>) { return std::make_shared<NoGenerators>(); });
    }
    ~StageExecutorInstallation() override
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
        return callback.ends.empty() ? "no end" : callback.ends.front();
    }

    std::vector<std::string> ran_;
};

TEST_F(StageExecutorInstallation, EveryStageFromTheLaunchChecksToTheInstalledPackage)
{
    files_test::WriteSuiteFiles(machine_.Path("drive_c/files"));
    SetArchive(files_test::DigestList(machine_.Path("drive_c/files")));
    auto logic = MakeLogic(L"--installation-files=" + machine_.DrivePathW("files"));
    logic->SetPreset(std::make_shared<logic_test::TestPreset>(true));
    logic->CreatePowerManagement(nullptr);
    VexaInstaller::SetLogDirectoryPath(machine_.DrivePathW("logs"));
    ::CreateDirectoryW(machine_.DrivePathW("logs").c_str(), nullptr);

    VexaInstaller::InstallerLogicExecutor executor(logic);
    auto issues = std::make_shared<VexaInstaller::LogIssuesConsumer>();
    EnterpriseInstaller::NullProgressCallback progress;
    EXPECT_EQ(RunStage("CheckLaunchConditions", [&](auto* c) { executor.CheckLaunchConditions(c, issues); }),
              "completed");
    EXPECT_EQ(RunStage("Initialize",
                       [&](auto* c) {
                           executor.Initialize(c, &progress, std::make_shared<NoRetry>(),
                                               std::make_shared<VexaInstaller::OptionsIssuesConsumer>());
                       }),
              "completed");
    EXPECT_EQ(RunStage("Tune", [&](auto* c) { executor.Tune(c, issues); }), "completed");
    EXPECT_EQ(ran_, (std::vector<std::string>{"ResolveRegistrationAddressOperation",
                                              "ResolveFssOnbordingAutoStartOperation",
                                              "CheckCloudRegistrationOperation"}));
    EXPECT_EQ(RunStage("Prepare", [&](auto* c) { executor.Prepare(&progress, c); }), "completed");
    EXPECT_EQ(RunStage("InstallPrerequisites", [&](auto* c) { executor.InstallPrerequisites(&progress, c); }),
              "completed");
    EXPECT_EQ(RunStage("Install",
                       [&](auto* c) {
                           executor.Install(&progress, c, std::make_shared<AnswerAll>(),
                                            std::make_shared<EnterpriseInstaller::Msi::NullCancelHandler>());
                       }),
              "completed");
    // The selected agent is installed; the tools are not.
    const std::string products = files_test::ReadBytes(machine_.Path("msi/products.txt"));
    EXPECT_NE(products.find("\tAgent\t"), std::string::npos) << products;
    EXPECT_EQ(products.find("\tTools\t"), std::string::npos) << products;
}

}  // namespace
