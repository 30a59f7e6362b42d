// msi_package_tables PACKAGE.msi OUTPUT.db
//
// Writes the SQLite copy of every table of an MSI package, as the installer
// reads the package tables: one SQLite table per MSI table with the MSI
// column names in the MSI column order, integer columns as INTEGER, text
// columns as TEXT, null fields as NULL (stream columns are left NULL).
// Values are bound, never pasted into SQL. The copy is written beside the
// output under another name and renamed into place, so a failed run leaves
// no partial file.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <libmsi.h>
#include <sqlite3.h>

namespace {

// The kind decides both the type the SQLite column is declared with and how CopyTable binds its
// values.
struct Column {
    std::string name;
    char kind;  // 'i' integer, 's' text, 'v' stream
};

// The result is the process's exit code. CopyTable, which returns a bool, writes "Fail(...) == 0"
// to print the message and return false in one step.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "msi_package_tables: %s\n", message.c_str());
    return 1;
}

// A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier early.
std::string QuoteIdentifier(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

std::string MsiIdentifier(const std::string& name)
{
    return "`" + name + "`";
}

// SQLite allocates the error text, so it has to go back through sqlite3_free, which also accepts
// null.
bool Exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "msi_package_tables: %s: %s\n", sql.c_str(), error != nullptr ? error : "");
        sqlite3_free(error);
        return false;
    }
    return true;
}

std::vector<std::string> TableNames(LibmsiDatabase* database)
{
    std::vector<std::string> names;
    GError* error = nullptr;
    LibmsiQuery* query = libmsi_query_new(database, "SELECT `Name` FROM `_Tables`", &error);
    if (query == nullptr || !libmsi_query_execute(query, nullptr, &error)) {
        g_clear_error(&error);
        if (query != nullptr)
            g_object_unref(query);
        return names;
    }
    while (LibmsiRecord* row = libmsi_query_fetch(query, &error)) {
        // libmsi hands out a copy of the string that the caller frees, and each fetched row is a
        // reference that has to be released.
        gchar* name = libmsi_record_get_string(row, 1);
        names.emplace_back(name != nullptr ? name : "");
        g_free(name);
        g_object_unref(row);
    }
    g_clear_error(&error);
    g_object_unref(query);
    return names;
}

// Reads the column names and types, creates the SQLite table from them and then sends each row
// through one prepared INSERT. False means that a message has been printed and that main has to
// give up the whole output.
bool CopyTable(LibmsiDatabase* database, sqlite3* db, const std::string& table)
{
    GError* error = nullptr;
    LibmsiQuery* query = libmsi_query_new(database, ("SELECT * FROM " + MsiIdentifier(table)).c_str(), &error);
    if (query == nullptr) {
        g_clear_error(&error);
        return Fail("cannot read table " + table) == 0;
    }
    std::vector<Column> columns;
    LibmsiRecord* names = libmsi_query_get_column_info(query, LIBMSI_COL_INFO_NAMES, &error);
    LibmsiRecord* types = libmsi_query_get_column_info(query, LIBMSI_COL_INFO_TYPES, &error);
    if (names == nullptr || types == nullptr) {
        g_clear_error(&error);
        g_object_unref(query);
        return Fail("cannot read the columns of " + table) == 0;
    }
    for (guint i = 1; i <= libmsi_record_get_field_count(names); ++i) {
        gchar* name = libmsi_record_get_string(names, i);
        gchar* type = libmsi_record_get_string(types, i);
        // Setting bit 0x20 turns an ASCII capital into its small letter, so "I2" and "i2" both
        // give 'i' and "V0" gives 'v'. Any other letter, and a missing type, counts as text.
        const char t = type != nullptr && type[0] != '\0' ? static_cast<char>(type[0] | 0x20) : 's';
        columns.push_back({name != nullptr ? name : "", t == 'i' ? 'i' : t == 'v' ? 'v' : 's'});
        g_free(name);
        g_free(type);
    }
    g_object_unref(names);
    g_object_unref(types);

    std::string create = "CREATE TABLE " + QuoteIdentifier(table) + " (";
    std::string insert = "INSERT INTO " + QuoteIdentifier(table) + " VALUES (";
    // One placeholder is added per column, in the same order as the declarations. Two columns give
    // "VALUES (?, ?)", and the index i stands for parameter i + 1 further down.
    for (size_t i = 0; i < columns.size(); ++i) {
        create += (i ? ", " : "") + QuoteIdentifier(columns[i].name) +
                  (columns[i].kind == 'i' ? " INTEGER" : columns[i].kind == 'v' ? " BLOB" : " TEXT");
        insert += i ? ", ?" : "?";
    }
    create += ")";
    insert += ")";
    if (!Exec(db, create)) {
        g_object_unref(query);
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    // The query runs only once the INSERT has been prepared. sqlite3_finalize accepts the null
    // statement that a failed prepare leaves.
    if (sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr) != SQLITE_OK ||
        !libmsi_query_execute(query, nullptr, &error)) {
        g_clear_error(&error);
        sqlite3_finalize(statement);
        g_object_unref(query);
        return Fail("cannot copy table " + table) == 0;
    }
    bool ok = true;
    while (LibmsiRecord* row = libmsi_query_fetch(query, &error)) {
        // A statement must be reset before values can be bound again, and a reset alone keeps the
        // old ones. Clearing them makes each field skipped below NULL instead of repeating the
        // previous row's value.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        for (size_t i = 0; i < columns.size(); ++i) {
            const guint field = static_cast<guint>(i + 1);
            const int parameter = static_cast<int>(i + 1);
            if (columns[i].kind == 'v' || libmsi_record_is_null(row, field))
                continue;
            if (columns[i].kind == 'i') {
                sqlite3_bind_int64(statement, parameter, libmsi_record_get_int(row, field));
            } else {
                gchar* text = libmsi_record_get_string(row, field);
                // Empty text is left unbound and so becomes NULL, just like a null field.
                // SQLITE_TRANSIENT makes SQLite take its own copy, which allows the string to be
                // freed right after.
                if (text != nullptr && text[0] != '\0')
                    sqlite3_bind_text(statement, parameter, text, -1, SQLITE_TRANSIENT);
                g_free(text);
            }
        }
        g_object_unref(row);
        if (sqlite3_step(statement) != SQLITE_DONE) {
            ok = Fail("cannot write a row of " + table + ": " + sqlite3_errmsg(db)) == 0;
            break;
        }
    }
    g_clear_error(&error);
    sqlite3_finalize(statement);
    g_object_unref(query);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return Fail("usage: msi_package_tables PACKAGE.msi OUTPUT.db");
    const std::string output = argv[2];
    // The process number keeps parallel runs apart, and staying in the output's folder lets rename
    // work within one file system.
    const std::string temporary = output + ".tmp-" + std::to_string(::getpid());
    GError* error = nullptr;
    LibmsiDatabase* database = libmsi_database_new(argv[1], LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
    if (database == nullptr) {
        g_clear_error(&error);
        return Fail(std::string("cannot open ") + argv[1]);
    }
    // A file left under this name by an earlier process with the same number would already hold
    // tables and make CREATE TABLE fail.
    std::remove(temporary.c_str());
    sqlite3* db = nullptr;
    // All tables go into one transaction, which spares SQLite a commit for each row.
    bool ok = sqlite3_open(temporary.c_str(), &db) == SQLITE_OK && Exec(db, "BEGIN");
    if (ok) {
        for (const auto& table : TableNames(database)) {
            if (!CopyTable(database, db, table)) {
                ok = false;
                break;
            }
        }
    }
    // COMMIT is skipped after a failure, and closing the database then drops the open transaction.
    // The close comes before the rename, so the file is moved only when SQLite is done with it.
    ok = ok && Exec(db, "COMMIT");
    sqlite3_close(db);
    g_object_unref(database);
    if (!ok || std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::remove(temporary.c_str());
        return Fail("cannot write " + output);
    }
    return 0;
}
