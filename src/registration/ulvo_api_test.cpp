// The account server's client against the loopback cloud service, and the
// backup console address of the registration settings.
#include "registration/ulvo_api.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "net/curl_transport.h"
#include "registration/server_api.h"
#include "registration/ulvo_management.h"
#include "registration_test_util.h"
#include "system/registry.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/machine_fixture.h"

namespace {


const VexaInstaller::Credentials kCredentials{L"user@example.test", L"Correct horse 1"};


TEST(UlvoNormalizeUrl, AddsTheSchemeAndDropsOneTrailingSeparator)
{
    struct Case {
        const char* text;
        const char* url;
    };
    const Case cases[] = {
        {"cloud.example", "https://cloud.example"},
        {"  cloud.example/ ", "https://cloud.example"},
        {"http://cloud.example/", "http://cloud.example"},
        {"https://cloud.example//", "https://cloud.example/"},
        {"https://cloud.example\\", "https://cloud.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Ulvo::NormalizeUrl(c.text), c.url);
    }
}

TEST(UlvoCloudServicePort, OnlyAPortNumberReplaces443)
{
    testsupport::ScopedMachine machine;
    registration_test::ScopedDebugValue port(L"CloudServicePort");
    EXPECT_EQ(Ulvo::CloudServicePort(), 443);
    struct Case {
        const wchar_t* value;
        int32_t port;
    };
    const Case cases[] = {{L"8443", 8443}, {L"0", 443}, {L"65536", 443}, {L"-1", 443}, {L"12ab", 443},
                          {L"", 443},      {L"1", 1},   {L"65535", 65535}, {L"0000000443", 443}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value, c.value + std::wcslen(c.value)));
        port.Set(c.value);
        EXPECT_EQ(Ulvo::CloudServicePort(), c.port);
        EXPECT_EQ(Ulvo::MakeEndpoint("https://x.example").port, c.port);
    }
}

TEST(RegistrationServerApi, AServerIsNeverTrustedUnchecked)
{
    for (int32_t kind : {0, 1, 2, 6, -1}) {
        SCOPED_TRACE(kind);
        const RegistrationRestApi::RegistrationTransport tls{kind, "", ""};
        try {
            RegistrationRestApi::ServerApi server(Http::Endpoint{"https://localhost/cloud/ok/bc", 1}, nullptr, &tls);
            ADD_FAILURE() << "made";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), 0x624E20u);
        }
    }
    EXPECT_THROW(RegistrationRestApi::ServerApi(Http::Endpoint{"https://localhost", 1}, nullptr, nullptr),
                 Common::Error);
    const RegistrationRestApi::RegistrationTransport bundle{4, "/nonexistent/ca.pem", ""};
    EXPECT_NO_THROW(RegistrationRestApi::ServerApi(Http::Endpoint{"https://localhost", 1}, nullptr, &bundle));
}

class UlvoApiPeer : public testpeers::HttpPeerTest<testsupport::MachineTest> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(HttpPeerTest::SetUp());
        port_.Set(std::to_wstring(peer_->HttpsPort()));
    }
    static Ulvo::UlvoApi Client(const std::string& scenario,
                                const VexaInstaller::Credentials& credentials = kCredentials)
    {
        return Ulvo::UlvoApi(Ulvo::MakeEndpoint("https://localhost/cloud/" + scenario), credentials, peer_->CaFile(),
                             nullptr);
    }
    registration_test::ScopedDebugValue port_{L"CloudServicePort"};
};

TEST_F(UlvoApiPeer, RolesSkipItemsWithoutARole)
{
    EXPECT_EQ(Client("readonly").GetUserRoles(), (std::vector<std::string>{"readonly", "viewer"}));
    const auto hosts = Client("user").GetHosts();
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[1].host, "localhost");
    EXPECT_EQ(hosts[1].name, "backup_server");
    EXPECT_EQ(hosts[1].port, peer_->HttpsPort());
}

struct StatusCase {
    const char* scenario;
    uint32_t code;
    int64_t status;  // the "StatusCode" field; 0: none
    const wchar_t* text;
};

const StatusCase kUlvoStatusCases[] = {
    {"status403", Ulvo::kAccessDeniedCode, 403, L"Access denied. Possible reasons:"},
    {"status404", Ulvo::kServerErrorCode, 404, L"Failed to connect to the backup account server."},
    {"status423", Ulvo::kAccountDisabledCode, 423, L"The backup account is not activated or is disabled."},
    {"status503", Ulvo::kServerErrorCode, 503, L"The management server is unavailable."},
    {"status500", Ulvo::kServerErrorCode, 500, L"An unexpected error has occurred. HTTP response code: 500."},
    {"status401", Ulvo::kUnauthorizedCode, 401, L"The login or password is incorrect."},
    {"twofactor", Ulvo::kUnauthorizedCode, 401, L"Cannot accept the credentials because two-factor"},
    {"coded", Ulvo::kUnauthorizedCode, 401, L"E42: Locked"},
    {"badshape", Ulvo::kUnexpectedResponseCode, 0, L"Unexpected response from server received."},
    {"nopersonal", Ulvo::kNoPersonalTenantCode, 0, L"A device cannot be registered for this account."},
    {"deep", Ulvo::kJsonParseCode, 0, L"Failed to parse json: "},
};

TEST_F(UlvoApiPeer, AnswersFrom400UpAreTheClientsErrors)
{
    for (const StatusCase& c : kUlvoStatusCases) {
        SCOPED_TRACE(c.scenario);
        // The 401 scenarios answer 401 to any credentials but the right ones.
        const std::string scenario = c.scenario;
        const bool unauthorized = scenario == "twofactor" || scenario == "coded" || scenario == "badshape";
        try {
            Client(scenario, unauthorized ? VexaInstaller::Credentials{L"user@example.test", L"x"} : kCredentials)
                .GetUserRoles();
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), c.code);
            const std::wstring text = Common::Error::GetFullText(error);
            EXPECT_NE(text.find(c.text), std::wstring::npos) << std::string(text.begin(), text.end());
            if (c.status != 0) {
                EXPECT_EQ(static_cast<int64_t>(error.GetNumberField("StatusCode")), c.status);
            }
            if (scenario == "badshape") {
                EXPECT_STREQ(error.GetNarrowField("Response"), "{\"error\": \"text\"}");
                EXPECT_EQ(error.GetCause().GetCode(), Ulvo::kJsonParseCode);
            }
        }
    }
}

TEST_F(UlvoApiPeer, ACertificateOfAnotherCaIsRefused)
{
    Ulvo::UlvoApi client(Ulvo::MakeEndpoint("https://localhost/cloud/user"), kCredentials, peer_->OtherCaFile(),
                         nullptr);
    EXPECT_THROW(client.GetUserRoles(), Common::Error);
}

TEST_F(UlvoApiPeer, BackupConsoleAddressComesFromTheRegionalServer)
{
    struct Case {
        const char* name;
        const wchar_t* address;
        VexaInstaller::Credentials credentials;
        const wchar_t* expected;  // nullptr: 0x624E20
    };
    const Case cases[] = {
        {"SchemeAdded", L"https://localhost/cloud/user/", kCredentials, L"https://console.example.test"},
        {"SchemeKept", L"localhost/cloud/admin", kCredentials, L"https://console.example.test"},
        // A console that names its own scheme gets no second one.
        {"PlainHttpKept", L"https://localhost/cloud/consolehttp", kCredentials, L"http://console.example.test"},
        {"SchemeInCapitalsKept", L"https://localhost/cloud/consolecaps", kCredentials, L"HTTPS://Console.example.test"},
        {"NoAddress", L"", kCredentials, nullptr},
        {"NoCredentials", L"https://localhost/cloud/user", {L"", L""}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto specification = registration_test::MakeSpecification({registration_test::RegistrationUnit(L"")});
        VexaInstaller::UlvoManagementImpl settings(specification, std::make_shared<registration_test::TableExpert>());
        specification->Get(L"registration")->SetProperty("settings.address", c.address);
        settings.SetCredentials(c.credentials);
        if (c.expected != nullptr) {
            EXPECT_EQ(settings.GetBackupConsoleAddress(peer_->CaFile()), c.expected);
        } else {
            try {
                settings.GetBackupConsoleAddress(peer_->CaFile());
                ADD_FAILURE() << "no error";
            } catch (const Common::Error& error) {
                EXPECT_EQ(error.GetCode(), 0x624E20u);
            }
        }
    }
    // A login without a password goes on to the server, which refuses it.
    auto specification = registration_test::MakeSpecification({registration_test::RegistrationUnit(L"")});
    VexaInstaller::UlvoManagementImpl settings(specification, std::make_shared<registration_test::TableExpert>());
    settings.SetAddress("https://localhost/cloud/user");
    settings.SetCredentials({L"user@example.test", L""});
    try {
        settings.GetBackupConsoleAddress(peer_->CaFile());
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), Ulvo::kUnauthorizedCode);
    }
}

// Credentials go only to an https address; an anonymous client may use any.
TEST(UlvoApi, CredentialsOnlyForAnHttpsAddress)
{
    struct Case {
        const char* address;
        VexaInstaller::Credentials credentials;
        bool refused;
    };
    const Case cases[] = {
        {"http://cloud.example", kCredentials, true},
        {"HTTP://cloud.example", kCredentials, true},
        {"http://localhost", {L"user@example.test", L""}, true},
        {"http://127.0.0.1", {L"", L"p"}, true},
        {"ftp://cloud.example", kCredentials, true},
        {"cloud.example", kCredentials, true},
        {"httpsx://cloud.example", kCredentials, true},
        {"https://cloud.example", kCredentials, false},
        {"HTTPS://cloud.example", kCredentials, false},
        {"http://cloud.example", {L"", L""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        try {
            Ulvo::UlvoApi client(Http::Endpoint{c.address, 443}, c.credentials, "", nullptr);
            EXPECT_FALSE(c.refused) << "made";
        } catch (const Common::Error& error) {
            EXPECT_TRUE(c.refused);
            EXPECT_EQ(error.GetCode(), Ulvo::kCredentialsNotEncryptedCode);
        }
    }
    try {
        Ulvo::UlvoApi client(Http::Endpoint{"http://user:secret@cloud.example", 443}, kCredentials, "", nullptr);
        ADD_FAILURE() << "made";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetDescription(),
                  L"The account server address 'http://user:*****@cloud.example' does not begin with 'https://'. "
                  L"The credentials are sent only over an encrypted connection.");
    }
}

// The regional server's address comes from the account server's reply:
// one named with "http://" never receives the credentials, not even on
// this machine.
TEST_F(UlvoApiPeer, ARegionalServerOverPlainHttpGetsNoCredentials)
{
    port_.Set(std::to_wstring(peer_->HttpPort()));
    auto specification = registration_test::MakeSpecification({registration_test::RegistrationUnit(L"")});
    VexaInstaller::UlvoManagementImpl settings(specification, std::make_shared<registration_test::TableExpert>());
    settings.SetAddress("http://localhost/cloud/plain");
    settings.SetCredentials(kCredentials);
    try {
        settings.GetBackupConsoleAddress(peer_->CaFile());
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), Ulvo::kCredentialsNotEncryptedCode);
    }
    // Asked for the regional server (anonymously), never for the console.
    const auto counts = [](const std::string& path) {
        Http::Curl::TransportFactory factory(nullptr);
        const auto transport = factory.CreateTransport(Http::Endpoint{peer_->HttpUrl(), 0}, Http::AuthorizationValue{});
        Http::Request request;
        request.path = "/count";
        request.query["path"] = path;
        const Http::TransportResult result = transport->Get(request);
        return std::string(result.body.begin(), result.body.end());
    };
    EXPECT_EQ(counts("/cloud/plain/api/1/accounts/"), "0 1");
    EXPECT_EQ(counts("/cloud/plain/api/1/groups/self/backupconsole"), "0 0");
}

}  // namespace
