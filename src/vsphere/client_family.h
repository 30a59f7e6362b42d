// The client's operations on a host's networks and switches, its datastores
// and datastore files, the vCenter's custom fields and a cluster's machine
// overrides, as functions of the session and what each needs; the client
// object keeps the caches and hands these its host, datacenter and version.
//
// The storage cache (StorageCache) is the client's (vix_client_impl.h), the
// overrides (ClusterVmOverrides) are those of its interface.
//
// Every function runs its requests through VixSupp::Call with one re-login
// and no repetition, and throws a Common::Error of module 0x53.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "vsphere/records.h"
#include "vsphere/vix_connection.h"
#include "vsphere/vix_storage.h"
#include "vix_client_impl.h"

class ns1__CustomFieldDef;
class ns1__HostNetworkInfo;

namespace VirtualWareRaw {

class VixSupp;

namespace ErrorCode {
inline constexpr uint32_t AddVirtualSwitchFailed = 0x5300D5;
inline constexpr uint32_t RemoveVirtualSwitchFailed = 0x5300D6;
inline constexpr uint32_t CreateNfsDatastoreFailed = 0x5300D7;
inline constexpr uint32_t RemoveNfsDatastoreFailed = 0x5300D8;
inline constexpr uint32_t MoveDatastoreFileFailed = 0x5300DB;
inline constexpr uint32_t CustomFieldDuplicateName = 0x530095;
inline constexpr uint32_t CreateCustomFieldFailed = 0x530079;
inline constexpr uint32_t RemoveCustomFieldFailed = 0x5300A0;
inline constexpr uint32_t SetCustomFieldValueFailed = 0x53006F;
}  // namespace ErrorCode

// --- networks and switches ---------------------------------------------------

// The ids of the host's networks ("network"), in the server's order; empty,
// after an assertion report, when the host sends no list.
std::list<std::string> ReadHostNetworkIds(VixSupp& session, const std::string& hostId);
// The network `id` with its name; throws 0x53007A ("name") when it has none.
std::unique_ptr<VixNetwork> ReadVirtualNetwork(VixSupp& session, const std::string& id);
// The host's "config.network"; throws 0x53007A when the host sends none.
const ns1__HostNetworkInfo& ReadHostNetworkInfo(VixSupp& session, const std::string& hostId);
// The standard switches of `network`, each with its adapters, port groups
// and the VMkernel adapters on those port groups, then the host's parts of
// distributed switches: the record `distributedSwitches` lists for the
// switch's UUID (asked once, and only when there is a part), with the
// part's adapters. A part whose UUID no record carries is left out.
std::list<VirtualSwitchInfo> BuildVirtualSwitches(const ns1__HostNetworkInfo& network,
                                                  const std::function<std::list<NetworkRecord>()>& distributedSwitches);
// The same over the host's "config.network" and the server's distributed
// switches.
std::list<VirtualSwitchInfo> ReadVirtualSwitches(VixSupp& session, const std::string& hostId);
std::list<VirtualNicInfo> ReadHostVirtualNics(VixSupp& session, const std::string& hostId);
std::list<PhysicalNicInfo> ReadHostPhysicalNics(VixSupp& session, const std::string& hostId);
// Throw 0x5300D5 / 0x5300D6 naming the switch, the call's error as cause.
void AddHostVirtualSwitch(VixSupp& session, const std::string& hostId, const std::string& name);
void RemoveHostVirtualSwitch(VixSupp& session, const std::string& hostId, const std::string& name);

// --- datastores and datastore files -------------------------------------------

std::unique_ptr<StorageCache> CollectStorageCache(const std::shared_ptr<VixSupp>& session, const ApiVersion& apiVersion,
                                                  const std::string& hostId, const std::string& datacenterId);
// Copies of the first datastore or cluster with that id; 0x53007A ("name")
// naming the id when the cache holds none.
std::unique_ptr<VixStorage> CloneStorageById(const StorageCache& cache, const std::string& id);
std::unique_ptr<VixStorageCluster> CloneStorageClusterById(const StorageCache& cache, const std::string& id);
// A copy of the first datastore named `name`; 0x53007A naming the name when
// there is none.
std::unique_ptr<VixStorage> CloneStorageByName(const StorageCache& cache, const std::string& name);
// A copy of the first cluster named `name`, or null.
std::unique_ptr<VixStorageCluster> FindStorageClusterByName(const StorageCache& cache, const std::string& name);
// Mounts the NFS export remoteHost:remotePath on the host as datastore
// `name`, read-write or read-only, and gives the new datastore's id (empty
// when the server names none). Throws 0x5300D7.
std::string CreateNfsDatastore(VixSupp& session, const std::string& hostId, const std::string& name,
                        const std::string& remoteHost, const std::string& remotePath, bool readWrite);
// Removes the datastore from the host. Throws 0x5300D8.
void RemoveNfsDatastore(VixSupp& session, const std::string& hostId, const std::string& datastoreId);
// Moves a file between datastore paths ("[ds] folder/file"); each path is
// resolved in the datacenter whose id goes with it (none when empty).
// Throws 0x5300DB when the request fails, the task's error when the move
// does.
void MoveDatastoreFile(VixSupp& session, const std::string& sourceDatacenterId, const std::string& sourceName,
                       const std::string& destinationDatacenterId, const std::string& destinationName, bool force);

// --- custom fields ---------------------------------------------------------------

// Whether the definition is one this library manages: type exactly
// "string", for virtual machines or for any type.
bool IsMachineTextField(const ns1__CustomFieldDef& definition);
// Each throws 0x53007A when the server names no custom fields manager (an
// ESX host). Failed requests: 0x530095 for a taken name, else 0x530079
// (create); 0x5300A0 (remove, stopping at the first); 0x53006F (set); each
// with the server's fault text as its message.
void CreateCustomField(VixSupp& session, const std::string& name);
void RemoveCustomFields(VixSupp& session, const std::list<std::string>& names);
std::list<std::string> ListCustomFields(VixSupp& session);
void SetCustomFieldValue(VixSupp& session, const std::string& machineId, const std::string& name,
                         const std::string& value);

// --- cluster overrides -------------------------------------------------------------

// Adds the overrides to the cluster in one request and waits for its task;
// nothing is sent when both lists are empty. Errors of the request and the
// task pass through.
void ReconfigureCluster(VixSupp& session, const std::string& clusterId, const ClusterVmOverrides& overrides);

}  // namespace VirtualWareRaw
