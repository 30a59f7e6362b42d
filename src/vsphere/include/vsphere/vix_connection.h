// The entry to the vSphere library: a connection to an ESX host or a vCenter
// server, made from a host name, a user and a password, that hands out the
// clients of the server's inventory. Destroying the last holder of its
// session (the connection and the clients made from it) logs out.
#pragma once

#include <memory>
#include <string>

#include "vsphere/session_options.h"

namespace VirtualWareRaw {

class VixSupp;

// The inventory clients: the part an ESX host and a vCenter share, an ESX
// host's, a vCenter's. Their operations come with the inventory code.
class VixBasicClient {
public:
    virtual ~VixBasicClient() = default;
};
class VixClient {
public:
    virtual ~VixClient() = default;
};
class VixCentralizedClient {
public:
    virtual ~VixCentralizedClient() = default;
};

// Gives each client operation the session it works through.
class VixSuppProvider {
public:
    virtual ~VixSuppProvider() = default;
    virtual std::shared_ptr<VixSupp> GetSupp() = 0;
};

class VixConnection {
public:
    virtual ~VixConnection() = default;
    virtual bool IsVirtualCenter() = 0;
    // The client of an ESX host; throws 0x530040 on a vCenter.
    virtual std::unique_ptr<VixClient> GetEsxHost() = 0;
    // The client of a vCenter; throws 0x530040 on anything else.
    virtual std::unique_ptr<VixCentralizedClient> GetVirtualCenter() = 0;
    virtual std::unique_ptr<VixBasicClient> GetBasicClient() = 0;
};

// A network of the inventory: its object id and its name.
class VixNetwork {
public:
    virtual ~VixNetwork() = default;
    virtual const std::string& GetId() const = 0;
    virtual std::string GetName() const = 0;
};

// Connects and logs in (CreateVixSupp, vix_supp.h). `host` is UTF-8; user and
// password must be valid text: one that is not is refused with an error
// rather than sent as another credential. Throws the session's
// Common::Error unchanged.
std::unique_ptr<VixConnection> CreateVixConnection(const std::string& host, const std::wstring& user,
                                                   const std::wstring& password, int timeout,
                                                   const SessionOptions& options = {});

// The provider that frees the session's earlier replies (PurgeMemory) each
// time an operation asks for the session.
std::shared_ptr<VixSuppProvider> MakePurgeMemorySuppProvider(std::shared_ptr<VixSupp> session);

// Both texts must be non-empty (an assertion otherwise).
std::unique_ptr<VixNetwork> CreateVixNetwork(const std::string& id, const std::string& name);

}  // namespace VirtualWareRaw
