// Datastores, their files and their physical backing against the loopback
// vSphere peer, on an ESX host and on a vCenter's host. The peer makes its
// datastores of real kinds on request (VMFS on iSCSI or Fibre Channel LUNs,
// NFS, ...) with the volumes the hosts then report.
#include "vsphere/vix_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/strings.h"
#include "inventory_peer_fixture.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/soap_errors.h"

namespace {

using inventorytest::Thrown;
using Kind = VirtualWareRaw::VixStorage::StorageType;

using inventorytest::ContentsReply;
using inventorytest::Object;
using inventorytest::Value;

// Three datastores (LocalDS_0 to LocalDS_2), each mounted on every host;
// the host is the first that mounts LocalDS_0.
class StoragePeer : public inventorytest::InventoryPeer {
protected:
    // Runs once per suite, so a test must assume that what another one changed on the peer may
    // still be there; SetUp puts the datastore kinds back for that reason. The vCenter model is
    // derived from the same options and so gets the same three datastores.
    static void SetUpTestSuite()
    {
        testpeers::VspherePeerOptions esx;
        esx.machines = 0;
        esx.datastores = 3;
        UsePeers(esx, testpeers::OneDatacenter(esx, 2, 0));
    }

    // The base opens the session used here, so it goes first. A fatal assertion inside it would
    // only return from the base's own SetUp, hence the wrapper that stops this one too.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(InventoryPeer::SetUp());
        // The first child of the root folder is taken as the datacenter; at(0) throws on an empty
        // list instead of reading past it.
        const auto datacenter =
            Children(Ref("Folder", session_->GetServiceContent().rootFolder->__item), "childEntity").at(0);
        datacenterId_ = datacenter.GetValue();
        // An ESX host's datacenter lists no datastores: its host does.
        const auto datastore = Children(GetParam().vcenter ? datacenter : Ref("HostSystem", hostId_), "datastore").at(0);
        // The cast gives null for an unset property as well as for a value of another type, so one
        // check covers both.
        auto* mounts =
            dynamic_cast<ns1__ArrayOfDatastoreHostMount*>(session_->GetDynamicProperty(datastore, "host"));
        ASSERT_TRUE(mounts != nullptr && !mounts->DatastoreHostMount.empty());
        // From here on hostId_ is a host known to mount the first datastore. On ESX the lookup
        // above still needs the base's value, so the replacement must come after it.
        hostId_ = mounts->DatastoreHostMount[0]->key->__item;
        mountCount_ = mounts->DatastoreHostMount.size();
        // Gives each test the same start: three local VMFS datastores, whatever kinds the test
        // before it had set.
        for (const char* name : {"LocalDS_0", "LocalDS_1", "LocalDS_2"})
            ASSERT_TRUE(Peer().SetDatastoreKind(name, "vmfs-local")) << Peer().ControlFailure();
    }

    // Lists the datastores as seen from hostId_ for an API version of major.0. Both lists start
    // empty, and the clusters are expected to stay so.
    std::vector<std::shared_ptr<VirtualWareRaw::VixStorageEx>> Storages(uint32_t major = 6)
    {
        std::vector<std::shared_ptr<VirtualWareRaw::VixStorageEx>> storages;
        std::vector<std::shared_ptr<VirtualWareRaw::VixStorageClusterEx>> clusters;
        VirtualWareRaw::CollectStorages(session_, {major, 0}, hostId_, datacenterId_, storages, clusters);
        EXPECT_TRUE(clusters.empty());
        return storages;
    }

    // Lists anew at each call, so it sees the kinds set just before. An unknown name throws, which
    // fails the test at once instead of handing it a null pointer.
    std::shared_ptr<VirtualWareRaw::VixStorageEx> Storage(const std::string& name)
    {
        for (const auto& storage : Storages()) {
            if (storage->GetName() == name)
                return storage;
        }
        throw std::runtime_error("no datastore " + name);
    }

    std::string datacenterId_;
    size_t mountCount_ = 0;
};

// The empty subclasses give the two groups of tests suite names of their own, so each is
// instantiated and filtered separately while sharing one fixture.
class Datastores : public StoragePeer {};
class DatastoreBacking : public StoragePeer {};

TEST_P(Datastores, TheWalkListsEveryDatastoreWithItsKindAndAnUnknownOneDoesNotStopIt)
{
    struct Case {
        const char* kind;
        const char* summaryType;
        Kind expected;
    };
    // The summary's type text decides over the volume's real kind: "vmfs-local" alone lists as
    // Vmfs, with "local" as Local and with "OTHER" as Unknown.
    const Case cases[] = {
        {"vmfs-iscsi", "", Kind::Vmfs}, {"nfs", "", Kind::Nfs},     {"nfs41", "", Kind::Nfs},
        {"nfs", "NAS", Kind::Nfs},      {"vsan", "", Kind::Vsan},   {"vvol", "", Kind::Vvol},
        {"pmem", "", Kind::Pmem},       {"vmfs-local", "local", Kind::Local},
        {"vmfs-fc", "vmfs", Kind::Unknown},  // case matters
        {"vmfs-local", "OTHER", Kind::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.summaryType);
        ASSERT_TRUE(Peer().SetDatastoreKind("LocalDS_1", c.kind, c.summaryType)) << Peer().ControlFailure();
        const auto storages = Storages();
        ASSERT_EQ(storages.size(), 3u);
        // Only LocalDS_1 changes. Its neighbours must stay Vmfs, the kind SetUp gave them, and the
        // count must stay at three even when the changed one is Unknown.
        for (const auto& storage : storages) {
            const Kind expected = storage->GetName() == "LocalDS_1" ? c.expected : Kind::Vmfs;
            EXPECT_EQ(storage->GetType(), expected) << storage->GetName();
        }
    }
}

TEST_P(Datastores, EachDatastoreCarriesItsSummaryAndTheHostsMount)
{
    // Takes the datastore away from this one host only. It must still be listed, since the count
    // below stays at three.
    ASSERT_TRUE(Peer().UnmountDatastore("LocalDS_2", hostId_)) << Peer().ControlFailure();
    const auto storages = Storages();
    ASSERT_EQ(storages.size(), 3u);
    for (const auto& storage : storages) {
        SCOPED_TRACE(storage->GetName());
        const VirtualWareRaw::ManagedObjectReference reference("Datastore", storage->GetId());
        // The summary is read straight from the server and serves as the expected value, so the
        // test needs no fixed sizes or addresses.
        auto* summary = dynamic_cast<ns1__DatastoreSummary*>(session_->GetDynamicProperty(reference, "summary"));
        ASSERT_NE(summary, nullptr);
        EXPECT_EQ(storage->GetName(), summary->name);
        EXPECT_EQ(storage->GetUrl(), summary->url);
        // Bytes become whole megabytes by dropping the low 20 bits, so a started megabyte does not
        // count: 3145727 bytes give 2.
        EXPECT_EQ(storage->GetCapacityMB(), static_cast<uint64_t>(summary->capacity) >> 20);
        EXPECT_EQ(storage->GetFreeSpaceMB(), static_cast<uint64_t>(summary->freeSpace) >> 20);
        EXPECT_EQ(storage->GetDatacenterId(), datacenterId_);
        EXPECT_TRUE(storage->IsAccessible());
        EXPECT_EQ(storage->GetMaintenanceMode(), VirtualWareRaw::VixStorage::StorageMaintenanceMode::Normal);
        // The access mode comes from the host's own mount, not from the summary: the unmounted
        // datastore reads Unknown although it still counts as accessible above.
        EXPECT_EQ(storage->GetAccessMode(), storage->GetName() == "LocalDS_2"
                                                ? VirtualWareRaw::VixStorage::StorageAccessMode::Unknown
                                                : VirtualWareRaw::VixStorage::StorageAccessMode::ReadWrite);
        // A cast to a reference throws when the object is no Cloner, so a storage that cannot be
        // copied fails the test here.
        const auto copy = dynamic_cast<VirtualWareRaw::Cloner<VirtualWareRaw::VixStorage>&>(*storage).Clone();
        EXPECT_EQ(copy->GetId(), storage->GetId());
    }
    // Hosts that no longer mount it are not listed.
    const auto hosts = VirtualWareRaw::CollectDatastoreHosts(*session_, storages[2]->GetId());
    // The indexes rely on the walk listing the datastores in name order, LocalDS_0 first and
    // LocalDS_2 last.
    EXPECT_EQ(std::count(hosts.begin(), hosts.end(), Common::FromUtf8String(hostId_)), 0);
    const auto all = VirtualWareRaw::CollectDatastoreHosts(*session_, storages[0]->GetId());
    // LocalDS_0 kept its mounts, so the count must equal the one SetUp read from the server.
    EXPECT_EQ(all.size(), mountCount_);
    EXPECT_EQ(std::count(all.begin(), all.end(), Common::FromUtf8String(hostId_)), 1);
}

TEST_P(Datastores, FoldersAreMadeFoundAndRemovedAndAnExistingOneNamesThePathAsGiven)
{
    const auto storage = Storage("LocalDS_0");
    // The model's name keeps the folders of the two peers apart, and the common "made-" start lets
    // one pattern find them.
    const std::string folder = "made-" + std::string(GetParam().name);
    storage->CreateFolder(folder, false);
    // With true the missing parent "a" is made on the way to "b". The same kind of path with false
    // fails further down.
    storage->CreateFolder(folder + "/a/b", true);

    // The chain is checked link by link: the failed operation, then the cause that quotes the path
    // as the caller wrote it, without the datastore's name in brackets, then the server's fault.
    const Common::Error exists = Thrown([&] { storage->CreateFolder(folder, false); });
    EXPECT_EQ(exists.GetCode(), 0x530079u) << Common::ErrorToUtf8(exists);
    const Common::Error cause = exists.GetCause();
    EXPECT_EQ(cause.GetCode(), 0x5300DFu);
    EXPECT_NE(Common::Error::GetFullText(cause).find(L"'" + Common::FromUtf8String(folder) + L"' already exists"),
              std::wstring::npos)
        << Common::Error::GetFullText(cause);
    // The call's own fault follows.
    EXPECT_EQ(cause.GetCause().GetCode(), VirtualWareRaw::ErrorCode::Fault);

    // Without its parent the folder cannot be made: the server's fault is the cause.
    const Common::Error noParent = Thrown([&] { storage->CreateFolder(folder + "/x/y", false); });
    EXPECT_EQ(noParent.GetCode(), 0x530079u);
    EXPECT_NE(noParent.GetCause().GetCode(), 0u);
    // FindByCode answers with an error of code 0 when no link matches, so this proves that a
    // missing parent is not reported as an existing folder.
    EXPECT_EQ(noParent.FindByCode(0x5300DF).GetCode(), 0u);

    // An empty path searches the datastore's root, written without a blank.
    auto names = storage->FindFiles("", {"made-*"});
    EXPECT_NE(std::find(names.begin(), names.end(), folder), names.end());
    EXPECT_NE(Peer().LastRequest("SearchDatastore_Task").find("datastorePath>[LocalDS_0]</"),
              std::string::npos)
        << Peer().LastRequest("SearchDatastore_Task");
    // Only the direct child is named. "a/b" exists too, so a search that went down the tree would
    // return more than this one entry.
    EXPECT_EQ(storage->FindFiles(folder, {"*"}), std::vector<std::string>{"a"});
    EXPECT_NE(Peer().LastRequest("SearchDatastore_Task")
                  .find("datastorePath>[LocalDS_0] " + folder + "</"),
              std::string::npos);
    // A search without a match is an empty list, not an error.
    EXPECT_TRUE(storage->FindFiles(folder, {"nothing-*"}).empty());

    // The folder still holds "a/b" here, so one call has to remove a folder together with its
    // content.
    storage->RemoveItem(folder);
    names = storage->FindFiles("", {"made-*"});
    EXPECT_EQ(std::find(names.begin(), names.end(), folder), names.end());
    // Removing what is already gone must throw. Only some non-zero code is asked for, not a
    // certain one.
    const Common::Error gone = Thrown([&] { storage->RemoveItem(folder); });
    EXPECT_NE(gone.GetCode(), 0u);
}

TEST_P(Datastores, FailedCallsAndOddResultsGiveTheirOwnCodes)
{
    const auto storage = Storage("LocalDS_0");
    // The failure is armed for the next call of this one method, so the storage is fetched
    // beforehand and the call under test follows at once.
    ASSERT_TRUE(Peer().FailNext("DeleteDatastoreFile_Task", "InvalidDatastore"));
    const Common::Error remove = Thrown([&] { storage->RemoveItem("anything"); });
    // The outermost code names the operation that failed, while the server's fault can still be
    // found in the same error. The search below has a code of its own.
    EXPECT_EQ(remove.GetCode(), 0x5300A0u);
    EXPECT_TRUE(VirtualWareRaw::IsFault(remove, "InvalidDatastore"));

    ASSERT_TRUE(Peer().FailNext("SearchDatastore_Task", "InvalidDatastore"));
    const Common::Error search = Thrown([&] { storage->FindFiles("", {"*"}); });
    EXPECT_EQ(search.GetCode(), 0x530111u);
    EXPECT_TRUE(VirtualWareRaw::IsFault(search, "InvalidDatastore"));

    // A datastore whose summary or info is of another type is left out.
    ASSERT_TRUE(Peer().ReplyNext(
        "RetrieveProperties", 200,
        ContentsReply(Object("Datastore", "datastore-9", Value("summary", "xsd:string", "odd") +
                                                            Value("info", "xsd:string", "odd")))));
    // The prepared reply answers the walk's property request. Strings stand where a summary and an
    // info belong, and the walk must drop that datastore without throwing.
    EXPECT_TRUE(Storages().empty());
}

TEST_P(Datastores, ClustersAreAskedForFromApiFiveAndReadFromTheirSummary)
{
    // The same two lists are passed to each walk. Three entries after every pass, not 3, 6 and 9,
    // show that the walk replaces their content.
    std::vector<std::shared_ptr<VirtualWareRaw::VixStorageEx>> storages;
    std::vector<std::shared_ptr<VirtualWareRaw::VixStorageClusterEx>> clusters;
    struct Case {
        uint32_t major;
        bool traversesToParents;
        bool asksForPods;
    };
    // The request grows with the version: 3 asks for neither, 4 climbs to the parents, and 5 also
    // asks for the pods it meets there.
    for (const Case& c : {Case{3, false, false}, Case{4, true, false}, Case{5, true, true}}) {
        SCOPED_TRACE(c.major);
        VirtualWareRaw::CollectStorages(session_, {c.major, 0}, hostId_, datacenterId_, storages, clusters);
        EXPECT_EQ(storages.size(), 3u);
        EXPECT_TRUE(clusters.empty());  // the peer's datastores sit in no cluster
        // Holds the latest request of that method, so it is read before anything else talks to the
        // peer.
        const std::string request = Peer().LastRequest("RetrieveProperties");
        EXPECT_EQ(request.find("TraverseToStorageCluster") != std::string::npos, c.traversesToParents);
        EXPECT_EQ(request.find("StoragePod") != std::string::npos, c.asksForPods);
    }

    // A server's cluster: its summary, its Storage DRS switch and its members.
    const std::string pod = Object(
        "StoragePod", "group-p7",
        Value("summary", "StoragePodSummary",
              "<name>pod</name><capacity>3145728</capacity><freeSpace>1048575</freeSpace>") +
            Value("podStorageDrsEntry.storageDrsConfig.podConfig.enabled", "xsd:boolean", "true") +
            Value("childEntity", "ArrayOfManagedObjectReference",
                  "<ManagedObjectReference type=\"Datastore\">datastore-2</ManagedObjectReference>"
                  "<ManagedObjectReference type=\"Datastore\">datastore-1</ManagedObjectReference>"));
    const std::string odd = Object("StoragePod", "group-p8", Value("summary", "xsd:string", "odd"));
    // The reply holds two pods and no datastore, so the three storages left from the loop must
    // disappear as well.
    ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200, ContentsReply(pod + odd)));
    VirtualWareRaw::CollectStorages(session_, {6, 7}, hostId_, datacenterId_, storages, clusters);
    EXPECT_TRUE(storages.empty());
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0]->GetId(), "group-p7");
    EXPECT_EQ(clusters[0]->GetName(), "pod");
    // 3145728 is 3 times 1048576, so exactly 3 MB.
    EXPECT_EQ(clusters[0]->GetCapacityMB(), 3u);
    // 1048575 is one byte short of a megabyte and is cut down to 0, not rounded up to 1.
    EXPECT_EQ(clusters[0]->GetFreeSpaceMB(), 0u);
    EXPECT_TRUE(clusters[0]->IsStorageDrsEnabled());
    // The old entry shows that GetDatastoreIds replaces the list it is given instead of adding to
    // it.
    std::vector<std::string> ids{"left over"};
    clusters[0]->GetDatastoreIds(ids);
    // The members keep the server's order, 2 before 1; they are not sorted.
    EXPECT_EQ(ids, (std::vector<std::string>{"datastore-2", "datastore-1"}));
    // Unlike a datastore, a cluster with an unreadable summary stays in the list, with an empty
    // name and the DRS switch off.
    EXPECT_EQ(clusters[1]->GetName(), "");
    EXPECT_FALSE(clusters[1]->IsStorageDrsEnabled());
}

TEST_P(DatastoreBacking, VmfsVolumesListTheAdaptersTargetsAndLunsOfEachExtent)
{
    ASSERT_TRUE(Peer().SetDatastoreKind("LocalDS_0", "vmfs-iscsi-2")) << Peer().ControlFailure();
    ASSERT_TRUE(Peer().SetDatastoreKind("LocalDS_1", "vmfs-fc")) << Peer().ControlFailure();
    ASSERT_TRUE(Peer().SetDatastoreKind("LocalDS_2", "nfs")) << Peer().ControlFailure();
    // The volumes are read by this call, so the kinds have to be set before it.
    const auto backing = VirtualWareRaw::CreateDatastoreBacking(*session_, hostId_);

    VirtualWareRaw::VmfsBacking iscsi;
    ASSERT_TRUE(backing->GetVmfsBacking("LocalDS_0", iscsi));
    EXPECT_EQ(iscsi.Name, "LocalDS_0");
    EXPECT_TRUE(iscsi.FcAdapters.empty());
    ASSERT_EQ(iscsi.IScsiAdapters.size(), 2u);  // one per extent, not merged
    // Both extents lie on the same LUN, so the two entries agree in each field checked here.
    for (const auto& adapter : iscsi.IScsiAdapters) {
        EXPECT_EQ(adapter.IScsiName, "iqn.1998-01.com.vmware:peer-host");
        ASSERT_EQ(adapter.Targets.size(), 1u);
        EXPECT_EQ(adapter.Targets[0].Address, "192.0.2.10:3260");
        EXPECT_EQ(adapter.Targets[0].IScsiName, "iqn.2004-01.org.example:storage.LocalDS_0");
        ASSERT_EQ(adapter.Targets[0].Luns.size(), 1u);
        EXPECT_EQ(adapter.Targets[0].Luns[0].CanonicalName, "naa.iscsi.LocalDS_0");
        EXPECT_EQ(adapter.Targets[0].Luns[0].Number, 3);
        EXPECT_EQ(adapter.Targets[0].Luns[0].DisplayName, "iSCSI Disk (LocalDS_0)");
    }

    VirtualWareRaw::VmfsBacking fc;
    ASSERT_TRUE(backing->GetVmfsBacking("LocalDS_1", fc));
    EXPECT_TRUE(fc.IScsiAdapters.empty());
    ASSERT_EQ(fc.FcAdapters.size(), 1u);
    EXPECT_EQ(fc.FcAdapters[0].NodeWorldWideName, 0x20000025b5000001u);
    EXPECT_EQ(fc.FcAdapters[0].PortWorldWideName, 0x20000025b5000002u);
    ASSERT_EQ(fc.FcAdapters[0].Targets.size(), 1u);
    EXPECT_EQ(fc.FcAdapters[0].Targets[0].NodeWorldWideName, 0x50060160c1e00003u);
    // The top bit of this name is set, so it would be negative as a signed 64-bit number. It must
    // come out with all its bits as an unsigned one.
    EXPECT_EQ(fc.FcAdapters[0].Targets[0].PortWorldWideName, 0xa0060160c1e00004u);
    ASSERT_EQ(fc.FcAdapters[0].Targets[0].Luns.size(), 1u);
    EXPECT_EQ(fc.FcAdapters[0].Targets[0].Luns[0].Number, 7);
    // A LUN without a display name is named by its uuid.
    EXPECT_EQ(fc.FcAdapters[0].Targets[0].Luns[0].DisplayName, "uuid-naa.fc.LocalDS_1");

    VirtualWareRaw::NasBacking nas;
    ASSERT_TRUE(backing->GetNasBacking("LocalDS_2", nas));
    EXPECT_EQ(nas.Name, "LocalDS_2");
    EXPECT_EQ(nas.RemoteHost, "192.0.2.20");
    EXPECT_EQ(nas.RemotePath, "/export/LocalDS_2");

    // Lookups of the other map, or of an unknown name, leave the record alone.
    VirtualWareRaw::NasBacking untouched{"keep", "keep", "keep"};
    // LocalDS_0 is known, but as a VMFS volume, so the NAS lookup has to miss it just as it misses
    // an unknown name.
    EXPECT_FALSE(backing->GetNasBacking("LocalDS_0", untouched));
    EXPECT_FALSE(backing->GetNasBacking("LocalDS_9", untouched));
    EXPECT_EQ(untouched.Name, "keep");
    VirtualWareRaw::VmfsBacking none;
    EXPECT_FALSE(backing->GetVmfsBacking("LocalDS_2", none));

    // A copy answers the same.
    const auto copy = backing->Clone();
    EXPECT_TRUE(copy->GetNasBacking("LocalDS_2", nas));
}

TEST_P(DatastoreBacking, EachTargetKeepsItsOwnNumberOfTheLun)
{
    // One LUN behind two targets of one adapter, numbered 3 by the first
    // and 5 by the second.
    ASSERT_TRUE(Peer().SetDatastoreKind("LocalDS_0", "vmfs-iscsi-paths")) << Peer().ControlFailure();
    const auto backing = VirtualWareRaw::CreateDatastoreBacking(*session_, hostId_);
    VirtualWareRaw::VmfsBacking paths;
    ASSERT_TRUE(backing->GetVmfsBacking("LocalDS_0", paths));
    // Two paths through one adapter give one adapter with two targets, whereas two extents give
    // two adapters.
    ASSERT_EQ(paths.IScsiAdapters.size(), 1u);
    const auto& targets = paths.IScsiAdapters[0].Targets;
    ASSERT_EQ(targets.size(), 2u);
    struct Expected {
        const char* address;
        const char* iScsiName;
        int32_t number;
    } expected[] = {{"192.0.2.10:3260", "iqn.2004-01.org.example:storage.LocalDS_0", 3},
                    {"192.0.2.12:3260", "iqn.2004-01.org.example:storage-b.LocalDS_0", 5}};
    // The targets are compared by position, so their order counts. The size check above keeps the
    // index inside the table of expected values.
    for (size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(expected[i].address);
        EXPECT_EQ(targets[i].Address, expected[i].address);
        EXPECT_EQ(targets[i].IScsiName, expected[i].iScsiName);
        ASSERT_EQ(targets[i].Luns.size(), 1u);
        // Both targets lead to the same disk, so its names agree and only the number differs: 3 by
        // one path, 5 by the other.
        EXPECT_EQ(targets[i].Luns[0].CanonicalName, "naa.iscsi.LocalDS_0");
        EXPECT_EQ(targets[i].Luns[0].Number, expected[i].number);
        EXPECT_EQ(targets[i].Luns[0].DisplayName, "iSCSI Disk (LocalDS_0)");
    }
}

TEST_P(DatastoreBacking, ALocalDiskOrATargetWithoutAddressGivesShortLists)
{
    ASSERT_TRUE(Peer().SetDatastoreKind("LocalDS_0", "vmfs-local")) << Peer().ControlFailure();
    ASSERT_TRUE(Peer().SetDatastoreKind("LocalDS_1", "vmfs-iscsi-bare")) << Peer().ControlFailure();
    const auto backing = VirtualWareRaw::CreateDatastoreBacking(*session_, hostId_);
    VirtualWareRaw::VmfsBacking local;
    // The lookup succeeds with both lists empty: the volume is known but has no iSCSI or Fibre
    // Channel path to report.
    ASSERT_TRUE(backing->GetVmfsBacking("LocalDS_0", local));
    EXPECT_TRUE(local.IScsiAdapters.empty());
    EXPECT_TRUE(local.FcAdapters.empty());
    VirtualWareRaw::VmfsBacking bare;
    ASSERT_TRUE(backing->GetVmfsBacking("LocalDS_1", bare));
    ASSERT_EQ(bare.IScsiAdapters.size(), 1u);
    // A target that reports no address is kept, with an empty one, so the adapter's list does not
    // hide it.
    ASSERT_EQ(bare.IScsiAdapters[0].Targets.size(), 1u);
    EXPECT_EQ(bare.IScsiAdapters[0].Targets[0].Address, "");
}

TEST_P(DatastoreBacking, AnswersWithoutTheExpectedValuesAreRefused)
{
    ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200,
                                 ContentsReply(Object("HostStorageSystem", "storageSystem-1",
                                                      Value("fileSystemVolumeInfo", "xsd:string", "odd")))));
    // The mistyped volume list makes the creation itself throw; no backing with empty lists is
    // handed out in its place.
    const Common::Error volumes = Thrown([&] { VirtualWareRaw::CreateDatastoreBacking(*session_, hostId_); });
    EXPECT_EQ(volumes.GetCode(), 0x530040u);
    EXPECT_NE(Common::Error::GetFullText(volumes).find(L"physical location of the datastore"), std::wstring::npos);

    ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200,
                                 ContentsReply(Object("Datastore", "datastore-7", Value("host", "xsd:int", "3")))));
    const Common::Error hosts = Thrown([&] { VirtualWareRaw::CollectDatastoreHosts(*session_, "datastore-7"); });
    // Both refusals share this code, so the text is checked as well: it tells which lookup got the
    // bad answer.
    EXPECT_EQ(hosts.GetCode(), 0x530040u);
    EXPECT_NE(Common::Error::GetFullText(hosts).find(L"datastore 'datastore-7'"), std::wstring::npos);

    // No object at all: nothing to list, nothing known.
    ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200, ContentsReply("")));
    // An answer without any object counts as an empty list, while one holding a value of the wrong
    // type throws.
    EXPECT_TRUE(VirtualWareRaw::CollectDatastoreHosts(*session_, "datastore-7").empty());
    // A prepared reply serves a single request, so it is set again for the next lookup.
    ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200, ContentsReply("")));
    VirtualWareRaw::NasBacking nas;
    EXPECT_FALSE(VirtualWareRaw::CreateDatastoreBacking(*session_, hostId_)->GetNasBacking("LocalDS_0", nas));
}

// Each test runs once per model. The model's name becomes the suffix of the test's name, so it
// must be unique and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Models, Datastores, ::testing::ValuesIn(inventorytest::kModels),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Models, DatastoreBacking, ::testing::ValuesIn(inventorytest::kModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
