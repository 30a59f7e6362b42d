// The registration check against the loopback cloud service (real HTTPS with
// the test CA): every mode, the account's roles and cloud hosts, the
// registration server's metadata, and where the check's result goes.
#include "registration/cloud_registration_check.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "domain/connection_check.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "logic/http_proxy_settings.h"
#include "net/http_error.h"
#include "registration/server_api.h"
#include "registration/ulvo_api.h"
#include "registration_test_util.h"
#include "system/registry.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/machine_fixture.h"

namespace {

using registration_test::Fresh;
using registration_test::Kept;
using registration_test::MakeSpecification;
using registration_test::TableExpert;
using VexaInstaller::CheckCloudRegistrationOperation;
using VexaInstaller::CloudRegistrationCheckServices;

constexpr wchar_t kLogin[] = L"user@example.test";
constexpr wchar_t kPassword[] = L"Correct horse 1";

using Settings = registration_test::StoredRegistration;

class CloudRegistrationCheck : public testpeers::HttpPeerTest<testsupport::MachineTest> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(HttpPeerTest::SetUp());
        SetCloudPort(peer_->HttpsPort());
    }

    void SetCloudPort(int port) { port_.Set(std::to_wstring(port)); }

    // The registration unit with these settings, an agent that the
    // installation newly installs over no agent core, and the proxy unit.
    void Make(const Settings& settings, bool agentInstalling = true)
    {
        specification_ = MakeSpecification({
            {{"id", L"registration"},
             {"settings.mode", settings.mode},
             {"settings.address", settings.address},
             {"settings.dcAddress", settings.dcAddress},
             {"settings.login", settings.login},
             {"settings.password", settings.password},
             {"settings.regToken", settings.regToken},
             {"settings.refreshToken", settings.refreshToken},
             {"settings.clientId", settings.clientId}},
            {{"id", L"httpProxy"},
             {"settings.mode", L"none"},
             {"settings.address", L""},
             {"settings.login", L""},
             {"settings.password", L""}},
            {{"id", L"agentCore"}},
            {{"id", L"agent"}, {"registration", L""}, {"registration.predecessor", L"agentCore"}},
        });
        auto expert = std::make_shared<TableExpert>();
        expert->states[L"agent"] = agentInstalling ? Fresh() : Kept();
        expert->states[L"agentCore"] = Fresh();
        ulvo_ = std::make_shared<VexaInstaller::UlvoManagementImpl>(specification_, expert);
        proxy_ = std::make_shared<VexaInstaller::HttpProxySettings>(specification_);
    }

    std::shared_ptr<CheckCloudRegistrationOperation> Check(bool rethrow)
    {
        CloudRegistrationCheckServices services{specification_, ulvo_, proxy_, caFile_};
        return std::make_shared<CheckCloudRegistrationOperation>([services] { return services; }, rethrow);
    }

    // The code of the check's error (0 when it passes), with rethrow set.
    uint32_t Run(Common::Error* raised = nullptr)
    {
        try {
            Check(true)->Execute(handler_);
            return 0;
        } catch (const Common::Error& error) {
            if (raised != nullptr)
                *raised = error;
            return error.GetCode();
        }
    }

    static std::string Cloud(const std::string& scenario) { return "https://localhost/cloud/" + scenario; }
    static std::wstring WideCloud(const std::string& scenario)
    {
        const std::string text = Cloud(scenario);
        return std::wstring(text.begin(), text.end());
    }

    registration_test::ScopedDebugValue port_{L"CloudServicePort"};
    std::string caFile_ = peer_ != nullptr ? peer_->CaFile() : std::string();
    registration_test::LogCapture log_{machine_};
    EnterpriseInstaller::SpecificationPtr specification_;
    std::shared_ptr<VexaInstaller::UlvoManagementImpl> ulvo_;
    std::shared_ptr<VexaInstaller::HttpProxySettings> proxy_;
    EnterpriseInstaller::OperationHandlerImpl handler_{nullptr, nullptr, nullptr};
};

TEST_F(CloudRegistrationCheck, ModesWithoutARegistrationCheckAreSkipped)
{
    for (const wchar_t* mode : {L"skip", L"", L"script", L"By-Token", L"no-auth"}) {
        SCOPED_TRACE(std::string(mode, mode + std::wcslen(mode)));
        Make({mode});
        EXPECT_EQ(Run(), 0u);
        EXPECT_TRUE(ulvo_->GetValidationError().IsEmpty());
    }
    EXPECT_TRUE(log_.Contains("mode: 'skip'."));
    EXPECT_TRUE(log_.Contains("any registerable component is installing: '1'."));
    EXPECT_TRUE(log_.Contains("Skipped."));

    // Nothing that needs registering is newly installed: even a mode whose
    // values are missing passes.
    Make({L"by-credentials"}, false);
    EXPECT_EQ(Run(), 0u);
    EXPECT_TRUE(log_.Contains("any registerable component is installing: '0'."));
}

struct ValueCase {
    const char* name;
    Settings settings;
    uint32_t expected;
    const char* logged;  // nullptr: nothing more to look for
};

TEST_F(CloudRegistrationCheck, TokenModesCheckOnlyThatTheirValuesArePresent)
{
    const ValueCase cases[] = {
        {"TokenWithoutAddress", {L"by-token", L"https://a.example", L"", L"", L"", L"t"}, 0x627569, "address: ''."},
        {"TokenWithoutToken", {L"by-token", L"", L"https://dc.invalid"}, 0x62756A, "address: 'https://dc.invalid'."},
        // A wrong token passes: it is not validated in advance, and nothing is contacted.
        {"Token", {L"by-token", L"", L"https://dc.invalid", L"", L"", L"wrong"}, 0,
         "A registration token is not validated. Skipped"},
        {"RefreshWithoutAddress", {L"by-refresh-token", L"", L"", L"", L"", L"", L"r", L"c"}, 0x627569, nullptr},
        {"RefreshWithoutToken", {L"by-refresh-token", L"", L"https://dc.invalid", L"", L"", L"", L"", L"c"}, 0x62757C,
         nullptr},
        {"RefreshWithoutClient", {L"by-refresh-token", L"", L"https://dc.invalid", L"", L"", L"", L"r", L""}, 0x62757D,
         nullptr},
        {"Refresh", {L"by-refresh-token", L"", L"https://dc.invalid", L"", L"", L"", L"r", L"c"}, 0,
         "A registration token is not validated. Skipped"},
        {"CredentialsWithoutAddress", {L"by-credentials", L"", L"", kLogin, kPassword}, 0x627569, nullptr},
        {"CredentialsWithoutPassword", {L"by-credentials", L"https://a.invalid", L"", kLogin, L""}, 0x627568, nullptr},
        {"CredentialsWithoutLogin", {L"by-credentials", L"https://a.invalid", L"", L"", kPassword}, 0x627568, nullptr},
        {"DeviceFlowWithoutAddress", {L"device-flow", L"https://a.example"}, 0x627569, nullptr},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.settings);
        EXPECT_EQ(Run(), c.expected);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log_.Contains(c.logged)) << log_.Text();
        }
    }
}

TEST_F(CloudRegistrationCheck, DeviceFlowAsksTheRegistrationServerForItsMetadata)
{
    Make({L"device-flow", L"", WideCloud("ok").c_str()});
    EXPECT_EQ(Run(), 0u);
    const std::string port = std::to_string(peer_->HttpsPort());
    EXPECT_TRUE(log_.Contains("host: 'https://localhost/cloud/ok/bc', port: '" + port + "'.")) << log_.Text();

    // Trailing separators and blanks go before "/bc" is appended: no double
    // slash reaches the server.
    for (const wchar_t* typed : {L"/", L"\\", L"/ ", L"//"}) {
        SCOPED_TRACE(std::string(typed, typed + std::wcslen(typed)));
        Make({L"device-flow", L"", (WideCloud("ok") + typed).c_str()});
        EXPECT_EQ(Run(), 0u);
        EXPECT_TRUE(log_.Contains("host: 'https://localhost/cloud/ok/bc', port: '" + port + "'.")) << log_.Text();
        EXPECT_FALSE(log_.Contains("ok//bc")) << log_.Text();
    }

    struct Failure {
        const char* scenario;
        uint32_t cause;
        const wchar_t* causeText;
    };
    const Failure failures[] = {
        {"missing", 0x627565, L"HTTP status code: 404."},
        {"garbage", RegistrationRestApi::kJsonParseCode, nullptr},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.scenario);
        Make({L"device-flow", L"", WideCloud(f.scenario).c_str()});
        Common::Error error;
        ASSERT_EQ(Run(&error), 0x627566u);
        const std::wstring text = Common::Error::GetFullText(error);
        EXPECT_NE(text.find(L"Cannot connect to server '" + WideCloud(f.scenario) + L"/bc' using port '" +
                            std::to_wstring(peer_->HttpsPort()) + L"'."),
                  std::wstring::npos)
            << std::string(text.begin(), text.end());
        EXPECT_EQ(error.GetCause().GetCode(), f.cause);
        if (f.causeText != nullptr) {
            EXPECT_NE(text.find(f.causeText), std::wstring::npos);
        }
    }
}

TEST_F(CloudRegistrationCheck, DeviceFlowTrustsOnlyTheInstallersCertificates)
{
    caFile_ = peer_->OtherCaFile();
    Make({L"device-flow", L"", WideCloud("ok").c_str()});
    Common::Error error;
    ASSERT_EQ(Run(&error), 0x627566u);
    EXPECT_EQ(error.GetCause().GetCode(), Http::kTransferErrorCode);
}

TEST_F(CloudRegistrationCheck, CredentialsOfAnAdministratorSkipTheHostCheck)
{
    Make({L"by-credentials", WideCloud("admin").c_str(), L"", kLogin, kPassword});
    ulvo_->SetUnavailableCriticalServices({"left from before"});
    EXPECT_EQ(Run(), 0u);
    EXPECT_TRUE(log_.Contains("User roles: readonly, company_admin")) << log_.Text();
    EXPECT_TRUE(log_.Contains("Checking access rights..."));
    EXPECT_FALSE(log_.Contains("Checking connection to hosts in cloud..."));
    EXPECT_TRUE(ulvo_->GetUnavailableCriticalServices().empty());
    EXPECT_TRUE(ulvo_->GetUnavailableServices().empty());
    // The password reaches the server, never the log.
    EXPECT_FALSE(log_.Contains("Correct horse")) << log_.Text();
}

TEST_F(CloudRegistrationCheck, CredentialsOfAUserCheckEveryCloudHost)
{
    Make({L"by-credentials", WideCloud("user").c_str(), L"", kLogin, kPassword});
    EXPECT_EQ(Run(), 0u);
    const std::string port = std::to_string(peer_->HttpsPort());
    EXPECT_TRUE(log_.Contains("Checking connection to hosts in cloud..."));
    EXPECT_TRUE(log_.Contains("host: '127.0.0.1:" + port + " (web)'.")) << log_.Text();
    EXPECT_TRUE(log_.Contains("host: 'localhost:" + port + " (backup_server)'."));
    EXPECT_TRUE(ulvo_->GetUnavailableCriticalServices().empty());
}

TEST_F(CloudRegistrationCheck, UnreachableCriticalHostsFailTheCheckAfterAllWereTried)
{
    Make({L"by-credentials", WideCloud("userdown").c_str(), L"", kLogin, kPassword});
    EXPECT_EQ(Run(), 0x627567u);
    EXPECT_EQ(ulvo_->GetUnavailableCriticalServices(),
              (std::vector<std::string>{"127.0.0.1:1 (web)", "127.0.0.1:1 (backup_server)"}));
    // Letter case matters; a port outside 1-65535 is never tried.
    EXPECT_EQ(ulvo_->GetUnavailableServices(),
              (std::vector<std::string>{"127.0.0.1:1 (Web)", "127.0.0.1:1 (storage)", "127.0.0.1:70000 (mail)"}));
    EXPECT_TRUE(log_.Contains("Connection to '127.0.0.1:1 (web)' is not available. It's critical."));
    EXPECT_TRUE(log_.Contains("Connection to '127.0.0.1:1 (Web)' is not available."));
    EXPECT_FALSE(log_.Contains("(index)' is not available"));

    // Without rethrow the error is parked and the lists stay readable; a
    // check in another mode leaves the lists alone and clears the error.
    Check(false)->Execute(handler_);
    EXPECT_EQ(ulvo_->GetValidationError().GetCode(), 0x627567u);
    specification_->Get(L"registration")->SetProperty("settings.mode", L"skip");
    Check(false)->Execute(handler_);
    EXPECT_TRUE(ulvo_->GetValidationError().IsEmpty());
    EXPECT_EQ(ulvo_->GetUnavailableCriticalServices().size(), 2u);
}

TEST_F(CloudRegistrationCheck, APortBeyondRangeIsNeverTried)
{
    Make({L"by-credentials", WideCloud("bigport").c_str(), L"", kLogin, kPassword});
    EXPECT_EQ(Run(), 0x627567u);
    EXPECT_EQ(ulvo_->GetUnavailableCriticalServices(), std::vector<std::string>{"127.0.0.1:0 (web)"});
}

TEST_F(CloudRegistrationCheck, AccountAnswersBecomeTheCheck)
{
    const ValueCase cases[] = {
        {"ReadOnly", {L"by-credentials", L"", L"", kLogin, kPassword}, Ulvo::kReadOnlyAccountCode, nullptr},
        {"NoPersonalTenant", {L"by-credentials", L"", L"", kLogin, kPassword}, Ulvo::kNoPersonalTenantCode, nullptr},
        {"WrongPassword", {L"by-credentials", L"", L"", kLogin, L"Correct horse 2"}, Ulvo::kUnauthorizedCode,
         nullptr},
    };
    const char* scenarios[] = {"readonly", "nopersonal", "user"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        Settings settings = cases[i].settings;
        const std::wstring address = WideCloud(scenarios[i]);
        settings.address = address.c_str();
        Make(settings);
        ulvo_->SetUnavailableServices({"left from before"});
        Common::Error error;
        EXPECT_EQ(Run(&error), cases[i].expected) << std::string(Common::Error::GetFullText(error).begin(),
                                                                  Common::Error::GetFullText(error).end());
        // A failure before the hosts were asked leaves empty lists.
        EXPECT_TRUE(ulvo_->GetUnavailableServices().empty());
    }
    EXPECT_FALSE(log_.Contains("Checking connection to hosts in cloud..."));
}

TEST_F(CloudRegistrationCheck, AnUnreachableAccountServerIsNamedWithItsPort)
{
    SetCloudPort(1);
    Make({L"by-credentials", WideCloud("user").c_str(), L"", kLogin, kPassword});
    Common::Error error;
    ASSERT_EQ(Run(&error), 0x627566u);
    EXPECT_EQ(error.GetCause().GetCode(), EnterpriseInstaller::kConnectionFailed);
    const std::wstring text = Common::Error::GetFullText(error);
    EXPECT_NE(text.find(L"Cannot connect to server 'https://localhost/cloud/user' using port '1'."), std::wstring::npos);
}

// An address typed with a password in its user part: the log line and the
// error name it masked.
TEST_F(CloudRegistrationCheck, APasswordInTheAddressIsNeverShown)
{
    SetCloudPort(1);
    for (const wchar_t* mode : {L"by-credentials", L"device-flow"}) {
        SCOPED_TRACE(std::string(mode, mode + std::wcslen(mode)));
        const std::wstring address = L"https://joe:s3cret@localhost/cloud/ok";
        Make({mode, address.c_str(), address.c_str(), kLogin, kPassword});
        Common::Error error;
        EXPECT_NE(Run(&error), 0u);
        EXPECT_TRUE(log_.Contains("host: 'https://joe:*****@localhost/cloud/ok")) << log_.Text();
        EXPECT_FALSE(log_.Contains("s3cret")) << log_.Text();
        EXPECT_EQ(Common::Error::GetFullText(error).find(L"s3cret"), std::wstring::npos);
    }
}

TEST_F(CloudRegistrationCheck, AnInvalidProxyStopsTheCheckFirst)
{
    Make({L"by-token", L"", L"", L"", L"", L""});
    proxy_->SetError(Common::Error(COMMON_LOCATION, 0x6275F0, L"The proxy port is out of range."));
    EXPECT_EQ(Run(), 0x6275F0u);
    EXPECT_TRUE(log_.Contains("HTTP proxy settings is not valid."));
}

TEST_F(CloudRegistrationCheck, WithoutRethrowTheErrorIsParkedAndAPassClearsIt)
{
    Make({L"by-token", L"", L"https://dc.invalid"});
    auto check = Check(false);
    EXPECT_NO_THROW(check->Execute(handler_));
    EXPECT_EQ(ulvo_->GetValidationError().GetCode(), 0x62756Au);
    EXPECT_TRUE(log_.Contains("Validation error:\n'"));
    specification_->Get(L"registration")->SetProperty("settings.regToken", L"t");
    EXPECT_NO_THROW(check->Execute(handler_));
    EXPECT_TRUE(ulvo_->GetValidationError().IsEmpty());
    EXPECT_EQ(check->GetName(), "CheckCloudRegistrationOperation");
}

TEST(StripScheme, TakesTheHostOfAnAddress)
{
    struct Case {
        const char* url;
        const char* host;
    };
    const Case cases[] = {
        {"https://cloud.example", "cloud.example"},
        {"cloud.example", "cloud.example"},
        {"https://cloud.example/path/x", "cloud.example"},
        {"https://cloud.example:8443/x", "cloud.example"},
        {"https://[::1]:8443/x", "[::1]"},
        {"https://[::1]", "[::1]"},
        {"http://127.0.0.1?x=1", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(VexaInstaller::StripScheme(c.url), c.host);
    }
}

}  // namespace
