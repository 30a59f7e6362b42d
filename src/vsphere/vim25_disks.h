// vim25 virtual disks: the VirtualDiskManager's server-side copy.

class ns1__VirtualDiskSpec : public ns1__DynamicData
{ public:
    std::string diskType 1;
    std::string adapterType 1;
};

// The datacenter references give the names their context: a datastore path such as "[store]
// dir/disk.vmdk" is unique just within one datacenter.
class ns1__CopyVirtualDiskRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string sourceName 1;
    ns1__ManagedObjectReference* sourceDatacenter 0;
    std::string destName 1;
    ns1__ManagedObjectReference* destDatacenter 0;
    // Null states no format for the copy; if set, both of its texts are required.
    ns1__VirtualDiskSpec* destSpec 0;
    bool* force 0;
};

// Returns a task reference, so a successful call means the copy was started, not finished.
class _ns1__CopyVirtualDisk_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

//gsoap ns1 service method-action: CopyVirtualDisk_Task "urn:vim25/8.0.0.1"
int __ns1__CopyVirtualDisk_USCORETask(
    ns1__CopyVirtualDiskRequestType* ns1__CopyVirtualDisk_USCORETask,
    _ns1__CopyVirtualDisk_USCORETaskResponse& ns1__CopyVirtualDisk_USCORETaskResponse);
