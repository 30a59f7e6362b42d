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
#include "logic/edition_makers.h"
#include "registration/ulvo_management.h"
#include "system/registry.h"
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

// What the unit "registration" stores of how the agent registers, as a
// case's table gives it.
struct StoredRegistration {
    const wchar_t* mode = L"";
    const wchar_t* address = L"";
    const wchar_t* dcAddress = L"";
    const wchar_t* login = L"";
    const wchar_t* password = L"";
    const wchar_t* regToken = L"";
    const wchar_t* refreshToken = L"";
    const wchar_t* clientId = L"";
};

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

// Every service context's registration settings from now on see the agent
// and its agent core being newly installed: there is something to register.
inline void MakeSettingsOverANewAgent()
{
    VexaInstaller::SetUlvoManagementMaker([](const EnterpriseInstaller::SpecificationPtr& specification,
                                             const std::shared_ptr<EnterpriseInstaller::ComponentExpert>&) {
        auto expert = std::make_shared<TableExpert>();
        expert->states[L"agent"] = Fresh();
        expert->states[L"agentCore"] = Fresh();
        return std::make_shared<VexaInstaller::UlvoManagementImpl>(specification, expert);
    });
}

// The installer database of a test's installer logic: the units its contexts
// read, the registration unit and an agent that needs registering.
inline constexpr char kLogicResourceXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<resource><installer><db>
<record><field name="id" value="product"/><field name="settings.targetDir" value=""/>
<field name="settings.language" value=""/><field name="settings.antiTamperPassword" attributes="hidden" value=""/></record>
<record><field name="id" value="httpProxy"/><field name="settings.mode" value=""/><field name="settings.address" value=""/>
<field name="settings.login" value=""/><field name="settings.password" attributes="hidden" value=""/>
<field name="settings.useForInternalCommunications" value=""/></record>
<record><field name="id" value="installationFiles"/><field name="settings.cacheDirectory" value=""/></record>
<record><field name="id" value="agentCore"/><field name="settings.serviceUser.account" value="system"/>
<field name="settings.serviceUser.login" value=""/><field name="settings.serviceUser.password" attributes="hidden" value=""/>
<field name="settings.serviceUser.administratorIsPrefered" value="1"/></record>
<record><field name="id" value="agent"/><field name="registration" value=""/>
<field name="registration.predecessor" value="agentCore"/></record>
<record><field name="id" value="registration"/><field name="settings.mode" value=""/>
<field name="settings.address" value="https://cloud.varonel.example"/><field name="settings.dcAddress" value=""/>
<field name="settings.login" value=""/><field name="settings.password" attributes="hidden" value=""/>
<field name="settings.regToken" value=""/><field name="settings.refreshToken" attributes="hidden" value=""/>
<field name="settings.clientId" attributes="hidden" value=""/></record>
</db></installer></resource>
)";

using testsupport::LogCapture;

// One of the installer's debug values for the length of a test: absent until
// Set, as on a fresh machine. A real machine keeps its registry, so the value
// is taken out again (or the earlier one put back) at the end. The per-test registry key (ScopedTestRegistry)
// would not do here: its replacement of HKEY_LOCAL_MACHINE also hides the
// machine's CryptoAPI providers, from which OpenSSL seeds its random numbers
// on Windows, and every TLS request of the test then fails.
class ScopedDebugValue {
public:
    // `key`: another key of HKLM for a value kept the same way.
    explicit ScopedDebugValue(const wchar_t* name, const wchar_t* key = kDebugKey) : key_(key), name_(name)
    {
        std::wstring old;
        had_ = registry_.ReadString(key_, name_, false, old) == ERROR_SUCCESS;
        old_ = old;
        bool notFound = false;
        registry_.DeleteValue(key_, name_, notFound);
    }
    ~ScopedDebugValue()
    {
        bool notFound = false;
        if (had_)
            registry_.SetString(key_, name_, old_, REG_SZ);
        else
            registry_.DeleteValue(key_, name_, notFound);
    }
    ScopedDebugValue(const ScopedDebugValue&) = delete;
    ScopedDebugValue& operator=(const ScopedDebugValue&) = delete;

    void Set(const std::wstring& value) { ASSERT_TRUE(registry_.SetString(key_, name_, value, REG_SZ)); }

private:
    static constexpr const wchar_t* kDebugKey = L"SOFTWARE\\Varonel\\Installer\\Debug";
    std::wstring key_;
    const Windows::Registry registry_{HKEY_LOCAL_MACHINE, 2};  // the debug values' view: the 64-bit one
    std::wstring name_;
    bool had_ = false;
    std::wstring old_;
};

}  // namespace registration_test
