// The installer's one message box: a white title row, a block of formatted
// text and a right-aligned row of equally wide buttons, each ending the
// dialog with its own result code. Callers use the makers below, never
// assemble buttons themselves.
//
// Contract:
// - Width: the title's width at 14 pt plus the padding, at least
//   DialogMinWidth, and wide enough for the buttons; every button is as wide
//   as the widest (at least a quarter of the inner width, less the gaps,
//   however few there are). The last button added carries the default mark.
// - Height: the text wrapped at the inner width; a dialog that would grow
//   past DialogMaxHeight shortens the text area, which then scrolls; a text
//   that fits shows no scroll bar.
// - The dialog centres itself on `ownerRect` (the wizard's rectangle, set
//   by ShowDialog) when it opens.
// - Only presses on the buttons reach the widget tree: the title and the
//   text neither take clicks nor move the dialog.
// - Keyboard: the focus starts on the tab stop, where Enter and Escape do
//   nothing; Tab reaches the buttons and Enter presses the focused one.
// - Closing (WM_CLOSE, Alt+F4) answers as the dialog's CANCEL or NO (12)
//   when it has one, as its only button when it has just one, and is
//   ignored otherwise (RETRY/IGNORE must be answered by a button); a
//   question whose asker reads a closed window as its own answer sets it
//   with SetCloseAnswer.
// - UI thread only; a dialog is shown once.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "widgets/packer.h"
#include "widgets/rich_edit.h"
#include "wizard/base_dialog.h"

namespace VexaInstaller {

// The result codes of the dialog's buttons (what EndDialog is given).
namespace DialogResult {
inline constexpr int Closed = 0;
inline constexpr int Ok = 13;
inline constexpr int Yes = 13;
inline constexpr int No = 12;
inline constexpr int Cancel = 12;
inline constexpr int Retry = 20;
inline constexpr int Continue = 21;
inline constexpr int Quit = 170;
inline constexpr int Ignore = 178;
inline constexpr int Restart = 149;
}  // namespace DialogResult

class InteractionDialog : public BaseDialog<InteractionDialog> {
public:
    // The fixed part of the layout; `parentWindow` is not used (ShowDialog
    // names the owner).
    InteractionDialog(WTLWidgets::Object* parentWidget, HWND parentWindow, const std::wstring& title,
                      const std::wstring& text);
    ~InteractionDialog() override;

    // Appends a button, right of those added before.
    void AddButton(int resultCode, const std::wstring& text);
    // Makes the buttons and the text and fixes every size; once, after the
    // last AddButton.
    void Build();

    // What closing the window answers; none when closing is ignored.
    std::optional<int> GetCloseAnswer() const;
    // Closing answers `answer` instead (DialogResult::Closed: 0).
    void SetCloseAnswer(int answer) { closeAnswer_ = answer; }

    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId = 0) override;
    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    // A button's code ends the dialog with it; 0 lets the user drag it.
    bool HandleCommand(int id, int parameter) override;

    // The parts, for those that look at them.
    const std::vector<WTLWidgets::Object*>& GetButtons() const { return buttons_; }
    WTLWidgets::Object* GetTitleRow() const { return titleRow_; }
    WTLWidgets::ObjectVerticalPacker* GetContentColumn() const { return content_; }
    WTLWidgets::RichEditWidget* GetTextWidget() const { return textWidget_; }

private:
    struct PlannedButton {
        int resultCode;
        std::wstring text;
    };
    bool OnPress(int x, int y);
    bool OnButton(int x, int y) const;

    WTLWidgets::Object* titleRow_ = nullptr;
    WTLWidgets::ObjectVerticalPacker* content_ = nullptr;
    WTLWidgets::ObjectHorizontalPacker* buttonRow_ = nullptr;
    std::vector<WTLWidgets::Object*> buttons_;
    WTLWidgets::Object* filler_ = nullptr;
    WTLWidgets::RichEditWidget* textWidget_ = nullptr;
    std::vector<PlannedButton> planned_;
    std::wstring title_;
    std::wstring text_;
    std::optional<int> closeAnswer_;
};

// The makers: each builds a dialog with these buttons, left to right, with
// the catalogue's texts of the current language.
using InteractionDialogPtr = std::shared_ptr<InteractionDialog>;
// OK (13).
InteractionDialogPtr CreateOkDialog(HWND parent, const std::wstring& title, const std::wstring& text);
// QUIT (170), CANCEL (12).
InteractionDialogPtr CreateQuitCancelDialog(HWND parent, const std::wstring& title, const std::wstring& text);
// RESTART (149), CANCEL (12).
InteractionDialogPtr CreateRestartCancelDialog(HWND parent, const std::wstring& title, const std::wstring& text);
// RESTART (13), RETRY (20), CANCEL (12).
InteractionDialogPtr CreateRestartRetryCancelDialog(HWND parent, const std::wstring& title,
                                                    const std::wstring& text);
// RETRY (20), CANCEL (12).
InteractionDialogPtr CreateRetryCancelDialog(HWND parent, const std::wstring& title, const std::wstring& text);
// RETRY (20), CONTINUE (21), CANCEL (12).
InteractionDialogPtr CreateRetryContinueCancelDialog(HWND parent, const std::wstring& title,
                                                     const std::wstring& text);
// RETRY (20), IGNORE (178), CANCEL (12).
InteractionDialogPtr CreateRetryIgnoreCancelDialog(HWND parent, const std::wstring& title,
                                                   const std::wstring& text);
// RETRY (20), IGNORE (178); closing is ignored.
InteractionDialogPtr CreateRetryIgnoreDialog(HWND parent, const std::wstring& title, const std::wstring& text);
// YES (13), NO (12).
InteractionDialogPtr CreateYesNoDialog(HWND parent, const std::wstring& title, const std::wstring& text);

}  // namespace VexaInstaller
