// Helpers of the settings tests: units built from a few properties, and an
// installer logic whose contexts hold just a specification each.
#pragma once

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "domain/inspection.h"
#include "domain/installer_database.h"
#include "domain/specification.h"
#include "files/memory_file.h"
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

// A unit's properties, as names and values.
using Properties = std::initializer_list<std::pair<const char*, const wchar_t*>>;

// A specification of units made of the given properties each.
inline std::shared_ptr<EnterpriseInstaller::MemorySpecification> SpecificationOf(
    std::initializer_list<Properties> units)
{
    auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    for (const auto& properties : units) {
        auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
        for (const auto& [name, value] : properties)
            unit->SetProperty(name, value);
        specification->Add(unit);
    }
    return specification;
}

#ifdef BUILD_RESOURCE_XML
// The database the program ships (the build's resource XML), for `architecture`.
inline EnterpriseInstaller::SpecificationPtr ShippedDatabase(const std::string& architecture = "x64")
{
    static const std::string bytes = [] {
        std::ifstream in(BUILD_RESOURCE_XML, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    file_ptr<Common::MemoryFile> file(make_memory_file());
    file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file->Rewind();
    return EnterpriseInstaller::CreateSpecification(file.get(), architecture);
}
#endif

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
