// Helpers of the generator tests: specifications from lists of fields, the
// outcome of one Generate call, and readable failure output.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "domain/installer_database.h"
#include "domain/specification.h"
#include "files/memory_file.h"
#include "foundation/error.h"
#include "foundation/strings.h"
#include "logic/msi_property.h"

namespace EnterpriseInstaller {

inline void PrintTo(const MsiProperty& property, std::ostream* out)
{
    *out << Core::ConvertToUtf8(property.name) << "=\"" << Core::ConvertToUtf8(property.value) << "\""
         << (property.hidden ? " (hidden)" : "") << (property.inTransform ? " (in transform)" : "");
}

}  // namespace EnterpriseInstaller

namespace msiprops_test {

using EnterpriseInstaller::MsiProperties;
using EnterpriseInstaller::MsiProperty;

// The package the generators' properties are made for.
inline constexpr wchar_t kPackage[] = L"agent.msi";

inline MsiProperty P(const wchar_t* name, const wchar_t* value, bool hidden = false)
{
    return MsiProperty(name, value, hidden);
}

// The script's parameters: kept in a transform even when hidden.
inline MsiProperty ScriptParameters(const wchar_t* value, bool hidden = false)
{
    return MsiProperty(L"POST_INSTALL_SCRIPT_PARAMS", value, hidden, true);
}

// Fields of one unit in order; a field named "-name" removes "name" (see With).
using Unit = std::vector<std::pair<std::string, std::wstring>>;

// `base` with `changes` applied: a field replaces one of the same name or is
// appended; "-name" drops the field "name".
inline Unit With(Unit base, const Unit& changes)
{
    for (const auto& [name, value] : changes) {
        const bool drop = !name.empty() && name[0] == '-';
        const std::string key = drop ? name.substr(1) : name;
        bool found = false;
        for (auto it = base.begin(); it != base.end();) {
            if (it->first == key) {
                found = true;
                if (drop) {
                    it = base.erase(it);
                    continue;
                }
                it->second = value;
            }
            ++it;
        }
        if (!found && !drop)
            base.emplace_back(key, value);
    }
    return base;
}

inline std::shared_ptr<EnterpriseInstaller::SpecificationUnitImpl> MakeUnit(const Unit& fields)
{
    auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    for (const auto& [name, value] : fields)
        unit->SetProperty(name, value);
    return unit;
}

inline std::shared_ptr<EnterpriseInstaller::MemorySpecification> MakeSpecification(const std::vector<Unit>& units)
{
    auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    for (const auto& fields : units)
        specification->Add(MakeUnit(fields));
    return specification;
}

// Marks a setting of a unit as a secret of the database.
inline void MarkHidden(const EnterpriseInstaller::Specification& specification, const wchar_t* id, const char* name)
{
    specification.Find(id)->SetPropertyAttributes(name, {EnterpriseInstaller::kHiddenAttribute});
}

// What one Generate call gave: its properties, or the code of its error.
struct Outcome {
    MsiProperties properties;
    uint32_t error = 0;
};

inline Outcome Run(EnterpriseInstaller::MsiPropertiesGenerator& generator, const std::wstring& package)
{
    Outcome outcome;
    try {
        outcome.properties = generator.Generate(package);
    } catch (const Common::Error& error) {
        outcome.error = error.GetCode();
    }
    return outcome;
}

inline std::string FileBytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The build's installer database read for an architecture, as the program reads it.
inline EnterpriseInstaller::SpecificationPtr BuildDatabase(const std::string& architecture)
{
    file_ptr<Common::MemoryFile> file(make_memory_file());
    const std::string bytes = FileBytes(BUILD_RESOURCE_XML);
    file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file->Rewind();
    return EnterpriseInstaller::CreateSpecification(file.get(), architecture);
}

}  // namespace msiprops_test

#include "logging/log.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"

namespace msiprops_test {

using testsupport::LogCapture;

}  // namespace msiprops_test
