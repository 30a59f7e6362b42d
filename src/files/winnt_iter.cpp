// The listing side of the native-path directory: winnt_dir::iterator over
// NtQueryDirectoryFile batches, the share and volume entries, and the
// directory's GetIterator and GetSelfIterator.
#include "files/winnt_dir.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <sddl.h>
#include <winternl.h>

#include "winnt_support.h"
#include "foundation/unique_handle.h"

using winnt_support::CallScope;
using winnt_support::PathCallError;
using winnt_support::PathStatusError;

namespace {

// Bytes asked for with each query. One batch can hold many records, each of which gives the
// distance to the next in its first four bytes.
constexpr size_t kBatchSize = 8192;
constexpr uint32_t kClassIdBoth = 37;  // FileIdBothDirectoryInformation
constexpr uint32_t kClassBoth = 3;     // FileBothDirectoryInformation
// The two record layouts agree up to the short name. The one with file ids then holds an 8-byte id
// at 96, which moves the name from 94 to 104.
constexpr size_t kNameOffsetIdBoth = 104;
constexpr size_t kNameOffsetBoth = 94;
constexpr size_t kShortNameOffset = 70;
// 12 UTF-16 units, the size of the fixed short-name field: 70 + 24 = 94, where the name starts in
// the layout without ids.
constexpr size_t kShortNameMaxBytes = 24;

constexpr uint32_t kStatusNoMoreFiles = 0x80000006u;
constexpr uint32_t kStatusInvalidParameter = 0xC000000Du;
constexpr uint32_t kStatusNoSuchFile = 0xC000000Fu;
constexpr uint32_t kStatusNotSupported = 0xC00000BBu;
constexpr uint32_t kStatusInvalidLevel = 0xC0000148u;
// The top two bits of a status give its severity, and both are set for an error. Compared as
// unsigned, 0x80000006 lies below this limit, as it is only a warning.
constexpr uint32_t kStatusErrorFirst = 0xC0000000u;
constexpr ULONG kNoWindowsEquivalent = 317;  // ERROR_MR_MID_NOT_FOUND

constexpr ACCESS_MASK kListAccess = 0x100001;  // SYNCHRONIZE | FILE_LIST_DIRECTORY
constexpr ULONG kShareReadWrite = 3;
constexpr ULONG kFileOpen = 1;
constexpr ULONG kListOptions = 0x4021;  // directory, synchronous, backup intent
constexpr ULONG kObjectAttributes = 0x240;  // OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE
// The first flag allows directories to be opened, and the second opens a link itself instead of
// what it points at.
constexpr DWORD kEntryOpenFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

constexpr uint32_t kAttributeHidden = 0x2;
constexpr uint32_t kAttributeSparse = 0x200;
constexpr uint32_t kAttributeReparse = 0x400;
constexpr uint32_t kIterAttributeCompressed = 0x800;
constexpr uint32_t kAttributeOffline = 0x1000;

constexpr uint32_t kTagDfs = 0x8000000Au;
constexpr uint32_t kTagDfsr = 0x80000012u;
constexpr uint32_t kTagMountPoint = 0xA0000003u;
constexpr uint32_t kTagSymlink = 0xA000000Cu;

constexpr wchar_t kUncPrefix[] = L"\\\\?\\UNC\\";
constexpr wchar_t kGlobalRootPrefix[] = L"\\\\?\\GLOBALROOT\\Device\\";

using NtCreateFileProc = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                          ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtQueryDirectoryFileProc = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID,
                                                  ULONG, FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);
using NtCloseProc = NTSTATUS(NTAPI*)(HANDLE);
using RtlNtStatusToDosErrorProc = ULONG(NTAPI*)(NTSTATUS);

// The entry points of ntdll, looked up once per process.
struct NtEntries {
    NtCreateFileProc create = nullptr;
    NtQueryDirectoryFileProc query = nullptr;
    NtCloseProc close = nullptr;
    RtlNtStatusToDosErrorProc toDosError = nullptr;
    // Set only when all four functions were found. The iterator's constructor checks it before it
    // uses any of them.
    bool complete = false;

    NtEntries()
    {
        // ntdll is mapped into each Windows process for its whole life, so the handle needs no
        // release and the pointers stay valid.
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        if (ntdll == nullptr)
            return;
        create = Find<NtCreateFileProc>(ntdll, "NtCreateFile");
        query = Find<NtQueryDirectoryFileProc>(ntdll, "NtQueryDirectoryFile");
        close = Find<NtCloseProc>(ntdll, "NtClose");
        toDosError = Find<RtlNtStatusToDosErrorProc>(ntdll, "RtlNtStatusToDosError");
        complete = create != nullptr && query != nullptr && close != nullptr && toDosError != nullptr;
    }

    template <class Proc>
    static Proc Find(HMODULE module, const char* name)
    {
        // A missing function gives a null pointer, which survives the casts and leaves `complete`
        // false.
        return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
    }
};

const NtEntries& Nt()
{
    // A static local is initialized by the first caller, and C++ makes other threads wait until
    // that is done.
    static const NtEntries entries;
    return entries;
}

// The NT object name of a Win32 path and the records that point at it; the
// OBJECT_ATTRIBUTES stay valid while the object lives.
class nt_object_attributes {
public:
    explicit nt_object_attributes(const std::wstring& path)
    {
        if (path.compare(0, 8, L"\\Device\\") == 0) {
            name_ = path;
        } else {
            name_ = L"\\??\\";
            if (path.compare(0, 4, L"\\\\?\\") == 0)
                name_.append(path, 4, std::wstring::npos);
            else if (path.compare(0, 2, L"\\\\") == 0)
                name_.append(L"UNC\\").append(path, 2, std::wstring::npos);
            else
                name_ += path;
        }
        // Byte counts of the system's own character unit.
        string_.Length = static_cast<USHORT>(sizeof(WCHAR) * name_.size());
        // Length and maximum are equal because the system only reads this name, and neither counts
        // a terminator.
        string_.MaximumLength = string_.Length;
        string_.Buffer = name_.data();
        attributes_.Length = sizeof(OBJECT_ATTRIBUTES);
        attributes_.RootDirectory = nullptr;
        attributes_.ObjectName = &string_;
        attributes_.Attributes = kObjectAttributes;
        attributes_.SecurityDescriptor = nullptr;
        attributes_.SecurityQualityOfService = nullptr;
    }
    // The records point into this very object: attributes_ at string_, and string_ at the text of
    // name_. A copy would still point at the original, so copying is ruled out.
    nt_object_attributes(const nt_object_attributes&) = delete;
    nt_object_attributes& operator=(const nt_object_attributes&) = delete;

    POBJECT_ATTRIBUTES get() noexcept { return &attributes_; }

private:
    std::wstring name_;
    UNICODE_STRING string_{};
    OBJECT_ATTRIBUTES attributes_{};
};

uint16_t Unit(const unsigned char* at)
{
    // Put together byte by byte, so neither the alignment of the data nor the byte order of the
    // host matters.
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

// `count` UTF-16 units (little-endian) as a wide string of code units.
std::wstring Units(const unsigned char* at, size_t count)
{
    // Each unit becomes one wchar_t, and surrogate pairs are not joined even where wchar_t has 32
    // bits.
    std::wstring text(count, L'\0');
    for (size_t i = 0; i < count; ++i)
        text[i] = static_cast<wchar_t>(Unit(at + 2 * i));
    return text;
}

bool IsBareDrive(const std::wstring& text)
{
    // Accepts "C:" but neither "C:\" nor "C". The size is tested first, which keeps the two index
    // accesses in range.
    return text.size() == 2 && text[1] == L':' &&
           ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'));
}

// "\\?\UNC\server\share": exactly one '\' after the server name.
bool IsShareRoot(const std::wstring& native)
{
    // The division counts the terminator too, so 1 is taken off to give the 8 characters of the
    // prefix.
    constexpr size_t prefix = sizeof(kUncPrefix) / sizeof(wchar_t) - 1;
    if (native.compare(0, prefix, kUncPrefix) != 0)
        return false;
    const size_t separator = native.find(L'\\', prefix);
    // "\\?\UNC\srv\s" passes. An empty server name, an empty share name and a further component,
    // as in "\\?\UNC\srv\s\a", are all refused.
    return separator != std::wstring::npos && separator > prefix && separator + 1 < native.size() &&
           native.find(L'\\', separator + 1) == std::wstring::npos;
}

bool SameIgnoringCase(const std::wstring& text, size_t count, const wchar_t* prefix)
{
    if (text.size() < count)
        return false;
    // Only the letters a to z are folded, so the result does not depend on the locale.
    for (size_t i = 0; i < count; ++i) {
        wchar_t a = text[i];
        wchar_t b = prefix[i];
        if (a >= L'a' && a <= L'z')
            a = static_cast<wchar_t>(a - L'a' + L'A');
        if (b >= L'a' && b <= L'z')
            b = static_cast<wchar_t>(b - L'a' + L'A');
        if (a != b)
            return false;
    }
    return true;
}

Common::Error IterFileError(const Common::ErrorLocation& location, uint32_t code)
{
    return make_file_error(location, code);
}

}  // namespace

Common::Error winnt_support::PathStatusError(const Common::ErrorLocation& location, const char* function,
                                             const std::wstring& path, uint32_t defaultCode, LONG status) noexcept
{
    // A missing translation function is treated like a status without a Windows equivalent, so the
    // caller still gets an error that carries the status.
    const ULONG windowsError = Nt().toDosError != nullptr ? Nt().toDosError(status) : kNoWindowsEquivalent;
    ::SetLastError(windowsError);
    // PathCallError is given no Windows code as an argument, so the translated one is put into the
    // thread's last error just before it.
    Common::Error error = PathCallError(location, function, path, defaultCode);
    // Only here is the raw status added, because the Windows code 317 says nothing about the real
    // cause.
    if (windowsError == kNoWindowsEquivalent)
        error.AddNTStatus(status);
    return error;
}

// ---- winnt_dir::iterator ----

winnt_dir::iterator::iterator(std::wstring path, subst_token_ptr token) : token_(std::move(token))
{
    std::memset(buffer_, 0, sizeof buffer_);
    // The last backslash splits the path: "\\?\C:\data\*" gives the directory "\\?\C:\data\", with
    // its backslash, and the pattern "*". Entry paths are later made by simply joining directory_
    // and a name.
    const size_t cut = path.rfind(L'\\');
    if (cut == std::wstring::npos) {
        pattern_ = std::move(path);
    } else {
        directory_ = path.substr(0, cut + 1);
        pattern_ = path.substr(cut + 1);
    }
    const NtEntries& nt = Nt();
    if (!nt.complete) {
        SetError(IterFileError(COMMON_LOCATION, kFileErrorRead));
        return;
    }
    // The scope covers the open and the first query, so both run under the token. If it is not ok
    // the constructor stops without a handle or a record.
    CallScope scope(*this, token_.get());
    if (!scope.ok())
        return;
    nt_object_attributes attributes(directory_);
    IO_STATUS_BLOCK status{};
    HANDLE handle = nullptr;
    const NTSTATUS opened = nt.create(&handle, kListAccess, attributes.get(), &status, nullptr, 0, kShareReadWrite,
                                      kFileOpen, kListOptions, nullptr, 0);
    // Only statuses of error severity count as failure, and the cast to unsigned makes the
    // comparison work for a signed status.
    if (static_cast<uint32_t>(opened) >= kStatusErrorFirst) {
        SetError(PathStatusError(COMMON_LOCATION, "NtOpenFile", directory_, kFileErrorRead, opened));
        return;
    }
    handle_ = handle;
    Fetch(true);
    // The first record of a full listing is often ".", which callers should not see. Next()
    // applies the same test to the records after it.
    if (Current() && (name_ == L"." || name_ == L".."))
        Next();
}

winnt_dir::iterator::~iterator()
{
    CloseHandle();
}

void winnt_dir::iterator::CloseHandle() noexcept
{
    if (handle_ != nullptr) {
        // The handle is cleared after closing, so the destructor can call this again after Fetch
        // has closed it early.
        Nt().close(handle_);
        handle_ = nullptr;
    }
}

void winnt_dir::iterator::Fetch(bool first)
{
    // The first error is kept: once one is stored, further calls neither query nor replace it.
    if (has_error())
        return;
    // Cleared before the query because the buffer is about to be overwritten. A failure below then
    // leaves no current record.
    record_ = nullptr;
    // Reached when Next() runs past the one batch of a lookup by name, whose handle is already
    // closed. That is a normal end, not a fault.
    if (handle_ == nullptr) {
        SetError(IterFileError(COMMON_LOCATION, kFileErrorEndOfFile));
        return;
    }
    // An empty pattern and "*" both mean the whole directory. Any other pattern is a lookup of an
    // entry, which changes both the handling of the handle and the meaning of "no such file".
    const bool filtered = !pattern_.empty() && pattern_ != L"*";
    // `filter` points into this copy, which has to live until the last query of the loop.
    std::wstring filterText = pattern_;
    UNICODE_STRING filter{};
    filter.Length = static_cast<USHORT>(sizeof(WCHAR) * filterText.size());
    filter.MaximumLength = filter.Length;
    filter.Buffer = filterText.data();
    BOOLEAN restart = FALSE;
    for (;;) {
        IO_STATUS_BLOCK io{};
        const NTSTATUS result =
            Nt().query(handle_, nullptr, nullptr, nullptr, &io, buffer_, kBatchSize,
                       static_cast<FILE_INFORMATION_CLASS>(class_), FALSE, filtered ? &filter : nullptr, restart);
        const auto status = static_cast<uint32_t>(result);
        if (status == 0) {
            record_ = buffer_;
            Parse();
            // A lookup by name needs one batch only.
            if (filtered)
                CloseHandle();
            return;
        }
        // The simpler record layout is tried only for the first batch. From then on class_ stays
        // as it is, because the name offset and InodeId() depend on it.
        if (first && class_ == kClassIdBoth &&
            (status == kStatusInvalidParameter || status == kStatusNotSupported || status == kStatusInvalidLevel)) {
            // A file system without file ids in its listing.
            class_ = kClassBoth;
            // Starts the scan again from the beginning, as the query is being repeated with
            // another record layout.
            restart = TRUE;
            continue;
        }
        if (status == kStatusNoMoreFiles)
            SetError(IterFileError(COMMON_LOCATION, kFileErrorEndOfFile));
        else if (status == kStatusNoSuchFile)
            SetError(IterFileError(COMMON_LOCATION, filtered ? kFileErrorNotFound : kFileErrorEndOfFile));
        else
            SetError(PathStatusError(COMMON_LOCATION, "NtQueryDirectoryFile", directory_, kFileErrorRead, result));
        // After the end or a failure the handle is of no more use, so it is released now and not
        // only in the destructor.
        CloseHandle();
        return;
    }
}

uint32_t winnt_dir::iterator::Field32(size_t offset) const noexcept
{
    uint32_t value = 0;
    // Copied and not read through a cast pointer, so the offset needs no particular alignment.
    std::memcpy(&value, record_ + offset, sizeof value);
    return value;
}

uint64_t winnt_dir::iterator::Field64(size_t offset) const noexcept
{
    uint64_t value = 0;
    std::memcpy(&value, record_ + offset, sizeof value);
    return value;
}

void winnt_dir::iterator::Parse()
{
    // These values belong to one entry and are fetched on demand. They have to be reset for each
    // record, or the next entry would show the links, owner or target of the one before.
    links_ = 0;
    owner_.clear();
    targetFetched_ = false;
    target_.clear();
    const size_t nameOffset = class_ == kClassIdBoth ? kNameOffsetIdBoth : kNameOffsetBoth;
    const size_t room = kBatchSize - static_cast<size_t>(record_ - buffer_);
    // The name's length in bytes, rounded down to a whole number of 16-bit units: 7 becomes 6.
    const size_t nameBytes = Field32(60) & ~1u;
    // A record that does not fit in the batch is a corrupt answer, never read
    // beyond the buffer.
    if (room < nameOffset || nameBytes > room - nameOffset) {
        record_ = nullptr;
        SetError(IterFileError(COMMON_LOCATION, kFileErrorRead));
        return;
    }
    // The length byte is limited to the 24 bytes of the fixed field, whatever the record claims.
    const size_t shortBytes = std::min<size_t>(record_[68], kShortNameMaxBytes);
    shortName_ = Units(record_ + kShortNameOffset, shortBytes / 2);
    name_ = Units(record_ + nameOffset, nameBytes / 2);
}

void winnt_dir::iterator::Next()
{
    if (!Current())
        return;
    do {
        // The first four bytes of a record give the distance to the next one, and 0 marks the last
        // in the batch. Only then is the system asked for more.
        const uint32_t next = Field32(0);
        if (next != 0) {
            const size_t at = static_cast<size_t>(record_ - buffer_);
            if (next > kBatchSize - at) {
                record_ = nullptr;
                SetError(IterFileError(COMMON_LOCATION, kFileErrorRead));
                return;
            }
            record_ += next;
            Parse();
        } else {
            Fetch(false);
        }
    } while (Current() && (name_ == L"." || name_ == L".."));
}

file_identifier* winnt_dir::iterator::GetIdentifier()
{
    if (!Current())
        return nullptr;
    // Allocated without exceptions, so lack of memory gives null, the same answer as having no
    // entry.
    return new (std::nothrow) the_identifier(name_.c_str(), nullptr, 0);
}

const wchar_t* winnt_dir::iterator::GetName()
{
    return Current() ? name_.c_str() : nullptr;
}

const wchar_t* winnt_dir::iterator::GetShortName()
{
    return Current() ? shortName_.c_str() : nullptr;
}

uint64_t winnt_dir::iterator::GetSize()
{
    // Offset 40 is the logical size and 48 the allocated one. The times stand at 8 (creation), 16
    // (access), 24 (modification) and 32 (change).
    return Current() ? Field64(40) : 0;
}

uint64_t winnt_dir::iterator::GetAllocatedSize()
{
    if (!Current())
        return 0;
    const uint64_t size = Field64(40);
    const uint64_t allocated = Field64(48);
    const uint32_t attributes = Field32(56);
    // An allocation of 0 is believed only for sparse or compressed files. For an ordinary file of
    // 10 bytes the answer is then 10 and not 0.
    if (allocated == 0 && (attributes & (kAttributeSparse | kIterAttributeCompressed)) == 0)
        return size;
    // Some servers report 4 GiB - 1 for every file of a share.
    if (allocated == 0x00000000FFFFFFFFull && directory_.compare(0, 8, kUncPrefix) == 0 &&
        (attributes & kAttributeSparse) == 0)
        return size;
    return allocated;
}

uint32_t winnt_dir::iterator::GetType()
{
    if (!Current())
        return 0;
    // The second value is the reparse tag, which takes the place of the extended-attribute size
    // when the entry is a reparse point.
    return entry_type_code(Field32(56), Field32(64));
}

int64_t winnt_dir::iterator::GetModificationTime()
{
    return Current() ? filetime_to_ms(Field64(24)) : 0;
}

int64_t winnt_dir::iterator::GetChangeTime()
{
    return Current() ? filetime_to_ms(Field64(32)) : 0;
}

int64_t winnt_dir::iterator::GetCreationTime()
{
    return Current() ? filetime_to_ms(Field64(8)) : 0;
}

int64_t winnt_dir::iterator::GetAccessTime()
{
    return Current() ? filetime_to_ms(Field64(16)) : 0;
}

uint32_t winnt_dir::iterator::GetDOSAttributes()
{
    // All bits set is what GetFileAttributesW returns for a failure, so it cannot be confused with
    // a file that has no attributes.
    return Current() ? Field32(56) : 0xFFFFFFFFu;
}

bool winnt_dir::iterator::IsHidden()
{
    return Current() && (Field32(56) & kAttributeHidden) != 0;
}

int32_t winnt_dir::iterator::GetLocation()
{
    // Depends on the directory alone, so it answers even when there is no current entry: 2 below a
    // "\\?\UNC\" path and 1 elsewhere.
    return directory_.compare(0, 8, kUncPrefix) == 0 ? 2 : 1;
}

uint64_t winnt_dir::iterator::InodeId()
{
    // Only the layout with ids has this field. After the fallback in Fetch, offset 96 lies inside
    // the name, so 0 is given instead.
    return Current() && class_ == kClassIdBoth ? Field64(96) : 0;
}

void winnt_dir::iterator::FetchLinkCount()
{
    // The listing does not carry the number of links, so the entry has to be opened by its full
    // path.
    const std::wstring path = directory_ + name_;
    CallScope scope(*this, token_.get());
    if (!scope.ok())
        return;
    const HANDLE handle =
        ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, kEntryOpenFlags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetError(PathCallError(COMMON_LOCATION, "OpenFileW", path, kFileErrorOpen));
        return;
    }
    // From here on the handle is closed on both ways out, after a read count as well as after a
    // stored error.
    const Common::UniqueFileHandle held(handle);
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(handle, &information))
        links_ = information.nNumberOfLinks;
    else
        SetError(PathCallError(COMMON_LOCATION, "GetFileInformationByHandleW", path, kFileErrorNotSupported));
}

uint32_t winnt_dir::iterator::GetHardlinkCount()
{
    if (!Current())
        return 1;
    // 0 stands for "not fetched yet", as a real count is at least 1. A count once read is reused
    // until Parse moves on to another record.
    if (links_ == 0)
        FetchLinkCount();
    // Current() is asked again because the fetch may have stored an error. Without a count the
    // answer falls back to 1.
    return Current() && links_ != 0 ? links_ : 1;
}

void winnt_dir::iterator::FetchOwner()
{
    const std::wstring path = directory_ + name_;
    CallScope scope(*this, token_.get());
    if (!scope.ok())
        return;
    // 1024 bytes are tried first. If that is too small, the system reports the size needed and the
    // call is repeated once with exactly that much.
    std::vector<BYTE> descriptor(1024);
    DWORD needed = 0;
    bool read = ::GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, descriptor.data(),
                                   static_cast<DWORD>(descriptor.size()), &needed) != FALSE;
    if (!read && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        descriptor.resize(needed);
        read = ::GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, descriptor.data(), needed, &needed) !=
               FALSE;
    }
    if (!read) {
        SetError(win32_call_error(COMMON_LOCATION, "GetFileSecurityW", kFileErrorAccessDenied,
                                  file_error_text(kFileErrorAccessDenied)));
        return;
    }
    // `owner` will point into `descriptor`, so the vector has to stay untouched until the
    // identifier has been turned into text.
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!::GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted) || owner == nullptr) {
        SetError(win32_call_error(COMMON_LOCATION, "GetSecurityDescriptorOwner", kFileErrorAccessDenied,
                                  file_error_text(kFileErrorAccessDenied)));
        return;
    }
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(owner, &text)) {
        SetError(IterFileError(COMMON_LOCATION, kFileErrorAccessDenied));
        return;
    }
    // The system allocates the text and expects LocalFree. The holder does that after the
    // assignment below has copied it.
    const Common::UniqueLocal<wchar_t> held(text);
    owner_ = text;
}

const wchar_t* winnt_dir::iterator::GetOwnerSid()
{
    if (!Current())
        return nullptr;
    if (owner_.empty())
        FetchOwner();
    return Current() && !owner_.empty() ? owner_.c_str() : nullptr;
}

void winnt_dir::iterator::FetchTarget()
{
    // Set before any work, so an entry without a target, or one whose target could not be read, is
    // not tried again. Parse clears it for the next record.
    targetFetched_ = true;
    const uint32_t attributes = Field32(56);
    const uint32_t tag = Field32(64);
    if ((attributes & (kAttributeReparse | kAttributeOffline)) == 0)
        return;
    // Reparse points of other kinds are no links. They leave target_ empty without storing an
    // error, so the caller just gets null.
    if (tag != kTagDfs && tag != kTagDfsr && tag != kTagMountPoint && tag != kTagSymlink)
        return;
    const std::wstring path = directory_ + name_;
    CallScope scope(*this, token_.get());
    if (!scope.ok())
        return;
    const HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        kEntryOpenFlags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetError(PathCallError(COMMON_LOCATION, "OpenReparsePointW", path, kFileErrorOpen));
        return;
    }
    Common::UniqueFileHandle held(handle);
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD returned = 0;
    const BOOL read = ::DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                        static_cast<DWORD>(data.size()), &returned, nullptr);
    if (!read) {
        SetError(PathCallError(COMMON_LOCATION, "FSCTL_GET_REPARSE_POINT", path, kFileErrorOpen));
        return;
    }
    // Everything needed is in `data` by now, so the handle is closed before the parsing and its
    // many ways out.
    held.Reset();
    const size_t size = std::min<size_t>(returned, data.size());
    uint32_t returnedTag = 0;
    if (size >= 4)
        std::memcpy(&returnedTag, data.data(), 4);
    // The tag is checked again in the data itself, which may differ from the listing. A DFS link
    // has no target to show, and that is no error.
    if (returnedTag == kTagDfs || returnedTag == kTagDfsr)
        return;
    size_t pathBuffer = 0;
    bool relative = false;
    if (returnedTag == kTagMountPoint) {
        // The names of a mount point start at byte 16. A symbolic link has four bytes of flags
        // there, so its names start at 20, and the size is tested before the flags are read.
        pathBuffer = 16;
    } else if (returnedTag == kTagSymlink && size >= 20) {
        pathBuffer = 20;
        uint32_t flags = 0;
        std::memcpy(&flags, data.data() + 16, 4);
        relative = (flags & SYMLINK_FLAG_RELATIVE) != 0;
    } else {
        SetError(IterFileError(COMMON_LOCATION, kFileErrorOpen));
        return;
    }
    // Offset and length of the substitute name, both in bytes and counted from the start of the
    // name area. Shorter data leaves them at 0 and is refused just below.
    const size_t offset = size >= 12 ? Unit(data.data() + 8) : 0;
    const size_t length = size >= 12 ? Unit(data.data() + 10) : 0;
    // The size is compared with pathBuffer first, or the subtraction could wrap round. For a mount
    // point of 44 bytes the name area has 28, so offset plus length may not exceed 28.
    if (size < pathBuffer || offset + length > size - pathBuffer) {
        SetError(IterFileError(COMMON_LOCATION, kFileErrorOpen));
        return;
    }
    std::wstring target = Units(data.data() + pathBuffer + offset, length / 2);
    // Text after a zero unit is dropped, as the callers get the target as a zero-terminated
    // string.
    const size_t nul = target.find(L'\0');
    if (nul != std::wstring::npos)
        target.resize(nul);
    if (relative) {
        target_ = std::move(target);
        return;
    }
    if (target.compare(0, 4, L"\\??\\") != 0) {
        SetError(IterFileError(COMMON_LOCATION, kFileErrorOpen));
        return;
    }
    target.erase(0, 4);
    if (IsBareDrive(target))
        target += L'\\';
    if (!IsBareDrive(target.substr(0, target.find(L'\\'))))
        target.insert(0, L"\\\\?\\");
    target_ = std::move(target);
}

const wchar_t* winnt_dir::iterator::GetSymLinkTarget()
{
    if (!Current())
        return nullptr;
    if (!targetFetched_)
        FetchTarget();
    // An empty target is answered as null, so callers need to test for one case only.
    return Current() && !target_.empty() ? target_.c_str() : nullptr;
}

// ---- share and volume entries ----

winnt_dir::share_iterator::share_iterator(const std::wstring& path)
{
    const size_t cut = path.rfind(L'\\');
    // The last component names the share: "\\?\UNC\srv\s" gives "s".
    name_ = cut == std::wstring::npos ? path : path.substr(cut + 1);
}

void winnt_dir::share_iterator::Next()
{
    // A share entry stands alone, and moving on from it is reported as not supported. The volume
    // entry below reports the end of the list instead.
    SetError(IterFileError(COMMON_LOCATION, kFileErrorNotSupported));
}

file_identifier* winnt_dir::share_iterator::GetIdentifier()
{
    return new (std::nothrow) the_identifier(name_.c_str(), nullptr, 0);
}

void winnt_dir::volume_self_iterator::Next()
{
    SetError(IterFileError(COMMON_LOCATION, kFileErrorEndOfFile));
}

file_identifier* winnt_dir::volume_self_iterator::GetIdentifier()
{
    return new (std::nothrow) the_identifier(name_.c_str(), nullptr, 0);
}

// ---- the directory's iterators ----

// Moves the iterator's error into this directory. An iterator with an error
// is deleted (null answered), except the end of the list when `keepEndOfList`
// (an empty directory still gives its iterator).
i_dir::iterator* winnt_dir::AdoptIterator(i_dir::iterator* it, bool keepEndOfList)
{
    // The callers allocate without checking and leave it to this test, so a null here is taken as
    // lack of memory.
    if (it == nullptr) {
        SetError(IterFileError(COMMON_LOCATION, kFileErrorNoMemory));
        return nullptr;
    }
    // The end-of-list error stays in the iterator, where it tells the caller that nothing follows.
    // The directory's own error is cleared, because listing an empty directory succeeded.
    if (keepEndOfList && it->GetError().GetCode() == kFileErrorEndOfFile) {
        SetError(Common::Error());
        return it;
    }
    SetError(it->TakeError());
    if (has_error()) {
        file_object_delete(it);
        return nullptr;
    }
    return it;
}

i_dir::iterator* winnt_dir::IteratorByName(const wchar_t* name)
{
    // An empty path is the root above all drives, whose entries are the drive letters. Only the
    // first character of the name is used.
    if (path_.empty()) {
        auto* letters = new (std::nothrow) letter_iterator();
        if (letters != nullptr)
            letters->Find(name[0]);
        return AdoptIterator(letters, false);
    }
    std::wstring native;
    if (!NativePath(name, false, native)) {
        SetError(IterFileError(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    i_dir::iterator* it = nullptr;
    try {
        // A share root is no entry of a directory that could be listed, so it gets an iterator
        // that takes the name from the path without asking the system.
        if (IsShareRoot(native))
            it = new share_iterator(native);
        else
            it = new iterator(std::move(native), token_);
    } catch (const std::bad_alloc&) {
        it = nullptr;
    }
    return AdoptIterator(it, false);
}

i_dir::iterator* winnt_dir::GetIterator(const file_identifier* id)
{
    const auto* entry = dynamic_cast<const the_identifier*>(id);
    // An identifier of another class makes the cast give null, just as a null argument does. Both
    // are refused, and so is an empty name.
    if (entry == nullptr || entry->GetName()[0] == L'\0') {
        SetError(IterFileError(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    return IteratorByName(entry->GetName());
}

i_dir::iterator* winnt_dir::GetIterator(const wchar_t* name)
{
    // Null is tested first, since the name checks would read it. Above all drives a name that
    // fails the plain check gets a second try with the flag set.
    if (name == nullptr || !(IsValidName(name, false) || (path_.empty() && IsValidName(name, true)))) {
        SetError(IterFileError(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    return IteratorByName(name);
}

i_dir::iterator* winnt_dir::GetIterator()
{
    if (path_.empty()) {
        auto* letters = new (std::nothrow) letter_iterator();
        // A new letter iterator stands on no drive yet, so it is moved to the first one before it
        // is handed out.
        if (letters != nullptr)
            letters->Next();
        return AdoptIterator(letters, true);
    }
    std::wstring native;
    if (!NativeSelfPath(native)) {
        SetError(IterFileError(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    i_dir::iterator* it = nullptr;
    try {
        // The native path ends in a backslash, so adding "*" gives the form that the constructor
        // splits into directory and pattern.
        it = new iterator(native + L"*", token_);
    } catch (const std::bad_alloc&) {
        it = nullptr;
    }
    return AdoptIterator(it, true);
}

i_dir::iterator* winnt_dir::GetSelfIterator()
{
    if (path_.empty())
        return AdoptIterator(new (std::nothrow) windows_dir::root_iterator(), false);
    // Three characters can only be a drive root such as "C:\", which is described by its letter.
    if (path_.size() == 3) {
        auto* letters = new (std::nothrow) letter_iterator();
        if (letters != nullptr)
            letters->Find(path_[0]);
        return AdoptIterator(letters, false);
    }
    // A volume or device root: "\\?\X\" or "\\?\GLOBALROOT\Device\X\".
    constexpr size_t kGlobalRootLength = sizeof(kGlobalRootPrefix) / sizeof(wchar_t) - 1;
    size_t nameStart = 0;
    // Has to be tested before the plain "\\?\" prefix, which such a path also begins with.
    // Otherwise "GLOBALROOT" would be taken for the volume's name.
    if (SameIgnoringCase(path_, kGlobalRootLength, kGlobalRootPrefix))
        nameStart = kGlobalRootLength;
    else if (path_.compare(0, 4, L"\\\\?\\") == 0)
        nameStart = 4;
    if (nameStart != 0) {
        const size_t separator = path_.find(L'\\', nameStart);
        // The first backslash after the name has to be the last character. "\\?\Volume{1}\" passes
        // with the name "Volume{1}", while "\\?\C:\data\" goes on below the volume and falls
        // through to the end.
        if (separator != std::wstring::npos && separator > nameStart && separator + 1 == path_.size()) {
            UINT type = DRIVE_UNKNOWN;
            {
                // The block keeps the impersonation to the one call that needs it, so it is over
                // before the iterator is made.
                CallScope scope(*this, token_.get());
                if (!scope.ok())
                    return nullptr;
                type = ::GetDriveTypeW(path_.c_str());
            }
            // The system gives this answer for a root that does not exist, so no entry is made for
            // it. Other types, unknown included, are passed on.
            if (type == DRIVE_NO_ROOT_DIR) {
                SetError(IterFileError(COMMON_LOCATION, kFileErrorNotFound));
                return nullptr;
            }
            i_dir::iterator* it = nullptr;
            try {
                it = new volume_self_iterator(path_.substr(nameStart, separator - nameStart), drive_type_code(type));
            } catch (const std::bad_alloc&) {
                it = nullptr;
            }
            return AdoptIterator(it, false);
        }
    }
    // Any other directory is the entry "." of itself.
    return IteratorByName(L".");
}
