// The services of one host (its HostServiceSystem): listed as a snapshot,
// started and stopped by key.
#pragma once

#include <memory>
#include <string>

#include "vsphere/cloner.h"
#include "vsphere/iterator.h"

namespace VirtualWareRaw {

class VixSupp;

class VixService {
public:
    virtual ~VixService() = default;
    virtual bool IsRunning() = 0;
    virtual std::string GetKey() = 0;
    virtual std::string GetLabel() = 0;
};

class VixServiceSystem {
public:
    virtual ~VixServiceSystem() = default;
    // A new iterator (the caller owns it) over the host's services as they
    // are at this call, in the host's order. Throws 0x53007A ("serviceInfo")
    // when the host sends no service list.
    virtual std::unique_ptr<Iterator<VixService>> GetServices() = 0;
    // Start or stop the service with this key (HostService.key). Throws the
    // vSphere fault error of the failed call (fault_conversion.h).
    virtual void Start(const std::string& key) = 0;
    virtual void Stop(const std::string& key) = 0;
};

// The service system of the host with this id (the value of its reference),
// resolved now. Throws 0x53007A ("configManager.serviceSystem") when the host
// names none. The session is shared.
std::unique_ptr<VixServiceSystem> CreateVixServiceSystem(std::shared_ptr<VixSupp> session, const std::string& hostId);

}  // namespace VirtualWareRaw
