/*
 * Carries out the Windows side of backup and restore: it enables privileges, opens entries by
 * path, reads an open file's backup stream and moves encrypted entries through the raw-encryption
 * calls. One BackupContext per command runs through these steps, holding the callback, the running
 * byte total and the path, and wrapping failures in the command's own error code. Raw transfers
 * are driven by Windows, which calls ExportBlock or ImportBlock per block; these pass data to or
 * from the chunk and leave the reason for stopping in the chunk's stored error or a canceled flag.
 * ReadFrom and WriteTo look there before they blame the Windows result.
 */
#include "nt_backup_support.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "files/dir.h"
#include "winnt_support.h"
#include "foundation/unique_handle.h"

using winnt_support::CallScope;
using winnt_support::PathCallError;

namespace {

#ifndef ERROR_CANT_OPEN_ANONYMOUS
// Supplies the constant where the included Windows headers do not define it; EnablePrivilege
// compares against it.
constexpr DWORD ERROR_CANT_OPEN_ANONYMOUS = 1347;
#endif

// The types stand in the order of the names in the field list: Path is wide, Hints a number.
// MakeError must pass its values in that same order.
constexpr Common::FieldType kPathHintsTypes[] = {Common::FieldType::Wide, Common::FieldType::Number};
constexpr Common::FieldSet kPathHintsFields{"Path,Hints,$module", kPathHintsTypes, 2};
// The privilege name is narrow and its Windows error a number. EnablePrivilege and
// WithPrivilegeReason both fill this set, and the latter reads the two fields back by name.
constexpr Common::FieldType kPrivilegeTypes[] = {Common::FieldType::Narrow, Common::FieldType::Number};
constexpr Common::FieldSet kPrivilegeFields{"privilege,error,$module", kPrivilegeTypes, 2};

// Set once and never reset. Any thread may ask first: two that race only
// repeat harmless work, but each read and write is atomic.
std::atomic<bool> g_backupPrivilegeEnabled{false};
std::atomic<bool> g_rawPreloaded{false};

// Unlike BackupCallError, this gives a fallback code, so a Windows error without a file-layer
// meaning is still reported as access denied.
Common::Error PrivilegeCallError(const Common::ErrorLocation& location, const char* function)
{
    return win32_call_error(location, function, kFileErrorAccessDenied, file_error_text(kFileErrorAccessDenied));
}

}  // namespace

// The file layer's error of a failed call whose Windows error has no
// file-layer meaning keeps that Windows error as the whole inner error, so
// the wrapped error still names it.
Common::Error BackupCallError(const Common::ErrorLocation& location, const char* function)
{
    // Taken before anything else is called, because later calls may replace the thread's last
    // error.
    const DWORD windowsError = ::GetLastError();
    Common::Error error = win32_call_error(location, function, 0, nullptr);
    if (error.IsEmpty())
        error.AddWindowsError(static_cast<int32_t>(windowsError));
    return error;
}

// The same for a call on a path.
Common::Error BackupPathError(const Common::ErrorLocation& location, const char* function, const wchar_t* path)
{
    const DWORD windowsError = ::GetLastError();
    uint32_t code = 0;
    const wchar_t* text = nullptr;
    // Without a translation the bare Windows error is returned, and neither function nor path is
    // recorded in it.
    if (!translate_win32_error(static_cast<int32_t>(windowsError), code, text))
        return Common::Error().AddWindowsError(static_cast<int32_t>(windowsError));
    return PathCallError(location, function, path, code);
}

// ---- buffers ----

raw_data::~raw_data()
{
    // The buffer owns data, which must therefore come from new[]. Null is fine, as when the
    // allocation in Create fails.
    delete[] data;
}

file_backup_raw_data_factory::~file_backup_raw_data_factory() = default;

raw_data* file_backup_raw_data_factory::Create(uint32_t size)
{
    auto* buffer = new (std::nothrow) raw_data;
    if (buffer == nullptr)
        return nullptr;
    // A size of 0 still allocates one byte, so a returned buffer has a non-null data pointer,
    // while length and capacity both stay 0.
    buffer->data = new (std::nothrow) uint8_t[size == 0 ? 1 : size];
    if (buffer->data == nullptr) {
        delete buffer;
        return nullptr;
    }
    buffer->length = size;
    buffer->capacity = size;
    return buffer;
}

raw_data* file_backup_raw_data_factory::CreateWithCopy(uint32_t size, const void* source)
{
    raw_data* buffer = Create(size);
    // With a null source the buffer is still returned at full length, but its bytes are
    // uninitialized and the caller has to fill them.
    if (buffer != nullptr && buffer->data != nullptr && source != nullptr && size != 0)
        std::memcpy(buffer->data + buffer->offset, source, size);
    return buffer;
}

// ---- the command's context ----

bool BackupContext::Progress(uint64_t n)
{
    if (callback == nullptr)
        return true;
    if (callback->IsCanceled())
        return false;
    total += n;
    callback->OnProgress(total);
    return true;
}

bool BackupContext::ProgressHalved(uint64_t n)
{
    // The second part is held back from the callback until a later report. From a total of 0, n =
    // 5 reports 2 and leaves the total at 5; the next report then starts from 5.
    const uint64_t half = n / 2;
    bool going = true;
    if (callback != nullptr) {
        if (callback->IsCanceled()) {
            going = false;
        } else {
            total += half;
            callback->OnProgress(total);
        }
    }
    total += n - half;
    return going;
}

Common::Error BackupContext::MakeError(const Common::ErrorLocation& location, const Common::Error& inner,
                                       uint64_t hints) const
{
    const uint32_t code = is_backup ? kFileErrorBackup : kFileErrorRecover;
    Common::Error error = Common::MakeError(location, code, nullptr, kPathHintsFields, path, hints);
    // An empty inner error adds no cause, so the wrapped error then ends with the command's own
    // record.
    if (!inner.IsEmpty())
        error.SetCause(inner);
    return error;
}

int32_t BackupContext::Ask(const Common::Error& error, int32_t fallback)
{
    if (callback == nullptr)
        return fallback;
    return callback->Ask(error, path);
}

int32_t BackupContext::AskForSecurityWriting(const Common::Error& inner)
{
    if (callback == nullptr)
        return AnswerIgnore;
    Common::Error question = make_file_error(COMMON_LOCATION, kFileErrorSecurityOnWrite);
    // Enabling the privileges both prepares a retry and finds the reason to show. The security
    // privilege is tried only once the restore privilege is enabled, so the first failure becomes
    // the question's cause; when both succeed, the caller's inner error does. Nothing here
    // switches them off again.
    Common::Error privilege = EnableRestorePrivilege();
    if (!privilege)
        privilege = EnableSecurityPrivilege();
    question.SetCause(privilege ? privilege : inner);
    return callback->Ask(question, path);
}

int32_t BackupContext::ProcessAlternateStreamError()
{
    if (callback == nullptr)
        return AnswerIgnore;
    return callback->Ask(make_file_error(COMMON_LOCATION, kFileErrorAltStreamNotSupported), path);
}

Common::Error BackupContext::CheckCanceled(const Common::ErrorLocation& location)
{
    if (callback == nullptr)
        return {};
    if (callback->IsCanceled())
        return make_file_error(location, kFileErrorCanceled);
    // Reports the total even though no bytes were added, which lets the callback catch up with
    // bytes that ProgressHalved counted silently.
    callback->OnProgress(total);
    return {};
}

// ---- privileges ----

Common::Error EnablePrivilege(const char* name)
{
    HANDLE opened = nullptr;
    if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, FALSE, &opened)) {
        const DWORD error = ::GetLastError();
        // These two errors mean that the thread has no token that can be opened: it is not
        // impersonating, or it impersonates the anonymous user. Only then is the process token
        // used; another failure is returned, since changing the process token would not help a
        // thread that runs under its own.
        if (error != ERROR_CANT_OPEN_ANONYMOUS && error != ERROR_NO_TOKEN)
            return PrivilegeCallError(COMMON_LOCATION, "OpenThreadToken");
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &opened))
            return PrivilegeCallError(COMMON_LOCATION, "OpenProcessToken");
    }
    Common::UniqueKernelHandle token(opened);
    Common::Error result;
    LUID luid{};
    const std::wstring wide(name, name + std::strlen(name));  // privilege names are ASCII
    if (!::LookupPrivilegeValueW(nullptr, wide.c_str(), &luid)) {
        result = PrivilegeCallError(COMMON_LOCATION, "LookupPrivilegeValue");
    } else {
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Luid = luid;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        // AdjustTokenPrivileges succeeds even when the token does not hold the privilege and tells
        // so only through the last error, so both have to be checked.
        if (!::AdjustTokenPrivileges(token.Get(), FALSE, &privileges, sizeof privileges, nullptr, nullptr) ||
            ::GetLastError() == ERROR_NOT_ALL_ASSIGNED)
            result = PrivilegeCallError(COMMON_LOCATION, "AdjustTokenPrivileges");
    }
    // Read before the token is closed, since closing may change the last error. The value is used
    // only on failure, as the error field of the named record.
    const DWORD saved = ::GetLastError();
    token.Reset();
    if (result) {
        Common::Error named = Common::MakeError(COMMON_LOCATION, result.GetCode(), file_error_text(result.GetCode()),
                                                kPrivilegeFields, name, static_cast<uint64_t>(saved));
        named.SetCause(result);
        return named;
    }
    return result;
}

Common::Error EnableBackupPrivilege()
{
    if (g_backupPrivilegeEnabled)
        return {};
    // The flag is set only on success, so after a failure the next command tries again.
    Common::Error error = EnablePrivilege("SeBackupPrivilege");
    if (!error)
        g_backupPrivilegeEnabled = true;
    return error;
}

Common::Error EnableRestorePrivilege()
{
    return EnablePrivilege("SeRestorePrivilege");
}

Common::Error EnableSecurityPrivilege()
{
    return EnablePrivilege("SeSecurityPrivilege");
}

void PreloadRawEncryption()
{
    if (g_rawPreloaded)
        return;
    PVOID context = nullptr;
    if (::OpenEncryptedFileRawW(L"", 0, &context) == ERROR_SUCCESS && context != nullptr)
        ::CloseEncryptedFileRaw(context);
    // Set whatever the call returned: the attempt is what counts, and it is not repeated after a
    // failure.
    g_rawPreloaded = true;
}

bool HasWindowsCause(const Common::Error& error, uint32_t windowsError)
{
    constexpr uint32_t kSystemCause = 0xfff0;
    // Walks from the outermost record down through the causes. The number is compared in its
    // HRESULT form, so ERROR_ACCESS_DENIED (5) is looked for as 0x80070005.
    for (Common::Error record = error; !record.IsEmpty(); record = record.GetCause())
        if (record.GetCode() == kSystemCause && record.GetNumberField("code") == (0x80070000u | windowsError))
            return true;
    return false;
}

Common::Error WithPrivilegeReason(const Common::Error& failure, const Common::Error& privilege)
{
    // Both errors must be present: without a failure there is nothing to explain, and without a
    // privilege error the privilege was not the reason.
    if (!failure || !privilege)
        return failure;
    // The file-layer code is searched for as well, because a failure can carry access denied
    // without one of these Windows errors in its chain.
    const bool dependsOnIt = HasWindowsCause(failure, ERROR_ACCESS_DENIED) ||
                             HasWindowsCause(failure, ERROR_INVALID_OWNER) ||
                             HasWindowsCause(failure, ERROR_PRIVILEGE_NOT_HELD) ||
                             !failure.FindByCode(kFileErrorAccessDenied).IsEmpty();
    if (!dependsOnIt)
        return failure;
    // The privilege's own record (its name and Windows error as fields) goes
    // in front; the failure stays whole beneath it.
    const Common::Error& head = privilege;
    // A new record is built instead of setting the failure as the cause of the privilege error,
    // whose own cause would then have to give way. The Windows error behind it survives as the
    // error number.
    Common::Error reason = Common::MakeError(COMMON_LOCATION, head.GetCode(), file_error_text(head.GetCode()),
                                             kPrivilegeFields, head.GetNarrowField("privilege"),
                                             head.GetNumberField("error"));
    reason.SetCause(failure);
    return reason;
}

// ---- times ----

uint64_t FileTimeToBackupMs(uint64_t filetime)
{
    if (filetime == 0)
        return 0;
    // 1980-01-01 00:00 in the local time zone stands for "no time" (the DOS
    // null date).
    constexpr uint64_t kDosNullDate = 119600064000000000ULL;
    const FILETIME universal{static_cast<DWORD>(filetime), static_cast<DWORD>(filetime >> 32)};
    FILETIME local{};
    if (::FileTimeToLocalFileTime(&universal, &local) &&
        (static_cast<uint64_t>(local.dwHighDateTime) << 32 | local.dwLowDateTime) == kDosNullDate)
        return 0;
    // Times before 1970 come out negative and are stored as 0, the same value as no time.
    const int64_t ms = filetime_to_ms(filetime);
    return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

uint64_t BackupMsToFileTime(uint64_t ms)
{
    // Shifts the epoch from 1970 to 1601 and turns milliseconds into units of 100 ns. For example,
    // 1 becomes 11644473600001 * 10000 = 116444736000010000.
    return ms == 0 ? 0 : (ms + 11644473600000ULL) * 10000;
}

// ---- FileHandle ----

FileHandle::~FileHandle()
{
    Close();
}

bool FileHandle::init(const wchar_t* path, uint32_t access, uint32_t disposition, uint32_t flags, uint32_t share)
{
    // Closes the previous handle while path_ still names its entry, so a pending delete_on_close
    // removes the old entry and not the new one.
    Close();
    // Only the pointer is kept, and Close uses it for the removal, so the string must outlive this
    // object or its last Close.
    path_ = path;
    if (path == nullptr)
        return false;
    CallScope scope(*this, token_.get());
    if (!scope.ok())
        return false;
    const HANDLE handle = ::CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        handle_.Reset();
        SetError(PathCallError(COMMON_LOCATION, "CreateFileW", path,
                               disposition == OPEN_EXISTING ? kFileErrorOpen : kFileErrorCreate));
        return false;
    }
    handle_.Reset(handle);
    return true;
}

void FileHandle::Close()
{
    // The handle goes first, because an open handle that does not share deletion would make the
    // removal fail.
    handle_.Reset();
    // path_ is kept after closing, so while delete_on_close is set each later Close, the
    // destructor's included, tries the removal again. Clear the flag once the entry is to stay.
    if (!delete_on_close || path_ == nullptr)
        return;
    // The removal leaves the stored error as it was: it is cleanup.
    const Common::Error kept = GetError();
    {
        CallScope scope(*this, token_.get());
        if (scope.ok() && !::DeleteFileW(path_))
            ::RemoveDirectoryW(path_);
    }
    SetError(kept);
}

// ---- NTBackupStream ----

NTBackupStream::~NTBackupStream()
{
    // BackupRead allocates its context on the first call and frees it only when called with the
    // abort argument TRUE.
    if (read_context_ != nullptr)
        ::BackupRead(nullptr, nullptr, 0, nullptr, TRUE, FALSE, &read_context_);
}

void NTBackupStream::Read(void* buffer, uint32_t size, uint32_t* got)
{
    // Zeroed first, so that the early returns below report no bytes.
    if (got != nullptr)
        *got = 0;
    // A stored error is final for this stream: reads do nothing more until it is taken away.
    if (has_error())
        return;
    DWORD n = 0;
    BOOL ok = FALSE;
    {
        CallScope scope(*this, token_.get());
        if (!scope.ok())
            return;
        // The same read_context_ must go into each BackupRead and BackupSeek call, since it holds
        // the place in the stream. The security flag decides whether the access-control data is
        // part of what is read.
        ok = ::BackupRead(handle_, static_cast<LPBYTE>(buffer), size, &n, FALSE, process_security_ ? TRUE : FALSE,
                          &read_context_);
    }
    // Every failure is one, ERROR_NOT_SUPPORTED in the middle of the stream
    // too: taking it for the end would cut the backup short silently. The
    // bytes read before it still count.
    if (!ok && ::GetLastError() != 0)
        SetError(context_->MakeError(COMMON_LOCATION, BackupCallError(COMMON_LOCATION, "BackupRead"), kHintsHandle));
    if (got != nullptr)
        *got = n;
    position_ += n;
}

uint64_t NTBackupStream::SeekRel(int64_t distance)
{
    if (has_error())
        return position_;
    // BackupSeek moves forward only and takes the distance as two unsigned halves: 0x100000005 is
    // passed as low 5 and high 1. A negative distance would turn into a huge forward one.
    const auto wanted = static_cast<uint64_t>(distance);
    DWORD low = 0;
    DWORD high = 0;
    BOOL ok = FALSE;
    {
        CallScope scope(*this, token_.get());
        if (!scope.ok())
            return position_;
        ok = ::BackupSeek(handle_, static_cast<DWORD>(wanted), static_cast<DWORD>(wanted >> 32), &low, &high,
                          &read_context_);
    }
    if (!ok)
        SetError(context_->MakeError(COMMON_LOCATION, BackupCallError(COMMON_LOCATION, "BackupSeek"), kHintsHandle));
    // BackupSeek does not cross into the next stream's header. Asked for more than is left, it
    // stops at the end, fails and returns what it really skipped, so the position has to grow
    // after a failure too.
    position_ += static_cast<uint64_t>(high) << 32 | low;
    return position_;
}

uint64_t NTBackupStream::Seek(int64_t)
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
    return position_;
}

uint64_t NTBackupStream::SeekEnd(int64_t)
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
    return position_;
}

void NTBackupStream::Rewind()
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

uint64_t NTBackupStream::Size()
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
    return 0;
}

// ---- raw encrypted transfers ----

namespace {

// The raw-encryption context of one entry, closed when it goes.
class NTFSEncryptedFile : public file_object {
public:
    NTFSEncryptedFile(const wchar_t* path, ULONG flags, const subst_token_ptr& token)
    {
        CallScope scope(*this, token.get());
        if (!scope.ok())
            return;
        // The raw-encryption calls return their error instead of setting the thread's last error,
        // so it is copied there before the error record is built.
        const DWORD result = ::OpenEncryptedFileRawW(path, flags, &context_);
        if (result != ERROR_SUCCESS) {
            context_ = nullptr;
            ::SetLastError(result);
            SetError(PathCallError(COMMON_LOCATION, "OpenEncryptedFileRawW", path, kFileErrorOpen));
        }
    }
    ~NTFSEncryptedFile() override
    {
        if (context_ != nullptr)
            ::CloseEncryptedFileRaw(context_);
    }
    PVOID Get() const noexcept { return context_; }

private:
    PVOID context_ = nullptr;
};

DWORD WINAPI ExportBlock(PBYTE data, PVOID callbackContext, ULONG length)
{
    auto* reader = static_cast<EncryptedFileReader*>(callbackContext);
    // The data belongs to Windows and is valid only during this callback, hence the copy. Write
    // takes over the buffer, also when it fails, so it is not freed here.
    raw_data* buffer = reader->file->CreateWithCopy(length, data);
    if (buffer == nullptr) {
        reader->file->SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return static_cast<DWORD>(E_FAIL);
    }
    buffer->length = length;
    reader->file->Write(buffer);
    BackupContext* context = reader->context;
    if (context->callback != nullptr) {
        // Asked after the write, so the block that meets a cancellation has already gone to the
        // sink but is not added to the total.
        if (context->callback->IsCanceled()) {
            reader->canceled = true;
            return static_cast<DWORD>(E_FAIL);
        }
        context->total += length;
        context->callback->OnProgress(context->total);
    }
    // A nonzero return makes Windows end the export; ReadFrom then finds the actual reason in the
    // sink's stored error.
    return reader->file->has_error() ? static_cast<DWORD>(E_FAIL) : 0;
}

DWORD WINAPI ImportBlock(PBYTE data, PVOID callbackContext, PULONG length)
{
    auto* writer = static_cast<EncryptedFileWriter*>(callbackContext);
    uint32_t got = 0;
    // On entry length is the room in data, on return the number of bytes supplied. At the end of
    // the chunk got is 0, and a length of 0 with a successful return tells Windows that the import
    // is complete.
    writer->file->Read(data, static_cast<uint32_t>(*length), &got);
    if (writer->file->has_error())
        return static_cast<DWORD>(E_FAIL);
    *length = got;
    if (!writer->context->ProgressHalved(got)) {
        writer->canceled = true;
        return static_cast<DWORD>(E_FAIL);
    }
    return 0;
}

}  // namespace

Common::Error EncryptedFileReader::ReadFrom(const wchar_t* path, bool is_directory)
{
    canceled = false;
    NTFSEncryptedFile raw(path, is_directory ? CREATE_FOR_DIR : 0, token);
    if (raw.has_error())
        return context->MakeError(COMMON_LOCATION, raw.TakeError(), kHintsRaw);
    DWORD result = 0;
    {
        CallScope scope(raw, token.get());
        if (!scope.ok())
            return context->MakeError(COMMON_LOCATION, raw.TakeError(), kHintsRaw);
        result = ::ReadEncryptedFileRaw(ExportBlock, this, raw.Get());
    }
    if (result == 0)
        return {};
    // The sink's error comes before the cancellation and the Windows result, because the result
    // may be no more than the E_FAIL that ExportBlock returned to stop the transfer.
    if (file->has_error())
        return context->MakeError(COMMON_LOCATION, file->TakeError(), kHintsRaw);
    if (canceled)
        return make_file_error(COMMON_LOCATION, kFileErrorCanceled);
    ::SetLastError(result);
    // BackupPathError reads the thread's last error, which is why the returned result is stored
    // there first.
    return context->MakeError(COMMON_LOCATION, BackupPathError(COMMON_LOCATION, "ReadEncryptedFileRaw", path),
                              kHintsRaw);
}

Common::Error EncryptedFileWriter::WriteTo(const wchar_t* path, bool is_directory)
{
    canceled = false;
    NTFSEncryptedFile raw(path, CREATE_FOR_IMPORT | (is_directory ? CREATE_FOR_DIR : 0), token);
    if (raw.has_error())
        return context->MakeError(COMMON_LOCATION, raw.TakeError(), kHintsRaw);
    DWORD result = 0;
    {
        CallScope scope(raw, token.get());
        if (!scope.ok())
            return context->MakeError(COMMON_LOCATION, raw.TakeError(), kHintsRaw);
        result = ::WriteEncryptedFileRaw(ImportBlock, this, raw.Get());
    }
    if (result == 0) {
        // A finished import can still end as canceled. This check also reports the full total, of
        // which ImportBlock showed only a part.
        if (Common::Error canceledNow = context->CheckCanceled(COMMON_LOCATION))
            return canceledNow;
        return {};
    }
    // The same order as in ReadFrom: a failed chunk read or a cancellation explains the E_FAIL
    // from ImportBlock better than the result itself does.
    if (file->has_error())
        return context->MakeError(COMMON_LOCATION, file->TakeError(), kHintsRaw);
    if (canceled)
        return make_file_error(COMMON_LOCATION, kFileErrorCanceled);
    ::SetLastError(result);
    return context->MakeError(COMMON_LOCATION, BackupPathError(COMMON_LOCATION, "WriteEncryptedFileRaw", path),
                              kHintsRaw);
}
