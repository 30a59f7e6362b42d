// Resource pools and vApps against the loopback vSphere peer: pools on both
// an ESX host and a vCenter, vApps on the vCenter only; created, read,
// configured, powered and registered into, and their failures.
#include "vsphere/vix_vapp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/strings.h"
#include "inventory_peer_fixture.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/host_inventory.h"
#include "vsphere/soap_errors.h"

namespace {

using inventorytest::Thrown;

// The tests compare these literals with GetCode(), so a change of a code in the library shows up
// here as a failure.
constexpr uint32_t kNotVirtualCenter = 0x53006B;
constexpr uint32_t kDuplicateName = 0x530095;
// Expected from a failed creation of a plain pool and of a vApp alike.
constexpr uint32_t kCreateFailed = 0x5300D9;
constexpr uint32_t kNotVApp = 0x5300DE;
// Belongs to a register request that the server refuses outright. When the request is accepted and
// its task fails later, the tests demand any code but this one.
constexpr uint32_t kRegisterFailed = 0x530022;
constexpr uint32_t kPowerOnFailed = 0x53008D;
constexpr uint32_t kPowerOffFailed = 0x53008E;
constexpr uint32_t kUpdateConfigFailed = 0x5300DA;

// The resource settings given to the pools and vApps that the tests create. ExpectResources
// repeats the numbers as literals, so a change here must be made there too. The cpu and memory
// values differ in each field, so a reader or writer that mixes up the two is caught.
VirtualWareRaw::ResourceConfig Resources()
{
    VirtualWareRaw::ResourceConfig config;
    // The order of the values is reservation, expandable reservation, limit, shares level and
    // share count. The level is a named one, so the count of 0 carries no meaning and is not
    // compared after reading.
    config.cpu = {500, true, 4000, 2, 0};        // high
    // In vSphere a limit of -1 means unlimited. Level 3 is the custom one, for which the server
    // uses the explicit count, so 1234 must survive the round trip.
    config.memory = {1024, false, -1, 3, 1234};  // custom
    return config;
}

// A configuration with one product and one property, but without a name or member settings: the
// name is a separate argument of CreateVixVApp, and the configuring test adds an entity itself.
VirtualWareRaw::VAppConfig Configuration()
{
    VirtualWareRaw::VAppConfig config;
    config.annotation = "first annotation";
    // Two entries, so that reading twice into one record gives 2 + 2 = 4 in the creation test.
    config.supportedAllocationSchemes = {"dhcp", "ovfenv"};
    config.ipAllocationPolicy = "fixedPolicy";
    config.supportedIpProtocols = {"IPv4"};
    config.ipProtocol = "IPv4";
    config.resources = Resources();
    VirtualWareRaw::VAppProduct product;
    product.key = 7;
    product.name = "Shop";
    // The two escaped bytes are one non-ASCII letter in UTF-8. They must come back unchanged,
    // which shows that text passes through the request and the answer without loss.
    product.vendor = "Vendor \xc3\xa4";
    product.version = "1.0";
    product.appUrl = "https://shop.example/";
    config.products = {product};
    VirtualWareRaw::VAppProperty property;
    property.key = 3;
    property.id = "port";
    property.label = "Port";
    property.type = "int";
    // The default differs from the value set below, "80" against "8080", so swapped fields cannot
    // pass.
    property.defaultValue = "80";
    property.value = "8080";
    config.properties = {property};
    return config;
}

// Each test of this fixture runs once for every entry of kModels, and GetParam().vcenter tells the
// two kinds of server apart. The session, the root pool id and the machine folder come from the
// base class.
class Pools : public inventorytest::InventoryPeer {
protected:
    // Runs a test's body so that an unexpected Common::Error names itself.
    void Checked(const std::function<void()>& body)
    {
        // Thrown hands back the error the body threw, or one that tests as false when there was
        // none. An ASSERT_ macro inside the body leaves only the lambda, so code placed after
        // Checked would still run.
        const Common::Error error = Thrown(body);
        EXPECT_FALSE(error) << Core::ConvertToUtf8(Common::Error::FormatText(error));
    }

    // Makes a name that no other test uses. The counter separates names within one test, and the
    // test's own name separates the tests, because GoogleTest builds a new fixture, with the
    // counter at 0, for each of them.
    std::string UniqueName(const std::string& stem)
    {
        // In a parameterised test the name has the form test/parameter, so the result contains a
        // slash. That suits an inventory name but not a file name, where the slash would add a
        // folder.
        return stem + "-" + std::to_string(++counter_) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    // Checks a reading against the numbers in Resources(). The share count is compared for memory
    // only, since only memory has the custom level.
    void ExpectResources(const VirtualWareRaw::ResourceConfig& read)
    {
        EXPECT_EQ(read.cpu.reservation, 500);
        EXPECT_TRUE(read.cpu.expandableReservation);
        EXPECT_EQ(read.cpu.limit, 4000);
        EXPECT_EQ(read.cpu.sharesLevel, 2);
        EXPECT_EQ(read.memory.reservation, 1024);
        EXPECT_FALSE(read.memory.expandableReservation);
        EXPECT_EQ(read.memory.limit, -1);
        EXPECT_EQ(read.memory.sharesLevel, 3);
        EXPECT_EQ(read.memory.shares, 1234);
    }
    // The power state of every member machine of a vApp.
    std::vector<std::string> PowerStates(const std::string& vappId)
    {
        std::vector<std::string> states;
        for (const auto& machine : Children(Ref("VirtualApp", vappId), "vm")) {
            auto* value = session_->GetDynamicProperty(machine, "runtime.powerState");
            auto* state = dynamic_cast<ns1__VirtualMachinePowerState*>(value);
            // A member whose state is missing or of another class still gets an entry, so the list
            // keeps one entry per machine and a comparison shows which one is wrong.
            states.push_back(state != nullptr ? state->__item : "<none>");
        }
        return states;
    }
    // The model's own vApp (vCenter).
    std::string ModelVApp()
    {
        // The root pool lists plain pools and vApps together, and only the type of the reference
        // tells them apart. The first vApp is taken.
        for (const auto& child : Children(Ref("ResourcePool", rootPoolId_), "resourcePool")) {
            if (child.GetType() == "VirtualApp")
                return child.GetValue();
        }
        // ADD_FAILURE marks the test as failed without leaving the function. An ASSERT_ macro
        // cannot stand here, as it needs a function that returns void.
        ADD_FAILURE() << "the model has no vApp";
        return std::string();
    }

    // Also used by the registration test, which builds its file names without UniqueName.
    int counter_ = 0;
};

TEST_P(Pools, APoolIsCreatedAndReadBack)
{
    const std::string name = UniqueName("pool");
    auto pool = VirtualWareRaw::CreateVixResourcePool(session_, name, rootPoolId_, Resources());
    ASSERT_NE(pool, nullptr);
    EXPECT_FALSE(pool->GetId().empty());
    EXPECT_EQ(pool->GetName(), Core::ConvertFromUtf8(name));
    EXPECT_EQ(pool->GetParentPoolId(), rootPoolId_);

    VirtualWareRaw::ResourceConfig read;
    // Preset to prove that GetConfig replaces the name that is already in the record. Lists behave
    // differently, as the vApp test shows.
    read.name = L"replaced";
    pool->GetConfig(read);
    EXPECT_EQ(read.name, Core::ConvertFromUtf8(name));
    ExpectResources(read);

    // The same pool opened by id; the root pool's parent is a compute
    // resource, so it has no parent pool.
    EXPECT_EQ(VirtualWareRaw::GetVixResourcePool(session_, pool->GetId())->GetName(), Core::ConvertFromUtf8(name));
    EXPECT_EQ(VirtualWareRaw::GetVixResourcePool(session_, rootPoolId_)->GetParentPoolId(), "");
}

TEST_P(Pools, ATakenNameGivesTheServersTextAndOtherFailuresNameThePool)
{
    const std::string name = UniqueName("taken");
    // The returned object is dropped at once, yet the pool stays on the server; that is what makes
    // the second creation with this name collide.
    VirtualWareRaw::CreateVixResourcePool(session_, name, rootPoolId_, Resources());
    Common::Error error =
        Thrown([&] { VirtualWareRaw::CreateVixResourcePool(session_, name, rootPoolId_, Resources()); });
    EXPECT_EQ(error.GetCode(), kDuplicateName) << error.GetDescription();
    EXPECT_EQ(error.GetDescription(), session_->GetLastSoapErrorText());
    // The fault is looked for in the error itself, not in its cause, because a taken name is
    // passed on unwrapped.
    EXPECT_TRUE(VirtualWareRaw::IsFault(error, "DuplicateName")) << error.GetDescription();

    // Any other failure names the new pool and keeps the server's fault as
    // the cause, not as the name.
    ASSERT_TRUE(Peer().FailNext("CreateResourcePool", "InvalidName")) << Peer().ControlFailure();
    const std::string other = UniqueName("other");
    error = Thrown([&] { VirtualWareRaw::CreateVixResourcePool(session_, other, rootPoolId_, Resources()); });
    EXPECT_EQ(error.GetCode(), kCreateFailed) << error.GetDescription();
    // The text says vApp for a plain pool as well; a failed CreateVixVApp is expected to give the
    // same words and the same code.
    EXPECT_EQ(error.GetDescription(), L"Failed to create vApp '" + Core::ConvertFromUtf8(other) + L"'.");
    EXPECT_TRUE(VirtualWareRaw::IsFault(error.GetCause(), "InvalidName")) << error.GetCause().GetDescription();
}

// On an ESX host both vApp calls must fail because of the product. On a vCenter, opening a plain
// pool as a vApp must fail because of its kind.
TEST_P(Pools, VAppsNeedAVCenterAndAPoolIsNotOne)
{
    const std::string name = UniqueName("app");
    if (!GetParam().vcenter) {
        // Taken before the attempt and compared afterwards: the product has to be checked before
        // any request is sent, so the count may not move.
        const int calls = Peer().Calls("CreateVApp");
        Common::Error error = Thrown(
            [&] { VirtualWareRaw::CreateVixVApp(session_, name, machineFolder_, rootPoolId_, Configuration()); });
        EXPECT_EQ(error.GetCode(), kNotVirtualCenter) << error.GetDescription();
        EXPECT_EQ(Peer().Calls("CreateVApp"), calls);
        // The id is that of a real pool which is no vApp. Getting the product's code rather than
        // kNotVApp shows that the product is checked first.
        error = Thrown([&] { VirtualWareRaw::GetVixVApp(session_, rootPoolId_); });
        EXPECT_EQ(error.GetCode(), kNotVirtualCenter) << error.GetDescription();
        return;
    }
    auto pool = VirtualWareRaw::CreateVixResourcePool(session_, name, rootPoolId_, Resources());
    Common::Error error = Thrown([&] { VirtualWareRaw::GetVixVApp(session_, pool->GetId()); });
    EXPECT_EQ(error.GetCode(), kNotVApp) << error.GetDescription();
    EXPECT_EQ(error.GetDescription(), L"Resource pool '" + Core::ConvertFromUtf8(pool->GetId()) + L"' is not a vApp.");
    EXPECT_TRUE(error.GetCause()) << "the failed read is the cause";
}

TEST_P(Pools, AVAppIsCreatedWithItsConfigurationAndReadBack)
{
    // Stands outside Checked because GTEST_SKIP leaves only the function it is in; within the
    // lambda the test body would carry on.
    if (!GetParam().vcenter)
        GTEST_SKIP() << "vApps are a vCenter's";
    Checked([&] {
        const std::string name = UniqueName("app");
        auto app = VirtualWareRaw::CreateVixVApp(session_, name, "", rootPoolId_, Configuration());
        ASSERT_NE(app, nullptr);
        EXPECT_EQ(app->GetName(), Core::ConvertFromUtf8(name));
        EXPECT_EQ(app->GetParentPoolId(), rootPoolId_);
        // No folder sent: the server puts it in the datacenter's machine folder.
        EXPECT_EQ(app->GetParentFolderId(), machineFolder_);

        VirtualWareRaw::VAppConfig read;
        app->GetConfig(read);
        EXPECT_EQ(read.name, Core::ConvertFromUtf8(name));
        EXPECT_EQ(read.annotation, "first annotation");
        EXPECT_EQ(read.ipAllocationPolicy, "fixedPolicy");
        EXPECT_EQ(read.ipProtocol, "IPv4");
        EXPECT_EQ(read.supportedAllocationSchemes, (std::vector<std::string>{"dhcp", "ovfenv"}));
        EXPECT_EQ(read.supportedIpProtocols, (std::vector<std::string>{"IPv4"}));
        ASSERT_EQ(read.products.size(), 1u);
        EXPECT_EQ(read.products[0].key, 7);
        EXPECT_EQ(read.products[0].name, "Shop");
        EXPECT_EQ(read.products[0].vendor, "Vendor \xc3\xa4");
        EXPECT_EQ(read.products[0].appUrl, "https://shop.example/");
        ASSERT_EQ(read.properties.size(), 1u);
        EXPECT_EQ(read.properties[0].key, 3);
        EXPECT_EQ(read.properties[0].id, "port");
        EXPECT_EQ(read.properties[0].value, "8080");
        EXPECT_EQ(read.properties[0].defaultValue, "80");
        ExpectResources(read.resources);

        // Read twice into one record, every list doubles.
        app->GetConfig(read);
        // GetConfig appends to the lists, so a caller that wants a single reading must pass a
        // fresh record each time.
        EXPECT_EQ(read.products.size(), 2u);
        EXPECT_EQ(read.properties.size(), 2u);
        EXPECT_EQ(read.supportedAllocationSchemes.size(), 4u);

        // The same vApp opened by id passes the check.
        EXPECT_EQ(VirtualWareRaw::GetVixVApp(session_, app->GetId())->GetName(), Core::ConvertFromUtf8(name));

        // A failed creation names the vApp; the fault is the cause.
        ASSERT_TRUE(Peer().FailNext("CreateVApp", "InvalidState")) << Peer().ControlFailure();
        const std::string other = UniqueName("refused");
        Common::Error error =
            Thrown([&] { VirtualWareRaw::CreateVixVApp(session_, other, machineFolder_, rootPoolId_, Configuration()); });
        EXPECT_EQ(error.GetCode(), kCreateFailed) << error.GetDescription();
        EXPECT_EQ(error.GetDescription(), L"Failed to create vApp '" + Core::ConvertFromUtf8(other) + L"'.");
        EXPECT_TRUE(VirtualWareRaw::IsFault(error.GetCause(), "InvalidState"));
    });
}

TEST_P(Pools, AVAppIsConfiguredAndPowered)
{
    if (!GetParam().vcenter)
        GTEST_SKIP() << "vApps are a vCenter's";
    Checked([&] {
        const std::string id = ModelVApp();
        auto app = VirtualWareRaw::GetVixVApp(session_, id);
        // Kept for the error texts below, which quote the vApp's name and not its id.
        const std::wstring name = app->GetName();
        const auto members = Children(Ref("VirtualApp", id), "vm");
        // Without a member, members[0] would be out of range, and the power state checks would
        // compare two empty lists and prove nothing.
        ASSERT_FALSE(members.empty());

        // The members' start-up settings; a repeat after an expired login sends
        // the whole request again.
        VirtualWareRaw::VAppConfig config = Configuration();
        config.annotation = "second annotation";
        config.products.clear();
        config.properties.clear();
        VirtualWareRaw::VAppEntityConfig member;
        member.key = members[0].GetValue();
        member.tag = "web";
        member.startOrder = 2;
        member.startAction = "powerOn";
        member.stopDelay = 30;
        member.stopAction = "guestShutdown";
        config.entities = {member};
        // The injected fault meets only the first try. SetConfig must then return normally, and
        // the values read back below show whether the repeated request was complete.
        ASSERT_TRUE(Peer().FailNext("UpdateVAppConfig", "NotAuthenticated")) << Peer().ControlFailure();
        app->SetConfig(config);
        VirtualWareRaw::VAppConfig read;
        app->GetConfig(read);
        EXPECT_EQ(read.annotation, "second annotation");
        ASSERT_EQ(read.entities.size(), 1u);
        EXPECT_EQ(read.entities[0].key, members[0].GetValue());
        EXPECT_EQ(read.entities[0].tag, "web");
        EXPECT_EQ(read.entities[0].startOrder, 2);
        // The test never sets startDelay, so 120 is what an entity has by default.
        EXPECT_EQ(read.entities[0].startDelay, 120);
        EXPECT_EQ(read.entities[0].stopDelay, 30);
        EXPECT_EQ(read.entities[0].stopAction, "guestShutdown");

        // A setting for a machine outside the vApp is refused.
        config.entities[0].key = "vm-that-is-not";
        Common::Error error = Thrown([&] { app->SetConfig(config); });
        EXPECT_EQ(error.GetCode(), kUpdateConfigFailed) << error.GetDescription();
        EXPECT_EQ(error.GetDescription(), L"Failed to update the configuration of vApp '" + name + L"'.");
        EXPECT_TRUE(VirtualWareRaw::IsFault(error.GetCause(), "")) << error.GetCause().GetDescription();

        app->PowerOn();
        // The states are read straight after the call, so PowerOn may return only when the
        // server's task is done. The same holds for PowerOff below.
        EXPECT_EQ(PowerStates(id), std::vector<std::string>(members.size(), "poweredOn"));
        app->PowerOff();
        EXPECT_EQ(PowerStates(id), std::vector<std::string>(members.size(), "poweredOff"));

        ASSERT_TRUE(Peer().FailNext("PowerOnVApp_Task", "InvalidState")) << Peer().ControlFailure();
        error = Thrown([&] { app->PowerOn(); });
        EXPECT_EQ(error.GetCode(), kPowerOnFailed) << error.GetDescription();
        // The text speaks of a virtual machine, but the name it quotes is that of the vApp.
        EXPECT_EQ(error.GetDescription(), L"Failed to power on virtual machine '" + name + L"'.");
        EXPECT_TRUE(VirtualWareRaw::IsFault(error.GetCause(), "InvalidState"));
        ASSERT_TRUE(Peer().FailNext("PowerOffVApp_Task", "InvalidState")) << Peer().ControlFailure();
        error = Thrown([&] { app->PowerOff(); });
        EXPECT_EQ(error.GetCode(), kPowerOffFailed) << error.GetDescription();
        EXPECT_EQ(error.GetDescription(), L"Failed to power off virtual machine '" + name + L"'.");
    });
}

// Separates two failures: a request that the server refuses, which is wrapped with the machine and
// its file, and a task that starts and then fails, whose own error is passed on.
TEST_P(Pools, RegisteringIntoAPoolWaitsForTheTask)
{
    auto pool = VirtualWareRaw::GetVixResourcePool(session_, rootPoolId_);
    // A refused request names the machine and its file.
    ASSERT_TRUE(Peer().FailNext("RegisterChildVM_Task", "InvalidState")) << Peer().ControlFailure();
    Common::Error error = Thrown([&] { pool->RegisterVM("newcomer", "[LocalDS_0] newcomer/newcomer.vmx"); });
    EXPECT_EQ(error.GetCode(), kRegisterFailed) << error.GetDescription();
    EXPECT_EQ(error.GetDescription(),
              L"Failed to register virtual machine 'newcomer' '[LocalDS_0] newcomer/newcomer.vmx'.");
    EXPECT_TRUE(VirtualWareRaw::IsFault(error.GetCause(), "InvalidState"));

    // A file the datastore lacks fails the task: its error comes back as is.
    const int calls = Peer().Calls("RegisterChildVM_Task");
    error = Thrown([&] { pool->RegisterVM("ghost", "[LocalDS_0] ghost/ghost.vmx"); });
    EXPECT_TRUE(error);
    EXPECT_NE(error.GetCode(), kRegisterFailed) << error.GetDescription();
    EXPECT_TRUE(VirtualWareRaw::IsFault(error, "NotFound")) << error.GetDescription();
    // One request exactly: a failed task must not lead to a second attempt.
    EXPECT_EQ(Peer().Calls("RegisterChildVM_Task"), calls + 1);
}

TEST_P(Pools, AMachineIsRegisteredIntoAPoolAndIntoAVApp)
{
    Checked([&] {
        // Each target: the pool or vApp object and the reference whose "vm"
        // list must then hold the new machine.
        struct Target {
            // Held through the pool class, to which a vApp object converts, so the loop below
            // calls RegisterVM in the same way for both kinds.
            std::unique_ptr<VirtualWareRaw::VixResourcePool> object;
            VirtualWareRaw::ManagedObjectReference reference;
        };
        std::vector<Target> targets;
        // Targets are moved in one at a time, since an initializer list would have to copy the
        // unique_ptr.
        targets.push_back({VirtualWareRaw::GetVixResourcePool(session_, rootPoolId_), Ref("ResourcePool", rootPoolId_)});
        if (GetParam().vcenter) {
            const std::string app = ModelVApp();
            targets.push_back({VirtualWareRaw::GetVixVApp(session_, app), Ref("VirtualApp", app)});
        }
        for (Target& target : targets) {
            SCOPED_TRACE(target.reference.GetType());
            // A plain name: the machine's files are named after it.
            const std::string name = "newcomer-" + std::to_string(++counter_) + "-" + GetParam().name;
            // The files a registered machine has: its configuration, its
            // NVRAM and its log.
            const std::string path = Peer().MakeDatastoreFile("LocalDS_0", name + "/" + name + ".vmx");
            // MakeDatastoreFile gives the datastore path of the new file, or an empty string on
            // failure. Without the file the task would fail with NotFound, as in the test above.
            ASSERT_FALSE(path.empty()) << Peer().ControlFailure();
            ASSERT_FALSE(Peer().MakeDatastoreFile("LocalDS_0", name + "/" + name + ".nvram").empty());
            ASSERT_FALSE(Peer().MakeDatastoreFile("LocalDS_0", name + "/vmware.log").empty());
            const int calls = Peer().Calls("RegisterChildVM_Task");
            target.object->RegisterVM(name, path);
            EXPECT_EQ(Peer().Calls("RegisterChildVM_Task"), calls + 1);
            // The request names the pool or vApp by its kind and the file as given.
            const std::string sent = Peer().LastRequest("RegisterChildVM_Task");
            EXPECT_NE(sent.find(">" + path + "</"), std::string::npos) << sent;
            // The kind matters here: a vApp has to be addressed as VirtualApp, although its object
            // is used through the pool class.
            EXPECT_NE(sent.find("type=\"" + target.reference.GetType() + "\">" + target.object->GetId() + "<"),
                      std::string::npos)
                << sent;

            std::vector<std::string> members;
            for (const auto& machine : Children(target.reference, "vm"))
                members.push_back(Text(machine, "name"));
            EXPECT_NE(std::find(members.begin(), members.end(), name), members.end()) << name;

            // The same file once more: the server's task fails, and that
            // task's error comes back as it is.
            const Common::Error error = Thrown([&] { target.object->RegisterVM(name + "-again", path); });
            EXPECT_TRUE(VirtualWareRaw::IsFault(error, "AlreadyExists")) << error.GetDescription();
            EXPECT_NE(error.GetCode(), kRegisterFailed) << error.GetDescription();
        }
    });
}

TEST_P(Pools, AVAppIsInsideAVirtualAppAndPoolsBesideItAreNot)
{
    // A pool straight under a compute resource is in no vApp, on both models.
    EXPECT_FALSE(VirtualWareRaw::IsInsideVirtualApp(*session_, rootPoolId_));
    auto beside = VirtualWareRaw::CreateVixResourcePool(session_, UniqueName("beside"), rootPoolId_, Resources());
    EXPECT_FALSE(VirtualWareRaw::IsInsideVirtualApp(*session_, beside->GetId()));
    if (!GetParam().vcenter)
        return;
    // The model's vApp: the walk starts at the vApp and climbs to the root
    // pool, and stops below the cluster.
    Checked([&] {
        const std::string app = ModelVApp();
        // The starting object counts itself: the vApp is inside a virtual app although no other
        // vApp lies above it.
        EXPECT_TRUE(VirtualWareRaw::IsInsideVirtualApp(*session_, app));
        using Pair = std::pair<std::string, std::string>;
        // The walk is started with the type ResourcePool, of which VirtualApp is a subtype in the
        // vSphere API; the result still names the vApp by its real type.
        std::vector<Pair> chain = VirtualWareRaw::GetParentObjects(*session_, "ResourcePool", app);
        // Sorting makes the comparison independent of the order in which the parents arrive.
        // ResourcePool comes before VirtualApp.
        std::sort(chain.begin(), chain.end());
        EXPECT_EQ(chain, (std::vector<Pair>{{"ResourcePool", rootPoolId_}, {"VirtualApp", app}}));
    });
}

TEST_P(Pools, BadAnswersGiveTheirErrors)
{
    // The start of a canned SOAP answer. A test body and the closing tags are added to it, so each
    // case spells out only the part that is wrong.
    const std::string envelope =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
        "<soapenv:Body>";
    const std::string end = "</soapenv:Body></soapenv:Envelope>";
    // A creation answered without the new pool.
    ASSERT_TRUE(Peer().ReplyNext("CreateResourcePool", 200,
                                 envelope + "<CreateResourcePoolResponse xmlns=\"urn:vim25\"/>" + end))
        << Peer().ControlFailure();
    const std::string name = UniqueName("unanswered");
    Common::Error error =
        Thrown([&] { VirtualWareRaw::CreateVixResourcePool(session_, name, rootPoolId_, Resources()); });
    // The answer has status 200 and is well formed, but it names no pool. That has to count as a
    // failed creation instead of giving an object with an empty id.
    EXPECT_EQ(error.GetCode(), kCreateFailed) << error.GetDescription();

    // Settings of the wrong type.
    auto pool = VirtualWareRaw::GetVixResourcePool(session_, rootPoolId_);
    // Prepared only after the pool has been opened, because a RetrieveProperties call made during
    // the opening would use up the canned answer.
    ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200,
                                 envelope +
                                     "<RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval>"
                                     "<obj type=\"ResourcePool\">x</obj><propSet><name>config</name>"
                                     "<val xsi:type=\"xsd:int\">5</val></propSet></returnval>"
                                     "</RetrievePropertiesResponse>" +
                                     end))
        << Peer().ControlFailure();
    VirtualWareRaw::ResourceConfig config;
    // The answer delivers an integer where the pool's settings are expected. The error must name
    // the property and the pool.
    error = Thrown([&] { pool->GetConfig(config); });
    EXPECT_EQ(error.GetCode(), 0x53002Cu) << error.GetDescription();
    EXPECT_EQ(error.GetDescription(),
              L"Failed to obtain server object 'config' (" + Core::ConvertFromUtf8(rootPoolId_) + L").");
}

// The model's name becomes the suffix of each test name. GoogleTest accepts only letters, digits
// and underscores there, which binds the names in kModels.
INSTANTIATE_TEST_SUITE_P(Models, Pools, ::testing::ValuesIn(inventorytest::kModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
