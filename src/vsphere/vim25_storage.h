// vim25 storage: datastores and their clusters (StoragePod), the hosts that
// mount a datastore, a host's file-system volumes and storage devices (host
// bus adapters, LUNs and the SCSI topology between them), and the
// FileManager and HostDatastoreBrowser calls on datastore files. Every
// subclass a server sends in a typed slot is declared, so that the library
// can tell VMFS from NAS volumes and iSCSI from Fibre Channel adapters.

// --- datastores -----------------------------------------------------------

class ns1__DatastoreInfo : public ns1__DynamicData
{ public:
    std::string name 0;
    std::string url 0;
    LONG64 freeSpace 0;
    LONG64 maxFileSize 0;
    // Null when not reported; a limit of 0 would mean something else, so do not replace one by the
    // other.
    LONG64* maxVirtualDiskCapacity 0;
};

// Empty because the type itself is the information: the xsi:type in the XML selects this class,
// and a dynamic_cast on a DatastoreInfo pointer then tells the kind. Elements without a member
// here are skipped on reading unless strict parsing is on.
class ns1__VmfsDatastoreInfo : public ns1__DatastoreInfo
{ public:
};

class ns1__NasDatastoreInfo : public ns1__DatastoreInfo
{ public:
};

// The one datastore kind here with a member of its own; path is null when the server leaves it
// out.
class ns1__LocalDatastoreInfo : public ns1__DatastoreInfo
{ public:
    std::string* path 0;
};

class ns1__VsanDatastoreInfo : public ns1__DatastoreInfo
{ public:
};

class ns1__VvolDatastoreInfo : public ns1__DatastoreInfo
{ public:
};

class ns1__PMemDatastoreInfo : public ns1__DatastoreInfo
{ public:
};

// Shared by two views: which hosts mount a datastore, and which volumes a host has mounted.
class ns1__HostMountInfo : public ns1__DynamicData
{ public:
    std::string* path 0;
    std::string accessMode 0;
    // Null, false and true are three different answers, here and in accessible. Mounted does not
    // imply accessible, so test them separately.
    bool* mounted 0;
    bool* accessible 0;
};

// One row of a datastore's mount list: key refers to the host, mountInfo tells how that host sees
// the datastore.
class ns1__DatastoreHostMount : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* key 0;
    ns1__HostMountInfo* mountInfo 0;
};

class ns1__ArrayOfDatastoreHostMount : public xsd__anyType
{ public:
    std::vector<ns1__DatastoreHostMount*> DatastoreHostMount 0;
};

// Totals of a whole datastore cluster. A missing number reads as 0, so guard any division by
// capacity.
class ns1__StoragePodSummary : public ns1__DynamicData
{ public:
    std::string name 0;
    LONG64 capacity 0;
    LONG64 freeSpace 0;
};

// --- file-system volumes --------------------------------------------------

class ns1__HostFileSystemVolume : public ns1__DynamicData
{ public:
    std::string type 0;
    std::string name 0;
    LONG64 capacity 0;
};

// Identifies a partition by disk name and number; both are needed, since several partitions can
// share one disk.
class ns1__HostScsiDiskPartition : public ns1__DynamicData
{ public:
    std::string diskName 0;
    int partition 0;
};

class ns1__HostVmfsVolume : public ns1__HostFileSystemVolume
{ public:
    int blockSizeMb 0;
    int maxBlocks 0;
    // The number suits comparisons, while version below is a text: compared as text, "6.10" would
    // sort before "6.9".
    int majorVersion 0;
    std::string version 0;
    std::string uuid 0;
    // A volume can span several partitions, so do not assume one entry; the list is empty when
    // none are sent.
    std::vector<ns1__HostScsiDiskPartition*> extent 0;
    bool vmfsUpgradable 0;
    // Null here and in local means unknown, unlike vmfsUpgradable, where a missing element simply
    // reads as false.
    bool* ssd 0;
    bool* local 0;
};

// The server and path together name the share; neither is enough alone, as one server can export
// several paths.
class ns1__HostNasVolume : public ns1__HostFileSystemVolume
{ public:
    std::string remoteHost 0;
    std::string remotePath 0;
    std::string* userName 0;
    // May be empty even when remoteHost is filled, so keep remoteHost as the fallback.
    std::vector<std::string> remoteHostNames 0;
};

class ns1__HostLocalFileSystemVolume : public ns1__HostFileSystemVolume
{ public:
    std::string device 0;
};

class ns1__HostVfatVolume : public ns1__HostFileSystemVolume
{ public:
};

class ns1__HostVffsVolume : public ns1__HostFileSystemVolume
{ public:
};

class ns1__HostVvolVolume : public ns1__HostFileSystemVolume
{ public:
};

class ns1__HostVsanVolume : public ns1__HostFileSystemVolume
{ public:
};

class ns1__HostPMemVolume : public ns1__HostFileSystemVolume
{ public:
};

// Joins a volume with the way this host mounts it. Both pointers can be null independently.
class ns1__HostFileSystemMountInfo : public ns1__DynamicData
{ public:
    ns1__HostMountInfo* mountInfo 0;
    // Declared as the base but pointing to the subclass the server named. A kind that matches no
    // dynamic_cast still gives its type, name and capacity through the base.
    ns1__HostFileSystemVolume* volume 0;
    std::string* vStorageSupport 0;
};

class ns1__HostFileSystemVolumeInfo : public ns1__DynamicData
{ public:
    std::vector<std::string> volumeTypeList 0;
    std::vector<ns1__HostFileSystemMountInfo*> mountInfo 0;
};

// --- storage devices ------------------------------------------------------

class ns1__HostHostBusAdapter : public ns1__DynamicData
{ public:
    std::string* key 0;
    std::string device 0;
    int bus 0;
    std::string status 0;
    std::string model 0;
    std::string* driver 0;
    std::string* pci 0;
};

// Recognized by its class, not by the model or driver text; isSoftwareBased then separates
// software from hardware adapters, with a missing element reading as false.
class ns1__HostInternetScsiHba : public ns1__HostHostBusAdapter
{ public:
    bool isSoftwareBased 0;
    std::string iScsiName 0;
    std::string* iScsiAlias 0;
};

// World-wide names travel as signed 64-bit numbers.
class ns1__HostFibreChannelHba : public ns1__HostHostBusAdapter
{ public:
    LONG64 portWorldWideName 0;
    // Convert to an unsigned 64-bit number before printing as 16 hexadecimal digits. A name with
    // the highest bit set arrives negative: c000000000000000 is received as -4611686018427387904.
    LONG64 nodeWorldWideName 0;
    std::string portType 0;
    LONG64 speed 0;
};

// Derives from the Fibre Channel adapter, so a dynamic_cast to that class succeeds here too. Code
// that treats the two differently must test for this class first.
class ns1__HostFibreChannelOverEthernetHba : public ns1__HostFibreChannelHba
{ public:
};

// This and the adapter kinds that follow add no members; their common data is in the base and
// their class alone names the kind.
class ns1__HostBlockHba : public ns1__HostHostBusAdapter
{ public:
};

class ns1__HostParallelScsiHba : public ns1__HostHostBusAdapter
{ public:
};

class ns1__HostSerialAttachedHba : public ns1__HostHostBusAdapter
{ public:
};

class ns1__HostPcieHba : public ns1__HostHostBusAdapter
{ public:
};

class ns1__HostRdmaHba : public ns1__HostHostBusAdapter
{ public:
};

class ns1__HostTcpHba : public ns1__HostHostBusAdapter
{ public:
};

class ns1__HostDevice : public ns1__DynamicData
{ public:
    std::string deviceName 0;
    std::string deviceType 0;
};

// Covers every kind of LUN, not just disks; HostScsiDisk below marks the disks.
class ns1__ScsiLun : public ns1__HostDevice
{ public:
    std::string* key 0;
    // Distinct from key: the topology refers to a LUN by key, so matching on uuid there would find
    // nothing.
    std::string uuid 0;
    std::string* canonicalName 0;
    std::string* displayName 0;
    std::string lunType 0;
    std::string* vendor 0;
    std::string* model 0;
};

class ns1__HostScsiDisk : public ns1__ScsiLun
{ public:
};

// Has no members, so a target's details are reachable only after a cast to one of the subclasses.
class ns1__HostTargetTransport : public ns1__DynamicData
{ public:
};

class ns1__HostInternetScsiTargetTransport : public ns1__HostTargetTransport
{ public:
    std::string iScsiName 0;
    // Plain text here though a pointer on the adapter: for a target, a missing alias and an empty
    // one look the same.
    std::string iScsiAlias 0;
    // A target can be reached at several addresses, and the list may be empty.
    std::vector<std::string> address 0;
};

class ns1__HostFibreChannelTargetTransport : public ns1__HostTargetTransport
{ public:
    LONG64 portWorldWideName 0;
    // Signed like the adapter's names, so the same conversion to unsigned applies before printing
    // or comparing with hexadecimal text.
    LONG64 nodeWorldWideName 0;
};

// Also matches a cast to the Fibre Channel transport; test for this class first where the
// difference matters.
class ns1__HostFibreChannelOverEthernetTargetTransport : public ns1__HostFibreChannelTargetTransport
{ public:
};

class ns1__HostParallelScsiTargetTransport : public ns1__HostTargetTransport
{ public:
};

class ns1__HostBlockAdapterTargetTransport : public ns1__HostTargetTransport
{ public:
};

class ns1__HostSerialAttachedTargetTransport : public ns1__HostTargetTransport
{ public:
};

class ns1__HostPcieTargetTransport : public ns1__HostTargetTransport
{ public:
};

class ns1__HostRdmaTargetTransport : public ns1__HostTargetTransport
{ public:
};

class ns1__HostTcpTargetTransport : public ns1__HostTargetTransport
{ public:
};

// Links a LUN number on one target to a device. The same device may appear under several targets,
// once for each path.
class ns1__HostScsiTopologyLun : public ns1__DynamicData
{ public:
    std::string key 0;
    int lun 0;
    // Holds the key of a ScsiLun and not the device itself; lun above is the number on the target.
    // Look the key up in the scsiLun list, where key is a pointer and may be null.
    std::string scsiLun 0;
};

class ns1__HostScsiTopologyTarget : public ns1__DynamicData
{ public:
    std::string key 0;
    int target 0;
    std::vector<ns1__HostScsiTopologyLun*> lun 0;
    // Null when the server gives no transport, so check before the cast that reads the iSCSI or
    // Fibre Channel names.
    ns1__HostTargetTransport* transport 0;
};

class ns1__HostScsiTopologyInterface : public ns1__DynamicData
{ public:
    std::string key 0;
    // The key of a host bus adapter, to be matched against the hostBusAdapter list; the key member
    // above is that of this interface entry.
    std::string adapter 0;
    std::vector<ns1__HostScsiTopologyTarget*> target 0;
};

class ns1__HostScsiTopology : public ns1__DynamicData
{ public:
    std::vector<ns1__HostScsiTopologyInterface*> adapter 0;
};

// Adapters and LUNs are flat lists, and scsiTopology connects them by key: interface to adapter,
// then its targets, then their LUNs to scsiLun. To find the paths of a disk, walk that tree and
// collect the entries whose scsiLun equals the disk's key.
class ns1__HostStorageDeviceInfo : public ns1__DynamicData
{ public:
    std::vector<ns1__HostHostBusAdapter*> hostBusAdapter 0;
    std::vector<ns1__ScsiLun*> scsiLun 0;
    ns1__HostScsiTopology* scsiTopology 0;
    bool softwareInternetScsiEnabled 0;
};

// --- datastore files ------------------------------------------------------

class ns1__HostDatastoreBrowserSearchSpec : public ns1__DynamicData
{ public:
    bool* searchCaseInsensitive 0;
    // Patterns are matched against file names, for example "*.vmdk"; more than one may be given.
    std::vector<std::string> matchPattern 0;
    bool* sortFoldersFirst 0;
};

// Base of the entries a search returns. The subclass gives the kind of file, so an entry of an
// unlisted kind is still usable by its path.
class ns1__FileInfo : public ns1__DynamicData
{ public:
    std::string path 0;
    std::string* friendlyName 0;
    // Null when the size was not reported, which must be kept apart from an empty file of 0 bytes.
    LONG64* fileSize 0;
    time_t* modification 0;
    std::string* owner 0;
};

// The class that marks a directory among the results; test for it before treating an entry as a
// file.
class ns1__FolderFileInfo : public ns1__FileInfo
{ public:
};

class ns1__VmDiskFileInfo : public ns1__FileInfo
{ public:
};

class ns1__VmConfigFileInfo : public ns1__FileInfo
{ public:
};

class ns1__VmLogFileInfo : public ns1__FileInfo
{ public:
};

class ns1__VmNvramFileInfo : public ns1__FileInfo
{ public:
};

class ns1__VmSnapshotFileInfo : public ns1__FileInfo
{ public:
};

class ns1__IsoImageFileInfo : public ns1__FileInfo
{ public:
};

class ns1__FloppyImageFileInfo : public ns1__FileInfo
{ public:
};

// A template's configuration also passes a cast to VmConfigFileInfo, so test for the template
// first to keep the two apart.
class ns1__TemplateConfigFileInfo : public ns1__VmConfigFileInfo
{ public:
};

// Not returned by the search call itself: it is the result of the finished task, read as an
// untyped value and then cast to this class.
class ns1__HostDatastoreBrowserSearchResults : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* datastore 0;
    std::string* folderPath 0;
    // Paths of the entries are relative to folderPath, so both parts are needed for a full
    // datastore path.
    std::vector<ns1__FileInfo*> file 0;
};

class ns1__MakeDirectoryRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string name 1;
    // Gives the context for a name written as a datastore path, such as "[store1] dir/file"; on a
    // server with several datacenters such a name alone is ambiguous.
    ns1__ManagedObjectReference* datacenter 0;
    // Null leaves the element out. Set it to true when upper directories may be missing, as
    // otherwise the call fails on them.
    bool* createParentDirectories 0;
};

// This call has no task: the directory exists once the call returns without a fault.
class _ns1__MakeDirectoryResponse
{ public:
};

class ns1__DeleteDatastoreFileRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string name 1;
    ns1__ManagedObjectReference* datacenter 0;
};

// A task reference, unlike MakeDirectory: the file may still exist when the call returns, so wait
// for the task before reusing its name.
class _ns1__DeleteDatastoreFile_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

// The _this is a datastore's or host's browser object. The search covers the folder in
// datastorePath itself and not its subfolders.
class ns1__SearchDatastoreRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string datastorePath 1;
    // Null sends no specification, and so no patterns and no sorting wishes.
    ns1__HostDatastoreBrowserSearchSpec* searchSpec 0;
};

// Carries only the task; wait for it to succeed, then take the search results from its result
// value.
class _ns1__SearchDatastore_USCORETaskResponse
{ public:
    ns1__ManagedObjectReference* returnval 1;
};

//gsoap ns1 service method-action: MakeDirectory "urn:vim25/8.0.0.1"
int __ns1__MakeDirectory(
    ns1__MakeDirectoryRequestType* ns1__MakeDirectory,
    _ns1__MakeDirectoryResponse& ns1__MakeDirectoryResponse);

//gsoap ns1 service method-action: DeleteDatastoreFile_Task "urn:vim25/8.0.0.1"
int __ns1__DeleteDatastoreFile_USCORETask(
    ns1__DeleteDatastoreFileRequestType* ns1__DeleteDatastoreFile_USCORETask,
    _ns1__DeleteDatastoreFile_USCORETaskResponse& ns1__DeleteDatastoreFile_USCORETaskResponse);

//gsoap ns1 service method-action: SearchDatastore_Task "urn:vim25/8.0.0.1"
int __ns1__SearchDatastore_USCORETask(
    ns1__SearchDatastoreRequestType* ns1__SearchDatastore_USCORETask,
    _ns1__SearchDatastore_USCORETaskResponse& ns1__SearchDatastore_USCORETaskResponse);
