#include "files/module_path.h"

#include "foundation/module_file_name.h"

#include <string>

const wchar_t* get_module_file_path()
{
    // Never freed: callers may keep the pointer, also during process exit.
    static const std::wstring* const path = new std::wstring(Common::GetModuleFileName());
    return path->c_str();
}
