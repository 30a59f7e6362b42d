// Calls and task-starting calls under fault control, against the loopback
// vSphere peer whose controls make the faults and hold the tasks.
#include "vsphere/soap_fault_control.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testpeers/vsphere_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trusted_certificate.h"
#include "vsphere/call_task.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/soap_errors.h"
#include "vsphere/task_status.h"
#include "vsphere/vix_disk_manager.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace {

// The method whose faults, cuts and counts the tests steer. CallOnce and CallTask both send it.
constexpr char kMethod[] = "RetrieveServiceContent";

// Runs each test against the peer model given by the parameter. The peers live for the whole
// suite, while session, recorded waits and counter baselines are renewed by Begin, which a test
// may call again to start over in mid-test.
class FaultControl : public ::testing::TestWithParam<testpeers::VspherePeerModel> {
protected:
    static void SetUpTestSuite()
    {
        peers_ = new testpeers::VspherePeerPair(testpeers::VspherePeerOptions());
    }
    static void TearDownTestSuite()
    {
        delete peers_;
        peers_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(Peer().Started()) << Peer().Failure();
        // The peer's CA has to be in the ROOT store before Begin opens the session, which connects
        // to a host whose certificate that CA backs.
        trust_ = std::make_unique<testsupport::ScopedStoreCertificate>(
            "ROOT", "vsphere-peer-ca.pem", testsupport::ReadFileText(Peer().CaFile()));
        ASSERT_TRUE(trust_->Added());
        Begin();
    }

    // A fresh session and counters, the peer's controls forgotten.
    void Begin()
    {
        // Comes before the new session, so that faults or cuts left over from an earlier case
        // cannot hit its log-in.
        ASSERT_TRUE(Peer().Reset()) << Peer().ControlFailure();
        VirtualWareRaw::SessionOptions options;
        // Replaces real sleeping: pauses are written down and return at once, so five pauses of 3
        // s cost no test time. The hook then lets a test change the peer at the very moment the
        // code would be asleep.
        options.sleep = [this](uint32_t milliseconds) {
            waits_.push_back(milliseconds);
            if (onWait_)
                onWait_();
        };
        session_ = VirtualWareRaw::CreateVixSupp(Peer().Host(), "user", "password", 30, options);
        // Cleared, and the baselines taken, after the session exists, so its own first log-in does
        // not show up in Logins().
        waits_.clear();
        logins_ = Peer().Calls("Login");
        calls_ = Peer().Calls(kMethod);
    }

    // One RetrieveServiceContent through VixSupp::Call.
    Common::Error CallOnce(const std::shared_ptr<VirtualWareRaw::SoapFaultControl>& control)
    {
        ns1__ManagedObjectReference root;
        std::string type = "ServiceInstance";
        root.type = &type;
        root.__item = "ServiceInstance";
        ns1__RetrieveServiceContentRequestType request;
        // gSOAP spells the XML element _this as _USCOREthis. The request keeps pointers to the
        // locals above, which must therefore outlive the call.
        request._USCOREthis = &root;
        _ns1__RetrieveServiceContentResponse response;
        Common::Error error =
            session_->Call(&VirtualWareRaw::VimBinding::RetrieveServiceContent, request, response, control);
        if (!error) {
            EXPECT_NE(response.returnval, nullptr);
        }
        return error;
    }

    // A task-starting call whose reply names `task` (the request itself is a
    // RetrieveServiceContent, so the peer's controls apply to it).
    Common::Error CallTask(const std::string& task, const std::shared_ptr<VirtualWareRaw::SoapFaultControl>& control)
    {
        ns1__ManagedObjectReference root;
        std::string type = "ServiceInstance";
        root.type = &type;
        root.__item = "ServiceInstance";
        ns1__RetrieveServiceContentRequestType request;
        request._USCOREthis = &root;
        _ns1__RetrieveServiceContentResponse response;
        // A value no held task returns, so the check for an empty result also proves that
        // CallTaskAttempts wrote to it.
        std::string result = "unset";
        // The task id is fixed by the test and not read from the reply. A restarted call therefore
        // gets the same held task again, which is how a task can keep failing through all repeats.
        Common::Error error = VirtualWareRaw::CallTaskAttempts(
            *session_, [&](VirtualWareRaw::VimBinding& binding) { return binding.RetrieveServiceContent(&request, response); },
            [&] { return task; }, &result, control);
        if (!error) {
            EXPECT_EQ(result, "");  // a held task has no result
        }
        return error;
    }

    // Counted from the last Begin. Within a test the numbers add up over several calls, so later
    // expectations include the earlier ones.
    int Logins() const { return Peer().Calls("Login") - logins_; }
    int Calls() const { return Peer().Calls(kMethod) - calls_; }

    testpeers::VspherePeer& Peer() const { return peers_->Get(GetParam().vcenter); }

    // Static because the suite set-up and tear-down are static and run outside any fixture object.
    static testpeers::VspherePeerPair* peers_;
    testsupport::ScopedMachine machine_;
    // Declared before session_, so it is destroyed after it: the certificate stays in the store
    // until the session is gone.
    std::unique_ptr<testsupport::ScopedStoreCertificate> trust_;
    std::unique_ptr<VirtualWareRaw::VixSupp> session_;
    std::vector<uint32_t> waits_;
    // Begin does not clear this hook, so it stays in force for the rest of the test.
    std::function<void()> onWait_;
    int logins_ = 0;
    int calls_ = 0;
};

testpeers::VspherePeerPair* FaultControl::peers_ = nullptr;

// One row of the budget table: the two budgets, what the peer does wrong and how often, then the
// traffic and outcome expected from that.
struct CallCase {
    const char* name;
    int reattempts;
    int reconnects;
    const char* fault;  // empty: the connection is cut
    // How many requests in a row fail before the peer answers normally again.
    int failures;
    int calls;
    int logins;
    int pauses;  // of 3000 ms each
    bool succeeds;
};

TEST_P(FaultControl, CallRepeatsWithinItsBudgets)
{
    // In the first row the first fault takes reconnects from 1 to 0 and logs in; the second takes
    // it to -1 and reattempts from 0 to -1, so it is returned after 2 calls. In the sixth row the
    // second fault still finds one reattempt and costs a pause, and the third is final. Six
    // Timedout faults against 5 reattempts give 5 pauses and 6 calls.
    const CallCase cases[] = {
        {"relogin once, then the second error", 0, 1, "NotAuthenticated", 2, 2, 1, 0, false},
        {"relogin heals a lapsed login", 0, 1, "NotAuthenticated", 1, 2, 1, 0, true},
        {"five repeats 3 s apart", 5, 1, "Timedout", 6, 6, 0, 5, false},
        {"a repeat heals a passing fault", 5, 1, "Timedout", 2, 3, 0, 2, true},
        {"no reattempts: fault returned", 0, 1, "Timedout", 1, 1, 0, 0, false},
        {"reconnect spent, then reattempts", 1, 1, "NotAuthenticated", 3, 3, 1, 1, false},
        {"no vSphere fault: final at once", 5, 1, "", 1, 1, 0, 0, false},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        Begin();
        if (*c.fault != '\0')
            ASSERT_TRUE(Peer().FailNext(kMethod, c.fault, c.failures)) << Peer().ControlFailure();
        else
            ASSERT_TRUE(Peer().CutNext(kMethod, c.failures)) << Peer().ControlFailure();
        // A new control for each row, since the budgets of a used one stay spent.
        const Common::Error error = CallOnce(VirtualWareRaw::MakeSoapFaultControl(c.reattempts, c.reconnects));
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(Logins(), c.logins);
        // Compares number and length of the pauses together. A re-login adds no entry, so the
        // first two rows expect an empty list.
        EXPECT_EQ(waits_, std::vector<uint32_t>(static_cast<size_t>(c.pauses), 3000u));
        if (c.succeeds) {
            EXPECT_FALSE(error) << error.GetCode();
        } else if (*c.fault != '\0') {
            EXPECT_TRUE(VirtualWareRaw::IsFault(error, c.fault));
        } else {
            EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::SoapFailure);
            // An empty name matches any vSphere fault. A cut connection is none, and this is the
            // test by which Decide gives up without touching the reattempts.
            EXPECT_FALSE(VirtualWareRaw::IsFault(error, ""));
        }
        // Ends the session before the next Begin resets the peer it talks to.
        session_.reset();
    }
}

TEST_P(FaultControl, TaskInProgressWaitsForTheNamedTask)
{
    const std::string task = Peer().HoldTask(10, "running");
    ASSERT_FALSE(task.empty()) << Peer().ControlFailure();
    // The fault carries the id of the held task, which sends Decide into the wait for that task
    // instead of the 3 s pause.
    ASSERT_TRUE(Peer().FailNext(kMethod, "TaskInProgress", 1, task)) << Peer().ControlFailure();
    int polls = 0;
    // Runs between two reads of the task: the first read finds it running, the hook marks it done,
    // and the next read ends the wait. Hence one poll but at least two reads.
    onWait_ = [&] {
        // The blocking task ends while the call waits on it.
        if (++polls == 1) {
            EXPECT_TRUE(Peer().SetTask(task, 100, "success"));
        }
    };
    // Begin keeps no baseline for this method, so the test takes its own.
    const int reads = Peer().Calls("RetrieveProperties");
    EXPECT_FALSE(CallOnce(VirtualWareRaw::MakeSoapFaultControl(5, 1)));
    // The refused call and its repeat.
    EXPECT_EQ(Calls(), 2);
    EXPECT_EQ(polls, 1);
    EXPECT_GE(Peer().Calls("RetrieveProperties") - reads, 2);  // the task was polled until it ended

    // Without reattempts the same fault is returned at once.
    ASSERT_TRUE(Peer().FailNext(kMethod, "TaskInProgress", 1, task)) << Peer().ControlFailure();
    // With no reattempts the count drops to -1 before the task id is looked at, so there is no
    // wait. The call total moves from 2 to 3.
    const Common::Error error = CallOnce(VirtualWareRaw::MakeSoapFaultControl(0, 1));
    EXPECT_TRUE(VirtualWareRaw::IsFault(error, "TaskInProgress"));
    EXPECT_EQ(Calls(), 3);
}

TEST_P(FaultControl, FailedTaskStartsTheCallAgain)
{
    const std::string ok = Peer().HoldTask(100, "success");
    ASSERT_FALSE(ok.empty()) << Peer().ControlFailure();
    // The task has already ended, so the wait returns without a pause and the list of waits stays
    // empty for the next step.
    EXPECT_FALSE(CallTask(ok, VirtualWareRaw::MakeSoapFaultControl(5, 1)));
    EXPECT_EQ(Calls(), 1);

    // A task that keeps failing: five new calls and tasks, 3 s apart.
    const std::string failing = Peer().HoldTask(30, "error", "Timedout", "took too long");
    ASSERT_FALSE(failing.empty()) << Peer().ControlFailure();
    // Each failure of the task itself clears the started flag, so the call is sent again. Five
    // reattempts allow six calls in all, and the sixth failure is returned.
    Common::Error error = CallTask(failing, VirtualWareRaw::MakeSoapFaultControl(5, 1));
    EXPECT_TRUE(VirtualWareRaw::IsFault(error, "Timedout"));
    EXPECT_EQ(Calls(), 1 + 6);
    EXPECT_EQ(waits_, std::vector<uint32_t>(5, 3000u));

    // A quiesce fault is final for the snapshot control, not for the general one.
    const std::string quiesce = Peer().HoldTask(0, "error", "FilesystemQuiesceFault", "no quiesce");
    ASSERT_FALSE(quiesce.empty()) << Peer().ControlFailure();
    // Drops the five pauses from above, so that the check for no pause concerns the snapshot
    // control alone.
    waits_.clear();
    error = CallTask(quiesce, VirtualWareRaw::MakeSnapshotFaultControl(VirtualWareRaw::MakeSoapFaultControl(5, 1)));
    EXPECT_TRUE(VirtualWareRaw::IsSnapshotQuiesceFault(error));
    // One call more: the control wrapped inside had five reattempts left, but was not asked.
    EXPECT_EQ(Calls(), 1 + 6 + 1);
    EXPECT_TRUE(waits_.empty());
    // The same fault under the general control with one reattempt: one pause, one repeat, two
    // calls.
    error = CallTask(quiesce, VirtualWareRaw::MakeSoapFaultControl(1, 1));
    EXPECT_TRUE(VirtualWareRaw::IsSnapshotQuiesceFault(error));
    EXPECT_EQ(Calls(), 1 + 6 + 1 + 2);
}

TEST_P(FaultControl, AWaitThatLostItsLoginWaitsForTheSameTaskAfterTheNextLogin)
{
    // The call has started its task when the login lapses: the task goes on
    // on the server, and a second call would start a second one (a second
    // snapshot, or a removal of what the first one removed).
    const std::string task = Peer().HoldTask(10, "running");
    ASSERT_FALSE(task.empty()) << Peer().ControlFailure();
    // Aimed at the method that reads the task state, not at the one that starts the task, so the
    // start succeeds and only the wait fails.
    ASSERT_TRUE(Peer().FailNext("RetrieveProperties", "NotAuthenticated", 1)) << Peer().ControlFailure();
    onWait_ = [&] { EXPECT_TRUE(Peer().SetTask(task, 100, "success")); };
    // With no reattempts, the re-login alone can save this call. The failed read leads to a
    // log-in, the next read finds the task running, the hook finishes it, and the read after that
    // ends the wait.
    EXPECT_FALSE(CallTask(task, VirtualWareRaw::MakeSoapFaultControl(0, 1)));
    EXPECT_EQ(Calls(), 1) << "the call is not sent again";
    EXPECT_EQ(Logins(), 1);

    // Without a re-login left, the wait's error is the call's.
    Begin();
    // Begin has reset the peer, so a new task is held for the second half.
    const std::string second = Peer().HoldTask(10, "running");
    ASSERT_FALSE(second.empty()) << Peer().ControlFailure();
    ASSERT_TRUE(Peer().FailNext("RetrieveProperties", "NotAuthenticated", 1)) << Peer().ControlFailure();
    // Both budgets go from 0 to -1 on the first lapse, and the error comes back without a log-in
    // or a pause.
    const Common::Error error = CallTask(second, VirtualWareRaw::MakeSoapFaultControl(0, 0));
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::TaskAwaitFailed);
    // The outer code says that the wait failed, yet the server's fault can still be found in the
    // error. Decide depends on this to recognise a lapsed log-in during a wait, and
    // CallTaskAttempts depends on the outer code to keep the task.
    EXPECT_TRUE(VirtualWareRaw::IsFaultWithTypeId(error, SOAP_TYPE_ns1__NotAuthenticated));
    EXPECT_EQ(Calls(), 1);
    EXPECT_EQ(Logins(), 0);
}

// Writes down what a task status reports, in order.
struct StatusLog : VirtualWareRaw::VixTaskStatusObserver {
    // Plain strings in one list, so a single comparison checks values and order across the three
    // callbacks.
    std::vector<std::string> events;
    std::vector<Common::Error> errors;
    void OnProgress(int32_t percent) override { events.push_back("progress " + std::to_string(percent)); }
    void OnState(int32_t state) override { events.push_back("state " + std::to_string(state)); }
    // The marker keeps the error's place in the order; the error itself goes to the second list,
    // where its fault can be examined.
    void OnError(const Common::Error& error) override
    {
        events.push_back("error");
        errors.push_back(error);
    }
};

TEST_P(FaultControl, TaskStatusReportsProgressErrorAndState)
{
    // The peer's task set-up and the events it must cause. Progress comes first when there is one,
    // then the error, and the state last, so an observer already holds the error when the final
    // state arrives.
    struct Case {
        int progress;
        const char* state;
        const char* fault;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {40, "running", "", {"progress 40", "state 2"}},
        {0, "queued", "", {"state 1"}},  // the server leaves a progress of 0 out
        {100, "success", "", {"progress 100", "state 3"}},
        {70, "error", "Timedout", {"progress 70", "error", "state 5"}},
    };
    // A task status takes the session as a shared pointer. After the move session_ is null, so
    // CallOnce and CallTask can no longer be used in this test.
    std::shared_ptr<VirtualWareRaw::VixSupp> shared = std::move(session_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const std::string task = Peer().HoldTask(c.progress, c.state, c.fault, "the copy stopped");
        ASSERT_FALSE(task.empty()) << Peer().ControlFailure();
        auto status = VirtualWareRaw::CreateVixTaskStatus(shared, task);
        StatusLog log;
        // True for a failed task as well: a task's own error is reported to the observer, while
        // GetStatus throws when the task cannot be read.
        EXPECT_TRUE(status->GetStatus(log));
        EXPECT_EQ(log.events, c.events);
        if (*c.fault != '\0') {
            ASSERT_EQ(log.errors.size(), 1u);
            EXPECT_TRUE(VirtualWareRaw::IsFault(log.errors.front(), c.fault));
        }
    }

    // Each poll asks the server again.
    const std::string task = Peer().HoldTask(10, "running");
    auto status = VirtualWareRaw::CreateVixTaskStatus(shared, task);
    // Changed after the status object was made. A status that kept the first reading would report
    // 10, not 55.
    ASSERT_TRUE(Peer().SetTask(task, 55, "running")) << Peer().ControlFailure();
    StatusLog log;
    status->GetStatus(log);
    EXPECT_EQ(log.events, (std::vector<std::string>{"progress 55", "state 2"}));
}

TEST_P(FaultControl, TaskStatusWithoutTaskInfoThrows)
{
    std::shared_ptr<VirtualWareRaw::VixSupp> shared = std::move(session_);
    // Creating a status for an unknown id succeeds; the failure appears when the status is read.
    auto status = VirtualWareRaw::CreateVixTaskStatus(shared, "task-404");
    StatusLog log;

    // The server answers the read without any object: nothing to report.
    ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200,
                                 "<?xml version=\"1.0\"?><soapenv:Envelope "
                                 "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
                                 "<RetrievePropertiesResponse xmlns=\"urn:vim25\"></RetrievePropertiesResponse>"
                                 "</soapenv:Body></soapenv:Envelope>"))
        << Peer().ControlFailure();
    // A default error stands for success, so if nothing is thrown the code check below fails.
    Common::Error error;
    try {
        status->GetStatus(log);
    } catch (const Common::Error& thrown) {
        error = thrown;
    }
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::TaskNotFound);
    EXPECT_NE(error.GetDescription().find(L"'task-404'"), std::wstring::npos) << error.GetDescription();

    // A read the server refuses throws the session's error instead.
    error = Common::Error();
    // The prepared reply served one request. This read gets the peer's own answer for an id it
    // does not hold, and that has to be told apart from an empty reply.
    try {
        status->GetStatus(log);
    } catch (const Common::Error& thrown) {
        error = thrown;
    }
    EXPECT_TRUE(error);
    EXPECT_NE(error.GetCode(), VirtualWareRaw::ErrorCode::TaskNotFound) << std::hex << error.GetCode();
    // Covers both reads: neither reported anything to the observer before it threw.
    EXPECT_TRUE(log.events.empty());
}

TEST_P(FaultControl, TaskFaultThatNamesItselfAsCauseIsNoEndlessChain)
{
    // The fault of a task's error points at that error by id and href: the
    // vim25 replies never do, and followed, the cause chain would recurse for
    // ever.
    std::shared_ptr<VirtualWareRaw::VixSupp> shared = std::move(session_);
    auto status = VirtualWareRaw::CreateVixTaskStatus(shared, "task-77");
    // The error element has the id f1 and its faultCause refers to #f1, which closes the loop. The
    // info has no progress element, so no progress event is expected further down.
    const std::string info =
        "<returnval><obj type=\"Task\">task-77</obj><propSet><name>info</name><val xsi:type=\"TaskInfo\">"
        "<key>task-77</key><task type=\"Task\">task-77</task><descriptionId>copy</descriptionId>"
        "<state>error</state><cancelled>false</cancelled><cancelable>false</cancelable>"
        "<error id=\"f1\"><fault xsi:type=\"SystemError\"><faultCause href=\"#f1\"/><reason>stopped</reason>"
        "</fault><localizedMessage>the copy stopped</localizedMessage></error>"
        "<queueTime>2026-01-01T00:00:00Z</queueTime><eventChainId>1</eventChainId></val></propSet></returnval>";
    ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200,
                                 "<?xml version=\"1.0\"?><soapenv:Envelope "
                                 "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                 "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>"
                                 "<RetrievePropertiesResponse xmlns=\"urn:vim25\">" +
                                     info + "</RetrievePropertiesResponse></soapenv:Body></soapenv:Envelope>"))
        << Peer().ControlFailure();
    StatusLog log;
    EXPECT_TRUE(status->GetStatus(log));
    EXPECT_EQ(log.events, (std::vector<std::string>{"error", "state 5"}));
    ASSERT_EQ(log.errors.size(), 1u);
    // Cutting the loop must not lose the message: the localized text still has to reach the full
    // error text.
    EXPECT_NE(Common::Error::GetFullText(log.errors.front()).find(L"the copy stopped"), std::wstring::npos);
}

TEST_P(FaultControl, DiskCopyHandsBackItsTask)
{
    std::shared_ptr<VirtualWareRaw::VixSupp> shared = std::move(session_);
    // The datacenter of the disks: an ESX host's own, or a vCenter's first.
    auto* datacenters = dynamic_cast<ns1__ArrayOfManagedObjectReference*>(
        shared->GetDynamicProperty(*shared->GetServiceContent().rootFolder, "childEntity"));
    ASSERT_NE(datacenters, nullptr);
    ASSERT_FALSE(datacenters->ManagedObjectReference.empty());
    const std::string datacenter = datacenters->ManagedObjectReference.front()->__item;
    // Holds in both directions: the name must be ha-datacenter on a host and must differ on a
    // vCenter.
    EXPECT_EQ(datacenter == "ha-datacenter", !GetParam().vcenter);
    auto manager = VirtualWareRaw::CreateVixDiskManager(shared, datacenter.c_str());
    // The non-ASCII letter makes the later check of the description also cover the conversion of
    // paths.
    const std::wstring source = L"[LocalDS_0] n\u00e4ne/missing.vmdk";
    const std::wstring destination = L"[LocalDS_0] copy/missing.vmdk";
    // Baseline for the copies; the checks below count from here.
    const int copies = Peer().Calls("CopyVirtualDisk_Task");

    // An unknown disk type fails before the server is asked.
    Common::Error error;
    try {
        // The known disk types are 0, 1 and 2, so 3 is the first value outside the range.
        manager->CopyVirtualDisk(source, destination, 3, true);
    } catch (const Common::Error& thrown) {
        error = thrown;
    }
    EXPECT_EQ(error.GetCode(), 0x53012Cu);
    EXPECT_EQ(Peer().Calls("CopyVirtualDisk_Task"), copies);

    // A refused request names both paths as given and keeps the call's error.
    ASSERT_TRUE(Peer().FailNext("CopyVirtualDisk_Task", "Timedout")) << Peer().ControlFailure();
    error = Common::Error();
    try {
        manager->CopyVirtualDisk(source, destination, 0, false);
    } catch (const Common::Error& thrown) {
        error = thrown;
    }
    // The copy's own code lies on the outside and the server's Timedout stays within, so a caller
    // can test for either one.
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::CopyVirtualDiskFailed);
    EXPECT_NE(error.GetDescription().find(L"'" + source + L"' to '" + destination + L"'"), std::wstring::npos)
        << error.GetDescription();
    EXPECT_TRUE(VirtualWareRaw::IsFault(error, "Timedout"));

    // A copy of a missing disk starts; its failure shows in its task status.
    auto status = manager->CopyVirtualDisk(source, destination, 2, false);
    ASSERT_NE(status, nullptr);
    // The refused request and this one. The unknown disk type added nothing, as it was never sent.
    EXPECT_EQ(Peer().Calls("CopyVirtualDisk_Task"), copies + 2);
    StatusLog log;
    // Reads until the state is neither queued (1) nor running (2), at most 50 times, so a task
    // that hangs fails the test instead of blocking it.
    for (int poll = 0; poll < 50 && (log.events.empty() || log.events.back() == "state 1" ||
                                     log.events.back() == "state 2");
         ++poll) {
        // A fresh log for each read, so that at the end it holds the last report alone and the
        // error count of 1 is exact.
        log = StatusLog();
        status->GetStatus(log);
    }
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.back(), "state 5");
    ASSERT_EQ(log.errors.size(), 1u);
    // Any vSphere fault will do here; the test does not depend on which one the server picks for a
    // missing disk.
    EXPECT_TRUE(VirtualWareRaw::IsFault(log.errors.front(), "")) << log.errors.front().GetDescription();
}

// Each disk type and adapter reaches the server as its vim25 text, in a
// request naming the manager's datacenter.
TEST_P(FaultControl, DiskCopiesOfEachKindSendTheirTypeAndAdapter)
{
    // The arguments of a copy and the texts expected for them. Type and adapter are chosen
    // independently, so the table covers all six pairs.
    struct Kind {
        const char* name;
        int32_t diskType;
        bool scsi;
        const char* sentType;
        const char* sentAdapter;
    };
    const Kind kinds[] = {
        {"ThinScsi", 0, true, "thin", "lsiLogic"},
        {"ThinIde", 0, false, "thin", "ide"},
        {"ThickScsi", 1, true, "thick", "lsiLogic"},
        {"ThickIde", 1, false, "thick", "ide"},
        {"EagerScsi", 2, true, "eagerZeroedThick", "lsiLogic"},
        {"EagerIde", 2, false, "eagerZeroedThick", "ide"},
    };
    std::shared_ptr<VirtualWareRaw::VixSupp> shared = std::move(session_);
    auto* datacenters = dynamic_cast<ns1__ArrayOfManagedObjectReference*>(
        shared->GetDynamicProperty(*shared->GetServiceContent().rootFolder, "childEntity"));
    ASSERT_NE(datacenters, nullptr);
    ASSERT_FALSE(datacenters->ManagedObjectReference.empty());
    const std::string datacenter = datacenters->ManagedObjectReference.front()->__item;
    auto manager = VirtualWareRaw::CreateVixDiskManager(shared, datacenter.c_str());
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        auto status = manager->CopyVirtualDisk(L"[LocalDS_0] a/a.vmdk", L"[LocalDS_0] b/b.vmdk", kind.diskType,
                                               kind.scsi);
        ASSERT_NE(status, nullptr);
        // Read straight after the copy, before the next round replaces it.
        const std::string sent = Peer().LastRequest("CopyVirtualDisk_Task");
        // The pattern starts after any namespace prefix and ends at the closing tag, so the value
        // must match in full: with type 1, thickness details added to the text would fail.
        EXPECT_NE(sent.find(std::string("diskType>") + kind.sentType + "</"), std::string::npos) << sent;
        EXPECT_NE(sent.find(std::string("adapterType>") + kind.sentAdapter + "</"), std::string::npos) << sent;
        // The datacenter was given once, when the manager was made, and must still be in each
        // request.
        EXPECT_NE(sent.find(">" + datacenter + "</"), std::string::npos) << sent;
        EXPECT_NE(sent.find(">[LocalDS_0] b/b.vmdk</"), std::string::npos) << sent;
    }
}

// One run of every test for each peer model. The model's name becomes part of the test name, so
// GoogleTest needs it unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Models, FaultControl, ::testing::ValuesIn(testpeers::kVspherePeerModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
