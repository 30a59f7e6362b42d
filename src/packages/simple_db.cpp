/*
 * Builds SQL statements with ? markers and hands them, with their values, to a database gate that
 * runs them. A builder collects table, columns, conditions and values in a StatementParts;
 * GetQuery turns these into text and a value list and wraps both in a QueryImpl, which calls the
 * gate on Execute or Open. Markers are matched to values by position, so each builder must list
 * its values in the order its text places the markers. A Dialect supplies what differs between
 * databases here: the statement's ending and whether empty values are refused. Table and column
 * names go into the text exactly as given.
 */
#include "packages/simple_db.h"

#include "builders.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "packages/error_codes.h"

namespace {

using SimpleDB::Parameters;
using SimpleDB::StatementParts;
using SimpleDB::Detail::Dialect;

// Puts the separator between items only, so one item comes back unchanged and an empty list gives
// an empty string.
std::wstring Join(const std::vector<std::wstring>& items, const wchar_t* separator)
{
    std::wstring text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0)
            text += separator;
        text += items[i];
    }
    return text;
}

// Conditions are joined with AND; the builders offer no OR. Two of them on A and B give " WHERE A
// = ? AND B = ?", and none gives an empty string, so the statement then covers every row of the
// table.
std::wstring WhereClause(const StatementParts& parts)
{
    return parts.conditions.empty() ? std::wstring() : L" WHERE " + Join(parts.conditions, L" AND ");
}

// Takes the location from the caller, so that the error points to the builder method that refused
// the value and not to this helper.
[[noreturn]] void ThrowEmptyValue(const Common::ErrorLocation& location)
{
    throw Common::Error(location, SimpleDB::ErrorCode::EmptyMsiValue,
                        Common::GetMessageText(Msg::kSimpleDbEmptyMsiValue));
}

// Builds a SELECT whose only parameters are its condition values. The using declaration keeps the
// base class's narrow-string Where visible, which the override here would otherwise hide; the
// other builders do the same for their overloads.
class Select : public SimpleDB::SelectQueryBuilder {
public:
    Select(std::shared_ptr<SimpleDB::DatabaseGate> gate, const std::wstring& table, const Dialect& dialect)
        : gate_(std::move(gate)), dialect_(dialect)
    {
        parts_.table = table;
    }
    using SelectQueryBuilder::Where;
    void AddColumn(const std::wstring& column) override { parts_.columns.push_back(column); }
    void Where(const std::wstring& column, const std::wstring& value) override
    {
        // Marker and value are added together, so the n-th condition belongs to the n-th condition
        // value.
        parts_.conditions.push_back(column + L" = ?");
        parts_.conditionValues.push_back(value);
    }
    void OrderBy(const std::wstring& column) override { parts_.orderBy.push_back(column); }
    std::unique_ptr<SimpleDB::Query> GetQuery() override
    {
        // The query gets its own copies of text and values. Calls made on the builder afterwards
        // do not change a query already handed out, and the query may outlive the builder because
        // it shares the gate.
        return std::make_unique<SimpleDB::QueryImpl>(gate_, GetSqlQuery(), GetParameters());
    }
    std::wstring GetSqlQuery() override { return SimpleDB::SelectSql(parts_, dialect_.terminator); }
    Parameters GetParameters() const override { return parts_.conditionValues; }

private:
    std::shared_ptr<SimpleDB::DatabaseGate> gate_;
    // The dialect is copied, but its terminator is a plain pointer and must refer to text that
    // outlives the builder, such as a literal.
    Dialect dialect_;
    StatementParts parts_;
};

// Builds an INSERT from two lists that grow in step: the n-th column receives the n-th value.
class Insert : public SimpleDB::InsertQueryBuilder {
public:
    Insert(std::shared_ptr<SimpleDB::DatabaseGate> gate, const std::wstring& table, const Dialect& dialect)
        : gate_(std::move(gate)), dialect_(dialect)
    {
        parts_.table = table;
    }
    using InsertQueryBuilder::AddValue;
    void AddValue(const std::wstring& column, const std::wstring& value) override
    {
        // Checked before anything is stored, so a refused value leaves the builder as it was. The
        // Windows Installer dialect sets this flag, as its tables do not tell an empty string from
        // null.
        if (dialect_.rejectEmptyValues && value.empty())
            ThrowEmptyValue(COMMON_LOCATION);
        parts_.columns.push_back(column);
        parts_.values.push_back(value);
    }
    std::unique_ptr<SimpleDB::Query> GetQuery() override
    {
        return std::make_unique<SimpleDB::QueryImpl>(gate_, GetSqlQuery(), GetParameters());
    }
    std::wstring GetSqlQuery() override { return SimpleDB::InsertSql(parts_, dialect_.terminator); }
    Parameters GetParameters() const override { return parts_.values; }

private:
    std::shared_ptr<SimpleDB::DatabaseGate> gate_;
    Dialect dialect_;
    StatementParts parts_;
};

// Builds an UPDATE. New values and condition values are kept apart, since Set and Where may be
// called in any order while the text always has SET before WHERE.
class Update : public SimpleDB::UpdateQueryBuilder {
public:
    Update(std::shared_ptr<SimpleDB::DatabaseGate> gate, const std::wstring& table, const Dialect& dialect)
        : gate_(std::move(gate)), dialect_(dialect)
    {
        parts_.table = table;
    }
    using UpdateQueryBuilder::Set;
    using UpdateQueryBuilder::Where;
    void Set(const std::wstring& column, const std::wstring& value) override
    {
        // Applies to new values only; Where takes an empty value in either dialect setting.
        if (dialect_.rejectEmptyValues && value.empty())
            ThrowEmptyValue(COMMON_LOCATION);
        parts_.assignments.push_back(column + L" = ?");
        parts_.values.push_back(value);
    }
    void Where(const std::wstring& column, const std::wstring& value) override
    {
        parts_.conditions.push_back(column + L" = ?");
        parts_.conditionValues.push_back(value);
    }
    std::unique_ptr<SimpleDB::Query> GetQuery() override
    {
        return std::make_unique<SimpleDB::QueryImpl>(gate_, GetSqlQuery(), GetParameters());
    }
    std::wstring GetSqlQuery() override { return SimpleDB::UpdateSql(parts_, dialect_.terminator); }
    Parameters GetParameters() const override
    {
        // The new values must come first to match the markers. Where(B, 2) followed by Set(A, 1)
        // still gives "SET A = ? WHERE B = ?" with the values 1, 2.
        Parameters values = parts_.values;
        values.insert(values.end(), parts_.conditionValues.begin(), parts_.conditionValues.end());
        return values;
    }

private:
    std::shared_ptr<SimpleDB::DatabaseGate> gate_;
    Dialect dialect_;
    StatementParts parts_;
};

// Builds a DELETE; without a call to Where it removes every row of the table.
class Delete : public SimpleDB::DeleteQueryBuilder {
public:
    Delete(std::shared_ptr<SimpleDB::DatabaseGate> gate, const std::wstring& table, const Dialect& dialect)
        : gate_(std::move(gate)), dialect_(dialect)
    {
        parts_.table = table;
    }
    using DeleteQueryBuilder::Where;
    void Where(const std::wstring& column, const std::wstring& value) override
    {
        parts_.conditions.push_back(column + L" = ?");
        parts_.conditionValues.push_back(value);
    }
    std::unique_ptr<SimpleDB::Query> GetQuery() override
    {
        return std::make_unique<SimpleDB::QueryImpl>(gate_, GetSqlQuery(), GetParameters());
    }
    std::wstring GetSqlQuery() override { return SimpleDB::DeleteSql(parts_, dialect_.terminator); }
    Parameters GetParameters() const override { return parts_.conditionValues; }

private:
    std::shared_ptr<SimpleDB::DatabaseGate> gate_;
    Dialect dialect_;
    StatementParts parts_;
};

}  // namespace

// Keeps the gate alive through shared ownership, so a query can still run after its factory and
// builder are gone.
SimpleDB::QueryImpl::QueryImpl(std::shared_ptr<DatabaseGate> gate, std::wstring sql, Parameters values)
    : gate_(std::move(gate)), sql_(std::move(sql)), values_(std::move(values))
{
}

// Leaves text and values untouched, so the same query can be run more than once.
void SimpleDB::QueryImpl::Execute()
{
    gate_->Execute(sql_, values_);
}

std::unique_ptr<SimpleDB::Cursor> SimpleDB::QueryImpl::Open()
{
    return gate_->Open(sql_, values_);
}

void SimpleDB::SelectQueryBuilder::Where(const std::wstring& column, const std::string& value)
{
    Where(column, Common::WidenBytes(value));
}

// Numbers travel as decimal text, 42 as "42", and so are never caught by the check for empty
// values.
void SimpleDB::InsertQueryBuilder::AddValue(const std::wstring& column, uint64_t value)
{
    AddValue(column, std::to_wstring(value));
}

// Decodes UTF-8 and calls the wide overload, which is virtual, so the builder's check for empty
// values applies here too.
void SimpleDB::InsertQueryBuilder::AddValue(const std::wstring& column, const std::string& value)
{
    AddValue(column, Common::FromUtf8String(value));
}

void SimpleDB::UpdateQueryBuilder::Set(const std::wstring& column, const std::string& value)
{
    Set(column, Common::FromUtf8String(value));
}

void SimpleDB::UpdateQueryBuilder::Where(const std::wstring& column, const std::string& value)
{
    Where(column, Common::FromUtf8String(value));
}

void SimpleDB::DeleteQueryBuilder::Where(const std::wstring& column, const std::string& value)
{
    Where(column, Common::FromUtf8String(value));
}

std::unique_ptr<SimpleDB::Query> SimpleDB::QueriesFactory::CreateQuery(const std::string& sqlUtf8,
                                                                      const Parameters& values)
{
    return CreateQuery(Common::FromUtf8String(sqlUtf8), values);
}

// With no columns chosen it selects *. Columns A and B of table T, one condition on C and ordering
// by A give "SELECT A, B FROM T WHERE C = ? ORDER BY A" plus the terminator.
std::wstring SimpleDB::SelectSql(const StatementParts& parts, const wchar_t* terminator)
{
    std::wstring sql = L"SELECT " + (parts.columns.empty() ? std::wstring(L"*") : Join(parts.columns, L", "));
    sql += L" FROM " + parts.table + WhereClause(parts);
    if (!parts.orderBy.empty())
        sql += L" ORDER BY " + Join(parts.orderBy, L", ");
    return sql + terminator;
}

std::wstring SimpleDB::InsertSql(const StatementParts& parts, const wchar_t* terminator)
{
    // An INSERT without values would not be valid SQL, so it is refused before it reaches the
    // database.
    if (parts.values.empty())
        throw Common::Error(COMMON_LOCATION, ErrorCode::NoInsertValues,
                            Common::GetMessageText(Msg::kSimpleDbNoInsertValues));
    // One marker for each value. Columns A and B of table T give "INSERT INTO T (A, B) VALUES(?,
    // ?)", so columns and values must be equally many.
    std::vector<std::wstring> markers(parts.values.size(), L"?");
    return L"INSERT INTO " + parts.table + L" (" + Join(parts.columns, L", ") + L") VALUES(" + Join(markers, L", ") +
           L")" + terminator;
}

std::wstring SimpleDB::UpdateSql(const StatementParts& parts, const wchar_t* terminator)
{
    // Only the assignments are required. An UPDATE without conditions is accepted and changes
    // every row.
    if (parts.assignments.empty())
        throw Common::Error(COMMON_LOCATION, ErrorCode::NoUpdateValues,
                            Common::GetMessageText(Msg::kSimpleDbNoUpdateValues));
    return L"UPDATE " + parts.table + L" SET " + Join(parts.assignments, L", ") + WhereClause(parts) + terminator;
}

std::wstring SimpleDB::DeleteSql(const StatementParts& parts, const wchar_t* terminator)
{
    return L"DELETE FROM " + parts.table + WhereClause(parts) + terminator;
}

// These four functions are the way to the builder classes, which are local to this file; callers
// see only the builder interfaces.
std::unique_ptr<SimpleDB::SelectQueryBuilder> SimpleDB::Detail::MakeSelect(std::shared_ptr<DatabaseGate> gate,
                                                                          const std::wstring& table,
                                                                          const Dialect& dialect)
{
    return std::make_unique<Select>(std::move(gate), table, dialect);
}

std::unique_ptr<SimpleDB::InsertQueryBuilder> SimpleDB::Detail::MakeInsert(std::shared_ptr<DatabaseGate> gate,
                                                                          const std::wstring& table,
                                                                          const Dialect& dialect)
{
    return std::make_unique<Insert>(std::move(gate), table, dialect);
}

std::unique_ptr<SimpleDB::UpdateQueryBuilder> SimpleDB::Detail::MakeUpdate(std::shared_ptr<DatabaseGate> gate,
                                                                          const std::wstring& table,
                                                                          const Dialect& dialect)
{
    return std::make_unique<Update>(std::move(gate), table, dialect);
}

std::unique_ptr<SimpleDB::DeleteQueryBuilder> SimpleDB::Detail::MakeDelete(std::shared_ptr<DatabaseGate> gate,
                                                                          const std::wstring& table,
                                                                          const Dialect& dialect)
{
    return std::make_unique<Delete>(std::move(gate), table, dialect);
}
