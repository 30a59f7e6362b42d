/*
 * Puts a native EDIT control inside two nested widgets, a field and a frame, whose background
 * colours draw the box and its border. Settings go straight to the control if there is one;
 * otherwise they are kept and applied when it is created. The hint box adds a stored text on top
 * and swaps it with the hint in the control as focus comes and goes. The eye box sets such a hint
 * box beside a drawn button, whose command switches the masking and the button's picture together.
 */
#include "widgets/edit_boxes.h"

#include <cstdlib>
#include <utility>

#include "widgets/dpi_scaler.h"
#include "widgets/image_cache.h"

namespace {

using WTLWidgets::Object;

// The frame under `parent` and the field in it; the box goes into the
// field, so both exist before the box itself.
Object* MakeField(Object* parent, int width, int height, int thickness)
{
    // Each level is 2 smaller than the one round it: a box of 200 by 30 gets a field of 198 by 28
    // and, from the constructor, a control of 196 by 26.
    auto* frame = new EditBoxWidgetFrame(parent);
    frame->SetWidth(width);
    frame->SetFixedWidth(width);
    frame->SetHeight(height);
    frame->SetPadding(1, 1, thickness, thickness);
    auto* field = new EditBoxWidgetField(frame);
    field->SetWidth(width - 2);
    field->SetFixedWidth(width - 2);
    field->SetHeight(height - 2);
    return field;
}

// Falls back to 96 when there is no screen DC or the answer is not positive, so a font height can
// still be worked out.
int ScreenDpiY()
{
    HDC screen = ::GetDC(nullptr);
    if (screen == nullptr)
        return 96;
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

// A font of `family` at `size` points, as a dialog's fonts are made.
HFONT MakePointFont(const std::wstring& family, float size)
{
    // Zeroed, because copy() below writes no terminator: the last character of the face name has
    // to be zero already.
    LOGFONTW description{};
    const int tenths = static_cast<int>(size * 10.0f);
    // Tenths of a point keep one decimal of the size, hence 720 for 72 points to the inch. At 96
    // DPI, 10 points give 96 * 100 / 720, rounded to 13. The minus sign asks for character height
    // rather than cell height.
    description.lfHeight = -std::abs(::MulDiv(ScreenDpiY(), tenths, 720));
    description.lfCharSet = DEFAULT_CHARSET;
    // Longer names are cut to what the structure holds.
    family.copy(description.lfFaceName, LF_FACESIZE - 1);
    return ::CreateFontIndirectW(&description);
}

// Halves rounded towards minus infinity.
int FloorHalf(int value)
{
    // Plain division would turn -3 into -1; this gives -2, while 3 still gives 1.
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

}  // namespace

// --- EditBoxWidget ---

WTLWidgets::EditBoxWidget::EditBoxWidget(Object* parent, int id, int width, int height,
                                         const std::wstring& fontFamily, float fontSize, bool password,
                                         int frameThickness)
    : ControlWidget(MakeField(parent, width, height, frameThickness), id, width - 4, height - 4),
      password_(password),
      field_(GetParent()),
      frame_(GetParent()->GetParent())
{
    // The base was built with the field from MakeField as parent, so the parent is the field and
    // the parent's parent the frame.
    AppendClassName(L"EditBoxWidget");
    // The box owns this font and deletes it, in the destructor or when SetFont replaces it.
    font_ = MakePointFont(fontFamily, fontSize);
    field_->SetBackgroundColor(kEditFieldColor);
    field_->Show();
    frame_->SetBackgroundColor(kEditFrameColor);
    frame_->Show();
}

WTLWidgets::EditBoxWidget::~EditBoxWidget()
{
    // The control draws with the font: it goes first.
    DestroyControl();
    if (font_ != nullptr)
        ::DeleteObject(font_);
}

std::unique_ptr<WTLWidgets::ControlHolder> WTLWidgets::EditBoxWidget::CreateControl(HWND parentWindow)
{
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL | (password_ ? ES_PASSWORD : 0);
    HWND window = ::CreateWindowExW(0, L"EDIT", L"", style, GetX(), GetY(), GetFixedWidth(), GetActualHeight(),
                                    parentWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(GetControlId())),
                                    ::GetModuleHandleW(nullptr), nullptr);
    // The kept settings stay in place on failure, so a later attempt can still apply them.
    if (window == nullptr)
        return nullptr;
    ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    // What was asked before the control existed.
    if (pendingText_.has_value())
        ::SetWindowTextW(window, pendingText_->c_str());
    if (pendingPasswordChar_.has_value())
        ::SendMessageW(window, EM_SETPASSWORDCHAR, *pendingPasswordChar_, 0);
    // Unlike the pending values, this flag is not reset, so it holds for a control created later
    // as well.
    if (readOnly_)
        ::SendMessageW(window, EM_SETREADONLY, TRUE, 0);
    if (!IsEnabled())
        ::EnableWindow(window, FALSE);
    // From here on the control itself holds the text and the mask; old values left here would
    // overwrite them in a newly created control.
    pendingText_.reset();
    pendingPasswordChar_.reset();
    return std::make_unique<ControlHolder>(window);
}

void WTLWidgets::EditBoxWidget::SetEnabled(bool enabled)
{
    // If the control is created by this very call, CreateControl has applied the old flag, and
    // EnableWindow corrects it. Without a control, the flag stored at the end is applied on
    // creation.
    if (EnsureControl())
        ::EnableWindow(GetControlWindow(), enabled ? TRUE : FALSE);
    field_->SetBackgroundColor(enabled ? kEditFieldColor : kEditFieldDisabledColor);
    ControlWidget::SetEnabled(enabled);
}

void WTLWidgets::EditBoxWidget::Show()
{
    ControlWidget::Show();
    field_->Show();
    frame_->Show();
}

void WTLWidgets::EditBoxWidget::Hide()
{
    // Field and frame are the box's ancestors, not its children, so they have to be switched
    // separately; otherwise an empty frame would stay on the screen.
    ControlWidget::Hide();
    field_->Hide();
    frame_->Hide();
}

std::wstring WTLWidgets::EditBoxWidget::GetText()
{
    if (!EnsureControl())
        return pendingText_.value_or(std::wstring());
    HWND window = GetControlWindow();
    const int length = ::GetWindowTextLengthW(window);
    if (length <= 0)
        return {};
    // One more for the terminator. The reported length can exceed the real one, so the string is
    // cut to what was actually copied.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(window, text.data(), length + 1);
    text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return text;
}

void WTLWidgets::EditBoxWidget::SetText(const std::wstring& text)
{
    if (EnsureControl())
        ::SetWindowTextW(GetControlWindow(), text.c_str());
    else
        pendingText_ = text;
}

void WTLWidgets::EditBoxWidget::SetPasswordChar(wchar_t character)
{
    if (EnsureControl()) {
        ::SendMessageW(GetControlWindow(), EM_SETPASSWORDCHAR, character, 0);
        ::InvalidateRect(GetControlWindow(), nullptr, TRUE);
    } else {
        // Being optional, it tells a request for 0, which means no mask, from no request at all.
        pendingPasswordChar_ = character;
    }
}

void WTLWidgets::EditBoxWidget::SetFont(HFONT font)
{
    // Takes over the font passed in. The member changes before EnsureControl, so a control created
    // there starts with the new font, and passing the current font again does not delete it.
    HFONT previous = font_;
    font_ = font;
    if (EnsureControl())
        ::SendMessageW(GetControlWindow(), WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    // No control uses the old font any more (none was made with it, or it
    // has just been given the new one).
    if (previous != nullptr && previous != font)
        ::DeleteObject(previous);
}

void WTLWidgets::EditBoxWidget::SetHighlighted(bool highlighted)
{
    frame_->SetBackgroundColor(highlighted ? kEditFrameHighlightedColor : kEditFrameColor);
}

void WTLWidgets::EditBoxWidget::SetReadOnly()
{
    // Set first, so that a control created by the next call, or later, becomes read-only in
    // CreateControl.
    readOnly_ = true;
    if (EnsureControl())
        ::SendMessageW(GetControlWindow(), EM_SETREADONLY, TRUE, 0);
    // The same colour on field, frame and box makes the border disappear.
    field_->SetBackgroundColor(kEditReadOnlyColor);
    frame_->SetBackgroundColor(kEditReadOnlyColor);
    SetBackgroundColor(kEditReadOnlyColor);
}

// --- HintEditBoxWidget ---

WTLWidgets::HintEditBoxWidget::HintEditBoxWidget(const std::wstring& hint, Object* parent, int id, int width,
                                                 int height, const std::wstring& fontFamily, float fontSize,
                                                 bool password)
    : EditBoxWidget(parent, id, width, height, fontFamily, fontSize, password, 1), hint_(hint)
{
    AppendClassName(L"HintEditBoxWidget");
}

std::wstring WTLWidgets::HintEditBoxWidget::GetText()
{
    // The control holds the current text only during editing; at other times it may show the hint,
    // so the stored text answers.
    return editing_ ? EditBoxWidget::GetText() : stored_;
}

void WTLWidgets::HintEditBoxWidget::SetText(const std::wstring& text)
{
    stored_ = text;
    UpdateHint();
}

void WTLWidgets::HintEditBoxWidget::UpdateHint()
{
    if (!stored_.empty() || editing_)
        ShowText();
    else
        ShowHint();
}

void WTLWidgets::HintEditBoxWidget::OnFocus()
{
    // Set before the text is swapped, so that a repaint on the way already picks the text colour.
    // With nothing stored, ShowText empties the control and so removes the hint.
    editing_ = true;
    ShowText();
}

void WTLWidgets::HintEditBoxWidget::OnBlur()
{
    // Without editing in progress the control may hold the hint, which would then be stored as if
    // it had been typed.
    if (!editing_)
        return;
    editing_ = false;
    // The base version is needed: editing_ is already false, so this class's own GetText would
    // return the old stored text.
    stored_ = EditBoxWidget::GetText();
    if (stored_.empty())
        ShowHint();
}

COLORREF WTLWidgets::HintEditBoxWidget::GetTextColor(HDC dc)
{
    // The same condition as in UpdateHint, so the hint colour goes with the hint and the text
    // colour with real text.
    return ::SetTextColor(dc, !stored_.empty() || editing_ ? kHintBoxTextColor : kHintBoxHintColor);
}

void WTLWidgets::HintEditBoxWidget::ShowText()
{
    // Calls the base because this class's SetText goes through UpdateHint and would come back here
    // without end.
    EditBoxWidget::SetText(stored_);
    if (IsPassword())
        SetPasswordChar(kPasswordMask);
}

void WTLWidgets::HintEditBoxWidget::ShowHint()
{
    // Only the control gets the hint; stored_ stays empty, so GetText does not return it.
    EditBoxWidget::SetText(hint_);
    // The hint of a password box is read, not masked.
    if (IsPassword())
        SetPasswordChar(0);
}

void WTLWidgets::HintEditBoxWidget::TogglePasswordMask()
{
    SetPasswordFlag(!IsPassword());
    SetPasswordChar(IsPassword() ? kPasswordMask : 0);
    // A visible hint stays readable. The flag has changed all the same, and ShowText applies the
    // mask at the next focus if it is set.
    if (!editing_ && stored_.empty())
        SetPasswordChar(0);
}

// --- ButtonWithEye ---

WTLWidgets::ButtonWithEye::ButtonWithEye(Object* parent, int size, UINT firstImageId, UINT secondImageId, int id)
    : ObjectHorizontalPacker(parent),
      firstImage_(WTLUtils::ImageCache::Instance().GetPng(firstImageId)),
      secondImage_(WTLUtils::ImageCache::Instance().GetPng(secondImageId))
{
    AppendClassName(L"ButtonWithEye");
    SetId(id);
    SetClickMode(kClickOnRelease);
    SetFocusMode(kFocusNone);
    SetWidth(size);
    SetFixedWidth(size);
    SetHeight(size);
    SetFixedHeight(size);
    const WTLUtils::DpiScaler& scaler = WTLUtils::DpiScaler::Instance();
    // The first image alone sets the size for both states; a missing one gives an icon of size
    // zero.
    const int iconWidth = firstImage_ != nullptr ? scaler.ScaleX(static_cast<int>(firstImage_->GetWidth())) : 0;
    const int iconHeight = firstImage_ != nullptr ? scaler.ScaleY(static_cast<int>(firstImage_->GetHeight())) : 0;
    auto* column = new ObjectHorizontalPacker(this);
    // An icon larger than the button gives a negative padding: size 20 with an icon 25 wide gives
    // -3 on both sides.
    const int across = FloorHalf(size - iconWidth);
    const int down = FloorHalf(size - iconHeight);
    column->SetPadding(across, across, down, down);
    column->Show();
    icon_ = new Object(column);
    // The same picture as SetEyeState(true), which HandleCommand chooses for a masked box.
    icon_->SetImage(kImageStateNormal, secondImage_);
    icon_->SetWidth(iconWidth);
    icon_->SetFixedWidth(iconWidth);
    icon_->SetHeight(iconHeight);
    icon_->SetFixedHeight(iconHeight);
    icon_->Show();
}

void WTLWidgets::ButtonWithEye::SetEyeState(bool open)
{
    icon_->SetImage(kImageStateNormal, open ? secondImage_ : firstImage_);
    Invalidate();
}

void WTLWidgets::ButtonWithEye::Paint(Gdiplus::Graphics& graphics)
{
    if (IsVisibleInTree()) {
        // The box's frame goes on round the button, open to the box's side.
        const int x = GetX();
        const int y = GetY();
        const int width = GetCurrentWidth();
        // One less than the height, so that the bottom line falls on the button's last row. Fill
        // and lines start one pixel to the left of the button, and no left edge is drawn.
        const int h = GetActualHeight() - 1;
        Gdiplus::SolidBrush fill{Gdiplus::Color(kEyeButtonFillColor)};
        graphics.FillRectangle(&fill, x - 1, y, width, h);
        Gdiplus::Pen outline{Gdiplus::Color(kEyeButtonOutlineColor), 1.0f};
        graphics.DrawLine(&outline, x - 1, y, x + width, y);
        graphics.DrawLine(&outline, x + width, y, x + width, y + h);
        graphics.DrawLine(&outline, x + width, y + h, x - 1, y + h);
    }
    // Comes after the fill, which would otherwise cover the icon.
    ObjectHorizontalPacker::Paint(graphics);
}

// --- EyeHintEditBoxWidget ---

WTLWidgets::EyeHintEditBoxWidget::EyeHintEditBoxWidget(Object* parent, const std::wstring& hint, int id, int width,
                                                       int height, const std::wstring& fontFamily, float fontSize,
                                                       bool password, UINT eyeFirstImageId, UINT eyeSecondImageId,
                                                       int eyeId)
    : ObjectHorizontalPacker(parent)
{
    AppendClassName(L"EyeHintEditBoxWidget");
    // The eye is a square as wide as the box is high, so a width of 200 and a height of 30 leave
    // 170 for the box.
    editBox_ = new HintEditBoxWidget(hint, this, id, width - height, height, fontFamily, fontSize, password);
    eye_ = new ButtonWithEye(this, height, eyeFirstImageId, eyeSecondImageId, eyeId);
}

WTLWidgets::EyeHintEditBoxWidget::~EyeHintEditBoxWidget()
{
    // The member is null before the destructor runs, so a call that comes back into SetFocused,
    // Invalidate or HandleCommand meanwhile finds no half-destroyed box.
    delete std::exchange(editBox_, nullptr);
    delete std::exchange(eye_, nullptr);
}

void WTLWidgets::EyeHintEditBoxWidget::SetFocused(bool focused)
{
    if (editBox_ != nullptr)
        editBox_->SetFocused(focused);
}

void WTLWidgets::EyeHintEditBoxWidget::Show()
{
    ObjectHorizontalPacker::Show();
    editBox_->Show();
    eye_->Show();
}

void WTLWidgets::EyeHintEditBoxWidget::Hide()
{
    ObjectHorizontalPacker::Hide();
    editBox_->Hide();
    eye_->Hide();
}

void WTLWidgets::EyeHintEditBoxWidget::Invalidate()
{
    // The control paints in a window of its own, so it is invalidated separately, and only if it
    // already exists.
    if (HWND control = editBox_ != nullptr ? editBox_->GetControlWindow() : nullptr; control != nullptr)
        ::InvalidateRect(control, nullptr, TRUE);
    ObjectHorizontalPacker::Invalidate();
}

bool WTLWidgets::EyeHintEditBoxWidget::HandleCommand(int id, int)
{
    // False means the command was not the eye's.
    if (eye_ == nullptr || editBox_ == nullptr || id != eye_->GetId())
        return false;
    // Toggled first, because the picture follows the new state.
    editBox_->TogglePasswordMask();
    eye_->SetEyeState(editBox_->IsPassword());
    return true;
}

std::wstring WTLWidgets::EyeHintEditBoxWidget::GetEditText()
{
    return editBox_->GetText();
}

void WTLWidgets::EyeHintEditBoxWidget::SetEditText(const std::wstring& text)
{
    editBox_->SetText(text);
}
