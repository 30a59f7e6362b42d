// What the retry dialog's tests share: the dialog running now on this
// thread, found as the user sees it, and clicks on its widgets.
#pragma once

#include <windows.h>

#include "dialog_test_util.h"
#include "wizard/retry_connection_dialog.h"
#include "wizard/wizard_style.h"

namespace retry_test {

// The retry dialog this thread is running now, found as the user sees it:
// the visible dialog window whose widget tree is a retry dialog.
inline VexaInstaller::RetryConnectionDialog* RunningRetryDialog()
{
    VexaInstaller::RetryConnectionDialog* found = nullptr;
    ::EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            if (!::IsWindowVisible(window) || ::GetWindowThreadProcessId(window, nullptr) != ::GetCurrentThreadId())
                return TRUE;
            auto* root = reinterpret_cast<VexaInstaller::BaseDialogRoot*>(::GetWindowLongPtrW(window, DWLP_USER));
            if (auto* dialog = dynamic_cast<VexaInstaller::RetryConnectionDialog*>(root); dialog != nullptr) {
                *reinterpret_cast<VexaInstaller::RetryConnectionDialog**>(context) = dialog;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

inline RECT WindowRect(HWND window)
{
    RECT rect{};
    ::GetWindowRect(window, &rect);
    return rect;
}

// A click at (dx, dy) inside `widget` (its centre when negative).
inline void Click(VexaInstaller::RetryConnectionDialog& dialog, WTLWidgets::Object* widget, int dx = -1, int dy = -1)
{
    POINT point{widget->GetX() + (dx < 0 ? widget->GetCurrentWidth() / 2 : dx),
                widget->GetY() + (dy < 0 ? widget->GetActualHeight() / 2 : dy)};
    ::ClientToScreen(dialog.GetHandle(), &point);
    dialog_test::SendMouse(MOUSEEVENTF_LEFTDOWN, point.x, point.y);
    dialog_test::SendMouse(MOUSEEVENTF_LEFTUP, point.x, point.y);
}

// The link's text starts at its left edge.
inline void ClickLink(VexaInstaller::RetryConnectionDialog& dialog)
{
    Click(dialog, dialog.GetLink(), 12);
}

// The check mark sits at the left of the check box row.
inline void ClickCheckBox(VexaInstaller::RetryConnectionDialog& dialog)
{
    Click(dialog, dialog.GetUseProxyCheckBox(), VexaInstaller::Style::CheckMarkSize / 2, VexaInstaller::Style::CheckMarkSize / 2);
}

}  // namespace retry_test
