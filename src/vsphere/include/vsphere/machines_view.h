// The machines view of a client: the server's folders, datacenters, virtual
// machines, compute resources, hosts, resource pools and vApps, kept current
// through a property filter on the server and its incremental updates
// instead of reading everything again.
//
// A holder is shared (std::shared_ptr) by a vCenter client and the host
// clients it made. Its state (the filter's id, the last update version and
// the view) is guarded by a lock; every pass copies the state under the
// lock, talks to the server without holding it and stores the copies back
// under it, so a reader always sees a complete earlier or later state.
// Passes on one holder (Refresh, WaitForChanges, Reset) run one at a time: a
// pass started later waits for the running one, so an older pass can never
// overwrite a newer view. A pass that made the filter and then failed keeps
// the filter for the next pass (with no version and an empty view), so no
// filter the holder forgot stays on the server beside a new one.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "vsphere/records.h"

namespace VirtualWareRaw {

class VixSupp;

// The six lists of the view, in the order folders, datacenters, virtual
// machines, compute resources, hosts, resource pools (vApps among them).
using MachinesView = InventoryView;

// Removes every host that is not connected or is in maintenance mode; the id
// of each host removed leaves every compute resource's host ids, and a
// compute resource that is no cluster and has no host left is removed too.
void PruneUnavailableHosts(MachinesView& view);
// What a client hands out: PruneUnavailableHosts, then every virtual machine
// whose connection state is not connected (0) removed.
void PruneMachinesView(MachinesView& view);

class MachinesViewUpdateHolder {
public:
    // The server's API version chooses the properties the filter asks for.
    MachinesViewUpdateHolder(int apiMajorVersion, int apiMinorVersion);
    MachinesViewUpdateHolder(const MachinesViewUpdateHolder&) = delete;
    MachinesViewUpdateHolder& operator=(const MachinesViewUpdateHolder&) = delete;

    // One pass that does not wait: creates the filter when there is none
    // (the first pass receives the whole view), then applies what changed
    // since the last version (CheckForUpdates). When the server no longer
    // knows the version (InvalidCollectorVersion) the view is rebuilt in the
    // same call from a new filter, and a failure of that rebuild is thrown;
    // any other failure keeps the previous state (a filter the failed pass
    // made included) and is thrown too.
    void Refresh(VixSupp& session);
    // Like Refresh, but waits on the server (WaitForUpdates) for a change, at
    // most `timeoutMs` milliseconds (whole seconds from one second on; 0
    // waits as little as the connection allows, never without bound): the
    // session's receive time-out is set for the call and put back
    // afterwards. A wait that runs out is the SOAP failure of a receive that
    // timed out. Every failure is thrown and the state is then left as it
    // was.
    void WaitForChanges(VixSupp& session, uint32_t timeoutMs);
    // Cancels a pending wait of the session, destroys the filter on the
    // server and empties the state; it waits for a running pass. A failure
    // because the connection was lost (a SOAP failure 0x5300CA with the run
    // time's TCP error 28, or its end of file) empties the state as well
    // (what it held belonged to the lost session) and closes the session's
    // connection; when that succeeds the failure is not thrown. Every other
    // failure is thrown and leaves the state as it was.
    void Reset(VixSupp& session);

    // A copy of the view as the last pass stored it.
    MachinesView GetView() const;
    // The server-side filter's id (empty: none) and the last update version
    // (empty: before the first pass).
    std::string GetFilterId() const;
    std::string GetVersion() const;
    int GetApiMajorVersion() const { return apiMajorVersion_; }
    int GetApiMinorVersion() const { return apiMinorVersion_; }

private:
    struct State {
        std::string FilterId;
        std::string Version;
        MachinesView View;
    };

    State CopyState() const;
    // The state of a new filter that has given nothing yet.
    static State FilterOnly(const std::string& filterId);
    void StoreState(State state);

    const int apiMajorVersion_;
    const int apiMinorVersion_;
    // Guards state_ only; never held during a server call.
    mutable std::mutex lock_;
    State state_;
    // Held for the whole of a pass, so passes run one at a time.
    std::mutex passes_;
};

}  // namespace VirtualWareRaw
