// The agent-core peer: its pipe scenarios through the pipe calls, its
// records and its NTLM check through libcurl.
#include "testpeers/agentcore_peer.h"

// libcurl's headers bring winsock2.h, which must come before windows.h.
#include <curl/curl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include "testsupport/machine_fixture.h"

namespace {

// Checks the peer from a client's side, over its named pipe and over HTTP. PipeHandle opens the
// pipe, writes a request and polls for the reply, while Fetch makes one libcurl request. The test
// fixture starts a new peer for each test. A test usually picks a scenario or rule through the
// peer's controls, sends its request, and compares what came back, or what the peer recorded, with
// fixed expectations.
constexpr const char* kStatusRequest = "GET /api/agent/v1/status HTTP/1.1\r\nHost: localhost\r\n\r\n";

// Owns one client connection, opened by the constructor. Opening can fail without an exception, so
// callers check Valid before they write or read.
class PipeHandle {
public:
    explicit PipeHandle(const std::wstring& path)
        : h_(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)),
          error_(::GetLastError())
    {
    }
    ~PipeHandle()
    {
        if (h_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(h_);
    }
    // A copy would close the same handle a second time.
    PipeHandle(const PipeHandle&) = delete;
    PipeHandle& operator=(const PipeHandle&) = delete;
    HANDLE Get() const { return h_; }
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
    // Meaningful only when Valid is false; after a successful open the value may be left over from
    // an earlier call.
    DWORD OpenError() const { return error_; }

    bool Write(const std::string& text)
    {
        DWORD written = 0;
        // A partial write counts as a failure too.
        return ::WriteFile(h_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
               written == text.size();
    }

    // Reads what arrives until `until` is in it, the pipe breaks (the error
    // goes to `error`) or `timeoutMs` pass with nothing new.
    std::string ReadUntil(const std::string& until, DWORD& error, DWORD timeoutMs = 10000)
    {
        std::string text;
        error = 0;
        // Counts idle time only and goes back to 0 with each chunk, so timeoutMs bounds a gap in
        // the data and not the whole read. A timeout of 700 allows 70 empty looks of 10 ms.
        DWORD quiet = 0;
        while (text.find(until) == std::string::npos && quiet < timeoutMs) {
            DWORD available = 0;
            // ReadFile would block on an empty pipe and the timeout could not work, so the loop
            // looks first and reads only what is already there.
            if (!::PeekNamedPipe(h_, nullptr, 0, nullptr, &available, nullptr)) {
                error = ::GetLastError();
                break;
            }
            if (available == 0) {
                ::Sleep(10);
                quiet += 10;
                continue;
            }
            std::string chunk(available, '\0');
            DWORD got = 0;
            if (!::ReadFile(h_, chunk.data(), available, &got, nullptr)) {
                error = ::GetLastError();
                break;
            }
            text.append(chunk.data(), got);
            quiet = 0;
        }
        // After a timeout error is still 0, which tells it from a broken pipe. The text may run
        // past the mark, since whole chunks are appended.
        return text;
    }

private:
    // Must stay declared before error_: members are initialised in this order, and GetLastError
    // has to run after CreateFileW.
    HANDLE h_;
    DWORD error_;
};

// libcurl may call this several times for one reply, hence the append. Returning anything but the
// full byte count would abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One libcurl request: its status (0 when the transfer failed).
long Fetch(const std::string& url, const std::string& method, const std::string& body, long auth,
           const std::string& userPassword, std::string* reply = nullptr)
{
    // A static local is set up once even with several threads, so libcurl's global setup happens
    // before the first handle is made and is not repeated.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    EXPECT_TRUE(initialised);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    std::string text;
    // libcurl keeps only a pointer to this list, so it is freed after the transfer and not before.
    curl_slist* headers = curl_slist_append(nullptr, "X-Test-Header: seen");
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &text);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 20000L);
    if (!body.empty()) {
        // CURLOPT_POSTFIELDS does not copy the data; body outlives the transfer, so the pointer
        // stays good. The method name still comes from CURLOPT_CUSTOMREQUEST, which is how a PUT
        // can carry a body.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    if (auth != 0) {
        curl_easy_setopt(curl.get(), CURLOPT_HTTPAUTH, auth);
        curl_easy_setopt(curl.get(), CURLOPT_USERPWD, userPassword.c_str());
    }
    // Stays 0 when the transfer fails, as on a timeout or a connection closed without a reply. The
    // test of held requests relies on that.
    long status = 0;
    if (curl_easy_perform(curl.get()) == CURLE_OK)
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    if (reply != nullptr)
        *reply = text;
    return status;
}

class AgentCorePeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AgentCorePeerOptions options;
        // The NTLM cases below spell out this user, domain and password, so a change here needs
        // the same change there.
        options.user = "alice";
        options.domain = "VEXA-TEST";
        options.password = "S3cret!";
        peer_ = std::make_unique<testpeers::AgentCorePeer>(options);
        ASSERT_TRUE(peer_->Started()) << peer_->Failure();
    }
    using AgentCorePeerOptions = testpeers::AgentCorePeerOptions;

    testsupport::ScopedMachine machine_;  // before the peer: its pipe lives there
    // Members are destroyed in reverse order, so the peer stops while machine_ still exists.
    std::unique_ptr<testpeers::AgentCorePeer> peer_;
};

TEST_F(AgentCorePeerTest, PipeAnswersTheStatusRequestWithTheLocation)
{
    PipeHandle pipe(peer_->PipePath());
    ASSERT_TRUE(pipe.Valid()) << pipe.OpenError();
    ASSERT_TRUE(pipe.Write(kStatusRequest));
    DWORD error = 0;
    const std::string body = "{\"location\": \"" + peer_->Location() + "\"}";
    const std::string reply = pipe.ReadUntil(body, error);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.substr(reply.size() - body.size()), body);

    const auto requests = peer_->PipeRequests();
    ASSERT_EQ(requests.size(), 1u) << peer_->ControlFailure();
    // A pipe request is recorded whole, head included, in the body field.
    EXPECT_EQ(requests[0].body, kStatusRequest);
}

// One row of the scenario table. The text in until is also the mark at which reading stops, so it
// must not occur earlier in the reply, or the read could end too soon.
struct ScenarioCase {
    const char* name;
    const char* scenario;
    const char* until;         // the reply ends with this
    const char* startsWith;
    const char* contains;
};

// The chunked row waits for the zero-size last chunk, one trailer field and the empty line that
// ends the message. In the row without a reason phrase the space after 200 remains.
const ScenarioCase kScenarios[] = {
    {"Fragments", "fragments", "\"}", "HTTP/1.1 200 OK\r\n", "\"location\": \"http://127.0.0.1:"},
    {"Chunked", "chunked", "0\r\nExpires: 0\r\n\r\n", "HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked\r\n"},
    {"NoReason", "no_reason", "\"}", "HTTP/1.1 200 \r\nContent-Type", "\"location\""},
    {"ErrorStatus", "error_status", "\"starting\"}", "HTTP/1.1 503 ", "{\"error\""},
    {"LocationMissing", "location_missing", "\"running\"}", "HTTP/1.1 200 OK\r\n", "{\"state\""},
    {"LocationNumber", "location_number", "8080}", "HTTP/1.1 200 OK\r\n", "{\"location\": 8080}"},
    {"LocationRemote", "location_remote", "\"}", "HTTP/1.1 200 OK\r\n", "\"location\": \"http://192.0.2.10:"},
    {"NotJson", "not_json", "</html>", "HTTP/1.1 200 OK\r\n", "Content-Type: text/html"},
};

TEST_F(AgentCorePeerTest, PipeScenariosSendTheirReplies)
{
    for (const ScenarioCase& c : kScenarios) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer_->SetPipeScenario(c.scenario)) << peer_->ControlFailure();
        PipeHandle pipe(peer_->PipePath());
        ASSERT_TRUE(pipe.Valid()) << pipe.OpenError();
        ASSERT_TRUE(pipe.Write(kStatusRequest));
        DWORD error = 0;
        const std::string reply = pipe.ReadUntil(c.until, error);
        // No error means the mark arrived while the pipe was still whole.
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(reply.rfind(c.startsWith, 0), 0u) << reply;
        EXPECT_NE(reply.find(c.contains), std::string::npos) << reply;
        const std::string until = c.until;
        ASSERT_GE(reply.size(), until.size());
        EXPECT_EQ(reply.substr(reply.size() - until.size()), until);
    }
    // A name the peer does not know makes the control call itself fail.
    EXPECT_FALSE(peer_->SetPipeScenario("no_such_scenario"));
}

TEST_F(AgentCorePeerTest, EarlyCloseBreaksThePipeAfterPartOfTheStatusLine)
{
    ASSERT_TRUE(peer_->SetPipeScenario("early_close")) << peer_->ControlFailure();
    PipeHandle pipe(peer_->PipePath());
    ASSERT_TRUE(pipe.Valid()) << pipe.OpenError();
    ASSERT_TRUE(pipe.Write(kStatusRequest));
    DWORD error = 0;
    // This mark does not come, so the read goes on until the pipe breaks and the error is set.
    const std::string reply = pipe.ReadUntil("never", error);
    EXPECT_EQ(reply, "HTTP/1.1 2");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

TEST_F(AgentCorePeerTest, SilenceKeepsThePipeOpenWithoutAByte)
{
    ASSERT_TRUE(peer_->SetPipeScenario("silence")) << peer_->ControlFailure();
    PipeHandle pipe(peer_->PipePath());
    ASSERT_TRUE(pipe.Valid()) << pipe.OpenError();
    ASSERT_TRUE(pipe.Write(kStatusRequest));
    DWORD error = 0;
    // Here the read ends by its timeout. The 0 in error then shows that the pipe was silent but
    // not broken.
    EXPECT_EQ(pipe.ReadUntil("never", error, 700), "");
    EXPECT_EQ(error, 0u);
}

TEST_F(AgentCorePeerTest, BusyPipeRefusesClientsUntilTheScenarioChanges)
{
    ASSERT_TRUE(peer_->SetPipeScenario("busy")) << peer_->ControlFailure();
    {
        PipeHandle pipe(peer_->PipePath());
        EXPECT_FALSE(pipe.Valid());
        EXPECT_EQ(pipe.OpenError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    }
    ASSERT_TRUE(peer_->SetPipeScenario("ok")) << peer_->ControlFailure();
    // The server makes its listening instance again a moment later.
    DWORD error = 0;
    // PipeHandle opens only in its constructor, so each attempt makes a new one. 200 attempts with
    // 10 ms between them give the server about 2 seconds, and error keeps the last refusal if none
    // succeeds.
    for (int attempt = 0; attempt < 200; ++attempt) {
        PipeHandle pipe(peer_->PipePath());
        if (pipe.Valid()) {
            error = 0;
            break;
        }
        error = pipe.OpenError();
        ::Sleep(10);
    }
    EXPECT_EQ(error, 0u);
}

TEST_F(AgentCorePeerTest, HttpSideRecordsMethodTargetHeadersAndBody)
{
    std::string reply;
    EXPECT_EQ(Fetch(peer_->Location() + "/api/agent/v1/things?x=1", "PUT", "{\"a\":1}", 0, "", &reply), 200);
    // The reply names the path without its query, while the recorded target below keeps "?x=1".
    EXPECT_EQ(reply, "{\"method\": \"PUT\", \"path\": \"/api/agent/v1/things\"}");
    EXPECT_EQ(Fetch(peer_->Location() + "/idp/keys", "GET", "", 0, ""), 200);
    const auto requests = peer_->HttpRequests();
    // Reading the records is itself an HTTP request to the same port, but the control calls are
    // not among the records.
    ASSERT_EQ(requests.size(), 2u) << peer_->ControlFailure();
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].target, "/api/agent/v1/things?x=1");
    // Sent as "X-Test-Header"; the lower-case name checks that the lookup ignores case.
    EXPECT_EQ(requests[0].Header("x-test-header"), "seen");
    EXPECT_EQ(requests[0].body, "{\"a\":1}");
    EXPECT_EQ(requests[0].auth, "-");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].body, "");

    ASSERT_TRUE(peer_->Reset());
    EXPECT_TRUE(peer_->HttpRequests().empty());
}

TEST_F(AgentCorePeerTest, NtlmPassesForTheAccountOnlyAndAnonymousIsRefused)
{
    ASSERT_TRUE(peer_->RequireNtlm("/idp/"));
    // Not under the prefix: no authentication needed.
    EXPECT_EQ(Fetch(peer_->Location() + "/api/agent/v1/status", "GET", "", 0, ""), 200);

    struct Case {
        const char* name;
        long auth;
        const char* userPassword;
        long status;
        // The auth text expected in the record, or null when no record is expected at all.
        const char* recorded;
    };
    const Case cases[] = {
        {"Account", CURLAUTH_NTLM, "VEXA-TEST\\alice:S3cret!", 200, "ntlm:VEXA-TEST\\alice"},
        {"AccountNameInOtherCase", CURLAUTH_NTLM, "vexa-test\\ALICE:S3cret!", 200, "ntlm:vexa-test\\ALICE"},
        {"WrongPassword", CURLAUTH_NTLM, "VEXA-TEST\\alice:S3cret?", 401, "refused"},
        {"OtherUser", CURLAUTH_NTLM, "VEXA-TEST\\bob:S3cret!", 401, "refused"},
        {"Anonymous", CURLAUTH_NTLM, ":", 401, "refused"},
        {"NoAuthentication", 0, "", 401, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // libcurl answers NTLM through the system's SSPI there: ":" is the
        // logged-on user's single sign-on, not an anonymous exchange.
        if (std::string(c.name) == "Anonymous") {
            std::cout << "not checked on Windows: with SSPI \":\" signs on as the logged-on user\n";
            continue;
        }
#endif
        ASSERT_TRUE(peer_->Reset());
        // Set again after each Reset, so no case depends on whether the rule outlives it.
        ASSERT_TRUE(peer_->RequireNtlm("/idp/"));
        EXPECT_EQ(Fetch(peer_->Location() + "/idp/clients", "POST", "{}", c.auth, c.userPassword), c.status);
        const auto requests = peer_->HttpRequests();
        if (c.recorded == nullptr) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        // An NTLM logon takes more than one HTTP exchange, yet it must leave a single record.
        ASSERT_EQ(requests.size(), 1u);
#ifdef _WIN32
        // The system's NTLM may write the domain in capitals; the names are
        // compared without case anyway.
        auto lower = [](std::string text) {
            std::transform(text.begin(), text.end(), text.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            return text;
        };
        EXPECT_EQ(lower(requests[0].auth), lower(c.recorded));
#else
        // The name is recorded as the client spelled it, not as the peer was configured:
        // "vexa-test\ALICE" stays so.
        EXPECT_EQ(requests[0].auth, c.recorded);
#endif
        if (c.status == 200) {
            EXPECT_EQ(requests[0].body, "{}");
        }
    }
}

// A fault of status 0 takes the request and says nothing until the held
// connections are released; then the connection ends without a reply, and
// the next request there is served again.
TEST_F(AgentCorePeerTest, AHeldRequestGetsNoReplyUntilReleased)
{
    const std::string url = peer_->Location() + "/api/mms/local_encryption";
    // A first request on this thread, which also sets libcurl up.
    EXPECT_NE(Fetch(url, "POST", "{}", 0, ""), 0);
    ASSERT_TRUE(peer_->AddFault("/api/mms/", 0, "", 1)) << peer_->ControlFailure();
    // Fetch blocks until its transfer ends, so the held request needs a thread of its own. url is
    // declared earlier and outlives held, whose destructor waits for that thread.
    auto held = std::async(std::launch::async, [&url] { return Fetch(url, "POST", "{}", 0, ""); });
    // Waits up to about 5 seconds for the second record, the first being the request above. Only
    // then is it certain that the peer has the request in hand.
    for (int wait = 0; wait < 200 && peer_->HttpRequests().size() < 2; ++wait)
        ::Sleep(25);
    ASSERT_EQ(peer_->HttpRequests().size(), 2u) << peer_->ControlFailure();
    // Still waiting after 700 ms, far below the 20 seconds at which Fetch would give up by itself.
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(700)), std::future_status::timeout);
    ASSERT_TRUE(peer_->ReleaseHeld()) << peer_->ControlFailure();
    ASSERT_EQ(held.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_EQ(held.get(), 0);  // no status line came
    // The fault had a count of 1 and is used up, so any status will do here.
    EXPECT_NE(Fetch(url, "POST", "{}", 0, ""), 0);
}

}  // namespace
