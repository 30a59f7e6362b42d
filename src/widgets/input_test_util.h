// Input as the user makes it, for the tests that drive a widget host:
// SendInput through the system's queues, and a pump that waits for what
// the input causes.
#pragma once

#include <windows.h>

#include <cstdlib>

#include "testsupport/platform_skip.h"
#include "testsupport/widget_host.h"

namespace widgets_test {

// SendInput reaches windows only where there is a screen.
using testsupport::HaveScreen;

inline void SendMouse(DWORD flags, int x, int y)
{
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = x * 65535 / (::GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = y * 65535 / (::GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    ::SendInput(1, &input, sizeof input);
}

inline void SendKey(WORD key)
{
    INPUT inputs[2] = {};
    inputs[0].type = inputs[1].type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = inputs[1].ki.wVk = key;
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(2, inputs, sizeof inputs[0]);
}

// Handles messages until `done` holds or 10 seconds passed.
template <class Done>
bool PumpUntil(testsupport::WidgetHost& host, Done done)
{
    const DWORD start = ::GetTickCount();
    while (!done()) {
        if (::GetTickCount() - start > 10000)
            return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        host.Pump();
    }
    return true;
}

}  // namespace widgets_test
