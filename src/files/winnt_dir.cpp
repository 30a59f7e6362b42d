/*
 * Carries out directory operations by turning a directory's joined path and an entry name into the
 * "\\?\" form and passing it to the wide Win32 calls. MakePath joins the path, ToNative converts
 * it, and a CallScope made from the directory's token_ surrounds many of the system calls.
 * Failures are kept in the object's stored error, often built by PathCallError, which reads the
 * thread's last error and so must run before anything can change it. The free functions at the end
 * create starting directories, and OpenWin32Dir opens further ones with the same token.
 */
#include "files/winnt_dir.h"

#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <vector>

#include <aclapi.h>

#include "winnt_support.h"
#include "foundation/unique_handle.h"

using winnt_support::CallScope;
using winnt_support::PathCallError;

namespace {

// Backup semantics is what lets CreateFileW open a directory at all; the reparse flag opens a link
// itself instead of following it to its target.
constexpr DWORD kJunctionOpenFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;  // 0x2200000
// 0x1 + 0x2 + 0x8 + 0x10. Attribute changes (0x4) are not in the mask, so altering only a hidden
// or read-only flag does not signal the handle.
constexpr DWORD kChangeFilter = 0x1B;  // file name, directory name, size, last write
// The system's upper limit for one reparse buffer; CreateSymLink checks its total against it
// before touching the disk.
constexpr size_t kReparseBufferSize = 16384;
// 4 bytes of tag, 2 of data length, 2 reserved, then four 16-bit offsets and lengths: 16 in all.
constexpr size_t kMountPointHeader = 16;  // tag, lengths, then the path buffer
constexpr uint32_t kMountPointTag = 0xA0000003u;


// Finds only modules that are already loaded and takes no reference on them, which suits
// kernel32.dll because it stays for the life of the process. A missing module or export gives
// null, so callers test the result before using it.
template <class Proc>
Proc FindProc(const wchar_t* module, const char* name)
{
    const HMODULE handle = ::GetModuleHandleW(module);
    if (handle == nullptr)
        return nullptr;
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(::GetProcAddress(handle, name)));
}

// For failures this code finds itself: the error is built from the code alone and the thread's
// last error is not consulted.
Common::Error FileError(const Common::ErrorLocation& location, uint32_t code)
{
    return make_file_error(location, code);
}

// The native form of a joined path ("C:\a\b\" or "\\srv\s\a\"): its last
// separator removed, then "\\?\" or "\\?\UNC" put in front.
bool ToNative(const std::wstring& combined, std::wstring& native)
{
    // The root of all drives (empty) has no native form.
    if (combined.size() < 2)
        return false;
    // Leaves out the trailing separator. A drive root "C:\" therefore becomes "\\?\C:", and
    // CreateSymLink has to put the separator back for that case.
    const size_t length = combined.size() - 1;
    native.clear();
    if (combined[0] != L'\\') {
        // "C:\a\b\" has 7 units, so length is 6 and the result "\\?\C:\a\b" takes 4 + 6 = 10.
        native.reserve(4 + length);
        native.append(L"\\\\?\\").append(combined, 0, length);
    } else if (combined[2] == L'?') {
        // The path already starts with "\\?\", so a second prefix would spoil it; only the last
        // separator goes.
        native.assign(combined, 0, length);
    } else {
        // The 7-unit prefix "\\?\UNC" replaces one of the two leading separators, a net gain of 6.
        // "\\srv\s\a\" has 10 units, length is 9, and "\\?\UNC\srv\s\a" takes 15.
        native.reserve(6 + length);
        native.append(1, L'\\').append(L"\\?\\UNC").append(combined, 1, length - 1);
    }
    return true;
}

// Writes two bytes for each unit and no terminator; the caller provides the room and the zero
// bytes after the text.
void PutUnits(unsigned char* at, const std::wstring& text)
{
    // Wide strings hold UTF-16 code units; the reparse format stores them as
    // 16-bit little-endian values.
    for (size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<uint16_t>(text[i]);
        at[2 * i] = static_cast<unsigned char>(unit & 0xFF);
        at[2 * i + 1] = static_cast<unsigned char>(unit >> 8);
    }
}

// Keeps only the low 16 bits. The values CreateSymLink passes stay far below 65536 because it
// limits the whole buffer to 16384 bytes first.
void Put16(unsigned char* at, size_t value)
{
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// Lowest byte first: 0xA0000003 is stored as 03 00 00 A0. Writing single bytes also needs no
// alignment of the target address.
void Put32(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

// ---- shared helpers ----

Common::Error winnt_support::PathCallError(const Common::ErrorLocation& location, const char* function,
                                           const std::wstring& path, uint32_t defaultCode) noexcept
{
    // Read before anything else, since the calls below may change the thread's last error. For the
    // same reason callers build this error directly after the failed call, before closing handles
    // or undoing earlier steps.
    const DWORD windowsError = ::GetLastError();
    uint32_t code = defaultCode;
    const wchar_t* text = file_error_text(defaultCode);
    // Code and text start as the caller's default and may be replaced by a more exact pair for
    // this Windows error. Remove relies on that: it passes the delete code and then tests for
    // access denied.
    translate_win32_error(static_cast<int32_t>(windowsError), code, text);
    Common::Error error = Common::MakeError(location, code, text, kFunctionPathFields, function, path.c_str());
    error.AddWindowsError(static_cast<int32_t>(windowsError));
    return error;
}

// Redirection is a setting of the calling thread, so a guard has to be destroyed on the thread
// that made it. When the switch is missing or refuses, disabled_ is not set here and the
// destructor changes nothing.
winnt_support::RedirectionGuard::RedirectionGuard() noexcept
{
    using Disable = BOOL(WINAPI*)(PVOID*);
    // Looked up once: the switch exists on every 64-bit Windows or on none.
    static const Disable disable = FindProc<Disable>(L"kernel32.dll", "Wow64DisableWow64FsRedirection");
    if (disable != nullptr)
        disabled_ = disable(&old_) != FALSE;
}

winnt_support::RedirectionGuard::~RedirectionGuard()
{
    using Revert = BOOL(WINAPI*)(PVOID);
    static const Revert revert = FindProc<Revert>(L"kernel32.dll", "Wow64RevertWow64FsRedirection");
    if (disabled_ && revert != nullptr) {
        // Reverting may change the last error. Saving it lets a caller leave the guarded block and
        // still read why its own call failed.
        const DWORD saved = ::GetLastError();
        revert(old_);
        ::SetLastError(saved);
    }
}

// ---- paths ----

bool winnt_dir::NativePath(const wchar_t* name, bool allow_stream, std::wstring& native) const
{
    std::wstring combined;
    // A refused name stores no error here. The caller does that, because the right code depends on
    // the operation: open, create, delete or rename.
    if (name == nullptr || !MakePath(name, allow_stream, combined))
        return false;
    return ToNative(combined, native);
}

bool winnt_dir::NativeSelfPath(std::wstring& native) const
{
    // ToNative strips the last separator, yet the directory itself needs one, as volume calls
    // expect a root such as "\\?\C:\". Joining a dummy entry keeps it: for "C:\a\" the entry path
    // is "\\?\C:\a\x", and dropping the "x" leaves "\\?\C:\a\".
    if (!NativePath(L"x", false, native))
        return false;
    native.pop_back();
    return true;
}

// Replaces path by the root of the volume that holds it, for example "\\?\C:\a\" by "\\?\C:\". On
// failure path is unchanged. A failed GetVolumePathNameW stores no error, so callers that must
// report one check has_error afterwards. It opens its own CallScope, and callers close theirs
// before calling.
bool winnt_dir::VolumeRootOf(std::wstring& path)
{
    // The root is a leading part of the path, which comes from NativeSelfPath and already ends in
    // a separator, so the path's length plus a terminator is enough.
    std::vector<wchar_t> root(path.size() + 1);
    CallScope scope(*this, token_.get());
    if (!scope.ok())
        return false;
    if (!::GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size())))
        return false;
    // Assigns up to the terminator only, dropping the unused rest of the buffer.
    path = root.data();
    return true;
}

// ---- opens ----

win32_dir* winnt_dir::OpenWin32Dir(const wchar_t* name)
{
    std::wstring combined;
    if (name == nullptr || !MakePath(name, false, combined)) {
        SetError(FileError(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    // The new directory gets this one's token, so calls made through it run under the same
    // identity. The caller owns the result.
    auto* dir = new (std::nothrow) winnt_dir(std::move(combined), token_);
    if (dir == nullptr) {
        SetError(FileError(COMMON_LOCATION, kFileErrorNoMemory));
        return nullptr;
    }
    SetError(Common::Error());
    return dir;
}

// Answers null on failure, not INVALID_HANDLE_VALUE, so callers compare with nullptr. On success
// the caller owns the handle. This is the one operation here that allows a stream name, through
// the true passed to NativePath.
HANDLE winnt_dir::OpenFile(const wchar_t* name, security_provider* security, uint32_t access, uint32_t share,
                           uint32_t creation, uint32_t flags)
{
    // Only CREATE_ALWAYS counts as creating. The other dispositions are reported with the open
    // code and the open function name; the value passed to CreateFileW is not affected.
    const bool creating = creation == CREATE_ALWAYS;
    const uint32_t failure = creating ? kFileErrorCreate : kFileErrorOpen;
    std::wstring native;
    if (!NativePath(name, true, native)) {
        SetError(FileError(COMMON_LOCATION, failure));
        return nullptr;
    }
    SECURITY_ATTRIBUTES* attributes = nullptr;
    if (security != nullptr) {
        attributes = security->Create();
        if (attributes == nullptr) {
            SetError(FileError(COMMON_LOCATION, kFileErrorNoMemory));
            return nullptr;
        }
        // A non-zero check means the attributes must not be used. They are freed at once because
        // the common release at the end is not reached from here.
        if (security->Check(attributes) != 0) {
            security->Free(attributes);
            SetError(FileError(COMMON_LOCATION, kFileErrorAccessDenied));
            return nullptr;
        }
    }
    HANDLE handle = nullptr;
    {
        CallScope scope(*this, token_.get());
        if (scope.ok()) {
            handle = ::CreateFileW(native.c_str(), access, share, attributes, creation, flags, nullptr);
            if (handle == INVALID_HANDLE_VALUE) {
                // These names are labels for the error text; the call made is CreateFileW in all
                // three cases.
                const char* function = !creating                          ? "OpenFileW"
                                       : (flags & FILE_FLAG_NO_BUFFERING) ? "CreateFileNoCacheW"
                                                                          : "CreateFileW";
                SetError(PathCallError(COMMON_LOCATION, function, native, failure));
                handle = nullptr;
            }
        }
    }
    // Reached after success, a failed open and a failed scope alike, so attributes from Create are
    // released exactly once.
    if (attributes != nullptr)
        security->Free(attributes);
    return handle;
}

// The handle signals changes directly in this directory; FALSE leaves its subdirectories out. The
// caller owns it and must end it with FindCloseChangeNotification, not CloseHandle.
HANDLE winnt_dir::OpenNotification()
{
    std::wstring native;
    if (!NativeSelfPath(native)) {
        SetError(FileError(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    CallScope scope(*this, token_.get());
    if (!scope.ok())
        return nullptr;
    const HANDLE handle = ::FindFirstChangeNotificationW(native.c_str(), FALSE, kChangeFilter);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        SetError(PathCallError(COMMON_LOCATION, "FindFirstChangeNotificationW", native, kFileErrorOpen));
        return nullptr;
    }
    return handle;
}

i_dir* winnt_dir::OpenSpecialDir(int32_t id)
{
    if (id != kSpecialDirTemp)
        return win32_dir::OpenSpecialDir(id);
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH, buffer);
    // When the buffer is too small the call returns the size needed, terminator included. A path
    // of 260 units would give 261, which is above MAX_PATH, so the unfilled buffer is not used.
    if (length == 0 || length > MAX_PATH) {
        SetError(win32_call_error(COMMON_LOCATION, "GetTempPathW", kFileErrorOpen,
                                  file_error_text(kFileErrorOpen)));
        return nullptr;
    }
    return OpenWin32Dir(buffer);
}

// ---- changes ----

bool winnt_dir::CheckedAttributes(security_provider* security, SECURITY_ATTRIBUTES*& attributes)
{
    attributes = nullptr;
    if (security == nullptr)
        return true;
    attributes = security->Create();
    if (attributes == nullptr) {
        SetError(FileError(COMMON_LOCATION, kFileErrorNoMemory));
        return false;
    }
    const DWORD check = security->Check(attributes);
    if (check == 0)
        return true;
    // Freed before the check's code is made the last error, so nothing Free does can overwrite the
    // code that the error below is built from.
    security->Free(attributes);
    attributes = nullptr;
    ::SetLastError(check);
    SetError(win32_call_error(COMMON_LOCATION, "GetSecurityAttributes", kFileErrorAccessDenied,
                              file_error_text(kFileErrorAccessDenied)));
    return false;
}

void winnt_dir::CreateDir(const wchar_t* name, security_provider* security)
{
    std::wstring native;
    if (!NativePath(name, false, native)) {
        SetError(FileError(COMMON_LOCATION, kFileErrorCreate));
        return;
    }
    SECURITY_ATTRIBUTES* attributes = nullptr;
    if (!CheckedAttributes(security, attributes))
        return;
    {
        // The inner block closes the scope before the attributes are freed, while the error is
        // still built inside it, directly after the failed call.
        CallScope scope(*this, token_.get());
        if (scope.ok() && !::CreateDirectoryW(native.c_str(), attributes))
            SetError(PathCallError(COMMON_LOCATION, "CreateDirectoryW", native, kFileErrorCreate));
    }
    if (attributes != nullptr)
        security->Free(attributes);
}

void winnt_dir::CreateHardLink(const wchar_t* link_name, const wchar_t* existing_name)
{
    std::wstring link;
    std::wstring existing;
    if (!NativePath(link_name, false, link) || !NativePath(existing_name, false, existing)) {
        SetError(FileError(COMMON_LOCATION, kFileErrorCreate));
        return;
    }
    // The new name comes first and the existing one second. Hard links work only within one
    // volume, and a failure is reported with the path of the new link.
    if (!::CreateHardLinkW(link.c_str(), existing.c_str(), nullptr)) {
        SetError(PathCallError(COMMON_LOCATION, "CreateHardLinkW", link, kFileErrorCreate));
        return;
    }
    SetError(Common::Error());
}

// Makes a junction: a directory carrying a mount-point reparse record. The last two parameters are
// ignored. The steps are to make or reuse the directory, open it without following links, and
// write the record, undoing the first step if a later one fails.
void winnt_dir::CreateSymLink(const wchar_t* link_name, const wchar_t* target, uint32_t, uint32_t)
{
    std::wstring link;
    std::wstring substitute;
    std::wstring print;
    if (!NativePath(link_name, false, link) || !NativePath(target, false, substitute) ||
        !MakePath(target, false, print)) {
        SetError(FileError(COMMON_LOCATION, kFileErrorCreate));
        return;
    }
    // Three units means a drive root such as "C:\". There print keeps its separator and substitute
    // gets back the one ToNative removed; for other targets both end without one.
    if (print.size() == 3)
        substitute += L'\\';  // a drive root keeps its separator: "\??\C:\"
    else
        print.pop_back();
    // 16 header bytes plus two 2-byte terminators make the 20. For target "C:\data", substitute
    // has 11 units and print 7, so total is 20 + 2 * 18 = 56. Checking the size here means an
    // oversized target leaves the disk untouched.
    const size_t total = 20 + 2 * (substitute.size() + print.size());
    if (total > kReparseBufferSize) {
        SetError(FileError(COMMON_LOCATION, kFileErrorCreate));
        return;
    }
    CallScope scope(*this, token_.get());
    if (!scope.ok())
        return;
    // Only a directory made here is removed again when the link cannot be
    // set: one that was there before stays as it was.
    bool created = true;
    if (!::CreateDirectoryW(link.c_str(), nullptr)) {
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            SetError(PathCallError(COMMON_LOCATION, "CreateDirectoryW", link, kFileErrorCreate));
            return;
        }
        created = false;
    }
    // Share mode 0 keeps others from opening the directory while the record is written. If it
    // already is a junction, the flags open the junction and not its target.
    const HANDLE handle =
        ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, kJunctionOpenFlags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // The error is stored before the directory is removed, as RemoveDirectoryW may replace the
        // last error.
        SetError(PathCallError(COMMON_LOCATION, "OpenDirectoryW", link, kFileErrorCreate));
        if (created)
            ::RemoveDirectoryW(link.c_str());
        return;
    }
    Common::UniqueFileHandle held(handle);
    // The object-manager form of the substitute: "\\?\" becomes "\??\".
    substitute[1] = L'?';
    // The zero fill supplies the reserved field and both terminators, none of which is written
    // explicitly.
    unsigned char buffer[kReparseBufferSize] = {};
    const size_t substituteBytes = 2 * substitute.size();
    const size_t printBytes = 2 * print.size();
    Put32(buffer, kMountPointTag);
    // The data length leaves out the first 8 bytes (tag, length, reserved): 56 - 8 = 48 in the
    // example above.
    Put16(buffer + 4, total - 8);
    Put16(buffer + 8, 0);
    Put16(buffer + 10, substituteBytes);
    // Offsets count from the end of the 16-byte header. With 11 units, substitute takes bytes 0 to
    // 21, its terminator 22 and 23, and print starts at 24.
    Put16(buffer + 12, substituteBytes + 2);
    Put16(buffer + 14, printBytes);
    PutUnits(buffer + kMountPointHeader, substitute);
    PutUnits(buffer + kMountPointHeader + substituteBytes + 2, print);
    DWORD returned = 0;
    if (!::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer, static_cast<DWORD>(total), nullptr, 0, &returned,
                           nullptr)) {
        SetError(PathCallError(COMMON_LOCATION, "FSCTL_SET_REPARSE_POINT", link, kFileErrorCreate));
        held.Reset();  // the directory goes only once nothing holds it open
        if (created)
            ::RemoveDirectoryW(link.c_str());
        return;
    }
    SetError(Common::Error());
}

void winnt_dir::Remove(const wchar_t* name)
{
    std::wstring native;
    if (!NativePath(name, false, native)) {
        SetError(FileError(COMMON_LOCATION, kFileErrorDelete));
        return;
    }
    CallScope scope(*this, token_.get());
    if (!scope.ok())
        return;
    if (::DeleteFileW(native.c_str()))
        return;
    SetError(PathCallError(COMMON_LOCATION, "DeleteFileW", native, kFileErrorDelete));
    // Only a refused access is looked into further; other errors stand as stored.
    if (GetError().GetCode() != kFileErrorAccessDenied)
        return;
    // Access is also refused for a file that is already marked for deletion
    // and still open elsewhere: it cannot be opened any more.
    const HANDLE handle = ::CreateFileW(native.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // The file can still be opened for deletion, so it is not gone and the access error stays. The
    // handle is closed on return.
    if (handle != INVALID_HANDLE_VALUE) {
        const Common::UniqueFileHandle held(handle);
        return;
    }
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
        // The cause is copied out before SetError replaces the error that holds it, so the new
        // "not found" error still carries the original Windows failure.
        const Common::Error cause = GetError().GetCause();
        SetError(FileError(COMMON_LOCATION, kFileErrorNotFound).SetCause(cause));
    }
}

// RemoveDirectoryW takes only an empty directory. For a junction it removes the link and leaves
// the target's contents alone.
void winnt_dir::RemoveDir(const wchar_t* name)
{
    std::wstring native;
    if (!NativePath(name, false, native)) {
        SetError(FileError(COMMON_LOCATION, kFileErrorDelete));
        return;
    }
    CallScope scope(*this, token_.get());
    if (scope.ok() && !::RemoveDirectoryW(native.c_str()))
        SetError(PathCallError(COMMON_LOCATION, "RemoveDirectoryW", native, kFileErrorDelete));
}

void winnt_dir::Rename(const wchar_t* old_name, const wchar_t* new_name)
{
    std::wstring from;
    std::wstring to;
    if (!NativePath(old_name, false, from) || !NativePath(new_name, false, to)) {
        // No system call has been made yet, so the Windows error is given explicitly instead of
        // being read from the thread.
        SetError(FileError(COMMON_LOCATION, kFileErrorRename).AddWindowsError(ERROR_INVALID_NAME));
        return;
    }
    CallScope scope(*this, token_.get());
    // An existing file at the new name is replaced. Without MOVEFILE_COPY_ALLOWED a move to
    // another volume fails instead of becoming a copy and delete. The error names the old path.
    if (scope.ok() && !::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        SetError(PathCallError(COMMON_LOCATION, "MoveFileExW", from, kFileErrorRename));
}

// Replaces the access list only; owner, group and auditing entries are not part of the request.
void winnt_dir::SetAccessRights(const wchar_t* name, security_provider* security)
{
    std::wstring native;
    if (!NativePath(name, false, native)) {
        SetError(FileError(COMMON_LOCATION, kFileErrorCreate));
        return;
    }
    SECURITY_ATTRIBUTES* attributes = nullptr;
    if (!CheckedAttributes(security, attributes))
        return;
    {
        CallScope scope(*this, token_.get());
        // Without a provider there is no descriptor: the call refuses it
        // rather than leaving the entry open to everyone.
        PSECURITY_DESCRIPTOR descriptor = attributes != nullptr ? attributes->lpSecurityDescriptor : nullptr;
        if (scope.ok() && !::SetFileSecurityW(native.c_str(), DACL_SECURITY_INFORMATION, descriptor))
            SetError(PathCallError(COMMON_LOCATION, "SetFileSecurityW", native, kFileErrorWrite));
    }
    if (attributes != nullptr)
        security->Free(attributes);
}

// The value replaces the entry's settable attributes as a whole, so a caller changing one flag
// passes the others too.
void winnt_dir::SetDOSAttributes(const wchar_t* name, uint32_t attributes)
{
    std::wstring native;
    if (!NativePath(name, false, native)) {
        SetError(FileError(COMMON_LOCATION, kFileErrorCreate));
        return;
    }
    CallScope scope(*this, token_.get());
    if (scope.ok() && !::SetFileAttributesW(native.c_str(), attributes))
        SetError(PathCallError(COMMON_LOCATION, "SetFileAttributesW", native, kFileErrorWrite));
}

// ---- queries ----

std::pair<i_dir*, file_identifier*> winnt_dir::ResolveSymLinks(const file_identifier* id, int32_t option)
{
    using FinalPathProc = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
    static const FinalPathProc finalPath = FindProc<FinalPathProc>(L"kernel32.dll", "GetFinalPathNameByHandleW");
    const auto* entry = dynamic_cast<const the_identifier*>(id);

    // Attempt 0 needs an entry name, so an id that is null or of another type starts at attempt 1,
    // the directory.
    for (int attempt = entry != nullptr ? 0 : 1; attempt < 2; ++attempt) {
        const bool onEntry = attempt == 0;
        std::wstring target;
        if (finalPath != nullptr) {
            std::wstring native;
            const bool named = onEntry ? NativePath(entry->GetName(), false, native) : NativeSelfPath(native);
            if (named) {
                // Access 0 asks only for the object's identity, so no right to read its data is
                // needed. The reparse flag is left out on purpose of the result: links are
                // followed, and the handle refers to the final target.
                const HANDLE handle =
                    ::CreateFileW(native.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
                if (handle != INVALID_HANDLE_VALUE) {
                    const Common::UniqueFileHandle held(handle);
                    std::vector<wchar_t> buffer(32768);
                    const DWORD length = finalPath(handle, buffer.data(), 32768, 0);
                    // A success returns the length without terminator, at most 32767 here; a
                    // buffer that is too small returns the larger size needed. 0 is a failure and
                    // leaves target empty.
                    if (length >= 1 && length <= 32767)
                        target.assign(buffer.data(), length);
                }
            }
        } else {
            i_dir::iterator* it = onEntry ? GetIterator(id) : GetSelfIterator();
            if (it != nullptr) {
                if (const wchar_t* link = it->GetSymLinkTarget())
                    target = link;
                file_object_delete(it);
            }
        }
        // Nothing was resolved at this level, which is not an error: the loop goes on to the
        // directory or ends.
        if (target.empty())
            continue;
        if (onEntry) {
            // Starts as the whole target. OpenParentDir receives its address, and what it points
            // to afterwards names the entry within the returned parent.
            const wchar_t* leaf = target.c_str();
            rio_dir* parent = OpenParentDir(&leaf);
            if (parent == nullptr)
                return {nullptr, nullptr};
            auto* leafId = new (std::nothrow) the_identifier(leaf, nullptr, 0);
            if (leafId == nullptr) {
                file_object_delete(parent);
                SetError(FileError(COMMON_LOCATION, kFileErrorNoMemory));
                return {nullptr, nullptr};
            }
            return {parent, leafId};
        }
        rio_dir* dir = OpenDir(target.c_str());
        if (dir == nullptr)
            return {nullptr, nullptr};
        file_identifier* clone = nullptr;
        if (id != nullptr) {
            clone = id->Clone();
            if (clone == nullptr) {
                file_object_delete(dir);
                SetError(FileError(COMMON_LOCATION, kFileErrorNoMemory));
                return {nullptr, nullptr};
            }
        }
        return {dir, clone};
    }
    // Neither the entry nor the directory produced a target, so the base class decides.
    return i_dir::ResolveSymLinks(id, option);
}

uint32_t winnt_dir::GetDriveType()
{
    std::wstring native;
    if (!NativeSelfPath(native))
        return kTypeDriveUnknown;
    UINT type = DRIVE_UNKNOWN;
    {
        CallScope scope(*this, token_.get());
        // A failed impersonation is reported as such (stored), not guessed
        // to be a network drive.
        if (!scope.ok())
            return kTypeDriveUnknown;
        type = ::GetDriveTypeW(native.c_str());
    }
    // A folder that is not a volume root can be answered with DRIVE_NO_ROOT_DIR. The question is
    // then repeated for the volume's root, after the first scope has closed.
    if (type == DRIVE_NO_ROOT_DIR && VolumeRootOf(native)) {
        CallScope scope(*this, token_.get());
        if (!scope.ok())
            return kTypeDriveUnknown;
        type = ::GetDriveTypeW(native.c_str());
    }
    return drive_type_code(type);
}

// An identifier that is null or of another type is compared as an empty name. A failed comparison
// returns 0 and so gives -2, which makes the sign the thing to test, not the exact value.
int32_t winnt_dir::CompareEntries(const file_identifier* a, const file_identifier* b)
{
    const auto* left = dynamic_cast<const the_identifier*>(a);
    const auto* right = dynamic_cast<const the_identifier*>(b);
    const wchar_t* x = left != nullptr ? left->GetName() : L"";
    const wchar_t* y = right != nullptr ? right->GetName() : L"";
    // CSTR_LESS_THAN, CSTR_EQUAL, CSTR_GREATER_THAN (1 to 3) become -1, 0, 1.
    return ::CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, x, -1, y, -1) - 2;
}

// Compares exactly count units without stopping at a terminator, so both texts must be that long.
// A count of 0 is equal. When memory for the case-insensitive comparison runs out, the texts are
// reported as different.
bool winnt_dir::IsSameText(const wchar_t* a, const wchar_t* b, uint32_t count)
{
    if (std::wmemcmp(a, b, count) == 0)
        return true;
    std::wstring both;
    try {
        both.reserve(2 * static_cast<size_t>(count));
        both.append(a, count);
        both.append(b, count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // One call over both halves: each is mapped alike.
    ::CharUpperBuffW(both.data(), static_cast<DWORD>(both.size()));
    // CharUpperBuffW works in place and keeps the length, so the second half still begins at
    // count.
    return std::wmemcmp(both.data(), both.data() + count, count) == 0;
}

uint32_t winnt_dir::GetSectorSize()
{
    // The fallback for a path or volume that cannot be queried. The value is worked out anew on
    // each call, and sector_size_ keeps the latest one. Failed queries store no error of their
    // own.
    sector_size_ = 512;
    std::wstring native;
    if (!NativeSelfPath(native))
        return sector_size_;
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD totalClusters = 0;
    bool retry = false;
    {
        CallScope scope(*this, token_.get());
        if (!scope.ok())
            return sector_size_;
        if (::GetDiskFreeSpaceW(native.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters))
            sector_size_ = bytesPerSector;
        else
            retry = ::GetLastError() == ERROR_DIR_NOT_ROOT;
    }
    if (retry && VolumeRootOf(native)) {
        CallScope scope(*this, token_.get());
        if (scope.ok() &&
            ::GetDiskFreeSpaceW(native.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters))
            sector_size_ = bytesPerSector;
    }
    // Raises a reported 0 or other small value to 512; 4096 stays 4096.
    if (sector_size_ < 512)
        sector_size_ = 512;
    return sector_size_;
}

// ---- entries into the directory tree ----

namespace {

// Captured once, on the first call, and never refreshed; the lock makes the
// capture once-only when several threads open the current folder first.
std::mutex g_currentLock;
// Guarded by g_currentLock, like the path below.
bool g_currentCaptured = false;
std::wstring g_currentPath;

}  // namespace

// Later changes of the process's current folder have no effect on the result. If the folder cannot
// be read or joined, the empty path is captured, which stands for the root of all drives, and that
// is final too. The caller owns the directory; null means memory ran out.
winnt_dir* open_current_dir()
{
    std::lock_guard lock(g_currentLock);
    if (!g_currentCaptured) {
        wchar_t buffer[MAX_PATH + 1] = {};
        const DWORD length = ::GetCurrentDirectoryW(MAX_PATH + 1, buffer);
        std::wstring path;
        if (length >= 1 && length <= MAX_PATH && !windows_dir::MakePath(std::wstring(), buffer, false, path))
            path.clear();
        try {
            g_currentPath = std::move(path);
        } catch (...) {
            return nullptr;
        }
        // Set only after the path is stored, so an exception above leaves the capture to the next
        // call.
        g_currentCaptured = true;
    }
    try {
        return new (std::nothrow) winnt_dir(g_currentPath);
    } catch (...) {
        return nullptr;
    }
}

// An empty path stands for the root of all drives; ToNative has no form for it. The caller owns
// the result, which is null when memory runs out.
winnt_dir* open_root_dir()
{
    return new (std::nothrow) winnt_dir(std::wstring());
}
