// Debug values of the installer under HKLM "SOFTWARE\Varonel\Installer\Debug".
#pragma once

#include <string>

namespace EnterpriseInstaller {

// The string value of that name (default registry view); empty when the key
// or the value is missing or the value is not a string.
std::wstring ReadDebugSetting(const char* name);

}  // namespace EnterpriseInstaller
