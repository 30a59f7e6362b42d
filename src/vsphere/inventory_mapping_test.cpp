// The inventory records filled from hand-built property values, in both
// result forms: the value types each path takes, values of another type,
// assignments without a value, the operations an update skips, names that
// are not UTF-8, the device array and the extra configuration.
#include "vsphere/inventory_mapping.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "vsphere/conversions.h"
#include "vsphere/vix_device_objects.h"

#include "soapH.h"

namespace {

using namespace VirtualWareRaw;

// Makes values in a gSOAP context of its own, as a reply's memory holds them.
class Values {
public:
    // The context owns whatever the soap_new_ calls below allocate, so the pointers handed out
    // stay valid only while this object lives. Nobody deletes them one by one.
    Values() : soap_(soap_new()) {}
    ~Values()
    {
        // The order matters: soap_destroy deletes the managed class instances, soap_end frees the
        // remaining context data, and soap_free releases the context itself. Once the context is
        // gone, nothing could reach the memory it tracked.
        soap_destroy(soap_);
        soap_end(soap_);
        soap_free(soap_);
    }
    // A copy would hold the same context pointer, and the two destructors would free it twice.
    Values(const Values&) = delete;
    Values& operator=(const Values&) = delete;

    // The result is typed as the common base, as a property's val is, so a wrapper has to find out
    // the real type at run time. The bytes go in unchecked, which lets a test pass text that is
    // not UTF-8.
    xsd__anyType* Str(const std::string& text)
    {
        auto* value = soap_new_xsd__string(soap_);
        value->__item = text;
        return value;
    }
    xsd__anyType* Int(int number)
    {
        auto* value = soap_new_xsd__int(soap_);
        value->__item = number;
        return value;
    }
    xsd__anyType* Long(LONG64 number)
    {
        auto* value = soap_new_xsd__long(soap_);
        value->__item = number;
        return value;
    }
    xsd__anyType* Bool(bool flag)
    {
        auto* value = soap_new_xsd__boolean(soap_);
        value->__item = flag;
        return value;
    }
    // Returns the concrete type rather than the base, since it also serves as the obj of Content
    // and Update and as an element of Refs.
    ns1__ManagedObjectReference* Ref(const std::string& type, const std::string& id)
    {
        auto* value = soap_new_ns1__ManagedObjectReference(soap_);
        value->__item = id;
        // The type attribute is optional in the schema and therefore held by pointer, so its
        // string needs an allocation of its own in the same context.
        value->type = soap_new_std__string(soap_);
        *value->type = type;
        return value;
    }
    // Each reference gets the type HostSystem, whatever the ids are. The datastore case uses this
    // too and expects just the ids back, in the order given.
    xsd__anyType* Refs(const std::vector<std::string>& ids)
    {
        auto* value = soap_new_ns1__ArrayOfManagedObjectReference(soap_);
        for (const std::string& id : ids)
            value->ManagedObjectReference.push_back(Ref("HostSystem", id));
        return value;
    }
    xsd__anyType* Ints(const std::vector<int>& numbers)
    {
        auto* value = soap_new_ns1__ArrayOfInt(soap_);
        value->int_ = numbers;
        return value;
    }
    xsd__anyType* Strs(const std::vector<std::string>& texts)
    {
        auto* value = soap_new_ns1__ArrayOfString(soap_);
        value->string = texts;
        return value;
    }
    // A value of a type no path takes.
    xsd__anyType* Alien()
    {
        // The array is not empty, so a wrapper that accepted it by mistake would have something to
        // write.
        auto* value = soap_new_ns1__ArrayOfLong(soap_);
        value->long_ = {7};
        return value;
    }
    // An enumeration value kept as its text, made by its gSOAP allocator.
    template <class T>
    T* Enum(T* (*make)(struct soap*, int), const std::string& text)
    {
        // -1 asks gSOAP for a single object instead of an array. It is spelled out because a call
        // through a function pointer cannot use the allocator's default argument.
        T* value = make(soap_, -1);
        value->__item = text;
        return value;
    }
    // Each inner list is one adapter. An empty inner list gives an adapter without addresses, and
    // an empty outer list gives an array that is present but has no elements, which is not the
    // same as a null value.
    xsd__anyType* GuestNet(const std::vector<std::vector<std::string>>& nics)
    {
        auto* value = soap_new_ns1__ArrayOfGuestNicInfo(soap_);
        for (const auto& addresses : nics) {
            auto* nic = soap_new_ns1__GuestNicInfo(soap_);
            nic->ipAddress = addresses;
            value->GuestNicInfo.push_back(nic);
        }
        return value;
    }
    // The concrete type is the primary one for every role, so the tests vary nothing but the
    // number.
    xsd__anyType* Ft(int role)
    {
        auto* value = soap_new_ns1__FaultTolerancePrimaryConfigInfo(soap_);
        value->role = role;
        return value;
    }
    // The option values are stored as passed. They may be of a type other than string, or null,
    // and a key may occur twice; the extra configuration test relies on all three.
    xsd__anyType* Options(const std::vector<std::pair<std::string, xsd__anyType*>>& options)
    {
        auto* value = soap_new_ns1__ArrayOfOptionValue(soap_);
        for (const auto& [key, text] : options) {
            auto* option = soap_new_ns1__OptionValue(soap_);
            option->key = key;
            option->value = text;
            value->OptionValue.push_back(option);
        }
        return value;
    }
    xsd__anyType* Pnics(const std::vector<std::string>& macs)
    {
        auto* value = soap_new_ns1__ArrayOfPhysicalNic(soap_);
        for (const std::string& mac : macs) {
            auto* nic = soap_new_ns1__PhysicalNic(soap_);
            nic->mac = mac;
            value->PhysicalNic.push_back(nic);
        }
        return value;
    }
    ns1__VirtualDevice* Nic(int key)
    {
        auto* card = soap_new_ns1__VirtualVmxnet3(soap_);
        card->key = key;
        return card;
    }
    // The flat backing holds its mode as a plain string, so unlike a raw mapping it is given one
    // here in every case.
    ns1__VirtualDevice* FlatDisk(int key, const std::string& file, const std::string& mode)
    {
        auto* disk = soap_new_ns1__VirtualDisk(soap_);
        disk->key = key;
        auto* backing = soap_new_ns1__VirtualDiskFlatVer2BackingInfo(soap_);
        backing->fileName = file;
        backing->diskMode = mode;
        disk->backing = backing;
        return disk;
    }
    // A null compatibility or mode leaves that optional member absent, which differs from sending
    // an empty text. The device test needs both forms of absence.
    ns1__VirtualDevice* RawDisk(int key, const std::string& file, const char* compatibility, const char* mode)
    {
        auto* disk = soap_new_ns1__VirtualDisk(soap_);
        disk->key = key;
        auto* backing = soap_new_ns1__VirtualDiskRawDiskMappingVer1BackingInfo(soap_);
        backing->fileName = file;
        if (compatibility != nullptr) {
            backing->compatibilityMode = soap_new_std__string(soap_);
            *backing->compatibilityMode = compatibility;
        }
        if (mode != nullptr) {
            backing->diskMode = soap_new_std__string(soap_);
            *backing->diskMode = mode;
        }
        disk->backing = backing;
        return disk;
    }
    xsd__anyType* Devices(const std::vector<ns1__VirtualDevice*>& devices)
    {
        auto* value = soap_new_ns1__ArrayOfVirtualDevice(soap_);
        value->VirtualDevice = devices;
        return value;
    }

    // Builds the full-result form, with the properties in the order given. The content is returned
    // by value, but its object reference and properties still point into this object's context, so
    // it must not outlive the Values that made it.
    ns1__ObjectContent Content(const std::string& id, const std::vector<std::pair<std::string, xsd__anyType*>>& props)
    {
        ns1__ObjectContent content;
        // The reference type is VirtualMachine even when a test fills a host, folder or pool.
        // Those tests look at the id alone.
        content.obj = Ref("VirtualMachine", id);
        for (const auto& [name, value] : props) {
            auto* property = soap_new_ns1__DynamicProperty(soap_);
            property->name = name;
            property->val = value;
            content.propSet.push_back(property);
        }
        return content;
    }
    // Builds the incremental form with exactly one change. The update kind is fixed to modify, so
    // what varies is the operation on the property, not the one on the object. The lifetime rule
    // of Content applies here as well.
    ns1__ObjectUpdate Update(const std::string& id, ns1__PropertyChangeOp op, const std::string& name,
                             xsd__anyType* value)
    {
        ns1__ObjectUpdate update;
        update.kind = ns1__ObjectUpdateKind__modify;
        update.obj = Ref("VirtualMachine", id);
        auto* change = soap_new_ns1__PropertyChange(soap_);
        change->name = name;
        change->op = op;
        change->val = value;
        update.changeSet.push_back(change);
        return update;
    }

private:
    struct soap* soap_;
};

// Lets the case table state wide fields as narrow UTF-8 literals: U+00E9 comes back as the bytes
// c3 a9.
std::string Narrow(const std::wstring& text)
{
    return WideToNarrowString(text);
}

// Makes list fields comparable as one string, for example {-1, 3} as "-1,3". Order and duplicates
// show in the result. An empty item at the front leaves no trace, because the comma depends on
// there being text already.
template <class T>
std::string Join(const T& items)
{
    std::string text;
    for (const auto& item : items) {
        if (!text.empty())
            text += ",";
        // Without this branch an int would still compile in the append below, but as a single
        // character code instead of its digits. The decay strips the const reference that the loop
        // variable carries.
        if constexpr (std::is_same_v<std::decay_t<decltype(item)>, int>)
            text += std::to_string(item);
        else
            text += item;
    }
    return text;
}

struct MachineCase {
    const char* path;
    // A factory instead of a value, because each test builds the value in its own context and may
    // need it more than once.
    std::function<xsd__anyType*(Values&)> value;
    // Renders the field as text, so that strings, numbers, flags and lists can share one table and
    // one comparison.
    std::function<std::string(const VirtualMachine&)> field;
    // Null means that the expected text is worked out at run time by Expected.
    const char* expected;
};

std::vector<MachineCase> MachineCases()
{
    // Both table-driven tests walk these rows, so a new row is checked for filling and for being
    // left alone. Some inputs are chosen for their edge: the name has its escapes decoded ("%2f"
    // to "/", "%25" to "%") while the annotation keeps "%2f" as it is, guest.net flattens three
    // adapters, one of them empty, into one list, and 5000000000 does not fit in 32 bits.
    return {
        {"name", [](Values& v) { return v.Str("a%2fb %25 \xc3\xa9"); },
         [](const VirtualMachine& m) { return Narrow(m.Name); }, "a/b % \xc3\xa9"},
        {"parent", [](Values& v) { return v.Ref("Folder", "group-v4"); },
         [](const VirtualMachine& m) { return m.ParentId; }, "group-v4"},
        {"resourcePool", [](Values& v) { return v.Ref("ResourcePool", "resgroup-8"); },
         [](const VirtualMachine& m) { return m.ResourcePoolId; }, "resgroup-8"},
        {"effectiveRole", [](Values& v) { return v.Ints({-1, 3}); },
         [](const VirtualMachine& m) { return Join(m.EffectiveRole); }, "-1,3"},
        {"runtime.host", [](Values& v) { return v.Ref("HostSystem", "host-21"); },
         [](const VirtualMachine& m) { return m.HostId; }, "host-21"},
        {"config.uuid", [](Values& v) { return v.Str("4213-aa"); },
         [](const VirtualMachine& m) { return m.Uuid; }, "4213-aa"},
        {"config.instanceUuid", [](Values& v) { return v.Str("5013-bb"); },
         [](const VirtualMachine& m) { return m.InstanceUuid; }, "5013-bb"},
        {"runtime.powerState", [](Values& v) { return v.Enum(soap_new_ns1__VirtualMachinePowerState, "suspended"); },
         [](const VirtualMachine& m) { return std::to_string(m.PowerState); }, "3"},
        {"config.hardware.memoryMB", [](Values& v) { return v.Int(4096); },
         [](const VirtualMachine& m) { return std::to_string(m.MemoryMB); }, "4096"},
        {"config.hardware.numCPU", [](Values& v) { return v.Int(4); },
         [](const VirtualMachine& m) { return std::to_string(m.CpuCount); }, "4"},
        {"config.hardware.numCoresPerSocket", [](Values& v) { return v.Int(2); },
         [](const VirtualMachine& m) { return std::to_string(m.CoresPerSocket); }, "2"},
        {"config.guestFullName", [](Values& v) { return v.Str("Other (64-bit) \xc3\xa9"); },
         [](const VirtualMachine& m) { return m.Guest.GuestFullName; }, "Other (64-bit) \xc3\xa9"},
        {"config.guestId", [](Values& v) { return v.Str("windows9_64Guest"); },
         [](const VirtualMachine& m) { return std::to_string(m.Guest.GuestOs); },
         nullptr /* ToNativeGuestOs of the text */},
        {"config.annotation", [](Values& v) { return v.Str("note %2f \xc3\xa9"); },
         [](const VirtualMachine& m) { return Narrow(m.Annotation); }, "note %2f \xc3\xa9"},
        {"config.files.vmPathName", [](Values& v) { return v.Str("[ds1] vm/vm.vmx"); },
         [](const VirtualMachine& m) { return m.VmPathName; }, "[ds1] vm/vm.vmx"},
        {"guest.toolsStatus", [](Values& v) { return v.Enum(soap_new_ns1__VirtualMachineToolsStatus, "toolsOld"); },
         [](const VirtualMachine& m) { return std::to_string(m.Guest.ToolsOk) + std::to_string(m.Guest.ToolsOld); },
         "01"},
        {"guest.hostName", [](Values& v) { return v.Str("box.local"); },
         [](const VirtualMachine& m) { return Narrow(m.Guest.HostName); }, "box.local"},
        {"guest.net", [](Values& v) { return v.GuestNet({{"10.0.0.1", "fe80::1"}, {}, {"10.0.0.2"}}); },
         [](const VirtualMachine& m) { return Join(m.Guest.IpAddresses); }, "10.0.0.1,fe80::1,10.0.0.2"},
        {"summary.runtime.connectionState",
         [](Values& v) { return v.Enum(soap_new_ns1__VirtualMachineConnectionState, "orphaned"); },
         [](const VirtualMachine& m) { return std::to_string(m.ConnectionState); }, "2"},
        {"config.ftInfo", [](Values& v) { return v.Ft(2); },
         [](const VirtualMachine& m) { return std::to_string(m.FaultToleranceRole); }, "2"},
        {"config.flags.faultToleranceType", [](Values& v) { return v.Str("checkpointing"); },
         [](const VirtualMachine& m) { return std::to_string(m.FaultToleranceType); }, "1"},
        {"config.template", [](Values& v) { return v.Bool(true); },
         [](const VirtualMachine& m) { return std::to_string(m.IsTemplate); }, "1"},
        {"config.version", [](Values& v) { return v.Str("vmx-19"); },
         [](const VirtualMachine& m) { return m.Version; }, "vmx-19"},
        {"summary.storage.committed", [](Values& v) { return v.Long(5000000000LL); },
         [](const VirtualMachine& m) { return std::to_string(m.CommittedBytes); }, "5000000000"},
        {"summary.storage.uncommitted", [](Values& v) { return v.Long(-1); },
         [](const VirtualMachine& m) { return std::to_string(m.UncommittedBytes); }, "-1"},
        {"datastore", [](Values& v) { return v.Refs({"datastore-1", "datastore-2"}); },
         [](const VirtualMachine& m) { return Join(m.DatastoreIds); }, "datastore-1,datastore-2"},
    };
}

std::string Expected(const MachineCase& c)
{
    // The one row without a literal is the guest id. Its number comes from the same conversion the
    // mapping is expected to use, so the table does not repeat that number.
    return c.expected != nullptr ? c.expected : std::to_string(ToNativeGuestOs("windows9_64Guest"));
}

// Runs each row through both forms and expects the same field text from either.
TEST(MachineWrapper, EachPathFillsItsFieldInBothForms)
{
    for (const MachineCase& c : MachineCases()) {
        SCOPED_TRACE(c.path);
        Values values;
        VirtualMachine fromContent;
        MachineWrapper(fromContent).FromContent(values.Content("vm-7", {{c.path, c.value(values)}}));
        EXPECT_EQ(fromContent.Id, "vm-7");
        EXPECT_EQ(c.field(fromContent), Expected(c));

        // A fresh record, so the update cannot pass on what the content left behind. The different
        // id, vm-8, shows that this form sets the id as well.
        VirtualMachine fromUpdate;
        // The value is built a second time instead of sharing the one given to the content.
        MachineWrapper(fromUpdate).FromUpdate(values.Update("vm-8", ns1__PropertyChangeOp__assign, c.path,
                                                            c.value(values)));
        EXPECT_EQ(fromUpdate.Id, "vm-8");
        EXPECT_EQ(c.field(fromUpdate), Expected(c));
    }
}

// Starts from a filled record each time, because a wrapper that wrongly cleared the field would go
// unnoticed on an empty one.
TEST(MachineWrapper, NoValueAnotherTypeOrAnotherOperationLeavesTheField)
{
    for (const MachineCase& c : MachineCases()) {
        SCOPED_TRACE(c.path);
        Values values;
        VirtualMachine filled;
        MachineWrapper(filled).FromContent(values.Content("vm-7", {{c.path, c.value(values)}}));
        // Taken from the record itself rather than from the table, so this test checks only for
        // change.
        const std::string before = c.field(filled);
        // fault tolerance alone: an absent value or one of another type is role 0
        const std::string kept = std::string(c.path) == "config.ftInfo" ? "0" : before;

        // Each check works on its own copy of the filled record, so one outcome cannot hide the
        // next.
        VirtualMachine alien = filled;
        MachineWrapper(alien).FromContent(values.Content("vm-7", {{c.path, values.Alien()}}));
        EXPECT_EQ(c.field(alien), kept) << "a value of another type";

        VirtualMachine empty = filled;
        MachineWrapper(empty).FromUpdate(values.Update("vm-7", ns1__PropertyChangeOp__assign, c.path, nullptr));
        EXPECT_EQ(c.field(empty), kept) << "an assignment without value";

        // Compared with the value before, not with the kept one. For config.ftInfo the two differ:
        // applying this value would turn role 2 into 0, so that row tells a skipped operation from
        // an applied one.
        for (ns1__PropertyChangeOp op : {ns1__PropertyChangeOp__add, ns1__PropertyChangeOp__remove,
                                         ns1__PropertyChangeOp__indirectRemove}) {
            VirtualMachine skipped = filled;
            MachineWrapper(skipped).FromUpdate(values.Update("vm-7", op, c.path, values.Alien()));
            EXPECT_EQ(c.field(skipped), before) << "operation " << op;
        }
    }
}

TEST(MachineWrapper, FaultToleranceRoleOneIsPrimaryAnyOtherIsTwo)
{
    // Pairs of the role sent and the role stored. A role of 0 inside a present value still gives
    // 2; a stored 0 stands for no usable value at all.
    const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {3, 2}, {0, 2}};
    for (const auto& [role, expected] : cases) {
        Values values;
        VirtualMachine machine;
        MachineWrapper(machine).FromContent(values.Content("vm-1", {{"config.ftInfo", values.Ft(role)}}));
        EXPECT_EQ(machine.FaultToleranceRole, expected) << role;
    }
}

TEST(MachineWrapper, UnknownEnumerationTextsTakeTheDefaultMapping)
{
    Values values;
    VirtualMachine machine;
    // Preset to values the mapping must overwrite. Were unknown texts ignored, the power state
    // would stay 1 and the tools flag true, and the checks below would fail.
    machine.PowerState = 1;
    machine.Guest.ToolsOk = true;
    MachineWrapper(machine).FromContent(
        values.Content("vm-1", {{"config.guestId", values.Str("noSuchGuest")},
                                {"runtime.powerState", values.Enum(soap_new_ns1__VirtualMachinePowerState, "frozen")},
                                {"guest.toolsStatus", values.Enum(soap_new_ns1__VirtualMachineToolsStatus, "toolsNotRunning")},
                                {"config.flags.faultToleranceType", values.Str("unset")}}));
    // An unknown guest id ends up with the same number as the text "otherGuest".
    EXPECT_EQ(machine.Guest.GuestOs, ToNativeGuestOs("otherGuest"));
    // "frozen" is no known power state and gives 5, whereas a missing value would have left the
    // preset 1 in place.
    EXPECT_EQ(machine.PowerState, 5);
    // A tools status that is neither current nor old clears both flags.
    EXPECT_FALSE(machine.Guest.ToolsOk);
    EXPECT_FALSE(machine.Guest.ToolsOld);
    EXPECT_EQ(machine.FaultToleranceType, 0);
}

TEST(MachineWrapper, NameThatIsNotUtf8IsKeptAsItCameAndTheRestIsStillRead)
{
    Values values;
    std::vector<VirtualMachine> machines(2);
    // a stray byte, and an escape that decodes to a stray byte
    MachineWrapper(machines[0]).FromContent(values.Content(
        "vm-1", {{"name", values.Str("bad\xff")}, {"config.hardware.memoryMB", values.Int(512)}}));
    MachineWrapper(machines[1]).FromContent(values.Content(
        "vm-2", {{"name", values.Str("esc%ffx")}, {"config.annotation", values.Str("n\xfe")},
                 {"config.hardware.numCPU", values.Int(2)}}));
    // Each byte of text that is not UTF-8 becomes the character with the same number, here ff to
    // U+00FF, so the name is neither lost nor cut short.
    EXPECT_EQ(machines[0].Name, std::wstring(L"bad\u00ff"));
    // The memory size comes after the bad name in the same reply, so this shows that reading went
    // on past it.
    EXPECT_EQ(machines[0].MemoryMB, 512);
    // Decoding "%ff" would give a byte that is not UTF-8, so the name stays in its escaped form
    // instead of being half decoded.
    EXPECT_EQ(machines[1].Name, L"esc%ffx");
    EXPECT_EQ(machines[1].Annotation, std::wstring(L"n\u00fe"));
    EXPECT_EQ(machines[1].CpuCount, 2);
}

TEST(MachineWrapper, DevicesGiveAdaptersInOrderAndDisksByBacking)
{
    Values values;
    VirtualMachine machine;
    // A leftover entry that must be gone afterwards: a device array replaces the disk list and
    // does not add to it.
    machine.Disks.push_back({"[old] stale.vmdk", 1});
    MachineWrapper(machine).FromContent(values.Content(
        "vm-1", {{"config.hardware.device",
                  values.Devices({values.Nic(4000), values.FlatDisk(2000, "[ds] a.vmdk", "independent_persistent"),
                                  values.Nic(4001),
                                  values.RawDisk(2001, "[ds] p.vmdk", "physicalMode", "persistent"),
                                  values.RawDisk(2002, "[ds] v.vmdk", "virtualMode", "independent_nonpersistent"),
                                  values.RawDisk(2003, "[ds] nomode.vmdk", "virtualMode", nullptr),
                                  values.RawDisk(2004, "[ds] nocompat.vmdk", nullptr, "persistent"),
                                  values.RawDisk(2005, "[ds] other.vmdk", "otherMode", "persistent")})}}));
    // The two adapters are separated by a disk in the array, yet come out in array order, with ids
    // made from their device keys 4000 and 4001.
    ASSERT_EQ(machine.NetworkAdapters.size(), 2u);
    EXPECT_EQ(machine.NetworkAdapters[0]->GetId(), MakeDeviceId(4000));
    EXPECT_EQ(machine.NetworkAdapters[1]->GetId(), MakeDeviceId(4001));
    std::vector<std::pair<std::string, int>> disks;
    for (const auto& disk : machine.Disks)
        disks.emplace_back(disk.FileName, disk.DiskMode);
    // Three of the six disks remain. The raw mappings without a mode, without a compatibility
    // mode, or with an unknown one are left out. The independent_persistent flat disk and the
    // physical mapping get mode 2, and the independent_nonpersistent virtual mapping gets 3.
    const std::vector<std::pair<std::string, int>> expected = {
        {"[ds] a.vmdk", 2}, {"[ds] p.vmdk", 2}, {"[ds] v.vmdk", 3}};
    EXPECT_EQ(disks, expected);
}

TEST(MachineWrapper, ExtraConfigurationKeepsTheFirstValueOfAKey)
{
    Values values;
    VirtualMachine machine;
    // An entry from before that must vanish, since the new array replaces the whole map.
    machine.ExtraConfig[L"old"] = L"gone";
    MachineWrapper(machine).FromContent(values.Content(
        "vm-1", {{"config.extraConfig", values.Options({{"a", values.Str("1")}, {"b", values.Int(5)},
                                                        {"a", values.Str("2")}, {"c", nullptr}})}}));
    // "a" was sent as "1" and then "2", and the first one stays. An option whose value is an
    // integer or null keeps its key with an empty text, so the key's presence is not lost.
    const std::map<std::wstring, std::wstring> expected = {{L"a", L"1"}, {L"b", L""}, {L"c", L""}};
    EXPECT_EQ(machine.ExtraConfig, expected);
}

TEST(MachineWrapper, GuestAddressesEmptiedByAnEmptyArrayOnly)
{
    Values values;
    VirtualMachine machine;
    MachineWrapper(machine).FromContent(values.Content("vm-1", {{"guest.net", values.GuestNet({{"10.0.0.1"}})}}));
    // An assignment without a value says nothing about the addresses, so the known one survives.
    MachineWrapper(machine).FromUpdate(values.Update("vm-1", ns1__PropertyChangeOp__assign, "guest.net", nullptr));
    EXPECT_EQ(Join(machine.Guest.IpAddresses), "10.0.0.1");
    // An array without elements does state that there are no addresses, so the list is cleared.
    MachineWrapper(machine).FromUpdate(
        values.Update("vm-1", ns1__PropertyChangeOp__assign, "guest.net", values.GuestNet({})));
    EXPECT_TRUE(machine.Guest.IpAddresses.empty());
}

TEST(HostWrapper, AdaptersGiveFingerprintAndMacsStateAndMaintenance)
{
    Values values;
    HostRecord host;
    HostWrapper(host).FromContent(values.Content(
        "host-1", {{"name", values.Str("esx \xc3\xa9")},
                   {"config.network.pnic", values.Pnics({"00:50:56:aa:bb:01", "00:50:56:aa:bb:02"})},
                   {"runtime.connectionState", values.Enum(soap_new_ns1__HostSystemConnectionState, "notResponding")},
                   {"runtime.inMaintenanceMode", values.Bool(true)},
                   {"parent", values.Ref("ComputeResource", "domain-s1")}}));
    EXPECT_EQ(host.Id, "host-1");
    EXPECT_EQ(host.Name, L"esx \u00e9");
    // The fingerprint is expected to come from the adapters' MAC addresses in the order they were
    // sent, the same list that MacAddresses keeps.
    EXPECT_EQ(host.NicFingerprint, MakeHostIdFromNics({"00:50:56:aa:bb:01", "00:50:56:aa:bb:02"}));
    EXPECT_EQ(Join(host.MacAddresses), "00:50:56:aa:bb:01,00:50:56:aa:bb:02");
    // "notResponding" maps to 1, and the update at the end moves the same field to 2 with
    // "disconnected".
    EXPECT_EQ(host.ConnectionState, 1);
    EXPECT_TRUE(host.InMaintenanceMode);
    EXPECT_EQ(host.ParentId, "domain-s1");

    // an assignment replaces both the fingerprint and the list
    HostWrapper(host).FromUpdate(
        values.Update("host-1", ns1__PropertyChangeOp__assign, "config.network.pnic", values.Pnics({"aa"})));
    // With a single adapter "aa" the old two addresses must be gone from both fields; a list that
    // grew would show all three.
    EXPECT_EQ(host.NicFingerprint, MakeHostIdFromNics({"aa"}));
    EXPECT_EQ(Join(host.MacAddresses), "aa");
    HostWrapper(host).FromUpdate(values.Update("host-1", ns1__PropertyChangeOp__assign, "runtime.connectionState",
                                               values.Enum(soap_new_ns1__HostSystemConnectionState, "disconnected")));
    EXPECT_EQ(host.ConnectionState, 2);
}

// Each record type gets one full result with its main properties, checked for names, links to
// parents and lists.
TEST(InventoryWrappers, FoldersDatacentersComputeResourcesAndPools)
{
    Values values;
    FolderRecord folder;
    FolderWrapper(folder).FromContent(values.Content(
        "group-1", {{"name", values.Str("F\xc3\xa9")}, {"parent", values.Ref("Folder", "group-0")},
                    {"childType", values.Strs({"Folder", "VirtualMachine"})}, {"effectiveRole", values.Ints({-1})}}));
    EXPECT_EQ(folder.Id, "group-1");
    EXPECT_EQ(folder.Name, L"F\u00e9");
    EXPECT_EQ(folder.ParentId, "group-0");
    EXPECT_EQ(Join(folder.ChildTypes), "Folder,VirtualMachine");
    EXPECT_EQ(Join(folder.EffectiveRoles), "-1");

    DatacenterRecord datacenter;
    DatacenterWrapper(datacenter).FromContent(values.Content(
        "datacenter-2", {{"name", values.Str("DC0")}, {"parent", values.Ref("Folder", "group-1")},
                         {"effectiveRole", values.Ints({1, 2})}}));
    EXPECT_EQ(datacenter.Name, L"DC0");
    EXPECT_EQ(datacenter.ParentId, "group-1");
    EXPECT_EQ(Join(datacenter.EffectiveRoles), "1,2");

    ComputeResourceRecord compute;
    ComputeResourceWrapper(compute).FromContent(values.Content(
        "domain-c3", {{"name", values.Str("C0")}, {"host", values.Refs({"host-2", "host-1"})}}));
    EXPECT_EQ(compute.Name, L"C0");
    // The hosts come back in the order sent, host-2 before host-1, so the list is not sorted.
    EXPECT_EQ(Join(compute.HostIds), "host-2,host-1");
    // The properties given here do not mark the resource as a cluster, so the flag is expected to
    // be false.
    EXPECT_FALSE(compute.Cluster);

    ResourcePoolRecord pool;
    ResourcePoolWrapper(pool).FromContent(values.Content(
        "resgroup-v4", {{"name", values.Str("app")}, {"parent", values.Ref("ResourcePool", "resgroup-1")},
                        {"parentFolder", values.Ref("Folder", "group-v2")}, {"effectiveRole", values.Ints({-1})},
                        {"owner", values.Ref("ClusterComputeResource", "domain-c3")}}));
    EXPECT_EQ(pool.Name, L"app");
    // The pool has three separate links, to its parent pool, its folder and its owner, each with a
    // different id here so that a mix-up would show.
    EXPECT_EQ(pool.ParentId, "resgroup-1");
    EXPECT_EQ(pool.ParentFolderId, "group-v2");
    EXPECT_EQ(pool.OwnerId, "domain-c3");
    EXPECT_FALSE(pool.VApp);
}

}  // namespace
