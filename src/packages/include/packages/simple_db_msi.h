// The Windows Installer back end of SimpleDB: statements run through the
// database functions of msi.dll, values bound through a parameter record.
//
// The changes made through one factory are committed when the last of the
// factory and what it made lets the database go, and only when no statement
// through it failed: a failed statement discards every change of the run.
// SQL text has no terminating semicolon; empty values cannot be inserted or
// assigned (a Windows Installer row stores "" as NULL): 0x22D000D.
#pragma once

#include <memory>
#include <string>

#include <windows.h>

#include <msiquery.h>

#include "packages/simple_db.h"
#include "packages/msi_handle.h"

namespace SimpleDB::Msi {

class DatabaseGate : public SimpleDB::DatabaseGate {
public:
    // Read-only, or direct read-write. Throws 0x22D0006 when it cannot open.
    DatabaseGate(const std::wstring& path, bool readOnly);
    ~DatabaseGate() override;
    void Execute(const std::wstring& sql) override;
    std::unique_ptr<Cursor> Open(const std::wstring& sql) override;
    void Execute(const std::wstring& sql, const Parameters& values) override;
    std::unique_ptr<Cursor> Open(const std::wstring& sql, const Parameters& values) override;
    // False once a statement failed: nothing of this run will be committed.
    bool WillCommit() const { return commit_; }

private:
    MsiApi::UniqueMsiHandle database_;
    bool commit_ = true;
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

}  // namespace SimpleDB::Msi
