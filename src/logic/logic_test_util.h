// Helpers of the logic tests: scripted operations, a bounded message pump
// and the default log channel written into the test's machine.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/thread.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "logic/operation.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"

namespace logic_test {

// The code of the errors the operations' tests make up.
inline constexpr uint32_t kTestError = 0x627584;

// A file's bytes.
inline std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Every wait of these tests is bounded: a hang fails the test instead.
inline constexpr uint32_t kLimitMs = 10000;

// Serves the calling thread's messages (posted and sent) until `done` holds
// or the time runs out; answers `done()`.
inline bool PumpUntil(const std::function<bool()>& done, uint32_t milliseconds = kLimitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    MSG msg;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (done())
            return true;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// Serves messages for a while (to see that nothing more comes).
inline void PumpFor(uint32_t milliseconds)
{
    PumpUntil([] { return false; }, milliseconds);
}

// An operation whose behaviour a test scripts. Shared state lives in the
// test's Journal so it can be read after the batch dropped the operation.
struct Journal {
    std::mutex lock;
    std::vector<std::string> events;  // "name:execute", "name:cancel"
    std::vector<DWORD> threads;       // threads that executed operations

    void Add(const std::string& event)
    {
        std::lock_guard guard(lock);
        events.push_back(event);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard guard(lock);
        return events;
    }
    int Count(const std::string& event)
    {
        std::lock_guard guard(lock);
        int count = 0;
        for (const auto& e : events)
            count += e == event ? 1 : 0;
        return count;
    }
};

class ScriptedOperation : public EnterpriseInstaller::Operation {
public:
    enum class Kind {
        Succeed,
        Fail,           // throws `error`
        Block,          // waits until released or cancelled; a cancel throws the cancel error
        BlockIgnoring,  // waits until released; a cancel is noted and ignored
        Run,            // runs `body` on the worker
    };

    ScriptedOperation(Journal& journal, std::string name, Kind kind = Kind::Succeed)
        : journal_(journal), name_(std::move(name)), kind_(kind)
    {
    }

    std::string GetName() const override { return name_; }

    void Execute(EnterpriseInstaller::OperationHandler&) override
    {
        {
            std::lock_guard guard(journal_.lock);
            journal_.events.push_back(name_ + ":execute");
            journal_.threads.push_back(::GetCurrentThreadId());
        }
        executing.Set();
        switch (kind_) {
        case Kind::Succeed: return;
        case Kind::Fail: throw error;
        case Kind::Run: body(); return;
        case Kind::Block: {
            const HANDLE handles[] = {release.GetHandle(), cancelled.GetHandle()};
            if (::WaitForMultipleObjects(2, handles, FALSE, kLimitMs) != WAIT_OBJECT_0)
                throw VexaInstaller::MakeCancelledError(COMMON_LOCATION);
            return;
        }
        case Kind::BlockIgnoring:
            release.Wait(kLimitMs);
            return;
        }
    }

    void Cancel() override
    {
        journal_.Add(name_ + ":cancel");
        cancelled.Set();
    }

    Common::Error error;
    std::function<void()> body;
    Common::Event executing{true, false};
    Common::Event release{true, false};
    Common::Event cancelled{true, false};

private:
    Journal& journal_;
    std::string name_;
    Kind kind_;
};

using testsupport::LogCapture;

}  // namespace logic_test
