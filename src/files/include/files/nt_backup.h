// Backing a file or folder up into numbered chunks and restoring it from them:
// the `BKUP` and `RSTR` commands of the native-path directory.
//
// A backup hands its output to a caller's target as a series of chunks, each
// created for one kind; a restore receives chunks with their kind from a
// caller's source. The chunks of one backup come in the order kind 1, kind 2,
// kind 3 or 4, kind 5; a kind that does not apply is not created.
//
//   1 FileAttributesChunk  4 bytes: FILE_ATTRIBUTE_* bits, unsigned 32-bit LE
//   2 BackupStreamChunk    the file's BackupRead stream (headers, names, data)
//   3 EncryptedRawChunk    the raw (still encrypted) form of an encrypted entry
//   4 EncryptedDataChunk   the plain content of an encrypted file
//   5 FileTimesChunk       16 bytes: last-write then creation time, each an
//                          unsigned 64-bit LE count of ms since 1970 (0: none)
//   6, 7                   no content: the restore only makes sure a file exists
//
// Errors: a failure during a backup is wrapped in 0x40019 (no text of its
// own), during a restore in 0x4001a "Error occurred while recovering.", each
// with the fields "Path" and "Hints" (1: handle transfers, 3: raw encrypted
// transfers) and the inner error as cause. `RestoreFile` always answers
// 0x4001a at the head of a failure. A cancellation is 0x4000f "Canceled.".
//
// Threads: a command runs on the caller's thread and calls the callback there.
#pragma once

#include <cstdint>

#include "files/dir.h"
#include "files/file_object.h"
#include "files/win32_dir.h"
#include "foundation/error.h"

// The chunk kinds.
inline constexpr uint8_t FileAttributesChunk = 1;
inline constexpr uint8_t BackupStreamChunk = 2;
inline constexpr uint8_t EncryptedRawChunk = 3;
inline constexpr uint8_t EncryptedDataChunk = 4;
inline constexpr uint8_t FileTimesChunk = 5;
inline constexpr uint8_t EnsureFileChunk = 6;
inline constexpr uint8_t EnsureFileChunk2 = 7;

// A buffer in which chunk bytes travel from a producer to a chunk sink. The
// valid bytes are data[offset .. offset + length).
class raw_data {
public:
    raw_data() noexcept = default;
    raw_data(const raw_data&) = delete;
    raw_data& operator=(const raw_data&) = delete;
    virtual ~raw_data();

    uint8_t* data = nullptr;  // owned, allocated as an array
    uint32_t length = 0;      // valid bytes; a producer sets it before handing the buffer on
    uint32_t offset = 0;      // where the valid bytes start
    uint32_t capacity = 0;    // size of the area
};

// Hands out the buffers that a sink will be given.
class file_backup_raw_data_factory {
public:
    // A new buffer of `size` bytes (length = capacity = size, offset 0);
    // null without memory. Owned by the caller.
    virtual raw_data* Create(uint32_t size);
    virtual ~file_backup_raw_data_factory();

    // Create, then copy `size` bytes of `source` to data + offset when both
    // exist.
    raw_data* CreateWithCopy(uint32_t size, const void* source);
};

// The sink of one chunk.
class file_backup_stream : public virtual file_object, public file_backup_raw_data_factory {
public:
    // Takes ownership of the buffer (null is accepted and ignored); a failure
    // is stored in the sink.
    virtual void Write(raw_data* buffer) = 0;
};

// The caller's factory of backup chunks.
class file_backup_target : public virtual file_object {
public:
    // A new sink for one chunk of `kind`, owned by the caller (deleted through
    // its virtual destructor; null is possible). After every call the
    // target's stored error is tested: a stored error fails that step.
    virtual file_backup_stream* Create(uint8_t kind) = 0;
};

// The caller's source of restore chunks.
class file_restore_source : public file_object {
public:
    // The next chunk as a new readable file owned by the caller, with its
    // kind; null when there are no more (0x40002 stored, the normal end) or on
    // failure (the reason stored).
    virtual i_file* Next(uint8_t* kind) = 0;
};

// The caller's answers to a failure.
inline constexpr int32_t AnswerAbort = 0;
inline constexpr int32_t AnswerRetry = 1;
inline constexpr int32_t AnswerIgnore = 2;

// The caller's interface during a backup or restore.
class file_backup_callback {
public:
    virtual ~file_backup_callback() = default;
    // Never called by these commands.
    virtual void Reserved() {}
    // The bytes processed so far by this command.
    virtual void OnProgress(uint64_t total) = 0;
    // True when the caller wants the command to stop.
    virtual bool IsCanceled() = 0;
    // The answer to a failure on `path`: AnswerAbort, AnswerRetry or
    // AnswerIgnore. The error is the callee's own copy.
    virtual int32_t Ask(Common::Error error, const wchar_t* path) = 0;
};

// Backup flags (BKUP).
inline constexpr uint32_t kBackupNoSecurity = 0x1;         // BackupRead without security data
inline constexpr uint32_t kBackupEncryptedRaw = 0x2;       // encrypted entries: stream, else raw export
inline constexpr uint32_t kBackupNoDataStreams = 0x4;      // the chunker gets no target for data streams
inline constexpr uint32_t kBackupOnlyDataStreams = 0x8;    // no target for other streams; folders skipped
inline constexpr uint32_t kBackupFollowReparse = 0x10;     // open a reparse point's target

// Restore flags (RSTR).
inline constexpr uint32_t kRestoreNoSecurity = 0x1;        // BackupWrite without security data
inline constexpr uint32_t kRestoreNoTimes = 0x2;           // FileTimesChunk ignored
inline constexpr uint32_t kRestoreFollowReparse = 0x4;     // open the reparse target; attributes not set

// The command records of the native-path directory's IOCTL.
struct winnt_dir_bkup_request : file_ioctl_request {
    file_backup_target* target = nullptr;
    file_backup_callback* callback = nullptr;  // may be null
    uint32_t flags = 0;
    const the_identifier* entry = nullptr;     // null: the directory itself
};

struct winnt_dir_rstr_request : file_ioctl_request {
    file_restore_source* source = nullptr;
    file_backup_callback* callback = nullptr;  // may be null
    uint32_t flags = 0;
    const wchar_t* name = nullptr;             // null: the directory itself
};

inline constexpr uint32_t kWinntDirIoctlBackup = make_ioctl_command("BKUP");
inline constexpr uint32_t kWinntDirIoctlRestore = make_ioctl_command("RSTR");

// Backs the entry at `path` (a native path, "\\?\C:\dir\file") up into the
// record's target, in attempts: after a failure the callback is asked
// whether to try again, and the next attempt resumes where the last one
// stopped provided the file has not changed (attributes, creation and
// last-write time). Returns the final error (empty on success).
Common::Error BackupFile(const wchar_t* path, const winnt_dir_bkup_request& record, const subst_token_ptr& token);

// Recreates the entry at `path` from the record's source. Every failure has
// 0x4001a at its head.
Common::Error RestoreFile(const wchar_t* path, const winnt_dir_rstr_request& record, const subst_token_ptr& token);
