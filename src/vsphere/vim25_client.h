// vim25 for the client's host facts and placement: licences and their
// assignment, roles, the server's time, folder lookup and creation, and what
// a host offers new virtual machines (its configuration target).
// Members follow the schema's order, which the server expects in a request.

class ns1__KeyValue : public ns1__DynamicData
{ public:
    std::string key 1;
    // The number after a member is its least number of occurrences: 1 marks a required element, 0
    // an optional one.
    std::string value 1;
};

// Optional members need care when read: a missing used is a null pointer, which is not the same as
// 0 in use, and missing lists are empty vectors.
class ns1__LicenseManagerLicenseInfo : public ns1__DynamicData
{ public:
    std::string licenseKey 1;
    std::string editionKey 1;
    std::string name 1;
    int total 1;
    int* used 0;
    std::string costUnit 1;
    // The values here can be of any declared type, whereas labels hold plain strings.
    std::vector<ns1__KeyAnyValue*> properties 0;
    std::vector<ns1__KeyValue*> labels 0;
};

// The member carries the item type's name because gSOAP takes the XML element name from it;
// renamed, it would no longer match the list's elements.
class ns1__ArrayOfLicenseManagerLicenseInfo : public xsd__anyType
{ public:
    std::vector<ns1__LicenseManagerLicenseInfo*> LicenseManagerLicenseInfo 0;
};

class ns1__LicenseAssignmentManagerLicenseAssignment : public ns1__DynamicData
{ public:
    std::string entityId 1;
    // Null when the server leaves it out, which differs from an empty string.
    std::string* scope 0;
    std::string* entityDisplayName 0;
    // May be null, so test it before reading the licence.
    ns1__LicenseManagerLicenseInfo* assignedLicense 0;
    std::vector<ns1__KeyAnyValue*> properties 0;
};

class ns1__AuthorizationRole : public ns1__DynamicData
{ public:
    int roleId 1;
    bool system 1;
    std::string name 1;
    // Null when absent, while roleId, system and name are required.
    ns1__Description* info 0;
    std::vector<std::string> privilege 0;
};

class ns1__ArrayOfAuthorizationRole : public xsd__anyType
{ public:
    std::vector<ns1__AuthorizationRole*> AuthorizationRole 0;
};

// Base of the datastore and network entries below. Its members come first in their XML, ahead of
// those the derived class adds.
class ns1__VirtualMachineTargetInfo : public ns1__DynamicData
{ public:
    std::string name 1;
    std::vector<std::string> configurationTag 0;
};

class ns1__VirtualMachineDatastoreInfo : public ns1__VirtualMachineTargetInfo
{ public:
    ns1__DatastoreSummary* datastore 0;
};

// The reference may be missing even though name and accessible are required.
class ns1__NetworkSummary : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* network 0;
    std::string name 1;
    bool accessible 1;
};

// Inherits a name of its own, apart from the one inside the optional network summary.
class ns1__VirtualMachineNetworkInfo : public ns1__VirtualMachineTargetInfo
{ public:
    ns1__NetworkSummary* network 0;
    std::string* vswitch 0;
};

// Does not derive from VirtualMachineTargetInfo, so it has no name or configurationTag; the name
// to read is portgroupName.
class ns1__DistributedVirtualPortgroupInfo : public ns1__DynamicData
{ public:
    std::string switchName 1;
    std::string switchUuid 1;
    std::string portgroupName 1;
    std::string portgroupKey 1;
    std::string portgroupType 1;
    bool uplinkPortgroup 1;
    ns1__ManagedObjectReference* portgroup 0;
};

// Only the lists the client reads; the server's other members are skipped.
class ns1__ConfigTarget : public ns1__DynamicData
{ public:
    int numCpus 1;
    int numCpuCores 1;
    int numNumaNodes 1;
    // These three lists are empty when the reply has no such entries.
    std::vector<ns1__VirtualMachineDatastoreInfo*> datastore 0;
    std::vector<ns1__VirtualMachineNetworkInfo*> network 0;
    std::vector<ns1__DistributedVirtualPortgroupInfo*> distributedVirtualPortgroup 0;
};

// _USCORE is gSOAP's spelling of an underscore in an XML name, so this member travels as the
// element _this, the managed object the call is made on. The other request types do the same.
class ns1__CurrentTimeRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

// The leading underscore makes gSOAP treat the class as an element rather than a schema type. The
// time_t is read from an xsd:dateTime and counts whole seconds.
class _ns1__CurrentTimeResponse
{ public:
    time_t returnval 1;
};

class ns1__QueryAssignedLicensesRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    // Null leaves the element out of the request.
    std::string* entityId 0;
};

// A reply without assignments gives an empty vector.
class _ns1__QueryAssignedLicensesResponse
{ public:
    std::vector<ns1__LicenseAssignmentManagerLicenseAssignment*> returnval 0;
};

// Looks for a child called name beneath entity; _this is the search index, not the parent.
class ns1__FindChildRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* entity 1;
    std::string name 1;
};

// The result is optional: a null returnval means no child was found and must be tested for.
class _ns1__FindChildResponse
{ public:
    ns1__ManagedObjectReference* returnval 0;
};

// Here _this is the parent folder that receives the new one.
class ns1__CreateFolderRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string name 1;
};

// Required, unlike the result of FindChild: a reply that succeeds names the new folder.
class _ns1__CreateFolderResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

class ns1__QueryConfigTargetRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    // Optional; left out of the request when null.
    ns1__ManagedObjectReference* host 0;
};

// May be null, so test it before reading the target's lists.
class _ns1__QueryConfigTargetResponse
{ public:
    ns1__ConfigTarget* returnval 0;
};

//gsoap ns1 service method-action: CurrentTime "urn:vim25/8.0.0.1"
int __ns1__CurrentTime(ns1__CurrentTimeRequestType* ns1__CurrentTime, _ns1__CurrentTimeResponse& ns1__CurrentTimeResponse);

//gsoap ns1 service method-action: QueryAssignedLicenses "urn:vim25/8.0.0.1"
int __ns1__QueryAssignedLicenses(ns1__QueryAssignedLicensesRequestType* ns1__QueryAssignedLicenses,
                                 _ns1__QueryAssignedLicensesResponse& ns1__QueryAssignedLicensesResponse);

//gsoap ns1 service method-action: FindChild "urn:vim25/8.0.0.1"
int __ns1__FindChild(ns1__FindChildRequestType* ns1__FindChild, _ns1__FindChildResponse& ns1__FindChildResponse);

//gsoap ns1 service method-action: CreateFolder "urn:vim25/8.0.0.1"
int __ns1__CreateFolder(ns1__CreateFolderRequestType* ns1__CreateFolder,
                        _ns1__CreateFolderResponse& ns1__CreateFolderResponse);

//gsoap ns1 service method-action: QueryConfigTarget "urn:vim25/8.0.0.1"
int __ns1__QueryConfigTarget(ns1__QueryConfigTargetRequestType* ns1__QueryConfigTarget,
                             _ns1__QueryConfigTargetResponse& ns1__QueryConfigTargetResponse);
