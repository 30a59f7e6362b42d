/*
 * Turns each logging call into one LogRecord and hands it to the process-wide manager on the
 * caller's thread. The C functions, the manager's tracer table and the Common helpers all end in
 * one of four Write...Record functions, which pair an init step with a static slot and a level.
 * BuildAndDeliver picks the storage, fills the record and passes it to Deliver, so the caller's
 * arguments need to live only until the call returns. The channel and configuration functions
 * build no record and forward to the manager.
 */
#include "logging/log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "foundation/error.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "logging/manager.h"

namespace Logging {

namespace {

// One static record per building operation, for records of level 5 and up:
// a critical message must get through even when the stack is nearly spent.
enum StaticSlot { kSlotFormatted, kSlotText, kSlotWide, kSlotWideEx, kSlotError, kSlotCount };

// busy[i] guards records[i]: only the thread that changed the flag from false to true may touch
// that record, until it stores false again.
struct StaticRecords {
    LogRecord records[kSlotCount];
    std::atomic<bool> busy[kSlotCount] = {};
};

// A function-local static, so the records are constructed once, on the first critical message,
// even if several threads arrive together.
StaticRecords& Statics()
{
    static StaticRecords statics;
    return statics;
}

// With redirect set, the record skips the channel table; otherwise the channel name stored in the
// record selects the channel.
void Deliver(LogRecord& record, bool redirect)
{
    LoggingManager& manager = GetLoggingManager();
    if (redirect)
        manager.WriteToRedirector(record);
    else
        manager.WriteRecord(record.GetChannelName(), record);
}

// Builds a record with `init` and delivers it. A busy static record (another
// thread, or a nested call while a critical record is written) gives way to
// one on the stack.
template <class Init>
void BuildAndDeliver(StaticSlot slot, int32_t level, bool redirect, const Init& init)
{
    // Levels 5 and 6 try the static record, while level 4 goes straight to the stack.
    if (level >= LOG_LEVEL_CRITICAL_ERROR) {
        StaticRecords& statics = Statics();
        // Exchange tests and claims the slot in one step, without waiting. An answer of true means
        // the slot is in use, so a critical message logged during delivery of another from the
        // same slot falls through to the stack instead of deadlocking.
        if (!statics.busy[slot].exchange(true, std::memory_order_acquire)) {
            LogRecord& record = statics.records[slot];
            init(record);
            Deliver(record, redirect);
            record.Clear();
            // The flag is released only after Clear, since another thread may fill the record from
            // this moment. The release store pairs with the acquire above, so the next owner sees
            // the cleared state.
            statics.busy[slot].store(false, std::memory_order_release);
            return;
        }
    }
    LogRecord record;
    init(record);
    Deliver(record, redirect);
}

// The manager's own tracer table: its reference operations do nothing, as
// the manager lives as long as the process.
int32_t ManagerAddRef(log_tracer_if*)
{
    return 1;
}

// The constant 1 means a caller that watches for a count of 0 never sees the last reference go.
int32_t ManagerRelease(log_tracer_if*)
{
    return 1;
}

void ManagerTraceWide(log_tracer_if*, const char* channel, int32_t level, uint16_t facility, uint16_t code,
                      const wchar_t* text)
{
    WriteWideRecord(channel, level, facility, code, text, 0, 0);
}

void ManagerTraceWideEx(log_tracer_if*, const char* channel, int32_t level, uint16_t facility, uint16_t code,
                        const wchar_t* text, uint32_t extra1, uint32_t extra2)
{
    WriteWideRecord(channel, level, facility, code, text, extra1, extra2);
}

void ManagerTraceError(log_tracer_if*, const char* channel, int32_t level, const Common::Error* error)
{
    WriteErrorRecord(channel, level, error);
}

// Entries are positional and must follow the member order of log_tracer_if. AddRef and Release
// have the same type, so swapping them would still compile.
log_tracer_if g_managerTracer = {&ManagerAddRef, &ManagerRelease, &ManagerTraceWide, &ManagerTraceWideEx,
                                 &ManagerTraceError};

}  // namespace

// The init step runs exactly once on either storage path, which matters because a va_list cannot
// be read twice. The caller keeps the duty of va_end.
void WriteFormattedRecord(const char* channel, int32_t level, const SourceLocation* location, const char* format,
                          va_list args, bool redirect)
{
    BuildAndDeliver(kSlotFormatted, level, redirect, [&](LogRecord& record) {
        record.InitFormatted(channel, level, location, format, args);
    });
}

void WriteTextRecord(const char* channel, int32_t level, const char* text, uint32_t length)
{
    BuildAndDeliver(kSlotText, level, false,
                    [&](LogRecord& record) { record.InitReadyText(channel, level, text, length); });
}

void WriteWideRecord(const char* channel, int32_t level, uint16_t facility, uint16_t code, const wchar_t* text,
                     uint32_t extra1, uint32_t extra2)
{
    // Extras 0 and 7 take kSlotWideEx; 0 and 0 take kSlotWide, even when the call came through
    // TraceWideEx.
    const bool extended = extra1 != 0 || extra2 != 0;
    BuildAndDeliver(extended ? kSlotWideEx : kSlotWide, level, false, [&](LogRecord& record) {
        record.InitWideText(channel, level, facility, code, text, extra1, extra2);
    });
}

void WriteErrorRecord(const char* channel, int32_t level, const Common::Error* error)
{
    BuildAndDeliver(kSlotError, level, false, [&](LogRecord& record) { record.InitError(channel, level, error); });
}

void WriteFormatted(SourceLocation location, int32_t level, const char* channel, const char* format, ...)
{
    if (format == nullptr)
        Common::AssertionFailed("format", __FILE__, __LINE__);
    va_list args;
    va_start(args, format);
    log_vprint(channel, level, location, format, args);
    va_end(args);
}

}  // namespace Logging

void log_vprint(const char* channel, int32_t level, Logging::SourceLocation location, const char* format,
                va_list args)
{
    // The address of the by-value parameter is good for the whole delivery, which ends before this
    // function returns.
    Logging::WriteFormattedRecord(channel, level, &location, format, args, false);
}

void log_write_text(const char* channel, int32_t level, const char* text, uint32_t length)
{
    Logging::WriteTextRecord(channel, level, text, length);
}

bool log_check_level(const char* channel, int32_t level)
{
    return Logging::GetLoggingManager().CheckLevel(channel, level);
}

int32_t log_remove_channel(const char* channel)
{
    // This compares addresses, not text: only the kNoChannel pointer itself removes all channels.
    if (channel == Logging::kNoChannel) {
        Logging::GetLoggingManager().RemoveAllChannels();
        return 1;
    }
    return Logging::GetLoggingManager().RemoveChannel(channel);
}

int32_t log_get_channel_config(const char* channel, Logging::_log_channel_config** config)
{
    if (config == nullptr) {
        Common::AssertionFailed("config", __FILE__, __LINE__);
        return Logging::LOGGING_RC_INVALID_PARAM;
    }
    *config = nullptr;
    return Logging::GetLoggingManager().GetChannelConfigStruct(channel, *config);
}

int32_t log_tune_channel(const char* channel, const Logging::_log_channel_config* config)
{
    return Logging::GetLoggingManager().TuneChannelFromStruct(channel, config);
}

int32_t log_set_default_channel(const char* channel)
{
    return Logging::GetLoggingManager().SetDefaultChannel(channel);
}

Logging::log_tracer_if* log_get_error_logger()
{
    return &Logging::g_managerTracer;
}

// The memory comes from the C heap, so free() releases it; the answer is null when the allocation
// fails.
void* log_malloc(size_t size)
{
    return std::malloc(size);
}

namespace Common {

namespace {

void WriteInfo(const char* channel, const std::string& text)
{
    if (!text.empty())
        log_write_text(channel, Logging::LOG_LEVEL_INFORMATION, text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace

void LogInfoText(const char* channel, const char* text)
{
    if (text != nullptr && text[0] != '\0')
        log_write_text(channel, Logging::LOG_LEVEL_INFORMATION, text, static_cast<uint32_t>(std::strlen(text)));
}

void LogInfoFormat1(const char* channel, const std::string& pattern, const std::string& argument)
{
    WriteInfo(channel, FormatNarrow1(pattern, argument));
}

void LogInfoFormat1Wide(const char* channel, const std::string& pattern, const std::wstring& argument)
{
    WriteInfo(channel, FormatNarrow1Wide(pattern, argument));
}

// The error is flattened to text here and logged at level 2, unlike WriteErrorRecord, which hands
// the error object to the record.
void LogInfoError(const char* channel, const Error& error)
{
    WriteInfo(channel, ErrorToUtf8(error));
}

}  // namespace Common
