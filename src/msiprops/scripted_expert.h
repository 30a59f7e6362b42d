// A component expert and a mode service that answer from a table, for the
// tables of the generator tests: each unit's states by id.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "domain/component_expert.h"

namespace msiprops_test {

struct States {
    int32_t installed = 0;
    int32_t upgrade = 0;
    int32_t result = 0;
};

// The states of a component as the expert derives them: installed now or
// not, and what the installation does to it.
inline States Fresh() { return {1, 2, 2}; }         // not installed, to be installed
inline States Upgraded() { return {2, 4, 2}; }      // installed, to be updated
inline States Removed() { return {2, 8, 1}; }       // installed, to be removed
inline States Kept() { return {2, 1, 2}; }          // installed, unchanged
inline States Absent() { return {1, 1, 1}; }        // not installed, not selected
inline States NoFeature() { return {0, 0, 0}; }

class ScriptedExpert : public EnterpriseInstaller::ComponentExpert {
public:
    std::map<std::wstring, States> states;  // by unit id; a missing id has no feature
    std::vector<std::string> asked;         // "installed:id", "upgrade:id", "result:id"

    int32_t GetInstalledState(const EnterpriseInstaller::SpecificationUnitPtr& unit) override
    {
        return Answer("installed", unit).installed;
    }
    int32_t GetUpgradeState(const EnterpriseInstaller::SpecificationUnitPtr& unit) override
    {
        return Answer("upgrade", unit).upgrade;
    }
    int32_t GetResultState(const EnterpriseInstaller::SpecificationUnitPtr& unit) override
    {
        return Answer("result", unit).result;
    }

private:
    States Answer(const char* what, const EnterpriseInstaller::SpecificationUnitPtr& unit)
    {
        const std::wstring id = unit->GetProperty("id");
        asked.push_back(std::string(what) + ":" + std::string(id.begin(), id.end()));
        const auto found = states.find(id);
        return found == states.end() ? NoFeature() : found->second;
    }
};

class ScriptedModes : public EnterpriseInstaller::InstallationModeService {
public:
    std::map<std::wstring, int32_t> modes;  // by package; missing: 0
    int32_t GetInstallationMode(const std::wstring& package) override
    {
        const auto found = modes.find(package);
        return found == modes.end() ? 0 : found->second;
    }
};

}  // namespace msiprops_test
