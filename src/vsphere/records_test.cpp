/*
 * Checks the port group selection, the connectee name lookup and the defaults of the record types.
 * The selection test runs one fixed NIC list through a table of port maps and compares compact
 * "key:connectee" texts, so a wrong order, a missing NIC and a wrong code all show in one
 * comparison.
 */
#include "vsphere/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using VirtualWareRaw::VirtualNicInfo;

// ConnecteeType stays at its default, which the closing loop of the selection test expects to be 0
// still.
VirtualNicInfo Nic(const char* key, const char* port)
{
    VirtualNicInfo nic;
    nic.Key = key;
    nic.Device = std::string("vmk-") + key;
    nic.PortKey = port;
    return nic;
}

// "key:connectee" of each selected NIC, in order.
std::vector<std::string> Keys(const std::list<VirtualNicInfo>& nics)
{
    std::vector<std::string> keys;
    for (const VirtualNicInfo& nic : nics)
        keys.push_back(nic.Key + ":" + std::to_string(nic.ConnecteeType));
    return keys;
}

TEST(SelectPortGroupNics, KeepsTheNicsOnThePortGroupsPortsInOrder)
{
    // a and c share a port, d has an empty port key, and e differs from p1 only in case, so
    // neither d nor e may be selected by a map that holds p1.
    const std::list<VirtualNicInfo> nics = {Nic("a", "p1"), Nic("b", "p2"), Nic("c", "p1"), Nic("d", ""),
                                            Nic("e", "P1")};
    struct Case {
        const char* name;
        std::map<std::string, int> ports;
        std::vector<std::string> selected;
    };
    // With p2 mapped to 1 and p1 to 2 the result is a:2, b:1, c:2: the order is that of the NIC
    // list, not of the map.
    const Case cases[] = {
        {"NoPorts", {}, {}},
        {"OnePortForVirtualMachines", {{"p1", VirtualWareRaw::kConnecteeVirtualMachine}}, {"a:3", "c:3"}},
        {"EachNicGetsItsPortsConnectee", {{"p2", 1}, {"p1", 2}}, {"a:2", "b:1", "c:2"}},
        {"UnknownConnecteeKept", {{"p2", 0}}, {"b:0"}},
        {"NoNicOnThePort", {{"p9", 3}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Keys(VirtualWareRaw::SelectPortGroupNics(nics, c.ports)), c.selected);
    }
    // The input keeps its own connectee types.
    for (const VirtualNicInfo& nic : nics)
        EXPECT_EQ(nic.ConnecteeType, 0);
}

TEST(ToConnecteeType, NamedTypesElseUnknown)
{
    EXPECT_EQ(VirtualWareRaw::ToConnecteeType("host"), 1);
    EXPECT_EQ(VirtualWareRaw::ToConnecteeType("systemManagement"), 2);
    EXPECT_EQ(VirtualWareRaw::ToConnecteeType("virtualMachine"), 3);
    // The lookup is case-sensitive, and an unmatched name gives 0 like the empty one.
    EXPECT_EQ(VirtualWareRaw::ToConnecteeType("VirtualMachine"), 0);
    EXPECT_EQ(VirtualWareRaw::ToConnecteeType(""), 0);
}

// The defaults say "not known yet" where 0 would be a real value: a machine
// whose power state was never read must not read as running or stopped.
TEST(Records, DefaultsThatAreNotZero)
{
    const VirtualWareRaw::VirtualMachine machine;
    EXPECT_EQ(machine.PowerState, 5);
    EXPECT_EQ(machine.CoresPerSocket, 1);
    EXPECT_EQ(machine.ConnectionState, 4);
    EXPECT_EQ(machine.MemoryMB, 0);
    EXPECT_EQ(machine.Guest.GuestOs, 0);
    EXPECT_FALSE(machine.Guest.ToolsOk);
    EXPECT_TRUE(VirtualWareRaw::DatastoreInfo().Accessible);
    EXPECT_EQ(VirtualWareRaw::DatastoreInfo().Type, 0);
    EXPECT_EQ(VirtualWareRaw::VirtualSwitchInfo().Distributed, 0);
}

}  // namespace
