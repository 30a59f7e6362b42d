/*
 * Exercises the MSI back end of the SimpleDB interface against real package databases. The tests
 * take builders and raw queries from a QueriesFactory, check the SQL text and bound parameters
 * they produce, then open or execute them and inspect rows and errors. Read tests open the shared
 * sample packages directly, while tests that change data work on copies in a temporary folder.
 * Where a test checks what was stored, the writing factory is destroyed first and the file is
 * opened again, because the fate of the changes is settled by then.
 */
#include "packages/simple_db_msi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "packages/error_codes.h"
#include "packages_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/host_path.h"

namespace {

using packagestest::Package;
using packagestest::Thrown;
using packagestest::Wide;

// Gives each test its own temporary folder, so a modified database cannot affect the sample
// packages or another test. Properties opens a path on its own, which makes it a check of what
// reached the file and not of what a live factory still holds.
class MsiBackEnd : public testsupport::MachineTest {
protected:
    // Copies a sample package into the temporary folder and returns the path in the form the
    // factory takes. A second call with the same name replaces the earlier copy, so a test can
    // start again from unmodified data, as the commit test does with plain.msi.
    std::wstring Copy(const std::string& name)
    {
        std::filesystem::copy_file(Package(name), dir_.File(name), std::filesystem::copy_options::overwrite_existing);
        return testsupport::HostPathW(dir_.File(name));
    }
    // The Property table's rows of a database, sorted.
    static std::vector<std::pair<std::wstring, std::wstring>> Properties(const std::wstring& path)
    {
        // Opened with true, the mode used here for reading; tests that modify a database pass
        // false.
        SimpleDB::Msi::QueriesFactory factory(path, true);
        auto select = factory.CreateSelect(L"Property");
        select->AddColumn(L"Property");
        select->AddColumn(L"Value");
        std::vector<std::pair<std::wstring, std::wstring>> rows;
        // Open already stands on the first row, so the loop tests IsValid before it reads and
        // calls Next only after. An empty table gives an empty vector.
        for (auto cursor = select->GetQuery()->Open(); cursor->IsValid(); cursor->Next())
            rows.emplace_back(cursor->GetTextValue(0), cursor->GetTextValue(1));
        // The query has no ORDER BY, so sorting makes the comparison independent of the order in
        // which the rows come back. Expected lists must therefore be written in sorted order, MODE
        // before NEW.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    testsupport::TempDir dir_;
};

// Checks statement text and parameters without running anything. Values appear in the SQL only as
// question marks, and the parameter list must follow the order of those marks, or values would be
// bound to the wrong columns.
TEST_F(MsiBackEnd, BuildersBindEveryValue)
{
    SimpleDB::Msi::QueriesFactory factory(testsupport::HostPathW(Package("plain.msi")), true);
    // With no column added the builder selects a star; adding Value later replaces the star. The
    // text is built from the current state, so it can be asked for again after each change.
    auto select = factory.CreateSelect(L"Property");
    select->Where(L"Property", std::wstring(L"X"));
    EXPECT_EQ(select->GetSqlQuery(), L"SELECT * FROM Property WHERE Property = ?");
    EXPECT_EQ(select->GetParameters(), (SimpleDB::Parameters{L"X"}));
    select->AddColumn(L"Value");
    select->OrderBy(L"Property");
    EXPECT_EQ(select->GetSqlQuery(), L"SELECT Value FROM Property WHERE Property = ? ORDER BY Property");

    auto insert = factory.CreateInsert(L"Property");
    insert->AddValue(L"Property", std::wstring(L"P"));
    // Numbers travel as decimal text: 42 becomes the parameter L"42", next to the text value P.
    insert->AddValue(L"Value", uint64_t{42});
    EXPECT_EQ(insert->GetSqlQuery(), L"INSERT INTO Property (Property, Value) VALUES(?, ?)");
    EXPECT_EQ(insert->GetParameters(), (SimpleDB::Parameters{L"P", L"42"}));

    auto update = factory.CreateUpdate(L"Property");
    // The apostrophe stays single in the parameter, since a bound value needs no quoting. The Set
    // value comes before the Where value, matching the order of the marks in the UPDATE text.
    update->Set(L"Value", std::wstring(L"it's"));
    update->Where(L"Property", std::wstring(L""));  // an empty condition is accepted
    EXPECT_EQ(update->GetSqlQuery(), L"UPDATE Property SET Value = ? WHERE Property = ?");
    EXPECT_EQ(update->GetParameters(), (SimpleDB::Parameters{L"it's", L""}));

    auto remove = factory.CreateDelete(L"Property");
    // Without a condition the statement covers the whole table. Each Where adds one more
    // condition, joined with AND in call order.
    EXPECT_EQ(remove->GetSqlQuery(), L"DELETE FROM Property");
    remove->Where(L"Property", std::string("A"));
    remove->Where(L"Value", std::string("B"));
    EXPECT_EQ(remove->GetSqlQuery(), L"DELETE FROM Property WHERE Property = ? AND Value = ?");
}

// The same two bytes give different parameters depending on the builder. In a select condition C3
// A9 becomes two characters, U+00C3 and U+00A9; in update and delete it is decoded as UTF-8 into
// the single character U+00E9. Plain ASCII comes out the same either way, so only bytes above 7F
// show the difference.
TEST_F(MsiBackEnd, NarrowValuesAreWidenedByTheirRules)
{
    SimpleDB::Msi::QueriesFactory factory(testsupport::HostPathW(Package("plain.msi")), true);
    const std::string bytes = "\xC3\xA9";
    auto select = factory.CreateSelect(L"Property");
    select->Where(L"Value", bytes);  // byte by byte
    EXPECT_EQ(select->GetParameters(), (SimpleDB::Parameters{std::wstring{wchar_t(0xC3), wchar_t(0xA9)}}));
    auto update = factory.CreateUpdate(L"Property");
    update->Set(L"Value", bytes);  // UTF-8
    update->Where(L"Property", bytes);
    EXPECT_EQ(update->GetParameters(), (SimpleDB::Parameters{L"\u00E9", L"\u00E9"}));
    auto remove = factory.CreateDelete(L"Property");
    remove->Where(L"Property", bytes);
    EXPECT_EQ(remove->GetParameters(), (SimpleDB::Parameters{L"\u00E9"}));
}

// Covers the refusals that come before any statement runs, and the failure to open a database.
// Empty text is refused as a stored value by insert and update, although an update condition may
// be empty.
TEST_F(MsiBackEnd, EmptyValuesAndEmptyStatementsAreRefused)
{
    SimpleDB::Msi::QueriesFactory factory(testsupport::HostPathW(Package("plain.msi")), true);
    auto insert = factory.CreateInsert(L"Property");
    Common::Error error = Thrown([&] { insert->AddValue(L"Value", std::wstring()); });
    EXPECT_EQ(error.GetCode(), SimpleDB::ErrorCode::EmptyMsiValue);
    EXPECT_EQ(error.GetDescription(), L"Rows in the MSI database cannot contain empty values. Either use NULL values "
                                      L"when creating a row or do not create the row.");
    // The refused AddValue left nothing in the builder, so asking for the SQL now reports a
    // missing value list.
    error = Thrown([&] { insert->GetSqlQuery(); });
    EXPECT_EQ(error.GetCode(), SimpleDB::ErrorCode::NoInsertValues);
    EXPECT_EQ(error.GetDescription(), L"There are no values in the INSERT query.");
    auto update = factory.CreateUpdate(L"Property");
    EXPECT_EQ(Thrown([&] { update->Set(L"Value", std::string()); }).GetCode(), SimpleDB::ErrorCode::EmptyMsiValue);
    // The same holds for update: the refused Set added nothing, and GetQuery fails before a query
    // object is handed out.
    error = Thrown([&] { update->GetQuery(); });
    EXPECT_EQ(error.GetCode(), SimpleDB::ErrorCode::NoUpdateValues);
    EXPECT_EQ(error.GetDescription(), L"There are no values in the UPDATE query.");

    // The constructor itself opens the database, so a wrong path is reported here and not at the
    // first query. The description carries the path as it was passed in.
    error = Thrown([&] { SimpleDB::Msi::QueriesFactory missing(testsupport::HostPathW(dir_.File("missing.msi")), true); });
    EXPECT_EQ(error.GetCode(), SimpleDB::ErrorCode::CannotOpenMsi);
    EXPECT_EQ(error.GetDescription(), L"Cannot open MSI database '" + testsupport::HostPathW(dir_.File("missing.msi")) + L"'");
}

// Covers reading: a match on a value holding both kinds of quotes, NULL columns, and a query that
// finds nothing.
TEST_F(MsiBackEnd, ReadsValuesTextsAndTheNullIntegerRule)
{
    SimpleDB::Msi::QueriesFactory factory(testsupport::HostPathW(Package("agent_v2.msi")), true);
    auto select = factory.CreateSelect(L"Property");
    select->AddColumn(L"Property");
    // Both kinds of quotes are inside the value. The row is found only if the value is bound as it
    // stands, without being cut or escaped.
    select->Where(L"Value", std::wstring(L"it's \"quoted\""));
    auto cursor = select->GetQuery()->Open();
    ASSERT_TRUE(cursor->IsValid());
    EXPECT_EQ(cursor->GetTextValue(0), L"AGENT_MODE");
    // Exactly one row matches, so one step must take the cursor past the end.
    cursor->Next();
    EXPECT_FALSE(cursor->IsValid());

    // The Upgrade rows: one bound of each row is NULL.
    auto upgrades = factory.CreateQuery(std::string("SELECT UpgradeCode, VersionMin, VersionMax, Attributes FROM Upgrade"))->Open();
    int rows = 0;
    for (; upgrades->IsValid(); upgrades->Next(), ++rows) {
        // Picks column 1 or else column 2 as the NULL bound. If neither were NULL, column 2 would
        // be chosen and the next check would fail, so the choice hides nothing.
        const int nullColumn = upgrades->IsNull(1) ? 1 : 2;
        EXPECT_TRUE(upgrades->IsNull(nullColumn));
        EXPECT_EQ(upgrades->GetTextValue(nullColumn), L"");
        // NULL reads as empty text but as the smallest 32-bit integer, which is the value Windows
        // Installer uses for a null integer. Callers must ask IsNull to tell it from a stored
        // number.
        EXPECT_EQ(upgrades->GetInteger(nullColumn), -2147483648LL);
        EXPECT_EQ(upgrades->GetTextValue(3), std::to_wstring(upgrades->GetInteger(3)));
    }
    // Counting the rows keeps the test from passing when the loop never runs.
    EXPECT_EQ(rows, 2);

    auto none = factory.CreateSelect(L"Property");
    none->Where(L"Property", std::wstring(L"NoSuchProperty"));
    // No matching row is an ordinary result: Open succeeds and the cursor starts out invalid.
    EXPECT_FALSE(none->GetQuery()->Open()->IsValid());
}

// Writes a seven-digit number to a LONG column and reads it back both as an integer and as text.
// The text must hold all the digits, with no separators and no cut.
TEST_F(MsiBackEnd, IntegersOfManyDigitsReadAsText)
{
    const std::wstring path = Copy("plain.msi");
    {
        // The block ends the writing factory, its builder and its queries before the same file is
        // opened for reading below.
        SimpleDB::Msi::QueriesFactory factory(path, false);
        factory.CreateQuery(std::wstring(L"CREATE TABLE `Numbers` (`Name` CHAR(8) NOT NULL, `N` LONG PRIMARY KEY `Name`)"))
            ->Execute();
        auto insert = factory.CreateInsert(L"Numbers");
        insert->AddValue(L"Name", std::string("k"));
        insert->AddValue(L"N", uint64_t{1234567});
        // Thrown returns an empty error when nothing was thrown. Going through it lets a failure
        // print the whole error instead of ending the test with a bare exception.
        const Common::Error error = Thrown([&] { insert->GetQuery()->Execute(); });
        ASSERT_TRUE(error.IsEmpty()) << Common::ErrorToUtf8(error);
    }
    SimpleDB::Msi::QueriesFactory factory(path, true);
    auto select = factory.CreateSelect(L"Numbers");
    select->AddColumn(L"N");
    auto cursor = select->GetQuery()->Open();
    ASSERT_TRUE(cursor->IsValid());
    EXPECT_EQ(cursor->GetInteger(0), 1234567);
    EXPECT_EQ(cursor->GetTextValue(0), L"1234567");
}

// Runs two sessions on fresh copies. In the first every statement succeeds and all changes are
// found afterwards; in the second one statement fails and none of the changes survive.
TEST_F(MsiBackEnd, ChangesAreCommittedOnlyWhenNoStatementFailed)
{
    const std::wstring kept = Copy("plain.msi");
    {
        // All three kinds of change go through one factory. The closing brace destroys it before
        // Properties looks at the file.
        SimpleDB::Msi::QueriesFactory factory(kept, false);
        auto insert = factory.CreateInsert(L"Property");
        insert->AddValue(L"Property", std::wstring(L"NEW"));
        insert->AddValue(L"Value", std::wstring(L"O'Brien \"x\""));
        insert->GetQuery()->Execute();
        auto update = factory.CreateUpdate(L"Property");
        update->Set(L"Value", std::wstring(L"changed"));
        update->Where(L"Property", std::wstring(L"MODE"));
        update->GetQuery()->Execute();
        auto remove = factory.CreateDelete(L"Property");
        remove->Where(L"Property", std::wstring(L"ProductCode"));
        remove->GetQuery()->Execute();
    }
    // MODE was updated, NEW was inserted with its quotes intact, and ProductCode was deleted.
    EXPECT_EQ(Properties(kept), (std::vector<std::pair<std::wstring, std::wstring>>{
                                    {L"MODE", L"changed"}, {L"NEW", L"O'Brien \"x\""}}));

    const std::wstring lost = Copy("plain.msi");
    {
        SimpleDB::Msi::QueriesFactory factory(lost, false);
        auto insert = factory.CreateInsert(L"Property");
        insert->AddValue(L"Property", std::wstring(L"BEFORE"));
        insert->AddValue(L"Value", std::wstring(L"1"));
        insert->GetQuery()->Execute();
        // The failing statement is only a SELECT on an absent table, yet it is enough to drop the
        // changes of the whole session. The failure comes from Open; the outer error names the
        // query and its cause holds the installer's own text.
        const Common::Error error =
            Thrown([&] { factory.CreateQuery(std::wstring(L"SELECT Nothing FROM Nowhere"))->Open(); });
        EXPECT_EQ(error.GetCode(), SimpleDB::ErrorCode::CannotOpenView);
        EXPECT_EQ(error.GetDescription(), L"Cannot open the MSI view. Query: SELECT Nothing FROM Nowhere");
        EXPECT_EQ(error.GetCause().GetCode(), SimpleDB::ErrorCode::MsiErrorText);
        // Windows Installer documents MsiDatabaseOpenView as filling the error
        // record; Wine's msi.dll leaves it empty, so the cause has no text there.
        if (!testsupport::UnderWine()) {
            EXPECT_NE(error.GetCause().GetDescription().find(L"SELECT Nothing FROM Nowhere"), std::wstring::npos);
        }
        // This insert works after the failure, which shows that a later success does not bring the
        // commit back.
        auto after = factory.CreateInsert(L"Property");
        after->AddValue(L"Property", std::wstring(L"AFTER"));
        after->AddValue(L"Value", std::wstring(L"2"));
        after->GetQuery()->Execute();
    }
    // The file holds its two original rows: BEFORE is lost although it ran ahead of the failure,
    // and AFTER is lost as well.
    EXPECT_EQ(Properties(lost), (std::vector<std::pair<std::wstring, std::wstring>>{
                                    {L"MODE", L"plain"}, {L"ProductCode", L"{0D0E0F10-2222-4333-8444-955556666777}"}}));
}

// Inserting a second MODE row breaks the primary key at execution. The error quotes the SQL with
// its question marks, so the bound values do not show in the description, and the installer's
// error is attached as the cause.
TEST_F(MsiBackEnd, AFailedExecutionNamesItsQuery)
{
    const std::wstring path = Copy("plain.msi");
    SimpleDB::Msi::QueriesFactory factory(path, false);
    auto insert = factory.CreateInsert(L"Property");
    insert->AddValue(L"Property", std::wstring(L"MODE"));  // the key exists
    insert->AddValue(L"Value", std::wstring(L"again"));
    const Common::Error error = Thrown([&] { insert->GetQuery()->Execute(); });
    EXPECT_EQ(error.GetCode(), SimpleDB::ErrorCode::CannotExecute);
    EXPECT_EQ(error.GetDescription(), L"Cannot execute query 'INSERT INTO Property (Property, Value) VALUES(?, ?)'.");
    EXPECT_EQ(error.GetCause().GetCode(), SimpleDB::ErrorCode::MsiErrorText);
}

}  // namespace
