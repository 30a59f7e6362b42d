// SimpleDB: the small SQL access library over Windows Installer databases
// (simple_db_msi.h) and SQLite files (simple_db_sqlite.h).
//
// A queries factory hands out builders bound to one table; a builder becomes
// a query, which is executed or opened as a cursor over its rows. Every
// value a builder takes (conditions, inserted and assigned values) is bound
// to a "?" marker of the statement, never pasted into its text, so a quote or
// apostrophe in a value can neither break nor change the statement; table
// and column names are the caller's own constants. GetSqlQuery shows the
// statement with its markers; GetParameters the values bound to them.
//
// Builders, queries and cursors are owned by the caller. They share the
// database gate, so they stay usable after the factory is gone. Every failure
// throws Common::Error (module 0x22D, see packages/error_codes.h). No locks:
// one thread uses one factory and what it made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/non_copyable.h"

namespace SimpleDB {

// Values bound to the "?" markers of a statement, in order.
using Parameters = std::vector<std::wstring>;

class Cursor : public Common::NonCopyable {
public:
    virtual ~Cursor() = default;
    virtual void Next() = 0;
    virtual bool IsValid() const = 0;
    // Columns are zero-based, in the order of the select's result columns.
    virtual std::wstring GetTextValue(int column) = 0;
    virtual bool IsNull(int column) = 0;
    virtual int64_t GetInteger(int column) = 0;
};

class DatabaseGate : public Common::NonCopyable {
public:
    virtual ~DatabaseGate() = default;
    virtual void Execute(const std::wstring& sql) = 0;
    virtual std::unique_ptr<Cursor> Open(const std::wstring& sql) = 0;
    virtual void Execute(const std::wstring& sql, const Parameters& values) = 0;
    virtual std::unique_ptr<Cursor> Open(const std::wstring& sql, const Parameters& values) = 0;
};

class Query : public Common::NonCopyable {
public:
    virtual ~Query() = default;
    virtual void Execute() = 0;
    virtual std::unique_ptr<Cursor> Open() = 0;
};

// A statement and its bound values over a shared gate.
class QueryImpl : public Query {
public:
    QueryImpl(std::shared_ptr<DatabaseGate> gate, std::wstring sql, Parameters values = {});
    void Execute() override;
    std::unique_ptr<Cursor> Open() override;
    const std::wstring& GetSql() const { return sql_; }
    const Parameters& GetParameters() const { return values_; }

private:
    std::shared_ptr<DatabaseGate> gate_;
    std::wstring sql_;
    Parameters values_;
};

class SelectQueryBuilder : public Common::NonCopyable {
public:
    virtual ~SelectQueryBuilder() = default;
    virtual void AddColumn(const std::wstring& column) = 0;
    // Widens byte by byte (each byte becomes the character of the same code):
    // meant for ASCII keys such as GUIDs; it does not decode UTF-8.
    virtual void Where(const std::wstring& column, const std::string& value);
    virtual void Where(const std::wstring& column, const std::wstring& value) = 0;
    virtual void OrderBy(const std::wstring& column) = 0;
    virtual std::unique_ptr<Query> GetQuery() = 0;
    virtual std::wstring GetSqlQuery() = 0;
    virtual Parameters GetParameters() const = 0;
};

class InsertQueryBuilder : public Common::NonCopyable {
public:
    virtual ~InsertQueryBuilder() = default;
    virtual void AddValue(const std::wstring& column, uint64_t value);  // its decimal text
    virtual void AddValue(const std::wstring& column, const std::string& value);  // UTF-8
    virtual void AddValue(const std::wstring& column, const std::wstring& value) = 0;
    virtual std::unique_ptr<Query> GetQuery() = 0;
    // Throws 0x22D0004 when no value was added.
    virtual std::wstring GetSqlQuery() = 0;
    virtual Parameters GetParameters() const = 0;
};

class UpdateQueryBuilder : public Common::NonCopyable {
public:
    virtual ~UpdateQueryBuilder() = default;
    virtual void Set(const std::wstring& column, const std::string& value);  // UTF-8
    virtual void Set(const std::wstring& column, const std::wstring& value) = 0;
    virtual void Where(const std::wstring& column, const std::string& value);  // UTF-8
    virtual void Where(const std::wstring& column, const std::wstring& value) = 0;
    virtual std::unique_ptr<Query> GetQuery() = 0;
    // Throws 0x22D000C when nothing is set.
    virtual std::wstring GetSqlQuery() = 0;
    virtual Parameters GetParameters() const = 0;
};

class DeleteQueryBuilder : public Common::NonCopyable {
public:
    virtual ~DeleteQueryBuilder() = default;
    virtual void Where(const std::wstring& column, const std::string& value);  // UTF-8
    virtual void Where(const std::wstring& column, const std::wstring& value) = 0;
    virtual std::unique_ptr<Query> GetQuery() = 0;
    virtual std::wstring GetSqlQuery() = 0;
    virtual Parameters GetParameters() const = 0;
};

class QueriesFactory : public Common::NonCopyable {
public:
    virtual ~QueriesFactory() = default;
    virtual std::unique_ptr<SelectQueryBuilder> CreateSelect(const std::wstring& table) = 0;
    virtual std::unique_ptr<InsertQueryBuilder> CreateInsert(const std::wstring& table) = 0;
    virtual std::unique_ptr<UpdateQueryBuilder> CreateUpdate(const std::wstring& table) = 0;
    virtual std::unique_ptr<DeleteQueryBuilder> CreateDelete(const std::wstring& table) = 0;
    // A ready statement; `values` are bound to its "?" markers.
    virtual std::unique_ptr<Query> CreateQuery(const std::string& sqlUtf8, const Parameters& values = {});
    virtual std::unique_ptr<Query> CreateQuery(const std::wstring& sql, const Parameters& values = {}) = 0;
};

// The parts of a statement a builder collects, and its text. Identifiers are
// written as given; every value is a "?" marker.
struct StatementParts {
    std::wstring table;
    std::vector<std::wstring> columns;     // select: result columns; insert: columns
    std::vector<std::wstring> conditions;  // "column = ?"
    std::vector<std::wstring> assignments;  // "column = ?"
    std::vector<std::wstring> orderBy;
    Parameters values;      // insert values, then assignments' values
    Parameters conditionValues;
};

std::wstring SelectSql(const StatementParts& parts, const wchar_t* terminator);
std::wstring InsertSql(const StatementParts& parts, const wchar_t* terminator);
std::wstring UpdateSql(const StatementParts& parts, const wchar_t* terminator);
std::wstring DeleteSql(const StatementParts& parts, const wchar_t* terminator);

}  // namespace SimpleDB
