// The vSphere web-services session that the ESX credentials check opens. The
// SOAP client itself is later work: it registers its factory here, and until
// then (and in tests that register none) opening a session fails with a clear
// error instead of passing the check.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace VirtualWareRaw {

// A logged-in session; destroying it logs out and releases it.
class VixConnection {
public:
    virtual ~VixConnection() = default;
};

// Opens "https://" + host + "/sdk" and logs in (UTF-8 texts; a time-out of 0
// keeps the SOAP defaults). Throws Common::Error when the host cannot be
// reached or the log-in fails.
using VixConnectionFactory = std::function<std::unique_ptr<VixConnection>(
    const std::string& host, const std::string& user, const std::string& password, uint32_t timeoutSeconds)>;

// Replaces the factory (an empty one removes it). Call it before batches run.
void SetVixConnectionFactory(VixConnectionFactory factory);

// A session from the registered factory. Without one throws Common::Error
// 0x6275F3, as it does when the factory makes no session.
std::unique_ptr<VixConnection> CreateVixConnection(const std::string& host, const std::string& user,
                                                   const std::string& password, uint32_t timeoutSeconds);

}  // namespace VirtualWareRaw
