/*
 * Reads a compound file through a descriptor and turns its directory into a tree of storages and
 * streams. Open must succeed first: it checks the header, loads the FAT, the mini FAT and the flat
 * directory records, then BuildTree copies the reachable records into entries_. ReadStream later
 * follows a stream's sector chain through those tables and reads its bytes from the same
 * descriptor on demand. Chain guards each walk through a table against loops, and ReadAt guards
 * each read against the end of the file.
 */
#include "crypt/compound_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace winsim::crypt {

namespace {

constexpr uint8_t kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint8_t kTypeStorage = 1;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;
constexpr size_t kMaxDepth = 64;

uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

bool CompoundFile::HasMagic(const uint8_t* bytes, size_t size)
{
    return size >= sizeof kMagic && std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}

// The bound is tested by subtraction because offset + size could wrap around. pread may return
// fewer bytes than asked for, so the loop goes on until the buffer is full; an error or an early
// end of file fails the whole read.
bool CompoundFile::ReadAt(uint64_t offset, void* buffer, size_t size) const
{
    if (offset > fileSize_ || size > fileSize_ - offset)
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(fd_, out, size, static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool CompoundFile::ReadSector(uint32_t sector, std::vector<uint8_t>& buffer) const
{
    buffer.resize(sectorSize_);
    // The header takes the place of one sector, so sector 0 starts at 1 * sectorSize_: byte 512 or
    // byte 4096. The sum is made in 64 bits so that large sector numbers do not wrap.
    return ReadAt((static_cast<uint64_t>(sector) + 1) * sectorSize_, buffer.data(), sectorSize_);
}

// The sectors of a chain; a chain that loops, leaves the table or is longer
// than the table is broken.
bool CompoundFile::Chain(uint32_t start, const std::vector<uint32_t>& table, std::vector<uint32_t>& sectors) const
{
    sectors.clear();
    uint32_t sector = start;
    while (sector != kEndOfChain) {
        // A chain without repeats has at most table.size() members, so reaching that count before
        // the end marker means a loop. The first test also catches kFreeSector and other values
        // outside the table.
        if (sector >= table.size() || sectors.size() >= table.size())
            return false;
        sectors.push_back(sector);
        sector = table[sector];
    }
    return true;
}

// Keeps fd without closing it; the caller must leave it open as long as ReadStream is used. The
// order of the steps matters: sector sizes come before any ReadSector, the FAT before any Chain,
// and the directory before the mini stream, whose start is in the root record.
bool CompoundFile::Open(int fd)
{
    fd_ = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    fileSize_ = static_cast<uint64_t>(info.st_size);
    uint8_t header[512];
    if (!ReadAt(0, header, sizeof header) || !HasMagic(header, sizeof header))
        return false;
    const uint16_t sectorShift = Get16(header + 30);
    const uint16_t miniShift = Get16(header + 32);
    // Only sectors of 512 or 4096 bytes (shifts 9 and 12) and mini sectors of 64 bytes are
    // accepted, so the later divisions by these sizes come out whole.
    if ((sectorShift != 9 && sectorShift != 12) || miniShift != 6 || Get16(header + 28) != 0xFFFE)
        return false;
    sectorSize_ = 1u << sectorShift;
    miniSectorSize_ = 1u << miniShift;
    const uint32_t fatSectors = Get32(header + 44);
    const uint32_t directoryStart = Get32(header + 48);
    miniCutoff_ = Get32(header + 56);
    const uint32_t miniFatStart = Get32(header + 60);
    const uint32_t miniFatSectors = Get32(header + 64);
    uint32_t difatSector = Get32(header + 68);
    const uint32_t difatSectors = Get32(header + 72);
    const uint64_t sectorCount = fileSize_ / sectorSize_;
    // No table can have more sectors than the file holds, which keeps a false count in the header
    // from driving the loops and vectors below.
    if (fatSectors > sectorCount || difatSectors > sectorCount || miniFatSectors > sectorCount)
        return false;

    // The FAT's sectors: 109 in the header, the rest in DIFAT sectors.
    std::vector<uint32_t> fatSectorList;
    for (uint32_t i = 0; i < 109 && fatSectorList.size() < fatSectors; ++i)
        fatSectorList.push_back(Get32(header + 76 + 4 * i));
    std::vector<uint8_t> sector;
    for (uint32_t d = 0; d < difatSectors && fatSectorList.size() < fatSectors; ++d) {
        if (difatSector >= sectorCount || !ReadSector(difatSector, sector))
            return false;
        // The last word of a DIFAT sector links to the next one, leaving 127 entries of 128 in a
        // 512-byte sector. With 300 FAT sectors the header gives 109, the first DIFAT sector 127
        // and the second 64.
        const uint32_t perSector = sectorSize_ / 4 - 1;
        for (uint32_t i = 0; i < perSector && fatSectorList.size() < fatSectors; ++i)
            fatSectorList.push_back(Get32(sector.data() + 4 * i));
        difatSector = Get32(sector.data() + 4 * perSector);
    }
    if (fatSectorList.size() != fatSectors)
        return false;
    fat_.clear();
    for (uint32_t fatSector : fatSectorList) {
        if (fatSector >= sectorCount || !ReadSector(fatSector, sector))
            return false;
        for (uint32_t i = 0; i < sectorSize_ / 4; ++i)
            fat_.push_back(Get32(sector.data() + 4 * i));
    }

    std::vector<uint32_t> chain;
    miniFat_.clear();
    if (miniFatSectors > 0 && miniFatStart != kEndOfChain) {
        if (!Chain(miniFatStart, fat_, chain))
            return false;
        for (uint32_t s : chain) {
            if (!ReadSector(s, sector))
                return false;
            for (uint32_t i = 0; i < sectorSize_ / 4; ++i)
                miniFat_.push_back(Get32(sector.data() + 4 * i));
        }
    }
    if (!ReadDirectory(directoryStart) || raw_.empty() || raw_[0].type != kTypeRoot)
        return false;
    // The root record's chain is the mini stream, the container of all mini sectors. A free marker
    // as its start means there is none; it is turned into an empty chain because Chain would
    // refuse it.
    if (!Chain(raw_[0].start == kFreeSector ? kEndOfChain : raw_[0].start, fat_, miniStreamSectors_))
        return false;
    entries_.clear();
    // BuildTree fills the last entry, so the root's entry has to exist before the call.
    entries_.emplace_back();
    return BuildTree(0, 0);
}

bool CompoundFile::ReadDirectory(uint32_t start)
{
    std::vector<uint32_t> chain;
    if (!Chain(start, fat_, chain))
        return false;
    raw_.clear();
    std::vector<uint8_t> sector;
    for (uint32_t s : chain) {
        if (!ReadSector(s, sector))
            return false;
        for (uint32_t offset = 0; offset + 128 <= sectorSize_; offset += 128) {
            const uint8_t* p = sector.data() + offset;
            RawEntry entry;
            const uint16_t nameBytes = Get16(p + 64);
            if (nameBytes > 64 || nameBytes % 2 != 0)
                return false;
            // nameBytes counts the two bytes of the terminator, which is left out: 10 bytes give
            // four characters, and 0 or 2 give an empty name.
            for (uint16_t i = 0; i + 2 < nameBytes; i += 2)
                entry.name.push_back(static_cast<char16_t>(Get16(p + i)));
            entry.type = p[66];
            entry.left = Get32(p + 68);
            entry.right = Get32(p + 72);
            entry.child = Get32(p + 76);
            std::memcpy(entry.clsid, p + 80, 16);
            entry.start = Get32(p + 116);
            // With 512-byte sectors only the low half of the size is used and the high half is
            // ignored; larger sectors use all 64 bits.
            entry.size = sectorSize_ == 512 ? Get32(p + 120) : (Get32(p + 120) | static_cast<uint64_t>(Get32(p + 124)) << 32);
            raw_.push_back(std::move(entry));
        }
    }
    return true;
}

// The children of a storage are a binary tree through the left and right
// links of its child entry.
bool CompoundFile::CollectChildren(uint32_t node, std::vector<size_t>& children, std::vector<bool>& seen, size_t depth)
{
    if (node == kNoStream)
        return true;
    if (node >= raw_.size() || seen[node] || depth > raw_.size())
        return false;
    seen[node] = true;
    if (!CollectChildren(raw_[node].left, children, seen, depth + 1))
        return false;
    children.push_back(node);
    return CollectChildren(raw_[node].right, children, seen, depth + 1);
}

// Adds entries depth first, a parent before its children. The caller must have just appended the
// empty entry that this call fills.
bool CompoundFile::BuildTree(size_t rawIndex, size_t depth)
{
    if (depth > kMaxDepth)
        return false;
    // entries_.back() is the entry made for rawIndex.
    const size_t self = entries_.size() - 1;
    // This reference stays valid since raw_ no longer grows, while entries_ may be reallocated by
    // emplace_back and is therefore addressed by index.
    const RawEntry& raw = raw_[rawIndex];
    entries_[self].name = raw.name;
    std::memcpy(entries_[self].clsid, raw.clsid, 16);
    entries_[self].storage = raw.type == kTypeStorage || raw.type == kTypeRoot;
    entries_[self].size = raw.size;
    entries_[self].start = raw.start;
    if (!entries_[self].storage)
        return true;
    std::vector<size_t> children;
    std::vector<bool> seen(raw_.size(), false);
    // Marking the storage itself keeps it from turning up among its own children.
    seen[rawIndex] = true;
    if (!CollectChildren(raw.child, children, seen, 0))
        return false;
    for (size_t child : children) {
        const uint8_t type = raw_[child].type;
        if (type != kTypeStorage && type != kTypeStream)
            continue;
        entries_.emplace_back();
        // The index is recorded before the recursion, which appends further entries and moves the
        // end.
        entries_[self].children.push_back(entries_.size() - 1);
        if (!BuildTree(child, depth + 1))
            return false;
    }
    return true;
}

// The sink may already have received bytes when this returns false, so a caller must discard them
// on failure. A chain longer than the size is cut off at the size; a shorter one fails.
bool CompoundFile::ReadStream(const CompoundEntry& stream, const std::function<void(const uint8_t*, size_t)>& sink) const
{
    if (stream.storage)
        return false;
    uint64_t left = stream.size;
    if (left == 0)
        return true;
    std::vector<uint32_t> chain;
    // Streams below the cutoff lie in mini sectors and are chained through the mini FAT; the
    // others use the FAT directly.
    if (left < miniCutoff_) {
        if (!Chain(stream.start, miniFat_, chain))
            return false;
        std::vector<uint8_t> buffer(miniSectorSize_);
        const uint32_t perSector = sectorSize_ / miniSectorSize_;
        for (uint32_t mini : chain) {
            if (left == 0)
                break;
            const uint32_t index = mini / perSector;
            if (index >= miniStreamSectors_.size())
                return false;
            // Finds the mini sector inside the mini stream. With 512-byte sectors there are 8 to a
            // sector, so mini sector 19 lies in the stream's sector at index 2, 3 * 64 = 192 bytes
            // in.
            const uint64_t offset = (static_cast<uint64_t>(miniStreamSectors_[index]) + 1) * sectorSize_ +
                                    static_cast<uint64_t>(mini % perSector) * miniSectorSize_;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(left, miniSectorSize_));
            if (!ReadAt(offset, buffer.data(), take))
                return false;
            sink(buffer.data(), take);
            left -= take;
        }
        return left == 0;
    }
    if (!Chain(stream.start, fat_, chain))
        return false;
    std::vector<uint8_t> buffer(sectorSize_);
    for (uint32_t sector : chain) {
        if (left == 0)
            break;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(left, sectorSize_));
        if (!ReadAt((static_cast<uint64_t>(sector) + 1) * sectorSize_, buffer.data(), take))
            return false;
        sink(buffer.data(), take);
        left -= take;
    }
    return left == 0;
}

bool CompoundFile::ReadStream(const CompoundEntry& stream, std::vector<uint8_t>& data) const
{
    data.clear();
    // A size beyond the whole file cannot be true and is refused before anything is collected.
    if (stream.size > fileSize_)
        return false;
    return ReadStream(stream, [&data](const uint8_t* bytes, size_t size) { data.insert(data.end(), bytes, bytes + size); });
}

}  // namespace winsim::crypt
