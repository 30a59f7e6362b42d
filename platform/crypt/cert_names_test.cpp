/*
 * Tests certificate display names against certificates generated on the spot, so no fixture files
 * are needed. Each certificate is encoded to DER and handed over in a bare CERT_CONTEXT; a helper
 * then asks for the size first and the text second. The cases cover the choice of attribute,
 * conversion from UTF-8, short buffers and input that does not decode.
 */
#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace {

// A self-signed certificate whose subject (and so issuer) has these entries.
std::vector<BYTE> Certificate(const std::vector<std::pair<const char*, const char*>>& subject)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    // The field counts from 0, so 2 means a version 3 certificate.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_NAME* name = X509_get_subject_name(certificate);
    // The arguments -1, -1, 0 take the length from the terminator and append each entry as a new
    // one, so the certificate keeps the order of the list.
    for (const auto& [field, value] : subject)
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509_set_pubkey(certificate, key);
    X509_sign(certificate, key, EVP_sha256());
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    std::vector<BYTE> bytes(der, der + length);
    OPENSSL_free(der);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return bytes;
}

std::wstring SimpleName(std::vector<BYTE>& der, DWORD flags = 0)
{
    // The context only points at the caller's bytes, so der has to outlive both calls.
    CERT_CONTEXT context{X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()), nullptr};
    const DWORD needed = CertGetNameStringW(&context, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, nullptr, 0);
    // Filled with a character other than the terminator, so the check of the last one shows that
    // the function wrote it.
    std::wstring name(needed, L'?');
    EXPECT_EQ(CertGetNameStringW(&context, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name.data(), needed), needed);
    EXPECT_EQ(name.back(), L'\0');
    name.pop_back();
    return name;
}

struct NameCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> subject;
    std::wstring expected;
};

TEST(CertGetNameStringW, SimpleDisplayNameTakesTheFirstOfItsAttributes)
{
    // The subjects list lower-ranked attributes first, so a function that took the first entry of
    // the certificate would fail. In the last case C3 BC is U+00FC and E2 82 AC is U+20AC.
    const NameCase cases[] = {
        {"CommonNameFirst", {{"O", "Org"}, {"OU", "Unit"}, {"CN", "Common"}}, L"Common"},
        {"UnitBeforeOrganization", {{"O", "Org"}, {"OU", "Unit"}}, L"Unit"},
        {"Organization", {{"C", "DE"}, {"O", "Org"}}, L"Org"},
        {"Email", {{"C", "DE"}, {"emailAddress", "a@b.example"}}, L"a@b.example"},
        {"NoneOfThem", {{"C", "DE"}, {"L", "Town"}}, L""},
        {"NonAscii", {{"CN", "Z\xC3\xBCrich \xE2\x82\xAC"}}, L"Z\u00FCrich \u20AC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto der = Certificate(c.subject);
        EXPECT_EQ(SimpleName(der), c.expected);
        // The certificate is its own issuer, so both flags must give the same name.
        EXPECT_EQ(SimpleName(der, CERT_NAME_ISSUER_FLAG), c.expected);
    }
}

TEST(CertGetNameStringW, ShortBufferIsCutAndTerminated)
{
    auto der = Certificate({{"CN", "Publisher"}});
    CERT_CONTEXT context{X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()), nullptr};
    // No element starts as a terminator, so the comparison below depends on the function writing
    // one at index 3.
    wchar_t buffer[4] = {L'x', L'x', L'x', L'x'};
    EXPECT_EQ(CertGetNameStringW(&context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buffer, 4), 4u);
    EXPECT_EQ(std::wstring(buffer), L"Pub");
}

TEST(CertGetNameStringW, UndecodableCertificateGivesTheEmptyName)
{
    // A sequence that announces 3 content bytes but has only 2, so decoding fails.
    std::vector<BYTE> junk = {0x30, 0x03, 0x02, 0x01};
    EXPECT_EQ(SimpleName(junk), L"");
    EXPECT_EQ(CertGetNameStringW(nullptr, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0), 1u);
}

}  // namespace
