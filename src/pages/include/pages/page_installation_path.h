// The page that asks where the product is installed. It writes the folder
// into the product settings and shows, per drive, what the installation
// needs and what is free, recomputing the disk usage in a one-operation
// batch whenever the folder changes. While a recomputation started by Done
// or Back runs, a companion progress page ("Calculating required space")
// stands in for this page; after Browse the page stays in view with its
// box and buttons disabled until the figures are those of the new folder.
// UI thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "logic/installer_logic.h"
#include "logic/operation.h"
#include "logic/operation_launcher.h"
#include "widgets/edit_boxes.h"
#include "wizard/page_infinite_progress.h"
#include "wizard/wizard_page.h"

namespace VexaInstaller {

class PageInstallationPath : public NavigationWizardPage, public ControlEventsHandler, public OperationCallback {
public:
    static constexpr int kFolderBoxId = 507;
    static constexpr size_t kDriveLines = 3;

    // Makes the companion progress page (hidden) beside this one in `parent`.
    PageInstallationPath(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic);
    // Drops a running recomputation first: no callback reaches a page that
    // is gone.
    ~PageInstallationPath() override;

    // Takes the settings' folder into the box (and remembers it), refreshes
    // the drive lines and their colour, then shows the page.
    void Show() override;
    // Done (15), Browse (123) and the page's own Back (161); others go on.
    bool HandleCommand(int id, int parameter) override;

    // Done is enabled exactly when the box holds a valid installation folder.
    void OnPageShowing() override;
    void OnEditFocus(WPARAM) override {}
    void OnEditBlur(WPARAM) override {}
    void OnEditChanged(WPARAM wParam) override;
    void OnEditColor(int, HDC) override {}

    // The recomputation's end. A failure or a cancel only brings the page back.
    void OnCompleted() override;
    void OnError(const Common::Error& error) override;
    void OnCancelled() override;

    WTLWidgets::EditBoxWidget* GetFolderBox() const { return box_; }
    WTLWidgets::ButtonWithIcon* GetBrowseButton() const { return browse_; }
    WTLWidgets::Object* GetRequiredLine(size_t index) const { return required_.at(index); }
    WTLWidgets::Object* GetAvailableLine(size_t index) const { return available_.at(index); }
    PageInfiniteProgress* GetProgressPage() const { return progress_; }
    // True from the start of a recomputation to its end.
    bool IsRecomputing() const { return recomputing_; }

private:
    void RefreshDiskSpaceLines();
    void RefreshDiskSpaceColors();
    void EnableDone();
    // Starts the batch, this page hidden behind the progress page or
    // (`hidePage` false) kept in view and disabled.
    void Recompute(bool hidePage);
    // This page in view again, enabled, with fresh figures.
    void ComeBack();
    void SendCommand(int id);

    std::shared_ptr<InstallerLogicBase> logic_;
    WTLWidgets::EditBoxWidget* box_ = nullptr;
    WTLWidgets::ButtonWithIcon* browse_ = nullptr;
    std::array<WTLWidgets::Object*, kDriveLines> required_{};
    std::array<WTLWidgets::Object*, kDriveLines> available_{};
    PageInfiniteProgress* progress_ = nullptr;
    std::unique_ptr<OperationLauncher> launcher_;
    std::wstring shownFolder_;
    bool goingBack_ = false;
    bool browsing_ = false;
    bool recomputing_ = false;
};

}  // namespace VexaInstaller
