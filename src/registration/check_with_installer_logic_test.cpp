// The check and the option operations built as the program builds them: over
// the edition's installer logic, whose contexts get their registration
// settings from the makers this layer registers.
#include "registration/cloud_registration_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "domain/installation_files_resolution.h"
#include "foundation/error.h"
#include "foundation/resource_archive.h"
#include "logic/cloud_installer_logic.h"
#include "logic/edition_makers.h"
#include "logic/options_processor.h"
#include "packages/installation_files.h"
#include "registration/registration_makers.h"
#include "registration/registration_option_operations.h"
#include "registration/registration_makers.h"
#include "registration/ulvo_management.h"
#include "peer_requests.h"
#include "registration_test_util.h"
#include "testpeers/http_peer.h"
#include "testsupport/environment.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/memory_archive.h"

namespace {

class CheckWithInstallerLogic : public testsupport::MachineTest {
protected:
    CheckWithInstallerLogic()
    {
        Common::SetResourceArchive(std::make_shared<testsupport::MemoryArchive>(std::map<std::string, std::string>{
            {"resource.xml", registration_test::kLogicResourceXml},
            {EnterpriseInstaller::kFileDigestListEntry,
             testsupport::Sha256Hex(registration_test::kLogicResourceXml) + "  resource.xml\n"}}));
        ::CreateDirectoryW(L"C:\\Program Files", nullptr);
        VexaInstaller::RegisterRegistrationMakers();
    }
    ~CheckWithInstallerLogic() override
    {
        VexaInstaller::SetUlvoManagementMaker(nullptr);
        Common::SetResourceArchive(nullptr);
    }

    std::shared_ptr<VexaInstaller::InstallerLogic> Logic(const std::wstring& commandLine)
    {
        auto logic = std::make_shared<VexaInstaller::InstallerLogic>();
        logic->SetOptionsProcessor(std::make_shared<VexaInstaller::OptionsProcessor>(commandLine));
        logic->SetInstallationFiles(std::make_shared<EnterpriseInstaller::EmbeddedInstallationFiles>(), nullptr);
        logic->SetUpLocalContext();
        return logic;
    }

    testsupport::ScopedEnvironment programFiles_{"ProgramW6432", "C:\\Program Files"};
    registration_test::LogCapture log_{machine_};
    EnterpriseInstaller::OperationHandlerImpl handler_{nullptr, nullptr, nullptr};
};

TEST_F(CheckWithInstallerLogic, SkipModePassesAndClearsTheContextsValidationError)
{
    auto logic = Logic(L"");
    logic->GetSpecification()->Get(L"registration")->SetProperty("settings.mode", L"skip");
    const auto settings = VexaInstaller::AsUlvoManagementImpl(logic->GetUlvoManagement());
    settings->SetValidationError(Common::Error(COMMON_LOCATION, 0x62756A, L"earlier"));

    VexaInstaller::CheckCloudRegistrationOperation(logic, true).Execute(handler_);
    EXPECT_TRUE(settings->GetValidationError().IsEmpty());
    EXPECT_TRUE(log_.Contains("mode: 'skip'.")) << log_.Text();
    EXPECT_TRUE(log_.Contains("Skipped."));
}

TEST_F(CheckWithInstallerLogic, WithoutAContextNothingPasses)
{
    auto logic = std::make_shared<VexaInstaller::InstallerLogic>();
    // No context set up: nothing to check against, and nothing may pass.
    EXPECT_THROW(VexaInstaller::CheckCloudRegistrationOperation(logic, true).Execute(handler_), Common::Error);
}

TEST_F(CheckWithInstallerLogic, TheAddressOptionReachesTheCheck)
{
    auto logic = Logic(L"--quiet");
    const auto unit = logic->GetSpecification()->Get(L"registration");
    unit->SetProperty("settings.mode", L"by-token");
    auto processor = std::make_shared<VexaInstaller::OptionsProcessor>(L"--reg-address=https://dc.invalid");
    class Address : public VexaInstaller::OptionsProvider {
    public:
        void GetOptions(std::vector<VexaInstaller::OptionDescription>& options) override
        {
            VexaInstaller::OptionDescription option;
            option.name = "reg-address";
            option.takesValue = 1;
            options.push_back(option);
        }
    };
    processor->Add(std::make_shared<Address>());
    logic->SetOptionsProcessor(processor);
    VexaInstaller::ResolveRegistrationAddressOperation(logic).Execute(handler_);
    EXPECT_EQ(unit->GetProperty("settings.dcAddress"), L"https://dc.invalid");
    // The agent of this database has no feature: nothing needs registering
    // and even the missing token passes.
    VexaInstaller::CheckCloudRegistrationOperation(logic, true).Execute(handler_);
    EXPECT_TRUE(log_.Contains("any registerable component is installing: '0'.")) << log_.Text();
}

// The check as the logic's batches make it, by its name from the makers the
// program registers (the Windows build once made none, and every Tune batch
// failed), asks the registration server over the logic's settings.
TEST_F(CheckWithInstallerLogic, TheCheckMadeByNameAsksTheRegistrationServer)
{
    testpeers::HttpPeer peer;
    ASSERT_TRUE(peer.Started()) << peer.Failure();
    registration_test::ScopedDebugValue port(L"CloudServicePort");
    port.Set(std::to_wstring(peer.HttpPort()));
    // The agent is newly installed, so its registration is checked.
    registration_test::MakeSettingsOverANewAgent();
    auto logic = Logic(L"");
    const auto unit = logic->GetSpecification()->Get(L"registration");
    unit->SetProperty("settings.mode", L"device-flow");
    struct Case {
        const char* scenario;
        uint32_t expected;  // 0: the check passes
        uint32_t cause;
    };
    const Case cases[] = {{"ok", 0, 0}, {"missing", 0x627566, 0x627565}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const std::string address = "http://localhost/cloud/" + std::string(c.scenario);
        unit->SetProperty("settings.dcAddress", std::wstring(address.begin(), address.end()));
        const auto check = VexaInstaller::MakeOperation("CheckCloudRegistrationOperation", logic, true);
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->GetName(), "CheckCloudRegistrationOperation");
        uint32_t code = 0;
        uint32_t cause = 0;
        try {
            check->Execute(handler_);
        } catch (const Common::Error& error) {
            code = error.GetCode();
            cause = error.GetCause().GetCode();
        }
        EXPECT_EQ(code, c.expected);
        EXPECT_EQ(cause, c.cause);
        EXPECT_TRUE(log_.Contains("host: '" + address + "/bc', port: '" + std::to_string(peer.HttpPort()) + "'."))
            << log_.Text();
    }
    EXPECT_EQ(registration_test::PeerRequests(peer.HttpUrl(), "/cloud/ok/bc/.well-known/openid-configuration"), 1);
}

}  // namespace
