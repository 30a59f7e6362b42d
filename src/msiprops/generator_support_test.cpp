/*
 * Checks the shared lookup and value helpers against small specifications held in memory. One
 * catalogue, built anew for each lookup test, covers package matching, selection and search by id;
 * a single unit with one hidden setting covers the reading of values.
 */
#include "generator_support.h"

#include <gtest/gtest.h>

#include "foundation/installer_error_codes.h"
#include "msiprops_test_util.h"

namespace {

using namespace EnterpriseInstaller::MsiPropertiesSupport;
using msiprops_test::MakeSpecification;
using msiprops_test::Unit;
using EnterpriseInstaller::MsiProperty;

// Reduces units to their ids in the order found, so that a comparison checks order as well as
// membership.
std::vector<std::wstring> Ids(const EnterpriseInstaller::Units& units)
{
    std::vector<std::wstring> ids;
    for (const auto& unit : units)
        ids.push_back(unit->GetProperty("id"));
    return ids;
}

// Each unit differs in one respect: "a" is not selected, "case" differs only in the letter case of
// its package, "plain" has no selection state, and "other" is in another package. "b" stands
// before "a" so that sorted results would be noticed.
std::shared_ptr<EnterpriseInstaller::MemorySpecification> Catalogue()
{
    return MakeSpecification({
        {{"id", L"b"}, {"selection.state", L"1"}, {"msi.package", L"p.msi"}, {"msi.feature", L"B"}},
        {{"id", L"a"}, {"selection.state", L"0"}, {"msi.package", L"p.msi"}, {"msi.feature", L"A"}},
        {{"id", L"case"}, {"selection.state", L"1"}, {"msi.package", L"P.msi"}, {"msi.feature", L"C"}},
        {{"id", L"plain"}, {"msi.package", L"p.msi"}, {"msi.feature", L"D"}},
        {{"id", L"other"}, {"selection.state", L"1"}, {"msi.package", L"q.msi"}, {"msi.feature", L"E"}},
    });
}

TEST(UnitLookup, PackageUnitsIgnoreTheSelectionAndKeepCatalogueOrder)
{
    const auto specification = Catalogue();
    auto filter = MakePackageFilter(L"p.msi");
    filter->AddRequired(kMsiFeature);
    // The package name compares exactly: "P.msi" is another package.
    EXPECT_EQ(Ids(FindPackageUnits(*specification, filter)), (std::vector<std::wstring>{L"b", L"a", L"plain"}));
    EXPECT_TRUE(FindPackageUnits(*specification, MakePackageFilter(L"none.msi")).empty());
}

TEST(UnitLookup, SelectedUnitsOfThePackageAreOnlyTheSelectedSelectableOnes)
{
    const auto specification = Catalogue();
    auto filter = MakePackageFilter(L"p.msi");
    filter->AddRequired(kMsiFeature);
    const auto selected = MakeSelectedFilter(specification, filter);
    // "a" is not selected and "plain" is not selectable at all.
    EXPECT_EQ(Ids(specification->Filter(selected)), (std::vector<std::wstring>{L"b"}));
    EXPECT_TRUE(specification->Any(selected));

    // The same filter object is used again after the change, so it must follow the current
    // selection state rather than the one it was made with.
    specification->Find(L"b")->SetProperty("selection.state", L"0");
    EXPECT_FALSE(specification->Any(selected));
    // Lookup by package still finds all three units, as deselecting "b" doesn't concern it.
    EXPECT_EQ(Ids(FindPackageUnits(*specification, filter)).size(), 3u);
}

TEST(UnitLookup, ARecordIsFoundByItsExactId)
{
    const auto specification = Catalogue();
    EXPECT_EQ(FindRecord(*specification, L"a")->GetProperty("msi.feature"), L"A");
    EXPECT_EQ(FindRecord(*specification, L"A"), nullptr);
}

TEST(SettingValues, OptionalSettingsReadEmptyAndSecretsOfTheDatabaseStayHidden)
{
    const auto specification = MakeSpecification({
        {{"id", L"u"}, {"settings.login", L"  "}, {"settings.password", L"pw"}},
    });
    msiprops_test::MarkHidden(*specification, L"u", "settings.password");
    const auto& unit = *specification->Find(L"u");

    EXPECT_EQ(ReadOptional(unit, "settings.missing"), L"");
    // Blanks are a value: they come back untrimmed and are not taken for a missing setting.
    EXPECT_EQ(ReadOptional(unit, "settings.login"), L"  ");
    // Shows the contrast with ReadOptional: reading the same missing setting directly throws.
    EXPECT_THROW(unit.GetProperty("settings.missing"), Common::Error);

    EXPECT_FALSE(IsHiddenSetting(unit, "settings.login"));
    EXPECT_TRUE(IsHiddenSetting(unit, "settings.password"));
    EXPECT_FALSE(IsHiddenSetting(unit, "settings.missing"));

    EXPECT_EQ(FromSetting(unit, "settings.login", L"LOGIN", L"  "), (MsiProperty(L"LOGIN", L"  ", false)));
    // The generator can hide a value that the database leaves open.
    EXPECT_EQ(FromSetting(unit, "settings.login", L"LOGIN", L"x", true), (MsiProperty(L"LOGIN", L"x", true)));
    // Whatever the generator says, a secret of the database is hidden.
    EXPECT_EQ(FromSetting(unit, "settings.password", L"PASSWORD", L"pw", false),
              (MsiProperty(L"PASSWORD", L"pw", true)));
}

}  // namespace
