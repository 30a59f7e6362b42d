// What the tests of the wizard's questions share: the interaction dialog
// that the test wizard shows now, a click on one of its buttons and Alt+F4
// as the user makes them, and a worker run while the test wizard runs.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "dialog_test_util.h"
#include "wizard/interaction_dialog.h"

namespace question_test {

struct Search {
    HWND wizard;
    DWORD thread;
    HWND found;
};

inline BOOL CALLBACK FindQuestion(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<Search*>(parameter);
    wchar_t name[16] = {};
    ::GetClassNameW(window, name, 16);
    if (window != search->wizard && ::IsWindowVisible(window) &&
        ::GetWindowThreadProcessId(window, nullptr) == search->thread && std::wstring(name) == L"#32770") {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The question dialog the wizard shows now, or null.
inline HWND ShownQuestion(const dialog_test::TestWizard& wizard)
{
    Search search{wizard.GetHandle(), ::GetCurrentThreadId(), nullptr};
    ::EnumWindows(&FindQuestion, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline VexaInstaller::InteractionDialog* QuestionOf(HWND dialog)
{
    return dynamic_cast<VexaInstaller::InteractionDialog*>(
        reinterpret_cast<VexaInstaller::BaseDialogRoot*>(::GetWindowLongPtrW(dialog, DWLP_USER)));
}

// The text a shown question's text control holds, its line breaks as line
// feeds.
inline std::wstring ShownText(HWND dialog)
{
    VexaInstaller::InteractionDialog* question = QuestionOf(dialog);
    if (question == nullptr)
        return L"(no question)";
    HWND control = question->GetTextWidget()->GetControlWindow();
    const int length = ::GetWindowTextLengthW(control);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(control, text.data(), length + 1)));
    std::wstring lines;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r') {
            lines += L'\n';
            if (i + 1 < text.size() && text[i + 1] == L'\n')
                ++i;
        } else {
            lines += text[i];
        }
    }
    return lines;
}

// Presses and releases the mouse on the middle of the button `id`.
inline bool Click(HWND dialog, int id)
{
    VexaInstaller::InteractionDialog* question = QuestionOf(dialog);
    if (question == nullptr)
        return false;
    for (WTLWidgets::Object* button : question->GetButtons()) {
        if (button->GetId() != id)
            continue;
        POINT point{button->GetX() + button->GetCurrentWidth() / 2, button->GetY() + button->GetActualHeight() / 2};
        ::ClientToScreen(dialog, &point);
        dialog_test::SendMouse(MOUSEEVENTF_LEFTDOWN, point.x, point.y);
        dialog_test::SendMouse(MOUSEEVENTF_LEFTUP, point.x, point.y);
        return true;
    }
    return false;
}

inline void AltF4()
{
    dialog_test::SendKeys({{VK_MENU, false}, {VK_F4, false}, {VK_F4, true}, {VK_MENU, true}});
}

// Runs `wizard` while a worker does `work`, until the worker is back.
inline void RunOnWorker(dialog_test::TestWizard& wizard, const std::function<void()>& work)
{
    std::thread worker;
    std::atomic<bool> done{false};
    wizard.steps = {{"work", [&] {
                         worker = std::thread([&] {
                             work();
                             done = true;
                         });
                     },
                     [&] { return done.load(); }},
                    {"back", [&] { worker.join(); }}};
    EXPECT_EQ(wizard.DoModal(nullptr), dialog_test::kFinished) << wizard.failure;
    if (worker.joinable())
        worker.join();
}

}  // namespace question_test
