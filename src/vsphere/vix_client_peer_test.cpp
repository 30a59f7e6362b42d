// The vSphere client against the loopback peer, on an ESX host and on a
// vCenter: the clients a connection hands out and their product facts, the
// host facts, licences and roles, placement, folder paths, the
// configuration target, and the machines view shared by host clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "foundation/message_catalogue.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "inventory_peer_fixture.h"
#include "testsupport/assertion_capture.h"
#include "vix_client_impl.h"
#include "vsphere/conversions.h"
#include "vsphere/host_cpu.h"
#include "vsphere/record_readers.h"
#include "vsphere/vix_connection.h"
#include "vsphere/vix_disk_manager.h"
#include "vsphere/vix_service_system.h"
#include "vsphere/vix_storage.h"
#include "vsphere/vix_vapp.h"
#include "vsphere_test_util.h"

namespace {

using inventorytest::TraceLines;
using vsphere_test::kHostNotFound;

using inventorytest::Thrown;
using VirtualWareRaw::VixClientImpl;

// Runs the connection, the host client and the vCenter client against a loopback peer, on a direct
// host and through a vCenter. Most expected values are read straight through the fixture's
// session_ and compared with the client's answers. Peer().Calls is read before and after a step to
// show what was requested and what came from a cache. Tests change the peer through DiskControl,
// SetHostRuntime and FailNext, and usually undo a lasting change before checking the outcome. The
// constants here are the error codes that caught errors must carry.
constexpr uint32_t kWrongServer = 0x530040;
constexpr uint32_t kHostDown = 0x530001;
constexpr uint32_t kNotImplemented = 0x530062;
constexpr uint32_t kServerTime = 0x5300E0;
constexpr uint32_t kSearchFailed = 0x53007A;
constexpr uint32_t kCreateFolderFailed = 0x530079;
constexpr uint32_t kFault = 0x530128;

// Fixture for both kinds of server; GetParam().vcenter selects the branch. The provider wraps the
// same session_ that the tests read expected values through, so a client's requests and the test's
// own go over one session.
class Client : public inventorytest::InventoryPeer {
protected:
    void SetUp() override
    {
        InventoryPeer::SetUp();
        // A fatal assertion in the base SetUp ends only that function, so it has to be checked for
        // here before session_ is used.
        if (HasFatalFailure())
            return;
        provider_ = VirtualWareRaw::MakePurgeMemorySuppProvider(session_);
    }

    // The client of the fixture's host: direct on ESX, through the vCenter
    // otherwise.
    std::unique_ptr<VixClientImpl> HostClient()
    {
        if (GetParam().vcenter)
            return std::make_unique<VixClientImpl>(provider_, hostId_, nullptr);
        return VirtualWareRaw::CreateDirectHostClient(provider_);
    }
    // A direct host client goes by the fixed id "ha-host", so requests that must hit the same host
    // as the client use this and not hostId_.
    std::string ClientHostId() const { return GetParam().vcenter ? hostId_ : "ha-host"; }

    const ns1__AboutInfo& ServerAbout() { return *session_->GetServiceContent().about; }

    static std::string Describe(const Common::Error& error) { return Common::ErrorToUtf8(error); }

    std::shared_ptr<VirtualWareRaw::VixSuppProvider> provider_;
};

// Optional fields arrive as pointers; an absent one is compared as an empty string.
std::string Of(const std::string* text)
{
    return text ? *text : std::string();
}

TEST_P(Client, ConnectionHandsOutTheClientsOfItsServer)
{
    VirtualWareRaw::SessionOptions options;
    // Any wait the session asks for returns at once, so the test does not spend real time on it.
    options.sleep = [](uint32_t) {};
    const auto connection = VirtualWareRaw::CreateVixConnection(Peer().Host(), L"user", L"password", 30, options);
    const ns1__AboutInfo& about = ServerAbout();
    const std::string version = Of(about.version) + " build-" + Of(about.build);
    // Starts before the first client is made, so that assertions reported while making it are
    // caught too.
    testsupport::AssertionCapture assertions;

    std::unique_ptr<VirtualWareRaw::VixBasicClient> basic = connection->GetBasicClient();
    EXPECT_EQ(basic->IsVirtualCenter(), GetParam().vcenter);
    EXPECT_EQ(basic->GetProductVersion(), version);
    EXPECT_EQ(basic->GetServerThumbprint(), Peer().Thumbprint());
    EXPECT_EQ(basic->GetRootFolderId(), session_->GetServiceContent().rootFolder->__item);
    // Neither kind of server makes the basic client report anything.
    EXPECT_TRUE(assertions.Expressions().empty());

    if (GetParam().vcenter) {
        // Asking a connection for the other kind of client has to fail with an error, not give a
        // client that fails later.
        EXPECT_EQ(Thrown([&] { connection->GetEsxHost(); }).GetCode(), kWrongServer);
        std::unique_ptr<VirtualWareRaw::VixCentralizedClient> center = connection->GetVirtualCenter();
        EXPECT_EQ(center->GetProductFullName(), Of(about.fullName));
        EXPECT_EQ(center->GetProductName(), Of(about.name));
        EXPECT_EQ(center->GetProductVendor(), Of(about.vendor));
        EXPECT_EQ(center->GetProductVersion(), version);
        // The vCenter's instance UUID, upper-cased; a vCenter computes none.
        std::string upper = Of(about.instanceUuid);
        // The lambda takes unsigned char because toupper is undefined for negative values, which a
        // plain char may hold.
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        // Without this, two empty strings would compare equal and the check below would prove
        // nothing.
        ASSERT_FALSE(upper.empty());
        EXPECT_EQ(center->GetHostUuid(), upper);
        const std::unique_ptr<VirtualWareRaw::VixClient> host = center->CreateHostClient(hostId_);
        EXPECT_EQ(host->GetHostId(), hostId_);
    } else {
        EXPECT_EQ(Thrown([&] { connection->GetVirtualCenter(); }).GetCode(), kWrongServer);
        std::unique_ptr<VirtualWareRaw::VixClient> host = connection->GetEsxHost();
        EXPECT_EQ(host->GetHostId(), "ha-host");
        EXPECT_EQ(host->GetProductFullName(), Of(about.fullName));
        EXPECT_EQ(host->GetProductVersion(), version);
        const std::string api = Of(about.apiVersion);
        // Puts the two parsed numbers together again: for "6.7" the client must give major 6 and
        // minor 7.
        EXPECT_EQ(std::to_string(host->GetApiVersion().Major) + "." + std::to_string(host->GetApiVersion().Minor),
                  api);
    }
    EXPECT_TRUE(assertions.Expressions().empty());
}

TEST_P(Client, HostClientReadsTheHostsProductAndSaysHowItConnected)
{
    // Must exist before the client is made, or a line traced during its construction would be
    // missed.
    TraceLines traces;
    const auto client = HostClient();
    const ns1__AboutInfo* product = &ServerAbout();
    if (GetParam().vcenter) {
        // Through a vCenter, the facts are the host's own, not the vCenter's.
        product = dynamic_cast<ns1__AboutInfo*>(
            session_->GetDynamicProperty(Ref("HostSystem", hostId_), "config.product"));
        ASSERT_NE(product, nullptr);
        // A condition of the test, not of the client: if host and vCenter had the same full name,
        // the checks below could not tell whose facts were returned.
        ASSERT_NE(Of(product->fullName), Of(ServerAbout().fullName));
    }
    EXPECT_EQ(client->GetProductFullName(), Of(product->fullName));
    EXPECT_EQ(client->GetProductName(), Of(product->name));
    EXPECT_EQ(client->GetProductVersion(), Of(product->version) + " build-" + Of(product->build));
    const std::wstring name = Common::FromUtf8String(Of(product->fullName));
    const std::wstring expected = GetParam().vcenter
                                      ? L"Successfully connected to '" + name + L"' through VMware vCenter Server."
                                      : L"Successfully connected to '" + name + L"'.";
    // Compares the whole list, so the message must appear exactly once even though three facts
    // have been read by now.
    EXPECT_EQ(traces.lines, std::vector<std::wstring>{expected});
}

TEST_P(Client, HostFactsFollowTheHost)
{
    const auto client = HostClient();
    const auto host = Ref("HostSystem", ClientHostId());
    const auto* memory = dynamic_cast<xsd__long*>(session_->GetDynamicProperty(host, "hardware.memorySize"));
    ASSERT_NE(memory, nullptr);
    // Copied out of the reply before the client makes requests, and needed again at the end to
    // restore the host.
    const LONG64 original = memory->__item;
    EXPECT_EQ(client->GetMemoryMB(), original / 1048576);
    std::string answer;
    struct MemoryCase {
        LONG64 bytes;
        int64_t megabytes;
    };
    // One megabyte is 1048576 bytes. 4294967296 gives exactly 4096, and one byte less gives 4095,
    // so the division rounds down. The same client sees both values, so it cannot be answering
    // from an earlier read.
    for (const MemoryCase& c : {MemoryCase{4294967296LL, 4096}, MemoryCase{4294967295LL, 4095}}) {
        ASSERT_TRUE(Peer().DiskControl("/client/host?id=" + ClientHostId() + "&memory=" + std::to_string(c.bytes),
                                       answer))
            << Peer().ControlFailure();
        EXPECT_EQ(client->GetMemoryMB(), c.megabytes);
    }
    // Puts the real size back, so that the remaining checks run on the host as it was.
    ASSERT_TRUE(Peer().DiskControl("/client/host?id=" + ClientHostId() + "&memory=" + std::to_string(original), answer));

    // The client's session frees earlier replies: values are copied first.
    const auto* sockets =
        dynamic_cast<xsd__short*>(session_->GetDynamicProperty(host, "hardware.cpuInfo.numCpuPackages"));
    ASSERT_NE(sockets, nullptr);
    const int socketCount = sockets->__item;
    const auto* threads =
        dynamic_cast<xsd__short*>(session_->GetDynamicProperty(host, "hardware.cpuInfo.numCpuThreads"));
    ASSERT_NE(threads, nullptr);
    const int threadCount = threads->__item;
    EXPECT_EQ(client->GetCpusSocketsCount(), socketCount);
    EXPECT_EQ(client->GetCpusThreadsCount(), threadCount);
    EXPECT_GT(threadCount, 0);

    const auto* leaves = dynamic_cast<ns1__ArrayOfHostCpuIdInfo*>(session_->GetDynamicProperty(host, "hardware.cpuFeature"));
    ASSERT_NE(leaves, nullptr);
    // The expected record is made with the same MakeCpuInfo, so this shows that the client passes
    // on the right leaves; it does not check the decoding itself. The record is built before the
    // client's request, while the leaves can still be read.
    const VirtualWareRaw::CpuInfo expectedCpu = VirtualWareRaw::MakeCpuInfo(leaves->HostCpuIdInfo);
    const VirtualWareRaw::CpuInfo cpu = client->GetCpuInfo();
    // A CPUID vendor string is twelve characters, such as "GenuineIntel", so a shorter one means a
    // register was lost.
    EXPECT_EQ(cpu.Vendor.size(), 12u);
    EXPECT_EQ(cpu.Vendor, expectedCpu.Vendor);
    EXPECT_EQ(cpu.Family, expectedCpu.Family);
    EXPECT_EQ(cpu.Model, expectedCpu.Model);
    EXPECT_EQ(cpu.LongMode, expectedCpu.LongMode);

    EXPECT_EQ(client->GetResourceName(), Text(host, "name"));
    const auto* nics = dynamic_cast<ns1__ArrayOfPhysicalNic*>(session_->GetDynamicProperty(host, "config.network.pnic"));
    ASSERT_NE(nics, nullptr);
    // The addresses are copied as strings, because the client's request below may free the reply
    // that holds them.
    std::vector<std::string> macs;
    for (const ns1__PhysicalNic* nic : nics->PhysicalNic)
        macs.push_back(nic->mac);
    // With no addresses the id would be made from nothing, and the comparison would say little.
    ASSERT_FALSE(macs.empty());
    EXPECT_EQ(client->GetHostUuid(), VirtualWareRaw::MakeHostIdFromNics(macs));

    const auto* address = dynamic_cast<xsd__string*>(session_->GetDynamicProperty(host, "summary.managementServerIp"));
    // The property is absent on a host that no vCenter manages; the client must then answer with
    // an empty string.
    const std::string managementIp = address ? address->__item : std::string();
    EXPECT_EQ(client->GetManagementServerIp(), managementIp);

    const std::wstring time = client->GetTickCount();
    // The time differs from run to run, so the test looks just for the colon of a clock time.
    EXPECT_NE(time.find(L':'), std::wstring::npos) << Core::ConvertToUtf8(time);
}

TEST_P(Client, ConnectionStateAndAHostThatGivesNone)
{
    const auto client = HostClient();
    struct StateCase {
        const char* state;
        int expected;
    };
    // Connected gives 0, notResponding 1 and disconnected 2. "connected" comes last, so the loop
    // leaves the host in its normal state. One client reads all three, so the state is not kept
    // from the first read.
    for (const StateCase& c : {StateCase{"notResponding", 1}, StateCase{"disconnected", 2}, StateCase{"connected", 0}}) {
        ASSERT_TRUE(Peer().SetHostRuntime(ClientHostId(), c.state)) << Peer().ControlFailure();
        EXPECT_EQ(client->GetConnectionState(), c.expected) << c.state;
    }
    std::string answer;
    // Now the host gives no connection state at all, which must be an error and not one of the
    // three numbers.
    ASSERT_TRUE(Peer().DiskControl("/client/host?id=" + ClientHostId() + "&connection=none", answer));
    const Common::Error error = Thrown([&] { client->GetConnectionState(); });
    // The error is already held, so the host is put back before the checks and does not stay
    // changed if one of them fails.
    ASSERT_TRUE(Peer().SetHostRuntime(ClientHostId(), "connected"));
    EXPECT_EQ(error.GetCode(), kHostDown) << Describe(error);
    EXPECT_NE(Describe(error).find("Server '" + ClientHostId() + "' is probably down."), std::string::npos)
        << Describe(error);
}

TEST_P(Client, ServerTimeFailureCarriesItsCause)
{
    const auto client = HostClient();
    // Makes the next CurrentTime request fail. The client must wrap that fault: its own code is on
    // the outside and the server's fault is the cause.
    ASSERT_TRUE(Peer().FailNext("CurrentTime", "RuntimeFault"));
    const Common::Error error = Thrown([&] { client->GetTickCount(); });
    EXPECT_EQ(error.GetCode(), kServerTime) << Describe(error);
    EXPECT_EQ(error.GetCause().GetCode(), kFault) << Describe(error);
}

TEST_P(Client, LicensedFeaturesAreAskedForUntilThereAreSome)
{
    // The features the server's licence lists, read without the client.
    const auto* licences = dynamic_cast<ns1__ArrayOfLicenseManagerLicenseInfo*>(
        session_->GetDynamicProperty(*session_->GetServiceContent().licenseManager, "licenses"));
    ASSERT_NE(licences, nullptr);
    std::vector<std::string> expected;
    // Just the first licence is used; at() throws if the list is empty, so that fails the test
    // instead of reading past the end.
    for (const ns1__KeyAnyValue* property : licences->LicenseManagerLicenseInfo.at(0)->properties) {
        // A feature is a property whose key is "feature" and whose value is itself a key and value
        // pair; the inner key is the feature's name. The cast skips properties with other kinds of
        // value.
        if (const auto* feature = dynamic_cast<ns1__KeyValue*>(property->value); feature && property->key == "feature")
            expected.push_back(feature->key);
    }
    ASSERT_FALSE(expected.empty());

    // The two paths ask in different ways: through a vCenter by a licence query, on a direct host
    // by an ordinary property read. The counts below have to watch the right one.
    const std::string request = GetParam().vcenter ? "QueryAssignedLicenses" : "RetrieveProperties";
    const auto client = HostClient();
    std::vector<std::string> features;
    // Counted after the client is made, so requests from its construction do not blur the result.
    int before = Peer().Calls(request);
    const Common::Error first = Thrown([&] { client->GetLicensedFeatures(features); });
    // Thrown gives an error that tests as false when nothing was thrown; catching it this way puts
    // its text into the failure message.
    ASSERT_FALSE(first) << Describe(first);
    EXPECT_EQ(features, expected);
    EXPECT_EQ(Peer().Calls(request), before + 1);
    // Emptied first, so that the cached answer has to fill the list again rather than find it
    // still filled.
    features.clear();
    client->GetLicensedFeatures(features);
    EXPECT_EQ(features, expected);
    EXPECT_EQ(Peer().Calls(request), before + 1) << "the second call is answered from the cache";

    if (!GetParam().vcenter) {
        // A host without licences: nothing to keep, so each call asks again.
        std::string answer;
        ASSERT_TRUE(Peer().DiskControl("/client/licenses?keep=0", answer)) << Peer().ControlFailure();
        // A new client is needed, because the first one would answer from the features it has
        // kept.
        const auto unlicensed = HostClient();
        before = Peer().Calls(request);
        for (int call = 1; call <= 2; ++call) {
            // The old entry must disappear: an empty answer has to clear the caller's list, not
            // leave it alone.
            features = {"stale"};
            unlicensed->GetLicensedFeatures(features);
            EXPECT_TRUE(features.empty());
            // The count goes up by one with the first call and by two with the second, so an empty
            // answer is not taken for a cached one.
            EXPECT_EQ(Peer().Calls(request), before + call);
        }
        ASSERT_TRUE(Peer().DiskControl("/client/licenses?keep=1", answer));
    }
}

TEST_P(Client, NoLicenceProductMeansNoLicenceQuery)
{
    // Through a vCenter the host's own product names the licence product.
    const ns1__AboutInfo* about = &ServerAbout();
    if (GetParam().vcenter)
        about = dynamic_cast<ns1__AboutInfo*>(session_->GetDynamicProperty(Ref("HostSystem", hostId_), "config.product"));
    ASSERT_NE(about, nullptr);
    // A copy, since the reply it comes from may be gone by the time the name is written back.
    std::string product = Of(about->licenseProductName);
    ASSERT_FALSE(product.empty());
    // The name goes into a request path, where a blank must be escaped: "A B C" becomes "A%20B C"
    // and then "A%20B%20C". The replacement holds no blank, so the loop ends.
    for (size_t blank = product.find(' '); blank != std::string::npos; blank = product.find(' '))
        product.replace(blank, 1, "%20");
    const std::string where = GetParam().vcenter ? "&host=" + hostId_ : std::string();
    std::string answer;
    ASSERT_TRUE(Peer().DiskControl("/client/about?licenseProduct=-" + where, answer)) << Peer().ControlFailure();
    // The server's about information is read at log-in: a new session sees it.
    VirtualWareRaw::SessionOptions options;
    options.sleep = [](uint32_t) {};
    std::shared_ptr<VirtualWareRaw::VixSupp> session =
        VirtualWareRaw::CreateVixSupp(Peer().Host(), "user", "password", 30, options);
    const auto provider = VirtualWareRaw::MakePurgeMemorySuppProvider(session);
    const auto client = GetParam().vcenter ? std::make_unique<VixClientImpl>(provider, hostId_, nullptr)
                                           : VirtualWareRaw::CreateDirectHostClient(provider);
    // Restored before the call under test. The client must therefore go by the product it took
    // when it was made, not by what the server says now.
    ASSERT_TRUE(Peer().DiskControl("/client/about?licenseProduct=" + product + where, answer));
    // Both counts are taken after the client is made and must not move: the error has to come
    // before a request of either kind.
    const int queries = Peer().Calls("QueryAssignedLicenses");
    const int reads = Peer().Calls("RetrieveProperties");
    std::vector<std::string> features;
    const Common::Error error = Thrown([&] { client->GetLicensedFeatures(features); });
    EXPECT_EQ(error.GetCode(), kNotImplemented) << Describe(error);
    EXPECT_EQ(Peer().Calls("QueryAssignedLicenses"), queries);
    EXPECT_EQ(Peer().Calls("RetrieveProperties"), reads);
}

TEST_P(Client, RolePrivilegesByRole)
{
    const auto* roles = dynamic_cast<ns1__ArrayOfAuthorizationRole*>(
        session_->GetDynamicProperty(*session_->GetServiceContent().authorizationManager, "roleList"));
    ASSERT_NE(roles, nullptr);
    std::map<int, std::set<std::string>> expected;
    // Privileges are merged into a set, so neither their order nor a repeated one matters for the
    // comparison.
    for (const ns1__AuthorizationRole* role : roles->AuthorizationRole)
        expected[role->roleId].insert(role->privilege.begin(), role->privilege.end());
    ASSERT_FALSE(expected.empty());
    const auto client = HostClient();
    // Starts with a role the server does not have. As the whole map is compared, the client must
    // replace it and not add to it.
    VirtualWareRaw::RolePrivileges privileges{{12345, {"stale"}}};
    client->GetRolePrivileges(privileges);
    EXPECT_EQ(privileges, expected);
}

TEST_P(Client, PlacementTakesTheHostsDefaultsAndLeavesVAppFoldersAlone)
{
    const auto client = HostClient();
    // Two empty ids mean that nothing was chosen, so the host's machine folder and root pool are
    // filled in.
    const VirtualWareRaw::Placement defaults = client->ResolvePlacement("", "");
    EXPECT_EQ(defaults.FolderId, machineFolder_);
    EXPECT_EQ(defaults.ResourcePoolId, rootPoolId_);
    // The two defaults work apart from each other: a given pool does not stop the folder from
    // being filled in.
    const VirtualWareRaw::Placement poolOnly = client->ResolvePlacement("", rootPoolId_);
    EXPECT_EQ(poolOnly.FolderId, machineFolder_);
    if (!GetParam().vcenter) {
        // The vApp part below needs a vCenter, so a direct host ends here with its fixed
        // datacenter.
        EXPECT_EQ(client->GetDefaultHostAttributes().DatacenterId, "ha-datacenter");
        return;
    }
    // A folder and a pool outside any vApp stay as given.
    const std::string otherFolder = client->EnsureFolderExists(machineFolder_, "placement-given");
    const VirtualWareRaw::Placement given = client->ResolvePlacement(otherFolder, rootPoolId_);
    EXPECT_EQ(given.FolderId, otherFolder);
    EXPECT_EQ(given.ResourcePoolId, rootPoolId_);

    // The cluster's vApp and a pool inside it take no folder, even a given one.
    std::string vappId;
    // A vApp is a kind of resource pool and so appears among the root pool's children; its type
    // tells it from plain pools.
    for (const auto& child : Children(Ref("ResourcePool", rootPoolId_), "resourcePool")) {
        if (child.GetType() == "VirtualApp")
            vappId = child.GetValue();
    }
    ASSERT_FALSE(vappId.empty());
    // A pool inside that vApp, as a vCenter nests them.
    std::string innerPool;
    // The peer answers with the id of the new pool, which the checks below use.
    ASSERT_TRUE(Peer().DiskControl("/client/vapp-pool?vapp=" + vappId + "&name=placement-inner", innerPool))
        << Peer().ControlFailure();
    // Makes sure the pool really lies inside the vApp; otherwise the inner case would test an
    // ordinary pool.
    ASSERT_EQ(Reference(Ref("ResourcePool", innerPool), "parent").GetValue(), vappId);
    // Four cases: the vApp itself and the pool inside it, each with a given folder and with none.
    // All must end without a folder and with the pool unchanged, so the default folder must not
    // slip in either.
    for (const std::string& pool : {vappId, innerPool}) {
        for (const std::string& folder : {machineFolder_, std::string()}) {
            VirtualWareRaw::Placement placed;
            const Common::Error error = Thrown([&] { placed = client->ResolvePlacement(folder, pool); });
            ASSERT_FALSE(error) << Describe(error);
            EXPECT_EQ(placed.FolderId, "") << pool;
            EXPECT_EQ(placed.ResourcePoolId, pool);
        }
    }
}

TEST_P(Client, AHostLeftOutOfTheInventoryHasNoDefaults)
{
    if (!GetParam().vcenter) {
        // A direct host's defaults are fixed: no inventory is read for them.
        ASSERT_TRUE(Peer().SetHostRuntime(hostId_, "", 1));
        const auto client = HostClient();
        // Counted after the client is made, so the next check covers GetDefaultHostAttributes
        // alone.
        const int reads = Peer().Calls("RetrieveProperties");
        const VirtualWareRaw::DefaultHostAttributes attributes = client->GetDefaultHostAttributes();
        EXPECT_EQ(Peer().Calls("RetrieveProperties"), reads);
        // The attributes are already copied out, so the host is put back before the values are
        // checked.
        ASSERT_TRUE(Peer().SetHostRuntime(hostId_, "", 0));
        EXPECT_EQ(attributes.VmFolderId, "ha-folder-vm");
        EXPECT_EQ(attributes.ResourcePoolId, "ha-root-pool");
        EXPECT_EQ(attributes.DatacenterId, "ha-datacenter");
        return;
    }
    // Hidden before the client is made, so the client cannot have found the host's place in the
    // inventory earlier.
    ASSERT_TRUE(Peer().SetHostRuntime(hostId_, "", 1));
    const auto client = HostClient();
    // The disk manager needs the host's place in the inventory, so this is where the missing host
    // shows.
    const Common::Error error = Thrown([&] { client->CreateDiskManager(); });
    ASSERT_TRUE(Peer().SetHostRuntime(hostId_, "", 0));
    EXPECT_EQ(error.GetCode(), kHostNotFound) << Describe(error);
    EXPECT_NE(Describe(error).find("Maintenance Mode"), std::string::npos) << Describe(error);
    // Once the host is back, a new client finds it.
    EXPECT_NE(HostClient()->CreateDiskManager(), nullptr);
}

TEST_P(Client, FolderPathsAreFoundOrMade)
{
    const auto client = HostClient();
    // The model's name is part of the folder name, so runs for different models do not use the
    // same folders.
    const std::string stem = std::string("folders-") + GetParam().name;
    const int made = Peer().Calls("CreateFolder");
    // No components: the parent itself, without a request.
    EXPECT_EQ(client->EnsureFolderExists(machineFolder_, "//"), machineFolder_);
    EXPECT_EQ(Peer().Calls("CreateFolder"), made);
    if (!GetParam().vcenter) {
        // A host's machine folder takes no folders: the first creation fails.
        const Common::Error error = Thrown([&] { client->EnsureFolderExists(machineFolder_, stem + "/b"); });
        EXPECT_EQ(error.GetCode(), kCreateFolderFailed) << Describe(error);
        // One request, not two: once the first component fails, "b" is not tried.
        EXPECT_EQ(Peer().Calls("CreateFolder"), made + 1);
        return;
    }
    // Empty components are dropped, so a doubled and a trailing slash change nothing. The path has
    // two parts, the stem and "b", and the count goes up by two.
    const std::string leaf = client->EnsureFolderExists(machineFolder_, stem + "//b/");
    EXPECT_EQ(Peer().Calls("CreateFolder"), made + 2);
    const auto leafRef = Ref("Folder", leaf);
    EXPECT_EQ(Text(leafRef, "name"), "b");
    // Walks from the leaf back to the machine folder, to show that the folders are nested and not
    // made side by side.
    const auto parent = Reference(leafRef, "parent");
    EXPECT_EQ(Text(parent, "name"), stem);
    EXPECT_EQ(Reference(parent, "parent").GetValue(), machineFolder_);

    // Found again: no folder is made.
    EXPECT_EQ(client->EnsureFolderExists(machineFolder_, "/" + stem + "/b"), leaf);
    EXPECT_EQ(Peer().Calls("CreateFolder"), made + 2);
    // Only the missing part is made.
    const std::string deeper = client->EnsureFolderExists(machineFolder_, stem + "/b/c");
    // The stem and "b" exist, so "c" alone is made and the total goes from two to three.
    EXPECT_EQ(Peer().Calls("CreateFolder"), made + 3);
    EXPECT_EQ(Reference(Ref("Folder", deeper), "parent").GetValue(), leaf);
}

TEST_P(Client, FolderFailuresSayWhichStepFailed)
{
    const auto client = HostClient();
    // The search comes before any creation, so this fault must carry the search code and not the
    // one for creating.
    ASSERT_TRUE(Peer().FailNext("FindChild", "RuntimeFault"));
    const Common::Error search = Thrown([&] { client->EnsureFolderExists(machineFolder_, "never"); });
    EXPECT_EQ(search.GetCode(), kSearchFailed) << Describe(search);
    EXPECT_EQ(search.GetCause().GetCode(), kFault) << Describe(search);

    // A machine's name is found, but it is no folder: making a folder of that
    // name beside it is what fails.
    std::string machineName;
    // Any machine in the folder will do. The check below makes sure there is one, as an empty name
    // would turn the path into plain "/x".
    for (const auto& child : Children(Ref("Folder", machineFolder_), "childEntity")) {
        if (child.GetType() == "VirtualMachine")
            machineName = Text(child, "name");
    }
    ASSERT_FALSE(machineName.empty());
    const int made = Peer().Calls("CreateFolder");
    const Common::Error create = Thrown([&] { client->EnsureFolderExists(machineFolder_, machineName + "/x"); });
    // Exactly one creation was tried, for the machine's name; "x" is not reached after it failed.
    EXPECT_EQ(Peer().Calls("CreateFolder"), made + 1);
    EXPECT_EQ(create.GetCode(), kCreateFolderFailed) << Describe(create);
    // The cause keeps the server's reason, so the caller can tell a taken name from other
    // failures.
    EXPECT_TRUE(create.GetCause()) << Describe(create);
}

TEST_P(Client, ConfigurationTargetIsReadOnceUntilForgotten)
{
    const auto client = HostClient();
    // Each later check counts from here: one query after the first read, still one after the
    // second, and two once the target is forgotten.
    const int before = Peer().Calls("QueryConfigTarget");
    VirtualWareRaw::ConfigTargetInfo target;
    client->GetConfigTarget(target);
    EXPECT_EQ(Peer().Calls("QueryConfigTarget"), before + 1);
    std::vector<std::string> datastores;
    for (const auto& datastore : Children(Ref("HostSystem", ClientHostId()), "datastore"))
        datastores.push_back(datastore.GetValue());
    ASSERT_FALSE(datastores.empty());
    // The ids are collected apart and both lists are sorted, because they come from different
    // requests and need not have the same order.
    std::vector<std::string> read;
    for (const auto& datastore : target.Datastores) {
        read.push_back(datastore.Id);
        EXPECT_EQ(datastore.Name, Text(Ref("Datastore", datastore.Id), "name"));
    }
    std::sort(datastores.begin(), datastores.end());
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, datastores);
    EXPECT_FALSE(target.Networks.empty());
    // Both parts are needed: a network with just an id or just a name fails here.
    for (const auto& network : target.Networks)
        EXPECT_FALSE(network.Id.empty() || network.Name.empty());
    // Distributed port groups come only through a vCenter.
    EXPECT_EQ(target.DistributedPortgroups.empty(), !GetParam().vcenter);
    for (const auto& portgroup : target.DistributedPortgroups)
        EXPECT_EQ(portgroup.Name, Text(Ref("DistributedVirtualPortgroup", portgroup.Id), "name"));

    // A fresh record, so its datastores can come only from what the client has kept.
    VirtualWareRaw::ConfigTargetInfo again;
    client->GetConfigTarget(again);
    EXPECT_EQ(Peer().Calls("QueryConfigTarget"), before + 1);
    EXPECT_EQ(again.Datastores.size(), target.Datastores.size());
    client->ForgetConfigTarget();
    // Reading again after forgetting must ask the server, which is how a caller gets to see later
    // changes.
    client->GetConfigTarget(again);
    EXPECT_EQ(Peer().Calls("QueryConfigTarget"), before + 2);
}

TEST_P(Client, HelpersMadeOnFirstUse)
{
    const auto client = HostClient();
    const auto keeper = client->GetLeaseKeeper();
    // The lease keeper is shared: both calls must give the same object, unlike the backing below.
    EXPECT_EQ(client->GetLeaseKeeper(), keeper);
    const auto backing = client->GetDatastoreBacking();
    ASSERT_NE(backing, nullptr);
    // The first backing is still held, so the second cannot have been given the same address by
    // chance.
    EXPECT_NE(client->GetDatastoreBacking().get(), backing.get()) << "each caller gets its own copy";
    const auto services = client->CreateServiceSystem();
    ASSERT_NE(services, nullptr);
    EXPECT_NE(client->CreateDiskManager(), nullptr);
}

TEST_P(Client, HostClientsOfOneVCenterShareOneMachinesView)
{
    // A direct host has no vCenter client to share a view through, so it is just checked that the
    // view can be read and then reset.
    if (!GetParam().vcenter) {
        const auto client = HostClient();
        VirtualWareRaw::InventoryView view;
        client->GetMachinesView(view);
        EXPECT_FALSE(view.VirtualMachines.empty());
        client->ResetMachinesView();
        return;
    }
    const auto center = VirtualWareRaw::CreateVirtualCenterClient(provider_);
    const auto first = center->CreateHostClient(hostId_);
    const auto second = center->CreateHostClient(hostId_);
    // Counted after both clients are made: the filter belongs to the first read of the view, not
    // to their construction.
    const int filters = Peer().Calls("CreateFilter");
    VirtualWareRaw::InventoryView one;
    first->GetMachinesView(one);
    EXPECT_EQ(Peer().Calls("CreateFilter"), filters + 1);
    ASSERT_FALSE(one.VirtualMachines.empty());
    VirtualWareRaw::InventoryView two;
    second->GetMachinesView(two);
    EXPECT_EQ(Peer().Calls("CreateFilter"), filters + 1) << "the second client uses the first one's filter";
    // The sizes show that the second client gets the full content and not just the changes since
    // the first read.
    EXPECT_EQ(two.VirtualMachines.size(), one.VirtualMachines.size());
    EXPECT_EQ(two.Hosts.size(), one.Hosts.size());

    // A rename through the server reaches the view through either client.
    const std::string machine = one.VirtualMachines.front().Id;
    std::string answer;
    ASSERT_TRUE(Peer().DiskControl("/view/rename?id=" + machine + "&name=shared-view-renamed", answer))
        << Peer().ControlFailure();
    VirtualWareRaw::InventoryView renamed;
    // Read through the second client although the first one set up the filter, so the change has
    // to arrive in the view they share.
    second->GetMachinesView(renamed);
    const auto found = std::find_if(renamed.VirtualMachines.begin(), renamed.VirtualMachines.end(),
                                    [&](const VirtualWareRaw::VirtualMachine& vm) { return vm.Id == machine; });
    ASSERT_NE(found, renamed.VirtualMachines.end());
    EXPECT_EQ(found->Name, L"shared-view-renamed");
    // Drops the shared view through the vCenter client that the two host clients came from.
    center->ResetMachinesView();
}

// Runs each test above once for every entry in kModels. The model's name becomes the end of the
// test's name, so names must be unique and made of characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Models, Client, ::testing::ValuesIn(inventorytest::kModels),
                         [](const ::testing::TestParamInfo<inventorytest::Model>& info) { return info.param.name; });

}  // namespace
