/*
 * Builds property-collector filters, sends the collector's requests through a session and hands
 * the results to handlers given by the caller. A filter is gathered from providers that give out
 * pointers to specs they hold, so the providers, and the objects their specs point at, must live
 * until the call returns. Results pass through a contents or updates handler, which turns a
 * reported missing property into an error before that item is passed on. The dispatchers and
 * property tables can then route items by exact key and skip keys without an entry. Failures leave
 * as exceptions, before a filter id or version is written.
 */
#include "vsphere/property_collector.h"

#include "foundation/installer_error_codes.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/soap_errors.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace {

// The skip and all flags of the selection objects point at these: the
// server must always see them, and no selection object owns its flag.
bool* Flag(bool value)
{
    // Specs share these two addresses, so nothing may write through a returned pointer: it would
    // change the flag of other specs too. Being static, they also stay valid in copied specs.
    static bool yes = true;
    static bool no = false;
    return value ? &yes : &no;
}

// An empty handler or provider slot is a mistake of the calling code; the
// call fails with an internal error rather than ending the program.
template <typename Callable>
void Require(const Callable& callable, const char* what, const Common::ErrorLocation& location)
{
    if (callable)
        return;
    // The name of the slot goes only into this report; the exception below carries the general
    // internal-error text.
    Common::AssertionFailed(what, location.file, location.line);
    throw Common::Error(location, EnterpriseInstaller::ErrorCode::Internal,
                        Common::GetMessageText(Msg::kInternalError));
}

// Each collector call may log in once more when the login has expired, and
// is repeated for nothing else.
std::shared_ptr<VirtualWareRaw::SoapFaultControl> CollectorControl()
{
    return VirtualWareRaw::MakeSoapFaultControl(0, 1);
}

// Turns the error value of a session call into an exception, with code 0 as success. It stands
// between the call and the first use of the response, so a failed call never reaches a handler or
// an output argument.
void ThrowOnError(const Common::Error& error)
{
    if (error.GetCode() != 0)
        throw error;
}

// Throws the first missing property that `missing` reports about `object`,
// with the server's fault as its cause.
void ThrowIfMissing(const Common::ErrorLocation& location, const ns1__ManagedObjectReference* object,
                    const std::vector<ns1__MissingProperty*>& missing)
{
    // Without an object there is no id to put into the error, so its missing entries are passed
    // over.
    if (object == nullptr)
        return;
    for (const ns1__MissingProperty* property : missing) {
        if (property == nullptr)
            continue;
        // The error names path and id: a missing name on vm-2 is described as 'name' (vm-2).
        Common::Error error = VirtualWareRaw::MakeServerObjectError(location, object->__item, property->path);
        if (property->fault != nullptr)
            error.SetCause(VirtualWareRaw::MakeTaskError(location, *property->fault));
        // Ends at the first entry that is not null; later ones are not reported.
        throw error;
    }
}

// The selection provider runs once, in the constructor. A copy takes over the collected pointers
// and does not run it again, so a copy points at the same start object and the same selection
// specs.
class ObjectSpecImpl : public ns1__ObjectSpec {
public:
    // The start object is pointed at, not copied: the server reads it when
    // the filter is sent, long after this call.
    ObjectSpecImpl(const ns1__ManagedObjectReference& start, bool skipStart,
                   VirtualWareRaw::SelectionSetProvider selection)
        : selection_(std::move(selection))
    {
        obj = const_cast<ns1__ManagedObjectReference*>(&start);
        skip = Flag(skipStart);
        // Tests the member, because the parameter has already been moved from.
        Require(selection_, "selection provider", COMMON_LOCATION);
        selection_(selectSet);
    }

private:
    // Keeps what the selection set points at alive (a per-call builder).
    VirtualWareRaw::SelectionSetProvider selection_;
};

// Holds its type name and paths by value, so unlike an object spec it does not depend on the
// caller's arguments after construction.
class PropertySpecImpl : public ns1__PropertySpec {
public:
    PropertySpecImpl(const std::string& typeName, bool allProperties, std::vector<std::string> paths)
    {
        type = typeName;
        all = Flag(allProperties);
        pathSet = std::move(paths);
    }
};

// Pairs the full traversal with a second spec that carries only its name. Other traversals, or
// this one, select it through the short form, which allows cycles without nesting one traversal in
// another.
class TraversalSpecImpl final : public VirtualWareRaw::TraversalSpec {
public:
    TraversalSpecImpl(const std::string& name, const std::string& type, const std::string& path, bool skip)
        : name_(name)
    {
        // Both specs point at this object's own string, so they are valid only as long as this
        // object lives.
        traversal_.name = &name_;
        traversal_.type = type;
        traversal_.path = path;
        traversal_.skip = Flag(skip);
        selection_.name = &name_;
    }
    // A copied spec would still point at the name inside the original, so copying is ruled out.
    TraversalSpecImpl(const TraversalSpecImpl&) = delete;
    TraversalSpecImpl& operator=(const TraversalSpecImpl&) = delete;

    ns1__TraversalSpec* GetTraversalSpec() override { return &traversal_; }
    ns1__SelectionSpec* GetSelectionSpec() override { return &selection_; }
    // Keeps the bare pointer: whoever owns the added selection must keep it alive as long as this
    // traversal is in use.
    void AddSelectSpec(ns1__SelectionSpec* selection) override { traversal_.selectSet.push_back(selection); }

private:
    std::string name_;
    ns1__TraversalSpec traversal_;
    ns1__SelectionSpec selection_;
};

// Handles the items in result order and runs the finish handler once after the last. An exception
// from a missing property or from the handler skips the remaining items and the finish, but does
// not undo items already handled.
class ContentsHandlerImpl {
public:
    ContentsHandlerImpl(VirtualWareRaw::ObjectContentHandler perObject, VirtualWareRaw::FinishHandler finish)
        : perObject_(std::move(perObject)), finish_(std::move(finish))
    {
    }

    void operator()(const std::vector<ns1__ObjectContent*>& contents) const
    {
        // Checked before the loop, so an empty slot fails even when the result has no items.
        Require(perObject_, "per-object handler", COMMON_LOCATION);
        for (ns1__ObjectContent* content : contents) {
            if (content != nullptr)
                ThrowIfMissing(COMMON_LOCATION, content->obj, content->missingSet);
            // A null item is passed on too, so the per-object handler must accept null.
            perObject_(content);
        }
        // The finish handler is optional, unlike the per-object one.
        if (finish_)
            finish_();
    }

private:
    VirtualWareRaw::ObjectContentHandler perObject_;
    VirtualWareRaw::FinishHandler finish_;
};

// Flattens the updates of the filters in a set into one sequence of handler calls, with a single
// finish at the end. The sequence does not tell the handler which filter an update came from.
class UpdatesHandlerImpl {
public:
    UpdatesHandlerImpl(VirtualWareRaw::ObjectUpdateHandler perObject, VirtualWareRaw::FinishHandler finish)
        : perObject_(std::move(perObject)), finish_(std::move(finish))
    {
    }

    void operator()(ns1__UpdateSet* updates) const
    {
        // Comes before the null test, so an empty slot fails even without an update set.
        Require(perObject_, "per-object handler", COMMON_LOCATION);
        if (updates != nullptr) {
            for (const ns1__PropertyFilterUpdate* filter : updates->filterSet) {
                if (filter == nullptr)
                    continue;
                for (ns1__ObjectUpdate* update : filter->objectSet) {
                    if (update != nullptr)
                        ThrowIfMissing(COMMON_LOCATION, update->obj, update->missingSet);
                    // Null filters are skipped above, but a null update is passed on, so the
                    // handler must accept it.
                    perObject_(update);
                }
            }
        }
        if (finish_)
            finish_();
    }

private:
    VirtualWareRaw::ObjectUpdateHandler perObject_;
    VirtualWareRaw::FinishHandler finish_;
};

// One filter over the providers' objects; it points at them.
void FillFilter(ns1__PropertyFilterSpec& filter, const VirtualWareRaw::ObjectSpecsProvider& objects,
                const VirtualWareRaw::PropertySpecsProvider& properties)
{
    // Both slots are checked before either provider runs, so a mistake in one leaves the filter
    // unfilled.
    Require(objects, "objects provider", COMMON_LOCATION);
    Require(properties, "properties provider", COMMON_LOCATION);
    objects(filter.objectSet);
    properties(filter.propSet);
}

// Shared by the waiting and the checking call, which differ only in the binding method and its
// message types; the template deduces those from the method pointer.
template <typename Request, typename Response>
void SendUpdateCall(VirtualWareRaw::VixSupp& session,
                    int (VirtualWareRaw::VimBinding::*method)(Request*, Response&),
                    const VirtualWareRaw::UpdatesHandler& handler, std::string& version)
{
    Require(handler, "updates handler", COMMON_LOCATION);
    // The request takes a pointer to the version. Pointing it at a copy keeps the caller's string
    // out of the exchange until the result has been handled.
    std::string sent = version;
    Request request;
    request._USCOREthis = session.GetServiceContent().propertyCollector;
    request.version = &sent;
    Response response;
    ThrowOnError(session.Call(method, request, response, CollectorControl()));
    // If this throws, the version below is not stored, so the caller's next call sends the same
    // version again.
    handler(response.returnval);
    // Only a result the handler took moves the caller on.
    if (response.returnval != nullptr)
        version = response.returnval->version;
}

}  // namespace

// Appends one spec for each provider, in the order they were added, and leaves entries already in
// the list alone. The pointers belong to the providers held here, so this object must outlive the
// use of the list.
template <typename Spec>
void VirtualWareRaw::CombinedPropertySpec<Spec>::operator()(std::vector<Spec*>& selections) const
{
    for (const Provider& provider : providers_) {
        Require(provider, "single provider", COMMON_LOCATION);
        selections.push_back(provider());
    }
}

// Routes an item by the type name of its object. The match is exact and case-sensitive, and items
// without an object, a type or an entry are dropped without an error.
template <typename Item>
void VirtualWareRaw::ObjectTypeDispatcher<Item>::operator()(Item* item) const
{
    if (item == nullptr || item->obj == nullptr || item->obj->type == nullptr)
        return;
    const auto handler = handlers_.find(*item->obj->type);
    if (handler == handlers_.end())
        return;
    Require(handler->second, "object type handler", COMMON_LOCATION);
    handler->second(item);
}

// The member templates are defined in this source file, so other sources can link only against the
// instantiations listed here. A further item type needs its own line.
template class VirtualWareRaw::CombinedPropertySpec<ns1__ObjectSpec>;
template class VirtualWareRaw::CombinedPropertySpec<ns1__PropertySpec>;
template class VirtualWareRaw::ObjectTypeDispatcher<ns1__ObjectContent>;
template class VirtualWareRaw::ObjectTypeDispatcher<ns1__ObjectUpdate>;

// Adding a kind a second time replaces its handler. The returned reference allows chained calls.
VirtualWareRaw::UpdateKindDispatcher& VirtualWareRaw::UpdateKindDispatcher::Add(ns1__ObjectUpdateKind kind,
                                                                                 ObjectUpdateHandler handler)
{
    handlers_[kind] = std::move(handler);
    return *this;
}

// An update whose kind has no entry is ignored; only an entry with an empty handler is an error.
void VirtualWareRaw::UpdateKindDispatcher::operator()(ns1__ObjectUpdate* update) const
{
    if (update == nullptr)
        return;
    const auto handler = handlers_.find(update->kind);
    if (handler == handlers_.end())
        return;
    Require(handler->second, "update kind handler", COMMON_LOCATION);
    handler->second(update);
}

// As with update kinds, a later entry for the same operation replaces the earlier one.
VirtualWareRaw::PropertyUpdateKindDispatcher& VirtualWareRaw::PropertyUpdateKindDispatcher::Add(
    ns1__PropertyChangeOp op, PropertyChangeHandler handler)
{
    handlers_[op] = std::move(handler);
    return *this;
}

void VirtualWareRaw::PropertyUpdateKindDispatcher::operator()(ns1__PropertyChange* change) const
{
    if (change == nullptr)
        return;
    const auto handler = handlers_.find(change->op);
    if (handler == handlers_.end())
        return;
    Require(handler->second, "property change handler", COMMON_LOCATION);
    handler->second(change);
}

// An empty setter fails here, while the table is being built, and not when the first property
// arrives.
VirtualWareRaw::DynamicPropertyHandler VirtualWareRaw::BindPropertyValue(ValueSetter setter)
{
    Require(setter, "value setter", COMMON_LOCATION);
    return [setter = std::move(setter)](ns1__DynamicProperty* property) {
        // Only the property itself is tested. Its value is handed over as it is, so a setter must
        // cope with null.
        if (property != nullptr)
            setter(property->val);
    };
}

VirtualWareRaw::PropertyChangeHandler VirtualWareRaw::BindChangeValue(ValueSetter setter)
{
    Require(setter, "value setter", COMMON_LOCATION);
    return [setter = std::move(setter)](ns1__PropertyChange* change) {
        if (change != nullptr)
            setter(change->val);
    };
}

// Changes with another operation find no entry in the dispatcher and never reach the setter. An
// assignment without a value does reach it, with null.
VirtualWareRaw::PropertyChangeHandler VirtualWareRaw::AssignOnly(ValueSetter setter)
{
    PropertyUpdateKindDispatcher dispatcher;
    dispatcher.Add(ns1__PropertyChangeOp__assign, BindChangeValue(std::move(setter)));
    return dispatcher;
}

// Walks the received properties, not the table, so a table entry whose property is absent is not
// called. If a name occurs twice, its handler runs twice and the later value comes last.
void VirtualWareRaw::ApplyProperties(const ContentPropertyTable& table, const ns1__ObjectContent& content)
{
    for (ns1__DynamicProperty* property : content.propSet) {
        if (property == nullptr)
            continue;
        const auto handler = table.find(property->name);
        if (handler == table.end())
            continue;
        Require(handler->second, "property handler", COMMON_LOCATION);
        handler->second(property);
    }
}

// Runs the handlers in the order of the change set, so of two changes to one name the later takes
// effect last.
void VirtualWareRaw::ApplyChanges(const ChangePropertyTable& table, const ns1__ObjectUpdate& update)
{
    for (ns1__PropertyChange* change : update.changeSet) {
        if (change == nullptr)
            continue;
        const auto handler = table.find(change->name);
        if (handler == table.end())
            continue;
        Require(handler->second, "change handler", COMMON_LOCATION);
        handler->second(change);
    }
}

std::unique_ptr<VirtualWareRaw::TraversalSpec> VirtualWareRaw::MakeTraversalSpec(const std::string& name,
                                                                                 const std::string& type,
                                                                                 const std::string& path, bool skip)
{
    return std::make_unique<TraversalSpecImpl>(name, type, path, skip);
}

// The start object must outlive the provider and its copies, which hold only its address.
VirtualWareRaw::ObjectSpecProvider VirtualWareRaw::MakeObjectSpecProvider(const ns1__ManagedObjectReference& start,
                                                                         bool skip, SelectionSetProvider selection)
{
    // The spec lives inside the closure, so the returned pointer is valid only while this provider
    // exists; a copied provider gives out its own spec. The closure is mutable because callers
    // receive a non-const pointer.
    return [object = ObjectSpecImpl(start, skip, std::move(selection))]() mutable -> ns1__ObjectSpec* {
        return &object;
    };
}

VirtualWareRaw::PropertySpecProvider VirtualWareRaw::MakePropertySpecProvider(const std::string& type, bool all,
                                                                             std::vector<std::string> paths)
{
    return [properties = PropertySpecImpl(type, all, std::move(paths))]() mutable -> ns1__PropertySpec* {
        return &properties;
    };
}

VirtualWareRaw::ContentsHandler VirtualWareRaw::MakeContentsHandler(ObjectContentHandler perObject,
                                                                   FinishHandler finish)
{
    return ContentsHandlerImpl(std::move(perObject), std::move(finish));
}

VirtualWareRaw::UpdatesHandler VirtualWareRaw::MakeUpdatesHandler(ObjectUpdateHandler perObject, FinishHandler finish)
{
    return UpdatesHandlerImpl(std::move(perObject), std::move(finish));
}

void VirtualWareRaw::PropertyCollector::RetrieveProperties(const ObjectSpecsProvider& objects,
                                                           const PropertySpecsProvider& properties,
                                                           const ContentsHandler& handler)
{
    // An unusable handler is found before anything is sent.
    Require(handler, "contents handler", COMMON_LOCATION);
    ns1__PropertyFilterSpec filter;
    FillFilter(filter, objects, properties);
    ns1__RetrievePropertiesRequestType request;
    request._USCOREthis = session_->GetServiceContent().propertyCollector;
    request.specSet.push_back(&filter);
    _ns1__RetrievePropertiesResponse response;
    ThrowOnError(session_->Call(&VimBinding::RetrieveProperties, request, response, CollectorControl()));
    handler(response.returnval);
}

// Leaves the filter id untouched when the call fails. The id is what DestroyPropertyFilter later
// needs.
void VirtualWareRaw::PropertyCollector::CreateFilter(const ObjectSpecsProvider& objects,
                                                     const PropertySpecsProvider& properties, bool partialUpdates,
                                                     std::string& filterId)
{
    ns1__PropertyFilterSpec filter;
    FillFilter(filter, objects, properties);
    ns1__CreateFilterRequestType request;
    request._USCOREthis = session_->GetServiceContent().propertyCollector;
    request.spec = &filter;
    request.partialUpdates = partialUpdates;
    _ns1__CreateFilterResponse response;
    ThrowOnError(session_->Call(&VimBinding::CreateFilter, request, response, CollectorControl()));
    // A response without a filter reference yields an empty id instead of an error.
    filterId = response.returnval != nullptr ? response.returnval->__item : std::string();
}

// Rebuilds the reference from the id alone, so a caller has to keep only the string from
// CreateFilter.
void VirtualWareRaw::PropertyCollector::DestroyPropertyFilter(const std::string& filterId)
{
    ManagedObjectReference filter("PropertyFilter", filterId);
    ns1__DestroyPropertyFilterRequestType request;
    // This request is addressed to the filter itself, where the others here go to the property
    // collector.
    request._USCOREthis = &filter;
    _ns1__DestroyPropertyFilterResponse response;
    ThrowOnError(session_->Call(&VimBinding::DestroyPropertyFilter, request, response, CollectorControl()));
}

// The server holds this call open until there is something to report, whereas CheckForUpdates
// answers at once. Both treat the version alike.
void VirtualWareRaw::PropertyCollector::WaitForUpdates(const UpdatesHandler& handler, std::string& version)
{
    SendUpdateCall(*session_, &VimBinding::WaitForUpdates, handler, version);
}

void VirtualWareRaw::PropertyCollector::CheckForUpdates(const UpdatesHandler& handler, std::string& version)
{
    SendUpdateCall(*session_, &VimBinding::CheckForUpdates, handler, version);
}

void VirtualWareRaw::PropertyCollector::CancelWaitForUpdates()
{
    ns1__CancelWaitForUpdatesRequestType request;
    request._USCOREthis = session_->GetServiceContent().propertyCollector;
    _ns1__CancelWaitForUpdatesResponse response;
    ThrowOnError(session_->Call(&VimBinding::CancelWaitForUpdates, request, response, CollectorControl()));
}
