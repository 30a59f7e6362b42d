/*
 * Runs the command-line operations against in-memory specifications and checks what they leave
 * behind. A test builds a specification, wraps it in a stub logic whose options processor has been
 * given a command line, executes operations, and then reads back properties, help text or
 * collected issues. The operations pass state to each other through that logic: its specification
 * and its processor. The test on the shipped database runs the full chain of refining help,
 * initializing, verifying and applying, while others start directly at the step they examine.
 */
#include "logic/cmd_operations.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "domain/installer_database.h"
#include "domain/specification.h"
#include "files/memory_file.h"
#include "foundation/installer_error_codes.h"
#include "logic/installer_options.h"
#include "logic/options_processor.h"
#include "settings_test_util.h"

namespace {

using logic_test::ShippedDatabase;
using logic_test::SpecificationOf;


// Supplies the pure plumbing a logic needs and leaves the context hooks empty, so the operations
// work on exactly the specification the test built.
class LocalSpecificationLogic : public VexaInstaller::InstallerLogicBase {
public:
    explicit LocalSpecificationLogic(std::shared_ptr<EnterpriseInstaller::Specification> specification)
    {
        // Put straight into the local context because SetUpLocalContext does nothing in this class
        // and would never supply a specification.
        LocalContext().specification = std::move(specification);
    }
    void SetInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>,
                              std::shared_ptr<EnterpriseInstaller::Specification>) override
    {
    }
    void SetExtraInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>) override {}
    void SetUpLocalContext() override {}
    void SetUpMstContext() override {}
    std::unique_ptr<EnterpriseInstaller::Inspector> CreateInspector(const std::wstring&) override
    {
        // An operation that unexpectedly asks for an inspector fails the test here instead of
        // carrying on with a null pointer.
        throw std::logic_error("no inspectors here");
    }
    void OnMstContextSetUp() override {}
    void OnLocalContextSetUp() override {}
};

// Each call makes a fresh processor, so no options carry over between logics. The specification is
// shared with the caller, which lets a test read the operation's changes through its own pointer.
std::shared_ptr<LocalSpecificationLogic> LogicWith(const EnterpriseInstaller::SpecificationPtr& specification,
                                              const std::wstring& line)
{
    auto logic = std::make_shared<LocalSpecificationLogic>(specification);
    auto processor = std::make_shared<VexaInstaller::OptionsProcessor>(line);
    processor->Add(std::make_shared<VexaInstaller::InstallerOptionsProvider>());
    logic->SetOptionsProcessor(processor);
    return logic;
}

// Keeps the texts in the order they arrive, so a test can compare both content and order with one
// vector comparison.
class IssueTexts : public EnterpriseInstaller::IssueConsumer {
public:
    void Consume(const EnterpriseInstaller::Issue& issue) override { texts.push_back(issue.text); }
    std::vector<std::wstring> texts;
};

EnterpriseInstaller::OperationHandlerImpl g_handler(nullptr, nullptr, nullptr);

TEST(RefineCmdHelpOperation, AppendsComponentsAndGroups)
{
    // Covers the cases the component list must tell apart. "a" and "b" are listed although one has
    // selection.state 1 and the other 0: having the property counts, not its value. "core" is left
    // out because it is marked supportive, "notSelectable" because it has no selection.state, and
    // "g" goes to the group section.
    const auto specification = SpecificationOf({
        {{"id", L"componentsOptions"}, {"options.group", L"0"}, {"add-components.description", L"Values:"}},
        {{"id", L"a"}, {"displayName", L"Agent A"}, {"selection.state", L"1"}},
        {{"id", L"core"}, {"displayName", L"Core"}, {"selection.state", L"1"}, {"selection.supportive", L"1"}},
        {{"id", L"notSelectable"}, {"displayName", L"N"}},
        {{"id", L"b"}, {"displayName", L"Agent B"}, {"selection.state", L"0"}},
        {{"id", L"g"}, {"componentGroup.name", L"all"}, {"componentGroup.description", L"Everything"}},
    });
    auto logic = LogicWith(specification, L"");
    VexaInstaller::RefineCmdHelpOperation(logic).Execute(g_handler);
    // The lists are appended to the description already stored, so "Values:" stays in front.
    // Components appear as id and displayName, groups as name and description.
    EXPECT_EQ(specification->Get(L"componentsOptions")->GetProperty("add-components.description"),
              L"Values:\n      a - Agent A\n      b - Agent B\n\nSupported group values:\n      all - Everything");

    // Without any group unit the "Supported group values" heading must be missing too, not left
    // with nothing under it.
    const auto noGroups = SpecificationOf({
        {{"id", L"componentsOptions"}, {"add-components.description", L"V:"}},
        {{"id", L"a"}, {"displayName", L"Agent A"}, {"selection.state", L"1"}},
    });
    VexaInstaller::RefineCmdHelpOperation(LogicWith(noGroups, L"")).Execute(g_handler);
    EXPECT_EQ(noGroups->Get(L"componentsOptions")->GetProperty("add-components.description"), L"V:\n      a - Agent A");

    // With no componentsOptions unit there is no description to extend, and the operation has to
    // accept that quietly.
    const auto none = SpecificationOf({{{"id", L"a"}, {"displayName", L"A"}, {"selection.state", L"1"}}});
    EXPECT_NO_THROW(VexaInstaller::RefineCmdHelpOperation(LogicWith(none, L"")).Execute(g_handler));
}

TEST(CmdOperations, InitializeVerifyAndApplyTheShippedOptions)
{
    const auto specification = ShippedDatabase();
    // Mixes the accepted spellings: a value after a space, a value after "=", and switches without
    // a value. The address is given without its login and password, and reg-login without its
    // password, to provoke the three issues expected below.
    auto logic = LogicWith(specification, L"--quiet --installation-files C:\\files --esxi-address=h --reg-login=u "
                                          L"--install-dir=C:\\x --scan-agent");
    // This option is not known to the processor until InitializeCmdOperation has run; the same
    // query succeeds a few lines later.
    EXPECT_FALSE(logic->GetOptionsProcessor()->HasOption("reg-login"));
    VexaInstaller::RefineCmdHelpOperation(logic).Execute(g_handler);
    VexaInstaller::InitializeCmdOperation(logic).Execute(g_handler);
    EXPECT_EQ(logic->GetOptionsProcessor()->GetOption("reg-login"), L"u");
    auto collector = std::make_shared<IssueTexts>();
    VexaInstaller::VerifyCmdOperation verify(logic, collector);
    EXPECT_EQ(verify.GetName(), "VerifyCmdOperation");
    verify.Execute(g_handler);
    // Comparing the whole vector also proves that nothing else on this command line was reported.
    EXPECT_EQ(collector->texts,
              (std::vector<std::wstring>{
                  L"Parameter 'esxi-login' must be specified if parameter 'esxi-address' is specified.",
                  L"Parameter 'esxi-password' must be specified if parameter 'esxi-address' is specified.",
                  L"Parameter 'reg-password' must be specified if parameter 'reg-login' is specified."}));
    // The help text must contain the component list that RefineCmdHelpOperation added to the
    // description before the options were initialized.
    const std::wstring help = logic->GetOptionsProcessor()->GetHelpText();
    EXPECT_NE(help.find(L"Supported component values:\n      agentForSas - File Sync & Share Agent\n      agentForAd - "), std::wstring::npos) << testing::PrintToString(help);

    // Verification has reported three issues to the collector but blocks nothing by itself, so
    // applying still works on the same logic. The switch --quiet becomes "1", while options with
    // values are copied as given.
    VexaInstaller::ApplyCmdOperation(logic).Execute(g_handler);
    EXPECT_EQ(specification->Get(L"intermediateSettings")->GetProperty("silentMode"), L"1");
    EXPECT_EQ(specification->Get(L"installationFiles")->GetProperty("settings.source"), L"C:\\files");
    EXPECT_EQ(specification->Get(L"registration")->GetProperty("settings.login"), L"u");
    EXPECT_EQ(specification->Get(L"product")->GetProperty("settings.targetDir"), L"C:\\x");
    EXPECT_EQ(specification->Get(L"agentForEsx")->GetProperty("settings.esxServer.host"), L"h");
}

TEST(ApplyCmdOperation, AMissingSettingStopsWithItsPropertyNamed)
{
    const auto specification = SpecificationOf({
        {{"id", L"intermediateSettings"}, {"silentMode", L""}, {"continue", L""}},
        {{"id", L"installationFiles"}, {"settings.source", L"old"}},
    });
    // "skip-sha2-kb-check" names intermediateSettings.skipSha2KbCheck, which
    // this database lacks; "installation-files" comes in a later group.
    auto logic = LogicWith(specification, L"--continue --skip-sha2-kb-check --quiet --installation-files=new");
    // If Execute returned normally, ADD_FAILURE would record it; otherwise the test would pass
    // without checking the error at all.
    try {
        VexaInstaller::ApplyCmdOperation(logic).Execute(g_handler);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), EnterpriseInstaller::ErrorCode::SettingsNotFound);
        EXPECT_EQ(error.GetDescription(),
                  L"Settings that have ID 'intermediateSettings.skipSha2KbCheck' are not found in the repository.");
    }
    // Settings written before the failure stay written. silentMode is "1" although --quiet follows
    // the failing option on the line, so the order of applying is not the order of typing.
    EXPECT_EQ(specification->Get(L"intermediateSettings")->GetProperty("silentMode"), L"1");
    EXPECT_EQ(specification->Get(L"intermediateSettings")->GetProperty("continue"), L"1");
    EXPECT_EQ(specification->Get(L"installationFiles")->GetProperty("settings.source"), L"old");
    // The failed write must not create the missing property as a side effect.
    EXPECT_FALSE(specification->Get(L"intermediateSettings")->HasProperty("skipSha2KbCheck"));
}

TEST(ApplyCmdOperation, EsxiOptionsOn32BitWindowsNameTheMissingUnit)
{
    const auto specification = ShippedDatabase("x86");
    // Guards the premise: the x86 database has no such unit. If it gained one, the test should
    // stop here rather than fail confusingly later.
    ASSERT_EQ(specification->Find(L"agentForEsx"), nullptr);
    auto logic = LogicWith(specification, L"--esxi-login=u");
    VexaInstaller::InitializeCmdOperation(logic).Execute(g_handler);
    try {
        VexaInstaller::ApplyCmdOperation(logic).Execute(g_handler);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), EnterpriseInstaller::ErrorCode::SettingsNotFound);
        // The reported ID joins the unit "agentForEsx" and the property path
        // "settings.esxServer.user" with a dot, so the message names the full target even when the
        // whole unit is absent.
        EXPECT_EQ(error.GetDescription(),
                  L"Settings that have ID 'agentForEsx.settings.esxServer.user' are not found in the repository.");
    }
}

TEST(ApplyCmdOperation, OptionsNotGivenOrWithoutPropertyAreLeftAlone)
{
    // The starting values are recognizable and non-empty, so even a write of "0" or an empty
    // string for an option that was not given would show up.
    const auto specification = SpecificationOf({
        {{"id", L"intermediateSettings"}, {"silentMode", L"kept"}},
        {{"id", L"installationFiles"}, {"settings.source", L"old"}},
    });
    auto logic = LogicWith(specification, L"--help --log-dir=C:\\logs");
    VexaInstaller::ApplyCmdOperation(logic).Execute(g_handler);
    EXPECT_EQ(specification->Get(L"intermediateSettings")->GetProperty("silentMode"), L"kept");
    EXPECT_EQ(specification->Get(L"installationFiles")->GetProperty("settings.source"), L"old");
}

}  // namespace
