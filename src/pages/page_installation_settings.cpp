/*
 * Builds the summary page that shows the settings as rows and offers to start the installation
 * from them. AddPanel() appends a row with its own delimiters; Show() and the two page queries
 * refresh each row before reading its state, so their answers follow the current settings. Show()
 * has to run again once a setting or the transform context has changed, as it fits the notice, the
 * delimiters, the list height and the Install button to them. Commands pass through to the caller,
 * with Back first taking the logic out of a transform.
 */
#include "pages/page_installation_settings.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logic/installer_logic.h"
#include "domain/specification.h"
#include "pages/delimiter.h"
#include "wizard/building_blocks.h"
#include "wizard/installation_wizard_base.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
namespace Commands = VexaInstaller::Commands;

constexpr uint32_t kTransparent = 0x00000000;

WTLWidgets::Object* Spacer(WTLWidgets::Object* parent)
{
    auto* spacer = VexaInstaller::CreateFiller(parent, Style::PageWidth, Style::SmallGap, kTransparent);
    spacer->SetFixedHeight(Style::SmallGap);
    spacer->Show();
    return spacer;
}

// A transform whose registration runs from a script starts at this summary:
// there is no page to go back to.
bool IsRegistrationScripted(VexaInstaller::InstallerLogicBase& logic)
{
    // Without the unit or the property the answer is false, as it is for any mode other than
    // exactly "script".
    const auto unit = logic.GetSpecification()->Find(L"registration");
    return unit && unit->HasProperty("settings.mode") && unit->GetProperty("settings.mode") == L"script";
}

}  // namespace

VexaInstaller::PageInstallationSettings::PageInstallationSettings(WTLWidgets::Object* parent,
                                                                   std::shared_ptr<InstallerLogicBase> logic,
                                                                   InstallationWizardBase* wizard)
    : NavigationWizardPage(parent), logic_(std::move(logic)), wizard_(wizard)
{
    AppendClassName(L"PageInstallationSettings");
    CreateHeader(Common::GetMessageText(Msg::kInstallationSettingsTitle));

    auto* notice = new WTLWidgets::ObjectVerticalPacker(GetContent());
    notice->SetBackgroundColor(GetBrandColor("HighlightColor"));
    Spacer(notice);
    auto* row = new WTLWidgets::ObjectHorizontalPacker(notice);
    row->SetPadding(Style::PageMargin, Style::PageMargin, 0, 0);
    row->Show();
    auto* text = CreateLabel(row, Common::GetMessageText(Msg::kInstallationSettingsMstNotice));
    text->SetWidth(Style::PageWidth - 2 * Style::PageMargin);
    text->SetFixedWidth(Style::PageWidth - 2 * Style::PageMargin);
    Spacer(notice);
    // The packer itself is left unshown here, unlike the row inside it: Show() decides by context
    // whether it appears.
    notice_ = notice;

    auto* list = new SolidBarScrollArea(GetContent());
    list->Show();
    list_ = list;

    AddButton(Commands::kBack, Common::GetMessageText(Msg::kWizardBack), FooterButtonStyle::Decline);
    AddButton(Commands::kInstallFromSummary, Common::GetMessageText(Msg::kInstallationSettingsInstall),
              FooterButtonStyle::Confirm);
    CreateButtons();
}

VexaInstaller::SettingsPanel* VexaInstaller::PageInstallationSettings::AddPanel(
    std::shared_ptr<SettingsPanelTraits> traits)
{
    // Two neighbouring rows have two delimiters between them, the earlier row's lower one and the
    // later row's upper one. Show() hides one of the pair.
    auto* above = new Delimiter(list_);
    auto* panel = new SettingsPanel(list_, std::move(traits), wizard_);
    auto* below = new Delimiter(list_);
    panel->SetDelimiterAbove(above);
    panel->SetDelimiterBelow(below);
    panels_.push_back(panel);
    OnLayoutChanged();
    return panel;
}

// Several rows may lead to the same page; the set keeps it once. Rows for pages P, Q and Q, all
// shown, give {P, Q}.
std::set<VexaInstaller::WizardPage*> VexaInstaller::PageInstallationSettings::GetPagesOfVisiblePanels()
{
    std::set<WizardPage*> pages;
    for (SettingsPanel* panel : panels_) {
        panel->Refresh();
        if (panel->IsShown())
            pages.insert(panel->GetPage());
    }
    return pages;
}

std::set<VexaInstaller::WizardPage*> VexaInstaller::PageInstallationSettings::GetPagesOfInvalidPanels()
{
    std::set<WizardPage*> pages;
    for (SettingsPanel* panel : panels_) {
        // Refreshed first, because a warning may have come or gone since the last Show().
        panel->Refresh();
        if (panel->IsShown() && panel->IsHighlighted())
            pages.insert(panel->GetPage());
    }
    return pages;
}

void VexaInstaller::PageInstallationSettings::Show()
{
    const bool mst = logic_->IsMstContextActive();
    if (mst) {
        SetButtonText(Commands::kInstallFromSummary, Common::GetMessageText(Msg::kInstallationSettingsProceed));
        notice_->Show();
    } else {
        SetButtonText(Commands::kInstallFromSummary, Common::GetMessageText(Msg::kInstallationSettingsInstall));
        notice_->Hide();
    }
    // Otherwise Back stays as the wizard set it.
    if (mst && IsRegistrationScripted(*logic_))
        EnableButton(Commands::kBack, false);

    bool anyHighlighted = false;
    // The last row shown, not the last in the list, so a hidden row does not break the pairing.
    // With A plain, B hidden, C highlighted and D plain, A loses its lower line, C keeps its own
    // and D loses its upper one. This loop only hides lines; it relies on Refresh() to bring back
    // those an earlier pass hid.
    SettingsPanel* previous = nullptr;
    for (SettingsPanel* panel : panels_) {
        panel->Refresh();
        if (!panel->IsShown())
            continue;
        anyHighlighted = anyHighlighted || panel->IsHighlighted();
        // One line between two rows: a highlighted row keeps its accent line
        // below, otherwise the earlier row gives up its own.
        if (previous != nullptr) {
            if (previous->IsHighlighted())
                panel->GetDelimiterAbove()->Hide();
            else
                previous->GetDelimiterBelow()->Hide();
        }
        previous = panel;
    }

    // The list gets what header and footer leave. In a transform the notice takes its share too:
    // if it needs 60 at page width, the list is 60 shorter.
    int height = Style::WizardHeight - GetDecorationHeight();
    if (mst)
        height -= notice_->GetHeightForWidth(Style::PageWidth);
    list_->SetHeight(height);
    list_->SetFixedHeight(height);

    // One highlighted row among those shown is enough to block the button; hidden rows have no
    // say.
    EnableButton(Commands::kInstallFromSummary, !anyHighlighted);
    wizard_->SetSinglePanelMode(false);
    NavigationWizardPage::Show();
}

bool VexaInstaller::PageInstallationSettings::HandleCommand(int id, int /*parameter*/)
{
    // The context is left before false hands Back on, so the wizard moves with the logic already
    // outside the transform. Outside one, Back changes nothing here.
    if (id == Commands::kBack && logic_->IsMstContextActive())
        logic_->LeaveMstContext();
    return false;
}
