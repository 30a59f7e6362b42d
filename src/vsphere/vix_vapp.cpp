/*
 * Creates, opens, reads, changes and powers vSphere resource pools and vApps through SOAP calls on
 * a shared session. The free functions at the end build or look up an object and hand back an
 * implementation that holds only the session, an id and the type name used for pool reads;
 * settings are fetched from the server on each call. Writing goes through small wrapper classes
 * that turn native records into SOAP elements, and those must outlive the call that sends them.
 * Reading goes the other way, copying only the optional fields that arrived. Power and
 * registration calls start a server task and then wait for it, and failures are thrown as
 * Common::Error, with the SOAP error as cause where there was one.
 */
#include "vsphere/vix_vapp.h"

#include <array>
#include <utility>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "message_text.h"
#include "vsphere/conversions.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/property_paths.h"
#include "vsphere/soap_errors.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace {

using VirtualWareRaw::ManagedObjectReference;
namespace TypeNames = VirtualWareRaw::TypeNames;

constexpr uint32_t kNotVirtualCenter = 0x53006B;
constexpr uint32_t kDuplicateVAppName = 0x530095;
constexpr uint32_t kCreateFailed = 0x5300D9;
constexpr uint32_t kNotVApp = 0x5300DE;
constexpr uint32_t kServerObject = 0x53002C;
constexpr uint32_t kRegisterFailed = 0x530022;
constexpr uint32_t kPowerOnFailed = 0x53008D;
constexpr uint32_t kPowerOffFailed = 0x53008E;
constexpr uint32_t kUpdateConfigFailed = 0x5300DA;
// The largest int32_t value. Read as milliseconds it is about 24.8 days, so a wait on a long
// power-on or registration is in practice not cut short.
constexpr int32_t kTaskTimeoutMs = 0x7FFFFFFF;

std::wstring Utf8Name(const std::string& text) { return Core::ConvertFromUtf8(text); }

using VirtualWareRaw::MessageText::Message;

// A failed request: the catalogue error naming the object, the call's error
// as its cause.
Common::Error VAppFailure(const Common::ErrorLocation& location, uint32_t code, const std::wstring& text,
                      const Common::Error& cause)
{
    Common::Error error(location, code, text);
    // The callers also come here when a call reported no error but returned no object. There is no
    // cause to attach then, and the error stands alone.
    if (cause)
        error.SetCause(cause);
    return error;
}

// Used when a property read gives nothing usable. The path, such as "name" or "config", comes
// first in the message and the object's id second.
Common::Error ServerObjectError(const Common::ErrorLocation& location, const std::string& id, const char* path)
{
    return Common::Error(location, kServerObject,
                         Message(Msg::kVsphereServerObjectFailed, {Utf8Name(path), Utf8Name(id)}));
}

// The request elements below own copies of the caller's texts: a request may
// be sent more than once (a new log-in repeats it), and nothing in it points
// into the caller's records.

// A ResourceConfigSpec of two allocations.
class ResourceSpec {
public:
    // Fills both allocations first and then points the spec at them. The SOAP type refers to its
    // parts by pointer, so this object has to stay alive until the call that uses Get() has
    // returned.
    ResourceSpec(const VirtualWareRaw::ResourceAllocation& cpu, const VirtualWareRaw::ResourceAllocation& memory)
    {
        Fill(cpu_, cpu);
        Fill(memory_, memory);
        spec_.cpuAllocation = &cpu_.info;
        spec_.memoryAllocation = &memory_.info;
    }
    // A copied spec_ would still point at the allocations of the object it was copied from, so
    // copying is ruled out.
    ResourceSpec(const ResourceSpec&) = delete;
    ResourceSpec& operator=(const ResourceSpec&) = delete;
    ns1__ResourceConfigSpec* Get() { return &spec_; }

private:
    // Keeps the plain values beside the SOAP element that refers to them, because info takes the
    // reservation, limit, expandable flag and shares by address.
    struct Allocation {
        ns1__ResourceAllocationInfo info;
        ns1__SharesInfo shares;
        LONG64 reservation = 0;
        LONG64 limit = 0;
        bool expandable = false;
    };
    // Sets every pointer in info, so a zero reservation or a false flag is sent as a real value
    // and not left out. The target must already be at its final address, since info points back
    // into it.
    static void Fill(Allocation& target, const VirtualWareRaw::ResourceAllocation& source)
    {
        target.reservation = source.reservation;
        target.limit = source.limit;
        target.expandable = source.expandableReservation;
        // The level is converted to the SOAP enumeration, while the share count beside it is
        // passed on unchanged whatever the level is.
        target.shares.level = VirtualWareRaw::ToSoapSharesLevel(source.sharesLevel);
        target.shares.shares = source.shares;
        target.info.reservation = &target.reservation;
        target.info.expandableReservation = &target.expandable;
        target.info.limit = &target.limit;
        target.info.shares = &target.shares;
    }

    ns1__ResourceConfigSpec spec_;
    Allocation cpu_;
    Allocation memory_;
};

// A SOAP entity element that carries its own storage: the inherited fields are pointers, and the
// constructor aims each at the private member holding the copied value. Because of these inward
// pointers it can't be copied, and VAppSpec keeps it on the heap.
class EntityConfigImpl final : public ns1__VAppEntityConfigInfo {
public:
    explicit EntityConfigImpl(const VirtualWareRaw::VAppEntityConfig& record)
        : machine_(TypeNames::kVirtualMachine, record.key), tag_(record.tag), startOrder_(record.startOrder),
          startDelay_(record.startDelay), waitingForGuest_(record.waitingForGuest), startAction_(record.startAction),
          stopDelay_(record.stopDelay), stopAction_(record.stopAction)
    {
        // The record holds only the member's id, so the reference is built here with the virtual
        // machine type. GetConfig does the reverse and keeps just the id of the key it receives.
        key = &machine_;
        tag = &tag_;
        startOrder = &startOrder_;
        startDelay = &startDelay_;
        waitingForGuest = &waitingForGuest_;
        startAction = &startAction_;
        stopDelay = &stopDelay_;
        stopAction = &stopAction_;
    }
    EntityConfigImpl(const EntityConfigImpl&) = delete;
    EntityConfigImpl& operator=(const EntityConfigImpl&) = delete;

private:
    ManagedObjectReference machine_;
    std::string tag_;
    int startOrder_;
    int startDelay_;
    bool waitingForGuest_;
    std::string startAction_;
    int stopDelay_;
    std::string stopAction_;
};

// One product entry of a vApp spec, with the nine texts held in an array and the SOAP fields
// pointed at them. The order of texts_ and of slots must agree: index 3 is the vendor in both, and
// moving an entry in only one list would send a text under the wrong field.
class ProductEntityImpl final : public ns1__VAppProductSpec {
public:
    ProductEntityImpl(const VirtualWareRaw::VAppProduct& record, const char* arrayOperation)
        : texts_{record.classId,  record.instanceId,  record.name,       record.vendor, record.version,
                 record.fullVersion, record.vendorUrl, record.productUrl, record.appUrl}
    {
        // The operation tells the server what to do with this array entry. For "edit" the key
        // below selects the existing entry to change, so it must be the key that was read from the
        // server.
        operation = arrayOperation;
        info = &info_;
        info_.key = record.key;
        std::string** slots[] = {&info_.classId,     &info_.instanceId, &info_.name,
                                 &info_.vendor,      &info_.version,    &info_.fullVersion,
                                 &info_.vendorUrl,   &info_.productUrl, &info_.appUrl};
        // No slot is skipped, so an empty text in the record goes out as an empty string and not
        // as an absent field.
        for (size_t i = 0; i < texts_.size(); ++i)
            *slots[i] = &texts_[i];
    }
    ProductEntityImpl(const ProductEntityImpl&) = delete;
    ProductEntityImpl& operator=(const ProductEntityImpl&) = delete;

private:
    ns1__VAppProductInfo info_;
    std::array<std::string, 9> texts_;
};

// One property entry, built in the same way as the product entry. Here too texts_ and slots run in
// parallel: index 2 is the id and index 7 the value in both, so a new text needs a place at the
// same index in each list and a larger array.
class PropertyEntityImpl final : public ns1__VAppPropertySpec {
public:
    PropertyEntityImpl(const VirtualWareRaw::VAppProperty& record, const char* arrayOperation)
        : texts_{record.classId, record.instanceId, record.id,           record.category, record.label,
                 record.type,    record.defaultValue, record.value, record.description}
    {
        operation = arrayOperation;
        info = &info_;
        info_.key = record.key;
        std::string** slots[] = {&info_.classId, &info_.instanceId,   &info_.id,
                                 &info_.category, &info_.label,       &info_.type,
                                 &info_.defaultValue, &info_.value,   &info_.description};
        for (size_t i = 0; i < texts_.size(); ++i)
            *slots[i] = &texts_[i];
    }
    PropertyEntityImpl(const PropertyEntityImpl&) = delete;
    PropertyEntityImpl& operator=(const PropertyEntityImpl&) = delete;

private:
    ns1__VAppPropertyInfo info_;
    std::array<std::string, 9> texts_;
};

// A VAppConfigSpec made from a configuration, owning every element in it.
class VAppSpec {
public:
    // `withEntities`: the member settings too (an update; a new vApp has no
    // members yet). `arrayOperation`: "add" for a new vApp, "edit" after.
    VAppSpec(const VirtualWareRaw::VAppConfig& config, bool withEntities, const char* arrayOperation)
        : annotation_(config.annotation), policy_(config.ipAllocationPolicy), protocol_(config.ipProtocol)
    {
        // The annotation, policy and protocol are sent even when empty, since their pointers are
        // set without looking at the contents.
        spec_.annotation = &annotation_;
        ip_.supportedAllocationScheme = config.supportedAllocationSchemes;
        ip_.ipAllocationPolicy = &policy_;
        ip_.supportedIpProtocol = config.supportedIpProtocols;
        ip_.ipProtocol = &protocol_;
        spec_.ipAssignment = &ip_;
        for (const auto& product : config.products) {
            // Each element is allocated separately because the spec keeps its raw address. When
            // products_ grows, only the unique_ptrs move and the addresses already stored in spec_
            // stay valid. The same holds for the properties and entities below.
            products_.push_back(std::make_unique<ProductEntityImpl>(product, arrayOperation));
            spec_.product.push_back(products_.back().get());
        }
        for (const auto& property : config.properties) {
            properties_.push_back(std::make_unique<PropertyEntityImpl>(property, arrayOperation));
            spec_.property.push_back(properties_.back().get());
        }
        // Without this flag config.entities is ignored, even if the caller filled it in.
        if (withEntities) {
            for (const auto& entity : config.entities) {
                entities_.push_back(std::make_unique<EntityConfigImpl>(entity));
                spec_.entityConfig.push_back(entities_.back().get());
            }
        }
    }
    VAppSpec(const VAppSpec&) = delete;
    VAppSpec& operator=(const VAppSpec&) = delete;
    // The pointer and all it refers to belong to this object. A request that holds it must not be
    // used after the VAppSpec is gone.
    ns1__VAppConfigSpec* Get() { return &spec_; }

private:
    ns1__VAppConfigSpec spec_;
    ns1__VAppIPAssignmentInfo ip_;
    std::string annotation_;
    std::string policy_;
    std::string protocol_;
    std::vector<std::unique_ptr<ProductEntityImpl>> products_;
    std::vector<std::unique_ptr<PropertyEntityImpl>> properties_;
    std::vector<std::unique_ptr<EntityConfigImpl>> entities_;
};

// Copies what the server sent of one allocation; the rest keeps its value.
void ReadAllocation(const ns1__ResourceAllocationInfo* source, VirtualWareRaw::ResourceAllocation& target)
{
    // An allocation the server left out altogether changes nothing in the target.
    if (source == nullptr)
        return;
    if (source->reservation != nullptr)
        target.reservation = *source->reservation;
    if (source->expandableReservation != nullptr)
        target.expandableReservation = *source->expandableReservation;
    if (source->limit != nullptr)
        target.limit = *source->limit;
    if (source->shares != nullptr) {
        // Level and count are taken together once a shares element is present. They are plain
        // values in it, so they need no null checks of their own.
        target.sharesLevel = VirtualWareRaw::ToNativeSharesLevel(source->shares->level);
        target.shares = source->shares->shares;
    }
}

// Copies an optional text if it is present. An absent one leaves the target as it was, so the
// target's earlier value serves as the default.
void Take(const std::string* source, std::string& target)
{
    if (source != nullptr)
        target = *source;
}

// The same rule for the optional numbers and flags, such as startOrder or waitingForGuest. For a
// std::string pointer both overloads fit equally well and the language picks the non-template one.
template <typename Number>
void Take(const Number* source, Number& target)
{
    if (source != nullptr)
        target = *source;
}

// Serves as both a resource pool and a vApp. The pool methods address the server object by
// poolType_, while the vApp methods use the "VirtualApp" type directly. An object made with the
// default pool type is handed out through the VixResourcePool interface.
class VixVAppImpl : public VirtualWareRaw::VixVApp {
public:
    // `poolType` is the type the object's own reads and calls name it by: a
    // server finds an object by its exact type, so a vApp is a "VirtualApp".
    VixVAppImpl(std::shared_ptr<VirtualWareRaw::VixSupp> session, std::string id,
                const char* poolType = TypeNames::kResourcePool)
        : id_(std::move(id)), session_(std::move(session)), poolType_(poolType)
    {
    }

    std::wstring GetName() override
    {
        const ManagedObjectReference pool(poolType_, id_);
        // The cast gives null both for a missing property and for one of another type, so either
        // case ends in the error below. The text is copied out of the reply on return.
        auto* name = dynamic_cast<xsd__string*>(session_->GetDynamicProperty(pool, "name"));
        if (name == nullptr)
            throw ServerObjectError(COMMON_LOCATION, id_, "name");
        return Utf8Name(name->__item);
    }

    std::string GetId() override { return id_; }

    // Returns the id of the enclosing pool or vApp. A parent of another kind, such as the compute
    // resource above a root pool, gives an empty string, whereas a parent that can't be read
    // throws.
    std::string GetParentPoolId() override
    {
        const ManagedObjectReference pool(poolType_, id_);
        auto* parent = dynamic_cast<ns1__ManagedObjectReference*>(session_->GetDynamicProperty(pool, "parent"));
        if (parent == nullptr)
            throw ServerObjectError(COMMON_LOCATION, id_, "parent");
        // The type is optional in a reference. A missing one is treated as empty, matches neither
        // name below and so leads to the empty result.
        const std::string type = parent->type != nullptr ? *parent->type : std::string();
        if (type == TypeNames::kResourcePool || type == TypeNames::kVirtualApp)
            return parent->__item;
        return std::string();
    }

    // Registers the machine file at the given path as a child of this pool, in two stages: the
    // call starts a task on the server, and the wait follows that task to its end.
    void RegisterVM(const std::string& name, const std::string& path) override
    {
        ManagedObjectReference pool(poolType_, id_);
        // The request takes the optional name by non-const pointer, so a local copy is needed. It
        // must live until Call returns, as must pool.
        std::string vmName = name;
        ns1__RegisterChildVMRequestType request;
        request._USCOREthis = &pool;
        request.path = path;
        request.name = &vmName;
        _ns1__RegisterChildVM_USCORETaskResponse response;
        const Common::Error error = session_->Call(&VirtualWareRaw::VimBinding::RegisterChildVM_USCORETask, request,
                                                   response, VirtualWareRaw::MakeSoapFaultControl(0, 1));
        // Without a task reference there is nothing to wait for, so a reply lacking one counts as
        // a failure just like a reported error.
        if (error || response.returnval == nullptr)
            throw VAppFailure(COMMON_LOCATION, kRegisterFailed,
                          Message(Msg::kVsphereRegisterVmFailed, {Utf8Name(name), Utf8Name(path)}), error);
        session_->WaitForTaskResultId("RegisterChildVM", response.returnval->__item, kTaskTimeoutMs);
    }

    void GetConfig(VirtualWareRaw::ResourceConfig& config) override
    {
        const ManagedObjectReference pool(poolType_, id_);
        auto* spec = dynamic_cast<ns1__ResourceConfigSpec*>(session_->GetDynamicProperty(pool, "config"));
        if (spec == nullptr)
            throw ServerObjectError(COMMON_LOCATION, id_, "config");
        // Fields the server did not send keep the values config came with, so a caller can set
        // defaults before the call.
        ReadAllocation(spec->cpuAllocation, config.cpu);
        ReadAllocation(spec->memoryAllocation, config.memory);
        config.name = GetName();
    }

    void PowerOn() override
    {
        // Uses the vApp type and not poolType_, because powering on is an operation of a vApp and
        // not of a plain pool.
        ManagedObjectReference app(TypeNames::kVirtualApp, id_);
        ns1__PowerOnVAppRequestType request;
        request._USCOREthis = &app;
        _ns1__PowerOnVApp_USCORETaskResponse response;
        const Common::Error error = session_->Call(&VirtualWareRaw::VimBinding::PowerOnVApp_USCORETask, request,
                                                   response, VirtualWareRaw::MakeSoapFaultControl(0, 1));
        // The call's error is already held in a local, so NameForMessage can query the server
        // again here without losing the cause.
        if (error || response.returnval == nullptr)
            throw VAppFailure(COMMON_LOCATION, kPowerOnFailed, Message(Msg::kVsphereVAppPowerOnFailed, {NameForMessage()}),
                          error);
        session_->WaitForTaskResultId("PowerOnVApp", response.returnval->__item, kTaskTimeoutMs);
    }

    void PowerOff() override
    {
        ManagedObjectReference app(TypeNames::kVirtualApp, id_);
        ns1__PowerOffVAppRequestType request;
        request._USCOREthis = &app;
        // Asks for the ordered shutdown, in which the members' configured stop order and actions
        // apply, instead of a forced power-off.
        request.force = false;
        _ns1__PowerOffVApp_USCORETaskResponse response;
        const Common::Error error = session_->Call(&VirtualWareRaw::VimBinding::PowerOffVApp_USCORETask, request,
                                                   response, VirtualWareRaw::MakeSoapFaultControl(0, 1));
        if (error || response.returnval == nullptr)
            throw VAppFailure(COMMON_LOCATION, kPowerOffFailed,
                          Message(Msg::kVsphereVAppPowerOffFailed, {NameForMessage()}), error);
        session_->WaitForTaskResultId("PowerOffVApp", response.returnval->__item, kTaskTimeoutMs);
    }

    // Sends the annotation, IP assignment, products, properties and member settings. The name and
    // the resource allocations in config are not part of the spec and stay as they are on the
    // server.
    void SetConfig(const VirtualWareRaw::VAppConfig& config) override
    {
        ManagedObjectReference app(TypeNames::kVirtualApp, id_);
        // With "edit" each product and property must match an entry the vApp already has. A config
        // obtained from GetConfig carries the right keys for that.
        VAppSpec spec(config, true, "edit");
        ns1__UpdateVAppConfigRequestType request;
        request._USCOREthis = &app;
        request.spec = spec.Get();
        _ns1__UpdateVAppConfigResponse response;
        const Common::Error error = session_->Call(&VirtualWareRaw::VimBinding::UpdateVAppConfig, request, response,
                                                   VirtualWareRaw::MakeSoapFaultControl(0, 1));
        // This update runs within the call and starts no task, so the error is the only thing to
        // check and there is nothing to wait for.
        if (error)
            throw VAppFailure(COMMON_LOCATION, kUpdateConfigFailed,
                          Message(Msg::kVsphereUpdateVAppConfigFailed, {NameForMessage()}), error);
    }

    // Reads the vApp settings and the resource settings as two properties, gathers them in local
    // records and changes config only once the name has been read too. A read that throws
    // therefore leaves the caller's config untouched.
    void GetConfig(VirtualWareRaw::VAppConfig& config) override
    {
        const ManagedObjectReference app(TypeNames::kVirtualApp, id_);
        auto* info = dynamic_cast<ns1__VAppConfigInfo*>(session_->GetDynamicProperty(app, "vAppConfig"));
        if (info == nullptr)
            throw ServerObjectError(COMMON_LOCATION, id_, "vAppConfig");
        auto* resources = dynamic_cast<ns1__ResourceConfigSpec*>(session_->GetDynamicProperty(app, "config"));
        if (resources == nullptr)
            throw ServerObjectError(COMMON_LOCATION, id_, "config");
        // Copy what the replies hold before GetName reads the server again.
        VirtualWareRaw::VAppConfig read;
        Take(info->annotation, read.annotation);
        // These two only record whether the server sent a value. The text in read can't show that,
        // because a field that was absent and one that was sent empty may look the same there.
        const std::string* policy = nullptr;
        const std::string* protocol = nullptr;
        if (info->ipAssignment != nullptr) {
            Take(info->ipAssignment->ipAllocationPolicy, read.ipAllocationPolicy);
            Take(info->ipAssignment->ipProtocol, read.ipProtocol);
            policy = info->ipAssignment->ipAllocationPolicy;
            protocol = info->ipAssignment->ipProtocol;
            read.supportedAllocationSchemes = info->ipAssignment->supportedAllocationScheme;
            read.supportedIpProtocols = info->ipAssignment->supportedIpProtocol;
        }
        for (const ns1__VAppEntityConfigInfo* entity : info->entityConfig) {
            // Null array entries are passed over here and in the two loops below, so the lists can
            // come out shorter than the arrays in the reply.
            if (entity == nullptr)
                continue;
            VirtualWareRaw::VAppEntityConfig member;
            Take(entity->tag, member.tag);
            Take(entity->startOrder, member.startOrder);
            Take(entity->startDelay, member.startDelay);
            Take(entity->waitingForGuest, member.waitingForGuest);
            Take(entity->startAction, member.startAction);
            Take(entity->stopDelay, member.stopDelay);
            Take(entity->stopAction, member.stopAction);
            // A member without a reference is still added, with the key its record started with.
            if (entity->key != nullptr)
                member.key = entity->key->__item;
            read.entities.push_back(std::move(member));
        }
        for (const ns1__VAppProductInfo* product : info->product) {
            if (product == nullptr)
                continue;
            VirtualWareRaw::VAppProduct item;
            // The key is a plain value and not an optional pointer. It is kept so that a later
            // SetConfig can address the same entry.
            item.key = product->key;
            Take(product->classId, item.classId);
            Take(product->instanceId, item.instanceId);
            Take(product->name, item.name);
            Take(product->vendor, item.vendor);
            Take(product->version, item.version);
            Take(product->fullVersion, item.fullVersion);
            Take(product->vendorUrl, item.vendorUrl);
            Take(product->productUrl, item.productUrl);
            Take(product->appUrl, item.appUrl);
            read.products.push_back(std::move(item));
        }
        for (const ns1__VAppPropertyInfo* property : info->property) {
            if (property == nullptr)
                continue;
            VirtualWareRaw::VAppProperty item;
            item.key = property->key;
            Take(property->classId, item.classId);
            Take(property->id, item.id);
            Take(property->instanceId, item.instanceId);
            Take(property->label, item.label);
            Take(property->category, item.category);
            Take(property->description, item.description);
            Take(property->type, item.type);
            Take(property->defaultValue, item.defaultValue);
            Take(property->value, item.value);
            read.properties.push_back(std::move(item));
        }
        const bool hasPolicy = policy != nullptr;
        const bool hasProtocol = protocol != nullptr;
        // The working copies start from the caller's values, so a limit or reservation the server
        // left out keeps what config held, while config itself is not yet modified.
        VirtualWareRaw::ResourceAllocation cpu = config.resources.cpu;
        VirtualWareRaw::ResourceAllocation memory = config.resources.memory;
        ReadAllocation(resources->cpuAllocation, cpu);
        ReadAllocation(resources->memoryAllocation, memory);

        // The lists are appended to, not replaced.
        config.name = GetName();
        config.resources.cpu = cpu;
        config.resources.memory = memory;
        // The annotation is replaced even if the server sent none, unlike the policy and protocol
        // below, which are overwritten only when they were received.
        config.annotation = read.annotation;
        if (hasPolicy)
            config.ipAllocationPolicy = read.ipAllocationPolicy;
        if (hasProtocol)
            config.ipProtocol = read.ipProtocol;
        // Moves the items out of read, which is not used afterwards. Reading a vApp with three
        // products into a config that already lists two leaves five, so a caller that wants only
        // the server's entries must start with empty lists.
        auto append = [](auto& target, auto& source) {
            for (auto& item : source)
                target.push_back(std::move(item));
        };
        append(config.supportedAllocationSchemes, read.supportedAllocationSchemes);
        append(config.supportedIpProtocols, read.supportedIpProtocols);
        append(config.entities, read.entities);
        append(config.products, read.products);
        append(config.properties, read.properties);
    }

    // An absent folder gives an empty string and not an error, since a vApp nested in another one
    // has no parent folder. CreateVixVApp accepts the same empty string as "no folder".
    std::string GetParentFolderId() override
    {
        const ManagedObjectReference app(TypeNames::kVirtualApp, id_);
        auto* folder = dynamic_cast<ns1__ManagedObjectReference*>(session_->GetDynamicProperty(app, "parentFolder"));
        return folder != nullptr ? folder->__item : std::string();
    }

protected:
    // The vApp's name for a failure message; its id when even that read fails.
    std::wstring NameForMessage()
    {
        // The name is only an addition to a message about an earlier failure. If reading it fails
        // with a Common::Error, that error is dropped so that it doesn't hide the first one.
        try {
            return GetName();
        } catch (const Common::Error&) {
            return Utf8Name(id_);
        }
    }

    std::string id_;
    // Shared, so the session lives as long as any object using it, whatever the caller does with
    // its own pointer.
    std::shared_ptr<VirtualWareRaw::VixSupp> session_;
    std::string poolType_;
};

// A vApp whose type has been confirmed by the server. Its pool reads also go out as "VirtualApp",
// so the inherited GetName, GetParentPoolId and RegisterVM work on it.
class VixVAppStrictImpl final : public VixVAppImpl {
public:
    // Sends a request while constructing, so it can throw. The body has to use session_ and id_,
    // because the parameters have been moved from by then.
    VixVAppStrictImpl(std::shared_ptr<VirtualWareRaw::VixSupp> session, std::string id)
        : VixVAppImpl(std::move(session), std::move(id), TypeNames::kVirtualApp)
    {
        // Only a vApp answers for its name as a "VirtualApp".
        const ManagedObjectReference app(TypeNames::kVirtualApp, id_);
        // The name itself is not looked at; what counts is whether the read throws. A
        // Common::Error from it is rethrown as kNotVApp with the original as its cause.
        try {
            session_->GetDynamicProperty(app, "name");
        } catch (const Common::Error& error) {
            throw VAppFailure(COMMON_LOCATION, kNotVApp, Message(Msg::kVsphereNotVApp, {Utf8Name(id_)}), error);
        }
    }
};

// Throws unless the session is connected to a vCenter server. The vApp functions call it first,
// before sending a request or giving up their session pointer.
void RequireVirtualCenter(VirtualWareRaw::VixSupp& session)
{
    if (!session.IsVirtualCenter())
        throw Common::Error(COMMON_LOCATION, kNotVirtualCenter, Common::GetMessageText(Msg::kVsphereNotVirtualCenter));
}

// A failed CreateResourcePool or CreateVApp: a taken name gives the server's
// own text, anything else names the new pool or vApp.
Common::Error CreateFailure(const Common::ErrorLocation& location, VirtualWareRaw::VixSupp& session,
                            const std::string& name, const Common::Error& cause)
{
    // The fault type is taken from the session's SOAP state, so this must run before another call
    // on that session replaces it. Testing the cause first keeps that state out of the decision
    // when the call succeeded but returned no object.
    if (cause && VirtualWareRaw::GetFaultTypeId(session.GetBinding().soap) == SOAP_TYPE_ns1__DuplicateName)
        return VAppFailure(location, kDuplicateVAppName, session.GetLastSoapErrorText(), cause);
    return VAppFailure(location, kCreateFailed, Message(Msg::kVsphereCreateVAppFailed, {Utf8Name(name)}), cause);
}

}  // namespace

std::unique_ptr<VirtualWareRaw::VixResourcePool> VirtualWareRaw::CreateVixResourcePool(std::shared_ptr<VixSupp> session,
                                                                                       const std::string& name,
                                                                                       const std::string& parentPoolId,
                                                                                       const ResourceConfig& config)
{
    ManagedObjectReference parent(TypeNames::kResourcePool, parentPoolId);
    // The allocations are held by this local, and the request only points at it, so it has to be
    // declared in the same scope as the call.
    ResourceSpec spec(config.cpu, config.memory);
    ns1__CreateResourcePoolRequestType request;
    request._USCOREthis = &parent;
    request.name = name;
    request.spec = spec.Get();
    _ns1__CreateResourcePoolResponse response;
    const Common::Error error =
        session->Call(&VimBinding::CreateResourcePool, request, response, MakeSoapFaultControl(0, 1));
    if (error || response.returnval == nullptr)
        throw CreateFailure(COMMON_LOCATION, *session, name, error);
    // The id is copied because the response ends with this function. The session is moved only in
    // the last statement, since the failure path above still needs it.
    std::string id = response.returnval->__item;
    return std::make_unique<VixVAppImpl>(std::move(session), std::move(id));
}

std::unique_ptr<VirtualWareRaw::VixVApp> VirtualWareRaw::CreateVixVApp(std::shared_ptr<VixSupp> session,
                                                                       const std::string& name,
                                                                       const std::string& folderId,
                                                                       const std::string& parentPoolId,
                                                                       const VAppConfig& config)
{
    RequireVirtualCenter(*session);
    ManagedObjectReference parent(TypeNames::kResourcePool, parentPoolId);
    ManagedObjectReference folder(TypeNames::kFolder, folderId);
    ResourceSpec resources(config.resources.cpu, config.resources.memory);
    // A new vApp takes its products and properties as "add" entries, and the member settings in
    // config are left out.
    VAppSpec spec(config, false, "add");
    ns1__CreateVAppRequestType request;
    request._USCOREthis = &parent;
    request.name = name;
    request.resSpec = resources.Get();
    request.configSpec = spec.Get();
    // An empty folder id leaves the reference out of the request, where a reference with an empty
    // id would name an object that can't be found.
    request.vmFolder = folderId.empty() ? nullptr : &folder;
    _ns1__CreateVAppResponse response;
    const Common::Error error = session->Call(&VimBinding::CreateVApp, request, response, MakeSoapFaultControl(0, 1));
    if (error || response.returnval == nullptr)
        throw CreateFailure(COMMON_LOCATION, *session, name, error);
    std::string id = response.returnval->__item;
    // The constructor reads the new vApp's name back from the server. An error thrown there comes
    // after the vApp has been created, so it doesn't mean that nothing was made.
    return std::make_unique<VixVAppStrictImpl>(std::move(session), std::move(id));
}

std::unique_ptr<VirtualWareRaw::VixVApp> VirtualWareRaw::GetVixVApp(std::shared_ptr<VixSupp> session,
                                                                    const std::string& id)
{
    RequireVirtualCenter(*session);
    // An id that doesn't belong to a vApp is reported here, by the constructor, and not at the
    // first use of the object.
    return std::make_unique<VixVAppStrictImpl>(std::move(session), id);
}

std::unique_ptr<VirtualWareRaw::VixResourcePool> VirtualWareRaw::GetVixResourcePool(std::shared_ptr<VixSupp> session,
                                                                                    const std::string& id)
{
    // No request is sent, so a wrong id goes unnoticed until the first method that contacts the
    // server. It works without vCenter, as the session type is not checked.
    return std::make_unique<VixVAppImpl>(std::move(session), id);
}
