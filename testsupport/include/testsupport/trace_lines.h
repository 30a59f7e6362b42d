// Keeps the texts traced (Common::Trace) while it lives, whatever their
// level, or only those of one module (the code's high word), through the
// trace hooks' sink; the hooks in force before are put back when it ends. Install it on the test's thread before the code under
// test traces: the hooks are read without locks. Header-only: tests that
// include it link the foundation library.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/trace.h"

namespace testsupport {

class TraceLines : public Common::TraceSink {
public:
    explicit TraceLines(std::optional<int> codeHigh = std::nullopt)
        : codeHigh_(codeHigh), saved_(Common::GetTraceHooks())
    {
        Common::TraceHooks hooks = saved_;
        hooks.sink = this;
        Common::SetTraceHooks(hooks);
    }
    ~TraceLines() override { Common::SetTraceHooks(saved_); }
    TraceLines(const TraceLines&) = delete;
    TraceLines& operator=(const TraceLines&) = delete;

    void TraceError(int, const Common::Error&) override {}
    void Trace(int, int codeHigh, int, const wchar_t* text) override
    {
        if (!codeHigh_ || *codeHigh_ == codeHigh)
            lines.emplace_back(text != nullptr ? text : L"");
    }
    void TraceWithArgs(int, int, int, const wchar_t*, const Common::TraceArgument*, int) override {}

    std::vector<std::wstring> lines;

private:
    std::optional<int> codeHigh_;
    Common::TraceHooks saved_;
};

}  // namespace testsupport
