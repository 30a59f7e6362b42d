// vim25 calls of the client on OVF descriptors: CreateImportSpec on the
// OVF manager, which turns a descriptor into the configuration of a new
// machine and the list of files its import uploads.

// What a descriptor's import is asked for. The calls of this library send
// the parameters empty: the server's defaults.
class ns1__OvfManagerCommonParams : public ns1__DynamicData
{ public:
    std::string locale 1;
    std::string deploymentOption 1;
    std::vector<ns1__KeyValue*> msgBundle 0;
    std::vector<std::string> importOption 0;
};

class ns1__OvfCreateImportSpecParams : public ns1__OvfManagerCommonParams
{ public:
    std::string entityName 1;
    ns1__ManagedObjectReference* hostSystem 0;
};

// The server's answer: the import's configuration, the files to upload,
// and what it found wrong with the descriptor.
class ns1__OvfCreateImportSpecResult : public ns1__DynamicData
{ public:
    ns1__ImportSpec* importSpec 0;
    std::vector<ns1__OvfFileItem*> fileItem 0;
    std::vector<ns1__LocalizedMethodFault*> warning 0;
    std::vector<ns1__LocalizedMethodFault*> error 0;
};

class ns1__CreateImportSpecRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string ovfDescriptor 1;
    ns1__ManagedObjectReference* resourcePool 1;
    ns1__ManagedObjectReference* datastore 1;
    ns1__OvfCreateImportSpecParams* cisp 1;
};

class _ns1__CreateImportSpecResponse
{ public:
    ns1__OvfCreateImportSpecResult* returnval 1;
};

//gsoap ns1 service method-action: CreateImportSpec "urn:vim25/8.0.0.1"
int __ns1__CreateImportSpec(
    ns1__CreateImportSpecRequestType* ns1__CreateImportSpec,
    _ns1__CreateImportSpecResponse& ns1__CreateImportSpecResponse);
