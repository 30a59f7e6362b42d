// The volume queries and IOCTL commands of the native-path directory and the
// security command of its iterator.
#include "files/winnt_dir_commands.h"

#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "files/winnt_dir.h"
#include "winnt_support.h"
#include "foundation/unique_handle.h"

using winnt_support::CallScope;
using winnt_support::PathCallError;

namespace {

constexpr DWORD kAttributeOpenFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;  // 0x2200000

Common::Error CommandFileError(const Common::ErrorLocation& location, uint32_t code)
{
    return make_file_error(location, code);
}

// Commands and queries call this after success, so that an error from an earlier operation is not
// taken for theirs.
void Clear(file_object& object)
{
    object.SetError(Common::Error());
}

// A time of 0 is passed on as a zero FILETIME instead of being converted; the file system takes
// zero as "leave this time as it is". Other values are split in halves: 0x01D0000012345678 gives
// high 0x01D00000 and low 0x12345678.
FILETIME ToFileTime(int64_t ms)
{
    const uint64_t value = ms == 0 ? 0 : ms_to_filetime(ms);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

// The volume's SetFileShortNameW, looked up once: systems before it lack it.
using SetShortNameProc = BOOL(WINAPI*)(HANDLE, LPCWSTR);
SetShortNameProc ShortNameProc()
{
    // Initialised on the first call, safely even when several threads arrive together. A null
    // result is kept as well, and SetShortName turns it into "not supported".
    static const SetShortNameProc proc = [] {
        const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        return kernel == nullptr ? nullptr
                                 : reinterpret_cast<SetShortNameProc>(reinterpret_cast<void (*)()>(
                                       ::GetProcAddress(kernel, "SetFileShortNameW")));
    }();
    return proc;
}

// A request's entry name for NativeTarget: a missing one names nothing (null
// there stands for the directory itself).
const wchar_t* EntryName(const wchar_t* name)
{
    return name != nullptr ? name : L"";
}

// Opens a path to change its attributes (times, compression): the entry
// itself, a directory too, a link not followed; stores the error and answers
// INVALID_HANDLE_VALUE when it does not open.
HANDLE OpenForAttributes(file_object& object, const std::wstring& native, DWORD access, DWORD share)
{
    // Needs the last error of this call for the message, so nothing may come between the open and
    // PathCallError. On success the caller owns the handle.
    const HANDLE handle = ::CreateFileW(native.c_str(), access, share, nullptr, OPEN_EXISTING, kAttributeOpenFlags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        object.SetError(PathCallError(COMMON_LOCATION, "OpenFileW", native, kFileErrorOpen));
    return handle;
}

}  // namespace

// Stores an error with the caller's code when no path can be built, so that each command reports
// the failure in its own terms.
bool winnt_dir::NativeTarget(const wchar_t* name, uint32_t code, std::wstring& native)
{
    if (name == nullptr ? NativeSelfPath(native) : NativePath(name, false, native))
        return true;
    SetError(CommandFileError(COMMON_LOCATION, code));
    return false;
}

// Fills native, opens the scope and runs call inside it. True means only that call ran: a failure
// inside call is reported through SetError, not through the result. Callables capture native by
// reference and see it filled, because it is set before they run.
template <class Call>
bool winnt_dir::InNativeScope(const wchar_t* name, uint32_t code, std::wstring& native, Call&& call)
{
    if (!NativeTarget(name, code, native))
        return false;
    CallScope scope(*this, token_.get());
    if (!scope.ok())
        return false;
    call();
    return true;
}

// ---- volume queries ----

void winnt_dir::GetDriveSize(uint64_t* total, uint64_t* total_free, uint64_t* free_to_caller)
{
    // Cleared first, so that every failure path leaves zeros in the results the caller asked for.
    // Each pointer may be null.
    uint64_t* results[] = {total, total_free, free_to_caller};
    for (uint64_t* result : results)
        if (result != nullptr)
            *result = 0;
    std::wstring native;
    InNativeScope(nullptr, kFileErrorRead, native, [&] {
        ULARGE_INTEGER callerFree{};
        ULARGE_INTEGER all{};
        ULARGE_INTEGER allFree{};
        // The system's order differs from this method's: space free to the caller first, then the
        // total, then all free space. The first can be smaller than the last where quotas apply.
        if (!::GetDiskFreeSpaceExW(native.c_str(), &callerFree, &all, &allFree)) {
            // A caller may be barred from this folder and still be allowed to query its volume, so
            // a refused access leads to a second try on the volume root. Other errors are final.
            if (::GetLastError() != ERROR_ACCESS_DENIED) {
                SetError(PathCallError(COMMON_LOCATION, "GetDiskFreeSpaceExW", native, kFileErrorRead));
                return;
            }
            wchar_t root[MAX_PATH] = {};
            if (!::GetVolumePathNameW(native.c_str(), root, MAX_PATH - 1)) {
                SetError(PathCallError(COMMON_LOCATION, "GetVolumePathNameW", native, kFileErrorRead));
                return;
            }
            if (!::GetDiskFreeSpaceExW(root, &callerFree, &all, &allFree)) {
                SetError(PathCallError(COMMON_LOCATION, "GetDiskFreeSpaceExW", root, kFileErrorRead));
                return;
            }
        }
        // Results are written only after a query has succeeded, so they are filled together or not
        // at all.
        if (total != nullptr)
            *total = all.QuadPart;
        if (total_free != nullptr)
            *total_free = allFree.QuadPart;
        if (free_to_caller != nullptr)
            *free_to_caller = callerFree.QuadPart;
        Clear(*this);
    });
}

void winnt_dir::GetVolumeLabel(wchar_t* buffer, int32_t capacity)
{
    if (buffer != nullptr && capacity > 0)
        buffer[0] = L'\0';
    std::wstring native;
    InNativeScope(nullptr, kFileErrorNotSupported, native, [&] {
        DWORD longest = 0;
        DWORD flags = 0;
        // A null buffer or a capacity of 0 or less becomes size 0, and the label is then not
        // requested, though the volume is still queried.
        const DWORD size = buffer != nullptr && capacity > 0 ? static_cast<DWORD>(capacity) : 0;
        if (!::GetVolumeInformationW(native.c_str(), size != 0 ? buffer : nullptr, size, nullptr, &longest, &flags,
                                     nullptr, 0)) {
            // The error is stored first; after that the buffer is emptied again, as the failed
            // call may have written to it.
            SetError(PathCallError(COMMON_LOCATION, "GetVolumeInformationW", native, kFileErrorRead));
            if (size != 0)
                buffer[0] = L'\0';
            return;
        }
        Clear(*this);
    });
}

// ---- commands ----

// One handler per command, found by its code in kTable; each gets its own
// record type, cast once in Typed.
struct winnt_dir::commands {
    using Handler = void (*)(winnt_dir& dir, file_ioctl_request& request);
    // One table row: the command code and the function that takes the request in its base form.
    struct Entry {
        uint32_t command;
        Handler handle;
    };
    static const Entry kTable[];
    // A code listed twice would leave its second handler unreachable.
    static constexpr bool CommandsAreUnique();

    // The cast is unchecked. It holds only because IOCTL picks the row by the request's command
    // code, so a row must pair each code with the record type that callers send under it.
    template <class Request, void (*Handle)(winnt_dir&, Request&)>
    static void Typed(winnt_dir& dir, file_ioctl_request& request)
    {
        Handle(dir, static_cast<Request&>(request));
    }

    // Opens a reader of the directory's volume by its root with `open`,
    // which throws Common::Error.
    template <class Open>
    static void OpenVolumeReader(winnt_dir& dir, Open&& open);

    static void UsnJournal(winnt_dir& dir, winnt_dir_usnj_request& r);
    static void FileRecords(winnt_dir& dir, winnt_dir_frei_request& r);
    static void SetTimes(winnt_dir& dir, winnt_dir_stme_request& r);
    static void SetShortName(winnt_dir& dir, winnt_dir_ssfn_request& r);
    static void SetSecurity(winnt_dir& dir, winnt_dir_srsq_request& r);
    static void RenameAtRestart(winnt_dir& dir, winnt_dir_pdrn_request& r);
    static void Backup(winnt_dir& dir, winnt_dir_bkup_request& r);
    static void Restore(winnt_dir& dir, winnt_dir_rstr_request& r);
    static void Encrypt(winnt_dir& dir, winnt_dir_crpt_request& r);
    static void Compress(winnt_dir& dir, winnt_dir_cmpr_request& r);
    static void FileSystem(winnt_dir& dir, winnt_dir_gfst_request& r);
    static void Token(winnt_dir& dir, winnt_dir_gwst_request& r);
};

// A new command needs a row here, a handler and its request type. The table is a constant
// expression so that the uniqueness check can run while compiling.
constexpr winnt_dir::commands::Entry winnt_dir::commands::kTable[] = {
    {kWinntDirIoctlUsnJournal, &Typed<winnt_dir_usnj_request, &UsnJournal>},
    {kWinntDirIoctlFileRecords, &Typed<winnt_dir_frei_request, &FileRecords>},
    {kWinntDirIoctlSetTimes, &Typed<winnt_dir_stme_request, &SetTimes>},
    {kWinntDirIoctlSetShortName, &Typed<winnt_dir_ssfn_request, &SetShortName>},
    {kWinntDirIoctlSetSecurity, &Typed<winnt_dir_srsq_request, &SetSecurity>},
    {kWinntDirIoctlRenameAtRestart, &Typed<winnt_dir_pdrn_request, &RenameAtRestart>},
    {kWinntDirIoctlBackup, &Typed<winnt_dir_bkup_request, &Backup>},
    {kWinntDirIoctlRestore, &Typed<winnt_dir_rstr_request, &Restore>},
    {kWinntDirIoctlEncrypt, &Typed<winnt_dir_crpt_request, &Encrypt>},
    {kWinntDirIoctlCompress, &Typed<winnt_dir_cmpr_request, &Compress>},
    {kWinntDirIoctlFileSystem, &Typed<winnt_dir_gfst_request, &FileSystem>},
    {kWinntDirIoctlToken, &Typed<winnt_dir_gwst_request, &Token>},
};

// Compares each row with those after it: 12 rows make 66 pairs.
constexpr bool winnt_dir::commands::CommandsAreUnique()
{
    for (std::size_t i = 0; i < std::size(kTable); ++i)
        for (std::size_t j = i + 1; j < std::size(kTable); ++j)
            if (kTable[i].command == kTable[j].command)
                return false;
    return true;
}

// Runs the handler whose code matches. A null request or an unlisted code goes to the base class,
// so commands it handles still work on this directory.
void winnt_dir::IOCTL(file_ioctl_request* request)
{
    static_assert(commands::CommandsAreUnique());
    if (request != nullptr) {
        for (const commands::Entry& entry : commands::kTable) {
            if (entry.command == request->command) {
                entry.handle(*this, *request);
                return;
            }
        }
    }
    win32_dir::IOCTL(request);
}

// Hands open the volume root, for example "\\?\C:\" for a folder on C:. Exceptions end here:
// Common::Error and a failed allocation become the directory's stored error, and a normal return
// clears it.
template <class Open>
void winnt_dir::commands::OpenVolumeReader(winnt_dir& dir, Open&& open)
{
    std::wstring root;
    if (!dir.NativeSelfPath(root) || !dir.VolumeRootOf(root)) {
        // VolumeRootOf may already have stored the reason, for instance a scope that failed; the
        // general error is added only when there is none.
        if (!dir.has_error())
            dir.SetError(CommandFileError(COMMON_LOCATION, kFileErrorOpen));
        return;
    }
    try {
        open(root);
    } catch (const Common::Error& error) {
        dir.SetError(error);
        return;
    } catch (const std::bad_alloc&) {
        dir.SetError(CommandFileError(COMMON_LOCATION, kFileErrorNoMemory));
        return;
    }
    Clear(dir);
}

void winnt_dir::commands::UsnJournal(winnt_dir& dir, winnt_dir_usnj_request& r)
{
    // If opening throws, the assignment does not happen and the request's journal keeps its
    // earlier value.
    OpenVolumeReader(dir, [&r](const std::wstring& root) { r.journal = open_usn_journal(root); });
}

void winnt_dir::commands::FileRecords(winnt_dir& dir, winnt_dir_frei_request& r)
{
    OpenVolumeReader(dir, [&r](const std::wstring& root) { r.reader = open_file_record_reader(root); });
}

void winnt_dir::commands::SetTimes(winnt_dir& dir, winnt_dir_stme_request& r)
{
    std::wstring native;
    dir.InNativeScope(EntryName(r.name), kFileErrorOpen, native, [&] {
        // The right to write attributes is enough for changing times; the file's data is not
        // opened for reading or writing.
        const HANDLE handle = OpenForAttributes(dir, native, FILE_WRITE_ATTRIBUTES, 0);
        if (handle == INVALID_HANDLE_VALUE)
            return;
        const Common::UniqueFileHandle held(handle);
        const FILETIME creation = ToFileTime(r.creation_time);
        const FILETIME access = ToFileTime(r.access_time);
        const FILETIME modification = ToFileTime(r.modification_time);
        // All three times are passed, and one that the request gives as 0 arrives as zero and is
        // left unchanged.
        if (!::SetFileTime(handle, &creation, &access, &modification))
            dir.SetError(PathCallError(COMMON_LOCATION, "SetFileTime", native, kFileErrorWrite));
    });
}

void winnt_dir::commands::SetShortName(winnt_dir& dir, winnt_dir_ssfn_request& r)
{
    const SetShortNameProc setShortName = ShortNameProc();
    if (setShortName == nullptr) {
        dir.SetError(CommandFileError(COMMON_LOCATION, kFileErrorNotSupported));
        return;
    }
    // OpenFile does its own path building and scoping and stores its own error. The system
    // requires DELETE access for changing a short name, and backup semantics lets the entry be a
    // directory.
    const HANDLE handle = dir.OpenFile(r.name, nullptr, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    // OpenFile reports failure as null, unlike OpenForAttributes.
    if (handle == nullptr)
        return;
    const Common::UniqueFileHandle held(handle);
    // The handle is already open, so this call runs outside the scope that OpenFile used. A null
    // short name is passed as an empty one.
    if (!setShortName(handle, r.short_name != nullptr ? r.short_name : L"")) {
        std::wstring self;
        dir.NativeSelfPath(self);
        dir.SetError(PathCallError(COMMON_LOCATION, "SetFileShortNameW", self, kFileErrorRename));
    } else {
        Clear(dir);
    }
}

void winnt_dir::commands::SetSecurity(winnt_dir& dir, winnt_dir_srsq_request& r)
{
    std::wstring native;
    if (!dir.NativeTarget(EntryName(r.name), kFileErrorCreate, native))
        return;
    // The descriptor list is unpacked completely before anything is applied, so damaged data is
    // refused with the entry's security untouched.
    security_descriptor_set set;
    if (!set.Unflatten(r.list, r.size)) {
        dir.SetError(CommandFileError(COMMON_LOCATION, kFileErrorCorrupted));
        return;
    }
    CallScope scope(dir, dir.token_.get());
    if (!scope.ok())
        return;
    // Every part is tried; the first refusal is the command's error.
    if (const DWORD failed = set.Apply(native.c_str()); failed != 0) {
        ::SetLastError(failed);
        // Apply returns its error code, while PathCallError reads the thread's last error; that is
        // why the code is put there first.
        dir.SetError(PathCallError(COMMON_LOCATION, "SetFileSecurityW", native, kFileErrorWrite));
    }
}

// Works on the joined path, not the "\\?\" form. A null new_name schedules a deletion instead of a
// rename.
void winnt_dir::commands::RenameAtRestart(winnt_dir& dir, winnt_dir_pdrn_request& r)
{
    std::wstring from;
    std::wstring to;
    const bool named = r.name != nullptr && dir.MakePath(r.name, false, from) &&
                       (r.new_name == nullptr || dir.MakePath(r.new_name, false, to));
    // Only local drive paths are scheduled: the restart cannot reach shares
    // or device paths.
    if (!named || from.empty() || from[0] == L'\\' || (!to.empty() && to[0] == L'\\')) {
        dir.SetError(CommandFileError(COMMON_LOCATION, kFileErrorRename));
        return;
    }
    // "C:\a\" becomes "C:\a", but "C:\" has 3 units and keeps its separator, without which it
    // would no longer name the root. An empty path is left alone.
    for (std::wstring* path : {&from, &to})
        if (path->size() > 3 && path->back() == L'\\')
            path->pop_back();
    // Keeps a 32-bit process from having a system folder path redirected before it is recorded.
    // The guard must live until the call below is done.
    winnt_support::RedirectionGuard guard;
    // With a null target, the delayed move means "delete at restart". Success here says that the
    // operation was recorded, not that it has taken place.
    if (!::MoveFileExW(from.c_str(), r.new_name != nullptr ? to.c_str() : nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        dir.SetError(PathCallError(COMMON_LOCATION, "MoveFileExW", from, kFileErrorRename));
    else
        Clear(dir);
}

// Without an entry the name "." is used. BackupFile gets the token itself, and its result replaces
// the stored error whatever the outcome.
void winnt_dir::commands::Backup(winnt_dir& dir, winnt_dir_bkup_request& r)
{
    std::wstring native;
    if (dir.NativeTarget(r.entry != nullptr ? r.entry->GetName() : L".", kFileErrorOpen, native))
        dir.SetError(BackupFile(native.c_str(), r, dir.token_));
}

// The counterpart of Backup, with the same default name. A path that cannot be built is reported
// as a create error, because restoring writes the entry.
void winnt_dir::commands::Restore(winnt_dir& dir, winnt_dir_rstr_request& r)
{
    std::wstring native;
    if (dir.NativeTarget(r.name != nullptr ? r.name : L".", kFileErrorCreate, native))
        dir.SetError(RestoreFile(native.c_str(), r, dir.token_));
}

void winnt_dir::commands::Encrypt(winnt_dir& dir, winnt_dir_crpt_request& r)
{
    std::wstring native;
    dir.InNativeScope(EntryName(r.name), kFileErrorOpen, native, [&] {
        // Both calls take a path, so no handle is opened here. For a directory, encryption marks
        // it for files created later and does not convert those already inside.
        const BOOL done = r.encrypt ? ::EncryptFileW(native.c_str()) : ::DecryptFileW(native.c_str(), 0);
        if (!done)
            dir.SetError(PathCallError(COMMON_LOCATION, r.encrypt ? "EncryptFileW" : "DecryptFileW", native,
                                       kFileErrorAccessDenied));
    });
}

// Acts on the directory itself: the null passed for the name makes NativeTarget use the
// directory's own path.
void winnt_dir::commands::Compress(winnt_dir& dir, winnt_dir_cmpr_request& r)
{
    std::wstring native;
    dir.InNativeScope(nullptr, kFileErrorOpen, native, [&] {
        const HANDLE handle =
            OpenForAttributes(dir, native, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (handle == INVALID_HANDLE_VALUE)
            return;
        const Common::UniqueFileHandle held(handle);
        // Stored in any case, so a success also replaces an earlier error. The handle is closed
        // after that, when held goes out of scope.
        dir.SetError(win32_file::SetCompressAttributes(handle, r.compress));
    });
}

// Asks with the directory's own path first and turns to the volume root only when the system
// answers that the path is not a root.
void winnt_dir::commands::FileSystem(winnt_dir& dir, winnt_dir_gfst_request& r)
{
    // Zeroed first, so the caller finds an empty name if no query succeeds.
    std::memset(r.file_system, 0, sizeof r.file_system);
    std::wstring native;
    bool retry = false;
    dir.InNativeScope(nullptr, kFileErrorOpen, native, [&] {
        if (::GetVolumeInformationW(native.c_str(), nullptr, 0, nullptr, nullptr, nullptr, r.file_system, 64))
            Clear(dir);
        else if (::GetLastError() != ERROR_DIR_NOT_ROOT)
            dir.SetError(PathCallError(COMMON_LOCATION, "GetVolumeInformationW", native, kFileErrorOpen));
        else
            retry = true;
    });
    // Done outside the lambda, so the first scope has closed before VolumeRootOf opens one of its
    // own.
    if (!retry)
        return;
    // On success native now holds the volume root, and the query below uses that in place of the
    // folder.
    if (!dir.VolumeRootOf(native)) {
        if (!dir.has_error())
            dir.SetError(CommandFileError(COMMON_LOCATION, kFileErrorOpen));
        return;
    }
    CallScope scope(dir, dir.token_.get());
    if (!scope.ok())
        return;
    if (!::GetVolumeInformationW(native.c_str(), nullptr, 0, nullptr, nullptr, nullptr, r.file_system, 64))
        dir.SetError(PathCallError(COMMON_LOCATION, "GetVolumeInformationW", native, kFileErrorOpen));
}

void winnt_dir::commands::Token(winnt_dir& dir, winnt_dir_gwst_request& r)
{
    // Hands out the same token this directory's scopes are built from.
    r.token = dir.token_;
    Clear(dir);
}

// ---- the iterator's security command ----

void winnt_dir::iterator::IOCTL(file_ioctl_request* request)
{
    // An iterator that already has an error ignores commands and keeps that error. Otherwise only
    // the security command is handled here; other codes and a null request go to the base class.
    if (has_error() || request == nullptr || request->command != kWinntIterIoctlGetSecurity) {
        if (!has_error())
            file_object::IOCTL(request);
        return;
    }
    // Without a current record there is no entry to read, so the request is left as it was.
    if (record_ == nullptr)
        return;
    auto& r = *static_cast<winnt_iter_grsq_request*>(request);
    // Declared outside the block so that the flattened bytes outlive the scope; the copying below
    // needs no access to the entry.
    std::vector<uint8_t> flat;
    {
        CallScope scope(*this, token_.get());
        if (!scope.ok())
            return;
        security_descriptor_set set;
        // Reads the entry by its full path, the iterator's directory text followed directly by the
        // entry name.
        set.ReadAll((directory_ + name_).c_str());
        flat = set.Flatten();
    }
    auto list = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[flat.size()]);
    if (list == nullptr) {
        SetError(CommandFileError(COMMON_LOCATION, kFileErrorNoMemory));
        return;
    }
    std::memcpy(list.get(), flat.data(), flat.size());
    // The request is changed only here, after the last step that can fail. It takes ownership of
    // the bytes, and size tells how many there are, in the form SetSecurity accepts.
    r.list = std::move(list);
    r.size = static_cast<uint32_t>(flat.size());
}
