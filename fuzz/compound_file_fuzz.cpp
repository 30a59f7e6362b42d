// Fuzzes the stand-in's compound-file reader (the storage of MSI packages,
// read for their signatures): a file opens or is refused. An open file is a
// tree from its root storage: every entry but the root is the child of
// exactly one storage that comes before it, streams have no children, and
// there are no more entries than the file has 128-byte directory records.
// A stream reads either whole (exactly its size) or not at all, the same
// through both readers.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_check.h"
#include "crypt/compound_file.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const int fd = ::memfd_create("compound", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size));

    winsim::crypt::CompoundFile file;
    if (file.Open(fd)) {
        const auto& entries = file.Entries();
        FUZZ_CHECK(!entries.empty() && entries[0].storage);
        FUZZ_CHECK(entries.size() <= size / 128);
        std::vector<int> parents(entries.size(), 0);
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!entries[i].storage)
                FUZZ_CHECK(entries[i].children.empty());
            for (size_t child : entries[i].children) {
                FUZZ_CHECK(child > i && child < entries.size());
                ++parents[child];
            }
        }
        FUZZ_CHECK(parents[0] == 0);
        for (size_t i = 1; i < entries.size(); ++i)
            FUZZ_CHECK(parents[i] == 1);

        for (const auto& entry : entries) {
            if (entry.storage)
                continue;
            std::vector<uint8_t> whole;
            const bool read = file.ReadStream(entry, whole);
            FUZZ_CHECK(!read || whole.size() == entry.size);
            if (entry.size > size)
                continue;
            std::vector<uint8_t> pieces;
            const bool sunk =
                file.ReadStream(entry, [&pieces](const uint8_t* bytes, size_t n) { pieces.insert(pieces.end(), bytes, bytes + n); });
            FUZZ_CHECK(sunk == read);
            FUZZ_CHECK(!sunk || pieces == whole);
        }
    }
    ::close(fd);
    return 0;
}
