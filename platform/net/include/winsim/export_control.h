// Stand-in only: makes GetProcAddress miss an export of a stand-in DLL, as
// on a Windows whose DLL lacks it. Module code never includes this.
#pragma once

#include <string>

namespace winsim {

// `module` is the DLL's name in lower case ("netapi32.dll").
void HideExport(const std::string& module, const std::string& name);
void ShowAllExports();

}  // namespace winsim
