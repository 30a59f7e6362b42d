/*
 * Maps numeric handles to shared objects in one process-wide table, keeps an error record per
 * thread and copies text to callers' buffers. FindHandle hands out a further shared reference and
 * CloseHandle drops the table's own, so an object in use outlives its handle. CloseHandle takes
 * the table's mutex and the libmsi lock one after the other, never nested.
 */
#include "msi/msi_handles.h"

#include <map>
#include <utility>

namespace {

std::mutex g_handlesLock;
std::map<MSIHANDLE, winsim::msi::Object> g_handles;
MSIHANDLE g_nextHandle = 1;

thread_local std::shared_ptr<winsim::msi::Record> t_lastError;

}  // namespace

std::recursive_mutex& winsim::msi::LibmsiLock()
{
    static std::recursive_mutex lock;
    return lock;
}

MSIHANDLE winsim::msi::AddHandle(Object object)
{
    std::lock_guard lock(g_handlesLock);
    // Matters once the counter wraps: 0 and numbers still open are skipped, and only then can a
    // closed number return.
    while (g_nextHandle == 0 || g_handles.count(g_nextHandle) != 0)
        ++g_nextHandle;
    const MSIHANDLE handle = g_nextHandle++;
    g_handles.emplace(handle, std::move(object));
    return handle;
}

template <class T>
std::shared_ptr<T> winsim::msi::FindHandle(MSIHANDLE handle)
{
    std::lock_guard lock(g_handlesLock);
    const auto found = g_handles.find(handle);
    if (found == g_handles.end())
        return nullptr;
    // Null when the handle holds another kind, so a record's handle looked up as a View counts as
    // not found.
    const auto* object = std::get_if<std::shared_ptr<T>>(&found->second);
    return object != nullptr ? *object : nullptr;
}

// The template's body is visible only in this file, so each kind looked up elsewhere needs its
// instantiation here.
template std::shared_ptr<winsim::msi::Database> winsim::msi::FindHandle(MSIHANDLE);
template std::shared_ptr<winsim::msi::View> winsim::msi::FindHandle(MSIHANDLE);
template std::shared_ptr<winsim::msi::Record> winsim::msi::FindHandle(MSIHANDLE);
template std::shared_ptr<winsim::msi::Summary> winsim::msi::FindHandle(MSIHANDLE);
template std::shared_ptr<winsim::msi::Install> winsim::msi::FindHandle(MSIHANDLE);

bool winsim::msi::CloseHandle(MSIHANDLE handle)
{
    Object released;  // destroyed outside the table's lock (it may call libmsi)
    {
        std::lock_guard lock(g_handlesLock);
        const auto found = g_handles.find(handle);
        if (found == g_handles.end())
            return false;
        released = std::move(found->second);
        g_handles.erase(found);
    }
    std::lock_guard libmsi(LibmsiLock());
    // The lock, declared after the object, is released first at return; without this reset the
    // object could be destroyed unlocked.
    released = Object();
    return true;
}

void winsim::msi::SetLastErrorRecord(int number, const std::vector<std::wstring>& parameters)
{
    auto record = std::make_shared<Record>();
    // Fields 0 (template) and 1 (number) come first: two parameters make four fields, the
    // parameters in 2 and 3.
    record->fields.resize(parameters.size() + 2);
    record->fields[1].kind = Field::Kind::Integer;
    record->fields[1].integer = number;
    for (size_t i = 0; i < parameters.size(); ++i) {
        Field& field = record->fields[i + 2];
        if (!parameters[i].empty()) {
            field.kind = Field::Kind::Text;
            field.text = parameters[i];
        }
    }
    t_lastError = std::move(record);
}

void winsim::msi::ClearLastErrorRecord()
{
    t_lastError.reset();
}

std::shared_ptr<winsim::msi::Record> winsim::msi::TakeLastErrorRecord()
{
    return std::exchange(t_lastError, nullptr);
}

UINT winsim::msi::CopyOut(const std::wstring& text, LPWSTR buffer, LPDWORD size)
{
    if (size == nullptr)
        return buffer == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    const DWORD length = static_cast<DWORD>(text.size());
    if (buffer == nullptr) {
        *size = length;
        return ERROR_SUCCESS;
    }
    // Equal is too small as well, as the terminator needs a place: 13 characters with size 4 give
    // 3 and a terminator.
    if (*size <= length) {
        if (*size > 0) {
            text.copy(buffer, *size - 1);
            buffer[*size - 1] = L'\0';
        }
        *size = length;
        return ERROR_MORE_DATA;
    }
    text.copy(buffer, length);
    buffer[length] = L'\0';
    *size = length;
    return ERROR_SUCCESS;
}

UINT WINAPI MsiCloseHandle(MSIHANDLE handle)
{
    if (handle == 0)
        return ERROR_SUCCESS;
    return winsim::msi::CloseHandle(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

MSIHANDLE WINAPI MsiGetLastErrorRecord()
{
    auto record = winsim::msi::TakeLastErrorRecord();
    return record ? winsim::msi::AddHandle(std::move(record)) : 0;
}
