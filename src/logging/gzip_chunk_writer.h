// The gzip-chunk writer of the log-scope back end (compress 1): records go
// straight into a gzip file made of many independent members (RFC 1952), so
// a crash loses at most the member being written and the file stays readable
// by any gzip reader. A member holds whole records and is ended when its text
// reaches 64 KiB, or earlier on Flush; no member is empty. An existing file is
// checked when it is opened (gzip_log_check.cpp): what can be verified stays,
// a damaged tail is cut off with its readable text written back into the log
// between two marker lines, and bytes that could not be read at all are kept
// beside the log rather than destroyed.
//
// Threads: Write and Flush run on the pump thread only (checked); rotation
// and reading take the writer's lock. One deflate state serves every member
// of a file: ending a member writes its trailer and resets the state, so the
// members cost no allocation and never close the file.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "logging/log_scope_backend.h"

namespace Logging {

// Writes gzip members (deflate level 5, no name, time 0) one after another
// into a file, from the file's position when each begins.
class GzipMemberStream {
public:
    GzipMemberStream() = default;
    ~GzipMemberStream();
    GzipMemberStream(const GzipMemberStream&) = delete;
    GzipMemberStream& operator=(const GzipMemberStream&) = delete;

    // Begins a member written to `fd`; false without memory for the state.
    bool Begin(int fd);
    bool IsOpen() const { return fd_ != -1; }
    // The text given to the open member so far.
    uint64_t Position() const { return fd_ != -1 ? stream_.total_in : 0; }
    // Compresses text into the open member; false when the file refused
    // bytes or the state failed (errno says why, 0 for the state).
    bool Add(const char* text, uint32_t size);
    // Ends the open member with the rest of its bytes and its trailer; a
    // member given no text writes nothing. False as Add; either way no
    // member is open afterwards.
    bool End();

private:
    bool Deflate(int flush);
    bool WriteOut(size_t count);

    z_stream stream_ = {};
    bool ready_ = false;
    int fd_ = -1;
    std::vector<unsigned char> out_;
};

class GzWriter : public LogScopeBackend::LogWriter {
public:
    // The uncompressed size at which a member is ended.
    static constexpr uint32_t kChunkSize = 0x10000;

    GzWriter(const std::string& folder, const LogScopeConfig& config, LogScopeBackend& owner);
    ~GzWriter() override;

    // Closes the numbering gaps and opens (checking) file 0; always 0: a file
    // that does not open is tried again by the next Flush.
    int Open() override;
    void Write(const char* head, const char* tail, RecordSizes sizes) override;
    int Flush() override;
    int ReadLastLines(uint32_t count, std::string& text, uint32_t index) override;
    // Every name ends in ".gz".
    void GetFileName(std::string& name, uint32_t index, bool withFolder) override;
    void Rotate() override;

    // The whole text of file `index`: 0, 10 when it cannot be opened, 1 when
    // it is not readable as gzip.
    int ReadAll(std::string& text, uint32_t index);

    bool IsFileOpen() const { return fd_ != -1; }

private:
    // File operations: 0 on success, 1 on failure (reported).
    int OpenFile();
    int BeginMember(int64_t position);  // -1: at the end
    bool EndMember();
    void CloseFile();
    int64_t FileSize();
    bool Truncate(int64_t length);
    int RestartAt(int64_t position);

    // Checks an existing file before anything is written to it, repairs a
    // damaged end and begins a new member; 0 or 1.
    int CheckIntegrity();
    // Copies the bytes [from, to) of the file to a new file beside it; the
    // name of that file, or empty when it could not be written (reported).
    std::string KeepAside(int64_t from, int64_t to);
    // Writes text into the current member outside the record flow.
    bool WriteIntoMember(const std::string& text);
    bool SameDayAsFile() const;
    void CheckThread(int line);

    int fd_ = -1;
    int64_t modificationTime_ = 0;
    GzipMemberStream member_;
    int64_t memberStart_ = 0;
    std::string fileName_;
    uint64_t threadId_ = 0;
    std::recursive_mutex lock_;
};

}  // namespace Logging
