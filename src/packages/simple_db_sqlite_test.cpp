/*
 * Tests the SQLite back end of SimpleDB on a small database built anew for each test. The fixture
 * creates two tables and fills them through the factory, so the insert path is exercised before
 * any test body runs. The tests then check the generated SQL, lookups with awkward values, column
 * types and NULLs, the error codes and texts, and read-only use. Tests that reopen the file by
 * path first drop the fixture's factory, which holds the writing connection.
 */
#include "packages/simple_db_sqlite.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sqlite3.h>

#include "packages/error_codes.h"
#include "packages_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/host_path.h"

namespace {

using packagestest::Thrown;
using packagestest::Wide;

// Holds the database file, its path and a writing factory. The folder is declared first and so
// destroyed last, after the factory has let go of the file inside it.
class SqliteBackEnd : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        path_ = testsupport::HostPathW(dir_.File("tables.db"));
        // Opened for writing, which also creates the file, since the temporary folder starts
        // empty.
        factory_ = std::make_unique<SimpleDB::Sqlite::QueriesFactory>(path_, false);
        factory_->CreateQuery(std::string("CREATE TABLE Property (Property TEXT PRIMARY KEY NOT NULL, Value TEXT);"))
            ->Execute();
        factory_->CreateQuery(std::string("CREATE TABLE Numbers (Name TEXT, N INTEGER, T TEXT);"))->Execute();
        // The rows are chosen to confuse a back end that puts values into the SQL text: two keys
        // equal the names of the columns, and one value holds both kinds of quotes. The count of
        // four is relied on by later tests.
        for (const auto& [property, value] : std::vector<std::pair<std::wstring, std::wstring>>{
                 {L"ProductCode", L"{1D7C8A51-6E0B-4C3E-9E44-1A0B2C3D4E01}"},
                 {L"Value", L"Title"},
                 {L"Quoted", L"it's \"quoted\""},
                 {L"Property", L"not a column"}}) {
            auto insert = factory_->CreateInsert(L"Property");
            insert->AddValue(L"Property", property);
            insert->AddValue(L"Value", value);
            insert->GetQuery()->Execute();
        }
        // The number is bound as text, and the INTEGER column turns it into a real integer. It is
        // 1099511627776, beyond 32 bits, so a narrowing read would show. The '5' stays text
        // because its column is TEXT, and the second row supplies the NULLs.
        factory_->CreateQuery(std::wstring(L"INSERT INTO Numbers VALUES ('big', ?, '5'), ('none', NULL, NULL);"),
                              {std::to_wstring(int64_t{1} << 40)})
            ->Execute();
    }

    std::wstring Lookup(const std::wstring& property)
    {
        auto select = factory_->CreateSelect(L"Property");
        select->AddColumn(L"Value");
        select->Where(L"Property", property);
        auto cursor = select->GetQuery()->Open();
        return cursor->IsValid() ? cursor->GetTextValue(0) : L"<none>";
    }

    testsupport::TempDir dir_;
    std::wstring path_;
    std::unique_ptr<SimpleDB::Sqlite::QueriesFactory> factory_;
};

// Compares only the generated text. Each statement ends with a semicolon.
TEST_F(SqliteBackEnd, BuildersBindValuesAndEndWithASemicolon)
{
    auto select = factory_->CreateSelect(L"Property");
    select->AddColumn(L"Value");
    select->Where(L"Property", std::wstring(L"ProductCode"));
    EXPECT_EQ(select->GetSqlQuery(), L"SELECT Value FROM Property WHERE Property = ?;");
    auto insert = factory_->CreateInsert(L"Property");
    insert->AddValue(L"Property", std::wstring(L""));  // empty values are fine here
    EXPECT_EQ(insert->GetSqlQuery(), L"INSERT INTO Property (Property) VALUES(?);");
    auto update = factory_->CreateUpdate(L"Property");
    update->Set(L"Value", std::wstring(L"x"));
    EXPECT_EQ(update->GetSqlQuery(), L"UPDATE Property SET Value = ?;");
    EXPECT_EQ(factory_->CreateDelete(L"Property")->GetSqlQuery(), L"DELETE FROM Property;");
    // Asking for the SQL of an insert without values fails, and so does asking an update without
    // values for its query; neither reaches the database.
    EXPECT_EQ(Thrown([&] { factory_->CreateInsert(L"Property")->GetSqlQuery(); }).GetCode(),
              SimpleDB::ErrorCode::NoInsertValues);
    EXPECT_EQ(Thrown([&] { factory_->CreateUpdate(L"Property")->GetQuery(); }).GetCode(),
              SimpleDB::ErrorCode::NoUpdateValues);
}

TEST_F(SqliteBackEnd, ValuesEqualToColumnNamesOrHoldingQuotesFindTheirRows)
{
    EXPECT_EQ(Lookup(L"Value"), L"Title");
    EXPECT_EQ(Lookup(L"Property"), L"not a column");
    EXPECT_EQ(Lookup(L"Quoted"), L"it's \"quoted\"");
    // The quotes and the OR are part of the bound value, so SQLite looks for a key with exactly
    // this text and finds none. Read as SQL, the condition would match rows.
    EXPECT_EQ(Lookup(L"x\" OR \"1\"=\"1"), L"<none>");
    EXPECT_EQ(Lookup(L"ProductCode"), L"{1D7C8A51-6E0B-4C3E-9E44-1A0B2C3D4E01}");

    // What a double-quoted value does in this SQLite: "Value" is the column.
    sqlite3* db = nullptr;
    // Uses the SQLite library directly, because the builders do not write values into the SQL.
    ASSERT_EQ(sqlite3_open_v2(testsupport::HostPathA(dir_.File("tables.db")).c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM Property WHERE Property = \"Value\";", -1, &statement,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // No row has equal key and value, so the count is 0. Had "Value" been taken as text, the row
    // with that key would have made it 1.
    EXPECT_EQ(sqlite3_column_int(statement, 0), 0);  // compared with the column Value, not the text
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// Changes one row and deletes another, each chosen by a bound key, and checks that a neighbouring
// row is untouched.
TEST_F(SqliteBackEnd, UpdatesAndDeletesWithBoundValues)
{
    auto update = factory_->CreateUpdate(L"Property");
    // The bytes E2 82 AC are the UTF-8 form of the euro sign, so the narrow value must come back
    // as the single character U+20AC. The apostrophe needs no escaping.
    update->Set(L"Value", std::string("O'Brien \xE2\x82\xAC"));
    update->Where(L"Property", std::string("Quoted"));
    update->GetQuery()->Execute();
    EXPECT_EQ(Lookup(L"Quoted"), L"O'Brien \u20AC");
    auto remove = factory_->CreateDelete(L"Property");
    // Value is also a column name. If the condition compared the two columns, no row would be
    // deleted and the next lookup would still find Title.
    remove->Where(L"Property", std::wstring(L"Value"));
    remove->GetQuery()->Execute();
    EXPECT_EQ(Lookup(L"Value"), L"<none>");
    EXPECT_EQ(Lookup(L"Property"), L"not a column");
}

// Shows how strict the reads are: an integer can be read as text, but text is not read as an
// integer, and a NULL cannot be read as text at all.
TEST_F(SqliteBackEnd, ColumnTypesAndNulls)
{
    // The ORDER BY fixes the sequence the test walks through, 'big' first and then 'none'.
    auto cursor = factory_->CreateQuery(std::string("SELECT Name, N, T FROM Numbers ORDER BY Name;"))->Open();
    ASSERT_TRUE(cursor->IsValid());
    EXPECT_EQ(cursor->GetInteger(1), int64_t{1} << 40);
    EXPECT_EQ(cursor->GetTextValue(1), std::to_wstring(int64_t{1} << 40));
    Common::Error error = Thrown([&] { cursor->GetInteger(2); });  // the text "5"
    EXPECT_EQ(error.GetCode(), SimpleDB::ErrorCode::ColumnTypeMismatch);
    EXPECT_EQ(error.GetDescription(), L"Column type mismatch.");
    cursor->Next();
    ASSERT_TRUE(cursor->IsValid());
    EXPECT_TRUE(cursor->IsNull(1));
    // Column 2 is NULL in this row. Unlike the MSI back end, which gives empty text, SQLite
    // throws, and the message counts columns from 0 while giving their total as 3.
    error = Thrown([&] { cursor->GetTextValue(2); });
    EXPECT_EQ(error.GetCode(), SimpleDB::ErrorCode::Sqlite);
    EXPECT_EQ(error.GetDescription().rfind(L"Can't get value for column 2 from 3 columns\n", 0), 0u)
        << error.GetDescription();
    EXPECT_NE(error.GetDescription().find(L"Sql was: SELECT Name, N, T FROM Numbers ORDER BY Name;"),
              std::wstring::npos);
    cursor->Next();
    EXPECT_FALSE(cursor->IsValid());
    // WHERE 0 matches nothing, so the cursor is invalid from the start and nothing is thrown.
    EXPECT_FALSE(factory_->CreateQuery(std::string("SELECT * FROM Numbers WHERE 0;"))->Open()->IsValid());
}

// Takes one failure from each stage: running a statement, compiling it, and opening the file. The
// checks compare the beginning of the text where SQLite's own wording follows, so they do not
// depend on that wording.
TEST_F(SqliteBackEnd, FailuresCarryTheirCodesAndTexts)
{
    auto insert = factory_->CreateInsert(L"Property");
    // The key Value was inserted in SetUp. The duplicate gives the general constraint code 19 and
    // the extended code 1555, which stands for a primary key.
    insert->AddValue(L"Property", std::wstring(L"Value"));
    Common::Error error = Thrown([&] { insert->GetQuery()->Execute(); });
    EXPECT_EQ(error.GetCode(), SimpleDB::ErrorCode::Constraint);
    EXPECT_EQ(error.GetDescription().rfind(L"Error 19 (extended error: 1555): '", 0), 0u) << error.GetDescription();

    // The text fails to compile, so the error quotes the query and SQLite's general error code 1.
    error = Thrown([&] { factory_->CreateQuery(std::string("SELECT FROM;"))->Open(); });
    EXPECT_EQ(error.GetCode(), SimpleDB::ErrorCode::Sqlite);
    EXPECT_EQ(error.GetDescription().rfind(L"SQL error with query: SELECT FROM;\nSqlite return code: 1\n", 0), 0u)
        << error.GetDescription();

    const std::wstring missing = testsupport::HostPathW(dir_.File("missing.db"));
    // A read-only open may not create the file. SQLite answers 14, cannot open, and the last check
    // confirms that no empty database was left behind.
    error = Thrown([&] { SimpleDB::Sqlite::QueriesFactory factory(missing, true); });
    EXPECT_EQ(error.GetCode(), SimpleDB::ErrorCode::Sqlite);
    EXPECT_EQ(error.GetDescription(), L"Can't open Db: " + missing + L"\nSqlite return code: 14");
    EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.db")));
}

TEST_F(SqliteBackEnd, ReadOnlyCopiesRefuseChanges)
{
    // Closes the writing connection, so the factories below work on a file that nobody else has
    // open.
    factory_.reset();
    SimpleDB::Sqlite::QueriesFactory readOnly(path_, true);
    auto insert = readOnly.CreateInsert(L"Property");
    insert->AddValue(L"Property", std::wstring(L"New"));
    // SQLite refuses the write when the statement runs. That is no constraint failure, so the
    // general code is expected.
    EXPECT_EQ(Thrown([&] { insert->GetQuery()->Execute(); }).GetCode(), SimpleDB::ErrorCode::Sqlite);
    // A query outlives its factory: it shares the connection.
    auto query = [&] {
        SimpleDB::Sqlite::QueriesFactory shortLived(path_, true);
        return shortLived.CreateQuery(std::string("SELECT count(*) FROM Property;"));
    }();
    // The factory was destroyed when the lambda returned, yet the query still opens and counts the
    // four rows from SetUp.
    EXPECT_EQ(query->Open()->GetInteger(0), 4);
}

// Opens the database through a Windows drive path of the test machine, not through the path of the
// temporary folder.
TEST_F(SqliteBackEnd, OpensWindowsPathsOfTheMachine)
{
    // The connection is closed before the file is copied, so the copy is taken from a database
    // that is no longer in use.
    factory_.reset();
    std::filesystem::create_directories(machine_.Path("drive_c/Packages"));
    std::filesystem::copy_file(dir_.File("tables.db"), machine_.Path("drive_c/Packages/tables.db"));
    SimpleDB::Sqlite::QueriesFactory onMachine(machine_.DrivePathW("Packages/tables.db"), true);
    EXPECT_EQ(onMachine.CreateQuery(std::string("SELECT count(*) FROM Property;"))->Open()->GetInteger(0), 4);
}

// One quote becomes two and a pair becomes four, so quotes that are already doubled are doubled
// again. The single quote is unchanged, and empty text stays empty.
TEST(SqliteEscape, DoublesDoubleQuotes)
{
    const SimpleDB::Sqlite::Escape escape;
    EXPECT_EQ(escape.EscapeValue(L"a\"b\"\"c'"), L"a\"\"b\"\"\"\"c'");
    EXPECT_EQ(escape.EscapeValue(L""), L"");
}

}  // namespace
