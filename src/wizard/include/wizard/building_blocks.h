// Composite widgets that give the wizard its look: the window buttons at
// the top of every page, a scroll area with a thin solid thumb, and an
// endless frame animation that runs its timer only while it is shown.
// UI thread only.
#pragma once

#include <windows.h>

#include "widgets/packer.h"
#include "widgets/scroll_area.h"

namespace VexaInstaller {

// What carries the wizard's left-hand column and its pages: an error banner
// in the brand colour ("An error occurred") and the holder of the title
// corner, one of them shown at a time. The wizard adds its pages after them.
class TitleArea : public WTLWidgets::ObjectHorizontalPacker {
public:
    // The banner is shown until ShowTitle.
    explicit TitleArea(WTLWidgets::Object* parent);

    // The children's texts, then the banner's text and height in the
    // language now chosen.
    void ReloadTexts() override;
    void ShowErrorBanner();
    void ShowTitle();

    WTLWidgets::Object* GetErrorBanner() const { return banner_; }
    WTLWidgets::ObjectHorizontalPacker* GetTitleHolder() const { return titleHolder_; }

private:
    void SetBannerText();

    WTLWidgets::Object* banner_ = nullptr;
    WTLWidgets::ObjectHorizontalPacker* titleHolder_ = nullptr;
};

// Minimise (command 2) and close (command 1) at the right edge of their
// row. Only close can be disabled: a wizard that must not be closed can
// still be minimised.
class WindowButtons : public WTLWidgets::ObjectHorizontalPacker {
public:
    static constexpr int kMinimizeCommand = 2;
    static constexpr int kCloseCommand = 1;
    static constexpr UINT kMinimizePictures[3] = {1936, 1937, 1938};  // normal, hover, pressed
    static constexpr UINT kClosePictures[4] = {1940, 1941, 1942, 1943};  // ... and disabled

    // Shown.
    explicit WindowButtons(WTLWidgets::Object* parent);

    // Enables or disables the close button only, and repaints it.
    void SetEnabled(bool enabled) override;
    // The close button's state.
    bool IsEnabled() const override;
    // Passes its buttons' commands on whatever IsEnabled answers: the
    // disabled close button sends none of its own, and minimise still works.
    void DispatchCommand(int id, int parameter) override;

    WTLWidgets::Object* GetMinimizeButton() const { return minimize_; }
    WTLWidgets::Object* GetCloseButton() const { return close_; }

private:
    WTLWidgets::Object* minimize_ = nullptr;
    WTLWidgets::Object* close_ = nullptr;
};

// A scroll area whose thumb is a solid translucent bar ScrollThumbWidth
// wide, ScrollThumbMargin from the right edge, never shorter than
// ScrollThumbMinLength; no track is drawn. Its children are measured and,
// while the content does not fit, laid out at the width left of the thumb.
class SolidBarScrollArea : public WTLWidgets::ScrollArea {
public:
    explicit SolidBarScrollArea(WTLWidgets::Object* parent);

    // The current width less the thumb and its margin.
    int GetWidth() override;
    void ShowNativeWindows() override;
    void PaintScrollBar(Gdiplus::Graphics& graphics) override;
    // Right of the children's width, within the thumb's rows and the
    // ScrollThumbMargin rows below it, so that a press just under a short
    // thumb still takes it.
    bool IsOverThumb(int x, int y) override;

    // The packer that holds the scrolled children: the area itself.
    WTLWidgets::Object* GetContent() { return this; }
};

// One animation of consecutive PNG frames that steps while it is shown: it
// starts a timer on its host window when it becomes visible and kills it
// when it or an ancestor is hidden. Each tick reaches the window, which
// advances the animations of its tree.
class InfiniteProgress : public WTLWidgets::ObjectVerticalPacker {
public:
    InfiniteProgress(WTLWidgets::Object* parent, UINT firstFrameId, int frameCount, UINT_PTR timerId,
                     UINT intervalMs);
    ~InfiniteProgress() override;

    void ShowNativeWindows() override;
    void HideNativeWindows() override;

    WTLWidgets::Object* GetAnimation() const { return animation_; }
    int GetAnimationWidth() const { return animationWidth_; }
    bool IsTimerRunning() const { return timerWindow_ != nullptr; }

private:
    void StopTimer();

    WTLWidgets::Object* animation_ = nullptr;
    int animationWidth_ = 0;
    UINT_PTR timerId_;
    UINT intervalMs_;
    // The window the timer runs on; null while none runs.
    HWND timerWindow_ = nullptr;
};

}  // namespace VexaInstaller
