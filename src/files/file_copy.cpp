#include "files/file_copy.h"

#include <memory>
#include <new>

namespace {

constexpr uint32_t kDefaultBufferSize = 0x10000;

}  // namespace

Common::Error SimpleCopyFile(i_file* source, o_file* target, uint64_t* copied, uint32_t buffer_size)
{
    uint64_t own = 0;
    uint64_t& total = copied != nullptr ? *copied : own;
    total = 0;
    if (source == nullptr)
        return make_file_error(COMMON_LOCATION, kFileErrorRead);
    if (target == nullptr)
        return make_file_error(COMMON_LOCATION, kFileErrorWrite);
    // A buffer of 0 bytes would read nothing and report an empty copy as done.
    if (buffer_size == 0)
        buffer_size = kDefaultBufferSize;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[buffer_size]);
    if (buffer == nullptr)
        return make_file_error(COMMON_LOCATION, kFileErrorNoMemory);
    for (;;) {
        uint32_t got = 0;
        source->Read(buffer.get(), buffer_size, &got);
        if (source->has_error())
            return source->TakeError();
        // Only a read that delivers nothing is the end: pipes, network streams
        // and archive members may deliver less than asked before their end.
        if (got == 0)
            return Common::NoError();
        if (got > buffer_size)
            return make_file_error(COMMON_LOCATION, kFileErrorRead);
        target->Write(buffer.get(), got);
        if (target->has_error())
            return target->TakeError();
        total += got;
    }
}

Common::Error SimpleCopyFile(i_file* source, o_file* target, uint32_t buffer_size)
{
    uint64_t copied = 0;
    return SimpleCopyFile(source, target, &copied, buffer_size);
}
