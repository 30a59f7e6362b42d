// The inventory view's reads through the property collector: the selection
// that reaches every virtual machine through the datacenters' machine
// folders and the resource pools (and the compute resources' hosts and
// pools), the properties of the six kinds of objects chosen by the server's
// API major version, and the handlers that turn a RetrieveProperties result
// or an update set into records of an InventoryView.
//
// The handlers never own the view: the caller keeps it alive while a handler
// made from it can run, and guards it when threads share it. After every
// result (also an empty or null update set) each machine's compute-resource
// name and datacenter id are derived from its host, the host's compute
// resource and that one's chain of folders; a machine whose host or compute
// resource is not in the view keeps the two as they were.
#pragma once

#include "vsphere/property_collector.h"
#include "vsphere/records.h"

namespace VirtualWareRaw {

// One ObjectSpec from `rootFolder` (not copied: it must outlive the
// provider) through folders, datacenters' host and machine folders, compute
// resources' hosts and pools, and the pools' pools and machines.
ObjectSpecsProvider MakeVMViewObjectSpec(const ns1__ManagedObjectReference& rootFolder);

// The properties read of folders, datacenters, compute resources and
// clusters, hosts, resource pools, virtual machines and (API major version
// above 3) vApps; newer servers give machines more: above 3 the instance
// UUID, fault-tolerance role, storage use and change tracking, above 4 the
// cores per socket, above 5 the fault-tolerance type.
PropertySpecsProvider MakeInventoryPropertySpec(int apiMajorVersion);

// A RetrieveProperties result: one record per object of a known type
// appended to its kind's list (resource pools and vApps share one, so do
// compute resources and clusters, told apart by their flag).
ContentsHandler MakeInventoryContentsHandler(InventoryView& view);
// An update set: an object entering is appended as a new record; a
// modification is applied to the record of that kind with the object's id;
// a leave removes that record. A modification or leave of an id the view
// does not hold changes nothing.
UpdatesHandler MakeInventoryUpdatesHandler(InventoryView& view);

}  // namespace VirtualWareRaw
