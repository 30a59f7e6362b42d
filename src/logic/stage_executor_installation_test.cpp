// The stage executor's batches from the launch checks to the installed
// packages, over a folder of signed packages on a fresh machine.
#include "logic/stage_executor.h"

#include <gtest/gtest.h>

#include <msi.h>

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
#include "stage_executor_test_util.h"
#include "packages/installation_control.h"
#include "packages/web_installation_files.h"
#include "testsupport/platform_skip.h"

namespace {

using stage_test::AnswerAll;
using stage_test::NoRetry;

class StageExecutorInstallation : public stage_test::StageTest {};

// One logic and one executor go through all the stages, since each stage needs what the earlier
// ones left in the logic. RunStage gives the outcome as text, with "completed" for success. The
// checks are EXPECT, so a failed stage does not stop the later ones, and the first failure is the
// one to look at.
TEST_F(StageExecutorInstallation, EveryStageFromTheLaunchChecksToTheInstalledPackage)
{
    files_test::WriteSuiteFiles(machine_.Path("drive_c/files"));
    // The digests are taken from the files just written, so a file changed in the folder after
    // this would no longer match the list.
    SetArchive(files_test::DigestList(machine_.Path("drive_c/files")));
    // Naming the folder on the command line makes the packages come from the machine's own drive,
    // with no download server needed.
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
    // ran_ holds just the operations made by name, not those Tune creates directly. The comparison
    // is exact, so it also checks their order and that each ran once.
    EXPECT_EQ(ran_, (std::vector<std::string>{"ResolveRegistrationAddressOperation",
                                              "ResolveFssOnbordingAutoStartOperation",
                                              "CheckCloudRegistrationOperation"}));
    // Placed here so that the stages above are still checked under Wine; the ones below need the
    // packages' signatures to be trusted.
    SKIP_UNDER_WINE(files_test::kWineTrustsNoPackage);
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
    const wchar_t* agent = L"{6B2F1D4C-AAAA-4F72-8C1B-000000000001}";
    EXPECT_EQ(MsiQueryProductStateW(agent), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(MsiQueryProductStateW(L"{6B2F1D4C-BBBB-4F72-8C1B-000000000001}"), INSTALLSTATE_UNKNOWN);
#ifdef _WIN32
    // A real machine keeps what was installed on it.
    if (MsiQueryProductStateW(agent) == INSTALLSTATE_DEFAULT) {
        // The state is asked again because the EXPECT above does not end the test: when the agent
        // was not installed, there is nothing to remove. A result of 0 is success.
        EXPECT_EQ(MsiConfigureProductW(agent, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT), 0u);
    }
#endif
}

}  // namespace
