// The extent arithmetic: cutting, sorting, overlaying layouts of a chain and
// merging neighbours, on small layouts whose result can be read off by hand.
#include "vsphere/disk_extents.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "foundation/safe_assert.h"
#include "foundation/strings.h"

namespace VirtualWareRaw {
// Readable failures: "[start,end)@id/type:physical".
void PrintTo(const DiskExtent& e, std::ostream* out)
{
    *out << "[" << e.LogicalExtent.Start << "," << e.LogicalExtent.Start + e.LogicalExtent.Length << ")@"
         << Core::ConvertToUtf8(e.Storage.Id) << "/" << e.Storage.Type << ":" << e.PhysicalStart;
}
}  // namespace VirtualWareRaw

namespace {

using VirtualWareRaw::DiskExtent;
using VirtualWareRaw::DiskLayout;

// Takes the exclusive end where DiskExtent holds a length, so a call with 100 and 150 gives 50
// bytes.
DiskExtent E(uint64_t start, uint64_t end, const wchar_t* id, uint64_t physical, int32_t type = 2)
{
    DiskExtent extent;
    extent.Storage.Type = type;
    extent.Storage.Id = id;
    extent.LogicalExtent.Start = start;
    extent.LogicalExtent.Length = end - start;
    extent.PhysicalStart = physical;
    return extent;
}

// The capacity has to be at least one sector, or LastSector would wrap: 4096 gives 8 sectors and
// LastSector 7. The cylinder count rounds down to 0 for layouts this small.
DiskLayout L(const wchar_t* id, uint64_t capacity, std::vector<DiskExtent> extents)
{
    DiskLayout layout;
    layout.Id = id;
    layout.SectorSize = 512;
    layout.Capacity = capacity;
    layout.LastSector = capacity / 512 - 1;
    layout.SectorsPerTrack = 63;
    layout.Heads = 255;
    layout.Cylinders = capacity / 512 / 63 / 255;
    layout.Extents = std::move(extents);
    return layout;
}

// Counts the failed checks reported in the scope.
int g_extentReports = 0;
// Both the callback and the counter are global, so one object at a time may live. The destructor
// removes the callback, which keeps checks that fail in later tests out of the count.
class CountedReports {
public:
    CountedReports()
    {
        g_extentReports = 0;
        Common::SetSafeAssertEventCallback([](int, int, int, const char* text) {
            // Other events may come through the same callback, hence the look at the text.
            if (text != nullptr && std::string(text).find("Assertion failed") != std::string::npos)
                ++g_extentReports;
        });
    }
    ~CountedReports() { Common::SetSafeAssertEventCallback(nullptr); }
};

TEST(DiskExtents, CutsTheFrontOffAnExtentThatStartsBeforeTheBase)
{
    CountedReports reports;
    const DiskExtent extent = E(100, 150, L"lun", 1000);
    struct Case {
        uint64_t base;
        DiskExtent expected;
    } cases[] = {
        {120, E(120, 150, L"lun", 1020)},
        {149, E(149, 150, L"lun", 1049)},
        {100, extent},
        {90, extent},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VirtualWareRaw::CutExtentFront(extent, c.base), c.expected) << "base " << c.base;
    // Checked before the broken call, because the counter adds up over the whole test.
    EXPECT_EQ(g_extentReports, 0);

    // An extent that ends at or before the base is broken input: reported.
    VirtualWareRaw::CutExtentFront(extent, 150);
    // Two checks fail here: the end 150 is not past the base, and the length left is 0.
    EXPECT_GE(g_extentReports, 1);
}

TEST(DiskExtents, SortsByRangeThenStorageThenPhysicalAddress)
{
    // Storage a at 9 of kind 2 goes before a at 7 of kind 3, so the kind outranks the physical
    // address; b at 5 goes behind a at 9, so the id does as well.
    std::vector<DiskExtent> extents = {
        E(0, 20, L"a", 0), E(10, 20, L"a", 0), E(0, 10, L"b", 5), E(0, 10, L"a", 9, 3),
        E(0, 10, L"a", 9, 2), E(0, 10, L"a", 7, 3),
    };
    VirtualWareRaw::SortDiskExtents(extents);
    const std::vector<DiskExtent> expected = {
        E(0, 10, L"a", 9, 2), E(0, 10, L"a", 7, 3), E(0, 10, L"a", 9, 3),
        E(0, 10, L"b", 5),    E(0, 20, L"a", 0),    E(10, 20, L"a", 0),
    };
    EXPECT_EQ(extents, expected);
    // Numbers compare unsigned: a start above 2^63 sorts last.
    std::vector<DiskExtent> big = {E(0x8000000000000000ull, 0x8000000000000010ull, L"a", 0), E(1, 2, L"a", 0)};
    VirtualWareRaw::SortDiskExtents(big);
    // Compared as signed, 0x8000000000000000 would be negative and come first.
    EXPECT_EQ(big[0].LogicalExtent.Start, 1u);
}

TEST(DiskExtents, OverlayLetsTheUpperLayoutWinAndFillsTheGapsFromBelow)
{
    CountedReports reports;
    struct Case {
        const char* name;
        std::vector<DiskExtent> up;
        std::vector<DiskExtent> out;
        // In "across a gap" up's [5, 25) is cut at 10, where out's first extent ends, so its
        // second part starts at 100 + 5 = 105. The rest of out's second extent begins at 25, 5
        // bytes in, hence 600 + 5 = 605.
        std::vector<DiskExtent> expected;
    } cases[] = {
        {"inside", {E(10, 20, L"u", 100)}, {E(0, 30, L"o", 500)},
         {E(0, 10, L"o", 500), E(10, 20, L"u", 100), E(20, 30, L"o", 520)}},
        {"across a gap", {E(5, 25, L"u", 100)}, {E(0, 10, L"o", 500), E(20, 30, L"o", 600)},
         {E(0, 5, L"o", 500), E(5, 10, L"u", 100), E(10, 25, L"u", 105), E(25, 30, L"o", 605)}},
        {"up first, apart", {E(0, 10, L"u", 0)}, {E(20, 30, L"o", 0)}, {E(0, 10, L"u", 0), E(20, 30, L"o", 0)}},
        {"out first, apart", {E(20, 30, L"u", 0)}, {E(0, 10, L"o", 0)}, {E(0, 10, L"o", 0), E(20, 30, L"u", 0)}},
        {"same range", {E(0, 10, L"u", 0)}, {E(0, 10, L"o", 0)}, {E(0, 10, L"u", 0)}},
        // Up's extent comes out in parts cut where out's extents end; the
        // merge joins them later.
        {"up covers out",
         {E(0, 40, L"u", 0)},
         {E(10, 20, L"o", 0), E(30, 35, L"o", 0)},
         {E(0, 20, L"u", 0), E(20, 35, L"u", 20), E(35, 40, L"u", 35)}},
        {"up ends inside the last out",
         {E(0, 5, L"u", 0), E(8, 12, L"u", 50)},
         {E(2, 20, L"o", 100)},
         {E(0, 5, L"u", 0), E(5, 8, L"o", 103), E(8, 12, L"u", 50), E(12, 20, L"o", 110)}},
        {"out's tail after up's end",
         {E(0, 4, L"u", 0)},
         {E(0, 2, L"o", 0), E(6, 8, L"o", 10), E(9, 10, L"o", 20)},
         {E(0, 2, L"u", 0), E(2, 4, L"u", 2), E(6, 8, L"o", 10), E(9, 10, L"o", 20)}},
    };
    for (const Case& c : cases) {
        // The two capacities and ids differ, so the checks below show whose header the result
        // carries.
        const DiskLayout up = L(L"[ds] up.vmdk", 4096, c.up);
        const DiskLayout out = L(L"[ds] out.vmdk", 8192, c.out);
        const DiskLayout result = VirtualWareRaw::OverlayDiskLayout(up, out);
        EXPECT_EQ(result.Extents, c.expected) << c.name;
        EXPECT_EQ(result.Id, L"[ds] up.vmdk") << c.name;
        EXPECT_EQ(result.Capacity, 4096u) << c.name;
    }
    // No report over all the cases means that the walk did not once hand CutExtentFront an extent
    // that ends at or before the base.
    EXPECT_EQ(g_extentReports, 0);
}

TEST(DiskExtents, OverlayWithAnEmptySideCopiesTheOtherWhole)
{
    const DiskLayout empty = L(L"[ds] empty.vmdk", 1024, {});
    const DiskLayout full = L(L"[ds] full.vmdk", 2048, {E(0, 10, L"o", 3)});
    // Whole layouts are compared, so the header of the empty side must be gone too, even though it
    // is the upper one here.
    EXPECT_EQ(VirtualWareRaw::OverlayDiskLayout(empty, full), full);
    EXPECT_EQ(VirtualWareRaw::OverlayDiskLayout(full, empty), full);
}

TEST(DiskExtents, CombiningAChainTakesTheFirstLayoutWithExtentsAndMerges)
{
    // The child changed [10, 20); the parent holds [0, 30) in one run, so the
    // parent's two remaining parts stay apart from the child's.
    const DiskLayout child = L(L"[ds] vm-000001.vmdk", 4096, {E(10, 20, L"lun", 900)});
    const DiskLayout parent = L(L"[ds] vm.vmdk", 4096, {E(0, 30, L"lun", 0)});
    const DiskLayout combined = VirtualWareRaw::CombineDiskLayouts({child, parent});
    EXPECT_EQ(combined.Id, L"[ds] vm-000001.vmdk");
    // All three parts have the same id and touch each other, but 0 + 10 is not 900 and 900 + 10 is
    // not 20, so the merge leaves them apart.
    EXPECT_EQ(combined.Extents,
              (std::vector<DiskExtent>{E(0, 10, L"lun", 0), E(10, 20, L"lun", 900), E(20, 30, L"lun", 20)}));

    // A top layout without extents gives way to the next one, scalars and id
    // included; three levels lie each under all before it.
    const DiskLayout emptyTop = L(L"[ds] top.vmdk", 1024, {});
    const DiskLayout middle = L(L"[ds] middle.vmdk", 4096, {E(0, 5, L"m", 0)});
    const DiskLayout base = L(L"[ds] base.vmdk", 8192, {E(0, 10, L"b", 100)});
    // The empty top gives way to middle, whose [0, 5) hides the same range of base; what base adds
    // is [5, 10) at 100 + 5 = 105.
    const DiskLayout folded = VirtualWareRaw::CombineDiskLayouts({emptyTop, middle, base});
    EXPECT_EQ(folded.Id, L"[ds] middle.vmdk");
    EXPECT_EQ(folded.Capacity, 4096u);
    EXPECT_EQ(folded.Extents, (std::vector<DiskExtent>{E(0, 5, L"m", 0), E(5, 10, L"b", 105)}));

    // Nothing at all: the last layout's header; no layouts: an empty one.
    EXPECT_EQ(VirtualWareRaw::CombineDiskLayouts({emptyTop, L(L"[ds] b.vmdk", 7 * 512, {})}).Id, L"[ds] b.vmdk");
    // An empty list returns before front() is called on it.
    EXPECT_EQ(VirtualWareRaw::CombineDiskLayouts({}), DiskLayout());

    // Parts of one storage that continue each other are joined again.
    const DiskLayout sameRun = L(L"[ds] a.vmdk", 4096, {E(5, 25, L"lun", 105)});
    const DiskLayout under = L(L"[ds] b.vmdk", 4096, {E(0, 30, L"lun", 100)});
    // The overlay gives [0, 5) at 100, [5, 25) at 105 and [25, 30) at 125. Since 100 + 5 = 105 and
    // 105 + 20 = 125, both seams continue and one extent is left.
    EXPECT_EQ(VirtualWareRaw::CombineDiskLayouts({sameRun, under}).Extents,
              (std::vector<DiskExtent>{E(0, 30, L"lun", 100)}));
}

TEST(DiskExtents, MergesOnlyNeighboursThatContinueLogicallyAndPhysically)
{
    CountedReports reports;
    struct Case {
        const char* name;
        std::vector<DiskExtent> in;
        std::vector<DiskExtent> expected;
    } cases[] = {
        {"none", {}, {}},
        {"one", {E(0, 5, L"a", 0)}, {E(0, 5, L"a", 0)}},
        {"three in a row", {E(0, 5, L"a", 10), E(5, 7, L"a", 15), E(7, 9, L"a", 17)}, {E(0, 9, L"a", 10)}},
        {"physical gap", {E(0, 5, L"a", 10), E(5, 7, L"a", 16)}, {E(0, 5, L"a", 10), E(5, 7, L"a", 16)}},
        {"logical gap", {E(0, 5, L"a", 10), E(6, 7, L"a", 15)}, {E(0, 5, L"a", 10), E(6, 7, L"a", 15)}},
        {"other storage", {E(0, 5, L"a", 10), E(5, 7, L"b", 15)}, {E(0, 5, L"a", 10), E(5, 7, L"b", 15)}},
        {"merge after a break",
         {E(0, 5, L"a", 0), E(5, 6, L"b", 0), E(6, 8, L"b", 1), E(8, 9, L"a", 8)},
         {E(0, 5, L"a", 0), E(5, 8, L"b", 0), E(8, 9, L"a", 8)}},
    };
    for (Case& c : cases) {
        // In "merge after a break" the two parts of b join to [5, 8), which frees a slot in the
        // vector, and the last extent is moved down into it.
        VirtualWareRaw::MergeAdjacentExtents(c.in);
        EXPECT_EQ(c.in, c.expected) << c.name;
    }
    EXPECT_EQ(g_extentReports, 0);

    // Same id, different kinds: reported, and still merged.
    std::vector<DiskExtent> mixed = {E(0, 5, L"a", 0, 2), E(5, 7, L"a", 5, 3)};
    // The second extent starts at 5 both logically and physically, where the first one ends, so
    // they join despite the kinds; the first extent's kind 2 stays.
    VirtualWareRaw::MergeAdjacentExtents(mixed);
    EXPECT_EQ(g_extentReports, 1);
    EXPECT_EQ(mixed.size(), 1u);
}

}  // namespace
