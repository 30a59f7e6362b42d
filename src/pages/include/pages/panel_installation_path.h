// The summary row of the installation folder: the folder, and under it the
// space the installation needs on each drive it writes to. Shown only when
// nothing of the product is installed yet.
#pragma once

#include <memory>
#include <string>

#include "pages/panel_base.h"

namespace VexaInstaller {

class PanelInstallationPath : public PanelBase {
public:
    PanelInstallationPath(std::shared_ptr<InstallerLogicBase> logic, WizardPage* page)
        : PanelBase(std::move(logic), page)
    {
    }

    std::wstring GetTitle() const override;
    // The folder, then for each of the first three drives that needs space
    // during the installation, in the order the disk usage lists them, a
    // line "{0} required on {1}:".
    std::wstring GetValue() const override;
    std::wstring GetWarning() const override;
    // The last computation found too little space; never in a transform,
    // which is applied on other machines.
    bool HasWarning() const override;
    bool IsVisible() const override;
};

}  // namespace VexaInstaller
