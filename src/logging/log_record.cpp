#include "logging/log_record.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/error.h"
#include "foundation/strings.h"
#include "logging/name_tables.h"

namespace Logging {

namespace {

// The own flag that keeps colour escapes in the text (the console's).
constexpr uint32_t kKeepEscapes = 0x1;
// Flags that change the message text.
constexpr uint32_t kTextFlags = 0x681;  // keep escapes, dump error, dump line, dump function
// Flags that change the body around the text: signature, line end.
constexpr uint32_t kBodyFlags = kTextFlags | OF_SIGNATURE | OF_NOLF | OF_NATIVE_EOL;

// Process-wide caches, computed on first need. The atomic flag publishes the
// text; the mutex only keeps two first users from writing it at once.
struct ProcessCaches {
    std::mutex lock;
    std::atomic<bool> nameReady{false};
    std::string name;
    std::atomic<bool> zoneReady{false};
    char zone[16] = {};
};

ProcessCaches& Caches()
{
    static ProcessCaches caches;
    return caches;
}

// Local time minus UTC in seconds, the way the C run time sees the zone now:
// both broken-down forms are turned back into time values by the local
// conversion, the UTC one with the local daylight-saving flag.
int64_t ZoneDifferenceNow()
{
    const __time64_t now = _time64(nullptr);
    std::tm local{};
    std::tm utc{};
    if (_localtime64_s(&local, &now) != 0 || _gmtime64_s(&utc, &now) != 0)
        return 0;
    utc.tm_isdst = local.tm_isdst;
    const __time64_t localValue = _mktime64(&local);
    const __time64_t utcValue = _mktime64(&utc);
    if (localValue == -1 || utcValue == -1)
        return 0;
    return localValue - utcValue;
}

const char* ZoneDesignator()
{
    ProcessCaches& caches = Caches();
    if (!caches.zoneReady.load(std::memory_order_acquire)) {
        std::lock_guard guard(caches.lock);
        if (!caches.zoneReady.load(std::memory_order_relaxed)) {
            const std::string text = Detail::FormatZoneDesignator(ZoneDifferenceNow());
            std::snprintf(caches.zone, sizeof caches.zone, "%s", text.c_str());
            caches.zoneReady.store(true, std::memory_order_release);
        }
    }
    return caches.zone;
}

// Writes `value` as at least `width` decimal digits (value >= 0).
char* PutDigits(char* out, int32_t value, int width)
{
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count < width)
        digits[count++] = '0';
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

// Removes every colour escape the console would act on, searching again
// from the start after each removal (a removal can complete an earlier,
// cut-off escape). Answers whether anything was removed.
bool RemoveColourEscapes(std::string& text)
{
    bool removed = false;
    size_t from = 0;
    for (;;) {
        const size_t found = text.find("\x1B[", from);
        if (found == std::string::npos)
            return removed;
        const char* start = text.c_str() + found;
        const char* end = start;
        int32_t attribute = 0;
        int32_t foreground = -1;
        int32_t background = -1;
        if (ParseColourEscape(end, attribute, foreground, background)) {
            text.erase(found, static_cast<size_t>(end - start));
            removed = true;
            from = 0;
        } else {
            from = found + 1;
        }
    }
}

// "%04i-%02i-%02i %02i:%02i:%02i:%03i " of a time's local fields; an invalid
// time (unreadable clock) gives zero fields rather than a failed check.
void FormatPlainTimestamp(const Common::DateTime& time, char* out, size_t size)
{
    const bool valid = time.IsValid();
    const int32_t year = valid ? time.Year() : 0;
    const int32_t month = valid ? time.Month() : 0;
    const int32_t day = valid ? time.Day() : 0;
    const int32_t hour = valid ? time.Hour() : 0;
    const int32_t minute = valid ? time.Minute() : 0;
    const int32_t second = valid ? time.Second() : 0;
    const int32_t millisecond = valid ? time.Millisecond() : 0;
    std::snprintf(out, size, "%04i-%02i-%02i %02i:%02i:%02i:%03i ", year, month, day, hour, minute, second,
                  millisecond);
}

constexpr uint64_t kMillisecondsFrom1601To1970 = 11644473600000ull;

// The plain time stamp of the last second a thread stamped, ending "000 ".
struct SecondCache {
    int64_t seconds = 0;
    uint32_t generation = 0;
    bool valid = false;
    size_t length = 0;
    char text[32] = {};
};

SecondCache& ThreadSecondCache()
{
    thread_local SecondCache cache;
    return cache;
}

// Changes when the zone may have changed (tests), so that every thread's
// cached second is formatted again.
std::atomic<uint32_t> g_cacheGeneration{0};

char LevelLetter(int32_t level)
{
    switch (level) {
    case LOG_LEVEL_DEBUG_TRACE: return 'D';
    case LOG_LEVEL_INFORMATION: return 'I';
    case LOG_LEVEL_WARNING: return 'W';
    case LOG_LEVEL_ERROR_TRACE: return 'E';
    case LOG_LEVEL_CRITICAL_ERROR: return 'C';
    default: return ' ';
    }
}

}  // namespace

// --- building ---

LogRecord::~LogRecord()
{
    Clear();
}

void LogRecord::Clear()
{
    if (hasArgs_) {
        va_end(args_);
        hasArgs_ = false;
    }
    channel_ = nullptr;
    level_ = 0;
    facility_ = 0;
    code_ = 0;
    kind_ = Kind::None;
    wideText_ = nullptr;
    extra_[0] = extra_[1] = 0;
    error_ = nullptr;
    location_ = nullptr;
    format_ = nullptr;
    readyText_ = nullptr;
    readyLength_ = 0;
    redirected_ = false;
    ResetCaches();
}

void LogRecord::ResetCaches()
{
    baseChannel_.clear();
    baseChannelReady_ = false;
    clockReady_ = false;
    timeSet_ = false;
    time_ = Common::DateTime();
    timeReady_ = false;
    timestamp_[0] = '\0';
    isoTimestamp_[0] = '\0';
    threadIdText_[0] = '\0';
    processIdText_[0] = '\0';
    textFlags_ = 0;
    textReady_ = false;
    text_.clear();
    body_ = nullptr;
    bodyLength_ = 0;
    bodyFlags_ = 0;
    bodyPrefix_.clear();
    bodyPrefixConstant_ = true;
    // Keep a small heap block for the next long body; give back a large one.
    if (heapBody_.capacity() > 4 * kBufferSize)
        std::vector<char>().swap(heapBody_);
}

void LogRecord::InitFormatted(const char* channel, int32_t level, const SourceLocation* location, const char* format,
                              va_list args)
{
    Clear();
    channel_ = channel;
    level_ = level;
    kind_ = Kind::Formatted;
    location_ = location;
    format_ = format;
    va_copy(args_, args);
    hasArgs_ = true;
}

void LogRecord::InitWideText(const char* channel, int32_t level, uint16_t facility, uint16_t code,
                             const wchar_t* text, uint32_t extra1, uint32_t extra2)
{
    Clear();
    channel_ = channel;
    level_ = level;
    facility_ = facility;
    code_ = code;
    kind_ = Kind::WideText;
    wideText_ = text;
    extra_[0] = extra1;
    extra_[1] = extra2;
}

void LogRecord::InitError(const char* channel, int32_t level, const Common::Error* error)
{
    Clear();
    channel_ = channel;
    level_ = level;
    kind_ = Kind::Error;
    error_ = error;
}

void LogRecord::InitReadyText(const char* channel, int32_t level, const char* text, uint32_t length)
{
    Clear();
    channel_ = channel;
    level_ = level;
    kind_ = Kind::ReadyText;
    readyText_ = text;
    readyLength_ = text != nullptr ? length : 0;
}

// --- channel names ---

const char* LogRecord::GetChannelName()
{
    if (channel_ == nullptr || channel_ == kNoChannel)
        return channel_;
    const char* hash = std::strchr(channel_, '#');
    if (hash == nullptr)
        return channel_;
    if (!baseChannelReady_) {
        baseChannel_.assign(channel_, static_cast<size_t>(hash - channel_));
        baseChannelReady_ = true;
    }
    return baseChannel_.c_str();
}

std::string LogRecord::GetSubChannel() const
{
    if (channel_ == nullptr || channel_ == kNoChannel)
        return {};
    const char* hash = std::strchr(channel_, '#');
    return hash != nullptr ? std::string(hash + 1) : std::string();
}

// --- text ---

const std::string& LogRecord::GetText(uint32_t flags, bool* changed)
{
    if (textReady_ && ((flags ^ textFlags_) & kTextFlags) == 0) {
        if (changed != nullptr)
            *changed = false;
        return text_;
    }
    RenderText(flags);
    if ((flags & kKeepEscapes) == 0 && text_.find('\x1B') != std::string::npos)
        RemoveColourEscapes(text_);
    textFlags_ = flags;
    textReady_ = true;
    // A new text invalidates the body built around the old one.
    body_ = nullptr;
    if (changed != nullptr)
        *changed = true;
    return text_;
}

void LogRecord::RenderText(uint32_t flags)
{
    text_.clear();
    switch (kind_) {
    case Kind::None:
    case Kind::ReadyText:
        // A ready text joins the body as it is, after the (empty) text.
        break;
    case Kind::WideText:
        if (wideText_ != nullptr)
            Common::WideToUtf8(text_, wideText_);
        break;
    case Kind::Error:
        // The error's own text: the head line alone, or with OF_DUMPERROR the
        // whole chain with every detail, so that the line says what failed.
        if (error_ != nullptr && !error_->IsEmpty()) {
            Common::WideToUtf8(text_, Common::Error::FormatText(*error_).c_str());
            if ((flags & OF_DUMPERROR) == 0) {
                const size_t lineEnd = text_.find_first_of("\r\n");
                if (lineEnd != std::string::npos)
                    text_.resize(lineEnd);
            }
        }
        break;
    case Kind::Formatted: {
        buffer_[0] = '\0';
        if (format_ != nullptr) {
            va_list args;
            va_copy(args, args_);
            std::vsnprintf(buffer_, kBufferSize, format_, args);
            va_end(args);
            buffer_[kBufferSize - 1] = '\0';
        }
        if (location_ != nullptr && (flags & (OF_DUMPLINE | OF_DUMPFUNCTION)) != 0)
            AppendLocation(flags);
        text_.assign(buffer_);
        break;
    }
    }
}

void LogRecord::AppendLocation(uint32_t flags)
{
    const size_t used = std::strlen(buffer_);
    char* room = buffer_ + used;
    const size_t left = kBufferSize - used;
    if (left <= 1)
        return;
    const char* file = location_->file != nullptr ? location_->file : "";
    const char* function = location_->function != nullptr ? location_->function : "";
    if ((flags & OF_DUMPLINE) != 0 && (flags & OF_DUMPFUNCTION) != 0)
        std::snprintf(room, left, " file: %s line: %i %s()", file, location_->line, function);
    else if ((flags & OF_DUMPLINE) != 0)
        std::snprintf(room, left, " file: %s line: %i", file, location_->line);
    else
        std::snprintf(room, left, " %s()", function);
    buffer_[kBufferSize - 1] = '\0';
}

// --- body and line ---

char* LogRecord::ReserveBody(uint32_t length)
{
    if (length + 1 <= kBufferSize)
        return buffer_;
    heapBody_.resize(static_cast<size_t>(length) + 1);
    return heapBody_.data();
}

const char* LogRecord::FormatBody(uint32_t flags, const MessagePrefix& prefix, uint32_t& length)
{
    GetText(flags);
    const char* prefixText = prefix.text != nullptr ? prefix.text : "";
    if (body_ != nullptr && ((flags ^ bodyFlags_) & kBodyFlags) == 0 && prefix.constant == bodyPrefixConstant_ &&
        bodyPrefix_ == prefixText) {
        length = bodyLength_;
        return body_;
    }
    // The prefix is part of the cache key: linked channels with different
    // prefixes each get their own.
    bodyPrefix_ = prefixText;
    bodyPrefixConstant_ = prefix.constant;

    const char* eol = "";
    if ((flags & OF_NOLF) == 0)
        eol = (flags & OF_NATIVE_EOL) != 0 ? "\r\n" : "\n";
    const size_t eolLength = std::strlen(eol);

    std::string expanded;
    if (!prefix.constant && prefix.text != nullptr) {
        uint32_t unresolved = 0;
        expanded = ExpandNameTemplates(prefix.text, kTemplatesAll, channel_ == kNoChannel ? nullptr : channel_,
                                       unresolved);
        prefixText = expanded.c_str();
    }
    const size_t prefixLength = std::strlen(prefixText);
    const bool signature = (flags & OF_SIGNATURE) != 0;

    const size_t total = (signature ? 11 : 0) + prefixLength + text_.size() + readyLength_ + eolLength;
    char* out = ReserveBody(static_cast<uint32_t>(total));
    char* p = out;
    if (signature) {
        // "%c%08X: " with the level letter and facility:code.
        static const char kHex[] = "0123456789ABCDEF";
        const uint32_t signature = (static_cast<uint32_t>(facility_) << 16) | code_;
        *p++ = LevelLetter(level_);
        for (int shift = 28; shift >= 0; shift -= 4)
            *p++ = kHex[(signature >> shift) & 0xF];
        *p++ = ':';
        *p++ = ' ';
    }
    std::memcpy(p, prefixText, prefixLength);
    p += prefixLength;
    std::memcpy(p, text_.data(), text_.size());
    p += text_.size();
    if (readyLength_ != 0) {
        std::memcpy(p, readyText_, readyLength_);
        p += readyLength_;
    }
    std::memcpy(p, eol, eolLength);
    p += eolLength;
    *p = '\0';

    body_ = out;
    bodyLength_ = static_cast<uint32_t>(p - out);
    bodyFlags_ = flags;
    length = bodyLength_;
    return body_;
}

uint32_t LogRecord::FormatLine(uint32_t flags, const MessagePrefix& prefix, std::vector<char>& out)
{
    const char* pieces[4] = {nullptr, nullptr, nullptr, nullptr};
    size_t lengths[4] = {0, 0, 0, 0};
    if ((flags & OF_TIMESTAMP) != 0)
        pieces[0] = GetTimestamp(flags);
    if ((flags & OF_PNAME) != 0)
        pieces[1] = GetProcessName();
    if ((flags & OF_PID) != 0)
        pieces[2] = GetProcessIdText();
    if ((flags & OF_TID) != 0)
        pieces[3] = GetThreadIdText();
    size_t total = 0;
    for (int i = 0; i < 4; ++i) {
        if (pieces[i] != nullptr)
            lengths[i] = std::strlen(pieces[i]);
        total += lengths[i];
    }
    uint32_t bodyLength = 0;
    const char* body = FormatBody(flags, prefix, bodyLength);
    total += bodyLength;

    out.resize(total);
    char* p = out.data();
    for (int i = 0; i < 4; ++i) {
        if (lengths[i] != 0) {
            std::memcpy(p, pieces[i], lengths[i]);
            p += lengths[i];
        }
    }
    if (bodyLength != 0)
        std::memcpy(p, body, bodyLength);
    return static_cast<uint32_t>(total);
}

// --- line pieces ---

void LogRecord::ReadClock()
{
    if (clockReady_)
        return;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const uint64_t milliseconds = ticks / 10000 - kMillisecondsFrom1601To1970;
    clockSeconds_ = static_cast<int64_t>(milliseconds / 1000);
    clockMilliseconds_ = static_cast<int32_t>(milliseconds % 1000);
    clockReady_ = true;
}

const Common::DateTime& LogRecord::GetTime()
{
    if (!timeReady_) {
        ReadClock();
        time_ = Common::DateTime(Common::DateTime::Local, clockSeconds_, clockMilliseconds_ * 1000000);
        timeReady_ = true;
    }
    return time_;
}

void LogRecord::SetTime(const Common::DateTime& time)
{
    timestamp_[0] = '\0';
    isoTimestamp_[0] = '\0';
    if (time.IsValid()) {
        // The instant counts; its local fields are those of the process's
        // zone when the line is made, as for a time read from the clock.
        clockSeconds_ = time.Seconds();
        clockMilliseconds_ = time.Nanoseconds() / 1000000;
        clockReady_ = true;
        timeReady_ = false;
        timeSet_ = false;
    } else {
        time_ = time;
        timeReady_ = true;
        timeSet_ = true;
    }
}

const char* LogRecord::GetTimestamp(uint32_t flags)
{
    if (timestamp_[0] == '\0') {
        if (timeSet_) {
            FormatPlainTimestamp(time_, timestamp_, sizeof timestamp_);
        } else {
            // The date and time up to the second change once a second: each
            // thread keeps them for the last second it stamped, so a line
            // costs no zone conversion.
            ReadClock();
            SecondCache& cache = ThreadSecondCache();
            const uint32_t generation = g_cacheGeneration.load(std::memory_order_acquire);
            if (!cache.valid || cache.seconds != clockSeconds_ || cache.generation != generation) {
                const Common::DateTime second(Common::DateTime::Local, clockSeconds_, 0);
                FormatPlainTimestamp(second, cache.text, sizeof cache.text);
                cache.length = std::strlen(cache.text);
                cache.seconds = clockSeconds_;
                cache.generation = generation;
                cache.valid = cache.length >= 5;
            }
            if (cache.valid) {
                // Replace the "000 " of the cached second by this record's
                // milliseconds.
                std::memcpy(timestamp_, cache.text, cache.length + 1);
                PutDigits(timestamp_ + cache.length - 4, clockMilliseconds_, 3);
            } else {
                FormatPlainTimestamp(GetTime(), timestamp_, sizeof timestamp_);
            }
        }
    }
    if ((flags & OF_TZD) == 0)
        return timestamp_;
    if (isoTimestamp_[0] == '\0') {
        // The plain form with 'T' between date and time, cut at its last
        // blank, then the zone designator.
        size_t length = std::strlen(timestamp_);
        std::memcpy(isoTimestamp_, timestamp_, length + 1);
        if (length > 10)
            isoTimestamp_[10] = 'T';
        while (length > 0 && isoTimestamp_[length - 1] != ' ')
            --length;
        if (length > 0)
            --length;  // cut at the last blank
        const char* zone = ZoneDesignator();
        const size_t zoneLength = std::min(std::strlen(zone), sizeof isoTimestamp_ - 1 - length);
        std::memcpy(isoTimestamp_ + length, zone, zoneLength);
        isoTimestamp_[length + zoneLength] = '\0';
    }
    return isoTimestamp_;
}

const char* LogRecord::GetProcessName()
{
    ProcessCaches& caches = Caches();
    if (!caches.nameReady.load(std::memory_order_acquire)) {
        std::lock_guard guard(caches.lock);
        if (!caches.nameReady.load(std::memory_order_relaxed)) {
            caches.name = StripExtension(GetExecutableName());
            caches.nameReady.store(true, std::memory_order_release);
        }
    }
    return caches.name.c_str();
}

const char* LogRecord::GetProcessIdText()
{
    if (processIdText_[0] == '\0')
        std::snprintf(processIdText_, sizeof processIdText_, "(%lu) ",
                      static_cast<unsigned long>(::GetCurrentProcessId()));
    return processIdText_;
}

const char* LogRecord::GetThreadIdText()
{
    if (threadIdText_[0] == '\0')
        std::snprintf(threadIdText_, sizeof threadIdText_, "%llu ",
                      static_cast<unsigned long long>(::GetCurrentThreadId()));
    return threadIdText_;
}

namespace Detail {

std::string FormatZoneDesignator(int64_t differenceSeconds)
{
    // The sign comes from the difference itself, so that a zone less than an
    // hour west of UTC does not read as east of it.
    const int64_t magnitude = differenceSeconds < 0 ? -differenceSeconds : differenceSeconds;
    char text[32];
    std::snprintf(text, sizeof text, "%c%02lld:%02lld ", differenceSeconds < 0 ? '-' : '+',
                  static_cast<long long>(magnitude / 3600), static_cast<long long>((magnitude / 60) % 60));
    return text;
}

void ResetRecordCaches()
{
    ProcessCaches& caches = Caches();
    std::lock_guard guard(caches.lock);
    caches.nameReady.store(false, std::memory_order_release);
    caches.zoneReady.store(false, std::memory_order_release);
    g_cacheGeneration.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace Detail

}  // namespace Logging
