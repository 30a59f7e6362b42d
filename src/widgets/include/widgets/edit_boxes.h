// Single-line edit boxes over the system's EDIT control: the plain box with
// its drawn frame, the box that shows a grey hint while it is empty, the
// eye button that shows or hides a password, and the password box with it.
//
// Contract:
// - An edit box puts a frame (EditBoxWidgetFrame) under the given parent, a
//   field (EditBoxWidgetField) in the frame and itself in the field; the
//   frame is the part its owner lays out, shows and deletes.
// - What is asked of a box before its control exists (text, password
//   character, font, highlight, read-only, enabled) is remembered and given
//   to the control when it is made; read-only has no way back.
// - The box owns its GDI font; the control never outlives it.
// - Enter in a box runs the dialog's default widget (HandlesEnterKey is
//   false); the dialog passes the control's focus changes to a hint box
//   (OnFocus, OnBlur) and asks it for the text colour (GetTextColor).
// - UI thread only.
#pragma once

#include <windows.h>

#include <gdiplus.h>

#include <memory>
#include <optional>
#include <string>

#include "widgets/control_widget.h"
#include "widgets/packer.h"

// The drawn frame around an edit box and the field inside it.
class EditBoxWidgetFrame : public WTLWidgets::ObjectHorizontalPacker {
public:
    using ObjectHorizontalPacker::ObjectHorizontalPacker;
};

class EditBoxWidgetField : public WTLWidgets::ObjectHorizontalPacker {
public:
    using ObjectHorizontalPacker::ObjectHorizontalPacker;
};

namespace WTLWidgets {

// The colours of a box (ARGB).
inline constexpr Gdiplus::ARGB kEditFieldColor = 0xFFFFFFFF;
inline constexpr Gdiplus::ARGB kEditFieldDisabledColor = 0xFFF0F0F0;
inline constexpr Gdiplus::ARGB kEditFrameColor = 0xFFE0E4E7;
inline constexpr Gdiplus::ARGB kEditFrameHighlightedColor = 0xFFD92C33;
inline constexpr Gdiplus::ARGB kEditReadOnlyColor = 0xFFF4F6F7;
inline constexpr Gdiplus::ARGB kEyeButtonFillColor = 0xFFFFFFFF;
inline constexpr Gdiplus::ARGB kEyeButtonOutlineColor = 0xFFE0E4E7;
// The text colours a hint box gives the control (COLORREF).
inline constexpr COLORREF kHintBoxTextColor = 0x0038312D;
inline constexpr COLORREF kHintBoxHintColor = 0x00C6BEB4;
// The character that masks a password.
inline constexpr wchar_t kPasswordMask = L'*';

class EditBoxWidget : public ControlWidget {
public:
    // A box of `width` x `height` (frame included) under `parent`, with a
    // point font of `fontFamily` (31 characters at most) at `fontSize`, a
    // password box when `password`, its frame `frameThickness` high above
    // and below the field.
    EditBoxWidget(Object* parent, int id, int width, int height, const std::wstring& fontFamily, float fontSize,
                  bool password, int frameThickness);
    ~EditBoxWidget() override;

    void SetEnabled(bool enabled) override;
    void Show() override;
    void Hide() override;
    bool HandlesEnterKey() const override { return false; }
    std::unique_ptr<ControlHolder> CreateControl(HWND parentWindow) override;

    // The control's text (not the widget text).
    virtual std::wstring GetText();
    virtual void SetText(const std::wstring& text);
    // 0 shows the text in clear.
    virtual void SetPasswordChar(wchar_t character);
    // Takes ownership of `font`; the box's previous font is deleted once the
    // control no longer uses it.
    virtual void SetFont(HFONT font);
    virtual void SetHighlighted(bool highlighted);
    virtual void SetReadOnly();

    bool IsPassword() const { return password_; }
    void SetPasswordFlag(bool password) { password_ = password; }
    bool IsReadOnly() const { return readOnly_; }
    HFONT GetGdiFont() const { return font_; }
    Object* GetField() const { return field_; }
    Object* GetFrame() const { return frame_; }

private:
    bool password_;
    HFONT font_ = nullptr;
    Object* field_;
    Object* frame_;
    bool readOnly_ = false;
    // Asked for before the control existed; given to it when it is made.
    std::optional<std::wstring> pendingText_;
    std::optional<wchar_t> pendingPasswordChar_;
};

class HintEditBoxWidget : public EditBoxWidget {
public:
    // An edit box with a frame one pixel high that shows `hint` while it is
    // empty and not being edited.
    HintEditBoxWidget(const std::wstring& hint, Object* parent, int id, int width, int height,
                      const std::wstring& fontFamily, float fontSize, bool password);

    // While editing, the control's text; else the stored text (never the
    // hint).
    std::wstring GetText() override;
    void SetText(const std::wstring& text) override;

    virtual void UpdateHint();
    // The control got the focus: editing starts with the real text shown.
    virtual void OnFocus();
    // The control lost the focus: its text is kept and, when empty, the
    // hint comes back.
    virtual void OnBlur();
    // Sets the text colour of the control's device context for the real
    // text or for the hint; answers the previous colour.
    virtual COLORREF GetTextColor(HDC dc);
    virtual void ShowText();
    virtual void ShowHint();

    // Shows the password in clear, or masks it again; the hint stays
    // readable either way.
    void TogglePasswordMask();
    bool IsEditing() const { return editing_; }
    const std::wstring& GetHint() const { return hint_; }

private:
    std::wstring stored_;
    bool editing_ = false;
    std::wstring hint_;
};

class ButtonWithEye : public ObjectHorizontalPacker {
public:
    // A square button of `size` with command `id` that shows the image-cache
    // PNG `secondImageId` centred (the first one after SetEyeState (false)).
    // A missing image has size 0.
    ButtonWithEye(Object* parent, int size, UINT firstImageId, UINT secondImageId, int id);

    // The second image when `open`, the first otherwise.
    void SetEyeState(bool open);
    void Paint(Gdiplus::Graphics& graphics) override;

    Object* GetIcon() const { return icon_; }

private:
    Gdiplus::Image* firstImage_;
    Gdiplus::Image* secondImage_;
    Object* icon_ = nullptr;
};

class EyeHintEditBoxWidget : public ObjectHorizontalPacker {
public:
    // A hint edit box of (width - height) x height with a square eye button
    // (command `eyeId`) at its right end.
    EyeHintEditBoxWidget(Object* parent, const std::wstring& hint, int id, int width, int height,
                         const std::wstring& fontFamily, float fontSize, bool password, UINT eyeFirstImageId,
                         UINT eyeSecondImageId, int eyeId);
    ~EyeHintEditBoxWidget() override;

    void SetFocused(bool focused) override;
    void Show() override;
    void Hide() override;
    void Invalidate() override;
    // The eye's command toggles the mask and the eye; others climb on.
    bool HandleCommand(int id, int parameter) override;

    virtual std::wstring GetEditText();
    virtual void SetEditText(const std::wstring& text);

    HintEditBoxWidget* GetEditBox() const { return editBox_; }
    ButtonWithEye* GetEye() const { return eye_; }

private:
    // Children; none while they are being made or deleted.
    HintEditBoxWidget* editBox_ = nullptr;
    ButtonWithEye* eye_ = nullptr;
};

}  // namespace WTLWidgets
