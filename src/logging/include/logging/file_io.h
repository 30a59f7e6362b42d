// The raw file that the logging library's file back ends write through, a
// read-only stream for the configuration reader, and the library's thread.
//
// Paths are narrow (UTF-8) Windows paths. Nothing here throws: failures are
// reported on the library's self-diagnostic channels and answered as false,
// -1, a logging return code or, for FileStream, a stored file error.
//
// Threads: a FileIo has no lock of its own; its owner serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "files/file_object.h"

namespace Logging {

class FileIo {
public:
    FileIo() = default;
    virtual ~FileIo();
    FileIo(const FileIo&) = delete;
    FileIo& operator=(const FileIo&) = delete;

    // The full path of log file number `index`: 0 the current file, 1 the
    // previous one where the owner keeps one; empty for an index it has not.
    virtual void GetFileName(std::string& name, uint32_t index) = 0;

    // Opens (creating when missing) the file at `path`, or at GetFileName(0)
    // when `path` is null, for writing that denies writing to every other
    // open; without `append` the file is emptied. Links in the way are
    // removed first (see CheckLinks). While another open denies the access,
    // retries every millisecond until `timeoutMs` has passed since the first
    // attempt (0: exactly one attempt). The file must be closed.
    bool Open(bool append, uint32_t timeoutMs, const char* path = nullptr);
    // Appends all `length` bytes at the end of the file, completing a short
    // write; answers false (reported) when the file refuses more bytes. The
    // file must be open.
    bool Write(const void* bytes, size_t length);
    // The size of the open file in bytes; -1 while closed or when it cannot
    // be found.
    int64_t GetSize();
    // Empties the open file; false (errno set) when it cannot be.
    bool Truncate();
    void Close();
    bool IsOpen() const { return file_ != -1; }
    // The descriptor of the open file, -1 while closed.
    int GetDescriptor() const { return file_; }

    // The file's last modification time (seconds since 1970) as it was when
    // the file was opened; owners that start a new file set it themselves.
    int64_t GetStoredModificationTime() const { return modificationTime_; }
    void SetStoredModificationTime(int64_t time) { modificationTime_ = time; }

    // The last `count` + 1 lines of log file `index` (the whole file for 0 or
    // a count not below its number of lines), read as text (CR LF becomes LF;
    // a line longer than 4095 bytes counts as several). 0, or 10 when the file
    // cannot be opened.
    int32_t ReadLastLines(uint32_t count, std::string& text, uint32_t index);

    // The link check, then a not-inherited open with the given _O_* flags
    // that denies writing to others. -1 with errno on failure (EACCES when a
    // link could not be removed).
    static int OpenChecked(const char* path, int openFlags, int permission);
    // Before every open: a folder that is a link (reparse point) is removed
    // (the link only, never its target) and replaced by a real folder; a file
    // that is a link is removed. False when that fails.
    static bool CheckLinks(const std::string& path);
    // The last modification time of an open file; the current time (reported)
    // when it cannot be read.
    static int64_t GetModificationTime(int descriptor);
    // Whether two times (seconds since 1970) fall on the same local day; true
    // when either cannot be read, which gives no reason to rotate.
    static bool SameLocalDay(int64_t first, int64_t second);

private:
    int file_ = -1;
    int64_t end_ = -1;  // the end of the open file as this object wrote it; -1 unknown
    int64_t modificationTime_ = 0;
    std::string path_;  // the path opened, for reports
};

// A read-only stream over a file. When the file cannot be opened the stream
// holds error 0x40007 and reads nothing.
class FileStream : public i_file {
public:
    explicit FileStream(const char* path);
    ~FileStream() override;

    using i_file::Read;
    // Up to `size` bytes; 0 at the end or when the stream is not open.
    void Read(void* buffer, uint32_t size, uint32_t* got) override;

private:
    FILE* file_ = nullptr;
};

// A thread of the library (file-folder clean-up, compressor, pump).
struct LibraryThread;
using LibraryThreadFunction = void (*)(void* argument);
// Starts `function(argument)` at once; null when the thread cannot start.
LibraryThread* StartThread(LibraryThreadFunction function, void* argument);
// Waits for the thread's end and frees the handle; each handle is joined
// exactly once.
void JoinThread(LibraryThread* thread);

}  // namespace Logging
