/*
 * Checks how GlobalOptions turns registry values, CA certificates and proxy settings into libcurl
 * behaviour. Transfers go through Get, which applies the TLS options and then the connection
 * options to a fresh handle and returns libcurl's code, the HTTP status and the body. The other
 * ends are local: an HTTPS peer, tinyproxy, and OneShotServer, whose thread records one request
 * that a test reads after joining it. TestStores hides whether certificates go into simulated
 * stores or the real Windows ones.
 */
#include "net/curl_ssl_options.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "foundation/error.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "net/curl_transport.h"
#include "net/proxy_settings.h"
#include "net/sys_cacerts.h"
#include "testpeers/http_peer_fixture.h"
#include "testpeers/tinyproxy_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"
#ifndef _WIN32
#include "winsim/cert_store_control.h"
#endif

namespace {

using Http::Curl::GlobalOptions;

// The few socket calls of the loopback helpers below, on both systems.
#ifdef _WIN32
using SocketFd = SOCKET;
// Windows has no such socket type or send flags; zero leaves the values they are combined with
// unchanged.
constexpr int kCloseOnExec = 0;
constexpr int kNoSignal = 0;
int Poll(pollfd* entries, unsigned long count, int timeoutMs) { return ::WSAPoll(entries, count, timeoutMs); }
void CloseSocket(SocketFd fd) { ::closesocket(fd); }
SocketFd AcceptOne(SocketFd listener) { return ::accept(listener, nullptr, nullptr); }
void SetReceiveTimeout(SocketFd fd, int seconds)
{
    // Winsock takes this timeout as a DWORD of milliseconds, so 10 seconds become 10000; the POSIX
    // version below passes a timeval.
    const DWORD limit = static_cast<DWORD>(seconds) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
}
void SetEnvironment(const char* name, const char* value)
{
    ::_putenv_s(name, value != nullptr ? value : "");
    ::SetEnvironmentVariableA(name, value);
}
// Winsock for the whole program (libcurl starts its own as well).
const bool kWinsockStarted = [] {
    // Runs during static initialisation, before a test opens a socket. Winsock counts its
    // startups, so libcurl's own does not clash with this one.
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();
#else
using SocketFd = int;
// Keeps the sockets from being inherited by programs the tests start; a leaked copy would hold a
// connection open after this process closed it.
constexpr int kCloseOnExec = SOCK_CLOEXEC;
// Sending to a peer that has already closed then returns an error instead of raising SIGPIPE,
// which would end the whole test program.
constexpr int kNoSignal = MSG_NOSIGNAL;
int Poll(pollfd* entries, unsigned long count, int timeoutMs) { return ::poll(entries, count, timeoutMs); }
void CloseSocket(SocketFd fd) { ::close(fd); }
SocketFd AcceptOne(SocketFd listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
void SetReceiveTimeout(SocketFd fd, int seconds)
{
    timeval limit{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}
void SetEnvironment(const char* name, const char* value)
{
    // Null removes the variable rather than setting it to an empty text.
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}
#endif

// A file that cannot be opened gives an empty string, which DerOf then reports as a failed
// expectation.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The DER of the first certificate of a PEM text.
Core::SizedBuffer DerOf(const std::string& pem)
{
    // The BIO reads the text in place without copying it, so `pem` has to outlive the parsing.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EXPECT_NE(certificate, nullptr);
    if (certificate == nullptr)
        return {};
    // Given a null output pointer, i2d_X509 allocates the buffer itself. It therefore has to be
    // released with OPENSSL_free, after its bytes have gone into the result.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    Core::SizedBuffer buffer = Core::SizedBuffer::Copy(der, static_cast<size_t>(length));
    OPENSSL_free(der);
    X509_free(certificate);
    return buffer;
}

// Turns a certificate into a string so that lists of them compare with ==. The size is passed
// along because DER may contain zero bytes.
std::string AsString(const Core::SizedBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.data.get()), buffer.size);
}

// The transfer result and the HTTP status are separate: a proxy that refuses a plain request gives
// CURLE_OK with status 407. The status stays 0 when no reply arrived.
struct Outcome {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

size_t Append(char* data, size_t size, size_t count, void* body)
{
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// One GET with the options applied as the transport applies them.
Outcome Get(GlobalOptions& options, const std::string& url)
{
    Outcome outcome;
    // Owned: applying the TLS options throws when the CA provider fails.
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> owner(curl_easy_init(), &curl_easy_cleanup);
    CURL* handle = owner.get();
    EXPECT_NE(handle, nullptr);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // These limits come before the options under test. A nonzero timeout there replaces the 15
    // seconds, while zero leaves them in force, so a transfer that hangs still ends.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 15L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &outcome.body);
    // With a provider whose data is not loaded yet, this call runs the provider, so its error
    // leaves Get before any connection is made.
    options.ApplyTlsOptions(handle);
    options.ApplyConnectionOptions(handle);
    outcome.code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
    return outcome;
}

// Accepts one loopback connection, keeps what arrives up to the end of the
// request head, answers `reply` and closes. Every wait is bounded.
class OneShotServer {
public:
    // `host`: the loopback address to listen on (any of 127.0.0.0/8).
    explicit OneShotServer(std::string reply, const char* host = "127.0.0.1") : reply_(std::move(reply))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | kCloseOnExec, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, host, &address.sin_addr);
        // The port in `address` is still zero, so the system picks a free one and getsockname
        // writes it back. If one of these calls fails, port_ stays 0, which tests can check
        // through Port().
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 4) == 0 && ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
        // Started after listen, so a client may connect at once: the connection waits in the queue
        // until the thread accepts it.
        thread_ = std::thread([this] { Serve(); });
    }
    // The thread polls and accepts on the listener, so it is joined before the socket is closed.
    // If no client ever came, the join lasts until the 10 second wait in Serve runs out.
    ~OneShotServer()
    {
        if (thread_.joinable())
            thread_.join();
        CloseSocket(listener_);
    }
    uint16_t Port() const { return port_; }
    // What arrived; waits for the server to finish first.
    std::string Request()
    {
        // After the first join the thread is no longer joinable, so a second call or the
        // destructor skips this. The join also makes reading request_ without a lock correct,
        // since its writer has finished.
        if (thread_.joinable())
            thread_.join();
        return request_;
    }

private:
    // Handles a single connection and ends. A timeout while waiting for the client leaves request_
    // empty; a timeout or close in the middle of the head keeps what has arrived, and the reply is
    // still sent.
    void Serve()
    {
        pollfd wait{listener_, POLLIN, 0};
        if (Poll(&wait, 1, 10000) != 1)
            return;
        const SocketFd connection = AcceptOne(listener_);
        // An invalid Winsock socket has all bits set, so the converted -1 matches the failure
        // value on both systems.
        if (connection == static_cast<SocketFd>(-1))
            return;
        char buffer[4096];
        // The whole text is searched each time because the blank line may be split between two
        // reads. The size is checked before a read, so request_ can end up at most 65535 + 4096
        // bytes long.
        while (request_.find("\r\n\r\n") == std::string::npos && request_.size() < 65536) {
            pollfd readable{connection, POLLIN, 0};
            if (Poll(&readable, 1, 10000) != 1)
                break;
            const auto got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request_.append(buffer, static_cast<size_t>(got));
        }
        (void)!::send(connection, reply_.data(), static_cast<int>(reply_.size()), kNoSignal);
        // The close also tells a reader without a length that the reply is complete; the read loop
        // in TunnelThrough ends on it.
        CloseSocket(connection);
    }

    std::string reply_;
    std::string request_;
    SocketFd listener_ = static_cast<SocketFd>(-1);
    uint16_t port_ = 0;
    // Assigned in the constructor's body, when the other members that Serve uses are already
    // initialised.
    std::thread thread_;
};

// The length matches the two bytes "ok", and the close header matches the server, which drops the
// connection after one reply.
constexpr const char* kOkReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// Returns the value of the first header with this name, or an empty string. The line break in
// front makes the name match at the start of a line, so "Authorization" is not found inside
// "Proxy-Authorization". The comparison is case-sensitive.
std::string HeaderValue(const std::string& request, const std::string& name)
{
    const size_t start = request.find("\r\n" + name + ": ");
    if (start == std::string::npos)
        return {};
    // Skips the line break (2), the name, and the colon with its space (2).
    const size_t value = start + name.size() + 4;
    return request.substr(value, request.find("\r\n", value) - value);
}

// Decodes padded base64 and returns an empty string for malformed input. For "b2s=",
// EVP_DecodeBlock reports 3 bytes; the one "=" at the end takes a byte off again, which leaves
// "ok".
std::string DecodeBase64(const std::string& text)
{
    std::vector<unsigned char> out(text.size());
    const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0)
        return {};
    std::string result(reinterpret_cast<char*>(out.data()), static_cast<size_t>(length));
    // EVP_DecodeBlock keeps the zero bytes that stand for "=" padding.
    size_t padding = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        ++padding;
    result.resize(result.size() - padding);
    return result;
}

// A self-signed certificate (PEM) for `name`, with the extended key usage
// `usage` ("serverAuth", "codeSigning"; empty: none), made in the process so
// that both builds make the same kind.
std::string MakeCertificate(const std::string& name, const char* usage)
{
    // Each certificate made in the process gets its own serial number, starting at 1.
    static long serial = 1;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    std::string pem;
    if (key != nullptr && certificate != nullptr) {
        // The field counts from zero: 2 means X.509 version 3, the version that can carry
        // extensions.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        // Valid from now for two days, 172800 seconds, so a certificate made during the run cannot
        // expire within it.
        X509_gmtime_adj(X509_getm_notAfter(certificate), 2 * 24 * 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* subject = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()),
                                   -1, -1, 0);
        // Issuer equal to subject makes the certificate self-signed. The name is copied here, so
        // the subject has to be complete by now.
        X509_set_issuer_name(certificate, subject);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        // The certificate serves as both issuer and subject of the extensions. The "hash"
        // identifier is computed from the subject's public key, so the key has to be set before
        // this.
        X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
        std::vector<std::pair<int, std::string>> extensions = {{NID_basic_constraints, "critical,CA:TRUE"},
                                                               {NID_subject_key_identifier, "hash"}};
        // Without this extension a certificate is not limited to particular usages, which is
        // different from one that lists none.
        if (*usage != '\0')
            extensions.emplace_back(NID_ext_key_usage, usage);
        for (const auto& [nid, value] : extensions) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
            EXPECT_NE(extension, nullptr) << value;
            if (extension != nullptr) {
                // X509_add_ext stores a copy, so the extension made here is still ours to free.
                // The -1 appends it at the end.
                X509_add_ext(certificate, extension, -1);
                X509_EXTENSION_free(extension);
            }
        }
        // Signing comes last because the signature covers the names, dates, key and extensions set
        // above; a later change would invalidate it.
        if (X509_sign(certificate, key, EVP_sha256()) > 0) {
            BIO* bio = BIO_new(BIO_s_mem());
            PEM_write_bio_X509(bio, certificate);
            char* data = nullptr;
            // The pointer leads into the BIO's own memory, so the text is copied out before the
            // BIO is freed.
            const long length = BIO_get_mem_data(bio, &data);
            pem.assign(data, static_cast<size_t>(length));
            BIO_free(bio);
        }
    }
    // Both calls accept null, so a failure to make the key or the certificate also ends here and
    // shows up as an empty PEM text below.
    X509_free(certificate);
    EVP_PKEY_free(key);
    EXPECT_FALSE(pem.empty()) << "cannot make the certificate " << name;
    return pem;
}

// The local machine's "CA" and "ROOT" stores as the tests fill them: the
// simulated machine's, or on Windows the real ones (Wine's prefix in our
// runs), where what a test adds is taken out again at its end.
class TestStores {
public:
    // Not copyable: on Windows a copy would carry the same list and remove the same certificates a
    // second time.
    TestStores() = default;
    TestStores(const TestStores&) = delete;
    TestStores& operator=(const TestStores&) = delete;
#ifdef _WIN32
    ~TestStores()
    {
        for (const auto& [store, der] : added_) {
            const HCERTSTORE handle = Open(store.c_str());
            if (handle == nullptr)
                continue;
            // Deleting also releases the context, even when it fails, so there is no separate free
            // here as there is in SetUsage.
            if (PCCERT_CONTEXT found = Find(handle, der))
                ::CertDeleteCertificateFromStore(found);
            ::CertCloseStore(handle, 0);
        }
    }

    bool Add(const char* store, const std::string& /*name*/, const std::string& pem)
    {
        const std::string der = AsString(DerOf(pem));
        const HCERTSTORE handle = Open(store);
        if (handle == nullptr)
            return false;
        // An existing copy of the certificate is replaced instead of making the call fail.
        const BOOL added = ::CertAddEncodedCertificateToStore(handle, X509_ASN_ENCODING,
                                                              reinterpret_cast<const BYTE*>(der.data()),
                                                              static_cast<DWORD>(der.size()),
                                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        ::CertCloseStore(handle, 0);
        // Recorded only after success, so the destructor and Own deal with certificates this
        // object really put into a store.
        if (added)
            added_.emplace_back(store, der);
        return added != FALSE;
    }

    // Finds the certificate by its content (the names are the stand-in's
    // file names).
    bool SetUsage(const char* store, const std::string& /*name*/, const std::string& pem,
                  const std::vector<std::string>& usages)
    {
        const HCERTSTORE handle = Open(store);
        if (handle == nullptr)
            return false;
        bool done = false;
        if (PCCERT_CONTEXT found = Find(handle, AsString(DerOf(pem)))) {
            std::vector<LPSTR> identifiers;
            // The structure wants non-const pointers. They lead into `usages`, which outlives the
            // two encoding calls. An empty list is encoded as well and gives a property that names
            // no usage at all.
            for (const std::string& usage : usages)
                identifiers.push_back(const_cast<LPSTR>(usage.c_str()));
            CERT_ENHKEY_USAGE list{static_cast<DWORD>(identifiers.size()), identifiers.data()};
            DWORD size = 0;
            // The first call has no output buffer and only reports the size needed; the second one
            // fills a buffer of that size.
            if (::CryptEncodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &list, nullptr, &size)) {
                std::vector<BYTE> encoded(size);
                if (::CryptEncodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &list, encoded.data(), &size)) {
                    CRYPT_DATA_BLOB blob{size, encoded.data()};
                    done = ::CertSetCertificateContextProperty(found, CERT_ENHKEY_USAGE_PROP_ID, 0, &blob) != FALSE;
                }
            }
            ::CertFreeCertificateContext(found);
        }
        ::CertCloseStore(handle, 0);
        return done;
    }

    // Only what this test added, in the order found: the real stores hold
    // the machine's own certificates as well.
    std::vector<std::string> Own(const std::vector<Core::SizedBuffer>& found) const
    {
        // Walks `found` and not added_, so the enumeration's order survives. The break keeps a
        // certificate that was added to both stores from being listed twice for one entry found.
        std::vector<std::string> own;
        for (const Core::SizedBuffer& certificate : found) {
            const std::string der = AsString(certificate);
            for (const auto& entry : added_) {
                if (entry.second == der) {
                    own.push_back(der);
                    break;
                }
            }
        }
        return own;
    }

private:
    static HCERTSTORE Open(const char* store)
    {
        return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, store);
    }
    // Looks for exactly this certificate, by its encoded form. The caller owns the returned
    // context and has to free it or delete it from the store; null means it is not there.
    static PCCERT_CONTEXT Find(HCERTSTORE handle, const std::string& der)
    {
        PCCERT_CONTEXT wanted = ::CertCreateCertificateContext(
            X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
        if (wanted == nullptr)
            return nullptr;
        PCCERT_CONTEXT found = ::CertFindCertificateInStore(handle, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted,
                                                            nullptr);
        ::CertFreeCertificateContext(wanted);
        return found;
    }

    // Store name and DER bytes of each certificate added.
    std::vector<std::pair<std::string, std::string>> added_;
#else
    bool Add(const char* store, const std::string& name, const std::string& pem)
    {
        // The name is what identifies the certificate in the simulated store, so SetUsage has to
        // be given the same one.
        return winsim::AddStoreCertificate(store, name, pem);
    }
    bool SetUsage(const char* store, const std::string& name, const std::string& /*pem*/,
                  const std::vector<std::string>& usages)
    {
        return winsim::SetStoreCertificateUsageProperty(store, name, usages);
    }
    std::vector<std::string> Own(const std::vector<Core::SizedBuffer>& found) const
    {
        // Nothing is filtered here: everything found in the simulated stores counts as the test's
        // own.
        std::vector<std::string> own;
        for (const Core::SizedBuffer& certificate : found)
            own.push_back(AsString(certificate));
        return own;
    }
#endif
};

// --- registry trust settings ---

struct RegistryCase {
    const char* name;
    const char* values;  // .reg lines of the CurlOptions key; null: no key
    const char* caPath;
    // Expected values after loading. A missing value or one of the wrong type gives the fallbacks,
    // 2 for the host and 1 for the peer.
    int verifyHost;
    int verifyPeer;
};

// On Windows HKLM is the test's own key (see ProxySettings in
// proxy_settings_test.cpp); each case of its own machine gets a fresh one.
class CurlOptions : public testsupport::MachineTest {
protected:
    void FreshRegistry()
    {
        // The old registry is torn down before the new one is set up, so the two do not exist at
        // the same time.
        registry_.reset();
        registry_.emplace();
    }

    // Filled from the start, so tests that do not call FreshRegistry have a registry of their own
    // too.
    std::optional<testsupport::ScopedTestRegistry> registry_{std::in_place};
};

TEST_F(CurlOptions, TrustSettingsFromTheRegistry)
{
    const RegistryCase cases[] = {
        {"NoKey", nullptr, "", 2, 1},
        {"AllSet", "\"CACertificatesLocation\"=\"C:\\\\certs\\\\ca.pem\"\n\"VerifyHost\"=dword:00000001\n"
                   "\"VerifyPeer\"=dword:00000000\n",
         "C:\\certs\\ca.pem", 1, 0},
        {"HostCheckOff", "\"VerifyHost\"=dword:00000000\n", "", 0, 1},
        {"WrongTypesFallBack", "\"CACertificatesLocation\"=dword:00000001\n\"VerifyHost\"=\"0\"\n"
                               "\"VerifyPeer\"=\"0\"\n",
         "", 2, 1},
        {"NonAsciiPath", "\"CACertificatesLocation\"=\"C:\\\\zertifikat\xc3\xa4.pem\"\n", "C:\\zertifikat\xc3\xa4.pem",
         2, 1},
    };
    for (const RegistryCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        // Follows the new machine, so that the registry is set up on that machine and values of
        // the previous case do not carry over.
        FreshRegistry();
        if (c.values != nullptr)
            testsupport::AddRegistry(std::string("[HKLM\\SOFTWARE\\Varonel\\Harnwick\\Settings\\CurlOptions]\n") +
                                     c.values);
        GlobalOptions options;
        // A marker that loading has to overwrite: in the "NoKey" case the path must end up empty,
        // not keep this text.
        options.SetCaBundlePath("before");
        options.LoadRegistryTlsSettings();
        EXPECT_EQ(options.GetCaBundlePath(), c.caPath);
        // The value is kept as it was read, so 1 stays 1 here; ApplyTlsOptions later passes any
        // nonzero value to libcurl as 2.
        EXPECT_EQ(options.GetVerifyHost(), c.verifyHost);
        EXPECT_EQ(options.GetVerifyPeer(), c.verifyPeer);
    }
}

// Records the errors and texts handed to the trace hook.
class TraceCollector : public Common::TraceSink {
public:
    // Replaces just the sink and keeps the other hooks. The destructor puts the saved set back, so
    // collectors have to end in the reverse order of their creation.
    TraceCollector() : saved_(Common::GetTraceHooks())
    {
        Common::TraceHooks hooks = saved_;
        hooks.sink = this;
        Common::SetTraceHooks(hooks);
    }
    ~TraceCollector() override { Common::SetTraceHooks(saved_); }
    void TraceError(int level, const Common::Error& error) override
    {
        // An error without a cause yields a cause with code 0, which is how the two are told
        // apart.
        errors.push_back({level, error.GetCode(), error.GetCause().GetCode() != 0});
    }
    void Trace(int level, int high, int low, const wchar_t* text) override
    {
        // Joins the two halves of the event code again: 0x247 and 0x0003 give 0x2470003. The cast
        // of the low half stops a negative value from spreading its sign into the high half.
        texts.push_back({level, (static_cast<uint32_t>(high) << 16) | static_cast<uint16_t>(low),
                         Core::ConvertToUtf8(text)});
    }
    void TraceWithArgs(int, int, int, const wchar_t*, const Common::TraceArgument*, int) override {}

    struct ErrorEvent {
        int level;
        uint32_t code;
        bool hasCause;
    };
    struct TextEvent {
        int level;
        uint32_t code;
        std::string text;
    };
    std::vector<ErrorEvent> errors;
    std::vector<TextEvent> texts;

private:
    Common::TraceHooks saved_;
};

TEST_F(CurlOptions, CaLocationLookupIsTraced)
{
    {
        // The block ends this collector before the second one starts, so the events of the two
        // lookups stay apart. With no value in the registry, the lookup leaves one error whose
        // cause is the failed read.
        TraceCollector traces;
        EXPECT_EQ(Http::GetCACertificatesLocation(), "");
        ASSERT_EQ(traces.errors.size(), 1u);
        EXPECT_EQ(traces.errors[0].level, 3);
        EXPECT_EQ(traces.errors[0].code, 0x2470002u);
        EXPECT_TRUE(traces.errors[0].hasCause);
    }
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Harnwick\\Settings\\CurlOptions]\n"
                             "\"CACertificatesLocation\"=\"/etc/ca.pem\"\n");
    TraceCollector traces;
    EXPECT_EQ(Http::GetCACertificatesLocation(), "/etc/ca.pem");
    EXPECT_TRUE(traces.errors.empty());
    ASSERT_EQ(traces.texts.size(), 1u);
    EXPECT_EQ(traces.texts[0].level, 2);
    EXPECT_EQ(traces.texts[0].code, 0x2470003u);
    EXPECT_EQ(traces.texts[0].text, "Curl CA certificates location: '/etc/ca.pem'");
}

TEST_F(CurlOptions, ProxyAddressFromHostAndPort)
{
    GlobalOptions options;
    EXPECT_EQ(options.GetVerifyPeer(), 1);
    EXPECT_EQ(options.GetVerifyHost(), 2);
    EXPECT_EQ(options.GetCaDataState(), -1);

    // The address is host, colon and port joined as they are, so an IPv6 host has to bring its own
    // brackets.
    options.SetProxy("[::1]", 3128, "u", "p");
    EXPECT_EQ(options.GetProxyAddress(), "[::1]:3128");
    EXPECT_EQ(options.GetProxyUser(), "u");
    // An empty host clears the address whatever the port is, and an empty address means no proxy.
    options.SetProxy("", 3128, "u", "p");
    EXPECT_EQ(options.GetProxyAddress(), "");

    // Only enabled and complete product settings are used.
    options.UseResolvedProxy();
    EXPECT_EQ(options.GetProxyAddress(), "");
    // The port c38 is hexadecimal for the 3128 expected below.
    testsupport::AddRegistry("[HKLM\\Software\\Varonel\\Global\\HttpProxy]\n\"Enabled\"=dword:00000001\n"
                             "\"Host\"=\"proxy.lan\"\n\"Port\"=dword:00000c38\n\"Login\"=\"pl\"\n\"Password\"=\"pp\"\n");
    options.UseResolvedProxy();
    EXPECT_EQ(options.GetProxyAddress(), "proxy.lan:3128");
    EXPECT_EQ(options.GetProxyUser(), "pl");
    EXPECT_EQ(options.GetProxyPassword(), "pp");
}

// --- system certificate stores ---

// Certificates made once, with the usages the cases need.
class SystemCertificates : public testsupport::MachineTest {
protected:
    // Runs once for the suite; the tests share the certificates as plain PEM text, while each test
    // has its own TestStores object.
    static void SetUpTestSuite()
    {
        server_ = MakeCertificate("server", "serverAuth");
        signer_ = MakeCertificate("signer", "codeSigning");
        plain_ = MakeCertificate("plain", "");
    }

    TestStores stores_;
    static std::string server_;
    static std::string signer_;
    static std::string plain_;
};

std::string SystemCertificates::server_;
std::string SystemCertificates::signer_;
std::string SystemCertificates::plain_;

TEST_F(SystemCertificates, CaStoreThenRootKeepingServerAuthentication)
{
    SKIP_UNDER_WINE("a usage property set on a certificate of a local machine system store is not seen when "
                    "the store is opened again");
    // ROOT is filled before CA on purpose: the result has to follow the order in which the stores
    // are read, not the order of adding.
    ASSERT_TRUE(stores_.Add("ROOT", "a-plain", plain_));
    ASSERT_TRUE(stores_.Add("ROOT", "b-signer", signer_));
    ASSERT_TRUE(stores_.Add("CA", "a-server", server_));
    // A property decides before the extension: it admits the code signer in
    // CA and takes all usages away from the unrestricted one there.
    ASSERT_TRUE(stores_.Add("CA", "b-signer", signer_));
    // The object identifier of server authentication, the same usage that "serverAuth" names in
    // the certificate extension.
    ASSERT_TRUE(stores_.SetUsage("CA", "b-signer", signer_, {"1.3.6.1.5.5.7.3.1"}));
    ASSERT_TRUE(stores_.Add("CA", "c-plain", plain_));
    ASSERT_TRUE(stores_.SetUsage("CA", "c-plain", plain_, {}));

    const std::vector<std::string> found = stores_.Own(Http::EnumSystemCACertificates());
    // Of the five entries three remain: from CA the server certificate and the signer admitted by
    // its property, from ROOT the plain one. ROOT's signer falls to its extension and CA's plain
    // certificate to its empty property.
    ASSERT_EQ(found.size(), 3u);
    // The order within one store is the store's own (by name on the simulated
    // machine): CA's two first, then ROOT's one.
    const std::vector<std::string> fromCa = {found[0], found[1]};
    // A real Windows store may return the two in either order; the simulated one has to keep the
    // order by name.
    EXPECT_TRUE(fromCa == std::vector<std::string>({AsString(DerOf(server_)), AsString(DerOf(signer_))}) ||
                (testsupport::kRealWindows &&
                 fromCa == std::vector<std::string>({AsString(DerOf(signer_)), AsString(DerOf(server_))})));
    EXPECT_EQ(found[2], AsString(DerOf(plain_)));
}

TEST_F(SystemCertificates, FailuresThrowTheSystemError)
{
    SKIP_ON_REAL_WINDOWS("a store that cannot be opened and an undecodable usage property");
#ifndef _WIN32
    ASSERT_TRUE(winsim::SetStoreOpenFails("ROOT", true));
    try {
        Http::EnumSystemCACertificates();
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        // The description alone could come from anywhere; the system's own error has to be found
        // within the one thrown as well.
        EXPECT_NE(error.FindByCode(Common::kSystemErrorCode).GetCode(), 0u);
        EXPECT_NE(error.GetDescription().find(L"denied"), std::wstring::npos) << Core::ConvertToUtf8(error.GetDescription());
    }
    // Opened up again, so that the failure expected below comes from the usage property and not
    // from this store.
    ASSERT_TRUE(winsim::SetStoreOpenFails("ROOT", false));

    ASSERT_TRUE(stores_.Add("CA", "broken", server_));
    // "x.y" is not a dotted number, so the usage property cannot be decoded. The enumeration has
    // to throw rather than skip the certificate.
    ASSERT_TRUE(stores_.SetUsage("CA", "broken", server_, {"x.y"}));
    EXPECT_THROW(Http::EnumSystemCACertificates(), Common::Error);
#endif
}

// --- TLS handshakes against the loopback HTTPS peer ---

class TlsTrust : public testpeers::HttpPeerTest<testsupport::MachineTest> {
protected:
    // The host name in the URL is the one that the host check compares with the peer's
    // certificate.
    static std::string Url() { return peer_->HttpsUrl("localhost") + "/bytes?n=3"; }
    // The peer's files are PEM while a provider returns DER buffers, so the certificate is
    // converted.
    static Core::SizedBuffer Ca() { return DerOf(ReadWhole(peer_->CaFile())); }
    static Core::SizedBuffer OtherCa() { return DerOf(ReadWhole(peer_->OtherCaFile())); }
};

struct TlsCase {
    const char* name;
    // Applied to a fresh options object, so what a case does not set keeps its default.
    std::function<void(GlobalOptions&)> setUp;
    bool otherHostName;  // the peer's certificate for another name
    CURLcode expected;
};

TEST_F(TlsTrust, HandshakeFollowsTheOptions)
{
    // Makes a provider that returns a fixed list. The list is captured by value because the
    // provider runs later, when the options are applied.
    auto provide = [](std::vector<Core::SizedBuffer> list) {
        return [list] { return list; };
    };
    // With a provider set, ApplyTlsOptions installs the certificate callback and does not look at
    // the bundle path, which is why the provider wins. The undecodable certificate passes through
    // loading unnoticed and fails in that callback during the handshake, so it shows as a libcurl
    // code and not as an exception.
    const TlsCase cases[] = {
        {"BundleTrusted", [](GlobalOptions& o) { o.SetCaBundlePath(peer_->CaFile()); o.SetVerifyHost(1); }, false,
         CURLE_OK},
        {"BundleOtherCa", [](GlobalOptions& o) { o.SetCaBundlePath(peer_->OtherCaFile()); }, false,
         CURLE_PEER_FAILED_VERIFICATION},
        {"ProviderTrusted", [&](GlobalOptions& o) { o.SetCaDataProvider(provide({OtherCa(), Ca()})); o.SetVerifyHost(2); },
         false, CURLE_OK},
        {"ProviderOtherCa", [&](GlobalOptions& o) { o.SetCaDataProvider(provide({OtherCa()})); }, false,
         CURLE_PEER_FAILED_VERIFICATION},
        {"ProviderWinsOverBundle",
         [&](GlobalOptions& o) { o.SetCaBundlePath(peer_->CaFile()); o.SetCaDataProvider(provide({OtherCa()})); },
         false, CURLE_PEER_FAILED_VERIFICATION},
        {"UndecodableCertificateAborts",
         [&](GlobalOptions& o) { o.SetCaDataProvider(provide({Ca(), Core::SizedBuffer::Copy("junk", 4)})); }, false,
         CURLE_ABORTED_BY_CALLBACK},
        {"WrongNameChecked", [](GlobalOptions& o) { o.SetCaBundlePath(peer_->CaFile()); o.SetVerifyHost(1); }, true,
         CURLE_PEER_FAILED_VERIFICATION},
        {"WrongNameUnchecked", [](GlobalOptions& o) { o.SetCaBundlePath(peer_->CaFile()); o.SetVerifyHost(0); }, true,
         CURLE_OK},
        {"WrongNameByDefault", [](GlobalOptions& o) { o.SetCaBundlePath(peer_->CaFile()); }, true,
         CURLE_PEER_FAILED_VERIFICATION},
        {"PeerUnchecked", [](GlobalOptions& o) { o.SetCaBundlePath(peer_->OtherCaFile()); o.SetVerifyPeer(0); }, false,
         CURLE_OK},
        {"PinnedKeyWithoutPeerCheck",
         [](GlobalOptions& o) { o.SetPinnedPublicKey(peer_->PinnedPublicKey()); o.SetVerifyPeer(0); }, false, CURLE_OK},
        {"WrongPinnedKey",
         [](GlobalOptions& o) {
             o.SetPinnedPublicKey("sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
             // The pin is compared even though the peer check is off, so this case fails where
             // "PeerUnchecked" succeeds.
             o.SetVerifyPeer(0);
         },
         false, CURLE_SSL_PINNEDPUBKEYNOTMATCH},
    };
    for (const TlsCase& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalOptions options;
        c.setUp(options);
        const std::string url = c.otherHostName ? peer_->HttpsOtherUrl("127.0.0.1") + "/bytes?n=3" : Url();
        const Outcome outcome = Get(options, url);
        EXPECT_EQ(outcome.code, c.expected) << curl_easy_strerror(outcome.code);
        // A refused handshake brings no HTTP reply, so the status is checked for successful cases
        // only.
        if (c.expected == CURLE_OK) {
            EXPECT_EQ(outcome.status, 200);
        }
    }
}

// The bundle named by a path of the machine (a temporary file, as the
// program extracts its own), not by one of the test's host.
TEST_F(TlsTrust, BundleAtAPathOfTheMachine)
{
    wchar_t folder[MAX_PATH + 1] = {};
    ASSERT_GT(::GetTempPathW(MAX_PATH + 1, folder), 0u);
    const std::wstring path = std::wstring(folder) + L"vexa-tls-bundle.pem";
    const std::string ca = ReadWhole(peer_->CaFile());
    // The handle shares the file with nobody, so it has to be closed before the transfer, in which
    // ReadMachineFile opens the same path. CREATE_ALWAYS replaces a file left there by an earlier
    // run.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file, ca.data(), static_cast<DWORD>(ca.size()), &written, nullptr));
    ::CloseHandle(file);
    // The options hold the path as UTF-8, and ReadMachineFile turns it back into the wide form to
    // open it.
    std::string narrow;
    Common::WideToUtf8(narrow, path.c_str(), static_cast<std::ptrdiff_t>(path.size()));

    GlobalOptions trusted;
    trusted.SetCaBundlePath(narrow);
    trusted.SetVerifyHost(2);
    const Outcome outcome = Get(trusted, Url());
    EXPECT_EQ(outcome.code, CURLE_OK) << curl_easy_strerror(outcome.code);
    EXPECT_EQ(outcome.status, 200);

    // Another CA at that path: the server is refused, so the file was read.
    const std::string other = ReadWhole(peer_->OtherCaFile());
    file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(::WriteFile(file, other.data(), static_cast<DWORD>(other.size()), &written, nullptr));
    ::CloseHandle(file);
    // The file is read each time the options are applied, so the same path now stands for the new
    // content.
    GlobalOptions refused;
    refused.SetCaBundlePath(narrow);
    EXPECT_EQ(Get(refused, Url()).code, CURLE_PEER_FAILED_VERIFICATION);
    ::DeleteFileW(path.c_str());
}

TEST_F(TlsTrust, SystemStoresAsProvider)
{
    const std::string ca = ReadWhole(peer_->CaFile());
    // In both stores: the second add of the same certificate is harmless.
    TestStores stores;
    ASSERT_TRUE(stores.Add("CA", "peer", ca));
    ASSERT_TRUE(stores.Add("ROOT", "peer", ca));
    GlobalOptions options;
    options.SetCaDataProvider(&Http::EnumSystemCACertificates);
    options.SetVerifyHost(2);
    EXPECT_EQ(Get(options, Url()).code, CURLE_OK);

    // Filtered out when the stores say it may not authenticate servers.
    SKIP_UNDER_WINE("a usage property set on a certificate of a local machine system store is not seen when "
                    "the store is opened again");
    // One store names code signing as the usage and the other names none. Both entries have to be
    // changed, since a single one left over would still make the peer trusted.
    ASSERT_TRUE(stores.SetUsage("CA", "peer", ca, {"1.3.6.1.5.5.7.3.3"}));
    ASSERT_TRUE(stores.SetUsage("ROOT", "peer", ca, {}));
    // A new object is needed: the first one has its certificates loaded and would not ask the
    // stores again.
    GlobalOptions filtered;
    filtered.SetCaDataProvider(&Http::EnumSystemCACertificates);
    EXPECT_EQ(Get(filtered, Url()).code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(TlsTrust, CaDataIsLoadedOnceAndRetriedAfterAnError)
{
    int calls = 0;
    bool fail = true;
    GlobalOptions options;
    // Captures by reference, so the test can switch the failure off and count the calls after the
    // provider has been handed over.
    options.SetCaDataProvider([&]() -> std::vector<Core::SizedBuffer> {
        ++calls;
        if (fail)
            throw Common::Error(COMMON_LOCATION, 0x2470099, L"provider failed");
        return {Ca()};
    });
    EXPECT_EQ(options.GetCaDataState(), 0);
    // The error comes out of ApplyTlsOptions, before the transfer starts. The state stays 0, so
    // the next request calls the provider again.
    EXPECT_THROW(Get(options, Url()), Common::Error);
    EXPECT_EQ(options.GetCaDataState(), 0);

    fail = false;
    EXPECT_EQ(Get(options, Url()).code, CURLE_OK);
    EXPECT_EQ(Get(options, Url()).code, CURLE_OK);
    // One failed call and one that loaded the data; the third transfer used the stored
    // certificates.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(options.GetCaDataState(), 1);

    // Without a provider the bundle path counts again.
    options.SetCaDataProvider({});
    // The state -1 makes ApplyTlsOptions leave the callback out and turn to the bundle path.
    EXPECT_EQ(options.GetCaDataState(), -1);
    options.SetCaBundlePath(peer_->OtherCaFile());
    EXPECT_EQ(Get(options, Url()).code, CURLE_PEER_FAILED_VERIFICATION);
    options.SetCaBundlePath(peer_->CaFile());
    EXPECT_EQ(Get(options, Url()).code, CURLE_OK);
    EXPECT_EQ(calls, 2);
}

TEST_F(TlsTrust, EachOptionsObjectKeepsItsOwnCaData)
{
    // On the heap, so that it can be destroyed in the middle of the test while the other two live
    // on.
    auto first = std::make_unique<GlobalOptions>();
    GlobalOptions second;
    GlobalOptions distrusting;
    first->SetCaDataProvider([] { return std::vector<Core::SizedBuffer>{Ca()}; });
    second.SetCaDataProvider([] { return std::vector<Core::SizedBuffer>{Ca()}; });
    distrusting.SetCaDataProvider([] { return std::vector<Core::SizedBuffer>{OtherCa()}; });
    EXPECT_EQ(Get(*first, Url()).code, CURLE_OK);
    EXPECT_EQ(Get(second, Url()).code, CURLE_OK);
    // The certificates are kept in one process-wide map under each object's address. A mix-up
    // there would let this object accept the peer through its neighbours' CA.
    EXPECT_EQ(Get(distrusting, Url()).code, CURLE_PEER_FAILED_VERIFICATION);
    first.reset();
    // The destructor may erase only its own entry. `second` counts as loaded and would not call
    // its provider again, so it depends on its entry still being there.
    EXPECT_EQ(Get(second, Url()).code, CURLE_OK);
}

TEST(CurlSslContext, CallbackNeedsLoadedData)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(context, nullptr);
    {
        // A living options object means the process-wide map exists, but it has no entry for this
        // address until LoadCaData has run.
        GlobalOptions options;
        // Nothing loaded for this object yet.
        EXPECT_EQ(Http::Curl::ssl_ctx_callback(nullptr, context, &options), CURLE_ABORTED_BY_CALLBACK);
        EXPECT_EQ(Http::Curl::ssl_ctx_callback(nullptr, nullptr, &options), CURLE_ABORTED_BY_CALLBACK);
    }
    // No options object left at all.
    GlobalOptions* gone = nullptr;
    // The last object's destructor deleted the map, so the callback has to cope with having none.
    // The null pointer serves merely as a lookup key and is not dereferenced.
    EXPECT_EQ(Http::Curl::ssl_ctx_callback(nullptr, context, gone), CURLE_ABORTED_BY_CALLBACK);
    SSL_CTX_free(context);
}

// --- the proxy, through tinyproxy and a capturing loopback proxy ---

class ProxyTransfer : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test bodies from running, including those of tests that need
        // just OneShotServer.
        if (!testpeers::TinyproxyPeer::Available())
            GTEST_SKIP() << "tinyproxy is not installed";
    }
    // tinyproxy answers requests for this host itself with its statistics page, so a reply proves
    // that the proxy was used and no outside server is needed.
    static std::string StatUrl() { return std::string("http://") + testpeers::TinyproxyPeer::kStatHost + "/"; }
};

TEST_F(ProxyTransfer, RequestsGoThroughTheProxyWithItsCredentials)
{
    testpeers::TinyproxyPeer open;
    ASSERT_TRUE(open.Started()) << open.Diagnostics();
    GlobalOptions direct;
    direct.SetProxy(open.Host(), open.Port(), "", "");
    Outcome outcome = Get(direct, StatUrl());
    EXPECT_EQ(outcome.code, CURLE_OK) << curl_easy_strerror(outcome.code);
    EXPECT_EQ(outcome.status, 200);
    // The proxy's own log confirms that it served the request.
    EXPECT_NE(open.Log().find("Request for the stathost"), std::string::npos) << open.Log();

    testpeers::TinyproxyPeer guarded({.user = "agent", .password = "s3cret.pw"});
    ASSERT_TRUE(guarded.Started()) << guarded.Diagnostics();
    {
        GlobalOptions options;
        options.SetProxy(guarded.Host(), guarded.Port(), "agent", "s3cret.pw");
        outcome = Get(options, StatUrl());
        EXPECT_EQ(outcome.code, CURLE_OK) << curl_easy_strerror(outcome.code);
        EXPECT_EQ(outcome.status, 200);
        EXPECT_NE(guarded.Log().find("Request for the stathost"), std::string::npos) << guarded.Log();
    }
    struct Case {
        const char* name;
        const char* user;
        const char* password;
        long status;
    };
    // tinyproxy answers wrong credentials with 401, missing ones with 407.
    const Case refused[] = {
        {"WrongPassword", "agent", "other", 401},
        {"NoCredentials", "", "", 407},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        GlobalOptions options;
        options.SetProxy(guarded.Host(), guarded.Port(), c.user, c.password);
        // The proxy refuses before it connects anywhere (a documentation
        // address, never reached).
        outcome = Get(options, "http://192.0.2.1:9/through");
        // For a plain HTTP request the proxy's refusal is an ordinary reply, so the transfer
        // counts as successful and the status alone shows the refusal.
        EXPECT_EQ(outcome.code, CURLE_OK) << curl_easy_strerror(outcome.code);
        EXPECT_EQ(outcome.status, c.status);
    }
}

TEST_F(ProxyTransfer, EnvironmentProxyIsNotUsedWithoutAnAddress)
{
    testpeers::TinyproxyPeer proxy;
    ASSERT_TRUE(proxy.Started()) << proxy.Diagnostics();
    const std::string address = "http://" + proxy.Address();
    // libcurl reads the proxy for http addresses from this lower-case name, unless an empty proxy
    // has been set on the handle.
    SetEnvironment("http_proxy", address.c_str());
    GlobalOptions options;
    const Outcome outcome = Get(options, StatUrl());
    // Removed before the expectations, so that later tests do not see it whatever their outcome.
    SetEnvironment("http_proxy", nullptr);
    // Straight to a name that does not resolve, never to the proxy.
    EXPECT_NE(outcome.code, CURLE_OK);
    EXPECT_EQ(proxy.Log().find("Request (file descriptor"), std::string::npos) << proxy.Log();
}

TEST_F(ProxyTransfer, CredentialsReachTheProxyUnchanged)
{
    // Characters that URL escaping would turn into %XX sequences.
    const std::string user = "dom@in.user";
    // A colon is allowed here because Basic credentials are split at the first one; the user name
    // must not contain any.
    const std::string password = "p@ss:w%rd/?&";
    OneShotServer proxy(kOkReply);
    ASSERT_NE(proxy.Port(), 0);
    GlobalOptions options;
    options.SetProxy("127.0.0.1", proxy.Port(), user, password);
    // Names under "invalid" are reserved and do not resolve, so the reply can have come only from
    // the proxy.
    const Outcome outcome = Get(options, "http://target.invalid/path");
    EXPECT_EQ(outcome.code, CURLE_OK) << curl_easy_strerror(outcome.code);
    EXPECT_EQ(outcome.body, "ok");
    const std::string request = proxy.Request();
    // A proxy is sent the full URL in the request line. The rfind with position 0 tests for a
    // prefix.
    EXPECT_EQ(request.rfind("GET http://target.invalid/path ", 0), 0u) << request;
    const std::string authorization = HeaderValue(request, "Proxy-Authorization");
    ASSERT_EQ(authorization.rfind("Basic ", 0), 0u) << request;
    // The 6 skips "Basic ", leaving the encoded user name and password.
    EXPECT_EQ(DecodeBase64(authorization.substr(6)), user + ":" + password);
}

TEST_F(ProxyTransfer, LoopbackTargetsBypassTheProxy)
{
    OneShotServer target(kOkReply);
    GlobalOptions options;
    // Nobody listens on port 9 of loopback: using the proxy would fail.
    options.SetProxy("127.0.0.1", 9, "", "");
    const Outcome outcome = Get(options, "http://127.0.0.1:" + std::to_string(target.Port()) + "/direct");
    EXPECT_EQ(outcome.code, CURLE_OK) << curl_easy_strerror(outcome.code);
    // A server addressed directly gets just the path; by way of a proxy the line would hold the
    // full URL.
    EXPECT_EQ(target.Request().rfind("GET /direct ", 0), 0u);
}

// Every address that the TLS and credentials guard takes for this machine
// goes there directly: through a proxy it would reach the proxy's machine.
// The proxy wants credentials the options do not have, so only a request
// that bypasses it succeeds.
TEST_F(ProxyTransfer, EveryAddressOfThisMachineBypassesTheProxy)
{
    testpeers::TinyproxyPeer guarded({.user = "agent", .password = "s3cret.pw"});
    ASSERT_TRUE(guarded.Started()) << guarded.Diagnostics();
    for (const char* host : {"127.0.0.1", "127.0.0.2", "127.1.2.3", "127.255.255.254"}) {
        SCOPED_TRACE(host);
        // Ties the two together: what the loopback check accepts has to be covered by the list of
        // hosts that bypass the proxy.
        ASSERT_TRUE(Http::Curl::IsLoopbackHost(host));
        // Listens on the very address under test, so a reply shows that this address was reached.
        OneShotServer target(kOkReply, host);
        ASSERT_NE(target.Port(), 0);
        GlobalOptions options;
        options.SetProxy(guarded.Host(), guarded.Port(), "agent", "wrong");
        const Outcome outcome = Get(options, "http://" + std::string(host) + ":" + std::to_string(target.Port()) + "/direct");
        EXPECT_EQ(outcome.code, CURLE_OK) << curl_easy_strerror(outcome.code);
        EXPECT_EQ(outcome.status, 200);
        EXPECT_EQ(outcome.body, "ok");
        EXPECT_EQ(target.Request().rfind("GET /direct ", 0), 0u);
    }
    // The same options send any other host to the proxy, which refuses them.
    GlobalOptions options;
    options.SetProxy(guarded.Host(), guarded.Port(), "agent", "wrong");
    // The counter-check: the proxy is in use and refuses these credentials, so the successes above
    // were due to the bypass.
    EXPECT_EQ(Get(options, StatUrl()).status, 401);
}

// A raw CONNECT tunnel through tinyproxy: the bytes sent through it arrive.
std::string TunnelThrough(const testpeers::TinyproxyPeer& proxy, uint16_t target, const std::string& credentials,
                          std::string& tunnelReply)
{
    const SocketFd fd = ::socket(AF_INET, SOCK_STREAM | kCloseOnExec, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(proxy.Port());
    // An unreachable proxy gives an empty head, in which no caller finds the status it looks for.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        CloseSocket(fd);
        return {};
    }
    // Applies to each receive call, so both read loops below end when the other side stays silent
    // for 10 seconds.
    SetReceiveTimeout(fd, 10);
    std::string request = "CONNECT 127.0.0.1:" + std::to_string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(target) + "\r\n";
    if (!credentials.empty()) {
        // Base64 makes 4 characters of every 3 bytes begun, plus the terminating zero: the 8 bytes
        // of "agent:pw" need 4 * 3 + 1 = 13.
        std::vector<unsigned char> encoded(4 * ((credentials.size() + 2) / 3) + 1);
        EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(credentials.data()),
                        static_cast<int>(credentials.size()));
        request += "Proxy-Authorization: Basic " + std::string(reinterpret_cast<char*>(encoded.data())) + "\r\n";
    }
    request += "\r\n";
    (void)!::send(fd, request.data(), static_cast<int>(request.size()), kNoSignal);

    std::string head;
    char c = 0;
    // Reads one byte at a time and stops right at the blank line, so no byte of the tunnelled
    // reply that follows can end up in the head.
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
        head.push_back(c);
    // After a 200 the same connection leads to the target, so a request of its own can follow.
    // With any other answer `tunnelReply` is left as it was.
    if (head.find(" 200 ") != std::string::npos) {
        const std::string inner = "GET /tunnelled HTTP/1.1\r\nHost: t\r\n\r\n";
        (void)!::send(fd, inner.data(), static_cast<int>(inner.size()), kNoSignal);
        char buffer[256];
        int got = 0;
        // Collects until the target closes its side, which the tunnel passes on, or until the
        // receive timeout.
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            tunnelReply.append(buffer, static_cast<size_t>(got));
    }
    CloseSocket(fd);
    return head;
}

TEST_F(ProxyTransfer, TinyproxyTunnelsWithAndWithoutAuthentication)
{
    {
        testpeers::TinyproxyPeer proxy;
        ASSERT_TRUE(proxy.Started()) << proxy.Diagnostics();
        OneShotServer target(kOkReply);
        std::string reply;
        const std::string head = TunnelThrough(proxy, target.Port(), "", reply);
        EXPECT_NE(head.find(" 200 "), std::string::npos) << head;
        EXPECT_EQ(target.Request().rfind("GET /tunnelled ", 0), 0u);
        // The end of the inner reply's head followed directly by its body, so the reply came back
        // through the tunnel too.
        EXPECT_NE(reply.find("\r\n\r\nok"), std::string::npos) << reply;
    }
    testpeers::TinyproxyPeer proxy({.user = "agent", .password = "pw"});
    ASSERT_TRUE(proxy.Started()) << proxy.Diagnostics();
    {
        // A new target, because each OneShotServer serves a single connection.
        OneShotServer target(kOkReply);
        std::string reply;
        const std::string head = TunnelThrough(proxy, target.Port(), "agent:pw", reply);
        EXPECT_NE(head.find(" 200 "), std::string::npos) << head;
        EXPECT_EQ(target.Request().rfind("GET /tunnelled ", 0), 0u);
    }
    std::string reply;
    // The proxy checks the credentials before it connects, so nothing has to listen on port 9.
    EXPECT_NE(TunnelThrough(proxy, 9, "", reply).find(" 407 "), std::string::npos);
    EXPECT_NE(TunnelThrough(proxy, 9, "agent:wrong", reply).find(" 401 "), std::string::npos);
}

}  // namespace
