// Certificate names (CertGetNameStringW) over OpenSSL's decoding.
#include <windows.h>

#include <wincrypt.h>

#include <algorithm>
#include <string>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "win32/text.h"

namespace {

// The first attribute of the name, in the order of the simple display type.
std::wstring SimpleDisplayName(X509_NAME* name)
{
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        // Starting at -1 searches from the beginning, so of a repeated attribute the first entry
        // is taken.
        const int index = X509_NAME_get_index_by_NID(name, nid, -1);
        if (index < 0)
            continue;
        // Belongs to the name and must not be freed, unlike the UTF-8 copy made below.
        ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, value);
        // A value that cannot be converted is passed over in favour of the next kind of attribute.
        if (length < 0)
            continue;
        std::wstring text = winsim::Utf8ToWide(std::string_view(reinterpret_cast<char*>(utf8), static_cast<size_t>(length)));
        OPENSSL_free(utf8);
        return text;
    }
    return std::wstring();
}

}  // namespace

// The result counts the terminator, so 1 stands for an empty name, which is also the answer for a
// null or undecodable certificate and for other name types. Without a buffer it is the size
// needed.
DWORD WINAPI CertGetNameStringW(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void*, LPWSTR name, DWORD size)
{
    std::wstring text;
    if (certificate != nullptr && certificate->pbCertEncoded != nullptr &&
        (type == CERT_NAME_SIMPLE_DISPLAY_TYPE || type == CERT_NAME_FRIENDLY_DISPLAY_TYPE)) {
        // Decoding errors are dropped again, leaving the caller's OpenSSL error queue as it was.
        ERR_set_mark();
        const unsigned char* der = certificate->pbCertEncoded;
        if (X509* decoded = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded))) {
            text = SimpleDisplayName((flags & CERT_NAME_ISSUER_FLAG) != 0 ? X509_get_issuer_name(decoded)
                                                                           : X509_get_subject_name(decoded));
            X509_free(decoded);
        }
        ERR_pop_to_mark();
    }
    const DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (name == nullptr || size == 0)
        return needed;
    // One place is kept for the terminator: "Publisher" needs 10, so with a size of 4 three
    // characters are copied and 4 is returned.
    const DWORD copied = std::min<DWORD>(needed - 1, size - 1);
    text.copy(name, copied);
    name[copied] = L'\0';
    return copied + 1;
}
