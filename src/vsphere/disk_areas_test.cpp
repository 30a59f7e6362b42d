// Which storage a block-map element names, by storage kind.
#include "vsphere/disk_areas.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/safe_assert.h"

namespace {

int g_areaReports = 0;

TEST(DiskAreas, AMappingElementNamesTheStorageOfItsKind)
{
    // Counts the failed checks, told from other events by their text. The callback stays set until
    // it is replaced, so the end of the test removes it.
    Common::SetSafeAssertEventCallback([](int, int, int, const char* text) {
        if (text != nullptr && std::string(text).find("Assertion failed") != std::string::npos)
            ++g_areaReports;
    });
    const std::set<std::string> luns = {"naa.600a0b80001111", "naa.600a0b80002222", "t10:ATA_disk_3"};
    struct Case {
        int32_t type;
        std::set<std::string> ids;
        std::string element;
        // The id as the storage set spells it: "vml.600A0B80002222" and "naa.600a0b80002222" agree
        // after the dot, and the second one is returned.
        std::string expected;
        // How many checks fail on the way. An element without a separator fails two, an id that
        // matches nothing fails one.
        int reports;
    } cases[] = {
        {VirtualWareRaw::kLocalVmfsStorage, {}, "anything", "", 0},
        {VirtualWareRaw::kNetworkShareStorage, {"nas:/export"}, "anything", "nas:/export", 0},
        // Compared after the first '.' or ':', case ignored.
        {VirtualWareRaw::kIscsiStorage, luns, "vml.600A0B80002222", "naa.600a0b80002222", 0},
        {VirtualWareRaw::kIscsiStorage, luns, "mpx:ata_DISK_3", "t10:ATA_disk_3", 0},
        // No match, no separator: reported, and no storage.
        {VirtualWareRaw::kIscsiStorage, luns, "vml.600A0B80009999", "", 1},
        {VirtualWareRaw::kIscsiStorage, luns, "vml", "", 2},
        {VirtualWareRaw::kLocalVmfsStorage, {"x"}, "e", "", 1},
        {VirtualWareRaw::kNetworkShareStorage, {}, "e", "", 1},
        {7, {}, "e", "", 1},
    };
    for (const Case& c : cases) {
        // Set back before each call, since the callback adds to it and the expected counts are per
        // case.
        g_areaReports = 0;
        EXPECT_EQ(VirtualWareRaw::ChooseExternalStorageId(c.type, c.ids, c.element), c.expected)
            << c.type << " " << c.element;
        EXPECT_EQ(g_areaReports, c.reports) << c.type << " " << c.element;
    }
    Common::SetSafeAssertEventCallback(nullptr);
}

}  // namespace
