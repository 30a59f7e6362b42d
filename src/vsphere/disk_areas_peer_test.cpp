// Disk areas against the loopback peer: changed areas read in parts, used
// areas of each storage kind from the host's block map under renewed
// leases, the geometry, and answers that cannot be used.
// The binding's headers bring winsock2.h, which must come before the
// windows.h that the foundation's headers bring.
#ifdef _WIN32
#include <winsock2.h>
#endif
#include "vsphere/disk_areas.h"

#include "testsupport/platform_skip.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "disk_lease_peer_fixture.h"
#include "foundation/error.h"
#include "foundation/strings.h"
#include "vsphere/soap_errors.h"

namespace {

using inventorytest::Thrown;
using leasetest::E;
using leasetest::kChangedAreasFailed;
using leasetest::kDiskGeometryFailed;
using leasetest::kUsedAreasFailed;
using VirtualWareRaw::DiskExtent;
using Areas = std::vector<std::pair<uint64_t, uint64_t>>;

// Runs each test below once per server model, against the loopback peer of the base class. It adds
// a way to load a block map into the peer and one fixed geometry that every layout query passes
// on.
class DiskAreas : public leasetest::DiskLeasePeer {
protected:
    // Each map line holds a storage name, the logical start, the physical start and the length, in
    // bytes: "vmfs 4096 8192 512" comes back as 512 bytes at logical 4096, stored from physical
    // 8192. A chunk of 1 MiB over a size of 3 MiB makes the caller read the map in three requests.
    void SetMap(const std::string& disk, uint64_t size, uint64_t chunk, const std::string& lines, bool stall = false)
    {
        ASSERT_TRUE(Peer().SetDiskMap(disk, size, chunk, lines, stall)) << Peer().ControlFailure();
    }
    const VirtualWareRaw::DiskGeometry geometry_{1000, 255, 63};
};

TEST_P(DiskAreas, ChangedAreasAreReadInTurnsUpToTheCapacityPastEmptyParts)
{
    const std::string machine = MachineId();
    // Each line is the start and the length of a changed area of the device with key 2000. With
    // parts of 1 MiB, 1048576 and 1049600 both fall into the second part and 3145728 opens the
    // fourth.
    Control("/disk/changes?key=2000&chunk=1048576",
            "0 4096\n1048576 512\n1049600 1024\n3145728 65536\n");
    // Reading the list of queries empties it: the cases below each expect just their own queries,
    // so what came before has to be dropped first.
    Control("/disk/last");
    struct Case {
        const char* name;
        std::string changeId;
        uint64_t capacity;
        Areas expected;
        // One line for each request, with the change id and the start offset asked for. An empty
        // change id goes out as "*".
        std::string queries;
    } cases[] = {
        // Four parts of 1 MiB; the third holds no change, the fourth does:
        // an empty part ends nothing below the capacity.
        {"empty change id", "", 4u << 20, {{0, 4096}, {1048576, 512}, {1049600, 1024}, {3145728, 65536}},
         "* 0\n* 1048576\n* 2097152\n* 3145728"},
        // The capacity ends it after the second part.
        {"up to the capacity", "52 de ad/7", 2u << 20, {{0, 4096}, {1048576, 512}, {1049600, 1024}},
         "52 de ad/7 0\n52 de ad/7 1048576"},
        {"capacity 0", "", 0, {}, ""},
    };
    for (const Case& c : cases) {
        const int before = Peer().Calls("QueryChangedDiskAreas");
        EXPECT_EQ(VirtualWareRaw::GetChangedAreas(*session_, machine, "snapshot-1", 2000, c.changeId, c.capacity),
                  c.expected)
            << c.name;
        EXPECT_EQ(Control("/disk/last"), c.queries) << c.name;
        if (c.capacity == 0) {
            // With a capacity of 0 the start offset 0 has already reached the end, so not one
            // request may go out.
            EXPECT_EQ(Peer().Calls("QueryChangedDiskAreas"), before) << c.name;
        }
    }
    // The request names the machine, the snapshot and the device.
    const std::string request = Peer().LastRequest("QueryChangedDiskAreas");
    EXPECT_NE(request.find(machine), std::string::npos) << request;
    EXPECT_NE(request.find("snapshot-1"), std::string::npos) << request;
    // The angle brackets tie the match to a whole element value, so that 2000 as part of a longer
    // number does not pass.
    EXPECT_NE(request.find(">2000<"), std::string::npos) << request;

    // An answer whose end does not move past where it was asked from would
    // be asked for again for ever: its areas are kept and the loop ends.
    const std::string standing =
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
        "<QueryChangedDiskAreasResponse xmlns=\"urn:vim25\"><returnval><startOffset>0</startOffset>"
        "<length>0</length><changedArea><start>512</start><length>512</length></changedArea></returnval>"
        "</QueryChangedDiskAreasResponse></soapenv:Body></soapenv:Envelope>";
    ASSERT_TRUE(Peer().ReplyNext("QueryChangedDiskAreas", 200, standing)) << Peer().ControlFailure();
    const int before = Peer().Calls("QueryChangedDiskAreas");
    EXPECT_EQ(VirtualWareRaw::GetChangedAreas(*session_, machine, "snapshot-1", 2000, "", 1 << 20),
              (Areas{{512, 512}}));
    // The answer ends at 0 + 0 = 0, the very offset asked from, so a second request would repeat
    // the first.
    EXPECT_EQ(Peer().Calls("QueryChangedDiskAreas"), before + 1);

    ASSERT_TRUE(Peer().FailNext("QueryChangedDiskAreas", "NotFound")) << Peer().ControlFailure();
    const Common::Error error =
        Thrown([&] { VirtualWareRaw::GetChangedAreas(*session_, machine, "snapshot-1", 2000, "", 1 << 20); });
    // The outer code names the operation that failed and the cause keeps the host's fault, so a
    // caller can tell both apart.
    EXPECT_EQ(error.GetCode(), kChangedAreasFailed) << Common::ErrorToUtf8(error);
    EXPECT_EQ(error.GetCause().GetCode(), VirtualWareRaw::ErrorCode::Fault);
}

TEST_P(DiskAreas, UsedAreasOfEachStorageKind)
{
    SetLeaseTimeout(0);  // the host names no time-out: 60 s
    const std::string iscsiDisk = "[iscsi-ds] vm/vm.vmdk";
    // Two LUNs, an element that names no storage ("<...>", skipped), a map
    // read in three parts.
    SetMap(iscsiDisk, 3u << 20, 1u << 20,
           "vml.600A0B80001111 0 4096 65536\n"
           "vml.600A0B80001111 2097152 1048576 4096\n"
           "<unmapped> 1048576 0 8192\n"
           "vml.600a0b80002222 1048576 999424 512\n");
    const std::string localDisk = "[local] vm/vm.vmdk";
    SetMap(localDisk, 1u << 20, 0, "vmfs 4096 8192 512\nvmfs 0 1048576 4096\n");

    struct Case {
        const char* name;
        // Storage kind, the ids it may resolve to, and the path of the disk file. The share and
        // the LUNs are named by id, while local VMFS has none and comes back with an empty id.
        VirtualWareRaw::StorageDesc storage;
        uint64_t capacity;
        // Ordered by logical start, although the iSCSI map lists 2097152 before 1048576 and the
        // local one 4096 before 0. The ids are spelled as in the storage set, so
        // "vml.600A0B80001111" in the map becomes "naa.600a0b80001111".
        std::vector<DiskExtent> expected;
        bool leased;
    } cases[] = {
        {"network share", {1, {"nas.example:/export/vms"}, "[nfs] vm/vm.vmdk"}, 8u << 20,
         {E(1, L"nas.example:/export/vms", 0, 8u << 20, 0)}, false},
        {"iSCSI",
         {2, {"naa.600a0b80001111", "naa.600a0b80002222"}, iscsiDisk},
         3u << 20,
         {E(2, L"naa.600a0b80001111", 0, 65536, 4096), E(2, L"naa.600a0b80002222", 1048576, 512, 999424),
          E(2, L"naa.600a0b80001111", 2097152, 4096, 1048576)},
         true},
        {"local VMFS", {3, {}, localDisk}, 1u << 20, {E(3, L"", 0, 4096, 1048576), E(3, L"", 4096, 512, 8192)}, true},
    };
    for (const Case& c : cases) {
        // The counters of the peer and of the keepers go on from case to case, so each check below
        // looks at the difference.
        const int acquired = Peer().Calls("AcquireLease");
        const int maps = Peer().Calls("LeaseMapDiskRegion");
        const int keeperRequests = keepers_->requests;
        VirtualWareRaw::DiskLayout layout;
        std::unique_ptr<VirtualWareRaw::VixLeaseHolder> holder;
        VirtualWareRaw::QueryUsedAreasOfFile(*session_, *keepers_, "snapshot-1", c.storage, c.capacity, geometry_,
                                             layout, holder);
        EXPECT_EQ(layout.Extents, c.expected) << c.name;
        EXPECT_EQ(layout.Id, Common::FromUtf8String(c.storage.Path)) << c.name;
        EXPECT_EQ(layout.SectorSize, 512u);
        EXPECT_EQ(layout.Capacity, c.capacity);
        // The index of the last sector, not the count: 1 MiB is 2048 sectors, the last being 2047.
        EXPECT_EQ(layout.LastSector, c.capacity / 512 - 1);
        EXPECT_EQ(layout.Cylinders, 1000u);
        EXPECT_EQ(layout.Heads, 255);
        EXPECT_EQ(layout.SectorsPerTrack, 63);
        EXPECT_EQ(holder != nullptr, c.leased) << c.name;
        EXPECT_EQ(Peer().Calls("AcquireLease") - acquired, c.leased ? 1 : 0) << c.name;
        // A file on a network share needs no lease, so no keeper either.
        EXPECT_EQ(keepers_->requests - keeperRequests, c.leased ? 1 : 0) << c.name;
        // The map of 3 MiB is read in parts of 1 MiB, which makes three requests under one lease.
        if (c.storage.Type == 2) {
            EXPECT_EQ(Peer().Calls("LeaseMapDiskRegion") - maps, 3) << c.name;
        }
        if (c.leased) {
            const auto leases = Leases();
            ASSERT_FALSE(leases.empty());
            EXPECT_EQ(leases.back().disk, c.storage.Path);
            EXPECT_EQ(leases.back().snapshot, "snapshot-1");
            EXPECT_EQ(leases.back().state, "active");
            // The lease lives as long as its holder, so whoever relies on the lease has to keep
            // the holder. The list is fetched again below because leases is a copy from before the
            // release.
            holder.reset();
            EXPECT_EQ(Leases().back().state, "released") << c.name;
        }
    }
    // The host disk manager that hands out leases differs by server kind.
    const std::string request = Peer().LastRequest("AcquireLease");
    EXPECT_NE(request.find(GetParam().vcenter ? ">DiskManager<" : ">ha-blklist-service<"), std::string::npos)
        << request;
}

// Each file of the chain gets a query, a lease and a holder of its own. The layouts are gathered
// child first, the order in which CombineDiskLayouts takes them.
TEST_P(DiskAreas, AChainWithTwoParentsHoldsThreeLeasesUntilItsHoldersGo)
{
    if (testsupport::UnderWine())
        GTEST_SKIP() << "leases renewed within 1-4 s expire under the Wine run's load (forty programs side by side); the same tests run on Linux";
    SetLeaseTimeout(1);
    const std::vector<std::string> chain = {"[local] vm/vm-000002.vmdk", "[local] vm/vm-000001.vmdk",
                                            "[local] vm/vm.vmdk"};
    // The child holds 4096 bytes at 8192, the middle file the first 16384 bytes and the base the
    // whole 1 MiB, so each level shows through where those above it have no data.
    SetMap(chain[0], 1u << 20, 0, "vmfs 8192 100000 4096\n");
    SetMap(chain[1], 1u << 20, 0, "vmfs 0 200000 16384\n");
    SetMap(chain[2], 1u << 20, 0, "vmfs 0 300000 1048576\n");
    std::vector<VirtualWareRaw::DiskLayout> layouts(chain.size());
    // One slot per file, kept until the end: a holder that was dropped or overwritten between the
    // queries would give its lease back too early.
    std::vector<std::unique_ptr<VirtualWareRaw::VixLeaseHolder>> holders(chain.size());
    for (size_t i = 0; i < chain.size(); ++i) {
        VirtualWareRaw::QueryUsedAreasOfFile(*session_, *keepers_, "snapshot-1", {3, {}, chain[i]}, 1u << 20,
                                             geometry_, layouts[i], holders[i]);
    }
    // The last three leases are the ones just taken; others may stand before them in the list.
    // Each query above added one, so the subtraction cannot wrap.
    const size_t first = Leases().size() - 3;
    // Several time-outs later all three are alive.
    ASSERT_TRUE(Eventually([&] {
        const auto leases = Leases();
        return leases[first].renewals >= 4 && leases[first + 1].renewals >= 4 && leases[first + 2].renewals >= 4;
    }));
    for (size_t i = first; i < first + 3; ++i)
        EXPECT_EQ(Leases()[i].state, "active") << Leases()[i].disk;

    const VirtualWareRaw::DiskLayout combined = VirtualWareRaw::CombineDiskLayouts(layouts);
    EXPECT_EQ(combined.Id, Common::FromUtf8String(chain[0]));
    // The child covers [8192, 12288). The middle file fills [0, 8192) and then [12288, 16384), at
    // 200000 + 12288 = 212288, and the base the rest, from 300000 + 16384 = 316384. All share the
    // empty id, but no physical run continues the one before it, so nothing is merged.
    EXPECT_EQ(combined.Extents, (std::vector<DiskExtent>{E(3, L"", 0, 8192, 200000), E(3, L"", 8192, 4096, 100000),
                                                        E(3, L"", 12288, 4096, 212288),
                                                        E(3, L"", 16384, (1u << 20) - 16384, 316384)}));
    holders.clear();
    for (size_t i = first; i < first + 3; ++i)
        EXPECT_EQ(Leases()[i].state, "released") << Leases()[i].disk;
}

TEST_P(DiskAreas, AnswersThatCannotBeUsedAreClearErrors)
{
    SetLeaseTimeout(60);
    const std::string disk = "[local] vm/bad.vmdk";
    VirtualWareRaw::DiskLayout layout;
    // A mark to find again at the end: a failed query must not touch the caller's layout.
    layout.Id = L"kept";
    std::unique_ptr<VirtualWareRaw::VixLeaseHolder> holder;
    // Gives the error that one query throws. All the calls share layout and holder, so the two
    // checks at the end of the test cover every failure here.
    auto query = [&](int32_t type, const std::string& snapshot = "snapshot-1") {
        return Thrown([&] {
            VirtualWareRaw::QueryUsedAreasOfFile(*session_, *keepers_, snapshot, {type, {}, disk}, 1u << 20,
                                                 geometry_, layout, holder);
        });
    };

    // A map that stops short of its end: one request, not the same for ever.
    SetMap(disk, 1u << 20, 4096, "vmfs 0 0 4096\n", true);
    int maps = Peer().Calls("LeaseMapDiskRegion");
    Common::Error error = query(3);
    EXPECT_EQ(error.GetCode(), kUsedAreasFailed) << Common::ErrorToUtf8(error);
    EXPECT_EQ(Peer().Calls("LeaseMapDiskRegion") - maps, 1);
    // Its lease went with the failure.
    EXPECT_EQ(Leases().back().state, "released");

    // No snapshot, a storage kind without a block map: nothing is asked.
    const int acquired = Peer().Calls("AcquireLease");
    EXPECT_EQ(query(3, "").GetCode(), kUsedAreasFailed);
    EXPECT_EQ(query(4).GetCode(), kUsedAreasFailed);
    EXPECT_EQ(Peer().Calls("AcquireLease"), acquired);

    // The lease refused, an answer without its value, a lease that expired
    // under the map reads.
    const std::string empty =
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
        "<AcquireLeaseResponse xmlns=\"urn:vim25\"></AcquireLeaseResponse></soapenv:Body></soapenv:Envelope>";
    ASSERT_TRUE(Peer().FailNext("AcquireLease", "FileNotFound")) << Peer().ControlFailure();
    error = query(3);
    EXPECT_EQ(error.GetCode(), kUsedAreasFailed);
    EXPECT_EQ(error.GetCause().GetCode(), VirtualWareRaw::ErrorCode::Fault);
    ASSERT_TRUE(Peer().ReplyNext("AcquireLease", 200, empty)) << Peer().ControlFailure();
    EXPECT_EQ(query(3).GetCode(), kUsedAreasFailed);
    // This one passes AcquireLease and fails on the map read, so the error comes up while a lease
    // is already held.
    ASSERT_TRUE(Peer().FailNext("LeaseMapDiskRegion", "ManagedObjectNotFound")) << Peer().ControlFailure();
    error = query(3);
    EXPECT_EQ(error.GetCode(), kUsedAreasFailed);
    EXPECT_EQ(error.GetCause().GetCode(), VirtualWareRaw::ErrorCode::Fault);
    // The caller's layout and holder are as they were.
    EXPECT_EQ(layout.Id, L"kept");
    EXPECT_EQ(holder, nullptr);
}

TEST_P(DiskAreas, GeometryOfADisk)
{
    Control("/disk/geometry?cylinder=16644&head=16&sector=63");
    const auto geometry = VirtualWareRaw::GetDiskGeometry(*session_, "ha-datacenter", "[datastore1] vm/vm.vmdk");
    EXPECT_EQ(geometry.cylinders, 16644u);
    EXPECT_EQ(geometry.heads, 16);
    EXPECT_EQ(geometry.sectors, 63);
    const std::string request = Peer().LastRequest("QueryVirtualDiskGeometry");
    EXPECT_NE(request.find("[datastore1] vm/vm.vmdk"), std::string::npos) << request;
    EXPECT_NE(request.find(">ha-datacenter<"), std::string::npos) << request;

    ASSERT_TRUE(Peer().FailNext("QueryVirtualDiskGeometry", "FileNotFound")) << Peer().ControlFailure();
    const Common::Error error =
        Thrown([&] { VirtualWareRaw::GetDiskGeometry(*session_, "ha-datacenter", "[datastore1] vm/none.vmdk"); });
    EXPECT_EQ(error.GetCode(), kDiskGeometryFailed) << Common::ErrorToUtf8(error);
    EXPECT_EQ(error.GetCause().GetCode(), VirtualWareRaw::ErrorCode::Fault);
}

// GoogleTest makes the model's name part of each test's name, so the names in kModels have to be
// unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Models, DiskAreas, ::testing::ValuesIn(inventorytest::kModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
