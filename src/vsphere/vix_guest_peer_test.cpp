// Guest operations against the loopback vSphere peer, on an ESX host and on
// a vCenter: the credentials check, programs started, listed, waited for and
// ended, the environment, files and directories, and transfers both ways
// through the addresses the guest hands out.
// The binding's headers bring winsock2.h, which must come before the
// windows.h that the foundation's headers bring.
#ifdef _WIN32
#include <winsock2.h>
#endif
#include "vsphere/vix_guest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/strings.h"
#include "foundation/trace.h"
#include "inventory_peer_fixture.h"
#include "net/curl_ssl_options.h"
#include "net/curl_transport.h"
#include "vsphere/content_upload.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/soap_errors.h"

namespace {

using inventorytest::Thrown;

// The codes share the upper part 0x53, the module number that TraceTexts uses to pick out events.
// This one may be the outermost error, when the service content lacks the guest operations
// manager, or the cause inside kGuestCallFailed, when a manager below it is not found.
constexpr uint32_t kComponentNotFound = 0x530021;
// The wrapper for a guest call that failed. Its description names the call, and the server's fault
// or the inner error sits in its cause.
constexpr uint32_t kGuestCallFailed = 0x53008B;
// The call was answered, but the reply cannot be used: two processes for one pid, a nil entry, no
// result at all, or a file entry without attributes.
constexpr uint32_t kCallResultsFailed = 0x53009A;
// Expected without a cause, unlike the wrapped failures.
constexpr uint32_t kToolsUnavailable = 0x530129;
// Expected from MakeDirectory, where it goes around kGuestCallFailed. An upload onto an existing
// file is expected to show just the call's own failure text.
constexpr uint32_t kFileExists = 0x5300DF;

// These are the account inside the guest. SetUp gives them to the peer and Login sends them, so
// the two must agree; the session to the host logs in separately with "user" and "password".
constexpr char kGuestUser[] = "guest";
constexpr char kGuestPassword[] = "guest-password";

// Returns a new object on each call and hands it over to the caller. It is held by its base type,
// so the request has to name the derived type, which the first test looks for in what was sent.
std::unique_ptr<ns1__GuestAuthentication> Login(const std::string& user, const std::string& password)
{
    auto login = std::make_unique<ns1__NamePasswordAuthentication>();
    login->username = user;
    login->password = password;
    return login;
}

// The label is compared letter for letter and need not equal the method name the peer counts: the
// credentials check is labelled "ValidateCredentials" but counted as "ValidateCredentialsInGuest".
std::wstring CallFailedText(const std::string& label)
{
    return L"Failed to process the result of the guest system's call of '" + Core::ConvertFromUtf8(label) + L"'.";
}

// Every trace text and every trace value while it lives.
class TraceTexts : public Common::TraceSink {
public:
    // Copies the current hooks and replaces just the sink, so the other hooks go on working. The
    // global hooks then hold a pointer to this object, which is why it has to live in a scope and
    // restore them on its way out.
    TraceTexts() : saved_(Common::GetTraceHooks())
    {
        Common::TraceHooks hooks = saved_;
        hooks.sink = this;
        Common::SetTraceHooks(hooks);
    }
    // Puts back what the constructor found. Nested objects therefore have to end in reverse order
    // of creation, or a pointer to a dead sink would be installed again.
    ~TraceTexts() override { Common::SetTraceHooks(saved_); }
    void TraceError(int, const Common::Error& error) override { texts.push_back(Common::Error::FormatText(error)); }
    // A null text is stored as an empty one, because a std::wstring must not be built from a null
    // pointer.
    void Trace(int, int, int, const wchar_t* text) override { texts.emplace_back(text != nullptr ? text : L""); }
    // Stores the text first and then one entry per argument in the form name=value, for example
    // "function=ThrowIfNotValidAuthData". Holds can therefore find a leaked secret in an argument
    // as well as in the text.
    void TraceWithArgs(int level, int codeHigh, int, const wchar_t* text, const Common::TraceArgument* arguments,
                       int count) override
    {
        texts.emplace_back(text != nullptr ? text : L"");
        if (level == 1 && codeHigh == 0x53)
            events.emplace_back(texts.back());
        for (int i = 0; i < count; ++i) {
            // A value that gives no string is kept as "name=" with nothing after it, so that the
            // argument's presence still shows.
            const char* value = arguments[i].value.GetString();
            texts.push_back(Core::ConvertFromUtf8(std::string(arguments[i].name) + "=" + (value != nullptr ? value : "")));
        }
    }
    // Looks for the part inside single entries; a text that runs from one entry into the next is
    // not found. The part is UTF-8 and is widened first, since the entries are wide.
    bool Holds(const std::string& part) const
    {
        const std::wstring wide = Core::ConvertFromUtf8(part);
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::wstring& text) { return text.find(wide) != std::wstring::npos; });
    }

    // Everything in order of arrival: formatted errors, plain texts, and texts followed by their
    // arguments.
    std::vector<std::wstring> texts;
    // The guest operations' own events (level 1, module 0x53).
    std::vector<std::wstring> events;

private:
    // Initialised before the constructor's body, so it holds the hooks as they were before this
    // sink was installed.
    Common::TraceHooks saved_;
};

// Each test runs once per server model and gets its own session, virtual machine and list of
// waits. Opening a guest goes through Open, while the peer's counters and its last requests show
// what was really sent.
class Guest : public inventorytest::InventoryPeer {
protected:
    void SetUp() override
    {
        InventoryPeer::SetUp();
        // A fatal failure in the base class only returns from that function. Without this check
        // the code below would use a peer that may not have started.
        if (HasFatalFailure())
            return;
        // A session of its own whose waits are only counted.
        VirtualWareRaw::SessionOptions options;
        // The pause is written down instead of taken, so a test with five repeats of 3 s finishes
        // at once and can still check the intervals.
        options.sleep = [this](uint32_t milliseconds) { sleeps_.push_back(milliseconds); };
        guestSession_ = VirtualWareRaw::CreateVixSupp(Peer().Host(), "user", "password", 30, options);
        // Takes the first machine of the host. With an empty list at() throws instead of reading
        // past the end.
        vmId_ = Children(Ref("HostSystem", hostId_), "vm").at(0).GetValue();
        // Without this the peer has no guest account that Login could match. The 1 is the opposite
        // of the 0 with which a later test takes VMware Tools away.
        ASSERT_TRUE(Peer().SetGuest(vmId_, 1, kGuestUser, kGuestPassword)) << Peer().ControlFailure();
    }


    // Creating the guest object already sends the credentials check, so each successful call adds
    // one ValidateCredentialsInGuest to the counter. Tests that count that method take their
    // starting number before calling this.
    std::unique_ptr<VirtualWareRaw::VixGuestOS> Open()
    {
        return VirtualWareRaw::CreateVixGuestOS(guestSession_, vmId_, Login(kGuestUser, kGuestPassword));
    }

    // The counter runs on through the whole test, SetUp included. That is why tests compare with a
    // number taken earlier and not with fixed totals.
    int Calls(const std::string& method) { return Peer().Calls(method); }
    // Transports for the addresses the guest hands out, trusting the peer.
    std::unique_ptr<Http::Curl::TransportFactory> Transfers()
    {
        // Certificate checks stay on: verify peer 1 demands a chain up to the peer's CA file, and
        // verify host 2 is curl's setting for a matching host name. An address with the wrong host
        // would therefore fail here too.
        auto options = std::make_shared<Http::Curl::GlobalOptions>();
        options->SetCaBundlePath(Peer().CaFile());
        options->SetVerifyPeer(1);
        options->SetVerifyHost(2);
        options->SetTimeout(60);
        return std::make_unique<Http::Curl::TransportFactory>(options);
    }

    // Runs a test's body so that an unexpected Common::Error names itself.
    void Checked(const std::function<void()>& body)
    {
        // Thrown turns an exception into a value that tests false when nothing was thrown. An
        // ASSERT inside the body leaves only the lambda and the test goes on after this call, so
        // results needed later are asserted again outside.
        const Common::Error error = Thrown(body);
        EXPECT_FALSE(error) << Core::ConvertToUtf8(Common::Error::FormatText(error));
    }

    // Shared by the guest objects a test opens, so their waits land in the same list.
    std::shared_ptr<VirtualWareRaw::VixSupp> guestSession_;
    // Milliseconds of each pause asked for, in order, over the whole test. An exact comparison
    // thus also proves that no earlier step waited.
    std::vector<uint32_t> sleeps_;
    std::string vmId_;
};

TEST_P(Guest, GoodCredentialsAreCheckedOnceAndNameTheMachine)
{
    // Taken before the guest is opened, since opening sends the call being counted.
    const int before = Calls("ValidateCredentialsInGuest");
    std::unique_ptr<VirtualWareRaw::VixGuestOS> guest;
    {
        // The inner scope ends the recording before the requests are examined. The guest is
        // declared outside it because it is used afterwards.
        TraceTexts traces;
        Checked([&] { guest = Open(); });
        // One event, tagged with its call site.
        EXPECT_EQ(traces.events, std::vector<std::wstring>{L"Checking credentials"});
        EXPECT_TRUE(traces.Holds("tag=0x53000000000")) << "the site's number";
        // The line number after the colon is left open, so that moving code in that source does
        // not break the test.
        EXPECT_TRUE(traces.Holds("vix_guest.cpp:"));
        EXPECT_TRUE(traces.Holds("function=ThrowIfNotValidAuthData"));
    }
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(Calls("ValidateCredentialsInGuest"), before + 1);
    const std::string sent = Peer().LastRequest("ValidateCredentialsInGuest");
    EXPECT_NE(sent.find("type=\"GuestAuthManager\""), std::string::npos) << sent;
    // The id is matched together with the characters around it; otherwise "vm-1" would also be
    // found in "vm-10".
    EXPECT_NE(sent.find("type=\"VirtualMachine\">" + vmId_ + "<"), std::string::npos) << sent;
    EXPECT_NE(sent.find("NamePasswordAuthentication"), std::string::npos) << sent;
}

TEST_P(Guest, AWrongPasswordIsOneAttemptAndNeverShown)
{
    // An unusual text, so that finding it in a trace or an error can only mean that the password
    // leaked.
    const std::string wrong = "Wrong-Pass-7319";
    TraceTexts traces;
    const int before = Calls("ValidateCredentialsInGuest");
    // Calls the factory directly because Open logs in with the right password.
    const Common::Error error =
        Thrown([&] { VirtualWareRaw::CreateVixGuestOS(guestSession_, vmId_, Login(kGuestUser, wrong)); });
    EXPECT_EQ(error.GetCode(), kGuestCallFailed) << error.GetDescription();
    EXPECT_EQ(error.GetDescription(), CallFailedText("ValidateCredentials"));
    // The outer error says which call failed; the server's reason, a refused login, is one level
    // down in the cause.
    EXPECT_TRUE(VirtualWareRaw::IsFaultWithTypeId(error.GetCause(), SOAP_TYPE_ns1__InvalidGuestLogin))
        << Core::ConvertToUtf8(Common::Error::FormatText(error));
    // A refused login is not sent again, and nobody waits for a repeat.
    EXPECT_EQ(Calls("ValidateCredentialsInGuest"), before + 1);
    // Compare the missing tools in the next test, which are worth repeats: a refused login must
    // not cost a single pause.
    EXPECT_TRUE(sleeps_.empty());
    // The password is in no error text and no trace.
    EXPECT_EQ(Common::Error::FormatText(error).find(Core::ConvertFromUtf8(wrong)), std::wstring::npos);
    // The formatted error was checked just above; this covers the texts and argument values traced
    // on the way. The correct password must not appear either.
    EXPECT_FALSE(traces.Holds(wrong));
    EXPECT_FALSE(traces.Holds(kGuestPassword));
    EXPECT_EQ(traces.events, std::vector<std::wstring>{L"Checking credentials"});
}

TEST_P(Guest, AGuestWithoutToolsIsUnavailableAfterTheRepeats)
{
    // Replaces the setting made in SetUp. The session stays usable; only the guest behind it stops
    // answering.
    ASSERT_TRUE(Peer().SetGuest(vmId_, 0)) << Peer().ControlFailure();
    const int before = Calls("ValidateCredentialsInGuest");
    const Common::Error error = Thrown([&] { Open(); });
    EXPECT_EQ(error.GetCode(), kToolsUnavailable) << error.GetDescription();
    EXPECT_EQ(error.GetDescription(), L"VMware Tools is unavailable. It is probably not installed.");
    EXPECT_FALSE(error.GetCause());
    // The first call and five repeats, 3 s apart.
    EXPECT_EQ(Calls("ValidateCredentialsInGuest"), before + 6);
    // Five pauses for six calls: there is none after the last failure. In real time this would be
    // 15 s.
    EXPECT_EQ(sleeps_, std::vector<uint32_t>(5, 3000));
}

TEST_P(Guest, AServerWithoutGuestOperationsIsRefusedBeforeAnyGuestCall)
{
    // The server's service content as it is, less its guest operations manager.
    const ns1__ServiceContent& content = session_->GetServiceContent();
    // Writes a managed object reference as XML. It dereferences the type without a check, so it
    // suits references the server really sent, as the three used here are.
    auto reference = [](const char* name, const ns1__ManagedObjectReference* value) {
        return "<" + std::string(name) + " type=\"" + *value->type + "\">" + value->__item + "</" + name + ">";
    };
    // Built from the live values so that the new session works with references the peer knows, and
    // differs from a normal one just in the manager left out.
    const std::string reply =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
        "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
        "<RetrieveServiceContentResponse xmlns=\"urn:vim25\"><returnval>" +
        reference("rootFolder", content.rootFolder) + reference("propertyCollector", content.propertyCollector) +
        "<about><apiType>" + *content.about->apiType + "</apiType><apiVersion>" + *content.about->apiVersion +
        "</apiVersion></about>" + reference("sessionManager", content.sessionManager) +
        "</returnval></RetrieveServiceContentResponse></soapenv:Body></soapenv:Envelope>";
    // The prepared reply answers the next call of that method, so it has to be in place before the
    // session is created, which is when the service content is read.
    ASSERT_TRUE(Peer().ReplyNext("RetrieveServiceContent", 200, reply)) << Peer().ControlFailure();
    std::shared_ptr<VirtualWareRaw::VixSupp> session;
    Checked([&] { session = VirtualWareRaw::CreateVixSupp(Peer().Host(), "user", "password", 30); });
    ASSERT_NE(session, nullptr);
    // Makes sure the prepared reply was the one used; otherwise the error expected below would say
    // nothing.
    ASSERT_EQ(session->GetServiceContent().guestOperationsManager, nullptr);

    const int before = Calls("ValidateCredentialsInGuest");
    const Common::Error error =
        Thrown([&] { VirtualWareRaw::CreateVixGuestOS(session, vmId_, Login(kGuestUser, kGuestPassword)); });
    EXPECT_EQ(error.GetCode(), kComponentNotFound) << error.GetDescription();
    EXPECT_EQ(error.GetDescription(), L"Failed to find component 'guestOperationsManager'.");
    // An unchanged count shows that the failure came before the credentials were sent.
    EXPECT_EQ(Calls("ValidateCredentialsInGuest"), before);
}

TEST_P(Guest, AManagerThatCannotBeFoundFailsTheCallThatNeedsIt)
{
    // The guest operations manager names no auth manager.
    ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200,
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
                                 "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
                                 "<RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval>"
                                 "<obj type=\"GuestOperationsManager\">m</obj></returnval>"
                                 "</RetrievePropertiesResponse></soapenv:Body></soapenv:Envelope>"))
        << Peer().ControlFailure();
    // The prepared reply names the object but carries no property for it, so the lookup of
    // 'authManager' comes back empty.
    const int before = Calls("ValidateCredentialsInGuest");
    const Common::Error error = Thrown([&] { Open(); });
    // Here the missing component is the cause and the failed call is outermost. With no guest
    // operations manager at all, the component error itself comes out, as in the test before.
    EXPECT_EQ(error.GetCode(), kGuestCallFailed) << error.GetDescription();
    EXPECT_EQ(error.GetDescription(), CallFailedText("ValidateCredentials"));
    EXPECT_EQ(error.GetCause().GetCode(), kComponentNotFound);
    EXPECT_EQ(error.GetCause().GetDescription(), L"Failed to find component 'authManager'.");
    EXPECT_EQ(Calls("ValidateCredentialsInGuest"), before);

    // The file manager is looked up by the first file call only.
    std::unique_ptr<VirtualWareRaw::VixGuestOS> guest;
    // The prepared reply was used up by the first attempt, so the same call now succeeds on the
    // same session. The failed lookup must not have been remembered.
    Checked([&] { guest = Open(); });
    ASSERT_NE(guest, nullptr);
    auto files = guest->GetFileSystem();
    // Read after GetFileSystem, so that a lookup made by opening the guest or its file system
    // would not be counted as one of the file calls.
    const int reads = Calls("RetrieveProperties");
    Checked([&] {
        files->MakeDirectory("/lookups", true);
        files->RemoveDir("/lookups", false);
    });
    // Two file calls, one lookup: the manager found by the first is kept for the second.
    EXPECT_EQ(Calls("RetrieveProperties"), reads + 1);
}

TEST_P(Guest, AProgramIsStartedWaitedForAndEnded)
{
    TraceTexts traces;
    Checked([&] {
        auto guest = Open();
        auto notepad = guest->StartProcess("", "C:\\Windows\\notepad.exe", "/p secret.txt");
        // The path has no forward slash, so the name of a started process is the whole path.
        EXPECT_EQ(notepad->GetName(), "C:\\Windows\\notepad.exe");
        std::string sent = Peer().LastRequest("StartProgramInGuest");
        // An empty working directory is left out of the request, not sent as an empty element.
        EXPECT_EQ(sent.find("workingDirectory>"), std::string::npos) << sent;
        EXPECT_NE(sent.find("arguments>/p secret.txt</"), std::string::npos) << sent;
        // The arguments are sent, never traced.
        EXPECT_TRUE(traces.Holds("Starting program 'C:\\Windows\\notepad.exe *****' in guest os"));
        EXPECT_FALSE(traces.Holds("secret.txt"));

        // Starting the program asks for no list, but the count is taken here so that the sums
        // below stay simple: +3 while it runs, +4 after it ends.
        const int before = Calls("ListProcessesInGuest");
        // No time: no question.
        EXPECT_FALSE(notepad->Wait(0));
        EXPECT_EQ(Calls("ListProcessesInGuest"), before);
        // 2.5 s of a running process: three questions, a second apart.
        EXPECT_FALSE(notepad->Wait(2500));
        EXPECT_EQ(Calls("ListProcessesInGuest"), before + 3);
        // The pauses are whole seconds: asked at 0, 1000 and 2000 ms, and the third pause is not
        // shortened to the 500 ms that remain. Wait can therefore take up to a second longer than
        // asked.
        EXPECT_EQ(sleeps_, std::vector<uint32_t>(3, 1000));
        sent = Peer().LastRequest("ListProcessesInGuest");
        // The wait asks for its own pid, not for the full list.
        EXPECT_NE(sent.find("pids>" + std::to_string(notepad->GetPid()) + "</"), std::string::npos) << sent;
        int code = -1;
        EXPECT_FALSE(notepad->GetExitCode(&code));

        // It ends with code 3: one question, and the code is kept.
        ASSERT_TRUE(Peer().EndGuestProcess(vmId_, notepad->GetPid(), 3)) << Peer().ControlFailure();
        // Process does not offer Clone itself, so the object is cast across to its Cloner side;
        // the cast to a reference throws if that side is absent. Clone returns a bare pointer,
        // which the unique_ptr takes over.
        auto copy = std::unique_ptr<VirtualWareRaw::VixGuestOS::Process>(
            dynamic_cast<VirtualWareRaw::Cloner<VirtualWareRaw::VixGuestOS::Process>&>(*notepad).Clone());
        // The first answer already shows the end, so nothing is slept although 10 s are allowed.
        EXPECT_TRUE(notepad->Wait(10000));
        EXPECT_EQ(Calls("ListProcessesInGuest"), before + 4);
        EXPECT_TRUE(notepad->GetExitCode(&code));
        EXPECT_EQ(code, 3);
        // The end is remembered in the object: a second wait is answered without a question to the
        // guest.
        EXPECT_TRUE(notepad->Wait(10000));
        EXPECT_EQ(Calls("ListProcessesInGuest"), before + 4);
        // A copy made before knows nothing of it.
        EXPECT_FALSE(copy->GetExitCode(&code));

        // A listing shows it with its code, which the listed object does not keep.
        auto listed = guest->ListProcesses({notepad->GetPid()});
        std::unique_ptr<VirtualWareRaw::VixGuestOS::Process> process;
        ASSERT_TRUE(listed->Next(process));
        EXPECT_EQ(process->GetPid(), notepad->GetPid());
        // The listing carries the guest's own short name, while the object from StartProcess took
        // its name from the path it was given.
        EXPECT_EQ(process->GetName(), "notepad.exe");
        EXPECT_FALSE(process->GetExitCode(&code));
        EXPECT_FALSE(listed->Next(process));

        // A process the guest no longer lists counts as ended, its code unknown.
        auto env = guest->StartProcess("/tmp", "/usr/bin/env", "");
        EXPECT_EQ(env->GetName(), "env");
        EXPECT_NE(Peer().LastRequest("StartProgramInGuest").find("workingDirectory>/tmp</"),
                  std::string::npos);
        ASSERT_TRUE(Peer().ForgetGuestProcess(vmId_, env->GetPid())) << Peer().ControlFailure();
        // A new starting number, because the wait and the listing above have moved the counter on.
        const int queries = Calls("ListProcessesInGuest");
        EXPECT_TRUE(env->Wait(5000));
        EXPECT_EQ(Calls("ListProcessesInGuest"), queries + 1);
        // The wait reports the end, but GetExitCode must still say no; callers have to check both.
        EXPECT_FALSE(env->GetExitCode(&code));

        // Ending a process; ending one the guest does not know fails, named.
        auto sleeper = guest->StartProcess("", "/bin/sleep", "100");
        guest->TerminateProcess(sleeper->GetPid());
        EXPECT_TRUE(sleeper->Wait(1000));
        // A pid that was never started, so the guest answers with a fault.
        const Common::Error error = Thrown([&] { guest->TerminateProcess(987654); });
        EXPECT_EQ(error.GetCode(), kGuestCallFailed);
        EXPECT_EQ(error.GetDescription(), CallFailedText("TerminateProcessInGuest"));
        // The outer error is passed here, while the login test passes its cause; the fault is
        // expected to be found either way.
        EXPECT_TRUE(VirtualWareRaw::IsFaultWithTypeId(error, SOAP_TYPE_ns1__GuestProcessNotFound));
    });
    EXPECT_FALSE(traces.Holds(kGuestPassword));
}

TEST_P(Guest, ProcessNamesComeFromTheLastSlash)
{
    struct Case {
        const char* path;
        const char* name;
    };
    // Only "/" separates. "C:\tools/run.cmd" gives "run.cmd", a path with backslashes alone stays
    // whole, and "/opt/tools/" stays whole too because nothing follows its last slash.
    const Case cases[] = {
        {"/usr/bin/env", "env"},
        {"notepad.exe", "notepad.exe"},
        {"/opt/tools/", "/opt/tools/"},
        {"C:\\Windows\\notepad.exe", "C:\\Windows\\notepad.exe"},
        {"C:\\tools/run.cmd", "run.cmd"},
    };
    Checked([&] {
        auto guest = Open();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            EXPECT_EQ(guest->StartProcess("", c.path, "")->GetName(), c.name);
        }
    });
}

TEST_P(Guest, WaitingMeetsRepliesItCannotUse)
{
    Checked([&] {
        auto guest = Open();
        auto process = guest->StartProcess("", "/bin/true", "");
        const std::string envelope =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
            "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
            "<ListProcessesInGuestResponse xmlns=\"urn:vim25\">";
        // A valid entry, sent twice below. A question about one pid allows one answer at most, so
        // two must be an error and not a guess at the first.
        const std::string entry = "<returnval><name>x</name><pid>1</pid><owner>o</owner><cmdLine>x</cmdLine>"
                                  "<startTime>2026-01-01T00:00:00Z</startTime></returnval>";
        const std::string end = "</ListProcessesInGuestResponse></soapenv:Body></soapenv:Envelope>";
        ASSERT_TRUE(Peer().ReplyNext("ListProcessesInGuest", 200, envelope + entry + entry + end))
            << Peer().ControlFailure();
        Common::Error error = Thrown([&] { process->Wait(5000); });
        EXPECT_EQ(error.GetCode(), kCallResultsFailed) << error.GetDescription();
        EXPECT_EQ(error.GetDescription(), L"Failed to process the call results.");
        int code = 0;
        // A wait that failed leaves the process as it was, without an exit code.
        EXPECT_FALSE(process->GetExitCode(&code));

        // A listing with an entry that is nil.
        const std::string nil = "<returnval xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:nil=\"true\"/>";
        ASSERT_TRUE(Peer().ReplyNext("ListProcessesInGuest", 200, envelope + entry + nil + end))
            << Peer().ControlFailure();
        // The error comes from ListProcesses itself and not from a later Next, so a caller who
        // holds the iterator holds entries that were checked.
        error = Thrown([&] { guest->ListProcesses({}); });
        EXPECT_EQ(error.GetCode(), kCallResultsFailed) << error.GetDescription();
    });
}

TEST_P(Guest, EnvironmentVariablesByName)
{
    TraceTexts traces;
    Checked([&] {
        auto guest = Open();
        // A name the guest does not know is absent from the result, not present with an empty
        // value. "OPTIONS=a=b" is split at its first "=", which leaves "a=b" as the value.
        const auto read = guest->ReadEnvVariables({"TEMP", "OPTIONS", "MISSING"});
        EXPECT_EQ(read, (std::map<std::string, std::string>{{"OPTIONS", "a=b"}, {"TEMP", "/tmp"}}));
        const std::string sent = Peer().LastRequest("ReadEnvironmentVariableInGuest");
        EXPECT_NE(sent.find("names>TEMP</"), std::string::npos) << sent;
        // The request keeps the caller's order, although the result is a map sorted by name.
        EXPECT_LT(sent.find("names>TEMP</"), sent.find("names>OPTIONS</")) << sent;
        EXPECT_TRUE(traces.Holds("Reading environment variables 'TEMP,OPTIONS,MISSING' in guest"));
        // An empty list of names asks for the environment without a filter, so PATH arrives
        // unasked.
        EXPECT_EQ(guest->ReadEnvVariables({}).count("PATH"), 1u);

        // Texts without "=" are skipped, the first of a name stays.
        ASSERT_TRUE(Peer().ReplyNext(
            "ReadEnvironmentVariableInGuest", 200,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
            "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
            "<ReadEnvironmentVariableInGuestResponse xmlns=\"urn:vim25\"><returnval>PATH=/bin</returnval>"
            "<returnval>BROKEN</returnval><returnval>TEMP=</returnval><returnval>PATH=/other</returnval>"
            "</ReadEnvironmentVariableInGuestResponse></soapenv:Body></soapenv:Envelope>"))
            << Peer().ControlFailure();
        // Traced through the reply: PATH becomes "/bin", "BROKEN" is skipped, "TEMP=" is kept with
        // an empty value, and the second PATH is dropped.
        EXPECT_EQ(guest->ReadEnvVariables({"PATH", "TEMP"}),
                  (std::map<std::string, std::string>{{"PATH", "/bin"}, {"TEMP", ""}}));
    });
}

// The names a listing gives, page by page of `count`, and the remainders.
std::vector<std::string> Names(VirtualWareRaw::Iterator<VirtualWareRaw::VixGuestOS::FileSystem::Object>& files)
{
    // Reads the iterator to its end, so a page can be turned into names once. The paths are
    // converted to UTF-8 to compare with those returned by CreateTempFile.
    std::vector<std::string> names;
    std::unique_ptr<VirtualWareRaw::VixGuestOS::FileSystem::Object> file;
    while (files.Next(file))
        names.push_back(Core::ConvertToUtf8(file->GetPath()));
    return names;
}

TEST_P(Guest, FilesAreMadeMovedListedInPagesAndRemoved)
{
    Checked([&] {
        auto guest = Open();
        auto files = guest->GetFileSystem();
        // The true asks for missing parents as well: "/work" does not exist yet.
        files->MakeDirectory("/work/sub", true);

        // A directory that exists, and one whose parent is missing.
        Common::Error error = Thrown([&] { files->MakeDirectory("/work/sub", false); });
        EXPECT_EQ(error.GetCode(), kFileExists) << error.GetDescription();
        EXPECT_EQ(error.GetDescription(), L"A destination file or folder with name '/work/sub' already exists.");
        EXPECT_EQ(error.GetCause().GetCode(), kGuestCallFailed);
        EXPECT_EQ(error.GetCause().GetDescription(), CallFailedText("MakeDirectoryInGuest"));
        // Three levels: the file-exists error, the failed call, and the server's fault at the
        // bottom.
        EXPECT_TRUE(VirtualWareRaw::IsFaultWithTypeId(error.GetCause().GetCause(), SOAP_TYPE_ns1__FileAlreadyExists));
        error = Thrown([&] { files->MakeDirectory("/none/deeper", false); });
        // A missing parent has no error code of its own; the failed call is outermost.
        EXPECT_EQ(error.GetCode(), kGuestCallFailed) << error.GetDescription();
        EXPECT_EQ(error.GetDescription(), CallFailedText("MakeDirectoryInGuest"));

        // Temporary files: where the guest chooses, and in a named folder.
        const std::string chosen = files->CreateTempFile("pre", ".txt", "");
        // An empty folder name is left out of the request, which leaves the choice to the guest.
        EXPECT_EQ(Peer().LastRequest("CreateTemporaryFileInGuest").find("directoryPath>"), std::string::npos);
        EXPECT_EQ(chosen.rfind("/tmp/pre", 0), 0u) << chosen;
        EXPECT_EQ(chosen.substr(chosen.size() - 4), ".txt") << chosen;
        std::vector<std::string> made;
        for (int i = 0; i < 5; ++i)
            made.push_back(files->CreateTempFile("f", "", "/work"));
        files->MoveFile(chosen, "/work/moved.txt", false);
        // The refused move must leave made[0] in place, since the next move needs it as its
        // source.
        error = Thrown([&] { files->MoveFile(made[0], "/work/moved.txt", false); });
        EXPECT_EQ(error.GetDescription(), CallFailedText("MoveFileInGuest"));
        files->MoveFile(made[0], "/work/moved.txt", true);

        // Pages of two: count and start as asked, nothing for zeros.
        std::vector<std::string> all;
        // Starts at -1 so that a call which forgets to set it is not taken for the last page,
        // where it is 0.
        int remaining = -1;
        // Six entries are left in "/work": moved.txt, sub and four temporary files. Pages start at
        // 0, 2 and 4, and the remainder falls from 4 to 2 to 0, which ends the loop.
        for (int start = 0;; start += 2) {
            auto page = files->ListFiles("/work", "", 2, start, &remaining);
            const std::string sent = Peer().LastRequest("ListFilesInGuest");
            EXPECT_NE(sent.find("maxResults>2</"), std::string::npos) << sent;
            if (start == 0)
                EXPECT_EQ(sent.find("index>"), std::string::npos) << sent;
            else
                EXPECT_NE(sent.find("index>" + std::to_string(start) + "</"), std::string::npos) << sent;
            const auto names = Names(*page);
            EXPECT_LE(names.size(), 2u);
            all.insert(all.end(), names.begin(), names.end());
            if (remaining == 0)
                break;
            // Stops a peer that never reports 0 from looping for ever.
            ASSERT_LT(start, 20) << "the listing does not end";
        }
        std::vector<std::string> expected = {"moved.txt", "sub"};
        // Begins at 1 because made[0] was moved over moved.txt. The folder is cut off since a
        // listing gives names relative to the folder listed.
        for (size_t i = 1; i < made.size(); ++i)
            expected.push_back(made[i].substr(std::string("/work/").size()));
        std::sort(expected.begin(), expected.end());
        // The collected names are not sorted first, so this also checks that the pages follow one
        // another in order, with no entry repeated or lost.
        EXPECT_EQ(all, expected);

        // One name by pattern, and what an entry tells.
        auto matched = files->ListFiles("/work", "^(moved|sub)", 0, 0, &remaining);
        const std::string sent = Peer().LastRequest("ListFilesInGuest");
        EXPECT_NE(sent.find("matchPattern>^(moved|sub)</"), std::string::npos) << sent;
        // Zero means no limit and no offset, and neither element is sent.
        EXPECT_EQ(sent.find("maxResults>"), std::string::npos) << sent;
        EXPECT_EQ(sent.find("index>"), std::string::npos) << sent;
        EXPECT_EQ(remaining, 0);
        std::unique_ptr<VirtualWareRaw::VixGuestOS::FileSystem::Object> entry;
        ASSERT_TRUE(matched->Next(entry));
        EXPECT_EQ(entry->GetPath(), L"moved.txt");
        EXPECT_FALSE(entry->IsDirectory());
        EXPECT_EQ(entry->GetSize(), 0);
        // Seconds since 1970; the bound is a moment in November 2023 and rules out the 0 that
        // stands for a missing time.
        EXPECT_GT(entry->GetModificationTime(), 1700000000);
        ASSERT_TRUE(matched->Next(entry));
        EXPECT_TRUE(entry->IsDirectory());
        EXPECT_FALSE(entry->IsSymlink());

        // Removed: a file, then a folder that is not empty only when asked so.
        files->RemoveFile("/work/moved.txt");
        error = Thrown([&] { files->RemoveFile("/work/moved.txt"); });
        EXPECT_EQ(error.GetDescription(), CallFailedText("DeleteFileInGuest"));
        // "/work" still holds sub and the temporary files, so a removal that is not recursive has
        // to fail and leave them for the next call.
        error = Thrown([&] { files->RemoveDir("/work", false); });
        EXPECT_EQ(error.GetDescription(), CallFailedText("DeleteDirectyrInGuest"));
        EXPECT_NE(Peer().LastRequest("DeleteDirectoryInGuest").find("recursive>false</"),
                  std::string::npos);
        files->RemoveDir("/work", true);
        // The missing folder is reported by ListFiles itself, before any iterator exists.
        error = Thrown([&] { files->ListFiles("/work", "", 0, 0, &remaining); });
        EXPECT_EQ(error.GetDescription(), CallFailedText("ListFilesInGuest"));
        EXPECT_TRUE(VirtualWareRaw::IsFaultWithTypeId(error, SOAP_TYPE_ns1__FileNotFound));
    });
}

TEST_P(Guest, ListingsThatCannotBeReadAreClearErrors)
{
    const std::string envelope =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
        "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>"
        "<ListFilesInGuestResponse xmlns=\"urn:vim25\">";
    const std::string end = "</ListFilesInGuestResponse></soapenv:Body></soapenv:Envelope>";
    struct Case {
        const char* name;
        std::string body;
    };
    // The first reply has no result element. The second is complete except for the entry's
    // attributes, and carries a remainder of 4.
    const Case cases[] = {
        {"NoResult", ""},
        {"EntryWithoutAttributes",
         "<returnval><files><path>a</path><type>file</type><size>1</size></files><remaining>4</remaining></returnval>"},
    };
    Checked([&] {
        auto files = Open()->GetFileSystem();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(Peer().ReplyNext("ListFilesInGuest", 200, envelope + c.body + end)) << Peer().ControlFailure();
            int remaining = -1;
            const Common::Error error = Thrown([&] { files->ListFiles("/", "", 0, 0, &remaining); });
            EXPECT_EQ(error.GetCode(), kCallResultsFailed) << error.GetDescription();
            // The caller's variable is untouched after a failure, even though the second reply did
            // contain a remainder.
            EXPECT_EQ(remaining, -1);
        }
        // Types are told exactly; attributes without a time give 0.
        ASSERT_TRUE(Peer().ReplyNext(
            "ListFilesInGuest", 200,
            envelope +
                "<returnval><files><path>D</path><type>Directory</type><size>0</size>"
                "<attributes xsi:type=\"GuestWindowsFileAttributes\"><hidden>true</hidden></attributes></files>"
                "<files><path>l</path><type>symlink</type><size>3</size>"
                "<attributes xsi:type=\"GuestPosixFileAttributes\"><modificationTime>2026-01-02T03:04:05Z"
                "</modificationTime><symlinkTarget>/x</symlinkTarget></attributes></files>"
                "<remaining>7</remaining></returnval>" +
                end))
            << Peer().ControlFailure();
        int remaining = -1;
        auto listed = files->ListFiles("/", "", 0, 0, &remaining);
        EXPECT_EQ(remaining, 7);
        std::unique_ptr<VirtualWareRaw::VixGuestOS::FileSystem::Object> entry;
        ASSERT_TRUE(listed->Next(entry));
        // "Directory" with a capital letter is not the type "directory", so the comparison must
        // not ignore case.
        EXPECT_FALSE(entry->IsDirectory());
        EXPECT_FALSE(entry->IsSymlink());
        EXPECT_EQ(entry->GetModificationTime(), 0);
        ASSERT_TRUE(listed->Next(entry));
        EXPECT_TRUE(entry->IsSymlink());
        // 2026-01-02T03:04:05Z in seconds: 1767225600 for the start of 2026, 86400 for one day and
        // 11045 for 03:04:05.
        EXPECT_EQ(entry->GetModificationTime(), 1767323045);
        EXPECT_EQ(entry->GetSize(), 3);
    });
}

// Splits "https://host:port/path?name=value" into the endpoint and request
// of our transport.
bool SplitUrl(const std::string& url, Http::Endpoint& endpoint, Http::Request& request)
{
    const size_t hostStart = url.find("://");
    // The search starts after "://" so that its slashes are not taken for the path. A missing
    // scheme is passed on as npos, because npos + 3 would wrap round to a small position.
    const size_t pathStart = hostStart == std::string::npos ? hostStart : url.find('/', hostStart + 3);
    if (pathStart == std::string::npos)
        return false;
    endpoint.host = url.substr(0, pathStart);
    const size_t queryStart = url.find('?', pathStart);
    // Without a query the length is npos minus a position, still more than what is left, and
    // substr cuts it at the end of the text.
    request.path = url.substr(pathStart, queryStart - pathStart);
    if (queryStart != std::string::npos) {
        const std::string pair = url.substr(queryStart + 1);
        const size_t equals = pair.find('=');
        // Just one pair is understood. More of them are refused rather than sent on wrongly; the
        // endpoint and path are already filled in by then, so they mean nothing after a false.
        if (equals == std::string::npos || pair.find('&') != std::string::npos)
            return false;
        // The value is copied as it stands, with no percent-decoding. Earlier entries are not
        // cleared, so callers pass a fresh request.
        request.query[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    return true;
}

TEST_P(Guest, ContentTravelsBothWaysThroughTheGivenAddresses)
{
    Checked([&] {
        auto files = Open()->GetFileSystem();
        // The quotient shifts the pattern, so blocks of 256 bytes differ: byte 0 is 0, and byte
        // 256 is (1792 + 1) mod 256 = 1. A block lost or swapped in transfer would show.
        std::vector<uint8_t> content(300000);
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<uint8_t>(i * 7 + i / 251);

        // This moves no content. It announces the size and returns the address to which the bytes
        // are then sent.
        const std::string upload = files->UploadFile("/tmp/up.bin", static_cast<int64_t>(content.size()), false);
        // The host stands where the ESX host wrote "*"; a vCenter names it.
        EXPECT_EQ(upload.rfind("https://" + Peer().Host() + "/guestFile?", 0), 0u) << upload;
        const std::string sent = Peer().LastRequest("InitiateFileTransferToGuest");
        EXPECT_NE(sent.find("fileSize>" + std::to_string(content.size()) + "</"), std::string::npos) << sent;
        EXPECT_NE(sent.find("overwrite>false</"), std::string::npos) << sent;

        const auto transfers = Transfers();
        Http::Curl::TransportFactory& factory = *transfers;
        Http::Endpoint endpoint;
        Http::Request put;
        ASSERT_TRUE(SplitUrl(upload, endpoint, put)) << upload;
        put.body = content;
        EXPECT_EQ(factory.CreateTransport(endpoint, Http::AuthorizationValue{})->Put(put).status, 200);

        int64_t size = -1;
        const std::string download = files->DownloadFile("/tmp/up.bin", &size);
        EXPECT_EQ(size, static_cast<int64_t>(content.size()));
        EXPECT_EQ(download.rfind("https://" + Peer().Host() + "/guestFile?", 0), 0u) << download;
        Http::Request get;
        ASSERT_TRUE(SplitUrl(download, endpoint, get)) << download;
        // The endpoint was overwritten by SplitUrl with that of the download address, and the
        // request is a new one, so nothing of the upload's query is left in it.
        const Http::TransportResult got = factory.CreateTransport(endpoint, Http::AuthorizationValue{})->Get(get);
        EXPECT_EQ(got.status, 200);
        // Compared inside EXPECT_TRUE so that a mismatch prints the size and not 300000 bytes.
        EXPECT_TRUE(got.body == content) << got.body.size() << " bytes";

        // A file that exists is replaced only when asked so.
        const Common::Error error = Thrown([&] { files->UploadFile("/tmp/up.bin", 1, false); });
        EXPECT_EQ(error.GetDescription(), CallFailedText("InitialteFileTransferToGuest"));
        EXPECT_TRUE(VirtualWareRaw::IsFaultWithTypeId(error, SOAP_TYPE_ns1__FileAlreadyExists));
        EXPECT_FALSE(files->UploadFile("/tmp/up.bin", 1, true).empty());
        const Common::Error missing = Thrown([&] { files->DownloadFile("/tmp/none.bin", &size); });
        EXPECT_EQ(missing.GetDescription(), CallFailedText("InitiateFileTransferFromGuest"));
    });
}

// A file sent into the guest straight from the disk, read as it goes out:
// the guest gets it whole, the counts grow to its size; a file that cannot
// be read and an address already used are clear errors.
TEST_P(Guest, AFileIsStreamedFromTheDiskIntoTheGuest)
{
    Checked([&] {
        auto files = Open()->GetFileSystem();
        // 3145745 bytes: large enough to go out in several pieces, and the odd 17 leave a last
        // piece that does not fill a buffer of a round size.
        std::string content(3 * 1024 * 1024 + 17, '\0');
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i * 13 + i / 509);
        std::filesystem::create_directories(machine_.Path("drive_c/upload"));
        // The temporary stream is closed at the end of the statement, so the file is complete on
        // disk before the upload opens it.
        std::ofstream(machine_.Path("drive_c/upload/source.bin"), std::ios::binary) << content;
        // The same file as above, named by its drive path, which is the form the upload is given.
        const std::string path = machine_.DrivePath("upload/source.bin");

        const auto transfers = Transfers();
        Http::Curl::TransportFactory& factory = *transfers;
        const std::string upload = files->UploadFile("/tmp/streamed.bin", static_cast<int64_t>(content.size()), true);
        std::vector<int64_t> counts;
        VirtualWareRaw::UploadFile(factory, upload, path, [&](int64_t sent, int64_t total) {
            EXPECT_EQ(total, static_cast<int64_t>(content.size()));
            counts.push_back(sent);
        });
        ASSERT_FALSE(counts.empty());
        // Equal neighbours are allowed: a count may be reported twice, but it must not go back.
        EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
        EXPECT_EQ(counts.back(), static_cast<int64_t>(content.size()));

        int64_t size = -1;
        Http::Endpoint endpoint;
        Http::Request get;
        const std::string download = files->DownloadFile("/tmp/streamed.bin", &size);
        ASSERT_TRUE(SplitUrl(download, endpoint, get)) << download;
        const Http::TransportResult got = factory.CreateTransport(endpoint, Http::AuthorizationValue{})->Get(get);
        EXPECT_EQ(got.status, 200);
        EXPECT_TRUE(std::string(got.body.begin(), got.body.end()) == content) << got.body.size() << " bytes";

        // The address serves once.
        const Common::Error used = Thrown([&] { VirtualWareRaw::UploadFile(factory, upload, path); });
        // Uses the same address a second time. The peer's 404 has to come out as a refused upload
        // with the status in its text.
        EXPECT_EQ(used.GetCode(), VirtualWareRaw::kUploadRefused) << Core::ConvertToUtf8(Common::Error::FormatText(used));
        EXPECT_NE(used.GetDescription().find(L"404"), std::wstring::npos);
        // The address is already spent, yet the unreadable file is what gets reported: the file is
        // checked before the server's answer can matter.
        const Common::Error missing =
            Thrown([&] { VirtualWareRaw::UploadFile(factory, upload, machine_.DrivePath("upload/no-such-file.bin")); });
        EXPECT_EQ(missing.GetCode(), VirtualWareRaw::kUploadFileUnreadable);
        EXPECT_NE(missing.GetDescription().find(L"no-such-file.bin"), std::wstring::npos);
    });
}

// Runs the whole set once per model. The model's name becomes part of the test's name, so it must
// be unique and made of characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Models, Guest, ::testing::ValuesIn(inventorytest::kModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
