// vim25 virtual machines: the property values a machine's record is read
// from (guest, fault tolerance, extra configuration, datastores, file
// layout), the configuration change and the reconfiguration call.

// Enumerations kept as their texts, so that a value this binding does not
// know still arrives.
class ns1__VirtualMachineToolsStatus : public xsd__anySimpleType
{ public:
    std::string __item;
};

// The base class lets this state arrive in the untyped value of a property. Compare __item with
// the expected text and leave a branch for unknown ones.
class ns1__VirtualMachineConnectionState : public xsd__anySimpleType
{ public:
    std::string __item;
};

class ns1__GuestNicInfo : public ns1__DynamicData
{ public:
    std::string* network 0;
    // Holds one entry for each repeated element and is empty when the server sends none, so check
    // the size before taking the first address.
    std::vector<std::string> ipAddress 0;
    std::string* macAddress 0;
    bool connected 0;
    // A missing element reads as 0, so 0 alone does not identify a device.
    int deviceConfigId 0;
};

class ns1__ArrayOfGuestNicInfo : public xsd__anyType
{ public:
    std::vector<ns1__GuestNicInfo*> GuestNicInfo 0;
};

// Serves as the common base: a value declared with this type can arrive as one of the two
// subclasses below, chosen by the xsi:type in the XML.
class ns1__FaultToleranceConfigInfo : public ns1__DynamicData
{ public:
    int role 1;
    std::vector<std::string> instanceUuids 0;
    std::vector<std::string> configPaths 0;
    bool* orphaned 0;
};

// Adds the references to the secondaries. A dynamic_cast to this class tells a primary's record
// from a secondary's without relying on the number in role.
class ns1__FaultTolerancePrimaryConfigInfo : public ns1__FaultToleranceConfigInfo
{ public:
    std::vector<ns1__ManagedObjectReference*> secondaries 0;
};

// The opposite direction of the primary's list: one reference back, null when it is not sent.
class ns1__FaultToleranceSecondaryConfigInfo : public ns1__FaultToleranceConfigInfo
{ public:
    ns1__ManagedObjectReference* primaryVM 0;
};

class ns1__OptionValue : public ns1__DynamicData
{ public:
    std::string key 1;
    // The value carries its own type in the XML, so it must be checked at run time before a cast,
    // and null must be handled first.
    xsd__anyType* value 0;
};

class ns1__ArrayOfOptionValue : public xsd__anyType
{ public:
    std::vector<ns1__OptionValue*> OptionValue 0;
};

// Pairs a datastore's name with its URL, which allows a lookup from one to the other within a
// machine's configuration.
class ns1__VirtualMachineConfigInfoDatastoreUrlPair : public ns1__DynamicData
{ public:
    std::string name 1;
    std::string url 1;
};

class ns1__ArrayOfVirtualMachineConfigInfoDatastoreUrlPair : public xsd__anyType
{ public:
    std::vector<ns1__VirtualMachineConfigInfoDatastoreUrlPair*> VirtualMachineConfigInfoDatastoreUrlPair 0;
};

class ns1__VirtualMachineFileLayoutExFileInfo : public ns1__DynamicData
{ public:
    int key 1;
    std::string name 1;
    std::string type 1;
    LONG64 size 1;
    // Unlike size this may be missing; null must not be added up as if it were 0 bytes.
    LONG64* uniqueSize 0;
    std::string* backingObjectId 0;
    // Three cases: null for not reported, false and true. Treating null as false would turn an
    // unreported file into an inaccessible one.
    bool* accessible 0;
};

class ns1__ArrayOfVirtualMachineFileLayoutExFileInfo : public xsd__anyType
{ public:
    std::vector<ns1__VirtualMachineFileLayoutExFileInfo*> VirtualMachineFileLayoutExFileInfo 0;
};

class ns1__ReconfigVMRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    // Required, so the pointer must be set before the call. Optional members left null inside it
    // are not sent.
    ns1__VirtualMachineConfigSpec* spec 1;
};

// The answer is a reference to a task: a successful call means the change was accepted for
// processing, and its outcome must be read from the task.
class _ns1__ReconfigVM_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

//gsoap ns1 service method-action: ReconfigVM_Task "urn:vim25/8.0.0.1"
int __ns1__ReconfigVM_USCORETask(ns1__ReconfigVMRequestType* ns1__ReconfigVM_USCORETask,
                                 _ns1__ReconfigVM_USCORETaskResponse& ns1__ReconfigVM_USCORETaskResponse);
