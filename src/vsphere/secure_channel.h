// One TCP connection, with TLS when asked, whose every wait is bounded and
// can be cancelled. Written against the Windows socket API (the stand-in's
// on Linux) and OpenSSL through memory buffers, so both systems run the same
// code; it knows nothing of SOAP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/sized_buffer.h"
#include "vsphere/session_options.h"

namespace VirtualWareRaw {

// Which server certificates a channel accepts: those that chain to one of
// `authorities` and name the host, and the one whose SHA-1 thumbprint is
// `confirmedThumbprint` exactly. Shared by the channels of a session.
class TlsTrust {
public:
    // Throws Common::Error (0x530001 "Failed to initialize SSL context")
    // when OpenSSL cannot make a context or a certificate cannot be read.
    TlsTrust(const std::vector<Core::SizedBuffer>& authorities, std::string confirmedThumbprint);
    ~TlsTrust();
    TlsTrust(const TlsTrust&) = delete;
    TlsTrust& operator=(const TlsTrust&) = delete;

    void* GetContext() const { return context_; }  // SSL_CTX*
    const std::string& GetConfirmedThumbprint() const { return confirmedThumbprint_; }

private:
    void* context_ = nullptr;
    std::string confirmedThumbprint_;
};

// Milliseconds; 0 waits without limit.
struct ChannelLimits {
    int64_t connect = 0;  // resolving aside: connecting and the TLS handshake
    int64_t receive = 0;  // each wait for bytes
    int64_t send = 0;     // each wait to send
};

class SecureChannel {
public:
    enum class Status { Ok, Failed, TimedOut, Cancelled, Refused, Closed };

    SecureChannel(std::shared_ptr<const TlsTrust> trust, std::shared_ptr<CancelSignal> cancel);
    ~SecureChannel();
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

    // Connects to the first address of `host` that answers, then makes the
    // TLS handshake when `tls`. Refused: the certificate is not accepted.
    Status Open(const std::string& host, int port, bool tls, const ChannelLimits& limits);
    // Sends all bytes.
    Status Send(const char* data, size_t size, const ChannelLimits& limits);
    // Up to `size` bytes into `buffer` once some arrived; `received` is 0
    // unless the status is Ok. Closed: the server ended the connection.
    Status Receive(char* buffer, size_t size, const ChannelLimits& limits, size_t& received);
    // True when the connection is open and the server has not closed it.
    bool IsAlive();
    void Close();

    bool IsOpen() const;
    void* GetSsl() const { return ssl_; }  // SSL*, null without TLS
    // The SHA-1 thumbprint of the last server certificate seen ("" before).
    const std::string& GetThumbprint() const { return thumbprint_; }
    // Why the last certificate was refused.
    const std::string& GetRefusal() const { return refusal_; }
    // What went wrong last, in words.
    const std::string& GetFailure() const { return failure_; }
    // The last socket or TLS error code behind it (0 when none).
    int GetErrorCode() const { return errorCode_; }
    // True when the last Open failed in the TLS handshake or its check.
    bool FailedInHandshake() const { return inHandshake_; }

private:
    // Connect: writable once connected, and a refusal is an error of its own.
    enum class Direction { Read, Write, Connect };
    Status Wait(Direction direction, int64_t limit);
    Status Connect(const std::string& host, int port, int64_t limit);
    Status Handshake(const std::string& host, int64_t limit);
    Status FlushTls(int64_t limit);
    Status FillTls(int64_t limit);
    Status SendRaw(const char* data, size_t size, int64_t limit);
    Status Fail(Status status, const std::string& what, int code);

    std::shared_ptr<const TlsTrust> trust_;
    std::shared_ptr<CancelSignal> cancel_;
    uintptr_t socket_;
    void* ssl_ = nullptr;
    void* tlsIn_ = nullptr;   // BIO* the socket's bytes go into
    void* tlsOut_ = nullptr;  // BIO* the bytes to send come from
    std::string thumbprint_;
    std::string refusal_;
    std::string failure_;
    int errorCode_ = 0;
    bool inHandshake_ = false;
};

// "AB:01:...": each byte as two upper-case hexadecimal digits, joined by ':'.
std::string FormatThumbprint(const unsigned char* digest, size_t length);

}  // namespace VirtualWareRaw
