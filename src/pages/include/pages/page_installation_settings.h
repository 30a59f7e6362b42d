// The settings summary: one row per setting of the installation, each with
// its value or a warning and a link to the page that edits it, above Back
// and Install (Proceed while a transform is generated). Install is enabled
// only while no row asks for attention. The wizard asks the page which
// settings pages exist and which still need a visit. UI thread only.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "pages/settings_panel.h"
#include "wizard/installation_settings_summary.h"
#include "wizard/wizard_page.h"

namespace VexaInstaller {

class InstallerLogicBase;
class InstallationWizardBase;

class PageInstallationSettings : public NavigationWizardPage, public InstallationSettingsSummary {
public:
    PageInstallationSettings(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic,
                             InstallationWizardBase* wizard);

    // A row between two lines at the end of the list; the wizard adds each
    // row once, in the order they are shown.
    SettingsPanel* AddPanel(std::shared_ptr<SettingsPanelTraits> traits);

    // Every row is refreshed first. The pages of the rows shown, and of
    // those among them that ask for attention.
    std::set<WizardPage*> GetPagesOfVisiblePanels() override;
    std::set<WizardPage*> GetPagesOfInvalidPanels() override;

    // Refreshes every row, leaves one line between two rows shown (the
    // accent line of a highlighted row stays), fits the list to the page,
    // sets the footer for the context and ends the wizard's single-page
    // walk before the page shows.
    void Show() override;
    // Back in a transform returns the logic to this machine first. No
    // command is consumed: the wizard acts on each.
    bool HandleCommand(int id, int parameter) override;

    const std::vector<SettingsPanel*>& GetPanels() const { return panels_; }
    WTLWidgets::Object* GetNotice() const { return notice_; }
    WTLWidgets::Object* GetList() const { return list_; }

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    InstallationWizardBase* wizard_;
    std::vector<SettingsPanel*> panels_;
    WTLWidgets::Object* notice_ = nullptr;
    WTLWidgets::Object* list_ = nullptr;
};

}  // namespace VexaInstaller
