// Where the ranges of a virtual disk lie: extents of the disk's logical
// address space on storage devices, per backing file (a layout), and the
// arithmetic that folds the layouts of a snapshot chain into one.
//
// Nothing here throws or talks to a server; a broken invariant of the input
// (an overlap, an empty extent) is reported as an assertion and the
// computation goes on with the values it has.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VirtualWareRaw {

struct DiskExtent {
    struct StorageRef {
        // The kind of the storage (StorageKind of disk_areas.h).
        int32_t Type = 0;
        std::wstring Id;
        bool operator==(const StorageRef&) const = default;
    } Storage;
    struct Range {
        uint64_t Start = 0;
        // Never 0 in a valid extent.
        uint64_t Length = 0;
        bool operator==(const Range&) const = default;
    } LogicalExtent;
    uint64_t PhysicalStart = 0;

    bool operator==(const DiskExtent&) const = default;
};

struct DiskLayout {
    // The backing file's datastore path.
    std::wstring Id;
    uint32_t SectorSize = 0;
    uint64_t LastSector = 0;
    uint64_t Capacity = 0;
    uint8_t SectorsPerTrack = 0;
    uint8_t Heads = 0;
    uint64_t Cylinders = 0;
    std::vector<DiskExtent> Extents;

    bool operator==(const DiskLayout&) const = default;
};

// A total order: by logical start, length, storage id, storage type, then
// physical start.
bool DiskExtentLess(const DiskExtent& a, const DiskExtent& b);
void SortDiskExtents(std::vector<DiskExtent>& extents);

// The part of `extent` at and after the logical address `base` (the extent
// itself when it starts there or later). The extent must end after `base`.
DiskExtent CutExtentFront(const DiskExtent& extent, uint64_t base);

// `up` laid over `out`: up's extents wherever it has some, out's in the
// gaps. Both lists sorted by start and free of overlaps. The result carries
// up's id and scalars, or out's whole when up has no extents.
DiskLayout OverlayDiskLayout(const DiskLayout& up, const DiskLayout& out);

// A chain of layouts, the topmost first, folded into one, each lying under
// all before it; neighbouring extents merged.
DiskLayout CombineDiskLayouts(const std::vector<DiskLayout>& layouts);

// Joins each extent with the next when both lie on the same storage and
// continue each other logically and physically.
void MergeAdjacentExtents(std::vector<DiskExtent>& extents);

}  // namespace VirtualWareRaw
