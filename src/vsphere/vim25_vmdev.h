// vim25 calls of a machine's disk changes that need no type of their own
// beyond the device classes: the storage refresh.

class ns1__RefreshStorageInfoRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

class _ns1__RefreshStorageInfoResponse
{ public:
};

//gsoap ns1 service method-action: RefreshStorageInfo "urn:vim25/8.0.0.1"
int __ns1__RefreshStorageInfo(ns1__RefreshStorageInfoRequestType* ns1__RefreshStorageInfo,
                              _ns1__RefreshStorageInfoResponse& ns1__RefreshStorageInfoResponse);
