/*
 * Keeps log records in a file and moves it aside to one previous file, named with ".bak", when it
 * grows past a limit or the day changes. FileBackend holds its file open between records and
 * rotates by closing, renaming and opening again. SharedFileBackend opens and closes the file for
 * each record so that several processes can share it, and rotates by copying while it still has
 * the file open. Both write the record first and test for rotation afterwards, and both resolve
 * the path in Open, which has to come before Write.
 */
#include "logging/file_backend.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "file_report.h"
#include "foundation/strings.h"
#include "logging/name_tables.h"
#include "logging/self_diagnostics.h"

namespace {

using Logging::Detail::FileReportScope;

constexpr uint32_t kNoSizeLimit = 0xFFFFFFFF;
constexpr const char* kLogFilePrefix = "log-file-";
// Must equal the length of kLogFilePrefix, since both the comparison and the start of the number
// depend on it.
constexpr size_t kLogFilePrefixLength = 9;

std::wstring WideName(const std::string& path)
{
    return Common::FromUtf8String(path);
}

// Moves the current file to the previous file's name; false when the current
// file is still in place afterwards. `owner` names the back end in reports.
bool MoveToPrevious(const char* owner, const std::string& path)
{
    const std::string previous = path + ".bak";
    // A missing previous file is the normal first case. After another failure the rename is still
    // tried; it fails if the name is still taken, and that result decides what the caller does.
    if (_wunlink(WideName(previous).c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        if (FileReportScope scope; scope.Active())
            Logging::ReportPanic("%s: unable to remove %s. error %i", owner, previous.c_str(), error);
    }
    if (_wrename(WideName(path).c_str(), WideName(previous).c_str()) != 0) {
        // Saved at once, because the calls made for the report may change errno.
        const int error = errno;
        if (error == ENOENT)
            return true;  // no current file: nothing to keep
        if (FileReportScope scope; scope.Active())
            Logging::ReportPanic("%s: unable to rename %s to %s. error %i", owner, path.c_str(), previous.c_str(), error);
        return false;
    }
    return true;
}

// The "log-file-N" names: true when `name` is one; `index` is N.
bool ParseLogFileName(const char* name, uint32_t& index)
{
    if (name == nullptr || std::string_view(name).substr(0, kLogFilePrefixLength) != kLogFilePrefix)
        return false;
    const std::string number(name + kLogFilePrefixLength);
    int32_t value = 0;
    if (number.empty() || !Logging::ParseNumber(number, value))
        return false;
    // A negative number becomes a very large index here, which AnswerLogFileName then refuses
    // because it is above 1.
    index = static_cast<uint32_t>(value);
    return true;
}

int AnswerLogFileName(Logging::FileIo& file, uint32_t index, std::string& text)
{
    // Only two files exist for a channel: 0 is the current one and 1 the previous one.
    if (index > 1)
        return Logging::LOGGING_RC_NO_SUCH_PROPERTY;
    file.GetFileName(text, index);
    return Logging::LOGGING_RC_NOERROR;
}

int NumberOfLogs(Logging::Backend*, const char*, void* value, int get)
{
    if (!get)
        return Logging::LOGGING_RC_READ_ONLY;
    *static_cast<int32_t*>(value) = 2;
    return Logging::LOGGING_RC_NOERROR;
}

int FileActive(Logging::Backend* backend, const char*, void* value, int get)
{
    if (!get)
        return Logging::LOGGING_RC_READ_ONLY;
    *static_cast<bool*>(value) = static_cast<Logging::FileBackend*>(backend)->GetFile().IsOpen();
    return Logging::LOGGING_RC_NOERROR;
}

std::string HomeOrExecutableDir(const std::string& homeDir)
{
    return homeDir.empty() ? Logging::GetExecutableDirectory() : homeDir;
}

}  // namespace

void Logging::BackendFile::GetFileName(std::string& name, uint32_t index)
{
    if (index == 0)
        name = path_;
    else if (index == 1)
        name = path_ + ".bak";
    else
        name.clear();
}

std::string Logging::ResolveLogPath(const std::string& homeDir, const std::string& file)
{
    uint32_t unresolved = 0;
    // Templates are expanded before the test for an absolute path, so the test sees the final
    // name.
    std::string name = ExpandNameTemplates(file, kTemplatePid | kTemplatePname | kTemplateDate, nullptr, unresolved);
    // A colon in second place or a leading slash of either kind makes the name absolute.
    // "D:\a.log" and "/var/a.log" stay as they are, while "logs\a.log" goes under the home folder.
    const bool absolute =
        (name.size() >= 2 && name[1] == ':') || (!name.empty() && (name[0] == '/' || name[0] == '\\'));
    if (absolute)
        return name;
    std::string path = homeDir;
    if (path.empty() || path.back() != '\\')
        path += '\\';
    return path + name;
}

// --- file back end ---

Logging::FileBackend::FileBackend(const std::string& homeDir) : homeDir_(HomeOrExecutableDir(homeDir))
{
    SetOwnFlags(GetOwnFlags() | kOwnFlagSerialised);
}

Logging::FileBackend::~FileBackend() = default;

void Logging::FileBackend::RegisterProperties()
{
    ClearProperties();
    RegisterProperty("append", false, kPropertyBoolean, &config_.append, nullptr);
    RegisterProperty("active", true, kPropertyBoolean, nullptr, FileActive);
    RegisterProperty("oneday", true, kPropertyBoolean, &config_.oneday, nullptr);
    RegisterProperty("maxSize", false, kPropertyNumber, &config_.maxSize, nullptr);
    RegisterProperty("file", true, kPropertyString, &config_.file, nullptr);
    RegisterProperty("homeDir", true, kPropertyString, &homeDir_, nullptr);
    RegisterProperty("number-of-logs", true, kPropertyNumber, nullptr, NumberOfLogs);
}

int Logging::FileBackend::Open(const char* channelName)
{
    // Open also runs when a channel is configured again, so the old file is closed before the path
    // changes.
    file_.Close();
    // The derived name is stored in the configuration. The "file" property then shows it, and a
    // later Open finds it set and keeps it.
    if (config_.file.empty())
        config_.file = std::string(channelName != nullptr ? channelName : "") + ".log";
    file_.SetPath(ResolveLogPath(homeDir_, config_.file));
    if (config_.enabled)
        file_.Open(config_.append, 0);
    return LOGGING_RC_NOERROR;
}

int Logging::FileBackend::Write(LogRecord& record)
{
    // The file may be closed because an earlier open failed, for instance after a rotation, so
    // each record makes a new attempt.
    if (!file_.IsOpen() && !file_.Open(config_.append, 0))
        return 0;  // dropped; the next record tries again
    // line_ and file_ are reused from record to record, so two writes on one object must not
    // overlap.
    const uint32_t length = record.FormatLine(config_.flags, GetPrefix(), line_);
    if (length > 0)
        file_.Write(line_.data(), length);
    bool rotate = false;
    if (config_.maxSize != kNoSizeLimit) {
        const int64_t size = file_.GetSize();
        // A negative size does not count as over the limit. The comparison is strict: with a limit
        // of 100, a file of 100 bytes stays and one of 101 is moved, together with the record that
        // crossed the limit.
        rotate = size >= 0 && size > static_cast<int64_t>(config_.maxSize);
    }
    if (!rotate && config_.oneday)
        rotate = !FileIo::SameLocalDay(file_.GetStoredModificationTime(), static_cast<int64_t>(::time(nullptr)));
    if (rotate)
        Rotate();
    return 0;
}

void Logging::FileBackend::Rotate()
{
    file_.Close();
    std::string path;
    file_.GetFileName(path, 0);
    // A file that could not be moved aside keeps its records: it is opened
    // again for appending, not emptied, and the next record tries again.
    const bool moved = MoveToPrevious("FileBackend", path);
    // After a successful move the argument is false and a new file is started; after a failed one
    // it is true and the records stay.
    file_.Open(!moved, 0);
}

int Logging::FileBackend::ReadLog(uint32_t lineCount, std::string& text, uint32_t fileIndex)
{
    return file_.ReadLastLines(lineCount, text, fileIndex);
}

int Logging::FileBackend::GetProperty(const char* name, std::string& text)
{
    uint32_t index = 0;
    if (ParseLogFileName(name, index))
        return AnswerLogFileName(file_, index, text);
    return Backend::GetProperty(name, text);
}

// --- shared-file back end ---

Logging::SharedFileBackend::SharedFileBackend(const std::string& homeDir) : homeDir_(HomeOrExecutableDir(homeDir))
{
    SetOwnFlags(GetOwnFlags() | kOwnFlagSerialised);
}

Logging::SharedFileBackend::~SharedFileBackend() = default;

void Logging::SharedFileBackend::RegisterProperties()
{
    ClearProperties();
    RegisterProperty("maxSize", false, kPropertyNumber, &config_.maxSize, nullptr);
    RegisterProperty("timeout", false, kPropertyNumber, &config_.timeout, nullptr);
    RegisterProperty("file", true, kPropertyString, &config_.file, nullptr);
    RegisterProperty("homeDir", true, kPropertyString, &homeDir_, nullptr);
    RegisterProperty("oneday", true, kPropertyBoolean, &config_.oneday, nullptr);
    RegisterProperty("number-of-logs", true, kPropertyNumber, nullptr, NumberOfLogs);
}

int Logging::SharedFileBackend::Open(const char* channelName)
{
    if (config_.file.empty())
        config_.file = std::string(channelName != nullptr ? channelName : "") + ".log";
    // Only the path is set here. The file is not created until the first record is written.
    file_.SetPath(ResolveLogPath(homeDir_, config_.file));
    return LOGGING_RC_NOERROR;
}

int Logging::SharedFileBackend::Write(LogRecord& record)
{
    const uint32_t length = record.FormatLine(config_.flags, GetPrefix(), line_);
    // Tested before the open, so an empty line neither waits for other processes nor creates a
    // file.
    if (length == 0)
        return 0;
    // One open-append-close per record; the open waits while another
    // process writes.
    if (!file_.Open(true, config_.timeout))
        return 0;  // dropped after the wait (reported)
    file_.Write(line_.data(), length);
    const bool bySize =
        config_.maxSize != kNoSizeLimit && file_.GetSize() > static_cast<int64_t>(config_.maxSize);
    // The stored time is the file's at this open: the previous write to it,
    // by whichever process.
    const bool byDay =
        config_.oneday && !FileIo::SameLocalDay(file_.GetStoredModificationTime(), static_cast<int64_t>(::time(nullptr)));
    // Must stay before Close: MoveAside reads and truncates through the open descriptor, and that
    // open keeps other writers out.
    if (bySize || byDay)
        MoveAside();
    file_.Close();
    return 0;
}

void Logging::SharedFileBackend::MoveAside()
{
    // Renaming would need the file closed, and between the close and the
    // rename another process may write, measure and rotate as well: its
    // removal of the previous file would then throw away the log just moved
    // there. Copying within the open keeps every other writer waiting until
    // the rotation is complete, and a failure at any step leaves the current
    // file untouched.
    std::string path;
    file_.GetFileName(path, 0);
    const std::string previous = path + ".bak";
    if (_wunlink(WideName(previous).c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        if (FileReportScope scope; scope.Active())
            ReportPanic("SharedFileBackend: unable to remove %s. error %i", previous.c_str(), error);
        return;
    }
    // _O_EXCL makes the open fail if the name exists again after the removal, so a file made by
    // someone else is not overwritten.
    const int target = FileIo::OpenChecked(previous.c_str(), _O_WRONLY | _O_BINARY | _O_CREAT | _O_EXCL,
                                           _S_IREAD | _S_IWRITE);
    // The descriptor stands at the end after the append, so it goes back to byte 0 to copy the
    // whole file.
    bool copied = target != -1 && _lseeki64(file_.GetDescriptor(), 0, SEEK_SET) == 0;
    static constexpr unsigned int kChunk = 65536;
    std::vector<char> buffer(copied ? kChunk : 0);
    while (copied) {
        const int got = _read(file_.GetDescriptor(), buffer.data(), kChunk);
        if (got == 0)
            break;
        copied = got > 0;
        // _write may take fewer bytes than asked, so the loop goes on from where it stopped. For
        // 65536 bytes with 40000 taken, the next call offers the remaining 25536. A result of 0 or
        // less ends the copy as failed.
        for (int done = 0; copied && done < got;) {
            const int put = _write(target, buffer.data() + done, static_cast<unsigned int>(got - done));
            copied = put > 0;
            done += put;
        }
    }
    // The copy is forced to disk before the original is emptied; otherwise a crash in between
    // could lose both.
    copied = copied && _commit(target) == 0;
    // Kept before _close, which may set errno itself.
    int error = errno;
    if (target != -1)
        _close(target);
    // Emptying the current file is the last step, so its records are given up only once the copy
    // is complete.
    if (copied && file_.Truncate())
        return;
    if (copied)
        error = errno;
    // The current file still holds every record: drop the partial copy.
    if (target != -1)
        _wunlink(WideName(previous).c_str());
    if (FileReportScope scope; scope.Active())
        ReportPanic("SharedFileBackend: unable to rename %s to %s. error %i", path.c_str(), previous.c_str(), error);
}

int Logging::SharedFileBackend::ReadLog(uint32_t lineCount, std::string& text, uint32_t fileIndex)
{
    return file_.ReadLastLines(lineCount, text, fileIndex);
}

int Logging::SharedFileBackend::GetProperty(const char* name, std::string& text)
{
    uint32_t index = 0;
    if (ParseLogFileName(name, index))
        return AnswerLogFileName(file_, index, text);
    return Backend::GetProperty(name, text);
}
