// Debug values of the installer under HKLM "SOFTWARE\Varonel\Installer\Debug".
#pragma once

#include <string>

namespace EnterpriseInstaller {

// The string value of that name, read in the 64-bit registry view whatever
// the width of the process (the view Common::RegistryValueExists and
// Common::RegistryReadValue read by default); empty when the key or the value
// is missing or the value is not a string.
std::wstring ReadDebugSetting(const char* name);

}  // namespace EnterpriseInstaller
