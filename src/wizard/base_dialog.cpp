/*
 * Joins a tree of drawn widgets to a modal dialog window, with this object as the root of the
 * tree. WM_INITDIALOG stores the object's pointer in the window's DWLP_USER slot, and from then
 * until WM_NCDESTROY the dialog procedure hands messages to it. Mouse moves and button releases go
 * to the widget holding the capture, or else into the tree from the root. Changes to the tree
 * share one posted message, which applies them and repaints through an off-screen bitmap. A child
 * window without size holds the keyboard focus when no widget's own window does.
 */
#include "wizard/base_dialog.h"

#include <cwctype>
#include <utility>

#include "foundation/error.h"
#include "foundation/safe_assert.h"
#include "logging/log.h"
#include "wizard/execute_unelevated.h"

#ifndef _WIN32
// Windows declares the notification header with the windows; the stand-in
// with its controls.
#include "winsim/controls.h"
#endif

namespace {

// The cast to short keeps the sign: a low word of 0xFFF6 is -10, not 65526. Negative values occur
// when a captured mouse leaves the window to the left, or on a screen left of the primary one.
int LowX(LPARAM lParam)
{
    return static_cast<short>(LOWORD(static_cast<DWORD>(lParam)));
}

int HighY(LPARAM lParam)
{
    return static_cast<short>(HIWORD(static_cast<DWORD>(lParam)));
}

// Empty for a null window or a failed call, so the caller needs no separate check before
// comparing.
std::wstring ClassName(HWND window)
{
    wchar_t name[64] = {};
    if (window == nullptr || ::GetClassNameW(window, name, 64) <= 0)
        return {};
    return name;
}

// Window class names are matched without regard to case.
bool SameClassName(const std::wstring& name, const wchar_t* expected)
{
    size_t i = 0;
    for (; i < name.size() && expected[i] != L'\0'; ++i) {
        if (std::towlower(name[i]) != std::towlower(expected[i]))
            return false;
    }
    // Both strings must end together, or a mere beginning would match: "Edit" against "EditBox"
    // stops at i = 4 with a B left over.
    return i == name.size() && expected[i] == L'\0';
}

bool RegisterTabStopClass(HINSTANCE module)
{
    // Registered once per process. The outcome, failure included, is kept for later calls, and
    // their module argument is not looked at.
    static const bool registered = [module] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = CS_SAVEBITS | CS_OWNDC;
        windowClass.lpfnWndProc = &::DefWindowProcW;
        windowClass.hInstance = module;
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hIcon = ::LoadIconW(module, MAKEINTRESOURCEW(1));
        windowClass.hIconSm =
            static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_SHARED));
        windowClass.lpszClassName = VexaInstaller::kTabStopClass;
        // A class that already exists under this name is as good as a new one, since windows are
        // created by the name.
        return ::RegisterClassExW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// The messages whose answer is the dialog procedure's return value rather
// than DWLP_MSGRESULT.
bool AnswersDirectly(UINT message)
{
    // The range holds the WM_CTLCOLOR messages, which answer with a brush handle; sent through
    // DWLP_MSGRESULT, the dialog manager would take the TRUE for the answer.
    return message == WM_INITDIALOG || (message >= 0x0132 && message <= 0x0138);
}

}  // namespace

VexaInstaller::BaseDialogRoot::BaseDialogRoot(WTLWidgets::Object* parentWidget, HWND)
    : ObjectVerticalPacker(parentWidget)
{
    // An object built off the UI thread belongs to the thread that builds it.
    if (!WTLWidgets::IsUiThread())
        SetOwnerThread(::GetCurrentThreadId());
    Show();
}

VexaInstaller::BaseDialogRoot::~BaseDialogRoot()
{
    captured_ = nullptr;
    // The window is not destroyed here. Once its slot is cleared, DialogProc finds no object and
    // answers FALSE.
    if (HWND window = window_.exchange(nullptr); window != nullptr && ::IsWindow(window)) {
        // The window's last messages must not reach a half-destroyed object.
        ::SetWindowLongPtrW(window, DWLP_USER, 0);
    }
}

// Blocks until the dialog ends and returns the value given to EndDialog, which is 0 after
// WM_CLOSE. The object travels as the creation parameter and arrives as the lParam of
// WM_INITDIALOG.
INT_PTR VexaInstaller::BaseDialogRoot::RunModal(WORD templateId, HWND parent)
{
    return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), parent, &DialogProc,
                             reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK VexaInstaller::BaseDialogRoot::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<BaseDialogRoot*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    if (self == nullptr && message == WM_INITDIALOG) {
        self = reinterpret_cast<BaseDialogRoot*>(lParam);
        ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        self->window_ = dialog;
        // A message posted to an earlier window went away with it. If the mark stayed set,
        // PostDeferredUpdate would post nothing to the new window.
        self->relayoutPosted_ = false;
    }
    // Messages before WM_INITDIALOG (the font) are the dialog manager's.
    if (self == nullptr)
        return FALSE;
    LRESULT result = 0;
    const bool handled = self->ProcessWindowMessage(dialog, message, wParam, lParam, result, 0);
    // The last message is processed first; then window and object forget each other before
    // OnFinalMessage, so that call finds no handle. The object is not touched after it.
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(dialog, DWLP_USER, 0);
        self->window_ = nullptr;
        self->tabStop_ = nullptr;
        self->OnFinalMessage(dialog);
        return FALSE;
    }
    if (!handled)
        return FALSE;
    if (AnswersDirectly(message))
        return static_cast<INT_PTR>(result);
    ::SetWindowLongPtrW(dialog, DWLP_MSGRESULT, result);
    return TRUE;
}

// An empty optional leaves the message to the caller; a value is the handled flag to pass on, with
// the answer in result. Only WM_INITDIALOG is settled here.
std::optional<bool> VexaInstaller::BaseDialogRoot::SettleCommonMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                                                      LRESULT& result, DWORD mapId)
{
    if (mapId != 0) {
        Common::AssertionFailed("0", __FILE__, __LINE__);
        return false;
    }
    if (message != WM_INITDIALOG)
        return std::nullopt;
    result = OnInitDialog(wParam, lParam);
    return true;
}

// 0xF012 is SC_MOVE with the caption's hit code in its low bits: Windows runs its own move loop,
// as if a title bar were dragged, and the call returns when the drag ends. GetKeyState is negative
// while the button is down.
void VexaInstaller::BaseDialogRoot::DragWhileButtonDown()
{
    if (::GetKeyState(VK_LBUTTON) < 0)
        ::SendMessageW(GetHandle(), WM_SYSCOMMAND, 0xF012, 0);
}

// Centres the window on ownerRect: an owner from 100 to 900 and a width of 500 give a left edge of
// (100 + 900 - 500) / 2 = 250, with 150 free on either side.
void VexaInstaller::BaseDialogRoot::PlaceOnOwner(int width, int height)
{
    SetWidth(width);
    ::SetWindowPos(GetHandle(), nullptr, (ownerRect.left + ownerRect.right - width) / 2,
                   (ownerRect.top + ownerRect.bottom - height) / 2, width, height, 0);
    SetHeight(height);
    SetFixedHeight(height);
}

bool VexaInstaller::BaseDialogRoot::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                         LRESULT& result, DWORD mapId)
{
    if (mapId != 0) {
        Common::AssertionFailed("0", __FILE__, __LINE__);
        return false;
    }
    result = 0;
    switch (message) {
    case WM_PAINT:
        PaintWindow();
        return true;
    case WM_CLOSE:
        ::ShowWindow(window, SW_HIDE);
        ::EndDialog(window, 0);
        return true;
    // Reported as erased although nothing is drawn: PaintWindow fills the background itself, and a
    // separate erase would flicker.
    case WM_ERASEBKGND:
        result = TRUE;
        return true;
    case WM_SHOWWINDOW:
        OnShowWindow(wParam, lParam);
        return true;
    case WM_INITDIALOG:
        result = OnInitDialog(wParam, lParam);
        return true;
    case WM_COMMAND:
        OnCommand(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam));
        return true;
    case WM_MOUSEMOVE: {
        Object* target = captured_ != nullptr ? captured_ : this;
        target->OnMouseMove(LowX(lParam), HighY(lParam), static_cast<UINT>(wParam));
        return true;
    }
    case WM_LBUTTONDOWN:
        OnLButtonDownMessage(LowX(lParam), HighY(lParam));
        return true;
    case WM_LBUTTONUP:
        OnLButtonUpMessage(LowX(lParam), HighY(lParam));
        return true;
    case WM_MOUSEWHEEL:
        OnMouseWheelMessage(wParam, lParam);
        return true;
    // Emptied before the holder is told, so its handler already sees no capture. After
    // ReleaseMouse there is no holder left and nobody is told twice.
    case WM_CAPTURECHANGED:
        if (Object* holder = std::exchange(captured_, nullptr))
            holder->OnMouseCaptureLost();
        return true;
    case kRelayoutMessage:
        OnRelayout();
        return true;
    case kReloadTextsMessage:
        ReloadTexts();
        return true;
    default:
        return ReflectToChild(message, wParam, lParam, result);
    }
}

// Sends a notification or colour request back to the control it came from, so that the control can
// answer for itself. The added base keeps it apart from messages meant for the control directly.
// Senders that are not direct children of this window are left to the dialog manager.
bool VexaInstaller::BaseDialogRoot::ReflectToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    HWND child = nullptr;
    if (message == WM_NOTIFY && lParam != 0)
        child = reinterpret_cast<const NMHDR*>(lParam)->hwndFrom;
    else if (message >= 0x0132 && message <= 0x0138)  // WM_CTLCOLORMSGBOX .. WM_CTLCOLORSTATIC
        child = reinterpret_cast<HWND>(lParam);
    if (child == nullptr || ::GetParent(child) != window_.load())
        return false;
    result = ::SendMessageW(child, kReflectedMessageBase + message, wParam, lParam);
    return true;
}

void VexaInstaller::BaseDialogRoot::OnFinalMessage(HWND) {}

LRESULT VexaInstaller::BaseDialogRoot::OnInitDialog(WPARAM, LPARAM)
{
    CreateTabStopWindow();
    // The root covers the client area until the dialog sizes it otherwise.
    RECT client{};
    ::GetClientRect(window_, &client);
    SetPosition(0, 0);
    SetWidth(client.right - client.left);
    SetHeight(client.bottom - client.top);
    // The focus windows of what was built before the window existed, after
    // the tab stop in the tab order.
    CreateNativeWindows();
    // Zero tells the dialog manager not to set the focus itself; creating the tab stop has already
    // moved it.
    return 0;
}

void VexaInstaller::BaseDialogRoot::OnShowWindow(WPARAM, LPARAM)
{
    if (tabStop_ != nullptr)
        ::SetFocus(tabStop_);
}

// Does nothing if the tab stop exists. If the class or window cannot be made, tabStop_ stays null
// and OnShowWindow leaves the focus alone. The focus is moved with WM_NEXTDLGCTL, which keeps the
// dialog manager's default button in step.
void VexaInstaller::BaseDialogRoot::CreateTabStopWindow()
{
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    if (tabStop_ != nullptr || !RegisterTabStopClass(module))
        return;
    // Visible in spite of its zero size, because the dialog manager passes over hidden controls
    // when Tab is pressed.
    tabStop_ = ::CreateWindowExW(0, kTabStopClass, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0, window_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTabStopId)), module, nullptr);
    if (tabStop_ == nullptr)
        return;
    ::SetWindowLongPtrW(tabStop_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(tabStop_), TRUE);
}

void VexaInstaller::BaseDialogRoot::ReturnFocus()
{
    ::SetFocus(window_);
    ::SetFocus(tabStop_);
}

void VexaInstaller::BaseDialogRoot::PostDeferredUpdate()
{
    // One message waits at a time: the changes made before it arrives are
    // all painted by it, so a page built or a burst of progress costs one
    // repaint of the window instead of one per change.
    HWND window = window_.load();
    // The exchange sets the mark and reads its old value in one step, so of two threads asking at
    // once only one posts.
    if (window == nullptr || relayoutPosted_.exchange(true))
        return;
    // If the post fails the mark is taken back; otherwise every later request would wait for a
    // message that is not coming.
    if (!::PostMessageW(window, kRelayoutMessage, 0, 0))
        relayoutPosted_ = false;
}

// Windows knows only the dialog window as the holder; captured_ says which widget the moves and
// releases go to. SetCapture is therefore needed only when no widget held the mouse before.
void VexaInstaller::BaseDialogRoot::CaptureMouse(Object* widget)
{
    widget->OnMouseCaptured();
    if (captured_ == nullptr)
        ::SetCapture(window_);
    captured_ = widget;
}

void VexaInstaller::BaseDialogRoot::ReleaseMouse(Object*)
{
    // Forgotten before ReleaseCapture: the WM_CAPTURECHANGED it sends must
    // not tell the holder a second time.
    if (Object* holder = std::exchange(captured_, nullptr))
        holder->OnMouseCaptureLost();
    ::ReleaseCapture();
}

void VexaInstaller::BaseDialogRoot::OnLayoutChanged()
{
    if (AreUpdatesSuspended())
        return;
    Arrange();
    Invalidate();
}

bool VexaInstaller::BaseDialogRoot::HandleEvent(uint32_t)
{
    return false;
}

// A link that cannot be opened is logged and still counts as handled, so the Common::Error does
// not escape into the window procedure.
bool VexaInstaller::BaseDialogRoot::HandleLinkClicked(const std::wstring& target)
{
    try {
        ExecuteUnelevated(target);
    } catch (const Common::Error& error) {
        Common::LogInfoError(nullptr, error);
    }
    return true;
}

bool VexaInstaller::BaseDialogRoot::HandleCommand(int, int)
{
    return false;
}

// Passes commands to the widgets, after giving Enter its meaning by where the focus is. A focus
// helper's widget gets the key if it handles Enter; otherwise, and in an edit control, the default
// button is pressed. With the focus elsewhere only the broadcast follows, which happens in every
// case.
void VexaInstaller::BaseDialogRoot::OnCommand(UINT code, int id, HWND control)
{
    // The dialog manager's Enter: IDOK from no control.
    if (code == 0 && id == IDOK && control == nullptr) {
        HWND focus = ::GetFocus();
        if (focus != nullptr && focus != window_.load()) {
            const std::wstring name = ClassName(focus);
            if (SameClassName(name, WTLWidgets::kFocusHelperClass)) {
                // Read only after the class name matched: in another class's window this slot need
                // not hold a widget pointer.
                auto* widget = reinterpret_cast<Object*>(::GetWindowLongPtrW(focus, GWLP_USERDATA));
                if (widget != nullptr && widget->HandlesEnterKey())
                    ::SendMessageW(focus, WM_KEYDOWN, VK_RETURN, 0);
                else
                    ActivateDefaultButton();
            } else if (SameClassName(name, L"Edit")) {
                ActivateDefaultButton();
            }
        }
    }
    BroadcastCommand(static_cast<int>(code), id);
}

void VexaInstaller::BaseDialogRoot::ActivateDefaultButton()
{
    if (Object* widget = FindDefaultObject())
        widget->DispatchCommand(widget->GetId(), 0);
}

void VexaInstaller::BaseDialogRoot::OnLButtonDownMessage(int x, int y)
{
    // Zero means that no widget took the press; the focus then leaves any edit control for the tab
    // stop.
    if (OnLButtonDown(x, y, 0) == 0) {
        ::SetFocus(tabStop_);
        HandleCommand(0, 0);
    }
    Invalidate();
}

void VexaInstaller::BaseDialogRoot::OnLButtonUpMessage(int x, int y)
{
    // The holder of the capture gets the release even when the pointer has left it, so a press
    // ends at the widget where it began.
    Object* target = captured_ != nullptr ? captured_ : this;
    if (target->OnLButtonUp(x, y) == 0)
        HandleCommand(0, 0);
}

// The wheel message carries screen coordinates, unlike the button messages: with the window's left
// edge at 300, an x of 450 becomes 150.
void VexaInstaller::BaseDialogRoot::OnMouseWheelMessage(WPARAM wParam, LPARAM lParam)
{
    RECT rect{};
    ::GetWindowRect(window_, &rect);
    OnMouseWheel(LowX(lParam) - rect.left, HighY(lParam) - rect.top, wParam, lParam);
}

void VexaInstaller::BaseDialogRoot::OnRelayout()
{
    // The changes this makes ask for no message of their own: the paint
    // below shows them. The mark is cleared before that paint, so that a
    // change another thread makes after it posts again; a worker's request
    // that came while the mark was still set is looked for after clearing.
    ApplyDeferredUpdates();
    ::InvalidateRect(window_, nullptr, TRUE);
    relayoutPosted_ = false;
    if (HasDeferredUpdate())
        PostDeferredUpdate();
    ::UpdateWindow(window_);
}

void VexaInstaller::BaseDialogRoot::PaintWindow()
{
    HWND window = window_.load();
    PAINTSTRUCT paint{};
    // BeginPaint and EndPaint run even when there is nothing to draw: they mark the area as
    // painted, and without them WM_PAINT would keep coming.
    HDC dc = ::BeginPaint(window, &paint);
    const RECT area = paint.rcPaint;
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (dc != nullptr && width > 0 && height > 0) {
        // The first paint lays out whatever was built.
        if (!IsArranged())
            Arrange();
        // Drawn off-screen and copied in one go: the window never shows a
        // half-painted tree.
        HDC memory = ::CreateCompatibleDC(dc);
        // Made from the window's DC, because a fresh memory DC would give a monochrome bitmap. It
        // covers only the area to repaint: for (100, 50) to (300, 150) it is 200 by 100, and the
        // shifted origin puts window point (100, 50) on its first pixel, so widgets draw in window
        // coordinates.
        HBITMAP bitmap = ::CreateCompatibleBitmap(dc, width, height);
        // Kept to be selected back at the end, since a bitmap cannot be deleted while a DC still
        // holds it.
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        ::SetViewportOrgEx(memory, -area.left, -area.top, nullptr);
        {
            // Lives in a block of its own so that its drawing is finished and the DC released
            // before BitBlt copies the bitmap.
            Gdiplus::Graphics graphics(memory);
            Gdiplus::SolidBrush brush{Gdiplus::Color(0xFFFFFFFF)};
            graphics.FillRectangle(&brush, 0, 0, GetCurrentWidth(), GetActualHeight());
            Paint(graphics);
        }
        ::BitBlt(dc, area.left, area.top, width, height, memory, area.left, area.top, SRCCOPY);
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(memory);
    }
    ::EndPaint(window, &paint);
}
