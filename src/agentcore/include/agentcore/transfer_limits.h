// How long one libcurl transfer of the agent-core client library may wait.
//
// Every transfer is bounded, so that a peer that accepts a connection and
// then says nothing cannot hold a caller (and the handle it borrowed) for
// ever: the connection, TLS handshake included, must be made within
// `connectSeconds`, and a transfer that moves no byte either way for
// `silenceSeconds` ends with libcurl's time-out. A slow reply that keeps
// arriving is not cut. Values of 0 leave libcurl's defaults (no bound).
#pragma once

namespace ZirnelClient {

struct TransferLimits {
    long connectSeconds = 30;
    long silenceSeconds = 300;
};

}  // namespace ZirnelClient
