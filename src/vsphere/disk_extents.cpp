/*
 * Works out which stored bytes stand behind each logical range of a disk whose data is spread over
 * a chain of files. CombineDiskLayouts starts with the top layout and lays each further one under
 * the result so far with OverlayDiskLayout, which trims partly used extents through
 * CutExtentFront; neighbours are merged once at the end. The walk needs the extents of each layout
 * sorted by start and free of overlaps and sorts nothing itself, so SortDiskExtents has to come
 * first where that order is not given. A failed check is reported and the code carries on.
 */
#include "vsphere/disk_extents.h"

#include <algorithm>
#include <tuple>

#include "foundation/safe_assert.h"

namespace {

#define EXTENT_CHECK(condition)                                         \
    do {                                                                \
        if (!(condition))                                               \
            Common::AssertionFailed(#condition, __FILE__, __LINE__);   \
    } while (false)

uint64_t End(const VirtualWareRaw::DiskExtent& extent)
{
    return extent.LogicalExtent.Start + extent.LogicalExtent.Length;
}

// Copies the id and the scalars, not the extents.
VirtualWareRaw::DiskLayout Header(const VirtualWareRaw::DiskLayout& layout)
{
    VirtualWareRaw::DiskLayout header;
    header.Id = layout.Id;
    header.SectorSize = layout.SectorSize;
    header.LastSector = layout.LastSector;
    header.Capacity = layout.Capacity;
    header.SectorsPerTrack = layout.SectorsPerTrack;
    header.Heads = layout.Heads;
    header.Cylinders = layout.Cylinders;
    return header;
}

}  // namespace

bool VirtualWareRaw::DiskExtentLess(const DiskExtent& a, const DiskExtent& b)
{
    return std::tie(a.LogicalExtent.Start, a.LogicalExtent.Length, a.Storage.Id, a.Storage.Type, a.PhysicalStart) <
           std::tie(b.LogicalExtent.Start, b.LogicalExtent.Length, b.Storage.Id, b.Storage.Type, b.PhysicalStart);
}

void VirtualWareRaw::SortDiskExtents(std::vector<DiskExtent>& extents)
{
    std::sort(extents.begin(), extents.end(), DiskExtentLess);
}

VirtualWareRaw::DiskExtent VirtualWareRaw::CutExtentFront(const DiskExtent& extent, uint64_t base)
{
    EXTENT_CHECK(End(extent) > base);
    DiskExtent cut = extent;
    if (cut.LogicalExtent.Start >= base)
        return cut;
    const uint64_t newLength = End(extent) - base;
    EXTENT_CHECK(newLength && newLength < extent.LogicalExtent.Length);
    // The physical start moves by as much as the front loses: cutting [100, 150) at physical 1000
    // to base 120 leaves 30 bytes, so it moves by 50 - 30 = 20 to 1020.
    cut.PhysicalStart += extent.LogicalExtent.Length - newLength;
    cut.LogicalExtent.Start = base;
    cut.LogicalExtent.Length = newLength;
    return cut;
}

VirtualWareRaw::DiskLayout VirtualWareRaw::OverlayDiskLayout(const DiskLayout& up, const DiskLayout& out)
{
    // An empty side yields the other layout together with its header, even where the empty one is
    // the upper.
    if (up.Extents.empty())
        return out;
    if (out.Extents.empty())
        return up;
    DiskLayout result = Header(up);
    result.Extents.reserve((up.Extents.size() + out.Extents.size()) * 3 / 2);

    auto u = up.Extents.begin();
    auto o = out.Extents.begin();
    uint64_t base = std::min(u->LogicalExtent.Start, o->LogicalExtent.Start);
    while (u != up.Extents.end() && o != out.Extents.end()) {
        // Everything below base is already in the result. Extents that end at or before it have
        // been stepped over, so both cuts have something left to keep.
        const DiskExtent upExtent = CutExtentFront(*u, base);
        const DiskExtent outExtent = CutExtentFront(*o, base);
        EXTENT_CHECK(upExtent.LogicalExtent.Length && outExtent.LogicalExtent.Length);
        DiskExtent part;
        if (outExtent.LogicalExtent.Start < upExtent.LogicalExtent.Start) {
            const uint64_t resBlockLen = std::min(upExtent.LogicalExtent.Start - outExtent.LogicalExtent.Start,
                                                  outExtent.LogicalExtent.Length);
            EXTENT_CHECK(resBlockLen && resBlockLen <= outExtent.LogicalExtent.Length);
            part = outExtent;
            part.LogicalExtent.Length = resBlockLen;
        } else {
            // Where both have data the upper one wins.
            const uint64_t outEnd = End(outExtent);
            // The part stops where out's extent ends, even if up's goes on: up [0, 40) over out
            // [10, 20) gives [0, 20) first. So base cannot pass the end of out's extent. The
            // comparison with outEnd keeps the unsigned subtraction from wrapping.
            const uint64_t resBlockLen =
                std::min(outEnd > upExtent.LogicalExtent.Start ? outEnd - upExtent.LogicalExtent.Start : 0,
                         upExtent.LogicalExtent.Length);
            EXTENT_CHECK(resBlockLen && resBlockLen <= upExtent.LogicalExtent.Length);
            part = upExtent;
            part.LogicalExtent.Length = resBlockLen;
            if (resBlockLen == 0) {
                // Only an empty out extent gets here (reported above): take
                // up's extent whole so that the walk still moves on.
                part.LogicalExtent.Length = upExtent.LogicalExtent.Length;
            }
        }
        result.Extents.push_back(part);
        base = End(part);
        if (base >= End(upExtent))
            ++u;
        if (base >= End(outExtent))
            ++o;
    }
    // At most one side has extents left. Its first may be partly used and is cut at base; the rest
    // lie beyond it.
    if (u != up.Extents.end()) {
        result.Extents.push_back(CutExtentFront(*u, base));
        result.Extents.insert(result.Extents.end(), u + 1, up.Extents.end());
    }
    if (o != out.Extents.end()) {
        result.Extents.push_back(CutExtentFront(*o, base));
        result.Extents.insert(result.Extents.end(), o + 1, out.Extents.end());
    }
    return result;
}

VirtualWareRaw::DiskLayout VirtualWareRaw::CombineDiskLayouts(const std::vector<DiskLayout>& layouts)
{
    if (layouts.empty())
        return DiskLayout();
    DiskLayout combined = Header(layouts.front());
    // The first round lays the top layout under a bare header without extents, which returns that
    // layout whole.
    for (const DiskLayout& layout : layouts)
        combined = OverlayDiskLayout(combined, layout);
    MergeAdjacentExtents(combined.Extents);
    return combined;
}

// Compacts in place: current is the last extent kept, forward the one being read, and what lies
// behind current is erased at the end.
void VirtualWareRaw::MergeAdjacentExtents(std::vector<DiskExtent>& extents)
{
    if (extents.size() < 2)
        return;
    auto current = extents.begin();
    for (auto forward = extents.begin() + 1; forward != extents.end(); ++forward) {
        if (forward->Storage.Id == current->Storage.Id && End(*current) == forward->LogicalExtent.Start &&
            current->PhysicalStart + current->LogicalExtent.Length == forward->PhysicalStart) {
            EXTENT_CHECK(current->Storage.Type == forward->Storage.Type);
            current->LogicalExtent.Length += forward->LogicalExtent.Length;
        } else {
            ++current;
            // Until the first merge both point to the same element, and a string moved onto itself
            // may lose its content.
            if (current != forward)
                *current = std::move(*forward);
        }
    }
    extents.erase(current + 1, extents.end());
    extents.shrink_to_fit();
}
