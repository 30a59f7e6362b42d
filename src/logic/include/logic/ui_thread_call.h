// Asking the user from a worker: the worker sends window message 1035 to the
// front end's window with a function object, and waits; the window's thread
// runs the function (which builds and runs a dialog) and returns its result
// as the message's result. Sent, not posted: the function object lives on
// the worker's stack for exactly as long as the call.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

namespace VexaInstaller {

inline constexpr UINT kMsgRunOnUiThread = 1035;

using UiThreadFunction = std::function<intptr_t()>;

// Runs `function` on the thread of `window` and returns its result; 0 when
// the window is gone (or goes while the call waits), as SendMessageW answers.
intptr_t RunOnUiThread(HWND window, const UiThreadFunction& function);

// For the window procedure of message 1035: runs the function object that
// `lParam` carries. An exception of the function is not let through the
// window procedure: it answers 0.
LRESULT HandleRunOnUiThread(WPARAM wParam, LPARAM lParam);

}  // namespace VexaInstaller
