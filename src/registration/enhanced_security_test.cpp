// The enhanced-security client and the registration settings' question,
// through the facade and the local client, against the agent-core peer.
#include "registration/enhanced_security.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "agentcore/zolk_connection.h"
#include "local_agent_core_test.h"
#include "registration/registration_makers.h"
#include "registration/server_api.h"
#include "registration/ulvo_management.h"
#include "registration_test_util.h"
#include "testsupport/log_capture.h"
#include "testsupport/logon_credential.h"

namespace {

using EnhancedSecurity::PasswordComplexity;

constexpr char kSwitchPath[] = "/api/mms/tenant_settings/enhanced_security";
constexpr char kPasswordValidatePath[] = "/api/mms/local_encryption/validate_password";
// This path is also the start of kPasswordValidatePath, which matters where recorded requests are
// looked up by it.
constexpr char kStorePath[] = "/api/mms/local_encryption";

// Gives each test its own local agent core, since GoogleTest builds a new fixture object per test.
// Registration, switch values and recorded requests therefore do not carry over, and a test that
// needs a registered core has to call Register itself.
class EnhancedSecurityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip comes before the core is created, so core_ is still null in a skipped test.
        // GoogleTest does not run the test body then, and Peer() is not reached.
        if (!testsupport::CanSupplyLogonPassword())
            GTEST_SKIP() << "the facade signs on as the logged-on user, whose password on Windows the peer cannot "
                            "know";
        ZirnelClient::SetUnitName("");
        core_ = std::make_unique<agentcore_test::LocalAgentCore>();
        // A fatal failure in SetUp also keeps the test body from running, so the tests can rely on
        // a core that started.
        ASSERT_TRUE(core_->Failure().empty()) << core_->Failure();
    }

    testpeers::AgentCorePeer& Peer() { return core_->Peer(); }

    // Gives 0 when the call returns, so 0 in a table row or an expectation means success.
    uint32_t CodeOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const Common::Error& error) {
            return error.GetCode();
        }
        return 0;
    }

    std::unique_ptr<agentcore_test::LocalAgentCore> core_;
};

// The inner block destroys the client before the checks, so they cover its destruction as well as
// its creation. Neither may send anything over the pipe or HTTP.
TEST_F(EnhancedSecurityTest, MakingAClientTouchesNothing)
{
    { auto client = EnhancedSecurity::CreateEnhancedSecurityApi(); }
    EXPECT_TRUE(Peer().PipeRequests().empty());
    EXPECT_TRUE(Peer().HttpRequests().empty());
}

TEST_F(EnhancedSecurityTest, AnUnregisteredAgentCoreIsAskedNothing)
{
    // The peer would answer true, so the false below can only come from the registration check.
    ASSERT_TRUE(Peer().SetEnhancedSecurity("true"));
    auto client = EnhancedSecurity::CreateEnhancedSecurityApi();
    EXPECT_FALSE(client->IsEnhancedSecurityEnabled());
    EXPECT_TRUE(core_->Requests("/api/mms/").empty());
}

TEST_F(EnhancedSecurityTest, TheSwitchIsReadFromTheRegisteredAgentCore)
{
    core_->Register();
    auto client = EnhancedSecurity::CreateEnhancedSecurityApi();
    struct Case {
        const char* sent;
        uint32_t code;
        bool enabled;
    };
    // The sent column is raw JSON, which is why the string row carries its own quotes. Without
    // them the reply would fail to parse and give a different code.
    const Case cases[] = {
        {"true", 0, true},
        {"false", 0, false},
        {"1", 0, true},
        {"null", 0, false},
        {"\"yes\"", EnhancedSecurity::kUnexpectedResponseCode, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        ASSERT_TRUE(Peer().SetEnhancedSecurity(c.sent));
        bool enabled = !c.enabled;
        EXPECT_EQ(CodeOf([&] { enabled = client->IsEnhancedSecurityEnabled(); }), c.code);
        if (c.code == 0) {
            EXPECT_EQ(enabled, c.enabled);
        }
    }
    // Five rows with one client make five requests: the answer is asked for anew on each call and
    // not remembered.
    const auto requests = core_->Requests(kSwitchPath);
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_TRUE(requests[0].body.empty());
}

TEST_F(EnhancedSecurityTest, ScriptedRepliesOfTheSwitch)
{
    // Without registration the query returns false before it reaches the scripted replies, and
    // CodeOf would give 0 for each of them.
    core_->Register();
    auto client = EnhancedSecurity::CreateEnhancedSecurityApi();
    // A 204 without a body is JSON null: no object.
    ASSERT_TRUE(Peer().AddFault(kSwitchPath, 204, ""));
    EXPECT_EQ(CodeOf([&] { client->IsEnhancedSecurityEnabled(); }), EnhancedSecurity::kUnexpectedResponseCode);
    // The strict library refuses a 404 before the client sees it: the facade's error.
    ASSERT_TRUE(Peer().AddFault(kSwitchPath, 404, R"({"domain": "MMS", "code": "NotFound"})"));
    EXPECT_EQ(CodeOf([&] { client->IsEnhancedSecurityEnabled(); }), ZirnelClient::Facade::kFacadeErrorCode);
    // A status the library lets through is checked by the client itself.
    ASSERT_TRUE(Peer().AddFault(kSwitchPath, 300, R"({"enabled": true})"));
    EXPECT_EQ(CodeOf([&] { client->IsEnhancedSecurityEnabled(); }), EnhancedSecurity::kConnectionFailedCode);
    ASSERT_TRUE(Peer().AddFault(kSwitchPath, 200, "enabled"));
    EXPECT_EQ(CodeOf([&] { client->IsEnhancedSecurityEnabled(); }), RegistrationRestApi::kJsonParseCode);
}

TEST_F(EnhancedSecurityTest, PasswordsAreRatedAndStoredAsStyledJson)
{
    auto client = EnhancedSecurity::CreateEnhancedSecurityApi();
    // "abc" has lower-case letters and nothing else, so four of the five flags are raised and only
    // the lower-case one stays down.
    const EnhancedSecurity::PasswordValidation weak = client->ValidatePassword(L"abc");
    EXPECT_FALSE(weak.isPasswordValid);
    EXPECT_EQ(weak.complexity, PasswordComplexity::Weak);
    EXPECT_TRUE(weak.shortPassword);
    EXPECT_TRUE(weak.upperCaseLetterIsAbsent);
    EXPECT_FALSE(weak.lowerCaseLetterIsAbsent);
    EXPECT_TRUE(weak.base10DigitIsAbsent);
    EXPECT_TRUE(weak.nonAlphaNumericIsAbsent);

    const EnhancedSecurity::PasswordValidation strong = client->ValidatePassword(L"Str0ng!P\u00e4ssw0rd");
    EXPECT_TRUE(strong.isPasswordValid);
    EXPECT_EQ(strong.complexity, PasswordComplexity::Strong);
    EXPECT_FALSE(strong.shortPassword || strong.upperCaseLetterIsAbsent || strong.lowerCaseLetterIsAbsent ||
                 strong.base10DigitIsAbsent || strong.nonAlphaNumericIsAbsent);

    // No registration is needed for either request.
    client->SetPassword(L"Str0ng!P\u00e4ssw0rd");
    std::string stored;
    ASSERT_TRUE(Peer().StoredEncryptionPassword(stored));
    EXPECT_EQ(stored, "Str0ng!P\xC3\xA4ssw0rd");
    const auto requests = core_->Requests(kStorePath);
    // Two validations and one store: the lookup by kStorePath also finds the longer validation
    // path. The store was sent last, so it is at index 2.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, kPasswordValidatePath);
    EXPECT_EQ(requests[2].target, kStorePath);
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].body, "{\n   \"password\" : \"Str0ng!P\\u00e4ssw0rd\"\n}\n");
    // Neither password method calls IsRegistered, so no registration query appears among the
    // requests.
    EXPECT_TRUE(core_->Requests("/api/agent/v1/registration").empty());
}

TEST_F(EnhancedSecurityTest, ScriptedRepliesOfThePasswordRequests)
{
    auto client = EnhancedSecurity::CreateEnhancedSecurityApi();
    // Any 2xx stores the password, whatever its body.
    ASSERT_TRUE(Peer().AddFault(kStorePath, 201, "not json"));
    EXPECT_EQ(CodeOf([&] { client->SetPassword(L"x"); }), 0u);
    // The capital letter makes this an unknown value, while the next reply has a string where an
    // array belongs and is an unexpected response. Both arrive with status 200, so the reader and
    // not the status check refuses them.
    ASSERT_TRUE(Peer().AddFault(kPasswordValidatePath, 200,
                                R"({"is_password_valid": true, "complexity": "Weak", "weaknesses": []})"));
    EXPECT_EQ(CodeOf([&] { client->ValidatePassword(L"x"); }), EnhancedSecurity::kUnknownValueCode);
    ASSERT_TRUE(Peer().AddFault(kPasswordValidatePath, 200,
                                R"({"is_password_valid": true, "complexity": "weak", "weaknesses": "shortPassword"})"));
    EXPECT_EQ(CodeOf([&] { client->ValidatePassword(L"x"); }), EnhancedSecurity::kUnexpectedResponseCode);
    ASSERT_TRUE(Peer().AddFault(kPasswordValidatePath, 200, "{oops"));
    EXPECT_EQ(CodeOf([&] { client->ValidatePassword(L"x"); }), RegistrationRestApi::kJsonParseCode);
    // As with the 404 of the switch, the error is the facade's own and CheckResponseStatus does
    // not get to see the 403.
    ASSERT_TRUE(Peer().AddFault(kStorePath, 403, R"({"domain": "MMS", "code": "Forbidden"})"));
    EXPECT_EQ(CodeOf([&] { client->SetPassword(L"x"); }), ZirnelClient::Facade::kFacadeErrorCode);
}

TEST_F(EnhancedSecurityTest, RegistrationSettingsAnswerAndLogTheMode)
{
    // Set up before the first query so that the line logged for the unregistered case is captured
    // too.
    registration_test::LogCapture log(core_->Machine());
    auto specification = registration_test::MakeSpecification({});
    VexaInstaller::UlvoManagementImpl settings(specification, nullptr);

    // Unregistered: nothing sent, off.
    ASSERT_TRUE(Peer().SetEnhancedSecurity("true"));
    EXPECT_FALSE(settings.IsEnhancedSecurityEnabled());
    EXPECT_TRUE(log.Contains("enhanced security: '0'."));

    core_->Register();
    // The same settings object now answers true, so the earlier false was not kept.
    EXPECT_TRUE(settings.IsEnhancedSecurityEnabled());
    EXPECT_TRUE(log.Contains("enhanced security: '1'."));
    ASSERT_TRUE(Peer().SetEnhancedSecurity("false"));
    EXPECT_FALSE(settings.IsEnhancedSecurityEnabled());

    // A failure is logged and answered off.
    ASSERT_TRUE(Peer().SetEnhancedSecurity("\"yes\""));
    // Called directly, the client throws kUnexpectedResponseCode for this value. The settings
    // object catches that, so its caller sees only false and the reason is found in the log.
    EXPECT_FALSE(settings.IsEnhancedSecurityEnabled());
    EXPECT_TRUE(log.Contains("Failed to get enhanced security mode:\n'"));
    EXPECT_TRUE(log.Contains("Received unexpected response from server."));
}

}  // namespace
