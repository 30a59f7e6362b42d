// The lease keeper against the loopback peer, whose leases expire when they
// are not renewed within their time-out: leases of 1 to 2 seconds are kept
// alive, released once, and reported by status; a renewal that fails or
// throws keeps the keeper going.
#include "vsphere/lease_keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "disk_lease_peer_fixture.h"
#include "foundation/error.h"
#include "vsphere/disk_areas.h"
#include "vsphere/soap_errors.h"
#include "testsupport/platform_skip.h"

namespace {

using inventorytest::Thrown;
using namespace std::chrono_literals;

class LeaseKeeper : public leasetest::DiskLeasePeer {
protected:
    VirtualWareRaw::VixLeaseDescriptor Acquire(int timeoutSeconds, const std::string& disk)
    {
        SetLeaseTimeout(timeoutSeconds);
        return VirtualWareRaw::AcquireLease(*session_, "snapshot-1", disk);
    }
};

TEST_P(LeaseKeeper, KeepsLeasesAliveUntilTheirHoldersReleaseThem)
{
    if (testsupport::UnderWine())
        GTEST_SKIP() << "leases renewed within 1-4 s expire under the Wine run's load (forty programs side by side); the same tests run on Linux";
    const auto first = Acquire(2, "[datastore1] vm/a.vmdk");
    const auto second = Acquire(2, "[datastore1] vm/b.vmdk");
    EXPECT_EQ(first.LeaseTimeoutSeconds, 2u);
    auto keeper = VirtualWareRaw::CreateVixLeaseKeeper(provider_);
    auto firstHolder = keeper->MakeAutoKeepLeaseHolder(first);
    auto secondHolder = keeper->MakeAutoKeepLeaseHolder(second);
    keeper.reset();  // the holders keep it

    // Renewed every 0.9 s: after three time-outs both are still alive.
    ASSERT_TRUE(Eventually([&] { return Lease(first.LeaseID).renewals >= 6 && Lease(second.LeaseID).renewals >= 6; }));
    EXPECT_EQ(Lease(first.LeaseID).state, "active");
    EXPECT_EQ(Lease(second.LeaseID).state, "active");
    Common::Error status = VirtualWareRaw::MakeNoConnectionError(COMMON_LOCATION);
    firstHolder->GetStatus(status);
    EXPECT_TRUE(status.IsEmpty()) << Common::ErrorToUtf8(status);

    // Released through the holder, then the holder goes: one ReleaseLease.
    // The release comes well inside a renewal interval, so that exactly one
    // renewal of the lease is scheduled then.
    const int renewed = Lease(first.LeaseID).renewals;
    ASSERT_TRUE(Eventually([&] { return Lease(first.LeaseID).renewals > renewed; }));
    std::this_thread::sleep_for(400ms);
    const int releasesBefore = Peer().Calls("ReleaseLease");
    const int renewalsAtRelease = Lease(first.LeaseID).renewals;
    firstHolder->Release();
    firstHolder.reset();
    EXPECT_EQ(Peer().Calls("ReleaseLease"), releasesBefore + 1);
    EXPECT_EQ(Lease(first.LeaseID).state, "released");
    // Its last schedule entry still sends one RenewLease (which fails), and
    // nothing follows it; the other lease is renewed on meanwhile.
    ASSERT_TRUE(Eventually([&] { return Lease(first.LeaseID).renewals >= renewalsAtRelease + 1; }));
    const int secondRenewals = Lease(second.LeaseID).renewals;
    ASSERT_TRUE(Eventually([&] { return Lease(second.LeaseID).renewals >= secondRenewals + 3; }));
    EXPECT_EQ(Lease(first.LeaseID).renewals, renewalsAtRelease + 1);
    EXPECT_EQ(Lease(second.LeaseID).state, "active");

    // The last holder takes the keeper with it: its lease is released.
    secondHolder.reset();
    EXPECT_EQ(Peer().Calls("ReleaseLease"), releasesBefore + 2);
    EXPECT_EQ(Lease(second.LeaseID).state, "released");
}

TEST_P(LeaseKeeper, StatusTellsAnUnknownLeaseAFailedRenewalAndAnExpiredOne)
{
    if (testsupport::UnderWine())
        GTEST_SKIP() << "leases renewed within 1-4 s expire under the Wine run's load (forty programs side by side); the same tests run on Linux";
    auto keeper = VirtualWareRaw::CreateVixLeaseKeeper(provider_);
    Common::Error status;

    // Never registered, and the host does not know it either.
    keeper->GetLeaseStatus("lease-none", status);
    EXPECT_EQ(status.GetCode(), VirtualWareRaw::ErrorCode::LeaseNotControlled) << Common::ErrorToUtf8(status);
    EXPECT_EQ(status.GetCause().GetCode(), VirtualWareRaw::ErrorCode::Fault);

    // A renewal that fails while the last attempt is younger than the
    // time-out: the renewal's own error.
    auto young = keeper->MakeAutoKeepLeaseHolder(Acquire(30, "[datastore1] vm/young.vmdk"));
    ASSERT_TRUE(Peer().FailNext("RenewLease", "HostCommunication")) << Peer().ControlFailure();
    young->GetStatus(status);
    EXPECT_EQ(status.GetCode(), VirtualWareRaw::ErrorCode::Fault) << Common::ErrorToUtf8(status);
    young->GetStatus(status);
    EXPECT_TRUE(status.IsEmpty()) << Common::ErrorToUtf8(status);

    // The keeper's thread is held inside its renewal until the host lets the
    // lease expire: the status is 0x53015F, with the host's fault as cause.
    script_->Close();
    const auto lease = Acquire(1, "[datastore1] vm/old.vmdk");
    auto old = keeper->MakeAutoKeepLeaseHolder(lease);
    const auto registered = std::chrono::steady_clock::now();
    // Should an assertion end the test early, the gate opens before the
    // holders and the keeper (whose thread waits there) are destroyed.
    struct OpenAtEnd {
        leasetest::Script& script;
        ~OpenAtEnd() { script.Open(); }
    } openAtEnd{*script_};
    ASSERT_TRUE(script_->WaitForCaller(20s));
    ASSERT_TRUE(Eventually([&] { return Lease(lease.LeaseID).state == "expired"; }));
    std::this_thread::sleep_until(registered + 1500ms);
    old->GetStatus(status);
    EXPECT_EQ(status.GetCode(), VirtualWareRaw::ErrorCode::LeaseNotRenewed) << Common::ErrorToUtf8(status);
    EXPECT_EQ(status.GetCause().GetCode(), VirtualWareRaw::ErrorCode::Fault);
    script_->Open();

    // Releasing an expired lease fails: Release throws and keeps the id, the
    // holder's destruction tries once more and only traces the failure.
    const int releases = Peer().Calls("ReleaseLease");
    EXPECT_EQ(Thrown([&] { old->Release(); }).GetCode(), VirtualWareRaw::ErrorCode::Fault);
    old.reset();
    EXPECT_EQ(Peer().Calls("ReleaseLease"), releases + 2);
    // With the table entry gone the status says the keeper holds it no more.
    keeper->GetLeaseStatus(lease.LeaseID, status);
    EXPECT_EQ(status.GetCode(), VirtualWareRaw::ErrorCode::LeaseNotControlled);
}

TEST_P(LeaseKeeper, ARenewalThatFailsOrThrowsIsRescheduled)
{
    if (testsupport::UnderWine())
        GTEST_SKIP() << "leases renewed within 1-4 s expire under the Wine run's load (forty programs side by side); the same tests run on Linux";
    struct Case {
        const char* name;
        bool hostFault;  // else the keeper's session throws a non-Common::Error
    } cases[] = {{"a fault of the host", true}, {"an exception of another kind", false}};
    for (const Case& c : cases) {
        auto keeper = VirtualWareRaw::CreateVixLeaseKeeper(provider_);
        // A time-out of 4 s: one missed renewal (at 1.8 s) leaves the next
        // (at 3.6 s) in time.
        const auto lease = Acquire(4, "[datastore1] vm/c.vmdk");
        if (c.hostFault)
            ASSERT_TRUE(Peer().FailNext("RenewLease", "HostCommunication")) << Peer().ControlFailure();
        else
            script_->throwsLeft = 1;
        auto holder = keeper->MakeAutoKeepLeaseHolder(lease);
        // The renewals go on after the failure (which the host's lease does
        // not count), and keep the lease alive.
        ASSERT_TRUE(Eventually([&] { return Lease(lease.LeaseID).renewals >= 2; })) << c.name;
        EXPECT_LE(script_->throwsLeft.load(), 0) << c.name;
        EXPECT_EQ(Lease(lease.LeaseID).state, "active") << c.name;
        Common::Error status;
        holder->GetStatus(status);
        EXPECT_TRUE(status.IsEmpty()) << c.name << ": " << Common::ErrorToUtf8(status);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, LeaseKeeper, ::testing::ValuesIn(inventorytest::kModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
