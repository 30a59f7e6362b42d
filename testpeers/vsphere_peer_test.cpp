// The vSphere peer and its controls, driven by raw SOAP over libcurl: what the
// client's tests rely on is proven here, apart from any client code.
#include "testpeers/vsphere_peer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testpeers::VspherePeer;
using testpeers::VspherePeerOptions;

// The transfer result and the HTTP status are kept apart because a SOAP fault arrives as a
// completed transfer: code is CURLE_OK while status is 500. A status of 0 means that no HTTP
// response came at all.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// libcurl may hand over one body in several pieces, so each piece is appended, by its length
// because the data has no terminating zero. Returning anything but the received byte count makes
// libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// One client connection state: a libcurl handle with its cookies (the
// session cookie), trusting the peer's CA.
class SoapSession {
public:
    // The URL and the CA path are copied here, so the peer must have started before a session is
    // built on it.
    explicit SoapSession(const VspherePeer& peer) : url_(peer.Url()), caFile_(peer.CaFile())
    {
        // The function-local static runs the global initialisation once per process, however many
        // sessions the tests open, and before the first handle is made.
        static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        (void)initialised;
        curl_ = curl_easy_init();
        // Each append returns the head of the list, which has to be stored back. The explicit
        // Content-Type replaces the form encoding that libcurl sends by default with a POST body.
        headers_ = curl_slist_append(headers_, "Content-Type: text/xml; charset=utf-8");
        headers_ = curl_slist_append(headers_, "SOAPAction: \"urn:vim25/8.0.0.1\"");
    }
    // libcurl does not copy the header list, so the list has to live as long as calls are made; by
    // now no further transfer runs on the handle.
    ~SoapSession()
    {
        curl_slist_free_all(headers_);
        curl_easy_cleanup(curl_);
    }
    // A copy would release the same handle and header list a second time.
    SoapSession(const SoapSession&) = delete;
    SoapSession& operator=(const SoapSession&) = delete;

    // Sends one vim25 request element in a SOAP envelope.
    Reply Call(const std::string& request)
    {
        // The request is pasted in unchanged, so it must be well-formed XML that declares its own
        // vim25 namespace. The envelope is a named local because libcurl keeps just a pointer to
        // the POST data until the transfer has ended.
        const std::string envelope =
            R"(<?xml version="1.0" encoding="UTF-8"?>)"
            R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" )"
            R"(xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
            "<soapenv:Body>" +
            request + "</soapenv:Body></soapenv:Envelope>";
        Reply reply;
        curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl_, CURLOPT_CAINFO, caFile_.c_str());
        // Setting this option switches on the handle's cookie engine. Without it the session
        // cookie from Login would not be sent back, and later calls would reach the peer as an
        // unknown client.
        curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, envelope.c_str());
        // curl_easy_setopt is variadic and reads this option as a long, so the size must be cast;
        // a size_t may have another width.
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(envelope.size()));
        // The limit of 60 seconds covers the whole transfer, so a peer that never answers fails
        // the test and does not hang it.
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 60L);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply.body);
        reply.code = curl_easy_perform(curl_);
        // The status is read after failed transfers too; when the connection ended before any
        // response it is 0, which the test of the cut call checks.
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
        return reply;
    }

private:
    std::string url_;
    std::string caFile_;
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
};

// The text of the first element `name` (no namespace prefix), or "<absent>".
std::string Text(const std::string& xml, const std::string& name, size_t from = 0)
{
    // The character after the name must be '>' or a space, so a longer name with the same start is
    // passed over: in <value>1</value><val xsi:type="x">2</val> a search for "val" meets 'u'
    // first, moves on and returns "2". Closing tags never match, since they start with "</".
    for (size_t at = from; (at = xml.find("<" + name, at)) != std::string::npos; ++at) {
        const size_t after = at + name.size() + 1;
        if (after >= xml.size() || (xml[after] != '>' && xml[after] != ' '))
            continue;
        const size_t begin = xml.find('>', at) + 1;
        // The text ends at the next '<', so an element with children gives just what stands before
        // its first child. Entities are not decoded.
        return xml.substr(begin, xml.find('<', begin) - begin);
    }
    return "<absent>";
}

// The text of the value of the property (or change) named `path`.
std::string Property(const std::string& xml, const std::string& path)
{
    // The name is matched with its tags, so "info.state" does not match a longer path. The value
    // is the first val element after that name, which relies on the reply writing each name before
    // its own value.
    const size_t at = xml.find("<name>" + path + "</name>");
    return at == std::string::npos ? "<absent>" : Text(xml, "val", at);
}

// The whole value element of the property named `path`.
std::string PropertyElement(const std::string& xml, const std::string& path)
{
    const size_t at = xml.find("<name>" + path + "</name>");
    if (at == std::string::npos)
        return "<absent>";
    // The result runs from the opening tag, with its attributes, up to but not including "</val>".
    // Nested elements stay in it, so Text can search it in turn. If begin is npos, the second find
    // gives npos as well, and both cases end in "<absent>".
    const size_t begin = xml.find("<val", at);
    const size_t end = xml.find("</val>", begin);
    return begin == std::string::npos || end == std::string::npos ? "<absent>" : xml.substr(begin, end - begin);
}

// The request builders join their parts without XML escaping, so callers must pass values free of
// '<' and '&'.
std::string This(const std::string& type, const std::string& value)
{
    return R"(<_this type=")" + type + R"(">)" + value + "</_this>";
}

// This request needs no login and addresses the service by a fixed reference. It therefore comes
// first on a session, and the other references are taken from its reply.
std::string RetrieveServiceContent()
{
    return R"(<RetrieveServiceContent xmlns="urn:vim25">)" + This("ServiceInstance", "ServiceInstance") +
           "</RetrieveServiceContent>";
}

// The managed objects the requests address, read from the service content.
struct Content {
    // A field holds "<absent>" when the reply lacks its element, so a missing reference shows up
    // in later comparisons and requests.
    std::string sessionManager;
    std::string propertyCollector;
    std::string apiType;
};

// The check is an EXPECT because fatal googletest assertions need a function that returns void.
// After a bad reply the test goes on with whatever Text found.
Content ReadContent(SoapSession& session)
{
    const Reply reply = session.Call(RetrieveServiceContent());
    EXPECT_EQ(reply.status, 200) << reply.body;
    return {Text(reply.body, "sessionManager"), Text(reply.body, "propertyCollector"), Text(reply.body, "apiType")};
}

// Builds the request text and sends nothing. The login it asks for belongs to the session that
// sends it, through that session's cookie.
std::string Login(const Content& content, const std::string& user, const std::string& password)
{
    return R"(<Login xmlns="urn:vim25">)" + This("SessionManager", content.sessionManager) + "<userName>" + user +
           "</userName><password>" + password + "</password></Login>";
}

std::string Logout(const Content& content)
{
    return R"(<Logout xmlns="urn:vim25">)" + This("SessionManager", content.sessionManager) + "</Logout>";
}

// Returns the two parts without an enclosing element, because RetrieveProperties wraps them in
// specSet and CreateFilter in spec. With all set to false just the listed paths are reported, and
// skip set to false keeps the task itself in the result.
std::string PropertySpec(const std::string& task, const std::vector<std::string>& paths)
{
    std::string selection = "<propSet><type>Task</type><all>false</all>";
    for (const std::string& path : paths)
        selection += "<pathSet>" + path + "</pathSet>";
    return selection + R"(</propSet><objectSet><obj type="Task">)" + task + "</obj><skip>false</skip></objectSet>";
}

std::string RetrieveTask(const Content& content, const std::string& task, const std::vector<std::string>& paths)
{
    return R"(<RetrieveProperties xmlns="urn:vim25">)" + This("PropertyCollector", content.propertyCollector) +
           "<specSet>" + PropertySpec(task, paths) + "</specSet></RetrieveProperties>";
}

// The fault class of a SOAP fault reply, from its detail's xsi:type.
std::string FaultClass(const Reply& reply)
{
    const size_t detail = reply.body.find("<detail>");
    const std::string key = R"(xsi:type=")";
    const size_t at = reply.body.find(key, detail == std::string::npos ? reply.body.size() : detail);
    if (at == std::string::npos)
        return "<none>";
    const size_t begin = at + key.size();
    return reply.body.substr(begin, reply.body.find('"', begin) - begin);
}

// Works out the thumbprint from the certificate file itself, independently of the peer's own
// report. A missing or empty file leaves no PEM text to parse and ends in "<unreadable>".
std::string Sha1Thumbprint(const std::string& pemFile)
{
    std::ifstream in(pemFile, std::ios::binary);
    std::stringstream pem;
    pem << in.rdbuf();
    const std::string text = pem.str();
    // The BIO reads straight from the string's memory without copying it, so the string must
    // outlive the BIO.
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (certificate == nullptr)
        return "<unreadable>";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(certificate, EVP_sha1(), digest, &length);
    X509_free(certificate);
    std::string thumbprint;
    for (unsigned int i = 0; i < length; ++i) {
        // Four characters hold a colon, two hex digits and the terminating zero. The first byte
        // has no colon: 0x0A followed by 0x1F gives "0A:1F", and the 20 bytes of SHA-1 give 59
        // characters.
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
        thumbprint += pair;
    }
    return thumbprint;
}

// The file exists under this name when the fixture makes its own certificates, that is, when the
// options name none.
std::string ServerCertificate(const VspherePeer& peer)
{
#ifdef _WIN32
    return peer.Folder() + "\\server.pem";
#else
    return peer.Folder() + "/server.pem";
#endif
}

struct ModelCase {
    const char* name;
    bool vcenter;
    const char* apiType;
};

// The pair's test depends on this order: it expects the vCenter peer to be unstarted while the ESX
// peer is in use.
const ModelCase kModels[] = {{"Esx", false, "HostAgent"}, {"Vcenter", true, "VirtualCenter"}};

class VspherePeerModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(VspherePeerModel, AnswersTheServiceContentAndAnyLogin)
{
    VspherePeerOptions options;
    options.vcenter = GetParam().vcenter;
    VspherePeer peer(options);
    ASSERT_TRUE(peer.Started()) << peer.Failure();
    EXPECT_EQ(peer.Url(), "https://" + peer.Host() + "/sdk");
    // The fixture's thumbprint is compared with one computed here from the certificate file.
    EXPECT_EQ(peer.Thumbprint(), Sha1Thumbprint(ServerCertificate(peer)));

    SoapSession session(peer);
    const Content content = ReadContent(session);
    EXPECT_NE(content.sessionManager, "<absent>");
    EXPECT_EQ(content.apiType, GetParam().apiType);
    // Without a configured user any user name and password pass.
    const Reply login = session.Call(Login(content, "anyone", "anything"));
    EXPECT_EQ(login.status, 200) << login.body;
    EXPECT_EQ(Text(login.body, "userName"), "anyone");
    const Reply logout = session.Call(Logout(content));
    EXPECT_EQ(logout.status, 200) << logout.body;
    // The peer counts calls by method name; this session made one of each.
    EXPECT_EQ(peer.Calls("Login"), 1);
    EXPECT_EQ(peer.Calls("Logout"), 1);
}

// The names replace the numeric suffixes of the test names. googletest requires them to be unique
// and free of special characters.
INSTANTIATE_TEST_SUITE_P(All, VspherePeerModel, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.name); });

// A suite's pair starts a model's peer only when that model is first asked
// for, with that model's own options and the model's kind whatever the
// options say, and hands out the same peer from then on.
TEST(VspherePeerPair, StartsEachModelOnItsFirstUseWithItsOwnOptions)
{
    VspherePeerOptions esx;
    esx.user = "esx-user";
    esx.password = "esx-password";
    // Deliberately contradicts the ESX slot: Get(false) must still deliver a HostAgent, which the
    // apiType check below proves.
    esx.vcenter = true;
    VspherePeerOptions vcenter;
    vcenter.user = "vcenter-user";
    vcenter.password = "vcenter-password";
    const VspherePeerOptions* options[] = {&esx, &vcenter};
    testpeers::VspherePeerPair pair(esx, vcenter);
    // Building the pair must not start either peer.
    EXPECT_FALSE(pair.Launched(false));
    EXPECT_FALSE(pair.Launched(true));
    for (const ModelCase& model : kModels) {
        SCOPED_TRACE(model.name);
        VspherePeer& peer = pair.Get(model.vcenter);
        ASSERT_TRUE(peer.Started()) << peer.Failure();
        EXPECT_TRUE(pair.Launched(model.vcenter));
        // The ESX peer, asked for first, leaves the vCenter's unstarted.
        EXPECT_EQ(pair.Launched(true), model.vcenter);
        // The same address and the same port show that a second Get neither replaces nor restarts
        // the peer.
        EXPECT_EQ(&pair.Get(model.vcenter), &peer);
        EXPECT_EQ(pair.Get(model.vcenter).Port(), peer.Port());

        SoapSession session(peer);
        const Content content = ReadContent(session);
        EXPECT_EQ(content.apiType, model.apiType);
        // For the ESX model vcenter is false, so own is options[0] and other is options[1]; for
        // the vCenter it is the reverse.
        const VspherePeerOptions& own = *options[model.vcenter ? 1 : 0];
        const VspherePeerOptions& other = *options[model.vcenter ? 0 : 1];
        // The foreign login has to come before the right one. On a session that is already logged
        // in any Login is refused with InvalidLogin, so the check would pass without testing the
        // credentials.
        const Reply foreign = session.Call(Login(content, other.user, other.password));
        EXPECT_EQ(FaultClass(foreign), "InvalidLogin") << foreign.body;
        const Reply login = session.Call(Login(content, own.user, own.password));
        EXPECT_EQ(login.status, 200) << login.body;
    }
    // Both peers are up at the same time by now, so each must have a port of its own.
    EXPECT_NE(pair.Get(false).Port(), pair.Get(true).Port());
}

TEST(VspherePeer, TakesOnlyTheConfiguredLogin)
{
    VspherePeerOptions options;
    options.user = "backup";
    options.password = "s3cret";
    VspherePeer peer(options);
    ASSERT_TRUE(peer.Started()) << peer.Failure();
    // The wrong password is one character short and the wrong user one character long, so a
    // comparison of prefixes alone would be caught.
    const struct {
        const char* name;
        const char* user;
        const char* password;
        long status;
        const char* fault;
    } cases[] = {
        {"wrong password", "backup", "s3cre", 500, "InvalidLogin"},
        {"wrong user", "backupx", "s3cret", 500, "InvalidLogin"},
        {"right login", "backup", "s3cret", 200, "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh session, so no earlier login can influence the result.
        SoapSession session(peer);
        const Content content = ReadContent(session);
        const Reply reply = session.Call(Login(content, c.user, c.password));
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(FaultClass(reply), c.fault) << reply.body;
    }
}

TEST(VspherePeer, FailNextFailsExactlyTheNextCalls)
{
    VspherePeer peer;
    ASSERT_TRUE(peer.Started()) << peer.Failure();
    const struct {
        const char* fault;
        int count;
        const char* taskId;
        // What the fault's detail carries besides its class.
        const char* member;
    } cases[] = {
        {"NotAuthenticated", 1, "", "<privilegeId>System.View</privilegeId>"},
        {"TaskInProgress", 2, "task-77", R"(<task type="Task">task-77</task>)"},
        {"Timedout", 1, "", ""},
        {"InvalidLogin", 3, "", ""},
    };
    int logins = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        SoapSession session(peer);
        const Content content = ReadContent(session);
        // Armed after the service content was read and for Login alone; the next count Login calls
        // are to fail.
        ASSERT_TRUE(peer.FailNext("Login", c.fault, c.count, c.taskId)) << peer.ControlFailure();
        for (int i = 0; i < c.count; ++i) {
            const Reply failed = session.Call(Login(content, "user", "pass"));
            EXPECT_EQ(failed.status, 500) << failed.body;
            EXPECT_EQ(FaultClass(failed), c.fault) << failed.body;
            // Checks the complete start tag as well as the type, for example <TimedoutFault
            // xmlns="urn:vim25" xsi:type="Timedout">.
            EXPECT_NE(failed.body.find(std::string("<") + c.fault + R"(Fault xmlns="urn:vim25" xsi:type=")" +
                                       c.fault + "\">"),
                      std::string::npos)
                << failed.body;
            EXPECT_NE(failed.body.find(c.member), std::string::npos) << failed.body;
        }
        // The call after the last injected failure passes on the same session. This shows both
        // that the count is exact and that the failed calls opened no session, which would have
        // this Login refused.
        const Reply passed = session.Call(Login(content, "user", "pass"));
        EXPECT_EQ(passed.status, 200) << passed.body;
        // Failed calls count as well: counts of 1, 2, 1 and 3, each with one passing call, add up
        // to 2 + 3 + 2 + 4 = 11.
        logins += c.count + 1;
    }
    EXPECT_EQ(peer.Calls("Login"), logins);
    // An unknown fault is turned down when it is armed, and the message names it.
    EXPECT_FALSE(peer.FailNext("Login", "NoSuchFault"));
    EXPECT_NE(peer.ControlFailure().find("NoSuchFault"), std::string::npos) << peer.ControlFailure();
}

TEST(VspherePeer, InjectedFaultIsWrittenAsTheSimulatorWritesItsOwn)
{
    VspherePeer peer;
    ASSERT_TRUE(peer.Started()) << peer.Failure();
    SoapSession session(peer);
    const Content content = ReadContent(session);
    ASSERT_TRUE(peer.FailNext("Logout", "NotAuthenticated")) << peer.ControlFailure();
    // The injected fault must be fetched first, as it meets the next Logout; once it is used up,
    // the following Logout reaches the simulator.
    const Reply injected = session.Call(Logout(content));
    // Without a login the simulator itself refuses Logout with this fault.
    const Reply own = session.Call(Logout(content));
    EXPECT_EQ(injected.status, 500);
    EXPECT_EQ(own.status, 500);
    EXPECT_EQ(FaultClass(own), "NotAuthenticated") << own.body;
    // The whole bodies are compared, so a difference in any element or attribute would show.
    EXPECT_EQ(injected.body, own.body);
}

TEST(VspherePeer, InjectedNotAuthenticatedEndsTheSessionSoThatLoginPasses)
{
    VspherePeer peer;
    ASSERT_TRUE(peer.Started()) << peer.Failure();
    SoapSession session(peer);
    const Content content = ReadContent(session);
    ASSERT_EQ(session.Call(Login(content, "user", "pass")).status, 200);
    // A Login on a live session is refused; after the injected fault the
    // session is gone, as the fault says, and a new Login passes.
    EXPECT_EQ(FaultClass(session.Call(Login(content, "user", "pass"))), "InvalidLogin");
    // The held task gives RetrieveProperties an object to read. The fault is put on that method,
    // not on Login, so the Login that follows is not touched by the injection.
    const std::string task = peer.HoldTask(0, "running");
    ASSERT_FALSE(task.empty()) << peer.ControlFailure();
    ASSERT_TRUE(peer.FailNext("RetrieveProperties", "NotAuthenticated")) << peer.ControlFailure();
    EXPECT_EQ(FaultClass(session.Call(RetrieveTask(content, task, {"info.state"}))), "NotAuthenticated");
    const Reply relogin = session.Call(Login(content, "user", "pass"));
    EXPECT_EQ(relogin.status, 200) << relogin.body;
}

TEST(VspherePeer, HeldTaskReadsWhatTheControlsSet)
{
    VspherePeer peer;
    ASSERT_TRUE(peer.Started()) << peer.Failure();
    SoapSession session(peer);
    const Content content = ReadContent(session);
    ASSERT_EQ(session.Call(Login(content, "user", "pass")).status, 200);
    // The identifier that comes back addresses the task in later requests and controls; an empty
    // one means the control failed.
    const std::string task = peer.HoldTask(40, "running");
    ASSERT_FALSE(task.empty()) << peer.ControlFailure();
    const std::vector<std::string> paths = {"info.progress", "info.state", "info.error"};

    Reply reply = session.Call(RetrieveTask(content, task, paths));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(Property(reply.body, "info.progress"), "40") << reply.body;
    EXPECT_EQ(Property(reply.body, "info.state"), "running") << reply.body;
    // A task without an error has this property left out of the reply altogether.
    EXPECT_EQ(Property(reply.body, "info.error"), "<absent>") << reply.body;

    ASSERT_TRUE(peer.SetTask(task, 70, "error", "NoDiskSpace", "The disk is full.")) << peer.ControlFailure();
    reply = session.Call(RetrieveTask(content, task, paths));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(Property(reply.body, "info.progress"), "70") << reply.body;
    EXPECT_EQ(Property(reply.body, "info.state"), "error") << reply.body;
    // The fault class stands in the markup inside the value, where Property would stop at the
    // first '<', so the whole element is needed.
    const std::string error = PropertyElement(reply.body, "info.error");
    EXPECT_NE(error.find("NoDiskSpace"), std::string::npos) << error;
    EXPECT_EQ(Text(error, "localizedMessage"), "The disk is full.") << error;

    // An unknown state and an unknown task are both refused.
    EXPECT_FALSE(peer.SetTask(task, 50, "paused"));
    EXPECT_FALSE(peer.SetTask("task-999999", 50, "running"));
}

TEST(VspherePeer, CheckForUpdatesAnswersOnlyWhatIsNew)
{
    VspherePeer peer;
    ASSERT_TRUE(peer.Started()) << peer.Failure();
    SoapSession session(peer);
    const Content content = ReadContent(session);
    ASSERT_EQ(session.Call(Login(content, "user", "pass")).status, 200);
    const std::string task = peer.HoldTask(10, "running");
    ASSERT_FALSE(task.empty()) << peer.ControlFailure();
    const std::string collector = This("PropertyCollector", content.propertyCollector);
    // The filter must exist before the first check: CheckForUpdates names no task or path itself
    // and reports on the filters of its collector.
    const Reply filter = session.Call(R"(<CreateFilter xmlns="urn:vim25">)" + collector + "<spec>" +
                                      PropertySpec(task, {"info.progress"}) +
                                      "</spec><partialUpdates>false</partialUpdates></CreateFilter>");
    ASSERT_EQ(filter.status, 200) << filter.body;
    // Without a version the element is left out, which asks for the full state; with one, the peer
    // answers just what changed since that version.
    const auto check = [&](const std::string& version) {
        return session.Call(R"(<CheckForUpdates xmlns="urn:vim25">)" + collector +
                            (version.empty() ? "" : "<version>" + version + "</version>") + "</CheckForUpdates>");
    };

    const Reply first = check("");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(Property(first.body, "info.progress"), "10") << first.body;
    const std::string version = Text(first.body, "version");
    ASSERT_NE(version, "<absent>") << first.body;

    // With nothing changed the response element is still there but has no returnval. Checking for
    // both tells an empty answer from a wrong one.
    const Reply nothing = check(version);
    ASSERT_EQ(nothing.status, 200) << nothing.body;
    EXPECT_EQ(Text(nothing.body, "returnval"), "<absent>") << nothing.body;
    EXPECT_NE(nothing.body.find("CheckForUpdatesResponse"), std::string::npos) << nothing.body;

    ASSERT_TRUE(peer.SetTask(task, 20, "running")) << peer.ControlFailure();
    // Asks again with the version of the first reply, since the empty answer brought no newer one;
    // the change from 10 to 20 must appear against it.
    const Reply changed = check(version);
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(Property(changed.body, "info.progress"), "20") << changed.body;
}

TEST(VspherePeer, CutAndReplyMeetOnlyTheNextCall)
{
    VspherePeer peer;
    ASSERT_TRUE(peer.Started()) << peer.Failure();
    const std::string raw = R"(<?xml version="1.0"?><soapenv:Envelope)";  // cut short on purpose
    const struct {
        const char* name;
        // Arms the control under test and tells whether the peer accepted it. The lambdas capture
        // nothing and so convert to plain function pointers; the body to send is passed in as an
        // argument.
        bool (*arm)(VspherePeer&, const std::string&);
        bool transferFails;
        long status;
        std::string body;
    } cases[] = {
        {"cut", [](VspherePeer& p, const std::string&) { return p.CutNext("RetrieveServiceContent"); }, true, 0,
         ""},
        {"reply", [](VspherePeer& p, const std::string& b) { return p.ReplyNext("RetrieveServiceContent", 200, b); },
         false, 200, raw},
    };
    int calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SoapSession session(peer);
        ASSERT_TRUE(c.arm(peer, raw)) << peer.ControlFailure();
        const Reply met = session.Call(RetrieveServiceContent());
        // A cut connection must surface as a libcurl error, while the canned reply is a good
        // transfer even though its XML is incomplete.
        EXPECT_EQ(met.code != CURLE_OK, c.transferFails) << curl_easy_strerror(met.code);
        EXPECT_EQ(met.status, c.status);
        EXPECT_EQ(met.body, c.body);
        // The same session is used again, so the handle must also recover from the cut connection.
        const Reply next = session.Call(RetrieveServiceContent());
        EXPECT_EQ(next.status, 200) << next.body;
        EXPECT_NE(Text(next.body, "sessionManager"), "<absent>") << next.body;
        calls += 2;
    }
    // The cut call and the canned one are counted like the others: two calls in each of two cases
    // make 4.
    EXPECT_EQ(peer.Calls("RetrieveServiceContent"), calls);
}

TEST(VspherePeer, DelayHoldsBackEveryCallOfItsMethod)
{
    VspherePeer peer;
    ASSERT_TRUE(peer.Started()) << peer.Failure();
    SoapSession session(peer);
    // The steady clock is used because changes of the system time cannot shorten or lengthen the
    // measurement.
    const auto timed = [&] {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(session.Call(RetrieveServiceContent()).status, 200);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    };
    constexpr std::chrono::milliseconds kDelay(700);
    ASSERT_TRUE(peer.Delay("RetrieveServiceContent", static_cast<int>(kDelay.count()))) << peer.ControlFailure();
    // Measured twice, because a delay stays in force and is not used up by the first call as an
    // injected fault is.
    EXPECT_GE(timed(), kDelay);
    EXPECT_GE(timed(), kDelay);
    // A delay of 0 lifts it. The check after it assumes that an undelayed call takes less than 700
    // ms.
    ASSERT_TRUE(peer.Delay("RetrieveServiceContent", 0)) << peer.ControlFailure();
    EXPECT_LT(timed(), kDelay);
}

}  // namespace
