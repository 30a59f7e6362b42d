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

namespace EnterpriseInstaller {
class ComponentExpert;
class Inspector;
namespace System {
class Machine;
}
}  // namespace EnterpriseInstaller

namespace VexaInstaller {

// The registration settings of the unit "registration" as the pages and the
// registration check see them; the registration layer implements it.
class UlvoManagement {
public:
    virtual ~UlvoManagement() = default;
    // The ports (UTF-8 texts) that the cloud registration found closed for
    // outgoing connections, in the order stored; empty when none was stored.
    virtual std::vector<std::string> GetUnavailablePorts() const = 0;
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

// The SQL Server detection of the local machine type: 2 a clustered
// instance, 1 an instance, 0 none. Without one registered the machine counts
// as having no clustered instance.
using SqlServerDetection = std::function<int32_t()>;
void SetSqlServerDetection(SqlServerDetection detection);
int32_t DetectSqlServer();

}  // namespace VexaInstaller
