// Fills the inventory records (records.h) from vSphere property values, for
// both result forms of a property read: the propSet of a RetrieveProperties
// object (FromContent) and the changeSet of an update (FromUpdate). Each
// wrapper is bound to one record that the caller owns and builds its table
// from property path to typed setter at each use.
//
// Setters are tolerant: a value of another type than the path's, or no value,
// leaves the field as it was (the fault-tolerance role alone becomes 0). In
// an update only assignments count; add, remove and indirectRemove are
// skipped. A text that is not UTF-8 (or a name whose escapes do not decode to
// UTF-8) does not abort the read: that field takes the lenient form
// (NarrowToWideString, each stray byte its Latin-1 character), the
// conversion's failure is traced, and the other properties and objects are
// still applied.
#pragma once

#include <string>

#include "vsphere/records.h"

class ns1__ObjectContent;
class ns1__ObjectUpdate;

namespace VirtualWareRaw {

// The operations every wrapper offers: the record's id is set to the item's
// object value (also when an update changes an existing record), then the
// properties are applied in the order they came.
template <class Record>
class RecordWrapper {
public:
    explicit RecordWrapper(Record& record) : record_(&record) {}
    void FromContent(const ns1__ObjectContent& content);
    void FromUpdate(const ns1__ObjectUpdate& update);

protected:
    Record* record_;
};

using FolderWrapper = RecordWrapper<FolderRecord>;
using DatacenterWrapper = RecordWrapper<DatacenterRecord>;
// The cluster flag is the caller's, from the object's type.
using ComputeResourceWrapper = RecordWrapper<ComputeResourceRecord>;
// The vApp flag is the caller's, from the object's type.
using ResourcePoolWrapper = RecordWrapper<ResourcePoolRecord>;
using HostWrapper = RecordWrapper<HostRecord>;
// The datacenter id and compute-resource name are the caller's: they are not
// properties of a machine.
using MachineWrapper = RecordWrapper<VirtualMachine>;

extern template class RecordWrapper<FolderRecord>;
extern template class RecordWrapper<DatacenterRecord>;
extern template class RecordWrapper<ComputeResourceRecord>;
extern template class RecordWrapper<ResourcePoolRecord>;
extern template class RecordWrapper<HostRecord>;
extern template class RecordWrapper<VirtualMachine>;

}  // namespace VirtualWareRaw
