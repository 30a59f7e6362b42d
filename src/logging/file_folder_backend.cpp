/*
 * Writes log records either to one configured file or, when no file name is configured, to a
 * separate file per sub-channel in a folder, and trims that folder in the background. Open
 * resolves the folder path, clears the stop event and then starts the cleanup thread if an age or
 * count limit is set. Write runs on the caller's side, while RunCleanup calls Scan periodically
 * until StopCleanup signals the event and joins the thread. Both sides use folderPath_ and
 * config_, so the thread must be stopped before the path changes or the object goes away.
 */
#include "logging/file_folder_backend.h"

#include <io.h>
#include <sys/stat.h>
#include <time.h>

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "file_report.h"
#include "foundation/strings.h"
#include "logging/file_backend.h"
#include "logging/name_tables.h"
#include "logging/self_diagnostics.h"
#include "foundation/unique_handle.h"

namespace {

using Logging::Detail::FileReportScope;

// FILETIME counts units of 100 ns, so an hour is 10,000,000 * 3600 = 36,000,000,000 ticks. That
// exceeds 32 bits, hence the ull operands.
constexpr uint64_t kTicksPerHour = 10000000ull * 3600ull;

std::wstring WideFolderPath(const std::string& path)
{
    return Common::FromUtf8String(path);
}

uint64_t FileTimeValue(const FILETIME& time)
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The numeric limits are registered as writable properties, so they may change while the cleanup
// thread reads them. Relaxed order is enough because each value is used on its own and publishes
// no other data.
uint32_t Load(const uint32_t& value)
{
    return std::atomic_ref<const uint32_t>(value).load(std::memory_order_relaxed);
}

// A sub-channel must name a plain file of the folder: no separators, no
// drive or stream colon, no parent or current folder, nothing Windows refuses
// in a file name.
bool IsSafeSuffix(const std::string& suffix)
{
    if (suffix == "." || suffix == "..")
        return false;
    for (const char c : suffix) {
        // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative where char is
        // signed, and the control character test would refuse them. A zero byte is caught by that
        // test before strchr, which would otherwise match its own terminator.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || std::strchr("\\/:*?\"<>|", c) != nullptr)
            return false;
    }
    return true;
}

// The cast is unchecked, so the property handlers below may only be registered by a
// FileFolderBackend.
Logging::FileFolderBackend* Self(Logging::Backend* backend)
{
    return static_cast<Logging::FileFolderBackend*>(backend);
}

int ActiveProperty(Logging::Backend* backend, const char*, void* value, int get)
{
    if (!get)
        return Logging::LOGGING_RC_READ_ONLY;
    // In sub-channel mode GetFileName(0) is empty, so this reports false however many files are
    // being written.
    auto* self = Self(backend);
    *static_cast<bool*>(value) = !self->GetFileName(0).empty() && self->IsFileOpen();
    return Logging::LOGGING_RC_NOERROR;
}

int FileProperty(Logging::Backend* backend, const char*, void* value, int get)
{
    if (!get)
        return Logging::LOGGING_RC_READ_ONLY;
    *static_cast<std::string*>(value) = Self(backend)->GetFileName(0);
    return Logging::LOGGING_RC_NOERROR;
}

int CountProperty(Logging::Backend* backend, const char*, void* value, int get)
{
    if (!get)
        return Logging::LOGGING_RC_READ_ONLY;
    *static_cast<int32_t*>(value) = static_cast<int32_t>(Self(backend)->GetCount());
    return Logging::LOGGING_RC_NOERROR;
}

int ActivityProperty(Logging::Backend* backend, const char*, void* value, int get)
{
    if (!get)
        return Logging::LOGGING_RC_READ_ONLY;
    const __time64_t when = Self(backend)->GetActivityTime();
    // _ctime64 gives local time with a trailing newline, which is cut off below, and null for a
    // time it can't represent, which becomes an empty string.
    const char* text = _ctime64(&when);
    std::string shown = text != nullptr ? text : "";
    const size_t newline = shown.find('\n');
    if (newline != std::string::npos)
        shown.resize(newline);
    *static_cast<std::string*>(value) = shown;
    return Logging::LOGGING_RC_NOERROR;
}

}  // namespace

Logging::FileFolderBackend::FileFolderBackend(const std::string& homeDir)
    : homeDir_(homeDir.empty() ? GetExecutableDirectory() : homeDir)
{
    SetOwnFlags(GetOwnFlags() | kOwnFlagSerialised);
    // Manual reset: once set, the event stays signalled, so both the check inside Scan and the
    // wait in RunCleanup see the same stop request. If creation fails the handle is null and Open
    // starts no thread.
    stopEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

Logging::FileFolderBackend::~FileFolderBackend()
{
    // The thread uses this object's members and waits on stopEvent_, so it must have ended before
    // the handle is closed.
    StopCleanup();
    file_.Close();
    const Common::UniqueKernelHandle stopEvent(stopEvent_);  // the event is this object's
}

void Logging::FileFolderBackend::RegisterProperties()
{
    ClearProperties();
    RegisterProperty("active", true, kPropertyBoolean, nullptr, ActiveProperty);
    RegisterProperty("file", true, kPropertyString, nullptr, FileProperty);
    RegisterProperty("maxSize", false, kPropertyNumber, &config_.maxSize, nullptr);
    RegisterProperty("maxFiles", false, kPropertyNumber, &config_.maxFiles, nullptr);
    RegisterProperty("maxAge", false, kPropertyNumber, &config_.maxAge, nullptr);
    RegisterProperty("scanPeriod", false, kPropertyNumber, &config_.scanPeriod, nullptr);
    RegisterProperty("folder", true, kPropertyString, &config_.folder, nullptr);
    RegisterProperty("prefix", true, kPropertyString, &config_.prefix, nullptr);
    RegisterProperty("extension", true, kPropertyString, &config_.extension, nullptr);
    // Shows the folder as resolved by Open, not the homeDir_ given to the constructor.
    RegisterProperty("homeDir", true, kPropertyString, &folderPath_, nullptr);
    RegisterProperty("count", true, kPropertyNumber, nullptr, CountProperty);
    RegisterProperty("activity", true, kPropertyString, nullptr, ActivityProperty);
}

// Only index 0 can name a file, and only in single-file mode; anything else yields an empty
// string. Templates are expanded anew on each call.
std::string Logging::FileFolderBackend::GetFileName(uint32_t index) const
{
    if (index != 0 || config_.file.empty())
        return std::string();
    uint32_t unresolved = 0;
    return folderPath_ + ExpandNameTemplates(config_.file, kTemplatePid | kTemplatePname | kTemplateDate, nullptr,
                                             unresolved);
}

int Logging::FileFolderBackend::ReadLog(uint32_t lineCount, std::string& text, uint32_t fileIndex)
{
    if (fileIndex != 0)
        return LOGGING_RC_NO_ACCESS;
    return file_.ReadLastLines(lineCount, text, 0);
}

// Joins the two with "#": "app" and "net" give "app#net". A null argument counts as empty.
int Logging::FileFolderBackend::GetSubChannelName(const char* channelName, const char* suffix, std::string& text)
{
    text = std::string(channelName != nullptr ? channelName : "") + "#" + (suffix != nullptr ? suffix : "");
    return LOGGING_RC_NOERROR;
}

// Waits until the thread has left RunCleanup, so it must not be called from that thread. Clearing
// the pointer makes a repeated call harmless, and the event stays set until the next Open.
void Logging::FileFolderBackend::StopCleanup()
{
    if (cleanupThread_ == nullptr)
        return;
    ::SetEvent(stopEvent_);
    JoinThread(cleanupThread_);
    cleanupThread_ = nullptr;
}

void Logging::FileFolderBackend::Close()
{
    StopCleanup();
    file_.Close();
}

int Logging::FileFolderBackend::Open(const char*)
{
    StopCleanup();
    file_.Close();
    // Must come after the join and before a new thread starts; a thread that found the event still
    // set would quit after its first pass.
    if (stopEvent_ != nullptr)
        ::ResetEvent(stopEvent_);
    count_ = 0;
    scans_ = 0;
    if (!config_.enabled)
        return LOGGING_RC_NOERROR;
    if (config_.folder.empty())
        return LOGGING_RC_INVALID_PARAM;
    folderPath_ = ResolveLogPath(homeDir_, config_.folder);
    if (folderPath_.back() != '\\')
        folderPath_ += '\\';
    // Started only once folderPath_ is final, since the thread reads it without a lock. The limits
    // are tested here alone, so one set later on a backend that had none takes effect at the next
    // Open.
    if ((config_.maxFiles != kFileFolderNotSet || config_.maxAge != kFileFolderNotSet) && stopEvent_ != nullptr)
        cleanupThread_ = StartThread(CleanupThread, this);
    if (!config_.file.empty()) {
        file_.SetPath(GetFileName(0));
        // A failure here isn't returned, because Write tries the open again for each record.
        file_.Open(false, 0);
    }
    return LOGGING_RC_NOERROR;
}

int Logging::FileFolderBackend::Write(LogRecord& record)
{
    if (!config_.file.empty()) {
        if (!file_.IsOpen() && !file_.Open(false, 0))
            return 0;  // dropped; the next record tries again
        // line_ is a member reused as the format buffer and has no lock here, so two Write calls
        // must not overlap.
        const uint32_t length = record.FormatLine(config_.flags, GetPrefix(), line_);
        if (length > 0)
            file_.Write(line_.data(), length);
        return 0;
    }
    const std::string suffix = record.GetSubChannel();
    if (suffix.empty())
        return 0;
    if (!IsSafeSuffix(suffix)) {
        // The scope object lives to the end of the if statement, so it is still in place while
        // TraceLog runs.
        if (FileReportScope scope; scope.Active())
            TraceLog(LOG_LEVEL_WARNING, "FileFolderBackend(%s): record dropped, its sub-channel names no file of the folder",
                     config_.folder.c_str());
        return 0;
    }
    // For example, folder "C:\logs\", prefix "app_", suffix "net" and extension "log" give
    // "C:\logs\app_net.log".
    std::string path = folderPath_ + config_.prefix + suffix;
    if (!config_.extension.empty())
        path += "." + config_.extension;
    const uint32_t maxSize = Load(config_.maxSize);
    bool append = true;
    // The size is tested before the record is added, so a file can pass the limit by one record.
    // With maxSize 1000, a file of 990 bytes is still appended to, while one of 1000 is opened
    // without append. If the file doesn't exist yet, _wstat64 fails and append stays true.
    if (maxSize != kFileFolderNotSet) {
        struct _stat64 status;
        if (_wstat64(WideFolderPath(path).c_str(), &status) == 0 && status.st_size >= static_cast<int64_t>(maxSize))
            append = false;
    }
    // Open only for this one record, so between records the cleanup thread is free to delete the
    // file.
    FolderFile file;
    if (!file.Open(append, 0, path.c_str()))
        return 0;  // dropped (reported)
    const uint32_t length = record.FormatLine(config_.flags, GetPrefix(), line_);
    if (length > 0)
        file.Write(line_.data(), length);
    file.Close();
    return 0;
}

void Logging::FileFolderBackend::CleanupThread(void* self)
{
    static_cast<FileFolderBackend*>(self)->RunCleanup();
}

void Logging::FileFolderBackend::RunCleanup()
{
    // The first scan runs at start whatever the tick count shows (it counts
    // from the machine's start); later ones every scanPeriod.
    bool first = true;
    DWORD last = 0;
    for (;;) {
        const DWORD now = ::GetTickCount();
        // The tick count wraps to zero after about 49.7 days; the period then starts again from
        // the current tick.
        if (now < last)
            last = now;
        if (first || now - last >= Load(config_.scanPeriod)) {
            first = false;
            activity_ = static_cast<int64_t>(::_time64(nullptr));
            Scan();
            scans_.fetch_add(1);
            // Taken after the scan, so a long scan doesn't shorten the pause that follows it.
            last = ::GetTickCount();
        }
        // Wakes at once on a stop request, otherwise after kFileFolderWaitMs, so a changed
        // scanPeriod is noticed without waiting out the old one.
        if (::WaitForSingleObject(stopEvent_, kFileFolderWaitMs) == WAIT_OBJECT_0)
            return;
    }
}

// Returns 0 once the file is marked for deletion, which happens as the handle closes on return, or
// the Windows error if the open failed; ERROR_SHARING_VIOLATION means it is in use. The reparse
// point flag makes a symbolic link itself the target, not the file it leads to.
uint32_t Logging::FileFolderBackend::RemoveUnlessInUse(const std::string& path)
{
    // An open without sharing fails while anyone has the file open; holding
    // it, nobody can open it before it is gone.
    const Common::UniqueFileHandle handle(::CreateFileW(WideFolderPath(path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                                        FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                                                        nullptr));
    return handle ? 0 : ::GetLastError();
}

// The scan reports through the trace redirector only: Open and Close wait
// for this thread while the manager holds its channel table, so a report
// through the table could wait for them in turn and never end.
void Logging::FileFolderBackend::Scan()
{
    // Each limit is read once, so the whole pass works with the same values even if a property
    // changes meanwhile.
    const uint32_t maxAge = Load(config_.maxAge);
    const uint32_t maxFiles = Load(config_.maxFiles);
    SYSTEMTIME localNow{};
    ::GetLocalTime(&localNow);
    FILETIME nowTime{};
    ::SystemTimeToFileTime(&localNow, &nowTime);
    const uint64_t now = FileTimeValue(nowTime);

    // Gives for example "C:\logs\app_*.log". With prefix and extension both empty, the pattern
    // takes in every file of the folder.
    std::string pattern = folderPath_ + config_.prefix + "*";
    if (!config_.extension.empty())
        pattern += "." + config_.extension;
    struct Remembered {
        uint64_t written;
        std::string name;
    };
    std::vector<Remembered> remembered;
    WIN32_FIND_DATAW found{};
    const Common::UniqueFindHandle search(::FindFirstFileW(WideFolderPath(pattern).c_str(), &found));
    if (search) {
        do {
            // Lets a stop request end a long search early. The files gathered so far still go
            // through the count limit below; whatever is removed then has at least maxFiles files
            // no older than itself, so a partial list never costs a file that a full one would
            // keep.
            if (::WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0)
                break;
            // In a do-while loop, continue goes to the condition, so FindNextFileW still moves on.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                continue;
            const std::string name = Core::ConvertToUtf8(found.cFileName);
            const std::string path = folderPath_ + name;
            FILETIME localWrite{};
            ::FileTimeToLocalFileTime(&found.ftLastWriteTime, &localWrite);
            const uint64_t written = FileTimeValue(localWrite);
            // Both times are in local time, so their difference is a true age. Hours are rounded
            // down: with maxAge 24, a file aged 24 h 59 min counts as 24 and stays, and one aged
            // 25 h goes.
            if (maxAge != kFileFolderNotSet) {
                // A file written after now counts as new.
                const uint64_t age = now > written ? (now - written) / kTicksPerHour : 0;
                if (age > maxAge) {
                    const uint32_t error = RemoveUnlessInUse(path);
                    if (error == ERROR_SHARING_VIOLATION)
                        TraceDirect("FileFolderBackend(%s): keep %s (in use)",
                                 config_.folder.c_str(), path.c_str());
                    else
                        TraceDirect("FileFolderBackend(%s): remove %s (old)",
                                 config_.folder.c_str(), path.c_str());
                    // Files past the age limit never enter the list, so they don't count toward
                    // maxFiles.
                    continue;
                }
            }
            if (maxFiles != kFileFolderNotSet) {
                remembered.push_back(Remembered{written, name});
                count_ = static_cast<uint32_t>(remembered.size());
            }
        } while (::FindNextFileW(search.Get(), &found));
    }
    if (maxFiles == kFileFolderNotSet || remembered.size() <= maxFiles)
        return;
    std::stable_sort(remembered.begin(), remembered.end(),
                     [](const Remembered& a, const Remembered& b) { return a.written < b.written; });
    // Can't underflow, as the check above has returned unless there are more files than allowed.
    // With 12 files and maxFiles 10, the excess is 2 and the two oldest, at indexes 0 and 1, are
    // removed.
    const size_t excess = remembered.size() - maxFiles;
    for (size_t i = 0; i < excess; ++i) {
        const std::string path = folderPath_ + remembered[i].name;
        TraceDirect("FileFolderBackend(%s): remove %s (too many files)", config_.folder.c_str(),
                 path.c_str());
        const uint32_t error = RemoveUnlessInUse(path);
        // A file that can't be deleted stays in count_, and no newer file is removed in its place;
        // a later scan tries again.
        if (error != 0)
            TraceDirect("unable to delete %s. Error %i", path.c_str(), static_cast<int>(error));
        else
            count_.fetch_sub(1);
    }
}
