/*
 * Checks the facade's helpers on hand-made inputs, with no agent core behind them. The buffer
 * tests drive ReadIntoBuffer with a getter that records the sizes it was offered, the error tests
 * build C errors and look at which fields and cause MakeError gives them, and the URL and proxy
 * tests compare texts and parsed parts. The last two tests depend on the process itself, one on an
 * environment variable and one on the logon identity, so they change that state and have to leave
 * it as other tests expect it.
 */
#include "agentcore/installer_client.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agentcore/zolk_api.h"
#include "agentcore/zolk_error.h"
#include "foundation/location.h"
#include "net/http_error.h"
#include "testsupport/environment.h"
#ifndef _WIN32
#include "winsim/machine_security.h"
#endif

namespace {

using ZirnelClient::Facade::kFacadeErrorCode;

// A getter of the C interface over a fixed text, counting its calls and
// remembering the sizes it was offered.
struct TextGetter {
    std::string text;
    // One entry for each call, so its length is the number of calls and its values show how the
    // buffer grew.
    std::vector<uint32_t> sizes;

    // Follows the C interface's convention: null is success, and a failure is an error object that
    // the caller has to free, which ReadIntoBuffer does before it asks again.
    zolk_error_t* operator()(char* buffer, uint32_t size, uint32_t* needed)
    {
        sizes.push_back(size);
        const int code = ZirnelClient::CopyToCallerBuffer(text, buffer, size, needed);
        return code == 0 ? nullptr : ZirnelClient::MakeZolkErrorFromCode(code);
    }
};

// The lambda holds the getter by reference, so the sizes recorded during the read are there for
// the test to look at afterwards.
std::string Read(TextGetter& getter)
{
    return ZirnelClient::Facade::ReadIntoBuffer(
        [&getter](char* buffer, uint32_t size, uint32_t* needed) { return getter(buffer, size, needed); },
        COMMON_LOCATION);
}

TEST(InstallerClientSupportTest, ReadIntoBufferAsksOnceMoreForALongText)
{
    TextGetter longText{std::string(5000, 'k'), {}};
    const std::string read = Read(longText);
    EXPECT_EQ(read, std::string(5000, 'k'));
    EXPECT_EQ(read.size(), 5000u);  // no NUL kept
    // 5001 is what the first call reported: the 5000 characters and their NUL.
    EXPECT_EQ(longText.sizes, (std::vector<uint32_t>{4096, 5001}));

    TextGetter shortText{"tenant-42", {}};
    EXPECT_EQ(Read(shortText), "tenant-42");
    EXPECT_EQ(shortText.sizes, (std::vector<uint32_t>{4096}));

    // The result is the same whether the getter reports 0 or 1 here: 0 returns early, and 1 finds
    // the NUL at index 0 and cuts the text to nothing.
    TextGetter empty{"", {}};
    EXPECT_EQ(Read(empty), "");

    // Exactly the first buffer's size with its NUL still takes one call.
    TextGetter full{std::string(4095, 'f'), {}};
    EXPECT_EQ(Read(full).size(), 4095u);
    EXPECT_EQ(full.sizes.size(), 1u);
}

TEST(InstallerClientSupportTest, ReadIntoBufferThrowsOtherCodesAsTheFacadeError)
{
    int calls = 0;
    try {
        ZirnelClient::Facade::ReadIntoBuffer(
            [&calls](char*, uint32_t, uint32_t*) {
                // The getter leaves needed alone, which is fine for a failure: the size is read
                // only after success or kZolkBufferTooSmall.
                ++calls;
                return ZirnelClient::MakeZolkErrorFromCode(ZirnelClient::kZolkConnectionError);
            },
            COMMON_LOCATION);
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), kFacadeErrorCode);
        // 3 is the number behind kZolkConnectionError; the facade keeps its own error code and
        // carries the C code as a field.
        EXPECT_EQ(error.GetNumberField("code"), 3u);
        EXPECT_STREQ(error.GetFieldNames(), "code,$module");
    }
    // One call shows that a code other than kZolkBufferTooSmall is not tried again.
    EXPECT_EQ(calls, 1);
}

// A C error in literals, for use in tables. A status of 0 stands for a failure without a server's
// reply, and a null text for a member the reply did not have.
struct CError {
    int code;
    int status;
    const char* message;
    const char* domain;
    const char* reason;
    const char* debug;
};

// Null stays null and does not become an empty text, because MakeError picks the field set by
// whether the domain is null. The other texts are duplicated, so the error does not point into the
// table.
zolk_error_t* Make(const CError& made)
{
    zolk_error_t* error = ZirnelClient::MakeZolkError(made.code, made.message);
    error->http_status = made.status;
    error->domain = made.domain ? ZirnelClient::DuplicateCString(made.domain) : nullptr;
    error->reason = made.reason ? ZirnelClient::DuplicateCString(made.reason) : nullptr;
    error->debug_message = made.debug ? ZirnelClient::DuplicateCString(made.debug) : nullptr;
    return error;
}

TEST(InstallerClientSupportTest, MakeErrorChoosesTheFieldSetByWhatTheErrorHolds)
{
    struct Case {
        CError error;
        const char* resource;
        const char* names;
    };
    // One row for each field set. The last one also leaves reason and debug message null, and both
    // must then read back as empty fields.
    const Case cases[] = {
        {{3, 0, "no agent core", nullptr, nullptr, nullptr}, "", "code,$module"},
        {{15, 503, "busy", nullptr, nullptr, nullptr}, "", "code,HttpStatus,$module"},
        {{5, 404, "{}", "IDP", "NotFound", "no such"}, "", "code,HttpStatus,Domain,Reason,DebugMessage,$module"},
        {{5, 404, "{}", "IDP", nullptr, nullptr},
         "/api/mms/x",
         "code,HttpStatus,Domain,Reason,DebugMessage,Resource,$module"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        // MakeError only reads the C error, so the test keeps the ownership and frees it at the
        // end of the round.
        ZirnelClient::UniqueZolkError error(Make(c.error));
        const Common::Error made = ZirnelClient::Facade::MakeError(*error, COMMON_LOCATION, c.resource);
        EXPECT_EQ(made.GetCode(), kFacadeErrorCode);
        EXPECT_STREQ(made.GetFieldNames(), c.names);
        EXPECT_EQ(made.GetNumberField("code"), static_cast<uint64_t>(c.error.code));
        // The messages are plain ASCII without secrets, so widening them one character at a time
        // gives the same text as the conversion from UTF-8 and the masking.
        EXPECT_EQ(made.GetDescription(), std::wstring(c.error.message, c.error.message + std::strlen(c.error.message)));
        // Without a status there is no cause, and the fields checked below are not in the set.
        if (c.error.status == 0) {
            EXPECT_TRUE(made.GetCause().IsEmpty());
            continue;
        }
        EXPECT_EQ(made.GetNumberField("HttpStatus"), static_cast<uint64_t>(c.error.status));
        const Common::Error cause = made.GetCause();
        EXPECT_EQ(cause.GetCode(), Http::StatusErrorCode(c.error.status));
        EXPECT_EQ(cause.GetNumberField("status"), static_cast<uint64_t>(c.error.status));
        if (c.error.domain != nullptr) {
            EXPECT_STREQ(made.GetNarrowField("Domain"), c.error.domain);
            EXPECT_STREQ(made.GetNarrowField("Reason"), c.error.reason ? c.error.reason : "");
            EXPECT_STREQ(made.GetNarrowField("DebugMessage"), c.error.debug ? c.error.debug : "");
        }
        if (*c.resource != '\0') {
            EXPECT_STREQ(made.GetNarrowField("Resource"), c.resource);
        }
    }
}

TEST(InstallerClientSupportTest, MakeErrorMasksSecretsOfTheReplyBody)
{
    // With no domain the reply's body travels as the message alone, so this covers the masking of
    // the message and not that of the separate fields.
    ZirnelClient::UniqueZolkError error(Make(
        {4, 500, R"({"client_id":"c1","client_secret":"s3cr3t","access_token":"tok.en"})", nullptr, nullptr,
         nullptr}));
    const Common::Error made = ZirnelClient::Facade::MakeError(*error, COMMON_LOCATION, "");
    const std::wstring text = Common::Error::GetFullText(made);
    EXPECT_EQ(text.find(L"s3cr3t"), std::wstring::npos) << std::string(text.begin(), text.end());
    EXPECT_EQ(text.find(L"tok.en"), std::wstring::npos);
    // The client id has to survive: masking takes out the secret values and leaves the rest of the
    // body readable.
    EXPECT_NE(text.find(L"c1"), std::wstring::npos);
}

TEST(InstallerClientSupportTest, BuildRequestUrlEncodesQueryPairsInKeyOrder)
{
    Http::Request request;
    request.path = "/api/mms/x";
    EXPECT_EQ(ZirnelClient::Facade::BuildRequestUrl(request), "/api/mms/x");
    // Added as b, then a, but expected as a, then b: the order comes from the keys and not from
    // the insertion.
    request.query["b"] = "two words";
    request.query["a"] = "x&y=z/\xC3\xA9";
    // Escapes have lower-case hex digits, a space becomes %20 and not '+', and the one character é
    // gives two escapes, one for each of its UTF-8 bytes.
    EXPECT_EQ(ZirnelClient::Facade::BuildRequestUrl(request), "/api/mms/x?a=x%26y%3dz%2f%c3%a9&b=two%20words");
}

TEST(InstallerClientSupportTest, FormatProxyAddressWritesCredentialsThenHost)
{
    struct Case {
        // Filled in the order host, port, flags, login, password.
        Http::ProxyServer proxy;
        const char* text;
    };
    // The odd rows are the third, where a password without a login disappears and port 80 is still
    // written out, and the fourth, where a missing host takes the port with it but leaves the
    // credentials.
    const Case cases[] = {
        {{"proxy.lan", 8080, 0, "alice", ""}, "alice@proxy.lan:8080"},
        {{"proxy.lan", 3128, 0, "alice", "pw"}, "alice:pw@proxy.lan:3128"},
        {{"proxy.lan", 80, 0, "", "pw"}, "proxy.lan:80"},
        {{"", 8080, 0, "alice", "pw"}, "alice:pw@"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ZirnelClient::Facade::FormatProxyAddress(c.proxy), c.text);
    }
}

TEST(InstallerClientSupportTest, ToProxyServerPrefersTheHttpsText)
{
    struct Case {
        const char* http;
        const char* https;
        Http::ProxyServer proxy;
    };
    // A null and an empty https text must both fall back to the http one, and two missing texts
    // must give the same result as a default ProxyServer.
    const Case cases[] = {
        {"", "alice:pw@secure.lan:3128", {"secure.lan", 3128, 0, "alice", "pw"}},
        {"plain.lan:8080", "secure.lan:3128", {"secure.lan", 3128, 0, "", ""}},
        {"plain.lan:8080", "", {"plain.lan", 8080, 0, "", ""}},
        {"plain.lan:8080", nullptr, {"plain.lan", 8080, 0, "", ""}},
        {"", "", {}},
        {nullptr, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.http ? c.http : "(null)") + " / " + (c.https ? c.https : "(null)"));
        // The settings are built from writable character pointers, so the literals are copied into
        // strings first; the rows' nulls are put back when the struct is filled.
        std::string http = c.http ? c.http : "";
        std::string https = c.https ? c.https : "";
        std::string noProxy = "localhost";
        zolk_proxy_settings_t settings{c.http ? http.data() : nullptr, c.https ? https.data() : nullptr,
                                       noProxy.data()};
        const Http::ProxyServer read = ZirnelClient::Facade::ToProxyServer(&settings);
        EXPECT_EQ(read.host, c.proxy.host);
        EXPECT_EQ(read.port, c.proxy.port);
        EXPECT_EQ(read.flags, 0u);
        EXPECT_EQ(read.login, c.proxy.login);
        EXPECT_EQ(read.password, c.proxy.password);
    }
    // Null settings end in the default ProxyServer, whose port is 80 and not 0.
    EXPECT_EQ(ZirnelClient::Facade::ToProxyServer(nullptr).port, 80);
}

TEST(InstallerClientSupportTest, LocalModeFollowsTheSameReadingAsTheClientChoice)
{
    // The rows fit a reading by the leading number: "00" is zero and stays local, "12abc" counts
    // as 12 and does not.
    const std::pair<const char*, bool> cases[] = {
        {nullptr, true}, {"", true}, {"0", true}, {"00", true}, {"1", false}, {"12abc", false},
    };
    for (const auto& [value, local] : cases) {
        SCOPED_TRACE(value != nullptr ? value : "(unset)");
        // Made anew in each round, so one row's value does not reach into the next. A null value
        // stands for the variable being unset.
        testsupport::ScopedEnvironment environment("ZOLK_SERVERLESS", value);
        EXPECT_EQ(ZirnelClient::Facade::IsLocalAgentCoreMode(), local);
        EXPECT_EQ(ZirnelClient::IsServerlessRequested(), !local);
    }
}

TEST(InstallerClientSupportTest, InteractiveLogonIsTheEnabledInteractiveGroup)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs the stand-in: the test cannot choose the logon of its own process on Windows";
#else
    struct Case {
        const char* name;
        winsim::TokenIdentity identity;
        bool interactive;
    };
    // Starts as an ordinary user, whose groups include INTERACTIVE, so that the swapped group is
    // the one thing that sets it apart from the first row.
    winsim::TokenIdentity service = winsim::MachineUser(1003);
    // A service logon carries SERVICE (S-1-5-6) in place of INTERACTIVE.
    for (auto& group : service.groups)
        if (group == L"S-1-5-4")
            group = L"S-1-5-6";
    const Case cases[] = {
        {"interactive user", winsim::MachineUser(1001), true},
        {"administrator", winsim::MachineAdministrator(), true},
        {"service account", service, false},
        {"local system", winsim::LocalSystem(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This changes the identity of the whole process and not just of this test.
        winsim::SetProcessIdentity(c.identity);
        EXPECT_EQ(ZirnelClient::Facade::IsProcessInteractive(), c.interactive);
    }
    // The loop uses EXPECT and not ASSERT, so a failed row does not return early and skip this
    // reset.
    winsim::ResetIdentities();
#endif
}

}  // namespace
