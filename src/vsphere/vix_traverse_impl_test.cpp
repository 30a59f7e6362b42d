// The parts of property-collector reads without a server: selections,
// their providers, the result handlers and the dispatchers, over vim25
// objects built here.
#include "vsphere/property_collector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/installer_error_codes.h"
#include "testsupport/assertion_capture.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/soap_errors.h"

#include "soapH.h"
#include "vsphere_test_util.h"

namespace {

using vsphere_test::Thrown;
using VirtualWareRaw::ManagedObjectReference;

// Objects of one result, kept alive together.
struct Objects {
    // Held through unique_ptr so that the raw pointers given out stay valid when a vector grows.
    std::vector<std::unique_ptr<ManagedObjectReference>> references;
    std::vector<std::unique_ptr<ns1__ObjectContent>> contents;
    std::vector<std::unique_ptr<ns1__MissingProperty>> missing;
    std::vector<std::unique_ptr<ns1__LocalizedMethodFault>> faults;
    // A fault only points at its InvalidProperty detail, so the detail needs an owner of its own.
    std::vector<std::unique_ptr<ns1__InvalidProperty>> invalid;

    ManagedObjectReference* Reference(const std::string& type, const std::string& value)
    {
        references.push_back(std::make_unique<ManagedObjectReference>(type, value));
        return references.back().get();
    }
    // The reference and the content are stored separately but in the same Objects, so the link
    // between them lasts as long as the fixture.
    ns1__ObjectContent* Content(const std::string& type, const std::string& value)
    {
        contents.push_back(std::make_unique<ns1__ObjectContent>());
        contents.back()->obj = Reference(type, value);
        return contents.back().get();
    }
    // `content` reports `path` as missing, with an InvalidProperty fault
    // when `withFault`.
    void Missing(ns1__ObjectContent& content, const std::string& path, bool withFault)
    {
        Missing(content.missingSet, path, withFault);
    }
    // Works on the bare set, because contents and updates each have a missingSet and both need
    // such entries.
    void Missing(std::vector<ns1__MissingProperty*>& set, const std::string& path, bool withFault)
    {
        missing.push_back(std::make_unique<ns1__MissingProperty>());
        missing.back()->path = path;
        if (withFault) {
            invalid.push_back(std::make_unique<ns1__InvalidProperty>());
            faults.push_back(std::make_unique<ns1__LocalizedMethodFault>());
            // Builds the chain from entry to fault to detail. Without it the entry's fault stays
            // null, which is the case of an error without a cause.
            faults.back()->fault = invalid.back().get();
            missing.back()->fault = faults.back().get();
        }
        set.push_back(missing.back().get());
    }
};

// Covers who owns what: the provider holds the spec, while the start object and the traversal stay
// with the test.
TEST(Selections, AnObjectSpecPointsAtItsStartAndFillsItsSelectionOnce)
{
    ManagedObjectReference root("Folder", "group-d1");
    auto traversal = VirtualWareRaw::MakeTraversalSpec("FolderRule", "Folder", "childEntity", false);
    int fills = 0;
    VirtualWareRaw::ObjectSpecProvider provider = VirtualWareRaw::MakeObjectSpecProvider(
        root, true, [&](std::vector<ns1__SelectionSpec*>& appended) {
            ++fills;
            appended.push_back(traversal->GetTraversalSpec());
        });
    // The provider has not been called yet, so this one fill comes from making it.
    EXPECT_EQ(fills, 1);
    ns1__ObjectSpec* selection = provider();
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(provider(), selection);  // the provider's own object, every time
    // Compares addresses: the spec must refer to the caller's object and not to a copy.
    EXPECT_EQ(selection->obj, &root);
    ASSERT_NE(selection->skip, nullptr);
    EXPECT_TRUE(*selection->skip);
    EXPECT_EQ(selection->selectSet, std::vector<ns1__SelectionSpec*>{traversal->GetTraversalSpec()});

    // A copy has its own object with the same pointers; the selection is not
    // asked again.
    VirtualWareRaw::ObjectSpecProvider copy = provider;
    // Copying the provider copies the spec inside it, hence a new address with equal contents.
    ns1__ObjectSpec* copied = copy();
    EXPECT_NE(copied, selection);
    EXPECT_EQ(copied->obj, &root);
    // Equal pointers, not just equal values, since both specs use the one shared flag for true.
    EXPECT_EQ(copied->skip, selection->skip);
    EXPECT_EQ(copied->selectSet, selection->selectSet);
    EXPECT_EQ(fills, 1);

    // Without a selection, skip false: only the start object, and skip is
    // still sent.
    VirtualWareRaw::ObjectSpecProvider aloneProvider =
        VirtualWareRaw::MakeObjectSpecProvider(root, false, [](std::vector<ns1__SelectionSpec*>&) {});
    ns1__ObjectSpec* alone = aloneProvider();
    // A flag that is false must still be present, so the pointer is checked before its value.
    ASSERT_NE(alone->skip, nullptr);
    EXPECT_FALSE(*alone->skip);
    EXPECT_TRUE(alone->selectSet.empty());
}

// The type and the paths must survive changes to the caller's variables, and the flag must be set
// for both values.
TEST(Selections, APropertySpecCopiesItsTypeAndPaths)
{
    std::vector<std::string> paths = {"name", "runtime.powerState"};
    VirtualWareRaw::PropertySpecProvider provider = VirtualWareRaw::MakePropertySpecProvider("VirtualMachine", false, paths);
    // Emptied before the provider is first asked; a spec that still referred to this vector would
    // come back without paths.
    paths.clear();
    ns1__PropertySpec* selection = provider();
    EXPECT_EQ(selection->type, "VirtualMachine");
    ASSERT_NE(selection->all, nullptr);
    EXPECT_FALSE(*selection->all);
    EXPECT_EQ(selection->pathSet, (std::vector<std::string>{"name", "runtime.powerState"}));
    // With all set to true the path list may be empty.
    VirtualWareRaw::PropertySpecProvider allProvider = VirtualWareRaw::MakePropertySpecProvider("Folder", true, {});
    ns1__PropertySpec* all = allProvider();
    ASSERT_NE(all->all, nullptr);
    EXPECT_TRUE(*all->all);
}

// Two traversals that select each other (and one itself) make a cyclic
// graph of names, not of objects: a selection set holds SelectionSpecs
// that only name a traversal, so each traversal is sent once.
TEST(Selections, TraversalsSelectEachOtherByName)
{
    // The links made here are FolderRule to itself and to NetworksOfDCRule, and NetworksOfDCRule
    // back to FolderRule.
    auto folders = VirtualWareRaw::MakeTraversalSpec("FolderRule", "Folder", "childEntity", false);
    auto datacenters = VirtualWareRaw::MakeTraversalSpec("NetworksOfDCRule", "Datacenter", "networkFolder", true);
    folders->AddSelectSpec(folders->GetSelectionSpec());
    folders->AddSelectSpec(datacenters->GetSelectionSpec());
    datacenters->AddSelectSpec(folders->GetSelectionSpec());

    const ns1__TraversalSpec& data = *folders->GetTraversalSpec();
    ASSERT_NE(data.name, nullptr);
    EXPECT_EQ(*data.name, "FolderRule");
    EXPECT_EQ(data.type, "Folder");
    EXPECT_EQ(data.path, "childEntity");
    ASSERT_NE(data.skip, nullptr);
    EXPECT_FALSE(*data.skip);
    ASSERT_NE(datacenters->GetTraversalSpec()->skip, nullptr);
    // Compares pointers, which shows that the two specs share one string and cannot drift apart.
    EXPECT_TRUE(*datacenters->GetTraversalSpec()->skip);
    // The SelectionSpec names the traversal through the same text.
    EXPECT_EQ(folders->GetSelectionSpec()->name, data.name);
    // The runtime type decides how gSOAP writes an object. This one must go out as a plain
    // selection and not as a second full traversal.
    EXPECT_EQ(folders->GetSelectionSpec()->soap_type(), SOAP_TYPE_ns1__SelectionSpec);
    // The same objects every time: a filter refers to the traversal's own.
    EXPECT_EQ(folders->GetTraversalSpec(), &data);
    // Order matters in this comparison: selections are kept in the order they were added.
    EXPECT_EQ(data.selectSet,
              (std::vector<ns1__SelectionSpec*>{folders->GetSelectionSpec(), datacenters->GetSelectionSpec()}));
    EXPECT_EQ(datacenters->GetTraversalSpec()->selectSet,
              std::vector<ns1__SelectionSpec*>{folders->GetSelectionSpec()});

    // A builder appends each traversal once.
    VirtualWareRaw::SelectionSetProvider builder = [&](std::vector<ns1__SelectionSpec*>& selections) {
        // Here the full traversals go in, since every name used in a selection has to be defined
        // once in the object spec.
        selections.push_back(folders->GetTraversalSpec());
        selections.push_back(datacenters->GetTraversalSpec());
    };
    ManagedObjectReference root("Folder", "group-d1");
    VirtualWareRaw::ObjectSpecProvider provider = VirtualWareRaw::MakeObjectSpecProvider(root, false, builder);
    ns1__ObjectSpec* selection = provider();
    ASSERT_EQ(selection->selectSet.size(), 2u);
    // The full type must survive storage in a vector of base pointers.
    EXPECT_EQ(selection->selectSet[0]->soap_type(), SOAP_TYPE_ns1__TraversalSpec);
    EXPECT_EQ(selection->selectSet[1], datacenters->GetTraversalSpec());
}

// Uses one provider from the initializer list and one from Add, so both ways of filling the
// combination are covered.
TEST(Selections, ACombinedProviderAppendsItsProvidersInOrder)
{
    VirtualWareRaw::PropertySpecProvider machines = VirtualWareRaw::MakePropertySpecProvider("VirtualMachine", false, {"name"});
    VirtualWareRaw::PropertySpecProvider hosts = VirtualWareRaw::MakePropertySpecProvider("HostSystem", false, {"name"});
    VirtualWareRaw::CombinedPropertySpec<ns1__PropertySpec> combined{machines};
    combined.Add(hosts);
    // Stores a copy under the general provider type, the form in which the collector's calls take
    // it.
    VirtualWareRaw::PropertySpecsProvider asProvider = combined;
    ns1__PropertySpec existing;
    std::vector<ns1__PropertySpec*> selections = {&existing};
    asProvider(selections);
    // One entry was there before and two are appended, which makes three; the existing one keeps
    // its place at the front.
    ASSERT_EQ(selections.size(), 3u);
    EXPECT_EQ(selections[0], &existing);
    EXPECT_EQ(selections[1]->type, "VirtualMachine");
    EXPECT_EQ(selections[2]->type, "HostSystem");
    // The combined provider owns copies of the single providers: it hands out
    // the same objects at every call.
    std::vector<ns1__PropertySpec*> again;
    // A fresh list receives the pointers of the first call again, without the earlier existing
    // entry.
    asProvider(again);
    EXPECT_EQ(again, (std::vector<ns1__PropertySpec*>{selections[1], selections[2]}));
}

// Matching must be exact, and an item that cannot be matched must be dropped quietly. Each handler
// records its own label and the object id, so a call to the wrong handler shows up as well.
TEST(Dispatchers, ObjectsGoToTheHandlerOfTheirExactType)
{
    Objects objects;
    ns1__ObjectContent noObject;
    ns1__ObjectContent noType;
    noType.obj = objects.Reference("", "vm-1");
    // The type is a pointer, so a reference without one can only be made by clearing it after
    // construction.
    noType.obj->type = nullptr;
    struct Case {
        const char* name;
        ns1__ObjectContent* item;
        const char* expected;  // the handler that takes it, or null
    };
    // Only the first two rows have a handler. The third differs from the first in letter case
    // alone, and the last three each lack one more thing the dispatcher would read.
    const Case cases[] = {
        {"Machine", objects.Content("VirtualMachine", "vm-2"), "machine"},
        {"Host", objects.Content("HostSystem", "host-1"), "host"},
        {"CaseDiffers", objects.Content("virtualmachine", "vm-3"), nullptr},
        {"NoEntry", objects.Content("Datastore", "datastore-1"), nullptr},
        {"NullItem", nullptr, nullptr},
        {"NullObject", &noObject, nullptr},
        {"NoType", &noType, nullptr},
    };
    std::vector<std::string> calls;
    VirtualWareRaw::ObjectTypeDispatcher<ns1__ObjectContent> dispatcher;
    // Add returns the dispatcher, which allows the chain.
    dispatcher.Add("VirtualMachine", [&](ns1__ObjectContent* item) { calls.push_back("machine " + item->obj->__item); })
        .Add("HostSystem", [&](ns1__ObjectContent* item) { calls.push_back("host " + item->obj->__item); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        dispatcher(c.item);
        if (c.expected == nullptr) {
            // The item is not touched in this branch, because it may be null.
            EXPECT_TRUE(calls.empty());
        } else {
            // For the first row the expected entry is "machine vm-2".
            EXPECT_EQ(calls, std::vector<std::string>{std::string(c.expected) + " " + c.item->obj->__item});
        }
    }
}

TEST(Dispatchers, KindsAndOperationsWithoutAnEntryAreSkipped)
{
    std::vector<std::string> calls;
    VirtualWareRaw::UpdateKindDispatcher kinds;
    kinds.Add(ns1__ObjectUpdateKind__enter, [&](ns1__ObjectUpdate*) { calls.push_back("enter"); })
        .Add(ns1__ObjectUpdateKind__leave, [&](ns1__ObjectUpdate*) { calls.push_back("leave"); });
    // The modify kind has no entry and comes first, so its being skipped must not stop the later
    // ones.
    for (ns1__ObjectUpdateKind kind :
         {ns1__ObjectUpdateKind__modify, ns1__ObjectUpdateKind__enter, ns1__ObjectUpdateKind__leave}) {
        ns1__ObjectUpdate update;
        update.kind = kind;
        kinds(&update);
    }
    // A null update must be ignored and add nothing to the recorded calls.
    kinds(nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"enter", "leave"}));

    calls.clear();
    VirtualWareRaw::PropertyUpdateKindDispatcher ops;
    // Only assignments are registered, the same setup that AssignOnly uses.
    ops.Add(ns1__PropertyChangeOp__assign, [&](ns1__PropertyChange* change) { calls.push_back(change->name); });
    for (ns1__PropertyChangeOp op : {ns1__PropertyChangeOp__add, ns1__PropertyChangeOp__remove,
                                     ns1__PropertyChangeOp__assign, ns1__PropertyChangeOp__indirectRemove}) {
        ns1__PropertyChange change;
        // The name carries the number of the operation, so the expected text can be computed from
        // the enumerator and does not fix its value in the test.
        change.name = "op" + std::to_string(static_cast<int>(op));
        change.op = op;
        ops(&change);
    }
    ops(nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{"op" + std::to_string(static_cast<int>(ns1__PropertyChangeOp__assign))});
}

// The setters of a table receive the values; names without a setter are
// skipped, and an absent property leaves its target alone.
TEST(PropertyTables, PropertiesAndChangesReachTheirSetters)
{
    // The starting values differ from anything a setter would store. For the CPU count, -1 means
    // not called, while 0 means called without a value.
    std::string name = "unset";
    int cpus = -1;
    std::string host = "unset";
    auto setName = [&](xsd__anyType* value) {
        // The cast gives null for a null value or another type, and the name then stays as it was.
        if (auto* text = dynamic_cast<xsd__string*>(value))
            name = text->__item;
    };
    auto setCpus = [&](xsd__anyType* value) {
        auto* number = dynamic_cast<xsd__int*>(value);
        // Unlike the name setter, this one acts on null, which is what makes the cleared value
        // further down visible.
        cpus = number != nullptr ? number->__item : 0;  // an absent value counts as none
    };
    const VirtualWareRaw::ContentPropertyTable contents = {
        {"name", VirtualWareRaw::BindPropertyValue(setName)},
        {"config.hardware.numCPU", VirtualWareRaw::BindPropertyValue(setCpus)},
        {"runtime.host", VirtualWareRaw::BindPropertyValue([&](xsd__anyType* value) {
             if (auto* reference = dynamic_cast<ns1__ManagedObjectReference*>(value))
                 host = reference->__item;
         })},
    };
    xsd__string nameValue;
    nameValue.__item = "db01";
    xsd__int cpuValue;
    cpuValue.__item = 4;
    xsd__string otherValue;
    otherValue.__item = "ignored";
    ns1__DynamicProperty nameProperty, cpuProperty, unknownProperty, nameCase;
    nameProperty.name = "name";
    nameProperty.val = &nameValue;
    cpuProperty.name = "config.hardware.numCPU";
    cpuProperty.val = &cpuValue;
    unknownProperty.name = "config.guestId";
    unknownProperty.val = &otherValue;
    // Differs from a table key only in its first letter and must not match; otherwise the name
    // would become "ignored".
    nameCase.name = "Name";
    nameCase.val = &otherValue;
    ns1__ObjectContent content;
    // Mixes unknown names and a null entry with the two that match, to show that neither ends the
    // walk.
    content.propSet = {&unknownProperty, nullptr, &nameProperty, &nameCase, &cpuProperty};
    VirtualWareRaw::ApplyProperties(contents, content);
    EXPECT_EQ(name, "db01");
    EXPECT_EQ(cpus, 4);
    EXPECT_EQ(host, "unset");  // absent from the result

    // Changes: only assignments reach the setter; an assignment without a
    // value hands over null.
    const VirtualWareRaw::ChangePropertyTable changes = {
        {"name", VirtualWareRaw::AssignOnly(setName)},
        {"config.hardware.numCPU", VirtualWareRaw::AssignOnly(setCpus)},
    };
    xsd__string renamed;
    renamed.__item = "db02";
    ns1__PropertyChange assignName, removeName, clearCpus;
    assignName.name = "name";
    assignName.op = ns1__PropertyChangeOp__assign;
    // The name goes from "db01" to "db02" through this change.
    assignName.val = &renamed;
    removeName.name = "name";
    removeName.op = ns1__PropertyChangeOp__remove;
    // Carries a value on purpose: if the removal reached the setter, the name would end as
    // "ignored", since this change comes after the assignment.
    removeName.val = &otherValue;
    clearCpus.name = "config.hardware.numCPU";
    // No value is set for this change, so the setter receives null and the count goes from 4 to 0.
    clearCpus.op = ns1__PropertyChangeOp__assign;
    ns1__ObjectUpdate update;
    update.changeSet = {&assignName, &removeName, nullptr, &clearCpus};
    VirtualWareRaw::ApplyChanges(changes, update);
    EXPECT_EQ(name, "db02");
    EXPECT_EQ(cpus, 0);
}

// Checks the order of the calls, the single finish, and that items which are null or have no
// object still reach the per-object handler.
TEST(ResultHandlers, ContentsAreHandledInOrderThenFinished)
{
    Objects objects;
    std::vector<std::string> calls;
    VirtualWareRaw::ContentsHandler handler = VirtualWareRaw::MakeContentsHandler(
        [&](ns1__ObjectContent* item) {
            calls.push_back(item == nullptr ? "null" : item->obj == nullptr ? "no object" : item->obj->__item);
        },
        [&] { calls.push_back("finish"); });

    // An empty result is not an error and still runs the finish handler.
    handler({});
    EXPECT_EQ(calls, std::vector<std::string>{"finish"});

    calls.clear();
    // A missing entry of an item without an object is not checked.
    ns1__ObjectContent noObject;
    objects.Missing(noObject, "name", false);
    // The missing entry stays in place while the object is gone, so this item passes only because
    // the check gives up without an object.
    noObject.obj = nullptr;
    handler({objects.Content("VirtualMachine", "vm-1"), nullptr, &noObject});
    EXPECT_EQ(calls, (std::vector<std::string>{"vm-1", "null", "no object", "finish"}));

    // Without a finish handler.
    calls.clear();
    // The second argument is left out, so nothing may follow the item.
    VirtualWareRaw::MakeContentsHandler([&](ns1__ObjectContent*) { calls.push_back("item"); })(
        {objects.Content("HostSystem", "host-1")});
    EXPECT_EQ(calls, std::vector<std::string>{"item"});
}

// A missing property ends the handling at its item: the items before it are
// handled, the rest and the finish are not.
TEST(ResultHandlers, AMissingPropertyIsAnErrorNamingPathAndObject)
{
    // Runs once with and once without a server fault; the code, the description and the recorded
    // calls must be the same, and only the cause differs.
    for (bool withFault : {true, false}) {
        SCOPED_TRACE(withFault ? "WithFault" : "WithoutFault");
        Objects objects;
        // Placed between vm-6 and vm-8 below, so the test sees both what happens before the error
        // and what no longer happens after it.
        ns1__ObjectContent* broken = objects.Content("VirtualMachine", "vm-7");
        objects.Missing(*broken, "config.hardware.numCPU", withFault);
        std::vector<std::string> calls;
        VirtualWareRaw::ContentsHandler handler = VirtualWareRaw::MakeContentsHandler(
            [&](ns1__ObjectContent* item) { calls.push_back(item->obj->__item); }, [&] { calls.push_back("finish"); });
        const Common::Error error = Thrown(
            [&] { handler({objects.Content("VirtualMachine", "vm-6"), broken, objects.Content("VirtualMachine", "vm-8")}); });
        EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::ServerObject) << Common::ErrorToUtf8(error);
        EXPECT_EQ(error.GetDescription(), L"Failed to obtain server object 'config.hardware.numCPU' (vm-7).");
        // vm-7 is absent too: its missing property is found before its own handler call.
        EXPECT_EQ(calls, std::vector<std::string>{"vm-6"});
        // The fault name is found only when the entry carried the fault that becomes the cause.
        EXPECT_EQ(VirtualWareRaw::IsFault(error, "InvalidProperty"), withFault) << Common::ErrorToUtf8(error);
        EXPECT_EQ(error.GetCause().IsEmpty(), !withFault);
    }
}

// Covers the nesting of a set: null filters are skipped, null updates are passed on, and one
// finish follows the last filter.
TEST(ResultHandlers, UpdatesOfEveryFilterAreHandledAndANullSetOnlyFinishes)
{
    Objects objects;
    std::vector<std::string> calls;
    VirtualWareRaw::UpdatesHandler handler = VirtualWareRaw::MakeUpdatesHandler(
        [&](ns1__ObjectUpdate* update) { calls.push_back(update != nullptr ? update->obj->__item : "null"); },
        [&] { calls.push_back("finish"); });
    // A null set stands for a result without updates.
    handler(nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{"finish"});

    ns1__ObjectUpdate first, second, third;
    first.obj = objects.Reference("VirtualMachine", "vm-1");
    second.obj = objects.Reference("VirtualMachine", "vm-2");
    third.obj = objects.Reference("HostSystem", "host-1");
    ns1__PropertyFilterUpdate filterA, filterB;
    // The null in the middle must reach the handler and must not cut off vm-2.
    filterA.objectSet = {&first, nullptr, &second};
    filterB.objectSet = {&third};
    ns1__MissingObject gone;  // missing objects are not read
    filterB.missingSet = {&gone};
    ns1__UpdateSet set;
    set.version = "2";
    // The null filter sits between the two real ones, so reaching host-1 proves that it was only
    // skipped.
    set.filterSet = {&filterA, nullptr, &filterB};
    calls.clear();
    handler(&set);
    EXPECT_EQ(calls, (std::vector<std::string>{"vm-1", "null", "vm-2", "host-1", "finish"}));

    // Changes an update the set already points at, so the same set now fails at its third entry.
    objects.Missing(second.missingSet, "name", true);
    calls.clear();
    const Common::Error error = Thrown([&] { handler(&set); });
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::ServerObject) << Common::ErrorToUtf8(error);
    EXPECT_EQ(error.GetDescription(), L"Failed to obtain server object 'name' (vm-2).");
    EXPECT_TRUE(VirtualWareRaw::IsFault(error, "InvalidProperty"));
    // vm-2 fails before its handler runs, and neither host-1 from the next filter nor the finish
    // follows.
    EXPECT_EQ(calls, (std::vector<std::string>{"vm-1", "null"}));
}

// An empty slot is a mistake of the calling code: the call fails with an
// internal error, reported, and the program goes on.
TEST(ResultHandlers, EmptySlotsFailTheCall)
{
    // Stands before the cases run, so that it catches the report each of them makes.
    testsupport::AssertionCapture assertions;
    struct Case {
        const char* name;
        std::function<void()> action;
    };
    const Case cases[] = {
        {"PerObjectHandler", [] { VirtualWareRaw::MakeContentsHandler({})({}); }},
        {"PerUpdateHandler", [] { VirtualWareRaw::MakeUpdatesHandler({})(nullptr); }},
        {"SingleProvider",
         [] {
             std::vector<ns1__PropertySpec*> selections;
             // The combination accepts an empty provider when built; the error comes only when it
             // is called to fill the list.
             VirtualWareRaw::CombinedPropertySpec<ns1__PropertySpec>{VirtualWareRaw::PropertySpecProvider()}(selections);
         }},
        {"SelectionProvider",
         [] {
             ManagedObjectReference root("Folder", "group-d1");
             // Fails while the provider is being made, as the selection is asked for at that
             // point; nothing needs to call the provider.
             VirtualWareRaw::MakeObjectSpecProvider(root, false, {});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Common::Error error = Thrown(c.action);
        EXPECT_EQ(error.GetCode(), EnterpriseInstaller::ErrorCode::Internal) << Common::ErrorToUtf8(error);
    }
    // One report for each case: an error thrown without a report, or a slot reported twice, would
    // change the count.
    EXPECT_EQ(assertions.Reports().size(), std::size(cases));
}

}  // namespace
