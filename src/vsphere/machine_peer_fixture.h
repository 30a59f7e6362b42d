// A test fixture over the loopback vSphere peers of both models (an ESX host
// and a vCenter server, each started on its suite's first test of that
// model), with the peer's CA trusted, a logged-in session to the model the
// test's parameter names, and the machines of the first datacenter's
// machine folder. Unless a suite starts its own, the peers report API
// version 6.0 and hold one machine per host (ESX) or pool (vCenter).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "peer_references.h"
#include "testpeers/vsphere_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trusted_certificate.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/vix_supp.h"
#include "vsphere/vix_virtual_machine.h"

#include "soapH.h"

namespace machinetest {

class MachinePeerFixture : public ::testing::TestWithParam<testpeers::VspherePeerModel> {
protected:
    static testpeers::VspherePeerOptions ApiSixOptions()
    {
        testpeers::VspherePeerOptions options;
        options.apiVersion = "6.0";
        options.machines = 1;
        return options;
    }
    static void SetUpTestSuite() { UsePeers(ApiSixOptions()); }
    // The options of each model's peer; `vcenter` adds what only a vCenter
    // has (datacenters, clusters, vApps). `vcenter` is set by the model.
    static void UsePeers(const testpeers::VspherePeerOptions& esx, const testpeers::VspherePeerOptions& vcenter)
    {
        peers_ = std::make_unique<testpeers::VspherePeerPair>(esx, vcenter);
    }
    static void UsePeers(const testpeers::VspherePeerOptions& options) { UsePeers(options, options); }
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
        const auto datacenters = Children(Ref("Folder", session_->GetServiceContent().rootFolder->__item), "childEntity");
        ASSERT_FALSE(datacenters.empty());
        const VirtualWareRaw::ManagedObjectReference datacenter("Datacenter", datacenters[0].GetValue());
        datacenterId_ = datacenter.GetValue();
        machineFolder_ = Reference(datacenter, "vmFolder").GetValue();
        for (const auto& child : Children(Ref("Folder", machineFolder_), "childEntity")) {
            if (child.GetType() == "VirtualMachine")
                machines_.push_back(child.GetValue());
        }
        ASSERT_FALSE(machines_.empty());
        vmId_ = machines_.front();
        // The first compute resource's root pool (the cluster's on a vCenter).
        const auto computes = Children(Reference(datacenter, "hostFolder"), "childEntity");
        ASSERT_FALSE(computes.empty());
        auto compute = computes.front();
        for (const auto& candidate : computes) {
            if (candidate.GetType() == "ClusterComputeResource")
                compute = candidate;
        }
        rootPoolId_ = Reference(compute, "resourcePool").GetValue();
    }

    testpeers::VspherePeer& Peer() const { return peers_->Get(GetParam().vcenter); }

    // A machine object of the first machine, with no record yet.
    std::unique_ptr<VirtualWareRaw::VixVirtualMachineEx> Machine(VirtualWareRaw::ApiVersion version = {6, 0})
    {
        return VirtualWareRaw::CreateVixVirtualMachine(vmId_, session_, nullptr, VirtualWareRaw::VirtualMachine(),
                                                       version);
    }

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

    inline static std::unique_ptr<testpeers::VspherePeerPair> peers_;
    testsupport::ScopedMachine machine_;
    std::unique_ptr<testsupport::ScopedStoreCertificate> trust_;
    std::shared_ptr<VirtualWareRaw::VixSupp> session_;
    std::string datacenterId_;
    std::string machineFolder_;
    std::string rootPoolId_;
    // The machines of the folder, in its order; `vmId_` is the first.
    std::vector<std::string> machines_;
    std::string vmId_;
};

}  // namespace machinetest
