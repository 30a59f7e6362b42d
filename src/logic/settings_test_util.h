// Helpers of the settings tests: units built from a few properties, and an
// installer logic whose contexts hold just a specification each.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "domain/inspection.h"
#include "domain/specification.h"
#include "logic/installer_logic.h"

namespace logic_test {

struct Property {
    const char* name;
    std::wstring value;
};

inline EnterpriseInstaller::SpecificationUnitPtr MakeUnit(const std::wstring& id, const std::vector<Property>& properties)
{
    auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    unit->SetProperty("id", id);
    for (const auto& property : properties)
        unit->SetProperty(property.name, property.value);
    return unit;
}

inline std::shared_ptr<EnterpriseInstaller::MemorySpecification> MakeSpecification(
    const std::vector<EnterpriseInstaller::SpecificationUnitPtr>& units)
{
    auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    for (const auto& unit : units)
        specification->Add(unit);
    return specification;
}

// The local context and the main transform context each hold their own
// specification; nothing else is built.
class SpecificationLogic : public VexaInstaller::InstallerLogicBase {
public:
    SpecificationLogic(EnterpriseInstaller::SpecificationPtr local, EnterpriseInstaller::SpecificationPtr mst)
    {
        LocalContext().specification = std::move(local);
        MainMstContext().specification = std::move(mst);
    }
    void SetInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>,
                              std::shared_ptr<EnterpriseInstaller::Specification>) override
    {
    }
    void SetExtraInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>) override {}
    void SetUpLocalContext() override {}
    void SetUpMstContext() override {}
    std::unique_ptr<EnterpriseInstaller::Inspector> CreateInspector(const std::wstring&) override { return nullptr; }
    void OnMstContextSetUp() override {}
    void OnLocalContextSetUp() override {}
};

}  // namespace logic_test
