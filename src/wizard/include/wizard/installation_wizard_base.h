// The wizard frame turned into the installation wizard: it holds the
// installer logic and the two flags that steer how the settings summary and
// the pages behind its rows are walked.
//
// - Single-panel mode (false at first): one settings page was shown alone,
//   without the summary; while set, "Done" on that page starts the
//   installation instead of going back. The summary page clears it each
//   time it is shown.
// - Components panel (true at first): the selected-components row of the
//   summary is visible while set. Proceeding with every panel hides it until
//   the settings page is opened again.
// UI thread only.
#pragma once

#include <memory>

#include "wizard/wizard_base.h"

namespace VexaInstaller {

class InstallationWizardBase : public WizardBase {
public:
    explicit InstallationWizardBase(std::shared_ptr<InstallerLogicBase> logic);
    ~InstallationWizardBase() override;

    std::shared_ptr<InstallerLogicBase> GetLogic() override { return logic_; }

    // --- the stages the batches' callbacks go on with; the stage chain
    // fills them ---
    virtual void RunInstall() {}
    virtual void OnInstallationFilesPrepared() {}
    // The restart question after the prerequisites asked for a restart.
    virtual void OfferRebootToContinue() {}

    void SetSinglePanelMode(bool single) { singlePanelMode_ = single; }
    bool IsSinglePanelMode() const { return singlePanelMode_; }
    bool IsComponentsPanelVisible() const { return componentsPanelVisible_; }

protected:
    void SetComponentsPanelVisible(bool visible) { componentsPanelVisible_ = visible; }

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    bool singlePanelMode_ = false;
    bool componentsPanelVisible_ = true;
};

}  // namespace VexaInstaller
