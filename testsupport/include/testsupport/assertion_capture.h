// Collects failed-assertion reports, from any thread, while it lives.
//
// Only the event action runs meanwhile (no debug output, no stderr, no
// stack trace), so a test sees exactly the reports its code made. Header-only:
// tests that include it link the foundation library.
#pragma once

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include "foundation/safe_assert.h"
#include "foundation/trace.h"

namespace testsupport {

class AssertionCapture {
public:
    AssertionCapture()
    {
        ::SetEnvironmentVariableA("VARONEL_SAFE_ASSERT", "event");
        Common::Detail::ResetSafeAssertSettings();
        {
            std::lock_guard lock(Lock());
            Store().clear();
        }
        Common::SetSafeAssertEventCallback(&Record);
    }
    ~AssertionCapture()
    {
        Common::SetSafeAssertEventCallback(&Common::TraceText);
        ::SetEnvironmentVariableA("VARONEL_SAFE_ASSERT", nullptr);
        Common::Detail::ResetSafeAssertSettings();
    }
    AssertionCapture(const AssertionCapture&) = delete;
    AssertionCapture& operator=(const AssertionCapture&) = delete;

    // The reports so far ("Assertion failed: <expression>, file <f>, line <n>").
    static std::vector<std::string> Reports()
    {
        std::lock_guard lock(Lock());
        return Store();
    }
    std::vector<std::string> Taken() const { return Reports(); }

    // The expressions of the reports so far, in order.
    static std::vector<std::string> Expressions()
    {
        std::vector<std::string> result;
        const std::string prefix = "Assertion failed: ";
        for (const std::string& report : Reports()) {
            const size_t end = report.rfind(", file ");
            if (report.compare(0, prefix.size(), prefix) == 0 && end != std::string::npos)
                result.push_back(report.substr(prefix.size(), end - prefix.size()));
        }
        return result;
    }
    // How many reports name exactly this expression.
    static int Count(const std::string& expression)
    {
        int count = 0;
        for (const std::string& report : Reports())
            if (report.rfind("Assertion failed: " + expression + ", file ", 0) == 0)
                ++count;
        return count;
    }
    static bool Reported(const std::string& expression) { return Count(expression) > 0; }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Store()
    {
        static std::vector<std::string> reports;
        return reports;
    }
    static void Record(int, int, int, const char* text)
    {
        std::lock_guard lock(Lock());
        Store().push_back(text != nullptr ? text : "");
    }
};

}  // namespace testsupport
