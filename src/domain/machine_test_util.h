// Helpers of the tests of the machine model, the mappings, the experts and
// the inspectors: the agent packages built for these tests, their table
// copies in a package repository, products registered on the test's machine,
// and the build's installer database with features named for the packages.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/inspection.h"
#include "domain/specification.h"
#include "domain_test_util.h"
#include "packages/package.h"
#include "packages/simple_db_sqlite.h"
#include "testsupport/machine_fixture.h"
#include "winsim/msi_control.h"
#include "testsupport/host_path.h"

namespace machine_test {

// The codes the test packages were built with.
inline const std::wstring kAgentUpgradeCode = L"{5A1E0C3B-7D2F-4E61-9B0A-3C4D5E6F7A80}";
inline const std::wstring kAgentV1 = L"{5A1E0C3B-AAAA-4E61-9B0A-000000000001}";
inline const std::wstring kAgentV2 = L"{5A1E0C3B-AAAA-4E61-9B0A-000000000002}";
inline const std::wstring kAgentV3 = L"{5A1E0C3B-AAAA-4E61-9B0A-000000000003}";
inline const std::wstring kRestrictedUpgradeCode = L"{0D15EA5E-0000-4D5E-8F60-000000000001}";
inline const std::wstring kRestricted = L"{0D15EA5E-2B3C-4D5E-8F60-718293A4B5C6}";
// The package name the build's installer database gives the 64-bit agent.
inline const std::wstring kAgentPackage = L"BackupClient64.msi";

inline std::wstring Wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// "client_v2" and so on: the host path of the built package.
inline std::string PackagePath(const std::string& name)
{
    return std::string(DOMAIN_TEST_PACKAGES) + "/" + name + ".msi";
}

// The package's tables, read from their SQLite copy, under the name `as`.
inline std::shared_ptr<EnterpriseInstaller::Msi::Package> OpenPackage(const std::string& name,
                                                                       const std::wstring& as = kAgentPackage)
{
    return std::make_shared<EnterpriseInstaller::Msi::SqlitePackage>(
        as, std::make_shared<SimpleDB::Sqlite::QueriesFactory>(testsupport::HostPathW(PackagePath(name) + ".db"), true));
}

// A repository holding the packages (name in the repository, built package).
inline std::shared_ptr<EnterpriseInstaller::Msi::PackageRepositoryImpl> Repository(
    const std::vector<std::pair<std::wstring, std::string>>& packages = {{kAgentPackage, "client_v2"}})
{
    auto repository = std::make_shared<EnterpriseInstaller::Msi::PackageRepositoryImpl>();
    for (const auto& [as, name] : packages)
        repository->Add(as, OpenPackage(name, as));
    return repository;
}

// Records the built package as installed on the test's machine, its features
// of level 1 to `installLevel` local.
inline void Install(const std::string& name, int installLevel = 1)
{
    winsim::RegisterProductFromPackage(testsupport::HostPathW(PackagePath(name)), installLevel);
}

// Makes the machine's product store unreadable: every question of the
// Windows Installer about products then fails.
inline void DamageProductStore(const testsupport::ScopedMachine& machine)
{
    std::ofstream store(machine.Path("msi/products.txt"), std::ios::app);
    store << "product\t{5A1E0C3B-FFFF-4E61-9B0A-000000000009}\t\t1.0\t1033\tBroken\t\tnot-a-state\n";
}

// The units of the build's database that the test packages hold, with their
// feature names.
inline const std::map<std::wstring, std::wstring>& FeatureOfUnit()
{
    static const std::map<std::wstring, std::wstring> features = {
        {L"agent", L"Agent"},
        {L"agentCore", L"AgentCore"},
        {L"agentForWindows", L"AgentForWindows"},
        {L"agentForSql", L"AgentForSql"},
        {L"trayMonitor", L"TrayMonitor"},
    };
    return features;
}

// The build's 64-bit database, with "msi.feature" given to the units above
// only: the features the build's release names for the other units are not
// in the test packages.
inline EnterpriseInstaller::SpecificationPtr AgentSpecification()
{
    std::string bytes = domain_test::BuildDatabaseBytes();
    for (size_t at = bytes.find("<field name=\"msi.feature\""); at != std::string::npos;
         at = bytes.find("<field name=\"msi.feature\"", at))
        bytes.erase(at, bytes.find("/>", at) + 2 - at);
    const auto file = domain_test::MemoryFileWith(bytes);
    auto specification = EnterpriseInstaller::CreateSpecification(file.get(), "x64");
    for (const auto& [id, feature] : FeatureOfUnit())
        specification->Get(id)->SetProperty("msi.feature", feature);
    return specification;
}

// Collects what an inspection reports.
class MessageCollector : public EnterpriseInstaller::MessageConsumer {
public:
    void Consume(const EnterpriseInstaller::Message& message) override { messages.push_back(message); }
    std::vector<EnterpriseInstaller::Message> messages;
};

}  // namespace machine_test
