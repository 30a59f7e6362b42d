/*
 * Carries the logging library's messages about itself. A panic report is formatted and handed to a
 * reference-counted tracer that writes straight to its back end, or to the debugger output when
 * there is no tracer to use; a second record then goes to the redirector back end if one is
 * installed. Ordinary traces go to the trace channel through the manager. Locks guard the shared
 * pointers, while reference counts keep the objects alive once a lock is dropped. Two thread-local
 * flags stop a back end that reports during its own write from looping.
 */
#include "logging/self_diagnostics.h"

#include <atomic>
#include <memory>
#include <string>

#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "logging/backend.h"
#include "logging/log.h"
#include "logging/log_record.h"
#include "logging/manager.h"

namespace {

// The tracer over the "panic" channel's back end. The table comes first, so
// the object itself is the interface pointer.
struct PanicTracer : Logging::log_tracer_if {
    // CheckedTracer compares this mark to tell a real tracer from a stray pointer.
    uint32_t Signature = Logging::PANIC_LOGIC_STUB_SIGN;
    // The first reference belongs to the creator; RebuildPanicTracer keeps it in panicTracer_.
    std::atomic<int32_t> RefCount{1};
    // Shared ownership keeps the back end usable for holders of this tracer after the channel has
    // been reconfigured or removed.
    std::shared_ptr<Logging::Backend> backend;
};

// Set while this thread writes a panic or redirected record, so that a back
// end failing inside that write cannot recurse into itself without end.
thread_local bool t_inPanicWrite = false;
thread_local bool t_inRedirectorWrite = false;

// Raises a flag for one scope. The destructor sets false and does not restore an earlier value, so
// scopes on the same flag must not nest; the writers below test the flag before they open one.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

// Reports a failed check but still returns the pointer, so callers have to handle null themselves.
// The count is read only after the signature has matched.
PanicTracer* CheckedTracer(Logging::log_tracer_if* self)
{
    auto* me = static_cast<PanicTracer*>(self);
    if (!(me != nullptr && me->Signature == Logging::PANIC_LOGIC_STUB_SIGN))
        Common::AssertionFailed("me && me->Signature == PANIC_LOGIC_STUB_SIGN", __FILE__, __LINE__);
    else if (!(me->RefCount.load() > 0))
        Common::AssertionFailed("me->RefCount > 0", __FILE__, __LINE__);
    return me;
}

// Panic records bypass the channel table and the filter, but not the back
// end's lock: a serialised back end must never see two writers at once.
void WritePanicRecord(PanicTracer* me, Logging::LogRecord& record)
{
    // Without a tracer or a back end the record is dropped silently.
    if (me == nullptr || me->backend == nullptr)
        return;
    Common::MutexGuard guard(me->backend->GetLock());
    me->backend->Write(record);
}

int32_t PanicAddRef(Logging::log_tracer_if* self)
{
    PanicTracer* me = CheckedTracer(self);
    if (me == nullptr)
        return 0;
    // Gives the count before the increment: with one holder it returns 1 and leaves 2.
    // PanicRelease, in contrast, returns the count after its change.
    return me->RefCount.fetch_add(1);
}

int32_t PanicRelease(Logging::log_tracer_if* self)
{
    PanicTracer* me = CheckedTracer(self);
    if (me == nullptr)
        return 0;
    // The result of the atomic subtraction decides who deletes, so of two threads releasing
    // together just one sees 1. It is kept in a local because the object may be gone by the
    // return: from 2 the result is 1, from 1 it is 0.
    const int32_t before = me->RefCount.fetch_sub(1);
    if (before == 1)
        delete me;
    return before - 1;
}

// The channel argument is ignored, since the record is named "panic" whatever the caller passes.
void PanicTraceWideEx(Logging::log_tracer_if* self, const char*, int32_t level, uint16_t facility, uint16_t code,
                      const wchar_t* text, uint32_t extra1, uint32_t extra2)
{
    PanicTracer* me = CheckedTracer(self);
    Logging::LogRecord record;
    record.InitWideText("panic", level, facility, code, text, extra1, extra2);
    WritePanicRecord(me, record);
}

void PanicTraceWide(Logging::log_tracer_if* self, const char* channel, int32_t level, uint16_t facility,
                    uint16_t code, const wchar_t* text)
{
    PanicTraceWideEx(self, channel, level, facility, code, text, 0, 0);
}

void PanicTraceError(Logging::log_tracer_if* self, const char*, int32_t level, const Common::Error* error)
{
    PanicTracer* me = CheckedTracer(self);
    Logging::LogRecord record;
    record.InitError("panic", level, error);
    WritePanicRecord(me, record);
}

PanicTracer* NewPanicTracer(std::shared_ptr<Logging::Backend> backend)
{
    // A failed allocation gives null instead of throwing. RebuildPanicTracer then stores null, and
    // panic reports fall back to the debugger output.
    auto* tracer = new (std::nothrow) PanicTracer;
    if (tracer == nullptr)
        return nullptr;
    tracer->AddRef = PanicAddRef;
    tracer->Release = PanicRelease;
    tracer->TraceWide = PanicTraceWide;
    tracer->TraceWideEx = PanicTraceWideEx;
    tracer->TraceError = PanicTraceError;
    tracer->backend = std::move(backend);
    return tracer;
}

// Shared tail of the variadic writers. The caller owns args and ends it; redirect is passed on to
// choose between the trace channel and the redirector.
void TraceToManager(bool redirect, int32_t level, const char* format, va_list args)
{
    if (Logging::GetLoggingManager().IsClosing())
        return;
    Logging::WriteFormattedRecord(Logging::kTraceChannel, level, nullptr, format, args, redirect);
}

}  // namespace

// ---- trace redirector ----

Logging::TraceRedirector::~TraceRedirector()
{
    // The installed back end has to be removed, and borrowed uses given back, before the object
    // goes.
    if (TraceRedirectorUsage != 0)
        Common::AssertionFailed("TraceRedirectorUsage == 0", __FILE__, __LINE__);
    if (redirectorBackend_ != nullptr)
        Common::AssertionFailed("RedirectorBackend == 0", __FILE__, __LINE__);
}

// Lends the back end as a raw pointer, which stays valid until the matching
// ReleaseRedirectorBackend because the use is counted. On null nothing was counted, so there is
// nothing to release.
Logging::Backend* Logging::TraceRedirector::AcquireRedirectorBackend()
{
    Common::MutexGuard guard(redirectorLock_);
    if (redirectorBackend_ == nullptr)
        return nullptr;
    ++TraceRedirectorUsage;
    return redirectorBackend_.get();
}

void Logging::TraceRedirector::ReleaseRedirectorBackend()
{
    // Declared outside the locked block, so the back end outlives the guard.
    std::unique_ptr<Backend> detached;
    {
        Common::MutexGuard guard(redirectorLock_);
        if (redirectorBackend_ == nullptr)
            return;
        --TraceRedirectorUsage;
        if (TraceRedirectorUsage < 0)
            Common::AssertionFailed("TraceRedirectorUsage >= 0", __FILE__, __LINE__);
        // Installing counts as one use. Install gives 1, a writer's acquire 2, a removal in the
        // meantime 1, and the writer's release 0, which is where the back end is detached.
        if (TraceRedirectorUsage <= 0) {
            TraceRedirectorUsage = 0;
            detached = std::move(redirectorBackend_);
        }
    }
    // Destroyed outside the mutex: a back end may report while it closes.
    detached.reset();
}

// Takes ownership either way: a back end refused because another is installed is destroyed along
// with the parameter.
bool Logging::TraceRedirector::InstallRedirectorBackend(std::unique_ptr<Backend> backend)
{
    if (backend == nullptr)
        return false;
    Common::MutexGuard guard(redirectorLock_);
    if (redirectorBackend_ != nullptr)
        return false;
    redirectorBackend_ = std::move(backend);
    TraceRedirectorUsage = 1;
    return true;
}

// Gives back the use counted at installation, so it is to be called once per successful install. A
// writer still at work keeps the back end alive until its own release.
void Logging::TraceRedirector::RemoveRedirectorBackend()
{
    ReleaseRedirectorBackend();
}

void Logging::LoggingManager::WriteToRedirector(LogRecord& record)
{
    // A back end that logs while writing a redirected record comes back here on the same thread;
    // its record is dropped, as waiting or writing again could go on without end.
    if (IsClosing() || t_inRedirectorWrite)
        return;
    Backend* backend = AcquireRedirectorBackend();
    if (backend == nullptr)
        return;
    {
        FlagScope scope(t_inRedirectorWrite);
        record.MarkRedirected();
        // The guard lives in the inner block because the release below may destroy the back end,
        // and its lock must be free by then.
        Common::MutexGuard guard(backend->GetLock());
        backend->Write(record);
    }
    ReleaseRedirectorBackend();
}

// ---- panic tracer ----

void Logging::LoggingManager::RebuildPanicTracer(std::shared_ptr<Backend> backend)
{
    log_tracer_if* old = nullptr;
    {
        // Swapped in one step, so a panic report never finds no tracer in between.
        PanicTracer* tracer = NewPanicTracer(std::move(backend));
        std::lock_guard guard(panicLock_);
        old = panicTracer_;
        panicTracer_ = tracer;
    }
    // Released after the lock is dropped, since the last release destroys the tracer and perhaps
    // its back end, which may report a panic and need panicLock_ itself.
    if (old != nullptr)
        old->Release(old);
}

void Logging::LoggingManager::ReleasePanicTracer()
{
    log_tracer_if* old = nullptr;
    {
        std::lock_guard guard(panicLock_);
        old = panicTracer_;
        panicTracer_ = nullptr;
    }
    if (old != nullptr)
        old->Release(old);
}

Logging::log_tracer_if* Logging::LoggingManager::AcquirePanicTracer()
{
    // The reference is taken under the lock; otherwise another thread could swap and free the
    // tracer between the read and AddRef. The caller must release a tracer that is not null.
    std::lock_guard guard(panicLock_);
    if (panicTracer_ != nullptr)
        panicTracer_->AddRef(panicTracer_);
    return panicTracer_;
}

// ---- the library's own messages ----

void Logging::LoggingManager::TraceV(int32_t level, const char* format, va_list args)
{
    if (IsClosing())
        return;
    LogRecord record;
    record.InitFormatted(kTraceChannel, level, nullptr, format, args);
    WriteRecord(record.GetChannelName(), record);
}

void Logging::LoggingManager::Trace(int32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    TraceV(level, format, args);
    va_end(args);
}

// Formats the message twice, once for the panic tracer and once for the redirector. The two passes
// work on copies of args because a va_list cannot be read again after use.
void Logging::LoggingManager::ReportPanicV(const char* format, va_list args)
{
    if (IsClosing())
        return;
    if (format == nullptr)
        Common::AssertionFailed("format", __FILE__, __LINE__);
    // During a panic write on this thread no tracer is taken, so the nested report goes to the
    // debugger back end instead of into the failing one.
    log_tracer_if* tracer = t_inPanicWrite ? nullptr : AcquirePanicTracer();
    {
        LogRecord record;
        va_list copy;
        va_copy(copy, args);
        record.InitFormatted("panic", LOG_LEVEL_ERROR_TRACE, nullptr, format, copy);
        va_end(copy);
        if (tracer != nullptr) {
            uint32_t length = 0;
            const char* body = record.FormatBody(kPanicRecordFlags, MessagePrefix{nullptr, true}, length);
            // If no body could be made, the text stays empty and an empty record is still traced.
            std::wstring text;
            if (body != nullptr)
                Common::Utf8ToWide(text, body, static_cast<std::ptrdiff_t>(length));
            FlagScope scope(t_inPanicWrite);
            tracer->TraceWide(tracer, nullptr, record.GetLevel(), 0, 0, text.c_str());
        } else {
            // No panic channel (or its own back end is failing right now):
            // the debugger output still gets the message.
            DebuggerBackend debugger;
            debugger.Write(record);
        }
    }
    if (tracer != nullptr)
        tracer->Release(tracer);
    // The echo is a fresh record on the trace channel at critical level, whereas the panic record
    // has error level.
    LogRecord redirected;
    va_list copy;
    va_copy(copy, args);
    redirected.InitFormatted(kTraceChannel, LOG_LEVEL_CRITICAL_ERROR, nullptr, format, copy);
    va_end(copy);
    WriteToRedirector(redirected);
}

// ---- the process-wide writers ----

void Logging::TraceLog(int32_t level, const char* format, ...)
{
    if (format == nullptr)
        Common::AssertionFailed("format", __FILE__, __LINE__);
    va_list args;
    va_start(args, format);
    TraceToManager(false, level, format, args);
    va_end(args);
}

void Logging::TraceInfo(const char* format, ...)
{
    if (format == nullptr)
        Common::AssertionFailed("format", __FILE__, __LINE__);
    va_list args;
    va_start(args, format);
    TraceToManager(false, LOG_LEVEL_INFORMATION, format, args);
    va_end(args);
}

void Logging::TraceDirect(const char* format, ...)
{
    if (format == nullptr)
        Common::AssertionFailed("format", __FILE__, __LINE__);
    va_list args;
    va_start(args, format);
    // The true asks for the redirector, so this message does not appear on the trace channel.
    TraceToManager(true, LOG_LEVEL_INFORMATION, format, args);
    va_end(args);
}

void Logging::ReportPanic(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // A null format is checked in ReportPanicV, so there is no check here.
    GetLoggingManager().ReportPanicV(format, args);
    va_end(args);
}
