#include "domain/reboot_utils.h"

#include <windows.h>

#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/module_file_name.h"
#include "logging/log.h"
#include "system/registry_tools.h"
#include "system/system_utils.h"

namespace {

bool NeedsQuotes(const std::wstring& argument)
{
    return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring::npos;
}

}  // namespace

std::wstring EnterpriseInstaller::QuoteCommandLineArgument(const std::wstring& argument)
{
    if (!NeedsQuotes(argument))
        return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a double quote: there each one is
        // doubled, and one more escapes the quote itself.
        if (c == L'"')
            quoted.append(backslashes * 2 + 1, L'\\');
        else
            quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote must not be escaped by the argument's own backslashes.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring EnterpriseInstaller::JoinCommandLineArguments(const std::vector<std::wstring>& arguments)
{
    std::wstring line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i != 0)
            line += L' ';
        line += QuoteCommandLineArgument(arguments[i]);
    }
    return line;
}

void EnterpriseInstaller::RegisterRunOnce(const std::wstring& valueName, const std::vector<std::wstring>& arguments)
{
    const std::wstring command = L"\"" + Common::GetModuleFileName() + L"\" " + JoinCommandLineArguments(arguments);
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
