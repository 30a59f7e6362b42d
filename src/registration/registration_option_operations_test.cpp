#include "registration/registration_option_operations.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "logic/edition_makers.h"
#include "logic/installer_logic.h"
#include "logic/options_processor.h"
#include "registration/registration_makers.h"
#include "registration/ulvo_management.h"
#include "registration_test_util.h"
#include "testsupport/machine_fixture.h"

namespace {

using registration_test::MakeSpecification;
using registration_test::RegistrationUnit;

// A logic whose current context has only a specification.
class SpecificationLogic : public VexaInstaller::InstallerLogicBase {
public:
    SpecificationLogic(EnterpriseInstaller::SpecificationPtr specification, const std::wstring& commandLine)
    {
        LocalContext().specification = std::move(specification);
        auto processor = std::make_shared<VexaInstaller::OptionsProcessor>(commandLine);
        processor->Add(std::make_shared<Options>());
        SetOptionsProcessor(processor);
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
        throw std::logic_error("no inspectors here");
    }
    void OnMstContextSetUp() override {}
    void OnLocalContextSetUp() override {}

private:
    class Options : public VexaInstaller::OptionsProvider {
    public:
        void GetOptions(std::vector<VexaInstaller::OptionDescription>& options) override
        {
            VexaInstaller::OptionDescription address;
            address.name = "reg-address";
            address.takesValue = 1;
            options.push_back(address);
            for (const char* name : {"quiet", "fss-onboarding-auto-start"}) {
                VexaInstaller::OptionDescription option;
                option.name = name;
                options.push_back(option);
            }
        }
    };
};

EnterpriseInstaller::OperationHandlerImpl g_handler(nullptr, nullptr, nullptr);

struct AddressCase {
    const char* name;
    const wchar_t* mode;
    const wchar_t* line;
    const wchar_t* address;    // expected "settings.address"
    const wchar_t* dcAddress;  // expected "settings.dcAddress"
    const char* logged;        // nullptr: nothing
};

const AddressCase kAddressCases[] = {
    {"DeviceFlow", L"device-flow", L"--reg-address=https://dc.example/", L"old", L"https://dc.example/",
     "dc address: 'https://dc.example/'."},
    {"Token", L"by-token", L"--reg-address=dc.example", L"old", L"dc.example", "dc address: 'dc.example'."},
    {"Credentials", L"by-credentials", L"--reg-address=cloud.example", L"cloud.example", L"old",
     "address: 'cloud.example'."},
    {"RefreshTokenGoesToTheAddress", L"by-refresh-token", L"--reg-address=r.example", L"r.example", L"old",
     "address: 'r.example'."},
    {"ModeNotKnownYet", L"", L"--reg-address=e.example", L"e.example", L"old", "address: 'e.example'."},
    // Stored as given, logged with the password of its user part masked.
    {"PasswordInTheAddress", L"by-credentials", L"--reg-address=https://joe:s3cret@cloud.example",
     L"https://joe:s3cret@cloud.example", L"old", "address: 'https://joe:*****@cloud.example'."},
    {"PasswordInTheDcAddress", L"device-flow", L"--reg-address=https://joe:s3cret@dc.example", L"old",
     L"https://joe:s3cret@dc.example", "dc address: 'https://joe:*****@dc.example'."},
    {"OtherCaseIsAnotherMode", L"Device-Flow", L"--reg-address=x.example", L"x.example", L"old", nullptr},
    // Stored as typed: blanks and all.
    {"AsTyped", L"by-token", L"\"--reg-address= dc.example\\ \"", L"old", L" dc.example\\ ", nullptr},
    {"NoOption", L"by-token", L"--quiet", L"old", L"old", nullptr},
};

TEST(ResolveRegistrationAddressOperation, PutsTheOptionWhereTheModeReadsIt)
{
    for (const AddressCase& c : kAddressCases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        registration_test::LogCapture log(machine);
        auto specification = MakeSpecification({RegistrationUnit(c.mode)});
        const auto unit = specification->Get(L"registration");
        unit->SetProperty("settings.address", L"old");
        unit->SetProperty("settings.dcAddress", L"old");
        auto logic = std::make_shared<SpecificationLogic>(specification, c.line);
        VexaInstaller::ResolveRegistrationAddressOperation operation(logic);
        EXPECT_EQ(operation.GetName(), "ResolveRegistrationAddressOperation");
        operation.Execute(g_handler);
        EXPECT_EQ(unit->GetProperty("settings.address"), c.address);
        EXPECT_EQ(unit->GetProperty("settings.dcAddress"), c.dcAddress);
        EXPECT_FALSE(log.Contains("s3cret")) << log.Text();
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        } else if (std::wstring(c.line).find(L"reg-address") == std::wstring::npos) {
            EXPECT_FALSE(log.Contains("address:")) << log.Text();
        }
    }
}

TEST(ResolveRegistrationAddressOperation, WithoutTheUnitNothingHappens)
{
    auto specification = MakeSpecification({{{"id", L"agent"}}});
    auto logic = std::make_shared<SpecificationLogic>(specification, L"--reg-address=a.example");
    EXPECT_NO_THROW(VexaInstaller::ResolveRegistrationAddressOperation(logic).Execute(g_handler));
}

struct AutoStartCase {
    const char* name;
    const wchar_t* line;
    const wchar_t* expected;
    const char* logged;
};

const AutoStartCase kAutoStartCases[] = {
    {"Interactive", L"", L"1", "fss onboarding auto start: '1'."},
    {"Quiet", L"--quiet", L"0", "fss onboarding auto start: '0'."},
    // The option's record has written the key already.
    {"SwitchInteractive", L"--fss-onboarding-auto-start", L"set by record",
     "The option is specified in the command line. Skipped."},
    {"SwitchQuiet", L"--quiet --fss-onboarding-auto-start", L"set by record",
     "The option is specified in the command line. Skipped."},
};

TEST(ResolveFssOnbordingAutoStartOperation, InteractiveStartsOnboardingQuietDoesNot)
{
    for (const AutoStartCase& c : kAutoStartCases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        registration_test::LogCapture log(machine);
        auto specification =
            MakeSpecification({{{"id", L"agentForSas"}, {"settings.onboardingAutoStart", L"set by record"}}});
        auto logic = std::make_shared<SpecificationLogic>(specification, c.line);
        VexaInstaller::ResolveFssOnbordingAutoStartOperation operation(logic);
        EXPECT_EQ(operation.GetName(), "ResolveFssOnbordingAutoStartOperation");
        operation.Execute(g_handler);
        EXPECT_EQ(specification->Get(L"agentForSas")->GetProperty("settings.onboardingAutoStart"), c.expected);
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    }
}

TEST(ResolveFssOnbordingAutoStartOperation, WithoutTheUnitNothingIsWrittenOrLogged)
{
    testsupport::ScopedMachine machine;
    registration_test::LogCapture log(machine);
    auto specification = MakeSpecification({RegistrationUnit(L"")});
    auto logic = std::make_shared<SpecificationLogic>(specification, L"--quiet");
    VexaInstaller::ResolveFssOnbordingAutoStartOperation(logic).Execute(g_handler);
    EXPECT_FALSE(log.Contains("fss onboarding")) << log.Text();
    EXPECT_EQ(specification->Find(L"agentForSas"), nullptr);
}

}  // namespace

// The logic's batches make this layer's operations by name once the program
// registered its makers.
TEST(RegistrationMakers, TheLogicMakesTheOperationsByName)
{
    VexaInstaller::RegisterRegistrationMakers();
    const std::vector<std::string> names = {"ResolveRegistrationAddressOperation",
                                            "ResolveFssOnbordingAutoStartOperation",
                                            "CheckCloudRegistrationOperation"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto operation = VexaInstaller::MakeOperation(name, nullptr, true);
        ASSERT_NE(operation, nullptr);
        EXPECT_EQ(operation->GetName(), name);
    }
    VexaInstaller::SetUlvoManagementMaker(nullptr);
}
