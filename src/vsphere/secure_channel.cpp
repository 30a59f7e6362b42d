/*
 * Carries bytes over one non-blocking TCP socket, plain or through OpenSSL, and turns each outcome
 * into a Status with a stored text and code. OpenSSL never touches the socket: it reads from and
 * writes to two memory buffers, which FillTls and FlushTls move to and from the network. Open must
 * succeed before Send or Receive; it connects, then runs the handshake and judges the certificate
 * against the shared TlsTrust. Blocked socket operations end up in Wait, which polls in short
 * slices so that a cancel or a time limit is noticed.
 */
#include "secure_channel.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "foundation/strings.h"
#include "net/addr_supp.h"
#include "net/interruptible_socket.h"
#include "vsphere/soap_errors.h"

namespace {

using Status = VirtualWareRaw::SecureChannel::Status;
using Clock = std::chrono::steady_clock;

// A blocked step looks at the cancel signal this often.
constexpr int64_t kSliceMs = 100;
// Size of the stack buffer for one receive. A TLS record that does not fit simply takes several
// rounds, because the engine keeps asking for more.
constexpr size_t kReceiveChunk = 16384;

// The class keeps the socket as a uintptr_t so that its header needs no Windows socket header.
SOCKET AsSocket(uintptr_t value)
{
    return static_cast<SOCKET>(value);
}

SSL* AsSsl(void* ssl)
{
    return static_cast<SSL*>(ssl);
}

BIO* AsBio(void* bio)
{
    return static_cast<BIO*>(bio);
}

// Takes the oldest queued error and empties the rest of the queue, so a second call right after
// the first only finds "no further detail". Call it once per failure, before any cleanup that
// might change the queue.
std::string OpenSslErrorText()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "no further detail";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The end of a wait of `limit` milliseconds that starts now (none for 0).
class Deadline {
public:
    // With a limit of 0 or less, limited_ is false and end_ is never looked at.
    explicit Deadline(int64_t limit) : limited_(limit > 0), end_(Clock::now() + std::chrono::milliseconds(limit)) {}
    bool Passed() const { return limited_ && Clock::now() >= end_; }
    // The milliseconds left (at least 1), or 0 when there is no limit.
    int64_t Remaining() const
    {
        if (!limited_)
            return 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
        // Never 0 for a limited deadline, even an expired one, because Wait would take 0 as "no
        // limit".
        return std::max<int64_t>(1, left);
    }
    // The next slice: at most kSliceMs, at most what is left.
    int64_t Slice() const
    {
        if (!limited_)
            return kSliceMs;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
        // The deadline can pass between the caller's check and this line; the lower bound then
        // gives 0 rather than a negative wait. With 250 ms left the slices are about 100, 100 and
        // 50 ms.
        return std::clamp<int64_t>(left, 0, kSliceMs);
    }

private:
    bool limited_;
    Clock::time_point end_;
};

timeval Interval(int64_t milliseconds)
{
    timeval interval{};
    // 1500 ms becomes 1 second and 500000 microseconds.
    interval.tv_sec = static_cast<decltype(interval.tv_sec)>(milliseconds / 1000);
    interval.tv_usec = static_cast<decltype(interval.tv_usec)>((milliseconds % 1000) * 1000);
    return interval;
}

// An IPv4 or IPv6 address rather than a name, as the certificate check reads it.
bool IsAddressLiteral(const std::string& host)
{
    // A null result means the text is no address. The free call accepts null, so both outcomes
    // share it.
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
    const bool literal = address != nullptr;
    ASN1_OCTET_STRING_free(address);
    return literal;
}

}  // namespace

// The bytes AB 01 give "AB:01", and a length of 0 gives an empty text. Handshake compares this
// text exactly with the confirmed thumbprint, so a change of case or separator here would stop
// confirmed certificates from matching.
std::string VirtualWareRaw::FormatThumbprint(const unsigned char* digest, size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        // Two digits and the terminating null.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", digest[i]);
        if (i != 0)
            text += ':';
        text += pair;
    }
    return text;
}

// A destructor does not run for an object whose constructor throws, so each failure path below
// frees the context itself before it throws.
VirtualWareRaw::TlsTrust::TlsTrust(const std::vector<Core::SizedBuffer>& authorities, std::string confirmedThumbprint)
    : confirmedThumbprint_(std::move(confirmedThumbprint))
{
    OPENSSL_init_ssl(0, nullptr);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr)
        throw MakeSslContextError(COMMON_LOCATION, Common::FromUtf8String(OpenSslErrorText()));
    context_ = context;
    // The handshake goes on whatever the check says: the channel decides
    // afterwards, so that a certificate the user confirmed can still pass.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    for (const Core::SizedBuffer& der : authorities) {
        // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a local copy
        // and the buffer keeps its own.
        const unsigned char* bytes = der.data.get();
        X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size));
        if (certificate == nullptr) {
            // The text is read before the context is freed, so the cleanup cannot disturb the
            // error queue.
            const std::string reason = OpenSslErrorText();
            SSL_CTX_free(context);
            context_ = nullptr;
            throw MakeSslContextError(COMMON_LOCATION, Common::FromUtf8String(reason));
        }
        if (X509_STORE_add_cert(store, certificate) != 1) {
            // The same authority in two stores (CA and ROOT) is no fault.
            const unsigned long code = ERR_peek_last_error();
            if (ERR_GET_LIB(code) != ERR_LIB_X509 || ERR_GET_REASON(code) != X509_R_CERT_ALREADY_IN_HASH_TABLE) {
                const std::string reason = OpenSslErrorText();
                X509_free(certificate);
                SSL_CTX_free(context);
                context_ = nullptr;
                throw MakeSslContextError(COMMON_LOCATION, Common::FromUtf8String(reason));
            }
            // A leftover entry would be taken for the cause of a later, unrelated failure, since
            // both OpenSslErrorText and SSL_get_error look at this queue.
            ERR_clear_error();
        }
        // The store holds its own reference to a certificate it accepted, so ours is released here
        // for added and duplicate ones alike.
        X509_free(certificate);
    }
}

VirtualWareRaw::TlsTrust::~TlsTrust()
{
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

// Opens nothing yet. The cancel signal may be null, which makes the waits uncancellable; the trust
// must not be null once Open is called with TLS, because Handshake uses it unchecked.
VirtualWareRaw::SecureChannel::SecureChannel(std::shared_ptr<const TlsTrust> trust,
                                             std::shared_ptr<CancelSignal> cancel)
    : trust_(std::move(trust)), cancel_(std::move(cancel)), socket_(static_cast<uintptr_t>(INVALID_SOCKET))
{
}

VirtualWareRaw::SecureChannel::~SecureChannel()
{
    Close();
}

bool VirtualWareRaw::SecureChannel::IsOpen() const
{
    return AsSocket(socket_) != INVALID_SOCKET;
}

// Can be called repeatedly and on a channel that never opened. It leaves the failure text, error
// code, refusal and thumbprint alone, so a caller can still read them after a failed Open has
// closed the channel.
void VirtualWareRaw::SecureChannel::Close()
{
    if (ssl_ != nullptr) {
        // Freeing the session frees both memory buffers it owns.
        SSL_free(AsSsl(ssl_));
        ssl_ = nullptr;
        tlsIn_ = nullptr;
        tlsOut_ = nullptr;
    }
    if (IsOpen()) {
        ::closesocket(AsSocket(socket_));
        socket_ = static_cast<uintptr_t>(INVALID_SOCKET);
    }
}

// Stores the details and hands the status back, so that a caller can report and return in one
// statement. A later success does not erase them; Open clears them at its start.
VirtualWareRaw::SecureChannel::Status VirtualWareRaw::SecureChannel::Fail(Status status, const std::string& what,
                                                                          int code)
{
    failure_ = what;
    errorCode_ = code;
    return status;
}

// Waits until the socket is ready, in slices of at most kSliceMs. The cancel is looked at before
// the deadline in each round, so it wins when both apply, and a signal already cancelled returns
// without any wait. A limit of 0 leaves only readiness, an error or the cancel to end the loop.
VirtualWareRaw::SecureChannel::Status VirtualWareRaw::SecureChannel::Wait(Direction direction, int64_t limit)
{
    const bool connecting = direction == Direction::Connect;
    const Deadline deadline(limit);
    for (;;) {
        if (cancel_ != nullptr && cancel_->IsCancelled())
            return Fail(Status::Cancelled, "cancelled", 0);
        if (deadline.Passed())
            return Fail(Status::TimedOut, connecting ? "connect timed out" : "timed out waiting for the server", 0);
        // select overwrites the sets it is given, so they are built afresh for each slice.
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(AsSocket(socket_), &ready);
        FD_SET(AsSocket(socket_), &failed);
        const int64_t slice = deadline.Slice();
        timeval wait = Interval(slice);
        // Winsock ignores the first argument. Connect shares the write set with Write, because a
        // socket turns writable once its connection is made.
        const int count = ::select(0, direction == Direction::Read ? &ready : nullptr,
                                   direction == Direction::Read ? nullptr : &ready, &failed, &wait);
        if (count == SOCKET_ERROR)
            return Fail(Status::Failed,
                        connecting ? "waiting for the connection failed" : "waiting on the socket failed",
                        ::WSAGetLastError());
        // A refused connection shows only in the exception set.
        if (connecting && FD_ISSET(AsSocket(socket_), &failed))
            return Fail(Status::Failed, "connection refused", WSAECONNREFUSED);
        // A count of 0 only means that this slice ran out, so the loop goes back to the cancel and
        // deadline checks.
        if (count > 0)
            return Status::Ok;
    }
}

// Tries the resolved addresses in order and leaves the first one that connects open in socket_. An
// address that fails is closed before the next is tried, and if none works the status and text of
// the last failure remain.
VirtualWareRaw::SecureChannel::Status VirtualWareRaw::SecureChannel::Connect(const std::string& host, int port,
                                                                             int64_t limit)
{
    std::vector<Network::SocketAddress> addresses;
    if (!Network::ResolveAddresses(addresses, host.c_str(), 0, SOCK_STREAM, 0, static_cast<uint32_t>(port)))
        return Fail(Status::Failed, "the host name cannot be resolved", ::WSAGetLastError());
    // Also the answer if resolving succeeds but yields no address.
    Status status = Status::Failed;
    for (const Network::SocketAddress& address : addresses) {
        const auto* name = reinterpret_cast<const sockaddr*>(address.buffer);
        const SOCKET socket = Network::CreateSocket(name->sa_family, SOCK_STREAM, IPPROTO_TCP);
        if (socket == INVALID_SOCKET) {
            status = Fail(Status::Failed, "a socket cannot be made", ::WSAGetLastError());
            continue;
        }
        // Stored before the steps that can fail, so that Close can release it on each of those
        // paths.
        socket_ = static_cast<uintptr_t>(socket);
        // A request leaves in two writes (the HTTP header, then the body):
        // with Nagle's algorithm the second waits for the server's delayed
        // acknowledgement of the first, 40 ms on Linux and up to 200 ms on
        // Windows, on every call. Without the option a call is only slower.
        const BOOL noDelay = TRUE;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
        // A non-blocking socket makes connect, send and recv return at once with WSAEWOULDBLOCK
        // when they cannot go on. The waiting then happens in Wait; a blocking call would not
        // notice the cancel signal.
        u_long nonBlocking = 1;
        if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
            status = Fail(Status::Failed, "the socket cannot be made non-blocking", ::WSAGetLastError());
            Close();
            continue;
        }
        if (::connect(socket, name, static_cast<int>(address.length)) == 0)
            return Status::Ok;
        const int error = ::WSAGetLastError();
        // These two codes mean the connection is under way; another code is final for this
        // address.
        if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS) {
            status = Fail(Status::Failed, "connect failed", error);
            Close();
            continue;
        }
        status = Wait(Direction::Connect, limit);
        if (status == Status::Ok)
            return status;
        Close();
        // A refusal moves on to the next address, but a cancel or an expired limit ends the whole
        // attempt.
        if (status == Status::Cancelled || status == Status::TimedOut)
            return status;
    }
    return status;
}

VirtualWareRaw::SecureChannel::Status VirtualWareRaw::SecureChannel::SendRaw(const char* data, size_t size,
                                                                             int64_t limit)
{
    while (size > 0) {
        // send takes an int length, and the cap of 1 MiB keeps the cast in range for a body of
        // whatever size.
        const int chunk = static_cast<int>(std::min<size_t>(size, 1u << 20));
        const int sent = ::send(AsSocket(socket_), data, chunk, 0);
        if (sent > 0) {
            // send may accept only part of the chunk, so the position moves by what was really
            // taken.
            data += sent;
            size -= static_cast<size_t>(sent);
            continue;
        }
        const int error = ::WSAGetLastError();
        if (sent == SOCKET_ERROR && error == WSAEWOULDBLOCK) {
            // Each wait gets the full limit again, so it bounds a stall and not the whole
            // transfer. A large body may take longer than the limit as long as bytes keep moving.
            const Status status = Wait(Direction::Write, limit);
            if (status != Status::Ok)
                return status;
            continue;
        }
        return Fail(Status::Failed, "send failed", error);
    }
    return Status::Ok;
}

// Sends what the TLS engine has written.
VirtualWareRaw::SecureChannel::Status VirtualWareRaw::SecureChannel::FlushTls(int64_t limit)
{
    char* pending = nullptr;
    // pending points into the buffer's own memory and is not a copy, so the reset must come after
    // SendRaw has finished with it.
    const long size = BIO_get_mem_data(AsBio(tlsOut_), &pending);
    if (size <= 0)
        return Status::Ok;
    const Status status = SendRaw(pending, static_cast<size_t>(size), limit);
    (void)BIO_reset(AsBio(tlsOut_));
    return status;
}

// Waits for bytes from the server and hands them to the TLS engine.
VirtualWareRaw::SecureChannel::Status VirtualWareRaw::SecureChannel::FillTls(int64_t limit)
{
    char chunk[kReceiveChunk];
    for (;;) {
        // Reads first and waits only when nothing is there, so bytes that have already arrived
        // cost no select call.
        const int count = ::recv(AsSocket(socket_), chunk, sizeof chunk, 0);
        if (count > 0) {
            BIO_write(AsBio(tlsIn_), chunk, count);
            return Status::Ok;
        }
        // A count of 0 is the orderly end of the stream, which callers must be able to tell from
        // an error.
        if (count == 0)
            return Fail(Status::Closed, "the server closed the connection", 0);
        const int error = ::WSAGetLastError();
        if (error != WSAEWOULDBLOCK)
            return Fail(Status::Failed, "receive failed", error);
        const Status status = Wait(Direction::Read, limit);
        if (status != Status::Ok)
            return status;
    }
}

// Runs the TLS handshake on the connected socket, then decides on the certificate. It does not
// close the channel on failure: Open does that for every status but Ok.
VirtualWareRaw::SecureChannel::Status VirtualWareRaw::SecureChannel::Handshake(const std::string& host,
                                                                               int64_t limit)
{
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(trust_->GetContext()));
    if (ssl == nullptr)
        return Fail(Status::Failed, "TLS: " + OpenSslErrorText(), 0);
    // Stored at once so that Close frees the session whichever later step fails.
    ssl_ = ssl;
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (in == nullptr || out == nullptr) {
        // The session does not own the buffers yet, so they are freed here; BIO_free accepts null
        // for the one that was not made.
        BIO_free(in);
        BIO_free(out);
        return Fail(Status::Failed, "TLS: " + OpenSslErrorText(), 0);
    }
    // An empty input buffer means "more to come", not the end.
    BIO_set_mem_eof_return(in, -1);
    // From here the session owns both buffers. tlsIn_ and tlsOut_ are only borrowed pointers and
    // must not be freed on their own.
    SSL_set_bio(ssl, in, out);
    tlsIn_ = in;
    tlsOut_ = out;
    SSL_set_connect_state(ssl);

    // The certificate must name the host we asked for: its address when the
    // host is one, else its name (which also goes out as SNI).
    X509_VERIFY_PARAM* check = SSL_get0_param(ssl);
    // A wildcard must be a whole label: "*.corp.lab" can match "web1.corp.lab", but
    // "web*.corp.lab" cannot.
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const bool literal = IsAddressLiteral(host);
    if (literal ? X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str()) != 1
                : X509_VERIFY_PARAM_set1_host(check, host.c_str(), host.size()) != 1)
        return Fail(Status::Failed, "TLS: the host name cannot be checked: " + OpenSslErrorText(), 0);
    if (!literal)
        SSL_set_tlsext_host_name(ssl, host.c_str());

    const Deadline deadline(limit);
    for (;;) {
        const int result = SSL_do_handshake(ssl);
        // Asked straight after the handshake step, because SSL_get_error depends on the thread's
        // OpenSSL error queue and on the session's state, which later calls may change.
        const int reason = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, result);
        // Flushed before the result is looked at: the step that completes the handshake can leave
        // a last message the server still needs, and a failing step can leave an alert.
        Status status = FlushTls(limit);
        if (status != Status::Ok)
            return status;
        if (result == 1)
            break;
        // The output buffer grows in memory, so the engine has no need to wait for room to write;
        // needing input is the one reason to go round again.
        if (reason != SSL_ERROR_WANT_READ)
            return Fail(Status::Failed, "TLS handshake failed: " + OpenSslErrorText(), reason);
        // The limit covers the whole handshake, not each wait of it.
        if (deadline.Passed())
            return Fail(Status::TimedOut, "TLS handshake timed out", 0);
        // Gives only what is left of the limit, at least 1 ms, and 0 just when there is no limit
        // at all.
        status = FillTls(deadline.Remaining());
        // Reported as Failed, so that Closed keeps its meaning of a server ending a connection
        // that was already established.
        if (status == Status::Closed)
            return Fail(Status::Failed, "the server closed the connection during the TLS handshake", 0);
        if (status != Status::Ok)
            return status;
        if (deadline.Passed())
            return Fail(Status::TimedOut, "TLS handshake timed out", 0);
    }

    X509* certificate = SSL_get1_peer_certificate(ssl);
    if (certificate == nullptr) {
        refusal_ = "the server sent no certificate";
        return Fail(Status::Refused, refusal_, 0);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Recorded before the verdict, so that GetThumbprint can show the certificate even when it is
    // refused. The 20 bytes of SHA-1 give 59 characters; a failed digest gives an empty text.
    thumbprint_ = X509_digest(certificate, EVP_sha1(), digest, &length) == 1 ? FormatThumbprint(digest, length)
                                                                            : std::string();
    X509_free(certificate);
    // This result covers the host name or address check as well as the chain, so a certificate
    // from a known authority that names another host is not X509_V_OK.
    const long verified = SSL_get_verify_result(ssl);
    if (verified == X509_V_OK)
        return Status::Ok;
    // Not trusted here: only the certificate the user confirmed may pass.
    const std::string& confirmed = trust_->GetConfirmedThumbprint();
    // Both texts must be non-empty, or a missing confirmation would equal a failed digest and let
    // the certificate pass. A match overrides whatever the verification objected to, a wrong name
    // included.
    if (!confirmed.empty() && !thumbprint_.empty() && confirmed == thumbprint_)
        return Status::Ok;
    refusal_ = X509_verify_cert_error_string(verified);
    return Fail(Status::Refused, "the server certificate is not trusted: " + refusal_, static_cast<int>(verified));
}

// Starts from a clean state, so a channel can be opened again after use. Without TLS it ends after
// the connect with ssl_ still null, which is how Send and Receive know to use the socket directly.
VirtualWareRaw::SecureChannel::Status VirtualWareRaw::SecureChannel::Open(const std::string& host, int port, bool tls,
                                                                          const ChannelLimits& limits)
{
    Close();
    failure_.clear();
    errorCode_ = 0;
    refusal_.clear();
    thumbprint_.clear();
    inHandshake_ = false;
    const auto start = Clock::now();
    Status status = Connect(host, port, limits.connect);
    if (status != Status::Ok || !tls)
        return status;
    // What the connect used of the limit is not given again to the handshake.
    int64_t left = limits.connect;
    if (left > 0) {
        const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // With a limit of 5000 ms and 1200 used, 3800 remain. If all of it is used the result is 1
        // and not 0, since 0 would lift the limit.
        left = std::max<int64_t>(1, left - used);
    }
    inHandshake_ = true;
    status = Handshake(host, left);
    if (status != Status::Ok)
        Close();
    return status;
}

// Returns Ok once every byte has been handed to the socket layer, which does not show that the
// server has read them. After a failure part of the data may already have gone out.
VirtualWareRaw::SecureChannel::Status VirtualWareRaw::SecureChannel::Send(const char* data, size_t size,
                                                                          const ChannelLimits& limits)
{
    if (!IsOpen())
        return Fail(Status::Failed, "not connected", 0);
    if (ssl_ == nullptr)
        return SendRaw(data, size, limits.send);
    while (size > 0) {
        // SSL_write takes an int length, hence the same cap as in SendRaw.
        const int chunk = static_cast<int>(std::min<size_t>(size, 1u << 20));
        const int written = SSL_write(AsSsl(ssl_), data, chunk);
        if (written <= 0)
            return Fail(Status::Failed, "TLS: " + OpenSslErrorText(), SSL_get_error(AsSsl(ssl_), written));
        data += written;
        size -= static_cast<size_t>(written);
        // Sending after each chunk keeps the encrypted copy in memory to about one chunk, however
        // large the body is.
        const Status status = FlushTls(limits.send);
        if (status != Status::Ok)
            return status;
    }
    return Status::Ok;
}

// Returns as soon as some bytes are there, so a caller that needs a certain amount must call
// again. The size must be above 0, because recv answers 0 for an empty buffer and that would read
// as a closed connection.
VirtualWareRaw::SecureChannel::Status VirtualWareRaw::SecureChannel::Receive(char* buffer, size_t size,
                                                                             const ChannelLimits& limits,
                                                                             size_t& received)
{
    received = 0;
    if (!IsOpen())
        return Fail(Status::Failed, "not connected", 0);
    const int chunk = static_cast<int>(std::min<size_t>(size, 1u << 20));
    if (ssl_ == nullptr) {
        for (;;) {
            const int count = ::recv(AsSocket(socket_), buffer, chunk, 0);
            if (count > 0) {
                received = static_cast<size_t>(count);
                return Status::Ok;
            }
            if (count == 0)
                return Fail(Status::Closed, "the server closed the connection", 0);
            const int error = ::WSAGetLastError();
            if (error != WSAEWOULDBLOCK)
                return Fail(Status::Failed, "receive failed", error);
            const Status status = Wait(Direction::Read, limits.receive);
            if (status != Status::Ok)
                return status;
        }
    }
    for (;;) {
        // Tried before the socket, because an earlier FillTls may have brought in more than one
        // read could return. Waiting first could block on data that is already here.
        const int count = SSL_read(AsSsl(ssl_), buffer, chunk);
        if (count > 0) {
            received = static_cast<size_t>(count);
            return Status::Ok;
        }
        // Read before FlushTls for the same reason as in Handshake: it must describe the SSL_read
        // just made.
        const int reason = SSL_get_error(AsSsl(ssl_), count);
        // A key update or ticket may want to answer before reading on.
        Status status = FlushTls(limits.send);
        if (status != Status::Ok)
            return status;
        // The server's TLS close message ends up here, while a bare end of the TCP stream comes
        // back from FillTls; both reach the caller as Closed.
        if (reason == SSL_ERROR_ZERO_RETURN)
            return Fail(Status::Closed, "the server closed the connection", 0);
        if (reason != SSL_ERROR_WANT_READ)
            return Fail(Status::Failed, "TLS: " + OpenSslErrorText(), reason);
        // One fill may bring only part of a record. SSL_read then asks for more and the loop waits
        // again, with the full receive limit for each wait.
        status = FillTls(limits.receive);
        if (status != Status::Ok)
            return status;
    }
}

// Looks at the socket without reading from it, so the check consumes nothing. It is meant for an
// idle connection, before it is used again.
bool VirtualWareRaw::SecureChannel::IsAlive()
{
    if (!IsOpen())
        return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(AsSocket(socket_), &readable);
    // A zero timeout makes select answer at once. An error gives -1, which is not 0 and so also
    // counts as not alive.
    timeval now{0, 0};
    const int count = ::select(0, &readable, nullptr, nullptr, &now);
    // Nothing is due between two exchanges: readable means closed (or junk).
    return count == 0;
}
