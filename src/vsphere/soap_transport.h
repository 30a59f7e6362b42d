// The connection under a gSOAP context: TCP and TLS of our own, in place of
// gSOAP's socket and TLS code, so that
// - the server certificate is checked against this machine's trust (the CA
//   certificates of its system stores, with the host name) or accepted when
//   it is exactly the one the user confirmed (its SHA-1 thumbprint);
// - connecting, the handshake, sending and receiving wait in short slices
//   that a CancelSignal ends at once, each bounded by the context's
//   connect_timeout (connect and handshake) or recv_timeout (each wait for
//   reply bytes), as gSOAP reads them (seconds, or microseconds when
//   negative; 0 without limit).
// The context keeps gSOAP's HTTP, cookies and XML; `soap->ssl` points at the
// live TLS session, so gSOAP sends secure cookies and names the host without
// the default port.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/sized_buffer.h"
#include "vsphere/session_options.h"

struct soap;

namespace VirtualWareRaw {

// What the last TLS handshake of a context saw.
struct PeerCertificate {
    // The SHA-1 thumbprint of the server's certificate; empty before any
    // handshake or when the digest failed.
    std::string thumbprint;
    // Why the certificate was refused; empty when it was accepted.
    std::string refusal;
};

struct TransportSettings {
    // DER certificates of the certification authorities to trust.
    std::vector<Core::SizedBuffer> authorities;
    std::string confirmedThumbprint;
    std::shared_ptr<CancelSignal> cancel;
};

// Replaces the context's connection callbacks with ours. Throws
// Common::Error (0x530001 "Failed to initialize SSL context") when the TLS
// context cannot be made or a CA certificate cannot be read.
void InstallTransport(struct soap* soap, TransportSettings settings);

// Null when InstallTransport was not called on the context.
const PeerCertificate* GetPeerCertificate(struct soap* soap);

// True when the context's last failure came from a cancel.
bool WasCancelled(struct soap* soap);

}  // namespace VirtualWareRaw
