/*
 * Shows an error message with a link below it that sends the command for the log folder. The
 * constructor builds the fixed parts, and SetErrorText later fills in the message, sizes its
 * control and lays the page out again.
 */
#include "wizard/page_error.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "widgets/labels.h"
#include "wizard/building_blocks.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

// The width inside both side paddings. The control is created and its text measured with the same
// value, so that the measured line breaks match the drawn ones.
int ErrorTextWidth()
{
    return Style::PageWidth - 2 * Style::MediumGap;
}

}  // namespace

VexaInstaller::PageError::PageError(Object* parent) : WizardPage(parent)
{
    AppendClassName(L"PageError");
    SetPadding(Style::MediumGap, Style::MediumGap, 0, 0);
    new WindowButtons(this);

    text_ = CreateStaticText(this, ErrorTextWidth(), 1);

    auto* spacer = new Object(this);
    spacer->SetHeight(Style::MediumGap);
    spacer->SetFixedHeight(Style::MediumGap);
    spacer->Show();

    linkPacker_ = new WTLWidgets::ObjectVerticalPacker(this);
    linkPacker_->Show();
    logLink_ = CreateLinkButton(linkPacker_, Common::GetMessageText(Msg::kWizardViewInstallationLog),
                                Commands::kShowLogFolder, false);
    logLink_->SetTextAlign(Gdiplus::StringAlignmentNear);
    const int linkWidth = Style::SidePanelWidth - 2 * Style::MediumGap;
    logLink_->SetWidth(linkWidth);
    logLink_->SetFixedWidth(linkWidth);
    logLink_->Show();
}

void VexaInstaller::PageError::SetErrorText(const std::wstring& text, TextKind kind)
{
    // Plain first: the control must never read markup in an outside text,
    // not even for the moment between the two calls.
    text_->SetPlainMode(kind == TextKind::Plain);
    Gdiplus::Font* font = text_->GetFont();
    const int height = WTLWidgets::MeasureTextHeight(font, text, ErrorTextWidth());
    // The height is fixed as well, so that the layout neither cuts the message nor stretches it.
    text_->SetHeight(height);
    text_->SetFixedHeight(height);
    text_->SetText(text);
    text_->Show();
    // The link sits below the text and has to move when the text's height changes.
    OnLayoutChanged();
}
