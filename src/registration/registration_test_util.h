// Helpers of the registration tests: units from lists of properties, a
// component expert that answers from a table, and the default log channel
// written into the test's machine.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/component_expert.h"
#include "domain/specification.h"
#include "logging/channel_config.h"
#include "logging/log.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"

namespace registration_test {

using Properties = std::vector<std::pair<std::string, std::wstring>>;

inline std::shared_ptr<EnterpriseInstaller::MemorySpecification> MakeSpecification(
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

// The unit "registration" with every key the installer database gives it.
inline Properties RegistrationUnit(const std::wstring& mode)
{
    return {{"id", L"registration"},          {"settings.mode", mode},
            {"settings.address", L""},        {"settings.dcAddress", L""},
            {"settings.login", L""},          {"settings.password", L""},
            {"settings.accessToken", L""},    {"settings.regToken", L""},
            {"settings.refreshToken", L""},   {"settings.clientId", L""},
            {"settings.script", L""},         {"settings.scriptParams", L""},
            {"settings.scriptBinary", L"reg_script"}, {"settings.deploymentTag", L""}};
}

// Installed state and upgrade state of each unit by id; others have no
// feature (0, 0).
class TableExpert : public EnterpriseInstaller::ComponentExpert {
public:
    struct States {
        int32_t installed = 0;
        int32_t upgrade = 0;
        int32_t result = 0;
    };
    std::map<std::wstring, States> states;

    int32_t GetInstalledState(const EnterpriseInstaller::SpecificationUnitPtr& unit) override
    {
        return Find(unit).installed;
    }
    int32_t GetUpgradeState(const EnterpriseInstaller::SpecificationUnitPtr& unit) override
    {
        return Find(unit).upgrade;
    }
    int32_t GetResultState(const EnterpriseInstaller::SpecificationUnitPtr& unit) override
    {
        return Find(unit).result;
    }

private:
    States Find(const EnterpriseInstaller::SpecificationUnitPtr& unit) const
    {
        const auto found = states.find(unit->GetProperty("id"));
        return found == states.end() ? States{} : found->second;
    }
};

inline TableExpert::States Fresh() { return {1, 2, 2}; }    // not installed, to be installed
inline TableExpert::States Kept() { return {2, 1, 2}; }     // installed, unchanged
inline TableExpert::States Absent() { return {1, 1, 1}; }   // not installed, not selected

using testsupport::LogCapture;

}  // namespace registration_test
