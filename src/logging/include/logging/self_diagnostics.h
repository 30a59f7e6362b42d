// The logging library's reports on itself, on the process-wide manager.
//
// Routine traces go to the channel "logging-trace" through the channel table
// (TraceLog, TraceInfo); writers that run inside a back end's Write use
// TraceDirect, which goes to the trace redirector only and never takes the
// channel-table lock. Failures that put log data at risk go to ReportPanic:
// the "panic" channel's back end when that channel exists, otherwise the
// debugger output, so a panic message is never silently lost.
//
// Any thread may call these, also from inside back ends; while the manager is
// closing they write nothing. A null format is reported as a failed assertion.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace Logging {

// The panic tracer's signature and the flags with which a panic record is
// rendered for the panic channel (OF_TZD, OF_DUMPERROR, OF_TID, OF_TIMESTAMP,
// OF_NATIVE_EOL).
inline constexpr uint32_t PANIC_LOGIC_STUB_SIGN = 0x62736C70;
inline constexpr uint32_t kPanicRecordFlags = 0x1000B4;

void TraceLog(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TraceInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TraceDirect(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportPanic(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Logging
