#include "packages/debug_setting.h"

#include <windows.h>

#include "foundation/strings.h"
#include "system/registry.h"

namespace {

constexpr wchar_t kDebugKey[] = L"SOFTWARE\\Varonel\\Installer\\Debug";

}  // namespace

std::wstring EnterpriseInstaller::ReadDebugSetting(const char* name)
{
    const Windows::Registry registry(HKEY_LOCAL_MACHINE, 0);
    const std::wstring valueName = Common::FromUtf8(name);
    DWORD size = 0;
    DWORD type = 0;
    bool notFound = false;
    if (!registry.QueryValue(kDebugKey, valueName, size, type, notFound) || (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::wstring();
    std::wstring text;
    if (registry.ReadString(kDebugKey, valueName, false, text) != ERROR_SUCCESS)
        return std::wstring();
    return text;
}
