#include "logic/ui_thread_call.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

#include "foundation/error.h"
#include "logic_test_util.h"

namespace {

LRESULT CALLBACK CallFrontEndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == VexaInstaller::kMsgRunOnUiThread)
        return VexaInstaller::HandleRunOnUiThread(wParam, lParam);
    return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeFrontEndWindow()
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &CallFrontEndProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"UiThreadCallFrontEnd";
    ::RegisterClassExW(&windowClass);
    return ::CreateWindowExW(0, L"UiThreadCallFrontEnd", L"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

// The worker's question runs on the window's thread while the worker waits,
// and its answer (a dialog's result: 13 for "YES") comes back to the worker.
TEST(RunOnUiThread, TheFunctionRunsOnTheWindowsThreadAndTheWorkerWaits)
{
    HWND window = MakeFrontEndWindow();
    ASSERT_NE(window, nullptr);
    const DWORD uiThread = ::GetCurrentThreadId();
    std::atomic<DWORD> ranOn{0};
    std::atomic<intptr_t> answer{-1};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        answer = VexaInstaller::RunOnUiThread(window, [&] {
            ranOn = ::GetCurrentThreadId();
            return intptr_t{13};
        });
        done = true;
    });
    EXPECT_TRUE(logic_test::PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(ranOn.load(), uiThread);
    EXPECT_EQ(answer.load(), 13);

    // A failing function answers 0 instead of unwinding through the window.
    done = false;
    std::thread failing([&] {
        answer = VexaInstaller::RunOnUiThread(window, []() -> intptr_t {
            throw Common::Error(COMMON_LOCATION, 0x627530);
        });
        done = true;
    });
    EXPECT_TRUE(logic_test::PumpUntil([&] { return done.load(); }));
    failing.join();
    EXPECT_EQ(answer.load(), 0);

    // A stray 1035 without the marker runs nothing.
    EXPECT_EQ(::SendMessageW(window, VexaInstaller::kMsgRunOnUiThread, 0, 0), 0);
    ::DestroyWindow(window);
    // The window is gone: the worker is answered 0 at once.
    EXPECT_EQ(VexaInstaller::RunOnUiThread(window, [] { return intptr_t{13}; }), 0);
}

}  // namespace
