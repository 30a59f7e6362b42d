// The Windows Installer stand-in's objects behind its handles, shared by the
// database, record and summary calls. Private to platform/msi.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <msidefs.h>
#include <msiquery.h>

typedef struct _LibmsiDatabase LibmsiDatabase;
typedef struct _LibmsiQuery LibmsiQuery;

namespace winsim::msi {

// libmsi keeps no locks of its own: every call into it holds this one.
std::recursive_mutex& LibmsiLock();

struct Field {
    enum class Kind { Null, Integer, Text, Stream };
    Kind kind = Kind::Null;
    int integer = 0;
    std::wstring text;
    std::string bytes;      // a stream's content
    size_t readPosition = 0;  // of MsiRecordReadStream
};

struct Record {
    std::vector<Field> fields;  // 0 (the template) to the field count
};

struct Database {
    LibmsiDatabase* handle = nullptr;
    bool readOnly = true;
    std::wstring path;
    std::string writtenHost;  // the host file a commit writes
    ~Database();
};

struct View {
    std::shared_ptr<Database> database;
    LibmsiQuery* query = nullptr;
    std::wstring sql;
    std::vector<Field::Kind> columnKinds;  // of the result columns, from their types
    bool executed = false;
    ~View();
};

struct SummaryValue {
    UINT type = VT_EMPTY;
    int integer = 0;
    FILETIME time{};
    std::wstring text;
};

struct Summary {
    std::vector<SummaryValue> values;  // by property id (0 to PID_SECURITY)
};

// The running installation as a custom action's session handle reaches it
// (engine/custom_actions.cpp).
struct Install;

using Object = std::variant<std::shared_ptr<Database>, std::shared_ptr<View>, std::shared_ptr<Record>,
                            std::shared_ptr<Summary>, std::shared_ptr<Install>>;

// A new handle for the object (never 0, never reused while open).
MSIHANDLE AddHandle(Object object);
// The object of a handle, or null when the handle is unknown or of another kind.
template <class T>
std::shared_ptr<T> FindHandle(MSIHANDLE handle);
bool CloseHandle(MSIHANDLE handle);

// The thread's last error record (MsiGetLastErrorRecord): field 1 the error
// number, then its parameters.
void SetLastErrorRecord(int number, const std::vector<std::wstring>& parameters);
void ClearLastErrorRecord();
std::shared_ptr<Record> TakeLastErrorRecord();

// Copies text into a caller's buffer by the Windows Installer's rules: `*size`
// is the buffer's size with its terminator on entry and the text's length on
// return; a null buffer with a size answers the length; a buffer that is too
// small gets what fits and ERROR_MORE_DATA.
UINT CopyOut(const std::wstring& text, LPWSTR buffer, LPDWORD size);

}  // namespace winsim::msi
