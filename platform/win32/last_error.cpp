#include <windows.h>

namespace {

// Each thread sees only the codes its own calls left behind, as on Windows.
thread_local DWORD t_lastError = ERROR_SUCCESS;

}  // namespace

DWORD WINAPI GetLastError()
{
    return t_lastError;
}

void WINAPI SetLastError(DWORD code)
{
    t_lastError = code;
}
