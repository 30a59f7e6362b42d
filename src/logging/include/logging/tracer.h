// The tracer interface: a table of five C function pointers through which C
// code and other libraries hand records to the logging library. Every
// operation takes the table itself as its first argument, so an implementer
// puts the table first in its object and uses the object as the interface.
//
// The logging manager hands out its own table (log_get_error_logger); the
// panic channel and custom channels use the same type.
#pragma once

#include <cstdint>

namespace Common {
class Error;
}

namespace Logging {

struct log_tracer_if {
    // Adds a reference; answers the count before the increment.
    int32_t (*AddRef)(log_tracer_if* self);
    // Drops a reference; answers the count after the decrement.
    int32_t (*Release)(log_tracer_if* self);
    // A wide-text record. Channel null is the default channel.
    void (*TraceWide)(log_tracer_if* self, const char* channel, int32_t level, uint16_t facility, uint16_t code,
                      const wchar_t* text);
    // The same with two extra values for the wide-text hook.
    void (*TraceWideEx)(log_tracer_if* self, const char* channel, int32_t level, uint16_t facility, uint16_t code,
                        const wchar_t* text, uint32_t extra1, uint32_t extra2);
    // An error record; the error is only read during the call.
    void (*TraceError)(log_tracer_if* self, const char* channel, int32_t level, const Common::Error* error);
};

}  // namespace Logging
