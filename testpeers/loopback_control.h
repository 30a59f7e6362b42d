// The control requests of the loopback peers (shared by the Linux and the
// Windows halves of their fixtures).
#pragma once

#include <string>

namespace testpeers::detail {

// Sends GET (or POST with `body`) of `pathAndQuery` to 127.0.0.1:`port` as
// HTTP/1.0 and reads the answer until the peer closes. True with the
// answer's body when the status is 200; otherwise false with `failure` set
// (no connection, no HTTP reply, another status with its body).
bool ControlRequest(int port, const std::string& pathAndQuery, bool post, const std::string& body,
                    std::string& answer, std::string& failure);

}  // namespace testpeers::detail
