// Keeps the host's disk leases (HostDiskManagerLease) alive while the blocks
// of a snapshot's disk are read: a keeper renews every lease registered with
// it from a thread of its own, at 45 % of the lease's time-out, through a
// session cloned for that thread; callers get a holder whose destruction
// releases the lease.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error.h"

namespace VirtualWareRaw {

class VixSupp;
class VixSuppProvider;

struct VixLeaseDescriptor {
    // The value of the HostDiskManagerLease reference.
    std::string LeaseID;
    uint32_t LeaseTimeoutSeconds = 0;
};

class VixLeaseHolder {
public:
    // Releases the lease unless Release did; a failure is traced, not thrown.
    virtual ~VixLeaseHolder() = default;
    // Releases the lease once; a thrown failure leaves it held, so a later
    // Release or the destructor tries again.
    virtual void Release() = 0;
    // Whether the lease may still be trusted (VixLeaseKeeper::GetLeaseStatus).
    virtual void GetStatus(Common::Error& status) = 0;
};

class VixLeaseKeeper {
public:
    // Stops and joins the thread, then releases every lease still held.
    virtual ~VixLeaseKeeper() = default;
    // Registers the lease for renewal; the holder keeps the keeper alive.
    virtual std::unique_ptr<VixLeaseHolder> MakeAutoKeepLeaseHolder(const VixLeaseDescriptor& lease) = 0;
    // Stops renewing the lease and releases it through the provider's
    // session; throws the call's error (the lease is no longer kept then).
    virtual void ReleaseLease(const std::string& leaseId) = 0;
    // Renews the lease at once. Empty: the lease is fine. Otherwise 0x53015E
    // when the keeper does not hold it, 0x53015F when its last renewal
    // attempt is older than its time-out, else the renewal's own error.
    virtual void GetLeaseStatus(const std::string& leaseId, Common::Error& status) = 0;
};

// Gives each user the one keeper of a client.
class VixLeaseKeeperProvider {
public:
    virtual ~VixLeaseKeeperProvider() = default;
    virtual std::shared_ptr<VixLeaseKeeper> GetLeaseKeeper() = 0;
};

// Clones the provider's session for the keeper's thread and starts it.
// Throws what the clone and the thread's start throw.
std::shared_ptr<VixLeaseKeeper> CreateVixLeaseKeeper(std::shared_ptr<VixSuppProvider> provider);

// The two lease calls (no reattempt, one re-login); a failure is thrown.
void VixRenewLease(VixSupp& session, const std::string& leaseId);
void VixReleaseLease(VixSupp& session, const std::string& leaseId);

}  // namespace VirtualWareRaw
