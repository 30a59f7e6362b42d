// What the tests of the anti-tamper client and of the pages over it share:
// the client's address pointed at a loopback peer for a scope, and whether
// this build can make the password's hash.
#pragma once

#include "net/http_request.h"
#include "registration/anti_tamper_rest_client.h"

#ifndef _WIN32
#include "winsim/machine_security.h"
#endif

namespace anti_tamper_test {

#ifdef _WIN32
// libxcrypt is not cross-built for Windows: there the hash fails with its error.
inline constexpr bool kHashAvailable = false;
#else
inline constexpr bool kHashAvailable = true;
#endif
inline constexpr char kNoHashReason[] = "the Windows build has no bcrypt library (libxcrypt is not cross-built)";

// The protection's service runs as LocalSystem, and the client sends the
// password's hash only to such a listener: the peer process that plays it is
// recorded so on the current machine (the stand-in's record; the Windows
// build never gets that far, as it cannot make the hash).
inline void RecordServiceAccount(long processId, const wchar_t* sid = L"S-1-5-18")
{
#ifndef _WIN32
    winsim::SetProcessAccount(static_cast<DWORD>(processId), sid);
#else
    (void)processId;
    (void)sid;
#endif
}

// Points every client made while it lives at one address.
class ScopedEndpoint {
public:
    explicit ScopedEndpoint(const Http::Endpoint& endpoint) : saved_(AntiTamperProtection::DefaultEndpoint)
    {
        AntiTamperProtection::DefaultEndpoint = endpoint;
    }
    ~ScopedEndpoint() { AntiTamperProtection::DefaultEndpoint = saved_; }
    ScopedEndpoint(const ScopedEndpoint&) = delete;
    ScopedEndpoint& operator=(const ScopedEndpoint&) = delete;

private:
    Http::Endpoint saved_;
};

}  // namespace anti_tamper_test
