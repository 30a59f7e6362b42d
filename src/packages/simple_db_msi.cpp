/*
 * Runs the layer's SQL on a Windows Installer database through the msi.dll functions. The factory
 * owns one gate, and the builders and queries it creates share it, so the database stays open
 * until the last of them is gone. The gate passes each statement to ExecuteQuery, which opens a
 * view, binds the values and executes it; Open then wraps the view in a cursor that reads row by
 * row. A statement that fails in the gate also cancels the commit that the gate's destructor would
 * make.
 */
#include "packages/simple_db_msi.h"

#include <utility>
#include <vector>

#include "builders.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "packages/error_codes.h"
#include "packages/msi_handle.h"

namespace {

// Statements get no terminator, and empty values are refused on insert and update.
constexpr SimpleDB::Detail::Dialect kMsiDialect{L"", true};

using Handle = MsiApi::UniqueMsiHandle;

// The text of the Windows Installer's last error record of this thread.
std::wstring GetMsiErrorText()
{
    // Must run before other Windows Installer calls on this thread, since they can replace the
    // last error record.
    Handle record(::MsiGetLastErrorRecord());
    if (record.Get() == 0)
        return std::wstring();
    wchar_t empty[1] = {L'\0'};
    DWORD size = 0;
    // Asks for the length first: with no room for text the call reports ERROR_MORE_DATA and sets
    // size to the length without the final null. An empty text takes the early return.
    if (::MsiFormatRecordW(0, record.Get(), empty, &size) != ERROR_MORE_DATA)
        return std::wstring();
    // A text of 20 characters needs 21 places. The second call is told 21 and sets size back to
    // 20, the length used for the result.
    std::vector<wchar_t> buffer(size + 1, L'\0');
    size = static_cast<DWORD>(buffer.size());
    if (::MsiFormatRecordW(0, record.Get(), buffer.data(), &size) != ERROR_SUCCESS)
        return std::wstring();
    return std::wstring(buffer.data(), size);
}

// An error of the layer with the Windows Installer's own text as its cause.
[[noreturn]] void ThrowWithMsiText(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key,
                                   const std::vector<std::wstring>& arguments)
{
    Common::Error error(location, code, Common::Format(Common::GetMessageText(key), arguments));
    error.SetCause(Common::Error(location, SimpleDB::ErrorCode::MsiErrorText, GetMsiErrorText()));
    throw error;
}

// Opens and executes a statement with its values; returns the view.
MSIHANDLE ExecuteQuery(MSIHANDLE database, const std::wstring& sql, const SimpleDB::Parameters& values)
{
    Handle view;
    // Receives the raw handle first; view then owns it, so that it is closed if a later step
    // throws.
    MSIHANDLE opened = 0;
    if (::MsiDatabaseOpenViewW(database, sql.c_str(), &opened) != ERROR_SUCCESS)
        ThrowWithMsiText(COMMON_LOCATION, SimpleDB::ErrorCode::CannotOpenView, Msg::kSimpleDbCannotOpenView, {sql});
    view.Reset(opened);
    Handle parameters;
    // Without values the record handle stays 0, which MsiViewExecute takes as no parameters.
    if (!values.empty()) {
        parameters.Reset(::MsiCreateRecord(static_cast<UINT>(values.size())));
        // Record fields count from 1, as field 0 holds the format template, so values[0] goes to
        // field 1.
        for (size_t i = 0; i < values.size(); ++i)
            ::MsiRecordSetStringW(parameters.Get(), static_cast<UINT>(i + 1), values[i].c_str());
    }
    if (::MsiViewExecute(view.Get(), parameters.Get()) != ERROR_SUCCESS)
        ThrowWithMsiText(COMMON_LOCATION, SimpleDB::ErrorCode::CannotExecute, Msg::kSimpleDbCannotExecute, {sql});
    // Passes ownership to the caller, who must close the view.
    return view.Release();
}

// Walks over a result one row at a time, holding the view and the current row's record.
class QueryCursor : public SimpleDB::Cursor {
public:
    QueryCursor(MSIHANDLE database, const std::wstring& sql, const SimpleDB::Parameters& values)
        : view_(ExecuteQuery(database, sql, values)), sql_(sql)
    {
        // Fetches the first row at once, so a new cursor already stands on it, or is invalid when
        // the result is empty.
        Next();
    }
    void Next() override
    {
        // Drops the old row first, so the cursor is invalid both at the end of the result and
        // after a failed fetch.
        record_.Reset();
        valid_ = false;
        MSIHANDLE fetched = 0;
        const UINT result = ::MsiViewFetch(view_.Get(), &fetched);
        if (result == ERROR_NO_MORE_ITEMS)
            return;
        if (result != ERROR_SUCCESS)
            ThrowWithMsiText(COMMON_LOCATION, SimpleDB::ErrorCode::CannotFetch, Msg::kSimpleDbCannotFetch, {sql_});
        record_.Reset(fetched);
        valid_ = true;
    }
    bool IsValid() const override { return valid_; }
    std::wstring GetTextValue(int column) override
    {
        // Columns count from 0 for callers but from 1 in the record.
        const UINT field = static_cast<UINT>(column + 1);
        // The extra place is for the final null. An integer field reports a size of 4, so 123456
        // does not fit the 5 places and is read again with 7.
        std::vector<wchar_t> buffer(::MsiRecordDataSize(record_.Get(), field) + 1, L'\0');
        DWORD size = static_cast<DWORD>(buffer.size());
        UINT result = ::MsiRecordGetStringW(record_.Get(), field, buffer.data(), &size);
        if (result == ERROR_MORE_DATA) {
            // An integer field's data size is that of the number, not of its
            // text: take the length the record asked for.
            buffer.assign(size + 1, L'\0');
            size = static_cast<DWORD>(buffer.size());
            result = ::MsiRecordGetStringW(record_.Get(), field, buffer.data(), &size);
        }
        if (result != ERROR_SUCCESS)
            ThrowWithMsiText(COMMON_LOCATION, SimpleDB::ErrorCode::CannotGetText, Msg::kSimpleDbCannotGetText,
                             {std::to_wstring(column), sql_});
        return std::wstring(buffer.data(), size);
    }
    bool IsNull(int column) override { return ::MsiRecordIsNull(record_.Get(), static_cast<UINT>(column + 1)) != 0; }
    // MsiRecordGetInteger returns MSI_NULL_INTEGER, the smallest 32-bit value, for a null field or
    // text that is no number; IsNull tells a null apart.
    int64_t GetInteger(int column) override
    {
        return ::MsiRecordGetInteger(record_.Get(), static_cast<UINT>(column + 1));
    }

private:
    Handle view_;
    Handle record_;
    std::wstring sql_;
    bool valid_ = false;
};

}  // namespace

// If opening fails the constructor throws, and the destructor with its commit does not run.
SimpleDB::Msi::DatabaseGate::DatabaseGate(const std::wstring& path, bool readOnly)
{
    if (::MsiOpenDatabaseW(path.c_str(), readOnly ? MSIDBOPEN_READONLY : MSIDBOPEN_DIRECT, database_.Put()) !=
        ERROR_SUCCESS)
        throw Common::Error(COMMON_LOCATION, ErrorCode::CannotOpenMsi,
                            Common::Format(Common::GetMessageText(Msg::kSimpleDbCannotOpenMsi), {path}));
}

// Runs when the last shared owner lets go, so a builder or query that is still held delays the
// commit. The handle is still open here, as members are destroyed after this body.
SimpleDB::Msi::DatabaseGate::~DatabaseGate()
{
    if (commit_)
        ::MsiDatabaseCommit(database_.Get());
}

void SimpleDB::Msi::DatabaseGate::Execute(const std::wstring& sql)
{
    Execute(sql, Parameters());
}

std::unique_ptr<SimpleDB::Cursor> SimpleDB::Msi::DatabaseGate::Open(const std::wstring& sql)
{
    return Open(sql, Parameters());
}

void SimpleDB::Msi::DatabaseGate::Execute(const std::wstring& sql, const Parameters& values)
{
    try {
        // The view is of no further use once the statement has run, and the handle closes it at
        // the end of this line's scope.
        Handle view(ExecuteQuery(database_.Get(), sql, values));
    } catch (const Common::Error&) {
        // One failed statement is enough to skip the commit, even if later ones succeed.
        commit_ = false;
        throw;
    }
}

std::unique_ptr<SimpleDB::Cursor> SimpleDB::Msi::DatabaseGate::Open(const std::wstring& sql, const Parameters& values)
{
    try {
        // The cursor's constructor executes the statement and fetches the first row, so a failure
        // of either clears commit_.
        return std::make_unique<QueryCursor>(database_.Get(), sql, values);
    } catch (const Common::Error&) {
        commit_ = false;
        throw;
    }
}

// Holds the gate behind a pointer, out of the factory's public class.
class SimpleDB::Msi::QueriesFactoryImpl {
public:
    QueriesFactoryImpl(const std::wstring& path, bool readOnly) : gate(std::make_shared<DatabaseGate>(path, readOnly))
    {
    }
    std::shared_ptr<DatabaseGate> gate;
};

SimpleDB::Msi::QueriesFactory::QueriesFactory(const std::wstring& path, bool readOnly)
    : impl_(std::make_unique<QueriesFactoryImpl>(path, readOnly))
{
}

// Defined here because the unique_ptr needs the complete QueriesFactoryImpl to delete it.
SimpleDB::Msi::QueriesFactory::~QueriesFactory() = default;

std::unique_ptr<SimpleDB::SelectQueryBuilder> SimpleDB::Msi::QueriesFactory::CreateSelect(const std::wstring& table)
{
    return Detail::MakeSelect(impl_->gate, table, kMsiDialect);
}

std::unique_ptr<SimpleDB::InsertQueryBuilder> SimpleDB::Msi::QueriesFactory::CreateInsert(const std::wstring& table)
{
    return Detail::MakeInsert(impl_->gate, table, kMsiDialect);
}

std::unique_ptr<SimpleDB::UpdateQueryBuilder> SimpleDB::Msi::QueriesFactory::CreateUpdate(const std::wstring& table)
{
    return Detail::MakeUpdate(impl_->gate, table, kMsiDialect);
}

std::unique_ptr<SimpleDB::DeleteQueryBuilder> SimpleDB::Msi::QueriesFactory::CreateDelete(const std::wstring& table)
{
    return Detail::MakeDelete(impl_->gate, table, kMsiDialect);
}

// Takes the SQL as written: the dialect's check for empty values belongs to the builders and does
// not apply here.
std::unique_ptr<SimpleDB::Query> SimpleDB::Msi::QueriesFactory::CreateQuery(const std::wstring& sql,
                                                                           const Parameters& values)
{
    return std::make_unique<QueryImpl>(impl_->gate, sql, values);
}
