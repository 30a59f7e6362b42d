// Fuzzes the stand-in's certificate store files: a ".pem" file and the
// ".eku" usage property beside it (the part of the input after its first NUL
// byte, when there is one), or, when the first byte is odd, the rest of the
// input as a certificate's DER bytes. Every certificate the store gives out
// re-encodes to its own bytes; the property reads back as exactly its
// non-empty lines when each is an object identifier, and is refused as a bad
// encoding otherwise; every usage list fits the size asked for, holds object
// identifiers only and is refused with ERROR_MORE_DATA one byte short.
#include <windows.h>

#include <openssl/x509.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "win32/cert_context.h"
#include "winsim/cert_store_control.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool IsObjectIdentifier(const std::string& text)
{
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string::npos)
        return false;
    return text.find_first_not_of("0123456789.") == std::string::npos;
}

// The usage list of one certificate by the two-call protocol; nothing when
// the call refuses it (its error in `error`).
std::optional<std::vector<std::string>> Usages(PCCERT_CONTEXT context, DWORD flags, DWORD& error)
{
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(context, flags, nullptr, &size)) {
        error = GetLastError();
        return std::nullopt;
    }
    Check(size >= sizeof(CERT_ENHKEY_USAGE));
    // Exactly the size asked for, so that the address checker sees any
    // write beyond it.
    auto* block = static_cast<BYTE*>(std::malloc(size));
    DWORD shortSize = size - 1;
    Check(!CertGetEnhancedKeyUsage(context, flags, reinterpret_cast<PCERT_ENHKEY_USAGE>(block), &shortSize));
    Check(GetLastError() == ERROR_MORE_DATA && shortSize == size);
    DWORD fullSize = size;
    Check(CertGetEnhancedKeyUsage(context, flags, reinterpret_cast<PCERT_ENHKEY_USAGE>(block), &fullSize));
    Check(fullSize == size);
    const auto* usage = reinterpret_cast<const CERT_ENHKEY_USAGE*>(block);
    std::vector<std::string> identifiers;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        const char* text = usage->rgpszUsageIdentifier[i];
        Check(reinterpret_cast<const BYTE*>(text) >= block && reinterpret_cast<const BYTE*>(text) < block + size);
        const void* end = std::memchr(text, 0, static_cast<std::size_t>(block + size - reinterpret_cast<const BYTE*>(text)));
        Check(end != nullptr);
        identifiers.emplace_back(text);
        Check(IsObjectIdentifier(identifiers.back()));
    }
    std::free(block);
    return identifiers;
}

void CheckReencodes(PCCERT_CONTEXT context)
{
    const unsigned char* in = context->pbCertEncoded;
    X509* certificate = d2i_X509(nullptr, &in, static_cast<long>(context->cbCertEncoded));
    Check(certificate != nullptr);
    unsigned char* out = nullptr;
    const int length = i2d_X509(certificate, &out);
    Check(length == static_cast<int>(context->cbCertEncoded) && std::memcmp(out, context->pbCertEncoded, length) == 0);
    OPENSSL_free(out);
    X509_free(certificate);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char root[] = "/tmp/certificate_files_fuzz.XXXXXX";
    Check(::mkdtemp(root) != nullptr);
    ::setenv("WINSIM_ROOT", root, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    if ((data[0] & 1) != 0) {
        PCCERT_CONTEXT context = winsim::NewCertificateContext(data + 1, static_cast<DWORD>(size - 1));
        if (context == nullptr)
            return 0;
        DWORD error = 0;
        (void)Usages(context, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, error);
        CertFreeCertificateContext(context);
        return 0;
    }

    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t nul = input.find('\0');
    const std::string pem = input.substr(0, nul);
    std::optional<std::string> property;
    if (nul != std::string::npos)
        property = input.substr(nul + 1);

    static const std::filesystem::path store = std::filesystem::path(std::getenv("WINSIM_ROOT")) /
                                               "certificates" / "LocalMachine" / "CA";
    std::error_code ignored;
    std::filesystem::remove(store / "one.eku", ignored);
    Check(winsim::AddStoreCertificate("CA", "one", pem));
    std::vector<std::string> lines;
    bool corrupt = false;
    if (property) {
        FILE* file = std::fopen((store / "one.eku").c_str(), "wb");
        Check(file != nullptr);
        std::fwrite(property->data(), 1, property->size(), file);
        std::fclose(file);
        for (std::size_t start = 0; start < property->size();) {
            std::size_t end = property->find('\n', start);
            if (end == std::string::npos)
                end = property->size();
            std::string line = property->substr(start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            corrupt = corrupt || !IsObjectIdentifier(line);
            lines.push_back(line);
        }
    }

    HCERTSTORE handle = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                      CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, "CA");
    Check(handle != nullptr);
    for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(handle, nullptr); context != nullptr;
         context = CertEnumCertificatesInStore(handle, context)) {
        CheckReencodes(context);
        DWORD error = 0;
        const auto fromProperty = Usages(context, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, error);
        if (!property)
            Check(!fromProperty && error == static_cast<DWORD>(CRYPT_E_NOT_FOUND));
        else if (corrupt)
            Check(!fromProperty && error == static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        else
            Check(fromProperty && *fromProperty == lines);
        (void)Usages(context, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, error);
    }
    Check(CertCloseStore(handle, 0));
    return 0;
}
