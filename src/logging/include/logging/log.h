// The writing entry of the logging library: the C entry points the rest of
// the program calls, the printf-style call-site function with its logging
// statements, and the small text-logging wrappers.
//
// Every entry point acts on the one process-wide logging manager, may be
// called from any thread, and never throws; a channel that cannot be found
// simply writes nothing. Channel arguments: null or "" is the default
// channel; a name may carry '#' and a sub-channel name; "re:<regex>" addresses
// every channel whose whole name matches (see logging/manager.h).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "logging/channel_config.h"
#include "logging/log_record.h"
#include "logging/name_tables.h"
#include "logging/tracer.h"

namespace Common {
class Error;
}

// C entry points.

// A formatted record (printf-style format with its arguments).
void log_vprint(const char* channel, int32_t level, Logging::SourceLocation location, const char* format,
                va_list args);
// A ready-text record: exactly `length` bytes of `text` (no NUL needed).
void log_write_text(const char* channel, int32_t level, const char* text, uint32_t length);
// True when a record of this level on this channel would be written.
bool log_check_level(const char* channel, int32_t level);
// Removes the channel (or every channel a pattern addresses); the no-channel
// marker removes every channel and answers 1.
int32_t log_remove_channel(const char* channel);
// A copy of the channel's configuration as a C structure that the caller
// frees with free(); its texts point into the live configuration. A null
// `config` answers 2.
int32_t log_get_channel_config(const char* channel, Logging::_log_channel_config** config);
// Creates or reconfigures the channel; a structure CreateConfig refuses
// answers 12.
int32_t log_tune_channel(const char* channel, const Logging::_log_channel_config* config);
int32_t log_set_default_channel(const char* channel);
// The manager's tracer interface (its reference operations do nothing).
Logging::log_tracer_if* log_get_error_logger();
// The library's allocator for the C structures it hands out.
void* log_malloc(size_t size);

namespace Logging {

// The call-site function behind the logging statements below.
void WriteFormatted(SourceLocation location, int32_t level, const char* channel, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Build a record and hand it to the channel table, or with `redirect` only
// to the trace redirector. Records of level 5 and above use a static record
// when one is free, so a critical message costs no stack for the record.
void WriteFormattedRecord(const char* channel, int32_t level, const SourceLocation* location, const char* format,
                          va_list args, bool redirect);
void WriteTextRecord(const char* channel, int32_t level, const char* text, uint32_t length);
void WriteWideRecord(const char* channel, int32_t level, uint16_t facility, uint16_t code, const wchar_t* text,
                     uint32_t extra1, uint32_t extra2);
void WriteErrorRecord(const char* channel, int32_t level, const Common::Error* error);

}  // namespace Logging

// Logging statements: a formatted record with the call's source location.
#define LOG_WRITE(level, channel, ...) \
    ::Logging::WriteFormatted(::Logging::SourceLocation{__FILE__, __func__, __LINE__}, (level), (channel), __VA_ARGS__)
#define LOG_DEBUG(channel, ...) LOG_WRITE(::Logging::LOG_LEVEL_DEBUG_TRACE, (channel), __VA_ARGS__)
#define LOG_INFO(channel, ...) LOG_WRITE(::Logging::LOG_LEVEL_INFORMATION, (channel), __VA_ARGS__)
#define LOG_WARNING(channel, ...) LOG_WRITE(::Logging::LOG_LEVEL_WARNING, (channel), __VA_ARGS__)
#define LOG_ERROR(channel, ...) LOG_WRITE(::Logging::LOG_LEVEL_ERROR_TRACE, (channel), __VA_ARGS__)

namespace Common {

// One information record each through log_write_text (channel null: the
// default channel); an empty text writes nothing.
void LogInfoText(const char* channel, const char* text);
void LogInfoFormat1(const char* channel, const std::string& pattern, const std::string& argument);
void LogInfoFormat1Wide(const char* channel, const std::string& pattern, const std::wstring& argument);
// The whole-chain text of the error.
void LogInfoError(const char* channel, const Error& error);

}  // namespace Common
