/*
 * Writes log records to the debugger output and to the console. Both back ends emit the optional
 * fragments (time stamp, process name, process id, thread id) through EmitFragments and then the
 * formatted body. The debugger back end sends each piece as a separate string. The console back
 * end first chooses the stream and writes plainly when no colour is involved; otherwise a
 * ConsoleColours object applies the highlight and any escapes found in the body, and is reset at
 * the end.
 */
#include "logging/backend.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>

#include "logging/name_tables.h"

namespace {

const char* HighlightEscape(int32_t level)
{
    // Levels rise with severity, so the tests run upwards and what is left lies above warning. The
    // colours are grey, green, yellow and red.
    if (level < Logging::LOG_LEVEL_INFORMATION)
        return "\033[1;30m";
    if (level == Logging::LOG_LEVEL_INFORMATION)
        return "\033[1;32m";
    if (level == Logging::LOG_LEVEL_WARNING)
        return "\033[1;33m";
    return "\033[1;31m";
}

// The line fragments before the body, each present when its flag is configured.
template <class Emit>
void EmitFragments(Logging::LogRecord& record, uint32_t configured, uint32_t effective, Emit emit)
{
    if ((configured & Logging::OF_TIMESTAMP) != 0)
        emit(record.GetTimestamp(effective));
    if ((configured & Logging::OF_PNAME) != 0)
        emit(Logging::LogRecord::GetProcessName());
    if ((configured & Logging::OF_PID) != 0)
        emit(record.GetProcessIdText());
    if ((configured & Logging::OF_TID) != 0)
        emit(record.GetThreadIdText());
}

bool IsEscapeBodyChar(char c)
{
    return (c >= '0' && c <= '9') || c == ';';
}

// Writes a body that carries escapes: complete colour escapes are applied to
// the console, anything else that starts like one is dropped.
void WriteEscapedBody(const char* body, uint32_t length, FILE* stream, Logging::ConsoleColours& colours)
{
    uint32_t i = 0;
    while (i < length) {
        // An ESC that is the last byte or has no '[' after it is written as ordinary text.
        if (body[i] != '\x1b' || i + 1 >= length || body[i + 1] != '[') {
            std::fputc(static_cast<unsigned char>(body[i]), stream);
            ++i;
            continue;
        }
        std::string escape(body + i, 2);
        i += 2;
        while (i < length && IsEscapeBodyChar(body[i]))
            escape.push_back(body[i++]);
        if (i >= length) {
            // Cut off by the end of the body: harmless to apply, and it does nothing.
            colours.Apply(escape.c_str());
            break;
        }
        // The final byte is consumed whatever it is. ESC[1;31m is collected and applied as a
        // colour, while ESC[2K disappears from the output, its K included.
        const char last = body[i++];
        if (last == 'm') {
            escape.push_back(last);
            colours.Apply(escape.c_str());
        }
    }
}

}  // namespace

int Logging::DebuggerBackend::Write(LogRecord& record)
{
    const uint32_t configured = config_.flags;
    const uint32_t effective = GetEffectiveFlags();
    EmitFragments(record, configured, effective, [](const char* fragment) { ::OutputDebugStringA(fragment); });
    uint32_t length = 0;
    const char* body = record.FormatBody(effective, GetPrefix(), length);
    // OutputDebugStringA needs a terminated string, while the body comes with a length; the copy
    // adds the terminator.
    if (body != nullptr)
        ::OutputDebugStringA(std::string(body, length).c_str());
    return 0;
}

void Logging::DebuggerBackend::RegisterProperties()
{
    ClearProperties();
}

int Logging::ConsoleBackend::Write(LogRecord& record)
{
    const uint32_t configured = config_.flags;
    const uint32_t effective = GetEffectiveFlags();
    const int32_t level = record.GetLevel();
    const char* highlight = (configured & OF_HIGHLIGHT) != 0 ? HighlightEscape(level) : nullptr;
    uint32_t length = 0;
    const char* body = record.FormatBody(effective, GetPrefix(), length);
    if (body == nullptr)
        length = 0;
    // Warnings and above go to stderr unless OF_NOSTDERR is set; lower levels go to stdout.
    const bool toStdErr = level >= LOG_LEVEL_WARNING && (configured & OF_NOSTDERR) == 0;
    FILE* stream = toStdErr ? stderr : stdout;
    // The length test comes first because body may be null, and length was set to 0 for that case.
    const bool hasEscape = length != 0 && std::memchr(body, '\x1b', length) != nullptr;
    const auto put = [stream](const char* fragment) { std::fputs(fragment, stream); };

    if (highlight == nullptr && !hasEscape) {
        EmitFragments(record, configured, effective, put);
        if (length != 0)
            std::fwrite(body, 1, length, stream);
        // Flushed for each record, so that a line does not wait in the stream's buffer when the
        // output goes to a file or a pipe.
        std::fflush(stream);
        return 0;
    }

    ConsoleColours colours(toStdErr);
    if (highlight != nullptr)
        colours.Apply(highlight);
    EmitFragments(record, configured, effective, put);
    if (!hasEscape) {
        if (length != 0)
            std::fwrite(body, 1, length, stream);
    } else {
        WriteEscapedBody(body, length, stream, colours);
    }
    if (highlight != nullptr)
        colours.Apply("\033[0m");
    std::fflush(stream);
    colours.Reset();
    return 0;
}

void Logging::ConsoleBackend::RegisterProperties()
{
    ClearProperties();
}
