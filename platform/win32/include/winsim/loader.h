// DLL search-path control.
#pragma once

#include <string>

#include "winsim/types.h"

// Directory flags of SetDefaultDllDirectories (and LoadLibraryExW).
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_USER_DIRS 0x00000400
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000

// Sets the directories searched for the process's later loads. Accepts a
// combination of the APPLICATION_DIR, USER_DIRS, SYSTEM32 and DEFAULT_DIRS
// flags; 0 or any other flag fails with ERROR_INVALID_PARAMETER and leaves the
// setting as it was.
BOOL WINAPI SetDefaultDllDirectories(DWORD directoryFlags) WINSIM_NEWER_THAN_OLDEST_WINDOWS(SetDefaultDllDirectories);

// Adds one application directory to the search order. Null restores the
// default search order; the empty string removes the current directory from
// it. Always succeeds.
BOOL WINAPI SetDllDirectoryW(LPCWSTR pathName) WINSIM_NEWER_THAN_OLDEST_WINDOWS(SetDllDirectoryW);
BOOL WINAPI SetDllDirectoryA(LPCSTR pathName) WINSIM_NEWER_THAN_OLDEST_WINDOWS(SetDllDirectoryA);

namespace winsim {

// Stand-in only: what the calls above have set in this process, for tests.
struct DllSearchState {
    DWORD defaultDirectories = 0;  // 0: never set
    bool dllDirectorySet = false;  // false: default order (SetDllDirectory(null) or never called)
    std::wstring dllDirectory;     // the path; empty: current directory removed
};
DllSearchState GetDllSearchState();

// Stand-in only: back to a fresh process's state.
void ResetDllSearchState();

// Stand-in only: simulates a Windows whose kernel32 lacks
// SetDefaultDllDirectories (before the loader update): the call then fails
// with ERROR_PROC_NOT_FOUND and changes nothing.
void SetDefaultDllDirectoriesAvailable(bool available);
// Whether kernel32 offers it now (GetProcAddress finds it only then).
bool IsDefaultDllDirectoriesAvailable();

}  // namespace winsim
