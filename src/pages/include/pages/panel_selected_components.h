// The summary row of the components to install: the first three selected
// components of the tree the components page shows, and a count of the rest.
#pragma once

#include <memory>
#include <string>

#include "pages/panel_base.h"

namespace VexaInstaller {

class InstallationWizardBase;

class PanelSelectedComponents : public PanelBase {
public:
    // The wizard decides whether the row is shown at all.
    PanelSelectedComponents(std::shared_ptr<InstallerLogicBase> logic, WizardPage* page,
                            InstallationWizardBase* wizard);

    std::wstring GetTitle() const override;
    // The selected components in tree order, limited to the build's own
    // components outside a transform: at most three names, one a line, then
    // " and {0} more..." after a blank for the others.
    std::wstring GetValue() const override;
    std::wstring GetWarning() const override;
    // Nothing selected that is not only supportive (of the build's own
    // components outside a transform); never on a modification of the
    // installed product, which may well keep its components as they are.
    bool HasWarning() const override;
    bool IsVisible() const override;

private:
    InstallationWizardBase* wizard_;
};

}  // namespace VexaInstaller
