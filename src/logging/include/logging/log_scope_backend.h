// The log-scope back end: writing threads only format a record and append its
// bytes to an in-memory queue; the process-wide pump thread hands the queue
// in batches to the back end's writer, which owns a numbered set of files in
// a folder ("<prefix>.<n>.<extension>", 0 the current file): plain text
// (compress 0), plain text whose rotated files are compressed in the
// background (compress 2), or gzip chunks (compress 1, "....gz").
//
// Threads: the manager serialises Write, the property operations, Configure
// and Close with the back end's lock (own flag kOwnFlagSerialised). The
// writer runs on the pump thread only. Flush and Close block the caller until
// the pump has served this back end; a record of level 5 and above returns
// from Write only once its bytes have been handed to the writer. A back end
// without a writer (disabled, or Open failed) queues nothing and never waits.
// Nothing here throws; the writers report their failures on the library's
// self-diagnostic channels.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "logging/backend.h"
#include "logging/channel_config.h"

namespace Logging {

class LogScopeBackend : public BaseBackend<LogScopeConfig, 0> {
public:
    // The writer of a numbered set of files: numbering, rotation, closing
    // gaps in the numbering, cutting a batch at record boundaries.
    class LogWriter {
    public:
        // The sizes of the records of a batch still to be written, in order;
        // TakeChunk consumes them from the front.
        using RecordSizes = std::span<const uint32_t>;

        // `folder` always ends with a backslash; all three outlive the writer.
        LogWriter(const std::string& folder, const LogScopeConfig& config, LogScopeBackend& owner);
        virtual ~LogWriter();
        LogWriter(const LogWriter&) = delete;
        LogWriter& operator=(const LogWriter&) = delete;

        // (Re)opens the current file: 0 or a logging return code.
        virtual int Open() = 0;
        // Appends a batch: the bytes [head, tail) are whole formatted records
        // whose sizes are `sizes`.
        virtual void Write(const char* head, const char* tail, RecordSizes sizes) = 0;
        // Ends the current unit of output; 0 or a logging return code.
        virtual int Flush() = 0;
        // The last `count` lines of file `index` (all of it for 0 or too
        // large a count); 0, or 10 when the file cannot be read.
        virtual int ReadLastLines(uint32_t count, std::string& text, uint32_t index) = 0;
        // "<prefix>.<index>.<extension>", with the folder when asked.
        virtual void GetFileName(std::string& name, uint32_t index, bool withFolder);
        // Moves every file one number up, dropping the oldest kept.
        virtual void Rotate();
        // Replaces `to` by `from`.
        virtual void MoveFile(const std::string& from, const std::string& to);

        // Takes records from the front of `sizes` while their total stays
        // below `limit` (the first record always); with `allowOverflow` the
        // record that reaches or passes the limit is taken too. Answers the
        // byte count taken.
        static uint32_t TakeChunk(RecordSizes& sizes, uint32_t limit, bool allowOverflow);

    protected:
        // Renumbers files above a missing one down so that the numbers have
        // no gaps.
        void CloseNumberingGaps();
        // The base MoveFile, without what a writer adds to it.
        void MoveFileBase(const std::string& from, const std::string& to);
        // 0 when the file exists, else the error of looking it up.
        int FileState(uint32_t index);

        const std::string& folder_;
        const LogScopeConfig& config_;
        LogScopeBackend& owner_;

    private:
        bool ShiftDown(uint32_t onto);
    };

    // An empty home folder means the executable's folder.
    explicit LogScopeBackend(const std::string& homeDir = std::string());
    ~LogScopeBackend() override;

    // Records queued so far are written under the configuration they were
    // queued for: the back end leaves the pump before the new one applies.
    int Configure(const char* channelName, const ChannelConfig& config) override;
    int Write(LogRecord& record) override;
    void RegisterProperties() override;
    void Close() override;
    void Flush() override;
    // 13 without a writer, else the writer's last lines of file `fileIndex`.
    int ReadLog(uint32_t lineCount, std::string& text, uint32_t fileIndex) override;
    // "log-file-N": the full name of file N (13 without a writer); anything
    // else as the base answers.
    int GetProperty(const char* name, std::string& text) override;
    // 2 for maxFiles or maxSize 0; 0 for a disabled channel (no writer);
    // otherwise the writer's Open result.
    int Open(const char* channelName) override;

    // Pump side (the pump thread only). Service answers false once the back
    // end is stopping; Finish then runs once as it leaves the pump.
    bool Service(bool timedOut);
    void Finish();

    // A diagnostic line without time stamp, queued between the records, only
    // when the configured output flags carry OF_DEBUG.
    void WriteDiagnosticLine(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const std::string& GetHomeDir() const { return homeDir_; }
    const std::string& GetFilePrefix() const { return config_.prefix; }
    const std::string& GetChannelName() const { return channelName_; }
    // Bytes waiting in the queue now.
    uint32_t GetQueuedBytes();
    LogWriter* GetWriter() { return writer_.get(); }

private:
    void Enqueue(const char* bytes, uint32_t length);
    void WriteOutQueue();
    void FlushIfDue(bool urgent);
    // Leaves the pump (waiting for Finish) and destroys the writer.
    void LeavePump();
    void MarkServed();

    std::string homeDir_;
    std::unique_ptr<LogWriter> writer_;
    uint32_t lastFlushTime_ = 0;
    bool stopping_ = false;  // under queueLock_

    std::mutex queueLock_;
    std::vector<char> queue_;
    std::vector<uint32_t> sizes_;
    bool hasData_ = false;
    uint64_t enqueuedCount_ = 0;  // records queued so far
    uint64_t takenCount_ = 0;     // records taken out of the queue so far
    uint32_t maxQueueSize_ = 0;
    uint32_t relocations_ = 0;

    std::atomic<uint32_t> readCount_{0};
    uint32_t lastStatisticsTime_;
    std::string channelName_;
    std::atomic<int32_t> urgent_{0};
    // Registered with the pump and not yet finished.
    std::atomic<bool> registered_{false};

    // What the pump has done for this back end: records handed to the writer
    // (and flushed) so far, and whether Finish has run.
    std::mutex servedLock_;
    std::condition_variable servedChanged_;
    uint64_t servedCount_ = 0;
    bool detached_ = true;

    std::vector<char> line_;  // the formatted line, kept to reuse its memory
};

}  // namespace Logging
