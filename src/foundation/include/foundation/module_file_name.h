// The full path of the program's own file.
#pragma once

#include <string>

// Included so that a Unicode build's GetModuleFileName macro renames this
// function the same way in every unit that sees it.
#include <windows.h>

namespace Common {

// The full path of the module this library is linked into (the program's
// executable), read with GetModuleFileNameW into a buffer of MAX_PATH (260)
// characters: a longer path comes back cut to 259 characters. Empty when
// Windows cannot tell it.
std::wstring GetModuleFileName();

}  // namespace Common
