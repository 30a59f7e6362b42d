// The base of every window of the installer's user interface: a modal
// dialog made from an empty template of the program's resources, whose
// whole client area is one windowless widget tree with the dialog object
// as its root.
//
// Contract:
// - The dialog runs modally (DoModal) from the template its class names;
//   the result is what EndDialog was given. WM_CLOSE (the close command,
//   Alt+F4) hides the window and ends the dialog with 0.
// - Every paint fills the root's rectangle with opaque white and paints the
//   tree over it in an off-screen bitmap, then copies that to the window.
// - The keyboard focus rests on an invisible tab stop (class
//   "InstallerTabStop", control id 142, made first, so Tab leaves it for the
//   first focusable widget) when no widget holds it. Tab walks the visible,
//   enabled tab stops in creation order (the dialog manager's rule).
// - Enter reaches the dialog as IDOK: a focused widget that handles Enter
//   gets it, a focused edit box or a widget that does not handle it
//   activates the first visible, enabled default widget. Escape reaches it
//   as IDCANCEL and does nothing here (it never ends a dialog). Every
//   WM_COMMAND is offered to the whole tree.
// - A press that no widget takes moves the focus to the tab stop and
//   passes command 0 to HandleCommand; so does a release nobody takes.
// - Message 1025 applies the tree's deferred show/hide requests and
//   repaints: widgets ask for it from any thread (PostDeferredUpdate).
//   Message 1032 makes the tree reload its texts.
// - A link opens as the desktop user; a refused or failed start is logged
//   and goes no further.
// - UI thread only, except PostDeferredUpdate.
#pragma once

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>

#include "widgets/packer.h"

namespace VexaInstaller {

// The resource ids of the empty dialog templates.
inline constexpr WORD kWizardDialogTemplate = 221;
inline constexpr WORD kDialogTemplate = 500;

// The private messages of every dialog.
inline constexpr UINT kRelayoutMessage = WM_USER + 1;     // 1025
inline constexpr UINT kReloadTextsMessage = WM_USER + 8;  // 1032

// The tab stop where the focus rests.
inline constexpr wchar_t kTabStopClass[] = L"InstallerTabStop";
inline constexpr int kTabStopId = 142;

// Messages a child control sends its parent come back to it as this base
// plus the message, after the dialog's own handling declined them.
inline constexpr UINT kReflectedMessageBase = WM_USER + 0x1C00;

// The behaviour of the dialog template below, shared by every dialog class.
class BaseDialogRoot : public WTLWidgets::ObjectVerticalPacker {
public:
    // A root under `parentWidget` (null for a top-level dialog); owned by
    // the calling thread when it is not the widget library's UI thread.
    // The parent window is not used before the window exists.
    BaseDialogRoot(WTLWidgets::Object* parentWidget, HWND parentWindow);
    ~BaseDialogRoot() override;

    // Runs the dialog from template `templateId` of the program, owned by
    // `parent`; the EndDialog result, or -1 when the window could not be
    // made.
    INT_PTR RunModal(WORD templateId, HWND parent);

    HWND GetHandle() const { return window_; }
    HWND GetTabStopWindow() const { return tabStop_; }
    HWND GetOverlayWindow() const { return overlay_; }
    void SetOverlayWindow(HWND overlay) { overlay_ = overlay; }
    // The owner's rectangle in screen coordinates, set before the dialog
    // runs by whoever runs it (dialogs that centre on their owner read it).
    RECT ownerRect{0, 0, 0, 0};

    // The message map: true when handled, with the answer in `result`. Any
    // map id but 0 is an assertion failure and leaves the message alone.
    virtual bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                      DWORD mapId = 0);
    // After the window's last message. Nothing by default.
    virtual void OnFinalMessage(HWND window);
    // Makes the tab stop and focuses it; answers 0 (the focus is set).
    // Derived dialogs call it first, then build their tree.
    virtual LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam);
    // Focuses the tab stop.
    virtual void OnShowWindow(WPARAM wParam, LPARAM lParam);

    // --- the root widget's part ---
    void ReturnFocus() override;
    Object* GetCapturedObject() override { return captured_; }
    HWND GetHostWindow() override { return window_; }
    bool IsHost() const override { return window_ != nullptr; }
    void Invalidate() override { PostDeferredUpdate(); }
    void PostDeferredUpdate() override;
    void CaptureMouse(Object* widget) override;
    void ReleaseMouse(Object* widget) override;
    void OnLayoutChanged() override;
    bool HandleEvent(uint32_t value) override;
    bool HandleLinkClicked(const std::wstring& target) override;
    bool HandleCommand(int id, int parameter) override;

protected:
    // Where a derived message map starts: a map id but 0 is an assertion
    // failure (false), WM_INITDIALOG goes to OnInitDialog (true); nothing
    // for any other message, which the derived map then handles.
    std::optional<bool> SettleCommonMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                            DWORD mapId);
    // A drag by a free spot of the dialog, only while the left button is
    // still down (a release that no widget took must not start one).
    void DragWhileButtonDown();
    // Once the window exists: `width` by `height`, centred on ownerRect.
    void PlaceOnOwner(int width, int height);

    // The dialog manager's Enter and every other command, then the whole
    // tree's turn.
    void OnCommand(UINT code, int id, HWND control);
    // Runs the first visible, enabled default widget's command; nothing
    // when there is none.
    void ActivateDefaultButton();
    void OnLButtonDownMessage(int x, int y);
    void OnLButtonUpMessage(int x, int y);
    // The wheel's screen position made relative to the window.
    void OnMouseWheelMessage(WPARAM wParam, LPARAM lParam);
    void OnRelayout();
    void PaintWindow();
    void CreateTabStopWindow();

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    // Sends a child's notification back to the child; false when the
    // message names no child of this dialog.
    bool ReflectToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    // Read by other threads' PostDeferredUpdate.
    std::atomic<HWND> window_{nullptr};
    // Set while a relayout message is on its way.
    std::atomic<bool> relayoutPosted_{false};
    HWND tabStop_ = nullptr;
    HWND overlay_ = nullptr;
    Object* captured_ = nullptr;
};

// The template each dialog class T derives from: `class T : public
// BaseDialog<T>`, with `static constexpr WORD kTemplateId` naming its
// template (kDialogTemplate unless T says otherwise).
template <class T>
class BaseDialog : public BaseDialogRoot {
public:
    explicit BaseDialog(WTLWidgets::Object* parentWidget = nullptr, HWND parentWindow = nullptr)
        : BaseDialogRoot(parentWidget, parentWindow)
    {
    }

    // Every dialog but the wizard runs from the common template.
    static constexpr WORD kTemplateId = kDialogTemplate;

    // Runs the dialog modally, owned by `parent`; the EndDialog result.
    INT_PTR DoModal(HWND parent = nullptr) { return RunModal(T::kTemplateId, parent); }
};

}  // namespace VexaInstaller
