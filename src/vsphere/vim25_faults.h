// vim25 faults: the MethodFault hierarchy as far as the library tells
// faults apart, and LocalizedMethodFault, which carries a fault in task
// information and in missing properties. A server's SOAP fault names the
// class in the xsi:type of its detail element; a class that is not declared
// here reads as a bare xsd__anyType.

class ns1__LocalizedMethodFault;

class ns1__MethodFault : public xsd__anyType
{ public:
    ns1__LocalizedMethodFault* faultCause 0;
    std::vector<ns1__LocalizableMessage*> faultMessage 0;
};

class ns1__LocalizedMethodFault : public ns1__DynamicData
{ public:
    ns1__MethodFault* fault 1;
    std::string* localizedMessage 0;
};

class ns1__RuntimeFault : public ns1__MethodFault
{ public:
};

class ns1__VimFault : public ns1__MethodFault
{ public:
};

// Runtime faults.
class ns1__InvalidArgument : public ns1__RuntimeFault
{ public:
    std::string* invalidProperty 0;
};

class ns1__InvalidRequest : public ns1__RuntimeFault
{ public:
};

class ns1__InvalidType : public ns1__InvalidRequest
{ public:
    std::string* argument 0;
};

class ns1__MethodNotFound : public ns1__InvalidRequest
{ public:
    ns1__ManagedObjectReference* receiver 0;
    std::string* method 0;
};

class ns1__ManagedObjectNotFound : public ns1__RuntimeFault
{ public:
    ns1__ManagedObjectReference* obj 0;
};

class ns1__NotEnoughLicenses : public ns1__RuntimeFault
{ public:
};

class ns1__NotImplemented : public ns1__RuntimeFault
{ public:
};

class ns1__NotSupported : public ns1__RuntimeFault
{ public:
};

class ns1__RequestCanceled : public ns1__RuntimeFault
{ public:
};

class ns1__SecurityError : public ns1__RuntimeFault
{ public:
};

class ns1__NoPermission : public ns1__SecurityError
{ public:
    ns1__ManagedObjectReference* object 0;
    std::string* privilegeId 0;
};

class ns1__NotAuthenticated : public ns1__NoPermission
{ public:
};

class ns1__RestrictedVersion : public ns1__SecurityError
{ public:
};

class ns1__SystemError : public ns1__RuntimeFault
{ public:
    std::string* reason 0;
};

// Faults of the property collector.
class ns1__InvalidCollectorVersion : public ns1__MethodFault
{ public:
};

class ns1__InvalidProperty : public ns1__MethodFault
{ public:
    std::string* name 0;
};

// vim faults.
class ns1__AlreadyExists : public ns1__VimFault
{ public:
    std::string* name 0;
};

class ns1__AlreadyUpgraded : public ns1__VimFault
{ public:
};

class ns1__ConcurrentAccess : public ns1__VimFault
{ public:
};

class ns1__DuplicateName : public ns1__VimFault
{ public:
    std::string* name 0;
    ns1__ManagedObjectReference* object 0;
};

class ns1__FileFault : public ns1__VimFault
{ public:
    std::string* file 0;
};

class ns1__FileAlreadyExists : public ns1__FileFault
{ public:
};

class ns1__FileNotFound : public ns1__FileFault
{ public:
};

class ns1__NoDiskSpace : public ns1__FileFault
{ public:
    std::string* datastore 0;
};

class ns1__GuestOperationsFault : public ns1__VimFault
{ public:
};

class ns1__GuestOperationsUnavailable : public ns1__GuestOperationsFault
{ public:
};

class ns1__HostConfigFault : public ns1__VimFault
{ public:
};

class ns1__InsufficientResourcesFault : public ns1__VimFault
{ public:
};

class ns1__InvalidDatastore : public ns1__VimFault
{ public:
    ns1__ManagedObjectReference* datastore 0;
    std::string* name 0;
};

class ns1__InvalidFolder : public ns1__VimFault
{ public:
    ns1__ManagedObjectReference* target 0;
};

class ns1__InvalidLocale : public ns1__VimFault
{ public:
};

class ns1__InvalidLogin : public ns1__VimFault
{ public:
};

class ns1__InvalidName : public ns1__VimFault
{ public:
    std::string* name 0;
    ns1__ManagedObjectReference* entity 0;
};

class ns1__InvalidPrivilege : public ns1__VimFault
{ public:
    std::string* privilege 0;
};

class ns1__InvalidState : public ns1__VimFault
{ public:
};

class ns1__InvalidPowerState : public ns1__InvalidState
{ public:
};

class ns1__NoDiskFound : public ns1__VimFault
{ public:
};

class ns1__NotFound : public ns1__VimFault
{ public:
};

class ns1__OutOfBounds : public ns1__VimFault
{ public:
    std::string* argumentName 0;
};

class ns1__ResourceInUse : public ns1__VimFault
{ public:
    std::string* type 0;
    std::string* name 0;
};

class ns1__SnapshotFault : public ns1__VimFault
{ public:
};

class ns1__ApplicationQuiesceFault : public ns1__SnapshotFault
{ public:
};

class ns1__FilesystemQuiesceFault : public ns1__SnapshotFault
{ public:
};

class ns1__SnapshotNoChange : public ns1__SnapshotFault
{ public:
};

class ns1__TaskInProgress : public ns1__VimFault
{ public:
    ns1__ManagedObjectReference* task 0;
};

class ns1__Timedout : public ns1__VimFault
{ public:
};

class ns1__VAppConfigFault : public ns1__VimFault
{ public:
};

class ns1__VmConfigFault : public ns1__VimFault
{ public:
};

class ns1__GenericVmConfigFault : public ns1__VmConfigFault
{ public:
    std::string* reason 0;
};

class ns1__InvalidFormat : public ns1__VmConfigFault
{ public:
};

class ns1__InvalidSnapshotFormat : public ns1__InvalidFormat
{ public:
};
