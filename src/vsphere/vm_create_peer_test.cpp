// New machines made from templates against the loopback vSphere peer, on an
// ESX host and on a vCenter server: in a folder, through a resource pool
// that allows it, on a datastore cluster placed by Storage DRS, what the
// configuration carries, and the errors of refused calls and odd answers.
#include "vsphere/vm_template.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/error.h"
#include "inventory_peer_fixture.h"
#include "testpeers/vsphere_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trusted_certificate.h"
#include "vm_creation_config.h"
#include "vsphere/conversions.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/vix_connection.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "vsphere_test_util.h"

namespace {

using vsphere_test::Plain;
using vsphere_test::Says;
using inventorytest::SessionProvider;

using namespace VirtualWareRaw;
using inventorytest::Thrown;

// Creates machines from templates on a loopback peer and checks the requests it recorded, its call
// counts and the errors thrown. Connect must come first in a test: it resets the shared peer,
// opens a session and reads the folder, host and pool that NewTemplate then puts into each
// description. Tests bend the peer's next answers through its control calls before they create.
// The parameterised tests run once for each peer model, while the datastore cluster tests use the
// vCenter peer of a second pair that has a pod.
size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // Each search starts behind the last hit, so matches do not overlap: "aa" is found twice in
    // "aaaa". The part must not be empty, since its length is the step forward.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The peers are static and shared by the suite; session, certificate and ids belong to one test.
// State that a test leaves in a peer is dealt with by the reset in Connect, not by a new peer.
class CreatePeer : public ::testing::TestWithParam<testpeers::VspherePeerModel> {
protected:
    static void SetUpTestSuite()
    {
        testpeers::VspherePeerOptions options;
        options.apiVersion = "6.0";
        options.machines = 1;
        options.datastores = 2;
        peers_ = new testpeers::VspherePeerPair(options);
        // Differs from the first pair by its one pod, so the ordinary tests run against an
        // inventory without a datastore cluster.
        testpeers::VspherePeerOptions podOptions = options;
        podOptions.pods = 1;
        podPeers_ = new testpeers::VspherePeerPair(podOptions);
    }
    // The derived pod suite runs the same set-up and tear-down over the same static pointers, so
    // they are cleared here and filled anew for it.
    static void TearDownTestSuite()
    {
        delete peers_;
        peers_ = nullptr;
        delete podPeers_;
        podPeers_ = nullptr;
    }

    testpeers::VspherePeer& Peer() { return peers_->Get(GetParam().vcenter); }

    // A failed ASSERT leaves this function but not the test that called it. Callers therefore wrap
    // the call in ASSERT_NO_FATAL_FAILURE; without that they would go on with null members.
    void Connect(testpeers::VspherePeer& peer)
    {
        ASSERT_TRUE(peer.Started()) << peer.Failure();
        ASSERT_TRUE(peer.Reset()) << peer.ControlFailure();
        peer_ = &peer;
        // The peer's own CA has to be in the store before the session is created below, and it is
        // held by the fixture so that it lasts for the whole test.
        trust_ = std::make_unique<testsupport::ScopedStoreCertificate>(
            "ROOT", "vsphere-peer-ca.pem", testsupport::ReadFileText(peer.CaFile()));
        ASSERT_TRUE(trust_->Added());
        SessionOptions options;
        // Sleeps do nothing, so waits inside the session cost the test no real time.
        options.sleep = [](uint32_t) {};
        session_ = std::shared_ptr<VixSupp>(CreateVixSupp(peer.Host(), "user", "password", 30, options));
        provider_ = std::make_shared<SessionProvider>(session_);
        // Where the peer's first machine lives is where new ones go.
        const ManagedObjectReference root("Folder", session_->GetServiceContent().rootFolder->__item);
        // A missing property and one of another type both give null here, and the assertion below
        // catches either.
        const auto* datacenters =
            dynamic_cast<ns1__ArrayOfManagedObjectReference*>(session_->GetDynamicProperty(root, "childEntity"));
        ASSERT_TRUE(datacenters != nullptr && !datacenters->ManagedObjectReference.empty());
        datacenter_ = datacenters->ManagedObjectReference[0]->__item;
        const ManagedObjectReference datacenter("Datacenter", datacenter_);
        folderId_ = Reference(datacenter, "vmFolder");
        const auto* machines = dynamic_cast<ns1__ArrayOfManagedObjectReference*>(
            session_->GetDynamicProperty(ManagedObjectReference("Folder", folderId_), "childEntity"));
        ASSERT_NE(machines, nullptr);
        std::string vmId;
        // The loop keeps the last match. The peer is set up with one machine, so that is also the
        // one meant.
        for (const auto* child : machines->ManagedObjectReference) {
            if (child != nullptr && child->type != nullptr && *child->type == "VirtualMachine")
                vmId = child->__item;
        }
        ASSERT_FALSE(vmId.empty());
        const ManagedObjectReference vm("VirtualMachine", vmId);
        // A new machine is put where an existing one already runs, which gives a host and a pool
        // that belong together.
        hostId_ = Reference(vm, "runtime.host");
        poolId_ = Reference(vm, "resourcePool");
        datastore_ = "LocalDS_0";
        // Plain creation unless a test lets the pool make children.
        ASSERT_TRUE(Control("/create/disabled?pool=" + poolId_ + "&methods=CreateChildVM_Task"));
    }

    // Gives an empty string when the property is missing or is not a reference, so a caller that
    // needs the value must check for empty.
    std::string Reference(const ManagedObjectReference& object, const std::string& path)
    {
        const auto* value = dynamic_cast<ns1__ManagedObjectReference*>(session_->GetDynamicProperty(object, path));
        return value != nullptr ? value->__item : std::string();
    }

    // The same for text properties: a missing one reads as empty and fails a comparison with the
    // expected name.
    std::string Text(const ManagedObjectReference& object, const std::string& path)
    {
        const auto* value = dynamic_cast<xsd__string*>(session_->GetDynamicProperty(object, path));
        return value != nullptr ? value->__item : std::string();
    }

    // The arguments pick the route. Without a host its id stays empty; with a pod id the creation
    // goes to the datastore cluster. Folder, pool and datastore are filled in each time. Call it
    // after Connect, which sets them.
    std::unique_ptr<VixVirtualMachineTemplate> NewTemplate(const std::wstring& name, bool withHost = true,
                                                           const std::string& podId = std::string())
    {
        VMCreationDescription description;
        description.Name = name;
        description.Annotation = L"made from a template";
        description.MemoryMB = 512;
        // This value appears in the sent request as windows7_64Guest, which the first test checks.
        description.GuestOs = 61;
        description.FolderId = folderId_;
        description.HostId = withHost ? hostId_ : std::string();
        description.ResourcePoolId = poolId_;
        description.DatastoreName = datastore_;
        description.DatastoreClusterId = podId;
        // The version matches the 6.0 that the peers are started with.
        return CreateVirtualMachineTemplate(provider_, {6, 0}, description);
    }

    // True needs both a completed request and the exact answer "ok", so a command that the peer
    // turns down also fails the test's set-up.
    bool Control(const std::string& pathAndQuery)
    {
        std::string answer;
        return peer_->DiskControl(pathAndQuery, answer) && answer == "ok";
    }

    static testpeers::VspherePeerPair* peers_;
    static testpeers::VspherePeerPair* podPeers_;
    testpeers::VspherePeer* peer_ = nullptr;
    testsupport::ScopedMachine machine_;
    // Declared before the session and the provider. Members are destroyed in reverse order, so the
    // certificate stays in place until both are gone.
    std::unique_ptr<testsupport::ScopedStoreCertificate> trust_;
    std::shared_ptr<VixSupp> session_;
    std::shared_ptr<VixSuppProvider> provider_;
    std::string datacenter_;
    std::string folderId_;
    std::string hostId_;
    std::string poolId_;
    std::string datastore_;
};

testpeers::VspherePeerPair* CreatePeer::peers_ = nullptr;
testpeers::VspherePeerPair* CreatePeer::podPeers_ = nullptr;

TEST_P(CreatePeer, APlainCreationSendsThePlannedMachineToTheFolder)
{
    ASSERT_NO_FATAL_FAILURE(Connect(Peer()));
    auto machine = NewTemplate(L"plain \u00e9t\u00e9");
    machine->SetProcessorsCount(2);
    machine->SetProcessorCoresCount(2);
    machine->UpgradeHardware("vmx-13");
    // Given with b before a, so the check of the key order below cannot pass merely because the
    // order of entry was kept.
    machine->SetExtraConfiguration({{L"b.key", L"2"}, {L"a.key", L"1"}});
    machine->CreateSCSIController(ControllerType::LSILogic, 0);
    machine->CreateHardDisk(DiskBusType::BusSCSI, 1024, 0, 0, "", "", DiskProvisioning::Thin, {});
    // A disk on a second bus type gives the boot choice something to decide. The next test has
    // SCSI disks alone and expects no boot options.
    machine->CreateHardDisk(DiskBusType::BusIDE, 1024, 0, 0, "", "", DiskProvisioning::Thin, {});
    // No SATA controller is created by the test, so the configuration has to add one for bus 1
    // itself, and the second disk on that bus must share it.
    machine->AddHardDisk(DiskBusType::BusSATA, 1024, 1, 0, MakeDatastorePathPrefix(datastore_), {}, {});
    machine->AddHardDisk(DiskBusType::BusSATA, 1024, 1, 1, MakeDatastorePathPrefix(datastore_), {}, {});
    machine->SetBootableDisk(DiskBusType::BusSCSI, 0, 0);

    // Call counts are compared with a value read beforehand, so the check does not depend on where
    // the peer's counter starts.
    const int children = peer_->Calls("CreateChildVM_Task");
    const std::string id = machine->Create();
    ASSERT_FALSE(id.empty());
    // Each accented letter comes back as the two UTF-8 bytes C3 A9, so the name survived the way
    // from wide text to the server and back.
    EXPECT_EQ(Text(ManagedObjectReference("VirtualMachine", id), "name"), "plain \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(peer_->Calls("CreateChildVM_Task"), children);
    const std::string sent = Plain(peer_->LastRequest("CreateVM_Task"));
    // The bare datastore prefix is the whole path: no folder or file name is chosen on this side.
    EXPECT_NE(sent.find("<vmPathName>[LocalDS_0]</vmPathName>"), std::string::npos) << sent;
    EXPECT_NE(sent.find("<numCoresPerSocket>2</numCoresPerSocket>"), std::string::npos);
    EXPECT_NE(sent.find("<firmware>bios</firmware>"), std::string::npos);
    EXPECT_NE(sent.find("<guestId>windows7_64Guest</guestId>"), std::string::npos);
    // The host offers vmx-13 for creation.
    EXPECT_NE(sent.find("<version>vmx-13</version>"), std::string::npos);
    // Extra configuration in key order.
    EXPECT_LT(sent.find("a.key"), sent.find("b.key"));
    // Bus 1 of SATA once for its two disks; the SCSI disk at 0:0 boots.
    EXPECT_EQ(Count(sent, "VirtualAHCIController"), 1u);
    // The key of the SCSI disk at 0:0 within the configuration. The boot order refers to the disk
    // by it because the server has given it no key yet.
    EXPECT_NE(sent.find("<deviceKey>-2000</deviceKey>"), std::string::npos) << sent;
    EXPECT_NE(Plain(peer_->LastRequest("CreateVM_Task")).find("<host"), std::string::npos);

    // The template served its one creation.
    EXPECT_EQ(Thrown([&] { machine->Create(); }).GetCode(), kTemplateAlreadyUsed);
}

TEST_P(CreatePeer, WhatIsLeftOutIsNotSent)
{
    ASSERT_NO_FATAL_FAILURE(Connect(Peer()));
    // No host, a hardware version the host does not list, disks on one bus
    // only: no host reference, no version, no boot order.
    auto machine = NewTemplate(L"no host", false);
    // An unknown version is dropped and the creation goes on; asking for it is no error.
    machine->UpgradeHardware("vmx-99");
    machine->CreateSCSIController(ControllerType::Paravirtual, 0);
    machine->CreateHardDisk(DiskBusType::BusSCSI, 1024, 0, 0, "", "", DiskProvisioning::Thin, {});
    machine->CreateHardDisk(DiskBusType::BusSCSI, 1024, 0, 1, "", "", DiskProvisioning::Thin, {});
    machine->SetBootableDisk(DiskBusType::BusSCSI, 0, 0);
    ASSERT_FALSE(machine->Create().empty());
    const std::string sent = Plain(peer_->LastRequest("CreateVM_Task"));
    // The tag is searched without its closing bracket, so an element with attributes would be
    // found too.
    EXPECT_EQ(sent.find("<host"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("<version>"), std::string::npos);
    EXPECT_EQ(sent.find("<bootOptions"), std::string::npos);
    // The query for configuration options leaves the host out as well, not just the creation.
    EXPECT_EQ(Plain(peer_->LastRequest("QueryConfigOption")).find("<host"), std::string::npos);
}

TEST_P(CreatePeer, AVersionIsSentOnlyWhenItsDescriptorSaysItCanBeCreated)
{
    ASSERT_NO_FATAL_FAILURE(Connect(Peer()));
    struct Case {
        const char* name;
        const char* createSupported;  // the element as the host writes it, or nothing
        bool sent;
    };
    // The third row has no element at all: an answer that does not say whether the version can be
    // created counts as no.
    const Case cases[] = {
        {"Supported", "<createSupported>true</createSupported>", true},
        {"RunOnly", "<createSupported>false</createSupported>", false},
        {"Silent", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One descriptor for every host: the version the template asks for.
        ASSERT_TRUE(peer_->ReplyNext(
            "QueryConfigOptionDescriptor", 200,
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
                        "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
                        "<QueryConfigOptionDescriptorResponse xmlns=\"urn:vim25\"><returnval>"
                        "<key>vmx-13</key><description>vmx-13</description>") +
                c.createSupported +
                "<runSupported>true</runSupported><upgradeSupported>true</upgradeSupported></returnval>"
                "</QueryConfigOptionDescriptorResponse></soapenv:Body></soapenv:Envelope>"))
            << peer_->ControlFailure();
        // The name includes the case, so the three machines made in one folder on the same peer
        // have different names.
        auto machine = NewTemplate(Common::FromUtf8String(std::string("version ") + c.name));
        machine->UpgradeHardware("vmx-13");
        // The creation succeeds in each case; the descriptor decides about the version element and
        // nothing else.
        ASSERT_FALSE(machine->Create().empty());
        const std::string sent = Plain(peer_->LastRequest("CreateVM_Task"));
        EXPECT_EQ(sent.find("<version>vmx-13</version>") != std::string::npos, c.sent) << sent;
    }
}

TEST_P(CreatePeer, APoolThatAllowsItMakesTheMachineAsItsChild)
{
    ASSERT_NO_FATAL_FAILURE(Connect(Peer()));
    // Takes the place of the list set in Connect. It is not empty but lacks CreateChildVM_Task, so
    // the choice has to depend on that method and not on whether anything is disabled.
    ASSERT_TRUE(Control("/create/disabled?pool=" + poolId_ + "&methods=Destroy_Task"));
    const int children = peer_->Calls("CreateChildVM_Task");
    const std::string id = NewTemplate(L"child")->Create();
    EXPECT_EQ(peer_->Calls("CreateChildVM_Task"), children + 1);
    EXPECT_EQ(Reference(ManagedObjectReference("VirtualMachine", id), "resourcePool"), poolId_);

    // A pool that disables the call gets a plain creation.
    ASSERT_TRUE(Control("/create/disabled?pool=" + poolId_ + "&methods=Destroy_Task,CreateChildVM_Task"));
    // Read after the first creation, so the difference below is that of the second machine alone.
    const int before = peer_->Calls("CreateVM_Task");
    EXPECT_FALSE(NewTemplate(L"not a child")->Create().empty());
    // Still one more than at the start: the second machine did not try the child call first.
    EXPECT_EQ(peer_->Calls("CreateChildVM_Task"), children + 1);
    EXPECT_EQ(peer_->Calls("CreateVM_Task"), before + 1);
}

TEST_P(CreatePeer, RefusalsAndOddAnswersAreClearErrors)
{
    ASSERT_NO_FATAL_FAILURE(Connect(Peer()));
    // The server refuses the creation: its fault is the cause.
    ASSERT_TRUE(peer_->FailNext("CreateVM_Task", "InvalidArgument"));
    // A new template is made for each attempt, because a used one would fail with its own error
    // and hide the one tested.
    Common::Error error = Thrown([&] { NewTemplate(L"refused")->Create(); });
    EXPECT_EQ(error.GetCode(), kCreateVmFailed);
    EXPECT_TRUE(Says(error, L"'refused'"));
    EXPECT_FALSE(error.GetCause().IsEmpty());

    // An answer without a task.
    ASSERT_TRUE(peer_->ReplyNext("CreateVM_Task", 200,
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
                                 "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
                                 "<CreateVM_TaskResponse xmlns=\"urn:vim25\"/></soapenv:Body></soapenv:Envelope>"));
    error = Thrown([&] { NewTemplate(L"no task")->Create(); });
    EXPECT_EQ(error.GetCode(), kCreateVmFailed);
    // The call itself succeeded, so there is no server fault. The cause is the error that
    // StartAndWait puts in when the answer names no task.
    EXPECT_EQ(error.GetCause().GetCode(), 0x530111u);

    // The configuration options are refused.
    ASSERT_TRUE(peer_->FailNext("QueryConfigOption", "InvalidArgument"));
    // Here a query is refused and not the creation call, yet the caller sees the same creation
    // code with the refusal as its cause.
    error = Thrown([&] { NewTemplate(L"no options")->Create(); });
    EXPECT_EQ(error.GetCode(), kCreateVmFailed);
    EXPECT_FALSE(error.GetCause().IsEmpty());

    // The task fails: its error as the wait gives it.
    ASSERT_TRUE(Control("/taskfail?method=CreateVM_Task&fault=InvalidDatastore"));
    error = Thrown([&] { NewTemplate(L"failed task")->Create(); });
    // Needed beside the next check: with no error at all the code would differ from
    // kCreateVmFailed too, and the test would pass.
    EXPECT_TRUE(error);
    // The error of a failed task is not wrapped, unlike that of a refused call.
    EXPECT_NE(error.GetCode(), kCreateVmFailed);
}

TEST_P(CreatePeer, AnUploadableMachineIsImportedWithTheTemplatesConfiguration)
{
    ASSERT_NO_FATAL_FAILURE(Connect(Peer()));
    auto machine = NewTemplate(L"uploaded");
    machine->CreateSCSIController(ControllerType::LSILogic, 0);
    // The disk sits at unit 1, so the upload address asked for below is found by its place and not
    // by a default of 0:0.
    machine->CreateHardDisk(DiskBusType::BusSCSI, 1024, 0, 1, "", "", DiskProvisioning::Thin, {});
    std::unique_ptr<VixVMUploadController> upload = machine->CreateUploadable();
    ASSERT_NE(upload, nullptr);
    // An uploadable machine goes through the import call, so the configuration is looked for there
    // and not in CreateVM_Task.
    const std::string imported = Plain(peer_->LastRequest("ImportVApp"));
    EXPECT_NE(imported.find("<name>uploaded</name>"), std::string::npos) << imported;
    EXPECT_NE(imported.find("<vmPathName>[LocalDS_0]</vmPathName>"), std::string::npos);
    EXPECT_NE(upload->GetDiskUploadUrl(0, 1).find("/nfc/"), std::string::npos);
    // The machine's id is read after the commit, which ends the upload.
    upload->Commit();
    const std::string id = upload->GetVMId();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(Text(ManagedObjectReference("VirtualMachine", id), "name"), "uploaded");
    // An upload uses the template up in the same way as a creation does.
    EXPECT_EQ(Thrown([&] { machine->CreateUploadable(); }).GetCode(), kTemplateAlreadyUsed);
}

TEST_P(CreatePeer, TheConfigurationOwnsItsValuesAndGivesTheHolderBack)
{
    ASSERT_NO_FATAL_FAILURE(Connect(Peer()));
    // The test keeps its own share of the holder, so it can look inside after the configuration
    // has gone.
    std::shared_ptr<VixVMConfigSpec> holder = CreateVixVMConfigSpec();
    TemplateParameters parameters;
    parameters.Name = L"owned";
    parameters.StorageName = datastore_;
    parameters.HostId = hostId_;
    parameters.ScsiDisks.push_back({1024, 0, 0, "[LocalDS_0]", DiskProvisioning::Thin});
    // One disk and one controller make the two device changes that are counted at the end.
    parameters.SCSIControllers.push_back({ControllerType::LSILogic, 0});
    {
        // Lives no longer than the enclosing block. Its destruction at the closing brace is the
        // step under test, so the checks on the holder have to come after it.
        auto spec = MakeCreationSpec(*session_, {6, 0}, ManagedObjectReference("ResourcePool", poolId_), parameters,
                                     {{L"k", L"v"}}, holder);
        ASSERT_NE(spec->GetSpec().name, nullptr);
        EXPECT_EQ(*spec->GetSpec().name, "owned");
        ASSERT_EQ(spec->GetSpec().extraConfig.size(), 1u);
    }
    // Gone with the creation's configuration: nothing points into it.
    const ns1__VirtualMachineConfigSpec& left = holder->GetSpec();
    // The holder outlives the strings and numbers of the configuration, so its pointers must be
    // back to null; left as they were, they would point at freed memory.
    EXPECT_EQ(left.name, nullptr);
    EXPECT_EQ(left.files, nullptr);
    EXPECT_EQ(left.memoryMB, nullptr);
    EXPECT_TRUE(left.extraConfig.empty());
    EXPECT_EQ(left.bootOptions, nullptr);
    // The device changes stay with their adders in the holder.
    EXPECT_EQ(left.deviceChange.size(), 2u);

    // A pool whose owner cannot be read names the owner.
    const Common::Error error = Thrown([&] {
        // Uses a new holder, since the first one still carries its two device changes.
        MakeCreationSpec(*session_, {6, 0}, ManagedObjectReference("ResourcePool", "resgroup-missing"), parameters,
                         {}, CreateVixVMConfigSpec());
    });
    EXPECT_EQ(error.GetCode(), 0x53007Au);
}

// The model's name becomes part of the test name, so it has to be unique and made of letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Models, CreatePeer, ::testing::ValuesIn(testpeers::kVspherePeerModels),
                         [](const auto& info) { return std::string(info.param.name); });

// Storage DRS exists on a vCenter server only.
class CreatePodPeer : public CreatePeer {
protected:
    // Takes the vCenter peer directly. The tests of this class are plain TEST_F without a
    // parameter, so Peer(), which reads the parameter, cannot be used in them.
    void ConnectToPods()
    {
        ASSERT_NO_FATAL_FAILURE(Connect(podPeers_->Get(true)));
        const auto* folder = dynamic_cast<ns1__ManagedObjectReference*>(
            session_->GetDynamicProperty(ManagedObjectReference("Datacenter", datacenter_), "datastoreFolder"));
        ASSERT_NE(folder, nullptr);
        const auto* children = dynamic_cast<ns1__ArrayOfManagedObjectReference*>(
            session_->GetDynamicProperty(ManagedObjectReference("Folder", folder->__item), "childEntity"));
        ASSERT_NE(children, nullptr);
        for (const auto* child : children->ManagedObjectReference) {
            // The folder can list datastores beside pods, so children are told apart by their
            // type.
            if (child != nullptr && child->type != nullptr && *child->type == "StoragePod")
                podId_ = child->__item;
        }
        ASSERT_FALSE(podId_.empty());
    }
    // Handed to NewTemplate as the cluster id, which is what sends the creation through Storage
    // DRS.
    std::string podId_;
};

TEST_F(CreatePodPeer, TheBestRatedRecommendationIsApplied)
{
    ASSERT_NO_FATAL_FAILURE(ConnectToPods());
    // Three recommendations, the best rating shared by the second and third. Sorting puts them in
    // the order 2, 3, 1, so key 2 is applied; a sort that does not keep equal elements in order
    // could choose 3.
    ASSERT_TRUE(Control("/create/ratings?values=3,5,5"));
    auto machine = NewTemplate(L"on the pod", true, podId_);
    machine->CreateSCSIController(ControllerType::LSILogic, 0);
    machine->CreateHardDisk(DiskBusType::BusSCSI, 1024, 0, 0, "", "", DiskProvisioning::Thin, {});
    std::string id;
    // Run inside Thrown so that a failure prints the full error and the request sent, where an
    // escaping exception would end the test without them.
    const Common::Error error = Thrown([&] { id = machine->Create(); });
    ASSERT_FALSE(error) << Common::Error::GetFullText(error) << peer_->LastRequest("RecommendDatastores");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(Text(ManagedObjectReference("VirtualMachine", id), "name"), "on the pod");
    // Of 5 and 5 the server's first.
    EXPECT_NE(Plain(peer_->LastRequest("ApplyStorageDrsRecommendation_Task")).find("<key>2</key>"),
              std::string::npos);
    const std::string placed = Plain(peer_->LastRequest("RecommendDatastores"));
    EXPECT_NE(placed.find("<type>create</type>"), std::string::npos);
    // The disk locator carries the key that the disk has in the configuration.
    EXPECT_NE(placed.find("<diskId>-2000</diskId>"), std::string::npos) << placed;
}

TEST_F(CreatePodPeer, NoRecommendationOrADrsFaultEndsTheCreation)
{
    ASSERT_NO_FATAL_FAILURE(ConnectToPods());
    // An empty list of ratings makes the peer answer without a recommendation. The call succeeds,
    // so the error comes from the check for an empty list.
    ASSERT_TRUE(Control("/create/ratings?values="));
    Common::Error error = Thrown([&] { NewTemplate(L"nowhere", true, podId_)->Create(); });
    EXPECT_EQ(error.GetCode(), kCreateVmFailed);
    EXPECT_TRUE(Says(error, L"Failed to get the recommended datastore.")) << Common::Error::GetFullText(error);

    // A DRS fault wins over recommendations; its machine's fault is the cause.
    ASSERT_TRUE(Control("/create/ratings?values=1"));
    // The peer would now offer one recommendation. An unchanged count at the end shows that the
    // fault was seen before anything was applied.
    const int applied = peer_->Calls("ApplyStorageDrsRecommendation_Task");
    // The reason is escaped for the query string; %20 stands for the blanks in the text checked
    // below.
    ASSERT_TRUE(Control("/create/drsfault?reason=no%20space%20left&fault=InsufficientStorageSpace"));
    error = Thrown([&] { NewTemplate(L"faulted", true, podId_)->Create(); });
    EXPECT_EQ(error.GetCode(), kCreateVmFailed);
    EXPECT_TRUE(Says(error, L"no space left"));
    // The reason makes the outer text, while the storage fault reported for the machine becomes
    // the cause.
    EXPECT_FALSE(error.GetCause().IsEmpty());
    EXPECT_EQ(peer_->Calls("ApplyStorageDrsRecommendation_Task"), applied);
}

}  // namespace
