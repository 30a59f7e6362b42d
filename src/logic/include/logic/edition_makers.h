// What the installer logic makes of modules above it, by name: the
// registration-settings manager of each service context, the inspectors that
// the installer database names, and the SQL Server detection of the machine
// type. The program registers the makers at start (before any batch runs);
// tests register what they need.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "domain/specification.h"
#include "foundation/error.h"

namespace EnterpriseInstaller {
class ComponentExpert;
class Inspector;
class Operation;
namespace System {
class Machine;
}
}  // namespace EnterpriseInstaller

namespace VexaInstaller {

// The registration settings of the unit "registration" as the pages and the
// registration check see them; the registration layer implements it (and
// the rest of the settings there).
class UlvoManagement {
public:
    virtual ~UlvoManagement() = default;
    // The ports (UTF-8 texts) that the cloud registration found closed for
    // outgoing connections, in the order stored; empty when none was stored.
    virtual std::vector<std::string> GetUnavailablePorts() const = 0;
    // The result of the last registration check: an empty error when it
    // passed or has not run.
    virtual void SetValidationError(const Common::Error& error) = 0;
    virtual Common::Error GetValidationError() const = 0;
};

using UlvoManagementMaker = std::function<std::shared_ptr<UlvoManagement>(
    const EnterpriseInstaller::SpecificationPtr&, const std::shared_ptr<EnterpriseInstaller::ComponentExpert>&)>;

// Replaces the maker (an empty one removes it).
void SetUlvoManagementMaker(UlvoManagementMaker maker);
// A new manager over the context's specification and component expert; empty
// when no maker is registered.
std::shared_ptr<UlvoManagement> CreateUlvoManagement(
    const EnterpriseInstaller::SpecificationPtr& specification,
    const std::shared_ptr<EnterpriseInstaller::ComponentExpert>& expert);

// What an inspector may be built with: the current context's services.
struct InspectorContext {
    EnterpriseInstaller::SpecificationPtr specification;
    std::shared_ptr<EnterpriseInstaller::System::Machine> machine;
    std::shared_ptr<EnterpriseInstaller::ComponentExpert> componentExpert;
    std::shared_ptr<UlvoManagement> ulvoManagement;
};

using InspectorMaker = std::function<std::unique_ptr<EnterpriseInstaller::Inspector>(const InspectorContext&)>;

// Registers the maker of an inspector under its class name
// ("HyperVInspector", "WmiServiceInspector", ...); a later registration
// replaces an earlier one, an empty maker removes it.
void RegisterInspectorMaker(const std::string& className, InspectorMaker maker);
// A new inspector of that class. Throws Common::Error 0x624E83 naming the
// class when no maker is registered: a check the program cannot make must
// not pass as "nothing found".
std::unique_ptr<EnterpriseInstaller::Inspector> MakeInspector(const std::string& className,
                                                              const InspectorContext& context);

class InstallerLogic;

// Operations of the layers above the logic that its batches run (the
// registration operations of the edition's tuning), by class name. The maker
// gets the edition's logic and the rethrow flag of a checking operation
// (the other operations ignore it).
using OperationMaker =
    std::function<std::shared_ptr<EnterpriseInstaller::Operation>(const std::shared_ptr<InstallerLogic>&, bool)>;

// A later registration replaces an earlier one; an empty maker removes it.
void RegisterOperationMaker(const std::string& className, OperationMaker maker);
// A new operation of that class. Throws Common::Error 0x627530 naming the
// class when no maker is registered: a batch must not silently skip a step.
std::shared_ptr<EnterpriseInstaller::Operation> MakeOperation(const std::string& className,
                                                              const std::shared_ptr<InstallerLogic>& logic,
                                                              bool rethrow = false);

// The SQL Server detection of the local machine type: 2 a clustered
// instance, 1 an instance, 0 none. Without one registered the machine counts
// as having no clustered instance.
using SqlServerDetection = std::function<int32_t()>;
void SetSqlServerDetection(SqlServerDetection detection);
int32_t DetectSqlServer();

}  // namespace VexaInstaller
