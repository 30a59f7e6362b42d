/*
 * Hands out anti-tamper clients through a process-wide maker function that must be registered
 * first; without one, or when it returns null, CreateClient throws an Internal error.
 */
#include "domain/anti_tamper_client.h"

#include <mutex>
#include <utility>

#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

namespace {

std::mutex g_makerLock;

AntiTamperProtection::ClientMaker& Maker()
{
    static AntiTamperProtection::ClientMaker maker;
    return maker;
}

}  // namespace

void AntiTamperProtection::SetClientMaker(ClientMaker maker)
{
    std::lock_guard lock(g_makerLock);
    Maker() = std::move(maker);
}

std::unique_ptr<AntiTamperProtection::Client> AntiTamperProtection::CreateClient()
{
    ClientMaker maker;
    {
        std::lock_guard lock(g_makerLock);
        maker = Maker();
    }
    // Called on a copy after the lock is released, so a maker that calls SetClientMaker itself
    // does not deadlock.
    std::unique_ptr<Client> client = maker ? maker() : nullptr;
    if (!client)
        throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::Internal,
                            Common::GetMessageText(Msg::kInternalError));
    return client;
}
