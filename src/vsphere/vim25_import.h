// vim25 imports and their leases, and the machine's configuration reload:
// ImportVApp on a resource pool with what a machine's import creates, the
// HttpNfcLease it answers (its state, its information with one upload URL
// per device, its progress, completion and abort), and Reload.

// What an import creates. A machine's own import carries its configuration;
// the entity and instantiation parts of the base stay absent in the calls
// this library makes.
class ns1__ImportSpec : public ns1__DynamicData
{ public:
    ns1__VAppEntityConfigInfo* entityConfig 0;
};

class ns1__VirtualMachineImportSpec : public ns1__ImportSpec
{ public:
    ns1__VirtualMachineConfigSpec* configSpec 1;
    ns1__ManagedObjectReference* resPoolEntity 0;
};

// The lease's state as a property value ("state"): kept as its text
// (initializing, ready, done, error).
class ns1__HttpNfcLeaseState : public xsd__anySimpleType
{ public:
    std::string __item;
};

// One upload (or download) address of a lease: `key` names the device of
// the machine, `importKey` the device as the import named it. The host part of
// `url` may be "*", standing for the server that was called.
class ns1__HttpNfcLeaseDeviceUrl : public ns1__DynamicData
{ public:
    std::string key 1;
    std::string importKey 1;
    std::string url 1;
    std::string sslThumbprint 1;
    bool* disk 0;
    std::string* targetId 0;
    std::string* datastoreKey 0;
    LONG64* fileSize 0;
};

class ns1__HttpNfcLeaseHostInfo : public ns1__DynamicData
{ public:
    std::string url 1;
    std::string sslThumbprint 1;
};

class ns1__HttpNfcLeaseDatastoreLeaseInfo : public ns1__DynamicData
{ public:
    std::string datastoreKey 1;
    std::vector<ns1__HttpNfcLeaseHostInfo*> hosts 1;
};

// The lease's "info" once it is ready: the imported entity and the device
// addresses.
class ns1__HttpNfcLeaseInfo : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* lease 1;
    ns1__ManagedObjectReference* entity 1;
    std::vector<ns1__HttpNfcLeaseDeviceUrl*> deviceUrl 0;
    LONG64 totalDiskCapacityInKB 1;
    int leaseTimeout 1;
    std::vector<ns1__HttpNfcLeaseDatastoreLeaseInfo*> hostMap 0;
};

class ns1__ImportVAppRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ImportSpec* spec 1;
    ns1__ManagedObjectReference* folder 0;
    ns1__ManagedObjectReference* host 0;
};

class _ns1__ImportVAppResponse
{ public:
    ns1__ManagedObjectReference* returnval 0;
};

class ns1__HttpNfcLeaseProgressRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    int percent 1;
};

class _ns1__HttpNfcLeaseProgressResponse
{ public:
};

class ns1__HttpNfcLeaseCompleteRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

class _ns1__HttpNfcLeaseCompleteResponse
{ public:
};

class ns1__HttpNfcLeaseAbortRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__LocalizedMethodFault* fault 0;
};

class _ns1__HttpNfcLeaseAbortResponse
{ public:
};

class ns1__ReloadRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

class _ns1__ReloadResponse
{ public:
};

//gsoap ns1 service method-action: ImportVApp "urn:vim25/8.0.0.1"
int __ns1__ImportVApp(ns1__ImportVAppRequestType* ns1__ImportVApp, _ns1__ImportVAppResponse& ns1__ImportVAppResponse);

//gsoap ns1 service method-action: HttpNfcLeaseProgress "urn:vim25/8.0.0.1"
int __ns1__HttpNfcLeaseProgress(ns1__HttpNfcLeaseProgressRequestType* ns1__HttpNfcLeaseProgress,
                                _ns1__HttpNfcLeaseProgressResponse& ns1__HttpNfcLeaseProgressResponse);

//gsoap ns1 service method-action: HttpNfcLeaseComplete "urn:vim25/8.0.0.1"
int __ns1__HttpNfcLeaseComplete(ns1__HttpNfcLeaseCompleteRequestType* ns1__HttpNfcLeaseComplete,
                                _ns1__HttpNfcLeaseCompleteResponse& ns1__HttpNfcLeaseCompleteResponse);

//gsoap ns1 service method-action: HttpNfcLeaseAbort "urn:vim25/8.0.0.1"
int __ns1__HttpNfcLeaseAbort(ns1__HttpNfcLeaseAbortRequestType* ns1__HttpNfcLeaseAbort,
                             _ns1__HttpNfcLeaseAbortResponse& ns1__HttpNfcLeaseAbortResponse);

//gsoap ns1 service method-action: Reload "urn:vim25/8.0.0.1"
int __ns1__Reload(ns1__ReloadRequestType* ns1__Reload, _ns1__ReloadResponse& ns1__ReloadResponse);
