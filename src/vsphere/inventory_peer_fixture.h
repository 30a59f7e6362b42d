// A test fixture over two loopback vSphere peers, an ESX host and a vCenter
// server (one datacenter, a cluster of two hosts with one vApp, one
// standalone host), each started on its suite's first test of that model,
// with a logged-in session to the one the test's parameter names and the ids
// of that model's first host (in the cluster on a vCenter), its pool and its
// machine folder.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/trace.h"
#include "peer_references.h"
#include "testpeers/vsphere_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trace_lines.h"
#include "testsupport/trusted_certificate.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/vix_connection.h"
#include "vsphere/vix_supp.h"
#include "vsphere_test_util.h"

#include "soapH.h"

namespace inventorytest {

struct Model {
    const char* name;
    bool vcenter;
};

inline void PrintTo(const Model& model, std::ostream* out) { *out << model.name; }

inline const Model kModels[] = {{"Esx", false}, {"VCenter", true}};

// A RetrievePropertiesResponse as a server writes it, for the peer to send
// in place of its own; Object and Value build its returnval elements.
inline std::string ContentsReply(const std::string& objects)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<soapenv:Body><RetrievePropertiesResponse xmlns=\"urn:vim25\">" +
           objects + "</RetrievePropertiesResponse></soapenv:Body></soapenv:Envelope>";
}

inline std::string Object(const std::string& type, const std::string& id, const std::string& properties)
{
    return "<returnval><obj type=\"" + type + "\">" + id + "</obj>" + properties + "</returnval>";
}

inline std::string Value(const std::string& name, const std::string& xsiType, const std::string& value,
                         const std::string& attributes = std::string())
{
    return "<propSet><name>" + name + "</name><val xsi:type=\"" + xsiType + "\"" + attributes + ">" + value +
           "</val></propSet>";
}

using vsphere_test::Thrown;

// Hands out one session.
class SessionProvider final : public VirtualWareRaw::VixSuppProvider {
public:
    explicit SessionProvider(std::shared_ptr<VirtualWareRaw::VixSupp> session) : session_(std::move(session)) {}
    std::shared_ptr<VirtualWareRaw::VixSupp> GetSupp() override { return session_; }

private:
    std::shared_ptr<VirtualWareRaw::VixSupp> session_;
};

// The texts traced for module 73 while it lives.
class TraceLines : public testsupport::TraceLines {
public:
    TraceLines() : testsupport::TraceLines(73) {}
};

class InventoryPeer : public ::testing::TestWithParam<Model> {
protected:
    static void SetUpTestSuite() { UsePeers(); }
    // The suite's peers of both models, each started on the suite's first
    // test of its model; `datastores` (-1: the model's own count) each
    // mounted on every host, `machines` per host (ESX) or pool (vCenter).
    static void UsePeers(int datastores = -1, int machines = 1)
    {
        testpeers::VspherePeerOptions esx;
        esx.machines = machines;
        esx.datastores = datastores;
        testpeers::VspherePeerOptions vcenter = testpeers::OneDatacenter(esx, 2, 1);
        vcenter.vapps = 1;
        UsePeers(esx, vcenter);
    }
    // The same with each model's options (`vcenter` is set by the model).
    static void UsePeers(const testpeers::VspherePeerOptions& esx, const testpeers::VspherePeerOptions& vcenter)
    {
        peers_ = std::make_unique<testpeers::VspherePeerPair>(esx, vcenter);
    }
    static void TearDownTestSuite() { peers_.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(Peer().Started()) << Peer().Failure();
        ASSERT_TRUE(Peer().Reset()) << Peer().ControlFailure();
        trust_ = std::make_unique<testsupport::ScopedStoreCertificate>(
            "ROOT", "vsphere-peer-ca.pem", testsupport::ReadFileText(Peer().CaFile()));
        ASSERT_TRUE(trust_->Added());
        VirtualWareRaw::SessionOptions options;
        options.sleep = [](uint32_t) {};
        session_ = VirtualWareRaw::CreateVixSupp(Peer().Host(), "user", "password", 30, options);
        // The first datacenter, its first compute resource (the cluster on a
        // vCenter), that one's first host and root pool.
        const auto datacenter = Children(Ref("Folder", session_->GetServiceContent().rootFolder->__item),
                                         "childEntity").at(0);
        machineFolder_ = Reference(datacenter, "vmFolder").GetValue();
        const auto computes = Children(Reference(datacenter, "hostFolder"), "childEntity");
        auto compute = computes.at(0);
        for (const auto& candidate : computes) {
            if (candidate.GetType() == "ClusterComputeResource")
                compute = candidate;
        }
        hostId_ = Children(compute, "host").at(0).GetValue();
        rootPoolId_ = Reference(compute, "resourcePool").GetValue();
    }

    testpeers::VspherePeer& Peer() const { return peers_->Get(GetParam().vcenter); }

    static VirtualWareRaw::ManagedObjectReference Ref(const std::string& type, const std::string& value)
    {
        return peertest::Ref(type, value);
    }
    VirtualWareRaw::ManagedObjectReference Reference(const VirtualWareRaw::ManagedObjectReference& object,
                                                     const std::string& path)
    {
        return peertest::ReadReference(*session_, object, path);
    }
    std::vector<VirtualWareRaw::ManagedObjectReference> Children(const VirtualWareRaw::ManagedObjectReference& object,
                                                                 const std::string& path)
    {
        return peertest::ReadChildren(*session_, object, path);
    }
    std::string Text(const VirtualWareRaw::ManagedObjectReference& object, const std::string& path)
    {
        auto* value = dynamic_cast<xsd__string*>(session_->GetDynamicProperty(object, path));
        return value != nullptr ? value->__item : std::string("<none>");
    }

    inline static std::unique_ptr<testpeers::VspherePeerPair> peers_;
    testsupport::ScopedMachine machine_;
    std::unique_ptr<testsupport::ScopedStoreCertificate> trust_;
    std::shared_ptr<VirtualWareRaw::VixSupp> session_;
    std::string machineFolder_;
    std::string hostId_;
    std::string rootPoolId_;
};

}  // namespace inventorytest
