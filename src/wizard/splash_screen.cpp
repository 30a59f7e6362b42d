/*
 * Runs a modal loading window whose spinner is moved on by a timer. The constructor builds spinner
 * and caption before there is a native window; Show enters the modal loop, WM_INITDIALOG centres
 * the window and starts the timer, and each WM_TIMER steps the animation. Hide ends that loop,
 * which lets Show return.
 */
#include "wizard/splash_screen.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "widgets/image_widgets.h"
#include "widgets/labels.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

VexaInstaller::SplashScreen::SplashScreen(WTLWidgets::Object* parentWidget) : BaseDialog(parentWidget)
{
    AppendClassName(L"SplashScreen");
    SetWidth(Style::WizardWidth);
    SetFixedWidth(Style::WizardWidth);
    SetHeight(Style::WizardHeight);
    SetFixedHeight(Style::WizardHeight);
    SetBackgroundColor(Style::White);
    SetExpand(WTLWidgets::kExpandHeight);

    auto* column = new WTLWidgets::ObjectVerticalPacker(this);
    column->Show();
    animation_ = WTLWidgets::AddAnimation(column, kSplashFirstFrame, kSplashFrames);
    animation_->Show();
    // Needs the animation's width, so the padding comes after it is added: a 600 wide window and a
    // 100 wide frame would leave 250 on each side.
    const int side = (Style::WizardWidth - animation_->GetWidth()) / 2;
    column->SetPadding(side, side, Style::AnimationTopPadding, Style::MediumGap);

    WTLWidgets::Label* caption = CreateLabel(this, Common::GetMessageText(Msg::kSplashLoading));
    caption->SetTextAlign(Gdiplus::StringAlignmentCenter);
    caption->Show();
}

void VexaInstaller::SplashScreen::Show()
{
    DoModal(::GetActiveWindow());
}

void VexaInstaller::SplashScreen::Hide()
{
    // The handle is null before the window runs and after it has ended, so a call then changes
    // nothing. EndDialog only marks the modal loop to end.
    HWND window = GetHandle();
    if (window == nullptr)
        return;
    ::KillTimer(window, kSplashTimer);
    ::ShowWindow(window, SW_HIDE);
    ::EndDialog(window, 0);
}

LRESULT VexaInstaller::SplashScreen::OnInitDialog(WPARAM wParam, LPARAM lParam)
{
    // The tab stop and the tree's native windows.
    BaseDialogRoot::OnInitDialog(wParam, lParam);
    // Summing both edges before halving suits a desktop of any origin: 0 to 1280 and a 600 wide
    // window give a left of 340.
    RECT desktop{};
    ::GetWindowRect(::GetDesktopWindow(), &desktop);
    SetWidth(Style::WizardWidth);
    SetHeight(Style::WizardHeight);
    ::SetWindowPos(GetHandle(), nullptr, (desktop.left + desktop.right - Style::WizardWidth) / 2,
                   (desktop.top + desktop.bottom - Style::WizardHeight) / 2, Style::WizardWidth, Style::WizardHeight,
                   0);
    ::SetTimer(GetHandle(), kSplashTimer, kSplashPeriodMs, nullptr);
    return 0;
}

bool VexaInstaller::SplashScreen::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                       LRESULT& result, DWORD mapId)
{
    if (mapId == 0) {
        switch (message) {
        case WM_INITDIALOG:
            result = OnInitDialog(wParam, lParam);
            return true;
        case WM_TIMER:
            AdvanceAnimation();
            result = 0;
            return true;
        default:
            break;
        }
    }
    return BaseDialogRoot::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
}
