// The two layered windows that give the frameless wizard depth: the drop
// shadow around it and the dark sheet laid over it while a dialog runs.
//
// Contract:
// - ShadowWindow::Update makes the shade on first use (class
//   "VEXAInstallerHWNDShade", layered, tool window, transparent to the
//   mouse, disabled), places it around the owner grown by ShadowSize on
//   every side and paints its eight stretched tiles (PNG resources 1920 to
//   1927) with per-pixel alpha; the middle stays clear. It moves only when
//   its rectangle changed or `force` is set. WM_CLOSE and the wheel sent to
//   the shade go on to the owner; the focus it gets goes back at once.
// - ShowOverlay covers the wizard's window with OverlayColor (class
//   "VEXAInstallerOverlay") or hides the sheet and brings the wizard to the
//   foreground. ShowDialog makes a fresh sheet above every window, runs the
//   dialog owned by it (by the wizard when no sheet could be made), then
//   hides it: the modal dialog disables its owner, so the sheet takes the
//   clicks meant for the wizard. A dialog shown while another runs over the
//   sheet keeps that sheet and runs owned by the running dialog; the sheet
//   is hidden when the outermost one ends.
// - A window that cannot be made leaves nothing but a null handle; nothing
//   is reported. UI thread only.
#pragma once

#include <windows.h>

#include "wizard/base_dialog.h"

namespace VexaInstaller {

inline constexpr wchar_t kShadeClass[] = L"VEXAInstallerHWNDShade";
inline constexpr wchar_t kOverlayClass[] = L"VEXAInstallerOverlay";

// The shade's tiles, in the order they are drawn.
inline constexpr UINT kShadeTopLeft = 1920;
inline constexpr UINT kShadeLeft = 1921;
inline constexpr UINT kShadeTopRight = 1922;
inline constexpr UINT kShadeRight = 1923;
inline constexpr UINT kShadeBottomLeft = 1924;
inline constexpr UINT kShadeBottom = 1925;
inline constexpr UINT kShadeBottomRight = 1926;
inline constexpr UINT kShadeTop = 1927;

class ShadowWindow {
public:
    ShadowWindow() = default;
    ShadowWindow(const ShadowWindow&) = delete;
    ShadowWindow& operator=(const ShadowWindow&) = delete;

    void SetOwner(HWND owner) { owner_ = owner; }
    void Update(bool force);
    void Destroy();
    HWND GetHandle() const { return shade_; }

private:
    void Paint();

    HWND owner_ = nullptr;
    HWND shade_ = nullptr;
};

// Shows the sheet over `wizard`'s window or hides it; the wizard's tree is
// asked for a repaint either way.
void ShowOverlay(BaseDialogRoot& wizard, bool show);

// Runs `dialog` (from template `templateId`) modally over a fresh sheet on
// `wizard`, centred on the wizard's rectangle; its EndDialog result.
INT_PTR ShowDialogOverOverlay(BaseDialogRoot& wizard, BaseDialogRoot& dialog, WORD templateId);

template <class T>
INT_PTR ShowDialog(BaseDialogRoot& wizard, BaseDialog<T>& dialog)
{
    return ShowDialogOverOverlay(wizard, dialog, T::kTemplateId);
}

}  // namespace VexaInstaller
