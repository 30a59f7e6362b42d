// The plain records in which the library hands out what it read from a
// vSphere server. Each is a value: copying one copies its texts, lists and
// maps, and nothing in it refers into a SOAP reply. Narrow texts are UTF-8,
// wide texts UTF-16; ids are the values of managed-object references.
// Numbers that are not stated otherwise start at 0, texts and lists empty.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace VirtualWareRaw {

class VixNetAdapter;

// A physical network adapter of a host.
struct PhysicalNicInfo {
    std::string Key;
    std::string Device;
    std::string Mac;
    std::string IpAddress;   // empty unless the server gives both address and mask
    std::string SubnetMask;
    int SpeedMb = 0;         // 0 without a link
};

// Who is attached to a port of a host port group.
inline constexpr int kConnecteeUnknown = 0;
inline constexpr int kConnecteeHost = 1;
inline constexpr int kConnecteeSystemManagement = 2;
inline constexpr int kConnecteeVirtualMachine = 3;

// The number of a port's connectee type text: "host", "systemManagement",
// "virtualMachine"; any other text is kConnecteeUnknown.
int ToConnecteeType(std::string_view type);

// A VMkernel network adapter of a host.
struct VirtualNicInfo {
    std::string Key;
    std::string Device;
    std::string Mac;
    std::string IpAddress;
    std::string SubnetMask;
    std::string PortKey;     // the distributed port's key on a distributed switch, else the port
    int ConnecteeType = kConnecteeUnknown;  // set by SelectPortGroupNics
};

// A port group of a host's standard switch.
struct PortGroupInfo {
    std::string Key;
    std::string Name;
    std::map<std::string, int> Ports;  // port key -> ConnecteeType
};

// A datastore as a compute resource sees it; sizes in MiB (bytes >> 20).
struct DatastoreInfo {
    std::string Id;
    std::string Name;
    std::string Url;
    int64_t FreeSpaceMB = 0;
    int64_t CapacityMB = 0;
    int Type = 0;             // ToNativeStorageType
    int MaintenanceMode = 0;  // ToNativeMaintenanceMode
    bool Accessible = true;
};

struct NetworkInfo {
    std::string Id;
    std::string Name;
};

struct DistributedPortgroupInfo {
    std::string Id;
    std::string Key;
    std::string Name;
    std::string SwitchUuid;
    std::string SwitchName;
    bool Uplink = false;
};

// What a host offers a new virtual machine; the distributed port groups only
// through a vCenter server.
struct ConfigTargetInfo {
    std::list<DatastoreInfo> Datastores;
    std::list<NetworkInfo> Networks;
    std::list<DistributedPortgroupInfo> DistributedPortgroups;
};

// A port group as a switch lists it: a standard port group's key, or a
// distributed port group's object id, and its name.
struct PortgroupRecord {
    std::string Key;
    std::string Name;
};

// One standard or distributed virtual switch. A standard switch of a host
// fills Key, Name, its adapters and port groups and keeps Distributed 0; the
// distributed-switch listing fills Key (the switch's object id), Name, Uuid,
// Distributed 1, its uplink port groups and all its port groups.
struct VirtualSwitchInfo {
    std::string Key;
    std::string Name;
    std::string Uuid;
    int Distributed = 0;
    std::list<PhysicalNicInfo> PhysicalNics;
    std::list<PortgroupRecord> PortGroups;
    std::list<std::string> UplinkPortgroupIds;
    std::list<VirtualNicInfo> VirtualNics;
};

// The distributed-switch listing hands out the same record.
using NetworkRecord = VirtualSwitchInfo;

// Where new virtual machines of a host go by default (on an ESX host
// "ha-folder-vm", "ha-root-pool", "ha-datacenter").
struct DefaultHostAttributes {
    std::string VmFolderId;
    std::string ResourcePoolId;
    std::string DatacenterId;
};

// The input of the client's creation of a virtual machine. The client
// resolves FolderId and ResourcePoolId together, and uses DatastoreName when
// DatastoreClusterId is empty.
struct VirtualMachineCreateParams {
    std::wstring Name;
    std::wstring Annotation;
    int64_t MemoryMB = 0;
    int GuestOs = 0;
    int CpuCount = 0;
    std::string HardwareVersion;
    bool ChangeTracking = false;
    std::string FolderId;
    std::string HostId;
    std::string ResourcePoolId;
    std::string DatastoreName;
    std::string DatastoreClusterName;
    std::string DatastoreClusterId;
};

// What the guest reports about itself.
struct GuestInfo {
    int GuestOs = 0;            // config.guestId through ToNativeGuestOs
    std::string GuestFullName;
    bool ToolsOk = false;       // tools running and current
    bool ToolsOld = false;      // tools outdated
    std::wstring HostName;
    std::list<std::string> IpAddresses;  // every address of every guest NIC, in order
};

// A disk of a virtual machine as its record lists it.
struct VirtualMachineDisk {
    std::string FileName;
    int DiskMode = 0;  // ToNativeDiskMode
};

// One virtual machine.
struct VirtualMachine {
    std::string Id;
    std::string HostId;
    std::string DatacenterId;
    std::wstring Name;                 // DecodeEntityName of the server's name
    std::wstring ComputeResourceName;
    std::string Uuid;                  // BIOS UUID
    std::string InstanceUuid;
    int PowerState = 5;                // ToNativePowerState
    int64_t MemoryMB = 0;
    int CpuCount = 0;
    int CoresPerSocket = 1;
    std::vector<std::shared_ptr<VixNetAdapter>> NetworkAdapters;
    std::wstring Annotation;
    std::string VmPathName;
    std::list<std::string> DatastoreNames;
    int ConnectionState = 4;           // ToNativeConnectionState
    int FaultToleranceRole = 0;        // 0 none, 1 primary, 2 other
    int FaultToleranceType = 0;        // ToNativeFaultToleranceType
    bool IsTemplate = false;
    std::list<VirtualMachineDisk> Disks;
    std::vector<int> EffectiveRole;
    std::string Version;
    std::string ResourcePoolId;
    int64_t CommittedBytes = 0;
    int64_t UncommittedBytes = 0;
    std::string ParentId;
    std::map<std::wstring, std::wstring> ExtraConfig;
    GuestInfo Guest;
    std::list<std::string> DatastoreIds;
    bool EfiSecureBoot = false;
    bool ChangeTracking = false;
};

// A lookup key over virtual machine records: the text that Accessor reads
// from a record must equal Value.
struct VirtualMachineKey {
    std::string Value;
    std::function<std::string(const VirtualMachine&)> Accessor;
    int Kind = 0;
};

// One host with what is needed to place a virtual machine on it.
struct HostResources {
    std::string HostId;
    std::wstring HostName;
    std::string ResourcePoolId;
    std::string ClusterId;
    std::wstring ClusterName;
    std::string DatacenterId;
    std::string Path;        // inventory names joined by "/"
    std::string VmFolderId;
};

struct FolderRecord {
    std::string Id;
    std::wstring Name;
    std::string ParentId;
    std::list<std::string> ChildTypes;
    std::list<int> EffectiveRoles;
};

struct DatacenterRecord {
    std::string Id;
    std::wstring Name;
    std::string ParentId;
    std::list<int> EffectiveRoles;
};

struct ComputeResourceRecord {
    std::string Id;
    std::wstring Name;
    bool Cluster = false;
    std::string ParentId;
    std::list<std::string> HostIds;
};

// A resource pool, or a vApp (VApp true).
struct ResourcePoolRecord {
    std::string Id;
    std::wstring Name;
    bool VApp = false;
    std::string ParentId;
    std::string OwnerId;
    std::list<int> EffectiveRoles;
    std::string ParentFolderId;
};

struct HostRecord {
    std::string Id;
    std::string NicFingerprint;  // MakeHostIdFromNics of its adapters
    std::wstring Name;
    std::string ParentId;
    std::list<std::string> MacAddresses;
    int ConnectionState = 0;     // ToNativeHostConnectionState
    bool InMaintenanceMode = false;
};

// The inventory of a server as the client keeps it.
struct InventoryView {
    std::list<FolderRecord> Folders;
    std::list<DatacenterRecord> Datacenters;
    std::list<VirtualMachine> VirtualMachines;
    std::list<ComputeResourceRecord> ComputeResources;
    std::list<HostRecord> Hosts;
    std::list<ResourcePoolRecord> ResourcePools;
};

// The virtual NICs attached to the ports of one port group, in list order,
// each with ConnecteeType set to its port's value. An empty port map gives
// an empty list.
std::list<VirtualNicInfo> SelectPortGroupNics(const std::list<VirtualNicInfo>& nics,
                                              const std::map<std::string, int>& ports);

}  // namespace VirtualWareRaw
