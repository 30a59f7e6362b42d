// The client of a host or a vCenter: its construction from the server's
// product facts, the host clients of a vCenter, the machines view, and the
// helpers it makes on first use (lease keeper, datastore backing) or on
// each call (disk manager, service system).
#include "vix_client_impl.h"

#include <climits>
#include <sstream>

#include "foundation/guid.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "vsphere/conversions.h"
#include "vsphere/machines_view.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/soap_errors.h"
#include "vsphere/vix_disk_manager.h"
#include "vsphere/vix_service_system.h"
#include "vsphere/vix_storage.h"
#include "vsphere/vix_supp.h"
#include "vsphere/vix_virtual_machine.h"

#include "soapStub.h"

namespace VirtualWareRaw {

namespace {

// The location reported is this line, not the caller's, so the expression text is what tells one
// failed check from another. Callers do not count on it to stop them: ReadAboutFacts tests the
// separator again afterwards.
void Check(bool condition, const char* expression)
{
    if (!condition)
        Common::AssertionFailed(expression, __FILE__, __LINE__);
}

// Turns an absent optional string into an empty one, so an absent and an empty field look alike
// from here on.
std::string TextOf(const std::string* value)
{
    return value ? *value : std::string();
}

// One number of the API version: digits that fit a signed 32-bit value;
// anything else leaves `out` as it is.
bool ReadVersionNumber(std::istringstream& stream, uint32_t& out)
{
    // Wider than the result so that an oversized number is refused, not wrapped: 4294967296 parses
    // here and fails the range test, where a 32-bit cast would give 0. The INT_MAX bound also
    // keeps the casts to int in MakeViewHolder lossless.
    long long value = 0;
    if (!(stream >> value) || value < 0 || value > INT_MAX)
        return false;
    out = static_cast<uint32_t>(value);
    return true;
}

void TraceConnected(const std::string& fullName, bool throughVirtualCenter)
{
    const Common::MessageKey key =
        throughVirtualCenter ? Msg::kVsphereConnectedThroughVirtualCenter : Msg::kVsphereConnected;
    const std::wstring text = Common::Format(Common::GetMessageText(key), {Common::FromUtf8String(fullName)});
    Common::Trace(1, 73, 0, text.c_str());
}

std::shared_ptr<MachinesViewUpdateHolder> MakeViewHolder(const ApiVersion& version)
{
    return std::make_shared<MachinesViewUpdateHolder>(static_cast<int>(version.Major),
                                                      static_cast<int>(version.Minor));
}

// Creates the keeper at the first request and hands out the same one afterwards, so all holders of
// this provider share one keeper.
class SharedLeaseKeeperProvider final : public VixLeaseKeeperProvider {
public:
    explicit SharedLeaseKeeperProvider(std::shared_ptr<VixSuppProvider> provider) : provider_(std::move(provider)) {}
    std::shared_ptr<VixLeaseKeeper> GetLeaseKeeper() override
    {
        if (!keeper_)
            keeper_ = CreateVixLeaseKeeper(provider_);
        return keeper_;
    }

private:
    std::shared_ptr<VixSuppProvider> provider_;
    std::shared_ptr<VixLeaseKeeper> keeper_;
};

}  // namespace

std::shared_ptr<VixLeaseKeeperProvider> MakeSharedLeaseKeeperProvider(std::shared_ptr<VixSuppProvider> provider)
{
    return std::make_shared<SharedLeaseKeeperProvider>(std::move(provider));
}

AboutFacts ReadAboutFacts(const ns1__AboutInfo& about)
{
    AboutFacts facts;
    facts.FullName = TextOf(about.fullName);
    facts.Name = TextOf(about.name);
    facts.Vendor = TextOf(about.vendor);
    facts.Version = TextOf(about.version) + " build-" + TextOf(about.build);
    if (about.apiVersion) {
        // "major.minor[.more]": what follows the minor number is not read.
        std::istringstream stream(*about.apiVersion);
        // Stays 0 when the text ends after the major number: "8" sets Major, reports the failed
        // check and leaves Minor alone.
        char separator = 0;
        if (ReadVersionNumber(stream, facts.Api.Major)) {
            stream.get(separator);
            Check(separator == '.', "tmp == '.'");
            if (separator == '.')
                ReadVersionNumber(stream, facts.Api.Minor);
        } else {
            Check(false, "tmp == '.'");
        }
    }
    facts.HasLicenseProduct = about.licenseProductName != nullptr;
    GUID guid{};
    // The text is checked before it is parsed, then written back from the GUID so that its form is
    // uniform. Anything else leaves InstanceUuid empty, which ApplyAboutInfo takes as no value.
    if (about.instanceUuid && Core::IsGuidText(about.instanceUuid->c_str()) &&
        Common::GuidFromString(guid, about.instanceUuid->c_str()))
        facts.InstanceUuid = Common::GuidToString(guid);
    return facts;
}

// Builds a client that is not bound to a host. A server without product facts is accepted: the
// facts keep their defaults and nothing is traced.
VixClientImpl::VixClientImpl(std::shared_ptr<VixSuppProvider> provider, bool expectVirtualCenter)
    : provider_(std::move(provider))
{
    const std::shared_ptr<VixSupp> supp = provider_->GetSupp();
    if (expectVirtualCenter)
        Check(supp->IsVirtualCenter(), "supp->IsVirtualCenter()");
    const ns1__ServiceContent& content = supp->GetServiceContent();
    if (content.about) {
        ApplyAboutInfo(*content.about);
        TraceConnected(productFullName_, false);
    }
    // Has to follow ApplyAboutInfo, because the holder is given the API version at construction.
    viewHolder_ = MakeViewHolder(apiVersion_);
}

VixClientImpl::VixClientImpl(std::shared_ptr<VixSuppProvider> provider)
    : VixClientImpl(std::move(provider), true)
{
}

// Builds a client bound to one host, reached directly or through a vCenter. The provider decides
// which, and with it where the product facts come from.
VixClientImpl::VixClientImpl(std::shared_ptr<VixSuppProvider> provider, const std::string& hostId,
                             std::shared_ptr<MachinesViewUpdateHolder> viewHolder)
    : provider_(std::move(provider)), hostId_(hostId), viewHolder_(std::move(viewHolder))
{
    const std::shared_ptr<VixSupp> supp = provider_->GetSupp();
    const bool throughVirtualCenter = supp->IsVirtualCenter();
    Check(!hostId_.empty(), "!HostId.empty()");
    // Remains null if the cast meets null or a value of another type; the client is then built
    // without product facts.
    const ns1__AboutInfo* about = nullptr;
    if (throughVirtualCenter) {
        // The vCenter's own facts are not the host's: ask for the host's.
        about = dynamic_cast<const ns1__AboutInfo*>(
            supp->GetDynamicProperty(ManagedObjectReference("HostSystem", hostId_), "config.product"));
    } else {
        about = supp->GetServiceContent().about;
    }
    if (about) {
        ApplyAboutInfo(*about);
        TraceConnected(productFullName_, throughVirtualCenter);
    }
    // A holder passed in is shared with the client that made this one and is kept. One is made
    // only when none came, and after the facts, since it needs apiVersion_.
    if (!viewHolder_)
        viewHolder_ = MakeViewHolder(apiVersion_);
}

VixClientImpl::~VixClientImpl() = default;

void VixClientImpl::ApplyAboutInfo(const ns1__AboutInfo& about)
{
    AboutFacts facts = ReadAboutFacts(about);
    productFullName_ = std::move(facts.FullName);
    productName_ = std::move(facts.Name);
    productVendor_ = std::move(facts.Vendor);
    productVersion_ = std::move(facts.Version);
    apiVersion_ = facts.Api;
    hasLicenseProduct_ = facts.HasLicenseProduct;
    // An empty UUID must not overwrite hostUuid_; GetHostUuid can still work one out for a host
    // client.
    if (!facts.InstanceUuid.empty())
        hostUuid_ = std::move(facts.InstanceUuid);
}

bool VixClientImpl::IsVirtualCenter()
{
    return provider_->GetSupp()->IsVirtualCenter();
}

std::string VixClientImpl::GetServerThumbprint()
{
    return provider_->GetSupp()->GetServerThumbprint();
}

const std::string& VixClientImpl::GetProductFullName()
{
    return productFullName_;
}

const std::string& VixClientImpl::GetProductName()
{
    return productName_;
}

const std::string& VixClientImpl::GetProductVendor()
{
    return productVendor_;
}

const std::string& VixClientImpl::GetProductVersion()
{
    return productVersion_;
}

const ApiVersion& VixClientImpl::GetApiVersion()
{
    return apiVersion_;
}

// A host client whose facts held no usable UUID computes it at the first call and keeps it. An
// empty result is not remembered, so the next call tries again. Without a host id, whatever the
// facts gave is returned, possibly empty.
const std::string& VixClientImpl::GetHostUuid()
{
    if (!hostId_.empty() && hostUuid_.empty())
        hostUuid_ = ComputeHostUuid();
    return hostUuid_;
}

// Guards operations that make sense only with a host id. It reports the caller's location and then
// throws, so code after it can rely on hostId_ being non-empty.
void VixClientImpl::RequireHost(const Common::ErrorLocation& location) const
{
    if (!hostId_.empty())
        return;
    Common::AssertionFailed("!HostId.empty()", location.file, location.line);
    throw Common::Error(location, ErrorCode::ClientUnavailable, Common::GetMessageText(Msg::kVsphereClientUnavailable));
}

const std::string& VixClientImpl::GetHostId()
{
    return hostId_;
}

// Read at first use and cached; an empty name counts as not read yet and is asked for again.
const std::string& VixClientImpl::GetResourceName()
{
    if (resourceName_.empty())
        resourceName_ = ReadResourceName();
    return resourceName_;
}

std::string VixClientImpl::GetRootFolderId()
{
    const ns1__ServiceContent& content = provider_->GetSupp()->GetServiceContent();
    if (!content.rootFolder)
        throw MakeServerObjectError(COMMON_LOCATION, "ServiceInstance", "rootFolder");
    return content.rootFolder->__item;
}

// Refreshes the holder first, then prunes the caller's view and not the holder's, because other
// clients may share that holder and need the entries dropped here.
void VixClientImpl::GetMachinesView(InventoryView& view)
{
    const std::shared_ptr<VixSupp> supp = provider_->GetSupp();
    viewHolder_->Refresh(*supp);
    view = viewHolder_->GetView();
    PruneMachinesView(view);
}

// The view is filled once the wait returns, without asking whether anything changed, so a timeout
// also yields the current state.
void VixClientImpl::WaitForMachinesView(InventoryView& view, unsigned timeoutMs)
{
    const std::shared_ptr<VixSupp> supp = provider_->GetSupp();
    viewHolder_->WaitForChanges(*supp, timeoutMs);
    view = viewHolder_->GetView();
    PruneMachinesView(view);
}

// Acts on the shared holder, so it also affects the host clients made by CreateHostClient.
void VixClientImpl::ResetMachinesView()
{
    viewHolder_->Reset(*provider_->GetSupp());
}

// Passes on the provider and the view holder, so the host clients of a vCenter use one inventory
// instead of collecting one each.
std::unique_ptr<VixClient> VixClientImpl::CreateHostClient(const std::string& hostId)
{
    return std::make_unique<VixClientImpl>(provider_, hostId, viewHolder_);
}

// Requires keeperProvider_ to be set by then; it is used without a test, also through
// ReleaseLease.
std::shared_ptr<VixLeaseKeeper> VixClientImpl::GetLeaseKeeper()
{
    return keeperProvider_->GetLeaseKeeper();
}

void VixClientImpl::ReleaseLease(const std::string& leaseId)
{
    GetLeaseKeeper()->ReleaseLease(leaseId);
}

// The backing is created once and kept; each caller owns a clone and can change or destroy it
// without touching the cached one.
std::unique_ptr<StorageBacking> VixClientImpl::GetDatastoreBacking()
{
    if (!datastoreBacking_)
        datastoreBacking_ = CreateDatastoreBacking(*provider_->GetSupp(), hostId_);
    return datastoreBacking_->Clone();
}

std::unique_ptr<VixDiskManager> VixClientImpl::CreateDiskManager()
{
    // Held in a local so that the pointer from c_str() stays valid during the call below.
    const std::string datacenterId = GetDefaultHostAttributes().DatacenterId;
    return CreateVixDiskManager(provider_->GetSupp(), datacenterId.c_str());
}

std::unique_ptr<VixServiceSystem> VixClientImpl::CreateServiceSystem()
{
    return CreateVixServiceSystem(provider_->GetSupp(), hostId_);
}

// "ha-host" is the fixed id a standalone host gives its own HostSystem object. The null holder
// makes the constructor create one for this client.
std::unique_ptr<VixClientImpl> CreateDirectHostClient(std::shared_ptr<VixSuppProvider> provider)
{
    return std::make_unique<VixClientImpl>(std::move(provider), "ha-host", nullptr);
}

std::unique_ptr<VixClientImpl> CreateVirtualCenterClient(std::shared_ptr<VixSuppProvider> provider)
{
    return std::make_unique<VixClientImpl>(std::move(provider));
}

// Passes false to skip the vCenter check, so it accepts either kind of server. No host id is set,
// so methods guarded by RequireHost throw.
std::unique_ptr<VixClientImpl> CreateBasicClient(std::shared_ptr<VixSuppProvider> provider)
{
    return std::unique_ptr<VixClientImpl>(new VixClientImpl(std::move(provider), false));
}

}  // namespace VirtualWareRaw
