// The BKUP command: one file or folder saved as chunks, in attempts that
// resume where the last one stopped while the file stays unchanged.
#include "nt_backup_support.h"

#include <algorithm>
#include <memory>
#include <string>

#include "winnt_support.h"

using winnt_support::CallScope;
using winnt_support::PathCallError;

namespace {

constexpr DWORD kReparseTagDedup = 0x80000013u;
constexpr DWORD kReparseBufferSize = 16384;
constexpr uint32_t kCopyBlock = 65536;

// Sinks go through file_object_delete, while the raw_data buffers below take a plain delete, so
// the two deleters must not be swapped.
struct SinkDeleter {
    void operator()(file_backup_stream* sink) const noexcept { file_object_delete(sink); }
};
using SinkPtr = std::unique_ptr<file_backup_stream, SinkDeleter>;

struct BackupBufferDeleter {
    void operator()(raw_data* buffer) const noexcept { delete buffer; }
};
using BackupBufferPtr = std::unique_ptr<raw_data, BackupBufferDeleter>;

// Stores the lowest byte first: 0x0102 becomes 02 01 and six zero bytes.
void Put64(uint8_t* at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t JoinFileTime(const FILETIME& time)
{
    // The cast has to come before the shift, as a 32-bit value cannot be shifted by 32.
    return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// A new sink of `kind` from the target; the target's stored error, or none.
SinkPtr CreateSink(file_backup_target* target, uint8_t kind, Common::Error& error)
{
    // `error` is written only on failure, so callers pass it in empty. They must test it and not
    // the pointer, since the sink is returned either way.
    SinkPtr sink(target->Create(kind));
    if (target->has_error())
        error = target->TakeError();
    else if (!sink)
        error = make_file_error(COMMON_LOCATION, kFileErrorNoMemory);
    return sink;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix, size_t length)
{
    // The length test keeps the comparison inside `text`. CompareStringW returns 2 for equal and 0
    // on failure, so a failed comparison counts as no match. `length` must be the prefix's
    // character count.
    if (text.size() < length)
        return false;
    return ::CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, text.c_str(), static_cast<int>(length), prefix,
                            static_cast<int>(length)) == 2;
}

// Windows fails this request on a file without a reparse point, so PerformBackup asks only when
// that attribute is set. On failure `deduplicated` keeps its old value.
Common::Error IsNtfsDeduplicatedFile(HANDLE handle, bool* deduplicated)
{
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kReparseBufferSize]);
    if (!buffer)
        return make_file_error(COMMON_LOCATION, kFileErrorNoMemory);
    DWORD returned = 0;
    if (!::DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.get(), kReparseBufferSize, &returned,
                           nullptr))
        return win32_call_error(COMMON_LOCATION, "FSCTL_GET_REPARSE_POINT", kFileErrorRead,
                                file_error_text(kFileErrorRead));
    // The tag is in the first four bytes, lowest first: 13 00 00 80 gives 0x80000013. With fewer
    // than four bytes returned there is no whole tag to compare.
    const uint32_t tag = static_cast<uint32_t>(buffer[0]) | static_cast<uint32_t>(buffer[1]) << 8 |
                         static_cast<uint32_t>(buffer[2]) << 16 | static_cast<uint32_t>(buffer[3]) << 24;
    *deduplicated = returned >= 4 && tag == kReparseTagDedup;
    return {};
}

// Copies block by block until a read gives zero bytes. A file of 150000 bytes goes out as 65536,
// 65536 and 18928 bytes; the empty read then ends the loop after a last check for cancelling.
Common::Error SaveFileTo(FileHandle* source, file_backup_stream* sink, BackupContext* context)
{
    for (;;) {
        if (Common::Error canceled = context->CheckCanceled(COMMON_LOCATION))
            return canceled;
        // Owned here until release() passes it to Write, so the early returns free it.
        BackupBufferPtr buffer(sink->Create(kCopyBlock));
        if (!buffer)
            return context->MakeError(COMMON_LOCATION, make_file_error(COMMON_LOCATION, kFileErrorNoMemory),
                                      kHintsHandle);
        DWORD got = 0;
        if (!::ReadFile(source->Get(), buffer->data + buffer->offset, kCopyBlock, &got, nullptr))
            return context->MakeError(COMMON_LOCATION, BackupCallError(COMMON_LOCATION, "ReadFile"), kHintsHandle);
        if (got == 0)
            return context->CheckCanceled(COMMON_LOCATION);
        buffer->length = got;
        if (!context->ProgressHalved(got))
            return make_file_error(COMMON_LOCATION, kFileErrorCanceled);
        sink->Write(buffer.release());
        if (sink->has_error())
            return context->MakeError(COMMON_LOCATION, sink->TakeError(), kHintsHandle);
    }
}

// The chunk holds 16 bytes: the write time in the first eight, the creation time in the last
// eight, both converted by FileTimeToBackupMs.
Common::Error WriteFileTimesChunk(const winnt_dir_bkup_request& record, uint64_t writeTime, uint64_t creationTime,
                                  BackupContext* context)
{
    Common::Error error;
    SinkPtr sink = CreateSink(record.target, FileTimesChunk, error);
    if (error)
        return error;
    uint8_t bytes[16];
    Put64(bytes, FileTimeToBackupMs(writeTime));
    Put64(bytes + 8, FileTimeToBackupMs(creationTime));
    raw_data* buffer = sink->CreateWithCopy(sizeof bytes, bytes);
    if (buffer == nullptr)
        return make_file_error(COMMON_LOCATION, kFileErrorNoMemory);
    buffer->length = sizeof bytes;
    sink->Write(buffer);
    if (sink->has_error())
        return sink->TakeError();
    if (context->callback != nullptr) {
        if (context->callback->IsCanceled())
            return make_file_error(COMMON_LOCATION, kFileErrorCanceled);
        context->total += sizeof bytes;
        context->callback->OnProgress(context->total);
    }
    return {};
}

// An encrypted entry with kBackupEncryptedRaw goes out in raw form, and an encrypted file without
// that flag is read through an ordinary handle. The rest, an encrypted directory without the flag
// included, writes nothing and returns no error.
Common::Error SaveEncryptedContent(const wchar_t* path, const winnt_dir_bkup_request& record, DWORD attributes,
                                   BackupContext* context, const subst_token_ptr& token)
{
    const bool encrypted = (attributes & FILE_ATTRIBUTE_ENCRYPTED) != 0;
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (encrypted && (record.flags & kBackupEncryptedRaw) != 0) {
        Common::Error error;
        SinkPtr sink = CreateSink(record.target, EncryptedRawChunk, error);
        if (error)
            return error;
        EncryptedFileReader reader;
        reader.file = sink.get();
        reader.context = context;
        reader.token = token;
        return reader.ReadFrom(path, directory);
    }
    if (encrypted && !directory) {
        FileHandle handle(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, token);
        if (!handle.IsValid())
            return handle.TakeError();
        Common::Error error;
        SinkPtr sink = CreateSink(record.target, EncryptedDataChunk, error);
        if (error)
            return error;
        return SaveFileTo(&handle, sink.get(), context);
    }
    return {};
}

// One BKUP command's attempts.
class RepeatingBackuper : public file_object {
public:
    // Keeps `path` as a pointer and `record` as a reference, so both must outlive this object.
    // BackupFile therefore leaves openPath unchanged once the object is made.
    RepeatingBackuper(const wchar_t* path, BackupContext* context, const winnt_dir_bkup_request& record,
                      subst_token_ptr token)
        : context_(context), path_(path), record_(record), token_(std::move(token))
    {
    }

    void PerformBackup();
    // Set by Fail for errors that end the command; BackupFile reads it before it would ask about a
    // retry.
    bool no_repeat = false;

private:
    Common::Error CheckFileChanges(int32_t attributes, uint64_t writeTime, uint64_t creationTime, uint64_t size);
    // Stores the error; true when it is one.
    bool Fail(const Common::Error& error, bool noRepeat)
    {
        SetError(error);
        if (error && noRepeat)
            no_repeat = true;
        return static_cast<bool>(error);
    }

    BackupContext* context_;
    const wchar_t* path_;
    // Kept between attempts, so that a resumed stream goes on in the same sink and no second chunk
    // is started.
    SinkPtr stream_target_;
    // The value -1 here, 0 in the times and UINT64_MAX in the size mean that nothing has been
    // recorded yet.
    int32_t saved_attributes_ = -1;
    uint64_t saved_write_time_ = 0;
    uint64_t saved_creation_time_ = 0;
    uint64_t saved_size_ = UINT64_MAX;
    uint64_t resume_offset_ = 0;
    const winnt_dir_bkup_request& record_;
    bool encrypted_done_ = false;
    bool stream_done_ = false;
    bool attributes_done_ = false;
    subst_token_ptr token_;
};

// The first call records the four values and later calls must match them, or parts of two states
// of the file could end up in one backup. A time of zero counts as not recorded and is taken
// again.
Common::Error RepeatingBackuper::CheckFileChanges(int32_t attributes, uint64_t writeTime, uint64_t creationTime,
                                                  uint64_t size)
{
    const auto changed = [] { return make_file_error(COMMON_LOCATION, kFileErrorChanged); };
    if (saved_attributes_ == -1)
        saved_attributes_ = attributes;
    else if (saved_attributes_ != attributes)
        return changed();
    if (saved_write_time_ == 0)
        saved_write_time_ = writeTime;
    else if (saved_write_time_ != writeTime)
        return changed();
    if (saved_creation_time_ == 0)
        saved_creation_time_ = creationTime;
    else if (saved_creation_time_ != creationTime)
        return changed();
    // A file whose times were put back after a change of content is still
    // caught when its size differs.
    if (saved_size_ == UINT64_MAX)
        saved_size_ = size;
    else if (saved_size_ != size)
        return changed();
    return {};
}

// Makes one attempt. The done flags and resume_offset_ carry progress over, so a retry skips
// finished chunks. The caller must take the error between attempts, since a stored one makes this
// return at once.
void RepeatingBackuper::PerformBackup()
{
    if (has_error())
        return;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    {
        CallScope scope(*this, token_.get());
        if (!scope.ok())
            return;
        if (!::GetFileAttributesExW(path_, GetFileExInfoStandard, &data)) {
            SetError(PathCallError(COMMON_LOCATION, "GetFileAttributesExW", path_, kFileErrorRead));
            return;
        }
    }
    DWORD attributes = data.dwFileAttributes;
    const uint64_t creationTime = JoinFileTime(data.ftCreationTime);
    const uint64_t writeTime = JoinFileTime(data.ftLastWriteTime);
    const uint64_t size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    const uint32_t flags = record_.flags;
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((flags & kBackupOnlyDataStreams) != 0 && directory)
        return;
    const bool encrypted = (attributes & FILE_ATTRIBUTE_ENCRYPTED) != 0;
    const bool raw = encrypted && (flags & kBackupEncryptedRaw) != 0;

    std::unique_ptr<FileHandle> handle;
    if (!encrypted || raw) {
        // Without kBackupFollowReparse the link itself is opened and not what it leads to. Windows
        // needs the backup semantics flag below to open a directory.
        const DWORD reparseFlag = (flags & kBackupFollowReparse) != 0 ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
        handle = std::make_unique<FileHandle>(path_, GENERIC_READ, OPEN_EXISTING,
                                              reparseFlag | FILE_FLAG_BACKUP_SEMANTICS,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, token_);
        // A deduplicated file is a reparse point too, but its content is wanted, so it is opened
        // again without the reparse flag. Other reparse points keep the first handle.
        if (handle->IsValid() && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && reparseFlag != 0) {
            bool deduplicated = false;
            if (Fail(IsNtfsDeduplicatedFile(handle->Get(), &deduplicated), false))
                return;
            SetError(Common::Error());
            if (deduplicated)
                handle->init(path_, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                             FILE_SHARE_READ | FILE_SHARE_WRITE);
        }
        if (!handle->IsValid()) {
            Common::Error error = handle->TakeError();
            SetError(error);
            // A raw entry closed to us still has its raw form.
            if (!(raw && !error.FindByCode(kFileErrorAccessDenied).IsEmpty()))
                return;
            // The null handle sends the entry on to SaveEncryptedContent. The access error stored
            // above is overwritten once the change check passes.
            handle.reset();
        } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (flags & kBackupFollowReparse) != 0) {
            BY_HANDLE_FILE_INFORMATION information{};
            if (!::GetFileInformationByHandle(handle->Get(), &information)) {
                SetError(PathCallError(COMMON_LOCATION, "GetFileInformationByHandle", path_, kFileErrorRead));
                return;
            }
            attributes = information.dwFileAttributes & ~(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        }
    }

    // Written once for all attempts, and each failure in this block is final. The lowest byte goes
    // first: attributes 0x2020 become 20 20 00 00.
    if (!attributes_done_) {
        Common::Error error;
        SinkPtr sink = CreateSink(record_.target, FileAttributesChunk, error);
        if (Fail(error, true))
            return;
        const uint8_t bytes[4] = {static_cast<uint8_t>(attributes), static_cast<uint8_t>(attributes >> 8),
                                  static_cast<uint8_t>(attributes >> 16), static_cast<uint8_t>(attributes >> 24)};
        raw_data* buffer = sink->CreateWithCopy(4, bytes);
        if (buffer == nullptr) {
            Fail(make_file_error(COMMON_LOCATION, kFileErrorNoMemory), true);
            return;
        }
        buffer->length = 4;
        sink->Write(buffer);
        if (sink->has_error()) {
            Fail(sink->TakeError(), true);
            return;
        }
        if (!context_->Progress(4)) {
            Fail(make_file_error(COMMON_LOCATION, kFileErrorCanceled), true);
            return;
        }
        attributes_done_ = true;
    }

    // A change is final, because chunks sent by an earlier attempt describe the file as it was.
    if (Fail(CheckFileChanges(static_cast<int32_t>(attributes), writeTime, creationTime, size), true))
        return;
    SetError(Common::Error());

    bool throughHandle = false;
    if (handle) {
        if (!stream_target_ && !stream_done_) {
            Common::Error error;
            stream_target_ = CreateSink(record_.target, BackupStreamChunk, error);
            if (Fail(error, true))
                return;
        }
        if (stream_target_ && !stream_done_) {
            auto stream = std::make_unique<NTBackupStream>(handle->Get(), (flags & kBackupNoSecurity) == 0,
                                                           context_, token_);
            // Starts at the old offset, so progress is kept even if the call sets nothing. If one
            // attempt delivers 196608 bytes and then fails, the next passes 196608 as its start.
            // Fail gets false here, which leaves a retry open.
            uint64_t delivered = resume_offset_;
            Common::Error error =
                ChunkNTBackupStream(stream_target_.get(), stream.get(), flags, context_, resume_offset_, &delivered);
            // What the target took is exactly where the next attempt goes on.
            resume_offset_ = std::max(resume_offset_, delivered);
            // The stream works on the handle, so it has to go before the handle is closed below.
            stream.reset();
            if (Fail(error, false))
                return;
        }
        resume_offset_ = 0;
        handle.reset();
        throughHandle = true;
    }
    // The stream is complete, so its sink is closed. stream_done_ keeps a later attempt, say after
    // a failure to write the times, from sending the stream again.
    if (stream_target_) {
        stream_target_.reset();
        stream_done_ = true;
    }

    if ((flags & kBackupOnlyDataStreams) == 0) {
        // Reached without a handle only for encrypted entries; one already saved through its
        // handle is not saved a second time.
        if (!encrypted_done_ && !throughHandle) {
            if (Fail(SaveEncryptedContent(path_, record_, attributes, context_, token_), true))
                return;
            encrypted_done_ = true;
        }
        // This failure leaves no_repeat alone, so it can be retried, and the done flags then keep
        // the earlier chunks from being written again.
        SetError(WriteFileTimesChunk(record_, writeTime, creationTime, context_));
        return;
    }
    // With only data streams wanted, an encrypted file that had no handle has delivered nothing,
    // so it ends in a read error and not in silent success.
    if (throughHandle)
        SetError(Common::Error());
    else
        SetError(make_file_error(COMMON_LOCATION, kFileErrorRead));
}

// Without a callback there is no one to ask, so the first error stands. An abort makes the error
// the cause of a "canceled" one; answers other than retry and abort leave it as it is.
bool IsRepeatPossible(file_backup_callback* callback, Common::Error* error, const wchar_t* path)
{
    if (!*error || callback == nullptr)
        return false;
    const int32_t answer = callback->Ask(*error, path);
    if (answer == AnswerRetry)
        return true;
    if (answer == AnswerAbort)
        *error = make_file_error(COMMON_LOCATION, kFileErrorCanceled).SetCause(*error);
    return false;
}

}  // namespace

Common::Error BackupFile(const wchar_t* path, const winnt_dir_bkup_request& record, const subst_token_ptr& token)
{
    if (path == nullptr || record.target == nullptr)
        return make_file_error(COMMON_LOCATION, kFileErrorOpen);
    // A missing privilege does not stop the backup; it is handed to WithPrivilegeReason if an
    // attempt fails.
    const Common::Error privilege = EnableBackupPrivilege();
    PreloadRawEncryption();

    // A drive ("C:"), a device or a volume is opened as its root.
    std::wstring contextPath = path;
    std::wstring openPath = path;
    const bool drive = !contextPath.empty() && contextPath.back() == L':';
    // The prefix is 22 characters long, and no backslash may follow it:
    // \\?\GLOBALROOT\Device\HarddiskVolume1 matches, a folder below it does not. The volume test
    // cannot cover this form, because it stops at the backslash after GLOBALROOT.
    const bool device = StartsWith(contextPath, L"\\\\?\\GLOBALROOT\\Device\\", 22) &&
                        contextPath.find(L'\\', 22) == std::wstring::npos;
    const bool volume = StartsWith(contextPath, L"\\\\?\\", 4) && contextPath.find(L'\\', 4) == std::wstring::npos;
    if (drive || device || volume) {
        contextPath += L"\\\\";
        openPath += L"\\";
    }

    BackupContext context(record.callback, contextPath.c_str(), true);
    RepeatingBackuper backuper(openPath.c_str(), &context, record, token);
    for (;;) {
        backuper.PerformBackup();
        Common::Error error = backuper.TakeError();
        if (!error)
            return {};
        if (backuper.no_repeat) {
            backuper.no_repeat = false;
            return WithPrivilegeReason(error, privilege);
        }
        if (!IsRepeatPossible(record.callback, &error, contextPath.c_str()))
            return WithPrivilegeReason(error, privilege);
    }
}
