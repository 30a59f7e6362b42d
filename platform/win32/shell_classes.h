// The COM classes that the shell stand-in serves through CoCreateInstance.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <string>
#include <vector>

namespace winsim {

// A new instance of a shell class (CLSID_ShellLink) answering `iid`;
// REGDB_E_CLASSNOTREG when the class is not the shell's.
HRESULT CreateShellClassInstance(REFCLSID clsid, REFIID iid, void** object);

// The absolute list of an entry below `folder`, named by its path relative
// to the folder ("a" or "a\b"); the entry need not exist (any more). Empty
// for a list that cannot be read.
std::vector<uint8_t> ShellChildList(PCIDLIST_ABSOLUTE folder, const std::wstring& relative);

}  // namespace winsim
