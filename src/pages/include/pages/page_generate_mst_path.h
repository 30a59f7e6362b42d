// The page that asks where the files of a generated transform are saved:
// it writes the folder into "settings.cacheDirectory" of the unit
// "installationFiles" and starts the stages, which generate the transform.
// UI thread only.
#pragma once

#include <memory>
#include <string>

#include "logic/installer_logic.h"
#include "widgets/edit_boxes.h"
#include "wizard/wizard_page.h"

namespace VexaInstaller {

class PageGenerateMstPath : public NavigationWizardPage, public ControlEventsHandler {
public:
    static constexpr int kFolderBoxId = 507;

    PageGenerateMstPath(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic);

    // Takes the setting's folder into the box (and remembers it), then
    // shows the page.
    void Show() override;
    // Generate (15), Browse (123) and Back (129); others go on.
    bool HandleCommand(int id, int parameter) override;

    // Generate is enabled exactly when the box holds a valid folder.
    void OnPageShowing() override;
    void OnEditFocus(WPARAM) override {}
    void OnEditBlur(WPARAM) override {}
    void OnEditChanged(WPARAM wParam) override;
    void OnEditColor(int, HDC) override {}

    WTLWidgets::EditBoxWidget* GetFolderBox() const { return box_; }
    WTLWidgets::ButtonWithIcon* GetBrowseButton() const { return browse_; }

private:
    void EnableGenerate();
    void SendCommand(int id);
    void WriteFolder(const std::wstring& folder);

    std::shared_ptr<InstallerLogicBase> logic_;
    WTLWidgets::EditBoxWidget* box_ = nullptr;
    WTLWidgets::ButtonWithIcon* browse_ = nullptr;
    std::wstring shownFolder_;
};

}  // namespace VexaInstaller
