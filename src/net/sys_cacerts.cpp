/*
 * Collects the encoded certificates of the local machine's "CA" and "ROOT" system stores that may
 * be used for server authentication. Each store is opened read-only and walked once; a usage check
 * decides which certificates are copied into the caller's list. The copies do not depend on the
 * store, which is closed when its walk ends. System failures are thrown as Common::Error.
 */
#include "net/sys_cacerts.h"

#include <cstring>
#include <vector>

#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/unique_handle.h"

namespace {

constexpr const char* kServerAuthUsage = "1.3.6.1.5.5.7.3.1";

// The stored form of a system error: HRESULTs (CRYPT_E_...) as they are,
// Win32 codes as 0x8007xxxx.
uint32_t StoredSystemError(DWORD code)
{
    // For example, 5 becomes 0x80070005, while 0x80092004 already has its top bit set and stays as
    // it is; 0 stays 0.
    return (code & 0x80000000u) != 0 || code == 0 ? code : (0x80070000u | (code & 0xFFFFu));
}

[[noreturn]] void ThrowLastError(const Common::ErrorLocation& location)
{
    // Read before anything else, because a later system call could overwrite the thread's last
    // error.
    const DWORD code = ::GetLastError();
    Common::Error error;
    error.AddSystemError(location, StoredSystemError(code));
    throw error;
}

struct CertStoreTraits {
    using Handle = HCERTSTORE;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle h) noexcept { return h != nullptr; }
    static void Close(Handle h) noexcept { ::CertCloseStore(h, 0); }
};
using StoreHolder = Common::UniqueHandle<CertStoreTraits>;
}  // namespace

// Asks for the usage property first and falls back to the extension only when there is no
// property. A property that exists therefore decides alone, even if the extension would say
// otherwise.
bool Http::CertUsageIsServerAuth(PCCERT_CONTEXT certificate, DWORD mode)
{
    DWORD size = 0;
    // A null buffer makes this call report only the size needed.
    if (!::CertGetEnhancedKeyUsage(certificate, mode, nullptr, &size)) {
        const DWORD code = ::GetLastError();
        if (code != static_cast<DWORD>(CRYPT_E_NOT_FOUND))
            ThrowLastError(COMMON_LOCATION);
        if (mode == CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG)
            return CertUsageIsServerAuth(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG);
        // Neither a property nor an extension: no usage restriction.
        return true;
    }

    // Pointer-aligned storage for the usage record and the texts after it.
    std::vector<uintptr_t> block((size + sizeof(uintptr_t) - 1) / sizeof(uintptr_t) + 1);
    // With 8-byte pointers a size of 20 gives 27 / 8 + 1 = 4 elements; a size of 0 still gives
    // one.
    auto* usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(block.data());
    if (!::CertGetEnhancedKeyUsage(certificate, mode, usage, &size)) {
        if (::GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND))
            return true;
        ThrowLastError(COMMON_LOCATION);
    }
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        const char* identifier = usage->rgpszUsageIdentifier[i];
        if (identifier != nullptr && std::strcmp(identifier, kServerAuthUsage) == 0)
            return true;
    }
    return false;
}

void Http::EnumSystemCACertificatesInStore(const char* storeName, std::vector<Core::SizedBuffer>& certificates)
{
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                       CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, storeName);
    if (store == nullptr)
        ThrowLastError(COMMON_LOCATION);
    // From here on the store is closed on return and on a throw alike.
    StoreHolder holder(store);

    // Null starts the walk. Each later call takes the previous context back, so "continue" needs
    // no free, and nothing is left to free once null ends the loop.
    PCCERT_CONTEXT context = nullptr;
    while ((context = ::CertEnumCertificatesInStore(store, context)) != nullptr) {
        if (context->dwCertEncodingType != X509_ASN_ENCODING)
            continue;
        // The enumeration frees each context as it moves on; leaving it early
        // (also for a copy that cannot be made) frees the current one.
        try {
            if (CertUsageIsServerAuth(context, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG))
                certificates.push_back(Core::SizedBuffer::Copy(context->pbCertEncoded, context->cbCertEncoded));
        } catch (...) {
            ::CertFreeCertificateContext(context);
            throw;
        }
    }
}

std::vector<Core::SizedBuffer> Http::EnumSystemCACertificates()
{
    std::vector<Core::SizedBuffer> certificates;
    // A certificate held in both stores is listed twice, so callers must cope with duplicates.
    EnumSystemCACertificatesInStore("CA", certificates);
    EnumSystemCACertificatesInStore("ROOT", certificates);
    return certificates;
}
