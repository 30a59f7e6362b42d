/*
 * Registers a command in the current user's RunOnce key and asks Windows for a restart.
 * RegisterRunOnce builds the command from this program's path and the arguments and hands it to
 * WriteRunOnceCommand, which checks the length and writes it. Failures leave as Common::Error with
 * the Windows code attached.
 */
#include "domain/reboot_utils.h"

#include <windows.h>

#include <cwchar>

#include "foundation/command_line.h"
#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/module_file_name.h"
#include "logging/log.h"
#include "system/registry.h"
#include "system/registry_tools.h"
#include "system/system_utils.h"

namespace {

constexpr Common::FieldType kKeyValueTypes[] = {Common::FieldType::Wide, Common::FieldType::Wide};
// Two wide values, path then name; the arguments of MakeError below must keep this order.
constexpr Common::FieldSet kKeyValueFields{"path,name,$module", kKeyValueTypes, 2};

// Windows counts the command in UTF-16 units: where wchar_t is wider, a
// character beyond the Basic Multilingual Plane is two of them.
size_t Utf16Length(const std::wstring& text)
{
    size_t units = text.size();
#if WCHAR_MAX > 0xFFFF
    // U+1F600 is one wchar_t here but counts as two units.
    for (const wchar_t c : text)
        units += c > 0xFFFF ? 1 : 0;
#endif
    return units;
}

}  // namespace

void EnterpriseInstaller::WriteRunOnceCommand(const std::wstring& valueName, const std::wstring& command)
{
    // Tested before the write, so a refused command leaves the registry untouched. A command of
    // exactly the limit passes.
    if (Utf16Length(command) > kRunOnceCommandLimit) {
        Common::Error error =
            Common::MakeError(COMMON_LOCATION, Common::kRegistryStringWriteFailed,
                              Common::GetMessageText(Msg::kRegistryStringWriteFailed), kKeyValueFields,
                              std::wstring(kRunOnceKey), valueName);
        throw error.AddWindowsError(ERROR_FILENAME_EXCED_RANGE);
    }
    const Common::Error error =
        Common::WriteRegistryValueByPath(HKEY_CURRENT_USER, kRunOnceKey, valueName, Common::RegistryValue(command), false);
    if (error)
        throw error;
}

void EnterpriseInstaller::RegisterRunOnce(const std::wstring& valueName, const std::vector<std::wstring>& arguments)
{
    // The program's path is quoted here because it may hold blanks; the arguments are quoted where
    // needed by the join.
    WriteRunOnceCommand(valueName,
                        L"\"" + Common::GetModuleFileName() + L"\" " + Common::JoinCommandLineArguments(arguments));
}

void EnterpriseInstaller::Reboot()
{
    const DWORD result = Windows::RebootSystem(false);
    if (result == ERROR_SUCCESS)
        return;
    Common::Error error(COMMON_LOCATION, ErrorCode::RebootFailed, Common::GetMessageText(Msg::kRebootFailed));
    throw error.AddWindowsError(static_cast<int32_t>(result));
}
