// NTLM as the logged-on user, checked by the agent-core peer.
#include "single_sign_on.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testpeers/agentcore_peer.h"
#include "testsupport/machine_fixture.h"

#ifndef _WIN32
#include "winsim/processes.h"
#endif

namespace {

constexpr const char* kUser = "Administrator";
constexpr const char* kDomain = "WINSIM-PC";  // the machine profile's computer name
constexpr const char* kPassword = "Adm1n:pass";

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

class SingleSignOnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testpeers::AgentCorePeerOptions options;
        options.user = kUser;
        options.domain = kDomain;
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
    std::unique_ptr<testpeers::AgentCorePeer> peer_;
};

TEST_F(SingleSignOnTest, LoggedOnUserPassesAtThePeer)
{
#ifdef _WIN32
    GTEST_SKIP() << "the logged-on user of Wine has a password the peer cannot know";
#else
    winsim::SetLogonPassword(L"Administrator", L"Adm1n:pass");
    std::string auth;
    EXPECT_EQ(Post([](CURL* curl) { return ZirnelClient::SetSingleSignOn(curl); }, auth), 200);
    EXPECT_EQ(auth, std::string("ntlm:") + kDomain + "\\" + kUser);
#endif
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
