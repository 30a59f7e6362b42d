/*
 * Runs the certificate check against a local HTTPS peer while changing what the machine's
 * certificate stores hold. The tests cover both stores, a foreign CA, a CA barred from server use,
 * a wrong host name, and servers that give no certificate answer and must cause a throw.
 */
#include "packages/file_signature.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <list>
#include <string>

#include "foundation/error.h"
#include "packages/installation_files_error_codes.h"
#include "packages_test_util.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/trusted_certificate.h"

#ifndef _WIN32
#include "winsim/cert_store_control.h"
#endif

namespace {

using packagestest::FileBytes;
namespace Code = EnterpriseInstaller::InstallationFilesErrorCode;
using EnterpriseInstaller::CheckCertificate;

class CheckCertificateTest : public testpeers::HttpPeerTest<testsupport::MachineTest> {
protected:
    void TrustPeerCa(const char* store = "ROOT") { Trust(store, "peer-ca", peer_->CaFile()); }
    void Trust(const char* store, const char* name, const std::string& caFile)
    {
        // A fatal assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(stored_.emplace_back(store, name, FileBytes(caFile)).Added());
    }

    // A list never moves its elements when it grows, and it keeps them alive until the fixture is
    // destroyed.
    std::list<testsupport::ScopedStoreCertificate> stored_;
};

TEST_F(CheckCertificateTest, ServerOfAStoreCaIsTrusted)
{
    TrustPeerCa("ROOT");
    EXPECT_TRUE(CheckCertificate(peer_->HttpsUrl() + "/echo").IsTrusted());
}

TEST_F(CheckCertificateTest, IntermediateStoreCountsToo)
{
    TrustPeerCa("CA");
    EXPECT_TRUE(CheckCertificate(peer_->HttpsUrl() + "/echo").IsTrusted());
}

// The store holds a CA, only not the peer's, so the refusal does not come from an empty store.
TEST_F(CheckCertificateTest, NotTrustedWithoutTheCaInTheStores)
{
    // libcurl's own CA bundle of the host must not count either.
    Trust("ROOT", "other-ca", peer_->OtherCaFile());
    EXPECT_FALSE(CheckCertificate(peer_->HttpsUrl() + "/echo").IsTrusted());
}

TEST_F(CheckCertificateTest, CaNotAllowedForServersIsNotTrusted)
{
    SKIP_ON_REAL_WINDOWS("the certificate's usage property is set through its store controls");
#ifndef _WIN32
    TrustPeerCa("ROOT");
    // This usage is code signing. As the property lacks server authentication, the CA is left out
    // when the stores are read.
    ASSERT_TRUE(winsim::SetStoreCertificateUsageProperty("ROOT", "peer-ca", {"1.3.6.1.5.5.7.3.3"}));
#endif
    EXPECT_FALSE(CheckCertificate(peer_->HttpsUrl() + "/echo").IsTrusted());
}

// The CA is in the store as in the trusted case, so the refusal has to come from the host name
// check.
TEST_F(CheckCertificateTest, WrongHostIsNotTrusted)
{
    TrustPeerCa("ROOT");
    EXPECT_FALSE(CheckCertificate(peer_->HttpsOtherUrl() + "/echo").IsTrusted());
}

// Both addresses end in an exception from the constructor rather than in "not trusted": one
// refuses the connection, the other uses a protocol the check does not allow.
TEST_F(CheckCertificateTest, UnreachableServerThrowsAfterItsAttempts)
{
    struct Case { const char* name; std::string url; };
    const Case cases[] = {
        // A privileged port where nothing listens.
        {"ClosedPort", "https://127.0.0.1:1/"},
        // No TLS, no certificate to trust.
        {"PlainHttp", peer_->HttpUrl() + "/echo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            CheckCertificate check(c.url);
            // Reached only if the constructor returned, with either answer.
            ADD_FAILURE() << "answered " << check.IsTrusted();
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), Code::TransferFailed);
            EXPECT_FALSE(error.GetDescription().empty());
        }
    }
}

}  // namespace
