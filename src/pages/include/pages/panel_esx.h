// The summary row of the vCenter Server or ESXi host that the agent for
// VMware works with: shown while that agent is to be installed, asking for
// attention until host, user and password are all given.
#pragma once

#include <memory>
#include <string>

#include "pages/panel_base.h"

namespace VexaInstaller {

class PanelESX : public PanelBase {
public:
    PanelESX(std::shared_ptr<InstallerLogicBase> logic, WizardPage* page) : PanelBase(std::move(logic), page) {}

    std::wstring GetTitle() const override;
    // The host name.
    std::wstring GetValue() const override;
    std::wstring GetWarning() const override;
    bool HasWarning() const override;
    bool IsVisible() const override;
};

}  // namespace VexaInstaller
