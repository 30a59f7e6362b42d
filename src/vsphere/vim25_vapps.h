// vim25 host services, resource pools and vApps: a host's service list and
// its start and stop calls; pool and vApp creation, their resource and vApp
// configurations, member registration and vApp power.

class ns1__HostService : public ns1__DynamicData
{ public:
    std::string key 1;
    std::string label 1;
    bool required 1;
    bool uninstallable 1;
    bool running 1;
    // Repeats zero or more times on the wire; an empty vector is a valid service without rulesets.
    std::vector<std::string> ruleset 0;
    std::string policy 1;
};

class ns1__HostServiceInfo : public ns1__DynamicData
{ public:
    std::vector<ns1__HostService*> service 0;
};

// gSOAP writes _USCORE for an underscore that belongs to the XML name, so _USCOREthis travels as
// "_this". It names the managed object the method is called on and is required in each request
// here.
class ns1__StartServiceRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    // Takes the key of a ns1__HostService, not its label.
    std::string id 1;
};

// Carries no data and no task. The outcome of the call shows only in the return code of the stub
// or in a fault.
class _ns1__StartServiceResponse
{ public:
};

class ns1__StopServiceRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string id 1;
};

class _ns1__StopServiceResponse
{ public:
};

// The share level travels as its text (low, normal, high, custom).
class ns1__SharesInfo : public ns1__DynamicData
{ public:
    int shares 1;
    std::string level 1;
};

// Each field is an optional pointer, so null and zero differ: a reservation that points at 0 is
// sent as 0, while a null reservation leaves the element out of the message.
class ns1__ResourceAllocationInfo : public ns1__DynamicData
{ public:
    LONG64* reservation 0;
    bool* expandableReservation 0;
    // Signed on purpose of the protocol: -1 stands for no limit, so 0 must not be used for that.
    LONG64* limit 0;
    ns1__SharesInfo* shares 0;
    LONG64* overheadLimit 0;
};

// Used both for a new resource pool and as resSpec of a new vApp.
class ns1__ResourceConfigSpec : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* entity 0;
    std::string* changeVersion 0;
    time_t* lastModified 0;
    // Both allocations are required by the schema although they are pointers. The caller has to
    // point each at an object, even if that object leaves its own fields null.
    ns1__ResourceAllocationInfo* cpuAllocation 1;
    ns1__ResourceAllocationInfo* memoryAllocation 1;
};

class ns1__VAppIPAssignmentInfo : public ns1__DynamicData
{ public:
    std::vector<std::string> supportedAllocationScheme 0;
    std::string* ipAllocationPolicy 0;
    std::vector<std::string> supportedIpProtocol 0;
    std::string* ipProtocol 0;
};

// The int key identifies the entry within its list; a remove in ns1__VAppProductSpec refers to it,
// while the optional strings are only content.
class ns1__VAppProductInfo : public ns1__DynamicData
{ public:
    int key 1;
    std::string* classId 0;
    std::string* instanceId 0;
    std::string* name 0;
    std::string* vendor 0;
    std::string* version 0;
    std::string* fullVersion 0;
    std::string* vendorUrl 0;
    std::string* productUrl 0;
    std::string* appUrl 0;
};

class ns1__VAppPropertyInfo : public ns1__DynamicData
{ public:
    int key 1;
    std::string* classId 0;
    std::string* instanceId 0;
    std::string* id 0;
    std::string* category 0;
    std::string* label 0;
    std::string* type 0;
    std::string* typeReference 0;
    bool* userConfigurable 0;
    std::string* defaultValue 0;
    std::string* value 0;
    std::string* description 0;
};

// Settings for one member of a vApp. Its key is a reference to the member object, unlike the int
// keys of product and property entries.
class ns1__VAppEntityConfigInfo : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* key 0;
    std::string* tag 0;
    // Null leaves the order unstated, which is not the same as sending 0.
    int* startOrder 0;
    int* startDelay 0;
    bool* waitingForGuest 0;
    std::string* startAction 0;
    int* stopDelay 0;
    std::string* stopAction 0;
    bool* destroyWithParent 0;
};

// The array operation travels as its text (add, remove, edit).
class ns1__ArrayUpdateSpec : public ns1__DynamicData
{ public:
    std::string operation 1;
    // Key types differ between lists, so the field is polymorphic: an int key, as products and
    // properties have, must be wrapped in an object derived from xsd__anyType. It is used for a
    // remove; add and edit carry their entry in the info field of the derived class.
    xsd__anyType* removeKey 0;
};

// Inherits operation and removeKey. To edit product 3, for example, operation is "edit" and info
// holds an entry whose key is 3; to remove it, info stays null and removeKey holds 3.
class ns1__VAppProductSpec : public ns1__ArrayUpdateSpec
{ public:
    ns1__VAppProductInfo* info 0;
};

class ns1__VAppPropertySpec : public ns1__ArrayUpdateSpec
{ public:
    ns1__VAppPropertyInfo* info 0;
};

// Describes changes, not a state: each product or property element carries its own operation.
// ns1__VmConfigInfo is the matching state with the bare entries, so a list read from there must be
// wrapped in specs before it can be sent back.
class ns1__VmConfigSpec : public ns1__DynamicData
{ public:
    std::vector<ns1__VAppProductSpec*> product 0;
    std::vector<ns1__VAppPropertySpec*> property 0;
    ns1__VAppIPAssignmentInfo* ipAssignment 0;
};

// The entityConfig elements are plain infos without an operation, unlike the product and property
// lists inherited from the base.
class ns1__VAppConfigSpec : public ns1__VmConfigSpec
{ public:
    std::vector<ns1__VAppEntityConfigInfo*> entityConfig 0;
    std::string* annotation 0;
};

// The reading side of ns1__VmConfigSpec; its lists hold the entries themselves.
class ns1__VmConfigInfo : public ns1__DynamicData
{ public:
    std::vector<ns1__VAppProductInfo*> product 0;
    std::vector<ns1__VAppPropertyInfo*> property 0;
    ns1__VAppIPAssignmentInfo* ipAssignment 0;
};

class ns1__VAppConfigInfo : public ns1__VmConfigInfo
{ public:
    std::vector<ns1__VAppEntityConfigInfo*> entityConfig 0;
    std::string* annotation 0;
};

// The reply gives the new pool directly, so there is no task to follow.
class ns1__CreateResourcePoolRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string name 1;
    ns1__ResourceConfigSpec* spec 1;
};

class _ns1__CreateResourcePoolResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

// Takes two specs: resSpec for the vApp's share of resources, since a vApp is also a resource
// pool, and configSpec for its products, properties and members. The reply names the new vApp
// itself, not a task.
class ns1__CreateVAppRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string name 1;
    ns1__ResourceConfigSpec* resSpec 1;
    ns1__VAppConfigSpec* configSpec 1;
    ns1__ManagedObjectReference* vmFolder 0;
};

class _ns1__CreateVAppResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

// The spec type is the one used at creation. The reply is empty, so the new configuration has to
// be read back separately.
class ns1__UpdateVAppConfigRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__VAppConfigSpec* spec 1;
};

class _ns1__UpdateVAppConfigResponse
{ public:
};

class ns1__RegisterChildVMRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string path 1;
    // An optional string: null omits the name, whereas an empty string would be sent as an empty
    // element.
    std::string* name 0;
    ns1__ManagedObjectReference* host 0;
};

// The _USCORETask ending spells the wire name "_Task". The returnval is the task, so a reply means
// only that the work was accepted; its outcome is found in the state and error of the task's
// ns1__TaskInfo.
class _ns1__RegisterChildVM_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

class ns1__PowerOnVAppRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

class _ns1__PowerOnVApp_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

class ns1__PowerOffVAppRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    // A plain required bool, so a value is sent every time and the caller has to choose one.
    bool force 1;
};

class _ns1__PowerOffVApp_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

//gsoap ns1 service method-action: StartService "urn:vim25/8.0.0.1"
int __ns1__StartService(ns1__StartServiceRequestType* ns1__StartService,
                        _ns1__StartServiceResponse& ns1__StartServiceResponse);

//gsoap ns1 service method-action: StopService "urn:vim25/8.0.0.1"
int __ns1__StopService(ns1__StopServiceRequestType* ns1__StopService,
                       _ns1__StopServiceResponse& ns1__StopServiceResponse);

//gsoap ns1 service method-action: CreateResourcePool "urn:vim25/8.0.0.1"
int __ns1__CreateResourcePool(ns1__CreateResourcePoolRequestType* ns1__CreateResourcePool,
                              _ns1__CreateResourcePoolResponse& ns1__CreateResourcePoolResponse);

//gsoap ns1 service method-action: CreateVApp "urn:vim25/8.0.0.1"
int __ns1__CreateVApp(ns1__CreateVAppRequestType* ns1__CreateVApp, _ns1__CreateVAppResponse& ns1__CreateVAppResponse);

//gsoap ns1 service method-action: UpdateVAppConfig "urn:vim25/8.0.0.1"
int __ns1__UpdateVAppConfig(ns1__UpdateVAppConfigRequestType* ns1__UpdateVAppConfig,
                            _ns1__UpdateVAppConfigResponse& ns1__UpdateVAppConfigResponse);

//gsoap ns1 service method-action: RegisterChildVM_Task "urn:vim25/8.0.0.1"
int __ns1__RegisterChildVM_USCORETask(
    ns1__RegisterChildVMRequestType* ns1__RegisterChildVM_USCORETask,
    _ns1__RegisterChildVM_USCORETaskResponse& ns1__RegisterChildVM_USCORETaskResponse);

//gsoap ns1 service method-action: PowerOnVApp_Task "urn:vim25/8.0.0.1"
int __ns1__PowerOnVApp_USCORETask(ns1__PowerOnVAppRequestType* ns1__PowerOnVApp_USCORETask,
                                  _ns1__PowerOnVApp_USCORETaskResponse& ns1__PowerOnVApp_USCORETaskResponse);

//gsoap ns1 service method-action: PowerOffVApp_Task "urn:vim25/8.0.0.1"
int __ns1__PowerOffVApp_USCORETask(ns1__PowerOffVAppRequestType* ns1__PowerOffVApp_USCORETask,
                                   _ns1__PowerOffVApp_USCORETaskResponse& ns1__PowerOffVApp_USCORETaskResponse);
