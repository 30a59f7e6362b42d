// vim25 disk leases and disk areas: the host disk manager's leases on the
// files of a snapshot's disk and the block map read under them, the changed
// areas of a disk (Changed Block Tracking) and a disk's geometry.
//
// The lease calls are the host's own, outside the published vim25 schema;
// they travel in the urn:vim25 namespace like every other call.

class ns1__HostDiskManagerLeaseInfo : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* lease 1;
    int* leaseTimeout 0;
};

class ns1__HostDiskBlockInfoExtent : public ns1__DynamicData
{ public:
    LONG64 logicalStart 1;
    LONG64 physicalStart 1;
    LONG64 length 1;
    bool* lazyZero 0;
};

class ns1__HostDiskBlockInfoMapping : public ns1__DynamicData
{ public:
    std::string element 1;
    std::vector<ns1__HostDiskBlockInfoExtent*> extent 0;
};

class ns1__HostDiskBlockInfo : public ns1__DynamicData
{ public:
    LONG64 size 1;
    LONG64 granularity 0;
    LONG64 minBlockSize 0;
    LONG64 mapStart 1;
    LONG64 mapLength 1;
    std::vector<ns1__HostDiskBlockInfoMapping*> map 0;
};

class ns1__AcquireLeaseRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* snapshot 1;
    std::string diskPath 1;
};

class _ns1__AcquireLeaseResponse
{ public:
    ns1__HostDiskManagerLeaseInfo* returnval 0;
};

class ns1__LeaseMapDiskRegionRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    LONG64 mapStart 1;
    LONG64 mapLength 1;
};

class _ns1__LeaseMapDiskRegionResponse
{ public:
    ns1__HostDiskBlockInfo* returnval 0;
};

class ns1__RenewLeaseRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

class _ns1__RenewLeaseResponse
{ public:
};

class ns1__ReleaseLeaseRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

class _ns1__ReleaseLeaseResponse
{ public:
};

class ns1__DiskChangeExtent : public ns1__DynamicData
{ public:
    LONG64 start 1;
    LONG64 length 1;
};

class ns1__DiskChangeInfo : public ns1__DynamicData
{ public:
    LONG64 startOffset 1;
    LONG64 length 1;
    std::vector<ns1__DiskChangeExtent*> changedArea 0;
};

class ns1__QueryChangedDiskAreasRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* snapshot 0;
    int deviceKey 1;
    LONG64 startOffset 1;
    std::string changeId 1;
};

class _ns1__QueryChangedDiskAreasResponse
{ public:
    ns1__DiskChangeInfo* returnval 0;
};

class ns1__HostDiskDimensionsChs : public ns1__DynamicData
{ public:
    LONG64 cylinder 1;
    int head 1;
    int sector 1;
};

class ns1__QueryVirtualDiskGeometryRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string name 1;
    ns1__ManagedObjectReference* datacenter 0;
};

class _ns1__QueryVirtualDiskGeometryResponse
{ public:
    ns1__HostDiskDimensionsChs* returnval 0;
};

//gsoap ns1 service method-action: AcquireLease "urn:vim25/8.0.0.1"
int __ns1__AcquireLease(ns1__AcquireLeaseRequestType* ns1__AcquireLease,
                        _ns1__AcquireLeaseResponse& ns1__AcquireLeaseResponse);

//gsoap ns1 service method-action: LeaseMapDiskRegion "urn:vim25/8.0.0.1"
int __ns1__LeaseMapDiskRegion(ns1__LeaseMapDiskRegionRequestType* ns1__LeaseMapDiskRegion,
                              _ns1__LeaseMapDiskRegionResponse& ns1__LeaseMapDiskRegionResponse);

//gsoap ns1 service method-action: RenewLease "urn:vim25/8.0.0.1"
int __ns1__RenewLease(ns1__RenewLeaseRequestType* ns1__RenewLease, _ns1__RenewLeaseResponse& ns1__RenewLeaseResponse);

//gsoap ns1 service method-action: ReleaseLease "urn:vim25/8.0.0.1"
int __ns1__ReleaseLease(ns1__ReleaseLeaseRequestType* ns1__ReleaseLease,
                        _ns1__ReleaseLeaseResponse& ns1__ReleaseLeaseResponse);

//gsoap ns1 service method-action: QueryChangedDiskAreas "urn:vim25/8.0.0.1"
int __ns1__QueryChangedDiskAreas(ns1__QueryChangedDiskAreasRequestType* ns1__QueryChangedDiskAreas,
                                 _ns1__QueryChangedDiskAreasResponse& ns1__QueryChangedDiskAreasResponse);

//gsoap ns1 service method-action: QueryVirtualDiskGeometry "urn:vim25/8.0.0.1"
int __ns1__QueryVirtualDiskGeometry(ns1__QueryVirtualDiskGeometryRequestType* ns1__QueryVirtualDiskGeometry,
                                    _ns1__QueryVirtualDiskGeometryResponse& ns1__QueryVirtualDiskGeometryResponse);
