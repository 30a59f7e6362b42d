// The "Loading..." window shown while the wizard's start takes longer than
// a second: a white window of the wizard's size, centred on the desktop
// (not on the wizard), with a spinning animation above the word.
//
// Contract:
// - It is driven through its root widget. Show runs it modally on the
//   calling (UI) thread from the common template, owned by the thread's
//   active window, and returns when it ends; the thread's other windows
//   keep getting their messages meanwhile. Hide stops its timer, hides it
//   and ends it; when it is not running (no window), Hide does nothing.
// - WM_CLOSE (Alt+F4) ends it early, as every dialog; a later Hide then
//   does nothing.
// - Its window's timer kSplashTimer steps the spinner (72 frames from
//   picture kSplashFirstFrame, wrapping) every kSplashPeriodMs: one frame a
//   tick, whichever timer of the window ticks.
// - UI thread only.
#pragma once

#include <windows.h>

#include "wizard/base_dialog.h"

namespace VexaInstaller {

inline constexpr UINT_PTR kSplashTimer = 1004;
inline constexpr UINT kSplashPeriodMs = 25;
inline constexpr UINT kSplashFirstFrame = 1831;
inline constexpr int kSplashFrames = 72;

class SplashScreen : public BaseDialog<SplashScreen> {
public:
    explicit SplashScreen(WTLWidgets::Object* parentWidget = nullptr);

    void Show() override;
    void Hide() override;

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId = 0) override;

    // The spinner, whose current frame the ticks move on.
    WTLWidgets::Object* GetAnimation() const { return animation_; }

private:
    WTLWidgets::Object* animation_ = nullptr;
};

}  // namespace VexaInstaller
