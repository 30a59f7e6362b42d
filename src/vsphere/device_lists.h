// The device objects behind vsphere/vix_device_objects.h and the inventory
// of one machine's devices. Private to the library: the machine object keeps
// the inventory, completes what only it knows (a disk's controller and bus,
// a CD-ROM's IDE channel) and hands out the objects through their
// interfaces.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vsphere/cloner.h"
#include "vsphere/vix_device_objects.h"

// Forward declarations are enough because the constructors take these types by reference, which
// keeps the generated SOAP header out of the users of this one.
class ns1__VirtualDevice;
class ns1__VirtualDisk;
class ns1__VirtualController;
class ns1__VirtualCdrom;
class ns1__VirtualFloppy;
class ns1__VirtualSerialPort;
class ns1__VirtualParallelPort;
class ns1__VirtualMachineVideoCard;
class ns1__StorageIOAllocationInfo;

namespace VirtualWareRaw {

// The changed and used areas of a machine's disks (kept alive by its disks).
class VixDiskAreas;

// Copies limit and shares out of the SOAP object. The getters return pointers into this object, so
// they are valid while it lives and is not assigned to; null means the value is absent.
class StorageIOAllocationImpl final : public StorageIOAllocation, public Cloner<StorageIOAllocationImpl> {
public:
    explicit StorageIOAllocationImpl(const ns1__StorageIOAllocationInfo& info);
    const int64_t* GetLimit() const override { return limit_ ? &*limit_ : nullptr; }
    const Shares* GetShares() const override { return shares_ ? &*shares_ : nullptr; }
    std::unique_ptr<StorageIOAllocationImpl> Clone() override
    {
        return std::make_unique<StorageIOAllocationImpl>(*this);
    }

private:
    // Optional, so that a limit of 0 stays distinct from no limit value at all.
    std::optional<int64_t> limit_;
    std::optional<Shares> shares_;
};

// Consists of plain values, so the implicit copy is complete. A disk owns a separate controller
// object, independent of the one in DeviceLists.
class VixDiskControllerImpl final : public VixDiskController, public Cloner<VixDiskControllerImpl> {
public:
    explicit VixDiskControllerImpl(const ns1__VirtualController& controller);
    std::string GetId() const override { return id_; }
    ControllerType GetType() const override { return type_; }
    int GetBusNumber() const override { return busNumber_; }
    // Not part of the public interface. It is the counterpart of VixDiskImpl::GetControllerKey, by
    // which a disk and its controller are brought together.
    int GetKey() const { return key_; }
    std::unique_ptr<VixDiskControllerImpl> Clone() override { return std::make_unique<VixDiskControllerImpl>(*this); }

private:
    std::string id_;
    ControllerType type_ = ControllerType::Unknown;
    int busNumber_ = 0;
    int key_ = 0;
};

// A disk is built in two steps: the constructor takes what the device itself tells, then the
// machine calls SetController for what depends on the controller. Until then GetController returns
// null and the bus number is not complete.
class VixDiskImpl final : public VixDisk, public Cloner<VixDiskImpl> {
public:
    VixDiskImpl(const ns1__VirtualDisk& disk, std::shared_ptr<VixDiskAreas> areas);
    // Copying is written out because the two unique_ptr members rule out an implicit copy.
    // Declaring it also suppresses the implicit moves, so a growing vector of disks copies its
    // elements. A new member must be added to both the copy constructor and the assignment.
    VixDiskImpl(const VixDiskImpl& other);
    VixDiskImpl& operator=(const VixDiskImpl& other);

    const std::string& GetId() const override { return id_; }
    std::string GetUuid() const override { return uuid_; }
    // The first backing file is the disk's own; a disk without any gives an empty string.
    std::string GetFileName() const override { return backingFiles_.empty() ? std::string() : backingFiles_.front(); }
    int GetBusNumber() const override { return busNumber_; }
    int GetUnitNumber() const override { return unitNumber_; }
    int64_t GetCapacityInKB() const override { return capacityInKB_; }
    DiskProvisioning GetProvisioning() const override { return provisioning_; }
    // Both modes discard writes, whether or not the disk is independent of snapshots, so either
    // one counts.
    bool IsNonPersistent() const override
    {
        return diskMode_ == DiskMode::NonPersistent || diskMode_ == DiskMode::IndependentNonPersistent;
    }
    // The disk keeps ownership; the pointer must not outlive it.
    const VixDiskController* GetController() const override { return controller_.get(); }
    DiskMode GetDiskMode() const override { return diskMode_; }
    bool IsRdm() const override { return isRdm_; }
    // The list runs from the disk's own file to its parents. With {"b.vmdk", "a.vmdk"} the file
    // name is "b.vmdk" and the parent "a.vmdk"; a list of one file has no parent and gives an
    // empty string.
    std::string GetParentFileName() const override
    {
        return backingFiles_.size() < 2 ? std::string() : backingFiles_[1];
    }
    std::vector<std::string> GetBackingFiles() const override { return backingFiles_; }
    void QueryChangedAreas(const std::string& changeId, std::vector<std::pair<uint64_t, uint64_t>>& areas) override;
    void QueryUsedAreas(DiskLayout& layout, std::unique_ptr<VixLeaseHolder>& holder) override;
    std::string GetChangeId() override;
    // Null when the disk has no allocation object, so callers have to test it before use.
    const StorageIOAllocation* GetStorageIOAllocation() const override { return ioAllocation_.get(); }
    std::unique_ptr<VixDiskImpl> Clone() override { return std::make_unique<VixDiskImpl>(*this); }

    int GetKey() const { return key_; }
    int GetControllerKey() const { return controllerKey_; }
    bool HasUnknownBacking() const { return unknownBacking_; }
    // Returns the shared pointer itself, so a caller can copy it and keep the areas alive beyond
    // the disk.
    const std::shared_ptr<VixDiskAreas>& GetDiskAreas() const { return areas_; }
    // What the machine completes from the disk's controller.
    void SetController(const VixDiskControllerImpl& controller);

private:
    std::string id_;
    std::string uuid_;
    int busNumber_ = 0;
    int unitNumber_ = 0;
    int key_ = 0;
    int controllerKey_ = 0;
    int64_t capacityInKB_ = 0;
    std::unique_ptr<VixDiskControllerImpl> controller_;
    // This default makes IsNonPersistent true until a mode is assigned.
    DiskMode diskMode_ = DiskMode::NonPersistent;
    bool isRdm_ = false;
    std::vector<std::string> backingFiles_;
    DiskProvisioning provisioning_ = DiskProvisioning::Unknown;
    std::unique_ptr<StorageIOAllocationImpl> ioAllocation_;
    // One instance serves the disks of a machine, so it lives as long as the last disk or other
    // holder that refers to it.
    std::shared_ptr<VixDiskAreas> areas_;
    bool unknownBacking_ = false;
};

// Has no setters: the values are fixed at construction. The strings start empty, so an empty
// switch uuid or port group key means that none was stored.
class VixNetAdapterImpl final : public VixNetAdapter {
public:
    explicit VixNetAdapterImpl(const ns1__VirtualEthernetCard& card);
    const std::string& GetId() const override { return id_; }
    std::string GetMacAddress() const override { return macAddress_; }
    std::string GetLabel() const override { return label_; }
    std::wstring GetNetworkName() const override { return networkName_; }
    std::string GetDvsSwitchUuid() const override { return dvsSwitchUuid_; }
    std::string GetDvsPortgroupKey() const override { return dvsPortgroupKey_; }
    NetworkAdapterType GetType() const override { return type_; }
    bool IsStartConnected() const override { return startConnected_; }

private:
    std::string id_;
    std::string label_;
    std::string macAddress_;
    std::string dvsSwitchUuid_;
    std::string dvsPortgroupKey_;
    std::wstring networkName_;
    NetworkAdapterType type_ = NetworkAdapterType::Unknown;
    bool startConnected_ = false;
};

// Like a disk, a CD-ROM needs a second step: the machine finds the controller by GetControllerKey
// and supplies the channel through SetBusNumber.
class VixCDRomImpl final : public VixCDRom {
public:
    explicit VixCDRomImpl(const ns1__VirtualCdrom& cdrom);
    const std::string& GetId() const override { return id_; }
    CDRomType GetType() const override { return type_; }
    std::string GetPath() const override { return path_; }
    int GetBusNumber() const override { return busNumber_; }
    int GetUnitNumber() const override { return unitNumber_; }
    int GetControllerKey() const { return controllerKey_; }
    // The IDE channel, 0 or 1, from the machine.
    void SetBusNumber(int number);

private:
    std::string id_;
    std::string path_;
    CDRomType type_ = CDRomType::Iso;
    // Zero is both the starting value and a real channel, so the number itself does not tell
    // whether SetBusNumber has been called.
    int busNumber_ = 0;
    int unitNumber_ = 0;
    int controllerKey_ = 0;
};

// Complete after construction; nothing has to be added by the machine.
class VixFloppyImpl final : public VixFloppy {
public:
    explicit VixFloppyImpl(const ns1__VirtualFloppy& floppy);
    const std::string& GetId() const override { return id_; }
    std::string GetPath() const override { return path_; }
    FloppyType GetType() const override { return type_; }

private:
    std::string id_;
    std::string path_;
    FloppyType type_ = FloppyType::Image;
};

class VixSerialPortImpl final : public VixSerialPort {
public:
    explicit VixSerialPortImpl(const ns1__VirtualSerialPort& port);
    const std::string& GetId() const override { return id_; }
    SerialPortType GetType() const override { return type_; }
    std::string GetPath() const override { return path_; }
    bool GetYieldOnPoll() const override { return yieldOnPoll_; }

private:
    std::string id_;
    std::string path_;
    // The cast gives the member a defined zero value without relying on a named enumerator.
    SerialPortType type_ = static_cast<SerialPortType>(0);
    bool yieldOnPoll_ = false;
};

// Starts with type None and an empty path, which is what callers see unless the constructor stores
// something else.
class VixParallelPortImpl final : public VixParallelPort {
public:
    explicit VixParallelPortImpl(const ns1__VirtualParallelPort& port);
    const std::string& GetId() const override { return id_; }
    ParallelPortType GetType() const override { return type_; }
    std::string GetPath() const override { return path_; }

private:
    std::string id_;
    std::string path_;
    ParallelPortType type_ = ParallelPortType::None;
};

// Built from the general controller class, not from a USB class of its own, so the kind of
// controller is carried by the type value alone.
class VixUsbControllerImpl final : public VixUsbController {
public:
    explicit VixUsbControllerImpl(const ns1__VirtualController& controller);
    const std::string& GetId() const override { return id_; }
    UsbControllerType GetType() const override { return type_; }

private:
    std::string id_;
    UsbControllerType type_ = UsbControllerType::Usb2;
};

// Both figures are optional and are passed on that way, so a caller can tell a missing value from
// zero.
class VixVMVideoCardImpl final : public VixVMVideoCard {
public:
    explicit VixVMVideoCardImpl(const ns1__VirtualMachineVideoCard& card);
    const std::string& GetId() const override { return id_; }
    std::optional<int> GetNumDisplays() const override { return numDisplays_; }
    std::optional<int64_t> GetVideoRamSizeInKB() const override { return videoRamSizeInKB_; }

private:
    std::string id_;
    std::optional<int> numDisplays_;
    std::optional<int64_t> videoRamSizeInKB_;
};

// The objects of one machine's devices, one list per kind, each in the
// order of the device list.
struct DeviceLists {
    // The lists hold objects by value. Adding to a list may relocate its elements, so pointers and
    // references to them are to be taken after the list is complete.
    std::vector<VixVMVideoCardImpl> videoCards;
    // These elements need their controller set before their bus number and GetController are
    // meaningful.
    std::vector<VixDiskImpl> disks;
    std::vector<VixNetAdapterImpl> netAdapters;
    // The channel of these elements is filled in afterwards from the controller they name.
    std::vector<VixCDRomImpl> cdRoms;
    std::vector<VixFloppyImpl> floppies;
    std::vector<VixSerialPortImpl> serialPorts;
    std::vector<VixParallelPortImpl> parallelPorts;
    std::vector<VixUsbControllerImpl> usbControllers;
    // Source of the data given to the disks through SetController. As a disk has its own
    // controller object, a later change here does not reach it.
    std::vector<VixDiskControllerImpl> diskControllers;
};

// Every device of a class the library knows (by its exact class) becomes an
// object of its list; the others are skipped. The disks share `areas`.
DeviceLists BuildDeviceLists(const DeviceList& devices, std::shared_ptr<VixDiskAreas> areas);

}  // namespace VirtualWareRaw
