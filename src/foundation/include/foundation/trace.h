// Trace hooks: the process-wide place where the core libraries hand
// diagnostic texts and errors to whoever listens.
//
// Each trace call passes its data to the matching callback when the level is
// not below the threshold and tracing is not switched off, and then, always,
// to the sink when one is set. By default the threshold is 2, tracing is on,
// the error callback renders the error's text and drops it, the text
// callbacks do nothing and there is no sink, so a trace has no visible
// effect until hooks are installed.
//
// The hooks are read without locks: install them before any thread traces.
// The assertion reporter hands its event reports to TraceText (level 5,
// values 0 and 27).
#pragma once

#include <cstdint>

namespace Common {

class Error;

// A tagged trace argument: a type number 0 to 11 and up to three payload
// words. Types 4, 7, 10 and 11 own a heap block (new[]) held in the first
// word; type 7 is a copy of a narrow, NUL-terminated text; type 9 is empty.
struct TraceValue {
    static constexpr int32_t kNarrowText = 7;
    static constexpr int32_t kEmpty = 9;
    static constexpr int32_t kLastType = 11;

    int32_t type = kEmpty;
    uintptr_t payload[3] = {};

    TraceValue() = default;
    ~TraceValue() { Clear(); }
    TraceValue(const TraceValue&) = delete;
    TraceValue& operator=(const TraceValue&) = delete;
    TraceValue(TraceValue&& other) noexcept;
    TraceValue& operator=(TraceValue&& other) noexcept;

    // Frees owned data and makes the value empty. A type above 11 is
    // reported and only emptied.
    void Clear();
    // Type 7 with a copy of `text`; a null text gives a null payload.
    void SetString(const char* text);
    // The text of a type 7 value, else null.
    const char* GetString() const;
};

struct TraceArgument {
    const char* name;
    TraceValue value;
};

using TraceErrorCallback = void (*)(int level, const Error& error);
using TraceCallback = void (*)(int level, int codeHigh, int codeLow, const wchar_t* text);
using TraceArgsCallback = void (*)(int level, int codeHigh, int codeLow, const wchar_t* text,
                                   const TraceArgument* arguments, int count);

// Receives every trace, whatever its level.
class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void TraceError(int level, const Error& error) = 0;
    virtual void Trace(int level, int codeHigh, int codeLow, const wchar_t* text) = 0;
    virtual void TraceWithArgs(int level, int codeHigh, int codeLow, const wchar_t* text,
                               const TraceArgument* arguments, int count) = 0;
};

struct TraceHooks {
    int threshold;
    bool switchedOff;
    TraceErrorCallback error;  // null: the default
    TraceCallback text;        // null: the default
    TraceArgsCallback textWithArgs;  // null: the default
    TraceSink* sink;           // not owned; null: none
};

// The hooks in force; null callbacks in SetTraceHooks restore the defaults.
TraceHooks GetTraceHooks();
void SetTraceHooks(const TraceHooks& hooks);

void TraceError(int level, const Error& error);
void Trace(int level, int codeHigh, int codeLow, const wchar_t* text);
void TraceWithArgs(int level, int codeHigh, int codeLow, const wchar_t* text, const TraceArgument* arguments,
                   int count);
// Widens the text byte by byte (each byte becomes the character of the same
// value) and traces it like Trace; a null text traces as empty. Its type is
// that of the assertion reporter's event callback.
void TraceText(int level, int codeHigh, int codeLow, const char* text);

// The halves of a 32-bit code, for the code arguments above.
constexpr uint16_t LowWord(uint32_t code)
{
    return static_cast<uint16_t>(code & 0xFFFFu);
}
constexpr uint16_t HighWord(uint32_t code)
{
    return static_cast<uint16_t>(code >> 16);
}

}  // namespace Common
