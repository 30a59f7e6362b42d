/*
 * Filters log lines by level and sends each one either to a registered callback or to standard
 * output. Threshold, callback and user word are process-wide atomics, so a change affects every
 * later ZolkLog call. LogZolkErrorException builds its line from an exception and passes through
 * the same filter at error level.
 */
#include "agentcore/zolk_log.h"

#include "agentcore/zolk_error.h"

#include <array>
#include <atomic>
#include <cstdio>

namespace {

// Indexed by level, so the order must follow the level numbers.
constexpr std::array<const char*, 4> kLevelPrefixes = {"level=err; message=", "level=warn; message=",
                                                       "level=inf; message=", "level=dbg; message="};

std::atomic<int> g_threshold{ZirnelClient::kZolkLogError};
std::atomic<ZirnelClient::ZolkLogCallback> g_callback{nullptr};
std::atomic<uintptr_t> g_userWord{0};

}  // namespace

void ZirnelClient::ZolkLog(int level, const std::string& text)
{
    // Levels above debug have no prefix: they are never written either.
    if (level < 0 || level > g_threshold.load() || level >= static_cast<int>(kLevelPrefixes.size()))
        return;
    const std::string line = kLevelPrefixes[static_cast<size_t>(level)] + text;
    if (const ZolkLogCallback callback = g_callback.load()) {
        // The pointer is valid only during the call, and the line has no newline.
        callback(line.c_str(), g_userWord.load());
        return;
    }
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void ZirnelClient::SetZolkLogThreshold(int threshold)
{
    g_threshold.store(threshold);
}

int ZirnelClient::GetZolkLogThreshold()
{
    return g_threshold.load();
}

void ZirnelClient::SetZolkLogCallback(ZolkLogCallback callback, uintptr_t userWord)
{
    // Stored first, so that a newly installed callback finds its word in place.
    g_userWord.store(userWord);
    g_callback.store(callback);
}

void ZirnelClient::LogZolkErrorException(const ZolkErrorException& error)
{
    std::string text = "zolk error: " + GetZolkErrorText(error.Code()) + " (rc=" + std::to_string(error.Code()) + ")";
    if (error.HttpStatus() != 0) {
        text += ", http = {.httpCode = " + std::to_string(error.HttpStatus()) + ", .domain = " + error.Domain() +
                ", .code = " + error.Reason() + "}";
    }
    ZolkLog(kZolkLogError, text);
}
