#include "net/curl_ssl_options.h"

#include <map>
#include <memory>
#include <string>

#include <windows.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/recursive_lock.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "logging/log.h"
#include "net/curl_transport.h"
#include "net/http_error.h"
#include "net/proxy_settings.h"
#include "system/registry_tools.h"

namespace {

// Redirects followed for one request before it fails (libcurl result 47).
constexpr long kMaxRedirects = 10;

// The DER certificates one options object's provider returned.
struct CaDataEntry {
    std::vector<Core::SizedBuffer> certificates;

    // Throws Common::Error when a certificate cannot be decoded or added.
    void PopulateX509Store(X509_STORE* store) const;
};

using CaDataContext = std::map<uint64_t, std::shared_ptr<CaDataEntry>>;

// Process-wide: zero-initialised, so usable before and after constructors.
Common::RecursiveLock g_lock;
std::atomic<int32_t> g_instances{0};
CaDataContext* g_context = nullptr;

uint64_t KeyOf(const Http::Curl::GlobalOptions* options)
{
    return reinterpret_cast<uintptr_t>(options);
}

void CaDataEntry::PopulateX509Store(X509_STORE* store) const
{
    for (const Core::SizedBuffer& buffer : certificates) {
        BIO* bio = BIO_new_mem_buf(buffer.data.get(), static_cast<int>(buffer.size));
        X509* certificate = bio != nullptr ? d2i_X509_bio(bio, nullptr) : nullptr;
        BIO_free(bio);
        if (certificate == nullptr)
            throw Http::Curl::MakeSslError(COMMON_LOCATION);
        if (X509_STORE_add_cert(store, certificate) != 1) {
            const unsigned long code = ERR_peek_last_error();
            // The same certificate from two stores (CA and ROOT) is fine.
            if (ERR_GET_LIB(code) == ERR_LIB_X509 && ERR_GET_REASON(code) == X509_R_CERT_ALREADY_IN_HASH_TABLE) {
                ERR_clear_error();
            } else {
                Common::Error error = Http::Curl::MakeSslError(COMMON_LOCATION);
                X509_free(certificate);
                throw error;
            }
        }
        X509_free(certificate);
    }
}

const wchar_t* CurlOptionsKey()
{
    return Common::GetMessageText(Msg::kCurlOptionsKey);
}

int ReadVerifySetting(Common::MessageKey name, int fallback)
{
    uint32_t value = 0;
    if (Common::RegistryReadValue(HKEY_LOCAL_MACHINE, CurlOptionsKey(), Common::GetMessageText(name), value, false))
        return fallback;
    return static_cast<int>(value);
}

void SetText(CURL* handle, CURLoption option, const std::string& text)
{
    curl_easy_setopt(handle, option, text.c_str());
}

// The whole file at a machine path (UTF-8), read through the system's file
// functions; false when it cannot be opened or read.
bool ReadMachineFile(const std::string& path, std::string& bytes)
{
    const std::wstring wide = Common::FromUtf8String(path);
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bytes.clear();
    char chunk[64 * 1024];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ::ReadFile(file, chunk, sizeof(chunk), &got, nullptr) != FALSE) && got > 0)
        bytes.append(chunk, got);
    ::CloseHandle(file);
    return ok;
}

}  // namespace

std::string Http::GetCACertificatesLocation()
{
    std::wstring location;
    Common::Error error = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, CurlOptionsKey(),
                                                    Common::GetMessageText(Msg::kCurlOptionsCaLocationValue),
                                                    location, false);
    if (error) {
        Common::Error failure(COMMON_LOCATION, kCaLocationReadErrorCode,
                              Common::GetMessageText(Msg::kCaLocationReadFailed));
        failure.SetCause(error);
        Common::TraceError(3, failure);
        return {};
    }
    const std::wstring text = Common::Format(Common::GetMessageText(Msg::kCaLocationTrace), {location});
    Common::Trace(2, Common::HighWord(kCaLocationEventCode), Common::LowWord(kCaLocationEventCode), text.c_str());
    std::string result;
    Common::WideToUtf8(result, location.c_str(), static_cast<std::ptrdiff_t>(location.size()));
    return result;
}

int Http::Curl::GetVerifyHostSetting()
{
    return ReadVerifySetting(Msg::kCurlOptionsVerifyHostValue, 2);
}

int Http::Curl::GetVerifyPeerSetting()
{
    return ReadVerifySetting(Msg::kCurlOptionsVerifyPeerValue, 1);
}

Http::Curl::GlobalOptions::GlobalOptions()
{
    Common::RecursiveLockGuard guard(g_lock);
    if (g_instances.fetch_add(1) == 0)
        g_context = new CaDataContext;
}

Http::Curl::GlobalOptions::~GlobalOptions()
{
    Common::RecursiveLockGuard guard(g_lock);
    if (g_instances.fetch_sub(1) == 1) {
        delete g_context;
        g_context = nullptr;
    } else if (g_context != nullptr) {
        g_context->erase(KeyOf(this));
    }
}

void Http::Curl::GlobalOptions::SetProxy(const std::string& host, uint16_t port, const std::string& user,
                                         const std::string& password)
{
    proxyAddress_ = host.empty() ? std::string() : host + ":" + std::to_string(port);
    proxyUser_ = user;
    proxyPassword_ = password;
}

void Http::Curl::GlobalOptions::SetProxy(const ProxyServer& proxy)
{
    SetProxy(proxy.host, proxy.port, proxy.login, proxy.password);
}

void Http::Curl::GlobalOptions::SetCaDataProvider(CaDataProvider provider)
{
    caDataState_.store(provider ? 0 : -1);
    std::lock_guard<std::mutex> guard(caDataLock_);
    caDataProvider_ = std::move(provider);
}

void Http::Curl::GlobalOptions::LoadRegistryTlsSettings()
{
    caBundlePath_ = GetCACertificatesLocation();
    verifyHost_ = GetVerifyHostSetting();
    verifyPeer_ = GetVerifyPeerSetting();
}

void Http::Curl::GlobalOptions::UseResolvedProxy()
{
    ProxyServer proxy;
    if (Network::ReadProductHttpProxySettings(proxy))
        SetProxy(proxy);
}

void Http::Curl::GlobalOptions::LoadCaData()
{
    std::lock_guard<std::mutex> guard(caDataLock_);
    if (caDataState_.load() != 0)
        return;
    // A provider's error leaves the state at 0: the next request tries again.
    auto entry = std::make_shared<CaDataEntry>();
    entry->certificates = caDataProvider_();
    {
        Common::RecursiveLockGuard processGuard(g_lock);
        if (g_context != nullptr)
            (*g_context)[KeyOf(this)] = std::move(entry);
    }
    caDataState_.store(1);
}

void Http::Curl::GlobalOptions::ApplyTlsOptions(CURL* handle)
{
    const int32_t state = caDataState_.load();
    if (state == 0)
        LoadCaData();

    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, static_cast<long>(verifyPeer_));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, verifyHost_ != 0 ? 2L : 0L);
    if (!defaultProtocol_.empty())
        SetText(handle, CURLOPT_DEFAULT_PROTOCOL, defaultProtocol_);
    if (state >= 0) {
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &ssl_ctx_callback);
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this);
    } else if (!caBundlePath_.empty()) {
        // The bundle is named by a path of the machine, which libcurl would
        // open with the C library's own idea of paths: read here and handed
        // over as bytes. A path the system cannot open is left to libcurl.
        std::string bundle;
        if (ReadMachineFile(caBundlePath_, bundle)) {
            curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
            curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
        } else {
            SetText(handle, CURLOPT_CAINFO, caBundlePath_);
        }
    }
    if (!pinnedPublicKey_.empty())
        SetText(handle, CURLOPT_PINNEDPUBLICKEY, pinnedPublicKey_);
}

void Http::Curl::GlobalOptions::ApplyConnectionOptions(CURL* handle)
{
    if (timeout_ != 0)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(timeout_));
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    // A redirect may lead only to another web address (never to a file, FTP or
    // other scheme libcurl speaks), and a chain of them ends.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    // An empty proxy turns off every proxy, the environment's included.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    if (proxyAddress_.empty())
        return;
    SetText(handle, CURLOPT_PROXY, proxyAddress_);
    // libcurl takes these two as they are (no URL decoding), so they are
    // passed unescaped: an escaped "@" or ":" would be sent as "%40", "%3A".
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, proxyUser_.empty() ? nullptr : proxyUser_.c_str());
    SetText(handle, CURLOPT_PROXYPASSWORD, proxyPassword_);
    // Whatever counts as this machine goes there directly: a proxy would
    // reach its own machine instead.
    static const std::string noProxy = LoopbackNoProxyList();
    SetText(handle, CURLOPT_NOPROXY, noProxy);
}

CURLcode Http::Curl::ssl_ctx_callback(CURL*, void* sslContext, void* options)
{
    std::shared_ptr<CaDataEntry> entry;
    {
        Common::RecursiveLockGuard guard(g_lock);
        if (g_context != nullptr) {
            auto found = g_context->find(KeyOf(static_cast<const GlobalOptions*>(options)));
            if (found != g_context->end())
                entry = found->second;
        }
    }
    X509_STORE* store = sslContext != nullptr ? SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext)) : nullptr;
    if (!entry || store == nullptr) {
        LOG_ERROR("curl", "== ssl_ctx_callback: %s", "not ready");
        return CURLE_ABORTED_BY_CALLBACK;
    }
    try {
        entry->PopulateX509Store(store);
    } catch (const Common::Error& error) {
        LOG_ERROR("curl", "== ssl_ctx_callback: %s", Common::ErrorToUtf8(error).c_str());
        return CURLE_ABORTED_BY_CALLBACK;
    }
    return CURLE_OK;
}
