/*
 * Writes batches of records to numbered log files and rotates them by size or by local day. File 0
 * is the current one, and a higher number means an older file. The text writer appends a batch,
 * and when file 0 is full it closes it, moves each file up one number and opens a fresh file 0.
 * With compress set to 2 the file that has just become number 1 goes to a background thread, which
 * replaces it by its gzip form. That thread ends when its queue is empty, and it must be waited
 * for before the next rotation moves the files again.
 */
#include "log_scope_writer.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <windows.h>

#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

#include "file_report.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "logging/name_tables.h"
#include "logging/self_diagnostics.h"

namespace {

using Logging::Detail::FileReportScope;

// Compared with maxSize after a cast to unsigned, since the configuration stores it as -1. Write
// also uses it as the largest room it can hand to TakeChunk.
constexpr uint32_t kNoSizeLimit = 0xFFFFFFFF;
// Blocks in which the compressor reads a rotated file.
constexpr unsigned int kCompressBlock = 0x10000;

// Paths are kept in UTF-8, while the file calls here are the wide ones; the narrow calls would
// misread names outside the system code page.
std::wstring WideFileName(const std::string& path)
{
    return Common::FromUtf8String(path);
}

// Local day of the month, 0 when the time cannot be converted. It only feeds the trace text;
// whether to rotate is decided by SameDayAsFile.
int DayOfMonth(int64_t time)
{
    struct tm local = {};
    const __time64_t t = time;
    if (_localtime64_s(&local, &t) != 0)
        return 0;
    return local.tm_mday;
}

// --- the compression queue of rotated text files ---

struct CompressionQueue {
    std::recursive_mutex lock;
    std::condition_variable_any idle;
    // Source and temporary name of each waiting file, oldest first.
    std::deque<std::pair<std::string, std::string>> pending;
    Logging::LibraryThread* thread = nullptr;
    // Set by the thread under the lock just before it returns. `thread` stays non-null until
    // someone joins it, so only both together tell whether a compressor is still at work.
    bool finished = false;
    bool busy = false;  // a pair has been taken and is being compressed
};

// Never destroyed: the compressor may still run while statics go at exit.
CompressionQueue& Queue()
{
    static auto* queue = new CompressionQueue;
    return *queue;
}

void ReportCompression(const std::string& source, const char* what)
{
    if (FileReportScope scope; scope.Active())
        Logging::ReportPanic("TxtWriter: unable to compress %s: %s", source.c_str(), what);
}

// Writes the gzip form of `source` into `temporary` and puts it in the
// source's place. On any failure the plain file stays as it is and the
// temporary goes: a rotated log is never lost to its compression.
void CompressFile(const std::string& source, const std::string& temporary)
{
    int in = -1;
    // Others may read the file meanwhile but not write to it, so the copy cannot miss bytes added
    // later.
    if (_wsopen_s(&in, WideFileName(source).c_str(), _O_RDONLY | _O_BINARY, _SH_DENYWR, 0) != 0)
        return;  // already moved on or gone: nothing to do
    int out = -1;
    // _O_TRUNC empties a temporary left by an earlier run that did not get to its end.
    if (_wsopen_s(&out, WideFileName(temporary).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYRW,
                  _S_IREAD | _S_IWRITE) != 0) {
        // Kept first, because _close may change errno.
        const int error = errno;
        _close(in);
        ReportCompression(source, std::strerror(error));
        return;
    }
    // On success the gzip handle owns `out` and gzclose closes it; on failure `out` is still ours
    // to close. The temporary can be removed only once it is closed.
    gzFile gz = gzdopen(out, "wb");
    if (gz == nullptr) {
        _close(out);
        _close(in);
        _wunlink(WideFileName(temporary).c_str());
        ReportCompression(source, "gzdopen failed");
        return;
    }
    std::vector<char> block(kCompressBlock);
    bool ok = true;
    for (;;) {
        const int n = _read(in, block.data(), kCompressBlock);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // n is above zero here, so a return of 0, which is how gzwrite reports an error, cannot be
        // taken for success.
        if (gzwrite(gz, block.data(), static_cast<unsigned>(n)) != n) {
            ok = false;
            break;
        }
    }
    // gzclose writes out what is still buffered, so a full disk may show only now. Its result must
    // be known before the source is removed.
    if (gzclose(gz) != Z_OK)
        ok = false;
    _close(in);
    if (!ok) {
        _wunlink(WideFileName(temporary).c_str());
        ReportCompression(source, "reading or compressing failed");
        return;
    }
    // _wrename does not replace an existing file, so the source has to go first. If it cannot be
    // removed, the temporary goes instead and the plain log stays.
    if (_wunlink(WideFileName(source).c_str()) != 0) {
        const int error = errno;
        _wunlink(WideFileName(temporary).c_str());
        ReportCompression(source, std::strerror(error));
        return;
    }
    if (_wrename(WideFileName(temporary).c_str(), WideFileName(source).c_str()) != 0) {
        // The source is gone by now and the temporary holds the only copy, so it is not removed
        // here.
        const int error = errno;
        if (FileReportScope scope; scope.Active())
            Logging::ReportPanic("LogScopeBackend: unable to rename %s to %s. error %i", temporary.c_str(),
                                 source.c_str(), error);
    }
}

// Takes one pair at a time and ends when none is left. The check for an empty queue and the
// setting of `finished` happen under one lock, so a pair queued meanwhile either is seen here or
// finds the thread finished and starts a new one.
void CompressorThread(void*)
{
    CompressionQueue& queue = Queue();
    for (;;) {
        std::pair<std::string, std::string> next;
        {
            std::lock_guard guard(queue.lock);
            queue.busy = false;
            if (queue.pending.empty()) {
                queue.finished = true;
                queue.idle.notify_all();
                return;
            }
            next = std::move(queue.pending.front());
            queue.pending.pop_front();
            queue.busy = true;
        }
        // Runs without the lock, so a writer can queue another file while a large one is being
        // compressed.
        CompressFile(next.first, next.second);
    }
}

}  // namespace

// Adds a pair and makes sure a thread will take it: a running one is left to it, an ended one is
// joined and replaced.
void Logging::QueueCompression(const std::string& source, const std::string& temporary)
{
    CompressionQueue& queue = Queue();
    std::lock_guard guard(queue.lock);
    queue.pending.emplace_back(source, temporary);
    if (queue.thread != nullptr) {
        if (!queue.finished)
            return;  // the running thread picks the pair up
        // Joining with the lock held cannot block for long: the thread set `finished` under this
        // lock and has released it, so it has only to return.
        JoinThread(queue.thread);
        queue.thread = nullptr;
    }
    // Has to be reset, or WaitForCompressions would take the new thread for one that has ended.
    queue.finished = false;
    queue.thread = StartThread(CompressorThread, nullptr);
    if (queue.thread == nullptr) {
        // The lock has been held since the pair was added, so the last entry is still ours. The
        // rotated file simply stays uncompressed.
        queue.pending.pop_back();
        ReportCompression(source, "the compressor thread did not start");
    }
}

// Returns once no compression is running or waiting, and at once when no thread was ever started.
// The join also makes sure the thread has closed its files.
void Logging::WaitForCompressions()
{
    CompressionQueue& queue = Queue();
    std::unique_lock guard(queue.lock);
    queue.idle.wait(guard, [&] { return queue.thread == nullptr || queue.finished; });
    if (queue.thread != nullptr) {
        JoinThread(queue.thread);
        queue.thread = nullptr;
    }
}

// --- the writer base ---

Logging::LogScopeBackend::LogWriter::LogWriter(const std::string& folder, const LogScopeConfig& config,
                                               LogScopeBackend& owner)
    : folder_(folder), config_(config), owner_(owner)
{
}

Logging::LogScopeBackend::LogWriter::~LogWriter() = default;

// Prefix "shared", index 0 and extension "log" give "shared.0.log". The folder is put in front as
// it is, so folder_ must already end in a separator.
void Logging::LogScopeBackend::LogWriter::GetFileName(std::string& name, uint32_t index, bool withFolder)
{
    name.clear();
    if (withFolder)
        name = folder_;
    name += config_.prefix;
    name += '.';
    name += std::to_string(index);
    name += '.';
    name += config_.extension;
}

// Any file at `to` is removed first, because _wrename fails when the target exists. A missing
// source is normal, as not every number need be in use, so ENOENT is not reported.
void Logging::LogScopeBackend::LogWriter::MoveFileBase(const std::string& from, const std::string& to)
{
    _wunlink(WideFileName(to).c_str());
    if (_wrename(WideFileName(from).c_str(), WideFileName(to).c_str()) != 0) {
        const int error = errno;
        if (error != ENOENT) {
            if (FileReportScope scope; scope.Active())
                ReportPanic("LogScopeBackend: unable to rename %s to %s. error %i", from.c_str(), to.c_str(), error);
        }
    }
}

void Logging::LogScopeBackend::LogWriter::MoveFile(const std::string& from, const std::string& to)
{
    MoveFileBase(from, to);
}

// Returns 0 when the file exists, ENOENT when it does not, and another error code when that cannot
// be told. A failure that left errno at 0 becomes EINVAL, so it is never taken for an existing
// file.
int Logging::LogScopeBackend::LogWriter::FileState(uint32_t index)
{
    std::string name;
    GetFileName(name, index, true);
    struct _stat64 status;
    if (_wstat64(WideFileName(name).c_str(), &status) != 0)
        return errno != 0 ? errno : EINVAL;
    return 0;
}

// Closes the gap at `onto` by moving the files above it down by the same distance. With maxFiles
// 5, files 0, 3 and 4 and onto = 1, the next file found is 3, the distance is 2, and 3 becomes 1
// and 4 becomes 2. False means nothing moved.
bool Logging::LogScopeBackend::LogWriter::ShiftDown(uint32_t onto)
{
    const uint32_t count = static_cast<uint32_t>(config_.maxFiles);
    uint32_t found = 0;
    for (uint32_t j = onto + 1; j < count && found == 0; ++j) {
        const int state = FileState(j);
        if (state == 0)
            found = j;
        else if (state != ENOENT)
            return false;
    }
    if (found == 0)
        return false;
    const uint32_t distance = found - onto;
    uint32_t moved = 0;
    // Goes upwards so that each target is free: it lies in the gap or was moved or found missing
    // earlier in this loop. A missing file in between is passed over.
    for (uint32_t k = found; k < count; ++k) {
        std::string from;
        std::string to;
        GetFileName(from, k, true);
        GetFileName(to, k - distance, true);
        if (_wrename(WideFileName(from).c_str(), WideFileName(to).c_str()) == 0) {
            ++moved;
        } else if (errno != ENOENT) {
            const int error = errno;
            if (FileReportScope scope; scope.Active())
                ReportPanic("LogScopeBackend: unable to rename %s to %s. error %i", from.c_str(), to.c_str(), error);
            break;
        }
    }
    // The caller starts over after true, so true without a move would keep it looping for ever.
    return moved > 0;
}

// Makes the rotated files run from 1 without holes. File 0 is not looked at, and neither is the
// last number, as no file above it could fill it. With maxFiles 3 and files 0 and 2, number 1 is
// missing and 2 becomes 1.
void Logging::LogScopeBackend::LogWriter::CloseNumberingGaps()
{
    const int32_t count = config_.maxFiles;
    for (int32_t i = 1; i < count - 1;) {
        const int state = FileState(static_cast<uint32_t>(i));
        if (state == ENOENT) {
            if (!ShiftDown(static_cast<uint32_t>(i)))
                break;
            i = 1;
            continue;
        }
        // The file may or may not be there; moving others onto its number could cost a log, so the
        // work stops here.
        if (state != 0)
            break;
        ++i;
    }
}

// Frees number 0. With maxFiles 3, file 2 is removed, 1 becomes 2 and 0 becomes 1. With maxFiles 1
// the oldest file is file 0 itself, so it is removed and the loop does not run. File 0 must be
// closed by the caller first.
void Logging::LogScopeBackend::LogWriter::Rotate()
{
    if (config_.maxFiles <= 0) {
        Common::AssertionFailed("Config.MaxFiles", "logging/static/writer", 99);
        return;
    }
    // Without this, files 0 and 2 of three would lose file 2 although number 1 is free.
    CloseNumberingGaps();
    std::string oldest;
    GetFileName(oldest, static_cast<uint32_t>(config_.maxFiles - 1), true);
    if (_wunlink(WideFileName(oldest).c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        if (FileReportScope scope; scope.Active())
            ReportPanic("LogScopeBackend: unable to remove %s. error %i", oldest.c_str(), error);
    }
    // From the top down, so each file moves onto a number that has just been vacated. The step
    // from 0 to 1 goes through MoveFile, because only that file is newly rotated and may need
    // compressing.
    for (int32_t n = config_.maxFiles - 2; n >= 0; --n) {
        std::string from;
        std::string to;
        GetFileName(from, static_cast<uint32_t>(n), true);
        GetFileName(to, static_cast<uint32_t>(n + 1), true);
        if (n == 0)
            MoveFile(from, to);
        else
            MoveFileBase(from, to);
    }
    owner_.Notify(0, 0, 0);
}

// Takes whole records from the front of `sizes` and returns their bytes; `sizes` then starts at
// the first one not taken. With sizes 40, 40, 40 and limit 100, 80 bytes are taken, as 120 would
// reach the limit; with allowOverflow one record may cross it, giving 120. The first record is
// taken even when it alone is larger than the limit, so a non-empty list always advances.
uint32_t Logging::LogScopeBackend::LogWriter::TakeChunk(RecordSizes& sizes, uint32_t limit, bool allowOverflow)
{
    if (limit == 0)
        Common::AssertionFailed("maxSize", "logging/static/writer", 148);
    uint64_t total = 0;
    size_t taken = 0;
    for (; taken < sizes.size(); ++taken) {
        const uint32_t size = sizes[taken];
        if (taken > 0 && total + size >= limit) {
            if (!allowOverflow)
                break;
            allowOverflow = false;
        }
        total += size;
    }
    sizes = sizes.subspan(taken);
    return static_cast<uint32_t>(std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max()));
}

// --- the text writer ---

Logging::TxtWriter::TxtWriter(const std::string& folder, const LogScopeConfig& config, LogScopeBackend& owner)
    : LogWriter(folder, config, owner), file_(*this)
{
}

Logging::TxtWriter::~TxtWriter()
{
    file_.Close();
}

// With compress 2 file 0 stays plain text while it is written: "scope.0.log", but
// "scope.1.log.gz".
void Logging::TxtWriter::GetFileName(std::string& name, uint32_t index, bool withFolder)
{
    LogWriter::GetFileName(name, index, withFolder);
    if (config_.compress == 2 && index != 0)
        name += ".gz";
}

// Until the compressor is done, the file with the ".gz" name still holds plain text. If the move
// left nothing at `to`, the compressor cannot open it and returns quietly.
void Logging::TxtWriter::MoveFile(const std::string& from, const std::string& to)
{
    MoveFileBase(from, to);
    if (config_.compress == 2)
        QueueCompression(to, to + ".tmp");
}

// Appends to an existing file 0. A failed open is not passed on as an error: Write finds the file
// closed and tries again with each batch.
int Logging::TxtWriter::Open()
{
    std::lock_guard guard(lock_);
    CloseNumberingGaps();
    file_.Close();
    file_.Open(true, 0);
    return LOGGING_RC_NOERROR;
}

int Logging::TxtWriter::ReadLastLines(uint32_t count, std::string& text, uint32_t index)
{
    // Rotation holds the same lock, so a reader never meets the files half renamed or file 0
    // closed in between.
    std::lock_guard guard(lock_);
    return file_.ReadLastLines(count, text, index);
}

bool Logging::TxtWriter::SameDayAsFile()
{
    return FileIo::SameLocalDay(file_.GetStoredModificationTime(), static_cast<int64_t>(::time(nullptr)));
}

bool Logging::TxtWriter::RotateAndReopen()
{
    // A compression still running holds the newest rotated file open, and an
    // open file can be neither moved nor replaced.
    if (config_.compress == 2)
        WaitForCompressions();
    Rotate();
    // When file 0 could not be moved away it still holds its records: go on
    // appending to it rather than empty it.
    std::string current;
    GetFileName(current, 0, true);
    struct _stat64 status;
    const bool stillThere = _wstat64(WideFileName(current).c_str(), &status) == 0 && status.st_size > 0;
    // The first argument keeps the contents and appends. A file 0 that is missing or empty is
    // started afresh instead.
    return file_.Open(stillThere, 0);
}

// Writes the bytes from `head` to `tail`, where `sizes` holds the length of each record in them,
// so that files are cut between records only. A batch that fits goes out in one piece; otherwise
// the loop fills file 0, rotates and goes on with the rest. It must be called from one thread: the
// first caller is remembered and another one raises an assertion.
void Logging::TxtWriter::Write(const char* head, const char* tail, RecordSizes sizes)
{
    const uint64_t id = ::GetCurrentThreadId();
    if (threadId_ == 0)
        threadId_ = id;
    else if (threadId_ != id)
        Common::AssertionFailed("ThreadId == 0 || ThreadId == id", "logging/static/txt_writer", 129);
    if (!file_.IsOpen() && !file_.Open(true, 0))
        return;  // the open reported; the batch is dropped and the next one tries again
    // The cast to unsigned comes first, so a limit above 2 GiB, stored as a negative number, keeps
    // its meaning. Without a limit the comparisons below never ask for a rotation.
    const uint64_t limit = static_cast<uint32_t>(config_.maxSize) == kNoSizeLimit
                               ? std::numeric_limits<uint64_t>::max()
                               : static_cast<uint64_t>(static_cast<uint32_t>(config_.maxSize));
    // Checked once per batch, before anything is written, so the whole batch goes into the new
    // day's file.
    if (config_.oneday && !SameDayAsFile()) {
        std::lock_guard guard(lock_);
        file_.Close();
        TraceDirect("TxtWriter(%s): Rotate logs. day=%li prev=%li", ReportName().c_str(),
                    static_cast<long>(DayOfMonth(::time(nullptr))),
                    static_cast<long>(DayOfMonth(file_.GetStoredModificationTime())));
        // Opening a file may change the stored time. On failure the old one is put back, so the
        // next batch still sees another day and tries to rotate again.
        const int64_t previous = file_.GetStoredModificationTime();
        if (!RotateAndReopen()) {
            file_.SetStoredModificationTime(previous);
            return;
        }
        // Marks the file as today's. This also covers a file 0 that could not be moved and was
        // opened for appending; its old date would otherwise bring a new rotation with each batch.
        file_.SetStoredModificationTime(static_cast<int64_t>(::time(nullptr)));
    }
    int64_t size = file_.GetSize();
    if (size < 0) {
        if (FileReportScope scope; scope.Active())
            ReportPanic("TxtWriter: _lseek error %i", errno);
        return;
    }
    uint64_t pos = static_cast<uint64_t>(size);
    while (head < tail) {
        if (pos < limit) {
            const uint64_t remaining = static_cast<uint64_t>(tail - head);
            // An exact fit is written too. The file is then full, and the next batch skips this
            // branch and rotates before it writes.
            if (pos + remaining <= limit) {
                file_.Write(head, static_cast<size_t>(remaining));
                return;
            }
            const uint64_t room = std::min<uint64_t>(limit - pos, kNoSizeLimit);
            // The record that reaches the limit still goes into this file. With limit 1000, pos
            // 900 and three records of 60, the room is 100 and two records are taken, 120 bytes;
            // pos becomes 1020, the file is rotated and the third record opens the next one.
            const uint32_t n = TakeChunk(sizes, static_cast<uint32_t>(room), true);
            if (n == 0) {
                Common::AssertionFailed("numChunkBytes", "logging/static/txt_writer", 170);
                return;
            }
            // The sizes claim more bytes than the batch holds, and writing them would read past
            // `tail`.
            if (n > remaining) {
                Common::AssertionFailed("numChunkBytes <= cb", "logging/static/txt_writer", 171);
                return;
            }
            if (!file_.Write(head, n))
                return;  // reported by the file
            head += n;
            pos += n;
            if (pos < limit)
                continue;
        }
        // Taken only for the rotation, to keep ReadLastLines out. The file is closed first because
        // an open one cannot be renamed.
        std::lock_guard guard(lock_);
        file_.Close();
        TraceDirect("TxtWriter(%s): Rotate logs. size=%llu max=%llu", ReportName().c_str(),
                    static_cast<unsigned long long>(pos), static_cast<unsigned long long>(limit));
        if (!RotateAndReopen())
            return;
        size = file_.GetSize();
        if (size < 0) {
            if (FileReportScope scope; scope.Active())
                ReportPanic("TxtWriter: _lseek error %i", errno);
            return;
        }
        pos = static_cast<uint64_t>(size);
        // File 0 could not be moved away and is still full. Another rotation would most likely end
        // the same way, so the loop is left instead of turning for ever.
        if (pos >= limit) {
            if (FileReportScope scope; scope.Active())
                ReportPanic("txtWriter: size >= maxSize after log rotation");
            return;
        }
    }
}

// File 0 without its folder, as the name for trace messages.
std::string Logging::TxtWriter::ReportName()
{
    std::string name;
    GetFileName(name, 0, false);
    return name;
}
