/*
 * Tests how the logic switches between its local, main and extra transform contexts, and how
 * MstScope restores the state it found. TestLogic fills the contexts with marker pointers and
 * simple machine types, so a getter's answer shows which context it came from. The last test
 * covers the accessors for the preset and the power management, which do not depend on a context.
 */
#include "logic/installer_logic.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "logic/power_management.h"
#include "logic/preset.h"

namespace {

using VexaInstaller::InstallerLogicBase;
using VexaInstaller::MstScope;

// A stand-in for a service the test only tells apart by address: the logic
// never looks inside its services.
template <class T>
std::shared_ptr<T> Token(int& tag)
{
    // The aliasing constructor with an empty owner gives a pointer that compares by the address of
    // tag but owns nothing, so no deleter runs on the int. The result must never be dereferenced,
    // and tag must outlive the comparisons.
    return std::shared_ptr<T>(std::shared_ptr<void>(), reinterpret_cast<T*>(&tag));
}

// Answers true for a domain controller, where the MstMachineType used for the transform context is
// expected to answer false. That one difference tells the contexts apart.
class LocalMachine : public VexaInstaller::MachineType {
public:
    bool IsReadOnlyDomainController() override { return false; }
    bool IsDomainController() override { return true; }
    bool IsInDomain() override { return true; }
    bool IsHyperVCluster() override { return false; }
    bool HasClusteredSqlServer() override { return false; }
};

// The context building of an edition, reduced to what tells the contexts apart.
class TestLogic : public InstallerLogicBase {
public:
    // The local and main contexts get the same files and specification. The extra one gets neither
    // here, so its specification stays null in these tests.
    void SetInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles> files,
                              std::shared_ptr<EnterpriseInstaller::Specification> specification) override
    {
        LocalContext().installationFiles = files;
        LocalContext().specification = specification;
        MainMstContext().installationFiles = files;
        MainMstContext().specification = specification;
    }
    void SetExtraInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles> files) override
    {
        ExtraMstContext().installationFiles = files;
    }
    void SetUpLocalContext() override
    {
        LocalContext().machineType = std::make_shared<LocalMachine>();
        OnLocalContextSetUp();
    }
    // Fills only the transform context chosen at the time of the call, so a test that needs the
    // machine type in the extra context has to select that context first.
    void SetUpMstContext() override
    {
        ChosenMstContext().machineType = std::make_shared<VexaInstaller::MstMachineType>();
        OnMstContextSetUp();
    }
    // The inspectors are the edition's; these tests make none.
    std::unique_ptr<EnterpriseInstaller::Inspector> CreateInspector(const std::wstring&) override
    {
        throw std::logic_error("no inspectors here");
    }
    void OnMstContextSetUp() override { ++mstSetUps; }
    void OnLocalContextSetUp() override { ++localSetUps; }

    // Counters for the two hooks, so a test can see that each set-up reported once.
    int mstSetUps = 0;
    int localSetUps = 0;
};

// A getter must return null and not fail on a fresh object, and the local context must be the one
// that is current at the start.
TEST(InstallerLogic, EveryServiceIsEmptyBeforeSetUp)
{
    TestLogic logic;
    EXPECT_EQ(logic.GetInstallationFiles(), nullptr);
    EXPECT_EQ(logic.GetPackageRepository(), nullptr);
    EXPECT_EQ(logic.GetMachine(), nullptr);
    EXPECT_EQ(logic.GetSpecification(), nullptr);
    EXPECT_EQ(logic.GetComponentExpert(), nullptr);
    EXPECT_EQ(logic.GetComponentInstallationModeService(), nullptr);
    EXPECT_EQ(logic.GetProductExpert(), nullptr);
    EXPECT_EQ(logic.GetProductSettings(), nullptr);
    EXPECT_EQ(logic.GetEsxServerSettings(), nullptr);
    EXPECT_EQ(logic.GetHttpProxySettings(), nullptr);
    EXPECT_EQ(logic.GetDiskUsageManagement(), nullptr);
    EXPECT_EQ(logic.GetAccountManagement(), nullptr);
    EXPECT_EQ(logic.GetAntiTamperProtectionManagement(), nullptr);
    EXPECT_EQ(logic.GetMachineType(), nullptr);
    EXPECT_EQ(logic.GetPowerManagement(), nullptr);
    EXPECT_EQ(logic.GetPreset(), nullptr);
    EXPECT_FALSE(logic.IsMstContextActive());
}

// Walks through local, main, extra and back to local, and checks after each switch that the
// answers come from the new context.
TEST(InstallerLogic, ContextsAnswerFromTheCurrentOne)
{
    TestLogic logic;
    int files = 0;
    int extraFiles = 0;
    int specification = 0;
    logic.SetInstallationFiles(Token<EnterpriseInstaller::InstallationFiles>(files),
                               Token<EnterpriseInstaller::Specification>(specification));
    logic.SetExtraInstallationFiles(Token<EnterpriseInstaller::InstallationFiles>(extraFiles));
    logic.SetUpLocalContext();
    logic.SetUpMstContext();
    EXPECT_EQ(logic.localSetUps, 1);
    EXPECT_EQ(logic.mstSetUps, 1);
    // Set up without becoming current.
    EXPECT_FALSE(logic.IsMstContextActive());
    EXPECT_TRUE(logic.GetMachineType()->IsDomainController());

    // No selection has been made yet, so this enters the main context, which is the default
    // choice.
    logic.EnterMstContext();
    EXPECT_TRUE(logic.IsMstContextActive());
    EXPECT_FALSE(logic.GetMachineType()->IsDomainController());
    EXPECT_EQ(logic.GetInstallationFiles().get(), reinterpret_cast<EnterpriseInstaller::InstallationFiles*>(&files));

    // Choosing the extra context while a transform context is active switches at once.
    logic.SelectExtraMstContext();
    EXPECT_EQ(logic.GetInstallationFiles().get(),
              reinterpret_cast<EnterpriseInstaller::InstallationFiles*>(&extraFiles));
    // The extra context was given files but no specification. Null here proves that a getter does
    // not fall back to another context for a missing service.
    EXPECT_EQ(logic.GetSpecification(), nullptr);
    logic.LeaveMstContext();
    EXPECT_FALSE(logic.IsMstContextActive());
    EXPECT_EQ(logic.GetSpecification().get(), reinterpret_cast<EnterpriseInstaller::Specification*>(&specification));
}

// Selecting must not enter. The extra files appear only after EnterMstContext, and selecting the
// main context while active then swaps the files without leaving.
TEST(InstallerLogic, SelectingWhileLocalOnlyChoosesTheNextEntered)
{
    TestLogic logic;
    int files = 0;
    int extraFiles = 0;
    logic.SetInstallationFiles(Token<EnterpriseInstaller::InstallationFiles>(files), nullptr);
    logic.SetExtraInstallationFiles(Token<EnterpriseInstaller::InstallationFiles>(extraFiles));
    logic.SelectExtraMstContext();
    EXPECT_FALSE(logic.IsMstContextActive());
    EXPECT_EQ(logic.GetInstallationFiles().get(), reinterpret_cast<EnterpriseInstaller::InstallationFiles*>(&files));
    logic.EnterMstContext();
    EXPECT_EQ(logic.GetInstallationFiles().get(),
              reinterpret_cast<EnterpriseInstaller::InstallationFiles*>(&extraFiles));
    logic.SelectMainMstContext();
    EXPECT_EQ(logic.GetInstallationFiles().get(), reinterpret_cast<EnterpriseInstaller::InstallationFiles*>(&files));
    EXPECT_TRUE(logic.IsMstContextActive());
}

// Covers nested scopes, a scope opened in a context that was entered by hand, and a scope ended by
// an exception.
TEST(InstallerLogic, ScopesNestAndLeaveOnlyWhatTheyEntered)
{
    auto logic = std::make_shared<TestLogic>();
    {
        MstScope outer(logic);
        EXPECT_TRUE(logic->IsMstContextActive());
        {
            // The context is already active, so this scope records that and its destructor does
            // nothing. The check after the block would fail if it left the context.
            MstScope inner(logic);
            EXPECT_TRUE(logic->IsMstContextActive());
        }
        EXPECT_TRUE(logic->IsMstContextActive());
    }
    EXPECT_FALSE(logic->IsMstContextActive());

    // A scope opened inside a transform context leaves it current.
    logic->EnterMstContext();
    {
        MstScope scope(logic);
    }
    EXPECT_TRUE(logic->IsMstContextActive());
    logic->LeaveMstContext();

    // The scope leaves also when the work throws.
    try {
        MstScope scope(logic);
        // Unwinding destroys the scope before the handler runs, so the local context is current
        // again by the time the exception has been caught.
        throw std::runtime_error("work failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(logic->IsMstContextActive());
}

TEST(InstallerLogic, PlainAccessorsReplaceWhatTheyHold)
{
    TestLogic logic;
    logic.SetPreset(VexaInstaller::CreatePreset());
    ASSERT_NE(logic.GetPreset(), nullptr);
    EXPECT_EQ(logic.GetPreset()->GetMainComponent(), L"agentForHyperV");
    logic.CreatePowerManagement(nullptr);
    // Holding the first object keeps its address in use, so the second one cannot be given the
    // same address and the inequality below is a real proof of replacement.
    const auto first = logic.GetPowerManagement();
    ASSERT_NE(first, nullptr);
    logic.CreatePowerManagement(nullptr);
    EXPECT_NE(logic.GetPowerManagement(), first);
    EXPECT_FALSE(logic.GetPowerManagement()->IsRebootPrevented());
}

}  // namespace
