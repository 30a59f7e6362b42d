// Environment variables as the program reads them.
#pragma once

#include <string>

// Windows names this function by a macro (the W form): every caller must see
// the same name.
#include <windows.h>

namespace Common {

// The value of the variable, or the empty string when it is not set (or the
// name is null). Leaves the thread's last error alone.
std::wstring GetEnvironmentVariable(const wchar_t* name);

}  // namespace Common
