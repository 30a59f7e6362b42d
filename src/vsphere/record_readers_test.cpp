// The readers over replies built by hand: the cases a server's reply may
// take (a field left out, an address without its mask, a distributed port)
// that the peer's one host configuration does not show.
#include "vsphere/record_readers.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "vsphere/conversions.h"

#include "soapStub.h"

namespace {

using Text = std::optional<std::string>;

// Owns the objects a hand-built reply points at, as the reply's gSOAP
// memory would.
class ReaderReply {
public:
    // An absent text becomes a null pointer, which is how gSOAP shows an optional field the server
    // left out. An empty text is different: it gives a valid pointer to an empty string.
    std::string* Str(const Text& text)
    {
        if (!text)
            return nullptr;
        return &texts_.emplace_back(*text);
    }
    // Gives an object even when both parts are absent. For an adapter with no address object at
    // all, pass nullptr to Pnic or Vnic instead.
    ns1__HostIpConfig* Ip(const Text& address, const Text& mask)
    {
        ns1__HostIpConfig& ip = ips_.emplace_back();
        ip.ipAddress = Str(address);
        ip.subnetMask = Str(mask);
        return &ip;
    }
    // Defaults build the barest adapter. Without `ip` there is no spec, and without `speed` no
    // link object, so both null branches of the reader can be reached.
    ns1__PhysicalNic* Pnic(const Text& key, const std::string& mac, ns1__HostIpConfig* ip = nullptr,
                           std::optional<int> speed = std::nullopt)
    {
        ns1__PhysicalNic& nic = pnics_.emplace_back();
        nic.key = Str(key);
        nic.device = key ? "dev-" + *key : "dev";
        nic.mac = mac;
        if (ip != nullptr) {
            nic.spec = &pnicSpecs_.emplace_back();
            nic.spec->ip = ip;
        }
        // A speed of 0 still creates the link object, as for a link that is down. The reader
        // returns 0 for that and for a missing link alike.
        if (speed) {
            nic.linkSpeed = &links_.emplace_back();
            nic.linkSpeed->speedMb = *speed;
        }
        return &nic;
    }
    // `distributed` is apart from `distributedPort` so that a connection without a port key can be
    // built: pass std::nullopt and true. With false, the distributed port is ignored.
    ns1__HostVirtualNic* Vnic(const std::string& key, const Text& mac, ns1__HostIpConfig* ip, const Text& port,
                              const Text& distributedPort = std::nullopt, bool distributed = false)
    {
        ns1__HostVirtualNic& nic = vnics_.emplace_back();
        nic.key = Str(key);
        nic.device = "vmk-" + key;
        nic.port = Str(port);
        ns1__HostVirtualNicSpec& spec = vnicSpecs_.emplace_back();
        spec.mac = Str(mac);
        spec.ip = ip;
        if (distributed) {
            spec.distributedVirtualPort = &connections_.emplace_back();
            // Filler: ReadVirtualNics looks at the port key and not at the switch.
            spec.distributedVirtualPort->switchUuid = "50 2a";
            spec.distributedVirtualPort->portKey = Str(distributedPort);
        }
        nic.spec = &spec;
        return &nic;
    }
    // Without a name the group gets no spec at all, since the name is held there. That is the case
    // ReadPortGroups skips.
    ns1__HostPortGroup* Group(const Text& key, const Text& name,
                              const std::vector<std::pair<Text, std::string>>& ports)
    {
        ns1__HostPortGroup& group = groups_.emplace_back();
        group.key = Str(key);
        if (name) {
            group.spec = &groupSpecs_.emplace_back();
            group.spec->name = *name;
        }
        for (const auto& [portKey, type] : ports) {
            ns1__HostPortGroupPort& port = ports_.emplace_back();
            port.key = Str(portKey);
            port.type = type;
            // The group stores the address of an element of ports_, a store shared by all groups
            // of this reply.
            group.port.push_back(&port);
        }
        return &group;
    }

private:
    // Deques, because adding at the end leaves the earlier elements where they are. The replies
    // hold pointers to these elements, and a vector would break them when it grows. For the same
    // reason the ReaderReply must outlive the objects it hands out.
    std::deque<std::string> texts_;
    std::deque<ns1__HostIpConfig> ips_;
    std::deque<ns1__PhysicalNic> pnics_;
    std::deque<ns1__PhysicalNicSpec> pnicSpecs_;
    std::deque<ns1__PhysicalNicLinkInfo> links_;
    std::deque<ns1__HostVirtualNic> vnics_;
    std::deque<ns1__HostVirtualNicSpec> vnicSpecs_;
    std::deque<ns1__DistributedVirtualSwitchPortConnection> connections_;
    std::deque<ns1__HostPortGroup> groups_;
    std::deque<ns1__HostPortGroupSpec> groupSpecs_;
    std::deque<ns1__HostPortGroupPort> ports_;
};

// One line per record makes a mismatch easy to read. Empty fields show as bars side by side: an
// adapter with no address and no mask ends in "|||100" when its speed is 100.
std::string Describe(const VirtualWareRaw::PhysicalNicInfo& nic)
{
    return nic.Key + "|" + nic.Device + "|" + nic.Mac + "|" + nic.IpAddress + "|" + nic.SubnetMask + "|" +
           std::to_string(nic.SpeedMb);
}

// Ends with the port key and connectee type, so "||0" at the end means no port key and the default
// type.
std::string Describe(const VirtualWareRaw::VirtualNicInfo& nic)
{
    return nic.Key + "|" + nic.Device + "|" + nic.Mac + "|" + nic.IpAddress + "|" + nic.SubnetMask + "|" +
           nic.PortKey + "|" + std::to_string(nic.ConnecteeType);
}

// Both Describe overloads must stand above this template: they are not in the namespace of the
// record types, so argument-dependent lookup would not find later ones. List order is kept, so the
// comparisons check order too.
template <class Record>
std::vector<std::string> DescribeAll(const std::list<Record>& records)
{
    std::vector<std::string> lines;
    for (const Record& record : records)
        lines.push_back(Describe(record));
    return lines;
}

// Of six entries, the null one and the one without a key are dropped. The others stay, even with
// half an address, no link or an empty MAC.
TEST(ReadPhysicalNics, CopiesKeyedAdaptersAndAnAddressOnlyWithItsMask)
{
    ReaderReply reply;
    ns1__HostNetworkInfo network;
    network.pnic = {
        reply.Pnic("k0", "00:0c:29:00:00:01", reply.Ip("10.0.0.5", "255.255.255.0"), 1000),
        reply.Pnic(std::nullopt, "00:0c:29:00:00:02", reply.Ip("10.0.0.6", "255.255.255.0"), 1000),  // no key
        reply.Pnic("k2", "00:0c:29:00:00:03", reply.Ip("10.0.0.7", std::nullopt), 100),  // no mask
        reply.Pnic("k3", "00:0c:29:00:00:04", reply.Ip(std::nullopt, "255.0.0.0")),      // no address, no link
        nullptr,
        reply.Pnic("k5", "", nullptr, 0),
    };
    // k2 has an address but no mask, and k3 a mask but no address: both fields come out empty in
    // either case, never one alone. k5 shows that an empty MAC does not drop an adapter.
    EXPECT_EQ(DescribeAll(VirtualWareRaw::ReadPhysicalNics(network)),
              (std::vector<std::string>{"k0|dev-k0|00:0c:29:00:00:01|10.0.0.5|255.255.255.0|1000",
                                        "k2|dev-k2|00:0c:29:00:00:03|||100",
                                        "k3|dev-k3|00:0c:29:00:00:04|||0",
                                        "k5|dev-k5||||0"}));
    // A configuration with no adapters gives an empty list, not an error.
    EXPECT_TRUE(VirtualWareRaw::ReadPhysicalNics(ns1__HostNetworkInfo()).empty());
}

// Covers both choices ReadVirtualNics makes: which adapters to keep, and where the port key comes
// from.
TEST(ReadVirtualNics, SkipsAdaptersWithoutMacOrFullAddressAndTakesTheDistributedPort)
{
    ReaderReply reply;
    ns1__HostNetworkInfo network;
    network.vnic = {
        // A standard switch: the adapter's own port.
        reply.Vnic("std", "m1", reply.Ip("10.0.0.1", "255.0.0.0"), "port-7"),
        // A distributed switch: its port's key, not the adapter's port.
        reply.Vnic("dvs", "m2", reply.Ip("10.0.0.2", "255.0.0.0"), "port-8", "dvport-12", true),
        // A distributed connection without a port key gives none.
        reply.Vnic("dvs-nokey", "m3", reply.Ip("10.0.0.3", "255.0.0.0"), "port-9", std::nullopt, true),
        reply.Vnic("nomac", std::nullopt, reply.Ip("10.0.0.4", "255.0.0.0"), "port-10"),
        reply.Vnic("nomask", "m5", reply.Ip("10.0.0.5", std::nullopt), "port-11"),
        reply.Vnic("noip", "m6", nullptr, "port-12"),
        reply.Vnic("noport", "m7", reply.Ip("10.0.0.7", "255.0.0.0"), std::nullopt),
        nullptr,
    };
    // Four of the eight entries remain. "dvs-nokey" has an empty port key although the adapter
    // itself names port-9, and "noport" is kept although it can match no port group by a key. The
    // type is 0 in all four.
    EXPECT_EQ(DescribeAll(VirtualWareRaw::ReadVirtualNics(network)),
              (std::vector<std::string>{"std|vmk-std|m1|10.0.0.1|255.0.0.0|port-7|0",
                                        "dvs|vmk-dvs|m2|10.0.0.2|255.0.0.0|dvport-12|0",
                                        "dvs-nokey|vmk-dvs-nokey|m3|10.0.0.3|255.0.0.0||0",
                                        "noport|vmk-noport|m7|10.0.0.7|255.0.0.0||0"}));
}

// Also checks the step after reading: the port map made here is handed to SelectPortGroupNics.
TEST(ReadPortGroups, NamesGroupsAndTypesTheirKeyedPorts)
{
    ReaderReply reply;
    ns1__HostNetworkInfo network;
    network.portgroup = {
        reply.Group("pg-vm", "VM Network", {}),
        reply.Group("pg-mgmt", "Management Network",
                    {{"p1", "host"}, {"p2", "systemManagement"}, {"p3", "virtualMachine"}, {"p4", "other"},
                     {std::nullopt, "host"}, {"p5", "Host"}}),
        reply.Group(std::nullopt, "No key", {{"p9", "host"}}),
        reply.Group("pg-nospec", std::nullopt, {{"p8", "host"}}),
        nullptr,
    };
    const std::list<VirtualWareRaw::PortGroupInfo> groups = VirtualWareRaw::ReadPortGroups(network);
    // Five entries give two groups: the one without a key, the one without a spec and the null one
    // are skipped. The check is fatal because front() and back() follow.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups.front().Key, "pg-vm");
    EXPECT_EQ(groups.front().Name, "VM Network");
    EXPECT_TRUE(groups.front().Ports.empty());
    EXPECT_EQ(groups.back().Key, "pg-mgmt");
    EXPECT_EQ(groups.back().Name, "Management Network");
    // Six ports give five entries, as the one without a key has nothing to be stored under. "Host"
    // gives 0 because types are compared with case, and 0 also stands for "other".
    EXPECT_EQ(groups.back().Ports,
              (std::map<std::string, int>{{"p1", 1}, {"p2", 2}, {"p3", 3}, {"p4", 0}, {"p5", 0}}));

    // The port groups' ports select the virtual NICs on them.
    network.vnic = {reply.Vnic("vmk0", "m", reply.Ip("10.0.0.1", "255.0.0.0"), "p3"),
                    reply.Vnic("vmk1", "m", reply.Ip("10.0.0.2", "255.0.0.0"), "p7")};
    // vmk0 is on p3, which the map holds with type 3, so it is returned with that type. vmk1 is on
    // p7, which is in no group, and is left out.
    EXPECT_EQ(DescribeAll(VirtualWareRaw::SelectPortGroupNics(VirtualWareRaw::ReadVirtualNics(network),
                                                              groups.back().Ports)),
              (std::vector<std::string>{"vmk0|vmk-vmk0|m|10.0.0.1|255.0.0.0|p3|3"}));
}

TEST(ReadDatastoreSummary, SizesInWholeMebibytesAndTheNamedStates)
{
    // Written out again here, so a wrong constant in the reader would not also change the expected
    // values.
    constexpr int64_t kMiB = 1048576;
    struct Case {
        const char* name;
        int64_t capacity;
        int64_t freeSpace;
        const char* type;
        const char* maintenance;  // null: not reported
        bool accessible;
        int64_t capacityMB;
        int64_t freeMB;
        int storageType;
        int maintenanceMode;
    };
    // RoundsDown: 2097151 / 1048576 gives 1 and 1048575 / 1048576 gives 0. BeyondFourGiBOfMiB:
    // (2^52 + 2^20) / 2^20 is 2^32 + 1, which a 32-bit field would cut to 1. The last row reports
    // no maintenance state, so the preset 7 must remain.
    const Case cases[] = {
        {"TenGibOneAndAHalfFree", 10 * 1024 * kMiB, 1536 * kMiB, "VMFS", "normal", true, 10240, 1536, 1, 0},
        {"RoundsDown", 2 * kMiB - 1, kMiB - 1, "NFS41", "enteringMaintenance", true, 1, 0, 2, 1},
        {"BeyondFourGiBOfMiB", (int64_t{1} << 52) + kMiB, 0, "vsan", "inMaintenance", false,
         (int64_t{1} << 32) + 1, 0, 4, 2},
        {"UnknownTypeAndState", kMiB, kMiB, "OTHER", "someday", true, 1, 1, 0, 0},
        {"TypeComparedExactly", kMiB, kMiB, "vmfs", nullptr, false, 1, 1, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A std::string must not be built from a null pointer, hence the stand-by empty text. It
        // is declared outside the summary because the summary keeps its address until the reader
        // has run.
        std::string maintenance = c.maintenance != nullptr ? c.maintenance : "";
        ns1__DatastoreSummary summary;
        summary.name = std::string("ds-") + c.name;
        summary.url = "ds:///vmfs/volumes/1/";
        summary.capacity = c.capacity;
        summary.freeSpace = c.freeSpace;
        summary.type = c.type;
        summary.accessible = c.accessible;
        // Null here, not an empty text, is what makes the reader leave MaintenanceMode alone.
        summary.maintenanceMode = c.maintenance != nullptr ? &maintenance : nullptr;
        VirtualWareRaw::DatastoreInfo record;
        record.Id = "datastore-1";
        record.MaintenanceMode = 7;  // what an earlier read left
        VirtualWareRaw::ReadDatastoreSummary(summary, record);
        EXPECT_EQ(record.Id, "datastore-1");
        EXPECT_EQ(record.Name, summary.name);
        EXPECT_EQ(record.Url, "ds:///vmfs/volumes/1/");
        EXPECT_EQ(record.CapacityMB, c.capacityMB);
        EXPECT_EQ(record.FreeSpaceMB, c.freeMB);
        EXPECT_EQ(record.Type, c.storageType);
        EXPECT_EQ(record.MaintenanceMode, c.maintenanceMode);
        EXPECT_EQ(record.Accessible, c.accessible);
    }
}

TEST(IsNetworkAdapterDevice, TheEthernetCardClassesOnly)
{
    EXPECT_TRUE(VirtualWareRaw::IsNetworkAdapterDevice(ns1__VirtualE1000()));
    EXPECT_TRUE(VirtualWareRaw::IsNetworkAdapterDevice(ns1__VirtualE1000e()));
    EXPECT_TRUE(VirtualWareRaw::IsNetworkAdapterDevice(ns1__VirtualPCNet32()));
    EXPECT_TRUE(VirtualWareRaw::IsNetworkAdapterDevice(ns1__VirtualVmxnet()));
    EXPECT_TRUE(VirtualWareRaw::IsNetworkAdapterDevice(ns1__VirtualVmxnet2()));
    EXPECT_TRUE(VirtualWareRaw::IsNetworkAdapterDevice(ns1__VirtualVmxnet3()));
    EXPECT_TRUE(VirtualWareRaw::IsNetworkAdapterDevice(ns1__VirtualVmxnet3Vrdma()));
    // The general card class gives false although the cards above derive from it: the check goes
    // by exact class, not by inheritance. The SR-IOV card is outside the list as well.
    EXPECT_FALSE(VirtualWareRaw::IsNetworkAdapterDevice(ns1__VirtualEthernetCard()));
    EXPECT_FALSE(VirtualWareRaw::IsNetworkAdapterDevice(ns1__VirtualSriovEthernetCard()));
    EXPECT_FALSE(VirtualWareRaw::IsNetworkAdapterDevice(ns1__VirtualDevice()));
}

TEST(MakePhysicalNicFingerprint, TheHostIdOfTheMacsInArrayOrder)
{
    ReaderReply reply;
    // The null in the middle must leave no trace: the expected id below is made from the two MACs
    // alone.
    const std::vector<ns1__PhysicalNic*> nics = {reply.Pnic("a", "00:0c:29:81:d8:a0"), nullptr,
                                                 reply.Pnic(std::nullopt, "00:0c:29:81:d8:aa")};
    const std::string fingerprint = VirtualWareRaw::MakePhysicalNicFingerprint(nics);
    // An adapter without a key still counts: the fingerprint is of the MACs.
    EXPECT_EQ(fingerprint, VirtualWareRaw::MakeHostIdFromNics({"00:0c:29:81:d8:a0", "00:0c:29:81:d8:aa"}));
    // The same MACs the other way round give another id, so the reader must not sort them or
    // change their order.
    EXPECT_NE(fingerprint, VirtualWareRaw::MakeHostIdFromNics({"00:0c:29:81:d8:aa", "00:0c:29:81:d8:a0"}));
    // With no adapters the result is whatever MakeHostIdFromNics returns for an empty list, with
    // no special case in between.
    EXPECT_EQ(VirtualWareRaw::MakePhysicalNicFingerprint({}), VirtualWareRaw::MakeHostIdFromNics({}));
}

}  // namespace
