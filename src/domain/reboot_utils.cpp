#include "domain/reboot_utils.h"

#include <windows.h>

#include "foundation/command_line.h"
#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/module_file_name.h"
#include "logging/log.h"
#include "system/registry_tools.h"
#include "system/system_utils.h"

void EnterpriseInstaller::RegisterRunOnce(const std::wstring& valueName, const std::vector<std::wstring>& arguments)
{
    const std::wstring command =
        L"\"" + Common::GetModuleFileName() + L"\" " + Common::JoinCommandLineArguments(arguments);
    const Common::Error error =
        Common::WriteRegistryValueByPath(HKEY_CURRENT_USER, kRunOnceKey, valueName, Common::RegistryValue(command), false);
    if (error)
        throw error;
}

void EnterpriseInstaller::Reboot()
{
    const DWORD result = Windows::RebootSystem(false);
    if (result == ERROR_SUCCESS)
        return;
    Common::Error error(COMMON_LOCATION, ErrorCode::RebootFailed, Common::GetMessageText(Msg::kRebootFailed));
    throw error.AddWindowsError(static_cast<int32_t>(result));
}
