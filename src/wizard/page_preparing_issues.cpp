/*
 * Builds the wizard page that lists issues ahead of an installation, each as a picture beside its
 * text, in a scrolling area above the footer buttons. The constructor makes the frame with an
 * empty list, which SetIssues fills and can later replace. The other setters adjust the footer
 * buttons by command id, and Show sizes the scroll area just before the base class shows the page.
 */
#include "wizard/page_preparing_issues.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "widgets/image_widgets.h"
#include "widgets/packer.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

}  // namespace

VexaInstaller::PagePreparingIssues::PagePreparingIssues(Object* parent) : NavigationWizardPage(parent)
{
    AppendClassName(L"PagePreparingIssues");
    CreateHeader(Common::GetMessageText(Msg::kWizardImportantNotes));

    listArea_ = new SolidBarScrollArea(GetContent());
    list_ = new WTLWidgets::ObjectVerticalPacker(listArea_->GetContent());
    list_->SetBackgroundColor(Style::LightBackgroundColor);
    list_->SetPadding(Style::SmallGap, Style::PageMargin, Style::SmallGap, Style::SmallGap);
    list_->Show();
    listArea_->Show();

    // The setters below reach these buttons by command id, so an id changed here has to change
    // there too.
    AddButton(Commands::kBack, Common::GetMessageText(Msg::kWizardBack), FooterButtonStyle::Decline);
    AddButton(Commands::kStartInstallation, Common::GetMessageText(Msg::kWizardStartInstallation),
              FooterButtonStyle::Confirm);
    AddButton(Commands::kGenerateMst, Common::GetMessageText(Msg::kWizardGenerateMst), FooterButtonStyle::Decline);
    CreateButtons();
}

// Replaces the whole list and returns true when there is nothing to report. Spacers go only
// between rows: three issues give three rows and two spacers.
bool VexaInstaller::PagePreparingIssues::SetIssues(const std::vector<std::wstring>& issues)
{
    for (Object* child : list_->GetChildren())
        delete child;
    bool first = true;
    for (const std::wstring& issue : issues) {
        if (!first) {
            auto* spacer = new Object(list_);
            spacer->SetHeight(Style::MediumGap);
            spacer->SetFixedHeight(Style::MediumGap);
            spacer->Show();
        }
        first = false;

        auto* row = new WTLWidgets::ObjectHorizontalPacker(list_);
        row->Show();
        // The picture keeps its own size, scaled, at the top of its column:
        // a row gives every child its whole height, which would stretch it
        // beside a text of several lines.
        auto* column = new WTLWidgets::ObjectVerticalPacker(row);
        column->Show();
        Object* icon = WTLWidgets::AddImageFromResource(column, kIssuePicture);
        const int iconWidth = icon->GetCurrentWidth();
        auto* gap = new Object(row);
        gap->SetWidth(Style::SmallGap);
        gap->SetFixedWidth(Style::SmallGap);
        gap->Show();
        // The text gets what the list's side padding, the gap and the picture leave. With a page
        // width of 500, a small gap of 10, a margin of 20 and a picture of 16 that is 500 - 20 -
        // 20 - 16 = 444.
        auto* text = CreateStaticText(row, Style::PageWidth - 2 * Style::SmallGap - Style::PageMargin - iconWidth, 1);
        text->SetPlainMode(true);
        text->SetBackgroundColor(Style::LightBackgroundColor);
        text->SetText(issue);
        text->Show();
    }
    OnLayoutChanged();
    return issues.empty();
}

void VexaInstaller::PagePreparingIssues::EnableStart(bool enable)
{
    confirmOnClose_ = enable;
    EnableButton(Commands::kStartInstallation, enable);
}

// Only the caption changes: the button sends kStartInstallation in both modes.
void VexaInstaller::PagePreparingIssues::SetUpgradeMode(bool upgrade)
{
    SetButtonText(Commands::kStartInstallation, Common::GetMessageText(upgrade ? Msg::kWizardUpgrade
                                                                               : Msg::kWizardStartInstallation));
}

void VexaInstaller::PagePreparingIssues::ShowBackButton(bool visible)
{
    ShowButton(Commands::kBack, visible);
}

void VexaInstaller::PagePreparingIssues::ShowGenerateMstButton(bool visible)
{
    ShowButton(Commands::kGenerateMst, visible);
}

// The height is worked out at each showing, so that the scroll area fills what the decoration
// leaves of the wizard at that moment.
void VexaInstaller::PagePreparingIssues::Show()
{
    const int height = Style::WizardHeight - GetDecorationHeight();
    listArea_->SetHeight(height);
    listArea_->SetFixedHeight(height);
    NavigationWizardPage::Show();
}
