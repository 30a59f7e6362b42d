/*
 * Collects formatted log lines in memory and lets the pump write them to files, so that a logging
 * call normally does not wait for the disk. Write formats a record and Enqueue appends it under
 * queueLock_; Service and Finish swap the queue out and pass it to the writer. Flush waits on
 * counters under servedLock_ until its records have been served. Open creates the writer and joins
 * the pump, and LeavePump must run before the settings or the writer change, because the pump's
 * side uses writer_ without a lock.
 */
#include "logging/log_scope_backend.h"

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/safe_assert.h"
#include "gzip_chunk_writer.h"
#include "log_scope_pump.h"
#include "log_scope_writer.h"
#include "logging/log_record.h"
#include "logging/name_tables.h"
#include "logging/self_diagnostics.h"

namespace {

// The queue grows in steps of this size.
constexpr size_t kQueueStep = 0x10000;
// A queue this large wakes the pump at once; a batch buffer below it is
// reused for the next batch.
constexpr size_t kUrgentQueueSize = 0x800000;
// Longest time between two flushes of the writer, as long as the back end is served.
constexpr uint32_t kFlushPeriodMs = 3000;
// Compared with '>', so the statistics come after 600000 ms, ten minutes, at the earliest.
constexpr uint32_t kStatisticsPeriodMs = 599999;
constexpr const char* kScopeLogFilePrefix = "log-file-";
// Must equal the number of characters in kScopeLogFilePrefix, as GetProperty skips this many to
// reach the index.
constexpr size_t kScopeLogFilePrefixLength = 9;

// Every log-scope back end of the process, to keep two of them from writing
// the same files.
struct ScopeSet {
    std::mutex lock;
    std::vector<Logging::LogScopeBackend*> backends;
};

ScopeSet& Scopes()
{
    // Allocated once and never deleted, so the set still exists for back ends whose destructors
    // run while the process is ending.
    static auto* scopes = new ScopeSet;
    return *scopes;
}

// The cast is unchecked. It holds because the callbacks that use it are registered by
// LogScopeBackend for its own objects.
Logging::LogScopeBackend* Scope(Logging::Backend* backend)
{
    return static_cast<Logging::LogScopeBackend*>(backend);
}

// Shared by the numeric callbacks below. A `get` of zero means an attempt to set the property,
// which is refused without touching `value`.
int ReadOnlyNumber(void* value, int get, uint32_t number)
{
    if (!get)
        return Logging::LOGGING_RC_READ_ONLY;
    *static_cast<int32_t*>(value) = static_cast<int32_t>(number);
    return Logging::LOGGING_RC_NOERROR;
}

}  // namespace

Logging::LogScopeBackend::LogScopeBackend(const std::string& homeDir)
    : homeDir_(homeDir.empty() ? GetExecutableDirectory() : homeDir), lastStatisticsTime_(::GetTickCount())
{
    // Adds the flag to those the base class already has. Write relies on calls that do not
    // overlap, since it uses line_ and lastStatisticsTime_ without a lock.
    SetOwnFlags(GetOwnFlags() | kOwnFlagSerialised);
    ScopeSet& scopes = Scopes();
    std::lock_guard guard(scopes.lock);
    scopes.backends.push_back(this);
}

Logging::LogScopeBackend::~LogScopeBackend()
{
    // A back end still served by the pump must leave it before it goes, or
    // the pump would serve freed memory.
    if (registered_.load())
        LeavePump();
    ScopeSet& scopes = Scopes();
    // Removal happens under the same lock as the search in Open, so another back end cannot
    // compare its prefix with an object that is half gone.
    std::lock_guard guard(scopes.lock);
    std::erase(scopes.backends, this);
}

void Logging::LogScopeBackend::RegisterProperties()
{
    ClearProperties();
    RegisterProperty("folder", true, kPropertyString, &config_.folder, nullptr);
    RegisterProperty("prefix", true, kPropertyString, &config_.prefix, nullptr);
    RegisterProperty("extension", true, kPropertyString, &config_.extension, nullptr);
    RegisterProperty("maxSize", false, kPropertyNumber, &config_.maxSize, nullptr);
    RegisterProperty("maxFiles", false, kPropertyNumber, &config_.maxFiles, nullptr);
    // A second name for maxFiles: both properties are bound to the same field, so a change through
    // one is seen through the other.
    RegisterProperty("number-of-logs", false, kPropertyNumber, &config_.maxFiles, nullptr);
    RegisterProperty("compress", true, kPropertyNumber, &config_.compress, nullptr);
    RegisterProperty("oneday", true, kPropertyBoolean, &config_.oneday, nullptr);
    RegisterProperty("homeDir", true, kPropertyString, &homeDir_, nullptr);
    RegisterProperty("currentFile", true, kPropertyString, nullptr, [](Backend* backend, const char*, void* value, int get) {
        if (!get)
            return static_cast<int>(LOGGING_RC_READ_ONLY);
        auto& text = *static_cast<std::string*>(value);
        text.clear();
        // Before Open, or after leaving the pump, there is no writer, and the result is an empty
        // name without an error.
        if (LogWriter* writer = Scope(backend)->GetWriter())
            writer->GetFileName(text, 0, true);
        return static_cast<int>(LOGGING_RC_NOERROR);
    });
    RegisterProperty("maxBuffer", true, kPropertyNumber, nullptr, [](Backend* backend, const char*, void* value, int get) {
        LogScopeBackend* me = Scope(backend);
        std::lock_guard guard(me->queueLock_);
        return ReadOnlyNumber(value, get, me->maxQueueSize_);
    });
    RegisterProperty("numRelocations", true, kPropertyNumber, nullptr,
                     [](Backend* backend, const char*, void* value, int get) {
                         LogScopeBackend* me = Scope(backend);
                         std::lock_guard guard(me->queueLock_);
                         return ReadOnlyNumber(value, get, me->relocations_);
                     });
    RegisterProperty("queued", true, kPropertyNumber, nullptr, [](Backend* backend, const char*, void* value, int get) {
        return ReadOnlyNumber(value, get, Scope(backend)->GetQueuedBytes());
    });
    RegisterProperty("readLog", true, kPropertyNumber, nullptr, [](Backend* backend, const char*, void* value, int get) {
        return ReadOnlyNumber(value, get, Scope(backend)->readCount_.load());
    });
}

uint32_t Logging::LogScopeBackend::GetQueuedBytes()
{
    std::lock_guard guard(queueLock_);
    return static_cast<uint32_t>(std::min<size_t>(queue_.size(), 0xFFFFFFFF));
}

// Callers hand over one complete record per call. Once stopping_ is set records are dropped, so
// the queue can no longer grow while the pump does its last pass.
void Logging::LogScopeBackend::Enqueue(const char* bytes, uint32_t length)
{
    size_t newLength = 0;
    {
        std::lock_guard guard(queueLock_);
        if (stopping_)
            return;
        const size_t oldLength = queue_.size();
        newLength = oldLength + length;
        try {
            if (queue_.capacity() < newLength) {
                // Rounds up to the next step above the new length: 70000 bytes reserve 131072.
                // Growing in steps avoids moving the whole queue for every record.
                queue_.reserve((newLength / kQueueStep + 1) * kQueueStep);
                // An empty queue has nothing to move, so only growth with data in it counts as a
                // relocation.
                if (oldLength != 0)
                    ++relocations_;
            }
            queue_.insert(queue_.end(), bytes, bytes + length);
            // One entry per record, in the same order as the bytes, so the sizes add up to the
            // length of the queue. The writer needs them to know where records end.
            sizes_.push_back(length);
        } catch (const std::bad_alloc&) {
            // This record is lost; the queue keeps whole records only.
            queue_.resize(oldLength);
            return;
        }
        if (newLength > maxQueueSize_)
            maxQueueSize_ = static_cast<uint32_t>(std::min<size_t>(newLength, 0xFFFFFFFF));
        hasData_ = true;
        ++enqueuedCount_;
    }
    // Ordinary records wait for the pump's next time-out. From 8 MiB on, each further record asks
    // for service at once, after queueLock_ has been released, to keep memory use down.
    if (newLength >= kUrgentQueueSize) {
        urgent_.store(1);
        WakePump();
    }
}

int Logging::LogScopeBackend::Write(LogRecord& record)
{
    // Without a writer nothing would ever take the queue.
    if (!registered_.load())
        return 0;
    const uint32_t length = record.FormatLine(config_.flags, Backend::GetPrefix(), line_);
    if (length == 0)
        return 0;
    Enqueue(line_.data(), length);

    const uint32_t now = ::GetTickCount();
    // The tick count starts again at zero after about 49.7 days. The period is then restarted from
    // the new value.
    if (now < lastStatisticsTime_) {
        lastStatisticsTime_ = now;
    } else if (now - lastStatisticsTime_ > kStatisticsPeriodMs) {
        uint32_t queued = 0;
        uint32_t largest = 0;
        uint32_t relocations = 0;
        {
            // The numbers are copied out first, so the lock is not held while the trace message is
            // made.
            std::lock_guard guard(queueLock_);
            queued = static_cast<uint32_t>(queue_.size());
            largest = maxQueueSize_;
            relocations = relocations_;
        }
        TraceInfo("LogScope(%s): queueSize=%u maxQueueSize=%u reallocations=%u", channelName_.c_str(), queued,
                  largest, relocations);
        lastStatisticsTime_ = now;
    }
    // Strictly above: an error itself is only queued, while a more severe record makes the caller
    // wait until it has been written and flushed.
    if (record.GetLevel() > LOG_LEVEL_ERROR_TRACE)
        Flush();
    return 0;
}

// Builds the line with its own record and buffer instead of line_, so it cannot disturb a line
// that Write is working on. The flags 0 and the empty prefix give the bare text with a line end.
void Logging::LogScopeBackend::WriteDiagnosticLine(const char* format, ...)
{
    if ((config_.flags & OF_DEBUG) == 0)
        return;
    LogRecord record;
    va_list args;
    va_start(args, format);
    record.InitFormatted(nullptr, LOG_LEVEL_DEBUG_TRACE, nullptr, format, args);
    va_end(args);
    std::vector<char> line;
    const uint32_t length = record.FormatLine(0, MessagePrefix{}, line);
    if (length != 0)
        Enqueue(line.data(), length);
}

// Waits until everything queued before the call has been handed to the writer and flushed. It must
// not run on the thread that calls Service, which would then wait for itself.
void Logging::LogScopeBackend::Flush()
{
    if (!config_.enabled || !registered_.load())
        return;
    uint64_t target = 0;
    {
        std::lock_guard guard(queueLock_);
        // Read before urgent_ is set, so the pass that sees the flag also finds these records.
        // With 7 records queued the wait ends at a served count of 7 or more; later records do not
        // prolong it.
        target = enqueuedCount_;
    }
    urgent_.store(1);
    WakePump();
    std::unique_lock guard(servedLock_);
    // Also ends when the back end leaves the pump: nothing would serve it.
    servedChanged_.wait(guard, [&] { return servedCount_ >= target || detached_; });
}

// Publishes how far the pump has come. The two locks are taken one after the other and never
// together, and the maximum keeps the count from going back.
void Logging::LogScopeBackend::MarkServed()
{
    uint64_t taken = 0;
    {
        std::lock_guard guard(queueLock_);
        taken = takenCount_;
    }
    std::lock_guard guard(servedLock_);
    servedCount_ = std::max(servedCount_, taken);
    servedChanged_.notify_all();
}

void Logging::LogScopeBackend::WriteOutQueue()
{
    std::vector<char> data;
    std::vector<uint32_t> sizes;
    {
        std::lock_guard guard(queueLock_);
        // The swap keeps the lock short: other threads go on queueing while the batch is written
        // without it. takenCount_ catches up with enqueuedCount_ because the whole queue is taken.
        data.swap(queue_);
        sizes.swap(sizes_);
        hasData_ = false;
        takenCount_ = enqueuedCount_;
    }
    // The callers call this only with hasData_ set, and records of length zero are not queued, so
    // an empty batch means that this rule was broken.
    if (data.empty()) {
        Common::AssertionFailed("!data.empty()", "logging/static/log_scope_backend", 328);
        return;
    }
    if (writer_ != nullptr)
        writer_->Write(data.data(), data.data() + data.size(), LogWriter::RecordSizes(sizes));
    std::lock_guard guard(queueLock_);
    // If new records arrived meanwhile, the queue has its own memory and must be left alone. A
    // buffer of 8 MiB or more is released, so one burst does not hold memory for good.
    if (queue_.empty() && data.capacity() < kUrgentQueueSize) {
        // Reuse the batch's memory for the next batch.
        data.clear();
        sizes.clear();
        queue_.swap(data);
        sizes_.swap(sizes);
    }
}

// Flushes the writer at once if urgent, otherwise when 3000 ms have passed since the last flush. A
// tick count that has started again at zero restarts the period.
void Logging::LogScopeBackend::FlushIfDue(bool urgent)
{
    const uint32_t now = ::GetTickCount();
    if (now < lastFlushTime_)
        lastFlushTime_ = now;
    if (urgent || now - lastFlushTime_ >= kFlushPeriodMs) {
        if (writer_ != nullptr)
            writer_->Flush();
        lastFlushTime_ = now;
    }
}

// One pass of the pump over this back end. The result false says that the back end is stopping and
// must not be served further; the rest of its queue is left to Finish.
bool Logging::LogScopeBackend::Service(bool timedOut)
{
    // Reads and clears the flag in one step before looking at the queue. A request that comes in
    // later sets it again and gets a pass of its own.
    const bool urgent = urgent_.exchange(0) != 0;
    bool hasData = false;
    {
        std::lock_guard guard(queueLock_);
        if (stopping_)
            return false;
        hasData = hasData_;
    }
    if (!urgent && !timedOut)
        return true;  // woken for another back end
    if (hasData) {
        // Further rounds pick up records that arrived during writing. The limit of five keeps a
        // steady stream from holding the pump back from flushing and from its other back ends.
        for (int round = 0; round < 5; ++round) {
            WriteOutQueue();
            std::lock_guard guard(queueLock_);
            if (!hasData_)
                break;
        }
    }
    FlushIfDue(urgent);
    // Only after the flush, so that a caller returning from Flush finds its records passed on by
    // the writer and not just taken from the queue.
    if (urgent)
        MarkServed();
    return true;
}

// Last pass for a back end that is leaving. With stopping_ set nothing new is queued, so a single
// WriteOutQueue takes all that is left.
void Logging::LogScopeBackend::Finish()
{
    bool hasData = false;
    {
        std::lock_guard guard(queueLock_);
        hasData = hasData_;
    }
    if (hasData)
        WriteOutQueue();
    if (writer_ != nullptr)
        writer_->Flush();
    MarkServed();
    registered_.store(false);
    std::lock_guard guard(servedLock_);
    // Has to be the last step, because LeavePump deletes the writer after it has seen this. It
    // also releases callers of Flush that are still waiting.
    detached_ = true;
    servedChanged_.notify_all();
}

// Returns only when the pump has finished with this back end, or at once if detached_ is already
// set. The order matters: refuse new records, wake the pump, wait for Finish, and only then delete
// the writer.
void Logging::LogScopeBackend::LeavePump()
{
    {
        std::lock_guard guard(queueLock_);
        stopping_ = true;
    }
    urgent_.store(1);
    WakePump();
    {
        std::unique_lock guard(servedLock_);
        servedChanged_.wait(guard, [&] { return detached_; });
    }
    ReleasePump(this);
    writer_.reset();
}

int Logging::LogScopeBackend::Configure(const char* channelName, const ChannelConfig& config)
{
    // Ends service under the old settings before they are replaced. The writer is gone afterwards,
    // and Write drops records until Open has succeeded again.
    LeavePump();
    return BaseBackend::Configure(channelName, config);
}

void Logging::LogScopeBackend::Close()
{
    LeavePump();
}

int Logging::LogScopeBackend::ReadLog(uint32_t lineCount, std::string& text, uint32_t fileIndex)
{
    if (writer_ == nullptr)
        return kRcNoWriter;
    readCount_.fetch_add(1);
    return writer_->ReadLastLines(lineCount, text, fileIndex);
}

int Logging::LogScopeBackend::GetProperty(const char* name, std::string& text)
{
    if (name != nullptr && std::strncmp(name, kScopeLogFilePrefix, kScopeLogFilePrefixLength) == 0) {
        int32_t index = 0;
        // For "log-file-2" the number is 2, passed on as the index of the file. If no number
        // follows, the name is looked up among the registered properties.
        if (ParseNumber(name + kScopeLogFilePrefixLength, index)) {
            if (writer_ == nullptr)
                return kRcNoWriter;
            writer_->GetFileName(text, static_cast<uint32_t>(index), true);
            return LOGGING_RC_NOERROR;
        }
    }
    return Backend::GetProperty(name, text);
}

int Logging::LogScopeBackend::Open(const char* channelName)
{
    if (config_.maxFiles <= 0)
        return LOGGING_RC_INVALID_PARAM;
    // Allows Open on a back end that is already running: the old writer takes what is still queued
    // and is deleted before the new one is made.
    LeavePump();
    {
        std::lock_guard guard(queueLock_);
        stopping_ = false;
        queue_.clear();
        sizes_.clear();
        hasData_ = false;
    }
    channelName_ = channelName != nullptr ? channelName : "";
    if (!config_.folder.empty())
        homeDir_ = config_.folder;
    // File names are put together from this directory, so it has to end in a backslash: "C:\logs"
    // becomes "C:\logs\".
    if (homeDir_.empty() || homeDir_.back() != '\\')
        homeDir_ += '\\';
    if (config_.prefix.empty())
        config_.prefix = channelName_;
    {
        ScopeSet& scopes = Scopes();
        std::lock_guard guard(scopes.lock);
        for (LogScopeBackend* other : scopes.backends) {
            if (other == this || other->config_.prefix != config_.prefix)
                continue;
            char address[32];
            std::snprintf(address, sizeof address, "%p", static_cast<void*>(this));
            TraceInfo("!!! Two LogScope backends with the same prefix. Using autogenerated prefix: %p",
                      static_cast<void*>(this));
            // Two objects that exist at the same time have different addresses, so the text of the
            // pointer keeps this back end's files apart from the other's.
            config_.prefix = address;
            break;
        }
    }
    // A disabled back end opens successfully but gets no writer and does not join the pump, so
    // Write ignores its records. The check of maxSize below therefore concerns enabled ones only.
    if (!config_.enabled)
        return LOGGING_RC_NOERROR;
    if (config_.maxSize == 0)
        return LOGGING_RC_INVALID_PARAM;
    try {
        if (config_.compress == 1)
            writer_ = std::make_unique<GzWriter>(homeDir_, config_, *this);
        else
            writer_ = std::make_unique<TxtWriter>(homeDir_, config_, *this);
    } catch (const std::bad_alloc&) {
        return LOGGING_RC_INTERNAL;
    }
    const int rc = writer_->Open();
    if (rc != LOGGING_RC_NOERROR) {
        writer_.reset();
        return rc;
    }
    {
        std::lock_guard guard(servedLock_);
        // Set before the pump learns of this back end. Done later, it could overwrite the value
        // set by a Finish that had already run.
        detached_ = false;
    }
    lastFlushTime_ = ::GetTickCount();
    registered_.store(true);
    if (!RegisterLogScope(this)) {
        // Takes back both marks, so that a later LeavePump does not wait for a pump that has never
        // taken this back end.
        registered_.store(false);
        {
            std::lock_guard guard(servedLock_);
            detached_ = true;
        }
        writer_.reset();
        return LOGGING_RC_INTERNAL;
    }
    return LOGGING_RC_NOERROR;
}
