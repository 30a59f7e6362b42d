// The ends of the installation wizard's preparation, prerequisites and
// restart-to-continue batches: a test installation wizard runs one real
// batch with its callback (the logic's own operations where a user meets
// them: files prepared from a folder, signed by the maker or by a CA nobody
// trusts, a prerequisite asking for a restart), and what the callback made
// of the batch's end is read from the wizard.
#include "wizard/installation_stage_callbacks.h"

#include <windows.h>

#include <wintrust.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/progress_callback.h"
#include "foundation/strings.h"
#include "installation_files_test_util.h"
#include "launch_test_util.h"
#include "logic/error_codes.h"
#include "logic/installation_files_operations.h"
#include "logic/installation_result_handlers.h"
#include "logic/installer_logic.h"
#include "logic/log_directory.h"
#include "logic/operation_launcher.h"
#include "logic/prerequisites.h"
#include "logic/reboot_to_continue.h"
#include "packages/installation_files_error_codes.h"
#include "stage_callbacks_test_util.h"
#include "testsupport/log_capture.h"
#include "testsupport/platform_skip.h"
#include "wizard/branding.h"
#include "wizard/installation_wizard_base.h"
#include "wizard/page_infinite_progress.h"
#ifndef _WIN32
#include "winsim/machine_registry.h"
#endif

namespace {

namespace fs = std::filesystem;
namespace FilesError = EnterpriseInstaller::InstallationFilesErrorCode;
using callbacks_test::Chain;
using callbacks_test::Record;

constexpr wchar_t kCancelledText[] = L"The test installation has been canceled.";
constexpr INT_PTR kEnded = 1;
constexpr UINT kEnd = WM_APP + 71;

enum class Stage { Prepare, Prerequisites, RebootToContinue };

// One batch of a stage: its operations, and whether it is cancelled at once.
struct StageBatch {
    Stage stage;
    std::vector<std::shared_ptr<EnterpriseInstaller::Operation>> operations;
    bool cancel = false;
};

// What the wizard did once a batch ended through its callback.
struct Outcome {
    bool ended = false;
    std::vector<std::string> steps;  // the wizard's own next steps
    bool busy = true;
    std::wstring errorText;  // empty: the error page is not shown
    Common::Error trustError;
};

// The installation wizard of these tests: it runs the batches one after
// another (opening a wizard is what costs under Wine), each ended through
// the callback of its stage, in a busy wizard as the installation stages
// run; the wizard's own next steps are noted instead of taken. After the
// last batch the wizard ends with kEnded, unless a callback ended it.
class StageWizard : public VexaInstaller::InstallationWizardBase {
public:
    StageWizard(std::shared_ptr<VexaInstaller::InstallerLogicBase> logic, std::vector<StageBatch> batches)
        : InstallationWizardBase(std::move(logic)), batches_(std::move(batches))
    {
        outcomes.resize(batches_.size());
    }
    ~StageWizard() override { launcher_.reset(); }

    std::wstring GetCancelledText() override { return kCancelledText; }
    std::wstring GetCancelConfirmationText() override { return L"Cancel?"; }
    void BeginInitialization() override {}
    void ChooseFirstPage() override {}
    void Start() override
    {
        BuildUi();
        RunNext();
    }
    void OnInstallationFilesPrepared() override { Current().steps.push_back("files prepared"); }
    void RunInstall() override { Current().steps.push_back("install"); }
    void OfferRebootToContinue() override { Current().steps.push_back("offer restart"); }
    void ShowTrustVerificationFailed(const Common::Error& error) override
    {
        Current().steps.push_back("trust page");
        Current().trustError = error;
    }
    void HideAndEnd() override
    {
        Current().steps.push_back("end");
        InstallationWizardBase::HideAndEnd();
    }
    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId) override
    {
        if (mapId == 0 && message == kEnd) {
            Outcome& outcome = Current();
            outcome.ended = true;
            outcome.busy = relay_->busyAfter;
            outcome.errorText = callbacks_test::ShownErrorText(*this);
            ++next_;
            if (next_ < batches_.size())
                RunNext();
            else
                ::EndDialog(window, kEnded);
            return true;
        }
        return InstallationWizardBase::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
    }

    std::vector<Outcome> outcomes;

private:
    Outcome& Current() { return outcomes[next_]; }
    void RunNext()
    {
        const StageBatch& batch = batches_[next_];
        // Away from what the batch before showed.
        ShowPage(GetPreparingPage());
        SetBusy(true);
        switch (batch.stage) {
        case Stage::Prepare:
            callback_ = std::make_shared<VexaInstaller::PrepareInstallationFilesOperationWizardCallback>(this);
            break;
        case Stage::Prerequisites:
            callback_ = std::make_shared<VexaInstaller::PrerequisitesOperationWizardCallback>(this);
            break;
        case Stage::RebootToContinue:
            callback_ = std::make_shared<VexaInstaller::RebootToContinueOperationCallback>(this);
            break;
        }
        launcher_.reset();
        relay_ = std::make_unique<callbacks_test::Relay>(*callback_, *this);
        relay_->then = [this] { ::PostMessageW(GetHandle(), kEnd, 0, 0); };
        launcher_ = std::make_unique<VexaInstaller::OperationLauncher>(relay_.get());
        for (const auto& operation : batch.operations)
            launcher_->Add(operation);
        launcher_->Start();
        if (batch.cancel)
            launcher_->Cancel();
    }

    std::vector<StageBatch> batches_;
    size_t next_ = 0;
    std::shared_ptr<VexaInstaller::OperationCallback> callback_;
    std::unique_ptr<callbacks_test::Relay> relay_;
    std::unique_ptr<VexaInstaller::OperationLauncher> launcher_;
};

// Cancels `operation` when the first stage is announced: the user's cancel
// while the files are being fetched.
class CancelOnFirstStage : public EnterpriseInstaller::ProgressCallback {
public:
    void SetStage(int32_t, const std::wstring&, bool) override
    {
        if (operation != nullptr)
            operation->Cancel();
    }
    void SetProgress(uint32_t, const std::wstring&) override {}
    EnterpriseInstaller::Operation* operation = nullptr;
};

class StageCallbacks : public files_test::SuiteTest {
protected:
    template <class Logic>
    static std::shared_ptr<Logic> Branded(std::shared_ptr<Logic> logic)
    {
        logic->SetBranding(std::make_shared<VexaInstaller::NeutralBranding>());
        return logic;
    }

    // The suite in C:\<name>, the agent signed by `signer`, resolved as
    // the initialisation resolves it, with the cache folder C:\<name>-cache.
    std::shared_ptr<VexaInstaller::InstallerLogic> ResolvedFiles(const winsim::test::Signer& signer,
                                                                 const std::string& name)
    {
        const std::string folder = machine_.Path("drive_c/" + name);
        files_test::WriteSuiteFiles(folder);
        files_test::Kit().Sign(signer, files_test::BuiltPackage("agent.msi"), folder + "/agent.msi");
        SetArchive(files_test::DigestList(folder));
        auto logic = Branded(MakeLogic(L"--installation-files=" + machine_.DrivePathW(name)));
        EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
        VexaInstaller::ResolveInstallationFilesOperation(logic, nullptr, nullptr).Execute(handler);
        logic->SetUpLocalContext();
        logic->GetSpecification()->Get(L"installationFiles")->SetProperty("settings.cacheDirectory",
                                                                        machine_.DrivePathW(name + "-cache"));
        return logic;
    }

    std::shared_ptr<EnterpriseInstaller::Operation> Prepare(const std::shared_ptr<VexaInstaller::InstallerLogic>& logic)
    {
        return std::make_shared<VexaInstaller::PrepareInstallationFilesOperation>(logic, &progress_);
    }

    EnterpriseInstaller::NullProgressCallback progress_;
};

// The files signed by the maker are prepared and the installation goes on;
// signed by a CA nobody trusts, the trust page gets the failed check with
// the file and the system's reason; a cancel while they are fetched shows
// the cancelled text. Every end but success leaves the wizard not busy.
TEST_F(StageCallbacks, PreparedFilesGoOnAndASignatureFailureReachesTheTrustPage)
{
    SKIP_UNDER_WINE(files_test::kWineTrustsNoPackage);
    auto maker = ResolvedFiles(files_test::Kit().Maker(), "maker");
    auto unknown = ResolvedFiles(files_test::Kit().UntrustedMaker(), "unknown");
    StageWizard wizard(maker, {{Stage::Prepare, {Prepare(maker)}}, {Stage::Prepare, {Prepare(unknown)}}});
    EXPECT_EQ(wizard.Run(), kEnded);
    ASSERT_EQ(wizard.outcomes.size(), 2u);
    {
        SCOPED_TRACE("signed by the maker");
        const Outcome& outcome = wizard.outcomes[0];
        EXPECT_EQ(outcome.steps, std::vector<std::string>{"files prepared"});
        EXPECT_TRUE(outcome.busy) << "the installation goes on";
        EXPECT_TRUE(fs::exists(machine_.Path("drive_c/maker-cache/agent.msi")));
    }
    {
        SCOPED_TRACE("signed by an unknown CA");
        const Outcome& outcome = wizard.outcomes[1];
        EXPECT_EQ(outcome.steps, std::vector<std::string>{"trust page"});
        EXPECT_FALSE(outcome.busy);
        // The page is given the check's own record: the file and, below
        // it, the system's reason.
        EXPECT_EQ(outcome.trustError.GetCode(), FilesError::FileTrustFailed);
        const wchar_t* file = outcome.trustError.GetWideField("filePath");
        ASSERT_NE(file, nullptr);
        EXPECT_NE(std::wstring(file).find(L"agent.msi"), std::wstring::npos);
        EXPECT_EQ(static_cast<uint32_t>(outcome.trustError.GetCause().GetNumberField("code")),
                  static_cast<uint32_t>(CERT_E_UNTRUSTEDROOT));
        EXPECT_EQ(outcome.errorText, L"");
    }
}

TEST_F(StageCallbacks, ACancelWhileTheFilesAreFetchedShowsTheCancelledText)
{
    auto logic = ResolvedFiles(files_test::Kit().Maker(), "files");
    CancelOnFirstStage cancelling;
    auto prepare = std::make_shared<VexaInstaller::PrepareInstallationFilesOperation>(logic, &cancelling);
    cancelling.operation = prepare.get();
    StageWizard wizard(logic, {{Stage::Prepare, {prepare}}});
    EXPECT_EQ(wizard.Run(), kEnded);
    const Outcome& outcome = wizard.outcomes.at(0);
    EXPECT_TRUE(outcome.steps.empty());
    EXPECT_FALSE(outcome.busy);
    EXPECT_EQ(outcome.errorText, kCancelledText);
}

// A prerequisite whose program asks for a restart (3010) offers the restart
// to continue, with busy cleared so that closing the wizard from there
// quits; one that succeeds runs the installation.
TEST_F(StageCallbacks, APrerequisiteAskingForARestartOffersIt)
{
#ifndef _WIN32
    // A 64-bit installer runs batch files through the command interpreter.
    winsim::SetProcessBits(64);
#endif
    fs::create_directories(machine_.Path("drive_c/cache"));
    fs::create_directories(machine_.Path("drive_c/logs"));
    VexaInstaller::SetLogDirectoryPath(machine_.DrivePathW("logs"));
    std::ofstream(machine_.Path("drive_c/cache/done.bat")) << "exit 0\n";
#ifdef _WIN32
    std::ofstream(machine_.Path("drive_c/cache/restart.bat")) << "exit 3010\n";
    const std::wstring restartLine = machine_.DrivePathW("cache\\restart.bat");
#else
    // The stand-in's command interpreter keeps only the low byte of an exit
    // code: the restart comes from its Windows Installer, as a package run
    // by a prerequisite asks for it.
    fs::create_directories(machine_.Path("drive_c/Windows/System32"));
    fs::copy_file(WINSIM_MSIEXEC, machine_.Path("drive_c/Windows/System32/msiexec.exe"));
    fs::copy_file(files_test::BuiltPackage("prereq.msi"), machine_.Path("drive_c/cache/prereq.msi"));
    const std::wstring restartLine = L"C:\\Windows\\System32\\msiexec.exe /i prereq.msi /qn /norestart WINSIMREBOOT=1";
#endif
    auto specification = logic_test::MakeSpecification(
        {logic_test::MakeUnit(L"installationFiles", {{"settings.cacheDirectory", machine_.DrivePathW("cache")}})});
    auto logic = Branded(std::make_shared<logic_test::CheckLogic>(specification));
    logic->CreatePowerManagement(nullptr);
    const VexaInstaller::InstallationResultHandlersFactory handlers;
    const auto prerequisite = [&](const std::wstring& commandLine) {
        return std::make_shared<VexaInstaller::InstallPrerequisiteOperation>(logic, L"Restart tool", commandLine,
                                                                             &progress_, handlers.Create(L"MSI_INSTALL"));
    };
    testsupport::LogCapture log(machine_);
    StageWizard wizard(logic, {{Stage::Prerequisites, {prerequisite(restartLine)}},
                               {Stage::Prerequisites, {prerequisite(machine_.DrivePathW("cache\\done.bat"))}}});
    EXPECT_EQ(wizard.Run(), kEnded);
    ASSERT_EQ(wizard.outcomes.size(), 2u);
    EXPECT_EQ(wizard.outcomes[0].steps, std::vector<std::string>{"offer restart"});
    EXPECT_FALSE(wizard.outcomes[0].busy);
    // The restart's error is logged by the callback beside the batch's own line.
    EXPECT_EQ(callbacks_test::Occurrences(log.Text(), "Reboot required"), 2u) << log.Text();
    EXPECT_EQ(wizard.outcomes[1].steps, std::vector<std::string>{"install"});
    EXPECT_TRUE(wizard.outcomes[1].busy) << "the installation goes on";
    VexaInstaller::SetLogDirectoryPath(L"");
#ifndef _WIN32
    winsim::SetProcessBits(32);
#endif
}

// How each callback routes the ends it can meet, over real batches whose
// operation ends as told.
struct RouteCase {
    const char* name;
    Stage stage;
    Common::Error ending;
    bool cancel;                     // the batch is cancelled between operations
    std::vector<std::string> steps;  // the wizard's own next steps
    std::wstring errorText;          // on the error page; empty: not shown
    INT_PTR run;                     // the wizard's result
    bool busy;                       // busy after the callback
};

TEST_F(StageCallbacks, EachCallbackRoutesItsBatchesEnd)
{
    const Common::Error restart = Record(VexaInstaller::ErrorCode::RebootRequired, L"Reboot required");
    const std::vector<RouteCase> cases = {
        {"prepare: a file operation cancelled deep in the chain", Stage::Prepare,
         Chain(0x627530, L"Failed to prepare the files.",
               Chain(0x176000A, L"Failed to copy.",
                     Record(FilesError::Canceled, L"The file operation has been canceled by user."))),
         false, {}, kCancelledText, kEnded, false},
        {"prepare: a wrapped signature failure", Stage::Prepare,
         Chain(0x627530, L"Failed to prepare the files.",
               Record(FilesError::FileTrustFailed, L"Failed to verify the security certificate of the file.")),
         false, {"trust page"}, L"", kEnded, false},
        {"prepare: another failure", Stage::Prepare, Record(0x627530, L"The cache folder is full."), false, {},
         L"The cache folder is full.", kEnded, false},
        {"prepare: cancelled", Stage::Prepare, Common::Error(), true, {}, kCancelledText, kEnded, false},
        // Only the outermost code decides for the prerequisites.
        {"prerequisites: a wrapped restart", Stage::Prerequisites,
         Chain(0x627530, L"The prerequisite failed.", restart), false, {}, L"The prerequisite failed.", kEnded, false},
        {"prerequisites: cancelled", Stage::Prerequisites, Common::Error(), true, {}, kCancelledText, kEnded, false},
        {"restart: failed", Stage::RebootToContinue, Record(0x627530, L"The restart could not be registered."),
         false, {}, L"The restart could not be registered.", kEnded, true},
        {"restart: completed", Stage::RebootToContinue, Common::Error(), false, {"end"}, L"", 0, true},
        {"restart: cancelled", Stage::RebootToContinue, Common::Error(), true, {"end"}, L"", 0, true},
    };
    // The cases that end the wizard come last, each in a wizard of its own.
    auto logic = Branded(std::make_shared<logic_test::CheckLogic>(logic_test::MakeSpecification({})));
    const auto batchOf = [](const RouteCase& c) {
        return StageBatch{c.stage, {std::make_shared<callbacks_test::EndingOperation>(c.ending, c.cancel)}, c.cancel};
    };
    std::vector<StageBatch> batches;
    for (const RouteCase& c : cases)
        if (c.run == kEnded)
            batches.push_back(batchOf(c));
    StageWizard wizard(logic, batches);
    EXPECT_EQ(wizard.Run(), kEnded);
    size_t next = 0;
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        if (c.run == kEnded) {
            outcome = wizard.outcomes.at(next++);
        } else {
            StageWizard ending(logic, {batchOf(c)});
            EXPECT_EQ(ending.Run(), c.run);
            outcome = ending.outcomes.at(0);
            // The callback ended the wizard before the end was noted.
            outcome.ended = !outcome.steps.empty();
        }
        ASSERT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.steps, c.steps);
        if (c.run == kEnded) {
            EXPECT_EQ(outcome.busy, c.busy);
            EXPECT_EQ(outcome.errorText, c.errorText);
        }
        if (!c.steps.empty() && c.steps.front() == "trust page") {
            EXPECT_EQ(outcome.trustError.GetCode(), FilesError::FileTrustFailed);
        }
    }
}

}  // namespace
