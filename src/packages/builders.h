// The query builders shared by both back ends; they differ only in how a
// statement ends and whether an empty value may be stored.
#pragma once

#include <memory>

#include "packages/simple_db.h"

namespace SimpleDB::Detail {

struct Dialect {
    const wchar_t* terminator;  // "" for Windows Installer SQL, ";" for SQLite
    bool rejectEmptyValues;     // Windows Installer rows cannot hold "" (it is NULL there)
};

std::unique_ptr<SelectQueryBuilder> MakeSelect(std::shared_ptr<DatabaseGate> gate, const std::wstring& table,
                                               const Dialect& dialect);
std::unique_ptr<InsertQueryBuilder> MakeInsert(std::shared_ptr<DatabaseGate> gate, const std::wstring& table,
                                               const Dialect& dialect);
std::unique_ptr<UpdateQueryBuilder> MakeUpdate(std::shared_ptr<DatabaseGate> gate, const std::wstring& table,
                                               const Dialect& dialect);
std::unique_ptr<DeleteQueryBuilder> MakeDelete(std::shared_ptr<DatabaseGate> gate, const std::wstring& table,
                                               const Dialect& dialect);

}  // namespace SimpleDB::Detail
