// A host's services against the loopback vSphere peer, on an ESX host and
// on a vCenter's host: listed as a snapshot, started and stopped by key.
#include "vsphere/vix_service_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/strings.h"
#include "inventory_peer_fixture.h"
#include "testsupport/assertion_capture.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/soap_errors.h"

namespace {

using inventorytest::Thrown;

struct Seen {
    std::string key;
    std::string label;
    bool running;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    return out << seen.key << "/" << seen.label << "/" << seen.running;
}

// What the iterator hands out from where it stands to its end.
std::vector<Seen> Walk(VirtualWareRaw::Iterator<VirtualWareRaw::VixService>& services)
{
    std::vector<Seen> seen;
    std::unique_ptr<VirtualWareRaw::VixService> service;
    while (services.Next(service))
        seen.push_back({service->GetKey(), service->GetLabel(), service->IsRunning()});
    return seen;
}

bool RunningIn(const std::vector<Seen>& services, const std::string& key)
{
    for (const Seen& service : services) {
        if (service.key == key)
            return service.running;
    }
    ADD_FAILURE() << "no service " << key;
    return false;
}

class ServiceSystem : public inventorytest::InventoryPeer {};

TEST_P(ServiceSystem, ListsTheHostsServicesInItsOrder)
{
    auto system = VirtualWareRaw::CreateVixServiceSystem(session_, hostId_);
    auto services = system->GetServices();
    const std::vector<Seen> expected = {
        {"DCUI", "Direct Console UI", true}, {"TSM", "ESXi Shell", false}, {"TSM-SSH", "SSH", false},
        {"ntpd", "NTP Daemon", false},       {"vpxa", "VMware vCenter Agent", true},
    };
    EXPECT_EQ(Walk(*services), expected);

    // At the end Next keeps answering false and leaves the caller's object.
    std::unique_ptr<VirtualWareRaw::VixService> last;
    services->Reset();
    while (services->Next(last)) {
    }
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetKey(), "vpxa");
    EXPECT_FALSE(services->Next(last));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetKey(), "vpxa");
}

TEST_P(ServiceSystem, StartsAndStopsAServiceWhileAnIteratorKeepsItsSnapshot)
{
    auto system = VirtualWareRaw::CreateVixServiceSystem(session_, hostId_);
    auto before = system->GetServices();
    std::unique_ptr<VirtualWareRaw::VixService> first;
    ASSERT_TRUE(before->Next(first));
    EXPECT_EQ(first->GetKey(), "DCUI");

    system->Start("TSM-SSH");
    // A clone starts at the first element, not where its source stands, and
    // both keep what the host had when GetServices was called.
    auto clone = before->Clone();
    const std::vector<Seen> cloned = Walk(*clone);
    ASSERT_EQ(cloned.size(), 5u);
    EXPECT_FALSE(RunningIn(cloned, "TSM-SSH"));
    EXPECT_EQ(Walk(*before).size(), 4u);
    before->Reset();
    EXPECT_FALSE(RunningIn(Walk(*before), "TSM-SSH"));

    // A new call reads the host again.
    auto after = system->GetServices();
    EXPECT_TRUE(RunningIn(Walk(*after), "TSM-SSH"));

    system->Stop("TSM-SSH");
    auto stopped = system->GetServices();
    EXPECT_FALSE(RunningIn(Walk(*stopped), "TSM-SSH"));
    // The service objects handed out are copies: the earlier one is unchanged.
    EXPECT_TRUE(first->IsRunning());
}

TEST_P(ServiceSystem, AnUnknownKeyOrARefusedCallGivesTheServersFault)
{
    auto system = VirtualWareRaw::CreateVixServiceSystem(session_, hostId_);
    Common::Error error = Thrown([&] { system->Start("no-such-service"); });
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::Fault) << error.GetDescription();
    EXPECT_TRUE(VirtualWareRaw::IsFault(error, "NotFound")) << error.GetDescription();

    ASSERT_TRUE(Peer().FailNext("StopService", "HostConfigFault")) << Peer().ControlFailure();
    // A class without a record kind of its own is told by its type id.
    error = Thrown([&] { system->Stop("ntpd"); });
    EXPECT_TRUE(VirtualWareRaw::IsFaultWithTypeId(error, SOAP_TYPE_ns1__HostConfigFault)) << error.GetDescription();
}

TEST_P(ServiceSystem, AHostWithoutAServiceSystemOrServiceListIsAServerObjectError)
{
    Common::Error error = Thrown([&] { VirtualWareRaw::CreateVixServiceSystem(session_, "host-that-is-not"); });
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::ServerObject) << error.GetDescription();

    // A host whose service system is no reference is reported, with the
    // text as the library has always spelt it.
    testsupport::AssertionCapture assertions;
    const std::string notAReference =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
        "<soapenv:Body><RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval>"
        "<obj type=\"HostSystem\">x</obj><propSet><name>configManager.serviceSystem</name>"
        "<val xsi:type=\"xsd:string\">none</val></propSet></returnval></RetrievePropertiesResponse>"
        "</soapenv:Body></soapenv:Envelope>";
    ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200, notAReference)) << Peer().ControlFailure();
    error = Thrown([&] { VirtualWareRaw::CreateVixServiceSystem(session_, hostId_); });
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::ServerObject) << error.GetDescription();
    EXPECT_EQ(error.GetDescription(), L"Failed to obtain server object 'configManager.serviceSystem' (" +
                                          Core::ConvertFromUtf8(hostId_) + L").");
    EXPECT_EQ(assertions.Count("!\"Failed to recive host service system\""), 1);

    // A service list of the wrong type.
    auto system = VirtualWareRaw::CreateVixServiceSystem(session_, hostId_);
    const std::string reply =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
        "<soapenv:Body><RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval>"
        "<obj type=\"HostServiceSystem\">x</obj><propSet><name>serviceInfo</name>"
        "<val xsi:type=\"xsd:string\">running</val></propSet></returnval></RetrievePropertiesResponse>"
        "</soapenv:Body></soapenv:Envelope>";
    ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200, reply)) << Peer().ControlFailure();
    error = Thrown([&] { system->GetServices(); });
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::ServerObject) << error.GetDescription();
    EXPECT_NE(error.GetDescription().find(L"'serviceInfo' (" + Core::ConvertFromUtf8(hostId_) + L")"),
              std::wstring::npos)
        << error.GetDescription();
    EXPECT_EQ(assertions.Count("!\"Failed to recive host service info\""), 1);
    EXPECT_EQ(assertions.Reports().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Models, ServiceSystem, ::testing::ValuesIn(inventorytest::kModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
