// Files over a Windows file handle: `win32_file` (a random-access input and
// output file) and `win32_nocache_file` (its variant for handles opened with
// FILE_FLAG_NO_BUFFERING, whose transfers are whole sectors).
//
// Every read, write, seek, lock and truncation of a real file ends here. The
// object owns its handle and closes it when deleted, also after errors. It
// keeps the failure convention of file_object: a failing operation stores its
// error (code of the file layer, field "function" naming the system call,
// Windows error as cause) and later operations do nothing until the error is
// taken; only the seeks act while an error is pending.
//
// One thread at a time uses an object.
#pragma once

#include <cstdint>

#include <windows.h>

#include "files/file_object.h"
#include "foundation/unique_handle.h"

// IOCTL command records of win32_file. Each begins with the command code whose
// bytes in memory are the command's letters; times are milliseconds since
// 1970-01-01 UTC.

// GSEC: the physical sector of the current position and the length of the
// contiguous run from there (sector -1: not allocated).
struct win32_file_gsec_request : file_ioctl_request {
    int64_t sector = 0;   // out
    uint64_t count = 0;   // out
    bool done = false;    // out
};

// WIOC: a raw DeviceIoControl on the handle. Its outcome is reported here
// only (returned, windows_error); nothing is stored in the object.
struct win32_file_wioc_request : file_ioctl_request {
    uint32_t control_code = 0;
    void* input = nullptr;
    uint32_t input_size = 0;
    void* output = nullptr;
    uint32_t output_size = 0;
    uint32_t returned = 0;       // out
    uint32_t windows_error = 0;  // out: 0 on success
};

// SPHI: sets the I/O priority hint of the handle.
struct win32_file_sphi_request : file_ioctl_request {
    uint32_t hint = 0;
};

// The allocated ranges of a sparse file: a count followed by that many
// ranges, exactly as the file system reports them. One heap block that the
// caller frees with win32_file_free_allocation_map.
struct win32_file_range {
    int64_t offset;
    int64_t length;
};
struct win32_file_allocation_map {
    uint32_t count;
    win32_file_range ranges[1];  // `count` ranges in one block
};
void win32_file_free_allocation_map(win32_file_allocation_map* map) noexcept;

// ALCM: the allocated ranges within [offset, offset + length).
struct win32_file_alcm_request : file_ioctl_request {
    int64_t offset = 0;
    int64_t length = 0;
    win32_file_allocation_map* map = nullptr;  // out: owned by the caller, null on failure
};

// SFTM: sets the file times; 0 leaves a time unchanged.
struct win32_file_sftm_request : file_ioctl_request {
    int64_t modification_time = 0;
    int64_t creation_time = 0;
    int64_t access_time = 0;
};

// CMPR: switches file-system compression on or off.
struct win32_file_cmpr_request : file_ioctl_request {
    bool compress = false;
};

// SDAT: makes the file sparse and deallocates (zeroes) a range.
struct win32_file_sdat_request : file_ioctl_request {
    int64_t offset = 0;
    int64_t length = 0;
};

inline constexpr uint32_t kWin32FileIoctlGetSector = make_ioctl_command("GSEC");
inline constexpr uint32_t kWin32FileIoctlDeviceControl = make_ioctl_command("WIOC");
inline constexpr uint32_t kWin32FileIoctlPriorityHint = make_ioctl_command("SPHI");
inline constexpr uint32_t kWin32FileIoctlAllocationMap = make_ioctl_command("ALCM");
inline constexpr uint32_t kWin32FileIoctlSetTimes = make_ioctl_command("SFTM");
inline constexpr uint32_t kWin32FileIoctlCompress = make_ioctl_command("CMPR");
inline constexpr uint32_t kWin32FileIoctlZeroData = make_ioctl_command("SDAT");

class win32_file : public rio_file {
public:
    // Takes over the handle; no system call.
    explicit win32_file(HANDLE handle) noexcept;
    // Closes the handle.
    ~win32_file() override;

    using i_file::Read;
    using o_file::Write;

    // Up to `size` bytes at the current position; a short count without a
    // stored error means the end of the file.
    void Read(void* buffer, uint32_t size, uint32_t* got) override;
    // Writes at the current position. Partial transfers are continued; a
    // short count without a stored error means the medium takes no more
    // (a full disk). Any other refusal is stored as its own error.
    void Write(const void* buffer, uint32_t size, uint32_t* written) override;
    void Flush() override;
    // Sets the end of the file; the current position is kept.
    void Truncate(uint64_t size) override;
    // The seeks act even while an error is pending; they answer the new
    // absolute position, 0 on failure.
    uint64_t Seek(int64_t position) override;
    uint64_t SeekRel(int64_t distance) override;
    uint64_t SeekEnd(int64_t distance) override;
    void LockShared(uint64_t offset, uint64_t length, bool wait) override;
    void LockExclusive(uint64_t offset, uint64_t length, bool wait) override;
    void Unlock(uint64_t offset, uint64_t length) override;
    // The commands GSEC, WIOC, SPHI, ALCM, SFTM, CMPR and SDAT (records
    // above); any other code stores 0x4000e.
    void IOCTL(file_ioctl_request* request) override;

    // The allocated ranges within [offset, offset + length), or null with the
    // error stored.
    win32_file_allocation_map* GetAllocationMap(int64_t offset, int64_t length);
    // Switches file-system compression of any handle; the error is returned,
    // empty on success.
    static Common::Error SetCompressAttributes(HANDLE handle, bool compress);

    HANDLE GetHandle() const noexcept { return handle_.Get(); }

protected:
    uint64_t SeekWith(int64_t distance, DWORD method);
    void Lock(uint64_t offset, uint64_t length, bool exclusive, bool wait);

    Common::UniqueFileHandle handle_;
};

class win32_nocache_file : public win32_file {
public:
    // `unit`: the sector size of the file's volume; every transfer is a
    // multiple of it (0 counts as 512).
    win32_nocache_file(HANDLE handle, uint32_t unit) noexcept;

    using o_file::Write;

    // Writes whole sectors straight to the device. A last part smaller than
    // one sector is written through one sector read and rewritten in place,
    // and the end of the file is then set after the data (or an error is
    // stored); so the count covers all the data or an error stands.
    void Write(const void* buffer, uint32_t size, uint32_t* written) override;

    uint32_t GetUnit() const noexcept { return unit_; }
    // The largest write the system has accepted so far (0xFFFFFFFF: no limit
    // found yet).
    uint32_t GetMaxChunk() const noexcept { return max_chunk_; }

private:
    // Writes `size` bytes at `offset` of the sector that starts at `sector`
    // through a rewrite of the whole sector; false when nothing was written.
    bool WritePartialSector(uint64_t sector, uint32_t offset, const uint8_t* data, uint32_t size);

    uint32_t unit_;
    uint32_t max_chunk_ = 0xFFFFFFFFu;
};
