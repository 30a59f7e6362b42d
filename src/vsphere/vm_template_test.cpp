#include "vsphere/vm_template.h"

#include <gtest/gtest.h>

#include "vsphere/vix_connection.h"
#include "vsphere/vix_supp.h"

namespace {

// Counts the requests for a session: a template must make none.
class CountingProvider final : public VirtualWareRaw::VixSuppProvider {
public:
    std::shared_ptr<VirtualWareRaw::VixSupp> GetSupp() override
    {
        ++calls;
        return nullptr;
    }
    int calls = 0;
};

TEST(CreateVirtualMachineTemplate, RecordsTheDescriptionWithoutAskingTheServer)
{
    auto provider = std::make_shared<CountingProvider>();
    VirtualWareRaw::VMCreationDescription description;
    description.Name = L"web \u00e9t\u00e9 01";
    description.Annotation = L"made by the test";
    description.GuestOs = 61;
    description.MemoryMB = 4096;
    description.HardwareVersion = "vmx-19";
    description.ChangeTracking = true;
    description.FolderId = "group-v3";
    description.HostId = "host-21";
    description.ResourcePoolId = "resgroup-8";
    description.DatastoreName = "LocalDS_1";
    description.DatastoreClusterName = "pod";
    description.DatastoreClusterId = "group-p5";

    const auto machine = VirtualWareRaw::CreateVirtualMachineTemplate(provider, {6, 7}, description);
    EXPECT_EQ(machine->GetHostId(), "host-21");
    EXPECT_EQ(machine->GetFolderId(), "group-v3");
    EXPECT_EQ(machine->GetResourcePoolId(), "resgroup-8");
    EXPECT_EQ(machine->GetStoragePodId(), "group-p5");
    EXPECT_EQ(machine->GetName(), L"web \u00e9t\u00e9 01");
    EXPECT_EQ(machine->GetAnnotation(), L"made by the test");
    EXPECT_EQ(machine->GetGuestOsId(), 61);
    EXPECT_EQ(machine->GetMemoryMB(), 4096);
    EXPECT_EQ(machine->GetHardwareVersion(), "vmx-19");
    EXPECT_TRUE(machine->GetChangeTracking());
    EXPECT_EQ(machine->GetConfigFilePath(), "[LocalDS_1]");
    EXPECT_EQ(machine->GetDatastores(), std::list<std::string>{"LocalDS_1"});
    EXPECT_EQ(machine->GetApiVersion().Major, 6u);
    EXPECT_EQ(machine->GetApiVersion().Minor, 7u);
    // Settings the description does not carry start at one processor of one core.
    EXPECT_EQ(machine->GetProcessorsCount(), 1);
    EXPECT_EQ(machine->GetProcessorCoresCount(), 1);
    EXPECT_EQ(provider->calls, 0);
}

TEST(CreateVirtualMachineTemplate, AnEmptyPlacementStaysEmpty)
{
    const auto machine = VirtualWareRaw::CreateVirtualMachineTemplate(std::make_shared<CountingProvider>(), {},
                                                                      VirtualWareRaw::VMCreationDescription());
    EXPECT_EQ(machine->GetHostId(), "");
    EXPECT_EQ(machine->GetStoragePodId(), "");
    EXPECT_EQ(machine->GetConfigFilePath(), "[]");
    EXPECT_EQ(machine->GetDatastores(), std::list<std::string>{""});
    EXPECT_EQ(machine->GetMemoryMB(), 0);
}

}  // namespace
