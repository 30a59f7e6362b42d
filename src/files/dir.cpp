/*
 * Supplies the shared base behaviour of the directory interfaces: optional operations answer with
 * an empty value or store a not-supported error, and a concrete directory overrides those it can
 * carry out. Beside them stand pure conversions of drive types, entry attributes and file times,
 * and the search for the parent part of a path. the_identifier keeps its name and id bytes in one
 * reference-counted block that clones share and the last owner frees. The default ResolveSymLinks
 * joins these pieces: it opens the directory itself and pairs it with a clone of the identifier,
 * both owned by the caller.
 */
#include "files/dir.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

// ---- type codes and times ----

uint32_t drive_type_code(uint32_t windowsDriveType) noexcept
{
    // 0, 1 and values above 6 end in the default branch, so every input gives a valid code.
    switch (windowsDriveType) {
    case 2: return kTypeDriveRemovable;  // DRIVE_REMOVABLE
    case 3: return kTypeDriveFixed;      // DRIVE_FIXED
    case 4: return kTypeDriveRemote;     // DRIVE_REMOTE
    case 5: return kTypeDriveCdrom;      // DRIVE_CDROM
    case 6: return kTypeDriveRamDisk;    // DRIVE_RAMDISK
    default: return kTypeDriveUnknown;
    }
}

namespace {

constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeReparsePoint = 0x400;
constexpr uint32_t kAttributeOffline = 0x1000;

constexpr uint32_t kTagSymlink = 0xA000000C;
constexpr uint32_t kTagAppExecLink = 0x8000001B;
constexpr uint32_t kTagDfs = 0x8000000A;
constexpr uint32_t kTagDfsr = 0x80000012;
constexpr uint32_t kTagClusterSharedVolume = 0x80000009;
constexpr uint32_t kTagNameSurrogateBit = 0x20000000;
constexpr uint32_t kTagCloud = 0x9000001A;
constexpr uint32_t kTagCloudVariantBits = 0x0000F000;

// Milliseconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifferenceMs = 11644473600000;
constexpr int64_t kFileTimeUnitsPerMs = 10000;
// 1980-01-01 00:00 as a file time, the DOS null date before the zone bias.
constexpr int64_t kDosNullDateFileTime = 119600064000000000;

}  // namespace

uint32_t entry_type_code(uint32_t attributes, uint32_t reparseTag) noexcept
{
    const bool directory = (attributes & kAttributeDirectory) != 0;
    const uint32_t plain = directory ? kTypeDirectory : kTypeFile;
    // The tag counts only when the reparse attribute is set: 0xA0000003 on a directory without it
    // still gives kTypeDirectory. An offline entry is plain whatever its tag.
    if ((attributes & kAttributeReparsePoint) == 0 || (attributes & kAttributeOffline) != 0)
        return plain;
    // Exact tags must be matched before the bit test below. The symlink tag 0xA000000C carries the
    // surrogate bit too, so a directory symlink would otherwise become kTypeDirMountPoint instead
    // of kTypeDirLink.
    switch (reparseTag) {
    case kTagSymlink:
    case kTagAppExecLink:
    case kTagDfs:
    case kTagDfsr:
        return directory ? kTypeDirLink : kTypeFileLink;
    case kTagClusterSharedVolume:
        return kTypeClusterSharedVolume;
    default:
        break;
    }
    if (directory && (reparseTag & kTagNameSurrogateBit) != 0)
        return kTypeDirMountPoint;
    // Cloud tags differ in bits 12 to 15, which are masked out before comparing: 0x9000F01A
    // becomes 0x9000001A and matches.
    if (directory && (reparseTag & ~kTagCloudVariantBits) == kTagCloud)
        return kTypeCloudPlaceholder;
    return plain;
}

int64_t filetime_to_ms(uint64_t fileTime) noexcept
{
    // Zero means no time on both scales; converted like other values it would become
    // -11644473600000, a date in 1601.
    if (fileTime == 0)
        return 0;
    // The division is unsigned, so its quotient fits int64_t for every input, and it drops what is
    // below a millisecond: 126444736000000000 / 10000 - 11644473600000 = 1000000000000.
    return static_cast<int64_t>(fileTime / kFileTimeUnitsPerMs) - kEpochDifferenceMs;
}

uint64_t ms_to_filetime(int64_t ms) noexcept
{
    constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
    // Zero stays "no time", so the exact start of 1970 has no file time of its own. Times at or
    // before the start of 1601 would be zero or negative and also give 0.
    if (ms == 0 || ms <= -kEpochDifferenceMs)
        return 0;
    // The limit is checked by division because the sum and product below could overflow a signed
    // value. Up to 910692730085477 ms is converted; anything larger gives the greatest int64_t.
    if (ms > kLargest / kFileTimeUnitsPerMs - kEpochDifferenceMs)
        return static_cast<uint64_t>(kLargest);
    return static_cast<uint64_t>((ms + kEpochDifferenceMs) * kFileTimeUnitsPerMs);
}

int64_t shell_filetime_to_ms(uint64_t fileTime, int64_t biasMs) noexcept
{
    // The bias is in milliseconds and a file time counts 100-ns units.
    const int64_t dosNull = kDosNullDateFileTime + biasMs * kFileTimeUnitsPerMs;
    // With a bias of 300 minutes the null date is 119600064000000000 + 18000000 * 10000 =
    // 119600244000000000. A negative sum is ruled out first, as the cast would turn it into a huge
    // unsigned value that a file time could equal.
    if (dosNull >= 0 && fileTime == static_cast<uint64_t>(dosNull))
        return 0;
    return filetime_to_ms(fileTime);
}

// ---- identifiers ----

file_identifier::~file_identifier() = default;

// Header of a single allocation: the terminated name follows it directly and the id bytes follow
// the name. Both pointers lead into the same block, so one free releases everything.
struct the_identifier::buffer {
    std::atomic<uint32_t> references;
    const uint8_t* id;  // null when there are none
    uint32_t idLength;
    const wchar_t* name;
};

namespace {

// Shared by every identifier without a name and id bytes; never freed, so
// its count is not kept.
the_identifier::buffer gEmptyBuffer{{1}, nullptr, 0, L""};

the_identifier::buffer* NewBuffer(const wchar_t* name, const void* idBytes, uint32_t idLength) noexcept
{
    const size_t nameLength = name != nullptr ? std::wcslen(name) : 0;
    // A length without bytes is dropped here, before it can affect the block size or the copy.
    if (idBytes == nullptr)
        idLength = 0;
    if (nameLength == 0 && idLength == 0)
        return &gEmptyBuffer;
    // Rearranged so that the size computed below cannot wrap around and allocate too little. A
    // name this long, like a failed malloc, yields the empty buffer, which keeps buffer_ non-null.
    if (nameLength > (std::numeric_limits<size_t>::max() - sizeof(the_identifier::buffer) - idLength) /
                         sizeof(wchar_t) - 1)
        return &gEmptyBuffer;
    const size_t nameBytes = (nameLength + 1) * sizeof(wchar_t);
    void* block = std::malloc(sizeof(the_identifier::buffer) + nameBytes + idLength);
    if (block == nullptr)
        return &gEmptyBuffer;
    auto* shared = new (block) the_identifier::buffer{{1}, nullptr, idLength, nullptr};
    auto* text = reinterpret_cast<wchar_t*>(shared + 1);
    if (nameLength != 0)
        std::wmemcpy(text, name, nameLength);
    text[nameLength] = L'\0';
    shared->name = text;
    if (idLength != 0) {
        // The bytes go last because they need no alignment, whereas the name must start on a
        // wchar_t boundary.
        auto* id = reinterpret_cast<uint8_t*>(text + nameLength + 1);
        std::memcpy(id, idBytes, idLength);
        shared->id = id;
    }
    return shared;
}

void ReleaseBuffer(the_identifier::buffer* shared) noexcept
{
    if (shared == &gEmptyBuffer)
        return;
    // fetch_sub returns the count before the decrement, so 1 marks the last owner. Acquire-release
    // ordering makes the other owners' earlier accesses complete before the block is freed.
    if (shared->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        shared->~buffer();
        std::free(shared);
    }
}

}  // namespace

the_identifier::the_identifier(const wchar_t* name, const void* idBytes, uint32_t idLength) noexcept
    : buffer_(NewBuffer(name, idBytes, idLength))
{
}

the_identifier::~the_identifier()
{
    ReleaseBuffer(buffer_);
}

file_identifier* the_identifier::Clone() const
{
    // The reference is taken before the new object exists and then belongs to it; if that
    // allocation fails, it is given back below and the caller gets null.
    if (buffer_ != &gEmptyBuffer)
        buffer_->references.fetch_add(1, std::memory_order_relaxed);
    auto* clone = new (std::nothrow) the_identifier(buffer_);
    if (clone == nullptr)
        ReleaseBuffer(buffer_);
    return clone;
}

const wchar_t* the_identifier::GetName() const noexcept
{
    return buffer_->name;
}

const uint8_t* the_identifier::GetIdBytes() const noexcept
{
    return buffer_->id;
}

uint32_t the_identifier::GetIdLength() const noexcept
{
    return buffer_->idLength;
}

// ---- iterator defaults ----

const wchar_t* i_dir::iterator::GetShortName() { return nullptr; }
// Goes through the virtual GetName, so it follows the current entry of the derived iterator;
// GetAllocatedSize does the same with GetSize.
const wchar_t* i_dir::iterator::GetLongName() { return GetName(); }
const wchar_t* i_dir::iterator::GetOtherName() { return nullptr; }
uint64_t i_dir::iterator::GetAllocatedSize() { return GetSize(); }
int64_t i_dir::iterator::GetModificationTime() { return 0; }
int64_t i_dir::iterator::GetChangeTime() { return 0; }
int64_t i_dir::iterator::GetCreationTime() { return 0; }
int64_t i_dir::iterator::GetAccessTime() { return 0; }
// All bits set means unknown, because 0 would be a possible attribute value. Permissions, owner
// and group use the same marker.
uint32_t i_dir::iterator::GetDOSAttributes() { return 0xFFFFFFFF; }
uint32_t i_dir::iterator::GetUnixPermissions() { return 0xFFFFFFFF; }
bool i_dir::iterator::IsHidden() { return false; }
uint32_t i_dir::iterator::GetUnixOwner() { return 0xFFFFFFFF; }
uint32_t i_dir::iterator::GetUnixGroup() { return 0xFFFFFFFF; }
const wchar_t* i_dir::iterator::GetOwnerSid() { return nullptr; }
uint32_t i_dir::iterator::GetHardlinkCount() { return 1; }
const void* i_dir::iterator::GetExtraData1() { return nullptr; }
const void* i_dir::iterator::GetExtraData2() { return nullptr; }
int32_t i_dir::iterator::GetLocation() { return 1; }
uint64_t i_dir::iterator::InodeId() { return 0; }
const wchar_t* i_dir::iterator::GetSymLinkTarget() { return nullptr; }

// ---- i_dir defaults ----

i_dir* i_dir::OpenSelf()
{
    return nullptr;
}

i_dir* i_dir::OpenSpecialDir(int32_t)
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
    return nullptr;
}

const wchar_t* i_dir::GetPath()
{
    return nullptr;
}

uint32_t i_dir::GetDriveType()
{
    return kTypeDriveUnknown;
}

void i_dir::GetDriveSize(uint64_t* total, uint64_t* total_free, uint64_t* free_to_caller)
{
    // Each output is optional. Those given are zeroed, so a caller that skips the error check does
    // not read uninitialised values.
    if (total != nullptr)
        *total = 0;
    if (total_free != nullptr)
        *total_free = 0;
    if (free_to_caller != nullptr)
        *free_to_caller = 0;
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

void i_dir::GetVolumeLabel(wchar_t* buffer, int32_t capacity)
{
    if (buffer != nullptr && capacity > 0)
        buffer[0] = L'\0';
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

bool i_dir::IsPathSeparator(wchar_t ch)
{
    return ch == L'/' || ch == L'\\';
}

wchar_t i_dir::GetPathSeparator()
{
    return L'\\';
}

bool i_dir::IsWindowsNamespace()
{
    return false;
}

void i_dir::EnableNotification(dir_notify*)
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

void i_dir::RearmNotification()
{
}

std::pair<i_dir*, file_identifier*> i_dir::ResolveSymLinks(const file_identifier* id, int32_t)
{
    i_dir* dir = OpenDir(L".");
    // Without a directory a cloned entry would have no owner to go with.
    if (has_error() || dir == nullptr || id == nullptr)
        return {dir, nullptr};
    file_identifier* entry = nullptr;
    // A Clone may fail by throwing or, as the_identifier does, by returning null; both end in the
    // same check below.
    try {
        entry = id->Clone();
    } catch (const std::bad_alloc&) {
        entry = nullptr;
    }
    if (entry == nullptr) {
        // The caller gets either both objects or none, so the directory opened above must be
        // deleted here or it would leak.
        file_object_delete(dir);
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return {nullptr, nullptr};
    }
    return {dir, entry};
}

_ITEMIDLIST* i_dir::GetItemIdList(const file_identifier*, bool)
{
    return nullptr;
}

std::pair<i_dir*, file_identifier*> i_dir::OpenItemIdList(const _ITEMIDLIST*)
{
    return {nullptr, nullptr};
}

IShellFolder* i_dir::GetShellFolder()
{
    return nullptr;
}

void i_dir::IOCTL(file_ioctl_request*)
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

// ---- o_dir defaults ----

void o_dir::CreateHardLink(const wchar_t*, const wchar_t*)
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

void o_dir::CreateSymLink(const wchar_t*, const wchar_t*, uint32_t, uint32_t)
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

void o_dir::SetAccessRights(const wchar_t*, security_provider*)
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

void o_dir::SetDOSAttributes(const wchar_t*, uint32_t)
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

void o_dir::SetUnixPermissions(const wchar_t*, uint32_t)
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

void o_dir::SetUnixOwner(const wchar_t*, uint32_t, uint32_t)
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

void o_dir::CreateDeviceNode(const wchar_t*, uint32_t, uint32_t, uint32_t, uint32_t)
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

void o_dir::IOCTL(file_ioctl_request*)
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

// ---- rio_dir ----

rio_dir* rio_dir::OpenSelf()
{
    return OpenDir(L".");
}

ro_file* rio_dir::CreateO(const wchar_t* name, bool share_all, security_provider* security)
{
    return CreateIO(name, share_all, security);
}

void rio_dir::IOCTL(file_ioctl_request*)
{
    // Both bases bring an IOCTL of their own; this one spares callers of a rio_dir the ambiguity
    // between them.
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

// ---- path rules ----

size_t parent_path_length(const wchar_t* path) noexcept
{
    if (path == nullptr)
        return 0;
    size_t length = 0;
    for (size_t i = 0; path[i] != L'\0'; ++i) {
        // A colon ends the parent part as well, and the separator itself is counted: "C:bar" gives
        // 2, "C:\foo\bar.txt" gives 7 and "bar" gives 0.
        if (path[i] == L'\\' || path[i] == L'/' || path[i] == L':')
            length = i + 1;
    }
    return length;
}
