// What every row of the settings summary keeps: the installer logic it reads
// the setting from each time it is asked, and the page that edits it.
#pragma once

#include <memory>
#include <utility>

#include "pages/settings_panel_traits.h"

namespace VexaInstaller {

class InstallerLogicBase;

class PanelBase : public SettingsPanelTraits {
public:
    PanelBase(std::shared_ptr<InstallerLogicBase> logic, WizardPage* page) : logic_(std::move(logic)), page_(page) {}

    bool IsEditable() const override { return true; }
    WizardPage* GetPage() const override { return page_; }

protected:
    InstallerLogicBase& Logic() const { return *logic_; }

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    WizardPage* page_;
};

}  // namespace VexaInstaller
