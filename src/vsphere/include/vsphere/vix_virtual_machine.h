// One virtual machine of a vSphere connection as an object: its whole
// interface, the reads of its properties and of its record, the files that
// make it up, and the holder that keeps several disk leases as one.
//
// The object keeps the machine's id, the session (not owned: it must outlive
// the object), the connection's API version, a device cache and a record
// cache shared with its clones. Questions are answered from the record read
// on first use or from one property read anew; every change is one vim25
// call. An object is used by one thread at a time.
//
// Operations whose behaviour is not built yet (the machine's settings,
// power, snapshots and device changes) throw kMachineOperationNotImplemented
// "Not implemented" naming the operation in the error's function.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "vsphere/cloner.h"
#include "vsphere/enumerations.h"
#include "vsphere/iterator.h"
#include "vsphere/lease_composite_holder.h"
#include "vsphere/lease_keeper.h"
#include "vsphere/property_accessor.h"
#include "vsphere/records.h"
#include "vsphere/vix_device_objects.h"
#include "vsphere/vix_devices.h"
#include "vsphere/api_version.h"

class ns1__ManagedObjectReference;
class ns1__ArrayOfVirtualDevice;
class ns1__ArrayOfVirtualMachineFileLayoutExFileInfo;
class ns1__VirtualMachinePowerState;
class xsd__string;

namespace VirtualWareRaw {

class VixSupp;
class VixGuestOS;
class VixSnapshot;
struct DeviceLists;

// The codes of this object.
inline constexpr uint32_t kMachineOperationNotImplemented = 0x530062;
inline constexpr uint32_t kFloppyNotFound = 0x530045;
inline constexpr uint32_t kNetworkAdapterNotFound = 0x530050;
inline constexpr uint32_t kSerialPortNotFound = 0x53009B;
inline constexpr uint32_t kParallelPortNotFound = 0x53009C;
inline constexpr uint32_t kDiskControllerNotFound = 0x53009D;
inline constexpr uint32_t kCDRomNotFound = 0x53009E;
inline constexpr uint32_t kVideoCardNotFound = 0x5301AB;
inline constexpr uint32_t kUsbControllerNotFound = 0x5301AF;
inline constexpr uint32_t kCreateNetworkAdapterFailed = 0x530080;

// One file of a machine (its layout): datastore path, vSphere file type and
// size in bytes.
class VixFile {
public:
    virtual ~VixFile() = default;
    virtual std::string GetName() const = 0;
    virtual std::string GetType() const = 0;
    virtual int64_t GetSize() const = 0;
};

class VixFileImpl final : public VixFile, public Cloner<VixFileImpl> {
public:
    VixFileImpl(int64_t size, std::string name, std::string type)
        : size_(size), name_(std::move(name)), type_(std::move(type))
    {
    }
    std::string GetName() const override { return name_; }
    std::string GetType() const override { return type_; }
    int64_t GetSize() const override { return size_; }
    std::unique_ptr<VixFileImpl> Clone() override { return std::make_unique<VixFileImpl>(*this); }

private:
    int64_t size_;
    std::string name_;
    std::string type_;
};

// The interface of one virtual machine, in slot order.
class VixVirtualMachine {
public:
    virtual ~VixVirtualMachine() = default;
    virtual const std::string& GetId() = 0;
    virtual std::string GetHostId() = 0;
    virtual std::wstring GetName() = 0;
    virtual void SetName(const std::wstring& name) = 0;
    virtual std::string GetGuestOsName() = 0;
    virtual GuestOsType GetGuestOsId() = 0;
    virtual void SetGuestOsId(GuestOsType guest) = 0;
    virtual int64_t GetMemoryMB() = 0;
    virtual void SetMemoryMB(int64_t memory) = 0;
    virtual int GetProcessorsCount() = 0;
    virtual void SetProcessorsCount(int count) = 0;
    virtual int GetProcessorCoresCount() = 0;
    virtual void SetProcessorCoresCount(int count) = 0;
    virtual std::string GetConfigFilePath() = 0;
    virtual std::string GetDirectory(int kind) = 0;
    virtual std::list<std::string> GetDatastores() = 0;
    virtual std::wstring GetAnnotation() = 0;
    virtual void SetAnnotation(const std::wstring& annotation) = 0;
    virtual void SetBootableDisk(DiskBusType bus, int busNumber, int unitNumber) = 0;
    virtual PowerState GetPowerState() = 0;
    virtual std::string GetIpAddress() = 0;
    virtual void PowerOn() = 0;
    virtual void PowerOff() = 0;
    virtual void ShutdownGuest() = 0;
    virtual bool IsToolsOk() = 0;
    virtual bool IsToolsOld() = 0;
    virtual std::wstring GetGuestHostName() = 0;
    virtual std::list<std::string> GetGuestIpAddresses() = 0;
    virtual std::string GetUuid() = 0;
    virtual std::string GetInstanceUuid() = 0;
    virtual void SetInstanceUuid(const std::string& uuid) = 0;
    virtual FirmwareType GetFirmwareType() = 0;
    virtual void SetFirmwareType(FirmwareType firmware) = 0;
    virtual void SetExtraConfiguration(const std::map<std::wstring, std::wstring>& values) = 0;
    virtual bool CanUpgradeHardware() = 0;
    virtual void UpgradeHardware(const std::string& version) = 0;
    virtual bool IsTemplate() = 0;
    virtual int64_t GetCommittedStorage() = 0;
    virtual int64_t GetUncommittedStorage() = 0;
    virtual std::string GetHardwareVersion() = 0;
    virtual std::map<std::wstring, std::wstring> GetExtraConfiguration() = 0;
    virtual std::string GetExtraConfigurationValue(const std::string& key) = 0;
    virtual std::string GetParentFolderId() = 0;
    virtual void MoveToFolder(const std::string& folderId) = 0;
    virtual std::string GetResourcePoolId() = 0;
    virtual void MoveToResourcePool(const std::string& poolId) = 0;
    virtual bool GetChangeBlockTracking() = 0;
    virtual void SetChangeBlockTracking(bool enabled) = 0;
    virtual bool GetEfiSecureBoot() = 0;
    virtual void SetEfiSecureBoot(bool enabled) = 0;
    virtual std::string CreateSnapshot(const std::wstring& name, const std::wstring& description, bool quiesce) = 0;
    virtual void RemoveSnapshot(const std::string& snapshotId) = 0;
    virtual void RevertCurrentSnapshot() = 0;
    virtual void GetAllSnapshotIDs(std::list<std::string>& ids) = 0;
    virtual std::unique_ptr<VixSnapshot> GetSnapshot(const std::string& snapshotId) = 0;
    virtual std::optional<std::string> GetCurrentSnapshot() = 0;
    virtual std::vector<std::unique_ptr<VixSnapshot>> GetSnapshotPathFromCurrent() = 0;
    virtual void RevertToSnapshot(const std::string& snapshotId) = 0;
    virtual std::string CreateScreenshot() = 0;
    // The path of the new disk.
    virtual std::string CreateHardDisk(DiskBusType bus, uint64_t capacityInKB, int busNumber, int unitNumber,
                                       const std::string& diskName, const std::string& datastoreName,
                                       DiskProvisioning provisioning, std::optional<ControllerType> scsiType) = 0;
    virtual std::string AddHardDisk(DiskBusType bus, uint64_t capacityInKB, int busNumber, int unitNumber,
                                    const std::string& fileName, DiskProvisioning provisioning,
                                    std::optional<ControllerType> scsiType) = 0;
    virtual void RemoveHardDisk(DiskBusType bus, int busNumber, int unitNumber, bool keepFiles) = 0;
    virtual std::unique_ptr<Iterator<VixDisk>> EnumerateHardDisks() = 0;
    virtual void CreateVMVideoCard(std::optional<int> numDisplays, std::optional<int64_t> videoRamSizeInKB) = 0;
    virtual void EnumerateVMVideoCards(std::list<std::string>& ids) = 0;
    virtual std::unique_ptr<VixVMVideoCard> GetVMVideoCardById(const std::string& id) = 0;
    virtual void CreateNetworkAdapter(NetworkAdapterType type, const std::string& networkName,
                                      const std::string& macAddress, bool startConnected) = 0;
    virtual void CreateDvsNetworkAdapter(NetworkAdapterType type, const std::string& switchUuid,
                                         const std::string& portgroupKey, const std::string& macAddress) = 0;
    virtual void EnumerateNetworkAdapters(std::list<std::string>& ids) = 0;
    virtual std::unique_ptr<VixNetAdapter> GetNetAdapterById(const std::string& id) = 0;
    virtual void EnumerateCDRoms(std::list<std::string>& ids) = 0;
    virtual std::unique_ptr<VixCDRom> GetCDRomById(const std::string& id) = 0;
    virtual void CreateCDRom(CDRomType type, const std::string& name, int busNumber, int unitNumber) = 0;
    virtual void EnumerateFloppies(std::list<std::string>& ids) = 0;
    virtual std::unique_ptr<VixFloppy> GetFloppyById(const std::string& id) = 0;
    virtual void CreateFloppy(FloppyType type, const std::string& name) = 0;
    virtual void EnumerateSerialPorts(std::list<std::string>& ids) = 0;
    virtual std::unique_ptr<VixSerialPort> GetSerialPortById(const std::string& id) = 0;
    virtual void CreateSerialPort(SerialPortType type, const std::string& name, bool yieldOnPoll) = 0;
    virtual void EnumerateParallelPorts(std::list<std::string>& ids) = 0;
    virtual std::unique_ptr<VixParallelPort> GetParallelPortById(const std::string& id) = 0;
    virtual void CreateParallelPort(ParallelPortType type, const std::string& name) = 0;
    virtual void EnumerateSCSIControllers(std::list<std::string>& ids) = 0;
    virtual std::unique_ptr<VixDiskController> GetDiskControllerById(const std::string& id) = 0;
    virtual void GetControllersWithType(DiskBusType bus, std::vector<std::unique_ptr<VixDiskController>>& out) = 0;
    virtual void CreateSCSIController(ControllerType type, int busNumber) = 0;
    virtual void RemoveSCSIControllerById(const std::string& id) = 0;
    virtual void ChangeSCSIControllerType(const std::string& id, ControllerType type) = 0;
    virtual void EnumerateUsbControllers(std::list<std::string>& ids) = 0;
    virtual std::unique_ptr<VixUsbController> GetUsbControllerById(const std::string& id) = 0;
    virtual void CreateUsbController(UsbControllerType type) = 0;
    virtual std::unique_ptr<Iterator<VixFile>> GetFiles() = 0;
    virtual void AttachHardDisk(DiskBusType bus, const std::string& fileName, uint64_t capacityInKB, int busNumber,
                                int unitNumber, uint32_t mode, std::optional<ControllerType> controllerType) = 0;
    virtual void ModifyHardDisk(DiskBusType bus, int busNumber, int unitNumber, std::optional<int64_t> capacityInKB,
                                std::optional<int64_t> ioLimit, std::optional<std::pair<int, int>> shares) = 0;
    virtual void Reload() = 0;
    virtual std::unique_ptr<VixGuestOS> LoginToGuest(const std::wstring& user, const std::wstring& password) = 0;
    virtual void RebindNetworkAdapterToDvs(const std::string& adapterId) = 0;
    virtual void UnbindNetworkAdapterFromDvs(const std::string& adapterId) = 0;
};

class VixVirtualMachineEx : public VixVirtualMachine, public Cloner<VixVirtualMachine> {
};

// The machine `objectId` of the connection behind `session`; the client's
// record gives the BIOS and instance UUIDs, nothing else of it is kept.
std::unique_ptr<VixVirtualMachineEx> CreateVixVirtualMachine(const std::string& objectId,
                                                             std::shared_ptr<VixSupp> session,
                                                             std::shared_ptr<VixLeaseKeeperProvider> leaseKeeper,
                                                             const VirtualMachine& clientRecord, ApiVersion version);

// The first disk from the iterator's current position that sits at `bus`,
// `controllerNumber` and `unitNumber`; a disk without a controller counts as
// IDE controller 0. Null when the iterator ends first.
std::unique_ptr<VixDisk> FindDiskAt(Iterator<VixDisk>& disks, DiskBusType bus, int controllerNumber, int unitNumber);

// The paths ReadVirtualMachineRecord asks for a reference of `type`
// ("VirtualMachine", or "VirtualMachineSnapshot" for a snapshot's
// configuration) at `version`, in order.
std::vector<std::string> MachineRecordPaths(const std::string& type, ApiVersion version, bool withDevices);

// Fills `record` (its Id set by the caller) from one RetrieveProperties of
// `object`: the machine itself or one of its snapshots. With `devices` the
// device list is read too and turned into the device objects, whose disks
// share the areas of the reference's snapshot (the current one for the
// machine). Throws what the read throws; a name that does not decode is kept
// as it came (traced).
void ReadVirtualMachineRecord(const std::shared_ptr<VixSupp>& session,
                              const std::shared_ptr<VixLeaseKeeperProvider>& leaseKeeper, ApiVersion version,
                              const ns1__ManagedObjectReference& object, VirtualMachine& record,
                              DeviceLists* devices = nullptr);

}  // namespace VirtualWareRaw
