/*
 * Holds one process-wide connection factory behind a mutex and makes connections through it.
 * SetVixConnectionFactory stores the callable, and CreateVixConnection copies it under the lock
 * and calls the copy. A factory has to be set before the first connection is asked for, or the
 * call throws.
 */
#include "logic/vsphere_connection.h"

#include <mutex>
#include <utility>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logic/error_codes.h"

namespace {

std::mutex& FactoryLock()
{
    static std::mutex lock;
    return lock;
}

VirtualWareRaw::VixConnectionFactory& Factory()
{
    static VirtualWareRaw::VixConnectionFactory factory;
    return factory;
}

}  // namespace

void VirtualWareRaw::SetVixConnectionFactory(VixConnectionFactory factory)
{
    std::lock_guard guard(FactoryLock());
    Factory() = std::move(factory);
}

std::unique_ptr<VirtualWareRaw::VixConnection> VirtualWareRaw::CreateVixConnection(const std::string& host,
                                                                                   const std::string& user,
                                                                                   const std::string& password,
                                                                                   uint32_t timeoutSeconds)
{
    // Calling a copy after the lock is released keeps a slow connection attempt from blocking
    // other callers, and lets the factory itself call SetVixConnectionFactory without deadlock.
    VixConnectionFactory factory;
    {
        std::lock_guard guard(FactoryLock());
        factory = Factory();
    }
    if (!factory)
        throw Common::Error(COMMON_LOCATION, VexaInstaller::ErrorCode::VSphereConnectionUnavailable,
                            Common::GetMessageText(Msg::kVSphereConnectionUnavailable));
    auto connection = factory(host, user, password, timeoutSeconds);
    // A null result becomes the same error as a missing factory, so callers need no null check.
    if (connection == nullptr)
        throw Common::Error(COMMON_LOCATION, VexaInstaller::ErrorCode::VSphereConnectionUnavailable,
                            Common::GetMessageText(Msg::kVSphereConnectionUnavailable));
    return connection;
}
