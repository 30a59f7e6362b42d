// The frame of the C interface's client functions: pointer checks before the
// handle check, the empty handle, and the conversion of each exception.
#include "agentcore/zolk_api.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "agentcore/zolk_client_direct.h"
#include "testsupport/environment.h"
#include "testsupport/machine_fixture.h"
#include "zolk_log_capture_test.h"

namespace {

using namespace ZirnelClient;

// A client whose every operation runs `raise` (which may throw), for the
// frame's conversions; the text getters answer "text".
class RaisingClient final : public Client {
public:
    // Does nothing by default, so each operation succeeds until a test assigns a function that
    // throws. It can be swapped between calls on the same client.
    std::function<void()> raise = [] {};
    uint32_t budget = 0;

    void ConnectBySso() override { raise(); }
    void ConnectByPassword(const char*, const char*) override { raise(); }
    void ConnectByToken(const char*) override { raise(); }
    void ConnectByClientCredentials(const char*, const char*, const char*) override { raise(); }
    void ConnectByKeyPair(const zolk_key_pair_t*) override { raise(); }
    void Reconnect() override { raise(); }
    void GetAccessToken(char* b, const char*, uint32_t s, uint32_t* n) override { Text(b, s, n); }
    void GetAccessGlobalToken(char* b, const char*, uint32_t s, uint32_t* n) override { Text(b, s, n); }
    void GetClientId(char* b, uint32_t s, uint32_t* n) override { Text(b, s, n); }
    void GetClientSecret(char* b, uint32_t s, uint32_t* n) override { Text(b, s, n); }
    void VerifyAuthToken(const char*, uint32_t, zolk_scope_callback_t, void*) override { raise(); }
    void Ping() override { raise(); }
    void RegisterUnitLocation(uint16_t) override { raise(); }
    void GetAddress(char* b, uint32_t s, uint32_t* n) override { Text(b, s, n); }
    void GetId(char* b, uint32_t s, uint32_t* n) override { Text(b, s, n); }
    void RegisterByPassword(const char*, const char*, const zolk_registration_params_t*) override { raise(); }
    void RegisterByToken(const char*, const zolk_registration_params_t*) override { raise(); }
    void RegisterByRefreshToken(const char*, const char*, const char*, const char*,
                                const zolk_registration_params_t*) override
    {
        raise();
    }
    void RefreshRegistration() override { raise(); }
    // `raise` runs before the answer is given, so an armed exception means no value comes back and
    // the C function has nothing to store.
    bool IsRegistered() override
    {
        raise();
        return true;
    }
    bool IsCloudRegistration() override
    {
        raise();
        return true;
    }
    void GetRegistrationServer(char* b, uint32_t s, uint32_t* n) override { Text(b, s, n); }
    void GetRegistrationClusterId(char* b, uint32_t s, uint32_t* n) override { Text(b, s, n); }
    void GetRegistrationTenantId(char* b, uint32_t s, uint32_t* n) override { Text(b, s, n); }
    void GetRegistrationTenantUuid(char* b, uint32_t s, uint32_t* n) override { Text(b, s, n); }
    void GetZmqAddress(char* b, uint32_t s, uint32_t* n) override { Text(b, s, n); }
    void GetZmqPublicKey(char* b, uint32_t s, uint32_t* n) override { Text(b, s, n); }
    void UnregisterByPassword(const char*, const char*, bool) override { raise(); }
    void UnregisterByToken(const char*, bool) override { raise(); }
    void Unregister(bool) override { raise(); }
    void PerformRequest(const zolk_request_t&, zolk_response_t** response, bool) override
    {
        raise();
        *response = new zolk_response_t;
    }
    void ResetConnectionPool() override { raise(); }
    zolk_unit_environment_t* GetUnitEnvironment(const char*) override
    {
        raise();
        return nullptr;
    }
    zolk_proxy_settings_t* GetHttpProxySettings() override
    {
        raise();
        return nullptr;
    }
    void SetHttpProxySettings(const zolk_proxy_settings_t*) override { raise(); }
    ZolkStatus GetStatus() override
    {
        raise();
        return {};
    }
    void RefreshToken() override { raise(); }
    // Runs the call once and directly, ignoring the options: no retry and no time budget come
    // between a test and its exception.
    void Execute(std::function<void()> call, const RequestOptions&) override { call(); }

private:
    // Shared by the text getters. An armed exception comes first; otherwise the real copy routine
    // runs, and a code other than 0 is thrown so that it passes through the same conversion as any
    // library error.
    void Text(char* buffer, uint32_t size, uint32_t* needed)
    {
        raise();
        const int code = CopyToCallerBuffer("text", buffer, size, needed);
        if (code != 0)
            throw ZolkErrorException(code, "", "", "", 0, "");
    }
};

// A copy of what an error object said, so that the object can be freed before the checks. The
// defaults, with code 0, stand for a call that returned no error.
struct Outcome {
    int code = 0;
    int status = 0;
    std::string message;
    bool hasDomain = false;
};

// How many times `text` occurs in the captured lines.
size_t Occurrences(const agentcore_test::ZolkLogCapture& log, const std::string& text)
{
    const std::string all = log.All();
    size_t count = 0;
    // The search resumes behind each match, so overlapping matches count once. `text` must not be
    // empty, as the position would then never advance.
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
        ++count;
    return count;
}

// Consumes the error: it is copied and freed here, so the pointer must not be used again. This
// lets a test check a call's result in one expression without leaking.
Outcome Take(zolk_error_t* error)
{
    Outcome outcome;
    if (error == nullptr)
        return outcome;
    // A null message is read as "", since std::string cannot be built from null. For the domain
    // only its presence is kept.
    outcome = {error->code, error->http_status, error->message ? error->message : "", error->domain != nullptr};
    zolk_error_free(error);
    return outcome;
}

// Runs each function with a required pointer missing and then with its pointers complete, on a
// handle that holds no client. The two error codes show which check answered first.
TEST(ZolkApiClientTest, PointersAreCheckedBeforeTheHandle)
{
    // With no client inside, a call that passes the pointer checks must stop at the handle check,
    // so none of the complete calls can reach an operation.
    zolk_client_t* empty = MakeClientHandle(nullptr);
    char buffer[8];
    uint32_t needed = 0;
    bool flag = false;
    int number = 0;
    zolk_registration_params_t params{};
    // Value-initialised, so its server stays null. The struct is given but its required field is
    // missing, which must count as a null argument too.
    zolk_registration_params_t noServer{};
    params.server = "https://cloud.example";
    zolk_request_t request;
    zolk_response_t* response = nullptr;
    zolk_proxy_settings_t* proxy = nullptr;

    struct Call {
        const char* name;
        // Takes the handle as a parameter so that the loop can combine the missing pointer with
        // both an empty and a null handle.
        std::function<zolk_error_t*(zolk_client_t*)> withNull;   // a required pointer null
        std::function<zolk_error_t*(zolk_client_t*)> complete;   // every pointer given
    };
    // Optional pointers are null even in the complete calls: the scope, the scope callback, the
    // user id and the retry callback. A check added for one of them would turn the expected
    // kZolkInvalidArgument into kZolkNullArgument. For the request options the handle is the only
    // required pointer, so that withNull ignores its parameter.
    const std::vector<Call> calls = {
        {"get_access_token", [&](zolk_client_t* c) { return zolk_client_get_access_token(c, nullptr, nullptr, 8, &needed); },
         [&](zolk_client_t* c) { return zolk_client_get_access_token(c, nullptr, buffer, 8, &needed); }},
        {"get_client_id", [&](zolk_client_t* c) { return zolk_client_get_client_id(c, buffer, 8, nullptr); },
         [&](zolk_client_t* c) { return zolk_client_get_client_id(c, buffer, 8, &needed); }},
        {"verify_auth_token", [&](zolk_client_t* c) { return zolk_client_verify_auth_token(c, nullptr, 0, nullptr, nullptr); },
         [&](zolk_client_t* c) { return zolk_client_verify_auth_token(c, "t", 1, nullptr, nullptr); }},
        {"register_by_password",
         [&](zolk_client_t* c) { return zolk_client_register_by_password(c, "u", "p", &noServer); },
         [&](zolk_client_t* c) { return zolk_client_register_by_password(c, "u", "p", &params); }},
        {"register_by_refresh_token",
         [&](zolk_client_t* c) { return zolk_client_register_by_refresh_token(c, "r", "id", nullptr, nullptr, &params); },
         [&](zolk_client_t* c) { return zolk_client_register_by_refresh_token(c, "r", "id", nullptr, "s", &params); }},
        {"is_registered", [&](zolk_client_t* c) { return zolk_client_is_registered(c, nullptr); },
         [&](zolk_client_t* c) { return zolk_client_is_registered(c, &flag); }},
        {"is_on_premises", [&](zolk_client_t* c) { return zolk_client_is_on_premises_registration(c, nullptr); },
         [&](zolk_client_t* c) { return zolk_client_is_on_premises_registration(c, &number); }},
        {"unregister_by_token", [&](zolk_client_t* c) { return zolk_client_unregister_by_token(c, nullptr, false); },
         [&](zolk_client_t* c) { return zolk_client_unregister_by_token(c, "t", false); }},
        {"perform_request", [&](zolk_client_t* c) { return zolk_client_perform_request(c, &request, nullptr); },
         [&](zolk_client_t* c) { return zolk_client_perform_request(c, &request, &response); }},
        {"get_http_proxy_settings", [&](zolk_client_t* c) { return zolk_client_get_http_proxy_settings(c, nullptr); },
         [&](zolk_client_t* c) { return zolk_client_get_http_proxy_settings(c, &proxy); }},
        {"set_request_options",
         [&](zolk_client_t*) { return zolk_client_set_request_options(nullptr, 1, nullptr, nullptr); },
         [&](zolk_client_t* c) { return zolk_client_set_request_options(c, 1, nullptr, nullptr); }},
    };
    agentcore_test::ZolkLogCapture log;
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        // The handle is empty as well, so both errors apply here; the null pointer has to win.
        EXPECT_EQ(Take(call.withNull(empty)).code, kZolkNullArgument);
        EXPECT_EQ(Take(call.withNull(nullptr)).code, kZolkNullArgument);
        const Outcome outcome = Take(call.complete(empty));
        EXPECT_EQ(outcome.code, kZolkInvalidArgument);
        EXPECT_EQ(outcome.message, "Invalid argument is provided");
    }
    // Both checks return before Convert is entered, and it is Convert that logs, so the whole loop
    // must leave no line.
    EXPECT_TRUE(log.Lines().empty());
    // Calls stopped at the handle check must not have written to their outputs.
    EXPECT_EQ(response, nullptr);
    EXPECT_FALSE(flag);

    EXPECT_EQ(Take(zolk_client_free(nullptr)).code, kZolkNullArgument);
    // An empty handle can be freed like any other; this also ends the one made at the top of the
    // test.
    EXPECT_EQ(zolk_client_free(empty), nullptr);
}

// Sends different exceptions through the same C function and compares the error object and the log
// line, then covers the access token's own text, the request options and the buffer protocol on
// the same handle.
TEST(ZolkApiClientTest, ExceptionsBecomeErrorObjectsWithTheirLogLines)
{
    // The raw pointer is kept only to change `raise` between calls. The handle owns the client, so
    // the pointer is dead once zolk_client_free has run.
    auto* client = new RaisingClient;
    zolk_client_t* handle = MakeClientHandle(client);
    char buffer[16];
    uint32_t needed = 0;
    bool registered = false;

    struct Case {
        const char* name;
        std::function<void()> raise;
        int code;
        int status;
        const char* message;   // of the error object
        const char* logLine;   // "" for none
        bool hasDomain;
    };
    // The library errors keep their code, status and message, while the other two get theirs from
    // Convert: 2 with a stock text for memory, 7 with the exception's text for the rest. An empty
    // domain must come out as null, not as an empty string.
    const Case cases[] = {
        {"library error", [] { throw ZolkErrorException(5, "{\"code\":\"denied\"}", "IDP", "denied", 401, ""); },
         5, 401, "{\"code\":\"denied\"}", "zolk error:", true},
        {"library error without details", [] { throw ZolkErrorException(3, "", "", "", 0, ""); }, 3, 0, "",
         "zolk error:", false},
        {"out of memory", [] { throw std::bad_alloc(); }, 2, 0, "Not enough memory", "allocation has failed: ",
         false},
        {"other standard exception", [] { throw std::runtime_error("disk on fire"); }, 7, 0, "disk on fire",
         "internal error has occurred: disk on fire", false},
    };
    // Each case has its own log capture, so a line left by an earlier case cannot satisfy the
    // search.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agentcore_test::ZolkLogCapture log;
        client->raise = c.raise;
        // Reset to false because the fake answers true: a true afterwards would mean the output
        // was written although the call failed.
        registered = false;
        const Outcome outcome = Take(zolk_client_is_registered(handle, &registered));
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.hasDomain, c.hasDomain);
        EXPECT_FALSE(registered);  // outputs stay untouched
        EXPECT_NE(log.All().find(c.logLine), std::string::npos) << log.All();
    }

    // The access token keeps the allocation failure's own text.
    agentcore_test::ZolkLogCapture quiet;
    // The same exception gave "Not enough memory" through zolk_client_is_registered above; the
    // difference comes from Frame::OwnAllocationText.
    client->raise = [] { throw std::bad_alloc(); };
    const Outcome memory = Take(zolk_client_get_access_token(handle, nullptr, buffer, sizeof buffer, &needed));
    EXPECT_EQ(memory.code, kZolkNoMemory);
    // The text of std::bad_alloc depends on the standard library, so it is asked for rather than
    // written out.
    EXPECT_EQ(memory.message, std::bad_alloc().what());

    // The request options convert without a log line.
    {
        agentcore_test::ZolkLogCapture log;
        client->raise = [] {};
        EXPECT_EQ(zolk_client_set_request_options(handle, 900, nullptr, nullptr), nullptr);
        // RaisingClient overrides neither the setter nor this getter, so the value read back was
        // stored by the base class.
        EXPECT_EQ(client->GetRequestOptions(nullptr).timeBudgetMs, 900u);
    }

    // The buffer protocol: size 0 gives 11 and the size needed, then the text.
    client->raise = [] {};
    needed = 0;
    EXPECT_EQ(Take(zolk_client_get_id(handle, buffer, 0, &needed)).code, kZolkBufferTooSmall);
    // Four characters of "text" and the terminating null make 5.
    EXPECT_EQ(needed, 5u);
    // The size just reported is passed back as the buffer size, which shows that exactly that many
    // bytes are enough; the buffer of 16 has room for them.
    EXPECT_EQ(zolk_client_get_id(handle, buffer, needed, &needed), nullptr);
    EXPECT_STREQ(buffer, "text");

    // Starts at a value that is neither answer. The fake says it is a cloud registration, so the
    // function must write 0.
    int onPremises = -1;
    EXPECT_EQ(zolk_client_is_on_premises_registration(handle, &onPremises), nullptr);
    EXPECT_EQ(onPremises, 0);
    EXPECT_EQ(zolk_client_free(handle), nullptr);
}

// Checks that the environment variable decides which client a connect creates, and that the handle
// then works through the same C functions.
TEST(ZolkApiClientTest, ServerlessHandlesHoldTheDirectClient)
{
    testsupport::ScopedMachine machine;
    // Moves the home folder onto the fixture's drive, so paths built from GetZirnelHome do not
    // lead to the real agent's files.
    testsupport::ScopedEnvironment home("ZIRNEL_HOME", machine.DrivePath("agent").c_str());
    agentcore_test::ZolkLogCapture log;
    // Parsing stops at the first character that is not a digit, so "12abc" reads as 12 and counts
    // as set just like "1".
    for (const char* value : {"1", "12abc"}) {
        SCOPED_TRACE(value);
        // Must be in place before the connect, because the variable is read while the handle is
        // being made.
        testsupport::ScopedEnvironment serverless("ZOLK_SERVERLESS", value);
        zolk_client_t* handle = nullptr;
        // The direct client has nothing to connect to: the connect succeeds.
        ASSERT_EQ(zolk_client_connect_by_key_pair(nullptr, &handle), nullptr);
        ASSERT_NE(handle, nullptr);
        // The cast gives null for any other client class, so it proves which branch of
        // CreateClient ran. HeldClient only lends the pointer; the handle is still freed below.
        EXPECT_NE(dynamic_cast<ZolkClientDirect*>(HeldClient(handle)), nullptr);
        // Starts as true so that the false checked below can only come from the call.
        bool registered = true;
        EXPECT_EQ(zolk_client_is_registered(handle, &registered), nullptr);
        EXPECT_FALSE(registered);
        EXPECT_EQ(zolk_client_free(handle), nullptr);
    }
    // One attempt and one success for each of the two values; the capture is declared outside the
    // loop so that it sees both rounds.
    EXPECT_EQ(Occurrences(log, "trying to connect using rsa key pair"), 2u);
    EXPECT_EQ(Occurrences(log, "connection succeeded"), 2u);
}

}  // namespace
