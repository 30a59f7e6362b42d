// vim25 session: the service content, and logging in and out.

class ns1__AboutInfo : public ns1__DynamicData
{ public:
    std::string* name 0;
    std::string* fullName 0;
    std::string* vendor 0;
    std::string* version 0;
    std::string* build 0;
    std::string* localeVersion 0;
    std::string* localeBuild 0;
    std::string* osType 0;
    std::string* productLineId 0;
    // Texts in this class are pointers, so each needs a null check before it is compared or
    // printed.
    std::string* apiType 0;
    std::string* apiVersion 0;
    std::string* instanceUuid 0;
    std::string* licenseProductName 0;
    std::string* licenseProductVersion 0;
};

// The starting point for the other calls: its references supply the _this object of later
// requests. A service that does not offer a manager leaves that reference null, so test the one
// needed before building a request with it.
class ns1__ServiceContent : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* rootFolder 0;
    // The object on which RetrieveProperties is called, and so needed for reading any property.
    ns1__ManagedObjectReference* propertyCollector 0;
    ns1__ManagedObjectReference* viewManager 0;
    ns1__AboutInfo* about 0;
    ns1__ManagedObjectReference* setting 0;
    ns1__ManagedObjectReference* userDirectory 0;
    // The _this of both Login and Logout; without it no session can be opened, so the service
    // content has to be fetched first.
    ns1__ManagedObjectReference* sessionManager 0;
    ns1__ManagedObjectReference* authorizationManager 0;
    ns1__ManagedObjectReference* serviceManager 0;
    ns1__ManagedObjectReference* perfManager 0;
    ns1__ManagedObjectReference* scheduledTaskManager 0;
    ns1__ManagedObjectReference* alarmManager 0;
    ns1__ManagedObjectReference* eventManager 0;
    ns1__ManagedObjectReference* taskManager 0;
    ns1__ManagedObjectReference* extensionManager 0;
    ns1__ManagedObjectReference* customizationSpecManager 0;
    ns1__ManagedObjectReference* customFieldsManager 0;
    ns1__ManagedObjectReference* accountManager 0;
    ns1__ManagedObjectReference* diagnosticManager 0;
    ns1__ManagedObjectReference* licenseManager 0;
    ns1__ManagedObjectReference* searchIndex 0;
    // The target of MakeDirectory and DeleteDatastoreFile_Task. Searching a datastore goes to a
    // browser object instead, which is not listed here.
    ns1__ManagedObjectReference* fileManager 0;
    ns1__ManagedObjectReference* datastoreNamespaceManager 0;
    // The target of the disk geometry query.
    ns1__ManagedObjectReference* virtualDiskManager 0;
    ns1__ManagedObjectReference* virtualizationManager 0;
    ns1__ManagedObjectReference* snmpSystem 0;
    ns1__ManagedObjectReference* vmProvisioningChecker 0;
    ns1__ManagedObjectReference* vmCompatibilityChecker 0;
    // The target of CreateImportSpec.
    ns1__ManagedObjectReference* ovfManager 0;
    ns1__ManagedObjectReference* ipPoolManager 0;
    ns1__ManagedObjectReference* dvSwitchManager 0;
    ns1__ManagedObjectReference* hostProfileManager 0;
    ns1__ManagedObjectReference* clusterProfileManager 0;
    ns1__ManagedObjectReference* complianceManager 0;
    ns1__ManagedObjectReference* localizationManager 0;
    ns1__ManagedObjectReference* storageResourceManager 0;
    ns1__ManagedObjectReference* guestOperationsManager 0;
};

class ns1__UserSession : public ns1__DynamicData
{ public:
    std::string* key 0;
    std::string* userName 0;
    std::string* fullName 0;
    // A pointer, so a missing time is null and is not mistaken for time 0, the start of 1970.
    time_t* loginTime 0;
    time_t* lastActiveTime 0;
    std::string* locale 0;
    std::string* messageLocale 0;
};

// The first call of a connection. It needs no login, and its _this is the well-known
// ServiceInstance object, the one reference a client builds itself instead of receiving it.
class ns1__RetrieveServiceContentRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

// The pointer may be null even after a call that succeeded, so check it before following any
// manager.
class _ns1__RetrieveServiceContentResponse
{ public:
    ns1__ServiceContent* returnval 0;
};

// Sent after the service content is known, because _this is the session manager found there.
class ns1__LoginRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string userName 1;
    std::string password 1;
    // Null leaves the element out and with it the choice of language to the server; an empty text
    // would be sent as a value.
    std::string* locale 0;
};

// Returns a description of the session. The requests have no member for its key: the session is
// tied to the HTTP cookie, which later calls on the same connection state must send back.
class _ns1__LoginResponse
{ public:
    ns1__UserSession* returnval 0;
};

// Names the session manager and no session, so the one that ends is the session the call itself is
// made in.
class ns1__LogoutRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

// Empty on purpose: success or failure shows in the return code of the call and not in the answer.
class _ns1__LogoutResponse
{ public:
};

//gsoap ns1 service method-action: RetrieveServiceContent "urn:vim25/8.0.0.1"
int __ns1__RetrieveServiceContent(
    ns1__RetrieveServiceContentRequestType* ns1__RetrieveServiceContent,
    _ns1__RetrieveServiceContentResponse& ns1__RetrieveServiceContentResponse);

//gsoap ns1 service method-action: Login "urn:vim25/8.0.0.1"
int __ns1__Login(
    ns1__LoginRequestType* ns1__Login,
    _ns1__LoginResponse& ns1__LoginResponse);

//gsoap ns1 service method-action: Logout "urn:vim25/8.0.0.1"
int __ns1__Logout(
    ns1__LogoutRequestType* ns1__Logout,
    _ns1__LogoutResponse& ns1__LogoutResponse);
