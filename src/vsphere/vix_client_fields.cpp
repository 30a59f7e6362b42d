// The vCenter's custom fields as far as this library uses them: text fields
// of virtual machines, defined, listed and removed through the
// CustomFieldsManager, and set on a machine.
#include "client_family.h"

#include "vix_client_impl.h"

#include <algorithm>

#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/property_paths.h"
#include "vsphere/soap_errors.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace VirtualWareRaw {

namespace {

// Creates, lists, removes and sets custom fields through SOAP calls. Free functions do the work on
// a given session, and the client's methods at the end hand them the provider's session.
// FieldsManager and ReadDefinitions throw when the server has nothing to give, so their callers
// use the references without null tests. Listing and removal share the filter IsMachineTextField,
// so a field that is not listed is not removed either. A failed call becomes an error through
// FieldFailure, which reads the session's last error text and so must run before another call on
// that session.
constexpr char kFieldPath[] = "field";

// The codes of this family carry the server's own text.
Common::Error FieldFailure(const Common::ErrorLocation& location, uint32_t code, VixSupp& session,
                      const Common::Error& cause)
{
    // The location comes from the caller, so the error points to the operation that failed and not
    // to this helper.
    Common::Error failure(location, code, session.GetLastSoapErrorText());
    failure.SetCause(cause);
    return failure;
}

// An ESX host has no custom fields manager.
ns1__ManagedObjectReference& FieldsManager(VixSupp& session)
{
    ns1__ManagedObjectReference* manager = session.GetServiceContent().customFieldsManager;
    if (manager == nullptr)
        throw MakeServerObjectError(COMMON_LOCATION, "ServiceInstance", "content.customFieldsManager");
    return *manager;
}

// The reference leads into the reply's objects, which the caller does not own; callers copy out
// names or keys and keep no pointer to a definition.
const ns1__ArrayOfCustomFieldDef& ReadDefinitions(VixSupp& session, ns1__ManagedObjectReference& manager)
{
    auto* fields = dynamic_cast<ns1__ArrayOfCustomFieldDef*>(session.GetDynamicProperty(manager, kFieldPath));
    if (fields == nullptr)
        throw MakeServerObjectError(COMMON_LOCATION, manager.__item, kFieldPath);
    return *fields;
}

}  // namespace

bool IsMachineTextField(const ns1__CustomFieldDef& definition)
{
    // A field without an object type applies to every kind of object, machines included. So a
    // "string" field with no type passes, while a "string" field for hosts or an "int" field for
    // machines does not.
    return definition.type == "string" &&
           (definition.managedObjectType == nullptr || *definition.managedObjectType == TypeNames::kVirtualMachine);
}

void CreateCustomField(VixSupp& session, const std::string& name)
{
    ns1__AddCustomFieldDefRequestType request;
    request._USCOREthis = &FieldsManager(session);
    // Only the name is set and no object type is given, which is one reason IsMachineTextField has
    // to accept a definition without a type.
    request.name = name;
    _ns1__AddCustomFieldDefResponse response;
    const Common::Error error =
        session.Call(&VimBinding::AddCustomFieldDef, request, response, MakeSoapFaultControl(0, 1));
    if (!error)
        return;
    // The fault is still in the session's soap context at this point. A name already in use gets
    // its own code, so a caller can tell it from other failures.
    const bool taken = GetFaultTypeId(session.GetBinding().soap) == SOAP_TYPE_ns1__DuplicateName;
    throw FieldFailure(COMMON_LOCATION, taken ? ErrorCode::CustomFieldDuplicateName : ErrorCode::CreateCustomFieldFailed,
                  session, error);
}

std::list<std::string> ListCustomFields(VixSupp& session)
{
    std::list<std::string> names;
    for (const ns1__CustomFieldDef* definition : ReadDefinitions(session, FieldsManager(session)).CustomFieldDef) {
        if (definition != nullptr && IsMachineTextField(*definition))
            names.push_back(definition->name);
    }
    return names;
}

// Names that match no machine text field are passed over without an error, and an empty list
// removes nothing, though the definitions are still read.
void RemoveCustomFields(VixSupp& session, const std::list<std::string>& names)
{
    ns1__ManagedObjectReference& manager = FieldsManager(session);
    // The keys are taken first, so that the removals depend on nothing of
    // the listing's reply.
    std::vector<int> keys;
    for (const ns1__CustomFieldDef* definition : ReadDefinitions(session, manager).CustomFieldDef) {
        // The server removes by integer key, so names are turned into keys here. The comparison is
        // exact, including case.
        if (definition != nullptr && IsMachineTextField(*definition) &&
            std::find(names.begin(), names.end(), definition->name) != names.end())
            keys.push_back(definition->key);
    }
    // Each field is removed by its own call. When one fails, the throw ends the loop: with three
    // keys and a failure on the second, the first is gone and the third is untouched.
    for (const int key : keys) {
        ns1__RemoveCustomFieldDefRequestType request;
        request._USCOREthis = &manager;
        request.key = key;
        _ns1__RemoveCustomFieldDefResponse response;
        const Common::Error error =
            session.Call(&VimBinding::RemoveCustomFieldDef, request, response, MakeSoapFaultControl(0, 1));
        if (error)
            throw FieldFailure(COMMON_LOCATION, ErrorCode::RemoveCustomFieldFailed, session, error);
    }
}

// The call goes to the machine itself, so no fields manager is looked up here.
void SetCustomFieldValue(VixSupp& session, const std::string& machineId, const std::string& name,
                         const std::string& value)
{
    ManagedObjectReference machine(TypeNames::kVirtualMachine, machineId);
    ns1__SetCustomValueRequestType request;
    request._USCOREthis = &machine;
    // In this request the key is the field's name, unlike the integer key that
    // RemoveCustomFieldDef takes.
    request.key = name;
    request.value = value;
    _ns1__setCustomValueResponse response;
    const Common::Error error = session.Call(&VimBinding::setCustomValue, request, response, MakeSoapFaultControl(0, 1));
    if (error)
        throw FieldFailure(COMMON_LOCATION, ErrorCode::SetCustomFieldValueFailed, session, error);
}


// --- the client's operations -----------------------------------------------------

void VixClientImpl::CreateCustomField(const std::string& name)
{
    // The namespace must be spelled out: inside the class the plain name finds this member first,
    // which hides the free function.
    VirtualWareRaw::CreateCustomField(*provider_->GetSupp(), name);
}

void VixClientImpl::RemoveCustomFields(const std::list<std::string>& names)
{
    VirtualWareRaw::RemoveCustomFields(*provider_->GetSupp(), names);
}

void VixClientImpl::EnumCustomFields(std::list<std::string>& names)
{
    // The caller's list is replaced, not added to, and keeps its content if the listing throws.
    names = ListCustomFields(*provider_->GetSupp());
}

void VixClientImpl::SetCustomFieldValue(const std::string& machineId, const std::string& fieldName,
                                        const std::string& value)
{
    VirtualWareRaw::SetCustomFieldValue(*provider_->GetSupp(), machineId, fieldName, value);
}

}  // namespace VirtualWareRaw
