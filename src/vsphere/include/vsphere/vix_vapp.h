// Resource pools and vApps on the server: their factories, one object class
// for both (a vApp is a pool with a vApp configuration), and the records in
// which callers pass resource settings and vApp configurations. Texts sent
// to the server are UTF-8.
//
// Every failure is a thrown Common::Error of module 0x53; where a server call
// failed, its error is the cause. Nothing is undone on failure: a pool or
// vApp the server made before a later step failed stays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VirtualWareRaw {

class VixSupp;

struct ResourceAllocation {
    int64_t reservation = 0;
    bool expandableReservation = false;
    int64_t limit = 0;
    int32_t sharesLevel = 1;  // 0 low, 1 normal, 2 high, 3 custom; any other value is sent as normal
    int32_t shares = 0;
};

struct ResourceConfig {
    std::wstring name;
    ResourceAllocation cpu;
    ResourceAllocation memory;
};

// The start-up settings of one member of a vApp; `key` is the member
// machine's id.
struct VAppEntityConfig {
    std::string tag;
    int32_t startOrder = 0;
    int32_t startDelay = 120;
    bool waitingForGuest = false;
    std::string startAction;
    int32_t stopDelay = 120;
    std::string stopAction;
    std::string key;
};

struct VAppProduct {
    int32_t key = 0;
    std::string classId;
    std::string instanceId;
    std::string name;
    std::string vendor;
    std::string version;
    std::string fullVersion;
    std::string vendorUrl;
    std::string productUrl;
    std::string appUrl;
};

struct VAppProperty {
    int32_t key = 0;
    std::string classId;
    std::string id;
    std::string instanceId;
    std::string label;
    std::string category;
    std::string description;
    std::string type;
    std::string defaultValue;
    std::string value;
};

struct VAppConfig {
    std::string annotation;
    std::wstring name;
    std::vector<std::string> supportedAllocationSchemes;
    std::string ipAllocationPolicy;
    std::vector<std::string> supportedIpProtocols;
    std::string ipProtocol;
    std::vector<VAppEntityConfig> entities;
    ResourceConfig resources;  // only cpu and memory are used
    std::vector<VAppProduct> products;
    std::vector<VAppProperty> properties;
};

class VixResourcePool {
public:
    virtual ~VixResourcePool() = default;
    // Throws 0x53002C ("name") when the server sends no text.
    virtual std::wstring GetName() = 0;
    virtual std::string GetId() = 0;
    // The parent pool's or vApp's id; empty under a compute resource. Throws
    // 0x53002C ("parent").
    virtual std::string GetParentPoolId() = 0;
    // Registers the machine whose configuration file is `path` (a datastore
    // path) into this pool as `name` and waits for it. Throws 0x530022 (the
    // name and path in the message) when the request fails, the task's error
    // when the task fails.
    virtual void RegisterVM(const std::string& name, const std::string& path) = 0;
    // Fills the cpu and memory settings the server sends (the others keep
    // their values) and the name. Throws 0x53002C ("config").
    virtual void GetConfig(ResourceConfig& config) = 0;
};

class VixVApp : public VixResourcePool {
public:
    using VixResourcePool::GetConfig;
    // Power the vApp on or off and wait. Throw 0x53008D / 0x53008E (the vApp's
    // name in the message) when the request fails, the task's error when the
    // task fails.
    virtual void PowerOn() = 0;
    virtual void PowerOff() = 0;
    // Sends the annotation, IP assignment, member settings and products and
    // properties (as edits of those with the same key); not the resources.
    // Throws 0x5300DA.
    virtual void SetConfig(const VAppConfig& config) = 0;
    // Appends the server's lists to the record's (pass an empty record) and
    // fills the rest. Throws 0x53002C ("vAppConfig", then "config").
    virtual void GetConfig(VAppConfig& config) = 0;
    // The vApp's machine folder id, empty when it has none.
    virtual std::string GetParentFolderId() = 0;
};

// A new pool `name` under the pool `parentPoolId`. Throws 0x530095 (the
// server's text) when the name is taken, else 0x5300D9.
std::unique_ptr<VixResourcePool> CreateVixResourcePool(std::shared_ptr<VixSupp> session, const std::string& name,
                                                       const std::string& parentPoolId, const ResourceConfig& config);
// A new vApp `name` under the pool `parentPoolId`, its machines in `folderId`
// (none sent when empty). vCenter only: 0x53006B before any request on a
// host. Failures as CreateVixResourcePool; 0x5300DE when the made object
// does not read as a vApp.
std::unique_ptr<VixVApp> CreateVixVApp(std::shared_ptr<VixSupp> session, const std::string& name,
                                       const std::string& folderId, const std::string& parentPoolId,
                                       const VAppConfig& config);
// The vApp `id`, checked by reading its name as a vApp: 0x5300DE (the read's
// error as cause) when that fails; 0x53006B on a host.
std::unique_ptr<VixVApp> GetVixVApp(std::shared_ptr<VixSupp> session, const std::string& id);
// The pool or vApp `id`, unchecked.
std::unique_ptr<VixResourcePool> GetVixResourcePool(std::shared_ptr<VixSupp> session, const std::string& id);

}  // namespace VirtualWareRaw
