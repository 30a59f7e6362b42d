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
#include "message_format.h"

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

// Writes `value` as at least `width` decimal digits.
char* PutDigits(char* out, uint64_t value, int width)
{
    char digits[24];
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

// Writes a millisecond count (0 to 999) as its three digits.
void PutMilliseconds(char* out, int32_t value)
{
    out[0] = static_cast<char>('0' + value / 100);
    out[1] = static_cast<char>('0' + value / 10 % 10);
    out[2] = static_cast<char>('0' + value % 10);
}

// Removes every colour escape the console would act on from the
// NUL-terminated `text` of `length` characters, searching again from the
// start after each removal (a removal can complete an earlier, cut-off
// escape). Answers the new length.
size_t RemoveColourEscapes(char* text, size_t length)
{
    size_t from = 0;
    for (;;) {
        const char* found = static_cast<const char*>(std::memchr(text + from, '\x1B', length - from));
        if (found == nullptr)
            return length;
        const size_t at = static_cast<size_t>(found - text);
        if (found[1] != '[') {
            from = at + 1;
            continue;
        }
        const char* end = found;
        int32_t attribute = 0;
        int32_t foreground = -1;
        int32_t background = -1;
        if (ParseColourEscape(end, attribute, foreground, background)) {
            const size_t removed = static_cast<size_t>(end - found);
            // Move the rest with its NUL.
            std::memmove(text + at, end, length - at - removed + 1);
            length -= removed;
            from = 0;
        } else {
            from = at + 1;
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

// The ISO form of a plain time stamp: 'T' between date and time, cut at its
// last blank, then the zone designator. Answers the length.
size_t MakeIsoForm(const char* plain, size_t length, char* out, size_t size)
{
    std::memcpy(out, plain, length + 1);
    if (length > 10)
        out[10] = 'T';
    while (length > 0 && out[length - 1] != ' ')
        --length;
    if (length > 0)
        --length;  // cut at the last blank
    const char* zone = ZoneDesignator();
    const size_t zoneLength = std::min(std::strlen(zone), size - 1 - length);
    std::memcpy(out + length, zone, zoneLength);
    out[length + zoneLength] = '\0';
    return length + zoneLength;
}

// Both time stamp forms of the last second a thread stamped, with "000" for
// the milliseconds: a record copies one and writes its own three digits, so
// a line costs no zone conversion and no formatting.
struct SecondCache {
    int64_t seconds = 0;
    uint32_t generation = 0;
    bool valid = false;
    uint32_t plainLength = 0;
    uint32_t isoLength = 0;
    uint32_t millisecondsAt = 0;  // the same place in both forms
    char plain[32] = {};
    char iso[48] = {};
};

SecondCache& ThreadSecondCache()
{
    thread_local SecondCache cache;
    return cache;
}

// Changes when the zone may have changed (tests), so that every thread's
// cached second is formatted again.
std::atomic<uint32_t> g_cacheGeneration{0};

// The cache for `seconds`; null when its text has not the usual shape (the
// caller then formats the record's time itself).
const SecondCache* SecondCacheFor(int64_t seconds)
{
    SecondCache& cache = ThreadSecondCache();
    const uint32_t generation = g_cacheGeneration.load(std::memory_order_acquire);
    if (cache.seconds != seconds || cache.generation != generation || cache.plainLength == 0) {
        const Common::DateTime second(Common::DateTime::Local, seconds, 0);
        FormatPlainTimestamp(second, cache.plain, sizeof cache.plain);
        const size_t length = std::strlen(cache.plain);
        cache.plainLength = static_cast<uint32_t>(length);
        cache.isoLength = static_cast<uint32_t>(MakeIsoForm(cache.plain, length, cache.iso, sizeof cache.iso));
        cache.millisecondsAt = static_cast<uint32_t>(length >= 4 ? length - 4 : 0);
        // The milliseconds are the three characters before the final blank,
        // and the ISO form keeps them in the same place.
        cache.valid = length >= 5 && std::memcmp(cache.plain + length - 4, "000 ", 4) == 0 &&
                      cache.isoLength + 1 >= length && std::memcmp(cache.iso + length - 4, "000", 3) == 0;
        cache.seconds = seconds;
        cache.generation = generation;
    }
    return cache.valid ? &cache : nullptr;
}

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
    if (hasArgs_)
        va_end(args_);
}

void LogRecord::Clear()
{
    if (!touched_)
        return;
    touched_ = false;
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
    timeReady_ = false;
    timestampLength_ = 0;
    isoTimestampLength_ = 0;
    threadIdLength_ = 0;
    processIdLength_ = 0;
    textFlags_ = 0;
    textReady_ = false;
    textData_ = "";
    textLength_ = 0;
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
    touched_ = true;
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
    touched_ = true;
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
    touched_ = true;
    channel_ = channel;
    level_ = level;
    kind_ = Kind::Error;
    error_ = error;
}

void LogRecord::InitReadyText(const char* channel, int32_t level, const char* text, uint32_t length)
{
    Clear();
    touched_ = true;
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
        touched_ = true;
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
    const bool rendered = RenderText(flags);
    if (changed != nullptr)
        *changed = rendered;
    // A formatted text lives in the buffer; callers of this form get a copy.
    if (textData_ != text_.data())
        text_.assign(textData_, textLength_);
    return text_;
}

bool LogRecord::RenderText(uint32_t flags)
{
    if (textReady_ && ((flags ^ textFlags_) & kTextFlags) == 0)
        return false;
    touched_ = true;
    switch (kind_) {
    case Kind::None:
    case Kind::ReadyText:
        // A ready text joins the body as it is, after the (empty) text.
        text_.clear();
        textData_ = text_.data();
        textLength_ = 0;
        break;
    case Kind::WideText:
    case Kind::Error:
        text_.clear();
        if (kind_ == Kind::WideText) {
            if (wideText_ != nullptr)
                Common::WideToUtf8(text_, wideText_);
        } else if (error_ != nullptr && !error_->IsEmpty()) {
            // The error's own text: the head line alone, or with OF_DUMPERROR
            // the whole chain with every detail, so that the line says what
            // failed.
            Common::WideToUtf8(text_, Common::Error::FormatText(*error_).c_str());
            if ((flags & OF_DUMPERROR) == 0) {
                const size_t lineEnd = text_.find_first_of("\r\n");
                if (lineEnd != std::string::npos)
                    text_.resize(lineEnd);
            }
        }
        if ((flags & kKeepEscapes) == 0 && text_.find('\x1B') != std::string::npos)
            text_.resize(RemoveColourEscapes(text_.data(), text_.size()));
        textData_ = text_.data();
        textLength_ = static_cast<uint32_t>(text_.size());
        break;
    case Kind::Formatted:
        RenderFormatted(flags);
        break;
    }
    textFlags_ = flags;
    textReady_ = true;
    // A new text invalidates the body built around the old one.
    body_ = nullptr;
    return true;
}

void LogRecord::RenderFormatted(uint32_t flags)
{
    // Straight into the buffer, behind the room for a signature and prefix.
    char* text = buffer_ + kHeadRoom;
    uint32_t length = 0;
    if (format_ != nullptr)
        length = static_cast<uint32_t>(Detail::FormatMessageText(text, kBufferSize, format_, args_));
    else
        text[0] = '\0';
    if (location_ != nullptr && (flags & (OF_DUMPLINE | OF_DUMPFUNCTION)) != 0)
        length = AppendLocation(text, length, flags);
    if ((flags & kKeepEscapes) == 0 && std::memchr(text, '\x1B', length) != nullptr)
        length = static_cast<uint32_t>(RemoveColourEscapes(text, length));
    textData_ = text;
    textLength_ = length;
}

uint32_t LogRecord::AppendLocation(char* text, uint32_t length, uint32_t flags)
{
    char* room = text + length;
    const size_t left = kBufferSize - length;
    if (left <= 1)
        return length;
    const char* file = location_->file != nullptr ? location_->file : "";
    const char* function = location_->function != nullptr ? location_->function : "";
    if ((flags & OF_DUMPLINE) != 0 && (flags & OF_DUMPFUNCTION) != 0)
        std::snprintf(room, left, " file: %s line: %i %s()", file, location_->line, function);
    else if ((flags & OF_DUMPLINE) != 0)
        std::snprintf(room, left, " file: %s line: %i", file, location_->line);
    else
        std::snprintf(room, left, " %s()", function);
    text[kBufferSize - 1] = '\0';
    return length + static_cast<uint32_t>(std::strlen(room));
}

// --- body and line ---

char* LogRecord::ReserveHeapBody(uint32_t length)
{
    heapBody_.resize(static_cast<size_t>(length) + 1);
    return heapBody_.data();
}

const char* LogRecord::FormatBody(uint32_t flags, const MessagePrefix& prefix, uint32_t& length)
{
    const bool rendered = RenderText(flags);
    const char* prefixText = prefix.text != nullptr ? prefix.text : "";
    // The prefix is part of the cache key: linked channels with different
    // prefixes each get their own.
    const bool samePrefix = prefixText[0] == '\0' ? bodyPrefix_.empty() : bodyPrefix_ == prefixText;
    if (!rendered && body_ != nullptr && ((flags ^ bodyFlags_) & kBodyFlags) == 0 &&
        prefix.constant == bodyPrefixConstant_ && samePrefix) {
        length = bodyLength_;
        return body_;
    }
    if (!samePrefix)
        bodyPrefix_ = prefixText;
    bodyPrefixConstant_ = prefix.constant;

    const uint32_t eolLength = (flags & OF_NOLF) != 0 ? 0 : (flags & OF_NATIVE_EOL) != 0 ? 2 : 1;

    std::string expanded;
    if (!prefix.constant && prefix.text != nullptr) {
        uint32_t unresolved = 0;
        expanded = ExpandNameTemplates(prefix.text, kTemplatesAll, channel_ == kNoChannel ? nullptr : channel_,
                                       unresolved);
        prefixText = expanded.c_str();
    }
    const size_t prefixLength = prefixText[0] != '\0' ? std::strlen(prefixText) : 0;
    const bool signature = (flags & OF_SIGNATURE) != 0;
    const size_t headLength = (signature ? 11 : 0) + prefixLength;
    const size_t total = headLength + textLength_ + readyLength_ + eolLength;

    // Where the body goes: around the text where it lies in the buffer, else
    // at the buffer's start, else (too long) on the heap.
    char* out = nullptr;
    const bool textInBuffer = textData_ >= buffer_ && textData_ < buffer_ + sizeof buffer_;
    if (textInBuffer) {
        const size_t start = headLength <= kHeadRoom ? kHeadRoom - headLength : 0;
        if (start + total + 1 <= sizeof buffer_) {
            out = buffer_ + start;
            char* text = out + headLength;
            if (text != textData_) {
                std::memmove(text, textData_, textLength_);
                textData_ = text;
            }
        }
    } else if (total + 1 <= sizeof buffer_) {
        out = buffer_;
    }
    if (out == nullptr)
        out = ReserveHeapBody(static_cast<uint32_t>(total));

    char* p = out;
    if (signature) {
        // "%c%08X: " with the level letter and facility:code.
        static const char kHex[] = "0123456789ABCDEF";
        const uint32_t value = (static_cast<uint32_t>(facility_) << 16) | code_;
        *p++ = LevelLetter(level_);
        for (int shift = 28; shift >= 0; shift -= 4)
            *p++ = kHex[(value >> shift) & 0xF];
        *p++ = ':';
        *p++ = ' ';
    }
    if (prefixLength != 0) {
        std::memcpy(p, prefixText, prefixLength);
        p += prefixLength;
    }
    if (p != textData_ && textLength_ != 0)
        std::memcpy(p, textData_, textLength_);
    p += textLength_;
    if (readyLength_ != 0) {
        std::memcpy(p, readyText_, readyLength_);
        p += readyLength_;
    }
    if (eolLength == 2)
        *p++ = '\r';
    if (eolLength != 0)
        *p++ = '\n';
    *p = '\0';

    body_ = out;
    bodyLength_ = static_cast<uint32_t>(p - out);
    bodyFlags_ = flags;
    length = bodyLength_;
    return body_;
}

uint32_t LogRecord::FormatLine(uint32_t flags, const MessagePrefix& prefix, std::vector<char>& out)
{
    const char* fragments[4] = {nullptr, nullptr, nullptr, nullptr};
    uint32_t lengths[4] = {0, 0, 0, 0};
    if ((flags & OF_TIMESTAMP) != 0)
        fragments[0] = TimestampFragment(flags, lengths[0]);
    if ((flags & OF_PNAME) != 0) {
        fragments[1] = GetProcessName();
        lengths[1] = static_cast<uint32_t>(std::strlen(fragments[1]));
    }
    if ((flags & OF_PID) != 0) {
        fragments[2] = GetProcessIdText();
        lengths[2] = processIdLength_;
    }
    if ((flags & OF_TID) != 0) {
        fragments[3] = GetThreadIdText();
        lengths[3] = threadIdLength_;
    }
    uint32_t bodyLength = 0;
    const char* body = FormatBody(flags, prefix, bodyLength);
    const size_t fragmentsLength = static_cast<size_t>(lengths[0]) + lengths[1] + lengths[2] + lengths[3];
    const size_t total = fragmentsLength + bodyLength;

    // The fragments go in front of the body where the buffer has room for
    // them, so the line is copied out in one fragment.
    char* p = nullptr;
    if (body >= buffer_ && body < buffer_ + sizeof buffer_ && static_cast<size_t>(body - buffer_) >= fragmentsLength) {
        p = buffer_ + (body - buffer_) - fragmentsLength;
        char* const start = p;
        for (int i = 0; i < 4; ++i) {
            if (lengths[i] != 0) {
                std::memcpy(p, fragments[i], lengths[i]);
                p += lengths[i];
            }
        }
        out.assign(start, start + total);
        return static_cast<uint32_t>(total);
    }
    out.resize(total);
    p = out.data();
    for (int i = 0; i < 4; ++i) {
        if (lengths[i] != 0) {
            std::memcpy(p, fragments[i], lengths[i]);
            p += lengths[i];
        }
    }
    if (bodyLength != 0)
        std::memcpy(p, body, bodyLength);
    return static_cast<uint32_t>(total);
}

// --- line fragments ---

void LogRecord::ReadClock()
{
    if (clockReady_)
        return;
    touched_ = true;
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
    touched_ = true;
    timestampLength_ = 0;
    isoTimestampLength_ = 0;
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

void LogRecord::MakePlainTimestamp()
{
    if (!timeSet_) {
        ReadClock();
        if (const SecondCache* cache = SecondCacheFor(clockSeconds_)) {
            // The cached second with this record's milliseconds.
            static_assert(sizeof timestamp_ == sizeof cache->plain);
            std::memcpy(timestamp_, cache->plain, sizeof timestamp_);  // a fixed size copies without a call
            PutMilliseconds(timestamp_ + cache->millisecondsAt, clockMilliseconds_);
            timestampLength_ = cache->plainLength;
            return;
        }
    }
    FormatPlainTimestamp(GetTime(), timestamp_, sizeof timestamp_);
    timestampLength_ = static_cast<uint32_t>(std::strlen(timestamp_));
}

void LogRecord::MakeIsoTimestamp()
{
    if (!timeSet_) {
        ReadClock();
        if (const SecondCache* cache = SecondCacheFor(clockSeconds_)) {
            static_assert(sizeof isoTimestamp_ == sizeof cache->iso);
            std::memcpy(isoTimestamp_, cache->iso, sizeof isoTimestamp_);
            PutMilliseconds(isoTimestamp_ + cache->millisecondsAt, clockMilliseconds_);
            isoTimestampLength_ = cache->isoLength;
            return;
        }
    }
    if (timestampLength_ == 0)
        MakePlainTimestamp();
    isoTimestampLength_ =
        static_cast<uint32_t>(MakeIsoForm(timestamp_, timestampLength_, isoTimestamp_, sizeof isoTimestamp_));
}

const char* LogRecord::TimestampFragment(uint32_t flags, uint32_t& length)
{
    if ((flags & OF_TZD) != 0) {
        if (isoTimestampLength_ == 0)
            MakeIsoTimestamp();
        length = isoTimestampLength_;
        return isoTimestamp_;
    }
    if (timestampLength_ == 0)
        MakePlainTimestamp();
    length = timestampLength_;
    return timestamp_;
}

const char* LogRecord::GetTimestamp(uint32_t flags)
{
    uint32_t length = 0;
    return TimestampFragment(flags, length);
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
    if (processIdLength_ == 0) {
        touched_ = true;
        // "(%lu) "
        char* p = processIdText_;
        *p++ = '(';
        p = PutDigits(p, ::GetCurrentProcessId(), 1);
        *p++ = ')';
        *p++ = ' ';
        *p = '\0';
        processIdLength_ = static_cast<uint32_t>(p - processIdText_);
    }
    return processIdText_;
}

const char* LogRecord::GetThreadIdText()
{
    if (threadIdLength_ == 0) {
        touched_ = true;
        // "%llu "
        char* p = PutDigits(threadIdText_, ::GetCurrentThreadId(), 1);
        *p++ = ' ';
        *p = '\0';
        threadIdLength_ = static_cast<uint32_t>(p - threadIdText_);
    }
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
