// The anti-tamper client against the loopback protection service, and the
// logic's anti-tamper check over it: a password demanded, none, an error
// status, unreadable answers, nothing listening; with and without the
// protection's service on the machine.
#include "registration/anti_tamper_rest_client.h"

// Before windows.h, which the machine helpers include: the loopback
// listener needs the socket declarations of winsock2.h.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>

#include "anti_tamper_test_util.h"
#include "foundation/error.h"
#include "launch_test_util.h"
#include "logic/error_codes.h"
#include "logic/launch_checks.h"
#include "logic_test_util.h"
#include "net/http_error.h"
#include "peer_requests.h"
#include "registration_test_util.h"
#include "testpeers/http_peer_fixture.h"
#include "testpeers/loopback_listener.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#ifndef _WIN32
#include "winsim/machine_security.h"
#include "winsim/thread_control.h"
#endif

namespace {


constexpr char kStatusPath[] = "/api/sendrith/v2/uninstall-password-protection/status";
constexpr char kValidatePath[] = "/api/sendrith/v2/uninstall-password-protection/validate";

using anti_tamper_test::ScopedEndpoint;

class AntiTamperTest : public testpeers::HttpPeerTest<testsupport::MachineTest> {
protected:
    void TearDown() override { AntiTamperProtection::SetClientMaker({}); }

    // The peer's mode as the service's address: no scheme but the default one
    // and the port apart, as the default endpoint has them.
    // The peer is recorded as the service's account on the current machine.
    static Http::Endpoint Mode(const std::string& mode)
    {
        anti_tamper_test::RecordServiceAccount(peer_->Pid());
        return Http::Endpoint{"http://127.0.0.1/antitamper/" + mode, peer_->HttpPort()};
    }

    // Requests the peer received for a mode's request so far.
    static int Requests(const std::string& mode, const char* path)
    {
        return registration_test::PeerRequests(peer_->HttpUrl(), "/antitamper/" + mode + path);
    }

    EnterpriseInstaller::OperationHandlerImpl handler_{nullptr, nullptr, nullptr};
};

// --- the logic's check over the client ---

struct CheckCase {
    const char* name;
    const char* mode;  // nullptr: nothing listens
    bool serviceInstalled;
    const wchar_t* password;
    uint32_t expected;  // 0: the check passes
    const char* logged;
};

const CheckCase kCheckCases[] = {
    {"NoProtection", "off", true, L"", 0, "Anti-tamper password is not required."},
    {"DemandedAndEmpty", "on", true, L"", VexaInstaller::ErrorCode::AntiTamperPasswordEmpty, nullptr},
    {"DemandedAndWrong", "on", true, L"Correct horse 2", VexaInstaller::ErrorCode::AntiTamperPasswordIncorrect,
     nullptr},
    {"DemandedAndRight", "on", true, L"Correct horse 1", 0, nullptr},
    // The service is there and fails: its failure is the check's, never a
    // silent "no password demanded".
    {"ErrorStatusWithService", "err", true, L"Correct horse 1", AntiTamperProtection::kServiceFailedCode,
     "Failed to connect to Sendrith service."},
    {"UnreachableWithService", nullptr, true, L"Correct horse 1", Http::kTransferErrorCode,
     "Failed to connect to Sendrith service."},
    // No protection on the machine: nothing to protect.
    {"ErrorStatusWithoutService", "err", false, L"", 0, "Anti-tamper protection service is not installed."},
    {"UnreachableWithoutService", nullptr, false, L"", 0, "Anti-tamper protection service is not installed."},
    // An answer that cannot be read is never taken for "not reachable".
    {"UnreadableAnswer", "garbage", false, L"", AntiTamperProtection::kJsonParseCode, nullptr},
    {"AnswerNestedTooDeep", "deep", false, L"", AntiTamperProtection::kJsonParseCode, nullptr},
    {"NumberForBoolean", "number", false, L"", AntiTamperProtection::kUnexpectedResponseCode, nullptr},
    // A failure while the password is checked is never forgiven.
    {"ValidationFails", "onthenerr", false, L"Correct horse 1", AntiTamperProtection::kServiceFailedCode, nullptr},
};

TEST_F(AntiTamperTest, AnswersOfTheServiceBecomeTheCheck)
{
    std::string needService;
    for (const CheckCase& c : kCheckCases) {
        SCOPED_TRACE(c.name);
        // A real machine has no protection service that a test could put there.
        // Nor a listener running as LocalSystem, the only one a password's
        // hash goes to.
        const bool sendsHash = c.password != nullptr && c.password[0] != L'\0' && c.mode != nullptr;
        if (testsupport::kRealWindows && (c.serviceInstalled || (!anti_tamper_test::kServiceAccountSettable && sendsHash))) {
            needService += std::string(needService.empty() ? "" : ", ") + c.name;
            continue;
        }
        testsupport::ScopedMachine machine;
        logic_test::LogCapture log(machine);
        logic_test::MachineFacts facts;
        facts.antiTamperService = c.serviceInstalled;
        logic_test::ApplyMachine(facts);
        testpeers::LoopbackListener closed;
        const Http::Endpoint endpoint =
            c.mode != nullptr ? Mode(c.mode) : Http::Endpoint{"http://127.0.0.1", static_cast<int32_t>(closed.Port())};
        closed.Close();
        ScopedEndpoint pointed(endpoint);
        AntiTamperProtection::SetClientMaker([] { return std::make_unique<AntiTamperProtection::RestApiClient>(); });
        auto product = logic_test::MakeUnit(L"product", {{"settings.antiTamperPassword", c.password}});
        auto logic = std::make_shared<logic_test::CheckLogic>(logic_test::MakeSpecification({product}));

        VexaInstaller::CheckAntiTamperProtectionOperation rethrowing(logic, true);
        EXPECT_EQ(rethrowing.GetName(), "CheckAntiTamperProtectionOperation");
        uint32_t code = 0;
        try {
            rethrowing.Execute(handler_);
        } catch (const Common::Error& error) {
            code = error.GetCode();
        }
        EXPECT_EQ(code, c.expected);

        // With the flag clear the same finding is parked on the settings.
        VexaInstaller::CheckAntiTamperProtectionOperation parking(logic, false);
        EXPECT_NO_THROW(parking.Execute(handler_));
        EXPECT_EQ(logic->GetAntiTamperProtectionManagement()->GetError().GetCode(), c.expected);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
        // The password is never written to the log.
        EXPECT_FALSE(log.Contains("Correct horse"));
    }
    if (!needService.empty())
        GTEST_SKIP() << "the others ran; needs the stand-in, which can put the protection's service on the "
                        "machine: "
                     << needService;
}

TEST_F(AntiTamperTest, APassingCheckClearsTheParkedError)
{
    if (!anti_tamper_test::kServiceAccountSettable)
        GTEST_SKIP() << anti_tamper_test::kNoServiceAccountReason;
    ScopedEndpoint pointed(Mode("on"));
    AntiTamperProtection::SetClientMaker([] { return std::make_unique<AntiTamperProtection::RestApiClient>(); });
    auto product = logic_test::MakeUnit(L"product", {{"settings.antiTamperPassword", L"wrong"}});
    auto logic = std::make_shared<logic_test::CheckLogic>(logic_test::MakeSpecification({product}));
    VexaInstaller::CheckAntiTamperProtectionOperation(logic, false).Execute(handler_);
    EXPECT_EQ(logic->GetAntiTamperProtectionManagement()->GetError().GetCode(),
              VexaInstaller::ErrorCode::AntiTamperPasswordIncorrect);
    logic->GetAntiTamperProtectionManagement()->SetPassword(L"Correct horse 1");
    VexaInstaller::CheckAntiTamperProtectionOperation(logic, false).Execute(handler_);
    EXPECT_TRUE(logic->GetAntiTamperProtectionManagement()->GetError().IsEmpty());
}

// --- the client's own answers ---

struct AnswerCase {
    const char* name;
    const char* mode;
    bool value;          // when `code` is 0
    uint32_t code;       // 0: answers `value`
    int64_t status;      // "HttpStatus" of the error; 0: the error has no fields
    const char* body;    // "HttpResponse" of the error
};

const AnswerCase kStatusCases[] = {
    {"Enabled", "on", true, 0, 0, nullptr},
    {"Disabled", "off", false, 0, 0, nullptr},
    {"NumberIsNoBoolean", "number", false, AntiTamperProtection::kUnexpectedResponseCode, 200,
     "{\"passwordProtectionEnabled\": 1}"},
    {"NullIsNoBoolean", "null", false, AntiTamperProtection::kUnexpectedResponseCode, 200,
     "{\"passwordProtectionEnabled\": null}"},
    {"MemberMissing", "missing", false, AntiTamperProtection::kUnexpectedResponseCode, 200, "{}"},
    {"EmptyBody", "empty", false, AntiTamperProtection::kJsonParseCode, 0, nullptr},
    {"NotJson", "garbage", false, AntiTamperProtection::kJsonParseCode, 0, nullptr},
    {"Forbidden", "forbidden", false, AntiTamperProtection::kServiceFailedCode, 403, "{\"error\": \"forbidden\"}"},
    {"ServerError", "err", false, AntiTamperProtection::kServiceFailedCode, 500, "{}"},
};

void ExpectAnswer(const AnswerCase& c, bool answer, const Common::Error& error)
{
    if (c.code == 0) {
        EXPECT_TRUE(error.IsEmpty()) << Common::ErrorToUtf8(error);
        EXPECT_EQ(answer, c.value);
        return;
    }
    ASSERT_EQ(error.GetCode(), c.code) << Common::ErrorToUtf8(error);
    if (c.status == 0) {
        EXPECT_EQ(std::string(error.GetFieldNames()), "$module");
        return;
    }
    EXPECT_EQ(std::string(error.GetFieldNames()), "HttpStatus,HttpResponse,$module");
    EXPECT_EQ(static_cast<int64_t>(error.GetNumberField("HttpStatus")), c.status);
    ASSERT_NE(error.GetNarrowField("HttpResponse"), nullptr);
    EXPECT_EQ(std::string(error.GetNarrowField("HttpResponse")), c.body);
}

TEST_F(AntiTamperTest, IsPasswordRequiredReadsOnlyABooleanOfA2xxReply)
{
    for (const AnswerCase& c : kStatusCases) {
        SCOPED_TRACE(c.name);
        ScopedEndpoint pointed(Mode(c.mode));
        AntiTamperProtection::RestApiClient client;
        bool answer = false;
        Common::Error error;
        try {
            answer = client.IsPasswordRequired();
        } catch (const Common::Error& raised) {
            error = raised;
        }
        ExpectAnswer(c, answer, error);
    }
}

TEST_F(AntiTamperTest, NothingListeningIsTheTransportsError)
{
    testpeers::LoopbackListener closed;
    ScopedEndpoint pointed(Http::Endpoint{"http://127.0.0.1", static_cast<int32_t>(closed.Port())});
    closed.Close();
    AntiTamperProtection::RestApiClient client;
    try {
        client.IsPasswordRequired();
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), Http::kTransferErrorCode) << Common::ErrorToUtf8(error);
    }
}

TEST_F(AntiTamperTest, CheckPasswordSendsTheHashAndReadsResult)
{
    if (!anti_tamper_test::kServiceAccountSettable)
        GTEST_SKIP() << anti_tamper_test::kNoServiceAccountReason;
    struct Case {
        const char* name;
        const char* mode;
        const wchar_t* password;
        const wchar_t* salt;  // the machine's salt setting; nullptr: none
        AnswerCase answer;
    };
    const Case cases[] = {
        {"Right", "on", L"Correct horse 1", nullptr, {"", "", true, 0, 0, nullptr}},
        {"Wrong", "on", L"Correct horse 2", nullptr, {"", "", false, 0, 0, nullptr}},
        // An empty password is hashed and sent like any other.
        {"Empty", "on", L"", nullptr, {"", "", false, 0, 0, nullptr}},
        {"NoProtection", "off", L"Correct horse 1", nullptr, {"", "", false, 0, 0, nullptr}},
        // A service with another salt: the default one cannot match it, the
        // machine's setting can.
        {"OtherSaltUnset", "salted", L"Correct horse 1", nullptr, {"", "", false, 0, 0, nullptr}},
        {"OtherSaltSet", "salted", L"Correct horse 1", L"Zz9yXw8vUt7sRq6P", {"", "", true, 0, 0, nullptr}},
        {"NumberIsNoBoolean", "number", L"x", nullptr,
         {"", "", false, AntiTamperProtection::kUnexpectedResponseCode, 200, "{\"result\": 1}"}},
        {"ServiceUnavailable", "onthenerr", L"x", nullptr,
         {"", "", false, AntiTamperProtection::kServiceFailedCode, 503, "{}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        registration_test::ScopedDebugValue salt(L"AntiTamperHashSalt", L"SOFTWARE\\Varonel\\Global");
        if (c.salt != nullptr)
            salt.Set(c.salt);
        ScopedEndpoint pointed(Mode(c.mode));
        const int before = Requests(c.mode, kValidatePath);
        AntiTamperProtection::RestApiClient client;
        bool answer = false;
        Common::Error error;
        try {
            answer = client.CheckPassword(c.password);
        } catch (const Common::Error& raised) {
            error = raised;
        }
        ExpectAnswer(c.answer, answer, error);
        // One request, with no trust check before it.
        EXPECT_EQ(Requests(c.mode, kValidatePath), before + 1);
    }
}

// Whoever listens first on the service's port would get the password's
// hash: it goes only to a listener that runs as LocalSystem.
TEST_F(AntiTamperTest, TheHashGoesOnlyToAServiceRunningAsLocalSystem)
{
    if (!anti_tamper_test::kServiceAccountSettable)
        GTEST_SKIP() << anti_tamper_test::kNoServiceAccountReason;
    const Http::Endpoint endpoint = Mode("on");
    ScopedEndpoint pointed(endpoint);
    const int before = Requests("on", kValidatePath);
    for (const wchar_t* account : {L"S-1-5-21-1-2-3-1001", L"S-1-5-20"}) {
        SCOPED_TRACE(std::string(account, account + std::wcslen(account)));
        // A program a user started, or another service's account.
        anti_tamper_test::RecordServiceAccount(peer_->Pid(), account);
        AntiTamperProtection::RestApiClient client;
        try {
            client.CheckPassword(L"Correct horse 1");
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), AntiTamperProtection::kServiceUntrustedCode) << Common::ErrorToUtf8(error);
            EXPECT_EQ(error.GetDescription(),
                      L"The service listening on port " + std::to_wstring(endpoint.port) +
                          L" does not run as the system account (process " + std::to_wstring(peer_->Pid()) +
                          L"). The password is not sent to it.");
        }
    }
    EXPECT_EQ(Requests("on", kValidatePath), before);
    // The same service as LocalSystem gets it.
    anti_tamper_test::RecordServiceAccount(peer_->Pid());
    EXPECT_TRUE(AntiTamperProtection::RestApiClient().CheckPassword(L"Correct horse 1"));
    EXPECT_EQ(Requests("on", kValidatePath), before + 1);
}

TEST_F(AntiTamperTest, LocalSystemNeedsNoPasswordAndAsksNothing)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs the stand-in: a test cannot run as LocalSystem on Windows";
#else
    // A service that would fail every request: none may reach it.
    ScopedEndpoint pointed(Mode("err"));
    const int before = Requests("err", kStatusPath);
    {
        AntiTamperProtection::RestApiClient client;
        EXPECT_FALSE(client.IsProcessTrusted());
        winsim::SetProcessIdentity(winsim::LocalSystem());
        EXPECT_TRUE(client.IsProcessTrusted());
        EXPECT_FALSE(client.IsPasswordRequired());
        winsim::ResetIdentities();
        EXPECT_THROW(client.IsPasswordRequired(), Common::Error);
    }
    EXPECT_EQ(Requests("err", kStatusPath), before + 1);

    // The thread's impersonation token counts, not the process's.
    winsim::SetImpersonationIdentity(L"SYSTEM", winsim::LocalSystem());
    HANDLE token = winsim::CreateTestToken(L"SYSTEM");
    ASSERT_NE(token, nullptr);
    AntiTamperProtection::RestApiClient client;
    ASSERT_TRUE(::ImpersonateLoggedOnUser(token));
    EXPECT_TRUE(client.IsProcessTrusted());
    ASSERT_TRUE(::RevertToSelf());
    EXPECT_FALSE(client.IsProcessTrusted());
    ::CloseHandle(token);
    winsim::ResetIdentities();
#endif
}

// --- the hash ---

TEST(AntiTamperHash, IsBcryptWithTheFixedSalt)
{
    const std::string expected = "$2a$12$SUy1ajP4Kiv1UBjuQ0OyRerYITdBika1NyAKVqCfQIXHx5Cmh3j5a";
    EXPECT_EQ(AntiTamperProtection::CalculateHash("password", AntiTamperProtection::kDefaultHashSalt), expected);
    // The machine's setting is absent: the default salt, on every call.
    testsupport::ScopedMachine machine;
    EXPECT_EQ(AntiTamperProtection::CalculateHash("password"), expected);
    EXPECT_EQ(AntiTamperProtection::CalculateHash("password"), expected);

    const std::string empty = AntiTamperProtection::CalculateHash("");
    EXPECT_EQ(empty.size(), 60u);
    EXPECT_EQ(empty.substr(0, 29), expected.substr(0, 29));
    EXPECT_NE(empty, expected);
    // Bytes past the first 16 of the salt input are not used; other bytes are.
    EXPECT_EQ(AntiTamperProtection::CalculateHash("password", std::string(AntiTamperProtection::kDefaultHashSalt) + "xyz"),
              expected);
    const std::string other = AntiTamperProtection::CalculateHash("password", "Zz9yXw8vUt7sRq6P");
    EXPECT_EQ(other.substr(0, 7), "$2a$12$");
    EXPECT_NE(other, expected);
}

TEST(AntiTamperHash, SaltSettingAndItsFailures)
{
    testsupport::ScopedMachine machine;
    registration_test::ScopedDebugValue salt(L"AntiTamperHashSalt", L"SOFTWARE\\Varonel\\Global");
    EXPECT_EQ(AntiTamperProtection::ReadHashSalt(), AntiTamperProtection::kDefaultHashSalt);
    salt.Set(L"");
    EXPECT_EQ(AntiTamperProtection::ReadHashSalt(), AntiTamperProtection::kDefaultHashSalt);
    salt.Set(L"Zz9yXw8vUt7sRq6P");
    EXPECT_EQ(AntiTamperProtection::ReadHashSalt(), "Zz9yXw8vUt7sRq6P");
    EXPECT_EQ(AntiTamperProtection::CalculateHash("password"),
              AntiTamperProtection::CalculateHash("password", "Zz9yXw8vUt7sRq6P"));
    // Fewer than the 16 bytes bcrypt needs: the hash cannot be made.
    salt.Set(L"short");
    for (const std::string& password : {std::string("password"), std::string()}) {
        try {
            AntiTamperProtection::CalculateHash(password);
            ADD_FAILURE() << "a hash from a short salt";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), AntiTamperProtection::kHashFailedCode);
        }
    }
}

}  // namespace
