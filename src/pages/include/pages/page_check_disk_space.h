// The waiting page "Calculating required space": each time it is shown it
// measures again, in a batch of its own, what the selected components need
// on the target folder's drives, and then tells the wizard the outcome as a
// command: Commands::kDiskSpaceEnough, or Commands::kDiskSpaceShort when the
// space does not suffice or the measurement failed or was cancelled (the
// error itself is not shown). Transient, as every waiting page. UI thread
// only.
#pragma once

#include <memory>

#include "logic/operation.h"
#include "logic/operation_launcher.h"
#include "wizard/page_infinite_progress.h"

namespace VexaInstaller {

class InstallerLogicBase;

class PageCheckDiskSpace : public PageInfiniteProgress, public OperationCallback {
public:
    PageCheckDiskSpace(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic);
    // Drops the measurement still running (its end never arrives).
    ~PageCheckDiskSpace() override;

    // Starts a new measurement, ending the one before (its end never
    // arrives), then shows the page.
    void Show() override;

    void OnError(const Common::Error& error) override;
    void OnCancelled() override;
    void OnCompleted() override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    std::unique_ptr<OperationLauncher> launcher_;
};

}  // namespace VexaInstaller
