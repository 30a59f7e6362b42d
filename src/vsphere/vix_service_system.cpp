/*
 * Lists a host's services and starts or stops them by key over the session's SOAP binding.
 * Construction resolves the host id to its service system and keeps that reference's type and id
 * as strings, from which later requests rebuild it. Each listing reads the service info again and
 * copies it into plain value objects, so a list taken earlier doesn't show a later start or stop.
 * A property that is absent or of the wrong type is thrown as a server object error, a failed call
 * as the session's last SOAP error.
 */
#include "vsphere/vix_service_system.h"

#include <utility>
#include <vector>

#include "foundation/safe_assert.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/property_paths.h"
#include "vsphere/soap_errors.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace {

constexpr char kServiceSystemPath[] = "configManager.serviceSystem";
constexpr char kServiceInfoPath[] = "serviceInfo";

class VixServiceImpl final : public VirtualWareRaw::VixService, public VirtualWareRaw::Cloner<VirtualWareRaw::VixService> {
public:
    VixServiceImpl(bool running, std::string key, std::string label)
        : running_(running), key_(std::move(key)), label_(std::move(label))
    {
    }
    bool IsRunning() override { return running_; }
    std::string GetKey() override { return key_; }
    std::string GetLabel() override { return label_; }
    std::unique_ptr<VirtualWareRaw::VixService> Clone() override { return std::make_unique<VixServiceImpl>(*this); }

private:
    bool running_;
    std::string key_;
    std::string label_;
};

class VixServiceSystemImpl final : public VirtualWareRaw::VixServiceSystem {
public:
    VixServiceSystemImpl(std::shared_ptr<VirtualWareRaw::VixSupp> session, std::string hostId)
        : session_(std::move(session)), hostId_(std::move(hostId))
    {
        const VirtualWareRaw::ManagedObjectReference host(VirtualWareRaw::TypeNames::kHostSystem, hostId_);
        // The cast gives null both for a missing value and for one of another type, so the one
        // check below covers the two cases.
        auto* system = dynamic_cast<ns1__ManagedObjectReference*>(session_->GetDynamicProperty(host, kServiceSystemPath));
        if (system == nullptr) {
            Common::AssertionFailed("!\"Failed to recive host service system\"", __FILE__, __LINE__);
            throw VirtualWareRaw::MakeServerObjectError(COMMON_LOCATION, hostId_, kServiceSystemPath);
        }
        // The type may be absent from the reply, hence the fallback. Copying both parts into
        // strings leaves nothing here pointing into the reply.
        systemType_ = system->type != nullptr ? *system->type : std::string("HostServiceSystem");
        systemId_ = system->__item;
    }

    std::unique_ptr<VirtualWareRaw::Iterator<VirtualWareRaw::VixService>> GetServices() override
    {
        return std::make_unique<VirtualWareRaw::ObjectsArrayIterator<VirtualWareRaw::VixService, VixServiceImpl>>(
            ServiceInfo());
    }

    // The member pointer alone selects the operation: Switch deduces its request and response
    // types from it.
    void Start(const std::string& key) override { Switch(&VirtualWareRaw::VimBinding::StartService, key); }
    void Stop(const std::string& key) override { Switch(&VirtualWareRaw::VimBinding::StopService, key); }

private:
    std::vector<VixServiceImpl> ServiceInfo()
    {
        const VirtualWareRaw::ManagedObjectReference system(systemType_, systemId_);
        auto* info = dynamic_cast<ns1__HostServiceInfo*>(session_->GetDynamicProperty(system, kServiceInfoPath));
        if (info == nullptr) {
            Common::AssertionFailed("!\"Failed to recive host service info\"", __FILE__, __LINE__);
            throw VirtualWareRaw::MakeServerObjectError(COMMON_LOCATION, hostId_, kServiceInfoPath);
        }
        std::vector<VixServiceImpl> services;
        services.reserve(info->service.size());
        // The host's order is kept and null entries are dropped, so the result can be shorter than
        // the reserved size.
        for (const ns1__HostService* service : info->service) {
            if (service != nullptr)
                services.emplace_back(service->running, service->key, service->label);
        }
        return services;
    }

    // StartService and StopService share their request shape.
    template <typename Request, typename Response>
    void Switch(int (VirtualWareRaw::VimBinding::*method)(Request*, Response&), const std::string& key)
    {
        // The request holds only the address of this local, which therefore has to outlive the
        // call below.
        VirtualWareRaw::ManagedObjectReference system(systemType_, systemId_);
        Request request;
        request._USCOREthis = &system;
        request.id = key;
        Response response;
        const Common::Error error =
            session_->Call(method, request, response, VirtualWareRaw::MakeSoapFaultControl(0, 1));
        // What is thrown is built from the session's last error, so no other call on the session
        // may be put between the two.
        if (error)
            throw session_->MakeLastSoapError(COMMON_LOCATION);
    }

    std::shared_ptr<VirtualWareRaw::VixSupp> session_;
    std::string hostId_;
    std::string systemType_;
    std::string systemId_;
};

}  // namespace

std::unique_ptr<VirtualWareRaw::VixServiceSystem> VirtualWareRaw::CreateVixServiceSystem(std::shared_ptr<VixSupp> session,
                                                                                         const std::string& hostId)
{
    return std::make_unique<VixServiceSystemImpl>(std::move(session), hostId);
}
