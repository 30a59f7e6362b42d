// The disk areas of a machine's snapshot through its disk objects, against
// the loopback peer with four datastores: a chain whose files lie on
// datastores of their own, changed areas and change ids from the snapshot's
// device table, the geometry in the machine's datacenter, and answers that
// cannot be used.
#include "vsphere/disk_areas.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device_lists.h"
#include "disk_lease_peer_fixture.h"
#include "foundation/error.h"
#include "foundation/strings.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/host_inventory.h"
#include "vsphere/lease_composite_holder.h"
#include "vsphere/vix_storage.h"
#include "vsphere/vix_virtual_machine.h"
#include "vsphere/vix_snapshot.h"
#include "vsphere_test_util.h"

namespace {

using vsphere_test::kHostNotFound;
using inventorytest::Thrown;
using leasetest::E;
using leasetest::kUsedAreasFailed;
using VirtualWareRaw::DiskExtent;
using Areas = std::vector<std::pair<uint64_t, uint64_t>>;

constexpr uint32_t kDiskNotFound = 0x53006D;
constexpr uint32_t kBackingUnknown = 0x53014C;

class SnapshotDisks : public leasetest::DiskLeasePeer {
protected:
    static void SetUpTestSuite() { UsePeers(4); }

    void SetUp() override
    {
        leasetest::DiskLeasePeer::SetUp();
        if (HasFatalFailure())
            return;
        machine_ = MachineId();
        ASSERT_FALSE(machine_.empty());
        SetLeaseTimeout(60);
        Control("/disk/geometry?cylinder=2080&head=16&sector=63");
    }

    // A snapshot of the machine with these disks ("key\tcapacityKB\tbacking\t
    // changeId\tfile..." a line); its id.
    std::string MakeSnapshot(const std::string& disks)
    {
        return Control("/snapshot/disks?vm=" + machine_, disks);
    }
    std::shared_ptr<VirtualWareRaw::VixDiskAreas> DiskAreasOf(const std::string& snapshot)
    {
        return VirtualWareRaw::CreateVixDiskAreas(machine_, snapshot, session_, keepers_);
    }
    // The disk objects of the snapshot's devices, sharing `areas`.
    std::vector<VirtualWareRaw::VixDiskImpl> Disks(const std::string& snapshot,
                                                   std::shared_ptr<VirtualWareRaw::VixDiskAreas> areas)
    {
        auto* devices = dynamic_cast<ns1__ArrayOfVirtualDevice*>(session_->GetDynamicProperty(
            Ref("VirtualMachineSnapshot", snapshot), "config.hardware.device"));
        if (devices == nullptr) {
            ADD_FAILURE() << "the snapshot " << snapshot << " has no device list";
            return {};
        }
        return VirtualWareRaw::BuildDeviceLists(devices->VirtualDevice, std::move(areas)).disks;
    }
    void SetMap(const std::string& disk, uint64_t size, const std::string& lines, bool stall = false)
    {
        ASSERT_TRUE(Peer().SetDiskMap(disk, size, stall ? 4096 : 0, lines, stall)) << Peer().ControlFailure();
    }
    void SetKind(const std::string& datastore, const std::string& kind)
    {
        ASSERT_TRUE(Peer().SetDatastoreKind(datastore, kind)) << Peer().ControlFailure();
    }
    std::string DatastoreId(const std::string& name)
    {
        auto datacenter = Children(Ref("Folder", session_->GetServiceContent().rootFolder->__item),
                                   "childEntity").at(0);
        // The ESX model lists one datastore more than it serves: an object
        // whose name cannot be read is not the one.
        for (const auto& store : Children(datacenter, "datastore")) {
            std::string storeName;
            Thrown([&] { storeName = Text(store, "name"); });
            if (storeName == name)
                return store.GetValue();
        }
        ADD_FAILURE() << "no datastore " << name;
        return std::string();
    }
    // Moves datastore `name` to one host, on a vCenter one other than the
    // first host of LocalDS_0 (whose storage system then knows nothing of
    // it), gives it `kind`, and answers that host.
    std::wstring MountAwayFromTheFirstDatastore(const std::string& name, const std::string& kind)
    {
        const std::string avoided =
            Core::ConvertToUtf8(VirtualWareRaw::CollectDatastoreHosts(*session_, DatastoreId("LocalDS_0")).at(0));
        std::string kept = avoided;
        for (const auto& record : VirtualWareRaw::ListHostResources(*session_)) {
            if (record.HostId != avoided)
                kept = record.HostId;
        }
        Control("/datastore/mount?name=" + name + "&host=" + kept);
        for (const std::wstring& host : VirtualWareRaw::CollectDatastoreHosts(*session_, DatastoreId(name))) {
            if (Core::ConvertToUtf8(host) != kept) {
                EXPECT_TRUE(Peer().UnmountDatastore(name, Core::ConvertToUtf8(host))) << Peer().ControlFailure();
            }
        }
        SetKind(name, kind);
        return Common::FromUtf8String(kept);
    }

    std::string machine_;
};

TEST_P(SnapshotDisks, EveryFileOfAChainIsReadOnItsOwnDatastoreUnderItsOwnLease)
{
    const std::vector<std::string> chain = {"[LocalDS_0] vm/disk-000002.vmdk", "[LocalDS_1] vm/disk-000001.vmdk",
                                            "[LocalDS_2] vm/disk.vmdk"};
    SetKind("LocalDS_0", "vmfs-local");
    const std::wstring parentHost = MountAwayFromTheFirstDatastore("LocalDS_1", "vmfs-iscsi");
    MountAwayFromTheFirstDatastore("LocalDS_2", "vmfs-iscsi");
    if (GetParam().vcenter) {
        // The parents' datastore is not known to the host of the disk's own
        // one: a parent read through the disk's datastore would fail.
        EXPECT_NE(VirtualWareRaw::CollectDatastoreHosts(*session_, DatastoreId("LocalDS_0")).front(), parentHost);
    }
    SetMap(chain[0], 1u << 20, "vmfs 8192 100000 4096\n");
    SetMap(chain[1], 1u << 20, "vml.iscsi.LocalDS_1 0 200000 16384\n");
    SetMap(chain[2], 1u << 20, "vml.iscsi.LocalDS_2 0 300000 1048576\n");
    const std::string snapshot =
        MakeSnapshot("2000\t1024\tflat2\t-\t" + chain[0] + "\t" + chain[1] + "\t" + chain[2] + "\n");
    auto disks = Disks(snapshot, DiskAreasOf(snapshot));
    ASSERT_EQ(disks.size(), 1u);
    ASSERT_EQ(disks[0].GetBackingFiles(), chain);

    const size_t before = Leases().size();
    VirtualWareRaw::DiskLayout layout;
    std::unique_ptr<VirtualWareRaw::VixLeaseHolder> holder;
    const Common::Error error = Thrown([&] { disks[0].QueryUsedAreas(layout, holder); });
    ASSERT_FALSE(error) << Common::ErrorToUtf8(error);

    EXPECT_EQ(layout.Id, Common::FromUtf8String(chain[0]));
    EXPECT_EQ(layout.Capacity, 1u << 20);
    EXPECT_EQ(layout.LastSector, (1u << 20) / 512 - 1);
    EXPECT_EQ(layout.SectorSize, 512u);
    EXPECT_EQ(layout.Cylinders, 2080u);
    EXPECT_EQ(layout.Heads, 16);
    EXPECT_EQ(layout.SectorsPerTrack, 63);
    // Each file's extents carry the storage of its own datastore, the upper
    // files' lying over the lower ones'.
    EXPECT_EQ(layout.Extents, (std::vector<DiskExtent>{E(2, L"naa.iscsi.LocalDS_1", 0, 8192, 200000),
                                                      E(3, L"", 8192, 4096, 100000),
                                                      E(2, L"naa.iscsi.LocalDS_1", 12288, 4096, 212288),
                                                      E(2, L"naa.iscsi.LocalDS_2", 16384, (1u << 20) - 16384, 316384)}));

    // Three leases, one a file, all alive while the holder is.
    auto leases = Leases();
    ASSERT_EQ(leases.size(), before + 3);
    for (size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(leases[before + i].disk, chain[i]);
        EXPECT_EQ(leases[before + i].snapshot, snapshot);
        EXPECT_EQ(leases[before + i].state, "active");
    }
    ASSERT_NE(holder, nullptr);
    Common::Error status(COMMON_LOCATION, 0x530001);
    holder->GetStatus(status);
    EXPECT_FALSE(status) << Common::ErrorToUtf8(status);
    holder.reset();
    leases = Leases();
    for (size_t i = 0; i < chain.size(); ++i)
        EXPECT_EQ(leases[before + i].state, "released") << chain[i];
}

TEST_P(SnapshotDisks, ChangedAreasAndChangeIdsComeFromTheSnapshotsDeviceTable)
{
    const std::string snapshot = MakeSnapshot(
        "2000\t4096\tflat2\t52 aa bb/3\t[LocalDS_0] vm/a.vmdk\n"
        "2001\t2048\tsesparse\t52 cc/9\t[LocalDS_0] vm/b.vmdk\t[LocalDS_0] vm/b-base.vmdk\n"
        "2002\t2048\tflat1\t-\t[LocalDS_0] vm/c.vmdk\n");
    Control("/disk/changes?key=2000&chunk=1048576", "0 4096\n1048576 512\n2097152 1024\n3145728 65536\n4194304 512\n");
    Control("/disk/changes?key=2001&chunk=1048576", "8192 512\n");
    Control("/disk/last");
    auto disks = Disks(snapshot, DiskAreasOf(snapshot));
    ASSERT_EQ(disks.size(), 3u);

    const int reads = Peer().Calls("RetrieveProperties");
    struct Case {
        size_t disk;
        std::string changeId;
    } ids[] = {{0, "52 aa bb/3"}, {1, "52 cc/9"}, {2, ""}};
    for (const Case& c : ids)
        EXPECT_EQ(disks[c.disk].GetChangeId(), c.changeId) << c.disk;
    // The table is read once for every disk of the inventory.
    EXPECT_EQ(Peer().Calls("RetrieveProperties") - reads, 1);

    // Up to the snapshot's capacity of each disk, "*" for an empty id.
    Areas areas = {{1, 1}};
    disks[0].QueryChangedAreas(disks[0].GetChangeId(), areas);
    EXPECT_EQ(areas, (Areas{{0, 4096}, {1048576, 512}, {2097152, 1024}, {3145728, 65536}}));
    EXPECT_EQ(Control("/disk/last"), "52 aa bb/3 0\n52 aa bb/3 1048576\n52 aa bb/3 2097152\n52 aa bb/3 3145728");
    disks[1].QueryChangedAreas("", areas);
    EXPECT_EQ(areas, (Areas{{8192, 512}}));
    EXPECT_EQ(Control("/disk/last"), "* 0\n* 1048576");
    EXPECT_NE(Peer().LastRequest("QueryChangedDiskAreas").find(snapshot), std::string::npos);

    // Without a snapshot there is no change id, and nothing is asked.
    const int before = Peer().Calls("RetrieveProperties");
    auto unsnapped = Disks(snapshot, DiskAreasOf(""));
    const int afterBuild = Peer().Calls("RetrieveProperties");
    EXPECT_EQ(unsnapped.at(0).GetChangeId(), "");
    EXPECT_EQ(Peer().Calls("RetrieveProperties"), afterBuild);
    EXPECT_GT(afterBuild, before);
}

TEST_P(SnapshotDisks, TheMachineObjectsDisksCarryTheAreasOfTheirSnapshot)
{
    auto machine =
        VirtualWareRaw::CreateVixVirtualMachine(machine_, session_, keepers_, VirtualWareRaw::VirtualMachine(), {6, 0});
    // A snapshot's disks: its own device table gives their change ids.
    const std::string snapshot = MakeSnapshot("2000\t4096\tflat2\t52 aa bb/3\t[LocalDS_0] vm/a.vmdk\n");
    auto snapped = machine->GetSnapshot(snapshot)->EnumerateDisks();
    std::unique_ptr<VirtualWareRaw::VixDisk> disk;
    ASSERT_TRUE(snapped->Next(disk));
    EXPECT_EQ(disk->GetChangeId(), "52 aa bb/3");
    Control("/disk/changes?key=2000&chunk=1048576", "0 4096\n");
    Areas areas;
    disk->QueryChangedAreas("", areas);
    EXPECT_EQ(areas, (Areas{{0, 4096}}));
    EXPECT_NE(Peer().LastRequest("QueryChangedDiskAreas").find(">" + snapshot + "<"), std::string::npos);

    // The machine's own disks: the areas of its current snapshot.
    const std::string current = machine->CreateSnapshot(L"areas", L"", false);
    ASSERT_FALSE(current.empty());
    auto own = machine->EnumerateHardDisks();
    ASSERT_TRUE(own->Next(disk));
    const int asked = Peer().Calls("QueryChangedDiskAreas");
    disk->QueryChangedAreas("", areas);
    EXPECT_GT(Peer().Calls("QueryChangedDiskAreas"), asked);
    const std::string request = Peer().LastRequest("QueryChangedDiskAreas");
    EXPECT_NE(request.find(">" + current + "<"), std::string::npos) << request;
    EXPECT_NE(request.find(">" + machine_ + "<"), std::string::npos) << request;
}

TEST_P(SnapshotDisks, TheGeometryIsAskedForInTheDatacenterOfTheMachinesHost)
{
    SetKind("LocalDS_0", "nfs");
    const std::string disk = "[LocalDS_0] vm/g.vmdk";
    const std::string snapshot = MakeSnapshot("2000\t2048\tflat2\t-\t" + disk + "\n");
    auto areas = DiskAreasOf(snapshot);
    const auto geometry = areas->GetDiskGeometry(disk);
    EXPECT_EQ(geometry.cylinders, 2080u);
    EXPECT_EQ(geometry.heads, 16);
    EXPECT_EQ(geometry.sectors, 63);
    const std::string datacenter =
        GetParam().vcenter
            ? Children(Ref("Folder", session_->GetServiceContent().rootFolder->__item), "childEntity").at(0).GetValue()
            : std::string("ha-datacenter");
    const std::string request = Peer().LastRequest("QueryVirtualDiskGeometry");
    EXPECT_NE(request.find(">" + datacenter + "<"), std::string::npos) << request;
    EXPECT_NE(request.find(disk), std::string::npos) << request;

    // A file on a network share: one extent of the whole disk, no lease.
    const int acquired = Peer().Calls("AcquireLease");
    VirtualWareRaw::DiskLayout layout;
    std::unique_ptr<VirtualWareRaw::VixLeaseHolder> holder;
    areas->QueryUsedAreas(2000, disk, layout, holder);
    EXPECT_EQ(layout.Extents, (std::vector<DiskExtent>{E(1, L"192.0.2.20:/export/LocalDS_0", 0, 2u << 20, 0)}));
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(Peer().Calls("AcquireLease"), acquired);

    if (!GetParam().vcenter)
        return;
    // A machine whose host went into maintenance has no usable datacenter.
    const auto host = Reference(Ref("VirtualMachine", machine_), "runtime.host").GetValue();
    ASSERT_TRUE(Peer().SetHostRuntime(host, "connected", 1)) << Peer().ControlFailure();
    const Common::Error error = Thrown([&] { areas->GetDiskGeometry(disk); });
    EXPECT_TRUE(Peer().SetHostRuntime(host, "connected", 0)) << Peer().ControlFailure();
    EXPECT_EQ(error.GetCode(), kHostNotFound) << Common::ErrorToUtf8(error);
}

TEST_P(SnapshotDisks, AnswersThatCannotBeUsedAreClearErrors)
{
    SetKind("LocalDS_0", "vmfs-local");
    const std::vector<std::string> chain = {"[LocalDS_0] vm/e-000001.vmdk", "[LocalDS_0] vm/e.vmdk"};
    SetMap(chain[0], 1u << 20, "vmfs 0 4096 4096\n");
    const std::string snapshot = MakeSnapshot("2000\t1024\tsparse2\t-\t" + chain[0] + "\t" + chain[1] + "\n" +
                                              "2001\t1024\tnone\t-\n" +
                                              "2002\t1024\tflat2\t-\t[LocalDS_0] vm/f.vmdk\t![LocalDS_1] vm/f0.vmdk\n" +
                                              "2003\t1024\tflat2\t-\t[LocalDS_0] vm/h.vmdk\t[LocalDS_3] vm/h0.vmdk\n");
    auto areas = DiskAreasOf(snapshot);
    auto disks = Disks(snapshot, areas);
    ASSERT_EQ(disks.size(), 4u);

    // A failure under the second file: the first file's lease goes with it,
    // and the caller's layout and holder stay as they were.
    SetMap(chain[1], 1u << 20, "vmfs 0 0 4096\n", true);
    const size_t before = Leases().size();
    VirtualWareRaw::DiskLayout layout;
    layout.Id = L"kept";
    auto kept = std::make_unique<VirtualWareRaw::VixLeaseCompositeHolder>();
    VirtualWareRaw::VixLeaseHolder* const keptAddress = kept.get();
    std::unique_ptr<VirtualWareRaw::VixLeaseHolder> holder = std::move(kept);
    Common::Error error = Thrown([&] { disks[0].QueryUsedAreas(layout, holder); });
    EXPECT_EQ(error.GetCode(), kUsedAreasFailed) << Common::ErrorToUtf8(error);
    EXPECT_EQ(layout.Id, L"kept");
    EXPECT_EQ(holder.get(), keptAddress);
    auto leases = Leases();
    ASSERT_EQ(leases.size(), before + 2);
    EXPECT_EQ(leases[before].state, "released");
    EXPECT_EQ(leases[before + 1].state, "released");

    // A lease that vanished from the host: the chain's status says so, from
    // the first bad lease on.
    SetMap(chain[1], 1u << 20, "vmfs 0 8192 1048576\n");
    disks[0].QueryUsedAreas(layout, holder);
    leases = Leases();
    ASSERT_EQ(leases.size(), before + 4);
    Control("/lease/drop?id=" + leases[before + 3].id);
    Common::Error status;
    holder->GetStatus(status);
    EXPECT_TRUE(status);
    EXPECT_TRUE(VirtualWareRaw::IsFault(status, "ManagedObjectNotFound")) << Common::ErrorToUtf8(status);
    holder.reset();
    EXPECT_EQ(Lease(leases[before + 2].id).state, "released");
    layout.Id = L"kept";

    struct Case {
        const char* name;
        std::function<void()> call;
        uint32_t code;
    } cases[] = {
        // A key the snapshot does not hold.
        {"used areas of another key",
         [&] { areas->QueryUsedAreas(2999, chain[0], layout, holder); }, kDiskNotFound},
        {"changed areas of another key", [&] { Areas a; areas->GetChangedAreas(2999, "", a); }, kDiskNotFound},
        {"change id of another key", [&] { areas->GetChangeId(2999); }, kDiskNotFound},
        // A disk without backing, a file whose datastore the server does not
        // name and that lies elsewhere than the disk's own, a datastore no
        // host mounts, a path without brackets.
        {"no backing", [&] { disks[1].QueryUsedAreas(layout, holder); }, kBackingUnknown},
        {"unnamed datastore", [&] { disks[2].QueryUsedAreas(layout, holder); }, kUsedAreasFailed},
        {"unmounted datastore", [&] { areas->QueryUsedAreas(2003, "[LocalDS_3] vm/h0.vmdk", layout, holder); },
         kUsedAreasFailed},
        {"no brackets", [&] { areas->GetStorageDesc(2000, "vm/e.vmdk"); }, kUsedAreasFailed},
        // No snapshot at all.
        {"no snapshot", [&] { DiskAreasOf("")->QueryUsedAreas(2000, chain[0], layout, holder); }, kUsedAreasFailed},
    };
    for (const auto& host : VirtualWareRaw::CollectDatastoreHosts(*session_, DatastoreId("LocalDS_3"))) {
        ASSERT_TRUE(Peer().UnmountDatastore("LocalDS_3", Core::ConvertToUtf8(host))) << Peer().ControlFailure();
    }
    for (const Case& c : cases) {
        const Common::Error caseError = Thrown(c.call);
        EXPECT_EQ(caseError.GetCode(), c.code) << c.name << ": " << Common::ErrorToUtf8(caseError);
        EXPECT_FALSE(caseError.GetDescription().empty()) << c.name;
    }
    EXPECT_EQ(layout.Id, L"kept");
    EXPECT_EQ(holder, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Models, SnapshotDisks, ::testing::ValuesIn(inventorytest::kModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
