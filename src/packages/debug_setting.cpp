#include "packages/debug_setting.h"

#include <windows.h>

#include "foundation/strings.h"
#include "system/registry_tools.h"

namespace {

constexpr wchar_t kDebugKey[] = L"SOFTWARE\\Varonel\\Installer\\Debug";

}  // namespace

std::wstring EnterpriseInstaller::ReadDebugSetting(const char* name)
{
    // Through the path-based reader in its default view, the 64-bit one, as
    // the installer's other readers of its keys go: the process's own view
    // would make a 32-bit installer on 64-bit Windows read a copy under
    // WOW6432Node instead.
    std::wstring text;
    if (Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kDebugKey, Common::FromUtf8(name), text, false))
        return std::wstring();
    return text;
}
