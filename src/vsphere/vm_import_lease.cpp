// The import of an empty machine and the controller of its HttpNfcLease:
// the wait for a ready lease, the device addresses, progress, completion
// and abort.
#include "vsphere/vm_import_lease.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "message_text.h"
#include "vm_import_urls.h"
#include "vm_operations.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/property_accessor.h"
#include "vsphere/soap_errors.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_connection.h"
#include "vsphere/vix_devices.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace VirtualWareRaw {

namespace {

// Imports a new machine and drives the lease the server returns for its upload. CreateUploadableVM
// sends the import and wraps the lease in a controller, whose constructor polls until the lease is
// no longer initializing. The caller then asks for upload addresses, reports progress and ends
// with Commit or Cancel; a controller destroyed while still active cancels the lease itself.
// Progress, commit and cancel calls check the lease for an error after they succeed. The lease's
// device addresses are read on first need and kept, and a "*" host in them is replaced by the
// session's own.
constexpr char kLeaseType[] = "HttpNfcLease";
// The one state that is waited out; any other, even an empty text for a missing state, ends the
// polling.
constexpr char kInitializing[] = "initializing";

using VirtualWareRaw::MessageText::Message;

// A failed lease call: `code` with the session's last fault text in {0}
// and the call's error as its cause.
Common::Error LeaseCallError(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key,
                             VixSupp& session, const Common::Error& cause)
{
    // Takes the session's last fault text, so it has to run before another call on the same
    // session can replace that text.
    Common::Error error(location, code, Message(key, {LastSoapFaultText(session)}));
    error.SetCause(cause);
    return error;
}

// The lease's own error: the code is the binding type id of the fault's
// class (a bare MethodFault's when the server named none).
Common::Error LeaseError(const Common::ErrorLocation& location, const ns1__LocalizedMethodFault& fault)
{
    const int type = fault.fault != nullptr ? fault.fault->soap_type() : SOAP_TYPE_ns1__MethodFault;
    const std::wstring text =
        fault.localizedMessage != nullptr ? Common::FromUtf8String(*fault.localizedMessage) : std::wstring();
    return Common::Error(location, static_cast<uint32_t>(type), Message(Msg::kVsphereUploadSessionError, {text}));
}

// The "state" value as its text, whether the server typed it as the
// enumeration or as a plain string; empty when absent.
std::string StateText(xsd__anyType* value)
{
    // A dynamic_cast of a null pointer gives null, so an absent value falls through both casts to
    // the empty text.
    if (const auto* state = dynamic_cast<const ns1__HttpNfcLeaseState*>(value))
        return state->__item;
    if (const auto* text = dynamic_cast<const xsd__string*>(value))
        return text->__item;
    return std::string();
}

// One device address of the lease. Disks are found by the position inside `key`, files by an equal
// `importKey`, and `url` is kept as the server sent it until Resolved fills in the host.
struct DeviceUrl {
    std::string key;
    std::string importKey;
    std::string url;
};

// Holds a lease from import to its end. The session is fetched from the provider for each
// operation rather than stored, and `active_` records whether the lease still has to be ended.
class VMUploadControllerImpl final : public VixVMUploadController {
public:
    // Blocks until the lease is ready. When a constructor throws, the destructor does not run, so
    // the cancel there cannot cover a lease that never became ready; that case is aborted here.
    VMUploadControllerImpl(std::shared_ptr<VixSuppProvider> provider, const std::string& leaseId,
                           std::unique_ptr<VixVMConfigSpec> creationSpec)
        : provider_(std::move(provider)), lease_(kLeaseType, leaseId), spec_(std::move(creationSpec))
    {
        std::shared_ptr<VixSupp> session = provider_->GetSupp();
        try {
            CheckError(*session);
        } catch (const Common::Error& error) {
            // A lease this side gave up waiting for is aborted, so that the
            // server does not keep it and the half-imported machine.
            if (error.GetCode() == kUploadNotReady)
                AbortQuietly(*session);
            throw;
        }
    }

    ~VMUploadControllerImpl() override
    {
        // Commit and Cancel clear the flag once the server has accepted them, so a lease already
        // ended is not cancelled again.
        if (!active_)
            return;
        try {
            Cancel();
        } catch (const Common::Error& error) {
            // An exception must not leave a destructor, so a failed cancel is only traced.
            Common::TraceError(4, error);
        }
    }

    std::string GetVMId() override
    {
        ReadLeaseInfo();
        return vmId_;
    }

    // Limits the value to 100 and sends only increases: calls with 40, 40, 30 and 250 send 40 and
    // then 100. As the last value starts at 0, a 0 is not sent at all.
    void Update(uint32_t percent) override
    {
        const uint32_t progress = percent <= 100 ? percent : 100;
        if (progress <= lastProgress_)
            return;
        std::shared_ptr<VixSupp> session = provider_->GetSupp();
        // The request only points at this copy, so it has to live until the call returns.
        ManagedObjectReference lease = lease_;
        ns1__HttpNfcLeaseProgressRequestType request;
        request._USCOREthis = &lease;
        request.percent = static_cast<int>(progress);
        _ns1__HttpNfcLeaseProgressResponse response;
        const Common::Error error =
            session->Call(&VimBinding::HttpNfcLeaseProgress, request, response, MakeSoapFaultControl(0, 1));
        if (error)
            throw LeaseCallError(COMMON_LOCATION, kUploadProgressFailed, Msg::kVsphereUploadProgressFailed, *session,
                                 error);
        CheckError(*session);
        // Recorded after both the call and the lease check succeed, so a percentage whose report
        // failed can be sent again.
        lastProgress_ = progress;
    }

    void Commit() override
    {
        std::shared_ptr<VixSupp> session = provider_->GetSupp();
        ManagedObjectReference lease = lease_;
        ns1__HttpNfcLeaseCompleteRequestType request;
        request._USCOREthis = &lease;
        _ns1__HttpNfcLeaseCompleteResponse response;
        const Common::Error error =
            session->Call(&VimBinding::HttpNfcLeaseComplete, request, response, MakeSoapFaultControl(0, 1));
        if (error)
            throw LeaseCallError(COMMON_LOCATION, kUploadCommitFailed, Msg::kVsphereUploadCommitFailed, *session,
                                 error);
        // Cleared before the check: if CheckError throws, the destructor must not cancel a lease
        // that was already completed. When the completion call itself fails, the flag stays set
        // and the destructor still cancels.
        active_ = false;
        CheckError(*session);
    }

    void Cancel() override
    {
        std::shared_ptr<VixSupp> session = provider_->GetSupp();
        const Common::Error error = Abort(*session);
        if (error)
            throw LeaseCallError(COMMON_LOCATION, kUploadCancelFailed, Msg::kVsphereUploadCancelFailed, *session,
                                 error);
        // A failed abort throws before this point and leaves the flag set, so a later Cancel or
        // the destructor tries again.
        active_ = false;
        CheckError(*session);
    }

    // Looks up in two steps: `text` finds a file item in the import's configuration, and the
    // item's device id finds the lease's device with that import key. A miss in either step gives
    // an empty string, not an error.
    std::string GetFileUploadUrl(const std::string& text) override
    {
        ReadLeaseInfo();
        const ns1__OvfFileItem* item = spec_->FindFileItem(text);
        if (item == nullptr)
            return std::string();
        for (const DeviceUrl& device : deviceUrls_) {
            if (device.importKey == item->deviceId)
                return Resolved(device.url);
        }
        return std::string();
    }

    // Returns the address of the first device, in the lease's order, whose key contains the
    // position, or an empty string when there is none.
    std::string GetDiskUploadUrl(uint32_t bus, uint32_t unit) override
    {
        ReadLeaseInfo();
        for (const DeviceUrl& device : deviceUrls_) {
            if (DeviceKeyNamesPosition(device.key, bus, unit))
                return Resolved(device.url);
        }
        return std::string();
    }

private:
    // Returns the error instead of throwing it, since Cancel wraps it in a message of its own
    // while AbortQuietly only traces it.
    Common::Error Abort(VixSupp& session)
    {
        ManagedObjectReference lease = lease_;
        ns1__HttpNfcLeaseAbortRequestType request;
        request._USCOREthis = &lease;
        _ns1__HttpNfcLeaseAbortResponse response;
        return session.Call(&VimBinding::HttpNfcLeaseAbort, request, response, MakeSoapFaultControl(0, 1));
    }

    void AbortQuietly(VixSupp& session)
    {
        if (const Common::Error error = Abort(session))
            Common::TraceError(4, error);
        // Cleared whatever the outcome, so no second abort is attempted; the constructor then
        // rethrows its own error instead of the abort's.
        active_ = false;
    }

    // Asks the server for the lease's "error" and "state", again after a
    // second while the state is "initializing", at most
    // kLeaseInitializingRounds times. Throws the lease's error when it is
    // in error.
    void CheckError(VixSupp& session)
    {
        // The flags below are pointers, so they need a variable to point at. With `all` false,
        // only the properties in `pathSet` are asked for.
        bool no = false;
        ns1__PropertySpec property;
        property.type = lease_.GetType();
        property.all = &no;
        property.pathSet = {"error", "state"};
        ManagedObjectReference lease = lease_;
        ns1__ObjectSpec object;
        object.obj = &lease;
        object.skip = &no;
        ns1__PropertyFilterSpec filter;
        filter.propSet.push_back(&property);
        filter.objectSet.push_back(&object);
        ns1__RetrievePropertiesRequestType request;
        request._USCOREthis = session.GetServiceContent().propertyCollector;
        // The request, filter and specifications are linked by address and sent again in each
        // round, so these locals must outlive the loop.
        request.specSet.push_back(&filter);

        for (int round = 1;; ++round) {
            // Made anew for each round, so that nothing of the previous answer is left in it.
            _ns1__RetrievePropertiesResponse response;
            const Common::Error error =
                session.Call(&VimBinding::RetrieveProperties, request, response, MakeSoapFaultControl(0, 1));
            if (error)
                throw error;
            if (response.returnval.size() != 1)
                Common::AssertionFailed("propResult.returnval.size() == 1", __FILE__, __LINE__);
            // An answer without the lease says nothing about its state.
            if (response.returnval.empty() || response.returnval.front() == nullptr)
                throw MakeServerObjectError(COMMON_LOCATION, lease_.GetValue(), "state");
            const auto properties = CreateStaticVixAccessor(*response.returnval.front());
            const std::string state = StateText(properties->Get("state"));
            // Tested before "error", so an error is looked at only once the lease has left this
            // state.
            if (state == kInitializing) {
                // A limit of 3 would allow four requests with three pauses between them; the
                // fourth "initializing" answer throws. The seconds in the message are the sum of
                // the pauses, without the time the requests took.
                if (round > kLeaseInitializingRounds)
                    throw Common::Error(COMMON_LOCATION, kUploadNotReady,
                                        Message(Msg::kVsphereUploadNotReady,
                                                {Common::FromUtf8String(state),
                                                 std::to_wstring(kLeaseInitializingRounds * kLeasePollMs / 1000)}));
                session.Pause(kLeasePollMs);
                continue;
            }
            if (const auto* fault = dynamic_cast<const ns1__LocalizedMethodFault*>(properties->Get("error")))
                throw LeaseError(COMMON_LOCATION, *fault);
            return;
        }
    }

    // Reads the lease's "info" once: the imported machine and the device
    // addresses. Throws 0x53007A when the server's answer names no machine.
    void ReadLeaseInfo()
    {
        // A filled id doubles as the mark that the info was read, so later calls send no request.
        if (!vmId_.empty())
            return;
        std::shared_ptr<VixSupp> session = provider_->GetSupp();
        const auto* info = dynamic_cast<const ns1__HttpNfcLeaseInfo*>(session->GetDynamicProperty(lease_, "info"));
        // Each test guards the dereference after it. An empty id is refused because it would look
        // like info not yet read.
        if (info == nullptr || info->entity == nullptr || info->entity->type == nullptr ||
            *info->entity->type != "VirtualMachine" || info->entity->__item.empty())
            throw MakeServerObjectError(COMMON_LOCATION, lease_.GetValue(), "info");
        std::vector<DeviceUrl> devices;
        for (const ns1__HttpNfcLeaseDeviceUrl* device : info->deviceUrl) {
            if (device != nullptr)
                devices.push_back({device->key, device->importKey, device->url});
        }
        deviceUrls_ = std::move(devices);
        endpoint_ = EndpointAuthority(session->GetBinding().soap_endpoint);
        // Set last: if anything above throws, the id stays empty and the next call reads the info
        // again.
        vmId_ = info->entity->__item;
    }

    // Relies on `endpoint_`, so ReadLeaseInfo has to run first; with an empty endpoint the address
    // comes back unchanged.
    std::string Resolved(const std::string& url) const { return ResolveLeaseUrl(url, endpoint_); }

    std::shared_ptr<VixSuppProvider> provider_;
    ManagedObjectReference lease_;
    bool active_ = true;
    std::string vmId_;
    std::vector<DeviceUrl> deviceUrls_;
    // The highest percentage reported with success.
    uint32_t lastProgress_ = 0;
    // The host (and port) the session calls: it replaces a "*" host.
    std::string endpoint_;
    // The import's configuration points into it.
    std::unique_ptr<VixVMConfigSpec> spec_;
};

}  // namespace

// Looks for "bus:unit" as whole numbers, trying every occurrence. For bus 1, unit 0 and key
// "11:0-1:0", the first "1:0" is rejected for the digit before it, and the second, after the dash,
// matches. In "1:05" the digit after it rejects the match.
bool DeviceKeyNamesPosition(const std::string& key, uint32_t bus, uint32_t unit)
{
    const std::string position = std::to_string(bus) + ":" + std::to_string(unit);
    // The cast is needed because isdigit is undefined for negative values, which a plain char can
    // hold.
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    for (size_t at = key.find(position); at != std::string::npos; at = key.find(position, at + 1)) {
        const size_t after = at + position.size();
        if ((at == 0 || !digit(key[at - 1])) && (after == key.size() || !digit(key[after])))
            return true;
    }
    return false;
}

std::string EndpointAuthority(const char* endpoint)
{
    if (endpoint == nullptr)
        return std::string();
    const std::string text(endpoint);
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos)
        return std::string();
    const size_t from = scheme + 3;
    // When no delimiter follows, the length is far too large and substr stops at the end of the
    // text.
    return text.substr(from, text.find_first_of("/?#", from) - from);
}

std::string ResolveLeaseUrl(const std::string& url, const std::string& authority)
{
    const size_t scheme = url.find("://");
    if (authority.empty() || scheme == std::string::npos)
        return url;
    const size_t from = scheme + 3;
    // Limited to the size because substr throws for a start beyond the end, which npos would be.
    const size_t end = std::min(url.find_first_of("/?#", from), url.size());
    const std::string given = url.substr(from, end - from);
    if (given == "*")
        return url.substr(0, from) + authority + url.substr(end);
    if (given.rfind("*:", 0) != 0)
        return url;
    // Skips just the "*", so the colon, port and path of the given address stay.
    return url.substr(0, from) + AuthorityHost(authority) + url.substr(from + 1);
}

// Drops the port but leaves a host that fits in a URL: "h:443" gives "h", "[a::b]:443" gives
// "[a::b]" and a bare "a::b" gains brackets.
std::string AuthorityHost(const std::string& authority)
{
    if (authority.empty())
        return authority;
    // Handled before the colons are counted, since those inside the brackets do not start a port.
    if (authority.front() == '[') {
        const size_t bracket = authority.find(']');
        return bracket == std::string::npos ? authority : authority.substr(0, bracket + 1);
    }
    const size_t colon = authority.find(':');
    // More than one colon is an IPv6 address written without brackets: it
    // has no port, and a URL needs the brackets around it.
    if (colon != std::string::npos && authority.find(':', colon + 1) != std::string::npos)
        return "[" + authority + "]";
    // Without a colon this is npos, and the whole text is returned.
    return authority.substr(0, colon);
}

// Takes over the configuration and hands it to the controller. Null arguments give a null result
// after the assertion, whereas a failed import throws, with the underlying error as its cause.
std::unique_ptr<VixVMUploadController> CreateUploadableVM(std::shared_ptr<VixSuppProvider> provider,
                                                          const std::string& hostId, const std::string& folderId,
                                                          const std::string& resourcePoolId, const std::wstring& name,
                                                          std::unique_ptr<VixVMConfigSpec> creationSpec)
{
    if (provider == nullptr || creationSpec == nullptr) {
        Common::AssertionFailed("provider && creationSpec", __FILE__, __LINE__);
        return nullptr;
    }
    ManagedObjectReference host("HostSystem", hostId);
    ManagedObjectReference folder("Folder", folderId);
    ManagedObjectReference pool("ResourcePool", resourcePoolId);
    ns1__VirtualMachineImportSpec spec;
    // Only a pointer into the configuration, which therefore must stay alive and unmoved until the
    // call is done.
    spec.configSpec = &creationSpec->GetSpec();

    std::shared_ptr<VixSupp> session = provider->GetSupp();
    ns1__ImportVAppRequestType request;
    request._USCOREthis = &pool;
    request.spec = &spec;
    // An empty reference names no object: the server chooses then.
    request.folder = folderId.empty() ? nullptr : &folder;
    request.host = hostId.empty() ? nullptr : &host;
    _ns1__ImportVAppResponse response;
    Common::Error error = session->Call(&VimBinding::ImportVApp, request, response, MakeSoapFaultControl(0, 1));
    // An answer that does not name a lease is turned into an error here, so that it takes the same
    // path as a failed call.
    if (!error && (response.returnval == nullptr || response.returnval->type == nullptr ||
                   *response.returnval->type != kLeaseType || response.returnval->__item.empty()))
        error = MakeNoTaskError(COMMON_LOCATION);
    if (error) {
        const bool restricted = IsFaultWithTypeId(error, SOAP_TYPE_ns1__RestrictedVersion);
        // An unusable answer brings no SOAP fault with it, so its reason comes from the catalogue;
        // the session's last fault text could belong to something else.
        const std::wstring reason = error.GetCode() == kNoOperationResult
                                        ? std::wstring(Common::GetMessageText(Msg::kVsphereNoOperationResult))
                                        : LastSoapFaultText(*session);
        Common::Error failure(COMMON_LOCATION, kImportFailed,
                              Message(restricted ? Msg::kVsphereImportRestrictedVersion : Msg::kVsphereCreateVmFailed,
                                      {name, reason}));
        failure.SetCause(error);
        throw failure;
    }
    // Waits for the lease in the constructor, so this can still throw after the import itself
    // succeeded.
    return std::make_unique<VMUploadControllerImpl>(std::move(provider), response.returnval->__item,
                                                    std::move(creationSpec));
}

}  // namespace VirtualWareRaw
