// The parts of the machine object that need no server: the property paths of
// its record by API version and reference type, the composite lease holder
// and the file objects with their iterator.
#include "vsphere/vix_virtual_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device_lists.h"

#include "soapH.h"

namespace {

using namespace VirtualWareRaw;

// Tests pieces of the machine object with hand-made input and no session. The path test builds
// property lists for several API versions and two reference types and looks paths up by exact
// match. The lease test gives scripted holders one shared journal, so the order of their calls can
// be compared as a whole. The file and disk tests walk iterators over short lists in memory; an
// iterator keeps its place between calls, so the order of the steps there is part of what is
// tested.
bool Has(const std::vector<std::string>& paths, const std::string& path)
{
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

TEST(MachineRecordPaths, GatedByApiVersionAndReferenceType)
{
    struct Case {
        const char* type;
        ApiVersion version;
        bool instanceAndStorage;
        bool cores;
        bool efi;
        bool guestAndRuntime;
    };
    // The rows stand on both sides of the version gates. 6.4 and 6.5 pin the secure boot path to
    // the exact minor version, while 3.5 and 4.1 bracket the instance and storage paths, and 4.1
    // and 5.5 the cores path.
    const Case cases[] = {
        {"VirtualMachine", {3, 5}, false, false, false, true},
        {"VirtualMachine", {4, 1}, true, false, false, true},
        {"VirtualMachine", {5, 5}, true, true, false, true},
        {"VirtualMachine", {6, 0}, true, true, false, true},
        {"VirtualMachine", {6, 4}, true, true, false, true},
        {"VirtualMachine", {6, 5}, true, true, true, true},
        {"VirtualMachine", {7, 0}, true, true, true, true},
        {"VirtualMachineSnapshot", {6, 5}, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.version.Major) + "." +
                     std::to_string(c.version.Minor));
        const auto paths = MachineRecordPaths(c.type, c.version, false);
        EXPECT_EQ(Has(paths, "config.instanceUuid"), c.instanceAndStorage);
        EXPECT_EQ(Has(paths, "config.changeTrackingEnabled"), c.instanceAndStorage);
        // This path needs both conditions: the snapshot at 6.5 has the instance UUID but no
        // storage summary, so true and false expects it to be absent.
        EXPECT_EQ(Has(paths, "summary.storage.committed"), c.instanceAndStorage && c.guestAndRuntime);
        EXPECT_EQ(Has(paths, "config.hardware.numCoresPerSocket"), c.cores);
        EXPECT_EQ(Has(paths, "config.bootOptions.efiSecureBootEnabled"), c.efi);
        // These paths depend on the reference type alone: a machine at 3.5 has them, a snapshot at
        // 6.5 does not.
        for (const char* path : {"guest.toolsStatus", "guest.hostName", "guest.net", "snapshot.currentSnapshot",
                                 "runtime.host"})
            EXPECT_EQ(Has(paths, path), c.guestAndRuntime) << path;
        for (const char* path : {"config.name", "config.uuid", "config.guestId", "config.version",
                                 "config.extraConfig", "config.datastoreUrl"})
            EXPECT_TRUE(Has(paths, path)) << path;
        EXPECT_FALSE(Has(paths, "config.hardware.device"));
        // Type and version are the same as in the check above, so the third argument alone decides
        // whether the device list is asked for.
        EXPECT_TRUE(Has(MachineRecordPaths(c.type, c.version, true), "config.hardware.device"));
    }
}

// A holder whose status and release are scripted; it writes what it was
// asked into a shared journal.
class ScriptedHolder : public VixLeaseHolder {
public:
    // The journal is held by reference and must outlive the holder. Sharing it is what puts the
    // entries of several holders into one sequence.
    ScriptedHolder(std::string name, Common::Error status, std::vector<std::string>& journal)
        : name_(std::move(name)), status_(std::move(status)), journal_(journal)
    {
    }
    void Release() override { journal_.push_back("release " + name_); }
    void GetStatus(Common::Error& status) override
    {
        journal_.push_back("status " + name_);
        status = status_;
    }

private:
    std::string name_;
    Common::Error status_;
    std::vector<std::string>& journal_;
};

TEST(VixLeaseCompositeHolder, StatusStopsAtTheFirstErrorAndReleaseGoesInOrder)
{
    std::vector<std::string> journal;
    VixLeaseCompositeHolder holder;
    // Starts as an error, so the check also shows that an empty composite clears what the caller
    // passed in.
    Common::Error status(COMMON_LOCATION, 0x53015F, L"stale");
    holder.GetStatus(status);
    EXPECT_FALSE(status) << "no holder: fine";

    holder.Add(std::make_unique<ScriptedHolder>("a", Common::Error(), journal));
    holder.Add(std::make_unique<ScriptedHolder>("b", Common::Error(COMMON_LOCATION, 0x53015E, L"gone"), journal));
    holder.Add(std::make_unique<ScriptedHolder>("c", Common::Error(COMMON_LOCATION, 0x53015F, L"old"), journal));
    holder.GetStatus(status);
    // Holder a is fine and b reports 0x53015E, so the walk ends there and the 0x53015F of c must
    // not come through.
    EXPECT_EQ(status.GetCode(), 0x53015Eu);
    holder.Release();
    // Release does not look at the status: c is released although its status was not asked for.
    const std::vector<std::string> expected = {"status a", "status b", "release a", "release b", "release c"};
    EXPECT_EQ(journal, expected);

    VixLeaseCompositeHolder fine;
    fine.Add(std::make_unique<ScriptedHolder>("d", Common::Error(), journal));
    fine.GetStatus(status);
    EXPECT_FALSE(status);
}

TEST(VixFileImpl, IteratorHandsOutIndependentCopiesAndItsCloneStartsOver)
{
    ObjectsArrayIterator<VixFile, VixFileImpl> files(
        {VixFileImpl(100, "[ds] vm/vm.vmx", "config"), VixFileImpl(1LL << 40, "[ds] vm/vm-flat.vmdk", "diskExtent")});
    std::unique_ptr<VixFile> file;
    ASSERT_TRUE(files.Next(file));
    EXPECT_EQ(file->GetName(), "[ds] vm/vm.vmx");
    // Taken after one step, when a copy of the position would stand on the second file.
    auto clone = files.Clone();
    ASSERT_TRUE(files.Next(file));
    EXPECT_EQ(file->GetType(), "diskExtent");
    EXPECT_EQ(file->GetSize(), 1LL << 40);
    EXPECT_FALSE(files.Next(file));
    ASSERT_TRUE(clone->Next(file));
    EXPECT_EQ(file->GetName(), "[ds] vm/vm.vmx");
    EXPECT_EQ(file->GetSize(), 100);
}

TEST(FindDiskAt, ADiskWithoutControllerSitsOnIdeZero)
{
    int missingController = 999;
    int scsiKey = 1000;
    int unit = 1;
    ns1__VirtualDiskFlatVer2BackingInfo flat;
    flat.fileName = "[ds] a.vmdk";
    flat.diskMode = "persistent";
    ns1__VirtualDisk loose;
    loose.key = 2000;
    loose.controllerKey = &missingController;
    loose.unitNumber = &unit;
    loose.backing = &flat;
    // The copy shares the unit and backing pointers, so both disks sit at unit 1 and differ in key
    // and controller key.
    ns1__VirtualDisk onScsi = loose;
    onScsi.key = 2001;
    onScsi.controllerKey = &scsiKey;
    ns1__VirtualLsiLogicController lsi;
    lsi.key = scsiKey;
    lsi.busNumber = 0;

    VixDiskImpl bound(onScsi, nullptr);
    bound.SetController(VixDiskControllerImpl(lsi));
    ObjectsArrayIterator<VixDisk, VixDiskImpl> disks({VixDiskImpl(loose, nullptr), bound});

    auto found = FindDiskAt(disks, DiskBusType::BusIDE, 0, 1);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetId(), MakeDeviceId(2000));
    // the walk goes on from where it stands
    found = FindDiskAt(disks, DiskBusType::BusSCSI, 0, 1);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetId(), MakeDeviceId(2001));
    disks.Reset();
    // This search matches nothing and runs to the end of the list, so the next one fails although
    // the disk at IDE 0:1 is there. Another Reset would be needed to find it.
    EXPECT_EQ(FindDiskAt(disks, DiskBusType::BusSATA, 0, 1), nullptr);
    EXPECT_EQ(FindDiskAt(disks, DiskBusType::BusIDE, 0, 1), nullptr) << "the iterator ended";
}

}  // namespace
