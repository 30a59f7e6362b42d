// Registry helpers of the application-support library: key existence, the
// 32-bit-on-64-bit test, registry roots by number, and an enumerator over the
// names of a key's subkeys.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <windows.h>

#include "appdetect/data_enumerator.h"
#include "system/registry.h"

namespace AppBackup {

namespace Registry {

enum BranchType : int32_t {
    LocalMachine = 0,
    ClassesRoot = 1,
    CurrentUser = 2,
    Users = 3,
};

namespace Impl {
// The predefined root key; another value throws 0x15D03EA.
HKEY ConvertToRegistryRootType(BranchType type);
}  // namespace Impl

}  // namespace Registry

class RegistryRootHolder {
public:
    virtual ~RegistryRootHolder() = default;
    virtual HKEY GetRoot() const = 0;
};

class RegistryRootHolderFactory {
public:
    virtual ~RegistryRootHolderFactory() = default;
    virtual std::shared_ptr<RegistryRootHolder> Create(Registry::BranchType type) = 0;
};

// Holders of the local machine's predefined roots (nothing to close).
std::shared_ptr<RegistryRootHolderFactory> CreateLocalRegistryRootHolderFactory();

// Whether `subkey` opens for reading in the registry object's view: missing
// (ERROR_FILE_NOT_FOUND) is false; any other failure throws 0x15D03ED
// "Failed to read registry key '{0}'." with the Win32 code as cause.
bool HasRegistryKey(const Windows::Registry& registry, const std::wstring& subkey);

// A 32-bit process on 64-bit Windows.
bool IsWow64();

// Whether Windows is 64-bit: this process is a 32-bit process under WOW64,
// or a 64-bit process (which only 64-bit Windows runs). "Not WOW64" alone
// would take a 64-bit process for 32-bit Windows. Asked anew at each call.
bool IsWindows64Bit();
// The same answer, asked once per process: the first caller asks, callers
// that come meanwhile wait for it, and it is kept for the process's life.
bool IsProcessOnWindows64Bit();

// The names of the subkeys of root\path in the order the registry gives.
// Opening the key happens at once; its failure is thrown.
DataEnumeratorPtr<std::wstring> CreateRegistrySubkeysEnumerator(HKEY root, const std::wstring& path);

}  // namespace AppBackup
