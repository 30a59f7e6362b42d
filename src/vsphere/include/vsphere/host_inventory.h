// Host inventory reads: the usable hosts with where a new virtual machine of
// each goes (pool, cluster, datacenter, machine folder and inventory path),
// the distributed switches with their port groups, and the parent chain of
// an object (is a resource pool a vApp or inside one).
//
// Each read is one RetrieveProperties through the property collector from
// the session's root folder (or the given object). Errors of the call and
// missing properties are those of the collector (property_collector.h); an
// answer this code cannot use (no objects at all, a host state it does not
// know, a value of the wrong type where a reference, state or flag is needed,
// a parent chain that loops) is 0x530220 with the reason in {0}.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "vsphere/property_collector.h"
#include "vsphere/records.h"

namespace VirtualWareRaw {

namespace ErrorCode {
inline constexpr uint32_t InventoryAnswer = 0x530220;
}  // namespace ErrorCode

// The selection from the root folder through folders, the datacenters' host
// folders and the compute resources' hosts.
ObjectSpecsProvider MakeHostResourcesObjectSpec(const ns1__ManagedObjectReference& rootFolder);
// The names, parents, connection state, maintenance flag, machine folders and
// root pools the walk reads.
PropertySpecsProvider MakeHostResourcesPropertySpec();
// Caches every object of the result by id and, when the result is complete,
// appends to `hosts` one record per connected host not in maintenance mode,
// depth first from the root folder with siblings in ascending id order.
// `hosts` must outlive the handler.
ContentsHandler MakeHostResourcesContentsHandler(std::vector<HostResources>& hosts);
// The whole read on a session: the records of its usable hosts.
std::vector<HostResources> ListHostResources(VixSupp& session);

// Replaces `switches` with the distributed switches of the server (none on an
// ESX host), each with its uplink port group ids and, in the server's order,
// the port groups attached to it. `switches` is left alone when the read
// throws.
void ListDistributedSwitches(VixSupp& session, std::list<NetworkRecord>& switches);
// Appends a record per switch of a result to `switches` (which must outlive
// the handler) and, at the end, attaches the port groups to their switches;
// a port group whose switch is not in the result is dropped.
ContentsHandler MakeDvsContentsHandler(std::list<NetworkRecord>& switches);

// (type, id) of the object and of each parent above it while the parents are
// of `type` (a vApp counts as a resource pool), in the server's order.
std::vector<std::pair<std::string, std::string>> GetParentObjects(VixSupp& session, const std::string& type,
                                                                  const std::string& id);
// Whether the resource pool is a vApp or lies inside one.
bool IsInsideVirtualApp(VixSupp& session, const std::string& resourcePoolId);

}  // namespace VirtualWareRaw
