// Collects the agent-core library's log lines, every level, for one test.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "agentcore/zolk_log.h"

namespace agentcore_test {

// The log callback is process-wide, so a second live instance would take the lines away from the
// first. The object registers its own address, which is why it cannot be copied.
class ZolkLogCapture {
public:
    ZolkLogCapture()
    {
        ZirnelClient::SetZolkLogThreshold(ZirnelClient::kZolkLogDebug);
        ZirnelClient::SetZolkLogCallback(&Collect, reinterpret_cast<uintptr_t>(this));
    }
    ~ZolkLogCapture()
    {
        // Restores the library defaults, not the settings found at construction.
        ZirnelClient::SetZolkLogCallback(nullptr, 0);
        ZirnelClient::SetZolkLogThreshold(ZirnelClient::kZolkLogError);
    }
    ZolkLogCapture(const ZolkLogCapture&) = delete;
    ZolkLogCapture& operator=(const ZolkLogCapture&) = delete;

    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    size_t Count(const std::string& line) const
    {
        // Matches whole lines, level prefix included.
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
    }
    std::string All() const
    {
        std::string all;
        // Goes through Lines(), which locks; holding the non-recursive mutex here as well would
        // lock it twice.
        for (const std::string& line : Lines())
            all += line + "\n";
        return all;
    }

private:
    static void Collect(const char* line, uintptr_t user)
    {
        auto* self = reinterpret_cast<ZolkLogCapture*>(user);
        std::lock_guard lock(self->mutex_);
        // Stores a copy, because the logger's text ends with the call.
        self->lines_.emplace_back(line);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace agentcore_test
