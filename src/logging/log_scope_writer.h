// The plain-text writer of the log-scope back end, and the process-wide
// queue that compresses rotated text files in the background (compress 2).
//
// Threads: Write runs on one thread (the pump); ReadLastLines and rotation
// take the writer's lock, so a reader sees either the old or the new file.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "logging/file_io.h"
#include "logging/log_scope_backend.h"

namespace Logging {

class TxtWriter : public LogScopeBackend::LogWriter {
public:
    TxtWriter(const std::string& folder, const LogScopeConfig& config, LogScopeBackend& owner);
    ~TxtWriter() override;

    // Closes the numbering gaps and (re)opens file 0 for appending; 0 even
    // when the open failed (the next Write tries again).
    int Open() override;
    void Write(const char* head, const char* tail, RecordSizes sizes) override;
    int Flush() override { return 0; }
    int ReadLastLines(uint32_t count, std::string& text, uint32_t index) override;
    // Rotated files end in ".gz" in compress mode 2.
    void GetFileName(std::string& name, uint32_t index, bool withFolder) override;
    // The base move; in compress mode 2 the moved file is then queued for
    // compression.
    void MoveFile(const std::string& from, const std::string& to) override;

private:
    class File : public FileIo {
    public:
        explicit File(TxtWriter& writer) : writer_(writer) {}
        void GetFileName(std::string& name, uint32_t index) override { writer_.GetFileName(name, index, true); }

    private:
        TxtWriter& writer_;
    };

    // Rotates and opens a fresh file 0; false when nothing can be written.
    bool RotateAndReopen();
    bool SameDayAsFile();
    // File 0 without its folder, for reports.
    std::string ReportName();

    File file_;
    uint64_t threadId_ = 0;
    std::recursive_mutex lock_;
};

// Queues `source` (a rotated text file) to be replaced by its gzip form,
// written first to `temporary`. The compressor thread is started when none
// is running.
void QueueCompression(const std::string& source, const std::string& temporary);
// Waits until every queued compression has been done (tests, rotation).
void WaitForCompressions();

}  // namespace Logging
