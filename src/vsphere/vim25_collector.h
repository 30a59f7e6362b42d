// vim25 property collector, incremental side: property filters and the
// update sets that WaitForUpdates and CheckForUpdates answer. The one-shot
// RetrieveProperties and the selection objects it shares with these calls are
// in vim25_properties.h.

enum ns1__ObjectUpdateKind
{
    ns1__ObjectUpdateKind__modify,
    ns1__ObjectUpdateKind__enter,
    ns1__ObjectUpdateKind__leave
};

enum ns1__PropertyChangeOp
{
    ns1__PropertyChangeOp__add,
    ns1__PropertyChangeOp__remove,
    ns1__PropertyChangeOp__assign,
    ns1__PropertyChangeOp__indirectRemove
};

// A machine's power state as a property value ("runtime.powerState"):
// kept as its text (poweredOn, poweredOff, suspended), which the
// conversions read.
class ns1__VirtualMachinePowerState : public xsd__anySimpleType
{ public:
    std::string __item;
};

class ns1__PropertyChange : public ns1__DynamicData
{ public:
    std::string name 1;
    enum ns1__PropertyChangeOp op 1;
    xsd__anyType* val 0;
};

class ns1__ObjectUpdate : public ns1__DynamicData
{ public:
    enum ns1__ObjectUpdateKind kind 1;
    ns1__ManagedObjectReference* obj 1;
    std::vector<ns1__PropertyChange*> changeSet 0;
    std::vector<ns1__MissingProperty*> missingSet 0;
};

class ns1__MissingObject : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* obj 1;
    ns1__LocalizedMethodFault* fault 1;
};

class ns1__PropertyFilterUpdate : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* filter 1;
    std::vector<ns1__ObjectUpdate*> objectSet 0;
    std::vector<ns1__MissingObject*> missingSet 0;
};

class ns1__UpdateSet : public ns1__DynamicData
{ public:
    std::string version 1;
    std::vector<ns1__PropertyFilterUpdate*> filterSet 0;
    bool* truncated 0;
};

class ns1__CreateFilterRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__PropertyFilterSpec* spec 1;
    bool partialUpdates 1;
};

class _ns1__CreateFilterResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

class ns1__DestroyPropertyFilterRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

class _ns1__DestroyPropertyFilterResponse
{ public:
};

class ns1__WaitForUpdatesRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string* version 0;
};

class _ns1__WaitForUpdatesResponse
{ public:
    ns1__UpdateSet* returnval 1;
};

class ns1__CheckForUpdatesRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string* version 0;
};

// Nothing new since the version: no returnval.
class _ns1__CheckForUpdatesResponse
{ public:
    ns1__UpdateSet* returnval 0;
};

class ns1__CancelWaitForUpdatesRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

class _ns1__CancelWaitForUpdatesResponse
{ public:
};

//gsoap ns1 service method-action: CreateFilter "urn:vim25/8.0.0.1"
int __ns1__CreateFilter(
    ns1__CreateFilterRequestType* ns1__CreateFilter,
    _ns1__CreateFilterResponse& ns1__CreateFilterResponse);

//gsoap ns1 service method-action: DestroyPropertyFilter "urn:vim25/8.0.0.1"
int __ns1__DestroyPropertyFilter(
    ns1__DestroyPropertyFilterRequestType* ns1__DestroyPropertyFilter,
    _ns1__DestroyPropertyFilterResponse& ns1__DestroyPropertyFilterResponse);

//gsoap ns1 service method-action: WaitForUpdates "urn:vim25/8.0.0.1"
int __ns1__WaitForUpdates(
    ns1__WaitForUpdatesRequestType* ns1__WaitForUpdates,
    _ns1__WaitForUpdatesResponse& ns1__WaitForUpdatesResponse);

//gsoap ns1 service method-action: CheckForUpdates "urn:vim25/8.0.0.1"
int __ns1__CheckForUpdates(
    ns1__CheckForUpdatesRequestType* ns1__CheckForUpdates,
    _ns1__CheckForUpdatesResponse& ns1__CheckForUpdatesResponse);

//gsoap ns1 service method-action: CancelWaitForUpdates "urn:vim25/8.0.0.1"
int __ns1__CancelWaitForUpdates(
    ns1__CancelWaitForUpdatesRequestType* ns1__CancelWaitForUpdates,
    _ns1__CancelWaitForUpdatesResponse& ns1__CancelWaitForUpdatesResponse);
