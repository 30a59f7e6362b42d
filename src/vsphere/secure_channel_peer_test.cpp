// The session's connection: hosts that cannot be reached, that never answer,
// that show a certificate for another name, and a cancel from another
// thread. Kept apart from the tests that read the binding's types: the
// listener here speaks the Windows socket API.
#include "vsphere/vix_supp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "testpeers/loopback_listener.h"
#include "testpeers/vsphere_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trusted_certificate.h"
#include "vsphere/soap_errors.h"
#include "vsphere_test_util.h"

namespace {

using vsphere_test::Thrown;
using Clock = std::chrono::steady_clock;

constexpr char kRoot[] = "root";
constexpr char kSecret[] = "secret";

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string LoopbackHost(uint16_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

TEST(Connection, AHostWhereNothingListensIsAConnectError)
{
    testpeers::LoopbackListener listener;
    const uint16_t port = listener.Port();
    listener.Close();
    std::vector<uint32_t> waits;
    VirtualWareRaw::SessionOptions options;
    options.sleep = [&](uint32_t milliseconds) { waits.push_back(milliseconds); };
    const auto start = Clock::now();
    const Common::Error error =
        Thrown([&] { VirtualWareRaw::CreateVixSupp(LoopbackHost(port), kRoot, kSecret, 30, options); });
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::Connect) << Common::ErrorToUtf8(error);
    const std::string host = LoopbackHost(port);
    EXPECT_EQ(error.GetDescription(), L"Failed to connect to ESX(i) server '" + std::wstring(host.begin(), host.end()) +
                                          L"'.");
    EXPECT_FALSE(error.GetCause().IsEmpty());
    EXPECT_TRUE(waits.empty());
}

// A host that accepts the connection and then says nothing.
TEST(Connection, ASilentHostEndsAfterTheBound)
{
    testpeers::LoopbackListener silent;
    const auto start = Clock::now();
    // Half a second, in gSOAP's microseconds.
    const Common::Error error =
        Thrown([&] { VirtualWareRaw::CreateVixSupp(LoopbackHost(silent.Port()), kRoot, kSecret, -500000); });
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 0.45);
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::Connect) << Common::ErrorToUtf8(error);
    EXPECT_NE(Common::ErrorToUtf8(error).find("timed out"), std::string::npos) << Common::ErrorToUtf8(error);
}

TEST(Connection, ACancelEndsABlockedConnectionWithinASecond)
{
    testpeers::LoopbackListener silent;
    auto cancel = std::make_shared<VirtualWareRaw::CancelSignal>();
    VirtualWareRaw::SessionOptions options;
    options.cancel = cancel;
    Clock::time_point cancelledAt;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancelledAt = Clock::now();
        cancel->Cancel();
    });
    // No time limit at all: only the cancel can end it.
    const Common::Error error =
        Thrown([&] { VirtualWareRaw::CreateVixSupp(LoopbackHost(silent.Port()), kRoot, kSecret, 0, options); });
    const auto endedAt = Clock::now();
    canceller.join();
    EXPECT_LT(std::chrono::duration<double>(endedAt - cancelledAt).count(), 1.0);
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::Connect) << Common::ErrorToUtf8(error);
    EXPECT_FALSE(error.FindByCode(VirtualWareRaw::ErrorCode::ConnectionCancelled).IsEmpty())
        << Common::ErrorToUtf8(error);
}

class PeerConnection : public ::testing::TestWithParam<testpeers::VspherePeerModel> {
protected:
    static void SetUpTestSuite()
    {
        testpeers::VspherePeerOptions options;
        options.user = kRoot;
        options.password = kSecret;
        peers_ = new testpeers::VspherePeerPair(options);
    }
    static void TearDownTestSuite()
    {
        delete peers_;
        peers_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(Peer().Started()) << Peer().Failure();
        ASSERT_TRUE(Peer().Reset());
    }

    testpeers::VspherePeer& Peer() const { return peers_->Get(GetParam().vcenter); }

    testsupport::ScopedMachine machine_;
    static testpeers::VspherePeerPair* peers_;
};

testpeers::VspherePeerPair* PeerConnection::peers_ = nullptr;

// The certificate is checked for the name the session was given: the peer's
// names are "localhost" and 127.0.0.1, "127.1" reaches it under another.
TEST_P(PeerConnection, ACertificateForAnotherNameIsRefusedUnlessConfirmed)
{
    testsupport::ScopedStoreCertificate trust("ROOT", "vsphere-peer-ca.pem",
                                              testsupport::ReadFileText(Peer().CaFile()));
    ASSERT_TRUE(trust.Added());
    const std::string otherName = "127.1:" + std::to_string(Peer().Port());
    const Common::Error error = Thrown([&] { VirtualWareRaw::CreateVixSupp(otherName, kRoot, kSecret, 30); });
    const Common::Error refused = error.FindByCode(VirtualWareRaw::ErrorCode::CertificateNotTrusted);
    ASSERT_FALSE(refused.IsEmpty()) << Common::ErrorToUtf8(error);
    EXPECT_STREQ(refused.GetNarrowField("thumbprint"), Peer().Thumbprint().c_str());

    VirtualWareRaw::SessionOptions pinned;
    pinned.confirmedThumbprint = Peer().Thumbprint();
    EXPECT_TRUE(Thrown([&] { VirtualWareRaw::CreateVixSupp(otherName, kRoot, kSecret, 30, pinned); }).IsEmpty());
    // Under its own names it is trusted without a pin.
    EXPECT_TRUE(Thrown([&] {
                    VirtualWareRaw::CreateVixSupp("localhost:" + std::to_string(Peer().Port()), kRoot, kSecret, 30);
                }).IsEmpty());
}

// The waits between log-in attempts end as soon as the check is cancelled.
TEST_P(PeerConnection, ACancelEndsTheWaitBetweenLoginAttempts)
{
    testsupport::ScopedStoreCertificate trust("ROOT", "vsphere-peer-ca.pem",
                                              testsupport::ReadFileText(Peer().CaFile()));
    ASSERT_TRUE(Peer().CutNext("Login", 3));
    const int logins = Peer().Calls("Login");
    auto cancel = std::make_shared<VirtualWareRaw::CancelSignal>();
    VirtualWareRaw::SessionOptions options;
    options.cancel = cancel;
    // Cancels during the pause that follows the first, cut attempt (however
    // long a slow machine takes to make that attempt).
    Clock::time_point cancelled{};
    std::thread canceller([&] {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Peer().Calls("Login") <= logins && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelled = Clock::now();
        cancel->Cancel();
    });
    const Common::Error error =
        Thrown([&] { VirtualWareRaw::CreateVixSupp(Peer().Host(), kRoot, kSecret, 30, options); });
    canceller.join();
    EXPECT_LT(SecondsSince(cancelled), 1.0);
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::Connect) << Common::ErrorToUtf8(error);
    EXPECT_FALSE(error.FindByCode(VirtualWareRaw::ErrorCode::ConnectionCancelled).IsEmpty());
    EXPECT_EQ(Peer().Calls("Login"), logins + 1);
}

INSTANTIATE_TEST_SUITE_P(Models, PeerConnection, ::testing::ValuesIn(testpeers::kVspherePeerModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
