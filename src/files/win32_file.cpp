/*
 * Carries out synchronous file operations on a Windows handle, from plain reads and writes to
 * locks, sparse ranges and disk sector lookup. A failure is stored in the object with SetError,
 * and reads, writes, locks and control requests return at once while an error is pending, so the
 * first failure stops the work that follows. The file position lives in the handle and is shared
 * by all these calls; code that needs an absolute place seeks first. The uncached variant replaces
 * Write alone: it sends whole sectors straight to the system and passes leftover pieces through a
 * read, patch and write of one sector. Rarer operations enter through IOCTL, which picks the
 * request record by its command number.
 */
#include "files/win32_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include <windows.h>

#include "files/dir.h"

namespace {

// Windows error codes met here, by number so that they do not depend on which
// of them a platform header happens to name.
constexpr DWORD kErrorLockViolation = 33;
constexpr DWORD kErrorHandleDiskFull = 39;
constexpr DWORD kErrorDiskFull = 112;
constexpr DWORD kErrorMoreData = 234;
constexpr DWORD kErrorIoDevice = 1117;
constexpr DWORD kErrorNoSystemResources = 1450;
constexpr DWORD kErrorWorkingSetQuota = 1453;

// Reads are split no finer than this when the system lacks resources.
constexpr uint32_t kMinReadChunk = 4096;

// File-system control codes (device 9, the file system).
constexpr DWORD kFsctlGetRetrievalPointers = 0x00090073;
constexpr DWORD kFsctlQueryAllocatedRanges = 0x000940CF;
constexpr DWORD kFsctlSetCompression = 0x0009C040;
constexpr DWORD kFsctlSetSparse = 0x000900C4;
constexpr DWORD kFsctlSetZeroData = 0x000980C8;

constexpr USHORT kCompressionFormatNone = 0;
constexpr USHORT kCompressionFormatDefault = 1;

constexpr DWORD kLockExclusive = 0x2;        // LOCKFILE_EXCLUSIVE_LOCK
constexpr DWORD kLockFailImmediately = 0x1;  // LOCKFILE_FAIL_IMMEDIATELY

constexpr DWORD kAttributeCompressed = 0x800;
constexpr DWORD kAttributeEncrypted = 0x4000;

// Byte layouts of the native and control records used below.
struct io_status {
    // The union is as wide as a pointer, so information lands at the offset the system expects in
    // both 32-bit and 64-bit builds.
    union {
        NTSTATUS status;
        void* pointer;
    };
    ULONG_PTR information;
};
struct basic_information {  // information class 4
    int64_t creation_time;
    int64_t last_access_time;
    int64_t last_write_time;
    int64_t change_time;
    uint32_t attributes;
    // Four 8-byte times and the attributes make 36 bytes; this field brings the record to the 40
    // bytes that the assertion below checks and that the query passes as its size.
    uint32_t padding;
};
static_assert(sizeof(basic_information) == 40);
struct fs_size_information {  // volume information class 3
    int64_t total_units;
    int64_t available_units;
    uint32_t sectors_per_unit;
    uint32_t bytes_per_sector;
};
static_assert(sizeof(fs_size_information) == 24);
// Has room for a single extent. A file with more extents makes the control call report
// kErrorMoreData while still filling this one, and the caller treats that as success.
struct retrieval_pointers_one {
    uint32_t extent_count;
    uint32_t padding;
    int64_t starting_vcn;
    int64_t next_vcn;
    int64_t lcn;
};
static_assert(sizeof(retrieval_pointers_one) == 32);
struct zero_data_range {
    int64_t file_offset;
    int64_t beyond_final_zero;
};

constexpr ULONG kFileBasicInformation = 4;
constexpr ULONG kFileIoPriorityHintInformation = 43;
constexpr ULONG kFileFsSizeInformation = 3;

using NtQueryInformationFileFn = NTSTATUS(WINAPI*)(HANDLE, io_status*, void*, ULONG, ULONG);
using NtSetInformationFileFn = NTSTATUS(WINAPI*)(HANDLE, io_status*, void*, ULONG, ULONG);
using NtQueryVolumeInformationFileFn = NTSTATUS(WINAPI*)(HANDLE, io_status*, void*, ULONG, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(WINAPI*)(NTSTATUS);

// The native entry points, looked up once per process.
struct native_entries {
    NtQueryInformationFileFn queryInformation = nullptr;
    NtQueryVolumeInformationFileFn queryVolume = nullptr;
    RtlNtStatusToDosErrorFn statusToDos = nullptr;
    NtSetInformationFileFn setInformation = nullptr;
};

// Through void(*)(), the generic function pointer type.
template <class Function>
Function LookUp(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// The function-local static is initialised once, even when several threads arrive together. An
// entry that cannot be found stays null, so a caller must test the pointers it needs before using
// them.
const native_entries& GetNativeEntries()
{
    static const native_entries entries = [] {
        native_entries found;
        HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
        if (ntdll == nullptr)
            return found;
        found.queryInformation = LookUp<NtQueryInformationFileFn>(ntdll, "NtQueryInformationFile");
        found.queryVolume = LookUp<NtQueryVolumeInformationFileFn>(ntdll, "NtQueryVolumeInformationFile");
        found.statusToDos = LookUp<RtlNtStatusToDosErrorFn>(ntdll, "RtlNtStatusToDosError");
        found.setInformation = LookUp<NtSetInformationFileFn>(ntdll, "NtSetInformationFile");
        return found;
    }();
    return entries;
}

bool IsDiskFull(DWORD error)
{
    return error == kErrorHandleDiskFull || error == kErrorDiskFull;
}

Common::Error CallError(const Common::ErrorLocation& location, const char* function, uint32_t code)
{
    return win32_call_error(location, function, code, file_error_text(code));
}

// A block of whole sectors aligned as uncached transfers want it.
struct sector_block {
    explicit sector_block(uint32_t unit)
        : alignment(std::min<uint32_t>(unit & (~unit + 1), 4096)),
          data(static_cast<uint8_t*>(::operator new(unit, std::align_val_t(alignment), std::nothrow)))
    {
        if (data != nullptr)
            std::memset(data, 0, unit);
    }
    ~sector_block()
    {
        // Memory from the aligned operator new has to go back through the aligned operator delete
        // with the same alignment, which is why the alignment is kept as a field.
        if (data != nullptr)
            ::operator delete(data, std::align_val_t(alignment), std::nothrow);
    }
    sector_block(const sector_block&) = delete;
    sector_block& operator=(const sector_block&) = delete;

    uint32_t alignment;
    uint8_t* data;
};

}  // namespace

// Pairs with the std::malloc in GetAllocationMap, so a map from there must be released here and
// not with delete. A null map is accepted, as std::free ignores it.
void win32_file_free_allocation_map(win32_file_allocation_map* map) noexcept
{
    std::free(map);
}

// The handle must have been opened for synchronous use: reads and writes pass no OVERLAPPED record
// and rely on the handle's own position.
win32_file::win32_file(HANDLE handle) noexcept : handle_(handle)
{
}

win32_file::~win32_file() = default;

// Loops until the size is met, the file ends or an error is stored. A short count without an error
// means the end of the file; after an error, the count still tells how many bytes earlier chunks
// delivered.
void win32_file::Read(void* buffer, uint32_t size, uint32_t* got)
{
    if (got != nullptr)
        *got = 0;
    if (has_error())
        return;
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    uint32_t remaining = size;
    uint32_t chunk = size;
    while (remaining > 0) {
        chunk = std::min(chunk, remaining);
        DWORD done = 0;
        BOOL ok = ::ReadFile(handle_.Get(), bytes, chunk, &done, nullptr);
        // A range locked by another handle may be released at any moment:
        // one more try before giving up.
        if (!ok && ::GetLastError() == kErrorLockViolation) {
            done = 0;
            ok = ::ReadFile(handle_.Get(), bytes, chunk, &done, nullptr);
        }
        if (!ok) {
            if (::GetLastError() == kErrorNoSystemResources && chunk > kMinReadChunk) {
                // The same bytes are asked for again in a smaller piece. A chunk of 10000 goes to
                // 5000, then to 4096, and a refusal at 4096 becomes an error. The smaller chunk
                // stays in use for the rest of this call.
                chunk = std::max((chunk + 1) / 2, kMinReadChunk);
                continue;
            }
            SetError(CallError(COMMON_LOCATION, "ReadFile", kFileErrorRead));
            break;
        }
        if (done > chunk) {
            // More than asked cannot be trusted; the buffer may be overrun.
            SetError(make_file_error(COMMON_LOCATION, kFileErrorRead));
            break;
        }
        total += done;
        if (done != chunk)
            break;  // the end of the file
        bytes += chunk;
        remaining -= chunk;
    }
    if (got != nullptr)
        *got = total;
}

// A short count can come without an error, when the medium accepts nothing more. Callers therefore
// have to compare the written count with the size as well as check the error.
void win32_file::Write(const void* buffer, uint32_t size, uint32_t* written)
{
    if (written != nullptr)
        *written = 0;
    if (has_error())
        return;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t total = 0;
    uint32_t remaining = size;
    uint32_t chunk = size;
    while (remaining > 0) {
        chunk = std::min(chunk, remaining);
        DWORD done = 0;
        if (!::WriteFile(handle_.Get(), bytes, chunk, &done, nullptr)) {
            // A full disk may still take a smaller chunk: halve below. Every
            // other refusal (access denied, write protection, a bad
            // parameter...) is its own error, not a full disk.
            if (!IsDiskFull(::GetLastError())) {
                SetError(CallError(COMMON_LOCATION, "WriteFile", kFileErrorWrite));
                break;
            }
        }
        // Reached both when the disk is full and when the call succeeds but takes nothing. The
        // chunk is halved, rounding up, until a single byte is refused: 5, 3, 2, 1, then stop.
        // This fills the space that is left before giving up.
        if (done == 0) {
            if (chunk < 2)
                break;  // the medium takes no more: a short count, no error
            chunk = (chunk + 1) / 2;
            continue;
        }
        if (done > chunk) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorWrite));
            break;
        }
        // A partial write goes on with the rest.
        total += done;
        // Advances by what was taken and not by the chunk, unlike Read, because a partial write is
        // not an end condition here.
        remaining -= done;
        bytes += done;
    }
    if (written != nullptr)
        *written = total;
}

void win32_file::Flush()
{
    if (has_error())
        return;
    if (!::FlushFileBuffers(handle_.Get()))
        SetError(CallError(COMMON_LOCATION, "FlushFileBuffers", kFileErrorWrite));
}

// SetEndOfFile cuts or extends the file at the current position, so the position is saved, moved
// to the new size and put back afterwards, also when the cut fails. After shrinking, the restored
// position may lie beyond the new end.
void win32_file::Truncate(uint64_t size)
{
    if (has_error())
        return;
    const uint64_t position = SeekRel(0);
    Seek(static_cast<int64_t>(size));
    if (has_error())
        return;
    if (!::SetEndOfFile(handle_.Get()))
        SetError(CallError(COMMON_LOCATION, "SetEndOfFile", kFileErrorWrite));
    Seek(static_cast<int64_t>(position));
}

// Does not stop at a pending error, so that cleanup code can still move the position after a
// failure. It returns 0 on failure, which is also a valid position; only has_error tells the two
// apart.
uint64_t win32_file::SeekWith(int64_t distance, DWORD method)
{
    // The 64-bit distance is passed as two halves, and high also receives the upper half of the
    // new position. A distance of -1 becomes high -1 and low -1, which the system joins back into
    // -1. If high comes back as 1 and the result is 0, the position is 4294967296.
    LONG high = static_cast<LONG>(static_cast<uint64_t>(distance) >> 32);
    const auto low = static_cast<LONG>(static_cast<uint32_t>(static_cast<uint64_t>(distance)));
    // INVALID_SET_FILE_POINTER is also a valid low half: only the last error
    // tells a failure, so it must not be left over from an earlier call.
    ::SetLastError(0);
    const DWORD result = ::SetFilePointer(handle_.Get(), low, &high, method);
    if (result == INVALID_SET_FILE_POINTER && ::GetLastError() != 0) {
        // The first error stays when one is already pending.
        if (!has_error())
            SetError(CallError(COMMON_LOCATION, "SetFilePointer", kFileErrorSeek));
        return 0;
    }
    return (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | result;
}

uint64_t win32_file::Seek(int64_t position)
{
    return SeekWith(position, FILE_BEGIN);
}

uint64_t win32_file::SeekRel(int64_t distance)
{
    return SeekWith(distance, FILE_CURRENT);
}

uint64_t win32_file::SeekEnd(int64_t distance)
{
    return SeekWith(distance, FILE_END);
}

// With wait set, the call blocks until the range is free; without it, a range held by someone else
// becomes a kFileErrorLock error at once.
void win32_file::Lock(uint64_t offset, uint64_t length, bool exclusive, bool wait)
{
    if (has_error())
        return;
    DWORD flags = exclusive ? kLockExclusive : 0;
    if (!wait)
        flags |= kLockFailImmediately;
    // On a synchronous handle this record only carries the start of the range, split into two
    // 32-bit halves. The file position is neither used nor moved.
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (!::LockFileEx(handle_.Get(), flags, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                      &overlapped))
        SetError(CallError(COMMON_LOCATION, "LockFileEx", kFileErrorLock));
}

void win32_file::LockShared(uint64_t offset, uint64_t length, bool wait)
{
    Lock(offset, length, false, wait);
}

void win32_file::LockExclusive(uint64_t offset, uint64_t length, bool wait)
{
    Lock(offset, length, true, wait);
}

// The range must match one that was locked: Windows does not release part of a lock, nor two
// adjacent locks in one call.
void win32_file::Unlock(uint64_t offset, uint64_t length)
{
    if (has_error())
        return;
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (!::UnlockFileEx(handle_.Get(), 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &overlapped))
        SetError(CallError(COMMON_LOCATION, "UnlockFileEx", kFileErrorLock));
}

// Returns a malloc'ed map that the caller must release with win32_file_free_allocation_map, or
// null with the error stored. A count of 0 is a valid result and means that nothing in the range
// is allocated.
win32_file_allocation_map* win32_file::GetAllocationMap(int64_t offset, int64_t length)
{
    if (has_error())
        return nullptr;
    struct {
        int64_t offset;
        int64_t length;
    } input{offset, length};
    // DeviceIoControl sizes are 32-bit: the capacity stops well below that.
    constexpr size_t kMaxCapacity = 0x0FFFFFFF / sizeof(win32_file_range);
    // The number of ranges is not known beforehand, so the whole query is repeated with room for
    // 1, 2, 4, 8 and so on until the answer fits. Each round starts again from the same input and
    // drops the previous buffer.
    for (size_t capacity = 1;; capacity *= 2) {
        if (capacity > kMaxCapacity) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
            return nullptr;
        }
        // The ranges follow the map's leading fields in the same block, so the size is counted
        // from the offset of ranges and not from the size of the whole struct.
        const size_t bytes = offsetof(win32_file_allocation_map, ranges) + sizeof(win32_file_range) * capacity;
        auto* map = static_cast<win32_file_allocation_map*>(std::malloc(bytes));
        if (map == nullptr) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
            return nullptr;
        }
        DWORD returned = 0;
        if (::DeviceIoControl(handle_.Get(), kFsctlQueryAllocatedRanges, &input, sizeof(input), map->ranges,
                              static_cast<DWORD>(sizeof(win32_file_range) * capacity), &returned, nullptr)) {
            if (returned % sizeof(win32_file_range) != 0) {
                std::free(map);
                SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
                return nullptr;
            }
            map->count = returned / sizeof(win32_file_range);
            return map;
        }
        // Taken before std::free, which may change the thread's last error.
        const DWORD error = ::GetLastError();
        std::free(map);
        if (error != kErrorMoreData) {
            ::SetLastError(error);
            SetError(CallError(COMMON_LOCATION, "FSCTL_QUERY_ALLOCATED_RANGES", kFileErrorNotSupported));
            return nullptr;
        }
    }
}

// Works on a bare handle and returns the error instead of storing it, so it needs no file object
// state.
Common::Error win32_file::SetCompressAttributes(HANDLE handle, bool compress)
{
    USHORT format = compress ? kCompressionFormatDefault : kCompressionFormatNone;
    DWORD returned = 0;
    if (!::DeviceIoControl(handle, kFsctlSetCompression, &format, sizeof(format), nullptr, 0, &returned, nullptr))
        return CallError(COMMON_LOCATION, "FSCTL_SET_COMPRESSION", kFileErrorNotSupported);
    return Common::NoError();
}

// The command alone decides which record type the request is cast to, so a caller must set the
// command that belongs to the record it passes. A null request and unknown commands go to the base
// class.
void win32_file::IOCTL(file_ioctl_request* request)
{
    if (has_error())
        return;
    if (request == nullptr) {
        file_object::IOCTL(request);
        return;
    }
    switch (request->command) {
    case kWin32FileIoctlGetSector: {
        auto& r = *static_cast<win32_file_gsec_request*>(request);
        const native_entries& nt = GetNativeEntries();
        if (nt.queryInformation == nullptr || nt.queryVolume == nullptr || nt.statusToDos == nullptr) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
            return;
        }
        io_status status{};
        basic_information basic{};
        NTSTATUS rc = nt.queryInformation(handle_.Get(), &status, &basic, sizeof(basic), kFileBasicInformation);
        if (rc < 0) {
            ::SetLastError(nt.statusToDos(rc));
            SetError(CallError(COMMON_LOCATION, "NtQueryInformationFile", kFileErrorNotSupported));
            return;
        }
        // Compressed and encrypted data is not where the extents say.
        if ((basic.attributes & (kAttributeCompressed | kAttributeEncrypted)) != 0) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
            return;
        }
        fs_size_information volume{};
        rc = nt.queryVolume(handle_.Get(), &status, &volume, sizeof(volume), kFileFsSizeInformation);
        if (rc < 0) {
            ::SetLastError(nt.statusToDos(rc));
            SetError(CallError(COMMON_LOCATION, "NtQueryVolumeInformationFile", kFileErrorNotSupported));
            return;
        }
        const uint64_t position = SeekRel(0);
        if (has_error())
            return;
        const uint64_t bytesPerSector = volume.bytes_per_sector;
        const uint64_t sectorsPerUnit = volume.sectors_per_unit;
        // The lookup answers for whole sectors, so the position has to sit on a sector boundary.
        // The zero tests come first because the modulo here and the divisions below would
        // otherwise divide by zero.
        if (bytesPerSector == 0 || sectorsPerUnit == 0 || static_cast<int64_t>(position) < 0 ||
            position % bytesPerSector != 0) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorEndOfFile));
            return;
        }
        // The byte position is turned into a cluster number and a sector within that cluster. With
        // 512-byte sectors and 8 sectors per cluster, position 20992 is sector 41, which is
        // cluster 5, sector 1.
        const uint64_t sectorIndex = position / bytesPerSector;
        const auto vcn = static_cast<int64_t>(sectorIndex / sectorsPerUnit);
        const uint64_t inUnit = sectorIndex % sectorsPerUnit;
        int64_t startingVcn = vcn;
        retrieval_pointers_one out{};
        DWORD returned = 0;
        if (!::DeviceIoControl(handle_.Get(), kFsctlGetRetrievalPointers, &startingVcn, sizeof(startingVcn), &out,
                               sizeof(out), &returned, nullptr) &&
            ::GetLastError() != kErrorMoreData) {
            SetError(CallError(COMMON_LOCATION, "FSCTL_GET_RETRIEVAL_POINTERS", kFileErrorEndOfFile));
            return;
        }
        // The returned extent may begin before the cluster asked for, so it is checked to contain
        // that cluster. The arithmetic below relies on this, as it keeps both the distance into
        // the extent and the remaining count from going negative.
        if (returned < sizeof(out) || out.extent_count == 0 || out.starting_vcn > vcn || vcn >= out.next_vcn) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorEndOfFile));
            return;
        }
        // An lcn of -1 marks a hole with no place on the disk and is passed on as sector -1.
        // Otherwise, for cluster 5 sector 1 in an extent covering clusters 4 to 9 at lcn 100, the
        // sector is (100 - 4 + 5) * 8 + 1 = 809.
        r.sector = out.lcn == -1
                       ? -1
                       : static_cast<int64_t>((out.lcn - out.starting_vcn + vcn) * static_cast<int64_t>(sectorsPerUnit) +
                                              static_cast<int64_t>(inUnit));
        // Counts the sectors from the position to the end of the extent, for a hole as well. In
        // the same example this is (10 - 5) * 8 - 1 = 39.
        r.count = static_cast<uint64_t>(out.next_vcn - vcn) * sectorsPerUnit - inUnit;
        r.done = true;
        return;
    }
    case kWin32FileIoctlDeviceControl: {
        auto& r = *static_cast<win32_file_wioc_request*>(request);
        DWORD returned = 0;
        // A failure is reported in the request's windows_error and not stored in the file, so the
        // object stays usable after a control code that the device refuses.
        if (::DeviceIoControl(handle_.Get(), r.control_code, r.input, r.input_size, r.output, r.output_size, &returned,
                              nullptr)) {
            r.returned = returned;
            r.windows_error = 0;
        } else {
            r.returned = 0;
            r.windows_error = ::GetLastError();
        }
        return;
    }
    case kWin32FileIoctlPriorityHint: {
        auto& r = *static_cast<win32_file_sphi_request*>(request);
        const native_entries& nt = GetNativeEntries();
        if (nt.setInformation == nullptr) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
            return;
        }
        io_status status{};
        uint32_t hint = r.hint;
        const NTSTATUS rc = nt.setInformation(handle_.Get(), &status, &hint, sizeof(hint), kFileIoPriorityHintInformation);
        if (rc < 0) {
            // The native status is attached to the error directly, so this command needs only
            // setInformation and not the status conversion entry.
            Common::Error error = make_file_error(COMMON_LOCATION, kFileErrorWrite);
            error.AddNTStatus(rc);
            SetError(std::move(error));
        }
        return;
    }
    case kWin32FileIoctlAllocationMap: {
        auto& r = *static_cast<win32_file_alcm_request*>(request);
        // On failure the map is null and the error is stored in the file. On success the map
        // belongs to the caller.
        r.map = GetAllocationMap(r.offset, r.length);
        return;
    }
    case kWin32FileIoctlSetTimes: {
        auto& r = *static_cast<win32_file_sftm_request*>(request);
        // A time of 0 is passed as no time, which leaves it unchanged.
        auto toFileTime = [](int64_t ms, FILETIME& ft) -> FILETIME* {
            if (ms == 0)
                return nullptr;
            const uint64_t value = ms_to_filetime(ms);
            ft.dwLowDateTime = static_cast<DWORD>(value);
            ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
            return &ft;
        };
        // The lambda returns pointers to these variables, so they have to outlive the SetFileTime
        // call.
        FILETIME creation{};
        FILETIME access{};
        FILETIME modification{};
        if (!::SetFileTime(handle_.Get(), toFileTime(r.creation_time, creation), toFileTime(r.access_time, access),
                           toFileTime(r.modification_time, modification)))
            SetError(CallError(COMMON_LOCATION, "SetFileTime", kFileErrorWrite));
        return;
    }
    case kWin32FileIoctlCompress: {
        auto& r = *static_cast<win32_file_cmpr_request*>(request);
        SetError(SetCompressAttributes(handle_.Get(), r.compress));
        return;
    }
    case kWin32FileIoctlZeroData: {
        auto& r = *static_cast<win32_file_sdat_request*>(request);
        DWORD returned = 0;
        // The file is marked sparse first, since only then can zeroing a range give its disk space
        // back; on an ordinary file the zeros would keep their clusters. The mark stays on the
        // file afterwards.
        if (!::DeviceIoControl(handle_.Get(), kFsctlSetSparse, nullptr, 0, nullptr, 0, &returned, nullptr)) {
            SetError(CallError(COMMON_LOCATION, "FSCTL_SET_SPARSE", kFileErrorWrite));
            return;
        }
        // The second value is the first byte after the range, not its length: offset 4096 and
        // length 8192 give 4096 and 12288.
        zero_data_range range{r.offset, r.offset + r.length};
        if (!::DeviceIoControl(handle_.Get(), kFsctlSetZeroData, &range, sizeof(range), nullptr, 0, &returned, nullptr))
            SetError(CallError(COMMON_LOCATION, "FSCTL_SET_ZERO_DATA", kFileErrorWrite));
        return;
    }
    default:
        file_object::IOCTL(request);
        return;
    }
}

// A unit of 0 is replaced by 512, because the unit is used as a divisor throughout the class.
win32_nocache_file::win32_nocache_file(HANDLE handle, uint32_t unit) noexcept
    : win32_file(handle), unit_(unit != 0 ? unit : 512)
{
}

// Works in up to three steps: finish a sector left incomplete at the end of the file, write whole
// sectors, then write the tail. With a unit of 512, writing 1000 bytes at 0 sends 512 directly and
// 488 as a tail. A following write of 100 puts 24 bytes into that sector and 76 into the next,
// ending the file at 1100.
void win32_nocache_file::Write(const void* buffer, uint32_t size, uint32_t* written)
{
    if (written != nullptr)
        *written = 0;
    if (has_error())
        return;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t total = 0;
    uint32_t rest = size;
    uint32_t chunk = std::min(size, max_chunk_);
    // Shrinks the chunk after the system refused it for lack of resources;
    // false when it cannot get smaller.
    auto shrink = [&]() {
        if (chunk <= unit_)
            return false;
        // Goes halfway towards one unit and rounds down to whole units: with 512, a chunk of 65536
        // becomes 33024 and then 32768. Storing it in max_chunk_ makes later writes on this object
        // start at the smaller size.
        chunk = (chunk + unit_) / 2;
        chunk -= chunk % unit_;
        max_chunk_ = chunk;
        return true;
    };
    // A file position left inside the last sector by an earlier tail: the
    // rest of that sector goes through a sector rewrite, so that a run of
    // writes of any size goes on where the previous one ended. Any other
    // unaligned position is left to the system, which refuses it.
    const uint64_t start = rest > 0 ? SeekRel(0) : 0;
    if (has_error())
        return;
    if (const uint32_t head = static_cast<uint32_t>(start % unit_); head != 0) {
        LARGE_INTEGER end{};
        const uint64_t position = start;
        if (::GetFileSizeEx(handle_.Get(), &end) && static_cast<uint64_t>(end.QuadPart) == position) {
            // Takes no more than the sector still holds. If the data ends inside it, rest becomes
            // 0 and both later steps are skipped.
            const uint32_t part = std::min(rest, unit_ - head);
            if (!WritePartialSector(position - head, head, bytes, part)) {
                if (written != nullptr)
                    *written = 0;
                return;
            }
            total += part;
            rest -= part;
            bytes += part;
            chunk = std::min(rest, max_chunk_);
        }
    }
    while (rest >= unit_) {
        chunk = std::min(chunk, rest);
        // Keeps each transfer a whole number of units. It also rounds the result of the disk-full
        // halving below, where 1024 becomes 768 and then 512 here.
        chunk -= chunk % unit_;
        DWORD done = 0;
        if (!::WriteFile(handle_.Get(), bytes, chunk, &done, nullptr)) {
            const DWORD error = ::GetLastError();
            // Lack of resources (the working-set quota included): smaller
            // chunks, remembered for later writes.
            if (error == kErrorIoDevice || error == kErrorNoSystemResources || error == kErrorWorkingSetQuota) {
                // A retry is made only when nothing was transferred, as the same bytes are sent
                // again from the same place.
                if (done != 0 || !shrink()) {
                    ::SetLastError(error);
                    SetError(CallError(COMMON_LOCATION, "WriteFileNoCache", kFileErrorWrite));
                    break;
                }
                continue;
            }
            if (!IsDiskFull(error)) {
                ::SetLastError(error);
                SetError(CallError(COMMON_LOCATION, "WriteFileNoCache", kFileErrorWrite));
                break;
            }
        }
        if (done == 0) {
            if (chunk <= unit_)
                break;  // the medium takes no more: a short count, no error
            chunk = (chunk + unit_) / 2;
            continue;
        }
        if (done > chunk) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorWrite));
            break;
        }
        total += done;
        rest -= done;
        bytes += done;
    }
    // The part smaller than one sector cannot go straight to the device.
    if (!has_error() && rest > 0 && rest < unit_ && total + rest == size) {
        const uint64_t position = SeekRel(0);
        if (!has_error() && WritePartialSector(position, 0, bytes, rest))
            total += rest;
    }
    if (written != nullptr)
        *written = total;
}

// The sector must be a multiple of the unit, and offset plus size must not exceed the unit, or the
// copy would run past the block. A false result can come without a stored error, when the device
// takes nothing, so the caller must test both.
bool win32_nocache_file::WritePartialSector(uint64_t sector, uint32_t offset, const uint8_t* data, uint32_t size)
{
    // Read the sector, put the data over it at the offset, write the whole
    // sector back, then end the file after the data when the sector reached
    // past the old end. Bytes of the sector outside the data that the file
    // already had stay as they were; the position ends after the data.
    sector_block block(unit_);
    if (block.data == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return false;
    }
    const uint64_t after = sector + offset + size;
    Seek(static_cast<int64_t>(sector));
    if (has_error())
        return false;
    DWORD existing = 0;
    // At or beyond the end of the file this read succeeds with fewer bytes or none. The block was
    // zeroed beforehand, so whatever the file did not supply is written as zeros.
    if (!::ReadFile(handle_.Get(), block.data, unit_, &existing, nullptr)) {
        SetError(CallError(COMMON_LOCATION, "ReadFile", kFileErrorWrite));
        // Puts the position back where the data was to begin, since the read or the seek before it
        // moved it. A seek that fails here does not replace the error already stored.
        Seek(static_cast<int64_t>(sector + offset));
        return false;
    }
    if (existing > unit_)
        existing = unit_;
    std::memcpy(block.data + offset, data, size);
    // The read moved the position forward, so it has to return to the start of the sector before
    // the write.
    Seek(static_cast<int64_t>(sector));
    if (has_error())
        return false;
    DWORD done = 0;
    if (!::WriteFile(handle_.Get(), block.data, unit_, &done, nullptr)) {
        SetError(CallError(COMMON_LOCATION, "WriteFileNoCache", kFileErrorWrite));
        Seek(static_cast<int64_t>(sector + offset));
        return false;
    }
    if (done == 0) {
        // Nothing taken: the caller's count stays short.
        Seek(static_cast<int64_t>(sector + offset));
        return false;
    }
    if (done != unit_) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorWrite));
        return false;
    }
    // The full sector write has made the file longer than its data. The new end is the later of
    // the old end and the end of the data: with 300 old bytes in the sector and 100 new ones at
    // offset 0, the file still ends at byte 300 of the sector.
    if (existing < unit_) {
        Seek(static_cast<int64_t>(std::max<uint64_t>(sector + existing, after)));
        if (has_error())
            return false;
        if (!::SetEndOfFile(handle_.Get())) {
            SetError(CallError(COMMON_LOCATION, "SetEndOfFile", kFileErrorWrite));
            return false;
        }
    }
    // The position stands at the sector's end or at the new end of the file, so it is moved to
    // just after the data, where the next write goes on.
    Seek(static_cast<int64_t>(after));
    return !has_error();
}
