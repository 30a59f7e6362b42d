// New CD-ROM and floppy drives, serial and parallel ports and video cards of
// a machine: one adder over the current device list, one configuration
// change, one task wait each.
#include <string>
#include <vector>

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

// Adds one new virtual device to an existing machine per call. The public functions check the
// session, trace the request, fill a small request structure and hand AddOne two callables: one
// builds the add specification from the machine's current devices, the other builds the error for
// a failed call. AddOne reads the devices, sends the change and waits for its task. The callables
// capture locals by reference, so they may be used only until AddOne returns.
std::wstring DriveNumber(int64_t value)
{
    return std::to_wstring(value);
}

// One new device: the adder made over the current list, the change sent
// (a failed call thrown as `failure` makes it), the task awaited.
void AddOne(const MachineDeviceAccess& access,
            const std::function<std::shared_ptr<VixAddDeviceSpec>(const DeviceList&)>& makeAdder,
            const std::function<Common::Error()>& failure, const char* label)
{
    // The holder must outlive the ReconfigureInline call, which works on the specification the
    // holder hands out. The device list is requested for every addition instead of being passed in
    // by the caller.
    auto holder = CreateVixVMConfigSpec();
    holder->AddDevice(makeAdder(ReadMachineDevices(access).VirtualDevice));
    // `failure` covers only the sending of the change. The wait is not given it, so a task that
    // fails later is reported with `label` instead.
    const std::string task = ReconfigureInline(access, holder->GetSpec(), failure);
    WaitForChange(access, label, task);
}

// A failure whose message ends with the session's last fault text.
std::function<Common::Error()> WithFaultText(const MachineDeviceAccess& access, uint32_t code, Common::MessageKey key)
{
    // The code and key are copied but `access` is held by reference, so the returned function must
    // not outlive it. The fault text is read when the function runs, not when it is made, and so
    // belongs to the call that failed.
    return [&access, code, key] {
        return Common::Error(COMMON_LOCATION, code,
                             Common::Format(Common::GetMessageText(key), {access.session->GetLastSoapErrorText()}));
    };
}

}  // namespace

namespace MachineDrives {

void CreateCDRom(const MachineDeviceAccess& access, CDRomType type, const std::string& name, int busNumber,
                 int unitNumber)
{
    // The bus number is signed here, and -1 is the 0xFFFFFFFF of the check's text. The unit number
    // is passed on unchecked.
    CheckDeviceChange(access.session != nullptr && busNumber != -1, "Supp && controllerNum != 0xFFFFFFFF");
    // Used twice, for the trace and for the failure message, so both show the same type number and
    // name.
    const std::vector<std::wstring> arguments = {DriveNumber(static_cast<int>(type)), Common::FromUtf8String(name)};
    const std::wstring trace = Common::Format(L"Creating CD '{0}', connected to '{1}'.", arguments);
    Common::Trace(2, 0x49, 0, trace.c_str());
    VixAddDeviceSpec::CDD request;
    request.type = type;
    request.name = name;
    request.bus = busNumber;
    request.unit = unitNumber;
    // Unlike the floppy and port functions, the failure text here is filled from the request's
    // type and name, not from the session's last fault.
    AddOne(
        access, [&request](const DeviceList& devices) { return CreateCDAddSpec(devices, request); },
        [&arguments] {
            return Common::Error(COMMON_LOCATION, kCreateCDRomFailed,
                                 Common::Format(Common::GetMessageText(Msg::kVsphereCreateCDRomFailed), arguments));
        },
        "CreateCDRom");
}

void CreateFloppy(const MachineDeviceAccess& access, FloppyType type, const std::string& name)
{
    CheckDeviceChange(access.session != nullptr, "Supp");
    const std::wstring trace =
        Common::Format(L"Creating a floppy connected to '{0}'.", {DriveNumber(static_cast<int>(type))});
    Common::Trace(2, 0x49, 0, trace.c_str());
    // Floppies and parallel ports share this request structure, so the type is stored as a plain
    // number; the add function called below decides which device it describes.
    VixAddDeviceSpec::Port request;
    request.type = static_cast<int32_t>(type);
    request.name = name;
    request.index = 0;
    AddOne(
        access, [&request](const DeviceList& devices) { return CreateFloppyAddSpec(devices, request); },
        WithFaultText(access, kCreateFloppyFailed, Msg::kVsphereCreateFloppyFailed), "CreateFloppy");
}

void CreateSerialPort(const MachineDeviceAccess& access, SerialPortType type, const std::string& name,
                      bool yieldOnPoll)
{
    CheckDeviceChange(access.session != nullptr, "Supp");
    const std::wstring trace =
        Common::Format(L"Creating a serial port connected to '{0}'.", {DriveNumber(static_cast<int>(type))});
    Common::Trace(2, 0x49, 0, trace.c_str());
    VixAddDeviceSpec::SerialPort request;
    request.type = type;
    request.name = name;
    // Passed through to the adder only; the trace above shows neither this flag nor the name.
    request.yieldOnPoll = yieldOnPoll;
    request.index = 0;
    AddOne(
        access, [&request](const DeviceList& devices) { return CreateSerialPortAddSpec(devices, request); },
        WithFaultText(access, kCreateSerialPortFailed, Msg::kVsphereCreateSerialPortFailed), "CreateSerialPort");
}

void CreateParallelPort(const MachineDeviceAccess& access, ParallelPortType type, const std::string& name)
{
    CheckDeviceChange(access.session != nullptr, "Supp");
    const std::wstring trace =
        Common::Format(L"Creating a parallel port connected to '{0}'.", {DriveNumber(static_cast<int>(type))});
    Common::Trace(2, 0x49, 0, trace.c_str());
    VixAddDeviceSpec::Port request;
    request.type = static_cast<int32_t>(type);
    request.name = name;
    request.index = 0;
    AddOne(
        access, [&request](const DeviceList& devices) { return CreateParallelPortAddSpec(devices, request); },
        WithFaultText(access, kCreateParallelPortFailed, Msg::kVsphereCreateParallelPortFailed),
        "CreateParallelPort");
}

void CreateVideoCard(const MachineDeviceAccess& access, std::optional<int> numDisplays,
                     std::optional<int64_t> videoRamSizeInKB)
{
    // An absent value is shown as "unset", so it stays distinct from a given 0, which is shown as
    // "0".
    const std::vector<std::wstring> arguments = {numDisplays ? DriveNumber(*numDisplays) : L"unset",
                                                 videoRamSizeInKB ? DriveNumber(*videoRamSizeInKB) : L"unset"};
    const std::wstring trace = Common::Format(
        L"Creating a video card with the following parameters: Number of supported monitors: '{0}'; "
        L"Framebuffer size: '{1}'.",
        arguments);
    Common::Trace(2, 0x53, 0, trace.c_str());
    // Checked after the trace, so a call without a session still leaves its parameters in the
    // trace.
    CheckDeviceChange(access.session != nullptr, "Supp");
    VixAddDeviceSpec::VideoCard request;
    // Both values stay optional in the request, which lets the adder tell a missing value from a
    // given one.
    request.numDisplays = numDisplays;
    request.videoRamSizeInKB = videoRamSizeInKB;
    request.index = 0;
    AddOne(
        access, [&request](const DeviceList& devices) { return CreateVideoCardAddSpec(devices, request); },
        [&arguments] {
            return Common::Error(COMMON_LOCATION, kCreateVideoCardFailed,
                                 Common::Format(Common::GetMessageText(Msg::kVsphereCreateVideoCardFailed), arguments));
        },
        "CreateVMVideoCard");
}

}  // namespace MachineDrives

}  // namespace VirtualWareRaw
