// What the wizard module's tests share: top-level windows of the test's own
// and waiting for a window finder while serving the messages it sends.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "wizard/execute_unelevated.h"

namespace wizard_test {

// A bound far above any honest wait, even with the Wine run's ~40 programs
// side by side.
inline constexpr std::chrono::seconds kBound{20};

// A shown top-level window with a title, destroyed with the object.
class TopWindow {
public:
    explicit TopWindow(const wchar_t* title)
    {
        static const ATOM kClass = [] {
            WNDCLASSEXW info{};
            info.cbSize = sizeof(info);
            info.lpfnWndProc = ::DefWindowProcW;
            info.hInstance = ::GetModuleHandleW(nullptr);
            info.lpszClassName = L"WizardTestTopWindow";
            return ::RegisterClassExW(&info);
        }();
        handle_ = ::CreateWindowExW(0, MAKEINTATOM(kClass), title, WS_OVERLAPPED, 20, 20, 240, 120, nullptr,
                                    nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (handle_ != nullptr)
            ::ShowWindow(handle_, SW_SHOW);
    }
    ~TopWindow()
    {
        if (handle_ != nullptr)
            ::DestroyWindow(handle_);
    }
    TopWindow(const TopWindow&) = delete;
    TopWindow& operator=(const TopWindow&) = delete;

    HWND Handle() const { return handle_; }

private:
    HWND handle_ = nullptr;
};

// Serves this thread's messages (a finder asks this thread's windows for
// their titles) until the finder has ended or `bound` has passed; answers
// how it ended (Running when the bound passed first).
inline VexaInstaller::WindowFinder::End WaitServing(VexaInstaller::WindowFinder& finder,
                                                    std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        const auto end = finder.State();
        if (end != VexaInstaller::WindowFinder::End::Running || std::chrono::steady_clock::now() >= deadline)
            return end;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

}  // namespace wizard_test
