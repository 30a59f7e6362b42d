/*
 * Asks Windows for the physical DNS name and tries the NetBIOS name only when that first call
 * fails.
 */
#include "system/computer_name.h"

#include <windows.h>

namespace {

constexpr DWORD kNameChars = 256;

bool ReadName(COMPUTER_NAME_FORMAT format, std::wstring& name)
{
    WCHAR buffer[kNameChars] = {};
    DWORD size = kNameChars;
    if (!::GetComputerNameExW(format, buffer, &size))
        return false;
    // On success the call has set `size` to the length without the terminating null.
    name.assign(buffer, size);
    return true;
}

}  // namespace

void Network::GetComputerFullName(std::wstring& name)
{
    if (ReadName(ComputerNamePhysicalDnsFullyQualified, name))
        return;
    ReadName(ComputerNameNetBIOS, name);
}
