/*
 * Implements the SimpleDB interface on SQLite. A factory opens one connection through its gate,
 * and builders and queries share that gate; running a query creates a cursor, which prepares the
 * statement, binds the values and takes the first step at once. Connection and statement handles
 * have owning classes, and a cursor keeps a share of the connection, so it can outlive the factory
 * that led to it. SQLite failures become Common::Error with the SQLite codes and message in the
 * text.
 */
#include "packages/simple_db_sqlite.h"

#include <sqlite3.h>

#include "builders.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/token_replace.h"
#include "packages/error_codes.h"

namespace {

// The semicolon ends the statements the builders produce, as in DELETE FROM Property;.
constexpr SimpleDB::Detail::Dialect kSqliteDialect{L";", false};
// How long SQLite keeps retrying when another connection holds a lock, here five seconds, before
// the call fails as busy.
constexpr int kBusyTimeoutMs = 5000;

std::wstring Decimal(int64_t value)
{
    return std::to_wstring(value);
}

std::string Utf8(const std::wstring& text)
{
    std::string out;
    Common::WideToUtf8(out, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return out;
}

// Fills the numbered places of the pattern with the arguments in order, {0} with the first. The
// location is passed in so the error names the place that failed and not this helper.
[[noreturn]] void ThrowSqlite(const Common::ErrorLocation& location, uint32_t code, const std::wstring& pattern,
                              const std::vector<std::wstring>& arguments)
{
    throw Common::Error(location, code, Common::Format(pattern, arguments));
}

}  // namespace

// The connection's owner: closed when the last gate, query or cursor lets it go.
class SimpleDB::Sqlite::Connection {
public:
    // Takes over the handle, which must not be closed elsewhere afterwards.
    explicit Connection(sqlite3* handle) : handle_(handle) {}
    // sqlite3_close refuses to close while a statement is unfinalized, so statements have to go
    // first. SqliteCursor arranges that through its member order.
    ~Connection() { sqlite3_close(handle_); }
    // A copy would close the same handle twice.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sqlite3* Get() const { return handle_; }

private:
    sqlite3* handle_;
};

namespace {

// Owns one prepared statement. Finalizing a null handle does nothing, so it may also wrap the
// result of a failed prepare.
class Statement {
public:
    explicit Statement(sqlite3_stmt* handle) : handle_(handle) {}
    ~Statement() { sqlite3_finalize(handle_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* Get() const { return handle_; }

private:
    sqlite3_stmt* handle_;
};

// Compiles the SQL and binds the values as text to the question marks, in order. Marks without a
// value stay NULL, and a surplus value makes the bind fail with an out-of-range code. Binding a
// number as text still works for a numeric column, since SQLite converts it by the column's
// affinity: the text 42 stored in an INTEGER column becomes the integer 42.
std::unique_ptr<Statement> PrepareStatement(sqlite3* db, const std::wstring& sql, const SimpleDB::Parameters& values)
{
    sqlite3_stmt* raw = nullptr;
    const int result = sqlite3_prepare_v2(db, Utf8(sql).c_str(), -1, &raw, nullptr);
    // Wrapped before the check, so every throw below finalizes the statement.
    auto statement = std::make_unique<Statement>(raw);
    // Empty or comment-only SQL compiles with SQLITE_OK but yields no statement, and the null test
    // turns that into an error too.
    if (result != SQLITE_OK || raw == nullptr)
        ThrowSqlite(COMMON_LOCATION, SimpleDB::ErrorCode::Sqlite, L"SQL error with query: {0}\nSqlite return code: {1}\n{2}",
                    {sql, Decimal(result), Common::FromUtf8(sqlite3_errmsg(db))});
    for (size_t i = 0; i < values.size(); ++i) {
        // SQLite counts parameters from 1, so values[0] goes to place 1. SQLITE_TRANSIENT makes
        // SQLite copy the text, which is needed because the temporary UTF-8 string is gone after
        // this call.
        const int bound = sqlite3_bind_text(raw, static_cast<int>(i + 1), Utf8(values[i]).c_str(), -1,
                                            SQLITE_TRANSIENT);
        if (bound != SQLITE_OK)
            ThrowSqlite(COMMON_LOCATION, SimpleDB::ErrorCode::Sqlite,
                        L"SQL error with query: {0}\nSqlite return code: {1}\n{2}",
                        {sql, Decimal(bound), Common::FromUtf8(sqlite3_errmsg(db))});
    }
    return statement;
}

// Walks the rows of one statement. Construction runs the first step, so a new cursor either stands
// on the first row or is already invalid, and errors raised by running the statement come out of
// the constructor.
class SqliteCursor : public SimpleDB::Cursor {
public:
    SqliteCursor(std::shared_ptr<SimpleDB::Sqlite::Connection> connection, const std::wstring& sql,
           const SimpleDB::Parameters& values)
        : connection_(std::move(connection)), sql_(sql)
    {
        statement_ = PrepareStatement(connection_->Get(), sql, values);
        // Next only ever clears the flag, so it has to be set before the first step.
        valid_ = true;
        Next();
    }
    void Next() override
    {
        // One step gives a row, the end, or an error. The flag is cleared before the error is
        // thrown, so a cursor that failed does not claim to have a row.
        const int result = sqlite3_step(statement_->Get());
        if (result == SQLITE_ROW)
            return;
        valid_ = false;
        if (result == SQLITE_DONE)
            return;
        sqlite3* db = connection_->Get();
        // A constraint failure gets its own code so callers can tell it from other errors. A
        // duplicate primary key, for example, gives 19 as the plain code and 1555 as the extended
        // one.
        const int code = sqlite3_errcode(db);
        ThrowSqlite(COMMON_LOCATION,
                    code == SQLITE_CONSTRAINT ? SimpleDB::ErrorCode::Constraint : SimpleDB::ErrorCode::Sqlite,
                    L"Error {0} (extended error: {1}): '{2}'",
                    {Decimal(code), Decimal(sqlite3_extended_errcode(db)), Common::FromUtf8(sqlite3_errmsg(db))});
    }
    bool IsValid() const override { return valid_; }
    std::wstring GetTextValue(int column) override
    {
        // SQLite returns a null pointer for a NULL column, and that ends in an exception here, not
        // in empty text. Callers with optional columns must ask IsNull first. Integers are
        // converted, so 5 reads as L"5".
        const unsigned char* text = sqlite3_column_text(statement_->Get(), column);
        if (text == nullptr) {
            sqlite3* db = connection_->Get();
            ThrowSqlite(COMMON_LOCATION, SimpleDB::ErrorCode::Sqlite,
                        L"Can't get value for column {0} from {1} columns\nError is ({2}): {3}\nSql was: {4}",
                        {Decimal(column), Decimal(sqlite3_column_count(statement_->Get())),
                         Decimal(sqlite3_errcode(db)), Common::FromUtf8(sqlite3_errmsg(db)), sql_});
        }
        return Common::FromUtf8(reinterpret_cast<const char*>(text));
    }
    // The type is defined by SQLite only until a conversion takes place, so ask this before
    // reading the same column as text.
    bool IsNull(int column) override { return sqlite3_column_type(statement_->Get(), column) == SQLITE_NULL; }
    int64_t GetInteger(int column) override
    {
        // sqlite3_column_int64 would quietly turn the text '5' into 5 and NULL into 0. The check
        // makes both an error, so only values stored as integers pass.
        if (sqlite3_column_type(statement_->Get(), column) != SQLITE_INTEGER)
            throw Common::Error(COMMON_LOCATION, SimpleDB::ErrorCode::ColumnTypeMismatch,
                                Common::GetMessageText(Msg::kSimpleDbColumnTypeMismatch));
        return sqlite3_column_int64(statement_->Get(), column);
    }

private:
    // Must stay declared before statement_. Members are destroyed in reverse order, so the
    // statement is finalized before this share of the connection is released.
    std::shared_ptr<SimpleDB::Sqlite::Connection> connection_;
    std::unique_ptr<Statement> statement_;
    std::wstring sql_;
    bool valid_ = false;
};

}  // namespace

// Doubles each double quote: a"b becomes a""b. Single quotes stay as they are, and the surrounding
// quotes are left to the caller.
std::wstring SimpleDB::Sqlite::Escape::EscapeValue(const std::wstring& value) const
{
    Core::TokenReplacer replacer;
    replacer.SetValue(L"\"", L"\"\"");
    return replacer.Replace(value);
}

// Opens the database or throws. With readOnly a missing file is an error; otherwise SQLite is
// allowed to create it.
SimpleDB::Sqlite::DatabaseGate::DatabaseGate(const std::wstring& path, bool readOnly)
{
    sqlite3* handle = nullptr;
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int result = sqlite3_open_v2(Utf8(path).c_str(), &handle, flags, nullptr);
    if (result != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must be closed.
        // Closing a null handle does nothing.
        sqlite3_close(handle);
        ThrowSqlite(COMMON_LOCATION, ErrorCode::Sqlite, L"Can't open Db: {0}\nSqlite return code: {1}",
                    {path, Decimal(result)});
    }
    // From here the shared connection owns the handle, and the cursors created by Execute and Open
    // take their shares of it.
    connection_ = std::make_shared<Connection>(handle);
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
}

SimpleDB::Sqlite::DatabaseGate::~DatabaseGate() = default;

void SimpleDB::Sqlite::DatabaseGate::Execute(const std::wstring& sql)
{
    Execute(sql, Parameters());
}

std::unique_ptr<SimpleDB::Cursor> SimpleDB::Sqlite::DatabaseGate::Open(const std::wstring& sql)
{
    return Open(sql, Parameters());
}

// The cursor's constructor does the work, since an insert, update, delete or table change
// completes in its first step. A statement that returns rows is only taken to its first row, and
// the cursor is then dropped.
void SimpleDB::Sqlite::DatabaseGate::Execute(const std::wstring& sql, const Parameters& values)
{
    SqliteCursor run(connection_, sql, values);
}

std::unique_ptr<SimpleDB::Cursor> SimpleDB::Sqlite::DatabaseGate::Open(const std::wstring& sql,
                                                                      const Parameters& values)
{
    return std::make_unique<SqliteCursor>(connection_, sql, values);
}

// Holds the gate as a shared pointer so that builders and queries can keep the connection open
// after the factory is gone.
class SimpleDB::Sqlite::QueriesFactoryImpl {
public:
    QueriesFactoryImpl(const std::wstring& path, bool readOnly)
        : gate(std::make_shared<DatabaseGate>(path, readOnly)), escape(std::make_shared<Escape>())
    {
    }
    std::shared_ptr<DatabaseGate> gate;
    std::shared_ptr<Escape> escape;
};

SimpleDB::Sqlite::QueriesFactory::QueriesFactory(const std::wstring& path, bool readOnly)
    : impl_(std::make_unique<QueriesFactoryImpl>(path, readOnly))
{
}

SimpleDB::Sqlite::QueriesFactory::~QueriesFactory() = default;

std::unique_ptr<SimpleDB::SelectQueryBuilder> SimpleDB::Sqlite::QueriesFactory::CreateSelect(const std::wstring& table)
{
    return Detail::MakeSelect(impl_->gate, table, kSqliteDialect);
}

std::unique_ptr<SimpleDB::InsertQueryBuilder> SimpleDB::Sqlite::QueriesFactory::CreateInsert(const std::wstring& table)
{
    return Detail::MakeInsert(impl_->gate, table, kSqliteDialect);
}

std::unique_ptr<SimpleDB::UpdateQueryBuilder> SimpleDB::Sqlite::QueriesFactory::CreateUpdate(const std::wstring& table)
{
    return Detail::MakeUpdate(impl_->gate, table, kSqliteDialect);
}

std::unique_ptr<SimpleDB::DeleteQueryBuilder> SimpleDB::Sqlite::QueriesFactory::CreateDelete(const std::wstring& table)
{
    return Detail::MakeDelete(impl_->gate, table, kSqliteDialect);
}

// The query gets a share of the gate, so it stays usable after the factory is destroyed.
std::unique_ptr<SimpleDB::Query> SimpleDB::Sqlite::QueriesFactory::CreateQuery(const std::wstring& sql,
                                                                              const Parameters& values)
{
    return std::make_unique<QueryImpl>(impl_->gate, sql, values);
}
