// What the installation wizard asks of its settings summary page: which
// settings pages its rows lead to. The summary page lives above the wizard
// and implements this; the wizard holds it through this interface only.
// UI thread only.
#pragma once

#include <set>

namespace VexaInstaller {

class WizardPage;

class InstallationSettingsSummary {
public:
    virtual ~InstallationSettingsSummary() = default;
    // Every row is refreshed first. The pages of the rows shown, and of those
    // among them whose setting is not valid yet.
    virtual std::set<WizardPage*> GetPagesOfVisiblePanels() = 0;
    virtual std::set<WizardPage*> GetPagesOfInvalidPanels() = 0;
};

}  // namespace VexaInstaller
