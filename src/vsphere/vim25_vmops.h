// vim25 machine operations: power, guest shutdown, hardware upgrade, moves
// into a folder or resource pool, snapshots (their tree, creation, removal,
// reverts), console screenshots, and the boot options of a configuration
// change.

// The boot options of a machine. A bootOrder entry is a device class; a disk
// is named by its device key.
class ns1__VirtualMachineBootOptionsBootableDevice : public ns1__DynamicData
{ public:
};

class ns1__VirtualMachineBootOptionsBootableDiskDevice : public ns1__VirtualMachineBootOptionsBootableDevice
{ public:
    int deviceKey 1;
};

class ns1__VirtualMachineBootOptions : public ns1__DynamicData
{ public:
    LONG64* bootDelay 0;
    bool* enterBIOSSetup 0;
    bool* efiSecureBootEnabled 0;
    bool* bootRetryEnabled 0;
    LONG64* bootRetryDelay 0;
    std::vector<ns1__VirtualMachineBootOptionsBootableDevice*> bootOrder 0;
    std::string* networkBootProtocol 0;
};

// One node of a machine's snapshot tree ("snapshot.rootSnapshotList").
class ns1__VirtualMachineSnapshotTree : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* snapshot 1;
    ns1__ManagedObjectReference* vm 1;
    std::string name 1;
    std::string description 1;
    int* id 0;
    time_t createTime 1;
    std::string state 1;
    bool quiesced 1;
    std::string* backupManifest 0;
    std::vector<ns1__VirtualMachineSnapshotTree*> childSnapshotList 0;
    bool* replaySupported 0;
};

class ns1__ArrayOfVirtualMachineSnapshotTree : public xsd__anyType
{ public:
    std::vector<ns1__VirtualMachineSnapshotTree*> VirtualMachineSnapshotTree 0;
};

// Requests and their replies. A method that starts a task answers the task.
class ns1__PowerOnVMRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* host 0;
};

class _ns1__PowerOnVM_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

class ns1__PowerOffVMRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

class _ns1__PowerOffVM_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

class ns1__ShutdownGuestRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

class _ns1__ShutdownGuestResponse
{ public:
};

class ns1__UpgradeVMRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string* version 0;
};

class _ns1__UpgradeVM_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

class ns1__MoveIntoFolderRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::vector<ns1__ManagedObjectReference*> list 1;
};

class _ns1__MoveIntoFolder_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

class ns1__MoveIntoResourcePoolRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::vector<ns1__ManagedObjectReference*> list 1;
};

class _ns1__MoveIntoResourcePoolResponse
{ public:
};

class ns1__CreateSnapshotRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string name 1;
    std::string* description 0;
    bool memory 1;
    bool quiesce 1;
};

class _ns1__CreateSnapshot_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

class ns1__RemoveSnapshotRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    bool removeChildren 1;
    bool* consolidate 0;
};

class _ns1__RemoveSnapshot_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

class ns1__RevertToCurrentSnapshotRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* host 0;
    bool* suppressPowerOn 0;
};

class _ns1__RevertToCurrentSnapshot_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

class ns1__RevertToSnapshotRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* host 0;
    bool* suppressPowerOn 0;
};

class _ns1__RevertToSnapshot_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

class ns1__CreateScreenshotRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

class _ns1__CreateScreenshot_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

//gsoap ns1 service method-action: PowerOnVM_Task "urn:vim25/8.0.0.1"
int __ns1__PowerOnVM_USCORETask(ns1__PowerOnVMRequestType* ns1__PowerOnVM_USCORETask,
                                _ns1__PowerOnVM_USCORETaskResponse& ns1__PowerOnVM_USCORETaskResponse);

//gsoap ns1 service method-action: PowerOffVM_Task "urn:vim25/8.0.0.1"
int __ns1__PowerOffVM_USCORETask(ns1__PowerOffVMRequestType* ns1__PowerOffVM_USCORETask,
                                 _ns1__PowerOffVM_USCORETaskResponse& ns1__PowerOffVM_USCORETaskResponse);

//gsoap ns1 service method-action: ShutdownGuest "urn:vim25/8.0.0.1"
int __ns1__ShutdownGuest(ns1__ShutdownGuestRequestType* ns1__ShutdownGuest,
                         _ns1__ShutdownGuestResponse& ns1__ShutdownGuestResponse);

//gsoap ns1 service method-action: UpgradeVM_Task "urn:vim25/8.0.0.1"
int __ns1__UpgradeVM_USCORETask(ns1__UpgradeVMRequestType* ns1__UpgradeVM_USCORETask,
                                _ns1__UpgradeVM_USCORETaskResponse& ns1__UpgradeVM_USCORETaskResponse);

//gsoap ns1 service method-action: MoveIntoFolder_Task "urn:vim25/8.0.0.1"
int __ns1__MoveIntoFolder_USCORETask(ns1__MoveIntoFolderRequestType* ns1__MoveIntoFolder_USCORETask,
                                     _ns1__MoveIntoFolder_USCORETaskResponse& ns1__MoveIntoFolder_USCORETaskResponse);

//gsoap ns1 service method-action: MoveIntoResourcePool "urn:vim25/8.0.0.1"
int __ns1__MoveIntoResourcePool(ns1__MoveIntoResourcePoolRequestType* ns1__MoveIntoResourcePool,
                                _ns1__MoveIntoResourcePoolResponse& ns1__MoveIntoResourcePoolResponse);

//gsoap ns1 service method-action: CreateSnapshot_Task "urn:vim25/8.0.0.1"
int __ns1__CreateSnapshot_USCORETask(ns1__CreateSnapshotRequestType* ns1__CreateSnapshot_USCORETask,
                                     _ns1__CreateSnapshot_USCORETaskResponse& ns1__CreateSnapshot_USCORETaskResponse);

//gsoap ns1 service method-action: RemoveSnapshot_Task "urn:vim25/8.0.0.1"
int __ns1__RemoveSnapshot_USCORETask(ns1__RemoveSnapshotRequestType* ns1__RemoveSnapshot_USCORETask,
                                     _ns1__RemoveSnapshot_USCORETaskResponse& ns1__RemoveSnapshot_USCORETaskResponse);

//gsoap ns1 service method-action: RevertToCurrentSnapshot_Task "urn:vim25/8.0.0.1"
int __ns1__RevertToCurrentSnapshot_USCORETask(
    ns1__RevertToCurrentSnapshotRequestType* ns1__RevertToCurrentSnapshot_USCORETask,
    _ns1__RevertToCurrentSnapshot_USCORETaskResponse& ns1__RevertToCurrentSnapshot_USCORETaskResponse);

//gsoap ns1 service method-action: RevertToSnapshot_Task "urn:vim25/8.0.0.1"
int __ns1__RevertToSnapshot_USCORETask(ns1__RevertToSnapshotRequestType* ns1__RevertToSnapshot_USCORETask,
                                       _ns1__RevertToSnapshot_USCORETaskResponse& ns1__RevertToSnapshot_USCORETaskResponse);

//gsoap ns1 service method-action: CreateScreenshot_Task "urn:vim25/8.0.0.1"
int __ns1__CreateScreenshot_USCORETask(ns1__CreateScreenshotRequestType* ns1__CreateScreenshot_USCORETask,
                                       _ns1__CreateScreenshot_USCORETaskResponse& ns1__CreateScreenshot_USCORETaskResponse);
