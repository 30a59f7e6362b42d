/*
 * Checks the package repository's lookups and the version, attribute and cabinet rules for upgrade
 * and media rows. The repository tests open SQLite table copies of two test packages whose feature
 * lists overlap, so that they can show which package wins a shared feature. The other tests build
 * their rows in memory and need no package. Version matching runs from a table, one named test for
 * each entry.
 */
#include "packages/package.h"

#include <gtest/gtest.h>

#include "foundation/installer_error_codes.h"
#include "packages/simple_db_sqlite.h"
#include "packages_test_util.h"
#include "testsupport/host_path.h"

namespace {

using EnterpriseInstaller::Msi::MajorUpgrade;
using EnterpriseInstaller::Msi::PackageRepositoryImpl;
using EnterpriseInstaller::Msi::SqlitePackage;
using packagestest::Package;
using packagestest::Thrown;
using packagestest::Wide;

// The name given to the package is independent of the file it is read from, which lets one test
// load two different files under the same name. The file argument agent_v1.msi opens
// agent_v1.msi.db.
std::shared_ptr<SqlitePackage> OpenNamedCopy(const std::string& file, const std::wstring& name)
{
    return std::make_shared<SqlitePackage>(
        name, std::make_shared<SimpleDB::Sqlite::QueriesFactory>(testsupport::HostPathW(Package(file + ".db")), true));
}

TEST(PackageRepository, FindsPackagesByNameAndFeature)
{
    PackageRepositoryImpl repository;
    const auto first = OpenNamedCopy("agent_v1.msi", L"A.msi");   // Core, Tools
    const auto second = OpenNamedCopy("agent_v2.msi", L"B.msi");  // Core, Tools, Title
    repository.AddPackage(L"A.msi", first);
    repository.Add(L"B.msi", second);

    // Shared pointers compare by address, so this asks for the very object that was added and not
    // for one with equal content.
    EXPECT_EQ(repository.GetPackage(L"A.msi"), first);
    EXPECT_EQ(repository.GetPackages(), (std::vector<std::shared_ptr<EnterpriseInstaller::Msi::Package>>{first, second}));
    EXPECT_EQ(repository.GetPackageByFeature(L"Core"), first);  // added first
    EXPECT_EQ(repository.GetPackageByFeature(L"Title"), second);
    // The first name differs from a known one only in case, so lookups by name must be
    // case-sensitive. The same is asked of features below.
    for (const wchar_t* unknown : {L"a.msi", L"C.msi", L""}) {
        const Common::Error error = Thrown([&] { repository.GetPackage(unknown); });
        EXPECT_EQ(error.GetCode(), EnterpriseInstaller::ErrorCode::Internal);
        EXPECT_EQ(error.GetDescription(), L"An internal error.");
    }
    EXPECT_EQ(Thrown([&] { repository.GetPackageByFeature(L"core"); }).GetCode(),
              EnterpriseInstaller::ErrorCode::Internal);
}

TEST(PackageRepository, ANameAddedAgainKeepsItsPackageButLearnsNewFeatures)
{
    PackageRepositoryImpl repository;
    const auto first = OpenNamedCopy("agent_v1.msi", L"Agent.msi");
    repository.AddPackage(L"Agent.msi", first);
    // Proves that the first file lacks Title, so finding it later can only come from the second
    // AddPackage.
    EXPECT_EQ(Thrown([&] { repository.GetPackageByFeature(L"Title"); }).GetCode(),
              EnterpriseInstaller::ErrorCode::Internal);
    repository.AddPackage(L"Agent.msi", OpenNamedCopy("agent_v2.msi", L"Agent.msi"));
    EXPECT_EQ(repository.GetPackages().size(), 1u);
    EXPECT_EQ(repository.GetPackage(L"Agent.msi"), first);
    // Title came from the second file, but it is mapped to the name, and that name still leads to
    // the first package.
    EXPECT_EQ(repository.GetPackageByFeature(L"Title"), first);
}

struct VersionCase {
    const char* name;
    const char* min;  // null: no minimum
    const char* max;  // null: no maximum
    // The cases use 0x100 for an inclusive minimum and 0x200 for an inclusive maximum; 0x300 sets
    // both.
    uint32_t attributes;
    const char* version;
    bool matches;
};

const VersionCase kVersionCases[] = {
    {"InclusiveMinimumMatchesIt", "1.0", "2.0", 0x100, "1.0", true},
    {"ExclusiveMaximumDoesNot", "1.0", "2.0", 0x100, "2.0", false},
    {"Between", "1.0", "2.0", 0x100, "1.5", true},
    {"ExclusiveMinimum", "1.0", "2.0", 0, "1.0", false},
    {"InclusiveMaximum", "1.0", "2.0", 0x200, "2.0", true},
    {"BelowMinimum", "1.0", "2.0", 0x300, "0.9", false},
    {"AboveMaximum", "1.0", "2.0", 0x300, "2.0.0.1", false},
    {"NoBounds", nullptr, nullptr, 0, "0.0.0.1", true},
    {"NoMinimum", nullptr, "2.0", 0, "0.0", true},
    {"NoMaximum", "1.0", nullptr, 0, "99.0", true},
    {"NoMaximumExclusiveMinimum", "1.0", nullptr, 0, "1.0", false},
};

class MatchesVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(MatchesVersion, FollowsTheBoundsAndTheirInclusiveBits)
{
    const VersionCase& c = GetParam();
    MajorUpgrade row;
    // A null bound leaves the row's pointer empty, which is how MatchesVersion recognises an open
    // end.
    if (c.min != nullptr)
        row.VersionMin = std::make_shared<Common::Version>(std::string(c.min));
    if (c.max != nullptr)
        row.VersionMax = std::make_shared<Common::Version>(std::string(c.max));
    row.Attributes = c.attributes;
    EXPECT_EQ(row.MatchesVersion(Common::Version(std::string(c.version))), c.matches);
}

// GoogleTest builds each test's name from this text, so the names in the table must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(All, MatchesVersion, ::testing::ValuesIn(kVersionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One filter is used throughout and its masks add up: the exclusion of 0x002 still holds while the
// required bits change.
TEST(UpgradeFilter, RequiredAndExcludedAttributes)
{
    MajorUpgrade onlyDetect;
    onlyDetect.Attributes = 0x002;
    MajorUpgrade migrate;
    migrate.Attributes = 0x101;
    EnterpriseInstaller::Msi::UpgradeFilter filter;
    EXPECT_TRUE(filter.Accept(onlyDetect));
    filter.SetExcludedAttributes(0x002);
    EXPECT_FALSE(filter.Accept(onlyDetect));
    EXPECT_TRUE(filter.Accept(migrate));
    filter.SetRequiredAttributes(0x101);
    EXPECT_TRUE(filter.Accept(migrate));
    // The row has 0x101, which shares only 0x001 with this mask; a partial match must not be
    // enough.
    filter.SetRequiredAttributes(0x201);
    EXPECT_FALSE(filter.Accept(migrate));
}

TEST(ExternalMediaFilter, AcceptsSeparateCabinetsOnly)
{
    const EnterpriseInstaller::Msi::ExternalMediaFilter filter;
    EXPECT_FALSE(filter.Accept({L"#data.cab", 0, 1}));
    EXPECT_TRUE(filter.Accept({L"data.cab", 0, 1}));
    EXPECT_TRUE(filter.Accept({L"", 0, 1}));
}

}  // namespace
