// Fuzzes the reader of the program's injected data block: the input is the
// file. Only the read error escapes. A certificate table taken as well formed
// ends where the security directory says, its last entry inside it; a block
// that is found is exactly the bytes the trailer's length counts back from
// the trailer, starts inside the last certificate entry and is no
// placeholder; a file without one leaves the caller's data as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "files/memory_file.h"
#include "foundation/error.h"
#include "packages/injection.h"
#include "packages/installation_files_error_codes.h"

namespace {

uint32_t Get32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    file_ptr<Common::MemoryFile> file(make_memory_file());
    if (size > 0)
        file->Write(data, static_cast<uint32_t>(size));
    file->Seek(0);

    try {
        Injection::SignatureInfo info;
        if (!Injection::AnalyzeFile(*file, info)) {
            FUZZ_CHECK(info.sizeFieldOffset == 0 && info.tableSize == 0 && info.lastEntryOffset == 0 &&
                  info.lastEntryLength == 0);
            return 0;
        }
        FUZZ_CHECK(static_cast<uint64_t>(info.sizeFieldOffset) + 4 <= size);
        const uint64_t tableOffset = Get32(data + info.sizeFieldOffset - 4);
        FUZZ_CHECK(Get32(data + info.sizeFieldOffset) == info.tableSize);
        const uint64_t tableEnd = tableOffset + info.tableSize;
        FUZZ_CHECK(info.lastEntryLength > 0 && info.lastEntryOffset >= tableOffset);
        FUZZ_CHECK(static_cast<uint64_t>(info.lastEntryOffset) + ((uint64_t{info.lastEntryLength} + 7) & ~uint64_t{7}) ==
              tableEnd);
        FUZZ_CHECK(static_cast<uint64_t>(info.lastEntryOffset) + 4 <= size &&
              Get32(data + info.lastEntryOffset) == info.lastEntryLength);

        const std::vector<uint8_t> untouched = {'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'};
        std::vector<uint8_t> block = untouched;
        if (!Injection::ReadInjectedData(*file, info, block)) {
            FUZZ_CHECK(block == untouched);
            return 0;
        }
        FUZZ_CHECK(size >= 8);
        const uint8_t* trailer = data + size - 8;
        FUZZ_CHECK(Get32(trailer) == Injection::kTrailerMagic);
        const uint64_t length = Get32(trailer + 4);
        FUZZ_CHECK(length > 0 && block.size() == length && length <= size - 8);
        const uint64_t start = size - 8 - length;
        FUZZ_CHECK(start >= info.lastEntryOffset);
        FUZZ_CHECK(std::memcmp(block.data(), data + start, length) == 0);
        const std::size_t placeholder = sizeof Injection::kPlaceholder - 1;
        FUZZ_CHECK(length < placeholder || std::memcmp(block.data(), Injection::kPlaceholder, placeholder) != 0);
    } catch (const Common::Error& error) {
        FUZZ_CHECK(error.GetCode() == Injection::ErrorCode::ReadFailed);
    }
    return 0;
}
