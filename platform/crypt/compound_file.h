// A reader of compound files (the structured storage of MSI packages): the
// tree of storages and streams and the streams' bytes. Every number read from
// the file is checked against its bounds; a file that is not well formed is
// refused, never read past.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace winsim::crypt {

struct CompoundEntry {
    std::u16string name;
    bool storage = false;        // a storage (or the root), else a stream
    uint8_t clsid[16] = {};
    uint64_t size = 0;           // streams only
    uint32_t start = 0;          // first sector of a stream
    std::vector<size_t> children;  // indexes into the entries, storages only
};

class CompoundFile {
public:
    // False when `fd` holds no well-formed compound file.
    bool Open(int fd);

    const std::vector<CompoundEntry>& Entries() const { return entries_; }
    // The root storage is entry 0.
    const CompoundEntry& Root() const { return entries_[0]; }

    // Hands the bytes of a stream to `sink` in order; false on a broken chain
    // or a failed read.
    bool ReadStream(const CompoundEntry& stream, const std::function<void(const uint8_t*, size_t)>& sink) const;
    bool ReadStream(const CompoundEntry& stream, std::vector<uint8_t>& data) const;

    // The magic bytes at the start of every compound file.
    static bool HasMagic(const uint8_t* bytes, size_t size);

private:
    bool ReadAt(uint64_t offset, void* buffer, size_t size) const;
    bool ReadSector(uint32_t sector, std::vector<uint8_t>& buffer) const;
    bool Chain(uint32_t start, const std::vector<uint32_t>& table, std::vector<uint32_t>& sectors) const;
    bool ReadDirectory(uint32_t start);
    bool BuildTree(size_t index, size_t depth);
    bool CollectChildren(uint32_t node, std::vector<size_t>& children, std::vector<bool>& seen, size_t depth);

    int fd_ = -1;
    uint64_t fileSize_ = 0;
    uint32_t sectorSize_ = 512;
    uint32_t miniSectorSize_ = 64;
    uint32_t miniCutoff_ = 4096;
    std::vector<uint32_t> fat_;
    std::vector<uint32_t> miniFat_;
    std::vector<uint32_t> miniStreamSectors_;
    struct RawEntry {
        std::u16string name;
        uint8_t type = 0;
        uint32_t left = 0, right = 0, child = 0;
        uint8_t clsid[16] = {};
        uint32_t start = 0;
        uint64_t size = 0;
    };
    std::vector<RawEntry> raw_;
    std::vector<CompoundEntry> entries_;
};

}  // namespace winsim::crypt
