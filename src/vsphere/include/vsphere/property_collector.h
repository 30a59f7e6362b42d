// Inventory reads through the vSphere PropertyCollector: the collector's six
// calls on one session, the parts a caller assembles a property filter's
// selection from (which objects, which of their properties), and the
// handlers and dispatchers that route the results.
//
// Ownership: a provider owns the vim25 selection objects it hands out, and
// hands out the same objects at every call; the filter built for one call
// only points at them, so the providers (and the traversals and the start
// object they point at) must outlive the call. Traversals are never copied
// into a filter: every selection that uses a traversal refers to the
// traversal's own data objects.
//
// Results are read tolerantly: objects of a type without a handler,
// properties without a setter, kinds and operations without an entry are
// skipped without a message. A property the server reports as missing is the
// error 0x53007A. Everything here runs on the caller's thread and takes no
// lock; the result objects handed to handlers live in the session's gSOAP
// memory (until its PurgeMemory).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/error.h"

#include "soapStub.h"

namespace VirtualWareRaw {

class VixSupp;

// Providers fill or return vim25 selection objects; handlers consume results.
using ObjectSpecProvider = std::function<ns1__ObjectSpec*()>;
using PropertySpecProvider = std::function<ns1__PropertySpec*()>;
using ObjectSpecsProvider = std::function<void(std::vector<ns1__ObjectSpec*>&)>;
using PropertySpecsProvider = std::function<void(std::vector<ns1__PropertySpec*>&)>;
// Appends the traversals (their data objects) of a selection builder.
using SelectionSetProvider = std::function<void(std::vector<ns1__SelectionSpec*>&)>;
// Consumes a RetrieveProperties result (possibly empty).
using ContentsHandler = std::function<void(const std::vector<ns1__ObjectContent*>&)>;
// Consumes one update result: null when nothing changed.
using UpdatesHandler = std::function<void(ns1__UpdateSet*)>;
using ObjectContentHandler = std::function<void(ns1__ObjectContent*)>;
using ObjectUpdateHandler = std::function<void(ns1__ObjectUpdate*)>;
using PropertyChangeHandler = std::function<void(ns1__PropertyChange*)>;
using DynamicPropertyHandler = std::function<void(ns1__DynamicProperty*)>;
// Called once after a whole result was handled.
using FinishHandler = std::function<void()>;
// Receives one property's value: any vim25 value, null when there is none.
using ValueSetter = std::function<void(xsd__anyType*)>;

// One traversal step of a selection graph: from objects of `type` along
// their property `path`. A traversal owns its data objects and must outlive
// every filter built from it.
class TraversalSpec {
public:
    virtual ~TraversalSpec() = default;
    virtual ns1__TraversalSpec* GetTraversalSpec() = 0;
    // A SelectionSpec that refers to this traversal by its name.
    virtual ns1__SelectionSpec* GetSelectionSpec() = 0;
    // Appends `selection` (not owned; usually another traversal's
    // GetSelectionSpec, or this one's for a recursion) to this traversal's
    // selection set.
    virtual void AddSelectSpec(ns1__SelectionSpec* selection) = 0;
};

std::unique_ptr<TraversalSpec> MakeTraversalSpec(const std::string& name, const std::string& type,
                                                 const std::string& path, bool skip);

// An ObjectSpec starting at `start` (not copied: it must outlive
// the provider and its copies), its selection set filled once, now, by
// `selection` (which must not be empty; one that appends nothing reads only
// the start object). The provider keeps `selection`, and with it what
// the selection owns; copies share the selection set.
ObjectSpecProvider MakeObjectSpecProvider(const ns1__ManagedObjectReference& start, bool skip,
                                          SelectionSetProvider selection);
// The properties `paths` of objects of `type`, or all of them when `all`.
PropertySpecProvider MakePropertySpecProvider(const std::string& type, bool all, std::vector<std::string> paths);

// An ordered list of single providers that is itself a provider of the
// list form: called with a vector, it appends what each returns, in order.
template <typename Spec>
class CombinedPropertySpec {
public:
    using Provider = std::function<Spec*()>;

    CombinedPropertySpec() = default;
    CombinedPropertySpec(std::initializer_list<Provider> providers) : providers_(providers) {}

    CombinedPropertySpec& Add(Provider provider)
    {
        providers_.push_back(std::move(provider));
        return *this;
    }
    // Throws 0x624E20 when a provider is empty (a programming error).
    void operator()(std::vector<Spec*>& selections) const;

private:
    std::vector<Provider> providers_;
};

// Routes an ObjectContent or ObjectUpdate by its object's type name (exact
// match); items without an object or type, and types without an entry, are
// skipped.
template <typename Item>
class ObjectTypeDispatcher {
public:
    using Handler = std::function<void(Item*)>;

    ObjectTypeDispatcher& Add(const std::string& type, Handler handler)
    {
        handlers_[type] = std::move(handler);
        return *this;
    }
    void operator()(Item* item) const;

private:
    std::map<std::string, Handler> handlers_;
};

// Routes an ObjectUpdate by its kind (modify, enter, leave).
class UpdateKindDispatcher {
public:
    UpdateKindDispatcher& Add(ns1__ObjectUpdateKind kind, ObjectUpdateHandler handler);
    void operator()(ns1__ObjectUpdate* update) const;

private:
    std::map<ns1__ObjectUpdateKind, ObjectUpdateHandler> handlers_;
};

// Routes a PropertyChange by its operation (add, remove, assign,
// indirectRemove).
class PropertyUpdateKindDispatcher {
public:
    PropertyUpdateKindDispatcher& Add(ns1__PropertyChangeOp op, PropertyChangeHandler handler);
    void operator()(ns1__PropertyChange* change) const;

private:
    std::map<ns1__PropertyChangeOp, PropertyChangeHandler> handlers_;
};

// A property table: property path (exact) to the handler of a
// DynamicProperty (contents) or of a PropertyChange (updates).
template <typename Item>
using PropertyTable = std::map<std::string, std::function<void(Item*)>>;
using ContentPropertyTable = PropertyTable<ns1__DynamicProperty>;
using ChangePropertyTable = PropertyTable<ns1__PropertyChange>;

// A table entry that hands the item's `val` (null when absent) to `setter`.
DynamicPropertyHandler BindPropertyValue(ValueSetter setter);
PropertyChangeHandler BindChangeValue(ValueSetter setter);
// The usual entry of a change table: `setter` for assignments only.
PropertyChangeHandler AssignOnly(ValueSetter setter);

// Route each non-null item of the propSet (changeSet), in order, to the
// table's handler for its name; names not in the table are skipped, and a
// property that is absent leaves its target alone.
void ApplyProperties(const ContentPropertyTable& table, const ns1__ObjectContent& content);
void ApplyChanges(const ChangePropertyTable& table, const ns1__ObjectUpdate& update);

// For each item of a RetrieveProperties result in order: throws 0x53007A
// when the item reports a missing property (the rest is then not handled,
// nor is `finish` called), else hands the item (null ones too) to
// `perObject`; then calls `finish` when set. `perObject` must not be empty.
ContentsHandler MakeContentsHandler(ObjectContentHandler perObject, FinishHandler finish = {});
// The same for every object update of every filter of an update set; a null
// set calls `finish` alone. Missing objects and `truncated` are not read.
UpdatesHandler MakeUpdatesHandler(ObjectUpdateHandler perObject, FinishHandler finish = {});

// The PropertyCollector of one session (not owned: the caller keeps it alive
// while the collector lives). Each call is sent through VixSupp::Call with a
// fault control of no reattempts and one reconnect (an expired login logs in
// again once; nothing else is repeated), and throws the call's error as it
// is, or what a handler throws.
class PropertyCollector {
public:
    explicit PropertyCollector(VixSupp& session) : session_(&session) {}

    // One filter made of `objects` and `properties`; `handler` is
    // called once with the returned objects.
    void RetrieveProperties(const ObjectSpecsProvider& objects, const PropertySpecsProvider& properties,
                            const ContentsHandler& handler);
    // Creates a property filter on the server; `filterId` receives its id.
    void CreateFilter(const ObjectSpecsProvider& objects, const PropertySpecsProvider& properties,
                      bool partialUpdates, std::string& filterId);
    void DestroyPropertyFilter(const std::string& filterId);
    // Send `version` (empty: the whole present state) and hand the update
    // set to `handler`; only when the handler returns is `version` replaced
    // by the set's, so a handler that throws leaves it for the next call to
    // ask again. WaitForUpdates blocks until something changes or the
    // session's receive time-out ends; CheckForUpdates answers at once, a
    // null set when nothing changed (the version is then kept).
    void WaitForUpdates(const UpdatesHandler& handler, std::string& version);
    void CheckForUpdates(const UpdatesHandler& handler, std::string& version);
    // Ends a WaitForUpdates of the same server session (sent on another
    // connection, e.g. a clone's).
    void CancelWaitForUpdates();

private:
    VixSupp* session_;
};

extern template class CombinedPropertySpec<ns1__ObjectSpec>;
extern template class CombinedPropertySpec<ns1__PropertySpec>;
extern template class ObjectTypeDispatcher<ns1__ObjectContent>;
extern template class ObjectTypeDispatcher<ns1__ObjectUpdate>;

}  // namespace VirtualWareRaw
