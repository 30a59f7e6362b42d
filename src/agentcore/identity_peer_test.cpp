// The token verification against the agent-core peer's identity provider: a
// token it issues, checked with the key set it publishes.
#include "agentcore/auth_token.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agentcore/key_pair.h"
#include "agentcore/zolk_error.h"
#include "foundation/base64.h"
#include "testpeers/agentcore_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "token_requests.h"

namespace {

using namespace ZirnelClient;

// Write callback for curl. It may be called several times per reply, so it appends; the data
// carries no terminator, hence the explicit length. Returning anything but the number of bytes
// offered makes curl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// status stays 0 when the transfer itself fails, so a test that expects 200 or 401 also catches a
// peer that cannot be reached.
struct Reply {
    long status = 0;
    std::string body;
};

Reply Fetch(const std::string& url, const char* method, const std::string& body,
            const std::vector<std::string>& headerLines, const std::string& basic = "")
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    Reply reply;
    curl_slist* headers = nullptr;
    for (const std::string& line : headerLines)
        headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // POSTFIELDS below makes the request a POST; this option replaces the method word that is
    // sent, which is how GET goes through the same path.
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 20000L);
    // curl keeps this pointer and does not copy the text, so body has to live until the transfer
    // is done.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    if (!basic.empty()) {
        curl_easy_setopt(curl.get(), CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(curl.get(), CURLOPT_USERPWD, basic.c_str());
    }
    if (curl_easy_perform(curl.get()) == CURLE_OK)
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    // Only after the transfer, because curl reads the header list while it performs. The handle is
    // freed by its owner, the list is not.
    curl_slist_free_all(headers);
    return reply;
}

// Finds a string member by plain text search. It needs one blank after the colon and a value
// without escaped quotes: in {"client_id": "c1"} the key matches at offset 1 and is 14 long, so
// the value starts at 15 and yields c1. A missing member gives an empty string.
std::string Member(const std::string& json, const std::string& name)
{
    const std::string key = "\"" + name + "\": \"";
    const size_t start = json.find(key);
    if (start == std::string::npos)
        return "";
    const size_t value = start + key.size();
    return json.substr(value, json.find('"', value) - value);
}

class IdentityPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Static, so that curl's global set-up runs once per process and not once per test.
        static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        ASSERT_TRUE(initialised);
        testpeers::AgentCorePeerOptions options;
        options.user = "operator";
        options.password = "pass&word";
        peer_ = std::make_unique<testpeers::AgentCorePeer>(options);
        ASSERT_TRUE(peer_->Started()) << peer_->Failure();
    }

    // A client registered with the password; its id and secret.
    std::pair<std::string, std::string> Register()
    {
        const Reply reply = Fetch(peer_->Location() + "/idp/clients", "POST", "", {}, "operator:pass&word");
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a
        // failure the pair may hold empty strings.
        EXPECT_EQ(reply.status, 200) << reply.body;
        return {Member(reply.body, "client_id"), Member(reply.body, "client_secret")};
    }

    Reply Token(const std::string& form) { return Fetch(peer_->Location() + "/idp/token", "POST", form, {}); }

    // Fetched anew on each call, so a test that switches the provider's key format sees the new
    // set at once.
    std::string Keys() { return Fetch(peer_->Location() + "/idp/keys", "GET", "", {}).body; }

    testsupport::ScopedMachine machine_;
    // Declared after machine_ and so destroyed before it: the peer goes away while the scoped
    // machine still exists.
    std::unique_ptr<testpeers::AgentCorePeer> peer_;
};

struct Offered {
    std::vector<std::string> entries;
};

// Records each scope entry offered, with | between its four parts, and accepts only the second.
// t1:reader has no middle parts, so it becomes t1|||reader.
bool AcceptSecond(const char* tid, const char* rn, const char* rp, const char* role, void* user)
{
    auto* offered = static_cast<Offered*>(user);
    offered->entries.push_back(std::string(tid) + "|" + rn + "|" + rp + "|" + role);
    return offered->entries.size() == 2;
}

bool AcceptAll(const char* tid, const char* rn, const char* rp, const char* role, void* user)
{
    static_cast<Offered*>(user)->entries.push_back(std::string(tid) + "|" + rn + "|" + rp + "|" + role);
    return true;
}

TEST_F(IdentityPeerTest, IssuedTokenVerifiesWithThePublishedKeyAndScope)
{
    ASSERT_TRUE(peer_->EnableIdentity()) << peer_->ControlFailure();
    const auto [id, secret] = Register();
    ASSERT_FALSE(id.empty());
    // Form values percent-encoded as a form must be: the secret may hold any
    // character, the scope holds blanks.
    const Reply reply = Token("grant_type=client_credentials&client_id=" + id + "&client_secret=" + secret +
                              "&scope=t1%3Areader%20t2%3An2%3Ap2%3Awriter%20t3%3Aadmin");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string token = Member(reply.body, "access_token");
    Offered offered;
    // Accepting the second entry does not end the walk: the third is still offered, as the
    // expected list shows.
    VerifyAuthToken(token, Keys(), &AcceptSecond, &offered);
    EXPECT_EQ(offered.entries,
              (std::vector<std::string>{"t1|||reader", "t2|n2|p2|writer", "t3|||admin"}));

    // An unknown secret is the provider's "InvalidClient".
    const Reply refused = Token("grant_type=client_credentials&client_id=" + id + "&client_secret=x");
    EXPECT_EQ(refused.status, 401);
    EXPECT_NE(refused.body.find("\"InvalidClient\""), std::string::npos);

    // The exchange takes only tokens the provider issued.
    EXPECT_EQ(Token("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" + token).status, 200);
    EXPECT_EQ(Token("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=abc").status, 400);
}

TEST_F(IdentityPeerTest, FormValuesWithSeparatorsArriveWhole)
{
    ASSERT_TRUE(peer_->EnableIdentity()) << peer_->ControlFailure();
    const auto [id, secret] = Register();
    // Sent raw, the ampersand would split the form and the plus would turn into a blank, so this
    // passes only when the body builder encodes them and the provider decodes them. The blank
    // separates two scope entries.
    const Reply reply = Token(FormatClientCredentialsBody(id, secret, "t1:r&d t2:a+b=c"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    Offered offered;
    VerifyAuthToken(Member(reply.body, "access_token"), Keys(), &AcceptSecond, &offered);
    EXPECT_EQ(offered.entries, (std::vector<std::string>{"t1|||r&d", "t2|||a+b=c"}));

    const Reply exchanged = Token(FormatTokenExchangeBody(Member(reply.body, "access_token"), "t9:x&y"));
    ASSERT_EQ(exchanged.status, 200) << exchanged.body;
    Offered again;
    // AcceptAll, since this scope has a single entry and AcceptSecond would refuse it.
    VerifyAuthToken(Member(exchanged.body, "access_token"), Keys(), &AcceptAll, &again);
    EXPECT_EQ(again.entries, (std::vector<std::string>{"t9|||x&y"}));
}

TEST_F(IdentityPeerTest, KeysWithoutAlgOrKid)
{
    ASSERT_TRUE(peer_->EnableIdentity("", "noalg")) << peer_->ControlFailure();
    const auto [id, secret] = Register();
    const std::string token =
        Member(Token("grant_type=client_credentials&client_id=" + id + "&client_secret=" + secret).body,
               "access_token");
    EXPECT_NO_THROW(VerifyAuthToken(token, Keys(), nullptr, nullptr));

    // The token stays the one issued before the switch; only the published key set changes, and
    // Keys fetches it again.
    ASSERT_TRUE(peer_->EnableIdentity("", "nokid"));
    // Caught by hand and not with EXPECT_THROW, because the error's code has to be checked too.
    try {
        VerifyAuthToken(token, Keys(), nullptr, nullptr);
        ADD_FAILURE() << "a token naming a key id that the set lacks was accepted";
    } catch (const ZolkErrorException& error) {
        EXPECT_EQ(error.Code(), kZolkTokenVerificationFailed);
    }
}

TEST_F(IdentityPeerTest, ProofsOfTheClientRegistration)
{
    if (testsupport::kRealWindows)
        GTEST_SKIP() << "the shared key files are written on the peer's host";
    const std::filesystem::path shared = machine_.Path("idp-shared");
    std::filesystem::create_directories(shared);
    ASSERT_TRUE(peer_->EnableIdentity(shared.string())) << peer_->ControlFailure();
    auto read = [&](const char* name) {
        std::ifstream in(shared / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string privatePem = read("shared.prv");
    const std::string publicPem = read("shared.pub");
    const UniqueKeyPair pair(
        CreateKeyPair(privatePem.data(), privatePem.size(), publicPem.data(), publicPem.size()));
    // The signature covers the payload itself and not its base64 form. Base64 has no dot, so the
    // first dot is the boundary between the halves, on which the "other payload" case relies.
    auto assertion = [&](const std::string& payload) {
        return Common::EncodeBase64(payload) + "." + Common::EncodeBase64(SignRs256(*pair, payload));
    };
    const std::string clients = peer_->Location() + "/idp/clients";
    EXPECT_EQ(Fetch(clients, "POST", "", {"Authorization: Bearer pki." + assertion("u1:7")}).status, 200);
    EXPECT_EQ(Fetch(clients, "POST", "", {"Authorization: Bearer pki." + assertion(":65535")}).status, 200);
    struct Case {
        const char* name;
        std::string header;
    };
    const std::string good = assertion("u1:7");
    // Payload u2:7 carries the signature made for u1:7, so it must be refused although each half
    // is well formed. The nonces 0 and 65536 are refused too, while 65535 was accepted above.
    const Case refused[] = {
        {"nonce 0", "Authorization: Bearer pki." + assertion("u1:0")},
        {"nonce too big", "Authorization: Bearer pki." + assertion("u1:65536")},
        {"other payload", "Authorization: Bearer pki." + Common::EncodeBase64("u2:7") + good.substr(good.find('.'))},
        {"unknown bearer", "Authorization: Bearer abc"},
        {"no proof", "X-None: 1"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Fetch(clients, "POST", "", {c.header}).status, 401);
    }
    EXPECT_EQ(Fetch(clients, "POST", "", {}, "operator:wrong").status, 401);
    // The client's own assertions, with and without a unit name.
    const unsigned nonce = DrawAssertionNonce();
    EXPECT_EQ(Fetch(clients, "POST", "", {"Authorization: Bearer pki." + MakePkiAssertion(*pair, "u1", nonce)}).status,
              200);
    EXPECT_EQ(Fetch(clients, "POST", "", {"Authorization: Bearer pki." + MakePkiAssertion(*pair, "", 7)}).status, 200);
    EXPECT_EQ(Fetch(clients, "POST", "", {"Authorization: Bearer pki." + MakePkiAssertion(*pair, "", 7)}).status, 200)
        << "the pair signs again";
    // Accepted assertions are listed in the order sent, with :7 twice and none of the refused
    // ones. Another accepted request above would have to be added here.
    EXPECT_EQ(peer_->Assertions(), (std::vector<std::string>{"u1:7", ":65535", "u1:" + std::to_string(nonce), ":7",
                                                             ":7"}));
}

TEST_F(IdentityPeerTest, ScriptedFaultsComeFirstThenTheRealReply)
{
    ASSERT_TRUE(peer_->EnableIdentity()) << peer_->ControlFailure();
    const auto [id, secret] = Register();
    // Added after Register and tied to the token path. Faults are served in the order added, the
    // second one twice, so four requests give 401, 503, 503 and then the real 200.
    ASSERT_TRUE(peer_->AddFault("/idp/token", 401, R"({"code":"InvalidClient","domain":"IDP"})"));
    ASSERT_TRUE(peer_->AddFault("/idp/token", 503, "not json", 2));
    const std::string form = "grant_type=client_credentials&client_id=" + id + "&client_secret=" + secret;
    EXPECT_EQ(Token(form).status, 401);
    EXPECT_EQ(Token(form).body, "not json");
    EXPECT_EQ(Token(form).status, 503);
    EXPECT_EQ(Token(form).status, 200);
}

}  // namespace
