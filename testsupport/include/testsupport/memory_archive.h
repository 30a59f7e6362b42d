// The program's resource archive held in memory, and the digest text with
// which the archive's digest list vouches for a file.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "foundation/resource_archive.h"

namespace testsupport {

// Entries by their path inside the archive. Each opened entry reads its own
// copy from the start onwards, as an entry of a real archive does. A missing
// entry leaves ERROR_FILE_NOT_FOUND behind, as the file layer's open would.
class MemoryArchive : public Common::ResourceArchive {
public:
    MemoryArchive() = default;
    explicit MemoryArchive(std::map<std::string, std::string> entries) : entries(std::move(entries)) {}

    std::map<std::string, std::string> entries;
    // Entries that open and give their size but whose reads fail.
    std::set<std::string> unreadable;
    // Stands for the archive inside the program's own file unless cleared
    // (a ".dat" file beside the program).
    bool programOwn = true;

    bool IsProgramOwn() const override { return programOwn; }

    std::unique_ptr<Common::ResourceEntry> OpenEntry(const char* path) override
    {
        const auto found = entries.find(path);
        if (found == entries.end()) {
            ::SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        return std::make_unique<Entry>(found->second, unreadable.count(path) != 0);
    }

private:
    class Entry : public Common::ResourceEntry {
    public:
        Entry(std::string bytes, bool failRead) : bytes_(std::move(bytes)), failRead_(failRead) {}
        bool Size(uint64_t& size) override
        {
            size = bytes_.size();
            return true;
        }
        bool Read(void* buffer, std::size_t size) override
        {
            if (failRead_ || size > bytes_.size() - at_)
                return false;
            std::memcpy(buffer, bytes_.data() + at_, size);
            at_ += size;
            return true;
        }

    private:
        std::string bytes_;
        bool failRead_;
        std::size_t at_ = 0;
    };
};

// The SHA-256 digest of `bytes` in lower-case hex, as a digest list names a
// file ("<digest>  <name>"). Made by OpenSSL, not by the code under test.
std::string Sha256Hex(const std::string& bytes);

}  // namespace testsupport
