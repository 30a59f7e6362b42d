// The file-folder back end: records in files of one folder, which a clean-up
// thread keeps tidy.
//
// With a configured `file`, every record goes to that one file, opened once
// (emptied at open) and kept open. Without one, a record sent to
// "<channel>#<suffix>" goes to the file prefix + suffix + "." + extension of
// the folder, opened, appended to and closed for every record (emptied first
// when it has reached `maxSize`); a record without a suffix is dropped, and so
// is one whose suffix would name anything but a plain file of the folder
// (separators, a drive or stream colon, "." or "..", characters Windows
// refuses in names), with a trace.
//
// The clean-up thread runs while `maxAge` or `maxFiles` is set: it scans at
// once and then every `scanPeriod` milliseconds (looked at every 30 seconds),
// removes files matching prefix*.extension older than `maxAge` hours and,
// beyond `maxFiles`, the oldest ones. A file that is open anywhere (this back
// end's own file, another writer's, another process's) is left alone.
//
// Threads: the manager serialises Write, the property operations, Open and
// Close with the back end's lock (kOwnFlagSerialised). The clean-up thread
// touches only the folder, `count` and the activity time. Nothing throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "logging/backend.h"
#include "logging/channel_config.h"
#include "logging/file_io.h"

namespace Logging {

inline constexpr uint32_t kFileFolderNotSet = 0xFFFFFFFF;
inline constexpr uint32_t kFileFolderWaitMs = 30000;

class FileFolderBackend : public BaseBackend<FileFolderConfig, 0> {
public:
    // An empty home folder means the executable's folder.
    explicit FileFolderBackend(const std::string& homeDir = std::string());
    ~FileFolderBackend() override;

    int Write(LogRecord& record) override;
    void RegisterProperties() override;
    // Only file 0, the configured `file`, can be read.
    int ReadLog(uint32_t lineCount, std::string& text, uint32_t fileIndex) override;
    // 0 and channel + "#" + suffix.
    int GetSubChannelName(const char* channelName, const char* suffix, std::string& text) override;
    // Stops the clean-up thread, closes the file; 2 for an empty folder;
    // starts the thread when `maxAge` or `maxFiles` is set; opens the
    // configured file (a failure is retried by the next record). 0 otherwise.
    int Open(const char* channelName) override;
    // Stops the clean-up thread and closes the file.
    void Close() override;

    // The folder path with its trailing backslash (after Open).
    const std::string& GetFolderPath() const { return folderPath_; }
    // Index 0: the configured file's path; other indexes: empty.
    std::string GetFileName(uint32_t index) const;
    bool IsFileOpen() const { return file_.IsOpen(); }
    uint32_t GetCount() const { return count_.load(); }
    // Seconds since 1970 when the last scan started; 0 before the first.
    int64_t GetActivityTime() const { return activity_.load(); }
    // Scans that have finished since Open.
    uint32_t GetScanCount() const { return scans_.load(); }
    bool IsCleanupRunning() const { return cleanupThread_ != nullptr; }

private:
    class FolderFile : public FileIo {
    public:
        void SetPath(const std::string& path) { path_ = path; }
        void GetFileName(std::string& name, uint32_t index) override { name = index == 0 ? path_ : std::string(); }

    private:
        std::string path_;
    };

    static void CleanupThread(void* self);
    void RunCleanup();
    void Scan();
    void StopCleanup();
    // Removes a file unless something has it open; the Win32 error, 0 on
    // success, ERROR_SHARING_VIOLATION when it is in use.
    uint32_t RemoveUnlessInUse(const std::string& path);

    std::string homeDir_;
    std::string folderPath_;
    FolderFile file_;
    std::vector<char> line_;
    struct LibraryThread* cleanupThread_ = nullptr;
    void* stopEvent_ = nullptr;  // a HANDLE: manual reset
    std::atomic<uint32_t> count_{0};
    std::atomic<int64_t> activity_{0};
    std::atomic<uint32_t> scans_{0};
};

}  // namespace Logging
