// The machines view holder: one property filter on the server and the
// update passes that keep the view current.
#include "vsphere/machines_view.h"

#include <algorithm>
#include <utility>

#include "foundation/error.h"
#include "foundation/trace.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/property_collector.h"
#include "vsphere/soap_errors.h"
#include "vsphere/vix_supp.h"
#include "vsphere/vm_view.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace {

using VirtualWareRaw::MachinesView;
using VirtualWareRaw::VixSupp;

// The filter of the machines view, made from the session's root folder.
void CreateViewFilter(VixSupp& session, int apiMajorVersion, std::string& filterId)
{
    const ns1__ServiceContent& content = session.GetServiceContent();
    if (content.rootFolder == nullptr)
        throw VirtualWareRaw::MakeNoConnectionError(COMMON_LOCATION);
    VirtualWareRaw::PropertyCollector(session).CreateFilter(VirtualWareRaw::MakeVMViewObjectSpec(*content.rootFolder),
                                                           VirtualWareRaw::MakeInventoryPropertySpec(apiMajorVersion),
                                                           false, filterId);
}

// The session's receive time-out for the length of one wait: the wait's
// time in seconds from one second on, else in microseconds (negative, as
// the SOAP run time reads it). A wait of 0 ms is bounded by one
// microsecond: the run time reads 0 as no bound at all. The caller's own
// time-out is put back at the end, whatever way the wait ends.
class ReceiveTimeoutScope {
public:
    ReceiveTimeoutScope(VixSupp& session, uint32_t timeoutMs) : soap_(session.GetBinding().soap)
    {
        saved_ = soap_->recv_timeout;
        soap_->recv_timeout = timeoutMs >= 1000 ? static_cast<int>(timeoutMs / 1000)
                              : timeoutMs > 0    ? -static_cast<int>(timeoutMs * 1000)
                                                 : -1;
    }
    ~ReceiveTimeoutScope() { soap_->recv_timeout = saved_; }
    ReceiveTimeoutScope(const ReceiveTimeoutScope&) = delete;
    ReceiveTimeoutScope& operator=(const ReceiveTimeoutScope&) = delete;

private:
    struct soap* soap_;
    int saved_ = 0;
};

// A call that failed because the connection did: it could not be made
// (the run time's TCP error, 28) or it ended under the call (end of file).
bool ConnectionLost(const Common::Error& error)
{
    return VirtualWareRaw::IsSoapError(error, SOAP_TCP_ERROR) || VirtualWareRaw::IsSoapError(error, SOAP_EOF);
}

}  // namespace

void VirtualWareRaw::PruneUnavailableHosts(MachinesView& view)
{
    std::list<std::string> removed;
    view.Hosts.remove_if([&removed](const HostRecord& host) {
        const bool unavailable = host.ConnectionState != 0 || host.InMaintenanceMode;
        if (unavailable)
            removed.push_back(host.Id);
        return unavailable;
    });
    if (removed.empty())
        return;
    for (ComputeResourceRecord& compute : view.ComputeResources) {
        compute.HostIds.remove_if([&removed](const std::string& id) {
            return std::find(removed.begin(), removed.end(), id) != removed.end();
        });
    }
    view.ComputeResources.remove_if(
        [](const ComputeResourceRecord& compute) { return !compute.Cluster && compute.HostIds.empty(); });
}

void VirtualWareRaw::PruneMachinesView(MachinesView& view)
{
    PruneUnavailableHosts(view);
    view.VirtualMachines.remove_if([](const VirtualMachine& machine) { return machine.ConnectionState != 0; });
}

VirtualWareRaw::MachinesViewUpdateHolder::MachinesViewUpdateHolder(int apiMajorVersion, int apiMinorVersion)
    : apiMajorVersion_(apiMajorVersion), apiMinorVersion_(apiMinorVersion)
{
}

VirtualWareRaw::MachinesViewUpdateHolder::State VirtualWareRaw::MachinesViewUpdateHolder::CopyState() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return state_;
}

VirtualWareRaw::MachinesViewUpdateHolder::State VirtualWareRaw::MachinesViewUpdateHolder::FilterOnly(
    const std::string& filterId)
{
    State state;
    state.FilterId = filterId;
    return state;
}

void VirtualWareRaw::MachinesViewUpdateHolder::StoreState(State state)
{
    const std::lock_guard<std::mutex> guard(lock_);
    state_ = std::move(state);
}

VirtualWareRaw::MachinesView VirtualWareRaw::MachinesViewUpdateHolder::GetView() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return state_.View;
}

std::string VirtualWareRaw::MachinesViewUpdateHolder::GetFilterId() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return state_.FilterId;
}

std::string VirtualWareRaw::MachinesViewUpdateHolder::GetVersion() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return state_.Version;
}

// A pass that made a filter and then failed keeps that filter, with no
// version and an empty view, for the next pass: a filter the holder forgot
// would stay on the server, and the next pass's new one beside it would
// make every object enter the view twice. A failed pass is thrown: the
// caller would otherwise take the old picture for the server's current one.
void VirtualWareRaw::MachinesViewUpdateHolder::Refresh(VixSupp& session)
{
    const std::lock_guard<std::mutex> pass(passes_);
    State state = CopyState();
    std::string created;
    auto apply = [&]() {
        if (state.FilterId.empty()) {
            CreateViewFilter(session, apiMajorVersion_, state.FilterId);
            created = state.FilterId;
        }
        PropertyCollector(session).CheckForUpdates(MakeInventoryUpdatesHandler(state.View), state.Version);
    };
    try {
        apply();
    } catch (const Common::Error& error) {
        if (!IsFault(error, "InvalidCollectorVersion")) {
            // The previous picture stays for the next pass to bring up to
            // date, but this one has failed.
            if (!created.empty())
                StoreState(FilterOnly(created));
            throw;
        }
        // The server no longer knows the version: the view is made anew from
        // a new filter, and the old one goes, or it would report beside it.
        try {
            PropertyCollector(session).DestroyPropertyFilter(state.FilterId);
        } catch (const Common::Error& destroyError) {
            Common::TraceError(2, destroyError);
        }
        state = State();
        created.clear();
        try {
            apply();
        } catch (const Common::Error&) {
            StoreState(FilterOnly(created));
            throw;
        }
    }
    StoreState(std::move(state));
}

void VirtualWareRaw::MachinesViewUpdateHolder::WaitForChanges(VixSupp& session, uint32_t timeoutMs)
{
    const std::lock_guard<std::mutex> pass(passes_);
    State state = CopyState();
    std::string created;
    try {
        if (state.FilterId.empty()) {
            CreateViewFilter(session, apiMajorVersion_, state.FilterId);
            created = state.FilterId;
        }
        const ReceiveTimeoutScope timeout(session, timeoutMs);
        PropertyCollector(session).WaitForUpdates(MakeInventoryUpdatesHandler(state.View), state.Version);
    } catch (const Common::Error&) {
        if (!created.empty())
            StoreState(FilterOnly(created));
        throw;
    }
    StoreState(std::move(state));
}

void VirtualWareRaw::MachinesViewUpdateHolder::Reset(VixSupp& session)
{
    const std::lock_guard<std::mutex> pass(passes_);
    const State state = CopyState();
    try {
        PropertyCollector collector(session);
        if (!state.Version.empty())
            collector.CancelWaitForUpdates();
        if (!state.FilterId.empty())
            collector.DestroyPropertyFilter(state.FilterId);
    } catch (const Common::Error& error) {
        if (!ConnectionLost(error))
            throw;
        // The filter, its version and its view belonged to the session of
        // the lost connection: kept, they would spare the next session's
        // first pass its new filter and leave it with a dead one. Closing
        // the connection lets the next call start a new one.
        StoreState(State());
        struct soap* soap = session.GetBinding().soap;
        soap->keep_alive = 0;
        if (soap->fclose != nullptr && soap->fclose(soap) != SOAP_OK)
            throw;
        Common::TraceError(2, error);
        return;
    }
    StoreState(State());
}
