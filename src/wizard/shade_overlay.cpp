/*
 * Puts two layered pop-ups around the wizard: a shade that frames it with a shadow, and a
 * translucent sheet that covers it while a dialog runs. ShadowWindow::Update makes the shade on
 * first use, fits it to the owner's rectangle plus a margin and repaints it; the shade's window
 * procedure sends close and wheel messages on to the owner. ShowDialogOverOverlay makes the sheet,
 * runs the dialog modally over it and hides it afterwards. Nested dialogs share one sheet, and the
 * depth of a stack kept for each wizard decides which call makes and hides it.
 */
#include "wizard/shade_overlay.h"

#include <gdiplus.h>

#include <map>
#include <vector>

#include "widgets/image_cache.h"
#include "widgets/layered_window_buffer.h"
#include "wizard/wizard_style.h"

namespace {

// CS_OWNDC gives each window a private device context, which the painting code below gets through
// GetDC.
constexpr UINT kClassStyle = CS_SAVEBITS | CS_OWNDC;

// Registers the class each time a window of it is about to be made: a
// class that exists already stays as it is.
void RegisterPopupClass(const wchar_t* name, WNDPROC procedure)
{
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = kClassStyle;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = module;
    windowClass.hIcon = ::LoadIconW(module, MAKEINTRESOURCEW(1));
    // LR_SHARED leaves the icon to the system, so it must not be destroyed here.
    windowClass.hIconSm =
        static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_SHARED));
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = name;
    ::RegisterClassExW(&windowClass);
}

// A 1 x 1 layered pop-up at the screen's centre, with no owner.
HWND CreatePopup(const wchar_t* name, DWORD exStyle)
{
    // Size and place are provisional: the window stays hidden until SetWindowPos fits and shows
    // it. Having no owner, it is not destroyed along with the wizard and needs its own
    // DestroyWindow.
    return ::CreateWindowExW(exStyle, name, L"", WS_POPUP, ::GetSystemMetrics(SM_CXSCREEN) / 2,
                             ::GetSystemMetrics(SM_CYSCREEN) / 2, 1, 1, nullptr, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

LRESULT CALLBACK ShadeProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETFOCUS:
        // The shade never keeps the focus: it goes back where it came from.
        ::SetFocus(reinterpret_cast<HWND>(wParam));
        return 0;
    case WM_CLOSE:
    case WM_MOUSEWHEEL:
        // Closing the shade closes the wizard; a wheel turn over it scrolls the wizard.
        ::SendMessageW(reinterpret_cast<HWND>(::GetWindowLongPtrW(window, GWLP_USERDATA)), message, wParam, lParam);
        // Returning here, without the default handling, keeps the shade alive: the default answer
        // to WM_CLOSE is to destroy the window.
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

// Cheap to call after each move of the owner: an unchanged rectangle skips SetWindowPos unless
// `force` is set, which also raises the shade again. The picture is repainted either way.
void VexaInstaller::ShadowWindow::Update(bool force)
{
    if (owner_ == nullptr)
        return;
    if (shade_ == nullptr) {
        RegisterPopupClass(kShadeClass, &ShadeProcedure);
        // Layered and transparent together let the mouse through to the window below, and the tool
        // window style keeps the shade off the taskbar. It is then disabled, so that it cannot be
        // activated by input.
        shade_ = CreatePopup(kShadeClass, WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT);
        if (shade_ == nullptr)
            return;
        ::EnableWindow(shade_, FALSE);
        ::SetWindowLongPtrW(shade_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner_));
    }
    const int margin = Style::ShadowSize;
    RECT target{};
    ::GetWindowRect(owner_, &target);
    // With a margin of 5, an owner at 300,200 to 700,500 gives a shade at 295,195 to 705,505.
    target = RECT{target.left - margin, target.top - margin, target.right + margin, target.bottom + margin};
    RECT current{};
    ::GetWindowRect(shade_, &current);
    if (force || !SameRect(current, target))
        ::SetWindowPos(shade_, HWND_TOP, target.left, target.top, target.right - target.left,
                       target.bottom - target.top, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    Paint();
}

void VexaInstaller::ShadowWindow::Paint()
{
    HDC dc = ::GetDC(shade_);
    RECT rect{};
    ::GetWindowRect(shade_, &rect);
    {
        // The inner block ends the buffer's life before the device context it was built on is
        // released.
        WTLWidgets::LayeredWindowBuffer buffer(dc, rect, shade_);
        if (buffer.GetDC() != nullptr) {
            Gdiplus::Graphics graphics(buffer.GetDC());
            // Starts from full transparency, and no tile covers the middle, so the wizard stays
            // visible there.
            graphics.Clear(Gdiplus::Color(0x00000000));
            const INT w = rect.right - rect.left;
            const INT h = rect.bottom - rect.top;
            const INT s = Style::ShadowSize;
            struct Tile {
                UINT id;
                Gdiplus::Rect target;
            };
            // Corners keep the size s by s and the sides stretch between them. For a 410 x 310
            // shade and s = 5, the top tile is 400 x 5 at 5,0 and the bottom right corner starts
            // at 405,305.
            const Tile tiles[] = {
                {kShadeTopLeft, {0, 0, s, s}},         {kShadeTop, {s, 0, w - 2 * s, s}},
                {kShadeTopRight, {w - s, 0, s, s}},    {kShadeLeft, {0, s, s, h - 2 * s}},
                {kShadeRight, {w - s, s, s, h - 2 * s}}, {kShadeBottomLeft, {0, h - s, s, s}},
                {kShadeBottom, {s, h - s, w - 2 * s, s}}, {kShadeBottomRight, {w - s, h - s, s, s}},
            };
            for (const Tile& tile : tiles) {
                Gdiplus::Image* image = WTLUtils::ImageCache::Instance().GetPng(tile.id);
                // A picture that cannot be had leaves its piece of the frame clear; the others are
                // still drawn.
                if (image == nullptr)
                    continue;
                graphics.DrawImage(image, tile.target, 0, 0, static_cast<INT>(image->GetWidth()),
                                   static_cast<INT>(image->GetHeight()), Gdiplus::UnitPixel);
            }
        }
        buffer.Commit();
    }
    ::ReleaseDC(shade_, dc);
}

void VexaInstaller::ShadowWindow::Destroy()
{
    if (shade_ != nullptr)
        ::DestroyWindow(shade_);
    // Clearing the handle makes a second call harmless and lets Update build a new shade.
    shade_ = nullptr;
}

void VexaInstaller::ShowOverlay(BaseDialogRoot& wizard, bool show)
{
    wizard.Invalidate();
    HWND window = wizard.GetHandle();
    if (window == nullptr)
        return;
    if (show && wizard.GetOverlayWindow() == nullptr) {
        RegisterPopupClass(kOverlayClass, &::DefWindowProcW);
        // Without the transparent style the sheet takes the clicks meant for the wizard below it.
        wizard.SetOverlayWindow(CreatePopup(kOverlayClass, WS_EX_LAYERED | WS_EX_TOOLWINDOW));
    }
    HWND overlay = wizard.GetOverlayWindow();
    if (overlay == nullptr)
        return;
    // The hidden sheet stays with the wizard for the next use. The wizard is then brought to the
    // front, as the sheet may have been the active window.
    if (!show) {
        ::ShowWindow(overlay, SW_HIDE);
        ::SetForegroundWindow(window);
        return;
    }
    RECT rect{};
    ::GetWindowRect(window, &rect);
    ::SetWindowPos(overlay, HWND_TOP, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                   SWP_SHOWWINDOW);
    HDC dc = ::GetDC(overlay);
    {
        WTLWidgets::LayeredWindowBuffer buffer(dc, rect, overlay);
        if (buffer.GetDC() != nullptr) {
            Gdiplus::Graphics graphics(buffer.GetDC());
            Gdiplus::SolidBrush brush{Gdiplus::Color(Style::OverlayColor)};
            // Coordinates are relative to the sheet, so filling starts at 0,0 and not at the
            // screen position in `rect`.
            graphics.FillRectangle(&brush, 0, 0, rect.right - rect.left, rect.bottom - rect.top);
        }
        buffer.Commit();
    }
    ::ReleaseDC(overlay, dc);
}

INT_PTR VexaInstaller::ShowDialogOverOverlay(BaseDialogRoot& wizard, BaseDialogRoot& dialog, WORD templateId)
{
    // The dialogs running over each wizard's sheet now, innermost last. A
    // dialog asked for while another runs (a worker's question during a
    // confirmation) keeps the sheet: destroying it would destroy the
    // running dialog it owns, which would answer as if closed.
    static std::map<const BaseDialogRoot*, std::vector<BaseDialogRoot*>> running;
    // The reference stays valid through nested calls, because entries of a std::map do not move
    // when others are added, and this one is erased by the outermost call alone.
    std::vector<BaseDialogRoot*>& stack = running[&wizard];
    HWND window = wizard.GetHandle();
    HWND owner = nullptr;
    if (stack.empty()) {
        // A fresh sheet, made after every window now on the screen, lies above them all.
        if (HWND old = wizard.GetOverlayWindow(); old != nullptr) {
            ::DestroyWindow(old);
            wizard.SetOverlayWindow(nullptr);
        }
        ShowOverlay(wizard, true);
        owner = wizard.GetOverlayWindow() != nullptr ? wizard.GetOverlayWindow() : window;
    } else {
        // Modal to the dialog it opens over, which it disables meanwhile.
        owner = stack.back()->GetHandle();
        // A dialog goes onto the stack before RunModal makes its window, so its handle may still
        // be null.
        if (owner == nullptr)
            owner = wizard.GetOverlayWindow() != nullptr ? wizard.GetOverlayWindow() : window;
    }
    // Filled in before the dialog runs, so that it can place itself by the wizard while it is
    // being set up.
    if (window != nullptr)
        ::GetWindowRect(window, &dialog.ownerRect);
    stack.push_back(&dialog);
    const INT_PTR result = dialog.RunModal(templateId, owner);
    stack.pop_back();
    // Read before the erase, which destroys the vector that `stack` refers to.
    const bool outermost = stack.empty();
    if (outermost)
        running.erase(&wizard);
    wizard.Invalidate();
    // The handle is asked for again, since the wizard's window may have gone while the dialog ran.
    // An inner dialog leaves the sheet up for the one beneath it.
    if (outermost && wizard.GetHandle() != nullptr && wizard.GetOverlayWindow() != nullptr) {
        ::ShowWindow(wizard.GetOverlayWindow(), SW_HIDE);
        ::SetForegroundWindow(wizard.GetHandle());
    }
    return result;
}
