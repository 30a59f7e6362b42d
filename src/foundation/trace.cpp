/*
 * Keeps one program-wide set of trace hooks and passes errors, plain texts and texts with
 * arguments through it. The matching callback runs if the level reaches the threshold and
 * callbacks are not switched off; an installed sink is called afterwards whatever the level.
 * SetTraceHooks keeps the callbacks non-null, which the trace functions rely on. The code also
 * manages the value of a trace argument, which can own a heap copy of a text and hands it over
 * when moved.
 */
#include "foundation/trace.h"

#include <cstring>
#include <string>
#include <utility>

#include "foundation/error.h"
#include "foundation/safe_assert.h"

namespace {

void DefaultTraceError(int, const Common::Error& error)
{
    // Rendering the text keeps the cost of a trace the same whoever listens.
    const std::wstring text = Common::Error::FormatText(error);
    (void)text;
}

void DefaultTrace(int, int, int, const wchar_t*) {}

void DefaultTraceWithArgs(int, int, int, const wchar_t*, const Common::TraceArgument*, int) {}

// Constant-initialised, so traces made during static initialisation (the
// assertion reporter's) find them in place.
constinit Common::TraceHooks g_hooks{2, false, &DefaultTraceError, &DefaultTrace, &DefaultTraceWithArgs, nullptr};

// With threshold 2, level 2 passes and level 1 does not. Sink calls do not ask this.
bool Passes(int level)
{
    return level >= g_hooks.threshold && !g_hooks.switchedOff;
}

// For these types Clear frees payload[0] as a char array from new[].
bool OwnsBlock(int32_t type)
{
    return type == 4 || type == Common::TraceValue::kNarrowText || type == 10 || type == 11;
}

}  // namespace

Common::TraceValue::TraceValue(TraceValue&& other) noexcept
    : type(std::exchange(other.type, kEmpty)),
      payload{std::exchange(other.payload[0], 0), std::exchange(other.payload[1], 0),
              std::exchange(other.payload[2], 0)}
{
}

Common::TraceValue& Common::TraceValue::operator=(TraceValue&& other) noexcept
{
    // Without this test a self-move would free the block it is about to keep.
    if (this != &other) {
        Clear();
        type = std::exchange(other.type, kEmpty);
        for (int i = 0; i < 3; ++i)
            payload[i] = std::exchange(other.payload[i], 0);
    }
    return *this;
}

void Common::TraceValue::Clear()
{
    // An unknown type is reported and frees nothing, as payload[0] need not be a pointer then; the
    // value is still emptied below.
    if (type < 0 || type > kLastType)
        Common::AssertionFailed("0", __FILE__, __LINE__);
    else if (OwnsBlock(type))
        delete[] reinterpret_cast<char*>(payload[0]);
    type = kEmpty;
    payload[0] = payload[1] = payload[2] = 0;
}

// The text must not lie in this value's own block, because Clear runs before the copy. A null text
// still sets kNarrowText, with payload[0] left at 0.
void Common::TraceValue::SetString(const char* text)
{
    Clear();
    type = kNarrowText;
    if (text == nullptr)
        return;
    const size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    payload[0] = reinterpret_cast<uintptr_t>(copy);
}

const char* Common::TraceValue::GetString() const
{
    return type == kNarrowText ? reinterpret_cast<const char*>(payload[0]) : nullptr;
}

Common::TraceHooks Common::GetTraceHooks()
{
    return g_hooks;
}

// The sink may stay null and is not copied, so it must outlive its installation.
void Common::SetTraceHooks(const TraceHooks& hooks)
{
    g_hooks = hooks;
    if (g_hooks.error == nullptr)
        g_hooks.error = &DefaultTraceError;
    if (g_hooks.text == nullptr)
        g_hooks.text = &DefaultTrace;
    if (g_hooks.textWithArgs == nullptr)
        g_hooks.textWithArgs = &DefaultTraceWithArgs;
}

void Common::TraceError(int level, const Error& error)
{
    if (Passes(level))
        g_hooks.error(level, error);
    if (g_hooks.sink != nullptr)
        g_hooks.sink->TraceError(level, error);
}

void Common::Trace(int level, int codeHigh, int codeLow, const wchar_t* text)
{
    if (Passes(level))
        g_hooks.text(level, codeHigh, codeLow, text);
    if (g_hooks.sink != nullptr)
        g_hooks.sink->Trace(level, codeHigh, codeLow, text);
}

void Common::TraceWithArgs(int level, int codeHigh, int codeLow, const wchar_t* text, const TraceArgument* arguments,
                           int count)
{
    if (Passes(level))
        g_hooks.textWithArgs(level, codeHigh, codeLow, text, arguments, count);
    if (g_hooks.sink != nullptr)
        g_hooks.sink->TraceWithArgs(level, codeHigh, codeLow, text, arguments, count);
}

void Common::TraceText(int level, int codeHigh, int codeLow, const char* text)
{
    std::wstring wide;
    // The step through unsigned char keeps byte 0xFF as 0x00FF where char is signed. Null gives an
    // empty text.
    for (const char* p = text; p != nullptr && *p != '\0'; ++p)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    Trace(level, codeHigh, codeLow, wide.c_str());
}
