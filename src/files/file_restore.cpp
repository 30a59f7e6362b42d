// The RSTR command: one file or folder recreated from the chunks of a backup,
// and the comparison that accepts a file that cannot be written but already
// holds exactly the backed-up stream.
#include "nt_backup_support.h"

#include <cstring>
#include <memory>
#include <vector>

#include "winnt_support.h"

using winnt_support::CallScope;
using winnt_support::PathCallError;

namespace {

// Unit of both copy loops and size of their buffers. DoBackupWrite also takes a read shorter than
// this as the end of the chunk, so the read size and that loop test must change together.
constexpr uint32_t kBlock = 65536;
// Backup semantics let CreateFile open folders as well as files, and the reparse flag opens a link
// itself, not its target. Used where an existing object is inspected or only its times are set.
constexpr DWORD kOpenAsItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;  // 0x2200000

struct ChunkDeleter {
    void operator()(i_file* chunk) const noexcept { file_object_delete(chunk); }
};
using ChunkPtr = std::unique_ptr<i_file, ChunkDeleter>;

// Owns a block until it is released into a sink's Write, which takes over the duty to delete it.
struct RestoreBufferDeleter {
    void operator()(raw_data* buffer) const noexcept { delete buffer; }
};
using RestoreBufferPtr = std::unique_ptr<raw_data, RestoreBufferDeleter>;

// Builds the value from the highest byte down, whatever the byte order of the machine: bytes 01 02
// 00 00 00 00 00 00 give 0x0201, that is 513. The caller must supply eight readable bytes.
uint64_t ReadLittle64(const uint8_t* at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

// Matches only the extended form, whose prefix is exactly eight characters. Network paths get
// different treatment in two places: system security access is not requested for them, and a
// refused security write becomes a question instead of an immediate failure.
bool IsUncPath(const wchar_t* path)
{
    return std::wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0;
}

// Turns a failure that a user chose to abort on into a cancellation, keeping the original failure
// as its cause. An empty cause is left off.
Common::Error Canceled(const Common::ErrorLocation& location, const Common::Error& cause)
{
    Common::Error error = make_file_error(location, kFileErrorCanceled);
    if (cause)
        error.SetCause(cause);
    return error;
}

// A sink that compares what it is given with a readable file instead of
// keeping it.
class BackupStreamsComparator : public file_backup_stream {
public:
    explicit BackupStreamsComparator(i_file* reference) noexcept : reference_(reference) {}

    // Takes ownership of the block, so it is freed on each path out of here. A difference is
    // reported as a cancel error on the sink, which makes DoBackupRead stop early; GenuineFailure
    // later tells that stop from a real read failure.
    void Write(raw_data* block) override
    {
        RestoreBufferPtr owned(block);
        if (block == nullptr || block->length == 0)
            return;
        // Counted before the comparison, so a difference in the very first block leaves the count
        // at 1, which CompareBackupStreams relies on.
        ++blocks;
        if (buffer_.size() < block->length)
            buffer_.resize(block->length);
        reference_->Read(buffer_.data(), block->length);
        if (reference_->has_error() ||
            std::memcmp(buffer_.data(), block->data + block->offset, block->length) != 0) {
            // A read failure of the reference counts as a difference. Its error is taken off here
            // so that the chunk does not carry it into later has_error checks.
            reference_->TakeError();
            equal = false;
            SetError(make_file_error(COMMON_LOCATION, kFileErrorCanceled));
        }
    }

    // The comparison must also see the reference end where the stream ended:
    // a file holding only a prefix of the backup is no copy of it.
    bool ReferenceEnded()
    {
        // Asks for one byte more than was compared. If the file's stream ended after 900 bytes and
        // the chunk holds 1000, all 900 matched but the probe still gets a byte, and the answer is
        // false.
        uint8_t probe = 0;
        uint32_t got = 0;
        reference_->Read(&probe, 1, &got);
        const bool ended = got == 0 && !reference_->has_error();
        reference_->TakeError();
        return ended;
    }

    // Stays true when no block arrives at all; ReferenceEnded then decides whether the reference
    // is empty too.
    bool equal = true;
    uint32_t blocks = 0;

private:
    // Borrowed: the caller keeps the reference alive and positioned at the start of the data to
    // compare.
    i_file* reference_;
    std::vector<uint8_t> buffer_;
};

// Pumps the BackupRead stream of an open handle into a sink until a read yields zero bytes, an
// error occurs or the context reports cancellation. BackupRead keeps its position in readContext,
// which must be passed unchanged from call to call and released at the end, so failures leave the
// loop by break and not by return.
Common::Error DoBackupRead(HANDLE handle, file_backup_stream* sink, BackupContext* context, bool processSecurity)
{
    LPVOID readContext = nullptr;
    Common::Error result;
    for (;;) {
        // A fresh buffer is needed for each round because Write takes the previous one away.
        RestoreBufferPtr buffer(sink->Create(kBlock));
        if (!buffer) {
            result = make_file_error(COMMON_LOCATION, kFileErrorNoMemory);
            break;
        }
        DWORD n = 0;
        // Every failure counts, ERROR_NOT_SUPPORTED included: the stream must
        // be read to its end before two streams are called equal.
        if (!::BackupRead(handle, buffer->data + buffer->offset, kBlock, &n, FALSE, processSecurity ? TRUE : FALSE,
                          &readContext) &&
            ::GetLastError() != 0) {
            result = context->MakeError(COMMON_LOCATION, BackupCallError(COMMON_LOCATION, "BackupRead"), kHintsHandle);
            break;
        }
        if (n == 0)
            break;
        if (Common::Error canceled = context->CheckCanceled(COMMON_LOCATION)) {
            result = canceled;
            break;
        }
        context->total += n;
        buffer->length = n;
        sink->Write(buffer.release());
        // The sink has no return value, so its error state is checked after each block. A mismatch
        // found by BackupStreamsComparator also ends the loop here.
        if (sink->has_error()) {
            result = context->MakeError(COMMON_LOCATION, sink->TakeError(), kHintsHandle);
            break;
        }
    }
    // The abort call frees what BackupRead allocated behind readContext. Its own failure is
    // reported only if nothing failed earlier, so the first error is kept.
    if (readContext != nullptr && !::BackupRead(handle, nullptr, 0, nullptr, TRUE, FALSE, &readContext) && !result)
        result = context->MakeError(COMMON_LOCATION, BackupCallError(COMMON_LOCATION, "BackupRead"), kHintsHandle);
    return result;
}

// Looks at the error and its direct cause, because DoBackupRead passes sink errors through
// MakeError and the cancel code may then sit one level down. No error counts as no failure.
bool GenuineFailure(const Common::Error& error)
{
    if (!error || error.GetCode() == kFileErrorCanceled)
        return false;
    return error.GetCause().GetCode() != kFileErrorCanceled;
}

// Sets the state explicitly in both directions, since a new NTFS file inherits compression from
// its folder. It runs before the data is written.
Common::Error StartCompression(FileHandle* target, bool compressed)
{
    USHORT format = compressed ? COMPRESSION_FORMAT_DEFAULT : COMPRESSION_FORMAT_NONE;
    DWORD returned = 0;
    if (::DeviceIoControl(target->Get(), FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned,
                          nullptr))
        return {};
    // These refusals are treated as success: compression affects how the data is stored, not what
    // it contains, so the restore can go on without it.
    const DWORD error = ::GetLastError();
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_ACCESS_DENIED || error == ERROR_NOT_SUPPORTED ||
        error == 1717)
        return {};
    return win32_call_error(COMMON_LOCATION, "FSCTL_SET_COMPRESSION", kFileErrorRecover,
                            file_error_text(kFileErrorRecover));
}

// Copies the plain bytes of a chunk to the current position of the target. A read of zero bytes
// ends the copy, after one more Progress call that can still cancel it.
Common::Error FillFileFrom(FileHandle* target, i_file* chunk, BackupContext* context)
{
    std::vector<uint8_t> buffer(kBlock);
    for (;;) {
        uint32_t n = 0;
        chunk->Read(buffer.data(), kBlock, &n);
        if (chunk->has_error())
            return context->MakeError(COMMON_LOCATION, chunk->TakeError(), kHintsHandle);
        DWORD put = 0;
        if (n != 0 && !::WriteFile(target->Get(), buffer.data(), n, &put, nullptr))
            return context->MakeError(COMMON_LOCATION, BackupCallError(COMMON_LOCATION, "WriteFile"), kHintsHandle);
        if (!context->Progress(n))
            return make_file_error(COMMON_LOCATION, kFileErrorCanceled);
        if (n == 0)
            return {};
    }
}

// Carries the dropped security apart from the error, because the data can be written in full even
// though the security was not.
struct WriteOutcome {
    Common::Error error;
    bool securityDroppedSilently = false;
};

// Feeds a chunk to BackupWrite in blocks. The outer loop reads, the inner loop repeats the same
// block until it is written or given up, so a Retry answer loses no data. writeContext holds
// BackupWrite's place in the stream and must survive all retries.
WriteOutcome DoBackupWrite(const wchar_t* path, HANDLE handle, i_file* chunk, BackupContext* context,
                           bool processSecurity, const subst_token_ptr& token)
{
    WriteOutcome outcome;
    Common::Error& result = outcome.error;
    std::vector<uint8_t> buffer(kBlock);
    LPVOID writeContext = nullptr;
    bool writtenAny = false;
    bool stop = false;
    uint32_t n = 0;
    do {
        chunk->Read(buffer.data(), kBlock, &n);
        if (chunk->has_error()) {
            Common::Error error = chunk->TakeError();
            // Running into the end of the chunk is a normal finish and leaves the result empty.
            if (error.GetCode() == kFileErrorEndOfFile)
                break;
            result = context->MakeError(COMMON_LOCATION, error, kHintsHandle);
            break;
        }
        for (;;) {
            DWORD written = 0;
            Common::Error blockError;
            bool ok = false;
            DWORD windowsError = 0;
            {
                // The scope surrounds just this one call, so the questions asked below run outside
                // it. The Windows error is saved at once, since later calls may overwrite it. If
                // the scope cannot be entered, windowsError stays 0, no special case below
                // matches, and the block fails with the scope's error.
                file_object scopeHolder;
                CallScope scope(scopeHolder, token.get());
                if (!scope.ok()) {
                    blockError = scopeHolder.TakeError();
                } else {
                    ok = ::BackupWrite(handle, buffer.data(), n, &written, FALSE, processSecurity ? TRUE : FALSE,
                                       &writeContext) != FALSE;
                    windowsError = ::GetLastError();
                    if (!ok)
                        blockError = context->MakeError(
                            COMMON_LOCATION, BackupPathError(COMMON_LOCATION, "BackupWrite", path), kHintsHandle);
                }
            }
            if (ok) {
                if (written != 0)
                    writtenAny = true;
                break;
            }
            if (windowsError == ERROR_DISK_FULL) {
                const int32_t answer = context->Ask(blockError, AnswerAbort);
                if (answer == AnswerRetry)
                    continue;
                // Ignoring a full disk would leave a cut file that looks
                // restored: it stays a failure.
                result = answer == AnswerIgnore ? blockError : Canceled(COMMON_LOCATION, blockError);
                stop = true;
                break;
            }
            // Applies only while security is still being written. Once it has been switched off,
            // the same error falls through to the plain failure at the end of the loop.
            if ((windowsError == ERROR_ACCESS_DENIED || windowsError == ERROR_INVALID_OWNER) && processSecurity) {
                if (!IsUncPath(path)) {
                    result = blockError;
                    stop = true;
                    break;
                }
                const int32_t answer = context->AskForSecurityWriting(blockError);
                if (answer == AnswerRetry)
                    continue;
                if (answer == AnswerIgnore) {
                    if (context->callback == nullptr)
                        outcome.securityDroppedSilently = true;
                    // Switched off for this block and those after it; the block is then tried
                    // again with the same write context.
                    processSecurity = false;
                    continue;
                }
                result = Canceled(COMMON_LOCATION, blockError);
                stop = true;
                break;
            }
            // Handled as an alternate stream problem only after something has been written; before
            // that, the same code is an ordinary failure. Ignore ends the writing without an error
            // and keeps what is there, while an answer other than Retry or Ignore cancels.
            if (windowsError == ERROR_PATH_NOT_FOUND && writtenAny) {
                const int32_t answer = context->ProcessAlternateStreamError();
                if (answer == AnswerRetry)
                    continue;
                if (answer != AnswerIgnore)
                    result = Canceled(COMMON_LOCATION, blockError);
                stop = true;
                break;
            }
            result = blockError;
            stop = true;
            break;
        }
        if (stop || result)
            break;
        // Without a callback there is nobody to cancel or to show progress to, so the total is not
        // advanced either.
        if (context->callback != nullptr) {
            if (context->callback->IsCanceled()) {
                result = Canceled(COMMON_LOCATION, result);
                break;
            }
            context->total += n;
            context->callback->OnProgress(context->total);
        }
    } while (n == kBlock);
    // Releases BackupWrite's context with the abort flag, whichever way the loop ended. A failure
    // here replaces an empty result or a cancellation, but not a real earlier error. A chunk of
    // 150000 bytes gets here after reads of 65536, 65536 and 18928 bytes, the short one ending the
    // loop.
    if (writeContext != nullptr && !::BackupWrite(handle, buffer.data(), 0, nullptr, TRUE, FALSE, &writeContext) &&
        (!result || result.GetCode() == kFileErrorCanceled))
        result = context->MakeError(COMMON_LOCATION, BackupPathError(COMMON_LOCATION, "BackupWrite", path),
                                    kHintsHandle);
    return outcome;
}

// State of one restore, used for a single Run. It keeps references to the record and the token and
// a pointer to the path, so the caller's objects must outlive it. The chunk handlers share
// handle_: one may open the file, and later ones, then SetTimes, reuse it.
class Restorer {
public:
    Restorer(const wchar_t* path, const winnt_dir_rstr_request& record, const subst_token_ptr& token)
        : path_(path), record_(record), token_(token), context_(record.callback, path, false), handle_(token)
    {
    }

    Common::Error Run();

private:
    Common::Error Chunk(uint8_t kind, i_file* chunk);
    Common::Error StreamChunk(i_file* chunk);
    Common::Error OpenPlain();
    Common::Error SetTimes();

    const wchar_t* path_;
    const winnt_dir_rstr_request& record_;
    const subst_token_ptr& token_;
    BackupContext context_;
    FileHandle handle_;
    DWORD attributes_ = 0;
    // Replaces an existing file; Run changes this to OPEN_EXISTING for a folder, which
    // CREATE_ALWAYS cannot open.
    DWORD disposition_ = CREATE_ALWAYS;
    // Cleared by Run when the request wants links followed, so that the opens through this flag
    // reach the target.
    DWORD reparseFlag_ = FILE_FLAG_OPEN_REPARSE_POINT;
    // Set after a successful raw import. It makes OpenPlain ask for attribute access alone and
    // keep the imported contents.
    bool rawImported_ = false;
    // The file could not be opened for writing but already holds the
    // backed-up stream: it is not opened for writing again.
    bool acceptedAsEqual_ = false;
    bool securityDropped_ = false;
    Common::Error securityReason_;
    // Both times stay 0 until a times chunk is read, and 0 means that the time is not to be set.
    uint64_t writeMs_ = 0;
    uint64_t creationMs_ = 0;
};

// Used for files, not folders: it creates the file when no chunk has left an open handle.
Common::Error Restorer::OpenPlain()
{
    // After a raw import the file is whole and may be closed to our data
    // access: it is neither replaced nor opened for its data again.
    const DWORD access = rawImported_ ? FILE_WRITE_ATTRIBUTES : GENERIC_READ | GENERIC_WRITE;
    const DWORD disposition = rawImported_ ? OPEN_EXISTING : disposition_;
    if (!handle_.init(path_, access, disposition, reparseFlag_, 0))
        return context_.MakeError(COMMON_LOCATION, handle_.TakeError(), kHintsHandle);
    return {};
}

// Opens the target with as many rights as can be had, then hands the chunk to DoBackupWrite.
// Rights to write security are tried first; if they are refused but a plain open works, the user
// decides whether to go on without security. If the plain open fails too, the file may still be
// accepted when it already equals the chunk.
Common::Error Restorer::StreamChunk(i_file* chunk)
{
    bool processSecurity = (record_.flags & kRestoreNoSecurity) == 0;
    const DWORD flags = reparseFlag_ | FILE_FLAG_BACKUP_SEMANTICS;
    const auto compareOrFail = [&](Common::Error openError) -> Common::Error {
        // The comparison makes Windows calls of its own, so the error of the failed open is put
        // back before MakeError builds the report.
        const DWORD remembered = ::GetLastError();
        const bool same = CompareBackupStreams(chunk, path_, token_);
        ::SetLastError(remembered);
        acceptedAsEqual_ = same;
        return same ? Common::Error() : context_.MakeError(COMMON_LOCATION, openError, kHintsHandle);
    };
    if (!processSecurity) {
        if (!handle_.init(path_, GENERIC_READ | GENERIC_WRITE, disposition_, flags, FILE_SHARE_READ))
            return compareOrFail(handle_.TakeError());
    } else {
        // Owner and access list need the two WRITE rights, and the audit list needs
        // ACCESS_SYSTEM_SECURITY, which Windows grants only with the security privilege enabled.
        // Run tries to enable that before any chunk is handled.
        DWORD access = GENERIC_READ | GENERIC_WRITE | WRITE_DAC | WRITE_OWNER;
        if (!IsUncPath(path_))
            access |= ACCESS_SYSTEM_SECURITY;
        for (;;) {
            if (handle_.init(path_, access, disposition_, flags, FILE_SHARE_READ))
                break;
            const Common::Error kept = handle_.TakeError();
            // This second open shows whether only the security rights were at fault. The first
            // error is kept because it is the one the question is about.
            if (!handle_.init(path_, GENERIC_READ | GENERIC_WRITE, disposition_, flags, FILE_SHARE_READ))
                return compareOrFail(handle_.TakeError());
            // Armed while the file is open but not yet restored. It is cleared before a retry and
            // after a complete write, so an abort or a write failure leaves it set.
            handle_.delete_on_close = true;
            const int32_t answer = context_.AskForSecurityWriting(kept);
            if (answer == AnswerIgnore) {
                if (context_.callback == nullptr) {
                    securityDropped_ = true;
                    securityReason_ = kept;
                }
                processSecurity = false;
                break;
            }
            if (answer == AnswerRetry) {
                // Another try with the full rights, which the caller may have
                // made possible meanwhile.
                handle_.delete_on_close = false;
                continue;
            }
            return Canceled(COMMON_LOCATION, kept);
        }
    }
    // Follows the attributes chunk, which Run has read before it dispatches any other.
    if (Common::Error error = StartCompression(&handle_, (attributes_ & FILE_ATTRIBUTE_COMPRESSED) != 0))
        return error;
    WriteOutcome outcome = DoBackupWrite(path_, handle_.Get(), chunk, &context_, processSecurity, token_);
    if (outcome.securityDroppedSilently) {
        securityDropped_ = true;
        securityReason_ = outcome.error;
    }
    if (!outcome.error)
        handle_.delete_on_close = false;
    return outcome.error;
}

Common::Error Restorer::Chunk(uint8_t kind, i_file* chunk)
{
    const bool directory = (attributes_ & FILE_ATTRIBUTE_DIRECTORY) != 0;
    switch (kind) {
    case BackupStreamChunk:
        return StreamChunk(chunk);
    case EncryptedRawChunk: {
        // The import works by path and opens the file itself, so our handle must be out of its
        // way.
        handle_.Close();
        EncryptedFileWriter writer;
        writer.file = chunk;
        writer.context = &context_;
        writer.token = token_;
        Common::Error error = writer.WriteTo(path_, directory);
        if (!error)
            rawImported_ = true;
        return error;
    }
    case EncryptedDataChunk: {
        if (!handle_.IsValid()) {
            if (!handle_.init(path_, GENERIC_READ | GENERIC_WRITE, disposition_, reparseFlag_, 0))
                return context_.MakeError(COMMON_LOCATION, handle_.TakeError(), kHintsHandle);
        }
        // Stays set if compression or copying fails and is cleared only once the whole chunk has
        // been written.
        handle_.delete_on_close = true;
        if (Common::Error error = StartCompression(&handle_, (attributes_ & FILE_ATTRIBUTE_COMPRESSED) != 0))
            return error;
        if (Common::Error error = FillFileFrom(&handle_, chunk, &context_))
            return error;
        handle_.delete_on_close = false;
        return {};
    }
    // The times are only remembered here. Setting them now would be pointless, as later data
    // writes would move the write time again. The write time is in the first eight bytes, the
    // creation time in the next eight.
    case FileTimesChunk: {
        if ((record_.flags & kRestoreNoTimes) != 0)
            return {};
        uint8_t bytes[16];
        chunk->Read(bytes, sizeof bytes);
        if (chunk->has_error())
            return chunk->TakeError();
        if (!context_.Progress(16))
            return make_file_error(COMMON_LOCATION, kFileErrorCanceled);
        writeMs_ = ReadLittle64(bytes);
        creationMs_ = ReadLittle64(bytes + 8);
        return {};
    }
    case EnsureFileChunk:
    case EnsureFileChunk2:
        if (!directory && !handle_.IsValid())
            return OpenPlain();
        return {};
    // Other kinds are passed over without an error. That includes a second attributes chunk, which
    // therefore does not change attributes_.
    default:
        return {};
    }
}

// Sets the times or, if the object cannot be opened for that, accepts it when it already carries
// them.
Common::Error Restorer::SetTimes()
{
    if (writeMs_ == 0 && creationMs_ == 0)
        return {};
    if (!handle_.IsValid())
        handle_.init(path_, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, kOpenAsItself, 0);
    if (handle_.IsValid()) {
        const uint64_t creation = BackupMsToFileTime(creationMs_);
        const uint64_t write = BackupMsToFileTime(writeMs_);
        FILETIME creationTime{static_cast<DWORD>(creation), static_cast<DWORD>(creation >> 32)};
        FILETIME writeTime{static_cast<DWORD>(write), static_cast<DWORD>(write >> 32)};
        // A null pointer tells SetFileTime to leave that time as it is, so a time of 0 does not
        // overwrite the existing one. Last access is left alone as well.
        if (!::SetFileTime(handle_.Get(), creation != 0 ? &creationTime : nullptr, nullptr,
                           write != 0 ? &writeTime : nullptr))
            return context_.MakeError(COMMON_LOCATION, BackupPathError(COMMON_LOCATION, "SetFileTime", path_),
                                      kHintsHandle);
        return {};
    }
    handle_.TakeError();
    const DWORD remembered = ::GetLastError();
    FileHandle reader(path_, GENERIC_READ, OPEN_EXISTING, kOpenAsItself, FILE_SHARE_READ, token_);
    Common::Error result;
    if (!reader.IsValid()) {
        result = context_.MakeError(COMMON_LOCATION, reader.TakeError(), kHintsHandle);
    } else {
        FILETIME creation{};
        FILETIME write{};
        const bool read = ::GetFileTime(reader.Get(), &creation, nullptr, &write) != FALSE;
        const auto join = [](const FILETIME& t) { return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime; };
        // Compared after conversion to the backup's own unit, because a FILETIME is finer and
        // could differ in digits the backup does not hold. A mismatch is an error for a file but
        // is tolerated for a folder.
        const bool same = read && FileTimeToBackupMs(join(creation)) == creationMs_ &&
                          FileTimeToBackupMs(join(write)) == writeMs_;
        if (!same && (attributes_ & FILE_ATTRIBUTE_DIRECTORY) == 0)
            result = context_.MakeError(COMMON_LOCATION, BackupPathError(COMMON_LOCATION, "GetFileTime", path_),
                                        kHintsHandle);
    }
    ::SetLastError(remembered);
    return result;
}

// Runs in a fixed order: clear read-only, find the attributes, create a folder if it is one,
// handle the chunks, set the attributes, then the times. An early return skips the remaining
// steps.
Common::Error Restorer::Run()
{
    if (record_.source == nullptr)
        return make_file_error(COMMON_LOCATION, kFileErrorRecover);
    const Common::Error restorePrivilege = EnableRestorePrivilege();
    const Common::Error securityPrivilege = EnableSecurityPrivilege();
    // Failing to get a privilege does not stop the restore, which may succeed without it. The
    // failure is kept, the restore privilege first, and offered as a reason if a later step fails.
    const Common::Error privilege = restorePrivilege ? restorePrivilege : securityPrivilege;
    PreloadRawEncryption();
    const auto withReason = [&](const Common::Error& error) { return WithPrivilegeReason(error, privilege); };

    {
        file_object scopeHolder;
        CallScope scope(scopeHolder, token_.get());
        if (!scope.ok())
            return scopeHolder.TakeError();
        // A read-only file could not be opened for writing or replaced. Failing to clear the flag
        // is fatal for a file but not for a folder.
        const DWORD present = ::GetFileAttributesW(path_);
        if (present != INVALID_FILE_ATTRIBUTES && (present & FILE_ATTRIBUTE_READONLY) != 0 &&
            !::SetFileAttributesW(path_, present & ~FILE_ATTRIBUTE_READONLY) &&
            (present & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return PathCallError(COMMON_LOCATION, "SetFileAttributesW", path_, kFileErrorRecover);
    }
    if ((record_.flags & kRestoreFollowReparse) != 0)
        reparseFlag_ = 0;

    file_restore_source* source = record_.source;
    ChunkPtr chunk;
    uint8_t kind = 0;
    // Chunks that come before the attributes are dropped, since handling them depends on knowing
    // whether this is a folder and whether it is compressed.
    for (;;) {
        chunk.reset(source->Next(&kind));
        if (!chunk || source->has_error()) {
            Common::Error error = source->TakeError();
            // A source that holds no attributes chunk holds no backup.
            if (!error || error.GetCode() == kFileErrorEndOfFile)
                return make_file_error(COMMON_LOCATION, kFileErrorCorrupted).SetCause(error);
            return error;
        }
        if (kind == FileAttributesChunk)
            break;
    }
    uint8_t bytes[4];
    chunk->Read(bytes, sizeof bytes);
    if (chunk->has_error())
        return chunk->TakeError();
    // Lowest byte first: 10 08 00 00 gives 0x810, a folder with the compressed attribute.
    attributes_ = static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 |
                  static_cast<DWORD>(bytes[2]) << 16 | static_cast<DWORD>(bytes[3]) << 24;
    if (!context_.Progress(4))
        return make_file_error(COMMON_LOCATION, kFileErrorCanceled);
    const bool directory = (attributes_ & FILE_ATTRIBUTE_DIRECTORY) != 0;

    if (directory) {
        file_object scopeHolder;
        CallScope scope(scopeHolder, token_.get());
        if (!scope.ok())
            return scopeHolder.TakeError();
        // An existing folder is accepted, which lets a backup be restored over it.
        if (!::CreateDirectoryW(path_, nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return PathCallError(COMMON_LOCATION, "CreateDirectoryW", path_, kFileErrorRecover);
        const DWORD present = ::GetFileAttributesW(path_);
        // A new folder inherits encryption from its parent. It is removed when the backup was not
        // encrypted; the result is not checked, so a failure here does not stop the restore.
        if ((attributes_ & FILE_ATTRIBUTE_ENCRYPTED) == 0 && present != INVALID_FILE_ATTRIBUTES &&
            (present & FILE_ATTRIBUTE_ENCRYPTED) != 0)
            ::DecryptFileW(path_, 0);
        disposition_ = OPEN_EXISTING;
    }

    for (;;) {
        chunk.reset(source->Next(&kind));
        if (!chunk)
            break;
        if (Common::Error error = Chunk(kind, chunk.get()))
            return withReason(error);
    }
    if (source->has_error()) {
        Common::Error error = source->TakeError();
        // End of file is how a source may announce that it has no more chunks; other errors fail
        // the restore.
        if (error.GetCode() != kFileErrorEndOfFile)
            return error;
    }

    // When links are followed, this whole step is skipped and the backed-up attributes are not
    // applied.
    if ((record_.flags & kRestoreFollowReparse) == 0) {
        file_object scopeHolder;
        CallScope scope(scopeHolder, token_.get());
        if (!scope.ok())
            return scopeHolder.TakeError();
        // A backup without data chunks still yields an empty file. The open must come before the
        // attributes are set, because a read-only attribute would then prevent it.
        if (!directory && !handle_.IsValid() && !acceptedAsEqual_) {
            if (Common::Error error = OpenPlain())
                return withReason(error);
        }
        if (!::SetFileAttributesW(path_, attributes_) && !directory)
            return PathCallError(COMMON_LOCATION, "SetFileAttributesW", path_, kFileErrorAccessDenied);
    }
    if (Common::Error error = SetTimes())
        return withReason(error);
    handle_.Close();
    // Everything else is back, but the security could not be: the caller
    // must learn that, and with no callback it was not asked.
    if (securityDropped_)
        return withReason(make_file_error(COMMON_LOCATION, kFileErrorSecurityOnWrite).SetCause(securityReason_));
    return {};
}

}  // namespace

// Tells whether the object at path yields exactly the bytes of the chunk, which must stand at its
// start. The first pass includes security data, and a second without it follows only if the first
// block differed. The chunk is left wherever the comparison stopped.
bool CompareBackupStreams(i_file* chunk, const wchar_t* path, const subst_token_ptr& token)
{
    FileHandle handle(path, GENERIC_READ, OPEN_EXISTING, kOpenAsItself, FILE_SHARE_READ, token);
    if (!handle.IsValid())
        return false;
    // Has no callback, so the comparison reports no progress to the user.
    BackupContext context(nullptr, path, true);
    BackupStreamsComparator comparator(chunk);
    Common::Error error = DoBackupRead(handle.Get(), &comparator, &context, true);
    if (GenuineFailure(error))
        return false;
    if (comparator.equal)
        return comparator.ReferenceEnded();
    // A higher count means the first block matched and a later one did not, which the second pass
    // is not meant to excuse.
    if (comparator.blocks != 1)
        return false;
    // The first block differs: perhaps only by security data that the chunk
    // lacks. The chunk is read again from its start, when it can be.
    auto* sized = dynamic_cast<sized_file*>(chunk);
    if (sized == nullptr)
        return false;
    sized->Rewind();
    if (chunk->has_error()) {
        chunk->TakeError();
        return false;
    }
    // A new comparator is needed, since the first one already has equal set to false and an error
    // raised.
    BackupStreamsComparator again(chunk);
    error = DoBackupRead(handle.Get(), &again, &context, false);
    return !GenuineFailure(error) && again.equal && again.ReferenceEnded();
}

// Runs the restore and gives its failures one outer code, kFileErrorRecover, with the specific
// error as the cause. An error that already has that code is not wrapped again. A null path is
// refused beforehand with kFileErrorCreate.
Common::Error RestoreFile(const wchar_t* path, const winnt_dir_rstr_request& record, const subst_token_ptr& token)
{
    if (path == nullptr)
        return make_file_error(COMMON_LOCATION, kFileErrorCreate);
    Restorer restorer(path, record, token);
    Common::Error result = restorer.Run();
    if (result && result.GetCode() != kFileErrorRecover)
        result = make_file_error(COMMON_LOCATION, kFileErrorRecover).SetCause(result);
    return result;
}
