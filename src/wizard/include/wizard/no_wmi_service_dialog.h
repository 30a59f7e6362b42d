// The retry policy of the WMI-service check: when the Windows Management
// Instrumentation service cannot be reached, the wizard asks the user to
// check again, go on without the service, or cancel.
//
// Contract:
// - RetryOnError logs the error's description (when it has one) at the
//   information level, then sends the wizard's window the interaction
//   request with a RETRY / IGNORE / CANCEL dialog and waits: from a worker
//   until the user has answered, on the wizard's thread as a nested modal
//   loop. The target argument is not used.
// - RETRY: true. IGNORE, closing the dialog (Alt+F4, answered 0), or no
//   dialog at all (no wizard window): false.
// - CANCEL throws Common::Error 0x627539 "Canceled" on the calling thread,
//   once the request has returned.
// - No state besides the wizard, whose window is read at every question.
#pragma once

#include <string>

#include "foundation/error.h"
#include "packages/web_installation_files.h"

namespace VexaInstaller {

class BaseDialogRoot;

class NoWmiServiceDialog : public EnterpriseInstaller::QueryRetry {
public:
    // The wizard outlives the policy.
    explicit NoWmiServiceDialog(BaseDialogRoot& wizard);
    ~NoWmiServiceDialog() override;

    bool RetryOnError(const std::string& target, const Common::Error& error) override;

private:
    BaseDialogRoot& wizard_;
};

}  // namespace VexaInstaller
