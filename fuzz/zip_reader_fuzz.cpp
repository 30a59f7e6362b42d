// Fuzzes the ZIP reader: any input opens or is refused cleanly, walking the
// entries stays inside the central directory, and a member delivers no more
// than its stated size and, when it ends without an error, exactly that.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "files/memory_file.h"
#include "files/zip.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Deflate can expand a small input a thousandfold; reading a member stops
// here so that one run stays short.
constexpr uint64_t kMostBytesPerMember = 1 << 20;

void ReadWhole(si_file& member)
{
    const uint64_t stated = member.Size();
    std::vector<uint8_t> buffer(4093);
    uint64_t total = 0;
    while (total < kMostBytesPerMember) {
        uint32_t got = 0;
        member.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
        Check(got <= buffer.size());
        total += got;
        Check(total <= stated);
        if (got == 0 || member.has_error())
            break;
    }
    if (!member.has_error() && total < kMostBytesPerMember)
        Check(total == stated);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    file_ptr<Common::MemoryFile> file(make_memory_file());
    file->Write(data, static_cast<uint32_t>(size));
    file->Rewind();
    file_ptr<si_dir> dir(open_zip_dir(file_ptr<ri_file>(file.release())));
    if (dir == nullptr)
        return 0;
    file_ptr<i_dir::iterator> it(dir->GetIterator());
    Check(it != nullptr);
    int entries = 0;
    for (; !it->has_error() && entries < 256; it->Next(), ++entries) {
        Check(it->GetName() != nullptr);
        file_ptr<si_file> byIterator(dir->OpenI(it.get(), false));
        Check(byIterator != nullptr);
        if (!byIterator->has_error())
            ReadWhole(*byIterator);
        file_ptr<si_file> byName(dir->OpenI(it->GetName(), false));
        if (byName != nullptr && !byName->has_error())
            ReadWhole(*byName);
    }
    return 0;
}
