#include "files/file_object.h"

#include <utility>

file_object::~file_object() = default;

void file_object::IOCTL(file_ioctl_request*)
{
    if (!has_error())
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

Common::Error file_object::TakeError() noexcept
{
    return std::exchange(error_, Common::NoError());
}

bool file_object::has_error() const noexcept
{
    return error_.GetCode() != 0;
}

void file_object_delete(file_object* object) noexcept
{
    delete object;
}

void i_file::Read(void* buffer, uint32_t size)
{
    if (has_error())
        return;
    // One call may deliver less than asked without the input having ended (a
    // pipe, a buffered reader), so keep reading; only a call that delivers
    // nothing means the end.
    auto* bytes = static_cast<unsigned char*>(buffer);
    uint32_t total = 0;
    while (total < size) {
        const uint32_t wanted = size - total;
        uint32_t got = 0;
        Read(bytes + total, wanted, &got);
        if (has_error())
            return;
        if (got == 0)
            break;
        if (got > wanted) {
            // A count beyond the request cannot be trusted, and going on would
            // write past the caller's buffer.
            SetError(make_file_error(COMMON_LOCATION, kFileErrorRead));
            return;
        }
        total += got;
    }
    if (total != size)
        SetError(make_file_error(COMMON_LOCATION, kFileErrorEndOfFile));
}

void o_file::Flush()
{
}

void o_file::Write(const void* buffer, uint32_t size)
{
    if (has_error())
        return;
    // A partial write (a pipe, a full buffer) is not yet a full medium; only a
    // call that takes nothing is.
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    uint32_t total = 0;
    while (total < size) {
        const uint32_t wanted = size - total;
        uint32_t written = 0;
        Write(bytes + total, wanted, &written);
        if (has_error())
            return;
        if (written == 0)
            break;
        if (written > wanted) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorWrite));
            return;
        }
        total += written;
    }
    if (total != size)
        SetError(make_file_error(COMMON_LOCATION, kFileErrorDiskFull));
}

void raccess_file::Unlock(uint64_t, uint64_t)
{
    if (!has_error())
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

void raccess_file::Rewind()
{
    if (!has_error())
        Seek(0);
}

uint64_t raccess_file::Size()
{
    if (has_error())
        return 0;
    const uint64_t position = SeekRel(0);
    const uint64_t size = SeekEnd(0);
    Seek(static_cast<int64_t>(position));
    return has_error() ? 0 : size;
}

void ri_file::LockShared(uint64_t, uint64_t, bool)
{
    if (!has_error())
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

void ro_file::LockExclusive(uint64_t, uint64_t, bool)
{
    if (!has_error())
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}
