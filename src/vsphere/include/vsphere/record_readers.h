// Readers that turn what a server sent (the vim25 objects of one reply) into
// the library's records (records.h). They copy: a record never refers into
// the reply, which the session frees at its next PurgeMemory. Null entries
// of a reply's lists are skipped, as are entries without the identity the
// record needs (a key); nothing here throws for a reply's shape.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "vsphere/records.h"

class ns1__HostNetworkInfo;
class ns1__DatastoreSummary;
class ns1__PhysicalNic;
class ns1__VirtualDevice;

namespace VirtualWareRaw {

// The host's physical adapters (network info "pnic") that have a key, in
// order. Address and mask are copied only when both are given.
std::list<PhysicalNicInfo> ReadPhysicalNics(const ns1__HostNetworkInfo& network);

// The host's VMkernel adapters ("vnic") whose settings hold a MAC address and an
// IP configuration with both address and mask, in order. PortKey is the
// distributed port's key when the adapter sits on a distributed switch, else
// the adapter's port.
std::list<VirtualNicInfo> ReadVirtualNics(const ns1__HostNetworkInfo& network);

// The host's port groups ("portgroup") that have a key and settings, each with
// the connectee type of its ports that have a key (ToConnecteeType).
std::list<PortGroupInfo> ReadPortGroups(const ns1__HostNetworkInfo& network);

// Fills every field of `record` but Id from a datastore's summary; sizes in
// whole MiB, rounded down.
void ReadDatastoreSummary(const ns1__DatastoreSummary& summary, DatastoreInfo& record);

// True for the Ethernet card classes E1000, E1000e, PCNet32, Vmxnet,
// Vmxnet2, Vmxnet3 and Vmxnet3Vrdma, by the object's own vim25 class: their
// common base and every other device (an SR-IOV card among them) give false.
bool IsNetworkAdapterDevice(const ns1__VirtualDevice& device);

// MakeHostIdFromNics over the MAC address of each adapter, in array order.
std::string MakePhysicalNicFingerprint(const std::vector<ns1__PhysicalNic*>& nics);

}  // namespace VirtualWareRaw
