// The Authenticode check of fetched packages, and the check whether an HTTPS
// server's certificate chains to the Windows certificate stores.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <openssl/ssl.h>

#include "foundation/error.h"
#include "foundation/non_copyable.h"
#include "net/curl_handle.h"

namespace EnterpriseInstaller {

// Check flags of CheckFileSignature.
inline constexpr uint32_t kCheckFileTrust = 1;      // WinVerifyTrust
inline constexpr uint32_t kCheckFilePublisher = 2;  // the signer is the maker

// Checks the signature of a local file whose extension is "msi", "cab" or
// "exe" (any case); other files pass unchecked. Every check is skipped for
// the whole run when the debug value "SkipFileTrustVerification" is "1"
// exactly, or on Windows XP and Server 2003; that is decided at the first
// call and kept. Throws Common::Error:
//   0x176001E "Failed to verify the security certificate of the file." (field
//             "filePath"; cause: the WinVerifyTrust result) when the file is
//             not signed, its signature is broken or Windows does not trust it;
//   0x176001F "The security certificate of file '{0}' is invalid." when the
//             signer's simple display name is empty or not the expected
//             publisher (compared exactly), with the failed signer query as
//             cause.
// The expected publisher is the maker's registered name (kMakerName, a
// constant of the build), or `publisher` when that is not empty.
// Runs on one thread at a time (the batch worker).
void CheckFileSignature(const std::wstring& path, uint32_t flags);
void CheckFileSignature(const std::wstring& path, uint32_t flags, const std::wstring& publisher);

// Adds the server-authentication certificates of the machine's "CA" and
// "ROOT" stores to the TLS context's store (a certificate already there is
// no failure). Any other failure ends the adding and is logged, never
// thrown: the handshake then goes on with what was added.
void AddSystemCertificates(SSL_CTX* context);

// The same, with the failure returned (0x1760025 "Failed to read
// certificates from the system certificate store."; empty on success) so
// that the caller can fail its request. Stores without any certificate are
// no failure: they add nothing.
Common::Error AddSystemCertificatesChecked(SSL_CTX* context);

// Whether the TLS certificate of an HTTPS server chains to a certificate of
// the Windows certificate stores (and names the host). The constructor does
// the whole check: a header-only request, at most 3 attempts, with the
// product's or the system's proxy. Only the stores' certificates are
// trusted, and only "https" addresses are requested: any other scheme fails
// every attempt.
class CheckCertificate : public Common::NonCopyable {
public:
    // Throws Common::Error 0x1760005 (libcurl's text for the last result)
    // when no attempt reached a decision.
    explicit CheckCertificate(const std::string& url);

    bool IsTrusted() const { return trusted_; }

    static CURLcode SslCtxCallback(CURL* curl, void* sslContext, void* data);

private:
    std::unique_ptr<CurlFile::CurlEasy> curl_;
    std::string url_;
    bool trusted_ = false;
    int attempts_ = 3;
};

namespace Detail {

// Tests only: forget the skip decision of CheckFileSignature.
void ResetFileTrustDecision();

}  // namespace Detail

}  // namespace EnterpriseInstaller
