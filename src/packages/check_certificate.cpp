/*
 * Decides whether an HTTPS server is trusted by the machine's system certificate stores, by making
 * a real request with libcurl. While libcurl sets up TLS, it calls back into this code, which
 * decodes the system certificates and adds them to the X509 store of that connection. The
 * constructor does the whole transfer: it ends with a yes or no answer, or throws when no answer
 * was reached. The function that loads the certificates also serves callers with their own
 * SSL_CTX, either logging a failure or returning it.
 */
#include "packages/file_signature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <string>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/trace.h"
#include "net/proxy_settings.h"
#include "net/sys_cacerts.h"
#include "packages/installation_files_error_codes.h"

namespace {

namespace Code = EnterpriseInstaller::InstallationFilesErrorCode;

constexpr Common::FieldType kOneNarrow[] = {Common::FieldType::Narrow};
constexpr Common::FieldSet kErrorMessageFields{"errorMessage,$module", kOneNarrow, 1};

// X509_R_CERT_ALREADY_IN_HASH_TABLE of the X509 library.
constexpr int kAlreadyInStore = 101;

Common::Error StoreFailure(const Common::ErrorLocation& location)
{
    char text[256] = "unknown";
    // Peeking leaves the error in OpenSSL's queue. With an empty queue the message is "SSL:
    // unknown".
    if (const unsigned long latest = ERR_peek_last_error(); latest != 0)
        ERR_error_string_n(latest, text, sizeof text);
    const std::string message = std::string("SSL: ") + text;
    const Common::FieldValue values[] = {message};
    return Common::Error(location, Code::SystemCertificatesFailed,
                         Common::GetMessageText(Msg::kSystemCertificatesReadFailed), kErrorMessageFields,
                         values, 1);
}

// Adds the certificates; a failure is returned, never thrown.
Common::Error AddCertificates(SSL_CTX* context, bool emptyIsFailure)
{
    std::vector<Core::SizedBuffer> certificates;
    try {
        certificates = Http::EnumSystemCACertificates();
    } catch (const Common::Error& error) {
        // The system error becomes the cause, so the caller sees both the failed step and its
        // reason.
        return StoreFailure(COMMON_LOCATION).SetCause(error);
    }
    // The context keeps ownership of its store, so it is not freed here. A null context ends as a
    // failure below.
    X509_STORE* store = context != nullptr ? SSL_CTX_get_cert_store(context) : nullptr;
    if ((certificates.empty() && emptyIsFailure) || store == nullptr)
        return StoreFailure(COMMON_LOCATION);
    for (const Core::SizedBuffer& encoded : certificates) {
        // The BIO reads the buffer in place without copying, so the encoded bytes must outlive it.
        BIO* bio = BIO_new_mem_buf(encoded.data.get(), static_cast<int>(encoded.size));
        X509* certificate = bio != nullptr ? d2i_X509_bio(bio, nullptr) : nullptr;
        BIO_free(bio);
        if (certificate == nullptr)
            return StoreFailure(COMMON_LOCATION);
        // The store takes its own reference, so ours is released whether or not the add succeeded.
        const int added = X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
        if (added != 1) {
            const unsigned long latest = ERR_peek_last_error();
            // The same certificate can come from both system stores. The error is cleared so that
            // it is not taken for the failure of a later SSL call.
            if (ERR_GET_LIB(latest) == ERR_LIB_X509 && ERR_GET_REASON(latest) == kAlreadyInStore) {
                ERR_clear_error();
                continue;
            }
            // Certificates added before this point stay in the store.
            return StoreFailure(COMMON_LOCATION);
        }
    }
    return Common::Error();
}

}  // namespace

void EnterpriseInstaller::AddSystemCertificates(SSL_CTX* context)
{
    const Common::Error failure = AddCertificates(context, true);
    // The handshake goes on with what was added; the failure is only logged.
    if (failure)
        Common::TraceError(3, failure);
}

// Unlike the logging variant, this one accepts empty system stores; a null context is still a
// failure.
Common::Error EnterpriseInstaller::AddSystemCertificatesChecked(SSL_CTX* context)
{
    return AddCertificates(context, false);
}

CURLcode EnterpriseInstaller::CheckCertificate::SslCtxCallback(CURL*, void* sslContext, void*)
{
    AddSystemCertificates(static_cast<SSL_CTX*>(sslContext));
    // Any other value would abort the transfer. If no certificate could be added, verification
    // finds no anchor and the server counts as not trusted.
    return CURLE_OK;
}

EnterpriseInstaller::CheckCertificate::CheckCertificate(const std::string& url)
    : curl_(std::make_unique<CurlFile::CurlEasyImpl>()), url_(url)
{
    curl_->SetOption(CURLOPT_URL, url_.c_str());
    curl_->SetOption(CURLOPT_SSL_VERIFYPEER, int64_t{1});
    // 2 demands that the certificate names the host in the URL.
    curl_->SetOption(CURLOPT_SSL_VERIFYHOST, int64_t{2});
    curl_->SetOption(CURLOPT_CERTINFO, int64_t{1});
    curl_->SetOption(CURLOPT_SSL_CTX_FUNCTION, reinterpret_cast<void*>(&CheckCertificate::SslCtxCallback));
    curl_->SetOption(CURLOPT_NOPROGRESS, int64_t{1});
    // Only the handshake matters, so no body is asked for.
    curl_->SetOption(CURLOPT_NOBODY, int64_t{1});
    // Only the stores' certificates are anchors: libcurl's own default
    // bundle is switched off.
    curl_->SetOption(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    curl_->SetOption(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    // A server reached without TLS has no certificate to trust.
    curl_->SetOption(CURLOPT_PROTOCOLS_STR, "https");

    Http::ProxyServer proxy;
    if (Network::ResolveHttpProxySettings(proxy) && !proxy.host.empty()) {
        curl_->SetOption(CURLOPT_PROXY, proxy.host.c_str());
        curl_->SetOption(CURLOPT_PROXYPORT, static_cast<int64_t>(proxy.port));
        // A login without a password, or the reverse, sends no credentials at all.
        if (!proxy.login.empty() && !proxy.password.empty()) {
            const std::string credentials = proxy.login + ":" + proxy.password;
            curl_->SetOption(CURLOPT_PROXYUSERPWD, credentials.c_str());
        }
    }

    CURLcode result = CURLE_OK;
    for (int attempt = 0; attempt < attempts_; ++attempt) {
        result = curl_->Perform();
        if (result == CURLE_OK) {
            trusted_ = true;
            return;
        }
        // A refused certificate is an answer, not a transfer error, so it is not retried. Every
        // other failure uses up an attempt.
        if (result == CURLE_PEER_FAILED_VERIFICATION) {
            trusted_ = false;
            return;
        }
    }
    // Reports the last attempt's error; earlier ones are dropped.
    throw Common::Error(COMMON_LOCATION, Code::TransferFailed, curl_easy_strerror(result));
}
