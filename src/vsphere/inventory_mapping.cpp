// The property tables of the six inventory records and the typed setters
// they are made of.
#include "vsphere/inventory_mapping.h"

#include <memory>
#include <utility>

#include "foundation/error.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "record_setters.h"
#include "vsphere/conversions.h"
#include "vsphere/property_collector.h"
#include "vsphere/record_readers.h"
#include "vsphere/vix_device_objects.h"

#include "soapH.h"

namespace VirtualWareRaw::Setters {

// Decodes strictly first and falls back only when ConvertFromUtf8 throws a Common::Error: the
// fault is traced with `what` as the label, and the bytes go through NarrowToWideString, so one
// badly encoded value does not stop the rest of the record from being read.
std::wstring WideOrTraced(const std::string& text, const char* what)
{
    try {
        return Core::ConvertFromUtf8(text);
    } catch (const Common::Error& error) {
        const std::wstring line = L"The value of '" + Common::FromUtf8(what) +
                                  L"' is not UTF-8 text and is kept byte by byte: " +
                                  Common::Error::GetFullText(error);
        Common::Trace(1, 0, 0, line.c_str());
        return NarrowToWideString(text);
    }
}

// Like the other setters here, this one captures the field by reference, so the record must
// outlive the returned function. A value that is not of the expected type leaves the field as it
// was.
ValueSetter Text(std::string& field)
{
    return [&field](xsd__anyType* value) {
        if (const auto* text = As<xsd__string>(value))
            field = text->__item;
    };
}

ValueSetter WideText(std::wstring& field)
{
    return [&field](xsd__anyType* value) {
        if (const auto* text = As<xsd__string>(value))
            field = WideOrTraced(text->__item, "text");
    };
}

// Goes straight to NarrowToWideString without trying UTF-8, so unlike WideText it traces nothing.
ValueSetter LenientWideText(std::wstring& field)
{
    return [&field](xsd__anyType* value) {
        if (const auto* text = As<xsd__string>(value))
            field = NarrowToWideString(text->__item);
    };
}

// For names that need DecodeEntityName rather than a plain UTF-8 conversion. Whether or not
// decoding works the field ends up set, so a record never keeps an outdated name because the new
// one is malformed.
ValueSetter EntityName(std::wstring& field)
{
    return [&field](xsd__anyType* value) {
        const auto* text = As<xsd__string>(value);
        if (text == nullptr)
            return;
        try {
            field = DecodeEntityName(text->__item);
        } catch (const Common::Error& error) {
            // The raw name is put into the message through NarrowToWideString, because the strict
            // conversion may be the very step that has just failed.
            const std::wstring line = L"The name '" + NarrowToWideString(text->__item) +
                                      L"' does not decode to UTF-8 text and is kept as it came: " +
                                      Common::Error::GetFullText(error);
            Common::Trace(1, 0, 0, line.c_str());
            field = NarrowToWideString(text->__item);
        }
    };
}

ValueSetter Reference(std::string& field)
{
    return [&field](xsd__anyType* value) {
        if (const auto* reference = As<ns1__ManagedObjectReference>(value))
            field = reference->__item;
    };
}

ValueSetter Boolean(bool& field)
{
    return [&field](xsd__anyType* value) {
        if (const auto* flag = As<xsd__boolean>(value))
            field = flag->__item;
    };
}

// Takes xsd__int only; a field that may arrive as xsd__long needs Int64.
ValueSetter Int(int& field)
{
    return [&field](xsd__anyType* value) {
        if (const auto* number = As<xsd__int>(value))
            field = number->__item;
    };
}

// Accepts both widths because the table uses it for properties of either kind: a 32-bit value such
// as 4096 is widened, and a 64-bit byte count is taken as it is.
ValueSetter Int64(int64_t& field)
{
    return [&field](xsd__anyType* value) {
        if (const auto* number = As<xsd__int>(value))
            field = number->__item;
        else if (const auto* wide = As<xsd__long>(value))
            field = wide->__item;
    };
}

// Replaces the whole list, so an empty array empties the field, while a value of another type
// keeps the old content.
ValueSetter IntList(std::list<int>& field)
{
    return [&field](xsd__anyType* value) {
        if (const auto* array = As<ns1__ArrayOfInt>(value))
            field.assign(array->int_.begin(), array->int_.end());
    };
}

// The same as IntList for records that hold their numbers in a vector, as the virtual machine does
// with its effective roles.
ValueSetter IntVector(std::vector<int>& field)
{
    return [&field](xsd__anyType* value) {
        if (const auto* array = As<ns1__ArrayOfInt>(value))
            field.assign(array->int_.begin(), array->int_.end());
    };
}

ValueSetter StringList(std::list<std::string>& field)
{
    return [&field](xsd__anyType* value) {
        if (const auto* array = As<ns1__ArrayOfString>(value))
            field.assign(array->string.begin(), array->string.end());
    };
}

ValueSetter ReferenceList(std::list<std::string>& field)
{
    return [&field](xsd__anyType* value) {
        const auto* array = As<ns1__ArrayOfManagedObjectReference>(value);
        if (array == nullptr)
            return;
        // Cleared only after the type check, so a value of the wrong type cannot wipe a list read
        // earlier. Null entries are skipped, which means the result can be shorter than the array.
        field.clear();
        for (const ns1__ManagedObjectReference* reference : array->ManagedObjectReference) {
            if (reference != nullptr)
                field.push_back(reference->__item);
        }
    };
}

// One status string drives both flags, and both are written each time. "toolsOld" gives ToolsOk
// false and ToolsOld true; any status other than these two, such as "toolsNotRunning", leaves both
// false.
ValueSetter ToolsStatus(GuestInfo& guest)
{
    return [&guest](xsd__anyType* value) {
        if (const auto* status = As<ns1__VirtualMachineToolsStatus>(value)) {
            guest.ToolsOk = status->__item == "toolsOk";
            guest.ToolsOld = status->__item == "toolsOld";
        }
    };
}

// Flattens the addresses of all adapters into one list in adapter order, without removing
// duplicates. Two adapters with two and one addresses give three entries, and which adapter an
// address came from is lost.
ValueSetter GuestAddresses(std::list<std::string>& field)
{
    return [&field](xsd__anyType* value) {
        const auto* array = As<ns1__ArrayOfGuestNicInfo>(value);
        if (array == nullptr)
            return;
        field.clear();
        for (const ns1__GuestNicInfo* nic : array->GuestNicInfo) {
            if (nic != nullptr)
                field.insert(field.end(), nic->ipAddress.begin(), nic->ipAddress.end());
        }
    };
}

ValueSetter GuestOs(int& field)
{
    return [&field](xsd__anyType* value) {
        if (const auto* text = As<xsd__string>(value))
            field = ToNativeGuestOs(text->__item);
    };
}

ValueSetter ExtraConfig(std::map<std::wstring, std::wstring>& field)
{
    return [&field](xsd__anyType* value) {
        const auto* array = As<ns1__ArrayOfOptionValue>(value);
        if (array == nullptr)
            return;
        field.clear();
        for (const ns1__OptionValue* option : array->OptionValue) {
            if (option == nullptr)
                continue;
            // Option values are of any type, but only strings are kept. A key with another kind of
            // value, or with none, is still entered with an empty text, so its presence stays
            // visible.
            const auto* text = As<xsd__string>(option->value);
            // emplace keeps the first value of a key.
            field.emplace(NarrowToWideString(option->key),
                          text != nullptr ? NarrowToWideString(text->__item) : std::wstring());
        }
    };
}

}  // namespace VirtualWareRaw::Setters

namespace {

using namespace VirtualWareRaw;
using namespace VirtualWareRaw::Setters;
using SetterTable = std::map<std::string, ValueSetter>;

// The Table overloads pair vSphere property paths with setters bound to one record. FromContent
// and FromUpdate pick the overload by record type, so a property added here is handled by both the
// first read and later updates.
SetterTable Table(FolderRecord& record)
{
    return {{"name", WideText(record.Name)},
            {"parent", Reference(record.ParentId)},
            {"childType", StringList(record.ChildTypes)},
            {"effectiveRole", IntList(record.EffectiveRoles)}};
}

SetterTable Table(DatacenterRecord& record)
{
    return {{"name", WideText(record.Name)},
            {"parent", Reference(record.ParentId)},
            {"effectiveRole", IntList(record.EffectiveRoles)}};
}

SetterTable Table(ComputeResourceRecord& record)
{
    return {{"name", WideText(record.Name)},
            {"parent", Reference(record.ParentId)},
            {"host", ReferenceList(record.HostIds)}};
}

SetterTable Table(ResourcePoolRecord& record)
{
    return {{"name", WideText(record.Name)},
            {"parent", Reference(record.ParentId)},
            {"parentFolder", Reference(record.ParentFolderId)},
            {"effectiveRole", IntList(record.EffectiveRoles)},
            {"owner", Reference(record.OwnerId)}};
}

SetterTable Table(HostRecord& record)
{
    // The lambdas copy this pointer, so they stay usable after Table returns for as long as the
    // record itself lives.
    HostRecord* host = &record;
    return {{"name", WideText(record.Name)},
            {"config.network.pnic",
             [host](xsd__anyType* value) {
                 const auto* array = As<ns1__ArrayOfPhysicalNic>(value);
                 if (array == nullptr)
                     return;
                 // One property feeds two fields: the fingerprint is made from the entire array,
                 // the address list from its non-null entries. Both must be refreshed together to
                 // describe the same set of adapters.
                 host->NicFingerprint = MakePhysicalNicFingerprint(array->PhysicalNic);
                 host->MacAddresses.clear();
                 for (const ns1__PhysicalNic* nic : array->PhysicalNic) {
                     if (nic != nullptr)
                         host->MacAddresses.push_back(nic->mac);
                 }
             }},
            {"runtime.connectionState",
             [host](xsd__anyType* value) {
                 if (const auto* state = As<ns1__HostSystemConnectionState>(value))
                     host->ConnectionState = ToNativeHostConnectionState(state->__item);
             }},
            {"runtime.inMaintenanceMode", Boolean(record.InMaintenanceMode)},
            {"parent", Reference(record.ParentId)}};
}

// The network adapters and disks of a machine's device array.
void ApplyDevices(VirtualMachine& machine, const ns1__ArrayOfVirtualDevice& devices)
{
    // Both lists are built aside and moved into the machine at the end. If a conversion throws
    // midway, the machine keeps its previous adapters and disks instead of a half-filled mixture.
    std::vector<std::shared_ptr<VixNetAdapter>> adapters;
    std::list<VirtualMachineDisk> disks;
    for (const ns1__VirtualDevice* device : devices.VirtualDevice) {
        if (device == nullptr)
            continue;
        // The static_cast is valid only because IsNetworkAdapterDevice has already checked the
        // device's kind; keep the two together.
        if (IsNetworkAdapterDevice(*device))
            adapters.push_back(CreateVixNetAdapter(static_cast<const ns1__VirtualEthernetCard&>(*device)));
        // Disks are recognised by their backing, not by the device class. A null backing fails
        // both casts, so such a device adds no disk.
        if (const auto* flat = dynamic_cast<const ns1__VirtualDiskFlatVer2BackingInfo*>(device->backing)) {
            disks.push_back({flat->fileName, ToNativeDiskMode(flat->diskMode)});
        } else if (const auto* raw = dynamic_cast<const ns1__VirtualDiskRawDiskMappingVer1BackingInfo*>(
                       device->backing)) {
            // Without a compatibility mode the mapping cannot be classified, so it is left out.
            // "physicalMode" is recorded with the fixed mode 2 whatever diskMode says;
            // "virtualMode" takes its mode from diskMode and is left out when that is absent.
            if (raw->compatibilityMode == nullptr)
                continue;
            if (*raw->compatibilityMode == "physicalMode")
                disks.push_back({raw->fileName, 2});
            else if (*raw->compatibilityMode == "virtualMode" && raw->diskMode != nullptr)
                disks.push_back({raw->fileName, ToNativeDiskMode(*raw->diskMode)});
        }
    }
    machine.NetworkAdapters = std::move(adapters);
    machine.Disks = std::move(disks);
}

// Unlike the other tables, the name goes through EntityName. Memory and storage sizes use Int64,
// as they may arrive as either integer width.
SetterTable Table(VirtualMachine& record)
{
    VirtualMachine* machine = &record;
    return {
        {"name", EntityName(record.Name)},
        {"parent", Reference(record.ParentId)},
        {"resourcePool", Reference(record.ResourcePoolId)},
        {"effectiveRole", IntVector(record.EffectiveRole)},
        {"runtime.host", Reference(record.HostId)},
        {"config.uuid", Text(record.Uuid)},
        {"config.instanceUuid", Text(record.InstanceUuid)},
        {"runtime.powerState",
         [machine](xsd__anyType* value) {
             if (const auto* state = As<ns1__VirtualMachinePowerState>(value))
                 machine->PowerState = ToNativePowerState(state->__item);
         }},
        {"config.hardware.memoryMB", Int64(record.MemoryMB)},
        {"config.hardware.numCPU", Int(record.CpuCount)},
        {"config.hardware.numCoresPerSocket", Int(record.CoresPerSocket)},
        {"config.guestFullName", Text(record.Guest.GuestFullName)},
        {"config.guestId", GuestOs(record.Guest.GuestOs)},
        {"config.annotation", WideText(record.Annotation)},
        {"config.files.vmPathName", Text(record.VmPathName)},
        {"guest.toolsStatus", ToolsStatus(record.Guest)},
        {"guest.hostName", WideText(record.Guest.HostName)},
        {"guest.net", GuestAddresses(record.Guest.IpAddresses)},
        {"summary.runtime.connectionState",
         [machine](xsd__anyType* value) {
             if (const auto* state = As<ns1__VirtualMachineConnectionState>(value))
                 machine->ConnectionState = ToNativeVmConnectionState(state->__item);
         }},
        {"config.ftInfo",
         [machine](xsd__anyType* value) {
             const auto* info = As<ns1__FaultToleranceConfigInfo>(value);
             // Differs from the neighbouring setters in that it writes in every case: a value that
             // is no FaultToleranceConfigInfo resets the role to 0. Role 1 stays 1 and any other
             // role becomes 2, so roles 2 and 3 both give 2.
             machine->FaultToleranceRole = info == nullptr ? 0 : info->role == 1 ? 1 : 2;
         }},
        {"config.flags.faultToleranceType",
         [machine](xsd__anyType* value) {
             if (const auto* text = As<xsd__string>(value))
                 machine->FaultToleranceType = ToNativeFaultToleranceType(text->__item);
         }},
        {"config.template", Boolean(record.IsTemplate)},
        {"config.hardware.device",
         [machine](xsd__anyType* value) {
             if (const auto* devices = As<ns1__ArrayOfVirtualDevice>(value))
                 ApplyDevices(*machine, *devices);
         }},
        {"config.version", Text(record.Version)},
        {"config.extraConfig", ExtraConfig(record.ExtraConfig)},
        {"summary.storage.committed", Int64(record.CommittedBytes)},
        {"summary.storage.uncommitted", Int64(record.UncommittedBytes)},
        {"datastore", ReferenceList(record.DatastoreIds)},
    };
}

// A missing reference gives an empty id instead of a null dereference.
std::string ObjectValue(const ns1__ManagedObjectReference* object)
{
    return object != nullptr ? object->__item : std::string();
}

}  // namespace

// The table is rebuilt on each call because its setters are bound to this wrapper's record. The
// call to Table is resolved from the overloads declared above, so a new overload must stay ahead
// of these templates.
template <class Record>
void VirtualWareRaw::RecordWrapper<Record>::FromContent(const ns1__ObjectContent& content)
{
    record_->Id = ObjectValue(content.obj);
    ContentPropertyTable table;
    for (auto& [path, setter] : Table(*record_))
        table.emplace(path, BindPropertyValue(std::move(setter)));
    ApplyProperties(table, content);
}

// Follows the same path as FromContent, but an update carries change operations rather than plain
// values, hence the wrapping in AssignOnly and the ChangePropertyTable. The id is overwritten here
// too.
template <class Record>
void VirtualWareRaw::RecordWrapper<Record>::FromUpdate(const ns1__ObjectUpdate& update)
{
    record_->Id = ObjectValue(update.obj);
    ChangePropertyTable table;
    for (auto& [path, setter] : Table(*record_))
        table.emplace(path, AssignOnly(std::move(setter)));
    ApplyChanges(table, update);
}

// The member bodies and the tables live in this source file, so other files can link only against
// the record types instantiated here. A new record type needs both a Table overload and a line in
// this list.
template class VirtualWareRaw::RecordWrapper<VirtualWareRaw::FolderRecord>;
template class VirtualWareRaw::RecordWrapper<VirtualWareRaw::DatacenterRecord>;
template class VirtualWareRaw::RecordWrapper<VirtualWareRaw::ComputeResourceRecord>;
template class VirtualWareRaw::RecordWrapper<VirtualWareRaw::ResourcePoolRecord>;
template class VirtualWareRaw::RecordWrapper<VirtualWareRaw::HostRecord>;
template class VirtualWareRaw::RecordWrapper<VirtualWareRaw::VirtualMachine>;
