#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "win32/text.h"
#include "win32/text_case.h"

extern char** environ;

namespace {

// Windows gives every process the Windows folder's variables; set once,
// before main, while no other thread reads the environment.
[[maybe_unused]] const bool g_systemVariables = [] {
    ::setenv("SystemRoot", "C:\\Windows", 0);
    ::setenv("windir", "C:\\Windows", 0);
    return true;
}();

// getenv and setenv race with each other; the stand-in's own calls at least
// go one at a time.
std::mutex g_environmentLock;

bool SameNameIgnoringCase(const char* entry, const std::string& name)
{
    // A name holds no '=' but may start with one ("=C:").
    const char* equals = entry[0] != '\0' ? std::strchr(entry + 1, '=') : nullptr;
    return equals != nullptr && winsim::EqualsNoCase(std::string_view(entry, static_cast<size_t>(equals - entry)), name);
}

// Windows compares variable names without case: an exact match first, then
// any spelling. Returns the name as the environment spells it.
std::optional<std::string> StoredName(const std::string& name)
{
    if (std::getenv(name.c_str()) != nullptr)
        return name;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (SameNameIgnoringCase(*entry, name))
            return std::string(*entry, name.size());
    return std::nullopt;
}

bool ValidName(const std::string& name)
{
    return !name.empty() && name.find('=') == std::string::npos;
}

std::optional<std::string> Get(const std::string& name)
{
    std::lock_guard lock(g_environmentLock);
    if (!ValidName(name))
        return std::nullopt;
    const auto stored = StoredName(name);
    if (!stored)
        return std::nullopt;
    return std::string(std::getenv(stored->c_str()));
}

// Windows' answer: the length without the NUL when the value fits, else the
// size needed including the NUL (the buffer then is left alone).
template <class Char>
DWORD Deliver(const std::basic_string<Char>& value, Char* buffer, DWORD size)
{
    if (value.size() + 1 > size || buffer == nullptr)
        return static_cast<DWORD>(value.size() + 1);
    std::memcpy(buffer, value.data(), value.size() * sizeof(Char));
    buffer[value.size()] = Char(0);
    // An empty value also answers 0: the cleared last error tells it apart
    // from a missing variable.
    if (value.empty())
        ::SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(value.size());
}

BOOL Set(const std::string& name, const char* value)
{
    std::lock_guard lock(g_environmentLock);
    if (!ValidName(name)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto stored = StoredName(name);
    if (value == nullptr) {
        // Deleting a variable that does not exist fails as on Windows.
        if (!stored) {
            ::SetLastError(ERROR_ENVVAR_NOT_FOUND);
            return FALSE;
        }
        ::unsetenv(stored->c_str());
        return TRUE;
    }
    if (stored && *stored != name)
        ::unsetenv(stored->c_str());
    if (::setenv(name.c_str(), value, 1) != 0) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size)
{
    const auto value = name == nullptr ? std::nullopt : Get(winsim::WideToUtf8(name));
    if (!value) {
        ::SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    return Deliver(winsim::Utf8ToWide(*value), buffer, size);
}

DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size)
{
    const auto value = name == nullptr ? std::nullopt : Get(name);
    if (!value) {
        ::SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    return Deliver(*value, buffer, size);
}

BOOL WINAPI SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value)
{
    if (name == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (value == nullptr)
        return Set(winsim::WideToUtf8(name), nullptr);
    return Set(winsim::WideToUtf8(name), winsim::WideToUtf8(value).c_str());
}

BOOL WINAPI SetEnvironmentVariableA(LPCSTR name, LPCSTR value)
{
    if (name == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Set(name, value);
}

void WINAPI ExitProcess(UINT exitCode)
{
    // The full 32-bit code is recorded for the parent; the exit handlers run
    // (as Windows runs DLL detach code), which also removes a temporary
    // machine root this process made.
    winsim::ExitWithCode(exitCode);
}
