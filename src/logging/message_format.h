// The printf-style formatting of log messages.
//
// Nearly every message uses only text, integers and strings; the C library's
// vsnprintf sets up a whole stream for each call and costs several times the
// work itself. The conversions messages use are written here directly; any
// other (floating point, pointers, wide strings, positional arguments, the
// flags '+', ' ', '#', an integer precision, a null string...) goes to
// vsnprintf itself, so the text is always the same, byte for byte, as
// vsnprintf's.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace Logging::Detail {

// As vsnprintf(out, size, format, args) followed by forcing out[size - 1] to
// NUL; answers strlen(out). `size` must be at least 1; a null format gives the
// empty text. `args` is not consumed (the caller's list stays as it was).
size_t FormatMessageText(char* out, size_t size, const char* format, va_list args);

// The direct path alone: false (the contents of `out` undefined) when the
// format asks for something it leaves to vsnprintf or the text does not fit
// into size - 1 characters; otherwise the text, NUL-terminated, and its
// length. `args` is not consumed.
bool TryFormatMessageDirect(char* out, size_t size, const char* format, va_list args, size_t& length);

}  // namespace Logging::Detail
