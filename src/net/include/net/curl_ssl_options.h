// What a libcurl transport needs beyond the endpoint: how the server
// certificate is checked, the total time-out and the HTTP proxy.
//
// One GlobalOptions object is made by a client, set up on one thread, handed
// to its transport factory and then shared (read-only, apart from the
// one-time CA-data load) by every transport of that factory, on any thread.
//
// CA certificates come either from a PEM bundle file (caBundlePath) or from a
// provider that returns DER certificates; the provider is called once, on the
// first request after it was set, and its certificates are added to the TLS
// store of every connection by ssl_ctx_callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "foundation/non_copyable.h"
#include "foundation/sized_buffer.h"

namespace Http {

struct ProxyServer;

// UTF-8 of the registry string "CACertificatesLocation" under HKLM
// "SOFTWARE\Varonel\Harnwick\Settings\CurlOptions"; empty (and traced at
// level 3) when it cannot be read.
std::string GetCACertificatesLocation();

namespace Curl {

// The DWORD "VerifyHost" / "VerifyPeer" of the same key; 2 / 1 when they
// cannot be read. 0 turns the check off.
int GetVerifyHostSetting();
int GetVerifyPeerSetting();

// Supplies DER-encoded CA certificates; may throw Common::Error.
using CaDataProvider = std::function<std::vector<Core::SizedBuffer>()>;

class GlobalOptions : public Common::NonCopyable {
public:
    GlobalOptions();
    ~GlobalOptions() override;

    // Setters: call while setting the object up, before a transport uses it.
    void SetCaBundlePath(const std::string& path) { caBundlePath_ = path; }
    void SetPinnedPublicKey(const std::string& key) { pinnedPublicKey_ = key; }
    void SetVerifyHost(int32_t value) { verifyHost_ = value; }
    void SetVerifyPeer(int32_t value) { verifyPeer_ = value; }
    // Seconds; 0 keeps the transport's own total time-out.
    void SetTimeout(int32_t seconds) { timeout_ = seconds; }
    // An empty host means no proxy at all.
    void SetProxy(const std::string& host, uint16_t port, const std::string& user, const std::string& password);
    void SetProxy(const ProxyServer& proxy);
    // An empty function goes back to caBundlePath; a new one is called again
    // on the next request.
    void SetCaDataProvider(CaDataProvider provider);

    // CA bundle path and verify settings from the registry (CurlOptions key).
    void LoadRegistryTlsSettings();
    // The product's own proxy settings, when they are enabled and complete.
    void UseResolvedProxy();

    // Sets the TLS options of one request: loads the CA data on the first
    // request after a provider was set (a provider's error propagates and the
    // next request tries again), then VERIFYPEER, VERIFYHOST, the default
    // protocol, the TLS-context callback (with a provider) or CAINFO (without
    // one, when the path is not empty), and PINNEDPUBLICKEY. Call it before
    // ApplyConnectionOptions. Throws Common::Error.
    void ApplyTlsOptions(CURL* handle);
    // Sets the time-out (when not 0), FOLLOWLOCATION, and the proxy: none at
    // all (the proxy environment variables included) unless an address is
    // set; then that proxy with its credentials, every address that
    // IsLoopbackHost takes for this machine bypassing it.
    void ApplyConnectionOptions(CURL* handle);

    const std::string& GetCaBundlePath() const { return caBundlePath_; }
    const std::string& GetPinnedPublicKey() const { return pinnedPublicKey_; }
    int32_t GetVerifyHost() const { return verifyHost_; }
    int32_t GetVerifyPeer() const { return verifyPeer_; }
    int32_t GetTimeout() const { return timeout_; }
    const std::string& GetProxyAddress() const { return proxyAddress_; }
    const std::string& GetProxyUser() const { return proxyUser_; }
    const std::string& GetProxyPassword() const { return proxyPassword_; }
    // -1 no provider, 0 provider set and data not loaded, 1 data loaded.
    int32_t GetCaDataState() const { return caDataState_.load(); }

private:
    void LoadCaData();

    std::string caBundlePath_;
    std::string pinnedPublicKey_;
    // Host names are checked unless a client turns it off on purpose.
    int32_t verifyHost_ = 2;
    int32_t verifyPeer_ = 1;
    int32_t timeout_ = 0;
    std::string proxyAddress_;
    std::string proxyUser_;
    std::string proxyPassword_;
    std::string defaultProtocol_;
    std::mutex caDataLock_;
    std::atomic<int32_t> caDataState_{-1};
    CaDataProvider caDataProvider_;
};

// libcurl's TLS-context callback (CURLOPT_SSL_CTX_FUNCTION) with the options
// object as its data: adds that object's CA certificates to the context's
// store. Any failure is logged on the channel "curl" and answers
// CURLE_ABORTED_BY_CALLBACK, which ends the transfer.
CURLcode ssl_ctx_callback(CURL* handle, void* sslContext, void* options);

}  // namespace Curl
}  // namespace Http
