/*
 * Writes log records as a run of gzip members in one file. Write passes text to the member stream,
 * which drives it through deflate and a fixed output buffer into the file descriptor. Flush ends
 * the member, decides whether the day or the file size calls for rotation, and begins the next
 * member at the end of the file. After a failed write or member end, the file is closed and
 * reopened through OpenFile, which sends an existing file through CheckIntegrity before records
 * follow. A member has to be ended before its descriptor is closed, the file truncated or another
 * member begun.
 */
#include "gzip_chunk_writer.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "file_report.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "logging/file_io.h"
#include "logging/name_tables.h"
#include "logging/self_diagnostics.h"

namespace {

using Logging::Detail::FileReportScope;

// Compared with config_.maxSize, which limits the compressed file and not a member; this value
// turns rotation by size off.
constexpr uint32_t kNoChunkSizeLimit = 0xFFFFFFFF;
constexpr unsigned kReadBlock = 0x10000;
// Compressed bytes gathered before they are written to the file.
constexpr size_t kOutputBlock = 0x10000;
constexpr int kLevel = 5;

bool LocalDate(int64_t time, struct tm& local)
{
    const __time64_t t = time;
    return _localtime64_s(&local, &t) == 0;
}

}  // namespace

// The scope object lives until the report is done, and an inactive scope skips the report. The
// do/while wrapper makes the macro one statement, so it can stand under an if without braces, as
// in CloseFile.
#define GZ_REPORT(...)                                \
    do {                                              \
        if (FileReportScope scope; scope.Active())    \
            Logging::ReportPanic(__VA_ARGS__);        \
    } while (false)

// --- the members ---

Logging::GzipMemberStream::~GzipMemberStream()
{
    // Only a state that deflateInit2 set up may be released. ready_ is set before the output
    // buffer is allocated, so the state is also freed when that allocation failed.
    if (ready_)
        deflateEnd(&stream_);
}

bool Logging::GzipMemberStream::Begin(int fd)
{
    if (!ready_) {
        // As gzip files are made by zlib's own gz calls: a 32 KiB window, the
        // default memory level and strategy, a gzip wrapper.
        if (deflateInit2(&stream_, kLevel, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        ready_ = true;
        try {
            out_.resize(kOutputBlock);
        } catch (const std::bad_alloc&) {
            return false;
        }
    } else if (deflateReset(&stream_) != Z_OK) {
        // deflateReset keeps the memory of the first Begin and sets total_in back to 0, which is
        // what makes Position count from the start of each member.
        return false;
    }
    // Set last, so IsOpen is true only when all of the above succeeded. Nothing has reached the
    // file at this point.
    fd_ = fd;
    return true;
}

bool Logging::GzipMemberStream::WriteOut(size_t count)
{
    const unsigned char* at = out_.data();
    while (count > 0) {
        // A write may take fewer bytes than asked, so the rest is offered again from where it
        // stopped. The count is at most kOutputBlock and fits the cast.
        const int written = _write(fd_, at, static_cast<unsigned>(count));
        if (written <= 0) {
            // Zero bytes written sets no error of its own, so a full disk is reported for it;
            // without this exit the loop would not advance.
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        at += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

// Runs deflate until the pending input is consumed, or with Z_FINISH until the trailer is out,
// emptying out_ into the file after each round. A false return leaves errno from the write, or 0
// when the compressor itself failed.
bool Logging::GzipMemberStream::Deflate(int flush)
{
    for (;;) {
        stream_.next_out = out_.data();
        stream_.avail_out = static_cast<uInt>(out_.size());
        const int rc = deflate(&stream_, flush);
        // Z_BUF_ERROR only means that no progress was possible. If a round takes the last input
        // and fills out_ exactly, avail_out is 0 and another round follows; that one may produce
        // nothing, return Z_BUF_ERROR with all 65536 bytes free, and count as done below.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            errno = 0;
            return false;
        }
        const size_t produced = out_.size() - stream_.avail_out;
        if (produced != 0 && !WriteOut(produced))
            return false;
        if (rc == Z_STREAM_END)
            return true;
        // Without Z_FINISH, deflate is done once it has taken all the input
        // and has room left over.
        if (flush != Z_FINISH && stream_.avail_in == 0 && stream_.avail_out != 0)
            return true;
        // Comes after the completion test, so it catches only a real standstill, which would
        // otherwise loop forever.
        if (rc == Z_BUF_ERROR && produced == 0) {
            errno = 0;
            return false;
        }
    }
}

bool Logging::GzipMemberStream::Add(const char* text, uint32_t size)
{
    if (fd_ == -1)
        return false;
    // Calling deflate without input could still emit the gzip header while total_in stays 0. End
    // would then take the member for untouched and leave a header without a trailer.
    if (size == 0)
        return true;
    // zlib declares next_in without const but does not modify the input. On success all of it has
    // been consumed, so the caller's buffer is needed only during this call.
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
    stream_.avail_in = size;
    return Deflate(Z_NO_FLUSH);
}

bool Logging::GzipMemberStream::End()
{
    if (fd_ == -1)
        return true;
    // A member given nothing has written nothing, not even its header.
    const bool ended = stream_.total_in == 0 || Deflate(Z_FINISH);
    // Cleared on failure too, so the stream can begin again on a reopened file.
    fd_ = -1;
    return ended;
}

Logging::GzWriter::GzWriter(const std::string& folder, const LogScopeConfig& config, LogScopeBackend& owner)
    : LogWriter(folder, config, owner)
{
}

Logging::GzWriter::~GzWriter()
{
    CloseFile();
}

void Logging::GzWriter::GetFileName(std::string& name, uint32_t index, bool withFolder)
{
    LogWriter::GetFileName(name, index, withFolder);
    name += ".gz";
}

// The first caller's thread becomes the owner, with 0 meaning that none has called yet; a later
// call from another thread raises the assertion. The line argument is only passed on to it.
void Logging::GzWriter::CheckThread(int line)
{
    const uint64_t id = ::GetCurrentThreadId();
    if (threadId_ == 0)
        threadId_ = id;
    else if (threadId_ != id)
        Common::AssertionFailed("!ThreadId || ThreadId == id", "logging/static/gz_writer", line);
}

bool Logging::GzWriter::SameDayAsFile() const
{
    return FileIo::SameLocalDay(modificationTime_, static_cast<int64_t>(::time(nullptr)));
}

// --- file operations ---

int Logging::GzWriter::OpenFile()
{
    if (fd_ != -1)
        Common::AssertionFailed("Handle == -1", "logging/static/gz_io", 20);
    if (member_.IsOpen())
        Common::AssertionFailed("!GZFile", "logging/static/gz_io", 21);
    CloseFile();
    std::string path;
    GetFileName(path, 0, true);
    GetFileName(fileName_, 0, false);
    bool created = false;
    // Tried without _O_CREAT first, to tell an existing file, which must be checked, from a
    // missing one. Only ENOENT leads to creation; other errors, such as denied access, are
    // reported and leave fd_ at -1.
    int fd = FileIo::OpenChecked(path.c_str(), _O_RDWR | _O_BINARY, 0);
    if (fd == -1 && errno == ENOENT) {
        fd = FileIo::OpenChecked(path.c_str(), _O_RDWR | _O_BINARY | _O_CREAT, _S_IREAD | _S_IWRITE);
        if (fd == -1) {
            GZ_REPORT("GzWriter(%s): failed to create log file: %s", fileName_.c_str(), std::strerror(errno));
            return 1;
        }
        created = true;
    } else if (fd == -1) {
        GZ_REPORT("gzWriter(%s): failed to open log: %s", fileName_.c_str(), std::strerror(errno));
        return 1;
    }
    fd_ = fd;
    // Read before anything is written through this descriptor, so it still shows the day of the
    // last earlier write, which the daily rotation compares with today.
    modificationTime_ = FileIo::GetModificationTime(fd_);
    if (created)
        return BeginMember(-1);
    return CheckIntegrity();
}

// Seeks to the position, or to the end for a negative one, and starts a member there. On failure
// the file stays open without a member, a state that Flush handles by trying again.
int Logging::GzWriter::BeginMember(int64_t position)
{
    if (fd_ == -1) {
        Common::AssertionFailed("Handle != -1", "logging/static/gz_io", 60);
        return 1;
    }
    if (member_.IsOpen()) {
        Common::AssertionFailed("!GZFile", "logging/static/gz_io", 61);
        return 1;
    }
    const int64_t at = position < 0 ? _lseeki64(fd_, 0, SEEK_END) : _lseeki64(fd_, position, SEEK_SET);
    if (at == -1) {
        GZ_REPORT("gzWrite(%s): seek failed: %i", fileName_.c_str(), errno);
        return 1;
    }
    if (position >= 0 && at != position) {
        GZ_REPORT("gzWrite(%s): seek failed: requested pos=%li, returned=%li", fileName_.c_str(),
                  static_cast<long>(position), static_cast<long>(at));
        return 1;
    }
    memberStart_ = at;
    if (!member_.Begin(fd_)) {
        GZ_REPORT("gzWrite(%s): failed to open zip stream", fileName_.c_str());
        return 1;
    }
    return 0;
}

bool Logging::GzWriter::EndMember()
{
    if (!member_.IsOpen())
        return true;
    errno = 0;
    if (!member_.End()) {
        GZ_REPORT("gzWriter(%s): gzclose failed: %i", fileName_.c_str(), errno);
        return false;
    }
    return true;
}

void Logging::GzWriter::CloseFile()
{
    // The remaining compressed bytes and the trailer go through fd_, so this must come before
    // _close. A failure is reported and the file is closed all the same.
    EndMember();
    if (fd_ != -1) {
        if (_close(fd_) != 0)
            GZ_REPORT("gzWriter(%s): _close failed: %i", fileName_.c_str(), errno);
        // Forgotten even if _close failed, so the descriptor is not closed twice.
        fd_ = -1;
    }
}

// Moves the file position to the end, so it belongs between members; BeginMember seeks again
// before anything is written.
int64_t Logging::GzWriter::FileSize()
{
    if (fd_ == -1) {
        Common::AssertionFailed("Handle != -1", "logging/static/gz_io", 110);
        return -1;
    }
    const int64_t size = _lseeki64(fd_, 0, SEEK_END);
    if (size < 0)
        GZ_REPORT("gzWrite(%s): seek failed: %i", fileName_.c_str(), errno);
    return size;
}

bool Logging::GzWriter::Truncate(int64_t length)
{
    if (fd_ == -1 || member_.IsOpen()) {
        Common::AssertionFailed("Handle != -1 && !GZFile", "logging/static/gz_io", 125);
        return false;
    }
    if (length < 0)
        length = 0;
    if (_chsize_s(fd_, length) != 0) {
        GZ_REPORT("gzWriter(%s): truncate(%li) failed: %s", fileName_.c_str(), static_cast<long>(length),
                  std::strerror(errno));
        return false;
    }
    return true;
}

int Logging::GzWriter::RestartAt(int64_t position)
{
    if (!Truncate(position))
        return 1;
    // Truncate treats a negative position as 0, and the end of an emptied file is offset 0, so -1
    // serves for both. RestartAt(5000) cuts the file to 5000 bytes and begins the member exactly
    // there.
    return BeginMember(position <= 0 ? -1 : position);
}

// Does not apply kChunkSize, so the member may grow beyond it; the next Write then flushes first.
// Empty text succeeds even without an open member.
bool Logging::GzWriter::WriteIntoMember(const std::string& text)
{
    if (!member_.IsOpen() || text.empty())
        return text.empty();
    size_t done = 0;
    while (done < text.size()) {
        // Add takes a 32-bit size, so longer text goes in parts of at most 1 GiB.
        const unsigned part = static_cast<unsigned>(std::min<size_t>(text.size() - done, 0x40000000));
        if (!member_.Add(text.data() + done, part)) {
            GZ_REPORT("gzWriter: gzwrite failed: nb=%u rc=%i", part, errno);
            return false;
        }
        done += part;
    }
    return true;
}

// --- the writer ---

int Logging::GzWriter::Open()
{
    std::lock_guard guard(lock_);
    CloseNumberingGaps();
    CloseFile();
    GetFileName(fileName_, 0, false);
    TraceDirect("process=%i LogScope %s", static_cast<int>(::GetCurrentProcessId()), fileName_.c_str());
    OpenFile();
    return LOGGING_RC_NOERROR;
}

void Logging::GzWriter::Write(const char* head, const char* tail, RecordSizes sizes)
{
    CheckThread(163);
    // A change of day is noticed before the batch is written, so Flush can end the old member and
    // rotate first.
    if (config_.oneday && !SameDayAsFile())
        Flush();
    bool flushed = false;
    while (head < tail) {
        if (!member_.IsOpen()) {
            GZ_REPORT("gzWriter(%s): no open member, %u bytes dropped", fileName_.c_str(),
                      static_cast<unsigned>(tail - head));
            return;
        }
        uint64_t pos = member_.Position();
        if (pos < kChunkSize) {
            // The remainder of the member is the budget: with 65000 bytes already in it, 536 are
            // left. The cast is sound because pos is below kChunkSize here.
            const uint32_t n = TakeChunk(sizes, kChunkSize - static_cast<uint32_t>(pos), false);
            const bool written = member_.Add(head, n);
            // Advanced before the result is looked at, so a chunk that failed is not sent again
            // after the reopening.
            head += n;
            flushed = false;
            if (!written) {
                GZ_REPORT("gzWriter: gzwrite failed: nb=%u rc=%i", n, errno);
                // What earlier batches put into this member is not given up:
                // ending the member keeps it when it is complete, and the
                // check of the reopened file keeps or restores what is there.
                std::lock_guard guard(lock_);
                CloseFile();
                if (OpenFile() != 0) {
                    GZ_REPORT("gzWriter: unable to begin chunk: %i", 1);
                    return;
                }
                continue;
            }
            pos = member_.Position();
        }
        if (pos >= kChunkSize) {
            // A reopened file may start with a member that already holds kChunkSize or more of
            // restored text. Flushing twice without adding a record in between would risk an
            // endless loop, so the rest of the batch is given up.
            if (flushed) {
                GZ_REPORT("gzWriter: pos >= CHUNK_SIZE after flush");
                return;
            }
            Flush();
            flushed = true;
        }
    }
}

int Logging::GzWriter::Flush()
{
    CheckThread(109);
    if (fd_ == -1) {
        std::lock_guard guard(lock_);
        const int rc = OpenFile();
        if (rc != 0)
            return rc;
    }
    if (member_.IsOpen()) {
        // An empty member stays open and is reused; the rotation checks below are not reached.
        if (member_.Position() == 0)
            return 0;
        if (!EndMember()) {
            // A member that could not be ended is checked (and what it holds
            // restored) by reopening the file before anything follows it.
            std::lock_guard guard(lock_);
            CloseFile();
            return OpenFile();
        }
        if (config_.oneday && !SameDayAsFile()) {
            struct tm now = {};
            struct tm then = {};
            LocalDate(static_cast<int64_t>(::time(nullptr)), now);
            LocalDate(modificationTime_, then);
            TraceDirect("gzWrite(%s): rotate logs day=%i prev=%i", fileName_.c_str(), now.tm_mday, then.tm_mday);
            Rotate();
            // Keeps the next Write from seeing the old day again, even if the file could not be
            // reopened during the rotation.
            modificationTime_ = static_cast<int64_t>(::time(nullptr));
            return 0;
        }
        // Checked only between members and against compressed bytes, so a file can exceed the
        // limit by part of its last member. A failed FileSize gives -1 and skips the rotation.
        if (static_cast<uint32_t>(config_.maxSize) != kNoChunkSizeLimit) {
            const int64_t size = FileSize();
            if (size >= 0 && static_cast<uint64_t>(size) >= static_cast<uint32_t>(config_.maxSize)) {
                TraceDirect("gzWrite(%s): rotate logs size=%u limit=%u", fileName_.c_str(),
                            static_cast<unsigned>(size), static_cast<unsigned>(config_.maxSize));
                Rotate();
                return 0;
            }
        }
    }
    // Reached with the old member ended and no rotation due, or when an earlier BeginMember failed
    // and left the file open without one.
    if (BeginMember(-1) != 0) {
        std::lock_guard guard(lock_);
        CloseFile();
        return OpenFile();
    }
    return 0;
}

void Logging::GzWriter::Rotate()
{
    // Held across closing, renumbering and reopening, so ReadAll cannot open a file while the
    // names are changing.
    std::lock_guard guard(lock_);
    CloseFile();
    LogWriter::Rotate();
    OpenFile();
}

int Logging::GzWriter::ReadAll(std::string& text, uint32_t index)
{
    std::lock_guard guard(lock_);
    std::string path;
    GetFileName(path, index, true);
    int fd = -1;
    // A separate read-only descriptor leaves the writer's position alone, and _SH_DENYNO lets it
    // coexist with the writer's open file. Text still inside the compressor is not in the file yet
    // and so not in the result.
    if (_wsopen_s(&fd, Common::FromUtf8String(path).c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0) != 0)
        return LOGGING_RC_NO_ACCESS;
    gzFile gz = gzdopen(fd, "r");
    if (gz == nullptr) {
        // gzdopen takes over the descriptor only on success, after which gzclose closes it; here
        // it still has to be closed by hand.
        _close(fd);
        return LOGGING_RC_INTERNAL;
    }
    std::vector<char> block(kReadBlock);
    for (;;) {
        // gzread carries on across member boundaries, so the members come out as one continuous
        // text.
        const int n = gzread(gz, block.data(), kReadBlock);
        if (n <= 0)
            break;
        text.append(block.data(), static_cast<size_t>(n));
    }
    gzclose(gz);
    return LOGGING_RC_NOERROR;
}

// Decompresses the whole file, since gzip cannot be read backwards, and cuts the tail from it. On
// failure text is left as it was.
int Logging::GzWriter::ReadLastLines(uint32_t count, std::string& text, uint32_t index)
{
    std::string all;
    const int rc = ReadAll(all, index);
    if (rc != LOGGING_RC_NOERROR)
        return rc;
    // Line starts; an empty piece after the last '\n' is no line.
    std::vector<size_t> starts;
    for (size_t pos = 0; pos < all.size();) {
        starts.push_back(pos);
        const size_t newline = all.find('\n', pos);
        if (newline == std::string::npos)
            break;
        pos = newline + 1;
    }
    // For "a\nb\nc" the starts are 0, 2 and 4; a count of 2 picks starts[1] = 2 and gives "b\nc".
    // A count of 0 or above the number of lines returns everything, which also covers an empty
    // file.
    if (count >= 1 && count <= starts.size())
        text = all.substr(starts[starts.size() - count]);
    else
        text = std::move(all);
    return LOGGING_RC_NOERROR;
}
