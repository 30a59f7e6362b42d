// Scripted attempts for the tests of the retry loops: each attempt moves the
// driven tick count by its cost and fails as scripted (or succeeds).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agentcore/zolk_error.h"
#include "testsupport/platform_skip.h"
#ifndef _WIN32
#include "winsim/thread_control.h"
#else
// On Windows the tick count cannot be driven: the loops' tests skip there.
namespace winsim {
inline void UseManualTicks(ULONGLONG) {}
inline void UseRealTicks() {}
inline void AdvanceTicks(ULONGLONG) {}
}  // namespace winsim
#endif

namespace agentcore_test {

// A failure from an HTTP reply: the status's code, "body <status>" as message.
inline ZirnelClient::ZolkErrorException HttpError(int status, std::string reason = "", std::string domain = "")
{
    return ZirnelClient::ZolkErrorException(ZirnelClient::StatusToZolkCode(static_cast<unsigned>(status)),
                                            "body " + std::to_string(status), std::move(domain), std::move(reason),
                                            status, "");
}

// A failure the library found itself: "failure <code>" as message.
inline ZirnelClient::ZolkErrorException CodeError(int code)
{
    return ZirnelClient::ZolkErrorException(code, "failure " + std::to_string(code), "", "", 0, "");
}

struct Step {
    unsigned costMs;                                        // clock moved during the attempt
    std::optional<ZirnelClient::ZolkErrorException> error;  // none = success
};

class Script {
public:
    explicit Script(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}
    std::function<void()> Call()
    {
        return [this] {
            ++calls;
            ASSERT_FALSE(steps_.empty()) << "more attempts than scripted";
            Step step = steps_.front();
            steps_.pop_front();
            winsim::AdvanceTicks(step.costMs);
            if (step.error)
                throw *step.error;
        };
    }
    int calls = 0;

private:
    std::deque<Step> steps_;
};

// A test on the driven tick count, started near the count's 32-bit wrap so
// that every budget check crosses it.
class DrivenTicksTest : public ::testing::Test {
protected:
    static constexpr ULONGLONG kStart = 0xFFFFF000ull;
    void SetUp() override
    {
        if (testsupport::kRealWindows)
            GTEST_SKIP() << "the tick count of a real system cannot be driven";
        winsim::UseManualTicks(kStart);
    }
    void TearDown() override { winsim::UseRealTicks(); }
    ULONGLONG Elapsed() const { return GetTickCount64() - kStart; }
};

}  // namespace agentcore_test
