// The session against the loopback vSphere peer (an ESX host and a vCenter
// server of the simulator), whose controls make its faults, cut connections
// and held tasks. The peer's CA is trusted through the machine's ROOT store.
#include "vsphere/vix_supp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testpeers/vsphere_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trusted_certificate.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/soap_errors.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"
#include "vsphere_test_util.h"

namespace {

using vsphere_test::Thrown;

constexpr char kSuppUser[] = "administrator";
// The two escaped bytes are the UTF-8 form of one non-ASCII letter, so every login here also shows
// that the password reaches the peer with its encoding and its blank intact. The escape ends at
// the "r" because that is no hex digit; a letter from a to f there would be read as part of it.
constexpr char kSuppPassword[] = "s3cret w\xc3\xb6rd";

// Records the session's waits instead of waiting.
struct SleepLog {
    std::vector<uint32_t> waits;
    // Called after the wait has been recorded, so a hook that finds waits.size() == 1 is running
    // in the first wait. Left empty, waits are just recorded.
    std::function<void(uint32_t)> onWait;

    // The returned function holds a pointer to this log, so the log must stay in place and outlive
    // any session that was given it. In the fixture it is a member, while the sessions are locals
    // of the test bodies and go first.
    VirtualWareRaw::Sleeper Sleeper()
    {
        return [this](uint32_t milliseconds) {
            waits.push_back(milliseconds);
            if (onWait)
                onWait(milliseconds);
        };
    }
};

// Runs each test once per peer model. Both peers live as long as the suite, so state left in them
// would carry over from test to test; SetUp therefore resets the peer first and then notes its
// call counters, and Calls() gives differences from there. A test decides for itself whether to
// call TrustPeer() before it connects, since trust in the CA is one of the things tested.
class Session : public ::testing::TestWithParam<testpeers::VspherePeerModel> {
protected:
    // GoogleTest runs this once for the suite, not once per test or model, so one pair of peers
    // serves all the tests.
    static void SetUpTestSuite()
    {
        testpeers::VspherePeerOptions options;
        options.user = kSuppUser;
        options.password = kSuppPassword;
        peers_ = new testpeers::VspherePeerPair(options);
    }
    static void TearDownTestSuite()
    {
        delete peers_;
        peers_ = nullptr;
    }
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps GoogleTest from running the test body, so no test runs
        // against a peer that did not start or could not be reset.
        ASSERT_TRUE(Peer().Started()) << Peer().Failure();
        ASSERT_TRUE(Peer().Reset()) << Peer().ControlFailure();
        // The baseline is read after the reset, so the differences hold whether or not the reset
        // touches the counters.
        for (const char* method : kCounted)
            before_[method] = Peer().Calls(method);
    }

    // The peer's CA in this machine's ROOT store, for the rest of the test.
    void TrustPeer()
    {
        // Kept in a member, not in a local, because the certificate has to outlast this helper and
        // stay in the store until the fixture is destroyed.
        trust_ = std::make_unique<testsupport::ScopedStoreCertificate>(
            "ROOT", "vsphere-peer-ca.pem", testsupport::ReadFileText(Peer().CaFile()));
        ASSERT_TRUE(trust_->Added());
    }

    testpeers::VspherePeer& Peer() const { return peers_->Get(GetParam().vcenter); }

    // Logs in to the current model's peer with the recording sleeper, so the 10 s pauses between
    // login attempts cost no real time. No thumbprint is confirmed here, so the connection depends
    // on TrustPeer() having been called.
    std::unique_ptr<VirtualWareRaw::VixSupp> Connect(const std::string& password = kSuppPassword)
    {
        VirtualWareRaw::SessionOptions options;
        options.sleep = sleeps_.Sleeper();
        return VirtualWareRaw::CreateVixSupp(Peer().Host(), kSuppUser, password, 30, options);
    }

    // The calls of `method` that this test made (the peer counts them all).
    int Calls(const char* method) { return Peer().Calls(method) - before_[method]; }

    // A test that needs to count a further method has to add its name here, so that SetUp takes a
    // baseline for it.
    static constexpr const char* kCounted[] = {"Login", "Logout", "RetrieveServiceContent", "RetrieveProperties"};
    std::map<std::string, int> before_;
    testsupport::ScopedMachine machine_;
    SleepLog sleeps_;
    std::unique_ptr<testsupport::ScopedStoreCertificate> trust_;
    static testpeers::VspherePeerPair* peers_;
};

testpeers::VspherePeerPair* Session::peers_ = nullptr;

TEST_P(Session, LogsInAndOutOnce)
{
    TrustPeer();
    auto session = Connect();
    const ns1__ServiceContent& content = session->GetServiceContent();
    ASSERT_NE(content.sessionManager, nullptr);
    ASSERT_NE(content.propertyCollector, nullptr);
    EXPECT_EQ(session->IsVirtualCenter(), GetParam().vcenter);
    EXPECT_EQ(session->GetServerThumbprint(), Peer().Thumbprint());
    // Equality with the peer's value alone would also hold if both were empty; the fixed length
    // rules that out.
    EXPECT_EQ(session->GetServerThumbprint().size(), 59u);
    EXPECT_EQ(Calls("Login"), 1);
    EXPECT_EQ(Calls("Logout"), 0);
    // Destroying the session is what sends the logout, hence the count of 0 before this line and 1
    // after it.
    session.reset();
    EXPECT_EQ(Calls("Logout"), 1);
    EXPECT_TRUE(sleeps_.waits.empty());
}

TEST_P(Session, AWrongPasswordIsRefusedAtOnce)
{
    TrustPeer();
    // InvalidLogin is a definite answer, unlike a cut connection or a Timedout fault, so it must
    // end the login after one attempt and without a wait.
    const Common::Error error = Thrown([&] { Connect("wrong"); });
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::Login) << Common::ErrorToUtf8(error);
    EXPECT_STREQ(error.GetNarrowField("host"), Peer().Host().c_str());
    EXPECT_TRUE(VirtualWareRaw::IsFault(error, "InvalidLogin"));
    EXPECT_EQ(Calls("Login"), 1);
    EXPECT_TRUE(sleeps_.waits.empty());
    // No login succeeded, so there is nothing to log out from.
    EXPECT_EQ(Calls("Logout"), 0);
}

// Closed connections and Timedout faults are retried, 10 s apart, three
// attempts in all; a server that stays unreachable is not a wrong password.
TEST_P(Session, LoginRetriesTransportFailuresAndTimeouts)
{
    TrustPeer();
    // The control is set just before the login attempt. There is no wait after the last attempt,
    // so the number of attempts is always one more than the number of waits.
    struct Case {
        const char* name;
        std::function<bool(testpeers::VspherePeer&)> control;
        uint32_t expectedCode;  // 0: logged in
        size_t waits;
    };
    // With one cut, attempt 1 fails, one wait follows and attempt 2 logs in. With three cuts,
    // attempts 1 to 3 fail with two waits between them and the error comes out. The code then
    // tells the causes apart: Connect if the connection was lost, Login if the server answered
    // with a fault.
    const Case cases[] = {
        {"OneCutConnection", [](auto& peer) { return peer.CutNext("Login", 1); }, 0, 1},
        {"TwoTimedout", [](auto& peer) { return peer.FailNext("Login", "Timedout", 2); }, 0, 2},
        {"ThreeCutConnections", [](auto& peer) { return peer.CutNext("Login", 3); },
         VirtualWareRaw::ErrorCode::Connect, 2},
        {"ThreeTimedout", [](auto& peer) { return peer.FailNext("Login", "Timedout", 3); },
         VirtualWareRaw::ErrorCode::Login, 2},
        {"NotAuthenticatedIsNotRetried", [](auto& peer) { return peer.FailNext("Login", "NotAuthenticated", 1); },
         VirtualWareRaw::ErrorCode::Login, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a reset peer and an empty wait log, so that nothing from the case
        // before counts towards this one.
        ASSERT_TRUE(Peer().Reset());
        sleeps_.waits.clear();
        const int before = Calls("Login");
        ASSERT_TRUE(c.control(Peer())) << Peer().ControlFailure();
        std::unique_ptr<VirtualWareRaw::VixSupp> session;
        // Without an exception Thrown gives an empty error, whose code is 0; that is how the cases
        // that log in match their expected code.
        const Common::Error error = Thrown([&] { session = Connect(); });
        EXPECT_EQ(error.GetCode(), c.expectedCode) << Common::ErrorToUtf8(error);
        // The parentheses matter: they make c.waits entries of 10000 each, and an empty list for 0
        // waits. Braces would make a list of two numbers.
        EXPECT_EQ(sleeps_.waits, std::vector<uint32_t>(c.waits, 10000u));
        EXPECT_EQ(Calls("Login") - before, static_cast<int>(c.waits) + 1);
        if (c.expectedCode == VirtualWareRaw::ErrorCode::Connect) {
            // The peer never answered, so the chain holds gSOAP's end-of-file error and no vSphere
            // fault.
            EXPECT_FALSE(VirtualWareRaw::IsFault(error, ""));
            EXPECT_TRUE(VirtualWareRaw::IsSoapError(error, SOAP_EOF)) << Common::ErrorToUtf8(error);
        }
    }
}

TEST_P(Session, AnUntrustedCertificateIsRefusedWithItsThumbprint)
{
    // TrustPeer() is left out on purpose: the peer's CA is not in the ROOT store, so the
    // certificate check has to fail.
    const Common::Error error = Thrown([&] { Connect(); });
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::Connect) << Common::ErrorToUtf8(error);
    // The outer error says that the connection failed; the refusal with its thumbprint is a
    // separate record further down the chain, which a caller can look up by its code.
    const Common::Error refused = error.FindByCode(VirtualWareRaw::ErrorCode::CertificateNotTrusted);
    ASSERT_FALSE(refused.IsEmpty()) << Common::ErrorToUtf8(error);
    EXPECT_STREQ(refused.GetNarrowField("thumbprint"), Peer().Thumbprint().c_str());
    // A thumbprint is plain ASCII, so widening it character by character is enough to search the
    // wide description.
    EXPECT_NE(refused.GetDescription().find(std::wstring(Peer().Thumbprint().begin(), Peer().Thumbprint().end())),
              std::wstring::npos);
    EXPECT_TRUE(VirtualWareRaw::IsSoapError(error, SOAP_SSL_ERROR));
    // The refusal comes during the TLS handshake, before a SOAP request has been sent.
    EXPECT_EQ(Calls("RetrieveServiceContent"), 0);
}

TEST_P(Session, TheConfirmedThumbprintAloneLetsAnUntrustedCertificatePass)
{
    std::string wrong = Peer().Thumbprint();
    // Changes the last digit only, so the pin is wrong by the least possible amount: an ending of
    // "A0" becomes "A1", and "3F" becomes "30". A comparison that looked at only a part of the
    // thumbprint could let it through.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    for (const std::string& pin : {Peer().Thumbprint(), wrong}) {
        SCOPED_TRACE(pin);
        VirtualWareRaw::SessionOptions options;
        // The options are built here and not by Connect(), which has no way to pass a pin. The CA
        // stays untrusted, so the pin is the only thing that can let the certificate pass.
        options.confirmedThumbprint = pin;
        std::unique_ptr<VirtualWareRaw::VixSupp> session;
        const Common::Error error =
            Thrown([&] {
                session = VirtualWareRaw::CreateVixSupp(Peer().Host(), kSuppUser, kSuppPassword, 30, options);
            });
        if (pin == wrong) {
            EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::Connect);
            // A pin that does not match ends in the same refusal as having no pin at all.
            EXPECT_FALSE(error.FindByCode(VirtualWareRaw::ErrorCode::CertificateNotTrusted).IsEmpty());
        } else {
            EXPECT_TRUE(error.IsEmpty()) << Common::ErrorToUtf8(error);
            ASSERT_NE(session, nullptr);
            EXPECT_EQ(session->GetServerThumbprint(), pin);
        }
    }
}

TEST_P(Session, ACloneSharesTheLoginAndSendsNoLogout)
{
    TrustPeer();
    auto session = Connect();
    auto clone = session->Clone();
    // Cloning has sent no second login.
    EXPECT_EQ(Calls("Login"), 1);
    VirtualWareRaw::ManagedObjectReference root("Folder", clone->GetServiceContent().rootFolder->__item);
    // The clone's request is answered: it is logged in through the cookie.
    EXPECT_NE(clone->GetDynamicProperty(root, "name"), nullptr);
    // The clone goes first, to show that its end leaves the shared login alone: no logout is
    // counted, and the original can still read a property. The one logout comes when the original
    // is destroyed.
    clone.reset();
    EXPECT_EQ(Calls("Logout"), 0);
    EXPECT_NE(session->GetDynamicProperty(root, "name"), nullptr);
    session.reset();
    EXPECT_EQ(Calls("Logout"), 1);
}

TEST_P(Session, GetDynamicPropertyLogsInOnceMoreWhenNotAuthenticated)
{
    TrustPeer();
    auto session = Connect();
    VirtualWareRaw::ManagedObjectReference root("Folder", session->GetServiceContent().rootFolder->__item);

    // One refusal: the read fails, the session logs in again (the second login) and repeats the
    // read, which now succeeds.
    ASSERT_TRUE(Peer().FailNext("RetrieveProperties", "NotAuthenticated", 1));
    // The value comes back as a pointer to a base type, so the cast also checks that the name
    // arrived as a string; another type would give null.
    const auto* name = dynamic_cast<const xsd__string*>(session->GetDynamicProperty(root, "name"));
    ASSERT_NE(name, nullptr);
    EXPECT_FALSE(name->__item.empty());
    EXPECT_EQ(Calls("Login"), 2);

    // Two refusals: the read fails, a third login follows, and the repeated read fails too. The
    // error then goes to the caller; without this limit of one login per read, a server that keeps
    // refusing would be asked forever.
    ASSERT_TRUE(Peer().FailNext("RetrieveProperties", "NotAuthenticated", 2));
    const Common::Error error = Thrown([&] { session->GetDynamicProperty(root, "name"); });
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::ServerObject) << Common::ErrorToUtf8(error);
    EXPECT_TRUE(VirtualWareRaw::IsFaultWithTypeId(error, SOAP_TYPE_ns1__NotAuthenticated));
    EXPECT_EQ(Calls("Login"), 3);
}

// A call is a round trip on loopback, not a wait for the server's delayed
// acknowledgement of the request's first part (40 ms and more per call).
TEST_P(Session, CallsDoNotWaitForDelayedAcknowledgements)
{
    TrustPeer();
    auto session = Connect();
    VirtualWareRaw::ManagedObjectReference root("Folder", session->GetServiceContent().rootFolder->__item);
    std::vector<double> milliseconds;
    // An odd number of calls, so that after sorting the entry at index 9 / 2 = 4, shown in the
    // failure message, is the true median.
    for (int call = 0; call < 9; ++call) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_NE(session->GetDynamicProperty(root, "name"), nullptr);
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // Frees each reply after its time has been taken, so that the clean-up is not measured and
        // replies do not pile up.
        session->PurgeMemory();
    }
    // The fastest call: a busy machine slows some calls, never all, while
    // the acknowledgement's delay is a floor under every one.
    std::sort(milliseconds.begin(), milliseconds.end());
    // The limit lies between a loopback round trip and the 40 ms floor of a delayed
    // acknowledgement.
    EXPECT_LT(milliseconds.front(), 30.0) << "fastest of " << milliseconds.size() << " calls; median "
                                          << milliseconds[milliseconds.size() / 2] << " ms";
}

// Calls follow one another on one connection (one TLS handshake for the
// session, not one per call); a connection lost under a call is replaced by
// a new one for the next call.
TEST_P(Session, CallsShareOneConnectionUntilItIsLost)
{
    TrustPeer();
    auto session = Connect();
    VirtualWareRaw::ManagedObjectReference root("Folder", session->GetServiceContent().rootFolder->__item);
    // Read after the login, so the connection or connections that it took are already in the
    // baseline.
    const int before = Peer().Connections();
    ASSERT_GE(before, 1) << Peer().ControlFailure();
    for (int call = 0; call < 5; ++call)
        ASSERT_NE(session->GetDynamicProperty(root, "name"), nullptr);
    EXPECT_EQ(Peer().Connections(), before);

    ASSERT_TRUE(Peer().CutNext("RetrieveProperties")) << Peer().ControlFailure();
    // The call that loses its connection reports an error and is not repeated silently; only the
    // next call connects anew.
    EXPECT_NE(Thrown([&] { session->GetDynamicProperty(root, "name"); }).GetCode(), 0u);
    for (int call = 0; call < 3; ++call)
        EXPECT_NE(session->GetDynamicProperty(root, "name"), nullptr);
    // Exactly one more: the three calls after the cut share the new connection as well.
    EXPECT_EQ(Peer().Connections(), before + 1);
}

TEST_P(Session, PropertiesAndTheirAbsence)
{
    TrustPeer();
    auto session = Connect();
    VirtualWareRaw::ManagedObjectReference root("Folder", session->GetServiceContent().rootFolder->__item);
    EXPECT_FALSE(session->IsMethodDisabled(root, "CreateFolder"));
    // A property the object does not have.
    const Common::Error error = Thrown([&] { session->GetDynamicProperty(root, "noSuchProperty"); });
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::ServerObject) << Common::ErrorToUtf8(error);
    EXPECT_NE(error.GetDescription().find(L"'noSuchProperty'"), std::wstring::npos);
}

// Replies that are no proper answer give clear errors, never a crash.
TEST_P(Session, BadRepliesGiveClearErrors)
{
    TrustPeer();
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool fault;  // a vSphere fault record in the chain
    };
    // The first reply breaks off inside an attribute, the second is well-formed but no SOAP
    // envelope, and the third is a SOAP fault without a detail element, so none of them yields a
    // vSphere fault. The last has a typed detail and must count as one, although its type is made
    // up.
    const Case cases[] = {
        {"Truncated", 200,
         "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<soapenv:Body><RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval><obj type=\"Fol",
         false},
        {"NotSoap", 200, "<html><body>It works</body></html>", false},
        {"ServerErrorWithoutDetail", 500,
         "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<soapenv:Body><soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>broken</faultstring>"
         "</soapenv:Fault></soapenv:Body></soapenv:Envelope>",
         false},
        {"UnknownFault", 500,
         "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body><soapenv:Fault>"
         "<faultcode>ServerFaultCode</faultcode><faultstring>odd</faultstring><detail>"
         "<FutureFault xmlns=\"urn:vim25\" xsi:type=\"FutureFault\"><x>1</x></FutureFault></detail>"
         "</soapenv:Fault></soapenv:Body></soapenv:Envelope>",
         true},
    };
    auto session = Connect();
    VirtualWareRaw::ManagedObjectReference root("Folder", session->GetServiceContent().rootFolder->__item);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The prepared reply is used up by the next read, so the failing read has to come before
        // the one that shows the session still works.
        ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", c.status, c.body)) << Peer().ControlFailure();
        const Common::Error error = Thrown([&] { session->GetDynamicProperty(root, "name"); });
        EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::ServerObject) << Common::ErrorToUtf8(error);
        EXPECT_EQ(VirtualWareRaw::IsFault(error, ""), c.fault) << Common::ErrorToUtf8(error);
        // The outer error only says that the read failed; what was wrong with the reply must be
        // kept as its cause.
        EXPECT_FALSE(error.GetCause().IsEmpty());
        // The session goes on working.
        EXPECT_NE(session->GetDynamicProperty(root, "name"), nullptr);
    }
}

TEST_P(Session, PurgeMemoryFreesRepliesAndKeepsTheServiceContent)
{
    TrustPeer();
    auto session = Connect();
    // The address is kept as well as a copy of a value in it: after the purge the content must be
    // the same object, not one that was fetched again.
    const ns1__ServiceContent* content = &session->GetServiceContent();
    const std::string collector = content->propertyCollector->__item;
    auto count = [&] {
        size_t objects = 0;
        // gSOAP links the objects it allocates for a context into this list, so its length shows
        // whether replies are being held.
        for (const soap_clist* entry = session->GetBinding().soap->clist; entry != nullptr; entry = entry->next)
            ++objects;
        return objects;
    };
    // Taken after the login, so the service content is already part of this count.
    const size_t atStart = count();
    VirtualWareRaw::ManagedObjectReference root("Folder", content->rootFolder->__item);
    for (int i = 0; i < 5; ++i)
        session->GetDynamicProperty(root, "childEntity");
    // Without growth here the check after the purge would prove nothing.
    EXPECT_GT(count(), atStart);
    session->PurgeMemory();
    // Not an exact match, because a purge may also free objects left over from the login.
    EXPECT_LE(count(), atStart);
    EXPECT_EQ(&session->GetServiceContent(), content);
    EXPECT_EQ(session->GetServiceContent().propertyCollector->__item, collector);
    EXPECT_NE(session->GetDynamicProperty(root, "name"), nullptr);
}

// One held task and what the wait should make of it. The first fields are the task's state at the
// first poll, the next ones its state from the first wait on, and the last the outcome.
struct TaskCase {
    const char* name;
    int progress;
    const char* state;
    const char* fault;
    // What happens at the first wait: the task moves on.
    int nextProgress;
    // Null means that the task stays as it is; nextProgress is then not used.
    const char* nextState;
    uint32_t expectedCode;  // 0: the wait ends well
    std::vector<uint32_t> waits;
    int polls;
};

TEST_P(Session, TaskWaitBacksOffAndEndsAsTheTaskDoes)
{
    TrustPeer();
    // The waits double from 3 s for as long as the progress stands still. In the first case 3 + 6
    // = 9 s is still below the limit of 10 s, so a third wait follows, and at 21 s the wait gives
    // up. In the case with moving progress the second poll sees 20 instead of 10, so both the
    // back-off and the time standing still begin again: 3, then 3, 6 and 12.
    const TaskCase cases[] = {
        // Progress standing at 40 for 10 s: three polls 3, 6 and 12 s apart,
        // the time-out before a fourth.
        {"StandingStill", 40, "running", "", -1, nullptr, VirtualWareRaw::ErrorCode::TaskTimedOut,
         {3000, 6000, 12000}, 3},
        {"SuccessAtOnce", 100, "success", "", -1, nullptr, 0, {}, 1},
        {"SuccessWithProgress50IsPolledAgain", 50, "success", "", 100, "success", 0, {3000}, 2},
        // A success whose progress stays below 100 ends at the second reply,
        // not at the time-out.
        {"SuccessStandingAt50EndsAtTheNextReply", 50, "success", "", -1, nullptr, 0, {3000}, 2},
        {"MovingProgressRestartsTheBackOff", 10, "running", "", 20, "running", VirtualWareRaw::ErrorCode::TaskTimedOut,
         {3000, 3000, 6000, 12000}, 4},
        {"FailsWithItsFault", 0, "error", "NoDiskSpace", -1, nullptr, VirtualWareRaw::ErrorCode::Fault, {}, 1},
        {"FailsWithoutFault", 0, "error", "", -1, nullptr, VirtualWareRaw::ErrorCode::TaskFailed, {}, 1},
    };
    auto session = Connect();
    for (const TaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A message is set only along with a fault; the check for the Fault code below expects it
        // back as the description.
        const std::string task = Peer().HoldTask(c.progress, c.state, c.fault, c.fault[0] ? "out of space" : "");
        ASSERT_FALSE(task.empty()) << Peer().ControlFailure();
        sleeps_.waits.clear();
        // Moves the task between the first and the second poll. The hook refers to this round's
        // case and task, so it is cleared at the end of the round, before they go out of scope.
        sleeps_.onWait = [&](uint32_t) {
            if (c.nextState != nullptr && sleeps_.waits.size() == 1)
                Peer().SetTask(task, c.nextProgress, c.nextState);
        };
        const int before = Calls("RetrieveProperties");
        // The waits return at once, so hardly any real time passes; the limit of 10000 ms can only
        // be reached if the session adds up the waits it asked for.
        const Common::Error error = Thrown([&] { session->WaitForTaskResult("Copy", task, 10000); });
        EXPECT_EQ(error.GetCode(), c.expectedCode) << Common::ErrorToUtf8(error);
        EXPECT_EQ(sleeps_.waits, c.waits);
        EXPECT_EQ(Calls("RetrieveProperties") - before, c.polls);
        if (c.expectedCode == VirtualWareRaw::ErrorCode::TaskTimedOut) {
            // The reason is a sentence of its own, put in as it stands.
            EXPECT_EQ(error.GetDescription(), L"Awaiting task 'Copy' has failed. Reason: Response has timed out..");
        }
        if (c.expectedCode == VirtualWareRaw::ErrorCode::Fault) {
            EXPECT_TRUE(VirtualWareRaw::IsFault(error, c.fault)) << Common::ErrorToUtf8(error);
            // For a fault, the server's own message is the description, without the sentence about
            // awaiting the task.
            EXPECT_EQ(error.GetDescription(), L"out of space");
        }
        sleeps_.onWait = nullptr;
    }
}

TEST_P(Session, ProcessTaskInfoHandsOverTheTasksInfo)
{
    TrustPeer();
    struct Recorder : VirtualWareRaw::TaskInfoProcessor {
        // A running task may report no progress, which is recorded as -1; the starting value -2
        // therefore means that Process was never called.
        void Process(ns1__TaskInfo& info) override { progress = info.progress != nullptr ? *info.progress : -1; }
        int progress = -2;
    } recorder;
    auto session = Connect();
    const std::string task = Peer().HoldTask(70, "running");
    EXPECT_TRUE(session->ProcessTaskInfo(task, recorder));
    EXPECT_EQ(recorder.progress, 70);
    // A task the server does not know fails the read.
    Recorder none;
    const Common::Error error = Thrown([&] { session->ProcessTaskInfo("task-does-not-exist", none); });
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::TaskFailed) << Common::ErrorToUtf8(error);
    EXPECT_EQ(error.GetDescription(), L"Failed to enumerate ESX(i) tasks.");
    EXPECT_TRUE(VirtualWareRaw::IsFault(error, "ManagedObjectNotFound")) << Common::ErrorToUtf8(error);
    // The failed read must not reach the processor, so the starting value is still there.
    EXPECT_EQ(none.progress, -2);
}

TEST_P(Session, ResolveHostInUriNamesTheSessionsHost)
{
    TrustPeer();
    auto session = Connect();
    // A URI without a star comes back unchanged, for both models.
    EXPECT_EQ(session->ResolveHostInUri("https://example/nfc/disk-0.vmdk"), "https://example/nfc/disk-0.vmdk");
    if (GetParam().vcenter)
        return;
    // The session's host text carries the peer's port: a "*" followed by a
    // port of the server's own gets the host name alone.
    const std::string host = Peer().Host().substr(0, Peer().Host().rfind(':'));
    struct Case {
        std::string uri;
        std::string resolved;
    };
    // The star brings the session's port along only if the URI has none. If the URI names that
    // same port, it must appear once and not twice.
    const Case cases[] = {
        {"https://*/nfc/disk-0.vmdk", "https://" + Peer().Host() + "/nfc/disk-0.vmdk"},
        {"https://*:443/guestFile?id=7", "https://" + host + ":443/guestFile?id=7"},
        {"https://*:" + std::to_string(Peer().Port()) + "/guestFile?id=7",
         "https://" + Peer().Host() + "/guestFile?id=7"},
        // A star that is no address's host stands for the host name too.
        {"host=*", "host=" + host},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(session->ResolveHostInUri(c.uri), c.resolved);
    }
}

// Every test runs against each model, and the model's name ends the test's name; GoogleTest needs
// these names to be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Models, Session, ::testing::ValuesIn(testpeers::kVspherePeerModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
