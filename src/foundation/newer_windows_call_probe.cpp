// Built only by a test that expects its link to fail: it calls directly a
// function that the oldest Windows the installer starts on lacks.
#include <windows.h>

int main()
{
    return ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) ? 0 : 1;
}
