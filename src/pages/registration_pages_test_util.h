// What the tests of the registration settings page and the enhanced-security
// page share: a page in a host window with the edit notifications routed to
// it as the wizard routes them, and the user's clicks and keys through
// SendInput.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/widget_host.h"
#include "testsupport/window_test_util.h"
#include "widgets/object.h"
#include "wizard/wizard_page.h"

namespace registration_pages_test {

// The edit boxes' notifications of `host` go to `handler`, as the wizard
// passes its current page's.
inline void RouteEditNotices(testsupport::WidgetHost& host, VexaInstaller::ControlEventsHandler* handler)
{
    host.controlCommands = [handler](int code, int id, HWND) {
        const WPARAM wParam = MAKEWPARAM(id, code);
        if (code == EN_CHANGE)
            handler->OnEditChanged(wParam);
        else if (code == EN_SETFOCUS)
            handler->OnEditFocus(wParam);
        else if (code == EN_KILLFOCUS)
            handler->OnEditBlur(wParam);
    };
}

inline void SendMouse(DWORD flags, POINT at)
{
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = at.x * 65535 / (::GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = at.y * 65535 / (::GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    ::SendInput(1, &input, sizeof input);
}

// A move onto, a press and a release on the middle of `widget`, then the host's messages
// handled until the input has arrived.
inline void Click(testsupport::WidgetHost& host, WTLWidgets::Object* widget)
{
    POINT at{widget->GetX() + widget->GetCurrentWidth() / 2, widget->GetY() + widget->GetActualHeight() / 2};
    ::ClientToScreen(host.Window(), &at);
    // Onto the widget first, as a hand moves the mouse: the widget is
    // hovered before it is pressed.
    SendMouse(0, at);
    testsupport::PumpMessages(20);
    SendMouse(MOUSEEVENTF_LEFTDOWN, at);
    SendMouse(MOUSEEVENTF_LEFTUP, at);
    testsupport::PumpMessages(50);
}

// Keys for each character of `text`, as the keyboard sends them.
inline void TypeKeys(const std::wstring& text)
{
    std::vector<INPUT> inputs;
    for (wchar_t c : text) {
        for (bool up : {false, true}) {
            INPUT input{};
            input.type = INPUT_KEYBOARD;
            input.ki.wScan = static_cast<WORD>(c);
            input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
            inputs.push_back(input);
        }
    }
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

inline void PressKey(WORD key, WORD modifier = 0)
{
    std::vector<INPUT> inputs;
    auto add = [&inputs](WORD vk, bool up) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(input);
    };
    if (modifier != 0)
        add(modifier, false);
    add(key, false);
    add(key, true);
    if (modifier != 0)
        add(modifier, true);
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The text of the control window `control`.
inline std::wstring ControlText(HWND control)
{
    wchar_t buffer[512] = {};
    ::GetWindowTextW(control, buffer, 512);
    return buffer;
}

// Puts `text` into the edit control `control` as a user does: a click into
// it, End and Shift+Home over the old text, Delete, then the keys (a plain
// edit control knows no Ctrl+A); waits until the control holds the text.
inline bool TypeInto(testsupport::WidgetHost& host, WTLWidgets::Object* box, HWND control, const std::wstring& text)
{
    Click(host, box);
    if (!testsupport::PumpUntil([&] { return ::GetFocus() == control; }, 5000))
        return false;
    PressKey(VK_END);
    PressKey(VK_HOME, VK_SHIFT);
    PressKey(VK_DELETE);
    TypeKeys(text);
    return testsupport::PumpUntil([&] { return ControlText(control) == text; }, 10000);
}

// Whether the footer button `id` of `page` is enabled.
inline bool ButtonEnabled(VexaInstaller::NavigationWizardPage& page, int id)
{
    auto* button = page.GetButton(id);
    return button != nullptr && button->IsEnabled();
}

// Whether `id` climbed to the host.
inline bool Reached(const testsupport::WidgetHost& host, int id)
{
    for (const auto& command : host.commands) {
        if (command.first == id)
            return true;
    }
    return false;
}

}  // namespace registration_pages_test
