// The vim25 texts the library sends: managed-object type names, property
// paths (nested levels joined by '.', sent as one path, never split), and the
// fixed value texts of disk modes and extra configuration.
//
// Every text is a constant array, so it is ready before any code runs: a unit
// that copies one during its own static initialisation always sees the text,
// whatever order the units start in. The same text may stand in several
// groups ("host", "vm", "info", ...): the group says for which object type
// the path is sent.
#pragma once

namespace Common {
class Version;
}

namespace VirtualWareRaw {

// Types of managed-object references, as property and traversal selections name them.
namespace TypeNames {
inline constexpr char kClusterComputeResource[] = "ClusterComputeResource";
inline constexpr char kComputeResource[] = "ComputeResource";
inline constexpr char kDatacenter[] = "Datacenter";
inline constexpr char kDatastore[] = "Datastore";
inline constexpr char kStoragePod[] = "StoragePod";
inline constexpr char kDistributedVirtualSwitch[] = "DistributedVirtualSwitch";
inline constexpr char kDistributedVirtualPortgroup[] = "DistributedVirtualPortgroup";
inline constexpr char kFolder[] = "Folder";
inline constexpr char kHostDiskManager[] = "HostDiskManager";
inline constexpr char kHostDiskManagerLease[] = "HostDiskManagerLease";
inline constexpr char kHostStorageSystem[] = "HostStorageSystem";
inline constexpr char kHostSystem[] = "HostSystem";
inline constexpr char kNetwork[] = "Network";
inline constexpr char kHttpNfcLease[] = "HttpNfcLease";
inline constexpr char kPropertyFilter[] = "PropertyFilter";
inline constexpr char kResourcePool[] = "ResourcePool";
inline constexpr char kVirtualMachineSnapshot[] = "VirtualMachineSnapshot";
inline constexpr char kVirtualMachine[] = "VirtualMachine";
inline constexpr char kVirtualApp[] = "VirtualApp";
inline constexpr char kVmwareDistributedVirtualSwitch[] = "VmwareDistributedVirtualSwitch";
inline constexpr char kServiceInstance[] = "ServiceInstance";
}  // namespace TypeNames

// Properties every managed entity has.
namespace EntityPaths {
inline constexpr char kName[] = "name";
inline constexpr char kParent[] = "parent";
inline constexpr char kOwner[] = "owner";
inline constexpr char kUuid[] = "uuid";
inline constexpr char kDisabledMethod[] = "disabledMethod";
inline constexpr char kEnvironmentBrowser[] = "environmentBrowser";
inline constexpr char kEffectiveRole[] = "effectiveRole";
inline constexpr char kParentFolder[] = "parentFolder";
}  // namespace EntityPaths

namespace FolderPaths {
inline constexpr char kChildEntity[] = "childEntity";
inline constexpr char kChildType[] = "childType";
}  // namespace FolderPaths

namespace DatacenterPaths {
inline constexpr char kHostFolder[] = "hostFolder";
inline constexpr char kNetworkFolder[] = "networkFolder";
inline constexpr char kVmFolder[] = "vmFolder";
}  // namespace DatacenterPaths

namespace ComputeResourcePaths {
inline constexpr char kHost[] = "host";
inline constexpr char kResourcePool[] = "resourcePool";
}  // namespace ComputeResourcePaths

namespace HostSystemPaths {
inline constexpr char kDatastoreSystem[] = "configManager.datastoreSystem";
inline constexpr char kNetworkSystem[] = "configManager.networkSystem";
inline constexpr char kServiceSystem[] = "configManager.serviceSystem";
inline constexpr char kStorageSystem[] = "configManager.storageSystem";
inline constexpr char kVm[] = "vm";
inline constexpr char kConfigProduct[] = "config.product";
inline constexpr char kDatastore[] = "datastore";
inline constexpr char kNetwork[] = "network";
inline constexpr char kConnectionState[] = "runtime.connectionState";
inline constexpr char kPhysicalNics[] = "config.network.pnic";
inline constexpr char kInMaintenanceMode[] = "runtime.inMaintenanceMode";
inline constexpr char kMemorySize[] = "hardware.memorySize";
inline constexpr char kCpuPackages[] = "hardware.cpuInfo.numCpuPackages";
inline constexpr char kCpuThreads[] = "hardware.cpuInfo.numCpuThreads";
inline constexpr char kCpuFeature[] = "hardware.cpuFeature";
inline constexpr char kManagementServerIp[] = "summary.managementServerIp";
inline constexpr char kConfigNetwork[] = "config.network";
}  // namespace HostSystemPaths

// HostStorageSystem and HostServiceSystem.
namespace HostServicePaths {
inline constexpr char kFileSystemVolumeInfo[] = "fileSystemVolumeInfo";
inline constexpr char kStorageDeviceInfo[] = "storageDeviceInfo";
inline constexpr char kServiceInfo[] = "serviceInfo";
}  // namespace HostServicePaths

// Datastore and StoragePod.
namespace DatastorePaths {
inline constexpr char kSummary[] = "summary";
inline constexpr char kInfo[] = "info";
inline constexpr char kBrowser[] = "browser";
inline constexpr char kHost[] = "host";
inline constexpr char kStorageDrsEnabled[] = "podStorageDrsEntry.storageDrsConfig.podConfig.enabled";
}  // namespace DatastorePaths

// Distributed switches and their port groups.
namespace DistributedSwitchPaths {
inline constexpr char kDistributedVirtualSwitch[] = "config.distributedVirtualSwitch";
inline constexpr char kUplinkPortgroup[] = "config.uplinkPortgroup";
}  // namespace DistributedSwitchPaths

namespace ResourcePoolPaths {
inline constexpr char kResourcePool[] = "resourcePool";
inline constexpr char kVm[] = "vm";
}  // namespace ResourcePoolPaths

namespace VirtualAppPaths {
inline constexpr char kVAppConfig[] = "vAppConfig";
inline constexpr char kConfig[] = "config";
inline constexpr char kParentFolder[] = "parentFolder";
}  // namespace VirtualAppPaths

namespace VirtualMachinePaths {
inline constexpr char kConfigName[] = "config.name";
inline constexpr char kConnectionState[] = "summary.runtime.connectionState";
inline constexpr char kUuid[] = "config.uuid";
inline constexpr char kInstanceUuid[] = "config.instanceUuid";
inline constexpr char kHost[] = "runtime.host";
inline constexpr char kPowerState[] = "runtime.powerState";
inline constexpr char kGuestIpAddress[] = "guest.ipAddress";
inline constexpr char kMemoryMB[] = "config.hardware.memoryMB";
inline constexpr char kNumCpu[] = "config.hardware.numCPU";
inline constexpr char kNumCoresPerSocket[] = "config.hardware.numCoresPerSocket";
inline constexpr char kGuestFullName[] = "config.guestFullName";
inline constexpr char kGuestId[] = "config.guestId";
inline constexpr char kAnnotation[] = "config.annotation";
inline constexpr char kLogDirectory[] = "config.files.logDirectory";
inline constexpr char kSnapshotDirectory[] = "config.files.snapshotDirectory";
inline constexpr char kSuspendDirectory[] = "config.files.suspendDirectory";
inline constexpr char kVmPathName[] = "config.files.vmPathName";
inline constexpr char kToolsStatus[] = "guest.toolsStatus";
inline constexpr char kGuestHostName[] = "guest.hostName";
inline constexpr char kGuestNet[] = "guest.net";
inline constexpr char kDevices[] = "config.hardware.device";
inline constexpr char kDatastoreUrl[] = "config.datastoreUrl";
inline constexpr char kRootSnapshotList[] = "snapshot.rootSnapshotList";
inline constexpr char kCurrentSnapshot[] = "snapshot.currentSnapshot";
inline constexpr char kFaultToleranceInfo[] = "config.ftInfo";
inline constexpr char kFaultToleranceType[] = "config.flags.faultToleranceType";
inline constexpr char kTemplate[] = "config.template";
inline constexpr char kFirmware[] = "config.firmware";
inline constexpr char kEfiSecureBootEnabled[] = "config.bootOptions.efiSecureBootEnabled";
inline constexpr char kVersion[] = "config.version";
inline constexpr char kExtraConfig[] = "config.extraConfig";
inline constexpr char kLayoutFiles[] = "layoutEx.file";
inline constexpr char kCommittedStorage[] = "summary.storage.committed";
inline constexpr char kUncommittedStorage[] = "summary.storage.uncommitted";
inline constexpr char kChangeTrackingEnabled[] = "config.changeTrackingEnabled";
inline constexpr char kResourcePool[] = "resourcePool";
inline constexpr char kDatastore[] = "datastore";
}  // namespace VirtualMachinePaths

namespace TaskPaths {
inline constexpr char kInfo[] = "info";
inline constexpr char kError[] = "error";
inline constexpr char kState[] = "state";
}  // namespace TaskPaths

// Members of the ServiceContent's guest operations manager.
namespace GuestOperationsPaths {
inline constexpr char kGuestOperationsManager[] = "guestOperationsManager";
inline constexpr char kAuthManager[] = "authManager";
inline constexpr char kFileManager[] = "fileManager";
inline constexpr char kProcessManager[] = "processManager";
}  // namespace GuestOperationsPaths

// Custom fields and authorization.
namespace ManagerPaths {
inline constexpr char kField[] = "field";
inline constexpr char kRoleList[] = "roleList";
}  // namespace ManagerPaths

// Values of a virtual disk's diskMode.
namespace DiskModes {
inline constexpr char kPersistent[] = "persistent";
inline constexpr char kNonpersistent[] = "nonpersistent";
inline constexpr char kIndependentPersistent[] = "independent_persistent";
inline constexpr char kIndependentNonpersistent[] = "independent_nonpersistent";
}  // namespace DiskModes

// Values of a raw device mapping's compatibilityMode.
namespace CompatibilityModes {
inline constexpr char kPhysicalMode[] = "physicalMode";
inline constexpr char kVirtualMode[] = "virtualMode";
}  // namespace CompatibilityModes

// A machine's extra configuration: the key that exposes disk UUIDs to the
// guest, and the value that switches it on.
inline constexpr char kDiskEnableUuidKey[] = "disk.EnableUUID";
inline constexpr char kTrueValue[] = "TRUE";
// A name followed by an id in parentheses.
inline constexpr char kNameWithIdFormat[] = "{0} ({1})";

// 255.255.65535.0: major, minor and build at the largest values a Windows
// Installer product version allows, so a version range ending here takes in
// every later release. Built on first use, so it is whole also for a reader
// that runs during static initialisation.
const Common::Version& GetMaxProductVersion();

}  // namespace VirtualWareRaw
