// The file-object family: every file, directory and directory iterator is a
// `file_object`, and the file interfaces below are built on it.
//
// Failure convention: no operation of these interfaces throws. A failing
// operation stores its error in the object; while an error is pending the
// operations of files and iterators do nothing and report zero results (0
// bytes, 0, null), so the first error stays until a caller takes it with
// TakeError. Callers test after a call (or a series of calls):
//
//     file->Read(buffer, size);                       // the exact read
//     if (file->has_error())
//         throw Common::Error(COMMON_LOCATION, kMyCode).SetCause(file->TakeError());
//
// Ownership: an open operation returns a new object that the caller owns and
// deletes through the virtual destructor of `file_object`, reachable from any
// interface pointer (file_object_delete, file_ptr). An object never owns the
// object that opened it.
//
// Threads: an object is used by one thread at a time. An error taken from an
// object may be handed to another thread.
//
// Sizes, positions and offsets are unsigned 64-bit; seek distances signed
// 64-bit; the byte counts of one read or write unsigned 32-bit.
//
// Note for implementers: overriding the virtual Read or Write hides the exact
// forms of the same name in the derived class; add `using i_file::Read;` /
// `using o_file::Write;` where the exact forms should stay callable through
// the concrete type.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "files/file_error.h"
#include "foundation/error.h"

// The head of every IOCTL request: a command whose four bytes, in memory
// order, are ASCII letters; the fields that follow depend on the command.
struct file_ioctl_request {
    uint32_t command;
};

// The command code whose bytes in memory are the four letters: "CMPR" gives
// 0x52504D43.
constexpr uint32_t make_ioctl_command(const char (&letters)[5]) noexcept
{
    return static_cast<uint32_t>(static_cast<unsigned char>(letters[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(letters[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(letters[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(letters[3])) << 24;
}

class file_object {
public:
    file_object() noexcept = default;
    file_object(const file_object&) = delete;
    file_object& operator=(const file_object&) = delete;
    virtual ~file_object();

    // An implementation-specific command. Default: stores 0x4000e "The
    // operation is not supported." unless an error is already pending.
    virtual void IOCTL(file_ioctl_request* request);

    // Moves the stored error out and leaves the empty error in its place.
    Common::Error TakeError() noexcept;
    // True when the stored error carries a nonzero code.
    bool has_error() const noexcept;
    // The stored error, left in place (for example to tell the end of an
    // iteration, 0x40002, from a failure before taking it).
    const Common::Error& GetError() const noexcept { return error_; }
    // Replaces the stored error; the empty error clears it. Implementations
    // call this; helpers that act on an object (copying, wrapping) may too.
    void SetError(const Common::Error& error) noexcept { error_ = error; }
    void SetError(Common::Error&& error) noexcept { error_ = std::move(error); }

private:
    Common::Error error_;
};

// Deletes the object through its virtual destructor; null is accepted.
void file_object_delete(file_object* object) noexcept;

struct file_object_deleter {
    void operator()(file_object* object) const noexcept { file_object_delete(object); }
};

// The owning pointer of any file, directory or iterator interface.
template <class T>
using file_ptr = std::unique_ptr<T, file_object_deleter>;

// A readable file.
class i_file : public virtual file_object {
public:
    // Reads up to `size` bytes at the current position; *got receives the
    // count read. Reaching the end early is no error: the count is smaller
    // (0 at the end). Failures are stored.
    virtual void Read(void* buffer, uint32_t size, uint32_t* got) = 0;

    // Reads exactly `size` bytes. Stores 0x40002 "The end of the file has been
    // reached." when the input ends first and the reads left no error of
    // their own. The bytes read before the end are in the buffer.
    void Read(void* buffer, uint32_t size);
};

// A writable file.
class o_file : public virtual file_object {
public:
    // Writes up to `size` bytes; *written receives the count written.
    virtual void Write(const void* buffer, uint32_t size, uint32_t* written) = 0;
    // Pushes buffered data to the medium. Default: nothing to push.
    virtual void Flush();

    // Writes exactly `size` bytes. Stores 0x40004 "The disk is full." when the
    // medium stops taking bytes and the writes left no error of their own.
    void Write(const void* buffer, uint32_t size);
};

// A file whose size is known and that can start over.
class sized_file : public virtual file_object {
public:
    // Returns to the start of the data.
    virtual void Rewind() = 0;
    // The size in bytes; 0 when it cannot be told, with the error stored.
    virtual uint64_t Size() = 0;
};

// A sequential input file.
class si_file : public i_file, public virtual sized_file {
};

// A file with a movable position. Rewind and Size come from the seeks.
class raccess_file : public virtual sized_file {
public:
    // Moves to `position` from the start; returns the new position.
    virtual uint64_t Seek(int64_t position) = 0;
    // Moves by `distance`; returns the new position (0 reads the position).
    virtual uint64_t SeekRel(int64_t distance) = 0;
    // Moves to `distance` from the end; returns the new position (0 gives
    // the size).
    virtual uint64_t SeekEnd(int64_t distance) = 0;
    // Releases a byte-range lock. Default: stores 0x4000e unless an error is
    // pending.
    virtual void Unlock(uint64_t offset, uint64_t length);

    // Seek to 0.
    void Rewind() override;
    // SeekEnd(0), leaving the position where it was.
    uint64_t Size() override;
};

// A random-access input file.
class ri_file : public si_file, public virtual raccess_file {
public:
    // Takes a shared lock on a byte range; `wait` waits until it can be had,
    // otherwise fails at once. Default: stores 0x4000e unless an error is
    // pending.
    virtual void LockShared(uint64_t offset, uint64_t length, bool wait);
};

// A random-access output file.
class ro_file : public o_file, public virtual raccess_file {
public:
    // Sets the file's size (cuts or extends).
    virtual void Truncate(uint64_t size) = 0;
    // Takes an exclusive lock on a byte range; `wait` as for LockShared.
    // Default: stores 0x4000e unless an error is pending.
    virtual void LockExclusive(uint64_t offset, uint64_t length, bool wait);
};

// A random-access input and output file.
class rio_file : public ri_file, public ro_file {
};
