// vim25 virtual devices: the devices of a machine ("config.hardware.device")
// with their backings, connect information and controllers, and the
// configuration change that adds devices to a machine. Every subclass that a
// server sends in a device or backing slot is declared, so that it arrives
// as its own class: the library tells devices apart by their exact class.
// Members follow the schema's order, which the server expects in a request.

class ns1__Description : public ns1__DynamicData
{ public:
    std::string label 0;
    // The trailing number is the least count of the element in gSOAP's notation: 0 may be missing,
    // 1 is required. As a plain string and not a pointer, a missing summary can't be told from an
    // empty one.
    std::string summary 0;
};

// --- backings -------------------------------------------------------------

class ns1__VirtualDeviceBackingInfo : public ns1__DynamicData
{ public:
};

// Shared by the disk, ISO, floppy image, serial and parallel file backings, so a cast to this
// class reaches the file name without knowing which of them arrived.
class ns1__VirtualDeviceFileBackingInfo : public ns1__VirtualDeviceBackingInfo
{ public:
    std::string fileName 1;
    // Null when the element is missing; fileName is then the sole locator here.
    ns1__ManagedObjectReference* datastore 0;
    std::string* backingObjectId 0;
};

class ns1__VirtualDeviceDeviceBackingInfo : public ns1__VirtualDeviceBackingInfo
{ public:
    std::string deviceName 1;
    bool* useAutoDetect 0;
};

// Has the same two members as the backing above but is a sibling of it, so a cast to the one does
// not catch the other.
class ns1__VirtualDeviceRemoteDeviceBackingInfo : public ns1__VirtualDeviceBackingInfo
{ public:
    std::string deviceName 1;
    bool* useAutoDetect 0;
};

class ns1__VirtualDevicePipeBackingInfo : public ns1__VirtualDeviceBackingInfo
{ public:
    std::string pipeName 1;
};

// The three flags are required and have no unset state: whoever sends this object states them all.
// To say nothing about the connection, leave the device's connectable null instead.
class ns1__VirtualDeviceConnectInfo : public ns1__DynamicData
{ public:
    std::string* migrateConnect 0;
    bool startConnected 1;
    bool allowGuestControl 1;
    bool connected 1;
    std::string* status 0;
};

// --- the device base ------------------------------------------------------

class ns1__VirtualDevice : public ns1__DynamicData
{ public:
    int key 0;
    ns1__Description* deviceInfo 0;
    // Declared as the empty base; the xsi:type in the XML picks the subclass to build. Readers
    // must test for null and then cast to the backing they expect.
    ns1__VirtualDeviceBackingInfo* backing 0;
    ns1__VirtualDeviceConnectInfo* connectable 0;
    // The key of the controller this device hangs on, not an index into the device list. A disk
    // with controllerKey 1000 and unitNumber 1 sits in slot 1 of the controller whose key is 1000.
    int* controllerKey 0;
    // A pointer because slot 0 is a valid place: null means no slot is given, and must not be read
    // as 0.
    int* unitNumber 0;
};

// A machine's devices ("config.hardware.device"). A device class not
// declared here reads as its nearest declared base, VirtualDevice at least.
class ns1__ArrayOfVirtualDevice : public xsd__anyType
{ public:
    std::vector<ns1__VirtualDevice*> VirtualDevice 0;
};

// --- controllers ----------------------------------------------------------

class ns1__VirtualController : public ns1__VirtualDevice
{ public:
    int busNumber 0;
    // The keys of the attached devices, the reverse of their controllerKey. They are numbers to
    // look up in the machine's device list, not owned objects.
    std::vector<int> device 0;
};

class ns1__VirtualIDEController : public ns1__VirtualController
{ public:
};

class ns1__VirtualPCIController : public ns1__VirtualController
{ public:
};

class ns1__VirtualPS2Controller : public ns1__VirtualController
{ public:
};

class ns1__VirtualSIOController : public ns1__VirtualController
{ public:
};

// sharedBus travels as its text ("noSharing", "virtualSharing", ...).
class ns1__VirtualSCSIController : public ns1__VirtualController
{ public:
    bool* hotAddRemove 0;
    std::string sharedBus 1;
    // The slot the controller itself takes on its own bus, usually 7 for SCSI. A search for a free
    // unitNumber has to pass over it.
    int* scsiCtlrUnitNumber 0;
};

class ns1__VirtualBusLogicController : public ns1__VirtualSCSIController
{ public:
};

class ns1__VirtualLsiLogicController : public ns1__VirtualSCSIController
{ public:
};

class ns1__VirtualLsiLogicSASController : public ns1__VirtualSCSIController
{ public:
};

class ns1__ParaVirtualSCSIController : public ns1__VirtualSCSIController
{ public:
};

class ns1__VirtualSATAController : public ns1__VirtualController
{ public:
};

// Also matches a cast to the SATA class, so test for this one first where the two are treated
// differently.
class ns1__VirtualAHCIController : public ns1__VirtualSATAController
{ public:
};

class ns1__VirtualNVMEController : public ns1__VirtualController
{ public:
};

class ns1__VirtualUSBController : public ns1__VirtualController
{ public:
    bool* autoConnectDevices 0;
    bool* ehciEnabled 0;
};

// Derives from the general controller and not from the USB controller above, so code that looks
// for USB controllers has to test for both classes.
class ns1__VirtualUSBXHCIController : public ns1__VirtualController
{ public:
    bool* autoConnectDevices 0;
};

// --- disks ----------------------------------------------------------------

class ns1__StorageIOAllocationInfo : public ns1__DynamicData
{ public:
    LONG64* limit 0;
    ns1__SharesInfo* shares 0;
    // Narrower than limit, which is 64 bits wide; check the range before copying a value from one
    // to the other.
    int* reservation 0;
};

// The size in KB needs 64 bits: 2 TiB is 2147483648 KB, one more than a 32-bit int holds.
class ns1__VirtualDisk : public ns1__VirtualDevice
{ public:
    LONG64 capacityInKB 0;
    // The same size in bytes, null if the sender gives KB alone. A disk of 1048576 KB has
    // 1073741824 here; when both are sent they should agree.
    LONG64* capacityInBytes 0;
    // The allocation object below has a shares member too, so a disk can carry shares in two
    // places.
    ns1__SharesInfo* shares 0;
    ns1__StorageIOAllocationInfo* storageIOAllocation 0;
    std::string* diskObjectId 0;
};

class ns1__VirtualDiskFlatVer1BackingInfo : public ns1__VirtualDeviceFileBackingInfo
{ public:
    std::string diskMode 1;
    bool* split 0;
    bool* writeThrough 0;
    std::string* contentId 0;
    // The file this one builds on, in the same format; null ends the chain.
    ns1__VirtualDiskFlatVer1BackingInfo* parent 0;
};

class ns1__VirtualDiskFlatVer2BackingInfo : public ns1__VirtualDeviceFileBackingInfo
{ public:
    std::string diskMode 1;
    bool* split 0;
    bool* writeThrough 0;
    // With eagerlyScrub this describes how space is given out. Both are pointers, so null (not
    // stated) differs from false, and a reader must not take a missing flag for a thick disk.
    bool* thinProvisioned 0;
    bool* eagerlyScrub 0;
    std::string* uuid 0;
    std::string* contentId 0;
    // Marks a state of the disk's contents for changed-block queries; it comes with change
    // tracking and is null without it.
    std::string* changeId 0;
    // Walk this to list the files of a disk with snapshots: after two snapshots the current
    // backing has a parent, which has a parent of its own whose parent is null, three files in
    // all.
    ns1__VirtualDiskFlatVer2BackingInfo* parent 0;
    std::string* deltaDiskFormat 0;
    bool* digestEnabled 0;
    int* deltaGrainSize 0;
    std::string* deltaDiskFormatVariant 0;
    std::string* sharing 0;
};

class ns1__VirtualDiskSparseVer1BackingInfo : public ns1__VirtualDeviceFileBackingInfo
{ public:
    std::string diskMode 1;
    bool* split 0;
    bool* writeThrough 0;
    LONG64* spaceUsedInKB 0;
    std::string* contentId 0;
    ns1__VirtualDiskSparseVer1BackingInfo* parent 0;
};

// Adds uuid and changeId to the members of version 1, but does not derive from it, so each version
// needs its own cast.
class ns1__VirtualDiskSparseVer2BackingInfo : public ns1__VirtualDeviceFileBackingInfo
{ public:
    std::string diskMode 1;
    bool* split 0;
    bool* writeThrough 0;
    LONG64* spaceUsedInKB 0;
    std::string* uuid 0;
    std::string* contentId 0;
    std::string* changeId 0;
    ns1__VirtualDiskSparseVer2BackingInfo* parent 0;
};

// Has no split flag, and names its grain size grainSize where the flat version 2 backing says
// deltaGrainSize.
class ns1__VirtualDiskSeSparseBackingInfo : public ns1__VirtualDeviceFileBackingInfo
{ public:
    std::string diskMode 1;
    bool* writeThrough 0;
    std::string* uuid 0;
    std::string* contentId 0;
    std::string* changeId 0;
    ns1__VirtualDiskSeSparseBackingInfo* parent 0;
    std::string* deltaDiskFormat 0;
    bool* digestEnabled 0;
    int* grainSize 0;
};

// Unlike in the other disk backings, diskMode is a pointer here. Code that reads the mode across
// backing classes has to test it for null in this case.
class ns1__VirtualDiskRawDiskMappingVer1BackingInfo : public ns1__VirtualDeviceFileBackingInfo
{ public:
    std::string* lunUuid 0;
    std::string* deviceName 0;
    std::string* compatibilityMode 0;
    std::string* diskMode 0;
    std::string* uuid 0;
    std::string* contentId 0;
    std::string* changeId 0;
    ns1__VirtualDiskRawDiskMappingVer1BackingInfo* parent 0;
    std::string* deltaDiskFormat 0;
    int* deltaGrainSize 0;
    std::string* sharing 0;
};

// --- drives and ports -----------------------------------------------------

class ns1__VirtualCdrom : public ns1__VirtualDevice
{ public:
};

class ns1__VirtualCdromIsoBackingInfo : public ns1__VirtualDeviceFileBackingInfo
{ public:
};

class ns1__VirtualCdromAtapiBackingInfo : public ns1__VirtualDeviceDeviceBackingInfo
{ public:
};

class ns1__VirtualCdromPassthroughBackingInfo : public ns1__VirtualDeviceDeviceBackingInfo
{ public:
    bool exclusive 1;
};

// Inherits from the remote base and not from the passthrough backing above, though both add the
// same flag.
class ns1__VirtualCdromRemotePassthroughBackingInfo : public ns1__VirtualDeviceRemoteDeviceBackingInfo
{ public:
    bool exclusive 1;
};

class ns1__VirtualCdromRemoteAtapiBackingInfo : public ns1__VirtualDeviceRemoteDeviceBackingInfo
{ public:
};

class ns1__VirtualFloppy : public ns1__VirtualDevice
{ public:
};

class ns1__VirtualFloppyImageBackingInfo : public ns1__VirtualDeviceFileBackingInfo
{ public:
};

class ns1__VirtualFloppyDeviceBackingInfo : public ns1__VirtualDeviceDeviceBackingInfo
{ public:
};

class ns1__VirtualFloppyRemoteDeviceBackingInfo : public ns1__VirtualDeviceRemoteDeviceBackingInfo
{ public:
};

class ns1__VirtualSerialPort : public ns1__VirtualDevice
{ public:
    bool yieldOnPoll 1;
};

class ns1__VirtualSerialPortFileBackingInfo : public ns1__VirtualDeviceFileBackingInfo
{ public:
};

class ns1__VirtualSerialPortDeviceBackingInfo : public ns1__VirtualDeviceDeviceBackingInfo
{ public:
};

// The pipe's name is inherited; endpoint says which side of the pipe the machine plays, as text.
class ns1__VirtualSerialPortPipeBackingInfo : public ns1__VirtualDevicePipeBackingInfo
{ public:
    std::string endpoint 1;
    bool* noRxLoss 0;
};

class ns1__VirtualParallelPort : public ns1__VirtualDevice
{ public:
};

class ns1__VirtualParallelPortFileBackingInfo : public ns1__VirtualDeviceFileBackingInfo
{ public:
};

class ns1__VirtualParallelPortDeviceBackingInfo : public ns1__VirtualDeviceDeviceBackingInfo
{ public:
};

class ns1__VirtualMachineVideoCard : public ns1__VirtualDevice
{ public:
    LONG64* videoRamSizeInKB 0;
    int* numDisplays 0;
    bool* useAutoDetect 0;
    bool* enable3DSupport 0;
};

// --- network adapters -----------------------------------------------------

class ns1__VirtualEthernetCardNetworkBackingInfo : public ns1__VirtualDeviceDeviceBackingInfo
{ public:
    ns1__ManagedObjectReference* network 0;
    // Null means not stated, which differs from false.
    bool* inPassthroughMode 0;
};

// Inherits straight from the backing base, so it has no deviceName: an adapter on a distributed
// switch is identified through port alone. Code that reads network names must handle this class
// apart from the standard one.
class ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo : public ns1__VirtualDeviceBackingInfo
{ public:
    ns1__DistributedVirtualSwitchPortConnection* port 1;
};

class ns1__VirtualEthernetCard : public ns1__VirtualDevice
{ public:
    std::string* addressType 0;
    // Goes together with addressType: a chosen address is sent with the type "manual", since with
    // a generated type the server picks the address itself.
    std::string* macAddress 0;
};

class ns1__VirtualE1000 : public ns1__VirtualEthernetCard
{ public:
};

// A sibling of the E1000 class despite the like name; a cast to that one does not match it.
class ns1__VirtualE1000e : public ns1__VirtualEthernetCard
{ public:
};

class ns1__VirtualPCNet32 : public ns1__VirtualEthernetCard
{ public:
};

class ns1__VirtualSriovEthernetCard : public ns1__VirtualEthernetCard
{ public:
};

class ns1__VirtualVmxnet : public ns1__VirtualEthernetCard
{ public:
};

class ns1__VirtualVmxnet2 : public ns1__VirtualVmxnet
{ public:
};

class ns1__VirtualVmxnet3 : public ns1__VirtualVmxnet
{ public:
};

// Three levels below the general card: it also matches casts to Vmxnet3 and Vmxnet, so a chain of
// casts has to test the most derived class first.
class ns1__VirtualVmxnet3Vrdma : public ns1__VirtualVmxnet3
{ public:
};

// --- adding devices -------------------------------------------------------

// operation ("add", "remove", "edit") and fileOperation ("create",
// "destroy", "replace") travel as their texts.
class ns1__VirtualDeviceConfigSpec : public ns1__DynamicData
{ public:
    std::string* operation 0;
    // Decides what happens to the file behind the device. With "add", "create" makes a new disk
    // file while null attaches an existing one; with "remove", null detaches the disk and leaves
    // its file, and "destroy" deletes it.
    std::string* fileOperation 0;
    // Needed for a removal too, where its key picks the device. New devices take temporary
    // negative keys, so that a disk with controllerKey -101 can refer to a controller added under
    // key -101 in the same request.
    ns1__VirtualDevice* device 1;
};

// The configuration changes of a machine, as far as the library sends them.
// Declared with the machines' values and operations (vim25_machines.h,
// vim25_vmops.h).
class ns1__OptionValue;
class ns1__VirtualMachineBootOptions;
class ns1__VirtualMachineFileInfo;

// Serves both to create a machine and to change one. In a change, a null member is left out of the
// request and keeps its present setting, so set just what should differ.
class ns1__VirtualMachineConfigSpec : public ns1__DynamicData
{ public:
    std::string* changeVersion 0;
    std::string* name 0;
    std::string* version 0;
    std::string* uuid 0;
    std::string* instanceUuid 0;
    std::string* guestId 0;
    std::string* annotation 0;
    ns1__VirtualMachineFileInfo* files 0;
    int* numCPUs 0;
    // Divides numCPUs, which counts the cores of all sockets together: 8 CPUs with 4 per socket
    // give 2 sockets. The total should be a multiple of this value.
    int* numCoresPerSocket 0;
    LONG64* memoryMB 0;
    std::vector<ns1__VirtualDeviceConfigSpec*> deviceChange 0;
    std::vector<ns1__OptionValue*> extraConfig 0;
    ns1__VirtualMachineBootOptions* bootOptions 0;
    // Turns on the tracking that the disk backings' changeId belongs to.
    bool* changeTrackingEnabled 0;
    std::string* firmware 0;
};

// One file of an import (the result of CreateImportSpec).
class ns1__OvfFileItem : public ns1__DynamicData
{ public:
    std::string deviceId 1;
    std::string path 1;
    std::string* compressionMethod 0;
    // Null unless the file comes in pieces. With a size of 2500 and a chunkSize of 1000 there are
    // three pieces, the last of 500.
    LONG64* chunkSize 0;
    // Can be null, so a progress total summed over the items has to allow for unknown sizes.
    LONG64* size 0;
    int cimType 1;
    bool create 1;
};
