/*
 * Checks how the certificate store calls open a store, walk its certificates and read their
 * enhanced key usage, with stores filled through the winsim control functions. The suite setup
 * makes three self-signed certificates, which the tests share as static members. A test adds their
 * PEM text to a named store, reads the store back through the Win32 calls and compares the result
 * with the DER form or with the expected usage identifiers. The helpers keep the call order in one
 * place: open the store, step through contexts, read the last error, then close.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "winsim/cert_store_control.h"

namespace {

// Binary mode keeps the DER bytes unchanged. A file that cannot be opened gives an empty string,
// not an error.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Certificates made once for the suite with the openssl tool (EC keys, fast).
struct TestCertificate {
    // PEM is the form the tests put into a store; DER of the same certificate is the form they
    // expect back.
    std::string pem;
    std::string der;
};

class CertStore : public testsupport::MachineTest {
protected:
    static void SetUpTestSuite()
    {
        // Must come before the calls of Make, which write their files into this folder.
        folder_ = new testsupport::TempDir;
        // The order of the two usages matters: the case ExtensionListsBoth expects server before
        // client.
        serverAuth_ = Make("server", "-addext extendedKeyUsage=serverAuth,clientAuth");
        codeSigning_ = Make("signer", "-addext extendedKeyUsage=codeSigning");
        unrestricted_ = Make("plain", "");
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }

    // Writes name.key, name.pem and name.der into the suite folder and returns the last two as
    // strings. The extension text goes into the command unquoted so that the shell splits it into
    // an option and its value; an empty text adds no argument.
    static TestCertificate Make(const std::string& name, const std::string& extension)
    {
        const std::string base = folder_->File(name);
        // The && makes a failure of either openssl run the status of the whole command.
        const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                    " -subj /CN=" + name + " -keyout " + base + ".key -out " + base + ".pem " +
                                    extension + " 2>/dev/null && openssl x509 -in " + base + ".pem -outform DER -out " +
                                    base + ".der";
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded and the function goes on.
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "openssl failed: " << command;
        return {ReadWhole(base + ".pem"), ReadWhole(base + ".der")};
    }

    // The caller closes the store. On failure the result is null and the last error is left for
    // the caller to check.
    static HCERTSTORE Open(const char* name)
    {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG,
                             name);
    }

    // DER of every certificate of the store, in enumeration order.
    static std::vector<std::string> Enumerate(const char* name)
    {
        std::vector<std::string> result;
        HCERTSTORE store = Open(name);
        EXPECT_NE(store, nullptr) << name;
        if (store == nullptr)
            return result;
        PCCERT_CONTEXT context = nullptr;
        // Each call frees the context passed in, so a loop that runs to the end has nothing to
        // free. Leaving it early would leak the current context.
        while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
            EXPECT_EQ(context->dwCertEncodingType, X509_ASN_ENCODING);
            EXPECT_EQ(context->hCertStore, store);
            // The length is passed because DER may hold zero bytes. The copy is made before the
            // next call frees the context.
            result.emplace_back(reinterpret_cast<const char*>(context->pbCertEncoded), context->cbCertEncoded);
        }
        // A null context means either the end or a failure; the last error tells which, and is
        // read before closing the store can change it.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
        EXPECT_TRUE(CertCloseStore(store, 0));
        return result;
    }

    // The usage identifiers of the first certificate of the store, or the
    // last error when CertGetEnhancedKeyUsage fails.
    struct Usage {
        bool ok = false;
        // Set only when the sizing call fails. If only the second call fails, ok stays false and
        // this stays 0.
        DWORD error = 0;
        std::vector<std::string> identifiers;
    };
    static Usage FirstUsage(const char* storeName, DWORD flags)
    {
        Usage usage;
        HCERTSTORE store = Open(storeName);
        PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr);
        EXPECT_NE(context, nullptr);
        DWORD size = 0;
        // With a null buffer the call only reports the size needed.
        if (!CertGetEnhancedKeyUsage(context, flags, nullptr, &size)) {
            usage.error = GetLastError();
        } else {
            // Words of pointer size give the structure its alignment, and the extra one covers the
            // remainder: with 8-byte words, a size of 20 gives 20 / 8 + 1 = 3 words, or 24 bytes.
            std::vector<uintptr_t> block(size / sizeof(uintptr_t) + 1);
            auto* list = reinterpret_cast<PCERT_ENHKEY_USAGE>(block.data());
            usage.ok = CertGetEnhancedKeyUsage(context, flags, list, &size) != FALSE;
            // Testing ok first keeps the list from being read after a failed call. The strings are
            // copied because the block ends with this scope.
            for (DWORD i = 0; usage.ok && i < list->cUsageIdentifier; ++i)
                usage.identifiers.emplace_back(list->rgpszUsageIdentifier[i]);
        }
        CertFreeCertificateContext(context);
        CertCloseStore(store, 0);
        return usage;
    }

    static testsupport::TempDir* folder_;
    static TestCertificate serverAuth_;
    static TestCertificate codeSigning_;
    static TestCertificate unrestricted_;
};

testsupport::TempDir* CertStore::folder_ = nullptr;
TestCertificate CertStore::serverAuth_;
TestCertificate CertStore::codeSigning_;
TestCertificate CertStore::unrestricted_;

TEST_F(CertStore, EnumeratesTheDerOfEveryCertificateInFileOrder)
{
    // Two certificates in one file, one in another; "b" sorts after "a".
    ASSERT_TRUE(winsim::AddStoreCertificate("ROOT", "b", unrestricted_.pem));
    // Added after "b" yet expected first, so the order follows the names and not the time of
    // adding.
    ASSERT_TRUE(winsim::AddStoreCertificate("ROOT", "a", serverAuth_.pem + codeSigning_.pem));

    const std::vector<std::string> found = Enumerate("ROOT");
    // Stops the test here, since the indexes below need three elements.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], serverAuth_.der);
    EXPECT_EQ(found[1], codeSigning_.der);
    EXPECT_EQ(found[2], unrestricted_.der);
}

TEST_F(CertStore, StoresAreSeparateAndNamesIgnoreCase)
{
    ASSERT_TRUE(winsim::AddStoreCertificate("CA", "one", serverAuth_.pem));
    EXPECT_EQ(Enumerate("ca"), std::vector<std::string>{serverAuth_.der});
    EXPECT_TRUE(Enumerate("ROOT").empty());
}

TEST_F(CertStore, OpenFailuresSetTheLastError)
{
    ASSERT_TRUE(winsim::SetStoreOpenFails("CA", true));
    // Cleared so that the error checked below must come from Open.
    SetLastError(0);
    EXPECT_EQ(Open("CA"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    ASSERT_TRUE(winsim::SetStoreOpenFails("CA", false));
    HCERTSTORE store = Open("CA");
    EXPECT_NE(store, nullptr);
    CertCloseStore(store, 0);

    // Only the local machine's system stores exist here, and a name is one
    // folder, never a path.
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, 1u << 16, "CA"), nullptr);
    EXPECT_EQ(Open("../CA"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, nullptr), nullptr);
}

TEST_F(CertStore, ContextsOutliveTheirStore)
{
    ASSERT_TRUE(winsim::AddStoreCertificate("ROOT", "one", serverAuth_.pem));
    HCERTSTORE store = Open("ROOT");
    PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_NE(context, nullptr);
    // Closing with flags 0 keeps the memory while a context is still held, so the encoded bytes
    // stay readable until the context is freed.
    ASSERT_TRUE(CertCloseStore(store, 0));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(context->pbCertEncoded), context->cbCertEncoded),
              serverAuth_.der);
    EXPECT_TRUE(CertFreeCertificateContext(context));
}

struct UsageCase {
    const char* name;
    // Index into the certificates array of the test below; the two must keep the same order.
    int certificate;  // 0 server auth, 1 code signing, 2 no extension
    // Tells a missing property from an empty one: NoProperty expects not found, EmptyProperty
    // expects success with no identifiers.
    bool hasProperty;
    std::vector<std::string> property;
    DWORD flags;
    DWORD expectedError;  // 0: success with `expected`
    std::vector<std::string> expected;
};

TEST_F(CertStore, EnhancedKeyUsageFromExtensionOrProperty)
{
    const std::string kServer = "1.3.6.1.5.5.7.3.1";
    const std::string kClient = "1.3.6.1.5.5.7.3.2";
    const std::string kCode = "1.3.6.1.5.5.7.3.3";
    const DWORD kExt = CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG;
    const DWORD kProp = CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG;
    const DWORD kNotFound = static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    const UsageCase cases[] = {
        {"ExtensionListsBoth", 0, false, {}, kExt, 0, {kServer, kClient}},
        {"ExtensionCodeSigning", 1, false, {}, kExt, 0, {kCode}},
        {"NoExtension", 2, false, {}, kExt, kNotFound, {}},
        {"NoProperty", 0, false, {}, kProp, kNotFound, {}},
        {"PropertyOverExtension", 1, true, {kServer}, kProp, 0, {kServer}},
        {"EmptyProperty", 2, true, {}, kProp, 0, {}},
        {"PropertyLeavesExtension", 1, true, {kServer}, kExt, 0, {kCode}},
    };
    const TestCertificate* certificates[] = {&serverAuth_, &codeSigning_, &unrestricted_};
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases reuse the names "CA" and "cert", so each gets its own machine for one pass of
        // the loop.
        testsupport::ScopedMachine machine;
        ASSERT_TRUE(winsim::AddStoreCertificate("CA", "cert", certificates[c.certificate]->pem));
        if (c.hasProperty) {
            ASSERT_TRUE(winsim::SetStoreCertificateUsageProperty("CA", "cert", c.property));
        }
        const Usage usage = FirstUsage("CA", c.flags);
        if (c.expectedError != 0) {
            EXPECT_FALSE(usage.ok);
            EXPECT_EQ(usage.error, c.expectedError);
        } else {
            EXPECT_TRUE(usage.ok) << usage.error;
            EXPECT_EQ(usage.identifiers, c.expected);
        }
    }
}

TEST_F(CertStore, UnreadablePropertyAndSmallBufferFail)
{
    ASSERT_TRUE(winsim::AddStoreCertificate("CA", "cert", serverAuth_.pem));
    ASSERT_TRUE(winsim::SetStoreCertificateUsageProperty("CA", "cert", {"not an identifier"}));
    const Usage corrupt = FirstUsage("CA", CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG);
    EXPECT_FALSE(corrupt.ok);
    EXPECT_NE(corrupt.error, static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    // FirstUsage records an error only from the sizing call, so a nonzero value shows that the
    // unreadable property already fails there.
    EXPECT_NE(corrupt.error, 0u);

    HCERTSTORE store = Open("CA");
    PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr);
    DWORD size = 0;
    ASSERT_TRUE(CertGetEnhancedKeyUsage(context, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size));
    std::vector<uintptr_t> block(size / sizeof(uintptr_t) + 1);
    // Only the stated length is one byte short; the block itself holds the full size. For a size
    // of 40 the call is told 39, fails, and writes 40 back.
    DWORD tooSmall = size - 1;
    EXPECT_FALSE(CertGetEnhancedKeyUsage(context, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG,
                                         reinterpret_cast<PCERT_ENHKEY_USAGE>(block.data()), &tooSmall));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(tooSmall, size);
    // Only the two single-source modes are served.
    EXPECT_FALSE(CertGetEnhancedKeyUsage(context, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CertFreeCertificateContext(context);
    CertCloseStore(store, 0);
}

}  // namespace
