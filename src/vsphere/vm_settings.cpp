// The machine object's identity, settings, power and moves: single property
// reads, one-field reconfigurations, power changes, the hardware upgrade and
// the moves into a folder or resource pool.
#include "vm_operations.h"

#include <utility>
#include <vector>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "message_text.h"
#include "vsphere/call_task.h"
#include "vsphere/conversions.h"
#include "vsphere/host_inventory.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/soap_errors.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace VirtualWareRaw {

namespace {

// `__FILE__` and `__LINE__` expand inside this helper, so they are the same for every failed
// check. The `expression` text is what tells one caller's check from another's.
void CheckSetting(bool condition, const char* expression)
{
    if (!condition)
        Common::AssertionFailed(expression, __FILE__, __LINE__);
}

// Indexed by the `kind` of GetDirectory: 0 is the log, 1 the snapshot and 2 the suspend directory.
// The order is part of that method's contract, and its range check has to follow the length of
// this list.
const char* const kDirectoryPaths[] = {"config.files.logDirectory", "config.files.snapshotDirectory",
                                       "config.files.suspendDirectory"};

using VirtualWareRaw::MessageText::Message;

}  // namespace

// Empty when the session's last exchange ended without a SOAP error. The text belongs to the
// latest call on the session's binding, so it has to be read before another request replaces that
// state.
std::wstring LastSoapFaultText(VixSupp& session)
{
    return session.GetBinding().soap->error != SOAP_OK ? session.GetLastSoapErrorText() : std::wstring();
}

// For a call that succeeded but brought no task reference back. The location is passed in so that
// the error points to the place that noticed it; CreateScreenshot uses it as the cause of its own
// failure.
Common::Error MakeNoTaskError(const Common::ErrorLocation& location)
{
    return Common::Error(location, kNoOperationResult, Common::GetMessageText(Msg::kVsphereNoOperationResult));
}

namespace {

// One reconfiguration of `machine` with the short call pattern; `failure`
// (null: the call's error itself) makes the error thrown when the call
// fails, with the call's error as its cause.
void Reconfigure(const MachineAccess& machine, ns1__VirtualMachineConfigSpec& spec, const std::string& label,
                 const std::function<Common::Error()>& failure)
{
    // The request keeps plain pointers to `self` and `spec`, so both must live until the call
    // below returns. The same holds for each request built on the stack in these methods.
    ManagedObjectReference self("VirtualMachine", machine.id);
    ns1__ReconfigVMRequestType request;
    request._USCOREthis = &self;
    // An optional field left unset in the spec is not sent, and the server keeps its present
    // value. That is why each setter fills in only the one field it changes.
    request.spec = &spec;
    _ns1__ReconfigVM_USCORETaskResponse response;
    ShortCallAndWait(*machine.session, &VimBinding::ReconfigVM_USCORETask, request, response, failure, label);
}

}  // namespace

// --- reads -------------------------------------------------------------------

namespace {

// May return null or a value of another type, so callers test the result with a pointer
// dynamic_cast, which turns both cases into null. The object is not theirs to delete; they copy
// the value out.
xsd__anyType* Property(const MachineAccess& machine, const std::string& path)
{
    CheckSetting(machine.session != nullptr, "Supp");
    return machine.session->GetDynamicProperty(ManagedObjectReference("VirtualMachine", machine.id), path);
}

// For properties the caller cannot do without: an absent value and one of an unexpected type both
// end in the same error, which names the machine and the path. Where absence has a sensible
// meaning, the methods use Property and a default instead.
template <class T>
T& PropertyThrow(const MachineAccess& machine, const std::string& path)
{
    if (auto* value = dynamic_cast<T*>(Property(machine, path)))
        return *value;
    throw MakeServerObjectError(COMMON_LOCATION, machine.id, path);
}

}  // namespace

// Reads one of three paths, for example `config.files.snapshotDirectory` for kind 1. Kinds below 0
// or above 2 throw kUnknownPathType before the server is asked, while a path the server does not
// report comes back as an empty string.
std::string VmSettings::GetDirectory(int kind)
{
    if (kind < 0 || kind > 2)
        throw Common::Error(COMMON_LOCATION, kUnknownPathType,
                            Message(Msg::kVsphereUnknownPathType, {std::to_wstring(kind)}));
    const auto* text = dynamic_cast<xsd__string*>(Property(machine_, kDirectoryPaths[kind]));
    return text != nullptr ? text->__item : std::string();
}

// Asks the server each time instead of using the kept record, so the answer also reflects power
// changes made by other clients.
PowerState VmSettings::GetPowerState()
{
    const auto& state = PropertyThrow<ns1__VirtualMachinePowerState>(machine_, "runtime.powerState");
    return static_cast<PowerState>(ToNativePowerState(state.__item));
}

// Throws when no address is known instead of returning an empty string. The address is reported
// from inside the guest, so a machine that is switched off or runs no guest tools may well have
// none, and callers must expect the error.
std::string VmSettings::GetIpAddress()
{
    return PropertyThrow<xsd__string>(machine_, "guest.ipAddress").__item;
}

// With a Major of 4 or less the answer is I440fxSeaBios without a call; from 5 on the property is
// read, and its absence gives the same default. SetFirmwareType uses the same boundary, so the two
// must be changed together.
FirmwareType VmSettings::GetFirmwareType()
{
    if (machine_.version.Major <= 4)
        return FirmwareType::I440fxSeaBios;
    const auto* text = dynamic_cast<xsd__string*>(Property(machine_, "config.firmware"));
    if (text == nullptr)
        return FirmwareType::I440fxSeaBios;
    return static_cast<FirmwareType>(ToNativeFirmwareType(text->__item));
}

// Empty when the machine reports no pool, as a template does. MoveToFolder relies on the empty
// string to skip its virtual app test.
std::string VmSettings::GetResourcePoolId()
{
    const auto* pool = dynamic_cast<ns1__ManagedObjectReference*>(Property(machine_, "resourcePool"));
    return pool != nullptr ? pool->__item : std::string();
}

// False covers three cases: a Major of 3 or less, a property the server does not report, and
// tracking that is really off.
bool VmSettings::GetChangeBlockTracking()
{
    if (machine_.version.Major <= 3)
        return false;
    const auto* enabled = dynamic_cast<xsd__boolean*>(Property(machine_, "config.changeTrackingEnabled"));
    return enabled != nullptr && enabled->__item;
}

// The method is named as the API spells it, not as the generated `UpgradeVM_USCORETask`. True only
// means that the server does not list the method as disabled at this moment; the upgrade itself
// can still fail.
bool VmSettings::CanUpgradeHardware()
{
    CheckSetting(machine_.session != nullptr, "Supp");
    return !machine_.session->IsMethodDisabled(ManagedObjectReference("VirtualMachine", machine_.id),
                                               "UpgradeVM_Task");
}

// Answers from the machine's record, not from a property read of its own. A missing key and a key
// with an empty value both give an empty string, so callers cannot tell them apart.
std::string VmSettings::GetExtraConfigurationValue(const std::string& key)
{
    // A copy of the map, so the iterator found below does not depend on how long the record is
    // kept.
    const std::map<std::wstring, std::wstring> values = machine_.record().ExtraConfig;
    const auto found = values.find(NarrowToWideString(key));
    return found != values.end() ? WideToNarrowString(found->second) : std::string();
}

// --- one-field reconfigurations ----------------------------------------------

namespace {

// The error of a failed change whose message names the machine; reading the
// name may itself fail, and then that error is what the caller gets.
std::function<Common::Error()> NamedFailure(const MachineAccess& machine, Common::MessageKey key)
{
    // `machine` is captured by reference, so the function must be called while that object is
    // alive; the setters pass their own member and use the function within the same call. The
    // record is read only when an error is really needed.
    return [&machine, key] {
        return Common::Error(COMMON_LOCATION, kMachineChangeFailed, Message(key, {machine.record().Name}));
    };
}

// Names no machine, so making this error needs no further read that could itself fail.
std::function<Common::Error()> PlainFailure(Common::MessageKey key)
{
    return [key] { return Common::Error(COMMON_LOCATION, kMachineChangeFailed, Message(key)); };
}

}  // namespace

// The server's own fault text becomes part of the message. It is fetched inside the lambda, after
// the call has failed; taken before the call, it would describe an earlier exchange.
void VmSettings::SetName(const std::wstring& name)
{
    std::string text = WideToNarrowString(name);
    ns1__VirtualMachineConfigSpec spec;
    spec.name = &text;
    const auto session = machine_.session;
    Reconfigure(machine_, spec, "Rename", [session] {
        return Common::Error(COMMON_LOCATION, kMachineChangeFailed,
                             Message(Msg::kVsphereRenameVmFailed, {LastSoapFaultText(*session)}));
    });
    // Reached only when the change went through, because Reconfigure throws otherwise. Dropping
    // the record makes the next read fetch the new name; the other setters follow the same order.
    machine_.forgetRecord();
}

void VmSettings::SetGuestOsId(GuestOsType guest)
{
    std::string id = ToSoapGuestOsId(static_cast<int>(guest));
    ns1__VirtualMachineConfigSpec spec;
    spec.guestId = &id;
    Reconfigure(machine_, spec, "SetGuestOsId", NamedFailure(machine_, Msg::kVsphereSetGuestOsFailed));
    machine_.forgetRecord();
}

// Zero is the only value checked here; the server judges the rest. The copy into `value` gives the
// spec a pointer of exactly the type it declares, since LONG64 and int64_t can be different types.
void VmSettings::SetMemoryMB(int64_t memory)
{
    CheckSetting(memory != 0, "mem != 0");
    LONG64 value = memory;
    ns1__VirtualMachineConfigSpec spec;
    spec.memoryMB = &value;
    Reconfigure(machine_, spec, "SetMemory", PlainFailure(Msg::kVsphereSetMemoryFailed));
    machine_.forgetRecord();
}

// Sets the total number of virtual processors, not of sockets: 8 processors with 4 cores per
// socket appear as 2 sockets. The spec points at the parameter itself, which lives until the call
// is over.
void VmSettings::SetProcessorsCount(int count)
{
    CheckSetting(count != 0, "count != 0");
    ns1__VirtualMachineConfigSpec spec;
    spec.numCPUs = &count;
    Reconfigure(machine_, spec, "SetProcessorsCount", PlainFailure(Msg::kVsphereSetProcessorsFailed));
    machine_.forgetRecord();
}

// Changes only how the processors are grouped, not how many there are: going from 2 to 4 cores per
// socket turns 8 processors from 4 sockets into 2. A failure carries the same message as
// SetProcessorsCount.
void VmSettings::SetProcessorCoresCount(int count)
{
    CheckSetting(count != 0, "count != 0");
    ns1__VirtualMachineConfigSpec spec;
    spec.numCoresPerSocket = &count;
    Reconfigure(machine_, spec, "SetProcessorCoresCount", PlainFailure(Msg::kVsphereSetProcessorsFailed));
    machine_.forgetRecord();
}

// The field is set even for an empty annotation, so an empty text is sent to the server and not
// mistaken for "no change".
void VmSettings::SetAnnotation(const std::wstring& annotation)
{
    std::string text = WideToNarrowString(annotation);
    ns1__VirtualMachineConfigSpec spec;
    spec.annotation = &text;
    Reconfigure(machine_, spec, "SetAnnotation", NamedFailure(machine_, Msg::kVsphereSetAnnotationFailed));
    machine_.forgetRecord();
}

// No failure function is given, so the caller receives the error of the call itself and not
// kMachineChangeFailed.
void VmSettings::SetInstanceUuid(const std::string& uuid)
{
    std::string text = uuid;
    ns1__VirtualMachineConfigSpec spec;
    spec.instanceUuid = &text;
    Reconfigure(machine_, spec, "SetInstanceUuid", nullptr);
    // The record held the old UUID: it is read again like after any change.
    machine_.forgetRecord();
}

// With a Major of 4 or less nothing is sent and no error is raised. GetFirmwareType then goes on
// answering I440fxSeaBios whatever was asked for here.
void VmSettings::SetFirmwareType(FirmwareType firmware)
{
    if (machine_.version.Major <= 4)
        return;
    std::string text = ToSoapFirmwareType(static_cast<int>(firmware));
    ns1__VirtualMachineConfigSpec spec;
    spec.firmware = &text;
    Reconfigure(machine_, spec, "SetFirmwareType", NamedFailure(machine_, Msg::kVsphereSetFirmwareFailed));
    machine_.forgetRecord();
}

// Sends all pairs in one reconfiguration; keys of the machine that are not in `values` keep what
// they have. The call is spelled out here instead of going through Reconfigure because it needs
// its own retry rule.
void VmSettings::SetExtraConfiguration(const std::map<std::wstring, std::wstring>& values)
{
    CheckSetting(machine_.session != nullptr, "Supp");
    // The options point into these two lists, which outlive the call.
    std::vector<ns1__OptionValue> options(values.size());
    // Both lists get their full size before any address is taken. Growing them inside the loop
    // could move their elements and leave the pointers in `spec` dangling.
    std::vector<xsd__string> texts(values.size());
    ns1__VirtualMachineConfigSpec spec;
    std::size_t i = 0;
    for (const auto& [key, value] : values) {
        options[i].key = WideToNarrowString(key);
        texts[i].__item = WideToNarrowString(value);
        options[i].value = &texts[i];
        spec.extraConfig.push_back(&options[i]);
        ++i;
    }
    ManagedObjectReference self("VirtualMachine", machine_.id);
    ns1__ReconfigVMRequestType request;
    request._USCOREthis = &self;
    request.spec = &spec;
    _ns1__ReconfigVM_USCORETaskResponse response;
    // Other clients change the extra configuration too: a fault of the call
    // or of its task is met by sending the change again. What still fails is
    // thrown as it is: no message of the settings says what went wrong here.
    const Common::Error error = CallTaskAndWait(*machine_.session, &VimBinding::ReconfigVM_USCORETask, request,
                                                response, nullptr, MakeSoapFaultControl(5, 1));
    // CallTaskAndWait hands its error back instead of throwing it, so it must be tested here. On
    // failure the record is kept, as in the other setters.
    if (error)
        throw error;
    machine_.forgetRecord();
}

// With a Major of 3 or less the request is dropped without an error, and GetChangeBlockTracking
// keeps answering false for such a machine.
void VmSettings::SetChangeBlockTracking(bool enabled)
{
    if (machine_.version.Major <= 3)
        return;
    bool value = enabled;
    ns1__VirtualMachineConfigSpec spec;
    spec.changeTrackingEnabled = &value;
    Reconfigure(machine_, spec, "SetChangeBlockTracking", PlainFailure(Msg::kVsphereSetChangeTrackingFailed));
    machine_.forgetRecord();
}

// The flag sits one level deeper than the other settings: the spec points to the options, which
// point to the value, and all three must outlive the call. There is no check of the Major here,
// unlike in SetFirmwareType.
void VmSettings::SetEfiSecureBoot(bool enabled)
{
    bool value = enabled;
    ns1__VirtualMachineBootOptions options;
    options.efiSecureBootEnabled = &value;
    ns1__VirtualMachineConfigSpec spec;
    spec.bootOptions = &options;
    Reconfigure(machine_, spec, "SetEfiSecureBoot", NamedFailure(machine_, Msg::kVsphereSetBootOptionsFailed));
    machine_.forgetRecord();
}

// --- power, upgrade and moves ------------------------------------------------

namespace {

// A power change of `machine`; a refused call is `code` with the message
// `key` naming the machine.
template <class Request, class Response>
void ChangePower(const MachineAccess& machine, int (VimBinding::*method)(Request*, Response&), uint32_t code,
                 Common::MessageKey key, const char* label)
{
    ManagedObjectReference self("VirtualMachine", machine.id);
    Request request;
    request._USCOREthis = &self;
    Response response;
    // The error code comes from the caller, so a failed power-on can be told from a failed
    // power-off by code alone. The machine's name is looked up only if the call fails.
    ShortCallAndWait(*machine.session, method, request, response,
                     [&machine, code, key] {
                         return Common::Error(COMMON_LOCATION, code, Message(key, {machine.record().Name}));
                     },
                     label);
}

}  // namespace

void VmSettings::PowerOn()
{
    ChangePower<ns1__PowerOnVMRequestType, _ns1__PowerOnVM_USCORETaskResponse>(
        machine_, &VimBinding::PowerOnVM_USCORETask, kMachinePowerOnFailed, Msg::kVsphereVAppPowerOnFailed, "PowerOn");
}

// Cuts the power without involving the guest system; ShutdownGuest is the orderly way.
void VmSettings::PowerOff()
{
    ChangePower<ns1__PowerOffVMRequestType, _ns1__PowerOffVM_USCORETaskResponse>(
        machine_, &VimBinding::PowerOffVM_USCORETask, kMachinePowerOffFailed, Msg::kVsphereVAppPowerOffFailed,
        "PowerOff");
}

// The API gives no task for this request: it returns once the guest has been told to shut down, so
// the machine may still be running afterwards. Whoever needs it off has to watch GetPowerState.
void VmSettings::ShutdownGuest()
{
    CheckSetting(machine_.session != nullptr, "Supp");
    ManagedObjectReference self("VirtualMachine", machine_.id);
    ns1__ShutdownGuestRequestType request;
    request._USCOREthis = &self;
    _ns1__ShutdownGuestResponse response;
    const Common::Error error =
        machine_.session->Call(&VimBinding::ShutdownGuest, request, response, MakeSoapFaultControl(0, 1));
    if (error) {
        Common::Error failure(COMMON_LOCATION, kShutdownGuestFailed,
                              Message(Msg::kVsphereShutdownGuestFailed, {machine_.record().Name}));
        // The error thrown names the machine, and the server's own error stays reachable as its
        // cause.
        failure.SetCause(error);
        throw failure;
    }
}

// The failure function is null, so errors of the call or its task reach the caller unchanged.
void VmSettings::UpgradeHardware(const std::string& version)
{
    ManagedObjectReference self("VirtualMachine", machine_.id);
    std::string text = version;
    ns1__UpgradeVMRequestType request;
    request._USCOREthis = &self;
    // A null version is left out of the request, and the server then picks the newest hardware
    // version it supports. An empty string would be sent as a version of its own.
    request.version = version.empty() ? nullptr : &text;
    _ns1__UpgradeVM_USCORETaskResponse response;
    ShortCallAndWait(*machine_.session, &VimBinding::UpgradeVM_USCORETask, request, response, nullptr,
                     "UpgradeHardware");
    // The record's hardware version is the old one now.
    machine_.forgetRecord();
}

void VmSettings::MoveToFolder(const std::string& folderId)
{
    const std::string poolId = GetResourcePoolId();
    // A machine inside a virtual app is left where it is, and the caller is not told. The pool id
    // decides this; a machine without a pool goes straight on to the move.
    if (!poolId.empty() && IsInsideVirtualApp(*machine_.session, poolId))
        return;
    ManagedObjectReference folder("Folder", folderId);
    ManagedObjectReference self("VirtualMachine", machine_.id);
    ns1__MoveIntoFolderRequestType request;
    // The call is addressed to the destination folder, and the machine travels in the list of
    // things to move.
    request._USCOREthis = &folder;
    request.list.push_back(&self);
    _ns1__MoveIntoFolder_USCORETaskResponse response;
    const auto session = machine_.session;
    ShortCallAndWait(*session, &VimBinding::MoveIntoFolder_USCORETask, request, response,
                     [session] {
                         return Common::Error(COMMON_LOCATION, kMoveToFolderFailed, LastSoapFaultText(*session));
                     },
                     "MoveIntoFolder");
}

// The API has no task for this move, so Call alone is enough: once it returns without error, the
// machine is in the new pool. The request goes to the pool, with the machine in its list.
void VmSettings::MoveToResourcePool(const std::string& poolId)
{
    CheckSetting(machine_.session != nullptr, "Supp");
    ManagedObjectReference pool("ResourcePool", poolId);
    ManagedObjectReference self("VirtualMachine", machine_.id);
    ns1__MoveIntoResourcePoolRequestType request;
    request._USCOREthis = &pool;
    request.list.push_back(&self);
    _ns1__MoveIntoResourcePoolResponse response;
    const Common::Error error =
        machine_.session->Call(&VimBinding::MoveIntoResourcePool, request, response, MakeSoapFaultControl(0, 1));
    if (error) {
        Common::Error failure(COMMON_LOCATION, kMoveToResourcePoolFailed, LastSoapFaultText(*machine_.session));
        failure.SetCause(error);
        throw failure;
    }
}

}  // namespace VirtualWareRaw
