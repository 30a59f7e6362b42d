// One log message on its way from the caller to every back end that writes
// it, and the text forms of a line: time stamp, process and thread
// identification, signature, message prefix, source location and line end,
// each governed by an output flag (logging/name_tables.h).
//
// A record is private to the thread that builds it (the static records of the
// entry points are held by one thread at a time). Its caches (time, texts,
// body) are filled on first need and shared by every back end it reaches, so
// all of them show the same time stamp; the text and body are computed once
// per flag set and prefix. Nothing here throws.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/date_time.h"

namespace Common {
class Error;
}

namespace Logging {

// The no-channel marker: a channel argument that addresses nothing.
inline const char* const kNoChannel = reinterpret_cast<const char*>(~uintptr_t{0});

// Where a formatted record was written.
struct SourceLocation {
    const char* file = nullptr;      // the source path as the compiler gives it
    const char* function = nullptr;
    int32_t line = 0;
};

// The message prefix a back end hands to the formatter: the text (null when
// empty) and whether it is constant (needs no per-record expansion).
struct MessagePrefix {
    const char* text = nullptr;
    bool constant = true;
};

class LogRecord {
public:
    enum class Kind { None, WideText, Error, Formatted, ReadyText };

    static constexpr uint32_t kBufferSize = 16384;

    LogRecord() = default;
    ~LogRecord();
    LogRecord(const LogRecord&) = delete;
    LogRecord& operator=(const LogRecord&) = delete;

    // Each Init makes the record a fresh one of that kind (earlier contents
    // and caches are dropped). Texts, error, location and format are not
    // copied: they must outlive the record. `args` is copied.
    void InitFormatted(const char* channel, int32_t level, const SourceLocation* location, const char* format,
                       va_list args);
    void InitWideText(const char* channel, int32_t level, uint16_t facility, uint16_t code, const wchar_t* text,
                      uint32_t extra1 = 0, uint32_t extra2 = 0);
    void InitError(const char* channel, int32_t level, const Common::Error* error);
    // The text need not end with NUL; exactly `length` bytes are used.
    void InitReadyText(const char* channel, int32_t level, const char* text, uint32_t length);
    // Back to an empty record, freeing a heap body.
    void Clear();

    Kind GetKind() const { return kind_; }
    // The caller's channel argument unchanged (may carry '#', may be null).
    const char* GetChannel() const { return channel_; }
    int32_t GetLevel() const { return level_; }
    uint16_t GetFacility() const { return facility_; }
    uint16_t GetCode() const { return code_; }
    const Common::Error* GetError() const { return error_; }
    // The wide text of a wide-text record (null otherwise) and its two extra
    // values.
    const wchar_t* GetWideText() const { return wideText_; }
    uint32_t GetExtra1() const { return extra_[0]; }
    uint32_t GetExtra2() const { return extra_[1]; }

    // The channel cut at the first '#'; null for a null channel.
    const char* GetChannelName();
    // The part after the first '#', or the empty text.
    std::string GetSubChannel() const;

    // The message text for these flags; `changed` tells whether it was
    // rendered anew by this call.
    const std::string& GetText(uint32_t flags, bool* changed = nullptr);
    // The body: signature, prefix, text, ready text and line end. The pointer
    // stays valid until the record is formatted again or destroyed.
    const char* FormatBody(uint32_t flags, const MessagePrefix& prefix, uint32_t& length);
    // The whole line (time stamp, process name, process id, thread id, body,
    // each as the flags ask) into `out`, exactly its bytes; answers its length.
    uint32_t FormatLine(uint32_t flags, const MessagePrefix& prefix, std::vector<char>& out);

    // Line fragments for back ends that assemble lines themselves. The time
    // stamp is the ISO form with the zone designator when the flags carry
    // OF_TZD, else the plain form; both end with a blank.
    const char* GetTimestamp(uint32_t flags);
    // StripExtension of the executable's name, computed once per process.
    static const char* GetProcessName();
    const char* GetProcessIdText();  // "(pid) "
    const char* GetThreadIdText();   // "tid "

    bool IsRedirected() const { return redirected_; }
    void MarkRedirected() { redirected_ = touched_ = true; }

    // The record's time (local fields); taken from the clock the first time a
    // time stamp is needed unless set before. A set time counts as an instant:
    // its local fields are derived in the zone in force when they are needed.
    const Common::DateTime& GetTime();
    void SetTime(const Common::DateTime& time);

private:
    // The message text is rendered at this offset in the buffer, so that the
    // line fragments, the signature and a short prefix can be put in front of it
    // and the line end behind it without moving or copying the text.
    static constexpr uint32_t kHeadRoom = 256;
    static constexpr uint32_t kTailRoom = 2;  // "\r\n"; the NUL has its place in kBufferSize

    void ResetCaches();
    void ReadClock();
    // Renders the text for these flags unless it is current; true when it
    // was rendered anew (the body must then be built again).
    bool RenderText(uint32_t flags);
    void RenderFormatted(uint32_t flags);
    uint32_t AppendLocation(char* text, uint32_t length, uint32_t flags);
    char* ReserveHeapBody(uint32_t length);
    const char* TimestampFragment(uint32_t flags, uint32_t& length);
    void MakePlainTimestamp();
    void MakeIsoTimestamp();

    // False while the record is as constructed (or cleared): Clear then has
    // nothing to reset. Every operation that changes the record sets it.
    bool touched_ = false;
    const char* channel_ = nullptr;
    int32_t level_ = 0;
    uint16_t facility_ = 0;
    uint16_t code_ = 0;
    std::string baseChannel_;
    bool baseChannelReady_ = false;
    Kind kind_ = Kind::None;
    const wchar_t* wideText_ = nullptr;
    uint32_t extra_[2] = {0, 0};
    const Common::Error* error_ = nullptr;
    const SourceLocation* location_ = nullptr;
    const char* format_ = nullptr;
    va_list args_;
    bool hasArgs_ = false;
    const char* readyText_ = nullptr;
    uint32_t readyLength_ = 0;
    // The clock is read once per record (UTC seconds and milliseconds); the
    // local fields are derived from that one reading.
    int64_t clockSeconds_ = 0;
    int32_t clockMilliseconds_ = 0;
    bool clockReady_ = false;
    bool timeSet_ = false;
    Common::DateTime time_;
    bool timeReady_ = false;
    // Line fragments; a length of 0 means not made yet.
    uint32_t timestampLength_ = 0;
    uint32_t isoTimestampLength_ = 0;
    char timestamp_[32];
    char isoTimestamp_[48];
    uint32_t threadIdLength_ = 0;
    uint32_t processIdLength_ = 0;
    char threadIdText_[24];
    char processIdText_[24];
    // The current text: in the buffer (formatted records) or in text_.
    uint32_t textFlags_ = 0;
    bool textReady_ = false;
    const char* textData_ = "";
    uint32_t textLength_ = 0;
    std::string text_;
    char* body_ = nullptr;
    uint32_t bodyLength_ = 0;
    uint32_t bodyFlags_ = 0;
    std::string bodyPrefix_;
    bool bodyPrefixConstant_ = true;
    std::vector<char> heapBody_;
    bool redirected_ = false;
    char buffer_[kHeadRoom + kBufferSize + kTailRoom];
};

namespace Detail {

// The time zone designator "+hh:mm " for a difference local minus UTC.
std::string FormatZoneDesignator(int64_t differenceSeconds);
// Forgets the process-wide caches (process name, zone designator) so they
// are computed again; for tests that change the zone.
void ResetRecordCaches();

}  // namespace Detail

}  // namespace Logging
