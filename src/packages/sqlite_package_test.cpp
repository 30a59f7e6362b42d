/*
 * Runs SqlitePackage against SQLite files that hold MSI tables and checks the properties,
 * features, upgrades, components and media it reads from them. The PackageTables tests share one
 * prepared database, opened through OpenCopy. The HandMadeTables tests build a small database in
 * SetUp, choose its Media rows with SetMedia and then read it through Open. Lists come back as
 * iterators, which All drains into vectors, and expected failures are caught by Thrown so that
 * their codes can be compared. Many inputs are picked to break queries that paste names into SQL
 * text.
 */
#include "packages/package.h"

#include <gtest/gtest.h>

#include "foundation/installer_error_codes.h"
#include "packages/error_codes.h"
#include "packages/simple_db_sqlite.h"
#include "packages_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/host_path.h"

namespace {

using EnterpriseInstaller::Msi::Component;
using EnterpriseInstaller::Msi::Feature;
using EnterpriseInstaller::Msi::Media;
using EnterpriseInstaller::Msi::SqlitePackage;
using packagestest::Package;
using packagestest::Thrown;
using packagestest::Wide;

constexpr uint32_t kInternal = EnterpriseInstaller::ErrorCode::Internal;

// Checks IsValid before the first Value, so an iterator with no rows gives an empty vector. An
// exception raised while stepping passes through, which lets a test wrap the whole drain in
// Thrown.
template <class T>
std::vector<T> All(EnterpriseInstaller::Msi::IteratorPtr<T> iterator)
{
    std::vector<T> items;
    for (; iterator->IsValid(); iterator->Next())
        items.push_back(iterator->Value());
    return items;
}

// The package name and the file name differ: "agent_v2.msi" is the name handed to SqlitePackage,
// while the database opened is "agent_v2.msi.db".
std::shared_ptr<SqlitePackage> OpenCopy(const std::string& name)
{
    return std::make_shared<SqlitePackage>(
        Wide(name), std::make_shared<SimpleDB::Sqlite::QueriesFactory>(testsupport::HostPathW(Package(name + ".db")), true));
}

// The table copy of agent_v2.msi: made by the generator from the wixl package
// with the suite's tables added by msibuild.
class PackageTables : public testsupport::MachineTest {
protected:
    // GoogleTest constructs a new fixture object for each test, so no test sees a package that
    // another one has used.
    std::shared_ptr<SqlitePackage> package_ = OpenCopy("agent_v2.msi");
};

TEST_F(PackageTables, PropertiesIncludingOnesNamedLikeColumns)
{
    // The name comes back as given to the constructor, without the ".db" of the file behind it.
    EXPECT_EQ(package_->GetName(), L"agent_v2.msi");
    EXPECT_EQ(package_->GetProductCode(), L"{1D7C8A51-6E0B-4C3E-9E44-1A0B2C3D4E02}");
    EXPECT_EQ(package_->GetUpgradeCode(), L"{6B2E1F40-0A9D-4F7B-8C11-2D3E4F5A6B70}");
    EXPECT_EQ(package_->GetProductLanguage(), L"1033");
    EXPECT_EQ(package_->GetProductArchitecture(), L"x86");
    EXPECT_EQ(package_->GetProductVersion().Compare(Common::Version(2, 0, 0, 0)), 0);
    // SQLite takes a double-quoted word as a column name when one matches. A query that quoted
    // this name that way would compare the Value column instead of looking for a property called
    // Value.
    EXPECT_TRUE(package_->HasProperty(L"Value"));
    EXPECT_EQ(package_->GetPropertyValue(L"Value"), L"Title");
    // Both kinds of quote must come back from the stored value unchanged.
    EXPECT_EQ(package_->GetPropertyValue(L"AGENT_MODE"), L"it's \"quoted\"");
    EXPECT_FALSE(package_->HasProperty(L"Missing"));
    // Pasted between double quotes, this name would close the string and add a condition that is
    // true for every row. It has to be compared as plain text, and then it matches nothing.
    EXPECT_FALSE(package_->HasProperty(L"x\" OR \"1\"=\"1"));
    // A missing property is an exception and not an empty string, so a caller that can do without
    // the property has to ask HasProperty first.
    const Common::Error error = Thrown([&] { package_->GetPropertyValue(L"Missing"); });
    EXPECT_EQ(error.GetCode(), kInternal);
    EXPECT_EQ(error.GetDescription(), L"An internal error.");
    EXPECT_EQ(package_->GetWizardDataMd5(), "0123456789abcdef0123456789abcdef");
}

TEST_F(PackageTables, FeaturesIncludingOneNamedTitle)
{
    const auto features = All(package_->GetFeatures());
    ASSERT_EQ(features.size(), 3u);
    std::vector<std::wstring> ids;
    for (const auto& feature : features)
        ids.push_back(feature.Id);
    // The order is part of the expectation, and the comparison with features[2] below depends on
    // it.
    EXPECT_EQ(ids, (std::vector<std::wstring>{L"Core", L"Tools", L"Title"}));
    EXPECT_TRUE(package_->HasFeature(L"Title"));
    // "Value" is the title of one feature but the Id of none, so a lookup that matched any column
    // other than the Id would wrongly succeed here.
    EXPECT_FALSE(package_->HasFeature(L"Value"));
    const Feature title = package_->GetFeature(L"Title");
    EXPECT_EQ(title.Id, L"Title");
    EXPECT_EQ(title.Title, L"Value");
    // Looking up one feature and iterating over all of them must fill in the same Display.
    EXPECT_EQ(title.Display, features[2].Display);
    EXPECT_EQ(package_->GetFeature(L"Core").Title, L"Core files");
    EXPECT_EQ(Thrown([&] { package_->GetFeature(L"Nope"); }).GetCode(), kInternal);
}

TEST_F(PackageTables, UpgradeAndRestrictedProductRows)
{
    // The two rows are told apart by whether they have a VersionMin, so the test does not depend
    // on the order in which the database returns them.
    const auto upgrades = All(package_->GetMajorUpgrades());
    ASSERT_EQ(upgrades.size(), 2u);
    for (const auto& row : upgrades)
        EXPECT_EQ(row.UpgradeCode, L"{6B2E1F40-0A9D-4F7B-8C11-2D3E4F5A6B70}");
    // The row that detects older versions has no minimum; the other no maximum.
    const auto& older = upgrades[0].VersionMin ? upgrades[1] : upgrades[0];
    const auto& newer = upgrades[0].VersionMin ? upgrades[0] : upgrades[1];
    // Stops the test before the dereference below if the optional maximum is absent.
    ASSERT_TRUE(older.VersionMax);
    EXPECT_FALSE(older.VersionMin);
    EXPECT_EQ(older.VersionMax->GetText(), "2.0.0");
    // With no minimum, only the maximum of 2.0.0 decides: 1.0.0 lies below it and matches, 3.0.0
    // lies above it and does not. The limit itself is not tried here.
    EXPECT_TRUE(older.MatchesVersion(Common::Version("1.0.0")));
    EXPECT_FALSE(older.MatchesVersion(Common::Version("3.0.0")));
    ASSERT_TRUE(newer.VersionMin);
    EXPECT_FALSE(newer.VersionMax);

    const auto restricted = All(package_->GetRestrictedProducts());
    ASSERT_EQ(restricted.size(), 2u);
    EXPECT_EQ(restricted[0].UpgradeCode, L"{0C0FFEE0-1111-4222-8333-944445555666}");
    // Both limits are read directly here, unlike the optional ones of the upgrade rows.
    EXPECT_EQ(restricted[0].VersionMax.GetText(), "3.5.0");
    EXPECT_EQ(restricted[0].VersionMin.GetText(), "1.2.0");
}

TEST_F(PackageTables, ComponentsOfFeaturesWithTheirRootFolders)
{
    // The call names Tools first, yet CoreFile is expected first: the results do not follow the
    // order of the names in the call.
    const auto components = All(package_->GetComponents({L"Tools", L"Core"}));
    ASSERT_EQ(components.size(), 2u);
    EXPECT_EQ(components[0].File, L"CoreFile");
    EXPECT_EQ(components[0].ComponentId, "{A1B2C3D4-0001-4000-8000-000000000001}");
    EXPECT_EQ(components[0].FileSize, 23u);
    EXPECT_EQ(components[0].Directory, L"INSTALLDIR");
    EXPECT_EQ(components[0].RootFolder, L"ProgramFilesFolder");
    EXPECT_EQ(components[1].File, L"ToolsFile");
    EXPECT_EQ(components[1].Directory, L"ToolsDir");
    // The root is found by climbing more than one level. The parent of ToolsDir is INSTALLDIR, as
    // checked below, but the root reported for it is ProgramFilesFolder.
    EXPECT_EQ(components[1].RootFolder, L"ProgramFilesFolder");
    EXPECT_EQ(package_->GetParentDirectory(L"ToolsDir"), L"INSTALLDIR");
    // No features means no components; an empty list must neither select everything nor fail.
    EXPECT_TRUE(All(package_->GetComponents({})).empty());
    // These names hold the characters that would end a quoted string or a list in SQL. They must
    // simply match no feature.
    EXPECT_TRUE(All(package_->GetComponents({L"it's", L"\")"})).empty());

    EXPECT_TRUE(package_->IsModuleComponent("{A1B2C3D4-0002-4000-8000-000000000002}"));
    EXPECT_FALSE(package_->IsModuleComponent("{A1B2C3D4-0001-4000-8000-000000000001}"));
    // An unknown id throws, so a false result can be relied on to mean a component that exists and
    // is not from a module.
    EXPECT_EQ(Thrown([&] { package_->IsModuleComponent("{00000000-0000-0000-0000-000000000000}"); }).GetCode(),
              kInternal);
}

TEST_F(PackageTables, MediaOfComponentsAndFeatures)
{
    const auto media = All(package_->GetMedia());
    ASSERT_EQ(media.size(), 1u);
    EXPECT_EQ(media[0].Cabinet, L"#agent.cab");
    // The Media table stores only the last sequence of each row. The first one is derived, and for
    // the first row it is 0.
    EXPECT_EQ(media[0].FirstSequence, 0u);
    EXPECT_EQ(media[0].LastSequence, 3u);
    const auto components = All(package_->GetComponents({L"Core"}));
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(package_->GetMediaFor(components[0]).Cabinet, L"#agent.cab");
    const auto forFeature = All(package_->GetFeatureMedia(package_->GetFeature(L"Tools")));
    ASSERT_EQ(forFeature.size(), 1u);
    EXPECT_EQ(forFeature[0].Cabinet, L"#agent.cab");
    EXPECT_TRUE(All(package_->GetMediaForFeature(L"it's")).empty());
    // In MSI a leading "#" marks a cabinet stored inside the package, so the filter for external
    // media turns this row down.
    EXPECT_FALSE(EnterpriseInstaller::Msi::ExternalMediaFilter().Accept(media[0]));
}

// A table copy written by the test, for media layouts the test packages lack.
class HandMadeTables : public testsupport::MachineTest {
protected:
    // Leaves Media empty; tests that need media add rows with SetMedia. The writer is a local, so
    // it is gone before a test opens the package for reading.
    void SetUp() override
    {
        path_ = testsupport::HostPathW(dir_.File("made.msi.db"));
        SimpleDB::Sqlite::QueriesFactory writer(path_, false);
        // Sequence has no declared type so that SQLite keeps '12' as text; an INTEGER column would
        // convert it and the type mismatch test would lose its case. The other sequences, 0, 11
        // and 26, sit at the edges of the media ranges used below. Loop1 and Loop2 are each
        // other's parent, while Deep leads to TARGETDIR, whose parent is NULL.
        for (const char* sql : {
                 "CREATE TABLE Media (DiskId INTEGER, LastSequence INTEGER, Cabinet TEXT);",
                 "CREATE TABLE File (File TEXT, Component_ TEXT, FileName TEXT, FileSize INTEGER, Sequence);",
                 "CREATE TABLE FeatureComponents (Feature_ TEXT, Component_ TEXT);",
                 "CREATE TABLE Component (Component TEXT, ComponentId TEXT, Directory_ TEXT);",
                 "CREATE TABLE Directory (Directory TEXT, Directory_Parent TEXT, DefaultDir TEXT);",
                 "INSERT INTO File VALUES ('a', 'CA', 'a.txt', 1, 0), ('b', 'CB', 'b.txt', 2, 11),"
                 " ('c', 'CC', 'c.txt', 3, 26), ('t', 'CT', 't.txt', 4, '12');",
                 "INSERT INTO FeatureComponents VALUES ('A', 'CA'), ('AB', 'CA'), ('AB', 'CB'), ('B', 'CB'), ('T', 'CT');",
                 "INSERT INTO Component VALUES ('CA', '{A}', 'Loop1'), ('CB', '{B}', 'Deep');",
                 "INSERT INTO Directory VALUES ('Loop1', 'Loop2', 'x'), ('Loop2', 'Loop1', 'y'),"
                 " ('Deep', 'TARGETDIR', 'z'), ('TARGETDIR', NULL, 'SourceDir');",
             })
            writer.CreateQuery(std::string(sql))->Execute();
    }
    // Replaces the earlier rows, so a test can call it more than once. The text is pasted into the
    // statement as it stands and must be a list of SQL tuples in the order DiskId, LastSequence,
    // Cabinet.
    void SetMedia(const char* rows)
    {
        SimpleDB::Sqlite::QueriesFactory writer(path_, false);
        writer.CreateQuery(std::string("DELETE FROM Media;"))->Execute();
        writer.CreateQuery("INSERT INTO Media VALUES " + std::string(rows) + ";")->Execute();
    }
    // Gives a new package on each call, so a test that has changed the rows can open again without
    // depending on what an earlier package may have read.
    std::shared_ptr<SqlitePackage> Open()
    {
        return std::make_shared<SqlitePackage>(L"made.msi",
                                               std::make_shared<SimpleDB::Sqlite::QueriesFactory>(path_, true));
    }
    testsupport::TempDir dir_;
    std::wstring path_;
};

TEST_F(HandMadeTables, MediaRangesFollowTheLastSequences)
{
    // A range starts one past the end of the row before it, so these rows cover 0 to 10 and 11 to
    // 25.
    SetMedia("(1, 10, 'one.cab'), (2, 25, '#two.cab')");
    auto package = Open();
    Component component;
    struct Case {
        uint32_t sequence;
        const wchar_t* cabinet;  // null: no media
    };
    // Tries both ends of each range. 10 still belongs to the first cabinet, 11 is the first of the
    // second, and 26 is past the last range, which is an error and not an empty result.
    for (const Case& c : {Case{0, L"one.cab"}, Case{10, L"one.cab"}, Case{11, L"#two.cab"}, Case{25, L"#two.cab"},
                          Case{26, nullptr}}) {
        SCOPED_TRACE(c.sequence);
        // Only the sequence is set, so the lookup must need nothing else from the component.
        component.Sequence = c.sequence;
        if (c.cabinet == nullptr)
            EXPECT_EQ(Thrown([&] { package->GetMediaFor(component); }).GetCode(), kInternal);
        else
            EXPECT_EQ(package->GetMediaFor(component).Cabinet, c.cabinet);
    }
    // Feature AB has file a at sequence 0 and file b at 11, one in each range. "#" sorts before
    // "o", which puts the second disk first.
    const auto forAB = All(package->GetMediaForFeature(L"AB"));
    ASSERT_EQ(forAB.size(), 2u);
    EXPECT_EQ(forAB[0].Cabinet, L"#two.cab");  // ordered by cabinet text
    EXPECT_EQ(forAB[1].Cabinet, L"one.cab");
    EXPECT_TRUE(All(package->GetMediaForFeature(L"None")).empty());
}

TEST_F(HandMadeTables, ARowAskedTwiceGivesTheSameMedia)
{
    SetMedia("(1, 10, '#inner.cab'), (2, 25, 'outer.cab'), (3, 30, NULL)");
    auto package = Open();
    auto media = package->GetMedia();
    // Value is read twice without Next. If reading a row also moved the running start of the
    // range, the second read would give 11 instead of 0.
    ASSERT_TRUE(media->IsValid());
    EXPECT_EQ(media->Value().LastSequence, 10u);
    EXPECT_EQ(media->Value().FirstSequence, 0u);
    // A filter reads each row before its caller does.
    InstSupp::FilteredIterator<Media> external(std::shared_ptr<InstSupp::Iterator<Media>>(package->GetMedia()),
                                               std::make_shared<EnterpriseInstaller::Msi::ExternalMediaFilter>());
    std::vector<std::pair<std::wstring, uint32_t>> seen;
    for (; external.IsValid(); external.Next())
        seen.emplace_back(external.Value().Cabinet, external.Value().FirstSequence);
    // The row that is filtered out still counts towards the ranges: outer.cab starts at 11 because
    // the inner cabinet ends at 10. A NULL cabinet reads as empty text and passes the filter,
    // starting at 26.
    EXPECT_EQ(seen, (std::vector<std::pair<std::wstring, uint32_t>>{{L"outer.cab", 11}, {L"", 26}}));
}

TEST_F(HandMadeTables, BrokenLayoutsAreErrorsNotHangs)
{
    // Both rows end at 10, so the second range would run from 11 to 10. The drain is inside the
    // lambda because the error may come only when the second row is reached.
    SetMedia("(1, 10, 'a.cab'), (2, 10, 'a.cab')");
    auto package = Open();
    EXPECT_EQ(Thrown([&] { All(package->GetMedia()); }).GetCode(), kInternal);
    // Two rows of one cabinet count once (once their ranges are sound).
    SetMedia("(1, 10, 'a.cab'), (2, 25, 'a.cab')");
    // Sequences 0 and 11 fall into different rows here, 0 to 10 and 11 to 25, but both rows name
    // a.cab.
    EXPECT_EQ(All(Open()->GetMediaForFeature(L"AB")).size(), 1u);
    // A Sequence stored as text is a type mismatch.
    EXPECT_EQ(Thrown([&] { Open()->GetMediaForFeature(L"T"); }).GetCode(), SimpleDB::ErrorCode::ColumnTypeMismatch);
    // A directory loop ends in an error; a chain reaching TARGETDIR resolves.
    EXPECT_EQ(Thrown([&] { All(Open()->GetComponents({L"A"})); }).GetCode(), kInternal);
    // Component CB lies in Deep, whose parent is TARGETDIR; the NULL parent there ends the climb.
    // Its sequence, 11, comes from the row of file b.
    const auto components = All(Open()->GetComponents({L"B"}));
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].RootFolder, L"TARGETDIR");
    EXPECT_EQ(components[0].Sequence, 11u);
}

TEST_F(HandMadeTables, MissingWizardDataRowIsAnError)
{
    {
        // The table is created but left empty, so the error comes from the absent row and not from
        // an absent table. The inner block ends the writer before the package is opened.
        SimpleDB::Sqlite::QueriesFactory writer(path_, false);
        writer.CreateQuery(std::string("CREATE TABLE VaronelInstallWizardData (name TEXT, value TEXT);"))->Execute();
    }
    EXPECT_EQ(Thrown([&] { Open()->GetWizardDataMd5(); }).GetCode(), kInternal);
}

}  // namespace
