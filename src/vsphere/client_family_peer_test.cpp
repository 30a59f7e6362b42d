// A host's switches and networks, NFS datastores and datastore files, the
// vCenter's custom fields and a cluster's machine overrides, against the
// loopback vSphere peer on an ESX host and a vCenter's host.
#include "client_family.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/strings.h"
#include "inventory_peer_fixture.h"
#include "vix_client_impl.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/soap_errors.h"

namespace {

using inventorytest::Thrown;
namespace Code = VirtualWareRaw::ErrorCode;

// Each override test names machines of its own: a second addition for a
// machine is refused.
constexpr int kClusterMachines = 9;

// One datastore on every host; on the vCenter a cluster of two hosts whose
// root pool holds the machines the overrides name.
class FamilyPeer : public inventorytest::InventoryPeer {
protected:
    // gtest runs this once for a suite, before its first test, so the two option sets hold for all
    // of that suite's tests; what has to be fresh for each test belongs in SetUp.
    static void SetUpTestSuite()
    {
        testpeers::VspherePeerOptions esx;
        esx.machines = 1;
        esx.datastores = 1;
        testpeers::VspherePeerOptions vcenter = testpeers::OneDatacenter(esx, 2, 0);
        // Set after OneDatacenter has derived these options from the ESX host's, which ask for one
        // machine only. Nine is the least that works: the override tests use the indexes 0 to 5,
        // 6, 7 and 8.
        vcenter.machines = kClusterMachines;
        UsePeers(esx, vcenter);
    }

    void SetUp() override
    {
        // The base has to be set up first, since the next statement uses its session. The macro
        // leaves this method after a fatal failure in the base, and gtest then does not run the
        // test body.
        ASSERT_NO_FATAL_FAILURE(InventoryPeer::SetUp());
        // The first child of the root folder is taken as the datacenter. at(0) throws when there
        // is none, so the test fails here and not later with an empty id.
        datacenterId_ =
            Children(Ref("Folder", session_->GetServiceContent().rootFolder->__item), "childEntity").at(0).GetValue();
    }

    // Sends a command to the peer itself, past the vSphere interface, to put it into states the
    // library's own calls do not make. A failed command marks the test as failed but does not end
    // it, because the ASSERT macros cannot be used in a function that returns a value.
    std::string Control(const std::string& pathAndQuery)
    {
        std::string answer;
        EXPECT_TRUE(Peer().DiskControl(pathAndQuery, answer)) << Peer().ControlFailure();
        return answer;
    }

    // Reads the switches anew on each call, so a test can compare the names before and after a
    // change.
    std::vector<std::string> SwitchNames()
    {
        std::vector<std::string> names;
        for (const auto& record : VirtualWareRaw::ReadVirtualSwitches(*session_, hostId_))
            names.push_back(record.Name);
        return names;
    }

    // Collects a cache of its own on each call. The result therefore does not depend on what a
    // client under test holds in its cache.
    std::vector<std::string> StorageNames()
    {
        const auto cache = VirtualWareRaw::CollectStorageCache(session_, {6, 5}, hostId_, datacenterId_);
        std::vector<std::string> names;
        for (const auto& storage : cache->Storages)
            names.push_back(storage->GetName());
        return names;
    }

    // The client of the fixture's host: the direct one on an ESX host, one
    // made by the vCenter's client on a vCenter.
    std::unique_ptr<VirtualWareRaw::VixClient> HostClient()
    {
        // Both kinds of client work on the fixture's session, so GetLastSoapErrorText and the
        // direct library calls in a test refer to the same connection.
        auto provider = VirtualWareRaw::MakePurgeMemorySuppProvider(session_);
        if (!GetParam().vcenter)
            return VirtualWareRaw::CreateDirectHostClient(provider);
        // The vCenter's client is only a temporary here. The caller holds nothing but the host
        // client and has to be able to work with that alone.
        return VirtualWareRaw::CreateVirtualCenterClient(provider)->CreateHostClient(hostId_);
    }

    // Filled by SetUp; needed wherever a storage cache is collected or a datastore path is
    // resolved.
    std::string datacenterId_;
};

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    // Compares whole names with case, so "nfs%client" does not match "nfs%25client".
    return std::find(names.begin(), names.end(), name) != names.end();
}

// --- switches and networks ------------------------------------------------------

class FamilyNetworks : public FamilyPeer {};

// Runs on both models: the standard switch is expected first in the result with the same parts on
// each, and only the vCenter goes on to the distributed switch, which is expected last.
TEST_P(FamilyNetworks, TheHostsSwitchesCarryTheirAdaptersPortGroupsAndDistributedParts)
{
    const auto switches = VirtualWareRaw::ReadVirtualSwitches(*session_, hostId_);
    ASSERT_FALSE(switches.empty());
    const auto& standard = switches.front();
    EXPECT_EQ(standard.Name, "vSwitch0");
    EXPECT_EQ(standard.Distributed, 0);
    // The size checks that guard a front() or back() are ASSERTs, since calling those on an empty
    // container is undefined behaviour.
    ASSERT_EQ(standard.PhysicalNics.size(), 1u);
    EXPECT_EQ(standard.PhysicalNics.front().Device, "vmnic0");
    ASSERT_EQ(standard.PortGroups.size(), 2u);
    EXPECT_EQ(standard.PortGroups.front().Name, "VM Network");
    EXPECT_EQ(standard.PortGroups.back().Name, "Management Network");
    ASSERT_EQ(standard.VirtualNics.size(), 1u);
    EXPECT_EQ(standard.VirtualNics.front().Device, "vmk0");
    EXPECT_EQ(standard.VirtualNics.front().ConnecteeType, VirtualWareRaw::kConnecteeHost);

    if (!GetParam().vcenter) {
        // With the single switch checked, the test ends here for an ESX host; below, back() would
        // be the standard switch again.
        EXPECT_EQ(switches.size(), 1u) << "an ESX host reports no distributed switch";
        return;
    }
    // The cluster's hosts are members of the datacenter's distributed switch.
    ASSERT_EQ(switches.size(), 2u);
    // Exactly two entries were asserted and the first one is the standard switch, so the last has
    // to be the distributed one.
    const auto& distributed = switches.back();
    EXPECT_EQ(distributed.Distributed, 1);
    EXPECT_FALSE(distributed.Uuid.empty());
    EXPECT_FALSE(distributed.PortGroups.empty());
    ASSERT_EQ(distributed.PhysicalNics.size(), 1u);
    // The host's two adapters are split between the switches: vmnic0 belongs to the standard one,
    // vmnic1 to this one.
    EXPECT_EQ(distributed.PhysicalNics.front().Device, "vmnic1");

    // A host part of a switch the server does not list is left out.
    Control("/network/switch?host=" + hostId_ + "&name=Gone&uuid=00%20aa&pnic=key-vim.host.PhysicalNic-vmnic0");
    // Still two and not three: the extra host part "Gone" yields no record, not even one with
    // empty fields.
    EXPECT_EQ(VirtualWareRaw::ReadVirtualSwitches(*session_, hostId_).size(), 2u);
}

// Each operation is done twice, so the second run meets the server's refusal. The error then has
// to carry both the library's code with the switch name and the server's own fault as something
// IsFault can find.
TEST_P(FamilyNetworks, AStandardSwitchIsAddedAndRemovedAndEachFailureNamesIt)
{
    VirtualWareRaw::AddHostVirtualSwitch(*session_, hostId_, "vSwitchTest");
    // One more than at the start: 1 + 1 on an ESX host, 2 + 1 on a vCenter with its distributed
    // switch.
    EXPECT_EQ(SwitchNames().size(), GetParam().vcenter ? 3u : 2u);
    EXPECT_TRUE(Contains(SwitchNames(), "vSwitchTest"));

    const Common::Error taken =
        Thrown([&] { VirtualWareRaw::AddHostVirtualSwitch(*session_, hostId_, "vSwitchTest"); });
    EXPECT_EQ(taken.GetCode(), Code::AddVirtualSwitchFailed);
    EXPECT_EQ(taken.GetDescription(), L"Failed to add virtual switch 'vSwitchTest'.");
    EXPECT_TRUE(VirtualWareRaw::IsFault(taken, "AlreadyExists"));

    // This also puts the host back to the switches it had, on which the exact counts in the other
    // tests of this suite rely.
    VirtualWareRaw::RemoveHostVirtualSwitch(*session_, hostId_, "vSwitchTest");
    EXPECT_FALSE(Contains(SwitchNames(), "vSwitchTest"));
    const Common::Error missing =
        Thrown([&] { VirtualWareRaw::RemoveHostVirtualSwitch(*session_, hostId_, "vSwitchTest"); });
    EXPECT_EQ(missing.GetCode(), Code::RemoveVirtualSwitchFailed);
    EXPECT_EQ(missing.GetDescription(), L"Failed to remove virtual switch 'vSwitchTest'.");
    EXPECT_TRUE(VirtualWareRaw::IsFault(missing, "NotFound"));
}

TEST_P(FamilyNetworks, NetworksAndAdaptersOfTheHostAreListed)
{
    const auto ids = VirtualWareRaw::ReadHostNetworkIds(*session_, hostId_);
    const auto networks = Children(Ref("HostSystem", hostId_), "network");
    // The loop below steps through networks once for each id without testing for the end, so the
    // sizes must be equal before it starts.
    ASSERT_EQ(ids.size(), networks.size());
    // Walking both in step also fixes the order: the ids have to come as the host's "network"
    // property lists them.
    auto network = networks.begin();
    for (const std::string& id : ids)
        EXPECT_EQ(id, (network++)->GetValue());
    // The standard networks (a vCenter's distributed port groups are of
    // another type) answer with their names.
    for (const auto& reference : networks) {
        // The name is read back below through a reference of type "Network", which would be the
        // wrong type for a distributed port group.
        if (reference.GetType() != "Network")
            continue;
        const std::string id = reference.GetValue();
        const auto network = VirtualWareRaw::ReadVirtualNetwork(*session_, id);
        EXPECT_EQ(network->GetId(), id);
        EXPECT_EQ(network->GetName(), Text(Ref("Network", id), "name"));
    }
    // An id the server does not know has to end in an error, not in a network object without a
    // name.
    const Common::Error unknown = Thrown([&] { VirtualWareRaw::ReadVirtualNetwork(*session_, "network-none"); });
    EXPECT_EQ(unknown.GetCode(), Code::ServerObject);

    const auto virtualNics = VirtualWareRaw::ReadHostVirtualNics(*session_, hostId_);
    ASSERT_EQ(virtualNics.size(), 1u);
    EXPECT_EQ(virtualNics.front().Device, "vmk0");
    std::vector<std::string> devices;
    for (const auto& nic : VirtualWareRaw::ReadHostPhysicalNics(*session_, hostId_))
        devices.push_back(nic.Device);
    // Comparing whole vectors checks the order and the count along with the names.
    EXPECT_EQ(devices, (std::vector<std::string>{"vmnic0", "vmnic1"}));

    // The same error code as for the unknown network above, here for a host id that does not
    // exist.
    const Common::Error noHost = Thrown([&] { VirtualWareRaw::ReadHostPhysicalNics(*session_, "host-none"); });
    EXPECT_EQ(noHost.GetCode(), Code::ServerObject);
}

// The client's methods are measured against the free functions called for the same host, which
// shows that the client passes on its own host id without being given one here.
TEST_P(FamilyNetworks, TheClientAnswersForItsHost)
{
    const auto client = HostClient();
    // The list starts with one blank record to show that the call replaces the contents. On an ESX
    // host the right answer is 1; appending would give 2.
    std::list<VirtualWareRaw::VirtualSwitchInfo> switches{VirtualWareRaw::VirtualSwitchInfo{}};
    client->EnumVirtualSwitches(switches);
    EXPECT_EQ(switches.size(), VirtualWareRaw::ReadVirtualSwitches(*session_, hostId_).size());
    client->AddVirtualSwitch("vSwitchClient");
    // The same list is passed again, so this call too must drop what the first one left in it.
    client->EnumVirtualSwitches(switches);
    EXPECT_TRUE(std::any_of(switches.begin(), switches.end(),
                            [](const auto& record) { return record.Name == "vSwitchClient"; }));
    client->RemoveVirtualSwitch("vSwitchClient");
    // The second removal must fail, which shows that the first one did reach the host.
    EXPECT_EQ(Thrown([&] { client->RemoveVirtualSwitch("vSwitchClient"); }).GetCode(),
              Code::RemoveVirtualSwitchFailed);

    std::list<std::string> ids{"stale"};
    client->EnumVirtualNetworks(ids);
    // Equality with the direct read means that "stale" is gone and that the order is kept.
    EXPECT_EQ(ids, VirtualWareRaw::ReadHostNetworkIds(*session_, hostId_));
    // Three blank records against two adapters: a call that appended would give 5, and one that
    // left the list alone would give 3.
    std::list<VirtualWareRaw::PhysicalNicInfo> physical(3);
    client->EnumPhysicalNics(physical);
    EXPECT_EQ(physical.size(), 2u);
    // Here one record must replace three; appending would give 4.
    std::list<VirtualWareRaw::VirtualNicInfo> virtualNics(3);
    client->EnumVirtualNics(virtualNics);
    EXPECT_EQ(virtualNics.size(), 1u);
}

// --- NFS datastores and datastore files ------------------------------------------------

class FamilyStorage : public FamilyPeer {};

// Runs the whole life of a datastore for each access mode: mount, look up, refuse a second mount
// of the name, remove, refuse a second removal. Each round ends with the datastore gone, so the
// next starts from the local one alone.
TEST_P(FamilyStorage, AnNfsDatastoreIsMountedWithItsAccessModeAndRemovedAgain)
{
    struct Case {
        const char* name;
        // What the caller passes in.
        bool readWrite;
        // The text this must turn into in the request.
        const char* accessMode;
        // What must come back when the mounted datastore is read from the server, so both
        // directions of the conversion are covered.
        VirtualWareRaw::VixStorage::StorageAccessMode expected;
    };
    const Case cases[] = {
        {"nfs-rw", true, "readWrite", VirtualWareRaw::VixStorage::StorageAccessMode::ReadWrite},
        {"nfs-ro", false, "readOnly", VirtualWareRaw::VixStorage::StorageAccessMode::ReadOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualWareRaw::CreateNfsDatastore(*session_, hostId_, c.name, "192.0.2.30", std::string("/export/") + c.name,
                                           c.readWrite);
        // Taken before the second mount further down, which sends another request of the same
        // kind.
        const std::string sent = Peer().LastRequest("CreateNasDatastore");
        // The ">" and "<" around the value make it match the whole text of an element, and leave
        // the element's name and prefix open.
        EXPECT_NE(sent.find(std::string(">") + c.accessMode + "<"), std::string::npos) << sent;
        EXPECT_NE(sent.find(std::string(">") + c.name + "<"), std::string::npos) << sent;

        // Collected after the mount, as the lookups below search only what this cache holds.
        const auto cache = VirtualWareRaw::CollectStorageCache(session_, {6, 5}, hostId_, datacenterId_);
        const auto storage = VirtualWareRaw::CloneStorageByName(*cache, c.name);
        EXPECT_EQ(storage->GetType(), VirtualWareRaw::VixStorage::StorageType::Nfs);
        EXPECT_EQ(storage->GetAccessMode(), c.expected);
        // The id found through the name has to lead back to the same datastore.
        const auto byId = VirtualWareRaw::CloneStorageById(*cache, storage->GetId());
        EXPECT_EQ(byId->GetName(), c.name);

        // Path and access mode differ from the first mount in the read-only round, and the path in
        // both; the name alone is enough for the refusal.
        const Common::Error taken = Thrown([&] {
            VirtualWareRaw::CreateNfsDatastore(*session_, hostId_, c.name, "192.0.2.30", "/export/again", true);
        });
        EXPECT_EQ(taken.GetCode(), Code::CreateNfsDatastoreFailed);
        // The expected text takes its second part from the session's last SOAP error, so it has to
        // be built before another request fails.
        EXPECT_EQ(taken.GetDescription(), L"Failed to create NFS datastorage '" + Common::FromUtf8String(c.name) +
                                              L"' '" + session_->GetLastSoapErrorText() + L"'.");
        EXPECT_TRUE(VirtualWareRaw::IsFault(taken, "DuplicateName"));

        // Removal goes by id, unlike the mount, which has only a name to go by.
        VirtualWareRaw::RemoveNfsDatastore(*session_, hostId_, storage->GetId());
        EXPECT_FALSE(Contains(StorageNames(), c.name));
        // The local datastore must survive, so the removal took the one asked for and not whatever
        // the host had.
        EXPECT_TRUE(Contains(StorageNames(), "LocalDS_0"));
        // The copy handed out stays usable after the datastore is gone.
        EXPECT_EQ(storage->GetName(), c.name);

        // The id comes from the copy, which still answers although the server no longer knows the
        // datastore.
        const Common::Error gone =
            Thrown([&] { VirtualWareRaw::RemoveNfsDatastore(*session_, hostId_, storage->GetId()); });
        EXPECT_EQ(gone.GetCode(), Code::RemoveNfsDatastoreFailed);
        EXPECT_TRUE(VirtualWareRaw::IsFault(gone, "NotFound"));
    }
}

// The cloning lookups throw when nothing matches, with one and the same text for datastores and
// clusters, by id or by name. The lookup that only finds returns null instead.
TEST_P(FamilyStorage, LookupsInTheCacheFailWithTheServerObjectError)
{
    const auto cache = VirtualWareRaw::CollectStorageCache(session_, {6, 5}, hostId_, datacenterId_);
    ASSERT_EQ(cache->Storages.size(), 1u);
    struct Case {
        const char* name;
        // Held as a function so that the call runs inside Thrown in the loop; it refers to the
        // cache above by reference.
        std::function<void()> lookup;
    };
    const Case cases[] = {
        {"StorageById", [&] { VirtualWareRaw::CloneStorageById(*cache, "none-1"); }},
        {"StorageByName", [&] { VirtualWareRaw::CloneStorageByName(*cache, "none-1"); }},
        {"ClusterById", [&] { VirtualWareRaw::CloneStorageClusterById(*cache, "none-1"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Common::Error error = Thrown(c.lookup);
        EXPECT_EQ(error.GetCode(), Code::ServerObject);
        // The word in quotes is the fixed text 'name' even for the lookups by id; only the part in
        // brackets is what was searched for.
        EXPECT_EQ(error.GetDescription(), L"Failed to obtain server object 'name' (none-1).");
    }
    // A missing cluster is an ordinary answer here, so callers have to test for null.
    EXPECT_EQ(VirtualWareRaw::FindStorageClusterByName(*cache, "none"), nullptr);
}

// The client answers GetStorageById from its cache and EnumStorages refreshes that cache. The
// steps below tell apart changes made through the client, which the cache follows, and changes
// made past it, which need the refresh.
TEST_P(FamilyStorage, TheClientsStorageCacheFollowsItsOwnChangesAndARefresh)
{
    const auto client = HostClient();
    // Another client's datastore is found once the cache is read anew.
    std::list<std::string> ids;
    // Fills the client's cache while only the local datastore exists. Without this call the next
    // lookup could not show that the cache is out of date.
    client->EnumStorages(ids);
    ASSERT_EQ(ids.size(), 1u);
    // Made through the session and not through the client, so the client is not told of it.
    VirtualWareRaw::CreateNfsDatastore(*session_, hostId_, "nfs-other", "192.0.2.32", "/export/other", true);
    // A separate cache gives the new datastore's id without touching the client's.
    const auto cache = VirtualWareRaw::CollectStorageCache(session_, {6, 5}, hostId_, datacenterId_);
    const std::string otherId = VirtualWareRaw::CloneStorageByName(*cache, "nfs-other")->GetId();
    // The datastore exists on the server by now; the lookup fails because it does not refresh the
    // cache by itself.
    EXPECT_EQ(Thrown([&] { client->GetStorageById(otherId); }).GetCode(), Code::ServerObject);
    // Reading the list is the refresh: two ids now, and the lookup that has just failed succeeds.
    client->EnumStorages(ids);
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(client->GetStorageById(otherId)->GetName(), "nfs-other");

    // Its own changes it sees at once, a removal included.
    const auto added = client->AddNFSDatastore("nfs-client", "192.0.2.31", "/export/client", false);
    EXPECT_EQ(added->GetName(), "nfs-client");
    EXPECT_EQ(added->GetAccessMode(), VirtualWareRaw::VixStorage::StorageAccessMode::ReadOnly);
    // No EnumStorages in between: adding the datastore has brought the cache up to date.
    EXPECT_EQ(client->GetStorageById(added->GetId())->GetName(), "nfs-client");
    client->RemoveNFSDatastore(added->GetId());
    const Common::Error gone = Thrown([&] { client->GetStorageById(added->GetId()); });
    // The removed id fails at once, again without a refresh, while the next line shows that the
    // other datastore is still found.
    EXPECT_EQ(gone.GetCode(), Code::ServerObject);
    EXPECT_EQ(client->GetStorageById(otherId)->GetName(), "nfs-other");
    // Removes the other datastore too. The count of 1 below needs it, and so does the lookup test
    // of this suite, which expects a single datastore.
    client->RemoveNFSDatastore(otherId);
    client->EnumStorages(ids);
    EXPECT_EQ(ids.size(), 1u);

    std::list<std::string> clusters{"stale"};
    // No storage clusters are set up, so the call has to empty the list and must not fail.
    client->EnumStorageClusters(clusters);
    EXPECT_TRUE(clusters.empty());
}

TEST_P(FamilyStorage, AnAddedNfsDatastoreIsHandedOutUnderTheNameTheServerGaveIt)
{
    // A server escapes the "%" of an entity name: the datastore mounted as
    // "nfs%client" is named "nfs%25client", and it is still the one added.
    const auto client = HostClient();
    // After mounting, the client has to find the new datastore again to hand it out. A search for
    // the name as passed would miss it, since "%" has become "%25".
    const auto added = client->AddNFSDatastore("nfs%client", "192.0.2.33", "/export/percent", true);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->GetName(), "nfs%25client");
    EXPECT_TRUE(Contains(StorageNames(), "nfs%25client"));
    EXPECT_EQ(client->GetStorageById(added->GetId())->GetName(), "nfs%25client");
    // Goes by id, so the changed name plays no part in the removal.
    client->RemoveNFSDatastore(added->GetId());
    EXPECT_FALSE(Contains(StorageNames(), "nfs%25client"));
}

// Covers a move that succeeds and two that fail in different places: one whose task fails after
// the server took the request, and one whose request is refused at once. Only the second gets the
// library's own code and message.
TEST_P(FamilyStorage, AFileMovesBetweenPathsResolvedInTheDatacenter)
{
    const std::string source = Peer().MakeDatastoreFile("LocalDS_0", "moving/source.vmx");
    // The peer answers with the path in the form the server uses, the datastore in brackets and
    // then the path within it, and that is passed on to the move as it is.
    ASSERT_EQ(source, "[LocalDS_0] moving/source.vmx");
    VirtualWareRaw::MoveDatastoreFile(*session_, datacenterId_, source, datacenterId_,
                                      "[LocalDS_0] moving/target.vmx", false);
    const std::string sent = Peer().LastRequest("MoveDatastoreFile_Task");
    // The paths are resolved through a reference to the datacenter; the next check rules out that
    // a reference to a datastore is sent.
    EXPECT_NE(sent.find("type=\"Datacenter\">" + datacenterId_ + "</"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("\"Datastore\""), std::string::npos) << sent;
    // False has to be written out as well, not left out as if it were a default.
    EXPECT_NE(sent.find(">false<"), std::string::npos) << "force is always sent: " << sent;

    const auto cache = VirtualWareRaw::CollectStorageCache(session_, {6, 5}, hostId_, datacenterId_);
    const auto storage = VirtualWareRaw::CloneStorageByName(*cache, "LocalDS_0");
    // One comparison covers both halves of the move: the target is in the folder and the source is
    // no longer there. The names come without their folder.
    EXPECT_EQ(storage->FindFiles("moving", {"*.vmx"}), (std::vector<std::string>{"target.vmx"}));

    // The source is gone now: the task's own error reaches the caller.
    const Common::Error again = Thrown([&] {
        VirtualWareRaw::MoveDatastoreFile(*session_, datacenterId_, source, datacenterId_,
                                          "[LocalDS_0] moving/other.vmx", true);
    });
    EXPECT_TRUE(again) << "moving a file that is not there";
    // The request was accepted here and the failure came from the task, so the code for a refused
    // request would be wrong.
    EXPECT_NE(again.GetCode(), Code::MoveDatastoreFileFailed);

    // Makes the peer refuse the next such request, so no task is started and the other error path
    // is taken.
    ASSERT_TRUE(Peer().FailNext("MoveDatastoreFile_Task", "NotFound"));
    const Common::Error refused = Thrown([&] {
        // The source does exist this time, so the failure can only come from the refusal arranged
        // above.
        VirtualWareRaw::MoveDatastoreFile(*session_, datacenterId_, "[LocalDS_0] moving/target.vmx", datacenterId_,
                                          "[LocalDS_0] moving/other.vmx", true);
    });
    EXPECT_EQ(refused.GetCode(), Code::MoveDatastoreFileFailed);
    EXPECT_EQ(refused.GetDescription(), L"Failed to move the file from '[LocalDS_0] moving/target.vmx' to "
                                        L"'[LocalDS_0] moving/other.vmx'. Error code: " +
                                            session_->GetLastSoapErrorText() + L".");
    EXPECT_TRUE(VirtualWareRaw::IsFault(refused, "NotFound"));
}

TEST_P(FamilyStorage, WithoutDatacentersNeitherReferenceIsSent)
{
    // GTEST_SKIP leaves the test here, so none of the lines below run on a vCenter.
    if (GetParam().vcenter)
        GTEST_SKIP() << "a vCenter resolves datastore paths only within a datacenter";
    const std::string source = Peer().MakeDatastoreFile("LocalDS_0", "plain/a.vmx");
    ASSERT_FALSE(source.empty());
    VirtualWareRaw::MoveDatastoreFile(*session_, "", source, "", "[LocalDS_0] plain/b.vmx", true);
    const std::string sent = Peer().LastRequest("MoveDatastoreFile_Task");
    // An empty id must leave the reference out altogether; an empty element would still contain
    // the word.
    EXPECT_EQ(sent.find("Datacenter"), std::string::npos) << sent;
    // The counterpart to the move test, where force is false: both values are written into the
    // request.
    EXPECT_NE(sent.find(">true<"), std::string::npos) << sent;
}

// --- custom fields ----------------------------------------------------------------------

class FamilyFields : public FamilyPeer {
protected:
    std::string MachineId()
    {
        // Any machine will do, so the first one in the root pool is taken; at(0) throws when the
        // pool is empty.
        return Children(Ref("ResourcePool", rootPoolId_), "vm").at(0).GetValue();
    }
};

// Creating, listing and removing need the server's custom fields manager and fail with the name of
// the property that is missing. Setting a value goes to the server as a request, so its error is
// of another kind and is checked apart.
TEST_P(FamilyFields, AnEsxHostHasNoCustomFieldsAndSaysSo)
{
    if (GetParam().vcenter)
        GTEST_SKIP() << "the vCenter keeps custom fields";
    for (const auto& action : std::vector<std::function<void()>>{
             [&] { VirtualWareRaw::CreateCustomField(*session_, "Backup"); },
             [&] { VirtualWareRaw::ListCustomFields(*session_); },
             [&] { VirtualWareRaw::RemoveCustomFields(*session_, {"Backup"}); }}) {
        const Common::Error error = Thrown(action);
        EXPECT_EQ(error.GetCode(), Code::ServerObject);
        // The message has to name the property, as the code alone is used for other missing
        // objects too.
        EXPECT_NE(error.GetDescription().find(L"content.customFieldsManager"), std::wstring::npos);
    }
    // The host fails the request itself.
    const Common::Error set = Thrown([&] { VirtualWareRaw::SetCustomFieldValue(*session_, MachineId(), "Backup", "x"); });
    EXPECT_EQ(set.GetCode(), Code::SetCustomFieldValueFailed);
    // The server's text is passed on as it is, without a sentence of the library around it, and
    // the original error stays attached as the cause.
    EXPECT_EQ(set.GetDescription(), session_->GetLastSoapErrorText());
    EXPECT_TRUE(set.GetCause());
}

// Follows the fields from creation to removal. The library's own are those of type "string" for
// virtual machines, and the fields added through the peer each differ from that, so they must be
// neither listed nor removed.
TEST_P(FamilyFields, TextFieldsOfMachinesAreMadeListedSetAndRemoved)
{
    if (!GetParam().vcenter)
        GTEST_SKIP() << "an ESX host keeps no custom fields";
    VirtualWareRaw::CreateCustomField(*session_, "Backup");
    VirtualWareRaw::CreateCustomField(*session_, "Owner");
    // Definitions of other types or for other objects are not the library's.
    Control("/customfield/add?name=HostNote&type=string&motype=HostSystem");
    // Differs in two ways: the type is written with a capital letter and no object type is given.
    Control("/customfield/add?name=Capital&type=String");
    // The right object type, but not a text field.
    Control("/customfield/add?name=Counter&type=int&motype=VirtualMachine");
    // Shares its name with a field of the library, so going by the name alone would find two.
    Control("/customfield/add?name=Owner&type=string&motype=HostSystem");

    const auto names = VirtualWareRaw::ListCustomFields(*session_);
    // Two of the six definitions remain, and "Owner" appears once although two fields have that
    // name.
    EXPECT_EQ(names, (std::list<std::string>{"Backup", "Owner"}));

    // A name already in use has a code of its own, so a caller can tell it from other failures;
    // the refusal arranged below gets the general code.
    const Common::Error taken = Thrown([&] { VirtualWareRaw::CreateCustomField(*session_, "Backup"); });
    EXPECT_EQ(taken.GetCode(), Code::CustomFieldDuplicateName);
    EXPECT_EQ(taken.GetDescription(), session_->GetLastSoapErrorText());
    ASSERT_TRUE(Peer().FailNext("AddCustomFieldDef", "NotFound"));
    const Common::Error refused = Thrown([&] { VirtualWareRaw::CreateCustomField(*session_, "Other"); });
    EXPECT_EQ(refused.GetCode(), Code::CreateCustomFieldFailed);
    EXPECT_TRUE(VirtualWareRaw::IsFault(refused, "NotFound"));

    const std::string machine = MachineId();
    VirtualWareRaw::SetCustomFieldValue(*session_, machine, "Backup", "nightly");
    // Reads the value back through the session. The casts give null if the server answers with
    // another type, which the ASSERTs catch before the pointers are used.
    auto* values = dynamic_cast<ns1__ArrayOfCustomFieldValue*>(
        session_->GetDynamicProperty(Ref("VirtualMachine", machine), "customValue"));
    ASSERT_TRUE(values != nullptr && values->CustomFieldValue.size() == 1u);
    auto* value = dynamic_cast<ns1__CustomFieldStringValue*>(values->CustomFieldValue.front());
    ASSERT_TRUE(value != nullptr);
    EXPECT_EQ(value->value, "nightly");
    const Common::Error unknown =
        Thrown([&] { VirtualWareRaw::SetCustomFieldValue(*session_, machine, "NoSuchField", "x"); });
    // The field name has not been looked up beforehand: the server refuses the unknown name and
    // its InvalidArgument can be found in the error.
    EXPECT_EQ(unknown.GetCode(), Code::SetCustomFieldValueFailed);
    EXPECT_TRUE(VirtualWareRaw::IsFaultWithTypeId(unknown, SOAP_TYPE_ns1__InvalidArgument));

    // An empty list sends nothing; names of no definition are ignored; the
    // host's "Owner" stays.
    const int before = Peer().Calls("RemoveCustomFieldDef");
    VirtualWareRaw::RemoveCustomFields(*session_, {});
    EXPECT_EQ(Peer().Calls("RemoveCustomFieldDef"), before);
    VirtualWareRaw::RemoveCustomFields(*session_, {"Owner", "Nothing", "Capital", "HostNote"});
    // Four names but one request: only the machines' "Owner" is a field of the library. "Nothing"
    // has no definition, and "Capital" and "HostNote" are passed over.
    EXPECT_EQ(Peer().Calls("RemoveCustomFieldDef"), before + 1);
    EXPECT_EQ(VirtualWareRaw::ListCustomFields(*session_), (std::list<std::string>{"Backup"}));

    // The first failure stops the removals.
    VirtualWareRaw::CreateCustomField(*session_, "Third");
    // Only the next removal is refused, so it hits the first of the two requested below.
    ASSERT_TRUE(Peer().FailNext("RemoveCustomFieldDef", "NotFound"));
    const Common::Error stopped =
        Thrown([&] { VirtualWareRaw::RemoveCustomFields(*session_, {"Third", "Backup"}); });
    EXPECT_EQ(stopped.GetCode(), Code::RemoveCustomFieldFailed);
    EXPECT_EQ(stopped.GetDescription(), session_->GetLastSoapErrorText());
    // One call for "Owner" and one for the refused removal. Had the library gone on to the second
    // name, this would be before + 3.
    EXPECT_EQ(Peer().Calls("RemoveCustomFieldDef"), before + 2);
    // Both fields are still there, the refused one and the one never reached.
    EXPECT_EQ(VirtualWareRaw::ListCustomFields(*session_), (std::list<std::string>{"Backup", "Third"}));
    // The arranged refusal is used up by now, so the same call succeeds and leaves none of the
    // library's fields behind.
    VirtualWareRaw::RemoveCustomFields(*session_, {"Third", "Backup"});
    EXPECT_TRUE(VirtualWareRaw::ListCustomFields(*session_).empty());
}

// --- cluster overrides ---------------------------------------------------------------------

class FamilyCluster : public FamilyPeer {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(FamilyPeer::SetUp());
        // The cluster is reached from the root pool, whose owner it is, so no id has to be written
        // into the tests.
        clusterId_ = Reference(Ref("ResourcePool", rootPoolId_), "owner").GetValue();
        for (const auto& machine : Children(Ref("ResourcePool", rootPoolId_), "vm"))
            machines_.push_back(machine.GetValue());
        // Stops the test when the model has too few machines, as one of the tests indexes
        // machines_ without a range check.
        ASSERT_GE(machines_.size(), static_cast<size_t>(kClusterMachines));
    }

    // Reads the cluster's configuration from the server as it is now, so it has to be called after
    // the change that is to be checked. The result is null if the property has another type;
    // callers check for that and do not delete the object.
    ns1__ClusterConfigInfoEx* Configuration()
    {
        return dynamic_cast<ns1__ClusterConfigInfoEx*>(
            session_->GetDynamicProperty(Ref("ClusterComputeResource", clusterId_), "configurationEx"));
    }

    std::string clusterId_;
    // In the order in which the pool lists them. Each override test keeps to its own indexes,
    // since the cluster keeps an override once it is added.
    std::vector<std::string> machines_;
};

// Sends one override for each value of the two enumerations and a value outside each, then reads
// the cluster's configuration back. A null in the tables means that the element must be missing,
// not empty.
TEST_P(FamilyCluster, OverridesReachTheClusterAsTheyWereBuilt)
{
    using Das = VirtualWareRaw::DasVmPriority;
    using Drs = VirtualWareRaw::DrsVmBehavior;
    struct DasCase {
        Das value;
        const char* priority;  // null: left out
    };
    // A value outside the enumeration, here 9, is sent as "disabled".
    const DasCase dasCases[] = {{Das::Disabled, "disabled"}, {Das::Low, "low"},   {Das::Medium, "medium"},
                                {Das::High, "high"},         {Das::ClusterDefault, nullptr}, {Das(9), "disabled"}};
    struct DrsCase {
        Drs value;
        // An int because there are three outcomes: 0 and 1 for false and true, and -1 for an
        // element that must not be there.
        int enabled;           // -1: left out
        const char* behavior;  // null: left out
    };
    // Disabled sends the flag without a behavior, and ClusterDefault sends neither. The unknown
    // value 7 is sent as enabled with "manual", unlike the unknown priority above, which disables.
    const DrsCase drsCases[] = {{Drs::Disabled, 0, nullptr},
                                {Drs::Manual, 1, "manual"},
                                {Drs::PartiallyAutomated, 1, "partiallyAutomated"},
                                {Drs::FullyAutomated, 1, "fullyAutomated"},
                                {Drs::ClusterDefault, -1, nullptr},
                                {Drs(7), 1, "manual"}};
    VirtualWareRaw::ClusterVmOverrides overrides;
    for (size_t i = 0; i < std::size(dasCases); ++i)
        overrides.DasOverrides.push_back({machines_.at(i), dasCases[i].value});
    // The same six machines as for the priorities. The two lists are kept apart, so one machine
    // may have an entry in each.
    for (size_t i = 0; i < std::size(drsCases); ++i)
        overrides.DrsOverrides.push_back({machines_.at(i), drsCases[i].value});
    VirtualWareRaw::ReconfigureCluster(*session_, clusterId_, overrides);
    EXPECT_NE(Peer().LastRequest("ReconfigureCluster_Task").find(">true</"), std::string::npos)
        << "modify is sent";

    ns1__ClusterConfigInfoEx* configuration = Configuration();
    ASSERT_TRUE(configuration != nullptr);
    // Six entries, ClusterDefault included: the override is still added for that machine, only
    // without a priority.
    ASSERT_EQ(configuration->dasVmConfig.size(), std::size(dasCases));
    for (size_t i = 0; i < std::size(dasCases); ++i) {
        SCOPED_TRACE("DAS " + std::to_string(i));
        const ns1__ClusterDasVmConfigInfo* info = configuration->dasVmConfig[i];
        ASSERT_TRUE(info != nullptr && info->key != nullptr);
        // Entry i has to belong to machine i, so the order of the list passed in is kept all the
        // way to the server.
        EXPECT_EQ(info->key->__item, machines_[i]);
        ASSERT_TRUE(info->key->type != nullptr);
        EXPECT_EQ(*info->key->type, "VirtualMachine");
        // For ClusterDefault the pointer itself must be null; the value is read only in the other
        // branch, after the ASSERT.
        if (dasCases[i].priority == nullptr) {
            EXPECT_EQ(info->restartPriority, nullptr);
        } else {
            ASSERT_TRUE(info->restartPriority != nullptr);
            EXPECT_EQ(*info->restartPriority, dasCases[i].priority);
        }
    }
    ASSERT_EQ(configuration->drsVmConfig.size(), std::size(drsCases));
    for (size_t i = 0; i < std::size(drsCases); ++i) {
        SCOPED_TRACE("DRS " + std::to_string(i));
        const ns1__ClusterDrsVmConfigInfo* info = configuration->drsVmConfig[i];
        ASSERT_TRUE(info != nullptr && info->key != nullptr);
        EXPECT_EQ(info->key->__item, machines_[i]);
        if (drsCases[i].enabled < 0) {
            EXPECT_EQ(info->enabled, nullptr);
        } else {
            ASSERT_TRUE(info->enabled != nullptr);
            // Turns the table's 0 or 1 into a bool; -1 never gets here.
            EXPECT_EQ(*info->enabled, drsCases[i].enabled == 1);
        }
        if (drsCases[i].behavior == nullptr) {
            EXPECT_EQ(info->behavior, nullptr);
        } else {
            ASSERT_TRUE(info->behavior != nullptr);
            EXPECT_EQ(*info->behavior, drsCases[i].behavior);
        }
    }
}

TEST_P(FamilyCluster, OnlyWhatTheListsHoldIsSentAndTheServersErrorsPassThrough)
{
    const int before = Peer().Calls("ReconfigureCluster_Task");
    VirtualWareRaw::ReconfigureCluster(*session_, clusterId_, {});
    EXPECT_EQ(Peer().Calls("ReconfigureCluster_Task"), before) << "nothing to override: no request";

    VirtualWareRaw::ClusterVmOverrides drsOnly;
    // Index 6 is not used by the test above, whose overrides take 0 to 5.
    drsOnly.DrsOverrides.push_back({machines_.at(6), VirtualWareRaw::DrsVmBehavior::Manual});
    VirtualWareRaw::ReconfigureCluster(*session_, clusterId_, drsOnly);
    const std::string sent = Peer().LastRequest("ReconfigureCluster_Task");
    // An empty list must leave out its element entirely, while the one that has an entry is sent.
    EXPECT_EQ(sent.find("dasVmConfigSpec"), std::string::npos) << sent;
    EXPECT_NE(sent.find("drsVmConfigSpec"), std::string::npos) << sent;

    // Both overrides of one machine go out in order; the server refuses the
    // second addition, and its task's error reaches the caller.
    VirtualWareRaw::ClusterVmOverrides twice;
    twice.DasOverrides.push_back({machines_.at(7), VirtualWareRaw::DasVmPriority::High});
    twice.DasOverrides.push_back({machines_.at(7), VirtualWareRaw::DasVmPriority::Low});
    const Common::Error refused = Thrown([&] { VirtualWareRaw::ReconfigureCluster(*session_, clusterId_, twice); });
    // The general code for a server fault: this call adds no code or message of its own, unlike
    // the switch and datastore calls.
    EXPECT_EQ(refused.GetCode(), Code::Fault);
    EXPECT_NE(refused.GetDescription().find(L"InvalidArgument"), std::wstring::npos);
    const std::string both = Peer().LastRequest("ReconfigureCluster_Task");
    const size_t high = both.find(">high<");
    const size_t low = both.find(">low<");
    // Both have to be found before they are compared: npos is the largest value, so a missing
    // "low" would otherwise pass as coming after "high".
    EXPECT_TRUE(high != std::string::npos && low != std::string::npos && high < low) << both;

    // Here the request is refused before a task exists. Reusing drsOnly does no harm, as the
    // arranged refusal answers before the override of machine 6 could be added again.
    ASSERT_TRUE(Peer().FailNext("ReconfigureCluster_Task", "InvalidState"));
    const Common::Error failed = Thrown([&] { VirtualWareRaw::ReconfigureCluster(*session_, clusterId_, drsOnly); });
    EXPECT_EQ(failed.GetCode(), Code::Fault);
    EXPECT_TRUE(VirtualWareRaw::IsFault(failed, "InvalidState"));
}

// Checks that the client objects pass these calls on: the fields through the vCenter's client, the
// overrides through the host client it makes.
TEST_P(FamilyCluster, TheVirtualCentersClientsCarryFieldsAndOverrides)
{
    auto provider = VirtualWareRaw::MakePurgeMemorySuppProvider(session_);
    const auto center = VirtualWareRaw::CreateVirtualCenterClient(provider);
    center->CreateCustomField("ClientField");
    std::list<std::string> names{"stale"};
    center->EnumCustomFields(names);
    EXPECT_TRUE(std::find(names.begin(), names.end(), "ClientField") != names.end());
    // The list passed in held "stale", which has to be gone, so the call replaces the contents
    // here too.
    EXPECT_FALSE(std::find(names.begin(), names.end(), "stale") != names.end());
    center->SetCustomFieldValue(machines_.at(5), "ClientField", "weekly");
    EXPECT_EQ(Thrown([&] { center->CreateCustomField("ClientField"); }).GetCode(), Code::CustomFieldDuplicateName);
    center->RemoveCustomFields({"ClientField"});
    // Filled a second time to show that the removal took effect on the server.
    center->EnumCustomFields(names);
    EXPECT_FALSE(std::find(names.begin(), names.end(), "ClientField") != names.end());

    const auto host = center->CreateHostClient(hostId_);
    VirtualWareRaw::ClusterVmOverrides overrides;
    // Index 8 is the last of the nine machines and is left to this test.
    overrides.DasOverrides.push_back({machines_.at(8), VirtualWareRaw::DasVmPriority::Medium});
    const int before = Peer().Calls("ReconfigureCluster_Task");
    host->ReconfigureCluster(clusterId_, overrides);
    // Exactly one request, so the host client sends the change once and does send it.
    EXPECT_EQ(Peer().Calls("ReconfigureCluster_Task"), before + 1);
}

// --- a vCenter's distributed port groups -------------------------------------------

class FamilyDistributedNetworks : public FamilyPeer {};

// ReadVirtualNetwork is given an id without its type. For a port group it has to find the object
// although its type is not "Network", and return it under its own name.
TEST_P(FamilyDistributedNetworks, APortGroupIdIsFoundAsANetworkOfItsName)
{
    std::vector<std::string> groups;
    for (const auto& reference : Children(Ref("HostSystem", hostId_), "network")) {
        // Keeps only the port groups of the distributed switch; the standard networks are covered
        // in the FamilyNetworks tests.
        if (reference.GetType() == "DistributedVirtualPortgroup")
            groups.push_back(reference.GetValue());
    }
    ASSERT_FALSE(groups.empty()) << "the model's distributed switch reaches the host";
    for (const std::string& id : groups) {
        const auto network = VirtualWareRaw::ReadVirtualNetwork(*session_, id);
        EXPECT_EQ(network->GetId(), id);
        EXPECT_EQ(network->GetName(), Text(Ref("DistributedVirtualPortgroup", id), "name"));
    }
    // An id of neither kind is still the error of the network read.
    const Common::Error unknown = Thrown([&] { VirtualWareRaw::ReadVirtualNetwork(*session_, "dvportgroup-none"); });
    EXPECT_EQ(unknown.GetCode(), Code::ServerObject);
    // The full text has to contain the id that was asked for, so the message shows which network
    // was not found.
    EXPECT_NE(Common::Error::GetFullText(unknown).find(L"dvportgroup-none"), std::wstring::npos);
}

// Runs each test once for every model; the lambda puts the model's name into the test name in
// place of an index.
INSTANTIATE_TEST_SUITE_P(Models, FamilyNetworks, ::testing::ValuesIn(inventorytest::kModels),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Models, FamilyStorage, ::testing::ValuesIn(inventorytest::kModels),
                         [](const auto& info) { return std::string(info.param.name); });
// Both models are used although each test fits only one of them: the ESX host shows the refusals,
// the vCenter the working fields, and the test that does not fit skips itself.
INSTANTIATE_TEST_SUITE_P(Models, FamilyFields, ::testing::ValuesIn(inventorytest::kModels),
                         [](const auto& info) { return std::string(info.param.name); });
// Only a vCenter has distributed switches.
INSTANTIATE_TEST_SUITE_P(Models, FamilyDistributedNetworks, ::testing::Values(inventorytest::kModels[1]),
                         [](const auto& info) { return std::string(info.param.name); });
// An ESX host is no cluster.
INSTANTIATE_TEST_SUITE_P(Models, FamilyCluster, ::testing::Values(inventorytest::kModels[1]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
