/*
 * Turns failed gSOAP calls and the fault objects of vSphere tasks into Common::Error records, and
 * answers questions about such records. A failed call goes through MakeSoapError, which looks up
 * the exact class of the fault detail in kKinds; a task's fault goes through MakeTaskError, which
 * tests the object against kObjectOrder and so accepts subclasses too. Both share MakeKindRecord,
 * with fallback records for a bare type id, a gSOAP error code or a generic method fault. The
 * queries walk a record and its causes, and depend on the same kind names and type ids that built
 * them.
 */
#include "vsphere/fault_conversion.h"

#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "vsphere/soap_errors.h"

#include "soapH.h"

namespace {

using Common::FieldType;
using VirtualWareRaw::ErrorCode::Fault;

constexpr FieldType kN = FieldType::Narrow;
constexpr FieldType kW = FieldType::Wide;
constexpr FieldType kFaultOnly[] = {kN};
constexpr FieldType kFaultWide[] = {kN, kW};
constexpr FieldType kFaultWideNarrowNarrow[] = {kN, kW, kN, kN};
constexpr FieldType kFaultNarrowNarrow[] = {kN, kN, kN};
constexpr FieldType kFaultNarrowNarrowWide[] = {kN, kN, kN, kW};
constexpr FieldType kNumber[] = {FieldType::Number};

// The count covers the fields before $module, and the MakeError calls pass that many values in the
// same order. For kDuplicateName these are four: fault, name, objectID and objectType.
constexpr Common::FieldSet kPlain{"fault,$module", kFaultOnly, 1};
constexpr Common::FieldSet kName{"fault,name,$module", kFaultWide, 2};
constexpr Common::FieldSet kDuplicateName{"fault,name,objectID,objectType,$module", kFaultWideNarrowNarrow, 4};
constexpr Common::FieldSet kFile{"fault,file,$module", kFaultWide, 2};
constexpr Common::FieldSet kInvalidDatastore{"fault,datastoreID,datastoreType,name,$module", kFaultNarrowNarrowWide,
                                             4};
constexpr Common::FieldSet kInvalidFolder{"fault,targetID,targetType,$module", kFaultNarrowNarrow, 3};
constexpr Common::FieldSet kInvalidName{"fault,name,entityID,entityType,$module", kFaultWideNarrowNarrow, 4};
constexpr Common::FieldSet kPrivilege{"fault,privilege,$module", kFaultWide, 2};
constexpr Common::FieldSet kObjectNotFound{"fault,objectName,objectType,$module", kFaultNarrowNarrow, 3};
constexpr Common::FieldSet kMethodFault{"fault,VmWareError,$module", kFaultWide, 2};
constexpr Common::FieldSet kDatastore{"fault,datastore,$module", kFaultWide, 2};
constexpr Common::FieldSet kArgumentName{"fault,argumentName,$module", kFaultWide, 2};
constexpr Common::FieldSet kTask{"fault,taskID,taskType,$module", kFaultNarrowNarrow, 3};
// Used when a detail's fault gets no named kind: the record then holds the number alone and has no
// "fault" field, which is how the queries tell the two shapes apart.
constexpr Common::FieldSet kTypeId{"faultTypeId,$module", kNumber, 1};
constexpr Common::FieldSet kSoapError{"error,$module", kNumber, 1};

// Optional members of the binding are pointers. An absent one becomes an empty field value, so the
// record keeps the full layout of its kind.
std::wstring Wide(const std::string* text)
{
    return text != nullptr ? Common::FromUtf8String(*text) : std::wstring();
}

std::string Id(const ns1__ManagedObjectReference* reference)
{
    return reference != nullptr ? reference->__item : std::string();
}

// Either the reference or its type attribute may be missing, and both give an empty string: a
// reference datastore-1 without a type yields the id "datastore-1" and the type "".
std::string Type(const ns1__ManagedObjectReference* reference)
{
    return reference != nullptr && reference->type != nullptr ? *reference->type : std::string();
}

// One record kind: made from a SOAP fault detail (`fromDetail`), from a fault
// object (when its class is listed in kObjectOrder), or both.
struct FaultKind {
    // Serves as the key that kObjectOrder looks up, as the "fault" value of plain records and as
    // the text IsFaultWithTypeId compares, so the literal in a kind's Make function has to be the
    // same.
    const char* name;
    // The number gSOAP puts in a detail's __type for this class. It is matched exactly, so a
    // subclass does not find its base.
    int typeId;
    // When false, a detail of this class falls back to the "faultTypeId" record, while a task's
    // object of the class still gets a named one through kObjectOrder.
    bool fromDetail;
    // The object is of the kind's class or derives from it.
    bool (*is)(const ns1__MethodFault* fault);
    // A detail's object (of exactly the kind's class) as a MethodFault.
    const ns1__MethodFault* (*fromDetailObject)(void* object);
    // The record; null for kinds with the field "fault" alone.
    Common::Error (*make)(const Common::ErrorLocation& location, const std::wstring& text,
                          const ns1__MethodFault& fault);
};

template <class T>
bool IsA(const ns1__MethodFault* fault)
{
    return dynamic_cast<const T*>(fault) != nullptr;
}

// A void pointer has no type to check, so the cast is right only if the object really is a T.
// MakeDetailFaultError picks the kind by the __type that stands beside the object. Going through T
// first lets the compiler do the conversion to the base class.
template <class T>
const ns1__MethodFault* FromDetailObject(void* object)
{
    return static_cast<const T*>(object);
}

// The reference form of dynamic_cast throws std::bad_cast on a mismatch, so a Make function may
// run only after `is` or the type id has confirmed the class. A derived object passes too.
template <class T>
const T& FaultAs(const ns1__MethodFault& fault)
{
    return dynamic_cast<const T&>(fault);
}

Common::Error MakeAlreadyExists(const Common::ErrorLocation& location, const std::wstring& text,
                                const ns1__MethodFault& fault)
{
    return Common::MakeError(location, Fault, text, kName, "AlreadyExists",
                             Wide(FaultAs<ns1__AlreadyExists>(fault).name));
}

Common::Error MakeDuplicateName(const Common::ErrorLocation& location, const std::wstring& text,
                                const ns1__MethodFault& fault)
{
    const auto& f = FaultAs<ns1__DuplicateName>(fault);
    return Common::MakeError(location, Fault, text, kDuplicateName, "DuplicateName", Wide(f.name), Id(f.object),
                             Type(f.object));
}

Common::Error MakeFileFault(const Common::ErrorLocation& location, const std::wstring& text,
                            const ns1__MethodFault& fault)
{
    return Common::MakeError(location, Fault, text, kFile, "FileFault", Wide(FaultAs<ns1__FileFault>(fault).file));
}

Common::Error MakeInvalidDatastore(const Common::ErrorLocation& location, const std::wstring& text,
                                   const ns1__MethodFault& fault)
{
    const auto& f = FaultAs<ns1__InvalidDatastore>(fault);
    return Common::MakeError(location, Fault, text, kInvalidDatastore, "InvalidDatastore", Id(f.datastore),
                             Type(f.datastore), Wide(f.name));
}

Common::Error MakeInvalidFolder(const Common::ErrorLocation& location, const std::wstring& text,
                                const ns1__MethodFault& fault)
{
    const auto& f = FaultAs<ns1__InvalidFolder>(fault);
    return Common::MakeError(location, Fault, text, kInvalidFolder, "InvalidFolder", Id(f.target), Type(f.target));
}

Common::Error MakeInvalidName(const Common::ErrorLocation& location, const std::wstring& text,
                              const ns1__MethodFault& fault)
{
    const auto& f = FaultAs<ns1__InvalidName>(fault);
    return Common::MakeError(location, Fault, text, kInvalidName, "InvalidName", Wide(f.name), Id(f.entity),
                             Type(f.entity));
}

Common::Error MakeInvalidPrivilege(const Common::ErrorLocation& location, const std::wstring& text,
                                   const ns1__MethodFault& fault)
{
    return Common::MakeError(location, Fault, text, kPrivilege, "InvalidPrivilege",
                             Wide(FaultAs<ns1__InvalidPrivilege>(fault).privilege));
}

Common::Error MakeInvalidProperty(const Common::ErrorLocation& location, const std::wstring& text,
                                  const ns1__MethodFault& fault)
{
    return Common::MakeError(location, Fault, text, kName, "InvalidProperty",
                             Wide(FaultAs<ns1__InvalidProperty>(fault).name));
}

// Runs for details only, because kObjectOrder leaves this class out: a task with such an object
// gets the plain "RuntimeFault" record, without the reference.
Common::Error MakeManagedObjectNotFound(const Common::ErrorLocation& location, const std::wstring& text,
                                        const ns1__MethodFault& fault)
{
    const auto& f = FaultAs<ns1__ManagedObjectNotFound>(fault);
    return Common::MakeError(location, Fault, text, kObjectNotFound, "ManagedObjectNotFound", Id(f.obj), Type(f.obj));
}

// NoDiskSpace is a FileFault too, but its record carries the datastore and not the file; its
// earlier place in kObjectOrder is what brings task objects here.
Common::Error MakeNoDiskSpace(const Common::ErrorLocation& location, const std::wstring& text,
                              const ns1__MethodFault& fault)
{
    return Common::MakeError(location, Fault, text, kDatastore, "NoDiskSpace",
                             Wide(FaultAs<ns1__NoDiskSpace>(fault).datastore));
}

Common::Error MakeOutOfBounds(const Common::ErrorLocation& location, const std::wstring& text,
                              const ns1__MethodFault& fault)
{
    return Common::MakeError(location, Fault, text, kArgumentName, "OutOfBounds",
                             Wide(FaultAs<ns1__OutOfBounds>(fault).argumentName));
}

Common::Error MakeTaskInProgress(const Common::ErrorLocation& location, const std::wstring& text,
                                 const ns1__MethodFault& fault)
{
    const auto& f = FaultAs<ns1__TaskInProgress>(fault);
    return Common::MakeError(location, Fault, text, kTask, "TaskInProgress", Id(f.task), Type(f.task));
}

// Derives the name, the type id and both casts from one token, so they cannot disagree. The class
// must exist in the gSOAP binding, since the macro names its SOAP_TYPE_ns1__ constant and its
// type.
#define VIM_FAULT_KIND(Name, fromDetail, make)                                                     \
    FaultKind                                                                                      \
    {                                                                                              \
        #Name, SOAP_TYPE_ns1__##Name, fromDetail, &IsA<ns1__##Name>, &FromDetailObject<ns1__##Name>, make \
    }

// Every record kind, by name. Detail faults are classified by the exact
// class that the detail's xsi:type names; RestrictedVersion, NoPermission,
// NotAuthenticated, SecurityError and NoDiskSpace are faults a server sends
// in a detail as much as in a task, so they are recognised both ways.
const FaultKind kKinds[] = {
    VIM_FAULT_KIND(AlreadyExists, true, &MakeAlreadyExists),
    VIM_FAULT_KIND(AlreadyUpgraded, true, nullptr),
    VIM_FAULT_KIND(ApplicationQuiesceFault, false, nullptr),
    VIM_FAULT_KIND(ConcurrentAccess, true, nullptr),
    VIM_FAULT_KIND(DuplicateName, true, &MakeDuplicateName),
    VIM_FAULT_KIND(FileFault, true, &MakeFileFault),
    VIM_FAULT_KIND(FilesystemQuiesceFault, false, nullptr),
    VIM_FAULT_KIND(GenericVmConfigFault, false, nullptr),
    VIM_FAULT_KIND(GuestOperationsFault, true, nullptr),
    VIM_FAULT_KIND(InsufficientResourcesFault, true, nullptr),
    VIM_FAULT_KIND(InvalidCollectorVersion, true, nullptr),
    VIM_FAULT_KIND(InvalidDatastore, true, &MakeInvalidDatastore),
    VIM_FAULT_KIND(InvalidFolder, true, &MakeInvalidFolder),
    VIM_FAULT_KIND(InvalidFormat, false, nullptr),
    VIM_FAULT_KIND(InvalidLocale, true, nullptr),
    VIM_FAULT_KIND(InvalidLogin, true, nullptr),
    VIM_FAULT_KIND(InvalidName, true, &MakeInvalidName),
    VIM_FAULT_KIND(InvalidPrivilege, true, &MakeInvalidPrivilege),
    VIM_FAULT_KIND(InvalidProperty, true, &MakeInvalidProperty),
    VIM_FAULT_KIND(InvalidSnapshotFormat, false, nullptr),
    VIM_FAULT_KIND(InvalidState, true, nullptr),
    VIM_FAULT_KIND(NoDiskFound, true, nullptr),
    VIM_FAULT_KIND(NoDiskSpace, true, &MakeNoDiskSpace),
    VIM_FAULT_KIND(NoPermission, true, nullptr),
    VIM_FAULT_KIND(NotAuthenticated, true, nullptr),
    VIM_FAULT_KIND(NotEnoughLicenses, false, nullptr),
    VIM_FAULT_KIND(NotFound, true, nullptr),
    VIM_FAULT_KIND(OutOfBounds, true, &MakeOutOfBounds),
    VIM_FAULT_KIND(RequestCanceled, false, nullptr),
    VIM_FAULT_KIND(RestrictedVersion, true, nullptr),
    VIM_FAULT_KIND(RuntimeFault, true, nullptr),
    VIM_FAULT_KIND(SecurityError, true, nullptr),
    VIM_FAULT_KIND(SnapshotFault, true, nullptr),
    VIM_FAULT_KIND(SnapshotNoChange, false, nullptr),
    VIM_FAULT_KIND(TaskInProgress, true, &MakeTaskInProgress),
    VIM_FAULT_KIND(Timedout, true, nullptr),
    VIM_FAULT_KIND(VimFault, true, nullptr),
    VIM_FAULT_KIND(VmConfigFault, true, nullptr),
    // Tried last among the detail kinds (it is a runtime fault the other
    // kinds never are, so the place changes nothing but is kept).
    VIM_FAULT_KIND(ManagedObjectNotFound, true, &MakeManagedObjectNotFound),
};

#undef VIM_FAULT_KIND

// The classes a fault object is tested against, in this order: the first
// one it is or derives from gives the record, so each subclass comes before
// its base.
const char* const kObjectOrder[] = {
    "NotAuthenticated", "NoPermission", "RestrictedVersion", "SecurityError", "NotEnoughLicenses",
    "RequestCanceled", "RuntimeFault", "InvalidCollectorVersion", "InvalidProperty", "InvalidSnapshotFormat",
    "InvalidFormat", "GenericVmConfigFault", "VmConfigFault", "NoDiskSpace", "FileFault",
    "FilesystemQuiesceFault", "ApplicationQuiesceFault", "SnapshotNoChange", "SnapshotFault", "AlreadyExists",
    "AlreadyUpgraded", "ConcurrentAccess", "DuplicateName", "InsufficientResourcesFault", "InvalidDatastore",
    "InvalidFolder", "InvalidLocale", "InvalidLogin", "InvalidName", "InvalidPrivilege",
    "InvalidState", "NoDiskFound", "NotFound", "OutOfBounds", "TaskInProgress",
    "Timedout", "VimFault",
};

const FaultKind* FindKind(const char* name)
{
    for (const FaultKind& kind : kKinds)
        if (std::strcmp(kind.name, name) == 0)
            return &kind;
    return nullptr;
}

const FaultKind* FindKind(int typeId)
{
    for (const FaultKind& kind : kKinds)
        if (kind.typeId == typeId)
            return &kind;
    return nullptr;
}

// The kinds of kObjectOrder, resolved once.
const std::vector<const FaultKind*>& ObjectKinds()
{
    static const std::vector<const FaultKind*> kinds = [] {
        std::vector<const FaultKind*> list;
        // Each name in kObjectOrder needs an entry in kKinds: a misspelt one would put a null
        // pointer in the list, which MakeMethodFaultError dereferences.
        for (const char* name : kObjectOrder)
            list.push_back(FindKind(name));
        return list;
    }();
    return kinds;
}

Common::Error MakeKindRecord(const Common::ErrorLocation& location, const FaultKind& kind, const std::wstring& text,
                             const ns1__MethodFault& fault)
{
    if (kind.make != nullptr)
        return kind.make(location, text, fault);
    return Common::MakeError(location, Fault, text, kPlain, kind.name);
}

// Used for a task fault that no kind describes. VmWareError gets what follows the last colon,
// leading space included: "Error: disk: locked" gives " locked". Without a colon it gets the whole
// text, and a text ending in a colon gives an empty value.
Common::Error MakeGenericFaultError(const Common::ErrorLocation& location, const std::wstring& text)
{
    const size_t colon = text.rfind(L':');
    const std::wstring tail = colon == std::wstring::npos ? text : text.substr(colon + 1);
    return Common::MakeError(location, Fault, text, kMethodFault, "MethodFault", tail);
}

Common::Error MakeMethodFaultError(const Common::ErrorLocation& location, const std::wstring& text,
                                   const ns1__MethodFault* fault)
{
    if (fault == nullptr)
        return Common::Error();
    for (const FaultKind* kind : ObjectKinds())
        if (kind->is(fault))
            return MakeKindRecord(location, *kind, text, *fault);
    return Common::Error();
}

// The detail the server sent with its fault, null when it sent none (gSOAP
// makes an empty one whenever its fault text is asked for).
const SOAP_ENV__Detail* DetailOf(const struct soap* soap)
{
    if (soap->fault == nullptr)
        return nullptr;
    // gSOAP keeps a SOAP 1.1 detail in `detail` and a SOAP 1.2 one in SOAP_ENV__Detail, so either
    // may be the one that is set.
    const SOAP_ENV__Detail* detail =
        soap->fault->detail != nullptr ? soap->fault->detail : soap->fault->SOAP_ENV__Detail;
    if (detail == nullptr || (detail->__fault == nullptr && detail->__any == nullptr))
        return nullptr;
    return detail;
}

Common::Error MakeDetailFaultError(const Common::ErrorLocation& location, const std::wstring& text,
                                   const SOAP_ENV__Detail& detail)
{
    if (detail.__fault != nullptr) {
        const FaultKind* kind = FindKind(detail.__type);
        if (kind != nullptr && kind->fromDetail)
            return MakeKindRecord(location, *kind, text, *kind->fromDetailObject(detail.__fault));
    }
    // Id 0 marks a detail from which no object was made, for instance one of a class the binding
    // does not declare.
    const int typeId = detail.__fault != nullptr ? detail.__type : 0;
    return Common::MakeError(location, Fault, text, kTypeId, typeId);
}

// The first record of the chain that `matches`, with its causes; empty when none.
template <class Predicate>
Common::Error FindError(const Common::Error& error, Predicate matches)
{
    for (Common::Error current = error; !current.IsEmpty(); current = current.GetCause())
        if (matches(current))
            return current;
    return Common::Error();
}

// Looks for a whole entry in the comma-separated list of names, so "fault" is not found in
// "faultTypeId,$module": the first entry has 11 characters, not 5.
bool HasField(const Common::Error& record, const char* name)
{
    const char* names = record.GetFieldNames();
    if (names == nullptr)
        return false;
    const size_t length = std::strlen(name);
    for (const char* at = names; *at != '\0';) {
        const char* end = std::strchr(at, ',');
        const size_t size = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
        if (size == length && std::strncmp(at, name, length) == 0)
            return true;
        if (end == nullptr)
            break;
        at = end + 1;
    }
    return false;
}

}  // namespace

// The text comes from gSOAP's own fault printer, read as UTF-8. A null context or one without an
// error breaks the precondition: it is reported through AssertionFailed and gives an empty text.
std::wstring VirtualWareRaw::GetSoapFaultText(struct soap* soap)
{
    if (soap == nullptr) {
        Common::AssertionFailed("soapPtr != 0", __FILE__, __LINE__);
        return std::wstring();
    }
    if (soap->error == SOAP_OK) {
        Common::AssertionFailed("soapPtr->error != SOAP_OK", __FILE__, __LINE__);
        return std::wstring();
    }
    std::ostringstream text;
    soap_stream_fault(soap, text);
    return Common::FromUtf8String(text.str());
}

// Gives a Fault record when the server sent a fault with a detail, otherwise a SoapFailure record
// with the gSOAP code or HTTP status. A null context is still passed to GetSoapFaultText, so that
// its assertion is reported, and the record then carries the error 0.
Common::Error VirtualWareRaw::MakeSoapError(const Common::ErrorLocation& location, struct soap* soap)
{
    if (soap == nullptr)
        return Common::MakeError(location, ErrorCode::SoapFailure, GetSoapFaultText(soap), kSoapError, 0);
    // Writing the fault text may turn an odd code into another one (an HTTP
    // status gSOAP does not know becomes its method error): the call's own
    // code is taken first.
    const int code = soap->error;
    // HasServerFault reads soap->error, so it too must be asked before the fault text is written.
    const bool serverFault = HasServerFault(soap);
    const std::wstring text = GetSoapFaultText(soap);
    if (serverFault) {
        // A fault without a detail names no class, so it drops through to the SoapFailure record
        // with the gSOAP code.
        if (const SOAP_ENV__Detail* detail = DetailOf(soap))
            return MakeDetailFaultError(location, text, *detail);
    }
    return Common::MakeError(location, ErrorCode::SoapFailure, text, kSoapError, static_cast<int64_t>(code));
}

// Builds a chain: the localized message as a generic record, under it the typed record with the
// fault's own messages, then the causes. The outer record is left out when the fault has no
// messages of its own, since the typed one then carries the localized text.
Common::Error VirtualWareRaw::MakeTaskError(const Common::ErrorLocation& location,
                                            const ns1__LocalizedMethodFault& fault)
{
    std::wstring localized = Wide(fault.localizedMessage);
    if (localized.empty())
        localized = Common::GetMessageText(Msg::kVsphereMethodFailed);
    if (fault.fault == nullptr)
        return MakeGenericFaultError(location, localized);

    // Each usable message is followed by a line break, and null or empty ones are skipped: "not
    // accessible" and "" give "not accessible\n".
    std::string messages;
    for (const ns1__LocalizableMessage* message : fault.fault->faultMessage) {
        if (message != nullptr && message->message != nullptr && !message->message->empty())
            messages += *message->message + "\n";
    }
    std::wstring text = Common::FromUtf8String(messages);
    // Moving the text out leaves `localized` empty, and that emptiness is what later tells that no
    // outer record is needed.
    if (text.empty())
        text = std::exchange(localized, std::wstring());

    Common::Error error = MakeMethodFaultError(location, text, fault.fault);
    if (error.IsEmpty())
        error = MakeGenericFaultError(location, text);
    // The cause belongs under the typed record, so it is set before that record is placed under
    // the outer one. The recursion ends at an entry without a fault object or without a
    // faultCause.
    if (fault.fault->faultCause != nullptr)
        error.SetCause(MakeTaskError(location, *fault.fault->faultCause));
    if (localized.empty())
        return error;
    Common::Error outer = MakeGenericFaultError(location, localized);
    outer.SetCause(error);
    return outer;
}

// True if a Fault record anywhere in the chain has exactly this name; an empty name accepts any
// Fault record. Records with a type id alone have no name and match only the empty one. Base
// classes do not match: a record named "NoDiskSpace" is not a "FileFault".
bool VirtualWareRaw::IsFault(const Common::Error& error, const std::string& faultName)
{
    return !FindError(error, [&](const Common::Error& record) {
                if (record.GetCode() != ErrorCode::Fault)
                    return false;
                if (faultName.empty())
                    return true;
                const char* name = record.GetNarrowField("fault");
                return name != nullptr && faultName == name;
            }).IsEmpty();
}

// Handles both record shapes. A named record matches if its name is that of the kind with this id,
// so a task's InvalidArgument, recorded as "RuntimeFault", is found by the id of RuntimeFault and
// not by its own.
bool VirtualWareRaw::IsFaultWithTypeId(const Common::Error& error, int32_t faultTypeId)
{
    const FaultKind* kind = FindKind(faultTypeId);
    return !FindError(error, [&](const Common::Error& record) {
                if (record.GetCode() != ErrorCode::Fault)
                    return false;
                if (HasField(record, "faultTypeId"))
                    return record.GetNumberField("faultTypeId") ==
                           static_cast<uint64_t>(static_cast<int64_t>(faultTypeId));
                const char* name = record.GetNarrowField("fault");
                return kind != nullptr && name != nullptr && std::strcmp(kind->name, name) == 0;
            }).IsEmpty();
}

// Server faults with a detail are not found here, even if gSOAP reported SOAP_FAULT for them,
// because their records have the code Fault.
bool VirtualWareRaw::IsSoapError(const Common::Error& error, int64_t soapErrorCode)
{
    return !FindError(error, [&](const Common::Error& record) {
                return record.GetCode() == ErrorCode::SoapFailure &&
                       record.GetNumberField("error") == static_cast<uint64_t>(soapErrorCode);
            }).IsEmpty();
}

// Needs both a fault structure and one of the SOAP fault codes. Transport, parsing and HTTP status
// errors take the default branch.
bool VirtualWareRaw::HasServerFault(struct soap* soap)
{
    if (soap == nullptr || soap->fault == nullptr)
        return false;
    switch (soap->error) {
    case SOAP_CLI_FAULT:
    case SOAP_SVR_FAULT:
    case SOAP_VERSIONMISMATCH:
    case SOAP_MUSTUNDERSTAND:
    case SOAP_FAULT:
        return true;
    default:
        return false;
    }
}

// Gives 0 both when there is no server fault and when its detail holds no object, so 0 does not by
// itself mean success.
int VirtualWareRaw::GetFaultTypeId(struct soap* soap)
{
    if (soap == nullptr) {
        Common::AssertionFailed("soap", __FILE__, __LINE__);
        return 0;
    }
    if (!HasServerFault(soap))
        return 0;
    const SOAP_ENV__Detail* detail = DetailOf(soap);
    // A fault without a detail counts as the general VimFault here, although MakeSoapError makes a
    // SoapFailure record of the same reply.
    if (detail == nullptr)
        return SOAP_TYPE_ns1__VimFault;
    return detail->__fault != nullptr ? detail->__type : 0;
}
