// The SQLite back end of SimpleDB, used to read the packages' table copies.
//
// Statements end with ";". Values are bound as parameters: never placed in
// double quotes, which SQLite would read as a column name when the value
// equals one (looking up the property "Value" would compare Value with
// itself). There is no transaction: each statement commits by itself. A
// connection waits up to 5 seconds for another one's lock.
#pragma once

#include <memory>
#include <string>

#include "packages/simple_db.h"

struct sqlite3;
struct sqlite3_stmt;

namespace SimpleDB {

class Escape : public Common::NonCopyable {
public:
    virtual ~Escape() = default;
    virtual std::wstring EscapeValue(const std::wstring& value) const = 0;
};

}  // namespace SimpleDB

namespace SimpleDB::Sqlite {

// Doubles every double quote, for text that must stand between double quotes
// in SQL (an identifier); values are bound instead.
class Escape : public SimpleDB::Escape {
public:
    std::wstring EscapeValue(const std::wstring& value) const override;
};

class Connection;

class DatabaseGate : public SimpleDB::DatabaseGate {
public:
    // Read-only, or read-write and created when missing. Throws 0x22D0003
    // with SQLite's result when it cannot open.
    DatabaseGate(const std::wstring& path, bool readOnly);
    ~DatabaseGate() override;
    void Execute(const std::wstring& sql) override;
    std::unique_ptr<Cursor> Open(const std::wstring& sql) override;
    void Execute(const std::wstring& sql, const Parameters& values) override;
    std::unique_ptr<Cursor> Open(const std::wstring& sql, const Parameters& values) override;

private:
    std::shared_ptr<Connection> connection_;
};

class QueriesFactoryImpl;

class QueriesFactory : public SimpleDB::QueriesFactory {
public:
    QueriesFactory(const std::wstring& path, bool readOnly);
    ~QueriesFactory() override;
    std::unique_ptr<SelectQueryBuilder> CreateSelect(const std::wstring& table) override;
    std::unique_ptr<InsertQueryBuilder> CreateInsert(const std::wstring& table) override;
    std::unique_ptr<UpdateQueryBuilder> CreateUpdate(const std::wstring& table) override;
    std::unique_ptr<DeleteQueryBuilder> CreateDelete(const std::wstring& table) override;
    using SimpleDB::QueriesFactory::CreateQuery;
    std::unique_ptr<Query> CreateQuery(const std::wstring& sql, const Parameters& values = {}) override;

private:
    std::unique_ptr<QueriesFactoryImpl> impl_;
};

}  // namespace SimpleDB::Sqlite
