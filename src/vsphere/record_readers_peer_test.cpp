// The readers over the replies of the loopback vSphere peer: the network
// configuration of a host and the summaries of its datastores, on an ESX
// host and on a host of a vCenter server.
#include "vsphere/record_readers.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testpeers/vsphere_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trusted_certificate.h"
#include "vsphere/conversions.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/property_accessor.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace {

constexpr char kReaderUser[] = "reader";
constexpr char kReaderPassword[] = "r3ad";

// Runs each test once per peer model. The pair of peers is started once for the suite, as both
// models are served from it, while the trusted certificate and the session are made anew for each
// test.
class HostReplies : public ::testing::TestWithParam<testpeers::VspherePeerModel> {
protected:
    static void SetUpTestSuite()
    {
        testpeers::VspherePeerOptions options;
        options.user = kReaderUser;
        options.password = kReaderPassword;
        // The datastore test relies on this number: it expects two ids and the names LocalDS_0 and
        // LocalDS_1.
        options.datastores = 2;
        peers_ = new testpeers::VspherePeerPair(options);
    }
    static void TearDownTestSuite()
    {
        delete peers_;
        // Cleared so that nothing can reach the deleted pair through the static pointer.
        peers_ = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests may use session_
        // without checking it.
        ASSERT_TRUE(Peer().Started()) << Peer().Failure();
        // Must come before the session: the peer's certificate is issued by its own CA, which this
        // machine does not know until the CA file is placed in the ROOT store.
        trust_ = std::make_unique<testsupport::ScopedStoreCertificate>(
            "ROOT", "vsphere-peer-ca.pem", testsupport::ReadFileText(Peer().CaFile()));
        ASSERT_TRUE(trust_->Added());
        session_ = VirtualWareRaw::CreateVixSupp(Peer().Host(), kReaderUser, kReaderPassword, 30);
    }

    // The test parameter picks the ESX or the vCenter peer of the shared pair.
    testpeers::VspherePeer& Peer() const { return peers_->Get(GetParam().vcenter); }

    template <class T>
    T* Property(const ns1__ManagedObjectReference& object, const std::string& path)
    {
        // The cast gives null both when the property is missing and when it has another type than
        // T. The failure recorded next does not stop the test, so callers must check the result.
        // The object belongs to the session's reply and is not for the caller to delete.
        auto* value = dynamic_cast<T*>(session_->GetDynamicProperty(object, path));
        EXPECT_NE(value, nullptr) << object.__item << " " << path;
        return value;
    }

    // The first object of `type` in the array property `path` of `object`.
    std::unique_ptr<VirtualWareRaw::ManagedObjectReference> First(const ns1__ManagedObjectReference& object,
                                                                  const std::string& path,
                                                                  const std::vector<std::string>& types)
    {
        auto* array = Property<ns1__ArrayOfManagedObjectReference>(object, path);
        if (array == nullptr)
            return nullptr;
        // Array order decides, not the order of `types`: the first child that matches any of the
        // names is returned. The new reference is built from the type and id, so it stays usable
        // after later replies are read.
        for (const ns1__ManagedObjectReference* child : array->ManagedObjectReference) {
            if (child == nullptr || child->type == nullptr)
                continue;
            for (const std::string& type : types) {
                if (*child->type == type)
                    return std::make_unique<VirtualWareRaw::ManagedObjectReference>(type, child->__item);
            }
        }
        // Reached when no child matched. The message names just the first wanted type, and the
        // null result lets the caller stop with its own ASSERT_TRUE.
        ADD_FAILURE() << "no " << types.front() << " in " << object.__item << " " << path;
        return nullptr;
    }

    // The first host of the first compute resource of the first datacenter.
    std::unique_ptr<VirtualWareRaw::ManagedObjectReference> FindHost()
    {
        // Walks down from the root folder, one property read per level: datacenter, its host
        // folder, compute resource, host. A null at any level ends the walk, with the failure
        // already recorded by Property or First.
        VirtualWareRaw::ManagedObjectReference root("Folder", session_->GetServiceContent().rootFolder->__item);
        auto datacenter = First(root, "childEntity", {"Datacenter"});
        if (!datacenter)
            return nullptr;
        auto* hostFolder = Property<ns1__ManagedObjectReference>(*datacenter, "hostFolder");
        if (hostFolder == nullptr)
            return nullptr;
        VirtualWareRaw::ManagedObjectReference folder("Folder", hostFolder->__item);
        // A standalone host sits under a ComputeResource and a clustered one under a
        // ClusterComputeResource, so either type is accepted.
        auto compute = First(folder, "childEntity", {"ComputeResource", "ClusterComputeResource"});
        if (!compute)
            return nullptr;
        return First(*compute, "host", {"HostSystem"});
    }

    // Members are destroyed in reverse order: the session goes first, then the trusted certificate
    // it connected with, then the machine fixture. Keep this order when adding members.
    testsupport::ScopedMachine machine_;
    std::unique_ptr<testsupport::ScopedStoreCertificate> trust_;
    std::unique_ptr<VirtualWareRaw::VixSupp> session_;
    static testpeers::VspherePeerPair* peers_;
};

testpeers::VspherePeerPair* HostReplies::peers_ = nullptr;

// One RetrieveProperties of three paths, read through the property accessor
// and the readers: what the peer's host configuration holds.
TEST_P(HostReplies, TheHostsNetworkConfiguration)
{
    const auto host = FindHost();
    ASSERT_TRUE(host);
    // Checks that the walk reached the right kind of peer: an ESX host calls itself "ha-host",
    // while a vCenter server gives its hosts other ids.
    EXPECT_EQ(host->__item == "ha-host", !GetParam().vcenter);

    // Optional booleans are pointers in the gSOAP classes, so one false variable serves both
    // fields: `all` false asks for the listed paths alone, `skip` false has the host itself
    // reported.
    bool no = false;
    ns1__PropertySpec property;
    property.type = "HostSystem";
    property.all = &no;
    // The last path lies inside the second one on purpose: the same adapters then arrive twice,
    // once within the network configuration and once as an array of their own.
    property.pathSet = {"name", "config.network", "config.network.pnic"};
    ns1__ObjectSpec objectSpec;
    // The specs are linked by address, down from the request to the host reference. These locals
    // must therefore live until Call has returned.
    objectSpec.obj = host.get();
    objectSpec.skip = &no;
    ns1__PropertyFilterSpec filter;
    filter.propSet.push_back(&property);
    filter.objectSet.push_back(&objectSpec);
    ns1__RetrievePropertiesRequestType request;
    request._USCOREthis = session_->GetServiceContent().propertyCollector;
    request.specSet.push_back(&filter);
    _ns1__RetrievePropertiesResponse response;
    const Common::Error error = session_->Call(&VirtualWareRaw::VimBinding::RetrieveProperties, request, response,
                                               VirtualWareRaw::MakeSoapFaultControl(0, 1));
    ASSERT_TRUE(error.IsEmpty()) << Common::ErrorToUtf8(error);
    // One object was asked for, so one is expected back. Both checks are fatal because the
    // accessor is built from the first element.
    ASSERT_EQ(response.returnval.size(), 1u);
    ASSERT_NE(response.returnval[0], nullptr);
    const auto accessor = VirtualWareRaw::CreateStaticVixAccessor(*response.returnval[0]);
    // Values arrive as typed objects, so a plain text comes wrapped in xsd__string, and the cast
    // proves the type as well as the presence.
    EXPECT_NE(dynamic_cast<xsd__string*>(accessor->Get("name")), nullptr);
    const auto* network = dynamic_cast<ns1__HostNetworkInfo*>(accessor->Get("config.network"));
    const auto* pnics = dynamic_cast<ns1__ArrayOfPhysicalNic*>(accessor->Get("config.network.pnic"));
    ASSERT_NE(network, nullptr);
    ASSERT_NE(pnics, nullptr);

    // Two physical adapters at 10 Gbit/s without addresses of their own.
    const std::list<VirtualWareRaw::PhysicalNicInfo> physical = VirtualWareRaw::ReadPhysicalNics(*network);
    ASSERT_EQ(physical.size(), 2u);
    // Gathered in the order the reader returned them, because the fingerprint compared below
    // depends on the order of the MACs.
    std::vector<std::string> macs;
    for (const VirtualWareRaw::PhysicalNicInfo& nic : physical) {
        SCOPED_TRACE(nic.Device);
        EXPECT_EQ(nic.Key, "key-vim.host.PhysicalNic-" + nic.Device);
        // Six pairs of hex digits and five colons, as in 00:0c:29:00:00:01, make 17 characters.
        EXPECT_EQ(nic.Mac.size(), 17u) << nic.Mac;
        EXPECT_EQ(nic.SpeedMb, 10000);
        EXPECT_EQ(nic.IpAddress, "");
        EXPECT_EQ(nic.SubnetMask, "");
        macs.push_back(nic.Mac);
    }
    EXPECT_EQ(physical.front().Device, "vmnic0");
    EXPECT_EQ(physical.back().Device, "vmnic1");
    // The same adapters read alone give the same fingerprint as their MACs.
    EXPECT_EQ(VirtualWareRaw::MakePhysicalNicFingerprint(pnics->PhysicalNic),
              VirtualWareRaw::MakeHostIdFromNics(macs));
    // The adapters inside the full configuration must give the same id, so a caller may request
    // either path.
    EXPECT_EQ(VirtualWareRaw::MakePhysicalNicFingerprint(network->pnic), VirtualWareRaw::MakeHostIdFromNics(macs));

    // The management VMkernel adapter on its standard switch port.
    const std::list<VirtualWareRaw::VirtualNicInfo> virtualNics = VirtualWareRaw::ReadVirtualNics(*network);
    ASSERT_EQ(virtualNics.size(), 1u);
    const VirtualWareRaw::VirtualNicInfo& vmk0 = virtualNics.front();
    EXPECT_EQ(vmk0.Key, "key-vim.host.VirtualNic-vmk0");
    EXPECT_EQ(vmk0.Device, "vmk0");
    // The peer gives its management adapter the MAC of the first physical one, so a MAC alone does
    // not tell the two kinds apart.
    EXPECT_EQ(vmk0.Mac, physical.front().Mac);
    EXPECT_FALSE(vmk0.IpAddress.empty());
    EXPECT_EQ(vmk0.SubnetMask, "255.0.0.0");
    EXPECT_EQ(vmk0.PortKey, "key-vim.host.PortGroup.Port-33554436");
    // ReadVirtualNics leaves the type at its default. It is known from the port groups and is
    // filled in by SelectPortGroupNics below.
    EXPECT_EQ(vmk0.ConnecteeType, 0);

    // Two port groups; the management one has the host's port, which
    // selects vmk0.
    const std::list<VirtualWareRaw::PortGroupInfo> groups = VirtualWareRaw::ReadPortGroups(*network);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups.front().Key, "key-vim.host.PortGroup-VM Network");
    EXPECT_EQ(groups.front().Name, "VM Network");
    EXPECT_TRUE(groups.front().Ports.empty());
    EXPECT_EQ(groups.back().Name, "Management Network");
    // The port key is the one vmk0 reported above. The 1 is what ToConnecteeType makes of "host",
    // the same value as kConnecteeHost.
    EXPECT_EQ(groups.back().Ports, (std::map<std::string, int>{{"key-vim.host.PortGroup.Port-33554436", 1}}));
    // Joins the two lists: vmk0 is chosen because its PortKey is a key of this map, and it takes
    // the mapped type.
    const auto selected = VirtualWareRaw::SelectPortGroupNics(virtualNics, groups.back().Ports);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected.front().Device, "vmk0");
    EXPECT_EQ(selected.front().ConnecteeType, VirtualWareRaw::kConnecteeHost);
    // A group without ports selects nothing, rather than all adapters.
    EXPECT_TRUE(VirtualWareRaw::SelectPortGroupNics(virtualNics, groups.front().Ports).empty());
}

TEST_P(HostReplies, TheSummariesOfTheHostsDatastores)
{
    const auto host = FindHost();
    ASSERT_TRUE(host);
    auto* datastores = Property<ns1__ArrayOfManagedObjectReference>(*host, "datastore");
    ASSERT_NE(datastores, nullptr);
    // Copied out: each GetDynamicProperty below reads a new reply.
    std::vector<std::string> ids;
    for (const ns1__ManagedObjectReference* datastore : datastores->ManagedObjectReference)
        ids.push_back(datastore->__item);
    // Fatal, since with an empty list the loop below would pass without checking anything.
    ASSERT_EQ(ids.size(), 2u);
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        VirtualWareRaw::ManagedObjectReference datastore("Datastore", ids[i]);
        auto* summary = Property<ns1__DatastoreSummary>(datastore, "summary");
        ASSERT_NE(summary, nullptr);
        VirtualWareRaw::DatastoreInfo record;
        record.Id = ids[i];
        // Neither value comes from the reader: 9 must be replaced by the 0 of "normal", while the
        // id must survive the call, as the summary reader does not write it.
        record.MaintenanceMode = 9;
        VirtualWareRaw::ReadDatastoreSummary(*summary, record);
        EXPECT_EQ(record.Id, ids[i]);
        EXPECT_EQ(record.Name, "LocalDS_" + std::to_string(i));
        EXPECT_FALSE(record.Url.empty());
        // The peer's datastores are folders of this machine: a real disk's size.
        EXPECT_GT(summary->capacity, 0);
        // The expected sizes are worked out from the same reply, not from a second look at the
        // disk, whose free space may change between two reads.
        EXPECT_EQ(record.CapacityMB, summary->capacity / 1048576);
        EXPECT_EQ(record.FreeSpaceMB, summary->freeSpace / 1048576);
        // Both sizes are rounded down in the same way, so free space cannot pass the capacity
        // through rounding.
        EXPECT_LE(record.FreeSpaceMB, record.CapacityMB);
        EXPECT_EQ(summary->type, "OTHER");
        // "OTHER" is not a type ToNativeStorageType knows, which gives 0.
        EXPECT_EQ(record.Type, 0);
        ASSERT_NE(summary->maintenanceMode, nullptr);
        EXPECT_EQ(*summary->maintenanceMode, "normal");
        EXPECT_EQ(record.MaintenanceMode, 0);
        EXPECT_TRUE(record.Accessible);
    }
}

// The devices of the peer's first machine: one E1000 card among
// controllers, disks and input devices.
TEST_P(HostReplies, TheNetworkAdaptersAmongAMachinesDevices)
{
    const auto host = FindHost();
    ASSERT_TRUE(host);
    auto machine = First(*host, "vm", {"VirtualMachine"});
    ASSERT_TRUE(machine);
    auto* devices = Property<ns1__ArrayOfVirtualDevice>(*machine, "config.hardware.device");
    ASSERT_NE(devices, nullptr);
    // A list rather than a set, so that a card reported twice would show in the final comparison.
    std::vector<int> adapters;
    std::set<int> classes;
    size_t plain = 0;
    for (const ns1__VirtualDevice* device : devices->VirtualDevice) {
        ASSERT_NE(device, nullptr);
        classes.insert(device->soap_type());
        // Compares the exact class: a device read as one of the derived classes is not counted.
        if (device->soap_type() == SOAP_TYPE_ns1__VirtualDevice)
            ++plain;
        if (VirtualWareRaw::IsNetworkAdapterDevice(*device))
            adapters.push_back(device->soap_type());
    }
    // The classes this binding does not declare (keyboard, pointing device,
    // VMCI device) still read, as the base class; the declared ones
    // (controllers, video card, ...) as their own.
    EXPECT_GE(plain, 3u);
    for (int declared : {SOAP_TYPE_ns1__VirtualIDEController, SOAP_TYPE_ns1__VirtualPCIController,
                         SOAP_TYPE_ns1__VirtualSIOController, SOAP_TYPE_ns1__VirtualMachineVideoCard})
        EXPECT_EQ(classes.count(declared), 1u) << declared;
    // Comparing the whole list checks two things at once: the E1000 card is found, and no
    // controller, disk or base-class device is taken for a card.
    EXPECT_EQ(adapters, std::vector<int>{SOAP_TYPE_ns1__VirtualE1000});
}

// The model's name becomes the suffix of the test name. GoogleTest wants these suffixes unique and
// made of letters, digits and underscores, which binds the names in kVspherePeerModels.
INSTANTIATE_TEST_SUITE_P(Models, HostReplies, ::testing::ValuesIn(testpeers::kVspherePeerModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
