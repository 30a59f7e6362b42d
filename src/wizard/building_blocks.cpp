/*
 * Implements building blocks of the wizard's window: a side area for an error banner or a title,
 * the minimise and close buttons, a scroll area with a plain thumb, and an endless progress
 * animation. Each builds on a packer or scroll area of the toolkit and overrides the calls for
 * showing, hiding, painting or reloading texts to keep its own state in step. Commands go up the
 * parents until one handles them. The progress animation remembers the window its timer runs on,
 * and showing, hiding and destruction all go by that one handle.
 */
#include "wizard/building_blocks.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "widgets/image_cache.h"
#include "widgets/labels.h"
#include "wizard/widget_makers.h"
#include "widgets/image_widgets.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

// Used for the banner and for the font that measures it; with two different sizes the padding
// would no longer fit the text.
constexpr float kBannerPoints = 22.0f;

// Expects the pictures in the order normal, hover, pressed, disabled. The fourth is read only when
// withDisabled is set, so an array of three is enough otherwise.
Object* MakeWindowButton(Object* parent, int id, const UINT* pictures, bool withDisabled)
{
    auto& images = WTLUtils::ImageCache::Instance();
    auto* button = new Object(parent);
    button->SetFixedWidth(Style::WindowButtonWidth);
    button->SetFixedHeight(Style::WindowButtonHeight);
    button->SetImage(WTLWidgets::kImageStateNormal, images.GetPng(pictures[0]));
    button->SetImage(WTLWidgets::kImageStateHover, images.GetPng(pictures[1]));
    button->SetImage(WTLWidgets::kImageStatePressed, images.GetPng(pictures[2]));
    if (withDisabled)
        button->SetImage(WTLWidgets::kImageStateDisabled, images.GetPng(pictures[3]));
    button->SetClickMode(WTLWidgets::kClickOnRelease);
    button->SetId(id);
    button->Show();
    return button;
}

}  // namespace

VexaInstaller::TitleArea::TitleArea(Object* parent) : ObjectHorizontalPacker(parent)
{
    SetExpand(WTLWidgets::kExpandHeight);
    // Brand colours are read once, here. They must be published before the area is built, and
    // ReloadTexts does not fetch them again.
    banner_ = CreateFiller(this, Style::SidePanelWidth, Style::WizardHeight, GetBrandColor("MainBrandColor"));
    banner_->SetTextAlign(Gdiplus::StringAlignmentNear);
    banner_->SetFontFamily(Style::HeadingFontFamily);
    banner_->SetFontSize(kBannerPoints);
    banner_->SetTextColor(GetBrandColor("BrandFontColor"));
    SetBannerText();
    banner_->Show();
    // The banner is already shown and the holder is shown as well, so both are visible until
    // ShowTitle or ShowErrorBanner is first called.
    titleHolder_ = new WTLWidgets::ObjectHorizontalPacker(this);
    titleHolder_->SetExpand(WTLWidgets::kExpandHeight);
    titleHolder_->Show();
}

void VexaInstaller::TitleArea::SetBannerText()
{
    const std::wstring text = Common::GetMessageText(Msg::kWizardErrorBanner);
    banner_->SetText(text);
    Gdiplus::Font font(Style::HeadingFontFamily, kBannerPoints, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    // Measured at the width left between the side paddings set below, so the lines break as they
    // will on screen. If the font could not be made, null is passed instead of a broken font.
    const int height = WTLWidgets::MeasureTextHeight(font.GetLastStatus() == Gdiplus::Ok ? &font : nullptr, text,
                                                     Style::SidePanelWidth - Style::WideMargin - Style::PageMargin);
    // The second value is the right padding and the last the bottom one. Top padding, text and
    // bottom padding add up to WizardHeight: PageMargin + height + (WizardHeight - PageMargin -
    // height).
    banner_->SetPadding(Style::PageMargin, Style::WideMargin, Style::PageMargin,
                        Style::WizardHeight - Style::PageMargin - height);
}

void VexaInstaller::TitleArea::ReloadTexts()
{
    ObjectHorizontalPacker::ReloadTexts();
    // A new text can have another height, so the padding is worked out again before the layout is
    // invalidated.
    SetBannerText();
    InvalidateLayout();
}

void VexaInstaller::TitleArea::ShowErrorBanner()
{
    titleHolder_->Hide();
    banner_->Show();
}

void VexaInstaller::TitleArea::ShowTitle()
{
    banner_->Hide();
    titleHolder_->Show();
}

VexaInstaller::WindowButtons::WindowButtons(Object* parent) : ObjectHorizontalPacker(parent)
{
    // The spacer takes all spare width and so pushes the buttons to the right edge. Close is
    // created last and therefore sits outermost.
    AddSpacer(0, 0, WTLWidgets::kExpandWidth);
    minimize_ = MakeWindowButton(this, kMinimizeCommand, kMinimizePictures, false);
    close_ = MakeWindowButton(this, kCloseCommand, kClosePictures, true);
    Show();
}

void VexaInstaller::WindowButtons::SetEnabled(bool enabled)
{
    // Only the close button follows the flag, and IsEnabled reports that button alone; minimising
    // stays possible.
    close_->SetEnabled(enabled);
    close_->Invalidate();
}

bool VexaInstaller::WindowButtons::IsEnabled() const
{
    return close_->IsEnabled();
}

void VexaInstaller::WindowButtons::DispatchCommand(int id, int parameter)
{
    // Without a parent, a command nobody handled is dropped.
    if (!HandleCommand(id, parameter) && GetParent() != nullptr)
        GetParent()->DispatchCommand(id, parameter);
}

VexaInstaller::SolidBarScrollArea::SolidBarScrollArea(Object* parent)
    : ScrollArea(parent, Style::ScrollThumbMinLength)
{
}

int VexaInstaller::SolidBarScrollArea::GetWidth()
{
    // The width left for content, which is also the offset from GetX() where the thumb's column
    // starts.
    return GetCurrentWidth() - Style::ScrollThumbMargin - Style::ScrollThumbWidth;
}

void VexaInstaller::SolidBarScrollArea::ShowNativeWindows()
{
    // Children are narrowed before the base class shows them, so they do not reach under the
    // thumb. Content that fits keeps its own widths.
    if (IsVisibleInTree() && NeedsScrollBar()) {
        const int width = GetWidth();
        for (Object* child : GetChildren()) {
            child->SetWidth(width);
            child->SetFixedWidth(width);
        }
    }
    ScrollArea::ShowNativeWindows();
}

void VexaInstaller::SolidBarScrollArea::PaintScrollBar(Gdiplus::Graphics& graphics)
{
    Gdiplus::SolidBrush brush{Gdiplus::Color(Style::ScrollThumbColor)};
    graphics.FillRectangle(&brush, GetX() + GetCurrentWidth() - Style::ScrollThumbMargin - Style::ScrollThumbWidth,
                           GetY() + GetThumbPosition(), Style::ScrollThumbWidth, GetThumbSize());
}

bool VexaInstaller::SolidBarScrollArea::IsOverThumb(int x, int y)
{
    const int top = GetY() + GetThumbPosition();
    // All limits are strict: with top 50, a thumb of 30 and a margin of 4, rows 51 to 83 count,
    // but 50 and 84 do not. There is no limit on the right.
    return x > GetX() + GetWidth() && y > top && y < top + GetThumbSize() + Style::ScrollThumbMargin;
}

VexaInstaller::InfiniteProgress::InfiniteProgress(Object* parent, UINT firstFrameId, int frameCount,
                                                  UINT_PTR timerId, UINT intervalMs)
    : ObjectVerticalPacker(parent), timerId_(timerId), intervalMs_(intervalMs)
{
    animation_ = WTLWidgets::AddAnimation(this, firstFrameId, frameCount);
    animationWidth_ = animation_->GetCurrentWidth();
}

VexaInstaller::InfiniteProgress::~InfiniteProgress()
{
    // The timer belongs to the window and would go on ticking after this object is gone.
    StopTimer();
}

void VexaInstaller::InfiniteProgress::ShowNativeWindows()
{
    ObjectVerticalPacker::ShowNativeWindows();
    if (!IsVisibleInTree()) {
        StopTimer();
        return;
    }
    HWND window = GetHostWindow();
    // A timer already running on this window is left alone, so repeated calls do not restart its
    // interval.
    if (window == nullptr || window == timerWindow_)
        return;
    // On a change of window the old timer is killed first, while its handle is still known.
    StopTimer();
    // The window is remembered only on success, so a non-null timerWindow_ means that a timer was
    // set and not yet stopped.
    if (::SetTimer(window, timerId_, intervalMs_, nullptr) != 0)
        timerWindow_ = window;
}

void VexaInstaller::InfiniteProgress::HideNativeWindows()
{
    ObjectVerticalPacker::HideNativeWindows();
    StopTimer();
}

void VexaInstaller::InfiniteProgress::StopTimer()
{
    if (timerWindow_ == nullptr)
        return;
    ::KillTimer(timerWindow_, timerId_);
    timerWindow_ = nullptr;
}
