// The COM classes that the shell stand-in serves through CoCreateInstance.
#pragma once

#include <windows.h>

namespace winsim {

// A new instance of a shell class (CLSID_ShellLink) answering `iid`;
// REGDB_E_CLASSNOTREG when the class is not the shell's.
HRESULT CreateShellClassInstance(REFCLSID clsid, REFIID iid, void** object);

}  // namespace winsim
