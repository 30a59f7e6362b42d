// vim25 calls of the client on whole machines: destroying one, registering a
// machine's configuration file in a folder and taking one out of the
// inventory again.

// --- destroy, register, unregister --------------------------------------------

class ns1__DestroyRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

class _ns1__Destroy_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

class ns1__RegisterVMRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string path 1;
    std::string* name 0;
    bool asTemplate 1;
    ns1__ManagedObjectReference* pool 0;
    ns1__ManagedObjectReference* host 0;
};

class _ns1__RegisterVM_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

class ns1__UnregisterVMRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

class _ns1__UnregisterVMResponse
{ public:
};

//gsoap ns1 service method-action: Destroy_Task "urn:vim25/8.0.0.1"
int __ns1__Destroy_USCORETask(
    ns1__DestroyRequestType* ns1__Destroy_USCORETask,
    _ns1__Destroy_USCORETaskResponse& ns1__Destroy_USCORETaskResponse);

//gsoap ns1 service method-action: RegisterVM_Task "urn:vim25/8.0.0.1"
int __ns1__RegisterVM_USCORETask(
    ns1__RegisterVMRequestType* ns1__RegisterVM_USCORETask,
    _ns1__RegisterVM_USCORETaskResponse& ns1__RegisterVM_USCORETaskResponse);

//gsoap ns1 service method-action: UnregisterVM "urn:vim25/8.0.0.1"
int __ns1__UnregisterVM(
    ns1__UnregisterVMRequestType* ns1__UnregisterVM,
    _ns1__UnregisterVMResponse& ns1__UnregisterVMResponse);
