#include "foundation/module_file_name.h"

std::wstring Common::GetModuleFileName()
{
    wchar_t path[MAX_PATH] = {};
    // The library is linked statically into the program, so its module is
    // the program's own (the null handle).
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0)
        return {};
    return std::wstring(path, length < MAX_PATH ? length : MAX_PATH - 1);
}
