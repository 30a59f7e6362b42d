// The changes an installation makes to the machine, each journalled first:
// files of the drives, registry values, the product store and the engine's
// own record of what each product installed.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

#include "msi/engine/journal.h"
#include "winsim/msi_control.h"

namespace winsim::msi::engine {

// What one product installed, so that a later change or removal can take it
// away: files and folders, and registry values, by component.
struct InstalledItem {
    enum class Kind { File, Folder, Registry };
    Kind kind = Kind::File;
    std::wstring component;
    std::wstring path;     // file or folder (Windows path), or registry key
    int root = 2;          // registry: 0 HKCR, 1 HKCU, 2 HKLM, 3 HKU
    bool view64 = false;   // registry view
    std::wstring name;     // registry value name
};

std::vector<InstalledItem> ReadInstalledItems(const std::wstring& productCode);
// Writes the record (an empty list removes it).
void WriteInstalledItems(const std::wstring& productCode, const std::vector<InstalledItem>& items,
                         Journal& journal);

// Puts the host file `source` at a Windows path of the machine (moved when
// `move`, else copied), making its folders; the folders made are added to
// `madeFolders` (Windows paths).
void InstallFile(const std::wstring& windowsPath, const std::string& source, bool move, Journal& journal,
                 std::vector<std::wstring>& madeFolders);
void RemoveFile(const std::wstring& windowsPath, Journal& journal);
// Removes the folder when it is empty.
void RemoveEmptyFolder(const std::wstring& windowsPath, Journal& journal);

HKEY RootKey(int root);
// Throws std::runtime_error with the registry's code on failure.
void WriteRegistryValue(int root, bool view64, const std::wstring& key, const std::wstring& name, DWORD type,
                        const std::string& data, Journal& journal);
void RemoveRegistryValue(int root, bool view64, const std::wstring& key, const std::wstring& name,
                         Journal& journal);
// A value of the Registry table as its type and data bytes ("#1" DWORD,
// "#x0A" binary, "#%text" expandable, "[~]" lists, otherwise text).
void ParseRegistryValue(const std::wstring& value, DWORD& type, std::string& data);

// The product store, journalled.
void PutProduct(const InstalledProduct& product, Journal& journal);
void RemoveProduct(const std::wstring& productCode, Journal& journal);

// The cached copy of a package under C:\Windows\Installer.
std::wstring CachedPackagePath(const std::wstring& productCode);

}  // namespace winsim::msi::engine
