// The agent-core client library's own small log. Lines at or below the
// threshold (0 at start: errors only) go to the callback when one is set,
// else to standard output. The settings are process-wide; lines of several
// threads may interleave.
#pragma once

#include <cstdint>
#include <string>

namespace ZirnelClient {

class ZolkErrorException;

enum ZolkLogLevel : int {
    kZolkLogError = 0,
    kZolkLogWarning = 1,
    kZolkLogInformation = 2,
    kZolkLogDebug = 3,
};

// Called with the finished line (prefix and text) and the user word.
using ZolkLogCallback = void (*)(const char* line, uintptr_t userWord);

// Writes "<level's prefix><text>" unless the level is negative or above the
// threshold. Callers pass texts with secrets already masked.
void ZolkLog(int level, const std::string& text);

// The log settings (nothing in the program changes them; tests do).
void SetZolkLogThreshold(int threshold);
int GetZolkLogThreshold();
void SetZolkLogCallback(ZolkLogCallback callback, uintptr_t userWord);

// The error-level line of an exception: "zolk error: <text> (rc=<code>)",
// and the server's part when it came from an HTTP reply.
void LogZolkErrorException(const ZolkErrorException& error);

}  // namespace ZirnelClient
