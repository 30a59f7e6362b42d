#include "vsphere/property_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/version.h"

namespace {

// Copied while the program starts, before main: the texts must be whole
// whatever order the units are initialised in.
const std::string kTypeAtStart = VirtualWareRaw::TypeNames::kHostSystem;
const std::string kPathAtStart = VirtualWareRaw::VirtualMachinePaths::kPowerState;
const std::string kVersionAtStart = VirtualWareRaw::GetMaxProductVersion().GetText();

TEST(PropertyPaths, ReadableDuringStaticInitialisation)
{
    EXPECT_EQ(kTypeAtStart, "HostSystem");
    EXPECT_EQ(kPathAtStart, "runtime.powerState");
    EXPECT_EQ(kVersionAtStart, "255.255.65535.0");
}

TEST(MaxProductVersion, LargestWindowsInstallerVersion)
{
    const Common::Version& max = VirtualWareRaw::GetMaxProductVersion();
    EXPECT_EQ(max.GetText(), "255.255.65535.0");
    EXPECT_EQ(max.Compare(Common::Version("255.255.65535.0")), 0);
    EXPECT_EQ(max.Compare(Common::Version("255.255.65535.1")), -1);
    EXPECT_EQ(max.Compare(Common::Version("255.255.65534.9999")), 1);
    EXPECT_EQ(&max, &VirtualWareRaw::GetMaxProductVersion());
}

// One text, several object types: each group keeps its own constant, so a
// path is always sent for the type its group names.
TEST(PropertyPaths, SameTextInSeveralGroups)
{
    using namespace VirtualWareRaw;
    struct Case {
        const char* text;
        std::vector<const char*> constants;
    };
    const Case cases[] = {
        {"host", {ComputeResourcePaths::kHost, DatastorePaths::kHost}},
        {"resourcePool", {ComputeResourcePaths::kResourcePool, ResourcePoolPaths::kResourcePool,
                          VirtualMachinePaths::kResourcePool}},
        {"vm", {HostSystemPaths::kVm, ResourcePoolPaths::kVm}},
        {"info", {DatastorePaths::kInfo, TaskPaths::kInfo}},
        {"datastore", {HostSystemPaths::kDatastore, VirtualMachinePaths::kDatastore}},
        {"parentFolder", {EntityPaths::kParentFolder, VirtualAppPaths::kParentFolder}},
    };
    for (const Case& c : cases) {
        for (const char* constant : c.constants)
            EXPECT_STREQ(constant, c.text);
    }
}

}  // namespace
