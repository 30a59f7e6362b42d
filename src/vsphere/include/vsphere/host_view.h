// The host view's selection: from the root folder through folders and the
// datacenters' host folders to the compute resources, their pools and their
// hosts, and from each host to its virtual machines. Machines are reached
// through their hosts only (no machine folder is walked). Its results are
// read with the inventory view's properties and handlers (vm_view.h).
#pragma once

#include "vsphere/property_collector.h"

namespace VirtualWareRaw {

// One ObjectSpec from `rootFolder` (not copied: it must outlive the
// provider).
ObjectSpecsProvider MakeHostViewObjectSpec(const ns1__ManagedObjectReference& rootFolder);

}  // namespace VirtualWareRaw
