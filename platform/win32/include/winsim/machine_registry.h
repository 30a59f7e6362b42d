// Stand-in only: the machine profile of the registry and test controls.
// Module code never includes this; tests reach it directly or through
// testsupport.
#pragma once

#include <string>
#include <string_view>

#include "winsim/types.h"

namespace winsim {

// The machine is 64-bit Windows unless the environment variable
// WINSIM_WINDOWS_BITS is "32". On 64-bit Windows the process counts as a
// 32-bit process under WOW64 (as the installer ships) unless the environment
// variable WINSIM_PROCESS_BITS is "64"; on 32-bit Windows it is a plain
// 32-bit process (never WOW64) and the registry has one view only. Child
// processes inherit both settings.
bool ProcessIsWow64();
// 32 or 64; exported through WINSIM_PROCESS_BITS.
void SetProcessBits(int bits);
bool WindowsIs32Bit();
// 32 or 64; exported through WINSIM_WINDOWS_BITS.
void SetWindowsBits(int bits);

// The Linux path of the hive file that holds the root key
// (HKEY_LOCAL_MACHINE and the keys that alias into it, or HKEY_USERS and
// HKEY_CURRENT_USER). The file exists once the hive has been changed.
std::string RegistryHivePath(HKEY root);

// Merges .reg text into the machine's hives as regedit's import does,
// without access checks: "[key]" creates, "[-key]" deletes a tree,
// "name"=- deletes a value, ";@security=<SDDL>" after a key line sets its
// descriptor. The header line is optional. Keys may begin with
// HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT,
// HKEY_CURRENT_CONFIG or their short forms HKLM, HKU, HKCU, HKCR, HKCC.
// `text` is UTF-8, or UTF-16LE after a byte-order mark. Throws
// std::invalid_argument (naming the line) for text that is not .reg.
void ImportRegistry(std::string_view text);

// The next write of a hive file ends the process (_exit(86)) after writing
// half of the new file, as a crash would.
void CrashDuringNextRegistryWrite();

}  // namespace winsim
