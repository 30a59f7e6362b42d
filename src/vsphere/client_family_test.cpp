// The switches a host's network information describes, and which custom
// field definitions the library takes for its own.
#include "client_family.h"

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "soapH.h"

namespace {

using VirtualWareRaw::NetworkRecord;
using VirtualWareRaw::VirtualSwitchInfo;

// A host's network information built from parts; it owns them all.
class NetworkInfo {
public:
    // The key is what a switch lists and the device is what a finished record shows, so a test can
    // tell whether the lookup from one to the other took place.
    void PhysicalNic(const std::string& key, const std::string& device)
    {
        // A deque leaves its elements in place when it grows at the end, so the pointer stored in
        // `info_` below stays good while more adapters are added.
        auto& nic = pnics_.emplace_back();
        nic.key = Text(key);
        nic.device = device;
        info_.pnic.push_back(&nic);
    }
    // A VMkernel adapter on `port`; without an address it has no IP
    // configuration.
    void VirtualNic(const std::string& device, const std::string& port, const std::string& address)
    {
        auto& nic = vnics_.emplace_back();
        auto& spec = vnicSpecs_.emplace_back();
        // The last digit is the number of adapters so far, this one included: the first gets 01,
        // the second 02. That makes a well-formed address for up to nine adapters.
        spec.mac = Text("00:50:56:00:00:0" + std::to_string(vnics_.size()));
        // With an empty address `spec.ip` is never assigned, which is how the adapter without an
        // IP configuration is expressed.
        if (!address.empty()) {
            auto& ip = ips_.emplace_back();
            ip.ipAddress = Text(address);
            ip.subnetMask = Text("255.255.255.0");
            spec.ip = &ip;
        }
        nic.device = device;
        nic.key = Text("key-vim.host.VirtualNic-" + device);
        // This key is what joins the adapter to a port group: a group belongs to it when one of
        // the group's ports carries the same key.
        nic.port = Text(port);
        nic.spec = &spec;
        info_.vnic.push_back(&nic);
    }
    // A port group; each port as key and connectee type.
    void PortGroup(const std::string& key, const std::string& name,
                   std::initializer_list<std::pair<std::string, std::string>> ports)
    {
        auto& group = groups_.emplace_back();
        auto& spec = groupSpecs_.emplace_back();
        spec.name = name;
        group.key = Text(key);
        group.spec = &spec;
        // An empty list is allowed and leaves a group without ports.
        for (const auto& [portKey, type] : ports) {
            auto& port = ports_.emplace_back();
            port.key = Text(portKey);
            port.type = type;
            group.port.push_back(&port);
        }
        info_.portgroup.push_back(&group);
    }
    // Both lists hold keys, not device or group names. They are not checked against the parts
    // added before, which lets a test name adapters and groups that do not exist.
    void Switch(const std::string& name, std::vector<std::string> pnics, std::vector<std::string> portgroups)
    {
        auto& vswitch = switches_.emplace_back();
        vswitch.name = name;
        vswitch.key = "key-vim.host.VirtualSwitch-" + name;
        vswitch.pnic = std::move(pnics);
        vswitch.portgroup = std::move(portgroups);
        info_.vswitch.push_back(&vswitch);
    }
    // The UUID serves as the key too. No name is given here, so the name in a result has to come
    // from the server's record with the same UUID.
    void ProxySwitch(const std::string& uuid, std::vector<std::string> pnics)
    {
        auto& proxy = proxies_.emplace_back();
        proxy.dvsUuid = uuid;
        proxy.key = uuid;
        proxy.pnic = std::move(pnics);
        info_.proxySwitch.push_back(&proxy);
    }
    // The reference leads into this object and on to its deques, so the object must outlive every
    // use of it.
    const ns1__HostNetworkInfo& Get() const { return info_; }

private:
    // Optional strings are pointers in the SOAP types. The text is copied into `texts_`, so the
    // pointer does not depend on the caller's string, which may be a temporary.
    std::string* Text(const std::string& text) { return &texts_.emplace_back(text); }

    // Holds only pointers to the elements of the deques below. A copy of the whole object would
    // still point into the original.
    ns1__HostNetworkInfo info_;
    // Must not become a vector, like the deques after it: growth could move the elements and leave
    // the pointers handed out earlier dangling.
    std::deque<std::string> texts_;
    std::deque<ns1__PhysicalNic> pnics_;
    std::deque<ns1__HostVirtualNic> vnics_;
    std::deque<ns1__HostVirtualNicSpec> vnicSpecs_;
    std::deque<ns1__HostIpConfig> ips_;
    std::deque<ns1__HostPortGroup> groups_;
    std::deque<ns1__HostPortGroupSpec> groupSpecs_;
    std::deque<ns1__HostPortGroupPort> ports_;
    std::deque<ns1__HostVirtualSwitch> switches_;
    std::deque<ns1__HostProxySwitch> proxies_;
};

// Keeps the record's order, so comparing the result checks the order of the adapters as well as
// which ones are there.
std::vector<std::string> Devices(const VirtualSwitchInfo& record)
{
    std::vector<std::string> devices;
    for (const auto& nic : record.PhysicalNics)
        devices.push_back(nic.Device);
    return devices;
}

// A distributed switch as the server would list it. Name and port group are derived from `id`, so
// a result shows which record it was made from. No physical adapters are set: they must come from
// the host's part.
NetworkRecord Distributed(const std::string& id, const std::string& uuid)
{
    NetworkRecord record;
    record.Key = id;
    record.Name = "switch " + id;
    record.Uuid = uuid;
    record.Distributed = 1;
    record.PortGroups.push_back({"dvportgroup-" + id, "group of " + id});
    return record;
}

TEST(VirtualSwitches, StandardSwitchesTakeTheirAdaptersPortGroupsAndTheVirtualAdaptersOnTheirPorts)
{
    NetworkInfo network;
    network.PhysicalNic("pnic-0", "vmnic0");
    network.PhysicalNic("pnic-1", "vmnic1");
    network.VirtualNic("vmk0", "port-1", "192.0.2.1");
    network.VirtualNic("vmk1", "port-1", "");  // no IP configuration
    network.VirtualNic("vmk2", "port-2", "192.0.2.2");
    network.VirtualNic("vmk3", "port-9", "192.0.2.3");  // on no port group of a switch
    // The ports stand in the opposite order to the adapters, port-2 before port-1. A result of
    // vmk0 then vmk2 therefore shows that the order is taken from the adapters.
    network.PortGroup("pg-a", "Management", {{"port-2", "virtualMachine"}, {"port-1", "host"}});
    network.PortGroup("pg-b", "Empty", {});
    // "pnic-missing" and "pg-missing" match no part and must be dropped without an error, while
    // the others keep the switch's order: vmnic1 before vmnic0.
    network.Switch("vSwitch0", {"pnic-1", "pnic-missing", "pnic-0"}, {"pg-b", "pg-missing", "pg-a"});
    // A switch with neither adapters nor port groups must still be listed.
    network.Switch("vSwitch1", {}, {});
    int listed = 0;
    const auto switches = VirtualWareRaw::BuildVirtualSwitches(network.Get(), [&listed]() {
        ++listed;
        return std::list<NetworkRecord>{Distributed("dvs-1", "uuid-1")};
    });

    EXPECT_EQ(listed, 0) << "no host part of a distributed switch: the server is not asked";
    // The lines below call front() and back(), which are undefined on an empty list, so a wrong
    // count has to end the test here.
    ASSERT_EQ(switches.size(), 2u);
    const VirtualSwitchInfo& first = switches.front();
    EXPECT_EQ(first.Name, "vSwitch0");
    EXPECT_EQ(first.Key, "key-vim.host.VirtualSwitch-vSwitch0");
    EXPECT_EQ(first.Distributed, 0);
    EXPECT_EQ(Devices(first), (std::vector<std::string>{"vmnic1", "vmnic0"}));
    ASSERT_EQ(first.PortGroups.size(), 2u);
    EXPECT_EQ(first.PortGroups.front().Key, "pg-b");
    EXPECT_EQ(first.PortGroups.back().Name, "Management");
    // The empty group adds none; the other adds its adapters in adapter
    // order, each with its port's connectee.
    ASSERT_EQ(first.VirtualNics.size(), 2u);
    // vmk0 is on port-1, whose type is "host", and vmk2 on port-2, whose type is "virtualMachine".
    // vmk1 shares port-1 but has no IP configuration, so it is left out.
    EXPECT_EQ(first.VirtualNics.front().Device, "vmk0");
    EXPECT_EQ(first.VirtualNics.front().ConnecteeType, VirtualWareRaw::kConnecteeHost);
    EXPECT_EQ(first.VirtualNics.back().Device, "vmk2");
    EXPECT_EQ(first.VirtualNics.back().ConnecteeType, VirtualWareRaw::kConnecteeVirtualMachine);
    EXPECT_EQ(switches.back().Name, "vSwitch1");
    EXPECT_TRUE(switches.back().PhysicalNics.empty());
    EXPECT_TRUE(switches.back().VirtualNics.empty());
}

TEST(VirtualSwitches, HostPartsOfDistributedSwitchesAreMatchedByUuidAndListedOnce)
{
    NetworkInfo network;
    network.PhysicalNic("pnic-0", "vmnic0");
    network.PhysicalNic("pnic-1", "vmnic1");
    network.PhysicalNic("pnic-2", "vmnic2");
    network.Switch("vSwitch0", {"pnic-0"}, {});
    // The host names uuid-2 before uuid-1 while the server lists them the other way round, so the
    // expected keys tell the two orders apart.
    network.ProxySwitch("uuid-2", {"pnic-2", "pnic-missing", "pnic-1"});
    network.ProxySwitch("uuid-unknown", {"pnic-0"});
    network.ProxySwitch("uuid-1", {});
    int listed = 0;
    const auto switches = VirtualWareRaw::BuildVirtualSwitches(network.Get(), [&listed]() {
        ++listed;
        // dvs-2 and dvs-3 share a UUID, so one host part has two candidates and must still give
        // one record.
        return std::list<NetworkRecord>{Distributed("dvs-1", "uuid-1"), Distributed("dvs-2", "uuid-2"),
                                        Distributed("dvs-3", "uuid-2")};
    });

    // Three host parts, but a single request to the server serves them all.
    EXPECT_EQ(listed, 1);
    std::vector<std::string> keys;
    for (const auto& record : switches)
        keys.push_back(record.Key);
    // In the host's order; the first switch with the UUID; the unknown one
    // left out.
    EXPECT_EQ(keys, (std::vector<std::string>{"key-vim.host.VirtualSwitch-vSwitch0", "dvs-2", "dvs-1"}));
    const VirtualSwitchInfo& second = *std::next(switches.begin());
    EXPECT_EQ(second.Distributed, 1);
    EXPECT_EQ(second.Uuid, "uuid-2");
    EXPECT_EQ(Devices(second), (std::vector<std::string>{"vmnic2", "vmnic1"}));
    ASSERT_EQ(second.PortGroups.size(), 1u);
    // The port group comes from the server's record, the adapters above from the host's part: one
    // result joins both sources.
    EXPECT_EQ(second.PortGroups.front().Name, "group of dvs-2");
    EXPECT_TRUE(switches.back().PhysicalNics.empty());
}

TEST(CustomFields, OnlyTextFieldsOfMachinesOrOfAnyTypeAreTheLibrarys)
{
    struct Case {
        const char* name;
        const char* type;
        const char* managedObjectType;  // null: absent
        bool expected;
    };
    // Both names are compared exactly, so another case fails in either. An absent managed type
    // means any type, but an empty one names no type and is refused.
    const Case cases[] = {
        {"AnyType", "string", nullptr, true},
        {"Machines", "string", "VirtualMachine", true},
        {"Hosts", "string", "HostSystem", false},
        {"OtherCase", "String", nullptr, false},
        {"OtherCaseType", "string", "virtualMachine", false},
        {"Empty", "", nullptr, false},
        {"EmptyManagedType", "string", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ns1__CustomFieldDef definition;
        definition.type = c.type;
        // Declared outside the `if` because the definition only points at it and must find it
        // alive during the call. A std::string cannot be built from a null pointer, hence the
        // choice.
        std::string managedObjectType = c.managedObjectType != nullptr ? c.managedObjectType : "";
        if (c.managedObjectType != nullptr)
            definition.managedObjectType = &managedObjectType;
        EXPECT_EQ(VirtualWareRaw::IsMachineTextField(definition), c.expected);
    }
}

}  // namespace
