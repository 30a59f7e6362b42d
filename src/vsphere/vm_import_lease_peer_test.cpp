// Imports of empty machines against the loopback vSphere peer, on an ESX
// host and on a vCenter server: the wait for a ready lease, the disks'
// upload addresses, progress, completion, abort (also by destruction), and
// the errors of refused imports, leases in error and bad answers.
#include "vsphere/vm_import_lease.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/strings.h"
#include "foundation/trace.h"
#include "inventory_peer_fixture.h"
#include "testpeers/vsphere_peer.h"
#include "net/curl_ssl_options.h"
#include "net/curl_transport.h"
#include "vsphere/content_upload.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/soap_errors.h"
#include "vsphere/vix_connection.h"
#include "vsphere/vix_devices.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "vsphere_test_util.h"

namespace {

using vsphere_test::Full;
using vsphere_test::Utf8;
using inventorytest::SessionProvider;

using namespace VirtualWareRaw;
using inventorytest::Thrown;

// Code expected on the cause of a kImportFailed error when the ImportVApp answer holds no lease
// reference.
constexpr uint32_t kNoOperationResultCode = 0x530111;

// The configuration of an imported machine: its name, its files on a
// datastore, and a SCSI controller on bus 0 with a disk at each unit given,
// in that order. Owns every value the configuration points to.
class ImportConfig final : public VixVMConfigSpec {
public:
    // The spec receives pointers to this object's own members, not copies, so the object must stay
    // alive and in place for as long as the spec is read. The path is the datastore alone, such as
    // "[name]", with no folder or file.
    ImportConfig(const std::string& name, const std::string& datastore, const std::vector<int>& scsiUnits)
        : holder_(CreateVixVMConfigSpec()), name_(name), path_("[" + datastore + "]")
    {
        files_.vmPathName = &path_;
        ns1__VirtualMachineConfigSpec& spec = holder_->GetSpec();
        spec.name = &name_;
        spec.guestId = &guest_;
        spec.memoryMB = &memory_;
        spec.numCPUs = &cpus_;
        spec.files = &files_;
        // Each adder gets an empty list of existing devices, as the machine does not exist yet.
        // The controller and the disks agree through the bus number 0 that both requests carry.
        const DeviceList none;
        holder_->AddDevice(CreateSCSIControllerAddSpec(none, {ControllerType::LSILogic, 0}));
        // The order of the units is the order of the lease's deviceUrl entries, which the address
        // test relies on: {10, 1, 0} makes the disk at 0:10 disk-0.vmdk.
        for (const int unit : scsiUnits)
            holder_->AddDevice(CreateScsiHDDAddSpec(none, {1024, 0, unit, path_, DiskProvisioning::Thin}));
    }
    // The three overrides pass to the holder, so the importing code edits the same spec that the
    // constructor filled.
    ns1__VirtualMachineConfigSpec& GetSpec() override { return holder_->GetSpec(); }
    ns1__OvfFileItem* FindFileItem(const std::string& text) override { return holder_->FindFileItem(text); }
    void AddDevice(std::shared_ptr<VixAddDeviceSpec> adder) override { holder_->AddDevice(std::move(adder)); }

private:
    std::unique_ptr<VixVMConfigSpec> holder_;
    std::string name_;
    std::string path_;
    std::string guest_ = "otherGuest64";
    LONG64 memory_ = 64;
    int cpus_ = 1;
    ns1__VirtualMachineFileInfo files_;
};

// Errors handed to the trace while it lives.
class ErrorTraces : public Common::TraceSink {
public:
    // Starts from a copy of the current hooks and replaces only the sink, so the other hooks keep
    // working. Each instance puts back what it found, so nested ones must go in reverse order of
    // their creation.
    ErrorTraces() : saved_(Common::GetTraceHooks())
    {
        Common::TraceHooks hooks = saved_;
        hooks.sink = this;
        Common::SetTraceHooks(hooks);
    }
    ~ErrorTraces() override { Common::SetTraceHooks(saved_); }
    void TraceError(int level, const Common::Error& error) override { errors.push_back({level, error}); }
    // Plain traces are dropped, so that a test can count the errors alone.
    void Trace(int, int, int, const wchar_t*) override {}
    void TraceWithArgs(int, int, int, const wchar_t*, const Common::TraceArgument*, int) override {}

    std::vector<std::pair<int, Common::Error>> errors;

private:
    Common::TraceHooks saved_;
};

// Fixture with two sessions on the same peer: importSession_ runs the import under test, while
// session_ of the base reads leases and machines from outside. Counts of calls run on through a
// test, so the tests compare a count taken before a step with one taken after it.
class ImportPeer : public inventorytest::InventoryPeer {
protected:
    void SetUp() override
    {
        InventoryPeer::SetUp();
        // A fatal assertion in the base's SetUp only returns from that function; without this
        // check the lines below would run with a fixture that is half set up.
        if (HasFatalFailure())
            return;
        // A session of its own whose waits are recorded and may act on the
        // peer (a lease that becomes ready while the controller waits).
        SessionOptions options;
        // Takes the place of the real wait, so a test with 300 waits of a second does not take
        // five minutes. The pause is recorded before the callback runs, so the callback's count
        // starts at 1.
        options.sleep = [this](uint32_t milliseconds) {
            pauses_.push_back(milliseconds);
            if (onPause_)
                onPause_(pauses_.size());
        };
        importSession_ = std::shared_ptr<VixSupp>(CreateVixSupp(Peer().Host(), "user", "password", 30, options));
        provider_ = std::make_shared<SessionProvider>(importSession_);
        // The disks and the machine's files go to the first datastore the host lists; at(0) throws
        // when there is none, which fails the test in its set-up.
        datastore_ = Text(Children(Ref("HostSystem", hostId_), "datastore").at(0), "name");
    }

    // By default the machine has a single disk at position 0:0. The caller owns the controller,
    // and letting go of it without Commit aborts the lease.
    std::unique_ptr<VixVMUploadController> Import(const std::string& name, const std::vector<int>& units = {0})
    {
        return CreateUploadableVM(provider_, hostId_, machineFolder_, rootPoolId_, Core::ConvertFromUtf8(name),
                                  std::make_unique<ImportConfig>(name, datastore_, units));
    }
    // Sends a command to the peer's control side. The answer is stored whether or not the command
    // succeeds, so a caller must look at the result first.
    bool Control(const std::string& pathAndQuery, std::string* answer = nullptr)
    {
        std::string text;
        const bool done = Peer().DiskControl(pathAndQuery, text);
        if (answer != nullptr)
            *answer = text;
        return done;
    }
    // Names the lease of the latest import, so it has to be asked before the test imports another
    // machine.
    std::string NewestLease()
    {
        std::string id;
        EXPECT_TRUE(Control("/import/newest", &id)) << Peer().ControlFailure();
        return id;
    }
    std::string LeaseState(const std::string& leaseId)
    {
        auto* state = session_->GetDynamicProperty(Ref("HttpNfcLease", leaseId), "state");
        if (auto* typed = dynamic_cast<ns1__HttpNfcLeaseState*>(state))
            return typed->__item;
        return "<none>";
    }
    int Calls(const std::string& method) { return Peer().Calls(method); }

    std::shared_ptr<VixSupp> importSession_;
    std::shared_ptr<SessionProvider> provider_;
    std::string datastore_;
    std::vector<uint32_t> pauses_;
    // Called inside the controller's wait with the number of pauses so far. It is the one place
    // where a test can change the lease while Import has not yet returned.
    std::function<void(size_t)> onPause_;
};

// The reads and waits alternate: initializing, wait, initializing, wait (here the lease turns
// ready), ready. That makes three reads but only two waits, since a ready lease is not waited for.
TEST_P(ImportPeer, ALeaseThatIsInitializingIsAskedEachSecondUntilItIsReady)
{
    // The hold has to come before the import, because Import creates the lease and waits for it
    // within one call.
    ASSERT_TRUE(Control("/import/hold?state=initializing")) << Peer().ControlFailure();
    // The lease becomes ready during the second wait.
    onPause_ = [this](size_t count) {
        // The first pause changes nothing, so that the second read still finds the lease
        // initializing and a repeated wait is tested.
        if (count == 2) {
            EXPECT_TRUE(Control("/import/lease?state=ready")) << Peer().ControlFailure();
        }
    };
    // Taken just before the import, so that the difference holds the lease's state reads and not
    // those of the set-up.
    const int reads = Calls("RetrieveProperties");
    std::unique_ptr<VixVMUploadController> upload;
    const Common::Error error = Thrown([&] { upload = Import("imported-ready"); });
    ASSERT_FALSE(error) << Full(error);
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(pauses_, (std::vector<uint32_t>{1000, 1000}));
    EXPECT_EQ(Calls("RetrieveProperties"), reads + 3) << "initializing, initializing, ready";
    // The imported machine is the one the lease names, with the name given.
    const std::string vmId = upload->GetVMId();
    EXPECT_EQ(Text(Ref("VirtualMachine", vmId), "name"), "imported-ready");
    const std::string sent = Peer().LastRequest("ImportVApp");
    EXPECT_NE(sent.find("VirtualMachineImportSpec"), std::string::npos) << sent;
    // The brackets around the id make the whole element match: "host-1" would otherwise also be
    // found in "host-12".
    EXPECT_NE(sent.find(">" + hostId_ + "</"), std::string::npos) << sent;
    // Completes the lease, so that the controller's destructor has nothing left to abort.
    upload->Commit();
}

TEST_P(ImportPeer, DiskAddressesMatchTheWholePositionAndNameTheServerCalled)
{
    // The server lists 0:10 before 0:1: a position found inside another
    // would answer the wrong disk.
    std::unique_ptr<VixVMUploadController> upload;
    // Unit 10 is added first on purpose, which puts its key ahead of the one that a search for
    // "0:1" should find.
    const Common::Error error = Thrown([&] { upload = Import("imported-disks", {10, 1, 0}); });
    ASSERT_FALSE(error) << Full(error);
    const std::string leaseId = NewestLease();
    auto* info = dynamic_cast<ns1__HttpNfcLeaseInfo*>(
        session_->GetDynamicProperty(Ref("HttpNfcLease", leaseId), "info"));
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->deviceUrl.size(), 3u);
    // Checks the premise of the test: if the peer listed the disks in another order, a search that
    // matches part of a number could still pass.
    const std::string first = info->deviceUrl[0]->key;
    ASSERT_EQ(first.substr(first.size() - 4), "0:10") << first;

    const std::string host = "https://" + Peer().Host() + "/nfc/" + leaseId + "/";
    struct Case {
        uint32_t bus;
        uint32_t unit;
        const char* file;  // "" when no disk is there
    };
    // The file number follows the order of adding and not the unit: 10, 1, 0 became disk-0,
    // disk-1, disk-2. The machine has no bus 1 and no unit 2, so the last three positions have no
    // address.
    const Case cases[] = {{0, 1, "disk-1.vmdk"}, {0, 10, "disk-0.vmdk"}, {0, 0, "disk-2.vmdk"},
                          {1, 0, ""},            {0, 2, ""},            {1, 10, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bus) + ":" + std::to_string(c.unit));
        const std::string url = upload->GetDiskUploadUrl(c.bus, c.unit);
        // A position without a disk is answered with an empty text and is not an error.
        EXPECT_EQ(url, *c.file != '\0' ? host + c.file : std::string());
    }
    // The addresses take the upload; the lease is read once.
    const int reads = Calls("RetrieveProperties");
    EXPECT_EQ(upload->GetDiskUploadUrl(0, 1), host + "disk-1.vmdk");
    EXPECT_EQ(Calls("RetrieveProperties"), reads);
    EXPECT_EQ(upload->GetFileUploadUrl("disk"), "") << "a machine's own import has no file items";
    upload->Commit();
}

// The controller remembers the highest percentage sent and calls the server only for a greater
// one, after limiting the value to 100.
TEST_P(ImportPeer, ProgressIsSentOnlyWhenItGrowsAndNeverAboveAHundred)
{
    auto upload = Import("imported-progress");
    ASSERT_NE(upload, nullptr);
    const std::string lease = NewestLease();
    struct Step {
        uint32_t percent;
        int sent;  // the percent sent, -1 for no call
    };
    // 50 is below the 60 already sent and the second 60 equals it, so neither is sent. 150 goes
    // out as 100, after which nothing can grow. 0xFFFFFFFF would be -1 as a signed number, so it
    // shows that the limit is applied to the unsigned value.
    const Step steps[] = {{30, 30}, {60, 60}, {50, -1}, {60, -1}, {150, 100}, {100, -1}, {0xFFFFFFFFu, -1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.percent);
        const int before = Calls("HttpNfcLeaseProgress");
        upload->Update(step.percent);
        EXPECT_EQ(Calls("HttpNfcLeaseProgress"), before + (step.sent >= 0 ? 1 : 0));
        // Without a new call, the last request is still that of an earlier step and would say
        // nothing about this one.
        if (step.sent < 0)
            continue;
        const std::string sent = Peer().LastRequest("HttpNfcLeaseProgress");
        EXPECT_NE(sent.find(">" + std::to_string(step.sent) + "</"), std::string::npos) << sent;
        // The request shows what was sent; this read shows that the server also took it for this
        // lease.
        auto* progress = dynamic_cast<xsd__int*>(
            session_->GetDynamicProperty(Ref("HttpNfcLease", lease), "transferProgress"));
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(progress->__item, step.sent);
    }
    upload->Commit();
}

// Commit ends the controller's duty towards the lease, while the machine's id can still be asked
// afterwards.
TEST_P(ImportPeer, ACommittedLeaseIsDoneAndNotAbortedByTheDestructor)
{
    auto upload = Import("imported-commit");
    ASSERT_NE(upload, nullptr);
    const std::string lease = NewestLease();
    const std::string vmId = upload->GetVMId();
    const int aborts = Calls("HttpNfcLeaseAbort");
    upload->Commit();
    EXPECT_EQ(LeaseState(lease), "done");
    EXPECT_EQ(upload->GetVMId(), vmId);
    // Destroys the controller here rather than at the end of the test, so that the count of aborts
    // can still be checked.
    upload.reset();
    EXPECT_EQ(Calls("HttpNfcLeaseAbort"), aborts);
}

// Destruction without Commit or Cancel sends exactly one abort, which leaves the lease in the
// state "error" on the server.
TEST_P(ImportPeer, AnUploadLeftActiveIsAbortedWhenItsControllerGoes)
{
    auto upload = Import("imported-dropped");
    ASSERT_NE(upload, nullptr);
    const std::string lease = NewestLease();
    const int aborts = Calls("HttpNfcLeaseAbort");
    upload.reset();
    EXPECT_EQ(Calls("HttpNfcLeaseAbort"), aborts + 1);
    EXPECT_EQ(LeaseState(lease), "error");
    const std::string sent = Peer().LastRequest("HttpNfcLeaseAbort");
    EXPECT_EQ(sent.find("fault"), std::string::npos) << "the abort names no fault: " << sent;
}

// Cancel reports its failure to the caller and keeps the lease as active. The destructor therefore
// tries the abort again, but must not throw, so its failure goes to the trace.
TEST_P(ImportPeer, AFailedCancelKeepsTheLeaseForTheDestructorWhoseFailureIsOnlyTraced)
{
    auto upload = Import("imported-cancel");
    ASSERT_NE(upload, nullptr);
    const int aborts = Calls("HttpNfcLeaseAbort");
    // Two failures are prepared, one for Cancel and one for the destructor's own attempt.
    ASSERT_TRUE(Peer().FailNext("HttpNfcLeaseAbort", "SystemError", 2));
    const Common::Error error = Thrown([&] { upload->Cancel(); });
    EXPECT_EQ(error.GetCode(), kUploadCancelFailed) << Full(error);
    EXPECT_NE(Full(error).find("Failed to cancel upload session ("), std::string::npos) << Full(error);
    // The server's fault can still be recognised by its type behind the controller's own error
    // code.
    EXPECT_TRUE(IsFaultWithTypeId(error, SOAP_TYPE_ns1__SystemError)) << Full(error);
    {
        // The sink lives only around the destruction, so the single error it holds can come from
        // nowhere but the destructor.
        ErrorTraces traces;
        upload.reset();
        ASSERT_EQ(traces.errors.size(), 1u);
        EXPECT_EQ(traces.errors[0].first, 4);
        EXPECT_EQ(traces.errors[0].second.GetCode(), kUploadCancelFailed);
    }
    // Refused calls count as well: one from Cancel and one from the destructor.
    EXPECT_EQ(Calls("HttpNfcLeaseAbort"), aborts + 2) << "the destructor tried again";
}

TEST_P(ImportPeer, RefusedImportsNameTheMachineAndTheServersReason)
{
    struct Case {
        const char* fault;
        int type;
        const char* text;
    };
    // A RestrictedVersion fault adds a sentence about the edition, while InvalidArgument stands
    // for faults without a text of their own. Both texts stop at the bracket that opens the
    // server's reason.
    const Case cases[] = {
        {"RestrictedVersion", SOAP_TYPE_ns1__RestrictedVersion,
         "Failed to create virtual machine 'refused'. Cannot deploy the OVF template due to restrictions of the "
         "vSphere edition ("},
        {"InvalidArgument", SOAP_TYPE_ns1__InvalidArgument, "Failed to create virtual machine 'refused' ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const int leases = Calls("RetrieveProperties");
        ASSERT_TRUE(Peer().FailNext("ImportVApp", c.fault));
        const Common::Error error = Thrown([&] { Import("refused"); });
        EXPECT_EQ(error.GetCode(), kImportFailed) << Full(error);
        // Searching backwards from position 0 can only match at 0, so this tests that the
        // description begins with the text.
        EXPECT_EQ(Utf8(error.GetDescription()).rfind(c.text, 0), 0u) << Full(error);
        EXPECT_TRUE(IsFaultWithTypeId(error, c.type)) << Full(error);
        EXPECT_EQ(Calls("RetrieveProperties"), leases) << "no lease to ask about";
    }
}

// The error carries the type of the lease's fault as its code and the server's message in its
// text, both when the lease fails before Import returns and when it fails under a running upload.
TEST_P(ImportPeer, ALeaseInErrorIsItsFaultsErrorAtTheStartAndDuringTheUpload)
{
    ASSERT_TRUE(Control("/import/hold?state=error&fault=NoDiskSpace&message=the%20datastore%20is%20full"))
        << Peer().ControlFailure();
    const int aborts = Calls("HttpNfcLeaseAbort");
    // The held state serves this import alone: the next one gets a usable lease without another
    // command.
    Common::Error error = Thrown([&] { Import("imported-full"); });
    EXPECT_EQ(error.GetCode(), static_cast<uint32_t>(SOAP_TYPE_ns1__NoDiskSpace)) << Full(error);
    EXPECT_EQ(Utf8(error.GetDescription()), "Error occurred while processing upload session (the datastore is full).");
    EXPECT_EQ(Calls("HttpNfcLeaseAbort"), aborts) << "no controller: nothing aborts";

    auto upload = Import("imported-broken");
    ASSERT_NE(upload, nullptr);
    upload->Update(10);
    ASSERT_TRUE(Control("/import/lease?state=error&fault=SystemError&message=host%20lost")) << Peer().ControlFailure();
    // The value must be above the 10 already sent, or Update would return without calling the
    // server and would not notice the fault.
    error = Thrown([&] { upload->Update(20); });
    EXPECT_EQ(error.GetCode(), static_cast<uint32_t>(SOAP_TYPE_ns1__SystemError)) << Full(error);
    EXPECT_EQ(Utf8(error.GetDescription()), "Error occurred while processing upload session (host lost).");
    // The progress that failed counts as not reported: it is sent again.
    ASSERT_TRUE(Control("/import/lease?state=ready")) << Peer().ControlFailure();
    const int progress = Calls("HttpNfcLeaseProgress");
    // The same 20 is sent once more. Had the failed attempt been remembered as sent, the count
    // would stay the same.
    upload->Update(20);
    EXPECT_EQ(Calls("HttpNfcLeaseProgress"), progress + 1);
    upload->Commit();
}

// The lease's controller, with something done before each progress report
// (given its percentage).
class ReportingLease final : public VixVMUploadController {
public:
    // Keeps only a reference to the lease's controller, which must outlive this object.
    ReportingLease(VixVMUploadController& lease, std::function<void(uint32_t)> beforeReport)
        : lease_(lease), beforeReport_(std::move(beforeReport))
    {
    }
    std::string GetVMId() override { return lease_.GetVMId(); }
    // The callback runs before the report is passed on, so a fault that it sets on the server is
    // already there when this very report arrives.
    void Update(uint32_t percent) override
    {
        ++reports;
        if (beforeReport_)
            beforeReport_(percent);
        lease_.Update(percent);
    }
    void Commit() override { lease_.Commit(); }
    void Cancel() override { lease_.Cancel(); }
    std::string GetFileUploadUrl(const std::string& text) override { return lease_.GetFileUploadUrl(text); }
    std::string GetDiskUploadUrl(uint32_t bus, uint32_t unit) override { return lease_.GetDiskUploadUrl(bus, unit); }

    // Counts every Update received, including those the lease's controller does not send because
    // the percentage has not grown. It can therefore exceed the number of HttpNfcLeaseProgress
    // calls.
    int reports = 0;

private:
    VixVMUploadController& lease_;
    std::function<void(uint32_t)> beforeReport_;
};

// Adds to the import fixture what a real transfer needs: an HTTP transport that accepts the peer's
// certificate, and a disk image to send.
class LeaseUpload : public ImportPeer {
protected:
    void SetUp() override
    {
        ImportPeer::SetUp();
        auto options = std::make_shared<Http::Curl::GlobalOptions>();
        // The peer's certificate is checked against its own CA file. For libcurl, 2 is the value
        // that also compares the host name with the certificate.
        options->SetCaBundlePath(Peer().CaFile());
        options->SetVerifyPeer(1);
        options->SetVerifyHost(2);
        options->SetTimeout(60);
        factory_ = std::make_unique<Http::Curl::TransportFactory>(options);
    }
    // A disk image of `size` bytes on the disk.
    std::string Image(size_t size)
    {
        std::filesystem::create_directories(machine_.Path("drive_c/upload"));
        std::ofstream out(machine_.Path("drive_c/upload/disk-image.bin"), std::ios::binary);
        std::string block(1 << 20, 'd');
        // Writes blocks of 1 MiB and a shorter last one: 2.5 MiB goes out as 1, 1 and 0.5. Both
        // uses of min see the same value of left, as it shrinks only after the write. A size of 0
        // gives an empty file.
        for (size_t left = size; left > 0; left -= std::min(left, block.size()))
            out.write(block.data(), static_cast<std::streamsize>(std::min(left, block.size())));
        return machine_.DrivePath("upload/disk-image.bin");
    }
    int64_t Received(const std::string& lease)
    {
        std::string answer;
        EXPECT_TRUE(Control("/import/received?id=" + lease, &answer)) << Peer().ControlFailure();
        // Text that is no number gives 0, so the expectation above is what tells a failed query
        // from an upload of nothing.
        return std::atoll(answer.c_str());
    }

    std::unique_ptr<Http::Curl::TransportFactory> factory_;
};

// The disk goes out whole from the file while the lease hears of the
// progress from the calling thread, the last report at 100 %.
TEST_P(LeaseUpload, TheDiskIsSentWithTheLeasesProgressBesideIt)
{
    auto upload = Import("imported-streamed");
    ASSERT_NE(upload, nullptr);
    const std::string lease = NewestLease();
    const size_t size = 16u << 20;
    const std::string image = Image(size);
    ReportingLease reporting(*upload, nullptr);
    const int before = Calls("HttpNfcLeaseProgress");
    const Common::Error error = Thrown(
        [&] { UploadLeaseFile(reporting, *factory_, upload->GetDiskUploadUrl(0, 0), image, std::chrono::milliseconds(5)); });
    ASSERT_FALSE(error) << Full(error);
    EXPECT_EQ(Received(lease), static_cast<int64_t>(size));
    // How many reports are made depends on the speed of the transfer, so only a lower bound is
    // certain.
    EXPECT_GE(reporting.reports, 1);
    EXPECT_GE(Calls("HttpNfcLeaseProgress"), before + 1);
    auto* progress =
        dynamic_cast<xsd__int*>(session_->GetDynamicProperty(Ref("HttpNfcLease", lease), "transferProgress"));
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->__item, 100);
    upload->Commit();
    EXPECT_EQ(LeaseState(lease), "done");
}

// A lease that the server puts into error while the disk goes out stops the
// transfer: its fault is the error, and the rest of the disk is not sent.
TEST_P(LeaseUpload, ALeaseInErrorStopsTheTransfer)
{
    auto upload = Import("imported-stopped");
    ASSERT_NE(upload, nullptr);
    const std::string lease = NewestLease();
    // At 64 MiB the image is four times that of the test before, to leave the transfer still
    // running when the lease fails.
    const size_t size = 64u << 20;
    const std::string image = Image(size);
    // Once the disk has started to go out.
    bool broken = false;
    // A report of 0 is let through, as the disk may not have started to go out yet. The flag makes
    // the change happen once, although reports may follow.
    ReportingLease reporting(*upload, [&](uint32_t percent) {
        if (percent == 0 || broken)
            return;
        broken = true;
        EXPECT_TRUE(Control("/import/lease?state=error&fault=SystemError&message=host%20lost"))
            << Peer().ControlFailure();
    });
    const Common::Error error = Thrown(
        [&] { UploadLeaseFile(reporting, *factory_, upload->GetDiskUploadUrl(0, 0), image, std::chrono::milliseconds(1)); });
    EXPECT_EQ(error.GetCode(), static_cast<uint32_t>(SOAP_TYPE_ns1__SystemError)) << Full(error);
    // Shows that the fault was set from a report during the transfer, and that the error does not
    // stem from something earlier.
    EXPECT_TRUE(broken);
    EXPECT_LT(Received(lease), static_cast<int64_t>(size));
}

// An image that cannot be read is said before anything is sent.
TEST_P(LeaseUpload, AnImageThatCannotBeReadIsRefusedFirst)
{
    auto upload = Import("imported-unreadable");
    ASSERT_NE(upload, nullptr);
    const std::string lease = NewestLease();
    ReportingLease reporting(*upload, nullptr);
    const Common::Error error = Thrown([&] {
        UploadLeaseFile(reporting, *factory_, upload->GetDiskUploadUrl(0, 0), machine_.DrivePath("upload/missing.vmdk"),
                        std::chrono::milliseconds(1));
    });
    EXPECT_EQ(error.GetCode(), kUploadFileUnreadable) << Full(error);
    // Not even a first report of 0 reaches the lease when the image cannot be opened.
    EXPECT_EQ(reporting.reports, 0);
    EXPECT_EQ(Received(lease), 0);
}

// With 1000 ms for each wait, 300 waits make up the 300 seconds named in the message. The test's
// sleep function only records them.
TEST_P(ImportPeer, ALeaseThatStaysInitializingIsGivenUpAfterFiveMinutesAndAborted)
{
    ASSERT_TRUE(Control("/import/hold?state=initializing")) << Peer().ControlFailure();
    const int aborts = Calls("HttpNfcLeaseAbort");
    const Common::Error error = Thrown([&] { Import("imported-stuck"); });
    EXPECT_EQ(error.GetCode(), kUploadNotReady) << Full(error);
    EXPECT_EQ(Utf8(error.GetDescription()), "The upload session is still 'initializing' after 300 seconds.");
    // Fatal on a mismatch, because front and back need a vector that is not empty.
    ASSERT_EQ(pauses_.size(), 300u);
    EXPECT_EQ(pauses_.front(), 1000u);
    EXPECT_EQ(pauses_.back(), 1000u);
    // Import returns no controller here, yet the lease is still alive on the server, so the import
    // itself must abort it. A lease already in error gets no such abort.
    EXPECT_EQ(Calls("HttpNfcLeaseAbort"), aborts + 1);
    EXPECT_EQ(LeaseState(NewestLease()), "error");
}

// Covers an import answered without a usable lease, and then a lease whose state cannot be read.
TEST_P(ImportPeer, AnswersWithoutALeaseAreClearErrors)
{
    const std::string envelope =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<soapenv:Body><ImportVAppResponse xmlns=\"urn:vim25\">{}</ImportVAppResponse></soapenv:Body>"
        "</soapenv:Envelope>";
    struct Case {
        const char* name;
        const char* content;
    };
    // The first answer has no reference at all; the second has one, but to a Task, which must not
    // be used as a lease.
    const Case cases[] = {{"NoReturnval", ""}, {"ATask", "<returnval type=\"Task\">task-1</returnval>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = envelope;
        body.replace(body.find("{}"), 2, c.content);
        // The prepared text answers in place of the peer's own import, so no lease arises that
        // would need an abort.
        ASSERT_TRUE(Peer().ReplyNext("ImportVApp", 200, body));
        const Common::Error error = Thrown([&] { Import("unanswered"); });
        EXPECT_EQ(error.GetCode(), kImportFailed) << Full(error);
        EXPECT_EQ(Utf8(error.GetDescription()),
                  "Failed to create virtual machine 'unanswered' (Failed to get the operation result.).");
        EXPECT_EQ(error.GetCause().GetCode(), kNoOperationResultCode);
    }
    // A state read that does not name the lease.
    ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200, inventorytest::ContentsReply("")));
    const Common::Error error = Thrown([&] { Import("unread"); });
    // Here the import itself succeeded, so the failed read keeps its own code and is not turned
    // into kImportFailed.
    EXPECT_EQ(error.GetCode(), ErrorCode::ServerObject) << Full(error);
}

// Runs each test once for every server model. The model's name becomes part of the test's name, so
// it must be unique and made of letters, digits or underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Models, ImportPeer, ::testing::ValuesIn(inventorytest::kModels),
                         [](const auto& info) { return std::string(info.param.name); });
// The derived fixture is a test suite of its own, and needs its own instantiation for its tests to
// run.
INSTANTIATE_TEST_SUITE_P(Models, LeaseUpload, ::testing::ValuesIn(inventorytest::kModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
