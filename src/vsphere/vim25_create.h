// vim25 creation of new machines: the configuration options of a compute
// resource, the files of a new machine, creation in a folder or through a
// resource pool, and placement on a datastore cluster by Storage DRS.

// Where a machine's files go.
class ns1__VirtualMachineFileInfo : public ns1__DynamicData
{ public:
    std::string* vmPathName 0;
    std::string* snapshotDirectory 0;
    std::string* suspendDirectory 0;
    std::string* logDirectory 0;
    std::string* ftMetadataDirectory 0;
};

// What a compute resource offers a new machine; only the default devices
// are read (the other members are skipped).
class ns1__VirtualMachineConfigOption : public ns1__DynamicData
{ public:
    std::string* version 0;
    std::string* description 0;
    std::vector<ns1__VirtualDevice*> defaultDevice 0;
};

// One virtual hardware version a compute resource knows.
class ns1__VirtualMachineConfigOptionDescriptor : public ns1__DynamicData
{ public:
    std::string key 1;
    std::string* description 0;
    std::vector<ns1__ManagedObjectReference*> host 0;
    bool* createSupported 0;
    bool* defaultConfigOption 0;
    bool* runSupported 0;
    bool* upgradeSupported 0;
};

class ns1__ArrayOfVirtualMachineConfigOptionDescriptor : public xsd__anyType
{ public:
    std::vector<ns1__VirtualMachineConfigOptionDescriptor*> VirtualMachineConfigOptionDescriptor 0;
};

class ns1__QueryConfigOptionRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string* key 0;
    ns1__ManagedObjectReference* host 0;
};

class _ns1__QueryConfigOptionResponse
{ public:
    ns1__VirtualMachineConfigOption* returnval 0;
};

class ns1__QueryConfigOptionDescriptorRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

class _ns1__QueryConfigOptionDescriptorResponse
{ public:
    std::vector<ns1__VirtualMachineConfigOptionDescriptor*> returnval 0;
};

class ns1__CreateVMRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__VirtualMachineConfigSpec* config 1;
    ns1__ManagedObjectReference* pool 1;
    ns1__ManagedObjectReference* host 0;
};

class _ns1__CreateVM_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

class ns1__CreateChildVMRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__VirtualMachineConfigSpec* config 1;
    ns1__ManagedObjectReference* host 0;
};

class _ns1__CreateChildVM_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

// --- Storage DRS placement --------------------------------------------------

class ns1__PodDiskLocator : public ns1__DynamicData
{ public:
    int diskId 1;
    std::string* diskMoveType 0;
    ns1__VirtualDeviceBackingInfo* diskBackingInfo 0;
};

class ns1__VmPodConfigForPlacement : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* storagePod 1;
    std::vector<ns1__PodDiskLocator*> disk 0;
};

class ns1__StorageDrsPodSelectionSpec : public ns1__DynamicData
{ public:
    std::vector<ns1__VmPodConfigForPlacement*> initialVmConfig 0;
    ns1__ManagedObjectReference* storagePod 0;
};

class ns1__StoragePlacementSpec : public ns1__DynamicData
{ public:
    std::string type 1;
    std::string* priority 0;
    ns1__ManagedObjectReference* vm 0;
    ns1__StorageDrsPodSelectionSpec* podSelectionSpec 1;
    xsd__anyType* cloneSpec 0;
    std::string* cloneName 0;
    ns1__VirtualMachineConfigSpec* configSpec 0;
    xsd__anyType* relocateSpec 0;
    ns1__ManagedObjectReference* resourcePool 0;
    ns1__ManagedObjectReference* host 0;
    ns1__ManagedObjectReference* folder 0;
};

// One recommendation of a cluster; its actions are not read.
class ns1__ClusterRecommendation : public ns1__DynamicData
{ public:
    std::string key 1;
    std::string type 1;
    time_t time 1;
    int rating 1;
    std::string reason 1;
    std::string reasonText 1;
    std::string* warningText 0;
};

class ns1__ClusterDrsFaultsFaultsByVm : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* vm 0;
    std::vector<ns1__LocalizedMethodFault*> fault 0;
};

class ns1__ClusterDrsFaultsFaultsByVirtualDisk : public ns1__ClusterDrsFaultsFaultsByVm
{ public:
};

class ns1__ClusterDrsFaults : public ns1__DynamicData
{ public:
    std::string reason 1;
    std::vector<ns1__ClusterDrsFaultsFaultsByVm*> faultsByVm 0;
};

class ns1__StoragePlacementResult : public ns1__DynamicData
{ public:
    std::vector<ns1__ClusterRecommendation*> recommendations 0;
    ns1__ClusterDrsFaults* drsFault 0;
    ns1__ManagedObjectReference* task 0;
};

// The result of the task that applied a placement.
class ns1__ApplyStorageRecommendationResult : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* vm 0;
};

class ns1__RecommendDatastoresRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__StoragePlacementSpec* storageSpec 1;
};

class _ns1__RecommendDatastoresResponse
{ public:
    ns1__StoragePlacementResult* returnval 0;
};

class ns1__ApplyStorageDrsRecommendationRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::vector<std::string> key 1;
};

class _ns1__ApplyStorageDrsRecommendation_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

//gsoap ns1 service method-action: QueryConfigOption "urn:vim25/8.0.0.1"
int __ns1__QueryConfigOption(ns1__QueryConfigOptionRequestType* ns1__QueryConfigOption,
                             _ns1__QueryConfigOptionResponse& ns1__QueryConfigOptionResponse);

//gsoap ns1 service method-action: QueryConfigOptionDescriptor "urn:vim25/8.0.0.1"
int __ns1__QueryConfigOptionDescriptor(
    ns1__QueryConfigOptionDescriptorRequestType* ns1__QueryConfigOptionDescriptor,
    _ns1__QueryConfigOptionDescriptorResponse& ns1__QueryConfigOptionDescriptorResponse);

//gsoap ns1 service method-action: CreateVM_Task "urn:vim25/8.0.0.1"
int __ns1__CreateVM_USCORETask(ns1__CreateVMRequestType* ns1__CreateVM_USCORETask,
                               _ns1__CreateVM_USCORETaskResponse& ns1__CreateVM_USCORETaskResponse);

//gsoap ns1 service method-action: CreateChildVM_Task "urn:vim25/8.0.0.1"
int __ns1__CreateChildVM_USCORETask(ns1__CreateChildVMRequestType* ns1__CreateChildVM_USCORETask,
                                    _ns1__CreateChildVM_USCORETaskResponse& ns1__CreateChildVM_USCORETaskResponse);

//gsoap ns1 service method-action: RecommendDatastores "urn:vim25/8.0.0.1"
int __ns1__RecommendDatastores(ns1__RecommendDatastoresRequestType* ns1__RecommendDatastores,
                               _ns1__RecommendDatastoresResponse& ns1__RecommendDatastoresResponse);

//gsoap ns1 service method-action: ApplyStorageDrsRecommendation_Task "urn:vim25/8.0.0.1"
int __ns1__ApplyStorageDrsRecommendation_USCORETask(
    ns1__ApplyStorageDrsRecommendationRequestType* ns1__ApplyStorageDrsRecommendation_USCORETask,
    _ns1__ApplyStorageDrsRecommendation_USCORETaskResponse& ns1__ApplyStorageDrsRecommendation_USCORETaskResponse);
