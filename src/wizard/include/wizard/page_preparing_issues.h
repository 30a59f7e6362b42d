// "Important notes": what the checks of the installation found before
// anything is installed (failed launch conditions, warnings of the
// prerequisite inspection), one row each. The wizard fills the list, sets
// the buttons and handles their commands (Back, start, generate a
// transform). UI thread only.
#pragma once

#include <string>
#include <vector>

#include "wizard/building_blocks.h"
#include "wizard/wizard_page.h"

namespace VexaInstaller {

class PagePreparingIssues : public NavigationWizardPage {
public:
    static constexpr UINT kIssuePicture = 1948;

    explicit PagePreparingIssues(WTLWidgets::Object* parent);

    // Asks before the wizard closes exactly while start is enabled.
    bool ConfirmOnClose() const override { return confirmOnClose_; }

    // Replaces the rows, MediumGap apart. The texts come from checks that
    // may quote outside sources: they are shown as they stand, never read as
    // markup. True when the list is empty.
    bool SetIssues(const std::vector<std::wstring>& issues);
    void EnableStart(bool enable);
    // "Upgrade" or "START INSTALLATION" on the start button.
    void SetUpgradeMode(bool upgrade);
    void ShowBackButton(bool visible);
    void ShowGenerateMstButton(bool visible);

    // The list area as high as the page less its decoration, then shown.
    void Show() override;

    SolidBarScrollArea* GetListArea() const { return listArea_; }
    WTLWidgets::ObjectVerticalPacker* GetList() const { return list_; }

private:
    SolidBarScrollArea* listArea_ = nullptr;
    WTLWidgets::ObjectVerticalPacker* list_ = nullptr;
    bool confirmOnClose_ = true;
};

}  // namespace VexaInstaller
