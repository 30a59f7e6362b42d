// The disk and USB controllers of a machine: a new SCSI controller, the
// removal of a disk controller, a SCSI controller's type changed with its
// devices kept, and a new USB controller.
#include <string>
#include <vector>

#include "device_lists.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "vm_device_changes.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/soap_errors.h"
#include "vsphere/vix_devices.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"

namespace VirtualWareRaw {

namespace {

// Changes the disk and USB controllers of a machine by sending device changes in a reconfiguration
// and waiting for its task. The two creating operations read the current devices and let a builder
// work out the addition; removal and type change fill the change by hand from local objects. The
// request structures are linked by plain pointers, so those locals must live until the reconfigure
// call has returned. The error helper puts catalogue text and its arguments into one error for the
// failures found here.
Common::Error ControllerFailure(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key,
                      const std::vector<std::wstring>& arguments = {})
{
    return Common::Error(location, code, Common::Format(Common::GetMessageText(key), arguments));
}

}  // namespace

namespace MachineControllers {

void CreateScsi(const MachineDeviceAccess& access, ControllerType type, int busNumber)
{
    CheckDeviceChange(access.session != nullptr, "Supp");
    const std::wstring trace = Common::Format(L"Creating SCSI controller of type {0} on {1}.",
                                              {std::to_wstring(static_cast<int>(type)), std::to_wstring(busNumber)});
    Common::Trace(2, 0x49, 0, trace.c_str());
    auto holder = CreateVixVMConfigSpec();
    VixAddDeviceSpec::SCSIController request;
    request.type = type;
    request.bus = busNumber;
    // The devices are read just before the builder runs, so the addition is worked out against the
    // machine as it is now. The holder must stay alive until the call below, which sends its
    // configuration.
    holder->AddDevice(CreateSCSIControllerAddSpec(ReadMachineDevices(access).VirtualDevice, request));
    const std::string task = ReconfigureWithError(
        access, holder->GetSpec(),
        Common::Error(COMMON_LOCATION, kCreateScsiControllerFailed,
                      Common::GetMessageText(Msg::kVsphereCreateScsiControllerFailed)));
    WaitForChange(access, "CreateSCSIController", task);
}

void RemoveById(const MachineDeviceAccess& access, const std::string& id)
{
    CheckDeviceChange(access.session != nullptr, "Supp");
    const std::wstring trace =
        Common::Format(L"Removing SCSI controller '{0}'.", {Common::FromUtf8String(id)});
    Common::Trace(2, 0x49, 0, trace.c_str());
    // From the cached list: the disks must have been enumerated first.
    const auto controller = access.machine.GetDiskControllerById(id);
    const auto* impl = dynamic_cast<const VixDiskControllerImpl*>(controller.get());
    // Key and bus number are all that is filled in: a removal names an existing device and does
    // not describe it again.
    ns1__VirtualController device;
    device.key = impl != nullptr ? impl->GetKey() : 0;
    device.busNumber = controller->GetBusNumber();
    ns1__VirtualDeviceConfigSpec change;
    // The operation field is a pointer, so the word needs a named string that lives as long as the
    // request.
    std::string remove = "remove";
    change.operation = &remove;
    change.device = &device;
    ns1__VirtualMachineConfigSpec spec;
    spec.deviceChange.push_back(&change);
    // The error is made in a callback because its text quotes the session's last SOAP error, which
    // is not known until the call has failed.
    const std::string task = ReconfigureInline(access, spec, [&access] {
        return ControllerFailure(COMMON_LOCATION, kRemoveScsiControllerFailed, Msg::kVsphereRemoveScsiControllerFailed,
                       {access.session->GetLastSoapErrorText()});
    });
    WaitForChange(access, "RemoveScsiController", task);
    // Runs after the wait has returned, so an exception from the call or the wait leaves the
    // cached controller in place. The hook is optional.
    if (access.forgetController)
        access.forgetController(id);
}

void ChangeScsiType(const MachineDeviceAccess& access, const std::string& id, ControllerType type)
{
    const DeviceList& devices = ReadMachineDevices(access).VirtualDevice;
    ns1__VirtualDevice* found = nullptr;
    for (ns1__VirtualDevice* device : devices) {
        // Keys are turned into ids and the ids compared, so the match follows the form in which
        // device ids are handed out.
        if (device != nullptr && MakeDeviceId(device->key) == id) {
            found = device;
            break;
        }
    }
    // A cast of null gives null, so the one check below covers both an unknown id and a device
    // that is no SCSI controller, such as an IDE one.
    const auto* old = dynamic_cast<const ns1__VirtualSCSIController*>(found);
    if (old == nullptr)
        throw ControllerFailure(COMMON_LOCATION, kDiskControllerNotFound, Msg::kVsphereScsiAdapterNotFound,
                      {Common::FromUtf8String(id)});

    ns1__VirtualDevice bare;
    bare.key = old->key;
    ns1__VirtualDeviceConfigSpec removal;
    std::string remove = "remove";
    removal.operation = &remove;
    removal.device = &bare;

    // The same controller in the class of the new type: its key, place and
    // devices stay.
    auto replacement = NewScsiController(type);
    replacement->key = old->key;
    // This field and the unit number are pointers and are shared, not cloned: the replacement
    // points into the device list read above, which must outlive the call.
    replacement->controllerKey = old->controllerKey;
    replacement->unitNumber = old->unitNumber;
    replacement->busNumber = old->busNumber;
    replacement->device = old->device;
    replacement->hotAddRemove = old->hotAddRemove;
    replacement->sharedBus = old->sharedBus;
    replacement->scsiCtlrUnitNumber = old->scsiCtlrUnitNumber;
    ns1__VirtualDeviceConfigSpec addition;
    std::string add = "add";
    addition.operation = &add;
    addition.device = replacement.get();

    ns1__VirtualMachineConfigSpec spec;
    // Both changes carry the same key, so the removal goes first and both travel in one request. A
    // disk whose controller key is 1000 then finds the new controller under 1000.
    spec.deviceChange = {&removal, &addition};
    const std::string task = ReconfigureWithError(
        access, spec,
        Common::Error(COMMON_LOCATION, kChangeScsiControllerFailed,
                      Common::GetMessageText(Msg::kVsphereChangeScsiControllerFailed)));
    WaitForChange(access, "ChangeSCSIControllerType", task);
}

void CreateUsb(const MachineDeviceAccess& access, UsbControllerType type)
{
    const std::wstring trace =
        Common::Format(L"Creating USB controller of type {0}.", {std::to_wstring(static_cast<int>(type))});
    Common::Trace(2, 0x49, 0, trace.c_str());
    CheckDeviceChange(access.session != nullptr, "Supp");
    auto holder = CreateVixVMConfigSpec();
    VixAddDeviceSpec::UsbController request;
    request.type = type;
    // The index is fixed, so the caller chooses nothing but the type.
    request.index = 0;
    holder->AddDevice(CreateUsbControllerAddSpec(ReadMachineDevices(access).VirtualDevice, request));
    const std::string task = ReconfigureWithError(
        access, holder->GetSpec(),
        Common::Error(COMMON_LOCATION, kCreateUsbControllerFailed,
                      Common::GetMessageText(Msg::kVsphereCreateUsbControllerFailed)));
    WaitForChange(access, "CreateUsbController", task);
}

}  // namespace MachineControllers

}  // namespace VirtualWareRaw
