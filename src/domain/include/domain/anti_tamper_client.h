// The client of the installed agent's anti-tamper protection service, as the
// installer's operations get it.
//
// The client itself belongs to the registration layer, which lies above this
// one: that layer (or a test) registers how a client is made, and the
// operations ask for one here.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "foundation/non_copyable.h"

namespace AntiTamperProtection {

// The interface of a client of the anti-tamper protection service.
class Client : public Common::NonCopyable {
public:
    virtual ~Client() = default;
    // Whether changing the installed product needs the protection's password.
    // Throws Common::Error: the transport's 0x2470001 when the service cannot
    // be reached, 0x2E30001 when it answers with a status outside 200 to 299,
    // another error when its answer cannot be read.
    virtual bool IsPasswordRequired() = 0;
    // Whether the service accepts the password (only a hash of it is sent).
    // Fails like IsPasswordRequired.
    virtual bool CheckPassword(const std::wstring& password) = 0;
};

using ClientMaker = std::function<std::unique_ptr<Client>()>;

// Sets how CreateClient makes a client (an empty maker removes it). Called at
// start-up, before any operation runs.
void SetClientMaker(ClientMaker maker);

// A new client made by the registered maker, owned by the caller. Throws
// Common::Error 0x624E20 "An internal error." when no maker is registered or
// the maker gives none.
std::unique_ptr<Client> CreateClient();

}  // namespace AntiTamperProtection
