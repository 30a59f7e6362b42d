/*
 * Describes the components row of the settings: a short list of the selected components, and a
 * warning when nothing suitable is selected. Both answers build a new selection from the
 * specification on each call and narrow it by the same Scope. Whether the row is visible at all is
 * for the wizard to say.
 */
#include "pages/panel_selected_components.h"

#include "domain/components_tree.h"
#include "domain/product_expert.h"
#include "domain/selection.h"
#include "domain/unit_filters.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logic/installer_logic.h"
#include "logic/preset.h"
#include "pages/scope_filter.h"
#include "wizard/installation_wizard_base.h"

namespace {

constexpr int kNamesShown = 3;

// The build's own components outside a transform; every component inside
// one, where the transform may be applied by other builds.
std::vector<std::wstring> Scope(VexaInstaller::InstallerLogicBase& logic)
{
    if (logic.IsMstContextActive())
        return {};
    const auto preset = logic.GetPreset();
    // Without a preset the list is empty, just as it is inside a transform.
    return preset ? preset->GetComponents() : std::vector<std::wstring>();
}

}  // namespace

// IsVisible calls through the wizard pointer without a null check, so the wizard must exist and
// outlive the panel.
VexaInstaller::PanelSelectedComponents::PanelSelectedComponents(std::shared_ptr<InstallerLogicBase> logic,
                                                                 WizardPage* page, InstallationWizardBase* wizard)
    : PanelBase(std::move(logic), page), wizard_(wizard)
{
}

std::wstring VexaInstaller::PanelSelectedComponents::GetTitle() const
{
    return Common::GetMessageText(Msg::kSettingsPanelComponentsTitle);
}

std::wstring VexaInstaller::PanelSelectedComponents::GetValue() const
{
    const auto specification = Logic().GetSpecification();
    const auto selection = EnterpriseInstaller::CreateSelection(specification);
    const ScopeFilter scope(Scope(Logic()));
    const EnterpriseInstaller::ComponentsTree tree(specification->Get(L"guiTree"));

    std::wstring text;
    int count = 0;
    // Walks guiTree, so the names appear in the order of its iterator. Counting goes on after the
    // third name because the remainder needs the total: five matches give three names, and the
    // text added behind the third one gets the number 2.
    for (auto node = tree.CreateIterator(); node->IsValid(); node->Next()) {
        const auto unit = specification->Get(node->Value().first);
        if (!scope.Accept(unit) || !selection->IsSelected(unit))
            continue;
        if (count < kNamesShown) {
            if (!text.empty())
                text += L"\n";
            text += unit->GetProperty("displayName");
        }
        ++count;
    }
    if (count > kNamesShown) {
        text += L" ";
        text += Common::Format(Common::GetMessageText(Msg::kSettingsPanelMoreComponents),
                               {std::to_wstring(count - kNamesShown)});
    }
    return text;
}

std::wstring VexaInstaller::PanelSelectedComponents::GetWarning() const
{
    return Common::GetMessageText(Msg::kSettingsPanelRequired);
}

bool VexaInstaller::PanelSelectedComponents::HasWarning() const
{
    // A modification does not warn, whatever is selected.
    if (Logic().GetProductExpert()->IsModification())
        return false;
    const auto specification = Logic().GetSpecification();
    auto selected = std::make_shared<EnterpriseInstaller::SelectionFilter>(
        EnterpriseInstaller::CreateSelection(specification));
    selected->SetSelected(true);
    // Supportive units are kept out, so that they alone do not count as a choice of the user.
    selected->SetSupportive(false);
    auto filter = InstSupp::CreateAndFilter();
    filter->Add(selected);
    if (!Logic().IsMstContextActive())
        filter->Add(std::make_shared<ScopeFilter>(Scope(Logic())));
    // This searches the specification itself, not guiTree as GetValue does, so the warning does
    // not depend on the names shown in the row.
    return !specification->Any(filter);
}

bool VexaInstaller::PanelSelectedComponents::IsVisible() const
{
    return wizard_->IsComponentsPanelVisible();
}
