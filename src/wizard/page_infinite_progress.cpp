/*
 * Shows an endless animation above a centred caption, with the window buttons disabled for as long
 * as the page is up.
 */
#include "wizard/page_infinite_progress.h"

#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

}  // namespace

VexaInstaller::PageInfiniteProgress::PageInfiniteProgress(Object* parent, const std::wstring& caption)
    : WizardPage(parent)
{
    AppendClassName(L"PageInfiniteProgress");
    windowButtons_ = new WindowButtons(this);
    windowButtons_->SetEnabled(false);

    auto* packer = new WTLWidgets::ObjectVerticalPacker(this);
    progress_ = new InfiniteProgress(packer, kFirstFrame, kFrameCount, kTimerId, kIntervalMs);
    progress_->Show();
    // Can only be worked out once the animation exists and knows its width: a page of 600 and an
    // animation of 100 leave 250 on each side.
    const int side = (Style::PageWidth - progress_->GetAnimationWidth()) / 2;
    packer->SetPadding(side, side, Style::AnimationTopPadding, Style::MediumGap);
    packer->Show();

    auto* label = CreateLabel(this, caption);
    label->SetTextAlign(Gdiplus::StringAlignmentCenter);
    label->Show();
    caption_ = label;
}
