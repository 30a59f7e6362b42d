// NTLM as the logged-on user, checked by the agent-core peer.
#include "single_sign_on.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "testpeers/agentcore_peer.h"
#include "testsupport/logon_credential.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

constexpr const char* kPassword = "Adm1n:pass";

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

class SingleSignOnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(account_.user.empty()) << "the logged-on user's name cannot be read";
        testpeers::AgentCorePeerOptions options;
        options.user = account_.user;
        options.domain = account_.domain;
        options.password = kPassword;
        peer_ = std::make_unique<testpeers::AgentCorePeer>(options);
        ASSERT_TRUE(peer_->Started()) << peer_->Failure();
        ASSERT_TRUE(peer_->RequireNtlm("/idp/")) << peer_->ControlFailure();
    }

    // POSTs to a path that needs NTLM, with `configure` applied to the
    // handle; the reply's status and the peer's record of the request.
    template <class Configure>
    long Post(Configure configure, std::string& auth)
    {
        static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        EXPECT_TRUE(initialised);
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        const std::string url = peer_->Location() + "/idp/clients";
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, "{}");
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Discard);
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 20000L);
        EXPECT_EQ(configure(curl.get()), CURLE_OK);
        long status = 0;
        if (curl_easy_perform(curl.get()) == CURLE_OK)
            curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        const auto requests = peer_->HttpRequests();
        auth = requests.empty() ? std::string() : requests.back().auth;
        return status;
    }

    testsupport::ScopedMachine machine_;  // before the peer: its pipe lives there
    const testsupport::LogonAccount account_ = testsupport::LoggedOnAccount();
    std::unique_ptr<testpeers::AgentCorePeer> peer_;
};

// libcurl answers the challenge through the system's NTLM (SSPI) as the
// logged-on user: the type-3 message names that user. A libcurl without SSPI
// sends an empty user name for ":" instead.
TEST_F(SingleSignOnTest, LoggedOnUserPassesAtThePeer)
{
    const auto signOn = [](CURL* curl) { return ZirnelClient::SetSingleSignOn(curl); };
    std::string auth;
#ifdef _WIN32
    // Wine's NTLM asks winbind's ntlm_auth for the password of the logged-on
    // user, which it knows only after a domain logon through winbind
    // ("--use-cached-creds"); here ntlm_auth asks for the password instead and
    // Wine makes no type-3 message at all. A password credential stored for
    // the server gives the default credentials their password; the user is
    // still the one running the test. On Windows itself the logon's own
    // password answers, which the peer cannot know: only the name is checked.
    const bool wine = testsupport::UnderWine();
    if (wine) {
        const long status = Post(signOn, auth);
        const auto names = peer_->NtlmNames();
        std::cout << "note: without a stored credential Wine's NTLM answered "
                  << (names.empty() ? "with no type-3 message" : "naming \"" + names.back() + "\"") << " (status "
                  << status << ")\n";
    }
    std::unique_ptr<testsupport::ScopedLogonPassword> stored;
    if (wine) {
        stored = std::make_unique<testsupport::ScopedLogonPassword>(kPassword);
        ASSERT_TRUE(stored->Written()) << stored->Error();
    }
    const long status = Post(signOn, auth);
    const auto names = peer_->NtlmNames();
    ASSERT_FALSE(names.empty()) << "no NTLM type-3 message reached the peer (status " << status << ")";
    const std::string named = names.back();
    EXPECT_EQ(Lower(named.substr(named.find('\\') + 1)), Lower(account_.user)) << named;
    if (!wine)
        return;
#else
    const testsupport::ScopedLogonPassword logon(kPassword);
    const long status = Post(signOn, auth);
    EXPECT_EQ(peer_->NtlmNames(), std::vector<std::string>{account_.domain + "\\" + account_.user});
#endif
    EXPECT_EQ(status, 200);
    EXPECT_EQ(Lower(auth), Lower("ntlm:" + account_.domain + "\\" + account_.user));
}

TEST_F(SingleSignOnTest, UserWithoutLogonPasswordIsAnonymousAndRefused)
{
#ifdef _WIN32
    GTEST_SKIP() << "the logged-on user of Wine is not the simulated machine's";
#else
    std::string auth;
    EXPECT_EQ(Post([](CURL* curl) { return ZirnelClient::SetSingleSignOn(curl); }, auth), 401);
    EXPECT_EQ(auth, "refused");
#endif
}

TEST_F(SingleSignOnTest, AnonymousExchangeIsRefused)
{
    std::string auth;
    const auto anonymous = [](CURL* curl) {
        const CURLcode result = curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NTLM));
        return result != CURLE_OK ? result : curl_easy_setopt(curl, CURLOPT_USERPWD, ":");
    };
#ifdef _WIN32
    GTEST_SKIP() << "libcurl on Windows sends the logged-on user for \":\", not an anonymous exchange";
#endif
    EXPECT_EQ(Post(anonymous, auth), 401);
    EXPECT_EQ(auth, "refused");
}

TEST_F(SingleSignOnTest, WrongPasswordIsRefused)
{
    std::string auth;
    const auto wrong = [](CURL* curl) {
        const CURLcode result = curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NTLM));
        return result != CURLE_OK ? result : curl_easy_setopt(curl, CURLOPT_USERPWD, "WINSIM-PC\\Administrator:x");
    };
    EXPECT_EQ(Post(wrong, auth), 401);
    EXPECT_EQ(auth, "refused");
}

}  // namespace
