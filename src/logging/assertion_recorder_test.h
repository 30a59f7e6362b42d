// Test helper: records the failed-assertion reports made while it lives.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/safe_assert.h"
#include "foundation/trace.h"

namespace Logging::Testing {

class AssertionRecorder {
public:
    AssertionRecorder()
    {
        ::setenv("VARONEL_SAFE_ASSERT", "event", 1);
        Common::Detail::ResetSafeAssertSettings();
        Reports().clear();
        Common::SetSafeAssertEventCallback(&Record);
    }
    ~AssertionRecorder()
    {
        Common::SetSafeAssertEventCallback(Common::TraceText);
        ::unsetenv("VARONEL_SAFE_ASSERT");
        Common::Detail::ResetSafeAssertSettings();
    }
    AssertionRecorder(const AssertionRecorder&) = delete;
    AssertionRecorder& operator=(const AssertionRecorder&) = delete;

    // True when an assertion of exactly this expression was reported.
    bool Asserted(const std::string& expression) const
    {
        for (const std::string& report : Reports())
            if (report.rfind("Assertion failed: " + expression + ",", 0) == 0)
                return true;
        return false;
    }
    size_t Count() const { return Reports().size(); }

private:
    static std::vector<std::string>& Reports()
    {
        static std::vector<std::string> reports;
        return reports;
    }
    static void Record(int, int, int, const char* text) { Reports().emplace_back(text != nullptr ? text : ""); }
};

}  // namespace Logging::Testing
