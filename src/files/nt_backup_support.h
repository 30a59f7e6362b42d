// What the backup and the restore commands share: the command's context
// (progress, cancellation, questions, wrapped errors), privileges, the file
// handle both sides use, the backup stream of an open file as a readable file,
// the raw transfers of encrypted entries and the backup-stream chunker.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

#include "files/file_object.h"
#include "files/nt_backup.h"
#include "files/win32_dir.h"
#include "foundation/error.h"
#include "foundation/unique_handle.h"

// Hints of a wrapped error: which kind of transfer failed.
inline constexpr uint64_t kHintsHandle = 1;
inline constexpr uint64_t kHintsRaw = 3;

// The error of a failed Windows call from the thread's last error: its
// file-layer translation with "function" (and "path"), the Windows error as
// cause; a Windows error with no file-layer meaning is kept as the whole
// error, so that a wrapping error still names it.
Common::Error BackupCallError(const Common::ErrorLocation& location, const char* function);
Common::Error BackupPathError(const Common::ErrorLocation& location, const char* function, const wchar_t* path);

// The chunker's progress sink; false cancels.
class ChunkNTBackupStreamCallback {
public:
    virtual ~ChunkNTBackupStreamCallback() = default;
    virtual bool Progress(uint64_t bytes) = 0;
};

// One command run: the caller's callback, the bytes processed so far, the
// path in questions and errors, and whether it backs up (or compares).
class BackupContext : public ChunkNTBackupStreamCallback {
public:
    BackupContext(file_backup_callback* callback, const wchar_t* path, bool is_backup) noexcept
        : callback(callback), path(path), is_backup(is_backup)
    {
    }

    // Without a callback true; a cancellation answers false and adds nothing;
    // otherwise total += n and OnProgress(total).
    bool Progress(uint64_t n) override;
    // Half of n is reported as Progress would; the rest is added unreported.
    // False only after a cancellation.
    bool ProgressHalved(uint64_t n);
    // The wrapped error: 0x40019 (backup) or 0x4001a (restore) with "Path" and
    // "Hints", the inner error as cause.
    Common::Error MakeError(const Common::ErrorLocation& location, const Common::Error& inner, uint64_t hints) const;
    // The question asked when a file could be opened only without the rights
    // to write its security: without a callback AnswerIgnore.
    int32_t AskForSecurityWriting(const Common::Error& inner);
    // The question asked when the target cannot hold an alternate stream.
    int32_t ProcessAlternateStreamError();
    // The callback's answer, or `fallback` without one.
    int32_t Ask(const Common::Error& error, int32_t fallback);
    // With a callback: a cancellation gives 0x4000f, otherwise OnProgress of
    // the unchanged total; empty when it goes on.
    Common::Error CheckCanceled(const Common::ErrorLocation& location);

    file_backup_callback* callback;
    uint64_t total = 0;
    const wchar_t* path;
    bool is_backup;
};

// Enables one privilege in the thread's token, or the process's when the
// thread has none. 0x40014 (or the translated Windows error) naming the
// failing call; a privilege the token does not hold gives the
// ERROR_NOT_ALL_ASSIGNED cause.
Common::Error EnablePrivilege(const char* name);
// The backup privilege, enabled once per process after its first success.
Common::Error EnableBackupPrivilege();
Common::Error EnableRestorePrivilege();
Common::Error EnableSecurityPrivilege();
// Calls OpenEncryptedFileRawW once per process so that the raw interface is
// loaded before the first command needs it.
void PreloadRawEncryption();
// Whether a record of the chain is the Windows error `windowsError`.
bool HasWindowsCause(const Common::Error& error, uint32_t windowsError);
// When `failure` may come from a missing privilege (access denied, an owner
// that could not be set, a privilege not held) and `privilege` holds the
// failure to enable it, the privilege's error is put in front of the failure
// so the caller learns the reason; otherwise `failure` unchanged.
Common::Error WithPrivilegeReason(const Common::Error& failure, const Common::Error& privilege);

// A Windows file handle that the backup and restore open by path.
class FileHandle : public file_object {
public:
    explicit FileHandle(subst_token_ptr token) noexcept : token_(std::move(token)) {}
    FileHandle(const wchar_t* path, uint32_t access, uint32_t disposition, uint32_t flags, uint32_t share,
               subst_token_ptr token)
        : token_(std::move(token))
    {
        init(path, access, disposition, flags, share);
    }
    ~FileHandle() override;

    // Closes what is open, then CreateFileW inside the token's scope; failure
    // stores 0x40007 (OPEN_EXISTING) or 0x4000a with "function" and "path".
    bool init(const wchar_t* path, uint32_t access, uint32_t disposition, uint32_t flags, uint32_t share);
    // Closes the handle; with delete_on_close the entry is removed (a file,
    // else an empty folder).
    void Close();
    bool IsValid() const noexcept { return static_cast<bool>(handle_); }
    HANDLE Get() const noexcept { return handle_.Get(); }
    const subst_token_ptr& Token() const noexcept { return token_; }

    bool delete_on_close = false;

private:
    const wchar_t* path_ = nullptr;
    Common::UniqueKernelHandle handle_;
    subst_token_ptr token_;
};

// The BackupRead stream of an open file as a read-only file that moves
// forward only. Destroy it before the FileHandle whose handle it reads.
class NTBackupStream : public ri_file {
public:
    NTBackupStream(HANDLE handle, bool process_security, BackupContext* context, subst_token_ptr token) noexcept
        : handle_(handle), process_security_(process_security), context_(context), token_(std::move(token))
    {
    }
    ~NTBackupStream() override;

    using i_file::Read;
    void Read(void* buffer, uint32_t size, uint32_t* got) override;
    // BackupSeek within the current stream; the position grows by what was
    // skipped, also when the call fails (stored, wrapped).
    uint64_t SeekRel(int64_t distance) override;
    // Not supported (0x4000e).
    uint64_t Seek(int64_t position) override;
    uint64_t SeekEnd(int64_t distance) override;
    void Rewind() override;
    uint64_t Size() override;

    uint64_t Position() const noexcept { return position_; }

private:
    HANDLE handle_;
    bool process_security_;
    BackupContext* context_;
    LPVOID read_context_ = nullptr;
    uint64_t position_ = 0;
    subst_token_ptr token_;
};

// Raw export of an encrypted entry into one chunk sink.
struct EncryptedFileReader {
    file_backup_stream* file = nullptr;
    BackupContext* context = nullptr;
    bool canceled = false;
    subst_token_ptr token;

    Common::Error ReadFrom(const wchar_t* path, bool is_directory);
};

// Raw import of an encrypted entry from one chunk.
struct EncryptedFileWriter {
    i_file* file = nullptr;
    BackupContext* context = nullptr;
    bool canceled = false;
    subst_token_ptr token;

    Common::Error WriteTo(const wchar_t* path, bool is_directory);
};

// Reads the backup stream and passes headers, names and data of the streams
// that have a target on (data streams: BACKUP_DATA and BACKUP_SPARSE_BLOCK;
// other streams), skipping the bytes an earlier attempt already delivered
// (`resume`). `delivered` receives how many bytes of the backup stream the
// targets have taken in all (never less than `resume`): a failed run resumes
// exactly there. A sink whose Write stores an error has kept none of that
// buffer. Failures have 0x40001 at their head.
Common::Error ChunkNTBackupStream(file_backup_stream* data_target, file_backup_stream* other_target,
                                  NTBackupStream* stream, ChunkNTBackupStreamCallback* callback, uint64_t resume,
                                  uint64_t* delivered = nullptr);
// The form the backup calls: flag 0x4 takes the data target away, 0x8 the
// other one.
Common::Error ChunkNTBackupStream(file_backup_stream* target, NTBackupStream* stream, uint32_t flags,
                                  ChunkNTBackupStreamCallback* callback, uint64_t resume,
                                  uint64_t* delivered = nullptr);

// FILETIME values and the file layer's milliseconds since 1970 (0 stays 0;
// the FILETIME of 1980-01-01 00:00 local time also gives 0).
uint64_t FileTimeToBackupMs(uint64_t filetime);
uint64_t BackupMsToFileTime(uint64_t ms);

// The stream comparison of the restore: true when the backup stream of the
// file at `path` equals the chunk's content to its last byte.
bool CompareBackupStreams(i_file* chunk, const wchar_t* path, const subst_token_ptr& token);
