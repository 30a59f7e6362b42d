// vim25 guest operations: the credentials a guest call carries, the guest's
// processes and environment, its files and the transfers into and out of
// it, and the faults a guest answers with.

// The credentials of a guest call. The server reads the subclass from the
// xsi:type that the binding writes for it.
class ns1__GuestAuthentication : public ns1__DynamicData
{ public:
    bool interactiveSession 1;
};

class ns1__NamePasswordAuthentication : public ns1__GuestAuthentication
{ public:
    std::string username 1;
    std::string password 1;
};

// Faults of the guest.
class ns1__InvalidGuestLogin : public ns1__GuestOperationsFault
{ public:
};

class ns1__GuestAuthenticationChallenge : public ns1__GuestOperationsFault
{ public:
    ns1__GuestAuthentication* serverChallenge 1;
    LONG64 sessionID 1;
};

class ns1__GuestPermissionDenied : public ns1__GuestOperationsFault
{ public:
};

class ns1__GuestProcessNotFound : public ns1__GuestOperationsFault
{ public:
    LONG64 pid 1;
};

class ns1__GuestComponentsOutOfDate : public ns1__GuestOperationsFault
{ public:
};

class ns1__OperationDisabledByGuest : public ns1__GuestOperationsFault
{ public:
};

class ns1__OperationNotSupportedByGuest : public ns1__GuestOperationsFault
{ public:
};

class ns1__TooManyGuestLogons : public ns1__GuestOperationsFault
{ public:
};

class ns1__CannotDeleteFile : public ns1__FileFault
{ public:
};

class ns1__NotADirectory : public ns1__FileFault
{ public:
};

class ns1__NotAFile : public ns1__FileFault
{ public:
};

class ns1__DirectoryNotEmpty : public ns1__FileFault
{ public:
};

// Processes and environment.
class ns1__GuestProgramSpec : public ns1__DynamicData
{ public:
    std::string programPath 1;
    std::string arguments 1;
    std::string* workingDirectory 0;
    std::vector<std::string> envVariables 0;
};

class ns1__GuestProcessInfo : public ns1__DynamicData
{ public:
    std::string name 1;
    LONG64 pid 1;
    std::string owner 1;
    std::string cmdLine 1;
    time_t startTime 1;
    time_t* endTime 0;
    int* exitCode 0;
};

// Files. A listing carries the attributes of the guest's kind (POSIX or
// Windows) in the attributes slot.
class ns1__GuestFileAttributes : public ns1__DynamicData
{ public:
    time_t* modificationTime 0;
    time_t* accessTime 0;
    std::string* symlinkTarget 0;
};

class ns1__GuestPosixFileAttributes : public ns1__GuestFileAttributes
{ public:
    int* ownerId 0;
    int* groupId 0;
    LONG64* permissions 0;
};

class ns1__GuestWindowsFileAttributes : public ns1__GuestFileAttributes
{ public:
    bool* hidden 0;
    bool* readOnly 0;
    time_t* createTime 0;
};

class ns1__GuestFileInfo : public ns1__DynamicData
{ public:
    std::string path 1;
    std::string type 1;
    LONG64 size 1;
    ns1__GuestFileAttributes* attributes 0;
};

class ns1__GuestListFileInfo : public ns1__DynamicData
{ public:
    std::vector<ns1__GuestFileInfo*> files 0;
    int remaining 1;
};

class ns1__FileTransferInformation : public ns1__DynamicData
{ public:
    ns1__GuestFileAttributes* attributes 0;
    LONG64 size 1;
    std::string url 1;
};

// Requests and responses. Every request names the guest's manager, the
// machine and the credentials first.
class ns1__ValidateCredentialsInGuestRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* vm 1;
    ns1__GuestAuthentication* auth 1;
};

class _ns1__ValidateCredentialsInGuestResponse
{ public:
};

class ns1__ReadEnvironmentVariableInGuestRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* vm 1;
    ns1__GuestAuthentication* auth 1;
    std::vector<std::string> names 0;
};

class _ns1__ReadEnvironmentVariableInGuestResponse
{ public:
    std::vector<std::string> returnval 0;
};

class ns1__StartProgramInGuestRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* vm 1;
    ns1__GuestAuthentication* auth 1;
    ns1__GuestProgramSpec* spec 1;
};

class _ns1__StartProgramInGuestResponse
{ public:
    LONG64 returnval 1;
};

class ns1__ListProcessesInGuestRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* vm 1;
    ns1__GuestAuthentication* auth 1;
    std::vector<LONG64> pids 0;
};

class _ns1__ListProcessesInGuestResponse
{ public:
    std::vector<ns1__GuestProcessInfo*> returnval 0;
};

class ns1__TerminateProcessInGuestRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* vm 1;
    ns1__GuestAuthentication* auth 1;
    LONG64 pid 1;
};

class _ns1__TerminateProcessInGuestResponse
{ public:
};

class ns1__CreateTemporaryFileInGuestRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* vm 1;
    ns1__GuestAuthentication* auth 1;
    std::string prefix 1;
    std::string suffix 1;
    std::string* directoryPath 0;
};

class _ns1__CreateTemporaryFileInGuestResponse
{ public:
    std::string returnval 1;
};

class ns1__DeleteFileInGuestRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* vm 1;
    ns1__GuestAuthentication* auth 1;
    std::string filePath 1;
};

class _ns1__DeleteFileInGuestResponse
{ public:
};

class ns1__MakeDirectoryInGuestRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* vm 1;
    ns1__GuestAuthentication* auth 1;
    std::string directoryPath 1;
    bool createParentDirectories 1;
};

class _ns1__MakeDirectoryInGuestResponse
{ public:
};

class ns1__DeleteDirectoryInGuestRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* vm 1;
    ns1__GuestAuthentication* auth 1;
    std::string directoryPath 1;
    bool recursive 1;
};

class _ns1__DeleteDirectoryInGuestResponse
{ public:
};

class ns1__MoveFileInGuestRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* vm 1;
    ns1__GuestAuthentication* auth 1;
    std::string srcFilePath 1;
    std::string dstFilePath 1;
    bool overwrite 1;
};

class _ns1__MoveFileInGuestResponse
{ public:
};

class ns1__InitiateFileTransferToGuestRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* vm 1;
    ns1__GuestAuthentication* auth 1;
    std::string guestFilePath 1;
    ns1__GuestFileAttributes* fileAttributes 1;
    LONG64 fileSize 1;
    bool overwrite 1;
};

class _ns1__InitiateFileTransferToGuestResponse
{ public:
    std::string returnval 1;
};

class ns1__InitiateFileTransferFromGuestRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* vm 1;
    ns1__GuestAuthentication* auth 1;
    std::string guestFilePath 1;
};

class _ns1__InitiateFileTransferFromGuestResponse
{ public:
    ns1__FileTransferInformation* returnval 0;
};

class ns1__ListFilesInGuestRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* vm 1;
    ns1__GuestAuthentication* auth 1;
    std::string filePath 1;
    int* index 0;
    int* maxResults 0;
    std::string* matchPattern 0;
};

class _ns1__ListFilesInGuestResponse
{ public:
    ns1__GuestListFileInfo* returnval 0;
};

//gsoap ns1 service method-action: ValidateCredentialsInGuest "urn:vim25/8.0.0.1"
int __ns1__ValidateCredentialsInGuest(ns1__ValidateCredentialsInGuestRequestType* ns1__ValidateCredentialsInGuest,
                                      _ns1__ValidateCredentialsInGuestResponse& ns1__ValidateCredentialsInGuestResponse);

//gsoap ns1 service method-action: ReadEnvironmentVariableInGuest "urn:vim25/8.0.0.1"
int __ns1__ReadEnvironmentVariableInGuest(
    ns1__ReadEnvironmentVariableInGuestRequestType* ns1__ReadEnvironmentVariableInGuest,
    _ns1__ReadEnvironmentVariableInGuestResponse& ns1__ReadEnvironmentVariableInGuestResponse);

//gsoap ns1 service method-action: StartProgramInGuest "urn:vim25/8.0.0.1"
int __ns1__StartProgramInGuest(ns1__StartProgramInGuestRequestType* ns1__StartProgramInGuest,
                               _ns1__StartProgramInGuestResponse& ns1__StartProgramInGuestResponse);

//gsoap ns1 service method-action: ListProcessesInGuest "urn:vim25/8.0.0.1"
int __ns1__ListProcessesInGuest(ns1__ListProcessesInGuestRequestType* ns1__ListProcessesInGuest,
                                _ns1__ListProcessesInGuestResponse& ns1__ListProcessesInGuestResponse);

//gsoap ns1 service method-action: TerminateProcessInGuest "urn:vim25/8.0.0.1"
int __ns1__TerminateProcessInGuest(ns1__TerminateProcessInGuestRequestType* ns1__TerminateProcessInGuest,
                                   _ns1__TerminateProcessInGuestResponse& ns1__TerminateProcessInGuestResponse);

//gsoap ns1 service method-action: CreateTemporaryFileInGuest "urn:vim25/8.0.0.1"
int __ns1__CreateTemporaryFileInGuest(ns1__CreateTemporaryFileInGuestRequestType* ns1__CreateTemporaryFileInGuest,
                                      _ns1__CreateTemporaryFileInGuestResponse& ns1__CreateTemporaryFileInGuestResponse);

//gsoap ns1 service method-action: DeleteFileInGuest "urn:vim25/8.0.0.1"
int __ns1__DeleteFileInGuest(ns1__DeleteFileInGuestRequestType* ns1__DeleteFileInGuest,
                             _ns1__DeleteFileInGuestResponse& ns1__DeleteFileInGuestResponse);

//gsoap ns1 service method-action: MakeDirectoryInGuest "urn:vim25/8.0.0.1"
int __ns1__MakeDirectoryInGuest(ns1__MakeDirectoryInGuestRequestType* ns1__MakeDirectoryInGuest,
                                _ns1__MakeDirectoryInGuestResponse& ns1__MakeDirectoryInGuestResponse);

//gsoap ns1 service method-action: DeleteDirectoryInGuest "urn:vim25/8.0.0.1"
int __ns1__DeleteDirectoryInGuest(ns1__DeleteDirectoryInGuestRequestType* ns1__DeleteDirectoryInGuest,
                                  _ns1__DeleteDirectoryInGuestResponse& ns1__DeleteDirectoryInGuestResponse);

//gsoap ns1 service method-action: MoveFileInGuest "urn:vim25/8.0.0.1"
int __ns1__MoveFileInGuest(ns1__MoveFileInGuestRequestType* ns1__MoveFileInGuest,
                           _ns1__MoveFileInGuestResponse& ns1__MoveFileInGuestResponse);

//gsoap ns1 service method-action: InitiateFileTransferToGuest "urn:vim25/8.0.0.1"
int __ns1__InitiateFileTransferToGuest(
    ns1__InitiateFileTransferToGuestRequestType* ns1__InitiateFileTransferToGuest,
    _ns1__InitiateFileTransferToGuestResponse& ns1__InitiateFileTransferToGuestResponse);

//gsoap ns1 service method-action: InitiateFileTransferFromGuest "urn:vim25/8.0.0.1"
int __ns1__InitiateFileTransferFromGuest(
    ns1__InitiateFileTransferFromGuestRequestType* ns1__InitiateFileTransferFromGuest,
    _ns1__InitiateFileTransferFromGuestResponse& ns1__InitiateFileTransferFromGuestResponse);

//gsoap ns1 service method-action: ListFilesInGuest "urn:vim25/8.0.0.1"
int __ns1__ListFilesInGuest(ns1__ListFilesInGuestRequestType* ns1__ListFilesInGuest,
                            _ns1__ListFilesInGuestResponse& ns1__ListFilesInGuestResponse);
