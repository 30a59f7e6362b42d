// The NT native file calls, over the Win32 file handles of the stand-in.
// NT calls report a status and leave the thread's Win32 last error alone.
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "win32/file_handle.h"

namespace {

// Rows are read in both directions: StatusOf searches by error and RtlNtStatusToDosError by
// status, each stopping at the first match, so row order carries meaning. ERROR_ACCESS_DENIED
// stands in four rows and turns into STATUS_ACCESS_DENIED, while STATUS_OBJECT_NAME_COLLISION
// stands in two and turns into ERROR_ALREADY_EXISTS. A new row that shares an error or a status
// with an older one changes nothing for the shared value as long as it sits below it.
struct StatusPair {
    NTSTATUS status;
    DWORD error;
};

// Statuses the stand-in returns (and those callers meet from the directory
// listing), with their Win32 errors. The first row for an error is the
// status that error turns into.
const StatusPair kStatusTable[] = {
    {STATUS_SUCCESS, NO_ERROR},
    {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {STATUS_NO_SUCH_FILE, ERROR_FILE_NOT_FOUND},
    {STATUS_OBJECT_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
    {STATUS_OBJECT_NAME_COLLISION, ERROR_ALREADY_EXISTS},
    {STATUS_OBJECT_NAME_COLLISION, ERROR_FILE_EXISTS},
    {STATUS_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
    {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {STATUS_FILE_IS_A_DIRECTORY, ERROR_ACCESS_DENIED},
    {STATUS_DELETE_PENDING, ERROR_ACCESS_DENIED},
    {STATUS_CANNOT_DELETE, ERROR_ACCESS_DENIED},
    {STATUS_NOT_A_DIRECTORY, ERROR_DIRECTORY},
    {STATUS_OBJECT_NAME_INVALID, ERROR_INVALID_NAME},
    {STATUS_OBJECT_PATH_INVALID, ERROR_BAD_PATHNAME},
    {STATUS_OBJECT_PATH_SYNTAX_BAD, ERROR_BAD_PATHNAME},
    {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    {STATUS_INVALID_INFO_CLASS, ERROR_INVALID_PARAMETER},
    {STATUS_DISK_FULL, ERROR_DISK_FULL},
    {STATUS_BAD_NETWORK_PATH, ERROR_BAD_NETPATH},
    {STATUS_BAD_NETWORK_NAME, ERROR_BAD_NET_NAME},
    {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
    {STATUS_OBJECT_TYPE_MISMATCH, ERROR_INVALID_HANDLE},
    {STATUS_NO_MORE_FILES, ERROR_NO_MORE_FILES},
    {STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
    {STATUS_INFO_LENGTH_MISMATCH, ERROR_BAD_LENGTH},
    {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
    {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
    {STATUS_INVALID_LEVEL, ERROR_INVALID_LEVEL},
    {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
    {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
    {STATUS_DIRECTORY_NOT_EMPTY, ERROR_DIR_NOT_EMPTY},
    {STATUS_NAME_TOO_LONG, ERROR_FILENAME_EXCED_RANGE},
    {STATUS_FILE_LOCK_CONFLICT, ERROR_LOCK_VIOLATION},
    {STATUS_LOCK_NOT_GRANTED, ERROR_LOCK_VIOLATION},
    {STATUS_END_OF_FILE, ERROR_HANDLE_EOF},
    {STATUS_NOT_SAME_DEVICE, ERROR_NOT_SAME_DEVICE},
    {STATUS_NOT_A_REPARSE_POINT, ERROR_NOT_A_REPARSE_POINT},
    {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
    {STATUS_PENDING, ERROR_IO_PENDING},
    {STATUS_ACCESS_VIOLATION, ERROR_NOACCESS},
};

// An error without a row becomes STATUS_INVALID_PARAMETER, so an unlisted failure still reads as a
// failure. The mapping loses detail: STATUS_FILE_IS_A_DIRECTORY turns into ERROR_ACCESS_DENIED,
// which turns back into STATUS_ACCESS_DENIED. NtCreateFile therefore sets its finer statuses
// itself instead of deriving them from an error.
NTSTATUS StatusOf(DWORD error)
{
    for (const auto& pair : kStatusTable)
        if (pair.error == error)
            return pair.status;
    return STATUS_INVALID_PARAMETER;
}

// Runs a Win32 call and turns its failure into a status, keeping the
// caller's last error.
template <class Call>
NTSTATUS AsStatus(Call call)
{
    // Taken before the call, because the call may overwrite the thread's last error whether it
    // succeeds or fails.
    const DWORD saved = ::GetLastError();
    const BOOL ok = call();
    // The error must be read before the saved value is put back, or the caller's old error would
    // be translated instead. On success it is not looked at, since a successful Win32 call may
    // leave any value there.
    const NTSTATUS status = ok ? STATUS_SUCCESS : StatusOf(::GetLastError());
    ::SetLastError(saved);
    return status;
}

// Puts the same status in the block and in the return value, so the two cannot disagree. Queries
// pass the number of bytes they wrote as information, NtCreateFile passes what happened to the
// entry, and the set call passes 0.
NTSTATUS Finish(PIO_STATUS_BLOCK block, NTSTATUS status, ULONG_PTR information)
{
    if (block != nullptr) {
        block->Status = status;
        block->Information = information;
    }
    return status;
}

// The Win32 form of an NT path: "\??\C:\x" -> "\\?\C:\x",
// "\??\UNC\srv\s" -> "\\?\UNC\srv\s"; names relative to a folder handle are
// joined to its path.
NTSTATUS Win32PathOf(const OBJECT_ATTRIBUTES& attributes, std::wstring& path)
{
    // A null Buffer is accepted only together with a zero Length; the name is then empty, which is
    // a valid input next to a root folder.
    if (attributes.ObjectName == nullptr || (attributes.ObjectName->Length != 0 && attributes.ObjectName->Buffer == nullptr))
        return STATUS_INVALID_PARAMETER;
    // Length counts bytes, not characters, so an odd value would cut a UTF-16 unit in half.
    if (attributes.ObjectName->Length % sizeof(WCHAR) != 0)
        return STATUS_OBJECT_NAME_INVALID;
    // Built from the counted length, because a UNICODE_STRING need not end in a null character.
    const std::wstring name(attributes.ObjectName->Buffer, attributes.ObjectName->Length / sizeof(WCHAR));
    if (attributes.RootDirectory != nullptr) {
        // The root must be a live handle to a folder. A dead handle and a handle of another kind
        // get different statuses, and both are settled before the name is examined.
        const auto root = winsim::LookupFileHandle(attributes.RootDirectory);
        if (!root)
            return STATUS_INVALID_HANDLE;
        if (root->open->kind != winsim::FileKind::Directory)
            return STATUS_OBJECT_TYPE_MISMATCH;
        // A name under a root folder must be relative. One that begins with a separator is refused
        // rather than taken as starting from the drive.
        if (!name.empty() && name[0] == L'\\')
            return STATUS_OBJECT_PATH_SYNTAX_BAD;
        std::wstring base;
        {
            // windowsPath is shared through the open object, so it is copied under that object's
            // mutex. The lock ends with this block and the joining below works on the copy.
            std::lock_guard lock(root->open->mutex);
            base = root->open->windowsPath;
        }
        // Drive paths and share paths take different prefixes: "C:\made" becomes "\\?\C:\made",
        // and "\\srv\s" loses its two leading separators and becomes "\\?\UNC\srv\s".
        if (base.size() >= 2 && base[1] == L':')
            base = L"\\\\?\\" + base;
        else if (base.rfind(L"\\\\", 0) == 0)
            base = L"\\\\?\\UNC\\" + base.substr(2);
        // A drive root ends in a separator, and joining adds one. Without this step "\\?\C:\" and
        // "x" would give "\\?\C:\\x", and paths with the "\\?\" prefix do not get doubled
        // separators cleaned up.
        if (!base.empty() && base.back() == L'\\')
            base.pop_back();
        path = name.empty() ? base : base + L"\\" + name;
        return STATUS_SUCCESS;
    }
    // Without a root folder the name must be absolute in the NT sense. An empty name and a plain
    // Win32 path such as "C:\file.txt" both stop here.
    if (name.empty() || name[0] != L'\\')
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    // The prefix is 4 characters long and is swapped for the Win32 one. Share names need no case
    // of their own, as "UNC\srv\s" follows either prefix in the same form.
    if (name.rfind(L"\\??\\", 0) == 0) {
        path = L"\\\\?\\" + name.substr(4);
        return STATUS_SUCCESS;
    }
    // The long spelling of the same prefix, 12 characters with both separators: "\DosDevices\C:\x"
    // becomes "\\?\C:\x".
    if (name.rfind(L"\\DosDevices\\", 0) == 0) {
        path = L"\\\\?\\" + name.substr(12);
        return STATUS_SUCCESS;
    }
    return STATUS_OBJECT_PATH_NOT_FOUND;  // other object-manager names are not served
}

// Whether the path names an existing folder (true), a file (false); absent
// when it names nothing openable.
enum class EntryType { Missing, File, Folder };

// Opens the path briefly to learn its kind. Zero access and full sharing let the probe look at an
// entry without asking to read or write it, and backup semantics let it open folders. Missing
// covers every failed open, whatever the reason; NtCreateFile then goes on to the real call, whose
// error gives the exact status. The last error may change here, so the caller has to save it
// first.
EntryType TypeOf(const std::wstring& path, DWORD flags)
{
    // The reparse flag is carried over so that the probe and the real open look at the same thing:
    // the link itself or its target.
    HANDLE probe = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (flags & FILE_FLAG_OPEN_REPARSE_POINT),
                                 nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return EntryType::Missing;
    // The kind must be read while the probe is still open. A probe whose object cannot be found
    // counts as a file.
    const auto object = winsim::LookupFileHandle(probe);
    const bool folder = object && object->open->kind == winsim::FileKind::Directory;
    ::CloseHandle(probe);
    return folder ? EntryType::Folder : EntryType::File;
}

// A lower bound, not an exact match: a larger buffer is accepted, and the queries still report the
// size of the structure rather than the length passed in.
template <class T>
bool Fits(ULONG length)
{
    return length >= sizeof(T);
}

}  // namespace

// Checks the arguments, converts the name, probes what is there, then opens through CreateFileW
// and works out the Information value. The probe is needed because Win32 errors do not tell a
// folder met as a file from a plain refusal. The unnamed parameters (allocation size, file offset
// of extended attributes excluded, and the extended attributes themselves) are not used, and
// options not tested below, such as FILE_OPEN_FOR_BACKUP_INTENT, are ignored.
NTSTATUS NTAPI NtCreateFile(PHANDLE fileHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                            PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER, ULONG fileAttributes, ULONG shareAccess,
                            ULONG createDisposition, ULONG createOptions, PVOID, ULONG)
{
    // Returns directly instead of through Finish, since the block itself may be the null one. Past
    // this check the handle is cleared at once, so each later failure leaves the caller with a
    // null handle.
    if (fileHandle == nullptr || objectAttributes == nullptr || ioStatusBlock == nullptr)
        return STATUS_ACCESS_VIOLATION;
    *fileHandle = nullptr;
    // The dispositions run from 0 to 5 with FILE_OVERWRITE_IF last, so 6 is refused here and the
    // switches below see only known values.
    if (createDisposition > FILE_OVERWRITE_IF)
        return Finish(ioStatusBlock, STATUS_INVALID_PARAMETER, 0);
    const bool folderOnly = (createOptions & FILE_DIRECTORY_FILE) != 0;
    const bool fileOnly = (createOptions & FILE_NON_DIRECTORY_FILE) != 0;
    if (folderOnly && fileOnly)
        return Finish(ioStatusBlock, STATUS_INVALID_PARAMETER, 0);
    // A folder has no contents to replace, so the superseding and overwriting dispositions are
    // invalid with FILE_DIRECTORY_FILE. The folder branch further down relies on this.
    if (folderOnly && createDisposition != FILE_CREATE && createDisposition != FILE_OPEN &&
        createDisposition != FILE_OPEN_IF)
        return Finish(ioStatusBlock, STATUS_INVALID_PARAMETER, 0);
    std::wstring path;
    if (const NTSTATUS status = Win32PathOf(*objectAttributes, path); status != STATUS_SUCCESS)
        return Finish(ioStatusBlock, status, 0);

    // CreateFileW takes attributes and FILE_FLAG_* bits in one argument. Keeping the low 16 bits
    // stops a high bit in the caller's attributes from switching on a Win32 flag.
    DWORD flags = fileAttributes & 0xFFFF;
    if (!fileOnly)
        flags |= FILE_FLAG_BACKUP_SEMANTICS;  // folders open natively without asking
    if (createOptions & FILE_OPEN_REPARSE_POINT)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    if (createOptions & FILE_DELETE_ON_CLOSE)
        flags |= FILE_FLAG_DELETE_ON_CLOSE;
    if (createOptions & FILE_NO_INTERMEDIATE_BUFFERING)
        flags |= FILE_FLAG_NO_BUFFERING;
    if (createOptions & FILE_WRITE_THROUGH)
        flags |= FILE_FLAG_WRITE_THROUGH;
    // NT handles are asynchronous unless one of the two synchronous options is given; Win32 has
    // the opposite default and needs the overlapped flag to say so.
    if ((createOptions & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) == 0)
        flags |= FILE_FLAG_OVERLAPPED;

    // Saved ahead of the probe, which already makes Win32 calls. Each return from here on has to
    // put it back.
    const DWORD saved = ::GetLastError();
    const EntryType type = TypeOf(path, flags);
    ULONG_PTR information = FILE_OPENED;
    NTSTATUS status = STATUS_SUCCESS;
    // Settled before the real open. CreateFileW would report a folder opened as a file as mere
    // access denied, and would open a file without complaint where a folder was asked for.
    if (type == EntryType::Folder && fileOnly)
        status = STATUS_FILE_IS_A_DIRECTORY;
    else if (type == EntryType::File && folderOnly)
        status = STATUS_NOT_A_DIRECTORY;
    else if (type != EntryType::Missing && createDisposition == FILE_CREATE)
        status = STATUS_OBJECT_NAME_COLLISION;
    if (status != STATUS_SUCCESS) {
        ::SetLastError(saved);
        return Finish(ioStatusBlock, status, 0);
    }

    DWORD disposition = OPEN_EXISTING;
    // Given the earlier check on folder dispositions, only FILE_CREATE and FILE_OPEN_IF get here.
    // CreateFileW does not make folders, so CreateDirectoryW does, and disposition stays
    // OPEN_EXISTING for the open that follows.
    if (folderOnly && type == EntryType::Missing && createDisposition != FILE_OPEN) {
        // A new folder: made first, then opened like an existing one.
        if (!::CreateDirectoryW(path.c_str(), nullptr)) {
            status = StatusOf(::GetLastError());
            ::SetLastError(saved);
            // The folder's own name is expected to be absent, so a "not found" from creating it
            // refers to its parent and is reported as a missing path.
            return Finish(ioStatusBlock, status == STATUS_OBJECT_NAME_NOT_FOUND ? STATUS_OBJECT_PATH_NOT_FOUND : status,
                          0);
        }
        // Marks the folder as new. The open below sees an existing entry and could not tell, so
        // the later switch is skipped for this value.
        information = FILE_CREATED;
    } else {
        switch (createDisposition) {
        // Both replace an existing file or create a missing one, and Win32 has a single
        // disposition for that. They differ only in the Information value chosen after the open.
        case FILE_SUPERSEDE:
        case FILE_OVERWRITE_IF:
            disposition = CREATE_ALWAYS;
            break;
        case FILE_OPEN:
            disposition = OPEN_EXISTING;
            break;
        case FILE_CREATE:
            disposition = CREATE_NEW;
            break;
        case FILE_OPEN_IF:
            disposition = OPEN_ALWAYS;
            break;
        case FILE_OVERWRITE:
            disposition = TRUNCATE_EXISTING;
            break;
        default:
            break;
        }
        // Reached when the caller named neither kind and the entry turns out to be a folder: with
        // FILE_DIRECTORY_FILE these dispositions were refused earlier, and with
        // FILE_NON_DIRECTORY_FILE the folder was.
        if (type == EntryType::Folder && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
            ::SetLastError(saved);
            return Finish(ioStatusBlock, STATUS_ACCESS_DENIED, 0);
        }
    }
    // NT asks for inheritance with an attribute bit, Win32 with a field of SECURITY_ATTRIBUTES.
    // The descriptor stays null, which means default security.
    const bool inheritable = (objectAttributes->Attributes & OBJ_INHERIT) != 0;
    SECURITY_ATTRIBUTES security = {};
    security.nLength = sizeof security;
    security.bInheritHandle = inheritable ? TRUE : FALSE;
    HANDLE handle = ::CreateFileW(path.c_str(), desiredAccess, shareAccess, &security, disposition, flags, nullptr);
    // Read on success too: CREATE_ALWAYS and OPEN_ALWAYS succeed with ERROR_ALREADY_EXISTS when
    // the file was there before. It has to be taken before the caller's error is restored.
    const DWORD error = ::GetLastError();
    ::SetLastError(saved);
    if (handle == INVALID_HANDLE_VALUE) {
        status = StatusOf(error);
        if (status == STATUS_OBJECT_NAME_NOT_FOUND && error == ERROR_PATH_NOT_FOUND)
            status = STATUS_OBJECT_PATH_NOT_FOUND;
        return Finish(ioStatusBlock, status, 0);
    }
    if (information != FILE_CREATED) {
        // Tells replaced from created. For FILE_OVERWRITE_IF, an existing file gives
        // FILE_OVERWRITTEN and a missing one FILE_CREATED, although the handle looks the same in
        // both cases.
        const bool existed = error == ERROR_ALREADY_EXISTS;
        switch (createDisposition) {
        case FILE_SUPERSEDE:
            information = existed ? FILE_SUPERSEDED : FILE_CREATED;
            break;
        case FILE_OVERWRITE_IF:
            information = existed ? FILE_OVERWRITTEN : FILE_CREATED;
            break;
        case FILE_OPEN_IF:
            // The probe counts as well as the error, so an entry seen before the open is reported
            // as opened even if the open did not set ERROR_ALREADY_EXISTS.
            information = existed || type != EntryType::Missing ? FILE_OPENED : FILE_CREATED;
            break;
        case FILE_CREATE:
            information = FILE_CREATED;
            break;
        // TRUNCATE_EXISTING fails on a missing file, so success means that a file was overwritten.
        case FILE_OVERWRITE:
            information = FILE_OVERWRITTEN;
            break;
        default:
            information = FILE_OPENED;
            break;
        }
    }
    *fileHandle = handle;
    return Finish(ioStatusBlock, STATUS_SUCCESS, information);
}

// A handle that is already closed fails with ERROR_INVALID_HANDLE, which the table turns into
// STATUS_INVALID_HANDLE.
NTSTATUS NTAPI NtClose(HANDLE handle)
{
    return AsStatus([&] { return ::CloseHandle(handle); });
}

// Each class follows the same steps: check the length, fetch the Win32 structure into a local,
// then copy it field by field into the NT one. The caller's buffer is written only after the Win32
// call has succeeded, so a failed query leaves it as it was.
NTSTATUS NTAPI NtQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                                      ULONG length, FILE_INFORMATION_CLASS fileInformationClass)
{
    // A null buffer with zero length passes, but it is not written to: the classes handled below
    // refuse a length of 0, and the default case does not touch the buffer.
    if (ioStatusBlock == nullptr || (fileInformation == nullptr && length != 0))
        return STATUS_ACCESS_VIOLATION;
    if (!winsim::LookupFileHandle(fileHandle))
        return Finish(ioStatusBlock, STATUS_INVALID_HANDLE, 0);
    switch (fileInformationClass) {
    case FileBasicInformation: {
        if (!Fits<FILE_BASIC_INFORMATION>(length))
            return Finish(ioStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
        FILE_BASIC_INFO basic;
        const NTSTATUS status = AsStatus(
            [&] { return ::GetFileInformationByHandleEx(fileHandle, FileBasicInfo, &basic, sizeof basic); });
        if (status != STATUS_SUCCESS)
            return Finish(ioStatusBlock, status, 0);
        auto* out = static_cast<FILE_BASIC_INFORMATION*>(fileInformation);
        out->CreationTime = basic.CreationTime;
        out->LastAccessTime = basic.LastAccessTime;
        out->LastWriteTime = basic.LastWriteTime;
        out->ChangeTime = basic.ChangeTime;
        out->FileAttributes = basic.FileAttributes;
        return Finish(ioStatusBlock, STATUS_SUCCESS, sizeof(FILE_BASIC_INFORMATION));
    }
    case FileStandardInformation: {
        if (!Fits<FILE_STANDARD_INFORMATION>(length))
            return Finish(ioStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
        FILE_STANDARD_INFO standard;
        const NTSTATUS status = AsStatus(
            [&] { return ::GetFileInformationByHandleEx(fileHandle, FileStandardInfo, &standard, sizeof standard); });
        if (status != STATUS_SUCCESS)
            return Finish(ioStatusBlock, status, 0);
        auto* out = static_cast<FILE_STANDARD_INFORMATION*>(fileInformation);
        out->AllocationSize = standard.AllocationSize;
        out->EndOfFile = standard.EndOfFile;
        out->NumberOfLinks = standard.NumberOfLinks;
        out->DeletePending = standard.DeletePending;
        out->Directory = standard.Directory;
        return Finish(ioStatusBlock, STATUS_SUCCESS, sizeof(FILE_STANDARD_INFORMATION));
    }
    case FileInternalInformation: {
        if (!Fits<FILE_INTERNAL_INFORMATION>(length))
            return Finish(ioStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
        BY_HANDLE_FILE_INFORMATION info;
        const NTSTATUS status = AsStatus([&] { return ::GetFileInformationByHandle(fileHandle, &info); });
        if (status != STATUS_SUCCESS)
            return Finish(ioStatusBlock, status, 0);
        // The high half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined. High 1 and low 2 give 0x0000000100000002.
        static_cast<FILE_INTERNAL_INFORMATION*>(fileInformation)->IndexNumber.QuadPart =
            static_cast<LONGLONG>((static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
        return Finish(ioStatusBlock, STATUS_SUCCESS, sizeof(FILE_INTERNAL_INFORMATION));
    }
    case FilePositionInformation: {
        if (!Fits<FILE_POSITION_INFORMATION>(length))
            return Finish(ioStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
        // Moving by zero from the current position returns the position and leaves it where it is.
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        LARGE_INTEGER position;
        const NTSTATUS status =
            AsStatus([&] { return ::SetFilePointerEx(fileHandle, zero, &position, FILE_CURRENT); });
        if (status != STATUS_SUCCESS)
            return Finish(ioStatusBlock, status, 0);
        static_cast<FILE_POSITION_INFORMATION*>(fileInformation)->CurrentByteOffset = position;
        return Finish(ioStatusBlock, STATUS_SUCCESS, sizeof(FILE_POSITION_INFORMATION));
    }
    case FileAttributeTagInformation: {
        if (!Fits<FILE_ATTRIBUTE_TAG_INFORMATION>(length))
            return Finish(ioStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
        FILE_ATTRIBUTE_TAG_INFO tag;
        const NTSTATUS status = AsStatus(
            [&] { return ::GetFileInformationByHandleEx(fileHandle, FileAttributeTagInfo, &tag, sizeof tag); });
        if (status != STATUS_SUCCESS)
            return Finish(ioStatusBlock, status, 0);
        auto* out = static_cast<FILE_ATTRIBUTE_TAG_INFORMATION*>(fileInformation);
        out->FileAttributes = tag.FileAttributes;
        out->ReparseTag = tag.ReparseTag;
        return Finish(ioStatusBlock, STATUS_SUCCESS, sizeof(FILE_ATTRIBUTE_TAG_INFORMATION));
    }
    default:
        return Finish(ioStatusBlock, STATUS_INVALID_INFO_CLASS, 0);
    }
}

// Copies the NT structure into its Win32 counterpart and applies it through AsStatus. Apart from
// the length checks, the cases leave their result in status and share the single Finish at the
// end, with Information 0.
NTSTATUS NTAPI NtSetInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                                    ULONG length, FILE_INFORMATION_CLASS fileInformationClass)
{
    if (ioStatusBlock == nullptr || (fileInformation == nullptr && length != 0))
        return STATUS_ACCESS_VIOLATION;
    if (!winsim::LookupFileHandle(fileHandle))
        return Finish(ioStatusBlock, STATUS_INVALID_HANDLE, 0);
    NTSTATUS status = STATUS_SUCCESS;
    switch (fileInformationClass) {
    case FileBasicInformation: {
        if (!Fits<FILE_BASIC_INFORMATION>(length))
            return Finish(ioStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
        const auto* in = static_cast<const FILE_BASIC_INFORMATION*>(fileInformation);
        FILE_BASIC_INFO basic;
        // All five fields are passed on as they are, so special values such as a zero time mean
        // whatever SetFileInformationByHandle makes of them.
        basic.CreationTime = in->CreationTime;
        basic.LastAccessTime = in->LastAccessTime;
        basic.LastWriteTime = in->LastWriteTime;
        basic.ChangeTime = in->ChangeTime;
        basic.FileAttributes = in->FileAttributes;
        status = AsStatus(
            [&] { return ::SetFileInformationByHandle(fileHandle, FileBasicInfo, &basic, sizeof basic); });
        break;
    }
    case FileDispositionInformation: {
        if (!Fits<FILE_DISPOSITION_INFORMATION>(length))
            return Finish(ioStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
        FILE_DISPOSITION_INFO disposition;
        disposition.DeleteFile = static_cast<const FILE_DISPOSITION_INFORMATION*>(fileInformation)->DeleteFile;
        status = AsStatus([&] {
            return ::SetFileInformationByHandle(fileHandle, FileDispositionInfo, &disposition, sizeof disposition);
        });
        // A refused request to delete becomes STATUS_CANNOT_DELETE, while a refused request to
        // clear the mark stays STATUS_ACCESS_DENIED.
        if (status == STATUS_DIRECTORY_NOT_EMPTY || status == STATUS_ACCESS_DENIED) {
            // Refusals of a deletion read as the NT layer gives them.
            status = status == STATUS_ACCESS_DENIED && disposition.DeleteFile ? STATUS_CANNOT_DELETE : status;
            // If the handle was opened without the DELETE right, that is the cause to report. It
            // overrides both STATUS_CANNOT_DELETE and STATUS_DIRECTORY_NOT_EMPTY, so this check
            // has to come last.
            const auto object = winsim::LookupFileHandle(fileHandle);
            if (object && (object->open->access & DELETE) == 0)
                status = STATUS_ACCESS_DENIED;
        }
        break;
    }
    case FilePositionInformation: {
        if (!Fits<FILE_POSITION_INFORMATION>(length))
            return Finish(ioStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
        // The offset is absolute, hence FILE_BEGIN; the new position is not asked for.
        const LARGE_INTEGER to = static_cast<const FILE_POSITION_INFORMATION*>(fileInformation)->CurrentByteOffset;
        status = AsStatus([&] { return ::SetFilePointerEx(fileHandle, to, nullptr, FILE_BEGIN); });
        break;
    }
    case FileEndOfFileInformation: {
        if (!Fits<FILE_END_OF_FILE_INFORMATION>(length))
            return Finish(ioStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
        FILE_END_OF_FILE_INFO end;
        end.EndOfFile = static_cast<const FILE_END_OF_FILE_INFORMATION*>(fileInformation)->EndOfFile;
        status = AsStatus([&] { return ::SetFileInformationByHandle(fileHandle, FileEndOfFileInfo, &end, sizeof end); });
        break;
    }
    case FileAllocationInformation: {
        if (!Fits<FILE_ALLOCATION_INFORMATION>(length))
            return Finish(ioStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
        FILE_ALLOCATION_INFO allocation;
        allocation.AllocationSize = static_cast<const FILE_ALLOCATION_INFORMATION*>(fileInformation)->AllocationSize;
        status = AsStatus([&] {
            return ::SetFileInformationByHandle(fileHandle, FileAllocationInfo, &allocation, sizeof allocation);
        });
        break;
    }
    case FileIoPriorityHintInformation: {
        if (!Fits<FILE_IO_PRIORITY_HINT_INFORMATION>(length))
            return Finish(ioStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
        const auto hint = static_cast<const FILE_IO_PRIORITY_HINT_INFORMATION*>(fileInformation)->PriorityHint;
        // Accepted and without effect: the host schedules its own I/O.
        if (hint < IoPriorityVeryLow || hint >= MaxIoPriorityTypes)
            status = STATUS_INVALID_PARAMETER;
        break;
    }
    default:
        status = STATUS_INVALID_INFO_CLASS;
        break;
    }
    return Finish(ioStatusBlock, status, 0);
}

// Finds the volume through the path of the open file, then asks Win32 about the volume's root. The
// path is resolved before the class is looked at, so a handle without a path gets
// STATUS_INVALID_DEVICE_REQUEST even for an unknown class.
NTSTATUS NTAPI NtQueryVolumeInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fsInformation,
                                            ULONG length, FS_INFORMATION_CLASS fsInformationClass)
{
    if (ioStatusBlock == nullptr || (fsInformation == nullptr && length != 0))
        return STATUS_ACCESS_VIOLATION;
    const auto object = winsim::LookupFileHandle(fileHandle);
    if (!object)
        return Finish(ioStatusBlock, STATUS_INVALID_HANDLE, 0);
    std::wstring path;
    {
        std::lock_guard lock(object->open->mutex);
        path = object->open->windowsPath;
    }
    if (path.empty())
        return Finish(ioStatusBlock, STATUS_INVALID_DEVICE_REQUEST, 0);
    // Saved by hand rather than through AsStatus, because a failure here is reported as one fixed
    // status and not translated. For "V:\d" the root is "V:\".
    const DWORD saved = ::GetLastError();
    wchar_t root[MAX_PATH] = {};
    const bool rooted = ::GetVolumePathNameW(path.c_str(), root, MAX_PATH) != FALSE;
    ::SetLastError(saved);
    if (!rooted)
        return Finish(ioStatusBlock, STATUS_INVALID_DEVICE_REQUEST, 0);

    switch (fsInformationClass) {
    case FileFsSizeInformation:
    case FileFsFullSizeInformation: {
        const bool full = fsInformationClass == FileFsFullSizeInformation;
        if (full ? !Fits<FILE_FS_FULL_SIZE_INFORMATION>(length) : !Fits<FILE_FS_SIZE_INFORMATION>(length))
            return Finish(ioStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
        DWORD sectorsPerCluster = 0;
        DWORD bytesPerSector = 0;
        ULARGE_INTEGER freeBytes;
        ULARGE_INTEGER totalBytes;
        // The second call runs only if the first succeeded, so the last error belongs to the call
        // that failed. Cluster counts are skipped with null pointers, as they are 32-bit; the
        // totals come from the 64-bit byte counts.
        const NTSTATUS status = AsStatus([&] {
            return ::GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, nullptr, nullptr) &&
                   ::GetDiskFreeSpaceExW(root, &freeBytes, &totalBytes, nullptr);
        });
        if (status != STATUS_SUCCESS)
            return Finish(ioStatusBlock, status, 0);
        // NT reports space in clusters, so the byte totals are divided by this size and rounded
        // down. With 8 sectors of 512 bytes a cluster has 4096 bytes, and a volume of 1073741824
        // bytes has 262144 units.
        const uint64_t cluster = static_cast<uint64_t>(sectorsPerCluster) * bytesPerSector;
        if (full) {
            auto* out = static_cast<FILE_FS_FULL_SIZE_INFORMATION*>(fsInformation);
            out->TotalAllocationUnits.QuadPart = static_cast<LONGLONG>(totalBytes.QuadPart / cluster);
            out->CallerAvailableAllocationUnits.QuadPart = static_cast<LONGLONG>(freeBytes.QuadPart / cluster);
            out->ActualAvailableAllocationUnits.QuadPart = static_cast<LONGLONG>(freeBytes.QuadPart / cluster);
            out->SectorsPerAllocationUnit = sectorsPerCluster;
            out->BytesPerSector = bytesPerSector;
            return Finish(ioStatusBlock, STATUS_SUCCESS, sizeof(FILE_FS_FULL_SIZE_INFORMATION));
        }
        auto* out = static_cast<FILE_FS_SIZE_INFORMATION*>(fsInformation);
        out->TotalAllocationUnits.QuadPart = static_cast<LONGLONG>(totalBytes.QuadPart / cluster);
        out->AvailableAllocationUnits.QuadPart = static_cast<LONGLONG>(freeBytes.QuadPart / cluster);
        out->SectorsPerAllocationUnit = sectorsPerCluster;
        out->BytesPerSector = bytesPerSector;
        return Finish(ioStatusBlock, STATUS_SUCCESS, sizeof(FILE_FS_SIZE_INFORMATION));
    }
    case FileFsAttributeInformation: {
        // The name is a variable tail, so the least length is its offset, 12 bytes, and not the
        // size of the structure. A buffer with room for the header alone is accepted and gets an
        // empty name.
        const size_t header = offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName);
        if (length < header)
            return Finish(ioStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
        DWORD flags = 0;
        DWORD maxComponent = 0;
        wchar_t name[32] = {};
        const NTSTATUS status = AsStatus([&] {
            return ::GetVolumeInformationW(root, nullptr, 0, nullptr, &maxComponent, &flags, name, 32);
        });
        if (status != STATUS_SUCCESS)
            return Finish(ioStatusBlock, status, 0);
        auto* out = static_cast<FILE_FS_ATTRIBUTE_INFORMATION*>(fsInformation);
        const size_t characters = std::wcslen(name);
        // Whole characters that fit after the header. For "NTFS" and a length of 16 there is room
        // for 2: "NT" is copied, FileSystemNameLength is 4, Information is 16 and the status is
        // STATUS_BUFFER_OVERFLOW. No terminator is written, so readers must go by the length.
        const size_t room = (length - header) / sizeof(WCHAR);
        out->FileSystemAttributes = flags;
        out->MaximumComponentNameLength = static_cast<LONG>(maxComponent);
        out->FileSystemNameLength = static_cast<ULONG>(std::min(room, characters) * sizeof(WCHAR));
        std::memcpy(out->FileSystemName, name, std::min(room, characters) * sizeof(WCHAR));
        return Finish(ioStatusBlock, room < characters ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS,
                      header + std::min(room, characters) * sizeof(WCHAR));
    }
    default:
        return Finish(ioStatusBlock, STATUS_INVALID_INFO_CLASS, 0);
    }
}

// Searches the same table by status. Several statuses may share an error, so converting the result
// back with StatusOf need not give the status passed in.
ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status)
{
    for (const auto& pair : kStatusTable)
        if (pair.status == status)
            return pair.error;
    // Warnings and informational statuses without an equivalent, as Windows.
    return ERROR_MR_MID_NOT_FOUND;
}
