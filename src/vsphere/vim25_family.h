// vim25 calls of the client on a host's network and datastores, on custom
// fields and on cluster overrides: the standard and distributed switches a
// host reports in "config.network", adding and removing a standard switch,
// mounting and removing an NFS datastore, moving a datastore file, the
// CustomFieldsManager's definitions and a machine's values, and the
// per-machine DAS and DRS overrides of a cluster (with the cluster's
// "configurationEx", in which a server reports them back).

// --- switches ---------------------------------------------------------------

class ns1__HostVirtualSwitch : public ns1__DynamicData
{ public:
    std::string name 0;
    std::string key 0;
    int numPorts 0;
    int numPortsAvailable 0;
    int* mtu 0;
    std::vector<std::string> portgroup 0;
    std::vector<std::string> pnic 0;
};

// A host's part of a distributed switch, named by the switch's UUID.
class ns1__HostProxySwitch : public ns1__DynamicData
{ public:
    std::string dvsUuid 0;
    std::string dvsName 0;
    std::string key 0;
    int numPorts 0;
    int numPortsAvailable 0;
    std::vector<std::string> pnic 0;
};

class ns1__AddVirtualSwitchRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string vswitchName 1;
};

class _ns1__AddVirtualSwitchResponse
{ public:
};

class ns1__RemoveVirtualSwitchRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string vswitchName 1;
};

class _ns1__RemoveVirtualSwitchResponse
{ public:
};

//gsoap ns1 service method-action: AddVirtualSwitch "urn:vim25/8.0.0.1"
int __ns1__AddVirtualSwitch(
    ns1__AddVirtualSwitchRequestType* ns1__AddVirtualSwitch,
    _ns1__AddVirtualSwitchResponse& ns1__AddVirtualSwitchResponse);

//gsoap ns1 service method-action: RemoveVirtualSwitch "urn:vim25/8.0.0.1"
int __ns1__RemoveVirtualSwitch(
    ns1__RemoveVirtualSwitchRequestType* ns1__RemoveVirtualSwitch,
    _ns1__RemoveVirtualSwitchResponse& ns1__RemoveVirtualSwitchResponse);

// --- NFS datastores and datastore files --------------------------------------

// The access mode travels as its text ("readWrite", "readOnly").
class ns1__HostNasVolumeSpec : public ns1__DynamicData
{ public:
    std::string remoteHost 1;
    std::string remotePath 1;
    std::string localPath 1;
    std::string accessMode 1;
    std::string* type 0;
};

class ns1__CreateNasDatastoreRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__HostNasVolumeSpec* spec 1;
};

class _ns1__CreateNasDatastoreResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

class ns1__RemoveDatastoreRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* datastore 1;
};

class _ns1__RemoveDatastoreResponse
{ public:
};

class ns1__MoveDatastoreFileRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string sourceName 1;
    ns1__ManagedObjectReference* sourceDatacenter 0;
    std::string destinationName 1;
    ns1__ManagedObjectReference* destinationDatacenter 0;
    bool* force 0;
};

class _ns1__MoveDatastoreFile_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

//gsoap ns1 service method-action: CreateNasDatastore "urn:vim25/8.0.0.1"
int __ns1__CreateNasDatastore(
    ns1__CreateNasDatastoreRequestType* ns1__CreateNasDatastore,
    _ns1__CreateNasDatastoreResponse& ns1__CreateNasDatastoreResponse);

//gsoap ns1 service method-action: RemoveDatastore "urn:vim25/8.0.0.1"
int __ns1__RemoveDatastore(
    ns1__RemoveDatastoreRequestType* ns1__RemoveDatastore,
    _ns1__RemoveDatastoreResponse& ns1__RemoveDatastoreResponse);

//gsoap ns1 service method-action: MoveDatastoreFile_Task "urn:vim25/8.0.0.1"
int __ns1__MoveDatastoreFile_USCORETask(
    ns1__MoveDatastoreFileRequestType* ns1__MoveDatastoreFile_USCORETask,
    _ns1__MoveDatastoreFile_USCORETaskResponse& ns1__MoveDatastoreFile_USCORETaskResponse);

// --- custom fields ------------------------------------------------------------

class ns1__CustomFieldDef : public ns1__DynamicData
{ public:
    int key 0;
    std::string name 0;
    std::string type 0;
    std::string* managedObjectType 0;
};

class ns1__ArrayOfCustomFieldDef : public xsd__anyType
{ public:
    std::vector<ns1__CustomFieldDef*> CustomFieldDef 0;
};

class ns1__AddCustomFieldDefRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string name 1;
    std::string* moType 0;
};

class _ns1__AddCustomFieldDefResponse
{ public:
    ns1__CustomFieldDef* returnval 0;
};

class ns1__RemoveCustomFieldDefRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    int key 1;
};

class _ns1__RemoveCustomFieldDefResponse
{ public:
};

class ns1__SetCustomValueRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string key 1;
    std::string value 1;
};

class _ns1__setCustomValueResponse
{ public:
};

// A value of a custom field on an entity ("customValue").
class ns1__CustomFieldValue : public ns1__DynamicData
{ public:
    int key 0;
};

class ns1__CustomFieldStringValue : public ns1__CustomFieldValue
{ public:
    std::string value 0;
};

class ns1__ArrayOfCustomFieldValue : public xsd__anyType
{ public:
    std::vector<ns1__CustomFieldValue*> CustomFieldValue 0;
};

//gsoap ns1 service method-action: AddCustomFieldDef "urn:vim25/8.0.0.1"
int __ns1__AddCustomFieldDef(
    ns1__AddCustomFieldDefRequestType* ns1__AddCustomFieldDef,
    _ns1__AddCustomFieldDefResponse& ns1__AddCustomFieldDefResponse);

//gsoap ns1 service method-action: RemoveCustomFieldDef "urn:vim25/8.0.0.1"
int __ns1__RemoveCustomFieldDef(
    ns1__RemoveCustomFieldDefRequestType* ns1__RemoveCustomFieldDef,
    _ns1__RemoveCustomFieldDefResponse& ns1__RemoveCustomFieldDefResponse);

//gsoap ns1 service method-action: setCustomValue "urn:vim25/8.0.0.1"
int __ns1__setCustomValue(
    ns1__SetCustomValueRequestType* ns1__setCustomValue,
    _ns1__setCustomValueResponse& ns1__setCustomValueResponse);

// --- cluster overrides ----------------------------------------------------------

// The priority (DasVmPriority) and behaviour (DrsBehavior) travel as their
// texts; a member left out means "as the cluster says".
class ns1__ClusterDasVmConfigInfo : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* key 1;
    std::string* restartPriority 0;
    bool* powerOffOnIsolation 0;
};

class ns1__ClusterDasVmConfigSpec : public ns1__ArrayUpdateSpec
{ public:
    ns1__ClusterDasVmConfigInfo* info 0;
};

class ns1__ClusterDrsVmConfigInfo : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* key 1;
    bool* enabled 0;
    std::string* behavior 0;
};

class ns1__ClusterDrsVmConfigSpec : public ns1__ArrayUpdateSpec
{ public:
    ns1__ClusterDrsVmConfigInfo* info 0;
};

class ns1__ClusterConfigSpec : public ns1__DynamicData
{ public:
    std::vector<ns1__ClusterDasVmConfigSpec*> dasVmConfigSpec 0;
    std::vector<ns1__ClusterDrsVmConfigSpec*> drsVmConfigSpec 0;
};

class ns1__ReconfigureClusterRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ClusterConfigSpec* spec 1;
    bool modify 1;
};

class _ns1__ReconfigureCluster_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

//gsoap ns1 service method-action: ReconfigureCluster_Task "urn:vim25/8.0.0.1"
int __ns1__ReconfigureCluster_USCORETask(
    ns1__ReconfigureClusterRequestType* ns1__ReconfigureCluster_USCORETask,
    _ns1__ReconfigureCluster_USCORETaskResponse& ns1__ReconfigureCluster_USCORETaskResponse);

// A cluster's "configurationEx", as far as its machine overrides go.
class ns1__ComputeResourceConfigInfo : public ns1__DynamicData
{ public:
};

class ns1__ClusterConfigInfoEx : public ns1__ComputeResourceConfigInfo
{ public:
    std::vector<ns1__ClusterDasVmConfigInfo*> dasVmConfig 0;
    std::vector<ns1__ClusterDrsVmConfigInfo*> drsVmConfig 0;
};
