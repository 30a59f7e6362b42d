// The process's DLL search-path settings. The loader of the stand-in does
// not search directories itself; these calls keep the state that Windows
// would keep, so that callers and tests see what was set.

#include "winsim/loader.h"

#include <mutex>

#include "winsim/errors.h"
#include "winsim/kernel.h"

namespace {

constexpr DWORD kValidDefaultDirectoryFlags = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                                              LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

struct LoaderState {
    std::mutex lock;
    winsim::DllSearchState search;
    bool defaultDirectoriesAvailable = true;
};

LoaderState& State()
{
    static LoaderState state;
    return state;
}

}  // namespace

BOOL WINAPI SetDefaultDllDirectories(DWORD directoryFlags)
{
    LoaderState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.defaultDirectoriesAvailable) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    if (directoryFlags == 0 || (directoryFlags & ~kValidDefaultDirectoryFlags) != 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    state.search.defaultDirectories = directoryFlags;
    return TRUE;
}

BOOL WINAPI SetDllDirectoryW(LPCWSTR pathName)
{
    LoaderState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (pathName == nullptr) {
        state.search.dllDirectorySet = false;
        state.search.dllDirectory.clear();
    } else {
        state.search.dllDirectorySet = true;
        state.search.dllDirectory = pathName;
    }
    return TRUE;
}

BOOL WINAPI SetDllDirectoryA(LPCSTR pathName)
{
    if (pathName == nullptr)
        return ::SetDllDirectoryW(nullptr);
    // The stand-in's ANSI code page maps each byte to the code point of the same value.
    std::wstring wide;
    for (const char* p = pathName; *p != '\0'; ++p)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    return ::SetDllDirectoryW(wide.c_str());
}

winsim::DllSearchState winsim::GetDllSearchState()
{
    LoaderState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.search;
}

void winsim::ResetDllSearchState()
{
    LoaderState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.search = DllSearchState{};
    state.defaultDirectoriesAvailable = true;
}

bool winsim::IsDefaultDllDirectoriesAvailable()
{
    LoaderState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.defaultDirectoriesAvailable;
}

void winsim::SetDefaultDllDirectoriesAvailable(bool available)
{
    LoaderState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.defaultDirectoriesAvailable = available;
}
