// How many requests the loopback peer received for a path so far (its
// /count route), for tests that must show a request was, or was not, sent.
#pragma once

#include <string>

namespace registration_test {

// `httpUrl`: the peer's plain HTTP address; `path`: the request path exactly
// as sent (percent-encoding included). Every method but HEAD counts.
int PeerRequests(const std::string& httpUrl, const std::string& path);

}  // namespace registration_test
