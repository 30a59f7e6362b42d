// The operations of each step of the unattended installation, in their
// order, one function per step. The wizard runs each list with its own
// runner; tests look at the lists and run them against a machine.
#pragma once

#include <memory>
#include <vector>

#include "foundation/progress_callback.h"
#include "logic/inspection_issues.h"
#include "logic/operation.h"
#include "logic/option_checks.h"

namespace VexaInstaller {

class InstallerLogicBase;

using OperationVector = std::vector<std::shared_ptr<EnterpriseInstaller::Operation>>;
using LogicPtr = std::shared_ptr<InstallerLogicBase>;
using ProgressPtr = std::shared_ptr<EnterpriseInstaller::ProgressCallback>;

// Branding, installation files, embedded components, the help of the
// components option and the installer database's options.
OperationVector InitializeOperations(const LogicPtr& logic, const ProgressPtr& progress);
OperationVector CheckLaunchConditionsOperations(const LogicPtr& logic,
                                                const std::shared_ptr<LogIssuesConsumer>& collector);
OperationVector CheckConcurrentInstallationOperations(const LogicPtr& logic,
                                                      const std::shared_ptr<LogIssuesConsumer>& collector);
OperationVector CheckRebootPendingOperations(const std::shared_ptr<LogIssuesConsumer>& collector);
OperationVector PrepareOperations(const LogicPtr& logic);
OperationVector CheckCommandLineOptionsOperations(const LogicPtr& logic,
                                                  const std::shared_ptr<LogOptionsIssuesConsumer>& consumer);
OperationVector TuneOperations(const LogicPtr& logic);
// The edition's second list of the tune step, run after TuneOperations.
OperationVector VexaTuneOperations(const LogicPtr& logic);
OperationVector CheckInstallationOpportunityOperations(const LogicPtr& logic,
                                                       const std::shared_ptr<LogIssuesConsumer>& collector);
OperationVector InstallOperations(const LogicPtr& logic, const ProgressPtr& progress);

}  // namespace VexaInstaller
