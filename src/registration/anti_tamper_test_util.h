// What the tests of the anti-tamper client and of the pages over it share:
// the client's address pointed at a loopback peer for a scope.
#pragma once

#include "net/http_request.h"
#include "registration/anti_tamper_rest_client.h"

namespace anti_tamper_test {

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
