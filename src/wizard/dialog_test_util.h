// What the dialog tests share: GDI+ for the program, a dialog that runs a
// script of steps on its own modal loop, a probe of what reaches the tree,
// a test wizard that answers dialog requests, input as the user makes it,
// and what a window shows read back.
#pragma once

#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/dib_canvas.h"
#include "testsupport/picture_compare.h"
#include "wizard/base_dialog.h"
#include "wizard/dialog_request.h"

namespace dialog_test {

inline constexpr UINT_PTR kTick = 77;
inline constexpr INT_PTR kFinished = 100;
inline constexpr INT_PTR kTimedOut = -2;

// What the whole tree was offered (BroadcastCommand) and the texts reloads.
class Probe : public WTLWidgets::Object {
public:
    using Object::Object;
    void BroadcastCommand(int code, int id) override
    {
        broadcasts.emplace_back(code, id);
        WTLWidgets::Object::BroadcastCommand(code, id);
    }
    void ReloadTexts() override
    {
        ++reloads;
        WTLWidgets::Object::ReloadTexts();
    }
    void OnMouseWheel(int x, int y, WPARAM wParam, LPARAM lParam) override
    {
        wheels.push_back(POINT{x, y});
        WTLWidgets::Object::OnMouseWheel(x, y, wParam, lParam);
    }
    void Paint(Gdiplus::Graphics& graphics) override
    {
        ++paints;
        WTLWidgets::Object::Paint(graphics);
    }
    std::vector<std::pair<int, int>> broadcasts;
    std::vector<POINT> wheels;
    int reloads = 0;
    int paints = 0;  // times the window painted the probe
};

// A script of steps that a window plays from a timer on its own loop (so
// also inside the loops of the dialogs it shows): each step acts once, then
// waits until its condition holds. After the last step the window's dialog
// ends with kFinished; a step that waited longer than the player's limit
// ends it with kTimedOut, named in `failure`. The scripted dialog, the test
// frame and the scripted wizard play their scripts through it.
class StepScript {
public:
    struct Step {
        const char* what;
        std::function<void()> act;
        std::function<bool()> done = nullptr;  // none: done at once
    };

    std::vector<Step> steps;
    std::string failure;

protected:
    // One tick of the timer `timer` of `window`: acts, checks the step's
    // condition or ends the dialog. `describe` adds what the report of a
    // step that waited in vain shows after its name.
    void PlayStep(HWND window, UINT_PTR timer, ULONGLONG limitMs,
                  const std::function<std::string()>& describe = nullptr)
    {
        if (next_ >= steps.size()) {
            ::KillTimer(window, timer);
            ::EndDialog(window, kFinished);
            return;
        }
        Step& step = steps[next_];
        if (!acted_) {
            acted_ = true;
            started_ = ::GetTickCount64();
            if (step.act)
                step.act();
            return;
        }
        if (!step.done || step.done()) {
            ++next_;
            acted_ = false;
            return;
        }
        if (::GetTickCount64() - started_ > limitMs) {
            failure = step.what;
            if (describe)
                failure += describe();
            ::KillTimer(window, timer);
            ::EndDialog(window, kTimedOut);
        }
    }

private:
    size_t next_ = 0;
    bool acted_ = false;
    ULONGLONG started_ = 0;
};

// A dialog of the common template that plays `steps` once shown, each step
// waiting 10 s at most.
class ScriptedDialog : public VexaInstaller::BaseDialog<ScriptedDialog>, public StepScript {
public:
    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override
    {
        const LRESULT answer = VexaInstaller::BaseDialogRoot::OnInitDialog(wParam, lParam);
        ::SetWindowPos(GetHandle(), nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        surface = new Probe(this);
        surface->SetExpand(WTLWidgets::kExpandHeight);
        surface->Show();
        if (build)
            build(*this);
        ::SetTimer(GetHandle(), kTick, 10, nullptr);
        return answer;
    }

    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId) override
    {
        if (message == WM_TIMER && wParam == kTick) {
            PlayStep(GetHandle(), kTick, 10000);
            return true;
        }
        return VexaInstaller::BaseDialogRoot::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
    }

    bool HandleCommand(int id, int parameter) override
    {
        commands.emplace_back(id, parameter);
        return true;
    }

    // The commands that reached the dialog, without the 0 of presses that
    // no widget took.
    std::vector<int> WidgetCommands() const
    {
        std::vector<int> ids;
        for (const auto& command : commands) {
            if (command.first != 0)
                ids.push_back(command.first);
        }
        return ids;
    }

    POINT place{0, 0};
    std::function<void(ScriptedDialog&)> build;
    Probe* surface = nullptr;
    std::vector<std::pair<int, int>> commands;
};

// A step that brings the dialog to the foreground.
inline ScriptedDialog::Step Foreground(ScriptedDialog& dialog)
{
    return {"foreground", [&dialog] { ::SetForegroundWindow(dialog.GetHandle()); },
            [&dialog] { return ::GetForegroundWindow() == dialog.GetHandle(); }};
}

// The rich edit control's library, loaded for the program as the
// installer's start loads it.
class RichEditEnvironment : public ::testing::Environment {
public:
    void SetUp() override { library_ = ::LoadLibraryW(L"riched20.dll"); ASSERT_NE(library_, nullptr); }
    void TearDown() override
    {
        if (library_ != nullptr)
            ::FreeLibrary(library_);
    }

private:
    HMODULE library_ = nullptr;
};

// A scripted dialog whose widgets' commands end it with their id, as the
// buttons of the installer's dialogs do.
class AnsweringDialog : public ScriptedDialog {
public:
    bool HandleCommand(int id, int parameter) override
    {
        ScriptedDialog::HandleCommand(id, parameter);
        if (id != 0)
            ::EndDialog(GetHandle(), id);
        return true;
    }
};

inline constexpr INT_PTR kEndedByFailedRequest = 101;

// A scripted dialog standing in for the wizard frame: it answers both
// dialog requests through DialogRequests and, as the frame does, ends
// (kEndedByFailedRequest, keeping the error in `endedWith`) once the send
// of a request whose maker failed has returned.
class TestWizard : public ScriptedDialog {
public:
    static constexpr UINT kEndWithFailure = WM_APP + 56;

    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId) override
    {
        if (mapId == 0 && (message == VexaInstaller::kInteractionDialogRequest ||
                           message == VexaInstaller::kRetryDialogRequest)) {
            requestsSeen.push_back(message);
            result = requests.OnDialogRequest(*this, wParam);
            if (requests.HasFailure())
                ::PostMessageW(window, kEndWithFailure, 0, 0);
            return true;
        }
        if (mapId == 0 && message == kEndWithFailure) {
            endedWith = requests.TakeFailure();
            ::EndDialog(window, kEndedByFailedRequest);
            return true;
        }
        return ScriptedDialog::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
    }

    VexaInstaller::DialogRequests requests;
    std::vector<UINT> requestsSeen;
    std::exception_ptr endedWith;
};

inline void SendKeys(std::initializer_list<std::pair<WORD, bool>> keys)
{
    std::vector<INPUT> inputs;
    for (const auto& [key, up] : keys) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(input);
    }
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

inline void Press(WORD key)
{
    SendKeys({{key, false}, {key, true}});
}

inline void SendMouse(DWORD flags, int x, int y, DWORD data = 0)
{
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = x * 65535 / (::GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = y * 65535 / (::GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.mouseData = data;
    input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    ::SendInput(1, &input, sizeof input);
}

// What the window's client area shows, read from its own DC after any
// pending paint; every pixel opaque.
// A brand a picture is drawn in.
struct Look {
    const char* name;
    uint32_t brandColor;  // 0: the suite's brand
};

inline testsupport::Picture Shown(HWND window, int width, int height)
{
    ::UpdateWindow(window);
    testsupport::DibCanvas canvas(width, height);
    HDC dc = ::GetDC(window);
    ::BitBlt(canvas.dc, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    ::ReleaseDC(window, dc);
    ::GdiFlush();
    testsupport::Picture picture;
    picture.width = width;
    picture.height = height;
    picture.argb.assign(canvas.pixels, canvas.pixels + static_cast<size_t>(width) * height);
    for (uint32_t& pixel : picture.argb)
        pixel |= 0xFF000000u;
    return picture;
}

}  // namespace dialog_test
