/*
 * Runs a function object on a window's thread by sending its address in a message, and returns its
 * integer result to the caller.
 */
#include "logic/ui_thread_call.h"

#include "foundation/error.h"
#include "foundation/trace.h"

namespace {

// The wParam of message 1035: tells a sent function object from stray
// messages of that number.
constexpr WPARAM kFunctionMarker = 0x46554E43;  // "FUNC"

}  // namespace

intptr_t VexaInstaller::RunOnUiThread(HWND window, const UiThreadFunction& function)
{
    if (window == nullptr || !function)
        return 0;
    // SendMessageW returns only after the message was handled, so the caller's function object
    // stays alive while the other thread uses it.
    return static_cast<intptr_t>(::SendMessageW(window, kMsgRunOnUiThread, kFunctionMarker,
                                                reinterpret_cast<LPARAM>(&function)));
}

LRESULT VexaInstaller::HandleRunOnUiThread(WPARAM wParam, LPARAM lParam)
{
    if (wParam != kFunctionMarker || lParam == 0)
        return 0;
    const auto& function = *reinterpret_cast<const UiThreadFunction*>(lParam);
    // An exception must not unwind through the window procedure; it ends as the answer 0.
    try {
        return static_cast<LRESULT>(function());
    } catch (const Common::Error& error) {
        Common::TraceError(2, error);
    } catch (...) {
    }
    return 0;
}
