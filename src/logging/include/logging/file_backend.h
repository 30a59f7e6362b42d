// The file and shared-file back ends: formatted records in one log file that
// is rotated to one previous file (the same name + ".bak") when it grows past
// its size limit or, with "oneday", when the day changes.
//
// FileBackend keeps its file open and is meant for one writing process.
// SharedFileBackend opens, appends and closes the file for every record, so
// several processes can write one file: an open denies writing to the others,
// who wait for it up to the configured time-out. It decides on and carries out
// a rotation within that open (copying the content to the previous file and
// emptying the current one), so two processes can never both rotate, nor one
// rotate away a file that another has just started.
//
// Threads: the manager serialises Write, the property operations and
// Configure of one back end with its lock (both carry kOwnFlagSerialised).
// Nothing here throws; failures are reported on the self-diagnostic channels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logging/backend.h"
#include "logging/channel_config.h"
#include "logging/file_io.h"

namespace Logging {

// The FileIo of a file back end: names the current and the previous file.
class BackendFile : public FileIo {
public:
    // The path of the current file; the previous one is that + ".bak".
    void SetPath(const std::string& path) { path_ = path; }
    void GetFileName(std::string& name, uint32_t index) override;

private:
    std::string path_;
};

// The full path of a log file: `file` with its {pid}, {pname} and {date}
// templates expanded, under `homeDir` (joined by a backslash) unless it is
// absolute: a drive letter ("X:..."), or a leading '/' or backslash.
std::string ResolveLogPath(const std::string& homeDir, const std::string& file);

class FileBackend : public BaseBackend<FileConfig, 0> {
public:
    // An empty home folder means the executable's folder.
    explicit FileBackend(const std::string& homeDir = std::string());
    ~FileBackend() override;

    int Write(LogRecord& record) override;
    void RegisterProperties() override;
    int ReadLog(uint32_t lineCount, std::string& text, uint32_t fileIndex) override;
    // "log-file-0" the current path, "log-file-1" the previous one, other
    // numbers 8; everything else as the base answers.
    int GetProperty(const char* name, std::string& text) override;
    // Closes the file, names it (channel + ".log" when none is configured;
    // templates are expanded here, once per configuration, so the name stays
    // the same across rotations) and, when the channel is enabled, opens it.
    // Always 0: a failed open is retried by the next record.
    int Open(const char* channelName) override;

    const std::string& GetHomeDir() const { return homeDir_; }
    FileIo& GetFile() { return file_; }

private:
    void Rotate();

    std::string homeDir_;
    BackendFile file_;
    std::vector<char> line_;  // the formatted line, kept to reuse its memory
};

class SharedFileBackend : public BaseBackend<SharedFileConfig, 0> {
public:
    // An empty home folder means the executable's folder.
    explicit SharedFileBackend(const std::string& homeDir = std::string());
    ~SharedFileBackend() override;

    int Write(LogRecord& record) override;
    void RegisterProperties() override;
    int ReadLog(uint32_t lineCount, std::string& text, uint32_t fileIndex) override;
    int GetProperty(const char* name, std::string& text) override;
    // Names the file (channel + ".log" when none is configured); nothing is
    // held open between records. Always 0.
    int Open(const char* channelName) override;

    const std::string& GetHomeDir() const { return homeDir_; }
    FileIo& GetFile() { return file_; }

private:
    // Moves the content of the open file to the previous file and empties it,
    // while the open keeps every other writer out.
    void MoveAside();

    std::string homeDir_;
    BackendFile file_;
    std::vector<char> line_;
};

}  // namespace Logging
