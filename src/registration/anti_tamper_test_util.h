// What the tests of the anti-tamper client and of the pages over it share:
// the client's address pointed at a loopback peer for a scope.
#pragma once

#include "net/http_request.h"
#include "registration/anti_tamper_rest_client.h"

#ifndef _WIN32
#include "winsim/machine_security.h"
#endif

namespace anti_tamper_test {

// The protection's service runs as LocalSystem, and the client sends the
// password's hash only to such a listener: the peer process that plays it is
// recorded so on the current machine (the stand-in's record). A Windows test
// cannot make a listener run as LocalSystem (beside Wine the peer is a Linux
// process whose account Wine cannot name): there the cases that send the
// hash skip.
#ifdef _WIN32
inline constexpr bool kServiceAccountSettable = false;
#else
inline constexpr bool kServiceAccountSettable = true;
#endif
inline constexpr char kNoServiceAccountReason[] =
    "needs the stand-in: the password's hash goes only to a listener running as LocalSystem, which a test "
    "cannot start on Windows";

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
