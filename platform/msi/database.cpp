// Databases, views and summary information over libmsi. libmsi works on real
// MSI files (the compound-file format Windows Installer writes), so a package
// built by wixl or changed here reads the same on Windows.
#include <sys/stat.h>

#include <cstring>

#include <gio/gio.h>
#include <libmsi.h>

#include "msi/msi_handles.h"
#include "win32/file_paths.h"
#include "win32/text.h"

namespace {

using winsim::msi::Database;
using winsim::msi::Field;
using winsim::msi::Record;
using winsim::msi::Summary;
using winsim::msi::View;

// Internal error numbers of the records that MsiGetLastErrorRecord hands out.
constexpr int kInvalidIdentifier = 2227;
// The number for a query that was prepared but failed to execute; one that could not be prepared
// is recorded under the number above.
constexpr int kUpdateFailed = 2259;

// Owns the GError that a GLib-style call may hand back and frees it at the end of the scope, so
// early returns need no cleanup. Holders are passed by reference, since each one frees the error
// it points to.
class GErrorHolder {
public:
    ~GErrorHolder() { g_clear_error(&error_); }
    // GLib wants the error pointer to be null when a call receives it, so each call that may fail
    // gets a fresh holder.
    GError** Out() { return &error_; }
    GError* Get() const { return error_; }
    int Code() const { return error_ != nullptr ? error_->code : 0; }
    std::wstring Message() const
    {
        return error_ != nullptr && error_->message != nullptr ? winsim::Utf8ToWide(error_->message)
                                                               : std::wstring();
    }

private:
    GError* error_ = nullptr;
};

// libmsi takes UTF-8. Where the result is used through c_str() among a call's arguments, the
// temporary lives until that call has returned.
std::string Utf8(const std::wstring& text)
{
    return winsim::WideToUtf8(text);
}

// The Windows result of a libmsi failure.
UINT ResultOf(const GErrorHolder& error)
{
    // An error code has a meaning only within its domain: a GIO error with the same number must
    // not be translated as a libmsi one. With no error set the answer is still a failure, so
    // callers ask only after a call has failed.
    if (error.Get() == nullptr || error.Get()->domain != LIBMSI_RESULT_ERROR)
        return ERROR_FUNCTION_FAILED;
    switch (static_cast<LibmsiResultError>(error.Code())) {
    case LIBMSI_RESULT_SUCCESS:
        return ERROR_SUCCESS;
    case LIBMSI_RESULT_ACCESS_DENIED:
        return ERROR_ACCESS_DENIED;
    case LIBMSI_RESULT_INVALID_HANDLE:
        return ERROR_INVALID_HANDLE;
    case LIBMSI_RESULT_NOT_ENOUGH_MEMORY:
    case LIBMSI_RESULT_OUTOFMEMORY:
        return ERROR_NOT_ENOUGH_MEMORY;
    case LIBMSI_RESULT_INVALID_DATA:
        return ERROR_INVALID_DATA;
    case LIBMSI_RESULT_INVALID_PARAMETER:
        return ERROR_INVALID_PARAMETER;
    case LIBMSI_RESULT_OPEN_FAILED:
        return ERROR_OPEN_FAILED;
    case LIBMSI_RESULT_CALL_NOT_IMPLEMENTED:
        return ERROR_CALL_NOT_IMPLEMENTED;
    case LIBMSI_RESULT_MORE_DATA:
        return ERROR_MORE_DATA;
    case LIBMSI_RESULT_NOT_FOUND:
    case LIBMSI_RESULT_CONTINUE:
        return ERROR_FUNCTION_FAILED;
    case LIBMSI_RESULT_UNKNOWN_PROPERTY:
        return ERROR_UNKNOWN_PROPERTY;
    case LIBMSI_RESULT_BAD_QUERY_SYNTAX:
        return ERROR_BAD_QUERY_SYNTAX;
    case LIBMSI_RESULT_INVALID_FIELD:
        return ERROR_INVALID_FIELD;
    case LIBMSI_RESULT_FUNCTION_FAILED:
        return ERROR_FUNCTION_FAILED;
    case LIBMSI_RESULT_INVALID_TABLE:
        return ERROR_INVALID_TABLE;
    case LIBMSI_RESULT_DATATYPE_MISMATCH:
        return ERROR_DATATYPE_MISMATCH;
    case LIBMSI_RESULT_INVALID_DATATYPE:
        return ERROR_INVALID_DATATYPE;
    }
    // Reached when the code is none of the enumerators above. The switch has no default label, so
    // compiler warnings can point out an enumerator without a case.
    return ERROR_FUNCTION_FAILED;
}

// False for a missing path and for a directory alike; stat follows symbolic links, so a link to a
// regular file counts.
bool IsFile(const std::string& hostPath)
{
    struct stat info {};
    return ::stat(hostPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Opens a package read-only; null (with the Windows result) when it cannot.
std::shared_ptr<Database> OpenDatabase(LPCWSTR path, LPCWSTR persist, UINT& result)
{
    std::string hostPath;
    if (path == nullptr || !winsim::ToHostPath(path, hostPath)) {
        result = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    // The persist argument is either a small MSIDBOPEN constant cast to a pointer or a real path.
    // Its numeric value tells them apart: above 0xFFFF it is read as a string, while a leftover
    // small number such as 9 is refused without being dereferenced.
    const auto mode = reinterpret_cast<uintptr_t>(persist);
    guint flags = 0;
    std::string output;
    bool create = false;
    bool readOnly = false;
    if (persist == MSIDBOPEN_READONLY) {
        flags = LIBMSI_DB_FLAGS_READONLY;
        readOnly = true;
    } else if (persist == MSIDBOPEN_TRANSACT || persist == MSIDBOPEN_DIRECT) {
        // Direct mode keeps changes only on commit as well, so both modes
        // write the file when MsiDatabaseCommit is called.
        flags = LIBMSI_DB_FLAGS_TRANSACT;
    } else if (persist == MSIDBOPEN_CREATE || persist == MSIDBOPEN_CREATEDIRECT) {
        flags = LIBMSI_DB_FLAGS_CREATE | LIBMSI_DB_FLAGS_TRANSACT;
        create = true;
    } else if (mode > 0xFFFF) {
        // Another path: the changed database is written there on commit.
        if (!winsim::ToHostPath(persist, output)) {
            result = ERROR_INVALID_PARAMETER;
            return nullptr;
        }
        flags = LIBMSI_DB_FLAGS_TRANSACT;
    } else {
        result = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    // A missing path or a directory gets ERROR_OPEN_FAILED here, before libmsi is asked. A regular
    // file that is not a package passes this test and fails in libmsi_database_new below, with the
    // same result.
    if (!create && !IsFile(hostPath)) {
        result = ERROR_OPEN_FAILED;
        return nullptr;
    }
    // A new database is never made outside the machine root (the read-only
    // "Z:" drive).
    if (create && !winsim::CheckWritable(hostPath)) {
        result = ERROR_CREATE_FAILED;
        return nullptr;
    }
    GErrorHolder error;
    std::lock_guard lock(winsim::msi::LibmsiLock());
    LibmsiDatabase* handle =
        libmsi_database_new(hostPath.c_str(), flags, output.empty() ? nullptr : output.c_str(), error.Out());
    if (handle == nullptr) {
        result = create ? ERROR_CREATE_FAILED : ERROR_OPEN_FAILED;
        return nullptr;
    }
    auto database = std::make_shared<Database>();
    database->handle = handle;
    database->readOnly = readOnly;
    // The caller's spelling of the path is kept for error records. writtenHost is the host file a
    // commit writes, which MsiDatabaseCommit checks for write access: the second path if persist
    // named one, otherwise the package itself.
    database->path = path;
    database->writtenHost = output.empty() ? hostPath : output;
    result = ERROR_SUCCESS;
    return database;
}

// Takes the kind from the first letter of a column type: "i2" gives Integer, "v0" Stream and "s72"
// Text. Both cases are accepted because Windows Installer marks a nullable column with a capital.
// The width after the letter is not used, and an empty type counts as text.
Field::Kind KindOfType(const std::string& type)
{
    if (type.empty())
        return Field::Kind::Text;
    switch (type[0]) {
    case 'i':
    case 'I':
        return Field::Kind::Integer;
    case 'v':
    case 'V':
        return Field::Kind::Stream;
    default:
        return Field::Kind::Text;
    }
}

std::string ReadAll(GInputStream* stream)
{
    std::string bytes;
    // Growing a large stream's copy step by step costs a fresh page at every
    // doubling: take the size first where the stream can tell it.
    if (G_IS_SEEKABLE(stream) && g_seekable_can_seek(G_SEEKABLE(stream))) {
        // Finding the end moves the position, so the start is noted first and restored before
        // reading; without the seek back the loop below would begin at the end and copy nothing.
        const goffset start = g_seekable_tell(G_SEEKABLE(stream));
        if (g_seekable_seek(G_SEEKABLE(stream), 0, G_SEEK_END, nullptr, nullptr)) {
            const goffset end = g_seekable_tell(G_SEEKABLE(stream));
            if (g_seekable_seek(G_SEEKABLE(stream), start, G_SEEK_SET, nullptr, nullptr) && end > start)
                bytes.reserve(static_cast<size_t>(end - start));
        }
    }
    char buffer[65536];
    for (;;) {
        // g_input_stream_read_all fills the buffer unless the stream ends or fails, so a short
        // read ends the loop. A stream of 8192 bytes takes one pass; one of exactly 65536 takes a
        // second that reads 0.
        gsize read = 0;
        if (!g_input_stream_read_all(stream, buffer, sizeof buffer, &read, nullptr, nullptr) || read == 0)
            break;
        bytes.append(buffer, read);
        if (read < sizeof buffer)
            break;
    }
    return bytes;
}

// Copies a libmsi row into a record that no longer depends on it, using the column kinds noted
// when the view was opened. The caller still owns the row and releases it.
std::shared_ptr<Record> FromLibmsi(LibmsiRecord* row, const std::vector<Field::Kind>& kinds)
{
    auto record = std::make_shared<Record>();
    const guint count = libmsi_record_get_field_count(row);
    // Fields are numbered from 1, as in the MSI API, so slot 0 is extra: a row of three columns
    // gives four slots.
    record->fields.resize(count + 1);
    for (guint i = 1; i <= count; ++i) {
        Field& field = record->fields[i];
        // The kinds count from 0 and the fields from 1. A column with no noted kind is read as
        // text.
        const Field::Kind kind = i - 1 < kinds.size() ? kinds[i - 1] : Field::Kind::Text;
        if (kind == Field::Kind::Stream) {
            // A stream field is never "null" in libmsi's sense: an empty
            // stream reads as null, as on Windows.
            GInputStream* stream = libmsi_record_get_stream(row, i);
            if (stream == nullptr)
                continue;
            field.kind = Field::Kind::Stream;
            field.bytes = ReadAll(stream);
            g_object_unref(stream);
            continue;
        }
        // A null field keeps the state it was constructed with. Testing for it before the integer
        // read keeps a null integer apart from a stored number.
        if (libmsi_record_is_null(row, i))
            continue;
        if (kind == Field::Kind::Integer) {
            field.kind = Field::Kind::Integer;
            field.integer = libmsi_record_get_int(row, i);
            continue;
        }
        gchar* text = libmsi_record_get_string(row, i);
        // Empty text leaves the field unset as well, since MSI makes no difference between an
        // empty string and null.
        if (text != nullptr && text[0] != '\0') {
            field.kind = Field::Kind::Text;
            field.text = winsim::Utf8ToWide(text);
        }
        g_free(text);
    }
    return record;
}

// A libmsi record with the caller's parameter values; null on failure.
LibmsiRecord* ToLibmsi(const Record& record)
{
    // Slot 0 is not converted, so the record must have at least that slot; a record with nothing
    // else gives a libmsi record of no fields.
    const guint count = static_cast<guint>(record.fields.size() - 1);
    LibmsiRecord* converted = libmsi_record_new(count);
    for (guint i = 1; i <= count; ++i) {
        const Field& field = record.fields[i];
        switch (field.kind) {
        case Field::Kind::Null:
            break;
        case Field::Kind::Integer:
            libmsi_record_set_int(converted, i, field.integer);
            break;
        case Field::Kind::Text:
            libmsi_record_set_string(converted, i, Utf8(field.text).c_str());
            break;
        case Field::Kind::Stream: {
            // The stream gets its own copy of the bytes, with g_free to release it, so it does not
            // depend on the caller's record staying alive. The unref below drops only this
            // function's reference to the stream.
            gpointer copy = g_memdup2(field.bytes.data(), field.bytes.size());
            GInputStream* stream = g_memory_input_stream_new_from_data(copy, field.bytes.size(), g_free);
            const gboolean ok =
                libmsi_record_set_stream(converted, i, stream, field.bytes.size(), nullptr, nullptr);
            g_object_unref(stream);
            if (!ok) {
                // The half-filled record is released here because the caller sees only null and
                // has nothing to free.
                g_object_unref(converted);
                return nullptr;
            }
            break;
        }
        }
    }
    return converted;
}

}  // namespace

// Runs when the last shared owner goes, which may be a view rather than the database's own handle.
winsim::msi::Database::~Database()
{
    if (handle != nullptr)
        g_object_unref(handle);
}

// This body runs before the members are destroyed, so the query is released while the view's
// database pointer still keeps the database alive.
winsim::msi::View::~View()
{
    if (query != nullptr)
        g_object_unref(query);
}

UINT WINAPI MsiOpenDatabaseW(LPCWSTR path, LPCWSTR persist, MSIHANDLE* database)
{
    // Checked first, so that no package is opened or created when there is nowhere to return its
    // handle.
    if (database == nullptr)
        return ERROR_INVALID_PARAMETER;
    UINT result = ERROR_SUCCESS;
    auto opened = OpenDatabase(path, persist, result);
    if (!opened)
        return result;
    *database = winsim::msi::AddHandle(std::move(opened));
    return ERROR_SUCCESS;
}

UINT WINAPI MsiDatabaseCommit(MSIHANDLE handle)
{
    const auto database = winsim::msi::FindHandle<Database>(handle);
    if (!database)
        return ERROR_INVALID_HANDLE;
    // Tested before write access, so committing a read-only database succeeds even where its file
    // cannot be written.
    if (database->readOnly)
        return ERROR_SUCCESS;
    if (!winsim::CheckWritable(database->writtenHost))
        return ERROR_FUNCTION_FAILED;
    GErrorHolder error;
    std::lock_guard lock(winsim::msi::LibmsiLock());
    return libmsi_database_commit(database->handle, error.Out()) ? ERROR_SUCCESS : ERROR_FUNCTION_FAILED;
}

UINT WINAPI MsiDatabaseOpenViewW(MSIHANDLE handle, LPCWSTR query, MSIHANDLE* view)
{
    const auto database = winsim::msi::FindHandle<Database>(handle);
    if (!database)
        return ERROR_INVALID_HANDLE;
    if (query == nullptr || view == nullptr)
        return ERROR_INVALID_PARAMETER;
    GErrorHolder error;
    std::lock_guard lock(winsim::msi::LibmsiLock());
    LibmsiQuery* opened = libmsi_query_new(database->handle, Utf8(query).c_str(), error.Out());
    if (opened == nullptr) {
        // libmsi does not tell an unknown table from a syntax error.
        winsim::msi::SetLastErrorRecord(kInvalidIdentifier, {database->path, error.Message(), query});
        // Windows Installer reports every query it cannot prepare this way.
        return ERROR_BAD_QUERY_SYNTAX;
    }
    auto created = std::make_shared<View>();
    // Shared ownership keeps the libmsi database alive for as long as the query made from it.
    created->database = database;
    created->query = opened;
    created->sql = query;
    // Only a select has result columns (libmsi complains when asked for others).
    std::string head = Utf8(query);
    // Leading blanks are dropped so that "  SELECT" is recognised too. For a text of blanks alone
    // find_first_not_of gives npos, and the whole string is erased.
    head.erase(0, head.find_first_not_of(" \t\r\n"));
    const bool select = g_ascii_strncasecmp(head.c_str(), "SELECT", 6) == 0;
    GErrorHolder infoError;
    if (LibmsiRecord* types = !select ? nullptr : libmsi_query_get_column_info(opened, LIBMSI_COL_INFO_TYPES, infoError.Out())) {
        const guint count = libmsi_record_get_field_count(types);
        // Column i lands at index i - 1, where FromLibmsi looks it up. A column without a type
        // still gets an entry, so that the later ones keep their places.
        for (guint i = 1; i <= count; ++i) {
            gchar* type = libmsi_record_get_string(types, i);
            created->columnKinds.push_back(KindOfType(type != nullptr ? type : ""));
            g_free(type);
        }
        g_object_unref(types);
    }
    *view = winsim::msi::AddHandle(std::move(created));
    return ERROR_SUCCESS;
}

UINT WINAPI MsiViewExecute(MSIHANDLE handle, MSIHANDLE parameters)
{
    const auto view = winsim::msi::FindHandle<View>(handle);
    if (!view)
        return ERROR_INVALID_HANDLE;
    std::shared_ptr<Record> values;
    // Handle 0 means no parameters; any other value must name a record.
    if (parameters != 0) {
        values = winsim::msi::FindHandle<Record>(parameters);
        if (!values)
            return ERROR_INVALID_HANDLE;
    }
    std::lock_guard lock(winsim::msi::LibmsiLock());
    // A view may be executed again without MsiViewClose, so the earlier run is closed first. The
    // flag is cleared at once: if the new run fails, MsiViewFetch refuses instead of reading from
    // a closed query.
    if (view->executed) {
        libmsi_query_close(view->query, nullptr);
        view->executed = false;
    }
    LibmsiRecord* converted = nullptr;
    if (values) {
        converted = ToLibmsi(*values);
        if (converted == nullptr)
            return ERROR_FUNCTION_FAILED;
    }
    GErrorHolder error;
    const gboolean ok = libmsi_query_execute(view->query, converted, error.Out());
    if (converted != nullptr)
        g_object_unref(converted);
    if (!ok) {
        // The values follow the same order as for a query that cannot be prepared: database path,
        // libmsi's message, SQL text.
        winsim::msi::SetLastErrorRecord(kUpdateFailed, {view->database->path, error.Message(), view->sql});
        return ResultOf(error);
    }
    view->executed = true;
    return ERROR_SUCCESS;
}

UINT WINAPI MsiViewFetch(MSIHANDLE handle, MSIHANDLE* record)
{
    const auto view = winsim::msi::FindHandle<View>(handle);
    if (!view)
        return ERROR_INVALID_HANDLE;
    if (record == nullptr)
        return ERROR_INVALID_PARAMETER;
    // The flag is false before the first execute, after a failed one and after MsiViewClose.
    // Running out of rows does not clear it, so the end of the rows stays distinct from a view
    // that is not running.
    if (!view->executed)
        return ERROR_FUNCTION_FAILED;
    std::shared_ptr<Record> converted;
    {
        GErrorHolder error;
        std::lock_guard lock(winsim::msi::LibmsiLock());
        LibmsiRecord* row = libmsi_query_fetch(view->query, error.Out());
        if (row == nullptr) {
            // libmsi ends the rows with no record and no error.
            return error.Get() == nullptr ? ERROR_NO_MORE_ITEMS : ResultOf(error);
        }
        // The row is copied whole, streams included, while the lock is held; the handle is made
        // after this scope has released it.
        converted = FromLibmsi(row, view->columnKinds);
        g_object_unref(row);
    }
    *record = winsim::msi::AddHandle(std::move(converted));
    return ERROR_SUCCESS;
}

UINT WINAPI MsiViewClose(MSIHANDLE handle)
{
    const auto view = winsim::msi::FindHandle<View>(handle);
    if (!view)
        return ERROR_INVALID_HANDLE;
    // Ends the run, not the view: the query is kept, so MsiViewExecute can start it again. Closing
    // a view that is not running succeeds and changes nothing.
    std::lock_guard lock(winsim::msi::LibmsiLock());
    if (view->executed)
        libmsi_query_close(view->query, nullptr);
    view->executed = false;
    return ERROR_SUCCESS;
}

UINT WINAPI MsiGetSummaryInformationW(MSIHANDLE handle, LPCWSTR path, UINT updateCount, MSIHANDLE* summary)
{
    if (summary == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::shared_ptr<Database> database;
    // A given handle wins and the path is then ignored. With handle 0 the package is opened just
    // for this call, which is enough because the summary holds copies of the values.
    if (handle != 0) {
        database = winsim::msi::FindHandle<Database>(handle);
        if (!database)
            return ERROR_INVALID_HANDLE;
    } else {
        if (path == nullptr)
            return ERROR_INVALID_PARAMETER;
        UINT result = ERROR_SUCCESS;
        database = OpenDatabase(path, MSIDBOPEN_READONLY, result);
        if (!database)
            return result;
    }
    auto values = std::make_shared<Summary>();
    // Sized so that a property id is its own index: ids up to PID_SECURITY (19) need 20 entries.
    // Entry 0 is not filled, as the loop starts at PID_CODEPAGE (1).
    values->values.resize(PID_SECURITY + 1);
    {
        std::lock_guard lock(winsim::msi::LibmsiLock());
        GErrorHolder error;
        LibmsiSummaryInfo* info = libmsi_summary_info_new(database->handle, updateCount, error.Out());
        if (info == nullptr)
            return ResultOf(error);
        for (UINT id = PID_CODEPAGE; id <= PID_SECURITY; ++id) {
            const auto property = static_cast<LibmsiProperty>(id);
            winsim::msi::SummaryValue& value = values->values[id];
            GErrorHolder propertyError;
            switch (libmsi_summary_info_get_property_type(info, property, propertyError.Out())) {
            case LIBMSI_PROPERTY_TYPE_EMPTY:
                break;
            case LIBMSI_PROPERTY_TYPE_INT:
                value.type = id == PID_CODEPAGE || id == PID_SECURITY ? VT_I2 : VT_I4;
                value.integer = libmsi_summary_info_get_int(info, property, nullptr);
                break;
            case LIBMSI_PROPERTY_TYPE_STRING: {
                value.type = VT_LPSTR;
                const gchar* text = libmsi_summary_info_get_string(info, property, nullptr);
                // The text belongs to the summary object, so it is converted into a string of our
                // own before that object is released below.
                value.text = text != nullptr ? winsim::Utf8ToWide(text) : std::wstring();
                break;
            }
            case LIBMSI_PROPERTY_TYPE_FILETIME: {
                value.type = VT_FILETIME;
                const guint64 time = libmsi_summary_info_get_filetime(info, property, nullptr);
                // The 64-bit time is split into FILETIME's halves: 0x01D0000080000000 gives low
                // 0x80000000 and high 0x01D00000.
                value.time.dwLowDateTime = static_cast<DWORD>(time);
                value.time.dwHighDateTime = static_cast<DWORD>(time >> 32);
                break;
            }
            }
        }
        g_object_unref(info);
    }
    *summary = winsim::msi::AddHandle(std::move(values));
    return ERROR_SUCCESS;
}

// Answers from the values copied by MsiGetSummaryInformationW, with no call into libmsi and so
// without its lock.
UINT WINAPI MsiSummaryInfoGetPropertyW(MSIHANDLE handle, UINT property, UINT* dataType, INT* intValue,
                                       FILETIME* timeValue, LPWSTR valueBuf, LPDWORD size)
{
    const auto summary = winsim::msi::FindHandle<Summary>(handle);
    if (!summary)
        return ERROR_INVALID_HANDLE;
    // The id is used as an index below, so it must be under the 20 entries: 99 is refused here.
    if (property >= summary->values.size())
        return ERROR_UNKNOWN_PROPERTY;
    const winsim::msi::SummaryValue& value = summary->values[property];
    // Given before any value is copied, so a caller whose text buffer is too small still learns
    // the type along with ERROR_MORE_DATA.
    if (dataType != nullptr)
        *dataType = value.type;
    switch (value.type) {
    case VT_I2:
    case VT_I4:
        if (intValue != nullptr)
            *intValue = value.integer;
        return ERROR_SUCCESS;
    case VT_FILETIME:
        if (timeValue != nullptr)
            *timeValue = value.time;
        return ERROR_SUCCESS;
    case VT_LPSTR:
        return winsim::msi::CopyOut(value.text, valueBuf, size);
    // A property that is not set also succeeds; the type is then the caller's sign that no value
    // was written.
    default:
        return ERROR_SUCCESS;
    }
}
