/*
 * Puts a certificate into a store for the lifetime of an object, and reads files as text. On
 * Windows the PEM text is decoded to DER and added to the local machine's store; the destructor
 * opens that store again, looks for the same certificate and deletes it. Elsewhere winsim receives
 * the PEM text and nothing is removed. A failed add throws nothing: added_ stays false, and the
 * destructor then leaves the store alone.
 */
#include "testsupport/trusted_certificate.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <vector>

#ifdef _WIN32
#include <wincrypt.h>
#else
#include "winsim/cert_store_control.h"
#endif

namespace {

#ifdef _WIN32
// The machine's registry part of the system store, where an add to the
// system store goes. Certificates are taken out there too: Wine's system
// store answers a delete with success and keeps the certificate.
HCERTSTORE OpenMachineStore(const std::string& store)
{
    return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, store.c_str());
}

// Decodes PEM text with its BEGIN and END lines; an empty result means it could not be decoded.
// The first call only asks for the size, the second fills the buffer.
std::string DerOf(const std::string& pem)
{
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                &size, nullptr, nullptr))
        return {};
    std::string der(size, '\0');
    if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
        return {};
    der.resize(size);
    return der;
}
#endif

}  // namespace

testsupport::ScopedStoreCertificate::ScopedStoreCertificate(const char* store, const std::string& name,
                                                           const std::string& pem)
    : store_(store)
{
#ifdef _WIN32
    (void)name;
    // Kept as a member because the destructor needs the same bytes to find the certificate.
    der_ = DerOf(pem);
    if (der_.empty())
        return;
    const HCERTSTORE handle = OpenMachineStore(store_);
    if (handle == nullptr)
        return;
    added_ = ::CertAddEncodedCertificateToStore(handle, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()),
                                                static_cast<DWORD>(der_.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                nullptr) != FALSE;
    ::CertCloseStore(handle, 0);
#else
    // The machine goes with the test: nothing to take out afterwards.
    added_ = winsim::AddStoreCertificate(store_, name, pem);
#endif
}

testsupport::ScopedStoreCertificate::~ScopedStoreCertificate()
{
#ifdef _WIN32
    if (!added_)
        return;
    const HCERTSTORE handle = OpenMachineStore(store_);
    if (handle == nullptr)
        return;
    // The search compares against a certificate context, so one is built from the saved bytes. It
    // is separate from the one found and is freed on its own.
    PCCERT_CONTEXT wanted = ::CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()), static_cast<DWORD>(der_.size()));
    if (wanted != nullptr) {
        // Deleting frees the context it is given.
        if (PCCERT_CONTEXT found = ::CertFindCertificateInStore(handle, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                                wanted, nullptr))
            ::CertDeleteCertificateFromStore(found);
        ::CertFreeCertificateContext(wanted);
    }
    ::CertCloseStore(handle, 0);
#endif
}

std::string testsupport::ReadFileText(const std::string& path)
{
    // Binary mode keeps line endings as they are. A file that cannot be opened gives an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
