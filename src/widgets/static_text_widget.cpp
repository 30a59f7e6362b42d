/*
 * Keeps a widget's text, colours, font and link handling in step with a native CStaticEx child
 * window. Setters store the value first and then pass it to the control if there is one, so they
 * work before and after the window exists. CreateControl replays the stored state into the new
 * window. Clicks come back through OnLinkClicked unless an outside handler has been set.
 */
#include "widgets/static_text_widget.h"

#include "widgets/labels.h"

namespace {

// An ARGB colour as GDI wants it: red and blue exchanged, alpha dropped.
COLORREF ToColorRef(Gdiplus::ARGB color)
{
    // For example, 0xFF2D3138 gives red 0x2D, green 0x31 and blue 0x38, which RGB packs as
    // 0x0038312D.
    return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
}

}  // namespace

WTLWidgets::ObjectCStaticEx::ObjectCStaticEx(Object* parent, int width, int height)
    : ControlWidget(parent, 0, width, height)
{
    AppendClassName(L"ObjectCStaticEx");
}

WTLWidgets::ObjectCStaticEx::~ObjectCStaticEx()
{
    DestroyControl();
    control_.reset();
}

bool WTLWidgets::ObjectCStaticEx::IsShowingControl() const
{
    // The control object can exist without a window, so both are checked before visibility in the
    // tree.
    return control_ != nullptr && control_->GetHandle() != nullptr && IsVisibleInTree();
}

void WTLWidgets::ObjectCStaticEx::Paint(Gdiplus::Graphics&) {}

void WTLWidgets::ObjectCStaticEx::SetText(const std::wstring& text)
{
    ControlWidget::SetText(text);
    if (control_ != nullptr && control_->GetHandle() != nullptr) {
        ::SetWindowTextW(control_->GetHandle(), Object::GetText().c_str());
        control_->Render();
    }
}

int WTLWidgets::ObjectCStaticEx::GetHeightForWidth(int width)
{
    return IsShowingControl() ? control_->MeasureHeight(width) : 0;
}

int WTLWidgets::ObjectCStaticEx::GetActualHeight()
{
    return IsShowingControl() ? ControlWidget::GetActualHeight() : 0;
}

void WTLWidgets::ObjectCStaticEx::SetTextColor(Gdiplus::ARGB color)
{
    ControlWidget::SetTextColor(color);
    textColor_ = color;
    if (control_ != nullptr)
        control_->SetTextColor(ToColorRef(color));
}

void WTLWidgets::ObjectCStaticEx::SetBackgroundColor(Gdiplus::ARGB color)
{
    ControlWidget::SetBackgroundColor(color);
    if (control_ != nullptr)
        control_->SetBackgroundColor(ToColorRef(color));
}

void WTLWidgets::ObjectCStaticEx::ShowNativeWindows()
{
    ControlWidget::ShowNativeWindows();
    if (control_ == nullptr)
        return;
    // Measures the text without its mark-up, so tags add no height; vertical paddings of 3 and 5
    // add 8 to the result.
    const int height = MeasureTextHeight(GetFont(), control_->GetPlainText(), GetCurrentWidth()) + GetPaddingTop() +
                       GetPaddingBottom();
    SetHeight(height);
    SetFixedHeight(height);
}

void WTLWidgets::ObjectCStaticEx::RecreateFont()
{
    ControlWidget::RecreateFont();
    if (control_ != nullptr)
        control_->SetFont(GetFontSize(), GetFontFamily());
}

std::unique_ptr<WTLWidgets::ControlHolder> WTLWidgets::ObjectCStaticEx::CreateControl(HWND parentWindow)
{
    if (control_ == nullptr)
        control_ = std::make_unique<CStaticEx>(this);
    // A null parent leaves created_ unset, so a later call with a real window can still create the
    // control.
    if (created_ || parentWindow == nullptr)
        return nullptr;
    created_ = true;
    control_->SetLinkHandler(this);
    HWND window = control_->Create(parentWindow, RECT{0, 0, 0, 0}, nullptr, WS_CHILD | WS_VISIBLE);
    if (window == nullptr)
        return nullptr;
    // Must come before the first Render, or mark-up in plain text would be laid out as links and
    // styles.
    control_->SetPlainMode(plain_);
    ::SetWindowTextW(window, Object::GetText().c_str());
    control_->Render();
    control_->SetFont(GetFontSize(), GetFontFamily());
    // Zero alpha counts as no colour chosen and leaves the control's own: 0xFF2D3138 is applied,
    // 0x002D3138 is not.
    if ((textColor_ >> 24) != 0)
        control_->SetTextColor(ToColorRef(textColor_));
    if ((GetBackgroundColor() >> 24) != 0)
        control_->SetBackgroundColor(ToColorRef(GetBackgroundColor()));
    control_->SetUnderlineLinks(underlineLinks_);
    if (centered_)
        control_->SetCentered(true);
    if (linkHandler_ != nullptr)
        control_->SetLinkHandler(linkHandler_);
    return std::make_unique<ControlHolder>(window);
}

void WTLWidgets::ObjectCStaticEx::SetLinkHandler(CStaticEx::LinkHandler* handler)
{
    linkHandler_ = handler;
    // A null handler sends clicks back to this widget, and so on to the tree.
    if (control_ != nullptr)
        control_->SetLinkHandler(handler != nullptr ? handler : this);
}

void WTLWidgets::ObjectCStaticEx::SetCentered()
{
    centered_ = true;
    if (control_ != nullptr)
        control_->SetCentered(true);
}

void WTLWidgets::ObjectCStaticEx::SetPlainMode(bool plain)
{
    plain_ = plain;
    if (control_ != nullptr && control_->GetHandle() != nullptr) {
        control_->SetPlainMode(plain);
        // The existing chunks were built under the previous mode, so the text is rendered again.
        control_->Render();
    }
}

void WTLWidgets::ObjectCStaticEx::OnLinkClicked(const wchar_t* target)
{
    DispatchLinkClicked(target != nullptr ? target : L"");
}
