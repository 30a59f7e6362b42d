/*
 * Builds the wizard page on which the user ticks components, and keeps its rows in step with the
 * selection held by the specification. Show throws away the old list, builds rows for the
 * available units and a closing section for the disabled ones, saves the selection, and reads it
 * into the rows. A tick arrives in HandleCommand as the row's command id and is written to the
 * specification at once; RefreshRows then reads the rows back, since one change can cascade. Back
 * replays the saved selection, while Done leaves the specification as it stands.
 */
#include "pages/page_select_components.h"

#include "domain/components_tree.h"
#include "domain/selection.h"
#include "domain/unit_filters.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logic/installer_logic.h"
#include "logic/preset.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

#include <algorithm>

namespace {

namespace Style = VexaInstaller::Style;
using EnterpriseInstaller::SpecificationUnitPtr;
using WTLWidgets::Object;

// The check box sits this many pixels (not scaled) lower than the row's
// text, so that its middle meets the first line.
constexpr int kCheckBoxTopPadding = 3;
constexpr float kNotePoints = 9.0f;

}  // namespace

VexaInstaller::ComponentRowObject::ComponentRowObject(Object* list) : ObjectHorizontalPacker(list)
{
    AppendClassName(L"ComponentRowObject");
    SetFocusMode(WTLWidgets::kFocusTabStop);
}

// Lets Space on a focused row act as a press on its box. A row has no box until SetCheckBox is
// called, and a disabled box must not be toggled from the keyboard, hence both checks.
void VexaInstaller::ComponentRowObject::OnActivateKey()
{
    if (checkBox_ != nullptr && checkBox_->IsEnabled())
        checkBox_->OnActivateKey();
}

// Makes only the frame. The list stays empty until Show, so the logic may still enter a transform
// or disable units after the page exists.
VexaInstaller::PageSelectComponents::PageSelectComponents(Object* parent, std::shared_ptr<InstallerLogicBase> logic)
    : NavigationWizardPage(parent), logic_(std::move(logic))
{
    AppendClassName(L"PageSelectComponents");
    CreateHeader(Common::GetMessageText(Msg::kComponentsPageTitle));

    list_ = new SolidBarScrollArea(GetContent());
    list_->SetPadding(0, 0, Style::MediumGap, Style::MediumGap);
    list_->Show();

    AddButton(Commands::kBack, Common::GetMessageText(Msg::kWizardBack), FooterButtonStyle::Decline);
    AddButton(Commands::kComponentsAccepted, Common::GetMessageText(Msg::kWizardDone), FooterButtonStyle::Confirm);
    CreateButtons();
}

VexaInstaller::PageSelectComponents::~PageSelectComponents()
{
    reasonLines_.clear();
    unavailableNames_.clear();
    rows_.clear();
    savedSelection_.clear();
    logic_.reset();
}

// The order counts: rows are numbered from kFirstRowCommand again, so the old ones must be gone
// first; the snapshot is taken before the user can change anything; and RefreshRows sets the ticks
// and the Done button, which BuildList leaves alone. An error thrown by BuildList skips the steps
// after it.
void VexaInstaller::PageSelectComponents::Show()
{
    ClearList();
    BuildList();
    SaveSelection();
    RefreshRows();
    const int height = Style::WizardHeight - GetDecorationHeight();
    list_->SetHeight(height);
    list_->SetFixedHeight(height);
    list_->ScrollToTop();
    NavigationWizardPage::Show();
}

// True means the command ends here; false lets it travel on to the wizard. Back needs both halves:
// the selection is restored first, then false lets the wizard leave the page.
bool VexaInstaller::PageSelectComponents::HandleCommand(int id, int parameter)
{
    if (id == Commands::kBack) {
        RestoreSelection();
        return false;
    }
    if (id == Commands::kToggleComponentDetails) {
        ToggleDetails();
        return true;
    }
    const auto found = rows_.find(id);
    if (found == rows_.end())
        return NavigationWizardPage::HandleCommand(id, parameter);
    const ComponentRow& row = found->second;
    // A press can arrive after its unit was disabled. It is swallowed, with the selection
    // untouched, going by the flag the last RefreshRows stored.
    if (!row.enabled)
        return true;
    const auto specification = logic_->GetSpecification();
    const auto selection = EnterpriseInstaller::CreateSelection(specification);
    const SpecificationUnitPtr unit = specification->Get(row.unitId);
    // The box has already flipped when its command comes, so its state is the wanted one.
    if (row.checkBox->IsChecked())
        selection->Select(unit);
    else
        selection->Unselect(unit);
    RefreshRows();
    return true;
}

void VexaInstaller::PageSelectComponents::ClearList()
{
    // The widgets of the last showing go; nothing may point at them after.
    rows_.clear();
    reasonLines_.clear();
    unavailableNames_.clear();
    detailsLink_ = nullptr;
    for (Object* child : list_->GetChildren())
        delete child;
    list_->InvalidateLayout();
}

// Walks the tree once: a unit that is not disabled becomes a row at once, a disabled one is put
// aside until the rows are done, so the unavailable units stand last wherever they are in the
// tree.
void VexaInstaller::PageSelectComponents::BuildList()
{
    const auto specification = logic_->GetSpecification();
    const auto selection = EnterpriseInstaller::CreateSelection(specification);
    // Outside a transform only the build's own components are offered; a
    // transform may be applied to any build, so it offers every node.
    std::vector<std::wstring> scope;
    if (!logic_->IsMstContextActive())
        scope = logic_->GetPreset()->GetComponents();

    std::vector<SpecificationUnitPtr> unavailable;
    const EnterpriseInstaller::ComponentsTree tree(specification->Get(L"guiTree"));
    int32_t command = kFirstRowCommand;
    for (auto node = tree.CreateIterator(); node->IsValid(); node->Next()) {
        const std::wstring id = node->Value().first;
        // An empty scope filters nothing, which is how a transform gets the whole tree.
        if (!scope.empty() && std::find(scope.begin(), scope.end(), id) == scope.end())
            continue;
        // Get throws for a node without a unit, and the error goes up through Show.
        const SpecificationUnitPtr unit = specification->Get(id);
        if (selection->IsDisabled(unit)) {
            unavailable.push_back(unit);
            continue;
        }
        AddComponentRow(unit, command);
        // Only rows use up ids: with Agent for Hyper-V disabled, Bootable Media Builder gets 23
        // and Command-Line Tool 24.
        ++command;
    }

    auto* filler = CreateFiller(list_->GetContent(), Style::PageWidth, Style::MediumGap, 0x00000000);
    filler->SetFixedHeight(Style::MediumGap);
    filler->Show();

    if (unavailable.empty())
        return;
    AddUnavailableHeader();
    for (const SpecificationUnitPtr& unit : unavailable) {
        std::wstring reason;
        selection->IsDisabled(unit, &reason);
        AddUnavailableComponent(unit->GetProperty("displayName"), reason);
    }
    AddDetailsLink();
}

// Covers units without a row too, because a cascade can reach them: ticking Agent for Hyper-V on a
// plain build also selects Agent for Windows, which is not listed there.
void VexaInstaller::PageSelectComponents::SaveSelection()
{
    savedSelection_.clear();
    const auto specification = logic_->GetSpecification();
    const auto selection = EnterpriseInstaller::CreateSelection(specification);
    // No criterion set: every selectable unit.
    const auto everySelectable = std::make_shared<EnterpriseInstaller::SelectionFilter>(selection);
    for (const SpecificationUnitPtr& unit : specification->Filter(everySelectable))
        savedSelection_[unit] = selection->IsSelected(unit);
}

// A unit disabled since Show stays in its row, greyed, until the next Show moves it to the closing
// section. Done needs at least one selected row; selected units without a row do not count.
void VexaInstaller::PageSelectComponents::RefreshRows()
{
    bool anySelected = false;
    for (auto& [command, row] : rows_) {
        const auto specification = logic_->GetSpecification();
        const auto selection = EnterpriseInstaller::CreateSelection(specification);
        const SpecificationUnitPtr unit = specification->Get(row.unitId);
        row.enabled = !selection->IsDisabled(unit);
        row.checkBox->SetEnabled(row.enabled);
        const bool selected = selection->IsSelected(unit);
        row.checkBox->SetChecked(selected);
        row.name->SetTextColor(row.enabled ? Style::TextColor : Style::DescriptionTextColor);
        row.name->Invalidate();
        row.note->SetVisible(selected);
        anySelected = anySelected || selected;
    }
    EnableButton(Commands::kComponentsAccepted, anySelected);
}

void VexaInstaller::PageSelectComponents::RestoreSelection()
{
    const auto selection = EnterpriseInstaller::CreateSelection(logic_->GetSpecification());
    // Everything first, then what was selected: a cascade of one unselect
    // can no longer undo a select of the second pass.
    for (const auto& [unit, selected] : savedSelection_)
        selection->Unselect(unit);
    for (const auto& [unit, selected] : savedSelection_) {
        if (selected)
            selection->Select(unit);
    }
}

// The lines are switched together, so the first one tells the state of all. Having a line at all
// also means that AddDetailsLink has run and detailsLink_ is set.
void VexaInstaller::PageSelectComponents::ToggleDetails()
{
    if (reasonLines_.empty())
        return;
    const bool show = !reasonLines_.front()->IsVisibleFlag();
    detailsLink_->SetText(Common::GetMessageText(show ? Msg::kComponentsHideDetails : Msg::kComponentsShowDetails));
    for (Object* line : reasonLines_)
        line->SetVisible(show);
    list_->ScrollToEnd();
    // The base class's Show, not this one's, which would delete the link in the middle of its own
    // command and replace the snapshot that Back needs.
    NavigationWizardPage::Show();
}

void VexaInstaller::PageSelectComponents::AddComponentRow(const SpecificationUnitPtr& unit, int32_t command)
{
    auto* row = new ComponentRowObject(list_->GetContent());
    row->SetPadding(Style::PageMargin, 0, 0, Style::SmallGap);
    row->SetWidth(Style::PageWidth);
    row->SetFixedWidth(Style::PageWidth);
    row->Show();

    auto* column = new WTLWidgets::ObjectVerticalPacker(row);
    column->SetPadding(0, 0, kCheckBoxTopPadding, 0);
    column->Show();
    auto* box = CreateCheckBox(column, command);
    box->Show();
    row->SetCheckBox(box);

    Object* firstGap = row->AddSpacer(Style::SmallGap, 0, 0);
    WTLWidgets::Label* name = CreateLabel(row, unit->GetProperty("displayName"));
    Object* secondGap = row->AddSpacer(Style::SmallGap, 0, 0);
    WTLWidgets::Label* note = CreateLabel(row, unit->HasProperty("note") ? unit->GetProperty("note") : L"");
    note->SetFontSize(kNotePoints);
    note->SetTextColor(Style::LabelTextColor);
    // A press anywhere beside the box acts on the box.
    for (Object* part : {firstGap, static_cast<Object*>(name), secondGap, static_cast<Object*>(note)})
        part->SetMouseDelegate(box);

    ComponentRow record;
    record.checkBox = box;
    record.name = name;
    record.note = note;
    record.unitId = unit->GetProperty("id");
    record.enabled = true;
    record.row = row;
    rows_[command] = record;
}

void VexaInstaller::PageSelectComponents::AddUnavailableHeader()
{
    auto* packer = new WTLWidgets::ObjectVerticalPacker(list_->GetContent());
    packer->SetPadding(Style::PageMargin, Style::PageMargin, 0, Style::SmallGap);
    packer->Show();
    CreateDelimiter(packer, Style::PageWidth - 2 * Style::PageMargin, Style::DelimiterThickness);
    packer->AddSpacer(0, Style::MediumGap, 0);
    CreateLabel(packer, Common::GetMessageText(Msg::kComponentsCannotBeInstalled))->Show();
}

void VexaInstaller::PageSelectComponents::AddUnavailableComponent(const std::wstring& name, const std::wstring& reason)
{
    auto* packer = new WTLWidgets::ObjectVerticalPacker(list_->GetContent());
    packer->SetPadding(Style::PageMargin, Style::PageMargin, 0, 0);
    packer->Show();
    WTLWidgets::Label* nameLabel = CreateLabel(packer, name);
    nameLabel->Show();
    WTLWidgets::Label* reasonLabel = CreateLabel(packer, reason);
    reasonLabel->SetPadding(0, 0, 0, Style::SmallGap);
    reasonLabel->SetTextColor(Style::DescriptionTextColor);
    reasonLabel->Hide();
    unavailableNames_.push_back(nameLabel);
    reasonLines_.push_back(reasonLabel);
}

// Stands below the reasons, so the jump to the end in ToggleDetails keeps the link in view for the
// next press.
void VexaInstaller::PageSelectComponents::AddDetailsLink()
{
    auto* packer = new WTLWidgets::ObjectVerticalPacker(list_->GetContent());
    packer->SetPadding(Style::PageMargin, Style::PageMargin, Style::SmallGap, 0);
    packer->Show();
    WTLWidgets::Button* link = CreateLinkButton(packer, Common::GetMessageText(Msg::kComponentsShowDetails),
                                                Commands::kToggleComponentDetails, false);
    // Width 0: measured on one line, however long.
    const int height = WTLWidgets::MeasureTextHeight(link->GetFont(), link->GetText(), 0);
    link->SetHeight(height);
    link->SetFixedHeight(height);
    link->SetTextAlign(Gdiplus::StringAlignmentNear);
    link->Show();
    packer->AddSpacer(0, Style::PageMargin, 0);
    detailsLink_ = link;
}
